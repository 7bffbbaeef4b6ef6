#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "TestEntities.h"
#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"

namespace {

const auto* const g_resources = ::testing::AddGlobalTestEnvironment(new ResourceLibraryEnvironment);

// Counts live instances, so tests can see what was deleted.
class CountedEntity : public TypedEntity {
public:
    CountedEntity(ObjectType type, int* live, const std::wstring& name = {}) : TypedEntity(type, name), m_live(live)
    {
        ++*m_live;
    }
    ~CountedEntity() override { --*m_live; }
    void CalculateBox() override
    {
        ++m_boxCalls;
        SetMinMaxBox(ReBox(RePoint<double>(m_x, 0.0, 0.0), RePoint<double>(m_x + 1.0, 1.0, 1.0)));
    }
    int* m_live;
    int m_boxCalls = 0;
    double m_x = 0.0;
};

class TalvexModel : public ::testing::Test {
protected:
    void SetUp() override { model.m_ModelProperty.mgInsertEntity(&model.m_Model, nullptr, 0); }

    CountedEntity* Make(ObjectType type, const std::wstring& name = {}, double x = 0.0)
    {
        auto* e = new CountedEntity(type, &live, name);
        e->m_x = x;
        return e;
    }
    std::vector<ReEntity*> Members(const std::wstring& group)
    {
        std::list<ReEntity*> list;
        model.m_ModelProperty.mgGetAllSubEntities(group, list);
        return {list.begin(), list.end()};
    }

    int live = 0;
    CTalvexModel model;
};

} // namespace

TEST_F(TalvexModel, AddEntityRegistersAndPlacesIt)
{
    CountedEntity* a = Make(OT_MESH, L"Old name", 3.0);
    a->SetTemporary(1);
    a->SetMinMaxBox(ReBox(RePoint<double>(-9.0, -9.0, -9.0), RePoint<double>(-8.0, -8.0, -8.0)));
    model.AddEntityIntoModel(a, L"", L"", 0, 1);
    EXPECT_EQ(a->GetName(), L"Mesh 1");  // the given (empty) name replaces its own
    EXPECT_EQ(a->IsTemporary(), 0);
    EXPECT_DOUBLE_EQ(a->GetMinMaxBox().GetMinPoint().X(), 3.0);
    EXPECT_TRUE(model.m_Model.Contains(a));
    EXPECT_EQ(model.m_ModelProperty.mgGetNode(a)->pParent, model.m_ModelProperty.m_ModelTree.mgGetRootNode());

    // Under a registered group name; an unknown group puts it under the root.
    CountedEntity* sub = Make(OT_SUBMESH, L"", 5.0);
    model.AddEntityIntoModel(sub, L"", L"Mesh 1", 0, 1);
    EXPECT_EQ(model.m_ModelProperty.mgGetNode(sub)->pParent, model.m_ModelProperty.mgGetNode(a));
    CountedEntity* other = Make(OT_POINTCLOUD, L"Cloud");
    model.AddEntityIntoModel(other, L"Cloud", L"No such group", 0, 0);
    EXPECT_EQ(model.m_ModelProperty.mgGetNode(other)->pParent, model.m_ModelProperty.m_ModelTree.mgGetRootNode());

    // A used name is changed, on the entity too.
    CountedEntity* dup = Make(OT_MESH);
    model.AddEntityIntoModel(dup, L"Mesh 1", L"", 0, 1);
    EXPECT_EQ(dup->GetName(), L"Mesh 0");
    EXPECT_EQ(model.m_ModelProperty.mgGetEntity(L"Mesh 0"), dup);

    // Adding it again changes nothing.
    model.AddEntityIntoModel(dup, L"Again", L"", 0, 1);
    EXPECT_EQ(dup->GetName(), L"Mesh 0");
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 4);
}

