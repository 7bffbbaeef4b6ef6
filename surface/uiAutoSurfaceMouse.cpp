// Feature-line editing with the mouse in the view: a click or a dragged
// stroke between two feature vertices adds a line, a poly vertex dragged (or
// clicked, then its target clicked) moves its line, and a line clicked in
// the delete or relax mode is merged away or relaxed at once.  The view
// hands the page its mouse through the hooks at the end of this file; an
// edit the kernel refuses is told to the user and leaves the lines as they
// were.
#include "surface/uiAutoSurfacePage.h"

#include "kernel/ReHEMesh.h"
#include "kernel/ReScanLine.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"
#include "view/uiGL.h"
#include "view/uiOverlay.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// A stroke records a point, and counts as dragged, only past this many
// pixels (|dx| + |dy|) from the last recorded point or from its first.
constexpr int kStrokeStep = 6;
constexpr DWORD kLineSelected = 2;

int Manhattan(ViewPoint a, int x, int y)
{
    return std::abs(a.x - x) + std::abs(a.y - y);
}

// The model-to-window transform of the view's last repaint as rows: window
// x = row 0 . p / row 3 . p, window y (down) = row 1 . p / row 3 . p.
void WindowTransform(const CDocView& view, double rows[16])
{
    const double* P = view.m_adProjection;
    const double* M = view.m_adModelView;
    double C[16];  // P * M, column-major as OpenGL keeps them
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += P[k * 4 + r] * M[c * 4 + k];
            C[c * 4 + r] = s;
        }
    const int* vp = view.m_anViewport;
    const double height = vp[1] + vp[3];
    for (int j = 0; j < 4; ++j) {
        const double x = C[j * 4 + 0], y = C[j * 4 + 1], z = C[j * 4 + 2], w = C[j * 4 + 3];
        rows[0 + j] = 0.5 * vp[2] * x + (vp[0] + 0.5 * vp[2]) * w;
        rows[4 + j] = -0.5 * vp[3] * y + (height - vp[1] - 0.5 * vp[3]) * w;
        rows[8 + j] = z;
        rows[12 + j] = w;
    }
}

uiAutoSurfacePage_c* PageOf(IKestoraPageHandler5* page)
{
    return page ? static_cast<uiAutoSurfacePage_c*>(static_cast<uiBaseWizardPage_c*>(page)) : nullptr;
}

}  // namespace

bool uiAutoSurfacePage_c::IsMoveVertexReady() const
{
    if (m_nEditMode != 1)
        return false;
    const bool polyHovered = m_pHoverVertex && m_pLineEdit && m_pLineEdit->IsPolyVertex(m_pHoverVertex);
    return (polyHovered && !m_pFirstVertex) || (m_pFirstVertex && !m_pHoverVertex);
}

int uiAutoSurfacePage_c::OnViewMouseMove(CDocView* view, int x, int y)
{
    m_bOverLinePoint = 0;
    if (!m_bEditing || m_bResultCurrent || m_bMenuShown || !view || !m_pHEMesh || !m_pLineEdit || m_pRun)
        return 0;
    m_ptCursor = {x, y};
    const ReHEVertex* previous = m_pHoverVertex;
    m_pHoverVertex = nullptr;
    const ReHEVertex* v = view->PickFeatureLineVertex(*m_pHEMesh, {x, y}, m_pLineEdit);
    if (m_nEditMode == 0) {
        if (v && m_pLineEdit->IsFeatureVertex(v))
            m_pHoverVertex = v;
        if (m_pFirstVertex && !m_aStroke.empty() && m_bButtonDown) {
            if (Manhattan(m_aStroke.front(), x, y) > kStrokeStep)
                m_bDragStroke = 1;
            if (Manhattan(m_aStroke.back(), x, y) > kStrokeStep)
                m_aStroke.push_back({x, y});
        }
        if (previous != m_pHoverVertex || m_pFirstVertex)
            Services().RedrawViews(m_pHostDoc);
    } else if (m_nEditMode == 1) {
        if (m_bButtonDown && m_pFirstVertex && !m_aStroke.empty() && Manhattan(m_aStroke.front(), x, y) > kStrokeStep)
            m_bMoveArmed = 1;
        if (v) {
            if (m_bMoveArmed) {
                m_bOverLinePoint = 1;
                m_pHoverVertex = v;
            } else if (m_pLineEdit->IsPolyVertex(v)) {
                m_pHoverVertex = v;
            }
        }
        Services().RedrawViews(m_pHostDoc);
    }
    return 0;
}

