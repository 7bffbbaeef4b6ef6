// The add-in's side of the page framework: the step launchers and what the
// page manager's handlers reach of the add-in.
#include "addin/CReveng.h"

#include "addin/CKestoraDocument.h"
#include "addin/ComBarrier.h"
#include "addin/DocRegistry.h"
#include "addin/Progress.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "curve/uiCurveSectionPage.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "features/FeatureGuards.h"
#include "meshprep/MeshPrepPart.h"
#include "pages/uiPageLaunch.h"
#include "view/CDocView.h"

void CReveng::EnsurePageManager()
{
    if (m_bPageManagerCreated)
        return;
    m_bPageManagerCreated = 1;
    m_PageManager.CreateUnder(HostFrameWindow());
}

HRESULT CReveng::ShowStepPage(int step)
{
    CKestoraPart* part = ActivePartObject();
    if (!part)
        return S_FALSE;
    const uiStepPage* row = StepPage(step);
    if (!row)
        return S_FALSE;
    if (step == WS_START)
        EnsurePageManager();
    if (row->needsModel && part->m_ScanModel.m_Model.IsEmpty())
        return S_OK;
    IKestoraPageHandler5*& slot = part->m_Pages.*(row->slot);
    if (slot || !row->create)
        return S_OK;  // open already, or no page class for the step in this build
    const ReEntity* working = part->m_Wizard.m_pWorkingEntity;
    CComPtr<uiBaseWizardPage_c> page = StepPageCreator(*row, working && working->GetObjectType() == OT_MESH)();
    if (!page)
        return S_FALSE;
    slot = page;
    slot->AddRef();
    page->m_pSlots = &part->m_Pages;
    page->m_Slot = row->slot;
    page->m_pPart = part;
    page->m_pHostDoc = part->m_pHostDoc;
    if (step == WS_SPLIT && part->m_pHostDoc) {
        // The split page starts from nothing selected in Kestora; the
        // scan's own selection stays for the page to take.
        GuardOff quiet(g_bHostClearSelectionEvents);
        part->m_pHostDoc->ClearSelection(1);
    }
    page->CreatePage();
    int mask = row->mask;
    if (step == WS_START)
        mask = part->m_Wizard.m_Kind == uiWizardKind::MeshPreparation ? 113 : 48;
    if (step == WS_RELAX)
        mask = part->m_Wizard.m_pWorkingEntity && part->m_Wizard.m_pWorkingEntity->GetObjectType() == OT_MESH
                   ? 0x10000000
                   : 0;
    part->SetPickFilter(mask, row->selectionMode, row->combineMode);
    return S_OK;
}
