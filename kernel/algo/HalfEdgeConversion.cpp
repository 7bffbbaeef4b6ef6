// Triangle mesh to half-edge mesh, refusing what a half-edge mesh cannot hold.
#include "kernel/algo/HalfEdgeConversion.h"

#include <algorithm>
#include <mutex>

#include "MeshEdgeCore.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"

// Turns the faces of a mesh that are not deleted into a half-edge mesh, or returns the reason it
// cannot. Faces are checked and renumbered first, then vertices and half-edges are laid out,
// TwinSink pairs the half-edges while BuildEdges runs, and each vertex is given a starting
// half-edge. A walk around each vertex then finds those whose faces form more than one fan, which
// are split or refused. The order matters: the walks need finished twins and starts, and they run
// only when no bad edge was found.
HalfEdgeConversionResult::HalfEdgeConversionResult() = default;
HalfEdgeConversionResult::HalfEdgeConversionResult(HalfEdgeConversionResult&&) noexcept = default;
HalfEdgeConversionResult& HalfEdgeConversionResult::operator=(HalfEdgeConversionResult&&) noexcept = default;
HalfEdgeConversionResult::~HalfEdgeConversionResult() = default;

namespace {

// Pairs the two half-edges of each edge and collects the edges a half-edge
// mesh cannot hold.
struct TwinSink {
    std::vector<ReHalfEdge>& halves;
    // Indexed by edge id: the half-edge that arrived first for that edge, or -1 while none has.
    std::vector<int> first;
    std::mutex badLock;
    std::vector<std::pair<int, int>> nonManifold, inconsistent;

