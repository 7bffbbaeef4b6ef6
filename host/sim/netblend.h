// A boundary surface through a network of curves: two families (U and V)
// whose every U curve meets every V curve once, in the same order.  The
// surface is a Gordon surface (the sum of the lofts through each family
// less the tensor surface through the crossings), sampled densely and
// interpolated as one B-spline face, so that it runs through every curve of
// the network between its first and last crossing.
#pragma once

#include <Geom_BSplineSurface.hxx>
#include <Geom_Curve.hxx>
#include <TopoDS_Face.hxx>

#include <string>
#include <vector>

namespace kestora {

struct NetBlendResult
{
  bool ok = false;
  std::string reason;  // why not, in words a user can read
  Handle(Geom_BSplineSurface) surface;
  TopoDS_Face face;
  double maxDeviation = 0.0;  // largest distance found from a network curve to the surface
  double diagonal = 0.0;      // of the crossings' box
};

// tolerance: how far apart a U and a V curve may pass and still count as
// meeting, and how far the surface may leave a curve (model units); <= 0
// means 1e-6 of the network's diagonal.
NetBlendResult BuildNetBlend(const std::vector<Handle(Geom_Curve)>& uCurves,
                             const std::vector<Handle(Geom_Curve)>& vCurves, double tolerance);

}  // namespace kestora
