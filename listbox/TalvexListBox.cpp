// TalvexListBox: the entity list control of the add-in's pages, as an
// in-process server with its class factory and self-registration.
#include "CTalvexListBoxCtrl.h"

#include <platform/dll.h>

// The control's property page: an empty "General" page that exchanges no data.
class CTalvexListBoxPropPage : public CComObjectRootEx<CComSingleThreadModel>,
                               public CComCoClass<CTalvexListBoxPropPage, &CLSID_TalvexListBoxPropPage>,
                               public IDispatch {
public:
    DECLARE_REGISTRY_CLASS(L"TALVEXLISTBOX.TalvexListBoxPropPage.1", L"TALVEXLISTBOX.TalvexListBoxPropPage",
                           L"TalvexListBox Property Page", THREADFLAGS_APARTMENT)
    BEGIN_COM_MAP(CTalvexListBoxPropPage)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TalvexListBox, CTalvexListBoxCtrl)
OBJECT_ENTRY(CLSID_TalvexListBoxPropPage, CTalvexListBoxPropPage)
END_OBJECT_MAP()

namespace {

class CTalvexListBoxApp : public CComModule {
public:
    CTalvexListBoxApp() { Init(ObjectMap, nullptr, &LIBID_TALVEXLISTBOXLib); }
    ~CTalvexListBoxApp()
    {
        if (g_hResourceDll)
            FreeLibrary(g_hResourceDll);
        g_hResourceDll = nullptr;
    }
};

CTalvexListBoxApp _Module;

} // namespace

DECLARE_COM_SERVER_EXPORTS(_Module)
