// Fair curve fitting of noisy section points: tolerance, fixed ends, asked
// derivatives, closed curves, the two kernel calls and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "NurbsShapes.h"
#include "kernel/ReCurve.h"
#include "kernel/algo/ReCurveFairFitting.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/CurveFairFitting.h"

using namespace nurbs_test;

namespace {

// Noisy points of an S-shaped section curve (x from 0 to 40).
RePoint<double> Truth(double s)
{
    return RePoint<double>(40.0 * s, 6.0 * std::sin(5.0 * s) + 2.0 * s * s, 1.5 * std::cos(3.0 * s));
}

std::vector<RePoint<double>> NoisySection(int n, double noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> e(-noise, noise);
    std::vector<RePoint<double>> pts;
    for (int i = 0; i < n; ++i) {
        const RePoint<double> p = Truth(static_cast<double>(i) / (n - 1));
        pts.emplace_back(p[0] + e(rng), p[1] + e(rng), p[2] + e(rng));
    }
    return pts;
}

// Largest distance of the points from the curve at the returned parameters.
double MaxDistance(const ReBCurve& c, const std::vector<RePoint<double>>& pts, const std::vector<double>& t)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        RePoint<double> q;
        EXPECT_TRUE(c.EvaluatePoint(t[i], q));
        worst = std::max(worst, q.DistanceToPoint(pts[i]));
    }
    return worst;
}

// Largest distance of dense curve samples from the true curve (sampled densely).
double DistanceFromTruth(const ReBCurve& c)
{
    std::vector<RePoint<double>> truth;
    for (int i = 0; i <= 20000; ++i)
        truth.push_back(Truth(i / 20000.0));
    double worst = 0.0;
    for (int i = 0; i <= 400; ++i) {
        RePoint<double> q;
        c.EvaluatePoint(i / 400.0, q);
        double best = 1e300;
        for (const auto& t : truth)
            best = std::min(best, t.DistanceToPoint(q));
        worst = std::max(worst, best);
    }
    return worst;
}

std::vector<ReVector<double>> Derivatives(const ReBCurve& c, double t)
{
    std::vector<ReVector<double>> d;
    EXPECT_TRUE(c.EvaluateDerivatives(t, 2, d));
    return d;
}

}  // namespace

TEST(CurveFairFitting, NoisySectionWithinToleranceWithFixedEnds)
{
    const double noise = 0.02, tol = 0.06;
    const auto pts = NoisySection(400, noise, 1);
    ReCurveFitParams params;
    params.dTolerance = tol;
    params.fixedIndices = {0, 399};
    const ReCurveFitResult r = FitFairCurve(pts, params);
    ASSERT_TRUE(r.IsDone() && r.bToleranceMet);
    ASSERT_EQ(r.pCurve->GetDegree(), 3);
    EXPECT_LE(MaxDistance(*r.pCurve, pts, r.params), tol * (1 + 1e-9));
    RePoint<double> a, b;
    r.pCurve->EvaluatePoint(0.0, a);
    r.pCurve->EvaluatePoint(1.0, b);
    EXPECT_LT(a.DistanceToPoint(pts.front()), 1e-9);
    EXPECT_LT(b.DistanceToPoint(pts.back()), 1e-9);
    // Fair: it follows the curve under the noise, with few control points.
    EXPECT_LT(DistanceFromTruth(*r.pCurve), tol + noise);
    EXPECT_LT(r.pCurve->GetNumOfCtrlPnts(), 40);
}

TEST(CurveFairFitting, HonoursTangentsAndSecondDerivatives)
{
    const auto pts = NoisySection(300, 0.01, 2);
    const ReVector<double> t0(30.0, 40.0, 1.0), d0(-50.0, 200.0, 5.0), t1(45.0, -10.0, -3.0), d1(10.0, -80.0, 0.0);
    struct Case {
        bool tangents, seconds;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        ReCurveFitParams params;
        params.dTolerance = 0.05;
        params.fixedIndices = {0, 299};
        if (c.tangents)
            params.tangents = {{0, t0}, {299, t1}};
        if (c.seconds)
            params.secondDerivatives = {{0, d0}, {299, d1}};
        const ReCurveFitResult r = FitFairCurve(pts, params);
        ASSERT_NE(r.pCurve, nullptr);
        EXPECT_TRUE(r.IsDone() && r.bToleranceMet);
        EXPECT_LE(MaxDistance(*r.pCurve, pts, r.params), 0.05 * (1 + 1e-9));
        const auto s = Derivatives(*r.pCurve, 0.0), e = Derivatives(*r.pCurve, 1.0);
        EXPECT_LT(RePoint<double>(s[0][0], s[0][1], s[0][2]).DistanceToPoint(pts[0]), 1e-9);
        if (c.tangents) {
            EXPECT_LT((s[1] - t0).Length(), 1e-8 * t0.Length());
            EXPECT_LT((e[1] - t1).Length(), 1e-8 * t1.Length());
        }
        if (c.seconds) {
            EXPECT_LT((s[2] - d0).Length(), 1e-8 * d0.Length());
            EXPECT_LT((e[2] - d1).Length(), 1e-8 * d1.Length());
        }
    }
}

