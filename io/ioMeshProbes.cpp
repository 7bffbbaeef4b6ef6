/*
 * Takes mesh and scan files apart into facets, header fields, parameters and tagged text. The
 * binary STL test opens the file itself, while the STL facet and PLY header readers go through the
 * reader object's locked reads and continue from its current position. Text facet reading carries
 * one look-ahead line from call to call in the reader object. The IGES part joins the records,
 * splits them into parameters and sets the unit members from the result. The remaining functions
 * work on what the caller passes.
 */
#include "io/ioMeshProbes.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <vector>

#include "io/ioFileReadWrite.h"
#include "io/ioTextScan.h"
#include "kernel/ReModel.h"

namespace {

// Changes the text character by character, so its length stays the same and a position found in
// the lowered text also holds in the original line.
std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::wstring TrimLeft(const std::wstring& s)
{
    std::size_t i = 0;
    while (i < s.size() && std::iswspace(s[i])) ++i;
    return s.substr(i);
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix)
{
    return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

// "  facet normal 1 2 3" -> the numbers after the keyword; as many as scan.
void ScanAfterKeyword(const std::wstring& lower, const std::wstring& line, const wchar_t* keyword, float* out)
{
    const std::size_t k = lower.find(keyword);
    if (k == std::wstring::npos) return;
    const wchar_t* p = line.c_str() + k + std::wcslen(keyword);
    for (int i = 0; i < 3; ++i) {
        wchar_t* end = nullptr;
        const float v = std::wcstof(p, &end);
        if (end == p) return;  // the rest keep their previous values
        out[i] = v;
        p = end;
    }
}

} // namespace

int IsBinaryStl(const wchar_t* path)
{
    CFile f;
    if (path == nullptr || !f.Open(path, CFile::modeRead | CFile::typeBinary | CFile::shareDenyNone)) return 0;
    const ULONGLONG length = f.GetLength();
    // A file of 84 bytes has a header and a count but no facet, so an empty binary STL is answered
    // with 0.
    if (length <= 84) return 0;
    unsigned char b[4];
    f.Seek(80, CFile::begin);
    if (f.Read(b, 4) != 4) return 0;
    // Little-endian; the top byte is widened first because shifting it as an int could reach the
    // sign bit. A count of 2 needs a length of 84 + 100 = 184 bytes.
    const std::uint32_t count = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    // Compared in 64 bits: a wrapped 32-bit product could make a huge count
    // match the length of a small file.
    return length == 84 + 50ull * count ? 1 : 0;
}

// Reads one facet into twelve floats: the normal in 0 to 2, the corners in 3 to 11. When the body
// ends early, count is set to the number of complete facets, so the caller's bound fits what was
// read. In text form count is not consulted.
int ioFileReadWrite_c::ReadStlFacet(int binary, float* record, int& index, int& count)
{
    if (binary) {
        if (index++ >= count) return 0;
        unsigned char raw[50];
        if (ReadBytesLocked(raw, 50) != 50) {
            // Truncated: the facets that were complete are all there is.
            count = --index;
            return 0;
        }
        // 48 bytes are the twelve floats; the two bytes after them in the raw record are dropped.
        std::memcpy(record, raw, 48);
        return 1;
    }
    // Text: keywords in any case and any spacing; blank lines are ignored.
    // A facet is "facet normal", three "vertex" lines, "endfacet"; any other
    // line where a facet should start ends the body.
    std::wstring line, lower;
    auto nextLine = [&]() {
        if (m_bStlPendingLine) {
            m_bStlPendingLine = false;
            line.swap(m_strStlPendingLine);
            lower = Lower(line);
            return true;
        }
        while (ReadLineLocked(line)) {
            lower = Lower(TrimLeft(line));
            line = TrimLeft(line);
            if (!lower.empty()) return true;
        }
        return false;
    };
    if (!nextLine() || !StartsWith(lower, L"facet")) {
        count = index;
        return 0;
    }
    ScanAfterKeyword(lower, line, L"normal", record);
    int vertices = 0;
    while (vertices < 3) {
        if (!nextLine()) {
            count = index;
            return 0;
        }
        if (StartsWith(lower, L"vertex")) {
            ScanAfterKeyword(lower, line, L"vertex", record + 3 + 3 * vertices);
            ++vertices;
        } else if (!StartsWith(lower, L"outer")) {
            count = index;  // a facet that is cut short is not a facet
            return 0;
        }
    }
    // "endloop" and "endfacet" close the facet; a file that leaves them out
    // goes on with the next facet, which is kept for the next call.
    while (nextLine()) {
        if (StartsWith(lower, L"endloop")) continue;
        if (!StartsWith(lower, L"endfacet")) {
            m_strStlPendingLine = line;
            m_bStlPendingLine = true;
        }
        break;
    }
    // Three corners are enough: the facet also counts when the file ends right after them.
    ++index;
    return 1;
}

// Walks the header with one line of look-ahead: at the top of the main loop, line holds a line not
// yet handled, and the branches must leave it so. vertexCount and faceCount are written when their
// element appears, so the caller has to set them beforehand.
int ioFileReadWrite_c::ReadPlyHeader(int& vertexCount, int& faceCount, int& vertexPropertyCount, int& bigEndian,
                                     int& headerLength)
{
    vertexPropertyCount = 0;
    bigEndian = 0;
    headerLength = 0;
    std::wstring line;
    auto next = [&]() {
        if (!ReadLineLocked(line)) return false;
        headerLength += static_cast<int>(line.size()) + 1;
        line = Lower(line);
        return true;
    };
    if (!next() || line != L"ply") return 0;
    do {
        if (!next()) return 0;
    } while (!StartsWith(line, L"format"));
    {
        std::size_t b = 6;
        while (b < line.size() && line[b] == L' ') ++b;
        std::size_t e = b;
        while (e < line.size() && line[e] != L' ') ++e;
        const std::wstring word = line.substr(b, e - b);
        if (word == L"ascii") {
            m_bBinaryFile = 0;
        } else if (word == L"binary_big_endian") {
            m_bBinaryFile = 1;
            bigEndian = 1;
        } else if (word == L"binary_little_endian") {
            m_bBinaryFile = 1;
            bigEndian = 0;
        } else {
            return 0;
        }
    }
    if (!next()) return 0;
    while (true) {
        if (line == L"end_header") return 1;
        if (!StartsWith(line, L"element")) {
            if (!next()) return 0;
            continue;
        }
        // element <name> <count>
        std::size_t b = 7;
        while (b < line.size() && line[b] == L' ') ++b;
        std::size_t e = b;
        while (e < line.size() && line[e] != L' ') ++e;
        const std::wstring name = line.substr(b, e - b);
        wchar_t* end = nullptr;
        const long long n = std::wcstoll(line.c_str() + e, &end, 10);
        // A missing number scans as 0 and passes; one too long for 64 bits is clamped by wcstoll
        // and fails here.
        if (n < 0 || n > INT_MAX) return 0;  // no count a reader could hold
        if (name == L"vertex") {
            vertexCount = static_cast<int>(n);
            while (true) {
                if (!next()) return 0;
                if (!StartsWith(line, L"property")) break;
                ++vertexPropertyCount;
            }
        } else if (name == L"face") {
            faceCount = static_cast<int>(n);
            if (!next()) return 0;
        } else {
            do {
                if (!next()) return 0;
            } while (StartsWith(line, L"property"));
        }
    }
}

namespace {

// The data columns (1 to 72) of each record, one after the other.
std::string IgesDataColumns(const char* section)
{
    std::string out;
    const char* p = section;
    while (*p != 0) {
        const char* nl = std::strchr(p, '\n');
        const std::size_t len = nl ? static_cast<std::size_t>(nl - p) : std::strlen(p);
        std::size_t take = len < 72 ? len : 72;
        // In a record of at most 72 characters the carriage return falls within the cut and would
        // end up in the data; after a full 80-column record it lies beyond the cut.
        if (take > 0 && take == len && p[take - 1] == '\r') --take;
        out.append(p, take);
        if (nl == nullptr) break;
        p = nl + 1;
    }
    return out;
}

// Splits comma-delimited parameters, skipping Hollerith strings as a whole.
// Each parameter keeps its text with leading blanks removed.  `closed` says
// whether a comma (or ';') followed the parameter.
struct IgesParam {
    std::string text;
    bool closed;
};

std::vector<IgesParam> IgesParameters(const std::string& s, std::size_t wanted)
{
    std::vector<IgesParam> params;
    std::size_t i = 0;
    while (i < s.size() && params.size() < wanted) {
        while (i < s.size() && s[i] == ' ') ++i;
        const std::size_t start = i;
        std::size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        // A string is a length, H and that many characters, which may include delimiters. In
        // "1H,,1H;," the first parameter is "1H,": j is 1, n is 1, and the scan resumes at 3, on
        // the comma that ends it.
        if (j > i && j < s.size() && s[j] == 'H') {
            const std::size_t n = std::strtoul(s.substr(i, j - i).c_str(), nullptr, 10);
            i = std::min(s.size(), j + 1 + n);
        }
        while (i < s.size() && s[i] != ',' && s[i] != ';') ++i;
        std::string text = s.substr(start, i - start);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        const bool closed = i < s.size();
        params.push_back({text, closed});
        if (closed) ++i;
    }
    return params;
}

} // namespace

// On false the unit members keep their values. Fifteen parameters are asked for because flag 3 in
// the fourteenth refers to the unit name in the fifteenth.
bool ioFileReadWrite_c::ReadIgesUnitFlag(const char* globalSection)
{
    if (globalSection == nullptr) return false;
    const std::vector<IgesParam> params = IgesParameters(IgesDataColumns(globalSection), 15);
    // The flag must be followed by a delimiter; otherwise its digits may have been cut off,
    // leaving 1 from 10.
    if (params.size() < 14 || !params[13].closed) return false;
    int flag = 0;
    (void)ioIntegerOf(params[13].text, flag);  // none or out of range: the default unit
    int unit = UT_INCH;
    switch (flag) {
    case 1: unit = UT_INCH; break;
    case 2: unit = UT_MILLIMETRE; break;
    case 4: unit = UT_FOOT; break;
    case 6: unit = UT_METRE; break;
    case 10: unit = UT_CENTIMETRE; break;
    case 3: {
        const std::string name = params.size() > 14 ? params[14].text : std::string();
        // The length prefix is part of the match, so "1HM" does not take "2HMM" for metres. An
        // unknown name leaves inches.
        auto is = [&](const char* p) { return name.compare(0, std::strlen(p), p) == 0; };
        if (is("2HIN") || is("4HINCH"))
            unit = UT_INCH;
        else if (is("2HMM"))
            unit = UT_MILLIMETRE;
        else if (is("2HFT"))
            unit = UT_FOOT;
        else if (is("1HM"))
            unit = UT_METRE;
        else if (is("2HCM"))
            unit = UT_CENTIMETRE;
        break;
    }
    default: unit = UT_INCH; break;
    }
    m_dUnitFactor = ReModel::s_UnitConversionForAddIn(unit, UT_MILLIMETRE);
    m_nFileUnit = unit;
    return true;
}

RePoint<double> ApplyRotation3x3(const double* const rows[3], const RePoint<double>& p)
{
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = (p[0] * rows[i][0] + p[1] * rows[i][1]) + p[2] * rows[i][2];
    return RePoint<double>(r[0], r[1], r[2]);
}

// Once the tag is found the text stays cut even if 0 is returned; without the tag it is unchanged.
// With tag x, the text x="-12" becomes -12", keeping the sign because a digit follows it.
int FindNumberAfterTag(std::wstring& text, const std::wstring& tag)
{
    const std::size_t k = text.find(tag);
    if (k == std::wstring::npos) return 0;
    text.erase(0, k + tag.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool digit = c >= L'0' && c <= L'9';
        const bool sign = (c == L'+' || c == L'-') && i + 1 < text.size() && text[i + 1] >= L'0' && text[i + 1] <= L'9';
        if (digit || sign) {
            text.erase(0, i);
            return 1;
        }
    }
    return 0;
}

int SkipToTagLine(CStdioFile& file, const std::wstring& tag, std::wstring& line)
{
    if (tag.empty()) return 0;
    std::wstring raw;
    while (file.ReadString(raw)) {
        line = TrimLeft(raw);
        if (line.empty() || line[0] != L'<') continue;
        std::size_t k = 1;
        while (k < line.size() && line[k] == L' ') ++k;
        if (line.compare(k, tag.size(), tag) != 0) continue;
        k += tag.size();
        const std::size_t rest = line.size() - k;
        // Keeps a longer name from matching: for tag Point, "<PointSet>" leaves four characters,
        // and S is neither > nor a blank. The length test comes first, so line[k] is not read past
        // the end.
        if (rest <= 1 || line[k] == L'>' || line[k] == L' ') return 1;
    }
    return 0;
}

int ExtractDelimited(const std::wstring& text, wchar_t open, wchar_t close, std::wstring& out, int* end)
{
    const std::size_t a = text.find(open);
    if (a == std::wstring::npos) return 0;
    // Searching from a + 1 lets open and close be the same character, such as a quote. On failure
    // out and end stay unchanged.
    const std::size_t b = text.find(close, a + 1);
    if (b == std::wstring::npos) return 0;
    out = text.substr(a + 1, b - a - 1);
    if (end != nullptr) *end = static_cast<int>(b);
    return 1;
}

void BlankNonNumeric(std::wstring& text, wchar_t replacement)
{
    // The exponent test looks at neighbours, so it reads a copy in which nothing has been replaced
    // yet.
    const std::wstring src = text;
    const std::size_t n = src.size();
    auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t c = src[i];
        if (isDigit(c) || c == L'+' || c == L'-' || c == L'.') continue;
        // An e counts as an exponent between a digit or point and a digit or sign: "1e-5 end"
        // keeps the first e and replaces the one in "end".
        if ((c == L'e' || c == L'E') && i > 0 && i + 1 < n && (isDigit(src[i - 1]) || src[i - 1] == L'.') &&
            (isDigit(src[i + 1]) || src[i + 1] == L'+' || src[i + 1] == L'-'))
            continue;
        text[i] = replacement;
    }
}
