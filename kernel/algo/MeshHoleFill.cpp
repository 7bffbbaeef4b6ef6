// Hole filling on CGAL's triangulate_refine_and_fair_hole.
//
// The filler only ever looks at a hole's rim and the faces around the rim
// vertices: the triangulation at the rim points and the faces beside each
// rim edge, the refinement at the edge lengths around the rim vertices, and
// the fairing (a bi-Laplacian over the new vertices) at the rim vertices'
// neighbours.  On a manifold mesh each hole is therefore filled in a small
// CGAL mesh made of the faces around its rim, built in the same order as a
// copy of the whole mesh would be, which gives the same patch.  A mesh that
// is not manifold everywhere is copied whole, as CGAL builds it, so that
// refusals and the border cycles stay CGAL's.
//
// A mesh whose edges are built and match its faces is checked and read
// through those edges (a few passes over the records on threads, nothing
// the size of the mesh allocated; for given holes only the rims' vertices,
// their edges and faces), and the new faces' edges are added to them, in
// place of a rebuild of the whole mesh's topology.
#include "kernel/algo/MeshHoleFill.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "MeshEdgeCore.h"
#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<K::Point_3>;
using VIndex = Surface::Vertex_index;
using HIndex = Surface::Halfedge_index;
namespace PMP = CGAL::Polygon_mesh_processing;

// One hole in a CGAL mesh: triangulated, refined and faired as asked.
// Returns false when no triangulation was found (nothing added).
bool FillOne(Surface& sm, HIndex border, const ReHoleFillParams& params, ReHoleFillResult& r)
{
    std::vector<Surface::Face_index> faces;
    std::vector<VIndex> vertices;
    if (!params.bRefine) {
        PMP::triangulate_hole(sm, border, std::back_inserter(faces));
    } else if (!params.bFair) {
        PMP::triangulate_and_refine_hole(sm, border, std::back_inserter(faces), std::back_inserter(vertices));
    } else {
        const bool faired = std::get<0>(
            PMP::triangulate_refine_and_fair_hole(sm, border, std::back_inserter(faces), std::back_inserter(vertices)));
        if (!faired) ++r.nNotFaired;
    }
    return !faces.empty();
}

// Links the copy's border half-edges along each loop (vertex ids in the
// faces' direction, as the boundary walk gives them).  A loop whose edges
// are not all border edges of the copy, or that shares one with a loop
// linked before, is left as the copy has it.
void LinkLoops(Surface& sm, const std::vector<std::vector<int>>& loops)
{
    std::unordered_map<std::int64_t, HIndex> border;
    const auto key = [](std::int64_t a, std::int64_t b) { return (a << 32) | b; };
    for (HIndex h : sm.halfedges())
        if (sm.is_border(h)) border.emplace(key(sm.source(h).idx(), sm.target(h).idx()), h);
    std::unordered_set<std::size_t> linked;
    std::vector<HIndex> cycle;
    for (const std::vector<int>& loop : loops) {
        const std::size_t n = loop.size();
        if (n < 3) continue;
        cycle.clear();
        for (std::size_t i = 0; i < n; ++i) {
            // The face walks loop[i] -> loop[i + 1]; the border half-edge runs back.
            const int a = loop[i], b = loop[(i + 1) % n];
            if (a < 0 || b < 0) break;
            const auto it = border.find(key(b, a));
            if (it == border.end() || linked.count(it->second.idx())) break;
            cycle.push_back(it->second);
        }
        if (cycle.size() != n) continue;
        for (std::size_t i = 0; i < n; ++i) {
            linked.insert(cycle[i].idx());
            sm.set_next(cycle[(i + 1) % n], cycle[i]);
        }
    }
}

bool Skipped(const std::vector<int>& loop, const ReHoleFillParams& params, int nv)
{
    if (loop.size() < 3 || (params.nMaxHoleEdges > 0 && static_cast<int>(loop.size()) > params.nMaxHoleEdges))
        return true;
    return loop[0] < 0 || loop[1] < 0 || loop[0] >= nv || loop[1] >= nv;
}

