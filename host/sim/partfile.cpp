// Part-file container: a zip file.
//
// Streams are deflated in independent pieces on several threads: each piece
// is a raw deflate stream of its own that ends on a byte boundary (a sync
// flush, the last one finishes the stream), so the pieces one after another
// are one valid deflate stream that any unzip tool reads.  The compressed
// size of every piece goes into an extra field of the entry's central
// directory record; a reader that finds it inflates the pieces in parallel
// straight into the caller's buffer, any other entry is inflated in one go.
// The fast levels deflate with ISA-L where it is built in, zlib otherwise.
// Data that deflate does not shrink is stored as it is.  The container is
// written here (headers, data straight from the buffers, directory); minizip
// reads its directory, and the entries' data are read with pread on the
// file held open.
#include "kestora/partfile.h"

#include "largebuffer.h"
#include "workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#ifdef KESTORA_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace kestora {

struct PartArchive::Entry
{
  std::wstring name;  // the stream's name
  int method = 0;     // 0 stored, Z_DEFLATED
  std::uint64_t offset = 0;  // of the data in the file
  std::uint64_t packed = 0;  // bytes in the file
  std::uint64_t size = 0;
  uLong crc = 0;
  // Deflated in independent pieces: their size before deflate and where
  // each starts in the data, with the data's end last; empty otherwise.
  std::size_t pieceBytes = 0;
  std::vector<std::uint64_t> pieceOffsets;
};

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

// CRC-32 of a piece, as zlib's crc32 gives it; ISA-L's folding one is
// several times faster.
uLong PieceCrc(const std::uint8_t* data, std::size_t size)
{
#ifdef KESTORA_HAVE_ISAL
  uLong crc = 0;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min<std::size_t>(size - done, 1u << 30);
    crc = crc32_gzip_refl(static_cast<std::uint32_t>(crc), data + done, n);
    done += n;
  }
  return crc;
#else
  return crc32_z(0, data, size);
#endif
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

// Deflates piece i of `data` into `out` (at most `room` bytes): a raw
// deflate stream that the last piece finishes and every other piece ends
// with a sync flush.  Returns the bytes written, or nothing when the piece
// does not fit.
using PieceDeflater = std::function<std::optional<std::size_t>(const std::uint8_t* in, std::size_t len, bool last,
                                                               std::uint8_t* out, std::size_t room)>;

// zlib, one stream per thread, reset for every piece.
class ZlibDeflater
{
public:
  explicit ZlibDeflater(int level) : level(level) {}
  ~ZlibDeflater()
  {
    if (ready)
      deflateEnd(&s);
  }
  std::optional<std::size_t> operator()(const std::uint8_t* in, std::size_t len, bool last, std::uint8_t* out,
                                        std::size_t room)
  {
    if (!ready) {
      if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
      ready = true;
    } else {
      deflateReset(&s);
    }
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(len);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && s.avail_in == 0 && s.avail_out > 0;
    if (!done)
      return std::nullopt;
    return room - s.avail_out;
  }

private:
  int level;
  z_stream s{};
  bool ready = false;
};

#ifdef KESTORA_HAVE_ISAL
// ISA-L's deflate for zlib levels 1 to 3 (its own levels 1 to 3): several
// times faster than zlib at a slightly larger output.
constexpr int kIsalTopLevel = 3;

// The working memory of ISA-L's levels: one block for each thread, kept
// for the thread's next piece or entry (a part of many small streams would
// otherwise allocate it once for each).  ISA-L resets what it reads of it
// when a stream starts, so it is never cleared here.
std::uint8_t* IsalLevelBuffer(std::size_t size)
{
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  thread_local std::size_t held = 0;
  if (held < size) {
    buffer.reset(new std::uint8_t[size]);
    held = size;
  }
  return buffer.get();
}

class IsalDeflater
{
public:
  explicit IsalDeflater(int level)
    : level(level), bufferSize(level == 1 ? ISAL_DEF_LVL1_DEFAULT : level == 2 ? ISAL_DEF_LVL2_DEFAULT
                                                                                : ISAL_DEF_LVL3_DEFAULT)
  {
  }
  std::optional<std::size_t> operator()(const std::uint8_t* in, std::size_t len, bool last, std::uint8_t* out,
                                        std::size_t room)
  {
    isal_deflate_init(&s);
    s.level = static_cast<std::uint32_t>(level);
    s.level_buf = IsalLevelBuffer(bufferSize);
    s.level_buf_size = static_cast<std::uint32_t>(bufferSize);
    s.gzip_flag = IGZIP_DEFLATE;
    s.end_of_stream = last ? 1 : 0;
    s.flush = last ? NO_FLUSH : SYNC_FLUSH;
    s.next_in = const_cast<std::uint8_t*>(in);
    s.avail_in = static_cast<std::uint32_t>(len);
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(room);
    const int rc = isal_deflate(&s);
    const bool done = rc == COMP_OK && s.avail_in == 0 && s.avail_out > 0 &&
                      (last ? s.internal_state.state == ZSTATE_END : true);
    if (!done)
      return std::nullopt;
    return room - s.avail_out;
  }

private:
  int level;
  isal_zstream s{};
  std::size_t bufferSize;
};
#endif

