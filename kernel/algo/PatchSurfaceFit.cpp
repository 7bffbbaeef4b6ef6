// Patch surfaces of an automatic surfacing: one cubic curve per piece of
// patch border, shared by the patches on both sides, and per four-sided
// patch a bicubic surface whose four edges are those curves.
#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <functional>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <limits>
#include <thread>
#include <unordered_map>

#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReNurbsBasis.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/AutoSurfacing.h"
#include "PointKdTree.h"
#include "StoppableLDLT.h"
#include "SurfaceFitAsking.h"
#include "kernel/algo/SurfaceBounds.h"
#include "kernel/algo/SurfaceClosestPoint.h"
#include "kernel/algo/SurfaceFitting.h"

PatchSurfaceResult::PatchSurfaceResult() = default;
PatchSurfaceResult::PatchSurfaceResult(PatchSurfaceResult&&) noexcept = default;
PatchSurfaceResult& PatchSurfaceResult::operator=(PatchSurfaceResult&&) noexcept = default;
PatchSurfaceResult::~PatchSurfaceResult() = default;

namespace {

using Vec = Eigen::Vector3d;
using Triplets = std::vector<Eigen::Triplet<double>>;
constexpr int kDeg = 3;

Vec PointOf(const ReHEMesh& m, int v)
{
    const double* q = m.m_Vertices[v].m_Point;
    return {q[0], q[1], q[2]};
}

// A clamped cubic B-spline curve on [0, 1].
struct Curve {
    std::vector<double> knots;  // ctrl.size() + 4 values
    std::vector<Vec> ctrl;
    int Count() const { return static_cast<int>(ctrl.size()); }
};

std::vector<double> UniformKnots(int spans)
{
    std::vector<double> k(kDeg + 1, 0.0);
    for (int s = 1; s < spans; ++s) k.push_back(double(s) / spans);
    k.insert(k.end(), kDeg + 1, 1.0);
    return k;
}

int SpanOf(const std::vector<double>& knots, double t)
{
    const int n = static_cast<int>(knots.size()) - kDeg - 1;
    return ReNurbs::FindSpan(knots.data(), kDeg, n, std::clamp(t, 0.0, 1.0));
}

// Point and first two derivatives of the curve at t.
void EvalCurve(const Curve& c, double t, Vec d[3])
{
    t = std::clamp(t, 0.0, 1.0);
    const int s = SpanOf(c.knots, t);
    double N[3 * (kDeg + 1)];
    ReNurbs::BasisDerivs(c.knots.data(), s, t, kDeg, 2, N);
    for (int k = 0; k < 3; ++k) {
        d[k].setZero();
        for (int a = 0; a <= kDeg; ++a) d[k] += N[k * (kDeg + 1) + a] * c.ctrl[static_cast<size_t>(s - kDeg + a)];
    }
}

// Inserts knot t once (Boehm); the curve keeps its shape.
void InsertKnot(Curve& c, double t)
{
    const int n = c.Count();
    const int k = SpanOf(c.knots, t);
    std::vector<Vec> q(static_cast<size_t>(n + 1));
    for (int i = 0; i <= k - kDeg; ++i) q[i] = c.ctrl[i];
    for (int i = k - kDeg + 1; i <= k; ++i) {
        const double a = (t - c.knots[i]) / (c.knots[i + kDeg] - c.knots[i]);
        q[i] = a * c.ctrl[i] + (1 - a) * c.ctrl[i - 1];
    }
    for (int i = k + 1; i <= n; ++i) q[i] = c.ctrl[i - 1];
    c.ctrl = std::move(q);
    c.knots.insert(c.knots.begin() + k + 1, t);
}

// Refines the curve onto `target`, a knot vector holding all of its knots.
void RefineTo(Curve& c, const std::vector<double>& target)
{
    size_t i = 0;
    std::vector<double> missing;
    for (double t : target) {
        while (i < c.knots.size() && c.knots[i] < t) ++i;
        if (i < c.knots.size() && c.knots[i] == t)
            ++i;
        else
            missing.push_back(t);
    }
    for (double t : missing) InsertKnot(c, t);
}

// The knots of both vectors, each value as often as in the one holding it more.
std::vector<double> KnotUnion(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
    return r;
}

// Knots of two opposite sides that differ by rounding only (a side's
// pieces are placed by their lengths, so two sides may put a break a few
// units of the last place apart) become one value: the spans between them
// would be empty in all but name.  Moving a knot that little moves the
// curve by as little.
void SnapKnots(Curve& a, Curve& b)
{
    constexpr double eps = 1e-9;
    for (double& x : a.knots)
        for (double y : b.knots)
            if (x != y && std::abs(x - y) < eps) x = y;
}

// Splits the longest spans (by parameter) until there are `spans`.
void AddSpans(std::vector<double>& knots, int spans)
{
    for (;;) {
        int have = 0, longest = -1;
        double len = 0;
        for (size_t i = kDeg; i + kDeg + 1 < knots.size(); ++i)
            if (knots[i + 1] > knots[i]) {
                ++have;
                if (knots[i + 1] - knots[i] > len) len = knots[i + 1] - knots[i], longest = static_cast<int>(i);
            }
        if (have >= spans || longest < 0) return;
        const double t = 0.5 * (knots[longest] + knots[longest + 1]);
        knots.insert(std::upper_bound(knots.begin(), knots.end(), t), t);
    }
}

Curve Reversed(const Curve& c)
{
    Curve r;
    for (auto it = c.knots.rbegin(); it != c.knots.rend(); ++it) r.knots.push_back(1.0 - *it);
    r.ctrl.assign(c.ctrl.rbegin(), c.ctrl.rend());
    // Exact ends despite rounding.
    std::fill(r.knots.begin(), r.knots.begin() + kDeg + 1, 0.0);
    std::fill(r.knots.end() - kDeg - 1, r.knots.end(), 1.0);
    return r;
}

// Weight of the fairing (second differences of the control polygon or net)
// against the points: `factor` times the ratio of the two terms' traces, so
// that it does not depend on the units or the point count; 1 where either
// term is empty.
double Lambda(double factor, double traceA, double traceF)
{
    return traceA > 0 && traceF > 0 ? factor * traceA / traceF : 1.0;
}

// A refinement whose points' root-mean-square distance stays above this share
// of the one before has reached the scan's noise: finer curves and surfaces
// would follow the noise, not the shape.
constexpr double kNoiseFloor = 0.8;
// Distances within this many standard deviations of the scan's noise are
// taken for noise (the largest of many thousand Gaussian offsets reaches
// about four).
constexpr double kNoiseReach = 4.0;
// A surface point farther from the scan than this many deviations of the
// noise, beyond the tolerance, is a fin: the surface runs off the scan.
constexpr double kFinReach = 3.0;
// A fit whose root-mean-square distance is within this many deviations of
// the noise follows the scan as closely as the noise lets it.
constexpr double kNoiseLevel = 2.0;
// A control point the points reach less than this share of the median one
// (the diagonal of the points' normal equations) is held by the fairing
// for the rest.
constexpr double kHeldShare = 0.05;
// Spans beyond which a cubic follows any smooth shape: a refinement there
// that brings the points no nearer is followed no further.
constexpr int kManySpans = 32;

// How far the scan's vertices scatter across the surface (standard
// deviation).  A vertex's offset along its normal from the centre of its
// neighbours is noise plus curvature; the curvature part changes little from
// a vertex to the next, so the offset less its neighbours' mean offset is
// noise alone.  Only vertices two rings inside a patch count (across patch
// borders the offsets are edges, not noise); their median, scaled to a
// Gaussian's deviation (on a regular mesh this second difference spreads
// 1.35 times as far as one vertex's noise).  About zero for a noise-free
// mesh, curved or not.
double ScanNoise(const ReHEMesh& m, const std::vector<Vec>& normal, const std::vector<int>& facePatch)
{
    const int nV = m.GetNumOfVertices(), nF = m.GetNumOfFaces();
    std::vector<int> count(static_cast<size_t>(nV), 0), patch(static_cast<size_t>(nV), -1);
    std::vector<char> inside(static_cast<size_t>(nV), 1);
    for (int f = 0; f < nF; ++f) {
        int v[3];
        if (!m.get_three_vertices(f, v[0], v[1], v[2])) continue;
        const int p = f < static_cast<int>(facePatch.size()) ? facePatch[f] : -1;
        for (int k : v) {
            count[k] += 2;
            if (patch[k] < 0 && inside[k]) patch[k] = p;
            if (p < 0 || patch[k] != p) inside[k] = 0;
        }
    }
    // Over every face, a vertex's two neighbours in it (each neighbour of a
    // closed mesh comes twice, as the count does).
    const auto neighbourSum = [&](auto&& value, auto& sum) {
        for (int f = 0; f < nF; ++f) {
            int v[3];
            if (!m.get_three_vertices(f, v[0], v[1], v[2])) continue;
            for (int k = 0; k < 3; ++k) sum[v[k]] += value(v[(k + 1) % 3]) + value(v[(k + 2) % 3]);
        }
    };
    std::vector<Vec> centre(static_cast<size_t>(nV), Vec::Zero());
    neighbourSum([&](int w) { return PointOf(m, w); }, centre);
    std::vector<double> offset(static_cast<size_t>(nV), 0.0), around(static_cast<size_t>(nV), 0.0);
    std::vector<int> outside(static_cast<size_t>(nV), 0);
    for (int v = 0; v < nV; ++v)
        if (count[v] > 0) offset[v] = (PointOf(m, v) - centre[v] / count[v]).dot(normal[v]);
    neighbourSum([&](int w) { return offset[w]; }, around);
    neighbourSum([&](int w) { return inside[w] ? 0 : 1; }, outside);
    std::vector<double> e;
    e.reserve(static_cast<size_t>(nV));
    for (int v = 0; v < nV; ++v)
        if (count[v] > 0 && inside[v] && outside[v] == 0 && normal[v].squaredNorm() > 0)
            e.push_back(std::abs(offset[v] - around[v] / count[v]));
    if (e.empty()) return 0.0;
    const auto mid = e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2);
    std::nth_element(e.begin(), mid, e.end());
    return 1.4826 * *mid / 1.35;
}

// --- Distance from the scan ---------------------------------------------------------

// The point of triangle abc nearest to p.
Vec NearestOnTriangle(const Vec& p, const Vec& a, const Vec& b, const Vec& c)
{
    const Vec ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const Vec cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double den = 1.0 / (va + vb + vc);
    return a + ab * (vb * den) + ac * (vc * den);
}

