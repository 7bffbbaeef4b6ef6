// Closest points on B-spline surfaces: seeded, safeguarded Newton iteration.
#include "kernel/algo/SurfaceClosestPoint.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kernel/ReNurbsView.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSurface.h"

namespace {

using ReNurbs::HPoint;
using Vec = ReVector<double>;

struct HNet {
    const HPoint* p = nullptr;
    int nV = 0;
    HPoint operator()(int i, int j) const { return p[static_cast<std::size_t>(i) * nV + j]; }
};

// Three-dimensional points for nanoflann.
struct PointSet {
    std::vector<std::array<double, 3>> pts;
    std::size_t kdtree_get_point_count() const { return pts.size(); }
    double kdtree_get_pt(std::size_t i, std::size_t d) const { return pts[i][d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointSet>, PointSet, 3,
                                                   std::size_t>;

// Parameters at which a direction is sampled: m samples per non-empty knot
// span and the range's end, or `cap` evenly spaced ones when that is more.
std::vector<double> SampleParameters(const std::vector<double>& knots, int degree, int n, int perSpan, int cap)
{
    const double t0 = knots[degree], t1 = knots[n];
    std::vector<double> out;
    for (int k = degree; k < n; ++k) {
        const double a = knots[k], b = knots[k + 1];
        if (!(b > a))
            continue;
        for (int j = 0; j < perSpan; ++j)
            out.push_back(a + (b - a) * j / perSpan);
    }
    out.push_back(t1);
    if (static_cast<int>(out.size()) > cap) {
        out.resize(static_cast<std::size_t>(cap));
        for (int i = 0; i < cap; ++i)
            out[i] = t0 + (t1 - t0) * i / (cap - 1);
        out.back() = t1;
    }
    return out;
}

}  // namespace

struct ReSurfaceProjector::Grid {
    std::vector<double> us, vs;
    PointSet set;
    std::unique_ptr<KdTree> tree;
};

struct ReSurfaceProjector::Trim {
    std::vector<ReUVLoop> loops;
    // Boundary samples: 3D points, with the loop, edge and edge parameter;
    // a loop's samples follow each other, from loopStart[l] on.  arcOf is
    // the length of the boundary from a sample to the next one (four chords
    // along it), maxArc the longest of them.
    PointSet set;
    std::vector<std::array<int, 2>> edgeOf;
    std::vector<double> sOf;
    std::vector<std::size_t> loopStart;
    std::vector<double> arcOf;
    double maxArc = 0.0;
    std::unique_ptr<KdTree> tree;
    // Cells over the loops' box: whether each cell's centre lies on the
    // face, and the edges whose boxes reach into the cell (a cell without
    // edges lies wholly on its centre's side).
    static constexpr int kCells = 64;
    double u0 = 0.0, v0 = 0.0, cu = 1.0, cv = 1.0;
    std::vector<char> centreInside;
    std::vector<std::vector<std::array<int, 2>>> cellEdges;

    // The samples after and before sample i along its loop.
    std::size_t Next(std::size_t i) const
    {
        const std::size_t l = static_cast<std::size_t>(edgeOf[i][0]);
        return i + 1 < loopStart[l + 1] ? i + 1 : loopStart[l];
    }
    std::size_t Prev(std::size_t i) const
    {
        const std::size_t l = static_cast<std::size_t>(edgeOf[i][0]);
        return i > loopStart[l] ? i - 1 : loopStart[l + 1] - 1;
    }

    // Whether edge e of a loop crosses the ray from (u, v) towards +u: the
    // even-odd rule, half-open in v so that a ray through a vertex counts the
    // vertex once.
    static bool Crosses(const ReUVLoop& loop, std::size_t e, double u, double v, double* at = nullptr)
    {
        const auto& a = loop[e];
        const auto& b = loop[(e + 1) % loop.size()];
        if ((a[1] > v) == (b[1] > v))
            return false;
        const double x = (b[0] - a[0]) * (v - a[1]) / (b[1] - a[1]) + a[0];
        if (at != nullptr)
            *at = std::clamp(x, std::min(a[0], b[0]), std::max(a[0], b[0]));
        return u < x;
    }

    bool EvenOdd(double u, double v) const
    {
        bool inside = false;
        for (const ReUVLoop& loop : loops)
            for (std::size_t e = 0; e < loop.size(); ++e)
                inside ^= Crosses(loop, e, u, v);
        return inside;
    }
};

ReSurfaceProjector::ReSurfaceProjector(const ReBSurface& s, const ReSurfaceProjectParams& params) : m_Params(params)
{
    m_nDegU = s.m_nDegreeU;
    m_nDegV = s.m_nDegreeV;
    m_nU = s.m_nNumU;
    m_nV = s.m_nNumV;
    m_KnotsU = s.m_KnotsU;
    m_KnotsV = s.m_KnotsV;
    if (ReNurbs::IsEvaluable(s)) {
        m_Net.reserve(s.m_CtrlPnts.size());
        for (const ReCPoint& c : s.m_CtrlPnts)
            m_Net.push_back(ReNurbs::Homogeneous(c));
    }
    Init();
}

ReSurfaceProjector::ReSurfaceProjector(int degU, int degV, int nU, int nV, std::vector<double> knotsU,
                                       std::vector<double> knotsV, std::vector<HPoint> net,
                                       const ReSurfaceProjectParams& params)
    : m_Params(params), m_nDegU(degU), m_nDegV(degV), m_nU(nU), m_nV(nV), m_KnotsU(std::move(knotsU)),
      m_KnotsV(std::move(knotsV)), m_Net(std::move(net))
{
    Init();
}

ReSurfaceProjector::~ReSurfaceProjector() = default;

void ReSurfaceProjector::Init()
{
    m_Params.nMaxIterations = std::max(m_Params.nMaxIterations, 1);
    m_Params.nSamplesPerSpan = std::max(m_Params.nSamplesPerSpan, 1);
    m_Params.nMaxSamplesPerDir = std::max(m_Params.nMaxSamplesPerDir, 2);
    m_Params.nSeedStarts = std::clamp(m_Params.nSeedStarts, 1, 8);
    m_bValid = m_nU > 0 && m_nV > 0 && m_Net.size() == static_cast<std::size_t>(m_nU) * m_nV &&
               ReNurbs::IsValidKnotVector(m_KnotsU.data(), static_cast<int>(m_KnotsU.size()), m_nDegU, m_nU) &&
               ReNurbs::IsValidKnotVector(m_KnotsV.data(), static_cast<int>(m_KnotsV.size()), m_nDegV, m_nV);
    if (!m_bValid)
        return;
    double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (const HPoint& h : m_Net) {
        if (!(h.w > 0.0) || !std::isfinite(h.w) || !std::isfinite(h.x) || !std::isfinite(h.y) || !std::isfinite(h.z)) {
            m_bValid = false;
            return;
        }
        if (h.w != 1.0)
            m_bRational = true;
        const double c[3] = {h.x / h.w, h.y / h.w, h.z / h.w};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    m_dDiagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                            (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const double scale = m_dDiagonal > 0.0 ? m_dDiagonal : 1.0;
    m_dTol = m_Params.dTolerance > 0.0 ? m_Params.dTolerance : 1e-10 * scale;

    // Closed directions: the two boundary curves across them coincide.  With
    // clamped ends those curves are the first and last control rows.
    double u0, u1, v0, v1;
    GetDomain(u0, u1, v0, v1);
    const double closeTol = 1e-10 * scale;
    auto clampedEnds = [](const std::vector<double>& k, int p, int n) {
        for (int i = 0; i < p; ++i)
            if (k[i] != k[p] || k[n + 1 + i] != k[n])
                return false;
        return true;
    };
    auto rowsCoincide = [&](bool alongV) {
        const int count = alongV ? m_nV : m_nU;
        for (int i = 0; i < count; ++i) {
            const HPoint& a = alongV ? m_Net[i] : m_Net[static_cast<std::size_t>(i) * m_nV];
            const HPoint& b = alongV ? m_Net[static_cast<std::size_t>(m_nU - 1) * m_nV + i]
                                     : m_Net[static_cast<std::size_t>(i) * m_nV + m_nV - 1];
            const double dx = a.x / a.w - b.x / b.w, dy = a.y / a.w - b.y / b.w, dz = a.z / a.w - b.z / b.w;
            if (std::sqrt(dx * dx + dy * dy + dz * dz) > closeTol || std::abs(a.w - b.w) > 1e-12 * std::abs(a.w))
                return false;
        }
        return true;
    };
    auto coincide = [&](bool alongV) {
        if (alongV ? clampedEnds(m_KnotsU, m_nDegU, m_nU) : clampedEnds(m_KnotsV, m_nDegV, m_nV))
            return rowsCoincide(alongV);
        const int count = std::max(16, 2 * (alongV ? m_nV : m_nU));
        for (int i = 0; i <= count; ++i) {
            RePoint<double> a, b;
            const double t = alongV ? v0 + (v1 - v0) * i / count : u0 + (u1 - u0) * i / count;
            const bool ok = alongV ? EvaluatePoint(u0, t, a) && EvaluatePoint(u1, t, b)
                                   : EvaluatePoint(t, v0, a) && EvaluatePoint(t, v1, b);
            if (!ok || a.DistanceToPoint(b) > closeTol)
                return false;
        }
        return true;
    };
    m_bClosed[0] = coincide(true);
    m_bClosed[1] = coincide(false);
}

void ReSurfaceProjector::GetDomain(double& u0, double& u1, double& v0, double& v1) const
{
    u0 = m_KnotsU.empty() ? 0.0 : m_KnotsU[std::clamp(m_nDegU, 0, static_cast<int>(m_KnotsU.size()) - 1)];
    u1 = m_KnotsU.empty() ? 0.0 : m_KnotsU[std::clamp(m_nU, 0, static_cast<int>(m_KnotsU.size()) - 1)];
    v0 = m_KnotsV.empty() ? 0.0 : m_KnotsV[std::clamp(m_nDegV, 0, static_cast<int>(m_KnotsV.size()) - 1)];
    v1 = m_KnotsV.empty() ? 0.0 : m_KnotsV[std::clamp(m_nV, 0, static_cast<int>(m_KnotsV.size()) - 1)];
}

bool ReSurfaceProjector::Evaluate(double u, double v, Vec d[6]) const
{
    if (!m_bValid)
        return false;
    const auto view = ReNurbs::MakeSurfaceView(m_nDegU, m_nDegV, m_nU, m_nV, m_KnotsU.data(), m_KnotsV.data(),
                                               HNet{m_Net.data(), m_nV});
    if (m_nDegU == 3 && m_nDegV == 3)  // the common bicubic case, unrolled
        return ReNurbs::SurfaceDerivatives2<3, 3>(view, u, v, m_bRational, d);
    return ReNurbs::SurfaceDerivatives2(view, u, v, m_bRational, d);
}

bool ReSurfaceProjector::EvaluatePoint(double u, double v, RePoint<double>& out) const
{
    if (!m_bValid)
        return false;
    const auto view = ReNurbs::MakeSurfaceView(m_nDegU, m_nDegV, m_nU, m_nV, m_KnotsU.data(), m_KnotsV.data(),
                                               HNet{m_Net.data(), m_nV});
    Vec p;
    if (!ReNurbs::SurfacePoint(view, u, v, p))
        return false;
    out = RePoint<double>(p[0], p[1], p[2]);
    return true;
}

const ReSurfaceProjector::Grid& ReSurfaceProjector::SeedGrid() const
{
    std::call_once(m_GridOnce, [this] {
        auto g = std::make_unique<Grid>();
        g->us = SampleParameters(m_KnotsU, m_nDegU, m_nU, m_Params.nSamplesPerSpan, m_Params.nMaxSamplesPerDir);
        g->vs = SampleParameters(m_KnotsV, m_nDegV, m_nV, m_Params.nSamplesPerSpan, m_Params.nMaxSamplesPerDir);
        g->set.pts.resize(g->us.size() * g->vs.size());
        for (std::size_t i = 0; i < g->us.size(); ++i)
            for (std::size_t j = 0; j < g->vs.size(); ++j) {
                RePoint<double> q;
                EvaluatePoint(g->us[i], g->vs[j], q);
                g->set.pts[i * g->vs.size() + j] = {q[0], q[1], q[2]};
            }
        g->tree = std::make_unique<KdTree>(3, g->set, nanoflann::KDTreeSingleIndexAdaptorParams(8));
        m_pGrid = std::move(g);
    });
    return *m_pGrid;
}

void ReSurfaceProjector::SeedStarts(const RePoint<double>& p, std::vector<std::array<double, 2>>& starts) const
{
    const Grid& g = SeedGrid();
    const std::size_t want = static_cast<std::size_t>(m_Params.nSeedStarts);
    const std::size_t k = std::min<std::size_t>(g.set.pts.size(), want == 1 ? 1 : 12 * want);
    std::array<std::size_t, 96> idx;
    std::array<double, 96> dist;
    const double q[3] = {p[0], p[1], p[2]};
    const std::size_t found = g.tree->knnSearch(q, k, idx.data(), dist.data());
    const std::size_t nv = g.vs.size();
    std::array<std::size_t, 8> taken;
    std::size_t nTaken = 0;
    for (std::size_t a = 0; a < found && nTaken < want; ++a) {
        const long i = static_cast<long>(idx[a] / nv), j = static_cast<long>(idx[a] % nv);
        bool near = false;
        for (std::size_t b = 0; b < nTaken && !near; ++b) {
            const long ti = static_cast<long>(taken[b] / nv), tj = static_cast<long>(taken[b] % nv);
            near = std::abs(ti - i) <= 1 && std::abs(tj - j) <= 1;
        }
        if (near)
            continue;
        taken[nTaken++] = idx[a];
        starts.push_back({g.us[static_cast<std::size_t>(i)], g.vs[static_cast<std::size_t>(j)]});
    }
}

ReSurfaceFoot ReSurfaceProjector::Newton(const RePoint<double>& p, double u, double v) const
{
    ReSurfaceFoot foot;
    foot.eStatus = ReFootStatus::NotConverged;
    foot.dDistance = std::numeric_limits<double>::max();
    double u0, u1, v0, v1;
    GetDomain(u0, u1, v0, v1);
    const double period[2] = {u1 - u0, v1 - v0};
    // Open directions clamp, closed ones wrap into [start, end).
    auto bring = [&](double& t, double t0, double t1, int dir) {
        if (!m_bClosed[dir]) {
            t = std::clamp(t, t0, t1);
            return;
        }
        if (t < t0 || t >= t1) {
            t = t0 + std::fmod(t - t0, period[dir]);
            if (t < t0)
                t += period[dir];
            if (t >= t1)
                t = t0;
        }
    };
    if (!std::isfinite(u))
        u = 0.5 * (u0 + u1);
    if (!std::isfinite(v))
        v = 0.5 * (v0 + v1);
    bring(u, u0, u1, 0);
    bring(v, v0, v1, 1);

    Vec d[6];
    if (!Evaluate(u, v, d))
        return foot;
    const Vec P(p[0], p[1], p[2]);
    Vec r = d[0] - P;
    double dist2 = r.SquareLength();
    const double tol = m_dTol;
    const double tol2 = tol * tol;
    bool converged = false;
    int it = 0;
    for (; it < m_Params.nMaxIterations; ++it) {
        if (dist2 <= tol2) {
            converged = true;
            break;
        }
        const Vec &su = d[1], &sv = d[2];
        const double gu = su.Dot(r), gv = sv.Dot(r);
        const double guu = su.Dot(su), guv = su.Dot(sv), gvv = sv.Dot(sv);
        double j11 = guu + r.Dot(d[3]), j12 = guv + r.Dot(d[4]), j22 = gvv + r.Dot(d[5]);
        // Bounds that hold the iterate in an open direction: at the edge with
        // the descent pointing outwards.
        const bool fixU = !m_bClosed[0] && ((u <= u0 && gu > 0.0) || (u >= u1 && gu < 0.0));
        const bool fixV = !m_bClosed[1] && ((v <= v0 && gv > 0.0) || (v >= v1 && gv < 0.0));
        if (fixU && fixV) {
            converged = true;  // a corner satisfies the optimality conditions
            break;
        }
        const double trace = guu + gvv;
        if (!(trace > 0.0))
            break;  // singular point (both derivatives vanish): no direction to follow
        double du = 0.0, dv = 0.0;
        if (fixU) {
            dv = -gv / (j22 > 0.0 ? j22 : gvv + 1e-12 * trace);
        } else if (fixV) {
            du = -gu / (j11 > 0.0 ? j11 : guu + 1e-12 * trace);
        } else {
            double det = j11 * j22 - j12 * j12;
            if (!(j11 > 0.0) || !(det > 1e-14 * trace * trace)) {
                // Not convex here: Gauss-Newton with a little damping.
                j11 = guu + 1e-9 * trace;
                j22 = gvv + 1e-9 * trace;
                j12 = guv;
                det = j11 * j22 - j12 * j12;
            }
            du = (j12 * gv - j22 * gu) / det;
            dv = (j12 * gu - j11 * gv) / det;
        }
        // Converged when the whole step (as the domain allows it) moves the
        // point by less than the tolerance: that last step is taken and only
        // the point evaluated there (its error is of the step's square).
        {
            const double eu = m_bClosed[0] ? du : std::clamp(u + du, u0, u1) - u;
            const double ev = m_bClosed[1] ? dv : std::clamp(v + dv, v0, v1) - v;
            const bool smallParamStep = (m_Params.dParamToleranceU > 0.0 || m_Params.dParamToleranceV > 0.0) &&
                                        std::abs(eu) <= m_Params.dParamToleranceU * period[0] &&
                                        std::abs(ev) <= m_Params.dParamToleranceV * period[1];
            if ((su * eu + sv * ev).Length() <= tol || smallParamStep) {
                double fu = u + du, fv = v + dv;
                bring(fu, u0, u1, 0);
                bring(fv, v0, v1, 1);
                RePoint<double> q;
                if (EvaluatePoint(fu, fv, q)) {
                    const Vec fr(q[0] - P[0], q[1] - P[1], q[2] - P[2]);
                    if (fr.SquareLength() <= dist2) {
                        u = fu;
                        v = fv;
                        d[0] = Vec(q[0], q[1], q[2]);
                        r = fr;
                        dist2 = fr.SquareLength();
                    }
                }
                converged = true;
                break;
            }
        }
        // Backtracking: accept the first step that does not lengthen r.
        bool accepted = false;
        double nu = u, nv = v;
        Vec nd[6];
        for (int half = 0; half < 40; ++half) {
            nu = u + du;
            nv = v + dv;
            bring(nu, u0, u1, 0);
            bring(nv, v0, v1, 1);
            if (Evaluate(nu, nv, nd)) {
                const double nd2 = (nd[0] - P).SquareLength();
                if (nd2 <= dist2 * (1.0 + 1e-13) + tol2) {
                    accepted = true;
                    break;
                }
            }
            du *= 0.5;
            dv *= 0.5;
        }
        if (!accepted) {
            converged = true;  // no representable descent left: a numerical minimum
            break;
        }
        u = nu;
        v = nv;
        for (int k = 0; k < 6; ++k)
            d[k] = nd[k];
        r = d[0] - P;
        dist2 = r.SquareLength();
    }
    foot.eStatus = converged ? ReFootStatus::Converged : ReFootStatus::NotConverged;
    foot.u = u;
    foot.v = v;
    foot.point = RePoint<double>(d[0][0], d[0][1], d[0][2]);
    foot.dDistance = std::sqrt(dist2);
    foot.nIterations = it;
    const double gu = d[1].Dot(r), gv = d[2].Dot(r);
    foot.bOnEdge = (!m_bClosed[0] && ((u <= u0 && gu > 0.0) || (u >= u1 && gu < 0.0))) ||
                   (!m_bClosed[1] && ((v <= v0 && gv > 0.0) || (v >= v1 && gv < 0.0)));
    return foot;
}

namespace {
// The better of two answers: converged before not, then the nearer; the
// earlier on a tie.
void KeepBetter(ReSurfaceFoot& best, const ReSurfaceFoot& f)
{
    if ((f.Ok() && !best.Ok()) || (f.Ok() == best.Ok() && f.dDistance < best.dDistance))
        best = f;
}
}  // namespace

ReSurfaceFoot ReSurfaceProjector::ProjectUntrimmed(const RePoint<double>& p, const double* warm) const
{
    // With trim loops only feet on the face count; the face's boundary is
    // searched as well.
    ReSurfaceFoot best;
    if (!m_bValid)
        return best;
    best.eStatus = ReFootStatus::NotConverged;
    best.dDistance = std::numeric_limits<double>::max();
    int iterations = 0;
    auto consider = [&](const ReSurfaceFoot& f) {
        iterations += f.nIterations;
        if (m_pTrim && !f.bOnTrim && !IsInsideTrim(f.u, f.v))
            return;
        KeepBetter(best, f);
    };
    if (warm != nullptr) {
        const ReSurfaceFoot f = Newton(p, warm[0], warm[1]);
        consider(f);
        if (!m_Params.bSeedWithWarmStart && f.Ok()) {
            // Fast: the local foot, or when it lies off the face, the face's
            // boundary.
            if (!best.Ok()) {
                best = ProjectOnTrim(p);
                iterations += best.nIterations;
            }
            best.nIterations = iterations;
            return best;
        }
    }
    std::vector<std::array<double, 2>> starts;
    starts.reserve(8);
    SeedStarts(p, starts);
    for (const auto& st : starts)
        consider(Newton(p, st[0], st[1]));
    if (m_pTrim)
        consider(ProjectOnTrim(p));
    best.nIterations = iterations;
    return best;
}

ReSurfaceFoot ReSurfaceProjector::Project(const RePoint<double>& p) const
{
    return ProjectUntrimmed(p, nullptr);
}

ReSurfaceFoot ReSurfaceProjector::Project(const RePoint<double>& p, double u0, double v0) const
{
    const double warm[2] = {u0, v0};
    return ProjectUntrimmed(p, warm);
}

ReSurfaceFoot ReSurfaceProjector::Refine(const RePoint<double>& p, double u0, double v0) const
{
    if (!m_bValid)
        return ReSurfaceFoot{};
    return Newton(p, u0, v0);
}

// ---------------------------------------------------------------- trimmed faces

void ReSurfaceProjector::SetTrimLoops(std::vector<ReUVLoop> loops)
{
    loops.erase(std::remove_if(loops.begin(), loops.end(), [](const ReUVLoop& l) { return l.size() < 3; }),
                loops.end());
    if (loops.empty() || !m_bValid) {
        m_pTrim.reset();
        return;
    }
    auto t = std::make_unique<Trim>();
    t->loops = std::move(loops);
    // Boundary samples about every 1/64 of the diagonal along each edge's image.
    const double step = m_dDiagonal > 0.0 ? m_dDiagonal / 64.0 : 1.0;
    for (int l = 0; l < static_cast<int>(t->loops.size()); ++l) {
        const ReUVLoop& loop = t->loops[l];
        t->loopStart.push_back(t->set.pts.size());
        for (int e = 0; e < static_cast<int>(loop.size()); ++e) {
            const auto& a = loop[e];
            const auto& b = loop[(e + 1) % loop.size()];
            RePoint<double> pa, pb, pm;
            EvaluatePoint(a[0], a[1], pa);
            EvaluatePoint(b[0], b[1], pb);
            EvaluatePoint(0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), pm);
            const double len = pa.DistanceToPoint(pm) + pm.DistanceToPoint(pb);
            const int m = std::clamp(static_cast<int>(std::ceil(len / step)), 1, 256);
            for (int k = 0; k < m; ++k) {
                const double s = static_cast<double>(k) / m;
                RePoint<double> q;
                EvaluatePoint(a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]), q);
                t->set.pts.push_back({q[0], q[1], q[2]});
                t->edgeOf.push_back({l, e});
                t->sOf.push_back(s);
            }
        }
    }
    t->loopStart.push_back(t->set.pts.size());
    t->arcOf.resize(t->set.pts.size());
    for (std::size_t i = 0; i < t->set.pts.size(); ++i) {
        const ReUVLoop& loop = t->loops[static_cast<std::size_t>(t->edgeOf[i][0])];
        const auto& a = loop[static_cast<std::size_t>(t->edgeOf[i][1])];
        const auto& b = loop[(static_cast<std::size_t>(t->edgeOf[i][1]) + 1) % loop.size()];
        const std::size_t next = t->Next(i);
        const double lo = t->sOf[i], hi = t->edgeOf[next] == t->edgeOf[i] && t->sOf[next] > lo ? t->sOf[next] : 1.0;
        RePoint<double> prev(t->set.pts[i][0], t->set.pts[i][1], t->set.pts[i][2]);
        for (int k = 1; k <= 4; ++k) {
            const double s = lo + (hi - lo) * k / 4;
            RePoint<double> q;
            EvaluatePoint(a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]), q);
            t->arcOf[i] += prev.DistanceToPoint(q);
            prev = q;
        }
        t->maxArc = std::max(t->maxArc, t->arcOf[i]);
    }
    t->tree = std::make_unique<KdTree>(3, t->set, nanoflann::KDTreeSingleIndexAdaptorParams(8));

