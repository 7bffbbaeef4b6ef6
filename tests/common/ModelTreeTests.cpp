/*
 * These tests check the links of mgModelTree_c after inserts, deletes, moves and searches. The
 * fixture builds a small tree of six nodes, and two helpers read it back: one walks the sibling
 * chain and verifies the back links on the way, the other collects a subtree in the tree's own
 * order. Nodes are freed by the tree, so a node pointer may not be used after its node or an
 * ancestor has been deleted.
 */
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "common/mgModelTree.h"

namespace {

// The tree never looks at its entities, so distinct addresses stand in for them.
struct FakeEntities {
    // Valid indices are 0 to 15. The addresses may be compared but not dereferenced as entities,
    // because there are just ints behind them.
    int slots[16] = {};
    ReEntity* operator[](int i) { return reinterpret_cast<ReEntity*>(&slots[i]); }
};

mgNodeInfo_s Info(ReEntity* e, int type = 0)
{
    mgNodeInfo_s info;
    info.pEntity = e;
    info.nType = type;
    return info;
}

// Besides returning the children in order, this checks that each one points back to the parent and
// to the sibling before it. A relinking mistake thus shows up even when the forward chain looks
// right.
std::vector<mgTreeNode_s*> Children(mgTreeNode_s* parent)
{
    std::vector<mgTreeNode_s*> out;
    mgTreeNode_s* prev = nullptr;
    for (mgTreeNode_s* c = parent->pFirstChild; c; c = c->pNextSibling) {
        EXPECT_EQ(c->pParent, parent);
        EXPECT_EQ(c->pPrevSibling, prev);
        prev = c;
        out.push_back(c);
    }
    return out;
}

std::vector<mgTreeNode_s*> SubNodes(const mgModelTree_c& tree, mgTreeNode_s* node)
{
    std::list<mgTreeNode_s*> list;
    tree.mgGetAllSubNodes(node, list);
    return {list.begin(), list.end()};
}

class ModelTree : public ::testing::Test {
protected:
    // root
    //  +- a
    //  |   +- a1
    //  |   +- a2
    //  +- b
    //  +- c
    void SetUp() override
    {
        // A null parent makes the root, so this insert has to come first. The order of the others
        // fixes the sibling order that the tests expect.
        root = tree.mgInsertNode(Info(e[0]), nullptr);
        // The type differs from the default 0, so reading the node info back can show that it was
        // stored.
        a = tree.mgInsertNode(Info(e[1], 1), root);
        b = tree.mgInsertNode(Info(e[2]), root);
        c = tree.mgInsertNode(Info(e[3]), root);
        a1 = tree.mgInsertNode(Info(e[4]), a);
        a2 = tree.mgInsertNode(Info(e[5]), a);
    }
    FakeEntities e;
    mgModelTree_c tree;
    mgTreeNode_s *root, *a, *b, *c, *a1, *a2;
};

} // namespace

TEST_F(ModelTree, ChildrenKeepInsertionOrderWithBackLinks)
{
    EXPECT_EQ(tree.mgGetRootNode(), root);
    EXPECT_EQ(root->pParent, nullptr);
    EXPECT_EQ(Children(root), (std::vector<mgTreeNode_s*>{a, b, c}));
    EXPECT_EQ(Children(a), (std::vector<mgTreeNode_s*>{a1, a2}));
    mgNodeInfo_s info;
    tree.mgGetNodeInfo(a, info);
    EXPECT_EQ(info.pEntity, e[1]);
    EXPECT_EQ(info.nType, 1);
}

TEST_F(ModelTree, SubNodesArePreOrderAndAppended)
{
    // Null means the whole tree, and the starting node itself is left out. The children of a come
    // before b, since a subtree is finished before the next sibling.
    EXPECT_EQ(SubNodes(tree, nullptr), (std::vector<mgTreeNode_s*>{a, a1, a2, b, c}));
    EXPECT_EQ(SubNodes(tree, root), SubNodes(tree, nullptr));
    EXPECT_TRUE(SubNodes(tree, b).empty());
    // The root put in beforehand must stay in front, because the tree adds to the list and does
    // not clear it.
    std::list<mgTreeNode_s*> list{root};
    tree.mgGetAllSubNodes(a, list);
    EXPECT_EQ(std::vector<mgTreeNode_s*>(list.begin(), list.end()), (std::vector<mgTreeNode_s*>{root, a1, a2}));
}

