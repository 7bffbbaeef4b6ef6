// Import of a 2 M-triangle binary STL: the STL reader alone, and File > Open
// through the add-in in the headless host (worker, progress polling, welded
// mesh, bad-triangle clean-up, feature in the tree, view set-up).  The
// difference is the add-in's overhead; the reader followed by the mesh passes
// the import runs shows how much of it is those passes.
#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/TalvexGlobals.h"
#include "common/TalvexModel.h"
#include "io/ioImportContext.h"
#include "io/ioStlFile.h"
#include "kernel/ReMesh.h"
#include "kestora/host.h"

#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::temp_directory_path() / ("ombrix-filecmds-bench-" + std::to_string(::getpid()));

// A 1001 x 1001 vertex height field: 2 000 000 triangles, 100 MB.
const fs::path& LargeStl()
{
    static const fs::path path = [] {
        fs::create_directories(kDir);
        const fs::path p = kDir / "grid.stl";
        const int n = 1000;
        std::ofstream out(p, std::ios::binary);
        char header[80] = {};
        out.write(header, 80);
        const std::uint32_t count = 2u * n * n;
        out.write(reinterpret_cast<const char*>(&count), 4);
        std::vector<char> row(static_cast<size_t>(2 * n) * 50);
        auto z = [](int i, int j) { return static_cast<float>(((i * 7 + j * 13) % 17) * 0.01); };
        for (int i = 0; i < n; ++i) {
            char* at = row.data();
            for (int j = 0; j < n; ++j) {
                const float a[3] = {float(i), float(j), z(i, j)}, b[3] = {float(i + 1), float(j), z(i + 1, j)},
                            c[3] = {float(i + 1), float(j + 1), z(i + 1, j + 1)},
                            d[3] = {float(i), float(j + 1), z(i, j + 1)};
                const float* tris[2][3] = {{a, b, c}, {a, c, d}};
                for (const auto& tri : tris) {
                    std::memset(at, 0, 50);
                    for (int k = 0; k < 3; ++k)
                        std::memcpy(at + 12 + 12 * k, tri[k], 12);
                    at += 50;
                }
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
        return p;
    }();
    return path;
}

// The STL reader into a fresh model, then `after` on the model; freeing the
// mesh is not timed (it is not part of File > Open either).
template <class After>
void TimeStlReader(benchmark::State& state, After after)
{
    const fs::path& path = LargeStl();
    for (auto _ : state) {
        auto model = std::make_unique<CTalvexModel>();
        ioImportContext ctx;
        ctx.m_pModel = model.get();
        ctx.m_dUnitFactor = 0.001;
        ctx.m_bBinaryFile = 1;
        benchmark::DoNotOptimize(ReadStlFile(ctx, path.wstring()));
        if (model->m_Model.GetNumOfMeshes() != 1) {
            state.SkipWithError("no mesh read");
            break;
        }
        after(*model);
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}

void BM_StlReaderAlone(benchmark::State& state)
{
    TimeStlReader(state, [](CTalvexModel&) {});
    state.SetLabel("2 M triangles");
}
BENCHMARK(BM_StlReaderAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

// The reader followed by the mesh passes every import runs after it (the
// bad-triangle clean-up and the analysis when the feature is added): what
// File > Open costs beyond this is the add-in's own share.
void BM_StlReaderAndMeshPasses(benchmark::State& state)
{
    TimeStlReader(state, [](CTalvexModel& model) {
        ReMesh* mesh = model.m_Model.GetMesh(0);
        mesh->DeleteBadTriangles();
        model.m_Model.ClearSelectedFlag();
        benchmark::DoNotOptimize(mesh->Analysis(0));
    });
    state.SetLabel("2 M triangles, clean-up and analysis");
}
BENCHMARK(BM_StlReaderAndMeshPasses)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

void BM_FileOpenThroughAddin(benchmark::State& state)
{
    const fs::path& path = LargeStl();
    ::setenv("OMBRIX_REGISTRY", (kDir / "registry").c_str(), 1);
    kestora::Host host;
    std::string error;
    if (!host.RegisterAddinLibrary(fs::path(OMBRIX_BIN_DIR) / "Talvex.so", &error) ||
        !host.ConnectRegisteredAddins(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!host.OpenThroughAddin(path, &error) || host.AddinFeatureCount() != 1)
            state.SkipWithError(error.c_str());
        state.PauseTiming();
        host.Close(&error);
        state.ResumeTiming();
    }
    state.SetLabel("2 M triangles, File > Open to feature in the tree");
}
BENCHMARK(BM_FileOpenThroughAddin)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ombrix_bench::RunBenchmarks();
    benchmark::Shutdown();
    g_pKestoraApp.Release();
    std::error_code ec;
    fs::remove_all(kDir, ec);
    return 0;
}
