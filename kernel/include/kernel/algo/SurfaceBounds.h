// A fitted surface bounded to the points it was fitted to: its extents
// (parameter ranges) cover the points projected onto it, grown by a margin
// the user trims away later.
#pragma once

#include <array>
#include <vector>

#include "kernel/ReEntity.h"
#include "kernel/ReOwned.h"
#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"

struct SurfaceBoundsParams : ReAlgoParams {
    // How far the surface reaches past the outermost projected point, in
    // model units, measured along the surface (an arc about an axis: on its
    // widest circle, so that no part reaches further); 0 stops at the points.
    // Negative or not finite: refused.
    double margin = 0.0;
    // Optional: the triangles the points come from, three indices into the
    // points each.  A plane then also gets the outline of the triangles
    // grown by the margin (its holes included) as the part of its rectangle
    // it covers, and a cylinder, cone, sphere or torus the pieces that cover
    // the triangles' footprint in its parameters; indices out of range:
    // refused.
    std::vector<std::array<int, 3>> triangles;
    // Whether the pieces of a curved surface are wanted (with triangles
    // given); a caller that needs only the surface's extents leaves them out.
    bool pieces = true;
};

struct SurfaceBoundsResult : ReAlgoResult {
    // Whether the surface's extents changed.
    bool changed = false;
    // A plane bounded with its triangles: the part of its rectangle it
    // covers, closed polygons in the plane (the last point joins the
    // first), the first the outer one, the others holes in it.  Empty: the
    // whole rectangle.
    std::vector<std::vector<RePoint<double>>> outline;
    // A cylinder, cone, sphere, torus or sweep (compound sweeps part by
    // part) bounded with its triangles whose footprint in its parameters is
    // not a rectangle (an L, a slanted cut, a band ending in a corner):
    // copies of the surface (or of its parts), each bounded to a rectangle
    // in its parameters, that together cover the triangles and lie within
    // the margin of them (a footprint that would take more than 24: within
    // the least more of it that 24 take).  Empty: the surface's own
    // rectangle lies within one and a half margins of the footprint (as a
    // plane's outline may), or pieces would be about as large.
    std::vector<ReOwned<ReEntity>> pieces;
};

// Sets the extents of the surface from the points; the shape (position,
// axis, radii, control net inside the range) stays as it is.
//  - plane: the rectangle holding the points in the plane, along the
//    model's axes where that is within a few per cent of the smallest one;
//    with the triangles, the outline of their projection grown by the
//    margin (to within a two-hundred-and-fiftieth of the rectangle's
//    longer side, at most half the margin), one outer polygon and its holes
//    (none where the triangles fall into pieces farther apart than two
//    margins: the rectangle then);
//  - cylinder, cone, sphere, torus, sweeps: as below; with the triangles
//    also the pieces covering their footprint (angle about the axis ×
//    length along it or along the side; angle about the pole × angle from
//    it; the two angles of a torus; length along a profile × height, or
//    angle about the axis × length along the profile), marked on a grid of
//    cells as a plane's outline, the angle wrapping round where the
//    surface goes all round, cut into strips of rectangles each within the
//    margin;
//  - cylinder, cone: the length along the axis (a cone: along its side,
//    from the points' feet on it) and the arc about it (the whole turn when
//    the points leave a gap no wider than two margins; a cone never runs
//    past its apex);
//  - sphere: the piece between two angles from a pole and an arc about it,
//    the pole chosen so that the piece is smallest (a band is not a cap);
//  - torus: the arc about the axis and the arc of the profile circle;
//  - extrusion: the profile cut to the points' feet along it and the
//    length along the direction from their heights (a profile in a plane
//    across the direction, as the fits make them);
//  - surface of revolution: the profile cut to the points' feet along it
//    (the points turned into its half-plane) and the arc about the axis;
//  - compound extrusion or revolution: each part to the points whose
//    nearest part it is;
//  - free-form B-spline: the part of the surface over the parameter box of
//    the points' closest points (knot insertion: the same points in the
//    same parameters).
// Refused, surface unchanged: no points, another kind of surface, a
// degenerate surface (zero radius, zero normal, an incomplete B-spline).
SurfaceBoundsResult BoundSurfaceToPoints(ReEntity& surface, const std::vector<RePoint<double>>& points,
                                         const SurfaceBoundsParams& params);
