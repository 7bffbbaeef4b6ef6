// The region tools of the mesh-preparation steps driven through the headless
// host.  The culling page's border mode: a lasso drawn in the view cuts the
// mesh along its outline (new edges on the outline, the area inside gone,
// the mesh still manifold), Ctrl+Z from the keyboard takes the cut back
// exactly, regions add up with Ctrl, and Cancel after a cut leaves the scan
// byte for byte.  The reduction page: its tools pick the region of a local
// reduction, and the invert switch makes the rest of the mesh the region.
#include "FlatGrid.h"
#include "addin/CKestoraDocument.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "meshprep/MeshBorderCut.h"
#include "meshprep/uiMeshDecimatePage.h"
#include "meshprep/uiCullDataPage.h"
#include "pages/uiPageManager.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("regiontools", true));

constexpr int kWidth = 640, kHeight = 480;

using Outline = std::vector<std::pair<int, int>>;

// Winding number of a closed outline of window pixels around a window point.
int Winding(const Outline& outline, double x, double y)
{
    int wn = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const double ax = outline[i].first, ay = outline[i].second;
        const double bx = outline[(i + 1) % outline.size()].first, by = outline[(i + 1) % outline.size()].second;
        const double cross = (bx - ax) * (y - ay) - (x - ax) * (by - ay);
        if (ay <= y && by > y && cross > 0)
            ++wn;
        else if (ay > y && by <= y && cross < 0)
            --wn;
    }
    return wn;
}

// Distance of a window point to the closed outline.
double DistanceToOutline(const Outline& outline, double x, double y)
{
    double best = HUGE_VAL;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const double ax = outline[i].first, ay = outline[i].second;
        const double bx = outline[(i + 1) % outline.size()].first, by = outline[(i + 1) % outline.size()].second;
        const double dx = bx - ax, dy = by - ay;
        const double len = dx * dx + dy * dy;
        const double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
    }
    return best;
}

// Shoelace area of a closed outline, in square pixels.
double OutlineArea(const Outline& outline)
{
    double twice = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const auto& a = outline[i];
        const auto& b = outline[(i + 1) % outline.size()];
        twice += double(a.first) * b.second - double(b.first) * a.second;
    }
    return std::abs(twice) / 2;
}

double LiveArea(const ReMesh& mesh)
{
    double area = 0;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted())
            continue;
        const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
        const ReVertex& b = mesh.GetVertexAt(t.m_nVertexID[1]);
        const ReVertex& c = mesh.GetVertexAt(t.m_nVertexID[2]);
        const double ux = b.X() - a.X(), uy = b.Y() - a.Y(), uz = b.Z() - a.Z();
        const double vx = c.X() - a.X(), vy = c.Y() - a.Y(), vz = c.Z() - a.Z();
        area += std::hypot(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx) / 2;
    }
    return area;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ScanBytes(CKestoraPart& part)
{
    std::string bytes;
    const ReModel& model = part.m_ScanModel.m_Model;
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        std::wstring path;
        ReModel scratch;
        EXPECT_EQ(1, scratch.SaveEntity(model.GetEntityOf(ReModel::EK_MESH, i), path, 0, 0));
        bytes += FileBytes(path);
        fs::remove(path);
    }
    return bytes;
}

class MeshPrepRegionToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        host->ActiveDocument()->HideReferencePlanes();
    }
    void TearDown() override
    {
        if (host->HasOpenPage())
            host->PageCancel(&error);
    }
    ReMesh* Add(ReMesh* mesh)
    {
        AddMeshFeature(*part, mesh, L"Mesh1");
        mesh->Analysis(0);
        return mesh;
    }
    // The front view drawn once: a model point (x, y) shows at the window
    // point (W/2 + s x, H/2 - s y), and window pixel i spans [i, i + 1).
    void FrontView()
    {
        ASSERT_TRUE(DrawFrontView(*host, kWidth, kHeight, scale, error)) << error;
    }
    // The outline pixel a model point falls on, in pixel-centre units.
    std::pair<double, double> Project(const ReVertex& v) const
    {
        return {kWidth / 2.0 + scale * v.X() - 0.5, kHeight / 2.0 - scale * v.Y() - 0.5};
    }
    // The wizard on Mesh1, on the culling page, in border mode with a tool.
    void StartBorderMode(const wchar_t* tool)
    {
        ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
        ASSERT_TRUE(NextUntil(*host, [&] { return Cull() != nullptr; }));
        ASSERT_TRUE(host->PageSet(L"10212", L"1", &error)) << error;
        if (tool) {
            ASSERT_TRUE(host->PagePress(tool, &error)) << error;
        }
    }
    uiCullDataPage_c* Cull() const
    {
        return static_cast<uiCullDataPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pCullDataPage));
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    double scale = 0;
};

