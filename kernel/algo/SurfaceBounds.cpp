// Fitted surfaces bounded to their points (see SurfaceBounds.h).
#include "kernel/algo/SurfaceBounds.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <type_traits>

#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReNurbsBasis.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/CurvePieces.h"
#include "kernel/algo/SurfaceClosestPoint.h"

namespace {

using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;

constexpr double kFull = 2.0 * std::numbers::pi;

Vec3 Ev(const RePoint<double>& p)
{
    return {p[0], p[1], p[2]};
}

Vec3 Ev(const ReVector<double>& v)
{
    return {v[0], v[1], v[2]};
}

RePoint<double> Pt(const Vec3& v)
{
    return RePoint<double>(v.x(), v.y(), v.z());
}

ReVector<double> Vc(const Vec3& v)
{
    return ReVector<double>(v.x(), v.y(), v.z());
}

// A unit vector across n: `hint` made perpendicular to n, else any.
Vec3 Across(const Vec3& n, const Vec3& hint)
{
    Vec3 a = hint - n * n.dot(hint);
    if (a.norm() < 1e-9) {
        const Vec3 other = std::abs(n.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
        a = other - n * n.dot(other);
    }
    return a.normalized();
}

// The smallest arc of the circle holding every angle: its start and its
// length (radians, start in [0, 2 pi)).
struct Arc {
    double start = 0.0;
    double sweep = kFull;
};

Arc CoveringArc(std::vector<double> angles)
{
    Arc arc;
    if (angles.empty()) return arc;
    for (double& a : angles) {
        a = std::fmod(a, kFull);
        if (a < 0.0) a += kFull;
    }
    std::sort(angles.begin(), angles.end());
    // The widest gap between neighbours (the last one wraps round).
    double gap = angles.front() + kFull - angles.back();
    std::size_t after = 0;
    for (std::size_t i = 1; i < angles.size(); ++i)
        if (angles[i] - angles[i - 1] > gap) {
            gap = angles[i] - angles[i - 1];
            after = i;
        }
    arc.start = angles[after];
    arc.sweep = kFull - gap;
    return arc;
}

// The arc grown by `grow` radians on each side; the whole turn once the
// gap left is no wider than the growth.
Arc Grown(Arc arc, double grow)
{
    if (!(arc.sweep + 2.0 * grow < kFull)) return Arc{};
    arc.start -= grow;
    arc.sweep += 2.0 * grow;
    return arc;
}

// The frame's first axis turned about n by `angle`.
Vec3 Turned(const Vec3& a, const Vec3& n, double angle)
{
    return std::cos(angle) * a + std::sin(angle) * n.cross(a);
}

void SetFrame(ReQuadric& q, const Vec3& axis, const Vec3& first)
{
    q.SetAxes(Vc(first), Vc(axis.cross(first)));
}

// --- plane ----------------------------------------------------------------------------------

// 2D convex hull (monotone chain), counter-clockwise.
std::vector<Vec2> Hull(std::vector<Vec2> p)
{
    std::sort(p.begin(), p.end(), [](const Vec2& a, const Vec2& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    if (p.size() < 3) return p;
    std::vector<Vec2> h(2 * p.size());
    std::size_t k = 0;
    const auto cross = [](const Vec2& o, const Vec2& a, const Vec2& b) {
        return (a - o).x() * (b - o).y() - (a - o).y() * (b - o).x();
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

struct Rect {
    Vec2 dir{1, 0};  // first side's direction in the plane frame
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    double Area() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]); }
};

Rect RectAlong(const std::vector<Vec2>& pts, const Vec2& dir)
{
    Rect r;
    r.dir = dir.normalized();
    const Vec2 across(-r.dir.y(), r.dir.x());
    r.lo[0] = r.lo[1] = 1e300;
    r.hi[0] = r.hi[1] = -1e300;
    for (const Vec2& p : pts) {
        const double s = p.dot(r.dir), t = p.dot(across);
        r.lo[0] = std::min(r.lo[0], s);
        r.hi[0] = std::max(r.hi[0], s);
        r.lo[1] = std::min(r.lo[1], t);
        r.hi[1] = std::max(r.hi[1], t);
    }
    return r;
}

// Triangles' images in a flat frame marked on a grid of cells: a region's
// footprint in a plane or in a surface's parameters.  The columns may wrap
// round (an angle all the way round): column w is column 0 again.
struct CellGrid {
    Vec2 low{0, 0};
    double cu = 1.0, cv = 1.0;  // a cell's sides
    int w = 0, h = 0;
    bool wrap = false;
    std::vector<char> mark;

    // The cell of column i, row j: wrapped or clamped into the grid.
    std::size_t Index(int i, int j) const
    {
        i = wrap ? ((i % w) + w) % w : std::clamp(i, 0, w - 1);
        j = std::clamp(j, 0, h - 1);
        return static_cast<std::size_t>(j) * w + i;
    }
    int Column(double x) const { return static_cast<int>(std::floor((x - low.x()) / cu)); }
    int Row(double y) const { return static_cast<int>(std::floor((y - low.y()) / cv)); }
};

// Marks every cell a triangle's edge passes through (sampled at half cells)
// and every cell whose centre lies inside a triangle.
void MarkTriangles(CellGrid& g, const std::vector<Vec2>& flat, const std::vector<std::array<int, 3>>& triangles)
{
    g.mark.assign(static_cast<std::size_t>(g.w) * g.h, 0);
    const double step = 0.5 * std::min(g.cu, g.cv);
    for (const std::array<int, 3>& t : triangles) {
        const Vec2 &a = flat[static_cast<std::size_t>(t[0])], &b = flat[static_cast<std::size_t>(t[1])],
                   &c = flat[static_cast<std::size_t>(t[2])];
        for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
            const int steps = 1 + static_cast<int>((q - p).norm() / step);
            for (int k = 0; k <= steps; ++k) {
                const Vec2 m = p + (q - p) * (static_cast<double>(k) / steps);
                g.mark[g.Index(g.Column(m.x()), g.Row(m.y()))] = 1;
            }
        }
        const double area = (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
        if (area == 0.0) continue;
        const Vec2 lo = a.cwiseMin(b).cwiseMin(c), hi = a.cwiseMax(b).cwiseMax(c);
        const int i0 = g.wrap ? g.Column(lo.x()) : std::max(g.Column(lo.x()), 0);
        const int i1 = g.wrap ? g.Column(hi.x()) : std::min(g.Column(hi.x()), g.w - 1);
        const int j0 = std::max(g.Row(lo.y()), 0), j1 = std::min(g.Row(hi.y()), g.h - 1);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                const Vec2 m = g.low + Vec2((i + 0.5) * g.cu, (j + 0.5) * g.cv);
                const auto side = [&](const Vec2& p, const Vec2& q) {
                    return ((q - p).x() * (m - p).y() - (q - p).y() * (m - p).x()) / area;
                };
                if (side(a, b) >= 0.0 && side(b, c) >= 0.0 && side(c, a) >= 0.0) g.mark[g.Index(i, j)] = 1;
            }
    }
}

// The marks grown: every cell whose centre lies within `grow` of a marked
// cell's centre.
std::vector<char> GrownMarks(const CellGrid& g, double grow)
{
    const int ri = static_cast<int>(std::floor(grow / g.cu)), rj = static_cast<int>(std::floor(grow / g.cv));
    std::vector<Eigen::Vector2i> disc;
    for (int dj = -rj; dj <= rj; ++dj)
        for (int di = -ri; di <= ri; ++di)
            if (std::hypot(di * g.cu, dj * g.cv) <= grow) disc.emplace_back(di, dj);
    std::vector<char> grown(g.mark.size(), 0);
    for (int j = 0; j < g.h; ++j)
        for (int i = 0; i < g.w; ++i) {
            if (!g.mark[static_cast<std::size_t>(j) * g.w + i]) continue;
            for (const Eigen::Vector2i& d : disc) {
                const int x = i + d.x(), y = j + d.y();
                if (y < 0 || y >= g.h || (!g.wrap && (x < 0 || x >= g.w))) continue;
                grown[g.Index(x, y)] = 1;
            }
        }
    return grown;
}

// The outline of triangles in the plane's frame (o, u, v) grown by the
// margin: the triangles are marked on a grid of square cells, the marks
// grown by the margin, and the borders of the marked cells traced and
// simplified.  False (no outline) when the grown triangles fall into more
// than one piece or cover nearly their whole rectangle.
bool PlaneOutline(const std::vector<Vec3>& pts, const std::vector<std::array<int, 3>>& triangles, const Vec3& o,
                  const Vec3& u, const Vec3& v, double margin, std::vector<std::vector<Vec2>>& loops)
{
    loops.clear();
    std::vector<Vec2> flat;
    flat.reserve(pts.size());
    Eigen::AlignedBox2d box;
    for (const Vec3& p : pts) {
        flat.emplace_back((p - o).dot(u), (p - o).dot(v));
        box.extend(flat.back());
    }
    const double longer = box.sizes().maxCoeff();
    if (triangles.empty() || !(longer > 0.0)) return false;
    double cell = margin > 0.0 ? std::min(0.5 * margin, longer / 250.0) : longer / 250.0;
    cell = std::max({cell, margin / 8.0, longer / 1024.0});
    // The border is simplified within a fifth of the margin (half a cell
    // at least): a few edges a plane's face is built on, within about half a
    // margin more of the region than the margin itself.
    const double tolerance = std::max(0.2 * margin, 0.5 * cell);
    // A point of a triangle lies in a marked cell; a point within the margin
    // of it lies in a cell whose centre is within the margin and 1.5 cells
    // of a marked centre.  (The border through the middles of the cells'
    // sides moves it by about half a cell more, its simplification by the
    // tolerance: the growth takes what the tolerance adds past half a cell.)
    const double grow = margin + 1.5 * cell + (tolerance - 0.5 * cell);
    CellGrid grid;
    grid.low = box.min() - Vec2::Constant(grow + 2.0 * cell);
    grid.cu = grid.cv = cell;
    grid.w = static_cast<int>(std::ceil((box.sizes().x() + 2.0 * (grow + 2.0 * cell)) / cell)) + 1;
    grid.h = static_cast<int>(std::ceil((box.sizes().y() + 2.0 * (grow + 2.0 * cell)) / cell)) + 1;
    MarkTriangles(grid, flat, triangles);
    std::vector<char> grown = GrownMarks(grid, grow);
    const int w = grid.w, h = grid.h;
    const Vec2 low = grid.low;
    const auto in = [&](int i, int j) {
        return i >= 0 && j >= 0 && i < w && j < h && grown[static_cast<std::size_t>(j) * w + i] != 0;
    };
    // Cells touching only at a corner would make a border that meets
    // itself there: the two other cells of the square are taken too.
    for (bool again = true; again;) {
        again = false;
        for (int j = 0; j + 1 < h; ++j)
            for (int i = 0; i + 1 < w; ++i) {
                const bool a = in(i, j), b = in(i + 1, j), c = in(i, j + 1), d = in(i + 1, j + 1);
                if ((a && d && !b && !c) || (b && c && !a && !d)) {
                    grown[static_cast<std::size_t>(j) * w + i] = grown[static_cast<std::size_t>(j) * w + i + 1] = 1;
                    grown[static_cast<std::size_t>(j + 1) * w + i] = grown[static_cast<std::size_t>(j + 1) * w + i + 1] = 1;
                    again = true;
                }
            }
    }
    // The borders between taken and free cells, the taken cell on the left:
    // outer borders run counter-clockwise, holes clockwise.
    const int cw = w + 1;
    std::vector<int> next(static_cast<std::size_t>(cw) * (h + 1), -1);
    const auto corner = [&](int i, int j) { return j * cw + i; };
    std::size_t edges = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            if (!in(i, j)) continue;
            const auto link = [&](int from, int to) {
                next[static_cast<std::size_t>(from)] = to;
                ++edges;
            };
            if (!in(i, j - 1)) link(corner(i, j), corner(i + 1, j));
            if (!in(i + 1, j)) link(corner(i + 1, j), corner(i + 1, j + 1));
            if (!in(i, j + 1)) link(corner(i + 1, j + 1), corner(i, j + 1));
            if (!in(i - 1, j)) link(corner(i, j + 1), corner(i, j));
        }
    std::vector<std::vector<Vec2>> traced;
    for (std::size_t start = 0; start < next.size(); ++start) {
        if (next[start] < 0) continue;
        std::vector<Vec2> loop;
        for (int k = static_cast<int>(start); next[static_cast<std::size_t>(k)] >= 0;) {
            const int to = next[static_cast<std::size_t>(k)];
            next[static_cast<std::size_t>(k)] = -1;
            // The middle of the cell side: a staircase of cells becomes the
            // straight line it stands for.
            const Vec2 p = low + cell * Vec2(0.5 * (k % cw + to % cw), 0.5 * (k / cw + to / cw));
            // Only the points where the border turns.
            if (loop.size() >= 2) {
                const Vec2 d1 = loop.back() - loop[loop.size() - 2], d2 = p - loop.back();
                if (std::abs(d1.x() * d2.y() - d1.y() * d2.x()) < 1e-12 * cell * cell) loop.back() = p;
                else loop.push_back(p);
            } else {
                loop.push_back(p);
            }
            k = to;
        }
        if (loop.size() >= 3) traced.push_back(std::move(loop));
    }
    // Simplified within the tolerance (Douglas-Peucker on the open chain
    // from the first corner round to itself).
    const auto simplify = [&](const std::vector<Vec2>& loop, double within) {
        std::vector<Vec2> chain = loop;
        chain.push_back(loop.front());
        std::vector<char> keep(chain.size(), 0);
        keep.front() = keep.back() = 1;
        // The corner farthest from the first splits the loop in two.
        std::size_t far = 0;
        for (std::size_t i = 1; i + 1 < chain.size(); ++i)
            if ((chain[i] - chain[0]).squaredNorm() > (chain[far] - chain[0]).squaredNorm()) far = i;
        keep[far] = 1;
        std::vector<std::pair<std::size_t, std::size_t>> spans{{0, far}, {far, chain.size() - 1}};
        while (!spans.empty()) {
            const auto [a, b] = spans.back();
            spans.pop_back();
            if (b <= a + 1) continue;
            const Vec2 d = chain[b] - chain[a];
            double worst = -1.0;
            std::size_t at = a;
            for (std::size_t i = a + 1; i < b; ++i) {
                const Vec2 e = chain[i] - chain[a];
                const double off = d.norm() > 0.0 ? std::abs(d.x() * e.y() - d.y() * e.x()) / d.norm() : e.norm();
                if (off > worst) {
                    worst = off;
                    at = i;
                }
            }
            if (worst > within) {
                keep[at] = 1;
                spans.push_back({a, at});
                spans.push_back({at, b});
            }
        }
        std::vector<Vec2> out;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            if (keep[i]) out.push_back(chain[i]);
        return out;
    };
    const auto signedArea = [](const std::vector<Vec2>& loop) {
        double a = 0.0;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const Vec2 &p = loop[i], &q = loop[(i + 1) % loop.size()];
            a += p.x() * q.y() - p.y() * q.x();
        }
        return 0.5 * a;
    };
    // Whether two edges of the loops cross (or touch away from their shared
    // corner): the simplification cut across a narrow neck or gap.
    const auto crossing = [](const std::vector<std::vector<Vec2>>& all) {
        struct Edge {
            Vec2 p, q;
            std::size_t loop, index, count;
        };
        std::vector<Edge> edges;
        for (std::size_t l = 0; l < all.size(); ++l)
            for (std::size_t i = 0; i < all[l].size(); ++i)
                edges.push_back({all[l][i], all[l][(i + 1) % all[l].size()], l, i, all[l].size()});
        const auto cross = [](const Vec2& a, const Vec2& b, const Vec2& c) {
            return (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
        };
        for (std::size_t i = 0; i < edges.size(); ++i)
            for (std::size_t j = i + 1; j < edges.size(); ++j) {
                const Edge &e = edges[i], &f = edges[j];
                if (e.loop == f.loop && ((e.index + 1) % e.count == f.index || (f.index + 1) % f.count == e.index))
                    continue;  // neighbours share a corner
                const double d1 = cross(e.p, e.q, f.p), d2 = cross(e.p, e.q, f.q);
                const double d3 = cross(f.p, f.q, e.p), d4 = cross(f.p, f.q, e.q);
                if (d1 == 0.0 && d2 == 0.0) {
                    // On one line: crossing where they overlap.
                    const Vec2 d = e.q - e.p;
                    const double a = (f.p - e.p).dot(d), b = (f.q - e.p).dot(d);
                    if (std::max(a, b) >= 0.0 && std::min(a, b) <= d.squaredNorm()) return true;
                    continue;
                }
                if (((d1 <= 0.0 && d2 >= 0.0) || (d1 >= 0.0 && d2 <= 0.0)) &&
                    ((d3 <= 0.0 && d4 >= 0.0) || (d3 >= 0.0 && d4 <= 0.0)))
                    return true;
            }
        return false;
    };
    // The coarsest simplification whose loops stay apart, down to half a cell.
    std::vector<std::vector<Vec2>> simplified;
    for (double within = tolerance;; within = std::max(0.5 * within, 0.5 * cell)) {
        simplified.clear();
        for (const std::vector<Vec2>& loop : traced) simplified.push_back(simplify(loop, within));
        if (within <= 0.5 * cell || !crossing(simplified)) break;
    }
    int outer = -1;
    double covered = 0.0;
    for (std::vector<Vec2>& simple : simplified) {
        if (simple.size() < 3) continue;
        const double a = signedArea(simple);
        covered += a;
        if (a > 0.0) {
            if (outer >= 0) return false;  // pieces apart: the rectangle holds them
            outer = static_cast<int>(loops.size());
        }
        loops.push_back(std::move(simple));
    }
    if (outer < 0) {
        loops.clear();
        return false;
    }
    std::swap(loops[0], loops[static_cast<std::size_t>(outer)]);
    // Nearly the whole rectangle: the rectangle says it more simply.
    const double rectangle = (box.sizes().x() + 2.0 * margin) * (box.sizes().y() + 2.0 * margin);
    if (covered >= 0.97 * rectangle) {
        loops.clear();
        return false;
    }
    return true;
}

bool BoundPlane(ReQuadricPlane& plane, const std::vector<Vec3>& pts, const std::vector<std::array<int, 3>>& triangles,
                double margin, std::vector<std::vector<RePoint<double>>>& outline)
{
    if (Ev(plane.m_Normal).norm() < 1e-12) return false;
    const Vec3 n = Ev(plane.m_Normal).normalized(), o = Ev(plane.m_Origin);
    // The model axis lying most in the plane gives the preferred side.
    Vec3 axis = Vec3::UnitX();
    for (const Vec3& e : {Vec3(Vec3::UnitY()), Vec3(Vec3::UnitZ())})
        if (std::abs(e.dot(n)) < std::abs(axis.dot(n))) axis = e;
    const Vec3 a = Across(n, axis), b = n.cross(a);
    std::vector<Vec2> flat;
    flat.reserve(pts.size());
    for (const Vec3& p : pts) flat.emplace_back((p - o).dot(a), (p - o).dot(b));
    const Rect along = RectAlong(flat, Vec2(1, 0));
    // The smallest rectangle has a side on the hull.
    Rect best = along;
    const std::vector<Vec2> hull = Hull(flat);
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const Vec2 d = hull[(i + 1) % hull.size()] - hull[i];
        if (d.norm() == 0.0) continue;
        const Rect r = RectAlong(hull, d);
        if (r.Area() < best.Area()) best = r;
    }
    const Rect& use = best.Area() < 0.97 * along.Area() ? best : along;
    const Vec3 u = use.dir.x() * a + use.dir.y() * b, v = n.cross(u);
    const double s[4] = {use.lo[0] - margin, use.hi[0] + margin, use.hi[0] + margin, use.lo[0] - margin};
    const double t[4] = {use.lo[1] - margin, use.lo[1] - margin, use.hi[1] + margin, use.hi[1] + margin};
    for (int k = 0; k < 4; ++k) plane.m_Corners[k] = Pt(o + s[k] * u + t[k] * v);
    SetFrame(plane, n, u);
    outline.clear();
    std::vector<std::vector<Vec2>> loops;
    if (PlaneOutline(pts, triangles, o, u, v, margin, loops))
        for (const std::vector<Vec2>& loop : loops) {
            outline.emplace_back();
            for (const Vec2& q : loop) outline.back().push_back(Pt(o + q.x() * u + q.y() * v));
        }
    return true;
}

