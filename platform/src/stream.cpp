// Global memory blocks, streams over memory, and storages on lock bytes.
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/text.h"
#include "platform/atl.h"

// --- Global memory ----------------------------------------------------------

namespace {

// A moveable block: the handle points at this record.
struct MoveableBlock {
  unsigned char* data = nullptr;
  SIZE_T size = 0;
  // Counts GlobalLock calls not yet matched by GlobalUnlock. Resizing and freeing do not consult
  // it.
  UINT locks = 0;
};

// A fixed block: the handle is the address of the bytes; the size sits in
// front of them.
constexpr std::size_t kFixedHeader = 16;

struct GlobalState {
  // Guards the map and the records it points to. Fixed blocks are not in the map.
  std::mutex mutex;
  std::unordered_map<HGLOBAL, MoveableBlock*> moveable;
};

// The state is created on first use and not destroyed, so objects torn down at process exit can
// still call GlobalFree.
GlobalState& Globals()
{
  static GlobalState* state = new GlobalState;  // lives as long as the process
  return *state;
}

// The caller must hold the mutex. Null means the handle is not a moveable block, and the callers
// then treat it as a fixed one.
MoveableBlock* FindMoveable(HGLOBAL block)
{
  auto& g = Globals();
  auto it = g.moveable.find(block);
  return it == g.moveable.end() ? nullptr : it->second;
}

// Reads the size stored in front of the bytes, so the handle must come from a fixed GlobalAlloc or
// GlobalReAlloc; nothing here checks that.
SIZE_T FixedSize(HGLOBAL block)
{
  SIZE_T size;
  std::memcpy(&size, static_cast<unsigned char*>(block) - kFixedHeader, sizeof size);
  return size;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
  const bool zero = (flags & GMEM_ZEROINIT) != 0;
  if (flags & GMEM_MOVEABLE) {
    auto* block = new (std::nothrow) MoveableBlock;
    if (!block)
      return nullptr;
    // A request for zero bytes still allocates one, so a null data pointer means failure alone.
    // GlobalSize reports the requested 0.
    block->data = static_cast<unsigned char*>(zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1));
    if (!block->data) {
      delete block;
      return nullptr;
    }
    block->size = bytes;
    // The new record is unknown to other threads until it is in the map, so the lock is needed
    // just for the insertion.
    std::lock_guard<std::mutex> lock(Globals().mutex);
    Globals().moveable.emplace(block, block);
    return block;
  }
  auto* raw = static_cast<unsigned char*>(zero ? std::calloc(kFixedHeader + bytes, 1) : std::malloc(kFixedHeader + bytes));
  if (!raw)
    return nullptr;
  // Written after the allocation because calloc clears the header too. With raw at 0x1000, the
  // size sits at 0x1000 and the caller gets 0x1010.
  std::memcpy(raw, &bytes, sizeof bytes);
  return raw + kFixedHeader;
}

// A moveable block keeps its handle while its bytes may move, so pointers from an earlier
// GlobalLock must be fetched again. A fixed block may come back under a new handle. On failure the
// old block and its recorded size stay as they were.
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags)
{
  if (!block)
    return nullptr;
  std::unique_lock<std::mutex> lock(Globals().mutex);
  if (MoveableBlock* m = FindMoveable(block)) {
    auto* data = static_cast<unsigned char*>(std::realloc(m->data, bytes ? bytes : 1));
    if (!data)
      return nullptr;
    // Must run before m->size is updated, since the old size marks where the new bytes begin.
    // Growing from 100 to 300 clears bytes 100 to 299.
    if ((flags & GMEM_ZEROINIT) && bytes > m->size)
      std::memset(data + m->size, 0, bytes - m->size);
    m->data = data;
    m->size = bytes;
    return block;
  }
  lock.unlock();
  // The old size has to be read before realloc, which may release the memory holding it.
  const SIZE_T old = FixedSize(block);
  auto* raw = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(block) - kFixedHeader, kFixedHeader + bytes));
  if (!raw)
    return nullptr;
  if ((flags & GMEM_ZEROINIT) && bytes > old)
    std::memset(raw + kFixedHeader + old, 0, bytes - old);
  std::memcpy(raw, &bytes, sizeof bytes);
  return raw + kFixedHeader;
}

