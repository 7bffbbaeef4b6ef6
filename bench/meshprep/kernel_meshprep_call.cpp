// The kernel calls behind the mesh-preparation steps as whole processes,
// the counterparts of the peers' programs and of the `kestora` sessions:
// reads the same PLY into a mesh with its topology and then
//   read           stops there (the share of the others is theirs minus this)
//   fill           fills every hole with FillMeshHoles (cgal_hole_fill's peer)
//   smooth NOTCHES moves the smoothing slider of the whole mesh NOTCHES
//                  notches up from nothing, one at a time, as the smoothing
//                  step does: five Taubin steps from the notch before
//                  (the step's share per new notch over this one's is what
//                  the page adds)
//   reduce PERCENT reduces the triangles by PERCENT with DecimateMesh into a
//                  mesh apart, as the reduction step does (its kernel share);
//                  with OUT.ply it writes the result (run_decimate_quality.sh
//                  measures it beside the peers' results)
// Prints the call's own wall time and what it made.
//   kernel_meshprep_call IN.ply read|fill|smooth NOTCHES|reduce PERCENT [OUT.ply]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ScanPly.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDecimate.h"
#include "kernel/algo/MeshHoleFill.h"
#include "kernel/algo/MeshSmooth.h"

int main(int argc, char** argv)
{
    const bool read = argc == 3 && std::strcmp(argv[2], "read") == 0;
    const bool fill = argc == 3 && std::strcmp(argv[2], "fill") == 0;
    const bool reduce = (argc == 4 || argc == 5) && std::strcmp(argv[2], "reduce") == 0;
    const bool smooth = argc == 4 && std::strcmp(argv[2], "smooth") == 0;
    if (!read && !fill && !reduce && !smooth) {
        std::fprintf(stderr, "usage: kernel_meshprep_call IN.ply read|fill|smooth NOTCHES|reduce PERCENT [OUT.ply]\n");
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
    if (read) {
        std::printf("read %d vertices, %d triangles\n", nv, nf);
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    if (fill) {
        const ReHoleFillResult r = FillMeshHoles(mesh, {});
        const double wall = seconds();
        std::printf("FillMeshHoles: %d holes, %d faces and %d vertices added in %.3f s\n", r.nFilled,
                    mesh.GetNumOfFaces() - r.nFirstNewFace, mesh.GetNumOfVertices() - r.nFirstNewVertex, wall);
        return 0;
    }
    if (smooth) {
        // The step's constants: five steps a notch, lambda 0.5, mu -0.53,
        // the open boundary kept (it has a slider of its own).
        ReSmoothAdjacency adjacency = BuildSmoothAdjacency(mesh);
        const int notches = std::atoi(argv[3]);
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < notches; ++n) {
            ReSmoothParams params;
            params.nIterations = 5;
            params.dLambda = 0.5;
            params.dMu = -0.53;
            params.bKeepBoundary = true;
            if (SmoothMesh(mesh, params, adjacency).status != ReSmoothResult::Status::Done) return 1;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("SmoothMesh: %d notches of %d triangles in %.4f s\n", notches, nf, wall);
        return 0;
    }
    ReDecimateParams params;
    params.nTargetFaces = static_cast<int>(std::trunc((100.0 - std::atof(argv[3])) * nf / 100.0));
    ReMesh reduced;
    const ReDecimateResult r = DecimateMesh(mesh, reduced, params);
    const double wall = seconds();
    std::printf("DecimateMesh: %d to %d triangles in %.4f s\n", nf, reduced.GetNumOfFaces(), wall);
    if (r.status != ReAlgoStatus::Done) return 1;
    if (argc == 5) {
        const int outV = reduced.GetNumOfVertices(), outF = reduced.GetNumOfFaces();
        std::vector<float> outXyz(3 * static_cast<std::size_t>(outV));
        for (int v = 0; v < outV; ++v)
            for (int k = 0; k < 3; ++k) outXyz[3 * v + k] = reduced.GetVertexAt(v)[k];
        std::vector<unsigned> outIdx(3 * static_cast<std::size_t>(outF));
        for (int f = 0; f < outF; ++f)
            for (int k = 0; k < 3; ++k) outIdx[3 * f + k] = static_cast<unsigned>(reduced.GetFaceAt(f).m_nVertexID[k]);
        if (!WriteScanPly(argv[4], outXyz.data(), outV, outIdx.data(), outF)) return 1;
    }
    return 0;
}
