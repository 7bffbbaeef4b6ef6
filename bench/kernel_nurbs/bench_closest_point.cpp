// Closest points on a trimmed B-spline face: the kernel's projector with warm
// starts (each thread walks its share of a mesh-like point sequence, every
// query starting from the previous answer), against OpenCASCADE's local
// extremum search (Extrema_GenLocateExtPS, also warm-started, untrimmed) and
// its global projection (GeomAPI_ProjectPointOnSurf) on the same surface.
//
// Reported per run: queries per second of wall time (items_per_second), and
// the run's wall and process CPU seconds and peak resident memory.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <sys/resource.h>

#include <array>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "kernel/ReParallel.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceClosestPoint.h"

#ifdef HAVE_OCCT
#include <Extrema_GenLocateExtPS.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kNet = 20;  // control points per direction
constexpr int kSide = 1000;  // queries: kSide x kSide

// Builds a bicubic test surface of 20 x 20 control points, clamped at both ends, with the
// parameters of both directions running from 0 to 1.
ReBSurface Face()
{
    ReBSurface s;
    s.SetDegree(3, 3);
    std::vector<double> k = {0, 0, 0};
    // Adds 18 values from 0/17 to 17/17. With the three zeros before them and the three ones
    // after, each end value stands four times and the vector has 20 + 3 + 1 = 24 knots, the count
    // a cubic with 20 control points needs.
    for (int i = 0; i <= kNet - 3; ++i)
        k.push_back(static_cast<double>(i) / (kNet - 3));
    k.insert(k.end(), {1, 1, 1});
    s.SetNumOfKnots_U(static_cast<int>(k.size()));
    s.SetNumOfKnots_V(static_cast<int>(k.size()));
    for (int i = 0; i < static_cast<int>(k.size()); ++i) {
        s.SetKnotAt_U(i, k[i]);
        s.SetKnotAt_V(i, k[i]);
    }
    s.SetNumOfCtrlPnts(kNet, kNet);
    // The points lie on an even 100 x 100 grid in x and y, and the sine product lifts them by at
    // most 6 either way.
    for (int i = 0; i < kNet; ++i)
        for (int j = 0; j < kNet; ++j)
            s.SetCtrlPntAt(i, j, ReCPoint(100.0 * i / (kNet - 1), 100.0 * j / (kNet - 1),
                                          6.0 * std::sin(0.7 * i) * std::cos(0.5 * j)));
    return s;
}

// The face's boundary in the parameter plane: a rounded square inside the
// unit square.
ReUVLoop Trim()
{
    ReUVLoop loop;
    // The 128 points run counterclockwise, and the first is not repeated at the end.
    for (int k = 0; k < 128; ++k) {
        const double a = 2 * kPi * k / 128;
        const double c = std::cos(a), s = std::sin(a);
        // This radius puts every point on |x|^4 + |y|^4 = 0.45^4 around the centre. At 0 degrees r
        // is 0.45 and the loop reaches 0.95; at 45 degrees r is about 0.535, which gives about
        // 0.878 in both coordinates.
        const double r = 0.45 / std::pow(std::pow(std::abs(c), 4) + std::pow(std::abs(s), 4), 0.25);
        loop.push_back({0.5 + r * c, 0.5 + r * s});
    }
    return loop;
}

// Mesh-like query sequence: surface points moved off the surface, visited
// row by row in a serpentine.
const std::vector<RePoint<double>>& Queries()
{
    // Built on the first call and kept until exit, so all the benchmarks share one sequence and
    // the returned reference stays valid. The fixed seed repeats the same offsets from run to run.
    static const std::vector<RePoint<double>> pts = [] {
        const ReBSurface s = Face();
        std::vector<RePoint<double>> out;
        out.reserve(static_cast<std::size_t>(kSide) * kSide);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> off(-0.5, 0.5);
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j) {
                // Odd rows run backwards: row 0 ends at column 999 and row 1 starts there. Without
                // this, a warm start would have to jump across the whole face at each row change.
                const int jj = i % 2 ? kSide - 1 - j : j;
                RePoint<double> p;
                ReVector<double> n, su, sv;
                // Samples sit at cell centres, from 0.0005 to 0.9995. They cover the whole unit
                // square, so some lie outside the loop of Trim().
                s.EvaluatePntAndNormalAndDerivatives((i + 0.5) / kSide, (jj + 0.5) / kSide, p, n, su, sv);
                out.push_back(p + n * off(rng));
            }
        return out;
    }();
    return pts;
}

// This clock adds up the time of all threads, so with eight busy threads it can advance up to
// eight times as fast as the wall clock.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The monotonic clock is not moved by changes to the system time, so differences between two
// readings hold.
double WallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Linux gives ru_maxrss in kilobytes. It is the high-water mark since the process started and
// never falls, so a benchmark reports at least the peak of those that ran before it.
double PeakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Runs work(thread, first, last) over the queries split into one contiguous
// share per thread and reports the counters.
template <class Work>
void Measure(benchmark::State& state, int threads, Work work)
{
    // Asking for the queries here, ahead of the loop, keeps their construction out of the timings.
    const std::size_t n = Queries().size();
    double wall = 0.0, cpu = 0.0;
    for (auto _ : state) {
        const double w0 = WallSeconds(), c0 = ProcessCpuSeconds();
        ReRunParts(threads, [&](int t) {
            const auto [b, e] = RePartRange(n, threads, t);
            work(t, b, e);
        });
        wall += WallSeconds() - w0;
        cpu += ProcessCpuSeconds() - c0;
    }
    // Counts all n queries. A caller that skips some of them must set the figure again after
    // Measure returns, which replaces this one.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_MB"] = PeakMegabytes();
}

