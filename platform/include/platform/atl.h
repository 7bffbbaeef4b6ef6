// ATL-style helpers: smart pointers, CComBSTR/CComVariant, object
// implementation (COM maps, CComObject, class factories, the module and its
// object map), IDispatch implementation through dispatch maps, dispatch event
// sinks (sink maps) and connection points.
//
// Dispatch interfaces are described once, next to the interface, by a
// dispatch map (the role a type library plays on Windows):
//
//   BEGIN_DISPATCH_MAP(IFoo)
//     DISP_METHOD(1, L"Bar", &IFoo::Bar)
//     DISP_PROPGET(2, L"Size", &IFoo::get_Size)
//     DISP_PROPPUT(2, L"Size", &IFoo::put_Size)
//   END_DISPATCH_MAP()
//
// and IDispatchImpl<IFoo> then answers GetIDsOfNames and Invoke for it.
// Arguments are converted from the VARIANTs (VariantChangeType rules);
// pointer parameters are outputs: a VT_BYREF argument of the same type is
// passed straight through, a VT_BYREF|VT_VARIANT one is written back, and a
// trailing pointer parameter with no argument is the [retval] that fills
// the result.  A failing HRESULT from the member becomes DISP_E_EXCEPTION with
// the code in EXCEPINFO::scode, as on Windows.
//
// An in-process server:
//
//   class CThing : public CComObjectRootEx<CComSingleThreadModel>,
//                  public CComCoClass<CThing, &CLSID_Thing>,
//                  public IDispatchImpl<IThing> {
//    public:
//     DECLARE_REGISTRY_CLASS(L"APP.Thing.1", L"APP.Thing", L"Thing Class", THREADFLAGS_APARTMENT)
//     BEGIN_COM_MAP(CThing)
//       COM_INTERFACE_ENTRY(IThing)
//       COM_INTERFACE_ENTRY(IDispatch)
//     END_COM_MAP()
//     ...
//   };
//   BEGIN_OBJECT_MAP(ObjectMap)
//     OBJECT_ENTRY(CLSID_Thing, CThing)
//   END_OBJECT_MAP()
//   CComModule _Module;          // Init(ObjectMap, instance, &LIBID) at load
//   DECLARE_COM_SERVER_EXPORTS(_Module)
//
// Every live CComObject and every LockServer(TRUE) holds the module of the
// library that made it; DllCanUnloadNow answers S_OK when none is left.
//
// Event sinks: derive from IDispEventImpl<id, T, &DIID_Events>, list the
// handlers in BEGIN_SINK_MAP(T) / SINK_ENTRY_EX(id, DIID_Events, dispid,
// &T::Handler) / END_SINK_MAP(), then DispEventAdvise(source).  Event
// sources: IConnectionPointContainerImpl<T> and IConnectionPointImpl<T,
// &DIID_Events> with a connection point map; FireEvent(dispid, args...).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com.h"

// Hidden visibility keeps a symbol inside the shared library that compiles it. Without it the
// dynamic linker could merge the inline copies of several libraries, which would then share one
// module pointer.
#define ATL_MODULE_LOCAL __attribute__((visibility("hidden")))

// --- Exceptions -------------------------------------------------------------

class CAtlException {
 public:
  CAtlException(HRESULT hr = E_FAIL) : m_hr(hr) {}
  operator HRESULT() const { return m_hr; }
  HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

// --- Smart pointers ---------------------------------------------------------

template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  // Adds a reference of its own, so the caller still owns the one it holds. A reference that
  // should be taken over instead goes in through Attach, or it is counted once too often.
  CComPtr(T* p) noexcept : p(p)
  {
    if (p)
      p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() { Release(); }

  // The new object gets its reference before the old one loses its own, because releasing the old
  // object can destroy it and with it the last holder of the new one. p is switched before the
  // release too, so code running inside Release that reads this pointer sees the new value.
  CComPtr& operator=(T* other) noexcept
  {
    if (other != p) {
      if (other)
        other->AddRef();
      T* old = p;
      p = other;
      if (old)
        old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept
  {
    // std::addressof is needed because operator& is overloaded to give the address of the inner
    // pointer, which cannot be compared with this.
    if (this != std::addressof(other)) {
      T* old = p;
      p = other.p;
      other.p = nullptr;
      if (old)
        old->Release();
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) noexcept
  {
    Release();
    return *this;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const { return *p; }
  T* operator->() const noexcept { return p; }
  // The address of the pointer, for out parameters; the pointer must be empty
  // (whatever it held would leak otherwise).
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(const CComPtr& other) const noexcept { return p == other.p; }
  bool operator==(T* other) const noexcept { return p == other; }
  bool operator==(std::nullptr_t) const noexcept { return p == nullptr; }
  bool operator<(T* other) const noexcept { return p < other; }

  // p is cleared before the call, so a destructor chain that comes back to this pointer finds it
  // empty and does not release a second time.
  void Release() noexcept
  {
    T* old = p;
    if (old) {
      p = nullptr;
      old->Release();
    }
  }
  void Attach(T* other) noexcept
  {
    T* old = p;
    p = other;
    if (old)
      old->Release();
  }
  T* Detach() noexcept
  {
    T* out = p;
    p = nullptr;
    return out;
  }
  // Hands out a further reference that the caller must release. An empty pointer also answers
  // S_OK, with null in out.
  HRESULT CopyTo(T** out) const noexcept
  {
    if (!out)
      return E_POINTER;
    *out = p;
    if (p)
      p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!p)
      return E_POINTER;
    return p->QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(out));
  }
  // True when both point at the same object (compared by IUnknown identity).
  bool IsEqualObject(IUnknown* other) const
  {
    if (!p && !other)
      return true;
    if (!p || !other)
      return false;
    // One object may have different addresses for its interfaces, so p and other cannot be
    // compared directly. COM requires a stable IUnknown pointer per object, which these two
    // queries fetch; each result carries a reference that is released after the comparison.
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    // Two failed queries leave both pointers null, which must not count as the same object.
    const bool same = a && a == b;
    if (a)
      a->Release();
    if (b)
      b->Release();
    return same;
  }
  // The old reference goes first because the out parameter overwrites p without releasing it.
  // After a failed creation the old object is therefore gone as well.
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL)
  {
    Release();
    return ::CoCreateInstance(clsid, outer, context, uuidof<T>(), reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR progID, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL)
  {
    CLSID clsid;
    // An unknown ProgID returns before the held object is let go, unlike a creation that fails
    // later.
    HRESULT hr = ::CLSIDFromProgID(progID, &clsid);
    if (FAILED(hr))
      return hr;
    return CoCreateInstance(clsid, outer, context);
  }

  // Dispatch helpers (for pointers to IDispatch and dual interfaces).
  HRESULT GetIDOfName(LPCOLESTR name, DISPID* id) const
    requires std::is_base_of_v<IDispatch, T>
  {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    return p ? p->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id) : E_POINTER;
  }
  // args in DISPPARAMS order: the last argument first.
  HRESULT InvokeN(DISPID id, VARIANT* args, int count, VARIANT* result = nullptr) const
    requires std::is_base_of_v<IDispatch, T>
  ;
  // InvokeN, GetProperty and PutProperty are defined further down, once InvokeDispatch has been
  // declared. The requires clauses remove these helpers for interfaces that do not derive from
  // IDispatch.
  HRESULT Invoke0(DISPID id, VARIANT* result = nullptr) const
    requires std::is_base_of_v<IDispatch, T>
  {
    return InvokeN(id, nullptr, 0, result);
  }
  HRESULT Invoke1(DISPID id, VARIANT* arg1, VARIANT* result = nullptr) const
    requires std::is_base_of_v<IDispatch, T>
  {
    return InvokeN(id, arg1, 1, result);
  }
  HRESULT Invoke0(LPCOLESTR name, VARIANT* result = nullptr) const
    requires std::is_base_of_v<IDispatch, T>
  {
    DISPID id;
    HRESULT hr = GetIDOfName(name, &id);
    return FAILED(hr) ? hr : Invoke0(id, result);
  }
  HRESULT GetProperty(DISPID id, VARIANT* value) const
    requires std::is_base_of_v<IDispatch, T>
  ;
  HRESULT PutProperty(DISPID id, VARIANT* value) const
    requires std::is_base_of_v<IDispatch, T>
  ;

  T* p = nullptr;
};

// Converts by asking the object: from a T* it adds a reference, from another interface pointer it
// queries for T. A refused query leaves it empty, so callers test the pointer and not an HRESULT.
template <class T, const IID* piid = nullptr>
class CComQIPtr : public CComPtr<T> {
 public:
  static const IID& Iid() { return piid != nullptr ? *piid : uuidof<T>(); }

  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  CComQIPtr(T* p) noexcept : CComPtr<T>(p) {}
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  // Ruled out when T is IUnknown, where it would repeat the signature of the T* constructor. p is
  // still null here, so the query may write into it.
  CComQIPtr(IUnknown* other)
    requires(!std::is_same_v<T, IUnknown>)
  {
    if (other)
      other->QueryInterface(Iid(), reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr& operator=(T* other) noexcept
  {
    CComPtr<T>::operator=(other);
    return *this;
  }
  CComQIPtr& operator=(const CComQIPtr& other) noexcept
  {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* other)
    requires(!std::is_same_v<T, IUnknown>)
  {
    // The query fills a local before the old reference goes, since other may be kept alive by the
    // object held now. Attach then takes fresh over without a second AddRef.
    T* fresh = nullptr;
    if (other)
      other->QueryInterface(Iid(), reinterpret_cast<void**>(&fresh));
    this->Attach(fresh);
    return *this;
  }
};

// --- BSTR and VARIANT wrappers ----------------------------------------------

// LoadStringW is provided by the window layer; CComBSTR::LoadString answers
// false while no implementation is linked in.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) __attribute__((weak));

// Owns one BSTR. Null and the empty string both have length 0, yet operator! tells them apart and
// copies keep the difference. Constructors and copying assignments throw CAtlException when memory
// runs out, while CopyTo and Append return E_OUTOFMEMORY.
class CComBSTR {
 public:
  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  CComBSTR(LPCOLESTR text) : m_str(Checked(text, ::SysAllocString(text))) {}
  CComBSTR(int length, LPCOLESTR text) : m_str(Allocated(::SysAllocStringLen(text, static_cast<UINT>(length)))) {}
  explicit CComBSTR(const std::wstring& text)
      : m_str(Allocated(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))))
  {
  }
  explicit CComBSTR(REFGUID guid) : CComBSTR(platform::GuidToString(guid)) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
  ~CComBSTR() { ::SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other)
  {
    if (this != std::addressof(other)) {
      // The copy is made first: if it throws, the old string is still in place.
      BSTR fresh = other.Copy();
      ::SysFreeString(m_str);
      m_str = fresh;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept
  {
    if (this != std::addressof(other)) {
      ::SysFreeString(m_str);
      m_str = other.m_str;
      other.m_str = nullptr;
    }
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text)
  {
    if (text != m_str) {
      BSTR fresh = Checked(text, ::SysAllocString(text));
      ::SysFreeString(m_str);
      m_str = fresh;
    }
    return *this;
  }

  unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }
  operator BSTR() const noexcept { return m_str; }
  // Gives the raw address for out parameters and frees nothing, so the string must be empty here;
  // otherwise the callee overwrites the last pointer to it.
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }
  std::wstring str() const { return m_str ? std::wstring(m_str, Length()) : std::wstring(); }

  BSTR Copy() const
  {
    if (!m_str)
      return nullptr;
    // Copies by bytes, because a BSTR may carry binary data with an odd byte count that a
    // character count would round down.
    return Allocated(::SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength()));
  }
  HRESULT CopyTo(BSTR* out) const
  {
    if (!out)
      return E_POINTER;
    *out = m_str ? ::SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength()) : nullptr;
    return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
  }
  // Overwrites out without clearing it, so the caller passes a VARIANT that owns nothing; on
  // failure it is left untouched.
  HRESULT CopyTo(VARIANT* out) const
  {
    if (!out)
      return E_POINTER;
    BSTR copy = nullptr;
    HRESULT hr = CopyTo(&copy);
    if (FAILED(hr))
      return hr;
    out->vt = VT_BSTR;
    out->bstrVal = copy;
    return S_OK;
  }
  // Takes ownership of the caller's string. Attaching the string already held must do nothing,
  // since freeing it would leave m_str pointing at released memory.
  void Attach(BSTR text) noexcept
  {
    if (text != m_str) {
      ::SysFreeString(m_str);
      m_str = text;
    }
  }
  BSTR Detach() noexcept
  {
    BSTR out = m_str;
    m_str = nullptr;
    return out;
  }
  void Empty() noexcept
  {
    ::SysFreeString(m_str);
    m_str = nullptr;
  }

