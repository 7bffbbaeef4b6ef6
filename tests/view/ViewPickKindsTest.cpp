// Picking of every entity kind through the view window: a click on each
// shape picks what a ray through the clicked pixel meets first, worked out
// here from the shapes' own geometry; element filters pick the edge,
// vertex, curve end or handle under the cursor.
#include "addin/CKestoraDocument.h"
#include "kernel/ReAux.h"
#include "kernel/ReBilinearPatch.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSurface.h"
#include "kestora/host.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"
#include "view/uiArrow.h"
#include "view/uiOpenGLSelection.h"

#include <platform/atl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using kestora::Host;
using namespace addin_harness;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("viewpickkinds", true));

constexpr int kWidth = 640, kHeight = 480;
constexpr double kNone = -std::numeric_limits<double>::infinity();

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
        part->m_ScanModel.m_ModelProperty.mgInsertEntity(&part->m_ScanModel.m_Model, nullptr, MG_NODE_ENTITY);
    }
    ~Scene()
    {
        // The previews are the scene's: the model container only lists them.
        if (part)
            part->m_ScanModel.RemoveAllTempObjects(1);
        std::string error;
        host->Close(&error);
    }
    template <class T>
    T* Model(T* entity)
    {
        entity->SetShown(1);
        entity->CalculateBox();
        part->m_ScanModel.AddEntityIntoModel(entity, L"", L"", 0, 1);
        return entity;
    }
    template <class T>
    T* Preview(T* object)
    {
        object->SetShown(1);
        if constexpr (std::is_base_of_v<ReEntity, T>)
            object->CalculateBox();
        part->m_ScanModel.AddTemporaryObject(object);
        return object;
    }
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
    CDocView* Controller() { return part && !part->m_Views.empty() ? part->m_Views.begin()->second : nullptr; }
    // The window pixel of a model point (front view: x right, y up, the
    // viewer on the +z side).
    std::pair<int, int> Pixel(double x, double y) const
    {
        return {static_cast<int>(std::floor(kWidth / 2.0 + scale * x)),
                static_cast<int>(std::floor(kHeight / 2.0 - scale * y))};
    }
    // The model x, y of a pixel's centre.
    std::pair<double, double> Unproject(int px, int py) const
    {
        return {(px + 0.5 - kWidth / 2.0) / scale, (kHeight / 2.0 - (py + 0.5)) / scale};
    }
    void Click(int x, int y)
    {
        std::string error;
        ASSERT_TRUE(host->ViewClickWith(x, y, 0, &error)) << error;
    }
};

