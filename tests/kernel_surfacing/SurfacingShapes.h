// Generated closed shapes for the surfacing tests: stacks of rings (a ring
// shape scaled and lifted per level, closed by a point at each end), with
// the levels that lie on sharp edges known.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "kernel/ReMesh.h"

namespace surfshapes {

constexpr double kPi = 3.14159265358979323846;

struct Level {
    double scale;  // of the ring shape
    double z;
    bool sharp;    // the ring lies on a sharp edge of the shape
};

struct Stack {
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<int, 3>> tris;
    std::vector<int> levelOf;  // level of each vertex (-1 for the two end points)
    std::vector<Level> levels;
    int ring = 0;  // vertices per ring (of the largest rings when `even`)
    std::vector<int> first, count;  // per level: index of its first vertex, its vertex count
};

// Ring vertices n around shape(t), t in [0, 1); the bottom point below the
// first level, the top point above the last one; faces outward.  With
// `even`, a ring has vertices in proportion to its scale (n on the largest),
// so that the caps are sampled as evenly as the sides, as a scanner samples
// them; otherwise every ring has n.
inline Stack MakeStack(const std::function<std::array<double, 2>(double)>& shape, int n,
                       const std::vector<Level>& levels, bool even = false)
{
    Stack s;
    s.ring = n;
    s.levels = levels;
    double largest = 0;
    for (const Level& l : levels) largest = std::max(largest, std::abs(l.scale));
    s.pts.push_back({0, 0, levels.front().z});
    s.levelOf.push_back(-1);
    for (size_t l = 0; l < levels.size(); ++l) {
        const int m = even && largest > 0
                          ? std::max(6, static_cast<int>(std::lround(n * std::abs(levels[l].scale) / largest)))
                          : n;
        s.first.push_back(static_cast<int>(s.pts.size()));
        s.count.push_back(m);
        for (int i = 0; i < m; ++i) {
            const auto p = shape(double(i) / m);
            s.pts.push_back({levels[l].scale * p[0], levels[l].scale * p[1], levels[l].z});
            s.levelOf.push_back(static_cast<int>(l));
        }
    }
    const int top = static_cast<int>(s.pts.size());
    s.pts.push_back({0, 0, levels.back().z});
    s.levelOf.push_back(-1);
    const auto id = [&](int l, int i) { return s.first[l] + (i % s.count[l]); };
    for (int i = 0; i < s.count[0]; ++i) s.tris.push_back({0, id(0, i + 1), id(0, i)});
    for (int l = 0; l + 1 < static_cast<int>(levels.size()); ++l) {
        // Zip the two rings along t: each step advances the ring whose next
        // vertex comes first.
        const int a = s.count[l], b = s.count[l + 1];
        if (a == b) {
            for (int i = 0; i < a; ++i) {
                s.tris.push_back({id(l, i), id(l, i + 1), id(l + 1, i + 1)});
                s.tris.push_back({id(l, i), id(l + 1, i + 1), id(l + 1, i)});
            }
            continue;
        }
        int i = 0, j = 0;
        while (i < a || j < b) {
            const bool lower = j >= b || (i < a && static_cast<long long>(i + 1) * b <= static_cast<long long>(j + 1) * a);
            if (lower) {
                s.tris.push_back({id(l, i), id(l, i + 1), id(l + 1, j)});
                ++i;
            } else {
                s.tris.push_back({id(l, i), id(l + 1, j + 1), id(l + 1, j)});
                ++j;
            }
        }
    }
    const int L = static_cast<int>(levels.size()) - 1;
    for (int i = 0; i < s.count[L]; ++i) s.tris.push_back({top, id(L, i), id(L, i + 1)});
    return s;
}

// Cap rings from the centre out (k = 1 .. K) at height z.
inline void AddCap(std::vector<Level>& levels, int K, double z, bool outward)
{
    for (int k = 1; k <= K; ++k) levels.push_back({outward ? double(k) / K : double(K - k) / K, z, false});
}

// A 4 x 4 x 2 box whose vertical edges are rounded with radius 1; the top
// and bottom rims are sharp (90 degrees).
inline Stack RoundedBox(int n = 96, int capRings = 6, int sideRings = 8, bool even = false)
{
    const double w = 2.0, r = 1.0;  // half width, fillet radius
    const double straight = 2 * (w - r), arc = kPi * r / 2, per = 4 * (straight + arc);
    // Rounded square by arc length: four sides and four quarter arcs.
    const auto rounded = [=](double t) -> std::array<double, 2> {
        double s = std::fmod(t * per + straight / 2, per);  // start at the middle of the +x side
        const double centre[4][2] = {{w - r, w - r}, {-(w - r), w - r}, {-(w - r), -(w - r)}, {w - r, -(w - r)}};
        for (int q = 0; q < 4; ++q) {
            const double a0 = kPi / 2 * q;
            // Side q runs along direction a0 + 90 deg at distance w, ending at corner q.
            const double ox = std::cos(a0), oy = std::sin(a0), tx = -oy, ty = ox;
            if (s <= straight) {
                // Side centre at w * (ox, oy); from -(w - r) to (w - r) along t.
                const double along = -(w - r) + s;
                return {w * ox + along * tx, w * oy + along * ty};
            }
            s -= straight;
            if (s <= arc) {
                const double ang = a0 + s / r;
                return {centre[q][0] + r * std::cos(ang), centre[q][1] + r * std::sin(ang)};
            }
            s -= arc;
        }
        return {w, 0};
    };
    std::vector<Level> levels;
    AddCap(levels, capRings, 0.0, true);
    levels.back().sharp = true;
    for (int j = 1; j < sideRings; ++j) levels.push_back({1.0, 2.0 * j / sideRings, false});
    levels.push_back({1.0, 2.0, true});
    for (int k = 1; k < capRings; ++k) levels.push_back({double(capRings - k) / capRings, 2.0, false});
    return MakeStack(rounded, n, levels, even);
}

// A cylinder of radius 2 and height 3 with a 0.5 chamfer (45 degrees) round
// its top: bottom rim 90 degrees, both chamfer rims 45 degrees.
inline Stack ChamferedCylinder(int n = 64, int capRings = 5, int sideRings = 8, int chamferRings = 3,
                               bool even = false)
{
    const auto circle = [](double t) -> std::array<double, 2> {
        return {std::cos(2 * kPi * t), std::sin(2 * kPi * t)};
    };
    const double R = 2.0, H = 3.0, c = 0.5;
    std::vector<Level> levels;
    for (int k = 1; k <= capRings; ++k) levels.push_back({R * k / capRings, 0.0, false});
    levels.back().sharp = true;
    for (int j = 1; j <= sideRings; ++j) levels.push_back({R, (H - c) * j / sideRings, false});
    levels.back().sharp = true;
    for (int j = 1; j <= chamferRings; ++j)
        levels.push_back({R - c * j / chamferRings, H - c + c * j / chamferRings, false});
    levels.back().sharp = true;
    for (int k = 1; k < capRings; ++k) levels.push_back({(R - c) * (capRings - k) / capRings, H, false});
    return MakeStack(circle, n, levels, even);
}

// An ellipsoid with semi-axes 1, 1 and `c` (a sphere for 1): `levels` - 1
// rings of n vertices at even steps of latitude between the two poles.
inline Stack Ellipsoid(int n, int levels, double c = 1.0)
{
    const auto circle = [](double t) -> std::array<double, 2> {
        return {std::cos(2 * kPi * t), std::sin(2 * kPi * t)};
    };
    std::vector<Level> ls;
    for (int i = 1; i < levels; ++i) {
        const double a = kPi * i / levels;  // from the south pole
        ls.push_back({std::sin(a), -c * std::cos(a), false});
    }
    Stack s = MakeStack(circle, n, ls);
    s.pts.front()[2] = -c;
    s.pts.back()[2] = c;
    return s;
}

inline void ToReMesh(const Stack& s, ReMesh& m, double noise = 0.0, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, noise > 0 ? noise : 1.0);
    m.SetVertexArraySize(static_cast<int>(s.pts.size()));
    for (size_t i = 0; i < s.pts.size(); ++i) {
        const double d[3] = {noise > 0 ? g(rng) : 0.0, noise > 0 ? g(rng) : 0.0, noise > 0 ? g(rng) : 0.0};
        ReVertex v(float(s.pts[i][0] + d[0]), float(s.pts[i][1] + d[1]), float(s.pts[i][2] + d[2]));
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
}

// Whether the edge a-b lies on a sharp ring of the shape (both ends on the
// same sharp level, neighbours on the ring).
inline bool OnSharpRing(const Stack& s, int a, int b)
{
    const int la = s.levelOf[a], lb = s.levelOf[b];
    if (la < 0 || la != lb || !s.levels[la].sharp) return false;
    const int m = s.count[la], ia = a - s.first[la], ib = b - s.first[la];
    return (ia - ib + m) % m == 1 || (ib - ia + m) % m == 1;
}

}  // namespace surfshapes
