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
// other end, the face, the face's corner the edge starts at, whether the
// face walks the edge upwards (from the smaller vertex to the larger), and
// the face's place in the ring.
struct RingUse {
    int other, face, corner;
    bool forward;
    int at;
};

bool ByOtherThenFace(const RingUse& x, const RingUse& y)
{
    if (x.other != y.other) return x.other < y.other;
    if (x.face != y.face) return x.face < y.face;
    return x.corner < y.corner;
}

// What one thread keeps from vertex to vertex.
struct RingScratch {
    std::vector<RingUse> uses;
    std::vector<int> parent, fanOfRoot;
};

// Reads the ring of vertex v.  With `gone`, marks there the faces beyond two
// on each edge settled at v (the edges whose other end is not below it):
// the first face stays with the first face that walks the edge the other
// way, or with the second face when none does.  Then finds v's fans: faces
// joined through the edges at v that have exactly two faces.  A vertex whose
// faces fall into several fans keeps the fan of its first face; every other
// fan, in order of its first face, is to get a copy of the vertex.  fan[i] is
// the fan of ring entry i (0 for the kept one; written only when there are
// others) and copies[v] the number of other fans.
void ReadRing(const FaceRings& r, int v, RingScratch& s, std::vector<char>* gone, ScratchVector<int>& fan,
              ScratchVector<int>& copies)
{
    copies[size_t(v)] = 0;
    const int from = r.start[size_t(v)], to = r.start[size_t(v) + 1];
    const int n = to - from;
    if (n == 0) return;
    // The uses of the edges at v, face by face (a face with v at two corners
    // is listed twice in the ring and read once).
    std::vector<RingUse>& uses = s.uses;
    uses.clear();
    bool repeated = false;
    for (int i = from; i < to; ++i) {
        const int f = r.ring[size_t(i)];
        if (i > from && f == r.ring[size_t(i) - 1]) {
            repeated = true;
            continue;
        }
        const int* c = r.Corners(f);
        for (int k = 0; k < 3; ++k) {
            const int a = c[k], w = c[k == 2 ? 0 : k + 1];
            if (a == v || w == v) uses.push_back({a == v ? w : a, f, k, a < w, i - from});
        }
    }
    SortBucket(uses.data(), int(uses.size()), ByOtherThenFace);
    if (gone)
        for (size_t i = 0; i < uses.size();) {
            size_t j = i;
            while (j < uses.size() && uses[j].other == uses[i].other) ++j;
            if (uses[i].other >= v && j - i > 2) {
                size_t partner = i + 1;
                for (size_t k = i + 1; k < j; ++k)
                    if (uses[k].forward != uses[i].forward) {
                        partner = k;
                        break;
                    }
                for (size_t k = i + 1; k < j; ++k)
                    if (k != partner) std::atomic_ref<char>((*gone)[size_t(uses[k].face)]).store(1, std::memory_order_relaxed);
            }
            i = j;
        }
    if (n < 2) return;

    std::vector<int>& parent = s.parent;
    parent.resize(size_t(n));
    std::iota(parent.begin(), parent.end(), 0);
    const auto join = [&](int x, int y) { parent[size_t(Find(parent, x))] = Find(parent, y); };
    if (!repeated) {
        // Each face is in the ring once: an edge to w with exactly two uses
        // joins the two faces that use it.
        for (size_t i = 0; i < uses.size();) {
            size_t j = i;
            while (j < uses.size() && uses[j].other == uses[i].other) ++j;
            if (j - i == 2 && uses[i].other != v) join(uses[i].at, uses[i + 1].at);
            i = j;
        }
    } else {
        // Ring entry i of face f joins, for each corner w of f other than v
        // whose edge v-w has exactly two uses, the first entry of the other
        // face on that edge.
        for (int i = 0; i < n; ++i) {
            const int f = r.ring[size_t(from + i)];
            const int* c = r.Corners(f);
            for (int k = 0; k < 3; ++k) {
                const int w = c[k];
                if (w == v) continue;
                const auto [first, last] = std::equal_range(uses.begin(), uses.end(), RingUse{w, 0, 0, false, 0},
                                                            [](const RingUse& x, const RingUse& y) { return x.other < y.other; });
                if (last - first != 2) continue;
                join(i, first->face == f ? (first + 1)->at : first->at);
            }
        }
    }
    // Fans in order of their first face; the first keeps the vertex.
    std::vector<int>& fanOfRoot = s.fanOfRoot;
    const int keep = Find(parent, 0);
    fanOfRoot.assign(size_t(n), -1);
    fanOfRoot[size_t(keep)] = 0;
    int fans = 0;
    for (int i = 0; i < n; ++i) {
        const int root = Find(parent, i);
        if (fanOfRoot[size_t(root)] < 0) fanOfRoot[size_t(root)] = ++fans;
    }
    if (fans == 0) return;
    copies[size_t(v)] = fans;
    for (int i = 0; i < n; ++i) fan[size_t(from + i)] = fanOfRoot[size_t(Find(parent, i))];
}

// Reads every vertex's ring, the vertices shared out over threads: each
// edge is settled at one vertex, and each vertex's fans are found from its
// own ring.  Returns the number of faces marked in `gone` (none when it is
// null).
int ReadRings(const FaceRings& r, int nV, int threads, std::vector<char>* gone, ScratchVector<int>& fan,
              ScratchVector<int>& copies)
{
    RunRanges(threads, nV, [&](int, int b, int e) {
        RingScratch s;
        for (int v = b; v < e; ++v) ReadRing(r, v, s, gone, fan, copies);
    });
    if (!gone) return 0;
    int removed = 0;
    for (char g : *gone) removed += g;
    return removed;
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
    ScratchVector<int> fan(r.ring.size()), copies(static_cast<size_t>(nV));
    const int removed = ReadRings(r, nV, T, &gone, fan, copies);
    if (removed > 0) {
        // The fans are found again among the faces that stay.
        RunRanges(T, nF, [&](int, int b, int e) {
            for (int f = b; f < e; ++f)
                if (gone[size_t(f)]) {
                    mesh.GetFaceAt(f).SetFlag(RE_FLAG_DELETED, 1);
                    r.corners[3 * size_t(f)] = -1;
                }
        });
        r.Build(nV, nF, T);
        fan.resize(r.ring.size());
        ReadRings(r, nV, T, nullptr, fan, copies);
    }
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
        const int changed = MakeManifoldPass(mesh, params.threads);
        ++r.nPasses;
        if (changed < 0) {
            r.reason = "a face names a vertex out of range";
            return r;
        }
        if (changed == 0) {
            r.status = ReManifoldResult::Status::Done;
            r.bSettled = true;
            params.progress.Done();
            return r;
        }
        r.nFacesRemoved += faces - mesh.GetNumOfFaces();
        r.nVerticesSplit += changed - (faces - mesh.GetNumOfFaces());
    }
    // The passes allowed are used up: the mesh is valid, maybe not manifold.
    r.status = ReManifoldResult::Status::Done;
    return r;
}
