// Hole filling on CGAL's triangulate_refine_and_fair_hole, over a copy of
// the mesh made once for all holes.
#include "kernel/algo/MeshHoleFill.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <iterator>

#include "kernel/ReMesh.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<K::Point_3>;
using VIndex = Surface::Vertex_index;
using HIndex = Surface::Halfedge_index;
namespace PMP = CGAL::Polygon_mesh_processing;

}  // namespace

ReHoleFillResult FillMeshHoles(ReMesh& mesh, const ReHoleFillParams& params)
{
    ReHoleFillResult r;
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    r.nFirstNewFace = nf;
    r.nFirstNewVertex = nv;

    // The copy: every vertex (so indices agree), the live faces.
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
        if (loop.size() < 3 || (params.nMaxHoleEdges > 0 && static_cast<int>(loop.size()) > params.nMaxHoleEdges)) {
            ++r.nSkipped;
            continue;
        }
        // The border halfedge along the loop's first edge, either way round.
        HIndex border;
        const int a = loop[0], b = loop[1];
        if (a < 0 || b < 0 || a >= nv || b >= nv) {
            ++r.nSkipped;
            continue;
        }
        for (HIndex h : {sm.halfedge(VIndex(a), VIndex(b)), sm.halfedge(VIndex(b), VIndex(a))})
            if (h != Surface::null_halfedge() && sm.is_border(h)) border = h;
        if (border == Surface::null_halfedge()) {
            ++r.nSkipped;
            continue;
        }
        std::vector<Surface::Face_index> faces;
        std::vector<VIndex> vertices;
        if (!params.bRefine) {
            PMP::triangulate_hole(sm, border, std::back_inserter(faces));
        } else if (!params.bFair) {
            PMP::triangulate_and_refine_hole(sm, border, std::back_inserter(faces), std::back_inserter(vertices));
        } else {
            const bool faired = std::get<0>(PMP::triangulate_refine_and_fair_hole(
                sm, border, std::back_inserter(faces), std::back_inserter(vertices)));
            if (!faired) ++r.nNotFaired;
        }
        if (faces.empty()) ++r.nSkipped;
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
    mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
    mesh.ReCalculateFaceNormal();
    mesh.CalculateBox();
    params.progress.Done();
    return r;
}
