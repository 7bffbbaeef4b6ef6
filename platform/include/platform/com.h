// COM core: GUIDs, IUnknown, IDispatch, class factories, connection points
// and object creation through the registry.
//
// Each interface is tied to its IID with DEFINE_INTERFACE_IID (or
// DECLARE_IID_OF for an IID constant named differently), written at the
// interface's own namespace scope:
//
//   struct IFoo : IDispatch { STDMETHOD(Bar)(LONG n) PURE; };
//   DEFINE_INTERFACE_IID(IFoo, "5f2e0c7a-1d2b-4c3d-9e8f-0a1b2c3d4e5f");
//
// which defines the constant IID_IFoo and lets uuidof<IFoo>() (and so
// CComQIPtr<IFoo>, QueryInterface(&p)) find it.  An interface without its own
// declaration never silently takes its base's IID: uuidof<> does not compile.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "platform/oleauto.h"
#include "platform/wintypes.h"

// Method declaration helpers in the Windows spelling.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define PURE = 0
#define STDAPI extern "C" HRESULT

// --- GUID -------------------------------------------------------------------

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

constexpr bool operator==(const GUID& a, const GUID& b)
{
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
    return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i])
      return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// An ordering, so GUIDs can key maps.
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

namespace platform {

namespace detail {
constexpr int HexDigit(char c)
{
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr unsigned long long HexField(const char* s, int start, int count)
{
  unsigned long long v = 0;
  for (int i = 0; i < count; ++i) {
    const int d = HexDigit(s[start + i]);
    if (d < 0)
      throw "bad hex digit in GUID literal";  // compile-time error in constant evaluation
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}
}  // namespace detail

// GUID from "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces;
// usable in constant expressions (a malformed literal does not compile).
template <std::size_t N>
constexpr GUID MakeGuid(const char (&text)[N])
{
  const char* s = text;
  int o = 0;
  if (s[0] == '{')
    o = 1;
  if (N - 1 != static_cast<std::size_t>(36 + 2 * o) || s[o + 8] != '-' || s[o + 13] != '-' || s[o + 18] != '-' ||
      s[o + 23] != '-')
    throw "GUID literal must read xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  GUID g{};
  g.Data1 = static_cast<DWORD>(detail::HexField(s, o, 8));
  g.Data2 = static_cast<WORD>(detail::HexField(s, o + 9, 4));
  g.Data3 = static_cast<WORD>(detail::HexField(s, o + 14, 4));
  g.Data4[0] = static_cast<BYTE>(detail::HexField(s, o + 19, 2));
  g.Data4[1] = static_cast<BYTE>(detail::HexField(s, o + 21, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<BYTE>(detail::HexField(s, o + 24 + 2 * i, 2));
  return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case, with braces).
std::wstring GuidToString(REFGUID guid);
// Accepts the form above with or without braces, any case; false otherwise.
bool GuidFromString(const wchar_t* text, GUID* guid);

// Tag type through which uuidof<> finds an interface's IID by argument-
// dependent lookup in the interface's own namespace.
template <class T>
struct ComIidTag {};

}  // namespace platform

// Defines a GUID constant from its text form.
#define DEFINE_GUID_STR(name, text) inline constexpr GUID name = ::platform::MakeGuid(text)
// Ties an interface to an existing IID constant.
#define DECLARE_IID_OF(Interface, iid)                                               \
  [[maybe_unused]] constexpr const IID& OmbrixComIidOf(::platform::ComIidTag<Interface>) \
  {                                                                                  \
    return iid;                                                                      \
  }
// Defines IID_<Interface> and ties the interface to it.
#define DEFINE_INTERFACE_IID(Interface, text) \
  DEFINE_GUID_STR(IID_##Interface, text);     \
  DECLARE_IID_OF(Interface, IID_##Interface)

template <class T>
constexpr const IID& uuidof()
{
  return OmbrixComIidOf(::platform::ComIidTag<T>{});
}
template <class T>
constexpr const IID& uuidof(T*)
{
  return uuidof<T>();
}

DEFINE_GUID_STR(GUID_NULL, "00000000-0000-0000-0000-000000000000");
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// --- IUnknown and friends ---------------------------------------------------

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** object) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

  template <class Q>
  HRESULT QueryInterface(Q** object)
  {
    return QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(object));
  }

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
DEFINE_INTERFACE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** object) PURE;
  STDMETHOD(LockServer)(BOOL lock) PURE;
};
DEFINE_INTERFACE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");

// Type information is not modelled; IDispatch implementations answer
// GetTypeInfoCount with 0.
struct ITypeInfo;
struct ITypeLib;

struct IDispatch : IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* count) PURE;
  STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) PURE;
  STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* excepInfo, UINT* argErr) PURE;
};
using LPDISPATCH = IDispatch*;
DEFINE_INTERFACE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");

struct ISupportErrorInfo : IUnknown {
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;
};
DEFINE_INTERFACE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119");

// --- Connection points ------------------------------------------------------

struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IConnectionPoint : IUnknown {
  STDMETHOD(GetConnectionInterface)(IID* iid) PURE;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) PURE;
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) PURE;
  STDMETHOD(Unadvise)(DWORD cookie) PURE;
  STDMETHOD(EnumConnections)(IEnumConnections** connections) PURE;
};
DEFINE_INTERFACE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPointContainer : IUnknown {
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) PURE;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** point) PURE;
};
DEFINE_INTERFACE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07");

struct IEnumConnections : IUnknown {
  STDMETHOD(Next)(ULONG count, CONNECTDATA* items, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumConnections** copy) PURE;
};
DEFINE_INTERFACE_IID(IEnumConnections, "B196B287-BAB4-101A-B69C-00AA00341D07");

struct IEnumConnectionPoints : IUnknown {
  STDMETHOD(Next)(ULONG count, IConnectionPoint** items, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumConnectionPoints** copy) PURE;
};
DEFINE_INTERFACE_IID(IEnumConnectionPoints, "B196B285-BAB4-101A-B69C-00AA00341D07");

// --- Result helpers ---------------------------------------------------------

constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// --- COM library ------------------------------------------------------------

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Per-thread use counts; the first call on a thread answers S_OK, later
// ones S_FALSE.  Every call needs a matching CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();

// Creation looks first at class objects registered in this process
// (CoRegisterClassObject), then at the registry: the default value of
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names the server library, which is loaded (and kept
// loaded until CoFreeUnusedLibraries finds it unused) and asked for its class
// factory through DllGetClassObject.  REGDB_E_CLASSNOTREG when the class is
// not registered, CO_E_DLLNOTFOUND when its library does not load,
// CO_E_ERRORINDLL when it has no DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID riid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
namespace platform {
// Makes CoGetClassObject ask the server library at `path` first for any
// class it serves, whatever library the registry names for the class now:
// the registry is shared, and another process may have registered another
// copy of the same server since this one registered and loaded its own.
void PreferServerLibrary(const std::wstring& path);
}  // namespace platform
// Unloads the server libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// ProgID -> CLSID through HKEY_CLASSES_ROOT\<ProgID>\CLSID.  A string in
// GUID form is accepted as the CLSID itself.  CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromProgID(LPCOLESTR progID, CLSID* clsid);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* guid);

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID block);

// The shared-library exports of an in-process server.
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
