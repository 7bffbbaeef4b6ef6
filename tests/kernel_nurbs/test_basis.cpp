// The shared basis module: spans, basis functions and derivatives, rational
// evaluation, knot insertion, and the NURBS library routines built on them.
#include <gtest/gtest.h>

#include <random>

#include "NurbsShapes.h"
#include "kernel/ReCurve.h"
#include "kernel/ReNurbsBasis.h"
#include "kernel/ReNurbsLib.h"
#include "kernel/ReNurbsView.h"

using namespace nurbs_test;

namespace {

// A non-uniform clamped knot vector with a repeated inner knot.
std::vector<double> OddKnots(int p)
{
    // The vector has 2p + 8 knots, so it carries p + 7 basis functions; for p = 2 that is 12 knots
    // and 9 functions.
    std::vector<double> k(static_cast<std::size_t>(p) + 1, 0.0);
    for (double t : {0.1, 0.35, 0.35, 0.6, 0.62, 0.9})
        k.push_back(t);
    k.insert(k.end(), static_cast<std::size_t>(p) + 1, 1.0);
    return k;
}

// Reference span: a linear scan with the same contract.
int SlowSpan(const std::vector<double>& k, int p, int n, double t)
{
    // Starting at p and stopping at n - 1 clamps parameters outside the range to the first or last
    // span. A repeated knot is stepped over: for p = 2 and t = 0.35 the scan passes both equal
    // knots and returns 5, the span from 0.35 to 0.6.
    int s = p;
    while (s < n - 1 && t >= k[static_cast<std::size_t>(s) + 1])
        ++s;
    return s;
}

}  // namespace

TEST(NurbsBasis, SpansAndBasisAgreeWithReferencesForAnyDegree)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int p = 1; p <= 5; ++p) {
        const std::vector<double> k = OddKnots(p);
        const int n = static_cast<int>(k.size()) - p - 1;
        // The fixed values hit both ends, a single knot, the double knot and both outsides, which
        // random draws would practically never land on.
        std::vector<double> ts = {0.0, 0.1, 0.35, 0.6, 1.0, -0.5, 1.5};
        for (int i = 0; i < 200; ++i)
            ts.push_back(unit(rng));
        for (double t : ts) {
            const int span = ReNurbs::FindSpan(k.data(), p, n, t);
            ASSERT_EQ(span, SlowSpan(k, p, n, t)) << "p " << p << " t " << t;
            // Outside the range only the clamped span is compared; non-negativity and the other
            // basis checks hold for parameters within the knots.
            if (t < 0.0 || t > 1.0)
                continue;
            // One flat array with a row of p + 1 values per derivative order, so the k-th
            // derivative of function j is at k * (p + 1) + j.
            std::vector<double> ders(static_cast<std::size_t>(3) * (p + 1));
            ReNurbs::BasisDerivs(k.data(), span, t, p, 2, ders.data());
            double sum = 0.0, dsum = 0.0;
            for (int j = 0; j <= p; ++j) {
                sum += ders[j];
                dsum += ders[(p + 1) + j];
                EXPECT_GE(ders[j], -1e-15);
            }
            // The functions sum to one everywhere, so their first derivatives must cancel. That
            // sum gets a looser bound because derivatives grow with the inverse of the knot
            // spacing, here as small as 0.02.
            EXPECT_NEAR(sum, 1.0, 1e-14);
            EXPECT_NEAR(dsum, 0.0, 1e-10);
            // First and second derivatives against central differences inside a span.
            const double h = 1e-6;
            // A stencil that touches or crosses a knot would mix two polynomial pieces, and the
            // fixed span passed below would be wrong for one side.
            if (t - h <= k[span] || t + h >= k[span + 1])
                continue;
            std::vector<double> a(static_cast<std::size_t>(p) + 1), b(static_cast<std::size_t>(p) + 1), c(a);
            ReNurbs::BasisFuns(k.data(), span, t - h, p, a.data());
            ReNurbs::BasisFuns(k.data(), span, t + h, p, b.data());
            ReNurbs::BasisFuns(k.data(), span, t, p, c.data());
            for (int j = 0; j <= p; ++j) {
                EXPECT_NEAR(c[j], ders[j], 1e-15);
                EXPECT_NEAR((b[j] - a[j]) / (2 * h), ders[(p + 1) + j], 1e-6 * (1 + std::abs(ders[(p + 1) + j])));
                // Dividing by h * h = 1e-12 magnifies rounding errors near 1e-16 to about 1e-4,
                // hence the much wider tolerance than for first derivatives.
                if (p >= 2) {
                    EXPECT_NEAR((b[j] - 2 * c[j] + a[j]) / (h * h), ders[2 * (p + 1) + j],
                                2e-3 * (1 + std::abs(ders[2 * (p + 1) + j])));
                }
            }
        }
    }
}