// The whole mesh copied into one CGAL mesh (vertex ids kept), every hole
// filled there and the new elements appended.
ReHoleFillResult FillOnWholeCopy(ReMesh& mesh, const ReHoleFillParams& params)
{
    ReHoleFillResult r;
    // The loops as the mesh's boundary walk runs them.
    std::vector<std::vector<int>> walked;
    if (params.holes.empty()) mesh.FindHoles(walked);
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    r.nFirstNewFace = nf;
    r.nFirstNewVertex = nv;

    Surface sm;
    sm.reserve(static_cast<Surface::size_type>(nv), static_cast<Surface::size_type>(3 * nf / 2 + 3),
               static_cast<Surface::size_type>(nf));
    for (int v = 0; v < nv; ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        sm.add_vertex(K::Point_3(p.X(), p.Y(), p.Z()));
    }
    std::size_t liveFaces = 0;
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        ++liveFaces;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) {
                r.reason = "a face names a vertex out of range";
                return r;
            }
        if (sm.add_face(VIndex(t.m_nVertexID[0]), VIndex(t.m_nVertexID[1]), VIndex(t.m_nVertexID[2])) ==
            Surface::null_face()) {
            r.reason = "the faces do not form an oriented manifold surface";
            return r;
        }
    }

    // Around a vertex where several fans of faces meet the copy joins the
    // border half-edges in the order its faces came; each loop is linked
    // as the mesh's own boundary walk runs it (round the gap between two
    // neighbouring fans), so that every fill closes one gap.
    LinkLoops(sm, params.holes.empty() ? walked : params.holes);

    std::vector<std::vector<int>> found;
    const std::vector<std::vector<int>>* holes = &params.holes;
    if (holes->empty()) {
        // Every border cycle of the copy, each once.
        std::vector<char> seen(sm.number_of_halfedges(), 0);
        for (HIndex h : sm.halfedges()) {
            if (!sm.is_border(h) || seen[h.idx()]) continue;
            std::vector<int> loop;
            HIndex g = h;
            do {
                seen[g.idx()] = 1;
                loop.push_back(static_cast<int>(sm.source(g).idx()));
                g = sm.next(g);
            } while (g != h);
            found.push_back(std::move(loop));
        }
        holes = &found;
    }

    const std::size_t nHoles = holes->size();
    for (std::size_t i = 0; i < nHoles; ++i) {
        if (!params.progress.ReportShare(static_cast<int>(100 * i / std::max<std::size_t>(nHoles, 1)))) {
            r.status = ReHoleFillResult::Status::Stopped;
            break;
        }
        const std::vector<int>& loop = (*holes)[i];
        if (Skipped(loop, params, nv)) {
            ++r.nSkipped;
            continue;
        }
        // The border halfedge along the loop's first edge, either way round.
        HIndex border;
        const int a = loop[0], b = loop[1];
        for (HIndex h : {sm.halfedge(VIndex(a), VIndex(b)), sm.halfedge(VIndex(b), VIndex(a))})
            if (h != Surface::null_halfedge() && sm.is_border(h)) border = h;
        if (border == Surface::null_halfedge() || !FillOne(sm, border, params, r)) ++r.nSkipped;
        else ++r.nFilled;
    }
    if (r.status != ReHoleFillResult::Status::Stopped) r.status = ReHoleFillResult::Status::Done;
    if (r.nFilled == 0) return r;

    // Append the new vertices (the copy numbers them after the old ones)
    // and the new faces.
    const int total = static_cast<int>(sm.number_of_vertices());
    for (int v = nv; v < total; ++v) {
        const K::Point_3& p = sm.point(VIndex(v));
        mesh.AddVertex(RePoint<float>(float(p.x()), float(p.y()), float(p.z())));
    }
    for (Surface::Face_index f : sm.faces()) {
        if (f.idx() < liveFaces) continue;
        int c[3], k = 0;
        for (VIndex v : CGAL::vertices_around_face(sm.halfedge(f), sm)) c[k++] = static_cast<int>(v.idx());
        mesh.AddFace(c[0], c[1], c[2]);
    }
    return r;
}

// The live faces around each vertex (ascending face ids) and, for a vertex
// on a border, where the border goes on from it.
struct Stars {
    std::vector<int> corners;  // 3 per face, read once from the face records
    std::vector<int> first;  // faces of v: face[first[v] .. first[v + 1])
    std::vector<int> face;
    std::vector<int> borderNext;  // the border runs v -> borderNext[v]; -1: v is inside

    const int* Corners(int f) const { return &corners[3 * static_cast<std::size_t>(f)]; }
    void AppendFaces(int v, std::vector<int>& out) const
    {
        out.insert(out.end(), face.begin() + first[v], face.begin() + first[v + 1]);
    }
    int BorderNext(int v) const { return borderNext[v]; }
};