    double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    double hi[2] = {-lo[0], -lo[1]};
    for (const ReUVLoop& loop : t->loops)
        for (const auto& q : loop)
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], q[a]);
                hi[a] = std::max(hi[a], q[a]);
            }
    constexpr int n = Trim::kCells;
    t->u0 = lo[0];
    t->v0 = lo[1];
    t->cu = hi[0] > lo[0] ? (hi[0] - lo[0]) / n : 1.0;
    t->cv = hi[1] > lo[1] ? (hi[1] - lo[1]) / n : 1.0;
    t->cellEdges.assign(static_cast<std::size_t>(n) * n, {});
    t->centreInside.assign(static_cast<std::size_t>(n) * n, 0);
    auto cellOf = [](double x) { return std::clamp(static_cast<int>(std::floor(x)), 0, n - 1); };
    for (int l = 0; l < static_cast<int>(t->loops.size()); ++l) {
        const ReUVLoop& loop = t->loops[static_cast<std::size_t>(l)];
        for (int e = 0; e < static_cast<int>(loop.size()); ++e) {
            const auto& a = loop[static_cast<std::size_t>(e)];
            const auto& b = loop[(static_cast<std::size_t>(e) + 1) % loop.size()];
            const int x0 = cellOf((std::min(a[0], b[0]) - t->u0) / t->cu);
            const int x1 = cellOf((std::max(a[0], b[0]) - t->u0) / t->cu);
            const int y0 = cellOf((std::min(a[1], b[1]) - t->v0) / t->cv);
            const int y1 = cellOf((std::max(a[1], b[1]) - t->v0) / t->cv);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    t->cellEdges[static_cast<std::size_t>(y) * n + x].push_back({l, e});
        }
    }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            t->centreInside[static_cast<std::size_t>(y) * n + x] =
                t->EvenOdd(t->u0 + (x + 0.5) * t->cu, t->v0 + (y + 0.5) * t->cv) ? 1 : 0;
    m_pTrim = std::move(t);
}