// Faces of the scan, asked for the distance of a given point from them:
// exact, as every face holding a point within the nearest distance found so
// far is measured.  Faces are found by centres in a tree: the centre of a
// small face, or the centres of the pieces a large face is cut into (a
// sliver of an exported flat face can span the part), so that every point
// of a face lies within a short reach of one of its centres and a search
// round a point takes in only the faces near it.
class ScanFaces {
public:
    ScanFaces(const ReHEMesh& m, const std::vector<int>& faces)
    {
        std::vector<double> radius;
        for (int f : faces) {
            int a, b, c;
            if (!m.get_three_vertices(f, a, b, c)) continue;
            const std::array<Vec, 3> t{PointOf(m, a), PointOf(m, b), PointOf(m, c)};
            const Vec g = (t[0] + t[1] + t[2]) / 3;
            double r = 0;
            for (const Vec& q : t) r = std::max(r, (q - g).norm());
            m_Tri.push_back(t);
            radius.push_back(r);
        }
        // Faces up to twice the median size stay whole; a larger one is cut
        // into k x k similar pieces, each 1/k of its size.
        std::vector<double> sorted = radius;
        const auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        if (!sorted.empty()) std::nth_element(sorted.begin(), mid, sorted.end());
        const double piece = sorted.empty() ? 0.0 : 2.0 * *mid;
        for (size_t i = 0; i < m_Tri.size(); ++i) {
            const auto& t = m_Tri[i];
            const int k = piece > 0 ? std::clamp(static_cast<int>(std::ceil(radius[i] / piece)), 1, 64) : 1;
            m_Reach = std::max(m_Reach, radius[i] / k);
            const auto at = [&](double x, double y) { return t[0] + (t[1] - t[0]) * (x / k) + (t[2] - t[0]) * (y / k); };
            const auto centre = [&](const Vec& g) {
                m_Centre.insert(m_Centre.end(), {g[0], g[1], g[2]});
                m_Owner.push_back(static_cast<std::uint32_t>(i));
            };
            for (int x = 0; x < k; ++x)
                for (int y = 0; x + y < k; ++y) {
                    centre((at(x, y) + at(x + 1, y) + at(x, y + 1)) / 3);
                    if (x + y + 1 < k) centre((at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1)) / 3);
                }
        }
        m_Tree = std::make_unique<ReFitCore::PointKdTree<double>>(m_Centre.data(), m_Owner.size());
    }
    double Distance(const Vec& p, double enough = std::numeric_limits<double>::infinity()) const
    {
        Vec foot;
        return Nearest(p, foot, enough);
    }
    // The distance, and the scan's point nearest to p in `foot` (and, when
    // asked, the unit normal of the face it lies on).
    double Nearest(const Vec& p, Vec& foot, double enough = std::numeric_limits<double>::infinity(),
                   Vec* normal = nullptr) const
    {
        std::uint32_t idx = 0;
        double d2 = 0;
        if (m_Tree->Knn(p.data(), 1, &idx, &d2) == 0) return std::numeric_limits<double>::infinity();
        std::uint32_t face = m_Owner[idx];
        foot = ToTriangle(p, face);
        double best = (foot - p).norm();
        if (std::sqrt(d2) - m_Reach <= enough) {
            const double r = best + m_Reach;
            std::vector<std::pair<std::uint32_t, double>> near;
            m_Tree->Radius(p.data(), r * r, near);
            for (const auto& [i, c2] : near) {
                if (std::sqrt(c2) - m_Reach > best) break;  // nearest first: no face farther on comes closer
                const Vec q = ToTriangle(p, m_Owner[i]);
                if ((q - p).norm() < best) foot = q, best = (q - p).norm(), face = m_Owner[i];
            }
        }
        if (normal) {
            const auto& t = m_Tri[face];
            *normal = (t[1] - t[0]).cross(t[2] - t[0]);
            if (normal->norm() > 0) normal->normalize();
        }
        return best;
    }

private:
    Vec ToTriangle(const Vec& p, std::uint32_t i) const
    {
        const auto& t = m_Tri[i];
        return NearestOnTriangle(p, t[0], t[1], t[2]);
    }
    std::vector<std::array<Vec, 3>> m_Tri;
    std::vector<double> m_Centre;         // of the faces or their pieces
    std::vector<std::uint32_t> m_Owner;   // the face of each centre
    double m_Reach = 0.0;  // the largest distance of a piece's corner from its centre
    std::unique_ptr<ReFitCore::PointKdTree<double>> m_Tree;
};

// --- Border curves ----------------------------------------------------------------

// The part of an offset across the surface (along the vertex normal); the
// whole offset where the normal is unknown.
double Across(const Vec& d, const Vec& normal)
{
    return normal.squaredNorm() > 0 ? std::abs(d.dot(normal)) : d.norm();
}

struct Chain {
    std::vector<int> vertices;
    Curve curve;
    std::vector<double> params;  // per vertex, on the curve
    std::vector<double> dist;    // per vertex, from the curve
    double length = 0;
    bool smooth = false;  // between two patches of one region
};

// Least-squares cubic through the chain's end vertices, near the others
// (chord-length parameters, corrected onto the curve), with as many spans as
// the target asks and the vertices allow.
void FitChain(const ReHEMesh& m, const std::vector<Vec>& normal, Chain& c, double target, double noise,
              const ScanFaces& scan, double bound)
{
    const int n = static_cast<int>(c.vertices.size());
    std::vector<Vec> P(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) P[i] = PointOf(m, c.vertices[i]);
    c.params.assign(static_cast<size_t>(n), 0.0);
    double total = 0;
    for (int i = 1; i < n; ++i) total += (P[i] - P[i - 1]).norm();
    c.length = total;
    double run = 0;
    for (int i = 1; i < n; ++i) {
        run += (P[i] - P[i - 1]).norm();
        c.params[i] = total > 0 ? run / total : double(i) / (n - 1);
    }
    c.params.back() = 1.0;
    // Border vertices zigzag along the mesh edges: the curve is not asked to
    // follow that (it runs through the surface on both sides of it), only to
    // stay near the vertices across the surface.
    // On feature lines and the open boundary there is no surface beyond the
    // curve: there the whole distance counts.
    const auto residual = [&](int i, const Vec& at) {
        return c.smooth ? Across(at - P[i], normal[c.vertices[i]]) : (at - P[i]).norm();
    };
    const int maxSpans = std::clamp((n - 1) / 2, 1, 1024);
    // From a few spans up, doubling: the first curve that meets the target,
    // or the last one that followed the shape rather than the noise.
    int spans = std::clamp((n - 1) / 8, 1, std::min(4, maxSpans));
    // The fit with half the spans, kept until doubling them has shown that
    // it buys something.
    Curve coarse;
    std::vector<double> coarseParams, coarseDist;
    double coarseRms = std::numeric_limits<double>::infinity(), coarseFar = 0;
    // The farthest point of a curve from the scan, a few points per span:
    // the curve bounds the surfaces on both sides of it, so where it leaves
    // the scan they do too.
    const auto farFromScan = [&](const Curve& cu) {
        const int n = 8 * (cu.Count() - kDeg) + 4 * static_cast<int>(c.vertices.size());
        double worst = 0;
        for (int i = 1; i < n; ++i) {
            Vec d[3];
            EvalCurve(cu, double(i) / n, d);
            worst = std::max(worst, scan.Distance(d[0], bound));
        }
        return worst;
    };
    const std::vector<double> chord = c.params;
    // One least-squares curve of `spans` spans from the parameters `start`;
    // with `correct`, the parameters are moved onto the curve after each
    // round.  Answers how far it strays from the chain between two vertices
    // (over that border edge's length; above 1: off the scan).
    const auto fitWith = [&](int spans, const std::vector<double>& start, bool correct, Curve& cu) {
        c.params = start;
        cu.knots = UniformKnots(spans);
        const int nc = spans + kDeg;
        cu.ctrl.assign(static_cast<size_t>(nc), Vec::Zero());
        cu.ctrl.front() = P.front();
        cu.ctrl.back() = P.back();
        const int nf = nc - 2;  // free: 1 .. nc - 2
        for (int round = 0; round < (correct ? 3 : 1); ++round) {
            // Normal equations on the free points, fairing by second differences.
            Eigen::MatrixXd A = Eigen::MatrixXd::Zero(nf, nf), F = Eigen::MatrixXd::Zero(nf, nf);
            Eigen::MatrixXd B = Eigen::MatrixXd::Zero(nf, 3), BF = Eigen::MatrixXd::Zero(nf, 3);
            for (int i = 1; i + 1 < n; ++i) {
                const int s = SpanOf(cu.knots, c.params[i]);
                double N[kDeg + 1];
                ReNurbs::BasisFuns(cu.knots.data(), s, c.params[i], kDeg, N);
                Vec rhs = P[i];
                for (int a = 0; a <= kDeg; ++a) {
                    const int k = s - kDeg + a;
                    if (k == 0 || k == nc - 1) rhs -= N[a] * cu.ctrl[k];
                }
                for (int a = 0; a <= kDeg; ++a) {
                    const int k = s - kDeg + a;
                    if (k == 0 || k == nc - 1) continue;
                    for (int b = 0; b <= kDeg; ++b) {
                        const int l = s - kDeg + b;
                        if (l == 0 || l == nc - 1) continue;
                        A(k - 1, l - 1) += N[a] * N[b];
                    }
                    B.row(k - 1) += N[a] * rhs.transpose();
                }
            }
            for (int k = 1; k + 1 < nc; ++k) {
                const int idx[3] = {k - 1, k, k + 1};
                const double w[3] = {1, -2, 1};
                for (int a = 0; a < 3; ++a) {
                    if (idx[a] == 0 || idx[a] == nc - 1) continue;
                    for (int b = 0; b < 3; ++b) {
                        if (idx[b] == 0 || idx[b] == nc - 1)
                            BF.row(idx[a] - 1) -= w[a] * w[b] * cu.ctrl[idx[b]].transpose();
                        else
                            F(idx[a] - 1, idx[b] - 1) += w[a] * w[b];
                    }
                }
            }
            const double lambda = Lambda(1e-6, A.trace(), F.trace());
            const Eigen::MatrixXd X = (A + lambda * F).ldlt().solve(B + lambda * BF);
            if (!X.allFinite()) break;
            for (int k = 0; k < nf; ++k) cu.ctrl[k + 1] = X.row(k).transpose();
            if (!correct) continue;
            // Parameters onto the curve (Newton, ends fixed).
            for (int i = 1; i + 1 < n; ++i) {
                double t = c.params[i];
                for (int it = 0; it < 6; ++it) {
                    Vec d[3];
                    EvalCurve(cu, t, d);
                    const Vec r = d[0] - P[i];
                    const double h = d[1].squaredNorm() + r.dot(d[2]);
                    if (!(h > 0)) break;
                    const double nt = std::clamp(t - r.dot(d[1]) / h, 0.0, 1.0);
                    if (std::abs(nt - t) < 1e-12) break;
                    t = nt;
                }
                Vec d0[3], d1[3];
                EvalCurve(cu, t, d1);
                EvalCurve(cu, c.params[i], d0);
                if ((d1[0] - P[i]).norm() < (d0[0] - P[i]).norm()) c.params[i] = t;
            }
            // Parameters must keep their order along the chain.
            for (int i = 1; i < n; ++i) c.params[i] = std::max(c.params[i], c.params[i - 1]);
        }
        // Between two vertices the curve must stay near the border's edge
        // there.  Where the parameters bunch up (vertices folding back
        // along a zigzag border all move to one place on the curve), a
        // stretch of the curve holds no vertex, only the faint fairing holds
        // its control points, and it can swing far off the scan between two
        // vertices it passes through.
        double stray = 0;
        for (int i = 0; i + 1 < n; ++i) {
            const double reach = std::max(target, (P[i + 1] - P[i]).norm());
            Vec d[3];
            EvalCurve(cu, 0.5 * (c.params[i] + c.params[i + 1]), d);
            stray = std::max(stray, (d[0] - 0.5 * (P[i] + P[i + 1])).norm() / reach);
        }
        return stray;
    };
    for (;;) {
        Curve cu;
        // From the coarser curve's parameters, moved onto the curve.
        double stray = fitWith(spans, coarse.ctrl.empty() ? chord : std::vector<double>(coarseParams), true, cu);
        // A refinement that swings off is no refinement: the coarser curve
        // stays.  Without one, the curve is fitted again on the chord-length
        // parameters, which do not bunch up, and failing that with fewer
        // spans.
        if (stray > 1.0 && coarse.ctrl.empty()) stray = fitWith(spans, chord, false, cu);
        if (stray > 1.0 && !coarse.ctrl.empty()) {
            c.curve = std::move(coarse);
            c.params = std::move(coarseParams);
            c.dist = std::move(coarseDist);
            break;
        }
        if (stray > 1.0 && spans > 1) {
            spans /= 2;
            continue;
        }
        c.dist.assign(static_cast<size_t>(n), 0.0);
        double worst = 0, sum2 = 0;
        for (int i = 0; i < n; ++i) {
            Vec d[3];
            EvalCurve(cu, c.params[i], d);
            c.dist[i] = residual(i, d[0]);
            worst = std::max(worst, c.dist[i]);
            sum2 += c.dist[i] * c.dist[i];
        }
        const double rms = std::sqrt(sum2 / n);
        c.curve = std::move(cu);
        c.curve.ctrl.front() = P.front();
        c.curve.ctrl.back() = P.back();
        // Near every vertex is not enough: between them the curve must stay
        // on the scan too (a curve within the noise of noisy vertices may
        // still cut a rounded rim or bulge off a straight one).
        const double far = farFromScan(c.curve);
        if (spans >= maxSpans || (worst <= target && far <= bound)) break;
        // On a noisy scan the vertices scatter about the border, and more
        // spans only follow the scatter: once the curve is within the noise
        // of the vertices, its distance to them hardly falls when the spans
        // double (a shape the curve does not yet follow makes it fall
        // several times over).  The coarser curve is kept; its outliers are
        // noise, not shape.  So also with many spans, noise or not: a border
        // that zigzags along the mesh edges is not followed zig by zag.
        // Unless the coarser curve leaves the scan where this one stays
        // nearer: then this one is kept, or refined while it leaves it too.
        if ((rms <= kNoiseLevel * noise || spans >= kManySpans) && rms > kNoiseFloor * coarseRms) {
            if (coarseFar <= bound || coarseFar <= far) {
                c.curve = std::move(coarse);
                c.params = std::move(coarseParams);
                c.dist = std::move(coarseDist);
                break;
            }
            if (far <= bound) break;
        }
        coarse = c.curve;
        coarseParams = c.params;
        coarseDist = c.dist;
        coarseRms = rms;
        coarseFar = far;
        spans = std::min(maxSpans, 2 * spans);
    }
    // A curve that still leaves the scan between its vertices (their
    // parameters bunched where the border folds along the mesh edges, or
    // too few spans: a chain whose first fits cut its bends short strayed
    // from it between two vertices, and was halved down to one span) is
    // fitted again on chord-length parameters, which do not bunch, with 1,
    // 2, 4 ... spans up to as many as its vertices allow, until one stays
    // within the bound; the one nearest the scan is kept.
    double far = farFromScan(c.curve);
    if (far <= bound) return;
    const std::vector<double> keptParams = c.params;
    bool replaced = false;
    std::vector<int> tries;
    for (int s = 1; s < maxSpans; s *= 2) tries.push_back(s);
    tries.push_back(maxSpans);
    for (int s : tries) {
        if (far <= bound) break;
        Curve cu;
        if (fitWith(s, chord, false, cu) > 1.0) continue;
        cu.ctrl.front() = P.front();
        cu.ctrl.back() = P.back();
        const double f = farFromScan(cu);
        if (f >= far) continue;
        far = f;
        c.curve = std::move(cu);
        replaced = true;
    }
    // fitWith leaves the parameters of its last try.
    c.params = replaced ? chord : keptParams;
    if (!replaced) return;
    for (int i = 0; i < n; ++i) {
        Vec d[3];
        EvalCurve(c.curve, c.params[i], d);
        c.dist[i] = residual(i, d[0]);
    }
}