// --- cylinder and cone -----------------------------------------------------------------------

// Positions along the axis and angles about it from the first axis.
void AxialAndAngles(const std::vector<Vec3>& pts, const Vec3& o, const Vec3& d, const Vec3& a, double& lo,
                    double& hi, std::vector<double>& angles)
{
    const Vec3 b = d.cross(a);
    lo = 1e300;
    hi = -1e300;
    angles.clear();
    angles.reserve(pts.size());
    for (const Vec3& p : pts) {
        const Vec3 q = p - o;
        const double t = q.dot(d);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
        angles.push_back(std::atan2(q.dot(b), q.dot(a)));
    }
}

bool BoundCylinder(ReQuadricCylinder& cyl, const std::vector<Vec3>& pts, double margin)
{
    if (!(cyl.m_dRadius > 0.0) || Ev(cyl.m_Axis).norm() < 1e-12) return false;
    const Vec3 d = Ev(cyl.m_Axis).normalized(), o = Ev(cyl.m_Origin), a = Across(d, Ev(cyl.m_AxisA));
    double lo = 0, hi = 0;
    std::vector<double> angles;
    AxialAndAngles(pts, o, d, a, lo, hi, angles);
    const Arc arc = Grown(CoveringArc(angles), margin / cyl.m_dRadius);
    cyl.m_Origin = Pt(o + (lo - margin) * d);
    cyl.m_dLength = hi - lo + 2.0 * margin;
    cyl.m_dSweepAngle = arc.sweep;
    SetFrame(cyl, d, arc.sweep < kFull ? Turned(a, d, arc.start) : a);
    return true;
}

