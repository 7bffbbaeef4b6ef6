// Deleting entities through their features, Kestora's undo bringing them
// back, and the backup and roll-back cycle of the pages.
#include "features/CKestoraREFeatureManager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <platform/atl.h>

#include "common/HostLists.h"
#include "common/TalvexModel.h"
#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

namespace {

// Resource strings of the roll-back.
constexpr unsigned kIdsRollBackTitle = 708;
constexpr unsigned kIdsBackupUnreadable = 589;

// Does nothing for null or for an object without IKestoraEntity, as the query then leaves the
// pointer null. VARIANT_TRUE adds to the selection, which lets callers select many objects in a
// loop and delete them with one call.
void SelectThroughEntity(IUnknown* object)
{
    CComQIPtr<IKestoraEntity> entity(object);
    if (entity) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        entity->Select(VARIANT_TRUE, &ok);
    }
}

// The same for objects that answer IKestoraFeature. DeleteEntity and DeleteEntities take this way
// while the merge page is open.
void SelectAsFeature(IUnknown* object)
{
    CComQIPtr<IKestoraFeature> feature(object);
    if (feature) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        feature->Select(VARIANT_TRUE, 0, &ok);
    }
}

void DeleteHostSelection(IKestoraDoc* doc)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (doc)
        doc->DeleteSelection(&ok);
}

void RebuildHostDocument(IKestoraDoc* doc)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (doc)
        doc->Rebuild(1, &ok);
}

std::wstring NameOf(IKestoraFeature* feature)
{
    CComBSTR name;
    if (feature)
        feature->QueryName(&name);
    return name.str();
}

// The features a feature lists as children (or parents), each with a reference.
std::vector<CComPtr<IKestoraFeature>> RelatedFeatures(IKestoraFeature* feature, bool children)
{
    std::vector<CComPtr<IKestoraFeature>> out;
    if (!feature)
        return out;
    // Stays 0 when the count call fails, so a failed count and a feature without relatives both
    // end in an empty result before the list is asked for.
    long count = 0;
    if (children)
        feature->CountChildren(&count);
    else
        feature->CountParents(&count);
    if (count <= 0)
        return out;
    CComVariant list;
    if (children)
        feature->ListChildren(&list);
    else
        feature->ListParents(&list);
    return HostListItems<IKestoraFeature>(list);
}

// Deleting a folder in Kestora deletes what it holds.  Features in the
// folder that the pages do not count as made (a surface fitted through its
// curve network, kept when a commit is taken back) are moved out first.
void MoveUncountedOutOfFolder(IKestoraDoc* doc, IKestoraFeature* folder, const std::vector<IUnknown*>& counted)
{
    if (!doc || !folder)
        return;
    CComPtr<IKestoraFeatureManager> manager;
    for (const CComPtr<IKestoraFeature>& child : RelatedFeatures(folder, true)) {
        // IsEqualObject compares COM identity, since one object may be known by different
        // interface pointers. With A and B counted and a folder holding A, B and C, only C is
        // moved.
        const bool isCounted = std::any_of(counted.begin(), counted.end(), [&](IUnknown* c) {
            return c && child.IsEqualObject(c);
        });
        if (isCounted)
            continue;
        // The manager is fetched for the first child that has to move and kept for the rest.
        // Without it nothing can be moved, so the walk ends.
        if (!manager && (FAILED(doc->QueryFeatureManager(&manager)) || !manager))
            return;
        VARIANT_BOOL ok = VARIANT_FALSE;
        manager->ReorderFeature(child, nullptr, &ok);
    }
}

// Kestora's state of the object behind a persist identifier: 0 exists,
// 1 deleted, anything else unknown.
long PersistStatus(IKestoraDocExtension* extension, const ReEntity* entity)
{
    // An entity without an identifier gives -1, unknown, and not "deleted".
    // RemoveEntitiesOfDeletedFeatures acts on 1 alone and RestoreUndeletedEntities on 0 alone, so
    // an unknown state changes nothing in either.
    const std::vector<BYTE>& id = entity->GetKestoraPersistID();
    if (!extension || id.empty())
        return -1;
    CComVariant bytes;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(id.size()));
    if (!array)
        return -1;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::copy(id.begin(), id.end(), static_cast<BYTE*>(data));
        SafeArrayUnaccessData(array);
    }
    // From here the variant owns the array and frees it when the function returns.
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = array;
    long status = -1;
    CComPtr<IUnknown> object;
    extension->ObjectFromPersistId(static_cast<long>(id.size()), bytes, &status, &object);
    return status;
}

