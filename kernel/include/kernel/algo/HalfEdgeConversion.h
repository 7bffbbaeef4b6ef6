// Conversion of a triangle mesh into a half-edge mesh.
//
// The half-edge mesh keeps the vertex ids of the triangle mesh (unused
// vertices stay isolated) and numbers its faces in the order of the live
// triangles.  A half-edge structure holds only oriented 2-manifolds: a mesh
// with an edge of more than two faces, two faces that walk an edge the same
// way (disagreeing orientation) or a vertex whose faces form more than one
// fan is refused with the reason.  Holes and several pieces are kept.
//
// Time and memory are linear in the faces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReHEMesh;
class ReMesh;

// threads serve the edge table; progress is reported through every pass
// (the stop is asked every few thousand faces), and a stop leaves no mesh.
struct HalfEdgeConversionParams : ReAlgoParams {
    // A vertex whose faces form several fans (a pinch, common in scans) is
    // refused unless this is set; then each further fan gets a copy of the
    // vertex, appended after the mesh's vertices (splitVertices lists the
    // original of each copy).
    bool splitPinchedVertices = false;
};

struct HalfEdgeConversionResult : ReAlgoResult {
    std::unique_ptr<ReHEMesh> mesh;
    // Where the input is not an oriented manifold (counts, and the vertex
    // pairs of the offending edges and the offending vertices, ascending).
    int nonManifoldEdges = 0;
    int inconsistentEdges = 0;
    int nonManifoldVertices = 0;
    std::vector<std::pair<int, int>> badEdges;
    std::vector<int> badVertices;
    std::vector<int> splitVertices;  // with splitPinchedVertices: the original of each appended vertex

    HalfEdgeConversionResult();
    HalfEdgeConversionResult(HalfEdgeConversionResult&&) noexcept;
    HalfEdgeConversionResult& operator=(HalfEdgeConversionResult&&) noexcept;
    ~HalfEdgeConversionResult();
};

// Converts the live faces of the mesh.  Refused, with the mesh only read,
// for a face naming a vertex out of range or repeating a corner, and for
// the non-manifold cases above.
HalfEdgeConversionResult ConvertMeshToHalfEdge(const ReMesh& mesh, const HalfEdgeConversionParams& params = {});
