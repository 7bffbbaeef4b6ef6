// Automatic surfacing speed and memory on a scan-like mesh of a mechanical
// part (box, fillet, drilled and countersunk hole; vertex noise 0.02) at
// about 50 000, 250 000 and 1 000 000 faces, beside CGAL's region growing on the
// same mesh:
//   BM_Segmentation     feature regions and the patch layout (the two steps
//                       before fitting), from the half-edge mesh;
//   BM_PatchSurfaces    one B-spline surface per patch (ms_per_patch);
//   BM_Conversion       triangle mesh to half-edge mesh;
//   BM_CgalRegionGrowing least-squares plane regions on the face graph;
//   BM_ScanSurfacing    the whole run (conversion splitting pinched vertices,
//                       regions, layout, surfaces) on the real free-form scan
//                       data/scans/pig.stl (scripts/fetch-scans; skipped
//                       when absent);
//   BM_CancelLatency    segmentation, layout and patch surfaces asked to stop
//                       after a delay (several delays spread over the run):
//                       the largest time from the stop request to the
//                       return.
// Reported per run: wall time (real_time), CPU time of the whole process
// over all threads (cpu_time), peak memory the run added (peak_MB: the
// process's high-water resident size during the run above its size before
// it, from /proc/self).
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <malloc.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Shape_detection/Region_growing/Region_growing.h>
#include <CGAL/Shape_detection/Region_growing/Region_growing_on_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "PartShapes.h"
#include "WeldedStl.h"
#include "kernel/algo/AutoSurfacing.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/algo/MeshWeld.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"
#include "kernel/ReSurface.h"

namespace {

// Also sets the scale of the tolerances below: 6 x 0.02 = 0.12 for the patch fit and 3 x 0.02 =
// 0.06 for the plane regions.
constexpr double kNoise = 0.02;

// Finds the line that starts with the key and a colon, and turns its kilobyte figure into bytes.
// stoull skips the blanks before the number and stops at the unit behind it. A key that is not
// found gives 0.
std::size_t StatusBytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stoull(line.substr(k.size())) * 1024;
    return 0;
}

void ResetPeak()
{
    // Free heap pages go back to the system first, because the next step sets the peak to the
    // current resident size. In the other order, memory freed by earlier runs would count in the
    // new peak.
    malloc_trim(0);
    // Writing 5 to this file makes Linux reset VmHWM to the present VmRSS.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One test part in three forms: the points and triangles it was made from, which also feed CGAL,
// the triangle mesh, and the half-edge mesh converted from it.
struct Scan {
    part::PartMesh part;
    ReMesh mesh;
    std::unique_ptr<ReHEMesh> he;
};

// Builds the part for a target face count on first use and keeps it until exit, so benchmarks with
// the same argument share it. The map has no lock, so calls must come from one thread at a time.
const Scan& ScanOf(int n)
{
    static std::map<int, std::unique_ptr<Scan>> cache;
    auto& s = cache[n];
    if (!s) {
        s = std::make_unique<Scan>();
        // The edge length falls with the square root of the count: about 1.04 for 50,000 faces,
        // 0.46 for 250,000 and 0.23 for 1,000,000, so four times the faces halve the edge.
        const double edge = std::sqrt(2.0 * 26900.0 / n);
        s->part = part::MakePart(edge, kNoise);
        part::ToReMesh(s->part, s->mesh);
        s->he = std::move(ConvertMeshToHalfEdge(s->mesh).mesh);
    }
    return *s;
}

// Must follow the timing loop directly, since VmHWM still rises with later allocations. As each
// iteration resets the peak and reads the size before it anew, the figure belongs to the last
// iteration.
void Peak(benchmark::State& state, std::size_t before, std::size_t faces)
{
    state.counters["faces"] = double(faces);
    state.counters["peak_MB"] = double(StatusBytes("VmHWM") - before) / 1048576.0;
}

void BM_Conversion(benchmark::State& state)
{
    const Scan& s = ScanOf(static_cast<int>(state.range(0)));
    std::size_t before = 0;
    for (auto _ : state) {
        // The reset and the baseline reading stay outside the timing. The baseline already holds
        // the cached parts, so the subtraction in Peak leaves them out.
        state.PauseTiming();
        ResetPeak();
        before = StatusBytes("VmRSS");
        state.ResumeTiming();
        // The result lives inside the loop body, so releasing the half-edge mesh is part of the
        // measured time.
        HalfEdgeConversionResult r = ConvertMeshToHalfEdge(s.mesh);
        if (r.status != ReAlgoStatus::Done) state.SkipWithError(r.reason.c_str());
    }
    Peak(state, before, s.part.tris.size());
}

void BM_Segmentation(benchmark::State& state)
{
    const Scan& s = ScanOf(static_cast<int>(state.range(0)));
    std::size_t before = 0, regions = 0, patches = 0, reported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        before = StatusBytes("VmRSS");
        state.ResumeTiming();
        // The layout takes the region label of each face, so the segmentation has to come first.
        const FeatureRegionResult r = SegmentFeatureRegions(*s.he);
        const PatchLayoutResult L = BuildPatchLayout(*s.he, r.faceRegion);
        // Checking and copying the figures is not timed. The clock resumes before the body ends,
        // so the release of both results is timed.
        state.PauseTiming();
        if (L.status != ReAlgoStatus::Done) state.SkipWithError("layout failed");
        regions = static_cast<std::size_t>(r.regionCount);
        patches = L.patches.size();
        reported = L.reported.size();
        state.ResumeTiming();
    }
    Peak(state, before, s.part.tris.size());
    state.counters["regions"] = double(regions);
    state.counters["patches"] = double(patches);
    state.counters["not_four_sided"] = double(reported);
}

