// Curve files: ".ibl" blocks, text points with any separator, IGES copious
// data with transformations and units (files written here column by column),
// and the import into the page's curves with its messages.
#include "curve/CurveFileImport.h"
#include "talvexres/ResourceIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// One IGES record: data padded to 72 columns, the section letter, the sequence number.
std::string Record(const std::string& data, char section, int seq, const char* eol)
{
    std::string r = data;
    r.resize(72, ' ');
    char tail[32];
    std::snprintf(tail, sizeof tail, "%c%7d", section, seq);
    return r + tail + eol;
}

std::string Field8(long v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%8ld", v);
    return b;
}

struct IgesEntity {
    int type;
    int form;
    std::string params;  // without the leading "type,"
};

// A whole IGES file: one start record, the global section holding `global`,
// the entities, the terminate record.
std::string IgesFile(const std::string& global, const std::vector<IgesEntity>& entities, const char* eol = "\n")
{
    std::string out = Record("curve test", 'S', 1, eol);
    int g = 0;
    for (std::size_t at = 0; at < global.size(); at += 72)
        out += Record(global.substr(at, 72), 'G', ++g, eol);
    std::string directory, parameters;
    int d = 0, p = 0;
    for (const IgesEntity& e : entities) {
        const std::string text = std::to_string(e.type) + "," + e.params;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size(); at += 64)
            lines.push_back(text.substr(at, 64));
        const int pointer = p + 1, de = d + 1;
        directory += Record(Field8(e.type) + Field8(pointer) + Field8(0) + Field8(0) + Field8(0) + Field8(0) +
                                Field8(0) + Field8(0) + Field8(0),
                            'D', ++d, eol);
        directory += Record(Field8(e.type) + Field8(0) + Field8(0) + Field8(static_cast<long>(lines.size())) +
                                Field8(e.form),
                            'D', ++d, eol);
        for (auto& l : lines) {
            l.resize(64, ' ');
            parameters += Record(l + Field8(de), 'P', ++p, eol);
        }
    }
    out += directory + parameters;
    char t[80];
    std::snprintf(t, sizeof t, "S%7dG%7dD%7dP%7d", 1, g, d, p);
    return out + Record(t, 'T', 1, eol);
}

// Global section with the given units flag and name; the file name is
// padded by `pad` characters to move the later parameters along.
std::string Global(const std::string& flag, const std::string& name, int pad = 0)
{
    const std::string file(static_cast<std::size_t>(8 + pad), 'f');
    return "1H,,1H;,4Hpart," + std::to_string(file.size()) + "H" + file + ",5Hsystm,3Hver,32,38,6,308,15,4Hpart,1.0," +
           flag + "," + name + ",1,0.01,15H20260101.120000,1.0E-6,100.0,2Hme,2Hus,11,0;";
}

std::string Coordinates(const std::vector<std::array<double, 3>>& pts)
{
    std::string s = "2," + std::to_string(pts.size());
    for (const auto& p : pts)
        for (double v : p) {
            char b[32];
            std::snprintf(b, sizeof b, ",%.6g", v);
            s += b;
        }
    return s + ";";
}

