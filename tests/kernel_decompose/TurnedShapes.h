// Generated closed shapes whose surfaces are known, for the decomposition
// tests and measurements: solids of revolution meshed like a scan (rings of
// nearly even triangles, each ring as fine as its radius asks), a turned
// coupling with planes, bores, 45-degree cones, fillets and a large outer
// wall, a sphere, and a box whose sides are even grids.  Every face carries
// the index of the surface it lies on.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kernel/ReMesh.h"

namespace turned {

constexpr double kPi = 3.14159265358979323846;

enum class Kind { Plane, Cylinder, Cone, Sphere, Torus };

struct Shape {
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<int, 3>> tris;
    std::vector<int> label;   // surface of each triangle
    std::vector<Kind> kinds;  // kind of each surface
    double size = 0.0;        // largest extent
};

// One piece of a profile in the (r, z) half plane: a straight segment from
// a to b, or an arc about c from a to b (the shorter way round).
struct Piece {
    std::array<double, 2> a, b;
    Kind kind;
    bool arc = false;
    std::array<double, 2> c{0, 0};
};

// Revolves a closed (or pole-to-pole) profile about the z axis.  Profile
// stations lie about `edge` apart; each station is a ring of vertices about
// `edge` apart (a single vertex at r = 0); neighbouring rings are zipped by
// angle.
inline Shape Revolve(const std::vector<Piece>& profile, double edge)
{
    Shape s;
    struct Station {
        double r, z;
    };
    std::vector<Station> st;
    std::vector<int> pieceAfter;  // piece of the band after each station
    for (size_t p = 0; p < profile.size(); ++p) {
        const Piece& pc = profile[p];
        s.kinds.push_back(pc.kind);
        double a0 = 0, a1 = 0, rad = 0;
        double len = std::hypot(pc.b[0] - pc.a[0], pc.b[1] - pc.a[1]);
        if (pc.arc) {
            rad = std::hypot(pc.a[0] - pc.c[0], pc.a[1] - pc.c[1]);
            a0 = std::atan2(pc.a[1] - pc.c[1], pc.a[0] - pc.c[0]);
            a1 = std::atan2(pc.b[1] - pc.c[1], pc.b[0] - pc.c[0]);
            if (a1 - a0 > kPi) a1 -= 2 * kPi;
            if (a0 - a1 > kPi) a1 += 2 * kPi;
            len = rad * std::abs(a1 - a0);
        }
        const int n = std::max(pc.arc ? 2 : 1, static_cast<int>(std::ceil(len / edge)));
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / n;
            if (pc.arc) {
                const double a = a0 + t * (a1 - a0);
                st.push_back({pc.c[0] + rad * std::cos(a), pc.c[1] + rad * std::sin(a)});
            } else {
                st.push_back({pc.a[0] + t * (pc.b[0] - pc.a[0]), pc.a[1] + t * (pc.b[1] - pc.a[1])});
            }
            pieceAfter.push_back(static_cast<int>(p));
        }
    }
    const bool closed = std::hypot(profile.back().b[0] - profile.front().a[0], profile.back().b[1] - profile.front().a[1]) < 1e-9;
    if (!closed) st.push_back({profile.back().b[0], profile.back().b[1]});

    std::vector<std::vector<int>> ring(st.size());
    for (size_t i = 0; i < st.size(); ++i) {
        const int n = st[i].r < 1e-9 ? 1 : std::max(8, static_cast<int>(std::ceil(2 * kPi * st[i].r / edge)));
        // Rings start half a step apart so that zipped triangles alternate.
        const double offset = (i % 2) * 0.5;
        for (int j = 0; j < n; ++j) {
            const double a = 2 * kPi * (j + offset) / n;
            ring[i].push_back(static_cast<int>(s.pts.size()));
            s.pts.push_back({st[i].r * std::cos(a), st[i].r * std::sin(a), st[i].z});
        }
    }
    const auto angleOf = [&](size_t i, int j) {
        const double n = static_cast<double>(ring[i].size());
        return (j + (i % 2) * 0.5) / n;
    };
    const size_t bands = closed ? st.size() : st.size() - 1;
    for (size_t i = 0; i < bands; ++i) {
        const size_t k = (i + 1) % st.size();
        const std::vector<int>& A = ring[i];
        const std::vector<int>& B = ring[k];
        const int na = static_cast<int>(A.size()), nb = static_cast<int>(B.size());
        const int lab = pieceAfter[i];
        int ia = 0, ib = 0;
        while (ia < na || ib < nb) {
            const bool stepB = ib < nb && (ia == na || angleOf(k, ib + 1) <= angleOf(i, ia + 1));
            if (stepB) {
                if (nb > 1) {
                    s.tris.push_back({A[ia % na], B[ib % nb], B[(ib + 1) % nb]});
                    s.label.push_back(lab);
                }
                ++ib;
            } else {
                if (na > 1) {
                    s.tris.push_back({A[ia % na], B[ib % nb], A[(ia + 1) % na]});
                    s.label.push_back(lab);
                }
                ++ia;
            }
        }
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& p : s.pts)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    s.size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    return s;
}

