// A hint for large arrays about to be filled.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Asks the system to back the whole 2 MB pages inside [data, data + bytes)
// with huge pages before they are first written, for arrays of 8 MB and
// more: the arrays of a scan of millions of faces, or a stream of some
// hundred megabytes, then take a few hundred page faults in place of tens of
// thousands.  A hint only; where the system declines, nothing changes.
// Work arrays filled once may ask from a smaller size (minBytes).
inline void ReAdviseHugePages(void* data, std::size_t bytes, std::size_t minBytes = std::size_t(8) << 20)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (at + bytes) & ~(huge - 1);
    if (bytes >= minBytes && end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
    (void)minBytes;
#endif
}

// Faults in the pages of [data, data + bytes) in one call, for an array
// about to be written whole: on a virtual machine each fresh page written
// otherwise traps on its own, which costs several microseconds.  From the
// page holding data on, whole pages only; where the system has no such
// call, nothing changes and the pages fault in as they are written.
inline void ReFaultInPages(void* data, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t page = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = at & ~(page - 1);
    const std::uintptr_t end = (at + bytes + page - 1) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}
