#include "io/ioObjFile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <list>
#include <memory>
#include <filesystem>
#include <system_error>

#include <platform/text.h>
#include <platform/path.h>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioFileReadWrite.h"
#include "io/ioTextScan.h"
#include "io/ioMeshWriters.h"
#include "io/ioOutputFile.h"
#include "io/ioScanSetXml.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReParallel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

namespace {

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && IsWs(s.front())) s.remove_prefix(1);
    return s;
}

// The first word after the end of `at` in line: leading white space removed,
// cut at the first blank.
std::string FirstWordAfter(std::string_view line, size_t end)
{
    std::string_view rest = TrimLeft(line.substr(std::min(end, line.size())));
    size_t n = 0;
    while (n < rest.size() && !IsWs(rest[n])) ++n;
    return std::string(rest.substr(0, n));
}

std::string FirstWordAfterKeyword(std::string_view line, std::string_view key)
{
    const size_t at = line.find(key);
    return at == std::string_view::npos ? std::string() : FirstWordAfter(line, at + key.size());
}

bool ParseIndex(std::string_view s, long long& v)
{
    return !s.empty() && ioParseInt(s.data(), s.data() + s.size(), v) != nullptr;
}

// One corner word of a face line: v, v/t, v/t/n, v//n.
void ParseCorner(std::string_view w, long long& vi, long long& ti, bool& hasV, bool& hasT)
{
    // The first two slashes and the count of them, in one pass.
    size_t s1 = std::string_view::npos, s2 = std::string_view::npos, slashes = 0;
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] == '/') {
            if (slashes == 0) s1 = i;
            else if (slashes == 1) s2 = i;
            ++slashes;
        }
    hasV = hasT = false;
    if (slashes == 1 || (slashes == 2 && s2 != s1 + 1)) {
        hasV = ParseIndex(w.substr(0, s1), vi);
        const size_t tEnd = s2 == std::string_view::npos ? w.size() : s2;
        hasT = ParseIndex(w.substr(s1 + 1, tEnd - s1 - 1), ti);
        return;
    }
    hasV = ParseIndex(w.substr(0, s1 == std::string_view::npos ? w.size() : s1), vi);
}

// Outcome of one face line.
enum class FaceResult { Stored, Skipped, Fail };