bool ReSurfaceProjector::IsInsideTrim(double u, double v) const
{
    if (!m_pTrim)
        return true;
    const Trim& t = *m_pTrim;
    constexpr int n = Trim::kCells;
    const double x = (u - t.u0) / t.cu, y = (v - t.v0) / t.cv;
    if (!(x >= 0.0 && y >= 0.0 && x < n && y < n))
        return t.EvenOdd(u, v);
    // The even-odd rule of EvenOdd, along the ray from (u, v) towards +u
    // through the cells of its row: the ray ends in the first cell without
    // edges, whose centre's side is the side of its every point.  An edge
    // reaching into several cells counts in the cell of its crossing only.
    const std::size_t row = static_cast<std::size_t>(y) * n;
    bool inside = false;
    for (int c = static_cast<int>(x); c < n; ++c) {
        const auto& edges = t.cellEdges[row + static_cast<std::size_t>(c)];
        if (edges.empty())
            return inside != (t.centreInside[row + static_cast<std::size_t>(c)] != 0);
        for (const auto& [l, e] : edges) {
            double at = 0.0;
            if (Trim::Crosses(t.loops[static_cast<std::size_t>(l)], static_cast<std::size_t>(e), u, v, &at) &&
                std::clamp(static_cast<int>(std::floor((at - t.u0) / t.cu)), 0, n - 1) == c)
                inside = !inside;
        }
    }
    return inside;  // beyond the last cell lies outside every loop
}

