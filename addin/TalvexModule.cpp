// The module: class factories of the add-in's classes, self-registration
// (classes, ProgIDs and Kestora's add-in entry), the unload test, and the
// exports of the classic Show and Hide menu items.
#include "addin/CKestoraDocument.h"
#include "addin/CKestoraSink.h"
#include "addin/CReveng.h"
#include "addin/CTalvexMacroFeature.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/DocRegistry.h"
#include "features/FeaturePartLinks.h"
#include "view/DocViewLinks.h"

#include <platform/registry.h>

#include <iterator>
#include <string>
#include <utility>

namespace {

DEFINE_GUID_STR(CLSID_Reveng, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6101");
DEFINE_GUID_STR(CLSID_KestoraPart, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6102");
DEFINE_GUID_STR(CLSID_KestoraAssembly, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6103");
DEFINE_GUID_STR(CLSID_KestoraDrawing, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6104");
DEFINE_GUID_STR(CLSID_DocView, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6105");
DEFINE_GUID_STR(CLSID_TalvexMacroFeature, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6106");
DEFINE_GUID_STR(CLSID_KestoraSink, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6107");

// Kestora's release key of the add-in entry.
constexpr const wchar_t* kReleaseKey = L"SOFTWARE\\Kestora\\Kestora 31\\Addins\\";

enum class Creatable { No, Addin, MacroFeature, Sink };

struct ClassEntry {
    const GUID* clsid;
    const wchar_t* progId;           // with version
    const wchar_t* independentProgId;
    bool currentVersionLink;
    bool addinKey;
    Creatable creatable;
};

// The object map, in registration order.
const ClassEntry kClasses[] = {
    {&CLSID_Reveng, L"TALVEX.Reveng.6", L"TALVEX.Reveng", true, true, Creatable::Addin},
    {&CLSID_KestoraPart, L"TALVEX.Part.1", L"TALVEX.Part", false, false, Creatable::No},
    {&CLSID_KestoraAssembly, L"TALVEX.Assembly.1", L"TALVEX.Assembly", false, false, Creatable::No},
    {&CLSID_KestoraDrawing, L"TALVEX.Drawing.1", L"TALVEX.Drawing", false, false, Creatable::No},
    {&CLSID_DocView, L"TALVEX.DocView.1", L"TALVEX.DocView", false, false, Creatable::No},
    {&CLSID_TalvexMacroFeature, L"TALVEX.TalvexMacroFeature.20", L"TALVEX.TalvexMacroFeature", true, false,
     Creatable::MacroFeature},
    {&CLSID_KestoraSink, L"TALVEX.KestoraSink.1", L"TALVEX.KestoraSink", true, false, Creatable::Sink},
};

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    return text;
}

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

// Deletes a key with its subkeys.
void DeleteTree(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        wchar_t name[256];
        for (;;) {
            DWORD size = 256;
            if (RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            DeleteTree(root, path + L"\\" + name);
        }
        RegCloseKey(key);
    }
    RegDeleteKeyW(root, path.c_str());
}

class CClassFactory : public IClassFactory, public CRefCounted {
public:
    explicit CClassFactory(Creatable kind) : m_Kind(kind) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
            return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        IUnknown* object = nullptr;
        if (m_Kind == Creatable::Addin)
            object = static_cast<IKestoraAddin*>(new CReveng);
        else if (m_Kind == Creatable::MacroFeature)
            object = static_cast<IKestoraComFeature*>(new CTalvexMacroFeature);
        else
            object = static_cast<IDispatch*>(new CKestoraSink);
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        g_nAddinObjects += lock ? 1 : -1;
        return S_OK;
    }

private:
    Creatable m_Kind;
};

// Module start: tells the feature-tree manager and the view controllers how
// to reach the rest of the add-in.
__attribute__((constructor)) void TalvexInitInstance()
{
    g_hOwnResources = TalvexModuleHandle();
    FeaturePartLinks links;
    links.Application = [] { return g_pKestoraApp; };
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
    SetFeaturePartLinks(links);

    DocViewLinks viewLinks;
    viewLinks.AdviseViewEvents = [](IKestoraModelView* view, DocViewLinks::EventHandler handler) -> IDispatch* {
        auto* sink = new CEventSink(IID_DModelViewEvents, 0, std::move(handler));
        sink->m_wMajor = HostEventLibMajor();
        sink->Advise(view);
        return sink;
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
        }
        return settings;
    };
    SetDocViewLinks(viewLinks);
}

// Module stop: Kestora is going away; free the libraries the add-in loaded.
__attribute__((destructor)) void TalvexExitInstance()
{
    g_pKestoraApp = nullptr;  // not released: the host is gone
    FreeResourceDll();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (const ClassEntry& entry : kClasses)
        if (*entry.clsid == clsid) {
            if (entry.creatable == Creatable::No)
                return CLASS_E_CLASSNOTAVAILABLE;
            auto* factory = new CClassFactory(entry.creatable);
            const HRESULT hr = factory->QueryInterface(iid, out);
            factory->Release();
            return hr;
        }
    return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_nAddinObjects == 0 ? S_OK : S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const std::wstring path = TalvexModulePath();
    bool ok = true;
    for (const ClassEntry& entry : kClasses) {
        const std::wstring clsid = GuidText(*entry.clsid);
        const std::wstring key = L"CLSID\\" + clsid;
        ok &= SetValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"", path);
        ok &= SetValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        ok &= SetValue(HKEY_CLASSES_ROOT, key + L"\\ProgID", L"", entry.progId);
        ok &= SetValue(HKEY_CLASSES_ROOT, key + L"\\VersionIndependentProgID", L"", entry.independentProgId);
        ok &= SetValue(HKEY_CLASSES_ROOT, std::wstring(entry.progId) + L"\\CLSID", L"", clsid);
        ok &= SetValue(HKEY_CLASSES_ROOT, std::wstring(entry.independentProgId) + L"\\CLSID", L"", clsid);
        if (entry.currentVersionLink)
            ok &= SetValue(HKEY_CLASSES_ROOT, std::wstring(entry.independentProgId) + L"\\CurVer", L"", entry.progId);
        if (entry.addinKey) {
            const std::wstring addin = kReleaseKey + clsid;
            ok &= SetDword(HKEY_LOCAL_MACHINE, addin, L"", 0);
            ok &= SetValue(HKEY_LOCAL_MACHINE, addin, L"Description", L"Modeling for point cloud and mesh data");
            ok &= SetValue(HKEY_LOCAL_MACHINE, addin, L"Title", L"Ombrix");
        }
    }
    return ok ? S_OK : E_FAIL;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    for (const ClassEntry& entry : kClasses) {
        const std::wstring clsid = GuidText(*entry.clsid);
        DeleteTree(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid);
        DeleteTree(HKEY_CLASSES_ROOT, entry.progId);
        DeleteTree(HKEY_CLASSES_ROOT, entry.independentProgId);
        if (entry.addinKey)
            DeleteTree(HKEY_LOCAL_MACHINE, kReleaseKey + clsid);
    }
    return S_OK;
}

// Targets of the classic menu items "TALVEX@ShowMenu," and "TALVEX@HideMenu,".
__attribute__((visibility("default"))) void ShowMenu() { ShowHideSelected(1); }
__attribute__((visibility("default"))) void HideMenu() { ShowHideSelected(0); }

}  // extern "C"