// V and T: vertices and texture coordinates read so far; hasMaterials: a
// material file was read.
FaceResult ParseFaceLine(std::string_view line, long long V, long long T, bool hasMaterials, ioObjFace& face,
                         int currentTexture, long long lineNo)
{
    face = ioObjFace();
    face.line = lineNo;
    int corners = 0;
    bool anyTex = false;
    bool vertexMissing = false;
    size_t i = 0;
    bool first = true;
    while (i < line.size()) {
        while (i < line.size() && IsWs(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsWs(line[i])) ++i;
        if (i == start) break;
        if (first) {  // the "f" itself
            first = false;
            continue;
        }
        if (corners >= 4) break;  // only the first four corners are used
        long long vi = 0, ti = 0;
        bool hasV, hasT;
        ParseCorner(line.substr(start, i - start), vi, ti, hasV, hasT);
        if (hasV) {
            if (vi < 0) {
                // Counting back past the first vertex names no vertex: the
                // face is skipped as one naming a vertex beyond the last.
                vi += V + 1;
                if (vi < 1) vi = std::numeric_limits<long long>::max();
            }
            if (vi < 1) return FaceResult::Fail;
            face.v[corners] = vi - 1 > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(vi - 1);
        } else if (corners < 3) {
            vertexMissing = true;
        }
        if (hasT) {
            anyTex = true;
            if (ti < 0) ti += T + 1;
            face.t[corners] = (ti >= 1 && ti - 1 <= std::numeric_limits<int>::max()) ? int(ti - 1) : -1;
        }
        ++corners;
    }
    if (vertexMissing || corners < 3) return FaceResult::Skipped;
    if (anyTex && hasMaterials) {
        face.hasTexture = true;
        face.texture = currentTexture;
    } else {
        for (int& t : face.t) t = -1;
    }
    return FaceResult::Stored;
}

// A "v" line's three coordinates (after the "v"); a line without three
// readable ones is counted and stands for a vertex at NaN.
void ReadObjVertex(std::string_view line, float p[3], ioSkipReport& report, long long lineNo)
{
    ioTextScan ls(line.data() + 1, line.data() + line.size());
    bool ok = true;
    for (int k = 0; k < 3; ++k)
        if (ok && !ioReadFloat(ls, p[k])) ok = false;
    if (!ok) {
        ++report.junkLines;
        report.Note(lineNo);
        for (int k = 0; k < 3; ++k) p[k] = std::numeric_limits<float>::quiet_NaN();
    }
}

// What kind of line a trimmed, non-empty OBJ line is, as the reader sees it.
enum class ObjLine { Vertex, MaterialLibrary, UseMaterial, Face, TexCoord, Other };

ObjLine ClassifyObjLine(std::string_view line)
{
    const char c0 = line[0];
    // Both material keywords hold an "m": lines without one skip their search.
    const bool hasM = std::memchr(line.data(), 'm', line.size()) != nullptr;
    const bool lib = hasM && line.find("mtllib") != std::string_view::npos;
    const bool use = hasM && !lib && line.find("usemtl") != std::string_view::npos;
    if (c0 == 'v' && line.size() > 1 && (line[1] == ' ' || line[1] == '\t') && !lib && !use) return ObjLine::Vertex;
    if (lib) return ObjLine::MaterialLibrary;
    if (use) return ObjLine::UseMaterial;
    if (c0 == 'f') return ObjLine::Face;
    if (c0 == 'v' && line.size() > 1 && line[1] == 't') return ObjLine::TexCoord;
    return ObjLine::Other;
}

// Parses the text on several threads when it holds no continued line and
// no material library (the reader's state is then the vertex count alone):
// the text is cut into pieces at line ends, a first pass counts each piece's
// lines, vertices and face lines, a second reads the pieces knowing where
// each starts and writes vertices and faces in place.  False when the text
// does not qualify or a face fails; the caller reads it on one thread then.
// What the reader needs to know before each piece of a text cut at line
// ends: its lines, vertices and face lines (prefix sums, one more entry
// than pieces).  False when a piece holds a continued line or a material
// library: the reader's state is then more than the vertex count.
struct ObjPieceCounts {
    std::vector<const char*> cut;
    std::vector<long long> lines, vertices, faceLines;
    size_t Pieces() const { return cut.size() - 1; }
};

bool CountObjPieces(const char* data, size_t size, int threads, ObjPieceCounts& c)
{
    const char* end = data + size;
    c.cut = ioCutAtLineEnds(data, end, ioTextPieces(size, threads));
    const size_t pieces = c.Pieces();
    c.lines.assign(pieces + 1, 0);
    c.vertices.assign(pieces + 1, 0);
    c.faceLines.assign(pieces + 1, 0);
    std::atomic<bool> serialOnly{false};
    ReForEachPiece(threads, pieces, [&](size_t t) {
        const std::string_view piece(c.cut[t], size_t(c.cut[t + 1] - c.cut[t]));
        // Neither word nor mark crosses a line end, so each piece can look for itself.
        if (piece.find('\\') != std::string_view::npos || piece.find("mtllib") != std::string_view::npos) {
            serialOnly = true;
            return;
        }
        ioTextScan s(c.cut[t], c.cut[t + 1]);
        long long nv = 0, nf = 0;
        while (!s.AtEnd()) {
            const std::string_view line = TrimLeft(s.ReadLine());
            if (line.empty() || (line[0] != 'v' && line[0] != 'f')) continue;
            const ObjLine kind = ClassifyObjLine(line);
            nv += kind == ObjLine::Vertex;
            nf += kind == ObjLine::Face;
        }
        c.lines[t + 1] = s.Line() - 1;
        c.vertices[t + 1] = nv;
        c.faceLines[t + 1] = nf;
    });
    if (serialOnly) return false;
    for (size_t t = 0; t < pieces; ++t) {
        c.lines[t + 1] += c.lines[t];
        c.vertices[t + 1] += c.vertices[t];
        c.faceLines[t + 1] += c.faceLines[t];
    }
    return true;
}

// Parses the text on several threads when it holds no continued line and
// no material library (the reader's state is then the vertex count alone):
// the text is cut into pieces at line ends, a first pass counts each piece's
// lines, vertices and face lines, a second reads the pieces knowing where
// each starts and writes vertices and faces in place.  False when the text
// does not qualify or a face fails; the caller reads it on one thread then.
bool ParseObjThreaded(const char* data, size_t size, ioObjData& out, ioSkipReport& report, int threads)
{
    ObjPieceCounts counts;
    if (!CountObjPieces(data, size, threads, counts)) return false;
    const std::vector<const char*>& cut = counts.cut;
    const size_t pieces = counts.Pieces();
    const std::vector<long long>&lines = counts.lines, &vertices = counts.vertices, &faceLines = counts.faceLines;
    out.v.resize(size_t(3 * vertices[pieces]));
    out.faces.resize(size_t(faceLines[pieces]));  // one slot per face line; skipped ones closed up below
    std::vector<size_t> stored(pieces, 0);
    std::vector<ioSkipReport> reports(pieces);
    std::vector<char> texCoords(pieces, 0);
    std::atomic<bool> failed{false};
    ReForEachPiece(threads, pieces, [&](size_t t) {
        ioTextScan s(cut[t], cut[t + 1], lines[t] + 1);
        long long v = vertices[t];
        ioObjFace* faces = out.faces.data() + faceLines[t];
        size_t n = 0;
        ioSkipReport pieceReport;
        bool tex = false;
        while (!s.AtEnd()) {
            const long long lineNo = s.Line();
            const std::string_view line = TrimLeft(s.ReadLine());
            if (line.empty()) continue;
            switch (ClassifyObjLine(line)) {
            case ObjLine::Vertex: ReadObjVertex(line, &out.v[size_t(3 * v++)], pieceReport, lineNo); break;
            case ObjLine::Face: {
                // Without a material library the texture numbers are not kept.
                const FaceResult r = ParseFaceLine(line, v, 0, false, faces[n], -1, lineNo);
                if (r == FaceResult::Fail) {
                    failed = true;
                    return;
                }
                if (r == FaceResult::Stored) {
                    ++n;
                } else {
                    ++pieceReport.shortFaces;
                    pieceReport.Note(lineNo);
                }
                break;
            }
            case ObjLine::TexCoord: tex = true; break;
            default: break;
            }
        }
        stored[t] = n;
        reports[t] = pieceReport;
        texCoords[t] = tex;
    });
    if (failed) return false;
    size_t kept = 0;
    for (size_t t = 0; t < pieces; ++t) {
        if (kept != size_t(faceLines[t]))
            std::copy_n(out.faces.begin() + faceLines[t], stored[t], out.faces.begin() + long(kept));
        kept += stored[t];
        const ioSkipReport& r = reports[t];
        report.junkLines += r.junkLines;
        report.shortFaces += r.shortFaces;
        report.Note(r.firstProblemLine);
        out.vtWithoutMaterial = out.vtWithoutMaterial || texCoords[t] != 0;
    }
    out.faces.resize(kept);
    return true;
}

}  // namespace