int uiAutoSurfacePage_c::FeatureLineAt(CDocView* view, int x, int y) const
{
    constexpr double kReach = 4.0;  // pixels
    const double cx = x + 0.5, cy = y + 0.5;
    int best = -1;
    double bestDepth = 2;
    for (std::size_t l = 0; l < m_vFeatureLines.size(); ++l) {
        const ReScanLine* s = m_vFeatureLines[l].m_pScanLine;
        if (!s)
            continue;
        const int n = s->GetNumOfPoints();
        std::array<double, 3> a{};
        for (int i = 0; i < n + (s->IsClosed() ? 1 : 0); ++i) {
            const RePoint<double> p = s->GetPoint(i % n);
            const std::array<double, 3> b = view->ModelToWindow(p[0], p[1], p[2]);
            if (i > 0) {
                const double dx = b[0] - a[0], dy = b[1] - a[1], L = dx * dx + dy * dy;
                const double t = L > 0 ? std::clamp(((cx - a[0]) * dx + (cy - a[1]) * dy) / L, 0.0, 1.0) : 0.0;
                const double ex = a[0] + t * dx - cx, ey = a[1] + t * dy - cy;
                const double depth = a[2] + t * (b[2] - a[2]);
                if (ex * ex + ey * ey <= kReach * kReach && depth < bestDepth) {
                    bestDepth = depth;
                    best = static_cast<int>(l);
                }
            }
            a = b;
        }
    }
    return best;
}

bool uiAutoSurfacePage_c::OnViewLButtonDown(CDocView* view, int x, int y)
{
    m_bMenuShown = 0;
    if (!m_bEditing || m_bResultCurrent || m_pRun || !view)
        return false;
    if (m_nEditMode == 2 || m_nEditMode == 3) {
        // A click on a line selects it, and the mode acts on it at once.
        const int line = FeatureLineAt(view, x, y);
        if (line < 0)
            return false;
        m_vFeatureLines[static_cast<std::size_t>(line)].m_pScanLine->SetFlag(kLineSelected, 1);
        ActOnSelectedLines();
        return true;
    }
    if (m_nEditMode != 0 && m_nEditMode != 1)
        return false;
    // The hover where the button went down.
    OnViewMouseMove(view, x, y);
    const bool taken = m_pHoverVertex || m_pFirstVertex;
    if (m_nEditMode == 0 && m_pHoverVertex) {
        if (!m_pFirstVertex) {
            m_pFirstVertex = m_pHoverVertex;
            m_aStroke.assign(1, {x, y});
        } else {
            m_pSecondVertex = m_pHoverVertex;
            m_aStroke.push_back({x, y});
            ApplySplitEdit(view, m_aStroke, 0);
            m_aStroke.clear();
            m_pFirstVertex = m_pSecondVertex = nullptr;
        }
    } else if (m_nEditMode == 1 && m_pHoverVertex && !m_pFirstVertex) {
        m_pFirstVertex = m_pHoverVertex;
        m_vMoveLine.clear();
        m_aStroke.assign(1, {x, y});
        std::vector<std::vector<int>> scratch;
        m_pLineEdit->GetFeatureLineByVertex(m_pFirstVertex, m_vMoveLine, scratch);
    }
    m_bButtonDown = 1;
    return taken;
}

int uiAutoSurfacePage_c::OnViewLButtonUp(CDocView* view, int x, int y)
{
    if (!m_bEditing || m_bResultCurrent || m_pRun)
        return 0;
    m_bButtonDown = 0;
    // The release's own position decides what lies under it.
    if (view && (m_bDragStroke || m_bMoveArmed)) {
        const int down = m_bButtonDown;
        OnViewMouseMove(view, x, y);
        m_bButtonDown = down;
    }
    if (m_bDragStroke) {
        if (m_pHoverVertex) {
            m_pSecondVertex = m_pHoverVertex;
            m_aStroke.push_back({x, y});
            ApplySplitEdit(view, m_aStroke, 1);
        }
        m_aStroke.clear();
        m_pFirstVertex = m_pSecondVertex = nullptr;
        m_bDragStroke = 0;
        Services().RedrawViews(m_pHostDoc);
        return 0;
    }
    if (m_nEditMode != 1)
        return 0;
    if (m_bMoveArmed) {
        if (m_pHoverVertex) {
            m_pSecondVertex = m_pHoverVertex;
            m_aStroke.push_back({x, y});
            ApplyMoveEdit();
        }
        m_bMoveArmed = 0;
        m_pFirstVertex = m_pSecondVertex = m_pHoverVertex = nullptr;
        m_aStroke.clear();
        m_vMoveLine.clear();
        Services().RedrawViews(m_pHostDoc);
    } else if (m_pFirstVertex) {
        m_bMoveArmed = 1;  // the next click on a vertex moves the line there
    }
    return 0;
}

