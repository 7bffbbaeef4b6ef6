// Picking and region selection in a view, driven through the host's view
// window as a hand would, and checked against the selection worked out
// here from the view's own projection: the front view of the host maps a
// model point (x, y, z) to the window point (W/2 + s x, H/2 - s y).
#include "addin/AddinServices.h"
#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"
#include "view/ViewWindows.h"
#include "view/uiDisplayCache.h"
#include "view/uiGL.h"
#include "view/uiOpenGLSelection.h"

#include <platform/atl.h>
#include <platform/message.h>
#include <platform/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

using kestora::Host;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("viewpick", true));

constexpr int kWidth = 640, kHeight = 480;

struct Win {
    double x, y;
};

struct Scene {
    std::unique_ptr<Host> host = StartHost();
    CKestoraPart* part = nullptr;
    double scale = 0;

    Scene()
    {
        std::string error;
        EXPECT_TRUE(host->NewPart(&error)) << error;
        part = ActivePart(*host);
        host->ActiveDocument()->HideReferencePlanes();
        // The model's own node heads the tree, as when a file is opened.
        part->m_ScanModel.m_ModelProperty.mgInsertEntity(&part->m_ScanModel.m_Model, nullptr, MG_NODE_ENTITY);
    }
    ~Scene()
    {
        std::string error;
        host->Close(&error);
    }
    template <class T>
    T* Add(T* entity)
    {
        entity->SetShown(1);
        entity->CalculateBox();
        part->m_ScanModel.AddEntityIntoModel(entity, L"", L"", 0, 1);
        return entity;
    }
    // The front view at a fixed size, drawn once so the add-in takes the
    // view's window.
    void FrontView()
    {
        std::string error;
        ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;
        std::vector<std::uint8_t> image;
        ASSERT_TRUE(host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
        CComPtr<IKestoraModelView> view;
        host->ActiveDocument()->QueryFirstView(&view);
        view->QueryScale(&scale);
    }
    Win Project(double x, double y) const { return {kWidth / 2.0 + scale * x, kHeight / 2.0 - scale * y}; }
    // The window pixel a model point falls in.
    std::pair<int, int> Pixel(double x, double y) const
    {
        const Win w = Project(x, y);
        return {static_cast<int>(w.x), static_cast<int>(w.y)};
    }
    CDocView* Controller() { return part && !part->m_Views.empty() ? part->m_Views.begin()->second : nullptr; }
    void Tool(int mode) { part->m_nToolMode = mode; }
};

// A grid of n x n jittered squares (two triangles each) over [-h, h]^2.
ReMesh* JitteredGrid(int n, double h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    auto* mesh = new ReMesh;
    const double step = 2 * h / n;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const bool border = i == 0 || j == 0 || i == n || j == n;
            const double dx = border ? 0 : jitter(rng) * step, dy = border ? 0 : jitter(rng) * step;
            mesh->AddVertex(RePoint<float>(-h + i * step + dx, -h + j * step + dy, 0.1 * jitter(rng)));
        }
    auto id = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            mesh->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            mesh->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    mesh->CalculateEdgesFromFacesAndVertices();
    return mesh;
}

std::array<Win, 3> FaceCorners(const Scene& s, const ReMesh& mesh, int f)
{
    std::array<Win, 3> w{};
    for (int k = 0; k < 3; ++k) {
        const ReVertex& v = mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]);
        w[k] = s.Project(v.X(), v.Y());
    }
    return w;
}

// Winding number of a closed polygon around a point (non-zero: inside).
int Winding(const std::vector<Win>& poly, Win p)
{
    int wn = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Win a = poly[i], b = poly[(i + 1) % poly.size()];
        const double cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y && b.y > p.y && cross > 0)
            ++wn;
        else if (a.y > p.y && b.y <= p.y && cross < 0)
            --wn;
    }
    return wn;
}

// Area of a triangle clipped to a rectangle (Sutherland-Hodgman).
double ClippedArea(std::array<Win, 3> t, double x0, double y0, double x1, double y1)
{
    std::vector<Win> poly(t.begin(), t.end());
    auto clip = [&](auto inside, auto cut) {
        std::vector<Win> out;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Win a = poly[i], b = poly[(i + 1) % poly.size()];
            if (inside(b)) {
                if (!inside(a))
                    out.push_back(cut(a, b));
                out.push_back(b);
            } else if (inside(a)) {
                out.push_back(cut(a, b));
            }
        }
        poly = out;
    };
    auto atX = [](double x) {
        return [x](Win a, Win b) { return Win{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
    };
    auto atY = [](double y) {
        return [y](Win a, Win b) { return Win{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
    };
    clip([&](Win p) { return p.x >= x0; }, atX(x0));
    clip([&](Win p) { return p.x <= x1; }, atX(x1));
    clip([&](Win p) { return p.y >= y0; }, atY(y0));
    clip([&](Win p) { return p.y <= y1; }, atY(y1));
    double area = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Win a = poly[i], b = poly[(i + 1) % poly.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return std::fabs(area) / 2;
}

std::vector<int> SelectedFaces(const ReMesh& mesh)
{
    std::vector<int> faces;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        if (mesh.GetFaceAt(f).IsSelected())
            faces.push_back(f);
    return faces;
}

std::vector<int> SelectedPoints(const RePointCloud& cloud)
{
    std::vector<int> points;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i)
        if (cloud.GetPointAt(i).IsSelected())
            points.push_back(i);
    return points;
}

// Vertices are selected exactly when a selected face uses them.
void ExpectVerticesFollowFaces(const ReMesh& mesh)
{
    std::vector<char> used(static_cast<std::size_t>(mesh.GetNumOfVertices()), 0);
    for (int f : SelectedFaces(mesh))
        for (int k = 0; k < 3; ++k)
            used[static_cast<std::size_t>(mesh.GetFaceAt(f).m_nVertexID[k])] = 1;
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v)
        ASSERT_EQ(mesh.GetVertexAt(v).IsSelected() != 0, used[static_cast<std::size_t>(v)] != 0) << "vertex " << v;
}

// The rectangle through the pixel centres of two window positions.
struct Rect {
    double x0, y0, x1, y1;
};
Rect PixelRect(int ax, int ay, int bx, int by)
{
    return {std::min(ax, bx) + 0.5, std::min(ay, by) + 0.5, std::max(ax, bx) + 0.5, std::max(ay, by) + 0.5};
}

std::vector<int> FacesInsideRect(const Scene& s, const ReMesh& mesh, Rect r)
{
    std::vector<int> faces;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        bool all = true;
        for (const Win& w : FaceCorners(s, mesh, f))
            all = all && w.x >= r.x0 && w.x <= r.x1 && w.y >= r.y0 && w.y <= r.y1;
        if (all)
            faces.push_back(f);
    }
    return faces;
}

TEST(ViewPick, RectangleSelectsTheFacesOfTheViewAndCombinesByKeys)
{
    Scene s;
    ReMesh* mesh = s.Add(JitteredGrid(40, 100, 7));
    s.FrontView();
    std::string error;
    // Left to right: the faces whose three corners lie inside.
    ASSERT_TRUE(s.host->ViewDragWith(150, 120, 410, 330, 0, &error)) << error;
    const std::vector<int> first = FacesInsideRect(s, *mesh, PixelRect(150, 120, 410, 330));
    ASSERT_GT(first.size(), 100u);
    EXPECT_EQ(SelectedFaces(*mesh), first);
    ExpectVerticesFollowFaces(*mesh);

    // Right to left: every face the rectangle touches (a clipped area, or a
    // corner inside for faces that only touch its border).
    const Rect touch = PixelRect(250, 200, 180, 150);
    ASSERT_TRUE(s.host->ViewDragWith(250, 200, 180, 150, 0, &error)) << error;
    std::vector<int> touched;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        if (ClippedArea(FaceCorners(s, *mesh, f), touch.x0, touch.y0, touch.x1, touch.y1) > 1e-9)
            touched.push_back(f);
    ASSERT_GT(touched.size(), FacesInsideRect(s, *mesh, touch).size());
    EXPECT_EQ(SelectedFaces(*mesh), touched);

    // Ctrl adds, Shift toggles, Alt subtracts; faces and vertices stay in step.
    const Rect second = PixelRect(300, 260, 500, 400);
    ASSERT_TRUE(s.host->ViewDragWith(150, 120, 410, 330, 0, &error)) << error;
    ASSERT_TRUE(s.host->ViewDragWith(300, 260, 500, 400, MK_CONTROL, &error)) << error;
    const std::vector<int> b = FacesInsideRect(s, *mesh, second);
    std::vector<char> expect(static_cast<std::size_t>(mesh->GetNumOfFaces()), 0);
    for (int f : first) expect[f] = 1;
    for (int f : b) expect[f] = 1;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        ASSERT_EQ(mesh->GetFaceAt(f).IsSelected() != 0, expect[f] != 0) << "add, face " << f;
    ExpectVerticesFollowFaces(*mesh);

    ASSERT_TRUE(s.host->ViewDragWith(300, 260, 500, 400, MK_SHIFT, &error)) << error;
    for (int f : b) expect[f] = 0;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        ASSERT_EQ(mesh->GetFaceAt(f).IsSelected() != 0, expect[f] != 0) << "toggle, face " << f;

    ASSERT_TRUE(s.host->ViewDragWith(150, 120, 260, 330, Host::kViewKeyAlt, &error)) << error;
    for (int f : FacesInsideRect(s, *mesh, PixelRect(150, 120, 260, 330))) expect[f] = 0;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        ASSERT_EQ(mesh->GetFaceAt(f).IsSelected() != 0, expect[f] != 0) << "subtract, face " << f;
    ExpectVerticesFollowFaces(*mesh);
}

TEST(ViewPick, TouchingRectangleSelectsWhatTheSelectionPassNames)
{
    Scene s;
    ReMesh* mesh = s.Add(JitteredGrid(25, 100, 21));
    s.FrontView();
    std::string error;
    const struct {
        int x0, y0, x1, y1;
    } rects[] = {{300, 200, 210, 120}, {500, 400, 330, 260}, {330, 250, 320, 240}};
    for (const auto& r : rects) {
        ASSERT_TRUE(s.host->ViewDragWith(r.x0, r.y0, r.x1, r.y1, 0, &error)) << error;
        const std::vector<int> software = SelectedFaces(*mesh);
        // The drag's repaint left the view's context current.
        const Rect p = PixelRect(r.x0, r.y0, r.x1, r.y1);
        std::vector<int> named;
        for (const auto& [entity, element] : s.Controller()->SelectElementsInRect(p.x0, p.y0, p.x1, p.y1))
            if (entity == mesh)
                named.push_back(element);
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        ASSERT_FALSE(named.empty());
        EXPECT_EQ(software, named);
    }
}

TEST(ViewPick, RectangleSelectsCloudPoints)
{
    Scene s;
    auto* cloud = new RePointCloud;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int i = 0; i < 5000; ++i)
        cloud->AddPoint(RePointCloudPoint(u(rng), u(rng), u(rng)));
    s.Add(cloud);
    s.FrontView();
    std::string error;
    ASSERT_TRUE(s.host->ViewDragWith(100, 100, 400, 300, 0, &error)) << error;
    const Rect r = PixelRect(100, 100, 400, 300);
    int expected = 0;
    for (int i = 0; i < cloud->GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud->GetPointAt(i);
        const Win w = s.Project(p.X(), p.Y());
        const bool in = w.x >= r.x0 && w.x <= r.x1 && w.y >= r.y0 && w.y <= r.y1;
        expected += in;
        ASSERT_EQ(p.IsSelected() != 0, in) << "point " << i;
    }
    EXPECT_GT(expected, 500);
    EXPECT_EQ(cloud->GetNumOfSelectedPoints(), expected);
}