bool ParseObjMesh(const char* data, size_t size, ioObjMesh& out, ioSkipReport& report, int threads)
{
    if (threads <= 0) threads = ReThreadsForItems(size, size_t(1) << 20);
    ObjPieceCounts counts;
    if (!CountObjPieces(data, size, threads, counts)) return false;
    const size_t pieces = counts.Pieces();
    const size_t V = size_t(counts.vertices[pieces]);
    const size_t faceLines = size_t(counts.faceLines[pieces]);
    if (V == 0 || faceLines == 0) return false;
    std::vector<float> v(3 * V);
    // One triangle per face line in place: each piece fills its own share in
    // file order, and what goes beyond it (the second triangles of quads)
    // continues in the piece's own list.  Written only where filled, so the
    // pages are first touched by the threads that fill them.
    std::unique_ptr<int[]> corners(new int[3 * faceLines]);
    struct Piece {
        size_t triangles = 0, faces = 0;
        std::vector<int> beyond;
        ioSkipReport parse, index;  // kept apart: the text's problems are noted before the faces'
        bool tex = false;
    };
    std::vector<Piece> parts(pieces);
    std::atomic<bool> failed{false};
    auto inRange = [V](int n) { return size_t(n) < V; };
    ReForEachPiece(threads, pieces, [&](size_t t) {
        ioTextScan s(counts.cut[t], counts.cut[t + 1], counts.lines[t] + 1);
        long long vi = counts.vertices[t];
        int* own = corners.get() + 3 * size_t(counts.faceLines[t]);
        const size_t room = size_t(counts.faceLines[t + 1] - counts.faceLines[t]);
        Piece p;
        auto put = [&](int a, int b, int c) {
            if (p.triangles < room) {
                int* d = own + 3 * p.triangles;
                d[0] = a;
                d[1] = b;
                d[2] = c;
            } else {
                p.beyond.insert(p.beyond.end(), {a, b, c});
            }
            ++p.triangles;
        };
        ioObjFace face;
        while (!s.AtEnd()) {
            const long long lineNo = s.Line();
            const std::string_view line = TrimLeft(s.ReadLine());
            if (line.empty()) continue;
            switch (ClassifyObjLine(line)) {
            case ObjLine::Vertex: ReadObjVertex(line, &v[size_t(3 * vi++)], p.parse, lineNo); break;
            case ObjLine::Face: {
                const FaceResult r = ParseFaceLine(line, vi, 0, false, face, -1, lineNo);
                if (r == FaceResult::Fail) {
                    failed = true;
                    return;
                }
                if (r == FaceResult::Skipped) {
                    ++p.parse.shortFaces;
                    p.parse.Note(lineNo);
                    break;
                }
                ++p.faces;
                if (!inRange(face.v[0]) || !inRange(face.v[1]) || !inRange(face.v[2])) {
                    ++p.index.badIndexFaces;
                    p.index.Note(lineNo);
                    break;
                }
                put(face.v[0], face.v[1], face.v[2]);
                if (face.v[3] < 0) break;
                if (!inRange(face.v[3])) {
                    ++p.index.badIndexFaces;
                    p.index.Note(lineNo);
                    break;
                }
                put(face.v[0], face.v[2], face.v[3]);
                break;
            }
            case ObjLine::TexCoord: p.tex = true; break;
            default: break;
            }
        }
        parts[t] = std::move(p);
    });
    if (failed) return false;

    size_t triangles = 0, faces = 0;
    bool beyond = false;
    std::vector<size_t> at(pieces + 1, 0);  // where each piece's triangles go
    for (size_t t = 0; t < pieces; ++t) {
        at[t + 1] = at[t] + parts[t].triangles;
        faces += parts[t].faces;
        beyond = beyond || !parts[t].beyond.empty();
    }
    triangles = at[pieces];
    if (faces == 0) return false;
    if (beyond) {
        // Quads: the pieces' triangles joined in order into a list of their own size.
        std::unique_ptr<int[]> joined(new int[3 * triangles]);
        ReForEachPiece(threads, pieces, [&](size_t t) {
            const Piece& p = parts[t];
            const size_t inPlace = p.triangles - p.beyond.size() / 3;
            int* to = joined.get() + 3 * at[t];
            std::copy_n(corners.get() + 3 * size_t(counts.faceLines[t]), 3 * inPlace, to);
            std::copy(p.beyond.begin(), p.beyond.end(), to + 3 * inPlace);
        });
        corners = std::move(joined);
    } else if (triangles != faceLines) {
        // Skipped faces left gaps: the pieces move down in order.
        for (size_t t = 0; t < pieces; ++t)
            std::memmove(corners.get() + 3 * at[t], corners.get() + 3 * size_t(counts.faceLines[t]),
                         3 * parts[t].triangles * sizeof(int));
    }

    for (const Piece& p : parts) {
        report.junkLines += p.parse.junkLines;
        report.shortFaces += p.parse.shortFaces;
        report.Note(p.parse.firstProblemLine);
        out.vtWithoutMaterial = out.vtWithoutMaterial || p.tex;
    }
    for (const Piece& p : parts) {
        report.badIndexFaces += p.index.badIndexFaces;
        report.Note(p.index.firstProblemLine);
    }
    out.v = std::move(v);
    out.corners = std::move(corners);
    out.triangles = triangles;
    out.faces = faces;
    return true;
}

