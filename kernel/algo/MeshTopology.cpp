// Mesh topology: edges and adjacency, boundary loops, connected pieces,
// non-manifold detection and the mesh analysis.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <tuple>

#include "MeshEdgeCore.h"
#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshEdgesFromCorners.h"

using ReMeshCore::Progress;

// Whether !(TriangleArea() <= 0) for a face of m (an undefined area counts
// as one): its cross product in double precision is not zero (the area is
// half its length), read from m's vertices without the look-up of the
// face's mesh by its handle.  A face that names another mesh (or none) asks
// TriangleArea itself.
static bool HasArea(const ReMesh& m, const ReTriangle& t)
{
    if (t.m_nParentMesh == 0 || t.m_nParentMesh != m.GetHandle()) return !(t.TriangleArea() <= 0.0);
    const int nV = m.m_nNumOfVertices;
    for (int v : t.m_nVertexID)
        if (v < 0 || v >= nV) return false;
    const ReVertex &a = m.m_pVertices[t.m_nVertexID[0]], &b = m.m_pVertices[t.m_nVertexID[1]],
                   &c = m.m_pVertices[t.m_nVertexID[2]];
    const double ux = double(b.X()) - a.X(), uy = double(b.Y()) - a.Y(), uz = double(b.Z()) - a.Z();
    const double vx = double(c.X()) - a.X(), vy = double(c.Y()) - a.Y(), vz = double(c.Z()) - a.Z();
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    // 0.5 * sqrt(s) <= 0 exactly when s <= 0 (NaN passes neither).
    return !(x * x + y * y + z * z <= 0.0);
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
    // Vertex edge lists are gathered in one block (vertex v's edges from
    // start[v] on) that the mesh then keeps: each vertex's list is its slice,
    // so no list is allocated or copied one by one.  With several threads
    // each list is sorted once filled (see Begin).
    ReMeshCore::ScratchVector<int> start, cursor;
    ReMeshTopologyAccess::EdgeListBlock block;
    bool shared = false;
    // Frees the face corners the builder has read by the time the edges
    // come, before the block is taken.
    std::function<void()> release;
    ReMeshCore::ScratchVector<int> hiCursor;  // with several threads: where each list's last free slot ends

    // Takes over the valences' storage for the cursors (the builder reads
    // them no more), before the edge array takes fresh pages.
    void Begin(int n, ReMeshCore::ScratchVector<int>& valence, bool sharedUse)
    {
        shared = sharedUse;
        if (release) release();
        const int nV = m.m_nNumOfVertices;
        start.resize(static_cast<size_t>(nV) + 1);
        start[0] = 0;
        for (int v = 0; v < nV; ++v) start[v + 1] = start[v] + valence[v];
        cursor = std::move(valence);
        std::copy(start.begin(), start.end() - 1, cursor.begin());
        // With several threads a list fills from both ends: from its start
        // the edges that come from the thread whose range of smaller ends
        // holds the vertex (the builder gives each thread the edges of a
        // range of smaller ends): those whose smaller end it is, and those
        // whose larger end it is with the smaller end in the same range; so
        // those slots need no atomic step.  From its end the others, taken
        // atomically.  Each list is sorted in End.
        if (shared) hiCursor.assign(start.begin() + 1, start.end());
        // Threads always emit every edge, and Edge constructs each record on
        // the thread that fills it, so the records are left raw here; the
        // single-threaded build may stop half-way, so its records are
        // constructed here first.
        if (shared)
            ReMeshTopologyAccess::ResizeEdgesUnbuilt(m, n);
        else
            m.ResizeEdgeArray(n);
        // Every slot is written below.
        block = ReMeshTopologyAccess::TakeEdgeListBlock(static_cast<size_t>(start[nV]));
    }
    void Edge(int id, int v0, int v1, int f0, int f1, bool nonManifold, bool consistent, bool ownHi)
    {
        ReEdge& ed = *new (&m.m_pEdges[id]) ReEdge;
        // Edge flags are right from the start; vertex flags need the analysis.
        ed.m_dwFlag = nonManifold ? RE_EDGE_NONMANIFOLD : consistent ? RE_EDGE_MANIFOLD : 0;
        ed.m_nID = id;
        ed.m_nVertexID[0] = v0;
        ed.m_nVertexID[1] = v1;
        ed.m_nFaceID[0] = f0;
        ed.m_nFaceID[1] = f1;
        int* flat = block.get();
        if (shared) {
            const int lo = std::min(v0, v1), hi = std::max(v0, v1);
            flat[cursor[lo]++] = id;
            if (ownHi)
                flat[cursor[hi]++] = id;
            else
                flat[ReMeshCore::AddTo<true>(hiCursor[hi], -1) - 1] = id;
        } else {
            flat[cursor[v0]++] = id;
            flat[cursor[v1]++] = id;
        }
    }
    void FaceEdge(int he, int id) { m.m_pFaces[he / 3].m_nEdgeID[he % 3] = id; }
    void End(int threads)
    {
        const int nV = m.m_nNumOfVertices;
        ReMeshTopologyAccess::DropPooledListsBeyondCount(m);
        ReMeshCore::RunParts(threads, [&](int t) {
            const int b = int(int64_t(nV) * t / threads), e = int(int64_t(nV) * (t + 1) / threads);
            for (int v = b; v < e; ++v) {
                ReVertex& vx = m.m_pVertices[v];
                vx.m_nID = v;
                vx.m_pParentMesh = &m;
                int* first = block.get() + start[v];
                const int all = start[v + 1] - start[v];
                if (shared) std::sort(first, first + all);
                // A list holds at most 32767 edges; the rest of such a
                // vertex's edges are reachable through its faces only.
                vx.m_EdgeList.UsePooled(first, all);
            }
        });
        ReMeshTopologyAccess::SetEdgeListBlock(m, std::move(block));
    }
};

