// Mesh topology: edges and adjacency, boundary loops, connected pieces,
// non-manifold detection and the mesh analysis.
#include <algorithm>
#include <numeric>

#include "MeshEdgeCore.h"
#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"

using ReMeshCore::Progress;

Progress ReMeshTopologyAccess::MakeProgress(ReProgressCallback cb, int from, int to)
{
    if (cb == nullptr) return Progress();
    return Progress([cb](int p) { return cb(p, std::wstring()); }, from, to);
}

// Faces whose corners are in range and pairwise different take part in the
// topology; faces with a repeated corner are degenerate and get no edges.
static bool FaceHasDistinctCorners(const ReTriangle& t)
{
    return t.m_nVertexID[0] != t.m_nVertexID[1] && t.m_nVertexID[1] != t.m_nVertexID[2] &&
           t.m_nVertexID[0] != t.m_nVertexID[2];
}

namespace {

// Writes edges straight into the mesh's arrays and the vertices' edge lists.
struct MeshEdgeSink {
    ReMesh& m;
    // Vertex edge lists are gathered in one flat array first (vertex v's
    // edges from start[v] on) and copied into the vertices at the end; with
    // several threads the slots are taken atomically and each list sorted.
    ReMeshCore::ScratchVector<int> start, cursor, flat;
    bool shared = false;
    ReMeshCore::ScratchVector<int>* spare = nullptr;

    void Begin(int n, const ReMeshCore::ScratchVector<int>& valence, bool sharedUse)
    {
        shared = sharedUse;
        m.ResizeEdgeArray(n);
        const int nV = m.m_nNumOfVertices;
        start.resize(static_cast<size_t>(nV) + 1);
        start[0] = 0;
        for (int v = 0; v < nV; ++v) start[v + 1] = start[v] + valence[v];
        cursor.assign(start.begin(), start.end() - 1);
        // The builder has read the face corners by now: their array, when
        // large enough, holds the lists instead of fresh memory.
        if (spare != nullptr && spare->capacity() >= static_cast<size_t>(start[nV])) flat.swap(*spare);
        flat.resize(static_cast<size_t>(start[nV]));
    }
    void Edge(int id, int v0, int v1, int f0, int f1, bool nonManifold, bool consistent)
    {
        ReEdge& ed = m.m_pEdges[id];
        // Edge flags are right from the start; vertex flags need the analysis.
        ed.m_dwFlag = nonManifold ? RE_EDGE_NONMANIFOLD : consistent ? RE_EDGE_MANIFOLD : 0;
        ed.m_nID = id;
        ed.m_nVertexID[0] = v0;
        ed.m_nVertexID[1] = v1;
        ed.m_nFaceID[0] = f0;
        ed.m_nFaceID[1] = f1;
        ed.m_pParentMesh = &m;
        if (shared) {
            flat[ReMeshCore::AddTo<true>(cursor[v0], 1)] = id;
            flat[ReMeshCore::AddTo<true>(cursor[v1], 1)] = id;
        } else {
            flat[cursor[v0]++] = id;
            flat[cursor[v1]++] = id;
        }
    }
    void FaceEdge(int he, int id) { m.m_pFaces[he / 3].m_nEdgeID[he % 3] = id; }
    void End(int threads)
    {
        const int nV = m.m_nNumOfVertices;
        ReMeshCore::RunParts(threads, [&](int t) {
            const int b = int(int64_t(nV) * t / threads), e = int(int64_t(nV) * (t + 1) / threads);
            for (int v = b; v < e; ++v) {
                ReVertex& vx = m.m_pVertices[v];
                vx.m_nID = v;
                vx.m_pParentMesh = &m;
                int* first = flat.data() + start[v];
                const int all = start[v + 1] - start[v];
                if (shared) std::sort(first, first + all);
                // A list holds at most 32767 edges; the rest of such a
                // vertex's edges are reachable through its faces only.
                const int n = std::min(all, 32767);
                vx.m_EdgeList.ResetWithRoom(n);
                if (n > 0) {
                    std::copy(first, first + n, vx.m_EdgeList.m_pData);
                    vx.m_EdgeList.m_nCount = static_cast<SHORT>(n);
                }
            }
        });
    }
};

}  // namespace