// Grid of parameters over a surface's domain at which its distance from the
// scan is looked at: a few points in each knot span each way (spans differ
// much in width where border pieces bring their knots in, and a surface can
// swing off within a narrow one).
template <class Fn>
void ForGrid(const ReBSurface& s, Fn&& fn)
{
    constexpr int kPerSpan = 8;
    double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    if (!s.GetParameterRange(u0, u1, v0, v1)) return;
    const auto values = [&](int count, auto knot, double lo, double hi) {
        std::vector<double> t;
        for (int i = 0; i + 1 < count; ++i) {
            const double a = std::max(lo, knot(i)), b = std::min(hi, knot(i + 1));
            if (!(b > a)) continue;
            for (int k = 0; k < kPerSpan; ++k) t.push_back(a + (b - a) * k / kPerSpan);
        }
        t.push_back(hi);
        if (t.size() < 2) {
            // No knots to go by: an even grid.
            t.clear();
            for (int k = 0; k <= 16; ++k) t.push_back(lo + (hi - lo) * k / 16);
        }
        return t;
    };
    const std::vector<double> us = values(s.GetNumOfKnots_U(), [&](int i) { return s.GetKnotAt_U(i); }, u0, u1);
    const std::vector<double> vs = values(s.GetNumOfKnots_V(), [&](int i) { return s.GetKnotAt_V(i); }, v0, v1);
    for (double u : us)
        for (double v : vs) fn(u, v);
}

// The farthest distance of the surface (at the grid's points) from the
// faces (past `enough`, as ScanFaces::Distance gives it).
double FarthestFrom(const ReBSurface& s, const ScanFaces& faces,
                    double enough = std::numeric_limits<double>::infinity())
{
    double worst = 0;
    ForGrid(s, [&](double u, double v) {
        RePoint<double> p;
        if (!s.EvaluatePoint(u, v, p)) return;
        worst = std::max(worst, faces.Distance(Vec(p.X(), p.Y(), p.Z()), enough));
    });
    return worst;
}

// A place of a surface, by its parameters, and the scan's point nearest to
// it: the surface ran off the scan there, and its next fit is drawn back.
struct Pull {
    std::array<double, 2> uv;
    Vec p;
    // The scan's normal there: the surface is drawn onto the scan's tangent
    // plane at p, not to p itself (the place of the surface nearest to p may
    // lie elsewhere, and dragged along the scan it would fight the points).
    Vec normal;
};

// The farthest distance of the surface (at the grid's points) from the
// faces, and in `strays` the grid's points off its edges (the border curves
// hold those) that lie farther than `bound`, each with the point of the
// patch's own faces (`own`) nearest to it.  Not the whole scan's: where the
// surface runs off over a gap, the scan's nearest point may lie on another
// part across it, and drawn there the surface would leave its own points.
double StraysFrom(const ReBSurface& s, const ScanFaces& faces, const std::function<const ScanFaces&()>& own,
                  double bound, std::vector<Pull>& strays)
{
    double worst = 0, u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    s.GetParameterRange(u0, u1, v0, v1);
    ForGrid(s, [&](double u, double v) {
        RePoint<double> p;
        if (!s.EvaluatePoint(u, v, p)) return;
        const Vec at(p.X(), p.Y(), p.Z());
        const double d = faces.Distance(at, bound);
        worst = std::max(worst, d);
        if (d > bound && u > u0 && u < u1 && v > v0 && v < v1) {
            Vec foot, normal;
            own().Nearest(at, foot, std::numeric_limits<double>::infinity(), &normal);
            strays.push_back({{u, v}, foot, normal});
        }
    });
    return worst;
}

// The stop as the patch fits see it.  Only the thread that started the fit
// may ask the progress callback: there the poll reports (and so learns of a
// Cancel at once); the other threads read the stop that answer leaves.
class StopPoll {
public:
    explicit StopPoll(const ReProgress& progress) : m_Progress(progress), m_Caller(std::this_thread::get_id()) {}
    bool operator()() const
    {
        if (std::this_thread::get_id() != m_Caller) return m_Progress.Stopped();
        return !m_Progress.Report(m_Percent.load(std::memory_order_relaxed));
    }
    void SetPercent(int percent) { m_Percent.store(percent, std::memory_order_relaxed); }

private:
    const ReProgress& m_Progress;
    std::thread::id m_Caller;
    std::atomic<int> m_Percent{0};
};

// --- One four-sided patch -----------------------------------------------------------

struct EdgeRef {
    int chain;
    bool forward;
};

struct Borders {
    std::vector<Chain> chains;
    std::unordered_map<long long, EdgeRef> byFirstEdge;  // directed first edge of a chain, both ways
    long long nV = 0;
    long long Key(int a, int b) const { return static_cast<long long>(a) * nV + b; }
};

// A side of a patch as a chain of border curves.
struct Side {
    Curve curve;
    std::vector<int> vertices;   // from corner to corner
    std::vector<double> params;  // per vertex, on the curve
    std::vector<double> dist;    // per vertex, from the curve
    std::vector<char> smooth;    // per vertex: on a border inside a region
    std::vector<EdgeRef> parts;  // the border curves along it, in order
    std::vector<double> at;      // where each part begins on the side, then 1
};

bool ComposeSide(const Borders& B, const std::vector<EdgeRef>& parts, const std::vector<double>& at, Side& side);

bool BuildSide(const Borders& B, const std::vector<int>& run, Side& side)
{
    std::vector<EdgeRef> parts;
    size_t pos = 0;
    while (pos + 1 < run.size()) {
        const auto it = B.byFirstEdge.find(B.Key(run[pos], run[pos + 1]));
        if (it == B.byFirstEdge.end()) return false;
        const Chain& c = B.chains[it->second.chain];
        const size_t L = c.vertices.size();
        if (pos + L > run.size()) return false;
        for (size_t i = 0; i < L; ++i)
            if (run[pos + i] != c.vertices[it->second.forward ? i : L - 1 - i]) return false;
        parts.push_back(it->second);
        pos += L - 1;
    }
    if (parts.empty()) return false;
    double total = 0;
    for (const EdgeRef& e : parts) total += B.chains[e.chain].length;
    std::vector<double> at{0.0};
    double run2 = 0;
    for (size_t j = 0; j < parts.size(); ++j) {
        run2 += B.chains[parts[j].chain].length;
        at.push_back(j + 1 == parts.size() ? 1.0 : (total > 0 ? run2 / total : double(j + 1) / parts.size()));
    }
    return ComposeSide(B, parts, at, side);
}