bool BoundCone(ReQuadricCone& cone, const std::vector<Vec3>& pts, double margin)
{
    const double ca = std::cos(cone.m_dHalfAngle), sa = std::sin(cone.m_dHalfAngle);
    if (!(ca > 0.0) || !(sa > 0.0) || Ev(cone.m_Axis).norm() < 1e-12) return false;
    const Vec3 d = Ev(cone.m_Axis).normalized(), o = Ev(cone.m_Origin), a = Across(d, Ev(cone.m_AxisA));
    const Vec3 b = d.cross(a);
    // Each point's foot on the side, measured along the side from the base
    // circle (the radius falls along the axis).  A point's position along
    // the axis would not do: on a flat cone the side runs nearly across
    // the axis, and the scan's noise along the axis would reach tan(angle)
    // times as far along the side.
    double lo = 1e300, hi = -1e300;
    std::vector<double> angles;
    angles.reserve(pts.size());
    for (const Vec3& p : pts) {
        const Vec3 q = p - o;
        const double t = q.dot(d), rho = (q - t * d).norm();
        const double s = t * ca + (cone.m_dBaseRadius - rho) * sa;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
        angles.push_back(std::atan2(q.dot(b), q.dot(a)));
    }
    // The margin runs along the side; the apex ends the surface.
    const double apex = cone.m_dBaseRadius / sa;
    const double from = lo - margin, to = std::min(hi + margin, apex);
    if (!(to > from)) return false;
    // The arc grown by the margin on the widest circle: nowhere further.
    const double wide = cone.m_dBaseRadius - from * sa;
    const Arc arc = wide > 0.0 ? Grown(CoveringArc(angles), margin / wide) : Arc{};
    cone.m_Origin = Pt(o + from * ca * d);
    cone.m_dBaseRadius = wide;
    cone.m_dHeight = (to - from) * ca;
    cone.m_dTopRadius = std::max(0.0, wide - (to - from) * sa);
    cone.m_dSweepAngle = arc.sweep;
    SetFrame(cone, d, arc.sweep < kFull ? Turned(a, d, arc.start) : a);
    return true;
}

// --- sphere ------------------------------------------------------------------------------------

struct SpherePiece {
    Vec3 pole = Vec3::UnitZ();
    Vec3 first = Vec3::UnitX();
    double polarStart = 0.0, polarEnd = std::numbers::pi;
    Arc arc;
    // Share of the whole sphere's area.
    double Area() const { return arc.sweep / kFull * 0.5 * (std::cos(polarStart) - std::cos(polarEnd)); }
};

SpherePiece PieceAbout(const std::vector<Vec3>& dirs, const Vec3& pole, const Vec3& hint, double r, double margin)
{
    SpherePiece piece;
    piece.pole = pole;
    const Vec3 a = Across(pole, hint), b = pole.cross(a);
    double lo = std::numbers::pi, hi = 0.0;
    std::vector<double> angles;
    angles.reserve(dirs.size());
    for (const Vec3& u : dirs) {
        const double polar = std::acos(std::clamp(u.dot(pole), -1.0, 1.0));
        lo = std::min(lo, polar);
        hi = std::max(hi, polar);
        angles.push_back(std::atan2(u.dot(b), u.dot(a)));
    }
    piece.polarStart = std::max(0.0, lo - margin / r);
    piece.polarEnd = std::min(std::numbers::pi, hi + margin / r);
    // The arc about the pole, grown by the margin on the widest circle.
    const double ring = piece.polarStart <= 0.5 * std::numbers::pi && piece.polarEnd >= 0.5 * std::numbers::pi
                            ? r
                            : r * std::max(std::sin(piece.polarStart), std::sin(piece.polarEnd));
    const Arc covering = CoveringArc(angles);
    piece.arc = ring > 0.0 ? Grown(covering, margin / ring) : Arc{};
    piece.first = piece.arc.sweep < kFull ? Turned(a, pole, piece.arc.start) : a;
    return piece;
}

bool BoundSphere(ReQuadricSphere& sphere, const std::vector<Vec3>& pts, double margin)
{
    const double r = sphere.m_dRadius;
    if (!(r > 0.0)) return false;
    const Vec3 c = Ev(sphere.m_Center);
    std::vector<Vec3> dirs;
    dirs.reserve(pts.size());
    Vec3 mean = Vec3::Zero();
    for (const Vec3& p : pts)
        if ((p - c).norm() > 0.0) {
            dirs.push_back((p - c).normalized());
            mean += dirs.back();
        }
    if (dirs.empty()) return false;
    mean /= static_cast<double>(dirs.size());
    // Candidate poles: the fit's own, the points' mean direction (a cap),
    // and the direction across which the directions spread least (the
    // axis of a band or a cap).
    std::vector<Vec3> poles;
    if (Ev(sphere.m_Pole).norm() > 1e-12) poles.push_back(Ev(sphere.m_Pole).normalized());
    if (mean.norm() > 1e-6) poles.push_back(mean.normalized());
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (const Vec3& u : dirs) cov += (u - mean) * (u - mean).transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
    if (eig.info() == Eigen::Success) {
        Vec3 k = eig.eigenvectors().col(0).normalized();
        if (k.dot(mean) < 0.0) k = -k;
        poles.push_back(k);
    }
    if (poles.empty()) poles.push_back(Vec3::UnitZ());
    SpherePiece best;
    bool have = false;
    for (const Vec3& pole : poles) {
        const SpherePiece piece = PieceAbout(dirs, pole, Ev(sphere.m_AxisA), r, margin);
        if (!have || piece.Area() < best.Area() - 1e-12) {
            best = piece;
            have = true;
        }
    }
    sphere.m_Pole = Vc(best.pole);
    sphere.m_dPolarStart = best.polarStart;
    sphere.m_dPolarEnd = best.polarEnd;
    sphere.m_dSweepAngle = best.arc.sweep;
    SetFrame(sphere, best.pole, best.first);
    return true;
}

// --- torus -------------------------------------------------------------------------------------

