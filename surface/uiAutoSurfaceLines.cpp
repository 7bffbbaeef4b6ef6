// Feature-line editing on the automatic surfacing page: the lines between
// the regions are shown as scan lines, and the user splits a region with a
// new line, merges regions by deleting lines, moves a line's vertex or
// relaxes lines.  The last split or merge can be undone; a following start
// makes the patches again on the edited regions.
#include "surface/uiAutoSurfacePage.h"

#include "common/TalvexModel.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReScanLine.h"
#include "talvexres/ResourceIds.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "view/uiGL.h"
#include "view/uiGLNurbs.h"

#include <algorithm>
#include <cmath>

namespace {

// Bit of a scan line's flags that MergeSelectedLines and RelaxSelectedLines collect their lines by
// and clear again; Draw leaves lines carrying it out.
constexpr DWORD kLineSelected = 2;     // picked in the view
constexpr DWORD kLineHighlighted = 0x400;

}  // namespace

void uiAutoSurfacePage_c::EnableUndo(bool on)
{
    m_bUndoEnabled = on ? 1 : 0;
}

// Modes index the button array: 0 adds a line, 1 moves a vertex, 2 deletes, 3 relaxes. Any other
// value is stored too, but leaves all four buttons released and the pick filter as it was.
void uiAutoSurfacePage_c::SetEditMode(int mode)
{
    EnableUndo(false);
    CKestoraBitmapButton* buttons[] = {&m_btnAddLine, &m_btnMoveVertex, &m_btnDeleteLine, &m_btnRelaxLine};
    for (CKestoraBitmapButton* b : buttons)
        b->SetPressed(false);
    for (ReHEFeatureLine& line : m_vFeatureLines)
        if (line.m_pScanLine)
            line.m_pScanLine->SetFlag(kLineHighlighted, 0);
    // A half-made stroke or move must not carry over into the new mode, so the vertices and the
    // gesture flags go together.
    m_pHoverVertex = m_pFirstVertex = m_pSecondVertex = nullptr;
    m_bDragStroke = 0;
    m_bMoveArmed = 0;
    m_aStroke.clear();
    m_bOverLinePoint = 0;
    if (mode >= 0 && mode <= 3) {
        buttons[mode]->SetPressed(true);
        // Deleting and relaxing act on whole lines, so the view's pick is narrowed to scan lines;
        // the two vertex modes set the filter back to 0.
        if (int* filter = Services().PickFilter(m_pPart))
            *filter = mode >= 2 ? static_cast<int>(OT_SCANLINE) : 0;
    }
    m_nEditMode = mode;
}

// The page owns the scan lines and deletes them here. With `all` false only the shown lines go,
// and the editor stays to supply them again; with `all` true the editor, the meshes, the segmenter
// and the undo records go as well.
void uiAutoSurfacePage_c::ClearFeatureLines(bool all)
{
    CTalvexModel* model = Services().Model(m_pPart);
    for (ReHEFeatureLine& line : m_vFeatureLines) {
        // Taken out of the model before the delete, or the model would keep a pointer to a freed
        // line.
        if (model && line.m_pScanLine)
            model->RemoveTemporaryObject(line.m_pScanLine);
        delete line.m_pScanLine;
        line.m_pScanLine = nullptr;
    }
    m_vFeatureLines.clear();
    if (!all)
        return;
    m_vFailedBoundaries.clear();
    m_vPatchBoundaries.clear();
    // The editor works on the region manager it is given from the segmenter, so it goes before the
    // segmenter does.
    delete m_pLineEdit;
    m_pLineEdit = nullptr;
    delete m_pSegmenter;
    m_pSegmenter = nullptr;
    delete m_pPatchMesh;
    m_pPatchMesh = nullptr;
    delete m_pHEMesh;
    m_pHEMesh = nullptr;
    m_vSplitNodes.clear();
    m_vMergeNodes.clear();
    m_vRelaxUndo.clear();
    // With the node lists and labels gone there is nothing to take back; -1 makes UndoLastEdit
    // return without acting.
    m_nLastEdit = -1;
    // These vertices were picked on m_pHEMesh, deleted just above, and would dangle.
    m_pHoverVertex = m_pFirstVertex = m_pSecondVertex = nullptr;
    m_vMoveLine.clear();
    m_aStroke.clear();
    m_bDragStroke = m_bMoveArmed = m_bOverLinePoint = 0;
}

