// The headless host driven with our own test add-in: loading and connecting,
// events and their order, named streams across save and reopen, macro
// features by ProgID (also without a connected add-in), pages, scripted
// answers, progress and a drawn view.
#include "kestora/host.h"
#include "kestora/offscreen.h"
#include "kestora/partfile.h"

#include <platform/atl.h>
#include <platform/dll.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;
using kestora::Host;

namespace {

const fs::path kAddinPath = fs::path(OMBRIX_BIN_DIR) / "KestoraTestAddin.so";

// Keeps the test add-in loaded for the whole test so its log survives the
// hosts that come and go, and reads that log.
class AddinLog
{
public:
  AddinLog() : m_module(LoadLibraryW(kAddinPath.wstring().c_str()))
  {
    if (m_module)
      Clear();
  }
  ~AddinLog()
  {
    if (m_module)
      FreeLibrary(m_module);
  }
  bool Loaded() const { return m_module != nullptr; }
  std::vector<std::wstring> Lines() const
  {
    auto get = reinterpret_cast<const wchar_t* (*)()>(GetProcAddress(m_module, "TestAddinLog"));
    std::vector<std::wstring> out;
    std::wstring line;
    for (const wchar_t* p = get(); *p; ++p) {
      if (*p == L'\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += *p;
      }
    }
    return out;
  }
  void Clear() const { reinterpret_cast<void (*)()>(GetProcAddress(m_module, "TestAddinClearLog"))(); }
  long Objects() const { return reinterpret_cast<long (*)()>(GetProcAddress(m_module, "TestAddinObjectCount"))(); }
  // Index of the first line equal to `what` at or after `from`; -1 when none.
  long Find(const std::wstring& what, long from = 0) const
  {
    const auto lines = Lines();
    for (long i = from; i < static_cast<long>(lines.size()); ++i)
      if (lines[i] == what)
        return i;
    return -1;
  }
  bool Has(const std::wstring& what) const { return Find(what) >= 0; }

private:
  HMODULE m_module;
};

fs::path TempDir()
{
  const fs::path dir = fs::temp_directory_path() / ("kestora-host-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

class HostTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(log.Loaded()) << kAddinPath;
    host = std::make_unique<Host>();
    std::string error;
    ASSERT_TRUE(host->RegisterAddinLibrary(kAddinPath, &error)) << error;
    ASSERT_TRUE(host->ConnectRegisteredAddins(&error)) << error;
  }
  void TearDown() override { host.reset(); }

  AddinLog log;
  std::unique_ptr<Host> host;
};

}  // namespace

TEST_F(HostTest, ConnectsTheRegisteredAddinAndDisconnectsAtShutdown)
{
  const auto addins = host->Addins();
  ASSERT_EQ(addins.size(), 1u);
  EXPECT_TRUE(addins[0].connected);
  EXPECT_EQ(addins[0].title, L"Test add-in");
  EXPECT_GT(addins[0].cookie, 0);
  EXPECT_TRUE(log.Has(L"connect:31"));
  // The add-in's command is callable by name; its enable callback is asked first.
  std::string error;
  EXPECT_FALSE(host->RunCommand(L"MakeFeature", &error));  // no part yet: disabled
  EXPECT_NE(error.find("disabled"), std::string::npos);
  EXPECT_FALSE(host->RunCommand(L"DisabledCommand", &error));
  EXPECT_FALSE(log.Has(L"call:DisabledCommand"));
  EXPECT_FALSE(host->RunCommand(L"NoSuchCallback", &error));

  host.reset();
  const long closing = log.Find(L"app:3");
  ASSERT_GE(closing, 0);
  EXPECT_GT(log.Find(L"disconnect"), closing);
  // Every object of the add-in was released: no reference cycles with the host.
  EXPECT_EQ(log.Objects(), 0);
}

TEST(HostAddins, OldRevisionIsRefusedByTheAddin)
{
  AddinLog log;
  ASSERT_TRUE(log.Loaded());
  kestora::HostOptions options;
  options.revision = L"14.3";
  Host host(options);
  std::string error;
  ASSERT_TRUE(host.RegisterAddinLibrary(kAddinPath, &error)) << error;
  EXPECT_FALSE(host.ConnectRegisteredAddins(&error));
  EXPECT_NE(error.find("ConnectToHost"), std::string::npos) << error;
  EXPECT_TRUE(log.Has(L"connect:14"));
  EXPECT_FALSE(host.Addins().at(0).connected);
  std::string missing;
  EXPECT_FALSE(host.RegisterAddinLibrary("/nonexistent/Nothing.so", &missing));
  EXPECT_FALSE(missing.empty());
}

