// Curve pieces by knot insertion, closest points by sampling and refinement.
#include "kernel/algo/CurvePieces.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/ReCurve.h"
#include "kernel/ReNurbsBasis.h"

// Cuts a piece out of a NURBS curve, and finds the point of a curve nearest to a given point. The
// cut inserts both end parameters as knots in homogeneous coordinates, then copies out the control
// points and knots between them, rescaled to [0, 1]. The search samples the range evenly and
// refines around the best sample by golden section. The two functions share no state and leave the
// curve unchanged.
std::unique_ptr<ReBCurve> ExtractCurvePiece(const ReBCurve& curve, double t0, double t1)
{
    double a = 0, b = 0;
    const int p = curve.GetDegree();
    const int n = curve.GetNumOfCtrlPnts();
    if (!curve.GetParameterRange(a, b) || p < 1 ||
        !ReNurbs::IsValidKnotVector(curve.m_Knots.data(), curve.GetNumOfKnots(), p, n))
        return nullptr;
    // Clamping first makes a range wholly outside the domain collapse to zero length, which the
    // test below refuses along with reversed ends.
    t0 = std::clamp(t0, a, b);
    t1 = std::clamp(t1, a, b);
    if (!(t1 > t0))
        return nullptr;
    std::vector<double> knots = curve.m_Knots;
    std::vector<ReNurbs::HPoint> ctrl;
    ctrl.reserve(static_cast<std::size_t>(n));
    // Knot insertion blends control points linearly, which is exact for a rational curve only on
    // weighted coordinates; the weight is divided out again at the end.
    for (const ReCPoint& c : curve.m_CtrlPnts)
        ctrl.push_back({c.m_x * c.m_w, c.m_y * c.m_w, c.m_z * c.m_w, c.m_w});
    // Full multiplicity at both cuts: the curve there is a control point.
    ReNurbs::InsertKnot(p, knots, ctrl, t0, p);
    ReNurbs::InsertKnot(p, knots, ctrl, t1, p);
    // Last knot equal to t0, first knot equal to t1.
    int last0 = -1, first1 = -1;
    for (int i = 0; i < static_cast<int>(knots.size()); ++i) {
        // Exact comparison works because the inserted knots are copies of t0 and t1. With p = 2,
        // knots {0,0,0,1,1,1} and a cut from 0.25 to 0.5, last0 = 4 and first1 = 5, so control
        // points 2 to 4 are kept.
        if (knots[static_cast<std::size_t>(i)] == t0)
            last0 = i;
        if (first1 < 0 && knots[static_cast<std::size_t>(i)] == t1)
            first1 = i;
    }
    if (last0 < p || first1 < 0)
        return nullptr;
    const int c0 = last0 - p, c1 = first1 - 1;  // control points of the piece
    if (c1 - c0 < p || c1 >= static_cast<int>(ctrl.size()))
        return nullptr;
    auto out = std::make_unique<ReBCurve>();
    out->SetDegree(p);
    std::vector<double> k(static_cast<std::size_t>(p + 1), 0.0);
    for (int i = last0 + 1; i < first1; ++i)
        k.push_back((knots[static_cast<std::size_t>(i)] - t0) / (t1 - t0));
    k.insert(k.end(), static_cast<std::size_t>(p + 1), 1.0);
    out->m_Knots = std::move(k);
    for (int i = c0; i <= c1; ++i) {
        const ReNurbs::HPoint& h = ctrl[static_cast<std::size_t>(i)];
        out->m_CtrlPnts.emplace_back(h.x / h.w, h.y / h.w, h.z / h.w, h.w);
    }
    if (out->GetNumOfKnots() != out->GetNumOfCtrlPnts() + p + 1)
        return nullptr;
    out->SetName(curve.GetName());
    out->GetBeginPntAndEndPnt();
    return out;
}

ReCurveFoot ClosestPointOnCurve(const ReBCurve& curve, const RePoint<double>& p, int samples)
{
    ReCurveFoot foot;
    double a = 0, b = 0;
    if (!curve.GetParameterRange(a, b) || !(b > a))
        return foot;
    samples = std::max(samples, 16);
    auto dist2 = [&](double t, RePoint<double>& q) {
        // A failed evaluation counts as infinitely far, so it can't win the strict comparison
        // below.
        if (!curve.EvaluatePoint(t, q))
            return 1e300;
        return q.SquareDistanceToPoint(p);
    };
    int best = -1;
    double bestD = 1e300;
    RePoint<double> q;
    for (int i = 0; i <= samples; ++i) {
        const double d = dist2(a + (b - a) * i / samples, q);
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    if (best < 0)
        return foot;
    // Golden section between the neighbours of the best sample.
    double lo = a + (b - a) * std::max(0, best - 1) / samples, hi = a + (b - a) * std::min(samples, best + 1) / samples;
    // As g * g = 1 - g, one inner point of the old bracket falls on an inner point of the new one,
    // and each round needs a single evaluation.
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = dist2(x1, q), f2 = dist2(x2, q);
    // The round limit ends the loop where rounding keeps the bracket from shrinking to the
    // tolerance.
    for (int it = 0; it < 80 && hi - lo > 1e-15 * (b - a); ++it) {
        if (f1 <= f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = dist2(x1, q);
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = dist2(x2, q);
        }
    }
    double t = 0.5 * (lo + hi);
    double d = dist2(t, q);
    // The ends themselves may be closer than the refined point.
    RePoint<double> e;
    // Golden section assumes one minimum in the bracket; comparing with the best sample keeps the
    // answer from being worse than it.
    const double t0 = a + (b - a) * best / samples;
    if (const double ds = dist2(t0, e); ds < d) {
        t = t0;
        d = ds;
    }
    curve.EvaluatePoint(t, foot.point);
    foot.t = t;
    foot.dDistance = std::sqrt(d);
    foot.bFound = true;
    return foot;
}