// False when a face names a vertex out of range or twice, or a vertex is
// not manifold: an edge used twice the same way round (so also an edge with
// more than two faces), or faces around a vertex that form more than one fan.
bool BuildStars(const ReMesh& mesh, Stars& s)
{
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    s.corners.resize(3 * static_cast<std::size_t>(nf));
    s.first.assign(static_cast<std::size_t>(nv) + 1, 0);
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        int* id = &s.corners[3 * static_cast<std::size_t>(f)];
        if (t.IsDeleted()) {
            id[0] = -1;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            id[k] = t.m_nVertexID[k];
            if (id[k] < 0 || id[k] >= nv) return false;
        }
        if (id[0] == id[1] || id[1] == id[2] || id[0] == id[2]) return false;
        for (int k = 0; k < 3; ++k) ++s.first[static_cast<std::size_t>(id[k]) + 1];
    }
    for (int v = 0; v < nv; ++v) s.first[v + 1] += s.first[v];
    s.face.resize(static_cast<std::size_t>(s.first[nv]));
    std::vector<int> fill(s.first.begin(), s.first.end() - 1);
    for (int f = 0; f < nf; ++f) {
        const int* id = s.Corners(f);
        if (id[0] < 0) continue;
        for (int k = 0; k < 3; ++k) s.face[static_cast<std::size_t>(fill[id[k]]++)] = f;
    }

    // Each face at v as (v, out, in): the edges v -> out and in -> v.  The
    // face across v -> in follows it in the fan and has in as its out.
    s.borderNext.assign(static_cast<std::size_t>(nv), -1);
    std::vector<int> out, in;
    for (int v = 0; v < nv; ++v) {
        const int b = s.first[v], n = s.first[v + 1] - b;
        if (n == 0) continue;
        out.resize(static_cast<std::size_t>(n));
        in.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int* id = s.Corners(s.face[static_cast<std::size_t>(b + i)]);
            const int k = id[0] == v ? 0 : id[1] == v ? 1 : 2;
            out[i] = id[(k + 1) % 3];
            in[i] = id[(k + 2) % 3];
        }
        int start = -1, starts = 0;
        for (int i = 0; i < n; ++i) {
            bool preceded = false;
            for (int j = 0; j < n; ++j) {
                if (j != i && out[j] == out[i]) return false;
                preceded |= in[j] == out[i];
            }
            if (!preceded) {
                start = i;
                ++starts;
            }
        }
        if (starts > 1) return false;
        // Walk the fan from its open end (or any face of a closed fan); it
        // must take in every face at v and end where a fan of its kind ends.
        const int begin = start < 0 ? 0 : start;
        int at = begin, last = begin, walked = 0;
        while (at >= 0 && walked <= n) {
            ++walked;
            last = at;
            int next = -1;
            for (int j = 0; j < n; ++j)
                if (out[j] == in[at]) next = j;
            if (next == begin) break;
            at = next;
        }
        if (walked != n || (start < 0) != (at >= 0)) return false;
        if (start >= 0) s.borderNext[v] = in[last];
    }
    return true;
}

// Fills the border cycle through v -> borderNext[v] in a CGAL mesh of the
// faces around the cycle's vertices.  The new vertices and faces go to
// `points` and `tris` (new vertices numbered from `nextVertex` on).
template <class Around>
bool FillAround(const ReMesh& mesh, const Around& s, int v0, const ReHoleFillParams& params, ReHoleFillResult& r,
                int nextVertex, std::vector<RePoint<float>>& points, std::vector<std::array<int, 3>>& tris)
{
    std::vector<int> rim;
    for (int v = v0;;) {
        rim.push_back(v);
        v = s.BorderNext(v);
        if (v == v0) break;
    }
    std::vector<int> faces, verts;
    for (int v : rim) s.AppendFaces(v, faces);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    for (int f : faces)
        verts.insert(verts.end(), s.Corners(f), s.Corners(f) + 3);
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());

    // Vertices and faces in the order of the whole mesh.
    Surface sm;
    sm.reserve(static_cast<Surface::size_type>(verts.size()), static_cast<Surface::size_type>(2 * faces.size()),
               static_cast<Surface::size_type>(faces.size()));
    const auto local = [&verts](int v) {
        return static_cast<int>(std::lower_bound(verts.begin(), verts.end(), v) - verts.begin());
    };
    for (std::size_t i = 0; i < verts.size(); ++i) {
        const ReVertex& p = mesh.GetVertexAt(verts[i]);
        sm.add_vertex(K::Point_3(p.X(), p.Y(), p.Z()));
    }
    bool built = true;
    for (int f : faces) {
        const int* id = s.Corners(f);
        built &= sm.add_face(VIndex(local(id[0])), VIndex(local(id[1])), VIndex(local(id[2]))) != Surface::null_face();
    }
    const HIndex border = sm.halfedge(VIndex(local(v0)), VIndex(local(s.BorderNext(v0))));
    const bool filled = built && border != Surface::null_halfedge() && sm.is_border(border) &&
                        FillOne(sm, border, params, r);
    if (!filled) return false;

    const int nLocal = static_cast<int>(verts.size());
    for (int v = nLocal; v < static_cast<int>(sm.number_of_vertices()); ++v) {
        const K::Point_3& p = sm.point(VIndex(v));
        points.emplace_back(float(p.x()), float(p.y()), float(p.z()));
    }
    const auto global = [&](VIndex v) {
        const int i = static_cast<int>(v.idx());
        return i < nLocal ? verts[static_cast<std::size_t>(i)] : nextVertex + i - nLocal;
    };
    for (Surface::Face_index f : sm.faces()) {
        if (f.idx() < faces.size()) continue;
        std::array<int, 3> c;
        int k = 0;
        for (VIndex v : CGAL::vertices_around_face(sm.halfedge(f), sm)) c[k++] = global(v);
        tris.push_back(c);
    }
    return true;
}