// Deflates the pieces of `data` on several threads into a ring of slots
// (a batch of them) and hands them, in order, to a writer as they are
// ready: the output never needs room for the whole entry, and the writing
// goes on while the other threads deflate.  Each piece's deflated size and
// CRC are kept.
class PieceBatches
{
public:
  PieceBatches(std::span<const std::uint8_t> data, int level, int wanted)
    : data(data), pieceBytes(PieceBytesFor(data.size())), pieces(PieceCount(data.size(), pieceBytes)),
      room(PieceRoom(std::min<std::size_t>(pieceBytes, data.size())))  // a small entry's one piece: its own size
  {
    threads = ThreadsFor(wanted, pieces);
    batch = std::min(pieces, static_cast<std::size_t>(std::max(8, 4 * threads)));
    buffer.reset(new std::uint8_t[batch * room]);  // left uninitialised: only the output is touched
    AdviseHugePages(buffer.get(), batch * room);
    sizes.assign(pieces, 0);
    crcs.assign(pieces, 0);
    // One deflater for each thread.
    for (int t = 0; t < threads; ++t) {
#ifdef KESTORA_HAVE_ISAL
      if (level <= kIsalTopLevel) {
        deflaters.emplace_back(
          [d = std::make_shared<IsalDeflater>(level)](const std::uint8_t* in, std::size_t len, bool last,
                                                      std::uint8_t* o, std::size_t room) {
            return (*d)(in, len, last, o, room);
          });
        continue;
      }
#endif
      deflaters.emplace_back([d = std::make_shared<ZlibDeflater>(level)](const std::uint8_t* in, std::size_t len,
                                                                         bool last, std::uint8_t* o, std::size_t room) {
        return (*d)(in, len, last, o, room);
      });
    }
  }

  enum class Outcome { written, unfit, unwritten };

  // Deflates every piece and hands each to write(bytes, size) in order.
  // Stops at the first piece that does not fit its room (unfit) or the
  // first write that fails (unwritten).
  Outcome Run(const std::function<bool(const std::uint8_t*, std::size_t)>& write)
  {
    std::mutex lock;
    std::condition_variable moved;  // a piece written, or the run stopped
    std::vector<char> ready(pieces, 0);
    std::size_t written = 0;  // pieces written, in order
    bool writing = false;     // a thread is writing the ready pieces
    Outcome stop = Outcome::written;
    const auto halt = [&](Outcome why) {
      {
        std::lock_guard<std::mutex> hold(lock);
        if (stop == Outcome::written)
          stop = why;
      }
      moved.notify_all();
    };
    ForEachItem(threads, pieces, [&](int t, std::size_t i) {
      std::uint8_t* slot = buffer.get() + (i % batch) * room;
      {
        // Piece i takes the slot of piece i - batch once that is written.
        std::unique_lock<std::mutex> hold(lock);
        moved.wait(hold, [&] { return i < written + batch || stop != Outcome::written; });
        if (stop != Outcome::written)
          return;
      }
      const std::size_t begin = i * pieceBytes;
      const std::size_t len = std::min(pieceBytes, data.size() - begin);
      std::optional<std::size_t> got;
      try {
        got = deflaters[static_cast<std::size_t>(t)](data.data() + begin, len, i + 1 == pieces, slot, room);
        crcs[i] = PieceCrc(data.data() + begin, len);
      } catch (...) {
        halt(Outcome::unwritten);  // the threads waiting for this slot stop too
        throw;
      }
      if (!got) {
        halt(Outcome::unfit);
        return;
      }
      sizes[i] = static_cast<std::uint32_t>(*got);
      // The thread that finds the next piece to write ready writes it and
      // every ready piece after it; the others go on deflating.
      std::unique_lock<std::mutex> hold(lock);
      ready[i] = 1;
      if (writing)
        return;
      writing = true;
      while (stop == Outcome::written && written < pieces && ready[written]) {
        const std::size_t w = written;
        hold.unlock();
        const bool ok = write(buffer.get() + (w % batch) * room, sizes[w]);
        hold.lock();
        if (!ok) {
          if (stop == Outcome::written)
            stop = Outcome::unwritten;
          break;
        }
        ++written;
        moved.notify_all();
      }
      writing = false;
      hold.unlock();
      moved.notify_all();
    });
    return stop;
  }