ReSurfaceFoot ReSurfaceProjector::ProjectOnTrim(const RePoint<double>& p) const
{
    const Trim& t = *m_pTrim;
    ReSurfaceFoot best;
    best.eStatus = ReFootStatus::NotConverged;
    best.dDistance = std::numeric_limits<double>::max();
    const double q[3] = {p[0], p[1], p[2]};
    std::size_t nearest = 0;
    double nearest2 = 0.0;
    if (t.tree->knnSearch(q, 1, &nearest, &nearest2) == 0)
        return best;
    const Vec P(p[0], p[1], p[2]);
    auto sampleDistance = [&](std::size_t i) {
        const auto& x = t.set.pts[i];
        return std::hypot(x[0] - q[0], x[1] - q[1], x[2] - q[2]);
    };
    // The boundary between two samples following each other is an arc of
    // one edge's image, s in [lo, hi] along the edge (a + s (b - a)).  Its
    // nearest point to P: Newton's method on |S - P|^2 in s, from the end
    // nearer to P, held in [lo, hi], a step accepted when it does not go
    // farther by more than the tolerance (the rounding of |S - P|^2 grows
    // with |S|, far from the origin beyond any share of |S - P|^2).
    auto onArc = [&](std::size_t sample) {
        const auto [loopIndex, edgeIndex] = t.edgeOf[sample];
        const ReUVLoop& loop = t.loops[static_cast<std::size_t>(loopIndex)];
        const std::size_t next = t.Next(sample);
        const double lo = t.sOf[sample];
        const double hi = t.edgeOf[next] == t.edgeOf[sample] && t.sOf[next] > lo ? t.sOf[next] : 1.0;
        const auto& a = loop[static_cast<std::size_t>(edgeIndex)];
        const auto& b = loop[(static_cast<std::size_t>(edgeIndex) + 1) % loop.size()];
        const double eu = b[0] - a[0], ev = b[1] - a[1];
        double s = sampleDistance(sample) <= sampleDistance(next) ? lo : hi;
        ReSurfaceFoot f;
        f.eStatus = ReFootStatus::NotConverged;
        f.bOnTrim = true;
        Vec d[6];
        if (!Evaluate(a[0] + s * eu, a[1] + s * ev, d))
            return f;
        double dist2 = (d[0] - P).SquareLength();
        for (int it = 0; it < m_Params.nMaxIterations; ++it) {
            f.nIterations = it + 1;
            const Vec r = d[0] - P;
            const Vec c1 = d[1] * eu + d[2] * ev;
            const Vec c2 = d[3] * (eu * eu) + d[4] * (2.0 * eu * ev) + d[5] * (ev * ev);
            const double g = r.Dot(c1);
            double h = c1.Dot(c1) + r.Dot(c2);
            if (!(h > 0.0))
                h = c1.Dot(c1);
            double step = h > 0.0 ? std::clamp(s - g / h, lo, hi) - s : 0.0;
            if (std::abs(step) * c1.Length() <= m_dTol) {
                f.eStatus = ReFootStatus::Converged;
                break;
            }
            bool accepted = false;
            Vec nd[6];
            const double most = (std::sqrt(dist2) + m_dTol) * (std::sqrt(dist2) + m_dTol);
            for (int half = 0; half < 40; ++half, step *= 0.5)
                if (Evaluate(a[0] + (s + step) * eu, a[1] + (s + step) * ev, nd) && (nd[0] - P).SquareLength() <= most) {
                    accepted = true;
                    break;
                }
            if (!accepted) {
                f.eStatus = ReFootStatus::Converged;  // no representable descent left
                break;
            }
            s += step;
            std::copy(nd, nd + 6, d);
            dist2 = (d[0] - P).SquareLength();
        }
        f.u = a[0] + s * eu;
        f.v = a[1] + s * ev;
        f.point = RePoint<double>(d[0][0], d[0][1], d[0][2]);
        f.dDistance = std::sqrt(dist2);
        return f;
    };
    // The distance along the boundary may have several minima, and the
    // nearest sample need not lie in the arc of the deepest.  A point x of
    // the arc of length L from sample i (at distance di from P) to the next
    // (dj) lies at |x - P| >= (di + dj - L) / 2, by the triangle inequality
    // through both ends.  Every arc whose bound lies below the best point
    // found is searched, the lowest bounds first; as the nearest sample is a
    // boundary point, only arcs with an end within L / 2 of its distance
    // qualify.
    const double reach = std::sqrt(nearest2) + 0.5 * t.maxArc;
    std::vector<std::pair<std::size_t, double>> found;
    nanoflann::SearchParams sp;
    sp.sorted = false;
    t.tree->radiusSearch(q, reach * reach, found, sp);
    std::vector<std::size_t> arcs;  // by their first samples
    arcs.reserve(2 * found.size() + 2);
    arcs.push_back(nearest);
    arcs.push_back(t.Prev(nearest));
    for (const auto& hit : found) {
        arcs.push_back(hit.first);
        arcs.push_back(t.Prev(hit.first));
    }
    std::sort(arcs.begin(), arcs.end());
    arcs.erase(std::unique(arcs.begin(), arcs.end()), arcs.end());
    std::vector<std::pair<double, std::size_t>> order;  // bound, arc
    order.reserve(arcs.size());
    for (std::size_t i : arcs)
        order.emplace_back(0.5 * (sampleDistance(i) + sampleDistance(t.Next(i)) - t.arcOf[i]), i);
    std::sort(order.begin(), order.end());
    int iterations = 0;
    for (const auto& [bound, i] : order) {
        if (bound >= best.dDistance)
            break;
        const ReSurfaceFoot f = onArc(i);
        iterations += f.nIterations;
        KeepBetter(best, f);
    }
    best.nIterations = iterations;
    return best;
}

