// Free-form surface fitting: tolerance at every vertex (checked by evaluating
// the returned surface), closeness to the generating function between the
// vertices, the mesh map for folded patches, threads, refusals and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "NurbsShapes.h"
#include "kernel/algo/ReSurfaceFitting.h"
#include "kernel/algo/SurfaceFitting.h"

using namespace nurbs_test;

namespace {

double Bump(double x, double y)
{
    return 0.8 * std::sin(0.9 * x) * std::cos(0.7 * y);
}

// Largest distance of a vertex from the surface at its returned parameters.
double MaxVertexDistance(const ReMesh& m, const ReSurfaceFitResult& r)
{
    double worst = 0.0;
    for (int i = 0; i < m.GetNumOfVertices(); ++i) {
        RePoint<double> q;
        EXPECT_TRUE(r.pSurface->EvaluatePoint(r.params[i][0], r.params[i][1], q));
        const ReVertex& v = m.GetVertexAt(i);
        worst = std::max(worst, q.DistanceToPoint(RePoint<double>(v[0], v[1], v[2])));
    }
    return worst;
}

}  // namespace

TEST(SurfaceFitting, BumpyHeightFieldWithinToleranceAtEveryVertex)
{
    for (double tol : {0.01, 0.002}) {
        SCOPED_TRACE(tol);
        ReMesh m;
        FunctionMesh(m, 60, 50, 0.0, 12.0, 0.0, 10.0, Bump);
        ReSurfaceFitParams params;
        params.dTolerance = tol;
        const ReSurfaceFitResult r = FitSurfaceToMesh(m, params);
        ASSERT_TRUE(r.IsDone() && r.bToleranceMet) << r.reason;
        EXPECT_FALSE(r.bMeshParameterisation);
        EXPECT_LE(MaxVertexDistance(m, r), tol * (1 + 1e-9));
        EXPECT_LE(r.dMaxDistance, tol);
        EXPECT_GT(r.dMaxDistance, 0.0);
        // Between the vertices the surface follows the function: samples of
        // the surface over the mesh's extent (away from the parameter square's
        // corners, which the mesh does not reach) lie on z = f(x, y).
        double worst = 0.0;
        int inside = 0;
        for (int i = 0; i <= 80; ++i)
            for (int j = 0; j <= 80; ++j) {
                RePoint<double> q;
                r.pSurface->EvaluatePoint(i / 80.0, j / 80.0, q);
                if (q[0] < 0.2 || q[0] > 11.8 || q[1] < 0.2 || q[1] > 9.8)
                    continue;
                ++inside;
                worst = std::max(worst, std::abs(q[2] - Bump(q[0], q[1])));
            }
        EXPECT_GT(inside, 3000);
        EXPECT_LT(worst, 3 * tol);
        // Few control points for a smooth shape: far fewer than vertices.
        EXPECT_LT((r.nSpansU + 3) * (r.nSpansV + 3), m.GetNumOfVertices() / 4);
    }
}

TEST(SurfaceFitting, NoisyScanStaysWithinToleranceAndNearTheTruth)
{
    ReMesh m;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-0.003, 0.003);
    FunctionMesh(m, 50, 50, 0.0, 10.0, 0.0, 10.0, [&](double x, double y) { return Bump(x, y) + noise(rng); });
    ReSurfaceFitParams params;
    params.dTolerance = 0.01;
    const ReSurfaceFitResult r = FitSurfaceToMesh(m, params);
    ASSERT_TRUE(r.IsDone() && r.bToleranceMet);
    EXPECT_LE(MaxVertexDistance(m, r), 0.01 * (1 + 1e-9));
    for (int i = 0; i < m.GetNumOfVertices(); i += 7) {
        RePoint<double> q;
        r.pSurface->EvaluatePoint(r.params[i][0], r.params[i][1], q);
        EXPECT_LT(std::abs(q[2] - Bump(q[0], q[1])), 0.01 + 0.003);
    }
}