// Returns null in each case, which in Win32 terms means success. Outstanding locks do not stop the
// block from being freed.
HGLOBAL GlobalFree(HGLOBAL block)
{
  if (!block)
    return nullptr;
  std::unique_lock<std::mutex> lock(Globals().mutex);
  if (MoveableBlock* m = FindMoveable(block)) {
    // Once the record is out of the map no other call can find it, so the memory can be released
    // without the mutex.
    Globals().moveable.erase(block);
    lock.unlock();
    std::free(m->data);
    delete m;
    return nullptr;
  }
  lock.unlock();
  std::free(static_cast<unsigned char*>(block) - kFixedHeader);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL block)
{
  if (!block)
    return nullptr;
  std::lock_guard<std::mutex> lock(Globals().mutex);
  if (MoveableBlock* m = FindMoveable(block)) {
    ++m->locks;
    return m->data;
  }
  // A fixed handle already is the address of its bytes, so there is nothing to count.
  return block;
}

// FALSE after the last unlock is the normal result, not an error. Two locks followed by two
// unlocks give TRUE, then FALSE. The count does not drop below zero.
BOOL GlobalUnlock(HGLOBAL block)
{
  if (!block)
    return FALSE;
  std::lock_guard<std::mutex> lock(Globals().mutex);
  if (MoveableBlock* m = FindMoveable(block)) {
    if (m->locks > 0)
      --m->locks;
    return m->locks > 0 ? TRUE : FALSE;
  }
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL block)
{
  if (!block)
    return 0;
  std::unique_lock<std::mutex> lock(Globals().mutex);
  if (MoveableBlock* m = FindMoveable(block))
    return m->size;
  // The size of a fixed block lies in the block itself, so the mutex is not needed to read it.
  lock.unlock();
  return FixedSize(block);
}

// --- Streams ----------------------------------------------------------------

namespace {

// Turns a seek request into an absolute position; out is written on success alone. With size 100,
// a move of -10 from the end gives 90, while -1 from the start is refused. Positions past the end
// are allowed, and a later Write there grows the stream.
HRESULT NewPosition(ULONGLONG current, ULONGLONG size, LARGE_INTEGER move, DWORD origin, ULONGLONG& out)
{
  long long base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<long long>(current); break;
    case STREAM_SEEK_END: base = static_cast<long long>(size); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  const long long target = base + move.QuadPart;
  if ((move.QuadPart > 0 && target < base) || target < 0)
    return STG_E_INVALIDFUNCTION;
  out = static_cast<ULONGLONG>(target);
  return S_OK;
}

// Shared by a memory stream and its clones.
struct MemoryData {
  // Shared so that, when a resize moves a fixed block, all clones pick up the new handle. Use it
  // with the mutex held.
  HGLOBAL block = nullptr;
  bool deleteOnRelease = false;
  std::mutex mutex;
  // Runs when the last stream sharing this data lets go, so releasing one clone does not free the
  // block under the others.
  ~MemoryData()
  {
    if (deleteOnRelease && block)
      GlobalFree(block);
  }
};

// Common base of both stream classes. It supplies the COM map and a CopyTo built on the derived
// class's Read.
class CStreamBase : public CComObjectRootEx<CComMultiThreadModel>, public IStream {
 public:
  BEGIN_COM_MAP(CStreamBase)
  COM_INTERFACE_ENTRY(IStream)
  COM_INTERFACE_ENTRY(ISequentialStream)
  END_COM_MAP()

  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
  {
    // CopyTo holds no lock itself; Read and Write each take their own. That lets a memory stream
    // copy to its clone, which shares the same non-recursive mutex.
    if (!target)
      return STG_E_INVALIDPOINTER;
    ULONGLONG left = bytes.QuadPart, totalRead = 0, totalWritten = 0;
    unsigned char buffer[65536];
    HRESULT hr = S_OK;
    while (left > 0) {
      ULONG got = 0;
      // Copies in chunks of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928.
      hr = Read(buffer, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof buffer)), &got);
      // Reading nothing marks the end of the source. The copy then succeeds with fewer bytes than
      // asked, and the totals tell the caller how many.
      if (FAILED(hr) || got == 0)
        break;
      totalRead += got;
      ULONG put = 0;
      hr = target->Write(buffer, got, &put);
      totalWritten += put;
      if (FAILED(hr))
        break;
      left -= got;
    }
    if (read)
      read->QuadPart = totalRead;
    if (written)
      written->QuadPart = totalWritten;
    return FAILED(hr) ? hr : S_OK;
  }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
};

