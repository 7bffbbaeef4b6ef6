// The peer of the hole-filling bench as a whole process: reads a binary
// little-endian PLY (float x y z, uchar-counted int triangles, as
// make_scan_stl writes it) into a CGAL Surface_mesh and, unless told "read",
// fills every border cycle with CGAL's triangulate_refine_and_fair_hole.
// Prints the fill's own wall time and what it added.
//   cgal_hole_fill IN.ply read|fill
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "ScanSurfaceMesh.h"

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "read") != 0 && std::strcmp(argv[2], "fill") != 0)) {
        std::fprintf(stderr, "usage: cgal_hole_fill IN.ply read|fill\n");
        return 2;
    }
    Surface sm;
    if (!ReadScanSurfaceMesh(argv[1], sm)) return 1;
    if (std::strcmp(argv[2], "read") == 0) {
        std::printf("read %zu vertices, %zu triangles\n", static_cast<std::size_t>(sm.number_of_vertices()),
                    static_cast<std::size_t>(sm.number_of_faces()));
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Surface::Halfedge_index> borders;
    std::vector<char> seen(sm.number_of_halfedges(), 0);
    for (Surface::Halfedge_index h : sm.halfedges()) {
        if (!sm.is_border(h) || seen[h.idx()]) continue;
        for (Surface::Halfedge_index g : CGAL::halfedges_around_face(h, sm)) seen[g.idx()] = 1;
        borders.push_back(h);
    }
    std::size_t faces = 0, vertices = 0;
    for (Surface::Halfedge_index h : borders) {
        std::vector<Surface::Face_index> f;
        std::vector<Surface::Vertex_index> v;
        CGAL::Polygon_mesh_processing::triangulate_refine_and_fair_hole(sm, h, std::back_inserter(f),
                                                                        std::back_inserter(v));
        faces += f.size();
        vertices += v.size();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("CGAL triangulate_refine_and_fair_hole: %zu holes, %zu faces and %zu vertices added in %.3f s\n",
                borders.size(), faces, vertices, wall);
    return 0;
}