// Moves the joints of two opposite sides that nearly face each other to
// one place (their mean): the surface then has one knot there, not two
// that close a sliver of a span between them.  Where a part of a side
// begins is free (its curve is only reparameterised), so the geometry
// stays exactly as it was.  `b` runs the other way round the patch.
bool AlignJoints(const Borders& B, Side& a, Side& b)
{
    std::vector<double> ja = a.at, jb = b.at;
    for (double& x : jb) x = 1.0 - x;
    std::reverse(jb.begin(), jb.end());
    bool moved = false;
    for (size_t i = 1; i + 1 < ja.size(); ++i) {
        size_t best = 0;
        for (size_t k = 1; k + 1 < jb.size(); ++k)
            if (best == 0 || std::abs(jb[k] - ja[i]) < std::abs(jb[best] - ja[i])) best = k;
        if (best == 0 || ja[i] == jb[best]) continue;
        const double gap = std::min({ja[i] - ja[i - 1], ja[i + 1] - ja[i], jb[best] - jb[best - 1], jb[best + 1] - jb[best]});
        if (std::abs(jb[best] - ja[i]) >= 0.25 * gap) continue;
        ja[i] = jb[best] = 0.5 * (ja[i] + jb[best]);
        moved = true;
    }
    if (!moved) return true;
    std::reverse(jb.begin(), jb.end());
    for (double& x : jb) x = 1.0 - x;
    jb.front() = 0.0;
    jb.back() = 1.0;
    const std::vector<EdgeRef> pa = a.parts, pb = b.parts;
    return ComposeSide(B, pa, ja, a) && ComposeSide(B, pb, jb, b);
}

// The side as one curve: its parts one after the other, part j on
// [at[j], at[j + 1]], joined by knots of full multiplicity.
bool ComposeSide(const Borders& B, const std::vector<EdgeRef>& parts, const std::vector<double>& at, Side& side)
{
    side = Side();
    side.parts = parts;
    side.at = at;
    side.curve.knots.assign(kDeg + 1, 0.0);
    for (size_t j = 0; j < parts.size(); ++j) {
        const Chain& c = B.chains[parts[j].chain];
        const Curve piece = parts[j].forward ? c.curve : Reversed(c.curve);
        const double a = at[j], b = at[j + 1];
        const auto map = [&](double t) { return t <= 0 ? a : t >= 1 ? b : a + (b - a) * t; };
        for (size_t k = kDeg + 1; k + kDeg + 1 < piece.knots.size(); ++k) side.curve.knots.push_back(map(piece.knots[k]));
        if (j + 1 < parts.size()) side.curve.knots.insert(side.curve.knots.end(), kDeg, b);
        side.curve.ctrl.insert(side.curve.ctrl.end(), piece.ctrl.begin() + (j == 0 ? 0 : 1), piece.ctrl.end());
        const size_t L = c.vertices.size();
        for (size_t i = (j == 0 ? 0 : 1); i < L; ++i) {
            const size_t k = parts[j].forward ? i : L - 1 - i;
            const double t = parts[j].forward ? c.params[k] : 1.0 - c.params[k];
            side.vertices.push_back(c.vertices[k]);
            side.params.push_back(map(t));
            side.dist.push_back(c.dist[k]);
            side.smooth.push_back(c.smooth);
        }
    }
    side.curve.knots.insert(side.curve.knots.end(), kDeg + 1, 1.0);
    side.params.front() = 0.0;
    side.params.back() = 1.0;
    return static_cast<int>(side.curve.knots.size()) == side.curve.Count() + kDeg + 1;
}

struct PatchFit {
    std::unique_ptr<ReBSurface> surface;
    std::vector<std::array<double, 2>> params;
    double maxDistance = 0;
};

class ConformingFitter {
public:
    ConformingFitter(const ReHEMesh& m, const std::vector<Vec>& normal, const std::vector<int>& verts, double target,
                     double noise, double smoothing, bool holdThin, const ScanFaces& scan, double bound,
                     const std::vector<Pull>& pulls, bool pullOntoPlanes, const StopPoll& stop)
        : m_Mesh(m), m_Normal(normal), m_Verts(verts), m_Target(target), m_Noise(noise),
          m_Factor(std::pow(10.0, -6.0 + 5.0 * std::clamp(smoothing, 0.0, 1.0))), m_HoldThin(holdThin), m_Scan(scan),
          m_Bound(bound), m_Pulls(pulls), m_PullOntoPlanes(pullOntoPlanes), m_Stop(stop)
    {
    }

    bool Run(const SurfacePatch& P, Side sides[4], PatchFit& out);

private:
    // A point the surface is fitted to: a vertex of the patch or the centre
    // of one of its faces.
    struct Sample {
        Vec p;
        Vec normal;
        std::array<double, 2> uv{0.0, 0.0};
        double weight = 1.0;
        // Its foot lies on the domain's edge: the point lies beyond the
        // border curve, on the neighbour's side; it does not steer this
        // surface and counts only across the surface.
        bool beyond = false;
        double residual = 0.0;
    };
    struct Slope {
        int side;  // 0 bottom, 1 right, 2 top, 3 left
        double t;  // along the side, in the surface's parameter
        Vec normal;
    };

    int Local(int v) const
    {
        const auto it = std::lower_bound(m_Verts.begin(), m_Verts.end(), v);
        return it != m_Verts.end() && *it == v ? static_cast<int>(it - m_Verts.begin()) : -1;
    }
    bool Solve();
    Vec Eval(double u, double v) const;
    std::unique_ptr<ReBSurface> MakeSurface() const;
    void SetBoundary();
    double Residual(const Sample& s) const
    {
        const Vec d = Eval(s.uv[0], s.uv[1]) - s.p;
        return s.beyond ? Across(d, s.normal) : d.norm();
    }
    void Project();
    const ReHEMesh& m_Mesh;
    const std::vector<Vec>& m_Normal;
    const std::vector<int>& m_Verts;
    double m_Target;
    double m_Noise;  // the scan's, standard deviation
    double m_Factor;
    bool m_HoldThin;  // the fairing holds the control points the points hardly reach
    const ScanFaces& m_Scan;
    double m_Bound;  // how far from the scan a surface may stray
    // Places where an earlier fit of this patch ran off the scan: each
    // weighs like a vertex, drawn to the nearest point of the patch's faces
    // or (m_PullOntoPlanes) onto that face's plane.
    const std::vector<Pull>& m_Pulls;
    bool m_PullOntoPlanes;
    const StopPoll& m_Stop;
    bool m_Stopped = false;
    std::vector<Sample> m_Samples;  // the vertices (in m_Verts order), then the face centres
    std::vector<Slope> m_Slopes;
    Curve m_Sides[4];  // bottom (v = 0), right (u = 1), top (v = 1), left (u = 0), all running with u or v
    std::vector<double> m_U, m_V;
    std::vector<Vec> m_Ctrl;  // i * nV + j
    int NU() const { return static_cast<int>(m_U.size()) - kDeg - 1; }
    int NV() const { return static_cast<int>(m_V.size()) - kDeg - 1; }
};

Vec ConformingFitter::Eval(double u, double v) const
{
    const int su = SpanOf(m_U, u), sv = SpanOf(m_V, v), nV = NV();
    double Nu[kDeg + 1], Nv[kDeg + 1];
    ReNurbs::BasisFuns(m_U.data(), su, std::clamp(u, 0.0, 1.0), kDeg, Nu);
    ReNurbs::BasisFuns(m_V.data(), sv, std::clamp(v, 0.0, 1.0), kDeg, Nv);
    Vec s = Vec::Zero();
    for (int a = 0; a <= kDeg; ++a)
        for (int b = 0; b <= kDeg; ++b)
            s += Nu[a] * Nv[b] * m_Ctrl[static_cast<size_t>((su - kDeg + a) * nV + sv - kDeg + b)];
    return s;
}

void ConformingFitter::SetBoundary()
{
    for (int k = 0; k < 4; ++k) RefineTo(m_Sides[k], k % 2 == 0 ? m_U : m_V);
    const int nU = NU(), nV = NV();
    m_Ctrl.assign(static_cast<size_t>(nU) * nV, Vec::Zero());
    for (int i = 0; i < nU; ++i) {
        m_Ctrl[static_cast<size_t>(i) * nV] = m_Sides[0].ctrl[i];
        m_Ctrl[static_cast<size_t>(i) * nV + nV - 1] = m_Sides[2].ctrl[i];
    }
    for (int j = 0; j < nV; ++j) {
        m_Ctrl[static_cast<size_t>(j)] = m_Sides[3].ctrl[j];
        m_Ctrl[static_cast<size_t>(nU - 1) * nV + j] = m_Sides[1].ctrl[j];
    }
}