TEST_F(TalvexModel, ModelBoxFollowsAddsAndRemovals)
{
    CountedEntity* a = Make(OT_MESH, L"A", 0.0);
    CountedEntity* b = Make(OT_MESH, L"B", 10.0);
    model.AddEntityIntoModel(a, L"A", L"", 0, 1);
    model.AddEntityIntoModel(b, L"B", L"", 0, 1);
    EXPECT_DOUBLE_EQ(model.m_Model.GetMinMaxBox().GetMaxPoint().X(), 11.0);
    EXPECT_DOUBLE_EQ(model.m_Model.GetMinMaxBox().GetMinPoint().X(), 0.0);
    // The incremental box matches a full recomputation.
    ReBox grown = model.m_Model.GetMinMaxBox();
    model.m_Model.CalculateBox();
    EXPECT_TRUE(grown == model.m_Model.GetMinMaxBox());
    model.RemoveEntityFromModel(b, 1, true);
    EXPECT_DOUBLE_EQ(model.m_Model.GetMinMaxBox().GetMaxPoint().X(), 1.0);
    // After an add without box update, the next update takes the full pass.
    CountedEntity* c = Make(OT_MESH, L"C", 20.0);
    CountedEntity* d = Make(OT_MESH, L"D", -5.0);
    model.AddEntityIntoModel(c, L"C", L"", 0, 0);
    EXPECT_DOUBLE_EQ(model.m_Model.GetMinMaxBox().GetMaxPoint().X(), 1.0);
    model.AddEntityIntoModel(d, L"D", L"", 0, 1);
    EXPECT_DOUBLE_EQ(model.m_Model.GetMinMaxBox().GetMaxPoint().X(), 21.0);
    EXPECT_DOUBLE_EQ(model.m_Model.GetMinMaxBox().GetMinPoint().X(), -5.0);
}

TEST_F(TalvexModel, GroupAddByCount)
{
    std::list<ReEntity*> none;
    EXPECT_EQ(model.AddEntityGroupIntoModel(none, L"G", L"", 1), L"");
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 0);

    // One entity: added as a plain entity with both switches on, so a mesh
    // is turned outward; no group is made.
    auto* mesh = new ReMesh;
    std::list<ReEntity*> one{mesh};
    EXPECT_EQ(model.AddEntityGroupIntoModel(one, L"G", L"", 1), L"");
    EXPECT_EQ(mesh->GetName(), L"Mesh 1");
    EXPECT_EQ(mesh->GetNormalOutwardSetting(), 1);
    EXPECT_TRUE(model.m_ModelProperty.m_GroupList.empty());
    EXPECT_EQ(model.m_ModelProperty.mgGetNode(mesh)->pParent, model.m_ModelProperty.m_ModelTree.mgGetRootNode());
    auto* plain = new ReMesh;
    model.AddEntityIntoModel(plain, L"", L"", 0, 1);
    EXPECT_EQ(plain->GetNormalOutwardSetting(), 0);

    std::list<ReEntity*> three{Make(OT_MESH), Make(OT_MESH), Make(OT_SUBMESH)};
    const std::wstring name = model.AddEntityGroupIntoModel(three, L"", L"", 0);
    EXPECT_EQ(name, L"Group 1");
    EXPECT_EQ(Members(name), std::vector<ReEntity*>(three.begin(), three.end()));
    EXPECT_EQ(model.m_ModelProperty.mgGetGroup(name)->nType, 3);
    // A named group under a parent group; a used group name is made unique.
    std::list<ReEntity*> two{Make(OT_MESH), Make(OT_MESH)};
    const std::wstring inner = model.AddEntityGroupIntoModel(two, L"Group 1", L"Group 1", 1);
    EXPECT_EQ(inner, L"Group 0");
    EXPECT_EQ(model.m_ModelProperty.mgGetGroup(inner)->pParent, model.m_ModelProperty.mgGetGroup(name));
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 7);
}

TEST_F(TalvexModel, RemovalSwitches)
{
    CountedEntity* kept = Make(OT_MESH, L"Kept");
    CountedEntity* gone = Make(OT_MESH, L"Gone");
    model.AddEntityIntoModel(kept, L"Kept", L"", 0, 1);
    model.AddEntityIntoModel(gone, L"Gone", L"", 0, 1);
    ASSERT_EQ(live, 2);

    // Without the bin: out of tree, names and model, but alive and the caller's.
    model.RemoveEntityFromModel(kept, 0, true);
    EXPECT_EQ(live, 2);
    EXPECT_FALSE(model.m_Model.Contains(kept));
    EXPECT_EQ(model.m_ModelProperty.mgGetEntity(L"Kept"), nullptr);
    EXPECT_EQ(model.m_ModelProperty.mgGetNode(kept), nullptr);
    delete kept;

    // With the bin: deleted before the call returns; the bin is empty after.
    model.RemoveEntityFromModel(gone, 1, true);
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(model.m_RecycleBin.empty());
}