TEST(NurbsBasis, RationalCircleAndCylinderAreExact)
{
    const ReBSurface s = ClosedCylinder();
    // Row v = 0 is the circle of radius 5 in z = 0; every row is a circle.
    for (int i = 0; i <= 100; ++i) {
        const double u = i / 100.0;
        RePoint<double> p;
        ASSERT_TRUE(s.EvaluatePoint(u, 0.0, p));
        EXPECT_NEAR(std::hypot(p[0], p[1]), 5.0, 1e-13);
        EXPECT_NEAR(p[2], 0.0, 1e-13);
        // The radius of these rows is not written down here, so each point is compared with the
        // point at u = 0 on the same row.
        for (double v : {0.3, 0.77}) {
            RePoint<double> a, b;
            s.EvaluatePoint(u, v, a);
            s.EvaluatePoint(0.0, v, b);
            EXPECT_NEAR(std::hypot(a[0], a[1]), std::hypot(b[0], b[1]), 1e-12);
        }
    }
}

TEST(NurbsBasis, SurfaceDerivativesMatchDifferencesOfRationalSurface)
{
    const ReBSurface s = BumpySurface();
    const auto view = ReNurbs::ViewOf(s);
    // The second differences divide by 1e-10, so a much smaller step would drown them in rounding.
    const double h = 1e-5;
    for (double u : {0.13, 0.5, 0.71})
        for (double v : {0.21, 0.46, 0.88}) {
            // The order in u selects the block of three and the order in v the place within it:
            // d[3 * k + l]. So d[3] is the first u derivative, d[1] the first v derivative, d[6]
            // the second in u and d[4] the mixed one.
            ReVector<double> d[9];
            ASSERT_TRUE(ReNurbs::SurfaceDerivatives(view, u, v, 2, 2, d));
            auto at = [&](double a, double b) {
                ReVector<double> p;
                ReNurbs::SurfacePoint(view, a, b, p);
                return p;
            };
            const ReVector<double> su = (at(u + h, v) - at(u - h, v)) / (2 * h);
            const ReVector<double> sv = (at(u, v + h) - at(u, v - h)) / (2 * h);
            const ReVector<double> suu = (at(u + h, v) - at(u, v) * 2.0 + at(u - h, v)) / (h * h);
            const ReVector<double> suv =
                (at(u + h, v + h) - at(u + h, v - h) - at(u - h, v + h) + at(u - h, v - h)) / (4 * h * h);
            EXPECT_LT((d[0] - at(u, v)).Length(), 1e-12);
            EXPECT_LT((d[3] - su).Length(), 1e-6 * (1 + su.Length()));
            EXPECT_LT((d[1] - sv).Length(), 1e-6 * (1 + sv.Length()));
            EXPECT_LT((d[6] - suu).Length(), 1e-3 * (1 + suu.Length()));
            EXPECT_LT((d[4] - suv).Length(), 1e-3 * (1 + suv.Length()));
            // The entity's own evaluation gives the same point and first derivatives.
            RePoint<double> p;
            ReVector<double> n, esu, esv;
            ASSERT_TRUE(s.EvaluatePntAndNormalAndDerivatives(u, v, p, n, esu, esv));
            EXPECT_LT((esu - d[3]).Length(), 1e-12);
            EXPECT_LT((esv - d[1]).Length(), 1e-12);
        }
}