// After a build that failed: no stale or partial adjacency survives.
void DropFailedTopology(ReMesh& m)
{
    m.ResizeEdgeArray(0);
    for (int f = 0; f < m.m_nNumOfFaces; ++f) m.m_pFaces[f].SetThreeEdgesID(-1, -1, -1);
    for (int v = 0; v < m.m_nNumOfVertices; ++v) {
        m.m_pVertices[v].m_nID = v;
        m.m_pVertices[v].m_pParentMesh = &m;
        ClearShortIndexList(m.m_pVertices[v].m_EdgeList);
    }
    ReMeshTopologyAccess::MarkTopologyInvalid(m);
}

}  // namespace

int ReMesh::CalculateEdgesFromFacesAndVertices(ReProgressCallback cb, bool bAnalyse)
{
    return CalculateEdgesFromFacesAndVertices(Progress(cb), bAnalyse);
}

int ReMesh::CalculateEdgesFromFacesAndVertices(const ReProgress& whole, bool bAnalyse)
{
    Progress progress = whole.Sub(0, bAnalyse ? 80 : 100);
    const int nV = m_nNumOfVertices, nF = m_nNumOfFaces;
    // One pass over the face records: reset their links and copy the corners
    // of the faces that take part into a compact array (-1 for the others),
    // which the edge builder then reads instead of the wide records.
    // Dead faces only set their first slot: the others are never read.
    // Large meshes split the pass over threads by face ranges.
    ReMeshCore::ScratchVector<int> corners(static_cast<size_t>(nF) * 3);
    const int threads = m_nBuildThreads > 0 ? m_nBuildThreads : ReMeshCore::ThreadsFor(nF);
    std::vector<char> badIn(static_cast<size_t>(threads), 0);
    ReMeshCore::RunRanges(threads, nF, [&](int part, int b, int e) {
        bool bad = false;
        for (int f = b; f < e; ++f) {
            ReTriangle& t = m_pFaces[f];
            t.m_nID = f;
            t.m_nParentMesh = GetHandle();
            t.SetThreeEdgesID(-1, -1, -1);
            int* c = &corners[3 * size_t(f)];
            if (t.IsDeleted()) {
                c[0] = -1;
                continue;
            }
            // Every live face must name existing vertices, degenerate ones included.
            for (int v : t.m_nVertexID) bad = bad || v < 0 || v >= nV;
            if (FaceHasDistinctCorners(t)) {
                c[0] = t.m_nVertexID[0];
                c[1] = t.m_nVertexID[1];
                c[2] = t.m_nVertexID[2];
            } else {
                c[0] = -1;
            }
        }
        badIn[part] = bad ? 1 : 0;
    });
    const bool badIndex = std::find(badIn.begin(), badIn.end(), 1) != badIn.end();

    MeshEdgeSink sink{*this, {}, {}, {}, false, [&corners] { ReMeshCore::ScratchVector<int>().swap(corners); }, {}};
    const int* cs = corners.data();
    const auto status = badIndex ? ReMeshCore::BuildStatus::BadIndex
                                 : ReMeshCore::BuildEdges(
                                       nV, nF, [cs](int f, int k) { return cs[3 * f + k]; },
                                       [cs](int f) { return cs[3 * f] >= 0; }, sink, progress, threads);
    if (status != ReMeshCore::BuildStatus::Ok) {
        DropFailedTopology(*this);
        return 0;
    }
    m_bTopologyValid = true;
    if (!progress.Done()) return 0;
    if (bAnalyse) {
        DetectNonManifold(nullptr);
        whole.Done();
    }
    return 1;
}

