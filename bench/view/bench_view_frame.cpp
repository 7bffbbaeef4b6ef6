// One frame of the part's view in shaded mode, host included (background,
// the add-in's repaint, read-back of the picture), for a 1 M- and a
// 5 M-triangle mesh and a 5 M-point cloud; beside it, on the same OSMesa
// context, the host's frame of an empty part and a bare glDrawElements of
// the same triangles from prebuilt arrays (client arrays, and buffer
// objects), lit by the same two lights.  The add-in's share of a frame is
// the mesh frame less the empty frame, to be set beside the bare draw of the
// same size in the same run.  first_frame_ms is the frame that prepares the
// data; peak_MB the process's resident high-water mark.
#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/TalvexGlobals.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::temp_directory_path() / ("ombrix-view-bench-" + std::to_string(::getpid()));
constexpr int kWidth = 800, kHeight = 600;

double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A UV sphere of about `triangles` triangles, radius 100.
struct SphereData {
    std::vector<float> positions, normals;
    std::vector<unsigned> corners;
};

SphereData MakeSphere(long triangles)
{
    const int stacks = static_cast<int>(std::sqrt(triangles / 4.0)), slices = 2 * stacks;
    SphereData s;
    const double pi = std::acos(-1.0);
    for (int i = 0; i <= stacks; ++i)
        for (int j = 0; j <= slices; ++j) {
            const double phi = pi * i / stacks, theta = 2 * pi * j / slices;
            const double n[3] = {std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta), std::cos(phi)};
            for (int k = 0; k < 3; ++k) {
                s.positions.push_back(static_cast<float>(100 * n[k]));
                s.normals.push_back(static_cast<float>(n[k]));
            }
        }
    auto id = [&](int i, int j) { return static_cast<unsigned>(i * (slices + 1) + j); };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            s.corners.insert(s.corners.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            s.corners.insert(s.corners.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return s;
}

ReMesh* MeshOf(const SphereData& s)
{
    auto* mesh = new ReMesh;
    const int nv = static_cast<int>(s.positions.size() / 3), nf = static_cast<int>(s.corners.size() / 3);
    mesh->SetVertexArraySize(nv);
    for (int v = 0; v < nv; ++v)
        mesh->GetVertexAt(v).Set(s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2]);
    mesh->SetFaceArraySize(nf);
    for (int f = 0; f < nf; ++f)
        mesh->GetFaceAt(f).SetThreeVerticesID(static_cast<int>(s.corners[3 * f]), static_cast<int>(s.corners[3 * f + 1]),
                                               static_cast<int>(s.corners[3 * f + 2]));
    mesh->SetShown(1);
    mesh->SetColor(170, 150, 120);
    mesh->CalculateBox();
    return mesh;
}

// The host with the add-in, one part, its view 800 x 600.
struct Bench {
    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;

    bool Start()
    {
        fs::create_directories(kDir);
        ::setenv("OMBRIX_REGISTRY", (kDir / "registry").c_str(), 1);
        kestora::HostOptions options;
        options.viewWidth = kWidth;
        options.viewHeight = kHeight;
        host = std::make_unique<kestora::Host>(options);
        if (!host->RegisterAddinLibrary(fs::path(OMBRIX_BIN_DIR) / "Talvex.so", &error) ||
            !host->ConnectRegisteredAddins(&error) || !host->NewPart(&error))
            return false;
        FindPartDocument(host->ActiveDocument(), &part);
        host->ActiveDocument()->HideReferencePlanes();
        return part != nullptr;
    }
    bool Frame()
    {
        std::vector<std::uint8_t> rgba;
        return host->RenderActiveView(kWidth, kHeight, rgba, &error);
    }
    ~Bench()
    {
        if (host)
            host->Close(&error);
    }
};

