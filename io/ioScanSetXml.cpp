#include "io/ioScanSetXml.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <platform/text.h>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/utDibImage.h"
#include "kernel/ReMesh.h"

const unsigned char s_ScanMeshColors[6][3] = {{192, 64, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A forward cursor over the lines of the file; the current line is the one
// the last tag search or line read stopped at.
class LineCursor {
public:
    LineCursor(const char* data, size_t size) : m_p(data), m_end(data + size) {}

    bool Next()
    {
        if (m_p >= m_end) return false;
        const char* nl = static_cast<const char*>(std::memchr(m_p, '\n', size_t(m_end - m_p)));
        const char* e = nl ? nl : m_end;
        m_line = std::string_view(m_p, size_t(e - m_p));
        if (!m_line.empty() && m_line.back() == '\r') m_line.remove_suffix(1);
        m_p = nl ? nl + 1 : m_end;
        ++m_lineNo;
        return true;
    }
    std::string_view Line() const { return m_line; }
    long long LineNo() const { return m_lineNo; }
    bool AtEnd() const { return m_p >= m_end; }
    const char* Position() const { return m_p; }
    const char* End() const { return m_end; }

private:
    const char* m_p;
    const char* m_end;
    std::string_view m_line;
    long long m_lineNo = 0;
};

// Whether the line opens the element: first non-blank "<", optional blanks,
// the name, then ">", a blank or the end of the line.
bool LineOpens(std::string_view line, std::string_view tag)
{
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '<') return false;
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (line.substr(i, tag.size()) != tag) return false;
    i += tag.size();
    return i == line.size() || line[i] == '>' || IsBlank(line[i]) || line[i] == '/';
}

bool LineCloses(std::string_view line, std::string_view tag)
{
    size_t at = line.find("</");
    while (at != std::string_view::npos) {
        size_t i = at + 2;
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (line.substr(i, tag.size()) == tag) {
            i += tag.size();
            if (i == line.size() || line[i] == '>' || IsBlank(line[i])) return true;
        }
        at = line.find("</", at + 2);
    }
    return false;
}

// Reads lines until one opens the tag.  A line closing stopTag (when given)
// ends the search without a match, so that a missing element of one scan is
// never taken from the next one.
bool FindXmlTag(LineCursor& c, std::string_view tag, std::string_view stopTag = {})
{
    while (c.Next()) {
        if (LineOpens(c.Line(), tag)) return true;
        if (!stopTag.empty() && (LineCloses(c.Line(), stopTag) || LineOpens(c.Line(), stopTag))) return false;
    }
    return false;
}

// The text after key up to the first digit (or sign before a digit); empty
// view when the key is absent or no number follows.
std::string_view AfterKey(std::string_view line, std::string_view key)
{
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    size_t i = at + key.size();
    while (i < line.size()) {
        const char ch = line[i];
        if (IsDigit(ch)) break;
        if ((ch == '-' || ch == '+') && i + 1 < line.size() && IsDigit(line[i + 1])) break;
        ++i;
    }
    return line.substr(i);
}

bool ParseIntPrefix(std::string_view text, long long& value)
{
    const char* p = text.data();
    const char* e = p + text.size();
    if (p < e && *p == '+') ++p;
    auto [q, ec] = std::from_chars(p, e, value);
    return ec == std::errc() && q != p;
}

bool FindIntAfter(std::string_view line, std::string_view key, long long& value)
{
    const std::string_view rest = AfterKey(line, key);
    return !rest.empty() && ParseIntPrefix(rest, value);
}

bool ExtractQuoted(std::string_view line, std::string& out)
{
    const size_t a = line.find('"');
    if (a == std::string_view::npos) return false;
    const size_t b = line.find('"', a + 1);
    if (b == std::string_view::npos) return false;
    out.assign(line.substr(a + 1, b - a - 1));
    return true;
}

// Every character that cannot belong to a number becomes a blank; an "e"
// stays only between a digit or point and a digit or sign.
void ReplaceNonNumeric(std::string& s)
{
    const size_t n = s.size();
    std::string out(n, ' ');
    for (size_t i = 0; i < n; ++i) {
        const char ch = s[i];
        if (IsDigit(ch) || ch == '+' || ch == '-' || ch == '.') {
            out[i] = ch;
        } else if ((ch == 'e' || ch == 'E') && i > 0 && i + 1 < n && (IsDigit(s[i - 1]) || s[i - 1] == '.') &&
                   (IsDigit(s[i + 1]) || s[i + 1] == '+' || s[i + 1] == '-')) {
            out[i] = ch;
        }
    }
    s.swap(out);
}

// scanf-like readers over a blank-separated line: each skips blanks, reads
// the longest number standing there and moves on.
// A number too large for a double sets *tooLarge when given.
bool ScanDouble(const char*& p, const char* e, double& v, bool* tooLarge = nullptr)
{
    while (p < e && IsBlank(*p)) ++p;
    const char* s = p;
    if (s < e && *s == '+') ++s;
    auto [q, ec] = std::from_chars(s, e, v);
    // Out of range is too large or too small: strtod tells them apart.
    if (tooLarge && ec == std::errc::result_out_of_range && std::isinf(std::strtod(std::string(s, q).c_str(), nullptr)))
        *tooLarge = true;
    if (ec != std::errc() || q == s) return false;
    p = q;
    return std::isfinite(v);
}

// "nan" or "inf" anywhere in the line, in any case.
bool NamesNonFiniteNumber(std::string_view line)
{
    for (size_t i = 0; i + 3 <= line.size(); ++i) {
        const char a = char(line[i] | 0x20), b = char(line[i + 1] | 0x20), c = char(line[i + 2] | 0x20);
        if ((a == 'n' && b == 'a' && c == 'n') || (a == 'i' && b == 'n' && c == 'f')) return true;
    }
    return false;
}

constexpr double kNoPlace = std::numeric_limits<double>::quiet_NaN();

bool ScanInt(const char*& p, const char* e, int& v)
{
    while (p < e && IsBlank(*p)) ++p;
    const char* s = p;
    if (s < e && *s == '+') ++s;
    auto [q, ec] = std::from_chars(s, e, v);
    if (ec != std::errc() || q == s) return false;
    p = q;
    return true;
}

// One vertex line; false for a line that is blank (and takes no index).  A
// vertex whose coordinates name NaN or infinity, or lie beyond the readers'
// far limit, keeps its index without a place (NaN): its faces are dropped.
bool ReadVertexLine(std::string_view line, bool textured, std::string& scratch, ioScanVertex& v)
{
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return false;
    v = ioScanVertex{};
    if (line.find('#') != std::string_view::npos) return true;  // a vertex at the origin keeps its index
    if (NamesNonFiniteNumber(line)) {
        v.x = v.y = v.z = kNoPlace;
        return true;
    }
    scratch.assign(line);
    ReplaceNonNumeric(scratch);
    const char* e = scratch.data() + scratch.size();
    double x = 0, y = 0, z = 0;
    const char* p = scratch.data();
    bool tooLarge = false;
    const bool read = ScanDouble(p, e, x, &tooLarge) && ScanDouble(p, e, y, &tooLarge) && ScanDouble(p, e, z, &tooLarge);
    if (tooLarge || (read && !(ReUsableCoordinate(x) && ReUsableCoordinate(y) && ReUsableCoordinate(z)))) {
        v.x = v.y = v.z = kNoPlace;
        return true;
    }
    if (!read) return true;
    if (!textured) {
        v.x = x, v.y = y, v.z = z;
        return true;
    }
    const char* after = p;
    int u = 0, w = 0;
    if (ScanInt(p, e, u) && ScanInt(p, e, w)) {
        v = {x, y, z, u, w};
        return true;
    }
    p = after;
    double du = 0, dw = 0;
    if (ScanDouble(p, e, du) && ScanDouble(p, e, dw) && std::fabs(du) < 2e9 && std::fabs(dw) < 2e9) {
        v = {x, y, z, int(du + 0.5), int(dw + 0.5)};
        return true;
    }
    return true;  // unreadable: the origin
}

bool ReadMatrixRows(LineCursor& c, double rows[4][3])
{
    std::string scratch;
    for (int r = 0; r < 4; ++r) {
        if (!c.Next()) return false;
        scratch.assign(c.Line());
        ReplaceNonNumeric(scratch);
        const char* p = scratch.data();
        const char* e = p + scratch.size();
        for (int k = 0; k < 3; ++k)
            if (!ScanDouble(p, e, rows[r][k])) return false;
    }
    return true;
}

bool Fail(ioScanSetParse& out, const LineCursor& c, const char* what)
{
    out.failure = what;
    out.failureLine = c.LineNo();
    return false;
}

} // namespace

