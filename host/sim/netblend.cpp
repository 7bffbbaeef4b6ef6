// Gordon surface through a curve network (see netblend.h).
#include "netblend.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kestora {
namespace {

// Natural cubic spline through (x[k], y[k]) (x increasing), evaluated at t.
// Its values at the knots are the data, so y = e_i gives the i-th cardinal
// function of the knots.
class CubicSpline
{
public:
  CubicSpline(std::vector<double> x, std::vector<double> y) : m_x(std::move(x)), m_y(std::move(y))
  {
    const std::size_t n = m_x.size();
    m_m.assign(n, 0.0);
    if (n < 3)
      return;
    // Second derivatives: tridiagonal system, natural ends.
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 0.0), r(n, 0.0);
    for (std::size_t k = 1; k + 1 < n; ++k) {
      const double h0 = m_x[k] - m_x[k - 1], h1 = m_x[k + 1] - m_x[k];
      a[k] = h0 / 6, b[k] = (h0 + h1) / 3, c[k] = h1 / 6;
      r[k] = (m_y[k + 1] - m_y[k]) / h1 - (m_y[k] - m_y[k - 1]) / h0;
    }
    for (std::size_t k = 1; k < n; ++k) {
      const double w = a[k] / b[k - 1];
      b[k] -= w * c[k - 1];
      r[k] -= w * r[k - 1];
    }
    m_m[n - 1] = r[n - 1] / b[n - 1];
    for (std::size_t k = n - 1; k-- > 0;)
      m_m[k] = (r[k] - c[k] * m_m[k + 1]) / b[k];
  }

  double operator()(double t) const
  {
    const std::size_t n = m_x.size();
    std::size_t k = static_cast<std::size_t>(std::upper_bound(m_x.begin(), m_x.end(), t) - m_x.begin());
    k = std::clamp<std::size_t>(k, 1, n - 1);
    const double h = m_x[k] - m_x[k - 1], a = (m_x[k] - t) / h, b = (t - m_x[k - 1]) / h;
    return a * m_y[k - 1] + b * m_y[k] + ((a * a * a - a) * m_m[k - 1] + (b * b * b - b) * m_m[k]) * h * h / 6;
  }

private:
  std::vector<double> m_x, m_y, m_m;
};

// Monotone cubic (Fritsch-Carlson) through (x[k], y[k]), y strictly
// monotone: the curve parameter that puts a curve's crossings at the
// network's common parameters.
class MonotoneMap
{
public:
  MonotoneMap(std::vector<double> x, std::vector<double> y) : m_x(std::move(x)), m_y(std::move(y))
  {
    const std::size_t n = m_x.size();
    std::vector<double> d(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k)
      d[k] = (m_y[k + 1] - m_y[k]) / (m_x[k + 1] - m_x[k]);
    m_s.assign(n, 0.0);
    m_s[0] = d[0];
    m_s[n - 1] = d[n - 2];
    for (std::size_t k = 1; k + 1 < n; ++k)
      m_s[k] = d[k - 1] * d[k] <= 0 ? 0.0 : 2 / (1 / d[k - 1] + 1 / d[k]);  // harmonic mean keeps it monotone
  }

  double operator()(double t) const
  {
    const std::size_t n = m_x.size();
    std::size_t k = static_cast<std::size_t>(std::upper_bound(m_x.begin(), m_x.end(), t) - m_x.begin());
    k = std::clamp<std::size_t>(k, 1, n - 1);
    const double h = m_x[k] - m_x[k - 1], s = (t - m_x[k - 1]) / h;
    const double h00 = (1 + 2 * s) * (1 - s) * (1 - s), h10 = s * (1 - s) * (1 - s), h01 = s * s * (3 - 2 * s),
                 h11 = s * s * (s - 1);
    return h00 * m_y[k - 1] + h10 * h * m_s[k - 1] + h01 * m_y[k] + h11 * h * m_s[k];
  }

private:
  std::vector<double> m_x, m_y, m_s;
};

// The nearest points of two curves: the closest pair of samples along
// both, refined by Newton steps on the squared distance within the curves'
// ranges.  (A general extremum search is no help here: curves that run
// side by side answer with a distance and no points.)
struct NearestPair
{
  double t = 0, s = 0, distance = 0;
  gp_Pnt a, b;
};

