// A hundred parallel sections of a million-triangle sphere, side by side
// with one pass over its faces (one plane's section) and with a hundred
// separate plane sections; the fit of a curve through 10 000 section points.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "kernel/ReCurve.h"
#include "kernel/algo/ReCurveFairFitting.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/CurveSources.h"
#include "kernel/algo/PlaneSection.h"

namespace {

// The mesh is built on the first call and kept for the rest of the process. The benchmarks call
// this before their timed loops, so building it stays out of the figures.
const ReMesh& Sphere()
{
    static const std::unique_ptr<ReMesh> mesh = [] {
        auto m = std::make_unique<ReMesh>();
        const int rings = 500, segs = 1000;  // about a million triangles
        const double r = 50, pi = std::numbers::pi;
        m->AddVertex(RePoint<float>(0, 0, static_cast<float>(r)));
        for (int i = 1; i < rings; ++i)
            for (int j = 0; j < segs; ++j) {
                const double th = pi * i / rings, ph = 2 * pi * j / segs;
                m->AddVertex(RePoint<float>(static_cast<float>(r * std::sin(th) * std::cos(ph)),
                                            static_cast<float>(r * std::sin(th) * std::sin(ph)),
                                            static_cast<float>(r * std::cos(th))));
            }
        m->AddVertex(RePoint<float>(0, 0, static_cast<float>(-r)));
        // Vertices run north pole, rings, south pole: 1 + 499 x 1000 + 1 = 499 002, which puts
        // south at index 499 001.
        const int south = m->GetNumOfVertices() - 1;
        // Rings count from 1 because index 0 is the north pole. The modulo closes a ring: id(2,
        // 1000) = 1 + 1000 + 0 = 1001, the same vertex as id(2, 0).
        const auto id = [segs](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
        for (int j = 0; j < segs; ++j)
            m->AddFace(0, id(1, j), id(1, j + 1));
        for (int i = 1; i < rings - 1; ++i)
            for (int j = 0; j < segs; ++j) {
                // Two triangles per cell, sharing the diagonal from (i, j) to (i + 1, j + 1). With
                // the two pole fans this makes 1000 + 498 x 2000 + 1000 = 998 000 faces.
                m->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
                m->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
            }
        // The ring corners come in the opposite order to the north fan, so that the normals here
        // point outwards too.
        for (int j = 0; j < segs; ++j)
            m->AddFace(south, id(rings - 1, j + 1), id(rings - 1, j));
        return m;
    }();
    return *mesh;
}

ReParallelSectionParams Hundred(int threads)
{
    ReParallelSectionParams p;
    p.direction = ReVector<double>(0.2, 0.3, 1);
    // The offset needs the unit normal, or -49.5 would be scaled by the direction's length. Planes
    // one unit apart then run from -49.5 to -49.5 + 99 = 49.5, so the hundred planes stay inside
    // the radius of 50 and cut the sphere.
    p.origin = RePoint<double>(0, 0, 0) + p.direction.Normalized() * -49.5;
    p.dSpacing = 1.0;
    p.nPlanes = 100;
    p.threads = threads;
    return p;
}

void OnePassOverFaces(benchmark::State& state)
{
    const ReMesh& m = Sphere();
    ReMeshSectionParams params;
    params.threads = static_cast<int>(state.range(0));
    const RePlane plane(ReVector<double>(0.2, 0.3, 1), RePoint<double>(0, 0, 3));
    for (auto _ : state)
        benchmark::DoNotOptimize(SectionMeshByPlane(m, plane, params));
    state.counters["faces"] = m.GetNumOfFaces();
}

void HundredParallelSections(benchmark::State& state)
{
    const ReMesh& m = Sphere();
    const auto p = Hundred(static_cast<int>(state.range(0)));
    // These outlive the loop to feed the counters and hold the last iteration's values. points is
    // summed over the curves, so it has to restart from zero in each iteration.
    std::size_t curves = 0, points = 0;
    long long tested = 0;
    for (auto _ : state) {
        const auto r = SectionMeshByParallelPlanes(m, p);
        curves = r.curves.size();
        tested = r.nFacesTested;
        points = 0;
        for (const auto& c : r.curves)
            points += c.points.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["curves"] = static_cast<double>(curves);
    // Read this beside the "faces" counter of OnePassOverFaces: the ratio tells how many full
    // passes over the mesh the hundred planes cost.
    state.counters["tested"] = static_cast<double>(tested);
    state.counters["points"] = static_cast<double>(points);
}

void HundredSeparateSections(benchmark::State& state)
{
    const ReMesh& m = Sphere();
    const auto p = Hundred(static_cast<int>(state.range(0)));
    ReMeshSectionParams params;
    params.threads = p.threads;
    const ReVector<double> n = p.direction.Normalized();
    // One iteration is the whole set of planes, so its time compares directly with one iteration
    // of HundredParallelSections. Plane k lies k spacings from the origin along the unit normal.
    for (auto _ : state)
        for (int k = 0; k < p.nPlanes; ++k)
            benchmark::DoNotOptimize(SectionMeshByPlane(m, RePlane(n, p.origin + n * (k * p.dSpacing)), params));
}

void FitTenThousandSectionPoints(benchmark::State& state)
{
    const ReMesh& m = Sphere();
    const auto r = SectionMeshByPlane(m, RePlane(ReVector<double>(0.2, 0.3, 1), RePoint<double>(0, 0, 3)));
    // 10 000 distinct points along the section (the cut has about 2 000):
    // points spaced evenly along each segment.
    ReScanLine line;
    // at(0) throws if the section came back without a polyline. The subtraction below is unsigned,
    // so the polyline needs at least two points, and three to give a segment to sample.
    const auto& pts = r.polylines.at(0).points;
    const std::size_t segments = pts.size() - 2;  // the last segment closes the loop: left out
    for (std::size_t i = 0; i < 10000; ++i) {
        // The whole part picks the segment and the fraction the place on it. With 2000 segments, i
        // = 7 gives 1.4: segment 1, t = 0.4. The last, i = 9999, gives 1999.8, so k + 1 stays at
        // or below 2000.
        const double at = double(i) * segments / 10000;
        const std::size_t k = static_cast<std::size_t>(at);
        const double t = at - double(k);
        line.AddPoint(pts[k] + (pts[k + 1] - pts[k]) * t);
    }
    double maxDistance = 0;
    int ctrl = 0;
    for (auto _ : state) {
        // The unique_ptr takes over the returned curve and frees it within the iteration. A null
        // result is reported as 0 control points.
        std::unique_ptr<ReBCurve> c(
            ReCurveFairFitting::s_FitCubicSplineOld(line, {}, {}, {}, {}, {}, 500, 0.005, 3, 0.2, &maxDistance));
        ctrl = c ? c->GetNumOfCtrlPnts() : 0;
        benchmark::DoNotOptimize(c.get());
    }
    state.counters["maxDistance"] = maxDistance;
    state.counters["ctrlPoints"] = ctrl;
}

}  // namespace

// Arg becomes state.range(0), the thread setting handed to the section code. Rows are timed by the
// wall clock, while the CPU column adds up the process's threads.
BENCHMARK(OnePassOverFaces)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(HundredParallelSections)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(HundredSeparateSections)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(FitTenThousandSectionPoints)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

OMBRIX_BENCHMARK_MAIN()
