// A lighter copy of a mesh for drawing while the view moves: about half of
// its faces, over the mesh's own vertex array (no vertex is moved or added).
//
// Vertices are merged in pairs along face sides (a matching: each vertex
// joins at most one other per round, the lower id standing for both), so a
// merged vertex stays within a few edges of where it was.  A
// face keeps its place when its three corners stand for three different
// vertices; the faces along each merged side drop out.  Rounds of matching,
// each over an evenly spread share of the faces sized by what the round
// before removed, bring the count down to the target.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReDisplayCopyParams : ReAlgoParams {
    // Share of the live faces the copy keeps, in (0, 1]; 1 keeps them all.
    double dKeepShare = 0.5;
    // Matching rounds at most (each merges clusters in pairs), at least 1.
    int nMaxRounds = 6;
};

struct ReDisplayCopyResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nLiveFaces = 0;             // live faces of the mesh with valid corners
    std::vector<int> faces;         // three vertex ids per kept face
    std::vector<float> normals;     // unit normal per kept face (zero when degenerate)
    std::vector<int> edges;         // two vertex ids per distinct side of the kept faces
    std::vector<int> representative;  // per vertex: the vertex that stands for it
};

// Refused (nothing built) for a share outside (0, 1] or no rounds.  Deleted
// faces and faces naming a vertex out of range are left out; a mesh without
// live faces gives an empty copy.  The mesh is only read.
ReDisplayCopyResult BuildMeshDisplayCopy(const ReMesh& mesh, const ReDisplayCopyParams& params = {});

// Unit normals of faces given as vertex-id triples, from the mesh's current
// vertex positions (after vertices moved); ids are trusted.
void ComputeDisplayCopyNormals(const ReMesh& mesh, const std::vector<int>& faces, std::vector<float>& normals);

// A 64-bit digest of the mesh's connectivity: face count, each face's three
// vertex ids and deleted flag.  Positions are not part of it.
std::uint64_t MeshConnectivityDigest(const ReMesh& mesh);
