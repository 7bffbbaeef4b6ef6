// The smoothing step: Taubin smoothing (no shrinking) from stored base
// positions, so a slider's preview is always the base smoothed by the
// slider's amount.
#include "meshprep/uiMeshSmoothPage.h"

#include "features/CKestoraREFeatureManager.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "meshprep/MeshPrepCommon.h"
#include "meshprep/MeshPrepViewTools.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"
#include "view/DocViewTypes.h"
#include "view/uiDisplayCache.h"

#include <cmath>
#include <new>

using namespace meshprep;

namespace {

constexpr long kGlobalGroup = 10501;
constexpr long kLocalGroup = 10502;
constexpr long kLocalSlider = 10504;
constexpr long kRectangle = 10506;
constexpr long kLasso = 10507;
constexpr long kPolygon = 10508;
constexpr long kGlobalSlider = 10511;
constexpr long kSelectionBox = 10512;
constexpr long kFinishPolygon = 10513;
constexpr long kBoundaryGroup = 10514;
constexpr long kBoundarySlider = 10515;
constexpr long kUndoKey = 0x5A;  // Z, with Ctrl

// Iterations per slider step, and the weights of a Taubin step.
constexpr int kStepsPerNotch = 5;
constexpr double kLambda = 0.5;
constexpr double kMu = -0.53;

}  // namespace

int uiMeshSmoothPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    if (!s.wizard)
        return 0;
    if (!OpenHostPage(Text(kIdsSmoothTitle), 14871))
        return 0;
    CComBSTR message((Text(kIdsSmoothHeading) + L"\n" + Text(kIdsSmoothMessage)).c_str());
    m_pHostPage->SetMessageText(message);
    auto group = [&](long id, unsigned caption, CComPtr<IKestoraPageGroup>& out) {
        CComBSTR text(Text(caption).c_str());
        m_pHostPage->InsertGroup(id, text, 12, &out);
    };
    auto slider = [](IKestoraPageGroup* g, long id, unsigned caption, CKestoraNumberbox& out) {
        if (!g)
            return;
        CComPtr<IUnknown> control;
        CComBSTR text(Text(caption).c_str());
        g->InsertControl(id, kestora::kControlSlider, text, 1, 3, text, &control);
        out.Attach(control, 1, 1, 0, 0.0, 0, 10, 1, 0);
        out.SetValue(0);
    };
    group(kGlobalGroup, kIdsSmoothGlobalGroup, m_pGlobalGroup);
    slider(m_pGlobalGroup, kGlobalSlider, kIdsSmoothGlobal, m_GlobalSlider);
    group(kLocalGroup, kIdsSmoothLocalGroup, m_pLocalGroup);
    AddRegionTools();
    slider(m_pLocalGroup, kLocalSlider, kIdsSmoothLocal, m_LocalSlider);
    group(kBoundaryGroup, kIdsSmoothBoundary, m_pBoundaryGroup);
    slider(m_pBoundaryGroup, kBoundarySlider, kIdsSmoothBoundary, m_BoundarySlider);
    m_pHostPage->Show();
    m_bUndoEnabled = 0;
    m_bSelectionClear = false;

    ReEntity* working = s.wizard->m_pWorkingEntity;
    if (!working || working->GetObjectType() != OT_MESH) {
        TellUser(kIdsNotAMesh);
        return 1;
    }
    m_pMesh = static_cast<ReMesh*>(working);
    const int nv = m_pMesh->GetNumOfVertices();
    m_InitialPositions.resize(static_cast<std::size_t>(nv));
    for (int v = 0; v < nv; ++v)
        m_InitialPositions[v] = m_pMesh->GetVertexAt(v);
    m_BasePositions = m_PrevBasePositions = m_InitialPositions;
    m_InitialNormals.resize(static_cast<std::size_t>(m_pMesh->GetNumOfFaces()));
    for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f)
        m_InitialNormals[f] = m_pMesh->GetFaceAt(f).GetNormal();
    m_Adjacency = BuildSmoothAdjacency(*m_pMesh);
    if (m_pMesh->IsClosed()) {
        m_BoundarySlider.SetEnabled(false);
    } else {
        BuildBoundaryAdjacency();
        m_BoundaryLines.Rebuild(s.model, *m_pMesh);
    }
    return 1;
}

