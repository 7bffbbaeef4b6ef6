// Sample counts and sample placement along segments, arcs and
// parameterised curves.
#include "kernel/algo/CurveSampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Chooses how many points a curve gets and places points along segments, arcs and parameterised
// curves. The count takes the larger of a length rule and a triangle size rule, clamps it, then
// scales it by density. The placing functions take their count as an argument, keep no state, and
// return just the start for n = 1 and nothing for smaller n.
int ReCurveSampleCount(const ReCurveSampleCountParams& params)
{
    const double len = params.dLength > 0 ? params.dLength : 0.0;  // also NaN -> 0
    int n = static_cast<int>(160.0 * std::sqrt(len));
    // Length 1 alone gives 160; a mean area of 0.000002 gives a step of 0.0018 and so 555, which
    // the clamp cuts to 400.
    const double step = 0.9 * std::sqrt(2.0 * std::max(params.dMeanTriangleArea, 0.0));
    // The 1e6 cap keeps the cast within int range when the step is tiny.
    if (step > 0) n = std::max(n, static_cast<int>(std::min(len / step, 1e6)));
    n = std::clamp(n, 30, 400);
    const int p = std::clamp(params.nDensity, 0, 100);
    // Up to 50 the factor rises smoothly from 0.5 to 1; above, integer division makes it a
    // staircase: 1 up to 64, 2 from 65, 3 from 80, 4 from 95.
    const double factor = p <= 50 ? p / 100.0 + 0.5 : static_cast<double>((p - 35) / 15);
    return static_cast<int>(n * factor);
}

std::vector<ReSamplePoint> ReSampleSegment(const ReSamplePoint& s, const ReSamplePoint& e, int n)
{
    if (n < 2) return n == 1 ? std::vector<ReSamplePoint>{s} : std::vector<ReSamplePoint>{};
    std::vector<ReSamplePoint> out(static_cast<std::size_t>(n));
    // The ends are copied, not interpolated, so that they match the input exactly.
    out.front() = s;
    out.back() = e;
    for (int i = 1; i < n - 1; ++i) {
        const double t = static_cast<double>(i) / (n - 1);
        for (int k = 0; k < 3; ++k) out[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = s[k] + t * (e[k] - s[k]);
    }
    return out;
}

std::vector<ReSamplePoint> ReSampleArc(const ReSamplePoint& c, const ReSamplePoint& p0, const ReSamplePoint& p1,
                                       const std::array<double, 3>& w, int n)
{
    if (n < 2) return n == 1 ? std::vector<ReSamplePoint>{p0} : std::vector<ReSamplePoint>{};
    const auto sub = [](const ReSamplePoint& a, const ReSamplePoint& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    const auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const double wl = std::sqrt(dot(w, w));
    const std::array<double, 3> axis = wl > 0 ? std::array<double, 3>{w[0] / wl, w[1] / wl, w[2] / wl} : w;
    const auto a = sub(p0, c), b = sub(p1, c);
    const auto axb = cross(a, b);
    double angle = std::atan2(std::sqrt(dot(axb, axb)), dot(a, b));
    // atan2 gives the angle in 0 to pi whatever the turning sense. A quarter turn from x to y with
    // the axis along -z therefore becomes 3/2 pi, the long way round.
    if (dot(axb, axis) < 0) angle = 2 * std::numbers::pi - angle;
    if (angle <= 1e-12) angle = 2 * std::numbers::pi;  // the ends meet: a full circle

    // Rodrigues' rotation of the start radius about the axis.
    const auto kxa = cross(axis, a);
    // The part of the start radius along the axis, which the rotation must leave unchanged; it is
    // zero when the radius is perpendicular to the axis.
    const double ka = dot(axis, a);
    std::vector<ReSamplePoint> out(static_cast<std::size_t>(n));
    out.front() = p0;
    out.back() = p1;
    for (int i = 1; i < n - 1; ++i) {
        const double t = angle * i / (n - 1), ct = std::cos(t), st = std::sin(t);
        for (int k = 0; k < 3; ++k)
            out[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] =
                c[static_cast<std::size_t>(k)] + a[static_cast<std::size_t>(k)] * ct + kxa[static_cast<std::size_t>(k)] * st +
                axis[static_cast<std::size_t>(k)] * ka * (1 - ct);
    }
    return out;
}

std::vector<ReSamplePoint> ReSampleByParameter(const std::function<ReSamplePoint(double)>& eval, double t0, double t1,
                                               int n, bool bClosed)
{
    if (n < 2 || !eval) return n == 1 && eval ? std::vector<ReSamplePoint>{eval(t0)} : std::vector<ReSamplePoint>{};
    const double step = (t1 - t0) / (n - 1);
    // A closed curve leaves out the repeated end point but keeps the spacing: n = 5 over [0, 1]
    // gives 0, 0.25, 0.5 and 0.75.
    const int count = bClosed ? n - 1 : n;
    std::vector<ReSamplePoint> out;
    out.reserve(static_cast<std::size_t>(count));
    // The last parameter is t1 itself, since t0 + k * step could round past the end of the range.
    for (int k = 0; k < count; ++k) out.push_back(eval(k == n - 1 ? t1 : t0 + k * step));
    return out;
}
