// ReHEMesh: a half-edge mesh of triangles.
//
// Face f owns half-edges 3f, 3f+1, 3f+2 (its outer loop, in corner order):
// half-edge 3f+k leaves corner k.  Each half-edge knows its next and previous
// half-edge in the loop, its twin across the edge (-1 on the open boundary),
// its origin vertex and its face; each vertex one outgoing half-edge (a
// boundary one when the vertex is on the boundary).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/ReCommon.h"
#include "kernel/ReEntity.h"
#include "kernel/RePoint.h"

class ReMesh;
class ReHEMesh;

// Elements answer the pick-filter bits that select them: vertices
// 0x2000000, faces 0x10000000, half-edges 0x40000000.
class ReHEVertex final : public ReObject {
    RE_OBJECT_CLASS(ReHEVertex, ReObject, static_cast<ObjectType>(OT_PICK_MESHELEMENT))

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
    int m_nHalfEdge = -1;  // one outgoing half-edge, -1 when isolated
};

class ReHalfEdge final : public ReObject {
    RE_OBJECT_CLASS(ReHalfEdge, ReObject, static_cast<ObjectType>(OT_PICK_ANYMESH))

public:
    bool is_deleted() const { return (m_dwFlag & RE_FLAG_DELETED) != 0; }
    // Origin and destination; false without an owning mesh.
    bool get_two_vertices(int& from, int& to) const;

    const ReHEMesh* m_pMesh = nullptr;  // owning mesh
    int m_nOrigin = -1;
    int m_nNext = -1;
    int m_nPrev = -1;
    int m_nTwin = -1;
    int m_nFace = -1;
};

class ReHEFace final : public ReObject {
    RE_OBJECT_CLASS(ReHEFace, ReObject, static_cast<ObjectType>(OT_PICK_MESHFACE))

public:
    bool is_deleted() const { return (m_dwFlag & RE_FLAG_DELETED) != 0; }
    bool is_selected() const { return (m_dwFlag & RE_FLAG_SELECTED) != 0; }
    // The three corners of the outer loop; false without an owning mesh or
    // for a deleted face.
    bool get_three_vertices(int& a, int& b, int& c) const;
    bool get_three_vertices(const ReHEVertex*& a, const ReHEVertex*& b, const ReHEVertex*& c) const;

    const ReHEMesh* m_pMesh = nullptr;  // owning mesh
    int m_nHalfEdge = -1;   // first half-edge of the outer loop
    int m_nInnerLoop = -1;  // first half-edge of an inner loop, -1 for none
};

// Element kind of a face attribute (the pick-filter bit of faces).
constexpr DWORD RE_HE_FACE_ATTRIBUTE = 0x10000000;

// A named attribute of a half-edge mesh: one object pointer per element.
// The objects are owned through the attribute: whoever clears a value
// deletes its object; values still set when the attribute goes are deleted
// with it.
class ReHEObjectAttribute : public ReAttributeBase {
public:
    ReHEObjectAttribute(const std::string& name, DWORD kind, int size);
    ~ReHEObjectAttribute() override;
    ReHEObjectAttribute(const ReHEObjectAttribute&) = delete;
    ReHEObjectAttribute& operator=(const ReHEObjectAttribute&) = delete;

    int GetSize() const override { return static_cast<int>(m_Values.size()); }
    void Resize(int n) override;
    DWORD GetKind() const { return static_cast<DWORD>(m_nKind); }
    // Value of element i (null when unset or out of range).
    ReObject* GetValue(int i) const;
    // Sets element i's value; the previous object, if any, is deleted.
    void SetValue(int i, ReObject* value);
    // Forgets element i's value without deleting it (its owner took it).
    void ClearValue(int i);

private:
    std::vector<ReObject*> m_Values;
};

class ReHEMesh : public ReEntity {
    RE_OBJECT_CLASS(ReHEMesh, ReEntity, OT_HEMESH)

public:
    ReHEMesh() = default;
    ReHEMesh(const ReHEMesh& o);
    ReHEMesh& operator=(const ReHEMesh& o);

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
    // Index of a vertex of this mesh, -1 for a pointer that is not one.
    int GetVertexIndex(const ReHEVertex* v) const;

    // Named attributes.  Only face attributes (RE_HE_FACE_ATTRIBUTE) are
    // kept; copies of the mesh do not carry them.
    bool is_defined(const std::string& name, DWORD kind) const;
    // The attribute, null when not defined.
    ReHEObjectAttribute* resolve_named_attribute(const std::string& name, DWORD kind) const;
    // Defines the attribute (one empty value per face) or answers the one
    // there is; null for a kind other than faces.
    ReHEObjectAttribute* register_attribute(const std::string& name, DWORD kind);
    // Removes the attribute, deleting the objects still set in it; false
    // when it was not defined.
    bool unregister_attribute(const std::string& name, DWORD kind);

    // Patches of a patch mesh (a copy of a mesh carrying a patch per face):
    // the patch of face f, -1 for none.
    int GetNumOfPatches() const { return m_nPatchCount; }
    int GetFacePatch(int f) const
    {
        return f >= 0 && f < static_cast<int>(m_FacePatch.size()) ? m_FacePatch[static_cast<size_t>(f)] : -1;
    }
    void SetFacePatches(std::vector<int> facePatch, int count)
    {
        m_FacePatch = std::move(facePatch);
        m_nPatchCount = count;
    }

    // Points the elements at this mesh (after the arrays were filled).
    void RepointElements();

    std::vector<ReHEVertex> m_Vertices;
    std::vector<ReHalfEdge> m_HalfEdges;
    std::vector<ReHEFace> m_Faces;

private:
    std::vector<std::unique_ptr<ReHEObjectAttribute>> m_Attributes;
    std::vector<int> m_FacePatch;
    int m_nPatchCount = 0;
};

// A region of a half-edge mesh: some of its faces and the half-edges of
// those faces.
class ReHESubMesh : public ReEntity {
    RE_OBJECT_CLASS(ReHESubMesh, ReEntity, OT_HESUBMESH)

public:
    ReHESubMesh() = default;
    ReHESubMesh(const std::vector<int>& faces, ReHEMesh* parent) : m_pParentMesh(parent) { SetFaces(faces); }

    // The parent mesh is not stored: a loaded sub-mesh gets it from its owner.
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;

    void SetParent(ReHEMesh* mesh) { m_pParentMesh = mesh; }
    // The generic parent hooks answer the parent mesh; a parent of another
    // kind is refused (the link becomes null).
    ReEntity* GetParentEntity() const override;
    void SetParentEntity(ReEntity* parent) override;
    ReHEMesh* GetParent() const { return m_pParentMesh; }
    ReHEMesh* GetParentMesh() const { return m_pParentMesh; }
    // Takes the faces (ids into the parent; bad, deleted and repeated ones
    // dropped) and collects their half-edges.
    void SetFaces(const std::vector<int>& faces);

    int GetNumOfFaces() const { return static_cast<int>(m_Faces.size()); }
    int GetNumOfEdges() const { return static_cast<int>(m_HalfEdges.size()); }
    // Face or half-edge i of the region (i is trusted); null without a parent.
    ReHEFace* GetInnerFaceAt(int i) const;
    ReHalfEdge* GetInnerEdgeAt(int i) const;
    int GetInnerFaceIDAt(int i) const { return m_Faces[i]; }
    int GetInnerEdgeIDAt(int i) const { return m_HalfEdges[i]; }
    bool IsFacesSelected() const;

    ReHEMesh* m_pParentMesh = nullptr;
    std::vector<int> m_Faces;
    std::vector<int> m_HalfEdges;
};
