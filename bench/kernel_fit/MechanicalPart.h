// A scanned mechanical part with known surfaces: a block with a filleted
// cylindrical boss, a countersunk blind hole in the boss, a spherical dome
// and a cross hole.  Points are spread over the surfaces by area, each
// labelled with its surface, with Gaussian noise; everything from a seed.
#pragma once

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "kernel/algo/FitPrimitive.h"

namespace mechpart {

using Vec3 = Eigen::Vector3d;
constexpr double kPi = std::numbers::pi;

struct Surface {
    const char* name;
    RePrimitive truth;
    double area;
    // A point spread evenly by area over the surface, or false to draw
    // again (trimmed away).
    std::function<bool(std::mt19937_64&, Vec3&)> draw;
};

struct Scan {
    std::vector<Surface> surfaces;
    std::vector<Vec3> points;
    std::vector<int> labels;  // surface of each point
};

inline double U(std::mt19937_64& g, double a = 0.0, double b = 1.0)
{
    return a + (b - a) * static_cast<double>(g() >> 11) * (1.0 / 9007199254740992.0);
}

inline RePrimitive Prim(RePrimitiveKind k, Vec3 o, Vec3 axis, double r = 0, double r2 = 0, double a = 0)
{
    RePrimitive p;
    p.kind = k;
    p.origin = o;
    p.axis = axis.normalized();
    p.radius = r;
    p.radius2 = r2;
    p.halfAngle = a;
    return p;
}

// The part: block 120 x 80 x 20 (mm); boss radius 15 at (40, 40) up to
// z = 50 with a fillet of radius 4 at its foot; in the boss a countersink
// (45 degrees, radius 9 to 5) over a blind hole of radius 5 down to z = 30;
// a dome of radius 14 centred at (95, 40, 10); a cross hole of radius 5
// along y at x = 15, z = 10.
inline std::vector<Surface> Surfaces()
{
    const Vec3 X = Vec3::UnitX(), Y = Vec3::UnitY(), Z = Vec3::UnitZ();
    const Vec3 boss(40, 40, 0), dome(95, 40, 10);
    const double domeFoot = std::sqrt(14.0 * 14.0 - 10.0 * 10.0);
    std::vector<Surface> s;
    auto rect = [](double x0, double x1, double y0, double y1, std::function<Vec3(double, double)> at,
                   std::function<bool(double, double)> keep) {
        return [=](std::mt19937_64& g, Vec3& p) {
            const double a = U(g, x0, x1), b = U(g, y0, y1);
            if (!keep(a, b)) return false;
            p = at(a, b);
            return true;
        };
    };
    auto all = [](double, double) { return true; };
    auto outsideHole = [](double x, double z) { return std::hypot(x - 15.0, z - 10.0) > 5.0; };

    s.push_back({"bottom", Prim(RePrimitiveKind::Plane, {60, 40, 0}, -Z), 120 * 80,
                 rect(0, 120, 0, 80, [](double x, double y) { return Vec3(x, y, 0); }, all)});
    const double topArea = 120 * 80 - kPi * 19 * 19 - kPi * domeFoot * domeFoot;
    s.push_back({"top", Prim(RePrimitiveKind::Plane, {60, 40, 20}, Z), topArea,
                 rect(0, 120, 0, 80, [](double x, double y) { return Vec3(x, y, 20); },
                      [=](double x, double y) {
                          return std::hypot(x - boss.x(), y - boss.y()) > 19.0 &&
                                 std::hypot(x - dome.x(), y - dome.y()) > domeFoot;
                      })});
    s.push_back({"side x0", Prim(RePrimitiveKind::Plane, {0, 40, 10}, -X), 80 * 20,
                 rect(0, 80, 0, 20, [](double y, double z) { return Vec3(0, y, z); }, all)});
    s.push_back({"side x1", Prim(RePrimitiveKind::Plane, {120, 40, 10}, X), 80 * 20,
                 rect(0, 80, 0, 20, [](double y, double z) { return Vec3(120, y, z); }, all)});
    s.push_back({"side y0", Prim(RePrimitiveKind::Plane, {60, 0, 10}, -Y), 120 * 20 - kPi * 25,
                 rect(0, 120, 0, 20, [](double x, double z) { return Vec3(x, 0, z); }, outsideHole)});
    s.push_back({"side y1", Prim(RePrimitiveKind::Plane, {60, 80, 10}, Y), 120 * 20 - kPi * 25,
                 rect(0, 120, 0, 20, [](double x, double z) { return Vec3(x, 80, z); }, outsideHole)});
    s.push_back({"boss", Prim(RePrimitiveKind::Cylinder, {40, 40, 37}, Z, 15), 2 * kPi * 15 * 26,
                 [=](std::mt19937_64& g, Vec3& p) {
                     const double f = U(g, 0, 2 * kPi), z = U(g, 24, 50);
                     p = Vec3(boss.x() + 15 * std::cos(f), boss.y() + 15 * std::sin(f), z);
                     return true;
                 }});
    // Fillet: profile angle t from pi (on the boss) to 3 pi / 2 (on the top);
    // the area element grows with the distance from the axis.
    s.push_back({"fillet", Prim(RePrimitiveKind::Torus, {40, 40, 24}, Z, 19, 4), 2 * kPi * 4 * (kPi / 2 * 19 - 4),
                 [=](std::mt19937_64& g, Vec3& p) {
                     const double t = U(g, kPi, 1.5 * kPi), f = U(g, 0, 2 * kPi);
                     const double rho = 19 + 4 * std::cos(t);
                     if (U(g, 0, 19) > rho) return false;
                     p = Vec3(boss.x() + rho * std::cos(f), boss.y() + rho * std::sin(f), 24 + 4 * std::sin(t));
                     return true;
                 }});
    s.push_back({"boss top", Prim(RePrimitiveKind::Plane, {40, 40, 50}, Z), kPi * (15 * 15 - 9 * 9),
                 [=](std::mt19937_64& g, Vec3& p) {
                     const double r = std::sqrt(U(g, 81, 225)), f = U(g, 0, 2 * kPi);
                     p = Vec3(boss.x() + r * std::cos(f), boss.y() + r * std::sin(f), 50);
                     return true;
                 }});
    // Countersink: radius 9 at z = 50 to 5 at z = 46; apex below at z = 41.
    s.push_back({"countersink", Prim(RePrimitiveKind::Cone, {40, 40, 50}, -Z, 9, 0, kPi / 4),
                 kPi * (9 + 5) * std::sqrt(2.0) * 4,
                 [=](std::mt19937_64& g, Vec3& p) {
                     const double r = std::sqrt(U(g, 25, 81)), f = U(g, 0, 2 * kPi);
                     p = Vec3(boss.x() + r * std::cos(f), boss.y() + r * std::sin(f), 41 + r);
                     return true;
                 }});
    s.push_back({"hole", Prim(RePrimitiveKind::Cylinder, {40, 40, 38}, Z, 5), 2 * kPi * 5 * 16,
                 [=](std::mt19937_64& g, Vec3& p) {
                     const double f = U(g, 0, 2 * kPi), z = U(g, 30, 46);
                     p = Vec3(boss.x() + 5 * std::cos(f), boss.y() + 5 * std::sin(f), z);
                     return true;
                 }});
    s.push_back({"hole bottom", Prim(RePrimitiveKind::Plane, {40, 40, 30}, Z), kPi * 25,
                 [=](std::mt19937_64& g, Vec3& p) {
                     const double r = 5 * std::sqrt(U(g)), f = U(g, 0, 2 * kPi);
                     p = Vec3(boss.x() + r * std::cos(f), boss.y() + r * std::sin(f), 30);
                     return true;
                 }});
    // Dome: the zone above z = 20 (uniform in height on a sphere).
    s.push_back({"dome", Prim(RePrimitiveKind::Sphere, dome, Z, 14), 2 * kPi * 14 * 4,
                 [=](std::mt19937_64& g, Vec3& p) {
                     const double h = U(g, 10, 14), f = U(g, 0, 2 * kPi), r = std::sqrt(14 * 14 - h * h);
                     p = dome + Vec3(r * std::cos(f), r * std::sin(f), h);
                     return true;
                 }});
    s.push_back({"cross hole", Prim(RePrimitiveKind::Cylinder, {15, 40, 10}, Y, 5), 2 * kPi * 5 * 80,
                 [](std::mt19937_64& g, Vec3& p) {
                     const double f = U(g, 0, 2 * kPi), y = U(g, 0, 80);
                     p = Vec3(15 + 5 * std::cos(f), y, 10 + 5 * std::sin(f));
                     return true;
                 }});
    return s;
}

inline double Gauss(std::mt19937_64& g)
{
    double u = 0.0;
    while (u <= 0.0) u = U(g);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * U(g));
}

// n points spread by area, noise sigma on every coordinate, shuffled.
inline Scan MakeScan(std::size_t n, double sigma, std::uint64_t seed)
{
    Scan scan;
    scan.surfaces = Surfaces();
    double total = 0.0;
    for (const Surface& s : scan.surfaces) total += s.area;
    std::mt19937_64 g(seed);
    for (std::size_t k = 0; k < scan.surfaces.size(); ++k) {
        const std::size_t want = static_cast<std::size_t>(std::llround(static_cast<double>(n) * scan.surfaces[k].area / total));
        for (std::size_t got = 0; got < want;) {
            Vec3 p;
            if (!scan.surfaces[k].draw(g, p)) continue;
            scan.points.push_back(p + sigma * Vec3(Gauss(g), Gauss(g), Gauss(g)));
            scan.labels.push_back(static_cast<int>(k));
            ++got;
        }
    }
    for (std::size_t i = scan.points.size(); i > 1; --i) {
        const std::size_t j = static_cast<std::size_t>(g() % i);
        std::swap(scan.points[i - 1], scan.points[j]);
        std::swap(scan.labels[i - 1], scan.labels[j]);
    }
    return scan;
}

}  // namespace mechpart
