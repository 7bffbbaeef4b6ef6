// The add-in's TalvexServices: what the layers below reach of the add-in
// object, its part documents, their views and pages, Kestora's application
// object and the resource library.  One object, put in use when the module
// starts (TalvexModule.cpp).
#include "addin/AddinServices.h"

#include "addin/CKestoraDocument.h"
#include "addin/CKestoraSink.h"
#include "addin/CReveng.h"
#include "addin/ComBarrier.h"
#include "addin/DocRegistry.h"
#include "addin/DocViewModels.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "curve/uiCurveSectionPage.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "deviation/uiDeviationColors.h"
#include "meshprep/MeshPrepPart.h"
#include "meshprep/uiCullDataPage.h"
#include "meshprep/uiMeshSplitPage.h"
#include "surface/uiASEWizardPage.h"
#include "surface/uiAutoSurfacePage.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageManager.h"
#include "surface/uiMeshDecoWizardPage.h"
#include "view/CDocView.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

#include <algorithm>
#include <utility>

namespace {

// Null for an assembly, a drawing or a null document, so the view-driven methods below simply do
// nothing for documents that carry no pages.
CKestoraPart* PartOf(CKestoraDocument* doc) { return dynamic_cast<CKestoraPart*>(doc); }

// The controller of the part's active view; null without one.
CDocView* ActiveViewOf(CKestoraPart* part)
{
    if (!part || !part->m_pHostDoc)
        return nullptr;
    // The view pointer is only borrowed for the lookup. The controller returned is owned by the
    // document's view map, so callers must not release it or keep it past the view.
    CComPtr<IKestoraModelView> view;
    part->m_pHostDoc->QueryActiveView(&view);
    CDocView* controller = nullptr;
    return FindDocView(part->m_pHostDoc, view, &controller) ? controller : nullptr;
}

// A page worker's frame: the add-in's progress dialog,
// Kestora's main window disabled while the worker runs, and the worker's end
// posted to the page manager of the add-in that runs the page.
HWND g_hDisabledFrame = nullptr;
// Taken when the worker starts, so the end of the work reaches the add-in that started it even if
// another document has become active in the meantime.
CReveng* g_pWorkerAddin = nullptr;

} // namespace

IKestoraApp* AddinServices::Application() { return g_pKestoraApp; }
std::wstring AddinServices::LoadText(unsigned id) { return ResString(id); }
std::wstring AddinServices::BitmapPath(const std::wstring& file) { return GetBitmapPath(file); }
void AddinServices::TellUser(unsigned id) { AskUserResource(id, kestora::kIconInformation, kestora::kButtonsOk); }
// Shows text that is already composed, where TellUser takes a resource number. Without Kestora's
// application object the message is dropped silently.
void AddinServices::TellUserText(const std::wstring& text)
{
    if (!g_pKestoraApp)
        return;
    CComBSTR message(text.c_str());
    // The call needs a place for the answer, but with only an OK button there is nothing to decide
    // on.
    long answer = 0;
    g_pKestoraApp->AskUser(message, kestora::kIconInformation, kestora::kButtonsOk, &answer);
}
void AddinServices::ReportFailure(HRESULT hr) noexcept { ReportComFailure(hr); }
void AddinServices::StartProgress(const std::wstring& title, int lower, int upper)
{
    ::StartProgress(title, lower, upper);
}
ReProgressCallback AddinServices::ProgressCallback() { return &HostProgressCallback; }
void AddinServices::EndProgress() { ::EndProgress(); }

CKestoraPart* AddinServices::FindPart(IKestoraDoc* doc)
{
    // Starts as null because the lookup's own result is ignored: a document that is not a
    // registered part comes back as null.
    CKestoraPart* part = nullptr;
    FindPartDocument(doc, &part);
    return part;
}

// Handed out as an untyped pointer, meant for comparing one configuration with another. The part
// holds no reference on it, so it must not be called through or released.
const void* AddinServices::ActiveConfiguration(CKestoraPart* part)
{
    return part ? static_cast<const void*>(part->m_pActiveConfiguration) : nullptr;
}