void Run(benchmark::State& state, const char* label, const std::function<void(Bench&)>& fill)
{
    Bench bench;
    if (!bench.Start()) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    fill(bench);
    // The first frame prepares the add-in's data; the timed ones only draw.
    const auto first = std::chrono::steady_clock::now();
    bench.Frame();
    const double prepare = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    bench.Frame();
    for (auto _ : state)
        if (!bench.Frame())
            state.SkipWithError(bench.error.c_str());
    state.counters["first_frame_ms"] = prepare * 1000;
    state.counters["peak_MB"] = PeakMegabytes();
    state.SetLabel(label);
}

void BM_FrameEmptyPart(benchmark::State& state)
{
    Run(state, "host frame, empty part", [](Bench&) {});
}

void BM_FrameMesh(benchmark::State& state)
{
    const long triangles = state.range(0);
    Run(state, "host frame, mesh shaded", [&](Bench& b) {
        ReMesh* mesh = MeshOf(MakeSphere(triangles));
        b.part->m_ScanModel.AddEntityIntoModel(mesh, L"", L"", 0, 1);
    });
}

void BM_FrameCloud(benchmark::State& state)
{
    const long points = state.range(0);
    Run(state, "host frame, point cloud", [&](Bench& b) {
        auto* cloud = new RePointCloud;
        cloud->SetNumOfPoints(static_cast<int>(points));
        const double golden = std::acos(-1.0) * (3 - std::sqrt(5.0));
        for (long i = 0; i < points; ++i) {
            const double z = 1 - 2 * (i + 0.5) / points, r = std::sqrt(1 - z * z), t = golden * i;
            cloud->GetPointAt(static_cast<int>(i)).Set(100 * r * std::cos(t), 100 * r * std::sin(t), 100 * z);
        }
        cloud->SetShown(1);
        cloud->CalculateBox();
        b.part->m_ScanModel.AddEntityIntoModel(cloud, L"", L"", 0, 1);
    });
}

// The bare draw on the view's own context (left current by the host's
// frame), with the host's matrices, lit by two lights as the add-in's is.
void BM_BareDrawElements(benchmark::State& state)
{
    const bool buffers = state.range(1) != 0;
    Bench bench;
    if (!bench.Start() || !bench.Frame()) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    const SphereData s = MakeSphere(state.range(0));
    GLuint ids[3] = {0, 0, 0};
    const void* vertices = s.positions.data();
    const void* normals = s.normals.data();
    const void* corners = s.corners.data();
    if (buffers) {
        glGenBuffers(3, ids);
        glBindBuffer(GL_ARRAY_BUFFER, ids[0]);
        glBufferData(GL_ARRAY_BUFFER, s.positions.size() * 4, s.positions.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, ids[1]);
        glBufferData(GL_ARRAY_BUFFER, s.normals.size() * 4, s.normals.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ids[2]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, s.corners.size() * 4, s.corners.data(), GL_STATIC_DRAW);
        vertices = normals = corners = nullptr;
    }
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glShadeModel(GL_SMOOTH);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    if (buffers)
        glBindBuffer(GL_ARRAY_BUFFER, ids[0]);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
    if (buffers)
        glBindBuffer(GL_ARRAY_BUFFER, ids[1]);
    glNormalPointer(GL_FLOAT, 0, normals);
    // One untimed draw: Mesa compiles its pipeline for the state on the first.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(s.corners.size()), GL_UNSIGNED_INT, corners);
    glFinish();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(s.corners.size()), GL_UNSIGNED_INT, corners);
        glFinish();
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (buffers)
        glDeleteBuffers(3, ids);
    state.counters["peak_MB"] = PeakMegabytes();
    state.SetLabel(buffers ? "bare glDrawElements, buffer objects" : "bare glDrawElements, client arrays");
}

}  // namespace

BENCHMARK(BM_FrameEmptyPart)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BareDrawElements)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrameMesh)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BareDrawElements)->Args({5000000, 0})->Args({5000000, 1})->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrameMesh)->Arg(5000000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrameCloud)->Arg(5000000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime()->UseRealTime();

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