TEST_F(TalvexModel, RemovingAGroupDeletesMembersOnce)
{
    std::list<ReEntity*> members{Make(OT_MESH), Make(OT_MESH)};
    const std::wstring outer = model.AddEntityGroupIntoModel(members, L"Outer", L"", 1);
    std::list<ReEntity*> nested{Make(OT_POINTCLOUD), Make(OT_POINTCLOUD)};
    model.AddEntityGroupIntoModel(nested, L"Inner", outer, 1);
    CountedEntity* other = Make(OT_MESH, L"Other");
    model.AddEntityIntoModel(other, L"Other", L"", 0, 1);
    ASSERT_EQ(live, 5);

    ReEntity* group = model.m_ModelProperty.mgGetEntity(outer);
    model.RemoveEntityFromModel(group, 1, true);
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(model.m_ModelProperty.m_GroupList.empty());  // inner group freed too
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 1);
    EXPECT_EQ(model.m_ModelProperty.mgGetEntity(L"Inner"), nullptr);
    EXPECT_EQ(model.m_ModelProperty.mgGetEntity(L"Other"), other);
}

TEST_F(TalvexModel, RemovingAMeshTakesItsSubMeshes)
{
    CountedEntity* mesh = Make(OT_MESH, L"Scan");
    model.AddEntityIntoModel(mesh, L"Scan", L"", 0, 1);
    for (int i = 0; i < 3; ++i)
        model.AddEntityIntoModel(Make(OT_SUBMESH), L"", L"Scan", 0, 1);
    ASSERT_EQ(live, 4);
    // Members go to the bin; the mesh itself stays the caller's without also-self.
    model.RemoveEntityFromModel(mesh, 1, false);
    EXPECT_EQ(live, 1);
    EXPECT_FALSE(model.m_Model.Contains(mesh));
    EXPECT_EQ(model.m_ModelProperty.mgGetNode(mesh), nullptr);
    delete mesh;

    CountedEntity* again = Make(OT_MESH, L"Scan");
    model.AddEntityIntoModel(again, L"Scan", L"", 0, 1);
    model.AddEntityIntoModel(Make(OT_SUBMESH), L"", L"Scan", 0, 1);
    model.RemoveEntitiesFromModel(again);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 0);
}

TEST_F(TalvexModel, RemovalNeverDeletesWhatTheModelDoesNotHold)
{
    CountedEntity* inModel = Make(OT_MESH, L"In");
    model.AddEntityIntoModel(inModel, L"In", L"", 0, 1);

    // Never added: no node, so removal must not reach the whole model, and
    // the caller's entity is not deleted.
    CountedEntity stranger(OT_MESH, &live, L"Stranger");
    model.RemoveEntityFromModel(&stranger, 1, true);
    model.RemoveEntitiesFromModel(&stranger);
    EXPECT_EQ(live, 2);
    EXPECT_TRUE(model.m_Model.Contains(inModel));
    EXPECT_EQ(model.m_ModelProperty.mgGetEntity(L"In"), inModel);

    // Registered without a node (an unnamed entity of no name family stays out
    // of the tree, a renamed one may too): only that entity leaves.
    CountedEntity* loose = Make(OT_SCANLINE);
    model.AddEntityIntoModel(loose, L"", L"", 0, 1);
    ASSERT_EQ(model.m_ModelProperty.mgGetNode(loose), nullptr);
    model.RemoveEntityFromModel(loose, 1, true);
    EXPECT_EQ(live, 2);
    EXPECT_TRUE(model.m_Model.Contains(inModel));

    // The model itself as the entity: its members leave and are deleted, the
    // container's own model object is not.
    model.RemoveEntitiesFromModel(&model.m_Model);
    EXPECT_EQ(live, 1);  // only the stack entity is left
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 0);

    // Unknown group names empty nothing.
    model.RemoveAllSubEntitiesFromModel(L"No such group");
}

