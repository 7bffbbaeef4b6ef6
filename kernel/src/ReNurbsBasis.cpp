/*
 * Provides the B-spline groundwork: checking knot vectors, finding the span of a parameter,
 * evaluating the basis functions with their derivatives, and inserting knots. A caller gets a span
 * from FindSpan and passes it to BasisFuns or BasisDerivs, which fill degree + 1 values belonging
 * to control points span - degree to span. Those routines check nothing themselves, so the knots
 * should have passed IsValidKnotVector first. InsertKnot makes that check on its own and works on
 * homogeneous points, so weights are carried along with positions.
 */
#include "kernel/ReNurbsBasis.h"

namespace ReNurbs {

bool IsValidKnotVector(const double* knots, int nKnots, int degree, int n)
{
    // Here n is the number of control points: a cubic with 4 points needs exactly 8 knots. The
    // degree limit matters because the evaluators use arrays sized by kMaxDegree.
    if (degree < 1 || degree > kMaxDegree || n < degree + 1 || nKnots != n + degree + 1 || knots == nullptr)
        return false;
    for (int i = 0; i < nKnots; ++i)
        if (!std::isfinite(knots[i]) || (i > 0 && knots[i] < knots[i - 1]))
            return false;
    // Repeated knots are allowed, but the usable range from knots[degree] to knots[n] must not be
    // empty.
    return knots[degree] < knots[n];
}

int FindSpan(const double* knots, int degree, int n, double t)
{
    // Parameters outside the range are clamped to the last or first span, so the result always
    // lies between degree and n - 1.
    if (t >= knots[n])
        return n - 1;
    if (t < knots[degree + 1])
        return degree;
    // Largest k in [degree, n - 1] with knots[k] <= t.
    int lo = degree, hi = n - 1;
    while (lo < hi) {
        // Rounding up is needed for the loop to end: with lo = 3 and hi = 4, rounding down would
        // give mid = 3 and leave lo unchanged for ever.
        const int mid = (lo + hi + 1) / 2;
        if (knots[mid] <= t)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void BasisFuns(const double* knots, int span, double t, int degree, double* N)
{
    // Raises the degree one step per pass, in place, with saved carrying the share that goes to
    // the next function. For degree 1 between knots 0 and 1 at t = 0.25, left is 0.25 and right is
    // 0.75, so N becomes 0.75, 0.25.
    std::array<double, kMaxDegree + 1> left, right;
    N[0] = 1.0;
    for (int j = 1; j <= degree; ++j) {
        left[j] = t - knots[span + 1 - j];
        right[j] = knots[span + j] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double d = right[r + 1] + left[j - r];
            // Repeated knots can make the interval empty; its term then counts as zero instead of
            // dividing by zero.
            const double tmp = d != 0.0 ? N[r] / d : 0.0;
            N[r] = saved + right[r + 1] * tmp;
            saved = left[j - r] * tmp;
        }
        N[j] = saved;
    }
}

// P > 0: the degree known at compile time (its loops unrolled), else degree.
template <int P>
void BasisDerivsOf(const double* knots, int span, double t, int degree, int order, double* ders)
{
    const int p = P > 0 ? P : degree;
    // With P = 0 the degree is known only at run time, so the arrays take the largest size
    // allowed.
    constexpr int M = P > 0 ? P + 1 : kMaxDegree + 1;
    // ndu: basis functions of every degree in the upper triangle, knot
    // differences (as reciprocals, 0 for empty spans) in the lower one.
    double ndu[M][M];
    std::array<double, M> left, right;
    ndu[0][0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = t - knots[span + 1 - j];
        right[j] = knots[span + j] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double d = right[r + 1] + left[j - r];
            const double inv = d == 0.0 ? 0.0 : 1.0 / d;
            ndu[j][r] = inv;
            const double tmp = ndu[r][j - 1] * inv;
            ndu[r][j] = saved + right[r + 1] * tmp;
            saved = left[j - r] * tmp;
        }
        ndu[j][j] = saved;
    }
    for (int j = 0; j <= p; ++j)
        ders[j] = ndu[j][p];
    // Derivatives above the degree are zero, and the loops below stop at top, so those rows must
    // be cleared here.
    for (int k = 1; k <= order; ++k)
        for (int j = 0; j <= p; ++j)
            ders[k * (p + 1) + j] = 0.0;

    const int top = std::min(order, p);
    double a[2][M];
    for (int r = 0; r <= p; ++r) {
        // The two rows of a hold the coefficients for the previous and the current order and swap
        // roles after each k. Both indices start afresh for every function r.
        int s1 = 0, s2 = 1;
        a[0][0] = 1.0;
        for (int k = 1; k <= top; ++k) {
            double d = 0.0;
            const int rk = r - k, pk = p - k;
            if (r >= k) {
                a[s2][0] = a[s1][0] * ndu[pk + 1][rk];
                d = a[s2][0] * ndu[rk][pk];
            }
            // The limits keep the indices inside the part of ndu that exists. For r = 0 and k = 2,
            // rk is -2, so j1 is 2, j2 is 1 and the loop is skipped.
            const int j1 = rk >= -1 ? 1 : -rk;
            const int j2 = (r - 1 <= pk) ? k - 1 : p - r;
            for (int j = j1; j <= j2; ++j) {
                a[s2][j] = (a[s1][j] - a[s1][j - 1]) * ndu[pk + 1][rk + j];
                d += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][k] = -a[s1][k - 1] * ndu[pk + 1][r];
                d += a[s2][k] * ndu[r][pk];
            }
            ders[k * (p + 1) + r] = d;
            std::swap(s1, s2);
        }
    }
    // The factors left out above are p, p(p - 1) and so on: 3, 6 and 6 for the three derivatives
    // of a cubic.
    double f = p;
    for (int k = 1; k <= top; ++k) {
        for (int j = 0; j <= p; ++j)
            ders[k * (p + 1) + j] *= f;
        f *= p - k;
    }
}

