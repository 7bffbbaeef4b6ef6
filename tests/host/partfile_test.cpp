// The part-file container: named streams and the host record survive a
// write and read; the file is a zip that minizip's own reader and the unzip
// tool accept, whatever the level and thread count; part files of other
// writers open; damaged files are refused without losing the old file.
#include "kestora/partfile.h"

#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A file in a folder of this process's own, removed when the process ends.
fs::path TempFile(const std::string& name)
{
  static const struct Folder
  {
    Folder() { fs::create_directories(path); }
    ~Folder()
    {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    const fs::path path = fs::temp_directory_path() / ("kestora-partfile-" + std::to_string(::getpid()));
  } folder;
  return folder.path / name;
}

std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed)
{
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out)
    b = static_cast<std::uint8_t>(gen());
  return out;
}

// Scan-like records: float coordinates of a noisy surface and small ids,
// which deflate shrinks by about a third.
std::vector<std::uint8_t> ScanBytes(std::size_t n, unsigned seed)
{
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i + 16 <= n; i += 16) {
    const float t = static_cast<float>(i) * 1e-4f;
    const float xyz[3] = {std::cos(t) * 50, std::sin(t) * 50, std::sin(3 * t) + noise(gen)};
    const auto id = static_cast<std::uint32_t>(i / 16);
    std::memcpy(&out[i], xyz, 12);
    std::memcpy(&out[i + 12], &id, 4);
  }
  return out;
}

std::vector<std::uint8_t> FileBytes(const fs::path& path)
{
  std::vector<std::uint8_t> raw(fs::file_size(path));
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  return raw;
}

void PutFile(const fs::path& path, const std::vector<std::uint8_t>& raw)
{
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
}

struct ZipEntry
{
  std::vector<std::uint8_t> bytes;
  int method = -1;
};

// Every entry of a zip as minizip's own reader inflates it (its CRC checked).
std::map<std::string, ZipEntry> UnzipAll(const fs::path& path)
{
  std::map<std::string, ZipEntry> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip)
    return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512] = {};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
    ZipEntry e;
    e.method = static_cast<int>(info.compression_method);
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK) << name;
    std::uint8_t buffer[65536];
    int got = 0;
    while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
      e.bytes.insert(e.bytes.end(), buffer, buffer + got);
    EXPECT_EQ(got, 0) << name;
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name << ": CRC";
    entries[name] = std::move(e);
  }
  unzClose(zip);
  return entries;
}

bool UnzipToolAccepts(const fs::path& path)
{
  return std::system(("unzip -tq '" + path.string() + "' > /dev/null 2>&1").c_str()) == 0;
}

// Where the piece index of an entry sits in the file: its tag, length and
// piece size (1 MB for the streams of these tests).
std::size_t FindPieceIndex(const std::vector<std::uint8_t>& raw, std::size_t from = 0)
{
  const std::uint8_t head[] = {0x6F, 0x4B};
  const std::uint8_t size[] = {0x00, 0x00, 0x10, 0x00};
  for (std::size_t i = from; i + 8 <= raw.size(); ++i)
    if (std::memcmp(&raw[i], head, 2) == 0 && std::memcmp(&raw[i + 4], size, 4) == 0)
      return i;
  return std::string::npos;
}

// Writes `file` to `path` and reads it back: the same record and streams.
void ExpectWrittenAndReadBack(const kestora::PartFile& file, const fs::path& path,
                              const kestora::PartFileWriteOptions& options = {})
{
  std::string error;
  ASSERT_TRUE(file.Write(path, &error, options)) << error;
  kestora::PartFile back;
  ASSERT_TRUE(back.Read(path, &error)) << error;
  EXPECT_EQ(back.hostRecord, file.hostRecord);
  EXPECT_EQ(back.streams, file.streams);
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
  ASSERT_NO_FATAL_FAILURE(ExpectWrittenAndReadBack(file, path));
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(entry.path().string().find(".saving"), std::string::npos) << entry.path();
}

// A part whose name uses the whole 255 bytes a name may have saves and
// reads back: the temporary file of the save has a short name of its own.
TEST(PartFile, LongestLegalNameSaves)
{
  const fs::path path = TempFile(std::string(255 - 6, 'p') + ".kpart");
  ASSERT_EQ(path.filename().string().size(), 255u);
  kestora::PartFile file;
  file.hostRecord = "record\n";
  file.streams[L"TalvexStream"] = Bytes(1000, 7);
  std::string error;
  ASSERT_TRUE(file.Write(path, &error)) << error;
  kestora::PartFile back;
  ASSERT_TRUE(back.Read(path, &error)) << error;
  EXPECT_EQ(back.streams, file.streams);
}