int ReMesh::CalculateEdgesFromFacesAndVertices(ReProgressCallback cb, bool bAnalyse)
{
    Progress progress = ReMeshTopologyAccess::MakeProgress(cb, 0, bAnalyse ? 80 : 100);
    const int nV = m_nNumOfVertices, nF = m_nNumOfFaces;
    // One pass over the face records: reset their links and copy the corners
    // of the faces that take part into a compact array (-1 for the others),
    // which the edge builder then reads instead of the wide records.
    // Dead faces only set their first slot: the others are never read.
    ReMeshCore::ScratchVector<int> corners(static_cast<size_t>(nF) * 3);
    bool badIndex = false;
    for (int f = 0; f < nF; ++f) {
        ReTriangle& t = m_pFaces[f];
        t.m_nID = f;
        t.m_pParentMesh = this;
        t.SetThreeEdgesID(-1, -1, -1);
        int* c = &corners[3 * size_t(f)];
        if (t.IsDeleted()) {
            c[0] = -1;
            continue;
        }
        // Every live face must name existing vertices, degenerate ones included.
        for (int v : t.m_nVertexID) badIndex = badIndex || v < 0 || v >= nV;
        if (FaceHasDistinctCorners(t)) {
            c[0] = t.m_nVertexID[0];
            c[1] = t.m_nVertexID[1];
            c[2] = t.m_nVertexID[2];
        } else {
            c[0] = -1;
        }
    }

    MeshEdgeSink sink{*this, {}, {}, {}, false, &corners};
    const int* cs = corners.data();
    const auto status = badIndex ? ReMeshCore::BuildStatus::BadIndex
                                 : ReMeshCore::BuildEdges(
                                       nV, nF, [cs](int f, int k) { return cs[3 * f + k]; },
                                       [cs](int f) { return cs[3 * f] >= 0; }, sink, progress,
                                       m_nBuildThreads > 0 ? m_nBuildThreads : ReMeshCore::ThreadsFor(nF));
    if (status != ReMeshCore::BuildStatus::Ok) {
        // No stale or partial adjacency survives.
        ResizeEdgeArray(0);
        for (int f = 0; f < nF; ++f) m_pFaces[f].SetThreeEdgesID(-1, -1, -1);
        for (int v = 0; v < nV; ++v) {
            m_pVertices[v].m_nID = v;
            m_pVertices[v].m_pParentMesh = this;
            ClearShortIndexList(m_pVertices[v].m_EdgeList);
        }
        m_bTopologyValid = false;
        return 0;
    }
    m_bTopologyValid = true;
    if (!progress.Report(bAnalyse ? 80 : 100)) return 0;
    if (bAnalyse) DetectNonManifold(nullptr);
    return 1;
}

bool ReMesh::EnsureTopology(ReProgressCallback cb)
{
    if (m_bTopologyValid && !(m_nNumOfEdges == 0 && m_nNumOfFaces > 0)) return true;
    return CalculateEdgesFromFacesAndVertices(cb, false) != 0;
}

// --- Shared helpers ------------------------------------------------------------------

bool ReMeshTopologyAccess::EnsureTopology(ReMesh& m, ReProgressCallback cb)
{
    return m.EnsureTopology(cb);
}

// --- Boundary loops ----------------------------------------------------------------

