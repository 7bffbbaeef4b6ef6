// ReSubMesh: regions of a mesh.
#include "kernel/ReSubMesh.h"

#include <algorithm>

#include "kernel/ReMesh.h"

RE_REGISTER_OBJECT(ReSubMesh)

int ReSubMesh::ConstructTopology()
{
    // The edge lists are derived from m_FaceIDs and rebuilt from nothing. Without a parent they
    // stay empty and 0 is returned, while the face list is kept.
    m_EdgeIDs.clear();
    m_BoundaryEdgeIDs.clear();
    m_IndexCache.clear();
    if (m_pParentMesh == nullptr) return 0;
    ReMesh& m = *m_pParentMesh;
    // The parent's edges are built only when missing, which includes a mesh that has faces but no
    // edge. This changes the parent mesh.
    if (!m.HasTopology() || (m.GetNumOfEdges() == 0 && m.GetNumOfFaces() > 0))
        m.CalculateEdgesFromFacesAndVertices(nullptr, false);

    const int nF = m.GetNumOfFaces(), nE = m.GetNumOfEdges();
    // Faces marked deleted stay listed (a deletion may still be taken back)
    // but take no part in the edges.
    std::vector<char> inRegion(static_cast<size_t>(nF), 0);
    // Compacts the list in place. The write position never passes the read position, so no unread
    // entry is overwritten. Out-of-range and repeated ids drop out and the first occurrences keep
    // their order: {5, 2, 5, -1} becomes {5, 2} in a mesh of six faces.
    size_t kept = 0;
    for (int f : m_FaceIDs) {
        if (f < 0 || f >= nF || inRegion[f]) continue;
        inRegion[f] = 1;
        m_FaceIDs[kept++] = f;
    }
    m_FaceIDs.resize(kept);
    // Done after the compaction, because inRegion served there as the duplicate check; clearing it
    // earlier would let a repeated deleted face through.
    for (int f : m_FaceIDs)
        if (m.GetFaceAt(f).IsDeleted()) inRegion[f] = 0;

    for (int f : m_FaceIDs) {
        if (!inRegion[f]) continue;
        for (int e : m.GetFaceAt(f).m_nEdgeID)
            if (e >= 0 && e < nE) m_EdgeIDs.push_back(e);
    }
    // An edge between two region faces was collected once from each. Sorting makes the repeats
    // adjacent for unique and gives IsEdgeInSubMesh the order it needs.
    std::sort(m_EdgeIDs.begin(), m_EdgeIDs.end());
    m_EdgeIDs.erase(std::unique(m_EdgeIDs.begin(), m_EdgeIDs.end()), m_EdgeIDs.end());
    for (int e : m_EdgeIDs) {
        int n = 0;
        // Exactly one live region face makes a boundary edge. Two triangles that share an edge
        // have five edges, of which four are boundary and the shared one, with a count of 2, is
        // not.
        for (int f : m.GetEdgeAt(e).m_nFaceID) n += (f >= 0 && f < nF && inRegion[f]) ? 1 : 0;
        if (n == 1) m_BoundaryEdgeIDs.push_back(e);
    }
    CalculateBox();
    return 1;
}

bool ReSubMesh::IsEdgeInSubMesh(int e) const
{
    // Binary search holds only while m_EdgeIDs is in ascending order, as ConstructTopology leaves
    // it.
    return std::binary_search(m_EdgeIDs.begin(), m_EdgeIDs.end(), e);
}

