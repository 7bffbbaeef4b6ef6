// Entity tree: doubly linked sibling lists under each node.
#include "common/mgModelTree.h"

#include <algorithm>

// Holds an entity tree as parent, first-child and sibling links, with two indexes beside them: the
// last child of each parent, for appending without a walk, and the nodes of each entity, for
// lookup. Changes to the links have to keep both in step. The entity index covers only nodes
// reachable from the current root; a replaced root is set aside with its subtree, hidden from
// lookups, until it is deleted. The nodes are owned here, the entities they point to are not.
mgModelTree_c::~mgModelTree_c()
{
    CleanUp();
}

void mgModelTree_c::CleanUp()
{
    mgDeleteAllNodes();
    m_pRoot = nullptr;
}

void mgModelTree_c::mgGetNodeInfo(mgTreeNode_s* node, mgNodeInfo_s& info) const
{
    if (!node)
        return;
    info.pEntity = node->pEntity;
    info.nType = node->nType;
    info.nFlag = node->nFlag;
}

void mgModelTree_c::AppendChild(mgTreeNode_s* parent, mgTreeNode_s* node)
{
    node->pParent = parent;
    node->pNextSibling = nullptr;
    auto last = m_LastChild.find(parent);
    // A parent has an entry in m_LastChild only while it has children. Without one the node
    // becomes the first child, so a lost entry would cut off the existing siblings.
    if (parent->pFirstChild && last != m_LastChild.end()) {
        mgTreeNode_s* tail = last->second;
        tail->pNextSibling = node;
        node->pPrevSibling = tail;
    } else {
        parent->pFirstChild = node;
        node->pPrevSibling = nullptr;
    }
    m_LastChild[parent] = node;
}

void mgModelTree_c::Unlink(mgTreeNode_s* node)
{
    mgTreeNode_s* parent = node->pParent;
    if (node->pPrevSibling)
        node->pPrevSibling->pNextSibling = node->pNextSibling;
    else if (parent)
        parent->pFirstChild = node->pNextSibling;
    if (node->pNextSibling)
        node->pNextSibling->pPrevSibling = node->pPrevSibling;
    // When the last child leaves, its previous sibling becomes the tail. This must come before the
    // links are cleared below, as it reads pPrevSibling. The node's own children stay attached to
    // it.
    if (parent) {
        auto last = m_LastChild.find(parent);
        if (last != m_LastChild.end() && last->second == node) {
            if (node->pPrevSibling)
                last->second = node->pPrevSibling;
            else
                m_LastChild.erase(last);
        }
    }
    node->pParent = nullptr;
    node->pPrevSibling = nullptr;
    node->pNextSibling = nullptr;
}

void mgModelTree_c::IndexSubtree(mgTreeNode_s* node, bool add)
{
    // Iterative pre-order walk of the subtree below and including `node`.
    std::vector<mgTreeNode_s*> stack{node};
    while (!stack.empty()) {
        mgTreeNode_s* n = stack.back();
        stack.pop_back();
        if (add) {
            m_NodesOfEntity[n->pEntity].push_back(n);
        } else {
            auto it = m_NodesOfEntity.find(n->pEntity);
            if (it != m_NodesOfEntity.end()) {
                auto& nodes = it->second;
                nodes.erase(std::remove(nodes.begin(), nodes.end(), n), nodes.end());
                if (nodes.empty())
                    m_NodesOfEntity.erase(it);
            }
        }
        // Siblings are popped last to first, so the index is not filled in tree order. mgFindNode
        // compares positions itself and does not rely on that order.
        for (mgTreeNode_s* c = n->pFirstChild; c; c = c->pNextSibling)
            stack.push_back(c);
    }
}

void mgModelTree_c::FreeSubtree(mgTreeNode_s* node)
{
    // Children before parents, without recursion (trees of imports can be deep).
    std::vector<mgTreeNode_s*> stack{node};
    std::vector<mgTreeNode_s*> order;
    while (!stack.empty()) {
        mgTreeNode_s* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (mgTreeNode_s* c = n->pFirstChild; c; c = c->pNextSibling)
            stack.push_back(c);
    }
    // The order lists each parent before its descendants, so going backwards frees children first:
    // A with children B and C is listed A, C, B and freed B, C, A. The entity index is not
    // touched; the callers see to it.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        m_LastChild.erase(*it);
        delete *it;
    }
}

bool mgModelTree_c::IsInTree(const mgTreeNode_s* node) const
{
    while (node && node->pParent)
        node = node->pParent;
    return node && node == m_pRoot;
}

mgTreeNode_s* mgModelTree_c::mgInsertNode(const mgNodeInfo_s& info, mgTreeNode_s* parent)
{
    auto* node = new mgTreeNode_s;
    node->pEntity = info.pEntity;
    node->nType = info.nType;
    node->nFlag = info.nFlag;
    if (parent) {
        AppendChild(parent, node);
        if (IsInTree(parent))
            m_NodesOfEntity[node->pEntity].push_back(node);
    } else {
        // The old tree is kept, not freed, so pointers to its nodes stay valid, but mgFindNode no
        // longer finds them.
        if (m_pRoot) {
            IndexSubtree(m_pRoot, false);
            m_DetachedRoots.push_back(m_pRoot);
        }
        m_pRoot = node;
        m_NodesOfEntity[node->pEntity].push_back(node);
    }
    return node;
}

