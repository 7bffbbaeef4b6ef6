// Profile curves from scattered plane points.
#include "ProfileCurve.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <queue>
#include <unordered_map>

#include "kernel/ReCurve.h"

namespace ReProfileCurve {

namespace {

// Turns scattered, weighted plane points into cubic B-splines and evaluates and projects onto
// them. FitChains orders the occupied cells of a piece along a path and gives every point a
// starting parameter from its position on that path. MakeCurve then fixes the knots, and Refit
// alternates Solve, which moves only the control points, with Curve::Project, which moves only the
// parameters. Closed curves store their first three control points again at the end, so the solver
// works on the distinct ones and copies the rest.
constexpr int P = 3;

}  // namespace

// The m + 4 knots repeat 0 and 1 four times each, which makes the curve start and end on its outer
// control points. For m = 5 they are 0 0 0 0 0.5 1 1 1 1. m must be at least 4.
std::vector<double> ClampedKnots(int m)
{
    std::vector<double> k(static_cast<size_t>(m + P + 1), 0.0);
    for (int i = 0; i <= m + P; ++i) {
        if (i <= P)
            k[i] = 0.0;
        else if (i >= m)
            k[i] = 1.0;
        else
            k[i] = double(i - P) / (m - P);
    }
    return k;
}

namespace {

double Wrap(double t)
{
    t -= std::floor(t);
    // For a tiny negative t the subtraction rounds to exactly 1.0, which is the same point as 0
    // but outside the half-open range.
    return t >= 1.0 ? 0.0 : t;
}

// Curve with m distinct control points (open: clamped, closed: periodic);
// control points left at zero.
Curve MakeCurve(int m, bool closed)
{
    Curve c;
    c.closed = closed;
    if (closed) {
        // The knots run on beyond [0, 1] at both ends, so the basis is uniform across the seam.
        // For m = 6 there are 9 control points and 13 knots from -0.5 to 1.5, and knots[3] = 0 and
        // knots[9] = 1 bound the curve.
        const int n = m + P;
        c.knots.resize(static_cast<size_t>(n + P + 1));
        for (int i = 0; i <= n + P; ++i) c.knots[i] = double(i - P) / m;
        c.ctrl.assign(static_cast<size_t>(n), Vec2::Zero());
    } else {
        c.knots = ClampedKnots(m);
        c.ctrl.assign(static_cast<size_t>(m), Vec2::Zero());
    }
    return c;
}

// Number of free control points: a closed curve with 9 stored points has 6, the last three being
// copies.
int Distinct(const Curve& c)
{
    return static_cast<int>(c.ctrl.size()) - (c.closed ? P : 0);
}

}  // namespace

Vec2 Curve::Point(double t) const
{
    Vec2 p, d1, d2;
    Derivatives(t, p, d1, d2);
    return p;
}

void Curve::Derivatives(double t, Vec2& p, Vec2& d1, Vec2& d2) const
{
    const int n = static_cast<int>(ctrl.size());
    // Parameters outside the range go round a closed curve and stick to the nearer end of an open
    // one.
    t = closed ? Wrap(t) : std::clamp(t, 0.0, 1.0);
    const int span = Span(knots, n, t);
    double N[3][4];
    Basis(knots, span, t, N);
    p = d1 = d2 = Vec2::Zero();
    for (int j = 0; j <= P; ++j) {
        const Vec2& c = ctrl[span - P + j];
        p += N[0][j] * c;
        d1 += N[1][j] * c;
        d2 += N[2][j] * c;
    }
}

// Newton iteration on half the squared distance, whose slope is r.dot(d1). It finds a local
// minimum near the starting t, so a poor start can end on the wrong branch; ProjectGlobal supplies
// its own start.
double Curve::Project(const Vec2& q, double t) const
{
    for (int it = 0; it < 8; ++it) {
        Vec2 p, d1, d2;
        Derivatives(t, p, d1, d2);
        const Vec2 r = p - q;
        const double g = r.dot(d1);
        double h = d1.squaredNorm() + r.dot(d2);
        // Where the distance curves downwards a Newton step would head for a maximum. Dropping the
        // second-derivative term leaves a step that goes downhill; if the tangent vanishes too, t
        // is kept.
        if (h <= 0.0) h = d1.squaredNorm();
        if (h <= 0.0) break;
        double step = g / h;
        // Never more than a fifth of the range at once.
        step = std::clamp(step, -0.2, 0.2);
        const double nt = closed ? Wrap(t - step) : std::clamp(t - step, 0.0, 1.0);
        if (std::abs(nt - t) < 1e-12) {
            t = nt;
            break;
        }
        t = nt;
    }
    return t;
}

double Curve::ProjectGlobal(const Vec2& q) const
{
    // Eight samples per distinct control point: 10 control points give 81 samples, both ends
    // included. On a tie the smaller parameter stays, so the seam of a closed curve is reported as
    // 0.
    const int samples = 8 * Distinct(*this);
    double best = 0.0, bestD = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= samples; ++i) {
        const double t = double(i) / samples;
        const double d = (Point(t) - q).squaredNorm();
        if (d < bestD) {
            bestD = d;
            best = t;
        }
    }
    return Project(q, best);
}