bool ParseScanSetXml(const char* data, size_t size, bool withPlacement,
                     const std::function<bool(ioScanSetScan&)>& loadTexture, ioScanSetParse& out)
{
    LineCursor c(data, size);
    long long count = 0;
    if (!FindXmlTag(c, "ScanSet")) return Fail(out, c, "<ScanSet>");
    if (!FindIntAfter(c.Line(), "count", count)) return Fail(out, c, "<ScanSet> count");
    if (count <= 0) return true;
    out.declaredScans = count > 0x7fffffff ? 0x7fffffff : int(count);

    std::string scratch;
    for (long long s = 0; s < count; ++s) {
        ioScanSetScan scan;
        scan.ordinal = int(s);
        if (!FindXmlTag(c, "Scan")) return Fail(out, c, "<Scan>");
        scan.line = c.LineNo();
        if (!FindIntAfter(c.Line(), "id", scan.id)) return Fail(out, c, "<Scan> id");
        if (!FindXmlTag(c, "Texture", "Scan")) return Fail(out, c, "<Texture>");
        long long w = 0, h = 0;
        if (!ExtractQuoted(c.Line(), scan.textureName)) return Fail(out, c, "<Texture> file name");
        // The name is quoted; width and height are looked for after it.
        const std::string_view line = c.Line();
        const std::string_view rest = line.substr(std::min(line.size(), line.find('"', line.find('"') + 1) + 1));
        if (!FindIntAfter(rest, "width", w) || !FindIntAfter(rest, "height", h)) return Fail(out, c, "<Texture> width or height");
        if (w <= 0 || h <= 0 || w > 1000000 || h > 1000000) return Fail(out, c, "<Texture> width or height");
        scan.textureWidth = int(w);
        scan.textureHeight = int(h);
        scan.textured = loadTexture && loadTexture(scan);

        if (withPlacement) {
            if (!FindXmlTag(c, "TurntablePosition", "Scan") || !ReadMatrixRows(c, scan.turntable))
                return Fail(out, c, "<TurntablePosition>");
            if (!FindXmlTag(c, "Position", "Scan") || !ReadMatrixRows(c, scan.position))
                return Fail(out, c, "<Position>");
        }

        long long n = 0;
        if (!FindXmlTag(c, "Vertices", "Scan")) return Fail(out, c, "<Vertices>");
        if (!FindIntAfter(c.Line(), "count", n) || n < 0) return Fail(out, c, "<Vertices> count");
        // Never reserve more than the rest of the file can hold.
        const size_t left = size_t(c.End() - c.Position());
        scan.vertices.reserve(size_t(std::min<long long>(n, (long long)(left / 2))));
        bool closed = false;
        while ((long long)scan.vertices.size() < n) {
            if (!c.Next()) break;
            if (LineCloses(c.Line(), "Vertices")) {
                closed = true;
                break;
            }
            ioScanVertex v;
            if (!ReadVertexLine(c.Line(), scan.textured, scratch, v)) continue;
            if (std::isnan(v.x)) {
                ++out.skips.nonFiniteVertices;
                out.skips.Note(c.LineNo());
            }
            scan.vertices.push_back(v);
        }
        if ((long long)scan.vertices.size() < n) return Fail(out, c, "<Vertices> fewer vertex lines than the count");
        if (n == 0) {
            // A scan without vertices adds nothing; its vertex lines (if any)
            // are passed over and the next scan follows.
            while (!closed && c.Next()) closed = LineCloses(c.Line(), "Vertices");
            ++out.emptyScans;
            continue;
        }

        long long m = 0;
        if (!FindXmlTag(c, "Triangles", "Scan") || !FindIntAfter(c.Line(), "count", m) || m <= 0) continue;
        const long long nv = (long long)scan.vertices.size();
        const size_t leftT = size_t(c.End() - c.Position());
        scan.triangles.reserve(3 * size_t(std::min<long long>(m, (long long)(leftT / 6))));
        for (long long t = 0; t < m; ++t) {
            if (!c.Next()) break;
            const std::string_view tl = c.Line();
            const char* p = tl.data();
            const char* e = p + tl.size();
            int a = 0, b = 0, d = 0;
            if (!(ScanInt(p, e, a) && ScanInt(p, e, b) && ScanInt(p, e, d))) {
                ++out.skips.shortFaces;
                out.skips.Note(c.LineNo());
                continue;
            }
            if (a < 0 || b < 0 || d < 0 || a >= nv || b >= nv || d >= nv) {
                ++out.skips.badIndexFaces;
                out.skips.Note(c.LineNo());
                continue;
            }
            if (std::isnan(scan.vertices[size_t(a)].x) || std::isnan(scan.vertices[size_t(b)].x) ||
                std::isnan(scan.vertices[size_t(d)].x)) {
                ++out.skips.nonFiniteFaces;
                continue;
            }
            scan.triangles.insert(scan.triangles.end(), {a, b, d});
        }
        if (!scan.triangles.empty()) out.scans.push_back(std::move(scan));
    }
    return true;
}

