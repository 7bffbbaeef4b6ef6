// Synthetic scans of primitives with known parameters: a patch of the
// surface sampled as a random cloud (uniform by area) or as a triangle grid,
// with optional Gaussian noise, all from fixed seeds.
#pragma once

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "kernel/algo/FitPrimitive.h"

namespace fitshapes {

using Vec3 = Eigen::Vector3d;
constexpr double kPi = std::numbers::pi;

// Deterministic on every platform: raw mt19937_64 draws, own transforms.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : m_gen(seed) {}
    double Uniform() { return static_cast<double>(m_gen() >> 11) * (1.0 / 9007199254740992.0); }
    double Gauss()
    {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        double u = 0.0;
        while (u <= 0.0) u = Uniform();
        const double v = Uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        m_spare = r * std::sin(2 * kPi * v);
        m_hasSpare = true;
        return r * std::cos(2 * kPi * v);
    }

private:
    std::mt19937_64 m_gen;
    bool m_hasSpare = false;
    double m_spare = 0.0;
};

// Two unit vectors square to a unit d and to each other.
inline void Frame(const Vec3& d, Vec3& u, Vec3& v)
{
    u = d.unitOrthogonal();
    v = d.cross(u);
}

// A patch: the primitive that carries it and a map of [0,1]^2 onto it.
struct Patch {
    RePrimitive truth;
    std::function<Vec3(double, double)> at;
};

// Rectangle a x b about o in the plane of normal n.
inline Patch PlanePatch(Vec3 o, Vec3 n, double a, double b)
{
    n.normalize();
    Vec3 u, v;
    Frame(n, u, v);
    Patch p;
    p.truth.kind = RePrimitiveKind::Plane;
    p.truth.origin = o;
    p.truth.axis = n;
    p.at = [=](double s, double t) { return Vec3(o + (s - 0.5) * a * u + (t - 0.5) * b * v); };
    return p;
}

// Sphere zone between polar angles th0 and th1 (from the pole d) over the
// longitudes ph0..ph1 (radians).
inline Patch SpherePatch(Vec3 c, double r, Vec3 d, double th0, double th1, double ph0 = 0.0, double ph1 = 2 * kPi)
{
    d.normalize();
    Vec3 u, v;
    Frame(d, u, v);
    Patch p;
    p.truth.kind = RePrimitiveKind::Sphere;
    p.truth.origin = c;
    p.truth.radius = r;
    p.at = [=](double s, double t) {
        const double th = th0 + s * (th1 - th0), ph = ph0 + t * (ph1 - ph0);
        return Vec3(c + r * (std::cos(th) * d + std::sin(th) * (std::cos(ph) * u + std::sin(ph) * v)));
    };
    return p;
}

// Cylinder of radius r about the axis through o along d, heights 0..len,
// angles ph0..ph1.
inline Patch CylinderPatch(Vec3 o, Vec3 d, double r, double len, double ph0 = 0.0, double ph1 = 2 * kPi)
{
    d.normalize();
    Vec3 u, v;
    Frame(d, u, v);
    Patch p;
    p.truth.kind = RePrimitiveKind::Cylinder;
    p.truth.origin = o;
    p.truth.axis = d;
    p.truth.radius = r;
    p.at = [=](double s, double t) {
        const double ph = ph0 + t * (ph1 - ph0);
        return Vec3(o + s * len * d + r * (std::cos(ph) * u + std::sin(ph) * v));
    };
    return p;
}

// Cone with base circle of radius rb about o, axis d towards the apex,
// half-angle a; heights 0..h from the base, angles ph0..ph1.
inline Patch ConePatch(Vec3 o, Vec3 d, double rb, double a, double h, double ph0 = 0.0, double ph1 = 2 * kPi)
{
    d.normalize();
    Vec3 u, v;
    Frame(d, u, v);
    Patch p;
    p.truth.kind = RePrimitiveKind::Cone;
    p.truth.origin = o;
    p.truth.axis = d;
    p.truth.radius = rb;
    p.truth.halfAngle = a;
    p.at = [=](double s, double t) {
        const double z = s * h, ph = ph0 + t * (ph1 - ph0);
        const double r = rb - z * std::tan(a);
        return Vec3(o + z * d + r * (std::cos(ph) * u + std::sin(ph) * v));
    };
    return p;
}

// Torus about centre c with axis d, path radius R, profile radius r; path
// angles ph0..ph1, profile angles th0..th1 (0 = outer equator).
inline Patch TorusPatch(Vec3 c, Vec3 d, double R, double r, double ph0 = 0.0, double ph1 = 2 * kPi, double th0 = 0.0,
                        double th1 = 2 * kPi)
{
    d.normalize();
    Vec3 u, v;
    Frame(d, u, v);
    Patch p;
    p.truth.kind = RePrimitiveKind::Torus;
    p.truth.origin = c;
    p.truth.axis = d;
    p.truth.radius = R;
    p.truth.radius2 = r;
    p.at = [=](double s, double t) {
        const double ph = ph0 + s * (ph1 - ph0), th = th0 + t * (th1 - th0);
        const Vec3 e = std::cos(ph) * u + std::sin(ph) * v;
        return Vec3(c + (R + r * std::cos(th)) * e + r * std::sin(th) * d);
    };
    return p;
}

