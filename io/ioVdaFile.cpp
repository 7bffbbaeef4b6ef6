/*
 * Turns the fixed-length records of a VDA-FS file into one point cloud. ReadVdaFile loads the
 * file, ParseVdaBuffer collects the coordinates as a flat list of x, y, z floats, and a tree then
 * reduces them to distinct points for the cloud. The parser accepts the file by its closing END
 * record, joins the records into one string with 73 characters for each, skips the header and
 * steps from one '=' to the next. That fixed stride lets a text offset be turned back into a line
 * number for the report.
 */
#include "io/ioVdaFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioTextScan.h"
#include "kernel/ReBPlusTree.h"
#include "kernel/RePointCloud.h"
#include "platform/text.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Upper(s[i]) != Upper(prefix[i])) return false;
    return true;
}

// Blanks are dropped wherever they stand, so a value broken over two joined records is read whole.
// A D exponent becomes E, which strtod understands: "1.5 D+02" turns into "1.5E+02" and gives 150.
double VdaNumber(std::string_view text)
{
    char buf[64] = {};
    size_t n = 0;
    for (char c : text) {
        if (c == ' ' || n + 1 >= sizeof(buf)) continue;
        buf[n++] = (c == 'D' || c == 'd') ? 'E' : c;
    }
    return std::strtod(buf, nullptr);
}

}  // namespace

std::string VdaStatementName(const std::wstring& path)
{
    const std::string p = platform::ToUtf8(path);
    const size_t slash = p.find_last_of("/\\");
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (const size_t dot = base.find_last_of('.'); dot != std::string::npos) base.resize(dot);
    // The END check compares with this shortened name: "housing_v2.vda" gives "housing_".
    if (base.size() > 8) base.resize(8);
    return base;
}

