/*
 * Imports and exports 3DS files, which are trees of chunks that each carry an id and a length. On
 * import, Parse3dsBuffer runs a ChunkReader over the bytes and collects plain objects, and
 * Read3dsFile then builds a mesh from each object and attaches its images. On export, Write3dsFile
 * composes the tree in memory through a ChunkWriter, with ObjectWriter laying out the geometry,
 * and writes the file in one go at the end. Vertex and face counts are 16-bit in this format,
 * which is why large meshes are split into several objects.
 */
#include "io/io3dsFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>

#include <platform/text.h>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioFileReadWrite.h"
#include "io/ioMeshWriters.h"
#include "io/ioOutputFile.h"
#include "io/ioScanSetXml.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

namespace {

// Low byte first. Going through unsigned char keeps bytes of 0x80 and above from being
// sign-extended: 10 27 (hex) reads as 0x2710 = 10000.
uint16_t U16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(b[0] | b[1] << 8);
}
uint32_t U32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// Copies the bit pattern with memcpy, because p may sit at an unaligned address in the file.
float F32(const char* p)
{
    const uint32_t u = U32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Zero-terminated text within [p, end); p moves past the zero (or to end).
std::string ReadText(const char*& p, const char* end)
{
    const char* start = p;
    while (p < end && *p != 0) ++p;
    std::string s(start, size_t(p - start));
    if (p < end) ++p;
    return s;
}

// Collects materials and objects in one pass over the buffer. Materials are looked up by name
// while a face group is read, so a group finds only those that came earlier in the file. The
// probe, the output and the report are held by reference and must outlive the reader.
class ChunkReader {
public:
    ChunkReader(const std::string& folder, const io3dsTextureProbe& probe, io3dsData& out, ioSkipReport& report)
        : m_folder(folder), m_probe(probe), m_out(out), m_report(report)
    {
    }

    // Calls f(id, data, end) for each sub-chunk of [p, end).
    template <class F>
    bool Walk(const char* base, const char* p, const char* end, F&& f)
    {
        // A chunk header is a 2-byte id and a 4-byte length, and the length counts these six bytes
        // too. A tail of fewer than six bytes is ignored.
        while (end - p >= 6) {
            const uint16_t id = U16(p);
            const uint32_t len = U32(p + 2);
            // A length below six could not move p past its own header, and zero would loop
            // forever. The rest of this level is given up, but true lets the levels above go on.
            if (len < 6) {
                ++m_report.junkLines;
                m_report.Note((long long)(p - base) + 1);
                return true;
            }
            const char* chunkEnd = p + len;
            // With a stated length of 100 and 40 bytes left, f receives the 34 bytes after the
            // header and the loop then ends.
            if (uint64_t(len) > uint64_t(end - p)) {
                ++m_report.junkLines;  // cut short: read what is there
                m_report.Note((long long)(p - base) + 1);
                chunkEnd = end;
            }
            // False from f stops this walk and, passed up through the enclosing ones, the whole
            // parse. Handlers return true for ids they don't know, which skips the chunk.
            if (!f(id, p + 6, chunkEnd)) return false;
            p = chunkEnd;
        }
        return true;
    }

    bool Run(const char* data, size_t size)
    {
        m_base = data;
        if (size < 6 || U16(data) != 0x4D4D) {
            m_out.error = "no main chunk";
            return false;
        }
        if (U32(data + 2) > size) {
            ++m_report.junkLines;  // the file is shorter than its main chunk: read what is there
            m_report.Note(1);
        }
        // The maximum keeps end from falling before data + 6, so a stated length of 0 gives an
        // empty walk. Bytes after the main chunk's stated end are not read.
        const char* end = data + std::min<uint64_t>(size, std::max<uint32_t>(U32(data + 2), 6));
        return Walk(data, data + 6, end, [&](uint16_t id, const char* p, const char* e) {
            if (id != 0x3D3D) return true;
            return Walk(m_base, p, e, [&](uint16_t id2, const char* q, const char* e2) {
                if (id2 == 0xAFFF) return Material(q, e2);
                if (id2 == 0x4000) return Object(q, e2);
                return true;
            });
        });
    }

private:
    bool Material(const char* p, const char* end)
    {
        return Walk(m_base, p, end, [&](uint16_t id, const char* q, const char* e) {
            if (id == 0xA000) {
                // Each name starts a new entry, and a texture file name goes to the latest one.
                // One material chunk may therefore hold several materials, which is how
                // Write3dsFile writes them.
                m_materials.push_back({ReadText(q, e), std::string()});
            } else if (id == 0xA200) {
                Walk(m_base, q, e, [&](uint16_t id2, const char* r, const char* e2) {
                    if (id2 == 0xA300 && !m_materials.empty()) {
                        // A name that leaves the model's folder is never opened.
                        const std::string name = ReadText(r, e2);
                        std::wstring joined;
                        if (ioJoinScanFileName(platform::FromUtf8(m_folder), name, joined)) {
                            m_materials.back().second = platform::ToUtf8(joined);
                        } else {
                            m_materials.back().second.clear();
                            m_out.outsideTextures.push_back(name);
                        }
                    }
                    return true;
                });
            }
            return true;
        });
    }

    bool Object(const char* p, const char* end)
    {
        ReadText(p, end);  // the object name: entities take the model's default names
        io3dsObject obj;
        // Number of the last texture given to a group of this object; -1 means none yet, so the
        // first accepted image gets 0.
        int nextTexture = -1;
        const bool ok = Walk(m_base, p, end, [&](uint16_t id, const char* q, const char* e) {
            if (id != 0x4100) return true;
            return Walk(m_base, q, e, [&](uint16_t id2, const char* r, const char* e2) {
                if (id2 == 0x4110 || id2 == 0x4140) {
                    const int per = id2 == 0x4110 ? 3 : 2;
                    std::vector<float>& dst = id2 == 0x4110 ? obj.v : obj.uv;
                    if (e2 - r < 2) return true;
                    size_t n = U16(r);
                    r += 2;
                    // Number of whole items that fit in the remaining bytes: 30 bytes hold two
                    // positions of 12 bytes, so a stated count of 5 is cut to 2.
                    const size_t fit = size_t(e2 - r) / (4 * per);
                    if (n > fit) {
                        ++m_report.junkLines;
                        m_report.Note((long long)(r - m_base));
                        n = fit;
                    }
                    // A repeated chunk replaces the earlier values instead of adding to them.
                    dst.clear();
                    for (size_t i = 0; i < n * per; ++i) dst.push_back(F32(r + 4 * i));
                    return true;
                }
                if (id2 != 0x4120) return true;
                if (e2 - r < 2) return true;
                size_t n = U16(r);
                r += 2;
                // A face takes eight bytes: three 16-bit vertex numbers and a fourth 16-bit value
                // that is not read here.
                if (n > size_t(e2 - r) / 8) {
                    ++m_report.shortFaces;
                    m_report.Note((long long)(r - m_base));
                    n = size_t(e2 - r) / 8;
                }
                // Indices are checked against the vertices read so far, so the vertex chunk has to
                // precede the face chunk in the file.
                const size_t V = obj.v.size() / 3;
                obj.faces.clear();
                // -1 marks a face without a texture; Group fills in the numbers afterwards.
                obj.faceTexture.assign(n, -1);
                for (size_t i = 0; i < n; ++i) {
                    for (int k = 0; k < 3; ++k) {
                        const uint16_t vi = U16(r + 8 * i + 2 * k);
                        if (vi >= V) {
                            m_out.error = "a face names a vertex that does not exist";
                            m_report.Note((long long)(r + 8 * i - m_base) + 1);
                            return false;
                        }
                        obj.faces.push_back(vi);
                    }
                }
                nextTexture = -1;
                // The face chunk's own sub-chunks start right after its face records, so the walk
                // resumes behind the n records just read.
                return Walk(m_base, r + 8 * n, e2, [&](uint16_t id3, const char* s, const char* e3) {
                    if (id3 == 0x4130) Group(s, e3, obj, nextTexture);
                    return true;
                });
            });
        });
        // Objects without vertices or without faces are dropped, so BuildObjectMesh can rely on
        // both being present.
        if (!obj.v.empty() && !obj.faces.empty()) m_out.objects.push_back(std::move(obj));
        return ok;
    }

    // Gives the faces listed in the group the texture of the named material. An unknown material
    // ends the method early and leaves those faces as they were.
    void Group(const char* p, const char* end, io3dsObject& obj, int& nextTexture)
    {
        const std::string name = ReadText(p, end);
        if (end - p < 2) return;
        const size_t n = U16(p);
        p += 2;
        const std::pair<std::string, std::string>* mat = nullptr;
        for (const auto& m : m_materials)
            if (m.first == name) {
                mat = &m;
                break;
            }
        if (mat == nullptr) return;
        io3dsGroup g;
        const std::string lower = Lower(mat->second);
        // The extension is searched for anywhere in the lower-cased path, not just at its end. A
        // material without a texture has an empty path and so counts as no image.
        const bool image = lower.find(".bmp") != std::string::npos || lower.find(".dib") != std::string::npos ||
                           lower.find(".jpg") != std::string::npos || lower.find(".jpeg") != std::string::npos ||
                           lower.find(".jpe") != std::string::npos || lower.find(".jfif") != std::string::npos;
        if (image) {
            if (m_probe && m_probe(mat->second)) {
                g.texturePath = mat->second;
                // Only images the probe accepts use up a number. Read3dsFile attaches images in
                // the same group order, skipping groups without a path, so the numbers stored in
                // the faces match. For groups with image, no image, image, the two images become 0
                // and 1.
                g.texture = ++nextTexture;
            } else {
                m_out.failedTextures.push_back(lower);
            }
        }
        const size_t faces = obj.faces.size() / 3;
        // Stops at the stated count or at the end of the data, whichever comes first. A face
        // listed in two groups keeps the texture of the later one.
        for (size_t i = 0; i < n && end - p >= 2; ++i, p += 2) {
            const uint16_t f = U16(p);
            if (f < faces) {
                obj.faceTexture[f] = g.texture;
            } else {
                ++m_report.badGroupEntries;
                m_report.Note((long long)(p - m_base) + 1);
            }
        }
        obj.groups.push_back(g);
    }

    const char* m_base = nullptr;
    std::string m_folder;
    const io3dsTextureProbe& m_probe;
    io3dsData& m_out;
    ioSkipReport& m_report;
    std::vector<std::pair<std::string, std::string>> m_materials;  // name, texture path
};

// Keeps the trailing separator, so a file name can be appended directly; a path without a
// separator gives an empty folder.
std::string FolderOf(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Builds one mesh from a parsed object. keepTextures leaves as 0 when the coordinates do not match
// the vertices one to one, which sends the object down the plain triangle path.
ReMesh* BuildObjectMesh(ioImportContext& ctx, const io3dsObject& obj, int& keepTextures)
{
    const size_t V = obj.v.size() / 3;
    const bool textured = obj.uv.size() / 2 == V;
    keepTextures = textured ? 1 : 0;
    if (!textured) {
        std::vector<float> tris;
        tris.reserve(obj.faces.size() * 3);
        for (int vi : obj.faces) tris.insert(tris.end(), &obj.v[3 * size_t(vi)], &obj.v[3 * size_t(vi)] + 3);
        return BuildMeshFromTriangles(ctx, tris);
    }
    std::list<TriangleRecord> soup;
    for (size_t f = 0; f < obj.faces.size() / 3; ++f) {
        TriangleRecord r;
        // Copying a record into the list copies just this pointer, so the textures stay alive
        // until the loop after BuildWeldedMesh deletes them.
        r.m_pTexture = new TriangleTexture;
        for (int k = 0; k < 3; ++k) {
            const size_t vi = size_t(obj.faces[3 * f + size_t(k)]);
            r.m_Corner[k].Set(obj.v[3 * vi], obj.v[3 * vi + 1], obj.v[3 * vi + 2]);
            r.m_pTexture->m_Tex[k].Set(obj.uv[2 * vi], obj.uv[2 * vi + 1], 0.0f);
            r.m_pTexture->m_nTexture[k] = obj.faceTexture[f];
        }
        // One face without a texture is enough to clear the request to keep textures for the whole
        // mesh.
        if (obj.faceTexture[f] < 0) keepTextures = 0;
        soup.push_back(r);
    }
    ioFileReadWrite_c builder;
    builder.m_dUnitFactor = ctx.m_dUnitFactor;
    ReMesh* mesh = builder.BuildWeldedMesh(soup, &keepTextures, 0);
    if (builder.m_bHasMessage) ctx.AddMessage(builder.m_strMessage);
    for (TriangleRecord& r : soup) delete r.m_pTexture;
    ctx.m_nProgress = 100;
    return mesh;
}

}  // namespace

// Clears out first, so results of an earlier parse do not mix in; report is only added to.
bool Parse3dsBuffer(const char* data, size_t size, const std::string& textureFolder, const io3dsTextureProbe& probe,
                    io3dsData& out, ioSkipReport& report)
{
    out = io3dsData();
    ChunkReader reader(textureFolder, probe, out, report);
    return reader.Run(data, size);
}

// Returns 1 when the whole file was parsed and 0 when it could not be opened or the parse stopped.
// Problems that do not stop the import are passed to the user as messages on ctx.
int Read3dsFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    // Textures are looked up beside ctx.m_strTexturePath, not beside the path being read.
    const std::string folder = FolderOf(platform::ToUtf8(ctx.m_strTexturePath));
    // Decodes the image completely and throws the pixels away, so a texture number is given only
    // to an image that really loads. It is decoded again when it is attached to the mesh.
    auto probe = [](const std::string& p) {
        int w = 0, h = 0;
        unsigned char* px = LoadTextureImage(platform::FromUtf8(p).c_str(), w, h);
        delete[] px;
        return px != nullptr;
    };
    io3dsData d;
    ioSkipReport report;
    const bool ok = Parse3dsBuffer(file.Data(), file.Size(), folder, probe, d, report);
    file.Close();
    if (report.Any()) ctx.AddMessage(report.Describe(L"3DS"));
    bool droppedCoordinates = false;
    for (const io3dsObject& obj : d.objects) {
        ctx.m_bProgressByFilePos = 0;
        int keepTextures = 0;
        ReMesh* mesh = BuildObjectMesh(ctx, obj, keepTextures);
        // Without a model there is nobody to take the mesh, so it is deleted here.
        if (mesh == nullptr || ctx.m_pModel == nullptr) {
            delete mesh;
            continue;
        }
        int loaded = 0;
        if (keepTextures)
            for (const io3dsGroup& g : obj.groups) {
                if (g.texturePath.empty()) continue;
                int w = 0, h = 0;
                unsigned char* px = LoadTextureImage(platform::FromUtf8(g.texturePath).c_str(), w, h);
                if (px == nullptr) continue;
                AttachTextureImage(*mesh, platform::FromUtf8(g.texturePath), px, w, h);
                ++loaded;
            }
        // Coordinates are of no use without an image, so they are removed from every vertex. The
        // flag leads to a message if the file did supply coordinates and they were not kept.
        if (loaded == 0) {
            if (!obj.uv.empty() && !keepTextures) droppedCoordinates = true;
            for (int i = 0; i < mesh->GetNumOfVertices(); ++i) mesh->GetVertexAt(i).FreeTexCoord();
        }
        // Closes the record list with an empty entry. Write3dsFile counts textures as the number
        // of records minus one and relies on this last one.
        if (ctx.AdoptEntity(mesh))
            mesh->m_TextureRecords.emplace_back();
    }
    // The parse result is tested only now, so objects kept before the parse stopped have already
    // been built and offered to the model.
    if (!ok) return 0;
    if (!d.outsideTextures.empty()) {
        std::wstring names;
        for (const std::string& n : d.outsideTextures) names += (names.empty() ? L"" : L",") + platform::FromUtf8(n);
        ctx.AddMessage(mgLoadResourceString(kIdsFilesOutsideModelFolder) + names);
    }
    if (!d.failedTextures.empty()) {
        std::wstring names;
        for (const std::string& p : d.failedTextures) {
            // Shows the file name without its folder: "a\b.jpg" is listed as "b.jpg".
            const size_t at = p.find_last_of("/\\");
            if (!names.empty()) names += L",";
            names += platform::FromUtf8(at == std::string::npos ? p : p.substr(at + 1));
        }
        ctx.AddMessage(mgLoadResourceString(kIdsTexturesNotLoaded) + names);
    } else if (droppedCoordinates) {
        ctx.AddMessage(mgLoadResourceString(kIdsTexCoordsWithoutMaterial));
    }
    return 1;
}

