/*
 * Reports what the surface wizard produced and settles what happens to it, depending on how the
 * page is left. CreatePage turns the wizard state into a message. Leaving by Back may first take
 * back the objects and configuration of automatic surfacing, then opens an earlier step; Cancel
 * rolls the model back; finishing drops the wizard's references so that the results stay. The
 * steps share the wizard state reached through PartState, and m_bForward, set before the page
 * closes, tells OnPageClosing whether an OK means finishing.
 */
#include "surface/uiCompletionWizardPage.h"

#include "features/CKestoraREFeatureManager.h"
#include "features/FeatureGuards.h"
#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "surface/SurfaceCommon.h"
#include "talvexres/ResourceIds.h"

#include <string>
#include <vector>

using namespace surface;

namespace {

// The name the first created object carries; a reference surface gets a
// message of its own.
std::wstring FirstObjectName(const uiWizardState_s& wizard)
{
    // An empty list or a null first entry gives an empty name, which CreatePage treats like any
    // name other than RefSurface.
    if (wizard.m_CreatedHostObjects.empty() || !wizard.m_CreatedHostObjects.front())
        return {};
    CComPtr<IKestoraFeature> feature;
    wizard.m_CreatedHostObjects.front()->QueryInterface(uuidof<IKestoraFeature>(), reinterpret_cast<void**>(&feature));
    if (!feature)
        return {};
    CComBSTR name;
    feature->QueryName(&name);
    return name ? std::wstring(name) : std::wstring();
}

std::wstring FormatCount(unsigned id, int value)
{
    // Replaces the first %d and no later one: with value 3, "%d left" becomes "3 left". A text
    // without %d comes back unchanged.
    std::wstring text = Text(id);
    const size_t at = text.find(L"%d");
    if (at != std::wstring::npos)
        text.replace(at, 2, std::to_wstring(value));
    return text;
}

} // namespace

int uiCompletionWizardPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = PartState(m_pPart);
    if (!s.wizard)
        return 0;
    if (!OpenHostPage(Text(kIdsSurfWizardTitle), 4119))
        return 0;
    const uiWizardState_s& wizard = *s.wizard;
    std::wstring text;
    if (!wizard.m_bAutoSurfacing) {
        // The extraction step's Forward committed nothing (no surface, no
        // folder of kept ones): the page does not claim surfaces; nor all of
        // them when some regions were left without one.
        const bool extracted = !s.features || !s.features->m_CreatedFeatures.empty() || s.features->m_pFolderFeature;
        // The "nothing" text needs both an Extraction route and no feature or folder; on another
        // route the normal guided text stays. With no feature manager, extracted counts as true.
        text = Text(extracted || wizard.m_SurfacingRoute != uiSurfacingRoute::Extraction ? kIdsSurfDoneGuided : kIdsSurfDoneGuidedNothing);
        if (extracted && wizard.m_nRegionsWithoutSurface > 0)
            text = FormatCount(kIdsSurfDoneGuidedPartly, wizard.m_nRegionsWithoutSurface);
        // Reached past a step this build has no page for: the page says so.
        if (wizard.m_SurfacingRoute == uiSurfacingRoute::Extraction && !StepBuilt(WS_EXTRACT))
            text = Text(kIdsSurfDoneGuided) + Text(kIdsSurfExtractionSkipped);
    } else if (wizard.m_CreatedHostObjects.empty()) {
        text = Text(kIdsSurfDoneNothing);
    } else {
        // The comparison is exact, so a name with a suffix gets the automatic text.
        text = Text(FirstObjectName(wizard) == L"RefSurface" ? kIdsSurfDoneRefSurface : kIdsSurfDoneAutomatic);
        text += Text(kIdsSurfDoneFeatures);
        text += FormatCount(kIdsObjectsCreated, wizard.m_nCreatedObjectCount);
    }
    CComBSTR message((Text(kIdsSurfDoneHeading) + L"\n" + text).c_str());
    m_pHostPage->SetMessageText(message);
    m_pHostPage->Show();
    // OnBackRequested tests this flag, so an empty mesh handed over blocks Back there too.
    m_bBackEnabled = wizard.m_bEmptyMeshHandedOver ? 0 : 1;
    return 1;
}

