// The add-in's automation interface: every method Kestora (or a macro) can
// call by name, with the commands that are not page launchers or file
// commands, and the two broker queries.
#include "addin/CReveng.h"

#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "curve/uiCurveSectionPage.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "hostgeometry/HostGeometry.h"
#include "meshprep/uiMeshManipulationPage.h"
#include "kernel/ReAux.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "meshprep/uiMergeMeshPage.h"
#include "pages/uiPageLaunch.h"
#include "surface/SurfaceCommon.h"
#include "surface/uiASEWizardPage.h"
#include "view/CDocView.h"

#include <iterator>
#include <memory>

namespace {

// RunCallback picks the handler from this kind alone and the handler then compares the name again,
// so an entry needs both the right kind here and a branch for its exact name in that handler.
enum class MethodKind { Command, Enable, File, Callback, Wizard };

struct Method {
    const wchar_t* name;
    MethodKind kind;
};

// In interface order: the dispatch id of a method is its position, from 1.
constexpr Method kMethods[] = {
    {L"Hide", MethodKind::Command},
    {L"Show", MethodKind::Command},
    {L"OpenFile", MethodKind::File},
    {L"REMeshPrepWizard", MethodKind::Wizard},
    {L"LassoSelect", MethodKind::Command},
    {L"LassoSelectUpdate", MethodKind::Enable},
    {L"DeleteObject", MethodKind::Command},
    {L"RectangleSelect", MethodKind::Command},
    {L"RectangleSelectUpdate", MethodKind::Enable},
    {L"PaintbrushSelect", MethodKind::Command},
    {L"PaintbrushSelectUpdate", MethodKind::Enable},
    {L"EmptyCommandA", MethodKind::Command},
    {L"MeasureRadiusUpdate", MethodKind::Enable},
    {L"EmptyCommandB", MethodKind::Command},
    {L"AlwaysDisabledUpdate", MethodKind::Enable},
    {L"FitPlane", MethodKind::Command},
    {L"FitCylinder", MethodKind::Command},
    {L"FitSphere", MethodKind::Command},
    {L"FitCone", MethodKind::Command},
    {L"ImportDrumlinScan", MethodKind::Wizard},
    {L"InvertSelection", MethodKind::Command},
    {L"ExportSTLDialog", MethodKind::File},
    {L"SurfWizard", MethodKind::Wizard},
    {L"ToggleSectionView", MethodKind::Command},
    {L"ToggleSectionViewUpdate", MethodKind::Enable},
    {L"ShowTexture", MethodKind::Command},
    {L"HideTexture", MethodKind::Command},
    {L"AddPointAtPick", MethodKind::Command},
    {L"OnOptionsPressMesh", MethodKind::File},
    {L"MeshSplit", MethodKind::Wizard},
    {L"HideAll", MethodKind::Command},
    {L"ShowAll", MethodKind::Command},
    {L"ShowDatumPlane", MethodKind::Command},
    {L"HideDatumPlane", MethodKind::Command},
    {L"MeshPrepWizardUpdate", MethodKind::Enable},
    {L"SurfaceWizardUpdate", MethodKind::Enable},
    {L"DrumlinScanUpdate", MethodKind::Enable},
    {L"EmptyCommandC", MethodKind::Command},
    {L"PreMeshWizard", MethodKind::Wizard},
    {L"SurfaceWizard", MethodKind::Wizard},
    {L"OnOptionsPressPntCld", MethodKind::File},
    {L"SaveAsXYZ", MethodKind::File},
    {L"SaveAsWRL", MethodKind::File},
    {L"SaveAsSTL", MethodKind::File},
    {L"SaveAs3DS", MethodKind::File},
    {L"ShowAllHiddenSurf", MethodKind::Command},
    {L"appCallbackFunction", MethodKind::Callback},
    {L"DevAnalysis", MethodKind::Wizard},
    {L"DeviationAnalysisUpdate", MethodKind::Enable},
    {L"CurveWizard", MethodKind::Wizard},
    {L"CurveWizardUpdate", MethodKind::Enable},
    {L"MergeMesh", MethodKind::Wizard},
    {L"MeshManipulate", MethodKind::Wizard},
    {L"MeshManipulateUpdate", MethodKind::Enable},
    {L"SaveAsOBJ", MethodKind::File},
    {L"ShowTextureForAll", MethodKind::Command},
    {L"HideTextureForAll", MethodKind::Command},
};
// Catches an entry added or dropped without thought, but not two entries swapped. Since the id is
// the position, an entry put in the middle moves the ids of all later ones; "Hide" is 1 and
// "HideTextureForAll" is 57.
static_assert(std::size(kMethods) == 57);

// Turns the 1-based id into a 0-based index: id 2 gives kMethods[1], "Show". Ids of 0, below 0 or
// above 57 give null, which RunCallback answers with DISP_E_MEMBERNOTFOUND.
const Method* MethodOf(DISPID id)
{
    return id >= 1 && id <= static_cast<DISPID>(std::size(kMethods)) ? &kMethods[id - 1] : nullptr;
}

// The out int of an enable method: its first argument, passed by reference.
LONG* OutLong(DISPPARAMS* params, UINT index = 0)
{
    VARIANT* v = DispArg(params, index);
    // The type must match exactly. A long passed by value, or a reference to another type, gives
    // null, and EnableCallback then writes its answer to a local variable.
    if (v && v->vt == (VT_BYREF | VT_I4))
        return v->plVal;
    return nullptr;
}

// Gives an empty pointer while there is no application object or no active document. Callers hand
// the result straight to FindPartDocument, so they depend on its return value before using the
// document.
CComPtr<IKestoraDoc> ActiveDocument()
{
    CComPtr<IKestoraDoc> doc;
    if (g_pKestoraApp)
        g_pKestoraApp->QueryActiveDocument(&doc);
    return doc;
}

// Gives null when FindDocView finds no controller for the active view, so each caller has to test
// the result before using it.
CDocView* ActiveViewController(IKestoraDoc* doc)
{
    CComPtr<IKestoraModelView> view;
    if (doc)
        doc->QueryActiveView(&view);
    CDocView* controller = nullptr;
    FindDocView(doc, view, &controller);
    return controller;
}

// Tree and graphics updates off, feature-tree events silenced, for the
// lifetime of the object.
class QuietHostUpdates {
public:
    // The document must not be null, as it is used without a test; both users create the object
    // after FindPartDocument has succeeded. The feature manager and the view may each be missing,
    // and are then left out.
    explicit QuietHostUpdates(IKestoraDoc* doc) : m_Guard(g_bFeatureTreeEvents)
    {
        doc->QueryActiveView(&m_pView);
        doc->QueryFeatureManager(&m_pManager);
        if (m_pManager)
            m_pManager->EnableTreeUpdate(VARIANT_FALSE);
        if (m_pView)
            m_pView->EnableGraphicsUpdate(VARIANT_FALSE);
    }
    // This body runs before the members are destroyed, so the tree and the graphics are switched
    // on again while m_Guard still silences the feature-tree events. Both are set to on rather
    // than to an earlier state, so with two nested objects the end of the inner one would already
    // switch updates on.
    ~QuietHostUpdates()
    {
        if (m_pManager)
            m_pManager->EnableTreeUpdate(VARIANT_TRUE);
        if (m_pView)
            m_pView->EnableGraphicsUpdate(VARIANT_TRUE);
    }

private:
    GuardOff m_Guard;
    CComPtr<IKestoraModelView> m_pView;
    CComPtr<IKestoraFeatureManager> m_pManager;
};

// The count is read again on each turn and null entries are passed over. The callback should not
// remove entities, because the index would then skip some; DeleteObject only collects here and
// deletes afterwards.
template <class F>
void ForEach(const ReModel& model, ReModel::EntityKind kind, F f)
{
    for (int i = 0; i < model.GetNumOf(kind); ++i)
        if (ReEntity* e = model.GetEntityOf(kind, i))
            f(e);
}

// On success the variant owns the new array, and clearing the variant frees it. On failure the
// variant is left as it was. Its former content is not released, so callers pass an empty or
// freshly cleared one.
HRESULT DoublesVariant(const double* values, ULONG count, VARIANT* out)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, count);
    if (!array)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        // The variant has not taken the array over yet, so this path must free it itself.
        SafeArrayDestroy(array);
        return E_FAIL;
    }
    std::copy(values, values + count, static_cast<double*>(data));
    SafeArrayUnaccessData(array);
    out->vt = VT_ARRAY | VT_R8;
    out->parray = array;
    return S_OK;
}

} // namespace