class CMemoryStream : public CStreamBase {
 public:
  std::shared_ptr<MemoryData> m_data;
  // Belongs to this stream, not to the shared data, so clones move independently. It may lie past
  // the end of the block.
  ULONGLONG m_position = 0;

  // Grows or shrinks the block (a fixed block may move: keep its new handle).
  bool Resize(SIZE_T bytes)
  {
    // The zero-fill flag gives defined contents to a gap left by writing past the end. If this
    // fails, the old handle stays in use.
    HGLOBAL block = GlobalReAlloc(m_data->block, bytes, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!block)
      return false;
    m_data->block = block;
    return true;
  }

  STDMETHOD(Read)(void* buffer, ULONG bytes, ULONG* read) override
  {
    if (!buffer && bytes)
      return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_data->mutex);
    const SIZE_T size = GlobalSize(m_data->block);
    ULONG n = 0;
    // Reading at or past the end is no error: it returns S_OK with a count of 0. With size 100 and
    // position 90, a request for 50 bytes yields 10.
    if (m_position < size) {
      n = static_cast<ULONG>(std::min<ULONGLONG>(bytes, size - m_position));
      auto* data = static_cast<unsigned char*>(GlobalLock(m_data->block));
      std::memcpy(buffer, data + m_position, n);
      GlobalUnlock(m_data->block);
      m_position += n;
    }
    if (read)
      *read = n;
    return S_OK;
  }
  STDMETHOD(Write)(const void* buffer, ULONG bytes, ULONG* written) override
  {
    // Cleared first so that the failing returns below report 0 bytes written.
    if (written)
      *written = 0;
    if (!buffer && bytes)
      return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_data->mutex);
    const SIZE_T size = GlobalSize(m_data->block);
    // With size 100 and position 120, writing 10 bytes gives end 130. The block grows to 130 and
    // bytes 100 to 119 become zero.
    const ULONGLONG end = m_position + bytes;
    if (end > size && !Resize(static_cast<SIZE_T>(end)))
      return STG_E_MEDIUMFULL;
    if (bytes) {
      // Fetched after the resize, which may have moved the bytes.
      auto* data = static_cast<unsigned char*>(GlobalLock(m_data->block));
      std::memcpy(data + m_position, buffer, bytes);
      GlobalUnlock(m_data->block);
    }
    m_position = end;
    if (written)
      *written = bytes;
    return S_OK;
  }
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
  {
    std::lock_guard<std::mutex> lock(m_data->mutex);
    ULONGLONG target = 0;
    HRESULT hr = NewPosition(m_position, GlobalSize(m_data->block), move, origin, target);
    if (FAILED(hr))
      return hr;
    m_position = target;
    if (position)
      position->QuadPart = target;
    return S_OK;
  }
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override
  {
    std::lock_guard<std::mutex> lock(m_data->mutex);
    // Checked on the 64-bit value, before the cast to SIZE_T could cut it down.
    if (size.QuadPart > SIZE_MAX / 2)
      return STG_E_MEDIUMFULL;
    const SIZE_T old = GlobalSize(m_data->block);
    // The position is left alone, so after shrinking it can lie past the end, where Read returns
    // nothing.
    if (size.QuadPart != old && !Resize(static_cast<SIZE_T>(size.QuadPart)))
      return STG_E_MEDIUMFULL;
    return S_OK;
  }
  // Writes go straight to the block, so there is nothing to commit or to undo.
  STDMETHOD(Commit)(DWORD) override { return S_OK; }
  STDMETHOD(Revert)() override { return S_OK; }
  STDMETHOD(Stat)(STATSTG* stat, DWORD) override
  {
    if (!stat)
      return STG_E_INVALIDPOINTER;
    // Clearing the structure also leaves pwcsName null: a memory stream has no name to return,
    // whatever the flags ask.
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    std::lock_guard<std::mutex> lock(m_data->mutex);
    stat->cbSize.QuadPart = GlobalSize(m_data->block);
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }
  STDMETHOD(Clone)(IStream** copy) override
  {
    if (!copy)
      return STG_E_INVALIDPOINTER;
    *copy = nullptr;
    CComObjectNoLock<CMemoryStream>* clone = new (std::nothrow) CComObjectNoLock<CMemoryStream>();
    if (!clone)
      return E_OUTOFMEMORY;
    // The clone shares the bytes and the mutex but starts with its own copy of the current
    // position.
    clone->m_data = m_data;
    clone->m_position = m_position;
    // ATL objects start with a count of zero; this reference is the one handed to the caller.
    clone->AddRef();
    *copy = clone;
    return S_OK;
  }
};

}  // namespace