bool ParseVdaBuffer(const char* data, size_t size, const std::string& name, std::vector<float>& points,
                    bool* countsMismatch, ioSkipReport& report)
{
    points.clear();
    if (countsMismatch) *countsMismatch = false;
    // Records of 80 columns and a line end (CR LF, or LF alone).
    const size_t length = size % 82 == 0 ? 82 : size % 81 == 0 ? 81 : 82;
    // Bytes after the last full record are ignored. A size that fits both lengths counts as 82:
    // 6642 bytes are 81 records of 82.
    const size_t count = size / length;
    if (count == 0) return false;
    auto record = [&](size_t r) {
        const char* rec = data + r * length;
        size_t n = 0;
        while (n < 80 && rec[n] != '\n' && rec[n] != '\r') ++n;
        return std::string_view(rec, n);
    };
    if (!StartsWithNoCase(record(count - 1), name + " = END")) return false;

    // The data columns (1 to 72) of every record, records joined by a blank.
    std::string text;
    // 72 data columns plus the joining blank make 73, so record r starts at 73 * r; the line
    // numbers below rely on it.
    text.reserve(count * 73);
    for (size_t r = 0; r < count; ++r) {
        std::string_view rec = record(r);
        if (rec.size() > 72) rec = rec.substr(0, 72);
        text += rec;
        text.append(73 - rec.size(), ' ');
    }
    const std::string_view first = record(0);
    size_t headerCount = 0;
    // The count stands 12 characters after the name, the length of " = HEADER / ": for "PART =
    // HEADER / 20" it is read from offset 16.
    if (first.size() > name.size() + 12) {
        // A count too large for an integer claims the whole file as well.
        const std::string field(first.substr(name.size() + 12));
        if (!ioIntegerOf(field, headerCount))
            headerCount = std::strtod(field.c_str(), nullptr) > 0 ? count : 0;
    }
    if (headerCount >= count) {
        ++report.junkLines;  // the header claims the whole file
        report.Note(1);
        return true;
    }
    size_t cursor = text.find('=', headerCount * 73);
    // Returns true because the file was recognised; the caller learns of the bad statement from
    // the flag and the emptied list.
    auto fail = [&](size_t at) {
        points.clear();
        if (countsMismatch) *countsMismatch = true;
        report.Note((long long)(at / 73) + 1);
        return true;
    };
    while (cursor != std::string::npos) {
        const size_t slash = text.find('/', cursor + 1);
        if (slash == std::string::npos) break;
        std::string command;
        for (size_t i = cursor + 1; i < slash; ++i)
            if (text[i] != ' ') command += Upper(text[i]);
        const bool pset = command == "PSET", mdi = command == "MDI";
        size_t next = text.find('=', slash);
        if (!pset && !mdi) {
            cursor = next;
            continue;
        }
        const size_t comma = text.find(',', slash);
        if (comma == std::string::npos) return fail(slash);
        long long n = 0;
        if (!ioIntegerOf(std::string_view(text).substr(slash + 1, comma - slash - 1), n)) return fail(slash);
        // An MDI entry is a point followed by a direction, so a count of 5 means 10 triples.
        const long long triples = (mdi ? 2 : 1) * n;
        size_t pos = comma + 1;
        // Values up to the next comma; the last one up to the next blank.
        for (long long t = 0; t < triples; ++t) {
            float p[3];
            for (int k = 0; k < 3; ++k) {
                // The last value has no comma after it: the name of the next statement follows, so
                // a blank, comma or '=' ends it.
                const bool last = t == triples - 1 && k == 2;
                size_t end;
                if (last) {
                    while (pos < text.size() && text[pos] == ' ') ++pos;
                    end = pos;
                    while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '=') ++end;
                } else {
                    end = text.find(',', pos);
                    if (end == std::string::npos) return fail(pos);
                }
                p[k] = float(VdaNumber(std::string_view(text).substr(pos, end - pos)));
                // After the last value pos stays on the character that ended it, so a comma there
                // is still seen by the check for surplus values.
                pos = last ? end : end + 1;
            }
            const bool keep = !mdi || t % 2 == 0;  // MDI: the point, not its direction
            if (!keep) continue;
            if (!ioUsablePoint(p)) {
                ++report.nonFiniteVertices;
                report.Note((long long)(pos / 73) + 1);
                continue;
            }
            points.insert(points.end(), p, p + 3);
        }
        next = text.find('=', pos);
        // A comma before the next '=' means the statement goes on past its announced count.
        const size_t extra = text.find(',', pos);
        if (extra != std::string::npos && (next == std::string::npos || extra < next)) return fail(extra);
        cursor = next;
    }
    return true;
}

int ReadVdaFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    std::vector<float> pts;
    bool mismatch = false;
    ioSkipReport report;
    if (!ParseVdaBuffer(file.Data(), file.Size(), VdaStatementName(path), pts, &mismatch, report)) return 0;
    file.Close();
    if (mismatch)
        ctx.AddMessage(L"A point statement of the file holds another number of values than it announces (line " +
                       std::to_wstring(report.firstProblemLine) + L"); no point was imported.");
    else if (report.Any())
        ctx.AddMessage(report.Describe(L"VDA-FS"));
    // Repeated points are merged here, so the cloud can hold fewer points than the statements
    // list.
    ReBPlusTree tree(int(pts.size() / 3));
    for (size_t i = 0; i + 2 < pts.size(); i += 3) tree.InsertVertex(&pts[i]);
    // Still 1 without points or model: the file itself was recognised as VDA-FS.
    if (tree.GetNumOfDistinctVertices() == 0 || ctx.m_pModel == nullptr) return 1;
    std::vector<RePoint<float>> distinct;
    tree.GetDistinctVertex(distinct);
    auto* cloud = new RePointCloud;
    cloud->SetNumOfPoints(int(distinct.size()));
    for (size_t i = 0; i < distinct.size(); ++i) cloud->SetPointAt(int(i), RePointCloudPoint(distinct[i]));
    ctx.AdoptEntity(cloud);
    return 1;
}