bool AddinServices::HidingPageOpen(CKestoraPart* part)
{
    if (!part)
        return false;
    // Counts as open as soon as one of these five slots is filled. A new page that hides what the
    // views show has to be added to this list.
    const uiPageSlots_c& pages = part->m_Pages;
    return pages.m_pSurfacePage || pages.m_pAutoSurfacePage || pages.m_pMeshDecoPage || pages.m_pExtractionPage ||
           pages.m_pMeshSplitPage;
}

// The pointers lead straight into the part's wizard state, so writes through them take effect at
// once and they are valid only as long as the part. The merge page flag, in contrast, is a
// snapshot taken at the call.
FeatureWizardRefs AddinServices::WizardRefs(CKestoraPart* part)
{
    FeatureWizardRefs refs;
    if (part) {
        refs.pWorkingEntity = &part->m_Wizard.m_pWorkingEntity;
        refs.pWorkingSubEntity = &part->m_Wizard.m_pWorkingSubEntity;
        refs.pModelChangedByPage = &part->m_Wizard.m_bModelChangedByPage;
        refs.bMergePageOpen = part->m_Pages.m_pMergeMeshPage ? 1 : 0;
    }
    return refs;
}

// The caller receives the sink's only local reference as a plain IDispatch and must give it back
// through UnadviseViewEvents, which both disconnects and releases it.
IDispatch* AddinServices::AdviseViewEvents(IKestoraModelView* view, EventHandler handler)
{
    CComPtr<CEventSink> sink = CEventSink::Create(IID_DModelViewEvents, 0, std::move(handler));
    if (!sink)
        return nullptr;
    // The version of the event library has to be in place before the sink is connected, since
    // events may arrive from then on.
    sink->m_wMajor = HostEventLibMajor();
    sink->Advise(view);
    return sink.Detach();
}

void AddinServices::UnadviseViewEvents(IDispatch* sink)
{
    if (!sink)
        return;
    // The cast is valid only for pointers that came from AdviseViewEvents. Disconnecting comes
    // before the release, so that the sink is still alive while it leaves the view.
    static_cast<CEventSink*>(sink)->Unadvise();
    sink->Release();
}

void AddinServices::RemoveView(CKestoraDocument* doc, IKestoraModelView* view)
{
    if (doc)
        doc->RemoveView(view);
}

// Gives the view controller direct access to the document's settings, so a change made in one view
// holds for the others. An assembly has no section cache or selection box to offer, and for a
// drawing the structure is left as the caller filled it.
void AddinServices::PartSettings(CKestoraDocument* doc, DocViewPartSettings& out)
{
    if (CKestoraPart* part = PartOf(doc)) {
        out.pPickFilter = &part->m_nPickFilter;
        out.pSelectCombineMode = &part->m_nSelectCombineMode;
        out.pToolMode = &part->m_nToolMode;
        out.pSectionCache = &part->m_SectionCache;
        out.pSelectionBox = &part->m_SelectionBox;
    } else if (auto* assembly = dynamic_cast<CKestoraAssembly*>(doc)) {
        out.pPickFilter = &assembly->m_nPickFilter;
        out.pSelectCombineMode = &assembly->m_nSelectCombineMode;
        out.pToolMode = &assembly->m_nToolMode;
    }
}

// Replaces whatever the caller's list held, rather than adding to it.
void AddinServices::ModelsToDraw(CKestoraDocument* doc, std::vector<DocViewModel>& out)
{
    out = DocViewModelsOf(doc);
}

// A borrowed pointer: no reference is added, so a caller that keeps it beyond the call has to take
// its own.
IKestoraDoc* AddinServices::HostDocument(CKestoraDocument* doc) { return doc ? doc->m_pHostDoc.p : nullptr; }

bool AddinServices::PartBusy(CKestoraDocument* doc)
{
    const CKestoraPart* part = PartOf(doc);
    return part && part->IsBusy();
}