void BM_PatchSurfaces(benchmark::State& state)
{
    const Scan& s = ScanOf(static_cast<int>(state.range(0)));
    // Regions and layout are computed once ahead of the loop, which leaves the fitting alone in
    // the measurement.
    const FeatureRegionResult r = SegmentFeatureRegions(*s.he);
    const PatchLayoutResult L = BuildPatchLayout(*s.he, r.faceRegion);
    std::size_t before = 0, failed = 0;
    double worst = 0, lastMs = 0;
    PatchSurfaceParams p;
    // Six noise levels: the largest of a million Gaussian offsets reaches
    // about five.
    p.tolerance = 6 * kNoise;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        before = StatusBytes("VmRSS");
        state.ResumeTiming();
        // A separate clock around the fit supplies ms_per_patch, which is therefore the time of
        // the last iteration and not an average.
        const auto t0 = std::chrono::steady_clock::now();
        const PatchSurfaceResult f = FitPatchSurfaces(*s.he, L, p);
        lastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        failed = f.failed.size();
        // Starts again from zero, so max_dist describes the last iteration, as the failed count
        // does.
        worst = 0;
        for (double d : f.maxDistance) worst = std::max(worst, d);
        state.ResumeTiming();
    }
    Peak(state, before, s.part.tris.size());
    state.counters["patches"] = double(L.patches.size());
    state.counters["failed"] = double(failed);
    state.counters["max_dist"] = worst;
    // The lower bound of 1 avoids a division by zero when the layout has no patches.
    state.counters["ms_per_patch"] = lastMs / std::max<double>(1.0, double(L.patches.size()));
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using FaceRange = SurfaceMesh::Face_range;
using NeighborQuery = CGAL::Shape_detection::Polygon_mesh::One_ring_neighbor_query<SurfaceMesh>;
using RegionType = CGAL::Shape_detection::Polygon_mesh::Least_squares_plane_fit_region<Kernel, SurfaceMesh>;
using Sorting = CGAL::Shape_detection::Polygon_mesh::Least_squares_plane_fit_sorting<Kernel, SurfaceMesh, NeighborQuery>;
using RegionGrowing = CGAL::Shape_detection::Region_growing<FaceRange, NeighborQuery, RegionType, Sorting::Seed_map>;

