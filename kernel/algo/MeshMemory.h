// Scratch storage of the topology builder.
//
// Scratch vectors leave their elements uninitialised unless a value is
// given, so arrays that are filled completely are written once, not twice
// (on meshes of millions of faces the zeroing pass costs as much as a fill).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace ReMeshCore {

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