// Wraps the given block, or a new empty one if block is null. Reading starts at position 0 and the
// stream's size is the block's GlobalSize.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream)
{
  if (!stream)
    return E_INVALIDARG;
  *stream = nullptr;
  auto data = std::make_shared<MemoryData>();
  // Moveable, so the handle stays the same however much the stream grows.
  data->block = block ? block : GlobalAlloc(GMEM_MOVEABLE, 0);
  if (!data->block)
    return E_OUTOFMEMORY;
  data->deleteOnRelease = deleteOnRelease != FALSE;
  auto* object = new (std::nothrow) CComObjectNoLock<CMemoryStream>();
  if (!object)
    return E_OUTOFMEMORY;
  object->m_data = std::move(data);
  object->AddRef();
  *stream = object;
  return S_OK;
}

// The stream holds its own copy of data, so the caller may discard the buffer afterwards. Null
// data or zero bytes give an empty stream, and null is returned if no stream can be made.
IStream* SHCreateMemStream(const BYTE* data, UINT bytes)
{
  IStream* stream = nullptr;
  // The block is created inside the call, so the stream has to own it and free it.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
    return nullptr;
  if (data && bytes) {
    ULONG written = 0;
    stream->Write(data, bytes, &written);
    LARGE_INTEGER zero{};
    // The write left the position at the end; without this the first Read would return nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  }
  return stream;
}

// --- Lock bytes and storages ------------------------------------------------

namespace {

// Gives access to a global block by absolute offset, with no position of its own. CDocStorage
// writes its image through this interface.
class CHGlobalLockBytes : public CComObjectRootEx<CComMultiThreadModel>, public ILockBytes {
 public:
  BEGIN_COM_MAP(CHGlobalLockBytes)
  COM_INTERFACE_ENTRY(ILockBytes)
  END_COM_MAP()

  ~CHGlobalLockBytes() override
  {
    if (m_deleteOnRelease && m_block)
      GlobalFree(m_block);
  }

  HGLOBAL m_block = nullptr;
  bool m_deleteOnRelease = false;
  // Held across the size check, the resize and the copy, because a resize can replace m_block.
  std::mutex m_mutex;

  STDMETHOD(ReadAt)(ULARGE_INTEGER offset, void* buffer, ULONG bytes, ULONG* read) override
  {
    if (read)
      *read = 0;
    if (!buffer && bytes)
      return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    const SIZE_T size = GlobalSize(m_block);
    // An offset at or past the end is a successful read of 0 bytes. The test also keeps the
    // subtraction below from wrapping.
    if (offset.QuadPart >= size)
      return S_OK;
    const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(bytes, size - offset.QuadPart));
    std::memcpy(buffer, static_cast<unsigned char*>(GlobalLock(m_block)) + offset.QuadPart, n);
    GlobalUnlock(m_block);
    if (read)
      *read = n;
    return S_OK;
  }
  STDMETHOD(WriteAt)(ULARGE_INTEGER offset, const void* buffer, ULONG bytes, ULONG* written) override
  {
    if (written)
      *written = 0;
    if (!buffer && bytes)
      return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    const ULONGLONG end = offset.QuadPart + bytes;
    // Writes can grow the block but not shrink it; dropping a tail takes SetSize.
    if (end > GlobalSize(m_block) && !Resize(static_cast<SIZE_T>(end)))
      return STG_E_MEDIUMFULL;
    if (bytes) {
      std::memcpy(static_cast<unsigned char*>(GlobalLock(m_block)) + offset.QuadPart, buffer, bytes);
      GlobalUnlock(m_block);
    }
    if (written)
      *written = bytes;
    return S_OK;
  }
  STDMETHOD(Flush)() override { return S_OK; }
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Resize(static_cast<SIZE_T>(size.QuadPart)) ? S_OK : STG_E_MEDIUMFULL;
  }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(Stat)(STATSTG* stat, DWORD) override
  {
    if (!stat)
      return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = 3;  // STGTY_LOCKBYTES
    std::lock_guard<std::mutex> lock(m_mutex);
    stat->cbSize.QuadPart = GlobalSize(m_block);
    return S_OK;
  }

 private:
  // The caller must hold m_mutex. New bytes are zero, and on failure m_block still names the old
  // block.
  bool Resize(SIZE_T bytes)
  {
    HGLOBAL block = GlobalReAlloc(m_block, bytes, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!block)
      return false;
    m_block = block;
    return true;
  }
};