// Inner control points: least squares to the inner vertices and face
// centres, fairing, and across smooth borders the surface's slope kept in
// the mesh's tangent plane (so that neighbours meet without a crease); the
// boundary rows stay as set.  The slope terms tie the three coordinates, so
// the unknowns are the coordinates of the inner control points.
bool ConformingFitter::Solve()
{
    const int nU = NU(), nV = NV();
    if (nU < 3 || nV < 3) return false;
    const int fu = nU - 2, fv = nV - 2, nf = fu * fv;
    if (nf == 0) return true;
    // Asked between the steps below: on a large patch each takes a while.
    const auto stopped = [&] { return m_Stopped = m_Stop(); };
    const auto freeIdx = [&](int i, int j) { return i > 0 && j > 0 && i < nU - 1 && j < nV - 1 ? (i - 1) * fv + j - 1 : -1; };
    const auto ctrl = [&](int i, int j) -> const Vec& { return m_Ctrl[static_cast<size_t>(i) * nV + j]; };
    // The points' and the fairing's terms are the same for x, y and z: they
    // are assembled once, on the control points, with one right-hand side
    // per coordinate.  Only the slope terms tie the coordinates together.
    Eigen::MatrixXd B = Eigen::MatrixXd::Zero(nf, 3), BF = Eigen::MatrixXd::Zero(nf, 3);
    // The samples' normal equations: a control point meets only those at
    // most kDeg rows and columns away, so each free point keeps its
    // (2 kDeg + 1)^2 neighbours' sums in a band (one triplet a sample and
    // pair would take gigabytes on a large patch).
    constexpr int kReach = 2 * kDeg + 1;
    std::vector<double> band(static_cast<size_t>(nf) * kReach * kReach, 0.0);
    // The 16 control points the surface point at uv depends on: their free
    // index (-1 for a boundary point) and their weights there; each boundary
    // point is handed to `fixed` with its weight.
    const auto basisAt = [&](std::array<double, 2> uv, int idx[16], double w[16], auto&& fixed) {
        const double u = std::clamp(uv[0], 0.0, 1.0), v = std::clamp(uv[1], 0.0, 1.0);
        const int su = SpanOf(m_U, u), sv = SpanOf(m_V, v);
        double Nu[kDeg + 1], Nv[kDeg + 1];
        ReNurbs::BasisFuns(m_U.data(), su, u, kDeg, Nu);
        ReNurbs::BasisFuns(m_V.data(), sv, v, kDeg, Nv);
        for (int a = 0; a <= kDeg; ++a)
            for (int b = 0; b <= kDeg; ++b) {
                const int i = su - kDeg + a, j = sv - kDeg + b;
                idx[a * 4 + b] = freeIdx(i, j);
                w[a * 4 + b] = Nu[a] * Nv[b];
                if (idx[a * 4 + b] < 0) fixed(w[a * 4 + b], ctrl(i, j));
            }
    };
    const auto add = [&](std::array<double, 2> uv, Vec rhs, double weight) {
        int idx[16];
        double w[16];
        basisAt(uv, idx, w, [&](double weight, const Vec& c) { rhs -= weight * c; });
        for (int x = 0; x < 16; ++x) {
            if (idx[x] < 0 || w[x] == 0) continue;
            for (int c = 0; c < 3; ++c) B(idx[x], c) += weight * w[x] * rhs[c];
            double* row = &band[static_cast<size_t>(idx[x]) * kReach * kReach];
            for (int y = 0; y < 16; ++y)
                if (idx[y] >= 0 && w[y] != 0)
                    row[(y / 4 - x / 4 + kDeg) * kReach + (y % 4 - x % 4 + kDeg)] += weight * w[x] * w[y];
        }
    };
    for (const Sample& sm : m_Samples)
        if (sm.weight > 0) add(sm.uv, sm.p, sm.weight);
    if (!m_PullOntoPlanes)
        for (const Pull& pl : m_Pulls) add(pl.uv, pl.p, 1.0);
    Triplets ta, tf, tt;
    ta.reserve(static_cast<size_t>(nf) * kReach * kReach);
    for (int k = 0; k < nf; ++k) {
        const int i = k / fv + 1, j = k % fv + 1;
        const double* row = &band[static_cast<size_t>(k) * kReach * kReach];
        for (int di = -kDeg; di <= kDeg; ++di)
            for (int dj = -kDeg; dj <= kDeg; ++dj) {
                const double value = row[(di + kDeg) * kReach + dj + kDeg];
                if (value == 0) continue;
                ta.emplace_back(k, freeIdx(i + di, j + dj), value);
            }
    }
    std::vector<double>().swap(band);
    if (stopped()) return false;
    // Slope across a smooth border: the second row minus the border row,
    // summed with the border's basis, has no part along the normal.
    const bool coupled = !m_Slopes.empty() || (m_PullOntoPlanes && !m_Pulls.empty());
    Eigen::VectorXd BT;
    if (coupled) BT = Eigen::VectorXd::Zero(3 * nf);
    std::vector<double> slopeReach(static_cast<size_t>(nf), 0.0);  // how much the slope terms hold each point
    for (const Slope& sl : m_Slopes) {
        const bool alongU = sl.side % 2 == 0;  // bottom or top: the border runs in u
        const std::vector<double>& knots = alongU ? m_U : m_V;
        const double t = std::clamp(sl.t, 0.0, 1.0);
        const int s = SpanOf(knots, t);
        double N[kDeg + 1];
        ReNurbs::BasisFuns(knots.data(), s, t, kDeg, N);
        int idx[kDeg + 1];
        double rhs = 0;
        for (int a = 0; a <= kDeg; ++a) {
            const int i = s - kDeg + a;
            int ii, jj, bi, bj;  // second row and border row
            if (sl.side == 0) ii = i, jj = 1, bi = i, bj = 0;
            else if (sl.side == 2) ii = i, jj = nV - 2, bi = i, bj = nV - 1;
            else if (sl.side == 3) ii = 1, jj = i, bi = 0, bj = i;
            else ii = nU - 2, jj = i, bi = nU - 1, bj = i;
            rhs += N[a] * sl.normal.dot(ctrl(bi, bj));
            idx[a] = freeIdx(ii, jj);
            if (idx[a] < 0) rhs -= N[a] * sl.normal.dot(ctrl(ii, jj));
        }
        for (int a = 0; a <= kDeg; ++a) {
            if (idx[a] < 0 || N[a] == 0) continue;
            slopeReach[idx[a]] += N[a] * N[a];
            for (int c = 0; c < 3; ++c) BT[3 * idx[a] + c] += N[a] * sl.normal[c] * rhs;
            for (int b = 0; b <= kDeg; ++b) {
                if (idx[b] < 0 || N[b] == 0) continue;
                for (int c = 0; c < 3; ++c)
                    for (int d = 0; d < 3; ++d)
                        tt.emplace_back(3 * idx[a] + c, 3 * idx[b] + d, N[a] * N[b] * sl.normal[c] * sl.normal[d]);
            }
        }
    }
    // Places where an earlier fit ran off the scan, drawn onto the plane of
    // the scan's face nearest to them: the term ties the coordinates as the
    // slope terms do.  A large patch has thousands of such places, so their
    // 3 x 3 blocks are summed in a band like the points' terms before they
    // become triplets.
    if (m_PullOntoPlanes && !m_Pulls.empty()) {
        std::vector<double> blocks(static_cast<size_t>(nf) * kReach * kReach * 9, 0.0);
        for (const Pull& pl : m_Pulls) {
            int idx[16];
            double w[16];
            double rhs = pl.normal.dot(pl.p);
            basisAt(pl.uv, idx, w, [&](double weight, const Vec& c) { rhs -= weight * pl.normal.dot(c); });
            double nn[9];
            for (int c = 0; c < 3; ++c)
                for (int d = 0; d < 3; ++d) nn[c * 3 + d] = pl.normal[c] * pl.normal[d];
            for (int x = 0; x < 16; ++x) {
                if (idx[x] < 0 || w[x] == 0) continue;
                for (int c = 0; c < 3; ++c) BT[3 * idx[x] + c] += w[x] * pl.normal[c] * rhs;
                double* row = &blocks[static_cast<size_t>(idx[x]) * kReach * kReach * 9];
                for (int y = 0; y < 16; ++y) {
                    if (idx[y] < 0 || w[y] == 0) continue;
                    double* block = row + ((y / 4 - x / 4 + kDeg) * kReach + (y % 4 - x % 4 + kDeg)) * 9;
                    for (int e = 0; e < 9; ++e) block[e] += w[x] * w[y] * nn[e];
                }
            }
        }
        for (int k = 0; k < nf; ++k) {
            const int i = k / fv + 1, j = k % fv + 1;
            const double* row = &blocks[static_cast<size_t>(k) * kReach * kReach * 9];
            for (int di = -kDeg; di <= kDeg; ++di)
                for (int dj = -kDeg; dj <= kDeg; ++dj) {
                    const double* block = row + ((di + kDeg) * kReach + dj + kDeg) * 9;
                    const int other = freeIdx(i + di, j + dj);
                    for (int e = 0; e < 9; ++e)
                        if (block[e] != 0) tt.emplace_back(3 * k + e / 3, 3 * other + e % 3, block[e]);
                }
        }
    }
    // Fairing: second differences along both directions and the twist,
    // each stencil given its weight by `weight` (from its free points).
    const auto fairing = [&](const std::function<double(const int*, int)>& weight, Triplets& out,
                             Eigen::MatrixXd& rhs) {
        const auto stencil = [&](std::initializer_list<std::pair<std::array<int, 2>, double>> terms) {
            int free[4], nfree = 0;
            for (const auto& [ia, wa] : terms)
                if (const int a = freeIdx(ia[0], ia[1]); a >= 0) free[nfree++] = a;
            if (nfree == 0) return;
            const double w = weight(free, nfree);
            if (w <= 0) return;
            for (const auto& [ia, wa] : terms) {
                const int a = freeIdx(ia[0], ia[1]);
                if (a < 0) continue;
                for (const auto& [ib, wb] : terms) {
                    const int b = freeIdx(ib[0], ib[1]);
                    if (b >= 0)
                        out.emplace_back(a, b, w * wa * wb);
                    else
                        for (int c = 0; c < 3; ++c) rhs(a, c) -= w * wa * wb * ctrl(ib[0], ib[1])[c];
                }
            }
        };
        const double r2 = std::sqrt(2.0);
        for (int i = 0; i < nU; ++i)
            for (int j = 0; j < nV; ++j) {
                if (i > 0 && i + 1 < nU) stencil({{{i - 1, j}, 1.0}, {{i, j}, -2.0}, {{i + 1, j}, 1.0}});
                if (j > 0 && j + 1 < nV) stencil({{{i, j - 1}, 1.0}, {{i, j}, -2.0}, {{i, j + 1}, 1.0}});
                if (i + 1 < nU && j + 1 < nV)
                    stencil({{{i, j}, r2}, {{i + 1, j}, -r2}, {{i, j + 1}, -r2}, {{i + 1, j + 1}, r2}});
            }
    };
    tf.reserve(static_cast<size_t>(nf) * 34);
    fairing([](const int*, int) { return 1.0; }, tf, BF);
    if (stopped()) return false;
    Eigen::SparseMatrix<double> A(nf, nf), F(nf, nf);
    A.setFromTriplets(ta.begin(), ta.end());
    F.setFromTriplets(tf.begin(), tf.end());
    Triplets().swap(ta);
    Triplets().swap(tf);
    // The traces over all three coordinates (each diagonal entry thrice).
    double trA = 0, trF = 0;
    for (int k = 0; k < nf; ++k) {
        const double a = A.coeff(k, k), f = F.coeff(k, k);
        for (int c = 0; c < 3; ++c) trA += a, trF += f;
    }
    // Where the control points outnumber the points that reach them (the
    // border curves bring their knots in), fairing has to hold the net.
    int steering = 0;
    for (const Sample& sm : m_Samples) steering += sm.weight > 0;
    const double crowd = double(nf) / std::max(1, steering);
    const double lambda = Lambda(crowd > 0.5 ? m_Factor * 1e3 * crowd * crowd : m_Factor, trA, trF);
    const double mu = 1.0;  // a slope term weighs like a vertex
    // A control point the points reach much less than
    // the others (between close knots that a border brings in, or where the
    // points thin out) is hardly held by them, and a faint fairing lets it
    // swing far off the scan between them.  The fairing holds it for what it lacks: its
    // stencils weigh at least as much as the points reach the median
    // control point, less what it is held by already.
    Eigen::SparseMatrix<double> FL = lambda * F;
    Eigen::MatrixXd BL = lambda * BF;
    if (m_HoldThin) {
        std::vector<double> reach(static_cast<size_t>(nf));
        for (int k = 0; k < nf; ++k) reach[k] = A.coeff(k, k);
        std::vector<double> sorted = reach;
        std::nth_element(sorted.begin(), sorted.begin() + nf / 2, sorted.end());
        const double median = sorted[static_cast<size_t>(nf / 2)];
        std::vector<double> lack(static_cast<size_t>(nf), 0.0);
        bool any = false;
        for (int k = 0; k < nf; ++k) {
            // Beside a smooth border the slope terms hold a point across
            // the surface: more fairing there would bend it off the slope.
            if (slopeReach[k] > 0) continue;
            const double held = reach[k] + lambda * F.coeff(k, k);
            if (held < kHeldShare * median && F.coeff(k, k) > 0) {
                lack[k] = (kHeldShare * median - held) / F.coeff(k, k);
                any = true;
            }
        }
        if (any) {
            Triplets te;
            Eigen::MatrixXd BE = Eigen::MatrixXd::Zero(nf, 3);
            fairing(
                [&](const int* points, int n) {
                    double w = 0;
                    for (int k = 0; k < n; ++k) w = std::max(w, lack[points[k]]);
                    return w;
                },
                te, BE);
            Eigen::SparseMatrix<double> E(nf, nf);
            E.setFromTriplets(te.begin(), te.end());
            FL += E;
            BL += BE;
        }
    }
    const Eigen::SparseMatrix<double> M1 = A + FL;
    const Eigen::MatrixXd R1 = B + BL;
    Eigen::MatrixXd X(nf, 3);
    if (!coupled) {
        // One factorization serves the three coordinates.
        StoppableLDLT solver;
        if (!solver.Compute(M1, stopped)) return false;
        X = solver.solve(R1);
        if (solver.info() != Eigen::Success) return false;
    } else {
        // The coordinates interleaved (3 k + c), the slope terms across them.
        Triplets tm;
        tm.reserve(3 * static_cast<size_t>(M1.nonZeros()));
        for (int col = 0; col < M1.outerSize(); ++col)
            for (Eigen::SparseMatrix<double>::InnerIterator it(M1, col); it; ++it)
                for (int c = 0; c < 3; ++c) tm.emplace_back(3 * static_cast<int>(it.row()) + c, 3 * col + c, it.value());
        const int N3 = 3 * nf;
        Eigen::SparseMatrix<double> M(N3, N3), Tm(N3, N3);
        M.setFromTriplets(tm.begin(), tm.end());
        Tm.setFromTriplets(tt.begin(), tt.end());
        M += mu * Tm;
        if (stopped()) return false;
        Eigen::VectorXd R(N3);
        for (int k = 0; k < nf; ++k)
            for (int c = 0; c < 3; ++c) R[3 * k + c] = R1(k, c) + mu * BT[3 * k + c];
        StoppableLDLT solver;
        if (!solver.Compute(M, stopped)) return false;
        const Eigen::VectorXd Y = solver.solve(R);
        if (solver.info() != Eigen::Success) return false;
        for (int k = 0; k < nf; ++k)
            for (int c = 0; c < 3; ++c) X(k, c) = Y[3 * k + c];
    }
    if (!X.allFinite()) return false;
    for (int i = 1; i + 1 < nU; ++i)
        for (int j = 1; j + 1 < nV; ++j) {
            const int k = freeIdx(i, j);
            m_Ctrl[static_cast<size_t>(i) * nV + j] = Vec(X(k, 0), X(k, 1), X(k, 2));
        }
    return true;
}

