// ReHEMesh: a half-edge mesh of triangles.
//
// Face f owns half-edges 3f, 3f+1, 3f+2 (its outer loop, in corner order):
// half-edge 3f+k leaves corner k.  Each half-edge knows its next and previous
// half-edge in the loop, its twin across the edge (-1 on the open boundary),
// its origin vertex and its face; each vertex one outgoing half-edge (a
// boundary one when the vertex is on the boundary).
#pragma once

#include <vector>

#include "kernel/ReEntity.h"
#include "kernel/RePoint.h"

class ReMesh;

class ReHEVertex {
public:
    RePoint<double> GetPoint() const { return RePoint<double>(m_Point[0], m_Point[1], m_Point[2]); }
    void SetPoint(double x, double y, double z)
    {
        m_Point[0] = x;
        m_Point[1] = y;
        m_Point[2] = z;
    }
    bool is_deleted() const { return (m_dwFlag & RE_FLAG_DELETED) != 0; }

    double m_Point[3] = {0, 0, 0};
    DWORD m_dwFlag = 0;
    int m_nHalfEdge = -1;  // one outgoing half-edge, -1 when isolated
};

class ReHalfEdge {
public:
    bool is_deleted() const { return (m_dwFlag & RE_FLAG_DELETED) != 0; }

    DWORD m_dwFlag = 0;
    int m_nOrigin = -1;
    int m_nNext = -1;
    int m_nPrev = -1;
    int m_nTwin = -1;
    int m_nFace = -1;
};

class ReHEFace {
public:
    bool is_deleted() const { return (m_dwFlag & RE_FLAG_DELETED) != 0; }
    bool is_selected() const { return (m_dwFlag & RE_FLAG_SELECTED) != 0; }

    DWORD m_dwFlag = 0;
    int m_nHalfEdge = -1;   // first half-edge of the outer loop
    int m_nInnerLoop = -1;  // first half-edge of an inner loop, -1 for none
};

class ReHEMesh : public ReEntity {
    RE_OBJECT_CLASS(ReHEMesh, ReEntity, OT_HEMESH)

public:
    ReHEMesh() = default;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;

    // Builds from nV points (x, y, z each) and nF index triples.  False, with
    // the mesh left empty, when an index is out of range or a triangle repeats
    // a corner.
    bool BuildFromTriangles(int nV, const double* xyz, int nF, const int* idx);
    // Builds from the live faces of a triangle mesh; vertices keep their ids.
    bool BuildFromMesh(const ReMesh& mesh);
    void Clear();

    int GetNumOfVertices() const { return static_cast<int>(m_Vertices.size()); }
    int GetNumOfHalfEdges() const { return static_cast<int>(m_HalfEdges.size()); }
    int GetNumOfFaces() const { return static_cast<int>(m_Faces.size()); }
    const ReHEVertex& GetVertex(int i) const { return m_Vertices[i]; }
    ReHEVertex& GetVertex(int i) { return m_Vertices[i]; }
    const ReHalfEdge& GetHalfEdge(int i) const { return m_HalfEdges[i]; }
    const ReHEFace& GetFace(int i) const { return m_Faces[i]; }
    ReHEFace& GetFace(int i) { return m_Faces[i]; }

    // Corner ids of face f; false for a bad or deleted face.
    bool get_three_vertices(int f, int& a, int& b, int& c) const;
    // Origin and destination of half-edge h.
    bool get_two_vertices(int h, int& from, int& to) const;
    // Faces around vertex v, walking the fan from its outgoing half-edge.
    void get_adj_faces(int v, std::vector<int>& faces) const;
    // Unit normal of face f (zero when degenerate).
    ReVector<double> GetFaceNormal(int f) const;
    bool IsFacesSelected() const;
    // Half-edges without a twin: the open boundary.
    int CountBoundaryHalfEdges() const;

    std::vector<ReHEVertex> m_Vertices;
    std::vector<ReHalfEdge> m_HalfEdges;
    std::vector<ReHEFace> m_Faces;
};