static int CollectBoundary(ReMesh& m, std::vector<std::vector<int>>& loops, std::vector<std::vector<int>>* edgeLoops)
{
    loops.clear();
    if (edgeLoops) edgeLoops->clear();
    if (!ReMeshTopologyAccess::EnsureTopology(m, nullptr)) return 0;
    const int nV = m.m_nNumOfVertices, nE = m.m_nNumOfEdges;

    // Boundary half-edges, directed as their one face walks them.
    struct BHalf {
        int from, to, edge;
    };
    std::vector<BHalf> halves;
    const std::vector<char> live = ReMeshTopologyAccess::LiveFaceMap(m);
    for (int e = 0; e < nE; ++e) {
        const ReEdge& ed = m.m_pEdges[e];
        if (ed.IsDeleted()) continue;
        const bool live0 = ReMeshTopologyAccess::LiveIn(live, ed.m_nFaceID[0]);
        if (live0 == ReMeshTopologyAccess::LiveIn(live, ed.m_nFaceID[1])) continue;  // not exactly one live face
        const int f = live0 ? ed.m_nFaceID[0] : ed.m_nFaceID[1];
        int a = ed.m_nVertexID[0], b = ed.m_nVertexID[1];
        ReMeshTopologyAccess::EdgeDirectionInFace(m, e, f, a, b);
        if (a < 0 || b < 0 || a >= nV || b >= nV) continue;
        halves.push_back({a, b, e});
    }
    if (halves.empty()) return 0;

    // Outgoing and incident boundary half-edges per vertex.
    ReMeshCore::Incidence out, touch;
    out.start.assign(static_cast<size_t>(nV) + 1, 0);
    touch.start.assign(static_cast<size_t>(nV) + 1, 0);
    for (const BHalf& h : halves) {
        ++out.start[h.from + 1];
        ++touch.start[h.from + 1];
        ++touch.start[h.to + 1];
    }
    for (int v = 0; v < nV; ++v) {
        out.start[v + 1] += out.start[v];
        touch.start[v + 1] += touch.start[v];
    }
    out.list.resize(out.start[nV]);
    touch.list.resize(touch.start[nV]);
    {
        std::vector<int> fo(out.start.begin(), out.start.end() - 1), ft(touch.start.begin(), touch.start.end() - 1);
        for (int i = 0; i < static_cast<int>(halves.size()); ++i) {
            out.list[fo[halves[i].from]++] = i;
            touch.list[ft[halves[i].from]++] = i;
            touch.list[ft[halves[i].to]++] = i;
        }
    }

    std::vector<char> used(halves.size(), 0);
    for (int s = 0; s < static_cast<int>(halves.size()); ++s) {
        if (used[s]) continue;
        std::vector<int> loop{halves[s].from};
        std::vector<int> edges{halves[s].edge};
        used[s] = 1;
        const int start = halves[s].from;
        int at = halves[s].to;
        while (at != start) {
            loop.push_back(at);
            int next = -1;
            for (const int* p = out.Begin(at); p != out.End(at) && next < 0; ++p)
                if (!used[*p]) next = *p;
            int nextVertex = -1;
            if (next >= 0) {
                nextVertex = halves[next].to;
            } else {
                // Faces disagree in orientation: follow a boundary edge backwards.
                for (const int* p = touch.Begin(at); p != touch.End(at) && next < 0; ++p)
                    if (!used[*p]) next = *p;
                if (next < 0) break;  // an open chain
                nextVertex = halves[next].from == at ? halves[next].to : halves[next].from;
            }
            used[next] = 1;
            edges.push_back(halves[next].edge);
            at = nextVertex;
        }
        loops.push_back(std::move(loop));
        if (edgeLoops) edgeLoops->push_back(std::move(edges));
    }
    return static_cast<int>(loops.size());
}

int ReMesh::FindBoundary(std::vector<std::vector<int>>& loops)
{
    return CollectBoundary(*this, loops, nullptr);
}

int ReMesh::FindHoles(std::vector<std::vector<int>>& holes)
{
    return CollectBoundary(*this, holes, nullptr);
}

int ReMesh::FindHolesV2(std::vector<std::vector<int>>& holes, std::vector<std::vector<int>>& edgeLoops)
{
    return CollectBoundary(*this, holes, &edgeLoops);
}

int ReMesh::GetBoundaryFaces(std::vector<int>& faces, int)
{
    faces.clear();
    if (!EnsureTopology(nullptr)) return 0;
    for (int f = 0; f < m_nNumOfFaces; ++f) {
        const ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted()) continue;
        for (int e : t.m_nEdgeID) {
            if (e < 0 || e >= m_nNumOfEdges) continue;
            if (ReMeshTopologyAccess::LiveFaceCount(*this, m_pEdges[e]) == 1) {
                faces.push_back(f);
                break;
            }
        }
    }
    return static_cast<int>(faces.size());
}

bool ReMesh::IsClosed()
{
    if (!EnsureTopology(nullptr)) return false;
    bool anyFace = false;
    for (int f = 0; f < m_nNumOfFaces && !anyFace; ++f) anyFace = !m_pFaces[f].IsDeleted();
    if (!anyFace) return false;
    for (int e = 0; e < m_nNumOfEdges; ++e)
        if (!m_pEdges[e].IsDeleted() && ReMeshTopologyAccess::LiveFaceCount(*this, m_pEdges[e]) == 1) return false;
    return true;
}

// --- Connected pieces ---------------------------------------------------------------

