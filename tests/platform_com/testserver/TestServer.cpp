// A small in-process server: a module with an object map of two classes and
// the four server exports.  Built twice; the second build (OTHER_SERVER)
// offers only a widget of its own class id.
#include "TestServerApi.h"

#ifdef OTHER_SERVER
#define WIDGET_CLSID CLSID_OtherWidget
#define WIDGET_PROGID L"OmbrixTest.OtherWidget.1"
#define WIDGET_VIPROGID L"OmbrixTest.OtherWidget"
#else
#define WIDGET_CLSID CLSID_TestWidget
#define WIDGET_PROGID L"OmbrixTest.Widget.1"
#define WIDGET_VIPROGID L"OmbrixTest.Widget"
#endif

namespace {

class CWidget : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CWidget, &WIDGET_CLSID>,
                public IDispatchImpl<IWidget> {
 public:
  DECLARE_REGISTRY_CLASS(WIDGET_PROGID, WIDGET_VIPROGID, L"Widget Class",
                         THREADFLAGS_APARTMENT | REGFLAG_PROGRAMMABLE | REGFLAG_TYPELIB | REGFLAG_CURVER)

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
OBJECT_ENTRY(WIDGET_CLSID, CWidget)
#ifndef OTHER_SERVER
OBJECT_ENTRY(CLSID_TestGadget, CGadget)
#endif
END_OBJECT_MAP()

struct Module : CComModule {
#ifdef OTHER_SERVER
  Module() { Init(ObjectMap, nullptr); }
#else
  Module() { Init(ObjectMap, nullptr, &LIBID_TestServer); }
#endif
  ~Module() { Term(); }
} g_module;

}  // namespace

DECLARE_COM_SERVER_EXPORTS(g_module)