// A turned coupling, 100 across and 40 high, through bore stepped from 18
// to 15 (the z axis): planes, bores, three 45-degree cones, a convex and a
// concave fillet, the outer wall the largest face.  The profile runs round
// the solid's cross-section.
inline std::vector<Piece> CouplingProfile()
{
    return {
        {{19, 0}, {46, 0}, Kind::Plane},                         // 0 bottom
        {{46, 0}, {50, 4}, Kind::Torus, true, {46, 4}},          // 1 outer fillet (convex)
        {{50, 4}, {50, 30}, Kind::Cylinder},                     // 2 outer wall
        {{50, 30}, {46, 34}, Kind::Cone},                        // 3 chamfer, 45 degrees
        {{46, 34}, {32, 34}, Kind::Plane},                       // 4 top shoulder
        {{32, 34}, {30, 36}, Kind::Torus, true, {32, 36}},       // 5 hub fillet (concave)
        {{30, 36}, {30, 40}, Kind::Cylinder},                    // 6 hub wall
        {{30, 40}, {22, 40}, Kind::Plane},                       // 7 hub top
        {{22, 40}, {18, 36}, Kind::Cone},                        // 8 countersink, 45 degrees
        {{18, 36}, {18, 20}, Kind::Cylinder},                    // 9 upper bore
        {{18, 20}, {15, 20}, Kind::Plane},                       // 10 bore shoulder
        {{15, 20}, {15, 4}, Kind::Cylinder},                     // 11 lower bore
        {{15, 4}, {19, 0}, Kind::Cone},                          // 12 bore chamfer, 45 degrees
    };
}

// A sphere of the radius about the origin: two quarter arcs from pole to
// pole (a half circle would leave Revolve's way round open), one surface.
inline Shape Sphere(double radius, double edge)
{
    std::vector<Piece> p = {{{0, -radius}, {radius, 0}, Kind::Sphere, true, {0, 0}},
                            {{radius, 0}, {0, radius}, Kind::Sphere, true, {0, 0}}};
    Shape s = Revolve(p, edge);
    for (int& l : s.label) l = 0;
    s.kinds = {Kind::Sphere};
    return s;
}

// An axis-aligned box of the given sides, each side an n x n grid of
// squares cut along alternating diagonals; corners and edges shared.
inline Shape Box(double sx, double sy, double sz, int n)
{
    Shape s;
    // Vertices on the box surface, keyed by grid position (i, j, k), 0..n.
    std::vector<int> id(static_cast<size_t>((n + 1) * (n + 1) * (n + 1)), -1);
    const auto vertex = [&](int i, int j, int k) {
        int& v = id[(static_cast<size_t>(i) * (n + 1) + j) * (n + 1) + k];
        if (v < 0) {
            v = static_cast<int>(s.pts.size());
            s.pts.push_back({sx * i / n, sy * j / n, sz * k / n});
        }
        return v;
    };
    for (int side = 0; side < 6; ++side) {
        s.kinds.push_back(Kind::Plane);
        const int axis = side / 2, hi = side % 2;
        for (int u = 0; u < n; ++u)
            for (int v = 0; v < n; ++v) {
                std::array<int, 4> q;
                const int uu[4] = {u, u + 1, u + 1, u}, vv[4] = {v, v, v + 1, v + 1};
                for (int c = 0; c < 4; ++c) {
                    int g[3];
                    g[axis] = hi * n;
                    g[(axis + 1) % 3] = uu[c];
                    g[(axis + 2) % 3] = vv[c];
                    q[c] = vertex(g[0], g[1], g[2]);
                }
                // (axis+1, axis+2) is right-handed with the axis: counter-
                // clockwise seen from outside on the high side.
                if (!hi) std::swap(q[1], q[3]);
                if ((u + v) % 2) {
                    s.tris.push_back({q[0], q[1], q[2]});
                    s.tris.push_back({q[0], q[2], q[3]});
                } else {
                    s.tris.push_back({q[0], q[1], q[3]});
                    s.tris.push_back({q[1], q[2], q[3]});
                }
                s.label.push_back(side);
                s.label.push_back(side);
            }
    }
    s.size = std::max({sx, sy, sz});
    return s;
}

// Turns the faces outward (by the signed volume) and moves every vertex by
// isotropic Gaussian noise of deviation sigma.
inline void Finish(Shape& s, double sigma, unsigned seed = 11)
{
    double vol = 0.0;
    for (const auto& t : s.tris) {
        const auto& a = s.pts[t[0]];
        const auto& b = s.pts[t[1]];
        const auto& c = s.pts[t[2]];
        vol += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    if (vol < 0.0)
        for (auto& t : s.tris) std::swap(t[1], t[2]);
    if (sigma > 0.0) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> g(0.0, sigma);
        for (auto& p : s.pts)
            for (double& c : p) c += g(rng);
    }
}

inline void ToReMesh(const Shape& s, ReMesh& m)
{
    m.SetVertexArraySize(static_cast<int>(s.pts.size()));
    for (size_t i = 0; i < s.pts.size(); ++i) {
        ReVertex v(static_cast<float>(s.pts[i][0]), static_cast<float>(s.pts[i][1]), static_cast<float>(s.pts[i][2]));
        v.m_nID = static_cast<int>(i);
        m.SetVertexAt(static_cast<int>(i), v);
    }
    m.SetFaceArraySize(static_cast<int>(s.tris.size()));
    for (size_t i = 0; i < s.tris.size(); ++i) {
        ReTriangle t;
        t.m_nID = static_cast<int>(i);
        t.SetThreeVerticesID(s.tris[i][0], s.tris[i][1], s.tris[i][2]);
        m.SetFaceAt(static_cast<int>(i), t);
    }
    m.ReCalculateFaceNormal();
    m.CalculateEdgesFromFacesAndVertices(nullptr, false);
}

}  // namespace turned
