// B-spline basis functions and the evaluation of rational B-spline curves and
// surfaces with their derivatives: the one implementation that the curve and
// surface classes, the NURBS library, the closest-point search and the
// fitting routines share (algorithms A2.1 to A5.3 of Piegl and Tiller, "The
// NURBS Book").
//
// Knot vectors hold n + degree + 1 values for n control points; the valid
// parameter range is [knots[degree], knots[n]].  Clamped and unclamped
// (periodic) knot vectors are both evaluated on that range.  Control points
// are homogeneous: (w x, w y, w z, w).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kernel/ReVector.h"

namespace ReNurbs {

// Highest degree evaluated; evaluation of higher degrees is refused.
constexpr int kMaxDegree = 24;

// Homogeneous control point.
struct HPoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

// Whether degree, control count and knot count describe an evaluable
// spline: 1 <= degree <= kMaxDegree, n >= degree + 1, knots.size() ==
// n + degree + 1, non-decreasing knots and a range of positive length.
bool IsValidKnotVector(const double* knots, int nKnots, int degree, int n);

// Span k, degree <= k <= n - 1, with knots[k] <= t < knots[k + 1]; t below
// the range gives degree, t at or beyond knots[n] gives n - 1.
int FindSpan(const double* knots, int degree, int n, double t);

// The degree + 1 basis functions that do not vanish in the span:
// N[j] = N(span - degree + j) at t.
void BasisFuns(const double* knots, int span, double t, int degree, double* N);

// Basis functions and their derivatives up to order:
// ders[k * (degree + 1) + j] = k-th derivative of N(span - degree + j) at t,
// k = 0 .. order.  Rows above the degree are zero.
void BasisDerivs(const double* knots, int span, double t, int degree, int order, double* ders);

// Binomial coefficient n over k, 0 <= k <= n <= 8 (the orders evaluated here).
inline double Binomial(int n, int k)
{
    static constexpr double table[9][9] = {
        {1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}, {1, 5, 10, 10, 5, 1}, {1, 6, 15, 20, 15, 6, 1},
        {1, 7, 21, 35, 35, 21, 7, 1}, {1, 8, 28, 56, 70, 56, 28, 8, 1}};
    return table[n][k];
}

// Read-only view of a rational curve: ctrl(i) gives homogeneous control
// point i, 0 <= i < n.
template <class Ctrl>
struct CurveView {
    int degree = 0;
    int n = 0;
    const double* knots = nullptr;
    Ctrl ctrl;

    double First() const { return knots[degree]; }
    double Last() const { return knots[n]; }
};

template <class Ctrl>
CurveView<Ctrl> MakeCurveView(int degree, int n, const double* knots, Ctrl ctrl)
{
    return CurveView<Ctrl>{degree, n, knots, ctrl};
}

// Read-only view of a rational tensor-product surface: ctrl(i, j) gives the
// homogeneous control point of row i (u direction) and column j.
template <class Ctrl>
struct SurfaceView {
    int degreeU = 0;
    int degreeV = 0;
    int nU = 0;
    int nV = 0;
    const double* knotsU = nullptr;
    const double* knotsV = nullptr;
    Ctrl ctrl;

