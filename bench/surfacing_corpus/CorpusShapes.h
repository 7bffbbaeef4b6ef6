// The generated scans of the surfacing corpus and the conversion of a mesh
// into one (make_corpus_scan writes them; the checker's test measures
// bodies against them): every triangle knows the surface it was made on.
#pragma once

#include "SurfacingShapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace corpus {

using Pt = std::array<double, 3>;
using Tri = std::array<int, 3>;

// A scan under construction; `surface` is empty for meshes of unknown make.
struct Scan {
    std::vector<Pt> pts;
    std::vector<Tri> tris;
    std::vector<int> surface;               // per triangle: index into `kinds`
    std::vector<char> kinds;                // per surface: P, C, K (cone), S, T (torus)
};

inline bool ReadOff(const std::string& path, Scan& s)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream text;
    for (std::string line; std::getline(in, line);)
        text << line.substr(0, line.find('#')) << '\n';
    std::string head;
    text >> head;
    if (head != "OFF")
        return false;
    long nv = 0, nf = 0, ne = 0;
    if (!(text >> nv >> nf >> ne) || nv < 3 || nf < 1)
        return false;
    s.pts.resize(static_cast<size_t>(nv));
    for (Pt& p : s.pts)
        if (!(text >> p[0] >> p[1] >> p[2]))
            return false;
    for (long f = 0; f < nf; ++f) {
        int n = 0;
        if (!(text >> n) || n < 3)
            return false;
        std::vector<int> ids(static_cast<size_t>(n));
        for (int& id : ids)
            if (!(text >> id) || id < 0 || id >= nv)
                return false;
        // The rest of the line (a colour) is not read: the next face count
        // follows on its own line in every file the corpus takes.
        std::string rest;
        std::getline(text, rest);
        for (int k = 1; k + 1 < n; ++k)
            s.tris.push_back({ids[0], ids[static_cast<size_t>(k)], ids[static_cast<size_t>(k) + 1]});
    }
    return true;
}

inline std::pair<Pt, Pt> Box(const Scan& s)
{
    Pt lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const Pt& p : s.pts)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    return {lo, hi};
}

