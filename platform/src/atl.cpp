// Object maps, dispatch maps, sinks, connection points and class
// registration.
#include "platform/atl.h"

#include <dlfcn.h>

#include <algorithm>
#include <cwctype>

#include "platform/text.h"
#include "platform/registry.h"

namespace platform {

namespace detail {

// Asks the dynamic linker which loaded object contains the address and returns that object's file
// name as wide text. An address outside every loaded object gives an empty string. When a relative
// name cannot be resolved, it is returned as it stands.
std::wstring ModulePathOfAddress(const void* address)
{
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname)
    return std::wstring();
  std::string path = info.dli_fname;
  if (!path.empty() && path[0] != '/') {
    // The main program may be named relative to the starting folder.
    if (char* full = ::realpath(path.c_str(), nullptr)) {
      // Given a null buffer, realpath allocates its result with malloc, so the text is copied into
      // path first and the buffer then goes back through free.
      path = full;
      std::free(full);
    }
  }
  return platform::FromUtf8(path);
}

}  // namespace detail

// --- COM maps ---------------------------------------------------------------

void* ComMapIdentity(void* object, const ComMapEntry* entries)
{
  if (!entries || (!entries[0].piid && !entries[0].chain))
    return nullptr;
  void* p = entries[0].cast(object);
  if (entries[0].chain)
    return ComMapIdentity(p, entries[0].chain());
  return p;
}

namespace {

// Searches depth first in map order, so the first match wins, even when it lies inside a chained
// map that stands before a direct entry for the same interface. A miss inside a chain does not end
// the search; the loop goes on with the next entry.
void* FindInterface(void* object, const ComMapEntry* entries, REFIID riid)
{
  for (const ComMapEntry* e = entries; e && (e->piid || e->chain); ++e) {
    if (e->chain) {
      // The chained map's casts expect a pointer to the chained type, so the object pointer is
      // adjusted before the recursion.
      if (void* p = FindInterface(e->cast(object), e->chain(), riid))
        return p;
    } else if (*e->piid == riid) {
      return e->cast(object);
    }
  }
  return nullptr;
}

}  // namespace

HRESULT InternalQueryInterface(void* object, const ComMapEntry* entries, REFIID riid, void** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  // IID_IUnknown bypasses the search, so the same pointer comes back whichever interface the query
  // was made through.
  void* p = riid == IID_IUnknown ? ComMapIdentity(object, entries) : FindInterface(object, entries, riid);
  if (!p)
    return E_NOINTERFACE;
  // The cast goes straight from void* to IUnknown*, so a map entry's cast has to return a pointer
  // to an interface that begins with the IUnknown methods. The reference added here belongs to the
  // caller.
  static_cast<IUnknown*>(p)->AddRef();
  *out = p;
  return S_OK;
}

// --- Dispatch maps ----------------------------------------------------------

namespace {

// Compares without regard to case, as Automation names require.
bool SameName(const wchar_t* a, const wchar_t* b)
{
  for (; *a && *b; ++a, ++b)
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
      return false;
  // The loop ends when either string does, so this holds only if both ended together: "Foo"
  // matches "FOO", while "Foo" against "Foobar" compares the terminator with 'b' and fails.
  return *a == *b;
}

}  // namespace