TEST(NurbsBasis, KnotInsertionKeepsTheCurve)
{
    ReBCurve c;
    c.SetDegree(3);
    const std::vector<double> k = OddKnots(3);
    c.SetNumOfKnots(static_cast<int>(k.size()));
    for (int i = 0; i < static_cast<int>(k.size()); ++i)
        c.SetKnotAt(i, k[i]);
    const int n = static_cast<int>(k.size()) - 4;
    c.SetNumOfCtrlPnts(n);
    // The weights cycle through 1, 1.25 and 1.5, making the curve truly rational; insertion that
    // ignored the weights would change its shape.
    for (int i = 0; i < n; ++i)
        c.SetCtrlPntAt(i, ReCPoint(i, std::sin(i * 1.7), std::cos(i), 1.0 + 0.25 * (i % 3)));

    // Insertion edits these copies in place, leaving c as the reference.
    std::vector<double> knots = c.m_Knots;
    std::vector<ReNurbs::HPoint> ctrl;
    for (const ReCPoint& q : c.m_CtrlPnts)
        ctrl.push_back(ReNurbs::Homogeneous(q));
    // 0.5 is not yet a knot, so both requested copies go in. 0.35 already occurs twice, so only
    // one of the next five fits under degree 3.
    EXPECT_EQ(ReNurbs::InsertKnot(3, knots, ctrl, 0.5, 2), 2);
    EXPECT_EQ(ReNurbs::InsertKnot(3, knots, ctrl, 0.35, 5), 1);  // multiplicity capped at the degree
    EXPECT_EQ(ReNurbs::InsertKnot(3, knots, ctrl, 1.0), 0);      // outside the open range
    // Three insertions turn 14 knots and 10 points into 17 and 13; a cubic needs four more knots
    // than points.
    ASSERT_EQ(knots.size(), ctrl.size() + 4);
    ReBCurve refined;
    refined.SetDegree(3);
    refined.m_Knots = knots;
    // The homogeneous coordinates carry the weight as a factor, so it is divided out before the
    // point is stored beside its weight.
    for (const auto& h : ctrl)
        refined.m_CtrlPnts.push_back(ReCPoint(h.x / h.w, h.y / h.w, h.z / h.w, h.w));
    // The samples include the changed knots themselves: 0.35 is i = 140 and 0.5 is i = 200.
    for (int i = 0; i <= 400; ++i) {
        RePoint<double> a, b;
        ASSERT_TRUE(c.EvaluatePoint(i / 400.0, a));
        ASSERT_TRUE(refined.EvaluatePoint(i / 400.0, b));
        EXPECT_LT(a.DistanceToPoint(b), 1e-12);
    }
}

TEST(NurbsLibrary, RecordEvaluatesLikeTheSurface)
{
    for (const ReBSurface& s : {BumpySurface(), ClosedCylinder(), PeriodicTorus()}) {
        // Each surface gets its own workspace, opened before the record and the derivative array
        // are drawn from it and closed after their last use.
        N_Workspace ws;
        ASSERT_EQ(N_inurbs(&ws), 0);
        N_Surface rec;
        ASSERT_EQ(s.DataToLibStruct(rec, ws), 1);
        point** skl = S_getp2d(2, 2, &ws);
        ASSERT_NE(skl, nullptr);
        for (double u : {0.0, 0.3, 0.999})
            for (double v : {0.05, 0.5, 1.0}) {
                RePoint<double> p;
                ASSERT_TRUE(s.EvaluatePoint(u, v, p));
                point q;
                ASSERT_EQ(N_surevn(&rec, u, v, 1, 1, &q), 0);
                EXPECT_LT(std::hypot(q.x - p[0], q.y - p[1], q.z - p[2]), 1e-12);
                ASSERT_EQ(N_surder(&rec, u, v, 1, 1, 1, 2, 2, skl), 0);
                EXPECT_LT(std::hypot(skl[0][0].x - p[0], skl[0][0].y - p[1], skl[0][0].z - p[2]), 1e-12);
                RePoint<double> ep;
                ReVector<double> en, su, sv;
                s.EvaluatePntAndNormalAndDerivatives(u, v, ep, en, su, sv);
                EXPECT_LT(std::hypot(skl[1][0].x - su[0], skl[1][0].y - su[1], skl[1][0].z - su[2]), 1e-9);
                point nrm;
                // A non-zero return means no normal was delivered, so nrm is read only on success.
                // With unit length, a dot product of 1 also fixes the sign: a reversed normal
                // would give -1.
                if (N_surnor(&rec, u, v, 1, 2, nullptr, nullptr, nullptr, &nrm) == 0) {
                    EXPECT_NEAR(std::hypot(nrm.x, nrm.y, nrm.z), 1.0, 1e-12);
                    EXPECT_NEAR(nrm.x * en[0] + nrm.y * en[1] + nrm.z * en[2], 1.0, 1e-9);
                }
            }
        int nU = 0, nV = 0;
        double *U = nullptr, *V = nullptr;
        ASSERT_EQ(U_surknt(&rec, &nU, &nV, &U, &V), 0);
        // nU and nV are the highest knot indices, not counts, so V[nV] is the last knot.
        EXPECT_EQ(nU + 1, s.GetNumOfKnots_U());
        EXPECT_EQ(V[nV], s.GetKnotAt_V(nV));
        EXPECT_EQ(N_enurbs(&ws), 0);
        EXPECT_EQ(ws.impl, nullptr);
    }
}