// The mesh's own edges read as the stars: the faces around a vertex from
// its edge list, the corners from the face records, and the border from
// the edges with one face.
struct EdgeStars {
    const ReMesh& mesh;
    std::unordered_map<int, int> next;  // border vertex -> where the border goes on
    std::vector<std::pair<std::int64_t, int>> border;  // (3 face + corner of w -> v, v) per border edge

    const int* Corners(int f) const { return mesh.GetFaceAt(f).m_nVertexID; }
    void AppendFaces(int v, std::vector<int>& out) const
    {
        const ReVertex& vx = mesh.GetVertexAt(v);
        for (int i = 0; i < vx.GetNumOfEdges(); ++i)
            for (int f : mesh.GetEdgeAt(vx.GetEdgeIDAt(i)).m_nFaceID)
                if (f >= 0) out.push_back(f);
    }
    int BorderNext(int v) const
    {
        const auto it = next.find(v);
        return it == next.end() ? -1 : it->second;
    }
};

// The checks that let a mesh's own edges stand for the stars, one element
// at a time.
struct EdgeCheck {
    const ReTriangle* F;
    const ReEdge* E;
    const ReVertex* V;
    int nv, nf, ne;

    explicit EdgeCheck(const ReMesh& m)
        : F(m.m_pFaces), E(m.m_pEdges), V(m.m_pVertices), nv(m.GetNumOfVertices()), nf(m.GetNumOfFaces()),
          ne(m.GetNumOfEdges())
    {
    }
    bool Live(int f) const { return f >= 0 && f < nf && !F[f].IsDeleted(); }
    // The corner of f whose half-edge a -> b is recorded as edge e, -1 if none.
    int CornerOf(int f, int a, int b, int e) const
    {
        const ReTriangle& t = F[f];
        for (int k = 0; k < 3; ++k)
            if (t.m_nVertexID[k] == a && t.m_nVertexID[(k + 1) % 3] == b && t.m_nEdgeID[k] == e) return k;
        return -1;
    }
    // Edge i (in range): live, not flagged as shared by more faces, two
    // distinct ends, a live first face walking it as recorded (its corner
    // in k0) and either no second face or a live one walking it the other
    // way.
    bool Edge(int i, int& k0) const
    {
        const ReEdge& ed = E[i];
        const int v0 = ed.m_nVertexID[0], v1 = ed.m_nVertexID[1], f0 = ed.m_nFaceID[0], f1 = ed.m_nFaceID[1];
        if (ed.IsDeleted() || (ed.m_dwFlag & RE_EDGE_NONMANIFOLD) != 0 || v0 < 0 || v1 < 0 || v0 >= nv || v1 >= nv ||
            v0 == v1 || !Live(f0))
            return false;
        k0 = CornerOf(f0, v0, v1, i);
        return k0 >= 0 && (f1 < 0 || (Live(f1) && CornerOf(f1, v1, v0, i) >= 0));
    }
    // Live face f: three distinct corners in range, each side an edge in
    // range that names f and both ends of the side.
    bool Face(int f) const
    {
        const ReTriangle& tr = F[f];
        const int* c = tr.m_nVertexID;
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return false;
        for (int k = 0; k < 3; ++k) {
            const int id = tr.m_nEdgeID[k];
            if (c[k] < 0 || c[k] >= nv || id < 0 || id >= ne) return false;
            const ReEdge& ed = E[id];
            if ((ed.m_nFaceID[0] != f && ed.m_nFaceID[1] != f) || !ed.IsVertexOnEdge(c[k]) ||
                !ed.IsVertexOnEdge(c[(k + 1) % 3]))
                return false;
        }
        return true;
    }
    // Vertex v, whose edges and their faces passed the checks above: its
    // listed edges lead to distinct vertices, at most two have one face,
    // and a walk from face to face across its edges (from a border edge
    // when it has one) meets all its faces.
    bool Fan(int v) const
    {
        const ReVertex& vx = V[v];
        const int n = vx.GetNumOfEdges();
        if (n == 0) return true;
        bool ok = n < 32767;
        int borders = 0, sides = 0, first = -1;
        for (int i = 0; i < n && ok; ++i) {
            const int id = vx.GetEdgeIDAt(i);
            ok = id >= 0 && id < ne && E[id].IsVertexOnEdge(v);
            if (!ok) break;
            const int other = E[id].GetAnotherVertex(v);
            for (int j = 0; j < i && ok; ++j) ok = E[vx.GetEdgeIDAt(j)].GetAnotherVertex(v) != other;
            const bool open = E[id].m_nFaceID[1] < 0;
            borders += open ? 1 : 0;
            sides += open ? 1 : 2;
            if (first < 0 || open) first = id;
        }
        ok = ok && borders <= 2 && sides % 2 == 0;
        const int faces = sides / 2;
        int walked = 0;
        for (int at = first, f = ok ? E[first].m_nFaceID[0] : -1; f >= 0;) {
            if (++walked > faces) break;
            const ReTriangle& tr = F[f];
            const int j = tr.GetVertexIndex(v);
            if (j < 0) break;
            const int ea = tr.m_nEdgeID[j], eb = tr.m_nEdgeID[(j + 2) % 3];
            if (ea != at && eb != at) break;
            at = ea == at ? eb : ea;
            if (at == first) break;  // round a closed fan
            const ReEdge& x = E[at];
            f = x.m_nFaceID[0] == f ? x.m_nFaceID[1] : x.m_nFaceID[0];
        }
        return ok && walked == faces;
    }
};

