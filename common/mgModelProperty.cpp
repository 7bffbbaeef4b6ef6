// Names, groups and default names of a model's entities.
#include "common/mgModelProperty.h"

#include <algorithm>

#include "common/DatumGeometry.h"
#include "common/ResourceModule.h"
#include "kernel/ReEntity.h"
#include "kernel/ReModel.h"

// Maps names to entities and keeps group entities as folders in an entity tree. Insertion settles
// a free name before it registers the entity and gives it a node; deleting a group drops names,
// then nodes, then the group entities. Register and Unregister change the name table and its
// reverse index together, so the other methods go through them. Default names count up per kind
// until CleanUp, while clashing names get the lowest free number after their base text. Groups are
// owned here; other entities are unregistered but not deleted.
int mgModelProperty_c::m_nModelCount = 0;

namespace {

bool IsGroupType(const ReEntity* entity)
{
    return entity && entity->GetObjectType() == OT_ENTITY;
}

std::wstring Numbered(const std::wstring& base, int number)
{
    return base + L" " + std::to_wstring(number);
}

// The number k when `name` is exactly base + " " + k (k written plainly), else -1.
int NumberAfterBase(const std::wstring& name, const std::wstring& base)
{
    if (name.size() < base.size() + 2 || name.compare(0, base.size(), base) != 0 || name[base.size()] != L' ')
        return -1;
    const std::wstring digits = name.substr(base.size() + 1);
    // Nine digits at most, up to 999999999, keep k within a 32-bit int. A leading zero is refused
    // because Numbered would not write it: "Plane 07" is a different key from "Plane 7".
    if (digits.size() > 9 || digits.empty() || (digits.size() > 1 && digits[0] == L'0'))
        return -1;
    int k = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9')
            return -1;
        k = k * 10 + (c - L'0');
    }
    return k;
}

} // namespace

// Strips digits and blanks from the end in any mix: "Plane 12" and "Plane 1 2" both give "Plane",
// and "123" gives an empty base. Digits further in stay, so "A4 Plate 3" gives "A4 Plate".
std::wstring mgNameBase(const std::wstring& name)
{
    size_t end = name.size();
    while (end > 0 && ((name[end - 1] >= L'0' && name[end - 1] <= L'9') || name[end - 1] == L' '))
        --end;
    return name.substr(0, end);
}

mgModelProperty_c::~mgModelProperty_c()
{
    CleanUp();
}

// The groups are deleted before the tree, which works because tearing the tree down does not look
// at the entities its nodes point to.
void mgModelProperty_c::CleanUp()
{
    for (ReEntity* group : m_GroupList)
        delete group;
    m_GroupList.clear();
    m_GroupIndex.clear();
    m_NameTable.clear();
    m_NamesOfEntity.clear();
    m_ChangeNameHint.clear();
    m_ModelTree.CleanUp();
    m_nMeshNameCounter = m_nSubMeshNameCounter = m_nPointCloudNameCounter = m_nAuxPlaneNameCounter = 0;
    m_nSurfaceNameCounter = m_nConeNameCounter = m_nCylinderNameCounter = m_nQuadricPlaneNameCounter = 0;
    m_nSphereNameCounter = m_nCircleArcNameCounter = m_nArcAndSegmentNameCounter = m_nLineNameCounter = 0;
    m_nBCurveNameCounter = m_nAuxAxisNameCounter = m_nGroupNameCounter = 0;
    // Shared by all instances, so destroying one restarts model numbering for the others;
    // mgProduceDefaultName still passes over names in its own table.
    m_nModelCount = 0;
}

// ---- name table bookkeeping ----

void mgModelProperty_c::Register(const std::wstring& name, ReEntity* entity)
{
    auto [it, inserted] = m_NameTable.try_emplace(name, entity);
    if (!inserted) {
        if (it->second == entity)
            return;
        // Another entity loses the name to the new one. Its reverse list must forget the name as
        // well, or a later UnregisterEntity on that entity would remove the new owner's entry.
        auto& names = m_NamesOfEntity[it->second];
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
        // An entity without names has no list at all, since UnregisterEntity takes the presence of
        // one as proof of registration.
        if (names.empty())
            m_NamesOfEntity.erase(it->second);
        it->second = entity;
    }
    m_NamesOfEntity[entity].push_back(name);
}

