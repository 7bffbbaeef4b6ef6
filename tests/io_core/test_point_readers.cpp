#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/ioFileReadWrite.h"
#include "io/ioLineSource.h"
#include "kernel/ReBPlusTree.h"
#include "kernel/ReCurve.h"
#include "kernel/RePointCloud.h"

namespace {

// A reader with the fixture open as the importer opens text files; it owns
// what it produced since no model is bound.
struct TextReader : ioFileReadWrite_c {
    explicit TextReader(const std::string& rel, double unit = 1.0)
    {
        m_dUnitFactor = unit;
        const std::string path = std::string(OMBRIX_DATA_DIR) + "/" + rel;
        opened = m_File.Open(std::wstring(path.begin(), path.end()).c_str(), CFile::modeRead | CFile::typeText) != 0;
    }
    ~TextReader() override
    {
        for (ReEntity* e : m_vecEntities) delete e;
    }
    RePointCloud* Cloud() const
    {
        for (ReEntity* e : m_vecEntities)
            if (auto* c = dynamic_cast<RePointCloud*>(e)) return c;
        return nullptr;
    }
    bool opened = false;
};

void ExpectPoint(const RePointCloud& c, int i, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(c.GetPointAt(i)[0], x) << "point " << i;
    EXPECT_FLOAT_EQ(c.GetPointAt(i)[1], y) << "point " << i;
    EXPECT_FLOAT_EQ(c.GetPointAt(i)[2], z) << "point " << i;
}

} // namespace

TEST(ScanThreeFloats, ReadsLikeThePercentFFormat)
{
    const struct {
        const char* line;
        int n;
        float first;
    } cases[] = {
        {"1 2 3", 3, 1}, {"1,2;3", 3, 1}, {"  +1.5e1\t-2 .5 junk", 3, 15}, {"1.5-2.5 3", 3, 1.5f},
        {"4 5", 2, 4},   {"x 1 2 3", 0, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        float p[3] = {};
        EXPECT_EQ(ScanThreeFloats(c.line, p), c.n) << c.line;
        if (c.n > 0) {
            EXPECT_FLOAT_EQ(p[0], c.first) << c.line;
        }
    }
}

TEST(PointTextReader, SeparatorsReadAlikeAndRepeatsAreMerged)
{
    TextReader r("io_core/separators.xyz", 10.0);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.ReadPointTextFile(L""), 1);
    ASSERT_EQ(r.m_vecEntities.size(), 1u);
    const RePointCloud* c = r.Cloud();
    ASSERT_NE(c, nullptr);
    // 1,2,3 repeats as "1 2 3 extra": kept once, at its first position.
    ASSERT_EQ(c->GetNumOfPoints(), 4);
    ExpectPoint(*c, 0, 10, 20, 30);
    ExpectPoint(*c, 1, 40, 50, 60);
    ExpectPoint(*c, 2, 70, 80, 90);
    ExpectPoint(*c, 3, 100, 110, 120);
    EXPECT_EQ(r.m_bHasMessage, 0);
}

TEST(PointTextReader, AscSkipsUpperCaseSHeadersAndMergesAFlatSet)
{
    TextReader r("io_core/flat.asc");
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.ReadAscFile(L""), 1);
    const RePointCloud* c = r.Cloud();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->GetNumOfPoints(), 4);  // z is flat; (0 0 5) repeats
    ExpectPoint(*c, 0, 0, 0, 5);
    ExpectPoint(*c, 3, 2, 2, 5);

    // The same lines as an .xyz file: "S header line 1 2 3" does not begin
    // with numbers either, so the result is the same.
    TextReader x("io_core/flat.asc");
    ASSERT_EQ(x.ReadPointTextFile(L""), 1);
    EXPECT_EQ(x.Cloud()->GetNumOfPoints(), 4);
}

TEST(PointTextReader, JunkCrlfAndNonFiniteLinesAreSkippedAndCounted)
{
    TextReader r("bad/xyz_mixed_columns_crlf_nonfinite.xyz");
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.ReadPointTextFile(L""), 1);
    const RePointCloud* c = r.Cloud();
    ASSERT_NE(c, nullptr);
    // 1 2 3, 7 8 9 (extra columns ignored), -3 -2 -1; nan, inf and the
    // overflowing 1e50 are counted and reported.
    ASSERT_EQ(c->GetNumOfPoints(), 3);
    ExpectPoint(*c, 1, 7, 8, 9);
    ExpectPoint(*c, 2, -3, -2, -1);
    EXPECT_EQ(r.m_bHasMessage, 1);
    EXPECT_NE(r.m_strMessage.find(L"3 point"), std::wstring::npos);
}

