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

// A live face is bad when a corner is out of range or repeated, or when it
// has no area: the cross product vanishes against the longest edge.
static bool IsBadFace(const ReMesh& m, const ReTriangle& t)
{
    const int nV = m.m_nNumOfVertices;
    for (int v : t.m_nVertexID)
        if (v < 0 || v >= nV) return true;
    const int a = t.m_nVertexID[0], b = t.m_nVertexID[1], c = t.m_nVertexID[2];
    if (a == b || b == c || a == c) return true;
    const ReVertex &pa = m.m_pVertices[a], &pb = m.m_pVertices[b], &pc = m.m_pVertices[c];
    const double u[3] = {double(pb.X()) - pa.X(), double(pb.Y()) - pa.Y(), double(pb.Z()) - pa.Z()};
    const double w[3] = {double(pc.X()) - pa.X(), double(pc.Y()) - pa.Y(), double(pc.Z()) - pa.Z()};
    const double x[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double cross2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    const double lu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double lw = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const double longest = std::max(
        {lu, lw, (u[0] - w[0]) * (u[0] - w[0]) + (u[1] - w[1]) * (u[1] - w[1]) + (u[2] - w[2]) * (u[2] - w[2])});
    return !(cross2 > 1e-24 * longest * longest);
}

// Bad faces are marked deleted first.  Repeats of a corner set are then
// found by bucketing the remaining faces by their smallest corner (a
// counting sort) and sorting each small bucket by the other two corners and
// the face id: of each repeat the first face stays.  Large meshes use
// several threads for every step; the faces removed are the same.
int ReMesh::DeleteBadTriangles(ReProgressCallback cb)
{
    using ReMeshCore::AddTo;
    Progress progress = Access::MakeProgress(cb, 0, 100);
    const int nV = m_nNumOfVertices, nF = m_nNumOfFaces;
    const int T = Access::Threads(*this, nF);
    const bool shared = T > 1;
    std::vector<int> removedBy(static_cast<size_t>(T), 0);
    // Faces kept per smallest corner, counted at start[v + 1].
    ReMeshCore::ScratchVector<int> start(static_cast<size_t>(nV) + 1, 0);
    const auto sorted = [](const ReTriangle& t, int k[3]) {
        k[0] = t.m_nVertexID[0];
        k[1] = t.m_nVertexID[1];
        k[2] = t.m_nVertexID[2];
        if (k[0] > k[1]) std::swap(k[0], k[1]);
        if (k[1] > k[2]) std::swap(k[1], k[2]);
        if (k[0] > k[1]) std::swap(k[0], k[1]);
    };
    const auto markBad = [&]<bool kShared>(int t, int b, int e) {
        int removed = 0;
        for (int f = b; f < e; ++f) {
            ReTriangle& tri = m_pFaces[f];
            if (tri.IsDeleted()) {
                ++removed;
                continue;
            }
            if (IsBadFace(*this, tri)) {
                tri.SetDeleted(1);
                ++removed;
                continue;
            }
            int k[3];
            sorted(tri, k);
            AddTo<kShared>(start[static_cast<size_t>(k[0]) + 1], 1);
            if (!kShared && !progress.Tick(f, int64_t(nF) * 2)) {
                // Stopped: faces marked deleted before count as removed.
                for (int g = f + 1; g < e; ++g) removed += m_pFaces[g].IsDeleted() ? 1 : 0;
                removedBy[t] = removed;
                return false;
            }
        }
        removedBy[t] = removed;
        return true;
    };
    const auto total = [&] {
        int n = 0;
        for (int r : removedBy) n += r;
        return n;
    };
    if (!shared) {
        if (!markBad.template operator()<false>(0, 0, nF)) return total();
    } else {
        // Several threads report only between the steps, from this thread.
        ReMeshCore::RunRanges(T, nF, [&](int t, int b, int e) { markBad.template operator()<true>(t, b, e); });
        if (!progress.Report(25)) return total();
    }
    for (int v = 0; v < nV; ++v) start[v + 1] += start[v];

    // The other two corners and the face, per smallest corner.
    struct Key {
        int b, c, face;
    };
    ReMeshCore::ScratchVector<Key> keys(static_cast<size_t>(start[nV]));  // every slot is filled below
    {
        ReMeshCore::ScratchVector<int> fill(start.begin(), start.end() - 1);
        const auto scatter = [&]<bool kShared>(int b, int e) {
            for (int f = b; f < e; ++f) {
                const ReTriangle& tri = m_pFaces[f];
                if (tri.IsDeleted()) continue;
                int k[3];
                sorted(tri, k);
                keys[AddTo<kShared>(fill[k[0]], 1)] = Key{k[1], k[2], f};
            }
        };
        if (!shared)
            scatter.template operator()<false>(0, nF);
        else
            ReMeshCore::RunRanges(T, nF, [&](int, int b, int e) { scatter.template operator()<true>(b, e); });
    }

    // Vertex ranges holding about the same number of faces each.
    std::vector<int> cut(static_cast<size_t>(T) + 1, nV);
    cut[0] = 0;
    for (int t = 1; t < T; ++t)
        cut[t] = static_cast<int>(
            std::lower_bound(start.begin(), start.end() - 1, int(int64_t(start[nV]) * t / T)) - start.begin());
    std::vector<int> repeatsBy(static_cast<size_t>(T), 0);
    ReMeshCore::RunParts(T, [&](int t) {
        const auto less = [](const Key& x, const Key& y) {
            return x.b != y.b ? x.b < y.b : x.c != y.c ? x.c < y.c : x.face < y.face;
        };
        int repeats = 0;
        for (int v = cut[t]; v < cut[t + 1]; ++v) {
            Key* b = keys.data() + start[v];
            const int n = start[v + 1] - start[v];
            if (n < 2) continue;
            if (n <= 24) {
                for (int i = 1; i < n; ++i) {
                    const Key x = b[i];
                    int j = i - 1;
                    while (j >= 0 && less(x, b[j])) {
                        b[j + 1] = b[j];
                        --j;
                    }
                    b[j + 1] = x;
                }
            } else {
                std::sort(b, b + n, less);
            }
            for (int i = 1; i < n; ++i)
                if (b[i].b == b[i - 1].b && b[i].c == b[i - 1].c) {
                    m_pFaces[b[i].face].SetDeleted(1);
                    ++repeats;
                }
        }
        repeatsBy[t] = repeats;
    });
    int removed = total();
    for (int r : repeatsBy) removed += r;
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