constexpr ULONG kSector = 512;
constexpr std::size_t kNameUnits = 32;  // UTF-16 units of a name, its NUL included
// One directory slot is 64 bytes of name, 8 of offset and 8 of size: 80 in all.
constexpr std::size_t kEntrySize = kNameUnits * 2 + 16;
// The directory has to fit in the header sector after its first 16 bytes: (512 - 16) / 80 gives 6
// whole slots.
constexpr std::size_t kMaxStreams = (kSector - 16) / kEntrySize;
const unsigned char kStorageMagic[8] = {'O', 'M', 'B', 'X', 'S', 'T', 'G', '1'};

// Shared by the storage and its open streams, so the streams of one entry see each other's writes
// at once.
struct StorageEntry {
  std::wstring name;
  std::vector<unsigned char> data;
  // Where both are needed, the storage's mutex is taken first and this one second. Do not call
  // WriteThrough while holding it: it locks each entry again, and this mutex is not recursive.
  std::mutex mutex;
};

class CDocStorage;

// A stream of a storage: its bytes live in the storage's entry.
class CStorageStream : public CStreamBase {
 public:
  // Defined after CDocStorage, because the body needs that class's complete type to call
  // WriteThrough.
  ~CStorageStream() override;
  // Keeps the bytes usable even after DestroyElement has removed the entry from the storage.
  std::shared_ptr<StorageEntry> m_entry;
  CComPtr<IStorage> m_owner;  // keeps the storage (and its lock bytes) alive
  ULONGLONG m_position = 0;