TEST_F(HostTest, EventsArriveInsideTheCallsThatCauseThem)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error)) << error;
  // New document: active-document change, then loaded, then its view.
  const long active = log.Find(L"app:5");
  const long loaded = log.Find(L"app:12");
  ASSERT_GE(active, 0);
  EXPECT_GT(loaded, active);
  EXPECT_GT(log.Find(L"part:14"), loaded);

  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error)) << error;
  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error)) << error;
  EXPECT_EQ(host->AddinFeatureCount(), 2);
  // A new feature comes selected, as after any command that makes one.
  EXPECT_TRUE(host->Features().back().selected);
  host->ClearSelection();
  log.Clear();
  ASSERT_TRUE(host->SelectFeature(L"TestFeature", &error)) << error;
  EXPECT_TRUE(log.Has(L"part:5"));

  // The feature's persist reference answers "exists" now and "deleted" later.
  CComPtr<IKestoraDocExtension> ext;
  ASSERT_EQ(host->ActiveDocument()->QueryExtension(&ext), S_OK);
  CComQIPtr<IKestoraPartDoc> part(host->ActiveDocument());
  ASSERT_TRUE(part);
  CComPtr<IKestoraFeature> feature;
  BSTR name = SysAllocString(L"TestFeature");
  part->FindFeatureByName(name, &feature);
  SysFreeString(name);
  ASSERT_TRUE(feature);
  long size = 0;
  ext->QueryPersistIdSize(feature, &size);
  VARIANT id;
  ASSERT_EQ(ext->QueryPersistId(feature, size, &id), S_OK);

  // Deletion notifications come inside DeleteSelection, before it returns.
  log.Clear();
  ASSERT_TRUE(host->RunCommand(L"DeleteSelected", &error)) << error;
  const long deleted = log.Find(L"deleted:TestFeature");
  ASSERT_GE(deleted, 0);
  EXPECT_GT(log.Find(L"deleted-selection"), deleted);
  EXPECT_EQ(host->AddinFeatureCount(), 1);
  long status = -1;
  CComPtr<IUnknown> object;
  ext->ObjectFromPersistId(size, id, &status, &object);
  EXPECT_EQ(status, kestora::kPersistDeleted);
  object.Release();

  ASSERT_TRUE(host->Undo(&error)) << error;
  EXPECT_TRUE(log.Has(L"part:30"));
  EXPECT_EQ(host->AddinFeatureCount(), 2);
  ext->ObjectFromPersistId(size, id, &status, &object);
  EXPECT_EQ(status, kestora::kPersistExists);
  VariantClear(&id);
}

TEST_F(HostTest, NamedStreamsAndFeaturesSurviveSaveAndReopen)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error));
  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error)) << error;
  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error)) << error;
  const fs::path file = TempDir() / "streams.kpart";
  ASSERT_TRUE(host->Save(file, &error)) << error;
  EXPECT_TRUE(log.Has(L"part:9"));
  ASSERT_TRUE(host->Close(&error));
  EXPECT_EQ(host->DocumentCount(), 0);

  log.Clear();
  ASSERT_TRUE(host->OpenPart(file, &error)) << error;
  // Load event: the add-in reads back what it wrote into its stream.
  EXPECT_TRUE(log.Has(L"loaded:TestFeature;TestFeature1;"));
  EXPECT_TRUE(log.Has(L"ondemand:connected"));
  const auto features = host->Features();
  ASSERT_EQ(host->AddinFeatureCount(), 2);
  EXPECT_EQ(features.back().name, L"TestFeature1");
  EXPECT_EQ(features.back().progId, L"KESTORATEST.MacroFeature.1");

  std::string bad;
  EXPECT_FALSE(host->OpenPart(TempDir() / "none.kpart", &bad));
  EXPECT_FALSE(bad.empty());
}

namespace {

// Opens the active document's stream "S" for `mode`.
IStream* OpenStream(Host& host, long mode)
{
  BSTR name = SysAllocString(L"S");
  IUnknown* object = nullptr;
  host.ActiveDocument()->OpenNamedStream(name, mode, &object);
  SysFreeString(name);
  IStream* stream = nullptr;
  if (object) {
    object->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    object->Release();
  }
  return stream;
}

void CloseStream(Host& host, IStream* stream)
{
  stream->Release();
  BSTR name = SysAllocString(L"S");
  host.ActiveDocument()->CloseNamedStream(name);
  SysFreeString(name);
}

std::string StoredText(Host& host)
{
  IStream* stream = OpenStream(host, kestora::kStreamRead);
  if (!stream)
    return "<none>";
  char buffer[64] = {};
  ULONG got = 0;
  stream->Read(buffer, sizeof buffer, &got);
  CloseStream(host, stream);
  return std::string(buffer, got);
}

}  // namespace

// A stream opened for writing keeps its changes until it is closed; Revert
// drops what came after the last Commit, and a stream reverted without one
// leaves the stored bytes alone.  A faulty medium fails reads and writes
// after the bytes it lets through.
TEST_F(HostTest, NamedStreamsRevertAndFailLikeAMedium)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error)) << error;
  ULONG done = 0;
  IStream* stream = OpenStream(*host, kestora::kStreamWrite);
  ASSERT_NE(stream, nullptr);
  stream->Write("abc", 3, &done);
  stream->Commit(0);
  stream->Write("defg", 4, &done);
  stream->Revert();
  CloseStream(*host, stream);
  EXPECT_EQ(StoredText(*host), "abc");

  stream = OpenStream(*host, kestora::kStreamWrite);
  stream->Write("x", 1, &done);
  stream->Revert();
  CloseStream(*host, stream);
  EXPECT_EQ(StoredText(*host), "abc");

  host->SetStreamFault(kestora::kStreamWrite, 2);
  stream = OpenStream(*host, kestora::kStreamWrite);
  EXPECT_EQ(stream->Write("xyz", 3, &done), STG_E_MEDIUMFULL);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(stream->Write("z", 1, &done), STG_E_MEDIUMFULL);
  EXPECT_EQ(done, 0u);
  CloseStream(*host, stream);
  EXPECT_EQ(StoredText(*host), "xy");
  host->SetStreamFault(kestora::kStreamWrite, SIZE_MAX);

  host->SetStreamFault(kestora::kStreamRead, 1);
  stream = OpenStream(*host, kestora::kStreamRead);
  char buffer[4] = {};
  EXPECT_EQ(stream->Read(buffer, 2, &done), STG_E_READFAULT);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(buffer[0], 'x');
  CloseStream(*host, stream);
}