TEST(PointTextReader, FileWithoutPointsGivesNothing)
{
    TextReader r("io_core/words.txt");
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.ReadPointTextFile(L""), 0);
    EXPECT_TRUE(r.m_vecEntities.empty());
    ioFileReadWrite_c closed;  // no file at all
    EXPECT_EQ(closed.ReadAscFile(L""), 0);
}

TEST(CurveFileReader, CurvesPerBlockAndOneCloudOfAllPoints)
{
    TextReader r("io_core/curves.ibl", 2.0);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.ReadIblFile(L""), 1);
    int curves = 0;
    for (ReEntity* e : r.m_vecEntities)
        if (auto* c = dynamic_cast<ReBCurve*>(e)) {
            ++curves;
            EXPECT_LE(c->GetDegree(), 3);
            RePoint<double> b;
            ASSERT_TRUE(c->EvaluatePoint(c->GetKnotAt(0), b));
        }
    // Points before the first "begin curve", the five-point block, and the
    // last block; the empty block between gives none.
    EXPECT_EQ(curves, 3);
    const RePointCloud* cloud = r.Cloud();
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetNumOfPoints(), 9);  // not merged
    ExpectPoint(*cloud, 8, 12, 10, 10);
    EXPECT_EQ(r.m_vecEntities.back(), cloud);
}

TEST(CurveInterpolation, CubicPassesThroughItsPoints)
{
    std::vector<RePoint<double>> pts{{0, 0, 0}, {1, 2, 0}, {2, 3, 1}, {4, 3, 1}, {5, 1, 0}, {7, 0, 0}};
    std::unique_ptr<ReBCurve> c(ReBCurve::s_MakeBcurveByInterpolatingPoints(pts, 3, 0, 1));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetDegree(), 3);
    EXPECT_EQ(c->GetNumOfCtrlPnts(), 6);
    // Chord-length parameters: every point is hit at its parameter.
    double total = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) total += pts[i].DistanceToPoint(pts[i - 1]);
    double t = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i > 0) t += pts[i].DistanceToPoint(pts[i - 1]) / total;
        RePoint<double> q;
        ASSERT_TRUE(c->EvaluatePoint(std::min(t, 1.0), q));
        EXPECT_NEAR(q.DistanceToPoint(pts[i]), 0.0, 1e-9) << i;
    }
    // Two points give a line; one point, or one point repeated, gives none.
    std::unique_ptr<ReBCurve> line(ReBCurve::s_MakeBcurveByInterpolatingPoints({{0, 0, 0}, {2, 0, 0}}, 3));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->GetDegree(), 1);
    EXPECT_EQ(ReBCurve::s_MakeBcurveByInterpolatingPoints({{1, 1, 1}, {1, 1, 1}}, 3), nullptr);
}

TEST(PointTextReader, LargeFileKeepsFileOrderAcrossBlocksAndThreads)
{
    // Large enough for the parallel path and for several blocks' worth of
    // lines to be split between workers: every 7th line repeats an earlier
    // point, every 11th is junk, lines end in CR LF.
    const std::string path = (std::filesystem::temp_directory_path() / ("io_core_large-" + std::to_string(::getpid()) + ".xyz")).string();
    std::vector<std::array<int, 3>> expect;
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 60000; ++i) {
            if (i % 11 == 5) {
                out << "junk line " << i << "\r\n";
            } else if (i % 7 == 3 && i > 10) {
                out << "0;1;2\r\n";  // the first point again
            } else {
                out << i << ' ' << (i + 1) << ',' << (i + 2) << "\r\n";
                expect.push_back({i, i + 1, i + 2});
            }
        }
        out << "-5 -6 -7";  // last line without its line end
        expect.push_back({-5, -6, -7});
    }
    ioFileReadWrite_c r;
    r.m_dUnitFactor = 1.0;
    ASSERT_TRUE(r.m_File.Open(std::wstring(path.begin(), path.end()).c_str(), CFile::modeRead | CFile::typeText));
    ASSERT_EQ(r.ReadPointTextFile(L""), 1);
    std::unique_ptr<ReEntity> owned(r.m_vecEntities.at(0));
    const auto* c = dynamic_cast<RePointCloud*>(owned.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->GetNumOfPoints(), static_cast<int>(expect.size()));
    for (std::size_t i = 0; i < expect.size(); i += 997)
        ExpectPoint(*c, static_cast<int>(i), float(expect[i][0]), float(expect[i][1]), float(expect[i][2]));
    ExpectPoint(*c, static_cast<int>(expect.size()) - 1, -5, -6, -7);
}