bool BoundTorus(ReTorusSurface& torus, const std::vector<Vec3>& pts, double margin)
{
    const double R = torus.m_dPathRadius, rho = torus.m_dProfileRadius;
    const Vec3 axis = Ev(torus.m_Axis.GetDirection());
    if (!(R > 0.0) || !(rho > 0.0) || axis.norm() < 1e-12) return false;
    const Vec3 d = axis.normalized(), c = Ev(torus.m_Center), a = Across(d, Ev(torus.m_AxisA)), b = d.cross(a);
    std::vector<double> about, profile;
    about.reserve(pts.size());
    profile.reserve(pts.size());
    for (const Vec3& p : pts) {
        const Vec3 q = p - c;
        const double z = q.dot(d);
        const Vec3 w = q - z * d;
        about.push_back(std::atan2(w.dot(b), w.dot(a)));
        // From the outward radial direction towards the axis direction.
        profile.push_back(std::atan2(z, w.norm() - R));
    }
    // The arc about the axis grown by the margin on the widest circle.
    const Arc sweep = Grown(CoveringArc(about), margin / (R + rho));
    Arc prof = Grown(CoveringArc(profile), margin / rho);
    // A profile circle wider than the path radius reaches across the axis,
    // and the surface turned from it cuts through itself: the arc keeps to
    // the outer side, off the axis by a thousandth of the torus's size.
    if (rho >= R) {
        const double edge = std::acos(std::clamp((0.001 * (R + rho) - R) / rho, -1.0, 1.0));
        if (prof.sweep >= kFull) {
            prof = Arc{-edge, 2.0 * edge};
        } else {
            // The arc from (-pi, pi], cut to [-edge, edge] or to its copy a
            // turn on; the longer piece is kept.
            double a = std::remainder(prof.start, kFull);
            Arc best{0.0, 0.0};
            for (const double shift : {0.0, kFull}) {
                const double lo = std::max(a, -edge + shift), hi = std::min(a + prof.sweep, edge + shift);
                if (hi - lo > best.sweep) best = Arc{lo, hi - lo};
            }
            if (!(best.sweep > 0.0)) return false;
            prof = best;
        }
    }
    torus.m_dSweepAngle = sweep.sweep;
    torus.m_dProfileStart = prof.sweep < kFull ? prof.start : 0.0;
    torus.m_dProfileSweep = prof.sweep;
    SetFrame(torus, d, sweep.sweep < kFull ? Turned(a, d, sweep.start) : a);
    return true;
}

// --- pieces of a curved surface ----------------------------------------------------------------

// A cylinder, cone, sphere or torus in its parameters: u the angle about its
// axis (or pole) from its first axis, v the length along the axis, along the
// cone's side, the angle from the pole or round the profile circle.  su and
// sv turn them into lengths no shorter than the surface's own, so that a
// footprint grown in them stays within that distance on the surface.
struct Curved {
    ObjectType kind = OT_UNKNOWN;
    Vec3 o, d, a, b;
    double su = 1.0, sv = 1.0;
    bool allRound = false;
    double ca = 0.0, sa = 0.0, base = 0.0;  // cone
    double R = 0.0, rho = 0.0, start = 0.0;  // torus (start, sweep: the profile arc's)
    double profileSweep = kFull;
    double r = 0.0;                          // sphere
    // A sweep's own parameters and cut (u along an extrusion's profile is
    // no angle: it has no seam).
    bool uAngle = true;
    std::function<Vec2(const Vec3&)> params;
    std::function<void(ReEntity&, double, double, double, double)> cut;
};

bool SweepFrame(const ReEntity& s, Curved& c);

bool CurvedFrame(const ReEntity& s, double margin, Curved& c)
{
    c.kind = s.GetObjectType();
    const auto frame = [&](const ReQuadric& q, const Vec3& axis, const Vec3& origin, double sweep) {
        if (axis.norm() < 1e-12) return false;
        c.d = axis.normalized();
        c.o = origin;
        c.a = Across(c.d, Ev(q.m_AxisA));
        c.b = c.d.cross(c.a);
        c.allRound = !(sweep < kFull - 1e-9);
        return true;
    };
    switch (c.kind) {
    case OT_QUADRICCYLINDER: {
        const auto& cyl = static_cast<const ReQuadricCylinder&>(s);
        c.su = cyl.m_dRadius;
        return c.su > 0.0 && frame(cyl, Ev(cyl.m_Axis), Ev(cyl.m_Origin), cyl.m_dSweepAngle);
    }
    case OT_QUADRICCONE: {
        const auto& cone = static_cast<const ReQuadricCone&>(s);
        c.ca = std::cos(cone.m_dHalfAngle);
        c.sa = std::sin(cone.m_dHalfAngle);
        c.base = cone.m_dBaseRadius;
        // The widest circle a piece may reach: the base, a margin further down the side.
        c.su = c.base + margin * c.sa;
        return c.ca > 0.0 && c.sa > 0.0 && c.base > 0.0 &&
               frame(cone, Ev(cone.m_Axis), Ev(cone.m_Origin), cone.m_dSweepAngle);
    }
    case OT_QUADRICSPHERE: {
        const auto& sphere = static_cast<const ReQuadricSphere&>(s);
        c.r = c.su = c.sv = sphere.m_dRadius;
        return c.r > 0.0 && frame(sphere, Ev(sphere.m_Pole), Ev(sphere.m_Center), sphere.m_dSweepAngle);
    }
    case OT_TORUSSURFACE: {
        const auto& torus = static_cast<const ReTorusSurface&>(s);
        c.R = torus.m_dPathRadius;
        c.rho = torus.m_dProfileRadius;
        c.start = torus.m_dProfileStart;
        c.profileSweep = torus.m_dProfileSweep;
        c.su = c.R + c.rho;
        c.sv = c.rho;
        return c.rho > 0.0 && c.R > 0.0 &&
               frame(torus, Ev(torus.m_Axis.GetDirection()), Ev(torus.m_Center), torus.m_dSweepAngle);
    }
    default: return SweepFrame(s, c);
    }
}

// A point's parameters (u in [0, 2 pi)).
Vec2 ParamsOf(const Curved& c, const Vec3& p)
{
    const auto wrapped = [](double x) {
        x = std::fmod(x, kFull);
        return x < 0.0 ? x + kFull : x;
    };
    if (c.params) return c.params(p);
    const Vec3 q = p - c.o;
    const double z = q.dot(c.d);
    const Vec3 w = q - z * c.d;
    const double u = wrapped(std::atan2(w.dot(c.b), w.dot(c.a)));
    switch (c.kind) {
    case OT_QUADRICCONE: return {u, z * c.ca + (c.base - w.norm()) * c.sa};
    case OT_QUADRICSPHERE: return {u, q.norm() > 0.0 ? std::acos(std::clamp(z / q.norm(), -1.0, 1.0)) : 0.0};
    case OT_TORUSSURFACE: return {u, wrapped(std::atan2(z, w.norm() - c.R) - c.start)};
    default: return {u, z};
    }
}

// The surface cut to the parameter rectangle [u0, u1] x [v0, v1].
void CutToParams(const Curved& c, ReEntity& s, double u0, double u1, double v0, double v1)
{
    if (c.cut) {
        c.cut(s, u0, u1, v0, v1);
        s.CalculateBox();
        return;
    }
    const double sweep = std::min(u1 - u0, kFull);
    const Vec3 first = Turned(c.a, c.d, u0);
    switch (c.kind) {
    case OT_QUADRICCYLINDER: {
        auto& cyl = static_cast<ReQuadricCylinder&>(s);
        cyl.m_Origin = Pt(c.o + v0 * c.d);
        cyl.m_dLength = v1 - v0;
        cyl.m_dSweepAngle = sweep;
        SetFrame(cyl, c.d, first);
        break;
    }
    case OT_QUADRICCONE: {
        auto& cone = static_cast<ReQuadricCone&>(s);
        const double to = std::min(v1, c.base / c.sa), wide = c.base - v0 * c.sa;
        cone.m_Origin = Pt(c.o + v0 * c.ca * c.d);
        cone.m_dBaseRadius = wide;
        cone.m_dHeight = (to - v0) * c.ca;
        cone.m_dTopRadius = std::max(0.0, wide - (to - v0) * c.sa);
        cone.m_dSweepAngle = sweep;
        SetFrame(cone, c.d, first);
        break;
    }
    case OT_QUADRICSPHERE: {
        auto& sphere = static_cast<ReQuadricSphere&>(s);
        sphere.m_Pole = Vc(c.d);
        sphere.m_dPolarStart = std::max(0.0, v0);
        sphere.m_dPolarEnd = std::min(std::numbers::pi, v1);
        sphere.m_dSweepAngle = sweep;
        SetFrame(sphere, c.d, first);
        break;
    }
    case OT_TORUSSURFACE: {
        auto& torus = static_cast<ReTorusSurface&>(s);
        torus.m_dSweepAngle = sweep;
        // Within the profile's own arc: one reaching across the axis keeps
        // to its outer side.
        v0 = std::max(v0, 0.0);
        v1 = std::min(v1, c.profileSweep);
        torus.m_dProfileStart = c.start + v0;
        torus.m_dProfileSweep = std::min(v1 - v0, kFull);
        SetFrame(torus, c.d, first);
        break;
    }
    default: break;
    }
    s.CalculateBox();
}

struct CellRect {
    int i0, i1, j0, j1;
};