// CGAL's region growing as its documentation runs it on a polygon mesh.
void BM_CgalRegionGrowing(benchmark::State& state)
{
    const Scan& s = ScanOf(static_cast<int>(state.range(0)));
    SurfaceMesh mesh;
    std::vector<SurfaceMesh::Vertex_index> v;
    v.reserve(s.part.pts.size());
    // The coordinates are rounded to float before they enter the kernel, which computes in double.
    // The indices are stored in point order because the triangles refer to points by position.
    for (const auto& p : s.part.pts) v.push_back(mesh.add_vertex(Kernel::Point_3(float(p[0]), float(p[1]), float(p[2]))));
    for (const auto& t : s.part.tris) mesh.add_face(v[t[0]], v[t[1]], v[t[2]]);
    std::size_t regions = 0, before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        before = StatusBytes("VmRSS");
        state.ResumeTiming();
        // Building the mesh is not timed, but the setup of the neighbour query, the region type
        // and the seed order is, along with the growing itself.
        const FaceRange faceRange = faces(mesh);
        NeighborQuery neighbors(mesh);
        const auto points = get(CGAL::vertex_point, mesh);
        // A face joins a region when it lies within 0.06 of the fitted plane and its normal is
        // within 25 degrees of the plane's. Regions of fewer than 50 faces are dropped.
        RegionType region(mesh, 3.0 * kNoise, 25.0, 50, points);
        Sorting sorting(mesh, neighbors, points);
        // Orders the faces by how well a plane fits their neighbourhood. It must run before
        // seed_map is used, since growing takes its seeds in that order.
        sorting.sort();
        RegionGrowing growing(faceRange, neighbors, region, sorting.seed_map());
        std::vector<std::vector<std::size_t>> found;
        // Collects just the accepted regions, so faces left without one do not show in the count.
        growing.detect(std::back_inserter(found));
        regions = found.size();
    }
    Peak(state, before, s.part.tris.size());
    state.counters["regions"] = double(regions);
}

void BM_ScanSurfacing(benchmark::State& state)
{
    ReMesh mesh;
    // The file is read once, before the loop, so disk access and welding are not part of the
    // measured time.
    if (!ReadWeldedBinaryStl(std::string(OMBRIX_DATA_DIR) + "/scans/pig.stl", mesh)) {
        state.SkipWithError("data/scans/pig.stl missing (scripts/fetch-scans)");
        return;
    }
    std::size_t before = 0, split = 0, regions = 0, patches = 0, reported = 0, failed = 0, within = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        before = StatusBytes("VmRSS");
        state.ResumeTiming();
        HalfEdgeConversionParams cp;
        // A half-edge mesh walks a single fan of faces around a vertex, so a vertex where two fans
        // touch has to be split.
        cp.splitPinchedVertices = true;
        HalfEdgeConversionResult c = ConvertMeshToHalfEdge(mesh, cp);
        // The steps below dereference the mesh, so without one the benchmark ends here with the
        // converter's reason.
        if (!c.mesh) {
            state.SkipWithError(c.reason.c_str());
            return;
        }
        const FeatureRegionResult r = SegmentFeatureRegions(*c.mesh);
        const PatchLayoutResult L = BuildPatchLayout(*c.mesh, r.faceRegion);
        // No parameters are passed, so the fit works with its defaults and the tolerance is read
        // back from the result.
        const PatchSurfaceResult f = FitPatchSurfaces(*c.mesh, L);
        state.PauseTiming();
        split = c.splitVertices.size();
        regions = static_cast<std::size_t>(r.regionCount);
        patches = L.patches.size();
        reported = L.reported.size();
        failed = f.failed.size();
        within = 0;
        // Counts the patches that have a surface and whose largest distance is at most half the
        // tolerance. With a tolerance of 0.1, a patch at 0.05 counts and one at 0.06 does not.
        for (std::size_t p = 0; p < f.maxDistance.size(); ++p) within += f.surfaces[p] && f.maxDistance[p] <= f.tolerance / 2;
        state.ResumeTiming();
    }
    Peak(state, before, static_cast<std::size_t>(mesh.GetNumOfFaces()));
    state.counters["split_vertices"] = double(split);
    state.counters["regions"] = double(regions);
    state.counters["patches"] = double(patches);
    state.counters["not_four_sided"] = double(reported);
    state.counters["fits_refused"] = double(failed);
    state.counters["within_tol"] = double(within);
}