// Plain clicks after a rectangle over one of two clouds: a point click on
// the other cloud leaves exactly that point selected, a click on nothing
// leaves none, and each cloud's count and element-selection mark follow.
TEST(ViewPick, ClickAfterARegionClearsExactlyThePointsItSelected)
{
    Scene s;
    auto* left = new RePointCloud;
    auto* right = new RePointCloud;
    for (int i = 0; i < 400; ++i) {
        left->AddPoint(RePointCloudPoint(-90 + (i % 20) * 4.0, -40 + (i / 20) * 4.0, 0));
        right->AddPoint(RePointCloudPoint(14 + (i % 20) * 4.0, -40 + (i / 20) * 4.0, 0));
    }
    s.Add(left);
    s.Add(right);
    s.FrontView();
    s.part->m_nPickFilter = kPickCloudPoints;
    auto expectCount = [&](const RePointCloud& c, std::size_t n) {
        EXPECT_EQ(SelectedPoints(c).size(), n);
        EXPECT_EQ(c.GetNumOfSelectedPoints(), static_cast<int>(n));
        EXPECT_EQ(c.TestFlag(RE_FLAG_ELEMENT_SELECTION) != 0, n > 0);
    };
    std::string error;
    // The rectangle covers the left cloud only.
    const Win a = s.Project(-95, -45), b = s.Project(-9, 41);
    ASSERT_TRUE(s.host->ViewDragWith(static_cast<int>(a.x), static_cast<int>(b.y), static_cast<int>(b.x),
                                     static_cast<int>(a.y), 0, &error))
        << error;
    expectCount(*left, 400);
    expectCount(*right, 0);
    // Point 47 of the right cloud: (14 + 7 * 4, -40 + 2 * 4).
    const Win p = s.Project(42, -32);
    ASSERT_TRUE(s.host->ViewClickWith(static_cast<int>(p.x), static_cast<int>(p.y), 0, &error)) << error;
    expectCount(*left, 0);
    EXPECT_EQ(SelectedPoints(*right), std::vector<int>{47});
    expectCount(*right, 1);
    ASSERT_TRUE(s.host->ViewClickWith(2, 2, 0, &error)) << error;
    expectCount(*left, 0);
    expectCount(*right, 0);
}

// A region selection changes only the kinds the pick filter takes, as a
// click picks only them: the other kinds keep their selection, and with
// every filter off nothing changes.
TEST(ViewPick, RegionsSelectOnlyTheKindsThePickFilterTakes)
{
    Scene s;
    ReMesh* mesh = JitteredGrid(10, 40, 11);
    mesh->MoveBy(ReVector<double>(-60, 0, 0));
    s.Add(mesh);
    auto* cloud = new RePointCloud;
    for (int i = 0; i < 200; ++i)
        cloud->AddPoint(RePointCloudPoint(20 + (i % 20) * 4.0, -40 + (i / 20) * 8.0, 0));
    s.Add(cloud);
    s.FrontView();
    std::string error;
    const auto allFaces = static_cast<std::size_t>(mesh->GetNumOfFaces());
    const struct {
        const char* name;
        int filter;
        bool faces, points;
    } cases[] = {
        {"faces", kPickMeshFaces, true, false}, {"points", kPickCloudPoints, false, true},
        {"meshes", OT_MESH, true, false},       {"clouds", OT_POINTCLOUD, false, true},
        {"entities", 113, true, true},          {"all", -1, true, true},
        {"edges", kPickEdges, false, false},    {"curves", OT_BCURVE, false, false},
        {"off", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One face and one point selected beforehand; the rectangle holds
        // everything.
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
            mesh->GetFaceAt(f).SetSelected(f == 3 ? 1 : 0);
        for (int i = 0; i < cloud->GetNumOfPoints(); ++i)
            cloud->GetPointAt(i).SetSelected(i == 5 ? 1 : 0);
        s.part->m_nPickFilter = c.filter;
        ASSERT_TRUE(s.host->ViewDragWith(2, 2, kWidth - 3, kHeight - 3, 0, &error)) << error;
        EXPECT_EQ(SelectedFaces(*mesh).size(), c.faces ? allFaces : 1u);
        EXPECT_EQ(SelectedPoints(*cloud).size(), c.points ? 200u : 1u);
        EXPECT_TRUE(mesh->GetFaceAt(3).IsSelected());
        EXPECT_TRUE(cloud->GetPointAt(5).IsSelected());
    }
}

// A star outline: freehand strokes and polygons select the faces whose
// corners all lie inside it.
std::vector<ViewPoint> Star(int cx, int cy, int r0, int r1, int spikes)
{
    std::vector<ViewPoint> points;
    for (int i = 0; i < 2 * spikes; ++i) {
        const double a = std::acos(-1.0) * i / spikes;
        const int r = i % 2 ? r0 : r1;
        points.push_back({cx + static_cast<int>(std::lround(r * std::cos(a))),
                          cy + static_cast<int>(std::lround(r * std::sin(a)))});
    }
    return points;
}

std::vector<int> FacesInsideOutline(const Scene& s, const ReMesh& mesh, const std::vector<ViewPoint>& outline)
{
    std::vector<Win> poly;
    for (const ViewPoint& p : outline)
        poly.push_back({p.x + 0.5, p.y + 0.5});
    std::vector<int> faces;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        bool all = true;
        for (const Win& w : FaceCorners(s, mesh, f))
            all = all && Winding(poly, w) != 0;
        if (all)
            faces.push_back(f);
    }
    return faces;
}

TEST(ViewPick, FreehandAndPolygonOutlinesSelectTheFacesInside)
{
    Scene s;
    ReMesh* mesh = s.Add(JitteredGrid(50, 100, 11));
    s.FrontView();
    std::string error;
    const std::vector<ViewPoint> star = Star(320, 240, 60, 170, 7);

    s.Tool(VTM_FREEHAND);
    std::vector<std::pair<int, int>> stroke;
    for (const ViewPoint& p : star)
        stroke.emplace_back(p.x, p.y);
    ASSERT_TRUE(s.host->ViewStroke(stroke, 0, &error)) << error;
    const std::vector<int> inside = FacesInsideOutline(s, *mesh, star);
    ASSERT_GT(inside.size(), 200u);
    EXPECT_EQ(SelectedFaces(*mesh), inside);
    ExpectVerticesFollowFaces(*mesh);

    // The polygon tool: corners by clicks, closed by the right button.  A
    // polygon of two corners selects nothing and the next one still works.
    s.Tool(VTM_POLYGON);
    ASSERT_TRUE(s.host->ViewClickWith(100, 100, 0, &error)) << error;
    ASSERT_TRUE(s.host->ViewClickWith(200, 100, 0, &error)) << error;
    ASSERT_TRUE(s.host->ViewRightClick(200, 100, &error)) << error;
    EXPECT_EQ(SelectedFaces(*mesh), inside);
    const std::vector<ViewPoint> quad = {{200, 150}, {450, 170}, {420, 380}, {230, 330}};
    for (const ViewPoint& p : quad)
        ASSERT_TRUE(s.host->ViewClickWith(p.x, p.y, 0, &error)) << error;
    ASSERT_TRUE(s.host->ViewRightClick(300, 300, &error)) << error;
    EXPECT_EQ(SelectedFaces(*mesh), FacesInsideOutline(s, *mesh, quad));
    ExpectVerticesFollowFaces(*mesh);
}

