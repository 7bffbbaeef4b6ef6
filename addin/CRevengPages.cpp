// The add-in's side of the page framework: the step launchers and what the
// page manager's handlers reach of the add-in.
#include "addin/CReveng.h"

#include "addin/CKestoraDocument.h"
#include "addin/ComBarrier.h"
#include "addin/DocRegistry.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "curve/uiCurveSectionPage.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "meshprep/MeshPrepLinks.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageOperation.h"
#include "view/CDocView.h"

namespace {

CKestoraPart* ActivePartObject()
{
    CComPtr<IKestoraDoc> doc;
    if (g_pKestoraApp)
        g_pKestoraApp->QueryActiveDocument(&doc);
    CKestoraPart* part = nullptr;
    FindPartDocument(doc, &part);
    return part;
}

// A page worker's frame: the add-in's progress dialog,
// Kestora's main window disabled while the worker runs, and the worker's end
// posted to the page manager of the add-in that runs the page.
HWND g_hDisabledFrame = nullptr;
CReveng* g_pWorkerAddin = nullptr;

void BeginWorkerProgress(const std::wstring& title)
{
    DestroyProgressDialog();
    g_pProgressDialog = new uiProgressBarDlg_c(nullptr);
    g_pProgressDialog->Show(true);
    g_pProgressDialog->SetText(title);
    g_hDisabledFrame = HostFrameWindow();
    if (g_hDisabledFrame)
        ::EnableWindow(g_hDisabledFrame, FALSE);
    CKestoraPart* part = ActivePartObject();
    g_pWorkerAddin = part ? part->m_pAddin : nullptr;
}

void PostWorkerDone()
{
    if (g_pWorkerAddin)
        g_pWorkerAddin->m_PageManager.PostMessage(WM_WORKER_DONE, 1, 0);
}

void EndWorkerProgress()
{
    if (g_hDisabledFrame)
        ::EnableWindow(g_hDisabledFrame, TRUE);
    g_hDisabledFrame = nullptr;
    g_pWorkerAddin = nullptr;
    DestroyProgressDialog();
}

// The page operations' side of the add-in: Kestora's status-bar progress,
// the progress dialog of a worker, the Cancel both share, message boxes.
class PageOperationHost final : public uiPageOperationHost {
public:
    void BeginProgress(const std::wstring& title, bool dialog) override
    {
        if (dialog)
            BeginWorkerProgress(title);
        else
            StartProgress(title, 0, 100);
    }
    ReProgressCallback ProgressCallback(bool dialog) override
    {
        return dialog ? &DialogProgressCallback : &HostProgressCallback;
    }
    void EndProgress(bool dialog) override
    {
        if (dialog)
            EndWorkerProgress();
        else
            ::EndProgress();
    }
    ReCancelFlag& CancelFlag() override { return g_bCancelProgress; }
    void PostWorkerDone() override { ::PostWorkerDone(); }
    void TellUser(const std::wstring& text) override
    {
        if (!g_pKestoraApp)
            return;
        CComBSTR message(text.c_str());
        long answer = 0;
        g_pKestoraApp->AskUser(message, kestora::kIconInformation, kestora::kButtonsOk, &answer);
    }
    std::wstring Text(unsigned id) override { return ResString(id); }
};

PageOperationHost g_PageOperationHost;

} // namespace

void CReveng::EnsurePageManager()
{
    if (m_bPageManagerCreated)
        return;
    m_bPageManagerCreated = 1;
    m_PageManager.CreateUnder(HostFrameWindow());
}