// Rectangles of cells that together cover every marked cell and lie within
// the grown ones: strips across the columns, each as wide as the marked
// rows of its columns allow; a column's marked rows in separate runs of
// grown cells go to separate strips.  Empty when more than `most` are needed.
std::vector<CellRect> Strips(const CellGrid& g, const std::vector<char>& grown, std::size_t most)
{
    const int h = g.h;
    const auto at = [&](const std::vector<char>& m, int i, int j) { return m[static_cast<std::size_t>(j) * g.w + i] != 0; };
    std::vector<int> pre(static_cast<std::size_t>(g.w) * (h + 1), 0);
    for (int i = 0; i < g.w; ++i)
        for (int j = 0; j < h; ++j)
            pre[static_cast<std::size_t>(i) * (h + 1) + j + 1] = pre[static_cast<std::size_t>(i) * (h + 1) + j] + (at(grown, i, j) ? 1 : 0);
    const auto inside = [&](int i0, int i1, int j0, int j1) {
        for (int k = i0; k <= i1; ++k)
            if (pre[static_cast<std::size_t>(k) * (h + 1) + j1 + 1] - pre[static_cast<std::size_t>(k) * (h + 1) + j0] != j1 - j0 + 1)
                return false;
        return true;
    };
    std::vector<CellRect> done, open;
    for (int i = 0; i < g.w; ++i) {
        std::vector<CellRect> next;
        std::vector<char> used(open.size(), 0);
        for (int j = 0; j < h;) {
            if (!at(grown, i, j)) {
                ++j;
                continue;
            }
            int lo = -1, hi = -1;
            for (; j < h && at(grown, i, j); ++j)
                if (at(g.mark, i, j)) {
                    if (lo < 0) lo = j;
                    hi = j;
                }
            if (lo < 0) continue;
            bool joined = false;
            for (std::size_t k = 0; k < open.size() && !joined; ++k) {
                if (used[k]) continue;
                const int j0 = std::min(open[k].j0, lo), j1 = std::max(open[k].j1, hi);
                if (!inside(open[k].i0, i, j0, j1)) continue;
                used[k] = 1;
                next.push_back({open[k].i0, i, j0, j1});
                joined = true;
            }
            if (!joined) next.push_back({i, i, lo, hi});
        }
        for (std::size_t k = 0; k < open.size(); ++k)
            if (!used[k]) done.push_back(open[k]);
        open = std::move(next);
        if (done.size() + open.size() > most) return {};
    }
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

// The strips across the columns or, where the columns do not wrap round,
// across the rows, whichever are fewer; empty when both take more than `most`.
std::vector<CellRect> FewestStrips(const CellGrid& g, const std::vector<char>& grown, std::size_t most)
{
    std::vector<CellRect> rects = Strips(g, grown, most);
    if (g.wrap) return rects;
    CellGrid across;
    across.w = g.h;
    across.h = g.w;
    across.mark.assign(g.mark.size(), 0);
    std::vector<char> grownAcross(g.mark.size(), 0);
    for (int j = 0; j < g.h; ++j)
        for (int i = 0; i < g.w; ++i) {
            const std::size_t from = static_cast<std::size_t>(j) * g.w + i, to = static_cast<std::size_t>(i) * g.h + j;
            across.mark[to] = g.mark[from];
            grownAcross[to] = grown[from];
        }
    const std::vector<CellRect> other = Strips(across, grownAcross, most);
    if (!other.empty() && (rects.empty() || other.size() < rects.size())) {
        rects.clear();
        for (const CellRect& t : other) rects.push_back({t.j0, t.j1, t.i0, t.i1});
    }
    return rects;
}

// The most pieces one surface is cut into: more faces would cost the user
// more trimming than the margin they save.
constexpr std::size_t kMostPieces = 24;

// The pieces covering the triangles' footprint in the surface's parameters
// within the margin (see SurfaceBoundsResult::pieces); none when one
// rectangle is the footprint's or the surface is not one this takes.
std::vector<ReOwned<ReEntity>> CurvedPieces(const ReEntity& surface, const std::vector<Vec3>& pts,
                                            const std::vector<std::array<int, 3>>& triangles, double margin)
{
    Curved c;
    if (triangles.empty() || !(margin > 0.0) || !CurvedFrame(surface, margin, c)) return {};
    std::vector<Vec2> flat;
    flat.reserve(pts.size());
    Eigen::AlignedBox2d box;
    for (const Vec3& p : pts) {
        const Vec2 q = ParamsOf(c, p);
        flat.emplace_back(q.x() * c.su, q.y() * c.sv);
        box.extend(flat.back());
    }
    const double turn = c.uAngle ? kFull * c.su : std::numeric_limits<double>::infinity();
    // A triangle across the seam of the angle: all round, its corners moved a
    // turn on to join it up (the grid wraps); else it spans the gap the
    // surface leaves and only its corners count.  Likewise a torus's profile.
    std::vector<std::array<int, 3>> tris;
    tris.reserve(triangles.size());
    for (const std::array<int, 3>& t : triangles) {
        std::array<int, 3> use = t;
        double ulo = 1e300, uhi = -1e300, vlo = 1e300, vhi = -1e300;
        for (const int k : t) {
            ulo = std::min(ulo, flat[static_cast<std::size_t>(k)].x());
            uhi = std::max(uhi, flat[static_cast<std::size_t>(k)].x());
            vlo = std::min(vlo, flat[static_cast<std::size_t>(k)].y());
            vhi = std::max(vhi, flat[static_cast<std::size_t>(k)].y());
        }
        if (c.kind == OT_TORUSSURFACE && vhi - vlo > 0.5 * kFull * c.sv) continue;
        if (uhi - ulo > 0.5 * turn) {
            if (!c.allRound) continue;
            for (int& k : use)
                if (flat[static_cast<std::size_t>(k)].x() < 0.5 * (ulo + uhi)) {
                    flat.push_back(flat[static_cast<std::size_t>(k)] + Vec2(turn, 0.0));
                    k = static_cast<int>(flat.size() - 1);
                }
        }
        tris.push_back(use);
    }
    // Cells as for a plane's outline, a quarter of the margin at most; the
    // footprint grown by the margin less a cell's diagonal, so that a
    // piece's every point lies within the margin of the triangles.
    const double longer = std::max(c.allRound ? turn : box.sizes().x(), box.sizes().y());
    if (!(longer > 0.0)) return {};
    const double cell = std::max({std::min(0.25 * margin, longer / 250.0), margin / 8.0, longer / 1024.0});
    CellGrid grid;
    const double pad = margin + 2.0 * cell;
    if (c.allRound) {
        grid.wrap = true;
        grid.w = std::max(3, static_cast<int>(std::ceil(turn / cell)));
        grid.cu = turn / grid.w;
        grid.low.x() = 0.0;
    } else {
        grid.cu = cell;
        grid.low.x() = box.min().x() - pad;
        grid.w = static_cast<int>(std::ceil((box.sizes().x() + 2.0 * pad) / cell)) + 1;
    }
    grid.cv = cell;
    grid.low.y() = box.min().y() - pad;
    grid.h = static_cast<int>(std::ceil((box.sizes().y() + 2.0 * pad) / cell)) + 1;
    const double grow = margin - std::hypot(grid.cu, grid.cv);
    if (!(grow > 0.0)) return {};
    MarkTriangles(grid, flat, tris);
    for (const Vec2& q : flat) grid.mark[grid.Index(grid.Column(q.x()), grid.Row(q.y()))] = 1;
    // A rectangle within half a margin more of the footprint than the margin
    // (as a plane's simplified outline may reach) stays one surface.
    {
        const std::vector<char> near = GrownMarks(grid, 1.5 * margin - std::hypot(grid.cu, grid.cv));
        const int i0 = grid.wrap ? 0 : std::max(0, grid.Column(box.min().x() - margin + 0.5 * grid.cu));
        const int i1 = grid.wrap ? grid.w - 1 : std::min(grid.w - 1, grid.Column(box.max().x() + margin - 0.5 * grid.cu));
        const int j0 = std::max(0, grid.Row(box.min().y() - margin + 0.5 * grid.cv));
        const int j1 = std::min(grid.h - 1, grid.Row(box.max().y() + margin - 0.5 * grid.cv));
        bool within = true;
        for (int j = j0; j <= j1 && within; ++j)
            for (int i = i0; i <= i1 && within; ++i) within = near[static_cast<std::size_t>(j) * grid.w + i] != 0;
        if (within) return {};
    }
    // The strips within the margin; where they would take too many pieces
    // (a cut steeply slanted across the angle), within more of it: still a
    // fraction of the surface's rectangle.
    std::vector<CellRect> rects;
    for (const double extra : {0.0, 0.5, 1.0, 2.0, 4.0}) {
        rects = FewestStrips(grid, GrownMarks(grid, grow + extra * margin), kMostPieces);
        if (!rects.empty()) break;
    }
    double covered = 0.0;
    for (const CellRect& rect : rects)
        covered += (rect.i1 - rect.i0 + 1) * grid.cu * (rect.j1 - rect.j0 + 1) * grid.cv;
    const double whole = (c.allRound ? turn : box.sizes().x() + 2.0 * margin) * (box.sizes().y() + 2.0 * margin);
    if (covered > 0.9 * whole) return {};
    if (rects.size() <= 1) return {};
    std::vector<ReOwned<ReEntity>> pieces;
    for (const CellRect& rect : rects) {
        ReOwned<ReEntity> piece(static_cast<ReEntity*>(surface.Clone()));
        CutToParams(c, *piece, (grid.low.x() + rect.i0 * grid.cu) / c.su,
                    (grid.low.x() + (rect.i1 + 1) * grid.cu) / c.su, (grid.low.y() + rect.j0 * grid.cv) / c.sv,
                    (grid.low.y() + (rect.j1 + 1) * grid.cv) / c.sv);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// --- sweeps ------------------------------------------------------------------------------------

// A profile curve as a fine polyline: points, their parameters and the
// length along it up to each.
struct Polyline {
    std::vector<Vec3> p;
    std::vector<double> t, length;
};

bool Sampled(const ReBCurve& curve, Polyline& out)
{
    constexpr int kSegments = 512;
    double a = 0, b = 0;
    if (!curve.GetParameterRange(a, b) || !(b > a)) return false;
    out = Polyline{};
    RePoint<double> q;
    for (int i = 0; i <= kSegments; ++i) {
        const double t = a + (b - a) * i / kSegments;
        if (!curve.EvaluatePoint(t, q)) return false;
        out.p.push_back(Ev(q));
        out.t.push_back(t);
        out.length.push_back(i == 0 ? 0.0 : out.length.back() + (out.p[i] - out.p[i - 1]).norm());
    }
    return out.length.back() > 0.0;
}

// The polyline mapped into another frame point by point.
template <class Map>
Polyline Mapped(const Polyline& line, Map map)
{
    Polyline out = line;
    for (Vec3& q : out.p) q = map(q);
    return out;
}

// The length along the polyline of the point nearest q; its distance to `dist`.
double FootLength(const Polyline& line, const Vec3& q, double& dist)
{
    double best = 1e300, at = 0.0;
    for (std::size_t i = 0; i + 1 < line.p.size(); ++i) {
        const Vec3 e = line.p[i + 1] - line.p[i];
        const double ee = e.squaredNorm();
        const double s = ee > 0.0 ? std::clamp((q - line.p[i]).dot(e) / ee, 0.0, 1.0) : 0.0;
        const double d = (line.p[i] + s * e - q).squaredNorm();
        if (d < best) {
            best = d;
            at = line.length[i] + s * (line.length[i + 1] - line.length[i]);
        }
    }
    dist = std::sqrt(best);
    return at;
}

// The curve's parameter at a length along the polyline (clamped to its ends).
double ParameterAt(const Polyline& line, double length)
{
    if (length <= 0.0) return line.t.front();
    if (length >= line.length.back()) return line.t.back();
    const std::size_t i = static_cast<std::size_t>(
        std::upper_bound(line.length.begin(), line.length.end(), length) - line.length.begin() - 1);
    const double span = line.length[i + 1] - line.length[i];
    const double s = span > 0.0 ? (length - line.length[i]) / span : 0.0;
    return line.t[i] + s * (line.t[i + 1] - line.t[i]);
}

// The curve cut to the lengths [from, to] along it (the whole curve when
// they reach both ends); false when nothing is left.
bool CutCurve(ReBCurve& curve, const Polyline& line, double from, double to)
{
    from = std::max(from, 0.0);
    to = std::min(to, line.length.back());
    if (!(to > from)) return false;
    if (from <= 0.0 && to >= line.length.back()) return true;
    const std::unique_ptr<ReBCurve> piece = ExtractCurvePiece(curve, ParameterAt(line, from), ParameterAt(line, to));
    if (!piece) return false;
    curve.m_nDegree = piece->m_nDegree;
    curve.m_Knots = piece->m_Knots;
    curve.m_CtrlPnts = piece->m_CtrlPnts;
    curve.GetBeginPntAndEndPnt();
    curve.CalculateBox();
    return true;
}

// A profile's plane: the normal of its own base plane; none for a curve without one.
bool BasePlaneNormal(const ReBCurve& curve, Vec3& normal)
{
    const auto* planar = dynamic_cast<const ReBCurve2D*>(&curve);
    if (planar == nullptr || planar->GetBasePlane() == nullptr) return false;
    normal = Ev(planar->GetBasePlane()->GetNormal());
    return normal.norm() > 1e-12;
}

// Each point's part of a compound: the part whose profile is nearest it
// (measured by `distance`, infinity where a part cannot say).
template <class Part, class Distance>
std::vector<std::vector<Vec3>> PointsByPart(const std::vector<ReOwned<Part>>& parts, const std::vector<Vec3>& pts,
                                            Distance distance)
{
    std::vector<std::vector<Vec3>> out(parts.size());
    for (const Vec3& p : pts) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t at = parts.size();
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const double d = distance(k, p);
            if (d < best) {
                best = d;
                at = k;
            }
        }
        if (at < parts.size()) out[at].push_back(p);
    }
    return out;
}

// An extrusion: the profile cut to its points' feet along it, the length
// along the direction from their heights, each grown by the margin.  Only a
// profile in a plane across the direction (as the fits make them) with its
// reference curve parallel to it.
struct ExtrusionFrame {
    Vec3 d, o;
    Polyline flat;  // the profile
};

bool FrameOf(const ReExtrudeSurface& s, ExtrusionFrame& f)
{
    const ReBCurve* profile = s.m_pProfile.get();
    Vec3 n;
    if (profile == nullptr || Ev(s.m_Direction).norm() < 1e-12 || !BasePlaneNormal(*profile, n)) return false;
    f.d = Ev(s.m_Direction).normalized();
    if (std::abs(n.normalized().dot(f.d)) < 0.99) return false;
    if (const ReBCurve* ref = s.m_pReferenceCurve.get(); ref != nullptr) {
        Vec3 m;
        if (BasePlaneNormal(*ref, m) && std::abs(m.normalized().dot(f.d)) < 0.99) return false;
    }
    if (!Sampled(*profile, f.flat)) return false;
    f.o = f.flat.p.front();
    const Vec3 o = f.o, d = f.d;
    f.flat = Mapped(f.flat, [&](const Vec3& q) { return Vec3(q - (q - o).dot(d) * d); });
    return true;
}

double ExtrusionDistance(const ExtrusionFrame& f, const Vec3& p)
{
    double dist = 0.0;
    FootLength(f.flat, p - (p - f.o).dot(f.d) * f.d, dist);
    return dist;
}

// The extrusion cut to the lengths [from, to] along its profile and the
// heights [lo, hi] along its direction, each grown by the margin.
bool CutExtrusion(ReExtrudeSurface& s, const ExtrusionFrame& f, double from, double to, double lo, double hi,
                  double margin)
{
    auto* profile = s.m_pProfile.get();
    if (!CutCurve(*profile, f.flat, from - margin, to + margin)) return false;
    // The profile moves to the lowest height, its plane with it.
    const double shift = lo - margin - (Ev(profile->GetBeginPoint()) - f.o).dot(f.d);
    profile->MoveBy(Vc(shift * f.d));
    profile->GetBeginPntAndEndPnt();
    const Vec3 base = Ev(profile->GetBeginPoint());
    if (auto* planar = dynamic_cast<ReBCurve2D*>(profile)) planar->SetBasePlane(new ReAuxPlane(Vc(f.d), Pt(base)));
    const double length = hi - lo + 2.0 * margin;
    auto* reference = static_cast<ReBCurve*>(profile->Clone());
    reference->MoveBy(Vc(length * f.d));
    if (auto* planar = dynamic_cast<ReBCurve2D*>(reference))
        planar->SetBasePlane(new ReAuxPlane(Vc(f.d), Pt(base + length * f.d)));
    s.m_pReferenceCurve.reset(reference);
    s.m_Direction = Vc(f.d);
    s.m_dOffset = 0.0;
    s.m_dLength = length;
    s.m_dLength2 = 0.0;
    profile->CalculateBox();
    s.CalculateBox();
    return true;
}

bool BoundExtrusion(ReExtrudeSurface& s, const ExtrusionFrame& f, const std::vector<Vec3>& pts, double margin)
{
    if (pts.empty()) return false;
    double lo = 1e300, hi = -1e300, from = 1e300, to = -1e300;
    for (const Vec3& p : pts) {
        const double h = (p - f.o).dot(f.d);
        double dist = 0.0;
        const double along = FootLength(f.flat, p - h * f.d, dist);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
        from = std::min(from, along);
        to = std::max(to, along);
    }
    return CutExtrusion(s, f, from, to, lo, hi, margin);
}

// A surface of revolution: the profile cut to its points' feet along it
// (each point turned into the profile's half-plane), the arc about the axis
// from their angles, each grown by the margin (the arc on the profile's
// widest circle).
struct RevolutionFrame {
    Vec3 d, b, e1, e2;
    Polyline half;  // the profile in its half-plane (along the axis, away from it, 0)
};

bool FrameOf(const ReRevolveSurface& s, RevolutionFrame& f)
{
    const ReBCurve* profile = s.m_pProfile.get();
    const Vec3 axis = Ev(s.m_Axis.GetDirection());
    if (profile == nullptr || axis.norm() < 1e-12) return false;
    f.d = axis.normalized();
    f.b = Ev(s.m_Axis.BeginPoint());
    Polyline line;
    if (!Sampled(*profile, line)) return false;
    // The half-plane the profile lies in: its mean direction away from the axis.
    Vec3 away = Vec3::Zero();
    for (const Vec3& q : line.p) away += (q - f.b) - (q - f.b).dot(f.d) * f.d;
    if (away.norm() < 1e-12) return false;
    f.e1 = away.normalized();
    f.e2 = f.d.cross(f.e1);
    const Vec3 b = f.b, d = f.d;
    f.half = Mapped(line, [&](const Vec3& q) {
        const double z = (q - b).dot(d);
        return Vec3(z, (q - b - z * d).norm(), 0.0);
    });
    return true;
}

Vec3 InHalfPlane(const RevolutionFrame& f, const Vec3& p, double& angle)
{
    const Vec3 q = p - f.b;
    const double z = q.dot(f.d);
    const Vec3 w = q - z * f.d;
    angle = std::atan2(w.dot(f.e2), w.dot(f.e1));
    return {z, w.norm(), 0.0};
}

double RevolutionDistance(const RevolutionFrame& f, const Vec3& p)
{
    double angle = 0.0, dist = 0.0;
    FootLength(f.half, InHalfPlane(f, p, angle), dist);
    return dist;
}

bool BoundRevolution(ReRevolveSurface& s, const RevolutionFrame& f, const std::vector<Vec3>& pts, double margin)
{
    if (pts.empty()) return false;
    double from = 1e300, to = -1e300;
    std::vector<double> angles;
    angles.reserve(pts.size());
    for (const Vec3& p : pts) {
        double angle = 0.0, dist = 0.0;
        const double along = FootLength(f.half, InHalfPlane(f, p, angle), dist);
        from = std::min(from, along);
        to = std::max(to, along);
        angles.push_back(angle);
    }
    auto* profile = s.m_pProfile.get();
    if (!CutCurve(*profile, f.half, from - margin, to + margin)) return false;
    // The arc grown by the margin on the widest circle of the profile left.
    Polyline left;
    if (!Sampled(*profile, left)) return false;
    double widest = 0.0;
    for (const Vec3& q : left.p) widest = std::max(widest, (q - f.b - (q - f.b).dot(f.d) * f.d).norm());
    const Arc arc = widest > 0.0 ? Grown(CoveringArc(angles), margin / widest) : Arc{};
    // The profile turned to the arc's start about the axis.
    const double turn = arc.sweep < kFull ? arc.start : 0.0;
    if (turn != 0.0) {
        const Eigen::AngleAxisd rotation(turn, f.d);
        for (ReCPoint& c : profile->m_CtrlPnts) {
            const Vec3 q = f.b + rotation * (Vec3(c.m_x, c.m_y, c.m_z) - f.b);
            c.m_x = q.x();
            c.m_y = q.y();
            c.m_z = q.z();
        }
        profile->GetBeginPntAndEndPnt();
    }
    const Vec3 first = Turned(f.e1, f.d, turn);
    if (auto* planar = dynamic_cast<ReBCurve2D*>(profile)) planar->SetBasePlane(new ReAuxPlane(Vc(f.d.cross(first)), Pt(f.b)));
    profile->CalculateBox();
    s.m_dStartAngle = 0.0;
    s.m_dEndAngle = arc.sweep;
    SetFrame(s, f.d, first);
    s.CalculateBox();
    return true;
}

// A point on a profile polyline at a length along it.
Vec3 PointAlong(const Polyline& line, double length)
{
    length = std::clamp(length, 0.0, line.length.back());
    const std::size_t i = std::min<std::size_t>(
        static_cast<std::size_t>(std::upper_bound(line.length.begin(), line.length.end(), length) - line.length.begin()),
        line.p.size() - 1);
    if (i == 0) return line.p.front();
    const double span = line.length[i] - line.length[i - 1];
    const double s = span > 0.0 ? (length - line.length[i - 1]) / span : 0.0;
    return line.p[i - 1] + s * (line.p[i] - line.p[i - 1]);
}

// An extrusion's parameters: the length along its profile and the height
// along its direction; a surface of revolution's: the angle about its axis
// and the length along its profile.  A piece is cut by bounding a copy to
// points at its corners (and, about an axis, along its arc) with no margin.
bool SweepFrame(const ReEntity& s, Curved& c)
{
    if (s.GetObjectType() == OT_EXTRUDESURFACE) {
        auto f = std::make_shared<ExtrusionFrame>();
        if (!FrameOf(static_cast<const ReExtrudeSurface&>(s), *f)) return false;
        c.uAngle = false;
        c.params = [f](const Vec3& p) {
            const double h = (p - f->o).dot(f->d);
            double dist = 0.0;
            return Vec2(FootLength(f->flat, p - h * f->d, dist), h);
        };
        // Cut by the lengths themselves: on a closed profile the two ends of
        // a piece that goes all round are one point.
        c.cut = [f](ReEntity& e, double u0, double u1, double v0, double v1) {
            CutExtrusion(static_cast<ReExtrudeSurface&>(e), *f, u0, u1, v0, v1, 0.0);
        };
        return true;
    }
    if (s.GetObjectType() == OT_REVOLVESURFACE) {
        const auto& rev = static_cast<const ReRevolveSurface&>(s);
        auto f = std::make_shared<RevolutionFrame>();
        if (!FrameOf(rev, *f)) return false;
        double widest = 0.0;
        for (const Vec3& q : f->half.p) widest = std::max(widest, q.y());
        if (!(widest > 0.0)) return false;
        c.su = widest;
        c.allRound = !(rev.m_dEndAngle - rev.m_dStartAngle < kFull - 1e-9);
        c.params = [f](const Vec3& p) {
            double angle = 0.0, dist = 0.0;
            const double along = FootLength(f->half, InHalfPlane(*f, p, angle), dist);
            return Vec2(angle < 0.0 ? angle + kFull : angle, along);
        };
        c.cut = [f](ReEntity& e, double u0, double u1, double v0, double v1) {
            // Points along the piece's arc at both ends of its profile, close
            // enough that the arc they leave open is the piece's own.
            const double sweep = std::min(u1 - u0, kFull);
            const int steps = std::max(2, static_cast<int>(std::ceil(sweep / std::min(0.1, 0.25 * (kFull - sweep + 1e-9)))));
            std::vector<Vec3> pts;
            for (const double v : {v0, v1}) {
                const Vec3 q = PointAlong(f->half, v);
                for (int k = 0; k <= steps; ++k) {
                    const double a = u0 + sweep * k / steps;
                    pts.push_back(f->b + q.x() * f->d + q.y() * (std::cos(a) * f->e1 + std::sin(a) * f->e2));
                }
            }
            BoundRevolution(static_cast<ReRevolveSurface&>(e), *f, pts, 0.0);
        };
        return true;
    }
    return false;
}

bool BoundSweep(ReExtrudeSurface& s, const std::vector<Vec3>& pts, double margin)
{
    ExtrusionFrame f;
    return FrameOf(s, f) && BoundExtrusion(s, f, pts, margin);
}

bool BoundSweep(ReRevolveSurface& s, const std::vector<Vec3>& pts, double margin)
{
    RevolutionFrame f;
    return FrameOf(s, f) && BoundRevolution(s, f, pts, margin);
}

// A compound's parts each bounded to the points nearest it; a part no point
// is nearest keeps its extent.
template <class Compound, class Frame>
bool BoundCompound(Compound& compound, const std::vector<Vec3>& pts, double margin)
{
    if (compound.m_Parts.empty()) return false;
    std::vector<Frame> frames(compound.m_Parts.size());
    std::vector<char> framed(compound.m_Parts.size(), 0);
    for (std::size_t k = 0; k < frames.size(); ++k)
        framed[k] = compound.m_Parts[k] && FrameOf(*compound.m_Parts[k], frames[k]) ? 1 : 0;
    const auto distance = [&](std::size_t k, const Vec3& p) {
        if (!framed[k]) return std::numeric_limits<double>::infinity();
        if constexpr (std::is_same_v<Frame, ExtrusionFrame>)
            return ExtrusionDistance(frames[k], p);
        else
            return RevolutionDistance(frames[k], p);
    };
    const std::vector<std::vector<Vec3>> byPart = PointsByPart(compound.m_Parts, pts, distance);
    bool any = false;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (!framed[k] || byPart[k].empty()) continue;
        if constexpr (std::is_same_v<Frame, ExtrusionFrame>)
            any = BoundExtrusion(*compound.m_Parts[k], frames[k], byPart[k], margin) || any;
        else
            any = BoundRevolution(*compound.m_Parts[k], frames[k], byPart[k], margin) || any;
    }
    if (any) compound.CalculateBox();
    return any;
}

