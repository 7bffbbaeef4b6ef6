// Part-file container on minizip.
//
// Streams are deflated in independent pieces on several threads: each piece
// is a raw deflate stream of its own that ends on a byte boundary (a sync
// flush, the last one finishes the stream), so the pieces one after another
// are one valid deflate stream that any unzip tool reads.  The compressed
// size of every piece goes into an extra field of the entry's central
// directory record; a reader that finds it inflates the pieces in parallel
// straight into the entry's buffer, any other entry is inflated in one go.
// Data that deflate does not shrink is stored as it is.
#include "kestora/partfile.h"

#include "largebuffer.h"

#include <fcntl.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace kestora {

namespace {

constexpr const char* kRecordEntry = "Kestora/Document";
constexpr const char* kStreamPrefix = "Streams/";

// Extra field of the piece index: tag, then the piece size, the piece count
// and the compressed size of each piece, all little-endian.
constexpr std::uint16_t kPieceIndexTag = 0x4B6F;
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxPieces = 16000;  // the index stays well inside an extra field's 64 kB
// Deflate's best case is about 1032:1; a declared size beyond it is a lie.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint16_t kUtf8NamesFlag = 1u << 11;

bool Fail(std::string* error, std::string message)
{
  if (error)
    *error = std::move(message);
  return false;
}

int ThreadsFor(int wanted, std::size_t items)
{
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = wanted > 0 ? static_cast<std::size_t>(wanted) : std::min(cores, 16u);
  return static_cast<int>(std::max<std::size_t>(1, std::min(threads, items)));
}

// Runs fn(thread, item) for item = 0 .. items - 1 on `threads` threads, the
// calling thread being thread 0; each thread takes the next item as it comes
// free.  A thread that cannot be started leaves its share to the others; the
// first exception is rethrown once every thread has ended.
template <class Fn>
void ForEachItem(int threads, std::size_t items, Fn&& fn)
{
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  auto run = [&](int t) {
    try {
      for (std::size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1))
        fn(t, i);
    } catch (...) {
      errors[static_cast<std::size_t>(t)] = std::current_exception();
      next.store(items);  // the others stop at their next item
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(run, t);
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (std::thread& w : workers)
    w.join();
  for (const std::exception_ptr& e : errors)
    if (e)
      std::rethrow_exception(e);
}

std::size_t PieceBytesFor(std::uint64_t size)
{
  return static_cast<std::size_t>(std::max<std::uint64_t>(kPieceBytes, (size + kMaxPieces - 1) / kMaxPieces));
}

std::size_t PieceCount(std::uint64_t size, std::size_t pieceBytes)
{
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, (size + pieceBytes - 1) / pieceBytes));
}

// Room for one deflated piece: the stored-block worst case plus its flush.
std::size_t PieceRoom(std::size_t bytes)
{
  return compressBound(static_cast<uLong>(bytes)) + 64;
}

uLong CombinedCrc(const std::vector<uLong>& crcs, std::uint64_t size, std::size_t pieceBytes)
{
  uLong crc = crc32_z(0, nullptr, 0);
  for (std::size_t i = 0; i < crcs.size(); ++i) {
    const std::uint64_t begin = std::uint64_t(i) * pieceBytes;
    const auto len = static_cast<z_off_t>(std::min<std::uint64_t>(pieceBytes, size - std::min(size, begin)));
    crc = crc32_combine(crc, crcs[i], len);
  }
  return crc;
}

// ---------------------------------------------------------------------------
// Writing

struct DeflateStreams
{
  explicit DeflateStreams(std::size_t n) : streams(n), ready(n, false) {}
  ~DeflateStreams()
  {
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (ready[i])
        deflateEnd(&streams[i]);
  }
  std::vector<z_stream> streams;
  std::vector<bool> ready;
};

// One entry's bytes deflated in pieces: piece i at i * room in `buffer`.
struct Deflated
{
  std::size_t pieceBytes = 0;
  std::size_t room = 0;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::vector<std::uint32_t> sizes;
  std::vector<uLong> crcs;
  std::uint64_t total = 0;
};

