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
#include "kernel/algo/MeshHoleFill.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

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
bool FillAround(const ReMesh& mesh, const Stars& s, int v0, const ReHoleFillParams& params, ReHoleFillResult& r,
                std::vector<int>& local, int nextVertex, std::vector<RePoint<float>>& points,
                std::vector<std::array<int, 3>>& tris)
{
    std::vector<int> rim;
    for (int v = v0;;) {
        rim.push_back(v);
        v = s.borderNext[v];
        if (v == v0) break;
    }
    std::vector<int> faces, verts;
    for (int v : rim)
        faces.insert(faces.end(), s.face.begin() + s.first[v], s.face.begin() + s.first[v + 1]);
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
    for (std::size_t i = 0; i < verts.size(); ++i) {
        local[static_cast<std::size_t>(verts[i])] = static_cast<int>(i);
        const ReVertex& p = mesh.GetVertexAt(verts[i]);
        sm.add_vertex(K::Point_3(p.X(), p.Y(), p.Z()));
    }
    bool built = true;
    for (int f : faces) {
        const int* id = s.Corners(f);
        built &= sm.add_face(VIndex(local[id[0]]), VIndex(local[id[1]]), VIndex(local[id[2]])) != Surface::null_face();
    }
    const HIndex border = sm.halfedge(VIndex(local[v0]), VIndex(local[s.borderNext[v0]]));
    const bool filled = built && border != Surface::null_halfedge() && sm.is_border(border) &&
                        FillOne(sm, border, params, r);
    for (int v : verts) local[static_cast<std::size_t>(v)] = -1;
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

}  // namespace

ReHoleFillResult FillMeshHoles(ReMesh& mesh, const ReHoleFillParams& params)
{
    Stars s;
    ReHoleFillResult r;
    if (!BuildStars(mesh, s)) {
        r = FillOnWholeCopy(mesh, params);
    } else {
        const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
        r.nFirstNewFace = nf;
        r.nFirstNewVertex = nv;

        std::vector<std::vector<int>> found;
        std::vector<int> starts;  // per hole: the vertex its border halfedge leaves
        if (params.holes.empty()) {
            // Every border cycle once, in the order in which a whole copy
            // numbers their first edges (by face, then by corner), each
            // starting at that edge.
            std::vector<std::pair<std::int64_t, int>> edges;  // (3 face + corner, border start)
            for (int v = 0; v < nv; ++v) {
                const int w = s.borderNext[v];
                if (w < 0) continue;
                // The face with the edge w -> v, which made the edge.
                for (int i = s.first[v]; i < s.first[v + 1]; ++i) {
                    const int f = s.face[static_cast<std::size_t>(i)];
                    const int* id = s.Corners(f);
                    for (int k = 0; k < 3; ++k)
                        if (id[k] == w && id[(k + 1) % 3] == v) edges.emplace_back(3 * std::int64_t(f) + k, v);
                }
            }
            std::sort(edges.begin(), edges.end());
            std::vector<char> seen(static_cast<std::size_t>(nv), 0);
            for (const auto& e : edges) {
                if (seen[e.second]) continue;
                std::vector<int> loop;
                for (int v = e.second; !seen[v]; v = s.borderNext[v]) {
                    seen[v] = 1;
                    loop.push_back(v);
                }
                found.push_back(std::move(loop));
            }
        }
        const std::vector<std::vector<int>>& holes = params.holes.empty() ? found : params.holes;

        std::vector<int> local(static_cast<std::size_t>(nv), -1);
        std::vector<char> closed(static_cast<std::size_t>(nv), 0);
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
            const int from = s.borderNext[b] == a ? b : s.borderNext[a] == b ? a : -1;
            if (from < 0 || closed[from] ||
                !FillAround(mesh, s, from, params, r, local, nv + static_cast<int>(points.size()), points, tris)) {
                ++r.nSkipped;
                continue;
            }
            ++r.nFilled;
            for (int v = from; !closed[v]; v = s.borderNext[v]) closed[v] = 1;
        }
        if (r.status != ReHoleFillResult::Status::Stopped) r.status = ReHoleFillResult::Status::Done;
        for (const RePoint<float>& p : points) mesh.AddVertex(p);
        for (const auto& t : tris) mesh.AddFace(t[0], t[1], t[2]);
    }
    if (r.status == ReHoleFillResult::Status::Refused || r.nFilled == 0) return r;
    mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
    mesh.ReCalculateFaceNormal();
    mesh.CalculateBox();
    params.progress.Done();
    return r;
}