void ParseObjMaterials(const char* data, size_t size, const std::string& textureFolder,
                       std::vector<ioObjMaterial>& table)
{
    ioTextScan s(data, data + size);
    int nextTexture = 0;
    for (const ioObjMaterial& m : table)
        if (m.texture >= 0) nextTexture = m.texture + 1;
    ioObjMaterial* current = nullptr;
    bool mapTaken = false;
    while (!s.AtEnd()) {
        const std::string_view line = s.ReadLine();
        const size_t nm = line.find("newmtl");
        if (nm != std::string_view::npos) {
            if (table.size() >= kObjMaxMaterials) {
                current = nullptr;
                continue;
            }
            ioObjMaterial m;
            m.name = FirstWordAfter(line, nm + 6);
            m.ordinal = int(table.size());
            table.push_back(std::move(m));
            current = &table.back();
            mapTaken = false;
            continue;
        }
        if (current == nullptr || mapTaken) continue;
        const size_t mp = line.find("map");
        if (mp == std::string_view::npos) continue;
        size_t wordEnd = mp;
        while (wordEnd < line.size() && !IsWs(line[wordEnd])) ++wordEnd;
        const std::string name = FirstWordAfter(line, wordEnd);
        // A name that leaves the texture folder is kept as written and never
        // opened.
        std::wstring joined;
        current->outsideFolder = !ioJoinScanFileName(platform::FromUtf8(textureFolder), name, joined);
        current->texturePath = current->outsideFolder ? name : platform::ToUtf8(joined);
        current->texture = nextTexture++;
        mapTaken = true;
    }
}