TEST_F(TalvexModel, RemoveAllSubEntitiesKeepsTheGroup)
{
    std::list<ReEntity*> members{Make(OT_MESH), Make(OT_MESH)};
    const std::wstring group = model.AddEntityGroupIntoModel(members, L"Scans", L"", 1);
    std::list<ReEntity*> nested{Make(OT_MESH), Make(OT_MESH)};
    model.AddEntityGroupIntoModel(nested, L"", group, 1);
    ASSERT_EQ(live, 4);
    model.RemoveAllSubEntitiesFromModel(group);
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(Members(group).empty());
    EXPECT_EQ(model.m_ModelProperty.mgIsGroupName(group), 1);
    EXPECT_EQ(model.m_ModelProperty.m_GroupList.size(), 1u);
}

TEST_F(TalvexModel, TemporaryObjects)
{
    CountedEntity* preview = Make(OT_MESH);
    CountedEntity* point = Make(OT_POINT);
    CountedEntity* line = Make(OT_TWOPOINTLINE);
    model.AddTemporaryObject(preview);
    model.AddTemporaryObject(point);
    model.AddTemporaryObject(line);
    model.AddTemporaryObject(preview);  // listed twice
    EXPECT_EQ(preview->IsTemporary(), 1);
    EXPECT_EQ(preview->m_boxCalls, 2);
    EXPECT_EQ(point->m_boxCalls, 0);  // points and two-point lines keep their box
    EXPECT_EQ(line->m_boxCalls, 0);
    EXPECT_EQ(model.m_TempObjects.size(), 4u);

    EXPECT_EQ(model.RemoveTemporaryObject(line), 1);
    EXPECT_EQ(line->IsTemporary(), 1);
    EXPECT_EQ(model.RemoveTemporaryObject(line), 0);
    EXPECT_EQ(model.m_TempObjects.size(), 3u);
    delete line;

    // Kept by the caller without the delete switch.
    model.RemoveAllTempObjects(0);
    EXPECT_TRUE(model.m_TempObjects.empty());
    EXPECT_EQ(live, 2);

    // With it: each listed object once, and never one the model now holds.
    CountedEntity* committed = Make(OT_MESH);
    model.AddTemporaryObject(preview);
    model.AddTemporaryObject(point);
    model.AddTemporaryObject(preview);
    model.AddTemporaryObject(committed);
    model.AddTemporaryObject(nullptr);
    model.AddEntityIntoModel(committed, L"", L"", 0, 1);
    model.RemoveAllTempObjects(1);
    EXPECT_TRUE(model.m_TempObjects.empty());
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(model.m_Model.Contains(committed));

    // A committed preview deleted through the bin leaves the list as well.
    model.AddTemporaryObject(committed);
    model.RemoveEntityFromModel(committed, 1, true);
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(model.m_TempObjects.empty());
    model.RemoveAllTempObjects(1);
}

TEST_F(TalvexModel, CleanUpEmptiesModelAndNamesOnly)
{
    model.AddEntityIntoModel(Make(OT_MESH), L"", L"", 0, 1);
    std::list<ReEntity*> members{Make(OT_MESH), Make(OT_MESH)};
    model.AddEntityGroupIntoModel(members, L"", L"", 1);
    CountedEntity* preview = Make(OT_MESH);
    model.AddTemporaryObject(preview);
    CountedEntity* committed = Make(OT_MESH);
    model.AddTemporaryObject(committed);
    model.AddEntityIntoModel(committed, L"", L"", 0, 1);
    model.m_FlagList.emplace_back();
    model.CleanUp();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 0);
    EXPECT_TRUE(model.m_ModelProperty.m_NameTable.empty());
    EXPECT_EQ(model.m_ModelProperty.m_ModelTree.IsEmpty(), 1);
    EXPECT_EQ(model.m_TempObjects.size(), 1u);
    EXPECT_EQ(model.m_FlagList.size(), 1u);
    model.RemoveAllTempObjects(1);
    EXPECT_EQ(live, 0);
}