  std::span<const std::uint8_t> data;
  std::size_t pieceBytes, pieces, room;
  int threads = 1;
  std::size_t batch = 1;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::vector<std::uint32_t> sizes;
  std::vector<uLong> crcs;
  std::vector<PieceDeflater> deflaters;
};

std::vector<uLong> PieceCrcs(std::span<const std::uint8_t> data, std::size_t pieceBytes, int threads)
{
  const std::size_t pieces = PieceCount(data.size(), pieceBytes);
  std::vector<uLong> crcs(pieces, 0);
  ForEachItem(ThreadsFor(threads, pieces), pieces, [&](int, std::size_t i) {
    const std::size_t begin = i * pieceBytes;
    crcs[i] = PieceCrc(data.data() + begin, std::min(pieceBytes, data.size() - begin));
  });
  return crcs;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
  for (int k = 0; k < bytes; ++k)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::vector<std::uint8_t> PieceIndex(std::size_t pieceBytes, const std::vector<std::uint32_t>& sizes)
{
  std::vector<std::uint8_t> field;
  PutLe(field, kPieceIndexTag, 2);
  PutLe(field, 8 + 4 * sizes.size(), 2);
  PutLe(field, pieceBytes, 4);
  PutLe(field, sizes.size(), 4);
  for (std::uint32_t n : sizes)
    PutLe(field, n, 4);
  return field;
}

// Writes the zip container itself: each entry's local header with its CRC
// and sizes already known, its data straight from the caller's buffers
// (no copy, no second CRC over them), and the central directory at the
// end, with Zip64 records where a size or an offset needs them.  Entries
// are deflated or stored raw here, so no header is ever rewritten.
class ZipWriter
{
public:
  explicit ZipWriter(int fd) : fd(fd) {}

  struct Item
  {
    std::string name;
    int method = 0;  // 0 stored, Z_DEFLATED
    int level = 0;   // for the general-purpose flag's deflate option bits
    uLong crc = 0;
    std::uint64_t size = 0, packed = 0;
    std::vector<std::uint8_t> extra;  // central directory extra field (the piece index)
  };

  // The entry's local header; its data follow by Data.  With `wide` the
  // header has its Zip64 sizes whatever they are (for an entry whose
  // compressed size is known only at its end, when it might need them).
  bool Begin(const Item& item, bool wide = false)
  {
    if (item.name.size() > 0xFFFF || item.extra.size() + 28 > 0xFFFF)
      return false;
    items.push_back({item, offset, wide});
    const std::vector<std::uint8_t> h = LocalHeader(items.back());
    return Data(h.data(), h.size());
  }

  // The last entry's CRC, compressed size and extra field, known once its
  // data are written: its local header is written again in place.
  bool Patch(uLong crc, std::uint64_t packed, std::vector<std::uint8_t> extra)
  {
    Placed& last = items.back();
    last.item.crc = crc;
    last.item.packed = packed;
    last.item.extra = std::move(extra);
    if (last.item.extra.size() + 28 > 0xFFFF || (!last.wide && packed >= 0xFFFFFFFFu))
      return false;
    const std::vector<std::uint8_t> h = LocalHeader(last);
    for (std::size_t done = 0; done < h.size();) {
      const ssize_t n = ::pwrite(fd, h.data() + done, h.size() - done, static_cast<off_t>(last.at + done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Takes the last entry out again, its header and data with it.
  bool Rewind()
  {
    const std::uint64_t at = items.back().at;
    items.pop_back();
    offset = at;
    return ::ftruncate(fd, static_cast<off_t>(at)) == 0 && ::lseek(fd, static_cast<off_t>(at), SEEK_SET) >= 0;
  }

  bool Data(const std::uint8_t* bytes, std::size_t size)
  {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, bytes + done, std::min<std::size_t>(size - done, std::size_t(1) << 30));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      done += static_cast<std::size_t>(n);
    }
    offset += size;
    return true;
  }

  // The central directory and its end records.
  bool Finish()
  {
    std::vector<std::uint8_t> d;
    const std::uint64_t start = offset;
    for (const auto& [item, at, wide] : items) {
      // The Zip64 fields, in their fixed order: the sizes where the local
      // header has them there too.
      const bool wideSizes = wide || item.size >= 0xFFFFFFFFu || item.packed >= 0xFFFFFFFFu;
      std::vector<std::uint8_t> big;
      if (wideSizes) {
        PutLe(big, item.size, 8);
        PutLe(big, item.packed, 8);
      }
      if (at >= 0xFFFFFFFFu)
        PutLe(big, at, 8);
      const bool zip64 = !big.empty();
      PutLe(d, 0x02014b50, 4);
      PutLe(d, zip64 ? 45 : 20, 2);  // made by: MS-DOS attributes
      PutLe(d, zip64 ? 45 : 20, 2);
      PutLe(d, Flags(item), 2);
      PutLe(d, static_cast<std::uint64_t>(item.method), 2);
      PutLe(d, 0, 4);
      PutLe(d, item.crc, 4);
      PutLe(d, wideSizes ? 0xFFFFFFFFu : item.packed, 4);
      PutLe(d, wideSizes ? 0xFFFFFFFFu : item.size, 4);
      PutLe(d, item.name.size(), 2);
      PutLe(d, item.extra.size() + (big.empty() ? 0 : 4 + big.size()), 2);
      PutLe(d, 0, 2);  // comment
      PutLe(d, 0, 2);  // disk
      PutLe(d, 0, 2);  // internal attributes
      PutLe(d, 0, 4);  // external attributes
      PutLe(d, std::min<std::uint64_t>(at, 0xFFFFFFFFu), 4);
      d.insert(d.end(), item.name.begin(), item.name.end());
      d.insert(d.end(), item.extra.begin(), item.extra.end());
      if (!big.empty()) {
        PutLe(d, 0x0001, 2);
        PutLe(d, big.size(), 2);
        d.insert(d.end(), big.begin(), big.end());
      }
    }
    const std::uint64_t size = d.size(), count = items.size();
    const bool zip64 = count >= 0xFFFF || size >= 0xFFFFFFFFu || start >= 0xFFFFFFFFu;
    if (zip64) {
      const std::uint64_t record = start + size;
      PutLe(d, 0x06064b50, 4);
      PutLe(d, 44, 8);
      PutLe(d, 45, 2);
      PutLe(d, 45, 2);
      PutLe(d, 0, 4);
      PutLe(d, 0, 4);
      PutLe(d, count, 8);
      PutLe(d, count, 8);
      PutLe(d, size, 8);
      PutLe(d, start, 8);
      PutLe(d, 0x07064b50, 4);
      PutLe(d, 0, 4);
      PutLe(d, record, 8);
      PutLe(d, 1, 4);
    }
    PutLe(d, 0x06054b50, 4);
    PutLe(d, 0, 2);
    PutLe(d, 0, 2);
    PutLe(d, std::min<std::uint64_t>(count, 0xFFFF), 2);
    PutLe(d, std::min<std::uint64_t>(count, 0xFFFF), 2);
    PutLe(d, std::min<std::uint64_t>(size, 0xFFFFFFFFu), 4);
    PutLe(d, std::min<std::uint64_t>(start, 0xFFFFFFFFu), 4);
    PutLe(d, 0, 2);
    return Data(d.data(), d.size());
  }

private:
  struct Placed
  {
    Item item;
    std::uint64_t at = 0;  // of the local header
    bool wide = false;     // Zip64 sizes in the local header
  };

  static std::vector<std::uint8_t> LocalHeader(const Placed& p)
  {
    const Item& item = p.item;
    const bool zip64 = p.wide || item.size >= 0xFFFFFFFFu || item.packed >= 0xFFFFFFFFu;
    std::vector<std::uint8_t> h;
    PutLe(h, 0x04034b50, 4);
    PutLe(h, zip64 ? 45 : 20, 2);
    PutLe(h, Flags(item), 2);
    PutLe(h, static_cast<std::uint64_t>(item.method), 2);
    PutLe(h, 0, 4);  // time and date
    PutLe(h, item.crc, 4);
    PutLe(h, zip64 ? 0xFFFFFFFFu : item.packed, 4);
    PutLe(h, zip64 ? 0xFFFFFFFFu : item.size, 4);
    PutLe(h, item.name.size(), 2);
    PutLe(h, zip64 ? 20 : 0, 2);
    h.insert(h.end(), item.name.begin(), item.name.end());
    if (zip64) {
      PutLe(h, 0x0001, 2);
      PutLe(h, 16, 2);
      PutLe(h, item.size, 8);
      PutLe(h, item.packed, 8);
    }
    return h;
  }

  // UTF-8 names; for deflated data the option bits zip tools show.
  static std::uint64_t Flags(const Item& item)
  {
    std::uint64_t flags = kUtf8NamesFlag;
    if (item.method == Z_DEFLATED)
      flags |= item.level >= 8 ? 2 : item.level == 2 ? 4 : item.level == 1 ? 6 : 0;
    return flags;
  }

  int fd;
  std::uint64_t offset = 0;
  std::vector<Placed> items;
};

// Writes one entry stored as it is.
bool WriteStored(ZipWriter& zip, const std::string& name, std::span<const std::uint8_t> data, int threads)
{
  const std::size_t pieceBytes = PieceBytesFor(data.size());
  ZipWriter::Item item;
  item.name = name;
  item.crc = CombinedCrc(PieceCrcs(data, pieceBytes, threads), data.size(), pieceBytes);
  item.size = item.packed = data.size();
  return zip.Begin(item) && zip.Data(data.data(), data.size());
}

// Writes one entry deflated in pieces, batch after batch as they are
// deflated, its header completed at the end; stored instead where deflate
// hardly shrinks it (cheaper to read than to inflate on every opening).
bool WriteEntry(ZipWriter& zip, const std::string& name, std::span<const std::uint8_t> data,
                const PartFileWriteOptions& options)
{
  const int level = std::clamp(options.level, 0, 9);
  if (level == 0 || data.empty())
    return WriteStored(zip, name, data, options.threads);
  PieceBatches batches(data, level, options.threads);
  ZipWriter::Item item;
  item.name = name;
  item.method = Z_DEFLATED;
  item.level = level;
  item.size = data.size();
  const bool wide = data.size() >= 0xFFFFFFFFu || batches.pieces * batches.room >= 0xFFFFFFFFu;
  if (!zip.Begin(item, wide))
    return false;
  std::uint64_t total = 0;
  const PieceBatches::Outcome outcome = batches.Run([&](const std::uint8_t* bytes, std::size_t size) {
    total += size;
    return zip.Data(bytes, size);
  });
  if (outcome == PieceBatches::Outcome::unwritten)
    return false;
  if (outcome == PieceBatches::Outcome::unfit || total >= data.size() - data.size() / 64) {
    batches.buffer.reset();
    return zip.Rewind() && WriteStored(zip, name, data, options.threads);
  }
  return zip.Patch(CombinedCrc(batches.crcs, data.size(), batches.pieceBytes), total,
                   PieceIndex(batches.pieceBytes, batches.sizes));
}

// ---------------------------------------------------------------------------
// Reading

std::uint64_t GetLe(const std::uint8_t* p, int bytes)
{
  std::uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k)
    v = (v << 8) | p[k];
  return v;
}

// The piece index in an entry's extra field, when there is one that fits
// the entry's sizes.
void FindPieceIndex(std::span<const std::uint8_t> extra, PartArchive::Entry& entry)
{
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto tag = static_cast<std::uint16_t>(GetLe(&extra[at], 2));
    const std::size_t len = GetLe(&extra[at + 2], 2);
    const std::uint8_t* body = extra.data() + at + 4;
    at += 4 + len;
    if (at > extra.size())
      return;
    if (tag != kPieceIndexTag || len < 8)
      continue;
    const std::size_t pieceBytes = GetLe(body, 4);
    const std::size_t count = GetLe(body + 4, 4);
    if (pieceBytes == 0 || len != 8 + 4 * count || count != PieceCount(entry.size, pieceBytes))
      return;
    std::vector<std::uint64_t> offsets(1, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t n = GetLe(body + 8 + 4 * i, 4);
      if (n > PieceRoom(pieceBytes))
        return;
      offsets.push_back(offsets.back() + n);
    }
    if (offsets.back() == entry.packed) {
      entry.pieceBytes = pieceBytes;
      entry.pieceOffsets = std::move(offsets);
    }
    return;
  }
}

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

struct InflateStreams
{
  explicit InflateStreams(std::size_t n) : streams(n), ready(n, 0), scratch(n) {}
  ~InflateStreams()
  {
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (ready[i])
        inflateEnd(&streams[i]);
  }
  // The stream of thread t, reset for a new piece.
  z_stream& For(int t)
  {
    const auto slot = static_cast<std::size_t>(t);
    if (!ready[slot]) {
      if (inflateInit2(&streams[slot], -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
      ready[slot] = 1;
    } else {
      inflateReset(&streams[slot]);
    }
    return streams[slot];
  }
  std::vector<z_stream> streams;
  std::vector<unsigned char> ready;  // one byte a thread: threads set their own flags at once
  std::vector<std::vector<std::uint8_t>> scratch;
};

// A stored entry: read in pieces on every core, each checked as it comes.
bool ReadStored(int fd, const PartArchive::Entry& e, std::uint8_t* out)
{
  const std::size_t pieceBytes = PieceBytesFor(e.size);
  const std::size_t pieces = PieceCount(e.size, pieceBytes);
  std::vector<uLong> crcs(pieces, 0);
  std::atomic<bool> good{true};
  ForEachItem(ThreadsFor(0, pieces), pieces, [&](int, std::size_t i) {
    const std::size_t begin = i * pieceBytes;
    const std::size_t len = std::min<std::uint64_t>(pieceBytes, e.size - begin);
    if (!ReadAt(fd, out + begin, len, e.offset + begin))
      good.store(false);
    else
      crcs[i] = PieceCrc(out + begin, len);
  });
  return good.load() && CombinedCrc(crcs, e.size, pieceBytes) == e.crc;
}

// An entry deflated in pieces: every thread reads its piece's bytes from the
// file and inflates them straight into their place in `out`.
bool ReadPieces(int fd, const PartArchive::Entry& e, std::uint8_t* out)
{
  const std::size_t pieces = e.pieceOffsets.size() - 1;
  const int threads = ThreadsFor(0, pieces);
  InflateStreams z(static_cast<std::size_t>(threads));
  std::vector<uLong> crcs(pieces, 0);
  std::atomic<bool> good{true};
  ForEachItem(threads, pieces, [&](int t, std::size_t i) {
    if (!good.load(std::memory_order_relaxed))
      return;
    z_stream& s = z.For(t);
    std::vector<std::uint8_t>& in = z.scratch[static_cast<std::size_t>(t)];
    const std::size_t packed = static_cast<std::size_t>(e.pieceOffsets[i + 1] - e.pieceOffsets[i]);
    in.resize(packed);
    const std::size_t begin = i * e.pieceBytes;
    const std::size_t len = std::min<std::uint64_t>(e.pieceBytes, e.size - begin);
    bool ok = ReadAt(fd, in.data(), packed, e.offset + e.pieceOffsets[i]);
    if (ok) {
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(packed);
      s.next_out = out + begin;
      s.avail_out = static_cast<uInt>(len);
      int rc = Z_OK;
      while (rc == Z_OK && s.avail_in > 0)
        rc = inflate(&s, Z_SYNC_FLUSH);
      // Every piece fills its share exactly; only the last one ends the stream.
      const bool last = i + 1 == pieces;
      ok = s.avail_in == 0 && s.avail_out == 0 && (last ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR);
      crcs[i] = PieceCrc(out + begin, len);
    }
    if (!ok)
      good.store(false);
  });
  return good.load() && CombinedCrc(crcs, e.size, e.pieceBytes) == e.crc;
}

// Any deflated entry, as one stream, straight into `out`.
bool ReadDeflated(int fd, const PartArchive::Entry& e, std::uint8_t* out)
{
  InflateStreams z(1);
  z_stream& s = z.For(0);
  std::vector<std::uint8_t>& in = z.scratch[0];
  in.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(e.packed, 1, std::size_t(1) << 18)));
  std::uint8_t spare = 0;  // room for a byte past the end, which shows an entry longer than stated
  std::uint64_t read = 0, made = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (s.avail_in == 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), e.packed - read));
      if (n == 0 || !ReadAt(fd, in.data(), n, e.offset + read))
        return false;
      read += n;
      s.next_in = in.data();
      s.avail_in = static_cast<uInt>(n);
    }
    const bool full = made == e.size;
    s.next_out = full ? &spare : out + made;
    s.avail_out = full ? 1 : static_cast<uInt>(std::min<std::uint64_t>(e.size - made, 1u << 30));
    const uInt room = s.avail_out;
    rc = inflate(&s, Z_NO_FLUSH);
    const uInt got = room - s.avail_out;
    if (full && got)
      return false;
    crc = crc32_z(crc, out + made, got);
    made += got;
    if (rc == Z_BUF_ERROR && s.avail_in == 0 && read < e.packed)
      rc = Z_OK;  // needs the next piece of input
  }
  return rc == Z_STREAM_END && made == e.size && crc == e.crc;
}

