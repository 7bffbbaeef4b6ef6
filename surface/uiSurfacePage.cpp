/*
 * Builds the page with the two route options and turns the user's choice into the wizard step that
 * opens next. The Back and Next handlers pick a target, record the direction in m_bForward and
 * hand over to LeaveForStep. Next also prepares the wizard and split state that the target step
 * starts from. OnPageClosing then combines the close reason with those flags to decide whether the
 * page was left forward or cancelled, and OnPageClosed lets go of the controls and the page slot.
 */
#include "surface/uiSurfacePage.h"

#include "features/CKestoraREFeatureManager.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "surface/SurfaceCommon.h"
#include "talvexres/ResourceIds.h"

using namespace surface;

namespace {

constexpr long kRouteGroup = 10253;
constexpr long kAutomaticOption = 10254;
constexpr long kGuidedOption = 10256;

} // namespace

int uiSurfacePage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    if (!OpenHostPage(Text(kIdsSurfWizardStartTitle), 4119))
        return 0;
    CComBSTR message((Text(kIdsSurfWizardHeading) + L"\n" + Text(kIdsSurfWizardMessage)).c_str());
    m_pHostPage->SetMessageText(message);
    CComBSTR caption(Text(kIdsSurfWizardRouteGroup).c_str());
    m_pHostPage->InsertGroup(kRouteGroup, caption, 12, &m_pGroup);
    if (m_pGroup) {
        CComPtr<IUnknown> control;
        CComBSTR automatic(Text(kIdsSurfWizardAutomatic).c_str());
        CComBSTR automaticTip(Text(kIdsSurfWizardAutomaticTip).c_str());
        m_pGroup->InsertControl(kAutomaticOption, kestora::kControlOption, automatic, 1, 3, automaticTip, &control);
        m_AutomaticOption.Attach(control, 1, 1, 0);
        // CComPtr's address operator expects an empty pointer, so the first control is let go
        // before the same variable receives the second one.
        control.Release();
        CComBSTR guided(Text(kIdsSurfWizardGuided).c_str());
        CComBSTR guidedTip(Text(kIdsSurfWizardGuidedTip).c_str());
        m_pGroup->InsertControl(kGuidedOption, kestora::kControlOption, guided, 1, 3, guidedTip, &control);
        m_GuidedOption.Attach(control, 1, 1, 1);
    }
    m_pHostPage->Show();
    return 1;
}

long uiSurfacePage_c::HelpTopic() const
{
    return 184825;
}

HRESULT uiSurfacePage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    // Cleared before anything can return, so a Next pressed earlier cannot make this close count
    // as forward.
    m_bForward = 0;
    const MeshPrepPart s = PartState(m_pPart);
    if (!s.wizard)
        return S_FALSE;
    const WizardStep_e target = s.wizard->m_Kind == uiWizardKind::MeshPreparation ? WS_MESHPREP_COMPLETE : WS_START;
    uiStepLeave how;
    // The lambda refers to the locals s and target, so it is valid only while this handler is
    // running.
    how.afterClose = [&] {
        if (s.features)
            s.features->ShowPageHiddenEntities();
        // The start page shows the textures as they were before the wizard.
        if (target == WS_START)
            Services().RestoreTextureFlags(m_pPart);
    };
    return LeaveForStep(target, uiStepDirection::Back, handled, how);
}

HRESULT uiSurfacePage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    const MeshPrepPart s = PartState(m_pPart);
    if (!s.wizard)
        return S_FALSE;
    uiWizardState_s& wizard = *s.wizard;
    const bool automatic = m_AutomaticOption.IsChecked() == 1;
    WizardStep_e target = WS_SPLIT;
    if (automatic)
        target = WS_AUTOSURFACE;
    else if (wizard.m_bHasSubMeshes)
        target = WS_DECOMPOSE;
    // A step this build has no page for: the user hears so and stays here.
    if (!StepBuilt(target)) {
        Services().TellUser(kIdsSurfStepNotAvailable);
        return S_FALSE;
    }
    ReEntity* working = wizard.m_pWorkingEntity;
    // Only the split step needs a mesh or a region to work on. A null entity is refused here too,
    // which is why the code below uses working without testing it again.
    if (target == WS_SPLIT && !(working && (working->GetObjectType() == OT_MESH ||
                                            working->GetObjectType() == OT_SUBMESH))) {
        Services().TellUser(kIdsNotAMesh);
        return S_FALSE;
    }
    // Every refusal lies above this point, so a Next that is turned down leaves the flags and the
    // wizard state as they were.
    m_bForward = 1;
    m_bContinueWizard = 1;
    wizard.m_bAutoSurfacing = automatic ? 1 : 0;
    // The automatic route leaves this flag at its former value instead of clearing it.
    if (!automatic)
        wizard.m_bDecompositionPending = 1;
    if (target == WS_SPLIT) {
        ReMesh* mesh = nullptr;
        if (working->GetObjectType() == OT_MESH) {
            mesh = static_cast<ReMesh*>(working);
        } else {
            mesh = static_cast<ReSubMesh*>(working)->GetParentMesh();
            if (s.split)
                s.split->m_bUndoSplit = 0;
        }
        if (s.split) {
            s.split->m_SplitPlaneNames.clear();
            s.split->m_nSplitIndex = s.split->m_nSplitIndexB = -1;
        }
        // The count is that of the whole mesh even when the working entity is a region, and 0 when
        // the region has no parent mesh.
        wizard.m_nSplitVertexCount = mesh ? mesh->GetNumOfVertices() : 0;
    }
    return LeaveForStep(target, uiStepDirection::Forward, handled);
}

HRESULT uiSurfacePage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = PartState(m_pPart);
    m_bClosedForward = 0;
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply) {
        m_bClosedForward = m_bForward;
    } else if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost) {
        // Only a cancel or a close by the host rolls the model back and drops the working entity;
        // any other reason besides OK and Apply just marks the page as cancelled.
        if (s.features && s.wizard)
            s.features->RollBack(s.wizard->m_bModelChangedByPage);
        if (s.wizard)
            s.wizard->m_pWorkingEntity = nullptr;
        m_bCancelled = 1;
    } else {
        m_bCancelled = 1;
    }
    // With m_bCancelled 0, Next gives 0 || (0 && 1) = 0 and Back gives 0 because m_bClosedForward
    // is 0. The second half is true only for a forward close with m_bContinueWizard cleared.
    EndPageSelection(m_pPart, m_bCancelled || (!m_bContinueWizard && m_bClosedForward));
    return S_OK;
}

HRESULT uiSurfacePage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    m_AutomaticOption.Detach();
    m_GuidedOption.Detach();
    m_pGroup.Release();
    ReleaseSlot();
    return S_OK;
}
