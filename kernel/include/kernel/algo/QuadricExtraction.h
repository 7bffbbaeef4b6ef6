// The fits behind the extraction calls (a plane, cylinder, cone or sphere
// from a point cloud, a torus from a mesh), with why a fit was refused.
// RePointCloud::ExtractPlane ... and ReTorusSurface::s_ExtractSurface are
// these calls with the reason dropped.
#pragma once

#include <memory>

#include "kernel/ReTypes.h"
#include "kernel/algo/FitPrimitive.h"
#include "kernel/algo/ReAlgorithm.h"

class ReEntity;
class ReMesh;
class RePointCloud;

struct ReExtractParams : ReAlgoParams {
    // 0: the automatic extraction's fit, refused unless it lies within a few
    // noise widths of the points; otherwise the kind's best fit.
    int flag = 0;
    // Steps of the iterative fit at most; a fit still moving after them has
    // not converged and is refused.
    int maxIterations = 100;
};

struct ReExtractResult : ReAlgoResult {
    ReFitRefusal refusal = ReFitRefusal::None;
    std::unique_ptr<ReEntity> surface;  // null unless done
    double error = 0.0;                 // RMS distance of the points, model units
    double maxDeviation = 0.0;
};

// The fewest points that fix a surface of the kind with room for their noise:
// twice its parameters for a curved kind (sphere 8, cylinder 10, cone 12,
// torus 14); 3 for a plane; 0 for a kind that is not fitted here.
int ReExtractionMinimumPoints(ObjectType kind);

// A plane, cylinder, cone or sphere (by its ObjectType) fitted to a cloud's
// points.  A curved kind is refused on fewer points than the kind's minimum
// and where the points are flat within their noise: where the least-squares
// plane lies about as close to them as the curved fit (a small patch of a
// large radius, or the noise of a plane fitted as a curve).
ReExtractResult ReExtractQuadric(const RePointCloud& cloud, ObjectType kind, const ReExtractParams& params = {});

// A torus fitted to a mesh's vertices (area-weighted), with the same tests.
ReExtractResult ReExtractTorus(const ReMesh& mesh, const ReExtractParams& params = {});

// The kernel surface of a primitive fit (plane, cylinder, cone, sphere or
// torus), spanning the extent of the points it was fitted to; null for a
// fit that was not done.
std::unique_ptr<ReEntity> ReSurfaceFromFit(const FitPrimitiveResult& fit);
