// The module: the object map of the add-in's classes behind the class
// factories and self-registration (classes, ProgIDs and Kestora's add-in
// entry), the unload test, and the exports of the classic Show and Hide menu
// items.
#include "io/ioScannerLibrary.h"
#include "addin/AddinServices.h"
#include "addin/CKestoraDocument.h"
#include "addin/CKestoraSink.h"
#include "addin/ComBarrier.h"
#include "addin/CReveng.h"
#include "addin/CTalvexMacroFeature.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/DocRegistry.h"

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

// Module start: the layers below reach the add-in through its services.
__attribute__((constructor)) void TalvexInitInstance()
{
    g_hOwnResources = TalvexModuleHandle();
    static AddinServices services;
    SetServices(&services);
}

// Module stop: Kestora is going away; free the libraries the add-in loaded.
__attribute__((destructor)) void TalvexExitInstance()
{
    SetServices(nullptr);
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
