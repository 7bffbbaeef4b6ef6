/*
 * Turns one mesh into OBJ text lines or 3DS object chunks, and moves texture images between files
 * and RGB pixel buffers. Both mesh writers append to a file the caller has opened and advance
 * counters the caller carries from mesh to mesh, so one export has to pass the same counters
 * through each call. Output is gathered in memory first and flushed before the writer returns.
 * Images are decoded by file name and copied with the row order reversed, and a BMP is committed
 * only after all its rows are written and the file is closed.
 */
#include "io/ioMeshWriters.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io/CPicture.h"
#include "io/ioOutputFile.h"
#include "io/utDibImage.h"
#include "kernel/ReMesh.h"

namespace {

// Either mark is enough. Both mesh writers ask this one question, so the OBJ and 3DS output agree
// on which meshes carry texture.
bool MeshCarriesTexture(const ReMesh& m)
{
    return m.TestFlag(RE_FLAG_TEXTURED) != 0 || m.m_nTextureShown != 0;
}

// Lines gathered in memory and handed to the file in large pieces.  The
// owner flushes the rest: a failed write throws, which a destructor must not.
class ObjOut {
public:
    explicit ObjOut(CStdioFile& f) : m_File(f) { m_Buf.reserve(1 << 20); }
    void Printf(const char* fmt, double a, double b, double c)
    {
        char line[160];
        const int n = std::snprintf(line, sizeof line, fmt, a, b, c);
        Append(line, n);
    }
    // A format may use fewer than six numbers: "f %d %d %d" prints the first three, and printf
    // ignores the surplus arguments.
    void Ints(const char* fmt, int a, int b, int c, int d = 0, int e = 0, int f = 0)
    {
        char line[160];
        const int n = std::snprintf(line, sizeof line, fmt, a, b, c, d, e, f);
        Append(line, n);
    }
    void Text(const char* s) { Append(s, static_cast<int>(std::strlen(s))); }
    void Flush()
    {
        if (!m_Buf.empty()) m_File.WriteString(m_Buf.c_str());
        m_Buf.clear();
    }

private:
    void Append(const char* s, int n)
    {
        // A negative n, which snprintf returns on an error, adds nothing. The size is tested after
        // the append, so the buffer can pass 1 MiB by one line before it is flushed.
        if (n > 0) m_Buf.append(s, static_cast<std::size_t>(n));
        if (m_Buf.size() > (1 << 20)) Flush();
    }
    CStdioFile& m_File;
    std::string m_Buf;
};

void WriteV(ObjOut& out, const ReVertex& p, double s)
{
    out.Printf("v %.8f %.8f %.8f\n", p[0] * s, p[1] * s, p[2] * s);
}

} // namespace

