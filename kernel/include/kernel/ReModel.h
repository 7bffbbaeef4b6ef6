// ReModel: the entities of one part, kept in typed arrays, with the standard
// datum set and whole-model persistence.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSurface.h"

class ReMesh;
class ReSubMesh;
class ReHEMesh;
class ReHESubMesh;

// The standard datum set: the planes z = 0, y = 0 and x = 0 and the three
// coordinate axes, all marked standard.
class ReDatumGeo {
public:
    ReDatumGeo();

    // The three planes in order (z = 0, y = 0, x = 0).
    void GetThreeDatumPlanes(ReAuxPlane* planes[3]);
    void GetThreeDatumPlanes(std::vector<ReAuxPlane*>& planes);
    ReAuxPlane* GetDatumPlane(int i) { return i >= 0 && i < 3 ? &m_Planes[i] : nullptr; }
    ReAuxAxis* GetDatumAxis(int i) { return i >= 0 && i < 3 ? &m_Axes[i] : nullptr; }
    // Resizes the planes and axes to cover the box and the origin.
    void UpdateDatumGeo(const ReBox& box);

    int Save(ReArchiveWriter& ar) const;
    int Load(ReArchiveReader& ar);

    ReAuxPlane m_Planes[3];
    ReAuxAxis m_Axes[3];
};

class ReModel : public ReEntity {
    RE_OBJECT_CLASS(ReModel, ReEntity, OT_MODEL)

public:
    // The arrays entities are sorted into, by type.
    enum EntityKind {
        EK_AUXAXIS,
        EK_AUXPLANE,
        EK_POINTCLOUD,
        EK_BCURVE,
        EK_MESH,
        EK_SUBMESH,
        EK_BSURFACE,
        EK_QUADRIC,  // quadric and swept surfaces
        EK_SCANLINE,
        EK_HEMESH,
        EK_HESUBMESH,
        EK_OTHER,
        EK_COUNT
    };
    static EntityKind KindOf(const ReEntity& e);

    ReModel();
    // A deep copy: every entity cloned, parent links pointed at the clones.
    ReModel(const ReModel& o);
    ReModel& operator=(const ReModel& o);
    ~ReModel() override;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    // The union of the boxes of the live entities, each recomputed.
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    // Takes ownership.  Returns the entity's index in its typed array; -1 for
    // null, the model itself, or an entity already in the model.
    int AddEntity(ReEntity* e);
    // Takes the entity out of the model without deleting it; the caller owns
    // it again.  1 when it was in the model.
    int RemoveEntity(ReEntity* e);
    // Deletes every entity of the model.
    void DeleteAllEntities();
    bool Contains(const ReEntity* e) const;
    int IsEmpty() const;
    int GetNumOfEntities() const;
    // Entity i over all arrays in kind order; null when out of range.
    ReEntity* GetEntityAt(int i) const;
    int GetNumOf(EntityKind k) const { return static_cast<int>(m_Entities[k].size()); }
    ReEntity* GetEntityOf(EntityKind k, int i) const;
    // Index in its typed array, -1 when not in the model.
    int GetEntityIndex(const ReEntity* e) const;

    int GetNumOfAuxAxes() const { return GetNumOf(EK_AUXAXIS); }
    int GetNumOfAuxPlanes() const { return GetNumOf(EK_AUXPLANE); }
    int GetNumOfPointClouds() const { return GetNumOf(EK_POINTCLOUD); }
    int GetNumOfBCurves() const { return GetNumOf(EK_BCURVE); }
    int GetNumOfMeshes() const { return GetNumOf(EK_MESH); }
    int GetNumOfSubMeshes() const { return GetNumOf(EK_SUBMESH); }
    int GetNumOfBSurfaces() const { return GetNumOf(EK_BSURFACE); }
    int GetNumOfQuadrics() const { return GetNumOf(EK_QUADRIC); }
    int GetNumOfScanLines() const { return GetNumOf(EK_SCANLINE); }
    int GetNumOfHEMeshes() const { return GetNumOf(EK_HEMESH); }
    int GetNumOfHESubMeshes() const { return GetNumOf(EK_HESUBMESH); }
    int GetNumOfOtherEntities() const { return GetNumOf(EK_OTHER); }

    // Typed getters; null when the index is out of range.
    ReAuxPlane* GetAuxPlane(int i) const;
    RePointCloud* GetPointCloud(int i) const;
    ReBCurve* GetBCurve(int i) const;
    ReBSurface* GetBSurface(int i) const;
    ReQuadric* GetQuadric(int i) const;
    ReScanLine* GetScanLine(int i) const;
    ReEntity* GetOtherEntity(int i) const { return GetEntityOf(EK_OTHER, i); }
    ReMesh* GetMesh(int i) const;
    int GetMeshIndex(const ReMesh* mesh) const;
    ReSubMesh* GetSubMesh(int i) const;
    ReHEMesh* GetHEMesh(int i) const;
    ReHESubMesh* GetHESubMesh(int i) const;

    // Box of every live entity, each recomputed from its geometry.
    ReBox GetEntitiesBox();
    // Recomputes the model box and returns it.
    ReBox CalculateBoxForAddIn();

    // Clears the mask bits on every entity and on the datum set.
    void ClearCertainFlag(DWORD mask, int = 0, int = 1);
    // Clears the selected bit everywhere, element selections included.
    void ClearSelectedFlag();
    void ClearHighlightedFlag();

    ReDatumGeo& GetDatumGeo() { return m_DatumGeo; }

    // Factor by which coordinates read in unit `from` become model
    // coordinates (metres) when the add-in's reference unit is `to`
    // (millimetre in every caller): metres(from) / metres(to) / 1000.
    static double s_UnitConversionForAddIn(int from, int to);

    // Writes the entity (a mesh with its sub-meshes of this model) to a
    // backup file.  An empty path gets a new file in the temporary folder,
    // named with the index; the path written is returned in it.  1 on success.
    int SaveEntity(ReEntity* e, std::wstring& path, int index = 0, int multi = 0);
    // Reads every entity of a backup file into a list of new entities owned by
    // the caller.  On failure the list holds what was read before the fault
    // and the result is 0.
    static int RestoreEntity(const std::wstring& path, std::vector<ReEntity*>& out,
                             ReProgressCallback cb = nullptr);

    // Entities with their parent links as one archive section (used by the
    // model's Save and by backups).
    static void SaveEntityList(ReArchiveWriter& ar, const std::vector<const ReEntity*>& list);
    static bool LoadEntityList(ReArchiveReader& ar, std::vector<ReEntity*>& out, ReProgressCallback cb = nullptr);

private:
    void CopyFrom(const ReModel& o);

    std::vector<ReEntity*> m_Entities[EK_COUNT];
    std::unordered_set<const ReEntity*> m_Members;  // every entity held, for O(1) membership
    ReDatumGeo m_DatumGeo;
};
