// Cutting a mesh, or one region of it, by one or more planes into pieces:
// the connected sets of faces that lie on the same side of every plane.
#pragma once

#include <vector>

#include "kernel/ReGeometry.h"

class ReMesh;

struct SplitPiecesResult {
    // Face lists of the pieces: for one plane the pieces on its negative
    // side first, then those on its positive side; each side's pieces in
    // the order of their first face.
    std::vector<std::vector<int>> pieces;
    // Per piece a colour index into s_PieceColors: with two pieces the
    // positive side gets entry 0 and the negative side entry 1, else piece
    // i starts with i mod 16; then each piece is moved off the colours of
    // the regions touching it (ColourSplitRegions).
    std::vector<int> colours;
    int nCutFaces = 0;
};

// Cuts `region` (empty: every face of the mesh) by each plane in turn.  The
// faces of `others` (the face lists of the mesh's other sub-meshes, with
// their colour indices, -1 for a colour outside the table) that lie across
// a cut edge are cut too and stay in their lists, so every list keeps its
// surface whole; faces of no list across a cut edge are cut as well.
SplitPiecesResult SplitMeshWithPlanes(ReMesh& mesh, const std::vector<RePlane>& planes, std::vector<int> region,
                                      std::vector<std::vector<int>>& others, const std::vector<int>& otherColours);
