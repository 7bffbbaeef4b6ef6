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

// Writes one text value, creating the key when it does not exist yet. False means that the key
// could not be opened or the value not written; the caller decides whether to go on.
bool SetValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    HKEY key = nullptr;
    // Opens an existing key or creates a missing one, intermediate keys included. Full access is
    // requested, which under HKEY_LOCAL_MACHINE normally takes administrator rights.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The length is in bytes and counts the terminating null: "Ombrix" has 6 characters, so 7
    // times sizeof(wchar_t) bytes are written.
    const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    // Closed before the result is examined, so a failed write does not leak the key.
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The number counterpart of SetValue, with the same key handling and the same meaning of false. An
// empty name addresses the key's default value.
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
    // The versioned ProgID comes first, then the version-independent one. This class exists only
    // to carry the registration; it has no behaviour of its own.
    DECLARE_REGISTRY_CLASS(L"TALVEX.Part.1", L"TALVEX.Part", nullptr, THREADFLAGS_APARTMENT)
};
// Carries the ProgIDs of the assembly class for the object map, in the same way as the part's
// class.
class CKestoraAssemblyClass : public CComCoClass<CKestoraAssemblyClass, &CLSID_KestoraAssembly> {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEX.Assembly.1", L"TALVEX.Assembly", nullptr, THREADFLAGS_APARTMENT)
};
// Registration carrier for the drawing class, with apartment threading like the part and assembly.
class CKestoraDrawingClass : public CComCoClass<CKestoraDrawingClass, &CLSID_KestoraDrawing> {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEX.Drawing.1", L"TALVEX.Drawing", nullptr, THREADFLAGS_APARTMENT)
};
// Registration carrier for the view class; the object map enters it without a class factory too.
class CDocViewClass : public CComCoClass<CDocViewClass, &CLSID_DocView> {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEX.DocView.1", L"TALVEX.DocView", nullptr, THREADFLAGS_APARTMENT)
};

// Classes of the add-in that Kestora knows by ProgID: the add-in creates
// them itself, so the module registers them without a class factory.
#define TALVEX_REGISTERED_CLASS(Name, progId, independentId, flags)                  \
    class Name##Class : public CComCoClass<Name##Class, &CLSID_##Name> {              \
    public:                                                                          \
        DECLARE_REGISTRY_CLASS(progId, independentId, nullptr, flags)                \
    };