TEST(ViewPick, PointInPolygonFollowsTheEvenOddRule)
{
    const std::vector<ViewPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const struct {
        double x, y;
        int inside;
    } cases[] = {{5, 5, 1}, {5, 10, 0}, {5, 0, 1}, {10, 5, 0}, {0, 5, 1}, {-1, 5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CDocView::PointInPolygon(c.x, c.y, square), c.inside) << c.x << ", " << c.y;
    EXPECT_EQ(CDocView::PointInPolygon(1, 1, {{0, 0}, {10, 0}}), 0);
}

// A UV sphere, faces counter-clockwise seen from outside.
ReMesh* Sphere(double r, int slices, int stacks)
{
    const double pi = std::acos(-1.0);
    auto* mesh = new ReMesh;
    mesh->AddVertex(RePoint<float>(0, 0, r));
    for (int i = 1; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            const double phi = pi * i / stacks, theta = 2 * pi * j / slices;
            mesh->AddVertex(RePoint<float>(r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta),
                                           r * std::cos(phi)));
        }
    const int south = mesh->AddVertex(RePoint<float>(0, 0, -r));
    auto ring = [&](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
    for (int j = 0; j < slices; ++j)
        mesh->AddFace(0, ring(1, j), ring(1, j + 1));
    for (int i = 1; i + 1 < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            mesh->AddFace(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
            mesh->AddFace(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
        }
    for (int j = 0; j < slices; ++j)
        mesh->AddFace(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
    mesh->CalculateEdgesFromFacesAndVertices();
    return mesh;
}

TEST(ViewPick, ClickPicksTheEntityItsFeatureAndThePointOnTheSurface)
{
    Scene s;
    const double r = 80;
    ReMesh* sphere = s.Add(Sphere(r, 200, 100));
    s.part->m_FeatureManager.AddEntityFeature(sphere, nullptr, 0);
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    std::string error;
    const std::pair<int, int> pixels[] = {{320, 240}, {360, 200}, {250, 300}, {320 + 150, 240}};
    for (const auto& [x, y] : pixels) {
        ASSERT_TRUE(s.host->ViewClickWith(x, y, 0, &error)) << error;
        EXPECT_EQ(view->m_pPicked, sphere);
        EXPECT_TRUE(sphere->IsSelected());
        ASSERT_TRUE(view->m_bHasPickedPoint);
        // The pixel centre back in the model: x, y from the view; the point
        // lies on the front of the sphere within a pixel's size (and the
        // facets' distance from the true surface).
        const double px = (x + 0.5 - kWidth / 2.0) / s.scale, py = (kHeight / 2.0 - (y + 0.5)) / s.scale;
        const auto& p = view->m_adPickedPoint;
        const double pixel = 1 / s.scale;
        const double chord = r * (1 - std::cos(std::acos(-1.0) / 100));
        EXPECT_NEAR(p[0], px, 1e-6 * r);
        EXPECT_NEAR(p[1], py, 1e-6 * r);
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), r, pixel + chord);
        EXPECT_GT(p[2], 0);  // the side towards the viewer
    }
    // The feature is selected in Kestora's tree too; a click on nothing
    // clears both.
    auto selectedFeatures = [&] {
        int n = 0;
        for (const auto& f : s.host->Features())
            n += f.selected && f.byAddin;
        return n;
    };
    EXPECT_EQ(selectedFeatures(), 1);
    ASSERT_TRUE(s.host->ViewClickWith(20, 20, 0, &error)) << error;
    EXPECT_EQ(view->m_pPicked, nullptr);
    EXPECT_FALSE(sphere->IsSelected());
    EXPECT_EQ(selectedFeatures(), 0);
    // Ctrl adds, Shift toggles.
    ASSERT_TRUE(s.host->ViewClickWith(320, 240, MK_CONTROL, &error)) << error;
    EXPECT_TRUE(sphere->IsSelected());
    ASSERT_TRUE(s.host->ViewClickWith(320, 240, MK_SHIFT, &error)) << error;
    EXPECT_FALSE(sphere->IsSelected());
}

TEST(ViewPick, ElementClickPicksTheFaceUnderThePixelAsTheRayDoes)
{
    Scene s;
    ReMesh* mesh = s.Add(JitteredGrid(30, 100, 5));
    s.FrontView();
    s.part->m_nPickFilter = kPickMeshFaces;
    std::string error;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> px(120, 520), py(60, 420);
    for (int k = 0; k < 12; ++k) {
        const int x = px(rng), y = py(rng);
        ASSERT_TRUE(s.host->ViewClickWith(x, y, 0, &error)) << error;
        // The face whose window triangle holds the pixel centre.
        int expected = -1;
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
            const auto w = FaceCorners(s, *mesh, f);
            std::vector<Win> tri(w.begin(), w.end());
            if (Winding(tri, {x + 0.5, y + 0.5}) != 0) {
                expected = f;
                break;
            }
        }
        ASSERT_GE(expected, 0);
        const std::vector<int> selected = SelectedFaces(*mesh);
        ASSERT_EQ(selected.size(), 1u) << x << ", " << y;
        // The selection pass looks 4 pixels around the cursor: it may name
        // a neighbour that lies nearer; it must share a corner with the face
        // under the pixel, and the ray's point lies in the face under it.
        const auto& a = mesh->GetFaceAt(selected[0]).m_nVertexID;
        const auto& b = mesh->GetFaceAt(expected).m_nVertexID;
        bool shares = selected[0] == expected;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                shares = shares || a[i] == b[j];
        EXPECT_TRUE(shares) << "picked " << selected[0] << ", under the pixel " << expected;
        ExpectVerticesFollowFaces(*mesh);
    }
}

// A jittered grid of faces centred at x = -50 and a 10 x 10 grid of points
// 6 apart from (30, -30), side by side in the front view.
std::pair<ReMesh*, RePointCloud*> AddMeshBesideCloud(Scene& s)
{
    ReMesh* mesh = JitteredGrid(10, 40, 13);
    mesh->MoveBy(ReVector<double>(-50, 0, 0));
    s.Add(mesh);
    auto* cloud = new RePointCloud;
    for (int i = 0; i < 100; ++i)
        cloud->AddPoint(RePointCloudPoint(30 + (i % 10) * 6.0, -30 + (i / 10) * 6.0, 0));
    s.Add(cloud);
    s.FrontView();
    return {mesh, cloud};
}

// Point 54 of that cloud: column 4, row 5.
constexpr double kCloudPoint54[2] = {30 + 4 * 6.0, -30 + 5 * 6.0};

// An element click combines with the element selection of every shown
// mesh and cloud: in replace mode what another scan had selected goes, with
// Ctrl the others stay as they are.
TEST(ViewPick, ElementClickReplacesTheSelectionOfEveryScanOrAddsToIt)
{
    Scene s;
    const auto [mesh, cloud] = AddMeshBesideCloud(s);
    s.part->m_nPickFilter = kPickMeshFaces | kPickCloudPoints;
    std::string error;
    // A point, then a face: the point goes.
    const auto [px, py] = s.Pixel(kCloudPoint54[0], kCloudPoint54[1]);
    ASSERT_TRUE(s.host->ViewClickWith(px, py, 0, &error)) << error;
    EXPECT_EQ(SelectedPoints(*cloud), std::vector<int>{54});
    EXPECT_EQ(cloud->GetNumOfSelectedPoints(), 1);
    const auto [fx, fy] = s.Pixel(-50, 0);
    ASSERT_TRUE(s.host->ViewClickWith(fx, fy, 0, &error)) << error;
    EXPECT_TRUE(SelectedPoints(*cloud).empty());
    EXPECT_EQ(cloud->GetNumOfSelectedPoints(), 0);
    ASSERT_EQ(SelectedFaces(*mesh).size(), 1u);
    const int first = SelectedFaces(*mesh)[0];
    // Ctrl adds a point and keeps the face; a click on nothing clears both.
    ASSERT_TRUE(s.host->ViewClickWith(px, py, MK_CONTROL, &error)) << error;
    EXPECT_EQ(SelectedPoints(*cloud), std::vector<int>{54});
    EXPECT_EQ(SelectedFaces(*mesh), std::vector<int>{first});
    ExpectVerticesFollowFaces(*mesh);
    ASSERT_TRUE(s.host->ViewClickWith(2, 2, 0, &error)) << error;
    EXPECT_TRUE(SelectedPoints(*cloud).empty());
    EXPECT_TRUE(SelectedFaces(*mesh).empty());
    ExpectVerticesFollowFaces(*mesh);
}

// A click on a large cloud (picked through its block index) takes a point
// in the pick square around the pixel, and none in the square lies nearer
// the viewer; a point moved under the cursor, reported as a change, is
// found there.
TEST(ViewPick, PointClickOnALargeCloudTakesTheNearestPointInThePickSquare)
{
    Scene s;
    auto* cloud = new RePointCloud;
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> depth(-20, 20), jitter(-0.2, 0.2);
    for (int j = 0; j < 200; ++j)
        for (int i = 0; i < 200; ++i)
            cloud->AddPoint(RePointCloudPoint(-80 + 0.8 * i + jitter(rng), -60 + 0.6 * j + jitter(rng), depth(rng)));
    s.Add(cloud);
    s.FrontView();
    s.part->m_nPickFilter = kPickCloudPoints;
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    std::string error;
    auto check = [&](int x, int y) {
        ASSERT_TRUE(s.host->ViewClickWith(x, y, 0, &error)) << error;
        ASSERT_EQ(view->m_pPicked, cloud) << x << ", " << y;
        ASSERT_EQ(view->m_nPickedKind, PK_CLOUDPOINT);
        const int picked = view->m_nPickedElement;
        const RePointCloudPoint& p = cloud->GetPointAt(picked);
        const double cx = x + 0.5, cy = y + 0.5;
        const Win w = s.Project(p.X(), p.Y());
        EXPECT_LE(std::fabs(w.x - cx), 4.01);
        EXPECT_LE(std::fabs(w.y - cy), 4.01);
        for (int i = 0; i < cloud->GetNumOfPoints(); ++i) {
            const RePointCloudPoint& q = cloud->GetPointAt(i);
            const Win v = s.Project(q.X(), q.Y());
            if (std::fabs(v.x - cx) < 3.99 && std::fabs(v.y - cy) < 3.99) {
                EXPECT_LE(q.Z(), p.Z()) << "point " << i << " lies nearer than " << picked;
            }
        }
    };
    const std::pair<double, double> targets[] = {{0, 0}, {-40, -30}, {40, 30}, {-70, 50}};
    for (const auto& [mx, my] : targets) {
        const Win w = s.Project(mx, my);
        check(static_cast<int>(w.x), static_cast<int>(w.y));
    }
    // A point from a corner of the cloud moved in front under the cursor.
    cloud->GetPointAt(0).Set(0.01f, 0.01f, 50.0f);
    cloud->CalculateBox();
    MarkEntityDisplayChanged(cloud);
    const Win at = s.Project(0.01, 0.01);
    ASSERT_TRUE(s.host->ViewClickWith(static_cast<int>(at.x), static_cast<int>(at.y), 0, &error)) << error;
    EXPECT_EQ(view->m_pPicked, cloud);
    EXPECT_EQ(view->m_nPickedElement, 0);
}

// With every kind pickable a click takes the entity under it whole: the
// scan is selected, and the faces and points selected before go (Ctrl adds
// the entity and keeps them).
TEST(ViewPick, ClickWithEveryKindOnSelectsTheScanWhole)
{
    Scene s;
    const auto [mesh, cloud] = AddMeshBesideCloud(s);
    std::string error;
    const auto [px, py] = s.Pixel(kCloudPoint54[0], kCloudPoint54[1]);
    const auto [fx, fy] = s.Pixel(-50, 0);
    // A point and a face selected as elements.
    s.part->m_nPickFilter = kPickMeshFaces | kPickCloudPoints;
    ASSERT_TRUE(s.host->ViewClickWith(px, py, 0, &error)) << error;
    ASSERT_TRUE(s.host->ViewClickWith(fx, fy, MK_CONTROL, &error)) << error;
    ASSERT_EQ(cloud->GetNumOfSelectedPoints(), 1);
    ASSERT_EQ(SelectedFaces(*mesh).size(), 1u);
    const int face = SelectedFaces(*mesh)[0];

    s.part->m_nPickFilter = -1;
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    // Ctrl: the cloud is added whole, the elements stay.
    ASSERT_TRUE(s.host->ViewClickWith(px, py, MK_CONTROL, &error)) << error;
    EXPECT_EQ(view->m_pPicked, cloud);
    EXPECT_EQ(view->m_nPickedKind, PK_ENTITY);
    EXPECT_TRUE(cloud->IsSelected());
    EXPECT_FALSE(mesh->IsSelected());
    EXPECT_EQ(cloud->GetNumOfSelectedPoints(), 1);
    EXPECT_EQ(SelectedFaces(*mesh), std::vector<int>{face});
    // A plain click on the mesh: the mesh alone, no elements.
    ASSERT_TRUE(s.host->ViewClickWith(fx, fy, 0, &error)) << error;
    EXPECT_EQ(view->m_pPicked, mesh);
    EXPECT_TRUE(mesh->IsSelected());
    EXPECT_FALSE(cloud->IsSelected());
    EXPECT_EQ(cloud->GetNumOfSelectedPoints(), 0);
    EXPECT_TRUE(SelectedFaces(*mesh).empty());
    ExpectVerticesFollowFaces(*mesh);
    // Shift toggles it off; a click on nothing leaves nothing selected.
    ASSERT_TRUE(s.host->ViewClickWith(fx, fy, MK_SHIFT, &error)) << error;
    EXPECT_FALSE(mesh->IsSelected());
    ASSERT_TRUE(s.host->ViewClickWith(px, py, 0, &error)) << error;
    EXPECT_TRUE(cloud->IsSelected());
    ASSERT_TRUE(s.host->ViewClickWith(2, 2, 0, &error)) << error;
    EXPECT_EQ(view->m_pPicked, nullptr);
    EXPECT_FALSE(cloud->IsSelected());
    EXPECT_FALSE(mesh->IsSelected());
}

TEST(ViewPick, BrushRingPaintsTheFrontAndFillsOnlyTheVisibleIsland)
{
    Scene s;
    const double r = 80;
    ReMesh* sphere = s.Add(Sphere(r, 200, 100));
    s.FrontView();
    s.Tool(VTM_BRUSH);
    std::string error;
    const double ring = 80;  // pixels around the view's centre
    std::vector<std::pair<int, int>> stroke;
    for (int i = 0; i <= 360; ++i) {
        const double a = std::acos(-1.0) * i / 180;
        stroke.emplace_back(320 + static_cast<int>(std::lround(ring * std::cos(a))),
                            240 + static_cast<int>(std::lround(ring * std::sin(a))));
    }
    ASSERT_TRUE(s.host->ViewStroke(stroke, 0, &error)) << error;
    int inner = 0, front = 0;
    for (int f = 0; f < sphere->GetNumOfFaces(); ++f) {
        const auto w = FaceCorners(s, *sphere, f);
        double z = 0, far = 0, near = 1e9;
        for (int k = 0; k < 3; ++k) {
            z += sphere->GetVertexAt(sphere->GetFaceAt(f).m_nVertexID[k]).Z();
            const double d = std::hypot(w[k].x - 320.5, w[k].y - 240.5);
            far = std::max(far, d);
            near = std::min(near, d);
        }
        const bool selected = sphere->GetFaceAt(f).IsSelected();
        if (z < 0) {
            ASSERT_FALSE(selected) << "a face behind the surface, " << f;
            continue;
        }
        ++front;
        if (far < ring - 2) {
            ++inner;
            ASSERT_TRUE(selected) << "inside the ring, face " << f;
        }
        if (near > ring + 6 + 1) {
            ASSERT_FALSE(selected) << "outside the ring, face " << f;
        }
    }
    EXPECT_GT(inner, 500);
    ExpectVerticesFollowFaces(*sphere);

    // Alt takes faces away along the stroke and fills nothing.
    const std::vector<int> before = SelectedFaces(*sphere);
    // (Off the pole, where every face of the fan meets the cursor.)
    ASSERT_TRUE(s.host->ViewStroke({{360, 250}, {370, 250}}, Host::kViewKeyAlt, &error)) << error;
    const std::vector<int> after = SelectedFaces(*sphere);
    EXPECT_LT(after.size(), before.size());
    std::vector<int> removed;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    EXPECT_EQ(removed.size(), before.size() - after.size());  // nothing was added
    for (int f : removed) {
        // A corner within the brush's reach of one of the two positions.
        double near = 1e9;
        for (const Win& w : FaceCorners(s, *sphere, f))
            for (const Win c : {Win{360.5, 250.5}, Win{370.5, 250.5}})
                near = std::min(near, std::hypot(w.x - c.x, w.y - c.y));
        EXPECT_LT(near, 6.0 + 1e-3) << "face " << f;
    }
    ExpectVerticesFollowFaces(*sphere);

    // Hole filling needs a mesh with selected faces.
    CDocView* view = s.Controller();
    EXPECT_EQ(view->FillSelectionHoles(nullptr), 0);
    sphere->ClearSelectedFlag();
    for (int f = 0; f < sphere->GetNumOfFaces(); ++f)
        sphere->GetFaceAt(f).SetSelected(0);
    EXPECT_EQ(view->FillSelectionHoles(sphere), 0);
    // A stroke beside the sphere paints nothing.
    ASSERT_TRUE(s.host->ViewStroke({{5, 5}, {20, 20}}, 0, &error)) << error;
    EXPECT_TRUE(SelectedFaces(*sphere).empty());
}

TEST(ViewPick, PlaneSectionsAreKeptByThePartUntilTheMeshChanges)
{
    Scene s;
    const double r = 80;
    ReMesh* sphere = s.Add(Sphere(r, 120, 60));
    s.FrontView();
    CDocView* view = s.Controller();
    const RePlane plane(0, 0, 1, -10);  // z = 10
    std::vector<RePoint<double>> points;
    ASSERT_EQ(view->IntersectModelWithPlane(plane, points), 1);
    ASSERT_GT(points.size(), 60u);
    const double ring = std::sqrt(r * r - 100);
    for (const auto& p : points) {
        EXPECT_NEAR(p[2], 10, 1e-4);
        EXPECT_NEAR(std::hypot(p[0], p[1]), ring, r * (1 - std::cos(std::acos(-1.0) / 60)) + 1e-3);
    }
    const int cut = view->m_nSectionsComputed;
    std::vector<RePoint<double>> again;
    view->IntersectModelWithPlane(plane, again);
    EXPECT_EQ(view->m_nSectionsComputed, cut);  // from the part's cache
    EXPECT_EQ(again.size(), points.size());
    // An edit of the mesh drops the cached section.
    sphere->MoveBy(ReVector<double>(5, 0, 0));
    view->IntersectModelWithPlane(plane, again);
    EXPECT_EQ(view->m_nSectionsComputed, cut + 1);
    for (const auto& p : again)
        EXPECT_NEAR(std::hypot(p[0] - 5, p[1]), ring, r * (1 - std::cos(std::acos(-1.0) / 60)) + 1e-3);
    // Another plane is cut anew.
    view->IntersectModelWithPlane(RePlane(0, 0, 1, 10), again);
    EXPECT_EQ(view->m_nSectionsComputed, cut + 2);
    EXPECT_NEAR(again.front()[2], -10, 1e-4);

    // The section points near a window position, nearest first, within 50
    // pixels.
    std::vector<RePoint<double>> near = again;
    const Win at = s.Project(5 + ring, 0);
    const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
    ASSERT_EQ(view->PickNearestSectionPoint(x, y, near), 1);
    std::vector<double> distances;
    std::size_t within = 0;
    for (const auto& p : again) {
        const Win w = s.Project(p[0], p[1]);
        within += std::hypot(w.x - (x + 0.5), w.y - (y + 0.5)) < 50 ? 1 : 0;
    }
    EXPECT_EQ(near.size(), within);
    for (const auto& p : near) {
        const Win w = s.Project(p[0], p[1]);
        distances.push_back(std::hypot(w.x - (x + 0.5), w.y - (y + 0.5)));
    }
    EXPECT_TRUE(std::is_sorted(distances.begin(), distances.end()));
    EXPECT_LT(distances.back(), 50);
    std::vector<RePoint<double>> far = again;
    EXPECT_EQ(view->PickNearestSectionPoint(5, 5, far), 0);
}

TEST(ViewPick, HoverHighlightsAndSetsTheCursor)
{
    Scene s;
    ReMesh* mesh = s.Add(JitteredGrid(10, 50, 1));
    s.FrontView();
    std::string error;
    ASSERT_TRUE(s.host->ViewMove(320, 240, &error)) << error;
    EXPECT_TRUE(mesh->TestFlag(RE_FLAG_HIGHLIGHTED));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    // A move of 3 pixels or less does not pick again.
    const int picks = s.Controller()->m_nPicks;
    ASSERT_TRUE(s.host->ViewMove(322, 243, &error)) << error;
    EXPECT_EQ(s.Controller()->m_nPicks, picks);
    ASSERT_TRUE(s.host->ViewMove(10, 10, &error)) << error;
    EXPECT_FALSE(mesh->TestFlag(RE_FLAG_HIGHLIGHTED));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
    s.Tool(VTM_FREEHAND);
    ASSERT_TRUE(s.host->ViewMove(100, 100, &error)) << error;
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_CROSS));
}