TEST_F(MeshPrepRegionToolsTest, ALassoCutsAlongItsOutlineAndCtrlZTakesItBack)
{
    constexpr int n = 60;
    ReMesh* mesh = Add(FlatGrid(n, 100.0));
    const double areaBefore = LiveArea(*mesh);
    const double faceArea = areaBefore / (2 * n * n);
    FrontView();
    StartBorderMode(L"10203");  // the lasso
    // A sub-mesh of four faces away from the lasso (the wizard's start
    // tidies the sub-meshes away, so it comes now).
    auto* sub = new ReSubMesh(std::vector<int>{0, 1, 2, 3}, mesh);
    sub->SetShown(1);
    part->m_ScanModel.AddEntityIntoModel(sub, L"", mesh->GetName(), 0, 1);
    const ReMesh before(*mesh);

    const Outline lasso = {{210, 140}, {400, 120}, {460, 290}, {350, 390}, {300, 250}, {190, 330}};
    ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
    // The border shows, nothing is cut yet, Delete cuts.
    EXPECT_FALSE(Cull()->m_BorderSegments.empty());
    EXPECT_EQ(before.GetNumOfFaces(), mesh->GetNumOfFaces());
    EXPECT_EQ(1, Cull()->m_bDeleteEnabled);
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    EXPECT_TRUE(Cull()->m_BorderSegments.empty());
    EXPECT_EQ(1, Cull()->m_bUndoEnabled);

    // Every vertex lies outside the outline or on it, and no face covers
    // any of its inside.
    int onOutline = 0;
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
        const auto [x, y] = Project(mesh->GetVertexAt(v));
        const double d = DistanceToOutline(lasso, x, y);
        if (d < 0.01)
            ++onOutline;
        else
            ASSERT_EQ(0, Winding(lasso, x, y)) << "vertex " << v << " inside, " << d << " px off the outline";
    }
    // A face is cut along the straight line between its two crossings, so
    // where an outline corner falls inside a face a sliver of that face
    // stays: only faces next to a corner may reach inside.
    const double faceSize = 2 * 100.0 / n * scale * std::sqrt(2.0);
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
        double cx = 0, cy = 0;
        for (int k = 0; k < 3; ++k) {
            const auto [x, y] = Project(mesh->GetVertexAt(mesh->GetFaceAt(f).m_nVertexID[k]));
            cx += x / 3;
            cy += y / 3;
        }
        if (Winding(lasso, cx, cy) == 0 || DistanceToOutline(lasso, cx, cy) < 0.01)
            continue;
        double nearest = HUGE_VAL;
        for (const auto& [x, y] : lasso)
            nearest = std::min(nearest, std::hypot(x - cx, y - cy));
        ASSERT_LT(nearest, faceSize) << "face " << f << " lies inside, away from the outline's corners";
    }
    EXPECT_GT(onOutline, 40);
    // The new boundary runs on the outline.
    ASSERT_EQ(1, mesh->Analysis(0));
    EXPECT_EQ(0, mesh->GetAnalysis().nNonManifoldEdges);
    EXPECT_EQ(0, mesh->GetAnalysis().nNonManifoldVertices);
    EXPECT_EQ(2, mesh->GetAnalysis().nBoundaryLoops);
    EXPECT_TRUE(mesh->IsNormalConsist());
    std::vector<std::vector<int>> loops;
    mesh->FindBoundary(loops);
    ASSERT_EQ(2u, loops.size());
    const auto& inner = loops[0].size() < loops[1].size() ? loops[0] : loops[1];
    for (int v : inner) {
        const auto [x, y] = Project(mesh->GetVertexAt(v));
        ASSERT_LT(DistanceToOutline(lasso, x, y), 0.01) << "boundary vertex " << v;
    }
    // The outline's area is gone: the shoelace area of the lasso, scaled
    // back to the model, give or take a face at each corner.
    const double cutArea = OutlineArea(lasso) / (scale * scale);
    EXPECT_NEAR(areaBefore - cutArea, LiveArea(*mesh), lasso.size() * faceArea);
    EXPECT_GT(cutArea, 100 * lasso.size() * faceArea);
    // The sub-mesh kept its four corner faces.
    EXPECT_EQ(4, sub->GetNumOfFaces());

    // Ctrl+Z from the keyboard puts every array back.
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    ASSERT_EQ(before.GetNumOfFaces(), mesh->GetNumOfFaces());
    ASSERT_EQ(before.GetNumOfVertices(), mesh->GetNumOfVertices());
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v)
        ASSERT_TRUE(before.GetVertexAt(v) == mesh->GetVertexAt(v)) << v;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(before.GetFaceAt(f).m_nVertexID[k], mesh->GetFaceAt(f).m_nVertexID[k]);
    EXPECT_EQ(0, Cull()->m_bUndoEnabled);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), sub->GetFaceIDs());
    // A plain Z does nothing.
    ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
    ASSERT_TRUE(host->ViewKey(L"delete", &error)) << error;  // the Delete key cuts in border mode
    const int cutFaces = mesh->GetNumOfFaces();
    EXPECT_NE(before.GetNumOfFaces(), cutFaces);
    ASSERT_TRUE(host->ViewKey(L"z", &error)) << error;
    EXPECT_EQ(cutFaces, mesh->GetNumOfFaces());
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(before.GetNumOfFaces(), mesh->GetNumOfFaces());
}