  HRESULT Append(LPCOLESTR text, int length)
  {
    if (!text || length == 0)
      return S_OK;
    // A new buffer is built and the old one freed last, so text may point into this very string:
    // appending "ab" to itself copies 2 characters, then 2 more, giving "abab". When the
    // allocation fails, the string is unchanged.
    const UINT old = Length();
    BSTR fresh = ::SysAllocStringLen(nullptr, old + static_cast<UINT>(length));
    if (!fresh)
      return E_OUTOFMEMORY;
    if (old)
      std::memcpy(fresh, m_str, old * sizeof(OLECHAR));
    std::memcpy(fresh + old, text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
    ::SysFreeString(m_str);
    m_str = fresh;
    return S_OK;
  }
  HRESULT Append(LPCOLESTR text) { return text ? Append(text, static_cast<int>(std::wcslen(text))) : S_OK; }
  HRESULT Append(const CComBSTR& text) { return Append(text.m_str, static_cast<int>(text.Length())); }
  HRESULT Append(wchar_t c) { return Append(&c, 1); }
  CComBSTR& operator+=(LPCOLESTR text)
  {
    if (FAILED(Append(text)))
      AtlThrow(E_OUTOFMEMORY);
    return *this;
  }
  CComBSTR& operator+=(const CComBSTR& text)
  {
    if (FAILED(Append(text)))
      AtlThrow(E_OUTOFMEMORY);
    return *this;
  }

  bool operator==(const CComBSTR& other) const noexcept { return ::VarBstrCmp(m_str, other.m_str, 0, 0) == VARCMP_EQ; }
  bool operator!=(const CComBSTR& other) const noexcept { return !(*this == other); }
  bool operator==(LPCOLESTR text) const noexcept
  {
    const UINT n = Length();
    if (!text)
      return n == 0;
    // The stored length must equal wcslen(text), so a string with an embedded zero character
    // matches no plain text. The n == 0 test keeps a null m_str away from wmemcmp.
    return std::wcslen(text) == n && (n == 0 || std::wmemcmp(text, m_str, n) == 0);
  }
  bool operator!=(LPCOLESTR text) const noexcept { return !(*this == text); }
  bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }
  bool operator<(const CComBSTR& other) const noexcept { return ::VarBstrCmp(m_str, other.m_str, 0, 0) == VARCMP_LT; }

  // The string resource `id` of a module (through LoadStringW).
  bool LoadString(HINSTANCE instance, UINT id)
  {
    // A weak function that is not linked in has a null address, so this test must come before the
    // call.
    if (!::LoadStringW)
      return false;
    const wchar_t* text = nullptr;
    // A zero size asks for a read-only pointer to the resource itself.
    int length = ::LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    // The resource text need not end in a zero, so the returned length decides how much is copied.
    // When this form yields nothing, the text is read through a buffer of 4096 characters.
    if (length > 0 && text) {
      Attach(Allocated(::SysAllocStringLen(text, static_cast<UINT>(length))));
      return true;
    }
    std::wstring buffer(4096, L'\0');
    length = ::LoadStringW(instance, id, buffer.data(), static_cast<int>(buffer.size()));
    if (length <= 0)
      return false;
    Attach(Allocated(::SysAllocStringLen(buffer.data(), static_cast<UINT>(length))));
    return true;
  }
  // The same from the calling library's resource module.
  bool LoadString(UINT id);

  BSTR m_str = nullptr;

 private:
  static BSTR Checked(LPCOLESTR source, BSTR made)
  {
    if (source && !made)
      AtlThrow(E_OUTOFMEMORY);
    return made;
  }
  static BSTR Allocated(BSTR made)
  {
    if (!made)
      AtlThrow(E_OUTOFMEMORY);
    return made;
  }
};

