// The view window's subclass procedure: mouse and keys drive the selection
// tools, the picking runs in the next repaint, and the tools' feedback is
// drawn over the view with XOR.
#include "view/CDocView.h"

#include "view/uiGL.h"
#include "view/uiOpenGLSelection.h"
#include "view/DocViewTypes.h"
#include "view/ViewWindows.h"

#include <platform/message.h>
#include <platform/ui.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Posted to the view window for a waiting hover repaint; the add-in's own,
// never passed on to Kestora's window procedure.
constexpr UINT kHoverRepaintMessage = 0x5230;

LRESULT ViewWindowSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    CDocView* controller = nullptr;
    if (!FindDocViewByWindow(window, &controller) || !controller)
        return message == kHoverRepaintMessage ? 0 : 1;
    if (message == kHoverRepaintMessage) {
        controller->OnHoverRepaintDue();
        return 0;
    }
    controller->OnWindowMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(window, ViewWindowSubclassProc, 0);
    return DefSubclassProc(window, message, wParam, lParam);
}

// Window coordinates of a mouse message: signed 16-bit x and y.
ViewPoint PointOf(LPARAM lParam)
{
    return {static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
}

// Points of a freehand outline closer than this (|dx| + |dy|) to the last
// one are not kept.
constexpr int kFreehandStep = 6;
// A drag no larger than this each way is a click.
constexpr int kClickSlack = 3;

}  // namespace

void CDocView::SubclassViewWindow()
{
    if (m_bSubclassed || !m_pView)
        return;
    HWND window = nullptr;
    if (FAILED(m_pView->QueryWindow(&window)) || !window)
        return;
    if (!SetWindowSubclass(window, ViewWindowSubclassProc, 0, 0))
        return;
    EnterViewWindow(window, this);
    m_hWnd = window;
    m_bSubclassed = 1;
}

void CDocView::UnsubclassViewWindow()
{
    if (m_hWnd)
        RemoveWindowSubclass(m_hWnd, ViewWindowSubclassProc, 0);
    m_hWnd = nullptr;
    m_bSubclassed = 0;
}

void CDocView::RedrawView()
{
    if (m_pView)
        m_pView->Redraw();
}

void CDocView::RequestHoverRepaint()
{
    if (m_bHoverRepaintPosted)
        return;
    if (m_hWnd && PostMessageW(m_hWnd, kHoverRepaintMessage, 0, 0))
        m_bHoverRepaintPosted = 1;
    else
        RedrawView();
}

void CDocView::OnHoverRepaintDue()
{
    m_bHoverRepaintPosted = 0;
    // A press, or a repaint that came first, has taken the hover pick over.
    if (!m_bHoverPending)
        return;
    RedrawView();
    UpdateCursor();
}

void CDocView::UpdateCursor()
{
    int tool = VTM_SELECTRECT;
    if (const int* t = PartSettings().pToolMode)
        tool = *t;
    LPCWSTR cursor = IDC_ARROW;
    if (tool == VTM_DRAGTWOPOINTLINE || m_nHoverHandle)
        cursor = IDC_SIZEALL;
    else if (tool == VTM_FREEHAND || tool == VTM_POLYGON || tool == VTM_BRUSH)
        cursor = IDC_CROSS;
    else if (m_pHovered)
        cursor = IDC_HAND;
    SetCursor(LoadCursorW(nullptr, cursor));
}