// Resolves names[0] as the member name; the names after it would be parameter names. With count 3
// and a known member, ids becomes {id, DISPID_UNKNOWN, DISPID_UNKNOWN} and the call still returns
// DISP_E_UNKNOWNNAME, so ids[0] is usable despite the failure code.
HRESULT DispatchGetIDsOfNames(const DispatchMap& map, LPOLESTR* names, UINT count, DISPID* ids)
{
  if (!names || !ids)
    return E_POINTER;
  if (count == 0)
    return S_OK;
  // Filled before the lookup so that no slot is left unset on the failure returns below.
  for (UINT i = 0; i < count; ++i)
    ids[i] = DISPID_UNKNOWN;
  if (!names[0])
    return DISP_E_UNKNOWNNAME;
  for (const DispatchEntry* e = map.entries; e && e->name; ++e) {
    if (SameName(e->name, names[0])) {
      ids[0] = e->id;
      // Parameter names are not described.
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

// Picks the entry for an id that best fits the call flags. One id may occur several times, for
// example as a property's read and write halves. With METHOD|PROPERTYGET, a read entry is merely
// remembered while the scan looks for a method; with PROPERTYGET alone, the same entry is returned
// at once. Null means that no entry with this id suits the flags.
const DispatchEntry* DispatchFind(const DispatchMap& map, DISPID id, WORD flags)
{
  const DispatchEntry* fallback = nullptr;
  for (const DispatchEntry* e = map.entries; e && e->name; ++e) {
    if (e->id != id)
      continue;
    if (e->kind & flags) {
      // A call that may be a method or a property read (as script engines
      // make) prefers the method.
      if (e->kind == DISPATCH_METHOD || !(flags & DISPATCH_METHOD))
        return e;
      fallback = e;
    }
    // A put-by-reference call can be served by a plain put entry. It stays a fallback, so an entry
    // of kind PROPERTYPUTREF further down the map still takes precedence.
    if ((flags & DISPATCH_PROPERTYPUTREF) && e->kind == DISPATCH_PROPERTYPUT)
      fallback = e;
  }
  return fallback;
}

HRESULT DispatchInvoke(const DispatchMap& map, void* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argErr)
{
  bool known = false;
  for (const DispatchEntry* e = map.entries; e && e->name; ++e)
    known = known || e->id == id;
  if (!known)
    return DISP_E_MEMBERNOTFOUND;
  const DispatchEntry* entry = DispatchFind(map, id, flags);
  if (!entry)
    return DISP_E_MEMBERNOTFOUND;
  // A property write yields no value, so the caller's result is left untouched and the handler
  // gets null in its place. In the other cases the handler starts from an empty VARIANT.
  if (result && entry->kind != DISPATCH_PROPERTYPUT)
    VariantInit(result);
  return entry->invoke(self, params, entry->kind == DISPATCH_PROPERTYPUT ? nullptr : result, excepInfo, argErr);
}

// Calls a member on another object's IDispatch. The args array is passed on in the order given, so
// the caller must already have it in DISPPARAMS order, last argument first; FireDispatch, by
// contrast, does the reversing itself.
HRESULT InvokeDispatch(IDispatch* target, DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result)
{
  if (!target)
    return E_POINTER;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, nullptr, count, 0};
  // Automation expects the new value of a property write as a named argument with the id
  // DISPID_PROPERTYPUT. Named arguments come first in the array, so args[0] is the value and any
  // index arguments follow it. The id lives in a local variable, which outlasts the Invoke call.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  if (result)
    VariantInit(result);
  return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

// --- Sinks ------------------------------------------------------------------

HRESULT SinkInvoke(const SinkEntry* map, UINT sinkId, REFIID sinkIid, void* owner, DISPID id, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
  // The table ends at the first entry without a handler. The first entry that fits the sink id,
  // the event id and the interface takes the event, so later duplicates are not called.
  for (const SinkEntry* e = map; e && e->invoke; ++e) {
    if (e->sinkId != sinkId || e->dispid != id)
      continue;
    // A null piid or IID_NULL acts as a wildcard: such an entry accepts the event from whichever
    // interface it comes.
    if (e->piid && *e->piid != IID_NULL && *e->piid != sinkIid)
      continue;
    if (result)
      VariantInit(result);
    return e->invoke(owner, params, result, excepInfo, argErr);
  }
  return S_OK;  // events nobody listens to are fine
}

// --- Connection points ------------------------------------------------------

ConnectionPoint::~ConnectionPoint()
{
  // Gives back the reference that Advise obtained for each sink still connected.
  for (CONNECTDATA& c : m_connections)
    if (c.pUnk)
      c.pUnk->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** out)
{
  if (!out)
    return E_POINTER;
  // The IUnknown given here is the connection point's own, not the container's, because COM treats
  // the two as separate objects.
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The connection point keeps no count of its own. References to it are counted on the container,
// so holding the point keeps the container alive too. Without a container the constant 1 is
// returned and nothing is counted.
ULONG ConnectionPoint::AddRef() { return m_container ? m_container->AddRef() : 1; }
ULONG ConnectionPoint::Release() { return m_container ? m_container->Release() : 1; }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid)
{
  if (!iid)
    return E_POINTER;
  *iid = m_iid;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
  if (!container)
    return E_POINTER;
  *container = m_container;
  // The caller receives its own reference. Without a container the out pointer is null and the
  // result is E_UNEXPECTED.
  if (m_container)
    m_container->AddRef();
  return m_container ? S_OK : E_UNEXPECTED;
}

// Connects a sink and returns the cookie that Unadvise needs. The sink must supply the interface
// m_iid; the pointer kept in the list is that interface, already counted by QueryInterface.
HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
  if (!cookie)
    return E_POINTER;
  *cookie = 0;
  if (!sink)
    return E_POINTER;
  IUnknown* held = nullptr;
  // The sink's own code runs here, before the mutex is taken. The mutex is not recursive, so a
  // sink calling back into this connection point under the lock would deadlock.
  if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&held))) || !held)
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> lock(m_mutex);
  const DWORD fresh = m_nextCookie++;
  m_connections.push_back({held, fresh});
  *cookie = fresh;
  return S_OK;
}

