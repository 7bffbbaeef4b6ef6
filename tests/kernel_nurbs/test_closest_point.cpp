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
        // Named draws: the order of a call's arguments is unspecified.
        const double u = unit(rng);
        const double v = unit(rng);
        const double along = off(rng);
        const double x = off(rng);
        const double y = off(rng);
        const double z = off(rng);
        RePoint<double> p;
        ReVector<double> n, su, sv;
        s.EvaluatePntAndNormalAndDerivatives(u, v, p, n, su, sv);
        out.push_back(p + n * (0.1 * diag * along) + ReVector<double>(x, y, z) * (0.02 * diag));
    }
    return out;
}

// Trimmed faces of the bumpy surface, with queries that once found faults:
// a disc (a 64-gon whose vertex at 45 degrees lies on the diagonal through
// the trim cells' centres, where the inside test missed a crossing), a star
// (a boundary whose distance has several minima near each other) and a ring
// (a hole).
struct TrimCase {
    const char* name;
    std::vector<ReUVLoop> loops;
    std::vector<RePoint<double>> queries;
};

ReUVLoop StarLoop(int n, double r0, double r1, int lobes)
{
    ReUVLoop loop;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * kPi * k / n, r = r0 + r1 * std::cos(lobes * a);
        loop.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
    }
    return loop;
}

std::vector<TrimCase> TrimCases()
{
    return {{"disc", {StarLoop(64, 0.3, 0.0, 0)}, {{7.1424386559440354, 7.6822737499941987, -0.59042950059519017}}},
            {"star",
             {StarLoop(64, 0.25, 0.1, 5)},
             {{6.1253392634589341, 5.7502751149478248, 0.84215846975925757},
              {4.1764778772139142, 7.4614194373025979, 1.5170791142154259},
              {6.6197786040963393, 4.0331606008139973, 1.0246230607624716}}},
            {"ring", {StarLoop(48, 0.35, 0.0, 0), StarLoop(40, 0.15, 0.03, 3)}, {{5.0, 5.0, 3.0}}}};
}

// Whether (u, v) lies on the face, by winding numbers (apart from the
// projector's even-odd crossings), and its distance from the loops.
bool OnFace(const std::vector<ReUVLoop>& loops, double u, double v, double* boundary = nullptr)
{
    bool inside = false;
    double nearest = std::numeric_limits<double>::max();
    for (const ReUVLoop& loop : loops) {
        double turn = 0.0;
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const auto& a = loop[k];
            const auto& b = loop[(k + 1) % loop.size()];
            turn += std::atan2((a[0] - u) * (b[1] - v) - (a[1] - v) * (b[0] - u),
                               (a[0] - u) * (b[0] - u) + (a[1] - v) * (b[1] - v));
            const double eu = b[0] - a[0], ev = b[1] - a[1];
            const double t = std::clamp(((u - a[0]) * eu + (v - a[1]) * ev) / (eu * eu + ev * ev), 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(a[0] + t * eu - u, a[1] + t * ev - v));
        }
        inside ^= std::abs(turn) > kPi;
    }
    if (boundary != nullptr)
        *boundary = nearest;
    return inside;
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

TEST(SurfaceClosestPoint, TrimInsideTestAgreesWithWindingNumbers)
{
    const ReBSurface s = BumpySurface();
    for (const TrimCase& c : TrimCases()) {
        SCOPED_TRACE(c.name);
        ReSurfaceProjector projector(s);
        projector.SetTrimLoops(c.loops);
        // A grid, and the diagonals and mid lines, which run through trim
        // cells' centres and through loop vertices.
        std::vector<std::array<double, 2>> at;
        for (int i = 0; i <= 200; ++i)
            for (int j = 0; j <= 200; ++j)
                at.push_back({i / 200.0, j / 200.0});
        for (int i = 0; i <= 4000; ++i) {
            const double t = i / 4000.0;
            at.insert(at.end(), {{t, t}, {t, 1 - t}, {t, 0.5}, {0.5, t}});
        }
        int checked = 0;
        for (const auto& [u, v] : at) {
            double boundary = 0.0;
            const bool expected = OnFace(c.loops, u, v, &boundary);
            if (boundary < 1e-12)
                continue;  // on the boundary either answer is right
            ++checked;
            EXPECT_EQ(projector.IsInsideTrim(u, v), expected) << u << " " << v;
        }
        EXPECT_GT(checked, 50000);
    }
}

