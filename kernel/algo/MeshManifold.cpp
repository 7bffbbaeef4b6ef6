#include "kernel/algo/MeshManifold.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "kernel/ReMesh.h"

namespace {

// The corners of live face f, or false for a deleted face.
bool Corners(const ReMesh& mesh, int f, std::array<int, 3>& c)
{
    const ReTriangle& t = mesh.GetFaceAt(f);
    if (t.IsDeleted()) return false;
    c = {t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]};
    return true;
}

struct EdgeUse {
    std::uint64_t key;  // (smaller vertex, larger vertex)
    int face;
    bool forward;       // the face walks the edge from smaller to larger
};

std::uint64_t Key(int a, int b)
{
    const auto lo = static_cast<std::uint32_t>(std::min(a, b)), hi = static_cast<std::uint32_t>(std::max(a, b));
    return (std::uint64_t(lo) << 32) | hi;
}

// Every directed edge use of the live faces, sorted by edge then face.
std::vector<EdgeUse> EdgeUses(const ReMesh& mesh)
{
    std::vector<EdgeUse> uses;
    uses.reserve(static_cast<size_t>(mesh.GetNumOfFaces()) * 3);
    std::array<int, 3> c{};
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        if (!Corners(mesh, f, c)) continue;
        for (int k = 0; k < 3; ++k) {
            const int a = c[k], b = c[(k + 1) % 3];
            uses.push_back({Key(a, b), f, a < b});
        }
    }
    std::sort(uses.begin(), uses.end(),
              [](const EdgeUse& x, const EdgeUse& y) { return x.key != y.key ? x.key < y.key : x.face < y.face; });
    return uses;
}

// Faces beyond two on an edge are marked deleted: the first face stays with
// the first face that walks the edge the other way (or the second face when
// none does).  Returns the number of faces marked.
int TrimCrowdedEdges(ReMesh& mesh)
{
    const std::vector<EdgeUse> uses = EdgeUses(mesh);
    int removed = 0;
    for (size_t i = 0; i < uses.size();) {
        size_t j = i;
        while (j < uses.size() && uses[j].key == uses[i].key) ++j;
        if (j - i > 2) {
            size_t partner = i + 1;
            for (size_t k = i + 1; k < j; ++k)
                if (uses[k].forward != uses[i].forward) {
                    partner = k;
                    break;
                }
            for (size_t k = i + 1; k < j; ++k) {
                if (k == partner) continue;
                ReTriangle& t = mesh.GetFaceAt(uses[k].face);
                if (!t.IsDeleted()) {
                    t.SetFlag(RE_FLAG_DELETED, 1);
                    ++removed;
                }
            }
        }
        i = j;
    }
    return removed;
}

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

// Each vertex whose faces fall into several fans (faces joined through the
// edges at the vertex that have exactly two faces) keeps the fan of its
// first face; every other fan gets a copy of the vertex.  Returns the
// number of copies added.
int SplitPinchedVertices(ReMesh& mesh)
{
    const int nV = mesh.GetNumOfVertices();
    // Fans are found on the corners as they were before any split: a face
    // whose other corner was already given a copy still joins its fan
    // through the edge it had.
    std::vector<std::array<int, 3>> corners(static_cast<size_t>(mesh.GetNumOfFaces()), {-1, -1, -1});
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) Corners(mesh, f, corners[static_cast<size_t>(f)]);
    // Faces around each vertex (compressed rows).
    std::vector<int> start(static_cast<size_t>(nV) + 1, 0);
    std::array<int, 3> c{};
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        if (Corners(mesh, f, c))
            for (int v : c) ++start[static_cast<size_t>(v) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<int> ring(static_cast<size_t>(start.back()));
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
            if (Corners(mesh, f, c))
                for (int v : c) ring[static_cast<size_t>(fill[static_cast<size_t>(v)]++)] = f;
    }
    // The live faces' uses of edge v-w in face order, the first two kept in
    // `found`: fans join only across edges of exactly two uses.  Every face
    // on the edge holds v, so v's ring (in face order, a face listed once
    // per corner it has at v) holds them all.
    auto usesOfEdge = [&](int from, int to, int v, int w, int (&found)[2]) {
        const std::uint64_t k = Key(v, w);
        int count = 0, last = -1;
        for (int i = from; i < to; ++i) {
            const int g = ring[static_cast<size_t>(i)];
            if (g == last) continue;
            last = g;
            const std::array<int, 3>& cg = corners[static_cast<size_t>(g)];
            for (int j = 0; j < 3; ++j)
                if (Key(cg[j], cg[(j + 1) % 3]) == k && count++ < 2) found[count - 1] = g;
        }
        return count;
    };

    int copies = 0;
    std::vector<int> parent, copyOf;
    for (int v = 0; v < nV; ++v) {
        const int from = start[static_cast<size_t>(v)], to = start[static_cast<size_t>(v) + 1];
        const int n = to - from;
        if (n < 2) continue;
        parent.resize(static_cast<size_t>(n));
        std::iota(parent.begin(), parent.end(), 0);
        for (int i = 0; i < n; ++i) {
            const int f = ring[static_cast<size_t>(from + i)];
            for (int w : corners[static_cast<size_t>(f)]) {
                if (w == v) continue;
                int found[2];
                if (usesOfEdge(from, to, v, w, found) != 2) continue;
                const int g = found[0] == f ? found[1] : found[0];
                const auto at = std::lower_bound(ring.begin() + from, ring.begin() + to, g);
                if (at != ring.begin() + to && *at == g)
                    parent[static_cast<size_t>(Find(parent, i))] = Find(parent, static_cast<int>(at - ring.begin()) - from);
            }
        }
        // Fans in order of their first face; the first keeps the vertex.
        copyOf.assign(static_cast<size_t>(n), -1);
        const int keep = Find(parent, 0);
        for (int i = 0; i < n; ++i) {
            const int root = Find(parent, i);
            if (root == keep) continue;
            if (copyOf[static_cast<size_t>(root)] < 0) {
                copyOf[static_cast<size_t>(root)] = CopyVertex(mesh, v);
                ++copies;
            }
            const int f = ring[static_cast<size_t>(from + i)];
            const std::array<int, 3>& was = corners[static_cast<size_t>(f)];
            const size_t slot = static_cast<size_t>(std::find(was.begin(), was.end(), v) - was.begin());
            mesh.GetFaceAt(f).m_nVertexID[slot] = copyOf[static_cast<size_t>(root)];
        }
    }
    return copies;
}

}  // namespace

int MakeManifoldPass(ReMesh& mesh)
{
    std::array<int, 3> c{};
    const int nV = mesh.GetNumOfVertices();
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        if (Corners(mesh, f, c))
            for (int v : c)
                if (v < 0 || v >= nV) return -1;
    const int removed = TrimCrowdedEdges(mesh);
    const int copies = SplitPinchedVertices(mesh);
    if (removed + copies == 0) return 0;
    mesh.ReleaseMemoryAndRebuildMeshTop();
    mesh.ReCalculateFaceNormal();
    mesh.CalculateBox();
    return removed + copies;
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
        const int changed = MakeManifoldPass(mesh);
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