// Newton steps on |c1(t) - c2(s)|^2 from (t, s), kept in the ranges; the
// nearest pair met on the way.
NearestPair Refine(const Handle(Geom_Curve)& c1, const Handle(Geom_Curve)& c2, double t, double s)
{
  const double t0 = c1->FirstParameter(), t1 = c1->LastParameter();
  const double s0 = c2->FirstParameter(), s1 = c2->LastParameter();
  double best = 1e300, bestT = t, bestS = s;
  for (int it = 0; it < 30; ++it) {
    gp_Pnt a, b;
    gp_Vec da, db, dda, ddb;
    c1->D2(t, a, da, dda);
    c2->D2(s, b, db, ddb);
    const gp_Vec d(b, a);
    const double dist = d.SquareMagnitude();
    if (dist < best)
      best = dist, bestT = t, bestS = s;
    // Gradient and Hessian of |c1(t) - c2(s)|^2 / 2.
    const double gt = d.Dot(da), gs = -d.Dot(db);
    const double htt = da.Dot(da) + d.Dot(dda), hss = db.Dot(db) - d.Dot(ddb), hts = -da.Dot(db);
    const double det = htt * hss - hts * hts;
    double dt = 0, ds = 0;
    if (htt > 0 && det > 1e-300) {
      dt = -(hss * gt - hts * gs) / det;
      ds = -(htt * gs - hts * gt) / det;
    } else {  // no minimum in reach: a step along each curve alone
      dt = da.SquareMagnitude() > 0 ? -gt / da.SquareMagnitude() : 0;
      ds = db.SquareMagnitude() > 0 ? -gs / db.SquareMagnitude() : 0;
    }
    const double tLo = std::min(t0, t1), tHi = std::max(t0, t1), sLo = std::min(s0, s1), sHi = std::max(s0, s1);
    // At an end a step out of the range leaves that parameter where it is
    // and the other one takes its own Newton step.
    const bool tHeld = (t <= tLo && dt < 0) || (t >= tHi && dt > 0);
    const bool sHeld = (s <= sLo && ds < 0) || (s >= sHi && ds > 0);
    if (tHeld && !sHeld)
      dt = 0, ds = hss > 0 ? -gs / hss : ds;
    else if (sHeld && !tHeld)
      ds = 0, dt = htt > 0 ? -gt / htt : dt;
    const double nt = std::clamp(t + dt, tLo, tHi);
    const double ns = std::clamp(s + ds, sLo, sHi);
    const bool still = std::abs(nt - t) <= 1e-14 * (1 + std::abs(t1 - t0)) &&
                       std::abs(ns - s) <= 1e-14 * (1 + std::abs(s1 - s0));
    t = nt, s = ns;
    if (still)
      break;
  }
  if (c1->Value(t).SquareDistance(c2->Value(s)) < best)
    bestT = t, bestS = s;
  NearestPair r;
  r.t = bestT, r.s = bestS;
  r.a = c1->Value(r.t), r.b = c2->Value(r.s);
  r.distance = r.a.Distance(r.b);
  return r;
}

