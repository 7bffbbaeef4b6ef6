// Removal of deleted and bad elements: compaction and rebuild.
#include <algorithm>
#include <atomic>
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

namespace {

// Stable compaction of arr[0, n) in place: the elements with keep(i) move
// to the front in their order, by put(to, from) (a move or a copy
// assignment); returns their number.  Slots past the kept ones are left as
// one pass from the front leaves them: moved-from where an element left,
// untouched where a dropped element lies.  On several threads each range
// of elements is compacted on its own; the first elements of a range, whose
// place lies in an earlier range, wait in a side buffer until every range
// is done and are put in place then.
template <class T, class Keep, class Put>
int CompactInPlace(T* arr, int n, int threads, Keep keep, Put put)
{
    const int T_ = std::max(threads, 1);
    std::vector<int> offset(static_cast<size_t>(T_) + 1, 0);
    ReMeshCore::RunRanges(T_, n, [&](int t, int b, int e) {
        int c = 0;
        for (int i = b; i < e; ++i) c += keep(i) ? 1 : 0;
        offset[t + 1] = c;
    });
    for (int t = 0; t < T_; ++t) offset[t + 1] += offset[t];
    std::vector<std::vector<T>> waiting(static_cast<size_t>(T_));
    ReMeshCore::RunRanges(T_, n, [&](int t, int b, int e) {
        int to = offset[t];
        for (int i = b; i < e; ++i) {
            if (!keep(i)) continue;
            if (to < b)
                waiting[t].push_back(std::move(arr[i]));  // copies where T only copies
            else if (to != i)
                put(arr[to], arr[i]);
            ++to;
        }
    });
    ReMeshCore::RunRanges(T_, n, [&](int t, int, int) {
        int to = offset[t];
        for (T& x : waiting[t]) put(arr[to++], x);
    });
    return offset[T_];
}

}  // namespace

int ReMesh::ReleaseMemoryAndRebuildMeshTop(ReProgressCallback cb)
{
    return ReleaseMemoryAndRebuildMeshTop(Progress(cb));
}

int ReMesh::ReleaseMemoryAndRebuildMeshTop(const ReProgress& progress)
{
    const int nV = m_nNumOfVertices, nF = m_nNumOfFaces;
    const int threads = Access::Threads(*this, std::max(nV, nF));
    // Refuse before changing anything when a live face names a missing vertex.
    std::vector<char> badIn(static_cast<size_t>(threads), 0);
    ReMeshCore::RunRanges(threads, nF, [&](int t, int b, int e) {
        for (int f = b; f < e && !badIn[t]; ++f) {
            const ReTriangle& tri = m_pFaces[f];
            if (tri.IsDeleted()) continue;
            for (int v : tri.m_nVertexID)
                if (v < 0 || v >= nV) badIn[t] = 1;
        }
    });
    if (std::find(badIn.begin(), badIn.end(), 1) != badIn.end()) return 0;
    // Stopping is possible before the compaction and during the rebuild,
    // never half-way through moving elements.
    if (!progress.ReportShare(0)) return 0;

    // Vertices a live face uses stay; newIndex numbers them in order.
    std::vector<int> newIndex(static_cast<size_t>(nV), -1);
    ReMeshCore::RunRanges(threads, nF, [&](int, int b, int e) {
        for (int f = b; f < e; ++f) {
            const ReTriangle& tri = m_pFaces[f];
            if (tri.IsDeleted()) continue;
            for (int v : tri.m_nVertexID) std::atomic_ref<int>(newIndex[v]).store(0, std::memory_order_relaxed);
        }
    });
    {
        std::vector<int> keptIn(static_cast<size_t>(threads) + 1, 0);
        ReMeshCore::RunRanges(threads, nV, [&](int t, int b, int e) {
            int c = 0;
            for (int v = b; v < e; ++v) c += newIndex[v] >= 0 ? 1 : 0;
            keptIn[t + 1] = c;
        });
        for (int t = 0; t < threads; ++t) keptIn[t + 1] += keptIn[t];
        ReMeshCore::RunRanges(threads, nV, [&](int t, int b, int e) {
            int next = keptIn[t];
            for (int v = b; v < e; ++v)
                if (newIndex[v] >= 0) newIndex[v] = next++;
        });
    }
    const int kept = CompactInPlace(
        m_pVertices, nV, threads, [&](int v) { return newIndex[v] >= 0; },
        [](ReVertex& to, ReVertex& from) { to = std::move(from); });
    ReMeshCore::RunRanges(threads, kept, [&](int, int b, int e) {
        for (int v = b; v < e; ++v) {
            ReVertex& vx = m_pVertices[v];
            vx.m_nID = v;
            vx.SetDeleted(0);  // a vertex a live face uses stays
        }
    });
    SetVertexArraySize(kept);

    const int keptFaces = CompactInPlace(
        m_pFaces, nF, threads, [&](int f) { return !m_pFaces[f].IsDeleted(); },
        [](ReTriangle& to, const ReTriangle& from) { to = from; });
    ReMeshCore::RunRanges(threads, keptFaces, [&](int, int b, int e) {
        for (int f = b; f < e; ++f) {
            ReTriangle& t = m_pFaces[f];
            for (int& v : t.m_nVertexID) v = newIndex[v];
            t.m_nID = f;
        }
    });
    SetFaceArraySize(keptFaces);
    ResizeEdgeArray(0);
    CalculateBox();
    if (!progress.ReportShare(30)) return 0;
    return CalculateEdgesFromFacesAndVertices(progress, true);
}