// A half-edge mesh of n x n squares over a rectangle at height z.
ReHEMesh* Grid(double x0, double y0, double x1, double y1, double z, int n)
{
    std::vector<double> xyz;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            xyz.insert(xyz.end(), {x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * j / n, z});
    std::vector<int> idx;
    auto id = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            idx.insert(idx.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    auto* mesh = new ReHEMesh;
    EXPECT_TRUE(mesh->BuildFromTriangles((n + 1) * (n + 1), xyz.data(), 2 * n * n, idx.data()));
    return mesh;
}

ReBSurface* Patch(double x0, double y0, double x1, double y1, double z)
{
    return NewBilinearPatch({{ReCPoint(x0, y0, z), ReCPoint(x0, y1, z)}, {ReCPoint(x1, y0, z), ReCPoint(x1, y1, z)}});
}

// Distance in pixels from a window point to a window segment.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
    double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// What a ray through a pixel meets: each shape answers the height (z, the
// viewer on +z) at which the ray meets it, or kNone.  Curves count as met
// when they pass within the pick square's half side (4 pixels).
struct Shape {
    const char* label;
    ReEntity* entity;
    std::function<double(double x, double y, double pixel)> hit;
};

// A polyline in the xy plane at height z, met within `reach` model units.
double PolylineHit(const std::vector<RePoint<double>>& points, double x, double y, double reach)
{
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        if (SegmentDistance(x, y, points[i][0], points[i][1], points[i + 1][0], points[i + 1][1]) <= reach)
            return points[i][2];
    return kNone;
}

// The entity the ray meets nearest to the viewer; on equal heights the one
// of the larger type code (a region over its own mesh).
ReEntity* Expected(const std::vector<Shape>& shapes, double x, double y, double pixel)
{
    ReEntity* best = nullptr;
    double bestZ = kNone;
    for (const Shape& s : shapes) {
        const double z = s.hit(x, y, pixel);
        if (z == kNone)
            continue;
        if (!best || z > bestZ + 1e-9 ||
            (std::fabs(z - bestZ) <= 1e-9 && s.entity->GetObjectType() >= best->GetObjectType())) {
            best = s.entity;
            bestZ = z;
        }
    }
    return best;
}

TEST(ViewPickKinds, AClickOnEachKindPicksWhatTheRayMeetsFirst)
{
    Scene s;
    // A half-edge mesh behind everything, one region of it, and one shape of
    // every other kind in front, some overlapping.
    ReHEMesh* back = s.Model(Grid(-100, -75, 100, 75, -50, 4));
    ReHESubMesh* region = s.Model(new ReHESubMesh({24, 25, 30, 31}, back));
    s.FrontView();
    ASSERT_GT(s.scale, 0);
    auto* sphere = s.Preview(new ReQuadricSphere);
    sphere->m_Center = RePoint<double>(-70, 45, 0);
    sphere->m_dRadius = 15;
    sphere->CalculateBox();
    auto* cylinder = s.Preview(new ReQuadricCylinder);
    cylinder->m_Origin = RePoint<double>(-30, 35, 0);
    cylinder->m_Axis = ReVector<double>(0, 1, 0);
    cylinder->m_dRadius = 8;
    cylinder->m_dLength = 25;
    cylinder->CalculateBox();
    auto* cone = s.Preview(new ReQuadricCone);
    cone->m_Origin = RePoint<double>(10, 35, 0);
    cone->m_Axis = ReVector<double>(0, 1, 0);
    cone->m_dBaseRadius = 10;
    cone->m_dTopRadius = 4;
    cone->m_dHeight = 25;
    cone->m_dHalfAngle = std::atan2(6.0, 25.0);
    cone->CalculateBox();
    auto* plane = s.Preview(new ReQuadricPlane);
    const double plane0[2] = {40, 30}, plane1[2] = {75, 60};
    plane->m_Corners[0] = RePoint<double>(plane0[0], plane0[1], -10);
    plane->m_Corners[1] = RePoint<double>(plane1[0], plane0[1], -10);
    plane->m_Corners[2] = RePoint<double>(plane1[0], plane1[1], -10);
    plane->m_Corners[3] = RePoint<double>(plane0[0], plane1[1], -10);
    plane->CalculateBox();
    ReBSurface* patch = s.Preview(Patch(-95, -15, -50, 20, -20));
    auto* arc = s.Preview(new ReCircleArc(RePoint<double>(-20, 0, 10), 15, ReVector<double>(1, 0, 0),
                                          ReVector<double>(0, 1, 0), 0, 270));
    auto* ellipse = s.Preview(new ReEllipseArc);
    ellipse->m_Center = RePoint<double>(25, 0, 10);
    ellipse->m_dMajorRadius = 18;
    ellipse->m_dMinorRadius = 9;
    ellipse->CalculateBox();
    // The segment crosses the plane in front of it.
    auto* segment = s.Preview(new ReLineSeg(RePoint<double>(50, -20, 5), RePoint<double>(90, 50, 5)));
    const std::vector<RePoint<double>> through = {{-90, -60, 5}, {-75, -45, 5}, {-60, -50, 5}, {-45, -38, 5}};
    ReBCurve* curve = s.Preview(ReBCurve::s_MakeBcurveByInterpolatingPoints(through, 3));
    ASSERT_NE(curve, nullptr);
    auto* scan = s.Preview(new ReScanLine);
    for (const RePoint<double>& p : {RePoint<double>(-30, -65, 5), RePoint<double>(-15, -40, 5),
                                     RePoint<double>(0, -65, 5)})
        scan->AddPoint(p);
    scan->CalculateBox();
    auto* axis = s.Preview(new ReAuxAxis(RePoint<double>(20, -65, 5), RePoint<double>(40, -30, 5)));

    // The shapes' own geometry.
    std::vector<RePoint<double>> curvePoints, arcPoints, ellipsePoints;
    for (int i = 0; i <= 400; ++i) {
        double t0 = 0, t1 = 1;
        curve->GetParameterRange(t0, t1);
        RePoint<double> p;
        ASSERT_TRUE(curve->EvaluatePoint(t0 + (t1 - t0) * i / 400, p));
        curvePoints.push_back(p);
        arcPoints.push_back(arc->PointAtAngle(270.0 * i / 400));
        ellipsePoints.push_back(ellipse->PointAtAngle(360.0 * i / 400));
    }
    const std::vector<RePoint<double>> scanPoints = {scan->GetPoint(0), scan->GetPoint(1), scan->GetPoint(2)};
    const double reach = 3.5;  // pixels
    auto inRect = [](double x, double y, double x0, double y0, double x1, double y1) {
        return x >= x0 && x <= x1 && y >= y0 && y <= y1;
    };
    // Faces of the backdrop: 4 x 4 cells of 50 x 37.5 from (-100, -75).
    auto regionHas = [&](double x, double y) {
        const int i = static_cast<int>(std::floor((x + 100) / 50)), j = static_cast<int>(std::floor((y + 75) / 37.5));
        if (i < 0 || i > 3 || j < 0 || j > 3)
            return false;
        const double u = (x + 100) / 50 - i, v = (y + 75) / 37.5 - j;
        const int face = 2 * (j * 4 + i) + (v > u ? 1 : 0);
        for (int k = 0; k < region->GetNumOfFaces(); ++k)
            if (region->GetInnerFaceIDAt(k) == face)
                return true;
        return false;
    };
    const std::vector<Shape> shapes = {
        {"half-edge mesh", back, [&](double x, double y, double) { return inRect(x, y, -100, -75, 100, 75) ? -50 : kNone; }},
        {"half-edge region", region, [&](double x, double y, double) { return regionHas(x, y) ? -50 : kNone; }},
        {"sphere", sphere,
         [&](double x, double y, double) {
             const double d2 = (x + 70) * (x + 70) + (y - 45) * (y - 45);
             return d2 <= 225 ? std::sqrt(225 - d2) : kNone;
         }},
        {"cylinder", cylinder,
         [&](double x, double y, double) {
             return std::fabs(x + 30) <= 8 && y >= 35 && y <= 60 ? std::sqrt(64 - (x + 30) * (x + 30)) : kNone;
         }},
        {"cone", cone,
         [&](double x, double y, double) {
             const double r = 10 - 6 * (y - 35) / 25;
             return y >= 35 && y <= 60 && std::fabs(x - 10) <= r ? std::sqrt(r * r - (x - 10) * (x - 10)) : kNone;
         }},
        {"plane", plane,
         [&](double x, double y, double) { return inRect(x, y, plane0[0], plane0[1], plane1[0], plane1[1]) ? -10 : kNone; }},
        {"B-surface", patch, [&](double x, double y, double) { return inRect(x, y, -95, -15, -50, 20) ? -20 : kNone; }},
        {"circle arc", arc, [&](double x, double y, double px) { return PolylineHit(arcPoints, x, y, reach * px); }},
        {"ellipse arc", ellipse,
         [&](double x, double y, double px) { return PolylineHit(ellipsePoints, x, y, reach * px); }},
        {"line segment", segment,
         [&](double x, double y, double px) {
             return PolylineHit({segment->GetBeginPoint(), segment->GetEndPoint()}, x, y, reach * px);
         }},
        {"curve", curve, [&](double x, double y, double px) { return PolylineHit(curvePoints, x, y, reach * px); }},
        {"scan line", scan, [&](double x, double y, double px) { return PolylineHit(scanPoints, x, y, reach * px); }},
        {"axis", axis,
         [&](double x, double y, double px) {
             return PolylineHit({axis->BeginPoint(), axis->EndPoint()}, x, y, reach * px);
         }},
    };

    s.part->m_nPickFilter = -1;
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->m_nDisplayMode == 0 || view->m_nDisplayMode == 1);
    // One click on a point of each shape, and a few where shapes overlap.
    const std::vector<std::pair<double, double>> targets = {
        {0, -10},       // the half-edge mesh alone
        {90, 70},       {-95, 70},  // the region
        {-70, 45},      {-65, 40},  {-30, 45}, {-27, 55}, {10, 40}, {12, 55}, {45, 40}, {70, 55},
        {-80, 0},       {-60, -10},
        {arcPoints[50][0], arcPoints[50][1]},        {arcPoints[300][0], arcPoints[300][1]},
        {ellipsePoints[100][0], ellipsePoints[100][1]}, {ellipsePoints[250][0], ellipsePoints[250][1]},
        {70, 15},       {85, 41.25},  // the segment, the second over the plane
        {curvePoints[120][0], curvePoints[120][1]}, {curvePoints[320][0], curvePoints[320][1]},
        {-22.5, -52.5}, {-7.5, -52.5},
        {30, -47.5},    {25, -56.25},
    };
    std::vector<const ReEntity*> seen;
    for (const auto& [tx, ty] : targets) {
        const auto [px, py] = s.Pixel(tx, ty);
        const auto [x, y] = s.Unproject(px, py);
        ReEntity* expected = Expected(shapes, x, y, 1 / s.scale);
        ASSERT_NE(expected, nullptr) << tx << ", " << ty;
        s.Click(px, py);
        EXPECT_EQ(view->m_pPicked, expected) << "at " << tx << ", " << ty << ": expected "
                                             << [&] {
                                                    for (const Shape& sh : shapes)
                                                        if (sh.entity == expected)
                                                            return sh.label;
                                                    return "?";
                                                }();
        EXPECT_EQ(view->m_nPickedKind, PK_ENTITY);
        seen.push_back(expected);
    }
    // Every kind was the answer of some click.
    for (const Shape& sh : shapes)
        EXPECT_NE(std::find(seen.begin(), seen.end(), sh.entity), seen.end()) << sh.label;

    // A B-surface the filter leaves out is not picked: what lies behind it is.
    s.part->m_nPickFilter = OT_HEMESH | OT_HESUBMESH;
    const auto [sx, sy] = s.Pixel(-80, 0);
    s.Click(sx, sy);
    EXPECT_EQ(view->m_pPicked, back);
}