namespace {

// Weighted least squares for the control points at fixed parameters, with a
// second-difference penalty.
bool Solve(Curve& c, const std::vector<int>& idx, const std::vector<double>& t, const std::vector<Vec2>& pts,
           const std::vector<double>& w, double smoothing)
{
    const int m = Distinct(c);
    const int n = static_cast<int>(c.ctrl.size());
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(m, m);
    Eigen::MatrixXd b = Eigen::MatrixXd::Zero(m, 2);
    double wsum = 0.0;
    for (size_t i = 0; i < idx.size(); ++i) {
        const double ti = t[i];
        const int span = Span(c.knots, n, ti);
        double N[3][4];
        Basis(c.knots, span, ti, N);
        int col[4];
        // The modulo folds the repeated control points of a closed curve onto the originals: with
        // m = 6, stored point 7 adds to unknown 1. An open curve has n = m, so nothing changes
        // there.
        for (int j = 0; j <= P; ++j) col[j] = (span - P + j) % m;
        const double wi = w[idx[i]];
        wsum += wi;
        for (int a = 0; a <= P; ++a) {
            // Adds the point's share to the normal equations; only the four basis functions of its
            // span are nonzero.
            for (int bb = 0; bb <= P; ++bb) A(col[a], col[bb]) += wi * N[0][a] * N[0][bb];
            b(col[a], 0) += wi * N[0][a] * pts[idx[i]].x();
            b(col[a], 1) += wi * N[0][a] * pts[idx[i]].y();
        }
    }
    if (wsum <= 0.0) return false;
    // Second differences of the control points, cyclic when closed.
    const double lambda = smoothing * wsum / m;
    // The penalty weight grows with wsum, so multiplying all weights by one factor leaves the
    // solution unchanged. An open curve has no second difference at its two end points, so these
    // are skipped.
    const int first = c.closed ? 0 : 1, last = c.closed ? m : m - 1;
    for (int j = first; j < last; ++j) {
        const int i0 = (j - 1 + m) % m, i1 = j, i2 = (j + 1) % m;
        const int ids[3] = {i0, i1, i2};
        const double coef[3] = {1.0, -2.0, 1.0};
        for (int a = 0; a < 3; ++a)
            for (int bb = 0; bb < 3; ++bb) A(ids[a], ids[bb]) += lambda * coef[a] * coef[bb];
    }
    Eigen::LDLT<Eigen::MatrixXd> ldlt(A);
    if (ldlt.info() != Eigen::Success) return false;
    const Eigen::MatrixXd x = ldlt.solve(b);
    if (!x.allFinite()) return false;
    // The curve is written only after the solution has passed the checks, so a failed solve leaves
    // its control points as they were.
    for (int j = 0; j < n; ++j) c.ctrl[j] = Vec2(x(j % m, 0), x(j % m, 1));
    return true;
}

}  // namespace

// Each round solves at fixed parameters and then moves each parameter to the nearest point of the
// new curve. A failed solve ends the rounds early, and the deviations are still measured on the
// curve as it stands.
double Refit(Chain& c, const std::vector<Vec2>& pts, const std::vector<double>& w, double smoothing, int rounds)
{
    for (int r = 0; r < rounds; ++r) {
        if (!Solve(c.curve, c.points, c.t, pts, w, smoothing)) break;
        for (size_t i = 0; i < c.points.size(); ++i) c.t[i] = c.curve.Project(pts[c.points[i]], c.t[i]);
    }
    double s = 0.0, ws = 0.0;
    c.maxDeviation = 0.0;
    for (size_t i = 0; i < c.points.size(); ++i) {
        const double d = (c.curve.Point(c.t[i]) - pts[c.points[i]]).norm();
        s += w[c.points[i]] * d * d;
        ws += w[c.points[i]];
        c.maxDeviation = std::max(c.maxDeviation, d);
    }
    c.rms = ws > 0.0 ? std::sqrt(s / ws) : 0.0;
    double len = 0.0;
    Vec2 prev = c.curve.Point(0.0);
    // Sum of 200 chords, so a bent curve comes out slightly short.
    for (int i = 1; i <= 200; ++i) {
        const Vec2 q = c.curve.Point(i / 200.0);
        len += (q - prev).norm();
        prev = q;
    }
    c.length = len;
    return c.rms;
}

