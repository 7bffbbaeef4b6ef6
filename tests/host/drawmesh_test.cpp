// The triangles the host draws a face with: a face over a whole B-spline
// patch is drawn from the patch's own parameter grid, a face over part of
// its surface from the mesher.  Either way the triangles lie on the surface
// and cover the face: checked on a quarter cylinder, whose surface and area
// are known.
#include "geometry.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRep_Tool.hxx>
#include <GeomConvert.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <TopoDS_Face.hxx>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kRadius = 2.0, kHeight = 3.0, kAngle = M_PI / 2;

// The quarter cylinder (radius 2, height 3) as a B-spline surface.
Handle(Geom_BSplineSurface) QuarterCylinder()
{
  Handle(Geom_CylindricalSurface) cylinder = new Geom_CylindricalSurface(gp_Ax3(), kRadius);
  return GeomConvert::SurfaceToBSplineSurface(
      new Geom_RectangularTrimmedSurface(cylinder, 0.0, kAngle, 0.0, kHeight));
}

}  // namespace

TEST(HostDrawTriangles, LieOnTheSurfaceAndCoverTheFace)
{
  const Handle(Geom_BSplineSurface) spline = QuarterCylinder();
  double u0, u1, v0, v1;
  spline->Bounds(u0, u1, v0, v1);
  const struct {
    const char* name;
    double uHigh;   // the face's share of the surface's u range
    double share;   // of the quarter cylinder's area
  } faces[] = {{"whole patch", u1, 1.0}, {"part of the patch", u0 + 0.5 * (u1 - u0), -1.0}};
  for (const auto& f : faces) {
    SCOPED_TRACE(f.name);
    const TopoDS_Face face = BRepBuilderAPI_MakeFace(spline, u0, f.uHigh, v0, v1, Precision::Confusion());
    ASSERT_FALSE(face.IsNull());
    kestora::TriangulateForDrawing(face, 0.002 * kHeight);
    TopLoc_Location location;
    const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
    ASSERT_FALSE(mesh.IsNull());
    ASSERT_GT(mesh->NbTriangles(), 0);
    for (int i = 1; i <= mesh->NbNodes(); ++i) {
      const gp_Pnt p = mesh->Node(i);
      EXPECT_NEAR(std::hypot(p.X(), p.Y()), kRadius, 1e-6) << "node " << i;
      EXPECT_GE(p.Z(), -1e-9);
      EXPECT_LE(p.Z(), kHeight + 1e-9);
    }
    double area = 0;
    for (int i = 1; i <= mesh->NbTriangles(); ++i) {
      int a, b, c;
      mesh->Triangle(i).Get(a, b, c);
      const gp_Vec ab(mesh->Node(a), mesh->Node(b)), ac(mesh->Node(a), mesh->Node(c));
      area += 0.5 * ab.Crossed(ac).Magnitude();
    }
    // The whole patch: a quarter of the side, r * angle * h; the half face
    // spans a u range whose share of the angle the surface's own
    // parametrisation decides: its area is then taken from OpenCASCADE's
    // mesher-free measure, the exact side over that angle.
    double exact = kRadius * kAngle * kHeight;
    if (f.share < 0) {
      const gp_Pnt end = spline->Value(f.uHigh, v0);
      exact = kRadius * std::atan2(end.Y(), end.X()) * kHeight;
    }
    EXPECT_NEAR(area, exact, 0.005 * exact);
    EXPECT_LE(area, exact * (1 + 1e-9)) << "chords lie inside the cylinder";
  }
}
