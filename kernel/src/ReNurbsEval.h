// Evaluation of B-spline basis functions and their derivatives, shared by the
// curve and surface classes.  Private to the kernel's sources.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace re_nurbs {

using H = std::array<double, 4>;  // homogeneous point (wx, wy, wz, w)

// Span k with knots[k] <= t < knots[k+1] among n control points (the last
// span for t at the end of the range).
inline int FindSpan(const std::vector<double>& knots, int degree, int n, double t)
{
    int lo = degree, hi = n - 1;
    if (t >= knots[n])
        return n - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (knots[mid] <= t)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// ders[k][j]: k-th derivative of the basis function k - degree + j at t
// (k up to order).  Piegl and Tiller's algorithm A2.3.
inline std::vector<std::vector<double>> BasisDerivatives(const std::vector<double>& knots, int span, double t,
                                                         int degree, int order)
{
    const int p = degree;
    std::vector<std::vector<double>> ndu(p + 1, std::vector<double>(p + 1, 0.0));
    std::vector<double> left(p + 1), right(p + 1);
    ndu[0][0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = t - knots[span + 1 - j];
        right[j] = knots[span + j] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            ndu[j][r] = right[r + 1] + left[j - r];
            const double tmp = ndu[j][r] == 0.0 ? 0.0 : ndu[r][j - 1] / ndu[j][r];
            ndu[r][j] = saved + right[r + 1] * tmp;
            saved = left[j - r] * tmp;
        }
        ndu[j][j] = saved;
    }
    std::vector<std::vector<double>> ders(order + 1, std::vector<double>(p + 1, 0.0));
    for (int j = 0; j <= p; ++j)
        ders[0][j] = ndu[j][p];
    std::vector<std::vector<double>> a(2, std::vector<double>(p + 1, 0.0));
    for (int r = 0; r <= p; ++r) {
        int s1 = 0, s2 = 1;
        a[0][0] = 1.0;
        for (int k = 1; k <= std::min(order, p); ++k) {
            double d = 0.0;
            const int rk = r - k, pk = p - k;
            if (r >= k) {
                a[s2][0] = ndu[pk + 1][rk] == 0.0 ? 0.0 : a[s1][0] / ndu[pk + 1][rk];
                d = a[s2][0] * ndu[rk][pk];
            }
            const int j1 = rk >= -1 ? 1 : -rk;
            const int j2 = (r - 1 <= pk) ? k - 1 : p - r;
            for (int j = j1; j <= j2; ++j) {
                a[s2][j] = ndu[pk + 1][rk + j] == 0.0 ? 0.0 : (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
                d += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][k] = ndu[pk + 1][r] == 0.0 ? 0.0 : -a[s1][k - 1] / ndu[pk + 1][r];
                d += a[s2][k] * ndu[r][pk];
            }
            ders[k][r] = d;
            std::swap(s1, s2);
        }
    }
    double f = p;
    for (int k = 1; k <= std::min(order, p); ++k) {
        for (int j = 0; j <= p; ++j)
            ders[k][j] *= f;
        f *= p - k;
    }
    return ders;
}

inline double Binomial(int n, int k)
{
    double r = 1.0;
    for (int i = 1; i <= k; ++i)
        r = r * (n - k + i) / i;
    return r;
}

}  // namespace re_nurbs