void CDocView::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    int tool = VTM_SELECTRECT;
    if (const int* t = PartSettings().pToolMode)
        tool = *t;
    const ViewPoint at = PointOf(lParam);
    switch (message) {
    case WM_MOUSEMOVE: {
        m_ptCursor = at;
        const bool left = (wParam & MK_LBUTTON) != 0;
        if (m_pDoc && !left && !m_bNavigating)
            Services().PageMouseMove(m_pDoc, this, at.x, at.y);
        if (m_bNavigating)
            break;
        if (m_bPageGesture) {
            // The press belongs to a page: so do the moves until the release.
            if (m_pDoc && left)
                Services().PageMouseDrag(m_pDoc, this, at.x, at.y);
            m_ptPrevious = m_ptCursor;
            break;
        }
        if (tool == VTM_DRAGTWOPOINTLINE) {
            // A handle of the selection box follows the cursor.
            if (DocViewSelectionBox* box = SelectionBox(); box && left && m_bLButtonDown &&
                                                           DragBoxFace(*box, m_nDragHandle, at.x, at.y))
                RedrawView();
            UpdateCursor();
            m_ptPrevious = m_ptCursor;
            break;
        }
        if (!left)
            m_nHoverHandle = SelectionBoxHandleAt(at.x, at.y);
        // The tools' feedback is XOR over the picture: a move while a tool
        // works does not redraw the model, the next repaint's overlay
        // shows the figure where the cursor is.
        if (left && m_bLButtonDown) {
            if (tool == VTM_FREEHAND && !m_outline.empty() &&
                std::abs(at.x - m_outline.back().x) + std::abs(at.y - m_outline.back().y) > kFreehandStep)
                m_outline.push_back(at);
            if (tool == VTM_BRUSH && !m_outline.empty() && !(m_outline.back() == at))
                m_outline.push_back(at);
        } else if (tool == VTM_POLYGON && m_bPolygonStarted && !m_bPolygonClosed) {
        } else if (!left && (std::abs(at.x - m_ptLastHoverTest.x) > kClickSlack ||
                             std::abs(at.y - m_ptLastHoverTest.y) > kClickSlack)) {
            m_ptLastHoverTest = at;
            m_bHoverPending = 1;
            RequestHoverRepaint();
        }
        UpdateCursor();
        m_ptPrevious = m_ptCursor;
        break;
    }
    case WM_LBUTTONDOWN:
        m_bLButtonDown = 1;
        m_ptPress = m_ptCursor = m_ptPrevious = at;
        m_nPressKeys = wParam;
        m_bHoverPending = 0;
        m_bPageGesture = 0;
        if (m_pDoc && Services().PageLButtonDown(m_pDoc, this, at.x, at.y)) {
            m_bPageGesture = 1;
        } else if (DocViewSelectionBox* box = SelectionBox(); box && m_nHoverHandle && tool != VTM_DRAGTWOPOINTLINE) {
            // A press on a handle of the selection box drags that face of
            // the box; the tool waits meanwhile.
            m_nDragHandle = m_nHoverHandle;
            box->box.SetSelected(1);
            m_nSavedToolMode = tool;
            if (int* t = PartSettings().pToolMode)
                *t = VTM_DRAGTWOPOINTLINE;
            UpdateCursor();
            RedrawView();
        } else if (tool == VTM_FREEHAND || tool == VTM_BRUSH) {
            m_outline.assign(1, at);
        } else if (tool == VTM_POLYGON) {
            if (!m_bPolygonStarted || m_bPolygonClosed) {
                m_outline.clear();
                m_bPolygonClosed = 0;
            }
            m_outline.push_back(at);
            m_bPolygonStarted = 1;
            RedrawView();
        }
        break;
    case WM_LBUTTONUP:
        if (!m_bLButtonDown)
            break;
        m_bLButtonDown = 0;
        m_ptRelease = m_ptCursor = at;
        m_bSubtract = m_bAltDown;
        if ((m_pDoc && Services().PageLButtonUp(m_pDoc, this, at.x, at.y)) || m_bPageGesture) {
            // A page used the gesture: the view's tool does nothing with it.
            m_bPageGesture = 0;
            if (tool == VTM_DRAGTWOPOINTLINE)
                m_bToolWorkPending = 1;  // a dragged box still picks again
            else if (tool == VTM_FREEHAND || tool == VTM_BRUSH)
                m_outline.clear();
            break;
        }
        if (tool == VTM_DRAGAUXPLANE) {
            EndPlaneDrag();  // the plane stays where it was dropped
        } else if (tool == VTM_DRAGTWOPOINTLINE) {
            m_bToolWorkPending = 1;  // the box picks again in the next repaint
        } else if (tool == VTM_FREEHAND) {
            if (m_outline.empty() || !(m_outline.back() == at))
                m_outline.push_back(at);
            m_bToolWorkPending = 1;
        } else if (tool == VTM_BRUSH) {
            if (m_outline.empty() || !(m_outline.back() == at))
                m_outline.push_back(at);
            m_bBrushPending = 1;
        } else if (tool == VTM_POLYGON) {
            break;  // corners gather until the polygon is closed
        } else if (std::abs(at.x - m_ptPress.x) <= kClickSlack && std::abs(at.y - m_ptPress.y) <= kClickSlack) {
            m_bClickPending = 1;
        } else {
            m_outline = {m_ptPress, at};
            m_bToolWorkPending = 1;
        }
        RedrawView();
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
        if (tool == VTM_POLYGON && IsDrawingPolygon()) {
            ClosePolygon();
        } else if (message == WM_RBUTTONDOWN) {
            // What lies under the cursor becomes the selection unless it is
            // selected already (the context menu then acts on it).
            m_ptPress = m_ptRelease = m_ptCursor = at;
            m_nPressKeys = MK_RBUTTON;
            m_bClickPending = 1;
            RedrawView();
        }
        break;
    case WM_MBUTTONDOWN: m_bNavigating = 1; break;
    case WM_MBUTTONUP: m_bNavigating = 0; break;
    case WM_KEYDOWN:
        if (wParam == VK_MENU)
            m_bAltDown = 1;
        if (wParam == VK_ESCAPE) {
            // Drops an unfinished outline.
            m_outline.clear();
            m_bPolygonStarted = 0;
            m_bPolygonClosed = 0;
            m_bLButtonDown = 0;
            RedrawView();
        }
        break;
    case WM_KEYUP:
        if (wParam == VK_MENU)
            m_bAltDown = 0;
        if (wParam == VK_DELETE)
            DeleteSelection();
        break;
    default: break;
    }
}