// The rectangle, lasso and polygon tools and the box switch, in the local
// group above its slider; they work on a mesh only.  The rectangle is the
// tool the page starts with.
void uiMeshSmoothPage_c::AddRegionTools()
{
    if (!m_pLocalGroup)
        return;
    const MeshPrepPart s = State();
    const bool mesh = s.wizard && s.wizard->m_pWorkingEntity && s.wizard->m_pWorkingEntity->GetObjectType() == OT_MESH;
    auto insert = [&](long id, long kind, unsigned text) {
        CComPtr<IUnknown> control;
        CComBSTR caption(Text(text).c_str());
        m_pLocalGroup->InsertControl(id, kind, caption, 1, 3, caption, &control);
        return control;
    };
    auto tool = [&](CKestoraBitmapButton& button, long id, unsigned text, const wchar_t* bitmap) {
        button.Attach(insert(id, kestora::kControlBitmapButton, text), 1, mesh ? 1 : 0);
        button.SetBitmapFile(BitmapPath(bitmap));
    };
    tool(m_btnRectangle, kRectangle, kIdsToolRectangle, L"rectangleSelection.bmp");
    tool(m_btnLasso, kLasso, kIdsToolLasso, L"lassoSelection.bmp");
    tool(m_btnPolygon, kPolygon, kIdsToolPolygon, L"polySelection.bmp");
    m_chkSelectionBox.Attach(insert(kSelectionBox, kestora::kControlCheckbox, kIdsSelectionBoxSwitch), 1, 1, 0);
    if (m_pHostPage)
        AddFinishPolygonEntry(m_pHostPage, kFinishPolygon);
    if (s.selectionBox)
        m_CurBox = m_PrevBox = s.selectionBox->box;
    if (mesh)
        SetTool(VTM_SELECTRECT);
}

void uiMeshSmoothPage_c::SetTool(int mode)
{
    const MeshPrepPart s = State();
    if (s.toolMode)
        *s.toolMode = mode;
    m_btnRectangle.SetPressed(mode == VTM_SELECTRECT);
    m_btnLasso.SetPressed(mode == VTM_FREEHAND);
    m_btnPolygon.SetPressed(mode == VTM_POLYGON);
    // An outline drawn with the tool before stays behind.
    if (CDocView* view = ActiveDocView(m_pPart))
        view->m_outline.clear();
}

