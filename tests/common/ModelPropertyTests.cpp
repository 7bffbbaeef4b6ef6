/*
 * These tests drive the name table, the model tree and the group list of mgModelProperty_c
 * together, since one insert or removal has to keep the three in step. The fixture makes entities
 * and keeps them alive, and the names object stores plain pointers to them. Most tests insert the
 * model first, because a null parent means the root when there is one and makes the new node the
 * root when the tree is empty. Results are read back through lookups, node links and the public
 * counters.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "TestEntities.h"
#include "common/mgModelProperty.h"

namespace {

// Default names are built from text in the resource library, so it has to be loaded before a test
// runs. Initialising this at namespace scope registers the environment before main starts the
// tests, and GoogleTest takes ownership of the object.
const auto* const g_resources = ::testing::AddGlobalTestEnvironment(new ResourceLibraryEnvironment);

// Exposes the protected renaming rule.
class NamesUnderTest : public mgModelProperty_c {
public:
    using mgModelProperty_c::mgChangeName;
    using mgModelProperty_c::mgProduceDefaultName;
};

// Holds the names object under test and the entities registered in it. Members are destroyed in
// reverse order of declaration, so names goes first, while the entities it points to still exist.
class ModelProperty : public ::testing::Test {
protected:
    // Entities live as long as the test; the names object never owns them.
    TypedEntity* Make(ObjectType type, const std::wstring& name = {})
    {
        // Holding each entity through a unique_ptr keeps its address fixed when the vector grows,
        // so pointers returned earlier stay valid.
        m_entities.push_back(std::make_unique<TypedEntity>(type, name));
        return m_entities.back().get();
    }
    // The model root, then entities under it.
    mgTreeNode_s* InsertRoot()
    {
        // The explicit name keeps the model from drawing a default one, so the model count is left
        // alone. This must be the first insert of a test, or another entity becomes the root.
        m_model = Make(OT_MODEL, L"Part1");
        return names.mgInsertEntity(m_model, nullptr, 0);
    }
    // Copies the list into a vector so that a test can compare members and their order in one
    // step. A null node stands for the whole model.
    std::vector<ReEntity*> Members(mgTreeNode_s* node)
    {
        std::list<ReEntity*> list;
        names.mgGetAllSubEntities(node, list);
        return {list.begin(), list.end()};
    }

    std::vector<std::unique_ptr<TypedEntity>> m_entities;
    // Null until InsertRoot has run.
    TypedEntity* m_model = nullptr;
    NamesUnderTest names;
};

} // namespace

TEST_F(ModelProperty, DefaultNamesCountPerFamily)
{
    InsertRoot();
    ReEntity* m1 = Make(OT_MESH);
    ReEntity* m2 = Make(OT_MESH);
    ReEntity* m3 = Make(OT_MESH);
    for (ReEntity* e : {m1, m2, m3})
        ASSERT_NE(names.mgInsertEntity(e, nullptr, 0), nullptr);
    // An empty name asks for a default one, which is written back to the entity. The mesh counter
    // moves 1, 2, 3 with the three inserts.
    EXPECT_EQ(m1->GetName(), L"Mesh 1");
    EXPECT_EQ(m2->GetName(), L"Mesh 2");
    EXPECT_EQ(m3->GetName(), L"Mesh 3");
    // A hand rename frees "Mesh 2", but the counter goes on.
    names.mgUpdateName(m2, L"Scan");
    ReEntity* m4 = Make(OT_MESH);
    names.mgInsertEntity(m4, nullptr, 0);
    EXPECT_EQ(m4->GetName(), L"Mesh 4");
    EXPECT_EQ(names.mgGetEntity(L"Mesh 4"), m4);
    EXPECT_EQ(names.mgGetEntity(L"Scan"), m2);
    // The rename moved the table entry instead of adding a second one, so the old name finds
    // nothing.
    EXPECT_EQ(names.mgGetEntity(L"Mesh 2"), nullptr);

    // Ellipse arcs and line segments share one counter; surfaces share another.
    ReEntity* arc = Make(OT_ELLIPSEARC);
    ReEntity* seg = Make(OT_LINESEG);
    ReEntity* ext = Make(OT_EXTRUDESURFACE);
    ReEntity* rev = Make(OT_REVOLVESURFACE);
    for (ReEntity* e : {arc, seg, ext, rev})
        names.mgInsertEntity(e, nullptr, 0);
    // The text follows the type and the number follows the shared counter: the arc takes 1, so the
    // segment gets 2. The surfaces count separately and start at 1 again.
    EXPECT_EQ(arc->GetName(), L"Ellipse Arc 1");
    EXPECT_EQ(seg->GetName(), L"Line Segment 2");
    EXPECT_EQ(ext->GetName(), L"Extruded Surface 1");
    EXPECT_EQ(rev->GetName(), L"Revolved Surface 2");
}

TEST_F(ModelProperty, DefaultNameSkipsNamesInUse)
{
    InsertRoot();
    names.mgInsertEntity(Make(OT_POINTCLOUD, L"Point Cloud 1"), nullptr, 0);
    names.mgInsertEntity(Make(OT_POINTCLOUD, L"Point Cloud 2"), nullptr, 0);
    // Coloured clouds use the same text and counter as plain ones, so the two names above stand in
    // the way of this one.
    ReEntity* cloud = Make(OT_COLORPOINTCLOUD);
    names.mgInsertEntity(cloud, nullptr, 0);
    // Numbers 1 and 2 are taken, so 3 is the first that fits, and the counter ends on the number
    // given out.
    EXPECT_EQ(cloud->GetName(), L"Point Cloud 3");
    EXPECT_EQ(names.m_nPointCloudNameCounter, 3);
}

TEST_F(ModelProperty, UnnamedEntityWithoutFamilyIsNotRegistered)
{
    mgTreeNode_s* root = InsertRoot();
    ReEntity* scan = Make(OT_SCANLINE);
    // A null return is how the caller learns that the entity got neither a node nor a name. The
    // table size of 1 below is the model alone.
    EXPECT_EQ(names.mgInsertEntity(scan, nullptr, 0), nullptr);
    EXPECT_TRUE(scan->GetName().empty());
    EXPECT_EQ(root->pFirstChild, nullptr);
    EXPECT_EQ(names.m_NameTable.size(), 1u);
    // With a name it is registered like any other.
    ReEntity* named = Make(OT_SCANLINE, L"Line A");
    EXPECT_NE(names.mgInsertEntity(named, nullptr, 0), nullptr);
}

TEST_F(ModelProperty, ChangedNamesTakeTheFirstFreeNumber)
{
    // The names in used are inserted first, in order, and must differ from one another, or they
    // would be changed themselves. Then name is inserted and has to come out as expected.
    struct Case {
        std::vector<std::wstring> used;
        std::wstring name;
        std::wstring expected;
    };
    // Trailing digits and blanks are dropped, then a blank and the lowest free number from 0 are
    // added. "Scan 2 3" shrinks to "Scan" and gives "Scan 0"; with "Mesh 0" and "Mesh 1" held,
    // "Mesh 1" becomes "Mesh 2"; "42" leaves no text at all, so a blank and 0 remain.
    const Case cases[] = {
        {{L"Mesh 1"}, L"Mesh 1", L"Mesh 0"},
        {{L"Mesh 0", L"Mesh 1"}, L"Mesh 1", L"Mesh 2"},
        {{L"Scan 2 3"}, L"Scan 2 3", L"Scan 0"},
        {{L"Scan12"}, L"Scan12", L"Scan 0"},
        {{L"Cap", L"Cap 0"}, L"Cap", L"Cap 1"},
        {{L"42"}, L"42", L" 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(ToUtf8(c.name)));
        // A fresh names object for each case keeps the names of one case from affecting the next.
        NamesUnderTest local;
        std::vector<std::unique_ptr<TypedEntity>> held;
        for (const auto& n : c.used) {
            held.push_back(std::make_unique<TypedEntity>(OT_MESH, n));
            local.mgInsertEntity(held.back().get(), nullptr, 0);
        }
        auto entity = std::make_unique<TypedEntity>(OT_MESH, c.name);
        local.mgInsertEntity(entity.get(), nullptr, 0);
        EXPECT_EQ(entity->GetName(), c.expected);
        // The table key has to be the changed name, not the one asked for.
        EXPECT_EQ(local.mgGetEntity(c.expected), entity.get());
    }
}

TEST_F(ModelProperty, FreedVariantIsReusedAfterManyDuplicates)
{
    InsertRoot();
    std::vector<ReEntity*> copies;
    // The five copies become "Shell", "Shell 0", "Shell 1", "Shell 2" and "Shell 3", so copies[2]
    // is the one called "Shell 1".
    for (int i = 0; i < 5; ++i) {
        copies.push_back(Make(OT_SUBMESH, L"Shell"));
        names.mgInsertEntity(copies.back(), nullptr, 0);
    }
    EXPECT_EQ(copies[4]->GetName(), L"Shell 3");
    // Removing "Shell 1" makes it the first free variant again.
    EXPECT_EQ(names.mgRemoveEntity(copies[2]), 1);
    ReEntity* again = Make(OT_SUBMESH, L"Shell");
    names.mgInsertEntity(again, nullptr, 0);
    EXPECT_EQ(again->GetName(), L"Shell 1");
    ReEntity* next = Make(OT_SUBMESH, L"Shell");
    names.mgInsertEntity(next, nullptr, 0);
    // The gap at 1 is filled again, so 0 to 3 are taken and the search goes on to 4.
    EXPECT_EQ(next->GetName(), L"Shell 4");
}

TEST_F(ModelProperty, TreeAndNodeFlags)
{
    mgTreeNode_s* root = InsertRoot();
    EXPECT_EQ(root->nFlag, 1);
    EXPECT_EQ(names.m_ModelTree.mgGetRootNode(), root);
    ReEntity* mesh = Make(OT_MESH);
    // The null parent resolves to the root, which the parent check below confirms.
    mgTreeNode_s* meshNode = names.mgInsertEntity(mesh, nullptr, 0);
    EXPECT_EQ(meshNode->pParent, root);
    EXPECT_EQ(meshNode->nFlag, 0);
    ReEntity* sub = Make(OT_SUBMESH);
    mgTreeNode_s* subNode = names.mgInsertEntity(sub, meshNode, 0);
    EXPECT_EQ(subNode->pParent, meshNode);
    EXPECT_EQ(names.mgGetNode(sub), subNode);
    // By name any registered entity answers, not only groups.
    EXPECT_EQ(names.mgGetGroup(mesh->GetName()), meshNode);
    EXPECT_EQ(names.mgGetGroup(L"nothing"), nullptr);
    EXPECT_EQ(names.mgGetGroupName(meshNode), mesh->GetName());
    // Emptiness depends on the node's children: the mesh has the submesh under it, the submesh has
    // nothing.
    EXPECT_EQ(names.mgIsGroupEmpty(mesh->GetName()), 0);
    EXPECT_EQ(names.mgIsGroupEmpty(sub->GetName()), 1);
}

TEST_F(ModelProperty, GroupsAreOwnedAndNamed)
{
    mgTreeNode_s* root = InsertRoot();
    // The last argument selects the node type: 1 gives type 1 and 0 gives type 3. An empty name
    // draws "Group 1" from the group counter.
    mgTreeNode_s* g1 = names.mgInsertGroup(nullptr, L"", 1);
    mgTreeNode_s* g2 = names.mgInsertGroup(g1, L"", 0);
    // "Group 1" is already held by g1, so the rule for changed names applies and the first free
    // number, 0, is used.
    mgTreeNode_s* g3 = names.mgInsertGroup(nullptr, L"Group 1", 1);
    EXPECT_EQ(g1->pParent, root);
    EXPECT_EQ(g1->nType, 1);
    EXPECT_EQ(g2->nType, 3);
    EXPECT_EQ(g2->pParent, g1);
    EXPECT_EQ(names.mgGetGroupName(g1), L"Group 1");
    EXPECT_EQ(names.mgGetGroupName(g2), L"Group 2");
    EXPECT_EQ(names.mgGetGroupName(g3), L"Group 0");
    // The caller passes no entity for a group. The names object makes one of the base type and
    // keeps it in m_GroupList.
    EXPECT_EQ(g1->pEntity->GetObjectType(), OT_ENTITY);
    EXPECT_EQ(names.m_GroupList.size(), 3u);
    EXPECT_EQ(names.mgIsGroupName(L"Group 2"), 1);
    EXPECT_EQ(names.mgIsEntityName(L"Group 2"), 0);
    EXPECT_EQ(names.mgIsEntityName(L"Part1"), 1);
    EXPECT_EQ(names.mgIsGroupName(L"Part1"), 0);
    EXPECT_EQ(names.mgIsGroupName(L"nothing"), 0);
}

TEST_F(ModelProperty, SubEntitiesLeaveOutHiddenNodes)
{
    InsertRoot();
    mgTreeNode_s* group = names.mgInsertGroup(nullptr, L"Scans", 1);
    ReEntity* a = Make(OT_MESH);
    ReEntity* hidden = Make(OT_MESH);
    ReEntity* b = Make(OT_POINTCLOUD);
    names.mgInsertEntity(a, group, 0);
    // The last argument is the node flag, and this bit keeps the entity out of member lists
    // although its node is in the group.
    names.mgInsertEntity(hidden, group, MG_NODE_HIDDEN_BIT);
    names.mgInsertEntity(b, group, 0);
    EXPECT_EQ(Members(group), (std::vector<ReEntity*>{a, b}));
    // By name: an unknown name leaves the list as it was.
    std::list<ReEntity*> list{m_model};
    names.mgGetAllSubEntities(L"unknown", list);
    EXPECT_EQ(list.size(), 1u);
    // A known name replaces the contents of the list, so the model put in beforehand is gone.
    names.mgGetAllSubEntities(L"Scans", list);
    EXPECT_EQ(std::vector<ReEntity*>(list.begin(), list.end()), (std::vector<ReEntity*>{a, b}));
    // An entity registered but outside the tree has no members (not the whole model).
    ReEntity* loose = Make(OT_MESH, L"Loose");
    // Writing to the table directly gives the entity a name but no node. Looking up its node
    // yields null, which must not be taken as the request for the whole model.
    names.m_NameTable[L"Loose"] = loose;
    names.mgGetAllSubEntities(L"Loose", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(ModelProperty, RenameOntoAHeldNameKeepsBothRegistered)
{
    InsertRoot();
    ReEntity* a = Make(OT_MESH);
    ReEntity* b = Make(OT_MESH);
    names.mgInsertEntity(a, nullptr, 0);
    names.mgInsertEntity(b, nullptr, 0);
    // Here a is "Mesh 1" and b holds "Mesh 2". The rename gives a the wanted name, and the
    // previous holder has to give way.
    EXPECT_EQ(names.mgUpdateName(a, L"Mesh 2"), 1);
    EXPECT_EQ(a->GetName(), L"Mesh 2");
    EXPECT_EQ(names.mgGetEntity(L"Mesh 2"), a);
    // b moved aside to a free variant under which it is still found.
    EXPECT_EQ(b->GetName(), L"Mesh 0");
    EXPECT_EQ(names.mgGetEntity(L"Mesh 0"), b);
    EXPECT_EQ(names.mgGetEntity(L"Mesh 1"), nullptr);
    // Removing b now takes b's entry, not a's.
    EXPECT_EQ(names.mgRemoveEntity(b), 1);
    EXPECT_EQ(names.mgGetEntity(L"Mesh 2"), a);
    EXPECT_EQ(names.mgGetNode(b), nullptr);
}

TEST_F(ModelProperty, RemoveEntityUsesItsOwnRegistration)
{
    InsertRoot();
    ReEntity* a = Make(OT_MESH, L"A");
    ReEntity* b = Make(OT_MESH, L"B");
    names.mgInsertEntity(a, nullptr, 0);
    names.mgInsertEntity(b, nullptr, 0);
    // Renamed behind the table's back to the other's name.
    a->SetName(L"B");
    // The entry is found by the entity pointer. Going by the current name "B" would remove b's
    // entry and leave "A" pointing to a.
    EXPECT_EQ(names.mgRemoveEntity(a), 1);
    EXPECT_EQ(names.mgGetEntity(L"B"), b);
    EXPECT_EQ(names.mgGetEntity(L"A"), nullptr);
    EXPECT_EQ(names.mgGetNode(a), nullptr);
    // Not registered at all: 0, and nothing changes.
    ReEntity* stranger = Make(OT_MESH, L"B");
    // Sharing a name with b is not enough, because the pointer differs from the registered one.
    EXPECT_EQ(names.mgRemoveEntity(stranger), 0);
    EXPECT_EQ(names.mgGetEntity(L"B"), b);
}

TEST_F(ModelProperty, DeleteGroupUnregistersMembersAndFreesGroups)
{
    InsertRoot();
    mgTreeNode_s* outer = names.mgInsertGroup(nullptr, L"Outer", 1);
    mgTreeNode_s* inner = names.mgInsertGroup(outer, L"Inner", 1);
    ReEntity* a = Make(OT_MESH);
    ReEntity* b = Make(OT_MESH);
    names.mgInsertEntity(a, outer, 0);
    names.mgInsertEntity(b, inner, 0);
    ReEntity* keep = Make(OT_MESH);
    names.mgInsertEntity(keep, nullptr, 0);

    // Deleting by name takes the whole subtree: inner goes with outer, and b goes with inner.
    EXPECT_EQ(names.mgDeleteGroup(L"Outer"), 1);
    EXPECT_EQ(names.mgGetEntity(L"Outer"), nullptr);
    EXPECT_EQ(names.mgGetEntity(L"Inner"), nullptr);
    // The meshes are unregistered but not deleted, since the fixture owns them, so their names can
    // still be read here.
    EXPECT_EQ(names.mgGetEntity(a->GetName()), nullptr);
    EXPECT_EQ(names.mgGetEntity(b->GetName()), nullptr);
    EXPECT_TRUE(names.m_GroupList.empty());  // both groups freed (LeakSanitizer checks the inner one)
    EXPECT_EQ(Members(nullptr), (std::vector<ReEntity*>{keep}));
    // The name is no longer registered, so a second call reports 0.
    EXPECT_EQ(names.mgDeleteGroup(L"Outer"), 0);
    (void)inner;
}

TEST_F(ModelProperty, DeleteAllSubEntitiesKeepsTheGroup)
{
    InsertRoot();
    mgTreeNode_s* group = names.mgInsertGroup(nullptr, L"Scans", 1);
    mgTreeNode_s* nested = names.mgInsertGroup(group, L"", 1);
    names.mgInsertEntity(Make(OT_MESH), group, 0);
    names.mgInsertEntity(Make(OT_MESH), nested, 0);
    // The nested group is unregistered and freed with its mesh, while the group passed in keeps
    // its node, its name and its list entry.
    EXPECT_EQ(names.mgDeleteAllSubEntities(group), 1);
    EXPECT_EQ(group->pFirstChild, nullptr);
    EXPECT_EQ(names.mgGetGroup(L"Scans"), group);
    EXPECT_EQ(names.m_GroupList.size(), 1u);
    EXPECT_EQ(names.m_NameTable.size(), 2u);  // the model and the group
}

TEST_F(ModelProperty, CleanUpResetsEverythingAndIsRepeatable)
{
    InsertRoot();
    names.mgInsertGroup(nullptr, L"", 1);
    names.mgInsertEntity(Make(OT_MESH), nullptr, 0);
    names.mgInsertEntity(Make(OT_MODEL, L""), nullptr, 0);
    // The count is static and therefore shared by every names object in the process. The root had
    // a name of its own, so the unnamed model is the first one counted.
    EXPECT_EQ(mgModelProperty_c::m_nModelCount, 1);
    names.CleanUp();
    // The second call meets an already empty state and must leave it so.
    names.CleanUp();
    EXPECT_TRUE(names.m_NameTable.empty());
    EXPECT_TRUE(names.m_GroupList.empty());
    EXPECT_EQ(names.m_ModelTree.IsEmpty(), 1);
    EXPECT_EQ(names.m_nMeshNameCounter, 0);
    EXPECT_EQ(mgModelProperty_c::m_nModelCount, 0);
    ReEntity* mesh = Make(OT_MESH);
    // With the tree empty again, the null parent makes this mesh the root, and its counter
    // restarts at 1.
    mgTreeNode_s* node = names.mgInsertEntity(mesh, nullptr, 0);
    EXPECT_EQ(mesh->GetName(), L"Mesh 1");
    EXPECT_EQ(names.m_ModelTree.mgGetRootNode(), node);
}
