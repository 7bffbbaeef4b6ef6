#include "io/ioPlyFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioTextScan.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReParallel.h"
#include "kernel/ReMesh.h"

namespace {

enum class PlyType { None, I8, U8, I16, U16, I32, U32, F32, F64 };

int TypeSize(PlyType t)
{
    switch (t) {
    case PlyType::I8:
    case PlyType::U8: return 1;
    case PlyType::I16:
    case PlyType::U16: return 2;
    case PlyType::I32:
    case PlyType::U32:
    case PlyType::F32: return 4;
    case PlyType::F64: return 8;
    case PlyType::None: break;
    }
    return 0;
}

PlyType TypeFromName(std::string_view n)
{
    if (n == "char" || n == "int8") return PlyType::I8;
    if (n == "uchar" || n == "uint8") return PlyType::U8;
    if (n == "short" || n == "int16") return PlyType::I16;
    if (n == "ushort" || n == "uint16") return PlyType::U16;
    if (n == "int" || n == "int32") return PlyType::I32;
    if (n == "uint" || n == "uint32") return PlyType::U32;
    if (n == "float" || n == "float32") return PlyType::F32;
    if (n == "double" || n == "float64") return PlyType::F64;
    return PlyType::None;
}

struct PlyProperty {
    std::string name;
    PlyType type = PlyType::F32;       // scalar type, or the item type of a list
    PlyType countType = PlyType::None; // set for a list
};

struct PlyElement {
    std::string name;
    long long count = 0;
    std::vector<PlyProperty> props;
    int FixedSize() const  // bytes per record, -1 with a list property
    {
        int n = 0;
        for (const PlyProperty& p : props) {
            if (p.countType != PlyType::None) return -1;
            n += TypeSize(p.type);
        }
        return n;
    }
};

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Binary value readers; false when the data ends first.
class BinaryCursor {
public:
    BinaryCursor(const char* p, const char* end, bool bigEndian) : m_p(p), m_end(end), m_big(bigEndian) {}
    bool Read(PlyType t, double& v)
    {
        const int n = TypeSize(t);
        if (m_end - m_p < n) return false;
        unsigned char b[8];
        std::memcpy(b, m_p, size_t(n));
        m_p += n;
        const bool swap = m_big != (std::endian::native == std::endian::big);
        if (swap)
            for (int i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
        switch (t) {
        case PlyType::I8: v = double(std::bit_cast<int8_t>(b[0])); break;
        case PlyType::U8: v = double(b[0]); break;
        case PlyType::I16: { int16_t x; std::memcpy(&x, b, 2); v = x; break; }
        case PlyType::U16: { uint16_t x; std::memcpy(&x, b, 2); v = x; break; }
        case PlyType::I32: { int32_t x; std::memcpy(&x, b, 4); v = x; break; }
        case PlyType::U32: { uint32_t x; std::memcpy(&x, b, 4); v = x; break; }
        case PlyType::F32: { float x; std::memcpy(&x, b, 4); v = x; break; }
        case PlyType::F64: { double x; std::memcpy(&x, b, 8); v = x; break; }
        case PlyType::None: return false;
        }
        return true;
    }
    bool Skip(long long n)
    {
        if (n < 0 || m_end - m_p < n) return false;
        m_p += n;
        return true;
    }
    const char* Pos() const { return m_p; }
    size_t Left() const { return size_t(m_end - m_p); }

private:
    const char* m_p;
    const char* m_end;
    bool m_big;
};

// Adds the triangles of one face (corners in file order) after checking them.
void AddFace(const long long* idx, long long n, long long vertexCount, ReLargeArray<int>& faces,
             ioSkipReport& report, long long where)
{
    if (n < 3) {
        ++report.shortFaces;
        report.Note(where);
        return;
    }
    for (long long k = 0; k < n; ++k)
        if (idx[k] < 0 || idx[k] >= vertexCount) {
            ++report.badIndexFaces;
            report.Note(where);
            return;
        }
    faces.insert(faces.end(), {int(idx[0]), int(idx[1]), int(idx[2])});
    if (n == 4) faces.insert(faces.end(), {int(idx[0]), int(idx[2]), int(idx[3])});
}

constexpr long long kMaxCorners = 4;

bool ParseHeader(ioTextScan& s, std::vector<PlyElement>& elements, int& format, std::string& error)
{
    std::string_view first = s.ReadLine();
    while (!first.empty() && ioTextScan::IsBlank(first.back())) first.remove_suffix(1);
    if (!ioWordIs(first, "ply")) {
        error = "no ply line";
        return false;
    }
    format = -1;  // 0 ascii, 1 little-endian, 2 big-endian
    PlyElement* current = nullptr;
    while (!s.AtEnd()) {
        const std::string line = Lower(s.ReadLine());
        ioTextScan ls(line.data(), line.data() + line.size());
        const std::string_view key = ls.ReadWord();
        if (format < 0) {
            if (key != "format") continue;  // lines before the format line are skipped
            const std::string_view word = ls.ReadWord();
            const std::string_view version = ls.ReadWord();
            if (word == "ascii") format = 0;
            else if (word == "binary_little_endian") format = 1;
            else if (word == "binary_big_endian") format = 2;
            if (format < 0 || version.empty()) {
                error = "unknown format line";
                return false;
            }
            continue;
        }
        if (key == "end_header") return true;
        if (key == "element") {
            PlyElement e;
            e.name = std::string(ls.ReadWord());
            if (!ls.ReadInt(e.count) || e.count < 0) {
                error = "an element count that is no count";
                return false;
            }
            elements.push_back(std::move(e));
            current = &elements.back();
            continue;
        }
        if (key == "property" && current != nullptr) {
            PlyProperty p;
            std::string_view t = ls.ReadWord();
            if (t == "list") {
                p.countType = TypeFromName(ls.ReadWord());
                t = ls.ReadWord();
                if (p.countType == PlyType::None) p.countType = PlyType::U8;
            }
            p.type = TypeFromName(t);
            if (p.type == PlyType::None) p.type = PlyType::F32;  // unknown types are taken as four-byte values
            p.name = std::string(ls.ReadWord());
            current->props.push_back(std::move(p));
        }
    }
    error = "no end_header line";
    return false;
}

// Where x, y and z stand among the vertex properties: by name, else the first three.
void FindXyz(const PlyElement& v, int xyz[3])
{
    xyz[0] = xyz[1] = xyz[2] = -1;
    for (int i = 0; i < int(v.props.size()); ++i) {
        if (v.props[size_t(i)].countType != PlyType::None) continue;
        if (v.props[size_t(i)].name == "x") xyz[0] = i;
        if (v.props[size_t(i)].name == "y") xyz[1] = i;
        if (v.props[size_t(i)].name == "z") xyz[2] = i;
    }
    if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0)
        for (int k = 0; k < 3; ++k) xyz[k] = k;
}

int FaceListProperty(const PlyElement& f)
{
    int any = -1;
    for (int i = 0; i < int(f.props.size()); ++i) {
        if (f.props[size_t(i)].countType == PlyType::None) continue;
        if (f.props[size_t(i)].name == "vertex_indices" || f.props[size_t(i)].name == "vertex_index") return i;
        if (any < 0) any = i;
    }
    return any;
}

// Drops vertices with a non-finite or far coordinate (ioUsablePoint) and the
// faces using them, renumbering the rest.
void DropNonFinite(ioPlyData& out, ioSkipReport& report, double unitFactor)
{
    // Most files hold none: look on several threads first.
    const size_t nf = out.positions.size();
    const int threads = ReThreadsForItems(nf, 1 << 20);
    std::atomic<bool> any{false};
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(nf, threads, t);
        bool found = false;
        for (size_t i = b; i < e; ++i)
            found = found || !ReUsableCoordinate(out.positions[i]) ||
                    !ReUsableCoordinate(double(out.positions[i]) * unitFactor);
        if (found) any = true;
    });
    if (!any) return;
    const size_t nv = out.positions.size() / 3;
    std::vector<int> number(nv);
    size_t kept = 0;
    for (size_t i = 0; i < nv; ++i) {
        const float* p = &out.positions[3 * i];
        if (ioUsablePoint(p, unitFactor)) {
            number[i] = int(kept);
            for (int k = 0; k < 3; ++k) out.positions[3 * kept + size_t(k)] = p[k];
            ++kept;
        } else {
            number[i] = -1;
            ++report.nonFiniteVertices;
        }
    }
    if (kept == nv) return;
    out.positions.resize(3 * kept);
    size_t f = 0;
    for (size_t t = 0; t + 2 < out.faces.size(); t += 3) {
        const int a = number[size_t(out.faces[t])], b = number[size_t(out.faces[t + 1])],
                  c = number[size_t(out.faces[t + 2])];
        if (a < 0 || b < 0 || c < 0) {
            ++report.nonFiniteFaces;
            continue;
        }
        out.faces[f++] = a;
        out.faces[f++] = b;
        out.faces[f++] = c;
    }
    out.faces.resize(f);
}