namespace {

// Float records with busy low bits, as a scan's: deflate shrinks them a little.
std::vector<std::uint8_t> ScanLikeBytes(std::size_t n)
{
  std::vector<std::uint8_t> out(n);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    state = state * 1664525u + 1013904223u;
    const float value = 100.0f + static_cast<float>(i % 4096) * 0.01f + static_cast<float>(state >> 20) * 1e-6f;
    std::memcpy(&out[i], &value, 4);
  }
  return out;
}

std::vector<std::uint8_t> ReadWhole(IStream* stream, ULONG room, HRESULT* result)
{
  std::vector<std::uint8_t> bytes(room);
  ULONG got = 0;
  *result = stream->Read(bytes.data(), room, &got);
  bytes.resize(got);
  return bytes;
}

}  // namespace

// A reopened part reads its streams from the file it was opened from, even
// once that file is gone; saving copies a stream nobody rewrote as stored;
// damaged stored bytes fail the stream's read, not the opening, and a save
// keeps them as they are.
TEST_F(HostTest, ReopenedStreamsAreReadFromTheirFile)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error)) << error;
  const std::vector<std::uint8_t> scan = ScanLikeBytes(3 << 20);
  IStream* stream = OpenStream(*host, kestora::kStreamWrite);
  ASSERT_NE(stream, nullptr);
  ULONG done = 0;
  ASSERT_EQ(stream->Write(scan.data(), static_cast<ULONG>(scan.size()), &done), S_OK);
  CloseStream(*host, stream);
  const fs::path first = TempDir() / "lazy.kpart";
  ASSERT_TRUE(host->Save(first, &error)) << error;
  ASSERT_TRUE(host->Close(&error));

  ASSERT_TRUE(host->OpenPart(first, &error)) << error;
  const fs::path second = TempDir() / "lazy-copy.kpart";
  fs::rename(first, second);  // the stream was not read yet
  stream = OpenStream(*host, kestora::kStreamRead);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, scan.size());
  HRESULT hr = E_FAIL;
  EXPECT_EQ(ReadWhole(stream, static_cast<ULONG>(scan.size()) + 10, &hr), scan);  // the usual read: all at once
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(ReadWhole(stream, 10, &hr).size(), 0u);
  CloseStream(*host, stream);
  stream = OpenStream(*host, kestora::kStreamRead);
  std::vector<std::uint8_t> pieces;  // small reads, from a seek into the middle on
  LARGE_INTEGER middle{};
  middle.QuadPart = 1000000;
  ASSERT_EQ(stream->Seek(middle, STREAM_SEEK_SET, nullptr), S_OK);
  for (std::vector<std::uint8_t> piece; !(piece = ReadWhole(stream, 4096, &hr)).empty();)
    pieces.insert(pieces.end(), piece.begin(), piece.end());
  EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), scan.begin() + 1000000, scan.end()));
  EXPECT_EQ(pieces.size(), scan.size() - 1000000);
  CloseStream(*host, stream);

  const fs::path saved = TempDir() / "lazy-saved.kpart";
  ASSERT_TRUE(host->Save(saved, &error)) << error;
  kestora::PartFile stored;
  ASSERT_TRUE(stored.Read(saved, &error)) << error;
  EXPECT_EQ(stored.streams[L"S"], scan);
  ASSERT_TRUE(host->Close(&error));

  // Bytes flipped in the middle of the deflated stream.
  std::vector<char> raw(fs::file_size(saved));
  std::ifstream(saved, std::ios::binary).read(raw.data(), static_cast<std::streamsize>(raw.size()));
  for (std::size_t i = raw.size() / 2; i < raw.size() / 2 + 16; ++i)
    raw[i] = static_cast<char>(raw[i] ^ 0x5A);
  const fs::path damaged = TempDir() / "lazy-damaged.kpart";
  std::ofstream(damaged, std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));
  ASSERT_TRUE(host->OpenPart(damaged, &error)) << error;
  stream = OpenStream(*host, kestora::kStreamRead);
  std::vector<std::uint8_t> bytes(scan.size());
  EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &done), STG_E_READFAULT);
  EXPECT_EQ(done, 0u);
  CloseStream(*host, stream);
  const fs::path kept = TempDir() / "lazy-kept.kpart";
  ASSERT_TRUE(host->Save(kept, &error)) << error;
  std::vector<char> keptRaw(fs::file_size(kept));
  std::ifstream(kept, std::ios::binary).read(keptRaw.data(), static_cast<std::streamsize>(keptRaw.size()));
  const auto flipped = raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2) - 512;
  EXPECT_NE(std::search(keptRaw.begin(), keptRaw.end(), flipped, flipped + 1024), keptRaw.end());
  ASSERT_TRUE(host->Close(&error));
  for (const fs::path& p : {second, saved, damaged, kept})
    fs::remove(p);
}