// Each line defines a class named after its first argument: uiREWizardPage gives
// uiREWizardPageClass, tied to CLSID_uiREWizardPage. The name must therefore match an id in
// TalvexClassIds.h, and the class is registered only if the object map below lists it as well. The
// flags are not uniform: some entries use apartment threading with extra registry flags instead of
// THREADFLAGS_BOTH, so copy a line with care.
TALVEX_REGISTERED_CLASS(uiREWizardPage, L"TALVEX.uiREWizardPage_c.1", L"TALVEX.uiREWizardPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiAutoAlignPage, L"TALVEX.uiAutoAlignPage_c.1", L"TALVEX.uiAutoAlignPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiMeshRelaxPage, L"TALVEX.uiMeshRelaxPage_c.1", L"TALVEX.uiMeshRelaxPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiMeshDoctorPage, L"TALVEX.uiMeshDoctorPage_c.1", L"TALVEX.uiMeshDoctorPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiSurfacePage, L"TALVEX.uiSurfacePage_c.1", L"TALVEX.uiSurfacePage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiAutoSurfacePage, L"TALVEX.uiAutoSurfacePage_c.1", L"TALVEX.uiAutoSurfacePage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiMeshDecoWizardPage, L"TALVEX.uiMeshDecoWizardPage_c.1", L"TALVEX.uiMeshDecoWizardPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiMeshSmoothPage, L"TALVEX.uiMeshSmoothPage_c.1", L"TALVEX.uiMeshSmoothPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiASEWizardPage, L"TALVEX.uiASEWizardPage_c.1", L"TALVEX.uiASEWizardPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiCompletionWizardPage, L"TALVEX.uiCompletionWizardPage_c.1", L"TALVEX.uiCompletionWizardPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiCullDataPage, L"TALVEX.uiCullDataPage_c.1", L"TALVEX.uiCullDataPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiMeshPrepCompPage, L"TALVEX.uiMeshPrepCompPage_c.1", L"TALVEX.uiMeshPrepCompPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiNoiseRemovePage, L"TALVEX.uiNoiseRemovePage_c.1", L"TALVEX.uiNoiseRemovePage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiMeshSplitPage, L"TALVEX.uiMeshSplitPage_c.1", L"TALVEX.uiMeshSplitPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiDeviationAnalysisPage, L"TALVEX.uiDeviationAnalysisPage_c.1", L"TALVEX.uiDeviationAnalysisPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(TalvexCallout, L"TALVEX.TalvexCallout.1", L"TALVEX.TalvexCallout", THREADFLAGS_APARTMENT | REGFLAG_PROGRAMMABLE | REGFLAG_CURVER)
TALVEX_REGISTERED_CLASS(uiCurveSectionPage, L"TALVEX.uiCurveSectionPage_c.1", L"TALVEX.uiCurveSectionPage_c", THREADFLAGS_BOTH)
TALVEX_REGISTERED_CLASS(uiMergeMeshPage, L"TALVEX.uiMergeMeshPage_c.1", L"TALVEX.uiMergeMeshPage_c", THREADFLAGS_APARTMENT | REGFLAG_PROGRAMMABLE | REGFLAG_CURVER)
TALVEX_REGISTERED_CLASS(uiAutoTrimPage, L"TALVEX.uiAutoTrimPage_c.1", L"TALVEX.uiAutoTrimPage_c", THREADFLAGS_APARTMENT | REGFLAG_PROGRAMMABLE | REGFLAG_CURVER)
TALVEX_REGISTERED_CLASS(TriadManipulatorHandler, L"TALVEX.TriadManipulatorHandler.1", L"TALVEX.TriadManipulatorHandler", THREADFLAGS_APARTMENT | REGFLAG_PROGRAMMABLE | REGFLAG_CURVER)
#undef TALVEX_REGISTERED_CLASS

// The object map, in registration order.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Reveng, CReveng)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_KestoraPart, CKestoraPartClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_KestoraAssembly, CKestoraAssemblyClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_KestoraDrawing, CKestoraDrawingClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_DocView, CDocViewClass)
OBJECT_ENTRY(CLSID_TalvexMacroFeature, CTalvexMacroFeature)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiREWizardPage, uiREWizardPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiAutoAlignPage, uiAutoAlignPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiMeshRelaxPage, uiMeshRelaxPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiMeshDoctorPage, uiMeshDoctorPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiSurfacePage, uiSurfacePageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiAutoSurfacePage, uiAutoSurfacePageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiMeshDecoWizardPage, uiMeshDecoWizardPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiMeshSmoothPage, uiMeshSmoothPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiASEWizardPage, uiASEWizardPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiCompletionWizardPage, uiCompletionWizardPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiCullDataPage, uiCullDataPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiMeshPrepCompPage, uiMeshPrepCompPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiNoiseRemovePage, uiNoiseRemovePageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiMeshSplitPage, uiMeshSplitPageClass)
OBJECT_ENTRY(CLSID_KestoraSink, CKestoraSink)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiDeviationAnalysisPage, uiDeviationAnalysisPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_TalvexCallout, TalvexCalloutClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiCurveSectionPage, uiCurveSectionPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiMergeMeshPage, uiMergeMeshPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_uiAutoTrimPage, uiAutoTrimPageClass)
OBJECT_ENTRY_NON_CREATEABLE(CLSID_TriadManipulatorHandler, TriadManipulatorHandlerClass)
END_OBJECT_MAP()

// The module: its object map, and the lock every live object of the add-in
// holds (DllCanUnloadNow answers S_OK once none is left).
class CTalvexModule : public CComModule {
public:
    // Hands the object map to the base class during static construction, so the map is in place
    // before the exports below use the module.
    CTalvexModule() { Init(ObjectMap, nullptr); }
};
// The one module object; the exported functions below all answer through it, except for the two
// menu targets.
CTalvexModule _Module;