// Pressing the active tool's button again moves on to the next tool:
// rectangle, lasso, polygon, rectangle.
HRESULT uiMeshSmoothPage_c::OnButtonPressed(long id)
{
    m_bSelectionClear = false;
    const MeshPrepPart s = State();
    if (!ActiveDocView(m_pPart) || (id != kRectangle && id != kLasso && id != kPolygon))
        return S_OK;
    const int tool = s.toolMode ? *s.toolMode : VTM_SELECTRECT;
    if (id == kRectangle)
        SetTool(tool == VTM_SELECTRECT ? VTM_FREEHAND : VTM_SELECTRECT);
    else if (id == kLasso)
        SetTool(tool == VTM_FREEHAND ? VTM_POLYGON : VTM_FREEHAND);
    else
        SetTool(tool == VTM_POLYGON ? VTM_SELECTRECT : VTM_POLYGON);
    // A new tool starts a new region.  A smoothing of the region before
    // stays, as the base of the next operation (a slider moved without a
    // region then finds the mesh as it shows), and Undo can take it back.
    if (m_nMode == SMOOTH_LOCAL && m_pMesh) {
        DropSelection();
        SetSelectionBoxBits(s.selectionBox, kBoxInUse, false);
    }
    if (m_nMode == SMOOTH_LOCAL && m_pMesh && SliderPosition(SMOOTH_LOCAL) != 0 && !m_SelectedFaces.empty()) {
        CommitState();
        m_bRegionDropped = 1;
        m_PrevBox = m_CurBox;  // Undo puts this region's box back
        m_LocalSlider.SetValue(0);
        if (!m_UndoFaces.empty())
            m_bUndoEnabled = 1;
    }
    RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiMeshSmoothPage_c::OnCheckboxToggled(long id, VARIANT_BOOL checked)
{
    m_bSelectionClear = false;
    if (id != kSelectionBox || !ActiveDocView(m_pPart))
        return S_OK;
    SetSelectionBoxBits(State().selectionBox, kBoxInUse | kBoxWanted, checked != 0);
    RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiMeshSmoothPage_c::OnMenuEntryChosen(long id)
{
    m_bSelectionClear = false;
    const MeshPrepPart s = State();
    if (id == kFinishPolygon && FinishPolygon(ActiveDocView(m_pPart), s.toolMode ? *s.toolMode : VTM_SELECTRECT))
        RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiMeshSmoothPage_c::OnMenuEntryState(long id, long* state)
{
    if (!state || id != kFinishPolygon)
        return S_OK;
    const MeshPrepPart s = State();
    *state = CanFinishPolygon(ActiveDocView(m_pPart), s.toolMode ? *s.toolMode : VTM_SELECTRECT) ? 1 : 0;
    return S_OK;
}

void uiMeshSmoothPage_c::UndoSelectionBox()
{
    m_CurBox = m_PrevBox;
    DocViewSelectionBox* box = State().selectionBox;
    if (!box || !ActiveDocView(m_pPart))
        return;
    box->box = m_PrevBox;
    m_chkSelectionBox.SetChecked(false);
    SetSelectionBoxBits(box, kBoxInUse | kBoxWanted, false);
}

// Each vertex of a closed boundary loop moves towards the mean of its two
// neighbours along the loop; no other vertex moves.
void uiMeshSmoothPage_c::BuildBoundaryAdjacency()
{
    ReSmoothAdjacency& a = m_BoundaryAdjacency;
    const int nv = m_pMesh->GetNumOfVertices();
    a = ReSmoothAdjacency{};
    a.nVertices = nv;
    a.nFaces = m_pMesh->GetNumOfFaces();
    a.used.assign(static_cast<std::size_t>(nv), 0);
    a.boundary.assign(static_cast<std::size_t>(nv), 0);
    a.count.assign(static_cast<std::size_t>(nv), 0);
    std::vector<std::vector<int>> loops;
    m_pMesh->FindBoundary(loops);
    std::vector<std::array<int, 2>> next(static_cast<std::size_t>(nv), {-1, -1});
    for (const std::vector<int>& loop : loops) {
        const int n = static_cast<int>(loop.size());
        // An open chain (a pinched boundary) keeps its place.
        if (n < 3 || m_pMesh->GetEdgeIDFromVertices(loop.front(), loop.back()) < 0)
            continue;
        for (int i = 0; i < n; ++i) {
            const int v = loop[i];
            if (a.used[v]) {
                next[v] = {-1, -1};  // on two loops: stays
                continue;
            }
            a.used[v] = 1;
            next[v] = {loop[(i + n - 1) % n], loop[(i + 1) % n]};
        }
    }
    a.start.assign(static_cast<std::size_t>(nv) + 1, 0);
    for (int v = 0; v < nv; ++v)
        a.start[v + 1] = a.start[v] + (next[v][0] >= 0 ? 2 : 0);
    a.adj.resize(static_cast<std::size_t>(a.start[nv]));
    for (int v = 0; v < nv; ++v)
        if (next[v][0] >= 0) {
            a.adj[a.start[v]] = next[v][0];
            a.adj[a.start[v] + 1] = next[v][1];
            a.count[v] = 2;
        }
    a.bValid = true;
}

int uiMeshSmoothPage_c::SliderPosition(SmoothMode_e mode) const
{
    const CKestoraNumberbox& s = mode == SMOOTH_GLOBAL  ? m_GlobalSlider
                                 : mode == SMOOTH_LOCAL ? m_LocalSlider
                                                        : m_BoundarySlider;
    return static_cast<int>(std::lround(s.GetValue()));
}

void uiMeshSmoothPage_c::SetPositions(const std::vector<RePoint<float>>& positions, bool refresh)
{
    if (!m_pMesh || static_cast<int>(positions.size()) != m_pMesh->GetNumOfVertices())
        return;
    for (int v = 0; v < m_pMesh->GetNumOfVertices(); ++v)
        m_pMesh->GetVertexAt(v).Set(positions[v].X(), positions[v].Y(), positions[v].Z());
    if (refresh) {
        m_pMesh->ReCalculateFaceNormal();
        m_pMesh->CalculateBox();
    }
    MarkEntityPositionsChanged(m_pMesh);
}

void uiMeshSmoothPage_c::CommitState()
{
    if (m_bRegionDropped) {
        m_bRegionDropped = 0;
        m_SelectedFaces.clear();
        return;
    }
    if (m_pMesh && !m_BasePositions.empty()) {
        m_PrevBasePositions = m_BasePositions;
        for (int v = 0; v < m_pMesh->GetNumOfVertices(); ++v)
            m_BasePositions[v] = m_pMesh->GetVertexAt(v);
    }
    m_UndoFaces = std::move(m_SelectedFaces);
    m_SelectedFaces.clear();
    m_nScratchNotch = 0;
}

void uiMeshSmoothPage_c::DropSelection()
{
    if (m_pMesh)
        m_pMesh->ClearSelectedFlag();
}

HRESULT uiMeshSmoothPage_c::OnSliderMoved(long id, double position)
{
    switch (id) {
    case kGlobalSlider:
        if (m_nMode == SMOOTH_LOCAL || m_nMode == SMOOTH_BOUNDARY) {
            DropSelection();
            CommitState();
            m_bUndoEnabled = 1;
        } else {
            m_bUndoEnabled = position != 0 ? 1 : 0;
        }
        m_nMode = SMOOTH_GLOBAL;
        break;
    case kLocalSlider:
        m_bSelectionClear = false;
        m_nMode = SMOOTH_LOCAL;
        // A move without a region leaves an undo on offer as it was.
        if (position != 0 && !m_SelectedFaces.empty())
            m_bUndoEnabled = 1;
        break;
    case kBoundarySlider:
        m_bSelectionClear = false;
        if (m_nMode != SMOOTH_BOUNDARY && m_nMode != SMOOTH_NONE) {
            DropSelection();
            CommitState();
        }
        m_bUndoEnabled = 1;
        m_nMode = SMOOTH_BOUNDARY;
        break;
    default: return S_FALSE;
    }
    m_bChanged = 1;
    if (m_pMesh)
        RunSmoothing();
    // The preview shows at once.
    RedrawViews(m_pHostDoc);
    return S_OK;
}

// A run that made no step (refused, stopped at once or failed) left the
// base positions without their face normals and box: made here.
void uiMeshSmoothPage_c::RefreshUnsmoothed(const ReSmoothResult& r)
{
    if (r.nIterationsDone > 0)
        return;
    m_pMesh->ReCalculateFaceNormal();
    m_pMesh->CalculateBox();
}

int uiMeshSmoothPage_c::RunSmoothing()
{
    if (!m_pMesh || m_nMode == SMOOTH_NONE)
        return 0;
    ReSmoothParams params;
    if (m_nMode == SMOOTH_LOCAL) {
        m_SelectedFaces.clear();
        const bool whole = m_pMesh->IsSelected();
        for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f)
            if (whole || m_pMesh->GetFaceAt(f).IsSelected())
                m_SelectedFaces.push_back(f);
        if (m_SelectedFaces.empty())
            return 0;
        params.faces = m_SelectedFaces;
    } else if (m_nMode == SMOOTH_GLOBAL) {
        if (!m_bSelectionClear)
            DropSelection();
        m_bSelectionClear = true;
    }
    const int v = SliderPosition(m_nMode);
    uiPageOperation_c op(kIdsSmoothProgress, kIdsOutOfMemory, 0);
    if (m_nMode == SMOOTH_GLOBAL && v > 0)
        return RunGlobalSmoothing(v, op);
    SetPositions(m_BasePositions, v == 0);
    if (v == 0) {
        if (m_nMode == SMOOTH_BOUNDARY)
            m_BoundaryLines.Rebuild(State().model, *m_pMesh);
        return 0;
    }
    params.nIterations = kStepsPerNotch * v;
    params.dLambda = kLambda;
    params.dMu = kMu;
    // The boundary has a slider of its own.
    params.bKeepBoundary = m_nMode != SMOOTH_BOUNDARY;
    if (m_nMode != SMOOTH_BOUNDARY)
        m_nScratchNotch = 0;  // the run below takes the adjacency's scratch positions
    const ReSmoothResult r = op.Run([&](const ReProgress& progress) {
        params.progress = progress;
        return SmoothMesh(*m_pMesh, params, m_nMode == SMOOTH_BOUNDARY ? m_BoundaryAdjacency : m_Adjacency);
    });
    RefreshUnsmoothed(r);
    if (m_nMode == SMOOTH_BOUNDARY)
        m_BoundaryLines.Rebuild(State().model, *m_pMesh);
    MarkEntityPositionsChanged(m_pMesh);
    return 1;
}

// The base smoothed kStepsPerNotch steps a notch.  A move up from the notch
// the last global run made goes on from its positions, which the adjacency
// keeps at full precision (no copy); any other move starts from the base.
// The result is the same either way.
int uiMeshSmoothPage_c::RunGlobalSmoothing(int notch, uiPageOperation_c& op)
{
    const int nv = m_pMesh->GetNumOfVertices();
    std::vector<std::array<double, 3>>& made = m_Adjacency.scratchPos;
    const int from = m_nScratchNotch > 0 && m_nScratchNotch <= notch && static_cast<int>(made.size()) == nv
                         ? m_nScratchNotch
                         : 0;
    if (from == notch) {
        // Made by the last run: its positions back into the mesh.
        const std::size_t chunk = 65536, pieces = (static_cast<std::size_t>(nv) + chunk - 1) / chunk;
        ReForEachPiece(ReThreadsFor(nv), pieces, [&](std::size_t p) {
            const int e = static_cast<int>(std::min<std::size_t>(nv, (p + 1) * chunk));
            for (int v = static_cast<int>(p * chunk); v < e; ++v)
                m_pMesh->GetVertexAt(v).Set(static_cast<float>(made[v][0]), static_cast<float>(made[v][1]),
                                            static_cast<float>(made[v][2]));
        });
        m_pMesh->ReCalculateFaceNormal();
        m_pMesh->CalculateBox();
        MarkEntityPositionsChanged(m_pMesh);
        return 1;
    }
    // Vertices that do not move keep their base places in the mesh: put
    // back when starting from the base; from the last run's notch they are
    // there still (every global move keeps them, and any other change of
    // the base forgets that notch).
    if (from == 0)
        SetPositions(m_BasePositions, false);
    m_nScratchNotch = 0;
    ReSmoothParams params;
    params.nIterations = kStepsPerNotch * (notch - from);
    params.dLambda = kLambda;
    params.dMu = kMu;
    params.bKeepBoundary = true;  // the boundary has a slider of its own
    params.pStart = from > 0 ? &made : nullptr;
    const ReSmoothResult r = op.Run([&](const ReProgress& progress) {
        params.progress = progress;
        return SmoothMesh(*m_pMesh, params, m_Adjacency);
    });
    if (from == 0)
        RefreshUnsmoothed(r);
    if (r.status == ReSmoothResult::Status::Done)
        m_nScratchNotch = notch;
    MarkEntityPositionsChanged(m_pMesh);
    return 1;
}

void uiMeshSmoothPage_c::OnSelectionChanged()
{
    m_bSelectionClear = false;
    if (!m_pMesh)
        return;
    if (DocViewSelectionBox* box = State().selectionBox; box && ActiveDocView(m_pPart)) {
        m_PrevBox = m_CurBox;
        m_CurBox = box->box;
    }
    std::vector<int> faces;
    const bool whole = m_pMesh->IsSelected();
    for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f)
        if (whole || m_pMesh->GetFaceAt(f).IsSelected())
            faces.push_back(f);
    CommitState();
    if (!faces.empty()) {
        m_SelectedFaces = std::move(faces);
        m_nMode = SMOOTH_LOCAL;
        m_LocalSlider.SetValue(0);
        m_GlobalSlider.SetValue(0);
        m_bUndoEnabled = 1;
    }
}

HRESULT uiMeshSmoothPage_c::OnUndoRequested()
{
    m_bSelectionClear = false;
    if (!m_pMesh)
        return S_OK;
    DropSelection();
    for (int f : m_UndoFaces)
        if (f < m_pMesh->GetNumOfFaces())
            m_pMesh->GetFaceAt(f).SetSelected(1);
    m_SelectedFaces = m_UndoFaces;
    if (m_nMode == SMOOTH_LOCAL)
        UndoSelectionBox();
    m_GlobalSlider.SetValue(0);
    m_LocalSlider.SetValue(0);
    m_BoundarySlider.SetValue(0);
    SetPositions(m_BasePositions);
    m_BasePositions = m_PrevBasePositions;
    m_nScratchNotch = 0;
    m_bRegionDropped = 0;
    if (m_BoundaryAdjacency.bValid)
        m_BoundaryLines.Rebuild(State().model, *m_pMesh);
    m_bUndoEnabled = 0;
    RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiMeshSmoothPage_c::OnKeyPressed(long key, long message, long, long, VARIANT_BOOL*)
{
    // Only while Undo is on offer: a second Ctrl+Z would otherwise take a
    // second level back, which the page does not keep.  The key goes on to
    // Kestora as well.
    if (key == kUndoKey && message == WM_KEYDOWN && (GetKeyState(VK_CONTROL) & 0x8000) && m_bUndoEnabled)
        OnUndoRequested();
    return S_OK;
}

void uiMeshSmoothPage_c::RestoreInitialPositions()
{
    if (!m_pMesh || m_InitialPositions.empty())
        return;
    SetPositions(m_InitialPositions);
    // The normals as they were, not recomputed from the same positions.
    for (int f = 0; f < m_pMesh->GetNumOfFaces() && f < static_cast<int>(m_InitialNormals.size()); ++f)
        m_pMesh->GetFaceAt(f).SetNormal(m_InitialNormals[f]);
}

long uiMeshSmoothPage_c::HelpTopic() const
{
    return 184822;
}

HRESULT uiMeshSmoothPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    m_bForward = 0;
    RestoreInitialPositions();
    return LeaveForStep(WS_RELAX, uiStepDirection::Back, handled);
}

HRESULT uiMeshSmoothPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    const MeshPrepPart s = State();
    if (!s.wizard)
        return S_FALSE;
    m_bForward = 1;
    m_bContinueWizard = 1;
    if (m_bChanged)
        s.wizard->m_bModelChangedByPage = 1;
    // The flow passes hole repair over when there is nothing to fill.
    return LeaveForStep(WS_DOCTOR, uiStepDirection::Forward, handled);
}

