// Closest points on B-spline surfaces against a brute-force search: open,
// rational, closed (clamped seam) and periodic surfaces, edges, seams, warm
// starts, trimmed faces, and the kernel's entry points.
#include <gtest/gtest.h>

#include <random>

#include "NurbsShapes.h"
#include "kernel/ReNurbsLib.h"
#include "kernel/algo/SurfaceClosestPoint.h"

using namespace nurbs_test;

namespace {

struct SurfaceCase {
    const char* name;
    ReBSurface surface;
    bool closedU, closedV;
};

std::vector<SurfaceCase> Cases()
{
    return {{"bumpy open rational", BumpySurface(), false, false},
            {"closed cylinder", ClosedCylinder(), true, false},
            {"periodic torus", PeriodicTorus(), true, true}};
}

// Query points about the surface: surface points moved along the normal by
// up to a tenth of the diagonal, some beyond the edges of open surfaces.
std::vector<RePoint<double>> Queries(const ReBSurface& s, int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0), off(-1.0, 1.0);
    const double diag = Diagonal(s);
    std::vector<RePoint<double>> out;
    for (int i = 0; i < count; ++i) {
        RePoint<double> p;
        ReVector<double> n, su, sv;
        s.EvaluatePntAndNormalAndDerivatives(unit(rng), unit(rng), p, n, su, sv);
        out.push_back(p + n * (0.1 * diag * off(rng)) + ReVector<double>(off(rng), off(rng), off(rng)) * (0.02 * diag));
    }
    return out;
}

}  // namespace

TEST(SurfaceClosestPoint, AgreesWithBruteForceOnOpenClosedAndPeriodicSurfaces)
{
    for (const SurfaceCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const ReSurfaceProjector projector(c.surface);
        ASSERT_TRUE(projector.IsValid());
        EXPECT_EQ(projector.IsClosedU(), c.closedU);
        EXPECT_EQ(projector.IsClosedV(), c.closedV);
        const double diag = Diagonal(c.surface);
        for (const RePoint<double>& p : Queries(c.surface, 25, 11)) {
            const ReSurfaceFoot f = projector.Project(p);
            ASSERT_TRUE(f.Ok());
            const Foot b = BruteClosest(c.surface, p, c.closedU, c.closedV);
            EXPECT_NEAR(f.dDistance, b.dist, 1e-9 * diag) << p[0] << " " << p[1] << " " << p[2];
            // The reported point is the surface at the reported parameters.
            RePoint<double> q;
            c.surface.EvaluatePoint(f.u, f.v, q);
            EXPECT_LT(q.DistanceToPoint(f.point), 1e-12 * diag);
            EXPECT_NEAR(f.point.DistanceToPoint(p), f.dDistance, 1e-12 * diag);
        }
    }
}

TEST(SurfaceClosestPoint, NewtonCrossesTheSeamOfClosedSurfaces)
{
    // Feet just past the seam (u = 0 = 1), started from the far side of it.
    for (const SurfaceCase& c : Cases()) {
        if (!c.closedU)
            continue;
        SCOPED_TRACE(c.name);
        const ReSurfaceProjector projector(c.surface);
        const double diag = Diagonal(c.surface);
        for (double u : {0.004, 0.02, 0.985}) {
            for (double v : {0.3, 0.6}) {
                RePoint<double> s;
                ReVector<double> n, su, sv;
                c.surface.EvaluatePntAndNormalAndDerivatives(u, v, s, n, su, sv);
                const RePoint<double> p = s + n * (0.02 * diag);
                const double start = u < 0.5 ? 0.97 : 0.03;
                const ReSurfaceFoot f = projector.Refine(p, start, v);
                ASSERT_TRUE(f.Ok());
                EXPECT_GE(f.u, 0.0);
                EXPECT_LT(f.u, 1.0);
                const Foot b = BruteClosest(c.surface, p, c.closedU, c.closedV);
                EXPECT_NEAR(f.dDistance, b.dist, 1e-9 * diag);
                EXPECT_NEAR(f.dDistance, 0.02 * diag, 1e-6 * diag);  // locally the normal offset
                EXPECT_FALSE(f.bOnEdge);
            }
        }
    }
}