// ---- writing -------------------------------------------------------------

namespace {

// Builds nested chunks in one growing buffer. Begin writes a zero length and remembers where the
// chunk starts, and End fills in the real length once the content is known. Calls must pair up,
// with the innermost chunk closed first, and Bytes holds a finished file only when no chunk is
// open.
class ChunkWriter {
public:
    void Begin(uint16_t id)
    {
        m_open.push_back(m_buf.size());
        U16Out(id);
        U32Out(0);
    }
    void End()
    {
        const size_t start = m_open.back();
        m_open.pop_back();
        // Counts the header and everything nested inside: a chunk holding the text "met0t" has 6 +
        // 5 + 1 = 12 bytes.
        const uint32_t len = uint32_t(m_buf.size() - start);
        // Starts two bytes in, past the id, and stores the low byte first, as U32 reads it.
        for (int i = 0; i < 4; ++i) m_buf[start + 2 + size_t(i)] = char(len >> (8 * i));
    }
    void U16Out(uint16_t v)
    {
        m_buf += char(v & 0xFF);
        m_buf += char(v >> 8);
    }
    void U32Out(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_buf += char(v >> (8 * i));
    }
    void F32Out(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        U32Out(u);
    }
    void Text(const std::string& s)
    {
        m_buf += s;
        m_buf += '\0';
    }
    void Raw(const void* data, size_t size) { m_buf.append(static_cast<const char*>(data), size); }
    const std::string& Bytes() const { return m_buf; }

private:
    std::string m_buf;
    std::vector<size_t> m_open;
};

bool MeshHasTextures(const ReMesh& m) { return m.m_nTextureShown != 0 || m.m_bTextureReady != 0; }

// A face counts as textured by m only when all three corners have coordinates in it.
bool FaceHasTexture(const ReMesh& mesh, int f, int m)
{
    float u, v;
    for (int k = 0; k < 3; ++k)
        if (!mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]).GetTexCoordIn(m, u, v)) return false;
    return true;
}