namespace {

// One number as "%f" converts it: std::from_chars, with too large giving
// infinity and too small zero.
float ReferenceFloat(const std::string& text)
{
    float v = 0.0f;
    const char* b = text.data();
    if (*b == '+') ++b;
    auto [end, ec] = std::from_chars(b, text.data() + text.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        double d = 0.0;
        std::from_chars(b, text.data() + text.size(), d, std::chars_format::general);
        v = static_cast<float>(d);
    }
    return v;
}

} // namespace

TEST(ScanThreeFloats, EveryNumberConvertsToTheSameBitsAsFromChars)
{
    std::vector<std::string> numbers = {
        "0", "-0", "+0.0", "47.318863", "-95.046364", "1e-22", "1e22", "9007199254740993", "1.00000005960464477539",
        // exactly halfway between two floats as a double, and next to it
        "16777217", "16777219", "1.000000059604644775390625", "16777217.0", "167772170e-1", "33554435.000",
        "1.000000059604644775", "1.000000059604644776", "0.1",
        // within a few double steps of halfway between two floats
        "1710443649291992e-13", "24.15299892425537", "3146900683593750e-11", "8.15989065170288", "3.4028235e38", "3.5e38", "1e-46", "1.4e-45",
        "1e39", "123456789012345678901234", "0.0000000000000000000000001", "5.", ".5", "-.5e1", "1.5e", "2e+", "7E3",
        "1e0005", "00000000000000000000012.5", "inf", "-Infinity", "nan", "0x1p3", "1.17549435e-38"};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // Random digit strings with a point and sometimes an exponent.
        std::string s = (rng() & 1) ? "-" : "";
        const int digits = 1 + static_cast<int>(rng() % 20);
        const int point = static_cast<int>(rng() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) s += '.';
            s += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 3 == 0) s += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
        numbers.push_back(s);
    }
    for (const std::string& n : numbers) {
        float p[3] = {};
        const int got = ScanThreeFloats(n + " 1 2", p);
        const float want = ReferenceFloat(n);
        float unused = 0.0f;
        const char* start = n.data() + (n[0] == '+');
        const bool converts = std::from_chars(start, n.data() + n.size(), unused).ptr != start;
        if (!converts) {
            EXPECT_EQ(got, 0) << n;
            continue;
        }
        ASSERT_GE(got, 1) << n;
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(p[0])) << n;
        else
            EXPECT_EQ(std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(want)) << n;
    }
}

namespace {

// A point file with repeats (exact, as -0 for 0, and in other spellings),
// junk and header lines, CR LF ends, non-finite values, a flat axis and one
// line of 4 MB, long enough to be read in several blocks and split between
// threads.
std::string WriteMixedPointFile()
{
    const std::string path = (std::filesystem::temp_directory_path() / ("io_core_threads-" + std::to_string(::getpid()) + ".xyz")).string();
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(5);
    out << "S header 1 2 3\n";
    for (int i = 0; i < 60000; ++i) {
        if (i == 9000) out << "1 2 7 " << std::string(4 << 20, 'x') << "\n";
        const int r = static_cast<int>(rng() % 100);
        if (r < 5)
            out << "junk " << i << "\r\n";
        else if (r < 7)
            out << "Skipped in asc files 1 2 3\n";
        else if (r < 8)
            out << "nan 1 2\n";
        else if (r < 20)
            out << (rng() % 50) * 0.25 << ";" << -0.0 << ",  7\n";  // repeats, -0 for 0
        else if (r < 25)
            out << "0 0 7.000\n";
        else
            out << (rng() % 100000) * 0.001 << ' ' << (rng() % 1000) * 0.5 << "\t7 extra\r\n";
    }
    out << "99 98 7";  // last line without its line end
    return path;
}

struct ReadResult {
    int returned = 0;
    std::vector<std::array<std::uint32_t, 3>> points;
    std::wstring message;
};

ReadResult ReadWithThreads(const std::string& path, int threads, bool asc)
{
    ioFileReadWrite_c r;
    r.m_dUnitFactor = 0.001;
    r.m_nReadThreads = threads;
    EXPECT_TRUE(r.m_File.Open(std::wstring(path.begin(), path.end()).c_str(), CFile::modeRead | CFile::typeText));
    ReadResult res;
    res.returned = asc ? r.ReadAscFile(L"") : r.ReadPointTextFile(L"");
    for (ReEntity* e : r.m_vecEntities) {
        std::unique_ptr<ReEntity> owned(e);
        if (auto* c = dynamic_cast<RePointCloud*>(e)) {
            EXPECT_EQ(c->GetNumOfDeletedPoints(), 0);
            for (const RePointCloudPoint& p : c->m_Points)
                res.points.push_back({std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
                                      std::bit_cast<std::uint32_t>(p[2])});
        }
    }
    res.message = r.m_strMessage;
    return res;
}

// The merge as documented, through the kernel's coincident-point tree.
std::vector<std::array<std::uint32_t, 3>> MergeWithTree(const std::vector<std::array<float, 3>>& pts, double unit)
{
    double lo[3] = {1e16, 1e16, 1e16}, hi[3] = {-1e16, -1e16, -1e16};
    for (const auto& p : pts)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double(p[a]));
            hi[a] = std::max(hi[a], double(p[a]));
        }
    ReBPlusTree tree;
    std::vector<std::array<std::uint32_t, 3>> out;
    for (const auto& p : pts) {
        float q[3];
        for (int a = 0; a < 3; ++a) {
            const double c = (hi[a] + lo[a]) / 2, h = (hi[a] - lo[a]) / 2;
            q[a] = h > 0 ? static_cast<float>((p[a] - c) / h) : 0.0f;
        }
        const int before = tree.GetNumOfDistinctVertices();
        if (tree.InsertVertex(q) == before)
            out.push_back({std::bit_cast<std::uint32_t>(static_cast<float>(p[0] * unit)),
                           std::bit_cast<std::uint32_t>(static_cast<float>(p[1] * unit)),
                           std::bit_cast<std::uint32_t>(static_cast<float>(p[2] * unit))});
    }
    return out;
}

} // namespace

