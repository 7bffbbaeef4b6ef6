// ReEdgeIndex: the undirected edges of a list of triangles, one per vertex
// pair, with the half-edges on each.
//
// Half-edge 3 * f + k runs from corner k of face f to corner k + 1 (corner 0
// after corner 2).  A half-edge whose two corners are the same vertex lies on
// no edge; every other one lies on the edge of its vertex pair, however many
// faces share that pair.  Edges are numbered by their smaller vertex id, then
// by the larger, and an edge's half-edges are kept in ascending order: the
// index is the same for any number of threads.
//
// Built in linear time (half-edges bucketed by their smaller vertex, the
// short buckets sorted), on several threads for large lists.  On a closed
// mesh it holds about 47 bytes a face (the half-edges and their
// directions, the edge of each, the edges' ends and first half-edges, the
// first edge of each vertex); nothing is allocated per edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

// The key of the edge joining vertices a and b (either order): the smaller
// id in the high half, so keys sort like the index's edges.  For sets and
// maps of a few edges (a cut path, the crossed edges of a section), where
// an index over every face would cost more than it saves.
constexpr std::uint64_t ReEdgeKey(int a, int b)
{
    const auto lo = static_cast<std::uint32_t>(a < b ? a : b), hi = static_cast<std::uint32_t>(a < b ? b : a);
    return (std::uint64_t{lo} << 32) | hi;
}
// The smaller and the larger vertex of an edge key.
constexpr int ReEdgeKeyLow(std::uint64_t key) { return static_cast<int>(key >> 32); }
constexpr int ReEdgeKeyHigh(std::uint64_t key) { return static_cast<int>(key & 0xFFFFFFFFu); }

struct ReEdgeIndexParams : ReAlgoParams {};

class ReEdgeIndex {
public:
    // Builds the index of nFaces triangles whose corners are
    // corners[3 f .. 3 f + 2], vertex ids in [0, nVertices).  A face whose
    // first corner is negative takes no part.  Refused, the index left empty,
    // when a taking part face names a vertex out of range or there are more
    // than 2^29 faces; stopped (left empty) on request.
    ReAlgoResult Build(int nVertices, const int* corners, int nFaces, const ReEdgeIndexParams& params = {});
    // The same for the faces of a mesh that are not deleted and, with `use`
    // (one entry a face), whose entry is non-zero.
    ReAlgoResult Build(const ReMesh& mesh, const ReEdgeIndexParams& params = {},
                       const std::vector<char>* use = nullptr);

    int NumVertices() const { return m_nVertices; }
    int NumFaces() const { return m_nFaces; }
    int NumEdges() const { return m_nEdges; }

    // The edge joining vertices a and b (either order), -1 when none.
    int Edge(int a, int b) const;
    // The edge's smaller and larger vertex.
    int Low(int e) const { return m_ends[2 * static_cast<std::size_t>(e)]; }
    int High(int e) const { return m_ends[2 * static_cast<std::size_t>(e) + 1]; }
    // The edges whose smaller vertex is v: ids First(v) .. First(v + 1) - 1,
    // ascending in their larger vertex.
    int First(int v) const { return m_first[static_cast<std::size_t>(v)]; }

    // The half-edges on edge e, ascending.
    std::span<const int> Halves(int e) const
    {
        const int* p = m_halves.get();
        return {p + m_halfStart[static_cast<std::size_t>(e)], p + m_halfStart[static_cast<std::size_t>(e) + 1]};
    }
    // Number of half-edges on edge e: 1 on the boundary, 2 inside, more on a
    // non-manifold edge (a face walking its edge twice counts twice).
    int Count(int e) const
    {
        return m_halfStart[static_cast<std::size_t>(e) + 1] - m_halfStart[static_cast<std::size_t>(e)];
    }
    // The vertex the i-th half-edge on edge e leaves from (Low(e) or High(e)).
    int From(int e, int i) const
    {
        const std::size_t slot = static_cast<std::size_t>(m_halfStart[static_cast<std::size_t>(e)] + i);
        return m_ends[2 * static_cast<std::size_t>(e) + (m_fromHigh[slot] ? 1 : 0)];
    }
    bool IsBoundary(int e) const { return Count(e) == 1; }
    bool IsNonManifold(int e) const { return Count(e) > 2; }

    // The edge of half-edge h (3 f + k), -1 when its corners are one vertex
    // or its face takes no part.
    int EdgeOf(int h) const { return m_edgeOf[static_cast<std::size_t>(h)]; }
    int EdgeOf(int f, int k) const { return EdgeOf(3 * f + k); }
    // The face across side k of face f: the other face on that side's edge
    // when it holds exactly two half-edges, else -1.
    int Across(int f, int k) const;

    // Ids of the boundary edges, ascending.
    std::vector<int> BoundaryEdges() const;
    // Whether vertex v ends a boundary edge (one entry a vertex).
    std::vector<char> BoundaryVertices() const;
    // The boundary as loops of vertex ids in the direction their faces walk
    // them: each boundary half-edge once.  At a vertex with several boundary
    // half-edges leaving, a loop goes on along the first unused one (in
    // half-edge order) and closes when it comes back to its first vertex; a
    // chain that cannot go on (faces of opposite orientation) ends open, its
    // last vertex not joined to its first.
    std::vector<std::vector<int>> BoundaryLoops() const;

private:
    friend struct ReEdgeIndexSink;
    template <class TriFn, class LiveFn>
    ReAlgoResult BuildWith(int nVertices, int nFaces, TriFn tri, LiveFn live, const ReEdgeIndexParams& params);
    void Clear();

    int m_nVertices = 0, m_nFaces = 0, m_nEdges = 0, m_nHalves = 0;
    std::unique_ptr<int[]> m_ends;       // 2 per edge: smaller, larger vertex
    std::unique_ptr<int[]> m_halfStart;  // per edge + 1: first slot in m_halves
    std::unique_ptr<int[]> m_halves;     // the half-edges, edge by edge
    std::unique_ptr<unsigned char[]> m_fromHigh;  // per half-edge slot: 1 when it leaves the larger vertex
    std::unique_ptr<int[]> m_edgeOf;     // 3 per face: the edge of each half-edge
    std::unique_ptr<int[]> m_first;      // per vertex + 1: first edge of that smaller vertex
};
