// The entity tree of a model: the model at the root, groups as inner nodes,
// entities as leaves or inner nodes.  Nodes point to entities but never own
// them; children keep their insertion order.
#pragma once

#include <list>
#include <unordered_map>
#include <vector>

#include "platform/mfc.h"

class ReEntity;

struct mgTreeNode_s {
    mgTreeNode_s* pFirstChild = nullptr;
    mgTreeNode_s* pParent = nullptr;
    mgTreeNode_s* pNextSibling = nullptr;
    mgTreeNode_s* pPrevSibling = nullptr;
    ReEntity* pEntity = nullptr;  // not owned
    int nType = 0;                // 0 entity, 1 group (with group flag), 3 group; bit 8 hides from member lists
    int nFlag = 0;                // 1 on the node placed as root of an empty tree
};

struct mgNodeInfo_s {
    ReEntity* pEntity = nullptr;
    int nType = 0;
    int nFlag = 0;
};

// Node types.
constexpr int MG_NODE_ENTITY = 0;
constexpr int MG_NODE_GROUP = 1;
constexpr int MG_NODE_PLAIN_GROUP = 3;
constexpr int MG_NODE_HIDDEN_BIT = 8;

class mgModelTree_c : public CObject {
public:
    mgModelTree_c() = default;
    mgModelTree_c(const mgModelTree_c&) = delete;
    mgModelTree_c& operator=(const mgModelTree_c&) = delete;
    ~mgModelTree_c() override;

    void CleanUp();
    int IsEmpty() const { return m_pRoot == nullptr ? 1 : 0; }

    mgTreeNode_s* mgGetRootNode() const { return m_pRoot; }
    mgTreeNode_s* mgGetChildNode(mgTreeNode_s* node) const { return node ? node->pFirstChild : nullptr; }
    mgTreeNode_s* mgGetParentNode(mgTreeNode_s* node) const { return node ? node->pParent : nullptr; }
    mgTreeNode_s* mgGetNextSiblingNode(mgTreeNode_s* node) const { return node ? node->pNextSibling : nullptr; }
    mgTreeNode_s* mgGetPrevSiblingNode(mgTreeNode_s* node) const { return node ? node->pPrevSibling : nullptr; }
    void mgGetNodeInfo(mgTreeNode_s* node, mgNodeInfo_s& info) const;

    // Appends a new node as the parent's last child; with a null parent the
    // node becomes the root.  A root that was there before stays allocated
    // (callers may still hold its nodes) but is no longer part of the tree.
    mgTreeNode_s* mgInsertNode(const mgNodeInfo_s& info, mgTreeNode_s* parent);
    // Moves the node with its subtree to the end of the new parent's children.
    // Moving the root, or a node below itself, is refused with 0.
    int mgMoveNode(mgTreeNode_s* node, mgTreeNode_s* newParent);
    // Deletes the node with its whole subtree; 0 for a null node.
    int mgDeleteNode(mgTreeNode_s* node);
    // Deletes the whole tree; 0 when it was empty.
    int mgDeleteAllNodes();
    // First node in pre-order whose entity pointer equals the info's.
    mgTreeNode_s* mgFindNode(const mgNodeInfo_s& info) const;
    // Appends every descendant of the node in pre-order; null means the root.
    void mgGetAllSubNodes(mgTreeNode_s* node, std::list<mgTreeNode_s*>& list) const;

    // Writes the node's record: its entity's name, a line end, the node type
    // as a 32-bit little-endian integer, a line end.
    void SaveNode(const mgTreeNode_s* node, CStdioFile& file) const;

    mgTreeNode_s* m_pRoot = nullptr;

private:
    void Unlink(mgTreeNode_s* node);
    void AppendChild(mgTreeNode_s* parent, mgTreeNode_s* node);
    void FreeSubtree(mgTreeNode_s* node);
    void IndexSubtree(mgTreeNode_s* node, bool add);
    bool IsInTree(const mgTreeNode_s* node) const;

    // Inner bookkeeping that keeps insertion and search from walking the
    // tree: each parent's last child, and the tree's nodes by entity.
    std::unordered_map<const mgTreeNode_s*, mgTreeNode_s*> m_LastChild;
    std::unordered_map<const ReEntity*, std::vector<mgTreeNode_s*>> m_NodesOfEntity;
    std::vector<mgTreeNode_s*> m_DetachedRoots;
};