// A compound sweep's pieces: each part's own, over the points nearest it
// and the triangles all of whose corners are, or the part itself where it
// needs no pieces; none when no part needs any (the compound stays whole).
template <class Compound, class Frame>
std::vector<ReOwned<ReEntity>> CompoundPieces(const Compound& compound, const std::vector<Vec3>& pts,
                                              const std::vector<std::array<int, 3>>& triangles, double margin)
{
    const std::size_t n = compound.m_Parts.size();
    std::vector<Frame> frames(n);
    for (std::size_t k = 0; k < n; ++k)
        if (!compound.m_Parts[k] || !FrameOf(*compound.m_Parts[k], frames[k])) return {};
    std::vector<int> partOf(pts.size(), 0), local(pts.size(), 0);
    std::vector<std::vector<Vec3>> partPts(n);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < n; ++k) {
            double d = 0.0;
            if constexpr (std::is_same_v<Frame, ExtrusionFrame>)
                d = ExtrusionDistance(frames[k], pts[i]);
            else
                d = RevolutionDistance(frames[k], pts[i]);
            if (d < best) {
                best = d;
                partOf[i] = static_cast<int>(k);
            }
        }
        local[i] = static_cast<int>(partPts[static_cast<std::size_t>(partOf[i])].size());
        partPts[static_cast<std::size_t>(partOf[i])].push_back(pts[i]);
    }
    std::vector<std::vector<std::array<int, 3>>> partTris(n);
    for (const std::array<int, 3>& t : triangles) {
        const int k = partOf[static_cast<std::size_t>(t[0])];
        if (partOf[static_cast<std::size_t>(t[1])] != k || partOf[static_cast<std::size_t>(t[2])] != k) continue;
        partTris[static_cast<std::size_t>(k)].push_back(
            {local[static_cast<std::size_t>(t[0])], local[static_cast<std::size_t>(t[1])], local[static_cast<std::size_t>(t[2])]});
    }
    std::vector<ReOwned<ReEntity>> pieces;
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (partPts[k].empty()) continue;
        std::vector<ReOwned<ReEntity>> own = CurvedPieces(*compound.m_Parts[k], partPts[k], partTris[k], margin);
        if (own.empty()) {
            pieces.emplace_back(static_cast<ReEntity*>(compound.m_Parts[k]->Clone()));
        } else {
            any = true;
            for (ReOwned<ReEntity>& p : own) pieces.push_back(std::move(p));
        }
    }
    if (!any) return {};
    return pieces;
}