// Removes the connection under the lock but releases the sink after it. Release may destroy the
// sink, and a destructor that calls Advise or Unadvise here would otherwise wait on a mutex its
// own thread holds.
HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
  IUnknown* released = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [cookie](const CONNECTDATA& c) { return c.dwCookie == cookie; });
    if (it == m_connections.end())
      return CONNECT_E_NOCONNECTION;
    released = it->pUnk;
    m_connections.erase(it);
  }
  if (released)
    released->Release();
  return S_OK;
}

namespace {

// A snapshot enumerator over connections, holding a reference on each sink.
class ConnectionEnum final : public IEnumConnections {
 public:
  // Takes over the references already counted for the items; it adds none itself, so the code that
  // builds the vector must have called AddRef on each sink.
  explicit ConnectionEnum(std::vector<CONNECTDATA> items) : m_items(std::move(items)) {}
  ~ConnectionEnum()
  {
    for (CONNECTDATA& c : m_items)
      c.pUnk->Release();
  }
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override
  {
    if (!out)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumConnections) {
      *out = static_cast<IEnumConnections*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++m_refs); }
  STDMETHOD_(ULONG, Release)() override
  {
    // The new count is kept in a local variable because m_refs is gone once the object deletes
    // itself.
    const ULONG left = static_cast<ULONG>(--m_refs);
    if (left == 0)
      delete this;
    return left;
  }
  // Copies up to count items from the current position and adds a reference to each for the caller
  // to release. With three items, Next(2) gives two and S_OK, and a second Next(2) gives one and
  // S_FALSE. The fetched pointer may be null.
  STDMETHOD(Next)(ULONG count, CONNECTDATA* items, ULONG* fetched) override
  {
    if (!items)
      return E_POINTER;
    ULONG n = 0;
    while (n < count && m_pos < m_items.size()) {
      items[n] = m_items[m_pos++];
      items[n].pUnk->AddRef();
      ++n;
    }
    if (fetched)
      *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG count) override
  {
    // The position is clamped to the end, so a large count leaves Next with nothing to hand out
    // instead of an index out of range.
    m_pos = std::min(m_items.size(), m_pos + count);
    return m_pos < m_items.size() ? S_OK : S_FALSE;
  }
  STDMETHOD(Reset)() override
  {
    m_pos = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(IEnumConnections** copy) override
  {
    if (!copy)
      return E_POINTER;
    // The copy's vector repeats the same raw pointers, and both enumerators release them on
    // destruction, so the copy needs a reference of its own on each sink.
    for (CONNECTDATA& c : m_items)
      c.pUnk->AddRef();
    auto* e = new ConnectionEnum(m_items);
    // The clone continues from the current position, not from the start.
    e->m_pos = m_pos;
    e->AddRef();
    *copy = e;
    return S_OK;
  }

 private:
  std::vector<CONNECTDATA> m_items;
  std::size_t m_pos = 0;
  // Starts at zero, so whoever creates an enumerator must call AddRef once before handing it out,
  // as Clone and EnumConnections do.
  std::atomic<LONG> m_refs{0};
};

}  // namespace

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
  if (!connections)
    return E_POINTER;
  std::vector<CONNECTDATA> items;
  {
    // Copying and counting share one locked section. If the lock were dropped between them,
    // Unadvise on another thread could release a sink whose pointer had been copied but not yet
    // counted.
    std::lock_guard<std::mutex> lock(m_mutex);
    items = m_connections;
    for (CONNECTDATA& c : items)
      c.pUnk->AddRef();
  }
  auto* e = new ConnectionEnum(std::move(items));
  e->AddRef();
  *connections = e;
  return S_OK;
}

// Returns counted pointers to the sinks connected at this moment. FireDispatch walks this copy
// without the lock, so a sink may connect or disconnect during its own event without deadlock or a
// broken iteration.
std::vector<CComPtr<IUnknown>> ConnectionPoint::Sinks() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<CComPtr<IUnknown>> out;
  out.reserve(m_connections.size());
  for (const CONNECTDATA& c : m_connections)
    out.emplace_back(c.pUnk);
  return out;
}

std::size_t ConnectionPoint::Count() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