// The point a click finds on a mesh is the nearest crossing of the line
// through the pixel with any face of the mesh: checked against every face
// here, also near the outline (where the line grazes the sphere), with two
// layers behind the pixel, and with a section that cuts the front away
// (the click still picks the mesh through its back).
TEST(ViewPick, ClickPointIsTheNearestCrossingOverEveryFace)
{
    Scene s;
    const double r = 80;
    ReMesh* sphere = s.Add(Sphere(r, 120, 60));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    std::string error;
    auto nearest = [&](int x, int y) {
        const auto a = view->WindowToModel(x + 0.5, y + 0.5, -1), b = view->WindowToModel(x + 0.5, y + 0.5, 1);
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        double best = std::numeric_limits<double>::infinity();
        for (int f = 0; f < sphere->GetNumOfFaces(); ++f) {
            const ReTriangle& t = sphere->GetFaceAt(f);
            double c[3][3];
            for (int k = 0; k < 3; ++k) {
                const ReVertex& v = sphere->GetVertexAt(t.m_nVertexID[k]);
                c[k][0] = v.X();
                c[k][1] = v.Y();
                c[k][2] = v.Z();
            }
            // Moeller-Trumbore.
            const double e1[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
            const double e2[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
            const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
            const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
            if (det == 0)
                continue;
            const double o[3] = {a[0] - c[0][0], a[1] - c[0][1], a[2] - c[0][2]};
            const double u = (o[0] * p[0] + o[1] * p[1] + o[2] * p[2]) / det;
            const double q[3] = {o[1] * e1[2] - o[2] * e1[1], o[2] * e1[0] - o[0] * e1[2], o[0] * e1[1] - o[1] * e1[0]};
            const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
            const double t0 = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
            if (u >= 0 && v >= 0 && u + v <= 1 && t0 >= 0 && t0 <= 1)
                best = std::min(best, t0);
        }
        return std::array<double, 3>{a[0] + best * d[0], a[1] + best * d[1], a[2] + best * d[2]};
    };
    // Pixels on the sphere, the last ones just inside its outline.
    const double rim = r * s.scale;
    const std::pair<int, int> pixels[] = {{320, 240}, {333, 229}, {250, 300},
                                          {static_cast<int>(320 + rim) - 2, 240}, {320, static_cast<int>(240 - rim) + 2}};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {  // keeps what lies behind z = 0: the front is cut away
            ASSERT_TRUE(s.host->SetSectionPlanes({{0, 0, 0, 0, 0, -1}}, &error)) << error;
        }
        for (const auto& [x, y] : pixels) {
            ASSERT_TRUE(s.host->ViewClickWith(x, y, 0, &error)) << error;
            ASSERT_EQ(view->m_pPicked, sphere) << x << " " << y;
            ASSERT_TRUE(view->m_bHasPickedPoint);
            const auto want = nearest(x, y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(view->m_adPickedPoint[k], want[k], 1e-9 * r) << x << " " << y << " " << pass;
            EXPECT_GT(view->m_adPickedPoint[2], 0);  // the front layer of the two
        }
    }
}

// A part placed in an assembly, turned a quarter about z and moved: a click
// picks its scan where it is shown, and the point is the nearest crossing
// of the pixel's line with the placed faces (placed here, face by face).
TEST(ViewPick, ClickOnAPlacedComponentFindsThePointWhereItIsShown)
{
    const double r = 0.05;
    const std::array<double, 3> centre = {0.02, 0.01, 0};
    const auto dir = TempDir("viewpick");
    const auto partFile = dir / "placed-sphere.kpart";
    std::string error;
    // The sphere as an STL file in millimetres, opened and saved as a part.
    {
        std::unique_ptr<ReMesh> mesh(Sphere(1000 * r, 60, 30));
        std::ofstream stl(dir / "placed-sphere.stl");
        stl << "solid sphere\n";
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
            stl << "facet normal 0 0 0\nouter loop\n";
            for (int k = 0; k < 3; ++k) {
                const ReVertex& v = mesh->GetVertexAt(mesh->GetFaceAt(f).m_nVertexID[k]);
                stl << "vertex " << v.X() + 1000 * centre[0] << " " << v.Y() + 1000 * centre[1] << " "
                    << v.Z() + 1000 * centre[2] << "\n";
            }
            stl << "endloop\nendfacet\n";
        }
        stl << "endsolid sphere\n";
    }
    auto host = StartHost();
    ASSERT_TRUE(host->OpenThroughAddin(dir / "placed-sphere.stl", &error)) << error;
    ASSERT_TRUE(host->Save(partFile, &error)) << error;
    ASSERT_TRUE(host->Close(&error)) << error;
    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    host->ActiveDocument()->HideReferencePlanes();
    ASSERT_TRUE(host->InsertComponent(partFile, &error)) << error;
    // Turn by columns (x to y, y to -x), shift, scale.
    const std::array<double, 16> placement = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0.03, -0.08, 0.01, 1, 0, 0, 0};
    ASSERT_TRUE(host->PlaceComponent(0, placement, &error)) << error;
    ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;
    ASSERT_TRUE(host->ZoomActiveView(600, &error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    CComPtr<IKestoraModelView> modelView;
    host->ActiveDocument()->QueryFirstView(&modelView);
    HWND window = nullptr;
    modelView->QueryWindow(&window);
    CDocView* view = nullptr;
    ASSERT_TRUE(FindDocViewByWindow(window, &view));
    ASSERT_EQ(view->DrawnModels().size(), 1u);
    ASSERT_TRUE(view->DrawnModels()[0].bPlaced);
    const ReModel& model = view->DrawnModels()[0].pModel->m_Model;
    ASSERT_EQ(model.GetNumOfMeshes(), 1);
    const ReMesh* sphere = model.GetMesh(0);
    auto place = [&](const ReVertex& v) {
        const double p[3] = {v.X(), v.Y(), v.Z()};
        std::array<double, 3> q{};
        for (int k = 0; k < 3; ++k)
            q[k] = placement[k] * p[0] + placement[3 + k] * p[1] + placement[6 + k] * p[2] + placement[9 + k];
        return q;
    };
    // The nearest crossing of the pixel's line with the placed faces, or
    // none.
    auto nearest = [&](int x, int y) -> std::optional<std::array<double, 3>> {
        const auto a = view->WindowToModel(x + 0.5, y + 0.5, -1), b = view->WindowToModel(x + 0.5, y + 0.5, 1);
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        double best = std::numeric_limits<double>::infinity();
        for (int f = 0; f < sphere->GetNumOfFaces(); ++f) {
            const ReTriangle& t = sphere->GetFaceAt(f);
            std::array<double, 3> c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = place(sphere->GetVertexAt(t.m_nVertexID[k]));
            const double e1[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
            const double e2[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
            const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
            const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
            if (det == 0)
                continue;
            const double o[3] = {a[0] - c[0][0], a[1] - c[0][1], a[2] - c[0][2]};
            const double u = (o[0] * p[0] + o[1] * p[1] + o[2] * p[2]) / det;
            const double q[3] = {o[1] * e1[2] - o[2] * e1[1], o[2] * e1[0] - o[0] * e1[2], o[0] * e1[1] - o[1] * e1[0]};
            const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
            const double t0 = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
            if (u >= 0 && v >= 0 && u + v <= 1 && t0 >= 0 && t0 <= 1)
                best = std::min(best, t0);
        }
        if (!std::isfinite(best))
            return std::nullopt;
        return std::array<double, 3>{a[0] + best * d[0], a[1] + best * d[1], a[2] + best * d[2]};
    };
    // Pixels about the placed centre (0.02, -0.06, 0.01), the last ones
    // near its outline.
    const auto mid = view->ModelToWindow(0.02, -0.06, 0.01);
    const auto edge = view->ModelToWindow(0.02 + r, -0.06, 0.01);
    const double rim = edge[0] - mid[0];
    ASSERT_GT(rim, 50);
    const int cx = static_cast<int>(mid[0]), cy = static_cast<int>(mid[1]);
    const std::pair<int, int> pixels[] = {{cx, cy},
                                          {cx + 17, cy - 23},
                                          {cx - 40, cy + 31},
                                          {cx + static_cast<int>(rim) - 3, cy},
                                          {cx, cy - static_cast<int>(rim) + 3}};
    for (const auto& [x, y] : pixels) {
        ASSERT_TRUE(host->ViewClickWith(x, y, 0, &error)) << error;
        const auto want = nearest(x, y);
        ASSERT_TRUE(want) << x << " " << y;
        ASSERT_EQ(view->m_pPicked, sphere) << x << " " << y;
        ASSERT_TRUE(view->m_bHasPickedPoint) << x << " " << y;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(view->m_adPickedPoint[k], (*want)[k], 1e-9) << x << " " << y;
        EXPECT_GT(view->m_adPickedPoint[2], 0.01);  // the side towards the viewer
    }
    // Where the unplaced part would be but the placed one is not, nothing.
    const auto unplaced = view->ModelToWindow(centre[0], centre[1] + 0.9 * r, 0);
    const int ux = static_cast<int>(unplaced[0]), uy = static_cast<int>(unplaced[1]);
    ASSERT_FALSE(nearest(ux, uy));
    ASSERT_TRUE(host->ViewClickWith(ux, uy, 0, &error)) << error;
    EXPECT_EQ(view->m_pPicked, nullptr);
    EXPECT_FALSE(view->m_bHasPickedPoint);
    host->Close(&error);
}

TEST(ViewPick, HoverRepaintsWaitForTheQueueSoAMoveAndClickRepaintOnce)
{
    Scene s;
    ReMesh* mesh = s.Add(JitteredGrid(10, 50, 1));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    HWND window = nullptr;
    {
        CComPtr<IKestoraModelView> v;
        s.host->ActiveDocument()->QueryFirstView(&v);
        v->QueryWindow(&window);
    }
    // Moves in a row: nothing is drawn until the queue empties, then one
    // repaint picks where the cursor rests.
    const int repaints = view->m_nRepaints, picks = view->m_nPicks;
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(320, 240));
    EXPECT_EQ(view->m_nRepaints, repaints);
    EXPECT_FALSE(mesh->TestFlag(RE_FLAG_HIGHLIGHTED));
    s.host->PumpMessages();
    EXPECT_EQ(view->m_nRepaints, repaints + 1);
    EXPECT_EQ(view->m_nPicks, picks + 1);
    EXPECT_TRUE(mesh->TestFlag(RE_FLAG_HIGHLIGHTED));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    // A click somewhere else moves there first; the press takes the hover
    // over, so the click costs one repaint and one pick, and picks.
    std::string error;
    ASSERT_TRUE(s.host->ViewClick(60, 60, &error)) << error;
    EXPECT_EQ(view->m_nRepaints, repaints + 2);
    EXPECT_EQ(view->m_nPicks, picks + 2);
    EXPECT_FALSE(mesh->IsSelected());
    ASSERT_TRUE(s.host->ViewClick(330, 250, &error)) << error;
    EXPECT_EQ(view->m_nRepaints, repaints + 3);
    EXPECT_EQ(view->m_nPicks, picks + 3);
    EXPECT_TRUE(mesh->IsSelected());
}

TEST(ViewPick, DraggedRectangleIsDrawnWithXorAndGoesWithTheRelease)
{
    Scene s;
    s.Add(JitteredGrid(10, 50, 1));
    s.FrontView();
    std::string error;
    std::vector<std::uint8_t> before, during, after;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, before, &error)) << error;
    HWND window = nullptr;
    CComPtr<IKestoraModelView> view;
    s.host->ActiveDocument()->QueryFirstView(&view);
    view->QueryWindow(&window);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, 200));
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, during, &error)) << error;
    EXPECT_EQ(s.Controller()->m_nOverlayFigures, 1);
    // The edge pixels are the XOR of what lay there; inside is untouched.
    auto pixel = [](const std::vector<std::uint8_t>& img, int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return std::array<int, 3>{img[i], img[i + 1], img[i + 2]};
    };
    const auto edge0 = pixel(before, 200, 100), edge1 = pixel(during, 200, 100);
    const auto in0 = pixel(before, 200, 150), in1 = pixel(during, 200, 150);
    bool flippedTop = false, flippedBottom = false;
    for (int c = 0; c < 3; ++c) {
        flippedTop = flippedTop || edge1[c] == (255 - edge0[c]);
        const auto e0 = pixel(before, 200, 200), e1 = pixel(during, 200, 200);
        flippedBottom = flippedBottom || e1[c] == (255 - e0[c]);
    }
    EXPECT_TRUE(flippedTop || flippedBottom);
    EXPECT_EQ(in0, in1);
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(300, 200));
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, after, &error)) << error;
    EXPECT_EQ(s.Controller()->m_nOverlayFigures, 0);
}

