// A fitted surface bounded to the points it was fitted to: its extents
// (parameter ranges) cover the points projected onto it, grown by a margin
// the user trims away later.
#pragma once

#include <vector>

#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"

class ReEntity;

struct SurfaceBoundsParams : ReAlgoParams {
    // How far the surface reaches past the outermost projected point, in
    // model units, measured along the surface (an arc about an axis: on its
    // widest circle, so that no part reaches further); 0 stops at the points.
    // Negative or not finite: refused.
    double margin = 0.0;
};

struct SurfaceBoundsResult : ReAlgoResult {
    // Whether the surface's extents changed.
    bool changed = false;
};

// Sets the extents of the surface from the points; the shape (position,
// axis, radii, control net inside the range) stays as it is.
//  - plane: the rectangle holding the points in the plane, along the
//    model's axes where that is within a few per cent of the smallest one;
//  - cylinder, cone: the length along the axis (a cone: along its side,
//    from the points' feet on it) and the arc about it (the whole turn when
//    the points leave a gap no wider than two margins; a cone never runs
//    past its apex);
//  - sphere: the piece between two angles from a pole and an arc about it,
//    the pole chosen so that the piece is smallest (a band is not a cap);
//  - torus: the arc about the axis and the arc of the profile circle;
//  - free-form B-spline: the part of the surface over the parameter box of
//    the points' closest points (knot insertion: the same points in the
//    same parameters).
// Refused, surface unchanged: no points, another kind of surface, a
// degenerate surface (zero radius, zero normal, an incomplete B-spline).
SurfaceBoundsResult BoundSurfaceToPoints(ReEntity& surface, const std::vector<RePoint<double>>& points,
                                         const SurfaceBoundsParams& params);