std::vector<Chain> FitChains(const std::vector<Vec2>& pts, const std::vector<double>& w, const Params& prm)
{
    std::vector<Chain> chains;
    const size_t n = pts.size();
    // Written as a negation so that a NaN cell size is turned away together with zero and negative
    // ones.
    if (n < 4 || !(prm.cell > 0.0)) return chains;

    // Cells: points sorted by cell key.
    const auto key = [&](const Vec2& p) {
        // floor keeps cells equally wide across zero, where truncation would merge -0.5 and 0.5.
        // The column fills the upper 32 bits and the row the lower 32; masking stops a negative
        // row from spilling into the column.
        const std::int64_t ix = static_cast<std::int64_t>(std::floor(p.x() / prm.cell));
        const std::int64_t iy = static_cast<std::int64_t>(std::floor(p.y() / prm.cell));
        return (ix << 32) ^ (iy & 0xffffffffLL);
    };
    std::vector<std::int64_t> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = key(pts[i]);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Ties go by point index, so the order does not depend on the sort's treatment of equal keys.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
    struct Cell {
        std::int64_t ix, iy;
        Vec2 centre;
        double weight;
        int first, count;  // into order
    };
    std::vector<Cell> cells;
    std::unordered_map<std::int64_t, int> cellOf;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        Vec2 c = Vec2::Zero();
        double ws = 0.0;
        while (j < n && keys[order[j]] == keys[order[i]]) {
            c += w[order[j]] * pts[order[j]];
            ws += w[order[j]];
            ++j;
        }
        const Vec2& p = pts[order[i]];
        // The centre is the weighted mean of the cell's points, or its first point when they carry
        // no weight.
        Cell cell{static_cast<std::int64_t>(std::floor(p.x() / prm.cell)), static_cast<std::int64_t>(std::floor(p.y() / prm.cell)),
                  ws > 0.0 ? Vec2(c / ws) : p, ws, static_cast<int>(i), static_cast<int>(j - i)};
        cellOf[keys[order[i]]] = static_cast<int>(cells.size());
        cells.push_back(cell);
        i = j;
    }
    const int nc = static_cast<int>(cells.size());
    std::vector<std::vector<int>> nbr(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c)
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                if (!dx && !dy) continue;
                const std::int64_t k = ((cells[c].ix + dx) << 32) ^ ((cells[c].iy + dy) & 0xffffffffLL);
                auto it = cellOf.find(k);
                if (it != cellOf.end()) nbr[c].push_back(it->second);
            }
    for (auto& v : nbr) std::sort(v.begin(), v.end());

    double totalWeight = 0.0;
    for (const Cell& c : cells) totalWeight += c.weight;
    std::vector<int> comp(static_cast<size_t>(nc), -1);
    for (int s = 0; s < nc; ++s) {
        if (comp[s] >= 0) continue;
        // Piece by breadth-first search.
        std::vector<int> piece{s};
        comp[s] = s;
        for (size_t i = 0; i < piece.size(); ++i)
            for (int h : nbr[piece[i]])
                if (comp[h] < 0) {
                    comp[h] = s;
                    piece.push_back(h);
                }
        double pw = 0.0;
        for (int c : piece) pw += cells[c].weight;
        // Pieces with too little weight or under four cells are dropped. Their cells stay marked
        // in comp, so the outer loop does not start from them again.
        if (pw < prm.minShare * totalWeight || piece.size() < 4) continue;

        // Spanning tree (Prim, shortest links first).
        std::unordered_map<int, int> local;
        for (size_t i = 0; i < piece.size(); ++i) local[piece[i]] = static_cast<int>(i);
        const int np = static_cast<int>(piece.size());
        std::vector<std::vector<std::pair<int, double>>> tree(static_cast<size_t>(np));
        {
            std::vector<char> in(static_cast<size_t>(np), 0);
            using Item = std::tuple<double, int, int>;
            // The smallest link comes out first. A cell may be queued several times; the first
            // removal links it to the tree and later ones are skipped. The root has no link, shown
            // by from = -1.
            std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
            pq.push({0.0, 0, -1});
            while (!pq.empty()) {
                auto [d, u, from] = pq.top();
                pq.pop();
                if (in[u]) continue;
                in[u] = 1;
                if (from >= 0) {
                    tree[u].push_back({from, d});
                    tree[from].push_back({u, d});
                }
                for (int h : nbr[piece[u]]) {
                    const int v = local[h];
                    if (!in[v]) pq.push({(cells[piece[u]].centre - cells[h].centre).norm(), v, u});
                }
            }
        }
        // Longest path of the tree.
        const auto farthest = [&](int from, std::vector<double>& dist, std::vector<int>& parent) {
            dist.assign(static_cast<size_t>(np), -1.0);
            parent.assign(static_cast<size_t>(np), -1);
            std::vector<int> stack{from};
            dist[from] = 0.0;
            int best = from;
            while (!stack.empty()) {
                const int u = stack.back();
                stack.pop_back();
                if (dist[u] > dist[best]) best = u;
                for (auto [v, d] : tree[u])
                    if (dist[v] < 0.0) {
                        dist[v] = dist[u] + d;
                        parent[v] = u;
                        stack.push_back(v);
                    }
            }
            return best;
        };
        std::vector<double> dist;
        std::vector<int> parent;
        // In a tree, the node farthest from any start is one end of a longest path, and the node
        // farthest from that end is the other. The second call also leaves the parent links that
        // lead from b back to a.
        const int a = farthest(0, dist, parent);
        const int b = farthest(a, dist, parent);
        std::vector<int> path;
        for (int u = b; u >= 0; u = parent[u]) path.push_back(u);
        const double pathLength = dist[b];
        const Vec2 ea = cells[piece[a]].centre, eb = cells[piece[b]].centre;
        // The tree cuts a ring at some link, which leaves the path's ends close together. With
        // cell = 1, ends 2 apart on a path of length 30 count as closed; the length test keeps
        // short blobs open.
        const bool closed = (ea - eb).norm() <= 3.0 * prm.cell && pathLength > 8.0 * prm.cell;
        if (path.size() < 3) continue;

        // Path positions, smoothed, with their arc lengths.
        const int L = static_cast<int>(path.size());
        std::vector<Vec2> pp(static_cast<size_t>(L));
        for (int i = 0; i < L; ++i) {
            Vec2 acc = Vec2::Zero();
            int cnt = 0;
            // Averages up to five nodes to remove the zigzag of the cell centres. Closed paths
            // wrap round; the end node of an open path averages only three, which pulls it
            // inwards.
            for (int k = -2; k <= 2; ++k) {
                int j = i + k;
                if (closed)
                    j = (j + L) % L;
                else if (j < 0 || j >= L)
                    continue;
                acc += cells[piece[path[j]]].centre;
                ++cnt;
            }
            pp[i] = acc / cnt;
        }
        std::vector<double> arc(static_cast<size_t>(L) + 1, 0.0);
        for (int i = 1; i < L; ++i) arc[i] = arc[i - 1] + (pp[i] - pp[i - 1]).norm();
        // The extra entry holds the length including the closing link from the last node to the
        // first.
        arc[L] = arc[L - 1] + (closed ? (pp[0] - pp[L - 1]).norm() : 0.0);
        const double total = closed ? arc[L] : arc[L - 1];
        if (!(total > 0.0)) continue;

        // Each cell's nearest path node along the tree.
        std::vector<int> pathIndex(static_cast<size_t>(np), -1);
        std::vector<int> queue;
        for (int i = 0; i < L; ++i) {
            pathIndex[path[i]] = i;
            queue.push_back(path[i]);
        }
        // Spreads outwards from the path, so each side branch takes the index of the path node it
        // hangs from.
        for (size_t i = 0; i < queue.size(); ++i)
            for (auto [v, d] : tree[queue[i]])
                if (pathIndex[v] < 0) {
                    pathIndex[v] = pathIndex[queue[i]];
                    queue.push_back(v);
                }

        Chain ch;
        for (int ci = 0; ci < np; ++ci) {
            const Cell& cell = cells[piece[ci]];
            const int k = pathIndex[ci];
            for (int q = cell.first; q < cell.first + cell.count; ++q) {
                const int pi = order[q];
                // Projection on the two path segments at node k.
                double bestT = arc[k], bestD = (pts[pi] - pp[k]).squaredNorm();
                // The node itself is the first candidate; a segment replaces it only when strictly
                // closer. An open path can yield arc lengths below 0 or above total here, which
                // are rescaled further down.
                for (int s2 : {k - 1, k}) {
                    int i0 = s2, i1 = s2 + 1;
                    if (closed) {
                        i0 = (i0 + L) % L;
                        i1 = (i1 + L) % L;
                    } else if (i0 < 0 || i1 >= L) {
                        continue;
                    }
                    const Vec2 seg = pp[i1] - pp[i0];
                    const double len2 = seg.squaredNorm();
                    if (len2 <= 0.0) continue;
                    // The end segments of an open path reach past its ends.
                    const double lo = (!closed && i0 == 0) ? -1e9 : 0.0, hi = (!closed && i1 == L - 1) ? 1e9 : 1.0;
                    const double u = std::clamp((pts[pi] - pp[i0]).dot(seg) / len2, lo, hi);
                    const double d = (pts[pi] - (pp[i0] + u * seg)).squaredNorm();
                    if (d < bestD) {
                        bestD = d;
                        const double a0 = (closed && s2 < 0) ? arc[L - 1] : arc[i0];
                        bestT = a0 + u * std::sqrt(len2);
                    }
                }
                ch.points.push_back(pi);
                ch.t.push_back(closed ? Wrap(bestT / total) : bestT);
            }
        }
        if (!closed) {
            // The curve spans the points' extent along the path, the
            // outermost thousandth at each end left out.
            std::vector<double> sorted(ch.t);
            std::sort(sorted.begin(), sorted.end());
            // With 5000 points k = 5, so five parameters at each end are clamped to 0 or 1; below
            // 1000 points none is left out. With lo = -1 and hi = 19, arc length 9 becomes 0.5.
            const size_t k = sorted.size() / 1000;
            const double lo = sorted[k], hi = sorted[sorted.size() - 1 - k];
            if (!(hi > lo)) continue;
            for (double& t : ch.t) t = std::clamp((t - lo) / (hi - lo), 0.0, 1.0);
        }
        // A path of length 50 with cell = 1 and controlSpacing = 3 gets 17 control points. The
        // minimum is 4 when open and 6 when closed, and maxControlPoints must not lie below it.
        const int m = std::clamp(static_cast<int>(std::ceil(total / (prm.controlSpacing * prm.cell))), closed ? 6 : 4,
                                 prm.maxControlPoints);
        ch.curve = MakeCurve(m, closed);
        Refit(ch, pts, w, prm.smoothing, 4);
        chains.push_back(std::move(ch));
    }
    // Sorted by number of points, not by length; the first point index settles ties, and it
    // differs between chains because a point belongs to one cell.
    std::sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) {
        return a.points.size() != b.points.size() ? a.points.size() > b.points.size() : a.points.front() < b.points.front();
    });
    return chains;
}

// ex and ey are used as given, so their lengths scale the curve. A closed curve is written with
// its repeated control points and unclamped knots. The end points and the box are updated last,
// once the control points are in place.
void ToBCurve(const Curve& c, const Eigen::Vector3d& origin, const Eigen::Vector3d& ex, const Eigen::Vector3d& ey,
              ReBCurve& out)
{
    ReBCurve* curve = &out;
    curve->SetDegree(c.degree);
    curve->SetNumOfKnots(static_cast<int>(c.knots.size()));
    for (size_t i = 0; i < c.knots.size(); ++i) curve->SetKnotAt(static_cast<int>(i), c.knots[i]);
    curve->SetNumOfCtrlPnts(static_cast<int>(c.ctrl.size()));
    for (size_t i = 0; i < c.ctrl.size(); ++i) {
        const Eigen::Vector3d p = origin + c.ctrl[i].x() * ex + c.ctrl[i].y() * ey;
        curve->SetCtrlPntAt(static_cast<int>(i), ReCPoint(p.x(), p.y(), p.z(), 1.0));
    }
    curve->GetBeginPntAndEndPnt();
    curve->CalculateBox();
}

}  // namespace ReProfileCurve