namespace {

void Normalise(double v[3])
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0.0)
        for (int i = 0; i < 3; ++i) v[i] /= l;
}

} // namespace

ioScanPlacement ScanSetPlacement(const ioScanSetScan& scan, double f)
{
    // q = f p - f tT; p' = RP^T (RT q) + f tP, with RT's rows r0..r2 and
    // RP's rows p0..p2: RP^T s = s.x p0 + s.y p1 + s.z p2.
    const auto& RT = scan.turntable;
    const auto& RP = scan.position;
    ioScanPlacement pl;
    double M[3][3] = {};  // RP^T RT
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) M[i][j] += RP[k][i] * RT[k][j];
    for (int i = 0; i < 3; ++i) {
        double mt = 0.0;
        for (int j = 0; j < 3; ++j) {
            pl.A[i][j] = f * M[i][j];
            mt += M[i][j] * RT[3][j];
        }
        pl.b[i] = f * RP[3][i] - f * mt;
        pl.origin[i] = f * RP[3][i];
        pl.direction[i] = RT[2][0] * RP[0][i] + RT[2][1] * RP[1][i] + RT[2][2] * RP[2][i];
    }
    Normalise(pl.direction);
    return pl;
}

ioScanPlacement AlignmentPlacement(const double* m, double f)
{
    ioScanPlacement pl;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) pl.A[i][j] = f * m[4 * j + i];  // row vector times R
        pl.b[i] = f * m[12 + i];
        pl.origin[i] = pl.b[i];
        pl.direction[i] = m[8 + i];
    }
    Normalise(pl.direction);
    return pl;
}

