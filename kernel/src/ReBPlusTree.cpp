#include "kernel/ReBPlusTree.h"

#include <cstring>

inline void ReBPlusTree::Key(const float* p, std::uint32_t k[3])
{
    for (int i = 0; i < 3; ++i) {
        float f = p[i] == 0.0f ? 0.0f : p[i];  // -0 and +0 coincide
        std::memcpy(&k[i], &f, 4);
    }
}

inline std::uint64_t ReBPlusTree::Hash(const std::uint32_t k[3])
{
    std::uint64_t h = (std::uint64_t(k[0]) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(k[1]) * 0xC2B2AE3D27D4EB4Full) ^
                      (std::uint64_t(k[2]) * 0x165667B19E3779F9ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

void ReBPlusTree::Reserve(int n)
{
    if (n <= 0) return;
    m_Coords.reserve(3 * static_cast<std::size_t>(n));
    std::size_t want = 16;
    while (want < static_cast<std::size_t>(n) * 2) want <<= 1;
    if (want > m_Slots.size()) Rehash(want);
}

void ReBPlusTree::Rehash(std::size_t slots)
{
    m_Slots.assign(slots, -1);
    m_nMask = slots - 1;
    const int n = GetNumOfDistinctVertices();
    for (int i = 0; i < n; ++i) {
        std::uint32_t k[3];
        Key(GetVertexAt(i), k);
        std::size_t s = Hash(k) & m_nMask;
        while (m_Slots[s] >= 0) s = (s + 1) & m_nMask;
        m_Slots[s] = i;
    }
}

int ReBPlusTree::InsertVertex(const float* p)
{
    const std::size_t n = m_Coords.size() / 3;
    if (m_Slots.empty() || (n + 1) * 2 > m_Slots.size()) Rehash(m_Slots.empty() ? 1024 : m_Slots.size() * 2);
    std::uint32_t k[3];
    Key(p, k);
    std::size_t s = Hash(k) & m_nMask;
    while (true) {
        const std::int32_t at = m_Slots[s];
        if (at < 0) break;
        if (std::memcmp(&m_Coords[3 * static_cast<std::size_t>(at)], k, 12) == 0) return at;
        s = (s + 1) & m_nMask;
    }
    // Stored with the key's bits (-0 kept as +0), so probes compare bits.
    m_Slots[s] = static_cast<std::int32_t>(n);
    float q[3];
    std::memcpy(q, k, 12);
    m_Coords.insert(m_Coords.end(), q, q + 3);
    return static_cast<int>(n);
}

int ReBPlusTree::SearchVertex(const float* p) const
{
    if (m_Slots.empty()) return -1;
    std::uint32_t k[3];
    Key(p, k);
    std::size_t s = Hash(k) & m_nMask;
    while (true) {
        const std::int32_t at = m_Slots[s];
        if (at < 0) return -1;
        if (std::memcmp(&m_Coords[3 * static_cast<std::size_t>(at)], k, 12) == 0) return at;
        s = (s + 1) & m_nMask;
    }
}

void ReBPlusTree::GetDistinctVertex(std::vector<RePoint<float>>& points) const
{
    const int n = GetNumOfDistinctVertices();
    points.clear();
    points.reserve(n);
    for (int i = 0; i < n; ++i) {
        const float* p = GetVertexAt(i);
        points.emplace_back(p[0], p[1], p[2]);
    }
}
