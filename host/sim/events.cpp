// Connection points of the host's event interfaces.
#include "objects.h"

namespace kestora {

void* EventSource::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint)
    return static_cast<IConnectionPoint*>(this);
  return nullptr;
}

HRESULT EventSource::GetConnectionInterface(IID* iid)
{
  if (!iid)
    return E_POINTER;
  *iid = m_iid;
  return S_OK;
}

HRESULT EventSource::GetConnectionPointContainer(IConnectionPointContainer** container)
{
  if (!container)
    return E_POINTER;
  *container = m_owner;
  if (!m_owner)
    return E_UNEXPECTED;
  m_owner->AddRef();
  return S_OK;
}

HRESULT EventSource::Advise(IUnknown* sink, DWORD* cookie)
{
  if (!sink || !cookie)
    return E_POINTER;
  *cookie = 0;
  // A sink answers the event interface itself or plain IDispatch.
  Ref<IDispatch> dispatch = QueryAs<IDispatch>(sink, m_iid);
  if (!dispatch)
    dispatch = QueryAs<IDispatch>(sink, IID_IDispatch);
  if (!dispatch)
    return CONNECT_E_CANNOTCONNECT;
  *cookie = m_nextCookie++;
  m_sinks.emplace_back(*cookie, dispatch);
  return S_OK;
}

HRESULT EventSource::Unadvise(DWORD cookie)
{
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
    if (it->first == cookie) {
      m_sinks.erase(it);
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT EventSource::EnumConnections(IEnumConnections** connections)
{
  if (connections)
    *connections = nullptr;
  return E_NOTIMPL;
}

HRESULT EventSource::Fire(DISPID id, std::vector<VARIANT> args)
{
  HRESULT answer = S_OK;
  // A handler may unadvise itself or others while the event runs: walk a
  // counted copy, skipping sinks that left in the meantime.
  const auto snapshot = m_sinks;
  for (const auto& [cookie, sink] : snapshot) {
    bool stillAdvised = false;
    for (const auto& s : m_sinks)
      stillAdvised |= s.first == cookie;
    if (!stillAdvised)
      continue;
    // Each sink gets its own copy: a handler may change by-value arguments.
    std::vector<VARIANT> copy(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      VariantInit(&copy[i]);
      VariantCopy(&copy[i], &args[i]);
    }
    const HRESULT hr = InvokeById(sink.get(), id, copy);
    if (FAILED(hr) && hr != DISP_E_MEMBERNOTFOUND && SUCCEEDED(answer))
      answer = hr;
    ClearAll(copy);
  }
  ClearAll(args);
  return answer;
}

}  // namespace kestora