ReMesh* BuildScanMesh(const ioScanSetScan& scan, const ioScanPlacement& pl, const utDibImage_c* image,
                      const std::wstring& imagePath, int colourIndex)
{
    const size_t nv = scan.vertices.size();
    const size_t nt = scan.triangles.size() / 3;
    if (nt == 0) return nullptr;
    // Vertices numbered in order of first use.
    std::vector<int> number(nv, -1);
    std::vector<int> order;
    order.reserve(std::min(nv, 3 * nt));
    for (int idx : scan.triangles)
        if (number[size_t(idx)] < 0) {
            number[size_t(idx)] = int(order.size());
            order.push_back(idx);
        }

    const bool textured = image != nullptr && image->HasImage();
    const int W = textured ? image->GetWidth() : 0;
    const int H = textured ? image->GetHeight() : 0;
    const double w = scan.textureWidth, h = scan.textureHeight;

    auto mesh = std::make_unique<ReMesh>();
    mesh->SetVertexArraySize(int(order.size()));
    // Extremes of the texture coordinates: smallest s, smallest t, largest
    // s, largest t (first met on ties).
    int ext[4] = {-1, -1, -1, -1};
    double extVal[4] = {0, 0, 0, 0};
    for (size_t j = 0; j < order.size(); ++j) {
        const ioScanVertex& sv = scan.vertices[size_t(order[j])];
        ReVertex& v = mesh->GetVertexAt(int(j));
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = pl.A[i][0] * sv.x + pl.A[i][1] * sv.y + pl.A[i][2] * sv.z + pl.b[i];
        v.Set(float(p[0]), float(p[1]), float(p[2]));
        v.SetID(int(j));
        if (!textured) continue;
        const double col = sv.u * W / w + 0.5;
        const double row = (h - sv.v - 1) * H / h + 0.5;
        const int pixel = image->GetPixel(int(std::floor(col)), int(std::floor(row)));
        v.SetColor(BYTE(pixel & 0xFF), BYTE((pixel >> 8) & 0xFF), BYTE((pixel >> 16) & 0xFF));
        v.SetColored(1);
        VertexTexCoord_s* tc = v.GetOrCreateTexCoord();
        tc->u = float(col / W);
        tc->v = float(1.0 - row / H);
        tc->texture = 0;
        const double s = tc->u, t = tc->v;
        if (ext[0] < 0 || s < extVal[0]) ext[0] = int(j), extVal[0] = s;
        if (ext[1] < 0 || t < extVal[1]) ext[1] = int(j), extVal[1] = t;
        if (ext[2] < 0 || s > extVal[2]) ext[2] = int(j), extVal[2] = s;
        if (ext[3] < 0 || t > extVal[3]) ext[3] = int(j), extVal[3] = t;
    }

    mesh->SetFaceArraySize(int(nt));
    int faces = 0;
    for (size_t t = 0; t < nt; ++t) {
        const int a = number[size_t(scan.triangles[3 * t])];
        const int b = number[size_t(scan.triangles[3 * t + 1])];
        const int c = number[size_t(scan.triangles[3 * t + 2])];
        if (a == b || b == c || a == c) continue;  // a collapsed triangle is no face
        ReTriangle& f = mesh->GetFaceAt(faces);
        f.SetParentMesh(mesh.get());
        f.SetThreeVerticesID(a, b, c);
        f.m_nID = faces;
        f.CalculateNormal();
        ++faces;
    }
    mesh->SetFaceArraySize(faces);
    if (faces == 0) return nullptr;

    // Faces turn towards the scanner when the first one looks away.
    const ReVector<float>& n0 = mesh->GetFaceAt(0).GetNormal();
    if (n0[0] * pl.direction[0] + n0[1] * pl.direction[1] + n0[2] * pl.direction[2] < 0.0)
        for (int i = 0; i < faces; ++i) mesh->GetFaceAt(i).Flip();

    mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
    mesh->DeleteBadTriangles();
    if (mesh->GetNumOfFaces() == 0) return nullptr;
    const unsigned char* rgb = s_ScanMeshColors[((colourIndex % 6) + 6) % 6];
    mesh->SetColor(rgb[0], rgb[1], rgb[2]);

    if (textured) {
        MeshTextureRecord rec;
        rec.m_strImagePath = imagePath;
        rec.m_bImagePresent = 1;
        auto* pixels = new unsigned char[size_t(W) * size_t(H) * 3];
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int px = image->GetPixel(x, H - 1 - y);  // bottom row first
                unsigned char* d = pixels + 3 * (size_t(y) * size_t(W) + size_t(x));
                d[0] = BYTE(px & 0xFF), d[1] = BYTE((px >> 8) & 0xFF), d[2] = BYTE((px >> 16) & 0xFF);
            }
        rec.SetPixels(pixels, W, H);
        for (int i = 0; i < 3; ++i) {
            rec.m_Origin[i] = float(pl.origin[i]);
            rec.m_ViewDir[i] = float(pl.direction[i]);
        }
        // Planar mapping: the extreme vertices projected along the view
        // direction onto the plane through the origin; a mapping whose
        // extremes project onto one coordinate keeps a zero scale rather
        // than dividing by zero.
        if (ext[0] >= 0) {
            auto project = [&](int id, int axis) {
                const ReVertex& v = mesh->GetVertexAt(id);
                double d = 0.0;
                for (int i = 0; i < 3; ++i) d += (v[i] - pl.origin[i]) * pl.direction[i];
                return v[axis] - d * pl.direction[axis];
            };
            const double dx = project(ext[2], 0) - project(ext[0], 0);
            const double dy = project(ext[3], 1) - project(ext[1], 1);
            if (std::fabs(dx) > 0.0) {
                rec.m_dScaleU = (extVal[2] - extVal[0]) / dx;
                if (rec.m_dScaleU != 0.0) rec.m_fOffsetU = float(project(ext[2], 0) - extVal[2] / rec.m_dScaleU);
            }
            if (std::fabs(dy) > 0.0) {
                rec.m_dScaleV = (extVal[3] - extVal[1]) / dy;
                if (rec.m_dScaleV != 0.0) rec.m_fOffsetV = float(project(ext[3], 1) - extVal[3] / rec.m_dScaleV);
            }
        }
        mesh->m_TextureRecords.push_back(std::move(rec));
        mesh->SetFlag(RE_FLAG_TEXTURED, 1);
        mesh->m_nTextureShown = 1;
        mesh->m_bTextureReload = 1;
    }
    // Spikes of the scanner's triangulation go and edges or corners shared by
    // separate sheets come apart; the texture mapping above needs only the
    // positions, which stay, and split corners keep their colours.
    mesh->RemoveSpikeFaces();
    mesh->MakeManifold();
    if (mesh->GetNumOfFaces() == 0) return nullptr;
    return mesh.release();
}