TEST(PointTextReader, AnyThreadCountGivesTheOneThreadResult)
{
    const std::string path = WriteMixedPointFile();
    for (bool asc : {false, true}) {
        const ReadResult one = ReadWithThreads(path, 1, asc);
        ASSERT_EQ(one.returned, 1);
        // The one-thread read against the documented merge of the file's
        // point lines.
        std::vector<std::array<float, 3>> lines;
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            float p[3];
            if (line.empty() || (asc && line[0] == 'S') || ScanThreeFloats(line, p) != 3) continue;
            if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) lines.push_back({p[0], p[1], p[2]});
        }
        EXPECT_EQ(one.points, MergeWithTree(lines, 0.001));
        EXPECT_GT(lines.size(), one.points.size() + 1000);  // the file does repeat points
        EXPECT_NE(one.message.find(L" point(s) with an infinite, undefined or far out of range coordinate were skipped."),
                  std::wstring::npos);

        for (int threads : {2, 3, 8}) {
            const ReadResult many = ReadWithThreads(path, threads, asc);
            EXPECT_EQ(many.returned, 1);
            EXPECT_EQ(many.points, one.points) << threads << " threads";
            EXPECT_EQ(many.message, one.message);
        }
    }
}

TEST(PointCloudBuilder, MergesLikeTheTreeForAnyThreadCount)
{
    // A flat z axis, +0 and -0, points one float step apart (distinct) and
    // exact repeats, shuffled.
    std::vector<std::array<float, 3>> pts;
    for (int i = 0; i < 3000; ++i) {
        const float x = static_cast<float>(i % 97) * 0.5f;
        pts.push_back({x, (i % 2) ? 0.0f : -0.0f, 4.0f});
        pts.push_back({std::nextafter(x, 100.0f), 1.0f, 4.0f});
    }
    std::shuffle(pts.begin(), pts.end(), std::mt19937(3));
    std::list<RePoint<float>> list;
    for (const auto& p : pts) list.emplace_back(p[0], p[1], p[2]);
    const auto expect = MergeWithTree(pts, 2.0);
    for (int threads : {1, 4}) {
        ioFileReadWrite_c r;
        r.m_dUnitFactor = 2.0;
        r.m_nReadThreads = threads;
        std::unique_ptr<RePointCloud> cloud(r.BuildPointCloud(list));
        ASSERT_TRUE(cloud);
        std::vector<std::array<std::uint32_t, 3>> got;
        for (const RePointCloudPoint& p : cloud->m_Points)
            got.push_back({std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
                           std::bit_cast<std::uint32_t>(p[2])});
        EXPECT_EQ(got, expect) << threads << " threads";
    }
    ioFileReadWrite_c r;
    EXPECT_EQ(r.BuildPointCloud({}), nullptr);
}

