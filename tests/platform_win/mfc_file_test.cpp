/*
 * Checks the file class of the MFC layer by writing files, comparing their raw bytes on disk and
 * reading them back. Binary mode stores wide text as UTF-16LE without changing line ends, while
 * text mode stores UTF-8 with CR LF. Failed opens are checked both ways, as a filled-in error
 * object and as a thrown exception. The fixture gives the tests a temporary folder and removes it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/mfc.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

class StdioFile : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("platform_win_files_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::wstring Path(const char* name) { return FromUtf8((dir / name).string()); }
  // Opened as binary so that the bytes, line ends included, arrive as they are on disk.
  std::string Bytes(const char* name)
  {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
};

TEST_F(StdioFile, BinaryWideLinesAreUtf16LeEndingIn0A00)
{
  // Covers plain ASCII, characters of one UTF-16 unit, one that needs two units, and an empty
  // line.
  const std::wstring lines[] = {L"$Model Property Begin", L"Ma\u00dfe \u4e2d", L"x\U0001F600y", L""};
  {
    // The inner block closes the file before its bytes are read below.
    CStdioFile file;
    ASSERT_TRUE(file.Open(Path("model.bin").c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
    for (const std::wstring& line : lines) {
      file.WriteString(line.c_str());
      file.WriteString(L"\n");
    }
    // A record as the model keeper writes it: name, line end, 4 raw bytes, line end.
    file.WriteString(L"Mesh1\n");
    // Four different bytes make the order on disk visible: 0D 0C 0B 0A. They include the values of
    // CR and LF, which must pass through untouched.
    const std::int32_t type = 0x0A0B0C0D;
    file.Write(&type, 4);
    file.WriteString(L"\n");
    EXPECT_EQ(file.GetPosition(), file.GetLength());
  }
  std::string expected;
  // The length 2 is needed because the line end contains a zero byte, where a plain literal would
  // stop.
  for (const std::wstring& line : lines)
    expected += ToUtf16LE(line) + std::string("\x0A\x00", 2);
  expected += ToUtf16LE(L"Mesh1") + std::string("\x0A\x00", 2) + std::string("\x0D\x0C\x0B\x0A", 4) +
              std::string("\x0A\x00", 2);
  ASSERT_EQ(Bytes("model.bin"), expected);
  // The character outside the BMP is one surrogate pair on disk.
  EXPECT_NE(expected.find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);

  CStdioFile file(Path("model.bin").c_str(), CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary);
  std::wstring line;
  for (const std::wstring& want : lines) {
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, want);
  }
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_EQ(line, L"Mesh1");
  std::int32_t type = 0;
  // Works only if ReadString stopped right behind the line end and left the file position there.
  EXPECT_EQ(file.Read(&type, 4), 4u);
  EXPECT_EQ(type, 0x0A0B0C0D);
  ASSERT_TRUE(file.ReadString(line));  // the rest of the record's line
  EXPECT_EQ(line, L"");
  EXPECT_FALSE(file.ReadString(line));

  // Buffer reads keep the line feed and stop at the buffer's size.
  file.SeekToBegin();
  // Room for seven characters and the terminator, so the first line comes in pieces: "$Model ",
  // then "Propert".
  wchar_t buffer[8];
  ASSERT_NE(file.ReadString(buffer, 8), nullptr);
  EXPECT_STREQ(buffer, L"$Model ");
  ASSERT_NE(file.ReadString(buffer, 8), nullptr);
  EXPECT_STREQ(buffer, L"Propert");
  // Two bytes are one UTF-16 unit, so this lands on the last line feed.
  file.Seek(-2, CFile::end);
  ASSERT_NE(file.ReadString(buffer, 8), nullptr);
  EXPECT_STREQ(buffer, L"\n");
  EXPECT_EQ(file.ReadString(buffer, 8), nullptr);
  EXPECT_STREQ(buffer, L"\n");  // unchanged at the end
}

TEST_F(StdioFile, TextModeWritesCrLfAndReadsLines)
{
  {
    // Without typeBinary the file is in text mode, where each "\n" written becomes CR LF.
    CStdioFile file;
    ASSERT_TRUE(file.Open(Path("t.txt").c_str(), CFile::modeCreate | CFile::modeWrite));
    file.WriteString(L"v 1.0 2.0 3.0\n\u00e9t\u00e9\n");
    file.WriteString("last");
  }
  EXPECT_EQ(Bytes("t.txt"), "v 1.0 2.0 3.0\r\n\xC3\xA9t\xC3\xA9\r\nlast");
  // A Latin-1 line (not UTF-8) keeps its bytes as characters; a lone CR stays.
  std::ofstream(dir / "t.txt", std::ios::app | std::ios::binary) << "\n\xE9t\xE9\r\na\rb\r\n";

  CStdioFile file(Path("t.txt").c_str(), CFile::modeRead | CFile::shareDenyWrite);
  std::wstring line;
  // The line feed appended above first ends "last". The second and fourth lines read the same
  // although their bytes differ: C3 A9 is valid UTF-8, while a bare E9 is not and is taken as the
  // character itself.
  const std::wstring expected[] = {L"v 1.0 2.0 3.0", L"\u00e9t\u00e9", L"last", L"\u00e9t\u00e9", L"a\rb"};
  for (const std::wstring& want : expected) {
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, want);
  }
  EXPECT_FALSE(file.ReadString(line));
  EXPECT_EQ(file.GetPosition(), file.GetLength());
  file.SeekToBegin();
  wchar_t buffer[64];
  ASSERT_NE(file.ReadString(buffer, 64), nullptr);
  EXPECT_STREQ(buffer, L"v 1.0 2.0 3.0\n");
  // 13 characters plus CR and LF make 15 bytes, although the buffer received just one line-end
  // character.
  EXPECT_EQ(file.GetPosition(), 15u);  // raw bytes, CR included
}

TEST_F(StdioFile, OpenFailuresAreReportedNotThrown)
{
  struct Case {
    std::wstring path;
    UINT flags;
    int cause;
    DWORD error;
  };
  // A missing folder and a missing file share the system error code and differ in the cause, so
  // both are checked.
  const Case cases[] = {
      {Path("missing.txt"), CFile::modeRead, CFileException::fileNotFound, ERROR_FILE_NOT_FOUND},
      {Path("no/such/dir/x.txt"), CFile::modeCreate | CFile::modeWrite, CFileException::badPath, ERROR_FILE_NOT_FOUND},
      {FromUtf8(dir.string()), CFile::modeRead, CFileException::accessDenied, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    CStdioFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(c.path.c_str(), c.flags, &error));
    EXPECT_EQ(error.m_cause, c.cause);
    EXPECT_EQ(static_cast<DWORD>(error.m_lOsError), c.error);
    EXPECT_FALSE(file.IsOpen());
  }
  // The opening constructor throws the framework's heap exception.
  try {
    CStdioFile file(Path("missing.txt").c_str(), CFile::modeRead);
    // Reached only if the constructor returns normally.
    FAIL() << "no exception";
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
    // The exception is thrown as a pointer, so whoever catches it must release it, through its own
    // Delete.
    e->Delete();
  }
}

} // namespace
