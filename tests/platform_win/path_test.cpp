/*
 * Checks how platform/path.h takes paths apart, joins them and turns backslashed forms into POSIX
 * ones, and which error GetFileAttributesW leaves for a missing file. The first two tests work on
 * strings alone; the last needs a real directory, which it creates and removes itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace {

TEST(Path, SplitsBackslashedAndPosixForms)
{
  struct Case {
    const wchar_t* path;
    const wchar_t* drive;
    const wchar_t* dir;
    const wchar_t* name;
    const wchar_t* ext;
  };
  // The extension starts at the last dot after the last separator: scan.tar.DZIP gives scan.tar
  // and .DZIP, while the dot in a.b\noext belongs to the directory.
  const Case cases[] = {
      {L"C:\\A\\B\\Talvex.dll", L"C:", L"\\A\\B\\", L"Talvex", L".dll"},
      {L"/opt/ombrix/bin/Talvex.so", L"", L"/opt/ombrix/bin/", L"Talvex", L".so"},
      {L"dir\\sub\\x", L"", L"dir\\sub\\", L"x", L""},
      {L"scan.tar.DZIP", L"", L"", L"scan.tar", L".DZIP"},
      {L"a.b\\noext", L"", L"a.b\\", L"noext", L""},
      {L"C:", L"C:", L"", L"", L""},
      {L"", L"", L"", L"", L""},
  };
  for (const Case& c : cases) {
    const platform::PathParts parts = platform::SplitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
    // The parts lose nothing: dir keeps its trailing separator and ext its dot, so joining them
    // gives the input back.
    EXPECT_EQ(parts.drive + parts.dir + parts.name + parts.ext, c.path);
  }
}

TEST(Path, BuiltPathsMapToPosixPaths)
{
  // The resource-library and bitmap paths as the add-in builds them from its
  // own module path.
  auto parts = platform::SplitPath(L"/opt/ombrix/bin/Talvex.so");
  std::wstring resource = parts.drive + parts.dir + L"lang\\english\\TalvexRes.dll";
  EXPECT_EQ(platform::ToPosixPath(resource), L"/opt/ombrix/bin/lang/english/TalvexRes.dll");
  EXPECT_EQ(platform::ToPosixPath(L"/opt/ombrix/bin\\..\\bmps\\ombrix.bmp"), L"/opt/ombrix/bin/../bmps/ombrix.bmp");
  EXPECT_EQ(platform::ToPosixPath(L"C:\\A\\\\B\\x.txt"), L"C:/A/B/x.txt");
  EXPECT_EQ(platform::ToPosixPath(L"dir\\sub\\x"), L"dir/sub/x");

  // In these cases exactly one separator ends up between the parts: a slash for the POSIX path, a
  // backslash for the other two.
  EXPECT_EQ(platform::JoinPath(L"/opt/o", L"x.so"), L"/opt/o/x.so");
  EXPECT_EQ(platform::JoinPath(L"C:\\A\\", L"\\x.dll"), L"C:\\A\\x.dll");
  EXPECT_EQ(platform::JoinPath(L"rel", L"x"), L"rel\\x");
}

TEST(Path, AttributesAndWindowsErrorsOfMissingFiles)
{
  // The process id keeps test runs at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("plw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::wstring root = platform::FromUtf8(dir.string());
  std::ofstream(dir / "a.txt") << "alpha";

  EXPECT_EQ(GetFileAttributesW(root.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((root + L"\\a.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW((root + L"\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Here the parent directory is missing, not just the last name, which gives the other error
  // code.
  EXPECT_EQ(GetFileAttributesW((root + L"\\no\\such").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

} // namespace
