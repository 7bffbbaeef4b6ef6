// Profile curves from scattered plane points (not part of the public
// interface): the points are binned into cells, the cells' connected pieces
// become chains (the longest path of their spanning tree), and each chain is
// fitted by a cubic B-spline with least squares and parameter correction.
// Used by the swept surface extractors on points projected along the sweep.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "kernel/ReNurbsBasis.h"

class ReBCurve;

namespace ReProfileCurve {

using Vec2 = Eigen::Vector2d;

// Cubic B-spline in the plane.  Open: clamped uniform knots on [0, 1].
// Closed: uniform knots, the last three control points repeat the first
// three, the curve runs over [0, 1] and returns to its start.
struct Curve {
    int degree = 3;
    bool closed = false;
    std::vector<double> knots;
    std::vector<Vec2> ctrl;

    Vec2 Point(double t) const;
    // First and second derivative with respect to t.
    void Derivatives(double t, Vec2& p, Vec2& d1, Vec2& d2) const;
    // Parameter of the point of the curve nearest q, searched from t.
    double Project(const Vec2& q, double t) const;
    // Parameter nearest q found by sampling the whole curve, then refined.
    double ProjectGlobal(const Vec2& q) const;
};

// Cubic B-spline basis, from the shared one: the span of t among n control
// points, the basis functions of that span with their first and second
// derivatives (N[k][j] for function span - 3 + j), and clamped uniform knots
// on [0, 1] for m control points.
inline int Span(const std::vector<double>& knots, int n, double t)
{
    return ReNurbs::FindSpan(knots.data(), 3, n, t);
}
inline void Basis(const std::vector<double>& knots, int span, double t, double N[3][4])
{
    ReNurbs::BasisDerivs(knots.data(), span, t, 3, 2, N[0]);
}
std::vector<double> ClampedKnots(int m);

struct Chain {
    Curve curve;
    std::vector<int> points;  // indices of the input points it explains
    std::vector<double> t;    // their parameters
    double rms = 0.0;         // weighted rms distance of its points
    double maxDeviation = 0.0;
    double length = 0.0;
};

struct Params {
    double cell = 1.0;             // bin size, model units
    double minShare = 0.02;        // pieces with a smaller share of the weight are dropped
    double controlSpacing = 3.0;   // control points about every this many cells along the chain
    int maxControlPoints = 120;
    double smoothing = 1e-3;       // weight of the second-difference penalty
};

// Chains of the points (weights w, any positive scale), longest first.
std::vector<Chain> FitChains(const std::vector<Vec2>& pts, const std::vector<double>& w, const Params& params);

// Weighted least-squares refit of a chain's curve to its points, keeping the
// knots; then parameters corrected by projection.  Returns the weighted rms.
double Refit(Chain& c, const std::vector<Vec2>& pts, const std::vector<double>& w, double smoothing, int rounds);

// Writes the curve into a B-spline curve object in 3D: the plane point
// (x, y) goes to origin + x * ex + y * ey.
void ToBCurve(const Curve& c, const Eigen::Vector3d& origin, const Eigen::Vector3d& ex, const Eigen::Vector3d& ey,
              ReBCurve& out);

}  // namespace ReProfileCurve
