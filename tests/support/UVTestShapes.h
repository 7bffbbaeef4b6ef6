// A bicubic test surface over the unit square and scans sampled from it.
#pragma once

#include <cmath>
#include <functional>
#include <memory>

#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "tests/support/TestSurfaces.h"

namespace uvtest {

// The Bezier patch with control points (i / 3, j / 3, h(i, j)).
inline std::unique_ptr<ReBSurface> Patch(const std::function<double(int, int)>& h)
{
    return test_shapes::ClampedSurface(3, 3, 4, 4, [&](int i, int j) { return ReCPoint(i / 3.0, j / 3.0, h(i, j), 1.0); });
}

inline std::unique_ptr<ReBSurface> Flat()
{
    return Patch([](int, int) { return 0.0; });
}

inline std::unique_ptr<ReBSurface> Wavy()
{
    return Patch([](int i, int j) { return 0.3 * std::sin(1.7 * i) * std::cos(1.3 * j); });
}

// An n x n grid of the surface's points at (i / n, j / n), each moved by
// `offset` along z (plus a little in x and y when jitter is set).
inline ReMesh* ScanOf(const ReBSurface& s, int n, double offset, double jitter = 0.0)
{
    auto* m = new ReMesh;
    m->SetVertexArraySize((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            RePoint<double> p;
            double u = double(i) / n, v = double(j) / n;
            if (jitter > 0 && i > 0 && j > 0 && i < n && j < n) u += jitter * std::sin(7.1 * i + 3.3 * j), v += jitter * std::cos(5.3 * i - 2.9 * j);
            s.EvaluatePoint(u, v, p);
            ReVertex vx(float(p.X()), float(p.Y()), float(p.Z() + offset));
            vx.m_nID = j * (n + 1) + i;
            m->SetVertexAt(vx.m_nID, vx);
        }
    m->SetFaceArraySize(2 * n * n);
    int f = 0;
    const auto id = [&](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            ReTriangle a, b;
            a.m_nID = f;
            a.SetThreeVerticesID(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            m->SetFaceAt(f++, a);
            b.m_nID = f;
            b.SetThreeVerticesID(id(i, j), id(i + 1, j + 1), id(i, j + 1));
            m->SetFaceAt(f++, b);
        }
    m->ReCalculateFaceNormal();
    return m;
}

}  // namespace uvtest
