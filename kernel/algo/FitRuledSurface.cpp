// Ruled surface fitted to a mesh strip.
#include "kernel/algo/FitRuledSurface.h"

#include <Eigen/Cholesky>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>

#include "ProfileCurve.h"
#include "SweptCommon.h"
#include "kernel/ReMesh.h"

namespace {

using ReSwept::Vec3;
using ReProfileCurve::Basis;
using ReProfileCurve::Span;

// The single border loop of the faces, in the faces' direction; false when
// there is none, more than one, or the border is pinched.
bool BorderLoop(const ReLocalShape::FaceSet& fs, std::vector<int>& loop)
{
    const int nV = fs.NumVertices();
    // next[a] is the vertex that follows a on the border, or -1 while no border edge leaves a.
    std::vector<int> next(static_cast<size_t>(nV), -1);
    int edges = 0, start = -1;
    for (int f = 0; f < fs.NumFaces(); ++f)
        for (int k = 0; k < 3; ++k) {
            if (fs.adj[f][k] >= 0) continue;
            const int a = fs.corner[f][k], b = fs.corner[f][(k + 1) % 3];
            // Two border edges leaving one vertex means the border touches itself there, and a
            // single successor could not hold both.
            if (next[a] >= 0) return false;
            next[a] = b;
            ++edges;
            // Starting at the smallest vertex index makes the loop independent of the order of the
            // faces.
            if (start < 0 || a < start) start = a;
        }
    if (start < 0) return false;
    loop.clear();
    for (int v = start;;) {
        loop.push_back(v);
        v = next[v];
        // The size test ends a walk that falls into a cycle without start: 0, 1, 2, 1, 2 and so on
        // would never return to 0.
        if (v < 0 || static_cast<int>(loop.size()) > edges) return false;
        if (v == start) break;
    }
    // Border edges left over belong to another loop: an outer loop of 40 edges and a hole of 6
    // give 40 against 46, so the strip is refused.
    return static_cast<int>(loop.size()) == edges;
}

// Two cubic B-spline curves on one knot vector. The surface joins their points of equal s by a
// straight line, with t = 0 on p and t = 1 on q.
struct Rails {
    int m = 0;
    std::vector<double> knots;
    std::vector<Vec3> p, q;  // control points of the two rails

    void Eval(double s, Vec3& c1, Vec3& d1, Vec3& c2, Vec3& d2) const
    {
        // Only the four control points span - 3 to span act at s. Row 0 of N holds their basis
        // values and row 1 the first derivatives.
        const int span = Span(knots, m, s);
        double N[3][4];
        Basis(knots, span, s, N);
        c1 = d1 = c2 = d2 = Vec3::Zero();
        for (int j = 0; j <= 3; ++j) {
            const int i = span - 3 + j;
            c1 += N[0][j] * p[i];
            d1 += N[1][j] * p[i];
            c2 += N[0][j] * q[i];
            d2 += N[1][j] * q[i];
        }
    }
    Vec3 Point(double s, double t) const
    {
        Vec3 c1, d1, c2, d2;
        Eval(s, c1, d1, c2, d2);
        return (1 - t) * c1 + t * c2;
    }
};

// Least squares for both rails at fixed parameters, with a second-difference
// penalty on each.
bool SolveRails(Rails& r, const ReSwept::Vertices& vx, const std::vector<double>& s, const std::vector<double>& t)
{
    // The unknowns are stacked, p in rows 0 to m - 1 and q in rows m to 2m - 1. The coordinates x,
    // y and z are three right-hand sides of one matrix.
    const int m = r.m, n2 = 2 * m;
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n2, n2);
    Eigen::MatrixXd b = Eigen::MatrixXd::Zero(n2, 3);
    double wsum = 0.0;
    for (int v = 0; v < vx.fs.NumVertices(); ++v) {
        const double w = vx.weight[v];
        if (!(w > 0.0)) continue;
        const int span = Span(r.knots, m, s[v]);
        double N[3][4];
        Basis(r.knots, span, s[v], N);
        int col[8];
        double coef[8];
        // The vertex should equal (1 - t) times rail p plus t times rail q at its s, so at t =
        // 0.25 the basis values enter with 0.75 for p and 0.25 for q.
        for (int j = 0; j <= 3; ++j) {
            col[j] = span - 3 + j;
            coef[j] = (1 - t[v]) * N[0][j];
            col[4 + j] = m + span - 3 + j;
            coef[4 + j] = t[v] * N[0][j];
        }
        for (int a = 0; a < 8; ++a) {
            for (int c = 0; c < 8; ++c) A(col[a], col[c]) += w * coef[a] * coef[c];
            b.row(col[a]) += w * coef[a] * vx.fs.pos[v].transpose();
        }
        wsum += w;
    }
    // Scaling by the mean weight per control point keeps the penalty in proportion to the data,
    // whatever the size of the weights. It also ties down control points with few vertices near
    // them.
    const double lambda = 1e-4 * wsum / m;
    // Each rail has its own run of differences, so the last control point of p is never tied to
    // the first of q.
    for (int base : {0, m})
        for (int j = 1; j + 1 < m; ++j) {
            const int ids[3] = {base + j - 1, base + j, base + j + 1};
            const double c[3] = {1, -2, 1};
            for (int a = 0; a < 3; ++a)
                for (int d = 0; d < 3; ++d) A(ids[a], ids[d]) += lambda * c[a] * c[d];
        }
    Eigen::LDLT<Eigen::MatrixXd> ldlt(A);
    if (ldlt.info() != Eigen::Success) return false;
    const Eigen::MatrixXd x = ldlt.solve(b);
    // The rails are overwritten only after this check, so a failed solve leaves them as they were.
    if (!x.allFinite()) return false;
    r.p.resize(static_cast<size_t>(m));
    r.q.resize(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
        r.p[j] = x.row(j).transpose();
        r.q[j] = x.row(m + j).transpose();
    }
    return true;
}

