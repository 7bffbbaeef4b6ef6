// Arrays of millions of numbers that a pass fills completely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kernel/ReHugePages.h"
#include "kernel/ReLargeBlocks.h"

// Allocator of such arrays: elements are default-initialised (a vector sized
// with n holds indeterminate values; give a value to have them set), so an
// array that is filled completely is written once, not twice (on meshes of
// millions of faces the zeroing pass costs as much as a fill).
//
// Blocks of 1 MB and more are large blocks of their own (ReTakeLargeBlock),
// so that their pages go back to the system as soon as they are freed, or to
// the next pass while blocks are reused: the C allocator keeps freed blocks
// of up to 32 MB for reuse, which after a pass over a large mesh leaves its
// arrays counted in the process's memory.  Large arrays ask for huge pages.
template <class T>
struct ReLargeArrayAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = ReLargeArrayAllocator<U>;
    };
    ReLargeArrayAllocator() = default;
    template <class U>
    ReLargeArrayAllocator(const ReLargeArrayAllocator<U>&) noexcept
    {
    }
    static constexpr std::size_t kOwnMapping = std::size_t(1) << 20;
    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kOwnMapping && n <= SIZE_MAX / sizeof(T)) return static_cast<T*>(ReTakeLargeBlock(bytes));
        T* p = std::allocator<T>::allocate(n);
        ReAdviseHugePages(p, bytes);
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

// A vector of such an array.
template <class T>
using ReLargeArray = std::vector<T, ReLargeArrayAllocator<T>>;
