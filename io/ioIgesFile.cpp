/*
 * Turns the point entities of a fixed-record IGES file into point clouds. ParseIgesBuffer locates
 * the sections from the last record, follows each directory entry to its parameter records and
 * copies the coordinates out unscaled. ReadIgesFile then settles the unit factor from the global
 * section, and only after that does MakeCloud scale and merge the points, since the factor is
 * applied there. Finished clouds go to the context, which takes them over.
 */
#include "io/ioIgesFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioFileReadWrite.h"
#include "io/ioTextScan.h"
#include "kernel/ReBPlusTree.h"
#include "kernel/RePointCloud.h"

namespace {

// A view of the file as equal-length records, numbered from 0. It owns nothing, so the buffer must
// outlive it and the views it returns, and record numbers are not checked: callers must keep them
// below Count().
class Records {
public:
    Records(const char* data, size_t count, size_t length) : m_data(data), m_count(count), m_length(length) {}
    size_t Count() const { return m_count; }
    // Columns [from, to] (1-based, inclusive) of record r; shorter when the
    // record's line ends first.
    std::string_view Columns(size_t r, int from, int to) const
    {
        const char* rec = m_data + r * m_length;
        size_t n = 0;
        while (n < 80 && rec[n] != '\n' && rec[n] != '\r') ++n;
        const size_t b = size_t(from - 1), e = size_t(to);
        if (b >= n) return {};
        return {rec + b, std::min(e, n) - b};
    }
    long long Int(size_t r, int from, int to) const
    {
        long long v = 0;
        // An unreadable field counts as 0, which the callers' tests for pointers and line counts
        // below 1 then reject.
        return ioIntegerOf(Columns(r, from, to), v) ? v : 0;
    }
    char At(size_t r, int col) const
    {
        const std::string_view f = Columns(r, col, col);
        return f.empty() ? ' ' : f[0];
    }

private:
    const char* m_data;
    size_t m_count;
    size_t m_length;
};

// True when a parameter string starts with the entity type number.
bool HeadIs(std::string_view head, long long type)
{
    long long v = 0;
    return ioIntegerOf(head, v) && v == type;
}

// The numbers of a parameter string, split at commas; the last ends at ";".
std::vector<double> ParameterNumbers(const std::string& s)
{
    std::vector<double> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && s[j] != ',' && s[j] != ';') ++j;
        // An empty field still adds a 0, so later values keep their positions: "2,3,,1.5;" gives
        // 2, 3, 0, 1.5.
        out.push_back(IgesNumber(std::string_view(s).substr(i, j - i)));
        if (j >= s.size() || s[j] == ';') break;
        i = j + 1;
    }
    return out;
}

}  // namespace

double IgesNumber(std::string_view text)
{
    char buf[64] = {};
    size_t n = 0;
    for (char c : text) {
        // The last byte stays zero to end the string for strtod, so at most 63 characters count.
        if (n + 1 >= sizeof(buf)) break;
        if (c == ' ' && n == 0) continue;
        // strtod does not know the D exponent: "1.5D3" is read as "1.5E3", giving 1500.
        buf[n++] = (c == 'D' || c == 'd') ? 'E' : c;
    }
    return std::strtod(buf, nullptr);
}

