/*
 * Turns the page's sliders, number boxes and region tools into one triangle target, which Apply
 * hands to m_Decimation before it refreshes the box and the message from the mesh. The percent
 * slider and the local slider exclude each other: moving one zeroes the other and saves the
 * present mesh as the base. The view's selection reaches the local slider through m_SelectedFaces,
 * which CollectRegion rebuilds. Back restores the mesh itself, because the closing handler commits
 * or restores only while m_bForward is 1. CreatePage must run first: the handlers that change the
 * mesh do nothing until it has set m_pMesh.
 */
#include "meshprep/uiMeshDecimatePage.h"

#include "features/CKestoraREFeatureManager.h"
#include "kernel/ReMesh.h"
#include "meshprep/MeshPrepCommon.h"
#include "meshprep/MeshPrepViewTools.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"

#include <platform/message.h>

#include <algorithm>
#include <cmath>

using namespace meshprep;

namespace {

// The handlers tell the controls apart by these ids alone, so each must stay unique on the page;
// kFinishPolygon is a menu entry, not a control.
constexpr long kGroup = 10153;
constexpr long kPercentLabel = 10154;
constexpr long kPercentBox = 10155;
constexpr long kPercentSlider = 10156;
constexpr long kTargetLabel = 10157;
constexpr long kTargetBox = 10158;
constexpr long kLocalGroup = 10160;
constexpr long kRectangle = 10161;
constexpr long kLasso = 10162;
constexpr long kPolygon = 10163;
constexpr long kPaintbrush = 10164;
constexpr long kSelectionBox = 10165;
constexpr long kInvert = 10166;
constexpr long kLocalSlider = 10167;
constexpr long kFinishPolygon = 10168;

}  // namespace

int uiMeshDecimatePage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    if (!s.wizard)
        return 0;
    if (!OpenHostPage(Text(kIdsRelaxTitle), 535))
        return 0;
    ReEntity* working = s.wizard->m_pWorkingEntity;
    // The type check makes the cast below valid. For any other entity m_pMesh stays null: the page
    // still opens, but without the region tools.
    if (working && working->GetObjectType() == OT_MESH) {
        m_pMesh = static_cast<ReMesh*>(working);
        m_Decimation.SetMesh(m_pMesh);
        m_nTargetCount = m_pMesh->GetNumOfFaces();
        // The start count is the first figure of the message; the base count is what the
        // percentages refer to. Both begin at the full mesh.
        m_Decimation.m_nStartFaceCount = m_Decimation.m_nBaseFaceCount = m_nTargetCount;
    }
    auto insert = [](IKestoraPageGroup* g, long id, long kind, const std::wstring& caption, const std::wstring& tip) {
        CComPtr<IUnknown> control;
        // Without a group the returned control is null.
        if (g) {
            CComBSTR c(caption.c_str()), t(tip.c_str());
            g->InsertControl(id, kind, c, 1, 3, t, &control);
        }
        return control;
    };
    CComBSTR caption(Text(kIdsRelaxSamplingGroup).c_str());
    m_pHostPage->InsertGroup(kGroup, caption, 12, &m_pGroup);
    insert(m_pGroup, kPercentLabel, kestora::kControlLabel, Text(kIdsRelaxRemoveLabel), Text(kIdsRelaxRemoveLabel));
    m_numPercent.Attach(insert(m_pGroup, kPercentBox, kestora::kControlNumberbox, L"%", Text(kIdsRelaxRemoveTip)), 1,
                        1, 1, 0.0, 0, 100, 1, 0);
    m_PercentSlider.Attach(insert(m_pGroup, kPercentSlider, kestora::kControlSlider, Text(kIdsRelaxRemoveTip),
                                  Text(kIdsRelaxRemoveTip)),
                           1, 1, 0, 0.0, 0, 100, 10, 0);
    insert(m_pGroup, kTargetLabel, kestora::kControlLabel, Text(kIdsRelaxKeepTriangles), L"");
    // The std::max keeps the upper end of the box at 1 when there is no mesh and the count is 0.
    m_numTarget.Attach(insert(m_pGroup, kTargetBox, kestora::kControlNumberbox, L"", Text(kIdsRelaxKeepTrianglesTip)),
                       1, 1, 1, 0.0, 0, std::max(m_nTargetCount, 1), 2, 0);
    m_numTarget.SetValue(m_nTargetCount);
    CComBSTR local(Text(kIdsRelaxLocalGroup).c_str());
    m_pHostPage->InsertGroup(kLocalGroup, local, 12, &m_pLocalGroup);
    // The tools need faces to select. The local slider below is made in either case, and its
    // handler returns when there is no mesh.
    if (m_pMesh) {
        auto tool = [&](CKestoraBitmapButton& button, long id, unsigned text) {
            button.Attach(insert(m_pLocalGroup, id, kestora::kControlBitmapButton, Text(text), Text(text)), 1, 1);
        };
        tool(m_btnRectangle, kRectangle, kIdsToolRectangle);
        tool(m_btnLasso, kLasso, kIdsToolLasso);
        tool(m_btnPolygon, kPolygon, kIdsToolPolygon);
        tool(m_btnPaintbrush, kPaintbrush, kIdsToolPaintbrush);
        m_chkSelectionBox.Attach(insert(m_pLocalGroup, kSelectionBox, kestora::kControlCheckbox,
                                        Text(kIdsSelectionBoxSwitch), Text(kIdsSelectionBoxSwitch)),
                                 1, 1, 0);
        m_chkInvert.Attach(insert(m_pLocalGroup, kInvert, kestora::kControlCheckbox, Text(kIdsRelaxInvertSelection),
                                  Text(kIdsRelaxInvertSelection)),
                           1, 1, 0);
    }
    m_LocalSlider.Attach(insert(m_pLocalGroup, kLocalSlider, kestora::kControlSlider, Text(kIdsRelaxLocalShare),
                                Text(kIdsRelaxLocalShare)),
                         1, 1, 0, 0.0, 0, 100, 10, 0);
    AddFinishPolygonEntry(m_pHostPage, kFinishPolygon);
    m_pHostPage->Show();
    if (!m_pMesh)
        TellUser(kIdsNotAMesh);
    UpdateMessage();
    return 1;
}