// The runner's hand on the view: an opened 20 x 20 grid (800 faces, 441
// vertices) seen whole from the front; what `selection` prints after each
// gesture.
TEST(ViewPick, RunnerDrivesTheViewAndPrintsTheSelection)
{
    const auto dir = TempDir("viewpick") / "session";
    std::filesystem::create_directories(dir);
    {
        std::ofstream stl(dir / "grid.stl");
        stl << "solid grid\n";
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 20; ++i) {
                const int x = -100 + 10 * i, y = -100 + 10 * j;
                const int tris[2][3][2] = {{{x, y}, {x + 10, y}, {x + 10, y + 10}}, {{x, y}, {x + 10, y + 10}, {x, y + 10}}};
                for (const auto& t : tris) {
                    stl << "facet normal 0 0 1\nouter loop\n";
                    for (const auto& v : t)
                        stl << "vertex " << v[0] << " " << v[1] << " 0\n";
                    stl << "endloop\nendfacet\n";
                }
            }
        stl << "endsolid grid\n";
        std::ofstream script(dir / "pick.kestora");
        script << "addin " << kAddinPath.string() << "\n"
               << "open grid.stl\nplanes hide\nview front\nfit\nzoom 0.5\n"
               << "selection\n"
               << "drag 0 0 639 479\nselection\n"
               << "drag 0 0 639 479 alt\nselection\n"
               << "click 320 240\nselection\n"
               << "click 2 2\nselection\n"
               << "tool freehand\nstroke 1 1 638 1 638 478 1 478 1 1 ctrl\nselection\n"
               << "key escape\nmove 300 200\nrclick 320 240\nselection\n";
    }
    const auto kestoraProgram = std::filesystem::path(OMBRIX_BIN_DIR) / "kestora";
    const std::string command = "cd " + dir.string() + " && ASAN_OPTIONS=detect_leaks=0 OMBRIX_REGISTRY=" +
                                (dir / "registry").string() + " " + kestoraProgram.string() +
                                " run pick.kestora > log.txt 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "log.txt").rdbuf();
    // The printed selections, one block per `selection`: the selected
    // entities, the counts, the point of the last click.
    struct Block {
        bool selected = false;
        std::string counts;
        bool point = false;
        double z = 1e9;
    };
    std::vector<Block> blocks;
    std::ifstream log(dir / "log.txt");
    std::string line;
    bool selected = false;
    while (std::getline(log, line)) {
        if (line == "selected: Mesh1") {
            selected = true;
        } else if (line.rfind("Mesh1: ", 0) == 0) {
            blocks.push_back({selected, line.substr(7)});
            selected = false;
        } else if (line.rfind("point: ", 0) == 0 && !blocks.empty()) {
            double x = 0, y = 0;
            blocks.back().point = std::sscanf(line.c_str(), "point: %lf %lf %lf", &x, &y, &blocks.back().z) == 3;
        }
    }
    ASSERT_EQ(blocks.size(), 7u) << std::ifstream(dir / "log.txt").rdbuf();
    const struct {
        bool selected;
        const char* counts;
        bool point;
    } expected[] = {
        {false, "0 faces, 0 points", false},     // nothing yet
        {false, "800 faces, 441 points", false}, // the rectangle over all
        {false, "0 faces, 0 points", false},     // Alt takes them away
        {true, "0 faces, 0 points", true},       // a click on the grid
        {false, "0 faces, 0 points", false},     // a click on nothing
        {false, "800 faces, 441 points", false}, // freehand with Ctrl adds
        {false, "800 faces, 441 points", false}, // a right click on selected faces keeps them
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].selected, expected[i].selected) << "block " << i;
        EXPECT_EQ(blocks[i].counts, expected[i].counts) << "block " << i;
        EXPECT_EQ(blocks[i].point, expected[i].point) << "block " << i;
        if (blocks[i].point) {
            EXPECT_NEAR(blocks[i].z, 0, 1e-6) << "block " << i;
        }
    }
}

int LiveFaces(const ReMesh& mesh)
{
    int n = 0;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        n += mesh.GetFaceAt(f).IsDeleted() ? 0 : 1;
    return n;
}

bool InModel(const Scene& s, const ReEntity* e) { return s.part->m_ScanModel.m_Model.Contains(e); }

TEST(ViewPick, DeleteKeyDeletesThePickedEntityWithHostUndoAndTheSelectedFaces)
{
    Scene s;
    ReMesh* left = JitteredGrid(10, 40, 1);
    left->MoveBy(ReVector<double>(-60, 0, 0));
    ReMesh* right = JitteredGrid(10, 40, 2);
    right->MoveBy(ReVector<double>(60, 0, 0));
    // Named and with features, as the importers add them.
    for (auto [mesh, name] : {std::pair{left, L"Left"}, std::pair{right, L"Right"}}) {
        mesh->SetShown(1);
        mesh->CalculateBox();
        s.part->m_ScanModel.AddEntityIntoModel(mesh, name, L"", 1, 1);
        s.part->m_FeatureManager.AddEntityFeature(mesh, nullptr, 0);
    }
    s.FrontView();
    std::string error;
    // The Delete key with nothing selected deletes nothing.
    ASSERT_TRUE(s.host->ViewKey(L"delete", &error)) << error;
    EXPECT_TRUE(InModel(s, left) && InModel(s, right));

    // A picked entity goes with its feature; Kestora's undo brings it back.
    const Win l = s.Project(-60, 0);
    ASSERT_TRUE(s.host->ViewClickWith(static_cast<int>(l.x), static_cast<int>(l.y), 0, &error)) << error;
    ASSERT_TRUE(left->IsSelected());
    ASSERT_FALSE(right->IsSelected());
    ASSERT_TRUE(s.host->ViewKey(L"delete", &error)) << error;
    EXPECT_FALSE(InModel(s, left));
    EXPECT_TRUE(InModel(s, right));
    EXPECT_EQ(s.Controller()->m_pPicked, nullptr);
    EXPECT_EQ(s.host->UndoStepName(), L"Delete");
    ASSERT_TRUE(s.host->Undo(&error)) << error;
    EXPECT_TRUE(InModel(s, left));
    EXPECT_EQ(LiveFaces(*left), 200);

    // Selected faces of a mesh are deleted, the mesh stays.
    const Win r0 = s.Project(60, -50), r1 = s.Project(110, 50);  // its right half and beyond
    ASSERT_TRUE(s.host->ViewDragWith(static_cast<int>(r0.x), static_cast<int>(r1.y), static_cast<int>(r1.x),
                                     static_cast<int>(r0.y), 0, &error))
        << error;
    const std::size_t picked = SelectedFaces(*right).size();
    ASSERT_GT(picked, 50u);
    ASSERT_LT(picked, 150u);
    ASSERT_TRUE(s.host->ViewKey(L"delete", &error)) << error;
    EXPECT_TRUE(InModel(s, right));
    EXPECT_EQ(LiveFaces(*right), 200 - static_cast<int>(picked));
    EXPECT_EQ(LiveFaces(*left), 200);
}