// Stop requested from another thread after a delay; the callback (on the
// working thread) answers 0 once it sees the request.
std::atomic<bool> g_stop{false};
int StopCallback(int, const std::wstring&)
{
    return g_stop.load() ? 0 : 1;
}

void BM_CancelLatency(benchmark::State& state)
{
    const Scan& s = ScanOf(static_cast<int>(state.range(0)));
    // The whole run's length, to spread the stop requests over it.
    const auto t0 = std::chrono::steady_clock::now();
    {
        // One uninterrupted run through all three stages gives the length from which the delays
        // are derived.
        const FeatureRegionResult r = SegmentFeatureRegions(*s.he);
        FitPatchSurfaces(*s.he, BuildPatchLayout(*s.he, r.faceRegion));
    }
    const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double worst = 0;
    int stopped = 0;
    for (auto _ : state) {
        // Nine runs are stopped at 10 to 90 percent of the full length: a run of 20 seconds gets
        // its requests after 2, 4 and so on up to 18 seconds.
        for (int k = 1; k <= 9; ++k) {
            // Cleared before the timer starts, or the request of the previous round would stop
            // this one at once.
            g_stop = false;
            std::chrono::steady_clock::time_point asked{};
            std::atomic<bool> askedSet{false};
            const double delay = full * k / 10.0;
            std::thread timer([&] {
                std::this_thread::sleep_for(std::chrono::duration<double>(delay));
                // The time is stored before the flag is raised, so whenever the callback sees the
                // request its moment is already recorded.
                asked = std::chrono::steady_clock::now();
                askedSet = true;
                g_stop = true;
            });
            ReSegMentForPolyMesh seg(s.he.get());
            // The stages share one progress scale: regions from 0 to 20, patches from 20 to 60 and
            // surfaces from 60 to 100.
            seg.SetProgressBar(StopCallback, 0, 100);
            std::vector<ReHESubMesh*> regions;
            // A null result means this stage did not finish, and the later stages are then
            // skipped.
            bool done = seg.GenerateRegionHEMesh(nullptr, regions, 0, 20) != nullptr;
            std::unique_ptr<ReHEMesh> patches;
            if (done) patches.reset(seg.GeneratePatchHEMesh(20, 60));
            std::vector<ReBSurface*> surfaces;
            if (patches) seg.GenerateSurfaces(surfaces, 60, 100);
            const bool fitted = !surfaces.empty();
            // The surfaces come back as raw pointers that are deleted here. This happens before
            // the end time is taken, so it counts in the latency.
            for (ReBSurface* f : surfaces) delete f;
            // Taken before the join, because a run that finishes early still has to wait for the
            // timer to wake. The join must come before asked is read and before the locals used by
            // the thread go out of scope.
            const auto end = std::chrono::steady_clock::now();
            timer.join();
            // A round counts as stopped when at least one stage came back without its result. A
            // run that completed all three adds nothing to the worst time.
            if (askedSet && (!done || !patches || !fitted)) {
                ++stopped;
                worst = std::max(worst, std::chrono::duration<double>(end - asked).count());
            }
        }
    }
    state.counters["run_s"] = full;
    state.counters["stops"] = double(stopped);
    state.counters["worst_stop_ms"] = worst * 1000.0;
}

}  // namespace

// The arguments are the target face counts for ScanOf. Fixed iteration counts keep the library
// from repeating these long runs until its minimum time is reached.
BENCHMARK(BM_Conversion)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_Segmentation)->Arg(50000)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_CgalRegionGrowing)->Arg(50000)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_PatchSurfaces)->Arg(50000)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
BENCHMARK(BM_ScanSurfacing)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
// One iteration already holds the nine delayed runs, so the stops counter can reach 9 at most.
BENCHMARK(BM_CancelLatency)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->MeasureProcessCPUTime();

OMBRIX_BENCHMARK_MAIN()
