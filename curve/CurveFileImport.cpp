/*
 * Turns the bytes of a curve file into point sequences and puts them on the curve page as fitted
 * curves. ImportCurveFile empties the page first, then ReadCurveFile loads the bytes and picks a
 * reader by extension. The two text readers share one path: split into lines, blank out
 * separators, scan numbers, and flush the gathered points whenever a curve ends. The IGES reader
 * works on fixed-length records instead and checks the sizes and pointers it finds there before
 * using them. The sequences come back in a CurveFileResult; ImportCurveFile closes those whose
 * ends meet and hands them to CreateCurves, which fits them under the source mode and smoothing
 * set just before.
 */
#include "curve/CurveFileImport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "talvexres/ResourceIds.h"

namespace {

// Empty lines are kept as empty strings, because ReadTextCurves needs them as curve separators.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The bytes are read in binary mode, so the CR of a CR LF ending is still there and has to
        // go.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

// After this a run of blanks, commas, semicolons and tabs is all blanks, which sscanf skips as one
// gap.
void Separators(std::string& line)
{
    for (char& ch : line)
        if (ch == ',' || ch == ';' || ch == '\t')
            ch = ' ';
}

// A coordinate as the files give it: single precision, scaled in double.
RePoint<double> Scaled(float x, float y, float z, double f)
{
    return RePoint<double>(double(x) * f, double(y) * f, double(z) * f);
}

// Ends the current curve. Without points nothing is added, so several blank lines or "begin curve"
// lines in a row make no empty curves.
void Flush(std::vector<RePoint<double>>& points, CurveFileResult& out)
{
    if (!points.empty())
        out.curves.push_back(std::move(points));
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // curve gathers points.
    points.clear();
}

// --- IGES ---------------------------------------------------------------------

class IgesRecords {
public:
    // A record has 80 columns plus its line ending, so its stride is 82 with CR LF and 81 with a
    // single character. The file length must be a whole number of records; otherwise nothing is
    // loaded. The object keeps a pointer to the bytes, which must outlive it.
    bool Load(const std::string& bytes)
    {
        const std::size_t L = bytes.size();
        if (L == 0)
            return false;
        if (L % 82 == 0)
            m_nStride = 82;
        else if (L % 81 == 0)
            m_nStride = 81;
        else
            return false;
        m_nCount = static_cast<int>(L / m_nStride);
        m_pBytes = &bytes;
        return m_nCount > 0;
    }
    // Records count from 0 and columns from 1, as the standard numbers them. A record out of range
    // gives an empty string.
    int Count() const { return m_nCount; }
    // Columns first .. last (from 1) of record k.
    std::string Columns(int k, int first, int last) const
    {
        if (k < 0 || k >= m_nCount)
            return {};
        return m_pBytes->substr(static_cast<std::size_t>(k) * m_nStride + static_cast<std::size_t>(first - 1),
                                static_cast<std::size_t>(last - first + 1));
    }
    // For a record out of range this is '\0', the terminator of the empty string, which matches
    // none of the section letters tested.
    char Column(int k, int c) const { return Columns(k, c, c)[0]; }

private:
    const std::string* m_pBytes = nullptr;
    std::size_t m_nStride = 81;
    int m_nCount = 0;
};

// Fields are right-aligned with leading blanks, which atoi skips. A blank field gives 0, which the
// later checks on the global section size, pointers and line counts reject.
int Int(const std::string& field) { return std::atoi(field.c_str()); }

// IGES writes exponents with D as well as E.
double Number(std::string text)
{
    for (char& ch : text)
        if (ch == 'D' || ch == 'd')
            ch = 'E';
    return std::atof(text.c_str());
}

// Splits numbers separated by commas; the list must end with ';' after
// `count` numbers.  False when a separator is missing.
bool Numbers(const std::string& text, std::size_t from, std::size_t count, std::vector<double>& out)
{
    out.clear();
    std::size_t at = from;
    for (std::size_t i = 0; i < count; ++i) {
        // Each number but the last runs to a comma, the last to the ';'. With count 3, "1,2,3;"
        // gives 1, 2, 3, while "1,2;" fails at the second number because no comma follows it.
        const std::size_t end = text.find(i + 1 < count ? ',' : ';', at);
        if (end == std::string::npos)
            return false;
        // A number must not run over a ';' that ends the list early.
        const std::size_t semi = text.find(';', at);
        if (i + 1 < count && semi != std::string::npos && semi < end)
            return false;
        out.push_back(Number(text.substr(at, end - at)));
        at = end + 1;
    }
    return true;
}

// Finds the unit in the joined global section. The unit flag is parameter 14 and the unit name
// parameter 15, so parsing stops at 15. A missing or unknown unit counts as inch, the default of
// the standard.
CurveFileUnit IgesUnits(const std::string& global)
{
    // Parameters by commas; Hollerith strings may hold commas.
    std::size_t at = 0;
    std::vector<std::pair<std::size_t, std::size_t>> params;  // [begin, comma)
    while (at < global.size() && params.size() < 15) {
        const std::size_t begin = at;
        std::size_t p = at;
        while (p < global.size() && global[p] == ' ')
            ++p;
        std::size_t q = p;
        while (q < global.size() && std::isdigit(static_cast<unsigned char>(global[q])))
            ++q;
        std::size_t end;
        // Digits followed by H start a string of that many characters, which are stepped over
        // before the comma is sought. In "1H,,1H;," the first string is the comma at index 2, so
        // the search starts at index 3 and finds the real separator there.
        if (q > p && q < global.size() && (global[q] == 'H' || global[q] == 'h')) {
            const std::size_t n = static_cast<std::size_t>(std::atoi(global.substr(p, q - p).c_str()));
            end = global.find(',', std::min(global.size(), q + 1 + n));
        } else {
            end = global.find(',', p);
        }
        if (end == std::string::npos)
            end = global.size();
        params.push_back({begin, end});
        at = end + 1;
    }
    if (params.size() < 14)
        return CFU_INCH;
    // Index 13 is parameter 14, the unit flag.
    const auto& u = params[13];
    const int flag = std::atoi(global.substr(u.first, u.second - u.first).c_str());
    switch (flag) {
    case 1: return CFU_INCH;
    case 2: return CFU_MM;
    case 4: return CFU_FOOT;
    case 6: return CFU_M;
    case 10: return CFU_CM;
    // Flag 3 leaves the unit to the name in parameter 15. The length in front of H is part of each
    // prefix, so "2HMM" is not mistaken for the metre's "1HM".
    case 3: {
        if (params.size() < 15)
            return CFU_INCH;
        const std::string name = global.substr(params[14].first, params[14].second - params[14].first);
        CurveFileUnit unit = CFU_INCH;
        auto starts = [&](const char* s) { return name.rfind(s, 0) == 0; };
        if (starts("2HIN") || starts("4HINCH"))
            unit = CFU_INCH;
        if (starts("2HMM"))
            unit = CFU_MM;
        if (starts("2HFT"))
            unit = CFU_FOOT;
        if (starts("1HM"))
            unit = CFU_M;
        if (starts("2HCM"))
            unit = CFU_CM;
        return unit;
    }
    default:
        return CFU_INCH;
    }
}

}  // namespace

