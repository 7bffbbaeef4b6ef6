// Storage for large arrays (mesh element arrays and the edge builder's
// scratch): blocks of several megabytes are aligned to 2 MB and offered to the
// kernel for transparent huge pages, which cuts page faults and TLB misses on
// meshes of millions of elements.  Small blocks are ordinary allocations.
#pragma once

#include <cstddef>
#include <new>

namespace ReMeshCore {

void* AllocateLarge(std::size_t bytes, std::size_t align);
// bytes and align as given to AllocateLarge.
void FreeLarge(void* p, std::size_t bytes, std::size_t align);

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T), alignof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept
    {
        return true;
    }
};

}  // namespace ReMeshCore