TEST(ViewPickKinds, ElementFiltersPickTheEdgeVertexCurveEndOrHandleUnderTheCursor)
{
    Scene s;
    ReHEMesh* back = s.Model(Grid(-100, -75, 100, 75, -50, 4));
    ReHESubMesh* region = s.Model(new ReHESubMesh({10, 11, 12, 13}, back));
    s.FrontView();
    const std::vector<RePoint<double>> through = {{-40, 10, 5}, {-20, 30, 5}, {0, 20, 5}, {20, 35, 5}};
    ReBCurve* curve = s.Preview(ReBCurve::s_MakeBcurveByInterpolatingPoints(through, 3));
    ASSERT_NE(curve, nullptr);
    auto* line = new ReBox(RePoint<double>(40, -40, -10), RePoint<double>(80, -20, 20));
    s.Preview(line);
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    std::string error;

    // Half-edge vertices: a click 3 pixels off a vertex picks it.
    s.part->m_nPickFilter = kPickHEVertices;
    for (int v : {6, 12, 18}) {
        const double* p = back->GetVertex(v).m_Point;
        const auto [px, py] = s.Pixel(p[0], p[1]);
        s.Click(px + 3, py - 2);
        EXPECT_EQ(view->m_nPickedKind, PK_HEVERTEX) << "vertex " << v;
        EXPECT_EQ(view->m_pPicked, back);
        EXPECT_EQ(view->m_nPickedElement, v);
        EXPECT_EQ(view->m_pPickedObject, &back->GetVertex(v));
    }
    // Half a cell away from every vertex: nothing.
    {
        const auto [px, py] = s.Pixel(-75, -56);
        s.Click(px, py);
        EXPECT_EQ(view->m_nPickedKind, PK_NONE);
        EXPECT_EQ(view->m_pPicked, nullptr);
    }

    // Edges: the half-edges of the region, whatever the display mode; a
    // click 2 pixels beside the middle of an edge picks a half-edge lying
    // along it.
    s.part->m_nPickFilter = kPickEdges;
    struct EdgeCase {
        double x0, y0, x1, y1;
    };
    for (const EdgeCase& e : {EdgeCase{-50, -37.5, 0, -37.5}, EdgeCase{0, -37.5, 0, 0},
                              EdgeCase{-50, -37.5, 0, 0}}) {
        const auto [px, py] = s.Pixel((e.x0 + e.x1) / 2, (e.y0 + e.y1) / 2);
        s.Click(px + 2, py);
        ASSERT_EQ(view->m_nPickedKind, PK_HALFEDGE) << e.x0 << "," << e.y0 << " - " << e.x1 << "," << e.y1;
        EXPECT_EQ(view->m_pPicked, region);
        int from = -1, to = -1;
        ASSERT_TRUE(back->get_two_vertices(view->m_nPickedElement, from, to));
        const double* a = back->GetVertex(from).m_Point;
        const double* b = back->GetVertex(to).m_Point;
        const bool same = (a[0] == e.x0 && a[1] == e.y0 && b[0] == e.x1 && b[1] == e.y1) ||
                          (a[0] == e.x1 && a[1] == e.y1 && b[0] == e.x0 && b[1] == e.y0);
        EXPECT_TRUE(same) << "picked " << a[0] << "," << a[1] << " - " << b[0] << "," << b[1];
    }

    // Curve end points: the curve near an end gives way to the end.
    s.part->m_nPickFilter = OT_BCURVE | kPickCurveEnds;
    {
        const auto [bx, by] = s.Pixel(-40, 10);
        s.Click(bx + 2, by + 1);
        EXPECT_EQ(view->m_nPickedKind, PK_CURVEBEGIN);
        EXPECT_EQ(view->m_pPicked, curve);
        const auto [ex, ey] = s.Pixel(20, 35);
        s.Click(ex - 1, ey + 2);
        EXPECT_EQ(view->m_nPickedKind, PK_CURVEEND);
        EXPECT_EQ(view->m_pPicked, curve);
        // The middle of the curve is the curve itself.
        double t0 = 0, t1 = 1;
        curve->GetParameterRange(t0, t1);
        RePoint<double> mid;
        ASSERT_TRUE(curve->EvaluatePoint((t0 + t1) / 2, mid));
        const auto [mx, my] = s.Pixel(mid[0], mid[1]);
        s.Click(mx, my);
        EXPECT_EQ(view->m_nPickedKind, PK_ENTITY);
        EXPECT_EQ(view->m_pPicked, curve);
    }

    // The two-point line: a click at the middle of its two points picks the
    // handle at the nearer point's depth (the second point is nearer).
    s.part->m_nPickFilter = -1;
    {
        const auto [px, py] = s.Pixel(60, -30);
        s.Click(px, py);
        EXPECT_EQ(view->m_nPickedKind, PK_HANDLE);
        EXPECT_EQ(view->m_pPickedObject, line);
        EXPECT_EQ(view->m_nPickedElement, 1);
        EXPECT_EQ(view->m_pPicked, nullptr);
    }
    // The selection of the model stays as it was through element picks.
    EXPECT_FALSE(back->IsSelected());
    ASSERT_TRUE(s.host->ViewClickWith(0, 0, 0, &error)) << error;
}