bool mgModelProperty_c::Unregister(const std::wstring& name)
{
    auto it = m_NameTable.find(name);
    if (it == m_NameTable.end())
        return false;
    auto owner = m_NamesOfEntity.find(it->second);
    if (owner != m_NamesOfEntity.end()) {
        auto& names = owner->second;
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
        if (names.empty())
            m_NamesOfEntity.erase(owner);
    }
    m_NameTable.erase(it);
    // The freed name may be the lowest free variant of its base again.
    const std::wstring base = mgNameBase(name);
    auto hint = m_ChangeNameHint.find(base);
    if (hint != m_ChangeNameHint.end()) {
        // With the hint of "Plane" at 5, freeing "Plane 2" sets it back to 2, so mgChangeName can
        // offer that number again. A base without a hint needs nothing, as its search starts at 0.
        const int k = NumberAfterBase(name, base);
        if (k >= 0 && k < hint->second)
            hint->second = k;
    }
    return true;
}

bool mgModelProperty_c::UnregisterEntity(ReEntity* entity)
{
    // Every entry that leads to the entity goes, whatever name it is under
    // (it may have been renamed behind the table's back); an entry of
    // another entity that happens to have this entity's name stays.
    auto names = m_NamesOfEntity.find(entity);
    if (names == m_NamesOfEntity.end())
        return false;
    // A copy, because Unregister shortens the original list and erases it with its last name while
    // the loop runs.
    const std::vector<std::wstring> held = names->second;
    for (const std::wstring& name : held)
        Unregister(name);
    return true;
}

void mgModelProperty_c::AddGroup(ReEntity* group)
{
    m_GroupList.push_back(group);
    // List iterators stay valid while other elements come and go, so the index can keep one per
    // group and TakeGroup need not search the list.
    m_GroupIndex[group] = std::prev(m_GroupList.end());
}

// After a true result the caller has to delete the group; false means it is not in this object's
// list and must be left alone.
bool mgModelProperty_c::TakeGroup(ReEntity* group)
{
    auto it = m_GroupIndex.find(group);
    if (it == m_GroupIndex.end())
        return false;
    m_GroupList.erase(it->second);
    m_GroupIndex.erase(it);
    return true;
}

// ---- default and changed names ----

int* mgModelProperty_c::CounterFor(unsigned objectType, unsigned& stringId)
{
    // Picks the text and the counter separately, so kinds with different texts can share one
    // number sequence: a B-surface numbered 1 is followed by an extruded surface numbered 2.
    // Ellipse arcs and line segments share a counter in the same way.
    switch (objectType) {
    case OT_MESH: stringId = kIdsMeshName; return &m_nMeshNameCounter;
    case OT_SUBMESH: stringId = kIdsSubMeshName; return &m_nSubMeshNameCounter;
    case OT_POINTCLOUD:
    case OT_COLORPOINTCLOUD: stringId = kIdsPointCloudName; return &m_nPointCloudNameCounter;
    case OT_AUXPLANE: stringId = kIdsRefPlaneName; return &m_nAuxPlaneNameCounter;
    case OT_BSURFACE:
    case OT_BSURFACE2: stringId = kIdsSurfaceName; return &m_nSurfaceNameCounter;
    case OT_EXTRUDESURFACE: stringId = kIdsExtrudedSurfaceName; return &m_nSurfaceNameCounter;
    case OT_REVOLVESURFACE: stringId = kIdsRevolvedSurfaceName; return &m_nSurfaceNameCounter;
    case OT_QUADRICCONE: stringId = kIdsConeName; return &m_nConeNameCounter;
    case OT_QUADRICCYLINDER: stringId = kIdsCylinderName; return &m_nCylinderNameCounter;
    case OT_QUADRICPLANE: stringId = kIdsPlaneSurfaceName; return &m_nQuadricPlaneNameCounter;
    case OT_QUADRICSPHERE: stringId = kIdsSphereName; return &m_nSphereNameCounter;
    case OT_CIRCLEARC: stringId = kIdsCircleArcName; return &m_nCircleArcNameCounter;
    case OT_ELLIPSEARC: stringId = kIdsEllipseArcName; return &m_nArcAndSegmentNameCounter;
    case OT_LINESEG: stringId = kIdsLineSegName; return &m_nArcAndSegmentNameCounter;
    case OT_LINE: stringId = kIdsLineName; return &m_nLineNameCounter;
    case OT_BCURVE: stringId = kIdsBCurveName; return &m_nBCurveNameCounter;
    case OT_AUXAXIS: stringId = kIdsRefAxisName; return &m_nAuxAxisNameCounter;
    case OT_ENTITY: stringId = kIdsGroupName; return &m_nGroupNameCounter;
    case OT_MODEL: stringId = kIdsModelName; return &m_nModelCount;
    default: return nullptr;
    }
}

