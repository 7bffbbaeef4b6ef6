// Archive throughput of the kernel's bulk entities: point clouds, and a model
// holding a grid mesh, saved to memory and loaded back.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <memory>

#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"

namespace {

// Points fill rows of 1000 along x, with y counting the rows and z cycling through 0 to 6: point
// 2500 lands at (500, 2, 1). The coordinates depend on the index alone, so equal n gives equal
// clouds.
std::unique_ptr<RePointCloud> MakeCloud(int n)
{
    auto cloud = std::make_unique<RePointCloud>();
    cloud->SetNumOfPoints(n);
    for (int i = 0; i < n; ++i) {
        RePointCloudPoint& p = cloud->GetPointAt(i);
        p.Set(float(i % 1000), float(i / 1000), float(i % 7));
        p.SetNormal(0, 0, 1);
    }
    return cloud;
}

void BM_CloudSave(benchmark::State& state)
{
    auto cloud = MakeCloud(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new writer per iteration keeps the archive from growing across iterations; its
        // construction and destruction are part of the timed work.
        ReArchiveWriter ar;
        ReSaveObject(ar, *cloud);
        bytes = ar.Size();
        benchmark::DoNotOptimize(ar.Buffer().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes/point"] = double(bytes) / double(state.range(0));
}

// The archive is written once, before the timed loop, so the figure covers loading without saving.
void BM_CloudLoad(benchmark::State& state)
{
    auto cloud = MakeCloud(static_cast<int>(state.range(0)));
    ReArchiveWriter ar;
    ReSaveObject(ar, *cloud);
    for (auto _ : state) {
        // Each iteration needs its own reader over the shared buffer, so that every load starts
        // from the beginning of the archive.
        ReArchiveReader in(ar.Buffer());
        // The loaded object is destroyed at the end of the iteration, so freeing it counts towards
        // the load time.
        std::unique_ptr<ReObject> back(ReLoadObject(in));
        if (!back)
            state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ar.Size()));
}

// A model with one n x n vertex grid mesh (2 (n-1)^2 triangles).
std::unique_ptr<ReModel> MakeModel(int n)
{
    auto model = std::make_unique<ReModel>();
    auto* mesh = new ReMesh;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            mesh->AddVertex(RePoint<float>(float(x), float(y), 0.f));
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // v is the cell's corner with the smallest x and y. For n = 3, x = 1, y = 1 it is 4,
            // giving faces (4, 5, 7) and (5, 8, 7): they share the diagonal 5-7 and both wind
            // counterclockwise seen from +z.
            const int v = y * n + x;
            mesh->AddFace(v, v + 1, v + n);
            mesh->AddFace(v + 1, v + n + 1, v + n);
        }
    // Runs only after both loops, since the edges come from the finished vertex and face lists.
    mesh->CalculateEdgesFromFacesAndVertices();
    model->AddEntity(mesh);
    return model;
}

void BM_ModelRoundTrip(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto model = MakeModel(n);
    std::size_t bytes = 0;
    for (auto _ : state) {
        ReArchiveWriter ar;
        ReSaveObject(ar, *model);
        bytes = ar.Size();
        ReArchiveReader in(ar.Buffer());
        std::unique_ptr<ReObject> back(ReLoadObject(in));
        if (!back)
            state.SkipWithError("load failed");
    }
    // The 2LL factor makes the product 64-bit. The registered sizes 225 and 708 give 100352 and
    // 999698 triangles.
    const int64_t triangles = 2LL * (n - 1) * (n - 1);
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["bytes/triangle"] = double(bytes) / double(triangles);
}

}  // namespace

BENCHMARK(BM_CloudSave)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CloudLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ModelRoundTrip)->Arg(225)->Arg(708)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

OMBRIX_BENCHMARK_MAIN()