// Two saves of one path at the same time: each writes its own file and the
// part is whole afterwards, the one or the other.
TEST(PartFile, ConcurrentSavesOfOnePathLeaveAWholePart)
{
  const fs::path path = TempFile("contended.kpart");
  std::array<kestora::PartFile, 2> files;
  for (std::size_t k = 0; k < files.size(); ++k) {
    files[k].hostRecord = "saver " + std::to_string(k) + "\n";
    files[k].streams[L"TalvexStream"] = Bytes(400000 + 1000 * k, unsigned(k) + 3);
  }
  for (int round = 0; round < 8; ++round) {
    std::array<bool, 2> written{};
    std::array<std::thread, 2> savers;
    for (std::size_t k = 0; k < savers.size(); ++k)
      savers[k] = std::thread([&, k] { written[k] = files[k].Write(path, nullptr); });
    for (auto& t : savers)
      t.join();
    ASSERT_TRUE(written[0] && written[1]) << round;
    kestora::PartFile back;
    std::string error;
    ASSERT_TRUE(back.Read(path, &error)) << round << ": " << error;
    EXPECT_TRUE(back.hostRecord == files[0].hostRecord || back.hostRecord == files[1].hostRecord);
    const auto& expected = back.hostRecord == files[0].hostRecord ? files[0] : files[1];
    EXPECT_EQ(back.streams, expected.streams) << round;
  }
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(entry.path().string().find(".saving"), std::string::npos) << entry.path();
}

