// The kernel's decimation as a process of its own, the counterpart of
// cgal_decimate and meshopt_peer for the quality comparison: reads a binary
// PLY (as make_scan_stl writes it), reduces it with DecimateMesh to the given
// share of its triangles with the reduction page's parameters, and writes
// the result for mesh_distance.  Prints the reduction's own wall time.
//   kernel_decimate IN.ply PERCENT_KEPT OUT.ply
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ScanPly.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDecimate.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kernel_decimate IN.ply PERCENT_KEPT OUT.ply\n");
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
    ReDecimateParams params;
    params.nTargetFaces = static_cast<int>(nf * std::atof(argv[2]) / 100.0);
    const auto t0 = std::chrono::steady_clock::now();
    const ReDecimateResult r = DecimateMesh(mesh, params);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int outV = mesh.GetNumOfVertices(), outF = mesh.GetNumOfFaces();
    std::printf("DecimateMesh %d -> %d triangles in %.3f s (%s)\n", nf, outF, wall, r.reason.c_str());
    std::vector<float> outXyz(3 * static_cast<std::size_t>(outV));
    for (int v = 0; v < outV; ++v)
        for (int k = 0; k < 3; ++k) outXyz[3 * v + k] = mesh.GetVertexAt(v)[k];
    std::vector<unsigned> outIdx(3 * static_cast<std::size_t>(outF));
    for (int f = 0; f < outF; ++f) {
        int a, b, c;
        mesh.GetFaceAt(f).GetThreeVerticesID(a, b, c);
        outIdx[3 * f] = a, outIdx[3 * f + 1] = b, outIdx[3 * f + 2] = c;
    }
    return WriteScanPly(argv[3], outXyz.data(), outV, outIdx.data(), outF) ? 0 : 1;
}