long uiCompletionWizardPage_c::HelpTopic() const
{
    return 184839;
}

HRESULT uiCompletionWizardPage_c::OnForwardRequested(VARIANT_BOOL*)
{
    return S_FALSE;  // the last page: OK finishes the wizard
}

// Removes the objects by selecting them in the host document and deleting the selection in one
// call.
void uiCompletionWizardPage_c::DeleteCreatedObjects()
{
    const MeshPrepPart s = PartState(m_pPart);
    if (!s.wizard || !m_pHostDoc)
        return;
    {
        GuardOff quiet(g_bHostSelectionEvents);
        // Whatever was selected before has to go first, or DeleteSelection below would delete it
        // along with the wizard's objects.
        m_pHostDoc->ClearSelection(1);
    }
    bool any = false;
    {
        GuardOff quiet(g_bHostSelectionSync);
        for (IUnknown* object : s.wizard->m_CreatedHostObjects) {
            CComPtr<IKestoraEntity> entity;
            if (object)
                object->QueryInterface(uuidof<IKestoraEntity>(), reinterpret_cast<void**>(&entity));
            if (!entity)
                continue;  // not a host entity: it stays
            VARIANT_BOOL ok = VARIANT_FALSE;
            entity->Select(VARIANT_TRUE, &ok);
            // VARIANT_TRUE is -1, so ok is tested for non-zero. If no entity could be selected,
            // the deletion is skipped.
            any = any || ok;
        }
        if (any) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            m_pHostDoc->DeleteSelection(&ok);
        }
    }
    // The references are dropped after the loop, which still reads the list.
    s.wizard->ReleaseCreatedHostObjects();
    if (s.features && s.wizard->m_pWorkingEntity)
        s.features->SetEntityShown(s.wizard->m_pWorkingEntity, 1);
}

void uiCompletionWizardPage_c::DeleteWizardConfiguration()
{
    const MeshPrepPart s = PartState(m_pPart);
    if (!s.wizard || !s.wizard->m_pWizardConfiguration)
        return;
    IKestoraConfiguration* configuration = s.wizard->m_pWizardConfiguration;
    CComBSTR name;
    configuration->QueryName(&name);
    if (m_pHostDoc && name) {
        // The active configuration cannot be deleted: the one the user
        // worked in comes back first.
        CComPtr<IKestoraConfigurationManager> manager;
        m_pHostDoc->QueryConfigurationManager(&manager);
        CComPtr<IKestoraConfiguration> active;
        if (manager)
            manager->QueryActiveConfiguration(&active);
        VARIANT_BOOL ok = VARIANT_FALSE;
        // The switch happens only when the wizard's configuration is the active one and the name
        // of the earlier one is known.
        if (active.IsEqualObject(configuration) && !s.wizard->m_strWorkConfiguration.empty())
            m_pHostDoc->ShowConfiguration(CComBSTR(s.wizard->m_strWorkConfiguration.c_str()), &ok);
        m_pHostDoc->DeleteConfiguration(name, &ok);
    }
    // The scan entities forget how they showed in it.
    if (s.model) {
        const ReModel& model = s.model->m_Model;
        for (int i = 0; i < model.GetNumOfMeshes(); ++i)
            model.GetMesh(i)->RemoveConfigProperty(configuration);
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
            model.GetSubMesh(i)->RemoveConfigProperty(configuration);
        for (int i = 0; i < model.GetNumOfPointClouds(); ++i)
            model.GetPointCloud(i)->RemoveConfigProperty(configuration);
    }
    // Released last, because configuration is this same pointer and identifies the properties
    // removed in the loops above.
    s.wizard->ReleaseWizardConfiguration();
}