// An untextured mesh keeps its shared vertices. A textured one is unrolled: its faces are grouped
// by texture and get three corner lines of their own, and the faces that fit no texture follow
// without one. The bases count lines of earlier meshes, because OBJ numbers vertices through the
// whole file.
int WriteObjMeshBody(CStdioFile& file, const ReMesh& mesh, int& vertexBase, int& texCoordBase, double scale,
                     int& materialCounter)
{
    ObjOut out(file);
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    if (!MeshCarriesTexture(mesh)) {
        for (int i = 0; i < nv; ++i) WriteV(out, mesh.GetVertexAt(i), scale);
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            // OBJ counts from 1: with vertexBase 10, the face 0, 1, 2 becomes "f 11 12 13".
            out.Ints("f %d %d %d\n", t.m_nVertexID[0] + vertexBase + 1, t.m_nVertexID[1] + vertexBase + 1,
                     t.m_nVertexID[2] + vertexBase + 1);
        }
        out.Text("\n");
        out.Flush();
        vertexBase += nv;
        return 1;
    }

    // The textured path looks up the vertices of each face it writes, so a face with an id outside
    // 0 to nv - 1 is left out of all groups.
    auto cornersValid = [&](const ReTriangle& t) {
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) return false;
        return true;
    };
    // Marks faces already placed, so a face whose corners have coordinates in several textures
    // goes only to the first of them.
    std::vector<char> written(nf, 0);
    const int textures = static_cast<int>(mesh.m_TextureRecords.size());
    std::vector<int> group;
    std::vector<float> uv;
    // The last texture record gets no group: three records give passes for t = 0 and 1. A pass
    // that gathers no face still writes its usemtl line, which keeps the material counter in step
    // with the texture index.
    for (int t = 0; t + 1 < textures; ++t) {
        group.clear();
        uv.clear();
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& tri = mesh.GetFaceAt(f);
            if (written[f] || !cornersValid(tri)) continue;
            float c[6];
            bool all = true;
            for (int k = 0; k < 3 && all; ++k)
                all = mesh.GetVertexAt(tri.m_nVertexID[k]).GetTexCoordIn(t, c[2 * k], c[2 * k + 1]);
            // One corner without coordinates in texture t is enough to leave the face for a later
            // texture or for the untextured rest.
            if (!all) continue;
            written[f] = 1;
            group.push_back(f);
            uv.insert(uv.end(), c, c + 6);
        }
        for (int f : group)
            for (int v : mesh.GetFaceAt(f).m_nVertexID) WriteV(out, mesh.GetVertexAt(v), scale);
        for (std::size_t k = 0; k < uv.size(); k += 2) out.Printf("vt %.8f %.8f 0.0000000\n", uv[k], uv[k + 1], 0);
        char line[64];
        std::snprintf(line, sizeof line, "usemtl Meterial%d\n", materialCounter++);
        out.Text(line);
        for (std::size_t k = 0; k < group.size(); ++k) {
            const int v = vertexBase + 3 * static_cast<int>(k), w = texCoordBase + 3 * static_cast<int>(k);
            // With vertexBase 100, texCoordBase 40 and k = 2, v is 106 and w is 46, giving "f
            // 107/47 108/48 109/49".
            out.Ints("f %d/%d %d/%d %d/%d \n", v + 1, w + 1, v + 2, w + 2, v + 3, w + 3);
        }
        out.Text("\n");
        // The bases move only now, because the face lines above still count from the old ones.
        vertexBase += 3 * static_cast<int>(group.size());
        texCoordBase += 3 * static_cast<int>(group.size());
    }
    group.clear();
    for (int f = 0; f < nf; ++f)
        if (!written[f] && cornersValid(mesh.GetFaceAt(f))) group.push_back(f);
    if (!group.empty()) {
        for (int f : group)
            for (int v : mesh.GetFaceAt(f).m_nVertexID) WriteV(out, mesh.GetVertexAt(v), scale);
        out.Text("usemtl off\n");
        ++materialCounter;
        for (std::size_t k = 0; k < group.size(); ++k) {
            const int v = vertexBase + 3 * static_cast<int>(k);
            out.Ints("f %d %d %d \n", v + 1, v + 2, v + 3);
        }
        out.Text("\n");
        // No "vt" lines were written for this group, so texCoordBase stays as it is.
        vertexBase += 3 * static_cast<int>(group.size());
    }
    out.Flush();
    return 1;
}

// ---------------------------------------------------------------------------
// 3DS object chunks.

