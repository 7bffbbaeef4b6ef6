#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "io/ioFileReadWrite.h"
#include "io/ioLineSource.h"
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
    const std::string path = (std::filesystem::temp_directory_path() / "io_core_large.xyz").string();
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
