/*
 * Checks loading shared libraries through the Windows calls, using a small test library that sits
 * in the tests folder beside the binary folder. The tests load it by several spellings of its
 * name, fetch exports by name and call them through casted pointers. Loads are counted for the
 * whole process, so each test gives back what it loaded; a leftover load would upset the later
 * tests that expect the library to go away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dll.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

using IntFn = int (*)();

// Compared as text with ModuleFileName below, so it must be spelled just as the loader reports it,
// with forward slashes.
std::wstring TestLibPath() { return FromUtf8((fs::path(OMBRIX_BIN_DIR).parent_path() / "tests" / "platform_win_testlib.so").string()); }

TEST(Dll, MissingLibraryFails)
{
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(L"NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Cleared again, or the code left by the first failure would satisfy the second check.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(L"no\\such\\folder\\NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(platform::LastLoadErrorText().empty());
}

TEST(Dll, LoadsByBareWindowsNameAndFindsExports)
{
  HMODULE module = LoadLibraryW(L"platform_win_testlib.dll");
  ASSERT_NE(module, nullptr) << platform::LastLoadErrorText();
  auto answer = reinterpret_cast<IntFn>(GetProcAddress(module, "TestLibAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // The library's own file name, through its handle and through an address in it.
  EXPECT_EQ(platform::ModuleFileName(module), TestLibPath());
  EXPECT_EQ(platform::ModuleFromAddress(reinterpret_cast<const void*>(answer)), module);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Dll, ReferenceCountsKeepTheLibraryUntilTheLastFree)
{
  // A backslashed full path loads the same library; two loads need two frees.
  std::wstring path = TestLibPath();
  // Turns the separators into Windows ones, so the load has to map them back.
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  HMODULE first = LoadLibraryW(path.c_str());
  HMODULE second = LoadLibraryW(L"platform_win_testlib");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first, second);
  auto count = reinterpret_cast<IntFn>(GetProcAddress(first, "TestLibCountCall"));
  ASSERT_NE(count, nullptr);
  // Each call returns one more than the last. Seeing before + 1 after the first free shows that
  // the library's state was kept, not started afresh.
  int before = count();
  EXPECT_TRUE(FreeLibrary(first));
  // Still loaded: its state survives.
  EXPECT_NE(GetProcAddress(second, "TestLibAnswer"), nullptr);
  EXPECT_EQ(count(), before + 1);
  EXPECT_TRUE(FreeLibrary(second));
  // Gone: the handle is refused rather than passed to the loader.
  SetLastError(0);
  // The value in second is stale now, as both loads have been freed.
  EXPECT_EQ(GetProcAddress(second, "TestLibAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(second));
}

} // namespace

namespace {

TEST(Dll, LibraryApplicationStartsOnFirstLoadAndStopsOnLastFree)
{
  using CountFn = int (*)();
  using SetFn = void (*)(int*);
  using InstanceFn = HINSTANCE (*)();
  HMODULE first = LoadLibraryW(L"platform_win_testlib.dll");
  ASSERT_NE(first, nullptr) << platform::LastLoadErrorText();
  HMODULE second = LoadLibraryW(L"platform_win_testlib.dll");
  auto inits = reinterpret_cast<CountFn>(GetProcAddress(first, "TestLibInitCount"));
  auto setExit = reinterpret_cast<SetFn>(GetProcAddress(first, "TestLibSetExitCounter"));
  auto instance = reinterpret_cast<InstanceFn>(GetProcAddress(first, "TestLibInstance"));
  ASSERT_TRUE(inits && setExit && instance);
  // Two loads have happened by now, but the start-up code ran for the first one alone.
  EXPECT_EQ(inits(), 1);
  // The library's own module handle, as its code sees it.
  EXPECT_EQ(instance(), first);
  // The library writes through this pointer while it is being unloaded, so the variable has to
  // outlive the last FreeLibrary.
  int exits = 0;
  setExit(&exits);
  // Two loads are held: this free leaves one, so exits stays 0, and the next one brings it to 1.
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(exits, 1);
}

} // namespace