// A scanned face with 0.05 mm of noise across it, fitted at the extraction
// page's default tolerance for a part of this size (0.1 mm) and at a tenth
// of it: the surface keeps within a small multiple of the noise of the true
// shape everywhere and runs through the middle of the points instead of
// following them one by one.
TEST(SurfaceFitting, NoisyScanGivesASmoothSurfaceNearTheTrueShape)
{
    const double sigma = 0.05;
    struct Case {
        const char* name;
        std::function<double(double, double)> shape;
        double tolerance;
        double off;  // largest distance of the surface from the shape, in sigma
    };
    const Case cases[] = {
        {"tilted plane", [](double x, double y) { return 3.0 + 0.02 * x - 0.01 * y; }, 0.1, 1.5},
        {"tilted plane, tight tolerance", [](double x, double y) { return 3.0 + 0.02 * x - 0.01 * y; }, 0.01, 1.5},
        {"curved patch",
         [](double x, double y) { return 2.5 * std::sin(0.15 * x) * std::cos(0.2 * y) + 0.002 * x * y; }, 0.1, 1.5},
        // Waves the first knots cannot follow: spans are split where the
        // shape, not the noise, asks for it.
        {"wavy patch", [](double x, double y) { return 3.0 * std::sin(0.5 * x) * std::cos(0.4 * y); }, 0.1, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slope of the shape, and the distance of a point from it along its
        // normal (first order).
        const auto slope = [&](double x, double y) {
            const double h = 1e-4;
            return std::array<double, 2>{(c.shape(x + h, y) - c.shape(x - h, y)) / (2 * h),
                                         (c.shape(x, y + h) - c.shape(x, y - h)) / (2 * h)};
        };
        const auto offShape = [&](const RePoint<double>& q) {
            const auto g = slope(q[0], q[1]);
            return std::abs(q[2] - c.shape(q[0], q[1])) / std::sqrt(1.0 + g[0] * g[0] + g[1] * g[1]);
        };
        // The grid's points moved off the shape along its normal.
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, sigma);
        std::vector<std::array<double, 3>> pts;
        const int nx = 80, ny = 60;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double x = 40.0 * i / nx, y = 30.0 * j / ny, e = noise(rng);
                const auto g = slope(x, y);
                const double len = std::sqrt(1.0 + g[0] * g[0] + g[1] * g[1]);
                pts.push_back({x - e * g[0] / len, y - e * g[1] / len, c.shape(x, y) + e / len});
            }
        ReMesh m;
        FillMesh(m, pts, GridTriangles(nx, ny));
        double mean = -1.0, largest = -1.0;
        std::unique_ptr<ReBSurface> s(
            ReSurfaceFitting::s_FitSurfaceForMesh(&m, c.tolerance, 0.3, mean, largest, true, false));
        ASSERT_NE(s, nullptr);
        // The surface against the true shape over the whole face.
        double worst = 0.0;
        int inside = 0;
        for (int i = 0; i <= 100; ++i)
            for (int j = 0; j <= 100; ++j) {
                RePoint<double> q;
                ASSERT_TRUE(s->EvaluatePoint(i / 100.0, j / 100.0, q));
                if (q[0] < 0.0 || q[0] > 40.0 || q[1] < 0.0 || q[1] > 30.0)
                    continue;
                ++inside;
                worst = std::max(worst, offShape(q));
            }
        EXPECT_GT(inside, 9000);
        EXPECT_LT(worst, c.off * sigma);
        // The points keep their noise: the mean distance from the surface is
        // the mean size of the noise (0.80 sigma), not a share of it.
        EXPECT_GT(mean, 0.7 * sigma);
        EXPECT_LT(mean, 0.9 * sigma);

        // The kernel's own figures: the noise measured, the refinement
        // stopped by it while points stay beyond the tolerance, few control
        // points for the shape.
        ReSurfaceFitParams params;
        params.dTolerance = c.tolerance;
        const ReSurfaceFitResult r = FitSurfaceToMesh(m, params);
        ASSERT_TRUE(r.IsDone());
        EXPECT_NEAR(r.dNoise, sigma, 0.2 * sigma);
        EXPECT_FALSE(r.bToleranceMet);
        EXPECT_GT(r.dMaxDistance, c.tolerance);
        EXPECT_TRUE(r.bNoiseLimited);
        EXPECT_LT((r.nSpansU + 3) * (r.nSpansV + 3), m.GetNumOfVertices() / 6);
    }
}

