// Generated B-spline surfaces shared by the surface and host-geometry tests.
// Bilinear patches come from the kernel's own NewBilinearPatch
// (kernel/ReBilinearPatch.h).
#pragma once

#include "kernel/ReSurface.h"

#include <functional>
#include <memory>
#include <vector>

namespace test_shapes {

// A clamped B-spline surface of degree (du, dv) with nu x nv poles and
// evenly spaced inner knots; pole(u, v) gives each pole, asked in the order
// u = 0 (v = 0, 1, ...), u = 1, ...  With nu = du + 1 and nv = dv + 1 it is
// a Bezier patch over the unit square.
inline std::unique_ptr<ReBSurface> ClampedSurface(int du, int dv, int nu, int nv,
                                                  const std::function<ReCPoint(int, int)>& pole)
{
    const auto knots = [](int order, int count) {
        std::vector<double> k(static_cast<std::size_t>(order), 0.0);
        for (int i = 1; i < count - order + 1; ++i)
            k.push_back(double(i) / (count - order + 1));
        k.insert(k.end(), static_cast<std::size_t>(order), 1.0);
        return k;
    };
    auto s = std::make_unique<ReBSurface>();
    s->SetDegree(du, dv);
    const std::vector<double> uk = knots(du + 1, nu), vk = knots(dv + 1, nv);
    s->SetNumOfKnots_U(static_cast<int>(uk.size()));
    s->SetNumOfKnots_V(static_cast<int>(vk.size()));
    for (std::size_t i = 0; i < uk.size(); ++i)
        s->SetKnotAt_U(static_cast<int>(i), uk[i]);
    for (std::size_t i = 0; i < vk.size(); ++i)
        s->SetKnotAt_V(static_cast<int>(i), vk[i]);
    s->SetNumOfCtrlPnts(nu, nv);
    for (int u = 0; u < nu; ++u)
        for (int v = 0; v < nv; ++v)
            s->SetCtrlPntAt(u, v, pole(u, v));
    return s;
}

}  // namespace test_shapes
