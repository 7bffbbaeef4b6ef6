// Points put in the order of a Z curve through their box: near points come
// near each other in the order, so that a tree built over runs of the order
// has small boxes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/ReParallel.h"

namespace ReMorton {

// Spreads the low 10 bits of x to every third bit.
inline std::uint32_t Spread(std::uint32_t x)
{
    x &= 0x3ff;
    x = (x | (x << 16)) & 0x030000ff;
    x = (x | (x << 8)) & 0x0300f00f;
    x = (x | (x << 4)) & 0x030c30c3;
    x = (x | (x << 2)) & 0x09249249;
    return x;
}

// Maps positions to 30-bit codes on a 1024-cell grid over a box.
class Grid {
public:
    Grid(const double lo[3], const double hi[3])
    {
        for (int k = 0; k < 3; ++k) {
            m_lo[k] = lo[k];
            const double extent = hi[k] - lo[k];
            m_scale[k] = extent > 0 && std::isfinite(extent) ? 1024.0 / extent : 0.0;
        }
    }
    std::uint32_t Code(double x, double y, double z) const
    {
        const double at[3] = {x, y, z};
        std::uint32_t cell[3];
        for (int k = 0; k < 3; ++k) {
            const double c = (at[k] - m_lo[k]) * m_scale[k];
            cell[k] = c >= 1023.0 ? 1023u : c > 0 ? static_cast<std::uint32_t>(c) : 0u;  // not a number: 0
        }
        return (Spread(cell[0]) << 2) | (Spread(cell[1]) << 1) | Spread(cell[2]);
    }

private:
    double m_lo[3];
    double m_scale[3];
};

// Sorts item numbers 0 .. n-1 by their 30-bit codes, ties in item order (a
// stable radix sort: the same order on any thread count).  On return codes
// holds the sorted codes and the result the item of each place.
inline std::vector<std::uint32_t> SortByCode(std::vector<std::uint32_t>& codes, int threads)
{
    const std::size_t n = codes.size();
    std::vector<std::uint32_t> order(n), otherCodes(n), otherOrder(n);
    const int parts = std::max(1, std::min<int>(threads, static_cast<int>(n / 16384) + 1));
    constexpr int kBits = 10, kBuckets = 1 << kBits;
    std::vector<std::size_t> counts(static_cast<std::size_t>(parts) * kBuckets);
    bool first = true;
    for (int shift = 0; shift < 30; shift += kBits) {
        std::fill(counts.begin(), counts.end(), 0);
        ReRunParts(parts, [&](int t) {
            const auto [lo, hi] = RePartRange(n, parts, t);
            std::size_t* c = &counts[static_cast<std::size_t>(t) * kBuckets];
            for (std::size_t i = lo; i < hi; ++i) ++c[(codes[i] >> shift) & (kBuckets - 1)];
        });
        // Places by bucket, then by part within a bucket: stable.
        std::size_t at = 0;
        for (int b = 0; b < kBuckets; ++b)
            for (int t = 0; t < parts; ++t) {
                std::size_t& c = counts[static_cast<std::size_t>(t) * kBuckets + static_cast<std::size_t>(b)];
                const std::size_t here = c;
                c = at;
                at += here;
            }
        ReRunParts(parts, [&](int t) {
            const auto [lo, hi] = RePartRange(n, parts, t);
            std::size_t* c = &counts[static_cast<std::size_t>(t) * kBuckets];
            for (std::size_t i = lo; i < hi; ++i) {
                const std::size_t to = c[(codes[i] >> shift) & (kBuckets - 1)]++;
                otherCodes[to] = codes[i];
                otherOrder[to] = first ? static_cast<std::uint32_t>(i) : order[i];
            }
        });
        codes.swap(otherCodes);
        order.swap(otherOrder);
        first = false;
    }
    return order;
}

}  // namespace ReMorton
