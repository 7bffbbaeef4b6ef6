// Screen-space picks of single points: points of lists and polylines, of a
// cloud or a scan line, and mesh vertices, projected with the matrices of
// the last repaint; the one inside the pick square nearest to the viewer
// wins.  What the section view cuts away is never picked.
#include "view/CDocView.h"

#include "features/FeatureGuards.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"

#include <array>
#include <cmath>

namespace {

// Window coordinates to whole pixels: truncated toward zero, or rounded
// (half added first) for clouds and mesh vertices.
int Truncated(double v) { return static_cast<int>(v); }
int Rounded(double v) { return static_cast<int>(v + 0.5); }

constexpr double kFarDepth = 1e16;

}  // namespace

bool CDocView::PickProjection_s::Keeps(double x, double y, double z) const
{
    if (!section)
        return true;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !flags[i - 1])
            continue;
        const double* p = planes + 4 * i;
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0)
            return false;
    }
    return true;
}

int CDocView::PreparePickProjection(PickProjection_s& projection)
{
    ReadSection();
    projection.section = m_bSectionActive != 0;
    for (int i = 0; i < 12; ++i)
        projection.planes[i] = m_adSectionPlanes[i];
    projection.flags[0] = m_anSectionFlags[0];
    projection.flags[1] = m_anSectionFlags[1];
    return 1;
}

bool CDocView::InPickRect(int px, int py, int cx, int cy, int half)
{
    return px >= cx - half && px < cx + half && py >= cy - half && py < cy + half;
}

namespace {

// What a point pick found: the index of the point nearest the viewer (or
// none), and whether any point fell inside the pick square at all.
template <class Index>
struct NearestPoint {
    Index index{};
    bool found = false;
    bool hit = false;
};

// The walk every point pick makes.  `visit(offer)` offers each candidate as
// offer(index, model point, section point): a point the section keeps is
// projected with the matrices of the last repaint and put on whole pixels
// by `pixel`; inside the pick square it is a hit, and the hit nearest the
// viewer wins.  The section point is the model point unless the picker
// tests the point as the view draws it.
template <class Index, class Visit>
NearestPoint<Index> NearestInPickSquare(const CDocView& view, const CDocView::PickProjection_s& projection,
                                        ViewPoint cursor, int (*pixel)(double), Visit visit)
{
    NearestPoint<Index> nearest;
    double best = kFarDepth;
    visit([&](const Index& index, const std::array<double, 3>& p, const std::array<double, 3>& cut) {
        if (!projection.Keeps(cut[0], cut[1], cut[2]))
            return;
        const auto w = view.ModelToWindow(p[0], p[1], p[2]);
        if (!CDocView::InPickRect(pixel(w[0]), pixel(w[1]), cursor.x, cursor.y, CDocView::kPointPickHalf))
            return;
        nearest.hit = true;
        if (w[2] < best) {
            best = w[2];
            nearest.index = index;
            nearest.found = true;
        }
    });
    return nearest;
}

template <class T>
std::array<double, 3> Coordinates(const RePoint<T>& p)
{
    return {p[0], p[1], p[2]};
}

}  // namespace

int CDocView::PickPointListItem(const std::vector<RePoint<float>>& points, int x, int y, int& index)
{
    PickProjection_s projection;
    if (!PreparePickProjection(projection))
        return 0;
    const auto nearest = NearestInPickSquare<int>(*this, projection, {x, y}, Truncated, [&](auto offer) {
        for (std::size_t i = 0; i < points.size(); ++i)
            offer(static_cast<int>(i), Coordinates(points[i]), Coordinates(points[i]));
    });
    if (nearest.found)
        index = nearest.index;
    return nearest.hit ? 1 : 0;
}

int CDocView::PickPolylinePoint(const std::vector<std::vector<RePoint<double>>>& polylines, int x, int y,
                                int& pointIndex, int& polylineIndex)
{
    PickProjection_s projection;
    if (!PreparePickProjection(projection))
        return 0;
    // Indices as (polyline, point).
    const auto nearest = NearestInPickSquare<std::array<int, 2>>(*this, projection, {x, y}, Truncated, [&](auto offer) {
        for (std::size_t l = 0; l < polylines.size(); ++l)
            for (std::size_t i = 0; i < polylines[l].size(); ++i)
                offer({static_cast<int>(l), static_cast<int>(i)}, Coordinates(polylines[l][i]),
                      Coordinates(polylines[l][i]));
    });
    if (nearest.found) {
        polylineIndex = nearest.index[0];
        pointIndex = nearest.index[1];
    }
    return nearest.hit ? 1 : 0;
}

int CDocView::PickPointCloudPoint(const RePointCloud& cloud, ViewPoint cursor)
{
    PickProjection_s projection;
    if (!PreparePickProjection(projection))
        return -1;
    const auto nearest = NearestInPickSquare<int>(*this, projection, cursor, Rounded, [&](auto offer) {
        for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
            const RePointCloudPoint& p = cloud.GetPointAt(i);
            if (!p.IsDeleted())
                offer(i, {p.X(), p.Y(), p.Z()}, {p.X(), p.Y(), p.Z()});
        }
    });
    return nearest.found ? nearest.index : -1;
}

