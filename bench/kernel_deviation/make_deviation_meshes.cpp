// Meshes for the deviation bench and session, as binary STL:
//
//   make_deviation_meshes spheres DIR [SCALE]
//       DIR/reference.stl: a noisy lat-long sphere of radius 100 with about
//       SCALE x 1 M triangles; DIR/scan.stl: one of radius 100.2 with about
//       SCALE x 1 M vertices (the scan measured against the reference).
//   make_deviation_meshes offset IN.stl OUT.stl D [PERIOD]
//       OUT.stl: IN.stl with every vertex moved by D along its
//       angle-weighted normal (vertices welded by equal position first);
//       with PERIOD, by D sin(2 pi x / PERIOD), a wave along x.
//   make_deviation_meshes box OUT.stl SX SY SZ STEP D [PERIOD]
//       OUT.stl: a scan of the box from the origin to (SX, SY, SZ): each
//       side a grid of its own, STEP apart, lying D outside the box's side
//       (with PERIOD, D sin(2 pi x / PERIOD)).
//   make_deviation_meshes boxes SCAN.stl FACES.stl N SX SY SZ GAP STEP D [PERIOD] ROWS
//       N such boxes in ROWS rows, GAP apart (box k's corner at column
//       k % ROWS, row k / ROWS): SCAN.stl their scans, FACES.stl their
//       faces as two triangles each (the faces' tessellation).
//   make_deviation_meshes cylinder OUT.stl R H STEP D PAST
//       OUT.stl: a scan of the cylinder of radius R about z from 0 to H and
//       of its caps, each a grid of its own about STEP apart: the side
//       D (1 + sin(3 angle) / 2) outside it, the top cap 0.8 D above it,
//       the bottom cap 0.6 D below it; the side runs PAST beyond the caps,
//       the caps (squares) PAST beyond the rim.
//   make_deviation_meshes subdivide IN.stl OUT.stl LEVELS
//       OUT.stl: IN.stl with every triangle split into four at its edge
//       midpoints, LEVELS times (the surface stays the same; 4^LEVELS times
//       the triangles).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using P3 = std::array<double, 3>;
using Tri = std::array<int, 3>;

struct Mesh {
    std::vector<P3> points;
    std::vector<Tri> tris;
};

bool WriteStl(const std::string& path, const Mesh& m)
{
    std::ofstream out(path, std::ios::binary);
    char header[80] = "deviation bench mesh";
    out.write(header, 80);
    const auto n = static_cast<std::uint32_t>(m.tris.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    std::vector<char> record(50, 0);
    for (const Tri& t : m.tris) {
        float f[12] = {};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) f[3 + 3 * c + k] = float(m.points[std::size_t(t[std::size_t(c)])][std::size_t(k)]);
        std::memcpy(record.data(), f, 48);
        out.write(record.data(), 50);
    }
    return bool(out);
}

bool ReadStl(const std::string& path, Mesh& m)
{
    std::ifstream in(path, std::ios::binary);
    char header[80];
    std::uint32_t n = 0;
    if (!in.read(header, 80) || !in.read(reinterpret_cast<char*>(&n), 4)) return false;
    std::map<std::array<float, 3>, int> ids;
    char record[50];
    for (std::uint32_t i = 0; i < n && in.read(record, 50); ++i) {
        float f[12];
        std::memcpy(f, record, 48);
        Tri t{};
        for (int c = 0; c < 3; ++c) {
            const std::array<float, 3> key{f[3 + 3 * c], f[4 + 3 * c], f[5 + 3 * c]};
            auto [it, fresh] = ids.emplace(key, int(m.points.size()));
            if (fresh) m.points.push_back({key[0], key[1], key[2]});
            t[std::size_t(c)] = it->second;
        }
        m.tris.push_back(t);
    }
    return !m.tris.empty();
}

Mesh Sphere(int rings, int segs, double r, double noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> jitter(0.0, noise);
    const double pi = 3.14159265358979323846;
    Mesh m;
    const auto put = [&](double x, double y, double z) {
        const double s = r + jitter(rng);
        m.points.push_back({s * x, s * y, s * z});
    };
    put(0, 0, 1);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double th = pi * i / rings, ph = 2 * pi * j / segs;
            put(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
        }
    put(0, 0, -1);
    const int south = int(m.points.size()) - 1;
    const auto id = [&](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j) m.tris.push_back({0, id(1, j), id(1, j + 1)});
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            m.tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    for (int j = 0; j < segs; ++j) m.tris.push_back({south, id(rings - 1, j + 1), id(rings - 1, j)});
    return m;
}