  STDMETHOD(Read)(void* buffer, ULONG bytes, ULONG* read) override
  {
    if (!buffer && bytes)
      return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    ULONG n = 0;
    if (m_position < m_entry->data.size()) {
      n = static_cast<ULONG>(std::min<ULONGLONG>(bytes, m_entry->data.size() - m_position));
      std::memcpy(buffer, m_entry->data.data() + m_position, n);
      m_position += n;
    }
    if (read)
      *read = n;
    return S_OK;
  }
  STDMETHOD(Write)(const void* buffer, ULONG bytes, ULONG* written) override
  {
    if (written)
      *written = 0;
    if (!buffer && bytes)
      return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    const ULONGLONG end = m_position + bytes;
    // The vector fills new elements with zeros, so a gap before the position reads as zeros. The
    // bytes stay in the entry until a WriteThrough copies them to the lock bytes.
    if (end > m_entry->data.size())
      m_entry->data.resize(static_cast<std::size_t>(end));
    if (bytes)
      std::memcpy(m_entry->data.data() + m_position, buffer, bytes);
    m_position = end;
    if (written)
      *written = bytes;
    return S_OK;
  }
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
  {
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    ULONGLONG target = 0;
    HRESULT hr = NewPosition(m_position, m_entry->data.size(), move, origin, target);
    if (FAILED(hr))
      return hr;
    m_position = target;
    if (position)
      position->QuadPart = target;
    return S_OK;
  }
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override
  {
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    m_entry->data.resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  // Takes no entry lock, since WriteThrough takes it.
  STDMETHOD(Commit)(DWORD flags) override;
  STDMETHOD(Revert)() override { return S_OK; }
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) override
  {
    if (!stat)
      return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    stat->cbSize.QuadPart = m_entry->data.size();
    if (!(flags & STATFLAG_NONAME)) {
      // The name is allocated with CoTaskMemAlloc for the caller to free with CoTaskMemFree. One
      // extra character holds the NUL, and STATFLAG_NONAME avoids the allocation.
      stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((m_entry->name.size() + 1) * sizeof(OLECHAR)));
      if (!stat->pwcsName)
        return E_OUTOFMEMORY;
      std::wmemcpy(stat->pwcsName, m_entry->name.c_str(), m_entry->name.size() + 1);
    }
    return S_OK;
  }
  STDMETHOD(Clone)(IStream** copy) override
  {
    if (copy)
      *copy = nullptr;
    return E_NOTIMPL;
  }
};

class CDocStorage : public CComObjectRootEx<CComMultiThreadModel>, public IStorage {
 public:
  BEGIN_COM_MAP(CDocStorage)
  COM_INTERFACE_ENTRY(IStorage)
  END_COM_MAP()

  ~CDocStorage() override { WriteThrough(); }

  CComPtr<ILockBytes> m_bytes;
  // The order is the order of the directory slots. Removing an entry moves the later ones up a
  // slot in the next image.
  std::vector<std::shared_ptr<StorageEntry>> m_entries;
  CLSID m_clsid = CLSID_NULL;
  // Recursive because CreateStream, DestroyElement and RenameElement hold it while calling Find
  // and WriteThrough, which lock it again.
  std::recursive_mutex m_mutex;

