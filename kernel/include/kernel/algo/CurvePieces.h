// Pieces of B-spline curves and the closest point of a curve to a point.
#pragma once

#include <memory>

#include "kernel/RePoint.h"

class ReBCurve;

// The part of the curve between parameters t0 < t1 (clamped to the curve's
// valid range) as a clamped B-spline of the same degree whose parameter
// runs over [0, 1]; the same points in the same order.  Null when the curve
// cannot be evaluated or the interval is empty.
std::unique_ptr<ReBCurve> ExtractCurvePiece(const ReBCurve& curve, double t0, double t1);

struct ReCurveFoot {
    bool bFound = false;
    double t = 0.0;           // parameter of the foot
    RePoint<double> point;    // the foot
    double dDistance = 0.0;
};

// The point of the curve closest to p: the best of `samples` evenly spaced
// parameters (at least 16), refined by a golden-section search between its
// neighbours.  Not found when the curve cannot be evaluated.
ReCurveFoot ClosestPointOnCurve(const ReBCurve& curve, const RePoint<double>& p, int samples = 512);
