// The corpus checker measures bodies whose answers are known: a cube against
// its own scan, a larger cube, an open box, a sphere against a scan with
// Gaussian noise, and the turned part's revolved profile against its scan,
// whose surfaces the generator knows.
#include "BodyMeasure.h"
#include "CorpusShapes.h"

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Ax1.hxx>
#include <gp_Circ.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

using Figures = std::map<std::string, std::string>;

corpuscheck::Scan AsChecked(const corpus::Scan& s)
{
    corpuscheck::Scan c;
    c.pts = s.pts;
    c.tris = s.tris;
    return c;
}

Figures Measure(const TopoDS_Shape& body, const corpus::Scan& s, bool withTruth = false)
{
    Figures f;
    const std::string kinds = withTruth ? std::string(s.kinds.begin(), s.kinds.end()) : std::string();
    EXPECT_TRUE(corpuscheck::Measure(body, AsChecked(s), kinds, withTruth ? s.surface : std::vector<int>{},
                                     [&](const std::string& k, const std::string& v) { f[k] = v; }));
    return f;
}

double D(const Figures& f, const std::string& key)
{
    const auto found = f.find(key);
    EXPECT_NE(found, f.end()) << key;
    return found == f.end() ? NAN : std::stod(found->second);
}

TEST(CorpusCheckTest, CubesAgainstTheGridBox)
{
    const corpus::Scan scan = corpus::GridBox(4);  // the cube of side 60 about the origin
    const double diagonal = 60 * std::sqrt(3.0);
    {
        const Figures f = Measure(BRepPrimAPI_MakeBox(gp_Pnt(-30, -30, -30), 60, 60, 60).Shape(), scan, true);
        EXPECT_EQ(f.at("solids"), "1");
        EXPECT_EQ(f.at("closed_shells"), "1");
        EXPECT_EQ(f.at("free_edges"), "0");
        EXPECT_EQ(f.at("valid"), "yes");
        EXPECT_EQ(f.at("scan_border_edges"), "0");
        EXPECT_NEAR(D(f, "scan_max"), 0.0, 1e-9);
        EXPECT_NEAR(D(f, "body_max"), 0.0, 1e-9);
        EXPECT_NEAR(D(f, "grow_pct"), 0.0, 1e-6);
        EXPECT_NEAR(D(f, "area_ratio"), 1.0, 1e-9);
        EXPECT_NEAR(D(f, "region_area_ratio_max"), 1.0, 1e-9);
        EXPECT_EQ(f.at("kinds"), "PPPPPP");
        EXPECT_EQ(f.at("kinds_right"), "6");
        EXPECT_EQ(f.at("truth_matched"), "6");
    }
    {
        // 5 larger on every side: every scan point 5 from it, its corners
        // 5 sqrt 3 from the scan's.
        const Figures f = Measure(BRepPrimAPI_MakeBox(gp_Pnt(-35, -35, -35), 70, 70, 70).Shape(), scan);
        EXPECT_NEAR(D(f, "scan_mean"), 5.0, 1e-9);
        EXPECT_NEAR(D(f, "scan_max"), 5.0, 1e-9);
        EXPECT_NEAR(D(f, "body_max"), 5 * std::sqrt(3.0), 1e-4);
        EXPECT_NEAR(D(f, "grow_pct"), 100 * 5 / diagonal, 1e-3);
        EXPECT_NEAR(D(f, "far_area_pct"), 100.0, 1e-9);
        EXPECT_NEAR(D(f, "area_ratio"), 49.0 / 36.0, 1e-5);
    }
    {
        // The cube without its top: a shell with four free edges; the top's
        // centre lies 30 from the walls.
        BRepBuilderAPI_Sewing sewing(1e-6);
        const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(-30, -30, -30), 60, 60, 60).Shape();
        for (TopExp_Explorer e(box, TopAbs_FACE); e.More(); e.Next()) {
            Bnd_Box b;
            BRepBndLib::Add(e.Current(), b);
            if (b.CornerMin().Z() < 29) sewing.Add(e.Current());
        }
        sewing.Perform();
        const Figures f = Measure(sewing.SewedShape(), scan);
        EXPECT_EQ(f.at("solids"), "0");
        EXPECT_EQ(f.at("shells"), "1");
        EXPECT_EQ(f.at("closed_shells"), "0");
        EXPECT_EQ(f.at("faces"), "5");
        EXPECT_EQ(f.at("free_edges"), "4");
        EXPECT_NEAR(D(f, "scan_max"), 30.0, 1e-9);
    }
}

TEST(CorpusCheckTest, SphereAgainstANoisyScanGivesTheNoisesDistribution)
{
    // Isotropic noise of deviation s puts a vertex |N(0, s)| off the sphere
    // (the sampled sphere's own chords are far smaller): mean s sqrt(2/pi),
    // 99th percentile 2.576 s.
    corpus::Scan scan = corpus::Sphere(120);
    const double s = 0.1;
    corpus::AddNoise(scan, s, 5);
    const Figures f = Measure(BRepPrimAPI_MakeSphere(50).Shape(), scan, true);
    EXPECT_NEAR(D(f, "scan_mean"), s * std::sqrt(2 / surfshapes::kPi), 0.03 * s);
    EXPECT_NEAR(D(f, "scan_p99"), 2.576 * s, 0.1 * s);
    EXPECT_LT(D(f, "body_max"), 5 * s);
    EXPECT_EQ(f.at("kinds"), "S");
    EXPECT_EQ(f.at("kinds_right"), "1");
}