// Reserve for a declared count, but never more than the data could hold.
template <class V>
void ReserveFor(V& v, long long count, size_t perRecord, size_t bytesLeft, size_t minRecordBytes)
{
    const long long fit = (long long)(bytesLeft / std::max<size_t>(minRecordBytes, 1));
    v.reserve(size_t(std::min(count, fit)) * perRecord);
}

// One vertex record at the cursor (the rest of the line is left).  An
// unreadable record stands for a vertex all the same, with NaN coordinates.
void ReadAsciiVertex(ioTextScan& s, const PlyElement& e, const int xyz[3], float* out, ioSkipReport& report,
                     long long line)
{
    float v[3] = {0, 0, 0};
    bool ok = true;
    for (int i = 0; i < int(e.props.size()) && ok; ++i) {
        const PlyProperty& p = e.props[size_t(i)];
        if (p.countType != PlyType::None) break;
        float x;
        if (!ioReadFloat(s, x)) {
            ok = i > xyz[0] && i > xyz[1] && i > xyz[2];  // trailing values may be missing
            break;
        }
        for (int k = 0; k < 3; ++k)
            if (xyz[k] == i) v[k] = x;
    }
    if (!ok) {
        // Keep the numbering: an unreadable vertex line still stands for a vertex.
        ++report.junkLines;
        report.Note(line);
        v[0] = v[1] = v[2] = std::numeric_limits<float>::quiet_NaN();
    }
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

// One face record at the cursor; false for a face of more than four corners,
// which rejects the file.
bool ReadAsciiFace(ioTextScan& s, const PlyElement& e, int listProp, long long vertexCount, ReLargeArray<int>& faces,
                   ioSkipReport& report, long long line, std::string& error)
{
    long long idx[kMaxCorners] = {0, 0, 0, 0};
    long long n = -1;
    bool ok = true;
    for (int i = 0; i < int(e.props.size()) && ok; ++i) {
        const PlyProperty& p = e.props[size_t(i)];
        if (p.countType == PlyType::None) {
            double skip;
            ok = s.ReadReal(skip);
            continue;
        }
        long long cnt;
        if (!s.ReadInt(cnt) || cnt < 0) {
            ok = false;
            break;
        }
        if (i == listProp) {
            if (cnt > kMaxCorners) {
                error = "a face of more than four corners";
                return false;
            }
            n = cnt;
            for (long long k = 0; k < cnt && ok; ++k) ok = s.ReadInt(idx[k]);
        } else {
            for (long long k = 0; k < cnt && ok; ++k) {
                double skip;
                ok = s.ReadReal(skip);
            }
        }
    }
    if (!ok || n < 0) {
        ++report.shortFaces;
        report.Note(line);
    } else {
        AddFace(idx, n, vertexCount, faces, report, line);
    }
    return true;
}

bool ParseAsciiBody(ioTextScan& s, const std::vector<PlyElement>& elements, ioPlyData& out, ioSkipReport& report)
{
    long long vertexCount = 0;
    for (const PlyElement& e : elements) {
        const bool isVertex = e.name == "vertex";
        const bool isFace = e.name == "face";
        const size_t left = size_t(s.End() - s.Pos());
        if (isVertex) ReserveFor(out.positions, e.count, 3, left, 6);
        if (isFace) ReserveFor(out.faces, e.count, 3, left, 7);
        int xyz[3] = {0, 1, 2};
        if (isVertex) FindXyz(e, xyz);
        const int listProp = isFace ? FaceListProperty(e) : -1;
        for (long long r = 0; r < e.count; ++r) {
            if (s.AtEnd()) {
                if (isVertex || isFace) {
                    report.shortFaces += isFace ? e.count - r : 0;
                    report.junkLines += isVertex ? e.count - r : 0;
                    report.Note(s.Line());
                }
                break;
            }
            const long long line = s.Line();
            if (isVertex) {
                float v[3];
                ReadAsciiVertex(s, e, xyz, v, report, line);
                out.positions.insert(out.positions.end(), v, v + 3);
                ++vertexCount;
            } else if (isFace) {
                if (!ReadAsciiFace(s, e, listProp, vertexCount, out.faces, report, line, out.error)) return false;
            }
            s.NextLine();
        }
    }
    return true;
}

void AddReport(ioSkipReport& to, const ioSkipReport& from)
{
    to.badIndexFaces += from.badIndexFaces;
    to.shortFaces += from.shortFaces;
    to.nonFiniteVertices += from.nonFiniteVertices;
    to.nonFiniteFaces += from.nonFiniteFaces;
    to.junkLines += from.junkLines;
    to.badGroupEntries += from.badGroupEntries;
    to.Note(from.firstProblemLine);
}

// The ASCII body on several threads, with the result of ParseAsciiBody.
// Every record is one line, so the body is cut into pieces at line ends, the
// line feeds of each piece are counted, and from those counts each piece
// knows which records its lines hold: vertices go straight to their place,
// faces into the piece's own list, joined in order afterwards.  False when
// the file is to be rejected; the caller then reads it again on one thread
// for the exact report and message.
bool ParseAsciiBodyThreaded(const ioTextScan& s, const std::vector<PlyElement>& elements, ioPlyData& out,
                            ioSkipReport& report, int threads)
{
    const char* body = s.Pos();
    const char* end = s.End();
    const size_t size = size_t(end - body);
    // Vertex and face lines cost differently: more pieces than threads keep
    // the threads evenly busy.
    const std::vector<const char*> cut = ioCutAtLineEnds(body, end, ioTextPieces(size, threads));
    const size_t pieces = cut.size() - 1;
    std::vector<long long> firstLine(pieces + 1, 0);  // body line index where each piece starts
    ReForEachPiece(threads, pieces, [&](size_t t) {
        firstLine[t + 1] = (long long)ioCountLineFeeds(cut[t], cut[t + 1]);
    });
    for (size_t t = 0; t < pieces; ++t) firstLine[t + 1] += firstLine[t];
    const long long newlines = firstLine[pieces];
    const long long lines = newlines + ((size > 0 && end[-1] != '\n') ? 1 : 0);

    // Line range, vertex numbering and what ran short, per element.
    struct Span {
        long long from = 0, count = 0;
        long long vertexBase = 0;  // vertices of earlier elements
        int xyz[3] = {0, 1, 2};
        int listProp = -1;
        bool isVertex = false, isFace = false;
    };
    std::vector<Span> spans(elements.size());
    long long at = 0, vertices = 0;
    ioSkipReport shortfall;
    for (size_t i = 0; i < elements.size(); ++i) {
        const PlyElement& e = elements[i];
        Span& sp = spans[i];
        sp.isVertex = e.name == "vertex";
        sp.isFace = e.name == "face";
        sp.from = at;
        sp.count = std::min(e.count, lines - at);
        sp.vertexBase = vertices;
        if (sp.isVertex) FindXyz(e, sp.xyz);
        if (sp.isFace) sp.listProp = FaceListProperty(e);
        if (sp.count < e.count && (sp.isVertex || sp.isFace)) {
            (sp.isFace ? shortfall.shortFaces : shortfall.junkLines) += e.count - sp.count;
            shortfall.Note(s.Line() + newlines);
        }
        at += sp.count;
        if (sp.isVertex) vertices += sp.count;
    }
    out.positions.resize(size_t(3 * vertices), 0.0f);

    std::vector<ReLargeArray<int>> faces(pieces);
    std::vector<ioSkipReport> reports(pieces);
    std::atomic<bool> rejected{false};
    ReForEachPiece(threads, pieces, [&](size_t t) {
        ioTextScan ls(cut[t], end, s.Line() + firstLine[t]);
        long long line = firstLine[t];
        const long long stop = firstLine[t + 1];
        size_t i = 0;
        std::string error;
        if (spans.empty()) return;
        // Filled here and handed over at the end: the threads' list heads
        // share cache lines.
        ReLargeArray<int> pieceFaces;
        ioSkipReport pieceReport;
        pieceFaces.reserve(size_t(cut[t + 1] - cut[t]) / 12);
        for (; line < stop && !ls.AtEnd(); ++line) {
            while (i < spans.size() && line >= spans[i].from + spans[i].count) ++i;
            if (i == spans.size()) break;
            const Span& sp = spans[i];
            if (sp.isVertex) {
                ReadAsciiVertex(ls, elements[i], sp.xyz,
                                &out.positions[size_t(3 * (sp.vertexBase + line - sp.from))], pieceReport,
                                ls.Line());
            } else if (sp.isFace) {
                if (!ReadAsciiFace(ls, elements[i], sp.listProp, sp.vertexBase, pieceFaces, pieceReport,
                                   ls.Line(), error)) {
                    rejected = true;
                    return;
                }
            }
            ls.NextLine();
        }
        // The unterminated last line belongs to the piece that reaches the
        // end (later pieces are empty when it is longer than a piece).
        if (cut[t + 1] == end && line < lines && !ls.AtEnd()) {
            while (i < spans.size() && line >= spans[i].from + spans[i].count) ++i;
            if (i < spans.size()) {
                const Span& sp = spans[i];
                if (sp.isVertex)
                    ReadAsciiVertex(ls, elements[i], sp.xyz,
                                    &out.positions[size_t(3 * (sp.vertexBase + line - sp.from))], pieceReport,
                                    ls.Line());
                else if (sp.isFace &&
                         !ReadAsciiFace(ls, elements[i], sp.listProp, sp.vertexBase, pieceFaces,
                                        pieceReport, ls.Line(), error))
                    rejected = true;
            }
        }
        faces[t] = std::move(pieceFaces);
        reports[t] = pieceReport;
    });
    if (rejected) return false;
    size_t total = 0;
    for (const auto& f : faces) total += f.size();
    out.faces.resize(total);
    std::vector<size_t> faceStart(pieces + 1, 0);
    for (size_t t = 0; t < pieces; ++t) faceStart[t + 1] = faceStart[t] + faces[t].size();
    ReForEachPiece(threads, pieces, [&](size_t t) {
        std::copy(faces[t].begin(), faces[t].end(), out.faces.begin() + long(faceStart[t]));
    });
    for (const ioSkipReport& r : reports) AddReport(report, r);
    AddReport(report, shortfall);
    return true;
}

// Vertex records of single-precision scalars only, in the machine's byte
// order, all within the data: their x y z are copied straight.  Returns the
// records read (0 for another layout).
long long ReadPlainVertices(BinaryCursor& c, const PlyElement& e, bool big, const int xyz[3],
                            ReLargeArray<float>& positions, int threadCount)
{
    if (big != (std::endian::native == std::endian::big)) return 0;
    for (const PlyProperty& prop : e.props)
        if (prop.countType != PlyType::None || prop.type != PlyType::F32) return 0;
    for (int k = 0; k < 3; ++k)
        if (xyz[k] < 0 || size_t(xyz[k]) >= e.props.size()) return 0;
    const size_t record = 4 * e.props.size();
    if (e.count <= 0 || size_t(e.count) > c.Left() / record) return 0;
    const size_t base = positions.size();
    positions.resize(base + 3 * size_t(e.count));  // every element is written below
    const char* from = c.Pos();
    float* to = positions.data() + base;
    const int threads = threadCount > 0 ? threadCount : ReThreadsForItems(size_t(e.count), 1 << 18);
    ReRunParts(threads, [&](int t) {
        const auto [b, end] = RePartRange(size_t(e.count), threads, t);
        const char* at = from + b * record;
        float* dst = to + 3 * b;
        for (size_t r = b; r < end; ++r, at += record, dst += 3)
            for (int k = 0; k < 3; ++k) std::memcpy(dst + k, at + 4 * xyz[k], 4);
    });
    c.Skip(e.count * (long long)record);
    return e.count;
}

// Face records that are one list of a byte count and 32-bit corner numbers,
// in the machine's byte order: the triangles among them with their corners
// in range are read straight, up to the first other record.  Returns the
// records read.
long long ReadPlainTriangles(BinaryCursor& c, const PlyElement& e, bool big, long long vertexCount,
                             ReLargeArray<int>& faces, int threadCount)
{
    if (big != (std::endian::native == std::endian::big) || e.props.size() != 1) return 0;
    const PlyProperty& list = e.props[0];
    if ((list.countType != PlyType::U8 && list.countType != PlyType::I8) ||
        (list.type != PlyType::I32 && list.type != PlyType::U32))
        return 0;
    const char* from = c.Pos();
    const size_t fit = std::min(size_t(std::max(e.count, 0LL)), c.Left() / 13);
    const size_t base = faces.size();
    faces.resize(base + 3 * fit);  // written below up to the first record read no further
    // Ranges of records on several threads; each stops at its first record
    // of another kind, and the records read are those before the first stop.
    const int threads = threadCount > 0 ? threadCount : ReThreadsForItems(fit, 1 << 18);
    std::vector<size_t> stop(size_t(threads), fit);
    ReRunParts(threads, [&](int t) {
        const auto [b, end] = RePartRange(fit, threads, t);
        const char* at = from + 13 * b;
        int* dst = faces.data() + base + 3 * b;
        for (size_t r = b; r < end; ++r, at += 13, dst += 3) {
            uint32_t v[3];
            std::memcpy(v, at + 1, 12);
            if (at[0] != 3 || v[0] >= uint64_t(vertexCount) || v[1] >= uint64_t(vertexCount) ||
                v[2] >= uint64_t(vertexCount)) {
                stop[size_t(t)] = r;
                return;
            }
            dst[0] = int(v[0]);
            dst[1] = int(v[1]);
            dst[2] = int(v[2]);
        }
    });
    const size_t r = *std::min_element(stop.begin(), stop.end());
    faces.resize(base + 3 * r);
    c.Skip((long long)r * 13);
    return (long long)r;
}

bool ParseBinaryBody(const char* p, const char* end, bool big, const std::vector<PlyElement>& elements, ioPlyData& out,
                     ioSkipReport& report, int threads)
{
    BinaryCursor c(p, end, big);
    long long vertexCount = 0;
    for (const PlyElement& e : elements) {
        const bool isVertex = e.name == "vertex";
        const bool isFace = e.name == "face";
        const int fixed = e.FixedSize();
        const size_t left = size_t(end - c.Pos());
        if (e.props.empty()) {
            // Records without properties hold nothing: faces of this kind are unreadable.
            if (isFace || isVertex) {
                (isFace ? report.shortFaces : report.junkLines) += e.count;
                report.Note((long long)(c.Pos() - p) + 1);
            }
            continue;
        }
        if (!isVertex && !isFace && fixed >= 0) {
            // Data that ends inside an element nobody reads ends the body.
            if (fixed > 0 && e.count > (long long)(size_t(end - c.Pos()) / size_t(fixed))) {
                ++report.junkLines;
                report.Note((long long)(c.Pos() - p) + 1);
                return true;
            }
            c.Skip(e.count * fixed);
            continue;
        }
        if (isVertex) ReserveFor(out.positions, e.count, 3, left, size_t(std::max(fixed, 1)));
        if (isFace) ReserveFor(out.faces, e.count, 3, left, 4);
        int xyz[3] = {0, 1, 2};
        if (isVertex) FindXyz(e, xyz);
        const int listProp = isFace ? FaceListProperty(e) : -1;
        // The records of the common layouts go the short way; the first one
        // that does not fit it, and every one after, the general way below.
        long long r = 0;
        if (isVertex) r = ReadPlainVertices(c, e, big, xyz, out.positions, threads);
        if (isFace) r = ReadPlainTriangles(c, e, big, vertexCount, out.faces, threads);
        if (isVertex) vertexCount += r;
        for (; r < e.count; ++r) {
            const long long where = (long long)(c.Pos() - p);
            double v[3] = {0, 0, 0};
            long long idx[kMaxCorners] = {0, 0, 0, 0};
            long long n = -1;
            bool ok = true;
            for (int i = 0; i < int(e.props.size()) && ok; ++i) {
                const PlyProperty& prop = e.props[size_t(i)];
                double x = 0;
                if (prop.countType == PlyType::None) {
                    ok = c.Read(prop.type, x);
                    if (isVertex)
                        for (int k = 0; k < 3; ++k)
                            if (xyz[k] == i) v[k] = x;
                    continue;
                }
                ok = c.Read(prop.countType, x);
                if (!ok) break;
                long long cnt = -1;
                if (!ioIntegerOf(x, cnt) || cnt < 0 || cnt > 1000000000) {
                    out.error = "a list of impossible length";
                    return false;
                }
                if (isFace && i == listProp) {
                    if (cnt > kMaxCorners) {
                        out.error = "a face of more than four corners";
                        return false;
                    }
                    n = cnt;
                    for (long long k = 0; k < cnt && ok; ++k) {
                        ok = c.Read(prop.type, x);
                        if (!ioIntegerOf(x, idx[k])) idx[k] = -1;
                    }
                } else {
                    ok = c.Skip(cnt * TypeSize(prop.type));
                }
            }
            if (!ok) {
                // The data ends before the header's count.
                if (isVertex) report.junkLines += e.count - r;
                if (isFace) report.shortFaces += e.count - r;
                report.Note(where + 1);
                return true;
            }
            if (isVertex) {
                out.positions.insert(out.positions.end(), {float(v[0]), float(v[1]), float(v[2])});
                ++vertexCount;
            } else if (isFace) {
                if (n < 0) {
                    ++report.shortFaces;
                    report.Note(where + 1);
                } else {
                    AddFace(idx, n, vertexCount, out.faces, report, where + 1);
                }
            }
        }
    }
    return true;
}

// The ASCII body on `threads` threads (0: by size), falling back to one
// thread when the file is rejected so that report and message are exact.
bool ParseAsciiBodyAnyThreads(ioTextScan& s, const std::vector<PlyElement>& elements, ioPlyData& out,
                              ioSkipReport& report, int threads)
{
    const size_t size = size_t(s.End() - s.Pos());
    if (threads <= 0) threads = ReThreadsForItems(size, size_t(1) << 20);
    if (threads > 1 && ParseAsciiBodyThreaded(s, elements, out, report, threads)) return true;
    if (threads > 1) {
        out.positions.clear();
        out.faces.clear();
    }
    return ParseAsciiBody(s, elements, out, report);
}

}  // namespace