TEST(NurbsLibrary, ClosednessAndGuards)
{
    N_Workspace ws;
    N_inurbs(&ws);
    struct Case {
        ReBSurface s;
        short closedU, closedV;
    };
    const Case cases[] = {{BumpySurface(), 0, 0}, {ClosedCylinder(), 1, 0}, {PeriodicTorus(), 1, 1}};
    for (const Case& c : cases) {
        N_Surface rec;
        ASSERT_EQ(c.s.DataToLibStruct(rec, ws), 1);
        // The second argument picks the direction: 1 for u, 2 for v.
        EXPECT_EQ(U_issurc(&rec, 1), c.closedU);
        EXPECT_EQ(U_issurc(&rec, 2), c.closedV);
    }
    // A record filled through U_getsur with non-rational points (the fourth
    // value N_POLYNOMIAL): a bilinear patch z = u v.
    N_Surface bil;
    // Degree 1 with highest point index 1 needs highest knot index 1 + 1 + 1 = 3, that is four
    // knots; the later call with 4 breaks this sum and is refused.
    ASSERT_EQ(U_getsur(&bil, 1, 1, 1, 1, 3, 3, &ws), 0);
    const double kn[4] = {0, 0, 1, 1};
    std::copy(kn, kn + 4, bil.uknots.values);
    std::copy(kn, kn + 4, bil.vknots.values);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            bil.net[i][j] = N_HPoint{double(i), double(j), double(i * j), N_POLYNOMIAL};
    point q;
    ASSERT_EQ(N_surevn(&bil, 0.5, 0.25, 1, 2, &q), 0);
    // At u = 0.5 and v = 0.25 the patch gives 0.5 * 0.25 = 0.125.
    EXPECT_DOUBLE_EQ(q.z, 0.125);
    EXPECT_EQ(U_getsur(&bil, 1, 1, 1, 1, 4, 3, &ws), 1);  // knot count does not fit
    N_Surface empty;
    EXPECT_EQ(N_surevn(&empty, 0.5, 0.5, 1, 1, &q), 1);
    N_enurbs(&ws);
    EXPECT_EQ(S_getp2d(2, 2, &ws), nullptr);  // closed workspace

    // The three refused pairs have no finite quotient: a zero divisor, 1e300 / 1e-300 = 1e600
    // beyond the range of double, and a NaN. 3 / 2 passes with 0.
    EXPECT_EQ(M_chkfop(1.0, 0.0, 4), 1);
    EXPECT_EQ(M_chkfop(1e300, 1e-300, 4), 1);
    EXPECT_EQ(M_chkfop(std::nan(""), 1.0, 4), 1);
    EXPECT_EQ(M_chkfop(3.0, 2.0, 4), 0);
    double d = 0;
    G_disqpp(point{1, 2, 3}, point{1, 2, 5}, &d);
    // The result is the squared distance: the points differ by 2 in z, giving 4.
    EXPECT_DOUBLE_EQ(d, 4.0);
    point c;
    A_compoi(2.0, point{1, 0, 0}, -1.0, point{0, 1, 0}, &c);
    // The combination is 2 * (1, 0, 0) - 1 * (0, 1, 0) = (2, -1, 0).
    EXPECT_DOUBLE_EQ(c.x, 2.0);
    EXPECT_DOUBLE_EQ(c.y, -1.0);
}