// The broker's scan point at a window position, as a macro asks for it.
struct ScanPoint {
    bool hit = false;
    std::vector<double> xyz;
};
ScanPoint QueryScanPoint(Host& host, int x, int y)
{
    std::string result, error;
    EXPECT_TRUE(host.CallAddinMethod(L"QueryScanPoint", {std::to_wstring(x), std::to_wstring(y)}, &result, &error))
        << error;
    ScanPoint p;
    p.hit = result.find("-> S_OK") != std::string::npos;  // "QueryScanPoint -> S_OK [x y z]"
    if (const auto open = result.find('['); open != std::string::npos) {
        std::istringstream in(result.substr(open + 1));
        double v = 0;
        while (in >> v)
            p.xyz.push_back(v);
    }
    return p;
}

TEST(ViewPick, ScanPointIsTheNearestFrontVertexInShadedModesAndTheNearestInLineModes)
{
    Scene s;
    const double r = 80;
    ReMesh* sphere = s.Add(Sphere(r, 60, 30));
    s.FrontView();
    std::string error;
    // Shaded: a vertex of the sphere's front within 7 pixels of the pixel.
    const std::pair<int, int> pixels[] = {{320, 240}, {360, 200}, {250, 300}, {300, 170}};
    for (const auto& [x, y] : pixels) {
        const ScanPoint p = QueryScanPoint(*s.host, x, y);
        if (!p.hit)
            continue;  // no corner of the front triangle near enough
        ASSERT_EQ(p.xyz.size(), 3u);
        EXPECT_NEAR(std::sqrt(p.xyz[0] * p.xyz[0] + p.xyz[1] * p.xyz[1] + p.xyz[2] * p.xyz[2]), r, 1e-3);
        EXPECT_GT(p.xyz[2], 0);
        const Win w = s.Project(p.xyz[0], p.xyz[1]);
        EXPECT_LT(std::hypot(w.x - (x + 0.5), w.y - (y + 0.5)), 7.0 + 1e-3);
    }
    // Every pixel over a vertex of the front gives that vertex: no vertex
    // nearer, none of the back.
    int hits = 0;
    for (int v = 0; v < sphere->GetNumOfVertices(); v += 37) {
        const ReVertex& p = sphere->GetVertexAt(v);
        if (p.Z() < 0.2 * r)
            continue;
        const Win w = s.Project(p.X(), p.Y());
        const ScanPoint got = QueryScanPoint(*s.host, static_cast<int>(w.x), static_cast<int>(w.y));
        ASSERT_TRUE(got.hit) << "vertex " << v;
        const Win g = s.Project(got.xyz[0], got.xyz[1]);
        const double cx = std::floor(w.x) + 0.5, cy = std::floor(w.y) + 0.5;
        EXPECT_LE(std::hypot(g.x - cx, g.y - cy), std::hypot(w.x - cx, w.y - cy) + 1e-3) << "vertex " << v;
        EXPECT_GT(got.xyz[2], 0);
        ++hits;
    }
    EXPECT_GT(hits, 10);
    // Beside the sphere nothing is hit.
    EXPECT_FALSE(QueryScanPoint(*s.host, 5, 5).hit);
}

TEST(ViewPick, ScanPointsInASketchAreTheSectionByItsPlaneNearestFirst)
{
    Scene s;
    const double r = 80;
    s.Add(Sphere(r, 120, 60));
    s.FrontView();
    std::string error;
    ASSERT_TRUE(s.host->EditSketch(L"Front Plane", &error)) << error;
    // The front plane (z = 0) cuts the sphere in its outline; near its
    // rightmost point the section points within 50 pixels, nearest first.
    const Win rim = s.Project(r, 0);
    const int x = static_cast<int>(rim.x) + 10, y = static_cast<int>(rim.y);
    const ScanPoint p = QueryScanPoint(*s.host, x, y);
    ASSERT_TRUE(p.hit);
    ASSERT_EQ(p.xyz.size() % 3, 0u);
    ASSERT_GT(p.xyz.size(), 6u);
    double last = 0;
    for (std::size_t i = 0; i < p.xyz.size(); i += 3) {
        EXPECT_NEAR(p.xyz[i + 2], 0, 1e-3);
        EXPECT_NEAR(std::hypot(p.xyz[i], p.xyz[i + 1]), r, 0.5);
        const Win w = s.Project(p.xyz[i], p.xyz[i + 1]);
        const double d = std::hypot(w.x - (x + 0.5), w.y - (y + 0.5));
        EXPECT_LT(d, 50.01);
        EXPECT_GE(d, last - 0.01);  // printed with six digits
        last = d;
    }
    // Far from the outline nothing is near enough.
    EXPECT_FALSE(QueryScanPoint(*s.host, 320, 240).hit);
    // A point goes into the sketch where the mouse is, when a section
    // point is near; the insertion ends the sketch's editing.
    std::string result;
    ASSERT_TRUE(s.host->ViewMove(320, 240, &error)) << error;
    ASSERT_TRUE(s.host->CallAddinMethod(L"AddPointAtPick", {}, &result, &error)) << error;
    EXPECT_NE(result.find("-> S_FALSE"), std::string::npos) << result;
    ASSERT_TRUE(s.host->ViewMove(x, y, &error)) << error;
    ASSERT_TRUE(s.host->CallAddinMethod(L"AddPointAtPick", {}, &result, &error)) << error;
    EXPECT_NE(result.find("-> S_OK"), std::string::npos) << result;
    EXPECT_FALSE(s.host->EndSketch(&error));
}

TEST(ViewPick, ScanPointBehindASurfaceIsPickedOnlyInLineModesAndACloudPointWins)
{
    Scene s;
    // A plate of two triangles in front (z = 10), corners far from the
    // centre; behind it (z = -10) a small triangle with a corner on the
    // centre.
    auto* plate = new ReMesh;
    for (const auto& [x, y] : {std::pair{-100.0, -100.0}, {100.0, -100.0}, {100.0, 100.0}, {-100.0, 100.0}})
        plate->AddVertex(RePoint<float>(x, y, 10));
    plate->AddFace(0, 1, 2);
    plate->AddFace(0, 2, 3);
    plate->CalculateEdgesFromFacesAndVertices();
    auto* hidden = new ReMesh;
    hidden->AddVertex(RePoint<float>(0, 0, -10));
    hidden->AddVertex(RePoint<float>(30, 0, -10));
    hidden->AddVertex(RePoint<float>(0, 30, -10));
    hidden->AddFace(0, 1, 2);
    hidden->CalculateEdgesFromFacesAndVertices();
    s.Add(plate);
    s.Add(hidden);
    s.FrontView();
    const Win c = s.Project(0, 0);
    const int x = static_cast<int>(c.x), y = static_cast<int>(c.y);
    EXPECT_FALSE(QueryScanPoint(*s.host, x, y).hit);  // shaded: the plate covers it
    std::string error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(s.host->SetActiveViewDisplayMode(kestora::kDisplayWireframe, &error)) << error;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    ScanPoint p = QueryScanPoint(*s.host, x, y);
    ASSERT_TRUE(p.hit);
    EXPECT_EQ(p.xyz, (std::vector<double>{0, 0, -10}));
    ReEntity* entity = nullptr;
    EXPECT_EQ(s.Controller()->PickMeshAt(x, y, entity), 0);
    EXPECT_EQ(entity, hidden);

    // Shaded again: a cloud point in reach wins over everything.
    ASSERT_TRUE(s.host->SetActiveViewDisplayMode(kestora::kDisplayShaded, &error)) << error;
    auto* cloud = new RePointCloud;
    cloud->AddPoint(RePointCloudPoint(1, 0.5, -50));
    s.Add(cloud);
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    p = QueryScanPoint(*s.host, x, y);
    ASSERT_TRUE(p.hit);
    EXPECT_EQ(p.xyz, (std::vector<double>{1, 0.5, -50}));
    EXPECT_EQ(s.Controller()->PickMeshAt(x, y, entity), 0);
    EXPECT_EQ(entity, cloud);
    // A corner of the front triangle 6.3 pixels left of the cursor's pixel
    // centre is in reach, 7.3 pixels is not.
    cloud->SetShown(0);
    const int kx = 200, ky = 240;
    auto model = [&](double wx, double wy) {
        return RePoint<float>(static_cast<float>((wx - kWidth / 2.0) / s.scale),
                              static_cast<float>((kHeight / 2.0 - wy) / s.scale), 20.0f);
    };
    auto* corner = new ReMesh;
    corner->AddVertex(model(kx + 0.2, ky + 0.5));
    corner->AddVertex(model(kx + 40.5, ky - 19.5));
    corner->AddVertex(model(kx + 40.5, ky + 20.5));
    corner->AddFace(0, 1, 2);
    s.Add(corner);
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    entity = nullptr;
    EXPECT_EQ(s.Controller()->PickMeshAt(kx + 6, ky, entity), 0);
    EXPECT_EQ(entity, corner);
    EXPECT_EQ(s.Controller()->PickMeshAt(kx + 7, ky, entity), -1);
}

TEST(ViewPick, VisibleOnlyRegionsLeaveOutWhatANearerSurfaceCovers)
{
    Scene s;
    const double r = 30;
    ReMesh* sphere = Sphere(r, 80, 40);
    sphere->MoveBy(ReVector<double>(-45, 0, 0));
    s.Add(sphere);
    // A small grid in front (z about 25) of a large one (z about -25).
    ReMesh* front = JitteredGrid(8, 15, 3);
    front->MoveBy(ReVector<double>(50, 0, 25));
    ReMesh* back = JitteredGrid(20, 30, 4);
    back->MoveBy(ReVector<double>(50, 0, -25));
    s.Add(front);
    s.Add(back);
    s.FrontView();
    auto centroid = [](const ReMesh& mesh, int f) {
        std::array<double, 3> c{};
        for (int k = 0; k < 3; ++k) {
            const ReVertex& v = mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]);
            c[0] += v.X() / 3;
            c[1] += v.Y() / 3;
            c[2] += v.Z() / 3;
        }
        return c;
    };
    std::string error;
    for (const bool visibleOnly : {false, true}) {
        SCOPED_TRACE(visibleOnly ? "visible only" : "through");
        s.part->m_nPickFilter = visibleOnly ? kPickMeshFaces | kPickCloudPoints | kPickVisibleOnly : 113;
        ASSERT_TRUE(s.host->ViewDragWith(2, 2, kWidth - 3, kHeight - 3, 0, &error)) << error;
        // The sphere: through, every face; visible only, its front half
        // (faces near the outline, thinner than a pixel in the view, may go
        // either way).
        int frontFaces = 0;
        for (int f = 0; f < sphere->GetNumOfFaces(); ++f) {
            const double z = centroid(*sphere, f)[2];
            const bool selected = sphere->GetFaceAt(f).IsSelected();
            if (!visibleOnly || z > 0.3 * r) {
                ASSERT_TRUE(selected) << "sphere face " << f;
                frontFaces += z > 0 ? 1 : 0;
            } else if (z < -0.1 * r) {
                ASSERT_FALSE(selected) << "sphere face " << f;
            }
        }
        EXPECT_GT(frontFaces, 1000);
        // The front grid is seen whole; of the back grid, the faces whose
        // corners all lie a pixel or more inside the front grid's outline
        // are covered.
        EXPECT_EQ(SelectedFaces(*front).size(), static_cast<std::size_t>(front->GetNumOfFaces()));
        const double x0 = s.Project(35, 0).x + 1, x1 = s.Project(65, 0).x - 1;
        const double y0 = s.Project(0, 15).y + 1, y1 = s.Project(0, -15).y - 1;
        int covered = 0;
        for (int f = 0; f < back->GetNumOfFaces(); ++f) {
            bool under = true;
            for (const Win& w : FaceCorners(s, *back, f))
                under = under && w.x > x0 && w.x < x1 && w.y > y0 && w.y < y1;
            const bool selected = back->GetFaceAt(f).IsSelected();
            if (under && visibleOnly) {
                ++covered;
                EXPECT_FALSE(selected) << "covered back face " << f;
            }
            if (!under) {
                // Wholly on one side of the front grid.
                bool left = true, right = true, above = true, below = true;
                for (const Win& w : FaceCorners(s, *back, f)) {
                    left = left && w.x < x0 - 2;
                    right = right && w.x > x1 + 2;
                    above = above && w.y < y0 - 2;
                    below = below && w.y > y1 + 2;
                }
                const bool outside = left || right || above || below;
                if (outside || !visibleOnly) {
                    EXPECT_TRUE(selected) << "back face " << f;
                }
            }
        }
        if (visibleOnly) {
            EXPECT_GT(covered, 50);
        }
        ExpectVerticesFollowFaces(*back);
    }
}

