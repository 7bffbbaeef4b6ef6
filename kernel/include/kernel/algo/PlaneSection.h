// Plane sections: the polylines where a plane cuts a mesh, and the ordered
// points of a point cloud's slab about a plane.
//
// Mesh sections are exact and consistent: every vertex counts on one side of
// the plane (a vertex on the plane on its positive side), a crossing point
// of an edge is computed the same way from both of its faces, so the
// segments of the cut faces join into polylines by their edges, and a
// closed mesh always gives closed loops.  A vertex on the plane yields its
// own position (repeated positions are dropped from a polyline).
#pragma once

#include <vector>

#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"

class ReMesh;
class RePlane;
class RePointCloud;

struct ReMeshSectionParams : ReAlgoParams {
    // Faces to cut; empty: every face.  Deleted faces and faces naming a
    // vertex out of range are left out either way.
    std::vector<int> faces;
    // Keep polylines of fewer than two distinct points (a plane touching
    // the mesh at a vertex or an edge only); dropped by default.
    bool bKeepTiny = false;
};

struct ReSectionPolyline {
    std::vector<RePoint<double>> points;  // closed loops repeat their first point at the end
    std::vector<int> faces;               // the face of each segment, in order
    bool bClosed = false;
};

struct ReMeshSectionResult : ReAlgoResult {
    // Open chains first (each from its end with the lower face), then closed
    // loops, each group in the order of its first face.
    std::vector<ReSectionPolyline> polylines;
    int nCutFaces = 0;
    // Chains broken where more than two cut faces share an edge (a
    // non-manifold edge on the plane's path).
    int nNonManifoldBreaks = 0;
};

ReMeshSectionResult SectionMeshByPlane(const ReMesh& mesh, const RePlane& plane,
                                       const ReMeshSectionParams& params = {});

struct ReCloudSlabParams : ReAlgoParams {
    // Full width of the slab about the plane (model units): points with
    // |signed distance| <= thickness / 2 are taken.  Must be positive.
    double dThickness = 0.0;
    // Points to look at; empty: every point.  Indices out of range are
    // skipped.
    std::vector<int> points;
};

struct ReCloudSlabResult : ReAlgoResult {
    // The slab's points projected onto the plane, merged in cells of about
    // the slab's width (or the point spacing, when larger) and ordered along
    // the section: each piece is walked from one end to the other, pieces
    // follow each other (a jump where the section is broken).
    std::vector<RePoint<double>> points;
    int nSlabPoints = 0;  // cloud points in the slab
    int nPieces = 0;
    std::vector<int> pieceStarts;  // index in points where each piece begins
};

// Deleted points (flag 0x4) are left out.  Refused for a thickness that is
// not positive or a plane without a normal.
ReCloudSlabResult SliceCloudByPlane(const RePointCloud& cloud, const RePlane& plane, const ReCloudSlabParams& params);