// Takes out one occurrence at most. The result tells whether the list held the item, which
// ForgetCreatedHostFeature needs to know before it releases a reference.
template <class T>
bool EraseFirst(std::vector<T>& list, const T& item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// Without a part the caller gets a default-made set, so the slots in it are tested for null before
// anything is written through them.
FeatureWizardRefs WizardRefsOf(CKestoraPart* part)
{
    return part ? Services().WizardRefs(part) : FeatureWizardRefs{};
}

} // namespace

// --- deletion --------------------------------------------------------------------

void CKestoraREFeatureManager::DeleteEntity(ReEntity* entity)
{
    if (!entity)
        return;
    GuardOff noSync(g_bHostSelectionSync);
    CComPtr<IKestoraFeature> feature;
    // GetEntityFeature hands out a counted reference, so Attach takes it over; a plain assignment
    // would add a second one and leak the first.
    feature.Attach(GetEntityFeature(entity));
    if (feature) {
        ClearHostSelection();
        {
            GuardOff quiet(g_bHostSelectionEvents);
            if (WizardRefsOf(m_pPart).bMergePageOpen)
                SelectAsFeature(feature);
            else
                SelectThroughEntity(feature);
            // Kestora's deletion notification takes the entity out of the model.
            DeleteHostSelection(m_pHostDoc);
        }
    } else if (m_pModel) {
        // An entity without a Kestora feature brings no deletion notification, so it leaves the
        // tree and the model here directly.
        RemoveFromTree(entity);
        m_pModel->RemoveEntitiesFromModel(entity);
    }
}

void CKestoraREFeatureManager::DeleteEntities(const std::vector<ReEntity*>& entities)
{
    if (entities.empty())
        return;
    GuardOff noSync(g_bHostSelectionSync);
    ClearHostSelection();
    GuardOff quiet(g_bHostSelectionEvents);
    // Kestora tells each deleted feature on its own; the model's box and
    // Kestora's are brought up to date once when all are gone, not with a
    // pass over the whole model for each.
    struct DeleteBatch {
        CKestoraREFeatureManager& manager;
        explicit DeleteBatch(CKestoraREFeatureManager& m) : manager(m)
        {
            manager.m_bDeleteBatch = true;
            if (manager.m_pModel)
                manager.m_pModel->HoldModelBox();
        }
        // Runs also when a deletion throws. Being declared last, batch is destroyed before quiet
        // and noSync, and after the DeleteHostSelection below. The flag is cleared and the box
        // released first; the one UpdateModelBox then stands for the calls RemoveEntityOfFeature
        // left out while the flag was set.
        ~DeleteBatch()
        {
            manager.m_bDeleteBatch = false;
            if (manager.m_pModel)
                manager.m_pModel->ReleaseModelBox();
            manager.UpdateModelBox(1);
        }
    } batch(*this);
    // As for one entity: with the merge page open the features are selected
    // as features, not through their entities.
    const bool asFeatures = WizardRefsOf(m_pPart).bMergePageOpen != 0;
    // Entities without a feature are removed on the spot, so a batch made of those alone sends no
    // deletion to Kestora.
    bool selected = false;
    for (ReEntity* entity : entities) {
        if (!entity)
            continue;
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        if (feature) {
            if (asFeatures)
                SelectAsFeature(feature);
            else
                SelectThroughEntity(feature);
            selected = true;
        } else if (m_pModel) {
            RemoveFromTree(entity);
            m_pModel->RemoveEntitiesFromModel(entity);
        }
    }
    if (selected)
        DeleteHostSelection(m_pHostDoc);
}