// Gauss-Newton projection of p onto the surface from (s, t); pinned bits
// (1: s, 2: t) keep a parameter of a border vertex on its side.
void Project(const Rails& r, const Vec3& p, double& s, double& t, int pinned)
{
    for (int it = 0; it < 5; ++it) {
        Vec3 c1, d1, c2, d2;
        r.Eval(s, c1, d1, c2, d2);
        const Vec3 S = (1 - t) * c1 + t * c2;
        const Vec3 Ss = (1 - t) * d1 + t * d2, St = c2 - c1;
        const Vec3 res = S - p;
        // a, b and c form the 2 x 2 normal matrix of the surface tangents, and gs and gt the
        // gradient. Second derivatives are left out, as usual in Gauss-Newton.
        const double a = Ss.dot(Ss), b = Ss.dot(St), c = St.dot(St);
        const double gs = Ss.dot(res), gt = St.dot(res);
        double ds = 0.0, dt = 0.0;
        // A corner of the strip lies on two sides and has both bits set, so it keeps its
        // parameters.
        if (pinned == 3) break;
        if (pinned == 1) {
            if (!(c > 0.0)) break;
            dt = -gt / c;
        } else if (pinned == 2) {
            if (!(a > 0.0)) break;
            ds = -gs / a;
        } else {
            const double det = a * c - b * b;
            // The determinant vanishes where the two tangents are parallel or one is zero, and
            // then no step is defined.
            if (!(det > 1e-300)) break;
            ds = -(c * gs - b * gt) / det;
            dt = -(a * gt - b * gs) / det;
        }
        // The step is capped first and the result then held in the unit range: s = 0.95 with ds =
        // 0.3 moves by 0.1 to 1.05 and ends at 1.0.
        const double ns = std::clamp(s + std::clamp(ds, -0.1, 0.1), 0.0, 1.0);
        const double nt = std::clamp(t + std::clamp(dt, -0.5, 0.5), 0.0, 1.0);
        const bool done = std::abs(ns - s) < 1e-12 && std::abs(nt - t) < 1e-12;
        s = ns;
        t = nt;
        if (done) break;
    }
}

}  // namespace

