// Scratch storage of the topology builder.
//
// Scratch vectors leave their elements uninitialised unless a value is
// given, so arrays that are filled completely are written once, not twice
// (on meshes of millions of faces the zeroing pass costs as much as a fill).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "kernel/ReHugePages.h"
#include "kernel/ReLargeBlocks.h"

namespace ReMeshCore {

// Huge pages behind large scratch arrays (see ReAdviseHugePages).
inline void AdviseHugePages(void* data, std::size_t bytes) { ReAdviseHugePages(data, bytes); }

// Sizes a vector to n elements, asking for huge pages behind fresh storage
// before the new elements are first written (from 2 MB on: every element is
// written by the resize, so every whole huge page inside is used).
template <class V>
void ResizeLarge(V& v, std::size_t n)
{
    if (n > v.capacity()) {
        v.reserve(n);
        ReAdviseHugePages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(typename V::value_type),
                          std::size_t(2) << 20);
    }
    v.resize(n);
}

// Allocator of the builder's scratch vectors: default-initialised elements
// (a vector sized with n holds indeterminate values; give a value to have
// them set).
template <class T>
struct ScratchAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = ScratchAllocator<U>;
    };
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U>&) noexcept
    {
    }
    // Blocks of 1 MB and more are large blocks of their own
    // (ReTakeLargeBlock), so that their pages go back to the system as soon
    // as they are freed, or to the next pass while blocks are reused: the C
    // allocator keeps freed blocks of up to 32 MB for reuse, which after a
    // pass over a large mesh leaves its scratch counted in the process's
    // memory.  Large arrays ask for huge pages.
    static constexpr std::size_t kOwnMapping = std::size_t(1) << 20;
    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kOwnMapping && n <= SIZE_MAX / sizeof(T)) return static_cast<T*>(ReTakeLargeBlock(bytes));
        T* p = std::allocator<T>::allocate(n);
        AdviseHugePages(p, bytes);
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) >= kOwnMapping)
            ReGiveLargeBlock(p, n * sizeof(T));
        else
            std::allocator<T>::deallocate(p, n);
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

}  // namespace ReMeshCore