void CKestoraREFeatureManager::DeleteAllEntityFeatures()
{
    ClearHostSelection();
    // The loop only selects. The deletion waits until it is over, because Kestora's notifications
    // can take entities out of the tree, which must not happen during the iteration. Entities
    // without a feature are left as they are.
    for (ReEntity* entity : m_TreeEntities) {
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        if (feature)
            SelectThroughEntity(feature);
    }
    if (!m_TreeEntities.empty() && m_pHostDoc) {
        DeleteHostSelection(m_pHostDoc);
        m_pHostDoc->RefreshAll();
    }
}

// Takes over the caller's reference: none is added here, yet ForgetCreatedHostFeature,
// DeleteCreatedHostFeatures, BackupEntity and RollBack release one for each listed object. Kind 0
// goes to the features, any other kind to the objects.
void CKestoraREFeatureManager::AddCreatedHostObject(IUnknown* object, int kind)
{
    if (!object)
        return;
    (kind == 0 ? m_CreatedFeatures : m_CreatedObjects).push_back(object);
}

// Ends the tracking without deleting anything in Kestora. The reference is released only if the
// list held the object, so an unknown or already forgotten pointer is left alone. The kind must
// match the one given to AddCreatedHostObject, as the other list is not searched.
void CKestoraREFeatureManager::ForgetCreatedHostFeature(IUnknown* object, int kind)
{
    if (EraseFirst(kind == 0 ? m_CreatedFeatures : m_CreatedObjects, object) && object)
        object->Release();
}

// Works in two rounds, each with its own selection and deletion: first the created features with
// their folder, then the created objects. Each list keeps its references until its deletion is
// done, so the pointers stay valid while they are selected and compared with the folder's
// children.
void CKestoraREFeatureManager::DeleteCreatedHostFeatures()
{
    ClearHostSelection();
    {
        GuardOff quiet(g_bHostSelectionEvents);
        for (IUnknown* object : m_CreatedFeatures)
            SelectAsFeature(object);
        if (m_pFolderFeature) {
            MoveUncountedOutOfFolder(m_pHostDoc, m_pFolderFeature, m_CreatedFeatures);
            SelectAsFeature(m_pFolderFeature);
            m_pFolderFeature.Release();
            DeleteHostSelection(m_pHostDoc);
        } else if (!m_CreatedFeatures.empty()) {
            DeleteHostSelection(m_pHostDoc);
        }
    }
    for (IUnknown* object : m_CreatedFeatures)
        if (object)
            object->Release();
    m_CreatedFeatures.clear();
    ClearHostSelection();
    {
        GuardOff quiet(g_bHostSelectionEvents);
        if (!m_CreatedObjects.empty()) {
            for (IUnknown* object : m_CreatedObjects)
                SelectThroughEntity(object);
            DeleteHostSelection(m_pHostDoc);
        }
    }
    for (IUnknown* object : m_CreatedObjects)
        if (object)
            object->Release();
    m_CreatedObjects.clear();
}

// Calls RemoveSubFeatureEntities, which calls back here, so a whole branch goes, sub-features
// before the entity itself. With destroy 0 the entity is kept in m_RemovedEntities, where
// RestoreUndeletedEntities can bring it back or DeleteRemovedEntities frees it.
void CKestoraREFeatureManager::RemoveEntityOfFeature(ReEntity* entity, IKestoraFeature* feature, int destroy)
{
    if (entity) {
        // An entity may be listed only once: DeleteRemovedEntities deletes each entry, so a
        // duplicate would be deleted twice.
        if (destroy == 0 && std::find(m_RemovedEntities.begin(), m_RemovedEntities.end(), entity) ==
                                m_RemovedEntities.end())
            m_RemovedEntities.push_back(entity);
        RemoveSubFeatureEntities(feature, destroy);
        if (m_pModel)
            m_pModel->RemoveEntityFromModel(entity, destroy, true);
        RemoveFromTree(entity);
        // A destroyed entity is gone: no page may keep pointing at it.
        std::erase(m_PageHiddenEntities, entity);
    }
    if (!m_bDeleteBatch)
        UpdateModelBox(1);
}