std::wstring ioFolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool ioJoinScanFileName(const std::wstring& folder, const std::wstring& name, std::wstring& joined)
{
    if (name.empty() || name[0] == L'/' || name[0] == L'\\') return false;
    if (name.size() >= 2 && name[1] == L':') return false;  // a drive
    std::wstring out = folder;
    if (!out.empty() && out.back() != L'/' && out.back() != L'\\') out += L'/';
    size_t start = 0;
    bool any = false;
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = name.size();
        const std::wstring part = name.substr(start, end - start);
        if (part == L"..") return false;
        if (!part.empty() && part != L".") {
            if (any) out += L'/';
            out += part;
            any = true;
        }
        start = end + 1;
    }
    if (!any) return false;
    joined = out;
    return true;
}

bool ioJoinScanFileName(const std::wstring& folder, const std::string& name, std::wstring& joined)
{
    return ioJoinScanFileName(folder, platform::FromUtf8(name), joined);
}

namespace {

// Loads each scan's texture image from the folder; the images stay with
// their scans for the mesh build.
struct TextureShelf {
    std::wstring folder;
    std::vector<std::unique_ptr<utDibImage_c>> images;  // parallel to the parse's scans in load order
    std::vector<std::wstring> paths;
    std::vector<std::string> missing;