NearestPair Nearest(const Handle(Geom_Curve)& c1, const Handle(Geom_Curve)& c2)
{
  constexpr int kSamples = 200;
  const double t0 = c1->FirstParameter(), t1 = c1->LastParameter();
  const double s0 = c2->FirstParameter(), s1 = c2->LastParameter();
  std::vector<gp_Pnt> p1(kSamples + 1), p2(kSamples + 1);
  for (int k = 0; k <= kSamples; ++k) {
    p1[static_cast<std::size_t>(k)] = c1->Value(t0 + (t1 - t0) * k / kSamples);
    p2[static_cast<std::size_t>(k)] = c2->Value(s0 + (s1 - s0) * k / kSamples);
  }
  // Along the first curve, the nearest sample of the second; every local
  // minimum of that distance starts a refinement (a curve that passes near
  // the other twice has two).
  std::vector<double> near(kSamples + 1, 1e300);
  std::vector<int> at(kSamples + 1, 0);
  for (int i = 0; i <= kSamples; ++i)
    for (int j = 0; j <= kSamples; ++j)
      if (const double d = p1[static_cast<std::size_t>(i)].SquareDistance(p2[static_cast<std::size_t>(j)]);
          d < near[static_cast<std::size_t>(i)])
        near[static_cast<std::size_t>(i)] = d, at[static_cast<std::size_t>(i)] = j;
  std::vector<std::pair<double, int>> starts;
  for (int i = 0; i <= kSamples; ++i) {
    const double d = near[static_cast<std::size_t>(i)];
    if ((i == 0 || d <= near[static_cast<std::size_t>(i - 1)]) &&
        (i == kSamples || d <= near[static_cast<std::size_t>(i + 1)]))
      starts.emplace_back(d, i);
  }
  std::sort(starts.begin(), starts.end());
  if (starts.size() > 8)
    starts.resize(8);
  NearestPair best;
  best.distance = 1e300;
  for (const auto& [d, i] : starts) {
    // Zoomed samples about the start first: a curve that turns sharply
    // near the other has minima closer together than the samples.
    double t = t0 + (t1 - t0) * i / kSamples, s = s0 + (s1 - s0) * at[static_cast<std::size_t>(i)] / kSamples;
    double ht = (t1 - t0) / kSamples, hs = (s1 - s0) / kSamples;
    for (int zoom = 0; zoom < 4; ++zoom) {
      constexpr int kZoom = 20;
      double nearest = 1e300, bt = t, bs = s;
      for (int a = -kZoom; a <= kZoom; ++a) {
        const double ta = std::clamp(t + 2 * ht * a / kZoom, std::min(t0, t1), std::max(t0, t1));
        const gp_Pnt pa = c1->Value(ta);
        for (int b = -kZoom; b <= kZoom; ++b) {
          const double sb = std::clamp(s + 2 * hs * b / kZoom, std::min(s0, s1), std::max(s0, s1));
          if (const double dd = pa.SquareDistance(c2->Value(sb)); dd < nearest)
            nearest = dd, bt = ta, bs = sb;
        }
      }
      t = bt, s = bs, ht /= 8, hs /= 8;
    }
    const NearestPair r = Refine(c1, c2, t, s);
    if (r.distance < best.distance)
      best = r;
  }
  return best;
}

bool StrictlyMonotone(const std::vector<double>& v)
{
  bool up = true, down = true;
  for (std::size_t k = 1; k < v.size(); ++k) {
    up = up && v[k] > v[k - 1];
    down = down && v[k] < v[k - 1];
  }
  return up || down;
}

// Common parameters of a family: the mean over the other family's curves
// of the chord length along their crossings, scaled to [0, 1].
std::vector<double> CommonParameters(const std::vector<std::vector<gp_Pnt>>& rows)
{
  const std::size_t n = rows.size(), m = rows[0].size();
  std::vector<double> out(n, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    std::vector<double> cum(n, 0.0);
    for (std::size_t i = 1; i < n; ++i)
      cum[i] = cum[i - 1] + rows[i][j].Distance(rows[i - 1][j]);
    for (std::size_t i = 0; i < n; ++i)
      out[i] += cum[n - 1] > 0 ? cum[i] / cum[n - 1] / double(m) : double(i) / double(n - 1) / double(m);
  }
  out.front() = 0.0;
  out.back() = 1.0;
  return out;
}

// Cubic B-spline interpolation at given parameters (knots by averaging):
// the collocation matrix factored once, then any number of right-hand sides.
class CubicInterpolation
{
public:
  explicit CubicInterpolation(const std::vector<double>& x) : m_n(static_cast<int>(x.size()))
  {
    const int n = m_n;
    m_knots.assign(4, x.front());
    for (int j = 1; j <= n - 4; ++j)
      m_knots.push_back((x[static_cast<std::size_t>(j)] + x[static_cast<std::size_t>(j) + 1] + x[static_cast<std::size_t>(j) + 2]) / 3);
    for (int k = 0; k < 4; ++k)
      m_knots.push_back(x.back());
    m_lu.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
      double basis[4];
      const int span = Basis(x[static_cast<std::size_t>(i)], basis);
      for (int k = 0; k < 4; ++k)
        m_lu[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(span - 3 + k)] = basis[k];
    }
    // LU with partial pivoting.
    m_piv.resize(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      int best = c;
      for (int r = c + 1; r < n; ++r)
        if (std::abs(At(r, c)) > std::abs(At(best, c)))
          best = r;
      m_piv[static_cast<std::size_t>(c)] = best;
      if (best != c)
        for (int k = 0; k < n; ++k)
          std::swap(At(best, k), At(c, k));
      if (std::abs(At(c, c)) < 1e-300) {
        m_ok = false;
        return;
      }
      for (int r = c + 1; r < n; ++r) {
        const double f = At(r, c) / At(c, c);
        if (f == 0)
          continue;
        At(r, c) = f;
        for (int k = c + 1; k < n; ++k)
          At(r, k) -= f * At(c, k);
      }
    }
  }

  bool Ok() const { return m_ok; }
  const std::vector<double>& Knots() const { return m_knots; }

  // Poles through the values (in place).
  void Solve(std::vector<gp_XYZ>& b) const
  {
    const int n = m_n;
    for (int c = 0; c < n; ++c)
      std::swap(b[static_cast<std::size_t>(c)], b[static_cast<std::size_t>(m_piv[static_cast<std::size_t>(c)])]);
    for (int r = 1; r < n; ++r)
      for (int k = 0; k < r; ++k)
        if (const double f = At(r, k); f != 0)
          b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(k)];
    for (int r = n - 1; r >= 0; --r) {
      for (int k = r + 1; k < n; ++k)
        b[static_cast<std::size_t>(r)] -= At(r, k) * b[static_cast<std::size_t>(k)];
      b[static_cast<std::size_t>(r)] /= At(r, r);
    }
  }