TEST(SurfaceFitting, FoldedPatchUsesTheMeshMap)
{
    // 250 degrees of a bumpy cylinder: no plane sees it one to one.
    ReMesh m;
    std::vector<std::array<double, 3>> pts;
    const int na = 60, nz = 30;
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= na; ++i) {
            const double a = (250.0 * i / na) * kPi / 180.0, z = 8.0 * j / nz;
            const double r = 5.0 + 0.3 * std::sin(2 * a) * std::cos(0.5 * z);
            pts.push_back({r * std::cos(a), r * std::sin(a), z});
        }
    FillMesh(m, pts, GridTriangles(na, nz));
    ReSurfaceFitParams params;
    params.dTolerance = 0.01;
    const ReSurfaceFitResult r = FitSurfaceToMesh(m, params);
    ASSERT_TRUE(r.IsDone() && r.bToleranceMet) << r.reason;
    EXPECT_TRUE(r.bMeshParameterisation);
    EXPECT_LE(MaxVertexDistance(m, r), 0.01 * (1 + 1e-9));
    // The mesh map fills the whole parameter square: its corners are the patch's.
    RePoint<double> c;
    r.pSurface->EvaluatePoint(0.0, 0.0, c);
    double nearest = 1e9;
    for (const auto& p : pts)
        nearest = std::min(nearest, c.DistanceToPoint(RePoint<double>(p[0], p[1], p[2])));
    EXPECT_LT(nearest, 0.05);
}

TEST(SurfaceFitting, SameSurfaceForOneAndManyThreads)
{
    ReMesh m;
    FunctionMesh(m, 120, 120, 0.0, 10.0, 0.0, 10.0, Bump);
    ReSurfaceFitParams params;
    params.dTolerance = 0.001;
    params.threads = 1;
    const ReSurfaceFitResult one = FitSurfaceToMesh(m, params);
    params.threads = 5;
    const ReSurfaceFitResult many = FitSurfaceToMesh(m, params);
    ASSERT_TRUE(one.IsDone() && one.bToleranceMet);
    ASSERT_EQ(many.status, one.status);
    ASSERT_EQ(one.pSurface->m_CtrlPnts.size(), many.pSurface->m_CtrlPnts.size());
    EXPECT_TRUE(one.pSurface->m_CtrlPnts == many.pSurface->m_CtrlPnts);
    EXPECT_EQ(one.pSurface->m_KnotsU, many.pSurface->m_KnotsU);
    EXPECT_EQ(one.params, many.params);
}