std::unique_ptr<ReBSurface> ConformingFitter::MakeSurface() const
{
    auto s = std::make_unique<ReBSurface>();
    const int nU = NU(), nV = NV();
    s->SetDegree(kDeg, kDeg);
    s->SetNumOfKnots_U(static_cast<int>(m_U.size()));
    s->SetNumOfKnots_V(static_cast<int>(m_V.size()));
    for (size_t i = 0; i < m_U.size(); ++i) s->SetKnotAt_U(static_cast<int>(i), m_U[i]);
    for (size_t i = 0; i < m_V.size(); ++i) s->SetKnotAt_V(static_cast<int>(i), m_V[i]);
    s->SetNumOfCtrlPnts(nU, nV);
    for (int i = 0; i < nU; ++i)
        for (int j = 0; j < nV; ++j) {
            const Vec& c = m_Ctrl[static_cast<size_t>(i) * nV + j];
            s->SetCtrlPntAt(i, j, ReCPoint(c[0], c[1], c[2]));
        }
    s->m_bFittedFromMesh = 1;
    s->CalculateBox();
    return s;
}

// Points onto their foot points on the present surface (Newton from their
// parameters); those whose foot lies on the domain's edge are beyond it.
void ConformingFitter::Project()
{
    const std::unique_ptr<ReBSurface> surface = MakeSurface();
    ReSurfaceProjectParams pp;
    pp.nMaxIterations = 8;
    const ReSurfaceProjector proj(*surface, pp);
    if (!proj.IsValid()) return;
    for (size_t k = 0; k < m_Samples.size(); ++k) {
        if ((k & 0x1FFF) == 0x1FFF && (m_Stopped = m_Stop())) return;
        Sample& sm = m_Samples[k];
        const ReSurfaceFoot f = proj.Refine(RePoint<double>(sm.p[0], sm.p[1], sm.p[2]), sm.uv[0], sm.uv[1]);
        if (f.eStatus == ReFootStatus::Refused) continue;
        sm.uv = {std::clamp(f.u, 0.0, 1.0), std::clamp(f.v, 0.0, 1.0)};
        const bool edge = sm.uv[0] <= 0 || sm.uv[0] >= 1 || sm.uv[1] <= 0 || sm.uv[1] >= 1;
        sm.beyond = edge;
        sm.weight = edge ? 0.0 : 1.0;
        sm.residual = Residual(sm);
    }
}

bool ConformingFitter::Run(const SurfacePatch& P, Side sides[4], PatchFit& out)
{
    const int n = static_cast<int>(m_Verts.size());
    m_Samples.assign(static_cast<size_t>(n), Sample());
    m_Slopes.clear();
    std::vector<char> onBorder(static_cast<size_t>(n), 0), near(static_cast<size_t>(n), 0);
    std::vector<std::array<double, 2>> borderUV(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        m_Samples[k].p = PointOf(m_Mesh, m_Verts[k]);
        m_Samples[k].normal = m_Normal[m_Verts[k]];
    }
    std::vector<std::array<int, 3>> faces;
    for (int f : P.faces) {
        int a, b, c;
        if (!m_Mesh.get_three_vertices(f, a, b, c)) return false;
        faces.push_back({Local(a), Local(b), Local(c)});
        if (faces.back()[0] < 0 || faces.back()[1] < 0 || faces.back()[2] < 0) return false;
    }
    // Border vertices on the square's edges: bottom c0 -> c1, right c1 -> c2,
    // top c3 -> c2 (side 2 reversed), left c0 -> c3 (side 3 reversed).  They
    // lie on the border curves (within the target across the surface) and
    // do not steer the inner control points.
    for (int k = 0; k < 4; ++k) {
        const Side& s = sides[k];
        m_Sides[k] = k < 2 ? s.curve : Reversed(s.curve);
        for (size_t i = 0; i < s.vertices.size(); ++i) {
            const int l = Local(s.vertices[i]);
            if (l < 0) return false;
            const double t = k < 2 ? s.params[i] : 1.0 - s.params[i];
            Sample& sm = m_Samples[l];
            sm.uv = k == 0 ? std::array<double, 2>{t, 0.0}
                  : k == 1 ? std::array<double, 2>{1.0, t}
                  : k == 2 ? std::array<double, 2>{t, 1.0}
                           : std::array<double, 2>{0.0, t};
            sm.weight = 0.0;
            sm.beyond = true;
            onBorder[l] = 1;
            borderUV[l] = sm.uv;
            if (s.smooth[i] && t > 0 && t < 1) m_Slopes.push_back({k, t, m_Normal[s.vertices[i]]});
        }
    }
    // Harmonic map of the inner vertices (edge weights 1 / length: a valid
    // embedding into the convex square).
    std::vector<int> inner(static_cast<size_t>(n), -1);
    int ni = 0;
    for (int k = 0; k < n; ++k)
        if (!onBorder[k]) inner[k] = ni++;
    if (ni > 0) {
        Triplets t;
        t.reserve(faces.size() * 12);
        Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(ni, 2);
        const auto edge = [&](int a, int b) {
            const double w = 1.0 / std::max((m_Samples[a].p - m_Samples[b].p).norm(), 1e-300);
            for (int x : {a, b}) {
                const int y = x == a ? b : a;
                if (inner[x] < 0) continue;
                if (inner[y] < 0) near[x] = 1;
                t.emplace_back(inner[x], inner[x], w);
                if (inner[y] >= 0)
                    t.emplace_back(inner[x], inner[y], -w);
                else
                    rhs.row(inner[x]) += w * Eigen::RowVector2d(m_Samples[y].uv[0], m_Samples[y].uv[1]);
            }
        };
        for (const auto& f : faces) edge(f[0], f[1]), edge(f[1], f[2]), edge(f[2], f[0]);
        Eigen::SparseMatrix<double> L(ni, ni);
        L.setFromTriplets(t.begin(), t.end());
        StoppableLDLT solver;
        if (!solver.Compute(L, m_Stop)) return false;
        const Eigen::MatrixXd X = solver.solve(rhs);
        if (solver.info() != Eigen::Success || !X.allFinite()) return false;
        for (int k = 0; k < n; ++k)
            if (inner[k] >= 0)
                m_Samples[k].uv = {std::clamp(X(inner[k], 0), 0.0, 1.0), std::clamp(X(inner[k], 1), 0.0, 1.0)};
    }
    if (m_Stop()) return false;
    // The first fit: vertices next to the border may lie a little beyond the
    // border curve (the border zigzags along mesh edges) while the map puts
    // them inside, so they steer it little; after it, every point is placed
    // by its foot on the surface.
    const double nearWeight = 0.05;
    for (int k = 0; k < n; ++k)
        if (near[k]) m_Samples[k].weight = nearWeight;
    for (const auto& f : faces) {
        Sample sm;
        sm.p = (m_Samples[f[0]].p + m_Samples[f[1]].p + m_Samples[f[2]].p) / 3;
        sm.normal = m_Samples[f[0]].normal + m_Samples[f[1]].normal + m_Samples[f[2]].normal;
        if (sm.normal.norm() > 0) sm.normal.normalize();
        for (int c = 0; c < 2; ++c) sm.uv[c] = (m_Samples[f[0]].uv[c] + m_Samples[f[1]].uv[c] + m_Samples[f[2]].uv[c]) / 3;
        sm.weight = onBorder[f[0]] || onBorder[f[1]] || onBorder[f[2]] ? nearWeight : 1.0;
        m_Samples.push_back(sm);
    }
    // Knots: both opposite sides' knots, then at least a few spans per
    // direction for the inner points.
    SnapKnots(m_Sides[0], m_Sides[2]);
    SnapKnots(m_Sides[3], m_Sides[1]);
    m_U = KnotUnion(m_Sides[0].knots, m_Sides[2].knots);
    m_V = KnotUnion(m_Sides[3].knots, m_Sides[1].knots);
    const int startSpans = std::clamp(static_cast<int>(std::sqrt(double(ni)) / 10.0), 1, 8);
    AddSpans(m_U, startSpans);
    AddSpans(m_V, startSpans);
    // About one span per vertex row: enough to follow the faces, too few to
    // wave between the vertices.
    const int maxSpans = std::clamp(static_cast<int>(std::sqrt(double(m_Samples.size()))), 3, 128);
    bool have = false;
    double worst = 0;
    // The surface before the last refinement, and the points that refinement
    // was for, with their distances then.
    struct Kept {
        std::vector<double> u, v;
        std::vector<Vec> ctrl;
        std::vector<Sample> samples;
        double worst = 0;
        std::unique_ptr<ReBSurface> surface;
    } kept;
    std::vector<int> offenders;
    double offendersRms = 0;
    const auto rmsOf = [&](const std::vector<int>& which) {
        double sum2 = 0;
        for (int k : which) sum2 += m_Samples[k].residual * m_Samples[k].residual;
        return which.empty() ? 0.0 : std::sqrt(sum2 / double(which.size()));
    };
    const auto restore = [&] {
        m_U = std::move(kept.u);
        m_V = std::move(kept.v);
        m_Ctrl = std::move(kept.ctrl);
        m_Samples = std::move(kept.samples);
        worst = kept.worst;
    };
    std::vector<int> steering;  // the inner vertices and the face centres
    for (int k = 0; k < static_cast<int>(m_Samples.size()); ++k)
        if (k >= n || !onBorder[k]) steering.push_back(k);
    for (int round = 0; round < 8; ++round) {
        if (m_Stop()) return false;
        SetBoundary();
        const bool solved = Solve();
        if (m_Stopped) return false;
        if (!solved) {
            // The net as it was before this round (SetBoundary cleared it).
            if (have) restore();
            break;
        }
        have = true;
        if (m_Stop()) return false;
        Project();
        if (m_Stopped) return false;
        worst = 0;
        for (const Sample& sm : m_Samples) worst = std::max(worst, sm.residual);
        // The surface is within the noise of the points (or has many spans
        // already), and those beyond the target came no nearer: they are
        // noise or mesh-edge zigzag, which finer spans would follow.  The
        // coarser surface stays.
        const bool many = static_cast<int>(std::max(m_U.size(), m_V.size())) - 2 * kDeg - 1 >= kManySpans;
        if (!offenders.empty() && (many || rmsOf(steering) <= kNoiseLevel * m_Noise) &&
            rmsOf(offenders) > kNoiseFloor * offendersRms) {
            // Unless the coarser surface runs off the scan where this one
            // stays nearer (its net swung between points that the first
            // parameters put badly).
            const double keptFar = FarthestFrom(*kept.surface, m_Scan, m_Bound);
            if (keptFar <= m_Bound || keptFar <= FarthestFrom(*MakeSurface(), m_Scan, m_Bound)) restore();
            break;
        }
        if (worst <= m_Target || round == 7) break;
        kept = {m_U, m_V, m_Ctrl, m_Samples, worst, MakeSurface()};
        offenders.clear();
        for (int k = 0; k < static_cast<int>(m_Samples.size()); ++k)
            if (!m_Samples[k].beyond && m_Samples[k].residual > m_Target) offenders.push_back(k);
        offendersRms = rmsOf(offenders);
        // Split the spans holding points beyond the target.
        const auto split = [&](std::vector<double>& knots, int coord) {
            std::vector<double> add;
            int spans = 0;
            for (size_t i = kDeg; i + kDeg + 1 < knots.size(); ++i) spans += knots[i + 1] > knots[i];
            for (const Sample& sm : m_Samples) {
                if (sm.residual <= m_Target || sm.beyond) continue;
                const int s = SpanOf(knots, sm.uv[coord]);
                add.push_back(0.5 * (knots[s] + knots[s + 1]));
            }
            std::sort(add.begin(), add.end());
            add.erase(std::unique(add.begin(), add.end()), add.end());
            if (static_cast<int>(add.size()) > maxSpans - spans)
                add.resize(static_cast<size_t>(std::max(0, maxSpans - spans)));
            for (double t : add) knots.insert(std::upper_bound(knots.begin(), knots.end(), t), t);
            return !add.empty();
        };
        const bool a = split(m_U, 0);
        const bool b = split(m_V, 1);
        if (!a && !b) break;
    }
    if (!have) return false;
    out.surface = MakeSurface();
    out.params.resize(static_cast<size_t>(n));
    // Border vertices keep their place on the border curve, shared with the
    // neighbour.
    for (int k = 0; k < n; ++k) out.params[k] = onBorder[k] ? borderUV[k] : m_Samples[k].uv;
    out.maxDistance = worst;
    return true;
}

