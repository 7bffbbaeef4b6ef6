/*
 * Numbers distinct points in order of first insertion, with their coordinates as flat float
 * triples in m_Coords. m_Index works with these numbers and reads coordinates back through a
 * callback, so the two must grow together.
 */
#include "kernel/ReBPlusTree.h"

void ReBPlusTree::Reserve(int n)
{
    if (n <= 0) return;
    m_Coords.reserve(3 * static_cast<std::size_t>(n));
    if (m_Coords.empty()) m_Index.Reset(static_cast<std::size_t>(n));
}

int ReBPlusTree::InsertVertex(const float* p)
{
    const auto fresh = static_cast<std::uint32_t>(m_Coords.size() / 3);
    const std::uint32_t n = m_Index.FindOrAdd(p, fresh, [this](std::uint32_t i) { return GetVertexAt(int(i)); });
    // Getting the offered number back means the point is new, and its coordinates must follow at
    // once.
    if (n == fresh)  // kept with -0 as +0
        for (int k = 0; k < 3; ++k) m_Coords.push_back(p[k] == 0.0f ? 0.0f : p[k]);
    return static_cast<int>(n);
}

int ReBPlusTree::SearchVertex(const float* p) const
{
    const std::uint32_t n = m_Index.Find(p, [this](std::uint32_t i) { return GetVertexAt(int(i)); });
    return n == RePositionIndex::kNone ? -1 : static_cast<int>(n);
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
