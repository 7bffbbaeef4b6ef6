// Helpers shared by the mesh algorithms (not part of the public interface).
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "MeshEdgeCore.h"
#include "kernel/ReMesh.h"

class ReMeshTopologyAccess {
public:
    static bool LiveFace(const ReMesh& m, int f)
    {
        return f >= 0 && f < m.m_nNumOfFaces && !m.m_pFaces[f].IsDeleted();
    }
    // One byte per face, set for the live ones: for passes that look faces
    // up in edge order, far from the order they are stored in.
    static std::vector<char> LiveFaceMap(const ReMesh& m, int threads = 1)
    {
        std::vector<char> live(static_cast<size_t>(std::max(m.m_nNumOfFaces, 0)));
        ReMeshCore::RunRanges(threads, m.m_nNumOfFaces, [&](int, int b, int e) {
            for (int f = b; f < e; ++f) live[f] = m.m_pFaces[f].IsDeleted() ? 0 : 1;
        });
        return live;
    }
    static bool LiveIn(const std::vector<char>& live, int f)
    {
        return f >= 0 && f < static_cast<int>(live.size()) && live[f];
    }
    static int LiveFaceCount(const ReMesh& m, const ReEdge& e)
    {
        return (LiveFace(m, e.m_nFaceID[0]) ? 1 : 0) + (LiveFace(m, e.m_nFaceID[1]) ? 1 : 0);
    }
    // Direction a -> b in which face f walks edge e; false when e is not one
    // of f's edges.
    static bool EdgeDirectionInFace(const ReMesh& m, int e, int f, int& a, int& b)
    {
        const ReTriangle& t = m.m_pFaces[f];
        const int k = t.GetEdgeIndex(e);
        if (k < 0) return false;
        a = t.m_nVertexID[k];
        b = t.m_nVertexID[k == 2 ? 0 : k + 1];
        return true;
    }
    // Threads for a pass over n elements: the mesh's setting, else by size.
    static int Threads(const ReMesh& m, std::int64_t n)
    {
        return m.m_nBuildThreads > 0 ? m.m_nBuildThreads : ReMeshCore::ThreadsFor(n);
    }
    static bool EnsureTopology(ReMesh& m, ReProgressCallback cb);
    // Face-connected pieces; -1 when stopped or the topology cannot be built.
    static int Clusters(ReMesh& m, std::vector<std::vector<int>>& clusters, ReMeshCore::Progress& progress);
    static void FlipFace(ReMesh& m, int f) { m.FlipFaceRecord(f); }
    // Edges sized to n, the new records left for the caller to construct.
    static void ResizeEdgesUnbuilt(ReMesh& m, int n) { m.ResizeEdgeArrayUnbuilt(n); }
    // For edits that keep the edges up to date themselves.
    static void MarkTopologyValid(ReMesh& m) { m.m_bTopologyValid = true; }
    static void MarkTopologyInvalid(ReMesh& m) { m.m_bTopologyValid = false; }
    static ReMeshAnalysis& AnalysisOf(ReMesh& m) { return m.m_Analysis; }
    // Vertices beyond the count that still use the mesh's list block drop
    // their lists: the block is about to be replaced.
    static void DropPooledListsBeyondCount(ReMesh& m)
    {
        for (int v = m.m_nNumOfVertices; v < m.m_nVerticesBuilt; ++v)
            if (m.m_pVertices[v].m_EdgeList.m_bPooled) m.m_pVertices[v].m_EdgeList.Release();
    }
    // The block the vertices' lists are now slices of; the old one goes.
    using EdgeListBlock = ReMesh::EdgeListBlock;
    static EdgeListBlock TakeEdgeListBlock(std::size_t count) { return ReMesh::TakeEdgeListBlock(count); }
    static void SetEdgeListBlock(ReMesh& m, EdgeListBlock block) { m.m_pEdgeListBlock = std::move(block); }
};