// Whether the patch is a disc: its border loop holds every edge between it
// and the rest (a patch with a hole, or in pieces, has edges off the loop).
bool IsDisc(const ReHEMesh& m, const PatchLayoutResult& layout, int p)
{
    const SurfacePatch& P = layout.patches[p];
    size_t borderEdges = 0;
    for (int f : P.faces)
        for (int k = 0; k < 3; ++k) {
            const int t = m.m_HalfEdges[3 * f + k].m_nTwin;
            const int g = t >= 0 ? m.m_HalfEdges[t].m_nFace : -1;
            borderEdges += g < 0 || layout.facePatch[g] != p;
        }
    std::vector<int> loop = P.border;
    std::sort(loop.begin(), loop.end());
    return !P.border.empty() && borderEdges == P.border.size() &&
           std::adjacent_find(loop.begin(), loop.end()) == loop.end();
}

// Four corners of a disc whose border has three or more than four: of more,
// the four where the border turns most (the others lie along a side, where
// a neighbour's sides end); of three, the three and the middle vertex of
// the longest side, where the border is cut (`cut`) so that the neighbour
// across it has a joint there too.  Empty where no four can be had.
std::vector<int> FourCornersOf(const ReHEMesh& m, const SurfacePatch& P, std::vector<char>& cut)
{
    const std::vector<int>& c = P.corners;
    const size_t n = c.size();
    if (n < 3) return {};
    if (n > 4) {
        // The turn at a corner: the angle between the chords from the
        // corner before it and to the corner after it.
        std::vector<std::pair<double, size_t>> turn;
        for (size_t i = 0; i < n; ++i) {
            const Vec a = PointOf(m, c[i]) - PointOf(m, c[(i + n - 1) % n]);
            const Vec b = PointOf(m, c[(i + 1) % n]) - PointOf(m, c[i]);
            const double na = a.norm(), nb = b.norm();
            const double cosine = na > 0 && nb > 0 ? std::clamp(a.dot(b) / (na * nb), -1.0, 1.0) : 1.0;
            turn.push_back({std::acos(cosine), i});
        }
        std::stable_sort(turn.begin(), turn.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        std::vector<size_t> keep;
        for (size_t k = 0; k < 4; ++k) keep.push_back(turn[k].second);
        std::sort(keep.begin(), keep.end());
        std::vector<int> four;
        for (size_t i : keep) four.push_back(c[i]);
        return four;
    }
    // Three: the sides as runs of the border loop, corner to corner.
    const std::vector<int>& loop = P.border;
    const size_t L = loop.size();
    const auto at = [&](int v) { return static_cast<size_t>(std::find(loop.begin(), loop.end(), v) - loop.begin()); };
    size_t best = n, bestMiddle = 0;
    double bestLength = -1;
    for (size_t i = 0; i < n; ++i) {
        const size_t from = at(c[i]), to = at(c[(i + 1) % n]);
        if (from >= L || to >= L) return {};
        const size_t steps = (to + L - from) % L;
        double length = 0;
        for (size_t k = 0; k < steps; ++k) length += (PointOf(m, loop[(from + k + 1) % L]) - PointOf(m, loop[(from + k) % L])).norm();
        if (steps >= 2 && length > bestLength) {
            // The vertex nearest the side's middle by length.
            double run = 0;
            size_t middle = (from + 1) % L;
            for (size_t k = 0; k + 1 < steps; ++k) {
                run += (PointOf(m, loop[(from + k + 1) % L]) - PointOf(m, loop[(from + k) % L])).norm();
                middle = (from + k + 1) % L;
                if (run >= 0.5 * length) break;
            }
            best = i, bestMiddle = middle, bestLength = length;
        }
    }
    if (best == n) return {};
    cut[loop[bestMiddle]] = 1;
    std::vector<int> four;
    for (size_t i = 0; i < n; ++i) {
        four.push_back(c[i]);
        if (i == best) four.push_back(loop[bestMiddle]);
    }
    return four;
}

// The general fit of a patch's vertices (patches that are not four-sided),
// asking for the stop as the four-sided fits do; a stopped fit leaves nothing.
bool FitLoose(const ReHEMesh& m, const SurfacePatch& P, const std::vector<int>& verts, double tol,
              const PatchSurfaceParams& params, const StopPoll& stop, PatchFit& out)
{
    ReMesh piece;
    piece.SetVertexArraySize(static_cast<int>(verts.size()));
    for (size_t i = 0; i < verts.size(); ++i) {
        const double* q = m.m_Vertices[verts[i]].m_Point;
        ReVertex v(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]));
        v.m_nID = static_cast<int>(i);
        piece.SetVertexAt(static_cast<int>(i), v);
    }
    piece.SetFaceArraySize(static_cast<int>(P.faces.size()));
    const auto local = [&](int v) {
        return static_cast<int>(std::lower_bound(verts.begin(), verts.end(), v) - verts.begin());
    };
    for (size_t i = 0; i < P.faces.size(); ++i) {
        int a, b, c;
        m.get_three_vertices(P.faces[i], a, b, c);
        ReTriangle t;
        t.m_nID = static_cast<int>(i);
        t.SetThreeVerticesID(local(a), local(b), local(c));
        piece.SetFaceAt(static_cast<int>(i), t);
    }
    ReSurfaceFitParams fp;
    fp.dTolerance = 0.5 * tol;
    fp.dSmoothing = params.smoothing;
    fp.dBoundaryWeight = params.borderWeight;
    // At most about one knot span per two vertex rows, so that the surface
    // cannot wave between the vertices.
    fp.nMaxSpans = std::clamp(static_cast<int>(std::sqrt(double(verts.size())) / 2), 3, 96);
    fp.threads = 1;
    ReSurfaceFitResult res = FitSurfaceToMeshAsking(piece, fp, [&] { return stop(); });
    if (res.IsStopped() || !res.pSurface) return false;
    out.surface = std::move(res.pSurface);
    out.params = std::move(res.params);
    out.maxDistance = res.dMaxDistance;
    return true;
}

}  // namespace