bool DeflatePieces(std::span<const std::uint8_t> data, int level, int threads, Deflated& out)
{
  out.pieceBytes = PieceBytesFor(data.size());
  const std::size_t pieces = PieceCount(data.size(), out.pieceBytes);
  out.room = PieceRoom(out.pieceBytes);
  out.buffer.reset(new std::uint8_t[pieces * out.room]);  // left uninitialised: only the output is touched
  AdviseHugePages(out.buffer.get(), pieces * out.room);
  out.sizes.assign(pieces, 0);
  out.crcs.assign(pieces, 0);
  threads = ThreadsFor(threads, pieces);
  DeflateStreams z(static_cast<std::size_t>(threads));
  std::vector<char> failed(pieces, 0);
  ForEachItem(threads, pieces, [&](int t, std::size_t i) {
    z_stream& s = z.streams[static_cast<std::size_t>(t)];
    if (!z.ready[static_cast<std::size_t>(t)]) {
      if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
      z.ready[static_cast<std::size_t>(t)] = true;
    } else {
      deflateReset(&s);
    }
    const std::size_t begin = i * out.pieceBytes;
    const std::size_t len = std::min(out.pieceBytes, data.size() - begin);
    const bool last = i + 1 == pieces;
    s.next_in = const_cast<Bytef*>(data.data() + begin);
    s.avail_in = static_cast<uInt>(len);
    s.next_out = out.buffer.get() + i * out.room;
    s.avail_out = static_cast<uInt>(out.room);
    const int rc = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && s.avail_in == 0 && s.avail_out > 0;
    failed[i] = !done;
    out.sizes[i] = static_cast<std::uint32_t>(out.room - s.avail_out);
    out.crcs[i] = crc32_z(0, data.data() + begin, len);
  });
  out.total = 0;
  for (std::uint32_t n : out.sizes)
    out.total += n;
  return std::find(failed.begin(), failed.end(), 1) == failed.end();
}

std::vector<uLong> PieceCrcs(std::span<const std::uint8_t> data, std::size_t pieceBytes, int threads)
{
  const std::size_t pieces = PieceCount(data.size(), pieceBytes);
  std::vector<uLong> crcs(pieces, 0);
  ForEachItem(ThreadsFor(threads, pieces), pieces, [&](int, std::size_t i) {
    const std::size_t begin = i * pieceBytes;
    crcs[i] = crc32_z(0, data.data() + begin, std::min(pieceBytes, data.size() - begin));
  });
  return crcs;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
  for (int k = 0; k < bytes; ++k)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::vector<std::uint8_t> PieceIndex(const Deflated& d)
{
  std::vector<std::uint8_t> field;
  PutLe(field, kPieceIndexTag, 2);
  PutLe(field, 8 + 4 * d.sizes.size(), 2);
  PutLe(field, d.pieceBytes, 4);
  PutLe(field, d.sizes.size(), 4);
  for (std::uint32_t n : d.sizes)
    PutLe(field, n, 4);
  return field;
}

bool WriteBytes(zipFile zip, const std::uint8_t* bytes, std::size_t size)
{
  // zipWriteInFileInZip takes an unsigned length: write in bounded pieces.
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min<std::size_t>(size - done, 1u << 30);
    if (zipWriteInFileInZip(zip, bytes + done, static_cast<unsigned>(piece)) != ZIP_OK)
      return false;
    done += piece;
  }
  return true;
}

// Writes one entry as raw data of the given method: minizip writes the
// headers, the data goes in as it is prepared here.
bool WriteEntry(zipFile zip, const std::string& name, std::span<const std::uint8_t> data,
                const PartFileWriteOptions& options)
{
  const int level = std::clamp(options.level, 0, 9);
  Deflated deflated;
  bool packed = level > 0 && !data.empty() && DeflatePieces(data, level, options.threads, deflated);
  // Data that deflate hardly shrinks is cheaper to store than to inflate
  // again on every opening.
  if (packed && deflated.total >= data.size() - data.size() / 64)
    packed = false;
  const std::size_t pieceBytes = PieceBytesFor(data.size());
  const std::vector<uLong> crcs = packed ? std::move(deflated.crcs) : PieceCrcs(data, pieceBytes, options.threads);
  const uLong crc = CombinedCrc(crcs, data.size(), pieceBytes);
  const std::vector<std::uint8_t> index = packed ? PieceIndex(deflated) : std::vector<std::uint8_t>();

  zip_fileinfo info{};
  const int zip64 = data.size() >= 0xFFFFFFFFu ? 1 : 0;
  if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, index.empty() ? nullptr : index.data(),
                              static_cast<uInt>(index.size()), nullptr, packed ? Z_DEFLATED : 0,
                              packed ? level : 0, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                              kUtf8NamesFlag, zip64) != ZIP_OK)
    return false;
  bool ok = true;
  if (packed) {
    for (std::size_t i = 0; ok && i < deflated.sizes.size(); ++i)
      ok = WriteBytes(zip, deflated.buffer.get() + i * deflated.room, deflated.sizes[i]);
  } else {
    ok = WriteBytes(zip, data.data(), data.size());
  }
  return zipCloseFileInZipRaw64(zip, data.size(), crc) == ZIP_OK && ok;
}

// ---------------------------------------------------------------------------
// Reading

struct PieceIndexField
{
  std::size_t pieceBytes = 0;
  std::vector<std::uint64_t> offsets;  // of each piece in the compressed data, and its end
};

std::uint64_t GetLe(const std::uint8_t* p, int bytes)
{
  std::uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k)
    v = (v << 8) | p[k];
  return v;
}