// A piece of a sphere is picked where it is drawn, and only there: a half
// sphere about +x over a mesh takes a click on its side and lets one on the
// other side through to the mesh.
TEST(ViewPickKinds, ASpherePieceIsPickedOnlyWhereItCovers)
{
    Scene s;
    ReHEMesh* back = s.Model(Grid(-100, -75, 100, 75, -50, 4));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    auto* sphere = s.Preview(new ReQuadricSphere);
    sphere->m_dRadius = 20;
    sphere->m_Pole = ReVector<double>(1, 0, 0);
    sphere->m_dPolarEnd = std::acos(0.0);  // a half sphere
    sphere->CalculateBox();
    s.part->m_nPickFilter = -1;
    const auto [px, py] = s.Pixel(10, 0);
    s.Click(px, py);
    EXPECT_EQ(view->m_pPicked, sphere);
    const auto [qx, qy] = s.Pixel(-10, 0);
    s.Click(qx, qy);
    EXPECT_EQ(view->m_pPicked, back);
}

TEST(ViewPickKinds, HiddenSuppressedDeletedAndFilteredOutPickNothing)
{
    Scene s;
    ReHEMesh* back = s.Model(Grid(-100, -75, 100, 75, -50, 4));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    auto* sphere = s.Preview(new ReQuadricSphere);
    sphere->m_Center = RePoint<double>(0, 0, 0);
    sphere->m_dRadius = 20;
    sphere->CalculateBox();
    s.part->m_nPickFilter = -1;
    const auto [cx, cy] = s.Pixel(0, 0);
    s.Click(cx, cy);
    ASSERT_EQ(view->m_pPicked, sphere);

    // A hidden preview: the mesh behind it.
    sphere->SetShown(0);
    s.Click(cx, cy);
    EXPECT_EQ(view->m_pPicked, back);
    // A deleted one: the same.
    sphere->SetShown(1);
    sphere->SetFlag(RE_FLAG_DELETED, 1);
    s.Click(cx, cy);
    EXPECT_EQ(view->m_pPicked, back);
    sphere->SetFlag(RE_FLAG_DELETED, 0);

    // A suppressed or hidden model entity: nothing, and a click on nothing
    // clears the selection.
    sphere->SetShown(0);
    back->SetFlag(RE_FLAG_SUPPRESSED, 1);
    s.Click(cx, cy);
    EXPECT_EQ(view->m_pPicked, nullptr);
    EXPECT_EQ(view->m_nPickedKind, PK_NONE);
    EXPECT_FALSE(back->IsSelected());
    back->SetFlag(RE_FLAG_SUPPRESSED, 0);
    back->SetShown(0);
    s.Click(cx, cy);
    EXPECT_EQ(view->m_pPicked, nullptr);
    back->SetShown(1);

    // Every filter off: nothing is picked and the selection stays.
    s.Click(cx, cy);
    ASSERT_EQ(view->m_pPicked, back);
    // Picked, but a half-edge mesh is not selected whole by a click.
    EXPECT_FALSE(back->IsSelected());
    back->SetSelected(1);
    s.part->m_nPickFilter = 0;
    s.Click(cx, cy);
    EXPECT_EQ(view->m_pPicked, nullptr);
    EXPECT_EQ(view->m_nPickedKind, PK_NONE);
    EXPECT_TRUE(back->IsSelected());
}

