// Vertex-record operations of the scan mesh build, scan alignment
// transforms, plane projection, the box of a hole loop and the scan group
// tree.
#pragma once

#include <list>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"

// Merges vertex `merged` into `kept`: texture coordinates move over, and the
// merged vertex's triangles (from faceLists, one list of triangle ids per
// vertex) are re-pointed; a triangle that collapses is flagged deleted with
// its ids left as they were.  The point argument is not used.
void MergeVertexInto(ReMesh& mesh, int kept, int merged, const RePoint<float>& point,
                     std::vector<std::vector<int>>& faceLists);
// Copies parent, id, deleted flag, position, colour and texture record.
void CopyVertexRecord(const ReVertex& source, ReVertex& target);

// 4 x 4 alignment matrix, 16 floats in column order (12, 13, 14 translation).
void TransformPointByMatrix(RePoint<float>& point, const float* matrix);
void ScalePointBy(RePoint<float>& point, double factor);
ReVector<float>& RotateVectorByMatrix(ReVector<float>& vector, const float* matrix);

// Orthogonal projection onto the plane (unit normal (a, b, c)); distance is
// positive on the side the normal points to.
RePoint<float> ProjectPointToPlane(double x, double y, double z, const RePlane& plane, double& distance);
RePoint<float> ProjectVertexToPlane(const ReVertex& vertex, const RePlane& plane);

// Box of the live vertices of a loop (entries -1 skipped); false when none.
bool LoopBoundingBox(const ReMesh& mesh, const std::vector<int>& loop, ReBox& box, bool roundToFloat);

// A group of scans: owned child groups and owned kernel entities.
struct ScanGroupNode {
    ScanGroupNode() = default;
    ScanGroupNode(const ScanGroupNode&) = delete;
    ScanGroupNode& operator=(const ScanGroupNode&) = delete;
    ~ScanGroupNode();

    std::list<ScanGroupNode*> m_Children;
    std::list<ReObject*> m_Entities;
};
