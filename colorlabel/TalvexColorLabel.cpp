// TalvexColorLabel: the colour swatch control of the add-in's pages, as an
// in-process server with its class factory and self-registration.
#include "TalvexColorLabelApi.h"

#include <platform/dll.h>

#include <algorithm>
#include <vector>

// Holds a colour list and a layout number that a container sets and reads back through COM;
// nothing here draws them. SetColor and SetColors each replace the whole list, so the last call
// wins, while the layout is kept apart and survives a colour change. The getters hand out copies.
class CTalvexColorLabelCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                              public CComCoClass<CTalvexColorLabelCtrl, &CLSID_TalvexColorLabel>,
                              public IDispatchImpl<ITalvexColorLabel> {
public:
    static HRESULT UpdateRegistry(BOOL doRegister)
    {
        // Registration goes through the module object, so without one it fails instead of writing
        // a partial entry.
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
        // Clamping keeps a channel from spilling into its neighbour's byte: (300, 128, -5) becomes
        // 255, 128, 0 and is stored as 0x000080FF.
        const auto channel = [](LONG v) { return static_cast<DWORD>(std::clamp<LONG>(v, 0, 255)); };
        m_Colors.assign(1, channel(red) | channel(green) << 8 | channel(blue) << 16);
        return S_OK;
    }
    STDMETHOD(SetColors)(LONG count, VARIANT colors) override
    {
        SAFEARRAY* array = colors.vt & VT_ARRAY ? colors.parray : nullptr;
        // Only the array bit is stripped, so a by-reference array keeps its extra flag, matches
        // neither type and is refused.
        const VARTYPE type = static_cast<VARTYPE>(colors.vt & ~VT_ARRAY);
        if (!array || (type != VT_I4 && type != VT_UI4) || SafeArrayGetDim(array) != 1 || count < 1)
            return E_INVALIDARG;
        LONG low = 0, high = -1;
        SafeArrayGetLBound(array, 1, &low);
        SafeArrayGetUBound(array, 1, &high);
        // The lower bound need not be 0: bounds 1 to 4 hold four values. Every refusal comes
        // before the assignment, so the earlier colours stay.
        if (high - low + 1 < count)
            return E_INVALIDARG;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data)) || !data)
            return E_INVALIDARG;
        const auto* values = static_cast<const DWORD*>(data);
        m_Colors.assign(values, values + count);
        // Clears the top byte so that GetColor and GetColors return plain 0x00BBGGRR values:
        // 0xFF102030 becomes 0x00102030.
        for (DWORD& c : m_Colors)
            c &= 0xFFFFFF;
        SafeArrayUnaccessData(array);
        return S_OK;
    }
    STDMETHOD(SetLayout)(LONG layout) override
    {
        // A refused value leaves the current layout in place.
        if (layout != 0 && layout != 1)
            return E_INVALIDARG;
        m_nLayout = layout;
        return S_OK;
    }
    STDMETHOD(GetColor)(LONG* rgb) override
    {
        if (!rgb)
            return E_POINTER;
        *rgb = m_Colors.empty() ? 0 : static_cast<LONG>(m_Colors.front());
        return S_OK;
    }
    STDMETHOD(GetColors)(VARIANT* colors) override
    {
        if (!colors)
            return E_POINTER;
        // Initialises without freeing, so the caller must not pass a variant that still owns
        // something.
        VariantInit(colors);
        SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(m_Colors.size()));
        if (!array)
            return E_OUTOFMEMORY;
        void* data = nullptr;
        // With no colours set, the copy is skipped and the caller gets an array of zero elements
        // with S_OK.
        if (!m_Colors.empty() && SUCCEEDED(SafeArrayAccessData(array, &data)) && data) {
            std::copy(m_Colors.begin(), m_Colors.end(), static_cast<DWORD*>(data));
            SafeArrayUnaccessData(array);
        }
        colors->vt = VT_ARRAY | VT_I4;
        // Ownership of the array passes to the caller, who clears the variant.
        colors->parray = array;
        return S_OK;
    }
    STDMETHOD(GetLayout)(LONG* layout) override
    {
        if (!layout)
            return E_POINTER;
        *layout = m_nLayout;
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
    // Order matters: the front element is the one GetColor reports.
    std::vector<DWORD> m_Colors;  // 0x00BBGGRR each; none: black
    LONG m_nLayout = 0;
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TalvexColorLabel, CTalvexColorLabelCtrl)
END_OBJECT_MAP()

namespace {

class CTalvexColorLabelApp : public CComModule {
public:
    // Hands the object map to the module at construction, so the map has to be defined above this
    // class.
    CTalvexColorLabelApp() { Init(ObjectMap, nullptr, nullptr); }
};

CTalvexColorLabelApp _Module;

} // namespace

DECLARE_COM_SERVER_EXPORTS(_Module)
