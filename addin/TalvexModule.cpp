// The module: the object map of the add-in's classes behind the class
// factories and self-registration (classes, ProgIDs and Kestora's add-in
// entry), the unload test, and the exports of the classic Show and Hide menu
// items.
#include "io/ioScannerLibrary.h"
#include "addin/CKestoraDocument.h"
#include "addin/ComBarrier.h"
#include "addin/CKestoraSink.h"
#include "addin/CReveng.h"
#include "addin/CTalvexMacroFeature.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/DocRegistry.h"
#include "addin/DocViewModels.h"
#include "curve/uiCurveSectionPage.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "features/FeaturePartLinks.h"
#include "meshprep/uiCullDataPage.h"
#include "meshprep/uiMeshSplitPage.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageManager.h"
#include "view/CDocView.h"
#include "view/DocViewLinks.h"

#include <platform/registry.h>

#include <iterator>
#include <string>
#include <utility>

namespace {

// Kestora's release key of the add-in entry.
constexpr const wchar_t* kReleaseKey = L"SOFTWARE\\Kestora\\Kestora 31\\Addins\\";

bool SetValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Classes Kestora knows by name but never creates through the module.
class CKestoraPartClass : public CComCoClass<CKestoraPartClass, &CLSID_KestoraPart> {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEX.Part.1", L"TALVEX.Part", nullptr, THREADFLAGS_APARTMENT)
};
class CKestoraAssemblyClass : public CComCoClass<CKestoraAssemblyClass, &CLSID_KestoraAssembly> {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEX.Assembly.1", L"TALVEX.Assembly", nullptr, THREADFLAGS_APARTMENT)
};
class CKestoraDrawingClass : public CComCoClass<CKestoraDrawingClass, &CLSID_KestoraDrawing> {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEX.Drawing.1", L"TALVEX.Drawing", nullptr, THREADFLAGS_APARTMENT)
};
class CDocViewClass : public CComCoClass<CDocViewClass, &CLSID_DocView> {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEX.DocView.1", L"TALVEX.DocView", nullptr, THREADFLAGS_APARTMENT)
};

// The object map, in registration order.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Reveng, CReveng)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_KestoraPart, CKestoraPartClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_KestoraAssembly, CKestoraAssemblyClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_KestoraDrawing, CKestoraDrawingClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_DocView, CDocViewClass)
OBJECT_ENTRY(CLSID_TalvexMacroFeature, CTalvexMacroFeature)
OBJECT_ENTRY(CLSID_KestoraSink, CKestoraSink)
END_OBJECT_MAP()

// The module: its object map, and the lock every live object of the add-in
// holds (DllCanUnloadNow answers S_OK once none is left).
class CTalvexModule : public CComModule {
public:
    CTalvexModule() { Init(ObjectMap, nullptr); }
};
CTalvexModule _Module;

// Module start: tells the feature-tree manager and the view controllers how
// to reach the rest of the add-in.
__attribute__((constructor)) void TalvexInitInstance()
{
    g_hOwnResources = TalvexModuleHandle();
    FeaturePartLinks links;
    links.Application = []() -> IKestoraApp* { return g_pKestoraApp; };
    links.FindPart = [](IKestoraDoc* doc) {
        CKestoraPart* part = nullptr;
        FindPartDocument(doc, &part);
        return part;
    };
    links.ActiveConfiguration = [](CKestoraPart* part) -> const void* {
        return part ? static_cast<const void*>(part->m_pActiveConfiguration) : nullptr;
    };
    links.HidingPageOpen = [](CKestoraPart* part) -> int {
        if (!part)
            return 0;
        const uiPageSlots_c& pages = part->m_Pages;
        const bool hiding = pages.m_pSurfacePage || pages.m_pAutoSurfacePage || pages.m_pMeshDecoPage ||
                            pages.m_pExtractionPage || pages.m_pMeshSplitPage;
        return hiding ? 1 : 0;
    };
    links.LoadText = &ResString;
    links.BitmapPath = &GetBitmapPath;
    links.StartProgress = &StartProgress;
    links.Progress = &HostProgressCallback;
    links.EndProgress = &EndProgress;
    links.WizardRefs = [](CKestoraPart* part) {
        FeatureWizardRefs refs;
        if (part) {
            refs.pWorkingEntity = &part->m_Wizard.m_pWorkingEntity;
            refs.pWorkingSubEntity = &part->m_Wizard.m_pWorkingSubEntity;
            refs.pModelChangedByPage = &part->m_Wizard.m_bModelChangedByPage;
            refs.bMergePageOpen = part->m_Pages.m_pMergeMeshPage ? 1 : 0;
        }
        return refs;
    };
    links.TellUser = [](unsigned id) { AskUserResource(id, kestora::kIconInformation, kestora::kButtonsOk); };
    SetFeaturePartLinks(links);

    DocViewLinks viewLinks;
    viewLinks.AdviseViewEvents = [](IKestoraModelView* view, DocViewLinks::EventHandler handler) -> IDispatch* {
        CComPtr<CEventSink> sink = CEventSink::Create(IID_DModelViewEvents, 0, std::move(handler));
        if (!sink)
            return nullptr;
        sink->m_wMajor = HostEventLibMajor();
        sink->Advise(view);
        return sink.Detach();
    };
    viewLinks.UnadviseViewEvents = [](IDispatch* sink) {
        static_cast<CEventSink*>(sink)->Unadvise();
        sink->Release();
    };
    viewLinks.RemoveView = [](CKestoraDocument* doc, IKestoraModelView* view) { doc->RemoveView(view); };
    viewLinks.PartSettings = [](CKestoraDocument* doc) {
        DocViewPartSettings settings;
        if (auto* part = dynamic_cast<CKestoraPart*>(doc)) {
            settings.pPickFilter = &part->m_nPickFilter;
            settings.pSelectCombineMode = &part->m_nSelectCombineMode;
            settings.pToolMode = &part->m_nToolMode;
            settings.pSectionCache = &part->m_SectionCache;
            settings.pSelectionBox = &part->m_SelectionBox;
        }
        return settings;
    };
    viewLinks.ModelsToDraw = &DocViewModelsOf;
    viewLinks.HostDocument = [](CKestoraDocument* doc) -> IKestoraDoc* { return doc ? doc->m_pHostDoc.p : nullptr; };
    viewLinks.PartBusy = [](CKestoraDocument* doc) -> int {
        const auto* part = dynamic_cast<CKestoraPart*>(doc);
        return part ? part->IsBusy() : 0;
    };
    viewLinks.SelectEntity = [](CKestoraDocument* doc, ReEntity* entity, int select) {
        if (auto* part = dynamic_cast<CKestoraPart*>(doc))
            part->m_FeatureManager.SelectEntity(entity, select);
        else if (entity)
            entity->SetSelected(select);
    };
    viewLinks.PickTooLarge = [](CKestoraDocument*) { AskUserResource(kIdsPickTooManyHits, kestora::kIconWarning, 0); };
    viewLinks.ViewDrawingAllowed = &IsViewDrawingAllowed;
    // The deviation page's probe and legend strip in the part's views.
    viewLinks.PageMouseMove = [](CKestoraDocument* doc, CDocView* view, int x, int y) {
        if (auto* part = dynamic_cast<CKestoraPart*>(doc)) {
            DeviationPageMouseMove(part->m_Pages.m_pDeviationPage, view, x, y);
            CurvePageMouseMove(part->m_Pages.m_pCurvePage, view, x, y);
        }
    };
    viewLinks.PageDraw = [](CKestoraDocument* doc, CDocView* view) {
        if (auto* part = dynamic_cast<CKestoraPart*>(doc)) {
            DeviationPageDraw(part->m_Pages.m_pDeviationPage, view);
            CurvePageDraw(part->m_Pages.m_pCurvePage, view);
            MeshSplitPageDraw(part->m_Pages.m_pMeshSplitPage, view);
        }
    };
    viewLinks.EntityDimmed = [](CKestoraDocument* doc, const ReEntity* entity) -> int {
        const auto* part = dynamic_cast<CKestoraPart*>(doc);
        if (!part || !entity || entity->IsTemporary())
            return 0;
        // Only a page of the add-in dims (Kestora's own dialogs show the
        // meshes as they are); the start, merge and deviation pages show
        // every mesh too.
        const uiPageSlots_c& pages = part->m_Pages;
        bool addinPage = false;
        for (uiPageSlot slot : kPageSlotOrder)
            addinPage = addinPage || (slot != &uiPageSlots_c::m_pMeshManipulationPage && pages.*slot);
        if (!addinPage)
            return 0;
        if (pages.m_pREWizardPage || pages.m_pMergeMeshPage || pages.m_pDeviationPage)
            return 0;
        if (const ReEntity* working = part->m_Wizard.m_pWorkingEntity)
            return working->GetObjectType() == OT_MESH && working == entity ? 0 : 1;
        // The section-curve page works on meshes of its own choosing.
        return pages.m_pCurvePage ? 0 : 1;
    };
    viewLinks.DeleteSelection = [](CReveng* addin, CKestoraDocument* doc) {
        auto* part = dynamic_cast<CKestoraPart*>(doc);
        if (addin && part && part->m_pHostDoc)
            ComBarrier([&] { return addin->DeleteObject(part, part->m_pHostDoc); });
    };
    viewLinks.SelectionChanged = [](CKestoraDocument* doc) {
        auto* part = dynamic_cast<CKestoraPart*>(doc);
        if (!part)
            return;
        for (uiPageSlot slot :
             {&uiPageSlots_c::m_pCullDataPage, &uiPageSlots_c::m_pMeshRelaxPage, &uiPageSlots_c::m_pMeshSmoothPage})
            if (uiBaseWizardPage_c* page = PageInSlot(part->m_Pages, slot))
                page->OnPageSelectionChanged();
        // The curve page takes the element or curve under the cursor.
        CurvePageViewPicked(part->m_Pages.m_pCurvePage);
    };
    // The culling page's border mode takes the region tools' outlines.
    viewLinks.PageRegionTool = [](CKestoraDocument* doc, CDocView* view, const std::vector<ViewPoint>& outline,
                                  int add, int rectangle) -> int {
        auto* part = dynamic_cast<CKestoraPart*>(doc);
        auto* page = part ? static_cast<uiCullDataPage_c*>(PageInSlot(part->m_Pages, &uiPageSlots_c::m_pCullDataPage))
                          : nullptr;
        if (!page || !view || !page->BorderMode())
            return 0;
        std::vector<std::array<int, 2>> points;
        points.reserve(outline.size());
        for (const ViewPoint& p : outline)
            points.push_back({p.x, p.y});
        const auto window = WindowMatrixOf(view->m_adModelView, view->m_adProjection, view->m_anViewport);
        ComBarrier([&] {
            page->SelectInScreenRegion(points, add != 0, rectangle != 0, window);
            return S_OK;
        });
        return 1;
    };
    SetDocViewLinks(viewLinks);
}

// Module stop: Kestora is going away; free the libraries the add-in loaded.
__attribute__((destructor)) void TalvexExitInstance()
{
    g_pKestoraApp.Detach();  // not released: the host is gone
    FreeResourceDll();
    FreeFileFormatsLibrary();
}

} // namespace

