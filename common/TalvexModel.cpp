// The entity container of a part document.
#include "common/TalvexModel.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/ResourceModule.h"
#include "kernel/ReMesh.h"
#include "platform/dll.h"

namespace {

bool IsGroup(const ReEntity* entity)
{
    return entity->GetObjectType() == OT_ENTITY;
}

// Points and two-point lines keep the box they come with.
bool KeepsItsBox(const ReObject* object)
{
    const auto type = static_cast<std::uint32_t>(object->GetObjectType());
    return type == OT_TWOPOINTLINE || (type & ~static_cast<std::uint32_t>(OT_POINT)) == 0;
}

} // namespace

namespace {

// The model containers alive in the process.
std::mutex& LiveModelsMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::unordered_set<const void*>& LiveModels()
{
    static std::unordered_set<const void*> models;
    return models;
}

} // namespace

CTalvexModel::CTalvexModel()
{
    std::lock_guard<std::mutex> lock(LiveModelsMutex());
    LiveModels().insert(this);
}

bool CTalvexModel::IsLiveModel(const void* address)
{
    std::lock_guard<std::mutex> lock(LiveModelsMutex());
    return address && LiveModels().count(address) != 0;
}

CTalvexModel::~CTalvexModel()
{
    {
        std::lock_guard<std::mutex> lock(LiveModelsMutex());
        LiveModels().erase(this);
    }
    EmptyRecycleBin();
    // The entities added here are the container's to delete.
    m_Model.DeleteAllEntities();
}

// ---- model box ----

void CTalvexModel::RecomputeModelBox()
{
    m_Model.CalculateBox();
    m_bBoxCurrent = true;
}

void CTalvexModel::BoxAfterRemoval()
{
    if (m_nBoxHolds > 0)
        m_bBoxCurrent = false;
    else
        RecomputeModelBox();
}

void CTalvexModel::ReleaseModelBox()
{
    if (m_nBoxHolds > 0 && --m_nBoxHolds == 0 && !m_bBoxCurrent)
        RecomputeModelBox();
}

void CTalvexModel::GrowModelBox(const ReEntity& entity)
{
    // Adding only widens the union of the entities' boxes; anything else
    // (or a box we did not compute) takes the full pass.
    if (!m_bBoxCurrent) {
        RecomputeModelBox();
        return;
    }
    if (!entity.IsDeleted()) {
        ReBox box = m_Model.GetMinMaxBox();
        box.UniteWith(entity.GetMinMaxBox());
        m_Model.SetMinMaxBox(box);
    }
}

// ---- adding ----

void CTalvexModel::AddEntityIntoModel(ReEntity* entity, const std::wstring& name, const std::wstring& groupName,
                                      int normalOutward, int updateBox)
{
    // The kernel model refuses an entity it holds already (and the model
    // itself); such an entity is not renamed or registered a second time.
    if (!entity || m_Model.AddEntity(entity) < 0)
        return;
    if (normalOutward && entity->GetObjectType() == OT_MESH)
        static_cast<ReMesh*>(entity)->SetNormalOutward();
    entity->SetTemporary(0);
    entity->SetName(name);
    if (updateBox && !m_bBoxCurrent && !entity->IsDeleted()) {
        // The full pass computes this entity's box with the others'.
        RecomputeModelBox();
    } else {
        entity->CalculateBox();
        if (updateBox)
            GrowModelBox(*entity);
        else
            m_bBoxCurrent = false;
    }

    mgTreeNode_s* parent = nullptr;
    if (!groupName.empty()) {
        if (ReEntity* group = m_ModelProperty.mgGetEntity(groupName))
            parent = m_ModelProperty.mgGetNode(group);
    }
    m_ModelProperty.mgInsertEntity(entity, parent, MG_NODE_ENTITY);
}

std::wstring CTalvexModel::AddEntityGroupIntoModel(std::list<ReEntity*>& entities, const std::wstring& groupName,
                                                   const std::wstring& parentGroupName, int groupFlag)
{
    if (entities.empty())
        return {};
    if (entities.size() == 1) {
        AddEntityIntoModel(entities.front(), std::wstring(), std::wstring(), 1, 1);
        return {};
    }
    mgTreeNode_s* parent = parentGroupName.empty() ? nullptr : m_ModelProperty.mgGetGroup(parentGroupName);
    mgTreeNode_s* groupNode = m_ModelProperty.mgInsertGroup(parent, groupName, groupFlag);
    for (ReEntity* entity : entities) {
        if (!entity || m_Model.AddEntity(entity) < 0)
            continue;
        entity->SetTemporary(0);
        entity->CalculateBox();
        m_ModelProperty.mgInsertEntity(entity, groupNode, MG_NODE_ENTITY);
    }
    RecomputeModelBox();
    return m_ModelProperty.mgGetGroupName(groupNode);
}

// ---- removing ----

bool CTalvexModel::TakeFromModel(ReEntity* entity)
{
    if (!m_Model.RemoveEntity(entity))
        return false;
    m_bBoxCurrent = false;
    return true;
}

namespace {

// Members with their kinds taken before the names object deletes its groups.
std::vector<std::pair<ReEntity*, bool>> WithKinds(const std::list<ReEntity*>& members)
{
    std::vector<std::pair<ReEntity*, bool>> out;
    out.reserve(members.size());
    for (ReEntity* member : members)
        out.emplace_back(member, member == nullptr || IsGroup(member));
    return out;
}

} // namespace

