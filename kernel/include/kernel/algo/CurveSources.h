// Ordered point sequences that curves are fitted to: the cuts of a mesh or
// a point cloud by a family of parallel planes, and the border loops of a
// mesh.
//
// Parallel sections sort the faces (or points) by their height along the
// planes' normal once, so each plane looks only at the faces that span its
// height: a hundred sections cost little more than one pass over the faces.
#pragma once

#include <string>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/RePoint.h"
#include "kernel/ReProgress.h"

class ReMesh;
class RePointCloud;

struct ReParallelSectionParams {
    // Plane k passes through origin + (k * dSpacing) * direction with the
    // direction as its normal.  The direction is normalised here; a zero or
    // non-finite one is refused.  dSpacing is in model units and may be 0
    // (every plane the same) or negative (planes against the direction).
    RePoint<double> origin;
    ReVector<double> direction;
    double dSpacing = 0.0;
    // Number of planes, 1 .. 100000; others are refused.
    int nPlanes = 0;
    // Point clouds only: full width of the slab about each plane (model
    // units); <= 0 is refused for clouds.
    double dThickness = 0.0;
    // Threads for the per-plane work: 0 = by size, 1 = this thread only.  The
    // result does not depend on it.
    int nThreads = 0;
    // Progress and stop of the mesh sections (reported between passes).
    ReProgress progress;
};

// One ordered point sequence.  A closed one repeats its first point at the
// end.  nPlane is the index of the plane that cut it (-1 for borders).
struct ReSectionCurve {
    std::vector<RePoint<double>> points;
    bool bClosed = false;
    int nPlane = -1;
};

struct ReParallelSectionResult {
    bool bDone = false;
    bool bStopped = false;             // the progress asked to stop: no curves
    std::wstring sReason;              // why it was refused
    std::vector<RePlane> planes;       // the planes, in order
    std::vector<ReSectionCurve> curves;  // by plane, then in each cut's own order
    long long nFacesTested = 0;        // faces (or points) looked at over all planes
};

// Mesh sections; each plane's cut follows SectionMeshByPlane.  Pieces of
// fewer than two distinct points are dropped.
ReParallelSectionResult SectionMeshByParallelPlanes(const ReMesh& mesh, const ReParallelSectionParams& params);

// Point-cloud sections; each plane's slab follows SliceCloudByPlane, split
// into its pieces.  Pieces of fewer than two points are dropped.
ReParallelSectionResult SectionCloudByParallelPlanes(const RePointCloud& cloud, const ReParallelSectionParams& params);

struct ReBorderCurvesResult {
    bool bDone = false;
    std::wstring sReason;
    std::vector<ReSectionCurve> curves;  // closed loops repeat their first point
    std::vector<std::vector<int>> loops;  // the vertex ids of each curve (no repeat)
};

// The border loops of a mesh (edges with one live face), each followed in the
// faces' direction.  A closed mesh gives none.  Builds the mesh's topology
// when it has none yet.
ReBorderCurvesResult FindMeshBorderCurves(ReMesh& mesh);