// A small scanned piece of a torus whose vertices crowd at one end and thin
// out towards the other (as a scan's do where it grazes the surface), bent
// too far for a plane to see it one to one.  Refining for the crowded end
// leaves knot cells over the thin end with a point or none; the surface
// must still run on there as the torus does, not swing off across the gaps
// (it had reached 60 mm beyond the box of this 47 mm piece), and it must
// pass within a few tolerances of the torus at the points.
TEST(SurfaceFitting, ThinlySampledPartsOfASmallPieceStayOnIt)
{
    const double R = 20.0, r = 6.0, sigma = 1e-5, tolerance = 1e-4;
    const auto offTorus = [&](const RePoint<double>& q) {
        return std::abs(std::hypot(std::hypot(q[0], q[1]) - R, q[2]) - r);
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, sigma);
        std::uniform_real_distribution<double> jitter(-0.2, 0.2);
        const int na = 24, nb = 12;
        std::vector<std::array<double, 3>> pts;
        for (int b = 0; b <= nb; ++b)
            for (int a = 0; a <= na; ++a) {
                const double s = (a + (a > 0 && a < na ? jitter(rng) : 0.0)) / na;
                const double t = (b + (b > 0 && b < nb ? jitter(rng) : 0.0)) / nb;
                // Along the tube the spacing grows with the cube: fine at
                // one end, about 8 times coarser at the other.
                const double phi = 2.0 * (s * s * s - 0.5), theta = 2.0 * (t - 0.5), rr = r + noise(rng);
                pts.push_back({(R + rr * std::cos(theta)) * std::cos(phi), (R + rr * std::cos(theta)) * std::sin(phi),
                               rr * std::sin(theta)});
            }
        ReMesh m;
        FillMesh(m, pts, GridTriangles(na, nb));
        std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
        for (const auto& p : pts)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        const double diag = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);

        ReSurfaceFitParams params;
        params.dTolerance = tolerance;
        const ReSurfaceFitResult fit = FitSurfaceToMesh(m, params);
        ASSERT_TRUE(fit.IsDone()) << fit.reason;
        ASSERT_TRUE(fit.bMeshParameterisation);
        // Over its whole domain the surface keeps within the piece's box
        // grown by a tenth of its diagonal, and within a few vertex spacings
        // of the torus.
        double beyondBox = 0.0, worstOff = 0.0;
        for (int i = 0; i <= 80; ++i)
            for (int j = 0; j <= 80; ++j) {
                RePoint<double> q;
                ASSERT_TRUE(fit.pSurface->EvaluatePoint(i / 80.0, j / 80.0, q));
                double d2 = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double d = std::max({lo[k] - q[k], q[k] - hi[k], 0.0});
                    d2 += d * d;
                }
                beyondBox = std::max(beyondBox, std::sqrt(d2));
                worstOff = std::max(worstOff, offTorus(q));
            }
        EXPECT_LT(beyondBox, 0.1 * diag);
        EXPECT_LT(worstOff, 0.05 * diag);
        // At the points' own parameters the surface lies on the torus within
        // a small multiple of the tolerance (the noise is far below it).
        double worstAtPoints = 0.0;
        for (int i = 0; i < m.GetNumOfVertices(); ++i) {
            RePoint<double> q;
            fit.pSurface->EvaluatePoint(fit.params[i][0], fit.params[i][1], q);
            worstAtPoints = std::max(worstAtPoints, offTorus(q));
        }
        EXPECT_LT(worstAtPoints, 20 * tolerance);
    }
}

TEST(SurfaceFitting, PointSetsFitLikeMeshes)
{
    std::vector<RePoint<double>> pts;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 10.0);
    for (int i = 0; i < 3000; ++i) {
        const double x = unit(rng), y = unit(rng);
        pts.emplace_back(x, y, Bump(x, y));
    }
    ReSurfaceFitParams params;
    params.dTolerance = 0.005;
    const ReSurfaceFitResult r = FitSurfaceToPoints(pts, params);
    ASSERT_TRUE(r.IsDone() && r.bToleranceMet);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        RePoint<double> q;
        r.pSurface->EvaluatePoint(r.params[i][0], r.params[i][1], q);
        EXPECT_LE(q.DistanceToPoint(pts[i]), 0.005 * (1 + 1e-9));
    }
}

