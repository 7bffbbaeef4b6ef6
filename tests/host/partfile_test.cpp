// The part-file container: named streams and the host record survive a
// write and read; damaged files are refused without losing the old file.
#include "kestora/partfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

fs::path TempFile(const std::string& name)
{
  const fs::path dir = fs::temp_directory_path() / ("kestora-partfile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed)
{
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out)
    b = static_cast<std::uint8_t>(gen());
  return out;
}

}  // namespace

TEST(PartFile, StreamsAndRecordSurviveWriteAndRead)
{
  kestora::PartFile file;
  file.hostRecord = "record line\nsecond line\n";
  file.streams[L"TalvexStream"] = Bytes(300000, 1);  // larger than one read buffer
  file.streams[L"Empty"] = {};
  file.streams[L"Ünïcode name"] = {1, 2, 3};
  const fs::path path = TempFile("a.kpart");
  std::string error;
  ASSERT_TRUE(file.Write(path, &error)) << error;

  kestora::PartFile back;
  ASSERT_TRUE(back.Read(path, &error)) << error;
  EXPECT_EQ(back.hostRecord, file.hostRecord);
  EXPECT_EQ(back.streams, file.streams);
  EXPECT_FALSE(fs::exists(path.string() + ".saving"));
}

TEST(PartFile, DamagedOrForeignFilesAreRefused)
{
  kestora::PartFile good;
  good.hostRecord = "x";
  good.streams[L"TalvexStream"] = Bytes(5000, 2);
  const fs::path path = TempFile("b.kpart");
  std::string error;
  ASSERT_TRUE(good.Write(path, &error));

  // Flip bytes in the middle of the compressed data: the CRC check must catch it.
  std::vector<char> raw(fs::file_size(path));
  std::ifstream(path, std::ios::binary).read(raw.data(), raw.size());
  for (std::size_t i = raw.size() / 3; i < raw.size() / 3 + 16; ++i)
    raw[i] = static_cast<char>(raw[i] ^ 0x5A);
  const fs::path damaged = TempFile("damaged.kpart");
  std::ofstream(damaged, std::ios::binary).write(raw.data(), raw.size());

  const fs::path text = TempFile("text.kpart");
  std::ofstream(text) << "not a zip";

  for (const fs::path& bad : {damaged, text, TempFile("missing.kpart")}) {
    kestora::PartFile file;
    error.clear();
    EXPECT_FALSE(file.Read(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(file.streams.empty());
  }
}

TEST(PartFile, FailedWriteKeepsTheOldFile)
{
  kestora::PartFile file;
  file.hostRecord = "old";
  const fs::path path = TempFile("c.kpart");
  std::string error;
  ASSERT_TRUE(file.Write(path, &error));
  kestora::PartFile other;
  other.hostRecord = "new";
  EXPECT_FALSE(other.Write(TempFile("no-such-folder") / "c.kpart", &error));
  kestora::PartFile back;
  ASSERT_TRUE(back.Read(path, &error));
  EXPECT_EQ(back.hostRecord, "old");
}

TEST(PartFile, Utf8RoundTripAndBadBytes)
{
  const std::wstring text = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(kestora::WidenUtf8(kestora::NarrowUtf8(text)), text);
  // A cut sequence and a stray continuation byte become U+FFFD, not a crash.
  EXPECT_EQ(kestora::WidenUtf8("a\xE4\xB8"), L"a\uFFFD\uFFFD");
  EXPECT_EQ(kestora::WidenUtf8("\x80z"), L"\uFFFDz");
}
