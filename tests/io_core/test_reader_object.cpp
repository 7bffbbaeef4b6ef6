/*
 * Checks how separator runs in a line are normalised, what a new reader object holds, how its
 * locked reads behave up to the end of a file, and which source its progress value comes from. The
 * tests that need a file write one to the temporary directory, open it through the object's own
 * m_File and read through the same object. Line and byte reads share one file position, so the
 * expected values depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/ioFileReadWrite.h"

namespace fs = std::filesystem;

namespace {

std::wstring WriteTemp(const std::string& name, const std::string& bytes)
{
    fs::path p = fs::temp_directory_path() / ("io_core_" + name);
    // The unnamed stream is destroyed at the end of this statement, so the bytes are on file
    // before the path is returned. Binary mode keeps "\r\n" as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.wstring();
}

} // namespace

TEST(NormalizeSeparators, CollapsesRunsAndDropsTrailingOnes)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"1,,  2;3", L"1 2 3"},
        {L"  4;5;", L"4 5"},
        {L",;, ;", L""},
        {L"\t7\t\t8  ", L"7 8"},
        {L",9", L" 9"},  // a leading comma survives the trim as one blank
        {L"", L""},
    };
    for (const auto& c : cases) {
        std::wstring s = c.in;
        NormalizeSeparators(s);
        EXPECT_EQ(s, c.out) << "input: " << std::string(c.in, c.in + wcslen(c.in));
    }
}

TEST(ReaderObject, FreshObjectHoldsNothingAndDestroysQuietly)
{
    ioFileReadWrite_c r;
    EXPECT_EQ(r.m_bProgressByFilePos, 1);
    EXPECT_EQ(r.m_dUnitFactor, 0.0);
    EXPECT_EQ(r.m_pModel, nullptr);
    EXPECT_EQ(r.m_pVertexTree, nullptr);
    EXPECT_TRUE(r.m_vecEntities.empty());
    EXPECT_FALSE(r.m_File.IsOpen());
    std::wstring line;
    EXPECT_FALSE(r.ReadLineLocked(line));  // no file: end, not an error
    char b[4];
    EXPECT_EQ(r.ReadBytesLocked(b, 4), 0u);
}

TEST(ReaderObject, LockedReadsStopCleanlyAtTheEnd)
{
    const std::wstring path = WriteTemp("lines.txt", "first\r\nsecond line\nx");
    ioFileReadWrite_c r;
    ASSERT_TRUE(r.m_File.Open(path.c_str(), CFile::modeRead | CFile::typeText));
    std::wstring line;
    ASSERT_TRUE(r.ReadLineLocked(line));
    EXPECT_EQ(line, L"first");
    wchar_t buf[8] = {};
    // This overload fills a fixed buffer and leaves the rest of a long line for the next call,
    // while the string overload takes a whole line and drops its ending.
    ASSERT_NE(r.ReadLineLocked(buf, 8), nullptr);
    EXPECT_EQ(std::wstring(buf), L"second ");  // capacity - 1 characters
    ASSERT_NE(r.ReadLineLocked(buf, 8), nullptr);
    EXPECT_EQ(std::wstring(buf), L"line\n");  // the line feed that was read stays
    ASSERT_TRUE(r.ReadLineLocked(line));
    EXPECT_EQ(line, L"x");
    EXPECT_FALSE(r.ReadLineLocked(line));
    EXPECT_EQ(r.ReadLineLocked(buf, 8), nullptr);
    char bytes[4];
    EXPECT_EQ(r.ReadBytesLocked(bytes, 4), 0u);
    std::remove(fs::path(path).string().c_str());
}

TEST(ReaderObject, ProgressFollowsPositionOrReaderValue)
{
    const std::wstring path = WriteTemp("progress.bin", std::string(40000, 'a'));
    ioFileReadWrite_c r;
    ASSERT_TRUE(r.m_File.Open(path.c_str(), CFile::modeRead | CFile::typeBinary));
    r.m_fProgressDivisor = 40000.0f / 10000.0f;
    char buf[10000];
    EXPECT_EQ(r.ReadBytesLocked(buf, sizeof buf), 10000u);
    // 10000 of 40000 bytes are read, a quarter, hence 25.
    EXPECT_EQ(r.SampleProgress(0), 25);
    r.m_bProgressByFilePos = 0;
    // With the flag at 0 the unchanged file position no longer counts and this value comes back as
    // it is.
    r.m_nProgress = 63;
    EXPECT_EQ(r.SampleProgress(0), 63);

    // An empty file has divisor 1 and stays at 0.
    const std::wstring empty = WriteTemp("empty.bin", "");
    ioFileReadWrite_c e;
    ASSERT_TRUE(e.m_File.Open(empty.c_str(), CFile::modeRead | CFile::typeBinary));
    e.m_fProgressDivisor = 1.0f;
    EXPECT_EQ(e.SampleProgress(0), 0);
}