// Copies the live faces of the region into a new mesh with its own compact vertex numbering. The
// caller takes over the result. Null comes back only without a parent; a region with no usable
// face gives an empty mesh.
ReMesh* ReSubMesh::BuildMeshFromSubMesh() const
{
    if (m_pParentMesh == nullptr) return nullptr;
    const ReMesh& src = *m_pParentMesh;
    const int nV = src.GetNumOfVertices(), nF = src.GetNumOfFaces();
    std::vector<int> faces;
    for (int f : m_FaceIDs) {
        if (f < 0 || f >= nF || src.GetFaceAt(f).IsDeleted()) continue;
        const ReTriangle& t = src.GetFaceAt(f);
        bool ok = true;
        // One bad corner id rejects the whole face, so the lookups below can index by vertex
        // without checks.
        for (int v : t.m_nVertexID) ok = ok && v >= 0 && v < nV;
        if (ok) faces.push_back(f);
    }
    // The region's vertices in the parent's order.  A small region of a
    // large scan sorts its corners rather than marking them in an array as
    // long as the scan (no pass over every vertex of the scan).
    std::vector<int> used, dense;
    // Sorting is chosen while 48 times the face count is below the vertex count: 1000 faces are
    // sorted for a mesh of 100000 vertices, but use the dense array for one of 40000.
    const bool small = faces.size() * 3 * 16 < static_cast<size_t>(nV);
    if (small) {
        used.reserve(faces.size() * 3);
        for (int f : faces)
            for (int v : src.GetFaceAt(f).m_nVertexID) used.push_back(v);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
    } else {
        // -1 means unused and 0 marks a used vertex. The second pass replaces each mark by the new
        // index in ascending order, so both branches number the vertices alike.
        dense.assign(static_cast<size_t>(nV), -1);
        for (int f : faces)
            for (int v : src.GetFaceAt(f).m_nVertexID) dense[v] = 0;
        for (int v = 0; v < nV; ++v)
            if (dense[v] >= 0) {
                dense[v] = static_cast<int>(used.size());
                used.push_back(v);
            }
    }
    // The lower_bound result needs no equality test, since each corner asked for was put into used
    // before.
    const auto newIndex = [&](int v) {
        return small ? static_cast<int>(std::lower_bound(used.begin(), used.end(), v) - used.begin()) : dense[v];
    };
    auto* mesh = new ReMesh;
    mesh->SetColor(GetColor());
    mesh->SetMaterial(GetMaterial());
    mesh->SetVertexArraySize(static_cast<int>(used.size()));
    for (size_t i = 0; i < used.size(); ++i) {
        const ReVertex& from = src.GetVertexAt(used[i]);
        ReVertex& dst = mesh->GetVertexAt(static_cast<int>(i));
        dst = static_cast<const RePoint<float>&>(from);
        // A kept face needs its corners, so they must not carry the deleted mark in the new mesh.
        dst.m_dwFlag &= ~RE_ELEM_DELETED;
        // The record is assigned by value, so the new vertex does not point at the parent's
        // record.
        if (const VertexTexCoord_s* t = from.m_pTexCoord) *dst.GetOrCreateTexCoord() = *t;
    }
    mesh->SetFaceArraySize(static_cast<int>(faces.size()));
    for (size_t i = 0; i < faces.size(); ++i) {
        const ReTriangle& t = src.GetFaceAt(faces[i]);
        ReTriangle& d = mesh->GetFaceAt(static_cast<int>(i));
        d.m_dwFlag = t.m_dwFlag;
        d.SetThreeVerticesID(newIndex(t.m_nVertexID[0]), newIndex(t.m_nVertexID[1]), newIndex(t.m_nVertexID[2]));
        d.SetNormal(t.GetNormal());
    }
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
    mesh->CalculateBox();
    return mesh;
}

// Adds the ids not yet listed and rebuilds the edge lists only if there were some. The sorted copy
// is not updated in the loop, so repeats within faces are appended and then dropped by
// ConstructTopology: {4, 7} plus {7, 9, 9} ends as {4, 7, 9}.
bool ReSubMesh::AddFaces(const std::vector<int>& faces)
{
    std::vector<int> sorted(m_FaceIDs);
    std::sort(sorted.begin(), sorted.end());
    const size_t before = m_FaceIDs.size();
    for (int f : faces)
        if (!std::binary_search(sorted.begin(), sorted.end(), f)) m_FaceIDs.push_back(f);
    if (m_FaceIDs.size() == before) return false;
    ConstructTopology();
    return true;
}

bool ReSubMesh::MergeSubMesh(const ReSubMesh& other)
{
    // Face ids mean something only within their own mesh, so regions of another parent are
    // refused.
    if (&other == this || other.m_pParentMesh != m_pParentMesh) return false;
    return AddFaces(other.m_FaceIDs);
}

bool ReSubMesh::MergeSubMeshes(const std::vector<ReSubMesh*>& others)
{
    // Gathering all ids first costs one rebuild of the topology instead of one for each region.
    std::vector<int> faces;
    for (const ReSubMesh* s : others)
        if (s != nullptr && s != this && s->m_pParentMesh == m_pParentMesh)
            faces.insert(faces.end(), s->m_FaceIDs.begin(), s->m_FaceIDs.end());
    return AddFaces(faces);
}

bool ReSubMesh::MergeSubPieces(const std::vector<int>& faces)
{
    return AddFaces(faces);
}

void ReSubMesh::ResetFaces(const std::vector<int>& faces)
{
    m_FaceIDs = faces;
    ConstructTopology();
}

// Splits the region into pieces connected through shared edges, by a flood fill from each face not
// yet seen. In a strip of faces 0 to 3, excluding face 1 gives {0} and {2, 3} and returns 2. The
// parent's edges must exist already, as this method does not build them; faces that only share a
// vertex stay apart.
int ReSubMesh::GroupRegions(const std::vector<int>& excluded, std::vector<std::vector<int>>& pieces) const
{
    pieces.clear();
    if (m_pParentMesh == nullptr) return 0;
    const ReMesh& m = *m_pParentMesh;
    const int nF = m.GetNumOfFaces(), nE = m.GetNumOfEdges();
    // Position of each face in the region, -1 when outside or excluded.
    std::vector<int> slot(static_cast<size_t>(nF), -1);
    for (int i = 0; i < static_cast<int>(m_FaceIDs.size()); ++i) {
        const int f = m_FaceIDs[i];
        if (f >= 0 && f < nF && !m.GetFaceAt(f).IsDeleted()) slot[f] = i;
    }
    // Runs after the slots are filled, so that exclusion wins over membership.
    for (int f : excluded)
        if (f >= 0 && f < nF) slot[f] = -1;
    std::vector<char> seen(static_cast<size_t>(nF), 0);
    std::vector<int> stack;
    for (int f : m_FaceIDs) {
        if (f < 0 || f >= nF || slot[f] < 0 || seen[f]) continue;
        std::vector<int> piece;
        seen[f] = 1;
        stack.assign(1, f);
        while (!stack.empty()) {
            const int g = stack.back();
            stack.pop_back();
            piece.push_back(g);
            for (int e : m.GetFaceAt(g).m_nEdgeID) {
                if (e < 0 || e >= nE) continue;
                for (int h : m.GetEdgeAt(e).m_nFaceID)
                    if (h >= 0 && h < nF && slot[h] >= 0 && !seen[h]) {
                        // Marked when pushed rather than when popped, so a face reachable over
                        // several edges enters the stack once.
                        seen[h] = 1;
                        stack.push_back(h);
                    }
            }
        }
        // The fill visits faces in stack order; sorting by slot restores the order of m_FaceIDs
        // within the piece.
        std::sort(piece.begin(), piece.end(), [&slot](int a, int b) { return slot[a] < slot[b]; });
        pieces.push_back(std::move(piece));
    }
    return static_cast<int>(pieces.size());
}

