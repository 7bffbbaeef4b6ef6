// Fitted surfaces bounded to their points: each kind covers the points it
// was given plus the margin and no more, a band of a sphere is not the
// whole sphere, a cut B-spline keeps its points at their parameters, and a
// refusal leaves the surface as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/RegionSurfaceExtraction.h"
#include "kernel/algo/SurfaceBounds.h"

namespace {

constexpr double kPi = std::numbers::pi;

using Points = std::vector<RePoint<double>>;

SurfaceBoundsResult Bound(ReEntity& s, const Points& pts, double margin, int threads = 1)
{
    SurfaceBoundsParams params;
    params.margin = margin;
    params.threads = threads;
    return BoundSurfaceToPoints(s, pts, params);
}

double Dot(const ReVector<double>& a, const ReVector<double>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Angle of q about the frame (a, b), in [0, 2 pi) from a.
double AngleFrom(double x, double y)
{
    const double t = std::atan2(y, x);
    return t < 0 ? t + 2 * kPi : t;
}

// A torus about the z axis through the origin.
ReTorusSurface ZTorus(double R, double rho)
{
    ReTorusSurface t;
    t.m_Center = RePoint<double>(0, 0, 0);
    t.m_Axis.SetTwoEndPoints(RePoint<double>(0, 0, -1), RePoint<double>(0, 0, 1));
    t.m_dPathRadius = R;
    t.m_dProfileRadius = rho;
    t.SetAxes(ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0));
    return t;
}

// Points of ZTorus(R, rho) over arcs about the axis (ph) and round the
// profile (ps, from the outward radial direction towards +z), degrees.
Points OnTorus(double R, double rho, double phFrom, double phTo, double psFrom, double psTo)
{
    Points pts;
    for (int i = 0; i <= 30; ++i)
        for (int j = 0; j <= 30; ++j) {
            const double ph = (phFrom + (phTo - phFrom) * i / 30) * kPi / 180;
            const double ps = (psFrom + (psTo - psFrom) * j / 30) * kPi / 180;
            const double w = R + rho * std::cos(ps);
            pts.emplace_back(w * std::cos(ph), w * std::sin(ph), rho * std::sin(ps));
        }
    return pts;
}

}  // namespace

// A band round a sphere (about a tilted axis the fit did not find) becomes a
// band with the margin, not the whole sphere; a cap becomes a cap.
TEST(SurfaceBounds, SphereBandAndCapBecomePiecesAboutTheirOwnAxis)
{
    const double r = 10, margin = 0.5;
    const ReVector<double> k = ReVector<double>(1, 1, 0).Normalized();
    const ReVector<double> e1 = ReVector<double>(0, 0, 1), e2 = k.Cross(e1);
    struct Case {
        double from, to;  // polar angles of the points about k, degrees
    };
    for (const Case c : {Case{84, 96}, Case{0, 30}}) {
        Points pts;
        for (int i = 0; i <= 20; ++i)
            for (int j = 0; j < 72; ++j) {
                const double th = (c.from + (c.to - c.from) * i / 20) * kPi / 180, ph = 2 * kPi * j / 72;
                const ReVector<double> u =
                    k * std::cos(th) + e1 * (std::sin(th) * std::cos(ph)) + e2 * (std::sin(th) * std::sin(ph));
                pts.emplace_back(1 + r * u[0], 2 + r * u[1], 3 + r * u[2]);
            }
        ReQuadricSphere s;
        s.m_Center = RePoint<double>(1, 2, 3);
        s.m_dRadius = r;
        s.m_Pole = ReVector<double>(0, 0, 1);
        ASSERT_TRUE(Bound(s, pts, margin).IsDone());
        ASSERT_TRUE(s.IsPiece());
        const double share = s.m_dSweepAngle / (2 * kPi) * 0.5 * (std::cos(s.m_dPolarStart) - std::cos(s.m_dPolarEnd));
        // The band (or cap) of the points widened by the margin, all round.
        const double from = std::max(0.0, c.from * kPi / 180 - margin / r), to = c.to * kPi / 180 + margin / r;
        EXPECT_NEAR(0.5 * (std::cos(from) - std::cos(to)), share, 0.005) << c.from;
        // Every point inside the piece, by at least most of the margin.
        const ReVector<double> pole = s.m_Pole.Normalized();
        for (const RePoint<double>& p : pts) {
            const ReVector<double> u = ReVector<double>(p[0] - 1, p[1] - 2, p[2] - 3) * (1 / r);
            const double th = std::acos(std::clamp(Dot(u, pole), -1.0, 1.0));
            EXPECT_GE(th, s.m_dPolarStart - 1e-9);
            EXPECT_LE(th, s.m_dPolarEnd + 1e-9);
            if (s.m_dPolarStart > 0) {
                EXPECT_GE(th - s.m_dPolarStart, 0.9 * margin / r);
            }
        }
    }
}