bool ParsePlyBuffer(const char* data, size_t size, bool ply2, ioPlyData& out, ioSkipReport& report, int threads,
                    double unitFactor)
{
    out = ioPlyData();
    ioTextScan s(data, data + size);
    std::vector<PlyElement> elements;
    if (ply2) {
        PlyElement v, f;
        v.name = "vertex";
        f.name = "face";
        if (!s.ReadInt(v.count) || v.count < 0) v.count = 0;
        s.NextLine();
        if (!s.ReadInt(f.count) || f.count < 0) f.count = 0;
        s.NextLine();
        v.props = {{"x", PlyType::F32, PlyType::None}, {"y", PlyType::F32, PlyType::None},
                   {"z", PlyType::F32, PlyType::None}};
        f.props = {{"vertex_indices", PlyType::I32, PlyType::U8}};
        elements = {v, f};
        out.declaredVertices = v.count;
        out.declaredFaces = f.count;
        if (!ParseAsciiBodyAnyThreads(s, elements, out, report, threads)) return false;
        DropNonFinite(out, report, unitFactor);
        return true;
    }
    int format = -1;
    if (!ParseHeader(s, elements, format, out.error)) return false;
    for (const PlyElement& e : elements) {
        if (e.name == "vertex") out.declaredVertices = e.count;
        if (e.name == "face") out.declaredFaces = e.count;
    }
    const bool ok = format == 0 ? ParseAsciiBodyAnyThreads(s, elements, out, report, threads)
                                : ParseBinaryBody(s.Pos(), data + size, format == 2, elements, out, report, threads);
    if (!ok) {
        out.positions.clear();
        out.faces.clear();
        return false;
    }
    DropNonFinite(out, report, unitFactor);
    return true;
}

int ReadPlyFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    // The file's pages and the build's pass from one to the next up to the
    // finished mesh.
    std::optional<ReLargeBlockReuse> reuse(std::in_place);
    const bool ply2 = ioLowerExtension(path) == L".ply2";
    ioPlyData data;
    ioSkipReport report;
    if (!ParsePlyBuffer(file.Data(), file.Size(), ply2, data, report, 0, ctx.m_dUnitFactor)) return 0;
    file.Close();
    ctx.m_bBinaryFile = 0;
    if (report.Any()) ctx.AddMessage(report.Describe(L"PLY"));
    if (data.positions.empty()) return 1;
    // A cloud saved as PLY (vertices only) is no mesh: say so rather than
    // leave the user with a bare "nothing imported".
    if (data.faces.empty() && data.declaredFaces == 0) {
        ctx.AddMessage(L"The PLY file holds " + std::to_wstring(data.positions.size() / 3) +
                       L" vertices and no faces. PLY files are read as triangle meshes; "
                       L"save the points as an XYZ file to import them as a point cloud.");
        return 1;
    }
    const size_t n = data.positions.size();
    const int threads = ReThreadsForItems(n, 1 << 20);
    if (ctx.m_dUnitFactor != 1.0)  // a factor of 1 changes nothing
        ReRunParts(threads, [&](int t) {
            const auto [b, e] = RePartRange(n, threads, t);
            for (size_t i = b; i < e; ++i) data.positions[i] = float(double(data.positions[i]) * ctx.m_dUnitFactor);
        });
    ReMesh* mesh = MakeIndexedMeshFromLargeArrays(std::move(data.positions), std::move(data.faces));
    reuse.reset();
    return ctx.AdoptEntity(mesh) ? 1 : 0;
}
