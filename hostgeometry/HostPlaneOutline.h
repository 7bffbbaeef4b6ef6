// A fitted plane built in the host on the outline of its region rather
// than on its rectangle.
#pragma once

#include <vector>

#include "kernel/RePoint.h"

struct IKestoraApp;
struct IKestoraFeature;
class ReQuadricPlane;

// As CreateHostPlaneSurface, the surface bounded by `outline`: closed
// polygons in the plane (the last point joins the first), the first the
// outer one, the others holes in it.  An empty outline, or one the host
// cannot make a face of, gives the plane's rectangle.  1 on success.
int CreateHostPlaneOutlineSurface(IKestoraApp* app, ReQuadricPlane* plane,
                                  const std::vector<std::vector<RePoint<double>>>& outline,
                                  IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature);