bool ReadEntry(int fd, const PartArchive::Entry& e, std::uint8_t* out)
{
  if (e.method == 0)
    return ReadStored(fd, e, out);
  if (!e.pieceOffsets.empty() && ReadPieces(fd, e, out))
    return true;
  // Not in pieces, or pieces that do not read (a foreign field of the same
  // tag, say): inflate the entry as one stream.
  return ReadDeflated(fd, e, out);
}

}  // namespace

PartArchive::PartArchive() = default;

PartArchive::~PartArchive()
{
  if (m_fd >= 0)
    ::close(m_fd);
}

std::shared_ptr<const PartArchive> PartArchive::Open(const std::filesystem::path& path, std::string* error)
{
  std::shared_ptr<PartArchive> archive(new PartArchive);
  archive->m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (archive->m_fd < 0 || ::fstat(archive->m_fd, &st) != 0) {
    Fail(error, "cannot open part file " + path.string());
    return nullptr;
  }
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  // The directory is read from the file held open, whatever happens to the path.
  unzFile zip = unzOpen64(("/proc/self/fd/" + std::to_string(archive->m_fd)).c_str());
  if (!zip) {
    Fail(error, "cannot open part file " + path.string());
    return nullptr;
  }
  bool haveRecord = false;
  std::string message;
  try {
    // Room for the largest extra field, shared by all entries: a part may have tens of thousands.
    std::vector<std::uint8_t> extraRoom(65535);
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK && message.empty(); rc = unzGoToNextFile(zip)) {
      unz_file_info64 info{};
      char name[1024] = {};
      if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, extraRoom.data(), extraRoom.size(), nullptr,
                                  0) != UNZ_OK) {
        message = "damaged entry list";
        break;
      }
      const std::span<const std::uint8_t> extra(extraRoom.data(),
                                                std::min<std::size_t>(info.size_file_extra, extraRoom.size()));
      const std::string entry = name;
      const bool isRecord = entry == kRecordEntry;
      if (!isRecord && entry.rfind(kStreamPrefix, 0) != 0)
        continue;  // not ours: left alone
      Entry e;
      e.name = WidenUtf8(entry.substr(isRecord ? entry.size() : std::char_traits<char>::length(kStreamPrefix)));
      e.method = static_cast<int>(info.compression_method);
      e.packed = info.compressed_size;
      e.size = info.uncompressed_size;
      e.crc = info.crc;
      int method = 0, level = 0;
      bool ok = (info.flag & 1) == 0 && (e.method == 0 || e.method == Z_DEFLATED) &&
                unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK;
      if (ok) {
        e.offset = unzGetCurrentFileZStreamPos64(zip);
        unzCloseCurrentFile(zip);
      }
      // The stated sizes must fit the file, and deflate cannot shrink more
      // than about 1032:1: a size beyond that is a lie, not something to reserve.
      ok = ok && e.offset > 0 && e.offset <= fileSize && e.packed <= fileSize - e.offset &&
           (e.method == 0 ? e.size == e.packed : e.size <= e.packed * kMaxInflateRatio + 1024);
      if (ok && e.method == Z_DEFLATED)
        FindPieceIndex(extra, e);
      if (ok && isRecord) {
        std::string record(static_cast<std::size_t>(e.size), '\0');
        ok = ReadEntry(archive->m_fd, e, reinterpret_cast<std::uint8_t*>(record.data()));
        archive->m_record = std::move(record);
        haveRecord = ok;
      } else if (ok) {
        archive->m_streams.push_back(std::move(e));
      }
      if (!ok)
        message = "damaged entry " + entry;
    }
  } catch (const std::bad_alloc&) {
    message = "not enough memory";
  }
  unzClose(zip);
  if (message.empty() && !haveRecord)
    message = "no document record";
  if (!message.empty()) {
    Fail(error, path.string() + ": not a part file (" + message + ")");
    return nullptr;
  }
  return archive;
}

