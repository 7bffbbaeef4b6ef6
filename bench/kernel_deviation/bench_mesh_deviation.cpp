// Signed distance of every vertex of a 1 M-vertex mesh to a 1 M-triangle
// mesh: two noisy lat-long spheres of slightly different radii.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <cmath>
#include <random>

#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDeviation.h"

namespace {

// Builds a closed sphere from two poles and rings - 1 rings of segs vertices, giving 2 * segs *
// (rings - 1) triangles. The fixed seed repeats the same noise on each call with the same
// arguments.
void MakeSphere(ReMesh& m, int rings, int segs, double r, double noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, noise);
    const double pi = 3.14159265358979323846;
    const int nv = (rings - 1) * segs + 2;
    m.SetVertexArraySize(nv);
    int k = 0;
    // Moves a unit direction to radius r plus noise, so vertices shift only along their radius.
    // Call order sets the vertex IDs: north pole 0, then the rings, then the south pole, as id()
    // and south expect.
    const auto put = [&](double x, double y, double z) {
        const double s = r + n(rng);
        ReVertex v(float(s * x), float(s * y), float(s * z));
        v.m_nID = k;
        m.SetVertexAt(k++, v);
    };
    put(0, 0, 1);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double th = pi * i / rings, ph = 2 * pi * j / segs;
            put(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
        }
    put(0, 0, -1);
    const int south = nv - 1;
    // Valid for rings 1 to rings - 1. The modulo closes the seam: with segs = 708, id(1, 708) is
    // 1, the same vertex as id(1, 0).
    const auto id = [&](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    std::vector<std::array<int, 3>> tris;
    for (int j = 0; j < segs; ++j) tris.push_back({0, id(1, j), id(1, j + 1)});
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            // Both halves of the quad, like the triangles of the two caps, wind counterclockwise
            // seen from outside, so the face normals agree in direction across the sphere.
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    for (int j = 0; j < segs; ++j) tris.push_back({south, id(rings - 1, j + 1), id(rings - 1, j)});
    m.SetFaceArraySize(int(tris.size()));
    for (std::size_t f = 0; f < tris.size(); ++f) {
        ReTriangle t;
        t.m_nID = int(f);
        t.SetThreeVerticesID(tris[f][0], tris[f][1], tris[f][2]);
        m.SetFaceAt(int(f), t);
    }
    m.ReCalculateFaceNormal();
}

void BM_MeshDeviation1M(benchmark::State& state)
{
    ReMesh ref, target;
    // Gives 999696 triangles; the target below has 1000002 vertices. The 0.002 gap between the
    // radii is four times the noise deviation of 0.0005.
    MakeSphere(ref, 707, 708, 1.0, 0.0005, 1);       // about 1 M triangles
    MakeSphere(target, 1001, 1000, 1.002, 0.0005, 2);  // about 1 M vertices
    ReMeshDeviationParams p;
    p.threads = int(state.range(0));
    for (auto _ : state) {
        ReMeshDeviationResult r = ComputeMeshDeviation(ref, target, p);
        benchmark::DoNotOptimize(r.deviations.data());
    }
    state.counters["triangles"] = ref.GetNumOfFaces();
    state.counters["vertices"] = target.GetNumOfVertices();
}
BENCHMARK(BM_MeshDeviation1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

// The sphere is made once outside the loop; each iteration times building a tree over it and
// destroying that tree.
void BM_TriangleTreeBuild1M(benchmark::State& state)
{
    ReMesh ref;
    MakeSphere(ref, 707, 708, 1.0, 0.0005, 1);
    for (auto _ : state) {
        ReTriangleTree tree(ref, int(state.range(0)));
        benchmark::DoNotOptimize(tree.GetNumOfTriangles());
    }
}
BENCHMARK(BM_TriangleTreeBuild1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
OMBRIX_BENCHMARK_MAIN()
