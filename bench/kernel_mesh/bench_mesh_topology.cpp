// Topology building speed and memory: ReMesh and ReHEMesh against OpenMesh's
// half-edge structure, from the same indexed triangles.
//
// Reported per run: triangles per second (items_per_second) and heap bytes per
// triangle held by the finished structure (bytes_per_tri, from mallinfo2).
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <malloc.h>

#include <array>
#include <cmath>
#include <vector>

#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"

#ifdef HAVE_OPENMESH
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#endif

namespace {

// Generates a grid or a sphere as plain index arrays and times how fast the mesh structures build
// from it and how fast single passes run on a finished mesh. Shape makes each kind and size once
// and keeps it, so generating it stays outside the timed loops. The build benchmarks create a new
// mesh in every iteration and compare heap readings around it. The pass benchmarks build one mesh
// first and run on it again and again, so an iteration sees what the one before it left. Sizes
// supplies the two arguments that the benchmarks read as kind and approximate triangle count.
struct Indexed {
    std::vector<std::array<float, 3>> pts;
    std::vector<std::array<int, 3>> tris;
};

// A grid of about n triangles (two per square).
Indexed Grid(int n)
{
    // Two triangles per square give side = sqrt(n / 2), rounded down: n = 100000 gives 223 squares
    // a side and 99458 triangles. The lower bound of 1 keeps at least one square for tiny n.
    const int side = std::max(1, static_cast<int>(std::sqrt(n / 2.0)));
    Indexed m;
    // Both loops run to side inclusive, because a row of squares has one more vertex than squares.
    // The row-by-row order is what id() relies on.
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i) m.pts.push_back({float(i), float(j), 0.0f});
    const auto id = [side](int i, int j) { return j * (side + 1) + i; };
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            // Both triangles run counterclockwise seen from +z and use their shared diagonal in
            // opposite directions, so the grid is consistently oriented.
            m.tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

// A closed latitude-longitude sphere of about n triangles.
Indexed Sphere(int n)
{
    // The triangle count comes out as 4 * rings * (rings - 1): n = 100000 gives 158 rings and
    // 99224 triangles. At least 3 rings leave one band of squares between the two caps.
    const int rings = std::max(3, static_cast<int>(std::sqrt(n / 4.0)));
    const int segs = 2 * rings;
    Indexed m;
    const double pi = 3.14159265358979323846;
    m.pts.push_back({0, 0, 1});
    // Rings 0 and rings are the poles, which are single vertices pushed before and after this
    // loop; a full ring there would make zero-area triangles.
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double th = pi * i / rings, ph = 2 * pi * j / segs;
            m.pts.push_back({float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)), float(std::cos(th))});
        }
    m.pts.push_back({0, 0, -1});
    const int south = static_cast<int>(m.pts.size()) - 1;
    // The leading 1 skips the north pole. The modulo sends j = segs back to the ring's first
    // vertex, so the sphere closes without a doubled seam.
    const auto id = [segs](int r, int j) { return 1 + (r - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j) m.tris.push_back({0, id(1, j), id(1, j + 1)});
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            m.tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    // The ring vertices are taken in reverse order compared with the north cap, which keeps this
    // cap facing outward too.
    for (int j = 0; j < segs; ++j) m.tris.push_back({south, id(rings - 1, j + 1), id(rings - 1, j)});
    return m;
}

// The reference points into a vector that may move its elements when a new shape is added. Use it
// up before asking for another shape; the benchmarks here hold one at a time.
const Indexed& Shape(int kind, int n)
{
    static std::vector<std::pair<std::pair<int, int>, Indexed>> cache;
    for (auto& c : cache)
        if (c.first == std::make_pair(kind, n)) return c.second;
    cache.push_back({{kind, n}, kind == 0 ? Grid(n) : Sphere(n)});
    return cache.back().second;
}