namespace {

// Byte buffer for little-endian chunk data. Headers carry the chunk length and come before the
// content, so the caller has to work out each length in advance.
struct Chunk3ds {
    std::vector<unsigned char> bytes;
    void U16(unsigned v)
    {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void F32(double d)
    {
        const float f = static_cast<float>(d);
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    // The length covers the chunk's own six header bytes and all chunks nested in it.
    void Header(unsigned id, long long length)
    {
        U16(id);
        U32(static_cast<std::uint32_t>(length));
    }
    void Name(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
};

void Flush(CFile& out, Chunk3ds& c)
{
    if (!c.bytes.empty()) out.Write(c.bytes.data(), static_cast<UINT>(c.bytes.size()));
    c.bytes.clear();
}

} // namespace

// The constants add up from the parts: 6 bytes per header, 2 per count, 1 for the name's closing
// zero. The name "part" with 8 vertices and 12 faces gives 29 + 4 + 96 + 96 = 225 bytes outside
// and 214 for the inner 0x4100 chunk.
void WriteMeshObject3ds(CFile& out, int& runningLength, const ReMesh& mesh, const char* objectName, double scale)
{
    const std::string name = objectName ? objectName : "";
    const long long v = mesh.GetNumOfVertices(), f = mesh.GetNumOfFaces(), L = static_cast<long long>(name.size());
    Chunk3ds c;
    // Counts and vertex ids are stored in 16 bits, so both numbers have to stay below 65536.
    if (v < 65500 && f < 65500) {
        const bool tex = MeshCarriesTexture(mesh);
        const long long extra = tex ? 8 + 8 * v : 0;
        c.bytes.reserve(static_cast<std::size_t>(29 + L + 12 * v + 8 * f + extra));
        c.Header(0x4000, 29 + L + 12 * v + 8 * f + extra);
        c.Name(name);
        c.Header(0x4100, 22 + 12 * v + 8 * f + extra);
        c.Header(0x4110, 8 + 12 * v);
        c.U16(static_cast<unsigned>(v));
        for (int i = 0; i < v; ++i)
            for (int a = 0; a < 3; ++a) c.F32(mesh.GetVertexAt(i)[a] * scale);
        c.Header(0x4120, 8 + 8 * f);
        c.U16(static_cast<unsigned>(f));
        for (int i = 0; i < f; ++i) {
            for (int id : mesh.GetFaceAt(i).m_nVertexID) c.U16(static_cast<unsigned>(id));
            c.U16(7);
        }
        if (tex) {
            c.Header(0x4140, 8 + 8 * v);
            c.U16(static_cast<unsigned>(v));
            for (int i = 0; i < v; ++i) {
                const VertexTexCoord_s* tc = mesh.GetVertexAt(i).GetTexCoord();
                // A vertex without coordinates still writes a pair of zeros, since the chunk
                // length and count promise one pair per vertex.
                c.F32(tc ? tc->u : 0.0f);
                c.F32(tc ? tc->v : 0.0f);
            }
            // Only the texture chunk is added, so the caller must already have counted 29 + L +
            // 12v + 8f for this mesh. The split path below takes that same sum back out first.
            runningLength += static_cast<int>(8 + 8 * v);
        }
        Flush(out, c);
        return;
    }

    // Too large for 16-bit counts: parts of 20000 faces, three own corners
    // per face, no texture coordinates.
    runningLength -= static_cast<int>(29 + L + 12 * v + 8 * f);
    // 70000 faces give four parts, the last with 10000. For 40000 the division gives a third part
    // with k = 0, which the break drops.
    const long long parts = f / 20000 + 1;
    for (long long i = 0; i < parts; ++i) {
        const long long first = i * 20000;
        const long long k = std::min<long long>(20000, f - first);
        if (k <= 0) break;
        char partName[512];
        std::snprintf(partName, sizeof partName, "%s_%lld", name.c_str(), i);
        // Measured after snprintf, which may have cut the name to 511 characters, so the chunk
        // length matches the bytes written.
        const long long Li = static_cast<long long>(std::strlen(partName));
        // Each face takes 44 bytes: three corners of 12 and one face record of 8. A full part has
        // 60000 corners, which still fits 16 bits.
        c.Header(0x4000, 29 + Li + 44 * k);
        c.Name(partName);
        c.Header(0x4100, 22 + 44 * k);
        c.Header(0x4110, 8 + 36 * k);
        c.U16(static_cast<unsigned>(3 * k));
        for (long long j = 0; j < k; ++j) {
            const ReTriangle& t = mesh.GetFaceAt(static_cast<int>(first + j));
            for (int id : t.m_nVertexID) {
                const bool ok = id >= 0 && id < v;
                // A corner with a bad id is written as the origin, which keeps the corner count at
                // 3k and the lengths right.
                for (int a = 0; a < 3; ++a) c.F32(ok ? mesh.GetVertexAt(id)[a] * scale : 0.0);
            }
        }
        c.Header(0x4120, 8 + 8 * k);
        c.U16(static_cast<unsigned>(k));
        for (long long j = 0; j < k; ++j) {
            c.U16(static_cast<unsigned>(3 * j));
            c.U16(static_cast<unsigned>(3 * j + 1));
            c.U16(static_cast<unsigned>(3 * j + 2));
            c.U16(7);
        }
        Flush(out, c);
        runningLength += static_cast<int>(29 + Li + 44 * k);
    }
}

// ---------------------------------------------------------------------------
// Texture image files.

namespace {

// The size asked for may differ from the image's own. The result comes from array new and belongs
// to the caller; it is null for an empty size or when memory runs out.
unsigned char* PixelsOf(const utDibBitmap_c& img, int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    auto* buf = new (std::nothrow) unsigned char[static_cast<std::size_t>(width) * height * 3];
    if (buf == nullptr) return nullptr;
    const int ih = img.GetHeight();
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            // Row 0 of the buffer is read from the highest y: with ih = 100, r = 0 reads y = 99
            // and r = 99 reads y = 0.
            const int c = img.GetPixel(x, ih - 1 - r);
            unsigned char* p = buf + (static_cast<std::size_t>(r) * width + x) * 3;
            p[0] = static_cast<unsigned char>(c);
            p[1] = static_cast<unsigned char>(c >> 8);
            p[2] = static_cast<unsigned char>(c >> 16);
        }
    return buf;
}

} // namespace

unsigned char* LoadTextureImage(const wchar_t* path, int& width, int& height)
{
    width = height = 0;
    if (path == nullptr) return nullptr;
    std::wstring lower(path);
    for (wchar_t& ch : lower) ch = static_cast<wchar_t>(std::towlower(ch));
    auto has = [&](const wchar_t* s) { return lower.find(s) != std::wstring::npos; };
    // Sets the size only when there are pixels, so each failure leaves the zeros set at the start.
    auto take = [&](const utDibBitmap_c& img) {
        unsigned char* px = PixelsOf(img, img.GetWidth(), img.GetHeight());
        if (px != nullptr) {
            width = img.GetWidth();
            height = img.GetHeight();
        }
        return px;
    };
    if (has(L".bmp") || has(L".dib")) {
        utDibImage_c img;
        if (!img.Load(path)) return nullptr;
        return take(img);
    }
    if (has(L".jpg") || has(L".jpeg") || has(L".jpe") || has(L".jfif")) {
        // The wide path goes to the loader as it is, so names outside the
        // 8-bit range still open.
        CPicture pic;
        if (!pic.Load(path) || !pic.ConvertToDib()) return nullptr;
        return take(pic);
    }
    return nullptr;
}

unsigned char* LoadTextureImage(const wchar_t* path)
{
    int width = 0, height = 0;
    return LoadTextureImage(path, width, height);
}

void AttachTextureImage(ReMesh& mesh, const std::wstring& path, unsigned char* pixels, int width, int height)
{
    MeshTextureRecord rec;
    rec.m_strImagePath = path;
    rec.m_bImagePresent = 1;
    rec.SetPixels(pixels, width, height);
    mesh.m_TextureRecords.push_back(std::move(rec));
    mesh.SetFlag(RE_FLAG_TEXTURED, 1);
    mesh.m_nTextureShown = 1;
}

unsigned char* LoadDibPixels(const wchar_t* path, int width, int height)
{
    utDibImage_c img;
    if (path == nullptr || !img.Load(path)) return nullptr;
    return PixelsOf(img, width, height);
}

namespace {

// The header and rows of a 24-bit BMP; a failed write throws.
void WriteBmp24Body(CFile& f, const unsigned char* pixels, int width, int height)
{
    // Rows are padded to whole 4-byte words: width 5 needs 15 bytes, and (120 + 31) / 32 * 4 gives
    // 16.
    const std::uint32_t stride = ((static_cast<std::uint32_t>(width) * 24 + 31) / 32) * 4;
    const std::uint32_t image = stride * static_cast<std::uint32_t>(height);
    unsigned char h[54] = {};
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    h[0] = 'B';
    h[1] = 'M';
    put32(2, 54 + image);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    // A positive height tells BMP readers that the bottom row comes first, which is the buffer's
    // own order, so rows are copied without flipping.
    put32(22, static_cast<std::uint32_t>(height));
    h[26] = 1;
    h[28] = 24;
    put32(34, image);
    f.Write(h, 54);
    std::vector<unsigned char> row(stride, 0);
    for (int r = 0; r < height; ++r) {
        const unsigned char* src = pixels + static_cast<std::size_t>(r) * width * 3;
        for (int x = 0; x < width; ++x) {
            // BMP stores blue, green, red. The padding bytes at the row's end keep the zeros they
            // were created with.
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
        f.Write(row.data(), stride);
    }
}

}  // namespace

bool WriteBmp24(const wchar_t* path, const unsigned char* pixels, int width, int height)
{
    if (path == nullptr || width <= 0 || height <= 0 || pixels == nullptr) return false;
    ioReplacement replacement(path);
    CFile f;
    if (replacement.WritePath().empty() ||
        !f.Open(replacement.WritePath().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary))
        return false;
    // The framework file throws on a failed write or close: the image is
    // then dropped and the failure reported.
    try {
        WriteBmp24Body(f, pixels, width, height);
        // Closing can still write buffered data and throw, so it stands inside the try and before
        // Commit.
        f.Close();
        return replacement.Commit();
    } catch (CException* e) {
        e->Delete();
    }
    // Abort closes the file without throwing, unlike Close.
    f.Abort();
    return false;
}