TEST(CurveFairFitting, ClosedSectionGivesASmoothPeriodicCurve)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> e(-0.01, 0.01);
    ReScanLine line;
    for (int i = 0; i < 240; ++i) {
        const double a = 2 * kPi * i / 240;
        const double r = 10.0 + 1.5 * std::cos(3 * a);
        line.AddPoint(RePoint<double>(r * std::cos(a) + e(rng), r * std::sin(a) + e(rng), 0.5 * std::sin(a)));
    }
    line.MakeClosed();
    double maxDist = -1;
    std::unique_ptr<ReBCurve> c(ReCurveFairFitting::s_FitCubicSplineOld(line, {}, {}, {}, {}, {}, 500, 0.04, 3, 0.2,
                                                                        &maxDist));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->IsClosed());
    EXPECT_LE(maxDist, 0.04);
    const auto s = Derivatives(*c, 0.0), f = Derivatives(*c, 1.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_LT((s[k] - f[k]).Length(), 1e-9 * (1 + s[k].Length())) << "derivative " << k;
    // Every point is near the curve: dense samples bound the distance.
    std::vector<RePoint<double>> samples;
    for (int i = 0; i < 4000; ++i) {
        RePoint<double> q;
        c->EvaluatePoint(i / 4000.0, q);
        samples.push_back(q);
    }
    for (int i = 0; i < line.GetNumOfPoints(); ++i) {
        double best = 1e300;
        for (const auto& q : samples)
            best = std::min(best, q.DistanceToPoint(line.GetPoint(i)));
        EXPECT_LT(best, 0.04 + 1e-3);
    }
}

TEST(CurveFairFitting, KernelCallsKeepEndsAndFollowImportedLines)
{
    ReScanLine line;
    for (const auto& p : NoisySection(200, 0.0, 5))
        line.AddPoint(p);
    // Imported line: degree 4, close following, ends kept, a start tangent.
    const ReVector<double> t0(40.0, 30.0, 0.0);
    std::unique_ptr<ReBCurve> c(ReCurveFairFitting::s_CurveFairFitting(line, {0}, {t0}, {}, {}, 0.0, 4));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetDegree(), 4);
    RePoint<double> a, b;
    c->EvaluatePoint(0.0, a);
    c->EvaluatePoint(1.0, b);
    EXPECT_LT(a.DistanceToPoint(line.GetPoint(0)), 1e-9);
    EXPECT_LT(b.DistanceToPoint(line.GetPoint(199)), 1e-9);
    EXPECT_LT((Derivatives(*c, 0.0)[1] - t0).Length(), 1e-8 * t0.Length());
    EXPECT_LT(DistanceFromTruth(*c), 1e-3 * 45.0);

    // The section call with the page's arguments.
    std::unique_ptr<ReBCurve> d(ReCurveFairFitting::s_FitCubicSplineOld(line, {0, 199}, {}, {}, {}, {}, 500, 0.01, 3,
                                                                        0.2, nullptr));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetDegree(), 3);
    EXPECT_FALSE(d->IsClosed());
}

TEST(CurveFairFitting, Refusals)
{
    ReScanLine one;
    one.AddPoint(RePoint<double>(1, 2, 3));
    one.AddPoint(RePoint<double>(1, 2, 3));
    EXPECT_EQ(ReCurveFairFitting::s_FitCubicSplineOld(one, {0, 1}, {}, {}, {}, {}, 500, 0.01, 3, 0.2), nullptr);
    const auto pts = NoisySection(50, 0.0, 6);
    ReCurveFitParams params;
    params.fixedIndices = {0, 50};
    EXPECT_EQ(FitFairCurve(pts, params).status, ReAlgoStatus::Refused);
    params.fixedIndices = {};
    params.tangents = {{-1, ReVector<double>(1, 0, 0)}};
    EXPECT_EQ(FitFairCurve(pts, params).status, ReAlgoStatus::Refused);
    // Very few points lower the degree instead of failing.
    ReCurveFitParams few;
    const std::vector<RePoint<double>> three = {RePoint<double>(0, 0, 0), RePoint<double>(1, 1, 0),
                                                RePoint<double>(2, 0, 0)};
    const ReCurveFitResult r = FitFairCurve(three, few);
    ASSERT_NE(r.pCurve, nullptr);
    EXPECT_EQ(r.pCurve->GetDegree(), 2);
}