TEST(PointCloudArray, ThreadedResizeCopyEraseAndBoxMatchOneThread)
{
    // Large enough for the threaded paths.
    const int n = 300000;
    RePointCloud a, b;
    a.SetNumOfPoints(n, 1);
    b.SetNumOfPoints(n, 4);
    ASSERT_EQ(b.GetNumOfPoints(), n);
    for (int i = 0; i < n; ++i) {
        const float v = static_cast<float>(i % 1000) - 500.0f;
        a.GetPointAt(i).Set(v, -v, (i % 3) ? 0.0f : -0.0f);
        b.GetPointAt(i).Set(v, -v, (i % 3) ? 0.0f : -0.0f);
        EXPECT_EQ(b.GetPointAt(i).m_dwFlag, a.GetPointAt(i).m_dwFlag);
    }
    EXPECT_EQ(std::memcmp(&b.GetPointAt(n - 1).m_Color, &a.GetPointAt(n - 1).m_Color, sizeof(ReColor)), 0);
    a.GetPointAt(7).SetDeleted(1);
    b.GetPointAt(7).SetDeleted(1);
    a.GetPointAt(n - 1).SetSelected(1);
    a.UpdateAfterDeletion();
    EXPECT_EQ(a.GetNumOfDeletedPoints(), 1);
    EXPECT_EQ(a.GetNumOfSelectedPoints(), 1);

    // Box: the same bits as one pass, the sign of zero included; a point
    // that is not a number only counts where one pass counts it.
    auto boxBits = [](RePointCloud& c) {
        c.CalculateBox();
        std::vector<std::uint64_t> bits;
        for (const RePoint<double>& p : {c.m_Box.GetMinPoint(), c.m_Box.GetMaxPoint()})
            for (int k = 0; k < 3; ++k) bits.push_back(std::bit_cast<std::uint64_t>(p[k]));
        return bits;
    };
    auto serialBox = [](const RePointCloud& c) {
        ReBox box;
        for (const auto& p : c.m_Points)
            if (!p.IsDeleted()) box.AddPoint(p[0], p[1], p[2]);
        std::vector<std::uint64_t> bits;
        for (const RePoint<double>& p : {box.GetMinPoint(), box.GetMaxPoint()})
            for (int k = 0; k < 3; ++k) bits.push_back(std::bit_cast<std::uint64_t>(p[k]));
        return bits;
    };
    EXPECT_EQ(boxBits(a), serialBox(a));
    a.GetPointAt(n / 2).Set(std::nanf(""), 1, 1);
    EXPECT_EQ(boxBits(a), serialBox(a));
    a.GetPointAt(0).Set(std::nanf(""), 1, 1);
    EXPECT_EQ(boxBits(a), serialBox(a));

    // Copy, growth by push_back and erase keep points and order.
    RePointCloud copy(b);
    ASSERT_EQ(copy.GetNumOfPoints(), n);
    copy.AddPoint(copy.GetPointAt(3));  // a point of the array itself
    EXPECT_EQ(copy.GetPointAt(n)[0], b.GetPointAt(3)[0]);
    EXPECT_EQ(copy.m_Points.emplace_back(1.0f, 2.0f, 3.0f)[2], 3.0f);
    copy.m_Points.pop_back();
    EXPECT_EQ(copy.RemoveDeletedPoints(), 1);
    EXPECT_EQ(copy.GetNumOfPoints(), n);
    EXPECT_EQ(copy.GetPointAt(7)[0], b.GetPointAt(8)[0]);
    copy.SetNumOfPoints(5);
    EXPECT_EQ(copy.GetNumOfPoints(), 5);
    copy.SetNumOfPoints(400000);
    EXPECT_EQ(copy.GetPointAt(399999)[0], 0.0f);
    EXPECT_EQ(copy.GetPointAt(4)[0], b.GetPointAt(4)[0]);

    // Points appended by parts land in part order, each part's in its order.
    RePointCloud parts;
    parts.AddPoint(RePointCloudPoint(-1, -1, -1));
    const std::vector<std::size_t> bounds{0, 100000, 100000, 250000};
    std::vector<std::size_t> made(3, 0);
    parts.m_Points.AppendByParts(bounds, [&](int t, float* xyz) {
        const float k = static_cast<float>(bounds[static_cast<std::size_t>(t)] + made[static_cast<std::size_t>(t)]++);
        xyz[0] = k;
        xyz[1] = static_cast<float>(t);
        xyz[2] = 0.5f;
    });
    ASSERT_EQ(parts.GetNumOfPoints(), 250001);
    for (int i = 1; i <= 250000; i += 4999) {
        EXPECT_EQ(parts.GetPointAt(i)[0], static_cast<float>(i - 1)) << i;
        EXPECT_EQ(parts.GetPointAt(i)[1], i - 1 < 100000 ? 0.0f : 2.0f) << i;
        EXPECT_EQ(parts.GetPointAt(i).m_dwFlag, 0u);
    }
    EXPECT_EQ(parts.GetPointAt(0)[0], -1.0f);
}