// ---------------------------------------------------------------- batches

ReSurfaceProjectBatchResult ProjectPointsOntoSurface(const ReSurfaceProjector& projector,
                                                     const std::vector<RePoint<double>>& points,
                                                     const ReSurfaceProjectBatchParams& params)
{
    ReSurfaceProjectBatchResult out;
    out.feet.resize(points.size());
    if (!projector.IsValid()) {
        out.Refuse("the surface cannot be evaluated");
        return out;
    }
    out.status = ReAlgoStatus::Done;
    if (points.empty())
        return out;
    constexpr std::size_t kChunk = 256;
    const std::size_t chunks = (points.size() + kChunk - 1) / kChunk;
    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(points.size()), 16, 2048);
    ReForEachPiece(threads, chunks, [&](std::size_t c) {
        const std::size_t b = c * kChunk, e = std::min(points.size(), b + kChunk);
        for (std::size_t i = b; i < e; ++i) {
            const ReSurfaceFoot* prev = i > b && out.feet[i - 1].Ok() ? &out.feet[i - 1] : nullptr;
            out.feet[i] = prev ? projector.Project(points[i], prev->u, prev->v) : projector.Project(points[i]);
        }
    });
    for (const ReSurfaceFoot& f : out.feet)
        if (f.Ok()) {
            ++out.nConverged;
            out.dMaxDistance = std::max(out.dMaxDistance, f.dDistance);
        }
    return out;
}