  // Lays the image out on the lock bytes: header sector, then each stream.
  HRESULT WriteThrough()
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The whole image is rebuilt in memory each time. The header sector starts out zeroed, so
    // unused slots and the 4 bytes after the count read as zero.
    std::vector<unsigned char> image(kSector, 0);
    std::memcpy(image.data(), kStorageMagic, 8);
    const auto count = static_cast<std::uint32_t>(m_entries.size());
    std::memcpy(image.data() + 8, &count, 4);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      StorageEntry& e = *m_entries[i];
      // Held while this entry is copied, so its size and its bytes in the image agree even if a
      // stream is being written.
      std::lock_guard<std::mutex> entryLock(e.mutex);
      // Worked out anew for each entry and used before the insert below, which may reallocate
      // image and leave the pointer dangling.
      unsigned char* slot = image.data() + 16 + i * kEntrySize;
      const std::u16string name = platform::ToUtf16(e.name);
      // Copies at most 31 units, so the last unit of the 32 stays zero and ends the name.
      std::memcpy(slot, name.data(), std::min(name.size(), kNameUnits - 1) * 2);
      const std::uint64_t offset = image.size(), size = e.data.size();
      std::memcpy(slot + kNameUnits * 2, &offset, 8);
      std::memcpy(slot + kNameUnits * 2 + 8, &size, 8);
      image.insert(image.end(), e.data.begin(), e.data.end());
      // Pads to the next multiple of 512 so that each stream starts on a sector. A first stream of
      // 700 bytes at 512 ends at 1212 and is padded to 1536. An empty stream adds no sector.
      image.resize((image.size() + kSector - 1) / kSector * kSector, 0);
    }
    ULARGE_INTEGER size, zero;
    size.QuadPart = image.size();
    zero.QuadPart = 0;
    // Sized first so that the tail of a longer, earlier image is cut off before the new one is
    // written.
    HRESULT hr = m_bytes->SetSize(size);
    if (SUCCEEDED(hr))
      hr = m_bytes->WriteAt(zero, image.data(), static_cast<ULONG>(image.size()), nullptr);
    return hr;
  }

  // Linear search that ignores ASCII case and returns null if there is no match. A null name folds
  // to an empty string, which matches nothing because empty names are refused on creation and
  // renaming.
  std::shared_ptr<StorageEntry> Find(const OLECHAR* name)
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::wstring wanted = FoldName(name);
    for (auto& e : m_entries)
      if (FoldName(e->name.c_str()) == wanted)
        return e;
    return nullptr;
  }
  static std::wstring FoldName(const OLECHAR* name)
  {
    std::wstring out(name ? name : L"");
    // Folds A to Z alone, so "Data" and "DATA" name the same stream while letters outside ASCII
    // must match exactly.
    for (wchar_t& c : out)
      if (c >= L'A' && c <= L'Z')
        c = static_cast<wchar_t>(c + 32);
    return out;
  }

  // Each call makes a separate stream at position 0 over the same entry.
  HRESULT MakeStream(const std::shared_ptr<StorageEntry>& entry, IStream** stream)
  {
    auto* object = new (std::nothrow) CComObjectNoLock<CStorageStream>();
    if (!object)
      return E_OUTOFMEMORY;
    object->m_entry = entry;
    // Takes a reference to the storage, which therefore outlives its open streams. The storage
    // keeps no reference back to them, so no cycle forms.
    object->m_owner = this;
    object->AddRef();
    *stream = object;
    return S_OK;
  }

  STDMETHOD(CreateStream)(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** stream) override
  {
    if (!stream)
      return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    // Refuses 32 characters or more, leaving room for the NUL in a directory slot.
    if (!name || !*name || std::wcslen(name) >= kNameUnits)
      return STG_E_INVALIDNAME;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::shared_ptr<StorageEntry> entry = Find(name);
    if (entry) {
      if (!(mode & STGM_CREATE))
        return STG_E_FILEALREADYEXISTS;
      // The scope of this lock ends before WriteThrough is called below, which would otherwise
      // deadlock on the same mutex.
      std::lock_guard<std::mutex> entryLock(entry->mutex);
      // The entry is emptied in place rather than replaced, so streams already open on it see the
      // empty contents too.
      entry->data.clear();
    } else {
      // A seventh stream is refused because its slot would run past the header sector.
      if (m_entries.size() >= kMaxStreams)
        return STG_E_INSUFFICIENTMEMORY;
      entry = std::make_shared<StorageEntry>();
      entry->name = name;
      m_entries.push_back(entry);
    }
    HRESULT hr = MakeStream(entry, stream);
    // Puts the new or emptied stream into the image at once, without waiting for a commit.
    if (SUCCEEDED(hr))
      WriteThrough();
    return hr;
  }
  STDMETHOD(OpenStream)(const OLECHAR* name, void*, DWORD, DWORD, IStream** stream) override
  {
    if (!stream)
      return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    // Opening changes nothing in the storage, so no image is written.
    std::shared_ptr<StorageEntry> entry = Find(name);
    if (!entry)
      return STG_E_FILENOTFOUND;
    return MakeStream(entry, stream);
  }
  STDMETHOD(CreateStorage)(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** storage) override
  {
    // Nested storages are not supported; the out pointer is cleared so the caller is not left with
    // a stale one.
    if (storage)
      *storage = nullptr;
    return STG_E_INVALIDFUNCTION;
  }
  STDMETHOD(OpenStorage)(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage** storage) override
  {
    if (storage)
      *storage = nullptr;
    return STG_E_FILENOTFOUND;
  }
  STDMETHOD(CopyTo)(DWORD, const IID*, SNB, IStorage*) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(MoveElementTo)(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(Commit)(DWORD) override { return WriteThrough(); }
  STDMETHOD(Revert)() override { return S_OK; }
  STDMETHOD(EnumElements)(DWORD, void*, DWORD, IEnumSTATSTG** elements) override
  {
    if (elements)
      *elements = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(DestroyElement)(const OLECHAR* name) override
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::shared_ptr<StorageEntry> entry = Find(name);
    if (!entry)
      return STG_E_FILENOTFOUND;
    // Compares the shared pointers, so exactly the entry that was found is removed. Streams still
    // open on it keep working on their bytes, but those no longer reach the image.
    m_entries.erase(std::find(m_entries.begin(), m_entries.end(), entry));
    return WriteThrough();
  }
  STDMETHOD(RenameElement)(const OLECHAR* oldName, const OLECHAR* newName) override
  {
    if (!newName || !*newName || std::wcslen(newName) >= kNameUnits)
      return STG_E_INVALIDNAME;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::shared_ptr<StorageEntry> entry = Find(oldName);
    if (!entry)
      return STG_E_FILENOTFOUND;
    // Names must stay unique under Find's folding, or one of two matching entries could not be
    // reached.
    if (Find(newName))
      return STG_E_FILEALREADYEXISTS;
    entry->name = newName;
    return WriteThrough();
  }
  STDMETHOD(SetElementTimes)(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override { return S_OK; }
  STDMETHOD(SetClass)(REFCLSID clsid) override
  {
    m_clsid = clsid;
    return S_OK;
  }
  STDMETHOD(SetStateBits)(DWORD, DWORD) override { return S_OK; }
  STDMETHOD(Stat)(STATSTG* stat, DWORD) override
  {
    if (!stat)
      return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STORAGE;
    stat->clsid = m_clsid;
    return S_OK;
  }
};

CStorageStream::~CStorageStream()
{
  // Runs before the members are destroyed, so m_owner is still valid. Dropping that reference
  // afterwards may destroy the storage, which writes its image once more.
  if (m_owner)
    static_cast<CDocStorage*>(m_owner.p)->WriteThrough();
}

HRESULT CStorageStream::Commit(DWORD)
{
  // The cast holds because MakeStream, which sets m_owner, stores a CDocStorage there. With no
  // owner there is nothing to write, so the commit succeeds.
  return m_owner ? static_cast<CDocStorage*>(m_owner.p)->WriteThrough() : S_OK;
}

}  // namespace