// Whether the mesh's edges can stand for the stars, which is when they are
// built, match the live faces record for record and show a surface
// BuildStars would take: every live face with three distinct corners and
// its three edges; every edge with a live first face and either no second
// face or a live one walking it the other way, none flagged as shared by
// more faces; no dead face left on an edge; every vertex's edges leading to
// distinct vertices, its faces one fan.  Anything else says no, and the
// caller builds the stars from the faces (same result, one pass slower).
// Fills s.next and s.border on success.
bool ReadEdgeStars(const ReMesh& m, EdgeStars& s)
{
    const int nv = m.GetNumOfVertices(), nf = m.GetNumOfFaces(), ne = m.GetNumOfEdges();
    if (!m.HasTopology() || ne == 0 || nf == 0) return false;
    const EdgeCheck check(m);
    const int T = ReMeshTopologyAccess::Threads(m, std::max(nf, ne));
    std::vector<char> good(static_cast<std::size_t>(T), 1);
    std::vector<std::vector<std::pair<std::int64_t, int>>> border(static_cast<std::size_t>(T));
    std::vector<std::vector<std::pair<int, int>>> next(static_cast<std::size_t>(T));

    ReMeshCore::RunRanges(T, ne, [&](int t, int b, int e) {
        for (int i = b; i < e; ++i) {
            int k0 = -1;
            if (!check.Edge(i, k0)) {
                good[t] = 0;
                return;
            }
            const ReEdge& ed = check.E[i];
            if (ed.m_nFaceID[1] < 0) {  // f0 walks v0 -> v1: the border runs v1 -> v0
                border[t].emplace_back(3 * std::int64_t(ed.m_nFaceID[0]) + k0, ed.m_nVertexID[1]);
                next[t].emplace_back(ed.m_nVertexID[1], ed.m_nVertexID[0]);
            }
        }
    });
    if (std::find(good.begin(), good.end(), 0) != good.end()) return false;

    ReMeshCore::RunRanges(T, nf, [&](int t, int b, int e) {
        for (int f = b; f < e; ++f)
            if (!check.F[f].IsDeleted() && !check.Face(f)) {
                good[t] = 0;
                return;
            }
    });
    if (std::find(good.begin(), good.end(), 0) != good.end()) return false;

    // Each vertex's fan; every edge listed by both its ends.
    std::vector<std::int64_t> listed(static_cast<std::size_t>(T), 0);
    ReMeshCore::RunRanges(T, nv, [&](int t, int b, int e) {
        for (int v = b; v < e; ++v) {
            listed[t] += check.V[v].GetNumOfEdges();
            if (!check.Fan(v)) {
                good[t] = 0;
                return;
            }
        }
    });
    std::int64_t total = 0;
    for (std::int64_t n : listed) total += n;
    if (std::find(good.begin(), good.end(), 0) != good.end() || total != 2 * std::int64_t(ne)) return false;

    for (int t = 0; t < T; ++t) {
        s.border.insert(s.border.end(), border[t].begin(), border[t].end());
        for (const auto& p : next[t]) s.next.emplace(p.first, p.second);
    }
    return true;
}