// A mesh large enough for the depth buffer to be filled in bands of rows
// on several threads keeps the same front half.
TEST(ViewPick, VisibleOnlyOnALargeMeshKeepsTheFrontHalf)
{
    Scene s;
    const double r = 60;
    ReMesh* sphere = s.Add(Sphere(r, 500, 250));
    ASSERT_GT(sphere->GetNumOfFaces(), 240000);
    s.FrontView();
    s.part->m_nPickFilter = kPickMeshFaces | kPickCloudPoints | kPickVisibleOnly;
    std::string error;
    ASSERT_TRUE(s.host->ViewDragWith(2, 2, kWidth - 3, kHeight - 3, 0, &error)) << error;
    int front = 0;
    for (int f = 0; f < sphere->GetNumOfFaces(); ++f) {
        double z = 0;
        for (int k = 0; k < 3; ++k)
            z += sphere->GetVertexAt(sphere->GetFaceAt(f).m_nVertexID[k]).Z() / 3;
        const bool selected = sphere->GetFaceAt(f).IsSelected();
        if (z > 0.3 * r) {
            ASSERT_TRUE(selected) << "face " << f;
            ++front;
        } else if (z < -0.1 * r) {
            ASSERT_FALSE(selected) << "face " << f;
        }
    }
    EXPECT_GT(front, 50000);
}

TEST(ViewPick, FeatureLineVertexIsTheNearestWithinThreePixels)
{
    Scene s;
    ReMesh* grid = s.Add(JitteredGrid(10, 50, 6));
    s.FrontView();
    ReHEMesh he;
    ASSERT_TRUE(he.BuildFromMesh(*grid));
    const CDocView* view = s.Controller();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> px(170, 470), py(90, 390);
    int hits = 0, misses = 0;
    for (int k = 0; k < 300; ++k) {
        const int x = px(rng), y = py(rng);
        // The nearest vertex less than 3 pixels from the pixel centre.
        int expected = -1;
        double best = 9;
        for (int v = 0; v < grid->GetNumOfVertices(); ++v) {
            const ReVertex& p = grid->GetVertexAt(v);
            const Win w = s.Project(p.X(), p.Y());
            const double d = (w.x - x - 0.5) * (w.x - x - 0.5) + (w.y - y - 0.5) * (w.y - y - 0.5);
            if (std::fabs(w.x - x - 0.5) <= 3 && std::fabs(w.y - y - 0.5) <= 3 && d < best) {
                best = d;
                expected = v;
            }
        }
        const ReHEVertex* got = view->PickFeatureLineVertex(he, {x, y}, nullptr);
        EXPECT_EQ(got ? he.GetVertexIndex(got) : -1, expected) << x << ", " << y;
        (expected >= 0 ? hits : misses)++;
    }
    // Aimed at vertices, too.
    for (int v = 0; v < grid->GetNumOfVertices(); v += 7) {
        const ReVertex& p = grid->GetVertexAt(v);
        const Win w = s.Project(p.X(), p.Y());
        const ReHEVertex* got =
            view->PickFeatureLineVertex(he, {static_cast<int>(w.x), static_cast<int>(w.y)}, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(he.GetVertexIndex(got), v);
        ++hits;
    }
    EXPECT_GT(hits, 20);
    EXPECT_GT(misses, 100);
    EXPECT_EQ(view->PickFeatureLineVertex(he, {3, 3}, nullptr), nullptr);
}

// The runner's Delete key and the broker's scan point: a 2 x 2 grid of
// squares seen from the front; the clicked mesh goes with the key and
// comes back with undo.
TEST(ViewPick, RunnerDeletesWithTheKeyAndAsksForTheScanPoint)
{
    const auto dir = TempDir("viewpick") / "delete";
    std::filesystem::create_directories(dir);
    {
        std::ofstream stl(dir / "grid.stl");
        stl << "solid grid\n";
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const int x = -100 + 100 * i, y = -100 + 100 * j;
                const int tris[2][3][2] = {{{x, y}, {x + 100, y}, {x + 100, y + 100}},
                                           {{x, y}, {x + 100, y + 100}, {x, y + 100}}};
                for (const auto& t : tris) {
                    stl << "facet normal 0 0 1\nouter loop\n";
                    for (const auto& v : t)
                        stl << "vertex " << v[0] << " " << v[1] << " 0\n";
                    stl << "endloop\nendfacet\n";
                }
            }
        stl << "endsolid grid\n";
        std::ofstream script(dir / "delete.kestora");
        script << "addin " << kAddinPath.string() << "\n"
               << "open grid.stl\nplanes hide\nview front\nfit\nzoom 0.5\n"
               << "call QueryScanPoint 320 240\n"
               << "click 320 240\nkey delete\nfeatures\n"
               << "call QueryScanPoint 320 240\n"
               << "undo\nfeatures\n";
    }
    const auto kestoraProgram = std::filesystem::path(OMBRIX_BIN_DIR) / "kestora";
    const std::string command = "cd " + dir.string() + " && ASAN_OPTIONS=detect_leaks=0 OMBRIX_REGISTRY=" +
                                (dir / "registry").string() + " " + kestoraProgram.string() +
                                " run delete.kestora > log.txt 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "log.txt").rdbuf();
    std::ifstream log(dir / "log.txt");
    std::vector<std::string> calls;
    std::vector<int> meshFeatures;  // per `features`: rows naming the mesh
    std::string line;
    bool listing = false;
    while (std::getline(log, line)) {
        if (line.rfind("call: ", 0) == 0) {
            calls.push_back(line.substr(6));
            listing = false;
        } else if (line.find('\t') != std::string::npos) {
            if (!listing)
                meshFeatures.push_back(0);
            listing = true;
            meshFeatures.back() += line.rfind("Mesh1\t", 0) == 0 ? 1 : 0;
        } else {
            listing = false;
        }
    }
    ASSERT_EQ(calls.size(), 2u) << std::ifstream(dir / "log.txt").rdbuf();
    // The centre vertex of the grid lies on the centre pixel's corner.
    EXPECT_EQ(calls[0], "QueryScanPoint -> S_OK [0 0 0]");
    EXPECT_EQ(calls[1], "QueryScanPoint -> S_FALSE");
    EXPECT_EQ(meshFeatures, (std::vector<int>{0, 1}));
}

TEST(ViewPick, APickThatNoBufferHoldsEndsWithAMessage)
{
    Scene s;
    ReMesh* mesh = s.Add(JitteredGrid(10, 50, 1));
    s.FrontView();
    std::string error;
    const std::size_t limit = CDocView::s_nSelectBufferLimit;
    CDocView::s_nSelectBufferLimit = 8;
    const std::size_t before = s.host->Messages().size();
    EXPECT_TRUE(s.host->ViewClickWith(320, 240, 0, &error)) << error;
    CDocView::s_nSelectBufferLimit = limit;
    EXPECT_FALSE(mesh->IsSelected());
    EXPECT_EQ(s.Controller()->m_pPicked, nullptr);
    ASSERT_GT(s.host->Messages().size(), before);
    EXPECT_NE(s.host->Messages().back().text.find(L"Zoom in"), std::wstring::npos);
    EXPECT_TRUE(s.host->ViewClickWith(320, 240, 0, &error)) << error;
    EXPECT_TRUE(mesh->IsSelected());
}

TEST(ViewPick, BadInputDoesNothing)
{
    Scene s;
    std::string error;
    // An empty part: the add-in has not taken the window; nothing happens.
    s.FrontView();
    EXPECT_TRUE(s.host->ViewClickWith(320, 240, 0, &error)) << error;
    EXPECT_TRUE(s.host->ViewDragWith(10, 10, 600, 400, 0, &error)) << error;

    ReMesh* mesh = s.Add(JitteredGrid(10, 50, 1));
    s.FrontView();
    // Outside the window, a zero-size box (a click on nothing), a freehand
    // outline of two points.
    EXPECT_TRUE(s.host->ViewClickWith(-5, 9000, 0, &error)) << error;
    EXPECT_TRUE(s.host->ViewDragWith(5, 5, 5, 5, 0, &error)) << error;
    EXPECT_TRUE(SelectedFaces(*mesh).empty());
    s.Tool(VTM_FREEHAND);
    EXPECT_TRUE(s.host->ViewStroke({{300, 200}, {340, 260}}, 0, &error)) << error;
    EXPECT_TRUE(SelectedFaces(*mesh).empty());
    // A drag that leaves the window keeps its captured end.
    s.Tool(VTM_SELECTRECT);
    EXPECT_TRUE(s.host->ViewDragWith(100, 100, 5000, 5000, 0, &error)) << error;
    EXPECT_EQ(SelectedFaces(*mesh), FacesInsideRect(s, *mesh, PixelRect(100, 100, 5000, 5000)));
}

}  // namespace