TEST(SurfaceClosestPoint, TrimmedFaceAnswersOnItsBoundary)
{
    const ReBSurface s = BumpySurface();
    const double diag = Diagonal(s);
    for (const TrimCase& c : TrimCases()) {
        SCOPED_TRACE(c.name);
        ReSurfaceProjector projector(s);
        projector.SetTrimLoops(c.loops);
        EXPECT_TRUE(projector.IsInsideTrim(0.5, 0.5) == OnFace(c.loops, 0.5, 0.5));
        EXPECT_FALSE(projector.IsInsideTrim(0.02, 0.02));
        // Brute force over the face: dense samples of the loops' edges (the
        // boundary) and of the face's inside, the best inner sample refined
        // by ever smaller windows of samples about it.
        std::vector<RePoint<double>> edgePts, innerPts;
        std::vector<std::array<double, 2>> innerAt;
        for (const ReUVLoop& loop : c.loops)
            for (std::size_t k = 0; k < loop.size(); ++k) {
                const auto& a = loop[k];
                const auto& b = loop[(k + 1) % loop.size()];
                for (int i = 0; i < 500; ++i) {
                    const double t = i / 500.0;
                    s.EvaluatePoint(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), edgePts.emplace_back());
                }
            }
        const int grid = 200;
        const double step = 0.8 / grid;
        for (int i = 0; i <= grid; ++i)
            for (int j = 0; j <= grid; ++j) {
                const double u = 0.1 + step * i, v = 0.1 + step * j;
                if (OnFace(c.loops, u, v)) {
                    innerAt.push_back({u, v});
                    s.EvaluatePoint(u, v, innerPts.emplace_back());
                }
            }
        auto brute = [&](const RePoint<double>& p) {
            double best = std::numeric_limits<double>::max();
            for (const RePoint<double>& q : edgePts)
                best = std::min(best, q.DistanceToPoint(p));
            double inner = std::numeric_limits<double>::max();
            std::array<double, 2> at{};
            for (std::size_t i = 0; i < innerPts.size(); ++i)
                if (innerPts[i].DistanceToPoint(p) < inner) {
                    inner = innerPts[i].DistanceToPoint(p);
                    at = innerAt[i];
                }
            for (double h = step; h > 1e-9 && inner < best; h *= 0.3) {
                const std::array<double, 2> centre = at;
                for (int i = -5; i <= 5; ++i)
                    for (int j = -5; j <= 5; ++j) {
                        const double u = centre[0] + h * i / 5, v = centre[1] + h * j / 5;
                        if (!OnFace(c.loops, u, v))
                            continue;
                        RePoint<double> q;
                        s.EvaluatePoint(u, v, q);
                        if (q.DistanceToPoint(p) < inner) {
                            inner = q.DistanceToPoint(p);
                            at = {u, v};
                        }
                    }
            }
            return std::min(best, inner);
        };
        std::vector<RePoint<double>> queries = c.queries;
        for (unsigned seed : {5u, 6u, 7u}) {
            const std::vector<RePoint<double>> more = Queries(s, 20, seed);
            queries.insert(queries.end(), more.begin(), more.end());
        }
        int onTrim = 0;
        for (const RePoint<double>& p : queries) {
            const ReSurfaceFoot f = projector.Project(p);
            ASSERT_TRUE(f.Ok());
            double boundary = 0.0;
            EXPECT_TRUE(OnFace(c.loops, f.u, f.v, &boundary) || (f.bOnTrim && boundary < 1e-9)) << f.u << " " << f.v;
            const double b = brute(p);
            // The sampled boundary is within about (edge image / 500)^2 of exact.
            EXPECT_LE(f.dDistance, b + 1e-9 * diag) << p[0] << " " << p[1] << " " << p[2];
            EXPECT_GE(f.dDistance, b - 1e-4 * diag) << p[0] << " " << p[1] << " " << p[2];
            onTrim += f.bOnTrim ? 1 : 0;
        }
        EXPECT_GT(onTrim, 0);
    }
}

TEST(SurfaceClosestPoint, KernelEntryPointsAgree)
{
    ReBSurface s = ClosedCylinder();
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
    // The surface and the record moved in place: the answers follow them,
    // not the surface as it was when last asked about.
    const ReVector<double> shift(0.3 * diag, 0, 0);
    s.MoveBy(shift);
    for (int i = 0; i <= rec.nu; ++i)
        for (int j = 0; j <= rec.nv; ++j)
            rec.net[i][j].x += shift[0] * (rec.net[i][j].w == N_POLYNOMIAL ? 1.0 : rec.net[i][j].w);
    for (const RePoint<double>& p : Queries(s, 4, 5)) {
        const ReSurfaceFoot f = projector.Project(p - shift);  // the unmoved surface, the point moved back
        RePoint<double> out;
        double u, v;
        ASSERT_EQ(s.FindClosestPntOnSurf2(0.5, 0.5, p, out, u, v), 1);
        EXPECT_NEAR(out.DistanceToPoint(p), f.dDistance, 1e-9 * diag);
        point q;
        ASSERT_EQ(N_gprsin(&rec, p[0], p[1], p[2], f.u, f.v, 1e-6, 1e-6, nullptr, nullptr, &q), 0);
        EXPECT_NEAR(std::hypot(q.x - p[0], q.y - p[1], q.z - p[2]), f.dDistance, 1e-9 * diag);
    }
    // A seam opened in place: the record's closedness follows.
    const short closedBefore = static_cast<short>(U_issurc(&rec, 1) + U_issurc(&rec, 2));
    EXPECT_EQ(closedBefore, 1);
    rec.net[0][0].z += 0.1 * diag * (rec.net[0][0].w == N_POLYNOMIAL ? 1.0 : rec.net[0][0].w);
    EXPECT_EQ(U_issurc(&rec, 1) + U_issurc(&rec, 2), 0);
    N_enurbs(&ws);
    // An incomplete surface answers 0 and leaves the outputs alone.
    ReBSurface broken;
    RePoint<double> out(7, 7, 7);
    double u = 3, v = 4;
    EXPECT_EQ(broken.FindClosestPntOnSurf2(0.5, 0.5, RePoint<double>(0, 0, 0), out, u, v), 0);
    EXPECT_EQ(u, 3);
    EXPECT_EQ(out[0], 7);
}
