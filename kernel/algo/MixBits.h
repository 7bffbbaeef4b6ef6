#pragma once
// A 64-bit finaliser (splitmix64's): spreads every input bit over the
// result, for hashing cells and picking pseudo-random but repeatable
// samples in the kernel's algorithms.

#include <cstdint>

namespace ReMeshCore {

inline std::uint64_t MixBits(std::uint64_t x)
{
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 32;
    return x;
}

}  // namespace ReMeshCore
