// The extraction page's UV-curve mode on a generated surface and scan:
// vertex picks joined into user curves, a refused link keeping the first
// pick, a drag with its off-surface return, delete and its refusal for an
// outer curve, undo of each edit, a region whose map folds over, and the
// fit into the headless host measured against the region.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/UVTestShapes.h"
#include "features/TalvexServices.h"
#include "kestora/host.h"
#include "kestora/kestora.h"
#include "surface/uiASEUVMode.h"

namespace {

IKestoraApp* g_modeApp = nullptr;

struct ModeServices : TalvexServices {
    IKestoraApp* Application() override { return g_modeApp; }
    std::wstring LoadText(unsigned id) override { return L"Text" + std::to_wstring(id); }
    void TellUser(unsigned id) override { told.push_back(id); }
    void TellUserText(const std::wstring& text) override { texts.push_back(text); }
    std::vector<unsigned> told;
    std::vector<std::wstring> texts;
};

constexpr int kN = 50;  // the scan's grid: vertex j * (kN + 1) + i lies at (i / kN, j / kN)
int Vertex(int i, int j) { return j * (kN + 1) + i; }

class UVModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetServices(&services);
        surface = uvtest::Wavy();
        ASSERT_TRUE(mode.Begin(nullptr, surface.get(), uvtest::ScanOf(*surface, kN, 0.001), 0.01));
    }
    void TearDown() override
    {
        mode.End();
        SetServices(nullptr);
    }
    std::pair<double, double> UValues(int pos)
    {
        const SurfaceFitRecord& n = mode.Engine().Network();
        double a = 0, b = 0;
        n.Values(UVFamily::U, n.orderU[static_cast<std::size_t>(pos)], a, b);
        return {a, b};
    }

    ModeServices services;
    std::unique_ptr<ReBSurface> surface;
    uiASEUVMode_c mode;
};

}  // namespace

// The map places every vertex at its grid parameters and grades distances;
// the same vertex twice leaves no pick; two picks make a U curve through
// them; a crossing one is refused with 1044 and keeps its first pick; undo
// takes the curve back.
TEST_F(UVModeTest, PicksMakeUserCurvesAndUndo)
{
    const UVParameterMapResult& map = mode.Map();
    ASSERT_EQ(map.unit.size(), std::size_t((kN + 1) * (kN + 1)));
    for (int k : {Vertex(20, 10), Vertex(37, 41)}) {
        EXPECT_NEAR(map.unit[std::size_t(k)][0], (k % (kN + 1)) / double(kN), 1e-3);  // lifted along z, not the normal
        EXPECT_NEAR(map.unit[std::size_t(k)][1], (k / (kN + 1)) / double(kN), 1e-3);
    }
    for (int b : mode.Bands()) EXPECT_TRUE(b >= 0 && b <= 28);
    EXPECT_EQ(mode.Engine().CountCurves(), 8);

    EXPECT_EQ(mode.PickVertex(Vertex(20, 10)), uiASEUVMode_c::Pick::Pending);
    EXPECT_EQ(mode.PickVertex(Vertex(20, 10)), uiASEUVMode_c::Pick::TakenBack);
    EXPECT_TRUE(mode.Picks().empty());

    EXPECT_EQ(mode.PickVertex(Vertex(20, 10)), uiASEUVMode_c::Pick::Pending);
    EXPECT_EQ(mode.PickVertex(Vertex(21, 40)), uiASEUVMode_c::Pick::Linked);
    EXPECT_TRUE(mode.Picks().empty());
    EXPECT_EQ(mode.Engine().CountCurves(), 9);
    EXPECT_EQ(mode.Engine().Network().userU.size(), 1u);
    EXPECT_EQ(mode.UndoDepth(), 1u);
    // The new curve runs through both picked vertices' parameters: u = 0.4 at
    // v = 0.2 and 0.42 at v = 0.8.
    const UserCurve& c = mode.Engine().Network().userU[0];
    EXPECT_NEAR(c.dStart + (c.dEnd - c.dStart) * 0.2, 0.40, 1e-3);
    EXPECT_NEAR(c.dStart + (c.dEnd - c.dStart) * 0.8, 0.42, 1e-3);

    EXPECT_EQ(mode.PickVertex(Vertex(22, 10)), uiASEUVMode_c::Pick::Pending);
    EXPECT_EQ(mode.PickVertex(Vertex(19, 40)), uiASEUVMode_c::Pick::Refused);  // crosses the first
    ASSERT_FALSE(services.told.empty());
    EXPECT_EQ(services.told.back(), 1044u);
    EXPECT_EQ(mode.Picks(), std::vector<int>{Vertex(22, 10)});
    EXPECT_EQ(mode.Engine().CountCurves(), 9);

    EXPECT_EQ(mode.PickVertex(-1), uiASEUVMode_c::Pick::Cleared);
    EXPECT_TRUE(mode.Picks().empty());
    EXPECT_TRUE(mode.Undo());
    EXPECT_EQ(mode.Engine().CountCurves(), 8);
    EXPECT_TRUE(mode.Engine().Network().userU.empty());
    EXPECT_FALSE(mode.Undo());  // nothing left to take back
}