bool ParseObjBuffer(const char* data, size_t size, const ioObjMaterialSource& materials,
                    const std::string& textureFolder, ioObjData& out, ioSkipReport& report, int threads)
{
    out = ioObjData();
    if (threads <= 0) threads = ReThreadsForItems(size, size_t(1) << 20);
    if (threads > 1) {
        ioSkipReport threadedReport = report;
        if (ParseObjThreaded(data, size, out, threadedReport, threads)) {
            report = threadedReport;
            if (out.v.empty() || out.faces.empty()) {
                out.error = out.v.empty() ? "no vertex" : "no face";
                return false;
            }
            return true;
        }
        out = ioObjData();
    }
    ioTextScan s(data, data + size);
    int currentTexture = -1;
    std::string joined;
    // About one vertex and two faces per 50 bytes of a mesh file.
    out.v.reserve(size / 50 * 3);
    out.faces.reserve(size / 25);
    while (!s.AtEnd()) {
        const long long lineNo = s.Line();
        std::string_view line = s.ReadLine();
        if (line.find('\\') != std::string_view::npos) {
            // Continued lines: backslashes removed, the next line appended
            // while the last one read holds one.  Each line is copied once.
            joined.clear();
            std::string_view part = line;
            while (true) {
                const bool more = part.find('\\') != std::string_view::npos;
                std::remove_copy(part.begin(), part.end(), std::back_inserter(joined), '\\');
                if (!more || s.AtEnd()) break;
                part = s.ReadLine();
            }
            line = joined;
        }
        line = TrimLeft(line);
        if (line.empty()) continue;
        switch (ClassifyObjLine(line)) {
        case ObjLine::Vertex: {
            float p[3];
            ReadObjVertex(line, p, report, lineNo);
            out.v.insert(out.v.end(), p, p + 3);
            break;
        }
        case ObjLine::MaterialLibrary: {
            const std::string name = FirstWordAfterKeyword(line, "mtllib");
            std::string text;
            if (name.find(".mtl") != std::string::npos && materials && materials(name, text))
                ParseObjMaterials(text.data(), text.size(), textureFolder, out.materials);
            break;
        }
        case ObjLine::UseMaterial: {
            if (line.find("off") != std::string_view::npos || line.find("Off") != std::string_view::npos ||
                line.find("OFF") != std::string_view::npos) {
                currentTexture = -1;
                break;
            }
            const std::string name = FirstWordAfterKeyword(line, "usemtl");
            currentTexture = -1;
            for (const ioObjMaterial& m : out.materials)
                if (m.name == name && m.texture != -1) {
                    currentTexture = m.texture;
                    break;
                }
            break;
        }
        case ObjLine::Face: {
            ioObjFace face;
            const FaceResult r = ParseFaceLine(line, (long long)(out.v.size() / 3), (long long)(out.vt.size() / 2),
                                               !out.materials.empty(), face, currentTexture, lineNo);
            if (r == FaceResult::Stored) out.faces.push_back(face);
            if (r == FaceResult::Fail) {
                out.error = "a face names vertex 0";
                report.Note(lineNo);
                return false;
            }
            if (r == FaceResult::Skipped) {
                ++report.shortFaces;
                report.Note(lineNo);
            }
            break;
        }
        case ObjLine::TexCoord: {
            // Kept also before the material library: files that name it
            // after their coordinates read alike.
            ioTextScan ls(line.data() + 2, line.data() + line.size());
            float u = 0, v = 0;
            if (!(ioReadFloat(ls, u) && ioReadFloat(ls, v))) {
                ++report.junkLines;
                report.Note(lineNo);
            }
            out.vt.insert(out.vt.end(), {u, v});
            break;
        }
        case ObjLine::Other: break;
        }
    }
    if (out.materials.empty() && !out.vt.empty()) {
        out.vtWithoutMaterial = true;
        out.vt.clear();
    }
    if (out.v.empty() || out.faces.empty()) {
        out.error = out.v.empty() ? "no vertex" : "no face";
        return false;
    }
    return true;
}

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string FileNameOf(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Texture numbers equal to `gone` become -1; greater ones move down by one.
void DropTextureNumber(ReMesh& mesh, int gone)
{
    auto fix = [gone](SHORT& t) {
        if (t == gone) t = -1;
        else if (t > gone) --t;
    };
    for (int i = 0; i < mesh.GetNumOfVertices(); ++i) {
        VertexTexCoord_s* tc = mesh.GetVertexAt(i).GetTexCoord();
        if (tc == nullptr) continue;
        fix(tc->texture);
        for (int k = 0; k < tc->extraTextures.GetSize(); ++k) fix(tc->extraTextures[k]);
    }
}

// The mesh without textures: the plain welded builder.
ReMesh* BuildPlainObjMesh(ioImportContext& ctx, const ioObjData& d, ioSkipReport& report)
{
    const size_t V = d.v.size() / 3;
    const size_t F = d.faces.size();
    // Corner numbers of the triangles, faces in order, a quad as two; faces
    // naming a missing vertex are counted instead.  Ranges of faces go to
    // separate threads: each counts its triangles, then writes them at its
    // offset in the one list.
    const int threads = ReThreadsForItems(F, 100000);
    auto inRange = [V](int n) { return size_t(n) < V; };
    std::vector<size_t> offset(static_cast<size_t>(threads) + 1, 0);
    std::vector<ioSkipReport> reports(static_cast<size_t>(threads));
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(F, threads, t);
        size_t triangles = 0;
        ioSkipReport r;
        for (size_t i = b; i < e; ++i) {
            const ioObjFace& f = d.faces[i];
            if (!inRange(f.v[0]) || !inRange(f.v[1]) || !inRange(f.v[2])) {
                ++r.badIndexFaces;
                r.Note(f.line);
                continue;
            }
            ++triangles;
            if (f.v[3] < 0) continue;
            if (!inRange(f.v[3])) {
                ++r.badIndexFaces;
                r.Note(f.line);
                continue;
            }
            ++triangles;
        }
        offset[size_t(t) + 1] = triangles;
        reports[size_t(t)] = r;
    });
    for (int t = 0; t < threads; ++t) offset[size_t(t) + 1] += offset[size_t(t)];
    const size_t count = offset[size_t(threads)];
    std::unique_ptr<int[]> corners(new int[3 * count]);  // left unset: every entry is written below
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(F, threads, t);
        int* dst = corners.get() + 3 * offset[size_t(t)];
        for (size_t i = b; i < e; ++i) {
            const ioObjFace& f = d.faces[i];
            if (!inRange(f.v[0]) || !inRange(f.v[1]) || !inRange(f.v[2])) continue;
            dst[0] = f.v[0];
            dst[1] = f.v[1];
            dst[2] = f.v[2];
            dst += 3;
            if (f.v[3] < 0 || !inRange(f.v[3])) continue;
            dst[0] = f.v[0];
            dst[1] = f.v[2];
            dst[2] = f.v[3];
            dst += 3;
        }
    });
    for (const ioSkipReport& r : reports) {
        report.badIndexFaces += r.badIndexFaces;
        report.Note(r.firstProblemLine);
    }
    return BuildMeshFromIndexedTriangles(ctx, d.v, std::move(corners), count);
}