std::size_t PartArchive::StreamCount() const { return m_streams.size(); }

const std::wstring& PartArchive::StreamName(std::size_t stream) const { return m_streams.at(stream).name; }

std::uint64_t PartArchive::StreamSize(std::size_t stream) const { return m_streams.at(stream).size; }

bool PartArchive::ReadStream(std::size_t stream, std::uint8_t* out) const
{
  return ReadEntry(m_fd, m_streams.at(stream), out);
}

// Puts a stream of an open part file into the zip being written, its data
// as they are stored.
bool CopyArchivedStream(const PartArchive& archive, std::size_t stream, void* target, const std::string& name)
{
  const PartArchive::Entry& e = archive.m_streams.at(stream);
  std::vector<std::uint8_t> index;
  if (!e.pieceOffsets.empty()) {
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i + 1 < e.pieceOffsets.size(); ++i)
      sizes.push_back(static_cast<std::uint32_t>(e.pieceOffsets[i + 1] - e.pieceOffsets[i]));
    index = PieceIndex(e.pieceBytes, sizes);
  }
  ZipWriter& zip = *static_cast<ZipWriter*>(target);
  ZipWriter::Item item;
  item.name = name;
  item.method = e.method;
  item.level = e.method ? 1 : 0;
  item.crc = e.crc;
  item.size = e.size;
  item.packed = e.packed;
  item.extra = std::move(index);
  if (!zip.Begin(item))
    return false;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(e.packed, 1, std::size_t(1) << 20)));
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < e.packed;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), e.packed - done));
    ok = ReadAt(archive.m_fd, buffer.data(), n, e.offset + done) && zip.Data(buffer.data(), n);
    done += n;
  }
  return ok;
}

