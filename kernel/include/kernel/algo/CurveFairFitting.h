// Fair B-spline curve fitting to an ordered point sequence (a section or
// boundary polyline) within a tolerance.
//
// The points get chord-length parameters on [0, 1].  A B-spline of the given
// degree (clamped knots, or for a closed sequence a periodic curve that is
// smooth across its seam) is fitted by least squares plus a fairing term (the
// bending energy, the integral of |C''|^2), with exact constraints: points
// the curve passes through, and first and second derivatives at given
// points.  The parameters are then corrected by projecting the points onto
// the curve (constrained points and the ends of an open sequence keep theirs;
// parameters keep the points' order and stay within a factor of four of
// their chord-length steps) and knots are inserted in the spans whose points
// stay farther than the tolerance, or where the curve strays between two
// consecutive points from their chord (such a chord is then followed too),
// until every point lies within the tolerance of the curve at its parameter
// and the curve nowhere leaves its points, or the limits are reached.  Starting from few knots keeps the curve fair: it gets only the
// knots the tolerance asks for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/RePoint.h"
#include "kernel/ReTypes.h"
#include "kernel/algo/ReAlgorithm.h"

class ReBCurve;

// A derivative asked at the parameter of point `index`: the vector the
// first (or second) derivative with respect to the curve parameter, which
// runs over [0, 1], must equal.
struct ReCurveDerivativeConstraint {
    int index = 0;
    ReVector<double> vector;
};

struct ReCurveFitParams : ReAlgoParams {
    // Largest distance allowed between a point and the curve at the point's
    // parameter; absolute, model units.  <= 0: 1e-3 of the diagonal of the
    // points' box.
    double dTolerance = 0.0;
    // Fairing, 0 .. 1 (default 0.2): weight of the bending energy against
    // the distances; lowered by itself when the control-point limit is
    // reached before the tolerance is met.
    double dSmoothing = 0.2;
    // Degree, 2 .. 7 (default 3); lowered for very few points.
    int nDegree = 3;
    // Control points at most (default 500).
    int nMaxCtrlPoints = 500;
    // A closed sequence: the curve is periodic (its ends meet with all
    // derivatives up to degree - 1 equal); the closing chord follows the
    // last point.
    bool bClosed = false;
    // Points the curve passes through exactly (indices into the sequence).
    std::vector<int> fixedIndices;
    std::vector<ReCurveDerivativeConstraint> tangents;
    std::vector<ReCurveDerivativeConstraint> secondDerivatives;
    // Insert knots where the tolerance is not met (default); false: one fit.
    bool bRefine = true;
    int nMaxRounds = 24;
    // progress is asked between whole rounds.
};

// Done: a curve is returned, bToleranceMet telling whether every point lies
// within the tolerance (false: the limits were reached first and this is the
// best curve).  Stopped: between rounds, the last curve is returned.
// Refused: see reason; no curve.
struct ReCurveFitResult : ReAlgoResult {
    bool bToleranceMet = false;
    // The curve: parameter range [0, 1]; clamped knots when open, a periodic
    // knot vector and degree wrapped control points when closed.
    std::unique_ptr<ReBCurve> pCurve;
    std::vector<double> params;  // parameter of every input point
    double dMeanDistance = 0.0;  // distances at the points' parameters
    double dMaxDistance = 0.0;
    double dTolerance = 0.0;
    int nRounds = 0;

    ReCurveFitResult();
    ReCurveFitResult(ReCurveFitResult&&) noexcept;
    ReCurveFitResult& operator=(ReCurveFitResult&&) noexcept;
    ~ReCurveFitResult();
};

// Refused for fewer than 2 distinct points, non-finite points, constraint
// indices outside the sequence, or constraints that contradict each other
// (the constrained system is singular).
ReCurveFitResult FitFairCurve(const std::vector<RePoint<double>>& points, const ReCurveFitParams& params = {});