// The piece index of an entry, when its extra field holds one that fits the
// entry's sizes.
bool FindPieceIndex(const std::vector<std::uint8_t>& extra, const unz_file_info64& info, PieceIndexField& index)
{
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto tag = static_cast<std::uint16_t>(GetLe(&extra[at], 2));
    const std::size_t len = GetLe(&extra[at + 2], 2);
    const std::uint8_t* body = extra.data() + at + 4;
    at += 4 + len;
    if (at > extra.size())
      return false;
    if (tag != kPieceIndexTag || len < 8)
      continue;
    const std::size_t pieceBytes = GetLe(body, 4);
    const std::size_t count = GetLe(body + 4, 4);
    if (pieceBytes == 0 || len != 8 + 4 * count || count != PieceCount(info.uncompressed_size, pieceBytes))
      return false;
    index.pieceBytes = pieceBytes;
    index.offsets.assign(1, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t n = GetLe(body + 8 + 4 * i, 4);
      if (n > PieceRoom(pieceBytes))
        return false;
      index.offsets.push_back(index.offsets.back() + n);
    }
    return index.offsets.back() == info.compressed_size;
  }
  return false;
}

struct InflateStreams
{
  explicit InflateStreams(std::size_t n) : streams(n), ready(n, false), scratch(n) {}
  ~InflateStreams()
  {
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (ready[i])
        inflateEnd(&streams[i]);
  }
  std::vector<z_stream> streams;
  std::vector<bool> ready;
  std::vector<std::vector<std::uint8_t>> scratch;
};