// Adds no data members to VARIANT, so its address can be passed where a VARIANT* is expected. What
// a callee writes there is then owned by this object and cleared by its destructor.
class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { ::VariantInit(this); }
  CComVariant(const VARIANT& other)
  {
    ::VariantInit(this);
    InternalCopy(&other);
  }
  CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
  // The bitwise copy moves strings, arrays and references without allocation or AddRef;
  // re-initialising the source leaves a single owner.
  CComVariant(CComVariant&& other) noexcept
  {
    *static_cast<VARIANT*>(this) = other;
    ::VariantInit(&other);
  }
  CComVariant(LPCOLESTR text)
  {
    ::VariantInit(this);
    *this = text;
  }
  CComVariant(const CComBSTR& text) : CComVariant(TypeTag{}, VT_BSTR) { bstrVal = text.Copy(); }
  // VARIANT_TRUE is -1 in 16 bits, not 1, so the bool is mapped and not stored.
  CComVariant(bool value) noexcept : CComVariant(TypeTag{}, VT_BOOL) { boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
  CComVariant(int value, VARTYPE type = VT_I4) noexcept : CComVariant(TypeTag{}, type) { lVal = value; }
  CComVariant(unsigned int value, VARTYPE type = VT_UI4) noexcept : CComVariant(TypeTag{}, type) { ulVal = value; }
  CComVariant(short value, VARTYPE type = VT_I2) noexcept : CComVariant(TypeTag{}, type) { iVal = value; }
  CComVariant(unsigned short value) noexcept : CComVariant(TypeTag{}, VT_UI2) { uiVal = value; }
  CComVariant(char value) noexcept : CComVariant(TypeTag{}, VT_I1) { cVal = value; }
  CComVariant(BYTE value) noexcept : CComVariant(TypeTag{}, VT_UI1) { bVal = value; }
  // long is stored in the 64-bit field and typed VT_I8, unlike int, which gives VT_I4.
  CComVariant(long value) noexcept : CComVariant(TypeTag{}, VT_I8) { llVal = value; }
  CComVariant(long long value) noexcept : CComVariant(TypeTag{}, VT_I8) { llVal = value; }
  CComVariant(unsigned long value) noexcept : CComVariant(TypeTag{}, VT_UI8) { ullVal = value; }
  CComVariant(unsigned long long value) noexcept : CComVariant(TypeTag{}, VT_UI8) { ullVal = value; }
  CComVariant(float value) noexcept : CComVariant(TypeTag{}, VT_R4) { fltVal = value; }
  CComVariant(double value, VARTYPE type = VT_R8) noexcept : CComVariant(TypeTag{}, type) { dblVal = value; }
  CComVariant(IDispatch* object) noexcept : CComVariant(TypeTag{}, VT_DISPATCH)
  {
    pdispVal = object;
    if (object)
      object->AddRef();
  }
  CComVariant(IUnknown* object) noexcept : CComVariant(TypeTag{}, VT_UNKNOWN)
  {
    punkVal = object;
    if (object)
      object->AddRef();
  }
  // A copy of the array, typed VT_ARRAY | its element type.
  CComVariant(const SAFEARRAY* array)
  {
    ::VariantInit(this);
    VARTYPE elementType = VT_EMPTY;
    SAFEARRAY* copy = nullptr;
    auto* source = const_cast<SAFEARRAY*>(array);
    // vt must name the element type beside VT_ARRAY, so it is read from the array first. A
    // constructor has no HRESULT to return, so a failure shows as VT_ERROR with E_INVALIDARG; a
    // null array leaves the variant VT_EMPTY.
    if (source && SUCCEEDED(::SafeArrayGetVartype(source, &elementType)) && SUCCEEDED(::SafeArrayCopy(source, &copy))) {
      vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
      parray = copy;
    } else if (source) {
      vt = VT_ERROR;
      scode = E_INVALIDARG;
    }
  }
  ~CComVariant() { ::VariantClear(this); }

  CComVariant& operator=(const CComVariant& other)
  {
    if (this != &other)
      InternalCopy(&other);
    return *this;
  }
  CComVariant& operator=(CComVariant&& other) noexcept
  {
    if (this != &other) {
      ::VariantClear(this);
      *static_cast<VARIANT*>(this) = other;
      ::VariantInit(&other);
    }
    return *this;
  }
  CComVariant& operator=(const VARIANT& other)
  {
    if (static_cast<const VARIANT*>(this) != &other)
      InternalCopy(&other);
    return *this;
  }
  CComVariant& operator=(LPCOLESTR text)
  {
    // The new string is made before the old value is cleared, because text may be this variant's
    // own bstrVal. Null text gives a VT_BSTR with a null string, not VT_EMPTY.
    BSTR fresh = text ? ::SysAllocString(text) : nullptr;
    if (text && !fresh)
      AtlThrow(E_OUTOFMEMORY);
    ::VariantClear(this);
    vt = VT_BSTR;
    bstrVal = fresh;
    return *this;
  }
  template <class V>
    requires std::is_arithmetic_v<V> || std::is_pointer_v<V>
  CComVariant& operator=(V value)
  {
    return *this = CComVariant(value);
  }

  HRESULT Clear() { return ::VariantClear(this); }
  HRESULT Copy(const VARIANT* source) { return ::VariantCopy(this, source); }
  HRESULT CopyTo(BSTR* out) const
  {
    if (!out)
      return E_POINTER;
    if (vt != VT_BSTR)
      return DISP_E_TYPEMISMATCH;
    *out = bstrVal ? ::SysAllocStringByteLen(reinterpret_cast<const char*>(bstrVal), ::SysStringByteLen(bstrVal)) : nullptr;
    return (bstrVal && !*out) ? E_OUTOFMEMORY : S_OK;
  }
  // Takes over the value of source, which is left VT_EMPTY.
  HRESULT Attach(VARIANT* source)
  {
    if (!source)
      return E_INVALIDARG;
    HRESULT hr = ::VariantClear(this);
    if (FAILED(hr))
      return hr;
    *static_cast<VARIANT*>(this) = *source;
    source->vt = VT_EMPTY;
    return S_OK;
  }
  // Hands the value to dest (cleared first); this is left VT_EMPTY.
  HRESULT Detach(VARIANT* dest)
  {
    if (!dest)
      return E_POINTER;
    // dest must be an initialised VARIANT, since its contents are cleared; if that fails, this
    // keeps its value.
    HRESULT hr = ::VariantClear(dest);
    if (FAILED(hr))
      return hr;
    *dest = *this;
    vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT ChangeType(VARTYPE type, const VARIANT* source = nullptr)
  {
    return ::VariantChangeType(this, source ? source : this, 0, type);
  }

  bool operator==(const VARIANT& other) const;
  bool operator!=(const VARIANT& other) const { return !(*this == other); }

 private:
  struct TypeTag {};
  CComVariant(TypeTag, VARTYPE type) noexcept
  {
    ::VariantInit(this);
    vt = type;
  }
  // Constructors and assignments cannot return a failure, so it is stored as the value: VT_ERROR
  // with the code in scode. Callers that care test vt after copying.
  void InternalCopy(const VARIANT* source)
  {
    HRESULT hr = ::VariantCopy(this, source);
    if (FAILED(hr)) {
      vt = VT_ERROR;
      scode = hr;
    }
  }
};

// Compares type and value (strings by content, interfaces by pointer).
inline bool CComVariant::operator==(const VARIANT& other) const
{
  if (vt != other.vt)
    return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      return ::VarBstrCmp(bstrVal, other.bstrVal, 0, 0) == VARCMP_EQ;
    case VT_I1:
    case VT_UI1:
      return bVal == other.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return iVal == other.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return lVal == other.lVal;
    case VT_R4:
      return fltVal == other.fltVal;
    case VT_R8:
    case VT_DATE:
      return dblVal == other.dblVal;
    // The remaining types compare the 64-bit field, which overlays the pointer members, so two
    // separate arrays with equal contents are different.
    default:
      return llVal == other.llVal;
  }
}

// --- Module -----------------------------------------------------------------

class CAtlModule;

namespace platform::detail {
// The module of the shared library this code is compiled into: each library
// has its own (hidden) copy, so lock counts never mix between servers.
inline ATL_MODULE_LOCAL CAtlModule* g_atlModule = nullptr;
inline ATL_MODULE_LOCAL CAtlModule* AtlModule() { return g_atlModule; }
// An address inside this library, to find its file.
inline ATL_MODULE_LOCAL const void* AtlModuleAnchor() { return &g_atlModule; }

// Full path of the shared library (or program) holding `address`.
std::wstring ModulePathOfAddress(const void* address);
}  // namespace platform::detail

// Holds the library's lock count. Constructing one registers it as the module of the library, and
// that is how objects and class factories created there find the count.
class CAtlModule {
 public:
  ATL_MODULE_LOCAL CAtlModule() { platform::detail::g_atlModule = this; }
  ATL_MODULE_LOCAL virtual ~CAtlModule()
  {
    // A module constructed later may have replaced this one, and its registration must stay.
    if (platform::detail::g_atlModule == this)
      platform::detail::g_atlModule = nullptr;
  }
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  LONG Lock() { return ++m_nLockCnt; }
  LONG Unlock() { return --m_nLockCnt; }
  LONG GetLockCount() const { return m_nLockCnt.load(); }

  GUID m_libid = GUID_NULL;

 protected:
  std::atomic<LONG> m_nLockCnt{0};
};

// Lock/unlock the module of the calling library (no-ops where none exists).
inline ATL_MODULE_LOCAL void AtlModuleLock()
{
  if (CAtlModule* m = platform::detail::AtlModule())
    m->Lock();
}
inline ATL_MODULE_LOCAL void AtlModuleUnlock()
{
  if (CAtlModule* m = platform::detail::AtlModule())
    m->Unlock();
}

using ATL_CREATORFUNC = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);

// One class of a server; a map of these ends at the first null pclsid. pfnGetClassObject wraps
// pfnCreateInstance in a class factory, and is null for a class that clients cannot request.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT (*pfnUpdateRegistry)(BOOL doRegister);
  HRESULT (*pfnGetClassObject)(ATL_CREATORFUNC create, REFIID riid, void** object);
  ATL_CREATORFUNC pfnCreateInstance;
  const wchar_t* (*pfnGetObjectDescription)();
};

// Registration flags for UpdateRegistryClass.
constexpr DWORD THREADFLAGS_APARTMENT = 0x1;
constexpr DWORD THREADFLAGS_BOTH = 0x2;
constexpr DWORD THREADFLAGS_FREE = 0x8;
constexpr DWORD REGFLAG_PROGRAMMABLE = 0x100;  // writes the "Programmable" key
constexpr DWORD REGFLAG_TYPELIB = 0x200;       // writes the "TypeLib" key and version
constexpr DWORD REGFLAG_CURVER = 0x400;        // links the version-independent ProgID to the current one

namespace platform {
struct ComClassRegistration {
  CLSID clsid;
  const wchar_t* progID;         // may be null
  const wchar_t* verIndProgID;   // may be null
  const wchar_t* description;    // may be null
  DWORD flags;
  std::wstring serverPath;
  GUID libid;
  WORD libMajor;
  WORD libMinor;
};
// Writes (or removes) a class's keys under HKEY_CLASSES_ROOT: CLSID\{clsid}
// with InprocServer32 (path and ThreadingModel), ProgID,
// VersionIndependentProgID; the ProgID keys with their CLSID, and (with
// REGFLAG_CURVER) CurVer under the version-independent one.
HRESULT UpdateClassRegistration(const ComClassRegistration& entry, bool doRegister);
// HKEY_CLASSES_ROOT\TypeLib\{libid}\major.minor\0\linux with the path.
HRESULT UpdateTypeLibRegistration(REFGUID libid, WORD major, WORD minor, const std::wstring& path, bool doRegister);
}  // namespace platform