namespace {

// Writes `bytes` to the stream "S" as the add-in writes its model: the size
// named first (SetSize), then pieces of a megabyte, then closed.
void WriteSized(Host& host, const std::vector<std::uint8_t>& bytes, std::uint64_t size)
{
  IStream* stream = OpenStream(host, kestora::kStreamWrite);
  ASSERT_NE(stream, nullptr);
  ULARGE_INTEGER length{};
  length.QuadPart = size;
  ASSERT_EQ(stream->SetSize(length), S_OK);
  for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
    ULONG done = 0;
    const auto n = static_cast<ULONG>(std::min<std::size_t>(1 << 20, bytes.size() - at));
    ASSERT_EQ(stream->Write(bytes.data() + at, n, &done), S_OK);
  }
  CloseStream(host, stream);
}

std::vector<std::uint8_t> StoredBytes(Host& host, std::size_t room)
{
  IStream* stream = OpenStream(host, kestora::kStreamRead);
  if (!stream)
    return {};
  HRESULT hr = S_OK;
  std::vector<std::uint8_t> bytes = ReadWhole(stream, static_cast<ULONG>(room), &hr);
  CloseStream(host, stream);
  return bytes;
}

}  // namespace

// A large stream saved, rewritten and saved again, as the model stream is
// on each save: after a save the document reads it from the file written
// (still there once that file is renamed away), a second content that
// names a larger size than it writes reads as zeros past its bytes, not
// as the first content whose room it may take, and a rewrite reverted
// leaves the saved one.  The unzip tool accepts each file and our reader
// gets the bytes back.
TEST_F(HostTest, LargeStreamsSavedAgainReadBackWhole)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error)) << error;
  const std::vector<std::uint8_t> first = ScanLikeBytes(12 << 20);
  WriteSized(*host, first, first.size());
  const fs::path part = TempDir() / "large-again.kpart";
  ASSERT_TRUE(host->Save(part, &error)) << error;
  ASSERT_EQ(std::system(("unzip -tq '" + part.string() + "' > /dev/null 2>&1").c_str()), 0);
  const fs::path moved = TempDir() / "large-again-moved.kpart";
  fs::rename(part, moved);
  EXPECT_EQ(StoredBytes(*host, first.size() + 1), first);

  std::vector<std::uint8_t> second = ScanLikeBytes((12 << 20) - 5000);
  for (std::uint8_t& b : second)
    b = static_cast<std::uint8_t>(b ^ 0xA5);
  const std::size_t named = (12 << 20) - 100;
  WriteSized(*host, second, named);
  std::vector<std::uint8_t> expected = second;
  expected.resize(named, 0);
  EXPECT_EQ(StoredBytes(*host, named + 1), expected);
  ASSERT_TRUE(host->Save(part, &error)) << error;
  ASSERT_EQ(std::system(("unzip -tq '" + part.string() + "' > /dev/null 2>&1").c_str()), 0);
  kestora::PartFile stored;
  ASSERT_TRUE(stored.Read(part, &error)) << error;
  EXPECT_EQ(stored.streams[L"S"], expected);

  IStream* stream = OpenStream(*host, kestora::kStreamWrite);
  ASSERT_NE(stream, nullptr);
  ULARGE_INTEGER length{};
  length.QuadPart = first.size();
  ASSERT_EQ(stream->SetSize(length), S_OK);
  ULONG done = 0;
  ASSERT_EQ(stream->Write(first.data(), 1 << 20, &done), S_OK);
  stream->Revert();
  CloseStream(*host, stream);
  EXPECT_EQ(StoredBytes(*host, named + 1), expected);
  ASSERT_TRUE(host->Close(&error));
  fs::remove(part);
  fs::remove(moved);
}

TEST(HostAddins, MacroFeaturesStartOnDemandWithoutAConnectedAddin)
{
  AddinLog log;
  ASSERT_TRUE(log.Loaded());
  const fs::path file = TempDir() / "ondemand.kpart";
  const fs::path list = TempDir() / "names.ktest";
  std::ofstream(list) << "Good\nBadThing\n";
  {
    Host host;
    std::string error;
    ASSERT_TRUE(host.RegisterAddinLibrary(kAddinPath, &error)) << error;
    ASSERT_TRUE(host.ConnectRegisteredAddins(&error)) << error;
    ASSERT_TRUE(host.OpenThroughAddin(list, &error)) << error;
    ASSERT_TRUE(host.Save(file, &error)) << error;
  }
  log.Clear();
  Host host;  // the add-in is registered but not connected
  std::string error;
  ASSERT_TRUE(host.OpenPart(file, &error)) << error;
  EXPECT_TRUE(log.Has(L"ondemand:alone"));
  EXPECT_FALSE(log.Has(L"connect:31"));
  const auto features = host.Features();
  ASSERT_EQ(host.AddinFeatureCount(), 2);
  for (const auto& f : features) {
    if (f.name == L"BadThing") {
      EXPECT_EQ(f.message, L"the entity has no data");
    }
    if (f.name == L"Good") {
      EXPECT_TRUE(f.message.empty());
    }
  }
}

