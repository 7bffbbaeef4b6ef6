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
#include "view/uiGL.h"

#include <algorithm>

namespace {

constexpr DWORD kLineSelected = 2;     // picked in the view
constexpr DWORD kLineHighlighted = 0x400;

}  // namespace

void uiAutoSurfacePage_c::EnableUndo(bool on)
{
    m_bUndoEnabled = on ? 1 : 0;
}

void uiAutoSurfacePage_c::SetEditMode(int mode)
{
    EnableUndo(false);
    CKestoraBitmapButton* buttons[] = {&m_btnAddLine, &m_btnMoveVertex, &m_btnDeleteLine, &m_btnRelaxLine};
    for (CKestoraBitmapButton* b : buttons)
        b->SetPressed(false);
    for (ReHEFeatureLine& line : m_vFeatureLines)
        if (line.m_pScanLine)
            line.m_pScanLine->SetFlag(kLineHighlighted, 0);
    m_pHoverVertex = m_pFirstVertex = m_pSecondVertex = nullptr;
    m_bDragStroke = 0;
    m_bMoveArmed = 0;
    m_aStroke.clear();
    m_bOverLinePoint = 0;
    if (mode >= 0 && mode <= 3) {
        buttons[mode]->SetPressed(true);
        if (int* filter = Services().PickFilter(m_pPart))
            *filter = mode >= 2 ? static_cast<int>(OT_SCANLINE) : 0;
    }
    m_nEditMode = mode;
}

void uiAutoSurfacePage_c::ClearFeatureLines(bool all)
{
    CTalvexModel* model = Services().Model(m_pPart);
    for (ReHEFeatureLine& line : m_vFeatureLines) {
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
    m_nLastEdit = -1;
    m_pHoverVertex = m_pFirstVertex = m_pSecondVertex = nullptr;
    m_vMoveLine.clear();
    m_aStroke.clear();
    m_bDragStroke = m_bMoveArmed = m_bOverLinePoint = 0;
}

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
        if (rebuild) {
            line.m_pScanLine->CalculateBox();  // the view's pick looks at it
            if (model)
                model->AddTemporaryObject(line.m_pScanLine);
        }
    }
}

int uiAutoSurfacePage_c::AddFeatureLine(const ReHEVertex* first, const ReHEVertex* second, const RePlane* plane)
{
    if (m_pRun || !m_pLineEdit || !first || !second || first == second)
        return 0;
    if (!m_pLineEdit->IsFeatureVertex(first) || !m_pLineEdit->IsFeatureVertex(second))
        return 0;
    ReHENodeList nodes;
    std::vector<RePoint<double>> points;
    int found = plane ? m_pLineEdit->GetIntersectEdges(first, second, *plane, points, nodes, 0) : 0;
    if (!found) {
        nodes.clear();
        found = m_pLineEdit->GetIntersectEdges(first, second, nodes);
    }
    if (!found) {
        Services().TellUser(kIdsAutoSurfNoPath);
        return 0;
    }
    return AddPathAsLine(nodes);
}

int uiAutoSurfacePage_c::AddPathAsLine(const ReHENodeList& nodes)
{
    if (nodes.empty() || !m_pLineEdit)
        return 0;
    ReHENodeList undo;
    if (!m_pLineEdit->SplitRegion(nodes, undo, 1)) {
        Services().TellUser(kIdsAutoSurfNoPath);
        return 0;
    }
    m_vSplitNodes = std::move(undo);
    m_nLastEdit = 0;
    EnableUndo(true);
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
        RefreshFeatureLines(false);
    } else {
        Services().TellUser(kIdsAutoSurfRelaxRefused);
    }
    for (ReHEFeatureLine& line : m_vFeatureLines)
        if (line.m_pScanLine)
            line.m_pScanLine->SetFlag(kLineSelected, 0);
    Services().RedrawViews(m_pHostDoc);
}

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
    // The borders of the patches Kestora cannot make a surface of, in red.
    glColor3ub(255, 0, 0);
    for (const auto& loops : m_vFailedBoundaries)
        for (const auto& loop : loops)
            DrawPolyline(loop, false);
    glPopAttrib();
    DrawEditOverlay(view);
}

void AutoSurfacePageDraw(IKestoraPageHandler5* page, CDocView* view)
{
    if (page && view)
        static_cast<uiAutoSurfacePage_c*>(static_cast<uiBaseWizardPage_c*>(page))->Draw(view);
}