// A plane becomes the rectangle holding its points plus the margin: the
// smallest one for a slanted strip, the one along the model's axes for a
// disc (whose rectangles are all alike).
TEST(SurfaceBounds, PlaneRectangleHoldsThePointsWithTheMargin)
{
    const double margin = 1.0;
    struct Case {
        double angle;        // of the strip's long side against x, degrees; < 0: a disc
        double area;         // of the rectangle expected
        double lowX, highX;  // its extent along x
    };
    for (const Case c : {Case{45, 12 * 6, 0, 0}, Case{-1, 12 * 12, -6, 6}}) {
        Points pts;
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j) {
                double x, y;
                if (c.angle >= 0) {
                    const double s = -5 + 10.0 * i / 40, t = -2 + 4.0 * j / 40, a = c.angle * kPi / 180;
                    x = s * std::cos(a) - t * std::sin(a);
                    y = s * std::sin(a) + t * std::cos(a);
                } else {
                    const double rr = 5.0 * i / 40, ph = 2 * kPi * j / 40;
                    x = rr * std::cos(ph);
                    y = rr * std::sin(ph);
                }
                pts.emplace_back(x, y, 7.0);
            }
        ReQuadricPlane plane;
        plane.m_Origin = RePoint<double>(0, 0, 7);
        plane.m_Normal = ReVector<double>(0, 0, 1);
        ASSERT_TRUE(Bound(plane, pts, margin).IsDone());
        const RePoint<double>* q = plane.m_Corners;
        const double w = q[0].DistanceToPoint(q[1]), h = q[1].DistanceToPoint(q[2]);
        EXPECT_NEAR(c.area, w * h, 0.02 * c.area) << c.angle;
        double lo = 1e9, hi = -1e9;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(7.0, q[i][2], 1e-9);
            lo = std::min(lo, q[i][0]);
            hi = std::max(hi, q[i][0]);
        }
        if (c.angle < 0) {
            EXPECT_NEAR(c.lowX, lo, 0.05);
            EXPECT_NEAR(c.highX, hi, 0.05);
        }
    }
}