TEST_F(MeshPrepRegionToolsTest, ACancelledCutShowsProgressAndLeavesTheMeshWhole)
{
    constexpr int n = 60;
    ReMesh* mesh = Add(FlatGrid(n, 100.0));
    FrontView();
    StartBorderMode(nullptr);  // the rectangle
    auto* sub = new ReSubMesh(std::vector<int>{0, 1, 2, 3}, mesh);
    sub->SetShown(1);
    part->m_ScanModel.AddEntityIntoModel(sub, L"", mesh->GetName(), 0, 1);
    const ReMesh before(*mesh);
    ASSERT_TRUE(host->ViewDragWith(200, 150, 280, 230, 0, &error)) << error;
    // The user presses Cancel as the bar first moves: the cut sees it once
    // its faces are cut, before the mesh is rebuilt.
    std::vector<kestora::ProgressEvent> events;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    host->SetProgressListener(nullptr);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(ResString(kIdsCullTitle), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    EXPECT_EQ(0, g_bCancelProgress.load());
    EXPECT_TRUE(host->Messages().empty());
    // Every array as it was, no undo step, the region kept for another try.
    ASSERT_EQ(before.GetNumOfFaces(), mesh->GetNumOfFaces());
    ASSERT_EQ(before.GetNumOfVertices(), mesh->GetNumOfVertices());
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
        ASSERT_EQ(before.GetFaceAt(f).IsDeleted(), mesh->GetFaceAt(f).IsDeleted()) << f;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(before.GetFaceAt(f).m_nVertexID[k], mesh->GetFaceAt(f).m_nVertexID[k]) << f;
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), sub->GetFaceIDs());
    EXPECT_EQ(0, Cull()->m_bUndoEnabled);
    ASSERT_EQ(1u, Cull()->m_Regions.size());
    // Delete again cuts the region out.
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    EXPECT_EQ(1, Cull()->m_bUndoEnabled);
    ASSERT_EQ(1, mesh->Analysis(0));
    EXPECT_EQ(2, mesh->GetAnalysis().nBoundaryLoops);
}

TEST_F(MeshPrepRegionToolsTest, CtrlAddsRegionsAndCancelAfterACutLeavesTheScan)
{
    constexpr int n = 80;
    ReMesh* mesh = Add(FlatGrid(n, 100.0));
    const double areaBefore = LiveArea(*mesh);
    const double faceArea = areaBefore / (2 * n * n);
    FrontView();
    const std::string bytes = ScanBytes(*part);
    StartBorderMode(nullptr);  // the rectangle
    ASSERT_TRUE(host->ViewDragWith(200, 150, 280, 230, 0, &error)) << error;
    // A second rectangle with Ctrl adds to the first, one without replaces.
    ASSERT_TRUE(host->ViewDragWith(360, 260, 420, 330, MK_CONTROL, &error)) << error;
    EXPECT_EQ(2u, Cull()->m_Regions.size());
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    ASSERT_EQ(1, mesh->Analysis(0));
    EXPECT_EQ(3, mesh->GetAnalysis().nBoundaryLoops);
    const double cut = (80.0 * 80.0 + 60.0 * 70.0) / (scale * scale);
    EXPECT_NEAR(areaBefore - cut, LiveArea(*mesh), 8 * faceArea);  // a face at each corner

    ASSERT_TRUE(host->ViewDragWith(200, 150, 280, 230, 0, &error)) << error;
    ASSERT_TRUE(host->ViewDragWith(100, 100, 120, 120, 0, &error)) << error;
    EXPECT_EQ(1u, Cull()->m_Regions.size());
    // A region over the whole mesh (the lasso runs on outside the window
    // while the button is held) leaves nothing: Next stops.
    ASSERT_TRUE(host->PagePress(L"10203", &error)) << error;
    ASSERT_TRUE(host->ViewStroke({{5, 5}, {-400, -400}, {1000, -400}, {1000, 1000}, {-400, 1000}, {-400, 10}, {5, 10}}, 0, &error))
        << error;
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    EXPECT_EQ(0, mesh->GetNumOfFaces());
    EXPECT_EQ(0, Cull()->m_bNextEnabled);
    EXPECT_FALSE(host->PageNext(&error));

    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(bytes, ScanBytes(*part));
}

