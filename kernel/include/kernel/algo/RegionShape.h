// Shape of one region of a mesh: which kind of surface its faces follow
// (from the Gauss image, the unit normals of its faces, and surface fits),
// and whether its triangles look tessellated from CAD geometry rather than
// scanned.
#pragma once

#include <string>
#include <vector>

#include "kernel/ReTypes.h"
#include "kernel/ReVector.h"
#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct RegionShapeParams : ReAlgoParams {
    // Distance tolerance of the fits, model units; 0 or less: three times
    // the measured noise, at least 1e-4 of the region's bounding-box
    // diagonal.  A kind is reported only when its rms distance is within it.
    double distanceTolerance = 0.0;
};

struct RegionShapeResult : ReAlgoResult {
    // OT_QUADRICPLANE, OT_QUADRICSPHERE, OT_QUADRICCYLINDER, OT_QUADRICCONE,
    // or OT_UNKNOWN when no one of them explains the region.
    ObjectType type = OT_UNKNOWN;
    double rms = 0.0;        // of the reported kind's fit (of the best fit for OT_UNKNOWN)
    double noise = 0.0;      // measured noise, model units
    double tolerance = 0.0;  // as used
    // The fitted surface: plane point and normal; sphere centre; cylinder
    // axis point and direction; cone apex and axis (into the cone).
    ReVector<double> origin;
    ReVector<double> axis;
    double radius = 0.0;  // sphere, cylinder
    double angle = 0.0;   // cone half-angle, radians
};

// Classifies the listed faces (deleted and repeated ids skipped).  Refused
// when an id is out of range, a face names a vertex out of range, or fewer
// than four faces are left.  The mesh is only read.
RegionShapeResult ClassifyRegionShape(const ReMesh& mesh, const std::vector<int>& faces,
                                      const RegionShapeParams& params = {});

// Share of the faces' area in triangles whose aspect ratio (longest edge over
// the height onto it; 1.15 for an equilateral triangle) exceeds aspectRatio.
// 0 for no area.
double ElongatedAreaShare(const ReMesh& mesh, const std::vector<int>& faces, double aspectRatio);
