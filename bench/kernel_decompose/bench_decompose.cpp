// Region decomposition speed and memory: DecomposeMesh against CGAL's region
// growing (least-squares plane fit regions on the face graph) on the same
// scan-like mesh of a mechanical part (box, fillet, drilled and countersunk
// hole; vertex noise 0.02), at about 250 000, 500 000 and 1 000 000 faces.
//
// Reported per run: wall time (real_time), CPU time of the whole process over
// all its threads (cpu_time), peak memory the run added (peak_MB: the
// process's high-water resident size during the run above its size before
// it, from /proc/self), faces, regions found, faces per second, and the share
// of faces in the region matched to their surface (each of the part's nine
// surfaces matched to the region holding most of its faces, no region twice).
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <malloc.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Shape_detection/Region_growing/Region_growing.h>
#include <CGAL/Shape_detection/Region_growing/Region_growing_on_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "PartShapes.h"
#include "kernel/algo/MeshDecompose.h"
#include "kernel/ReMesh.h"

namespace {

constexpr double kNoise = 0.02;

// Resident size and its high-water mark, bytes.
std::size_t StatusBytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stoull(line.substr(k.size())) * 1024;
    return 0;
}

// Returns freed heap memory to the system (so a run cannot live on memory an
// earlier one freed) and starts a new high-water mark at the present
// resident size.
void ResetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Scan {
    part::PartMesh part;
    ReMesh mesh;
};

// The part meshed to about n faces (area of the part about 27 000 square units).
const Scan& ScanOf(int n)
{
    static std::map<int, std::unique_ptr<Scan>> cache;
    auto& s = cache[n];
    if (!s) {
        s = std::make_unique<Scan>();
        const double edge = std::sqrt(2.0 * 26900.0 / n);
        s->part = part::MakePart(edge, kNoise);
        part::ToReMesh(s->part, s->mesh);
    }
    return *s;
}

// Share of the faces lying in the region matched to their surface.
template <class Regions>
double MatchedShare(const part::PartMesh& p, const Regions& regions)
{
    std::vector<std::map<std::size_t, int>> count(part::kSurfaces);
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (auto f : regions[r]) ++count[p.label[static_cast<std::size_t>(f)]][r];
    // Greedy: the largest (surface, region) counts first.
    std::vector<std::tuple<int, int, std::size_t>> pairs;
    for (int s = 0; s < part::kSurfaces; ++s)
        for (auto [r, n] : count[s]) pairs.push_back({n, s, r});
    std::sort(pairs.rbegin(), pairs.rend());
    std::vector<char> surfaceUsed(part::kSurfaces, 0);
    std::map<std::size_t, char> regionUsed;
    double matched = 0.0;
    for (auto [n, s, r] : pairs) {
        if (surfaceUsed[s] || regionUsed[r]) continue;
        surfaceUsed[s] = regionUsed[r] = 1;
        matched += n;
    }
    return matched / double(p.tris.size());
}

void Report(benchmark::State& state, std::size_t faces, std::size_t regions, std::size_t before, double share)
{
    state.counters["faces"] = double(faces);
    state.counters["regions"] = double(regions);
    state.counters["matched"] = share;
    state.counters["peak_MB"] = double(StatusBytes("VmHWM") - before) / 1048576.0;
    state.counters["faces_per_s"] = benchmark::Counter(double(faces) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DecomposeMesh(benchmark::State& state)
{
    const Scan& s = ScanOf(static_cast<int>(state.range(0)));
    MeshDecompositionParams params;
    params.threads = static_cast<int>(state.range(1));
    std::size_t regions = 0, before = 0;
    double share = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        before = StatusBytes("VmRSS");
        state.ResumeTiming();
        const MeshDecompositionResult r = DecomposeMesh(s.mesh, nullptr, params);
        state.PauseTiming();
        if (r.status != ReAlgoStatus::Done) state.SkipWithError("decomposition failed");
        regions = r.regions.size();
        share = MatchedShare(s.part, r.regions);
        state.ResumeTiming();
    }
    Report(state, s.part.tris.size(), regions, before, share);
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using FaceRange = SurfaceMesh::Face_range;
using NeighborQuery = CGAL::Shape_detection::Polygon_mesh::One_ring_neighbor_query<SurfaceMesh>;
using RegionType = CGAL::Shape_detection::Polygon_mesh::Least_squares_plane_fit_region<Kernel, SurfaceMesh>;
using Sorting = CGAL::Shape_detection::Polygon_mesh::Least_squares_plane_fit_sorting<Kernel, SurfaceMesh, NeighborQuery>;
using RegionGrowing = CGAL::Shape_detection::Region_growing<FaceRange, NeighborQuery, RegionType, Sorting::Seed_map>;

// CGAL's region growing as its documentation runs it on a polygon mesh:
// seeds sorted by local plane fit quality, regions grown while faces stay
// within the distance (three noise levels) and angle (25 degrees) of the
// region's least-squares plane, regions of fewer than 50 faces dropped.
void BM_CgalRegionGrowing(benchmark::State& state)
{
    const Scan& s = ScanOf(static_cast<int>(state.range(0)));
    SurfaceMesh mesh;
    std::vector<SurfaceMesh::Vertex_index> v;
    v.reserve(s.part.pts.size());
    for (const auto& p : s.part.pts) v.push_back(mesh.add_vertex(Kernel::Point_3(float(p[0]), float(p[1]), float(p[2]))));
    for (const auto& t : s.part.tris) mesh.add_face(v[t[0]], v[t[1]], v[t[2]]);
    std::size_t regions = 0, before = 0;
    double share = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        before = StatusBytes("VmRSS");
        state.ResumeTiming();
        const FaceRange faceRange = faces(mesh);
        NeighborQuery neighbors(mesh);
        const auto points = get(CGAL::vertex_point, mesh);
        RegionType region(mesh, 3.0 * kNoise, 25.0, 50, points);
        Sorting sorting(mesh, neighbors, points);
        sorting.sort();
        RegionGrowing growing(faceRange, neighbors, region, sorting.seed_map());
        std::vector<std::vector<std::size_t>> found;
        growing.detect(std::back_inserter(found));
        state.PauseTiming();
        regions = found.size();
        share = MatchedShare(s.part, found);  // faces were added in order: face index = face id
        state.ResumeTiming();
    }
    Report(state, s.part.tris.size(), regions, before, share);
}

}  // namespace

// Sizes, then threads (0: by size, one per hardware thread here; 1: serial).
BENCHMARK(BM_DecomposeMesh)
    ->ArgsProduct({{250000, 500000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);
BENCHMARK(BM_CgalRegionGrowing)
    ->Args({250000})
    ->Args({500000})
    ->Args({1000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);

OMBRIX_BENCHMARK_MAIN()
