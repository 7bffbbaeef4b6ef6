// Generated shapes for the NURBS tests: B-spline surfaces with known
// properties, meshes of functions and of spheres, and a brute-force closest
// point search that shares nothing with the kernel's Newton iteration.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"

namespace nurbs_test {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<double> ClampedUniform(int degree, int count)
{
    std::vector<double> k;
    const int spans = count - degree;
    for (int i = 0; i < degree; ++i)
        k.push_back(0.0);
    for (int i = 0; i <= spans; ++i)
        k.push_back(static_cast<double>(i) / spans);
    for (int i = 0; i < degree; ++i)
        k.push_back(1.0);
    return k;
}

inline void SetKnots(ReBSurface& s, const std::vector<double>& ku, const std::vector<double>& kv)
{
    s.SetNumOfKnots_U(static_cast<int>(ku.size()));
    s.SetNumOfKnots_V(static_cast<int>(kv.size()));
    for (int i = 0; i < static_cast<int>(ku.size()); ++i)
        s.SetKnotAt_U(i, ku[i]);
    for (int i = 0; i < static_cast<int>(kv.size()); ++i)
        s.SetKnotAt_V(i, kv[i]);
}

// Open bicubic patch over [0, 10]^2 with bumps of height up to 2.
inline ReBSurface BumpySurface()
{
    ReBSurface s;
    const int n = 8;
    s.SetDegree(3, 3);
    SetKnots(s, ClampedUniform(3, n), ClampedUniform(3, n));
    s.SetNumOfCtrlPnts(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = 10.0 * i / (n - 1), y = 10.0 * j / (n - 1);
            const double z = 2.0 * std::sin(1.3 * i + 0.4) * std::cos(0.9 * j - 0.2);
            s.SetCtrlPntAt(i, j, ReCPoint(x, y, z, 1.0 + 0.3 * ((i + 2 * j) % 3)));  // rational
        }
    return s;
}

// Closed in u: the exact rational circle of radius 5 (degree 2, nine
// control points, seam at u = 0 and 1), cubic in v along z from 0 to 10 with
// a waist.
inline ReBSurface ClosedCylinder()
{
    ReBSurface s;
    const double w = std::sqrt(0.5);
    const double cx[9] = {1, 1, 0, -1, -1, -1, 0, 1, 1};
    const double cy[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
    const double cw[9] = {1, w, 1, w, 1, w, 1, w, 1};
    const std::vector<double> ku = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    const int nv = 5;
    s.SetDegree(2, 3);
    SetKnots(s, ku, ClampedUniform(3, nv));
    s.SetNumOfCtrlPnts(9, nv);
    const double radius[nv] = {5.0, 4.0, 3.0, 4.5, 5.0};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < nv; ++j)
            s.SetCtrlPntAt(i, j, ReCPoint(radius[j] * cx[i], radius[j] * cy[i], 10.0 * j / (nv - 1), cw[i]));
    s.SetPeriod(1, 0);
    return s;
}

// Closed in both directions without clamped knots: a periodic uniform cubic
// net (eight distinct columns and rows, the first three repeated at the end)
// shaped like a lumpy torus.
inline ReBSurface PeriodicTorus()
{
    ReBSurface s;
    const int m = 8, p = 3, n = m + p;
    std::vector<double> k;
    for (int i = 0; i < n + p + 1; ++i)
        k.push_back(static_cast<double>(i - p) / m);
    s.SetDegree(p, p);
    SetKnots(s, k, k);
    s.SetNumOfCtrlPnts(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i % m, b = j % m;
            const double th = 2 * kPi * a / m, ph = 2 * kPi * b / m;
            const double r = 2.0 + 0.3 * std::cos(3 * th);
            const double R = 6.0 + 0.5 * std::sin(2 * ph);
            s.SetCtrlPntAt(i, j, ReCPoint((R + r * std::cos(th)) * std::cos(ph), (R + r * std::cos(th)) * std::sin(ph),
                                          r * std::sin(th)));
        }
    s.SetPeriod(1, 1);
    return s;
}

inline double Diagonal(const ReBSurface& s)
{
    ReBSurface c(s);
    c.CalculateBox();
    return c.GetMinMaxBox().DiagonalLength();
}

struct Foot {
    double u = 0, v = 0, dist = std::numeric_limits<double>::max();
};

// Brute force: the best of a dense grid, refined by sampling ever smaller
// windows around the best sample (clamped to the domain, wrapped in closed
// directions).  No derivative is used.
inline Foot BruteClosest(const ReBSurface& s, const RePoint<double>& p, bool closedU = false, bool closedV = false,
                         int grid = 300)
{
    double u0, u1, v0, v1;
    s.GetParameterRange(u0, u1, v0, v1);
    Foot best;
    auto consider = [&](double u, double v) {
        RePoint<double> q;
        s.EvaluatePoint(u, v, q);
        const double d = q.DistanceToPoint(p);
        if (d < best.dist)
            best = {u, v, d};
    };
    for (int i = 0; i <= grid; ++i)
        for (int j = 0; j <= grid; ++j)
            consider(u0 + (u1 - u0) * i / grid, v0 + (v1 - v0) * j / grid);
    auto bring = [](double t, double a, double b, bool closed) {
        if (!closed)
            return std::clamp(t, a, b);
        t = a + std::fmod(t - a, b - a);
        return t < a ? t + (b - a) : t;
    };
    double hu = 1.5 * (u1 - u0) / grid, hv = 1.5 * (v1 - v0) / grid;
    for (int level = 0; level < 16; ++level) {
        const Foot c = best;
        for (int i = -6; i <= 6; ++i)
            for (int j = -6; j <= 6; ++j)
                consider(bring(c.u + hu * i / 6, u0, u1, closedU), bring(c.v + hv * j / 6, v0, v1, closedV));
        hu /= 4;
        hv /= 4;
    }
    return best;
}

// --- meshes

// Appends the points and the triangles (indices into pts) to the mesh.
inline void FillMesh(ReMesh& m, const std::vector<std::array<double, 3>>& pts, const std::vector<std::array<int, 3>>& tris)
{
    const int base = m.GetNumOfVertices();
    for (const auto& p : pts)
        m.AddVertex(RePoint<float>(p[0], p[1], p[2]));
    for (const auto& t : tris)
        m.AddFace(base + t[0], base + t[1], base + t[2]);
}

// The triangles of a grid of (nx + 1) x (ny + 1) points numbered row by
// row: two a quad, split along the diagonal from its first corner.
inline std::vector<std::array<int, 3>> GridTriangles(int nx, int ny)
{
    std::vector<std::array<int, 3>> tris;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i;
            tris.push_back({a, a + 1, a + nx + 2});
            tris.push_back({a, a + nx + 2, a + nx + 1});
        }
    return tris;
}