TEST_F(ModelTree, DeletingChildrenRelinksSiblings)
{
    // Now a and c have to be linked to each other in both directions.
    EXPECT_EQ(tree.mgDeleteNode(b), 1);  // middle child
    EXPECT_EQ(Children(root), (std::vector<mgTreeNode_s*>{a, c}));
    EXPECT_EQ(tree.mgDeleteNode(a), 1);  // first child, with its subtree
    EXPECT_EQ(Children(root), (std::vector<mgTreeNode_s*>{c}));
    EXPECT_EQ(tree.mgFindNode(Info(e[4])), nullptr);
    EXPECT_EQ(tree.mgDeleteNode(c), 1);  // last child
    EXPECT_EQ(root->pFirstChild, nullptr);
    // Appending after the last child was deleted must not link to freed nodes.
    mgTreeNode_s* d = tree.mgInsertNode(Info(e[6]), root);
    // The new node is first and last at once, so its previous link must be null, which Children
    // checks.
    EXPECT_EQ(Children(root), (std::vector<mgTreeNode_s*>{d}));
}

TEST_F(ModelTree, AppendAfterDeletingTheLastChild)
{
    tree.mgDeleteNode(c);
    // With c gone, the new node has to be linked behind b.
    mgTreeNode_s* d = tree.mgInsertNode(Info(e[6]), root);
    EXPECT_EQ(Children(root), (std::vector<mgTreeNode_s*>{a, b, d}));
    tree.mgDeleteNode(a2);
    mgTreeNode_s* a3 = tree.mgInsertNode(Info(e[7]), a);
    EXPECT_EQ(Children(a), (std::vector<mgTreeNode_s*>{a1, a3}));
}

TEST_F(ModelTree, DeletingTheRootEmptiesTheTree)
{
    EXPECT_EQ(tree.IsEmpty(), 0);
    EXPECT_EQ(tree.mgDeleteNode(root), 1);
    EXPECT_EQ(tree.IsEmpty(), 1);
    EXPECT_EQ(tree.mgFindNode(Info(e[0])), nullptr);
    EXPECT_EQ(tree.mgFindNode(Info(e[4])), nullptr);
    // There is nothing left to delete, which is reported as 0.
    EXPECT_EQ(tree.mgDeleteAllNodes(), 0);
    // Null is refused here, unlike in mgGetAllSubNodes, where it stands for the root.
    EXPECT_EQ(tree.mgDeleteNode(nullptr), 0);
}

TEST_F(ModelTree, FindReturnsFirstMatchInPreOrder)
{
    // e[9] held by a node under c and, added later, by a node under a: the one under a comes first.
    mgTreeNode_s* underC = tree.mgInsertNode(Info(e[9]), c);
    mgTreeNode_s* underA = tree.mgInsertNode(Info(e[9]), a2);
    EXPECT_EQ(tree.mgFindNode(Info(e[9])), underA);
    // This removes a2 and the match below it, so the search now reaches the later one under c.
    tree.mgDeleteNode(a);
    EXPECT_EQ(tree.mgFindNode(Info(e[9])), underC);
    EXPECT_EQ(tree.mgFindNode(Info(e[2], 7)), b);  // type is not compared
    // A null entity matches no node.
    EXPECT_EQ(tree.mgFindNode(Info(nullptr)), nullptr);
    EXPECT_EQ(tree.mgFindNode(Info(e[15])), nullptr);
}

TEST_F(ModelTree, MoveTakesTheSubtreeToTheEnd)
{
    // The children a1 and a2 keep their place under a, and a becomes the last child of c.
    EXPECT_EQ(tree.mgMoveNode(a, c), 1);
    EXPECT_EQ(Children(root), (std::vector<mgTreeNode_s*>{b, c}));
    EXPECT_EQ(Children(c), (std::vector<mgTreeNode_s*>{a}));
    EXPECT_EQ(SubNodes(tree, nullptr), (std::vector<mgTreeNode_s*>{b, c, a, a1, a2}));
    // Refused: the root, and a node below its own subtree.
    EXPECT_EQ(tree.mgMoveNode(root, b), 0);
    // By now c is an ancestor of a1, so this move would cut the branch off from the root and close
    // it into a loop.
    EXPECT_EQ(tree.mgMoveNode(c, a1), 0);
    // The same order as before shows that the refused moves changed nothing.
    EXPECT_EQ(SubNodes(tree, nullptr), (std::vector<mgTreeNode_s*>{b, c, a, a1, a2}));
}

TEST_F(ModelTree, ReplacedRootIsNoLongerSearched)
{
    // A second root insert replaces the tree; the old nodes are freed with the tree.
    mgTreeNode_s* newRoot = tree.mgInsertNode(Info(e[10]), nullptr);
    EXPECT_EQ(tree.mgGetRootNode(), newRoot);
    EXPECT_EQ(tree.mgFindNode(Info(e[1])), nullptr);
    // The new root starts without children; nothing is carried over from the replaced tree.
    EXPECT_TRUE(SubNodes(tree, nullptr).empty());
    tree.CleanUp();
    EXPECT_EQ(tree.IsEmpty(), 1);
}
