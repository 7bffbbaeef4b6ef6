// Helpers shared by the mesh algorithms (not part of the public interface).
#pragma once

#include <vector>

#include "MeshEdgeCore.h"
#include "kernel/ReMesh.h"

class ReMeshTopologyAccess {
public:
    static ReMeshCore::Progress MakeProgress(ReProgressCallback cb, int from, int to);
    static bool LiveFace(const ReMesh& m, int f);
    static int LiveFaceCount(const ReMesh& m, const ReEdge& e);
    // Direction a -> b in which face f walks edge e; false when e is not one
    // of f's edges.
    static bool EdgeDirectionInFace(const ReMesh& m, int e, int f, int& a, int& b);
    static bool EnsureTopology(ReMesh& m, ReProgressCallback cb);
    // Face-connected pieces; -1 when stopped or the topology cannot be built.
    static int Clusters(ReMesh& m, std::vector<std::vector<int>>& clusters, ReMeshCore::Progress& progress);
    static void FlipFace(ReMesh& m, int f) { m.FlipFaceRecord(f); }
};