// A rectangle leaves the selection box over what it picked; from the side
// its handles drag the near and far faces, and the box picks again what it
// then holds.  Three stacked grids (z = -20, 0, 20) give the answers.
TEST(ViewPick, SelectionBoxHandlesMoveItsFacesAndPickAgain)
{
    Scene s;
    ReMesh* grids[3] = {};
    const double levels[3] = {-20, 0, 20};
    for (int k = 0; k < 3; ++k) {
        grids[k] = s.Add(JitteredGrid(12, 40, 20 + k));
        grids[k]->MoveBy(ReVector<double>(0, 0, levels[k]));
    }
    s.FrontView();
    s.part->m_nPickFilter = kPickMeshFaces;
    s.part->m_SelectionBox.box.SetFlag(kSelectionBoxWanted, 1);
    std::string error;
    // Right to left: faces touching the rectangle, through all three grids.
    ASSERT_TRUE(s.host->ViewDragWith(400, 330, 240, 150, 0, &error)) << error;
    std::vector<int> picked[3];
    for (int k = 0; k < 3; ++k) {
        picked[k] = SelectedFaces(*grids[k]);
        ASSERT_FALSE(picked[k].empty());
    }
    const ReBox& box = s.part->m_SelectionBox.box;
    ASSERT_TRUE(box.IsShown());
    // The front view's eye space is model space: the box spans the
    // rectangle and the picked faces' depths with little room.
    EXPECT_NEAR(box.m_Min[0], (240.5 - kWidth / 2.0) / s.scale, 1e-4);
    EXPECT_NEAR(box.m_Max[0], (400.5 - kWidth / 2.0) / s.scale, 1e-4);
    EXPECT_NEAR(box.m_Max[1], (kHeight / 2.0 - 150.5) / s.scale, 1e-4);
    double zLow = 1e9, zHigh = -1e9;
    for (int k = 0; k < 3; ++k)
        for (int f : picked[k])
            for (int c = 0; c < 3; ++c) {
                const double z = grids[k]->GetVertexAt(grids[k]->GetFaceAt(f).m_nVertexID[c]).Z();
                zLow = std::min(zLow, z);
                zHigh = std::max(zHigh, z);
            }
    EXPECT_LT(box.m_Min[2], zLow);
    EXPECT_GT(box.m_Max[2], zHigh);
    EXPECT_GT(box.m_Min[2], zLow - 0.01 * (zHigh - zLow));
    EXPECT_LT(box.m_Max[2], zHigh + 0.01 * (zHigh - zLow));

    // From the right the box's depth runs across the window.
    ASSERT_TRUE(s.host->SetViewOrientation(L"right", &error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    CDocView* view = s.Controller();
    const double cx = (box.m_Min[0] + box.m_Max[0]) / 2, cy = (box.m_Min[1] + box.m_Max[1]) / 2;
    auto window = [&](double z) {
        const auto w = view->ModelToWindow(cx, cy, z);
        return std::array<int, 2>{static_cast<int>(std::floor(w[0])), static_cast<int>(std::floor(w[1]))};
    };
    // The box is drawn: its colour shows in the picture.
    auto boxPixels = [&] {
        int n = 0;
        for (std::size_t i = 0; i + 3 < image.size(); i += 4)
            n += std::abs(image[i] - 64) < 12 && image[i + 1] < 12 && std::abs(image[i + 2] - 128) < 12 ? 1 : 0;
        return n;
    };
    EXPECT_GT(boxPixels(), 20);

    const auto nearHandle = window(box.m_Max[2]);
    EXPECT_EQ(view->SelectionBoxHandleAt(nearHandle[0], nearHandle[1]), 1);
    EXPECT_EQ(view->SelectionBoxHandleAt(nearHandle[0] + 6, nearHandle[1] + 6), 0);
    // The near face to z = 10: the top grid leaves the selection, the two
    // others keep exactly what the rectangle picked.
    auto to = window(10);
    ASSERT_TRUE(s.host->ViewDragWith(nearHandle[0], nearHandle[1], to[0], to[1], 0, &error)) << error;
    EXPECT_NEAR(box.m_Max[2], 10, 1 / s.scale);
    EXPECT_EQ(s.part->m_nToolMode, VTM_SELECTRECT);
    EXPECT_TRUE(SelectedFaces(*grids[2]).empty());
    EXPECT_EQ(SelectedFaces(*grids[0]), picked[0]);
    EXPECT_EQ(SelectedFaces(*grids[1]), picked[1]);
    ExpectVerticesFollowFaces(*grids[2]);

    // The far face dragged past the near one to z = 25: the faces exchange
    // and the box holds only the top grid.
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    const auto farHandle = window(box.m_Min[2]);
    to = window(25);
    ASSERT_TRUE(s.host->ViewDragWith(farHandle[0], farHandle[1], to[0], to[1], 0, &error)) << error;
    EXPECT_NEAR(box.m_Min[2], 10, 1 / s.scale);
    EXPECT_NEAR(box.m_Max[2], 25, 1 / s.scale);
    EXPECT_EQ(SelectedFaces(*grids[2]), picked[2]);
    EXPECT_TRUE(SelectedFaces(*grids[0]).empty());
    EXPECT_TRUE(SelectedFaces(*grids[1]).empty());

    // A click ends the box; nothing of it is drawn any more.
    ASSERT_TRUE(s.host->ViewDragWith(5, 5, 5, 5, 0, &error)) << error;
    EXPECT_FALSE(box.IsShown());
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    EXPECT_EQ(boxPixels(), 0);
}

// Pages that take the left button: a press a page takes starts no tool, its
// moves and release go to the page; a release a page uses ends the gesture
// without a pick; presses the pages leave alone select as before.
namespace {
struct PageButtons {
    std::vector<std::array<int, 3>> calls;  // (kind 0 down, 1 drag, 2 up; x; y)
    int takeLeftOf = 0;                       // presses left of this x are the page's
    bool useReleases = false;
};
PageButtons g_pageButtons;
}  // namespace

TEST(ViewPick, PagesTakeTheLeftButtonBeforeTheTools)
{
    Scene s;
    ReMesh* grid = s.Add(JitteredGrid(12, 60, 5));
    s.FrontView();
    s.part->m_nPickFilter = kPickMeshFaces;
    // The add-in's services with a page that takes the left button.
    struct PageServices : AddinServices {
        bool PageLButtonDown(CKestoraDocument*, CDocView*, int x, int y) override
        {
            g_pageButtons.calls.push_back({0, x, y});
            return x < g_pageButtons.takeLeftOf;
        }
        void PageMouseDrag(CKestoraDocument*, CDocView*, int x, int y) override
        {
            g_pageButtons.calls.push_back({1, x, y});
        }
        bool PageLButtonUp(CKestoraDocument*, CDocView*, int x, int y) override
        {
            g_pageButtons.calls.push_back({2, x, y});
            return g_pageButtons.useReleases;
        }
    } services;
    g_pageButtons = {};
    TalvexServices* const saved = SetServices(&services);
    std::string error;
    struct Case {
        const char* name;
        int takeLeftOf;
        bool useReleases;
        int x0, y0, x1, y1;
        bool selects;
        int drags;  // moves the page sees with the button held
    } cases[] = {
        {"press taken by the page", 200, false, 150, 100, 500, 400, false, 8},
        {"press left to the tool", 100, false, 150, 100, 500, 400, true, 0},
        {"release used by the page", 100, true, 150, 100, 500, 400, false, 0},
        {"click, release used by the page", 100, true, 320, 240, 320, 240, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int f = 0; f < grid->GetNumOfFaces(); ++f)
            grid->GetFaceAt(f).SetSelected(0);
        g_pageButtons.calls.clear();
        g_pageButtons.takeLeftOf = c.takeLeftOf;
        g_pageButtons.useReleases = c.useReleases;
        ASSERT_TRUE(s.host->ViewDragWith(c.x0, c.y0, c.x1, c.y1, 0, &error)) << error;
        EXPECT_EQ(!SelectedFaces(*grid).empty(), c.selects);
        ASSERT_GE(g_pageButtons.calls.size(), 2u);
        EXPECT_EQ(g_pageButtons.calls.front(), (std::array<int, 3>{0, c.x0, c.y0}));
        EXPECT_EQ(g_pageButtons.calls.back(), (std::array<int, 3>{2, c.x1, c.y1}));
        EXPECT_EQ(static_cast<int>(g_pageButtons.calls.size()) - 2, c.drags);
        if (c.drags > 0) {
            EXPECT_EQ(g_pageButtons.calls[g_pageButtons.calls.size() - 2], (std::array<int, 3>{1, c.x1, c.y1}));
        }
    }
    SetServices(saved);
}

// In perspective the eye stands at a finite distance: a click finds the
// front of a sphere under the pixel, a rectangle takes the faces whose
// corners project inside it, and the visible-only rule keeps the faces that
// turn towards the eye, each computed here from the view's matrices.
TEST(ViewPick, PicksAndRegionsHoldInPerspective)
{
    Scene s;
    const double r = 50;
    ReMesh* sphere = s.Add(Sphere(r, 120, 60));
    s.FrontView();
    std::string error;
    ASSERT_TRUE(s.host->SetActiveViewPerspective(true, &error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    const CDocView* view = s.Controller();
    const double* mv = view->m_adModelView;
    const double* pr = view->m_adProjection;
    ASSERT_EQ(pr[11], -1.0);  // a perspective projection
    auto project = [&](double x, double y, double z) {
        double eye[4], clip[4];
        for (int k = 0; k < 4; ++k)
            eye[k] = mv[k] * x + mv[4 + k] * y + mv[8 + k] * z + mv[12 + k];
        for (int k = 0; k < 4; ++k)
            clip[k] = pr[k] * eye[0] + pr[4 + k] * eye[1] + pr[8 + k] * eye[2] + pr[12 + k] * eye[3];
        return Win{kWidth * (clip[0] / clip[3] + 1) / 2, kHeight - kHeight * (clip[1] / clip[3] + 1) / 2};
    };
    // The eye in model space: MV = [R t], eye = -R^T t.
    const double eye[3] = {-(mv[0] * mv[12] + mv[1] * mv[13] + mv[2] * mv[14]),
                           -(mv[4] * mv[12] + mv[5] * mv[13] + mv[6] * mv[14]),
                           -(mv[8] * mv[12] + mv[9] * mv[13] + mv[10] * mv[14])};
    ASSERT_GT(eye[2], 2 * r);

    // Clicks: the point lies on the front of the sphere, under the pixel.
    s.part->m_nPickFilter = kPickMeshFaces;
    const int clicks[][2] = {{320, 240}, {300, 200}, {360, 290}, {270, 250}};
    for (const auto& c : clicks) {
        ASSERT_TRUE(s.host->ViewClick(c[0], c[1], &error)) << error;
        ASSERT_TRUE(view->m_bHasPickedPoint) << c[0] << " " << c[1];
        const auto& p = view->m_adPickedPoint;
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), r, 0.01 * r);
        EXPECT_GT(p[2], 0);
        const Win w = project(p[0], p[1], p[2]);
        EXPECT_NEAR(w.x, c[0] + 0.5, 0.05);
        EXPECT_NEAR(w.y, c[1] + 0.5, 0.05);
    }

    // Left to right: the faces whose three corners project inside.
    const int x0 = 250, y0 = 170, x1 = 420, y1 = 330;
    ASSERT_TRUE(s.host->ViewDragWith(x0, y0, x1, y1, 0, &error)) << error;
    std::vector<int> inside;
    for (int f = 0; f < sphere->GetNumOfFaces(); ++f) {
        bool all = true;
        for (int k = 0; k < 3; ++k) {
            const ReVertex& v = sphere->GetVertexAt(sphere->GetFaceAt(f).m_nVertexID[k]);
            const Win w = project(v.X(), v.Y(), v.Z());
            all = all && w.x >= x0 + 0.5 && w.x <= x1 + 0.5 && w.y >= y0 + 0.5 && w.y <= y1 + 0.5;
        }
        if (all)
            inside.push_back(f);
    }
    ASSERT_GT(inside.size(), 500u);
    EXPECT_EQ(SelectedFaces(*sphere), inside);

    // Visible only, over the whole window: the faces turned towards the eye.
    s.part->m_nPickFilter = kPickMeshFaces | kPickCloudPoints | kPickVisibleOnly;
    ASSERT_TRUE(s.host->ViewDragWith(2, 2, kWidth - 3, kHeight - 3, 0, &error)) << error;
    int front = 0;
    for (int f = 0; f < sphere->GetNumOfFaces(); ++f) {
        double c[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const ReVertex& v = sphere->GetVertexAt(sphere->GetFaceAt(f).m_nVertexID[k]);
            c[0] += v.X() / 3;
            c[1] += v.Y() / 3;
            c[2] += v.Z() / 3;
        }
        // Cosine between the outward normal (c / |c|) and the way to the eye.
        const double toEye[3] = {eye[0] - c[0], eye[1] - c[1], eye[2] - c[2]};
        const double facing = (c[0] * toEye[0] + c[1] * toEye[1] + c[2] * toEye[2]) /
                              (std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) *
                               std::sqrt(toEye[0] * toEye[0] + toEye[1] * toEye[1] + toEye[2] * toEye[2]));
        const bool selected = sphere->GetFaceAt(f).IsSelected();
        if (facing > 0.3) {
            ASSERT_TRUE(selected) << "face " << f;
            ++front;
        } else if (facing < -0.1) {
            ASSERT_FALSE(selected) << "face " << f;
        }
    }
    EXPECT_GT(front, 1000);
}