void CKestoraREFeatureManager::RemoveSubFeatureEntities(IKestoraFeature* feature, int destroy)
{
    for (const CComPtr<IKestoraFeature>& child : RelatedFeatures(feature, true)) {
        ReEntity* entity = FindEntityByFeature(child);
        // A child feature without an entity is passed over together with what lies below it, and
        // an OT_MODEL entity is not taken out this way.
        if (entity && entity->GetObjectType() != OT_MODEL)
            RemoveEntityOfFeature(entity, child, destroy);
    }
}

void CKestoraREFeatureManager::RemoveEntitiesOfDeletedFeatures()
{
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraDocExtension> extension;
    m_pHostDoc->QueryExtension(&extension);
    // Erasing moves the next entity to index i, so i grows only when the entity stays. In A, B, C
    // with B deleted in Kestora, C is looked at with i still 1.
    for (size_t i = 0; i < m_TreeEntities.size();) {
        ReEntity* entity = m_TreeEntities[i];
        if (entity && entity->HasKestoraPersistID() && PersistStatus(extension, entity) == 1) {
            std::erase(m_PageHiddenEntities, entity);
            m_TreeEntities.erase(m_TreeEntities.begin() + static_cast<std::ptrdiff_t>(i));
            NoteTreeEntityRemoved(entity);
            if (m_pModel)
                m_pModel->RemoveEntityFromModel(entity, 1, true);
        } else {
            ++i;
        }
    }
}

void CKestoraREFeatureManager::RestoreUndeletedEntities()
{
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraDocExtension> extension;
    m_pHostDoc->QueryExtension(&extension);
    bool restored = false;
    // Restoring an entity can take its children off this list too, so the walk goes by index and
    // reads the size anew each time. With mesh, sub-mesh and other kept, restoring the mesh at
    // index 0 erases the sub-mesh and then the mesh, and the walk goes on with other at index 0.
    for (size_t i = 0; i < m_RemovedEntities.size();) {
        ReEntity* entity = m_RemovedEntities[i];
        if (!entity || !entity->HasKestoraPersistID() || PersistStatus(extension, entity) != 0) {
            ++i;
            continue;
        }
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        if (!feature) {
            ++i;
            continue;
        }
        // The parents supply the group name under which the entity returns to the model. Without
        // parents the group name is empty; otherwise it is the name of the entity found for a
        // parent feature.
        const auto parents = RelatedFeatures(feature, false);
        if (parents.empty()) {
            RestoreRemovedEntity(entity, feature, L"");
            restored = true;
        } else {
            for (const CComPtr<IKestoraFeature>& parent : parents)
                if (ReEntity* parentEntity = FindEntityByFeature(parent)) {
                    RestoreRemovedEntity(entity, feature, parentEntity->GetName());
                    restored = true;
                }
        }
        // The entity leaves the kept list; the walk goes on at the same place.
        if (!EraseFirst(m_RemovedEntities, entity))
            ++i;
        else if (i > m_RemovedEntities.size())
            i = m_RemovedEntities.size();
    }
    if (restored) {
        RebuildHostDocument(m_pHostDoc);
        UpdateModelBox(1);
    }
}

// Adds the entity before its children, since each child goes into the model with this entity's
// name as its group. The children are taken off the kept list here, while the entity itself is
// left for the caller to erase.
void CKestoraREFeatureManager::RestoreRemovedEntity(ReEntity* entity, IKestoraFeature* feature,
                                                     const std::wstring& groupName)
{
    if (!entity)
        return;
    m_TreeEntities.push_back(entity);
    NoteTreeEntityAdded(entity);
    const std::wstring name = entity->GetName();
    if (m_pModel)
        m_pModel->AddEntityIntoModel(entity, name, groupName, 1, 1);
    entity->m_dwFlag &= ~static_cast<DWORD>(0x4);
    for (const CComPtr<IKestoraFeature>& child : RelatedFeatures(feature, true))
        if (ReEntity* childEntity = FindRemovedEntityByFeature(child)) {
            RestoreRemovedEntity(childEntity, child, entity->GetName());
            EraseFirst(m_RemovedEntities, childEntity);
        }
}