// Area element of the patch map at (s, t), by central differences.
inline double AreaElement(const Patch& p, double s, double t)
{
    const double h = 1e-6;
    const Vec3 ds = (p.at(std::min(1.0, s + h), t) - p.at(std::max(0.0, s - h), t)) / (std::min(1.0, s + h) - std::max(0.0, s - h));
    const Vec3 dt = (p.at(s, std::min(1.0, t + h)) - p.at(s, std::max(0.0, t - h))) / (std::min(1.0, t + h) - std::max(0.0, t - h));
    return ds.cross(dt).norm();
}

// n points uniform by area on the patch (rejection on the area element).
inline std::vector<Vec3> SampleCloud(const Patch& p, int n, std::uint64_t seed)
{
    double most = 0.0;
    for (int i = 0; i <= 32; ++i)
        for (int j = 0; j <= 32; ++j) most = std::max(most, AreaElement(p, i / 32.0, j / 32.0));
    most *= 1.05;
    Rng rng(seed);
    std::vector<Vec3> pts;
    pts.reserve(static_cast<std::size_t>(n));
    while (static_cast<int>(pts.size()) < n) {
        const double s = rng.Uniform(), t = rng.Uniform();
        if (rng.Uniform() * most <= AreaElement(p, s, t)) pts.push_back(p.at(s, t));
    }
    return pts;
}

struct TriMesh {
    std::vector<Vec3> vertices;
    std::vector<std::array<int, 3>> triangles;
};

// A grid of ns x nt squares over the patch, two triangles each; the inner
// grid lines wander (uneven triangles) while every vertex stays on the
// surface.
inline TriMesh SampleMesh(const Patch& p, int ns, int nt, std::uint64_t seed)
{
    Rng rng(seed);
    TriMesh m;
    for (int j = 0; j <= nt; ++j)
        for (int i = 0; i <= ns; ++i) {
            double s = static_cast<double>(i) / ns, t = static_cast<double>(j) / nt;
            if (i > 0 && i < ns) s += (rng.Uniform() - 0.5) * 0.6 / ns;
            if (j > 0 && j < nt) t += (rng.Uniform() - 0.5) * 0.6 / nt;
            m.vertices.push_back(p.at(s, t));
        }
    const auto id = [ns](int i, int j) { return j * (ns + 1) + i; };
    for (int j = 0; j < nt; ++j)
        for (int i = 0; i < ns; ++i) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

inline void AddNoise(std::vector<Vec3>& pts, double sigma, std::uint64_t seed)
{
    if (sigma <= 0.0) return;
    Rng rng(seed);
    for (Vec3& q : pts) {
        // Named draws: the order of a call's arguments is unspecified.
        const double x = rng.Gauss();
        const double y = rng.Gauss();
        const double z = rng.Gauss();
        q += sigma * Vec3(x, y, z);
    }
}

inline double Diagonal(const std::vector<Vec3>& pts)
{
    Eigen::AlignedBox3d box;
    for (const Vec3& q : pts) box.extend(q);
    return box.diagonal().norm();
}

// Angle between two lines (directions of either sign), radians.
inline double LineAngle(const Vec3& a, const Vec3& b)
{
    return std::atan2(a.cross(b).norm(), std::abs(a.dot(b)));
}

// Distance of point q from the line through o along d.
inline double DistanceToLine(const Vec3& q, const Vec3& o, const Vec3& d)
{
    const Vec3 w = q - o;
    return (w - w.dot(d.normalized()) * d.normalized()).norm();
}

// Distance of q from a primitive, worked out apart from the kernel's own
// formula (closest points on the generating curves).
inline double IndependentDistance(const RePrimitive& s, const Vec3& q)
{
    const Vec3 d = s.axis.normalized();
    switch (s.kind) {
    case RePrimitiveKind::Plane: return std::abs((q - s.origin).dot(d));
    case RePrimitiveKind::Sphere: return std::abs((q - s.origin).norm() - s.radius);
    case RePrimitiveKind::Cylinder: return std::abs(DistanceToLine(q, s.origin, d) - s.radius);
    case RePrimitiveKind::Cone: {
        // In q's meridian half-plane the cone is the ray from the apex
        // through the point of radius `radius` at origin's height.
        const Vec3 apex = s.origin + d * (s.radius / std::tan(s.halfAngle));
        const Vec3 w = q - s.origin;
        const Vec3 radial = w - w.dot(d) * d;
        const Vec3 e = radial.norm() > 0.0 ? Vec3(radial.normalized()) : d.unitOrthogonal();
        const Vec3 base = s.origin + s.radius * e;
        const Vec3 g = (base - apex).normalized();
        const double t = std::max(0.0, (q - apex).dot(g));
        return (q - (apex + t * g)).norm();
    }
    case RePrimitiveKind::Torus: {
        // Nearest point of the path circle, then the profile radius.
        const Vec3 w = q - s.origin;
        const Vec3 radial = w - w.dot(d) * d;
        const Vec3 e = radial.norm() > 0.0 ? Vec3(radial.normalized()) : d.unitOrthogonal();
        return std::abs((q - (s.origin + s.radius * e)).norm() - s.radius2);
    }
    }
    return 0.0;
}

}  // namespace fitshapes