    bool Load(ioScanSetScan& scan)
    {
        std::wstring path;
        auto image = std::make_unique<utDibImage_c>();
        const bool ok = ioJoinScanFileName(folder, scan.textureName, path) && image->Load(path.c_str());
        if (!ok) {
            missing.push_back(scan.textureName);
            image.reset();
        }
        images.push_back(std::move(image));
        paths.push_back(path);
        return ok;
    }
};

} // namespace

int ReadScanSetXmlFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    TextureShelf shelf;
    shelf.folder = ioFolderOf(path);
    // One shelf entry for every scan, in file order (the scan's ordinal).
    auto load = [&](ioScanSetScan& scan) { return shelf.Load(scan); };
    ioScanSetParse parse;
    ctx.m_bProgressByFilePos = 0;
    const bool ok = ParseScanSetXml(file.Data(), file.Size(), true, load, parse);
    file.Close();
    if (!ok) {
        ctx.AddMessage(mgLoadResourceString(kIdsScanFileDamaged) + platform::FromUtf8(parse.failure) + L", " +
                       mgLoadResourceString(kIdsScanFileLine) + std::to_wstring(parse.failureLine));
        return 0;
    }
    if (parse.skips.Any()) ctx.AddMessage(parse.skips.Describe(L"Scan set"));
    if (!shelf.missing.empty()) {
        std::wstring names;
        for (const std::string& n : shelf.missing) names += (names.empty() ? L"" : L",") + platform::FromUtf8(n);
        ctx.AddMessage(mgLoadResourceString(kIdsTexturesNotLoaded) + names);
    }

    int meshesBefore = 0;
    if (ctx.m_pModel) meshesBefore = ctx.m_pModel->m_Model.GetNumOfMeshes();
    std::vector<std::unique_ptr<ReMesh>> built;
    for (size_t i = 0; i < parse.scans.size(); ++i) {
        const ioScanSetScan& scan = parse.scans[i];
        const size_t k = size_t(scan.ordinal);
        const utDibImage_c* image = scan.textured ? shelf.images[k].get() : nullptr;
        ReMesh* mesh = BuildScanMesh(scan, ScanSetPlacement(scan, ctx.m_dUnitFactor), image, shelf.paths[k],
                                     meshesBefore + int(built.size()));
        if (mesh) built.emplace_back(mesh);
        ctx.m_nProgress = int(100 * (i + 1) / parse.scans.size());
    }
    for (auto& mesh : built) {
        ReMesh* m = mesh.release();
        if (ctx.m_pModel) {
            ctx.m_pModel->AddEntityIntoModel(m, L"", L"", 0, 1);
            ctx.m_vecEntities.push_back(m);
        } else {
            delete m;
        }
    }
    return 1;
}
