// Cutting a mesh along the border of a region drawn on the screen.
//
// A region is an outline drawn in a view (lasso, polygon or rectangle)
// together with the view's model-to-window projection at the time it was
// drawn, so the region can be applied again later, from whatever view is
// current.  A vertex is inside when its projection lies inside the outline
// (even-odd rule); there is no depth test, so the back of the mesh is
// inside too when its projection is.
//
// Selection marks the faces wholly inside and finds the border: inside each
// face that has corners on both sides, the segment between the points where
// its two crossed edges meet the outline.  The cut removes what lies inside:
// faces wholly inside go, crossed faces keep their outside part, split at new
// vertices on the crossed edges (shared by the faces on both sides of an
// edge, so no crack opens), and the mesh is compacted and rebuilt.
#pragma once

#include "kernel/RePoint.h"
#include "kernel/ReProgress.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

class ReMesh;

// One closed outline: integer raster points, the first repeated at the end.
using BorderLoop = std::vector<std::array<int, 2>>;

struct MeshBorderRegion {
    // Model point (x, y, z, 1) to window pixels: row-major 4 x 4; window x is
    // row 0 over row 3, window y (down) row 1 over row 3.  Pixel (i, j) of the
    // outline is the window point (i, j).
    std::array<double, 16> window{};
    std::vector<BorderLoop> loops;  // in raster points: window minus origin
    int x0 = 0, y0 = 0;             // raster origin in window pixels
    int width = 0, height = 0;      // raster rectangle (0, 0)-(width, height)
};

// A region from an outline of window pixels: the raster covers the
// outline's box with a one-pixel margin.  False (region untouched) for two
// points or fewer, or a box at most one pixel wide and high.
bool MakeBorderRegion(const std::vector<std::array<int, 2>>& outline, const std::array<double, 16>& window,
                      MeshBorderRegion& region);

// The window matrix of an OpenGL view: column-major model-view and
// projection matrices and the viewport, window y counted down from the top.
std::array<double, 16> WindowMatrixOf(const double modelView[16], const double projection[16],
                                      const int viewport[4]);

// Raster position of a model point under the region's projection.
std::array<double, 2> ProjectToRaster(const MeshBorderRegion& region, double x, double y, double z);

// Even-odd test of a raster point against each loop in turn: true when the
// point is inside any loop.  A loop of fewer than three points ends the test
// (false for it and every later loop).
bool IsPointInLoops(double x, double y, const std::vector<BorderLoop>& loops);

// First crossing, in loop order, of the raster segment (x0, y0)-(x1, y1)
// with a loop edge; nearly parallel and zero-length edges are skipped.
bool IntersectSegmentWithLoops(double x0, double y0, double x1, double y1, const std::vector<BorderLoop>& loops,
                               std::array<double, 2>& at);

using BorderSegment = std::pair<RePoint<float>, RePoint<float>>;

struct BorderSelectResult {
    int nInsideFaces = 0;                 // live faces wholly inside, now selected
    std::vector<BorderSegment> segments;  // the border through the crossed faces
};

// Marks the live faces wholly inside the region selected (the mesh itself is
// left alone) and returns the border.  The mesh's arrays do not change.
BorderSelectResult SelectFacesInRegion(ReMesh& mesh, const MeshBorderRegion& region);

struct BorderCutResult {
    bool bDone = false;       // false: stopped, or refused for the reason below
    bool bStopped = false;    // the progress stopped it: the mesh is half cut, to be put back
    std::wstring sReason;     // why it was refused (the mesh is as it was)
    int nDeletedFaces = 0;    // faces wholly inside
    int nSplitFaces = 0;      // crossed faces replaced by their outside part
    int nNewVertices = 0;     // vertices made on crossed edges
    int nLiveFacesLeft = 0;
    // For every face of the result, the face of the input it is (part of).
    std::vector<int> faceOrigin;
};

// Cuts the mesh along the region's border and removes what lies inside.
// Faces already marked deleted are dropped by the rebuild as well.  Split
// faces keep their orientation; a new vertex takes the mean colour of its
// edge's ends, and their mean texture coordinates when both ends have them
// on the same texture.  Refused, with the mesh unchanged, when it has no
// topology or a face names a vertex out of range; a stop of `progress`
// leaves the mesh half cut, for the caller to put back from its copy.
BorderCutResult CutMeshAlongRegion(ReMesh& mesh, const MeshBorderRegion& region, const ReProgress& progress = {});