TEST(SurfaceClosestPoint, FeetBeyondOpenEdgesStopOnTheEdge)
{
    const ReBSurface s = BumpySurface();
    const ReSurfaceProjector projector(s);
    const double diag = Diagonal(s);
    // Points outside the patch's x-y square: the feet lie on its edges and corners.
    for (const RePoint<double>& p : {RePoint<double>(-3, 5, 1), RePoint<double>(13, 2, -1), RePoint<double>(12, 12, 4),
                                     RePoint<double>(5, -2, 0.5)}) {
        const ReSurfaceFoot f = projector.Project(p);
        ASSERT_TRUE(f.Ok());
        EXPECT_TRUE(f.bOnEdge);
        EXPECT_TRUE(f.u == 0.0 || f.u == 1.0 || f.v == 0.0 || f.v == 1.0);
        EXPECT_NEAR(f.dDistance, BruteClosest(s, p).dist, 1e-9 * diag);
    }
    // A point on the surface is its own foot.
    RePoint<double> on;
    s.EvaluatePoint(0.37, 0.61, on);
    const ReSurfaceFoot f = projector.Project(on, 0.5, 0.5);
    ASSERT_TRUE(f.Ok());
    EXPECT_LT(f.dDistance, 1e-10 * diag);
    EXPECT_NEAR(f.u, 0.37, 1e-8);
    EXPECT_NEAR(f.v, 0.61, 1e-8);
}

TEST(SurfaceClosestPoint, WarmStartsAndThreadCountsGiveTheSameFeet)
{
    // Points in a serpentine walk over the cylinder, as mesh vertices come.
    const ReBSurface s = ClosedCylinder();
    std::vector<RePoint<double>> pts;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j) {
            const int jj = i % 2 ? 59 - j : j;
            RePoint<double> p;
            ReVector<double> n, su, sv;
            s.EvaluatePntAndNormalAndDerivatives(i / 59.0, jj / 59.0, p, n, su, sv);
            pts.push_back(p + n * (0.1 * std::sin(0.3 * i + 0.2 * j)));
        }
    ReSurfaceProjectParams fast;
    fast.bSeedWithWarmStart = false;
    const ReSurfaceProjector warm(s, fast);
    ReSurfaceProjectBatchParams oneThread, fourThreads;
    oneThread.threads = 1;
    fourThreads.threads = 4;
    const ReSurfaceProjectBatchResult one = ProjectPointsOntoSurface(warm, pts, oneThread);
    const ReSurfaceProjectBatchResult four = ProjectPointsOntoSurface(warm, pts, fourThreads);
    ASSERT_EQ(one.nConverged, static_cast<int>(pts.size()));
    ASSERT_EQ(four.nConverged, one.nConverged);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(one.feet[i].u, four.feet[i].u);
        EXPECT_EQ(one.feet[i].v, four.feet[i].v);
        EXPECT_EQ(one.feet[i].dDistance, four.feet[i].dDistance);
    }
    // Warm-started feet equal grid-seeded ones on this well-behaved input.
    const ReSurfaceProjector robust(s);
    const double diag = Diagonal(s);
    for (std::size_t i = 0; i < pts.size(); i += 37)
        EXPECT_NEAR(one.feet[i].dDistance, robust.Project(pts[i]).dDistance, 1e-10 * diag);
    EXPECT_LE(one.dMaxDistance, 0.1 + 1e-9);
}