TEST_F(HostTest, FileItemsOpenAndExportThroughTheAddin)
{
  const fs::path list = TempDir() / "pair.ktest";
  std::ofstream(list) << "Alpha\nBeta\n";
  std::string error;
  ASSERT_TRUE(host->OpenThroughAddin(list, &error)) << error;
  EXPECT_EQ(host->AddinFeatureCount(), 2);
  const fs::path out = TempDir() / "export list.txt";  // a blank in the folder part is kept
  ASSERT_TRUE(host->SaveAsThroughAddin(out, &error)) << error;
  std::ifstream in(out);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "Alpha;Beta;");
  EXPECT_FALSE(host->OpenThroughAddin(TempDir() / "x.unknown", &error));
  std::ofstream(TempDir() / "y.stl") << "solid";
  EXPECT_FALSE(host->OpenThroughAddin(TempDir() / "y.stl", &error));
  EXPECT_NE(error.find(".stl"), std::string::npos);
}

TEST_F(HostTest, MessageBoxesTakeScriptedAnswersThenDefaults)
{
  std::vector<kestora::MessageRecord> seen;
  host->SetMessageListener([&](const kestora::MessageRecord& m) { seen.push_back(m); });
  std::string error;
  host->QueueAnswer(kestora::kAnswerNo);
  ASSERT_TRUE(host->RunCommand(L"AskQuestion", &error)) << error;
  ASSERT_TRUE(host->RunCommand(L"AskQuestion", &error)) << error;
  EXPECT_TRUE(log.Has(L"answer:7"));
  EXPECT_TRUE(log.Has(L"answer:6"));  // default of a yes/no box
  ASSERT_EQ(host->Messages().size(), 2u);
  EXPECT_TRUE(host->Messages()[0].scripted);
  EXPECT_FALSE(host->Messages()[1].scripted);
  EXPECT_EQ(host->Messages()[0].text, L"Continue?");
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(HostTest, PagesAreDrivenLikeAUser)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error));
  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error));
  ASSERT_TRUE(host->RunCommand(L"OpenTestPage", &error)) << error;
  ASSERT_TRUE(host->HasOpenPage());
  EXPECT_EQ(host->OpenPageTitle(), L"Test page");

  ASSERT_TRUE(host->PageSet(L"Size", L"2.5", &error)) << error;
  ASSERT_TRUE(host->PageSet(L"10", L"99", &error)) << error;  // by id; kept in range
  ASSERT_TRUE(host->PageSet(L"Flag", L"1", &error)) << error;
  ASSERT_TRUE(host->PageSet(L"Mode", L"Coarse", &error)) << error;
  ASSERT_TRUE(host->PagePress(L"Apply", &error)) << error;
  ASSERT_TRUE(host->PageSet(L"Pick", L"TestFeature", &error)) << error;
  for (const wchar_t* line : {L"page1:activex:1", L"page1:number:10:2.5", L"page1:number:10:10", L"page1:check:11:1",
                              L"page1:combo:13:1", L"page1:button:12", L"page1:selection:14:1"})
    EXPECT_TRUE(log.Has(line)) << kestora::NarrowUtf8(line);

  struct Bad
  {
    const wchar_t* control;
    const wchar_t* value;
  };
  for (const Bad& b : {Bad{L"Note", L"x"}, Bad{L"Nope", L"1"}, Bad{L"Size", L"abc"}, Bad{L"Flag", L"2"},
                       Bad{L"Mode", L"Medium"}, Bad{L"Pick", L"Front Plane"}}) {
    error.clear();
    EXPECT_FALSE(host->PageSet(b.control, b.value, &error)) << kestora::NarrowUtf8(b.control);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(host->PagePress(L"Size", &error));

  // A box's filter lets only its kinds through: the page never hears of a
  // feature picked for the planes box, and takes the plane.
  error.clear();
  EXPECT_FALSE(host->PageSet(L"Planes", L"TestFeature", &error));
  EXPECT_NE(error.find("does not take"), std::string::npos) << error;
  EXPECT_FALSE(log.Has(L"page1:offered:17:22"));
  ASSERT_TRUE(host->PageSet(L"Planes", L"Front Plane", &error)) << error;
  EXPECT_TRUE(log.Has(L"page1:offered:17:4"));
  EXPECT_TRUE(log.Has(L"page1:selection:17:1"));

  // Next closes this page and opens the second one through a posted message.
  ASSERT_TRUE(host->PageNext(&error)) << error;
  const long closing = log.Find(L"page1:closing:0");
  ASSERT_GE(closing, 0);
  EXPECT_GT(log.Find(L"page1:closed"), closing);
  EXPECT_GT(log.Find(L"page2:shown"), closing);
  EXPECT_EQ(host->OpenPageTitle(), L"Test page 2");
  EXPECT_FALSE(host->PageNext(&error));  // the last page has no next step
  ASSERT_TRUE(host->PageCancel(&error));
  EXPECT_TRUE(log.Has(L"page2:closing:2"));
  EXPECT_FALSE(host->HasOpenPage());
  EXPECT_FALSE(host->PageOk(&error));
}