void uiMeshDecimatePage_c::UpdateMessage()
{
    if (!m_pHostPage)
        return;
    std::wstring text = Text(kIdsRelaxHeading) + L"\n" + Text(kIdsRelaxMeshMessage);
    if (m_pMesh)
        text += Format(kIdsTriangleCounts, {m_Decimation.m_nStartFaceCount, m_pMesh->GetNumOfFaces()});
    CComBSTR message(text.c_str());
    m_pHostPage->SetMessageText(message);
}

int uiMeshDecimatePage_c::KeptFor(int percent, int count) const
{
    // Truncates, so a fraction of a triangle counts as removed: 50 percent of 1001 gives 500.5 and
    // keeps 500. The double arithmetic also keeps the product from overflowing an int. 100 percent
    // gives 0, which the decimation raises to its minimum of 2.
    return static_cast<int>(std::trunc((100.0 - percent) * count / 100.0));
}

// The selection of the view is the region of the local reduction.
void uiMeshDecimatePage_c::OnPageSelectionChanged()
{
    // Both branches below end in CollectRegion, so the region list follows the faces' selected
    // flags whichever one runs.
    if (!m_pMesh)
        return;
    // With the switch on, what the tool marked stays out of the region
    // (Ctrl adds to the region as it is).
    if (m_chkInvert.IsChecked() && !(GetKeyState(VK_CONTROL) & 0x8000))
        InvertRegion();
    else
        CollectRegion();
}

void uiMeshDecimatePage_c::CollectRegion()
{
    // Rebuilt from the flags rather than added to, as a run may have renumbered the faces since
    // the last call.
    m_SelectedFaces.clear();
    for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f)
        if (m_pMesh->GetFaceAt(f).IsSelected() && !m_pMesh->GetFaceAt(f).IsDeleted())
            m_SelectedFaces.push_back(f);
    // The old position was a share of the previous region. The flag makes the next Apply take the
    // mesh as it stands for the base, if a run has already been made.
    m_LocalSlider.SetValue(0);
    m_bNewLocalSelection = 1;
}