ReEntity* CKestoraREFeatureManager::FindRemovedEntityByFeature(IKestoraFeature* feature) const
{
    if (!feature)
        return nullptr;
    // The match is by name, so the feature and the kept entity must still bear the same one. Among
    // equal names the earliest kept entity wins.
    const std::wstring name = NameOf(feature);
    for (ReEntity* entity : m_RemovedEntities)
        if (entity && entity->GetName() == name)
            return entity;
    return nullptr;
}

void CKestoraREFeatureManager::DeleteRemovedEntities()
{
    // A kept mesh owns nothing of its kept sub-meshes: each goes once.
    std::vector<ReEntity*> kept;
    // After the swap m_RemovedEntities is already empty while the entities are being deleted, so
    // it holds no dangling pointer at any moment.
    kept.swap(m_RemovedEntities);
    for (ReEntity* entity : kept)
        delete entity;
}

// --- backup and roll-back -----------------------------------------------------------

void CKestoraREFeatureManager::BackupEntity(ReEntity* entity, int multi)
{
    // With multi 0 the files of an earlier series are removed first, and RollBack later reads the
    // single path in m_strBackupPath. Otherwise the files pile up in m_BackupFiles for
    // ReplaceSavedEntities: three calls on an empty list save with the indexes 0, 1 and 2 and
    // leave three entries.
    if (multi == 0) {
        BeginBusyCursor();
        for (const std::wstring& file : m_BackupFiles) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
        m_BackupFiles.clear();
    } else {
        m_strBackupPath.clear();
    }
    if (entity && m_pModel)
        m_pModel->m_Model.SaveEntity(entity, m_strBackupPath, static_cast<int>(m_BackupFiles.size()), multi);
    if (multi != 0)
        m_BackupFiles.push_back(m_strBackupPath);
    // Tracking starts afresh with the snapshot: what was created before it is no longer listed for
    // deletion, and only the references are given back.
    for (auto* list : {&m_CreatedFeatures, &m_CreatedObjects}) {
        for (IUnknown* object : *list)
            if (object)
                object->Release();
        list->clear();
    }
    for (IKestoraFeature* feature : m_SnapshotFeatures)
        if (feature)
            feature->Release();
    m_SnapshotFeatures.clear();
    m_SnapshotNames.clear();
    // Set for an empty tree as well. A snapshot without features is still a state RollBack can
    // return to, unlike no snapshot at all.
    m_bSnapshotTaken = true;
    for (ReEntity* tree : m_TreeEntities)
        if (IKestoraFeature* feature = GetEntityFeature(tree)) {
            m_SnapshotFeatures.push_back(feature);  // keeps the lookup's reference
            // Both lists grow together: the name at index k belongs to the feature at index k, and
            // RollBack looks it up that way.
            m_SnapshotNames.push_back(NameOf(feature));
        }
    m_nSavedPointCloudNameCounter = m_nPointCloudNameCounter;
    m_nSavedMeshNameCounter = m_nMeshNameCounter;
    m_nSavedMarkedSubMeshNameCounter = m_nMarkedSubMeshNameCounter;
    m_nSavedSubMeshNameCounter = m_nSubMeshNameCounter;
    if (multi == 0)
        EndBusyCursor();
}

void CKestoraREFeatureManager::RemoveBackupFiles()
{
    // The error_code overload does not throw, so a file that is already gone does not keep the
    // others from being removed.
    std::error_code ec;
    for (const std::wstring& file : m_BackupFiles)
        std::filesystem::remove(file, ec);
    m_BackupFiles.clear();
    if (!m_strBackupPath.empty())
        std::filesystem::remove(m_strBackupPath, ec);
    m_strBackupPath.clear();
}

// A feature added here counts as present at the snapshot: RollBack does not collect it as new and
// gives it back the name it bears now. The list holds its own reference, and a feature already
// listed is ignored.
void CKestoraREFeatureManager::AddFeatureToSnapshot(IKestoraFeature* feature)
{
    if (!feature || std::find(m_SnapshotFeatures.begin(), m_SnapshotFeatures.end(), feature) != m_SnapshotFeatures.end())
        return;
    feature->AddRef();
    m_SnapshotFeatures.push_back(feature);
    m_SnapshotNames.push_back(NameOf(feature));
}