// Orders 1 and 2 from the basis functions of degrees p - 2 and p - 1:
// N'(i,p) = p (N(i,p-1) / (u(i+p) - u(i)) - N(i+1,p-1) / (u(i+p+1) - u(i+1))),
// applied once more for the second derivatives.
template <int P>
void BasisDerivsLow(const double* knots, int span, double t, int degree, int order, double* ders)
{
    const int p = P > 0 ? P : degree;
    constexpr int M = P > 0 ? P + 1 : kMaxDegree + 1;
    double N[M], lower[M], lowest[M], left[M], right[M];
    N[0] = 1.0;
    lowest[0] = 1.0;
    lower[0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        // At the start of pass j, N still holds the functions of degree j - 1, so both copies have
        // to be taken before the inner loop overwrites them.
        if (j == p - 1)
            for (int r = 0; r < j; ++r)
                lowest[r] = N[r];  // degree p - 2
        if (j == p)
            for (int r = 0; r < j; ++r)
                lower[r] = N[r];  // degree p - 1
        left[j] = t - knots[span + 1 - j];
        right[j] = knots[span + j] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double d = right[r + 1] + left[j - r];
            const double tmp = d != 0.0 ? N[r] / d : 0.0;
            N[r] = saved + right[r + 1] * tmp;
            saved = left[j - r] * tmp;
        }
        N[j] = saved;
    }
    // 1 / (u(i+q) - u(i)) for global index i, 0 for an empty interval.
    auto inv = [knots](int i, int q) {
        const double d = knots[i + q] - knots[i];
        return d != 0.0 ? 1.0 / d : 0.0;
    };
    const int first = span - p;  // global index of local 0 at degree p
    for (int j = 0; j <= p; ++j) {
        ders[j] = N[j];
        const int i = first + j;
        // The degree p - 1 functions start one index later, hence lower[j - 1] beside lower[j],
        // and the two outermost functions have one term each. For degree 1 between knots 0 and 1
        // this gives the slopes -1 and 1.
        const double a = j > 0 ? inv(i, p) * lower[j - 1] : 0.0;
        const double b = j < p ? inv(i + 1, p) * lower[j] : 0.0;
        ders[(p + 1) + j] = p * (a - b);
    }
    if (order < 2)
        return;
    if (p < 2) {
        for (int j = 0; j <= p; ++j)
            ders[2 * (p + 1) + j] = 0.0;
        return;
    }
    // Derivatives of the degree p - 1 functions (local k: global first + 1 + k).
    double dl[M];
    for (int k = 0; k < p; ++k) {
        const int i = first + 1 + k;
        const double a = k > 0 ? inv(i, p - 1) * lowest[k - 1] : 0.0;
        const double b = k < p - 1 ? inv(i + 1, p - 1) * lowest[k] : 0.0;
        dl[k] = (p - 1) * (a - b);
    }
    for (int j = 0; j <= p; ++j) {
        const int i = first + j;
        const double a = j > 0 ? inv(i, p) * dl[j - 1] : 0.0;
        const double b = j < p ? inv(i + 1, p) * dl[j] : 0.0;
        ders[2 * (p + 1) + j] = p * (a - b);
    }
}