// A cylinder covers its points' length and arc plus the margin; a gap in the
// points narrower than two margins is closed into the whole turn; a cone
// stops at its apex.
TEST(SurfaceBounds, CylinderAndConeCoverTheirLengthAndArc)
{
    const double r = 5, margin = 0.5;
    const auto onCylinder = [&](double fromDeg, double toDeg) {
        Points pts;
        for (int i = 0; i <= 16; ++i)
            for (int j = 0; j <= 60; ++j) {
                const double a = (fromDeg + (toDeg - fromDeg) * j / 60) * kPi / 180;
                pts.emplace_back(r * std::cos(a), r * std::sin(a), 2.0 + 8.0 * i / 16);
            }
        return pts;
    };
    ReQuadricCylinder cyl;
    cyl.m_Axis = ReVector<double>(0, 0, 1);
    cyl.m_dRadius = r;
    cyl.m_dLength = 100;
    cyl.SetAxes(ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0));
    ASSERT_TRUE(Bound(cyl, onCylinder(30, 120), margin).IsDone());
    EXPECT_NEAR(2.0 - margin, cyl.m_Origin[2], 1e-9);
    EXPECT_NEAR(8.0 + 2 * margin, cyl.m_dLength, 1e-9);
    EXPECT_NEAR(kPi / 2 + 2 * margin / r, cyl.m_dSweepAngle, 1e-9);
    EXPECT_NEAR(30 * kPi / 180 - margin / r, AngleFrom(cyl.m_AxisA[0], cyl.m_AxisA[1]), 1e-9);

    // 354 degrees of points: a gap of 0.6 narrower than 2 x 0.5.
    ASSERT_TRUE(Bound(cyl, onCylinder(0, 354), margin).IsDone());
    EXPECT_DOUBLE_EQ(2 * kPi, cyl.m_dSweepAngle);

    // A 45-degree cone with its apex at z = 10, points up to z = 9.9.
    ReQuadricCone cone;
    cone.m_Origin = RePoint<double>(0, 0, 0);
    cone.m_Axis = ReVector<double>(0, 0, 1);
    cone.m_dHalfAngle = kPi / 4;
    cone.m_dBaseRadius = 10;
    cone.m_dHeight = 1;
    Points pts;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j < 36; ++j) {
            const double z = 5 + 4.9 * i / 20, a = 2 * kPi * j / 36;
            pts.emplace_back((10 - z) * std::cos(a), (10 - z) * std::sin(a), z);
        }
    ASSERT_TRUE(Bound(cone, pts, margin).IsDone());
    // The margin runs along the side, a step of margin x cos 45 along the axis.
    const double step = margin * std::cos(kPi / 4);
    EXPECT_NEAR(5 - step, cone.m_Origin[2], 1e-9);
    EXPECT_NEAR(5 + step, cone.m_dBaseRadius, 1e-9);
    EXPECT_NEAR(10 - (5 - step), cone.m_dHeight, 1e-9);  // to the apex, not past it
    EXPECT_NEAR(0.0, cone.m_dTopRadius, 1e-9);

    // A nearly flat cone (85 degrees, the side face of a gear a little
    // conical) over the ring between radii 10 and 30: the margin reaches
    // the margin past the ring's circles, not 11 times it outward.
    const double flat = 85 * kPi / 180, m = 2.0;
    ReQuadricCone wide;
    wide.m_Origin = RePoint<double>(0, 0, 0);
    wide.m_Axis = ReVector<double>(0, 0, 1);
    wide.m_dHalfAngle = flat;
    wide.m_dBaseRadius = 40;
    wide.m_dHeight = 0.1;
    Points ring;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j < 72; ++j) {
            const double rr = 10 + 20.0 * i / 20, a = 2 * kPi * j / 72;
            ring.emplace_back(rr * std::cos(a), rr * std::sin(a), (40 - rr) / std::tan(flat));
        }
    ASSERT_TRUE(Bound(wide, ring, m).IsDone());
    EXPECT_NEAR(30 + m * std::sin(flat), wide.m_dBaseRadius, 1e-6);
    EXPECT_NEAR(10 - m * std::sin(flat), wide.m_dTopRadius, 1e-6);
    // The side's length is the ring's width and the two margins.
    EXPECT_NEAR(20 / std::sin(flat) + 2 * m, wide.m_dHeight / std::cos(flat), 1e-6);

    // The same ring scanned (noise across the side) on a flatter cone: the
    // noise along the axis must not reach tan(angle) times as far out.
    const double flatter = 89 * kPi / 180;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.02);
    ReQuadricCone scanned;
    scanned.m_Axis = ReVector<double>(0, 0, 1);
    scanned.m_dHalfAngle = flatter;
    scanned.m_dBaseRadius = 40;
    scanned.m_dHeight = 0.1;
    Points noisy;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j < 72; ++j) {
            const double rr = 10 + 20.0 * i / 20, a = 2 * kPi * j / 72, e = noise(rng);
            const double rho = rr + e * std::cos(flatter), z = (40 - rr) / std::tan(flatter) + e * std::sin(flatter);
            noisy.emplace_back(rho * std::cos(a), rho * std::sin(a), z);
        }
    ASSERT_TRUE(Bound(scanned, noisy, m).IsDone());
    EXPECT_NEAR(30 + m, scanned.m_dBaseRadius, 0.1);
    EXPECT_NEAR(10 - m, scanned.m_dTopRadius, 0.1);
}

