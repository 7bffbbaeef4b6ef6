// Small COM helpers of the add-in: BSTR holders, reference counting of the
// add-in's own objects, and a dispatch event sink that forwards each host
// event to its owner.
#pragma once

#include "kestora/kestora.h"

#include <atomic>
#include <functional>
#include <string>

// Objects of the add-in alive now (add-in object, documents, sinks, macro
// features, class factories); the module may unload only when none are.
extern std::atomic<long> g_nAddinObjects;

inline std::wstring BstrText(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

class CBstr {
public:
    CBstr() = default;
    explicit CBstr(const std::wstring& s) : m_b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~CBstr() { SysFreeString(m_b); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    operator BSTR() const { return m_b; }
    BSTR* operator&()
    {
        SysFreeString(m_b);
        m_b = nullptr;
        return &m_b;
    }
    std::wstring Text() const { return BstrText(m_b); }
    BSTR Detach()
    {
        BSTR b = m_b;
        m_b = nullptr;
        return b;
    }

private:
    BSTR m_b = nullptr;
};

template <class I>
void SafeRelease(I*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// Replaces `slot` with `p`, adding a reference to the new one.
template <class I>
void AssignRef(I*& slot, I* p)
{
    if (p)
        p->AddRef();
    if (slot)
        slot->Release();
    slot = p;
}

template <class I>
I* QueryAs(IUnknown* object, const IID& iid)
{
    I* out = nullptr;
    if (object && FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        out = nullptr;
    return out;
}

// Reference counting shared by the add-in's own objects.
class CRefCounted {
public:
    CRefCounted() { ++g_nAddinObjects; }
    virtual ~CRefCounted() { --g_nAddinObjects; }
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;

protected:
    ULONG Up() { return ++m_nRefs; }
    ULONG Down()
    {
        const ULONG n = --m_nRefs;
        if (n == 0)
            delete this;
        return n;
    }

private:
    std::atomic<ULONG> m_nRefs{1};
};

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
class CEventSink : public CDispatchBase, public CRefCounted {
public:
    using Handler = std::function<HRESULT(DISPID, DISPPARAMS*)>;
    // The advise cookie while not advised.
    static constexpr DWORD kNotAdvised = 0xFEFEFEFE;

    CEventSink(const IID& iid, long sinkId, Handler handler) : m_iid(iid), m_nSinkId(sinkId), m_Handler(std::move(handler)) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override;

    // Advises on `source`; false when it has no such event interface.
    // Advising a sink that is advised already fails with E_FAIL.
    HRESULT Advise(IUnknown* source);
    void Unadvise();
    bool IsAdvised() const { return m_dwCookie != kNotAdvised; }
    long SinkId() const { return m_nSinkId; }
    // The type-library version the sink was prepared with.
    WORD m_wMajor = 0, m_wMinor = 0;

private:
    IID m_iid;
    long m_nSinkId;
    Handler m_Handler;
    IConnectionPoint* m_pPoint = nullptr;
    DWORD m_dwCookie = kNotAdvised;
};
