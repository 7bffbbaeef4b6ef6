// Keeping a mesh's analysis (ReMesh::Analysis: counts, element flags,
// manifold tag) current through an edit that only appends faces and
// vertices around a known set of existing vertices, as a hole fill does:
// what such an edit can change is counted over those vertices' edges before
// and after it, in place of a pass over the whole mesh.
//
//     ReAnalysisShare before = AnalysisShareAround(mesh, rimVertices);
//     ... append faces (corners: rim vertices and new ones) and vertices ...
//     UpdateAnalysisAfterAppend(mesh, before, firstNewFace, firstNewVertex);
//
// The result is the whole-mesh analysis's exactly, provided the mesh's
// analysis was current before the edit.  Whatever the update cannot account
// for locally (no topology, non-manifold or unoriented elements near the
// edit, a new face on a vertex outside the set, a piece or loop it cannot
// follow) makes it run the whole analysis instead.
#pragma once

#include <vector>

class ReMesh;

struct ReAnalysisShare {
    std::vector<int> vertices;  // the set, sorted, without repeats
    int nFaces = 0;             // face and vertex counts of the mesh
    int nVertices = 0;
    bool usable = false;        // false: the update runs the whole analysis
    // The set's share of the counts.
    int liveVertices = 0, isolated = 0, badVertices = 0;
    int liveEdges = 0, boundaryEdges = 0, badEdges = 0, inconsistent = 0;
    // Per vertex of the set: its boundary edges and corner groups.
    std::vector<int> boundaryDegree, groups;
    // Boundary edges among the set, as vertex pairs (each once).
    std::vector<std::pair<int, int>> boundary;
};

// The share of the analysis held by the listed vertices and their edges.
ReAnalysisShare AnalysisShareAround(const ReMesh& mesh, const std::vector<int>& vertices);

// Brings the analysis up to date after faces [firstNewFace, count) and
// vertices [firstNewVertex, count) were appended; returns the manifold tag
// as ReMesh::Analysis does.
int UpdateAnalysisAfterAppend(ReMesh& mesh, const ReAnalysisShare& before, int firstNewFace, int firstNewVertex);