inline double LargestExtent(const Scan& s)
{
    const auto [lo, hi] = Box(s);
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

// Each triangle into four at its edge midpoints (one new vertex per edge).
inline void Subdivide(Scan& s)
{
    std::map<std::pair<int, int>, int> mid;
    const auto at = [&](int a, int b) {
        const auto key = std::minmax(a, b);
        const auto found = mid.find(key);
        if (found != mid.end())
            return found->second;
        const Pt& p = s.pts[static_cast<size_t>(a)];
        const Pt& q = s.pts[static_cast<size_t>(b)];
        s.pts.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
        return mid[key] = static_cast<int>(s.pts.size()) - 1;
    };
    std::vector<Tri> out;
    std::vector<int> surface;
    out.reserve(s.tris.size() * 4);
    for (size_t t = 0; t < s.tris.size(); ++t) {
        const Tri& f = s.tris[t];
        const int ab = at(f[0], f[1]), bc = at(f[1], f[2]), ca = at(f[2], f[0]);
        out.push_back({f[0], ab, ca});
        out.push_back({ab, f[1], bc});
        out.push_back({ca, bc, f[2]});
        out.push_back({ab, bc, ca});
        if (!s.surface.empty())
            surface.insert(surface.end(), 4, s.surface[t]);
    }
    s.tris = std::move(out);
    s.surface = std::move(surface);
}

// A profile in (radius, height), revolved about z: straight pieces
// (plane, cylinder or cone by their direction) and quarter arcs (fillets).
struct Piece {
    double r0, z0, r1, z1;
    double cr = 0, cz = 0;  // an arc's centre (arc pieces only)
    bool arc = false;
    bool sharpEnd = true;   // the piece meets the next at an edge, not tangentially
};

inline Scan Turned(double edge)
{
    // Outer wall radius 50, height 64; the solid lies to the left of the
    // profile as it runs from the bottom's centre to the blind bore's floor.
    const std::vector<Piece> profile = {
        {0, 0, 46, 0, 0, 0, false, false},       // bottom plane, into the rim fillet
        {46, 0, 50, 4, 46, 4, true, false},      // rim fillet, radius 4
        {50, 4, 50, 40},                         // outer wall
        {50, 40, 44, 46},                        // shoulder cone, 45 degrees
        {44, 46, 32, 46, 0, 0, false, false},    // shoulder plane, into the hub fillet
        {32, 46, 30, 48, 32, 48, true, false},   // hub fillet, radius 2 (concave)
        {30, 48, 30, 62},                        // hub
        {30, 62, 28, 64},                        // hub chamfer, 45 degrees
        {28, 64, 20, 64},                        // top plane
        {20, 64, 16, 60},                        // countersink, 45 degrees
        {16, 60, 16, 40},                        // bore
        {16, 40, 10, 40},                        // step plane
        {10, 40, 10, 15},                        // small bore
        {10, 15, 0, 15},                         // the small bore's floor
    };
    const auto point = [](const Piece& p, double t) -> std::array<double, 2> {
        if (!p.arc)
            return {p.r0 + (p.r1 - p.r0) * t, p.z0 + (p.z1 - p.z0) * t};
        const double a0 = std::atan2(p.z0 - p.cz, p.r0 - p.cr), a1 = std::atan2(p.z1 - p.cz, p.r1 - p.cr);
        double d = a1 - a0;
        if (d > surfshapes::kPi) d -= 2 * surfshapes::kPi;
        if (d < -surfshapes::kPi) d += 2 * surfshapes::kPi;
        const double rad = std::hypot(p.r0 - p.cr, p.z0 - p.cz), a = a0 + d * t;
        return {p.cr + rad * std::cos(a), p.cz + rad * std::sin(a)};
    };
    std::vector<surfshapes::Level> levels;
    std::vector<int> pieceOfGap;  // the piece between level l and l + 1 (and the bottom point and level 0)
    std::vector<char> kinds;
    for (size_t i = 0; i < profile.size(); ++i) {
        const Piece& p = profile[i];
        const double length = p.arc ? std::hypot(p.r1 - p.r0, p.z1 - p.z0) * surfshapes::kPi / (2 * std::sqrt(2.0))
                                    : std::hypot(p.r1 - p.r0, p.z1 - p.z0);
        const int steps = std::max(2, static_cast<int>(std::ceil(length / edge)));
        // The last piece ends at the axis: the stack's top point closes it.
        const int last = i + 1 == profile.size() ? steps - 1 : steps;
        for (int k = 1; k <= last; ++k) {
            const auto q = point(p, double(k) / steps);
            levels.push_back({q[0], q[1], k == steps && p.sharpEnd});
            pieceOfGap.push_back(static_cast<int>(i));
        }
        kinds.push_back(p.arc ? 'T' : p.z0 == p.z1 ? 'P' : p.r0 == p.r1 ? 'C' : 'K');
    }
    pieceOfGap.push_back(static_cast<int>(profile.size()) - 1);
    const auto circle = [](double t) -> std::array<double, 2> {
        return {std::cos(2 * surfshapes::kPi * t), std::sin(2 * surfshapes::kPi * t)};
    };
    const int ring = std::max(24, static_cast<int>(std::ceil(2 * surfshapes::kPi * 50 / edge)));
    const surfshapes::Stack st = surfshapes::MakeStack(circle, ring, levels, true);
    Scan s;
    s.pts = st.pts;
    s.tris = st.tris;
    s.kinds = kinds;
    // A triangle spans two neighbouring levels (or an end point and its
    // level): the piece of the gap above the lower one.
    for (const Tri& t : st.tris) {
        int lo = 1 << 30, hi = -1, ends = 0;
        for (int v : t) {
            const int l = st.levelOf[static_cast<size_t>(v)];
            if (l < 0) {
                ++ends;
                continue;
            }
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
        int gap;
        if (ends > 0)
            gap = lo == 0 ? 0 : static_cast<int>(levels.size());
        else
            gap = lo + 1;
        (void)hi;
        s.surface.push_back(pieceOfGap[static_cast<size_t>(std::min<int>(gap, static_cast<int>(pieceOfGap.size()) - 1))]);
    }
    return s;
}

inline Scan GridBox(int n)
{
    const double h = 30.0;
    Scan s;
    std::map<std::array<long, 3>, int> index;  // grid nodes shared by two or three sides
    const auto node = [&](const Pt& p) {
        const std::array<long, 3> key{std::lround(p[0] * 1e6), std::lround(p[1] * 1e6), std::lround(p[2] * 1e6)};
        const auto found = index.find(key);
        if (found != index.end())
            return found->second;
        s.pts.push_back(p);
        return index[key] = static_cast<int>(s.pts.size()) - 1;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            s.kinds.push_back('P');
            const int id = static_cast<int>(s.kinds.size()) - 1;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    int c[4];
                    const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
                    for (int k = 0; k < 4; ++k) {
                        Pt p{};
                        p[axis] = side * h;
                        p[u] = -h + 2 * h * (i + di[k]) / n;
                        p[v] = -h + 2 * h * (j + dj[k]) / n;
                        c[k] = node(p);
                    }
                    // Outward: (u, v, axis) is right-handed, so u x v points along +axis.
                    if (side > 0) {
                        s.tris.push_back({c[0], c[1], c[2]});
                        s.tris.push_back({c[0], c[2], c[3]});
                    } else {
                        s.tris.push_back({c[0], c[2], c[1]});
                        s.tris.push_back({c[0], c[3], c[2]});
                    }
                    s.surface.insert(s.surface.end(), 2, id);
                }
        }
    return s;
}

inline Scan Sphere(int rings)
{
    const surfshapes::Stack st = surfshapes::Ellipsoid(2 * rings, rings);
    Scan s;
    for (const auto& p : st.pts)
        s.pts.push_back({50 * p[0], 50 * p[1], 50 * p[2]});
    s.tris = st.tris;
    s.kinds = {'S'};
    s.surface.assign(s.tris.size(), 0);
    return s;
}

inline void AddNoise(Scan& s, double sigma, unsigned seed)
{
    if (!(sigma > 0))
        return;
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma);
    for (Pt& p : s.pts)
        for (double& c : p)
            c += g(rng);
}

}  // namespace corpus