// The textured mesh: triangle records with their texture corners, welded by
// the texture-aware builder.
ReMesh* BuildTexturedObjMesh(ioImportContext& ctx, const ioObjData& d, int& keepTextures, ioSkipReport& report)
{
    const size_t V = d.v.size() / 3;
    const size_t T = d.vt.size() / 2;
    std::list<TriangleRecord> soup;
    auto add = [&](const ioObjFace& f, int a, int b, int c, bool texture) {
        TriangleRecord r;
        const int idx[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const float* p = &d.v[3 * size_t(f.v[idx[k]])];
            r.m_Corner[k].Set(p[0], p[1], p[2]);
        }
        if (texture) {
            r.m_pTexture = new TriangleTexture;
            for (int k = 0; k < 3; ++k) {
                const int t = f.t[idx[k]];
                if (t >= 0 && size_t(t) < T) {
                    r.m_pTexture->m_Tex[k].Set(d.vt[2 * size_t(t)], d.vt[2 * size_t(t) + 1], 0.0f);
                    r.m_pTexture->m_nTexture[k] = f.texture;
                } else {
                    r.m_pTexture->m_Tex[k].Set(0.0f, 0.0f, 0.0f);
                    r.m_pTexture->m_nTexture[k] = -1;
                }
            }
        }
        soup.push_back(r);
    };
    auto tOk = [&](int t) { return t >= 0 && size_t(t) < T; };
    for (const ioObjFace& f : d.faces) {
        if (size_t(f.v[0]) >= V || size_t(f.v[1]) >= V || size_t(f.v[2]) >= V) {
            ++report.badIndexFaces;
            report.Note(f.line);
            continue;
        }
        add(f, 0, 1, 2, f.hasTexture && (tOk(f.t[0]) || tOk(f.t[1]) || tOk(f.t[2])));
        if (f.v[3] < 0) continue;
        if (size_t(f.v[3]) >= V) {
            ++report.badIndexFaces;
            report.Note(f.line);
            continue;
        }
        add(f, 0, 2, 3, f.hasTexture && tOk(f.t[0]) && tOk(f.t[2]) && tOk(f.t[3]));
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

int ReadObjFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    const std::wstring objFolder = path.substr(0, path.find_last_of(L"/\\") + 1);
    const std::string textureFolder = FolderOf(platform::ToUtf8(ctx.m_strTexturePath));
    std::wstring outside;  // files named outside the model's folder, never opened
    auto refuse = [&](const std::string& name) {
        outside += (outside.empty() ? L"" : L",") + platform::FromUtf8(name);
    };
    auto source = [&](const std::string& name, std::string& text) {
        std::wstring mtlPath;
        if (!ioJoinScanFileName(objFolder, name, mtlPath)) {
            refuse(name);
            return false;
        }
        ioFileBuffer mtl;
        if (!mtl.Open(mtlPath)) return false;
        text.assign(mtl.Data(), mtl.Size());
        return true;
    };
    ioSkipReport report;
    {
        // A plain mesh without materials goes straight to its triangles.
        ioObjMesh plain;
        // The file's pages, the weld's and the build's pass from one to the
        // next up to the finished mesh.
        std::optional<ReLargeBlockReuse> reuse(std::in_place);
        if (ParseObjMesh(file.Data(), file.Size(), plain, report)) {
            file.Close();
            ctx.m_bProgressByFilePos = 0;
            ReMesh* mesh = BuildMeshFromIndexedTriangles(ctx, std::move(plain.v), std::move(plain.corners), plain.triangles);
            reuse.reset();
            if (report.Any()) ctx.AddMessage(report.Describe(L"OBJ"));
            if (mesh == nullptr || mesh->GetNumOfFaces() == 0 || ctx.m_pModel == nullptr) {
                delete mesh;
                return 0;
            }
            if (plain.vtWithoutMaterial) ctx.AddMessage(mgLoadResourceString(kIdsTexCoordsWithoutMaterial));
            if (!ctx.AdoptEntity(mesh)) return 0;
            mesh->m_TextureRecords.emplace_back();
            return 1;
        }
    }
    ioObjData d;
    const bool parsed = ParseObjBuffer(file.Data(), file.Size(), source, textureFolder, d, report);
    file.Close();
    if (!parsed) return 0;

    ctx.m_bProgressByFilePos = 0;
    int keepTextures = d.vt.empty() ? 0 : 1;
    ReMesh* mesh = keepTextures ? BuildTexturedObjMesh(ctx, d, keepTextures, report) : BuildPlainObjMesh(ctx, d, report);
    if (report.Any()) ctx.AddMessage(report.Describe(L"OBJ"));
    if (mesh != nullptr && mesh->GetNumOfFaces() == 0) {
        delete mesh;
        mesh = nullptr;
    }
    if (mesh == nullptr || ctx.m_pModel == nullptr) {
        delete mesh;
        return 0;
    }

    int loaded = 0;
    if (keepTextures) {
        int failed = 0;
        for (const ioObjMaterial& m : d.materials) {
            if (m.texture < 0) continue;
            if (m.outsideFolder) refuse(m.texturePath);
            int w = 0, h = 0;
            unsigned char* pixels =
                m.outsideFolder ? nullptr : LoadTextureImage(platform::FromUtf8(m.texturePath).c_str(), w, h);
            if (pixels == nullptr) {
                DropTextureNumber(*mesh, m.texture - failed);
                ++failed;
                continue;
            }
            AttachTextureImage(*mesh, platform::FromUtf8(m.texturePath), pixels, w, h);
            ++loaded;
        }
        std::wstring names;
        for (const ioObjMaterial& m : d.materials) {
            if (m.texture < 0 || m.outsideFolder) continue;
            if (!names.empty()) names += L",";
            names += platform::FromUtf8(FileNameOf(m.texturePath));
        }
        if (loaded == 0 && !names.empty()) ctx.AddMessage(mgLoadResourceString(kIdsTexturesNotLoaded) + names);
    } else if (d.vtWithoutMaterial) {
        ctx.AddMessage(mgLoadResourceString(kIdsTexCoordsWithoutMaterial));
    }
    if (!outside.empty()) ctx.AddMessage(mgLoadResourceString(kIdsFilesOutsideModelFolder) + outside);
    if (loaded == 0)
        for (int i = 0; i < mesh->GetNumOfVertices(); ++i) mesh->GetVertexAt(i).FreeTexCoord();
    if (!ctx.AdoptEntity(mesh)) return 0;
    mesh->m_TextureRecords.emplace_back();
    return 1;
}

// ---- writing -------------------------------------------------------------

namespace {

bool MeshHasTextures(const ReMesh& m)
{
    return (m.m_nTextureShown != 0 || m.m_bTextureReady != 0) && m.m_TextureRecords.size() > 1;
}

}  // namespace

namespace {

// The bitmaps, the material library and the OBJ file of one export; false
// when a file could not be created.  A failed write throws.  The material
// library and the OBJ file are written under temporary names and put in
// place together at the end, so a failed export replaces neither.
bool WriteObjAndMaterials(const std::vector<ReMesh*>& shown, const std::vector<ReSubMesh>& subs, double factor,
                          const std::wstring& folder, const std::wstring& title)
{
    int bitmaps = 0;
    for (ReMesh* mesh : shown) {
        if (!MeshHasTextures(*mesh)) continue;
        for (size_t k = 0; k + 1 < mesh->m_TextureRecords.size(); ++k) {
            const MeshTextureRecord& rec = mesh->m_TextureRecords[k];
            if (rec.m_pPixels == nullptr) continue;
            const std::wstring name = folder + title + L"_" + std::to_wstring(bitmaps) + L".bmp";
            if (!WriteBmp24(name.c_str(), rec.m_pPixels, rec.m_nWidth, rec.m_nHeight))
                return false;
            ++bitmaps;
        }
    }
    const std::string narrow = platform::ToUtf8(title);
    ioReplacement mtlFile(folder + title + L".mtl");
    if (bitmaps > 0) {
        CStdioFile mtl;
        if (mtlFile.WritePath().empty() ||
            !mtl.Open(mtlFile.WritePath().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText))
            return false;
        for (int k = 0; k < bitmaps; ++k)
            mtl.WriteString(("newmtl Meterial" + std::to_string(k) +
                             "\nNs 80\nKa 0.000000 0.000000 0.000000\nKd 1.000000 1.000000 1.000000\n"
                             "Ks 1.000000 1.000000 1.000000\nmap_Kd " +
                             narrow + "_" + std::to_string(k) + ".bmp\n")
                                .c_str());
        mtl.Close();
    }
    ioReplacement objFile(folder + title + L".obj");
    CStdioFile obj;
    if (objFile.WritePath().empty() ||
        !obj.Open(objFile.WritePath().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText))
        return false;
    obj.WriteString("# Exported by Kestora\n");
    if (bitmaps > 0) obj.WriteString(("mtllib " + narrow + ".mtl\n").c_str());
    // Sub-meshes come out as plain meshes; the shown meshes follow with the
    // vertex count running on.
    int vertexBase = 0, texBase = 0, material = 0;
    for (const ReSubMesh& sub : subs) {
        std::unique_ptr<ReMesh> temp(sub.BuildMeshFromSubMesh());
        if (temp) WriteObjMeshBody(obj, *temp, vertexBase, texBase, factor, material);
    }
    texBase = material = 0;
    for (ReMesh* mesh : shown) {
        obj.WriteString("g \n");
        WriteObjMeshBody(obj, *mesh, vertexBase, texBase, factor, material);
    }
    obj.Close();
    return (bitmaps == 0 || mtlFile.Commit()) && objFile.Commit();
}

}  // namespace

bool WriteObjFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    std::vector<ReSubMesh> subs;
    std::vector<ReMesh*> shown;
    if (!GatherExportMeshes(model, subs, shown)) {
        result.m_nMessageId = kIdsNoMeshForExport;
        return true;
    }
    std::wstring folder, title;
    ioSplitExportPath(path, folder, title);
    // The framework file reports a failed write or close by throwing; the
    // export then reports failure, and its temporary files go with it.
    try {
        return WriteObjAndMaterials(shown, subs, factor, folder, title);
    } catch (CException* e) {
        e->Delete();
    }
    return false;
}
