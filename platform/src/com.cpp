// GUIDs, apartments, class objects and creation through the registry.
#include "platform/com.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/dll.h"
#include "platform/registry.h"

// --- GUID text --------------------------------------------------------------

namespace platform {

std::wstring GuidToString(REFGUID g)
{
  // The braced form has 38 characters, so with its terminator it needs 39 of the 40 places.
  wchar_t buffer[40];
  std::swprintf(buffer, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

// Accepts a GUID with or without its surrounding braces, in either letter case. The result is
// gathered in a local GUID and copied out at the end, so *guid keeps its old value on failure.
bool GuidFromString(const wchar_t* text, GUID* guid)
{
  if (!text || !guid)
    return false;
  std::wstring s(text);
  // Braces are removed only as a pair around text of the right length; a single brace makes the
  // length test below fail.
  if (s.size() == 38 && s.front() == L'{' && s.back() == L'}')
    s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != L'-' || s[13] != L'-' || s[18] != L'-' || s[23] != L'-')
    return false;
  // Reads count hex digits from start and returns false at the first other character. For "1F" out
  // goes 0, 1, then 1 * 16 + 15 = 31.
  auto hex = [&](int start, int count, unsigned long long& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      const wchar_t c = s[static_cast<std::size_t>(start + i)];
      int d = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
      if (d < 0)
        return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  GUID g{};
  unsigned long long v = 0;
  if (!hex(0, 8, v))
    return false;
  g.Data1 = static_cast<DWORD>(v);
  if (!hex(9, 4, v))
    return false;
  g.Data2 = static_cast<WORD>(v);
  if (!hex(14, 4, v))
    return false;
  g.Data3 = static_cast<WORD>(v);
  // Offsets of the last eight bytes: two before the dash at position 23 and six after it, hence
  // the step from 21 to 24.
  const int starts[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(starts[i], 2, v))
      return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *guid = g;
  return true;
}

}  // namespace platform

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid)
{
  if (!clsid)
    return E_INVALIDARG;
  // Null text is not an error; it stands for CLSID_NULL.
  if (!text) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  // Text without an opening brace is looked up as a ProgID, even if it has the form of a GUID.
  // Braced text that does not parse also goes on to CLSIDFromProgID, which reports
  // CO_E_CLASSSTRING for it.
  if (text[0] == L'{' && platform::GuidFromString(text, clsid))
    return S_OK;
  return CLSIDFromProgID(text, clsid);
}

HRESULT CoCreateGuid(GUID* guid)
{
  if (!guid)
    return E_INVALIDARG;
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop goes on from what it has. If it
  // fails, random_device fills the remaining bytes and those already received are kept.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      std::random_device rd;
      for (; got < sizeof bytes; ++got)
        bytes[got] = static_cast<unsigned char>(rd());
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // The mask keeps the random low bits and replaces the marker bits: 0xAB in byte 6 becomes 0x4B,
  // and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
  // The bytes are joined high byte first. Byte 6 thus becomes the high byte of Data3, and the
  // version digit 4 opens the third group in GuidToString.
  guid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i)
    guid->Data4[i] = bytes[8 + i];
  return S_OK;
}

// A request for zero bytes allocates one, so a null result means that memory ran out.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID block) { std::free(block); }

// --- Apartments -------------------------------------------------------------

namespace {
// Counted per thread, since COM is initialised for each thread separately.
thread_local int t_comInitCount = 0;
}

// The first call on a thread gives S_OK, nested ones S_FALSE, which is also a success code and
// needs its own CoUninitialize. The requested threading model has no effect.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_comInitCount++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize()
{
  // Surplus calls stop at zero; a negative count would make the next first initialisation return
  // S_FALSE.
  if (t_comInitCount > 0)
    --t_comInitCount;
}

// --- Class objects and servers ----------------------------------------------

namespace {

// A factory registered by the running program. The entry owns one reference on it, taken in
// CoRegisterClassObject.
struct ClassObject {
  CLSID clsid;
  IUnknown* factory;
  DWORD cookie;
};

struct Library {
  HMODULE module;
  // Null when the library does not export DllCanUnloadNow; such a library is kept loaded.
  PFN_DllCanUnloadNow canUnload;
};

struct ComState {
  // Recursive because server code can run while it is held, through LoadLibraryW or
  // DllCanUnloadNow, and may call back into these functions on the same thread.
  std::recursive_mutex mutex;
  std::vector<ClassObject> classObjects;
  std::map<std::wstring, Library> libraries;  // by registered path
  std::vector<std::wstring> preferred;         // asked before the registry
  DWORD nextCookie = 1;
};

ComState& State()
{
  static ComState* state = new ComState;  // lives as long as the process
  return *state;
}

std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + platform::GuidToString(clsid); }