void MoveAlongNormals(Mesh& m, double d, double period)
{
    std::vector<P3> normals(m.points.size(), P3{0, 0, 0});
    const auto sub = [](const P3& a, const P3& b) { return P3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto unit = [](P3 a) {
        const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        if (n > 0) a = {a[0] / n, a[1] / n, a[2] / n};
        return a;
    };
    for (const Tri& t : m.tris) {
        const P3 p[3] = {m.points[std::size_t(t[0])], m.points[std::size_t(t[1])], m.points[std::size_t(t[2])]};
        const P3 u = sub(p[1], p[0]), v = sub(p[2], p[0]);
        const P3 fn = unit({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
        for (int c = 0; c < 3; ++c) {
            const P3 e1 = unit(sub(p[(c + 1) % 3], p[c])), e2 = unit(sub(p[(c + 2) % 3], p[c]));
            const double angle = std::acos(std::max(-1.0, std::min(1.0, e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2])));
            P3& n = normals[std::size_t(t[std::size_t(c)])];
            for (int k = 0; k < 3; ++k) n[std::size_t(k)] += angle * fn[std::size_t(k)];
        }
    }
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < m.points.size(); ++i) {
        const P3 n = unit(normals[i]);
        const double by = period > 0 ? d * std::sin(2 * pi * m.points[i][0] / period) : d;
        for (int k = 0; k < 3; ++k) m.points[i][std::size_t(k)] += by * n[std::size_t(k)];
    }
}

// One level of midpoint subdivision; an edge's midpoint is shared by its
// two triangles.
Mesh Subdivide(const Mesh& m)
{
    Mesh out;
    out.points = m.points;
    std::map<std::pair<int, int>, int> mids;
    const auto mid = [&](int a, int b) {
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto [it, fresh] = mids.emplace(key, int(out.points.size()));
        if (fresh) {
            const P3& p = m.points[std::size_t(a)];
            const P3& q = m.points[std::size_t(b)];
            out.points.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
        }
        return it->second;
    };
    out.tris.reserve(m.tris.size() * 4);
    for (const Tri& t : m.tris) {
        const int ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
        out.tris.push_back({t[0], ab, ca});
        out.tris.push_back({ab, t[1], bc});
        out.tris.push_back({ca, bc, t[2]});
        out.tris.push_back({ab, bc, ca});
    }
    return out;
}

// A scan of the box from `at` to at + size: each side a grid of its own,
// STEP apart, lying D outside the box's side (with PERIOD, D sin(2 pi x /
// PERIOD), x taken from the box's corner).
void AddBoxScan(Mesh& m, const P3& at, const P3& size, double step, double d, double period)
{
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            const int na = std::max(1, int(std::ceil(size[std::size_t(a)] / step)));
            const int nb = std::max(1, int(std::ceil(size[std::size_t(b)] / step)));
            const int base = int(m.points.size());
            for (int j = 0; j <= nb; ++j)
                for (int i = 0; i <= na; ++i) {
                    P3 q{};
                    q[std::size_t(a)] = size[std::size_t(a)] * i / na;
                    q[std::size_t(b)] = size[std::size_t(b)] * j / nb;
                    const double off = period > 0 ? d * std::sin(2 * M_PI * q[0] / period) : d;
                    q[std::size_t(axis)] = side ? size[std::size_t(axis)] + off : -off;
                    for (int k = 0; k < 3; ++k)
                        if (at[std::size_t(k)] != 0) q[std::size_t(k)] += at[std::size_t(k)];
                    m.points.push_back(q);
                }
            const auto id = [&](int i, int j) { return base + j * (na + 1) + i; };
            for (int j = 0; j < nb; ++j)
                for (int i = 0; i < na; ++i) {
                    Tri t0{id(i, j), id(i + 1, j), id(i + 1, j + 1)}, t1{id(i, j), id(i + 1, j + 1), id(i, j + 1)};
                    if (!side) std::swap(t0[1], t0[2]), std::swap(t1[1], t1[2]);
                    m.tris.push_back(t0);
                    m.tris.push_back(t1);
                }
        }
}

// The faces of the box from `at` to at + size, two triangles each.
void AddBoxFaces(Mesh& m, const P3& at, const P3& size)
{
    const int base = int(m.points.size());
    for (int c = 0; c < 8; ++c)
        m.points.push_back({at[0] + (c & 1 ? size[0] : 0), at[1] + (c & 2 ? size[1] : 0), at[2] + (c & 4 ? size[2] : 0)});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        m.tris.push_back({base + q[0], base + q[1], base + q[2]});
        m.tris.push_back({base + q[0], base + q[2], base + q[3]});
    }
}

// A grid of quads over (s, t) in [s0, s1] x [t0, t1] mapped through `at`.
template <class At>
void AddPatch(Mesh& m, int ns, int nt, double s0, double s1, double t0, double t1, At&& at)
{
    const int base = int(m.points.size());
    for (int j = 0; j <= nt; ++j)
        for (int i = 0; i <= ns; ++i)
            m.points.push_back(at(s0 + (s1 - s0) * i / ns, t0 + (t1 - t0) * j / nt));
    for (int j = 0; j < nt; ++j)
        for (int i = 0; i < ns; ++i) {
            const int a = base + j * (ns + 1) + i;
            m.tris.push_back({a, a + 1, a + ns + 2});
            m.tris.push_back({a, a + ns + 2, a + ns + 1});
        }
}