HRESULT CreateILockBytesOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, ILockBytes** lockBytes)
{
  if (!lockBytes)
    return E_INVALIDARG;
  *lockBytes = nullptr;
  auto* object = new (std::nothrow) CComObjectNoLock<CHGlobalLockBytes>();
  if (!object)
    return E_OUTOFMEMORY;
  object->m_block = block ? block : GlobalAlloc(GMEM_MOVEABLE, 0);
  object->m_deleteOnRelease = deleteOnRelease != FALSE;
  // Taken before the check below so that Release can bring the count back to zero and destroy the
  // object.
  object->AddRef();
  if (!object->m_block) {
    object->Release();
    return E_OUTOFMEMORY;
  }
  *lockBytes = object;
  return S_OK;
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* lockBytes, DWORD, DWORD, IStorage** storage)
{
  if (!storage)
    return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!lockBytes)
    return STG_E_INVALIDPOINTER;
  auto* object = new (std::nothrow) CComObjectNoLock<CDocStorage>();
  if (!object)
    return E_OUTOFMEMORY;
  // The smart pointer adds a reference, so the lock bytes stay alive as long as the storage does.
  object->m_bytes = lockBytes;
  object->AddRef();
  // The storage starts with no entries, so this replaces whatever the lock bytes held with a bare
  // 512-byte header. A failure here means the caller gets no storage.
  HRESULT hr = object->WriteThrough();
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  *storage = object;
  return S_OK;
}