// Answers a server's four exports from its object map. Init must run before a class can be found
// or registered. The map is kept by pointer, so it must outlive its use here; until Init, and
// after Term, lookups find no class.
class CComModule : public CAtlModule {
 public:
  HRESULT Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const GUID* libid = nullptr)
  {
    m_pObjMap = objectMap;
    m_hInst = instance;
    if (libid)
      m_libid = *libid;
    return S_OK;
  }
  void Term() { m_pObjMap = nullptr; }

  HINSTANCE GetResourceInstance() const { return m_hInstResource ? m_hInstResource : m_hInst; }
  // Path of the library this module belongs to.
  ATL_MODULE_LOCAL std::wstring GetModulePath() const
  {
    return platform::detail::ModulePathOfAddress(platform::detail::AtlModuleAnchor());
  }

  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object)
  {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    // Entries without a class-object function are passed over, so such a class gives
    // CLASS_E_CLASSNOTAVAILABLE, just as an unknown one does.
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e)
      if (*e->pclsid == clsid && e->pfnGetClassObject)
        return e->pfnGetClassObject(e->pfnCreateInstance, riid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) { return GetClassObject(clsid, riid, object); }
  // S_FALSE is a success code too, so a caller has to compare with S_OK and not use SUCCEEDED.
  HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

  // Runs every class's registration in object-map order, then the type
  // library's.  Stops at the first failure.
  HRESULT RegisterServer(BOOL registerTypeLib = TRUE, const CLSID* only = nullptr)
  {
    // Classes registered before a failure stay registered. A non-null only limits this loop to one
    // class, but the type library step below still runs when requested.
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (only && *only != *e->pclsid)
        continue;
      HRESULT hr = e->pfnUpdateRegistry ? e->pfnUpdateRegistry(TRUE) : S_OK;
      if (FAILED(hr))
        return hr;
    }
    if (registerTypeLib && m_libid != GUID_NULL)
      return platform::UpdateTypeLibRegistration(m_libid, m_wLibMajor, m_wLibMinor, GetModulePath(), true);
    return S_OK;
  }
  HRESULT UnregisterServer(BOOL unregisterTypeLib = TRUE, const CLSID* only = nullptr)
  {
    HRESULT result = S_OK;
    // Unlike registration, removal carries on past a failure so that the remaining keys still go.
    // The answer is the last failure met, or S_OK.
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (only && *only != *e->pclsid)
        continue;
      HRESULT hr = e->pfnUpdateRegistry ? e->pfnUpdateRegistry(FALSE) : S_OK;
      if (FAILED(hr))
        result = hr;
    }
    if (unregisterTypeLib && m_libid != GUID_NULL) {
      HRESULT hr = platform::UpdateTypeLibRegistration(m_libid, m_wLibMajor, m_wLibMinor, GetModulePath(), false);
      if (FAILED(hr))
        result = hr;
    }
    return result;
  }
  HRESULT DllRegisterServer(BOOL registerTypeLib = TRUE) { return RegisterServer(registerTypeLib); }
  HRESULT DllUnregisterServer(BOOL unregisterTypeLib = TRUE) { return UnregisterServer(unregisterTypeLib); }

  // The standard class keys, pointing at this module's library.
  ATL_MODULE_LOCAL HRESULT UpdateRegistryClass(REFCLSID clsid, const wchar_t* progID, const wchar_t* verIndProgID,
                                               const wchar_t* description, DWORD flags, BOOL doRegister)
  {
    // Aggregate initialisation goes by position, so a change in the member order of
    // ComClassRegistration must be followed here.
    platform::ComClassRegistration entry{clsid,         progID,  verIndProgID, description, flags, GetModulePath(),
                                         m_libid,       m_wLibMajor, m_wLibMinor};
    return platform::UpdateClassRegistration(entry, doRegister != FALSE);
  }

  _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
  HINSTANCE m_hInst = nullptr;
  HINSTANCE m_hInstResource = nullptr;
  WORD m_wLibMajor = 1;
  WORD m_wLibMinor = 0;
};

// The calling library's module as a CComModule (null when it has none).
inline ATL_MODULE_LOCAL CComModule* AtlComModule()
{
  // A module that is a plain CAtlModule gives null as well, having no object map or resource
  // instance.
  return dynamic_cast<CComModule*>(platform::detail::AtlModule());
}

inline bool CComBSTR::LoadString(UINT id)
{
  CComModule* module = AtlComModule();
  return LoadString(module ? module->GetResourceInstance() : nullptr, id);
}

// Defines the four exports of an in-process server on a CComModule object.
#define DECLARE_COM_SERVER_EXPORTS(module)                                                 \
  extern "C" {                                                                             \
  __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) \
  {                                                                                        \
    return (module).DllGetClassObject(clsid, riid, out);                                   \
  }                                                                                        \
  __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return (module).DllCanUnloadNow(); } \
  __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return (module).DllRegisterServer(TRUE); } \
  __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return (module).DllUnregisterServer(TRUE); } \
  }

// --- Object implementation --------------------------------------------------

namespace platform {
// One row of a COM map. cast turns the object's address into that of the interface, since the two
// can differ under multiple inheritance. A row with a null piid and a chain function continues in
// a base class's map; a row of nulls ends the map.
struct ComMapEntry {
  const IID* piid;                        // null ends the map or marks a chain
  void* (*cast)(void* object);            // object -> interface pointer
  const ComMapEntry* (*chain)();          // base class's map, for chains
};
// QueryInterface over a COM map; IID_IUnknown answers the first entry, so
// every interface of an object gives the same IUnknown pointer.
HRESULT InternalQueryInterface(void* object, const ComMapEntry* entries, REFIID riid, void** out);
// The object's IUnknown (the first interface of its map), no reference added.
void* ComMapIdentity(void* object, const ComMapEntry* entries);
}  // namespace platform

// Its lock protects nothing, so an object built on it must be called from one thread at a time.
class CComSingleThreadModel {
 public:
  struct AutoCriticalSection {
    void lock() {}
    void unlock() {}
  };
};
// The mutex is recursive, so a method that holds the lock may call another that takes it again.
class CComMultiThreadModel {
 public:
  struct AutoCriticalSection {
    void lock() { m.lock(); }
    void unlock() { m.unlock(); }
    std::recursive_mutex m;
  };
};
using CComMultiThreadModelNoCS = CComSingleThreadModel;
using CComObjectThreadModel = CComSingleThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

class CComObjectRootBase {
 public:
  virtual ~CComObjectRootBase() = default;
  // Not virtual: the creators and CComObject call these two through the most derived type, so a
  // class supplies its own by declaring a member of the same name.
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  static HRESULT InternalQueryInterface(void* object, const platform::ComMapEntry* entries, REFIID riid, void** out)
  {
    return platform::InternalQueryInterface(object, entries, riid, out);
  }
  // Reference counts are atomic whatever the threading model.
  ULONG InternalAddRef() { return static_cast<ULONG>(++m_dwRef); }
  // Counts and nothing more. Deleting at 0 is left to Release in the concrete object, so the
  // creators can raise and lower the count around FinalConstruct.
  ULONG InternalRelease() { return static_cast<ULONG>(--m_dwRef); }

  std::atomic<LONG> m_dwRef{0};
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using _ThreadModel = ThreadModel;
  void Lock() { m_critsec.lock(); }
  void Unlock() { m_critsec.unlock(); }

 private:
  typename ThreadModel::AutoCriticalSection m_critsec;
};

// COM map: the interfaces an object answers in QueryInterface.
#define BEGIN_COM_MAP(x)                                                                   \
 public:                                                                                   \
  using _ComMapClass = x;                                                                  \
  IUnknown* GetUnknown()                                                                   \
  {                                                                                        \
    return static_cast<IUnknown*>(::platform::ComMapIdentity(this, _GetEntries()));        \
  }                                                                                        \
  HRESULT _InternalQueryInterface(REFIID riid, void** out)                                 \
  {                                                                                        \
    return ::platform::InternalQueryInterface(this, _GetEntries(), riid, out);             \
  }                                                                                        \
  static const ::platform::ComMapEntry* _GetEntries()                                      \
  {                                                                                        \
    static const ::platform::ComMapEntry entries[] = {

// The void* must first become the map's class again and then the interface; a direct cast would
// skip the address adjustment of multiple inheritance. The pointer passed in must therefore be the
// address of a _ComMapClass, as the this of the map's functions is.
#define COM_INTERFACE_ENTRY_IID(iid, I) \
  {&(iid), [](void* p) -> void* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, nullptr},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(uuidof<I>(), I)
// For an interface inherited along two paths, such as IDispatch under two dual interfaces: the
// direct cast would be ambiguous, so via names the base to go through.
#define COM_INTERFACE_ENTRY2_IID(iid, I, via)                                                             \
  {&(iid), [](void* p) -> void* { return static_cast<I*>(static_cast<via*>(static_cast<_ComMapClass*>(p))); }, \
   nullptr},
#define COM_INTERFACE_ENTRY2(I, via) COM_INTERFACE_ENTRY2_IID(uuidof<I>(), I, via)
// Continues with a base class's COM map.
#define COM_INTERFACE_ENTRY_CHAIN(Base) \
  {nullptr, [](void* p) -> void* { return static_cast<Base*>(static_cast<_ComMapClass*>(p)); }, &Base::_GetEntries},

// The IUnknown methods are declared pure, so a class with a COM map stays abstract. CComObject and
// CComObjectNoLock implement them, which is why instances are made through those templates and not
// of the class itself.
#define END_COM_MAP()                                       \
  {nullptr, nullptr, nullptr}                               \
  }                                                         \
  ;                                                         \
  return entries;                                           \
  }                                                         \
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override PURE; \
  STDMETHOD_(ULONG, AddRef)() override PURE;                        \
  STDMETHOD_(ULONG, Release)() override PURE;

// Expands to nothing: CComCreator and CComObject::CreateInstance raise the count around
// FinalConstruct without being asked.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()
// These three macros name the same creator, which answers CLASS_E_NOAGGREGATION when given a
// non-null outer object.
#define DECLARE_NOT_AGGREGATABLE(x) using _CreatorClass = CComCreator<CComObject<x>>;
#define DECLARE_AGGREGATABLE(x) using _CreatorClass = CComCreator<CComObject<x>>;
#define DECLARE_ONLY_AGGREGATABLE(x) using _CreatorClass = CComCreator<CComObject<x>>;
#define DECLARE_NO_REGISTRY() \
  static HRESULT UpdateRegistry(BOOL) { return S_OK; }
// Registers the class with its ProgIDs, description and threading flags.
#define DECLARE_REGISTRY_CLASS(progID, verIndProgID, description, flags)                                      \
  static HRESULT UpdateRegistry(BOOL doRegister)                                                             \
  {                                                                                                          \
    CComModule* module = AtlComModule();                                                                     \
    if (!module)                                                                                             \
      return E_UNEXPECTED;                                                                                   \
    return module->UpdateRegistryClass(GetObjectCLSID(), progID, verIndProgID, description, flags, doRegister); \
  }

// The concrete object: reference counting and the module lock around T.
// Hidden, like the module functions, with its virtual table: the lock goes to
// the module of the library that created the object, and its destructor
// gives it back there, even when several libraries (or the program) hold the
// same instantiation.
template <class Base>
class ATL_MODULE_LOCAL CComObject : public Base {
 public:
  CComObject(void* = nullptr) { AtlModuleLock(); }
  ~CComObject() override
  {
    // Release deletes the object at count 0. An AddRef and Release pair inside FinalRelease would
    // then reach 0 again and delete it twice; starting from 1, the pair goes 1, 2, 1.
    this->m_dwRef = 1;  // guard against a release from inside FinalRelease
    this->FinalRelease();
    AtlModuleUnlock();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override
  {
    // The count is kept in a local because m_dwRef is gone with the object after the delete.
    const ULONG count = this->InternalRelease();
    if (count == 0)
      delete this;
    return count;
  }
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override { return this->_InternalQueryInterface(riid, out); }
  template <class Q>
  HRESULT QueryInterface(Q** out)
  {
    return QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(out));
  }