int uiAutoSurfacePage_c::ApplySplitEdit(CDocView* view, const std::vector<ViewPoint>& stroke, int dragged)
{
    const ReHEVertex* first = m_pFirstVertex;
    const ReHEVertex* second = m_pSecondVertex;
    if (!view || !first || !second || first == second || !m_pLineEdit || !m_pHEMesh)
        return 0;
    ReHENodeList nodes;
    std::vector<RePoint<double>> points;
    if (!dragged) {
        // The plane through both vertices and the line of sight between them.
        if (!m_pLineEdit->IsFeatureVertex(second))
            return 0;
        const RePoint<double> a = first->GetPoint(), b = second->GetPoint();
        const auto wa = view->ModelToWindow(a[0], a[1], a[2]);
        const auto wb = view->ModelToWindow(b[0], b[1], b[2]);
        const double mx = 0.5 * (wa[0] + wb[0]), my = 0.5 * (wa[1] + wb[1]);
        const auto nearPoint = view->WindowToModel(mx, my, -1);
        const auto farPoint = view->WindowToModel(mx, my, 1);
        const ReVector<double> sight(farPoint[0] - nearPoint[0], farPoint[1] - nearPoint[1], farPoint[2] - nearPoint[2]);
        const ReVector<double> normal = sight.Cross(b - a);
        if (normal.Length() <= 0)
            return AddFeatureLine(first, second, nullptr);
        const RePlane plane(normal, a);
        return AddFeatureLine(first, second, &plane);
    }
    // Dragged: the path follows the stroke as the view shows the mesh.
    const ReHEVertex* end = view->PickFeatureLineVertex(*m_pHEMesh, stroke.back(), m_pLineEdit);
    if (!end || !m_pLineEdit->IsFeatureVertex(end))
        return 0;
    std::vector<std::array<double, 2>> screen;
    for (const ViewPoint& p : stroke)
        screen.push_back({p.x + 0.5, p.y + 0.5});
    double rows[16];
    WindowTransform(*view, rows);
    if (!ReHEProject::GetIntersectEdgesForMove(m_pHEMesh, first, end, screen, rows, points, nodes)) {
        Services().TellUser(kIdsAutoSurfNoPath);
        return 0;
    }
    return AddPathAsLine(nodes);
}

int uiAutoSurfacePage_c::ApplyMoveEdit()
{
    const ReHEVertex* vertex = m_pFirstVertex;
    const ReHEVertex* target = m_pSecondVertex;
    if (!vertex || !target || !m_pLineEdit || !m_pLineEdit->IsPolyVertex(vertex))
        return 0;
    return MoveFeatureLineVertex(vertex, target);
}

void uiAutoSurfacePage_c::OnSelectionChanged(CDocView* view)
{
    if (!m_bEditing || m_pRun || !view || (m_nEditMode != 2 && m_nEditMode != 3))
        return;
    // A click on a shown line selects it (the view keeps its own selection).
    if (view->m_pPickedObject)
        for (ReHEFeatureLine& line : m_vFeatureLines)
            if (line.m_pScanLine && static_cast<ReObject*>(line.m_pScanLine) == view->m_pPickedObject)
                line.m_pScanLine->SetFlag(kLineSelected, 1);
    view->m_pPickedObject = nullptr;
    ActOnSelectedLines();
}

void uiAutoSurfacePage_c::ActOnSelectedLines()
{
    if (m_nEditMode == 2) {
        MergeSelectedLines();
    } else {
        RelaxSelectedLines();
        for (ReHEFeatureLine& line : m_vFeatureLines)
            if (line.m_pScanLine)
                line.m_pScanLine->SetFlag(kLineSelected, 0);
    }
}