TEST(TalvexModelLifetime, DestructionDeletesOwnedEntitiesOnly)
{
    int live = 0;
    auto* owned = new CountedEntity(OT_MESH, &live);
    auto* preview = new CountedEntity(OT_MESH, &live);
    {
        CTalvexModel model;
        model.AddEntityIntoModel(owned, L"", L"", 0, 1);
        model.AddTemporaryObject(preview);
    }
    EXPECT_EQ(live, 1);
    delete preview;
}

TEST(TalvexModelResources, SecondSetResourceDllKeepsTheFirstLibrary)
{
    CTalvexModel model;
    HMODULE before = s_hResourceDll;
    ASSERT_NE(before, nullptr);  // loaded by the test environment
    model.SetResourceDll(L"/no/such/folder/TalvexRes.dll");
    EXPECT_EQ(s_hResourceDll, before);
    EXPECT_EQ(mgLoadResourceString(9), L"Mesh");
}

TEST(NameTableFromModel, RegistersTheListedKindsByName)
{
    ReModel model;
    model.SetName(L"Part1");
    model.GetDatumGeo().GetDatumPlane(1)->SetName(L"Top Plane");
    auto* mesh = new TypedEntity(OT_MESH, L"Scan");
    auto* sameName = new TypedEntity(OT_SUBMESH, L"Scan");  // later kind wins the entry
    auto* cloud = new TypedEntity(OT_POINTCLOUD, L"Cloud");
    auto* line = new TypedEntity(OT_SCANLINE, L"Line");
    auto* unnamed = new TypedEntity(OT_MESH);
    for (ReEntity* e : std::initializer_list<ReEntity*>{mesh, sameName, cloud, line, unnamed})
        model.AddEntity(e);
    mgModelProperty_c names;
    names.mgConstructNameTable(model);
    EXPECT_EQ(names.mgGetEntity(L"Part1"), &model);
    EXPECT_EQ(names.mgGetEntity(L"Top Plane"), model.GetDatumGeo().GetDatumPlane(1));
    EXPECT_EQ(names.mgGetEntity(L"Scan"), sameName);
    EXPECT_EQ(names.mgGetEntity(L"Cloud"), cloud);
    EXPECT_EQ(names.mgGetEntity(L"Line"), nullptr);
    EXPECT_EQ(names.mgIsNameUsed(L""), 0);
    EXPECT_EQ(names.m_ModelTree.IsEmpty(), 1);
    model.DeleteAllEntities();
}

TEST_F(TalvexModel, RemovalLeavesNoNodeOrNameOnADeletedEntity)
{
    CountedEntity* mesh = Make(OT_MESH, L"Scan");
    model.AddEntityIntoModel(mesh, L"Scan", L"", 0, 1);
    // Its key dropped by hand first: the node must still go with the entity.
    model.m_ModelProperty.mgDeleteItemFromNameTable(L"Scan");
    model.RemoveEntityFromModel(mesh, 1, true);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(model.m_ModelProperty.m_ModelTree.mgGetRootNode()->pFirstChild, nullptr);

    // Registered under a second name as well: both entries go.
    CountedEntity* cloud = Make(OT_POINTCLOUD, L"Cloud");
    model.AddEntityIntoModel(cloud, L"Cloud", L"", 0, 1);
    model.m_ModelProperty.mgConstructNameTable(model.m_Model);  // same name again: no new key
    cloud->SetName(L"Renamed");
    model.m_ModelProperty.mgConstructNameTable(model.m_Model);  // now also under "Renamed"
    ASSERT_EQ(model.m_ModelProperty.mgGetEntity(L"Cloud"), cloud);
    ASSERT_EQ(model.m_ModelProperty.mgGetEntity(L"Renamed"), cloud);
    model.RemoveEntityFromModel(cloud, 1, true);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(model.m_ModelProperty.mgGetEntity(L"Cloud"), nullptr);
    EXPECT_EQ(model.m_ModelProperty.mgGetEntity(L"Renamed"), nullptr);
}