HRESULT uiMeshSmoothPage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features)
        return S_OK;
    uiWizardState_s& wizard = *s.wizard;
    const bool commit = (reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1;
    m_BoundaryLines.Clear();
    if (commit) {
        m_bClosedForward = 1;
        if (m_bChanged)
            wizard.m_bModelChangedByPage = 1;
    } else if (m_bForward == 1) {
        if (wizard.m_bModelChangedByPage || wizard.m_pWorkingSubEntity)
            s.features->RollBack(wizard.m_bModelChangedByPage);
        else if (m_bChanged)
            RestoreInitialPositions();
        wizard.m_pWorkingEntity = nullptr;
        m_bCancelled = 1;
    }
    if (m_pMesh && !m_bCancelled)
        m_pMesh->ClearSelectedFlag();
    m_InitialPositions.clear();
    m_BasePositions.clear();
    m_PrevBasePositions.clear();
    m_InitialNormals.clear();
    m_nScratchNotch = 0;
    // The box belongs to this page's tools: it goes with the page.
    SetSelectionBoxBits(s.selectionBox, kBoxInUse | kBoxWanted, false);
    CollapseSelectionBox(s.selectionBox, 0.000001);
    EndPageSelection(m_pPart, m_bCancelled || (m_bClosedForward && !m_bContinueWizard));
    return S_OK;
}

HRESULT uiMeshSmoothPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    m_GlobalSlider.Detach();
    m_LocalSlider.Detach();
    m_BoundarySlider.Detach();
    m_btnRectangle.Detach();
    m_btnLasso.Detach();
    m_btnPolygon.Detach();
    m_chkSelectionBox.Detach();
    m_pGlobalGroup.Release();
    m_pLocalGroup.Release();
    m_pBoundaryGroup.Release();
    ReleaseSlot();
    return S_OK;
}

bool uiMeshSmoothPage_c::Holds(const ReEntity* entity) const
{
    return EntityTouches(entity, m_pMesh);
}
