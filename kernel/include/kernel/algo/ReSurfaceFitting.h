// Free-form surface fitting of mesh regions (the call the surface pages make;
// the algorithm and its full parameters are in kernel/algo/SurfaceFitting.h).
#pragma once

class ReBSurface;
class ReMesh;

class ReSurfaceFitting {
public:
    // A B-spline surface (bicubic, clamped knots on [0, 1] x [0, 1]) within
    // `tolerance` (model units; <= 0: 1e-3 of the mesh's diagonal) of every
    // vertex of the mesh's live faces, faired by `smoothing` (0 .. 1).  With
    // bRefine false the surface is fitted once at the initial knots; with
    // bHoldBoundary the mesh's boundary vertices weigh 100 times the others.
    // meanDistance and maxDistance receive the distances of the vertices to
    // the surface at their parameters.  The surface belongs to the caller; it
    // is returned also when the limits stopped the refinement before the
    // tolerance was met (the distances tell).  Null when the mesh cannot be
    // fitted (see FitSurfaceToMesh); the figures are then unchanged.
    static ReBSurface* s_FitSurfaceForMesh(const ReMesh* mesh, double tolerance, double smoothing,
                                           double& meanDistance, double& maxDistance, bool bRefine = true,
                                           bool bHoldBoundary = false);
};
