// Free-form B-spline surface fitting to a mesh or a point set within a
// tolerance.
//
// The points get parameters in the unit square: by projection onto their
// best-fit plane when that is one-to-one (a height field over the plane),
// otherwise, for a mesh, by a convex-combination map of the mesh onto the
// square (its boundary loop onto the square's edges).  A clamped B-spline
// surface of the given degree over [0, 1] x [0, 1] is then fitted by
// weighted least squares plus a fairing term (the thin-plate energy
// integral of the surface), the parameters are corrected by projecting
// every point onto the surface, and knots are inserted in the spans whose
// points stay farther than the tolerance, until every point lies within the
// tolerance of the surface at its parameters or the limits are reached.
//
// Scanned meshes scatter about the surface they sample.  Before splitting
// spans the fit of a mesh measures that scatter (the noise) in the points'
// distances from the surface, and a span is split only where the distances
// are more than the noise explains: where the points cannot all come within
// the tolerance because of noise alone, the surface stays smooth through the
// middle of the points rather than following each of them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kernel/RePoint.h"
#include "kernel/ReTypes.h"
#include "kernel/algo/ReAlgorithm.h"

class ReBSurface;
class ReMesh;

enum class ReSurfaceParameterisation {
    Auto,   // the plane when one-to-one and filling its square, else the mesh map (points: the plane)
    Plane,  // projection onto the best-fit plane
    Mesh,   // convex-combination map of the mesh onto the square (meshes only)
};

struct ReSurfaceFitParams : ReAlgoParams {
    // Largest distance allowed between a point and the surface (at the
    // point's parameters); absolute, model units.  <= 0: 1e-3 of the
    // diagonal of the points' box.
    double dTolerance = 0.0;
    // Fairing, 0 .. 1 (default 0.3): weight of the thin-plate energy
    // against the distances, 0 keeping only a vanishing regulariser.  Lowered
    // by itself when the knot limit is reached before the tolerance is met.
    double dSmoothing = 0.3;
    // Degree in both directions, 2 .. 5 (default 3).
    int nDegree = 3;
    // Knot spans per direction at the start; 0 picks from the point count.
    int nInitialSpans = 0;
    // Knot spans per direction at most (default 96).
    int nMaxSpans = 96;
    // Insert knots where the tolerance is not met (default); false: one
    // fit at the initial knots.
    bool bRefine = true;
    // Fit-and-correct rounds at most (each: one solve, one parameter
    // correction, one knot insertion); default 12.
    int nMaxRounds = 12;
    // Weight of the points on the mesh boundary (the others weigh 1); above
    // 1 it pulls the surface's edge region onto the mesh's boundary.
    double dBoundaryWeight = 1.0;
    ReSurfaceParameterisation eParameterisation = ReSurfaceParameterisation::Auto;
    // threads serve the per-point passes; progress is asked between whole
    // rounds.
};

// Done: a surface is returned, bToleranceMet telling whether every point
// lies within the tolerance (false: the limits were reached first, or the
// points' noise is larger than the tolerance (bNoiseLimited), and this is
// the best surface).  Stopped: between rounds, the last surface is
// returned.  Refused: see reason; no surface.
struct ReSurfaceFitResult : ReAlgoResult {
    bool bToleranceMet = false;
    // The surface (degree as asked, clamped knots on [0, 1]); null when refused.
    std::unique_ptr<ReBSurface> pSurface;
    // Parameters of every input point (mesh vertex); NaN for vertices no live
    // face uses.
    std::vector<std::array<double, 2>> params;
    // Distances between the points and the surface at their parameters (an
    // upper bound of the distance to the surface).
    double dMeanDistance = 0.0;
    double dMaxDistance = 0.0;
    double dTolerance = 0.0;  // the tolerance used
    // Noise of the mesh's vertices (model units): their scatter about the
    // surface beyond what is smooth across a few vertices, measured when the
    // tolerance was not met at once; 0 when not measured (and for point sets).
    double dNoise = 0.0;
    // The refinement stopped because the distances left beyond the tolerance
    // are the noise's.
    bool bNoiseLimited = false;
    int nSpansU = 0;
    int nSpansV = 0;
    int nRounds = 0;
    bool bMeshParameterisation = false;

    ReSurfaceFitResult();
    ReSurfaceFitResult(ReSurfaceFitResult&&) noexcept;
    ReSurfaceFitResult& operator=(ReSurfaceFitResult&&) noexcept;
    ~ReSurfaceFitResult();
};

// Fits the vertices of the mesh's live faces; vertices of deleted faces and
// unused vertices are left out.  The mesh is only read.  Refused for fewer
// than 3 faces, points on one line, or, when the plane does not do, a mesh
// that cannot be mapped onto the square: not one connected piece, without a
// boundary, or a band between two boundary loops (a tube).  Holes inside
// the boundary are mapped over.
ReSurfaceFitResult FitSurfaceToMesh(const ReMesh& mesh, const ReSurfaceFitParams& params = {});

// Fits a point set (plane parameterisation only).  Refused for fewer than 4
// points or points on one line.
ReSurfaceFitResult FitSurfaceToPoints(const std::vector<RePoint<double>>& points,
                                      const ReSurfaceFitParams& params = {});