HRESULT uiCompletionWizardPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    const MeshPrepPart s = PartState(m_pPart);
    if (!s.wizard || !m_bBackEnabled)
        return S_FALSE;
    // The recorded route decides the target first. Once it reads WentBack, or holds another value,
    // m_bAutoSurfacing decides instead.
    uiWizardState_s& wizard = *s.wizard;
    WizardStep_e target = WS_NONE;
    if (wizard.m_SurfacingRoute == uiSurfacingRoute::Extraction)
        target = WS_EXTRACT;
    else if (wizard.m_SurfacingRoute == uiSurfacingRoute::Automatic)
        target = WS_AUTOSURFACE;
    else
        target = wizard.m_bAutoSurfacing ? WS_AUTOSURFACE : WS_EXTRACT;
    // Extraction not in this build: its Back leads to the decomposition,
    // which opens with its editing tools.
    if (target == WS_EXTRACT && !StepBuilt(WS_EXTRACT))
        target = WS_DECOMPOSE;
    if (!StepBuilt(target)) {
        Services().TellUser(kIdsSurfStepNotAvailable);
        return S_FALSE;
    }
    // With this at 0 an OK close is not taken for finishing, so OnPageClosing keeps the extraction
    // state.
    m_bForward = 0;
    if (wizard.m_bAutoSurfacing) {
        DeleteCreatedObjects();
        DeleteWizardConfiguration();
    }
    if (target == WS_EXTRACT) {
        if (s.features)
            s.features->DeleteCreatedHostFeatures();
        wizard.m_bGoingBack = 1;
    }
    // With the pending flag at 0 the decomposition page starts no decomposition and enables its
    // editing tools.
    if (target == WS_DECOMPOSE)
        wizard.m_bDecompositionPending = 0;
    wizard.m_SurfacingRoute = uiSurfacingRoute::WentBack;
    return LeaveForStep(target, uiStepDirection::Back, handled);
}

HRESULT uiCompletionWizardPage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = PartState(m_pPart);
    m_bClosedForward = 0;
    m_bCancelled = 0;
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply) {
        m_bClosedForward = m_bForward == 1 ? 1 : 0;
    } else if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost) {
        m_bCancelled = 1;
    }
    // The rollback comes first, then the working entity pointer is cleared so that later steps do
    // not use it.
    if (m_bCancelled && s.features && s.wizard) {
        s.features->RollBack(s.wizard->m_bModelChangedByPage);
        s.wizard->m_pWorkingEntity = nullptr;
    }
    // Must run before ReleaseWizardConfiguration below, since it needs the pointer to find and
    // delete the configuration.
    if (m_bCancelled)
        DeleteWizardConfiguration();
    if (s.wizard && (m_bCancelled || m_bClosedForward)) {
        // The wizard ends: what it made stays in Kestora's hands.
        s.wizard->ReleaseCreatedHostObjects();
        s.wizard->ReleaseWizardConfiguration();
        // The extraction results kept for a Back go; the features they became stay.
        s.wizard->m_pExtractionState.reset();
        if (m_bClosedForward && s.features) {
            // The loop walks a copy, so a change to m_CreatedFeatures during the calls cannot
            // upset the iteration.
            for (IUnknown* f : std::vector<IUnknown*>(s.features->m_CreatedFeatures))
                s.features->ForgetCreatedHostFeature(f, 0);
            s.features->m_pFolderFeature.Release();
        }
        s.wizard->m_bDecompositionPending = 0;
        s.wizard->m_bEmptyMeshHandedOver = 0;
    }
    // The second argument is true when the wizard ends here: on a cancel, or on a finish that does
    // not continue to another step.
    EndPageSelection(m_pPart, m_bCancelled || (m_bClosedForward && !m_bContinueWizard));
    return S_OK;
}

HRESULT uiCompletionWizardPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    // Comes last, after the final use of the page's own members.
    ReleaseSlot();
    return S_OK;
}
