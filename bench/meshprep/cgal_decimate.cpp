// CGAL's Garland-Heckbert edge collapse as a process of its own, the quality
// peer of the decimation bench: reads a binary PLY (as make_scan_stl writes
// it) into a Surface_mesh, collapses edges by plane quadrics with optimal
// placement until the given share of its triangles is left, and writes the
// result for mesh_distance.  Prints the collapse's own wall time.
//   cgal_decimate IN.ply PERCENT_KEPT OUT.ply
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include "ScanSurfaceMesh.h"

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;

// Stops once the mesh is down to the target number of triangles.
struct FaceCountStop {
    const Mesh& mesh;
    std::size_t target;
    template <class Cost, class Profile>
    bool operator()(const Cost&, const Profile&, std::size_t, std::size_t) const
    {
        return mesh.number_of_faces() <= target;
    }
};

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: cgal_decimate IN.ply PERCENT_KEPT OUT.ply\n");
        return 2;
    }
    Mesh mesh;
    if (!ReadScanSurfaceMesh(argv[1], mesh)) return 1;
    const std::size_t nf = mesh.number_of_faces();
    const std::size_t target = static_cast<std::size_t>(nf * std::atof(argv[2]) / 100.0);
    const auto t0 = std::chrono::steady_clock::now();
    SMS::GarlandHeckbert_plane_policies<Mesh, Kernel> policies(mesh);
    const FaceCountStop stop{mesh, target};
    SMS::edge_collapse(mesh, stop, CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    mesh.collect_garbage();
    std::printf("CGAL Garland-Heckbert %zu -> %zu triangles in %.3f s\n", nf, static_cast<std::size_t>(mesh.number_of_faces()), wall);
    std::vector<float> outXyz;
    for (const auto v : mesh.vertices())
        for (int k = 0; k < 3; ++k) outXyz.push_back(static_cast<float>(mesh.point(v)[k]));
    std::vector<unsigned> outIdx;
    for (const auto f : mesh.faces())
        for (const auto v : mesh.vertices_around_face(mesh.halfedge(f))) outIdx.push_back(static_cast<unsigned>(v.idx()));
    return WriteScanPly(argv[3], outXyz.data(), outXyz.size() / 3, outIdx.data(), outIdx.size() / 3) ? 0 : 1;
}