void CDocView::ClosePolygon()
{
    // Fewer than three corners select nothing.
    m_bPolygonClosed = 1;
    m_bPolygonStarted = 0;
    m_bSubtract = m_bAltDown;
    m_bToolWorkPending = m_outline.size() > 2 ? 1 : 0;
    if (!m_bToolWorkPending)
        m_outline.clear();
    RedrawView();
}

void CDocView::EndPolygonOutline()
{
    if (!m_bPolygonStarted)
        return;
    m_bPolygonStarted = m_bPolygonClosed = 0;
    m_outline.clear();
    RedrawView();
}

void CDocView::DeleteSelection()
{
    if (!m_pDoc)
        return;
    // The gestures under way name entities that may be gone afterwards.
    m_bClickPending = m_bToolWorkPending = m_bBrushPending = m_bHoverPending = 0;
    Services().DeleteSelection(m_pAddin, m_pDoc);
    ForgetGoneEntities();
}

void CDocView::RunPendingPicks(const std::vector<DocViewModel>& models)
{
    m_LastModels = models;
    SaveViewMatrices();
    int combine = SCM_REPLACE;
    if (const int* c = PartSettings().pSelectCombineMode)
        combine = *c;
    if (m_nPressKeys & MK_CONTROL)
        combine = SCM_ADD;
    else if (m_nPressKeys & MK_SHIFT)
        combine = SCM_TOGGLE;
    bool changed = false;
    if (m_bClickPending) {
        m_bClickPending = 0;
        if (DocViewSelectionBox* box = SelectionBox(); box && !(m_nPressKeys & MK_RBUTTON))
            box->box.SetShown(0);  // a click ends the box
        if (m_nPressKeys & MK_RBUTTON) {
            // A right click on an unselected entity makes it the selection;
            // on a selected one it keeps the selection (the context menu
            // then acts on all of it).
            if (!SelectedUnderCursor(m_ptRelease.x, m_ptRelease.y))
                ClickPick(m_ptRelease.x, m_ptRelease.y, SCM_REPLACE);
        } else {
            ClickPick(m_ptRelease.x, m_ptRelease.y, combine);
        }
        changed = true;
    }
    if (m_bToolWorkPending) {
        m_bToolWorkPending = 0;
        int tool = VTM_SELECTRECT;
        if (const int* t = PartSettings().pToolMode)
            tool = *t;
        if (tool == VTM_DRAGTWOPOINTLINE) {
            // The dragged box picks what it now holds.
            if (DocViewSelectionBox* box = SelectionBox())
                box->box.SetSelected(0);
            if (int* t = PartSettings().pToolMode)
                *t = m_nSavedToolMode;
            m_nDragHandle = 0;
            RepickInSelectionBox(combine, m_bSubtract != 0);
        } else if (OfferRegionToPage(tool, (m_nPressKeys & MK_CONTROL) != 0)) {
            // A page that works on screen regions itself took the outline.
        } else if (tool == VTM_FREEHAND || tool == VTM_POLYGON) {
            RegionSelect(m_outline, false, true, combine, m_bSubtract != 0);
        } else if (m_outline.size() == 2) {
            const bool enclosed = m_outline[0].x < m_outline[1].x;
            RegionSelect(m_outline, true, enclosed, combine, m_bSubtract != 0);
            MakeSelectionBox(std::min(m_outline[0].x, m_outline[1].x) + 0.5, std::min(m_outline[0].y, m_outline[1].y) + 0.5,
                             std::max(m_outline[0].x, m_outline[1].x) + 0.5, std::max(m_outline[0].y, m_outline[1].y) + 0.5,
                             enclosed);
        }
        m_outline.clear();
        changed = true;
    }
    if (m_bBrushPending) {
        m_bBrushPending = 0;
        FinishBrushStroke(combine);
        m_outline.clear();
        changed = true;
    }
    if (m_bHoverPending) {
        m_bHoverPending = 0;
        HoverPick(m_ptCursor.x, m_ptCursor.y);
        UpdateCursor();
    }
    if (changed)
        NotifyPagesSelectionChanged();
}

