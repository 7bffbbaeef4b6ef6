/*
 * Loads COM server libraries, registers them in the test's own registry file, and follows their
 * objects from creation to the point where the library may go. Server opens a library directly and
 * calls its exports by name, while the objects come through CoCreateInstance and CoGetClassObject,
 * which depend on the keys that DllRegisterServer wrote. For that reason the registry file comes
 * first and registration precedes creation. DllCanUnloadNow serves as the probe for references and
 * locks that are still held.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <platform/atl.h>
#include <platform/registry.h>

#include "TestSupport.h"
#include "testserver/TestServerApi.h"

namespace {

// The server library, loaded the way a registering tool loads it.
class Server {
 public:
  // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
  // keeps the symbols out of the global scope, so two servers with exports of the same name can be
  // loaded side by side.
  explicit Server(const char* path = PLATFORM_COM_TESTSERVER) : m_handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Server()
  {
    // dlopen counts its callers, so this gives up just this object's hold on the library.
    if (m_handle)
      ::dlclose(m_handle);
  }
  bool loaded() const { return m_handle != nullptr; }
  // Fits exports that take no arguments and return an HRESULT. A missing export gives
  // E_UNEXPECTED, so the calling test fails on its own check. The library must be loaded.
  HRESULT Call(const char* name) const
  {
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(m_handle, name));
    return fn ? fn() : E_UNEXPECTED;
  }

 private:
  void* m_handle;
};

std::wstring ServerPath()
{
  std::wstring out;
  // Widens byte by byte. Going through unsigned char keeps a byte such as 0xE9 at 0xE9, where a
  // signed char would turn it negative.
  for (const char* p = PLATFORM_COM_TESTSERVER; *p; ++p)
    out.push_back(static_cast<unsigned char>(*p));
  return out;
}

TEST(Server, RegistrationWritesClassAndProgIdKeys)
{
  ScopedRegistryFile file;
  Server server;
  ASSERT_TRUE(server.loaded()) << dlerror();
  ASSERT_EQ(server.Call("DllRegisterServer"), S_OK);

  const std::wstring classKey = L"CLSID\\" + platform::GuidToString(CLSID_TestWidget);
  std::wstring value;
  // The empty name reads the key's default value, which holds the library's path.
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"", &value));
  EXPECT_EQ(value, ServerPath());
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", &value));
  EXPECT_EQ(value, L"Apartment");
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", L"", &value));
  EXPECT_EQ(value, L"OmbrixTest.Widget.1");
  // The name without a version leads to the current versioned one through CurVer.
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CLASSES_ROOT, L"OmbrixTest.Widget\\CurVer", L"", &value));
  EXPECT_EQ(value, L"OmbrixTest.Widget.1");
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CLASSES_ROOT, classKey + L"\\TypeLib", L"", &value));
  EXPECT_EQ(value, platform::GuidToString(LIBID_TestServer));
  HKEY key = nullptr;
  // This key carries its meaning by being there, so the test opens it and reads no value.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (classKey + L"\\Programmable").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::wstring gadgetKey = L"CLSID\\" + platform::GuidToString(CLSID_TestGadget);
  ASSERT_TRUE(platform::RegistryReadString(HKEY_CLASSES_ROOT, gadgetKey + L"\\InprocServer32", L"ThreadingModel", &value));
  EXPECT_EQ(value, L"Both");

  ASSERT_EQ(server.Call("DllUnregisterServer"), S_OK);
  // Unregistering has to remove the class, both program names and the type library, not just their
  // values.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"OmbrixTest.Widget.1", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"OmbrixTest.Widget", 0, KEY_READ, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + platform::GuidToString(LIBID_TestServer)).c_str(), 0,
                         KEY_READ, &key),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST(Server, CreateByProgIdAndUnloadWhenUnused)
{
  ScopedRegistryFile file;
  Server server;
  ASSERT_TRUE(server.loaded());
  ASSERT_EQ(server.Call("DllRegisterServer"), S_OK);
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_OK);

  CLSID byVersion{}, byName{};
  ASSERT_EQ(CLSIDFromProgID(L"OmbrixTest.Widget.1", &byVersion), S_OK);
  ASSERT_EQ(CLSIDFromProgID(L"OmbrixTest.Widget", &byName), S_OK);
  EXPECT_EQ(byVersion, CLSID_TestWidget);
  EXPECT_EQ(byName, CLSID_TestWidget);
  EXPECT_EQ(CLSIDFromProgID(L"OmbrixTest.Nothing", &byName), CO_E_CLASSSTRING);

  {
    CComPtr<IWidget> widget;
    ASSERT_EQ(widget.CoCreateInstance(L"OmbrixTest.Widget"), S_OK);
    EXPECT_EQ(server.Call("DllCanUnloadNow"), S_FALSE) << "a live object holds the server";
    CComPtr<IWidget> second;
    ASSERT_EQ(second.CoCreateInstance(CLSID_TestWidget), S_OK);
    EXPECT_NE(widget.p, second.p);

    ASSERT_EQ(widget->Resize(3, 4), S_OK);
    CComVariant area;
    // Built from a raw pointer, this adds a reference of its own to the first widget.
    CComPtr<IDispatch> disp(widget.p);
    // Property 2 is the area: 3 * 4 = 12.
    ASSERT_EQ(disp.GetProperty(2, &area), S_OK);
    EXPECT_EQ(area.lVal, 12);
    widget.Release();
    // Two objects are still alive: the first through disp, and the second one. They go when the
    // block ends.
    EXPECT_EQ(server.Call("DllCanUnloadNow"), S_FALSE);
  }
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_OK);

  // A locked factory also holds the server.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestGadget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_FALSE) << "a held factory holds the server";
  factory->LockServer(TRUE);
  // Detach hands over the reference without releasing it, and the next line then drops it by hand.
  // From there on the lock alone holds the server.
  IClassFactory* kept = factory.Detach();
  kept->Release();
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_FALSE) << "so does a lock";
  ASSERT_EQ(CoGetClassObject(CLSID_TestGadget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock belongs to the library rather than to one reference to the factory, so a factory
  // fetched later can undo it.
  factory->LockServer(FALSE);
  void* object = nullptr;
  // The factory merely stands in as a non-null outer object; any such object must be refused.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.p), IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPoint, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  factory.Release();
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_OK);
  // Lets the COM runtime drop libraries that say they are no longer in use.
  CoFreeUnusedLibraries();
}

TEST(Server, CreationFailures)
{
  ScopedRegistryFile file;
  void* object = nullptr;
  // With an empty registry the class is unknown. Further down it is known but its library cannot
  // be loaded, and that must give a different error.
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  const std::wstring classKey = L"CLSID\\" + platform::GuidToString(CLSID_TestWidget);
  ASSERT_TRUE(platform::RegistryWriteString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"",
                                            L"/nonexistent/folder/server.so"));
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
  EXPECT_EQ(object, nullptr);
}

// Both libraries are loaded into one process, and an object of one must not keep the other from
// unloading. The two widgets overlap in time, so each library is seen both busy while the other is
// free and free while the other is busy.
TEST(Server, EachLibraryCountsOnlyItsOwnObjects)
{
  ScopedRegistryFile file;
  Server first;
  Server second(PLATFORM_COM_OTHERSERVER);
  ASSERT_TRUE(first.loaded() && second.loaded());
  ASSERT_EQ(first.Call("DllRegisterServer"), S_OK);
  ASSERT_EQ(second.Call("DllRegisterServer"), S_OK);

  CComPtr<IWidget> other;
  ASSERT_EQ(other.CoCreateInstance(L"OmbrixTest.OtherWidget.1"), S_OK);
  EXPECT_EQ(second.Call("DllCanUnloadNow"), S_FALSE);
  EXPECT_EQ(first.Call("DllCanUnloadNow"), S_OK) << "the object belongs to the second library";
  CComPtr<IWidget> mine;
  ASSERT_EQ(mine.CoCreateInstance(L"OmbrixTest.Widget.1"), S_OK);
  other.Release();
  EXPECT_EQ(second.Call("DllCanUnloadNow"), S_OK);
  EXPECT_EQ(first.Call("DllCanUnloadNow"), S_FALSE);
  mine.Release();
  EXPECT_EQ(first.Call("DllCanUnloadNow"), S_OK);
  CoFreeUnusedLibraries();
}

}  // namespace
