// The analysis counted over a few vertices' edges.  Every count of the
// analysis but the pieces and the boundary loops is a sum over elements
// whose state depends only on their own faces and edges: an edit confined
// to a set of vertices changes the sums only over those vertices, their
// edges and the new faces.  Pieces and loops are global; they are followed
// where the edit keeps them simple (each touched vertex one fan, each
// boundary vertex on one oriented loop) and left to the whole analysis
// otherwise.
#include "kernel/algo/MeshAnalysisUpdate.h"

#include <algorithm>
#include <numeric>

#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"

namespace {

using Access = ReMeshTopologyAccess;

struct Dsu {
    std::vector<int> up;
    explicit Dsu(std::size_t n) : up(n) { std::iota(up.begin(), up.end(), 0); }
    int Find(int x)
    {
        while (up[x] != x) x = up[x] = up[up[x]];
        return x;
    }
    void Unite(int a, int b) { up[Find(a)] = Find(b); }
};

bool DistinctCorners(const ReTriangle& t)
{
    return t.m_nVertexID[0] != t.m_nVertexID[1] && t.m_nVertexID[1] != t.m_nVertexID[2] &&
           t.m_nVertexID[0] != t.m_nVertexID[2];
}

// Zero area by the analysis's own test.
bool HasArea(const ReMesh& m, const ReTriangle& t)
{
    if (t.m_nParentMesh == 0 || t.m_nParentMesh != m.GetHandle()) return !(t.TriangleArea() <= 0.0);
    const int nV = m.GetNumOfVertices();
    for (int v : t.m_nVertexID)
        if (v < 0 || v >= nV) return false;
    const ReVertex &a = m.GetVertexAt(t.m_nVertexID[0]), &b = m.GetVertexAt(t.m_nVertexID[1]),
                   &c = m.GetVertexAt(t.m_nVertexID[2]);
    const double ux = double(b.X()) - a.X(), uy = double(b.Y()) - a.Y(), uz = double(b.Z()) - a.Z();
    const double vx = double(c.X()) - a.X(), vy = double(c.Y()) - a.Y(), vz = double(c.Z()) - a.Z();
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    return !(x * x + y * y + z * z <= 0.0);
}

// Direction a -> b in which face f walks edge e; false when e is not one of
// f's edges.
bool Direction(const ReMesh& m, int e, int f, int& a, int& b)
{
    const ReTriangle& t = m.GetFaceAt(f);
    const int k = t.GetEdgeIndex(e);
    if (k < 0) return false;
    a = t.m_nVertexID[k];
    b = t.m_nVertexID[k == 2 ? 0 : k + 1];
    return true;
}

// The share of the listed vertices (sorted) and their edges, as the whole
// analysis counts them; with `write`, their manifold flags set as it sets
// them.  `simple` turns false on anything the update does not follow.
ReAnalysisShare Share(ReMesh& m, const std::vector<int>& vertices, bool write, bool& simple)
{
    ReAnalysisShare s;
    s.vertices = vertices;
    s.nFaces = m.GetNumOfFaces();
    s.nVertices = m.GetNumOfVertices();
    const int nV = s.nVertices, nE = m.GetNumOfEdges();
    const auto inSet = [&](int v) { return std::binary_search(vertices.begin(), vertices.end(), v); };

    std::vector<int> edges;
    for (int v : vertices) {
        if (v < 0 || v >= nV) {
            simple = false;
            return s;
        }
        const ReVertex& vx = m.GetVertexAt(v);
        for (int i = 0; i < vx.GetNumOfEdges(); ++i) edges.push_back(vx.GetEdgeIDAt(i));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<int> out(vertices.size(), 0), in(vertices.size(), 0);
    s.boundaryDegree.assign(vertices.size(), 0);
    std::vector<char> touchesBad(vertices.size(), 0);
    const auto at = [&](int v) { return std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin(); };
    for (int e : edges) {
        if (e < 0 || e >= nE) {
            simple = false;
            continue;
        }
        ReEdge& ed = m.GetEdgeAt(e);
        const DWORD old = ed.m_dwFlag;
        bool manifold = false;
        const int f0 = ed.m_nFaceID[0], f1 = ed.m_nFaceID[1];
        const bool live0 = Access::LiveFace(m, f0), live1 = Access::LiveFace(m, f1);
        const int n = (live0 ? 1 : 0) + (live1 ? 1 : 0);
        const int a = ed.m_nVertexID[0], b = ed.m_nVertexID[1];
        if (!ed.IsDeleted()) {
            if (n > 0) {
                ++s.liveEdges;
                if (n == 1) ++s.boundaryEdges;
            }
            if (a < 0 || b < 0 || a >= nV || b >= nV || n == 0) {
                if (n > 0) simple = false;
            } else if (old & RE_EDGE_NONMANIFOLD) {
                ++s.badEdges;
                simple = false;
                for (int v : {a, b})
                    if (inSet(v)) touchesBad[at(v)] = 1;
            } else if (n == 1) {
                manifold = true;
                int from = a, to = b;
                Direction(m, e, live0 ? f0 : f1, from, to);
                for (int v : {a, b})
                    if (inSet(v)) ++s.boundaryDegree[at(v)];
                if (inSet(from)) ++out[at(from)];
                if (inSet(to)) ++in[at(to)];
                if (inSet(a) && inSet(b))
                    s.boundary.emplace_back(std::min(a, b), std::max(a, b));
                else
                    simple = false;  // a loop leaving the set
            } else {
                int a0, b0, a1, b1;
                manifold = !(Direction(m, e, f0, a0, b0) && Direction(m, e, f1, a1, b1) && a0 == a1);
                if (!manifold) {
                    ++s.inconsistent;
                    simple = false;
                }
            }
        }
        if (write) {
            const DWORD now = manifold ? (old | RE_EDGE_MANIFOLD) : (old & ~RE_EDGE_MANIFOLD);
            if (now != old) ed.m_dwFlag = now;
        }
    }

    // Per vertex: its live faces (from its edges), their corners at the
    // vertex joined across its two-faced edges, the groups counted.
    s.groups.assign(vertices.size(), 0);
    std::vector<int> faces;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const int v = vertices[i];
        ReVertex& vx = m.GetVertexAt(v);
        faces.clear();
        for (int k = 0; k < vx.GetNumOfEdges(); ++k) {
            const int e = vx.GetEdgeIDAt(k);
            if (e < 0 || e >= nE) continue;
            for (int f : m.GetEdgeAt(e).m_nFaceID)
                if (Access::LiveFace(m, f)) faces.push_back(f);
        }
        std::sort(faces.begin(), faces.end());
        faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
        Dsu corners(faces.size());
        const auto slot = [&](int f) { return int(std::lower_bound(faces.begin(), faces.end(), f) - faces.begin()); };
        for (int k = 0; k < vx.GetNumOfEdges(); ++k) {
            const int e = vx.GetEdgeIDAt(k);
            if (e < 0 || e >= nE) continue;
            const ReEdge& ed = m.GetEdgeAt(e);
            if (ed.IsDeleted() || (ed.m_dwFlag & RE_EDGE_NONMANIFOLD)) continue;
            const int f0 = ed.m_nFaceID[0], f1 = ed.m_nFaceID[1];
            if (Access::LiveFace(m, f0) && Access::LiveFace(m, f1) && m.GetFaceAt(f0).GetVertexIndex(v) >= 0 &&
                m.GetFaceAt(f1).GetVertexIndex(v) >= 0)
                corners.Unite(slot(f0), slot(f1));
        }
        bool used = false;
        for (std::size_t j = 0; j < faces.size(); ++j) {
            const ReTriangle& t = m.GetFaceAt(faces[j]);
            if (t.GetVertexIndex(v) < 0) continue;
            used = true;
            if (!DistinctCorners(t)) {
                simple = false;
                continue;
            }
            if (corners.Find(int(j)) == int(j)) ++s.groups[i];
        }
        const int groups = s.groups[i], boundary = s.boundaryDegree[i];
        bool manifold = false;
        if (!vx.IsDeleted()) {
            ++s.liveVertices;
            if (!used) ++s.isolated;
            if (groups > 0) {
                manifold = !touchesBad[i] && groups == 1 && (boundary == 0 || boundary == 2);
                if (!manifold) {
                    ++s.badVertices;
                    simple = false;
                }
            }
        }
        // A boundary vertex the loop walk could take two ways.
        if (boundary != 0 && (out[i] != 1 || in[i] != 1)) simple = false;
        if (write) vx.m_dwFlag = manifold ? (vx.m_dwFlag | RE_VERTEX_MANIFOLD) : (vx.m_dwFlag & ~RE_VERTEX_MANIFOLD);
    }
    std::sort(s.boundary.begin(), s.boundary.end());
    s.boundary.erase(std::unique(s.boundary.begin(), s.boundary.end()), s.boundary.end());
    return s;
}

// Loops among the boundary edges of a share: every vertex on them has two,
// so each connected set of them is one loop.
int Loops(const ReAnalysisShare& s)
{
    Dsu d(s.vertices.size());
    const auto at = [&](int v) { return int(std::lower_bound(s.vertices.begin(), s.vertices.end(), v) - s.vertices.begin()); };
    std::vector<char> on(s.vertices.size(), 0);
    for (const auto& [a, b] : s.boundary) {
        d.Unite(at(a), at(b));
        on[at(a)] = on[at(b)] = 1;
    }
    int loops = 0;
    for (std::size_t i = 0; i < s.vertices.size(); ++i)
        if (on[i] && d.Find(int(i)) == int(i)) ++loops;
    return loops;
}

}  // namespace

