// Boundary smoothing of a mesh before automatic surfacing, and its undo
// (the page smooths, makes its half-edge mesh, then takes the smoothing
// back so that the working mesh is unchanged by a run).
#pragma once

#include <vector>

#include "kernel/ReMeshRecords.h"
#include "kernel/ReTypes.h"

class ReMesh;

// Smooths the open boundary: each of `iterations` passes takes off the
// boundary's teeth, live triangles with two boundary edges whose third edge
// is inner (they are marked deleted, RE_ELEM_DELETED, and their records as
// they were appended to `removed`).  No triangle is added (`added` is left
// as it is; the undo takes it for triangles appended to the face array).
// `faces`, when given, receives the ids of the triangles taken off.
// Vertices do not move; a closed mesh does not change.  `callback` (may be
// null) is asked before each pass; 0 from it stops (what was done stays
// recorded).  Topology (edges) is not rebuilt.  Answers the triangles taken
// off.
int SmoothMeshBoundary(ReMesh& mesh, int iterations, std::vector<ReTriangle>& removed, std::vector<ReTriangle>& added,
                       std::vector<int>* faces = nullptr, ReProgressCallback callback = nullptr);

// Takes back what SmoothMeshBoundary recorded: the triangles of `added` (by
// id, at the end of the face array) leave it, those of `removed` are put
// back as they were; both vectors are emptied.  `edges` is not used (no
// edge changes).  Answers the triangles put back; 0 when a record names no
// triangle of the mesh (nothing changes then).
int UndoMeshBoundarySmoothing(ReMesh& mesh, std::vector<ReTriangle>& removed, std::vector<ReTriangle>& added,
                              std::vector<int>* edges = nullptr);
