/*
 * Calls an object through IDispatch by name and id, then connects sinks to its event source. A
 * call passes through the ICalc dispatch map, which converts the variant arguments, runs the CCalc
 * member and turns its trailing output pointer into the result. Events run the other way:
 * FireEvent reaches the advised sinks, either through a sink map or through a COM sink's own
 * Invoke. A sink hears events only between its advise and the matching unadvise, and the cookie
 * from the advise identifies the connection.
 */
#include <gtest/gtest.h>

#include <platform/atl.h>

#include "TestObjects.h"

// A dual interface described by a dispatch map.
struct ICalc : IDispatch {
  // The trailing pointer acts as the return value for dispatch callers: they may leave it out and
  // read the result variant, or pass a by-reference argument for it.
  STDMETHOD(Scale)(double factor, LONG count, double* result) PURE;
  STDMETHOD(get_Label)(BSTR* label) PURE;
  STDMETHOD(put_Label)(BSTR label) PURE;
  STDMETHOD(Describe)(IUnknown* object, VARIANT_BOOL* isCounter) PURE;
  STDMETHOD(Fail)() PURE;
  STDMETHOD(get_Self)(ICalc** self) PURE;
};
DEFINE_INTERFACE_IID(ICalc, "A3F1B2C4-1111-4A2B-8C3D-5E6F7A8B9C0D");

// The getter and setter of Label share id 2 and are told apart by the kind of invocation. The
// tests use these ids as literals, so renumbering an entry breaks them.
BEGIN_DISPATCH_MAP(ICalc)
DISP_METHOD(1, L"Scale", &ICalc::Scale)
DISP_PROPGET(2, L"Label", &ICalc::get_Label)
DISP_PROPPUT(2, L"Label", &ICalc::put_Label)
DISP_METHOD(3, L"Describe", &ICalc::Describe)
DISP_METHOD(4, L"Fail", &ICalc::Fail)
DISP_PROPGET(5, L"Self", &ICalc::get_Self)
END_DISPATCH_MAP()

// Events of the calculator: a dispatch-only interface.
DEFINE_GUID_STR(DIID_DCalcEvents, "A3F1B2C4-2222-4A2B-8C3D-5E6F7A8B9C0D");

namespace {

// IDispatchImpl answers late-bound calls from the dispatch map, while the two connection point
// bases keep the sinks and provide FireEvent. The label is the only state the class adds itself.
class CCalc : public CComObjectRootEx<CComSingleThreadModel>,
              public IDispatchImpl<ICalc>,
              public IConnectionPointContainerImpl<CCalc>,
              public IConnectionPointImpl<CCalc, &DIID_DCalcEvents> {
 public:
  // QueryInterface answers from this list, so deriving from an interface is not enough to expose
  // it. AtlAdvise needs the IConnectionPointContainer entry to reach the event source.
  BEGIN_COM_MAP(CCalc)
  COM_INTERFACE_ENTRY(ICalc)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CCalc)
  CONNECTION_POINT_ENTRY(DIID_DCalcEvents)
  END_CONNECTION_POINT_MAP()

