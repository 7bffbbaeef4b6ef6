// A coarse copy of a mesh for drawing it small: the vertices are gathered
// into the cells of a cubic grid, each cell's vertices stand as one at their
// mean, and the faces left with three different cells are kept once for
// each set of three cells.
//
// Every copy vertex lies inside its cell, so the copy's surface stays within
// about one cell diagonal of the mesh's: drawn with cells of a pixel, it
// shows the mesh's outline to within a pixel or two.  The copy's vertex
// normals are the sums of the mesh's face normals (area-weighted) over each
// cell, so it shades like the mesh.  The result is the same on any thread
// count.
#pragma once

#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReClusterCopyParams : ReAlgoParams {
    // Edge of a grid cell in model units; must be positive and finite.  The
    // grid's cells are [k h, (k + 1) h) along each axis.
    double dCellSize = 0;
};

struct ReClusterCopyResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nLiveFaces = 0;           // faces drawn from: live, corners in range and finite
    std::vector<float> positions; // 3 per copy vertex: the mean of its cell's vertices
    std::vector<float> normals;   // 3 per copy vertex: unit, or 0 0 0 where the sum vanishes
    std::vector<int> faces;       // 3 copy vertex ids per kept face, in three runs (below)
    // Each kept face stands for the mesh's faces on its set of cells, each
    // of which runs round the cells one way or the other.  The forward run
    // (the first nForwardFaces faces) holds the faces drawn the way most of
    // those run, the reversed run (the next nReversedFaces) those drawn the
    // other way, the balanced run (the rest) those whose faces run as often
    // each way.
    int nForwardFaces = 0;
    int nReversedFaces = 0;
    // +1 or -1 when the kept faces, each counted by its weight (how many
    // more of its faces run the way it is drawn than the other way: above
    // zero in the forward run, below in the reversed), close up (each edge
    // is met as often in one direction as in the other) around a positive
    // or a negative volume; 0 when they do not close up.  A copy of a closed
    // mesh closes up.  A line from outside the copy's box to outside it
    // that crosses such a copy (away from its edges) crosses weighted faces
    // counted both ways, so a drawer may leave out the weighted faces whose
    // counted turning faces away from the eye (the balanced run drawn
    // whole) and still cover the same pixels.
    int closedOrientation = 0;
};

// Refused (nothing built) for a cell that is not positive and finite, or so
// small against the coordinates that a cell number would not fit 30 bits.
// Only vertices at corners of live faces with finite, in-range corners take
// part; deleted faces are left out.  The mesh is only read.  The first face
// (in the mesh's face order) on each set of three cells
// stands for the others, its corners turned so that the lowest id comes
// first, and the other way round when its own normal points away from the
// sum of its corners' normals.  Kept faces come run by run, each run in
// the mesh's face order.  Copy vertices are those the kept faces use,
// numbered in the order the faces first use them.
ReClusterCopyResult BuildMeshClusterCopy(const ReMesh& mesh, const ReClusterCopyParams& params);