// One vertex read through the mesh's edges as ReadEdgeStars reads every
// vertex: its edges, their faces and its fan checked; each of its edges
// listed at its other end too, and the two sides at v of each of its faces
// among its own edges.  `borderNext` gets where the border goes on from v
// (-1: v is inside or has no faces).
bool ReadStarAt(const EdgeCheck& check, int v, int& borderNext)
{
    borderNext = -1;
    const ReVertex& vx = check.V[v];
    const int n = vx.GetNumOfEdges();
    if (n >= 32767) return false;
    const auto lists = [&](const ReVertex& x, int id) {
        for (int i = 0; i < x.GetNumOfEdges(); ++i)
            if (x.GetEdgeIDAt(i) == id) return true;
        return false;
    };
    for (int i = 0; i < n; ++i) {
        const int id = vx.GetEdgeIDAt(i);
        int k0 = -1;
        if (id < 0 || id >= check.ne || !check.Edge(id, k0) || !check.E[id].IsVertexOnEdge(v) ||
            !lists(check.V[check.E[id].GetAnotherVertex(v)], id))
            return false;
        for (int f : check.E[id].m_nFaceID) {
            if (f < 0) continue;
            const ReTriangle& tr = check.F[f];
            const int j = tr.GetVertexIndex(v);
            if (!check.Face(f) || j < 0 || !lists(vx, tr.m_nEdgeID[j]) || !lists(vx, tr.m_nEdgeID[(j + 2) % 3]))
                return false;
        }
    }
    if (!check.Fan(v)) return false;
    for (int i = 0; i < n; ++i) {
        const ReEdge& ed = check.E[vx.GetEdgeIDAt(i)];
        if (ed.m_nFaceID[1] < 0 && ed.m_nVertexID[1] == v) borderNext = ed.m_nVertexID[0];
    }
    return true;
}

// The given holes read through the mesh's edges around them only: the
// border cycle through each loop's first edge, every vertex on it checked
// as ReadEdgeStars checks the whole mesh.  The work grows with the rims,
// not with the mesh; a face of the rims' vertices that their edges do not
// name is not seen (the edges are taken to be built from the faces, as
// HasTopology says).  Fills s.next with the cycles' vertices; false when
// the edges are not built or a vertex on a cycle fails a check.
bool ReadEdgeStarsAround(const ReMesh& m, const ReHoleFillParams& params, EdgeStars& s)
{
    const int nv = m.GetNumOfVertices();
    if (!m.HasTopology() || m.GetNumOfEdges() == 0 || m.GetNumOfFaces() == 0) return false;
    const EdgeCheck check(m);
    std::unordered_set<int> inside;  // checked, not on a border
    const auto read = [&](int v, int& next) {
        if (inside.count(v)) {
            next = -1;
            return true;
        }
        if (const auto it = s.next.find(v); it != s.next.end()) {
            next = it->second;
            return true;
        }
        if (!ReadStarAt(check, v, next)) return false;
        if (next < 0) inside.insert(v);
        else s.next.emplace(v, next);
        return true;
    };
    for (const std::vector<int>& loop : params.holes) {
        if (Skipped(loop, params, nv)) continue;
        for (const int v0 : {loop[0], loop[1]}) {
            int next = -1;
            if (!read(v0, next)) return false;
            // Round the cycle; on a sound mesh it comes back to v0 within
            // as many steps as there are vertices.
            for (int v = next, steps = 0; v >= 0 && v != v0; v = next) {
                if (++steps > nv || !read(v, next) || next < 0) return false;
            }
        }
    }
    return true;
}