TEST(ViewPickKinds, AnEmptyViewPicksNothing)
{
    Scene s;
    s.FrontView();
    s.part->m_nPickFilter = -1;
    std::string error;
    ASSERT_TRUE(s.host->ViewClickWith(320, 240, 0, &error)) << error;
    ASSERT_TRUE(s.host->ViewMove(300, 200, &error)) << error;
    if (CDocView* view = s.Controller()) {
        EXPECT_EQ(view->m_pPicked, nullptr);
        EXPECT_EQ(view->m_pHovered, nullptr);
    }
}

// Pixels of an image that differ from another's, counted left and right of
// a window column.
std::pair<int, int> Differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int column)
{
    int left = 0, right = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = 4 * (static_cast<std::size_t>(y) * kWidth + x);
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2])
                ++(x < column ? left : right);
        }
    return {left, right};
}

TEST(ViewPickKinds, TheSectionViewCutsTheScanAndWhatItCutsAwayCannotBePicked)
{
    Scene s;
    // A grid of points 10 units apart over [-100, 100] x [-70, 70].
    auto* cloud = new RePointCloud;
    for (int j = -7; j <= 7; ++j)
        for (int i = -10; i <= 10; ++i)
            cloud->AddPoint(RePointCloudPoint(10.0f * i, 10.0f * j, 0.0f));
    s.Model(cloud);
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    std::string error;
    auto render = [&] {
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
        return image;
    };
    const std::vector<std::uint8_t> whole = render();
    cloud->SetShown(0);
    const std::vector<std::uint8_t> empty = render();
    cloud->SetShown(1);
    // The section keeps x >= 5 (the normal's side): the column of points
    // at x = 0 and everything left of it are cut away.
    ASSERT_TRUE(s.host->SetSectionPlanes({{5, 0, 0, 1, 0, 0}}, &error)) << error;
    const std::vector<std::uint8_t> cut = render();
    ASSERT_TRUE(view->m_bSectionActive);
    const int column = s.Pixel(5, 0).first;
    const auto [cutLeft, cutRight] = Differences(cut, empty, column);
    const auto [wholeLeft, wholeRight] = Differences(whole, empty, column);
    EXPECT_GT(wholeLeft, 100);
    EXPECT_EQ(cutLeft, 0);
    EXPECT_EQ(cutRight, wholeRight);

    // Clicks: a point cut away is not picked, one that stays is.
    s.part->m_nPickFilter = kPickCloudPoints;
    auto pointAt = [&](int i, int j) { return (j + 7) * 21 + (i + 10); };
    for (const auto& [i, j] : {std::pair{-5, 2}, std::pair{0, 0}, std::pair{3, -4}, std::pair{8, 6}}) {
        const auto [px, py] = s.Pixel(10.0 * i, 10.0 * j);
        s.Click(px, py);
        if (10.0 * i >= 5) {
            EXPECT_EQ(view->m_pPicked, cloud) << i << ", " << j;
            EXPECT_EQ(view->m_nPickedElement, pointAt(i, j));
        } else {
            EXPECT_EQ(view->m_pPicked, nullptr) << i << ", " << j;
        }
    }
    // A rectangle over the whole view takes only the points that stay.
    ASSERT_TRUE(s.host->ViewDragWith(2, 2, kWidth - 3, kHeight - 3, 0, &error)) << error;
    for (int k = 0; k < cloud->GetNumOfPoints(); ++k)
        EXPECT_EQ(cloud->GetPointAt(k).IsSelected() != 0, cloud->GetPointAt(k).X() >= 5) << "point " << k;

    // A second plane keeps y <= 25 too; turned off, the whole scan is back.
    ASSERT_TRUE(s.host->SetSectionPlanes({{5, 0, 0, 1, 0, 0}, {0, 25, 0, 0, -1, 0}}, &error)) << error;
    ASSERT_TRUE(s.host->ViewDragWith(2, 2, kWidth - 3, kHeight - 3, 0, &error)) << error;
    for (int k = 0; k < cloud->GetNumOfPoints(); ++k) {
        const RePointCloudPoint& p = cloud->GetPointAt(k);
        EXPECT_EQ(p.IsSelected() != 0, p.X() >= 5 && p.Y() <= 25) << "point " << k;
    }
    ASSERT_TRUE(s.host->SetSectionPlanes({}, &error)) << error;
    const std::vector<std::uint8_t> again = render();
    EXPECT_FALSE(view->m_bSectionActive);
    // Left of the cut the points are back as they were (right of it they
    // are selected now, drawn otherwise).
    EXPECT_EQ(Differences(again, empty, column).first, wholeLeft);
    EXPECT_EQ(Differences(again, whole, column).first, 0);
    // Planes the host refuses: a zero normal, four planes.
    EXPECT_FALSE(s.host->SetSectionPlanes({{0, 0, 0, 0, 0, 0}}, &error));
    EXPECT_FALSE(s.host->SetSectionPlanes({{0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0},
                                           {0, 0, 0, 1, 0, 0}},
                                          &error));
}

