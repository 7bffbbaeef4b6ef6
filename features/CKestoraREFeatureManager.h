// CKestoraREFeatureManager: keeps a part's scan entities and their macro
// features in Kestora's feature tree in step.  Every mesh, sub-mesh and point
// cloud gets one feature of the add-in's macro-feature class, named after the
// entity; shown state, selection, suppression and colour travel both ways.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "features/FeatureGuards.h"
#include "kernel/ReProgress.h"
#include "kestora/kestora.h"

#include <platform/atl.h>

class CKestoraPart;
class CTalvexModel;
class ReColor;
class ReEntity;

// ProgID of the add-in's macro-feature class.
inline constexpr const wchar_t* kTalvexMacroFeatureProgId = L"TALVEX.TalvexMacroFeature.20";

class CKestoraREFeatureManager {
public:
    CKestoraREFeatureManager();
    CKestoraREFeatureManager(const CKestoraREFeatureManager&) = delete;
    CKestoraREFeatureManager& operator=(const CKestoraREFeatureManager&) = delete;
    virtual ~CKestoraREFeatureManager();

    // The three back pointers, set when the part is initialised: the part's
    // model, its Kestora document (a reference is taken) and the part object.
    void SetModel(CTalvexModel* model) { m_pModel = model; }
    void SetDocument(IKestoraDoc* doc);
    void SetPart(CKestoraPart* part) { m_pPart = part; }

    int GetPointCloudNameCounter() const { return m_nPointCloudNameCounter; }
    int GetMeshNameCounter() const { return m_nMeshNameCounter; }
    int GetMarkedSubMeshNameCounter() const { return m_nMarkedSubMeshNameCounter; }
    int GetSubMeshNameCounter() const { return m_nSubMeshNameCounter; }
    void SetPointCloudNameCounter(int n) { m_nPointCloudNameCounter = n; }
    void SetMeshNameCounter(int n) { m_nMeshNameCounter = n; }
    void SetMarkedSubMeshNameCounter(int n) { m_nMarkedSubMeshNameCounter = n; }
    void SetSubMeshNameCounter(int n) { m_nSubMeshNameCounter = n; }

    // --- entity features ---------------------------------------------------
    ReEntity* FindEntityByFeature(IKestoraFeature* feature) const;
    // The entity's feature with one reference for the caller, or null.
    IKestoraFeature* GetEntityFeature(ReEntity* entity) const;
    // A bare feature of the add-in's class (no name, no icons).
    void NewMacroFeature(IKestoraFeature** feature);
    void AddEntityFeature(ReEntity* entity, ReEntity* parentMesh, int analyse);
    // AddEntityFeature for a run of entities already in the model, in
    // order: the model box goes to Kestora once for all of them, the tree
    // and the graphics are updated once at the end, and the progress follows
    // the entities.  Returns how many were handled: fewer than all when the
    // progress asked to stop, the rest left without a feature.
    size_t AddEntityFeatures(const std::vector<ReEntity*>& entities, int analyse, const ReProgress& progress);
    void AddSubMeshFeatures(std::vector<ReEntity*> subMeshes, ReEntity* parentMesh);
    void AttachEntityByName(ReEntity* entity, const std::wstring& name);
    // Binds every mesh, sub-mesh and point cloud of a freshly read model to its
    // feature: by the stored persist identifier when the entity has one, else
    // by name.  Entities whose feature is gone stay without one.
    void AddModelFeatures();
    int AttachEntityByPersistID(ReEntity* entity, long length, const BYTE* bytes);
    void MarkSubMesh(ReEntity* subMesh);
    void UnmarkSubMesh(ReEntity* subMesh);
    void RenameEntity(ReEntity* entity, const std::wstring& name);
    void RemoveFromTree(ReEntity* entity);
    void UpdateModelBox(int withTemporaries);
    void ClearAll();
    void ResetAll();

    // --- display, selection and colour -------------------------------------
    void SetEntityShown(ReEntity* entity, int shown);
    void SelectEntity(ReEntity* entity, int select);
    void UpdateSuppressedFlags();
    void SyncEntityColorsFromHost();
    void SetEntityColor(ReEntity* entity, const ReColor& color);
    void ClearPickFlags();
    void InvertSelection();
    void ShowAllEntities(int shown);
    void HideSelectedEntities(int withSubFeatures);
    void ShowSelectedEntities(int withSubFeatures);
    void SetSubFeaturesShown(IKestoraFeature* feature, int shown);
    void RememberPageHiddenEntity(ReEntity* entity);
    void ShowPageHiddenEntities();
    void ClearPageHiddenEntities() { m_PageHiddenEntities.clear(); }

