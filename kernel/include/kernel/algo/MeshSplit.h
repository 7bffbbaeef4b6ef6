// Splitting a mesh by a plane: faces the plane crosses are cut along it,
// and the faces on each side are grouped into connected pieces.
//
// A vertex counts as on the plane when its distance from it is at most a
// millionth of the mesh's box diagonal (a cut closer to a corner would round
// onto the corner).  A crossed edge gets one new vertex, computed once from the edge's
// ends and projected onto the plane in double precision; it is stored in
// single precision like every vertex, so it lies on the plane to within the
// rounding of its coordinates (exactly for a plane normal to an axis at a
// representable offset).  Cut faces keep their orientation.
#pragma once

#include <array>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;
class RePlane;

struct ReMeshSplitParams : ReAlgoParams {
    // Faces to cut and group; empty: every live face.  Faces outside the
    // list are neither cut nor put in a piece; an edge they share with a
    // cut face is split too, so their sides stay joined (they are split in
    // two at the new vertex as well).
    std::vector<int> faces;
};

struct ReMeshSplitResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    // Face indices of each piece, ascending: the pieces on the normal's side
    // first, each side's pieces in the order of their lowest face.
    std::vector<std::vector<int>> pieces;
    std::vector<int> pieceSide;  // +1 or -1 per piece
    // The edit as vertex triples, for an undo record: the faces taken out
    // and the faces put in.
    std::vector<std::array<int, 3>> removedFaces, addedFaces;
    int nFirstNewVertex = 0;  // new vertices are [nFirstNewVertex, vertex count)
    // The face each new face was cut from: faces [nFirstNewFace, face
    // count) come from faceOrigin[f - nFirstNewFace] (a cut face keeps its
    // index for one of its parts).
    int nFirstNewFace = 0;
    std::vector<int> faceOrigin;
    int nCutFaces = 0;
};

// Refused (mesh unchanged) for a plane without a normal or a face naming a
// vertex out of range.  Stopped only before any change.  After a change
// the mesh's topology and face normals are rebuilt.
ReMeshSplitResult SplitMeshByPlane(ReMesh& mesh, const RePlane& plane, const ReMeshSplitParams& params = {});