void CKestoraREFeatureManager::RemoveFeatureFromSnapshot(IKestoraFeature* feature)
{
    auto it = std::find(m_SnapshotFeatures.begin(), m_SnapshotFeatures.end(), feature);
    if (it == m_SnapshotFeatures.end())
        return;
    // The index is taken before erase invalidates the iterator. The name at that index has to go
    // too, or the features after it would be paired with the wrong names.
    const auto k = it - m_SnapshotFeatures.begin();
    m_SnapshotFeatures.erase(it);
    if (k < static_cast<std::ptrdiff_t>(m_SnapshotNames.size()))
        m_SnapshotNames.erase(m_SnapshotNames.begin() + k);
    feature->Release();  // the snapshot's own reference
}

void CKestoraREFeatureManager::DropWorkingCopy()
{
    const FeatureWizardRefs refs = WizardRefsOf(m_pPart);
    if (!refs.pWorkingEntity || !refs.pWorkingSubEntity)
        return;
    // The refs point at the page's own slots, so writing null through them clears what the page
    // sees. The slot is emptied before the entity is destroyed, which leaves the page no moment
    // with a dangling pointer.
    if (ReEntity* working = *refs.pWorkingEntity) {
        *refs.pWorkingEntity = nullptr;
        RemoveFromTree(working);
        if (m_pModel)
            m_pModel->RemoveEntityFromModel(working, 1, true);
    }
    SetEntityShown(*refs.pWorkingSubEntity, 1);
    *refs.pWorkingSubEntity = nullptr;
}

