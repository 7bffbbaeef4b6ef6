// Named streams of documents: memory streams whose content the document
// keeps.  A stream opened for writing starts empty and replaces the stored
// bytes when it is closed, unless it was reverted: Revert drops what was
// written since the opening or the last Commit, and a stream reverted
// without a Commit leaves the stored bytes as they were.  Stored bytes are
// shared, not copied, between the document and the streams reading them;
// a stream still in the part file is read from there.
#include "app.h"
#include "largebuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace kestora {

namespace {

class MemoryStream : public IStream, public RefCounted
{
public:
  using Bytes = std::vector<std::uint8_t>;
  using SharedBytes = std::shared_ptr<const Bytes>;

  // A stream for writing, starting empty.  `limit`: bytes this opening reads
  // or writes before it fails; `spare`: where its buffer comes from when a
  // large one is kept there, and goes when the content is let go.
  MemoryStream(std::size_t limit, std::weak_ptr<SpareBuffer> spare)
    : writable(true), limit(limit), spare(std::move(spare))
  {
  }
  // A stream for reading what the document stores: its bytes are shared, a
  // stream still in the part file is read from there when it is first read.
  MemoryStream(const StoredStream& stored, std::size_t limit)
    : writable(false), owned(false), shared(stored.bytes), archive(stored.archive), index(stored.index),
      limit(limit)
  {
  }
  KESTORA_IUNKNOWN_IMPL()

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override
  {
    if (read)
      *read = 0;
    if (!buffer && size)
      return E_POINTER;
    if (InArchive()) {
      // A read of the whole stream (the usual one) is inflated straight into
      // the caller's buffer; any other read takes the stream into memory.
      const std::uint64_t total = archive->StreamSize(index);
      if (position >= total)
        return size ? S_FALSE : S_OK;
      if (position == 0 && size >= total && limit - moved >= total) {
        if (!archive->ReadStream(index, static_cast<std::uint8_t*>(buffer)))
          return STG_E_READFAULT;
        position = moved = static_cast<std::size_t>(total);
        if (read)
          *read = static_cast<ULONG>(total);
        return total == size ? S_OK : S_FALSE;
      }
      const HRESULT hr = TakeIntoMemory();
      if (FAILED(hr))
        return hr;
    }
    Settle();
    const Bytes& bytes = Content();
    const std::size_t left = position < bytes.size() ? bytes.size() - position : 0;
    const std::size_t n = std::min({std::size_t{size}, left, limit - moved});
    if (n)
      std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    moved += n;
    if (read)
      *read = static_cast<ULONG>(n);
    if (n < size && moved == limit)
      return STG_E_READFAULT;
    return n == size ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
  {
    if (written)
      *written = 0;
    if (!writable)
      return STG_E_ACCESSDENIED;
    if (!buffer && size)
      return E_POINTER;
    const std::size_t n = std::min(std::size_t{size}, limit - moved);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    try {
      Own();
      // Bytes past the end are appended as they are, not zeroed first.
      const std::size_t existing = position < data.size() ? data.size() - position : 0;
      const std::size_t inside = std::min(n, existing);
      if (inside)
        std::memcpy(data.data() + position, bytes, inside);
      if (n > inside) {
        if (position > data.size())
          data.resize(position);
        if (data.size() + (n - inside) > data.capacity())
          ReserveLarge(data, std::max(data.size() + (n - inside), 2 * data.capacity()));
        data.insert(data.end(), bytes + inside, bytes + n);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    position += n;
    moved += n;
    if (written)
      *written = static_cast<ULONG>(n);
    return n == size ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* result) override
  {
    long long base = origin == 0 ? 0 : origin == 1 ? static_cast<long long>(position)
                   : origin == 2 ? static_cast<long long>(Size()) : -1;
    if (base < 0)
      return STG_E_INVALIDFUNCTION;
    const long long target = base + move.QuadPart;
    if (target < 0)
      return STG_E_INVALIDFUNCTION;
    position = static_cast<std::size_t>(target);
    if (result)
      result->QuadPart = position;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override
  {
    if (!writable)
      return STG_E_ACCESSDENIED;
    if (size.QuadPart > (1ull << 40))
      return E_OUTOFMEMORY;
    try {
      Own();
      // A writer that names its size first (to make room once) gets the
      // room in one allocation, on huge pages where it is large.  The bytes
      // past those written are not zeroed now: the writer usually fills
      // them, and Settle zeroes what it left when the content is read.
      const auto n = static_cast<std::size_t>(size.QuadPart);
      if (data.empty() && data.capacity() < n)
        if (const auto kept = spare.lock())
          if (Bytes room = kept->Take(n); room.capacity() >= n)
            data = std::move(room);
      if (data.capacity() < n) {
        ReserveLarge(data, n);
        PopulateLarge(data.data() + data.size(), data.capacity() - data.size());
      }
      if (n < data.size())
        data.resize(n);
      extent = n;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
  {
    if (!target)
      return E_POINTER;
    if (InArchive()) {
      const HRESULT hr = TakeIntoMemory();
      if (FAILED(hr))
        return hr;
    }
    Settle();
    const Bytes& bytes = Content();
    const std::size_t left = position < bytes.size() ? bytes.size() - position : 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::min<unsigned long long>(
                                                  size.QuadPart, std::numeric_limits<std::size_t>::max())),
                                                left);
    std::size_t done = 0;
    HRESULT hr = S_OK;
    while (done < n && SUCCEEDED(hr)) {
      const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n - done, 1u << 30));
      ULONG w = 0;
      hr = target->Write(bytes.data() + position + done, piece, &w);
      done += w;
      if (w < piece)
        break;
    }
    position += done;
    if (read)
      read->QuadPart = done;
    if (written)
      written->QuadPart = done;
    return hr;
  }

  HRESULT Commit(DWORD) override
  {
    if (writable)
      committed = Freeze();
    return S_OK;
  }

  HRESULT Revert() override
  {
    if (!writable)
      return S_OK;
    data = Bytes();
    extent = 0;
    owned = !committed;
    shared = committed;
    discarded = !committed;
    position = 0;
    return S_OK;
  }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override
  {
    if (!stat)
      return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = 2;  // a stream
    stat->cbSize.QuadPart = Size();
    return S_OK;
  }

  HRESULT Clone(IStream** copy) override
  {
    if (!copy)
      return E_POINTER;
    Settle();
    StoredStream content{owned ? std::make_shared<const Bytes>(data) : shared, owned ? nullptr : archive, index};
    auto c = MakeObject<MemoryStream>(content, SIZE_MAX);
    c->position = position;
    return Ref<IStream>(c.get()).CopyTo(copy);
  }

  // The content as it stands, made immutable so that the document and this
  // stream share it without a copy.
  SharedBytes Freeze()
  {
    if (owned) {
      Settle();
      // Once nobody holds the content, its buffer goes to the spare.
      shared = std::shared_ptr<const Bytes>(new Bytes(std::move(data)), [to = spare](Bytes* bytes) {
        if (const auto kept = to.lock())
          kept->Give(std::move(*bytes));
        delete bytes;
      });
      data = Bytes();
      extent = 0;
      owned = false;
    }
    return shared ? shared : std::make_shared<const Bytes>();
  }

  bool writable;
  bool discarded = false;  // reverted with nothing committed: store nothing

private:
  bool InArchive() const { return !owned && !shared && archive; }

  std::uint64_t Size() const
  {
    return InArchive() ? archive->StreamSize(index) : owned ? std::max(data.size(), extent) : Content().size();
  }

  // The size SetSize gave, where the bytes written stop short of it: the
  // rest reads as zeros.
  void Settle()
  {
    if (owned && data.size() < extent)
      data.resize(extent);
  }

  const Bytes& Content() const
  {
    static const Bytes none;
    return owned ? data : shared ? *shared : none;
  }

  // Reads the stream from the part file into memory of its own.
  HRESULT TakeIntoMemory()
  {
    try {
      auto bytes = std::make_shared<Bytes>();
      ReserveLarge(*bytes, static_cast<std::size_t>(archive->StreamSize(index)));
      bytes->resize(static_cast<std::size_t>(archive->StreamSize(index)));
      if (!archive->ReadStream(index, bytes->data()))
        return STG_E_READFAULT;
      shared = std::move(bytes);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // Written to: the shared content becomes this stream's own (a copy only
  // when a stream is changed after a commit).
  void Own()
  {
    if (!owned) {
      data = shared ? *shared : Bytes();
      extent = 0;
      shared.reset();
      owned = true;
    }
    discarded = false;
  }

  void* FindInterface(const IID& iid)
  {
    if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream)
      return static_cast<IStream*>(this);
    return nullptr;
  }

  // The content is `data` while this stream owns it, else `shared`, or
  // else stream `index` of `archive`, not read yet.
  Bytes data;
  std::size_t extent = 0;  // the size SetSize gave, while owned
  bool owned = true;
  SharedBytes shared;
  std::shared_ptr<const PartArchive> archive;
  std::size_t index = 0;
  SharedBytes committed;  // content at the last Commit
  std::size_t position = 0;
  std::size_t limit;
  std::size_t moved = 0;  // bytes read or written through this opening
  std::weak_ptr<SpareBuffer> spare;
};

}  // namespace

HRESULT Document::OpenNamedStream(BSTR name, long mode, IUnknown** stream)
{
  if (!stream)
    return E_POINTER;
  *stream = nullptr;
  const std::wstring key = FromBstr(name);
  if (key.empty() || closed)
    return E_INVALIDARG;
  if (mode == kStreamWrite) {
    auto s = MakeObject<MemoryStream>(app->streamWriteLimit, spare);
    openStreams[key] = Ref<IUnknown>(static_cast<IStream*>(s.get()));
    return Ref<IUnknown>(static_cast<IStream*>(s.get())).CopyTo(stream);
  }
  if (mode != kStreamRead)
    return E_INVALIDARG;
  auto it = streams.find(key);
  if (it == streams.end())
    return STG_E_FILENOTFOUND;
  auto s = MakeObject<MemoryStream>(it->second, app->streamReadLimit);
  openStreams[key] = Ref<IUnknown>(static_cast<IStream*>(s.get()));
  return Ref<IUnknown>(static_cast<IStream*>(s.get())).CopyTo(stream);
}

HRESULT Document::CloseNamedStream(BSTR name)
{
  const std::wstring key = FromBstr(name);
  auto it = openStreams.find(key);
  if (it == openStreams.end())
    return S_FALSE;
  auto* s = static_cast<MemoryStream*>(static_cast<IStream*>(
    QueryAs<IStream>(it->second.get(), IID_IStream).get()));
  if (s && s->writable && !s->discarded) {
    streams[key] = StoredStream{s->Freeze(), nullptr, 0};
    dirty = true;
  }
  openStreams.erase(it);
  return S_OK;
}

}  // namespace kestora
