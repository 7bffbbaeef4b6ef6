/*
 * Reads STL files into one welded mesh and writes visible geometry as binary STL or XYZ text. On
 * import the file's length decides between binary and text: binary records are welded straight
 * from the file buffer, while text is first parsed, on one or more threads, into a flat list of
 * nine floats per triangle. Both ways end in a mesh that the import context adopts. The two
 * writers look for something to write before they open the output, leave a message id when there
 * is nothing, and otherwise write through a memory buffer in blocks. The last functions gather
 * sub-meshes and meshes for other exporters.
 */
#include "io/ioStlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioOutputFile.h"
#include "io/ioTextScan.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReParallel.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "platform/path.h"
#include "platform/text.h"

namespace {

// Copies the bytes instead of casting the pointer, because 50-byte records leave numbers
// unaligned: the second record's first corner lies at byte 146. The stored order is little-endian,
// so a big-endian host swaps.
uint32_t ReadU32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

float ReadF32(const char* p) { return std::bit_cast<float>(ReadU32(p)); }

void PutU32(char* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

void PutF32(char* p, float f) { PutU32(p, std::bit_cast<uint32_t>(f)); }

// Facets from the cursor on, until a word other than "facet" or the end of
// the scanner's range.  Returns true when it stopped at such a word (the
// end of the solid: nothing after it is read).
bool ParseAsciiFacets(ioTextScan& s, std::vector<float>& out, ioSkipReport& report)
{
    for (;;) {
        const std::string_view word = s.ReadWord();
        if (word.empty()) return false;
        if (!ioWordIs(word, "facet")) return true;  // end solid, junk
        // ReadWord stops right behind the word, so this is still the line on which "facet" stands.
        const long long facetLine = s.Line();
        float v[9];
        int nVertices = 0;
        bool bad = false;
        for (;;) {
            // Position and line are saved as a pair because ReadWord may cross line feeds. Going
            // back to the position alone would count those lines twice.
            const char* before = s.Pos();
            const long long beforeLine = s.Line();
            const std::string_view w = s.ReadWord();
            // The end of the text closes a facet too: with three good vertices it is kept even
            // without its endfacet.
            if (w.empty() || ioWordIs(w, "endfacet")) break;
            // The word is handed back unread, so the outer loop sees it again and either starts
            // the next facet or stops at endsolid.
            if (ioWordIs(w, "facet") || ioWordIs(w, "endsolid")) {
                // A facet without its closing word: the next one starts here.
                s = ioTextScan(before, s.End(), beforeLine);
                break;
            }
            if (!ioWordIs(w, "vertex")) continue;  // normal, outer loop, endloop and the normal's numbers
            // v holds three vertices, so a fourth must not be stored. It spoils the facet, and its
            // numbers are then passed over as ordinary words.
            if (nVertices >= 3) {
                bad = true;
                continue;
            }
            float* p = &v[3 * nVertices];
            if (!(ioReadFloat(s, p[0]) && ioReadFloat(s, p[1]) && ioReadFloat(s, p[2]))) bad = true;
            // Counted even when a number was unreadable. The facet is already marked bad, and the
            // count keeps the index into v within its nine floats.
            ++nVertices;
        }
        // With fewer than three vertices part of v was never set, so nothing of such a facet may
        // reach the list.
        if (bad || nVertices != 3) {
            ++report.shortFaces;
            report.Note(facetLine);
            continue;
        }
        out.insert(out.end(), v, v + 9);
    }
}

// The first line at or after p whose first word is "facet", or end.
const char* NextFacetLine(const char* p, const char* end)
{
    // p must stand at the start of a line. The result is that line's start, with its leading
    // blanks, not the word itself.
    while (p < end) {
        const char* q = p;
        while (q < end && ioTextScan::IsBlank(*q)) ++q;
        // The length is tested before the five characters are viewed, and a space or the end must
        // follow, so a word such as "facets" does not count.
        if (end - q >= 5 && ioWordIs(std::string_view(q, 5), "facet") &&
            (end - q == 5 || ioTextScan::IsSpace(q[5])))
            return p;
        const void* nl = std::memchr(q, '\n', size_t(end - q));
        p = nl == nullptr ? end : static_cast<const char*>(nl) + 1;
    }
    return end;
}

// The facets on several threads: the text is cut before lines that start
// with "facet" (a facet begins there whatever came before), each piece is
// read on its own, and the pieces are joined in order up to the one that
// met the end of the solid.
size_t ParseAsciiStlThreaded(ioTextScan& s, std::vector<float>& out, ioSkipReport& report, int threads)
{
    const char* body = s.Pos();
    const char* end = s.End();
    const size_t size = size_t(end - body);
    const size_t pieces = ioTextPieces(size, threads);
    // Piece t is the range from cut[t] to cut[t + 1]. The extra last entry stays at the end of the
    // text, so the pieces cover the body without gaps or overlap.
    std::vector<const char*> cut(pieces + 1, end);
    cut[0] = body;
    for (size_t t = 1; t < pieces; ++t) {
        // Even cuts to begin with: 1000 bytes in 4 pieces give offsets 250, 500 and 750, which
        // then move forward to a facet line.
        const char* at = body + size / pieces * t;
        // A long stretch without facet lines can push the previous cut past this one. Starting
        // from that cut keeps the cuts in order; the piece between them is then empty and adds
        // nothing.
        if (at <= cut[t - 1]) {
            at = cut[t - 1];
        } else if (at[-1] != '\n') {  // to the start of the next line
            const void* nl = std::memchr(at, '\n', size_t(end - at));
            at = nl == nullptr ? end : static_cast<const char*>(nl) + 1;
        }
        cut[t] = NextFacetLine(at, end);
    }
    // Pieces count their lines from 1; the line feeds they read put the
    // first problem line in place afterwards.
    std::vector<long long> lineFeeds(pieces, 0);
    std::vector<std::vector<float>> parts(pieces);
    std::vector<ioSkipReport> reports(pieces);
    // char and not bool, because vector<bool> packs its flags into shared bytes and the threads
    // write their flags at the same time.
    std::vector<char> stopped(pieces, 0);
    ReForEachPiece(threads, pieces, [&](size_t t) {
        ioTextScan ps(cut[t], cut[t + 1], 1);
        std::vector<float> tris;  // handed over at the end: the list heads share cache lines
        ioSkipReport r;
        stopped[t] = ParseAsciiFacets(ps, tris, r);
        lineFeeds[t] = ps.Line() - 1;  // all of the piece's unless it stopped, and then no later piece counts
        parts[t] = std::move(tris);
        reports[t] = r;
    });
    size_t added = 0;
    long long line = s.Line();  // of the piece's first line
    for (size_t t = 0; t < pieces; ++t) {
        out.insert(out.end(), parts[t].begin(), parts[t].end());
        added += parts[t].size() / 9;
        // The swap frees the piece's memory at once, so the copied pieces do not pile up beside
        // the joined list.
        std::vector<float>().swap(parts[t]);
        report.shortFaces += reports[t].shortFaces;
        if (reports[t].firstProblemLine > 0) report.Note(line + reports[t].firstProblemLine - 1);
        // Later pieces were parsed as well, but they lie behind the end of the solid. Their
        // triangles, skip counts and problem lines are dropped, as a single thread would never
        // have read them.
        if (stopped[t]) break;
        line += lineFeeds[t];
    }
    return added;
}

size_t ParseAsciiStl(const char* data, size_t size, std::vector<float>& out, ioSkipReport& report, int threads)
{
    ioTextScan s(data, data + size);
    s.NextLine();  // the solid line, whatever it holds
    if (threads <= 0) threads = ReThreadsForItems(size, size_t(1) << 20);
    if (threads > 1) return ParseAsciiStlThreaded(s, out, report, threads);
    // out may already hold triangles from the caller, so the result is taken from the growth
    // alone.
    const size_t before = out.size();
    ParseAsciiFacets(s, out, report);
    return (out.size() - before) / 9;
}

// The file's meshes to export: shown meshes, then shown sub-meshes of hidden
// meshes as temporary meshes (owned by the list).
struct ExportList {
    // Plain pointers to the model's meshes and to those held in temporary. The latter die with the
    // list, so it must outlive their use.
    std::vector<ReMesh*> meshes;
    std::vector<std::unique_ptr<ReMesh>> temporary;
};

// Sub-meshes of a shown parent are left out because the parent itself is in the list. A sub-mesh
// that yields no mesh is passed over.
ExportList GatherShownMeshes(CTalvexModel& model)
{
    ExportList list;
    ReModel& m = model.m_Model;
    for (int i = 0; i < m.GetNumOfMeshes(); ++i)
        if (ReMesh* mesh = m.GetMesh(i); mesh != nullptr && mesh->IsShown()) list.meshes.push_back(mesh);
    for (int i = 0; i < m.GetNumOfSubMeshes(); ++i) {
        ReSubMesh* sub = m.GetSubMesh(i);
        if (sub == nullptr || !sub->IsShown() || sub->GetParentMesh() == nullptr || sub->GetParentMesh()->IsShown())
            continue;
        if (ReMesh* built = sub->BuildMeshFromSubMesh()) {
            list.temporary.emplace_back(built);
            list.meshes.push_back(built);
        }
    }
    return list;
}

}  // namespace

bool IsBinaryStlBuffer(const char* data, size_t size)
{
    // A header with no records counts as text, and the check also protects the read at offset 80.
    // What the header says, even a leading "solid", plays no part. Two triangles need exactly 84 +
    // 2 * 50 = 184 bytes; the 64-bit count keeps the product from overflowing.
    if (size <= 84) return false;
    const uint64_t count = ReadU32(data + 80);
    return uint64_t(size) == 84 + 50 * count;
}

// O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the regular-file test then
// turns such a path down. A file that can't be opened or read counts as not binary.
bool IsBinaryStlFile(const std::wstring& path)
{
    // The header and the file's length decide: the records are not read.
    const int fd = ::open(platform::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    char head[84];
    size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 84) {
        // read may deliver less than asked for or be interrupted by a signal, so it is repeated
        // until the header is full, the file ends or an error occurs.
        while (got < sizeof(head)) {
            const ssize_t n = ::read(fd, head + got, sizeof(head) - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
    }
    ::close(fd);
    // The first test must come first: head is not initialised, and its count means something only
    // after all 84 bytes have arrived.
    return got == sizeof(head) && uint64_t(st.st_size) == 84 + 50 * uint64_t(ReadU32(head + 80));
}

size_t ParseStlBuffer(const char* data, size_t size, bool binary, std::vector<float>& triangles, ioSkipReport& report,
                      int threads)
{
    if (!binary) return ParseAsciiStl(data, size, triangles, report, threads);
    // Without this check size - 84 would wrap around to a huge unsigned number.
    if (size < 84) return 0;
    // A 234-byte buffer that announces 10 triangles yields (234 - 84) / 50 = 3.
    const size_t count = std::min<size_t>(ReadU32(data + 80), (size - 84) / 50);  // never past the data
    const size_t base = triangles.size();
    triangles.resize(base + 9 * count);
    float* out = triangles.data() + base;
    const char* rec = data + 84;
    // Each record is 12 bytes of normal, 36 bytes of corners and 2 further bytes. The normal and
    // the last two are not read.
    for (size_t i = 0; i < count; ++i, rec += 50, out += 9)
        for (int k = 0; k < 9; ++k) out[k] = ReadF32(rec + 12 + 4 * k);
    return count;
}

int ReadStlFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    const bool binary = IsBinaryStlBuffer(file.Data(), file.Size());
    ctx.m_bBinaryFile = binary ? 1 : 0;
    // The file's pages, the weld's and the build's pass from one to the next
    // up to the finished mesh.
    std::optional<ReLargeBlockReuse> reuse(std::in_place);
    if (binary) {
        // Records are welded where they lie in the file.
        ctx.m_bProgressByFilePos = 0;
        ctx.m_nProgress = 0;
        // The input starts at byte 96, the first corner of the first record, and steps 50 bytes
        // per triangle. It points into the file buffer, so the file stays open until the weld
        // returns. The binary test has already shown that the length fits the count.
        MeshWeldResult weld = WeldMesh(MeshWeldInput::Corners(file.Data() + 84 + 12, (file.Size() - 84) / 50, 50),
                                             MeshWeldParams::ScaledWithinTolerance(ctx.m_dUnitFactor,
                                                                                   ioContextProgress(ctx, 0, 80)));
        file.Close();  // the file's records are no longer needed while the mesh is built
        ReMesh* mesh = MeshFromReaderWeld(ctx, std::move(weld));
        // Block reuse ends here, before the context takes the mesh, not at the end of the
        // function.
        reuse.reset();
        return mesh != nullptr && ctx.AdoptEntity(mesh) ? 1 : 0;
    }
    std::vector<float> triangles;
    ioSkipReport report;
    ParseStlBuffer(file.Data(), file.Size(), binary, triangles, report);
    // Must run before the file is closed. More than 84 bytes are needed for the count at offset 80
    // and the bytes behind it.
    if (!binary && triangles.empty() && file.Size() > 84) {
        // A binary file whose count does not match its length reads as text
        // and yields nothing: say why.
        const uint64_t count = ReadU32(file.Data() + 80);
        // A zero byte soon after the header marks binary data, as text has none. A file of 25084
        // bytes that announces 1000 triangles is reported as holding 500.
        if (84 + 50 * count > file.Size() && std::memchr(file.Data() + 84, 0, std::min<size_t>(file.Size() - 84, 512)))
            ctx.AddMessage(L"The binary STL file is cut short: it announces " + std::to_wstring(count) +
                           L" triangles but holds " + std::to_wstring((file.Size() - 84) / 50) + L".");
    }
    file.Close();
    if (report.Any()) ctx.AddMessage(report.Describe(L"STL"));
    ctx.m_bProgressByFilePos = 0;
    ReMesh* mesh = BuildMeshFromTriangles(ctx, triangles);
    reuse.reset();
    return mesh != nullptr && ctx.AdoptEntity(mesh) ? 1 : 0;
}

// Other shares the millimetre factor, so a length of 0.5 in the model becomes 500.
double ExportUnitScale(ioExportUnit unit)
{
    switch (unit) {
    case ioExportUnit::Centimetre: return 100.0;
    case ioExportUnit::Metre: return 1.0;
    case ioExportUnit::Inch: return 1.0 / 0.0254;  // 39.3701 inches per metre
    case ioExportUnit::Foot: return 1.0 / 0.3048;  // 3.28084 feet per metre
    case ioExportUnit::Millimetre:
    case ioExportUnit::Other: break;
    }
    return 1000.0;
}

// Returns 1 with a message id when nothing is shown. That is settled before the output is opened,
// so no file is touched in that case.
int WriteStlFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    if (model.m_Model.GetNumOfMeshes() == 0) {
        result.m_nMessageId = kIdsNoMeshForStl;
        return 1;
    }
    ExportList list = GatherShownMeshes(model);
    if (list.meshes.empty()) {
        result.m_nMessageId = kIdsNoMeshForStl;
        return 1;
    }
    ioOutputFile f(path);
    if (!f.IsOpen()) return 0;
    // The count stands in the header, ahead of the records, so the faces of all listed meshes are
    // added up before anything is written.
    uint64_t total = 0;
    for (ReMesh* mesh : list.meshes) total += uint64_t(mesh->GetNumOfFaces());
    char header[84];
    // Spaces fill the 80 bytes first. The title is then copied without its closing zero, so the
    // text part holds no zero byte.
    std::memset(header, ' ', 80);
    static const char kTitle[] = "Ombrix binary STL export";
    std::memcpy(header, kTitle, sizeof(kTitle) - 1);
    PutU32(header + 80, uint32_t(total));
    f.Write(header, 84);
    std::vector<char> chunk;
    chunk.reserve(50 * 4096);
    for (ReMesh* mesh : list.meshes) {
        for (int i = 0; i < mesh->GetNumOfFaces(); ++i) {
            const ReTriangle& t = mesh->GetFaceAt(i);
            char rec[50];
            const ReVector<float>& n = t.GetNormal();
            // Normals are written without the factor, as they give a direction and not a length.
            for (int k = 0; k < 3; ++k) PutF32(rec + 4 * k, n[k]);
            for (int c = 0; c < 3; ++c) {
                const ReVertex& v = mesh->GetVertexAt(t.m_nVertexID[c]);
                // Corner c, axis k goes to byte 12 + 12c + 4k: the y of the second corner lands at
                // 28. The product is formed in double and rounded to float once.
                for (int k = 0; k < 3; ++k) PutF32(rec + 12 + 12 * c + 4 * k, float(double(v[k]) * factor));
            }
            rec[48] = 0x20;
            rec[49] = 0x20;
            chunk.insert(chunk.end(), rec, rec + 50);
            // Records add 50 bytes each, so the buffer is flushed at exactly 204800 bytes and does
            // not outgrow its reservation.
            if (chunk.size() >= 50 * 4096) {
                f.Write(chunk.data(), chunk.size());
                chunk.clear();
            }
        }
    }
    f.Write(chunk.data(), chunk.size());
    return f.Finish() ? 1 : 0;
}

int ExportStlFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    // Another extension also gives 1, with result untouched and nothing written, so the return
    // value alone does not prove that a file exists.
    if (ioLowerExtension(path) != L".stl") return 1;
    return WriteStlFile(model, factor, path, result);
}