TEST(CorpusCheckTest, TurnedPartsRevolvedProfileHasEveryTrueKind)
{
    const corpus::Scan scan = corpus::Turned(1.5);
    ASSERT_EQ(std::string(scan.kinds.begin(), scan.kinds.end()), "PTCKPTCKPKCPCP");
    // The scan is closed and faces outward.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : scan.tris)
        for (int k = 0; k < 3; ++k) ++directed[{t[static_cast<size_t>(k)], t[static_cast<size_t>((k + 1) % 3)]}];
    for (const auto& [edge, n] : directed) {
        ASSERT_EQ(n, 1);
        ASSERT_EQ(directed.count({edge.second, edge.first}), 1u);
    }
    // The same profile in the xz plane (without its piece on the axis),
    // revolved by OpenCASCADE: its faces are planes, cylinders, cones and
    // tori of their own, and the scan's vertices lie on them.
    const auto p = [](double r, double z) { return gp_Pnt(r, 0, z); };
    const auto arc = [&](double r0, double z0, double r1, double z1, double cr, double cz) {
        const double rad = std::hypot(r0 - cr, z0 - cz);
        const double a = std::atan2(0.5 * (z0 + z1) - cz, 0.5 * (r0 + r1) - cr);
        // The quarter arc's middle lies on the bisector through the chord's middle.
        const gp_Pnt mid = p(cr + rad * std::cos(a), cz + rad * std::sin(a));
        return BRepBuilderAPI_MakeEdge(GC_MakeArcOfCircle(p(r0, z0), mid, p(r1, z1)).Value()).Edge();
    };
    BRepBuilderAPI_MakeWire wire;
    wire.Add(BRepBuilderAPI_MakeEdge(p(0, 0), p(46, 0)).Edge());
    wire.Add(arc(46, 0, 50, 4, 46, 4));
    const double pts[][2] = {{50, 4}, {50, 40}, {44, 46}, {32, 46}};
    for (int i = 0; i + 1 < 4; ++i)
        wire.Add(BRepBuilderAPI_MakeEdge(p(pts[i][0], pts[i][1]), p(pts[i + 1][0], pts[i + 1][1])).Edge());
    wire.Add(arc(32, 46, 30, 48, 32, 48));
    const double rest[][2] = {{30, 48}, {30, 62}, {28, 64}, {20, 64}, {16, 60}, {16, 40}, {10, 40}, {10, 15}, {0, 15}};
    for (int i = 0; i + 1 < 9; ++i)
        wire.Add(BRepBuilderAPI_MakeEdge(p(rest[i][0], rest[i][1]), p(rest[i + 1][0], rest[i + 1][1])).Edge());
    ASSERT_TRUE(wire.IsDone());
    const TopoDS_Shape shell = BRepPrimAPI_MakeRevol(wire.Wire(), gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1))).Shape();
    const Figures f = Measure(shell, scan, true);
    // OpenCASCADE revolves the fillets' arcs into surfaces of revolution,
    // not tori: those two are counted as the wrong kind.
    EXPECT_EQ(f.at("valid"), "yes");
    EXPECT_EQ(f.at("kinds"), "CCCCKKKPPPPPRR");
    EXPECT_EQ(f.at("kinds_right"), "12");
    EXPECT_EQ(f.at("truth_matched"), "12");
    EXPECT_EQ(f.at("truth_kinds"), "CCCCKKKPPPPPTT");
    EXPECT_LT(D(f, "scan_max"), 1e-4);
}

// The regions' export against the scan: the export passes through metres
// and back (a rounding on some coordinates) and lists corners in any
// rotation; left-out triangles are in no region, repeated ones in several,
// a moved one in none and foreign.
TEST(CorpusCheckTest, RegionExportCoverCountsLeftOutRepeatedAndForeignTriangles)
{
    const corpus::Scan scan = corpus::GridBox(6);
    const corpuscheck::Scan checked = AsChecked(scan);
    const auto throughMetres = [](double v) { return double(float(double(float(v / 1000.0)) * 1000.0)); };
    std::vector<corpuscheck::Corners> regions;
    size_t leftOut = 0, repeated = 0;
    for (size_t t = 0; t < scan.tris.size(); ++t) {
        if (t % 7 == 3) {
            ++leftOut;
            continue;
        }
        corpuscheck::Corners c;
        for (size_t k = 0; k < 3; ++k)
            for (size_t j = 0; j < 3; ++j)
                c[k][j] = throughMetres(scan.pts[static_cast<size_t>(scan.tris[t][(k + t) % 3])][j]);
        regions.push_back(c);
        if (t % 11 == 5) {
            regions.push_back(c);
            ++repeated;
        }
    }
    // One triangle moved by a tenth of a millimetre: its own place is left
    // out, and it matches nothing.
    corpuscheck::Corners moved = regions.front();
    regions.erase(regions.begin());
    for (auto& p : moved) p[0] += 0.1;
    regions.push_back(moved);
    const corpuscheck::RegionCover cover = corpuscheck::CoverOfRegions(checked, regions, 1e-6 * 30);
    EXPECT_EQ(cover.none, leftOut + 1);
    EXPECT_EQ(cover.several, repeated);
    EXPECT_EQ(cover.unmatched, 1u);
}

}  // namespace