Mesh CylinderScan(double r, double h, double step, double d, double past)
{
    constexpr double kPi = 3.14159265358979323846;
    Mesh m;
    const int around = std::max(8, int(std::lround(2 * kPi * r / step)));
    const int along = std::max(1, int(std::lround((h + 2 * past) / step)));
    AddPatch(m, around, along, 0, 2 * kPi, -past, h + past, [&](double a, double z) {
        const double rho = r + d * (1 + 0.5 * std::sin(3 * a));
        return P3{rho * std::cos(a), rho * std::sin(a), z};
    });
    const double half = r + past;
    const int across = std::max(1, int(std::lround(2 * half / step)));
    AddPatch(m, across, across, -half, half, -half, half, [&](double x, double y) { return P3{x, y, h + 0.8 * d}; });
    AddPatch(m, across, across, -half, half, -half, half, [&](double x, double y) { return P3{x, y, -0.6 * d}; });
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "spheres") {
        const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
        const std::string dir = argv[2];
        // rings x segs x 2 triangles, and rings x segs vertices.
        const int ref = int(std::lround(707 * std::sqrt(scale))), scan = int(std::lround(1000 * std::sqrt(scale)));
        if (!WriteStl(dir + "/reference.stl", Sphere(ref, ref + 1, 100.0, 0.05, 1)) ||
            !WriteStl(dir + "/scan.stl", Sphere(scan + 1, scan, 100.2, 0.05, 2))) {
            std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
            return 1;
        }
        return 0;
    }
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "offset") {
        Mesh m;
        if (!ReadStl(argv[2], m)) {
            std::fprintf(stderr, "cannot read %s as binary STL\n", argv[2]);
            return 1;
        }
        MoveAlongNormals(m, std::atof(argv[4]), argc == 6 ? std::atof(argv[5]) : 0.0);
        return WriteStl(argv[3], m) ? 0 : 1;
    }
    if ((argc == 8 || argc == 9) && std::string(argv[1]) == "box") {
        const P3 size{std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5])};
        const double step = std::atof(argv[6]), d = std::atof(argv[7]), period = argc == 9 ? std::atof(argv[8]) : 0.0;
        if (!(step > 0) || !(size[0] > 0) || !(size[1] > 0) || !(size[2] > 0)) {
            std::fprintf(stderr, "box: sizes and step must be positive\n");
            return 2;
        }
        Mesh m;
        AddBoxScan(m, {0, 0, 0}, size, step, d, period);
        return WriteStl(argv[2], m) ? 0 : 1;
    }
    if ((argc == 12 || argc == 13) && std::string(argv[1]) == "boxes") {
        const int count = std::atoi(argv[4]);
        const P3 size{std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7])};
        const double gap = std::atof(argv[8]), step = std::atof(argv[9]), d = std::atof(argv[10]),
                     period = argc == 13 ? std::atof(argv[11]) : 0.0;
        const int rows = std::atoi(argv[argc - 1]);
        if (count < 1 || rows < 1 || !(step > 0) || !(size[0] > 0) || !(size[1] > 0) || !(size[2] > 0) || !(gap >= 0)) {
            std::fprintf(stderr, "boxes: count, rows, sizes and step must be positive\n");
            return 2;
        }
        Mesh scan, faces;
        for (int k = 0; k < count; ++k) {
            const P3 at{(k % rows) * (size[0] + gap), (k / rows) * (size[1] + gap), 0};
            AddBoxScan(scan, at, size, step, d, period);
            AddBoxFaces(faces, at, size);
        }
        return WriteStl(argv[2], scan) && WriteStl(argv[3], faces) ? 0 : 1;
    }
    if (argc == 8 && std::string(argv[1]) == "cylinder") {
        const double r = std::atof(argv[3]), h = std::atof(argv[4]), step = std::atof(argv[5]), d = std::atof(argv[6]),
                     past = std::atof(argv[7]);
        if (!(r > 0) || !(h > 0) || !(step > 0) || !(past >= 0)) {
            std::fprintf(stderr, "cylinder: radius, height and step must be positive\n");
            return 2;
        }
        return WriteStl(argv[2], CylinderScan(r, h, step, d, past)) ? 0 : 1;
    }
    if (argc == 5 && std::string(argv[1]) == "subdivide") {
        Mesh m;
        if (!ReadStl(argv[2], m)) {
            std::fprintf(stderr, "cannot read %s as binary STL\n", argv[2]);
            return 1;
        }
        for (int level = std::atoi(argv[4]); level > 0; --level) m = Subdivide(m);
        return WriteStl(argv[3], m) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: make_deviation_meshes spheres DIR [SCALE] | offset IN.stl OUT.stl D [PERIOD] | "
                 "box OUT.stl SX SY SZ STEP D [PERIOD] | "
                 "boxes SCAN.stl FACES.stl N SX SY SZ GAP STEP D [PERIOD] ROWS | "
                 "cylinder OUT.stl R H STEP D PAST | "
                 "subdivide IN.stl OUT.stl LEVELS\n");
    return 2;
}