TEST(SurfaceFitting, RefusalsAndLimits)
{
    {  // points on one line
        std::vector<RePoint<double>> line;
        for (int i = 0; i < 10; ++i)
            line.emplace_back(i, 2 * i, 0);
        const ReSurfaceFitResult r = FitSurfaceToPoints(line);
        EXPECT_EQ(r.status, ReAlgoStatus::Refused);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_EQ(r.pSurface, nullptr);
    }
    {  // a closed sphere: no plane sees it one to one and it has no boundary
        ReMesh m;
        SphereMesh(m, 12, 24, 5.0);
        const ReSurfaceFitResult r = FitSurfaceToMesh(m);
        EXPECT_EQ(r.status, ReAlgoStatus::Refused);
        EXPECT_EQ(r.reason, "the mesh has no boundary");
    }
    {  // a tube: two boundary loops of the same length
        ReMesh m;
        std::vector<std::array<double, 3>> pts;
        std::vector<std::array<int, 3>> tris;
        const int na = 24, nz = 6;
        for (int j = 0; j <= nz; ++j)
            for (int i = 0; i < na; ++i)
                pts.push_back({3 * std::cos(2 * kPi * i / na), 3 * std::sin(2 * kPi * i / na), double(j)});
        for (int j = 0; j < nz; ++j)
            for (int i = 0; i < na; ++i) {
                const int a = j * na + i, b = j * na + (i + 1) % na;
                tris.push_back({a, b, b + na});
                tris.push_back({a, b + na, a + na});
            }
        FillMesh(m, pts, tris);
        const ReSurfaceFitResult r = FitSurfaceToMesh(m);
        EXPECT_EQ(r.status, ReAlgoStatus::Refused);
        EXPECT_EQ(r.reason, "the mesh is a band between two boundary loops");
    }
    {  // two faces
        ReMesh m;
        FunctionMesh(m, 1, 1, 0, 1, 0, 1, [](double, double) { return 0.0; });
        EXPECT_EQ(FitSurfaceToMesh(m).status, ReAlgoStatus::Refused);
    }
    {  // one fit only: the tolerance is not met, a surface still comes back
        ReMesh m;
        FunctionMesh(m, 40, 40, 0.0, 10.0, 0.0, 10.0, Bump);
        ReSurfaceFitParams params;
        params.dTolerance = 1e-4;
        params.bRefine = false;
        params.nInitialSpans = 2;
        const ReSurfaceFitResult r = FitSurfaceToMesh(m, params);
        EXPECT_TRUE(r.IsDone() && !r.bToleranceMet);
        ASSERT_NE(r.pSurface, nullptr);
        EXPECT_EQ(r.nSpansU, 2);
        EXPECT_GT(r.dMaxDistance, 1e-4);
    }
}

namespace {
int g_calls = 0;
// Lets the fit start and run one round, then asks it to stop.
int StopAfterOneRound(int, const std::wstring&)
{
    return ++g_calls < 3 ? 1 : 0;
}
}  // namespace

TEST(SurfaceFitting, StopsBetweenRoundsAndTheWrapperReportsFigures)
{
    ReMesh m;
    FunctionMesh(m, 40, 40, 0.0, 10.0, 0.0, 10.0, Bump);
    ReSurfaceFitParams params;
    params.dTolerance = 1e-4;
    params.progress = ReProgress(StopAfterOneRound);
    g_calls = 0;
    const ReSurfaceFitResult r = FitSurfaceToMesh(m, params);
    EXPECT_EQ(r.status, ReAlgoStatus::Stopped);
    EXPECT_EQ(r.nRounds, 1);

    double mean = -1, mx = -1;
    std::unique_ptr<ReBSurface> s(ReSurfaceFitting::s_FitSurfaceForMesh(&m, 0.01, 0.3, mean, mx, true, false));
    ASSERT_NE(s, nullptr);
    EXPECT_GT(mean, 0.0);
    EXPECT_LE(mean, mx);
    EXPECT_LE(mx, 0.01);
    double u0, u1, v0, v1;
    ASSERT_TRUE(s->GetParameterRange(u0, u1, v0, v1));
    EXPECT_EQ(u0, 0.0);
    EXPECT_EQ(u1, 1.0);
    EXPECT_EQ(v1, 1.0);
    EXPECT_EQ(ReSurfaceFitting::s_FitSurfaceForMesh(nullptr, 0.01, 0.3, mean, mx), nullptr);
}