// Bytes written to it land in the chunk writer's buffer.
class ChunkSink : public CFile {
public:
    explicit ChunkSink(ChunkWriter& w) : m_w(w) {}
    void Write(const void* buffer, UINT count) override { m_w.Raw(buffer, count); }

private:
    ChunkWriter& m_w;
};

// Lays out object chunks through a shared ChunkWriter. The 16-bit counts are not checked here, so
// callers must pass few enough faces and vertices.
struct ObjectWriter {
    ChunkWriter& w;
    float factor;

    void Vertex(const RePoint<float>& p)
    {
        w.F32Out(float(double(p.X()) * factor));
        w.F32Out(float(double(p.Y()) * factor));
        w.F32Out(float(double(p.Z()) * factor));
    }
    // An object of unshared corners: three vertices per face; texture m (or
    // -1 for none) gives the corners' coordinates and one face group named
    // material.
    void Corners(const std::string& name, const ReMesh& mesh, const std::vector<int>& faces, int m,
                 const std::string& material)
    {
        w.Begin(0x4000);
        w.Text(name);
        w.Begin(0x4100);
        w.Begin(0x4110);
        // Fits in 16 bits up to 21845 faces. Pieces passes at most 20000, which makes 60000
        // vertices.
        w.U16Out(uint16_t(3 * faces.size()));
        for (int f : faces)
            for (int k = 0; k < 3; ++k) Vertex(mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]));
        w.End();
        if (m >= 0) {
            w.Begin(0x4140);
            w.U16Out(uint16_t(3 * faces.size()));
            for (int f : faces)
                for (int k = 0; k < 3; ++k) {
                    float u = 0, v = 0;
                    mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]).GetTexCoordIn(m, u, v);
                    w.F32Out(u);
                    w.F32Out(v);
                }
            w.End();
        }
        w.Begin(0x4120);
        w.U16Out(uint16_t(faces.size()));
        for (size_t k = 0; k < faces.size(); ++k) {
            // Corners were written face after face, so face 2 uses vertices 6, 7 and 8.
            w.U16Out(uint16_t(3 * k));
            w.U16Out(uint16_t(3 * k + 1));
            w.U16Out(uint16_t(3 * k + 2));
            w.U16Out(7);
        }
        // The group has to sit inside the still open face chunk, after the face records, because
        // that is where the reader looks for it.
        if (m >= 0) {
            w.Begin(0x4130);
            w.Text(material);
            w.U16Out(uint16_t(faces.size()));
            for (size_t k = 0; k < faces.size(); ++k) w.U16Out(uint16_t(k));
            w.End();
        }
        w.End();
        w.End();
        w.End();
    }
    // An object with the mesh's own vertices and the listed faces.
    void Shared(const std::string& name, const ReMesh& mesh, const std::vector<int>& faces)
    {
        w.Begin(0x4000);
        w.Text(name);
        w.Begin(0x4100);
        w.Begin(0x4110);
        // Vertices keep their mesh order, so the mesh's own vertex numbers serve as indices below,
        // even if some vertices belong to no listed face.
        w.U16Out(uint16_t(mesh.GetNumOfVertices()));
        for (int i = 0; i < mesh.GetNumOfVertices(); ++i) Vertex(mesh.GetVertexAt(i));
        w.End();
        w.Begin(0x4120);
        w.U16Out(uint16_t(faces.size()));
        for (int f : faces) {
            for (int k = 0; k < 3; ++k) w.U16Out(uint16_t(mesh.GetFaceAt(f).m_nVertexID[k]));
            w.U16Out(7);
        }
        w.End();
        w.End();
        w.End();
    }
    // Faces in pieces of 20000, each piece "<name>_<piece>".
    void Pieces(const std::string& name, int& piece, const ReMesh& mesh, const std::vector<int>& faces, int m,
                const std::string& material)
    {
        constexpr size_t kPiece = 20000;
        // 45000 faces make pieces of 20000, 20000 and 5000. The second condition lets an empty
        // list enter once, so that it takes a number. The counter belongs to the caller, which
        // keeps names distinct across several calls for one mesh.
        for (size_t at = 0; at < faces.size() || (at == 0 && faces.empty()); at += kPiece) {
            const int number = piece++;
            if (faces.empty()) break;  // an empty group uses up its number
            const std::vector<int> part(faces.begin() + long(at), faces.begin() + long(std::min(faces.size(), at + kPiece)));
            Corners(name + "_" + std::to_string(number), mesh, part, m, material);
        }
    }
};