ReSurfaceProjectParams ReInteractiveProjectParams()
{
    ReSurfaceProjectParams params;
    params.nSamplesPerSpan = 2;
    params.nMaxSamplesPerDir = 48;
    params.nSeedStarts = 2;
    return params;
}

// ---------------------------------------------------------------- recent projectors

namespace {

// A projector kept for the thread's next queries, with the data and settings
// it was built from.
struct RecentProjector {
    int degU = 0, degV = 0, nU = 0, nV = 0;
    std::vector<double> knotsU, knotsV;
    std::vector<HPoint> net;
    ReSurfaceProjectParams params;
    std::shared_ptr<const ReSurfaceProjector> projector;
};

// Bit for bit, so that a kept projector answers exactly as a new one would.
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

std::shared_ptr<const ReSurfaceProjector> ReRecentSurfaceProjector(int degU, int degV, int nU, int nV,
                                                                   const std::vector<double>& knotsU,
                                                                   const std::vector<double>& knotsV,
                                                                   const std::vector<HPoint>& net,
                                                                   const ReSurfaceProjectParams& params)
{
    // A few surfaces, for callers that go back and forth between
    // neighbouring surfaces; most recently used first.
    constexpr std::size_t kKept = 8;
    thread_local std::vector<RecentProjector> kept;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const RecentProjector& r = kept[i];
        if (r.degU == degU && r.degV == degV && r.nU == nU && r.nV == nV && SameBits(r.knotsU, knotsU) &&
            SameBits(r.knotsV, knotsV) && SameBits(r.net, net) && r.params == params) {
            std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                        kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return kept.front().projector;
        }
    }
    RecentProjector r{degU, degV, nU, nV, knotsU, knotsV, net, params, nullptr};
    r.projector = std::make_shared<const ReSurfaceProjector>(degU, degV, nU, nV, knotsU, knotsV, net, params);
    if (kept.size() == kKept)
        kept.pop_back();
    kept.insert(kept.begin(), std::move(r));
    return kept.front().projector;
}

// ---------------------------------------------------------------- ReBSurface

int ReBSurface::FindClosestPntOnSurf2(double u0, double v0, const RePoint<double>& p, RePoint<double>& out, double& u,
                                      double& v) const
{
    // The net as the projector holds it (none for a surface that cannot be
    // evaluated, which the projector then refuses).
    thread_local std::vector<HPoint> net;
    net.clear();
    if (ReNurbs::IsEvaluable(*this))
        for (const ReCPoint& c : m_CtrlPnts)
            net.push_back(ReNurbs::Homogeneous(c));
    const std::shared_ptr<const ReSurfaceProjector> projector = ReRecentSurfaceProjector(
        m_nDegreeU, m_nDegreeV, m_nNumU, m_nNumV, m_KnotsU, m_KnotsV, net, ReInteractiveProjectParams());
    if (!projector->IsValid())
        return 0;
    const ReSurfaceFoot f = projector->Project(p, u0, v0);
    if (!f.Ok())
        return 0;
    out = f.point;
    u = f.u;
    v = f.v;
    return 1;
}