namespace {

void AppendFixed6(std::string& out, double v)
{
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is a point on any system: 1.5 becomes
    // 1.500000.
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 6);
    if (ec != std::errc()) {
        const int n = std::snprintf(buf, sizeof(buf), "%f", v);
        out.append(buf, size_t(n > 0 ? n : 0));
        return;
    }
    out.append(buf, end);
}

}  // namespace

// Unlike the STL writer this one takes no sub-meshes of hidden meshes. Clouds come first, then
// mesh vertices, both in model order.
int WriteXyzFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    ReModel& m = model.m_Model;
    if (m.GetNumOfMeshes() == 0 && m.GetNumOfPointClouds() == 0) {
        result.m_nMessageId = kIdsNothingForXyz;
        return 1;
    }
    // A first pass without output, so that an existing file is left alone when there is nothing to
    // write. A shown mesh is enough by itself; a shown cloud needs at least one undeleted point.
    bool writable = false;
    for (int i = 0; i < m.GetNumOfMeshes() && !writable; ++i) writable = m.GetMesh(i)->IsShown();
    for (int i = 0; i < m.GetNumOfPointClouds() && !writable; ++i) {
        const RePointCloud* cloud = m.GetPointCloud(i);
        if (!cloud->IsShown()) continue;
        for (const RePointCloudPoint& p : cloud->m_Points)
            if ((p.m_dwFlag & RE_FLAG_DELETED) == 0) {
                writable = true;
                break;
            }
    }
    if (!writable) {
        result.m_nMessageId = kIdsNothingForXyz;
        return 1;
    }
    ioOutputFile f(path);
    if (!f.IsOpen()) return 0;
    std::string text;
    text.reserve(1 << 20);
    auto line = [&](const RePoint<float>& p) {
        AppendFixed6(text, double(p.X()) * factor);
        text += ' ';
        AppendFixed6(text, double(p.Y()) * factor);
        text += ' ';
        AppendFixed6(text, double(p.Z()) * factor);
        text += "\r\n";  // text-mode line end
        // Flushes above 1048320 characters. The 256 left in the reservation take the next line of
        // ordinary coordinates without the string growing.
        if (text.size() > (1 << 20) - 256) {
            f.Write(text);
            text.clear();
        }
    };
    for (int i = 0; i < m.GetNumOfPointClouds(); ++i) {
        const RePointCloud* cloud = m.GetPointCloud(i);
        if (!cloud->IsShown()) continue;
        for (const RePointCloudPoint& p : cloud->m_Points)
            if ((p.m_dwFlag & RE_FLAG_DELETED) == 0) line(p);
    }
    for (int i = 0; i < m.GetNumOfMeshes(); ++i) {
        ReMesh* mesh = m.GetMesh(i);
        if (!mesh->IsShown()) continue;
        for (int k = 0; k < mesh->GetNumOfVertices(); ++k) line(mesh->GetVertexAt(k));
    }
    f.Write(text);
    return f.Finish() ? 1 : 0;
}