bool CDocView::OfferRegionToPage(int tool, bool add)
{
    if (!m_pDoc)
        return false;
    const bool rectangle = tool != VTM_FREEHAND && tool != VTM_POLYGON;
    if (!rectangle)
        return Services().PageRegionTool(m_pDoc, this, m_outline, add, false);
    if (m_outline.size() != 2)
        return false;
    // The dragged rectangle, clipped to the window, as a closed outline.
    const int w = m_anViewport[2], h = m_anViewport[3];
    auto clip = [](int v, int hi) { return std::max(0, std::min(v, hi - 1)); };
    const int left = clip(std::min(m_outline[0].x, m_outline[1].x), w);
    const int right = clip(std::max(m_outline[0].x, m_outline[1].x), w);
    const int top = clip(std::min(m_outline[0].y, m_outline[1].y), h);
    const int bottom = clip(std::max(m_outline[0].y, m_outline[1].y), h);
    const std::vector<ViewPoint> outline = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
    return Services().PageRegionTool(m_pDoc, this, outline, add, true);
}

void CDocView::OnDrawOverlay()
{
    m_nOverlayFigures = 0;
    int tool = VTM_SELECTRECT;
    if (const int* t = PartSettings().pToolMode)
        tool = *t;
    const bool rectangle = tool == VTM_SELECTRECT && m_bLButtonDown &&
                           std::abs(m_ptCursor.x - m_ptPress.x) > kClickSlack &&
                           std::abs(m_ptCursor.y - m_ptPress.y) > kClickSlack;
    const bool freehand = tool == VTM_FREEHAND && m_bLButtonDown && !m_outline.empty();
    const bool polygon = tool == VTM_POLYGON && m_bPolygonStarted && !m_outline.empty();
    if (!rectangle && !freehand && !polygon)
        return;
    GLint viewport[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Window pixels, y down, through pixel centres.
    glOrtho(0, viewport[2], viewport[3], 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);  // drawing the same figure twice removes it
    glColor3ub(255, 255, 255);
    glLineWidth(1);
    auto vertex = [](const ViewPoint& p) { glVertex2d(p.x + 0.5, p.y + 0.5); };
    if (rectangle) {
        // Left to right: solid, wholly-inside selection; right to left:
        // dotted, touching selection.
        if (m_ptCursor.x < m_ptPress.x) {
            glEnable(GL_LINE_STIPPLE);
            glLineStipple(1, 0x3333);
        }
        glBegin(GL_LINE_LOOP);
        vertex(m_ptPress);
        vertex({m_ptCursor.x, m_ptPress.y});
        vertex(m_ptCursor);
        vertex({m_ptPress.x, m_ptCursor.y});
        glEnd();
        ++m_nOverlayFigures;
    } else {
        glBegin(GL_LINE_STRIP);
        for (const ViewPoint& p : m_outline)
            vertex(p);
        if (!m_bPolygonClosed)
            vertex(m_ptCursor);
        glEnd();
        ++m_nOverlayFigures;
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}