bool ReadAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset)
{
  while (size) {
    const ssize_t got = ::pread(fd, out, std::min<std::size_t>(size, 1u << 30), static_cast<off_t>(offset));
    if (got <= 0)
      return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Inflates the pieces of the current entry, opened raw, in parallel: every
// thread reads its piece's compressed bytes from the file itself.
bool ReadPieces(unzFile zip, const std::filesystem::path& path, const unz_file_info64& info,
                const PieceIndexField& index, std::vector<std::uint8_t>& out)
{
  const ZPOS64_T start = unzGetCurrentFileZStreamPos64(zip);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || start == 0) {
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  ReserveLarge(out, static_cast<std::size_t>(info.uncompressed_size));
  out.resize(static_cast<std::size_t>(info.uncompressed_size));
  const std::size_t pieces = index.offsets.size() - 1;
  const int threads = ThreadsFor(0, pieces);
  InflateStreams z(static_cast<std::size_t>(threads));
  std::vector<uLong> crcs(pieces, 0);
  std::atomic<bool> good{true};
  try {
    ForEachItem(threads, pieces, [&](int t, std::size_t i) {
      if (!good.load(std::memory_order_relaxed))
        return;
      const auto slot = static_cast<std::size_t>(t);
      z_stream& s = z.streams[slot];
      if (!z.ready[slot]) {
        if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
          throw std::bad_alloc();
        z.ready[slot] = true;
      } else {
        inflateReset(&s);
      }
      std::vector<std::uint8_t>& in = z.scratch[slot];
      const std::size_t packed = static_cast<std::size_t>(index.offsets[i + 1] - index.offsets[i]);
      in.resize(packed);
      const std::size_t begin = i * index.pieceBytes;
      const std::size_t len = std::min(index.pieceBytes, out.size() - begin);
      bool ok = ReadAt(fd, in.data(), packed, start + index.offsets[i]);
      if (ok) {
        s.next_in = in.data();
        s.avail_in = static_cast<uInt>(packed);
        s.next_out = out.data() + begin;
        s.avail_out = static_cast<uInt>(len);
        int rc = Z_OK;
        while (rc == Z_OK && s.avail_in > 0)
          rc = inflate(&s, Z_SYNC_FLUSH);
        // Every piece fills its share exactly; only the last one ends the stream.
        const bool last = i + 1 == pieces;
        ok = s.avail_in == 0 && s.avail_out == 0 && (last ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR);
        crcs[i] = crc32_z(0, out.data() + begin, len);
      }
      if (!ok)
        good.store(false);
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return good.load() && CombinedCrc(crcs, out.size(), index.pieceBytes) == info.crc;
}

// Reads the current entry in one go, into a buffer whose declared size is
// reserved once, as far as the compressed size makes that size believable.
bool ReadWhole(unzFile zip, const unz_file_info64& info, std::vector<std::uint8_t>& out)
{
  if (unzOpenCurrentFile(zip) != UNZ_OK)
    return false;
  const std::uint64_t expected = info.uncompressed_size;
  const std::uint64_t believable =
    info.compression_method == 0 ? info.compressed_size : info.compressed_size * kMaxInflateRatio + 1024;
  out.clear();
  ReserveLarge(out, static_cast<std::size_t>(std::min(expected, believable)));
  int got = 0;
  do {
    // One byte more than declared shows an entry that is longer than it says.
    const std::size_t have = out.size();
    // Grown in steps that are filled while still in the cache.
    const std::uint64_t want = std::clamp<std::uint64_t>(expected + 1 - std::min<std::uint64_t>(have, expected), 1,
                                                         std::uint64_t(1) << 24);
    if (have > expected)
      break;
    out.resize(have + static_cast<std::size_t>(want));
    got = unzReadCurrentFile(zip, out.data() + have, static_cast<unsigned>(want));
    out.resize(have + static_cast<std::size_t>(std::max(got, 0)));
  } while (got > 0);
  // unzCloseCurrentFile checks the CRC once the whole entry was read.
  const int closed = unzCloseCurrentFile(zip);
  return got == 0 && closed == UNZ_OK && out.size() == expected;
}

bool ReadCurrentEntry(unzFile zip, const std::filesystem::path& path, const unz_file_info64& info,
                      const std::vector<std::uint8_t>& extra, std::vector<std::uint8_t>& out)
{
  PieceIndexField index;
  if (info.compression_method == Z_DEFLATED && FindPieceIndex(extra, info, index) &&
      info.uncompressed_size <= info.compressed_size * kMaxInflateRatio + 1024) {
    int method = 0, level = 0;
    bool ok = unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK;
    ok = ok && ReadPieces(zip, path, info, index, out);
    unzCloseCurrentFile(zip);
    if (ok)
      return true;
    // A foreign field of the same tag, say: inflate the entry as one stream.
  }
  return ReadWhole(zip, info, out);
}

}  // namespace

std::string NarrowUtf8(const std::wstring& text)
{
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring WidenUtf8(const std::string& text)
{
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= text.size())) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    std::uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool good = true;
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<std::uint8_t>(text[i + k]);
      if ((n & 0xC0) != 0x80) {
        good = false;
        break;
      }
      c = (c << 6) | (n & 0x3F);
    }
    if (!good) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

bool PartFile::Read(const std::filesystem::path& path, std::string* error)
{
  hostRecord.clear();
  streams.clear();
  unzFile zip = unzOpen64(path.c_str());
  if (!zip)
    return Fail(error, "cannot open part file " + path.string());
  bool haveRecord = false;
  bool ok = true;
  std::string message;
  try {
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
      unz_file_info64 info{};
      char name[1024] = {};
      std::vector<std::uint8_t> extra(65535);
      if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, extra.data(), extra.size(), nullptr, 0) !=
          UNZ_OK) {
        ok = false;
        message = "damaged entry list";
        break;
      }
      extra.resize(std::min<std::size_t>(info.size_file_extra, extra.size()));
      const std::string entry = name;
      std::vector<std::uint8_t> bytes;
      if (!ReadCurrentEntry(zip, path, info, extra, bytes)) {
        ok = false;
        message = "damaged entry " + entry;
        break;
      }
      if (entry == kRecordEntry) {
        hostRecord.assign(bytes.begin(), bytes.end());
        haveRecord = true;
      } else if (entry.rfind(kStreamPrefix, 0) == 0) {
        streams[WidenUtf8(entry.substr(std::char_traits<char>::length(kStreamPrefix)))] = std::move(bytes);
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
    message = "not enough memory";
  }
  unzClose(zip);
  if (ok && !haveRecord) {
    ok = false;
    message = "no document record";
  }
  if (!ok) {
    hostRecord.clear();
    streams.clear();
    return Fail(error, path.string() + ": not a part file (" + message + ")");
  }
  return true;
}

bool WritePartFile(const std::filesystem::path& path, std::string_view hostRecord,
                   const std::map<std::wstring, std::span<const std::uint8_t>>& streams, std::string* error,
                   const PartFileWriteOptions& options)
{
  std::filesystem::path temp = path;
  temp += ".saving";
  zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (!zip)
    return Fail(error, "cannot write " + temp.string());
  bool ok = true;
  try {
    ok = WriteEntry(zip, kRecordEntry,
                    {reinterpret_cast<const std::uint8_t*>(hostRecord.data()), hostRecord.size()}, options);
    for (const auto& [name, bytes] : streams) {
      if (!ok)
        break;
      ok = WriteEntry(zip, kStreamPrefix + NarrowUtf8(name), bytes, options);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return Fail(error, "cannot write part file " + path.string());
  }
  return true;
}

bool PartFile::Write(const std::filesystem::path& path, std::string* error, const PartFileWriteOptions& options) const
{
  std::map<std::wstring, std::span<const std::uint8_t>> views;
  for (const auto& [name, bytes] : streams)
    views.emplace(name, std::span<const std::uint8_t>(bytes));
  return WritePartFile(path, hostRecord, views, error, options);
}

}  // namespace kestora
