#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/shell.h"

// Each shell call is recorded as made and answers as the shell does: above
// 32 for a file that is there, SE_ERR_FNF for one that is not.
TEST(Shell, OpenIsRecordedAndAnswersByTheFile)
{
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "ombrix-shell-test.txt";
  std::ofstream(file) << "report";
  const std::size_t before = platform::ShellRequests().size();
  const HINSTANCE there = ShellExecuteW(nullptr, L"open", file.wstring().c_str(), nullptr, nullptr, 1);
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(there), 32u);
  std::filesystem::remove(file);
  const HINSTANCE gone = ShellExecuteW(nullptr, nullptr, file.wstring().c_str(), L"-x", L"/tmp", 0);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(gone), static_cast<ULONG_PTR>(SE_ERR_FNF));
  const auto calls = platform::ShellRequests();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].verb, L"open");
  EXPECT_EQ(calls[before].file, file.wstring());
  EXPECT_EQ(calls[before].show, 1);
  EXPECT_EQ(calls[before + 1].verb, L"");
  EXPECT_EQ(calls[before + 1].parameters, L"-x");
  EXPECT_EQ(calls[before + 1].directory, L"/tmp");
  EXPECT_EQ(calls[before + 1].show, 0);
}
