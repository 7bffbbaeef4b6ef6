// Small COM objects shared by the tests.
#pragma once

#include <platform/atl.h>

struct ICounter : IUnknown {
  STDMETHOD(Add)(LONG amount) PURE;
  STDMETHOD(Total)(LONG* total) PURE;
};
DEFINE_INTERFACE_IID(ICounter, "6B1E4C2A-52D7-4E39-9C1B-2F6A1D0E7C31");

struct INamed : IUnknown {
  STDMETHOD(Name)(BSTR* name) PURE;
};
DEFINE_INTERFACE_IID(INamed, "0F3C9D41-8A2B-4F6E-B5D7-3C1E2A4B6D58");

// Counts destructor runs so tests can see exactly when objects die.
inline int g_countersDestroyed = 0;

class CCounter : public CComObjectRootEx<CComMultiThreadModel>, public ICounter, public INamed {
 public:
  // Nothing in this header resets the tally, so a test compares it with a value taken beforehand.
  ~CCounter() override { ++g_countersDestroyed; }

  // QueryInterface answers from this map, so an interface added to the base list also needs an
  // entry here to be reachable.
  BEGIN_COM_MAP(CCounter)
  COM_INTERFACE_ENTRY(ICounter)
  COM_INTERFACE_ENTRY(INamed)
  END_COM_MAP()

  STDMETHOD(Add)(LONG amount) override
  {
    m_total += amount;
    return S_OK;
  }
  STDMETHOD(Total)(LONG* total) override
  {
    if (!total)
      return E_POINTER;
    *total = m_total;
    return S_OK;
  }
  STDMETHOD(Name)(BSTR* name) override
  {
    // On success the caller owns the new BSTR and releases it with SysFreeString.
    if (!name)
      return E_POINTER;
    *name = SysAllocString(L"counter");
    return S_OK;
  }

  LONG m_total = 0;
};