bool ParseIgesBuffer(const char* data, size_t size, ioIgesData& out, ioSkipReport& report)
{
    out = ioIgesData();
    size_t length = 0;
    // 82 is tried first, so a size divisible by both, such as 6642, is taken as 81 records of 82
    // bytes. An empty file leaves length at 0 and is refused, which keeps Count() - 1 below from
    // wrapping.
    if (size > 0 && size % 82 == 0) length = 82;
    else if (size > 0 && size % 81 == 0) length = 81;
    if (length == 0) {
        out.error = "not a whole number of records";
        return false;
    }
    const Records rec(data, size / length, length);
    const size_t last = rec.Count() - 1;
    if (rec.At(last, 73) != 'T' || rec.At(last, 1) != 'S' || rec.At(last, 9) != 'G' || rec.At(last, 17) != 'D' ||
        rec.At(last, 25) != 'P') {
        out.error = "no terminate record";
        return false;
    }
    const long long S = rec.Int(last, 2, 8), G = rec.Int(last, 10, 16), D = rec.Int(last, 18, 24);
    // With the sum at most last, every global and directory record read below lies before the
    // terminate record.
    if (S < 0 || G < 0 || D < 0 || S + G + D > (long long)last) {
        out.error = "section counts beyond the file";
        return false;
    }
    for (long long r = S; r < S + G; ++r) {
        out.globalSection += rec.Columns(size_t(r), 1, 80);
        out.globalSection += '\n';
    }
    const long long P0 = S + G + D;  // first parameter record
    // A directory entry takes two records. With S = 1 and G = 3, entry k = 2 is in records 8 and
    // 9.
    for (long long k = 0; k < D / 2; ++k) {
        const size_t d1 = size_t(S + G + 2 * k), d2 = d1 + 1;
        const long long type = rec.Int(d1, 1, 8);
        if (type != 106 && type != 116) continue;
        const long long pointer = rec.Int(d1, 9, 16);
        const long long lines = rec.Int(d2, 25, 32);
        const long long form = rec.Int(d2, 33, 40);
        // Pointers count from 1 within the parameter section, so pointer 1 means record P0.
        const long long first = P0 + pointer - 1;
        if (pointer < 1 || first >= (long long)last || lines < 1 || first + lines > (long long)last) {
            ++report.shortFaces;
            report.Note((long long)d1 + 1);
            continue;
        }
        const std::string_view head = rec.Columns(size_t(first), 1, 64);
        const size_t comma = head.find(',');
        // The parameters must repeat the directory's type; an entry that disagrees is passed over
        // uncounted.
        if (comma == std::string_view::npos || !HeadIs(head.substr(0, comma), type)) continue;
        std::string params(head.substr(comma + 1));
        for (long long l = 1; l < lines; ++l) params += rec.Columns(size_t(first + l), 1, 64);
        const std::vector<double> num = ParameterNumbers(params);
        auto finite3 = [](const double* p) { return ioUsablePoint(p); };
        if (type == 116) {
            if (num.size() < 3) continue;
            if (!finite3(num.data())) {
                ++report.nonFiniteVertices;
                report.Note(first + 1);
                continue;
            }
            out.points.insert(out.points.end(), {float(num[0]), float(num[1]), float(num[2])});
            continue;
        }
        if (num.size() < 2) continue;
        int flag = 0;
        // Numbers per point: form 3 has six, of which the first three are the position. Other
        // forms are skipped.
        const int stride = form == 2 ? 3 : form == 3 ? 6 : 0;
        if (stride == 0 || !ioIntegerOf(num[0], flag) || flag != form) continue;
        long long n = -1;
        // The flag and the count come before the points, so 8 numbers in form 2 hold (8 - 2) / 3 =
        // 2 points. Limiting n to this also bounds the reserve below and keeps p inside num.
        const long long fit = (long long)(num.size() - 2) / stride;
        if (!ioIntegerOf(num[1], n) || n < 0 || n > fit) {
            // A count the parameters cannot hold: read those present.
            ++report.junkLines;
            report.Note(first + 1);
            n = std::max(0LL, fit);
        }
        std::vector<float> cloud;
        cloud.reserve(size_t(n) * 3);
        for (long long i = 0; i < n; ++i) {
            const double* p = &num[2 + size_t(i * stride)];
            if (!finite3(p)) {
                ++report.nonFiniteVertices;
                report.Note(first + 1);
                continue;
            }
            cloud.insert(cloud.end(), {float(p[0]), float(p[1]), float(p[2])});
        }
        out.clouds.push_back(std::move(cloud));
    }
    return true;
}

namespace {

// A cloud of the distinct scaled points, null when there are none.
RePointCloud* MakeCloud(const std::vector<float>& xyz, double factor)
{
    ReBPlusTree tree(int(xyz.size() / 3));
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        // Scaled in double and narrowed once, so points are merged by their final coordinates.
        const float p[3] = {float(xyz[i] * factor), float(xyz[i + 1] * factor), float(xyz[i + 2] * factor)};
        tree.InsertVertex(p);
    }
    if (tree.GetNumOfDistinctVertices() == 0) return nullptr;
    std::vector<RePoint<float>> pts;
    tree.GetDistinctVertex(pts);
    auto* cloud = new RePointCloud;
    cloud->SetNumOfPoints(int(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) cloud->SetPointAt(int(i), RePointCloudPoint(pts[i]));
    return cloud;
}

}  // namespace

int ReadIgesFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    ioIgesData d;
    ioSkipReport report;
    if (!ParseIgesBuffer(file.Data(), file.Size(), d, report)) return 0;
    // The parsed data holds its own copies, so the file's memory can go before the clouds are
    // built.
    file.Close();
    // A temporary reader object, used only to decode the unit; if that fails, the context keeps
    // the factor it came with.
    ioFileReadWrite_c unit;
    if (unit.ReadIgesUnitFlag(d.globalSection.c_str())) {
        ctx.m_dUnitFactor = unit.m_dUnitFactor;
        ctx.m_nFileUnit = unit.m_nFileUnit;
    }
    if (report.Any()) ctx.AddMessage(report.Describe(L"IGES"));
    auto add = [&](RePointCloud* cloud) {
        if (cloud != nullptr) ctx.AdoptEntity(cloud);
    };
    for (const std::vector<float>& c : d.clouds) add(MakeCloud(c, ctx.m_dUnitFactor));
    add(MakeCloud(d.points, ctx.m_dUnitFactor));
    return 1;
}