int CDocView::PickScanLinePoint(const ReScanLine& line, ViewPoint cursor)
{
    PickProjection_s projection;
    if (!PreparePickProjection(projection))
        return -1;
    const auto nearest = NearestInPickSquare<int>(*this, projection, cursor, Truncated, [&](auto offer) {
        for (int i = 0; i < line.GetNumOfPoints(); ++i) {
            const RePoint<double>& p = line.GetPoint(i);
            // The section test takes the point as the float the view draws.
            offer(i, Coordinates(p),
                  {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
        }
    });
    return nearest.found ? nearest.index : -1;
}

int CDocView::PickMeshVertexFromList(const ReMesh& mesh, ViewPoint cursor, const std::vector<int>& indices)
{
    PickProjection_s projection;
    if (!PreparePickProjection(projection))
        return -1;
    const int nv = mesh.GetNumOfVertices();
    auto squared = [&](int px, int py) {
        const double dx = px - cursor.x, dy = py - cursor.y;
        return dx * dx + dy * dy;
    };
    if (!indices.empty()) {
        // The listed vertex nearest the cursor on screen.
        double best = kFarDepth;
        int found = -1;
        for (int v : indices) {
            if (v < 0 || v >= nv)
                continue;
            const ReVertex& p = mesh.GetVertexAt(v);
            if (!projection.Keeps(p.X(), p.Y(), p.Z()))
                continue;
            const auto w = ModelToWindow(p.X(), p.Y(), p.Z());
            const int px = Rounded(w[0]), py = Rounded(w[1]);
            if (InPickRect(px, py, cursor.x, cursor.y, kListVertexPickHalf) && squared(px, py) < best) {
                best = squared(px, py);
                found = v;
            }
        }
        return found;
    }
    // The front triangle under the cursor, then its corner nearest the cursor.
    std::vector<std::array<float, 3>> at(static_cast<std::size_t>(nv));
    for (int v = 0; v < nv; ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        const auto w = ModelToWindow(p.X(), p.Y(), p.Z());
        at[static_cast<std::size_t>(v)] = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
    }
    float front = 1e12f;
    int frontFace = -1;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        const int* id = t.m_nVertexID;
        if (t.IsDeleted() || id[0] < 0 || id[1] < 0 || id[2] < 0 || id[0] >= nv || id[1] >= nv || id[2] >= nv)
            continue;
        if (projection.section) {
            bool cut = false;
            for (int k = 0; k < 3; ++k) {
                const ReVertex& p = mesh.GetVertexAt(id[k]);
                cut = cut || !projection.Keeps(p.X(), p.Y(), p.Z());
            }
            if (cut)
                continue;
        }
        std::vector<ViewPoint> corners;
        for (int k = 0; k < 3; ++k)
            corners.push_back({Rounded(at[static_cast<std::size_t>(id[k])][0]), Rounded(at[static_cast<std::size_t>(id[k])][1])});
        const int cx = cursor.x, cy = cursor.y;
        if ((cx < corners[0].x && cx < corners[1].x && cx < corners[2].x) ||
            (cx > corners[0].x && cx > corners[1].x && cx > corners[2].x) ||
            (cy < corners[0].y && cy < corners[1].y && cy < corners[2].y) ||
            (cy > corners[0].y && cy > corners[1].y && cy > corners[2].y))
            continue;
        if (!PointInPolygon(cx, cy, corners))
            continue;
        const float depth = TriangleDepthAt(cx, cy, at[static_cast<std::size_t>(id[0])],
                                            at[static_cast<std::size_t>(id[1])], at[static_cast<std::size_t>(id[2])]);
        if (depth <= front) {
            front = depth;
            frontFace = f;
        }
    }
    if (frontFace < 0)
        return -1;
    double best = kFarDepth;
    int found = -1;
    for (int k = 0; k < 3; ++k) {
        const int v = mesh.GetFaceAt(frontFace).m_nVertexID[k];
        const int px = Rounded(at[static_cast<std::size_t>(v)][0]), py = Rounded(at[static_cast<std::size_t>(v)][1]);
        if (InPickRect(px, py, cursor.x, cursor.y, kPointPickHalf) && squared(px, py) < best) {
            best = squared(px, py);
            found = v;
        }
    }
    return found;
}

void CDocView::OnClearSelection()
{
    if (!m_pDoc || !g_bHostClearSelectionEvents || !Services().PartBusy(m_pDoc))
        return;
    m_outline.clear();
    m_bPolygonStarted = 0;
    m_bPolygonClosed = 0;
    Services().HostClearedSelection(m_pAddin, m_pDoc);
    RedrawView();
}

void CDocView::UpdateToolModeFromHost()
{
    int* tool = PartSettings().pToolMode;
    IKestoraApp* app = Services().Application();
    if (!tool || !app)
        return;
    for (long setting = 5; setting <= 8; ++setting) {
        VARIANT_BOOL on = VARIANT_FALSE;
        if (SUCCEEDED(app->ReadSettingSwitch(setting, &on)) && on) {
            *tool = static_cast<int>(setting - 5);
            return;
        }
    }
    if (*tool != VTM_FREEHAND && *tool != VTM_POLYGON && *tool != VTM_BRUSH)
        *tool = VTM_SELECTRECT;
}

void CDocView::EndPlaneDrag()
{
    if (int* tool = PartSettings().pToolMode; tool && *tool == VTM_DRAGAUXPLANE)
        *tool = VTM_SELECTRECT;
}
