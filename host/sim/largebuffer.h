// Large byte buffers that are filled once from start to end: part-file
// entries and the documents' streams.
#pragma once

#include <sys/mman.h>

#include "workers.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kestora {

// Buffers from this size on are worth huge pages.
inline constexpr std::size_t kLargeBuffer = std::size_t(8) << 20;

// Asks the system to back the whole 2 MB pages inside [data, data + size)
// with huge pages before they are first written: a buffer of some hundred
// megabytes then takes a few hundred page faults in place of tens of
// thousands.  A hint only, which changes nothing where the system declines.
inline void AdviseHugePages(void* data, std::size_t size)
{
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (at + size) & ~(huge - 1);
  if (size >= kLargeBuffer && end > begin)
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Backs [data, data + size) with memory now, a few megabytes on each of
// several threads, for a buffer that one thread is about to fill: the page
// faults and the clearing of fresh pages, which on one thread take longer
// than the copy into them, are then shared out.  A hint only: where the
// system declines, pages come as they are first written.
inline void PopulateLarge(void* data, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t page = 4096, share = std::uintptr_t(8) << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + size) & ~(page - 1);
  if (size < kLargeBuffer || end <= begin)
    return;
  const std::size_t shares = (end - begin + share - 1) / share;
  ForEachItem(ThreadsFor(0, shares), shares, [&](int, std::size_t i) {
    const std::uintptr_t from = begin + i * share;
    ::madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(share, end - from), MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)size;
#endif
}

// Reserves room for `size` bytes in one allocation, advised as above.
inline void ReserveLarge(std::vector<std::uint8_t>& bytes, std::size_t size)
{
  if (size <= bytes.capacity())
    return;
  bytes.reserve(size);
  AdviseHugePages(bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
}

// One large buffer that a document's stream let go of, kept for the next
// stream written there (the model stream of each save): its pages are the
// process's already, so filling it again takes no page faults, which cost
// more than the copy into them.  The last one given is kept.
class SpareBuffer
{
public:
  // The kept buffer, emptied, when it has room for `size` bytes (a large
  // size only); an empty buffer otherwise.
  std::vector<std::uint8_t> Take(std::size_t size)
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (size < kLargeBuffer || m_kept.capacity() < size)
      return {};
    m_kept.clear();
    return std::exchange(m_kept, {});
  }

  void Give(std::vector<std::uint8_t>&& bytes)
  {
    if (bytes.capacity() < kLargeBuffer)
      return;
    std::vector<std::uint8_t> old;
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_kept, std::move(bytes));
  }

private:
  std::mutex m_lock;
  std::vector<std::uint8_t> m_kept;
};

}  // namespace kestora