// A flat triangle mesh of n x n squares over [-h, h]^2 at height z.
ReMesh* FlatGrid(int n, double h, double z)
{
    auto* mesh = new ReMesh;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->AddVertex(RePoint<float>(-h + 2 * h * i / n, -h + 2 * h * j / n, z));
    auto id = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            mesh->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            mesh->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    mesh->CalculateEdgesFromFacesAndVertices();
    return mesh;
}

TEST(ViewPickKinds, PointPicksTakeThePickSquareAndRoundingRules)
{
    // The square's left and top edges are in, its right and bottom edges out.
    const struct {
        int px, py;
        bool in;
    } cases[] = {{93, 200, true}, {106, 200, true}, {107, 200, false}, {100, 193, true}, {100, 207, false},
                 {92, 200, false}, {100, 192, false}, {106, 206, true}};
    for (const auto& c : cases)
        EXPECT_EQ(CDocView::InPickRect(c.px, c.py, 100, 200, 7), c.in) << c.px << ", " << c.py;

    Scene s;
    s.Model(FlatGrid(4, 100, -50));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    // A model x whose window x is the cursor's plus a fraction.
    const int cx = 400, cy = 150;
    auto modelX = [&](double windowX) { return (windowX - kWidth / 2.0) / s.scale; };
    const double y = (kHeight / 2.0 - (cy + 0.5)) / s.scale;
    ASSERT_NEAR(view->ModelToWindow(modelX(cx + 6.6), y, 0)[0], cx + 6.6, 1e-4);
    // 6.6 pixels right: truncated (6) it is in for lists, rounded (7) out for clouds.
    std::vector<RePoint<float>> list = {RePoint<float>(static_cast<float>(modelX(cx + 6.6)), static_cast<float>(y), 0)};
    int index = -1;
    EXPECT_EQ(view->PickPointListItem(list, cx, cy, index), 1);
    EXPECT_EQ(index, 0);
    RePointCloud cloud;
    cloud.AddPoint(RePointCloudPoint(list[0]));
    EXPECT_EQ(view->PickPointCloudPoint(cloud, {cx, cy}), -1);
    cloud.AddPoint(RePointCloudPoint(static_cast<float>(modelX(cx + 6.4)), static_cast<float>(y), 0));
    EXPECT_EQ(view->PickPointCloudPoint(cloud, {cx, cy}), 1);

    // The point nearest the viewer wins; at equal depth the earlier one.
    list = {RePoint<float>(static_cast<float>(modelX(cx + 2)), static_cast<float>(y), 0),
            RePoint<float>(static_cast<float>(modelX(cx - 3)), static_cast<float>(y), 5),
            RePoint<float>(static_cast<float>(modelX(cx + 1)), static_cast<float>(y), 5),
            RePoint<float>(static_cast<float>(modelX(cx + 40)), static_cast<float>(y), 30)};
    index = -1;
    EXPECT_EQ(view->PickPointListItem(list, cx, cy, index), 1);
    EXPECT_EQ(index, 1);
    // A miss leaves the index as it was.
    index = 77;
    EXPECT_EQ(view->PickPointListItem(list, cx, cy + 100, index), 0);
    EXPECT_EQ(index, 77);

    // Polylines and scan lines.
    std::vector<std::vector<RePoint<double>>> lines(2);
    lines[0] = {RePoint<double>(modelX(cx - 50), y, 0), RePoint<double>(modelX(cx + 50), y, 0)};
    lines[1] = {RePoint<double>(modelX(cx - 20), y, 1), RePoint<double>(modelX(cx + 3), y, 2)};
    int point = -1, line = -1;
    EXPECT_EQ(view->PickPolylinePoint(lines, cx, cy, point, line), 1);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(point, 1);
    ReScanLine scan;
    for (const auto& p : lines[1])
        scan.AddPoint(p);
    EXPECT_EQ(view->PickScanLinePoint(scan, {cx, cy}), 1);
    EXPECT_EQ(view->PickScanLinePoint(scan, {cx, cy + 50}), -1);

    // A section keeping x >= the point's own x: a plane value of exactly 0
    // keeps the point; a little more cuts it away.
    std::string error;
    const double px = list[1][0];
    ASSERT_TRUE(s.host->SetSectionPlanes({{px, 0, 0, 1, 0, 0}}, &error)) << error;
    index = -1;
    EXPECT_EQ(view->PickPointListItem({list[1]}, cx, cy, index), 1);
    ASSERT_TRUE(s.host->SetSectionPlanes({{px + 1e-3, 0, 0, 1, 0, 0}}, &error)) << error;
    EXPECT_EQ(view->PickPointListItem({list[1]}, cx, cy, index), 0);
    ASSERT_TRUE(s.host->SetSectionPlanes({}, &error)) << error;
}

