// The kernel's hole filler as a whole process, the counterpart of
// cgal_hole_fill: reads the same PLY into a mesh with its topology and,
// unless told "read", fills every hole with FillMeshHoles.  Prints the
// fill's own wall time and what it added.
//   kernel_hole_fill IN.ply read|fill
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ScanPly.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshHoleFill.h"

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "read") != 0 && std::strcmp(argv[2], "fill") != 0)) {
        std::fprintf(stderr, "usage: kernel_hole_fill IN.ply read|fill\n");
        return 2;
    }
    std::vector<float> xyz;
    std::vector<unsigned> idx;
    if (!ReadScanPly(argv[1], xyz, idx)) return 1;
    const int nv = static_cast<int>(xyz.size() / 3), nf = static_cast<int>(idx.size() / 3);
    ReMesh mesh;
    mesh.SetVertexArraySize(nv);
    for (int v = 0; v < nv; ++v) {
        ReVertex p(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]);
        p.SetID(v);
        mesh.SetVertexAt(v, p);
    }
    mesh.SetFaceArraySize(nf);
    for (int f = 0; f < nf; ++f) {
        ReTriangle t;
        t.m_nID = f;
        t.SetThreeVerticesID(static_cast<int>(idx[3 * f]), static_cast<int>(idx[3 * f + 1]),
                             static_cast<int>(idx[3 * f + 2]));
        mesh.SetFaceAt(f, t);
    }
    mesh.ReCalculateFaceNormal();
    mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
    if (std::strcmp(argv[2], "read") == 0) {
        std::printf("read %d vertices, %d triangles\n", nv, nf);
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const ReHoleFillResult r = FillMeshHoles(mesh, {});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("FillMeshHoles: %d holes, %d faces and %d vertices added in %.3f s\n", r.nFilled,
                mesh.GetNumOfFaces() - r.nFirstNewFace, mesh.GetNumOfVertices() - r.nFirstNewVertex, wall);
    return 0;
}