private:
  double& At(int r, int c) { return m_lu[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_n) + static_cast<std::size_t>(c)]; }
  double At(int r, int c) const { return m_lu[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_n) + static_cast<std::size_t>(c)]; }

  // The four non-zero cubic basis functions at t; returns the span.
  int Basis(double t, double out[4]) const
  {
    const int n = m_n;
    int span = n - 1;
    if (t < m_knots[static_cast<std::size_t>(n)])
      span = static_cast<int>(std::upper_bound(m_knots.begin() + 3, m_knots.begin() + n + 1, t) - m_knots.begin()) - 1;
    double left[4], right[4];
    out[0] = 1;
    for (int j = 1; j <= 3; ++j) {
      left[j] = t - m_knots[static_cast<std::size_t>(span + 1 - j)];
      right[j] = m_knots[static_cast<std::size_t>(span + j)] - t;
      double saved = 0;
      for (int r = 0; r < j; ++r) {
        const double tmp = out[r] / (right[r + 1] + left[j - r]);
        out[r] = saved + right[r + 1] * tmp;
        saved = left[j - r] * tmp;
      }
      out[j] = saved;
    }
    return span;
  }

  int m_n;
  bool m_ok = true;
  std::vector<double> m_knots, m_lu;
  std::vector<int> m_piv;
};

void KnotsAndMults(const std::vector<double>& flat, TColStd_Array1OfReal*& knots, TColStd_Array1OfInteger*& mults)
{
  std::vector<double> k;
  std::vector<int> m;
  for (const double v : flat) {
    if (!k.empty() && v == k.back())
      ++m.back();
    else
      k.push_back(v), m.push_back(1);
  }
  knots = new TColStd_Array1OfReal(1, static_cast<int>(k.size()));
  mults = new TColStd_Array1OfInteger(1, static_cast<int>(k.size()));
  for (std::size_t i = 0; i < k.size(); ++i)
    knots->SetValue(static_cast<int>(i) + 1, k[i]), mults->SetValue(static_cast<int>(i) + 1, m[i]);
}

// The bicubic B-spline through grid points p(a, b) at the parameters
// (ss[a], ts[b]) (at least four of each): every row interpolated at ts,
// then the rows' poles interpolated at ss.
template <class Points>
Handle(Geom_BSplineSurface) InterpolateGrid(const std::vector<double>& ss, const std::vector<double>& ts, Points p)
{
  const CubicInterpolation is(ss), it(ts);
  if (!is.Ok() || !it.Ok())
    return nullptr;
  const std::size_t na = ss.size(), nb = ts.size();
  std::vector<std::vector<gp_XYZ>> rows(na, std::vector<gp_XYZ>(nb));
  for (std::size_t a = 0; a < na; ++a) {
    for (std::size_t b = 0; b < nb; ++b)
      rows[a][b] = p(a, b).XYZ();
    it.Solve(rows[a]);
  }
  TColgp_Array2OfPnt poles(1, static_cast<int>(na), 1, static_cast<int>(nb));
  std::vector<gp_XYZ> col(na);
  for (std::size_t b = 0; b < nb; ++b) {
    for (std::size_t a = 0; a < na; ++a)
      col[a] = rows[a][b];
    is.Solve(col);
    for (std::size_t a = 0; a < na; ++a)
      poles.SetValue(static_cast<int>(a) + 1, static_cast<int>(b) + 1, gp_Pnt(col[a]));
  }
  TColStd_Array1OfReal *uk = nullptr, *vk = nullptr;
  TColStd_Array1OfInteger *um = nullptr, *vm = nullptr;
  KnotsAndMults(is.Knots(), uk, um);
  KnotsAndMults(it.Knots(), vk, vm);
  Handle(Geom_BSplineSurface) s = new Geom_BSplineSurface(poles, *uk, *vk, *um, *vm, 3, 3);
  delete uk, delete vk, delete um, delete vm;
  return s;
}

}  // namespace

