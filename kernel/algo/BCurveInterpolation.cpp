// Global interpolation of points by a B-spline curve.
#include <Eigen/Sparse>
#include <Eigen/SparseLU>
#include <cmath>

#include "kernel/ReCurve.h"

namespace {

int FindSpan(int n, int p, double u, const std::vector<double>& U)
{
    if (u >= U[n + 1]) return n;
    if (u <= U[p]) return p;
    int lo = p, hi = n + 1;
    int mid = (lo + hi) / 2;
    while (u < U[mid] || u >= U[mid + 1]) {
        if (u < U[mid])
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2;
    }
    return mid;
}

void BasisFuns(int span, double u, int p, const std::vector<double>& U, std::vector<double>& N)
{
    N.assign(p + 1, 0.0);
    std::vector<double> left(p + 1), right(p + 1);
    N[0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = u - U[span + 1 - j];
        right[j] = U[span + j] - u;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double d = right[r + 1] + left[j - r];
            const double t = d != 0.0 ? N[r] / d : 0.0;
            N[r] = saved + right[r + 1] * t;
            saved = left[j - r] * t;
        }
        N[j] = saved;
    }
}

} // namespace

ReBCurve* ReBCurve::s_MakeBcurveByInterpolatingPoints(const std::vector<RePoint<double>>& input, int degree, int, int)
{
    // Repeated consecutive points give zero chords; keep one of each run.
    std::vector<RePoint<double>> pts;
    pts.reserve(input.size());
    for (const RePoint<double>& q : input) {
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) continue;
        if (!pts.empty() && pts.back().DistanceToPoint(q) <= 1e-12) continue;
        pts.push_back(q);
    }
    const int count = static_cast<int>(pts.size());
    if (count < 2 || degree < 1) return nullptr;
    const int n = count - 1;
    const int p = std::min(degree, n);

    std::vector<double> t(count, 0.0);
    double total = 0.0;
    for (int i = 1; i < count; ++i) total += pts[i].DistanceToPoint(pts[i - 1]);
    for (int i = 1; i < count; ++i) t[i] = t[i - 1] + pts[i].DistanceToPoint(pts[i - 1]) / total;
    t[n] = 1.0;

    std::vector<double> U(n + p + 2, 0.0);
    for (int i = n + 1; i < n + p + 2; ++i) U[i] = 1.0;
    for (int j = 1; j <= n - p; ++j) {
        double s = 0.0;
        for (int i = j; i < j + p; ++i) s += t[i];
        U[j + p] = s / p;
    }

    Eigen::SparseMatrix<double> A(count, count);
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(count) * (p + 1));
    std::vector<double> N;
    for (int i = 0; i < count; ++i) {
        const int span = FindSpan(n, p, t[i], U);
        BasisFuns(span, t[i], p, U, N);
        for (int k = 0; k <= p; ++k)
            if (N[k] != 0.0) entries.emplace_back(i, span - p + k, N[k]);
    }
    A.setFromTriplets(entries.begin(), entries.end());
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu;
    lu.compute(A);
    if (lu.info() != Eigen::Success) return nullptr;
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