// Callers subtract two readings, so whatever was allocated before the first one, such as the
// cached shapes, cancels out.
size_t HeapInUse()
{
    // Small blocks from the arenas plus the large blocks mapped on their own.
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Ids are set equal to array positions because the triangles name their corners by index. Vertices
// and faces keep a pointer to m, so m has to stay where it is while they are used. No edges exist
// until the caller computes them.
void FillReMesh(ReMesh& m, const Indexed& s)
{
    const int nV = static_cast<int>(s.pts.size()), nF = static_cast<int>(s.tris.size());
    m.SetVertexArraySize(nV);
    for (int i = 0; i < nV; ++i) {
        ReVertex& v = m.GetVertexAt(i);
        v.Set(s.pts[i][0], s.pts[i][1], s.pts[i][2]);
        v.m_nID = i;
        v.SetParentMesh(&m);
    }
    m.SetFaceArraySize(nF);
    for (int i = 0; i < nF; ++i) {
        ReTriangle& t = m.GetFaceAt(i);
        t.SetThreeVerticesID(s.tris[i][0], s.tris[i][1], s.tris[i][2]);
        t.m_nID = i;
        t.SetParentMesh(&m);
    }
}

// Mesh arrays filled from the indexed triangles, then edges and adjacency;
// threads: 0 lets the mesh choose (one per hardware thread on large meshes), 1 is serial.
void RunReMesh(benchmark::State& state, int threads)
{
    const Indexed& s = Shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    double bytes = 0;
    for (auto _ : state) {
        // Read before the mesh is constructed, so the figure covers its vertex and face arrays as
        // well as the edges and adjacency.
        const size_t before = HeapInUse();
        ReMesh m;
        m.m_nBuildThreads = threads;
        FillReMesh(m, s);
        if (m.CalculateEdgesFromFacesAndVertices(nullptr, false) != 1) state.SkipWithError("build failed");
        // Taken while m is still alive. Each iteration overwrites it, so the counter reports the
        // last one; m's destruction at the end of the body is part of the timed iteration.
        bytes = double(HeapInUse() - before);
        benchmark::DoNotOptimize(m.GetNumOfEdges());
    }
    // Uses the shape's real triangle count, not the rounded request in range(1); otherwise the
    // rate would be slightly off.
    state.SetItemsProcessed(state.iterations() * int64_t(s.tris.size()));
    state.counters["bytes_per_tri"] = bytes / double(s.tris.size());
    state.counters["tris"] = double(s.tris.size());
}

void BM_ReMesh(benchmark::State& state)
{
    RunReMesh(state, 0);
}

void BM_ReMeshOneThread(benchmark::State& state)
{
    RunReMesh(state, 1);
}

// Edges and adjacency only, on a mesh whose arrays are already filled (one thread).
void BM_ReMeshEdgesOnly(benchmark::State& state)
{
    const Indexed& s = Shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ReMesh m;
    m.m_nBuildThreads = 1;
    FillReMesh(m, s);
    for (auto _ : state) {
        // From the second iteration on, the mesh already holds the edges of the previous call, so
        // this times a rebuild rather than a first build.
        if (m.CalculateEdgesFromFacesAndVertices(nullptr, false) != 1) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(m.GetNumOfEdges());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.tris.size()));
}

// The operations that run on every imported mesh, on a built mesh: the
// analysis (non-manifold flags, boundary loops, pieces) and outward
// orientation after every other face was flipped.
void BM_ReMeshAnalysis(benchmark::State& state)
{
    const Indexed& s = Shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ReMesh m;
    FillReMesh(m, s);
    m.CalculateEdgesFromFacesAndVertices(nullptr, false);
    for (auto _ : state) benchmark::DoNotOptimize(m.Analysis(0));
    state.SetItemsProcessed(state.iterations() * int64_t(s.tris.size()));
}

void BM_ReMeshMakeNormalOutward(benchmark::State& state)
{
    const Indexed& s = Shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ReMesh m;
    FillReMesh(m, s);
    m.CalculateEdgesFromFacesAndVertices(nullptr, false);
    for (auto _ : state) {
        // The flips are kept out of the timing. They are repeated before every iteration because
        // otherwise later ones would start from the faces the previous call had already oriented.
        state.PauseTiming();
        for (int f = 0; f < m.GetNumOfFaces(); f += 2) m.GetFaceAt(f).Flip();
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.MakeNormalOutward());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.tris.size()));
}

// The passes that run after every import and every reopen, each on its own
// on a built mesh; threads as in RunReMesh.
template <class Pass>
void RunPass(benchmark::State& state, int threads, Pass pass)
{
    // The build below happens before the loop and is not timed; only pass() is.
    const Indexed& s = Shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ReMesh m;
    m.m_nBuildThreads = threads;
    FillReMesh(m, s);
    if (m.CalculateEdgesFromFacesAndVertices(nullptr, false) != 1) state.SkipWithError("build failed");
    for (auto _ : state) pass(m);
    state.SetItemsProcessed(state.iterations() * int64_t(s.tris.size()));
}

void DetectNonManifoldPass(ReMesh& m)
{
    benchmark::DoNotOptimize(m.DetectNonManifold());
}
void AnalysisPass(ReMesh& m)
{
    benchmark::DoNotOptimize(m.Analysis(0));
}
// Import orients meshes that are mostly right already.
void SetNormalOutwardPass(ReMesh& m)
{
    // No faces are flipped first, unlike in BM_ReMeshMakeNormalOutward, so the sphere arrives
    // already wound outward.
    benchmark::DoNotOptimize(m.SetNormalOutward());
}
// Nothing to delete: the common case on import.
void DeleteBadTrianglesPass(ReMesh& m)
{
    benchmark::DoNotOptimize(m.DeleteBadTriangles());
}
void CalculateBoxPass(ReMesh& m)
{
    m.CalculateBox();
    benchmark::DoNotOptimize(m.GetMinMaxBox());
}
// Fresh vertex and face arrays of the mesh's size.
void ArraysPass(ReMesh& m)
{
    // Only the sizes and the thread setting come from m, which stays unchanged. Freeing the new
    // arrays on return counts toward the pass.
    ReMesh fresh;
    fresh.m_nBuildThreads = m.m_nBuildThreads;
    fresh.SetVertexArraySize(m.GetNumOfVertices());
    fresh.SetFaceArraySize(m.GetNumOfFaces());
    benchmark::DoNotOptimize(fresh.GetFaceArray());
}

