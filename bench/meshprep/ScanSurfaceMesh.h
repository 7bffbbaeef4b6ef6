// The scan PLY (as make_scan_stl writes it) read into a CGAL Surface_mesh
// of any kernel, for the CGAL peers of the mesh benches.  False, with the
// reason on stderr, when the file is short or a face does not fit a
// manifold mesh.
#pragma once

#include <cstdio>
#include <vector>

#include "ScanPly.h"

template <class SurfaceMesh>
bool ReadScanSurfaceMesh(const char* path, SurfaceMesh& mesh)
{
    using Index = typename SurfaceMesh::Vertex_index;
    using Size = typename SurfaceMesh::size_type;
    using Point = typename SurfaceMesh::Point;
    std::vector<float> xyz;
    std::vector<unsigned> idx;
    if (!ReadScanPly(path, xyz, idx)) return false;
    const std::size_t nv = xyz.size() / 3, nf = idx.size() / 3;
    mesh.reserve(static_cast<Size>(nv), static_cast<Size>(3 * nf / 2 + 3), static_cast<Size>(nf));
    for (std::size_t v = 0; v < nv; ++v) mesh.add_vertex(Point(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]));
    for (std::size_t f = 0; f < nf; ++f) {
        const unsigned* c = &idx[3 * f];
        if (mesh.add_face(Index(c[0]), Index(c[1]), Index(c[2])) == SurfaceMesh::null_face()) {
            std::fprintf(stderr, "%s: face %zu does not fit a manifold mesh\n", path, f);
            return false;
        }
    }
    return true;
}