TEST(ViewPickKinds, MeshVertexPicksTakeTheListOrTheFrontTriangle)
{
    Scene s;
    // A coarse grid (cells of 64 pixels) in the view.
    ReMesh* back = s.Model(FlatGrid(8, 100, -50));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    auto vertexPixel = [&](const ReMesh& m, int v) {
        const auto w = view->ModelToWindow(m.GetVertexAt(v).X(), m.GetVertexAt(v).Y(), m.GetVertexAt(v).Z());
        return ViewPoint{static_cast<int>(w[0] + 0.5), static_cast<int>(w[1] + 0.5)};
    };
    // Surface mode: 3 pixels off a vertex, that vertex; in the middle of a
    // cell (every corner far) nothing.
    for (int v : {10, 40, 50}) {
        const ViewPoint p = vertexPixel(*back, v);
        EXPECT_EQ(view->PickMeshVertexFromList(*back, {p.x + 3, p.y - 2}, {}), v) << v;
    }
    const ViewPoint a = vertexPixel(*back, 40), b = vertexPixel(*back, 50);
    EXPECT_EQ(view->PickMeshVertexFromList(*back, {(a.x + b.x) / 2, (a.y + b.y) / 2}, {}), -1);
    EXPECT_EQ(view->PickMeshVertexFromList(*back, {5, 5}, {}), -1);
    // List mode on a fine grid (12.8 pixels apart): the listed vertex
    // nearest on screen within 20 pixels, even when a vertex not listed is
    // nearer.
    std::unique_ptr<ReMesh> fine(FlatGrid(40, 100, -50));
    const ViewPoint centre = vertexPixel(*fine, 840);
    const ViewPoint cursor{centre.x + 8, centre.y};
    EXPECT_EQ(view->PickMeshVertexFromList(*fine, cursor, {840, 842}), 840);
    EXPECT_EQ(view->PickMeshVertexFromList(*fine, cursor, {842}), 842);
    EXPECT_EQ(view->PickMeshVertexFromList(*fine, cursor, {845}), -1);
    const ViewPoint p40 = a;
    // A section cutting the triangles under the cursor: nothing there.
    std::string error;
    ASSERT_TRUE(s.host->SetSectionPlanes({{1000, 0, 0, 1, 0, 0}}, &error)) << error;
    EXPECT_EQ(view->PickMeshVertexFromList(*back, {p40.x + 3, p40.y - 2}, {}), -1);
}

TEST(ViewPickKinds, KestoraClearingItsSelectionClearsTheWorkingScansWhileAPageIsOpen)
{
    Scene s;
    ReMesh* mesh = s.Model(FlatGrid(6, 100, 0));
    mesh->Analysis(0);
    s.part->m_FeatureManager.AddEntityFeature(mesh, nullptr, 0);
    s.FrontView();
    std::string error;
    auto selectSome = [&] {
        for (int f = 0; f < 10; ++f)
            mesh->GetFaceAt(f).SetSelected(1);
        CDocView::SyncSelectedVertices(*mesh);
    };
    auto selectedFaces = [&] {
        int n = 0;
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
            n += mesh->GetFaceAt(f).IsSelected();
        return n;
    };
    // No page open: Kestora's selection is its own business.
    selectSome();
    s.host->ClearSelection();
    EXPECT_EQ(selectedFaces(), 10);
    // With the preparation wizard open on the mesh, the faces go too.
    ASSERT_TRUE(s.host->SelectFeature(mesh->m_strName.empty() ? L"Mesh1" : mesh->m_strName, &error)) << error;
    ASSERT_TRUE(s.host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_EQ(s.part->m_Wizard.m_pWorkingEntity, mesh);
    selectSome();
    s.host->ClearSelection();
    EXPECT_EQ(selectedFaces(), 0);
    EXPECT_FALSE(mesh->TestFlag(RE_FLAG_ELEMENT_SELECTION));
}

TEST(ViewPickKinds, KestorasOwnViewToolsTakeTheToolMode)
{
    Scene s;
    s.Model(FlatGrid(2, 100, 0));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    const struct {
        int switchOn;  // 0: none
        int before, after;
    } cases[] = {{5, 4, 0}, {6, 4, 1}, {7, 8, 2}, {8, 5, 3}, {0, 1, 4}, {0, 5, 5}, {0, 6, 6}, {0, 8, 8},
                 {0, VTM_DRAGAUXPLANE, 4}};
    for (const auto& c : cases) {
        for (long k = 5; k <= 8; ++k)
            s.host->SetSettingSwitch(k, k == c.switchOn);
        s.part->m_nToolMode = c.before;
        view->UpdateToolModeFromHost();
        EXPECT_EQ(s.part->m_nToolMode, c.after) << c.switchOn << " " << c.before;
    }
    // A reference-plane drag ends in the rectangle tool.
    s.part->m_nToolMode = VTM_DRAGAUXPLANE;
    view->EndPlaneDrag();
    EXPECT_EQ(s.part->m_nToolMode, VTM_SELECTRECT);
}

TEST(ViewArrow, SignedAnglesAndTheArrowsTurns)
{
    const double pi = std::acos(-1.0);
    using V = ReVector<double>;
    const struct {
        V a, b, axis;
        double angle;
    } angles[] = {{V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), pi / 2},  {V(1, 0, 0), V(0, 1, 0), V(0, 0, -1), 3 * pi / 2},
                  {V(1, 0, 0), V(2, 0, 0), V(0, 0, 1), 0},       {V(1, 0, 0), V(-1, 0, 0), V(0, 1, 0), pi},
                  {V(0, 0, 0), V(1, 0, 0), V(0, 0, 1), 0}};
    for (const auto& c : angles)
        EXPECT_NEAR(SignedAngleBetween(c.a, c.b, c.axis), c.angle, 1e-12);
    // The turns (alpha about x, then beta about y) bring +z onto the
    // direction: checked by turning +z with them.
    for (const V& d : {V(1, 0, 0), V(-1, 0, 0), V(0, 0, 1), V(0, 1, 0), V(0.3, -0.5, 0.8).Normalized(),
                       V(-0.6, 0.7, -0.2).Normalized()}) {
        double alpha = 0, beta = 0;
        ArrowTurns(d, alpha, beta);
        // glRotate(-alpha about x) then glRotate(-beta about y) applied to +z:
        // first about y, then about x.
        const double zx = std::sin(-beta), zz = std::cos(-beta);
        const V turned(zx, -zz * std::sin(-alpha), zz * std::cos(-alpha));
        EXPECT_NEAR(turned[0], d[0], 1e-9) << d[0] << " " << d[1] << " " << d[2];
        EXPECT_NEAR(turned[1], d[1], 1e-9);
        EXPECT_NEAR(turned[2], d[2], 1e-9);
    }
    double alpha = 0, beta = 0;
    ArrowTurns(V(1, 0, 0), alpha, beta);
    EXPECT_NEAR(beta, -pi / 2, 1e-12);
    uiArrow_c arrow;
    EXPECT_FALSE(arrow.IsKindOf(OT_MESH));
    EXPECT_TRUE(arrow.IsKindOf(OT_OBJECT));
}

