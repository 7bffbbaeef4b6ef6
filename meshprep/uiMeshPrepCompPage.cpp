// The wizard's last step: a closing message and the choice to go on into the
// surface wizard.  Leaving it commits the prepared scan; cancelling it rolls
// the scan back to the wizard's backup.
#include "meshprep/uiMeshPrepPages.h"
#include "meshprep/MeshPrepCommon.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "talvexres/ResourceIds.h"

using namespace meshprep;

namespace {

constexpr long kOptionGroup = 10701;
constexpr long kGoOnCheckbox = 10702;

bool IsMesh(const ReEntity* e) { return e && e->GetObjectType() == OT_MESH; }

} // namespace

int uiMeshPrepCompPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    if (!s.wizard)
        return 0;
    if (!OpenHostPage(Text(kIdsMeshPrepTitle), 4119))
        return 0;
    // The closing message; it also names what this build could not do.
    std::wstring text = Text(kIdsMeshPrepDoneHeading) + L"\n" + Text(kIdsMeshPrepDoneMessage);
    if (s.wizard->m_nSkippedSteps)
        text += L" " + Text(kIdsMeshPrepStepsSkipped);
    const bool surfaceWizard = StepBuilt(WS_SURFACE);
    if (!surfaceWizard)
        text += L" " + Text(kIdsMeshPrepNoSurfaceWizard);
    CComBSTR message(text.c_str());
    if (!message)
        AtlThrow(E_OUTOFMEMORY);
    m_pHostPage->SetMessageText(message);

    CComBSTR groupCaption(Text(kIdsMeshPrepDoneGroup).c_str());
    m_pHostPage->InsertGroup(kOptionGroup, groupCaption, 12, &m_pOptionGroup);
    if (m_pOptionGroup) {
        CComPtr<IUnknown> control;
        CComBSTR caption(Text(kIdsMeshPrepDoneGoOn).c_str());
        m_pOptionGroup->InsertControl(kGoOnCheckbox, kestora::kControlCheckbox, caption, 1, 3, caption, &control);
        // A point cloud result cannot go on; without the surface wizard in
        // this build the box stays cleared and Next ends the wizard.
        const bool goOn = !s.wizard->m_bCloudResult && surfaceWizard;
        m_GoOnCheckbox.Attach(control, 1, goOn ? 1 : 0, goOn ? 1 : 0);
    }
    m_pHostPage->Show();
    m_bBackEnabled = m_bNextEnabled = s.wizard->m_bCloudResult ? 0 : 1;
    return 1;
}

HRESULT uiMeshPrepCompPage_c::OnCheckboxToggled(long id, VARIANT_BOOL checked)
{
    if (id != kGoOnCheckbox)
        return S_FALSE;
    m_bNextEnabled = checked ? 1 : 0;
    return S_OK;
}

long uiMeshPrepCompPage_c::HelpTopic() const
{
    return 184838;
}

HRESULT uiMeshPrepCompPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    m_bForward = 0;
    const MeshPrepPart s = State();
    if (!s.wizard || !m_bBackEnabled)
        return S_FALSE;
    // Back to the step that was shown before this one.
    const WizardStep_e step =
        IsMesh(s.wizard->m_pWorkingEntity) && s.wizard->m_nHoleVertexCount == -1 ? WS_SMOOTH : WS_DOCTOR;
    return LeaveForStep(step, uiStepDirection::Back, handled);
}

HRESULT uiMeshPrepCompPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features || !m_bNextEnabled)
        return S_FALSE;
    m_bForward = 1;
    m_bContinueWizard = 1;
    uiWizardState_s& wizard = *s.wizard;
    WizardStep_e next = WS_NONE;
    if (m_GoOnCheckbox.IsChecked()) {
        auto* mesh = IsMesh(wizard.m_pWorkingEntity) ? static_cast<ReMesh*>(wizard.m_pWorkingEntity) : nullptr;
        if (mesh && mesh->GetNumOfFaces() == 0) {
            Services().TellUser(kIdsMeshWithoutTriangles);
            next = WS_COMPLETION;
        } else {
            next = WS_SURFACE;
        }
    }
    if (next == WS_NONE)
        m_bContinueWizard = 0;  // the wizard ends here
    uiStepLeave how;
    if (next == WS_COMPLETION) {
        // The surface wizard's last page has no way back to a mesh without
        // triangles.
        how.afterClose = [&wizard] {
            wizard.m_bEmptyMeshHandedOver = 1;
            wizard.m_bAutoSurfacing = 0;
        };
    }
    LeaveForStep(next, uiStepDirection::Forward, handled, how);
    if (next == WS_SURFACE) {
        s.features->BackupEntity(wizard.m_pWorkingEntity, 0);
        wizard.m_bModelChangedByPage = 0;
    } else if (next == WS_NONE) {
        wizard.m_pWorkingEntity = nullptr;
    }
    return S_OK;
}

HRESULT uiMeshPrepCompPage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features || !s.model)
        return S_OK;
    uiWizardState_s& wizard = *s.wizard;
    if ((reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1)
        m_bClosedForward = 1;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost) {
        if (wizard.m_bModelChangedByPage || wizard.m_pWorkingSubEntity)
            s.features->RollBack(wizard.m_bModelChangedByPage);
        wizard.m_pWorkingEntity = nullptr;
        m_bCancelled = 1;
    }
    if (m_bClosedForward) {
        if (ReEntity* sub = wizard.m_pWorkingSubEntity) {
            // The mesh built from the sub-mesh becomes an entity of its own.
            wizard.m_bModelChangedByPage = 1;
            s.features->DeleteEntity(sub);
            if (wizard.m_pWorkingEntity)
                s.features->AddEntityFeature(wizard.m_pWorkingEntity, nullptr, 1);
            wizard.m_pWorkingSubEntity = nullptr;
        }
    }
    EndPageSelection(m_pPart, m_bCancelled || (m_bClosedForward && !m_bContinueWizard));
    return S_OK;
}

HRESULT uiMeshPrepCompPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    m_GoOnCheckbox.Detach();
    m_pOptionGroup.Release();
    ReleaseSlot();
    return S_OK;
}