// --- the dispatch table ---------------------------------------------------------------

std::vector<std::wstring> CReveng::MethodNames()
{
    std::vector<std::wstring> names;
    for (const Method& m : kMethods)
        names.emplace_back(m.name);
    return names;
}

// Resolves one name per call and no argument names, so any other count is E_INVALIDARG. The
// comparison is case-sensitive: "Show" gives id 2, "show" gives DISPID_UNKNOWN with
// DISP_E_UNKNOWNNAME.
HRESULT CReveng::CallbackIds(LPOLESTR* names, UINT count, DISPID* ids)
{
    if (!names || !ids || count != 1 || !names[0])
        return E_INVALIDARG;
    for (DISPID id = 1; id <= static_cast<DISPID>(std::size(kMethods)); ++id)
        if (std::wstring(kMethods[id - 1].name) == names[0]) {
            ids[0] = id;
            return S_OK;
        }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

// Arguments are unpacked here and the handlers get plain values. The handler's own result goes
// back to the caller unchanged, including S_FALSE for a command that had nothing to work on.
HRESULT CReveng::RunCallback(DISPID id, DISPPARAMS* params)
{
    const Method* method = MethodOf(id);
    if (!method)
        return DISP_E_MEMBERNOTFOUND;
    const std::wstring name = method->name;
    switch (method->kind) {
    case MethodKind::Callback: {
        // The answer is the argument at index 3. If it is not a reference to a long,
        // appCallbackFunction gets a null pointer instead.
        VARIANT* answer = DispArg(params, 3);
        return appCallbackFunction(DispLong(params, 0),
                                   answer && answer->vt == (VT_BYREF | VT_I4) ? answer->plVal : nullptr);
    }
    case MethodKind::File:
        if (name == L"OpenFile")
            return OpenFile(DispText(params, 0));
        if (name == L"ExportSTLDialog")
            return ExportSTLDialog();
        if (name == L"OnOptionsPressMesh")
            return OnOptionsPressMesh();
        if (name == L"OnOptionsPressPntCld")
            return OnOptionsPressPntCld();
        // What is left are the five SaveAs entries (XYZ, WRL, STL, 3DS, OBJ), told apart by the
        // name passed on. A new File entry without its own test above would land here as well.
        return SaveAsFile(name, DispText(params, 0));
    case MethodKind::Enable:
        return EnableCallback(name, OutLong(params));
    case MethodKind::Wizard:
        // The scan command starts the scanning application.
        if (name == L"ImportDrumlinScan")
            return ImportDrumlinScan();
        return WizardCommand(name);
    case MethodKind::Command:
        return RunCommand(name);
    }
    return DISP_E_MEMBERNOTFOUND;
}

// The answers written here are 0 for disabled, 1 for available and 3 for available and switched
// on. Names that are neither fixed nor view tools go on to CommandUpdate.
HRESULT CReveng::EnableCallback(const std::wstring& name, LONG* answer)
{
    // Gives the branches below somewhere to write when the caller passed no usable out argument,
    // so none of them has to test the pointer.
    LONG ignored = 0;
    if (!answer)
        answer = &ignored;
    if (name == L"MeasureRadiusUpdate") {
        *answer = 1;
        return S_OK;
    }
    if (name == L"AlwaysDisabledUpdate") {
        *answer = 0;
        return S_OK;
    }
    const bool tool = name == L"LassoSelectUpdate" || name == L"RectangleSelectUpdate" ||
                      name == L"PaintbrushSelectUpdate" || name == L"ToggleSectionViewUpdate";
    if (!tool)
        return CommandUpdate(name, answer);
    CComPtr<IKestoraDoc> doc = ActiveDocument();
    CKestoraPart* part = nullptr;
    CDocView* view = FindPartDocument(doc, &part) ? ActiveViewController(doc) : nullptr;
    // Without a part or a view the answer is not written and keeps what the caller put in. Only
    // the lasso and section names report this with S_FALSE.
    if (!part || !view)
        return name == L"LassoSelectUpdate" || name == L"ToggleSectionViewUpdate" ? S_FALSE : S_OK;
    if (name == L"ToggleSectionViewUpdate") {
        *answer = view->m_bSectionOn ? 3 : 1;
        return S_OK;
    }
    // Kestora's own view tools, switched on in its preferences, take the
    // tool mode from the add-in's tools.
    if (name == L"RectangleSelectUpdate")
        view->UpdateToolModeFromHost();
    // The same numbers that SelectionTool stores in m_nToolMode: 5 for the lasso, 4 for the
    // rectangle, 8 for the paintbrush. With the lasso on, its answer is 3 and the other two get 1.
    // The mode is read after UpdateToolModeFromHost, which may have changed it.
    const int want = name == L"LassoSelectUpdate" ? 5 : name == L"RectangleSelectUpdate" ? 4 : 8;
    *answer = part->m_nToolMode == want ? 3 : 1;
    return S_OK;
}

// A command while another page of the part is open only brings the context
// menu up to date.
static bool PartBusy(CKestoraPart* part)
{
    // A true result tells the caller to stop; the callers then report S_OK, so the refused command
    // does not look like an error to the host.
    if (!part->IsBusy())
        return false;
    part->UpdatePopupMenus();
    return true;
}

// Lets go of the part's page in the slot, if any, before a new one.
static void ReleasePartPage(CKestoraPart* part, uiPageSlot slotMember)
{
    if (IKestoraPageHandler5* slot = part->m_Pages.*slotMember) {
        // Holds a reference of its own during the call. ReleaseSlot gives up the slot's reference,
        // and if that were the last one the page would be destroyed while its own method is still
        // running.
        CComPtr<IKestoraPageHandler5> previous(slot);
        static_cast<uiBaseWizardPage_c*>(previous.p)->ReleaseSlot();
    }
}

// Puts a new page of the part in its slot and shows it; S_FALSE, with the
// slot empty again, when the host refuses the page.
static HRESULT ShowPartPage(CKestoraPart* part, CComPtr<uiBaseWizardPage_c> page, uiPageSlot slotMember)
{
    if (!page)
        return E_OUTOFMEMORY;
    // A reference to the part's own member, so the assignment below fills the slot itself. An
    // earlier page must have been released first, or its reference would be lost.
    IKestoraPageHandler5*& slot = part->m_Pages.*slotMember;
    slot = page;
    // The slot is a raw pointer that owns a reference, so it is counted by hand. The smart pointer
    // parameter drops its own reference on return, and the page then lives through the slot.
    slot->AddRef();
    // These links are set before CreatePage because ReleaseSlot takes no arguments: the page has
    // to know its slot by then, also on the refused path just below.
    page->m_pSlots = &part->m_Pages;
    page->m_Slot = slotMember;
    page->m_pPart = part;
    page->m_pHostDoc = part->m_pHostDoc;
    if (!page->CreatePage()) {
        page->ReleaseSlot();
        return S_FALSE;
    }
    return S_OK;
}

// Every launcher first ends a polygon outline the user is drawing in one of
// the part's views: the page takes the view from the tool.
static void EndPolygonOutlines(CKestoraPart* part)
{
    // The map can hold a view whose controller is null, hence the test.
    for (const auto& [view, controller] : part->m_Views)
        if (controller)
            controller->EndPolygonOutline();
}

// Switches the selection in Kestora's feature tree off while the page picks.
static void ResetTreeSelection(IKestoraDoc* doc)
{
    CComPtr<IKestoraFeatureManager> tree;
    if (doc && SUCCEEDED(doc->QueryFeatureManager(&tree)) && tree)
        tree->ResetTreeSelection(VARIANT_FALSE);
}

// The document's state flag as the page found it, for the page's close.
static void StoreDocumentFlag(CKestoraPart* part)
{
    // The flag stays 0 when the part has no host document, so the wizard state never receives an
    // unset value.
    VARIANT_BOOL flag = 0;
    if (part->m_pHostDoc)
        part->m_pHostDoc->QueryStateFlag(&flag);
    part->m_Wizard.m_bDocumentFlag = flag;
}

// The tool pages (deviation, merge, manipulation): a new page each time
// (replacing the part's previous one of the class), refused while another
// page of the part is open, the meshes picked one by one (a pick toggles).
HRESULT CReveng::OpenToolPage(CKestoraPart* part, uiPageSlot slot, CComPtr<uiBaseWizardPage_c> page)
{
    // The outline and the tree selection are dealt with before the busy test, so they take effect
    // even when the page is then refused. The caller has already created the new page; on a
    // refusal it goes away with the smart pointer.
    EndPolygonOutlines(part);
    if (slot == &uiPageSlots_c::m_pDeviationPage)
        ResetTreeSelection(part->m_pHostDoc);
    EnsurePageManager();
    if (PartBusy(part))
        return S_OK;
    ReleasePartPage(part, slot);
    // Clears what an earlier page was working on before the new page is created, so that the new
    // one does not start on an old entity.
    part->m_Wizard.m_pWorkingEntity = nullptr;
    part->m_Wizard.m_pWorkingSubEntity = nullptr;
    // When the host refuses the page, the pick filter and the stored document flag stay as they
    // were, because both are set only after success.
    const HRESULT hr = ShowPartPage(part, std::move(page), slot);
    if (hr != S_OK)
        return hr;
    part->SetPickFilter(48, 1, SCM_TOGGLE);
    StoreDocumentFlag(part);
    return S_OK;
}

// The curve page: one per part; the command shows it again while it is open.
static HRESULT OpenCurvePage(CKestoraPart* part)
{
    EndPolygonOutlines(part);
    ResetTreeSelection(part->m_pHostDoc);
    // There are three cases: an open curve page is shown again through the same object, a free
    // part gets a new page, and a part busy with another page gets none but still returns S_OK.
    // The menus are brought up to date in each case.
    HRESULT hr = S_OK;
    if (IKestoraPageHandler5* open = part->m_Pages.m_pCurvePage)
        hr = static_cast<uiBaseWizardPage_c*>(open)->CreatePage() ? S_OK : S_FALSE;
    else if (!part->IsBusy())
        hr = ShowPartPage(part, CreateWizardPage<uiCurveSectionPage_c>(), &uiPageSlots_c::m_pCurvePage);
    part->UpdatePopupMenus();
    return hr;
}

// The four tool and curve names are handled first and return at once. The rest are turned into a
// wizard step and checked against the step table before any page state is touched.
HRESULT CReveng::WizardCommand(const std::wstring& name)
{
    CComPtr<IKestoraDoc> doc = ActiveDocument();
    CKestoraPart* part = nullptr;
    if (!FindPartDocument(doc, &part))
        return S_FALSE;
    if (name == L"DevAnalysis")
        return OpenToolPage(part, &uiPageSlots_c::m_pDeviationPage, CreateWizardPage<uiDeviationAnalysisPage_c>());
    if (name == L"CurveWizard")
        return OpenCurvePage(part);
    if (name == L"MergeMesh")
        return OpenToolPage(part, &uiPageSlots_c::m_pMergeMeshPage, CreateWizardPage<uiMergeMeshPage_c>());
    if (name == L"MeshManipulate")
        return OpenToolPage(part, &uiPageSlots_c::m_pMeshManipulationPage,
                            CreateWizardPage<uiMeshManipulationPage_c>());
    const bool startPage = name == L"REMeshPrepWizard" || name == L"PreMeshWizard" || name == L"SurfWizard" ||
                           name == L"SurfaceWizard";
    // The four start names give WS_START and "MeshSplit" gives WS_SPLIT. Any other name gives -1,
    // which leaves row null and ends in the refusal below.
    const int step = startPage ? WS_START : name == L"MeshSplit" ? WS_SPLIT : -1;
    const uiStepPage* row = step >= 0 ? StepPage(step) : nullptr;
    // The surface wizard needs its own first step beyond the shared start page.
    const bool surfaceWizard = startPage && name != L"REMeshPrepWizard" && name != L"PreMeshWizard";
    // Looked up before the start page opens, so that "SurfWizard" is refused up front when its
    // first own step has no create function, instead of leaving the user stuck after the shared
    // start page. Mesh preparation ignores this row.
    const uiStepPage* surfaceRow = StepPage(WS_SURFACE);
    if (!row || !row->create || (surfaceWizard && !(surfaceRow && surfaceRow->create))) {
        // The wizard's pages are not part of this build.
        if (part->IsBusy()) {
            part->UpdatePopupMenus();
            return S_OK;
        }
        AskUserResource(kIdsWizardNotAvailable, kestora::kIconInformation, 0);
        return E_NOTIMPL;
    }
    // A split is a single step: it goes straight to its page without wizard.Start, so the wizard's
    // kind and the undo record of an earlier split are not reset here.
    if (step == WS_SPLIT)
        return ShowStepPage(WS_SPLIT);
    // The wizard start: mesh preparation (mode 1) or the surface wizard (mode 0).
    EndPolygonOutlines(part);
    ResetTreeSelection(doc);
    EnsurePageManager();
    // A command while a page is open only brings the context menu up to date.
    if (part->IsBusy()) {
        part->UpdatePopupMenus();
        return S_OK;
    }
    uiWizardState_s& wizard = part->m_Wizard;
    // Start comes before ShowStepPage so that the shared start page already finds which of the two
    // wizards it belongs to.
    wizard.Start(name == L"REMeshPrepWizard" || name == L"PreMeshWizard" ? uiWizardKind::MeshPreparation
                                                                         : uiWizardKind::Surface);
    // A split of an earlier run can no longer be taken back.
    part->m_MeshSplit.m_pSplitRecord.reset();
    part->m_MeshSplit.m_bUndoSplit = 0;
    ShowStepPage(WS_START);
    StoreDocumentFlag(part);
    return S_OK;
}

// The order of the branches matters: the empty commands need no document, the datum plane commands
// need only a document, and everything after FindPartDocument can rely on a part.
HRESULT CReveng::RunCommand(const std::wstring& name)
{
    if (name == L"EmptyCommandA" || name == L"EmptyCommandB" || name == L"EmptyCommandC")
        return S_OK;
    CComPtr<IKestoraDoc> doc = ActiveDocument();
    if (name == L"ShowDatumPlane" || name == L"HideDatumPlane") {
        // Tested before the part lookup, so these two work on any active document. Without a
        // document they do nothing and still succeed.
        if (doc)
            name == L"ShowDatumPlane" ? doc->ShowReferencePlanes() : doc->HideReferencePlanes();
        return S_OK;
    }
    CKestoraPart* part = nullptr;
    if (!FindPartDocument(doc, &part)) {
        // A pick without a part counts as nothing to do, while the other commands report S_FALSE.
        if (name == L"AddPointAtPick")
            return S_OK;
        return S_FALSE;
    }
    ReModel& model = part->m_ScanModel.m_Model;
    CKestoraREFeatureManager& features = part->m_FeatureManager;

    if (name == L"Hide" || name == L"Show" || name == L"HideAll" || name == L"ShowAll") {
        if (model.IsEmpty())
            return S_OK;
        {
            // The inner block ends this object before the redraws below; inside the block the
            // graphics updates are still off and a redraw could show nothing.
            QuietHostUpdates quiet(doc);
            // The set of shown entities is about to change, so a section computed from the old set
            // must not be used again.
            part->m_bSectionCacheValid = 0;
            // HideAll and ShowAll call the same two methods as Hide and Show and differ by this
            // argument. HideAll also leaves the pending surfaces of the extraction page alone.
            const int withSub = name == L"HideAll" || name == L"ShowAll" ? 1 : 0;
            // The open extraction page hides its selected results itself.
            if (name == L"Hide")
                if (uiASEWizardPage_c* page = OpenExtractionPage(&part->m_Pages))
                    page->HidePendingSurfaces();
            if (name == L"Hide" || name == L"HideAll")
                features.HideSelectedEntities(withSub);
            else
                features.ShowSelectedEntities(withSub);
        }
        VARIANT_BOOL redrawSwitch = VARIANT_FALSE;
        // Only when the switch can be read and is on is it turned off for one extra redraw and
        // then on again. In every case the plain redraw after this block follows, with the user's
        // setting back in place.
        if (g_pKestoraApp && SUCCEEDED(g_pKestoraApp->ReadSettingSwitch(131, &redrawSwitch)) && redrawSwitch) {
            g_pKestoraApp->WriteSettingSwitch(131, VARIANT_FALSE);
            RedrawDocumentViews(doc);
            g_pKestoraApp->WriteSettingSwitch(131, VARIANT_TRUE);
        }
        RedrawDocumentViews(doc);
        part->UpdatePopupMenus();  // what is shown decides between Show and Hide
        return S_OK;
    }
    if (name == L"InvertSelection") {
        if (!model.IsEmpty()) {
            features.InvertSelection();
            RedrawDocumentViews(doc);
        }
        return S_OK;
    }
    if (name == L"LassoSelect" || name == L"RectangleSelect" || name == L"PaintbrushSelect")
        return SelectionTool(part, doc, name);
    if (name == L"DeleteObject")
        return DeleteObject(part, doc);
    if (name == L"FitPlane" || name == L"FitCylinder" || name == L"FitSphere" || name == L"FitCone") {
        // The region to fit: the first shown, selected mesh, else sub-mesh,
        // that is not a preview. Without one there is nothing to do.
        ReEntity* region = nullptr;
        // The kinds are tried in this order and ForEach cannot stop early, so the test for an
        // empty region keeps the first match. With mesh 5 and sub-mesh 2 both selected, mesh 5 is
        // fitted.
        for (ReModel::EntityKind kind : {ReModel::EK_MESH, ReModel::EK_SUBMESH})
            ForEach(model, kind, [&](ReEntity* e) {
                if (!region && !(e->m_dwFlag & RE_FLAG_TEMPORARY) && e->IsShown() && e->IsSelected())
                    region = e;
            });
        if (!region)
            return S_OK;
        // Fitting goes through the part's surface-extraction page; without
        // an open one nothing is tried, and the user is told where to fit.
        uiASEWizardPage_c* page = OpenExtractionPage(&part->m_Pages);
        if (!page) {
            AskUserResource(kIdsFitNeedsExtractionPage, kestora::kIconInformation, 0);
            return S_FALSE;
        }
        // The last branch can only be "FitCone", because the enclosing test lets just these four
        // names in.
        const ObjectType type = name == L"FitPlane"      ? OT_QUADRICPLANE
                                : name == L"FitCylinder" ? OT_QUADRICCYLINDER
                                : name == L"FitSphere"   ? OT_QUADRICSPHERE
                                                         : OT_QUADRICCONE;
        // The failure reason is read straight after the failed fit. A page without a set gives an
        // empty reason, so the text is then built from the command's message alone.
        if (!page->FitEntity(region, type)) {
            // The command's message, then why the fit made nothing.
            const std::wstring text =
                surface::RefusalText(kIdsFitFailed, page->m_pSet ? page->m_pSet->m_LastFailure.reason : std::string());
            if (g_pKestoraApp)
                g_pKestoraApp->TellUser(CComBSTR(text.c_str()), kestora::kIconInformation);
            return S_FALSE;
        }
        return S_OK;
    }
    if (name == L"ToggleSectionView") {
        CDocView* view = ActiveViewController(doc);
        if (model.IsEmpty() || !view)
            return S_OK;
        // The switch belongs to the view, not the part, so two views of one part can differ. A
        // plane is inserted only on the way from off to on.
        view->m_bSectionOn = view->m_bSectionOn ? 0 : 1;
        if (view->m_bSectionOn) {
            model.CalculateBoxForAddIn();
            const ReBox box = model.GetMinMaxBox();
            RePoint<double> low, high;
            box.GetMinMax(low, high);
            // The plane lies across z at the middle of the model box: low (0, 0, 10) and high (40,
            // 20, 30) give the centre (20, 10, 20), so the section is at z = 20.
            const RePoint<double> centre((low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2);
            ReAuxPlane plane(ReVector<double>(0, 0, 1), centre);
            plane.CalculateFourCornerPoints(box);
            CComVariant corners[3];
            // Three corners are enough to fix the plane, so the fourth is not passed. Each
            // CComVariant frees its array when the block ends.
            for (int i = 0; i < 3; ++i) {
                const RePoint<double>& p = plane.GetCornerPoint(i);
                const double xyz[3] = {p[0], p[1], p[2]};
                DoublesVariant(xyz, 3, &corners[i]);
            }
            CComPtr<IKestoraFeature> inserted;
            doc->InsertPlaneThroughPoints(corners[0], corners[1], corners[2], 1, &inserted);
        }
        RedrawDocumentViews(doc);
        return S_OK;
    }
    if (name == L"ShowTexture" || name == L"HideTexture") {
        const int on = name == L"ShowTexture" ? 1 : 0;
        ForEach(model, ReModel::EK_MESH, [&](ReEntity* e) {
            if (!e->IsShown() || !e->IsSelected())
                return;
            static_cast<ReMesh*>(e)->m_nTextureShown = on;
        });
        doc->Refresh();  // the features show the new state
        RedrawDocumentViews(doc);
        return S_OK;
    }
    if (name == L"ShowTextureForAll" || name == L"HideTextureForAll") {
        const int on = name == L"ShowTextureForAll" ? 1 : 0;
        // Unlike the pair above, this one ignores the selection and asks for the textured flag
        // instead, so shown meshes without a texture keep their state.
        ForEach(model, ReModel::EK_MESH, [&](ReEntity* e) {
            if (e->IsShown() && (e->m_dwFlag & RE_FLAG_TEXTURED))
                static_cast<ReMesh*>(e)->m_nTextureShown = on;
        });
        RedrawDocumentViews(doc);
        return S_OK;
    }
    if (name == L"AddPointAtPick")
        return AddPointAtPick(part, doc);
    if (name == L"ShowAllHiddenSurf") {
        // Only the surface-extraction page holds hidden result surfaces.
        if (uiASEWizardPage_c* page = OpenExtractionPage(&part->m_Pages))
            page->ShowAllHidden();
        part->UpdatePopupMenus();
        return S_OK;
    }
    // Reached by a Command entry of kMethods that has no branch above, so adding one to the table
    // means adding a branch here too.
    return DISP_E_MEMBERNOTFOUND;
}

// The mode is kept in both the part and the view, and the two must be set together: EnableCallback
// answers from the part's copy. Mode 4 with host selection on is the resting state that the other
// tools fall back to.
HRESULT CReveng::SelectionTool(CKestoraPart* part, IKestoraDoc* doc, const std::wstring& name)
{
    CDocView* view = ActiveViewController(doc);
    if (!view)
        return name == L"PaintbrushSelect" ? S_OK : S_FALSE;
    CComPtr<IKestoraSelectionList> selection;
    doc->QuerySelectionList(&selection);
    auto hostSelection = [&](bool on) {
        if (selection)
            selection->EnableHostSelection(on ? VARIANT_TRUE : VARIANT_FALSE);
    };
    if (name == L"RectangleSelect") {
        part->m_nToolMode = 4;
        view->SetToolMode(4);
        hostSelection(true);
        return S_OK;
    }
    const int tool = name == L"LassoSelect" ? 5 : 8;
    // Choosing the tool that is already on switches it off: the lasso in mode 5 goes back to 4.
    // Choosing the paintbrush while the lasso is on goes straight to 8, and host selection stays
    // off.
    if (part->m_nToolMode == tool) {
        part->m_nToolMode = 4;
        view->SetToolMode(4);
        hostSelection(true);
        part->UpdatePopupMenus();
    } else {
        part->m_nToolMode = tool;
        view->SetToolMode(tool);
        // Drops points left from an earlier outline, so the new lasso starts empty.
        if (tool == 5)
            part->m_PendingPoints.clear();
        hostSelection(false);
    }
    return S_OK;
}

// Works in two stages: first elements are deleted inside clouds and meshes and the entities that
// must go as a whole are collected, then these are all removed in one call. The model's lists
// therefore do not change while they are being walked.
HRESULT CReveng::DeleteObject(CKestoraPart* part, IKestoraDoc* doc)
{
    // What an open page works on is not deleted behind it, by any route
    // (the view's Delete key, the command, the right-click menu).
    if (part->SelectionDeleteReachesPage()) {
        AskUserResource(kIdsDeleteUnderPage, kestora::kIconInformation, 0);
        part->UpdatePopupMenus();
        return S_FALSE;
    }
    ReModel& model = part->m_ScanModel.m_Model;
    std::vector<ReEntity*> doomed;
    ForEach(model, ReModel::EK_POINTCLOUD, [&](ReEntity* e) {
        auto* cloud = static_cast<RePointCloud*>(e);
        // A cloud selected as a whole goes entirely, so its single points need no marking.
        if (cloud->IsSelected()) {
            doomed.push_back(cloud);
            return;
        }
        int lost = 0;
        for (int i = 0; i < cloud->GetNumOfPoints(); ++i) {
            RePointCloudPoint& p = cloud->GetPointAt(i);
            // Points deleted earlier are passed over, or they would be counted twice and the cloud
            // would seem empty too soon.
            if ((p.m_dwFlag & RE_FLAG_SELECTED) && !(p.m_dwFlag & RE_FLAG_DELETED)) {
                p.m_dwFlag = (p.m_dwFlag | RE_FLAG_DELETED) & ~RE_FLAG_SELECTED;
                ++cloud->m_nNumOfDeletedPoints;
                ++lost;
            }
        }
        // When the last points go, the cloud goes too: of 1000 points with 990 deleted before,
        // selecting the other 10 brings the count to 1000. The first test keeps a cloud that never
        // had points from matching as 0 >= 0.
        if (cloud->GetNumOfPoints() > 0 && cloud->m_nNumOfDeletedPoints >= cloud->GetNumOfPoints()) {
            cloud->ClearDeletedFlag();
            doomed.push_back(cloud);
            return;
        }
        if (lost)
            cloud->CalculateBox();
        cloud->m_bDerivedDataValid = 0;
    });
    std::vector<ReMesh*> meshes;
    std::vector<ReSubMesh*> subMeshes;
    // An entity selected as a whole is queued for removal and its selected faces are ignored. The
    // others are only noted here, because deleting faces needs each mesh together with its
    // sub-meshes.
    for (ReModel::EntityKind kind : {ReModel::EK_SUBMESH, ReModel::EK_MESH})
        ForEach(model, kind, [&](ReEntity* e) {
            if (e->IsSelected())
                doomed.push_back(e);
            else if (e->m_dwFlag & RE_FLAG_ELEMENT_SELECTION) {
                if (kind == ReModel::EK_MESH)
                    meshes.push_back(static_cast<ReMesh*>(e));
                else
                    subMeshes.push_back(static_cast<ReSubMesh*>(e));
            }
        });
    for (ReMesh* mesh : meshes) {
        std::vector<ReSubMesh*> group;
        // The sub-meshes of this mesh go along with the call, since removing faces from the mesh
        // affects the sub-meshes built on it.
        ForEach(model, ReModel::EK_SUBMESH, [&](ReEntity* e) {
            if (static_cast<ReSubMesh*>(e)->GetParentMesh() == mesh)
                group.push_back(static_cast<ReSubMesh*>(e));
        });
        mesh->DeleteSelectedFaces(group);
        for (ReSubMesh* sub : group)
            if (sub->m_dwFlag & RE_FLAG_DELETED) {
                sub->m_dwFlag &= ~RE_FLAG_DELETED;
                doomed.push_back(sub);
            }
        // The mesh's own flag is only cleared; the mesh is not queued here, unlike its sub-meshes.
        mesh->m_dwFlag &= ~RE_FLAG_DELETED;
    }
    for (ReSubMesh* sub : subMeshes) {
        sub->DeleteSelectedFaces();
        if (sub->m_dwFlag & RE_FLAG_DELETED) {
            sub->m_dwFlag &= ~RE_FLAG_DELETED;
            doomed.push_back(sub);
        }
    }
    {
        // The block ends the quiet period before the menus and views are refreshed below.
        QuietHostUpdates quiet(doc);
        part->m_FeatureManager.DeleteEntities(doomed);
    }
    // Only a model with neither meshes nor clouds sends the wizard message. m_bPageManagerCreated
    // says that creation was tried, not that it worked, so the window handle is tested as well.
    // The message is posted, so it is handled after this command has returned.
    if (model.GetNumOfMeshes() == 0 && model.GetNumOfPointClouds() == 0 && m_bPageManagerCreated &&
        m_PageManager.GetSafeHwnd())
        m_PageManager.PostMessage(WM_GOTO_WIZARD_STEP, WS_ALL, static_cast<LPARAM>(-1));
    // The menu offers what is left, not what was deleted.
    part->UpdatePopupMenus();
    RedrawDocumentViews(doc);
    return S_OK;
}

HRESULT CReveng::AddPointAtPick(CKestoraPart* part, IKestoraDoc* doc)
{
    (void)part;
    // The scan point under the mouse comes from the view's picking.
    CComVariant point;
    // The latest mouse position in the active view.
    if (const CDocView* view = ActiveViewController(doc)) {
        m_nLastPickX = view->m_ptCursor.x;
        m_nLastPickY = view->m_ptCursor.y;
    }
    const HRESULT picked = QueryScanPointAt(doc, m_nLastPickX, m_nLastPickY, 0.0, &point);
    // Inside a sketch on a plane the array can hold several section points. They come nearest
    // first, and only the first three values are used below, so the nearest point is inserted.
    if (picked != S_OK || point.vt != (VT_ARRAY | VT_R8))
        return S_FALSE;
    // The two switches are read before they are changed and put back further down, whether or not
    // a sketch was found.
    VARIANT_BOOL a = VARIANT_FALSE, b = VARIANT_FALSE;
    doc->QuerySketchSwitchA(&a);
    doc->QuerySketchSwitchB(&b);
    doc->SetSketchSwitchA(VARIANT_TRUE);
    doc->SetSketchSwitchB(VARIANT_FALSE);
    doc->PrepareSketchInsert(0);
    CComPtr<IKestoraSketch> sketch;
    doc->QueryActiveSketch(&sketch);
    HRESULT result = S_FALSE;
    if (sketch) {
        double* xyz = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(point.parray, reinterpret_cast<void**>(&xyz)))) {
            CComPtr<IKestoraSketchPoint> inserted;
            sketch->InsertPoint(xyz[0], xyz[1], xyz[2], &inserted);
            // An array that is still locked cannot be destroyed, so the lock must be given back
            // before the CComVariant clears it.
            SafeArrayUnaccessData(point.parray);
        }
        result = S_OK;
    }
    doc->SetSketchSwitchA(a);
    doc->SetSketchSwitchB(b);
    // Finishing is skipped when there was no active sketch; the result is then S_FALSE and no
    // point was added.
    if (sketch) {
        doc->FinishSketchInsert();
        part->UpdatePopupMenus();
    }
    return result;
}