HRESULT CReveng::UpdateRegistry(BOOL doRegister)
{
    CComModule* module = AtlComModule();
    if (!module)
        return E_UNEXPECTED;
    const HRESULT hr = module->UpdateRegistryClass(CLSID_Reveng, L"TALVEX.Reveng.6", L"TALVEX.Reveng", nullptr,
                                                   THREADFLAGS_APARTMENT | REGFLAG_CURVER, doRegister);
    const std::wstring addin = kReleaseKey + platform::GuidToString(CLSID_Reveng);
    if (!doRegister) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, addin.c_str());
        return hr;
    }
    bool ok = SUCCEEDED(hr);
    ok &= SetDword(HKEY_LOCAL_MACHINE, addin, L"", 0);
    ok &= SetValue(HKEY_LOCAL_MACHINE, addin, L"Description", L"Modeling for point cloud and mesh data");
    ok &= SetValue(HKEY_LOCAL_MACHINE, addin, L"Title", L"Ombrix");
    return ok ? S_OK : E_FAIL;
}

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    return ComBarrier([&] { return _Module.DllGetClassObject(clsid, iid, out); });
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return _Module.DllCanUnloadNow(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return ComBarrier([] { return _Module.DllRegisterServer(); });
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return ComBarrier([] { return _Module.DllUnregisterServer(); });
}

// Targets of the classic menu items "TALVEX@ShowMenu," and "TALVEX@HideMenu,".
__attribute__((visibility("default"))) void ShowMenu()
{
    ComBarrier([] { ShowHideSelected(1); });
}
__attribute__((visibility("default"))) void HideMenu()
{
    ComBarrier([] { ShowHideSelected(0); });
}

}  // extern "C"
