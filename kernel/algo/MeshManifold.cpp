#include "kernel/algo/MeshManifold.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <vector>

#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"

using Access = ReMeshTopologyAccess;
using ReMeshCore::RunRanges;
using ReMeshCore::ScratchVector;
using ReMeshCore::SortBucket;

namespace {

// Appends a copy of vertex v that keeps its colour and texture coordinates,
// so a split leaves a scan's look as it was.
int CopyVertex(ReMesh& mesh, int v)
{
    const RePoint<float> p = mesh.GetVertexAt(v);
    const int copy = mesh.AddVertex(p);  // may move the vertex array
    ReVertex& to = mesh.GetVertexAt(copy);
    to = p;  // flag word and colour as well as the position
    if (const VertexTexCoord_s* tc = mesh.GetVertexAt(v).GetTexCoord()) *to.GetOrCreateTexCoord() = *tc;
    return copy;
}

int Find(std::vector<int>& parent, int x)
{
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

// The corners of the faces taking part (-1 in the first slot for the
// others) and the faces around each vertex in compressed rows: vertex v's
// faces are ring[start[v] .. start[v + 1]), ascending, a face listed once per
// corner it has at v.  Built on several threads; the rows come out the same
// for any number.
struct FaceRings {
    ScratchVector<int> corners, start, ring;

    const int* Corners(int f) const { return &corners[3 * size_t(f)]; }

    void Build(int nV, int nF, int threads)
    {
        start.assign(static_cast<size_t>(nV) + 1, 0);
        RunRanges(threads, nF, [&](int, int b, int e) {
            for (int f = b; f < e; ++f) {
                const int* c = Corners(f);
                if (c[0] < 0) continue;
                for (int k = 0; k < 3; ++k) std::atomic_ref<int>(start[size_t(c[k]) + 1]).fetch_add(1, std::memory_order_relaxed);
            }
        });
        for (int v = 0; v < nV; ++v) start[size_t(v) + 1] += start[size_t(v)];
        ring.resize(static_cast<size_t>(start[size_t(nV)]));
        ScratchVector<int> fill(start.begin(), start.end() - 1);
        RunRanges(threads, nF, [&](int, int b, int e) {
            for (int f = b; f < e; ++f) {
                const int* c = Corners(f);
                if (c[0] < 0) continue;
                for (int k = 0; k < 3; ++k)
                    ring[size_t(std::atomic_ref<int>(fill[size_t(c[k])]).fetch_add(1, std::memory_order_relaxed))] = f;
            }
        });
        RunRanges(threads, nV, [&](int, int b, int e) {
            for (int v = b; v < e; ++v) SortBucket(&ring[size_t(start[size_t(v)])], start[size_t(v) + 1] - start[size_t(v)], std::less<int>());
        });
    }
};

// One use of an edge at the vertex whose ring is being read: the edge's
// other end, the face, and whether the face walks the edge upwards (from
// the smaller vertex to the larger).
struct RingUse {
    int other, face, corner;
    bool forward;
};

bool ByOtherThenFace(const RingUse& x, const RingUse& y)
{
    if (x.other != y.other) return x.other < y.other;
    if (x.face != y.face) return x.face < y.face;
    return x.corner < y.corner;
}

// Faces beyond two on an edge are marked in `gone`: the first face stays
// with the first face that walks the edge the other way (or the second face
// when none does).  Each edge is settled at its smaller vertex, from that
// vertex's ring alone, so the vertices are shared out over threads.
// Returns the number of faces marked.
int FindCrowdedEdges(const FaceRings& r, int nV, int threads, std::vector<char>& gone)
{
    RunRanges(threads, nV, [&](int, int b, int e) {
        std::vector<RingUse> uses;
        for (int v = b; v < e; ++v) {
            const int from = r.start[size_t(v)], to = r.start[size_t(v) + 1];
            if (to - from < 2) continue;  // one face holds no edge more than twice
            uses.clear();
            for (int i = from, last = -1; i < to; ++i) {
                const int f = r.ring[size_t(i)];
                if (f == last) continue;
                last = f;
                const int* c = r.Corners(f);
                for (int k = 0; k < 3; ++k) {
                    const int a = c[k], w = c[k == 2 ? 0 : k + 1];
                    if (std::min(a, w) == v) uses.push_back({std::max(a, w), f, k, a < w});
                }
            }
            SortBucket(uses.data(), int(uses.size()), ByOtherThenFace);
            for (size_t i = 0; i < uses.size();) {
                size_t j = i;
                while (j < uses.size() && uses[j].other == uses[i].other) ++j;
                if (j - i > 2) {
                    size_t partner = i + 1;
                    for (size_t k = i + 1; k < j; ++k)
                        if (uses[k].forward != uses[i].forward) {
                            partner = k;
                            break;
                        }
                    for (size_t k = i + 1; k < j; ++k)
                        if (k != partner) std::atomic_ref<char>(gone[size_t(uses[k].face)]).store(1, std::memory_order_relaxed);
                }
                i = j;
            }
        }
    });
    int removed = 0;
    for (char g : gone) removed += g;
    return removed;
}

// The fans around each vertex: faces joined through the edges at the vertex
// that have exactly two faces.  A vertex whose faces fall into several fans
// keeps the fan of its first face; every other fan, in order of its first
// face, is to get a copy of the vertex.  fan[i] is the fan of ring entry i
// (0 for the kept one; written only at vertices that have others), and
// copies[v] the number of other fans.  Each vertex reads its own ring only,
// so the vertices are shared out over threads.
void FindFans(const FaceRings& r, int nV, int threads, ScratchVector<int>& fan, ScratchVector<int>& copies)
{
    RunRanges(threads, nV, [&](int, int b, int e) {
        std::vector<RingUse> uses;
        std::vector<int> parent, fanOfRoot;
        for (int v = b; v < e; ++v) {
            copies[size_t(v)] = 0;
            const int from = r.start[size_t(v)], to = r.start[size_t(v) + 1];
            const int n = to - from;
            if (n < 2) continue;
            // The uses of the edges v-w in face order, grouped by w.
            uses.clear();
            for (int i = from, last = -1; i < to; ++i) {
                const int f = r.ring[size_t(i)];
                if (f == last) continue;
                last = f;
                const int* c = r.Corners(f);
                for (int k = 0; k < 3; ++k) {
                    const int a = c[k], w = c[k == 2 ? 0 : k + 1];
                    if (a == w || (a != v && w != v)) continue;
                    uses.push_back({a == v ? w : a, f, k, false});
                }
            }
            SortBucket(uses.data(), int(uses.size()), ByOtherThenFace);
            const auto usesOf = [&](int w) {
                return std::equal_range(uses.begin(), uses.end(), RingUse{w, 0, 0, false},
                                        [](const RingUse& x, const RingUse& y) { return x.other < y.other; });
            };
            parent.resize(size_t(n));
            std::iota(parent.begin(), parent.end(), 0);
            for (int i = 0; i < n; ++i) {
                const int f = r.ring[size_t(from + i)];
                const int* c = r.Corners(f);
                for (int k = 0; k < 3; ++k) {
                    const int w = c[k];
                    if (w == v) continue;
                    const auto [first, last] = usesOf(w);
                    if (last - first != 2) continue;
                    const int g = first->face == f ? (first + 1)->face : first->face;
                    const int at = int(std::lower_bound(r.ring.begin() + from, r.ring.begin() + to, g) - r.ring.begin()) - from;
                    parent[size_t(Find(parent, i))] = Find(parent, at);
                }
            }
            // Fans in order of their first face; the first keeps the vertex.
            const int keep = Find(parent, 0);
            fanOfRoot.assign(size_t(n), -1);
            fanOfRoot[size_t(keep)] = 0;
            int fans = 0;
            for (int i = 0; i < n; ++i) {
                const int root = Find(parent, i);
                if (fanOfRoot[size_t(root)] < 0) fanOfRoot[size_t(root)] = ++fans;
            }
            if (fans == 0) continue;
            copies[size_t(v)] = fans;
            for (int i = 0; i < n; ++i) fan[size_t(from + i)] = fanOfRoot[size_t(Find(parent, i))];
        }
    });
}

// Gives every fan but the first of each vertex its copy of the vertex, in
// vertex order, and moves the fan's faces onto it.  Returns the number of
// copies added.
int SplitPinchedVertices(ReMesh& mesh, const FaceRings& r, int nV, const ScratchVector<int>& fan,
                         const ScratchVector<int>& copies)
{
    int added = 0;
    std::vector<int> copyOf;
    for (int v = 0; v < nV; ++v) {
        const int fans = copies[size_t(v)];
        if (fans == 0) continue;
        copyOf.resize(size_t(fans));
        for (int k = 0; k < fans; ++k) copyOf[size_t(k)] = CopyVertex(mesh, v);
        added += fans;
        for (int i = r.start[size_t(v)]; i < r.start[size_t(v) + 1]; ++i) {
            if (fan[size_t(i)] == 0) continue;
            const int f = r.ring[size_t(i)];
            const int* was = r.Corners(f);
            const int slot = was[0] == v ? 0 : was[1] == v ? 1 : 2;
            mesh.GetFaceAt(f).m_nVertexID[slot] = copyOf[size_t(fan[size_t(i)] - 1)];
        }
    }
    return added;
}

}  // namespace

int MakeManifoldPass(ReMesh& mesh, int threads)
{
    const int nV = mesh.GetNumOfVertices(), nF = mesh.GetNumOfFaces();
    const int T = threads > 0 ? threads : Access::Threads(mesh, std::max(nV, nF));
    // The live faces' corners, refused before anything changes when one
    // names a vertex out of range.
    FaceRings r;
    r.corners.resize(3 * static_cast<size_t>(nF));
    std::vector<char> badIn(static_cast<size_t>(T), 0);
    RunRanges(T, nF, [&](int t, int b, int e) {
        for (int f = b; f < e; ++f) {
            const ReTriangle& face = mesh.GetFaceAt(f);
            int* c = &r.corners[3 * size_t(f)];
            if (face.IsDeleted()) {
                c[0] = -1;
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                c[k] = face.m_nVertexID[k];
                if (c[k] < 0 || c[k] >= nV) badIn[size_t(t)] = 1;
            }
        }
    });
    if (std::find(badIn.begin(), badIn.end(), 1) != badIn.end()) return -1;
    r.Build(nV, nF, T);

    std::vector<char> gone(static_cast<size_t>(nF), 0);
    const int removed = FindCrowdedEdges(r, nV, T, gone);
    if (removed > 0) {
        // The fans are found among the faces that stay.
        RunRanges(T, nF, [&](int, int b, int e) {
            for (int f = b; f < e; ++f)
                if (gone[size_t(f)]) {
                    mesh.GetFaceAt(f).SetFlag(RE_FLAG_DELETED, 1);
                    r.corners[3 * size_t(f)] = -1;
                }
        });
        r.Build(nV, nF, T);
    }
    ScratchVector<int> fan(r.ring.size()), copies(static_cast<size_t>(nV));
    FindFans(r, nV, T, fan, copies);
    const int added = SplitPinchedVertices(mesh, r, nV, fan, copies);
    if (removed + added == 0) return 0;
    mesh.ReleaseMemoryAndRebuildMeshTop();
    mesh.ReCalculateFaceNormal();
    mesh.CalculateBox();
    return removed + added;
}

int ReMesh::MakeManifold() { return MakeManifoldPass(*this); }

ReManifoldResult RepairNonManifold(ReMesh& mesh, const ReManifoldParams& params)
{
    ReManifoldResult r;
    if (params.nMaxPasses < 1) {
        r.reason = "no pass allowed";
        return r;
    }
    for (int pass = 0; pass < params.nMaxPasses; ++pass) {
        if (!params.progress.Report(params.progress.From() +
                                    (params.progress.To() - params.progress.From()) * pass / params.nMaxPasses)) {
            r.status = ReManifoldResult::Status::Stopped;
            return r;
        }
        const int faces = mesh.GetNumOfFaces();
        const int changed = MakeManifoldPass(mesh, params.nThreads);
        ++r.nPasses;
        if (changed < 0) {
            r.reason = "a face names a vertex out of range";
            return r;
        }
        if (changed == 0) {
            r.status = ReManifoldResult::Status::Done;
            params.progress.Done();
            return r;
        }
        r.nFacesRemoved += faces - mesh.GetNumOfFaces();
        r.nVerticesSplit += changed - (faces - mesh.GetNumOfFaces());
    }
    r.status = ReManifoldResult::Status::Unsettled;
    r.reason = "the last pass still changed the mesh";
    return r;
}
