// Surface reconstruction from a point cloud by advancing front: the surface
// grows over the 3D Delaunay triangulation of the points, facet by facet,
// preferring facets with the smallest empty circumsphere.  The mesh's
// vertices are the cloud's points themselves.
#pragma once

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;
class RePointCloud;

struct ReReconstructParams : ReAlgoParams {
    // Facets whose circumradius exceeds this many times the shortest edge
    // of their neighbourhood are not taken (larger: bridges wider gaps).
    double dRadiusRatioBound = 5.0;
    // Sharpest angle allowed between a new facet and its neighbour on the
    // front, in radians (0 .. pi/2).
    double dBeta = 0.52;
    // Facets with an edge longer than this many times the spacing of the
    // points at their corners are not taken, so that an open scan's cut
    // edges and holes stay open (0: no bound).
    double dEdgeSpacingBound = 5.0;
};

struct ReReconstructResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nFaces = 0;
    int nVertices = 0;
    int nUnusedPoints = 0;  // live points the surface did not reach
    bool bClosed = false;
};

// Builds the surface of the live (not deleted) points of the cloud into
// `mesh`, which is replaced only on success: refused for fewer than four
// live points or when no surface is found; a stop leaves it as it was.  The
// result is oriented consistently, outwards when closed, with topology and
// normals built.
ReReconstructResult ReconstructMesh(const RePointCloud& cloud, ReMesh& mesh, const ReReconstructParams& params = {});