int mgModelTree_c::mgMoveNode(mgTreeNode_s* node, mgTreeNode_s* newParent)
{
    if (!node || !newParent || node == m_pRoot)
        return 0;
    // Refuses a new parent that is the node itself or lies below it, which would close a loop and
    // cut the subtree off from the root.
    for (const mgTreeNode_s* p = newParent; p; p = p->pParent)
        if (p == node)
            return 0;
    // Asked before Unlink, which cuts the parent links that IsInTree climbs.
    const bool wasInTree = IsInTree(node);
    Unlink(node);
    AppendChild(newParent, node);
    const bool isInTree = IsInTree(node);
    if (wasInTree != isInTree)
        IndexSubtree(node, isInTree);
    return 1;
}

int mgModelTree_c::mgDeleteNode(mgTreeNode_s* node)
{
    if (!node)
        return 0;
    // The index entries go first, while the node can still be traced to the root and its subtree
    // is intact.
    if (IsInTree(node))
        IndexSubtree(node, false);
    if (node == m_pRoot) {
        m_pRoot = nullptr;
    } else {
        auto detached = std::find(m_DetachedRoots.begin(), m_DetachedRoots.end(), node);
        if (detached != m_DetachedRoots.end())
            m_DetachedRoots.erase(detached);
        else
            Unlink(node);
    }
    FreeSubtree(node);
    return 1;
}

int mgModelTree_c::mgDeleteAllNodes()
{
    for (mgTreeNode_s* root : m_DetachedRoots)
        FreeSubtree(root);
    m_DetachedRoots.clear();
    // The result only tells whether there was a current root; set-aside trees are freed either
    // way. Without a root the entity index is already empty, as it holds only nodes of the current
    // tree.
    if (!m_pRoot)
        return 0;
    FreeSubtree(m_pRoot);
    m_pRoot = nullptr;
    m_NodesOfEntity.clear();
    m_LastChild.clear();
    return 1;
}

namespace {

// Path of child positions from the root down to the node.
std::vector<const mgTreeNode_s*> PathFromRoot(const mgTreeNode_s* node)
{
    std::vector<const mgTreeNode_s*> path;
    for (; node; node = node->pParent)
        path.push_back(node);
    std::reverse(path.begin(), path.end());
    return path;
}

// True when `a` comes before `b` in a pre-order walk of the same tree.
bool ComesFirst(const mgTreeNode_s* a, const mgTreeNode_s* b)
{
    auto pa = PathFromRoot(a);
    auto pb = PathFromRoot(b);
    size_t i = 0;
    // Skips the common ancestors. For the paths R, A, X and R, B it stops at 1, where A and B are
    // siblings; B follows A, so X comes before B. The sibling walk relies on both nodes having the
    // same root.
    while (i < pa.size() && i < pb.size() && pa[i] == pb[i])
        ++i;
    if (i == pa.size())
        return true;  // a is an ancestor of b
    if (i == pb.size())
        return false;
    for (const mgTreeNode_s* s = pa[i]->pNextSibling; s; s = s->pNextSibling)
        if (s == pb[i])
            return true;
    return false;
}

} // namespace

mgTreeNode_s* mgModelTree_c::mgFindNode(const mgNodeInfo_s& info) const
{
    if (!m_pRoot)
        return nullptr;
    auto it = m_NodesOfEntity.find(info.pEntity);
    if (it == m_NodesOfEntity.end() || it->second.empty())
        return nullptr;
    // Type and flag of the request are ignored. An entity with several nodes gives the first in
    // pre-order, whatever order they were inserted in.
    mgTreeNode_s* best = it->second.front();
    for (size_t i = 1; i < it->second.size(); ++i)
        if (ComesFirst(it->second[i], best))
            best = it->second[i];
    return best;
}

// Appends the descendants in pre-order, without the node itself and without clearing the list
// first. A null node stands for the root.
void mgModelTree_c::mgGetAllSubNodes(mgTreeNode_s* node, std::list<mgTreeNode_s*>& list) const
{
    if (!node)
        node = m_pRoot;
    if (!node)
        return;
    std::vector<mgTreeNode_s*> stack;
    for (mgTreeNode_s* c = node->pFirstChild; c; c = c->pNextSibling)
        stack.push_back(c);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        mgTreeNode_s* n = stack.back();
        stack.pop_back();
        list.push_back(n);
        std::vector<mgTreeNode_s*> children;
        for (mgTreeNode_s* c = n->pFirstChild; c; c = c->pNextSibling)
            children.push_back(c);
        // Pushed in reverse so that the first child is popped next: a root with children A and B,
        // where A has child A1, gives A, A1, B.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}