// With `rebuild` the shown lines are deleted and fetched anew from the editor, as needed once an
// edit has changed the regions. Without it the present scan lines stay and only get their colours
// again.
void uiAutoSurfacePage_c::RefreshFeatureLines(bool rebuild)
{
    if (rebuild) {
        ClearFeatureLines(false);
        if (m_pLineEdit)
            m_pLineEdit->GetFeatureLines(m_vFeatureLines);
    }
    CTalvexModel* model = Services().Model(m_pPart);
    for (ReHEFeatureLine& line : m_vFeatureLines) {
        if (!line.m_pScanLine)
            continue;
        // Sharp lines yellow, lines across smooth surface orange.
        if (line.m_nKind)
            line.m_pScanLine->SetColor(255, 255, 0);
        else
            line.m_pScanLine->SetColor(255, 128, 0);
        // Only fresh lines are registered; on a plain recolouring they are in the model already
        // and would be added a second time.
        if (rebuild) {
            line.m_pScanLine->CalculateBox();  // the view's pick looks at it
            if (model)
                model->AddTemporaryObject(line.m_pScanLine);
        }
    }
}

// Both ends must be different feature vertices, and no run may be going on. Returns 1 once the
// region is split and 0 otherwise; the user is told only when no path is found or the split is
// refused.
int uiAutoSurfacePage_c::AddFeatureLine(const ReHEVertex* first, const ReHEVertex* second, const RePlane* plane)
{
    if (m_pRun || !m_pLineEdit || !first || !second || first == second)
        return 0;
    if (!m_pLineEdit->IsFeatureVertex(first) || !m_pLineEdit->IsFeatureVertex(second))
        return 0;
    ReHENodeList nodes;
    std::vector<RePoint<double>> points;
    // A given plane is tried first, so the line follows the cut seen in the view; without a plane,
    // or when that finds nothing, the editor looks for a path between the vertices by itself.
    int found = plane ? m_pLineEdit->GetIntersectEdges(first, second, *plane, points, nodes, 0) : 0;
    if (!found) {
        // Emptied so that nothing left by the failed plane search gets into the second path.
        nodes.clear();
        found = m_pLineEdit->GetIntersectEdges(first, second, nodes);
    }
    if (!found) {
        Services().TellUser(kIdsAutoSurfNoPath);
        return 0;
    }
    return AddPathAsLine(nodes);
}

// Common last step of clicked and dragged lines: splits the region along `nodes` and records how
// to take that back.
int uiAutoSurfacePage_c::AddPathAsLine(const ReHENodeList& nodes)
{
    if (nodes.empty() || !m_pLineEdit)
        return 0;
    ReHENodeList undo;
    if (!m_pLineEdit->SplitRegion(nodes, undo, 1)) {
        Services().TellUser(kIdsAutoSurfNoPath);
        return 0;
    }
    // Stored only after the split succeeded, so a refused one leaves the earlier undo record
    // whole.
    m_vSplitNodes = std::move(undo);
    // Kind of the last edit, which UndoLastEdit branches on: 0 split, 1 move, 2 merge, 3 relax, -1
    // none.
    m_nLastEdit = 0;
    EnableUndo(true);
    // The patches no longer match the regions, so the result is marked stale and Start is offered
    // again. The mouse handlers also ignore editing while the result counts as current.
    m_bResultCurrent = 0;
    m_btnStart.SetEnabled(true);
    RefreshFeatureLines(true);
    Services().RedrawViews(m_pHostDoc);
    return 1;
}

int uiAutoSurfacePage_c::MoveFeatureLineVertex(const ReHEVertex* vertex, const ReHEVertex* target)
{
    if (m_pRun || !m_pLineEdit || !vertex || !target || !m_pLineEdit->IsPolyVertex(vertex))
        return 0;
    if (!m_pLineEdit->MoveFeatureLineByVertex(vertex, target)) {
        Services().TellUser(kIdsAutoSurfMoveRefused);
        return 0;
    }
    // No nodes are kept here, since UndoMoveFeatureLine takes none: the editor itself remembers
    // the move.
    m_nLastEdit = 1;
    EnableUndo(true);
    m_bResultCurrent = 0;
    m_btnStart.SetEnabled(true);
    RefreshFeatureLines(true);
    Services().RedrawViews(m_pHostDoc);
    return 1;
}