std::string MaterialName(int n) { return "met" + std::to_string(n) + "t"; }
// Gives names such as "MET3TK.BMP"; the same name goes into the material chunk and onto the bitmap
// file, so both must come from here.
std::string MapName(int n)
{
    std::string s = MaterialName(n) + "K.BMP";
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

// Returns true with a message id when there is nothing to export, before any file is opened. False
// means that the output file or one of the bitmaps could not be written.
bool Write3dsFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    std::vector<ReSubMesh> subs;
    std::vector<ReMesh*> shown;
    if (!GatherExportMeshes(model, subs, shown)) {
        result.m_nMessageId = kIdsNoMeshFor3ds;
        return true;
    }
    ioOutputFile file(path);
    if (!file.IsOpen()) return false;
    bool bitmapsWritten = true;
    std::wstring folder, title;
    ioSplitExportPath(path, folder, title);

    ChunkWriter w;
    ObjectWriter ow{w, float(factor)};
    w.Begin(0x4D4D);
    w.Begin(0x3D3D);
    // Materials: one per texture entry of the shown textured meshes; bitmaps
    // beside the exported file.
    std::vector<int> firstMaterial(shown.size(), 0);
    int material = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const ReMesh& mesh = *shown[i];
        // Set before the untextured meshes are skipped, so every mesh has a value. Two textures on
        // mesh 0 and three on mesh 1 give 0 and 2, and the names run from met0t to met4t.
        firstMaterial[i] = material;
        if (!MeshHasTextures(mesh) || mesh.m_TextureRecords.size() < 2) continue;
        w.Begin(0xAFFF);
        for (size_t k = 0; k + 1 < mesh.m_TextureRecords.size(); ++k, ++material) {
            const MeshTextureRecord& rec = mesh.m_TextureRecords[k];
            w.Begin(0xA000);
            w.Text(MaterialName(material));
            w.End();
            // A texture without pixels keeps its name and its number but gets no map; the loop
            // header still advances material, so later numbers stay in step.
            if (rec.m_pPixels == nullptr) continue;
            w.Begin(0xA200);
            w.Begin(0xA300);
            w.Text(MapName(material));
            w.End();
            w.End();
            // The right side of &= is evaluated every time, so one failed bitmap does not keep the
            // others from being written.
            bitmapsWritten &= WriteBmp24((folder + platform::FromUtf8(MapName(material))).c_str(), rec.m_pPixels, rec.m_nWidth,
                       rec.m_nHeight);
        }
        w.End();
    }
    int objectNumber = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const ReMesh& mesh = *shown[i];
        const std::string name = "MESH" + std::to_string(objectNumber++);
        // A mesh flagged as textured but without records gives -1, which the loops treat as none
        // and which is clamped before sizing byEntry.
        const int entries = MeshHasTextures(mesh) ? int(mesh.m_TextureRecords.size()) - 1 : 0;
        const int F = mesh.GetNumOfFaces();
        // Textured meshes are written with three vertices of their own per face, others with
        // shared vertices. A textured mesh of 19999 faces needs 59997 and stays whole, while 20000
        // faces need 60000 and are split.
        const long long writeCount = entries >= 1 ? 3LL * F : mesh.GetNumOfVertices();
        std::vector<char> taken(size_t(F), 0);
        if (writeCount < 60000 && F < 60000) {
            std::vector<std::vector<int>> byEntry(size_t(std::max(entries, 0)));
            std::vector<int> all;
            for (int e = 0; e < entries; ++e)
                for (int f = 0; f < F; ++f)
                    if (!taken[size_t(f)] && FaceHasTexture(mesh, f, e)) {
                        // The first entry that covers a face claims it, so no face is written
                        // twice.
                        taken[size_t(f)] = 1;
                        byEntry[size_t(e)].push_back(f);
                        all.push_back(f);
                    }
            if (!all.empty()) {
                // One object of all textured faces with a group per entry.
                w.Begin(0x4000);
                w.Text(name);
                w.Begin(0x4100);
                w.Begin(0x4110);
                w.U16Out(uint16_t(3 * all.size()));
                // Faces are ordered by entry rather than by mesh number, and positions,
                // coordinates and group numbers all follow this order. If entry 0 has mesh faces 0
                // and 5 and entry 1 has face 2, they become file faces 0, 1 and 2.
                std::vector<std::pair<int, int>> corners;  // face, entry
                for (int e = 0; e < entries; ++e)
                    for (int f : byEntry[size_t(e)]) corners.push_back({f, e});
                for (auto [f, e] : corners)
                    for (int k = 0; k < 3; ++k) ow.Vertex(mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]));
                w.End();
                w.Begin(0x4140);
                w.U16Out(uint16_t(3 * all.size()));
                for (auto [f, e] : corners)
                    for (int k = 0; k < 3; ++k) {
                        float u = 0, v = 0;
                        mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]).GetTexCoordIn(e, u, v);
                        w.F32Out(u);
                        w.F32Out(v);
                    }
                w.End();
                w.Begin(0x4120);
                w.U16Out(uint16_t(all.size()));
                for (size_t k = 0; k < all.size(); ++k) {
                    w.U16Out(uint16_t(3 * k));
                    w.U16Out(uint16_t(3 * k + 1));
                    w.U16Out(uint16_t(3 * k + 2));
                    w.U16Out(7);
                }
                // Runs on across the entries, matching the order of corners: in that example the
                // groups list 0, 1 and then 2.
                int next = 0;
                for (int e = 0; e < entries; ++e) {
                    w.Begin(0x4130);
                    w.Text(MaterialName(firstMaterial[i] + e));
                    w.U16Out(uint16_t(byEntry[size_t(e)].size()));
                    for (size_t k = 0; k < byEntry[size_t(e)].size(); ++k) w.U16Out(uint16_t(next++));
                    w.End();
                }
                w.End();
                w.End();
                w.End();
            }
            std::vector<int> rest;
            for (int f = 0; f < F; ++f)
                if (!taken[size_t(f)]) rest.push_back(f);
            // Every remaining face is written, also one or two of them.
            if (!rest.empty()) {
                // On a textured mesh only the unshared count was checked against the limit, so its
                // leftover faces go out with unshared corners too. Without textures every face
                // ends up here and the vertices are shared.
                if (entries >= 1)
                    ow.Corners(name + "_1", mesh, rest, -1, {});
                else
                    ow.Shared(name + "_1", mesh, rest);
            }
            continue;
        }
        // Starts again for each mesh and is shared by its entries and the leftover faces, so the
        // piece names do not collide.
        int piece = 0;
        for (int e = 0; e < entries; ++e) {
            std::vector<int> group;
            for (int f = 0; f < F; ++f)
                if (!taken[size_t(f)] && FaceHasTexture(mesh, f, e)) {
                    taken[size_t(f)] = 1;
                    group.push_back(f);
                }
            ow.Pieces(name, piece, mesh, group, e, MaterialName(firstMaterial[i] + e));
        }
        std::vector<int> rest;
        for (int f = 0; f < F; ++f)
            if (!taken[size_t(f)]) rest.push_back(f);
        ow.Pieces(name, piece, mesh, rest, -1, {});
    }
    // Merged sub-meshes go out as plain objects, split into pieces when
    // 16-bit counts cannot hold them.  The chunk writer measures the
    // enclosing chunks itself, so the running length is not needed here.
    ChunkSink sink(w);
    for (const ReSubMesh& sub : subs) {
        std::unique_ptr<ReMesh> temp(sub.BuildMeshFromSubMesh());
        const std::string name = "MESH" + std::to_string(objectNumber++);
        // The number was taken before this test, so a sub-mesh that yields no mesh leaves a gap in
        // the names.
        if (!temp) continue;
        int counted = 0;
        WriteMeshObject3ds(sink, counted, *temp, name.c_str(), factor);
    }
    // Closes the inner and then the main chunk. Their lengths are still zero until this point, so
    // the bytes may be fetched only afterwards.
    w.End();
    w.End();
    const std::string& bytes = w.Bytes();
    file.Write(bytes);
    // Finish stands first so that it runs even when a bitmap has failed.
    return file.Finish() && bitmapsWritten;
}