PatchSurfaceResult FitPatchSurfaces(const ReHEMesh& m, const PatchLayoutResult& layout,
                                    const PatchSurfaceParams& params)
{
    PatchSurfaceResult r;
    const int nP = static_cast<int>(layout.patches.size());
    if (nP == 0) {
        r.reason = "there are no patches";
        return r;
    }
    double tol = params.tolerance;
    if (!(tol > 0)) {
        ReBox box = m.GetMinMaxBox();
        tol = 1e-3 * box.DiagonalLength();
        if (!(tol > 0)) tol = 1e-6;
    }
    r.tolerance = tol;
    const double target = 0.5 * tol;
    const int nV = m.GetNumOfVertices();
    r.surfaces.resize(static_cast<size_t>(nP));
    r.vertices.resize(static_cast<size_t>(nP));
    r.params.resize(static_cast<size_t>(nP));
    r.maxDistance.assign(static_cast<size_t>(nP), 0.0);
    r.farthest.assign(static_cast<size_t>(nP), 0.0);
    r.conforming.assign(static_cast<size_t>(nP), 0);
    const int T = params.threads > 0 ? params.threads : std::max(1, ReThreadsForItems(static_cast<size_t>(nP), 2));

    // Border pieces: the patch borders cut at patch corners and where three
    // patches (or the open boundary) meet.
    std::vector<char> cut(static_cast<size_t>(nV), 0);
    for (const SurfacePatch& P : layout.patches)
        for (int v : P.corners) cut[v] = 1;
    // The four corners each patch's surface is bounded by: its own four, or
    // for a disc with three or more than four, four of them (cut anew where
    // it has three), so that every surface's edges are the shared border
    // curves and its neighbours meet it.
    std::vector<std::vector<int>> sideCorners(static_cast<size_t>(nP));
    for (int p = 0; p < nP; ++p) {
        const SurfacePatch& P = layout.patches[p];
        if (P.fourSided && P.corners.size() == 4)
            sideCorners[p] = P.corners;
        else if (P.corners.size() != 4 && IsDisc(m, layout, p))
            sideCorners[p] = FourCornersOf(m, P, cut);
    }
    Borders B;
    B.nV = nV;
    for (const LabelBorder& lb : layout.borders.borders) {
        std::vector<int> vs = lb.vertices;
        if (vs.size() < 2) continue;
        if (lb.closed) {
            const auto at = std::find_if(vs.begin(), vs.end(), [&](int v) { return cut[v] != 0; });
            if (at == vs.end()) continue;  // a loop without corners bounds no four-sided patch
            std::rotate(vs.begin(), at, vs.end());
            vs.push_back(vs.front());
        } else {
            cut[vs.front()] = cut[vs.back()] = 1;
        }
        const bool smooth = lb.left >= 0 && lb.right >= 0 &&
                            layout.patches[lb.left].region == layout.patches[lb.right].region;
        Chain c;
        c.smooth = smooth;
        for (size_t i = 0; i < vs.size(); ++i) {
            c.vertices.push_back(vs[i]);
            if (i > 0 && (cut[vs[i]] || i + 1 == vs.size())) {
                B.chains.push_back(std::move(c));
                c = Chain();
                c.smooth = smooth;
                c.vertices.push_back(vs[i]);
            }
        }
    }
    for (int k = 0; k < static_cast<int>(B.chains.size()); ++k) {
        const auto& vs = B.chains[k].vertices;
        B.byFirstEdge[B.Key(vs[0], vs[1])] = {k, true};
        B.byFirstEdge[B.Key(vs.back(), vs[vs.size() - 2])] = {k, false};
    }
    StopPoll stop(params.progress);
    stop.SetPercent(params.progress.From());
    const auto stopped = [&] {
        if (!stop()) return false;
        r.status = ReAlgoStatus::Stopped;
        return true;
    };
    if (stopped()) return r;
    // Vertex normals (face normals weighted by area).
    std::vector<Vec> normal(static_cast<size_t>(nV), Vec::Zero());
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        int a, b, c;
        if (!m.get_three_vertices(f, a, b, c)) continue;
        const Vec n = (PointOf(m, b) - PointOf(m, a)).cross(PointOf(m, c) - PointOf(m, a));
        normal[a] += n, normal[b] += n, normal[c] += n;
    }
    for (Vec& n : normal)
        if (n.norm() > 0) n.normalize();
    if (stopped()) return r;
    // Points further than the target from the fit are chased with finer
    // spans, unless they are within the scan's noise: a point that far off
    // in the noise is one of many, and chasing it only makes the curves and
    // surfaces wave (and their nets, and the time, grow with the scan).
    r.noise = ScanNoise(m, normal, layout.facePatch);
    const double chase = std::max(target, kNoiseReach * r.noise);
    // How far a surface may stray from the scan: the noise the scan's
    // points scatter by, and the fit's own tolerance.
    r.bound = kFinReach * r.noise + tol;
    if (stopped()) return r;
    // The whole scan, which the curves' and surfaces' farthest points are
    // measured from.
    std::unique_ptr<ScanFaces> scan;
    {
        std::vector<int> all;
        for (int f = 0; f < m.GetNumOfFaces(); ++f)
            if (!m.m_Faces[f].is_deleted()) all.push_back(f);
        scan = std::make_unique<ScanFaces>(m, all);
    }
    if (stopped()) return r;
    ReForEachPiece(T, B.chains.size(), [&](size_t k) {
        if (!stop()) FitChain(m, normal, B.chains[k], chase, r.noise, *scan, r.bound);
    });
    if (stopped()) return r;
    for (const Chain& c : B.chains)
        if (c.length > 0 && (r.shortestBorder == 0 || c.length < r.shortestBorder)) r.shortestBorder = c.length;

    std::vector<char> fitted(static_cast<size_t>(nP), 0);
    const auto fit = [&](int p) {
        const SurfacePatch& P = layout.patches[p];
        std::vector<int>& verts = r.vertices[p];
        for (int f : P.faces) {
            int a, b, c;
            if (m.get_three_vertices(f, a, b, c)) verts.insert(verts.end(), {a, b, c});
        }
        std::sort(verts.begin(), verts.end());
        verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
        PatchFit out;
        bool ok = false;
        const std::vector<int>& corners = sideCorners[p];
        if (corners.size() == 4) {
            // The four sides, corner to corner along the border loop.
            std::vector<int> loop = P.border;
            const auto first = std::find(loop.begin(), loop.end(), corners[0]);
            if (first != loop.end()) {
                std::rotate(loop.begin(), first, loop.end());
                loop.push_back(loop.front());
                Side sides[4];
                size_t pos = 0;
                bool good = true;
                for (int k = 0; k < 4 && good; ++k) {
                    const int to = corners[(k + 1) % 4];
                    size_t end = pos + 1;
                    while (end < loop.size() && loop[end] != to) ++end;
                    if (k == 3) end = loop.size() - 1;
                    if (end >= loop.size() || end == pos) {
                        good = false;
                        break;
                    }
                    std::vector<int> run(loop.begin() + pos, loop.begin() + end + 1);
                    good = BuildSide(B, run, sides[k]);
                    pos = end;
                }
                good = good && AlignJoints(B, sides[0], sides[2]) && AlignJoints(B, sides[1], sides[3]);
                if (good) {
                    // A surface that runs off the scan (where the net is
                    // held by the fairing alone) is fitted again with more
                    // fairing, a step at a time, which also holds the
                    // control points the points hardly reach; then the one
                    // that strays least is fitted again with the patch's
                    // points nearest to where it strays drawn in, by turns
                    // onto the planes of the faces there (the surface may
                    // slide along them) and to the points themselves (it
                    // may not), each time with the places where the one
                    // kept so far strays added.  The one that strays least
                    // is kept.
                    constexpr int kFairer = 3, kPulled = 4;
                    int missed = 0;  // pulled fits in a row that were not kept
                    double strays = 0, smoothing = params.smoothing, keptSmoothing = smoothing;
                    std::vector<Pull> pulls, keptPulls;
                    std::unique_ptr<ScanFaces> own;  // the patch's faces, made when first needed
                    const auto ownFaces = [&]() -> const ScanFaces& {
                        if (!own) own = std::make_unique<ScanFaces>(m, P.faces);
                        return *own;
                    };
                    for (int attempt = 0; attempt < kFairer + kPulled; ++attempt) {
                        const bool pulled = attempt >= kFairer;
                        if (pulled) {
                            smoothing = keptSmoothing;
                            pulls = keptPulls;
                        }
                        PatchFit tried;
                        const bool planes = pulled && (attempt - kFairer) % 2 == 0;
                        ConformingFitter fitter(m, normal, verts, chase, r.noise, smoothing, attempt > 0, *scan,
                                                r.bound, pulls, planes, stop);
                        if (!fitter.Run(P, sides, tried)) {
                            if (stop()) return;
                            if (pulled && ++missed == 2) break;
                            continue;
                        }
                        std::vector<Pull> found = pulls;
                        const double far = StraysFrom(*tried.surface, *scan, ownFaces, r.bound, found);
                        const bool nearer = !ok || far < strays;
                        if (nearer) {
                            out = std::move(tried);
                            strays = far;
                            keptSmoothing = smoothing;
                            keptPulls = std::move(found);
                            ok = true;
                        }
                        // Two pulled fits in a row not kept leave the pulls
                        // as they were: the next ones would be the same.
                        missed = pulled && !nearer ? missed + 1 : 0;
                        if (strays <= r.bound || missed == 2) break;
                        if (!pulled) smoothing = std::min(1.0, smoothing + 0.25);
                    }
                    if (ok) r.conforming[p] = 1;
                }
            }
        }
        if (!ok) {
            ok = FitLoose(m, P, verts, tol, params, stop, out);
            // The general fit spans a rectangle of parameters round the
            // points: what lies beyond them is cut away.
            if (ok) {
                std::vector<RePoint<double>> points;
                for (int v : verts) points.emplace_back(m.m_Vertices[v].m_Point[0], m.m_Vertices[v].m_Point[1], m.m_Vertices[v].m_Point[2]);
                SurfaceBoundsParams bp;
                bp.threads = 1;
                BoundSurfaceToPoints(*out.surface, points, bp);
            }
        }
        if (!ok) return;
        r.farthest[p] = FarthestFrom(*out.surface, *scan);
        r.surfaces[p] = std::move(out.surface);
        r.params[p] = std::move(out.params);
        r.maxDistance[p] = out.maxDistance;
        fitted[p] = 1;
    };
    // Batches between which the calling thread reports and asks to stop.
    // With more than one thread the calling thread fits nothing itself: it
    // asks every few milliseconds while a helper runs the batch, so that a
    // stop reaches every fit at its next check (busy with a small patch of
    // its own, or waiting for a large one, it would not ask again until the
    // batch ended, and the other threads hear the stop only through it).
    const auto runBatch = [&](int first, int n) {
        const auto fitAll = [&] {
            ReForEachPiece(T, static_cast<size_t>(n), [&](size_t i) {
                if (!stop()) fit(first + static_cast<int>(i));
            });
        };
        if (T == 1) {
            fitAll();
            return;
        }
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
        std::exception_ptr failure;
        std::thread helper([&] {
            try {
                fitAll();
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                done = true;
            }
            wake.notify_all();
        });
        {
            std::unique_lock<std::mutex> hold(lock);
            while (!wake.wait_for(hold, std::chrono::milliseconds(10), [&] { return done; })) {
                hold.unlock();
                stop();
                hold.lock();
            }
        }
        helper.join();
        if (failure) std::rethrow_exception(failure);
    };
    const int batch = std::max(1, 2 * T);
    for (int first = 0; first < nP; first += batch) {
        stop.SetPercent(params.progress.From() + (params.progress.To() - params.progress.From()) * first / nP);
        if (stop()) {
            r.status = ReAlgoStatus::Stopped;
            break;
        }
        runBatch(first, std::min(batch, nP - first));
    }
    if (params.progress.Stopped()) r.status = ReAlgoStatus::Stopped;
    for (int p = 0; p < nP; ++p)
        if (!fitted[p]) r.failed.push_back(p);
    if (r.status != ReAlgoStatus::Stopped) {
        r.status = params.progress.Done() ? ReAlgoStatus::Done : ReAlgoStatus::Stopped;
    }
    return r;
}
