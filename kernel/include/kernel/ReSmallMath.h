// Turning and moving single 3-vectors and points by the 3 x 3 part of a
// ReMatrix (row vectors: component i of v * M is the sum over j of
// v_j M(j, i)) or by a whole ReXform.  Sums are formed in double and rounded
// once when stored; out and in may be the same object.  Called once per
// vertex: nothing is allocated and an identity matrix costs no arithmetic.
#pragma once

#include "kernel/ReMatrix.h"
#include "kernel/RePoint.h"

// True when every component is below 1e-14 in magnitude (as a float).
bool IsZeroVector3f(const float v[3]);
// out = v * M; v itself for an identity M, exact zeros for a zero v.
float* RotateVector3f(float out[3], const float v[3], const ReMatrix& m);
// out = v * M; v itself for an identity M, exact zeros when every component
// is below 1e-14 in magnitude.
double* RotateVector3d(double out[3], const double v[3], const ReMatrix& m);
// out = p * M, always computed (no identity or zero shortcut).
RePoint<float>& TransformPoint3f(RePoint<float>& out, const RePoint<float>& p, const ReMatrix& m);
// p = (p * R) * s + t in place: the rotation unless identity, the scale
// unless within 1e-8 of 1, the translation (rounded to float, then added)
// unless every component is below 1e-7 in magnitude.
RePoint<float>& TransformPoint3fByXform(RePoint<float>& p, const ReXform& x);