// --- the broker queries -------------------------------------------------------------------

HRESULT CReveng::QueryScanPoint(IUnknown* doc, long x, long y, double depth, long, VARIANT* point)
{
    // The barrier keeps C++ exceptions from crossing the COM boundary into the host. The query
    // interface below gives an empty pointer for an object that is not a Kestora document.
    return ComBarrier([&] {
        CComQIPtr<IKestoraDoc> document(doc);
        return QueryScanPointAt(document, x, y, depth, point);
    });
}

// The depth has no name because it plays no part in the result. The array holds either one picked
// point or, for a sketch on a plane, several section points, so callers must go by its length.
HRESULT CReveng::QueryScanPointAt(IKestoraDoc* doc, long x, long y, double, VARIANT* point)
{
    if (!point)
        return E_POINTER;
    // Clearing first means that S_FALSE leaves an empty variant rather than an old point. The
    // caller must pass an initialised variant, as its old content is released here.
    VariantClear(point);
    CKestoraPart* part = nullptr;
    if (!FindPartDocument(doc, &part))
        return S_FALSE;
    CDocView* view = ActiveViewController(doc);
    if (!view)
        return S_FALSE;
    // A sketch on a plane asks for the section of the scans by that plane:
    // the section points near the position, nearest first.
    CComPtr<IKestoraSketch> sketch;
    doc->QueryActiveSketch(&sketch);
    if (sketch) {
        long kind = 0;
        CComPtr<IUnknown> reference;
        sketch->QueryReference(&kind, &reference);
        RePlane* found = nullptr;
        // Kind 4 is read as a reference plane and kind 2 as a planar face. Any other kind leaves
        // the pointer null, and the query goes on to the pick on the model.
        if (kind == 4) {
            CComQIPtr<IKestoraRefPlane> plane(reference);
            PlaneFromHostRefPlane(plane, found);
        } else if (kind == 2) {
            CComQIPtr<IKestoraFace> face(reference);
            PlaneFromHostPlanarFace(face, found);
        }
        // Takes ownership of the plane made above, so that each return below frees it.
        const std::unique_ptr<RePlane> plane(found);
        long blocked = 0;
        sketch->QuerySectionBlockFlag(&blocked);
        if (plane && blocked == 0) {
            std::vector<RePoint<double>> points;
            view->IntersectModelWithPlane(*plane, points);
            // A section that has no point near the position ends the query; it does not fall back
            // to the pick on the model, which could give a point off the sketch plane.
            if (points.empty() || !view->PickNearestSectionPoint(static_cast<int>(x), static_cast<int>(y), points))
                return S_FALSE;
            std::vector<double> values;
            values.reserve(points.size() * 3);
            // Coordinates are laid end to end, so two points become six values: x, y, z of the
            // nearest, then x, y, z of the next.
            for (const RePoint<double>& p : points)
                values.insert(values.end(), {p[0], p[1], p[2]});
            return DoublesVariant(values.data(), static_cast<ULONG>(values.size()), point);
        }
    }
    RePoint<double> picked;
    if (!view->PickPointOnModel(static_cast<int>(x), static_cast<int>(y), picked))
        return S_FALSE;
    const double xyz[3] = {picked[0], picked[1], picked[2]};
    return DoublesVariant(xyz, 3, point);
}

