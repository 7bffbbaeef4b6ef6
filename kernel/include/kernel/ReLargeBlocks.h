// Large blocks of memory handed from one pass to the next.
//
// Reading a scan runs pass after pass (the file, the weld, the records, the
// edges), each filling arrays of tens of megabytes and freeing others.
// Memory fresh from the system is zeroed and faulted in page by page, which
// on a scan of millions of faces costs as much as the passes' own work (more
// in a virtual machine).  While a ReLargeBlockReuse object lives, blocks
// given back are kept (up to 256 MB), and the pages they hold are moved (not
// copied) into the next blocks taken: the passes then fill pages the process
// has already.  Outside such a time blocks go straight back to the system.
#pragma once

#include <cstddef>

// A block of at least `bytes` bytes, aligned to 2 MB; its whole 2 MB units
// ask for huge pages.  Its content is undefined.  `used`: how much of
// it the caller expects to fill (from the start); only that part takes kept
// pages.  Throws std::bad_alloc when the system has no memory for it.
void* ReTakeLargeBlock(std::size_t bytes, std::size_t used);
inline void* ReTakeLargeBlock(std::size_t bytes) { return ReTakeLargeBlock(bytes, bytes); }

// Gives back a block from ReTakeLargeBlock with the size it was taken with.
void ReGiveLargeBlock(void* block, std::size_t bytes) noexcept;

// Gives back to the system the kept blocks beyond `bytes` (those kept
// longest first), for a caller who knows how much the passes still to come
// will take: the rest would only add to the process's memory while it waits.
void ReKeepAtMost(std::size_t bytes) noexcept;

// Keeps blocks given back for reuse while it lives (nested or on several
// threads alike); the last one to end returns the kept blocks to the system.
class ReLargeBlockReuse {
public:
    ReLargeBlockReuse();
    ~ReLargeBlockReuse();
    ReLargeBlockReuse(const ReLargeBlockReuse&) = delete;
    ReLargeBlockReuse& operator=(const ReLargeBlockReuse&) = delete;
};