std::filesystem::path Write(const std::string& name, const std::string& text)
{
    const auto path = std::filesystem::temp_directory_path() / ("ombrix_curvefile_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(CurveFileImport, IblBlocksAndTextSeparators)
{
    const auto ibl = ReadIblCurves("Closed Index3d\nBegin Section\nBegin Curve\n1 0 0 0\n2 1 0 0\n3 2 1 0\n"
                                   "BEGIN CURVE\n1\t5;5,5\nnot a point\n2 6 5 5\n3 7 6 5",
                                   1e-3);
    ASSERT_EQ(ibl.curves.size(), 2u);
    EXPECT_EQ(ibl.curves[0].size(), 3u);
    EXPECT_EQ(ibl.curves[1].size(), 3u);  // the trailing block without a marker
    EXPECT_NEAR(ibl.curves[1][0][0], 5e-3, 1e-12);
    EXPECT_EQ(ibl.nImportedSmoothing, 0);

    const auto txt = ReadTextCurves("1,2,3\n1;2;3\r\n1\t2\t3\n  1 2 3  \n   \n4 5 6\nx y z\n7 8 9\n", 1.0);
    ASSERT_EQ(txt.curves.size(), 2u);
    ASSERT_EQ(txt.curves[0].size(), 4u);
    for (const auto& p : txt.curves[0])
        EXPECT_TRUE(p == RePoint<double>(1, 2, 3));
    EXPECT_EQ(txt.curves[1].size(), 2u);
    EXPECT_EQ(txt.nImportedSmoothing, 1);
}

TEST(CurveFileImport, IgesCopiousDataTransformsAndUnits)
{
    // A quarter turn about z and a shift, then a point sequence with a
    // repeated point, one with flag 1 (skipped), and a later matrix that
    // does not reach the earlier points.
    const std::vector<IgesEntity> entities = {
        {124, 0, "0.,-1.,0.,10.,1.,0.,0.,20.,0.,0.,1.,30.;"},
        {106, 12, Coordinates({{1, 0, 0}, {2, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 1, 1}})},
        {106, 12, "1,2,0.,0.,1.,1.;"},
        {124, 0, "1.,0.,0.,0.,0.,1.,0.,0.,0.,0.,1.,0.;"},
        {106, 12, Coordinates({{0, 0, 0}, {1, 1, 1}})},
    };
    const std::string lf = IgesFile(Global("3", "2HMM"), entities, "\n");
    const std::string crlf = IgesFile(Global("3", "2HMM"), entities, "\r\n");
    for (const std::string& file : {lf, crlf}) {
        const CurveFileResult r = ReadIgesCurves(file, 2.0);
        ASSERT_FALSE(r.bRefused);
        EXPECT_EQ(r.eUnit, CFU_MM);
        ASSERT_EQ(r.curves.size(), 2u);
        ASSERT_EQ(r.curves[0].size(), 4u);  // the repeat dropped
        // (x, y, z) * 2 turned a quarter about z, then shifted by 2 * (10, 20, 30).
        EXPECT_TRUE(ArePointsEqual(r.curves[0][0], RePoint<double>(20, 42, 60)));
        EXPECT_TRUE(ArePointsEqual(r.curves[0][3], RePoint<double>(18, 48, 62)));
        EXPECT_TRUE(ArePointsEqual(r.curves[1][1], RePoint<double>(2, 2, 2)));
    }

    struct Unit {
        std::string flag, name;
        int pad;
        CurveFileUnit unit;
    };
    for (const Unit& u : {Unit{"1", "4HINCH", 0, CFU_INCH}, Unit{"2", "2HMM", 0, CFU_MM}, Unit{"4", "2HFT", 0, CFU_FOOT},
                          Unit{"6", "1HM", 0, CFU_M}, Unit{"10", "2HCM", 0, CFU_CM}, Unit{"5", "2HMM", 0, CFU_INCH},
                          Unit{"3", "2HCM", 0, CFU_CM}, Unit{"3", "2HXX", 0, CFU_INCH}}) {
        const CurveFileResult r = ReadIgesCurves(IgesFile(Global(u.flag, u.name, u.pad), entities), 1.0);
        EXPECT_EQ(r.eUnit, u.unit) << u.flag << " " << u.name;
    }
    // The flag "10" written across the end of the first global record.
    int pad = 0;
    while (pad < 72 && Global("10", "2HCM", pad).find(",10,") + 1 < 71)
        ++pad;
    const std::string split = Global("10", "2HCM", pad);
    ASSERT_EQ(split.substr(71, 2), "10");
    EXPECT_EQ(ReadIgesCurves(IgesFile(split, entities), 1.0).eUnit, CFU_CM);
}

TEST(CurveFileImport, MalformedIgesGivesNothing)
{
    const std::vector<IgesEntity> entities = {{106, 12, Coordinates({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}})}};
    const std::string good = IgesFile(Global("2", "2HMM"), entities);
    ASSERT_EQ(ReadIgesCurves(good, 1.0).curves.size(), 1u);

    EXPECT_TRUE(ReadIgesCurves(good.substr(0, good.size() - 3), 1.0).bRefused);  // length
    EXPECT_TRUE(ReadIgesCurves("", 1.0).bRefused);
    std::string noTerminate = good;
    noTerminate[noTerminate.size() - 81 + 72] = 'P';
    EXPECT_TRUE(ReadIgesCurves(noTerminate, 1.0).bRefused);
    // Section counts beyond the file.
    std::string counts = good;
    counts.replace(counts.size() - 81 + 17, 7, "    999");
    EXPECT_TRUE(ReadIgesCurves(counts, 1.0).bRefused);
    // A parameter pointer beyond the records, a missing ';', a tuple count
    // larger than the numbers given: the entity is skipped.
    for (const std::string& params : {std::string("2,3,0.,0.,0.,1.,0.,0.,2.,1.,0."), std::string("2,5,0.,0.,0.,1.,0.,0.;"),
                                      std::string("2,0;"), std::string("2,-4,1.,2.,3.;")}) {
        const auto r = ReadIgesCurves(IgesFile(Global("2", "2HMM"), {{106, 12, params}}), 1.0);
        EXPECT_FALSE(r.bRefused);
        EXPECT_TRUE(r.curves.empty()) << params;
    }
    std::string pointer = good;
    std::size_t dir = 0;  // the first directory record
    while (dir < pointer.size() && pointer[dir + 72] != 'D')
        dir += 81;
    ASSERT_LT(dir, pointer.size());
    pointer.replace(dir + 8, 8, Field8(500));
    EXPECT_TRUE(ReadIgesCurves(pointer, 1.0).curves.empty());
}

TEST(CurveFileImport, ImportFitsClosesAndTells)
{
    CurvePageCurves page;
    std::vector<unsigned> told;
    // A closed ring whose last point comes back near the first, and an open arc.
    std::string text;
    for (int i = 0; i < 24; ++i)
        text += std::to_string(5 * std::cos(2 * M_PI * i / 24)) + "," + std::to_string(5 * std::sin(2 * M_PI * i / 24)) + ",0\n";
    text += "\n";
    for (int i = 0; i < 10; ++i)
        text += std::to_string(i) + " " + std::to_string(0.1 * i * i) + " 1\n";
    const auto path = Write("ring.csv", text);
    EXPECT_EQ(ImportCurveFile(page, path, 1.0, &told), 0);
    EXPECT_TRUE(told.empty());
    ASSERT_EQ(page.GetCurveCount(), 2);
    EXPECT_EQ(page.GetCurveName(0), L"Discrete Curve <1>");
    EXPECT_TRUE(page.m_DiscreteCurves[0]->IsClosed());
    EXPECT_TRUE(page.m_Curves[0]->IsClosed());
    EXPECT_FALSE(page.m_DiscreteCurves[1]->IsClosed());
    EXPECT_EQ(page.m_nImportedSmoothing, 1);
    std::filesystem::remove(path);

    const auto other = Write("points.xyz", "1 2 3\n");
    EXPECT_EQ(ImportCurveFile(page, other, 1.0, &told), static_cast<int>(kIdsCurveFileUnknown));
    EXPECT_EQ(told, (std::vector<unsigned>{955, 954}));
    EXPECT_EQ(page.GetCurveCount(), 0);  // the earlier curves are gone
    std::filesystem::remove(other);

    told.clear();
    // A file that is no IGES file says so.
    const auto bad = Write("bad.igs", "not an iges file");
    EXPECT_EQ(ImportCurveFile(page, bad, 1.0, &told), static_cast<int>(kIdsCurveFileRefused));
    EXPECT_EQ(told, (std::vector<unsigned>{kIdsCurveFileRefused}));
    EXPECT_EQ(page.GetCurveCount(), 0);
    std::filesystem::remove(bad);

    told.clear();
    const auto empty = Write("empty.ibl", "begin curve\nnothing here\n");
    EXPECT_EQ(ImportCurveFile(page, empty, 1.0, &told), static_cast<int>(kIdsCurveFileEmpty));
    EXPECT_EQ(told, (std::vector<unsigned>{954}));
    std::filesystem::remove(empty);
}
