// Names and groups of a model's entities: a unique name for every entity, the
// table from names to entities, the group entities that act as folders of the
// entity tree, and the counters behind default names.
#pragma once

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mgModelTree.h"
#include "platform/mfc.h"

class ReEntity;
class ReModel;
class DatumGeometry;

class mgModelProperty_c : public CObject {
public:
    mgModelProperty_c() = default;
    mgModelProperty_c(const mgModelProperty_c&) = delete;
    mgModelProperty_c& operator=(const mgModelProperty_c&) = delete;
    ~mgModelProperty_c() override;

    // Deletes the group entities, empties names and tree, resets the counters
    // (the class-wide model counter too).
    void CleanUp();

    // Registers the entity (a default or unique name is given as needed) and
    // appends its node under the parent, or under the root; into an empty
    // tree the node becomes the root.  Null when the entity ends up nameless.
    mgTreeNode_s* mgInsertEntity(ReEntity* entity, mgTreeNode_s* parent, int nodeType);
    // Creates a group entity (owned here) and its node.
    mgTreeNode_s* mgInsertGroup(mgTreeNode_s* parent, const std::wstring& name, int groupFlag);

    int mgIsNameUsed(const std::wstring& name) const;
    ReEntity* mgGetEntity(const std::wstring& name) const;
    mgTreeNode_s* mgGetNode(ReEntity* entity) const;
    mgTreeNode_s* mgGetGroup(ReEntity* entity) const { return mgGetNode(entity); }
    mgTreeNode_s* mgGetGroup(const std::wstring& name) const;
    std::wstring mgGetGroupName(mgTreeNode_s* node) const;
    int mgIsEntityName(const std::wstring& name) const;
    int mgIsGroupName(const std::wstring& name) const;
    int mgIsGroupEmpty(const std::wstring& name) const;

    // Renames the entity and registers it under the new name.  When another
    // entity holds that name, that entity moves to a free variant of it, so
    // no entity is left registered under a name that is not its own.
    int mgUpdateName(ReEntity* entity, const std::wstring& newName);
    void mgDeleteItemFromNameTable(const std::wstring& name);
    // Unregisters the entity and deletes its node with the subtree; the node
    // goes even when the entity had no name entry (the result is then 0).
    int mgRemoveEntity(ReEntity* entity);

    void mgGetAllSubEntities(mgTreeNode_s* node, std::list<ReEntity*>& list) const;
    void mgGetAllSubEntities(const std::wstring& groupName, std::list<ReEntity*>& list) const;
    int mgDeleteGroup(mgTreeNode_s* node, std::list<ReEntity*>& members);
    int mgDeleteGroup(const std::wstring& groupName);
    int mgDeleteAllSubEntities(mgTreeNode_s* node);

    void mgConstructNameTable(ReModel& model);
    void mgConstructNameTable(DatumGeometry& datums);

    // The tree as "$Model Property" text records.
    void Save(CStdioFile& file);
    int Load(CStdioFile& file);

    // Whether the entity is a group made by this object.
    bool IsOwnGroup(const ReEntity* entity) const { return m_GroupIndex.count(entity) != 0; }

    mgModelTree_c m_ModelTree;
    // Name to entity; names compare exactly.  Change it only through the
    // operations of this class, which keep the inner indexes in step.
    std::unordered_map<std::wstring, ReEntity*> m_NameTable;
    std::list<ReEntity*> m_GroupList;  // owned

    int m_nMeshNameCounter = 0;
    int m_nSubMeshNameCounter = 0;
    int m_nPointCloudNameCounter = 0;
    int m_nAuxPlaneNameCounter = 0;
    int m_nSurfaceNameCounter = 0;
    int m_nConeNameCounter = 0;
    int m_nCylinderNameCounter = 0;
    int m_nQuadricPlaneNameCounter = 0;
    int m_nSphereNameCounter = 0;
    int m_nCircleArcNameCounter = 0;
    int m_nArcAndSegmentNameCounter = 0;
    int m_nLineNameCounter = 0;
    int m_nBCurveNameCounter = 0;
    int m_nAuxAxisNameCounter = 0;
    int m_nGroupNameCounter = 0;
    static int m_nModelCount;

protected:
    std::wstring mgProduceDefaultName(ReEntity* entity);
    std::wstring mgChangeName(const std::wstring& name);

private:
    void Register(const std::wstring& name, ReEntity* entity);
    // Removes the key; false when it was not there.
    bool Unregister(const std::wstring& name);
    // Removes every key that leads to the entity; false when there was none.
    bool UnregisterEntity(ReEntity* entity);
    void AddGroup(ReEntity* group);
    bool TakeGroup(ReEntity* group);  // out of the group list, not deleted
    int* CounterFor(unsigned objectType, unsigned& stringId);

    std::unordered_map<const ReEntity*, std::list<ReEntity*>::iterator> m_GroupIndex;
    // Names held by each entity, and for each base text the lowest number
    // that may still be free for a changed name.
    std::unordered_map<const ReEntity*, std::vector<std::wstring>> m_NamesOfEntity;
    std::unordered_map<std::wstring, int> m_ChangeNameHint;
};

// Base text of a name for renumbering: the name without its trailing digits and blanks.
std::wstring mgNameBase(const std::wstring& name);