TEST_F(MeshPrepRegionToolsTest, ReductionToolsPickTheRegionAndInvertTakesTheRest)
{
    constexpr int n = 40;
    ReMesh* mesh = Add(FlatGrid(n, 100.0));
    const int start = mesh->GetNumOfFaces();
    FrontView();
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    auto reduce = [&] {
        return static_cast<uiMeshDecimatePage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshRelaxPage));
    };
    ASSERT_TRUE(NextUntil(*host, [&] { return reduce() != nullptr; }));
    // The lasso tool, pressed twice, goes back to the rectangle.
    ASSERT_TRUE(host->PagePress(L"10162", &error)) << error;
    EXPECT_EQ(VTM_FREEHAND, part->m_nToolMode);
    ASSERT_TRUE(host->PagePress(L"10162", &error)) << error;
    EXPECT_EQ(VTM_SELECTRECT, part->m_nToolMode);
    ASSERT_TRUE(host->PagePress(L"10163", &error)) << error;
    EXPECT_EQ(VTM_POLYGON, part->m_nToolMode);
    ASSERT_TRUE(host->PagePress(L"10162", &error)) << error;
    EXPECT_EQ(VTM_FREEHAND, part->m_nToolMode);
    // A lasso over the middle: its faces are the region.
    const Outline lasso = {{250, 170}, {390, 170}, {390, 310}, {250, 310}};
    ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
    auto insideCount = [&] {
        int inside = 0;
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
            bool all = true;
            for (int k = 0; k < 3; ++k) {
                const auto [x, y] = Project(mesh->GetVertexAt(mesh->GetFaceAt(f).m_nVertexID[k]));
                all = all && Winding(lasso, x, y) != 0;
            }
            inside += all;
        }
        return inside;
    };
    const int region = insideCount();
    ASSERT_GT(region, 100);
    ASSERT_EQ(static_cast<std::size_t>(region), reduce()->m_SelectedFaces.size());
    // The invert switch: the rest of the mesh is the region, and halving it
    // leaves the lasso's faces as they were.
    ASSERT_TRUE(host->PageSet(L"10166", L"1", &error)) << error;
    ASSERT_EQ(static_cast<std::size_t>(start - region), reduce()->m_SelectedFaces.size());
    for (int f : reduce()->m_SelectedFaces)
        ASSERT_TRUE(mesh->GetFaceAt(f).IsSelected());
    ASSERT_TRUE(host->PageSet(L"10167", L"50", &error)) << error;
    EXPECT_NEAR(start - (start - region) / 2, mesh->GetNumOfFaces(), 2);
    EXPECT_EQ(region, insideCount());
    // With the switch on, a new stroke marks what stays out of the region.
    ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
    EXPECT_EQ(static_cast<std::size_t>(mesh->GetNumOfFaces() - region), reduce()->m_SelectedFaces.size());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(start, mesh->GetNumOfFaces());
}

// The pieces of the outline tests, against hand-made answers.
TEST(MeshBorderRegionTest, FigureEightAndCrossings)
{
    MeshBorderRegion region;
    std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A figure eight: both lobes are inside, the crossing point's
    // neighbourhood above and below is not.
    ASSERT_TRUE(MakeBorderRegion({{0, 0}, {20, 20}, {20, 0}, {0, 20}}, identity, region));
    EXPECT_EQ(-1, region.x0);
    EXPECT_EQ(23, region.width);
    auto inside = [&](double x, double y) {
        const auto r = ProjectToRaster(region, x, y, 0);
        return IsPointInLoops(r[0], r[1], region.loops);
    };
    EXPECT_TRUE(inside(3, 10));
    EXPECT_TRUE(inside(17, 10));
    EXPECT_FALSE(inside(10, 3));
    EXPECT_FALSE(inside(10, 17));
    // Too few points, or too small a box, make no region.
    EXPECT_FALSE(MakeBorderRegion({{0, 0}, {5, 5}}, identity, region));
    EXPECT_FALSE(MakeBorderRegion({{0, 0}, {1, 1}, {1, 0}}, identity, region));

    std::array<double, 2> at{};
    const std::vector<BorderLoop> square = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}};
    ASSERT_TRUE(IntersectSegmentWithLoops(5, 5, 15, 7, square, at));
    EXPECT_DOUBLE_EQ(10, at[0]);
    EXPECT_DOUBLE_EQ(6, at[1]);
    // Along a side: parallel, no crossing.
    EXPECT_FALSE(IntersectSegmentWithLoops(2, 0, 8, 0, square, at));
}

}  // namespace
