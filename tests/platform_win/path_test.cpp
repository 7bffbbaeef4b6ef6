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
    wchar_t drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
    _wsplitpath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
    wchar_t joined[_MAX_PATH];
    _wmakepath(joined, drive, dir, name, ext);
    EXPECT_STREQ(joined, c.path);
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

  EXPECT_EQ(platform::JoinPath(L"/opt/o", L"x.so"), L"/opt/o/x.so");
  EXPECT_EQ(platform::JoinPath(L"C:\\A\\", L"\\x.dll"), L"C:\\A\\x.dll");
  EXPECT_EQ(platform::JoinPath(L"rel", L"x"), L"rel\\x");
}

TEST(Path, WildcardsMatchAsTheFindFunctionsDo)
{
  struct Case {
    const wchar_t* name;
    const wchar_t* pattern;
    bool match;
  };
  const Case cases[] = {{L"model.xml", L"*.xml", true},   {L"MODEL.XML", L"*.xml", true},
                        {L"model.xmlx", L"*.xml", false}, {L"noext", L"*.*", true},
                        {L"a1.txt", L"a?.txt", true},     {L"a12.txt", L"a?.txt", false},
                        {L"scan01.dzip", L"scan*", true}, {L"xscan", L"scan*", false},
                        {L"abc", L"a*b*c", true},         {L"acb", L"a*b*c*d", false}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::MatchesWildcard(c.name, c.pattern), c.match) << c.name << L" " << c.pattern;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override
  {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    ASSERT_EQ(std::wstring(temp).back(), L'/');
    wchar_t unique[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(temp, L"plw", 0, unique), 0u);
    ASSERT_TRUE(PathFileExistsW(unique));
    ASSERT_TRUE(DeleteFileW(unique));
    root = std::wstring(unique) + L".d";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  }
  void TearDown() override
  {
    std::error_code ec;
    std::filesystem::remove_all(platform::ToNativePath(root), ec);
  }
  std::wstring In(const wchar_t* name) { return root + L"\\" + name; }
  void Write(const std::wstring& path, const char* text) { std::ofstream(platform::ToNativePath(path)) << text; }
  std::wstring root;
};

TEST_F(Files, FileCallsReportWindowsErrors)
{
  EXPECT_FALSE(CreateDirectoryW(root.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(In(L"no\\such").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(root.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(In(L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  Write(In(L"a.txt"), "alpha");
  Write(In(L"b.txt"), "beta");
  EXPECT_EQ(GetFileAttributesW(In(L"a.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(CopyFileW(In(L"a.txt").c_str(), In(L"b.txt").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_TRUE(CopyFileW(In(L"a.txt").c_str(), In(L"b.txt").c_str(), FALSE));
  EXPECT_FALSE(MoveFileExW(In(L"a.txt").c_str(), In(L"b.txt").c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(In(L"a.txt").c_str(), In(L"c.txt").c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(PathFileExistsW(In(L"a.txt").c_str()));
  std::string copied;
  std::getline(std::ifstream(platform::ToNativePath(In(L"b.txt"))), copied);
  EXPECT_EQ(copied, "alpha");

  EXPECT_FALSE(RemoveDirectoryW(root.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(DeleteFileW(root.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(In(L"b.txt").c_str()));
  EXPECT_TRUE(DeleteFileW(In(L"c.txt").c_str()));
  EXPECT_FALSE(DeleteFileW(In(L"c.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(root.c_str()));
}

TEST_F(Files, FindListsMatchingEntriesInNameOrder)
{
  Write(In(L"b.XML"), "12345");
  Write(In(L"a.xml"), "1");
  Write(In(L"c.txt"), "");
  ASSERT_TRUE(CreateDirectoryW(In(L"sub.xml").c_str(), nullptr));

  auto list = [&](const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
      return names;
    do
      names.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
  };
  EXPECT_EQ(list(In(L"*.xml")), (std::vector<std::wstring>{L"a.xml", L"b.XML", L"sub.xml"}));
  EXPECT_EQ(list(In(L"*")), (std::vector<std::wstring>{L".", L"..", L"a.xml", L"b.XML", L"c.txt", L"sub.xml"}));
  // A name without wildcards is found whatever its case, under its own name.
  EXPECT_EQ(list(In(L"B.xml")), std::vector<std::wstring>{L"b.XML"});

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(In(L"b.XML").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(find);
  find = FindFirstFileW(In(L"sub.xml").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(find);

  EXPECT_EQ(FindFirstFileW(In(L"*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(In(L"no\\such\\*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW((root + L"\\").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindClose(find));
}

TEST(Path, CurrentDirectoryReportsTheSizeItNeeds)
{
  wchar_t small[2];
  DWORD needed = GetCurrentDirectoryW(2, small);
  std::wstring cwd(needed, L'\0');
  EXPECT_EQ(GetCurrentDirectoryW(needed, cwd.data()), needed - 1);
  cwd.resize(needed - 1);
  char native[4096];
  ASSERT_NE(getcwd(native, sizeof native), nullptr);
  EXPECT_EQ(cwd, FromUtf8(native));
}

} // namespace

namespace {

TEST_F(Files, InitialisationFilesReadWriteAndRemove)
{
  const std::wstring ini = In(L"product.ini");
  Write(ini, "; settings\r\n[General]\r\nName = \"Lumaview\" \r\ncount=12abc\r\n\r\n[Other]\r\nx=1\r\n");
  wchar_t buffer[64];
  EXPECT_EQ(GetPrivateProfileStringW(L"general", L"NAME", L"", buffer, 64, ini.c_str()), 8u);
  EXPECT_STREQ(buffer, L"Lumaview");
  EXPECT_EQ(GetPrivateProfileStringW(L"General", L"missing", L"dflt  ", buffer, 64, ini.c_str()), 4u);
  EXPECT_STREQ(buffer, L"dflt");
  EXPECT_EQ(GetPrivateProfileStringW(L"General", L"Name", L"", buffer, 5, ini.c_str()), 4u);  // cut
  EXPECT_STREQ(buffer, L"Luma");
  EXPECT_EQ(GetPrivateProfileIntW(L"General", L"count", 7, ini.c_str()), 12u);
  EXPECT_EQ(GetPrivateProfileIntW(L"General", L"none", 7, ini.c_str()), 7u);
  // Section names as a double-zero list.
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", buffer, 64, ini.c_str());
  EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"General\0Other\0", 14));

  EXPECT_TRUE(WritePrivateProfileStringW(L"General", L"count", L"3", ini.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"General", L"added", L"yes", ini.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"New", L"k", L"v", ini.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"Other", nullptr, nullptr, ini.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"General", L"Name", nullptr, ini.c_str()));
  std::ifstream in(platform::ToNativePath(ini), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "; settings\r\n[General]\r\ncount=3\r\nadded=yes\r\n\r\n[New]\r\nk=v\r\n");
  EXPECT_EQ(GetPrivateProfileStringW(L"Other", L"x", L"", buffer, 64, ini.c_str()), 0u);
}

} // namespace
