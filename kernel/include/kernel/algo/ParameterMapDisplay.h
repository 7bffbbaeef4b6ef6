// The picture of the parameter map: the region's vertices at their surface
// points, the parts of the parameter square the region does not reach
// filled with surface samples, the region's boundary laid densely, the
// whole thinned to about one point per cell of an 81 x 81 grid and
// triangulated in the parameter square; triangles outside the region's
// footprint are left out.  Every point carries the distance band it is
// drawn in (0 farthest .. 27 nearest, 28 none).
//
// The footprint is a 51 x 51 coverage grid of the unit square: a cell point
// is covered when the image of a region triangle holds it (widened by half
// a cell).  A Delaunay triangle is kept when its centroid is covered; a
// triangle left out next to a kept one comes back across an edge between
// two region points when its third corner is an inner region vertex (the
// coarse grid misses thin parts of the region), never across the region's
// boundary.
//
// Preconditions: `map` is the region's vertex map (its unit parameters are
// used) and `bands` holds a band per region vertex.  Refused (reason in
// words) when fewer than three points can be triangulated.
#pragma once

#include <array>
#include <vector>

#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"
#include "kernel/algo/SurfaceParameterMap.h"

class ReBSurface;
class ReMesh;

struct UVMapDisplayParams : ReAlgoParams {
    int coverageCells = 50;      // coverage grid: (n + 1) x (n + 1) points
    int sampleCells = 19;        // surface samples: (n + 1) x (n + 1)
    int thinCells = 80;          // thinning buckets: (n + 1) x (n + 1)
    double thinTolerance = 0.02;  // in the unit square
    double boundaryStep = 0.02;   // spacing of the boundary points, unit square
};

struct UVMapDisplayResult : ReAlgoResult {
    // Kinds of the triangulated points.
    enum Kind : char { Vertex, Boundary, Surface };
    std::vector<std::array<double, 2>> uv;  // unit square
    std::vector<RePoint<double>> point;     // on the surface
    std::vector<int> band;
    std::vector<char> kind;
    std::vector<int> vertex;  // region vertex (Vertex), or -1
    // Triangles (indices into the points); excluded[t] set for those outside
    // the footprint, which are not drawn.
    std::vector<std::array<int, 3>> triangles;
    std::vector<char> excluded;
    // The coverage grid, (coverageCells + 1)^2 flags, rows by u.
    std::vector<char> covered;
    // The region's boundary loops on the surface (each closed: its last
    // point joins its first), with the points laid between the vertices.
    std::vector<std::vector<RePoint<double>>> loops;
    int nKept = 0;
};

UVMapDisplayResult BuildParameterMapDisplay(const ReBSurface& surface, const ReMesh& region,
                                            const UVParameterMapResult& map, const std::vector<int>& bands,
                                            const UVMapDisplayParams& params = {});