void BM_TrimmedFace_WarmStart(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    ReSurfaceProjectParams params;
    params.bSeedWithWarmStart = false;
    // One projector serves all the threads, so its trim loops are set before Measure starts them
    // and Project has to allow concurrent calls.
    ReSurfaceProjector projector(Face(), params);
    projector.SetTrimLoops({Trim()});
    const auto& q = Queries();
    std::vector<int> converged(static_cast<std::size_t>(threads), 0);
    Measure(state, threads, [&](int t, std::size_t b, std::size_t e) {
        // The first query of a share has no predecessor, so it is projected once without a start
        // and then again as the first step of the loop. This reads q[b] before any test, so a
        // share must hold at least one query.
        ReSurfaceFoot prev = projector.Project(q[b]);
        int ok = 0;
        for (std::size_t i = b; i < e; ++i) {
            // After a failed projection u and v are no usable start, so the next query goes
            // through the search without one.
            prev = prev.Ok() ? projector.Project(q[i], prev.u, prev.v) : projector.Project(q[i]);
            ok += prev.Ok() ? 1 : 0;
        }
        // Each thread counts in a local variable and writes its own slot once, which needs no
        // locking. The slots are overwritten in every iteration, so the counter describes the last
        // one.
        converged[static_cast<std::size_t>(t)] = ok;
    });
    int total = 0;
    for (int c : converged)
        total += c;
    state.counters["converged"] = static_cast<double>(total) / static_cast<double>(q.size());
}
// The argument is the thread count. Rates are taken from wall time because the work is spread over
// threads.
BENCHMARK(BM_TrimmedFace_WarmStart)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_TrimmedFace_Seeded(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    ReSurfaceProjector projector(Face());
    projector.SetTrimLoops({Trim()});
    const auto& q = Queries();
    Measure(state, threads, [&](int, std::size_t b, std::size_t e) {
        // Every 10th query: the grid-seeded search costs more per query.
        for (std::size_t i = b; i < e; i += 10)
            benchmark::DoNotOptimize(projector.Project(q[i]));
    });
    // Replaces the count set by Measure: 1,000,000 / 10 = 100,000 queries. The wall_s and cpu_s
    // counters also cover just this tenth.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (q.size() / 10)));
}
BENCHMARK(BM_TrimmedFace_Seeded)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

#ifdef HAVE_OCCT
// Rebuilds the surface of Face() from its control points, so both libraries search the same shape.
// No weights are passed on, which makes it non-rational.
Handle(Geom_BSplineSurface) OcctFace()
{
    const ReBSurface s = Face();
    TColgp_Array2OfPnt poles(1, kNet, 1, kNet);
    for (int i = 0; i < kNet; ++i)
        for (int j = 0; j < kNet; ++j) {
            const ReCPoint& c = s.GetCtrlPntAt(i, j);
            poles.SetValue(i + 1, j + 1, gp_Pnt(c.m_x, c.m_y, c.m_z));
        }
    // OpenCASCADE takes distinct knots with multiplicities and counts from 1. The 17 spans give 18
    // knots, and 4 + 16 x 1 + 4 = 24 matches the full knot vector of Face().
    const int spans = kNet - 3;
    TColStd_Array1OfReal knots(1, spans + 1);
    TColStd_Array1OfInteger mults(1, spans + 1);
    for (int i = 0; i <= spans; ++i) {
        knots.SetValue(i + 1, static_cast<double>(i) / spans);
        mults.SetValue(i + 1, i == 0 || i == spans ? 4 : 1);
    }
    return new Geom_BSplineSurface(poles, knots, knots, mults, mults, 3, 3);
}

void BM_Occt_LocalWarmStart(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const Handle(Geom_BSplineSurface) surface = OcctFace();
    const auto& q = Queries();
    Measure(state, threads, [&](int, std::size_t b, std::size_t e) {
        // The adaptor keeps evaluation caches, so each thread makes its own over the shared
        // surface.
        GeomAdaptor_Surface adaptor(surface);
        double u = 0.5, v = 0.5;
        for (std::size_t i = b; i < e; ++i) {
            Extrema_GenLocateExtPS ext(adaptor, 1e-9, 1e-9);
            ext.Perform(gp_Pnt(q[i][0], q[i][1], q[i][2]), u, v);
            // When a search fails, u and v keep the last good answer and the next query starts
            // from there.
            if (ext.IsDone())
                ext.Point().Parameter(u, v);
        }
    });
}
BENCHMARK(BM_Occt_LocalWarmStart)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Occt_GlobalProjection(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const Handle(Geom_BSplineSurface) surface = OcctFace();
    const auto& q = Queries();
    Measure(state, threads, [&](int, std::size_t b, std::size_t e) {
        // Each thread has its own projection object, initialised once for the full parameter
        // square and reused for its queries.
        GeomAPI_ProjectPointOnSurf proj;
        proj.Init(surface, 0, 1, 0, 1);
        for (std::size_t i = b; i < e; i += 100) {
            proj.Perform(gp_Pnt(q[i][0], q[i][1], q[i][2]));
            // LowerDistance throws when no projection was found, hence the test.
            if (proj.NbPoints() > 0)
                benchmark::DoNotOptimize(proj.LowerDistance());
        }
    });
    // With a stride of 100, 1,000,000 / 100 = 10,000 queries are projected.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (q.size() / 100)));
}
BENCHMARK(BM_Occt_GlobalProjection)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
#endif

}  // namespace

OMBRIX_BENCHMARK_MAIN()
