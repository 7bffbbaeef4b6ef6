// COM event plumbing shared by the add-in and the pages: the IDispatch side
// of objects without a type library, readers of dispatch arguments, and a
// dispatch event sink that forwards each event of a host object (Kestora's
// application and documents, the entity list control) to its owner behind
// the exception barrier.
#pragma once

#include <platform/atl.h>

#include <functional>
#include <string>

inline std::wstring BstrText(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// IDispatch of an object without a type library: no type information, no
// names and no members unless the object answers them itself.
class CDispatchBase : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// Argument i (in call order) of a dispatch call.
inline VARIANT* DispArg(DISPPARAMS* p, UINT i)
{
    return p && i < p->cArgs ? &p->rgvarg[p->cArgs - 1 - i] : nullptr;
}
inline long DispLong(DISPPARAMS* p, UINT i, long fallback = 0)
{
    VARIANT* v = DispArg(p, i);
    if (!v)
        return fallback;
    switch (v->vt) {
    case VT_I4: return v->lVal;
    case VT_I2: return v->iVal;
    case VT_BOOL: return v->boolVal;
    default: return fallback;
    }
}
inline std::wstring DispText(DISPPARAMS* p, UINT i)
{
    VARIANT* v = DispArg(p, i);
    return v && v->vt == VT_BSTR ? BstrText(v->bstrVal) : std::wstring();
}
inline IUnknown* DispObject(DISPPARAMS* p, UINT i)
{
    VARIANT* v = DispArg(p, i);
    if (!v)
        return nullptr;
    if (v->vt == VT_UNKNOWN)
        return v->punkVal;
    if (v->vt == VT_DISPATCH)
        return v->pdispVal;
    return nullptr;
}

// A dispatch sink on one event interface of a host object.  Every event goes
// to the handler while the sink is advised; Unadvise cuts the handler off, so
// a host that still holds the sink reaches nobody.
class CEventSink : public CComObjectRootEx<CComSingleThreadModel>, public CDispatchBase {
public:
    using Handler = std::function<HRESULT(DISPID, DISPPARAMS*)>;
    // The advise cookie while not advised.
    static constexpr DWORD kNotAdvised = 0xFEFEFEFE;

    // A new sink for events of interface `iid`, with its first reference.
    static CComPtr<CEventSink> Create(const IID& iid, long sinkId, Handler handler);

    // The sink answers IUnknown, IDispatch and its event interface.
    HRESULT _InternalQueryInterface(REFIID iid, void** out);
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override;

    // Advises on `source`; E_NOINTERFACE when it has no such event interface.
    // Advising a sink that is advised already fails with E_FAIL.
    HRESULT Advise(IUnknown* source);
    void Unadvise();
    bool IsAdvised() const { return m_dwCookie != kNotAdvised; }
    long SinkId() const { return m_nSinkId; }
    // The type-library version the sink was prepared with.
    WORD m_wMajor = 0, m_wMinor = 0;

private:
    IID m_iid = IID_NULL;
    long m_nSinkId = 0;
    Handler m_Handler;
    CComPtr<IConnectionPoint> m_pPoint;
    DWORD m_dwCookie = kNotAdvised;
};