// In a part the selection goes through the feature manager. Other documents have none here, so the
// base class's handling applies to them.
void AddinServices::SelectEntity(CKestoraDocument* doc, ReEntity* entity, bool select)
{
    if (CKestoraPart* part = PartOf(doc))
        part->m_FeatureManager.SelectEntity(entity, select ? 1 : 0);
    else
        TalvexServices::SelectEntity(doc, entity, select);
}

void AddinServices::PickTooLarge(CKestoraDocument*) { AskUserResource(kIdsPickTooManyHits, kestora::kIconWarning, 0); }

// The deviation and curve pages' probes, and the split page's drawing, in the
// part's views.
void AddinServices::PageMouseMove(CKestoraDocument* doc, CDocView* view, int x, int y)
{
    // Each page function is handed its own slot, filled or not, except for the extraction page,
    // which is given the whole set of slots. The functions therefore have to cope with a page that
    // is not open.
    if (CKestoraPart* part = PartOf(doc)) {
        DeviationPageMouseMove(part->m_Pages.m_pDeviationPage, view, x, y);
        CurvePageMouseMove(part->m_Pages.m_pCurvePage, view, x, y);
        AutoSurfacePageMouseMove(part->m_Pages.m_pAutoSurfacePage, view, x, y);
        ExtractionPageMouseMove(&part->m_Pages, view, x, y);
    }
}

// The automatic surfacing page's feature-line tools and the extraction
// page's curve network take the left button (one of them is open at most).
bool AddinServices::PageLButtonDown(CKestoraDocument* doc, CDocView* view, int x, int y)
{
    CKestoraPart* part = PartOf(doc);
    // The first page that takes the click ends the search: the extraction page is asked only when
    // the automatic surfacing page declined. True tells the caller that the click is used up.
    return part && (AutoSurfacePageLButtonDown(part->m_Pages.m_pAutoSurfacePage, view, x, y) ||
                    ExtractionPageLButtonDown(&part->m_Pages, view, x, y));
}

void AddinServices::PageMouseDrag(CKestoraDocument* doc, CDocView* view, int x, int y)
{
    if (CKestoraPart* part = PartOf(doc)) {
        AutoSurfacePageMouseMove(part->m_Pages.m_pAutoSurfacePage, view, x, y);
        ExtractionPageMouseDrag(&part->m_Pages, view, x, y);
    }
}

bool AddinServices::PageLButtonUp(CKestoraDocument* doc, CDocView* view, int x, int y)
{
    CKestoraPart* part = PartOf(doc);
    if (!part) return false;
    // Kept in a variable so that both pages hear of the release. Written as one condition, the
    // second page would be skipped whenever the first one answered true, and a drag begun there
    // would not see its end.
    const bool autoSurface = AutoSurfacePageLButtonUp(part->m_Pages.m_pAutoSurfacePage, view, x, y);
    return ExtractionPageLButtonUp(&part->m_Pages, view, x, y) || autoSurface;
}

void AddinServices::PageDraw(CKestoraDocument* doc, CDocView* view)
{
    // Pages draw in this fixed order, so where two of them cover the same place the later one is
    // drawn after the earlier.
    if (CKestoraPart* part = PartOf(doc)) {
        DeviationPageDraw(part->m_Pages.m_pDeviationPage, view);
        CurvePageDraw(part->m_Pages.m_pCurvePage, view);
        MeshSplitPageDraw(part->m_Pages.m_pMeshSplitPage, view);
        MeshDecoPageDraw(part->m_Pages.m_pMeshDecoPage, view);
        AutoSurfacePageDraw(part->m_Pages.m_pAutoSurfacePage, view);
        ExtractionPageDraw(&part->m_Pages, view);
    }
}