// Goes back to the state BackupEntity recorded. If a working sub-entity is set, only the working
// copy is dropped. Otherwise renames are undone, what was made since is deleted in Kestora, and,
// with restore nonzero and a backup path at hand, the saved entities are read back in.
void CKestoraREFeatureManager::RollBack(int restore)
{
    const FeatureWizardRefs refs = WizardRefsOf(m_pPart);
    if (refs.pModelChangedByPage)
        *refs.pModelChangedByPage = false;
    if (refs.pWorkingSubEntity && *refs.pWorkingSubEntity) {
        DropWorkingCopy();
        UpdateModelBox(1);
        return;
    }
    // Without a snapshot there is nothing to return to: everything in the
    // tree would count as made since, and the user's data would go.
    if (!m_bSnapshotTaken)
        return;
    BeginBusyCursor();
    std::vector<CComPtr<IKestoraFeature>> subMeshFeatures, otherFeatures;
    // Walks a copy of the tree list, so a change to the tree during the loop cannot disturb the
    // iteration. New features are only collected here and deleted later in one go.
    for (ReEntity* entity : std::vector<ReEntity*>(m_TreeEntities)) {
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        if (!feature)
            continue;
        // Comparing plain pointers is enough: the snapshot holds a reference to each of its
        // features, so none of their addresses can be reused by a newer one.
        auto it = std::find(m_SnapshotFeatures.begin(), m_SnapshotFeatures.end(), feature.p);
        if (it == m_SnapshotFeatures.end()) {
            (entity->GetObjectType() == OT_SUBMESH ? subMeshFeatures : otherFeatures).push_back(feature);
            // This entity goes with its feature below, so the page's slot must not keep pointing
            // at it.
            if (refs.pWorkingEntity && *refs.pWorkingEntity == entity)
                *refs.pWorkingEntity = nullptr;
            continue;
        }
        // If the snapshot names are Mesh1 and Mesh2 and the second feature's entity is now called
        // Scan, k is 1 and Mesh2 is written back, to the model first and then to the Kestora
        // feature.
        const size_t k = static_cast<size_t>(it - m_SnapshotFeatures.begin());
        if (k < m_SnapshotNames.size() && entity->GetName() != m_SnapshotNames[k]) {
            const std::wstring saved = m_SnapshotNames[k];
            if (m_pModel)
                m_pModel->m_ModelProperty.mgUpdateName(entity, saved);
            CComBSTR text(saved.c_str());
            if (!text && !saved.empty())
                AtlThrow(E_OUTOFMEMORY);
            feature->SetName(text);
        }
    }
    ClearHostSelection();
    {
        GuardOff quiet(g_bHostSelectionEvents);
        // Worked out before the lists are emptied below. A folder leads to a deletion regardless
        // of this value.
        bool selected = !m_CreatedFeatures.empty() || !subMeshFeatures.empty() || !otherFeatures.empty();
        for (IUnknown* object : m_CreatedFeatures) {
            SelectThroughEntity(object);
            if (object)
                object->Release();
        }
        m_CreatedFeatures.clear();
        for (auto* list : {&subMeshFeatures, &otherFeatures})
            for (const CComPtr<IKestoraFeature>& f : *list)
                SelectThroughEntity(f);
        subMeshFeatures.clear();
        otherFeatures.clear();
        if (m_pFolderFeature) {
            SelectThroughEntity(m_pFolderFeature);
            DeleteHostSelection(m_pHostDoc);
        } else if (selected) {
            DeleteHostSelection(m_pHostDoc);
        }
    }
    ClearHostSelection();
    {
        GuardOff quiet(g_bHostSelectionEvents);
        const bool any = !m_CreatedObjects.empty();
        for (IUnknown* object : m_CreatedObjects) {
            SelectThroughEntity(object);
            if (object)
                object->Release();
        }
        m_CreatedObjects.clear();
        if (any)
            DeleteHostSelection(m_pHostDoc);
    }
    auto restoreCounters = [this] {
        m_nPointCloudNameCounter = m_nSavedPointCloudNameCounter;
        m_nMeshNameCounter = m_nSavedMeshNameCounter;
        m_nMarkedSubMeshNameCounter = m_nSavedMarkedSubMeshNameCounter;
        m_nSubMeshNameCounter = m_nSavedSubMeshNameCounter;
    };
    // Without a restore no file is read: the counters go back, and the page's working entity is
    // shown and selected again before its slot is cleared.
    if (restore == 0 || m_strBackupPath.empty()) {
        restoreCounters();
        if (refs.pWorkingEntity) {
            SetEntityShown(*refs.pWorkingEntity, 1);
            SelectEntity(*refs.pWorkingEntity, 0);
            *refs.pWorkingEntity = nullptr;
        }
        UpdateModelBox(1);
        EndBusyCursor();
        return;
    }
    TalvexServices& services = Services();
    services.StartProgress(services.LoadText(kIdsRollBackTitle), 0, 100);
    if (refs.pWorkingEntity)
        *refs.pWorkingEntity = nullptr;
    // The entities read in belong to this method at first. After a failed read they are deleted
    // here; after a good one each is handed to RestoreInPlace.
    std::vector<ReEntity*> restored;
    const int ok = ReModel::RestoreEntity(m_strBackupPath, restored, services.ProgressCallback());
    services.EndProgress();
    if (!ok) {
        for (ReEntity* entity : restored)
            delete entity;
        services.TellUser(kIdsBackupUnreadable);
        EndBusyCursor();
        return;
    }
    for (ReEntity* entity : restored)
        RestoreInPlace(entity, nullptr);
    UpdateModelBox(1);
    EndBusyCursor();
    RebuildHostDocument(m_pHostDoc);
    // Comes after RestoreInPlace, so any counting done while entities were added is overwritten. A
    // mesh counter saved at 3 and grown to 5 is 3 again.
    restoreCounters();
}

