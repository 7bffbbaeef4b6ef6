// Removal of deleted and bad elements: compaction and rebuild.
#include <algorithm>
#include <cmath>

#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

using ReMeshCore::Progress;
using Access = ReMeshTopologyAccess;

void ReMesh::DeleteEdgeAndVertex()
{
    for (int e = 0; e < m_nNumOfEdges; ++e) {
        ReEdge& ed = m_pEdges[e];
        if (!ed.IsDeleted() && Access::LiveFaceCount(*this, ed) == 0) ed.SetDeleted(1);
    }
    std::vector<char> used(static_cast<size_t>(m_nNumOfVertices), 0);
    for (int f = 0; f < m_nNumOfFaces; ++f) {
        const ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted()) continue;
        for (int v : t.m_nVertexID)
            if (v >= 0 && v < m_nNumOfVertices) used[v] = 1;
    }
    for (int v = 0; v < m_nNumOfVertices; ++v) {
        ReVertex& vx = m_pVertices[v];
        // Only vertices that lost their faces: isolated ones are left alone.
        if (used[v] || vx.IsDeleted()) continue;
        bool hadFace = false;
        for (int i = 0; i < vx.m_EdgeList.m_nCount && !hadFace; ++i) {
            const int e = vx.m_EdgeList[i];
            hadFace = e >= 0 && e < m_nNumOfEdges;
        }
        if (hadFace) vx.SetDeleted(1);
    }
}

int ReMesh::ReleaseMemoryAndRebuildMeshTop(ReProgressCallback cb)
{
    const int nV = m_nNumOfVertices, nF = m_nNumOfFaces;
    // Refuse before changing anything when a live face names a missing vertex.
    for (int f = 0; f < nF; ++f) {
        const ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted()) continue;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nV) return 0;
    }
    // Stopping is possible before the compaction and during the rebuild,
    // never half-way through moving elements.
    Progress progress = Access::MakeProgress(cb, 0, 100);
    if (!progress.Report(0)) return 0;

    std::vector<int> newIndex(static_cast<size_t>(nV), -1);
    for (int f = 0; f < nF; ++f) {
        const ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted()) continue;
        for (int v : t.m_nVertexID) newIndex[v] = 0;
    }
    int kept = 0;
    for (int v = 0; v < nV; ++v) {
        if (newIndex[v] < 0) continue;
        newIndex[v] = kept;
        if (kept != v) m_pVertices[kept] = std::move(m_pVertices[v]);
        ReVertex& vx = m_pVertices[kept];
        vx.m_nID = kept;
        vx.SetDeleted(0);  // a vertex a live face uses stays
        ++kept;
    }
    SetVertexArraySize(kept);

    int keptFaces = 0;
    for (int f = 0; f < nF; ++f) {
        if (m_pFaces[f].IsDeleted()) continue;
        if (keptFaces != f) m_pFaces[keptFaces] = m_pFaces[f];
        ReTriangle& t = m_pFaces[keptFaces];
        for (int& v : t.m_nVertexID) v = newIndex[v];
        t.m_nID = keptFaces;
        ++keptFaces;
    }
    SetFaceArraySize(keptFaces);
    ResizeEdgeArray(0);
    CalculateBox();
    if (!progress.Report(30)) return 0;
    return CalculateEdgesFromFacesAndVertices(cb, true);
}