// The new vertices, then the new faces, appended as AddVertex and AddFace
// append them, but each array sized once: grown one record at a time it
// doubles again and again, and at each step the old array and the new one
// are held together (hundreds of megabytes when the holes take millions of
// faces).  Faces AddFace would refuse are left out as it leaves them out.
// The lists are emptied as they are used.
void AppendRecords(ReMesh& mesh, std::vector<RePoint<float>>& points, std::vector<std::array<int, 3>>& tris)
{
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    const int vertices = nv + static_cast<int>(points.size());
    if (!points.empty()) {
        mesh.SetVertexArraySize(vertices);
        for (int i = nv; i < vertices; ++i) {
            const RePoint<float>& p = points[static_cast<std::size_t>(i - nv)];
            ReVertex& v = mesh.GetVertexAt(i);
            v = ReVertex();
            v.Set(p.X(), p.Y(), p.Z());
            v.SetColor(p.GetColor());
            v.m_nID = i;
            v.m_pParentMesh = &mesh;
        }
    }
    std::vector<RePoint<float>>().swap(points);
    const auto accepted = [vertices](const std::array<int, 3>& t) {
        const auto in = [vertices](int v) { return v >= 0 && v < vertices; };
        return in(t[0]) && in(t[1]) && in(t[2]) && t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
    };
    const auto added = std::count_if(tris.begin(), tris.end(), accepted);
    if (added > 0) {
        mesh.SetFaceArraySize(nf + static_cast<int>(added));
        int f = nf;
        for (const auto& c : tris) {
            if (!accepted(c)) continue;
            ReTriangle& t = mesh.GetFaceAt(f);
            t = ReTriangle();
            t.m_nID = f;
            t.SetThreeVerticesID(c[0], c[1], c[2]);
            t.m_nParentMesh = mesh.GetHandle();
            t.CalculateNormal();
            ++f;
        }
    }
    std::vector<std::array<int, 3>>().swap(tris);
}

// Every hole of the list (or every border cycle, numbered as a whole copy
// numbers their first edges: by face, then by corner) filled through the
// stars; the new vertices and faces appended to the mesh.
template <class Around>
void FillEach(ReMesh& mesh, const Around& s, std::vector<std::pair<std::int64_t, int>>& border,
              const ReHoleFillParams& params, ReHoleFillResult& r)
{
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    r.nFirstNewFace = nf;
    r.nFirstNewVertex = nv;
    std::vector<std::vector<int>> found;
    if (params.holes.empty()) {
        std::sort(border.begin(), border.end());
        std::unordered_set<int> seen;
        for (const auto& e : border) {
            if (seen.count(e.second)) continue;
            std::vector<int> loop;
            for (int v = e.second; seen.insert(v).second; v = s.BorderNext(v)) loop.push_back(v);
            found.push_back(std::move(loop));
        }
    }
    const std::vector<std::vector<int>>& holes = params.holes.empty() ? found : params.holes;

    std::unordered_set<int> closed;
    std::vector<RePoint<float>> points;
    std::vector<std::array<int, 3>> tris;
    const std::size_t nHoles = holes.size();
    for (std::size_t i = 0; i < nHoles; ++i) {
        if (!params.progress.ReportShare(static_cast<int>(100 * i / std::max<std::size_t>(nHoles, 1)))) {
            r.status = ReHoleFillResult::Status::Stopped;
            break;
        }
        const std::vector<int>& loop = holes[i];
        if (Skipped(loop, params, nv)) {
            ++r.nSkipped;
            continue;
        }
        // The border halfedge along the loop's first edge, either way
        // round, on a cycle not filled yet.
        const int a = loop[0], b = loop[1];
        const int from = s.BorderNext(b) == a ? b : s.BorderNext(a) == b ? a : -1;
        if (from < 0 || closed.count(from) ||
            !FillAround(mesh, s, from, params, r, nv + static_cast<int>(points.size()), points, tris)) {
            ++r.nSkipped;
            continue;
        }
        ++r.nFilled;
        for (int v = from; closed.insert(v).second; v = s.BorderNext(v)) {
        }
    }
    if (r.status != ReHoleFillResult::Status::Stopped) r.status = ReHoleFillResult::Status::Done;
    AppendRecords(mesh, points, tris);
}

