// Delaunay triangulation of points in the plane, by incremental insertion
// (Bowyer-Watson with a vertex at infinity for the outside of the hull) on
// exact orientation and in-circle predicates: the result is a Delaunay
// triangulation of the convex hull of the exact input coordinates, whatever
// their degeneracies (collinear and cocircular points, duplicates).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;
class ReScanLine;

struct ReDelaunay2DParams : ReAlgoParams {
    // Nothing to choose yet; kept for the call's shape.
};

// Refused for fewer than three points off one line, or a coordinate not
// finite.
struct ReDelaunay2DResult : ReAlgoResult {
    // Triangles as indices into the input, counter-clockwise.
    std::vector<std::array<int, 3>> triangles;
    // Inputs equal to an earlier point: in no triangle.
    std::vector<int> duplicates;
};

// Points in insertion order do not matter: the points are inserted along a
// space-filling curve; the triangulation is the same for any input order up
// to the choice among cocircular points.
ReDelaunay2DResult TriangulateDelaunay2D(const std::vector<std::array<double, 2>>& points,
                                         const ReDelaunay2DParams& params = {});

// Exact predicates (exposed for tests): orientation of c against the line
// a -> b (+1 left, -1 right, 0 on it) and the position of d against the
// circle through the counter-clockwise a, b, c (+1 inside, -1 outside, 0 on).
int ReOrient2D(const double a[2], const double b[2], const double c[2]);
int ReInCircle(const double a[2], const double b[2], const double c[2], const double d[2]);