// Sends one event to every connected sink that supports IDispatch and skips the others. A failing
// sink does not stop the rest; the last failure code is what the caller sees, and S_OK means that
// none failed. With no sinks the result is S_OK as well.
HRESULT ConnectionPoint::FireDispatch(DISPID id, VARIANT* args, UINT count) const
{
  // DISPPARAMS want the arguments last first.
  std::vector<VARIANT> reversed(args, args + count);
  // Arguments {a, b, c} become {c, b, a}. These are plain copies of the VARIANT structures, so
  // strings and objects inside them still belong to the caller and are not cleared here.
  std::reverse(reversed.begin(), reversed.end());
  HRESULT result = S_OK;
  for (const CComPtr<IUnknown>& sink : Sinks()) {
    CComQIPtr<IDispatch> dispatch(sink.p);
    if (!dispatch)
      continue;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, count, 0};
    // Receives a handler's return value; its destructor clears the value before the next sink is
    // called.
    CComVariant ignored;
    HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &ignored, nullptr, nullptr);
    if (FAILED(hr))
      result = hr;
  }
  return result;
}

HRESULT FindConnectionPoint(void* object, const ConnectionMapEntry* map, REFIID riid, IConnectionPoint** point)
{
  if (!point)
    return E_POINTER;
  *point = nullptr;
  // The map ends at the first entry with a null piid. The point found is returned with a reference
  // for the caller, which for a ConnectionPoint is counted on its container.
  for (const ConnectionMapEntry* e = map; e && e->piid; ++e) {
    if (*e->piid == riid) {
      *point = e->get(object);
      (*point)->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

// --- Registration -----------------------------------------------------------

namespace {

// Writes one text value. A null name stands for the key's default value, and a failed write is
// reported as ERROR_CANTWRITE whatever its cause.
LSTATUS SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
  return platform::RegistryWriteString(root, path, name ? name : L"", text) ? ERROR_SUCCESS
                                                                            : static_cast<LSTATUS>(ERROR_CANTWRITE);
}

// Creates a key whose mere presence carries the meaning, without a value. The handle is closed at
// once because only the key itself is wanted.
LSTATUS MakeKey(HKEY root, const std::wstring& path)
{
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS)
    RegCloseKey(key);
  return status;
}

LSTATUS RemoveTree(HKEY root, const std::wstring& path)
{
  LSTATUS status = RegDeleteTreeW(root, path.c_str());
  // A key that is already gone counts as removed, so unregistering twice, or after a partial
  // registration, still succeeds.
  return status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) ? ERROR_SUCCESS : status;
}

std::wstring VersionText(WORD major, WORD minor)
{
  wchar_t buffer[32];
  // Two WORD values give at most "65535.65535", 11 characters, well within the buffer. Version 2,
  // 5 becomes "2.5".
  std::swprintf(buffer, 32, L"%u.%u", static_cast<unsigned>(major), static_cast<unsigned>(minor));
  return buffer;
}

}  // namespace