  // Creates an object with a reference count of 0 (the caller adds the
  // first reference); FinalConstruct runs before it is handed out.
  static HRESULT CreateInstance(CComObject<Base>** out)
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) CComObject<Base>();
    if (!object)
      return E_OUTOFMEMORY;
    // FinalConstruct may pass this object to code that adds and releases a reference. From 1 that
    // goes 1, 2, 1; from 0 it would return to 0 and delete the object half-built. InternalRelease
    // lowers the count without deleting.
    object->InternalAddRef();
    HRESULT hr = object->FinalConstruct();
    object->InternalRelease();
    if (FAILED(hr)) {
      // The destructor runs FinalRelease as well, so FinalRelease must cope with an object whose
      // FinalConstruct stopped half-way.
      delete object;
      return hr;
    }
    *out = object;
    return hr;
  }
};

// As CComObject, without holding the module (class factories).
template <class Base>
class CComObjectNoLock : public Base {
 public:
  // No module lock is taken, so an object of this kind does not by itself keep its library loaded.
  CComObjectNoLock(void* = nullptr) {}
  ~CComObjectNoLock() override
  {
    this->m_dwRef = 1;
    this->FinalRelease();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override
  {
    const ULONG count = this->InternalRelease();
    if (count == 0)
      delete this;
    return count;
  }
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override { return this->_InternalQueryInterface(riid, out); }
};

// Creates a concrete class such as CComObject<X> and hands out its first interface. CreateInstance
// has the ATL_CREATORFUNC signature, so object maps and factories can store it without knowing T.
template <class T>
class CComCreator {
 public:
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out)
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) T(nullptr);
    if (!object)
      return E_OUTOFMEMORY;
    object->InternalAddRef();
    HRESULT hr = object->FinalConstruct();
    object->InternalRelease();
    if (SUCCEEDED(hr)) {
      // The count is 0 here, so a successful query adds the first reference, and it belongs to the
      // caller. If the query is refused, nobody holds the object and it is deleted below.
      hr = object->QueryInterface(riid, out);
      if (SUCCEEDED(hr))
        return hr;
    }
    delete object;
    return hr;
  }
};

// What the factory creates is decided by the function pointer, so one class serves a whole object
// map. CreateInstance answers E_UNEXPECTED until SetVoid has been called.
class CComClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** out) override
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    return m_pfnCreateInstance ? m_pfnCreateInstance(outer, riid, out) : E_UNEXPECTED;
  }
  // Lets a client keep the library loaded while it holds no object. Each TRUE needs a matching
  // FALSE, or DllCanUnloadNow goes on answering S_FALSE.
  ATL_MODULE_LOCAL STDMETHOD(LockServer)(BOOL lock) override
  {
    if (lock)
      AtlModuleLock();
    else
      AtlModuleUnlock();
    return S_OK;
  }
  void SetVoid(ATL_CREATORFUNC create) { m_pfnCreateInstance = create; }

  ATL_CREATORFUNC m_pfnCreateInstance = nullptr;

  ATL_MODULE_LOCAL static HRESULT GetClassObject(ATL_CREATORFUNC create, REFIID riid, void** out)
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // The factory holds the server's module while anyone holds the factory.
    auto* factory = new (std::nothrow) CComObject<CComClassFactory>();
    if (!factory)
      return E_OUTOFMEMORY;
    factory->SetVoid(create);
    // This reference carries the factory through the query. After Release the caller's reference
    // remains; if riid was refused, the count drops to 0 and the factory deletes itself.
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, out);
    factory->Release();
    return hr;
  }
};

// Supplies T with a CLSID, creators and default registration. T replaces a default by declaring
// the same name: DECLARE_REGISTRY_CLASS hides UpdateRegistry, and the aggregation macros hide
// _CreatorClass.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
 public:
  using _CreatorClass = CComCreator<CComObject<T>>;
  using _ClassFactoryCreatorClass = CComClassFactory;
  static const CLSID& GetObjectCLSID() { return *pclsid; }
  static const wchar_t* GetObjectDescription() { return nullptr; }
  static HRESULT UpdateRegistry(BOOL) { return S_OK; }

  template <class Q>
  static HRESULT CreateInstance(IUnknown* outer, Q** out)
  {
    return T::_CreatorClass::CreateInstance(outer, uuidof<Q>(), reinterpret_cast<void**>(out));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** out)
  {
    return CreateInstance(nullptr, out);
  }
};

// Object map: the creatable classes of a server, in registration order.
#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
// The functions are taken from class_ itself, so its own declarations are found before the
// defaults of CComCoClass.
#define OBJECT_ENTRY(clsid, class_)                                                      \
  {&(clsid), &class_::UpdateRegistry, &class_::_ClassFactoryCreatorClass::GetClassObject, \
   &class_::_CreatorClass::CreateInstance, &class_::GetObjectDescription},
// A class that is registered but not created through a class factory.
#define OBJECT_ENTRY_NON_CREATEABLE(clsid, class_) \
  {&(clsid), &class_::UpdateRegistry, nullptr, nullptr, &class_::GetObjectDescription},
// The null pclsid stops the loops of CComModule; a map without it would be read past its end.
#define END_OBJECT_MAP() \
  {nullptr, nullptr, nullptr, nullptr, nullptr} \
  }                                             \
  ;

// --- Dispatch: argument conversion ------------------------------------------

namespace platform {

constexpr HRESULT kDispNoNamedArgs = DISP_E_NONAMEDARGS;

// Unlisted types stay unsupported, which keeps them out of the general DispArg templates; such a
// parameter needs its own DispArg or does not compile.
template <class T>
struct DispTraits {
  static constexpr bool supported = false;
};
// vt: the VARIANT type of the parameter; alt: a second type whose by-reference
// form shares its storage (VARIANT_BOOL is a SHORT, DATE a double).
#define OMBRIX_DISP_TRAIT(Type, Vt, Alt, member)         \
  template <>                                            \
  struct DispTraits<Type> {                              \
    static constexpr bool supported = true;              \
    static constexpr VARTYPE vt = Vt;                    \
    static constexpr VARTYPE alt = Alt;                  \
    static Type& Get(VARIANT& v) { return v.member; }    \
  };
// The rows go by C++ type: int is read as VT_I4 and long as VT_I8. Typedefs of one type share its
// row and cannot be told apart.
OMBRIX_DISP_TRAIT(SHORT, VT_I2, VT_BOOL, iVal)
OMBRIX_DISP_TRAIT(USHORT, VT_UI2, VT_UI2, uiVal)
OMBRIX_DISP_TRAIT(INT, VT_I4, VT_INT, lVal)
OMBRIX_DISP_TRAIT(UINT, VT_UI4, VT_UINT, ulVal)
OMBRIX_DISP_TRAIT(long, VT_I8, VT_I8, llVal)
OMBRIX_DISP_TRAIT(unsigned long, VT_UI8, VT_UI8, ullVal)
OMBRIX_DISP_TRAIT(float, VT_R4, VT_R4, fltVal)
OMBRIX_DISP_TRAIT(double, VT_R8, VT_DATE, dblVal)
OMBRIX_DISP_TRAIT(BYTE, VT_UI1, VT_UI1, bVal)
OMBRIX_DISP_TRAIT(char, VT_I1, VT_I1, cVal)
OMBRIX_DISP_TRAIT(BSTR, VT_BSTR, VT_BSTR, bstrVal)
OMBRIX_DISP_TRAIT(IUnknown*, VT_UNKNOWN, VT_DISPATCH, punkVal)
OMBRIX_DISP_TRAIT(IDispatch*, VT_DISPATCH, VT_DISPATCH, pdispVal)
OMBRIX_DISP_TRAIT(SAFEARRAY*, VT_ARRAY, VT_ARRAY, parray)
#undef OMBRIX_DISP_TRAIT

template <class T>
constexpr bool kIsInterfacePtr =
    std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>> && !std::is_same_v<T, IUnknown*> &&
    !std::is_same_v<T, IDispatch*>;

// Converts one VARIANT argument to a parameter of type P and, for outputs,
// writes the value back afterwards.
template <class P, class = void>
struct DispArg;

// Plain values (numbers, BSTR, IUnknown*, IDispatch*, SAFEARRAY*).
template <class P>
struct DispArg<P, std::enable_if_t<DispTraits<P>::supported>> {
  // Keeps a converted copy alive for the length of the call. value is borrowed from it or from the
  // caller's argument, so the member must copy what it wants to keep.
  CComVariant holder;
  P value{};
  HRESULT Load(VARIANT* arg)
  {
    constexpr VARTYPE want = DispTraits<P>::vt;
    if constexpr (want == VT_ARRAY) {
      VARIANT* v = arg;
      if ((v->vt & VT_BYREF) && (v->vt & VT_ARRAY)) {
        value = reinterpret_cast<P>(*v->pparray);
        return S_OK;
      }
      if (v->vt & VT_ARRAY) {
        value = reinterpret_cast<P>(v->parray);
        return S_OK;
      }
      if (v->vt == VT_EMPTY)
        return S_OK;
      return DISP_E_TYPEMISMATCH;
    }
    // A matching argument is read in place. For an IUnknown parameter the alternative type is not
    // accepted directly: a VT_DISPATCH argument goes through VariantChangeType below.
    if (arg->vt == want || (arg->vt == DispTraits<P>::alt && want != VT_UNKNOWN)) {
      value = DispTraits<P>::Get(*arg);
      return S_OK;
    }
    HRESULT hr = ::VariantChangeType(&holder, arg, 0, want);
    if (FAILED(hr))
      return hr;
    value = DispTraits<P>::Get(holder);
    return S_OK;
  }
  P Get() { return value; }
  // Inputs have nothing to write back, but DispCall calls Finish on each holder, so it must exist.
  void Finish() {}
};

template <>
struct DispArg<bool> {
  CComVariant holder;
  bool value = false;
  HRESULT Load(VARIANT* arg)
  {
    HRESULT hr = ::VariantChangeType(&holder, arg, 0, VT_BOOL);
    if (FAILED(hr))
      return hr;
    // Compared with VARIANT_FALSE and not VARIANT_TRUE, so a VT_BOOL holding 1 also counts as
    // true.
    value = holder.boolVal != VARIANT_FALSE;
    return S_OK;
  }
  bool Get() { return value; }
  void Finish() {}
};

template <>
struct DispArg<const wchar_t*> : DispArg<BSTR> {};

template <>
struct DispArg<VARIANT> {
  VARIANT value{};
  HRESULT Load(VARIANT* arg)
  {
    value = *arg;  // shallow, as an [in] VARIANT is passed
    return S_OK;
  }
  VARIANT Get() { return value; }
  void Finish() {}
};
template <>
struct DispArg<const VARIANT&> {
  VARIANT* value = nullptr;
  HRESULT Load(VARIANT* arg)
  {
    value = arg;
    return S_OK;
  }
  const VARIANT& Get() { return *value; }
  void Finish() {}
};
// For an output VARIANT. A by-reference argument is followed to the caller's VARIANT, and another
// argument is passed as it lies in rgvarg. As a return value, the member fills own, which Finish
// delivers.
template <>
struct DispArg<VARIANT*> {
  VARIANT* value = nullptr;
  CComVariant own;
  VARIANT* result = nullptr;
  HRESULT Load(VARIANT* arg)
  {
    value = (arg->vt == (VT_BYREF | VT_VARIANT)) ? arg->pvarVal : arg;
    return S_OK;
  }
  HRESULT LoadRetval(VARIANT* res)
  {
    result = res;
    value = &own;
    return S_OK;
  }
  VARIANT* Get() { return value; }
  void Finish()
  {
    // Detach clears the old result and empties own. When the caller gave no result, the destructor
    // of own frees the value.
    if (result)
      own.Detach(result);
  }
};

// Interface pointers other than IUnknown/IDispatch: queried from the object.
template <class P>
struct DispArg<P, std::enable_if_t<kIsInterfacePtr<P>>> {
  CComPtr<std::remove_pointer_t<P>> value;
  HRESULT Load(VARIANT* arg)
  {
    VARIANT* v = arg;
    IUnknown* object = nullptr;
    if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH)
      object = v->punkVal;
    else if (v->vt == (VT_BYREF | VT_UNKNOWN) || v->vt == (VT_BYREF | VT_DISPATCH))
      object = *v->ppunkVal;
    else if (v->vt != VT_EMPTY && v->vt != VT_NULL)
      return DISP_E_TYPEMISMATCH;
    // A missing object is not refused; the member receives a null pointer and has to handle it.
    if (!object)
      return S_OK;
    // operator& of CComPtr exposes its inner pointer, so value owns the queried reference until
    // the holder is destroyed. An object without the interface counts as a type mismatch.
    HRESULT hr = object->QueryInterface(uuidof<std::remove_pointer_t<P>>(), reinterpret_cast<void**>(&value));
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
  }
  P Get() { return value.p; }
  void Finish() {}
};