// Loads (or finds loaded) the server library at path; it stays loaded until
// CoFreeUnusedLibraries finds it unused.
HMODULE LoadServer(const std::wstring& path)
{
  ComState& state = State();
  // The caller must hold the state mutex. A path found here is not loaded again, so each entry
  // stands for one loader reference, the one CoFreeUnusedLibraries gives back.
  auto it = state.libraries.find(path);
  if (it != state.libraries.end())
    return it->second.module;
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module)
    return nullptr;
  Library lib{module, reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"))};
  state.libraries.emplace(path, lib);
  return module;
}

}  // namespace

void platform::PreferServerLibrary(const std::wstring& path)
{
  ComState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  // Keeps the order of first insertion, which is the order of asking, and ignores repeats. The
  // library is not loaded until a class lookup reaches it.
  if (std::find(state.preferred.begin(), state.preferred.end(), path) == state.preferred.end())
    state.preferred.push_back(path);
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie)
{
  if (!factory || !cookie)
    return E_INVALIDARG;
  ComState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  factory->AddRef();
  *cookie = state.nextCookie++;
  state.classObjects.push_back({clsid, factory, *cookie});
  return S_OK;
}

// Looks for a class factory in three places: factories registered by the program, then the
// preferred libraries, then the server named in the registry. The mutex guards the tables but is
// released before factory or server entry points are called, so their code may take locks of its
// own without a deadlock.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** object)
{
  if (!object)
    return E_POINTER;
  *object = nullptr;
  ComState& state = State();
  std::unique_lock<std::recursive_mutex> lock(state.mutex);
  for (const ClassObject& c : state.classObjects) {
    if (c.clsid == clsid) {
      IUnknown* factory = c.factory;
      // This extra reference keeps the factory alive once the lock is gone; the table entry must
      // not be touched after that point.
      factory->AddRef();
      lock.unlock();
      HRESULT hr = factory->QueryInterface(riid, object);
      factory->Release();
      return hr;
    }
  }
  std::vector<PFN_DllGetClassObject> preferred;
  for (const std::wstring& path : state.preferred) {
    HMODULE module = LoadServer(path);
    // A preferred library that cannot be loaded, or that lacks the entry point, is passed over
    // without an error.
    if (auto get = module ? reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module, "DllGetClassObject"))
                          : nullptr)
      preferred.push_back(get);
  }
  if (!preferred.empty()) {
    lock.unlock();
    for (PFN_DllGetClassObject get : preferred) {
      void* found = nullptr;
      // A refusal here just moves on to the next library; its error code is dropped, because the
      // registry may still know the class.
      if (SUCCEEDED(get(clsid, riid, &found)) && found) {
        *object = found;
        return S_OK;
      }
    }
    // The registry path uses LoadServer again, which needs the lock.
    lock.lock();
  }
  std::wstring path;
  if (!platform::RegistryReadString(HKEY_CLASSES_ROOT, ClassKey(clsid) + L"\\InprocServer32", L"", &path) ||
      path.empty())
    return REGDB_E_CLASSNOTREG;
  HMODULE module = LoadServer(path);
  if (!module)
    return CO_E_DLLNOTFOUND;
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject)
    return CO_E_ERRORINDLL;
  lock.unlock();
  return getClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object)
{
  if (!object)
    return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr))
    return hr;
  hr = factory->CreateInstance(outer, riid, object);
  // The factory was needed for this one creation; the new object holds whatever references it
  // needs.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries()
{
  ComState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  for (auto it = state.libraries.begin(); it != state.libraries.end();) {
    // Only a library that exports DllCanUnloadNow and answers S_OK is freed. Erasing returns the
    // next iterator, so the loop advances by itself in the other branch only.
    if (it->second.canUnload && it->second.canUnload() == S_OK) {
      FreeLibrary(it->second.module);
      it = state.libraries.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT CLSIDFromProgID(LPCOLESTR progID, CLSID* clsid)
{
  if (!progID || !clsid)
    return E_INVALIDARG;
  // Braced text is parsed directly and not looked up. Other text is taken as a key name whose
  // CLSID subkey holds the GUID, as UpdateClassRegistration writes it.
  if (progID[0] == L'{')
    return platform::GuidFromString(progID, clsid) ? S_OK : CO_E_CLASSSTRING;
  std::wstring text;
  if (!platform::RegistryReadString(HKEY_CLASSES_ROOT, std::wstring(progID) + L"\\CLSID", L"", &text))
    return CO_E_CLASSSTRING;
  return platform::GuidFromString(text.c_str(), clsid) ? S_OK : CO_E_CLASSSTRING;
}
