// Large-block allocation with transparent huge pages where the system offers them.
#include "LargeBlock.h"

#include <sys/mman.h>

namespace ReMeshCore {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeFrom = std::size_t(4) << 20;
}  // namespace

void* AllocateLarge(std::size_t bytes, std::size_t align)
{
    if (bytes < kLargeFrom) return ::operator new(bytes, std::align_val_t(align));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::operator new(rounded, std::align_val_t(kHugePage));
    // Advice only: where huge pages are unavailable nothing changes.
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeLarge(void* p, std::size_t bytes, std::size_t align)
{
    if (p == nullptr) return;
    if (bytes < kLargeFrom)
        ::operator delete(p, std::align_val_t(align));
    else
        ::operator delete(p, std::align_val_t(kHugePage));
}

}  // namespace ReMeshCore