double ReSubMesh::Area() const
{
    if (m_pParentMesh == nullptr) return 0.0;
    double a = 0.0;
    for (int f : m_FaceIDs)
        if (f >= 0 && f < m_pParentMesh->GetNumOfFaces() && !m_pParentMesh->GetFaceAt(f).IsDeleted())
            a += m_pParentMesh->GetFaceAt(f).TriangleArea();
    return a;
}

int ReSubMesh::DeleteSelectedFaces()
{
    if (m_pParentMesh == nullptr) return 0;
    const ReMesh& m = *m_pParentMesh;
    const size_t before = m_FaceIDs.size();
    // Takes the selected faces out of this region only; the parent mesh keeps them.
    std::erase_if(m_FaceIDs, [&m](int f) { return f >= 0 && f < m.GetNumOfFaces() && m.GetFaceAt(f).IsSelected(); });
    const int removed = static_cast<int>(before - m_FaceIDs.size());
    if (removed > 0) ConstructTopology();
    // A region without faces marks itself deleted, even if it was empty before the call.
    if (m_FaceIDs.empty()) SetDeleted(1);
    return removed;
}

void ReSubMesh::ClearCertainFlag(DWORD mask, int)
{
    if (m_pParentMesh == nullptr) return;
    // The flags belong to the parent's faces, so the change shows in other regions that list the
    // same faces.
    for (int f : m_FaceIDs)
        if (f >= 0 && f < m_pParentMesh->GetNumOfFaces()) m_pParentMesh->GetFaceAt(f).m_dwFlag &= ~mask;
}

void ReSubMesh::CalculateBox()
{
    m_Box.SetEmpty();
    if (m_pParentMesh == nullptr) return;
    const ReMesh& m = *m_pParentMesh;
    for (int f : m_FaceIDs) {
        if (f < 0 || f >= m.GetNumOfFaces() || m.GetFaceAt(f).IsDeleted()) continue;
        for (int v : m.GetFaceAt(f).m_nVertexID)
            if (v >= 0 && v < m.GetNumOfVertices()) {
                const ReVertex& p = m.GetVertexAt(v);
                m_Box.AddPoint(p.X(), p.Y(), p.Z());
            }
    }
}

// The parent mesh is not written here, so after Load it has to be supplied through
// SetParentEntity. The order of the fields must match Load.
int ReSubMesh::Save(ReArchiveWriter& ar) const
{
    if (!ReEntity::Save(ar)) return 0;
    ReWriteVersion(ar, 1);
    ar.Write<std::int32_t>(m_nMark);
    ar.Write<std::uint32_t>(m_dwFlag2);
    ar.WriteVector(m_FaceIDs);
    ar.WriteVector(m_EdgeIDs);
    ar.WriteVector(m_BoundaryEdgeIDs);
    return 1;
}

int ReSubMesh::Load(ReArchiveReader& ar)
{
    m_FaceIDs.clear();
    m_EdgeIDs.clear();
    m_BoundaryEdgeIDs.clear();
    m_IndexCache.clear();
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, 1)) return 0;
    m_nMark = ar.Read<std::int32_t>();
    m_dwFlag2 = ar.Read<std::uint32_t>();
    // A failed read empties all three lists, so that no face list remains without its matching
    // edges.
    if (!ar.ReadVector(m_FaceIDs) || !ar.ReadVector(m_EdgeIDs) || !ar.ReadVector(m_BoundaryEdgeIDs)) {
        m_FaceIDs.clear();
        m_EdgeIDs.clear();
        m_BoundaryEdgeIDs.clear();
        return 0;
    }
    return 1;
}

ReEntity* ReSubMesh::GetParentEntity() const
{
    return m_pParentMesh;
}

void ReSubMesh::SetParentEntity(ReEntity* parent)
{
    // A parent that is not a ReMesh gives null, which the other methods treat as having no parent.
    m_pParentMesh = dynamic_cast<ReMesh*>(parent);
}