HRESULT CReveng::QueryModelBox(IUnknown* doc, long, VARIANT* box)
{
    return ComBarrier([&]() -> HRESULT {
        if (!box)
            return E_POINTER;
        VariantClear(box);
        CComQIPtr<IKestoraDoc> document(doc);
        CKestoraPart* part = nullptr;
        // A document that is not a known part still succeeds, with the variant left empty.
        if (!FindPartDocument(document, &part))
            return S_OK;
        const ReModel& model = part->m_ScanModel.m_Model;
        ReBox united;
        bool any = false;
        for (ReModel::EntityKind kind : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH})
            ForEach(model, kind, [&](ReEntity* e) {
                // A highlighted entity counts even when it is hidden or not selected; without the
                // highlight it must be both shown and selected.
                const bool counted = (e->IsShown() && e->IsSelected()) || (e->m_dwFlag & RE_FLAG_HIGHLIGHTED);
                if (!counted)
                    return;
                e->CalculateBox();
                // The first box is copied rather than united, so the starting value of the empty
                // box cannot affect the result.
                if (!any)
                    united = e->GetMinMaxBox();
                else
                    united.UniteWith(e->GetMinMaxBox());
                any = true;
            });
        // Holds the low corner and then the high one: a box from (1, 2, 3) to (40, 20, 10) gives
        // 1, 2, 3, 40, 20, 10. When nothing counts, the six values stay zero and the call still
        // returns an array.
        double values[6] = {};
        if (any && !united.IsEmpty()) {
            RePoint<double> low, high;
            united.GetMinMax(low, high);
            for (int i = 0; i < 3; ++i) {
                values[i] = low[i];
                values[3 + i] = high[i];
            }
        }
        return DoublesVariant(values, 6, box);
    });
}