void uiAutoSurfacePage_c::MergeSelectedLines()
{
    if (m_pRun)
        return;
    m_vMergeNodes.clear();
    std::vector<ReHENodeList> lines;
    for (ReHEFeatureLine& line : m_vFeatureLines)
        if (line.m_pScanLine && line.m_pScanLine->TestFlag(kLineSelected)) {
            lines.push_back(line.m_Nodes);
            // Deselected while collecting, so a refused merge leaves no line marked for the next
            // click.
            line.m_pScanLine->SetFlag(kLineSelected, 0);
        }
    if (lines.empty() || !m_pLineEdit)
        return;
    if (!m_pLineEdit->MergeRegion(lines, m_vMergeNodes)) {
        Services().TellUser(kIdsAutoSurfMergeRefused);
        Services().RedrawViews(m_pHostDoc);
        return;
    }
    if (!m_vMergeNodes.empty()) {
        // UndoLastEdit hands this list to SplitRegionForUndo, which thus gets it back to front:
        // nodes a, b, c are kept as c, b, a.
        std::reverse(m_vMergeNodes.begin(), m_vMergeNodes.end());
        m_nLastEdit = 2;
        EnableUndo(true);
    }
    m_bResultCurrent = 0;
    m_btnStart.SetEnabled(true);
    RefreshFeatureLines(true);
    Services().RedrawViews(m_pHostDoc);
}

void uiAutoSurfacePage_c::RelaxSelectedLines()
{
    if (m_pRun)
        return;
    std::vector<ReHEFeatureLine> copies;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < m_vFeatureLines.size(); ++i)
        if (m_vFeatureLines[i].m_pScanLine && m_vFeatureLines[i].m_pScanLine->TestFlag(kLineSelected)) {
            copies.push_back(m_vFeatureLines[i]);
            at.push_back(i);
        }
    if (copies.empty() || !m_pLineEdit)
        return;
    std::vector<ReHENodeList> nodes;
    ReHESubRegionManager* regions = m_pSegmenter ? m_pSegmenter->GetSubRegionManager() : nullptr;
    // The region labels must be saved before relaxing, as they are what undo restores; without a
    // region manager no relax undo is recorded.
    std::vector<int> before = regions ? regions->GetFaceRegions() : std::vector<int>{};
    if (m_pLineEdit->RelaxFeatureLine(copies, nodes)) {
        if (regions) {
            m_vRelaxUndo = std::move(before);
            m_nLastEdit = 3;
            EnableUndo(true);
        }
        // The copies share the shown scan lines, which were relaxed in place.
        for (std::size_t k = 0; k < copies.size(); ++k)
            m_vFeatureLines[at[k]] = copies[k];
        m_bResultCurrent = 0;
        m_btnStart.SetEnabled(true);
        // No rebuild: the scan lines are the same objects and already in the model.
        RefreshFeatureLines(false);
    } else {
        Services().TellUser(kIdsAutoSurfRelaxRefused);
    }
    // Cleared on success and on refusal alike, or the next click would relax these lines again and
    // Draw would go on skipping them.
    for (ReHEFeatureLine& line : m_vFeatureLines)
        if (line.m_pScanLine)
            line.m_pScanLine->SetFlag(kLineSelected, 0);
    Services().RedrawViews(m_pHostDoc);
}

// One step deep: each kind of edit is reversed by its opposite, a split by merging and a merge by
// splitting. Afterwards the record is dropped, so a second call does nothing and there is no redo.
void uiAutoSurfacePage_c::UndoLastEdit()
{
    if (m_pRun || !m_pLineEdit)
        return;
    ReHESubRegionManager* regions = m_pSegmenter ? m_pSegmenter->GetSubRegionManager() : nullptr;
    if (m_nLastEdit == 0) {
        m_pLineEdit->MergeRegion(m_vSplitNodes);
    } else if (m_nLastEdit == 1) {
        m_pLineEdit->UndoMoveFeatureLine();
    } else if (m_nLastEdit == 2) {
        m_pLineEdit->SplitRegionForUndo(m_vMergeNodes, m_vMergeNodes, 1);
    } else if (m_nLastEdit == 3 && regions && m_vRelaxUndo.size() == regions->GetFaceRegions().size()) {
        // Reached only if the saved labels are as many as the present ones; otherwise they belong
        // to another set of faces and nothing is changed.
        regions->SetFaceRegions(m_vRelaxUndo);
        m_pLineEdit->SetSubRegionManager(regions);  // the editor reads the labels again
    } else {
        return;
    }
    m_vRelaxUndo.clear();
    m_nLastEdit = -1;
    m_bResultCurrent = 0;
    m_btnStart.SetEnabled(true);
    EnableUndo(false);
    RefreshFeatureLines(true);
    Services().RedrawViews(m_pHostDoc);
}