// Module start: the layers below reach the add-in through its services.
__attribute__((constructor)) void TalvexInitInstance()
{
    g_hOwnResources = TalvexModuleHandle();
    // A function-local static, so the object outlives this call and the pointer given to
    // SetServices stays valid.
    static AddinServices services;
    SetServices(&services);
}

// Module stop: Kestora is going away; free the libraries the add-in loaded.
__attribute__((destructor)) void TalvexExitInstance()
{
    // Withdrawn first, so the layers below no longer hold the services pointer while the libraries
    // are being freed.
    SetServices(nullptr);
    g_pKestoraApp.Detach();  // not released: the host is gone
    FreeResourceDll();
    FreeFileFormatsLibrary();
}

} // namespace

// Adds or removes both the COM class entry and Kestora's add-in entry, depending on doRegister.
// The object map reaches it through the CReveng entry when the module registers or unregisters
// itself, so the add-in entry needs no separate step.
HRESULT CReveng::UpdateRegistry(BOOL doRegister)
{
    // Checked before the registry is touched, so a missing module leaves it unchanged.
    CComModule* module = AtlComModule();
    if (!module)
        return E_UNEXPECTED;
    const HRESULT hr = module->UpdateRegistryClass(CLSID_Reveng, L"TALVEX.Reveng.6", L"TALVEX.Reveng", nullptr,
                                                   THREADFLAGS_APARTMENT | REGFLAG_CURVER, doRegister);
    // The release key already ends in a backslash, so the class id text is appended directly and
    // becomes the name of the subkey.
    const std::wstring addin = kReleaseKey + platform::GuidToString(CLSID_Reveng);
    if (!doRegister) {
        // Removes the key with all its values and subkeys. The result is ignored, so an entry that
        // is already gone does not make unregistering fail; only the outcome for the class is
        // returned.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, addin.c_str());
        return hr;
    }
    // The steps are combined with &= and not &&, so each value is still attempted after an earlier
    // failure. One failure is enough to turn the final answer into E_FAIL, which replaces the
    // original error code.
    bool ok = SUCCEEDED(hr);
    // The empty name makes this the default value of the add-in's key, stored as a number and not
    // as text.
    ok &= SetDword(HKEY_LOCAL_MACHINE, addin, L"", 0);
    ok &= SetValue(HKEY_LOCAL_MACHINE, addin, L"Description", L"Modeling for point cloud and mesh data");
    ok &= SetValue(HKEY_LOCAL_MACHINE, addin, L"Title", L"Ombrix");
    return ok ? S_OK : E_FAIL;
}

extern "C" {

// Only the classes entered with OBJECT_ENTRY can be obtained here: CReveng, CTalvexMacroFeature
// and CKestoraSink. The non-createable entries take part in registration but offer no factory.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    return ComBarrier([&] { return _Module.DllGetClassObject(clsid, iid, out); });
}

// S_FALSE while objects are alive keeps COM from unloading the code that they still run in.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return _Module.DllCanUnloadNow(); }

// Goes through the object map, so the classes and, by way of CReveng::UpdateRegistry, the add-in
// entry are written in one call.
__attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return ComBarrier([] { return _Module.DllRegisterServer(); });
}

// The reverse walk over the same entries, with doRegister false; for CReveng this also deletes the
// add-in's key.
__attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return ComBarrier([] { return _Module.DllUnregisterServer(); });
}

// Targets of the classic menu items "TALVEX@ShowMenu," and "TALVEX@HideMenu,".
__attribute__((visibility("default"))) void ShowMenu()
{
    // The menu finds this function by its exported name, so the C linkage and the spelling must
    // stay as they are. The argument 1 asks for showing.
    ComBarrier([] { ShowHideSelected(1); });
}
// The counterpart of ShowMenu, bound to the menu by name in the same way; 0 asks for hiding.
__attribute__((visibility("default"))) void HideMenu()
{
    ComBarrier([] { ShowHideSelected(0); });
}

}  // extern "C"