// Writes or removes the registry entries that describe one COM class under HKEY_CLASSES_ROOT. The
// steps are chained through status: after the first failure the remaining ones are skipped and the
// result is SELFREG_E_CLASS. Keys written before a failure stay in place.
HRESULT UpdateClassRegistration(const ComClassRegistration& entry, bool doRegister)
{
  const std::wstring clsid = GuidToString(entry.clsid);
  const std::wstring classKey = L"CLSID\\" + clsid;
  const std::wstring description = entry.description ? entry.description : L"";
  if (!doRegister) {
    LSTATUS status = RemoveTree(HKEY_CLASSES_ROOT, classKey);
    // The test for empty text matters here: an empty path names the root itself rather than a key
    // beneath it.
    if (entry.progID && *entry.progID)
      status = status == ERROR_SUCCESS ? RemoveTree(HKEY_CLASSES_ROOT, entry.progID) : status;
    if (entry.verIndProgID && *entry.verIndProgID)
      status = status == ERROR_SUCCESS ? RemoveTree(HKEY_CLASSES_ROOT, entry.verIndProgID) : status;
    return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
  }
  LSTATUS status = SetText(HKEY_CLASSES_ROOT, classKey, nullptr, description);
  if (status == ERROR_SUCCESS)
    status = SetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, entry.serverPath);
  if (status == ERROR_SUCCESS && (entry.flags & (THREADFLAGS_APARTMENT | THREADFLAGS_BOTH | THREADFLAGS_FREE))) {
    // The flags are tested in the order Both, Free, Apartment, so Both wins when several are set.
    // With none of them set, no ThreadingModel value is written.
    const wchar_t* model = (entry.flags & THREADFLAGS_BOTH)   ? L"Both"
                           : (entry.flags & THREADFLAGS_FREE) ? L"Free"
                                                              : L"Apartment";
    status = SetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", model);
  }
  if (status == ERROR_SUCCESS && entry.progID && *entry.progID) {
    status = SetText(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", nullptr, entry.progID);
    // The ProgID gets a key of its own whose CLSID subkey leads back to the class; CLSIDFromProgID
    // reads exactly that value.
    if (status == ERROR_SUCCESS)
      status = SetText(HKEY_CLASSES_ROOT, entry.progID, nullptr, description);
    if (status == ERROR_SUCCESS)
      status = SetText(HKEY_CLASSES_ROOT, std::wstring(entry.progID) + L"\\CLSID", nullptr, clsid);
  }
  if (status == ERROR_SUCCESS && entry.verIndProgID && *entry.verIndProgID) {
    status = SetText(HKEY_CLASSES_ROOT, classKey + L"\\VersionIndependentProgID", nullptr, entry.verIndProgID);
    if (status == ERROR_SUCCESS)
      status = SetText(HKEY_CLASSES_ROOT, entry.verIndProgID, nullptr, description);
    if (status == ERROR_SUCCESS)
      status = SetText(HKEY_CLASSES_ROOT, std::wstring(entry.verIndProgID) + L"\\CLSID", nullptr, clsid);
    // CurVer points from the version-independent name to the versioned one, so it needs both names
    // as well as the flag.
    if (status == ERROR_SUCCESS && entry.progID && *entry.progID && (entry.flags & REGFLAG_CURVER))
      status = SetText(HKEY_CLASSES_ROOT, std::wstring(entry.verIndProgID) + L"\\CurVer", nullptr, entry.progID);
  }
  if (status == ERROR_SUCCESS && (entry.flags & REGFLAG_PROGRAMMABLE))
    status = MakeKey(HKEY_CLASSES_ROOT, classKey + L"\\Programmable");
  // A class without a library, marked by GUID_NULL, gets neither TypeLib nor Version, even if the
  // flag is set.
  if (status == ERROR_SUCCESS && (entry.flags & REGFLAG_TYPELIB) && entry.libid != GUID_NULL) {
    status = SetText(HKEY_CLASSES_ROOT, classKey + L"\\TypeLib", nullptr, GuidToString(entry.libid));
    if (status == ERROR_SUCCESS)
      status = SetText(HKEY_CLASSES_ROOT, classKey + L"\\Version", nullptr, VersionText(entry.libMajor, entry.libMinor));
  }
  return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT UpdateTypeLibRegistration(REFGUID libid, WORD major, WORD minor, const std::wstring& path, bool doRegister)
{
  const std::wstring libKey = L"TypeLib\\" + GuidToString(libid);
  const std::wstring versionKey = libKey + L"\\" + VersionText(major, minor);
  if (!doRegister) {
    // This status decides the result; the tidying of the library key that follows does not change
    // it.
    LSTATUS status = RemoveTree(HKEY_CLASSES_ROOT, versionKey);
    // Drop the library key once no version is left under it.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD subKeys = 0;
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
      // The handle is closed before the key it refers to is deleted.
      RegCloseKey(key);
      if (subKeys == 0)
        RegDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str());
    }
    return status == ERROR_SUCCESS ? S_OK : SELFREG_E_TYPELIB;
  }
  // Below the version come the locale id, 0 for language neutral, and the platform name, whose
  // default value is the library's path.
  LSTATUS status = SetText(HKEY_CLASSES_ROOT, versionKey + L"\\0\\linux", nullptr, path);
  return status == ERROR_SUCCESS ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace platform

// Connects a sink to a source object in three steps: ask for the container, find the point for
// iid, advise it. The smart pointers drop the container and point again on every return. A null
// sink is not tested here; the ConnectionPoint above rejects it in Advise.
HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie)
{
  if (!source || !cookie)
    return E_INVALIDARG;
  CComPtr<IConnectionPointContainer> container;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr))
    return hr;
  CComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(iid, &point);
  if (FAILED(hr))
    return hr;
  return point->Advise(sink, cookie);
}

// Takes the same path as AtlAdvise. Cookies are numbered per connection point, so iid must be the
// one used when connecting; the same number may mean another sink elsewhere.
HRESULT AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie)
{
  if (!source)
    return E_INVALIDARG;
  CComPtr<IConnectionPointContainer> container;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr))
    return hr;
  CComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(iid, &point);
  if (FAILED(hr))
    return hr;
  return point->Unadvise(cookie);
}