// A torus patch covers its arcs about the axis and round the profile.
// A cylinder patch bounded with its triangles: a rectangle in angle and
// height stays one surface; an L becomes pieces that hold every point and
// whose corners each lie within the margin of the points.
TEST(SurfaceBounds, CylinderPiecesFollowAnLShapedFootprint)
{
    const double r = 10, margin = 1.0;
    const int nu = 60, nv = 40;  // 90 degrees by 10 along the axis
    const auto at = [&](int i, int j) {
        const double a = 0.5 * kPi * i / nu;
        return RePoint<double>(r * std::cos(a), r * std::sin(a), 10.0 * j / nv);
    };
    for (const bool l : {false, true}) {
        SCOPED_TRACE(l ? "L" : "rectangle");
        // The grid's points the kept cells use, numbered as they come.
        Points pts;
        std::vector<int> index((nu + 1) * (nv + 1), -1);
        const auto id = [&](int i, int j) {
            int& k = index[static_cast<std::size_t>(j * (nu + 1) + i)];
            if (k < 0) {
                k = static_cast<int>(pts.size());
                pts.push_back(at(i, j));
            }
            return k;
        };
        SurfaceBoundsParams params;
        params.margin = margin;
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                if (l && i >= nu / 3 && j >= nv / 3) continue;
                const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
                params.triangles.push_back({a, b, c});
                params.triangles.push_back({a, c, d});
            }
        ReQuadricCylinder cyl;
        cyl.m_Axis = ReVector<double>(0, 0, 1);
        cyl.m_dRadius = r;
        cyl.m_dLength = 100;
        cyl.SetAxes(ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0));
        SurfaceBoundsResult out = BoundSurfaceToPoints(cyl, pts, params);
        ASSERT_TRUE(out.IsDone());
        if (!l) {
            EXPECT_TRUE(out.pieces.empty());
            continue;
        }
        ASSERT_GE(out.pieces.size(), 2u);
        // Each piece as (angle from, to, height from, to).
        std::vector<std::array<double, 4>> boxes;
        for (const ReOwned<ReEntity>& piece : out.pieces) {
            const auto* p = dynamic_cast<const ReQuadricCylinder*>(piece.get());
            ASSERT_NE(p, nullptr);
            EXPECT_DOUBLE_EQ(p->m_dRadius, r);
            const double from = AngleFrom(p->m_AxisA[0], p->m_AxisA[1]);
            boxes.push_back({from, from + p->m_dSweepAngle, p->m_Origin[2], p->m_Origin[2] + p->m_dLength});
        }
        std::vector<RePoint<double>> used;
        for (const auto& t : params.triangles)
            for (const int k : t) used.push_back(pts[static_cast<std::size_t>(k)]);
        for (const RePoint<double>& q : used) {
            const double a = AngleFrom(q[0], q[1]);
            bool held = false;
            for (const auto& b : boxes) {
                const double from = std::fmod(a - b[0] + 4 * kPi, 2 * kPi);  // the angle on from the piece's start
                held = held || ((from <= b[1] - b[0] + 1e-9 || from >= 2 * kPi - 1e-9) && q[2] >= b[2] - 1e-9 &&
                                q[2] <= b[3] + 1e-9);
            }
            EXPECT_TRUE(held) << q[0] << " " << q[1] << " " << q[2];
        }
        for (const auto& b : boxes)
            for (const double a : {b[0], b[1]})
                for (const double z : {b[2], b[3]}) {
                    const RePoint<double> corner(r * std::cos(a), r * std::sin(a), z);
                    double nearest = 1e300;
                    for (const RePoint<double>& q : used) nearest = std::min(nearest, corner.DistanceToPoint(q));
                    EXPECT_LE(nearest, margin) << a << " " << z;
                }
    }
}

TEST(SurfaceBounds, TorusPatchCoversItsTwoArcs)
{
    const double R = 20, rho = 4, margin = 0.4;
    ReTorusSurface t = ZTorus(R, rho);
    const Points pts = OnTorus(R, rho, 10, 60, -20, 90);
    ASSERT_TRUE(Bound(t, pts, margin).IsDone());
    EXPECT_NEAR(50 * kPi / 180 + 2 * margin / (R + rho), t.m_dSweepAngle, 1e-9);
    EXPECT_NEAR(110 * kPi / 180 + 2 * margin / rho, t.m_dProfileSweep, 1e-9);
    EXPECT_NEAR(-20 * kPi / 180 - margin / rho, t.m_dProfileStart - (t.m_dProfileStart > kPi ? 2 * kPi : 0), 1e-9);
}

// A torus whose profile circle is wider than its path radius (a small
// fillet's fit) keeps its profile arc on the outer side of the axis however
// far the margin reaches round the profile: turned about the axis, an arc
// across it cuts through itself, and the host refuses the surface.
TEST(SurfaceBounds, SpindleTorusKeepsItsProfileOffTheAxis)
{
    const double R = 2, rho = 3;
    struct Case {
        double from, to;  // the points' arc round the profile, degrees
        double margin;
    };
    for (const Case c : {Case{-60, 60, 0.5}, Case{-60, 60, 20}, Case{-125, 10, 2}}) {
        ReTorusSurface t = ZTorus(R, rho);
        const Points pts = OnTorus(R, rho, 0, 350, c.from, c.to);
        ASSERT_TRUE(Bound(t, pts, c.margin).IsDone()) << c.from;
        std::string why;
        EXPECT_TRUE(IsSurfaceBuildable(t, &why)) << c.from << " " << c.margin << ": " << why;
        // Every point's profile angle still lies on the arc.
        const double start = std::remainder(t.m_dProfileStart, 2 * kPi);
        for (double a : {c.from, c.to}) {
            const double at = a * kPi / 180;
            EXPECT_GE(at, start - 1e-9) << c.from;
            EXPECT_LE(at, start + t.m_dProfileSweep + 1e-9) << c.from;
        }
        // The arc stays off the axis.
        for (int k = 0; k <= 50; ++k)
            EXPECT_GT(R + rho * std::cos(start + t.m_dProfileSweep * k / 50), 0.0) << c.from << " " << c.margin;
    }
}