void uiAutoSurfacePage_c::ClearSelection()
{
    for (ReHEFeatureLine& line : m_vFeatureLines)
        if (line.m_pScanLine)
            line.m_pScanLine->SetFlag(kLineSelected, 0);
    m_pFirstVertex = m_pSecondVertex = nullptr;
    m_aStroke.clear();
    m_bOverLinePoint = 0;
    m_bMoveArmed = 0;
    m_bMenuShown = 0;
}

// --- drawing over the view ------------------------------------------------------

void uiAutoSurfacePage_c::DrawEditOverlay(CDocView* view)
{
    if (!m_bEditing || m_bResultCurrent)
        return;
    // Markers: the hovered vertex red, the first vertex green, the ends of
    // every line red.
    if (m_pHoverVertex)
        uiDrawPointMarker(m_pHoverVertex->m_Point, 255, 0, 0);
    if (m_pFirstVertex)
        uiDrawPointMarker(m_pFirstVertex->m_Point, 0, 255, 0);
    for (const ReHEFeatureLine& line : m_vFeatureLines)
        if (const ReScanLine* s = line.m_pScanLine; s && s->GetNumOfPoints() > 0 && !s->IsClosed()) {
            uiDrawPointMarker(s->GetPoint(0), 255, 0, 0);
            uiDrawPointMarker(s->GetPoint(s->GetNumOfPoints() - 1), 255, 0, 0);
        }
    if (!view)
        return;
    // The rubber lines and the stroke, in window pixels.
    const int* vp = view->m_anViewport;
    const double height = vp[1] + vp[3];
    uiPixelFrame frame(vp[0] + vp[2], static_cast<int>(height));
    glLineWidth(2.0f);
    auto vertex = [&](double x, double y) { glVertex2d(x, height - y); };
    auto rubber = [&](const ReHEVertex* to) {
        const auto w = view->ModelToWindow(to->m_Point[0], to->m_Point[1], to->m_Point[2]);
        vertex(m_ptCursor.x + 0.5, m_ptCursor.y + 0.5);
        vertex(w[0], w[1]);
    };
    glColor3ub(0, 255, 0);
    if (m_nEditMode == 1 && m_bMoveArmed) {
        glBegin(GL_LINES);
        for (const ReHEVertex* v : m_vMoveLine)
            rubber(v);
        glEnd();
    } else if (m_nEditMode == 0 && m_pFirstVertex && !m_bDragStroke) {
        glBegin(GL_LINES);
        rubber(m_pFirstVertex);
        glEnd();
    } else if (m_nEditMode == 0 && m_aStroke.size() > 1) {
        glColor3ub(255, 255, 255);
        glBegin(GL_LINE_STRIP);
        for (const ViewPoint& p : m_aStroke)
            vertex(p.x + 0.5, p.y + 0.5);
        glEnd();
    }
}

// --- the view's hooks -----------------------------------------------------------

void AutoSurfacePageMouseMove(IKestoraPageHandler5* page, CDocView* view, int x, int y)
{
    if (uiAutoSurfacePage_c* p = PageOf(page))
        p->OnViewMouseMove(view, x, y);
}

bool AutoSurfacePageLButtonDown(IKestoraPageHandler5* page, CDocView* view, int x, int y)
{
    uiAutoSurfacePage_c* p = PageOf(page);
    return p && p->OnViewLButtonDown(view, x, y);
}

bool AutoSurfacePageLButtonUp(IKestoraPageHandler5* page, CDocView* view, int x, int y)
{
    uiAutoSurfacePage_c* p = PageOf(page);
    if (!p)
        return false;
    // The release belongs to the page when its press did, or when it ends
    // an edit the page began (the second click of a move).
    const bool mine = p->m_bEditing && (p->m_nEditMode == 0 || p->m_nEditMode == 1) &&
                      (p->m_pFirstVertex || p->m_bDragStroke || p->m_bMoveArmed);
    p->OnViewLButtonUp(view, x, y);
    return mine;
}

void AutoSurfacePageSelectionChanged(IKestoraPageHandler5* page, CDocView* view)
{
    if (uiAutoSurfacePage_c* p = PageOf(page))
        p->OnSelectionChanged(view);
}

void AutoSurfacePageClearSelection(IKestoraPageHandler5* page)
{
    if (uiAutoSurfacePage_c* p = PageOf(page))
        p->ClearSelection();
}