  STDMETHOD(Scale)(double factor, LONG count, double* result) override
  {
    if (!result)
      return E_POINTER;
    *result = factor * count;
    return S_OK;
  }
  // The caller receives its own copy of the string and has to free it.
  STDMETHOD(get_Label)(BSTR* label) override { return m_label.CopyTo(label); }
  STDMETHOD(put_Label)(BSTR label) override
  {
    // Assignment copies the text, so the caller still owns the BSTR it passed in.
    m_label = label;
    return S_OK;
  }
  STDMETHOD(Describe)(IUnknown* object, VARIANT_BOOL* isCounter) override
  {
    // The query decides the answer: counter stays null when the object does not offer ICounter.
    // Its destructor releases the reference that a successful query added.
    CComQIPtr<ICounter> counter(object);
    *isCounter = counter ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(Fail)() override { return E_ACCESSDENIED; }
  STDMETHOD(get_Self)(ICalc** self) override
  {
    *self = this;
    // The returned pointer carries a reference that the receiver must release. Without this call,
    // clearing the result variant would drop a reference held by someone else.
    AddRef();
    return S_OK;
  }

  CComBSTR m_label;
};

CComPtr<ICalc> MakeCalc()
{
  CComObject<CCalc>* raw = nullptr;
  EXPECT_EQ(CComObject<CCalc>::CreateInstance(&raw), S_OK);
  return CComPtr<ICalc>(raw);
}

TEST(Dispatch, NamesAndInvocationWithConversions)
{
  CComPtr<ICalc> calc = MakeCalc();
  CComPtr<IDispatch> disp(calc.p);

  DISPID id = 0;
  ASSERT_EQ(disp.GetIDOfName(L"scale", &id), S_OK);  // names ignore case
  EXPECT_EQ(id, 1);
  // A failed lookup also overwrites id, so the 1 from the previous lookup does not survive.
  EXPECT_EQ(disp.GetIDOfName(L"NoSuchThing", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // Scale(2.5, "4") -> retval 10.0: the text argument converts to LONG.
  CComVariant args[2] = {CComVariant(L"4"), CComVariant(2.5)};  // last first
  CComVariant result;
  ASSERT_EQ(disp.InvokeN(1, args, 2, &result), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_DOUBLE_EQ(result.dblVal, 10.0);

  // Output through a VT_BYREF|VT_R8 argument instead of the result.
  double out = 0;
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_R8;
  byref.pdblVal = &out;
  CComVariant three(3), half(0.5);
  // Arguments run last to first: factor 0.5, count 3, then the output, giving 0.5 * 3 = 1.5. The
  // plain VARIANT array holds bitwise copies that are never cleared, which works because none of
  // them owns anything.
  VARIANT withOut[3] = {byref, three, half};
  ASSERT_EQ(disp.InvokeN(1, withOut, 3, nullptr), S_OK);
  EXPECT_DOUBLE_EQ(out, 1.5);

  // Property put then get.
  CComVariant label(L"gauge");
  ASSERT_EQ(disp.PutProperty(2, &label), S_OK);
  CComVariant got;
  ASSERT_EQ(disp.GetProperty(2, &got), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  EXPECT_STREQ(got.bstrVal, L"gauge");
}

TEST(Dispatch, ErrorsOfInvocation)
{
  CComPtr<ICalc> calc = MakeCalc();
  CComPtr<IDispatch> disp(calc.p);
  CComVariant result;

  EXPECT_EQ(disp.Invoke0(99, &result), DISP_E_MEMBERNOTFOUND);
  CComVariant one(1);
  // Scale needs a factor and a count. Only its output may be omitted, so one argument is too few.
  EXPECT_EQ(disp.Invoke1(1, &one, &result), DISP_E_BADPARAMCOUNT);

  // An argument that does not convert names its position (last first).
  CComVariant args[2] = {CComVariant(L"four"), CComVariant(2.0)};
  // The start value of 99 is no valid position here, so the 0 checked below must have been written
  // by Invoke. It is the index of "four" in args, not its place in the C++ signature.
  UINT argErr = 99;
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);

  // A failing member surfaces as an exception carrying its code.
  EXCEPINFO info{};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(disp->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, &result, &info, nullptr), DISP_E_EXCEPTION);
  // The member's own HRESULT travels in scode, because Invoke itself returns the general
  // DISP_E_EXCEPTION.
  EXPECT_EQ(info.scode, E_ACCESSDENIED);
}

TEST(Dispatch, InterfaceArgumentsAreQueried)
{
  CComPtr<ICalc> calc = MakeCalc();
  CComPtr<IDispatch> disp(calc.p);
  CComObject<CCounter>* counter = nullptr;
  ASSERT_EQ(CComObject<CCounter>::CreateInstance(&counter), S_OK);
  CComPtr<ICounter> hold(counter);

  CComVariant object(static_cast<IUnknown*>(hold.p));
  CComVariant result;
  ASSERT_EQ(disp.Invoke1(3, &object, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I2);  // VARIANT_BOOL shares its storage with SHORT
  EXPECT_EQ(result.iVal, VARIANT_TRUE);

  CComVariant notCounter(static_cast<IUnknown*>(calc.p));
  ASSERT_EQ(disp.Invoke1(3, &notCounter, &result), S_OK);
  EXPECT_EQ(result.iVal, VARIANT_FALSE);

  // An interface handed back as the result carries its own reference.
  CComVariant self;
  ASSERT_EQ(disp.GetProperty(5, &self), S_OK);
  ASSERT_EQ(self.vt, VT_DISPATCH);
  EXPECT_TRUE(calc.IsEqualObject(self.pdispVal));
  // Both self and notCounter hold a reference to the calculator. They are cleared first so that
  // the count below covers just the two smart pointers.
  self.Clear();
  notCounter.Clear();
  // The downcast is valid because MakeCalc creates exactly this type.
  CComObject<CCalc>* raw = static_cast<CComObject<CCalc>*>(calc.p);
  EXPECT_EQ(raw->m_dwRef.load(), 2) << "calc and disp hold it, nothing else";
}

// --- Events -----------------------------------------------------------------

class CListener : public IDispEventImpl<7, CListener, &DIID_DCalcEvents> {
 public:
  // An entry is matched by sink id, event interface and event id. Handlers may return HRESULT or
  // void, and their parameter types set what the event arguments are read as.
  BEGIN_SINK_MAP(CListener)
  SINK_ENTRY_EX(7, DIID_DCalcEvents, 1, &CListener::OnChanged)
  SINK_ENTRY_EX(7, DIID_DCalcEvents, 2, &CListener::OnRenamed)
  END_SINK_MAP()

  HRESULT OnChanged(LONG value, VARIANT_BOOL final)
  {
    m_values.push_back(value);
    m_final = final;
    return S_OK;
  }
  // A null BSTR stands for an empty string, but a std::wstring cannot be assigned from a null
  // pointer, hence the substitution.
  void OnRenamed(BSTR name) noexcept { m_name = name ? name : L""; }

  std::vector<LONG> m_values;
  VARIANT_BOOL m_final = 0;
  std::wstring m_name;
};

using ListenerSink = IDispEventImpl<7, CListener, &DIID_DCalcEvents>;

TEST(Events, AdviseRoutesEventsAndUnadviseStopsThem)
{
  CComObject<CCalc>* calc = nullptr;
  ASSERT_EQ(CComObject<CCalc>::CreateInstance(&calc), S_OK);
  CComPtr<ICalc> hold(calc);

  CListener listener;
  // This value marks a sink that is not advised. A successful advise replaces it and unadvise
  // restores it.
  EXPECT_EQ(listener.m_dwEventCookie, 0xFEFEFEFEu);
  ASSERT_EQ(listener.DispEventAdvise(hold), S_OK);
  EXPECT_NE(listener.m_dwEventCookie, 0xFEFEFEFEu);

  EXPECT_EQ(calc->FireEvent(1, 42, true), S_OK);
  EXPECT_EQ(calc->FireEvent(2, L"renamed"), S_OK);
  // Firing still succeeds when the sink has no entry for the event, and the checks below show that
  // no handler ran for it.
  EXPECT_EQ(calc->FireEvent(77), S_OK);  // an event the sink does not map
  ASSERT_EQ(listener.m_values.size(), 1u);
  EXPECT_EQ(listener.m_values[0], 42);
  EXPECT_EQ(listener.m_final, VARIANT_TRUE);
  EXPECT_EQ(listener.m_name, L"renamed");

  // A second advise while advised raises E_FAIL and changes nothing.
  try {
    listener.DispEventAdvise(hold);
    ADD_FAILURE() << "second advise must fail";
  } catch (const CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), E_FAIL);
  }
  // The rejected second advise must not leave an extra connection behind in the source.
  EXPECT_EQ(calc->Connections().Count(), 1u);

  ASSERT_EQ(listener.DispEventUnadvise(hold), S_OK);
  EXPECT_EQ(listener.m_dwEventCookie, 0xFEFEFEFEu);
  EXPECT_EQ(listener.DispEventUnadvise(hold), CONNECT_E_NOCONNECTION);
  // With the sink disconnected, the value 7 goes nowhere and the list keeps its single entry.
  calc->FireEvent(1, 7, false);
  EXPECT_EQ(listener.m_values.size(), 1u);
  // Advising again after the unadvise works.
  EXPECT_EQ(listener.DispEventAdvise(hold), S_OK);
  EXPECT_EQ(listener.DispEventUnadvise(hold), S_OK);
}

// A sink that is a real COM object: the source holds one reference while
// advised and releases it on unadvise.
class CCountingSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
 public:
  // The source asks a sink for the event interface itself. A dispatch-only interface is called
  // through IDispatch::Invoke, so that IID can be answered with the IDispatch pointer.
  BEGIN_COM_MAP(CCountingSink)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY_IID(DIID_DCalcEvents, IDispatch)
  END_COM_MAP()
  STDMETHOD(GetTypeInfoCount)(UINT* n) override
  {
    *n = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Counts each call whatever its event id, so m_calls measures deliveries and not handled events.
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
  {
    ++m_calls;
    return S_OK;
  }
  int m_calls = 0;
};

TEST(Events, SourceHoldsAndReleasesSinkReference)
{
  CComObject<CCalc>* calc = nullptr;
  ASSERT_EQ(CComObject<CCalc>::CreateInstance(&calc), S_OK);
  CComPtr<ICalc> hold(calc);
  CComObject<CCountingSink>* sink = nullptr;
  ASSERT_EQ(CComObject<CCountingSink>::CreateInstance(&sink), S_OK);
  CComPtr<IDispatch> sinkRef(sink);

  DWORD cookie = 0;
  ASSERT_EQ(AtlAdvise(hold, sinkRef, DIID_DCalcEvents, &cookie), S_OK);
  // One reference belongs to sinkRef and one to the connection. Unadvising brings the count back
  // to 1.
  EXPECT_EQ(sink->m_dwRef.load(), 2);
  calc->FireEvent(1, 1, false);
  EXPECT_EQ(sink->m_calls, 1);
  EXPECT_EQ(AtlUnadvise(hold, DIID_DCalcEvents, cookie), S_OK);
  EXPECT_EQ(sink->m_dwRef.load(), 1);
  EXPECT_EQ(AtlUnadvise(hold, DIID_DCalcEvents, cookie), CONNECT_E_NOCONNECTION);

  // A sink that does not answer the event interface cannot connect.
  CComObject<CCounter>* other = nullptr;
  ASSERT_EQ(CComObject<CCounter>::CreateInstance(&other), S_OK);
  CComPtr<ICounter> otherRef(other);
  EXPECT_EQ(AtlAdvise(hold, otherRef, DIID_DCalcEvents, &cookie), CONNECT_E_CANNOTCONNECT);
  IID unknownIid = IID_ICounter;
  // The sink itself is acceptable here, but the calculator has no connection point for ICounter.
  // That gives a different error from the unsuitable sink above.
  EXPECT_EQ(AtlAdvise(hold, sinkRef, unknownIid, &cookie), CONNECT_E_NOCONNECTION);
}

// Two sinks of one owner on the same event interface, told apart by their
// sink ids, as a page listening to several lists is.
class CTwoLists : public IDispEventImpl<10500, CTwoLists, &DIID_DCalcEvents>,
                  public IDispEventImpl<10600, CTwoLists, &DIID_DCalcEvents> {
 public:
  using First = IDispEventImpl<10500, CTwoLists, &DIID_DCalcEvents>;
  using Second = IDispEventImpl<10600, CTwoLists, &DIID_DCalcEvents>;

  // Both entries name the same interface and event id, so the sink id alone selects the handler.
  BEGIN_SINK_MAP(CTwoLists)
  SINK_ENTRY_EX(10500, DIID_DCalcEvents, 1, &CTwoLists::OnFirst)
  SINK_ENTRY_EX(10600, DIID_DCalcEvents, 1, &CTwoLists::OnSecond)
  END_SINK_MAP()

  void OnFirst(LONG value) { m_first.push_back(value); }
  void OnSecond(LONG value) { m_second.push_back(value); }

  std::vector<LONG> m_first, m_second;
};

TEST(Events, SinkIdsKeepSeveralSinksApart)
{
  CComObject<CCalc>* a = nullptr;
  CComObject<CCalc>* b = nullptr;
  ASSERT_EQ(CComObject<CCalc>::CreateInstance(&a), S_OK);
  ASSERT_EQ(CComObject<CCalc>::CreateInstance(&b), S_OK);
  CComPtr<ICalc> holdA(a), holdB(b);

  CTwoLists page;
  // Both bases have a DispEventAdvise, so the call must be qualified to say which sink connects.
  ASSERT_EQ(page.First::DispEventAdvise(holdA), S_OK);
  ASSERT_EQ(page.Second::DispEventAdvise(holdB), S_OK);
  a->FireEvent(1, 1);
  b->FireEvent(1, 2);
  b->FireEvent(1, 3);
  EXPECT_EQ(page.m_first, std::vector<LONG>{1});
  EXPECT_EQ(page.m_second, (std::vector<LONG>{2, 3}));
  // Each sink has to be disconnected from the source it was advised on. The page is a local object
  // that the connections do not keep alive, so this must happen before the test ends.
  EXPECT_EQ(page.First::DispEventUnadvise(holdA), S_OK);
  EXPECT_EQ(page.Second::DispEventUnadvise(holdB), S_OK);
  EXPECT_EQ(a->Connections().Count() + b->Connections().Count(), 0u);
}

}  // namespace