// Output parameters: pointers to plain values.
template <class P>
struct DispArg<P*, std::enable_if_t<DispTraits<P>::supported && !std::is_same_v<P*, BSTR>>> {
  P local{};
  P* target = nullptr;
  VARIANT* writeBack = nullptr;  // a VT_BYREF|VT_VARIANT argument or the result
  HRESULT Load(VARIANT* arg)
  {
    const VARTYPE want = DispTraits<P>::vt;
    // The argument already points at storage of the right type, so the member writes straight into
    // it and Finish has nothing to deliver.
    if (want != VT_ARRAY && (arg->vt == (VT_BYREF | want) || arg->vt == (VT_BYREF | DispTraits<P>::alt))) {
      target = static_cast<P*>(arg->byref);
      return S_OK;
    }
    if (want == VT_ARRAY && (arg->vt & VT_BYREF) && (arg->vt & VT_ARRAY)) {
      target = reinterpret_cast<P*>(arg->pparray);
      return S_OK;
    }
    VARIANT* source = arg;
    if (arg->vt == (VT_BYREF | VT_VARIANT)) {
      writeBack = arg->pvarVal;
      source = arg->pvarVal;
    }
    target = &local;
    // The incoming value, when there is one, seeds the parameter.
    if (want != VT_ARRAY && source->vt != VT_EMPTY) {
      // Makes in-out parameters work: a by-reference VARIANT holding the string "5" reaches an
      // INT* parameter as 5. A value that cannot be converted is no error, and the parameter
      // starts at zero.
      CComVariant seed;
      if (SUCCEEDED(::VariantChangeType(&seed, source, 0, want)))
        local = Take(seed);
    }
    return S_OK;
  }
  HRESULT LoadRetval(VARIANT* result)
  {
    target = &local;
    writeBack = result;
    return S_OK;
  }
  P* Get() { return target; }
  void Finish()
  {
    // Reached for a direct target, where local is still empty, and for a by-value argument or
    // missing result, where the output has no taker.
    if (!writeBack) {
      Free(local);
      return;
    }
    ::VariantClear(writeBack);
    if constexpr (DispTraits<P>::vt == VT_ARRAY) {
      VARTYPE elementType = VT_EMPTY;
      if (local && SUCCEEDED(::SafeArrayGetVartype(reinterpret_cast<SAFEARRAY*>(local), &elementType))) {
        writeBack->vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
        writeBack->parray = reinterpret_cast<SAFEARRAY*>(local);
      }
    } else {
      // A string or interface pointer moves into the VARIANT, so local must not be freed on this
      // path.
      writeBack->vt = DispTraits<P>::vt;
      DispTraits<P>::Get(*writeBack) = local;
    }
  }

 private:
  // Moves the value out of the converted seed. Unless a pointer type's seed is marked empty, its
  // destructor frees the string or releases the object the parameter now owns.
  static P Take(CComVariant& v)
  {
    P out = DispTraits<P>::Get(v);
    if constexpr (std::is_pointer_v<P>)
      v.vt = VT_EMPTY;  // ownership moves to the parameter
    return out;
  }
  static void Free(P& value)
  {
    if constexpr (std::is_same_v<P, BSTR>)
      ::SysFreeString(value);
    else if constexpr (std::is_same_v<P, IUnknown*> || std::is_same_v<P, IDispatch*>) {
      if (value)
        reinterpret_cast<IUnknown*>(value)->Release();
    } else if constexpr (std::is_same_v<P, SAFEARRAY*>)
      ::SafeArrayDestroy(value);
    value = P{};
  }
};

// Output parameters: pointers to interface pointers of other interfaces.
template <class I>
struct DispArg<I**, std::enable_if_t<kIsInterfacePtr<I*>>> {
  // An interface derived from IDispatch is returned as VT_DISPATCH, so the caller can go on
  // invoking it.
  static constexpr VARTYPE kVt = std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN;
  I* local = nullptr;
  I** target = nullptr;
  VARIANT* writeBack = nullptr;
  HRESULT Load(VARIANT* arg)
  {
    if (arg->vt == (VT_BYREF | VT_UNKNOWN) || arg->vt == (VT_BYREF | VT_DISPATCH)) {
      // The caller's slot holds any interface pointer of the object.
      target = reinterpret_cast<I**>(arg->ppunkVal);
      return S_OK;
    }
    if (arg->vt == (VT_BYREF | VT_VARIANT))
      writeBack = arg->pvarVal;
    target = &local;
    return S_OK;
  }
  HRESULT LoadRetval(VARIANT* result)
  {
    target = &local;
    writeBack = result;
    return S_OK;
  }
  I** Get() { return target; }
  void Finish()
  {
    // Also reached when the member wrote into the caller's own slot; local is null then and
    // nothing is released.
    if (!writeBack) {
      if (local)
        local->Release();
      local = nullptr;
      return;
    }
    ::VariantClear(writeBack);
    // The reference moves to the VARIANT without AddRef. A null object keeps the interface type
    // and does not become VT_EMPTY.
    writeBack->vt = kVt;
    writeBack->punkVal = local;
    local = nullptr;
  }
};

// Whether a last parameter may stand for the return value when the caller passes one argument too
// few. It must point to writable storage; BSTR, SAFEARRAY* and interface pointers are pointers
// too, but they are inputs.
template <class A>
struct IsRetvalCapable : std::bool_constant<std::is_pointer_v<A> && !std::is_const_v<std::remove_pointer_t<A>> &&
                                            !std::is_same_v<A, BSTR> && !kIsInterfacePtr<A> &&
                                            !std::is_same_v<A, IUnknown*> && !std::is_same_v<A, IDispatch*> &&
                                            !std::is_same_v<A, SAFEARRAY*>> {};

// Turns DISPPARAMS into one typed C++ call. Run checks the count, LoadAll fills a DispArg per
// parameter, the member gets their Get values, and Finish delivers outputs. The holders live until
// Run returns, so borrowed strings and pointers last through the call.
template <class Ret, class Self, class... A>
struct DispCall {
  using Holders = std::tuple<DispArg<A>...>;
  static constexpr std::size_t kCount = sizeof...(A);