std::vector<ReOwned<ReEntity>> RegionPieces(const ReEntity& surface, const std::vector<Vec3>& pts,
                                            const std::vector<std::array<int, 3>>& triangles, double margin)
{
    if (triangles.empty() || !(margin > 0.0)) return {};
    switch (surface.GetObjectType()) {
    case OT_COMPOUNDEXTRUDESURFACE:
        return CompoundPieces<ReCompoundExtrudeSurface, ExtrusionFrame>(
            static_cast<const ReCompoundExtrudeSurface&>(surface), pts, triangles, margin);
    case OT_COMPOUNDREVOLVESURFACE:
        return CompoundPieces<ReCompoundRevolveSurface, RevolutionFrame>(
            static_cast<const ReCompoundRevolveSurface&>(surface), pts, triangles, margin);
    default: return CurvedPieces(surface, pts, triangles, margin);
    }
}

// --- B-spline ----------------------------------------------------------------------------------

// Cuts one direction of the net to [t0, t1]: `rows` curves of `count`
// points each sharing `knots`; the net, the knots and the count replaced.
bool CutDirection(int degree, std::vector<double>& knots, std::vector<std::vector<ReNurbs::HPoint>>& rows, double t0,
                  double t1)
{
    std::vector<double> cut;
    for (std::vector<ReNurbs::HPoint>& row : rows) {
        cut = knots;
        ReNurbs::InsertKnot(degree, cut, row, t0, degree);
        ReNurbs::InsertKnot(degree, cut, row, t1, degree);
    }
    if (rows.empty()) return false;
    int last0 = -1, first1 = -1;
    for (int i = 0; i < static_cast<int>(cut.size()); ++i) {
        if (cut[static_cast<std::size_t>(i)] == t0) last0 = i;
        if (first1 < 0 && cut[static_cast<std::size_t>(i)] == t1) first1 = i;
    }
    if (last0 < degree || first1 < 0) return false;
    const int c0 = last0 - degree, c1 = first1 - 1;
    if (c1 - c0 < degree || c1 >= static_cast<int>(rows.front().size())) return false;
    for (std::vector<ReNurbs::HPoint>& row : rows)
        row = std::vector<ReNurbs::HPoint>(row.begin() + c0, row.begin() + c1 + 1);
    std::vector<double> k(static_cast<std::size_t>(degree + 1), t0);
    for (int i = last0 + 1; i < first1; ++i) k.push_back(cut[static_cast<std::size_t>(i)]);
    k.insert(k.end(), static_cast<std::size_t>(degree + 1), t1);
    knots = std::move(k);
    return true;
}

