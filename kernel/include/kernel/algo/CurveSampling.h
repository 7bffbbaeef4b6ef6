// Sample points along curves for measuring them against a mesh: how many a
// curve gets, and where they lie on a straight segment, a circular arc or
// a curve evaluated by parameter.
#pragma once

#include <array>
#include <functional>
#include <vector>

using ReSamplePoint = std::array<double, 3>;

struct ReCurveSampleCountParams {
    double dLength = 0.0;             // the curve's length (model units)
    double dMeanTriangleArea = 0.0;   // of the reference mesh (model units squared); 0: not used
    int nDensity = 50;                // sampling slider, 0..100 (clamped)
};

// The number of samples: the larger of trunc(160 * sqrt(length)) and the
// number of steps of 0.9 * sqrt(2 * mean triangle area) along the curve,
// held in 30..400, then scaled by the density (0.5..1 for 0..50, 1..4
// above), so 15..1600.  A length that is negative or not a number counts as 0.
int ReCurveSampleCount(const ReCurveSampleCountParams& params);

// n >= 2 points from s to e, both ends exact, evenly spaced.  n < 2 gives
// the start alone (n = 1) or nothing.
std::vector<ReSamplePoint> ReSampleSegment(const ReSamplePoint& s, const ReSamplePoint& e, int n);

// n >= 2 points on the circular arc about centre c from p0 to p1, turning
// about the axis w (the arc runs counter-clockwise seen from the tip of w);
// the ends are exactly p0 and p1.  The arc's angle is taken in (0, 2 pi];
// p0 == p1 gives the full circle.  n < 2 as for segments.
std::vector<ReSamplePoint> ReSampleArc(const ReSamplePoint& c, const ReSamplePoint& p0, const ReSamplePoint& p1,
                                       const std::array<double, 3>& w, int n);

// n points at parameters t0 + k (t1 - t0) / (n - 1), evaluated by `eval`;
// a closed curve gives n - 1 points (its end repeats its start).
std::vector<ReSamplePoint> ReSampleByParameter(const std::function<ReSamplePoint(double)>& eval, double t0, double t1,
                                               int n, bool bClosed);
