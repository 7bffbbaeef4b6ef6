// The frame of the alignment step: from an origin and up to two picked axis
// points, the two axis directions, and the rotation that turns them onto
// the world axes.  Worked in double precision throughout, so a frame picked
// on exact points reproduces the transform that placed them.
#pragma once

#include "kernel/ReMatrix.h"

// Kind of a picked axis point: on the first, second or third axis.
enum AlignAxisKind { AAK_X = 1, AAK_Y = 2, AAK_Z = 3 };

// The axis directions (not normalised) from the oldest picked point a of
// kind ka and, when b is not null, the newest b of kind kb, both relative
// to the origin.  The oldest point's kind is met exactly, the newest only
// fixes the plane.  With no point (a null) the axes are left as they are.
void BuildFrameAxes(const double* a, int ka, const double* b, int kb, double axis1[3], double axis2[3]);

// The rotation F (row vectors) with axis1 * F along +X and axis2 * F in the
// XY plane towards +Y: the first axis onto X, then about X until the second
// reaches Y.
ReMatrix FrameRotation(const double axis1[3], const double axis2[3]);