// Decides in stages: first whether the entity can be dimmed at all, then whether an open page
// dims, and last whether this entity is the one being worked on. For example, with the culling
// page open on mesh A, mesh A stays as it is and mesh B is dimmed.
bool AddinServices::EntityDimmed(CKestoraDocument* doc, const ReEntity* entity)
{
    const CKestoraPart* part = PartOf(doc);
    if (!part || !entity || entity->IsTemporary())
        return false;
    // Only a page of the add-in dims (Kestora's own dialogs show the meshes
    // as they are); the start, merge and deviation pages show every mesh too.
    const uiPageSlots_c& pages = part->m_Pages;
    // The mesh manipulation page does not count as a dimming page, just as it does not make the
    // part busy in CKestoraPart::IsBusy.
    bool addinPage = false;
    for (uiPageSlot slot : kPageSlotOrder)
        addinPage = addinPage || (slot != &uiPageSlots_c::m_pMeshManipulationPage && pages.*slot);
    if (!addinPage)
        return false;
    // Checked before the working entity, so these three pages win even when one is set.
    if (pages.m_pREWizardPage || pages.m_pMergeMeshPage || pages.m_pDeviationPage)
        return false;
    if (const ReEntity* working = part->m_Wizard.m_pWorkingEntity)
        return !(working->GetObjectType() == OT_MESH && working == entity);
    // The section-curve page works on meshes of its own choosing.
    return !pages.m_pCurvePage;
}

// Does nothing unless the add-in, the part and its host document are all there, since the deletion
// needs each of them.
void AddinServices::DeleteSelection(CReveng* addin, CKestoraDocument* doc)
{
    CKestoraPart* part = PartOf(doc);
    if (addin && part && part->m_pHostDoc)
        ComBarrier([&] { return addin->DeleteObject(part, part->m_pHostDoc); });
}

// Passes a changed selection on to whichever pages are open. The menus are refreshed last because
// the pages before them may delete, relax or reselect things, and the menu has to match the
// outcome.
void AddinServices::SelectionChanged(CKestoraDocument* doc)
{
    CKestoraPart* part = PartOf(doc);
    if (!part)
        return;
    for (uiPageSlot slot :
         {&uiPageSlots_c::m_pCullDataPage, &uiPageSlots_c::m_pMeshRelaxPage, &uiPageSlots_c::m_pMeshSmoothPage})
        if (uiBaseWizardPage_c* page = PageInSlot(part->m_Pages, slot))
            page->OnPageSelectionChanged();
    // The extraction page re-reads the selected regions and results.
    if (uiBaseWizardPage_c* page = PageInSlot(part->m_Pages, &uiPageSlots_c::m_pExtractionPage))
        page->OnPageSelectionChanged();
    // The curve page takes the element or curve under the cursor.
    CurvePageViewPicked(part->m_Pages.m_pCurvePage);
    // The decomposition page's tools act on what the view picked.
    if (auto* deco = static_cast<uiMeshDecoWizardPage_c*>(PageInSlot(part->m_Pages, &uiPageSlots_c::m_pMeshDecoPage));
        deco && !deco->m_bPickBusy)
        deco->ApplyToolToPick();
    // The automatic surfacing page deletes or relaxes a clicked feature line.
    if (part->m_Pages.m_pAutoSurfacePage)
        AutoSurfacePageSelectionChanged(part->m_Pages.m_pAutoSurfacePage, ActiveView(part));
    // The right-click menu follows what the view selected.
    part->UpdatePopupMenus();
}

void AddinServices::HostClearedSelection(CReveng* addin, CKestoraDocument* doc)
{
    CKestoraPart* part = PartOf(doc);
    if (!part)
        return;
    // The working entity's points or faces.
    if (ReEntity* working = part->m_Wizard.m_pWorkingEntity; working && part->m_ScanModel.m_Model.Contains(working)) {
        // The flags on the points, the count of selected points and the cloud's own flags describe
        // the same selection, so they are cleared together. Leaving one behind would make the
        // cloud look partly selected.
        if (auto* cloud = dynamic_cast<RePointCloud*>(working)) {
            for (int i = 0; i < cloud->GetNumOfPoints(); ++i)
                cloud->GetPointAt(i).SetSelected(0);
            cloud->m_nNumOfSelectedPoints = 0;
            cloud->SetFlag(RE_FLAG_ELEMENT_SELECTION, 0);
            cloud->SetSelected(0);
        } else if (auto* mesh = dynamic_cast<ReMesh*>(working)) {
            for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
                mesh->GetFaceAt(f).SetSelected(0);
            // The vertices' selection follows from that of the faces, so it is brought up to date
            // only after every face has been cleared.
            CDocView::SyncSelectedVertices(*mesh);
            mesh->SetSelected(0);
        }
    }
    AutoSurfacePageClearSelection(part->m_Pages.m_pAutoSurfacePage);
    // The pages' lists let go of their selection as when a list is cleared.
    if (addin && addin->m_PageManager.GetSafeHwnd())
        addin->m_PageManager.PostMessage(WM_LIST_ITEMS_REMOVED, 0, 0);
}

