// Generated swept shapes for the surface extraction tests: grids of points
// on a parametric surface, triangulated, with Gaussian noise.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"

namespace swept {

using Vec3 = Eigen::Vector3d;
constexpr double kPi = 3.14159265358979323846;

// nu x nv points S(u, v), u, v in [0, 1]; with wrapU the column u = 1 is
// the column u = 0.  Each vertex moved by isotropic noise of deviation sigma.
inline void GridMesh(ReMesh& m, int nu, int nv, bool wrapU, const std::function<Vec3(double, double)>& S,
                     double sigma, unsigned seed = 3)
{
    const int cols = wrapU ? nu : nu + 1;
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma > 0.0 ? sigma : 1.0);
    m.SetVertexArraySize(cols * (nv + 1));
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i < cols; ++i) {
            Vec3 p = S(double(i) / nu, double(j) / nv);
            if (sigma > 0.0) {
                const double x = g(rng), y = g(rng), z = g(rng);
                p += Vec3(x, y, z);
            }
            ReVertex v(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
            v.m_nID = j * cols + i;
            m.SetVertexAt(j * cols + i, v);
        }
    std::vector<std::array<int, 3>> tris;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const int i1 = wrapU ? (i + 1) % nu : i + 1;
            const int a = j * cols + i, b = j * cols + i1, c = (j + 1) * cols + i1, d = (j + 1) * cols + i;
            if ((i + j) % 2) {
                tris.push_back({a, b, c});
                tris.push_back({a, c, d});
            } else {
                tris.push_back({a, b, d});
                tris.push_back({b, c, d});
            }
        }
    m.SetFaceArraySize(static_cast<int>(tris.size()));
    for (size_t k = 0; k < tris.size(); ++k) {
        ReTriangle t;
        t.m_nID = static_cast<int>(k);
        t.SetThreeVerticesID(tris[k][0], tris[k][1], tris[k][2]);
        m.SetFaceAt(static_cast<int>(k), t);
    }
    m.ReCalculateFaceNormal();
    m.CalculateEdgesFromFacesAndVertices(nullptr, false);
}

inline Vec3 ToVec(const RePoint<double>& p)
{
    return Vec3(p.X(), p.Y(), p.Z());
}

inline Vec3 ToVec(const ReVector<double>& p)
{
    return Vec3(p.X(), p.Y(), p.Z());
}

// Points of a kernel curve at n + 1 even parameters.
inline std::vector<Vec3> Sample(const ReBCurve& c, int n)
{
    double t0 = 0.0, t1 = 1.0;
    c.GetParameterRange(t0, t1);
    std::vector<Vec3> pts;
    for (int i = 0; i <= n; ++i) {
        RePoint<double> p;
        c.EvaluatePoint(t0 + (t1 - t0) * i / n, p);
        pts.push_back(ToVec(p));
    }
    return pts;
}

// Distance from q to a polyline.
inline double DistanceToPolyline(const Vec3& q, const std::vector<Vec3>& line)
{
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Vec3 d = line[i + 1] - line[i];
        const double u = d.squaredNorm() > 0.0 ? std::clamp((q - line[i]).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
        best = std::min(best, (q - (line[i] + u * d)).norm());
    }
    return best;
}

}  // namespace swept