// Length of the iso-curve at the middle of the other direction over the range.
double IsoLength(const ReBSurface& s, bool alongU, double a, double b, double other)
{
    double length = 0.0;
    RePoint<double> prev, cur;
    constexpr int kSteps = 64;
    for (int i = 0; i <= kSteps; ++i) {
        const double t = a + (b - a) * i / kSteps;
        if (!(alongU ? s.EvaluatePoint(t, other, cur) : s.EvaluatePoint(other, t, cur))) return 0.0;
        if (i > 0) length += prev.DistanceToPoint(cur);
        prev = cur;
    }
    return length;
}

enum class Cut { Refused, Within, Made, Stopped };

Cut BoundBSurface(ReBSurface& s, const std::vector<Vec3>& pts, double margin, const ReProgress& progress,
                  int threads)
{
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    if (!s.GetParameterRange(u0, u1, v0, v1) || !(u1 > u0) || !(v1 > v0)) return Cut::Refused;
    const int pu = s.GetDegree_U(), pv = s.GetDegree_V(), nu = s.GetNumOfCtrlPnts_U(), nv = s.GetNumOfCtrlPnts_V();
    if (!ReNurbs::IsValidKnotVector(s.m_KnotsU.data(), s.GetNumOfKnots_U(), pu, nu) ||
        !ReNurbs::IsValidKnotVector(s.m_KnotsV.data(), s.GetNumOfKnots_V(), pv, nv))
        return Cut::Refused;
    // The parameters of the points' feet (a foot short of convergence is
    // still the nearest the search found).
    const ReSurfaceProjector projector(s);
    if (!projector.IsValid()) return Cut::Refused;
    if (progress.Stopped()) return Cut::Stopped;
    ReSurfaceProjectBatchParams batch;
    batch.threads = threads;
    std::vector<RePoint<double>> points;
    points.reserve(pts.size());
    for (const Vec3& p : pts) points.push_back(Pt(p));
    const ReSurfaceProjectBatchResult feet = ProjectPointsOntoSurface(projector, points, batch);
    if (progress.Stopped()) return Cut::Stopped;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const ReSurfaceFoot& f : feet.feet) {
        if (f.eStatus == ReFootStatus::Refused) continue;
        lo[0] = std::min(lo[0], f.u);
        hi[0] = std::max(hi[0], f.u);
        lo[1] = std::min(lo[1], f.v);
        hi[1] = std::max(hi[1], f.v);
    }
    if (!(hi[0] >= lo[0]) || !(hi[1] >= lo[1])) return Cut::Refused;
    // The margin in parameters, from the iso-curves' lengths over the range.
    const double lu = IsoLength(s, true, u0, u1, 0.5 * (lo[1] + hi[1]));
    const double lv = IsoLength(s, false, v0, v1, 0.5 * (lo[0] + hi[0]));
    const double du = lu > 0.0 ? margin * (u1 - u0) / lu : 0.0, dv = lv > 0.0 ? margin * (v1 - v0) / lv : 0.0;
    const double a0 = std::max(u0, lo[0] - du), a1 = std::min(u1, hi[0] + du);
    const double b0 = std::max(v0, lo[1] - dv), b1 = std::min(v1, hi[1] + dv);
    if (!(a1 > a0) || !(b1 > b0)) return Cut::Refused;
    const bool cutU = (a0 > u0 || a1 < u1) && !s.m_bPeriodicU, cutV = (b0 > v0 || b1 < v1) && !s.m_bPeriodicV;
    if (!cutU && !cutV) return Cut::Within;

    // The net as homogeneous points, rows along U (one per V index).
    std::vector<std::vector<ReNurbs::HPoint>> alongU(static_cast<std::size_t>(nv));
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const ReCPoint& c = s.GetCtrlPntAt(i, j);
            alongU[static_cast<std::size_t>(j)].push_back({c.m_x * c.m_w, c.m_y * c.m_w, c.m_z * c.m_w, c.m_w});
        }
    std::vector<double> ku = s.m_KnotsU, kv = s.m_KnotsV;
    if (cutU && !CutDirection(pu, ku, alongU, a0, a1)) return Cut::Refused;
    const std::size_t newU = alongU.front().size();
    std::vector<std::vector<ReNurbs::HPoint>> alongV(newU);
    for (std::size_t i = 0; i < newU; ++i)
        for (int j = 0; j < nv; ++j) alongV[i].push_back(alongU[static_cast<std::size_t>(j)][i]);
    if (cutV && !CutDirection(pv, kv, alongV, b0, b1)) return Cut::Refused;
    const int mu = static_cast<int>(newU), mv = static_cast<int>(alongV.front().size());
    s.SetNumOfCtrlPnts(mu, mv);
    s.m_KnotsU = std::move(ku);
    s.m_KnotsV = std::move(kv);
    for (int i = 0; i < mu; ++i)
        for (int j = 0; j < mv; ++j) {
            const ReNurbs::HPoint& h = alongV[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            s.SetCtrlPntAt(i, j, ReCPoint(h.x / h.w, h.y / h.w, h.z / h.w, h.w));
        }
    s.m_nDisplayListState |= 0x1;
    return Cut::Made;
}

}  // namespace

SurfaceBoundsResult BoundSurfaceToPoints(ReEntity& surface, const std::vector<RePoint<double>>& points,
                                         const SurfaceBoundsParams& params)
{
    SurfaceBoundsResult out;
    if (points.empty()) {
        out.Refuse("There are no points to bound the surface to.");
        return out;
    }
    if (!(params.margin >= 0.0) || !std::isfinite(params.margin)) {
        out.Refuse("The margin must be zero or more.");
        return out;
    }
    for (const std::array<int, 3>& t : params.triangles)
        for (const int k : t)
            if (k < 0 || static_cast<std::size_t>(k) >= points.size()) {
                out.Refuse("A triangle names a point that is not given.");
                return out;
            }
    std::vector<Vec3> pts;
    pts.reserve(points.size());
    for (const RePoint<double>& p : points) pts.push_back(Ev(p));
    const double m = params.margin;
    bool ok = false;
    switch (surface.GetObjectType()) {
    case OT_QUADRICPLANE:
        ok = BoundPlane(static_cast<ReQuadricPlane&>(surface), pts, params.triangles, m, out.outline);
        break;
    case OT_QUADRICCYLINDER: ok = BoundCylinder(static_cast<ReQuadricCylinder&>(surface), pts, m); break;
    case OT_QUADRICCONE: ok = BoundCone(static_cast<ReQuadricCone&>(surface), pts, m); break;
    case OT_QUADRICSPHERE: ok = BoundSphere(static_cast<ReQuadricSphere&>(surface), pts, m); break;
    case OT_TORUSSURFACE: ok = BoundTorus(static_cast<ReTorusSurface&>(surface), pts, m); break;
    case OT_EXTRUDESURFACE: ok = BoundSweep(static_cast<ReExtrudeSurface&>(surface), pts, m); break;
    case OT_REVOLVESURFACE: ok = BoundSweep(static_cast<ReRevolveSurface&>(surface), pts, m); break;
    case OT_COMPOUNDEXTRUDESURFACE:
        ok = BoundCompound<ReCompoundExtrudeSurface, ExtrusionFrame>(static_cast<ReCompoundExtrudeSurface&>(surface),
                                                                     pts, m);
        break;
    case OT_COMPOUNDREVOLVESURFACE:
        ok = BoundCompound<ReCompoundRevolveSurface, RevolutionFrame>(static_cast<ReCompoundRevolveSurface&>(surface),
                                                                      pts, m);
        break;
    case OT_BSURFACE: {
        const Cut cut = BoundBSurface(static_cast<ReBSurface&>(surface), pts, m, params.progress, params.threads);
        if (cut == Cut::Stopped) {
            out.Stop();
            return out;
        }
        if (cut == Cut::Within) {  // already within its points' range
            out.status = ReAlgoStatus::Done;
            return out;
        }
        ok = cut == Cut::Made;
        break;
    }
    default:
        out.Refuse("This kind of surface is not bounded to its points.");
        return out;
    }
    if (!ok) {
        out.Refuse("The surface is degenerate.");
        return out;
    }
    surface.CalculateBox();
    if (params.pieces) out.pieces = RegionPieces(surface, pts, params.triangles, m);
    out.status = ReAlgoStatus::Done;
    out.changed = true;
    return out;
}