TEST(SurfaceClosestPoint, TrimmedFaceAnswersOnItsBoundary)
{
    const ReBSurface s = BumpySurface();
    ReSurfaceProjector projector(s);
    // A disc of radius 0.3 about (0.5, 0.5) in the parameter plane.
    ReUVLoop disc;
    for (int k = 0; k < 64; ++k)
        disc.push_back({0.5 + 0.3 * std::cos(2 * kPi * k / 64), 0.5 + 0.3 * std::sin(2 * kPi * k / 64)});
    projector.SetTrimLoops({disc});
    EXPECT_TRUE(projector.IsInsideTrim(0.5, 0.5));
    EXPECT_FALSE(projector.IsInsideTrim(0.1, 0.1));
    const double diag = Diagonal(s);
    // Brute force over the face: dense samples of the disc polygon's edges
    // (the boundary) and of its inside.
    auto brute = [&](const RePoint<double>& p) {
        double best = std::numeric_limits<double>::max();
        for (int k = 0; k < 64; ++k) {
            const auto& a = disc[k];
            const auto& b = disc[(k + 1) % 64];
            for (int i = 0; i <= 2000; ++i) {
                const double t = i / 2000.0;
                RePoint<double> q;
                s.EvaluatePoint(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), q);
                best = std::min(best, q.DistanceToPoint(p));
            }
        }
        for (int i = 0; i <= 200; ++i)
            for (int j = 0; j <= 200; ++j) {
                const double u = 0.2 + 0.6 * i / 200, v = 0.2 + 0.6 * j / 200;
                if (!projector.IsInsideTrim(u, v))
                    continue;
                RePoint<double> q;
                s.EvaluatePoint(u, v, q);
                best = std::min(best, q.DistanceToPoint(p));
            }
        return best;
    };
    int onTrim = 0;
    for (const RePoint<double>& p : Queries(s, 20, 5)) {
        const ReSurfaceFoot f = projector.Project(p);
        ASSERT_TRUE(f.Ok());
        EXPECT_TRUE(projector.IsInsideTrim(f.u, f.v) || f.bOnTrim);
        const double b = brute(p);
        // The sampled boundary is within about (edge image / 2000)^2 of exact.
        EXPECT_LE(f.dDistance, b + 1e-9 * diag);
        EXPECT_GE(f.dDistance, b - 1e-4 * diag);
        onTrim += f.bOnTrim ? 1 : 0;
    }
    EXPECT_GT(onTrim, 0);
}

TEST(SurfaceClosestPoint, KernelEntryPointsAgree)
{
    const ReBSurface s = ClosedCylinder();
    const ReSurfaceProjector projector(s);
    N_Workspace ws;
    N_inurbs(&ws);
    N_Surface rec;
    ASSERT_EQ(s.DataToLibStruct(rec, ws), 1);
    const double diag = Diagonal(s);
    for (const RePoint<double>& p : Queries(s, 10, 3)) {
        const ReSurfaceFoot f = projector.Project(p);
        RePoint<double> out;
        double u = -1, v = -1;
        ASSERT_EQ(s.FindClosestPntOnSurf2(0.5, 0.5, p, out, u, v), 1);
        EXPECT_NEAR(out.DistanceToPoint(p), f.dDistance, 1e-9 * diag);
        point q;
        double lu = -1, lv = -1;
        ASSERT_EQ(N_gprsin(&rec, p[0], p[1], p[2], f.u, f.v, 1e-6, 1e-6, &lu, &lv, &q), 0);
        EXPECT_NEAR(std::hypot(q.x - p[0], q.y - p[1], q.z - p[2]), f.dDistance, 1e-9 * diag);
    }
    N_enurbs(&ws);
    // An incomplete surface answers 0 and leaves the outputs alone.
    ReBSurface broken;
    RePoint<double> out(7, 7, 7);
    double u = 3, v = 4;
    EXPECT_EQ(broken.FindClosestPntOnSurf2(0.5, 0.5, RePoint<double>(0, 0, 0), out, u, v), 0);
    EXPECT_EQ(u, 3);
    EXPECT_EQ(out[0], 7);
}
