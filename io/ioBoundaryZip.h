// Closing the seams between scans: nearby boundary vertices are welded one
// pair at a time; removed elements are only flagged and listed, and the
// compaction operations take each listed element out of the arrays later.
#pragma once

#include <utility>
#include <vector>

#include "kernel/ReMesh.h"

struct WeldCandidate {
    double distance = 0.0;
    int firstPosition = -1;
    int secondPosition = -1;
    int firstVertex = -1;
    int secondVertex = -1;
};

// Collapses the two vertices into the smaller id at their midpoint.  The
// joining edge and its triangles are deleted, duplicate edges through common
// neighbours are folded together.  keptOut is -1 unless the weld was made;
// noCommonNeighbourOut is 1 when the vertices shared no neighbour.
bool WeldVertexPair(ReMesh& mesh, int vertexA, int vertexB, int& keptOut, BYTE& noCommonNeighbourOut,
                    std::vector<int>& deletedVertices, std::vector<int>& deletedEdges,
                    std::vector<int>& deletedTriangles);

// Welds close pairs (within 2/3 of the tolerance), nearest first, one vertex
// from each of the two loops; removed vertices become -1 in their loop.
bool ZipBoundaryPair(ReMesh& mesh, const std::pair<int, int>& loopPair, std::vector<std::vector<int>>& loops,
                     double tolerance, std::vector<int>& deletedVertices, std::vector<int>& deletedEdges,
                     std::vector<int>& deletedTriangles, std::vector<int>& weldedVertices);
// The same for pairs taken from one loop (slits and pinched holes).
bool ZipBoundaryLoop(ReMesh& mesh, int loopIndex, std::vector<std::vector<int>>& loops, double tolerance,
                     std::vector<int>& deletedVertices, std::vector<int>& deletedEdges,
                     std::vector<int>& deletedTriangles, std::vector<int>& weldedVertices);

// Remove one deleted element by moving the last live one into its slot;
// true when the count changed.
bool CompactDeletedTriangle(ReMesh& mesh, int id);
bool CompactDeletedEdge(ReMesh& mesh, int id);
bool CompactDeletedVertex(ReMesh& mesh, int id);