// Maps the border onto the unit square, spreads the inner vertices over it, then alternates
// between fitting the rails and projecting the vertices. Every early return carries a reason and
// leaves the status unset; only the end sets Done.
RuledFitResult FitRuledSurfaceToMesh(const ReMesh& mesh, const std::vector<int>* faces, const RuledFitParams& params)
{
    RuledFitResult r;
    ReSwept::Vertices vx;
    if (!ReSwept::Prepare(mesh, faces, params.threads, 20, vx, r.reason)) return r;
    r.noise = vx.noise;
    r.tolerance = ReSwept::Tolerance(params.tolerance, params.relaxed, vx);
    const ReLocalShape::FaceSet& fs = vx.fs;
    const int nV = fs.NumVertices();

    std::vector<int> loop;
    if (!BorderLoop(fs, loop)) {
        r.reason = "the faces do not form one strip with a single border";
        return r;
    }
    const int n = static_cast<int>(loop.size());
    if (n < 8) {
        r.reason = "the border is too short";
        return r;
    }
    // arc[i] is the border length from loop[0] to loop[i]. The extra entry arc[n] closes the loop
    // and is its full length.
    std::vector<double> arc(static_cast<size_t>(n) + 1, 0.0);
    for (int i = 0; i < n; ++i) arc[i + 1] = arc[i] + (fs.pos[loop[(i + 1) % n]] - fs.pos[loop[i]]).norm();
    const double total = arc[n];
    // Point of the border at arc length s, wrapped around the loop: with a total of 100, s = -5 is
    // read as 95.
    const auto pointAt = [&](double s) {
        s = std::fmod(s, total);
        if (s < 0) s += total;
        const int i = static_cast<int>(std::upper_bound(arc.begin(), arc.end(), s) - arc.begin()) - 1;
        // Rounding can bring s up to total itself, where the search yields n; the clamp then
        // selects the closing edge.
        const int a = std::clamp(i, 0, n - 1), b = (a + 1) % n;
        const double len = arc[a + 1] - arc[a];
        const double u = len > 0.0 ? (s - arc[a]) / len : 0.0;
        return Vec3((1 - u) * fs.pos[loop[a]] + u * fs.pos[loop[b]]);
    };

    // Four corners: the sharpest turns seen over a twentieth of the border.
    const double window = 0.05 * total;
    // Angle between the chords arriving at and leaving each vertex: 0 on a straight border, pi / 2
    // at a square corner. Chords longer than an edge damp the noise of single vertices.
    std::vector<double> turn(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const Vec3 p = fs.pos[loop[i]];
        const Vec3 a = p - pointAt(arc[i] - window), b = pointAt(arc[i] + window) - p;
        // Rounding may push the dot product just past 1, where acos gives NaN and would upset the
        // sort below.
        turn[i] = (a.norm() > 0.0 && b.norm() > 0.0) ? std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) : 0.0;
    }
    std::vector<int> byTurn(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) byTurn[i] = i;
    std::sort(byTurn.begin(), byTurn.end(), [&](int a, int b) { return turn[a] != turn[b] ? turn[a] > turn[b] : a < b; });
    std::vector<int> corners;
    // Sharpest first, each candidate must lie more than a tenth of the border from the corners
    // already taken. The distance goes the shorter way round: of 100, positions 2 and 97 are 5
    // apart, so the second is refused.
    for (int i : byTurn) {
        bool apart = true;
        for (int c : corners) {
            const double d = std::abs(arc[i] - arc[c]);
            apart = apart && std::min(d, total - d) > 2.0 * window;
        }
        if (apart) corners.push_back(i);
        if (corners.size() == 4) break;
    }
    if (corners.size() < 4) {
        r.reason = "the border has no four corners";
        return r;
    }
    // The corners were found by sharpness; the sides need them in loop order.
    std::sort(corners.begin(), corners.end());
    // Side k runs from corner k to corner k + 1 along the loop.
    const auto sideLength = [&](int k) {
        const int a = corners[k], b = corners[(k + 1) % 4];
        // One side passes the loop's start: from 90 to 15 on a border of 100 it measures 100 - 90
        // + 15 = 25.
        return b > a ? arc[b] - arc[a] : total - arc[a] + arc[b];
    };
    const auto straightness = [&](int k) {
        const int a = corners[k], b = corners[(k + 1) % 4];
        const Vec3 pa = fs.pos[loop[a]], pb = fs.pos[loop[b]];
        const Vec3 chord = pb - pa;
        const double len = chord.norm();
        // A side whose ends coincide has no chord, and infinity keeps it from counting as
        // straight.
        if (!(len > 0.0)) return std::numeric_limits<double>::infinity();
        double worst = 0.0;
        for (int i = a; i != b; i = (i + 1) % n) {
            const Vec3 d = fs.pos[loop[i]] - pa;
            worst = std::max(worst, (d - d.dot(chord) / (len * len) * chord).norm());
        }
        // Dividing by the chord length makes long and short sides comparable.
        return worst / len;
    };
    // The straighter pair of opposite sides are the end rulings.
    const int first = straightness(1) + straightness(3) <= straightness(0) + straightness(2) ? 0 : 1;
    // Sides c0 and c2 become the rails, c1 and c3 the rulings. With first = 1 they are 1, 2, 3 and
    // 0.
    const int c0 = first, c1 = (first + 1) % 4, c2 = (first + 2) % 4, c3 = (first + 3) % 4;

    // Border parameters: rail 1 at t = 0 from corner c0 to c1, ruling s = 1,
    // rail 2 at t = 1 walked backwards, ruling s = 0.
    std::vector<double> s(static_cast<size_t>(nV), 0.5), t(static_cast<size_t>(nV), 0.5);
    std::vector<char> border(static_cast<size_t>(nV), 0);  // pinned parameters: 1 s, 2 t
    const auto walk = [&](int k, const auto& set) {
        const int a = corners[k], b = corners[(k + 1) % 4];
        const double len = sideLength(k);
        // Both end corners are visited, so each corner is set by two walks and collects both pin
        // bits.
        for (int i = a;; i = (i + 1) % n) {
            double d = arc[i] - arc[a];
            if (d < 0) d += total;
            set(loop[i], len > 0.0 ? std::clamp(d / len, 0.0, 1.0) : 0.0);
            if (i == b) break;
        }
    };
    walk(c0, [&](int v, double u) { s[v] = u; t[v] = 0.0; border[v] |= 2; });
    walk(c1, [&](int v, double u) { s[v] = 1.0; t[v] = u; border[v] |= 1; });
    // The loop runs along rail 2 against rail 1, hence 1 - u. Corner c2 gets s = 1 and t = 1 from
    // this walk and the one before, so they agree.
    walk(c2, [&](int v, double u) { s[v] = 1.0 - u; t[v] = 1.0; border[v] |= 2; });
    walk(c3, [&](int v, double u) { s[v] = 0.0; t[v] = 1.0 - u; border[v] |= 1; });

    // Harmonic map of the inner vertices (uniform weights).
    {
        std::vector<int> inner(static_cast<size_t>(nV), -1);
        int ni = 0;
        for (int v = 0; v < nV; ++v)
            if (!border[v]) inner[v] = ni++;
        if (ni > 0) {
            std::vector<Eigen::Triplet<double>> trips;
            Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(ni, 2);
            std::vector<int> nbr;
            for (int v = 0; v < nV; ++v) {
                if (border[v]) continue;
                nbr.clear();
                for (int i = fs.vfStart[v]; i < fs.vfStart[v + 1]; ++i)
                    for (int w : fs.corner[fs.vfList[i]])
                        if (w != v) nbr.push_back(w);
                std::sort(nbr.begin(), nbr.end());
                // A neighbour across an edge shared by two faces is listed twice; it must count
                // once, as the diagonal is the number of neighbours.
                nbr.erase(std::unique(nbr.begin(), nbr.end()), nbr.end());
                trips.push_back({inner[v], inner[v], double(nbr.size())});
                for (int w : nbr) {
                    // Border neighbours are known and go to the right-hand side. The solution puts
                    // each inner vertex at the mean of its neighbours: s values 0, 0.2, 0.4 and
                    // 0.6 give 0.3.
                    if (border[w]) {
                        rhs(inner[v], 0) += s[w];
                        rhs(inner[v], 1) += t[w];
                    } else {
                        trips.push_back({inner[v], inner[w], -1.0});
                    }
                }
            }
            Eigen::SparseMatrix<double> L(ni, ni);
            L.setFromTriplets(trips.begin(), trips.end());
            Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(L);
            if (solver.info() != Eigen::Success) {
                r.reason = "the strip cannot be parameterised";
                return r;
            }
            const Eigen::MatrixXd x = solver.solve(rhs);
            if (!x.allFinite()) {
                r.reason = "the strip cannot be parameterised";
                return r;
            }
            for (int v = 0; v < nV; ++v)
                if (!border[v]) {
                    // Means of values in the unit range stay in it; the clamp only removes
                    // rounding.
                    s[v] = std::clamp(x(inner[v], 0), 0.0, 1.0);
                    t[v] = std::clamp(x(inner[v], 1), 0.0, 1.0);
                }
        }
    }

    Rails rails;
    const double detail = ReSwept::Detail(0.0, vx);
    const double railLength = std::max(sideLength(c0), sideLength(c2));
    // A cubic needs at least four control points. Without a request there is about one per five
    // detail lengths of the longer rail: length 100 and detail 2 give 10.
    rails.m = params.railControlPoints > 0 ? std::max(params.railControlPoints, 4)
                                           : std::clamp(static_cast<int>(std::ceil(railLength / (5.0 * detail))), 4, 60);
    rails.knots = ReProfileCurve::ClampedKnots(rails.m);
    // Each round fits the rails at fixed parameters, then moves the parameters to the new rails.
    // Ending with the projection means the distances below belong to the final rails.
    for (int round = 0; round < 8; ++round) {
        if (!SolveRails(rails, vx, s, t)) {
            r.reason = "the rails cannot be fitted";
            return r;
        }
        for (int v = 0; v < nV; ++v) Project(rails, fs.pos[v], s[v], t[v], border[v]);
    }
    double sum = 0.0, ws = 0.0;
    for (int v = 0; v < nV; ++v) {
        const double d = (rails.Point(s[v], t[v]) - fs.pos[v]).norm();
        sum += vx.weight[v] * d * d;
        ws += vx.weight[v];
        // The largest deviation ignores the weights, unlike the rms.
        r.maxDeviation = std::max(r.maxDeviation, d);
    }
    r.rms = ws > 0.0 ? std::sqrt(sum / ws) : 0.0;
    if (r.rms > r.tolerance) {
        r.reason = "rms distance " + std::to_string(r.rms) + " exceeds the tolerance " + std::to_string(r.tolerance);
        return r;
    }
    auto* surface = new ReRuledSurface;
    // Both curves get the same knots and unit weights, so equal parameters on them mark the ends
    // of one ruling, as in the fit.
    const auto toCurve = [&](const std::vector<Vec3>& ctrl) {
        auto* c = new ReBCurve;
        c->SetDegree(3);
        c->SetNumOfKnots(static_cast<int>(rails.knots.size()));
        for (size_t i = 0; i < rails.knots.size(); ++i) c->SetKnotAt(static_cast<int>(i), rails.knots[i]);
        c->SetNumOfCtrlPnts(rails.m);
        for (int i = 0; i < rails.m; ++i) c->SetCtrlPntAt(i, ReCPoint(ctrl[i].x(), ctrl[i].y(), ctrl[i].z(), 1.0));
        c->GetBeginPntAndEndPnt();
        c->CalculateBox();
        return c;
    };
    surface->m_pCurve1.reset(toCurve(rails.p));
    surface->m_pCurve2.reset(toCurve(rails.q));
    surface->CalculateBox();
    r.surface.reset(surface);
    r.status = ReAlgoStatus::Done;
    return r;
}

// On success f1 receives the rms distance, f2 the largest deviation, and the caller owns the
// returned surface. On failure the result is null and both are left untouched.
ReRuledSurface* ReRuledSurface::s_ExtractSurface(const ReMesh* mesh, double& f1, double& f2, int requested)
{
    if (mesh == nullptr) return nullptr;
    RuledFitParams params;
    params.relaxed = requested != 0;
    RuledFitResult r = FitRuledSurfaceToMesh(*mesh, nullptr, params);
    if (r.status != ReAlgoStatus::Done) return nullptr;
    f1 = r.rms;
    f2 = r.maxDeviation;
    return r.surface.release();
}