ReAnalysisShare AnalysisShareAround(const ReMesh& mesh, const std::vector<int>& vertices)
{
    std::vector<int> set = vertices;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    if (!mesh.HasTopology()) {
        ReAnalysisShare s;
        s.vertices = std::move(set);
        return s;
    }
    bool simple = true;
    // Read only: nothing is written without `write`.
    ReAnalysisShare s = Share(const_cast<ReMesh&>(mesh), set, false, simple);
    s.usable = simple;
    return s;
}

int UpdateAnalysisAfterAppend(ReMesh& mesh, const ReAnalysisShare& before, int firstNewFace, int firstNewVertex)
{
    const int nF = mesh.GetNumOfFaces(), nV = mesh.GetNumOfVertices();
    const auto whole = [&] { return mesh.Analysis(0); };
    if (!before.usable || !mesh.HasTopology() || firstNewFace != before.nFaces || firstNewVertex != before.nVertices ||
        firstNewFace > nF || firstNewVertex > nV)
        return whole();

    // The set after: the old vertices and the new ones.  Every new face has
    // its corners there.
    std::vector<int> set = before.vertices;
    for (int v = firstNewVertex; v < nV; ++v) set.push_back(v);
    const auto inSet = [&](int v) { return std::binary_search(set.begin(), set.end(), v); };
    const auto at = [&](int v) { return int(std::lower_bound(set.begin(), set.end(), v) - set.begin()); };
    int faces = 0, degenerate = 0;
    for (int f = firstNewFace; f < nF; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        ++faces;
        if (!DistinctCorners(t)) return whole();
        if (!HasArea(mesh, t)) ++degenerate;
        for (int v : t.m_nVertexID)
            if (!inSet(v)) return whole();
    }

    // Pieces: each group of new faces joined to each other must meet the
    // old faces in one old piece.  Fans of old vertices (one each, or the
    // whole analysis) are joined when an old face holds both vertices of a
    // rim edge; new faces join each other and the fans they touch.
    const int nNew = nF - firstNewFace, nSet = static_cast<int>(set.size());
    Dsu grown(static_cast<std::size_t>(nNew + nSet)), old(static_cast<std::size_t>(nSet));
    std::vector<char> touchedFan(static_cast<std::size_t>(nSet), 0);
    for (int f = firstNewFace; f < nF; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        for (int e : t.m_nEdgeID) {
            if (e < 0 || e >= mesh.GetNumOfEdges()) return whole();
            const ReEdge& ed = mesh.GetEdgeAt(e);
            const int g = ed.GetAnotherFace(f);
            if (!Access::LiveFace(mesh, g)) continue;
            if (g >= firstNewFace) {
                grown.Unite(f - firstNewFace, g - firstNewFace);
                continue;
            }
            const int a = ed.m_nVertexID[0], b = ed.m_nVertexID[1];
            for (int v : {a, b}) {
                if (v >= firstNewVertex || !inSet(v)) return whole();
                const int i = at(v);
                if (before.groups[static_cast<std::size_t>(i)] != 1) return whole();
                touchedFan[static_cast<std::size_t>(i)] = 1;
                grown.Unite(f - firstNewFace, nNew + i);
            }
            old.Unite(at(a), at(b));
        }
    }
    std::vector<int> pieceOf(static_cast<std::size_t>(nNew + nSet), -1);
    for (int i = 0; i < nSet; ++i) {
        if (!touchedFan[static_cast<std::size_t>(i)]) continue;
        int& p = pieceOf[static_cast<std::size_t>(grown.Find(nNew + i))];
        if (p == -1)
            p = old.Find(i);
        else if (p != old.Find(i))
            return whole();  // the new faces join two old pieces
    }
    for (int f = firstNewFace; f < nF; ++f)
        if (!mesh.GetFaceAt(f).IsDeleted() && pieceOf[static_cast<std::size_t>(grown.Find(f - firstNewFace))] == -1)
            return whole();  // a piece of new faces only

    // Counted now with the flags written; anything unusual goes back to
    // the whole analysis, which writes them all again.
    bool simple = true;
    const ReAnalysisShare now = Share(mesh, set, true, simple);
    if (!simple) return whole();

    ReMeshAnalysis& a = Access::AnalysisOf(mesh);
    a.nFaces += faces;
    a.nDegenerateFaces += degenerate;
    a.nVertices += now.liveVertices - before.liveVertices;
    a.nIsolatedVertices += now.isolated - before.isolated;
    a.nEdges += now.liveEdges - before.liveEdges;
    a.nBoundaryEdges += now.boundaryEdges - before.boundaryEdges;
    a.nNonManifoldEdges += now.badEdges - before.badEdges;
    a.nNonManifoldVertices += now.badVertices - before.badVertices;
    a.nInconsistentEdges += now.inconsistent - before.inconsistent;
    a.nBoundaryLoops += Loops(now) - Loops(before);
    const int tag = a.nNonManifoldEdges + a.nNonManifoldVertices == 0 ? 1 : 0;
    mesh.SetManifoldTag(tag);
    return tag;
}