TEST_F(HostTest, StatusBarProgressIsReported)
{
  std::vector<kestora::ProgressEvent> events;
  host->SetProgressListener([&](const kestora::ProgressEvent& e) { events.push_back(e); });
  std::string error;
  ASSERT_TRUE(host->RunCommand(L"RunProgress", &error)) << error;
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events.front().kind, kestora::ProgressEvent::Started);
  EXPECT_EQ(events.front().title, L"Working");
  EXPECT_EQ(events[4].position, 100);
  EXPECT_EQ(events.back().kind, kestora::ProgressEvent::Ended);

  // Work that goes on after the command returned is waited for while the
  // progress runs, as a user watching the bar would.
  events.clear();
  ASSERT_TRUE(host->RunCommand(L"BackgroundWork", &error)) << error;
  EXPECT_TRUE(log.Has(L"work:done"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, kestora::ProgressEvent::Ended);
}

TEST_F(HostTest, RenderedViewHoldsHostAndAddinDrawing)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error));
  std::vector<std::uint8_t> rgba;
  ASSERT_TRUE(host->RenderActiveView(200, 150, rgba, &error)) << error;
  ASSERT_EQ(rgba.size(), 200u * 150 * 4);
  auto pixel = [&](int x, int y) { return &rgba[(static_cast<std::size_t>(y) * 200 + x) * 4]; };
  auto isMagenta = [](const std::uint8_t* p) { return p[0] == 255 && p[1] == 0 && p[2] == 255; };
  long magenta = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x)
      magenta += isMagenta(pixel(x, y));
  EXPECT_GT(magenta, 500);           // the add-in's triangle around the centre
  EXPECT_TRUE(isMagenta(pixel(100, 75)));
  EXPECT_FALSE(isMagenta(pixel(2, 2)));  // the host's background in the corner
  EXPECT_GT(pixel(2, 2)[0], 200);
  EXPECT_TRUE(log.Has(L"view:repaint"));

  const fs::path png = TempDir() / "view.png";
  ASSERT_TRUE(host->RenderActiveViewToPng(png, 64, 48, &error)) << error;
  int w = 0, h = 0;
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(kestora::ReadPng(png, w, h, back, &error));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
}

TEST_F(HostTest, AssembliesBringTheirPartsAndDrawingsAreNoParts)
{
  std::string error;
  const fs::path part = TempDir() / "component.kpart";
  ASSERT_TRUE(host->NewPart(&error));
  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error)) << error;
  ASSERT_TRUE(host->Save(part, &error)) << error;
  ASSERT_TRUE(host->Close(&error));

  ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
  ASSERT_TRUE(host->InsertComponent(part, &error)) << error;
  ASSERT_TRUE(host->InsertComponent(part, &error)) << error;
  EXPECT_EQ(host->DocumentCount(), 2);  // the assembly and its one part
  {
    CComQIPtr<IKestoraAssemblyDoc> assembly(host->ActiveDocument());
    ASSERT_TRUE(assembly);
    long count = 0;
    assembly->CountComponents(0, &count);
    EXPECT_EQ(count, 2);
    CComVariant list;
    ASSERT_EQ(assembly->ListComponents(0, &list), S_OK);
    ASSERT_EQ(list.vt, VT_ARRAY | VT_UNKNOWN);
    IUnknown** items = nullptr;
    ASSERT_EQ(SafeArrayAccessData(list.parray, reinterpret_cast<void**>(&items)), S_OK);
    CComQIPtr<IKestoraComponent> second(items[1]);
    SafeArrayUnaccessData(list.parray);
    ASSERT_TRUE(second);
    CComPtr<IKestoraDoc> model;
    second->QueryModelDocument(&model);
    ASSERT_TRUE(model);
    long kind = 0;
    model->QueryKind(&kind);
    EXPECT_EQ(kind, kestora::kDocPart);
    CComPtr<IKestoraMathTransform> placement;
    second->QueryTransform(&placement);
    CComVariant numbers;
    placement->ReadArrayData(&numbers);
    double* values = nullptr;
    SafeArrayAccessData(numbers.parray, reinterpret_cast<void**>(&values));
    EXPECT_DOUBLE_EQ(values[9], 100.0);
    SafeArrayUnaccessData(numbers.parray);
  }
  const fs::path assemblyFile = TempDir() / "two.kasm";
  ASSERT_TRUE(host->Save(assemblyFile, &error)) << error;
  ASSERT_TRUE(host->Close(&error));
  EXPECT_EQ(host->DocumentCount(), 0);  // its parts went with it

  log.Clear();
  ASSERT_TRUE(host->OpenPart(assemblyFile, &error)) << error;
  EXPECT_EQ(host->DocumentCount(), 2);
  long kind = 0;
  host->ActiveDocument()->QueryKind(&kind);
  EXPECT_EQ(kind, kestora::kDocAssembly);
  EXPECT_TRUE(log.Has(L"loaded:TestFeature;"));  // the part's own stream reached the add-in

  // The assembly names its parts relative to itself: both may move together.
  ASSERT_TRUE(host->Close(&error));
  const fs::path moved = TempDir() / "moved";
  fs::create_directories(moved);
  fs::copy_file(assemblyFile, moved / "two.kasm", fs::copy_options::overwrite_existing);
  fs::copy_file(part, moved / "component.kpart", fs::copy_options::overwrite_existing);
  ASSERT_TRUE(host->OpenPart(moved / "two.kasm", &error)) << error;
  EXPECT_EQ(host->DocumentCount(), 2);
  ASSERT_TRUE(host->Close(&error));

  ASSERT_TRUE(host->NewDocument(kestora::kDocDrawing, &error));
  EXPECT_TRUE(host->Features().empty());
  CComQIPtr<IKestoraPartDoc> notPart(host->ActiveDocument());
  EXPECT_FALSE(notPart);
  CComQIPtr<IKestoraDrawingDoc> drawing(host->ActiveDocument());
  EXPECT_TRUE(drawing);
  EXPECT_FALSE(host->InsertComponent(part, &error));
}