// A free-form surface far larger than its points is cut to their parameter
// box and the margin; inside it the surface is the same at the same (u, v).
TEST(SurfaceBounds, BSplineIsCutToItsPointsAndKeepsItsShape)
{
    ReBSurface s;
    const int n = 7, p = 3;
    s.SetDegree(p, p);
    s.SetNumOfCtrlPnts(n, n);
    s.SetNumOfKnots_U(n + p + 1);
    s.SetNumOfKnots_V(n + p + 1);
    for (int i = 0; i < n + p + 1; ++i) {
        const double k = std::clamp(double(i - p) / (n - p), 0.0, 1.0);
        s.SetKnotAt_U(i, k);
        s.SetKnotAt_V(i, k);
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> bump(-5, 5), weight(0.7, 1.4);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s.SetCtrlPntAt(i, j, ReCPoint(100.0 * i, 100.0 * j, bump(rng), weight(rng)));
    const ReBSurface whole = s;
    Points pts;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) {
            RePoint<double> q;
            ASSERT_TRUE(whole.EvaluatePoint(0.3 + 0.2 * i / 20, 0.4 + 0.25 * j / 20, q));
            pts.push_back(q);
        }
    const double margin = 10;
    ReBSurface threaded = s;
    ASSERT_TRUE(Bound(s, pts, margin).IsDone());
    // The same cut on several threads.
    ASSERT_TRUE(Bound(threaded, pts, margin, 4).IsDone());
    EXPECT_EQ(s.m_KnotsU, threaded.m_KnotsU);
    EXPECT_EQ(s.m_KnotsV, threaded.m_KnotsV);
    EXPECT_EQ(s.m_CtrlPnts, threaded.m_CtrlPnts);
    double u0, u1, v0, v1;
    ASSERT_TRUE(s.GetParameterRange(u0, u1, v0, v1));
    // About 600 model units per unit of parameter: the margin is 1/60 of one.
    EXPECT_LT(u0, 0.3);
    EXPECT_GT(u1, 0.5);
    EXPECT_LT(v0, 0.4);
    EXPECT_GT(v1, 0.65);
    EXPECT_NEAR(0.3 - margin / 600, u0, 0.012);
    EXPECT_NEAR(0.5 + margin / 600, u1, 0.012);
    EXPECT_NEAR(0.4 - margin / 600, v0, 0.012);
    EXPECT_NEAR(0.65 + margin / 600, v1, 0.012);
    for (double u : {u0, 0.35, 0.5, u1})
        for (double v : {v0, 0.45, 0.6, v1}) {
            RePoint<double> a, b;
            ASSERT_TRUE(whole.EvaluatePoint(u, v, a));
            ASSERT_TRUE(s.EvaluatePoint(u, v, b));
            EXPECT_LT(a.DistanceToPoint(b), 1e-7);
        }
    s.CalculateBox();
    RePoint<double> low, high;
    s.GetMinMaxBox(low, high);
    EXPECT_LT(high[0] - low[0], 0.3 * 600);
}

// Refusals leave the surface as it was.
TEST(SurfaceBounds, RefusalsLeaveTheSurface)
{
    ReQuadricCylinder cyl;
    cyl.m_dRadius = 2;
    cyl.m_dLength = 50;
    const Points some = {RePoint<double>(2, 0, 1), RePoint<double>(0, 2, 3)};
    EXPECT_TRUE(Bound(cyl, {}, 1.0).IsRefused());
    EXPECT_TRUE(Bound(cyl, some, -1.0).IsRefused());
    EXPECT_TRUE(Bound(cyl, some, std::nan("")).IsRefused());
    SurfaceBoundsParams stray;  // a triangle naming a point not given
    stray.margin = 1.0;
    stray.triangles = {{0, 1, 2}};
    EXPECT_TRUE(BoundSurfaceToPoints(cyl, some, stray).IsRefused());
    EXPECT_DOUBLE_EQ(50, cyl.m_dLength);
    ReQuadricSphere flat;  // zero radius
    EXPECT_TRUE(Bound(flat, some, 1.0).IsRefused());
    EXPECT_FALSE(flat.IsPiece());
    ReRuledSurface ruled;
    EXPECT_TRUE(Bound(ruled, some, 1.0).IsRefused());
}