    double FirstU() const { return knotsU[degreeU]; }
    double LastU() const { return knotsU[nU]; }
    double FirstV() const { return knotsV[degreeV]; }
    double LastV() const { return knotsV[nV]; }
};

template <class Ctrl>
SurfaceView<Ctrl> MakeSurfaceView(int degreeU, int degreeV, int nU, int nV, const double* knotsU,
                                  const double* knotsV, Ctrl ctrl)
{
    return SurfaceView<Ctrl>{degreeU, degreeV, nU, nV, knotsU, knotsV, ctrl};
}

// Point and derivatives of the rational curve at t: out[k] for k = 0 ..
// order (out[0] the point).  t is clamped into the range.  False for a degree
// above kMaxDegree, an order above 8 or a zero or non-finite weight.
template <class Ctrl>
bool CurveDerivatives(const CurveView<Ctrl>& c, double t, int order, ReVector<double>* out)
{
    const int p = c.degree;
    if (p < 1 || p > kMaxDegree || order < 0 || order > 8)
        return false;
    t = std::clamp(t, c.First(), c.Last());
    const int span = FindSpan(c.knots, p, c.n, t);
    const int du = std::min(order, p);
    std::array<double, (kMaxDegree + 1) * 9> ders;
    BasisDerivs(c.knots, span, t, p, du, ders.data());
    std::array<HPoint, 9> a{};
    for (int k = 0; k <= du; ++k) {
        HPoint s{0, 0, 0, 0};
        const double* row = ders.data() + k * (p + 1);
        for (int j = 0; j <= p; ++j) {
            const HPoint h = c.ctrl(span - p + j);
            s.x += row[j] * h.x;
            s.y += row[j] * h.y;
            s.z += row[j] * h.z;
            s.w += row[j] * h.w;
        }
        a[k] = s;
    }
    for (int k = du + 1; k <= order; ++k)
        a[k] = HPoint{0, 0, 0, 0};
    const double w = a[0].w;
    if (w == 0.0 || !std::isfinite(w))
        return false;
    // C(k) = (A(k) - sum_{i=1..k} binom(k, i) w(i) C(k - i)) / w.
    for (int k = 0; k <= order; ++k) {
        ReVector<double> v(a[k].x, a[k].y, a[k].z);
        for (int i = 1; i <= k; ++i)
            v -= out[k - i] * (Binomial(k, i) * a[i].w);
        out[k] = v / w;
    }
    return true;
}

// Point of the rational curve at t (clamped into the range).
template <class Ctrl>
bool CurvePoint(const CurveView<Ctrl>& c, double t, ReVector<double>& out)
{
    return CurveDerivatives(c, t, 0, &out);
}

// Partial derivatives of the rational surface at (u, v), clamped into the
// domain: out[k * (orderV + 1) + l] = d^(k+l) S / du^k dv^l for k = 0 ..
// orderU, l = 0 .. orderV (out[0] the point).  False for degrees above
// kMaxDegree, orders above 4 or a zero or non-finite weight.
template <class Ctrl>
bool SurfaceDerivatives(const SurfaceView<Ctrl>& s, double u, double v, int orderU, int orderV, ReVector<double>* out)
{
    const int p = s.degreeU, q = s.degreeV;
    if (p < 1 || q < 1 || p > kMaxDegree || q > kMaxDegree || orderU < 0 || orderV < 0 || orderU > 4 || orderV > 4)
        return false;
    u = std::clamp(u, s.FirstU(), s.LastU());
    v = std::clamp(v, s.FirstV(), s.LastV());
    const int su = FindSpan(s.knotsU, p, s.nU, u);
    const int sv = FindSpan(s.knotsV, q, s.nV, v);
    const int du = std::min(orderU, p), dv = std::min(orderV, q);
    std::array<double, (kMaxDegree + 1) * 5> nu, nv;
    BasisDerivs(s.knotsU, su, u, p, du, nu.data());
    BasisDerivs(s.knotsV, sv, v, q, dv, nv.data());

    // Homogeneous derivatives A[k][l].
    std::array<HPoint, 25> a{};
    for (HPoint& h : a)
        h = HPoint{0, 0, 0, 0};
    std::array<HPoint, 5> temp;
    for (int r = 0; r <= p; ++r) {
        // temp[l] = sum_j Nv(l, j) P(su - p + r, sv - q + j)
        for (int l = 0; l <= dv; ++l)
            temp[l] = HPoint{0, 0, 0, 0};
        for (int j = 0; j <= q; ++j) {
            const HPoint h = s.ctrl(su - p + r, sv - q + j);
            for (int l = 0; l <= dv; ++l) {
                const double b = nv[l * (q + 1) + j];
                temp[l].x += b * h.x;
                temp[l].y += b * h.y;
                temp[l].z += b * h.z;
                temp[l].w += b * h.w;
            }
        }
        for (int k = 0; k <= du; ++k) {
            const double b = nu[k * (p + 1) + r];
            for (int l = 0; l <= dv; ++l) {
                HPoint& t = a[k * 5 + l];
                t.x += b * temp[l].x;
                t.y += b * temp[l].y;
                t.z += b * temp[l].z;
                t.w += b * temp[l].w;
            }
        }
    }
    const double w = a[0].w;
    if (w == 0.0 || !std::isfinite(w))
        return false;
    const int stride = orderV + 1;
    for (int k = 0; k <= orderU; ++k)
        for (int l = 0; l <= orderV; ++l) {
            const HPoint& h = a[k * 5 + l];
            ReVector<double> val(h.x, h.y, h.z);
            for (int j = 1; j <= l; ++j)
                val -= out[k * stride + l - j] * (Binomial(l, j) * a[j].w);
            for (int i = 1; i <= k; ++i) {
                val -= out[(k - i) * stride + l] * (Binomial(k, i) * a[i * 5].w);
                ReVector<double> v2;
                for (int j = 1; j <= l; ++j)
                    v2 += out[(k - i) * stride + l - j] * (Binomial(l, j) * a[i * 5 + j].w);
                val -= v2 * Binomial(k, i);
            }
            out[k * stride + l] = val / w;
        }
    return true;
}

// Point of the rational surface at (u, v), clamped into the domain.
template <class Ctrl>
bool SurfacePoint(const SurfaceView<Ctrl>& s, double u, double v, ReVector<double>& out)
{
    const int p = s.degreeU, q = s.degreeV;
    if (p < 1 || q < 1 || p > kMaxDegree || q > kMaxDegree)
        return false;
    u = std::clamp(u, s.FirstU(), s.LastU());
    v = std::clamp(v, s.FirstV(), s.LastV());
    const int su = FindSpan(s.knotsU, p, s.nU, u);
    const int sv = FindSpan(s.knotsV, q, s.nV, v);
    std::array<double, kMaxDegree + 1> nu, nv;
    BasisFuns(s.knotsU, su, u, p, nu.data());
    BasisFuns(s.knotsV, sv, v, q, nv.data());
    HPoint acc{0, 0, 0, 0};
    for (int r = 0; r <= p; ++r) {
        HPoint t{0, 0, 0, 0};
        for (int j = 0; j <= q; ++j) {
            const HPoint h = s.ctrl(su - p + r, sv - q + j);
            t.x += nv[j] * h.x;
            t.y += nv[j] * h.y;
            t.z += nv[j] * h.z;
            t.w += nv[j] * h.w;
        }
        acc.x += nu[r] * t.x;
        acc.y += nu[r] * t.y;
        acc.z += nu[r] * t.z;
        acc.w += nu[r] * t.w;
    }
    if (acc.w == 0.0 || !std::isfinite(acc.w))
        return false;
    out = ReVector<double>(acc.x / acc.w, acc.y / acc.w, acc.z / acc.w);
    return true;
}

// The point and its partial derivatives up to total order 2 at (u, v),
// clamped into the domain: out = S, Su, Sv, Suu, Suv, Svv.  The cheaper form
// for Newton iterations; `rational` false skips the weights (all 1).
// PU, PV > 0 fix the degrees at compile time (the view's must match) so that
// the loops unroll.
template <int PU = 0, int PV = 0, class Ctrl>
bool SurfaceDerivatives2(const SurfaceView<Ctrl>& s, double u, double v, bool rational, ReVector<double> out[6])
{
    const int p = PU > 0 ? PU : s.degreeU, q = PV > 0 ? PV : s.degreeV;
    if (p < 1 || q < 1 || p > kMaxDegree || q > kMaxDegree)
        return false;
    u = std::clamp(u, s.FirstU(), s.LastU());
    v = std::clamp(v, s.FirstV(), s.LastV());
    const int su = FindSpan(s.knotsU, p, s.nU, u);
    const int sv = FindSpan(s.knotsV, q, s.nV, v);
    std::array<double, (kMaxDegree + 1) * 3> nu, nv;
    BasisDerivs(s.knotsU, su, u, p, 2, nu.data());
    BasisDerivs(s.knotsV, sv, v, q, 2, nv.data());
    // a[0] A00, a[1] A01, a[2] A02, a[3] A10, a[4] A11, a[5] A20 (homogeneous).
    HPoint a[6];
    for (HPoint& h : a)
        h = HPoint{0, 0, 0, 0};
    for (int r = 0; r <= p; ++r) {
        HPoint t0{0, 0, 0, 0}, t1{0, 0, 0, 0}, t2{0, 0, 0, 0};
        for (int j = 0; j <= q; ++j) {
            const HPoint h = s.ctrl(su - p + r, sv - q + j);
            const double b0 = nv[j], b1 = nv[(q + 1) + j], b2 = nv[2 * (q + 1) + j];
            t0.x += b0 * h.x, t0.y += b0 * h.y, t0.z += b0 * h.z, t0.w += b0 * h.w;
            t1.x += b1 * h.x, t1.y += b1 * h.y, t1.z += b1 * h.z, t1.w += b1 * h.w;
            t2.x += b2 * h.x, t2.y += b2 * h.y, t2.z += b2 * h.z, t2.w += b2 * h.w;
        }
        const double c0 = nu[r], c1 = nu[(p + 1) + r], c2 = nu[2 * (p + 1) + r];
        auto acc = [](HPoint& d, double c, const HPoint& t) {
            d.x += c * t.x, d.y += c * t.y, d.z += c * t.z, d.w += c * t.w;
        };
        acc(a[0], c0, t0);
        acc(a[1], c0, t1);
        acc(a[2], c0, t2);
        acc(a[3], c1, t0);
        acc(a[4], c1, t1);
        acc(a[5], c2, t0);
    }
    auto xyz = [](const HPoint& h) { return ReVector<double>(h.x, h.y, h.z); };
    if (!rational) {
        out[0] = xyz(a[0]);
        out[1] = xyz(a[3]);
        out[2] = xyz(a[1]);
        out[3] = xyz(a[5]);
        out[4] = xyz(a[4]);
        out[5] = xyz(a[2]);
        return true;
    }
    const double w = a[0].w;
    if (w == 0.0 || !std::isfinite(w))
        return false;
    const double iw = 1.0 / w;
    out[0] = xyz(a[0]) * iw;
    out[1] = (xyz(a[3]) - out[0] * a[3].w) * iw;
    out[2] = (xyz(a[1]) - out[0] * a[1].w) * iw;
    out[3] = (xyz(a[5]) - out[1] * (2.0 * a[3].w) - out[0] * a[5].w) * iw;
    out[4] = (xyz(a[4]) - out[2] * a[3].w - out[1] * a[1].w - out[0] * a[4].w) * iw;
    out[5] = (xyz(a[2]) - out[2] * (2.0 * a[1].w) - out[0] * a[2].w) * iw;
    return true;
}

// Inserts the knot t `times` times into a curve (degree, knots, homogeneous
// control points), keeping its shape (A5.1).  The multiplicity after the
// insertion is capped at the degree; t must lie inside the valid range.
// Returns how many knots were inserted.
int InsertKnot(int degree, std::vector<double>& knots, std::vector<HPoint>& ctrl, double t, int times = 1);

}  // namespace ReNurbs