// Grid mesh of nx x ny quads over [x0, x1] x [y0, y1] at z = f(x, y).
inline void FunctionMesh(ReMesh& m, int nx, int ny, double x0, double x1, double y0, double y1,
                         const std::function<double(double, double)>& f)
{
    std::vector<std::array<double, 3>> pts;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double x = x0 + (x1 - x0) * i / nx, y = y0 + (y1 - y0) * j / ny;
            pts.push_back({x, y, f(x, y)});
        }
    FillMesh(m, pts, GridTriangles(nx, ny));
}

// Latitude-longitude sphere with poles, closed, outward faces: its points
// and its triangles (indices into pts).
inline void SphereShape(int rings, int segs, double r, std::array<double, 3> c, std::vector<std::array<double, 3>>& pts,
                        std::vector<std::array<int, 3>>& tris)
{
    pts.push_back({c[0], c[1], c[2] + r});
    for (int i = 1; i < rings; ++i) {
        const double th = kPi * i / rings;
        for (int j = 0; j < segs; ++j) {
            const double ph = 2 * kPi * j / segs;
            pts.push_back({c[0] + r * std::sin(th) * std::cos(ph), c[1] + r * std::sin(th) * std::sin(ph),
                           c[2] + r * std::cos(th)});
        }
    }
    pts.push_back({c[0], c[1], c[2] - r});
    const int south = static_cast<int>(pts.size()) - 1;
    const auto id = [segs](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j)
        tris.push_back({0, id(1, j), id(1, j + 1)});
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    for (int j = 0; j < segs; ++j)
        tris.push_back({south, id(rings - 1, j + 1), id(rings - 1, j)});
}

// The same sphere as a mesh.
inline void SphereMesh(ReMesh& m, int rings, int segs, double r, std::array<double, 3> c = {0, 0, 0})
{
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<int, 3>> tris;
    SphereShape(rings, segs, r, c, pts, tris);
    FillMesh(m, pts, tris);
}

}  // namespace nurbs_test