TEST_F(HostTest, UserActionsOnTreeAndDocumentRaiseTheirEvents)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error));
  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error));
  ASSERT_TRUE(host->RunCommand(L"MakeFeature", &error));
  log.Clear();

  // Features are found by their current name: renamed, deleted, restored.
  CComQIPtr<IKestoraPartDoc> part(host->ActiveDocument());
  ASSERT_TRUE(part);
  const auto found = [&](const wchar_t* name) {
    CComPtr<IKestoraFeature> feature;
    CComBSTR text(name);
    return part->FindFeatureByName(text, &feature) == S_OK && feature;
  };
  EXPECT_TRUE(found(L"TestFeature"));
  ASSERT_TRUE(host->RenameFeature(L"TestFeature", L"Scan", &error)) << error;
  EXPECT_TRUE(log.Has(L"renamed:TestFeature>Scan"));
  EXPECT_FALSE(found(L"TestFeature"));
  EXPECT_TRUE(found(L"Scan"));
  EXPECT_TRUE(found(L"TestFeature1"));
  EXPECT_FALSE(host->RenameFeature(L"Scan", L"TestFeature1", &error));  // taken
  EXPECT_NE(error.find("taken"), std::string::npos);

  ASSERT_TRUE(host->SuppressFeature(L"Scan", true, &error));
  EXPECT_TRUE(log.Has(L"part:34"));
  EXPECT_TRUE(host->Features()[4].suppressed);

  ASSERT_TRUE(host->SetConfiguration(L"Coarse", &error));
  EXPECT_TRUE(log.Has(L"part:11"));
  EXPECT_FALSE(host->DeleteConfiguration(L"Coarse", &error));  // the active one
  ASSERT_TRUE(host->DeleteConfiguration(L"Default", &error)) << error;
  EXPECT_TRUE(log.Has(L"deleted-config:Default"));

  ASSERT_TRUE(host->SetDocumentState(L"edit", L"2", &error));
  long state = 0;
  host->ActiveDocument()->QueryEditState(&state);
  EXPECT_EQ(state, 2);
  EXPECT_FALSE(host->SetDocumentState(L"edit", L"7", &error));
  ASSERT_TRUE(host->SetDocumentState(L"unit", L"3", &error));
  long unit = 0;
  host->ActiveDocument()->QueryLengthUnit(&unit);
  EXPECT_EQ(unit, kestora::kUnitInch);

  // Turning the view changes its transform: the top view looks down -y.
  ASSERT_TRUE(host->SetViewOrientation(L"top", &error)) << error;
  EXPECT_FALSE(host->SetViewOrientation(L"sideways", &error));
  CComPtr<IKestoraModelView> view;
  host->ActiveDocument()->QueryActiveView(&view);
  CComPtr<IKestoraMathTransform> orientation;
  view->QueryOrientation(&orientation);
  CComPtr<IKestoraGeometryFactory> factory;
  host->Application()->QueryGeometryFactory(&factory);
  CComVariant up;
  {
    double xyz[3] = {0, 1, 0};
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 3);
    double* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    std::copy(xyz, xyz + 3, data);
    SafeArrayUnaccessData(array);
    up.vt = VT_ARRAY | VT_R8;
    up.parray = array;
  }
  CComPtr<IKestoraMathVector> model, seen;
  ASSERT_EQ(factory->NewVector(up, &model), S_OK);
  model->ApplyTransform(orientation, &seen);
  CComVariant coordinates;
  seen->ReadCoordinates(&coordinates);
  double* eye = nullptr;
  SafeArrayAccessData(coordinates.parray, reinterpret_cast<void**>(&eye));
  EXPECT_NEAR(eye[2], 1.0, 1e-12);  // model +y points at the viewer
  SafeArrayUnaccessData(coordinates.parray);

  // A message to read only: recorded without an answer.
  BSTR note = SysAllocString(L"Done.");
  host->Application()->TellUser(note, kestora::kIconInformation);
  SysFreeString(note);
  ASSERT_FALSE(host->Messages().empty());
  EXPECT_EQ(host->Messages().back().buttons, 0);
  EXPECT_FALSE(host->SetDocumentState(L"colour", L"1", &error));

  // The add-in's context item (with its enable callback) and its classic
  // item naming a library export.
  ASSERT_TRUE(host->RunMenuItem(L"Make another", &error)) << error;
  EXPECT_EQ(host->AddinFeatureCount(), 3);
  ASSERT_TRUE(host->RunMenuItem(L"Show all", &error)) << error;
  EXPECT_TRUE(log.Has(L"export:ShowMenu"));
  EXPECT_FALSE(host->RunMenuItem(L"No such item", &error));

  host->ClearSelection();
  ASSERT_TRUE(host->SelectFeature(L"Scan", &error));
  ASSERT_TRUE(host->DeleteSelection(&error)) << error;
  EXPECT_TRUE(log.Has(L"deleted:Scan"));
  EXPECT_FALSE(host->DeleteSelection(&error));  // nothing selected any more
  EXPECT_FALSE(found(L"Scan"));
  EXPECT_TRUE(found(L"TestFeature1"));
  ASSERT_TRUE(host->Undo(&error)) << error;
  EXPECT_TRUE(found(L"Scan"));
}