// --- drawing in the view, after the model ---------------------------------------

namespace {

void DrawPolyline(const std::vector<RePoint<double>>& points, bool closed)
{
    glBegin(closed ? GL_LINE_LOOP : GL_LINE_STRIP);
    for (const RePoint<double>& p : points)
        glVertex3d(p[0], p[1], p[2]);
    glEnd();
}

}  // namespace

void uiAutoSurfacePage_c::Draw(CDocView* view)
{
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    // Lets lines at the same depth as the surface already drawn pass the test; a strict "less"
    // would drop them.
    glDepthFunc(GL_LEQUAL);
    glLineWidth(2.0f);
    // Patch boundaries in black (while editing only when asked for).
    if (!m_bEditing || m_chkShowBoundaries.IsChecked()) {
        glColor3ub(0, 0, 0);
        for (const auto& line : m_vPatchBoundaries)
            DrawPolyline(line, false);
    }
    // Feature lines in their colours, the selected ones left to the view.
    if (m_bEditing)
        for (const ReHEFeatureLine& line : m_vFeatureLines) {
            const ReScanLine* s = line.m_pScanLine;
            if (!s || s->TestFlag(kLineSelected))
                continue;
            const ReColor& c = s->GetColor();
            glColor3ub(c.GetRed(), c.GetGreen(), c.GetBlue());
            std::vector<RePoint<double>> points;
            for (int i = 0; i < s->GetNumOfPoints(); ++i)
                points.push_back(s->GetPoint(i));
            DrawPolyline(points, s->IsClosed());
        }
    // Restored before the next two calls, so they start from the caller's GL state and not from
    // the settings above.
    glPopAttrib();
    DrawFailedPatches();
    DrawEditOverlay(view);
}

// Choosing a row marks its patch and unmarks the others; choosing the same row again unmarks it. A
// row outside the list clears all marks.
void uiAutoSurfacePage_c::OnPatchChosen(long row)
{
    for (std::size_t i = 0; i < m_vFailedPatches.size(); ++i) {
        ReBSurface* s = m_vFailedPatches[i];
        s->SetFlag(RE_FLAG_SELECTED_HIDDEN, static_cast<long>(i) == row && !s->TestFlag(RE_FLAG_SELECTED_HIDDEN));
    }
    Services().RedrawViews(m_pHostDoc);
}