void CReveng::LinkPageManager()
{
    g_pfnReportPageFailure = &ReportComFailure;
    SetPageOperationHost(&g_PageOperationHost);
    uiPageManagerLinks& links = m_PageManager.m_Links;
    links.ActivePart = [](uiPagePart& out) {
        CKestoraPart* part = ActivePartObject();
        if (!part)
            return false;
        out.part = part;
        out.pages = &part->m_Pages;
        out.wizard = &part->m_Wizard;
        out.doc = part->m_pHostDoc;
        return true;
    };
    links.OpenStep = [this](void*, int step) { ShowStepPage(step); };
    links.UpdatePopupMenus = [](void* part) { static_cast<CKestoraPart*>(part)->UpdatePopupMenus(); };
    // Only a scan the scanning application handed over is imported: a stray
    // message must not make an empty part.
    links.ImportScan = [this] {
        if (!m_strPendingScanFile.empty())
            ImportConnectorScan();
    };
    links.AbandonWorkerResult = [](void* part) {
        static_cast<CKestoraPart*>(part)->m_ScanModel.RemoveAllTempObjects(1);
        g_bCancelProgress = 0;
        DestroyProgressDialog();
    };
    links.DestroyProgressDialog = [] { DestroyProgressDialog(); };
    links.ShowWorkingEntity = [](void* part) {
        auto* p = static_cast<CKestoraPart*>(part);
        p->m_FeatureManager.SetEntityShown(p->m_Wizard.m_pWorkingEntity, 1);
    };
    links.GestureOrigin = [](void* part, int& x, int& y) {
        auto* p = static_cast<CKestoraPart*>(part);
        CComPtr<IKestoraModelView> view;
        if (p->m_pHostDoc)
            p->m_pHostDoc->QueryActiveView(&view);
        CDocView* controller = nullptr;
        if (!FindDocView(p->m_pHostDoc, view, &controller))
            return false;
        x = y = 0;  // the controller reports no gesture position yet
        return true;
    };
    links.RedrawViews = [](IKestoraDoc* doc) { RedrawDocumentViews(doc); };

    uiDeviationLinks deviation;
    deviation.App = [] { return static_cast<IKestoraApp*>(g_pKestoraApp); };
    deviation.FeatureManager = [](void* part) {
        return part ? &static_cast<CKestoraPart*>(part)->m_FeatureManager : nullptr;
    };
    deviation.RedrawViews = [](IKestoraDoc* doc) { RedrawDocumentViews(doc); };
    deviation.TempObjects = [](void* part) -> std::list<ReObject*>* {
        return part ? &static_cast<CKestoraPart*>(part)->m_ScanModel.m_TempObjects : nullptr;
    };
    SetDeviationLinks(deviation);

    uiCurvePageLinks curve;
    curve.App = [] { return static_cast<IKestoraApp*>(g_pKestoraApp); };
    curve.FeatureManager = [](void* part) {
        return part ? &static_cast<CKestoraPart*>(part)->m_FeatureManager : nullptr;
    };
    curve.RedrawViews = [](IKestoraDoc* doc) { RedrawDocumentViews(doc); };
    curve.Model = [](void* part) { return part ? &static_cast<CKestoraPart*>(part)->m_ScanModel : nullptr; };
    curve.PickFilter = [](void* part) { return part ? &static_cast<CKestoraPart*>(part)->m_nPickFilter : nullptr; };
    SetCurvePageLinks(curve);
    LinkMeshPrepPages();
}

// The mesh-preparation wizard's pages and what they reach of the part.
void CReveng::LinkMeshPrepPages()
{
    MeshPrepLinks links;
    links.Part = [](void* part) {
        auto* p = static_cast<CKestoraPart*>(part);
        MeshPrepPart out;
        if (p) {
            out.model = &p->m_ScanModel;
            out.features = &p->m_FeatureManager;
            out.wizard = &p->m_Wizard;
            out.toolMode = &p->m_nToolMode;
            out.selectionBox = &p->m_SelectionBox;
            out.split = &p->m_MeshSplit;
        }
        return out;
    };
    links.ActiveView = [](void* part) -> CDocView* {
        auto* p = static_cast<CKestoraPart*>(part);
        CComPtr<IKestoraModelView> view;
        if (!p || !p->m_pHostDoc)
            return nullptr;
        p->m_pHostDoc->QueryActiveView(&view);
        CDocView* controller = nullptr;
        return FindDocView(p->m_pHostDoc, view, &controller) ? controller : nullptr;
    };
    links.OpenStep = [](void* part, int step) {
        if (CReveng* addin = static_cast<CKestoraPart*>(part)->m_pAddin)
            addin->ShowStepPage(step);
    };
    links.ResetSelection = [](void* part) { static_cast<CKestoraPart*>(part)->ResetSelection(); };
    links.RestoreTextureFlags = [](void* part) { static_cast<CKestoraPart*>(part)->RestoreTextureFlags(); };
    links.DeletePendingObjects = [](void* part) { static_cast<CKestoraPart*>(part)->DeletePendingObjects(); };
    links.RedrawViews = [](IKestoraDoc* doc) { RedrawDocumentViews(doc); };
    SetMeshPrepLinks(links);
    RegisterMeshPrepPages();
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
    page->CreatePage();
    int mask = row->mask;
    if (step == WS_START)
        mask = part->m_Wizard.m_nWizardKind == 1 ? 113 : 48;
    if (step == WS_RELAX)
        mask = part->m_Wizard.m_pWorkingEntity && part->m_Wizard.m_pWorkingEntity->GetObjectType() == OT_MESH
                   ? 0x10000000
                   : 0;
    part->SetPickFilter(mask, row->selectionMode, row->combineMode);
    return S_OK;
}
