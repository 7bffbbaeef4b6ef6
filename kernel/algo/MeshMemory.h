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
#include "kernel/ReLargeArray.h"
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
// and large blocks (see ReLargeArrayAllocator).
template <class T>
using ScratchAllocator = ReLargeArrayAllocator<T>;

}  // namespace ReMeshCore
