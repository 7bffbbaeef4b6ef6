// TalvexColorLabel: the colour swatch control of the add-in's pages, as an
// in-process server with its class factory and self-registration.
#include "TalvexColorLabelApi.h"

#include <platform/dll.h>

#include <algorithm>

class CTalvexColorLabelCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                              public CComCoClass<CTalvexColorLabelCtrl, &CLSID_TalvexColorLabel>,
                              public IDispatchImpl<ITalvexColorLabel> {
public:
    static HRESULT UpdateRegistry(BOOL doRegister)
    {
        CComModule* module = AtlComModule();
        if (!module)
            return E_UNEXPECTED;
        return module->UpdateRegistryClass(GetObjectCLSID(), kTalvexColorLabelProgId,
                                           L"TALVEXCOLORLABEL.TalvexColorLabelCtrl", L"TalvexColorLabel Control",
                                           THREADFLAGS_APARTMENT, doRegister);
    }
    BEGIN_COM_MAP(CTalvexColorLabelCtrl)
    COM_INTERFACE_ENTRY(ITalvexColorLabel)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHOD(SetColor)(LONG red, LONG green, LONG blue) override
    {
        const auto channel = [](LONG v) { return static_cast<DWORD>(std::clamp<LONG>(v, 0, 255)); };
        m_Rgb = channel(red) | channel(green) << 8 | channel(blue) << 16;
        return S_OK;
    }
    STDMETHOD(GetColor)(LONG* rgb) override
    {
        if (!rgb)
            return E_POINTER;
        *rgb = static_cast<LONG>(m_Rgb);
        return S_OK;
    }
    STDMETHOD(get_hWnd)(LONG* window) override
    {
        if (!window)
            return E_POINTER;
        *window = 0;  // drawn by its container: no window of its own
        return S_OK;
    }

private:
    DWORD m_Rgb = 0;  // black until a colour is given
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TalvexColorLabel, CTalvexColorLabelCtrl)
END_OBJECT_MAP()

namespace {

class CTalvexColorLabelApp : public CComModule {
public:
    CTalvexColorLabelApp() { Init(ObjectMap, nullptr, nullptr); }
};

CTalvexColorLabelApp _Module;

} // namespace

DECLARE_COM_SERVER_EXPORTS(_Module)