void BasisDerivs(const double* knots, int span, double t, int degree, int order, double* ders)
{
    // Fills ders row by row, with the k-th derivative of function j at k * (degree + 1) + j, so it
    // needs room for (order + 1) * (degree + 1) values. Orders 1 and 2 take the shorter
    // recurrence; order 0 and orders from 3 up take the general one.
    if (order >= 1 && order <= 2) {
        switch (degree) {
        case 2:
            return BasisDerivsLow<2>(knots, span, t, degree, order, ders);
        case 3:
            return BasisDerivsLow<3>(knots, span, t, degree, order, ders);
        default:
            return BasisDerivsLow<0>(knots, span, t, degree, order, ders);
        }
    }
    switch (degree) {
    case 2:
        return BasisDerivsOf<2>(knots, span, t, degree, order, ders);
    case 3:
        return BasisDerivsOf<3>(knots, span, t, degree, order, ders);
    default:
        return BasisDerivsOf<0>(knots, span, t, degree, order, ders);
    }
}

int InsertKnot(int degree, std::vector<double>& knots, std::vector<HPoint>& ctrl, double t, int times)
{
    const int p = degree;
    const int n = static_cast<int>(ctrl.size());
    // Returns how many copies went in. Zero means nothing changed: bad input, or t not strictly
    // inside the usable range.
    if (times < 1 || !IsValidKnotVector(knots.data(), static_cast<int>(knots.size()), p, n) || !(t > knots[p]) ||
        !(t < knots[n]))
        return 0;
    const int k = FindSpan(knots.data(), p, n, t);
    // FindSpan gives the last knot not above t, so copies already present are counted backwards
    // from k.
    int s = 0;  // present multiplicity of t
    for (int i = k; i >= 0 && knots[i] == t; --i)
        ++s;
    // The total never exceeds the degree: for a cubic with t present once, asking for 5 inserts 2.
    const int r = std::min(times, p - s);
    if (r <= 0)
        return 0;

    std::vector<double> newKnots(knots.size() + r);
    for (int i = 0; i <= k; ++i)
        newKnots[i] = knots[i];
    for (int i = 1; i <= r; ++i)
        newKnots[k + i] = t;
    for (int i = k + 1; i < static_cast<int>(knots.size()); ++i)
        newKnots[i + r] = knots[i];

    // Points up to k - p stay in place and those from k - s on move up by r. Only the ones between
    // are recomputed, in rw.
    std::vector<HPoint> q(ctrl.size() + r);
    for (int i = 0; i <= k - p; ++i)
        q[i] = ctrl[i];
    for (int i = k - s; i < n; ++i)
        q[i + r] = ctrl[i];
    std::vector<HPoint> rw(static_cast<std::size_t>(p + 1));
    for (int i = 0; i <= p - s; ++i)
        rw[i] = ctrl[k - p + i];
    int last = 0;
    for (int j = 1; j <= r; ++j) {
        last = k - p + j;
        for (int i = 0; i <= p - j - s; ++i) {
            // Neither denominator can be zero, since knots[last + i] lies below t and knots[i + k
            // + 1] above it. On a line with knots 0 0 1 1 and t = 0.25, alpha is 0.25 and the new
            // point is a quarter of the way along.
            const double alpha = (t - knots[last + i]) / (knots[i + k + 1] - knots[last + i]);
            rw[i].x = alpha * rw[i + 1].x + (1.0 - alpha) * rw[i].x;
            rw[i].y = alpha * rw[i + 1].y + (1.0 - alpha) * rw[i].y;
            rw[i].z = alpha * rw[i + 1].z + (1.0 - alpha) * rw[i].z;
            rw[i].w = alpha * rw[i + 1].w + (1.0 - alpha) * rw[i].w;
        }
        // Each round settles one point at either end of the affected stretch; what remains in rw
        // after the last round fills the middle.
        q[last] = rw[0];
        q[k + r - j - s] = rw[p - j - s];
    }
    for (int i = last + 1; i < k - s; ++i)
        q[i] = rw[i - last];
    knots.swap(newKnots);
    ctrl.swap(q);
    return r;
}

}  // namespace ReNurbs