// Counts on from the last number given to this kind: with the counter at 0 and number 1 taken, it
// tries 1, then 2, and leaves the counter at 2. A number freed later is not reused before CleanUp.
// The name is only proposed; the caller sets and registers it. A type without a counter gives an
// empty name.
std::wstring mgModelProperty_c::mgProduceDefaultName(ReEntity* entity)
{
    unsigned stringId = 0;
    int* counter = CounterFor(entity->GetObjectType(), stringId);
    if (!counter)
        return {};
    const std::wstring text = mgLoadResourceString(stringId);
    std::wstring candidate;
    do {
        ++*counter;
        candidate = Numbered(text, *counter);
    } while (m_NameTable.count(candidate));
    return candidate;
}

// Proposes a free variant without registering it: when "Plane 0" and "Plane 1" are taken, "Plane
// 7" becomes "Plane 2". The number the name came with plays no part.
std::wstring mgModelProperty_c::mgChangeName(const std::wstring& name)
{
    const std::wstring base = mgNameBase(name);
    // Numbers below the hint are all taken; numbering starts at 0.
    int& k = m_ChangeNameHint.try_emplace(base, 0).first->second;
    // k refers to the stored hint, so the next search resumes here. It stops on the free number,
    // not past it: if the caller never registers the name, the number is still on offer.
    while (m_NameTable.count(Numbered(base, k)))
        ++k;
    return Numbered(base, k);
}

// ---- insertion ----

mgTreeNode_s* mgModelProperty_c::mgInsertEntity(ReEntity* entity, mgTreeNode_s* parent, int nodeType)
{
    if (!entity)
        return nullptr;
    std::wstring name = entity->GetName();
    if (name.empty()) {
        name = mgProduceDefaultName(entity);
        if (name.empty())
            return nullptr;
        entity->SetName(name);
    } else if (m_NameTable.count(name)) {
        name = mgChangeName(name);
        entity->SetName(name);
    }
    Register(name, entity);
    mgNodeInfo_s info;
    info.pEntity = entity;
    info.nType = nodeType;
    // Only the node that starts an empty tree gets flag 1. The root looked up below is then null
    // too, which makes mgInsertNode set this node as the root.
    info.nFlag = m_ModelTree.IsEmpty() ? 1 : 0;
    if (!parent)
        parent = m_ModelTree.mgGetRootNode();
    return m_ModelTree.mgInsertNode(info, parent);
}

mgTreeNode_s* mgModelProperty_c::mgInsertGroup(mgTreeNode_s* parent, const std::wstring& groupName, int groupFlag)
{
    auto* group = new ReEntity;
    AddGroup(group);
    std::wstring name = groupName;
    if (name.empty())
        name = mgProduceDefaultName(group);
    // A default name is free already; this is for a name passed in. A taken "Parts" becomes "Parts
    // 0" if that is free.
    if (m_NameTable.count(name))
        name = mgChangeName(name);
    group->SetName(name);
    mgNodeInfo_s info;
    info.pEntity = group;
    info.nType = groupFlag ? MG_NODE_GROUP : MG_NODE_PLAIN_GROUP;
    info.nFlag = 0;
    if (!parent)
        parent = m_ModelTree.mgGetRootNode();
    mgTreeNode_s* node = m_ModelTree.mgInsertNode(info, parent);
    Register(name, group);
    return node;
}

// ---- lookups ----

int mgModelProperty_c::mgIsNameUsed(const std::wstring& name) const
{
    return m_NameTable.count(name) ? 1 : 0;
}

ReEntity* mgModelProperty_c::mgGetEntity(const std::wstring& name) const
{
    auto it = m_NameTable.find(name);
    return it == m_NameTable.end() ? nullptr : it->second;
}