// Looks for the first tree entity with the same name. If there is one, the restored entity takes
// over its place and persist identifier; if not, it is added as new with a Kestora feature of its
// own. The result slot is written only in the first case.
void CKestoraREFeatureManager::RestoreInPlace(ReEntity* restored, ReEntity** resultSlot)
{
    const std::wstring name = restored->GetName();
    ReEntity* current = nullptr;
    for (ReEntity* entity : m_TreeEntities)
        if (entity && entity->GetName() == name) {
            current = entity;
            break;
        }
    if (current) {
        if (current->HasKestoraPersistID()) {
            // This refers to the current entity's own bytes, so they have to be copied before that
            // entity is removed with destroy 1 below. With the identifier the restored entity
            // stands for the same Kestora object.
            const std::vector<BYTE>& id = current->GetKestoraPersistID();
            restored->SetKestoraPersistID(id.data(), static_cast<int>(id.size()));
        }
        if (restored->GetObjectType() == OT_MESH && current->GetObjectType() == OT_MESH) {
            auto* r = static_cast<ReMesh*>(restored);
            auto* c = static_cast<ReMesh*>(current);
            // Copying the records first gives both meshes lists of equal length, so the texture
            // data can then be handed over index by index. It has to happen while the current mesh
            // still exists.
            r->m_TextureRecords = c->m_TextureRecords;
            for (size_t i = 0; i < r->m_TextureRecords.size() && i < c->m_TextureRecords.size(); ++i)
                c->m_TextureRecords[i].MoveTextureDataTo(r->m_TextureRecords[i]);
            r->Analysis(0);
            CComPtr<IKestoraFeature> feature;
            feature.Attach(GetEntityFeature(current));
            if (feature) {
                GuardOff quiet(g_bHostSelectionEvents);
                // The features below the replaced mesh are deleted in Kestora while the mesh is
                // still in the tree and the model; the mesh's own feature is not selected and
                // stays for the restored one.
                const auto children = RelatedFeatures(feature, true);
                if (!children.empty()) {
                    ClearHostSelection();
                    for (const CComPtr<IKestoraFeature>& child : children)
                        SelectThroughEntity(child);
                    DeleteHostSelection(m_pHostDoc);
                }
            }
        }
        RemoveFromTree(current);
        if (m_pModel)
            m_pModel->RemoveEntityFromModel(current, 1, true);
        SetEntityColor(restored, restored->GetColor());
        if (m_pModel)
            m_pModel->AddEntityIntoModel(restored, name, L"", 1, 1);
        m_TreeEntities.push_back(restored);
        NoteTreeEntityAdded(restored);
        if (resultSlot)
            *resultSlot = restored;
    } else {
        // A sub-mesh goes back under its parent's name; other types are added without a group.
        ReEntity* parent = restored->GetObjectType() == OT_SUBMESH ? restored->GetParentEntity() : nullptr;
        if (m_pModel)
            m_pModel->AddEntityIntoModel(restored, L"", parent ? parent->GetName() : std::wstring(), 1, 1);
        AddEntityFeature(restored, parent, 1);
        CComPtr<IKestoraDocExtension> extension;
        if (m_pHostDoc)
            m_pHostDoc->QueryExtension(&extension);
        // The feature just made is taken to be the last one in the document, and it gets the saved
        // name. The model's entry, added with an empty name, is given the same name below.
        CComPtr<IKestoraFeature> last;
        if (extension)
            extension->QueryLastFeature(&last);
        if (last) {
            CComBSTR text(name.c_str());
            if (!text && !name.empty())
                AtlThrow(E_OUTOFMEMORY);
            last->SetName(text);
        }
        if (m_pModel)
            m_pModel->m_ModelProperty.mgUpdateName(restored, name);
    }
    SetEntityShown(restored, restored->IsShown() ? 1 : 0);
    SelectEntity(restored, 0);
}

// File i belongs to results[i]. With A and null as results and two readable files, the entities of
// the first file are deleted because A already stands there, while those of the second are put
// back. A file beyond the end of results has no slot and is still put back.
void CKestoraREFeatureManager::ReplaceSavedEntities(std::vector<ReEntity*>& results)
{
    for (size_t i = 0; i < m_BackupFiles.size(); ++i) {
        std::vector<ReEntity*> restored;
        const int ok = ReModel::RestoreEntity(m_BackupFiles[i], restored, nullptr);
        std::error_code ec;
        // The file goes whether or not it could be read, so each backup serves once.
        std::filesystem::remove(m_BackupFiles[i], ec);
        ReEntity** slot = i < results.size() ? &results[i] : nullptr;
        if ((slot && *slot) || !ok) {
            for (ReEntity* entity : restored)
                delete entity;
            if (!ok && slot)
                *slot = nullptr;
            continue;
        }
        for (ReEntity* entity : restored)
            RestoreInPlace(entity, slot);
    }
    UpdateModelBox(1);
    RebuildHostDocument(m_pHostDoc);
}
