/*
 * Receives a host object's events over a COM connection point and passes them to one handler
 * function. Create sets the interface and handler, Advise connects the sink to a source, Invoke
 * then runs the handler, and Unadvise ends the connection. The advise cookie is the shared state:
 * it tells Advise and Invoke whether the sink is connected.
 */
#include "features/EventSink.h"

#include "features/TalvexServices.h"

#include <new>

CComPtr<CEventSink> CEventSink::Create(const IID& iid, long sinkId, Handler handler)
{
    CComObject<CEventSink>* object = nullptr;
    if (FAILED(CComObject<CEventSink>::CreateInstance(&object)))
        throw std::bad_alloc();
    // CreateInstance hands back an object without references; this pointer takes the first one.
    CComPtr<CEventSink> sink(object);
    sink->m_iid = iid;
    sink->m_nSinkId = sinkId;
    sink->m_Handler = std::move(handler);
    return sink;
}

HRESULT CEventSink::_InternalQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A dispatch interface has no vtable entries beyond IDispatch's, so one pointer serves all
    // three identifiers.
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != m_iid)
        return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

HRESULT CEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    if (!IsAdvised() || !m_Handler)
        return S_OK;
    CComPtr<CEventSink> alive(this);  // a handler may unadvise and drop this sink
    // The handler's answer goes back to Kestora: a failed save stops the save.
    return ComBarrier([&] {
        const Handler handler = m_Handler;
        return handler(id, params);
    });
}

HRESULT CEventSink::Advise(IUnknown* source)
{
    if (IsAdvised())
        return E_FAIL;
    CComQIPtr<IConnectionPointContainer> container(source);
    if (!container)
        return E_NOINTERFACE;
    m_pPoint.Release();
    container->FindConnectionPoint(m_iid, &m_pPoint);
    DWORD cookie = 0;
    if (!m_pPoint || FAILED(m_pPoint->Advise(static_cast<IDispatch*>(this), &cookie))) {
        m_pPoint.Release();
        return E_FAIL;
    }
    m_dwCookie = cookie;
    return S_OK;
}

void CEventSink::Unadvise()
{
    if (m_pPoint && IsAdvised())
        m_pPoint->Unadvise(m_dwCookie);
    m_pPoint.Release();
    m_dwCookie = kNotAdvised;
}
