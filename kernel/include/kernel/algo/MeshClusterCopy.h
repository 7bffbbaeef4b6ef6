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

class ReMesh;

struct ReClusterCopyParams {
    // Edge of a grid cell in model units; must be positive and finite.  The
    // grid's cells are [k h, (k + 1) h) along each axis.
    double dCellSize = 0;
    // Threads; 0 picks them by the mesh's size.
    int nThreads = 0;
};

struct ReClusterCopyResult {
    enum class Status { Done, Refused };
    Status status = Status::Refused;
    const char* reason = "";
    int nLiveFaces = 0;           // faces drawn from: live, corners in range and finite
    std::vector<float> positions; // 3 per copy vertex: the mean of its cell's vertices
    std::vector<float> normals;   // 3 per copy vertex: unit, or 0 0 0 where the sum vanishes
    std::vector<int> faces;       // 3 copy vertex ids per kept face
};

// Refused (nothing built) for a cell that is not positive and finite, or so
// small against the coordinates that a cell number would not fit 30 bits.
// Only vertices at corners of live faces with finite, in-range corners take
// part; deleted faces are left out.  The mesh is only read.  Kept faces
// follow the mesh's face order: the first face on each set of three cells
// stands for the others, its corners turned so that the lowest id comes
// first, and the other way round when its own normal points away from the
// sum of its corners' normals.  Copy vertices are those the kept faces use,
// numbered in the order the faces first use them.
ReClusterCopyResult BuildMeshClusterCopy(const ReMesh& mesh, const ReClusterCopyParams& params);