mgTreeNode_s* mgModelProperty_c::mgGetNode(ReEntity* entity) const
{
    mgNodeInfo_s info;
    info.pEntity = entity;
    return m_ModelTree.mgFindNode(info);
}

mgTreeNode_s* mgModelProperty_c::mgGetGroup(const std::wstring& name) const
{
    auto it = m_NameTable.find(name);
    return it == m_NameTable.end() ? nullptr : mgGetNode(it->second);
}

std::wstring mgModelProperty_c::mgGetGroupName(mgTreeNode_s* node) const
{
    if (!node)
        return {};
    // The name comes from the reverse index, not from the entity, so an unregistered entity gives
    // an empty string. Of several names, the one registered earliest is returned.
    auto it = m_NamesOfEntity.find(node->pEntity);
    if (it == m_NamesOfEntity.end() || it->second.empty())
        return {};
    return it->second.front();
}

int mgModelProperty_c::mgIsEntityName(const std::wstring& name) const
{
    ReEntity* entity = mgGetEntity(name);
    return entity && !IsOwnGroup(entity) ? 1 : 0;
}

int mgModelProperty_c::mgIsGroupName(const std::wstring& name) const
{
    ReEntity* entity = mgGetEntity(name);
    return entity && IsOwnGroup(entity) ? 1 : 0;
}

int mgModelProperty_c::mgIsGroupEmpty(const std::wstring& name) const
{
    // An unknown name, or an entity without a node, counts as an empty group.
    mgTreeNode_s* node = mgGetGroup(name);
    return node == nullptr || node->pFirstChild == nullptr ? 1 : 0;
}

// ---- renaming and removal ----

int mgModelProperty_c::mgUpdateName(ReEntity* entity, const std::wstring& newName)
{
    if (!entity)
        return 0;
    // Dropping the entity's own entries first also covers a rename to the name it already has: the
    // lookup below finds no holder and the name is simply entered again.
    UnregisterEntity(entity);
    entity->SetName(newName);
    auto holder = m_NameTable.find(newName);
    if (holder != m_NameTable.end() && holder->second != entity) {
        // Say the entity takes "Plane 2". Unregister lowers a higher hint to 2, the new owner
        // fills that name, and mgChangeName moves the other entity to the next free one, such as
        // "Plane 3".
        ReEntity* other = holder->second;
        Unregister(newName);
        Register(newName, entity);  // taken first, so the variant differs from it
        const std::wstring variant = mgChangeName(newName);
        other->SetName(variant);
        Register(variant, other);
        return 1;
    }
    Register(newName, entity);
    return 1;
}

void mgModelProperty_c::mgDeleteItemFromNameTable(const std::wstring& name)
{
    Unregister(name);
}

int mgModelProperty_c::mgRemoveEntity(ReEntity* entity)
{
    if (!entity)
        return 0;
    const bool registered = UnregisterEntity(entity);
    // The entity's nodes go even when it had no name entry: callers delete
    // the entity next, and no node may be left pointing at it.
    bool deleted = false;
    // An entity can stand at several nodes, and each pass finds the next one left. Nodes below go
    // too, but their entities keep their names, and groups among them stay in the group list.
    while (mgTreeNode_s* node = mgGetNode(entity))
        deleted = m_ModelTree.mgDeleteNode(node) != 0 || deleted;
    return registered && deleted ? 1 : 0;
}

void mgModelProperty_c::mgGetAllSubEntities(mgTreeNode_s* node, std::list<ReEntity*>& list) const
{
    list.clear();
    std::list<mgTreeNode_s*> nodes;
    m_ModelTree.mgGetAllSubNodes(node, nodes);
    for (mgTreeNode_s* n : nodes)
        if ((n->nType & MG_NODE_HIDDEN_BIT) == 0)
            list.push_back(n->pEntity);
}

void mgModelProperty_c::mgGetAllSubEntities(const std::wstring& groupName, std::list<ReEntity*>& list) const
{
    auto it = m_NameTable.find(groupName);
    // An unknown name leaves the caller's list as it was, while an entity outside the tree empties
    // it.
    if (it == m_NameTable.end())
        return;
    mgTreeNode_s* node = mgGetNode(it->second);
    if (!node) {
        // An entity outside the tree has no members (a null node would mean the whole model).
        list.clear();
        return;
    }
    mgGetAllSubEntities(node, list);
}

