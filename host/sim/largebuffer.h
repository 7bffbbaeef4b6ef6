// Large byte buffers that are filled once from start to end: part-file
// entries and the documents' streams.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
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

// Reserves room for `size` bytes in one allocation, advised as above.
inline void ReserveLarge(std::vector<std::uint8_t>& bytes, std::size_t size)
{
  if (size <= bytes.capacity())
    return;
  bytes.reserve(size);
  AdviseHugePages(bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
}

}  // namespace kestora