CurveFileResult ReadIblCurves(const std::string& text, double f)
{
    CurveFileResult out;
    out.bKnownFormat = true;
    out.nImportedSmoothing = 0;
    std::vector<RePoint<double>> points;
    for (std::string line : Lines(text)) {
        // Blank lines are skipped and do not end a curve here, unlike in ReadTextCurves.
        if (line.empty())
            continue;
        Separators(line);
        // Lower case lets "Begin Curve" in any spelling match; numbers are not affected, since an
        // exponent may be written e or E.
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (line.find("begin curve") != std::string::npos) {
            Flush(points, out);
            continue;
        }
        int number = 0;
        float x = 0, y = 0, z = 0;
        // All four fields must be read, so header lines made of words fall through without adding
        // a point. The point number is scanned to step over it and is not used: points keep the
        // order of the file.
        if (std::sscanf(line.c_str(), "%d %f %f %f", &number, &x, &y, &z) == 4)
            points.push_back(Scaled(x, y, z, f));
    }
    Flush(points, out);
    return out;
}

CurveFileResult ReadTextCurves(const std::string& text, double f)
{
    CurveFileResult out;
    out.bKnownFormat = true;
    out.nImportedSmoothing = 1;
    std::vector<RePoint<double>> points;
    for (std::string line : Lines(text)) {
        Separators(line);
        // The test comes after Separators, so a line holding only separators, such as ",,", is
        // blank too and ends the curve.
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            Flush(points, out);
            continue;
        }
        float x = 0, y = 0, z = 0;
        // Lines that do not start with three numbers, such as column titles, are passed over
        // without ending the curve.
        if (std::sscanf(line.c_str() + first, "%f %f %f", &x, &y, &z) == 3)
            points.push_back(Scaled(x, y, z, f));
    }
    Flush(points, out);
    return out;
}