// Pastes the name into both benchmarks and the function they run: PASS_BENCH(Arrays) defines
// BM_Arrays and BM_ArraysOneThread, both calling ArraysPass. A new pass therefore needs a function
// named with the Pass suffix.
#define PASS_BENCH(Name)                                                                     \
    void BM_##Name(benchmark::State& state) { RunPass(state, 0, Name##Pass); }               \
    void BM_##Name##OneThread(benchmark::State& state) { RunPass(state, 1, Name##Pass); }
PASS_BENCH(DetectNonManifold)
PASS_BENCH(Analysis)
PASS_BENCH(SetNormalOutward)
PASS_BENCH(DeleteBadTriangles)
PASS_BENCH(CalculateBox)
PASS_BENCH(Arrays)
#undef PASS_BENCH

// Half-edge mesh built straight from the indexed triangles.
void BM_ReHEMesh(benchmark::State& state)
{
    const Indexed& s = Shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<double> xyz;
    std::vector<int> idx;
    // The flattening and the widening to double are done before the loop, so neither their time
    // nor their memory enters the figures.
    for (const auto& p : s.pts) xyz.insert(xyz.end(), {double(p[0]), double(p[1]), double(p[2])});
    for (const auto& t : s.tris) idx.insert(idx.end(), {t[0], t[1], t[2]});
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        ReHEMesh m;
        if (!m.BuildFromTriangles(static_cast<int>(s.pts.size()), xyz.data(), static_cast<int>(s.tris.size()),
                                  idx.data()))
            state.SkipWithError("build failed");
        bytes = double(HeapInUse() - before);
        benchmark::DoNotOptimize(m.GetNumOfHalfEdges());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.tris.size()));
    state.counters["bytes_per_tri"] = bytes / double(s.tris.size());
}

#ifdef HAVE_OPENMESH
struct OMTraits : public OpenMesh::DefaultTraits {
};
using OMMesh = OpenMesh::TriMesh_ArrayKernelT<OMTraits>;

void BM_OpenMesh(benchmark::State& state)
{
    const Indexed& s = Shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        OMMesh m;
        // A closed triangle mesh has 3/2 edges per face; an open one has more, which the added
        // vertex count covers. The 223-square grid has 149633 edges and reserves 199363, so the
        // arrays need not grow while being filled.
        m.reserve(s.pts.size(), s.tris.size() * 3 / 2 + s.pts.size(), s.tris.size());
        std::vector<OMMesh::VertexHandle> vh;
        vh.reserve(s.pts.size());
        for (const auto& p : s.pts) vh.push_back(m.add_vertex(OMMesh::Point(p[0], p[1], p[2])));
        for (const auto& t : s.tris) m.add_face(vh[t[0]], vh[t[1]], vh[t[2]]);
        // The handle list is still allocated at this reading but belongs to the benchmark, not to
        // the mesh, so its bytes are taken off.
        bytes = double(HeapInUse() - before) - double(vh.capacity() * sizeof(OMMesh::VertexHandle));
        benchmark::DoNotOptimize(m.n_edges());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.tris.size()));
    state.counters["bytes_per_tri"] = bytes / double(s.tris.size());
}
#endif

void Sizes(benchmark::internal::Benchmark* b)
{
    // The order matters: kind must come first because the benchmarks read it as range(0). A run
    // labelled sphere:0 is the grid, sphere:1 the sphere.
    for (int kind : {0, 1})
        for (int n : {100000, 1000000, 4000000}) b->Args({kind, n});
    b->ArgNames({"sphere", "tris"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

// CPU time is taken for the whole process so that the work of the mesh's own threads is counted,
// while rates are based on wall time.
BENCHMARK(BM_ReMesh)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReMeshOneThread)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReMeshEdgesOnly)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReHEMesh)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReMeshAnalysis)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReMeshMakeNormalOutward)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DetectNonManifold)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DetectNonManifoldOneThread)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Analysis)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_AnalysisOneThread)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SetNormalOutward)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SetNormalOutwardOneThread)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DeleteBadTriangles)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DeleteBadTrianglesOneThread)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CalculateBox)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CalculateBoxOneThread)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Arrays)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ArraysOneThread)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
#ifdef HAVE_OPENMESH
BENCHMARK(BM_OpenMesh)->Apply(Sizes)->MeasureProcessCPUTime()->UseRealTime();
#endif

OMBRIX_BENCHMARK_MAIN()