void CollectMergedSubMeshes(CTalvexModel& model, std::vector<ReSubMesh>& out)
{
    ReModel& m = model.m_Model;
    // Keyed by address, so the merged sub-meshes come out in pointer order, not in model order. An
    // entry is made only together with its first sub-mesh, so front() below is valid.
    std::map<ReMesh*, std::vector<ReSubMesh*>> byParent;
    for (int i = 0; i < m.GetNumOfSubMeshes(); ++i) {
        ReSubMesh* sub = m.GetSubMesh(i);
        if (sub == nullptr || !sub->IsShown() || sub->GetParentMesh() == nullptr || sub->GetParentMesh()->IsShown())
            continue;
        byParent[sub->GetParentMesh()].push_back(sub);
    }
    for (auto& [parent, subs] : byParent) {
        // Merging works on a copy, which leaves the model's own sub-mesh as it was.
        ReSubMesh merged(*subs.front());
        std::vector<ReSubMesh*> rest(subs.begin() + 1, subs.end());
        if (!rest.empty()) merged.MergeSubMeshes(rest);
        out.push_back(merged);
    }
}

bool GatherExportMeshes(CTalvexModel& model, std::vector<ReSubMesh>& subs, std::vector<ReMesh*>& shown)
{
    // Both lists are emptied before the early return, so false leaves nothing from an earlier
    // call. subs receives copies, while shown points at meshes the model still holds.
    subs.clear();
    shown.clear();
    ReModel& m = model.m_Model;
    if (m.GetNumOfMeshes() == 0) return false;
    CollectMergedSubMeshes(model, subs);
    for (int i = 0; i < m.GetNumOfMeshes(); ++i)
        if (m.GetMesh(i)->IsShown()) shown.push_back(m.GetMesh(i));
    return !subs.empty() || !shown.empty();
}