int ReMesh::DeleteBadTriangles(ReProgressCallback cb)
{
    Progress progress = Access::MakeProgress(cb, 0, 100);
    const int nV = m_nNumOfVertices, nF = m_nNumOfFaces;
    int removed = 0;
    for (int f = 0; f < nF; ++f) removed += m_pFaces[f].IsDeleted() ? 1 : 0;
    struct Key {
        int v[3];
        int face;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(nF));
    for (int f = 0; f < nF; ++f) {
        ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted()) continue;
        bool bad = false;
        for (int v : t.m_nVertexID) bad = bad || v < 0 || v >= nV;
        const int a = t.m_nVertexID[0], b = t.m_nVertexID[1], c = t.m_nVertexID[2];
        bad = bad || a == b || b == c || a == c;
        if (!bad) {
            // Zero area: the cross product vanishes against the longest edge.
            const ReVertex &pa = m_pVertices[a], &pb = m_pVertices[b], &pc = m_pVertices[c];
            const double u[3] = {double(pb.X()) - pa.X(), double(pb.Y()) - pa.Y(), double(pb.Z()) - pa.Z()};
            const double w[3] = {double(pc.X()) - pa.X(), double(pc.Y()) - pa.Y(), double(pc.Z()) - pa.Z()};
            const double x[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double cross2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
            const double lu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
            const double lw = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
            const double longest = std::max({lu, lw, (u[0] - w[0]) * (u[0] - w[0]) + (u[1] - w[1]) * (u[1] - w[1]) +
                                                         (u[2] - w[2]) * (u[2] - w[2])});
            bad = !(cross2 > 1e-24 * longest * longest);
        }
        if (bad) {
            t.SetDeleted(1);
            ++removed;
            continue;
        }
        Key k{{a, b, c}, f};
        std::sort(k.v, k.v + 3);
        keys.push_back(k);
        if (!progress.Tick(f, int64_t(nF) * 2)) return removed;
    }
    // Repeats of one corner set: the first face stays.
    std::sort(keys.begin(), keys.end(), [](const Key& p, const Key& q) {
        if (p.v[0] != q.v[0]) return p.v[0] < q.v[0];
        if (p.v[1] != q.v[1]) return p.v[1] < q.v[1];
        if (p.v[2] != q.v[2]) return p.v[2] < q.v[2];
        return p.face < q.face;
    });
    for (size_t i = 1; i < keys.size(); ++i) {
        if (std::equal(keys[i].v, keys[i].v + 3, keys[i - 1].v)) {
            m_pFaces[keys[i].face].SetDeleted(1);
            ++removed;
        }
    }
    if (!progress.Report(50)) return removed;
    if (removed > 0) ReleaseMemoryAndRebuildMeshTop(nullptr);
    progress.Report(100);
    return removed;
}

int ReMesh::SetDeletedFaces(std::vector<int>& faces)
{
    faces.clear();
    for (int f = 0; f < m_nNumOfFaces; ++f) {
        ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted() || !t.IsSelected()) continue;
        t.SetSelected(0);
        t.SetDeleted(1);
        faces.push_back(f);
    }
    return static_cast<int>(faces.size());
}

int ReMesh::UpdateDeletedFaces(const std::vector<ReSubMesh*>& subMeshes)
{
    std::vector<int> newIndex(static_cast<size_t>(m_nNumOfFaces), -1);
    int live = 0;
    for (int f = 0; f < m_nNumOfFaces; ++f)
        if (!m_pFaces[f].IsDeleted()) newIndex[f] = live++;
    const int removed = m_nNumOfFaces - live;
    if (removed == 0) return 0;
    // Compaction keeps the order of the remaining faces, so newIndex holds.
    if (!ReleaseMemoryAndRebuildMeshTop(nullptr) && m_nNumOfFaces != live) return 0;
    for (ReSubMesh* sub : subMeshes) {
        if (sub == nullptr || sub->GetParentMesh() != this) continue;
        std::vector<int>& ids = sub->m_FaceIDs;
        size_t kept = 0;
        for (int f : ids)
            if (f >= 0 && f < static_cast<int>(newIndex.size()) && newIndex[f] >= 0) ids[kept++] = newIndex[f];
        ids.resize(kept);
        sub->ConstructTopology();
        if (ids.empty()) sub->SetDeleted(1);
    }
    if (m_nNumOfFaces == 0) SetDeleted(1);
    return removed;
}

int ReMesh::DeleteSelectedFaces(const std::vector<ReSubMesh*>& subMeshes)
{
    std::vector<int> faces;
    if (SetDeletedFaces(faces) == 0) return 0;
    return UpdateDeletedFaces(subMeshes);
}
