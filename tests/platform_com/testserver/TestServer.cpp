// A small in-process server: a module with an object map of two classes and
// the four server exports.
#include "TestServerApi.h"

namespace {

class CWidget : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CWidget, &CLSID_TestWidget>,
                public IDispatchImpl<IWidget> {
 public:
  DECLARE_REGISTRY_CLASS(L"OmbrixTest.Widget.1", L"OmbrixTest.Widget", L"Widget Class",
                         THREADFLAGS_APARTMENT | REGFLAG_PROGRAMMABLE | REGFLAG_TYPELIB)

  BEGIN_COM_MAP(CWidget)
  COM_INTERFACE_ENTRY(IWidget)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(Resize)(LONG width, LONG height) override
  {
    if (width < 0 || height < 0)
      return E_INVALIDARG;
    m_area = width * height;
    return S_OK;
  }
  STDMETHOD(get_Area)(LONG* area) override
  {
    if (!area)
      return E_POINTER;
    *area = m_area;
    return S_OK;
  }

 private:
  LONG m_area = 0;
};

// Registered under its ProgID only ("Both" threading, no version-free name).
class CGadget : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CGadget, &CLSID_TestGadget>,
                public IDispatchImpl<IWidget> {
 public:
  DECLARE_REGISTRY_CLASS(L"OmbrixTest.Gadget.1", nullptr, L"Gadget Class", THREADFLAGS_BOTH)

  BEGIN_COM_MAP(CGadget)
  COM_INTERFACE_ENTRY(IWidget)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(Resize)(LONG, LONG) override { return S_OK; }
  STDMETHOD(get_Area)(LONG* area) override
  {
    *area = -1;
    return S_OK;
  }
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TestWidget, CWidget)
OBJECT_ENTRY(CLSID_TestGadget, CGadget)
END_OBJECT_MAP()

struct Module : CComModule {
  Module() { Init(ObjectMap, nullptr, &LIBID_TestServer); }
  ~Module() { Term(); }
} g_module;

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
{
  return g_module.DllGetClassObject(clsid, riid, object);
}
HRESULT DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }
HRESULT DllRegisterServer() { return g_module.DllRegisterServer(TRUE); }
HRESULT DllUnregisterServer() { return g_module.DllUnregisterServer(TRUE); }

}
