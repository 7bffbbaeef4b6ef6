// Global interpolation of points by a B-spline curve.
#include <Eigen/Sparse>
#include <Eigen/SparseLU>
#include <cmath>

#include "kernel/ReCurve.h"
#include "kernel/ReNurbsBasis.h"

// Interpolates the points by solving one linear system for the control points, with parameters
// spaced by chord length and knots averaged from them. The curve gets as many control points as
// there are points kept after filtering. The last two arguments are ignored. It returns null when
// fewer than two points remain, the degree is out of range or the solve fails; otherwise the
// caller receives a newly allocated curve.
ReBCurve* ReBCurve::s_MakeBcurveByInterpolatingPoints(const std::vector<RePoint<double>>& input, int degree, int, int)
{
    // Repeated consecutive points give zero chords; keep one of each run.
    std::vector<RePoint<double>> pts;
    pts.reserve(input.size());
    for (const RePoint<double>& q : input) {
        // This must precede the distance test: a NaN distance compares false there, and the point
        // would be kept.
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) continue;
        if (!pts.empty() && pts.back().DistanceToPoint(q) <= 1e-12) continue;
        pts.push_back(q);
    }
    const int count = static_cast<int>(pts.size());
    if (count < 2 || degree < 1 || degree > ReNurbs::kMaxDegree) return nullptr;
    const int n = count - 1;
    // Too few points lower the degree: three points with degree 3 give a curve of degree 2.
    const int p = std::min(degree, n);

    std::vector<double> t(count, 0.0);
    double total = 0.0;
    for (int i = 1; i < count; ++i) total += pts[i].DistanceToPoint(pts[i - 1]);
    for (int i = 1; i < count; ++i) t[i] = t[i - 1] + pts[i].DistanceToPoint(pts[i - 1]) / total;
    // Rounding in the running sum can miss 1 slightly, so the end is pinned to the last knot.
    t[n] = 1.0;

    std::vector<double> U(n + p + 2, 0.0);
    for (int i = n + 1; i < n + p + 2; ++i) U[i] = 1.0;
    // Each inner knot is the mean of p successive parameters. Five evenly spaced points with p = 3
    // give (0.25 + 0.5 + 0.75) / 3 = 0.5 at U[4], between four zeros and four ones. With n equal
    // to p there are no inner knots.
    for (int j = 1; j <= n - p; ++j) {
        double s = 0.0;
        for (int i = j; i < j + p; ++i) s += t[i];
        U[j + p] = s / p;
    }

    Eigen::SparseMatrix<double> A(count, count);
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(count) * (p + 1));
    std::vector<double> N(static_cast<std::size_t>(p) + 1);
    for (int i = 0; i < count; ++i) {
        // Row i states that the curve at t[i] equals point i; at most p + 1 basis functions,
        // ending at column span, are non-zero there, which keeps the matrix sparse.
        const int span = ReNurbs::FindSpan(U.data(), p, count, t[i]);
        ReNurbs::BasisFuns(U.data(), span, t[i], p, N.data());
        for (int k = 0; k <= p; ++k)
            if (N[k] != 0.0) entries.emplace_back(i, span - p + k, N[k]);
    }
    A.setFromTriplets(entries.begin(), entries.end());
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu;
    lu.compute(A);
    if (lu.info() != Eigen::Success) return nullptr;
    // One column per coordinate, so x, y and z share a single factorization.
    Eigen::MatrixXd rhs(count, 3);
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) rhs(i, a) = pts[i][a];
    Eigen::MatrixXd ctrl = lu.solve(rhs);
    if (lu.info() != Eigen::Success || !ctrl.allFinite()) return nullptr;

    ReBCurve* curve = new ReBCurve;
    curve->SetDegree(p);
    curve->SetNumOfKnots(static_cast<int>(U.size()));
    for (int i = 0; i < static_cast<int>(U.size()); ++i) curve->SetKnotAt(i, U[i]);
    curve->SetNumOfCtrlPnts(count);
    for (int i = 0; i < count; ++i) curve->SetCtrlPntAt(i, ReCPoint(ctrl(i, 0), ctrl(i, 1), ctrl(i, 2)));
    curve->GetBeginPntAndEndPnt();
    return curve;
}