// A live face is bad when a corner is out of range or repeated, or when it
// has no area: the cross product vanishes against the longest edge.
// xyz holds the vertex positions, three floats each.
static bool IsBadFace(int nV, const float* xyz, const ReTriangle& t)
{
    for (int v : t.m_nVertexID)
        if (v < 0 || v >= nV) return true;
    const int a = t.m_nVertexID[0], b = t.m_nVertexID[1], c = t.m_nVertexID[2];
    if (a == b || b == c || a == c) return true;
    const float *pa = xyz + 3 * size_t(a), *pb = xyz + 3 * size_t(b), *pc = xyz + 3 * size_t(c);
    const double u[3] = {double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
    const double w[3] = {double(pc[0]) - pa[0], double(pc[1]) - pa[1], double(pc[2]) - pa[2]};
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
int ReMesh::DeleteBadTriangles(ReProgressCallback cb) { return DeleteBadTriangles(Progress(cb)); }

int ReMesh::DeleteBadTriangles(const ReProgress& whole)
{
    using ReMeshCore::AddTo;
    Progress progress = whole;
    const int nV = m_nNumOfVertices, nF = m_nNumOfFaces;
    const int T = Access::Threads(*this, nF);
    const bool shared = T > 1;
    std::vector<int> removedBy(static_cast<size_t>(T), 0);
    // Vertex positions copied densely first: faces look them up in their
    // own order.
    ReMeshCore::ScratchVector<float> xyz(3 * static_cast<size_t>(std::max(nV, 0)));
    ReMeshCore::RunRanges(T, nV, [&](int, int b, int e) {
        for (int v = b; v < e; ++v) {
            xyz[3 * size_t(v)] = m_pVertices[v].X();
            xyz[3 * size_t(v) + 1] = m_pVertices[v].Y();
            xyz[3 * size_t(v) + 2] = m_pVertices[v].Z();
        }
    });
    // Faces kept per smallest corner, counted at start[v + 1].
    auto start = ReMeshCore::FilledScratch<ReMeshCore::ScratchVector<int>>(T, static_cast<size_t>(nV) + 1, 0);
    const auto sorted = [](const ReTriangle& t, int k[3]) {
        k[0] = t.m_nVertexID[0];
        k[1] = t.m_nVertexID[1];
        k[2] = t.m_nVertexID[2];
        if (k[0] > k[1]) std::swap(k[0], k[1]);
        if (k[1] > k[2]) std::swap(k[1], k[2]);
        if (k[0] > k[1]) std::swap(k[0], k[1]);
    };
    // With several threads each thread counts and places the faces whose
    // smallest corner lies in a range of vertices of its own without atomic
    // steps; the others are counted apart and placed from their bucket's
    // end, atomically.  The ranges are cut at the smallest corner of each
    // thread's first face (kept in order): in a mesh whose vertices are
    // numbered as its faces reach them, most faces fall in their thread's
    // range.  Any cut gives the same buckets once sorted.
    std::vector<int> vcut(static_cast<size_t>(T) + 1, nV);
    ReMeshCore::ScratchVector<int> fromOthers;
    if (shared) {
        vcut[0] = 0;
        for (int t = 1; t < T; ++t) {
            const int f = static_cast<int>(RePartRange(static_cast<size_t>(nF), T, t).first);
            int k[3] = {0, 0, 0};
            if (f < nF) sorted(m_pFaces[f], k);
            vcut[t] = std::clamp(k[0], vcut[t - 1], nV);
        }
        fromOthers = ReMeshCore::FilledScratch<ReMeshCore::ScratchVector<int>>(T, static_cast<size_t>(nV) + 1, 0);
    }
    const auto markBad = [&]<bool kShared>(int t, int b, int e) {
        int removed = 0;
        for (int f = b; f < e; ++f) {
            ReTriangle& tri = m_pFaces[f];
            if (tri.IsDeleted()) {
                ++removed;
                continue;
            }
            if (IsBadFace(nV, xyz.data(), tri)) {
                tri.SetDeleted(1);
                ++removed;
                continue;
            }
            int k[3];
            sorted(tri, k);
            if (!kShared || (k[0] >= vcut[t] && k[0] < vcut[t + 1]))
                ++start[static_cast<size_t>(k[0]) + 1];
            else
                AddTo<true>(fromOthers[static_cast<size_t>(k[0]) + 1], 1);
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
        if (!progress.ReportShare(25)) return total();
    }
    // Each bucket: its own thread's faces from the front, the others' from
    // the back (back[v] ends bucket v and moves down).
    if (shared) {
        ReMeshCore::RunRanges(T, nV, [&](int, int b, int e) {
            for (int v = b; v < e; ++v) start[v + 1] += fromOthers[v + 1];
        });
        ReMeshCore::ScratchVector<int>().swap(fromOthers);
    }
    for (int v = 0; v < nV; ++v) start[v + 1] += start[v];
    ReMeshCore::ScratchVector<int> back(shared ? static_cast<size_t>(nV) : 0);  // set below
    if (shared)
        ReMeshCore::RunRanges(T, nV, [&](int, int b, int e) {
            for (int v = b; v < e; ++v) back[v] = start[v + 1];
        });

    // The other two corners and the face, per smallest corner.
    struct Key {
        int b, c, face;
    };
    ReMeshCore::ScratchVector<Key> keys(static_cast<size_t>(start[nV]));  // every slot is filled below
    {
        ReMeshCore::ScratchVector<int> fill(start.begin(), start.end() - 1);
        const auto scatter = [&]<bool kShared>(int t, int b, int e) {
            for (int f = b; f < e; ++f) {
                const ReTriangle& tri = m_pFaces[f];
                if (tri.IsDeleted()) continue;
                int k[3];
                sorted(tri, k);
                const Key key{k[1], k[2], f};
                if (!kShared || (k[0] >= vcut[t] && k[0] < vcut[t + 1]))
                    keys[fill[k[0]]++] = key;
                else
                    keys[AddTo<true>(back[k[0]], -1) - 1] = key;
            }
        };
        if (!shared)
            scatter.template operator()<false>(0, 0, nF);
        else
            ReMeshCore::RunRanges(T, nF, [&](int t, int b, int e) { scatter.template operator()<true>(t, b, e); });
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
            ReMeshCore::SortBucket(b, n, less);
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
    if (!progress.ReportShare(50)) return removed;
    if (removed > 0) ReleaseMemoryAndRebuildMeshTop(nullptr);
    progress.Done();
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
