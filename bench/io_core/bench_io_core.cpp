// Point text files into merged point clouds, and triangle soups into welded
// indexed meshes with topology, on millions of elements.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <random>
#include <string>

#include "io/ioFileReadWrite.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

namespace fs = std::filesystem;

namespace {

// n points on a jittered grid, one "x y z" line each (about 30 bytes).
fs::path PointFile(long n)
{
    // The name carries the point count, so each size has its own file. A file already there is
    // reused by later runs, so a change to the generator below has no effect until the old file is
    // deleted.
    const fs::path p = fs::temp_directory_path() / ("io_core_bench_" + std::to_string(n) + ".xyz");
    if (fs::exists(p)) return p;
    FILE* f = std::fopen(p.c_str(), "w");
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(0.0f, 0.001f);
    const long side = 2000;
    // Rows of 2000 points, 0.1 apart: i = 4001 is column 1, row 2, near (0.1, 0.2). The x and y
    // jitter stays within 0.001, far below the spacing, so neighbours remain distinct.
    for (long i = 0; i < n; ++i)
        std::fprintf(f, "%.4f %.4f %.4f\n", (i % side) * 0.1f + jitter(rng), (i / side) * 0.1f + jitter(rng),
                     jitter(rng) * 100);
    std::fclose(f);
    return p;
}

// Second argument: reader threads (0 picks by the machine, 1 is one thread).
void BM_ReadXyz(benchmark::State& state)
{
    const long n = state.range(0);
    const fs::path p = PointFile(n);
    // The file is made and measured before the loop, so neither step is timed.
    const auto bytes = fs::file_size(p);
    for (auto _ : state) {
        ioFileReadWrite_c r;
        r.m_dUnitFactor = 1.0;
        r.m_nReadThreads = static_cast<int>(state.range(1));
        // The reader takes its text from m_File, so this must come before ReadPointTextFile; the
        // name passed there is empty.
        r.m_File.Open(p.wstring().c_str(), CFile::modeRead | CFile::typeText);
        if (r.ReadPointTextFile(L"") != 1) state.SkipWithError("no cloud");
        benchmark::DoNotOptimize(r.m_vecEntities.front());
        // The entities are raw pointers that this loop has to free. It runs inside the timed
        // region, so their destruction counts towards the result.
        for (ReEntity* e : r.m_vecEntities) delete e;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["points"] = static_cast<double>(n);
}
// Iterations(3) fixes the number of passes instead of letting the library repeat until its minimum
// time is reached.
BENCHMARK(BM_ReadXyz)
    ->Args({1000000, 0})
    ->Args({5000000, 0})
    ->Args({5000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

// Coincident-point merge of a list with every point twice (the IGES path).
void BM_BuildPointCloud(benchmark::State& state)
{
    std::list<RePoint<float>> points;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (long i = 0; i < state.range(0); ++i) points.emplace_back(u(rng), u(rng), u(rng));
    // Appending to a std::list leaves its iterators valid, so the walk can copy the first half
    // while the list grows. It stops at twice the count: 2000000 points become 4000000, each copy
    // 2000000 places after its original.
    for (auto it = points.begin(); points.size() < static_cast<std::size_t>(2 * state.range(0)); ++it)
        points.push_back(*it);
    for (auto _ : state) {
        ioFileReadWrite_c r;
        r.m_dUnitFactor = 1.0;
        r.m_nReadThreads = static_cast<int>(state.range(1));
        std::unique_ptr<RePointCloud> c(r.BuildPointCloud(points));
        // The merge must return exactly the original count, half of what went in; another number
        // means points were lost or duplicates kept.
        if (!c || c->GetNumOfPoints() != state.range(0)) state.SkipWithError("wrong merge");
    }
    state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_BuildPointCloud)->Args({2000000, 0})->Args({2000000, 1})->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

// A grid of quads as a triangle soup: 2 * side^2 triangles.
std::list<TriangleRecord> GridSoup(long triangles)
{
    std::list<TriangleRecord> soup;
    // For 2000000 triangles the side is sqrt(1000000) = 1000, which gives the full number. Other
    // requests round down: 5 gives side 1 and 2 triangles.
    const long side = static_cast<long>(std::sqrt(triangles / 2.0));
    for (long y = 0; y < side; ++y)
        for (long x = 0; x < side; ++x) {
            TriangleRecord a, b;
            // The two triangles share the diagonal from (x + 1, y) to (x, y + 1). Whole-number
            // coordinates of this size are exact in float, so corners shared by neighbouring cells
            // are bit-identical.
            a.m_Corner[0].Set(float(x), float(y), 0);
            a.m_Corner[1].Set(float(x + 1), float(y), 0);
            a.m_Corner[2].Set(float(x), float(y + 1), 0);
            b.m_Corner[0].Set(float(x + 1), float(y), 0);
            b.m_Corner[1].Set(float(x + 1), float(y + 1), 0);
            b.m_Corner[2].Set(float(x), float(y + 1), 0);
            soup.push_back(a);
            soup.push_back(b);
        }
    return soup;
}

// The soup is built once outside the timing. The welded mesh is released at the end of each pass,
// so its destruction is timed along with the weld.
void BM_WeldSoup(benchmark::State& state)
{
    const std::list<TriangleRecord> soup = GridSoup(state.range(0));
    for (auto _ : state) {
        ioFileReadWrite_c r;
        r.m_dUnitFactor = 1.0;
        BYTE tex = 0;
        std::unique_ptr<ReMesh> m(r.BuildWeldedMesh(soup, tex));
        if (!m) state.SkipWithError("no mesh");
        benchmark::DoNotOptimize(m->GetNumOfEdges());
    }
    // Reports the triangles really made, which can be fewer than the argument asked for.
    state.counters["triangles"] = static_cast<double>(soup.size());
}
BENCHMARK(BM_WeldSoup)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

OMBRIX_BENCHMARK_MAIN()
