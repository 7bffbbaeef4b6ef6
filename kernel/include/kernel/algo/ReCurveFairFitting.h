// Fair curve fitting of polylines (the calls the curve pages make; the
// algorithm and its full parameters are in kernel/algo/CurveFairFitting.h).
#pragma once

#include <vector>

#include "kernel/ReVector.h"

class ReBCurve;
class ReScanLine;

class ReCurveFairFitting {
public:
    // A B-spline of `degree` (3 for cubic) within `tolerance` (model units;
    // <= 0: 1e-3 of the line's diagonal) of every point of the line, passing
    // through the points at fixedIndices, with first derivatives tangents[k]
    // at tangentIndices[k] and second derivatives seconds[k] at
    // secondIndices[k] (derivatives with respect to the curve parameter,
    // which runs over [0, 1]).  At most maxCtrlPoints control points (<= 0:
    // 500); smoothing 0 .. 1 weighs the bending energy.  A closed line gives
    // a periodic curve whose ends meet smoothly.  maxDistance (when not null)
    // receives the largest distance of a point from the curve.  The curve
    // belongs to the caller; it is returned also when the control-point limit
    // stopped the refinement before the tolerance was met.  Null when the
    // line cannot be fitted (fewer than 2 distinct points, constraints out of
    // range or contradicting).
    static ReBCurve* s_FitCubicSplineOld(const ReScanLine& line, const std::vector<int>& fixedIndices,
                                         const std::vector<int>& tangentIndices,
                                         const std::vector<ReVector<double>>& tangents,
                                         const std::vector<int>& secondIndices,
                                         const std::vector<ReVector<double>>& seconds, int maxCtrlPoints,
                                         double tolerance, int degree, double smoothing,
                                         double* maxDistance = nullptr);

    // The same for lines that are to be followed closely: tolerance 1e-4 of
    // the line's diagonal, the ends of an open line kept.
    static ReBCurve* s_CurveFairFitting(const ReScanLine& line, const std::vector<int>& tangentIndices,
                                        const std::vector<ReVector<double>>& tangents,
                                        const std::vector<int>& secondIndices,
                                        const std::vector<ReVector<double>>& seconds, double smoothing, int degree);
};