    // --- deletion and host undo ---------------------------------------------
    // An entity with a feature is deleted by deleting its feature in Kestora
    // (so Kestora's undo covers it); the part's deletion notification then
    // takes the entity out.  A featureless entity is deleted at once.
    void DeleteEntity(ReEntity* entity);
    void DeleteEntities(const std::vector<ReEntity*>& entities);
    void DeleteAllEntityFeatures();
    // Registers an object a page made in Kestora (kind 0 a feature, other
    // kinds other objects), taking over the caller's reference.
    void AddCreatedHostObject(IUnknown* object, int kind);
    void ForgetCreatedHostFeature(IUnknown* object, int kind);
    void DeleteCreatedHostFeatures();
    // After Kestora deleted the feature: the entity and those of its
    // sub-features leave the model; destroy 0 keeps them for Kestora's undo.
    void RemoveEntityOfFeature(ReEntity* entity, IKestoraFeature* feature, int destroy);
    void RemoveSubFeatureEntities(IKestoraFeature* feature, int destroy);
    void RemoveEntitiesOfDeletedFeatures();
    void RestoreUndeletedEntities();
    void RestoreRemovedEntity(ReEntity* entity, IKestoraFeature* feature, const std::wstring& groupName);
    ReEntity* FindRemovedEntityByFeature(IKestoraFeature* feature) const;
    // Deletes the entities kept for Kestora's undo.
    void DeleteRemovedEntities();

    // --- page backup and roll-back -------------------------------------------
    // Writes the entity to a backup file (multi: one of several) and takes a
    // snapshot of the features, their names and the name counters.
    void BackupEntity(ReEntity* entity, int multi);
    void AddFeatureToSnapshot(IKestoraFeature* feature);
    void RemoveFeatureFromSnapshot(IKestoraFeature* feature);
    // Undoes a page's changes since the last backup; with restore, reads the
    // backup back and puts each entity in its old place.
    void RollBack(int restore);
    void DropWorkingCopy();
    // Restores the backed-up entities whose result slot is empty.
    void ReplaceSavedEntities(std::vector<ReEntity*>& results);
    // Deletes the backup files and forgets their paths (when no roll-back
    // can read them any more: the manager is cleared or goes).
    void RemoveBackupFiles();

    CComPtr<IKestoraDoc> m_pHostDoc;
    CTalvexModel* m_pModel = nullptr;
    CKestoraPart* m_pPart = nullptr;
    CComPtr<IKestoraFeature> m_pFolderFeature;
    int m_nFolderCount = 0;
    std::vector<ReEntity*> m_TreeEntities;
    // The tree's entities by name (the first of a name), made again after
    // m_TreeEntities changed; a name changed behind it is found by the scan
    // a lookup falls back to.
    mutable std::unordered_map<std::wstring, ReEntity*> m_EntityByName;
    // The name each indexed entity is held under, so that an entity is
    // taken out of the index without reading it (it may be gone already).
    mutable std::unordered_map<const ReEntity*, std::wstring> m_IndexedName;
    mutable bool m_bEntityIndexValid = false;
    void TreeEntitiesChanged() { m_bEntityIndexValid = false; }
    void NoteTreeEntityAdded(ReEntity* entity) const;
    void NoteTreeEntityRemoved(ReEntity* entity);
    std::vector<IUnknown*> m_CreatedFeatures;
    std::vector<IUnknown*> m_CreatedObjects;
    int m_nPointCloudNameCounter = 0;
    int m_nMeshNameCounter = 0;
    int m_nMarkedSubMeshNameCounter = 0;
    int m_nSubMeshNameCounter = 0;
    int m_nSavedPointCloudNameCounter = 0;
    int m_nSavedMeshNameCounter = 0;
    int m_nSavedMarkedSubMeshNameCounter = 0;
    int m_nSavedSubMeshNameCounter = 0;
    std::wstring m_strBackupPath;
    std::vector<IKestoraFeature*> m_SnapshotFeatures;
    std::vector<std::wstring> m_SnapshotNames;
    // Set once a wizard's start took the snapshot a roll-back returns to.
    bool m_bSnapshotTaken = false;
    std::vector<ReEntity*> m_PageHiddenEntities;
    std::vector<ReEntity*> m_RemovedEntities;
    std::vector<std::wstring> m_BackupFiles;

protected:
    // Puts a restored entity where the tree entity of the same name stood, or
    // under a new feature of that name; with a slot, stores it there.
    void RestoreInPlace(ReEntity* restored, ReEntity** resultSlot);
    // With `rebuildDue`, a mesh without data sets it rather than rebuilding
    // the part at once (a batch rebuilds once at its end).
    void InsertEntityFeature(ReEntity* entity, ReEntity* parentMesh, int analyse, bool* rebuildDue = nullptr);

private:
    // Configuration key of the part object registered for m_pHostDoc.
    const void* DocumentConfigKey() const;
    // Configuration key of m_pPart.
    const void* PartConfigKey() const;
    // Clears Kestora's selection without the view reacting to it.
    void ClearHostSelection();
    // Before new features go into the tree: nothing selected in Kestora or
    // in the model.  Gives the document's feature manager (a new reference).
    // Inside a batch the model's selection was cleared once for all of it.
    void BeginFeatureInsert(IKestoraFeatureManager** manager);
    // Names a new feature base name + number and gives the entity the name
    // Kestora settled on.
    void NameNewFeature(IKestoraFeature* feature, ReEntity* entity, const std::wstring& baseName, int number);
    // Persist identifier of the feature onto the entity.
    void StorePersistId(ReEntity* entity, IKestoraFeature* feature);
    // Property record for the configuration when the entity has none.
    void EnsureConfigProperty(ReEntity* entity, const void* config);
    void Clear(bool releaseHostObjects);

    // Set while one call adds or deletes many features: the passes over the
    // whole model (its selection, its box) run once for the batch, not once
    // for each feature.
    bool m_bInsertBatch = false;
    bool m_bDeleteBatch = false;
};