void CTalvexModel::RemoveEntityFromModel(ReEntity* entity, int toRecycleBin, bool alsoSelf)
{
    if (!entity)
        return;
    const bool group = IsGroup(entity);
    mgTreeNode_s* node = m_ModelProperty.mgGetNode(entity);
    std::list<ReEntity*> members;
    // Without a node the entity has no members: the member listing would take
    // the missing node for the root and name the whole model.
    if (node)
        m_ModelProperty.mgGetAllSubEntities(node, members);
    if (!members.empty()) {
        const auto kinds = WithKinds(members);
        m_ModelProperty.mgDeleteGroup(node, members);
        for (const auto& [member, memberIsGroup] : kinds) {
            if (!memberIsGroup && TakeFromModel(member) && toRecycleBin)
                SendEntityToRecycleBin(member);
        }
    } else {
        m_ModelProperty.mgRemoveEntity(entity);
    }
    const bool held = !group && TakeFromModel(entity);
    BoxAfterRemoval();
    if (alsoSelf && toRecycleBin && held)
        SendEntityToRecycleBin(entity);
}

void CTalvexModel::RemoveEntitiesFromModel(ReEntity* entity)
{
    if (!entity)
        return;
    const bool group = IsGroup(entity);
    mgTreeNode_s* node = m_ModelProperty.mgGetNode(entity);
    std::list<ReEntity*> members;
    if (node)
        m_ModelProperty.mgGetAllSubEntities(node, members);
    const auto kinds = WithKinds(members);
    if (node)
        m_ModelProperty.mgDeleteGroup(node, members);
    else
        m_ModelProperty.mgRemoveEntity(entity);
    for (const auto& [member, memberIsGroup] : kinds) {
        if (!memberIsGroup && TakeFromModel(member))
            SendEntityToRecycleBin(member);
    }
    const bool held = !group && TakeFromModel(entity);
    BoxAfterRemoval();
    if (held)
        SendEntityToRecycleBin(entity);
}

void CTalvexModel::RemoveAllSubEntitiesFromModel(const std::wstring& groupName)
{
    // An unknown group, or one without a node, has nothing to empty.
    mgTreeNode_s* groupNode = m_ModelProperty.mgGetGroup(groupName);
    if (!groupNode)
        return;
    std::list<ReEntity*> members;
    m_ModelProperty.mgGetAllSubEntities(groupNode, members);
    const auto kinds = WithKinds(members);
    m_ModelProperty.mgDeleteAllSubEntities(groupNode);
    for (const auto& [member, memberIsGroup] : kinds) {
        if (!memberIsGroup && TakeFromModel(member))
            SendEntityToRecycleBin(member);
    }
    BoxAfterRemoval();
}

void CTalvexModel::SendEntityToRecycleBin(ReEntity* entity)
{
    // A committed preview may still be listed; the list must not keep it.
    std::erase(m_TempObjects, static_cast<ReObject*>(entity));
    m_RecycleBin.push_back(entity);
    while (!m_RecycleBin.empty()) {
        ReEntity* doomed = m_RecycleBin.front();
        m_RecycleBin.pop_front();
        delete doomed;
    }
}

void CTalvexModel::EmptyRecycleBin()
{
    while (!m_RecycleBin.empty()) {
        ReEntity* doomed = m_RecycleBin.front();
        m_RecycleBin.pop_front();
        delete doomed;
    }
}

// ---- temporary objects ----

void CTalvexModel::AddTemporaryObject(ReObject* object)
{
    if (!object)
        return;
    object->SetTemporary(1);
    if (!KeepsItsBox(object)) {
        if (auto* entity = dynamic_cast<ReEntity*>(object))
            entity->CalculateBox();
    }
    m_TempObjects.push_back(object);
}

int CTalvexModel::RemoveTemporaryObject(ReObject* object)
{
    auto it = std::find(m_TempObjects.begin(), m_TempObjects.end(), object);
    if (it == m_TempObjects.end())
        return 0;
    m_TempObjects.erase(it);
    return 1;
}

void CTalvexModel::RemoveAllTempObjects(int deleteObjects)
{
    if (deleteObjects) {
        std::unordered_set<ReObject*> deleted;
        for (ReObject* object : m_TempObjects) {
            if (!object || !deleted.insert(object).second)
                continue;
            // A preview that was committed since belongs to the model now.
            auto* entity = dynamic_cast<ReEntity*>(object);
            if (entity && m_Model.Contains(entity))
                continue;
            delete object;
        }
    }
    m_TempObjects.clear();
}

// ---- whole container ----

void CTalvexModel::CleanUp()
{
    // Previews stay listed, except committed ones that are deleted here.
    std::unordered_set<const ReObject*> held;
    for (int i = 0; i < m_Model.GetNumOfEntities(); ++i)
        held.insert(m_Model.GetEntityAt(i));
    std::erase_if(m_TempObjects, [&](const ReObject* object) { return held.count(object) != 0; });
    m_Model.DeleteAllEntities();
    m_bBoxCurrent = false;
    m_ModelProperty.CleanUp();
}

void CTalvexModel::SetResourceDll(const std::wstring& path)
{
    if (s_hResourceDll)
        return;
    s_hResourceDll = LoadLibraryW(path.c_str());
}