TEST(ViewArrow, TheViewShowsItsArrowOverThePictureAndSelectedFacesOfSeeThroughMeshes)
{
    Scene s;
    ReMesh* mesh = s.Model(FlatGrid(10, 100, 0));
    s.FrontView();
    CDocView* view = s.Controller();
    ASSERT_NE(view, nullptr);
    std::string error;
    auto render = [&] {
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
        return image;
    };
    auto pixel = [&](const std::vector<std::uint8_t>& image, double x, double y) {
        const auto [px, py] = s.Pixel(x, y);
        const std::size_t i = 4 * (static_cast<std::size_t>(py) * kWidth + px);
        return std::array<int, 3>{image[i], image[i + 1], image[i + 2]};
    };
    // Hidden after Init: nothing of it.
    view->m_pArrow->m_BasePoint = RePoint<double>(-50, 20, 40);
    view->m_pArrow->m_Direction = ReVector<double>(1, 0, 0);
    view->m_pArrow->m_dLength = 60;
    const std::vector<std::uint8_t> without = render();
    view->m_pArrow->SetShown(1);
    const std::vector<std::uint8_t> with = render();
    // Along its shaft and at its head the picture changes; far from it not.
    EXPECT_NE(pixel(with, -20, 20), pixel(without, -20, 20));
    EXPECT_NE(pixel(with, 12, 20), pixel(without, 12, 20));
    EXPECT_EQ(pixel(with, -20, -50), pixel(without, -20, -50));
    view->m_pArrow->SetShown(0);

    // A see-through mesh: its selected faces are drawn solid in the
    // selection colour, the others stay see-through.
    mesh->SetAlpha(80);
    for (int f = 100; f < 120; ++f)  // the row of squares from y = 0 to 20
        mesh->GetFaceAt(f).SetSelected(1);
    CDocView::SyncSelectedVertices(*mesh);
    const std::vector<std::uint8_t> image = render();
    const auto selected = pixel(image, -52, 5), other = pixel(image, -52, 55);
    EXPECT_GT(selected[1], selected[0] + 60) << selected[0] << " " << selected[1] << " " << selected[2];
    EXPECT_GT(selected[1], selected[2] + 60);
    EXPECT_LT(std::abs(other[1] - other[0]), 60) << other[0] << " " << other[1] << " " << other[2];
}

TEST(ViewPickKinds, FaceConvexityFollowsTheTurnOfTheOuterLoop)
{
    // A square, an L-shaped hexagon (concave) and a triangle.
    auto build = [](std::vector<double> xy) {
        ReHEMesh mesh;
        const int n = static_cast<int>(xy.size() / 2);
        std::vector<double> xyz;
        for (int i = 0; i < n; ++i)
            xyz.insert(xyz.end(), {xy[2 * i], xy[2 * i + 1], 0});
        // A fan over the polygon builds the vertices; the face under test is
        // one polygon made by hand from them.
        mesh.BuildFromTriangles(n, xyz.data(), 0, nullptr);
        mesh.m_HalfEdges.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            mesh.m_HalfEdges[i].m_nOrigin = i;
            mesh.m_HalfEdges[i].m_nNext = (i + 1) % n;
            mesh.m_HalfEdges[i].m_nPrev = (i + n - 1) % n;
            mesh.m_HalfEdges[i].m_nFace = 0;
        }
        mesh.m_Faces.resize(1);
        mesh.m_Faces[0].m_nHalfEdge = 0;
        mesh.RepointElements();
        return uiOpenGLSelection_c::s_IsFaceConvex(mesh, 0);
    };
    EXPECT_TRUE(build({0, 0, 1, 0, 1, 1, 0, 1}));
    EXPECT_FALSE(build({0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}));
    EXPECT_TRUE(build({0, 0, 1, 0, 0, 1}));
    // A collinear corner is skipped, not counted as a turn.
    EXPECT_TRUE(build({0, 0, 1, 0, 2, 0, 2, 2, 0, 2}));
}

}  // namespace