// The patches Kestora cannot make a surface of: outlined in red with their
// borders, and the one chosen in the list with a yellow arrow standing on
// it and pointing at its parameter origin.
void uiAutoSurfacePage_c::DrawFailedPatches() const
{
    if (m_vFailedPatches.empty())
        return;
    // GL_EVAL_BIT is saved as well because the GLU NURBS renderer draws through OpenGL evaluators.
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT | GL_EVAL_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 0, 0);
    if (GLNurbsRenderer nurbs(gluNewNurbsRenderer()); nurbs) {
        gluNurbsProperty(nurbs.get(), GLU_DISPLAY_MODE, GLU_OUTLINE_POLYGON);
        gluNurbsProperty(nurbs.get(), GLU_SAMPLING_TOLERANCE, 20.0f);
        for (const ReBSurface* s : m_vFailedPatches) {
            std::vector<float> net, ku, kv;
            if (!GLSurfaceArrays(*s, net, ku, kv))
                continue;
            gluBeginSurface(nurbs.get());
            // Strides count floats: a point has 4, and V runs fastest, so with 5 control points in
            // V one step in U is 20 floats. The orders are degree plus one, 4 for a cubic.
            gluNurbsSurface(nurbs.get(), static_cast<GLint>(ku.size()), ku.data(), static_cast<GLint>(kv.size()),
                            kv.data(), 4 * s->GetNumOfCtrlPnts_V(), 4, net.data(), s->GetDegree_U() + 1,
                            s->GetDegree_V() + 1, GL_MAP2_VERTEX_4);
            gluEndSurface(nurbs.get());
        }
    }
    // The arrow must stay visible even where the model would cover it; the test comes back on for
    // the borders below.
    glDisable(GL_DEPTH_TEST);
    glLineWidth(2.0f);
    glColor3f(1, 1, 0);
    // Arrow unit, a twentieth of the scan's box diagonal: 200 gives 10. Without a working mesh it
    // is 0 and no arrow is drawn.
    const double size = m_pWorkingMesh ? 0.05 * m_pWorkingMesh->GetMinMaxBox().DiagonalLength() : 0.0;
    for (const ReBSurface* s : m_vFailedPatches) {
        if (!s->TestFlag(RE_FLAG_SELECTED_HIDDEN) || !(size > 0))
            continue;
        double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
        RePoint<double> p;
        ReVector<double> n, su, sv;
        if (!s->GetParameterRange(u0, u1, v0, v1) || !s->EvaluatePntAndNormalAndDerivatives(u0, v0, p, n, su, sv)) {
            // A patch Kestora refuses may not evaluate either: its corner
            // control point and the normal of the net there.
            if (s->GetNumOfCtrlPnts_U() < 2 || s->GetNumOfCtrlPnts_V() < 2)
                continue;
            const auto at = [&](int i, int j) {
                const ReCPoint c = s->GetCtrlPntAt(i, j);
                return std::array<double, 3>{c.m_x, c.m_y, c.m_z};
            };
            const auto o = at(0, 0), a = at(1, 0), b = at(0, 1);
            const double da[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]}, db[3] = {b[0] - o[0], b[1] - o[1], b[2] - o[2]};
            p = RePoint<double>(o[0], o[1], o[2]);
            // Cross product of the net's first edges in U and V: (2, 0, 0) and (0, 3, 0) give (0,
            // 0, 6), scaled to unit length below.
            n = ReVector<double>(da[1] * db[2] - da[2] * db[1], da[2] * db[0] - da[0] * db[2],
                                 da[0] * db[1] - da[1] * db[0]);
        }
        const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Coinciding control points or parallel edges give no direction; written this way, the
        // test also skips a NaN length.
        if (!(nl > 0))
            continue;
        const double N[3] = {n[0] / nl, n[1] / nl, n[2] / nl};
        // Across the arrow: N x z, or N x x where the normal is upright.
        double W[3] = {N[1], -N[0], 0.0};
        // For N = (0, 0, 1) the first product is zero and could not be normalised; the second
        // gives W = (0, 1, 0).
        if (std::hypot(W[0], W[1]) < 1e-6)
            W[0] = 0.0, W[1] = N[2], W[2] = -N[1];
        const double wl = std::sqrt(W[0] * W[0] + W[1] * W[1] + W[2] * W[2]);
        // Outline as (across, along the normal) in arrow units, the tip at the origin on the
        // patch. At size 10 the arrow stands 25 high, with a head 20 wide and a shaft 10 wide.
        const double a[7][2] = {{0, 0}, {1, 1}, {0.5, 1}, {0.5, 2.5}, {-0.5, 2.5}, {-0.5, 1}, {-1, 1}};
        glBegin(GL_LINE_LOOP);
        for (const auto& c : a)
            glVertex3d(p[0] + size * (c[0] * W[0] / wl + c[1] * N[0]), p[1] + size * (c[0] * W[1] / wl + c[1] * N[1]),
                       p[2] + size * (c[0] * W[2] / wl + c[1] * N[2]));
        glEnd();
    }
    glEnable(GL_DEPTH_TEST);
    glColor3f(1, 0, 0);
    // Drawn as open strips, so a loop looks closed only if its last point repeats its first.
    for (const auto& loops : m_vFailedBoundaries)
        for (const auto& loop : loops)
            DrawPolyline(loop, false);
    glPopAttrib();
}

// The casts are unchecked: the caller must pass the handler of a uiAutoSurfacePage_c. They go
// through uiBaseWizardPage_c, the base by which the page is a handler, and a null page or view
// draws nothing.
void AutoSurfacePageDraw(IKestoraPageHandler5* page, CDocView* view)
{
    if (page && view)
        static_cast<uiAutoSurfacePage_c*>(static_cast<uiBaseWizardPage_c*>(page))->Draw(view);
}