// The culling page's border mode takes the region tools' outlines.
bool AddinServices::PageRegionTool(CKestoraDocument* doc, CDocView* view, const std::vector<ViewPoint>& outline,
                                   bool add, bool rectangle)
{
    // False leaves the outline to the caller's own region selection. True means the page has
    // claimed it, whatever the selection then finds.
    CKestoraPart* part = PartOf(doc);
    auto* page = part ? static_cast<uiCullDataPage_c*>(PageInSlot(part->m_Pages, &uiPageSlots_c::m_pCullDataPage))
                      : nullptr;
    if (!page || !view || !page->BorderMode())
        return false;
    std::vector<std::array<int, 2>> points;
    points.reserve(outline.size());
    for (const ViewPoint& p : outline)
        points.push_back({p.x, p.y});
    // Built from the matrices and viewport stored in the view, so the outline's screen points are
    // matched against the picture the view last recorded.
    const auto window = WindowMatrixOf(view->m_adModelView, view->m_adProjection, view->m_anViewport);
    ComBarrier([&] { page->SelectInScreenRegion(points, add, rectangle, window); });
    return true;
}

bool AddinServices::ViewDrawingAllowed() { return IsViewDrawingAllowed(); }

void AddinServices::DistanceBandColour(int band, unsigned char rgb[3])
{
    // Bands outside the table take the nearest end: band -2 gets the first colour, and a band
    // equal to kDeviationColorCount gets the last one.
    const ReColor& c = s_DeviationColors[std::clamp(band, 0, kDeviationColorCount - 1)];
    rgb[0] = static_cast<unsigned char>(c.GetRed());
    rgb[1] = static_cast<unsigned char>(c.GetGreen());
    rgb[2] = static_cast<unsigned char>(c.GetBlue());
}

// Fills the structure with pointers into the active part, which stay valid only as long as that
// part does. On false the structure is untouched and must not be read as an answer.
bool AddinServices::ActivePart(uiPagePart& out)
{
    CKestoraPart* part = ActivePartObject();
    if (!part)
        return false;
    out.part = part;
    out.pages = &part->m_Pages;
    out.wizard = &part->m_Wizard;
    out.doc = part->m_pHostDoc;
    return true;
}

void AddinServices::OpenStep(CKestoraPart* part, int step)
{
    // A null part and a part without an add-in end the same way: no page is opened.
    if (CReveng* addin = part ? part->m_pAddin : nullptr)
        addin->ShowStepPage(step);
}

void AddinServices::UpdatePopupMenus(CKestoraPart* part)
{
    if (part)
        part->UpdatePopupMenus();
}

// Only a scan the scanning application handed over is imported: a stray
// message must not make an empty part.
void AddinServices::ImportScan(CReveng* addin)
{
    if (addin && !addin->m_strPendingScanFile.empty())
        addin->ImportConnectorScan();
}

// Clears up after a worker whose result is not wanted. The temporary objects go only if there is
// still a part, but the cancel flag and the dialog are process-wide and are reset in either case.
void AddinServices::AbandonWorkerResult(CKestoraPart* part)
{
    if (part)
        part->m_ScanModel.RemoveAllTempObjects(1);
    // Left set, the flag would still read as a cancel when the next job begins.
    g_bCancelProgress = 0;
    ::DestroyProgressDialog();
}

void AddinServices::DestroyProgressDialog() { ::DestroyProgressDialog(); }

void AddinServices::ShowWorkingEntity(CKestoraPart* part)
{
    if (part)
        part->m_FeatureManager.SetEntityShown(part->m_Wizard.m_pWorkingEntity, 1);
}