// The edges of the faces from firstFace on added to the mesh's edges as a
// rebuild numbers them within an edge pair: a rim edge takes the new face
// as its second, an edge new to the mesh is appended with the first new
// face that walks it.  False (edges half updated) when an edge is not as a
// manifold rim leaves it or a vertex's edge list is full.
bool AddNewEdges(ReMesh& m, int firstFace)
{
    // Room for the new edges taken at once, not by doubling one edge at a
    // time (the old and the new array held together at every step): on a
    // patch that closes its hole every new half-edge is a rim edge or meets
    // its twin in another new face.  Past that count the array grows as
    // usual.
    const int nv = m.GetNumOfVertices(), oldEdges = m.GetNumOfEdges();
    std::int64_t halves = 0, rim = 0;
    for (int f = firstFace; f < m.GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k) {
            ++halves;
            const int a = m.GetFaceAt(f).m_nVertexID[k], b = m.GetFaceAt(f).m_nVertexID[(k + 1) % 3];
            if (a < nv && b < nv && m.GetEdgeIDFromVertices(a, b) >= 0) ++rim;
        }
    const std::int64_t room = oldEdges + (halves - rim + 1) / 2;
    if (oldEdges > 0 && room > oldEdges && room <= INT_MAX) {
        m.ResizeEdgeArray(static_cast<int>(room));
        m.ResizeEdgeArray(oldEdges);
    }
    for (int f = firstFace; f < m.GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k) {
            const int a = m.GetFaceAt(f).m_nVertexID[k], b = m.GetFaceAt(f).m_nVertexID[(k + 1) % 3];
            int e = m.GetEdgeIDFromVertices(a, b);
            if (e >= 0) {
                ReEdge& ed = m.GetEdgeAt(e);
                if (ed.m_nFaceID[1] >= 0 || ed.m_nVertexID[0] != b || ed.m_nVertexID[1] != a) return false;
                ed.m_nFaceID[1] = f;
                ed.m_dwFlag = RE_EDGE_MANIFOLD;
            } else {
                e = m.GetNumOfEdges();
                m.ResizeEdgeArray(e + 1);
                ReEdge& ed = m.GetEdgeAt(e);
                ed = ReEdge();
                ed.m_dwFlag = RE_EDGE_MANIFOLD;  // one face so far
                ed.m_nID = e;
                ed.m_nVertexID[0] = a;
                ed.m_nVertexID[1] = b;
                ed.m_nFaceID[0] = f;
                ed.m_nFaceID[1] = -1;
                if (m.GetVertexAt(a).m_EdgeList.Add(e) < 0 || m.GetVertexAt(b).m_EdgeList.Add(e) < 0) return false;
            }
            m.GetFaceAt(f).m_nEdgeID[k] = e;
        }
    ReMeshTopologyAccess::MarkTopologyValid(m);
    return true;
}

}  // namespace

ReHoleFillResult FillMeshHoles(ReMesh& mesh, const ReHoleFillParams& params)
{
    ReHoleFillResult r;
    bool edgesKept = false;
    EdgeStars es{mesh, {}, {}};
    // Given holes are read around their rims only; holes to be found are
    // looked for over the whole mesh, which is checked as it is read.
    if (params.holes.empty() ? ReadEdgeStars(mesh, es) : ReadEdgeStarsAround(mesh, params, es)) {
        edgesKept = true;
        FillEach(mesh, es, es.border, params, r);
    } else {
        Stars s;
        if (!BuildStars(mesh, s)) {
            r = FillOnWholeCopy(mesh, params);
        } else {
            // The border edges as the face records give them.
            std::vector<std::pair<std::int64_t, int>> border;
            if (params.holes.empty())
                for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
                    const int w = s.borderNext[v];
                    if (w < 0) continue;
                    // The face with the edge w -> v, which made the edge.
                    for (int i = s.first[v]; i < s.first[v + 1]; ++i) {
                        const int f = s.face[static_cast<std::size_t>(i)];
                        const int* id = s.Corners(f);
                        for (int k = 0; k < 3; ++k)
                            if (id[k] == w && id[(k + 1) % 3] == v) border.emplace_back(3 * std::int64_t(f) + k, v);
                    }
                }
            FillEach(mesh, s, border, params, r);
        }
    }
    if (r.status == ReHoleFillResult::Status::Refused || r.nFilled == 0) return r;
    // The new faces have their normals; the old ones did not change.
    if (!edgesKept || !AddNewEdges(mesh, r.nFirstNewFace)) {
        mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
        mesh.ReCalculateFaceNormal();
    }
    mesh.CalculateBox();
    params.progress.Done();
    return r;
}