TEST(HostDocuments, DamagedRecordsAreRefusedOrRepaired)
{
  Host host;
  const fs::path dir = TempDir();
  auto write = [&](const std::string& name, const std::string& record) {
    kestora::PartFile file;
    file.hostRecord = record;
    std::string error;
    EXPECT_TRUE(file.Write(dir / name, &error)) << error;
    return dir / name;
  };
  std::string zeros;  // prog id, flags, material, plane and an empty icon list
  for (int i = 0; i < 26; ++i)
    zeros += i == 0 ? "\t" : "\t0";
  auto feature = [&](int id, int parent, const char* name) {
    return "feature\t" + std::to_string(id) + "\t" + std::to_string(parent) + "\tFolder\t" + name + zeros + "\n";
  };
  // Two folders that name each other as parent: opened, the ring broken.
  const fs::path ring = write("ring.kpart", "kestora-document\t1\nkind\t1\n" + feature(1, 2, "A") + feature(2, 1, "B"));
  std::string error;
  ASSERT_TRUE(host.OpenPart(ring, &error)) << error;
  const auto features = host.Features();
  ASSERT_EQ(features.size(), 2u);
  EXPECT_TRUE(features[0].parent.empty() || features[1].parent.empty());
  std::string none;
  EXPECT_TRUE(host.SuppressFeature(L"A", true, &none));  // no endless walk up the tree

  const struct
  {
    const char* name;
    std::string record;
  } bad[] = {
    {"empty.kpart", ""},
    {"foreign.kpart", "something else\n"},
    {"version.kpart", "kestora-document\t9\n"},
    {"kind.kpart", "kestora-document\t1\nkind\t7\n"},
    {"number.kpart", "kestora-document\t1\nunit\tmany\n"},
    {"short.kpart", "kestora-document\t1\nfeature\t1\t0\tFolder\n"},
    {"twice.kpart", "kestora-document\t1\n" + feature(1, 0, "A") + feature(2, 0, "A")},
  };
  for (const auto& b : bad) {
    error.clear();
    EXPECT_FALSE(host.OpenPart(write(b.name, b.record), &error)) << b.name;
    EXPECT_FALSE(error.empty()) << b.name;
  }
  EXPECT_EQ(host.DocumentCount(), 1);
}

TEST_F(HostTest, SketchesAndTheMouseReachTheAddin)
{
  std::string error;
  ASSERT_TRUE(host->NewPart(&error));
  CComPtr<IKestoraSketch> none;
  host->ActiveDocument()->QueryActiveSketch(&none);
  EXPECT_FALSE(none);  // null unless a sketch is being edited
  EXPECT_FALSE(host->RunCommand(L"AddPoint", &error));  // the add-in answers S_FALSE
  EXPECT_NE(error.find("S_FALSE"), std::string::npos) << error;
  EXPECT_FALSE(host->EditSketch(L"Origin", &error));  // not a plane
  ASSERT_TRUE(host->EditSketch(L"Top Plane", &error)) << error;
  EXPECT_FALSE(host->EditSketch(L"Front Plane", &error));  // one at a time
  ASSERT_TRUE(host->RunCommand(L"AddPoint", &error)) << error;
  EXPECT_TRUE(log.Has(L"point:4:made"));  // on a reference plane
  EXPECT_EQ(host->SketchPointCount(), 1);
  ASSERT_TRUE(host->EndSketch(&error));
  EXPECT_FALSE(host->EndSketch(&error));

  log.Clear();
  ASSERT_TRUE(host->ViewClick(10, 20, &error)) << error;
  ASSERT_TRUE(host->ViewDrag(5, 5, 45, 25, &error)) << error;
  const auto lines = log.Lines();
  EXPECT_TRUE(log.Has(L"mouse:down:10:20"));
  EXPECT_TRUE(log.Has(L"mouse:up:45:25"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), L"mouse:drag"), 8);
}