namespace {

struct UnionFind {
    ReMeshCore::ScratchVector<int> parent;  // set once by iota, not zeroed first
    explicit UnionFind(int n) : parent(static_cast<size_t>(n)) { std::iota(parent.begin(), parent.end(), 0); }
    int Find(int x)
    {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void Unite(int a, int b)
    {
        a = Find(a);
        b = Find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

}  // namespace

// Joins the faces of each face-connected piece; false when stopped.
static bool JoinPieces(ReMesh& m, UnionFind& uf, Progress& progress)
{
    using Access = ReMeshTopologyAccess;
    const int nE = m.m_nNumOfEdges;
    const std::vector<char> live = Access::LiveFaceMap(m);
    bool anyNonManifold = false;
    for (int e = 0; e < nE; ++e) {
        const ReEdge& ed = m.m_pEdges[e];
        anyNonManifold = anyNonManifold || (ed.m_dwFlag & RE_EDGE_NONMANIFOLD) != 0;
        if (!ed.IsDeleted() && Access::LiveIn(live, ed.m_nFaceID[0]) && Access::LiveIn(live, ed.m_nFaceID[1]))
            uf.Unite(ed.m_nFaceID[0], ed.m_nFaceID[1]);
        if (!progress.Tick(e, nE)) return false;
    }
    // Faces around a vertex pair with more than two faces are joined too:
    // such a pair is split over several edges (none to look for when no
    // edge is flagged).
    for (int v = 0; v < m.m_nNumOfVertices && anyNonManifold; ++v) {
        const ShortList<int>& list = m.m_pVertices[v].m_EdgeList;
        for (int i = 0; i < list.m_nCount; ++i) {
            const int e = list[i];
            if (e < 0 || e >= nE || !(m.m_pEdges[e].m_dwFlag & RE_EDGE_NONMANIFOLD)) continue;
            const int w = m.m_pEdges[e].GetAnotherVertex(v);
            for (int j = i + 1; j < list.m_nCount; ++j) {
                const int e2 = list[j];
                if (e2 < 0 || e2 >= nE || m.m_pEdges[e2].GetAnotherVertex(v) != w) continue;
                const int a = m.m_pEdges[e].m_nFaceID[0], b = m.m_pEdges[e2].m_nFaceID[0];
                if (Access::LiveIn(live, a) && Access::LiveIn(live, b)) uf.Unite(a, b);
            }
        }
    }
    return true;
}

int ReMeshTopologyAccess::Clusters(ReMesh& m, std::vector<std::vector<int>>& clusters, Progress& progress)
{
    clusters.clear();
    if (!EnsureTopology(m, nullptr)) return -1;
    const int nF = m.m_nNumOfFaces;
    UnionFind uf(nF);
    if (!JoinPieces(m, uf, progress)) return -1;
    std::vector<int> index(static_cast<size_t>(nF), -1);
    for (int f = 0; f < nF; ++f) {
        if (m.m_pFaces[f].IsDeleted()) continue;
        const int r = uf.Find(f);
        if (index[r] < 0) {
            index[r] = static_cast<int>(clusters.size());
            clusters.emplace_back();
        }
        clusters[index[r]].push_back(f);
    }
    return static_cast<int>(clusters.size());
}

int ReMeshTopologyAccess::ClusterCount(ReMesh& m, Progress& progress)
{
    if (!EnsureTopology(m, nullptr)) return -1;
    const int nF = m.m_nNumOfFaces;
    UnionFind uf(nF);
    if (!JoinPieces(m, uf, progress)) return -1;
    // Every piece has exactly one live face that is its own root.
    int n = 0;
    for (int f = 0; f < nF; ++f)
        if (!m.m_pFaces[f].IsDeleted() && uf.Find(f) == f) ++n;
    return n;
}

int ReMesh::ClusterByFaceConnectivity(std::vector<std::vector<int>>& clusters, ReProgressCallback cb)
{
    Progress progress = ReMeshTopologyAccess::MakeProgress(cb, 0, 100);
    const int n = ReMeshTopologyAccess::Clusters(*this, clusters, progress);
    if (n < 0) {
        clusters.clear();
        return 0;
    }
    return n;
}

int ReMesh::GroupSubmesh(const std::vector<int>& faces, std::vector<std::vector<int>>& groups)
{
    groups.clear();
    if (!EnsureTopology(nullptr)) return 0;
    const int nF = m_nNumOfFaces, nE = m_nNumOfEdges;
    std::vector<int> slot(static_cast<size_t>(nF), -1);  // position in the list
    for (int i = 0; i < static_cast<int>(faces.size()); ++i) {
        const int f = faces[i];
        if (ReMeshTopologyAccess::LiveFace(*this, f) && slot[f] < 0) slot[f] = i;
    }
    std::vector<int> stack;
    for (int f : faces) {
        if (f < 0 || f >= nF || slot[f] < 0) continue;
        std::vector<int> piece;
        slot[f] = -slot[f] - 2;  // visited: stays negative, position recoverable
        stack.assign(1, f);
        while (!stack.empty()) {
            const int g = stack.back();
            stack.pop_back();
            piece.push_back(g);
            for (int e : m_pFaces[g].m_nEdgeID) {
                if (e < 0 || e >= nE) continue;
                for (int h : m_pEdges[e].m_nFaceID)
                    if (h >= 0 && h < nF && slot[h] >= 0) {
                        slot[h] = -slot[h] - 2;
                        stack.push_back(h);
                    }
            }
        }
        std::sort(piece.begin(), piece.end(), [&slot](int a, int b) { return slot[a] > slot[b]; });
        groups.push_back(std::move(piece));
    }
    return static_cast<int>(groups.size());
}

// --- Non-manifold detection ----------------------------------------------------------

// Non-manifold detection works on face corners: two corners at the same
// vertex are joined when their faces share a two-face edge through that
// vertex.  The corners around a vertex then form one group exactly when its
// faces make one fan (a disc, or a half-disc bounded by two boundary edges).
int ReMesh::DetectNonManifold(ReProgressCallback cb)
{
    Progress progress = ReMeshTopologyAccess::MakeProgress(cb, 0, 100);
    if (!EnsureTopology(nullptr)) {
        m_nManifoldTag = 0;
        return 0;
    }
    const int nV = m_nNumOfVertices, nE = m_nNumOfEdges, nF = m_nNumOfFaces;
    const int64_t total = int64_t(nE) + nF + nV;
    UnionFind corners(3 * nF);
    // Per vertex: boundary edges, and whether a non-manifold edge touches it.
    std::vector<int> boundary(static_cast<size_t>(nV), 0);
    std::vector<char> touchesBad(static_cast<size_t>(nV), 0);
    int badEdges = 0, inconsistent = 0;

    const auto cornerOf = [this](int f, int v) {
        const int k = m_pFaces[f].GetVertexIndex(v);
        return k < 0 ? -1 : 3 * f + k;
    };
    for (int e = 0; e < nE; ++e) {
        ReEdge& ed = m_pEdges[e];
        ed.m_dwFlag &= ~RE_EDGE_MANIFOLD;
        if (!progress.Tick(e, total)) return -1;
        if (ed.IsDeleted()) continue;
        const int a = ed.m_nVertexID[0], b = ed.m_nVertexID[1];
        if (a < 0 || b < 0 || a >= nV || b >= nV) continue;
        const int n = ReMeshTopologyAccess::LiveFaceCount(*this, ed);
        if (n == 0) continue;
        if (ed.m_dwFlag & RE_EDGE_NONMANIFOLD) {
            ++badEdges;
            touchesBad[a] = touchesBad[b] = 1;
            continue;
        }
        if (n == 1) {
            ++boundary[a];
            ++boundary[b];
            ed.m_dwFlag |= RE_EDGE_MANIFOLD;
            continue;
        }
        const int f0 = ed.m_nFaceID[0], f1 = ed.m_nFaceID[1];
        int a0, b0, a1, b1;
        const bool consistent = !(ReMeshTopologyAccess::EdgeDirectionInFace(*this, e, f0, a0, b0) &&
                                  ReMeshTopologyAccess::EdgeDirectionInFace(*this, e, f1, a1, b1) && a0 == a1);
        if (consistent)
            ed.m_dwFlag |= RE_EDGE_MANIFOLD;
        else
            ++inconsistent;
        for (int v : {a, b}) {
            const int c0 = cornerOf(f0, v), c1 = cornerOf(f1, v);
            if (c0 >= 0 && c1 >= 0) corners.Unite(c0, c1);
        }
    }

    // Count corner groups per vertex (live faces with three distinct
    // corners only: degenerate faces have no edges of their own).
    std::vector<int> groups(static_cast<size_t>(nV), 0);
    for (int f = 0; f < nF; ++f) {
        if (!progress.Tick(int64_t(nE) + f, total)) return -1;
        const ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted() || !FaceHasDistinctCorners(t)) continue;
        for (int k = 0; k < 3; ++k) {
            const int v = t.m_nVertexID[k];
            if (v >= 0 && v < nV && corners.Find(3 * f + k) == 3 * f + k) ++groups[v];
        }
    }
    int badVertices = 0;
    for (int v = 0; v < nV; ++v) {
        ReVertex& vx = m_pVertices[v];
        vx.m_dwFlag &= ~RE_VERTEX_MANIFOLD;
        if (vx.IsDeleted() || groups[v] == 0) continue;  // isolated: no flag, not counted
        if (!touchesBad[v] && groups[v] == 1 && (boundary[v] == 0 || boundary[v] == 2))
            vx.m_dwFlag |= RE_VERTEX_MANIFOLD;
        else
            ++badVertices;
    }
    const int bad = badEdges + badVertices;
    m_nManifoldTag = bad == 0 ? 1 : 0;
    m_Analysis.nNonManifoldEdges = badEdges;
    m_Analysis.nNonManifoldVertices = badVertices;
    m_Analysis.nInconsistentEdges = inconsistent;
    progress.Report(100);
    return bad;
}

int ReMesh::LiveFaceCountOf(int e) const
{
    return ReMeshTopologyAccess::LiveFaceCount(*this, m_pEdges[e]);
}

bool ReMesh::IsNormalConsist()
{
    if (!EnsureTopology(nullptr)) return false;
    for (int e = 0; e < m_nNumOfEdges; ++e) {
        const ReEdge& ed = m_pEdges[e];
        if (ed.IsDeleted() || (ed.m_dwFlag & RE_EDGE_NONMANIFOLD)) continue;
        if (ReMeshTopologyAccess::LiveFaceCount(*this, ed) != 2) continue;
        int a0, b0, a1, b1;
        if (ReMeshTopologyAccess::EdgeDirectionInFace(*this, e, ed.m_nFaceID[0], a0, b0) &&
            ReMeshTopologyAccess::EdgeDirectionInFace(*this, e, ed.m_nFaceID[1], a1, b1) && a0 == a1)
            return false;
    }
    return true;
}

int ReMesh::Analysis(int, ReProgressCallback cb)
{
    Progress progress = ReMeshTopologyAccess::MakeProgress(cb, 0, 100);
    m_Analysis = ReMeshAnalysis();
    if (!EnsureTopology(nullptr)) {
        m_nManifoldTag = 0;
        return 0;
    }
    if (DetectNonManifold(nullptr) < 0) return 0;
    if (!progress.Report(40)) return 0;

    ReMeshAnalysis& a = m_Analysis;
    std::vector<char> usedVertex(static_cast<size_t>(m_nNumOfVertices), 0);
    // Live faces noted densely: the edge count below looks them up in edge order.
    std::vector<char> liveFace(static_cast<size_t>(m_nNumOfFaces), 0);
    for (int f = 0; f < m_nNumOfFaces; ++f) {
        const ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted()) continue;
        liveFace[f] = 1;
        ++a.nFaces;
        if (!FaceHasDistinctCorners(t) || t.TriangleArea() <= 0.0) ++a.nDegenerateFaces;
        for (int v : t.m_nVertexID)
            if (v >= 0 && v < m_nNumOfVertices) usedVertex[v] = 1;
    }
    for (int v = 0; v < m_nNumOfVertices; ++v) {
        if (m_pVertices[v].IsDeleted()) continue;
        ++a.nVertices;
        if (!usedVertex[v]) ++a.nIsolatedVertices;
    }
    for (int e = 0; e < m_nNumOfEdges; ++e) {
        const ReEdge& ed = m_pEdges[e];
        if (ed.IsDeleted()) continue;
        int n = 0;
        for (int f : ed.m_nFaceID)
            if (f >= 0 && f < m_nNumOfFaces && liveFace[f]) ++n;
        if (n == 0) continue;
        ++a.nEdges;
        if (n == 1) ++a.nBoundaryEdges;
    }
    if (!progress.Report(60)) return 0;
    std::vector<std::vector<int>> scratch;
    a.nBoundaryLoops = FindBoundary(scratch);
    Progress sub = progress.Sub(60, 100);
    a.nComponents = std::max(0, ReMeshTopologyAccess::ClusterCount(*this, sub));
    if (sub.Stopped()) return 0;
    progress.Report(100);
    return m_nManifoldTag;
}