// Reads the section sizes from the last record, the unit from the global section, then walks the
// directory entries in order. Entities of other kinds or with unusable data are skipped singly;
// only a broken record structure refuses the whole file.
CurveFileResult ReadIgesCurves(const std::string& bytes, double f)
{
    CurveFileResult out;
    out.bKnownFormat = true;
    out.nImportedSmoothing = 1;
    IgesRecords rec;
    if (!rec.Load(bytes)) {
        out.bRefused = true;
        return out;
    }
    const int n = rec.Count(), last = n - 1;
    // The terminate record is the last one and carries T in column 73. It holds four fields of
    // eight columns, each a section letter and that section's record count.
    if (rec.Column(last, 73) != 'T' || rec.Column(last, 1) != 'S' || rec.Column(last, 9) != 'G' ||
        rec.Column(last, 17) != 'D' || rec.Column(last, 25) != 'P') {
        out.bRefused = true;
        return out;
    }
    const int nS = Int(rec.Columns(last, 2, 8)), nG = Int(rec.Columns(last, 10, 16)), nD = Int(rec.Columns(last, 18, 24));
    // Section sizes from the file are checked against the records read.
    if (nS < 0 || nG < 1 || nD < 0 || static_cast<long long>(nS) + nG + nD > last) {
        out.bRefused = true;
        return out;
    }
    std::string global;
    for (int k = nS; k < nS + nG; ++k)
        global += rec.Columns(k, 1, 72);
    // The unit is only reported to the caller. Coordinates are scaled by f whatever it says.
    out.eUnit = IgesUnits(global);

    // The identity applies until a matrix entity is met. From then on R and T hold for the point
    // sequences that follow in the directory, until the next matrix.
    std::array<double, 9> R{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> T{0, 0, 0};
    // Index of the first directory record and of the first parameter record. With 1 start, 3
    // global and 4 directory records they are 4 and 8.
    const int d0 = nS + nG, p0 = nS + nG + nD;
    for (int k = 0; k < nD / 2; ++k) {
        // A directory entry takes two records: the first has the type and the parameter pointer,
        // the second the number of parameter records and the form.
        const int r1 = d0 + 2 * k, r2 = r1 + 1;
        const int type = Int(rec.Columns(r1, 1, 8)), pointer = Int(rec.Columns(r1, 9, 16));
        const int lines = Int(rec.Columns(r2, 25, 32)), form = Int(rec.Columns(r2, 33, 40));
        // Kept are matrices (124, form 0) and 3D point paths (106, form 12).
        if ((type != 124 || form != 0) && (type != 106 || form != 12))
            continue;
        // Pointers count from 1 within the parameter section. The sum is made in long long so that
        // a huge pointer cannot overflow before the range check.
        const long long first = static_cast<long long>(p0) + pointer - 1;
        if (pointer < 1 || lines < 1 || first >= last || first + lines - 1 >= last)
            continue;  // parameter data outside the file
        // Parameter data fills columns 1 to 64; the columns after that refer back to the directory
        // and must not get into the numbers.
        const std::string head = rec.Columns(static_cast<int>(first), 1, 64);
        const std::size_t comma = head.find(',');
        // The data repeats its entity type as the first number. A mismatch means the pointer leads
        // to another entity's data.
        if (comma == std::string::npos || Int(head.substr(0, comma)) != type)
            continue;
        std::string text = head.substr(comma + 1);
        for (int j = 1; j < lines; ++j)
            text += rec.Columns(static_cast<int>(first) + j, 1, 64);
        std::vector<double> v;
        if (type == 124) {
            if (!Numbers(text, 0, 12, v))
                continue;
            // The twelve numbers are three rows of three rotation terms and one translation.
            // Translations are lengths and take the factor f; rotation terms have no unit and do
            // not.
            R = {v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9], v[10]};
            T = {v[3] * f, v[7] * f, v[11] * f};
            continue;
        }
        // Copious data: interpretation flag, tuple count, then the tuples.
        const std::size_t c1 = text.find(','), c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
        if (c2 == std::string::npos)
            continue;
        const int flag = Int(text.substr(0, c1));
        const long long m = std::atoll(text.substr(c1 + 1, c2 - c1 - 1).c_str());
        // Flag 2 marks x, y, z triples. Every number takes at least one character, so a tuple
        // count above the text length cannot be true; the bound also keeps 3 * m from overflowing.
        if (flag != 2 || m < 1 || m > static_cast<long long>(text.size()))
            continue;
        if (!Numbers(text, c2 + 1, static_cast<std::size_t>(3 * m), v))
            continue;
        std::vector<RePoint<double>> kept;
        RePoint<double> previous;
        bool any = false;
        for (long long i = 0; i < m; ++i) {
            // Scaling is done in double and the result rounded to single precision, so Scaled gets
            // the factor 1 here.
            const RePoint<double> p = Scaled(static_cast<float>(v[static_cast<std::size_t>(3 * i)] * f),
                                             static_cast<float>(v[static_cast<std::size_t>(3 * i + 1)] * f),
                                             static_cast<float>(v[static_cast<std::size_t>(3 * i + 2)] * f), 1.0);
            // Compared with the last point kept, so a run of equal points shrinks to its first.
            if (any && ArePointsEqual(p, previous))
                continue;
            previous = p;
            any = true;
            // Rows of R times the point, plus T. Both the point and T already carry the factor f.
            kept.emplace_back(R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + T[0],
                              R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + T[1],
                              R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + T[2]);
        }
        std::vector<RePoint<double>> pts;
        // A second pass after the transformation drops a point that coincides with its successor.
        // The last point always stays, so the sequence is never empty.
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (i + 1 >= kept.size() || !(kept[i].DistanceToPoint(kept[i + 1]) < 1e-16))
                pts.push_back(kept[i]);
        out.curves.push_back(std::move(pts));
    }
    return out;
}