namespace {

// A new file beside `path` that no other save uses: created exclusively
// under a short name of its own (a part whose name fills the file system's
// limit still has room for it), with the permissions a new file gets.
// Empty when none could be made.
std::filesystem::path CreateUniqueSaveFile(const std::filesystem::path& path)
{
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path temp =
        path.parent_path() / ("~" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".saving");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return temp;
    }
    if (errno != EEXIST)
      break;
  }
  return {};
}

// The rename of a file in this folder reaches the disk with the folder.
void SyncFolderOf(const std::filesystem::path& file)
{
  const int folder = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace

bool WriteFileReplacing(const std::filesystem::path& link, std::string_view bytes, std::string* error)
{
  // A link to a file has that file replaced, the link kept.
  std::error_code ec;
  std::filesystem::path path = link;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)))
    if (auto resolved = std::filesystem::weakly_canonical(link, ec); !ec)
      path = resolved;
  const std::filesystem::path temp = CreateUniqueSaveFile(path);
  if (temp.empty())
    return Fail(error, "cannot write beside " + path.string() + ": " + std::strerror(errno));
  int failure = 0;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    failure = errno;
  for (std::size_t done = 0; !failure && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR)
      failure = errno;
    else if (n > 0)
      done += static_cast<std::size_t>(n);
  }
  if (!failure && ::fsync(fd) != 0)
    failure = errno;
  if (fd >= 0 && ::close(fd) != 0 && !failure)
    failure = errno;
  if (!failure) {
    std::filesystem::rename(temp, path, ec);
    failure = ec.value();
  }
  if (failure) {
    std::filesystem::remove(temp, ec);
    return Fail(error, "cannot write " + path.string() + ": " + std::strerror(failure));
  }
  SyncFolderOf(temp);
  return true;
}