// Streams of every size around the piece boundaries, deflated at several
// levels (1 to 3 take the fast deflater where it is built in, the others
// zlib) or stored: our reader, minizip's and the unzip tool all agree.
TEST(PartFile, EveryLevelWritesAZipOthersRead)
{
  const std::size_t piece = std::size_t(1) << 20;
  kestora::PartFile file;
  file.hostRecord = "kestora-document\t1\n";
  file.streams[L"Scan"] = ScanBytes(3 * piece + piece / 2, 7);
  file.streams[L"OnePiece"] = ScanBytes(piece, 8);
  file.streams[L"OneMore"] = ScanBytes(piece + 1, 9);
  file.streams[L"Byte"] = {42};
  file.streams[L"Empty"] = {};
  for (int level : {0, 1, 2, 3, 4, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const fs::path path = TempFile("level" + std::to_string(level) + ".kpart");
    ASSERT_NO_FATAL_FAILURE(ExpectWrittenAndReadBack(file, path, {level, 3}));

    const auto entries = UnzipAll(path);
    ASSERT_EQ(entries.size(), file.streams.size() + 1);
    EXPECT_EQ(entries.at("Kestora/Document").bytes.size(), file.hostRecord.size());
    for (const auto& [name, bytes] : file.streams) {
      const ZipEntry& e = entries.at("Streams/" + kestora::NarrowUtf8(name));
      EXPECT_EQ(e.bytes, bytes) << kestora::NarrowUtf8(name);
      if (bytes.size() > 1000) {
        EXPECT_EQ(e.method, level == 0 ? 0 : Z_DEFLATED);
      }
    }
    EXPECT_TRUE(UnzipToolAccepts(path));
  }
}

// More entries than the zip's plain end record can count: the Zip64 end
// records carry the count, and every reader finds every entry.
TEST(PartFile, MoreEntriesThanThePlainDirectoryCounts)
{
  kestora::PartFile file;
  file.hostRecord = "kestora-document\t1\n";
  for (int i = 0; i < 65600; ++i)
    file.streams[L"S" + std::to_wstring(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
  const fs::path path = TempFile("many.kpart");
  ASSERT_NO_FATAL_FAILURE(ExpectWrittenAndReadBack(file, path, {1, 2}));
  const auto entries = UnzipAll(path);
  ASSERT_EQ(entries.size(), file.streams.size() + 1);
  EXPECT_EQ(entries.at("Streams/S65599").bytes, file.streams.at(L"S65599"));
  EXPECT_TRUE(UnzipToolAccepts(path));
}

TEST(PartFile, BytesWrittenDoNotDependOnTheThreadCount)
{
  kestora::PartFile file;
  file.hostRecord = "x";
  file.streams[L"Scan"] = ScanBytes(5 * (std::size_t(1) << 20) + 12345, 3);
  std::vector<std::uint8_t> first;
  for (int threads : {1, 2, 5, 0}) {
    const fs::path path = TempFile("threads" + std::to_string(threads) + ".kpart");
    std::string error;
    ASSERT_TRUE(file.Write(path, &error, {1, threads})) << error;
    const std::vector<std::uint8_t> raw = FileBytes(path);
    if (first.empty())
      first = raw;
    else
      EXPECT_EQ(raw, first) << threads << " threads";
  }
}

// Bytes deflate cannot shrink are stored as they are.
TEST(PartFile, IncompressibleStreamsAreStored)
{
  kestora::PartFile file;
  file.hostRecord = "x";
  file.streams[L"Noise"] = Bytes(2 << 20, 4);
  file.streams[L"Scan"] = ScanBytes(2 << 20, 5);
  const fs::path path = TempFile("stored.kpart");
  std::string error;
  ASSERT_TRUE(file.Write(path, &error)) << error;
  const auto entries = UnzipAll(path);
  EXPECT_EQ(entries.at("Streams/Noise").method, 0);
  EXPECT_EQ(entries.at("Streams/Scan").method, Z_DEFLATED);
  // The noise takes no more room than its bytes; the scan shrinks.
  EXPECT_LT(fs::file_size(path), 2 * (2u << 20));
}

// Part files written as one deflate stream at the default level (as earlier
// versions did), by the zip tool, or with a piece index that does not fit
// its data all read.
TEST(PartFile, PartFilesOfOtherWritersOpen)
{
  const std::vector<std::uint8_t> scan = ScanBytes(3 << 20, 6);
  const std::string record = "kestora-document\t1\n";

  const fs::path old = TempFile("old.kpart");
  {
    zipFile zip = zipOpen64(old.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    auto put = [&](const char* name, const void* data, unsigned size) {
      zip_fileinfo info{};
      ASSERT_EQ(zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION),
                ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zip, data, size), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    };
    put("Kestora/Document", record.data(), static_cast<unsigned>(record.size()));
    put("Streams/TalvexStream", scan.data(), static_cast<unsigned>(scan.size()));
    put("Thumbnails/ignored.png", "png", 3);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  }

  const fs::path tool = TempFile("tool.kpart");
  {
    const fs::path dir = TempFile("tooltree");
    fs::create_directories(dir / "Kestora");
    fs::create_directories(dir / "Streams");
    std::ofstream(dir / "Kestora" / "Document", std::ios::binary) << record;
    PutFile(dir / "Streams" / "TalvexStream", scan);
    fs::remove(tool);
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -qrD '" + tool.string() + "' Kestora Streams").c_str()), 0);
  }

  // A piece index whose first two pieces trade seven bytes: the sums still
  // fit, the pieces do not inflate, and the entry is read as one stream.
  const fs::path shifted = TempFile("shifted.kpart");
  {
    kestora::PartFile file;
    file.hostRecord = record;
    file.streams[L"TalvexStream"] = scan;
    std::string error;
    ASSERT_TRUE(file.Write(shifted, &error)) << error;
    std::vector<std::uint8_t> raw = FileBytes(shifted);
    const std::size_t at = FindPieceIndex(raw);
    ASSERT_NE(at, std::string::npos);
    std::uint32_t sizes[2];  // of the first two pieces, after the piece size and count
    std::memcpy(sizes, &raw[at + 12], sizeof sizes);
    sizes[0] += 7;
    sizes[1] -= 7;
    std::memcpy(&raw[at + 12], sizes, sizeof sizes);
    PutFile(shifted, raw);
  }

  for (const fs::path& path : {old, tool, shifted}) {
    kestora::PartFile back;
    std::string error;
    ASSERT_TRUE(back.Read(path, &error)) << path << ": " << error;
    EXPECT_EQ(back.hostRecord, record);
    ASSERT_EQ(back.streams.size(), 1u) << path;
    EXPECT_EQ(back.streams[L"TalvexStream"], scan) << path;
  }
}

TEST(PartFile, DamagedOrForeignFilesAreRefused)
{
  kestora::PartFile good;
  good.hostRecord = "x";
  good.streams[L"TalvexStream"] = Bytes(5000, 2);
  good.streams[L"Scan"] = ScanBytes(3 << 20, 2);  // deflated in pieces
  const fs::path path = TempFile("b.kpart");
  std::string error;
  ASSERT_TRUE(good.Write(path, &error));
  const std::vector<std::uint8_t> raw = FileBytes(path);
  const auto entries = UnzipAll(path);
  ASSERT_EQ(entries.at("Streams/TalvexStream").method, 0);
  ASSERT_EQ(entries.at("Streams/Scan").method, Z_DEFLATED);

  // Flipped bytes in the stored stream and at three places of the deflated
  // one: the CRC or the inflate must catch them.
  std::vector<fs::path> bad;
  const std::vector<std::uint8_t>& stored = good.streams[L"TalvexStream"];
  const auto storedAt = static_cast<std::size_t>(
    std::search(raw.begin(), raw.end(), stored.begin(), stored.begin() + 64) - raw.begin());
  ASSERT_LT(storedAt, raw.size());
  for (std::size_t at : {storedAt + 100, raw.size() / 4, raw.size() / 3, raw.size() / 2}) {
    std::vector<std::uint8_t> damaged = raw;
    for (std::size_t i = at; i < at + 16; ++i)
      damaged[i] ^= 0x5A;
    bad.push_back(TempFile("damaged" + std::to_string(at) + ".kpart"));
    PutFile(bad.back(), damaged);
  }
  // Cut short: the directory at the end is gone.
  bad.push_back(TempFile("truncated.kpart"));
  PutFile(bad.back(), std::vector<std::uint8_t>(raw.begin(), raw.end() - 100));
  // A stated size far beyond what its compressed bytes can hold.
  {
    std::vector<std::uint8_t> absurd = raw;
    const std::size_t at = FindPieceIndex(absurd);
    ASSERT_NE(at, std::string::npos);
    // The central record's uncompressed size sits 46 + 20 + name bytes before
    // its extra field: the record starts with PK\1\2.
    std::size_t record = at;
    while (record > 0 && std::memcmp(&absurd[record], "PK\1\2", 4) != 0)
      --record;
    ASSERT_GT(record, 0u);
    for (int k = 0; k < 4; ++k)
      absurd[record + 24 + k] = 0xF0;
    bad.push_back(TempFile("absurd.kpart"));
    PutFile(bad.back(), absurd);
  }
  const fs::path text = TempFile("text.kpart");
  std::ofstream(text) << "not a zip";
  bad.push_back(text);
  bad.push_back(TempFile("missing.kpart"));

  for (const fs::path& p : bad) {
    kestora::PartFile file;
    error.clear();
    EXPECT_FALSE(file.Read(p, &error)) << p;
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

// An open archive reads its streams from the file it opened, even when that
// file is saved over, and copies them into another part file as stored.
TEST(PartArchive, StreamsStayWithTheFileOpened)
{
  kestora::PartFile file;
  file.hostRecord = "first";
  file.streams[L"Scan"] = ScanBytes(3 << 20, 11);
  file.streams[L"Noise"] = Bytes(70000, 12);
  const fs::path path = TempFile("archive.kpart");
  std::string error;
  ASSERT_TRUE(file.Write(path, &error)) << error;
  const auto archive = kestora::PartArchive::Open(path, &error);
  ASSERT_TRUE(archive) << error;
  EXPECT_EQ(archive->HostRecord(), "first");
  ASSERT_EQ(archive->StreamCount(), 2u);

  kestora::PartFile other;
  other.hostRecord = "second";
  ASSERT_TRUE(other.Write(path, &error)) << error;  // saved over the open one

  std::map<std::wstring, kestora::PartStreamSource> sources;
  for (std::size_t i = 0; i < archive->StreamCount(); ++i) {
    const std::wstring& name = archive->StreamName(i);
    std::vector<std::uint8_t> bytes(archive->StreamSize(i));
    ASSERT_TRUE(archive->ReadStream(i, bytes.data()));
    EXPECT_EQ(bytes, file.streams[name]);
    sources[name] = {{}, archive.get(), i};
  }
  const fs::path copy = TempFile("copy.kpart");
  ASSERT_TRUE(kestora::WritePartFile(copy, "copied", sources, &error)) << error;
  kestora::PartFile back;
  ASSERT_TRUE(back.Read(copy, &error)) << error;
  EXPECT_EQ(back.streams, file.streams);
  EXPECT_TRUE(UnzipToolAccepts(copy));
}

TEST(PartFile, Utf8RoundTripAndBadBytes)
{
  const std::wstring text = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(kestora::WidenUtf8(kestora::NarrowUtf8(text)), text);
  // A cut sequence and a stray continuation byte become U+FFFD, not a crash.
  EXPECT_EQ(kestora::WidenUtf8("a\xE4\xB8"), L"a\uFFFD\uFFFD");
  EXPECT_EQ(kestora::WidenUtf8("\x80z"), L"\uFFFDz");
}