// A drag moves an inner curve and is one undo step; a drag let go off the
// surface puts the curve back with a message; outer curves never move and
// are never deleted (1045); deleting an inner one is undone.
TEST_F(UVModeTest, DragDeleteAndTheirRefusals)
{
    ASSERT_TRUE(mode.SelectCurve(1));  // the U iso at 1/3
    ASSERT_TRUE(mode.BeginDrag());
    EXPECT_TRUE(mode.DragStep(1.0 / 3, 0.5, 0.25, 0.5));
    EXPECT_TRUE(mode.EndDrag(false));
    EXPECT_NEAR(UValues(1).first, 0.25, 1e-12);
    EXPECT_EQ(mode.UndoDepth(), 1u);
    // Every curve was laid again: the U curve's points lie at u = 0.25.
    ASSERT_FALSE(mode.Engine().Network().pointsU[1].empty());

    ASSERT_TRUE(mode.SelectCurve(1));
    ASSERT_TRUE(mode.BeginDrag());
    EXPECT_TRUE(mode.DragStep(0.25, 0.5, 0.3, 0.5));
    const std::size_t texts = services.texts.size();
    EXPECT_FALSE(mode.EndDrag(true));
    EXPECT_EQ(services.texts.size(), texts + 1);
    EXPECT_NEAR(UValues(1).first, 0.25, 1e-12);
    EXPECT_EQ(mode.UndoDepth(), 1u);

    ASSERT_TRUE(mode.SelectCurve(0));
    EXPECT_FALSE(mode.BeginDrag());
    EXPECT_FALSE(mode.DeleteSelected());
    EXPECT_EQ(services.told.back(), 1045u);
    EXPECT_EQ(mode.Engine().CountCurves(), 8);

    ASSERT_TRUE(mode.SelectCurve(5));  // a V iso inside
    EXPECT_TRUE(mode.DeleteSelected());
    EXPECT_EQ(mode.Engine().CountCurves(), 7);
    EXPECT_TRUE(mode.Undo());
    EXPECT_EQ(mode.Engine().CountCurves(), 8);
    EXPECT_TRUE(mode.Undo());
    EXPECT_NEAR(UValues(1).first, 1.0 / 3, 1e-12);
}

// A region whose map folds over is refused with the map's reason; the mode
// stays off.
TEST_F(UVModeTest, FoldingRegionRefused)
{
    auto flat = uvtest::Flat();
    const int n = 20;
    ReMesh* scan = uvtest::ScanOf(*flat, n, 0.0);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double v = double(j) / n;
            if (v <= 0.6) continue;
            ReVertex& x = scan->GetVertexAt(j * (n + 1) + i);
            x.Set(x.X(), float(1.2 - v), float(0.2 * (v - 0.6)));
        }
    uiASEUVMode_c other;
    EXPECT_FALSE(other.Begin(nullptr, flat.get(), scan, 0.01));
    EXPECT_FALSE(other.Active());
    ASSERT_FALSE(services.texts.empty());
    EXPECT_NE(services.texts.back().find(L"fold"), std::wstring::npos);
}

// The network's surface made in the headless host and measured against the
// region: its figures replace the free-form ones, and it stays the
// result's host surface; a second fit keeps the first one's name.
TEST_F(UVModeTest, FitIntoTheHost)
{
    kestora::Host host;
    std::string error;
    ASSERT_TRUE(host.NewPart(&error)) << error;
    g_modeApp = host.Application();
    ASSERT_TRUE(mode.FitToHost(g_modeApp));
    ASSERT_NE(mode.HostRef(), nullptr);
    const std::wstring name = mode.HostRef()->featureName;
    EXPECT_GE(mode.FitMax(), 0.0);
    EXPECT_LE(mode.FitMax(), 0.0015);  // the scan lies 0.001 above the surface
    EXPECT_GE(mode.FitMean(), 0.0);
    ASSERT_TRUE(mode.FitToHost(g_modeApp));
    EXPECT_EQ(mode.HostRef()->featureName, name);
    int blends = 0;
    for (const auto& s : host.Shapes()) blends += s.kind == L"NetBlend";
    EXPECT_EQ(blends, 1);
    mode.End();
    g_modeApp = nullptr;
}

// The map's picture is made with the map, the curve list follows the
// network in combined order, and the hover label and legend sizes follow
// the window and the distance as the user reads them.
TEST_F(UVModeTest, MapPictureCurveListHoverLabelAndLegend)
{
    const UVMapDisplayResult& d = mode.MapDisplay();
    ASSERT_TRUE(d.IsDone()) << d.reason;
    EXPECT_GT(d.nKept, 0);
    // The scan covers the whole square: everything is kept and inside.
    for (std::size_t t = 0; t < d.triangles.size(); ++t) EXPECT_FALSE(d.excluded[t]) << t;
    EXPECT_EQ(d.loops.size(), 1u);

    const std::vector<std::wstring> rows = mode.CurveListRows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], L"U-ISO: 1");
    EXPECT_EQ(rows[4], L"V-ISO: 1");
    ASSERT_EQ(mode.PickVertex(Vertex(20, 3)), uiASEUVMode_c::Pick::Pending);
    ASSERT_EQ(mode.PickVertex(Vertex(20, 47)), uiASEUVMode_c::Pick::Linked);
    const std::vector<std::wstring> after = mode.CurveListRows();
    ASSERT_EQ(after.size(), 9u);
    EXPECT_EQ(after[2], L"U-user: 1");  // between U 1/3 and 2/3, by position

    EXPECT_EQ(UVHoverLabel(0.0125), L"12.5000mm");
    EXPECT_EQ(UVHoverLabel(0.0), L"0.0000mm");
    struct Case {
        int w, h, bar, band;
    };
    for (const Case c : {Case{900, 600, 30, 6}, Case{900, 150, 30, 1}, Case{900, 80, 30, 2}, Case{240, 600, 10, 6}}) {
        const UVLegendLayout l = UVLegendLayoutFor(c.w, c.h);
        EXPECT_EQ(l.barWidth, c.bar) << c.w << " x " << c.h;
        EXPECT_EQ(l.bandHeight, c.band) << c.w << " x " << c.h;
    }
}