// Deletes the node with its subtree and the groups in it; other member entities stay alive. The
// list has to hold what lies below the node, as mgGetAllSubEntities returns it. On a 0 result, the
// names and nested groups handled before the stop are already gone.
int mgModelProperty_c::mgDeleteGroup(mgTreeNode_s* node, std::list<ReEntity*>& members)
{
    if (!node)
        return 0;
    // Nested groups leave the group list here and are deleted once no node
    // refers to them any more.
    std::vector<ReEntity*> nested;
    // The groups have left the group list, so they are deleted on failure as well. In that case
    // the subtree still stands, and their nodes must go first so that none points at a deleted
    // group.
    auto dropNested = [&](bool nodesGone) {
        for (ReEntity* group : nested) {
            if (!nodesGone)
                while (mgTreeNode_s* n = mgGetNode(group))
                    m_ModelTree.mgDeleteNode(n);
            delete group;
        }
    };
    for (ReEntity* member : members) {
        // Taken before UnregisterEntity, so that a nested group is deleted even when its own name
        // is the one that fails.
        if (member && IsGroupType(member) && TakeGroup(member))
            nested.push_back(member);
        if (!member || !UnregisterEntity(member)) {
            dropNested(false);
            return 0;
        }
    }
    ReEntity* entity = node->pEntity;
    if (!entity || !UnregisterEntity(entity)) {
        dropNested(false);
        return 0;
    }
    m_ModelTree.mgDeleteNode(node);
    dropNested(true);
    if (IsGroupType(entity) && TakeGroup(entity))
        delete entity;
    return 1;
}

int mgModelProperty_c::mgDeleteGroup(const std::wstring& groupName)
{
    mgTreeNode_s* node = mgGetGroup(groupName);
    if (!node)
        return 0;
    std::list<ReEntity*> members;
    mgGetAllSubEntities(node, members);
    return mgDeleteGroup(node, members);
}

int mgModelProperty_c::mgDeleteAllSubEntities(mgTreeNode_s* node)
{
    if (!node)
        return 0;
    std::list<ReEntity*> members;
    mgGetAllSubEntities(node, members);
    std::vector<ReEntity*> groups;  // deleted after their nodes
    bool ok = true;
    for (ReEntity* member : members) {
        if (member && IsGroupType(member) && TakeGroup(member))
            groups.push_back(member);
        if (!member || !UnregisterEntity(member)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // mgDeleteNode unlinks the child, which moves pFirstChild on to the next sibling until
        // none is left.
        while (node->pFirstChild)
            m_ModelTree.mgDeleteNode(node->pFirstChild);
    }
    for (ReEntity* group : groups) {
        while (mgTreeNode_s* n = mgGetNode(group))
            m_ModelTree.mgDeleteNode(n);
        delete group;
    }
    return ok ? 1 : 0;
}

void mgModelProperty_c::mgConstructNameTable(DatumGeometry& datums)
{
    for (ReAuxPlane& plane : datums.m_Planes)
        Register(plane.GetName(), &plane);
}

void mgModelProperty_c::mgConstructNameTable(ReModel& model)
{
    // The model, its standard planes, then the registered kinds by index; a
    // later entity of the same name takes the entry.  Nameless entities
    // cannot be found by name and are left out.
    auto registerNamed = [this](ReEntity* entity) {
        if (entity && !entity->GetName().empty())
            Register(entity->GetName(), entity);
    };
    registerNamed(&model);
    ReAuxPlane* planes[3] = {};
    model.GetDatumGeo().GetThreeDatumPlanes(planes);
    for (ReAuxPlane* plane : planes)
        registerNamed(plane);
    const ReModel::EntityKind kinds[] = {ReModel::EK_AUXAXIS, ReModel::EK_AUXPLANE, ReModel::EK_BCURVE,
                                         ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH,
                                         ReModel::EK_BSURFACE, ReModel::EK_QUADRIC};
    // The order of kinds settles clashes: if a mesh and a submesh share a name, the submesh is
    // registered later and keeps the entry. The mesh is not renamed, unlike in mgInsertEntity.
    for (ReModel::EntityKind kind : kinds)
        for (int i = 0; i < model.GetNumOf(kind); ++i)
            registerNamed(model.GetEntityOf(kind, i));
}