void uiMeshDecimatePage_c::InvertRegion()
{
    // With 10 live faces and 3 selected, the other 7 become the region. Deleted faces keep their
    // flag and are left out.
    for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f) {
        ReTriangle& t = m_pMesh->GetFaceAt(f);
        if (!t.IsDeleted())
            t.SetSelected(t.IsSelected() ? 0 : 1);
    }
    CollectRegion();
}

HRESULT uiMeshDecimatePage_c::OnButtonPressed(long id)
{
    const MeshPrepPart s = State();
    if (!m_pMesh || !s.toolMode)
        return S_OK;
    const int tool = *s.toolMode;
    // The rectangle is what remains when no branch below picks a tool: with the lasso active, a
    // press of the lasso fails every test and leaves this value. An id that is none of the four
    // buttons returns with nothing changed.
    int next = VTM_SELECTRECT;
    // A second press of an active tool goes back to the rectangle.
    if (id == kLasso && tool != VTM_FREEHAND)
        next = VTM_FREEHAND;
    else if (id == kPolygon && tool != VTM_POLYGON)
        next = VTM_POLYGON;
    else if (id == kPaintbrush && tool != VTM_BRUSH)
        next = VTM_BRUSH;
    else if (id != kRectangle && id != kLasso && id != kPolygon && id != kPaintbrush)
        return S_OK;
    // The box goes with the outline tools, not with the paintbrush; a new
    // lasso starts with no outline.
    m_chkSelectionBox.SetEnabled(next != VTM_BRUSH);
    // Just the in-use bit is taken away here; the checkbox handler changes the wanted bit together
    // with it.
    if (next == VTM_BRUSH)
        SetSelectionBoxBits(s.selectionBox, kBoxInUse, false);
    if (next == VTM_FREEHAND)
        if (CDocView* view = ActiveDocView(m_pPart))
            view->m_outline.clear();
    *s.toolMode = next;
    RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiMeshDecimatePage_c::OnCheckboxToggled(long id, VARIANT_BOOL checked)
{
    if (id == kSelectionBox) {
        SetSelectionBoxBits(State().selectionBox, kBoxInUse | kBoxWanted, checked != 0);
        RedrawViews(m_pHostDoc);
        return S_OK;
    }
    if (id != kInvert || !m_pMesh)
        return S_OK;
    // Runs for switching on and for switching off, so two toggles in a row give the first
    // selection back.
    InvertRegion();
    RedrawViews(m_pHostDoc);
    return S_OK;
}

void uiMeshDecimatePage_c::Apply(RelaxOperation_e operation)
{
    if (!m_pMesh)
        return;
    // A switch between whole and local reduction, or a new region, makes
    // the current preview the base.
    if (!m_Decimation.m_bFirstOperation && m_nOperation != RELAX_IDLE &&
        (m_nOperation != operation || (operation == RELAX_DECIMATE_SELECTION && m_bNewLocalSelection)))
        m_Decimation.SaveBaseMesh();
    // Stored after the comparison above, which needs the previous operation. RELAX_IDLE there
    // means that a slider handler has already saved the base, so it is not saved twice.
    m_nOperation = operation;
    using Outcome = uiMeshDecimation_c::Outcome;
    uiPageOperation_c op(kIdsDecimateProgress, kIdsOutOfMemory, 0);
    if (operation == RELAX_DECIMATE_MESH) {
        m_LastOutcome = m_Decimation.DecimateMesh(m_nTargetCount, op.Progress());
    } else {
        std::vector<int> faces = m_SelectedFaces;
        // Cleared before the run, so that a further run on the same region restarts from the same
        // base instead of saving a new one.
        m_bNewLocalSelection = 0;
        m_LastOutcome = m_Decimation.DecimateSelection(faces, m_nTargetCount, op.Progress());
        // Nothing keeps the region for the next release of the slider. After any other outcome the
        // local slider does nothing until faces are selected again.
        if (m_LastOutcome != Outcome::Nothing)
            m_SelectedFaces.clear();  // the face indices no longer hold
    }
    // Done and Nothing add no note. Failed is reported as out of memory, whichever step of the run
    // failed.
    if (m_LastOutcome == Outcome::Refused)
        op.Note(uiOperationOutcome::Refused, FromUtf8(m_Decimation.m_strReason));
    else if (m_LastOutcome == Outcome::Failed)
        op.Note(uiOperationOutcome::OutOfMemory, {});
    else if (m_LastOutcome == Outcome::Stopped)
        op.Note(uiOperationOutcome::Stopped, {});
    op.Finish();
    // The real count can differ from the target, for instance after a stop, so the box is set from
    // the mesh.
    m_numTarget.SetValue(m_pMesh->GetNumOfFaces());
    UpdateMessage();
}

HRESULT uiMeshDecimatePage_c::OnSliderReleased(long id, double position)
{
    if (!m_pMesh)
        return S_OK;
    // Whole percents are used from here on: 49.6 becomes 50.
    const int p = static_cast<int>(std::lround(position));
    if (id == kPercentSlider) {
        // The local result becomes the base of the whole-mesh reduction. Setting the operation to
        // idle keeps Apply from saving the base a second time.
        if (m_LocalSlider.GetValue() != 0) {
            m_LocalSlider.SetValue(0);
            m_Decimation.SaveBaseMesh();
            m_nOperation = RELAX_IDLE;
        }
        // A release at the same place would repeat the same run. After a local run the same
        // percent does count as new.
        if (p == m_nLastPercent && m_nOperation == RELAX_DECIMATE_MESH)
            return S_OK;
        m_nLastPercent = p;
        m_numPercent.SetValue(p);
        // The percentage is of the base, not of the present count: with a base of 10000, 25 keeps
        // 7500, and moving on to 40 keeps 6000, not 4500.
        m_nTargetCount = KeptFor(p, m_Decimation.m_nBaseFaceCount);
        Apply(RELAX_DECIMATE_MESH);
    } else if (id == kLocalSlider) {
        // The mirror of the case above: the whole-mesh result becomes the base. The last percent
        // is zeroed too, so that it matches the slider.
        if (m_PercentSlider.GetValue() != 0) {
            m_PercentSlider.SetValue(0);
            m_numPercent.SetValue(0);
            m_nLastPercent = 0;
            m_Decimation.SaveBaseMesh();
            m_nOperation = RELAX_IDLE;
        }
        if (m_SelectedFaces.empty())
            return S_OK;
        // The percentage is of the region, but the target counts the whole mesh: 50 percent of
        // 2000 selected faces in a mesh of 10000 gives 10000 - 1000 = 9000.
        m_nTargetCount = m_pMesh->GetNumOfFaces() -
                         static_cast<int>(std::trunc(p * static_cast<double>(m_SelectedFaces.size()) / 100.0));
        // A repeated run on the same region restarts from the base, so its target is counted from
        // the base as well.
        if (m_nOperation == RELAX_DECIMATE_SELECTION && !m_bNewLocalSelection)
            m_nTargetCount = m_Decimation.m_nBaseFaceCount -
                             static_cast<int>(std::trunc(p * static_cast<double>(m_SelectedFaces.size()) / 100.0));
        Apply(RELAX_DECIMATE_SELECTION);
    }
    return S_OK;
}

HRESULT uiMeshDecimatePage_c::OnNumberEdited(long id, double value)
{
    if (!m_pMesh)
        return S_OK;
    // Goes through the slider's handler, so a typed percent and a dragged one follow the same
    // path.
    if (id == kPercentBox) {
        m_PercentSlider.SetValue(value);
        return OnSliderReleased(kPercentSlider, value);
    }
    if (id == kTargetBox) {
        m_nTargetCount = static_cast<int>(value);
        // Keeps the division below from dividing by zero.
        const int base = std::max(m_Decimation.m_nBaseFaceCount, 1);
        // Adding 0.5 before truncating rounds to the nearest percent: a target of 6666 from 10000
        // gives 33.34 and shows 33. Storing it means that releasing the slider at 33 does not
        // replace the exact typed target with 6700.
        m_nLastPercent = static_cast<int>(std::trunc(100.0 - 100.0 * m_nTargetCount / base + 0.5));
        m_numPercent.SetValue(m_nLastPercent);
        m_PercentSlider.SetValue(m_nLastPercent);
        Apply(RELAX_DECIMATE_MESH);
    }
    return S_OK;
}

HRESULT uiMeshDecimatePage_c::OnMenuEntryChosen(long id)
{
    const MeshPrepPart s = State();
    // Without a tool mode the rectangle stands in, as it does for the entry's state below.
    if (id == kFinishPolygon && FinishPolygon(ActiveDocView(m_pPart), s.toolMode ? *s.toolMode : VTM_SELECTRECT))
        RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiMeshDecimatePage_c::OnMenuEntryState(long id, long* state)
{
    if (!state || id != kFinishPolygon)
        return S_OK;
    const MeshPrepPart s = State();
    *state = CanFinishPolygon(ActiveDocView(m_pPart), s.toolMode ? *s.toolMode : VTM_SELECTRECT) ? 1 : 0;
    return S_OK;
}

long uiMeshDecimatePage_c::HelpTopic() const
{
    return 184820;
}

HRESULT uiMeshDecimatePage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    // With 0 here OnPageClosing neither commits nor restores, so the initial state has to be put
    // back before the page is left.
    m_bForward = 0;
    if (!m_Decimation.RestoreInitialState())
        TellUser(kIdsOutOfMemory);
    return LeaveForStep(WS_CULL, uiStepDirection::Back, handled);
}

HRESULT uiMeshDecimatePage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    m_bForward = 1;
    // Tells OnPageClosing that the wizard goes on, unlike a plain OK, which also commits but ends
    // it.
    m_bContinueWizard = 1;
    return LeaveForStep(WS_SMOOTH, uiStepDirection::Forward, handled);
}