int ReMesh::CalculateEdgesFromCorners(std::vector<int>&& corners, ReProgressCallback cb)
{
    return CalculateEdgesFromCorners(std::move(corners), Progress(cb));
}

int ReMesh::CalculateEdgesFromCorners(std::vector<int>&& corners, const ReProgress& progress)
{
    const int status = BuildMeshEdgesFromCorners(
        *this, corners.data(), corners.size(), [&corners] { std::vector<int>().swap(corners); }, progress);
    std::vector<int>().swap(corners);
    return status;
}

int BuildMeshEdgesFromCorners(ReMesh& m, const int* cs, std::size_t count, const std::function<void()>& release,
                              const ReProgress& whole)
{
    Progress progress = whole;
    const int nV = m.m_nNumOfVertices, nF = m.m_nNumOfFaces;
    if (count != 3 * static_cast<size_t>(nF)) {
        DropFailedTopology(m);
        return 0;
    }
    const int threads = m.m_nBuildThreads > 0 ? m.m_nBuildThreads : ReMeshCore::ThreadsFor(nF);
    MeshEdgeSink sink{m, {}, {}, {}, false, release, {}};
    // A face with a repeated corner takes no part, as in the build from the records.
    const auto status = ReMeshCore::BuildEdges(
        nV, nF, [cs](int f, int k) { return cs[3 * f + k]; },
        [cs](int f) {
            const int* c = cs + 3 * f;
            return c[0] != c[1] && c[1] != c[2] && c[0] != c[2];
        },
        sink, progress, threads);
    if (status != ReMeshCore::BuildStatus::Ok) {
        DropFailedTopology(m);
        return 0;
    }
    ReMeshTopologyAccess::MarkTopologyValid(m);
    return progress.Done() ? 1 : 0;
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

namespace {

using ReMeshCore::UnionFind;
using Access = ReMeshTopologyAccess;

// A boundary half-edge, directed as its one live face walks it.
struct BHalf {
    int from, to, edge, face;
};

// The boundary half-edge of edge e, whose faces are live as live0 and live1;
// false unless exactly one of them is, or when a vertex is out of range.
bool BoundaryHalf(const ReMesh& m, int e, bool live0, bool live1, BHalf& h)
{
    if (live0 == live1) return false;
    const ReEdge& ed = m.m_pEdges[e];
    const int f = live0 ? ed.m_nFaceID[0] : ed.m_nFaceID[1];
    int a = ed.m_nVertexID[0], b = ed.m_nVertexID[1];
    Access::EdgeDirectionInFace(m, e, f, a, b);
    const int nV = m.m_nNumOfVertices;
    if (a < 0 || b < 0 || a >= nV || b >= nV) return false;
    h = {a, b, e, f};
    return true;
}

// Lists of the parts of a pass joined in part order: parts cover ascending
// ranges, so the result is what one part would have listed.
template <class T>
void JoinParts(std::vector<std::vector<T>>& parts, std::vector<T>& out)
{
    size_t n = 0;
    for (const std::vector<T>& p : parts) n += p.size();
    out.clear();
    out.reserve(n);
    for (std::vector<T>& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
        std::vector<T>().swap(p);
    }
}

// Boundary half-edges of the live faces, in edge order.
std::vector<BHalf> BoundaryHalves(const ReMesh& m)
{
    const int nE = m.m_nNumOfEdges;
    const int T = Access::Threads(m, nE);
    std::vector<std::vector<BHalf>> parts(static_cast<size_t>(T));
    ReMeshCore::RunRanges(T, nE, [&](int t, int b, int e) {
        for (int i = b; i < e; ++i) {
            const ReEdge& ed = m.m_pEdges[i];
            if (ed.IsDeleted()) continue;
            BHalf h;
            if (BoundaryHalf(m, i, Access::LiveFace(m, ed.m_nFaceID[0]), Access::LiveFace(m, ed.m_nFaceID[1]), h))
                parts[t].push_back(h);
        }
    });
    std::vector<BHalf> halves;
    JoinParts(parts, halves);
    return halves;
}

// Where the border goes on from a vertex it leaves by several half-edges
// (faces in several fans around the vertex, a pinch): the one met first
// turning from the arriving half-edge about the vertex's normal in the
// faces' own winding sense, so that each loop runs round the one gap that
// lies between two neighbouring fans rather than from gap to gap.
int NextAtPinch(const ReMesh& m, const std::vector<BHalf>& halves, const ReMeshCore::Incidence& out,
                const ReMeshCore::Incidence& touch, const std::vector<char>& used, int arriving, int at)
{
    const auto point = [&](int v) {
        const ReVertex& p = m.m_pVertices[v];
        return ReVector<double>(p.X(), p.Y(), p.Z());
    };
    const ReVector<double> c = point(at);
    // The normal from the faces of the border half-edges at the vertex (an
    // end face of every fan).
    ReVector<double> n(0, 0, 0);
    for (const int* p = touch.Begin(at); p != touch.End(at); ++p) {
        const int* id = m.m_pFaces[halves[*p].face].m_nVertexID;
        const ReVector<double> a = point(id[0]);
        n = n + (point(id[1]) - a).Cross(point(id[2]) - a);
    }
    // The fans of faces round the vertex (faces joined across an edge of
    // the vertex): the gap lies between two fans, so the border leaves by
    // another fan than the one it arrived by when there is one.
    std::vector<std::pair<int, int>> fanOf;  // (face, fan), few
    {
        const ReVertex& vx = m.m_pVertices[at];
        std::vector<int> faces, parent;
        std::vector<std::array<int, 2>> joins;
        const auto index = [&](int f) {
            for (std::size_t i = 0; i < faces.size(); ++i)
                if (faces[i] == f) return static_cast<int>(i);
            faces.push_back(f);
            parent.push_back(static_cast<int>(parent.size()));
            return static_cast<int>(faces.size()) - 1;
        };
        for (int i = 0; i < vx.GetNumOfEdges(); ++i) {
            const int e = vx.GetEdgeIDAt(i);
            if (e < 0 || e >= m.m_nNumOfEdges) continue;
            const ReEdge& ed = m.m_pEdges[e];
            const bool l0 = Access::LiveFace(m, ed.m_nFaceID[0]), l1 = Access::LiveFace(m, ed.m_nFaceID[1]);
            if (l0 && l1) joins.push_back({index(ed.m_nFaceID[0]), index(ed.m_nFaceID[1])});
            else if (l0) index(ed.m_nFaceID[0]);
            else if (l1) index(ed.m_nFaceID[1]);
        }
        const auto root = [&](int i) {
            while (parent[i] != i) i = parent[i] = parent[parent[i]];
            return i;
        };
        for (const auto& j : joins) parent[root(j[0])] = root(j[1]);
        for (std::size_t i = 0; i < faces.size(); ++i) fanOf.emplace_back(faces[i], root(static_cast<int>(i)));
    }
    const auto fan = [&](int face) {
        for (const auto& [f, k] : fanOf)
            if (f == face) return k;
        return -1;
    };
    const BHalf& in = halves[arriving];
    const int inFan = fan(in.face);
    bool otherFan = false;
    for (const int* p = touch.Begin(at); p != touch.End(at) && !otherFan; ++p)
        otherFan = !used[*p] && halves[*p].from == at && fan(halves[*p].face) != inFan;
    const ReVector<double> back = point(in.from == at ? in.to : in.from) - c;
    // Whether the border from a leaving half-edge comes back to where the
    // arriving one started within a few edges without passing this vertex:
    // then the two close a small gap together (where scan pieces touch, the
    // gaps between them are a few edges long, and fans may wrap round one
    // another so that the turn alone cannot tell).  The steps, or kFar.
    constexpr int kFar = 5;
    const int target = in.from == at ? in.to : in.from;
    std::vector<int> front, seen;
    const auto returnSteps = [&](int leave) {
        front.assign(1, halves[leave].to);
        seen.assign(1, halves[leave].to);
        for (int steps = 1; steps < kFar && !front.empty(); ++steps) {
            std::vector<int> ahead;
            for (int v : front) {
                if (v == target) return steps;
                for (const int* q = out.Begin(v); q != out.End(v); ++q) {
                    const int w = halves[*q].to;
                    if (w == at || std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
                    seen.push_back(w);
                    ahead.push_back(w);
                }
            }
            front.swap(ahead);
        }
        return kFar;
    };
    // Ranked by the return, then by leaving through another fan, then by
    // the turn.
    int best = -1;
    std::tuple<int, int, double> bestRank;
    for (const int* p = touch.Begin(at); p != touch.End(at); ++p) {
        if (used[*p] || halves[*p].from != at) continue;
        const ReVector<double> d = point(halves[*p].to) - c;
        double turn = std::atan2(n.Dot(back.Cross(d)) / std::max(n.Length(), 1e-300), back.Dot(d));
        if (turn <= 0) turn += 2 * std::numbers::pi;
        const std::tuple<int, int, double> rank{returnSteps(*p), otherFan && fan(halves[*p].face) == inFan, turn};
        if (best < 0 || rank < bestRank) {
            best = *p;
            bestRank = rank;
        }
    }
    return best;
}

// Chains the boundary half-edges into loops.
int WalkBoundary(const ReMesh& m, const std::vector<BHalf>& halves, std::vector<std::vector<int>>& loops,
                 std::vector<std::vector<int>>* edgeLoops)
{
    const int nV = m.m_nNumOfVertices;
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
        int lastHalf = s;  // the half-edge that arrived at `at`
        while (true) {
            int next = -1;
            if (out.Count(at) > 1) {
                // The seed counts as free at its own vertex: the loop closes
                // when the turn leads back to it, not at the first return.
                used[s] = at != start;
                next = NextAtPinch(m, halves, out, touch, used, lastHalf, at);
                used[s] = 1;
                if (next == s) break;
            } else if (at == start) {
                break;
            } else {
                for (const int* p = out.Begin(at); p != out.End(at) && next < 0; ++p)
                    if (!used[*p]) next = *p;
            }
            loop.push_back(at);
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
            lastHalf = next;
            edges.push_back(halves[next].edge);
            at = nextVertex;
        }
        loops.push_back(std::move(loop));
        if (edgeLoops) edgeLoops->push_back(std::move(edges));
    }
    return static_cast<int>(loops.size());
}

}  // namespace

static int CollectBoundary(ReMesh& m, std::vector<std::vector<int>>& loops, std::vector<std::vector<int>>* edgeLoops)
{
    loops.clear();
    if (edgeLoops) edgeLoops->clear();
    if (!ReMeshTopologyAccess::EnsureTopology(m, nullptr)) return 0;
    return WalkBoundary(m, BoundaryHalves(m), loops, edgeLoops);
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

// Sets a byte that other parts may set at the same time.
template <bool kShared>
inline void Mark(char& c)
{
    if constexpr (kShared)
        std::atomic_ref<char>(c).store(1, std::memory_order_relaxed);
    else
        c = 1;
}

// Faces around a vertex pair with more than two faces are joined too: such
// a pair is split over several edges.  Vertices [vb, ve).
template <bool kShared>
void JoinSplitPairs(const ReMesh& m, UnionFind& uf, int vb, int ve)
{
    const int nE = m.m_nNumOfEdges;
    for (int v = vb; v < ve; ++v) {
        const ShortList<int>& list = m.m_pVertices[v].m_EdgeList;
        for (int i = 0; i < list.m_nCount; ++i) {
            const int e = list[i];
            if (e < 0 || e >= nE || !(m.m_pEdges[e].m_dwFlag & RE_EDGE_NONMANIFOLD)) continue;
            const int w = m.m_pEdges[e].GetAnotherVertex(v);
            for (int j = i + 1; j < list.m_nCount; ++j) {
                const int e2 = list[j];
                if (e2 < 0 || e2 >= nE || m.m_pEdges[e2].GetAnotherVertex(v) != w) continue;
                const int a = m.m_pEdges[e].m_nFaceID[0], b = m.m_pEdges[e2].m_nFaceID[0];
                if (Access::LiveFace(m, a) && Access::LiveFace(m, b)) uf.Unite<kShared>(a, b);
            }
        }
    }
}

}  // namespace

// Joins the faces of each face-connected piece; false when stopped.
static bool JoinPieces(ReMesh& m, UnionFind& uf, Progress& progress, int threads)
{
    const int nE = m.m_nNumOfEdges;
    const std::vector<char> live = Access::LiveFaceMap(m, threads);
    std::vector<char> anyNonManifold(static_cast<size_t>(threads), 0);
    const auto join = [&]<bool kShared>(int t, int b, int e) {
        for (int i = b; i < e; ++i) {
            const ReEdge& ed = m.m_pEdges[i];
            if (ed.m_dwFlag & RE_EDGE_NONMANIFOLD) anyNonManifold[t] = 1;
            if (!ed.IsDeleted() && Access::LiveIn(live, ed.m_nFaceID[0]) && Access::LiveIn(live, ed.m_nFaceID[1]))
                uf.Unite<kShared>(ed.m_nFaceID[0], ed.m_nFaceID[1]);
            if (!kShared && !progress.Tick(i, nE)) return false;
        }
        return true;
    };
    if (threads <= 1) {
        if (!join.template operator()<false>(0, 0, nE)) return false;
    } else {
        if (nE > 0 && !progress.Tick(0, nE)) return false;
        ReMeshCore::RunRanges(threads, nE, [&](int t, int b, int e) { join.template operator()<true>(t, b, e); });
    }
    // No split pair to look for when no edge is flagged.
    if (std::find(anyNonManifold.begin(), anyNonManifold.end(), 1) == anyNonManifold.end()) return true;
    if (threads <= 1)
        JoinSplitPairs<false>(m, uf, 0, m.m_nNumOfVertices);
    else
        ReMeshCore::RunRanges(threads, m.m_nNumOfVertices,
                              [&](int, int b, int e) { JoinSplitPairs<true>(m, uf, b, e); });
    return true;
}

int ReMeshTopologyAccess::Clusters(ReMesh& m, std::vector<std::vector<int>>& clusters, Progress& progress)
{
    clusters.clear();
    if (!EnsureTopology(m, nullptr)) return -1;
    const int nF = m.m_nNumOfFaces;
    const int T = Threads(m, nF);
    UnionFind uf(nF, T);
    if (!JoinPieces(m, uf, progress, T)) return -1;
    std::vector<int> index(static_cast<size_t>(nF), -1);
    for (int f = 0; f < nF; ++f) {
        if (m.m_pFaces[f].IsDeleted()) continue;
        const int r = uf.Find<false>(f);
        if (index[r] < 0) {
            index[r] = static_cast<int>(clusters.size());
            clusters.emplace_back();
        }
        clusters[index[r]].push_back(f);
    }
    return static_cast<int>(clusters.size());
}

int ReMesh::ClusterByFaceConnectivity(std::vector<std::vector<int>>& clusters, ReProgressCallback cb)
{
    return ClusterByFaceConnectivity(clusters, Progress(cb));
}

int ReMesh::ClusterByFaceConnectivity(std::vector<std::vector<int>>& clusters, const ReProgress& whole)
{
    Progress progress = whole;
    const int n = ReMeshTopologyAccess::Clusters(*this, clusters, progress);
    if (n < 0) {
        clusters.clear();
        return 0;
    }
    progress.Done();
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

// --- Non-manifold detection and analysis ------------------------------------------------

namespace {

// What the analysis counts besides the non-manifold flags.
struct AnalysisScan {
    int liveEdges = 0, boundaryEdges = 0, faces = 0, degenerate = 0, vertices = 0, isolated = 0, pieces = 0;
    std::vector<BHalf> halves;  // boundary half-edges in edge order
};

// Counts of one part of the scan, each on cache lines of its own (the
// threads count into them element by element).
struct alignas(64) ScanPart {
    int badEdges = 0, inconsistent = 0, badVertices = 0;
    int liveEdges = 0, boundaryEdges = 0, faces = 0, degenerate = 0, vertices = 0, isolated = 0, pieces = 0;
    bool anyNonManifold = false;
    std::vector<BHalf> halves;
};

}  // namespace

// Non-manifold detection works on face corners: two corners at the same
// vertex are joined when their faces share a two-face edge through that
// vertex.  The corners around a vertex then form one group exactly when its
// faces make one fan (a disc, or a half-disc bounded by two boundary edges).
// With extra the same passes over edges, faces and vertices gather the
// analysis counts too: live edges and faces, boundary half-edges and the
// face-connected pieces.  Large meshes are scanned by several threads, each
// over its own range of edges, faces and vertices; the corner and piece
// groups do not depend on the order of the joins, so the result is that of
// one thread.  Returns the number of non-manifold edges and vertices, -1 when
// stopped.
static int ScanTopology(ReMesh& m, Progress& progress, AnalysisScan* extra)
{
    const int nV = m.m_nNumOfVertices, nE = m.m_nNumOfEdges, nF = m.m_nNumOfFaces;
    const int T = Access::Threads(m, std::max(nE, nF));
    const bool shared = T > 1;
    const int64_t total = int64_t(nE) + nF + nV;
    // Several threads report only between the passes, from this thread.
    if (shared && !progress.ReportShare(0)) return -1;
    UnionFind corners(3 * nF, T);
    std::optional<UnionFind> pieces;
    if (extra) pieces.emplace(nF, T);
    // Per vertex: boundary edges, whether a non-manifold edge touches it,
    // its corner groups and (for the analysis) whether a live face uses it.
    using ReMeshCore::FilledScratch;
    using Ints = ReMeshCore::ScratchVector<int>;
    using Chars = ReMeshCore::ScratchVector<char>;
    Ints boundary = FilledScratch<Ints>(T, static_cast<size_t>(nV), 0);
    Ints groups = FilledScratch<Ints>(T, static_cast<size_t>(nV), 0);
    Chars touchesBad = FilledScratch<Chars>(T, static_cast<size_t>(nV), 0);
    Chars used = FilledScratch<Chars>(T, extra ? static_cast<size_t>(nV) : 0, 0);
    std::vector<ScanPart> parts(static_cast<size_t>(T));

    const auto cornerOf = [&m](int f, int v) {
        const int k = m.m_pFaces[f].GetVertexIndex(v);
        return k < 0 ? -1 : 3 * f + k;
    };
    const auto edgePass = [&]<bool kShared>(int t, int eb, int ee) {
        ScanPart& p = parts[t];
        for (int e = eb; e < ee; ++e) {
            ReEdge& ed = m.m_pEdges[e];
            const DWORD old = ed.m_dwFlag;
            // The manifold flag is stored only where it changes: after a
            // build most edges have theirs already, and their records are
            // then read, not written back.
            const auto setManifold = [&ed, old](bool manifold) {
                const DWORD now = manifold ? (old | RE_EDGE_MANIFOLD) : (old & ~RE_EDGE_MANIFOLD);
                if (now != old) ed.m_dwFlag = now;
            };
            if (!kShared && !progress.Tick(e, total)) {
                setManifold(false);
                return false;
            }
            if (extra && (old & RE_EDGE_NONMANIFOLD)) p.anyNonManifold = true;
            if (ed.IsDeleted()) {
                setManifold(false);
                continue;
            }
            const int f0 = ed.m_nFaceID[0], f1 = ed.m_nFaceID[1];
            const bool live0 = Access::LiveFace(m, f0), live1 = Access::LiveFace(m, f1);
            const int n = (live0 ? 1 : 0) + (live1 ? 1 : 0);
            if (extra && n > 0) {
                ++p.liveEdges;
                BHalf h;
                if (n == 2)
                    pieces->Unite<kShared>(f0, f1);
                else if (++p.boundaryEdges, BoundaryHalf(m, e, live0, live1, h))
                    p.halves.push_back(h);
            }
            const int a = ed.m_nVertexID[0], b = ed.m_nVertexID[1];
            if (a < 0 || b < 0 || a >= nV || b >= nV || n == 0) {
                setManifold(false);
                continue;
            }
            if (old & RE_EDGE_NONMANIFOLD) {
                ++p.badEdges;
                Mark<kShared>(touchesBad[a]);
                Mark<kShared>(touchesBad[b]);
                setManifold(false);
                continue;
            }
            if (n == 1) {
                ReMeshCore::AddTo<kShared>(boundary[a], 1);
                ReMeshCore::AddTo<kShared>(boundary[b], 1);
                setManifold(true);
                continue;
            }
            int a0, b0, a1, b1;
            const bool consistent = !(Access::EdgeDirectionInFace(m, e, f0, a0, b0) &&
                                      Access::EdgeDirectionInFace(m, e, f1, a1, b1) && a0 == a1);
            setManifold(consistent);
            if (!consistent) ++p.inconsistent;
            for (int v : {a, b}) {
                const int c0 = cornerOf(f0, v), c1 = cornerOf(f1, v);
                if (c0 >= 0 && c1 >= 0) corners.Unite<kShared>(c0, c1);
            }
        }
        return true;
    };
    // Count corner groups per vertex (live faces with three distinct
    // corners only: degenerate faces have no edges of their own).
    const auto facePass = [&]<bool kShared>(int t, int fb, int fe) {
        ScanPart& p = parts[t];
        for (int f = fb; f < fe; ++f) {
            if (!kShared && !progress.Tick(int64_t(nE) + f, total)) return false;
            const ReTriangle& tri = m.m_pFaces[f];
            if (tri.IsDeleted()) continue;
            const bool distinct = FaceHasDistinctCorners(tri);
            if (extra) {
                ++p.faces;
                if (!distinct || !HasArea(m, tri)) ++p.degenerate;
                for (int v : tri.m_nVertexID)
                    if (v >= 0 && v < nV) Mark<kShared>(used[v]);
                // Every piece has exactly one live face that is its own root.
                if (pieces->IsRoot(f)) ++p.pieces;
            }
            if (!distinct) continue;
            for (int k = 0; k < 3; ++k) {
                const int v = tri.m_nVertexID[k];
                if (v >= 0 && v < nV && corners.IsRoot(3 * f + k)) ReMeshCore::AddTo<kShared>(groups[v], 1);
            }
        }
        return true;
    };
    const auto vertexPass = [&](int t, int vb, int ve) {
        ScanPart& p = parts[t];
        for (int v = vb; v < ve; ++v) {
            ReVertex& vx = m.m_pVertices[v];
            vx.m_dwFlag &= ~RE_VERTEX_MANIFOLD;
            if (vx.IsDeleted()) continue;
            if (extra) {
                ++p.vertices;
                if (!used[v]) ++p.isolated;
            }
            if (groups[v] == 0) continue;  // isolated: no flag, not counted
            if (!touchesBad[v] && groups[v] == 1 && (boundary[v] == 0 || boundary[v] == 2))
                vx.m_dwFlag |= RE_VERTEX_MANIFOLD;
            else
                ++p.badVertices;
        }
    };

    if (!shared) {
        if (!edgePass.template operator()<false>(0, 0, nE)) return -1;
        if (extra && parts[0].anyNonManifold) JoinSplitPairs<false>(m, *pieces, 0, nV);
        if (!facePass.template operator()<false>(0, 0, nF)) return -1;
        vertexPass(0, 0, nV);
    } else {
        ReMeshCore::RunRanges(T, nE, [&](int t, int b, int e) { edgePass.template operator()<true>(t, b, e); });
        bool anyNonManifold = false;
        for (const ScanPart& p : parts) anyNonManifold = anyNonManifold || p.anyNonManifold;
        if (extra && anyNonManifold)
            ReMeshCore::RunRanges(T, nV, [&](int, int b, int e) { JoinSplitPairs<true>(m, *pieces, b, e); });
        if (!progress.ReportShare(static_cast<int>(100 * int64_t(nE) / std::max<int64_t>(total, 1)))) return -1;
        ReMeshCore::RunRanges(T, nF, [&](int t, int b, int e) { facePass.template operator()<true>(t, b, e); });
        if (!progress.ReportShare(static_cast<int>(100 * (int64_t(nE) + nF) / std::max<int64_t>(total, 1)))) return -1;
        ReMeshCore::RunRanges(T, nV, vertexPass);
    }

    ScanPart sum;
    for (const ScanPart& p : parts) {
        sum.badEdges += p.badEdges;
        sum.inconsistent += p.inconsistent;
        sum.badVertices += p.badVertices;
        sum.liveEdges += p.liveEdges;
        sum.boundaryEdges += p.boundaryEdges;
        sum.faces += p.faces;
        sum.degenerate += p.degenerate;
        sum.vertices += p.vertices;
        sum.isolated += p.isolated;
        sum.pieces += p.pieces;
    }
    if (extra) {
        extra->liveEdges = sum.liveEdges;
        extra->boundaryEdges = sum.boundaryEdges;
        extra->faces = sum.faces;
        extra->degenerate = sum.degenerate;
        extra->vertices = sum.vertices;
        extra->isolated = sum.isolated;
        extra->pieces = sum.pieces;
        std::vector<std::vector<BHalf>> lists;
        for (ScanPart& p : parts) lists.push_back(std::move(p.halves));
        JoinParts(lists, extra->halves);
    }
    const int bad = sum.badEdges + sum.badVertices;
    m.m_nManifoldTag = bad == 0 ? 1 : 0;
    ReMeshAnalysis& analysis = Access::AnalysisOf(m);
    analysis.nNonManifoldEdges = sum.badEdges;
    analysis.nNonManifoldVertices = sum.badVertices;
    analysis.nInconsistentEdges = sum.inconsistent;
    progress.ReportShare(100);
    return bad;
}

int ReMesh::DetectNonManifold(ReProgressCallback cb)
{
    return DetectNonManifold(Progress(cb));
}

int ReMesh::DetectNonManifold(const ReProgress& whole)
{
    Progress progress = whole;
    if (!EnsureTopology(nullptr)) {
        m_nManifoldTag = 0;
        return 0;
    }
    return ScanTopology(*this, progress, nullptr);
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

int ReMesh::Analysis(int flag, ReProgressCallback cb)
{
    return Analysis(flag, Progress(cb));
}

int ReMesh::Analysis(int, const ReProgress& progress)
{
    m_Analysis = ReMeshAnalysis();
    if (!EnsureTopology(nullptr)) {
        m_nManifoldTag = 0;
        return 0;
    }
    // One scan finds the non-manifold elements and everything counted below.
    AnalysisScan scan;
    Progress quiet;
    if (ScanTopology(*this, quiet, &scan) < 0) return 0;
    if (!progress.ReportShare(40)) return 0;

    ReMeshAnalysis& a = m_Analysis;
    a.nFaces = scan.faces;
    a.nDegenerateFaces = scan.degenerate;
    a.nVertices = scan.vertices;
    a.nIsolatedVertices = scan.isolated;
    a.nEdges = scan.liveEdges;
    a.nBoundaryEdges = scan.boundaryEdges;
    if (!progress.ReportShare(60)) return 0;
    std::vector<std::vector<int>> loops;
    a.nBoundaryLoops = WalkBoundary(*this, scan.halves, loops, nullptr);
    if (m_nNumOfEdges > 0 && !progress.ReportShare(60)) return 0;
    a.nComponents = scan.pieces;
    progress.ReportShare(100);
    return m_nManifoldTag;
}