bool AddinServices::GestureOrigin(CKestoraPart* part, int& x, int& y)
{
    if (!ActiveViewOf(part))
        return false;
    x = y = 0;  // the controller reports no gesture position yet
    return true;
}

void AddinServices::RedrawViews(IKestoraDoc* doc) { RedrawDocumentViews(doc); }

CKestoraREFeatureManager* AddinServices::FeatureManager(CKestoraPart* part)
{
    return part ? &part->m_FeatureManager : nullptr;
}

CTalvexModel* AddinServices::Model(CKestoraPart* part) { return part ? &part->m_ScanModel : nullptr; }

int* AddinServices::PickFilter(CKestoraPart* part) { return part ? &part->m_nPickFilter : nullptr; }

std::list<ReObject*>* AddinServices::TempObjects(CKestoraPart* part)
{
    return part ? &part->m_ScanModel.m_TempObjects : nullptr;
}

// Without a part the structure stays as the caller set it up, so its pointers must be initialised
// beforehand. The selection box and tool mode are the same objects that PartSettings hands to the
// views.
void AddinServices::MeshPrepState(CKestoraPart* part, MeshPrepPart& out)
{
    if (part) {
        out.model = &part->m_ScanModel;
        out.features = &part->m_FeatureManager;
        out.wizard = &part->m_Wizard;
        out.toolMode = &part->m_nToolMode;
        out.selectionBox = &part->m_SelectionBox;
        out.split = &part->m_MeshSplit;
    }
}

CDocView* AddinServices::ActiveView(CKestoraPart* part) { return ActiveViewOf(part); }
void AddinServices::ResetSelection(CKestoraPart* part)
{
    if (part)
        part->ResetSelection();
}

void AddinServices::RestoreTextureFlags(CKestoraPart* part)
{
    if (part)
        part->RestoreTextureFlags();
}

void AddinServices::DeletePendingObjects(CKestoraPart* part)
{
    if (part)
        part->DeletePendingObjects();
}

bool AddinServices::HasWorkerFrame() { return true; }

// Opens the frame around a worker and must be paired with EndWorkerProgress, which enables the
// main window again. Any earlier dialog is destroyed first, because the global pointer to it is
// overwritten next.
void AddinServices::BeginWorkerProgress(const std::wstring& title)
{
    ::DestroyProgressDialog();
    g_pProgressDialog = new uiProgressBarDlg_c(nullptr);
    g_pProgressDialog->Show(true);
    g_pProgressDialog->SetText(title);
    // Remembered rather than looked up again at the end, so that exactly the window disabled here
    // is the one enabled later.
    g_hDisabledFrame = HostFrameWindow();
    if (g_hDisabledFrame)
        ::EnableWindow(g_hDisabledFrame, FALSE);
    CKestoraPart* part = ActivePartObject();
    g_pWorkerAddin = part ? part->m_pAddin : nullptr;
}

ReProgressCallback AddinServices::WorkerProgressCallback() { return &DialogProgressCallback; }

// Posted rather than sent, so the call returns at once and the page manager handles the end in its
// own message loop. Nothing is posted if no part was active when the worker began.
void AddinServices::PostWorkerDone()
{
    if (g_pWorkerAddin)
        g_pWorkerAddin->m_PageManager.PostMessage(WM_WORKER_DONE, 1, 0);
}

void AddinServices::EndWorkerProgress()
{
    // The main window is enabled before the dialog goes, because Windows cannot activate a
    // disabled window and would otherwise give the activation to some other one.
    if (g_hDisabledFrame)
        ::EnableWindow(g_hDisabledFrame, TRUE);
    g_hDisabledFrame = nullptr;
    g_pWorkerAddin = nullptr;
    ::DestroyProgressDialog();
}

// The address of the process-wide flag itself, the same one that AbandonWorkerResult resets, so a
// worker polling it sees a cancel as soon as it is set.
ReCancelFlag* AddinServices::CancelFlag() { return &g_bCancelProgress; }