HRESULT uiMeshDecimatePage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features)
        return S_OK;
    uiWizardState_s& wizard = *s.wizard;
    // OK and Apply alone are not enough: after Back m_bForward is 0 and nothing may be committed.
    const bool commit = (reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1;
    if (commit) {
        m_bClosedForward = 1;
        // Without a run the mesh is unchanged and the model is not marked. A mark that is already
        // set stays, as nothing here clears it.
        if (!m_Decimation.m_bFirstOperation)
            wizard.m_bModelChangedByPage = 1;
        m_Decimation.Commit();
    } else if (m_bForward == 1) {
        // Cancel: the mesh gets its own state back first, then the model is rolled back if a step
        // changed it or a sub-mesh is being worked on.
        if (!m_Decimation.RestoreInitialState())
            TellUser(kIdsOutOfMemory);
        if (wizard.m_bModelChangedByPage || wizard.m_pWorkingSubEntity)
            s.features->RollBack(wizard.m_bModelChangedByPage);
        wizard.m_pWorkingEntity = nullptr;
        m_bCancelled = 1;
    }
    // After a cancel the mesh is left alone, since the rollback has already run.
    if (m_pMesh && !m_bCancelled)
        m_pMesh->ClearSelectedFlag();
    // The box belongs to this page's tools: it goes with the page.
    SetSelectionBoxBits(s.selectionBox, kBoxInUse | kBoxWanted, false);
    CollapseSelectionBox(s.selectionBox, 0.000001);
    // The last argument is true after a cancel and after an OK that ends the wizard, and false for
    // Back and Forward.
    EndPageSelection(m_pPart, m_bCancelled || (m_bClosedForward && !m_bContinueWizard));
    return S_OK;
}

HRESULT uiMeshDecimatePage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    // The controls let go before their groups are released, and the slot is given up last, when
    // nothing of the page is needed any more.
    m_numPercent.Detach();
    m_PercentSlider.Detach();
    m_numTarget.Detach();
    m_LocalSlider.Detach();
    m_btnRectangle.Detach();
    m_btnLasso.Detach();
    m_btnPolygon.Detach();
    m_btnPaintbrush.Detach();
    m_chkInvert.Detach();
    m_chkSelectionBox.Detach();
    m_pGroup.Release();
    m_pLocalGroup.Release();
    ReleaseSlot();
    return S_OK;
}

bool uiMeshDecimatePage_c::Holds(const ReEntity* entity) const
{
    return EntityTouches(entity, m_pMesh);
}