namespace {

// Shapes of big sections (about 300 long), star-shaped about the z axis,
// as functions of the angle about it: a lobed loop with a height wave, and
// a 100 x 50 rectangle (sharp corners) centred on the axis.
RePoint<double> LobedLoop(double a)
{
    const double r = 45.0 + 5.0 * std::cos(3 * a) + 1.5 * std::sin(7 * a);
    return RePoint<double>(r * std::cos(a), r * std::sin(a), 2.0 * std::sin(2 * a));
}

RePoint<double> Rectangle(double a)
{
    // Perimeter position s from the corner (-50, -25), counter-clockwise.
    const double s = 300.0 * a / (2 * kPi);
    if (s < 100)
        return RePoint<double>(-50 + s, -25, 0);
    if (s < 150)
        return RePoint<double>(50, -25 + (s - 100), 0);
    if (s < 250)
        return RePoint<double>(50 - (s - 150), 25, 0);
    return RePoint<double>(-50, 25 - (s - 250), 0);
}

// Distance from a closed polyline through points given in any order around
// a loop that is star-shaped about the z axis: the vertices sorted by polar
// angle are consecutive along the loop, and a query looks only at the
// segments near its own angle.
class StarLoopDistance {
public:
    explicit StarLoopDistance(const std::vector<RePoint<double>>& pts)
    {
        for (const auto& q : pts)
            m_Vertices.push_back({std::atan2(q[1], q[0]), q});
        std::sort(m_Vertices.begin(), m_Vertices.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
    }
    double operator()(const RePoint<double>& p) const
    {
        const long n = static_cast<long>(m_Vertices.size());
        const long at = std::lower_bound(m_Vertices.begin(), m_Vertices.end(), std::atan2(p[1], p[0]),
                                         [](const auto& s, double v) { return s.first < v; }) -
                        m_Vertices.begin();
        double best = 1e300;
        for (long k = at - 300; k < at + 300; ++k) {
            const RePoint<double>& u = m_Vertices[static_cast<std::size_t>(((k % n) + n) % n)].second;
            const RePoint<double>& v = m_Vertices[static_cast<std::size_t>((((k + 1) % n) + n) % n)].second;
            const ReVector<double> d = v - u;
            const double len2 = d.Dot(d);
            const double t = len2 > 0 ? std::clamp((p - u).Dot(d) / len2, 0.0, 1.0) : 0.0;
            best = std::min(best, p.DistanceToPoint(u + d * t));
        }
        return best;
    }

private:
    std::vector<std::pair<double, RePoint<double>>> m_Vertices;
};

}  // namespace

TEST(CurveFairFitting, LargeLoopsHoldTheToleranceBothWays)
{
    // 10 000 points around a 300-long loop at a tolerance of 0.005: every
    // point within the tolerance of the curve, and every point of the curve
    // within the tolerance of the points' polyline (a curve may meet its
    // points yet wander off between them), both by independent searches.
    // The loops come closed, and as open sequences whose last point repeats
    // the first (a section cut handed over as it is).
    struct Case {
        const char* name;
        RePoint<double> (*shape)(double);
        bool closed;
        int maxCtrl;
    };
    const int n = 10000;
    const double tol = 0.005;
    for (const Case c : {Case{"lobed, closed", LobedLoop, true, 150}, Case{"lobed, open", LobedLoop, false, 150},
                         Case{"rectangle, closed", Rectangle, true, 400},
                         Case{"rectangle, open", Rectangle, false, 400}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> e(-0.001, 0.001);
        ReScanLine line;
        std::vector<RePoint<double>> pts;
        for (int i = 0; i < n; ++i) {
            const RePoint<double> p = c.shape(2 * kPi * i / n);
            pts.emplace_back(p[0] + e(rng), p[1] + e(rng), p[2] + e(rng));
        }
        for (const auto& p : pts)
            line.AddPoint(p);
        if (c.closed)
            line.MakeClosed();
        else
            line.AddPoint(pts.front());
        double reported = -1;
        std::unique_ptr<ReBCurve> curve(
            ReCurveFairFitting::s_FitCubicSplineOld(line, {}, {}, {}, {}, {}, 500, tol, 3, 0.2, &reported));
        ASSERT_NE(curve, nullptr);
        EXPECT_EQ(curve->IsClosed(), c.closed);
        EXPECT_LE(reported, tol);
        // Knots only where the shape asks: a smooth loop keeps a small
        // control polygon, the rectangle spends its knots on the corners.
        EXPECT_LT(curve->GetNumOfCtrlPnts(), c.maxCtrl);

        std::vector<RePoint<double>> samples;
        for (int i = 0; i < 200000; ++i) {
            RePoint<double> q;
            ASSERT_TRUE(curve->EvaluatePoint(i / 200000.0, q));
            samples.push_back(q);
        }
        const StarLoopDistance toCurve(samples), toPoints(pts);
        double pointsToCurve = 0, curveToPoints = 0;
        for (const auto& p : pts)
            pointsToCurve = std::max(pointsToCurve, toCurve(p));
        for (int i = 0; i < 200000; i += 5)
            curveToPoints = std::max(curveToPoints, toPoints(samples[static_cast<std::size_t>(i)]));
        // The sample polyline's chords lie within 1e-6 of the curve.
        EXPECT_LE(pointsToCurve, tol + 1e-6);
        EXPECT_LE(curveToPoints, tol);
    }
}
