// ReBPlusTree: the coincident-point index used for welding and for merging
// duplicate points.  Points are kept once per distinct position, numbered in
// the order they were first inserted.  Two points coincide when their single-
// precision coordinates are equal (+0 and -0 count as equal; a distinct point
// keeps the coordinates of its first insertion, with -0 stored as +0).
//
// Internally the kernel's exact-position index (RePositionIndex): one
// insertion or search costs a hash and, on average, one probe.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/RePoint.h"
#include "kernel/RePositionIndex.h"

class ReBPlusTree {
public:
    ReBPlusTree() = default;
    explicit ReBPlusTree(int expectedPoints) { Reserve(expectedPoints); }

    // Room for n distinct points without rehashing.
    void Reserve(int n);
    // Inserts the point (x, y, z) unless a coincident one is held; returns
    // the number of the distinct point.
    int InsertVertex(const float* p);
    int InsertVertex(const RePoint<float>& p) { return InsertVertex(p.Array()); }
    // Number of the point coincident with p, -1 when none.
    int SearchVertex(const float* p) const;
    int SearchVertex(const RePoint<float>& p) const { return SearchVertex(p.Array()); }

    int GetNumOfDistinctVertices() const { return static_cast<int>(m_Coords.size() / 3); }
    // All distinct points in their numbering order.
    void GetDistinctVertex(std::vector<RePoint<float>>& points) const;
    const float* GetVertexAt(int i) const { return &m_Coords[3 * static_cast<std::size_t>(i)]; }

private:
    std::vector<float> m_Coords;  // 3 per distinct point
    RePositionIndex m_Index;      // numbers into m_Coords
};
