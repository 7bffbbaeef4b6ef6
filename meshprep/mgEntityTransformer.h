// The back end of the mesh-manipulation page: the meshes and sub-meshes the
// user chose, their transformed preview copies (temporary objects of the
// part's model, drawn by the views), and the commit that writes the
// transform into the entities or adds the copies as new entities.
//
// Copy k of an entity carries k + 1 steps of the transform (moves and
// rotations make arrays of up to 25 copies; scale and offset make one).
// Moved and turned copies are instances: the views draw the entity's own
// display buffers under each copy's map, so an input change only sets new
// maps and boxes; meshes are made from them on commit.  Scaled and offset
// copies are meshes whose vertex positions an input change rewrites in
// place.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kernel/ReMatrix.h"
#include "kernel/RePoint.h"
#include "view/uiMeshInstance.h"

class CTalvexModel;
class CKestoraREFeatureManager;
class ReEntity;
class ReMesh;

class mgEntityTransformer_c {
public:
    mgEntityTransformer_c() = default;
    mgEntityTransformer_c(const mgEntityTransformer_c&) = delete;
    mgEntityTransformer_c& operator=(const mgEntityTransformer_c&) = delete;
    ~mgEntityTransformer_c();

    // The model that holds the previews and the feature tree of the commit.
    void SetPart(CTalvexModel* model, CKestoraREFeatureManager* features);

    int GetEntityCount() const { return static_cast<int>(m_Entities.size() + m_Pending.size()); }
    void AddPending(ReEntity* entity) { m_Pending.push_back(entity); }
    // The held entities, then the pending ones.
    void GetEntities(std::vector<ReEntity*>& entities) const;
    // Centre of the entities' united boxes (a sub-mesh counts only when its
    // mesh is not selected too); 0 and the origin when there is none.
    int GetCentre(RePoint<double>& centre) const;
    void AdoptPending();
    // Forgets the entities no longer selected, with their copies.
    void DropUnselected();
    // Deletes every preview; the entities stay chosen.
    void DiscardPreviews();
    // Forgets every entity; the model's temporary objects are removed, and
    // deleted with the switch set.
    void Clear(int deleteObjects);

    // n copies moved by 1..n times t.
    void Translate(const double t[3], int n, int rebuild);
    // n copies turned 1..n times by m (row vectors: p' = c + (p - c) * m) about c.
    void Rotate(int n, const RePoint<double>& c, const ReMatrix& m, int rebuild);
    // One copy scaled by f: kind 0 about the mean of the entity's vertices,
    // 1 about the origin, 2 along the axes of the frame m about c.
    void Scale(int kind, const double f[3], int rebuild, const ReMatrix* m, const RePoint<double>* c);
    // One copy with every vertex moved d along its vertex normal.
    void Offset(double d, int rebuild);

    // keep 0: the copies' positions become the entities' own (a sub-mesh
    // chosen without its mesh becomes a mesh of its own); keep 1: the copies
    // become new entities and the chosen ones stay.
    void Commit(int keep);

    // The previews of held entity i: instances (moves and rotations) or
    // meshes (scale and offset).
    const std::vector<ReEntity*>& CopiesOf(int i) const { return m_Copies[static_cast<std::size_t>(i)]; }
    const std::vector<ReEntity*>& Held() const { return m_Entities; }
    // Where copy k of held entity i shows vertex v of its source.
    RePoint<double> CopyVertex(int i, int k, int v) const;

private:
    using Map = uiMeshInstance_c::Map;
    // The mesh held entity i is drawn and copied from: the mesh itself, or
    // one built once from the sub-mesh and kept while the entity is held.
    const ReMesh* SourceOf(std::size_t i);
    // Grows or shrinks every held entity's instances to n; new ones, or all
    // of them with rebuild set, take the map mapOf(k, map of copy k - 1 or
    // null) and the box of the mapped vertices.
    void UpdateInstances(int n, int rebuild, const std::function<Map(int, const Map*)>& mapOf);
    // Turns the instances into meshes of their own (for the commit).
    void MakeInstancesMeshes();
    // A mesh of the entity's faces: the mesh itself, or a new one built from
    // the sub-mesh (owned then: `owned` is set).
    const ReMesh* Source(ReEntity* entity, ReMesh*& owned) const;
    ReMesh* NewCopy(ReEntity* entity) const;
    void Register(ReEntity* copy);
    void Unregister(ReEntity* copy);
    // Grows or shrinks every held entity's array to n copies and rewrites
    // the existing ones when asked; then gives the pending entities their n
    // copies.  fill(copy, source, previous copy or null, k) writes copy k.
    template <class Fill>
    void Update(int n, int rebuild, Fill fill);
    void AddAsEntity(ReMesh* copy);

    std::vector<ReEntity*> m_Entities;
    std::vector<std::vector<ReEntity*>> m_Copies;
    std::vector<std::unique_ptr<ReMesh>> m_OwnedSources;  // per held entity, for sub-meshes
    std::vector<ReEntity*> m_Pending;
    CTalvexModel* m_pModel = nullptr;
    CKestoraREFeatureManager* m_pFeatures = nullptr;
};
