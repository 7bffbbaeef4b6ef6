// Surface of revolution fitted to a mesh region: the axis from the surface
// normals (every normal line of a surface of revolution meets its axis; a
// linear line complex fitted to them gives it), the profiles from the
// vertices in (height along the axis, distance from it) coordinates, the
// angle from the directions the vertices cover around the axis.  Each
// separate profile gives one surface of its own.
#pragma once

#include <string>
#include <vector>

#include "kernel/ReOwned.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct RevolutionFitParams : ReAlgoParams {
    // As in ExtrusionFitParams.
    double tolerance = 0.0;
    bool relaxed = false;
    double detail = 0.0;
};

struct RevolutionFitResult : ReAlgoResult {
    ReVector<double> axisPoint;      // the axis point nearest the region's centroid
    ReVector<double> axisDirection;  // unit
    // One surface per profile, the longest first: the profile in the plane
    // through the axis at the start of the covered angle, the axis from the
    // lowest to the highest profile point, start angle 0 and end angle the
    // covered angle (2 pi when the region goes all round), radius the mean
    // distance of the profile's vertices from the axis.
    std::vector<ReOwned<ReRevolveSurface>> surfaces;
    double rms = 0.0;
    double maxDeviation = 0.0;
    double noise = 0.0;
    double tolerance = 0.0;
};

// Fits the listed faces (all live faces when faces is null).  Refused when an
// id or a vertex is out of range, fewer than 20 faces are left, the axis is
// not determined (planes, spheres), no profile forms, or the rms of the
// vertices or of the faces' centres (beyond a flat face's sag) exceeds the
// tolerance.  The mesh is only read.
RevolutionFitResult FitRevolutionToMesh(const ReMesh& mesh, const std::vector<int>* faces,
                                        const RevolutionFitParams& params = {});
