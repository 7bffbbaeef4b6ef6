// Extrusion fitted to a mesh region: the sweep direction from the Gauss image
// (the surface normals of an extrusion are all perpendicular to it), the
// profiles from the vertices projected along it.  Each separate profile (a
// tube has two) gives one extrusion of its own.
#pragma once

#include <string>
#include <vector>

#include "kernel/ReOwned.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ExtrusionFitParams : ReAlgoParams {
    // Largest rms distance of the vertices from the fitted surfaces, model
    // units; 0 or less: 2.5 times the measured noise, at least 2e-4 times the
    // bounding-box diagonal (relaxed: four times that, at least 1e-3).
    double tolerance = 0.0;
    bool relaxed = false;
    // Size of the detail the profiles keep, model units; 0 or less: the
    // larger of 1.5 mean edge lengths and 4 noise levels.
    double detail = 0.0;
};

struct ExtrusionFitResult : ReAlgoResult {
    ReVector<double> direction;  // unit sweep direction
    // One surface per profile, the longest profile first: the profile (a
    // curve in its plane, perpendicular to the direction) at the low end of
    // the region, a copy of it at the high end as reference curve, the
    // length between them; offset and second length 0.
    std::vector<ReOwned<ReExtrudeSurface>> surfaces;
    double rms = 0.0;           // distances of the vertices from the surfaces
    double maxDeviation = 0.0;
    double noise = 0.0;         // measured
    double tolerance = 0.0;     // as used
};

// Fits the listed faces (all live faces when faces is null; deleted and
// repeated ids skipped).  Refused when an id or a vertex is out of range,
// fewer than 20 faces are left, the faces are planar (no direction), the
// projected vertices form no profile, or the rms of the vertices or of the
// faces' centres (beyond a flat face's sag) exceeds the tolerance.  The
// mesh is only read.
ExtrusionFitResult FitExtrusionToMesh(const ReMesh& mesh, const std::vector<int>* faces,
                                      const ExtrusionFitParams& params = {});