CurveFileResult ReadCurveFile(const std::filesystem::path& path, double factor)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string bytes;
    // Binary mode keeps the byte count as it is in the file, which IgesRecords needs to find its
    // stride. A file that cannot be opened leaves bytes empty: no curves from the text readers, a
    // refusal from the IGES one.
    if (std::ifstream in{path, std::ios::binary}) {
        std::ostringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    if (ext == ".ibl")
        return ReadIblCurves(bytes, factor);
    if (ext == ".txt" || ext == ".csv")
        return ReadTextCurves(bytes, factor);
    if (ext == ".igs")
        return ReadIgesCurves(bytes, factor);
    return {};
}

int ImportCurveFile(CurvePageCurves& curves, const std::filesystem::path& path, double factor,
                    std::vector<unsigned>* told, CurveFileUnit* unit)
{
    // Leaving the edit mode drops previews and picked points; ClearCurves alone would keep the
    // mode and the points. Both run before the file is read, so the page ends up empty even when
    // the file is refused.
    curves.SetEditMode(CEM_NONE);
    curves.ClearCurves();
    curves.m_eSourceMode = CSM_IMPORTED;
    CurveFileResult r = ReadCurveFile(path, factor);
    // Stays CFU_NONE for text files and for a refused IGES file.
    if (unit)
        *unit = r.eUnit;
    auto tell = [&](unsigned id) {
        if (told)
            told->push_back(id);
    };
    if (!r.bKnownFormat)
        tell(kIdsCurveFileUnknown);
    if (r.bRefused) {
        tell(kIdsCurveFileRefused);
        return kIdsCurveFileRefused;
    }
    // Must be set before CreateCurves, as must the source mode above: FitCurve picks its fitting
    // method from the two, and NextName picks the curve name from the mode.
    curves.m_nImportedSmoothing = r.nImportedSmoothing;
    std::vector<std::unique_ptr<ReScanLine>> lines;
    for (auto& pts : r.curves) {
        auto line = std::make_unique<ReScanLine>();
        line->SetPoints(pts);
        const int n = line->GetNumOfPoints();
        // The count is tested first because an empty sequence has no end points to compare. For a
        // unit square given as five points, the fifth repeating the first, the gap is 0 and the
        // mean spacing 1, so it is closed and keeps four points.
        if (n >= 2 && line->GetPoint(0).DistanceToPoint(line->GetPoint(n - 1)) < line->CalculateAverageDistance()) {
            // Closed: a last point repeating the first goes, the closing
            // segment stands for it.
            if (n > 3 && ArePointsEqual(line->GetPoint(0), line->GetPoint(n - 1)))
                line->SetNumOfPoints(n - 1);
            line->MakeClosed();
        }
        lines.push_back(std::move(line));
    }
    // CreateCurves drops sequences it cannot fit, such as single points, so zero also covers a
    // file that held points but no usable curve.
    if (curves.CreateCurves(std::move(lines)) == 0) {
        tell(kIdsCurveFileEmpty);
        // An unknown extension arrives here with no sequences, so both messages are told and the
        // unknown-format one is returned.
        return r.bKnownFormat ? kIdsCurveFileEmpty : kIdsCurveFileUnknown;
    }
    return 0;
}
