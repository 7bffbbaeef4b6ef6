// The simplest B-spline surface: a bilinear patch through four corners.
#pragma once

#include "kernel/ReSurface.h"

// A new surface of degree 1 both ways with knots 0 0 1 1: `corner[u][v]` is
// the point at (u, v) of the unit parameter square.
ReBSurface* NewBilinearPatch(const ReCPoint (&corner)[2][2]);