    void Begin(int n, const ReMeshCore::ScratchVector<int>&, bool) { first.assign(static_cast<size_t>(n), -1); }
    void End(int) {}
    void Edge(int, int v0, int v1, int, int, bool nonMan, bool consistent)
    {
        // Good edges leave before the lock, so threads contend only over bad ones.
        if (!nonMan && consistent) return;
        std::lock_guard<std::mutex> lock(badLock);
        // Smaller vertex first, so that reports of (7, 3) and (3, 7) become equal pairs and Dedupe
        // merges them.
        const std::pair<int, int> e(std::min(v0, v1), std::max(v0, v1));
        if (nonMan)
            nonManifold.push_back(e);
        else
            inconsistent.push_back(e);
    }
    // Each edge id comes with its half-edges from one thread only.
    void FaceEdge(int he, int id)
    {
        // The first arrival only leaves its number; the second links both ways. If half-edge 4 and
        // then 9 come for one id, 9 gets twin 4 and 4 gets twin 9. A half-edge that stays alone is
        // never written here.
        if (first[id] < 0) {
            first[id] = he;
        } else {
            halves[he].m_nTwin = first[id];
            halves[first[id]].m_nTwin = he;
        }
    }
};

// Sorting also makes the edge named in a refusal the lowest pair, whatever order the threads
// reported in.
void Dedupe(std::vector<std::pair<int, int>>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

HalfEdgeConversionResult ConvertMeshToHalfEdge(const ReMesh& mesh, const HalfEdgeConversionParams& params)
{
    HalfEdgeConversionResult r;
    const int nV = mesh.GetNumOfVertices();
    // Every pass over the faces or vertices asks for the stop as it goes, so
    // that a Cancel is seen within a fraction of a second on any mesh.
    std::vector<ReProgress> phase = params.progress.Phases({4, 4, 7, 60, 5, 20});
    // Moves r out, so the caller must return the value at once and not touch r again.
    const auto stopped = [&r] {
        r.status = ReAlgoStatus::Stopped;
        r.mesh.reset();
        return std::move(r);
    };
    const int nAll = mesh.GetNumOfFaces();
    // Maps new face numbers to mesh face numbers. With face 1 of three deleted it holds {0, 2}, so
    // mesh face 2 becomes face 1 with half-edges 3 to 5.
    std::vector<int> live;
    live.reserve(static_cast<size_t>(nAll));
    for (int f = 0; f < nAll; ++f) {
        if (!phase[0].Tick(f, nAll)) return stopped();
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        const int* c = t.m_nVertexID;
        // Later passes index the vertex arrays by these corners without checking again.
        for (int k = 0; k < 3; ++k)
            if (c[k] < 0 || c[k] >= nV) {
                r.reason = "face " + std::to_string(f) + " names vertex " + std::to_string(c[k]) + " out of range";
                return r;
            }
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
            r.reason = "face " + std::to_string(f) + " repeats a corner";
            return r;
        }
        live.push_back(f);
    }
    const int nF = static_cast<int>(live.size());
    // The elements are made as the passes go (not by a resize up front,
    // which on a large mesh would run long without asking for the stop).
    auto he = std::make_unique<ReHEMesh>();
    // Vertices without faces are copied too, so that vertex numbers stay the same as in the mesh.
    he->m_Vertices.reserve(static_cast<size_t>(nV));
    for (int v = 0; v < nV; ++v) {
        if (!phase[1].Tick(v, nV)) return stopped();
        const ReVertex& x = mesh.GetVertexAt(v);
        he->m_Vertices.emplace_back().SetPoint(x.X(), x.Y(), x.Z());
    }
    he->m_HalfEdges.reserve(static_cast<size_t>(nF) * 3);
    he->m_Faces.reserve(static_cast<size_t>(nF));
    for (int f = 0; f < nF; ++f) {
        if (!phase[2].Tick(f, nF)) return stopped();
        const int* c = mesh.GetFaceAt(live[f]).m_nVertexID;
        he->m_Faces.emplace_back().m_nHalfEdge = 3 * f;
        for (int k = 0; k < 3; ++k) {
            ReHalfEdge& h = he->m_HalfEdges.emplace_back();
            h.m_nOrigin = c[k];
            // Corner k of face f is half-edge 3f + k. For f = 5, k = 2 that is 17, with next 15
            // and previous 16.
            h.m_nNext = 3 * f + (k + 1) % 3;
            h.m_nPrev = 3 * f + (k + 2) % 3;
            h.m_nFace = f;
        }
    }
    TwinSink sink{he->m_HalfEdges, {}, {}, {}, {}};
    const auto tri = [&](int f, int k) { return mesh.GetFaceAt(live[f]).m_nVertexID[k]; };
    const int threads = params.threads > 0 ? params.threads : ReMeshCore::ThreadsFor(nF);
    const ReMeshCore::BuildStatus built =
        ReMeshCore::BuildEdges(nV, nF, tri, [](int) { return true; }, sink, phase[3], threads);
    if (built == ReMeshCore::BuildStatus::Stopped) return stopped();
    Dedupe(sink.nonManifold);
    Dedupe(sink.inconsistent);
    r.nonManifoldEdges = static_cast<int>(sink.nonManifold.size());
    r.inconsistentEdges = static_cast<int>(sink.inconsistent.size());

    // Outgoing half-edge per vertex, a boundary one where there is one.
    std::vector<int> outgoing(static_cast<size_t>(nV), 0);
    for (int h = 0; h < 3 * nF; ++h) {
        if (!phase[4].Tick(h, 3 * static_cast<std::int64_t>(nF))) return stopped();
        const ReHalfEdge& x = he->m_HalfEdges[h];
        ReHEVertex& v = he->m_Vertices[x.m_nOrigin];
        ++outgoing[x.m_nOrigin];
        // The walk below turns one way only and stops at an open edge. Started in the middle of an
        // open fan it would miss the faces behind the start; a half-edge without twin has none
        // behind it.
        if (v.m_nHalfEdge < 0 || (x.m_nTwin < 0 && he->m_HalfEdges[v.m_nHalfEdge].m_nTwin >= 0)) v.m_nHalfEdge = h;
    }
    // A manifold vertex reaches all its faces in one fan from that half-edge.
    if (r.nonManifoldEdges == 0 && r.inconsistentEdges == 0) {
        for (int v = 0; v < nV; ++v) {
            if (!phase[5].Tick(v, nV)) return stopped();
            const int start = he->m_Vertices[v].m_nHalfEdge;
            if (start < 0) continue;
            int seen = 0;
            // The count bounds the walk, should it never return to its start.
            for (int h = start; h >= 0 && seen <= outgoing[v];) {
                ++seen;
                h = he->m_HalfEdges[he->m_HalfEdges[h].m_nPrev].m_nTwin;
                if (h == start) break;
            }
            // Two closed fans of 4 and 3 faces give 7 outgoing half-edges but a walk of 4, so the
            // vertex is bad. Vertices are added in ascending order, which the binary search below
            // relies on.
            if (seen != outgoing[v]) r.badVertices.push_back(v);
        }
    }
    if (params.splitPinchedVertices && !r.badVertices.empty()) {
        // Each fan beyond the first (from a boundary half-edge, else from
        // any half-edge not yet reached) moves to a copy of the vertex.
        std::vector<char> reached(he->m_HalfEdges.size(), 0);
        std::vector<std::vector<int>> out(r.badVertices.size());
        for (int h = 0; h < 3 * nF; ++h) {
            const auto it = std::lower_bound(r.badVertices.begin(), r.badVertices.end(), he->m_HalfEdges[h].m_nOrigin);
            if (it != r.badVertices.end() && *it == he->m_HalfEdges[h].m_nOrigin) out[it - r.badVertices.begin()].push_back(h);
        }
        for (size_t i = 0; i < r.badVertices.size(); ++i) {
            const int v = r.badVertices[i];
            // Fans start at half-edges without twin first, so that each fan is walked whole.
            std::stable_sort(out[i].begin(), out[i].end(), [&](int a, int b) {
                return (he->m_HalfEdges[a].m_nTwin < 0) > (he->m_HalfEdges[b].m_nTwin < 0);
            });
            bool first = true;
            for (int start : out[i]) {
                if (reached[start]) continue;
                int owner = v;
                // The first fan keeps the original vertex. Copies go to the end, so entry i of
                // splitVertices is the source of vertex nV + i.
                if (!first) {
                    owner = static_cast<int>(he->m_Vertices.size());
                    he->m_Vertices.push_back(he->m_Vertices[v]);
                    r.splitVertices.push_back(v);
                }
                he->m_Vertices[owner].m_nHalfEdge = start;
                first = false;
                // Stepping uses only previous and twin links, so origins can be rewritten during
                // the walk. The reached marks end a closed fan at its start.
                for (int h = start; h >= 0 && !reached[h];) {
                    reached[h] = 1;
                    he->m_HalfEdges[h].m_nOrigin = owner;
                    h = he->m_HalfEdges[he->m_HalfEdges[h].m_nPrev].m_nTwin;
                }
            }
        }
        r.badVertices.clear();
    }
    // With bad edges the fans were not walked, so zero here then means unchecked, not that every
    // vertex is manifold.
    r.nonManifoldVertices = static_cast<int>(r.badVertices.size());
    if (r.nonManifoldEdges > 0) {
        r.badEdges = sink.nonManifold;
        r.reason = std::to_string(r.nonManifoldEdges) + " edges are shared by more than two faces (first: vertices " +
                   std::to_string(r.badEdges[0].first) + " and " + std::to_string(r.badEdges[0].second) + ")";
        return r;
    }
    if (r.inconsistentEdges > 0) {
        r.badEdges = sink.inconsistent;
        r.reason = std::to_string(r.inconsistentEdges) +
                   " edges lie between faces of opposite orientation (first: vertices " +
                   std::to_string(r.badEdges[0].first) + " and " + std::to_string(r.badEdges[0].second) + ")";
        return r;
    }
    if (r.nonManifoldVertices > 0) {
        r.reason = std::to_string(r.nonManifoldVertices) + " vertices join separate fans of faces (first: vertex " +
                   std::to_string(r.badVertices[0]) + ")";
        return r;
    }
    if (!phase[5].Done()) return stopped();
    he->RepointElements();
    he->CalculateBox();
    // The result receives the mesh only here, after every refusal and stop has had its chance to
    // return.
    r.mesh = std::move(he);
    r.status = ReAlgoStatus::Done;
    return r;
}