  template <class F>
  static HRESULT Run(F&& call, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
  {
    DISPPARAMS empty{nullptr, nullptr, 0, 0};
    if (!params)
      params = &empty;
    // The one named argument accepted is the value of a property put. It lies in rgvarg like a
    // positional argument, so nothing below treats it differently.
    if (params->cNamedArgs > 0 &&
        !(params->cNamedArgs == 1 && params->rgdispidNamedArgs && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
      return kDispNoNamedArgs;
    const std::size_t given = params->cArgs;
    bool retval = false;
    // Guards the tuple lookup: a member without parameters has no last element to look at.
    if constexpr (kCount > 0) {
      using Last = std::tuple_element_t<kCount - 1, std::tuple<A...>>;
      // A member taking (int, BSTR*) has kCount 2. One argument gives 1 + 1 == 2, so the BSTR*
      // becomes the return value; two arguments fill both parameters, and none answers
      // DISP_E_BADPARAMCOUNT.
      retval = given + 1 == kCount && IsRetvalCapable<Last>::value;
    }
    if (given != kCount && !retval)
      return DISP_E_BADPARAMCOUNT;
    Holders holders;
    HRESULT hr = LoadAll(holders, params, result, retval, argErr, std::index_sequence_for<A...>{});
    if (FAILED(hr))
      return hr;
    if constexpr (std::is_void_v<Ret>) {
      std::apply([&](auto&... h) { call(h.Get()...); }, holders);
      hr = S_OK;
    } else {
      hr = std::apply([&](auto&... h) { return call(h.Get()...); }, holders);
    }
    // Finish runs even when the member failed, since outputs may hold something that has to be
    // delivered or freed.
    std::apply([](auto&... h) { (h.Finish(), ...); }, holders);
    if (FAILED(hr)) {
      // Zeroed as a whole, because callers free the strings in EXCEPINFO and must find null there.
      if (excepInfo) {
        std::memset(excepInfo, 0, sizeof(*excepInfo));
        excepInfo->scode = hr;
      }
      return DISP_E_EXCEPTION;
    }
    return hr;
  }

  template <std::size_t... I>
  static HRESULT LoadAll([[maybe_unused]] Holders& holders, [[maybe_unused]] DISPPARAMS* params,
                         [[maybe_unused]] VARIANT* result, [[maybe_unused]] bool retval,
                         [[maybe_unused]] UINT* argErr, std::index_sequence<I...>)
  {
    // The fold over && below runs LoadOne for parameters 0, 1, 2 and so on, and stops at the first
    // that answers false, leaving its code in hr.
    HRESULT hr = S_OK;
    (void)((LoadOne<I>(holders, params, result, retval, argErr, hr)) && ...);
    return hr;
  }

  template <std::size_t I>
  static bool LoadOne(Holders& holders, DISPPARAMS* params, VARIANT* result, bool retval, UINT* argErr, HRESULT& hr)
  {
    auto& holder = std::get<I>(holders);
    if (retval && I == kCount - 1) {
      // This branch is compiled for each parameter type, including those without LoadRetval, and
      // the requires test leaves the call out for them. A null result is accepted; Finish then
      // drops the value.
      if constexpr (requires { holder.LoadRetval(result); })
        hr = holder.LoadRetval(result);
      return SUCCEEDED(hr);
    }
    // Arguments arrive last first.
    const UINT index = params->cArgs - 1 - static_cast<UINT>(I);
    // With 3 arguments, parameter 0 reads rgvarg[2] and parameter 2 reads rgvarg[0]. With 2
    // arguments and a return value as the third parameter, parameter 0 reads rgvarg[1] and
    // parameter 1 reads rgvarg[0].
    hr = holder.Load(&params->rgvarg[index]);
    if (FAILED(hr)) {
      // A number too large for the parameter keeps its own code; other failures become a type
      // mismatch. argErr gets the position in rgvarg, not the parameter's number.
      if (hr != DISP_E_OVERFLOW)
        hr = DISP_E_TYPEMISMATCH;
      if (argErr)
        *argErr = index;
      return false;
    }
    return true;
  }
};

// Left undefined, so a member whose form matches no specialisation below is rejected at compile
// time.
template <class Self, auto Member>
struct DispatchInvoker;

template <class Self, class C, class Ret, class... A>
struct DispatchInvokerBase {
  template <class Call>
  static HRESULT Run(void* self, Call call, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
  {
    // The void* was made from a Self*, so it must become that same type again before the step to
    // C, the class that declares the member. The second cast adjusts the address when the two
    // differ.
    C* object = static_cast<C*>(static_cast<Self*>(self));
    return DispCall<Ret, C, A...>::Run([object, call](auto&&... args) { return call(object, std::forward<decltype(args)>(args)...); },
                                       params, result, excepInfo, argErr);
  }
};

// Takes a member pointer apart at compile time, so a map row needs nothing but the member's
// address. noexcept is part of the function type and is deduced as well, so that both kinds match.
// One expansion serves plain members, the other const ones.
#define OMBRIX_DISPATCH_INVOKER(qualifier)                                                                    \
  template <class Self, class C, class Ret, bool NoExcept, class... A,                                        \
            Ret (C::*Member)(A...) qualifier noexcept(NoExcept)>                                              \
  struct DispatchInvoker<Self, Member> {                                                                      \
    static HRESULT Invoke(void* self, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) \
    {                                                                                                         \
      return DispatchInvokerBase<Self, C, Ret, A...>::Run(                                                    \
          self, [](C* object, auto&&... args) { return (object->*Member)(std::forward<decltype(args)>(args)...); }, \
          params, result, excepInfo, argErr);                                                                 \
    }                                                                                                         \
  };
OMBRIX_DISPATCH_INVOKER()
OMBRIX_DISPATCH_INVOKER(const)
#undef OMBRIX_DISPATCH_INVOKER

using DispInvokeFn = HRESULT (*)(void* self, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// One row of a dispatch map. A property that can be read and written has two rows with the same id
// and name, told apart by kind, each with its own invoker.
struct DispatchEntry {
  DISPID id;
  const wchar_t* name;
  WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  DispInvokeFn invoke;
};

struct DispatchMap {
  const DispatchEntry* entries;  // ends with a null name
};

// Name lookup (case-insensitive) and the entry for an id and call kind.
HRESULT DispatchGetIDsOfNames(const DispatchMap& map, LPOLESTR* names, UINT count, DISPID* ids);
const DispatchEntry* DispatchFind(const DispatchMap& map, DISPID id, WORD flags);
HRESULT DispatchInvoke(const DispatchMap& map, void* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argErr);

// Calls a dispatch member; args are in DISPPARAMS order (last first), and a
// property put passes its value as the named DISPID_PROPERTYPUT argument.
HRESULT InvokeDispatch(IDispatch* target, DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result);

}  // namespace platform

// Defines an overload selected by a tag type for the interface. AtlDispatchMapOf calls it
// unqualified and finds it by argument-dependent lookup, although it is written after this header;
// the map therefore belongs in the interface's own namespace.
#define BEGIN_DISPATCH_MAP(Interface)                                                                 \
  [[maybe_unused]] inline const ::platform::DispatchMap& OmbrixDispatchMapOf(::platform::ComIidTag<Interface>) \
  {                                                                                                   \
    using _DispInterface = Interface;                                                                 \
    static const ::platform::DispatchEntry entries[] = {
#define DISP_ENTRY_KIND(id, name, kind, member) \
  {id, name, kind, &::platform::DispatchInvoker<_DispInterface, member>::Invoke},
#define DISP_METHOD(id, name, member) DISP_ENTRY_KIND(id, name, DISPATCH_METHOD, member)
#define DISP_PROPGET(id, name, member) DISP_ENTRY_KIND(id, name, DISPATCH_PROPERTYGET, member)
#define DISP_PROPPUT(id, name, member) DISP_ENTRY_KIND(id, name, DISPATCH_PROPERTYPUT, member)
// The row with a null name ends the table. Both tables are static locals, so the returned
// reference stays valid after the call.
#define END_DISPATCH_MAP()                                  \
  {DISPID_UNKNOWN, nullptr, 0, nullptr}                     \
  }                                                         \
  ;                                                         \
  static_assert(sizeof(_DispInterface*) > 0);               \
  static const ::platform::DispatchMap map{entries};        \
  return map;                                               \
  }

template <class T>
const ::platform::DispatchMap& AtlDispatchMapOf()
{
  return OmbrixDispatchMapOf(::platform::ComIidTag<T>{});
}

// IDispatch for the dual interface T through T's dispatch map.
template <class T, const IID* piid = nullptr, const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0>
class IDispatchImpl : public T {
 public:
  // No type information is offered: the count is 0 and GetTypeInfo answers E_NOTIMPL, so clients
  // work with names and DISPIDs.
  STDMETHOD(GetTypeInfoCount)(UINT* count) override
  {
    if (!count)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override
  {
    if (info)
      *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
  {
    return ::platform::DispatchGetIDsOfNames(AtlDispatchMapOf<T>(), names, count, ids);
  }
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                    UINT* argErr) override
  {
    // The cast to T* matters: the map's invokers turn the void* back into a T*, and this may lie
    // at another address in the object.
    return ::platform::DispatchInvoke(AtlDispatchMapOf<T>(), static_cast<T*>(this), id, flags, params, result,
                                      excepInfo, argErr);
  }
};

template <class T>
HRESULT CComPtr<T>::InvokeN(DISPID id, VARIANT* args, int count, VARIANT* result) const
  requires std::is_base_of_v<IDispatch, T>
{
  if (!p)
    return E_POINTER;
  return ::platform::InvokeDispatch(p, id, DISPATCH_METHOD, args, static_cast<UINT>(count), result);
}
template <class T>
HRESULT CComPtr<T>::GetProperty(DISPID id, VARIANT* value) const
  requires std::is_base_of_v<IDispatch, T>
{
  if (!p)
    return E_POINTER;
  return ::platform::InvokeDispatch(p, id, DISPATCH_PROPERTYGET, nullptr, 0, value);
}
// A put has one argument, the new value, and no result.
template <class T>
HRESULT CComPtr<T>::PutProperty(DISPID id, VARIANT* value) const
  requires std::is_base_of_v<IDispatch, T>
{
  if (!p)
    return E_POINTER;
  return ::platform::InvokeDispatch(p, id, DISPATCH_PROPERTYPUT, value, 1, nullptr);
}

// --- Dispatch event sinks ---------------------------------------------------

struct _ATL_FUNC_INFO {
  int cc;
  VARTYPE vtReturn;
  SHORT nParams;
  VARTYPE pVarTypes[8];
};

namespace platform {
// One handled event. A class can sink several sources, and sinkId says which of its IDispEventImpl
// bases a row belongs to, so equal dispids do not collide.
struct SinkEntry {
  UINT sinkId;
  const IID* piid;  // null or IID_NULL: any event interface of the sink
  DISPID dispid;
  DispInvokeFn invoke;
};
// Marks a sink without a connection; DispEventAdvise and DispEventUnadvise compare m_dwEventCookie
// with it before they contact the source.
constexpr DWORD kNotAdvised = 0xFEFEFEFE;

HRESULT SinkInvoke(const SinkEntry* map, UINT sinkId, REFIID sinkIid, void* owner, DISPID id, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
}  // namespace platform

// The handlers are bound to class x, while Sink::Invoke passes its owner as a T*, so x must be the
// T given to IDispEventImpl.
#define BEGIN_SINK_MAP(x)                                    \
 public:                                                     \
  static const ::platform::SinkEntry* _GetSinkMap()          \
  {                                                          \
    using _atl_event_classtype = x;                          \
    static const ::platform::SinkEntry entries[] = {
#define SINK_ENTRY_EX(id, iid, dispid, fn) \
  {id, &(iid), dispid, &::platform::DispatchInvoker<_atl_event_classtype, fn>::Invoke},
// info is dropped, because the invoker takes the argument types from the handler's own signature.
#define SINK_ENTRY_INFO(id, iid, dispid, fn, info) SINK_ENTRY_EX(id, iid, dispid, fn)
#define SINK_ENTRY(id, dispid, fn) SINK_ENTRY_EX(id, IID_NULL, dispid, fn)
#define END_SINK_MAP()                                 \
  {0, nullptr, DISPID_UNKNOWN, nullptr}                \
  }                                                    \
  ;                                                    \
  static_assert(sizeof(_atl_event_classtype*) > 0);    \
  return entries;                                      \
  }

HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie);

// A dispatch event sink with id nID in class T: events arriving through its
// IDispatch go to the members T's sink map names for this id.  The sink
// lives inside T and does not count references.  m_dwEventCookie is
// 0xFEFEFEFE while not advised; advising an advised sink throws
// CAtlException(E_FAIL).
template <UINT nID, class T, const IID* pdiid = &IID_NULL, const GUID* plibid = &GUID_NULL, WORD wMajor = 0,
          WORD wMinor = 0>
class IDispEventImpl {
 public:
  IDispEventImpl() : m_sink(this) {}
  IDispEventImpl(const IDispEventImpl&) = delete;
  IDispEventImpl& operator=(const IDispEventImpl&) = delete;
  // Destruction does not end the connection. The sink is a member and its reference count is a
  // dummy, so the owner must call DispEventUnadvise before it goes, or the source keeps a dangling
  // pointer.
  virtual ~IDispEventImpl() = default;

  HRESULT DispEventAdvise(IUnknown* source, const IID* piid = nullptr)
  {
    // A second advise would overwrite the cookie, and the first connection could no longer be
    // ended.
    if (m_dwEventCookie != ::platform::kNotAdvised)
      AtlThrow(E_FAIL);
    // Set before the advise, because the source may ask the sink for this interface during it and
    // Sink::QueryInterface compares with m_iid. The IID also stays for later calls.
    if (piid)
      m_iid = *piid;
    DWORD cookie = ::platform::kNotAdvised;
    HRESULT hr = AtlAdvise(source, &m_sink, m_iid, &cookie);
    if (SUCCEEDED(hr))
      m_dwEventCookie = cookie;
    return hr;
  }
  HRESULT DispEventUnadvise(IUnknown* source, const IID* piid = nullptr)
  {
    if (m_dwEventCookie == ::platform::kNotAdvised)
      return CONNECT_E_NOCONNECTION;
    HRESULT hr = AtlUnadvise(source, piid ? *piid : m_iid, m_dwEventCookie);
    // Reset whatever AtlUnadvise answered, so a source that has failed or gone does not block the
    // next advise. The old cookie cannot be tried a second time.
    m_dwEventCookie = ::platform::kNotAdvised;
    return hr;
  }
  // The sink's own IDispatch (what the source holds).
  IDispatch* GetSinkDispatch() { return &m_sink; }

  DWORD m_dwEventCookie = ::platform::kNotAdvised;
  IID m_iid = *pdiid;
  GUID m_libid = *plibid;
  WORD m_wMajorVerNum = wMajor;
  WORD m_wMinorVerNum = wMinor;

 private:
  // The IDispatch that the source holds. As a separate object inside the owner, it keeps event
  // calls away from the owner's own QueryInterface and reference count.
  class Sink : public IDispatch {
   public:
    explicit Sink(IDispEventImpl* owner) : m_owner(owner) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** out) override
    {
      if (!out)
        return E_POINTER;
      // The event interface is answered with plain IDispatch, since its events arrive through
      // Invoke. No reference is added, in keeping with the dummy AddRef below.
      if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_owner->m_iid) {
        *out = static_cast<IDispatch*>(this);
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Constant answers, because the sink lives exactly as long as its owner. A source holding it
    // does not keep the owner alive, so the two form no reference cycle.
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
      if (!count)
        return E_POINTER;
      *count = 0;
      return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override
    {
      if (info)
        *info = nullptr;
      return E_NOTIMPL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                      UINT* argErr) override
    {
      // The downcast holds because T derives from this IDispEventImpl; the sink map's invokers
      // expect exactly this T*.
      T* owner = static_cast<T*>(m_owner);
      // The riid argument of the call is ignored. The map is searched with nID and the advised
      // interface, which keeps the events of several sinks in T apart.
      return ::platform::SinkInvoke(T::_GetSinkMap(), nID, m_owner->m_iid, owner, id, params, result, excepInfo,
                                    argErr);
    }

   private:
    IDispEventImpl* m_owner;
  };
  Sink m_sink;
};

template <UINT nID, class T, const IID* pdiid = &IID_NULL>
using IDispEventSimpleImpl = IDispEventImpl<nID, T, pdiid>;

// --- Connection points (event sources) --------------------------------------

namespace platform {

// One outgoing interface of an object: the advised sinks with their cookies.
// References to the point itself count on the container object.
class ConnectionPoint final : public IConnectionPoint {
 public:
  explicit ConnectionPoint(REFIID iid) : m_iid(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  ~ConnectionPoint();

  // Kept as a bare pointer without AddRef: the point is a member of the object, and a counted
  // pointer back would keep that object alive.
  void SetContainer(IConnectionPointContainer* container) { m_container = container; }

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetConnectionInterface)(IID* iid) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) override;
  // The sink must answer the point's interface (CONNECT_E_CANNOTCONNECT
  // otherwise); it is held with one reference until Unadvise.
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override;
  STDMETHOD(Unadvise)(DWORD cookie) override;
  STDMETHOD(EnumConnections)(IEnumConnections** connections) override;

  // The advised sinks, each with a reference the caller now owns (safe
  // against sinks unadvising while events are delivered).
  std::vector<CComPtr<IUnknown>> Sinks() const;
  std::size_t Count() const;
  // Calls Invoke(id) on every advised sink that answers IDispatch, arguments
  // first to last.  Answers the last failure, S_OK when every call succeeded.
  HRESULT FireDispatch(DISPID id, VARIANT* args, UINT count) const;

 private:
  IID m_iid;
  IConnectionPointContainer* m_container = nullptr;
  mutable std::mutex m_mutex;
  // CONNECTDATA pairs a sink pointer with its cookie, and the cookie is what Unadvise receives to
  // find the sink.
  std::vector<CONNECTDATA> m_connections;
  DWORD m_nextCookie = 1;
};

struct ConnectionMapEntry {
  const IID* piid;
  IConnectionPoint* (*get)(void* object);
};

HRESULT FindConnectionPoint(void* object, const ConnectionMapEntry* map, REFIID riid, IConnectionPoint** point);

}  // namespace platform

// The source side of one outgoing interface of T.
template <class T, const IID* piid>
class IConnectionPointImpl {
 public:
  IConnectionPointImpl() : m_cp(*piid) {}
  // The container is set on each request, since the constructor does not know it. The point is
  // returned without an AddRef.
  IConnectionPoint* GetConnectionPoint(IConnectionPointContainer* container)
  {
    m_cp.SetContainer(container);
    return &m_cp;
  }
  ::platform::ConnectionPoint& Connections() { return m_cp; }
  // Fires event `id` on every advised sink; arguments first to last.
  template <class... Args>
  HRESULT FireEvent(DISPID id, Args&&... args)
  {
    // Each argument becomes a variant typed by its C++ type: FireEvent(7, 3, L"x") builds a VT_I4
    // and a VT_BSTR. The extra element keeps the array legal without arguments, and the count
    // passed on leaves it out.
    CComVariant values[sizeof...(Args) + 1] = {CComVariant(std::forward<Args>(args))...};
    return m_cp.FireDispatch(id, values, sizeof...(Args));
  }

 protected:
  ::platform::ConnectionPoint m_cp;
};

template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) override
  {
    if (points)
      *points = nullptr;
    // Points are reached through FindConnectionPoint; the output is nulled so that a caller does
    // not read an unset pointer.
    return E_NOTIMPL;
  }
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** point) override
  {
    // The cast to T* has to match the static_cast from void* in the map's rows.
    return ::platform::FindConnectionPoint(static_cast<T*>(this), T::_GetConnectionMap(), riid, point);
  }
};

// IConnectionPointContainerImpl reads this table through T::_GetConnectionMap. Unlike the COM and
// sink map macros, this one sets no access label, so it must stand where that base can reach it.
#define BEGIN_CONNECTION_POINT_MAP(x)                             \
  static const ::platform::ConnectionMapEntry* _GetConnectionMap() \
  {                                                               \
    using _CPMapClass = x;                                        \
    static const ::platform::ConnectionMapEntry entries[] = {
// iid serves as the key of the row and as the template argument that selects the base. The class
// must derive from IConnectionPointImpl with that same IID, or the cast does not compile.
#define CONNECTION_POINT_ENTRY(iid)                                                                         \
  {&(iid), [](void* p) -> IConnectionPoint* {                                                               \
     auto* self = static_cast<_CPMapClass*>(p);                                                             \
     return static_cast<IConnectionPointImpl<_CPMapClass, &(iid)>*>(self)->GetConnectionPoint(             \
         static_cast<IConnectionPointContainer*>(self));                                                    \
   }},
#define END_CONNECTION_POINT_MAP()               \
  {nullptr, nullptr}                             \
  }                                              \
  ;                                              \
  static_assert(sizeof(_CPMapClass*) > 0);       \
  return entries;                                \
  }