NetBlendResult BuildNetBlend(const std::vector<Handle(Geom_Curve)>& uCurves,
                             const std::vector<Handle(Geom_Curve)>& vCurves, double tolerance)
{
  NetBlendResult r;
  const std::size_t nU = uCurves.size(), nV = vCurves.size();
  if (nU < 2 || nV < 2) {
    r.reason = "A boundary surface needs at least two curves in each direction.";
    return r;
  }
  for (const auto* list : {&uCurves, &vCurves})
    for (const Handle(Geom_Curve)& c : *list)
      if (c.IsNull()) {
        r.reason = "A curve of the network is missing.";
        return r;
      }
  try {
    // Crossings: the nearest points of each U curve and each V curve.
    std::vector<std::vector<gp_Pnt>> x(nU, std::vector<gp_Pnt>(nV));
    std::vector<std::vector<double>> tau(nU, std::vector<double>(nV)), sigma(nV, std::vector<double>(nU));
    std::vector<std::vector<double>> gap(nU, std::vector<double>(nV));
    for (std::size_t i = 0; i < nU; ++i)
      for (std::size_t j = 0; j < nV; ++j) {
        const NearestPair n = Nearest(uCurves[i], vCurves[j]);
        tau[i][j] = n.t;
        sigma[j][i] = n.s;
        gap[i][j] = n.distance;
        x[i][j] = gp_Pnt((n.a.XYZ() + n.b.XYZ()) / 2);
      }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& row : x)
      for (const gp_Pnt& p : row)
        for (int k = 0; k < 3; ++k)
          lo[k] = std::min(lo[k], p.Coord(k + 1)), hi[k] = std::max(hi[k], p.Coord(k + 1));
    r.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const double tol = tolerance > 0 ? tolerance : 1e-6 * std::max(r.diagonal, Precision::Confusion());
    for (std::size_t i = 0; i < nU; ++i)
      for (std::size_t j = 0; j < nV; ++j)
        if (gap[i][j] > tol) {
          r.reason = "U curve " + std::to_string(i + 1) + " and V curve " + std::to_string(j + 1) +
                     " do not meet (they pass " + std::to_string(gap[i][j]) + " apart).";
          return r;
        }
    // Every curve meets the other family in the same order, and the
    // curves of a family do not cross each other.
    for (std::size_t i = 0; i < nU; ++i)
      if (!StrictlyMonotone(tau[i])) {
        r.reason = "The V curves cross each other along U curve " + std::to_string(i + 1) + ".";
        return r;
      }
    for (std::size_t j = 0; j < nV; ++j)
      if (!StrictlyMonotone(sigma[j])) {
        r.reason = "The U curves cross each other along V curve " + std::to_string(j + 1) + ".";
        return r;
      }

    // Neighbours of a family that touch cross each other (a family's
    // curves lie side by side across the surface).
    for (const auto* family : {&uCurves, &vCurves})
      for (std::size_t k = 0; k + 1 < family->size(); ++k) {
        if (Nearest((*family)[k], (*family)[k + 1]).distance < 1e-3 * r.diagonal) {
          r.reason = std::string(family == &uCurves ? "U" : "V") + " curves " + std::to_string(k + 1) + " and " +
                     std::to_string(k + 2) + " cross each other.";
          return r;
        }
      }

    std::vector<std::vector<gp_Pnt>> xt(nV, std::vector<gp_Pnt>(nU));
    for (std::size_t i = 0; i < nU; ++i)
      for (std::size_t j = 0; j < nV; ++j)
        xt[j][i] = x[i][j];
    const std::vector<double> us = CommonParameters(x), vs = CommonParameters(xt);
    // The curve parameter at the common parameter: the smooth spline
    // through the crossings, or the monotone one where that one turns back.
    const auto paramMap = [](const std::vector<double>& common, const std::vector<double>& own) {
      CubicSpline smooth(common, own);
      const bool up = own.back() > own.front();
      double last = smooth(0.0);
      for (int k = 1; k <= 1000; ++k) {
        const double next = smooth(k / 1000.0);
        if (up ? next <= last : next >= last)
          return std::function<double(double)>(MonotoneMap(common, own));
        last = next;
      }
      return std::function<double(double)>(smooth);
    };
    std::vector<std::function<double(double)>> phi, psi;
    for (std::size_t i = 0; i < nU; ++i)
      phi.push_back(paramMap(vs, tau[i]));
    for (std::size_t j = 0; j < nV; ++j)
      psi.push_back(paramMap(us, sigma[j]));
    std::vector<CubicSpline> alpha, beta;  // cardinal functions
    for (std::size_t i = 0; i < nU; ++i) {
      std::vector<double> e(nU, 0.0);
      e[i] = 1;
      alpha.emplace_back(us, e);
    }
    for (std::size_t j = 0; j < nV; ++j) {
      std::vector<double> e(nV, 0.0);
      e[j] = 1;
      beta.emplace_back(vs, e);
    }
    const auto gordon = [&](double s, double t) {
      std::vector<double> a(nU), b(nV);
      for (std::size_t i = 0; i < nU; ++i)
        a[i] = alpha[i](s);
      for (std::size_t j = 0; j < nV; ++j)
        b[j] = beta[j](t);
      gp_XYZ p(0, 0, 0);
      for (std::size_t i = 0; i < nU; ++i)
        p += a[i] * uCurves[i]->Value(phi[i](t)).XYZ();
      for (std::size_t j = 0; j < nV; ++j)
        p += b[j] * vCurves[j]->Value(psi[j](s)).XYZ();
      for (std::size_t i = 0; i < nU; ++i)
        for (std::size_t j = 0; j < nV; ++j)
          p -= a[i] * b[j] * x[i][j].XYZ();
      return gp_Pnt(p);
    };

    // Dense samples, every network curve a row or column of them.
    const auto samples = [](const std::vector<double>& knots) {
      const int per = std::max(12, static_cast<int>(std::ceil(160.0 / double(knots.size() - 1))));
      std::vector<double> out;
      for (std::size_t k = 0; k + 1 < knots.size(); ++k)
        for (int m = 0; m < per; ++m)
          out.push_back(knots[k] + (knots[k + 1] - knots[k]) * m / per);
      out.push_back(knots.back());
      return out;
    };
    const std::vector<double> ss = samples(us), ts = samples(vs);
    r.surface = InterpolateGrid(ss, ts, [&](std::size_t a, std::size_t b) { return gordon(ss[a], ts[b]); });
    if (r.surface.IsNull()) {
      r.reason = "The surface through the network could not be made.";
      return r;
    }

    // How far the surface leaves each curve, halfway between the samples
    // too: at a curve's common parameter the surface point and the curve
    // point should be one.
    const auto finer = [](const std::vector<double>& knots) {
      std::vector<double> out;
      for (std::size_t k = 0; k + 1 < knots.size(); ++k)
        for (int m = 0; m < 3; ++m)
          out.push_back(knots[k] + (knots[k + 1] - knots[k]) * m / 3.0);
      out.push_back(knots.back());
      return out;
    };
    for (std::size_t i = 0; i < nU; ++i)
      for (const double t : finer(ts))
        r.maxDeviation = std::max(r.maxDeviation, r.surface->Value(us[i], t).Distance(uCurves[i]->Value(phi[i](t))));
    for (std::size_t j = 0; j < nV; ++j)
      for (const double s : finer(ss))
        r.maxDeviation = std::max(r.maxDeviation, r.surface->Value(s, vs[j]).Distance(vCurves[j]->Value(psi[j](s))));
    if (r.maxDeviation > tol) {
      r.reason = "The surface through the network leaves its curves by " + std::to_string(r.maxDeviation) + ".";
      return r;
    }
    BRepBuilderAPI_MakeFace mk(r.surface, Precision::Confusion());
    if (!mk.IsDone() || !BRepCheck_Analyzer(mk.Face()).IsValid()) {
      r.reason = "The surface through the network is not a valid face.";
      return r;
    }
    r.face = mk.Face();
    r.ok = true;
  } catch (const Standard_Failure&) {
    // The modelling library's own text means nothing to a user.
    r = NetBlendResult{};
    r.reason = "The surface through the network could not be made.";
  }
  return r;
}

}  // namespace kestora
