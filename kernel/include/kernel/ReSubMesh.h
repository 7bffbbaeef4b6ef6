// ReSubMesh: a region of a parent mesh, held as a list of the parent's face
// ids with the edges those faces use and the region's boundary edges.
#pragma once

#include <vector>

#include "kernel/ReEntity.h"

class ReMesh;
class RePlane;
class RePointCloud;

// Bits of the sub-mesh mark word.
constexpr int RE_SUBMESH_MARKED = 0x1;
constexpr int RE_SUBMESH_WORKING_REGION = 0x2;

class ReSubMesh : public ReEntity {
    RE_OBJECT_CLASS(ReSubMesh, ReEntity, OT_SUBMESH)

public:
    ReSubMesh() = default;
    // The faces are taken as given; call ConstructTopology to fill the edges.
    ReSubMesh(const std::vector<int>& faces, ReMesh* parent) : m_pParentMesh(parent), m_FaceIDs(faces) {}
    ReSubMesh(const ReSubMesh&) = default;
    ReSubMesh& operator=(const ReSubMesh&) = default;

    // The parent mesh is not stored: a loaded sub-mesh gets it from its owner.
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;

    void SetParent(ReMesh* mesh) { m_pParentMesh = mesh; }
    // The generic parent hooks answer the parent mesh; a parent of another
    // kind is refused (the link becomes null).
    ReEntity* GetParentEntity() const override;
    void SetParentEntity(ReEntity* parent) override;
    ReMesh* GetParent() const { return m_pParentMesh; }
    ReMesh* GetParentMesh() const { return m_pParentMesh; }

    int GetNumOfFaces() const { return static_cast<int>(m_FaceIDs.size()); }
    int GetFaceIDAt(int i) const { return m_FaceIDs[i]; }
    const std::vector<int>& GetFaceIDs() const { return m_FaceIDs; }
    int GetNumOfEdges() const { return static_cast<int>(m_EdgeIDs.size()); }
    int GetEdgeIDAt(int i) const { return m_EdgeIDs[i]; }
    const std::vector<int>& GetBoundaryEdgeIDs() const { return m_BoundaryEdgeIDs; }

    // Drops face ids that are out of range or repeated (first occurrence
    // kept), then lists the parent edges of the region's live faces
    // (ascending) and the edges with exactly one live face in the region.
    // Faces marked deleted stay listed.  Returns 0 without a parent.
    int ConstructTopology();
    bool IsEdgeInSubMesh(int e) const;

    // A new mesh (owned by the caller) holding copies of the region's faces
    // and of the vertices they use, with edges built; null without a parent.
    ReMesh* BuildMeshFromSubMesh() const;

    // The region's faces as a point cloud owned by the caller, as
    // ReMesh::ConvertToPointCloud and ConvertToUniformPointCloud; null
    // without a parent or without a live face.
    RePointCloud* ConvertToPointCloud() const;
    RePointCloud* ConvertToUniformPointCloud(int targetPoints = 2000) const;

    // Take the faces of other regions of the same parent (or a face list);
    // faces already held are not added twice.  False when nothing could be
    // taken (another parent, or nothing new).
    bool MergeSubMesh(const ReSubMesh& other);
    bool MergeSubMeshes(const std::vector<ReSubMesh*>& others);
    bool MergeSubPieces(const std::vector<int>& faces);
    // Replaces the face list.
    void ResetFaces(const std::vector<int>& faces);
    // Edge-connected pieces of the region's faces that are not in excluded,
    // each in the region's face order.
    int GroupRegions(const std::vector<int>& excluded, std::vector<std::vector<int>>& pieces) const;
    // Plane sections of the region's faces (see ReMesh::IntersectWithPlane);
    // 0 without a parent.
    int IntersectWithPlane(const RePlane& plane, std::vector<std::vector<RePoint<float>>>& polylines,
                           bool bKeepTiny = false, std::vector<std::vector<int>>* pFaceIds = nullptr) const;
    int IntersectWithPlane(const RePlane& plane, std::vector<RePoint<double>>& points) const;
    // Sum of the areas of the live faces.
    double Area() const;
    // Kind of surface the region's faces follow, judged from their Gauss
    // image (the unit face normals) and surface fits within the measured
    // noise: OT_QUADRICPLANE, OT_QUADRICCYLINDER, OT_QUADRICCONE,
    // OT_QUADRICSPHERE, or OT_UNKNOWN for any other shape and for a region
    // without a parent or with fewer than four faces.  cloud, when given,
    // receives null: no object is handed out.  gaussImage, when given,
    // receives the unit normals of the region's live faces.
    ObjectType GetGaussBallType(RePointCloud** cloud, std::vector<ReVector<double>>* gaussImage = nullptr) const;
    // True when the region looks tessellated from CAD geometry rather than
    // scanned: at least half its area lies in triangles whose longest edge
    // exceeds aspectRatio times the height onto it.
    bool IsCADMode(double aspectRatio = 10.0) const;
    // Removes the faces selected in the parent from the region; a region
    // left without faces is marked deleted.  Returns the number removed.
    int DeleteSelectedFaces();
    // Clears the bits of mask on the region's faces in the parent.
    void ClearCertainFlag(DWORD mask, int = 0);

    ReMesh* m_pParentMesh = nullptr;
    int m_nMark = 0;          // RE_SUBMESH_MARKED, RE_SUBMESH_WORKING_REGION
    DWORD m_dwFlag2 = 0;      // second flag word (0x2 tested when a selection is accepted)
    std::vector<int> m_FaceIDs;
    std::vector<int> m_EdgeIDs;
    std::vector<int> m_BoundaryEdgeIDs;
    std::vector<int> m_IndexCache;  // vertex index list of the display, emptied on change

private:
    bool AddFaces(const std::vector<int>& faces);
};