bool WritePartFile(const std::filesystem::path& path, std::string_view hostRecord,
                   const std::map<std::wstring, PartStreamSource>& streams, std::string* error,
                   const PartFileWriteOptions& options)
{
  // Written under a name of its own, then renamed over the part in one
  // step: a reader sees the old part or the new one, and two saves of the
  // same path never write into one file.
  const std::filesystem::path temp = CreateUniqueSaveFile(path);
  if (temp.empty())
    return Fail(error, "cannot write beside " + path.string());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return Fail(error, "cannot write " + temp.string());
  }
  ZipWriter zip(fd);
  bool ok = true;
  try {
    ok = WriteEntry(zip, kRecordEntry,
                    {reinterpret_cast<const std::uint8_t*>(hostRecord.data()), hostRecord.size()}, options);
    for (const auto& [name, source] : streams) {
      if (!ok)
        break;
      const std::string entry = kStreamPrefix + NarrowUtf8(name);
      ok = source.archive ? CopyArchivedStream(*source.archive, source.stream, &zip, entry)
                          : WriteEntry(zip, entry, source.bytes, options);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  try {
    ok = ok && zip.Finish();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // On the disk before it replaces the old part: a crash after the rename
  // must not leave an empty or partial file under the part's name.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return Fail(error, "cannot write part file " + path.string());
  }
  SyncFolderOf(temp);
  return true;
}

bool PartFile::Read(const std::filesystem::path& path, std::string* error)
{
  hostRecord.clear();
  streams.clear();
  const auto archive = PartArchive::Open(path, error);
  if (!archive)
    return false;
  std::string damaged;
  try {
    for (std::size_t i = 0; i < archive->StreamCount() && damaged.empty(); ++i) {
      std::vector<std::uint8_t> bytes;
      ReserveLarge(bytes, static_cast<std::size_t>(archive->StreamSize(i)));
      bytes.resize(static_cast<std::size_t>(archive->StreamSize(i)));
      if (archive->ReadStream(i, bytes.data()))
        streams[archive->StreamName(i)] = std::move(bytes);
      else
        damaged = "damaged entry " + (kStreamPrefix + NarrowUtf8(archive->StreamName(i)));
    }
  } catch (const std::bad_alloc&) {
    damaged = "not enough memory";
  }
  if (!damaged.empty()) {
    streams.clear();
    return Fail(error, path.string() + ": not a part file (" + damaged + ")");
  }
  hostRecord = archive->HostRecord();
  return true;
}

bool PartFile::Write(const std::filesystem::path& path, std::string* error, const PartFileWriteOptions& options) const
{
  std::map<std::wstring, PartStreamSource> sources;
  for (const auto& [name, bytes] : streams)
    sources.emplace(name, PartStreamSource{bytes});
  return WritePartFile(path, hostRecord, sources, error, options);
}

}  // namespace kestora
