// Kernel entities into the headless host's geometry and back: surfaces and
// curves keep their knots and poles, fitted quadrics become valid bodies,
// sketch lines and arcs come back where they were drawn, imported curves
// become curve features.
#include "features/TalvexServices.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReAux.h"
#include "kernel/ReBilinearPatch.h"
#include "kernel/ReCurve.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReNurbsLib.h"
#include "kernel/ReSurface.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/AutoSurfacing.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "../kernel_surfacing/SurfacingShapes.h"

#include "kestora/host.h"
#include "tests/support/TestSurfaces.h"

#include <platform/atl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using kestora::Host;

namespace {

// Both globals are what TestServices hands to code that asks the services instead of taking
// arguments. SetUp points this one at the fixture's own host, so the services and the explicit
// g_app arguments in the tests name the same application.
IKestoraApp* g_app = nullptr;
// Stays null unless a test installs a callback, which must return 1 to let the work go on.
// TearDown resets it, so a callback set by one test does not run in the next.
ReProgressCallback g_progressCallback = nullptr;

// Stands in for the application's services. LoadText builds its answer from the number alone, so a
// test can tell which message was shown without any resources: id 590 becomes "text 590", which
// the quadric test looks for.
struct TestServices : TalvexServices {
    IKestoraApp* Application() override { return g_app; }
    std::wstring LoadText(unsigned id) override { return L"text " + std::to_wstring(id); }
    ReProgressCallback ProgressCallback() override { return g_progressCallback; }
};
// Lives for the whole program because SetServices is given its address; a local in SetUp would be
// gone before the test body ran.
TestServices g_services;

// GoogleTest builds a new fixture for each test, so each one starts with its own host and an empty
// part, and names or shape counts from one test cannot disturb another.
class HostGeometryTest : public ::testing::Test
{
protected:
  // The services and g_app are in place before NewPart, so that anything asking for the
  // application while the part is created gets an answer. A failed ASSERT here makes GoogleTest
  // skip the test body, which therefore can rely on a valid doc.
  void SetUp() override
  {
    SetServices(&g_services);
    g_app = host.Application();
    std::string error;
    ASSERT_TRUE(host.NewPart(&error)) << error;
    doc = host.ActiveDocument();
  }
  // Runs before the fixture's members are destroyed, so the globals are cleared while the host
  // still exists and nothing can reach a destroyed application through them afterwards.
  void TearDown() override
  {
    SetServices(nullptr);
    g_app = nullptr;
    g_progressCallback = nullptr;
  }

  // Takes a new listing into the member vector and returns a pointer into it, or null if no shape
  // has that name. The next call replaces the vector and leaves earlier pointers dangling, so
  // finish with one result before asking for another. With duplicate names the first one wins.
  const Host::ShapeInfo* Shape(const std::wstring& name)
  {
    shapes = host.Shapes();
    for (const auto& s : shapes)
      if (s.name == name)
        return &s;
    return nullptr;
  }

  Host host;
  // Borrowed from the host and not released here. It has to be fetched again after each NewPart,
  // as the slanted extrusion test does.
  IKestoraDoc* doc = nullptr;
  // Storage behind the pointers that Shape returns; keep it a member, since a local vector would
  // die on return.
  std::vector<Host::ShapeInfo> shapes;
};

// A rational bicubic patch, 5 x 7 poles with a wavy height.
ReBSurface Wavy()
{
  // The fixed seed gives the same weights on each run of a build. Weights between 0.5 and 2.0
  // differ from pole to pole, so the patch is truly rational, and being positive they keep the
  // denominator away from zero.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> w(0.5, 2.0);
  // Degree 3 with 5 poles along U and degree 2 with 7 poles along V. The two directions differ in
  // both numbers, so a conversion that swapped U and V would be caught by the degree and count
  // checks.
  ReBSurface s = *test_shapes::ClampedSurface(
      3, 2, 5, 7, [&](int u, int v) { return ReCPoint(u * 2.0, v * 1.5, std::sin(u + 0.7 * v), w(rng)); });
  s.SetName(L"Wavy patch");
  return s;
}

// Returns a cubic with six poles that the caller owns; the tests put it into a unique_ptr or a
// ReOwned. With `closed` the last pole is moved onto the first.
ReBCurve* Spline(bool closed)
{
  auto* c = new ReBCurve;
  c->SetDegree(3);
  // Ten knots fit six poles of degree 3 (6 + 3 + 1). The four equal knots at each end clamp the
  // curve, so it starts exactly at the first pole and ends at the last; 0.3 and 0.6 split it into
  // three spans.
  const std::vector<double> k{0, 0, 0, 0, 0.3, 0.6, 1, 1, 1, 1};
  c->SetNumOfKnots(static_cast<int>(k.size()));
  for (std::size_t i = 0; i < k.size(); ++i)
    c->SetKnotAt(static_cast<int>(i), k[i]);
  const double pts[6][3] = {{0, 0, 0}, {1, 2, 0}, {3, 3, 1}, {5, 1, 2}, {4, -1, 1}, {1, -1, 0}};
  c->SetNumOfCtrlPnts(6);
  for (int i = 0; i < 6; ++i)
    c->SetCtrlPntAt(i, ReCPoint(pts[i][0], pts[i][1], pts[i][2]));
  // On a clamped curve the end point is the last pole, so replacing (1, -1, 0) by the origin,
  // where the first pole lies, closes the curve. Only the position meets; the tangents are not
  // matched.
  if (closed)
    c->SetCtrlPntAt(5, ReCPoint(0, 0, 0));
  // Has to follow the last change of a pole, because the begin and end points depend on the poles.
  // Its result is not used.
  c->GetBeginPntAndEndPnt();
  return c;
}

}  // namespace

// Knots and poles are compared for exact equality, since a round trip should only copy them.
// Evaluated points get a tolerance of 1e-9 instead, because the two sides may round the rational
// sums differently.
TEST_F(HostGeometryTest, KernelSurfaceComesBackFromTheHostUnchanged)
{
  const ReBSurface kernel = Wavy();
  CComPtr<IKestoraSurface> hostSurface;
  ASSERT_EQ(CreateHostBSplineSurface(g_app, &kernel, &hostSurface), 1);
  ReBSurface* back = nullptr;
  ASSERT_EQ(BSurfaceFromHostSurface(hostSurface, back), 1);
  // The converter returns a raw pointer through its reference argument. Wrapping it at once means
  // that a later ASSERT, which returns from the test, does not leak the surface.
  std::unique_ptr<ReBSurface> owned(back);
  ASSERT_EQ(back->GetDegree_U(), 3);
  ASSERT_EQ(back->GetDegree_V(), 2);
  ASSERT_EQ(back->GetNumOfCtrlPnts_U(), 5);
  ASSERT_EQ(back->GetNumOfCtrlPnts_V(), 7);
  for (int i = 0; i < kernel.GetNumOfKnots_U(); ++i)
    EXPECT_EQ(back->GetKnotAt_U(i), kernel.GetKnotAt_U(i));
  for (int i = 0; i < kernel.GetNumOfKnots_V(); ++i)
    EXPECT_EQ(back->GetKnotAt_V(i), kernel.GetKnotAt_V(i));
  for (int u = 0; u < 5; ++u)
    for (int v = 0; v < 7; ++v)
      EXPECT_EQ(back->GetCtrlPntAt(u, v), kernel.GetCtrlPntAt(u, v)) << u << "," << v;
  // The host evaluates where the kernel does.
  for (double u : {0.0, 0.21, 0.5, 0.93})
    for (double v : {0.0, 0.4, 0.77, 1.0}) {
      CComVariant values;
      ASSERT_EQ(hostSurface->Evaluate(u, v, 0, 0, &values), S_OK);
      double* p = nullptr;
      // Locks the array and lends a pointer to its doubles, so p must not be used after
      // SafeArrayUnaccessData below. The first three values are compared with the kernel's point.
      SafeArrayAccessData(values.parray, reinterpret_cast<void**>(&p));
      RePoint<double> k;
      ASSERT_TRUE(kernel.EvaluatePoint(u, v, k));
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], k[i], 1e-9);
      SafeArrayUnaccessData(values.parray);
    }
  EXPECT_EQ(CheckHostSurfaceFromBSurface(g_app, &kernel), 1);
  CComPtr<IKestoraFeature> feature;
  ASSERT_EQ(CreateHostBSplineSurfaceBody(g_app, &kernel, &feature), 1);
  const auto* shape = Shape(L"Wavy patch");  // named after the entity
  ASSERT_TRUE(shape);
  EXPECT_TRUE(shape->valid);
  EXPECT_EQ(shape->faces, 1);
}

// The open and the closed spline go through the same steps into one part. The count after the loop
// therefore expects both, which also shows that the second insertion did not replace the first.
TEST_F(HostGeometryTest, CurvesReachThePartOpenOrClosed)
{
  for (bool closed : {false, true}) {
    std::unique_ptr<ReBCurve> curve(Spline(closed));
    // Checks the input before the host is involved, so a failure here points to the spline itself
    // and not to a conversion.
    ASSERT_EQ(curve->IsClosed(), closed);
    CComPtr<IKestoraCurve> hostCurve;
    ASSERT_EQ(HostCurveFromBCurve(g_app, curve.get(), &hostCurve), 1) << closed;
    ReBCurve* back = nullptr;
    ASSERT_EQ(BCurveFromHostCurve(hostCurve, back), 1);
    std::unique_ptr<ReBCurve> owned(back);
    ASSERT_EQ(back->GetNumOfCtrlPnts(), curve->GetNumOfCtrlPnts());
    for (int i = 0; i < back->GetNumOfCtrlPnts(); ++i)
      EXPECT_EQ(back->GetCtrlPntAt(i), curve->GetCtrlPntAt(i));
    EXPECT_EQ(back->IsClosed(), closed);
    ASSERT_EQ(InsertBCurveIntoHostPart(g_app, curve.get(), doc), 1);
  }
  int curves = 0;
  // The condition is a bool added as 0 or 1, so only shapes that are curves and have exactly one
  // edge are counted.
  for (const auto& s : host.Shapes())
    curves += s.kind == L"Curve" && s.edges == 1;
  EXPECT_EQ(curves, 2);
}

// Each successful call adds one body to the part, hence the four shapes expected after the loop.
// The degenerate cylinder at the end must leave that count as it is.
TEST_F(HostGeometryTest, FittedQuadricsBecomeValidBodies)
{
  ReQuadricPlane plane;
  // c0-c1 along U, c0-c3 along V: the corners go round the rectangle.
  plane.m_Corners[0] = RePoint<double>(0, 0, 0);
  plane.m_Corners[1] = RePoint<double>(4, 0, 0);
  plane.m_Corners[2] = RePoint<double>(4, 3, 0);
  plane.m_Corners[3] = RePoint<double>(0, 3, 0);
  ReQuadricCone cone;
  cone.m_Origin = RePoint<double>(0, 0, 5);
  cone.m_Axis = ReVector<double>(0, 1, 0);
  cone.m_dBaseRadius = 2;
  cone.m_dTopRadius = 1;
  cone.m_dHeight = 3;
  ReQuadricCylinder cylinder;
  cylinder.m_Origin = RePoint<double>(10, 0, 0);
  cylinder.m_dRadius = 1;
  cylinder.m_dLength = 6;
  ReQuadricSphere sphere;
  sphere.m_Center = RePoint<double>(-5, 0, 0);
  sphere.m_dRadius = 2;
  // The kinds are passed through their common base, so the builder has to find out by itself which
  // quadric it was given.
  const ReEntity* quadrics[] = {&plane, &cone, &cylinder, &sphere};
  for (const ReEntity* q : quadrics) {
    CComPtr<IKestoraBody> body;
    ASSERT_EQ(CreateHostQuadricSurfaceBody(g_app, q, &body), 1);
    long faces = 0;
    body->CountFaces(&faces);
    EXPECT_GE(faces, 1);
    if (q == &plane) {
      CComPtr<IKestoraFace> face;
      body->QueryFirstFace(&face);
      double area = 0;
      face->QueryArea(&area);
      EXPECT_NEAR(area, 12.0, 1e-9);  // the corners were not crossed
    }
  }
  const auto shapes = host.Shapes();
  ASSERT_EQ(shapes.size(), 4u);
  for (const auto& s : shapes)
    EXPECT_TRUE(s.valid) << s.name.c_str();
  // A cylinder without a radius: no body, the user is told.
  ReQuadricCylinder flat;
  flat.m_dLength = 2;
  CComPtr<IKestoraBody> none;
  EXPECT_EQ(CreateHostQuadricSurfaceBody(g_app, &flat, &none), 0);
  EXPECT_FALSE(none);
  // An ASSERT and not an EXPECT, because calling back() on an empty list in the next line would be
  // undefined.
  ASSERT_FALSE(host.Messages().empty());
  EXPECT_EQ(host.Messages().back().text, L"text 590");
  EXPECT_EQ(host.Shapes().size(), 4u);
}

// Follows one sketch plane through the whole chain: built from a kernel plane, read back,
// selected, sketched on, and its segments converted to model space again. The order matters, as
// each step uses what the one before left in the document.
TEST_F(HostGeometryTest, SketchLinesAndArcsComeBackInModelSpace)
{
  // The normal (0, 1, 1) through (1, 2, 3) gives the plane y + z = 5. The points used further down
  // were chosen to satisfy that equation.
  ReAuxPlane aux(ReVector<double>(0, 1, 1), RePoint<double>(1, 2, 3));
  ReBox box;
  box.m_Min[0] = -5, box.m_Min[1] = -5, box.m_Min[2] = -5;
  box.m_Max[0] = 5, box.m_Max[1] = 5, box.m_Max[2] = 5;
  // The box is filled field by field, so the flag that marks it as empty must be cleared by hand
  // as well.
  box.m_bEmpty = false;
  // Works out the plane's corners from the box, which has to happen before the host plane is made
  // from points of it.
  aux.CalculateFourCornerPoints(box);
  double normal[3] = {};
  ASSERT_EQ(CreateHostRefPlaneFrom3Points(g_app, &aux, normal), 1);
  // The unit vector along (0, 1, 1) is (0, 0.7071, 0.7071). The checks take absolute values
  // because the host may choose either side of the plane as its normal.
  const double s = std::sqrt(0.5);
  EXPECT_NEAR(std::fabs(normal[1]), s, 1e-12);
  EXPECT_NEAR(std::fabs(normal[2]), s, 1e-12);
  CComQIPtr<IKestoraDocExtension> extension(doc);
  CComPtr<IKestoraFeature> planeFeature;
  // Relies on the reference plane being the newest feature, so nothing else may be added to the
  // part between its creation and this query.
  extension->QueryLastFeature(&planeFeature);
  CComQIPtr<IKestoraRefPlane> refPlane(planeFeature);
  ASSERT_TRUE(refPlane);
  RePlane* read = nullptr;
  ASSERT_EQ(PlaneFromHostRefPlane(refPlane, read), 1);
  std::unique_ptr<RePlane> owned(read);
  // For two unit vectors an absolute dot product of 1 means that they are parallel, whichever way
  // each of them points.
  EXPECT_NEAR(std::fabs(read->GetNormal().Dot(ReVector<double>(0, s, s))), 1.0, 1e-12);
  EXPECT_NEAR(read->SignedDistance(RePoint<double>(1, 2, 3)), 0.0, 1e-12);

  // The sketch opens on the selected plane, so the selection must come first.
  planeFeature->Select(0, 0, nullptr);
  ASSERT_EQ(doc->OpenPlaneSketch(1), S_OK);
  CComPtr<IKestoraSketch> sketch;
  doc->QueryActiveSketch(&sketch);
  // A point maps into the sketch and back.
  double x = 1.5, y = 2.5, z = 2.5;
  ASSERT_EQ(TransformPointBySketch(g_app, sketch, x, y, z), 1);
  EXPECT_NEAR(z, 0.0, 1e-12);  // it lies in the plane
  ASSERT_EQ(TransformPointBySketchInverse(g_app, sketch, x, y, z), 1);
  EXPECT_NEAR(x, 1.5, 1e-12);
  EXPECT_NEAR(y, 2.5, 1e-12);

  const RePoint<double> a(1, 2, 3), b(4, 3, 2);  // both on the plane y + z = 5
  ReLineSeg line(a, b);
  ASSERT_EQ(CreateHostSketchLine(sketch, &line, g_app, doc), 1);
  // Both directions are perpendicular to the normal: (0, s, -s) times (0, 1, 1) gives 0, so the
  // arc stays in the sketch plane. Its angles are in degrees; it starts at (3, 2, 3) and ends
  // after 120 degrees near (0, 3.22, 1.78), where y + z is still 5.
  const ReVector<double> xd = ReVector<double>(1, 0, 0), yd = ReVector<double>(0, s, -s);
  ReCircleArc arc(RePoint<double>(1, 2, 3), 2.0, xd, yd, 0.0, 120.0);
  ASSERT_EQ(CreateHostSketchArc(&arc, sketch, doc, g_app), 1);
  CComQIPtr<IKestoraSketchView> view(sketch);
  CComVariant list;
  view->ListSegments(&list);
  ASSERT_EQ(list.parray->rgsabound[0].cElements, 2u);
  IUnknown* items[2] = {};
  // SafeArrayGetElement adds a reference to each interface it copies out. The two Release calls
  // below give those back, and they come after the smart pointers have taken references of their
  // own.
  for (LONG i = 0; i < 2; ++i)
    SafeArrayGetElement(list.parray, &i, &items[i]);
  // Expects the segments in the order they were drawn, the line first and the arc second.
  CComQIPtr<IKestoraSketchSegment> first(items[0]), second(items[1]);
  items[0]->Release();
  items[1]->Release();
  ReLineSeg* lineBack = nullptr;
  ASSERT_EQ(LineSegFromHostSketchLine(first, lineBack), 1);
  std::unique_ptr<ReLineSeg> ownedLine(lineBack);
  EXPECT_LT(lineBack->GetBeginPoint().DistanceToPoint(a), 1e-12);
  EXPECT_LT(lineBack->GetEndPoint().DistanceToPoint(b), 1e-12);
  ReCircleArc* arcBack = nullptr;
  EXPECT_EQ(CircleArcFromHostSketchArc(first, arcBack), 0);  // a line is no arc
  ASSERT_EQ(CircleArcFromHostSketchArc(second, arcBack), 1);
  std::unique_ptr<ReCircleArc> ownedArc(arcBack);
  EXPECT_NEAR(arcBack->GetRadius(), 2.0, 1e-12);
  EXPECT_LT(arcBack->GetBeginPoint().DistanceToPoint(arc.GetBeginPoint()), 1e-9);
  EXPECT_LT(arcBack->GetEndPoint().DistanceToPoint(arc.GetEndPoint()), 1e-9);
  EXPECT_NEAR(arcBack->m_dEndAngle, 120.0, 1e-9);
  // The planar sketch is finished before the spline is made, so that the spline gets a 3D sketch
  // of its own and does not end up in this one.
  doc->FinishSketchInsert();

  // A spline in a 3D sketch reads back with the same poles.
  std::unique_ptr<ReBCurve> spline(Spline(false));
  ASSERT_EQ(CreateHostSplineFromBCurve(g_app, spline.get(), 1, 0), 1);
  CComPtr<IKestoraFeature> sketch3d;
  extension->QueryLastFeature(&sketch3d);
  CComBSTR kind;
  sketch3d->QueryKindName(&kind);
  EXPECT_STREQ(kind.m_str, L"3DSketch");
  const auto* shape = Shape(L"3DSketch");
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->segments, 1);
  CComQIPtr<IKestoraPartDoc> part(doc);
  CComPtr<IKestoraFeature> found;
  part->FindFeatureByName(CComBSTR(L"3DSketch"), &found);
  ASSERT_TRUE(found);
  // The sketch being edited is gone; its segments are reached by selecting it.
  found->Select(0, 0, nullptr);
  CComPtr<IKestoraSelectionList> selection;
  doc->QuerySelectionList(&selection);
  long selKind = 0;
  // Selected items are counted from one here, so index 1 is the sketch that was just selected.
  selection->QuerySelectedKind(1, &selKind);
  EXPECT_EQ(selKind, 9);
}

// The builder adjusts the entities it is given, so the checks after the loop read the kernel
// objects and not only the host. That is why the list holds non-const pointers.
TEST_F(HostGeometryTest, FittedQuadricsBecomeSurfaceFeatures)
{
    ReQuadricPlane plane;
    plane.m_Normal = ReVector<double>(0, 0, 1);
    plane.m_Corners[0] = RePoint<double>(0, 0, 1);
    plane.m_Corners[1] = RePoint<double>(4, 0, 1);
    plane.m_Corners[2] = RePoint<double>(4, 3, 1);
    plane.m_Corners[3] = RePoint<double>(0, 3, 1);
    plane.SetName(L"Fitted plane");
    ReQuadricSphere sphere;
    sphere.m_Center = RePoint<double>(10, 0, 0);
    sphere.m_dRadius = 2;
    sphere.SetName(L"Fitted sphere");
    ReQuadricCylinder cylinder;
    cylinder.m_Origin = RePoint<double>(0, 10, 0);
    cylinder.m_Axis = ReVector<double>(0, 0, 1);
    cylinder.m_dRadius = 1;
    // Has more digits than the builder keeps: in steps of 1e-5, 3.1234567 rounds down to 3.12345,
    // while rounding to nearest would give 3.12346 and fail the check below.
    cylinder.m_dLength = 3.1234567;
    cylinder.SetName(L"Fitted cylinder");
    ReQuadricCone cone;
    cone.m_Origin = RePoint<double>(10, 10, 0);
    cone.m_Axis = ReVector<double>(0, 0, 1);
    cone.m_dBaseRadius = 2;
    // The half-angle is in radians; 0.2 is about 11.459 degrees, which rounds down to 11.45. The
    // top radius below follows from the same angle, 2 - 2 * tan(0.2) or about 1.595, so the cone's
    // fields agree with each other.
    cone.m_dHalfAngle = 0.2;
    cone.m_dHeight = 2;
    cone.m_dTopRadius = 2 - 2 * std::tan(0.2);
    cone.SetName(L"Fitted cone");
    for (ReEntity* q : std::initializer_list<ReEntity*>{&plane, &sphere, &cylinder, &cone}) {
        // Declared inside the loop so that each quadric starts with empty slots, and both results
        // are released before the next one is built.
        CComPtr<IKestoraFeature> surface, refPlane;
        ASSERT_EQ(CreateHostQuadricFeature(g_app, q, &surface, &refPlane), 1) << q->GetName().c_str();
        EXPECT_TRUE(refPlane);
        ASSERT_TRUE(surface);
        CComBSTR name;
        surface->QueryName(&name);
        EXPECT_EQ(std::wstring(name.m_str), q->GetName());
    }
    // The cylinder was extruded by its length rounded down to 1e-5, and took it.
    EXPECT_DOUBLE_EQ(cylinder.m_dLength, 3.12345);
    // The half-angle was rounded down to 0.01 degree.
    EXPECT_NEAR(cone.m_dHalfAngle * 180 / M_PI, 11.45, 1e-9);
    // A second shape of the same name would overwrite the first in this map. The count checks come
    // before the uses of operator[], which would quietly insert an empty entry for a name that is
    // not there.
    std::map<std::wstring, Host::ShapeInfo> byName;
    for (const auto& s : host.Shapes())
        byName[s.name] = s;
    ASSERT_TRUE(byName.count(L"Fitted plane"));
    EXPECT_EQ(byName[L"Fitted plane"].faces, 1);
    ASSERT_TRUE(byName.count(L"Fitted sphere"));
    ASSERT_TRUE(byName.count(L"Fitted cylinder"));
    ASSERT_TRUE(byName.count(L"Fitted cone"));
    for (const auto& [name, s] : byName)
        EXPECT_TRUE(s.valid) << name.c_str();
}

// A fillet's quarter of a cylinder and a third of a cone reach Kestora as
// those patches, not as the whole surfaces round their axes.
TEST_F(HostGeometryTest, PartialQuadricsBecomeOnlyTheirArcs)
{
    // Sweeps of quadrics are in radians, unlike the degrees of the circle and ellipse arcs. The
    // quarter turn runs from the first axis (+x) to the second (+y), so the patch spans x from 0
    // to 2 and y from 20 to 22.
    ReQuadricCylinder fillet;
    fillet.m_Origin = RePoint<double>(0, 20, 0);
    fillet.m_Axis = ReVector<double>(0, 0, 1);
    fillet.SetAxes(ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0));
    fillet.m_dRadius = 2;
    fillet.m_dLength = 5;
    fillet.m_dSweepAngle = M_PI / 2;
    fillet.SetName(L"Quarter cylinder");
    ReQuadricCone cone;
    cone.m_Origin = RePoint<double>(20, 20, 0);
    cone.m_Axis = ReVector<double>(0, 0, 1);
    // The sweep starts at +y and passes -x after 90 of its 120 degrees. So x reaches down to 20 -
    // 3 = 17 at the base and never goes beyond the axis at 20, while y is largest at the start
    // with 20 + 3 = 23.
    cone.SetAxes(ReVector<double>(0, 1, 0), ReVector<double>(-1, 0, 0));
    cone.m_dBaseRadius = 3;
    cone.m_dHalfAngle = 0.3;
    cone.m_dHeight = 2;
    cone.m_dTopRadius = 3 - 2 * std::tan(0.3);
    cone.m_dSweepAngle = 2 * M_PI / 3;
    cone.SetName(L"Cone third");
    for (ReEntity* q : std::initializer_list<ReEntity*>{&fillet, &cone}) {
        CComPtr<IKestoraFeature> surface, refPlane;
        ASSERT_EQ(CreateHostQuadricFeature(g_app, q, &surface, &refPlane), 1) << q->GetName().c_str();
    }
    const auto* f = Shape(L"Quarter cylinder");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->valid);
    EXPECT_EQ(f->faces, 1);
    // Radius times sweep times length: 2 * 1.5708 * 5 = 15.71. A full cylinder would have four
    // times that area. The tolerance is relative, a thousandth of the measured area.
    EXPECT_NEAR(f->area, 2 * M_PI / 2 * 5, 1e-3 * f->area);
    // From the first axis towards the second: x and y of the axis' point and beyond.
    EXPECT_NEAR(f->low[0], 0.0, 1e-3);
    EXPECT_NEAR(f->low[1], 20.0, 1e-3);
    EXPECT_NEAR(f->high[0], 2.0, 1e-3);
    EXPECT_NEAR(f->high[1], 22.0, 1e-3);

    // The builder rounds the half-angle and height; the area follows what it took.
    const auto* c = Shape(L"Cone third");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->valid);
    EXPECT_EQ(c->faces, 1);
    // The slant length is height over the cosine of the half-angle, about 2 / 0.955 = 2.09. Half
    // the sweep times the sum of the radii times the slant gives the area of this part of the
    // cone, about 11.8. The fields are read after the builder has run, so they hold its rounded
    // values.
    const double slant = cone.m_dHeight / std::cos(cone.m_dHalfAngle);
    EXPECT_NEAR(c->area, cone.m_dSweepAngle / 2 * (cone.m_dBaseRadius + cone.m_dTopRadius) * slant, 1e-3 * c->area);
    // 120 degrees from +y towards -x: nothing on the +x side of the axis.
    EXPECT_GT(c->low[0], 20.0 - 3.0 - 1e-3);
    EXPECT_LT(c->high[0], 20.0 + 1e-3);
    EXPECT_NEAR(c->high[1], 23.0, 1e-3);
}

// A sphere piece reaches the host as that piece: a cap about its pole, and
// a half band between two angles from the pole; areas and extents as the
// piece says, each face valid.
TEST_F(HostGeometryTest, SpherePiecesBecomeOnlyThatPiece)
{
    // Only the end of the polar range is set. The expected area is that of a full turn starting at
    // the pole, so the test also relies on the defaults for the start angle and the sweep.
    ReQuadricSphere cap;
    cap.m_Center = RePoint<double>(40, 20, 0);
    cap.m_dRadius = 3;
    cap.m_Pole = ReVector<double>(0, 0, 1);
    cap.SetAxes(ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0));
    cap.m_dPolarEnd = M_PI / 3;
    cap.SetName(L"Sphere cap");
    ReQuadricSphere band;
    band.m_Center = RePoint<double>(60, 20, 0);
    band.m_dRadius = 2;
    band.m_Pole = ReVector<double>(0, 0, 1);
    band.SetAxes(ReVector<double>(0, 1, 0), ReVector<double>(-1, 0, 0));
    // Polar angles are measured from the pole: 60 to 90 degrees on radius 2 covers z from 2 * cos
    // 60 = 1 down to 0. The half turn from +y over -x to -y keeps x between 58 and 60.
    band.m_dPolarStart = M_PI / 3;
    band.m_dPolarEnd = M_PI / 2;
    band.m_dSweepAngle = M_PI;
    band.SetName(L"Half band");
    for (ReEntity* q : std::initializer_list<ReEntity*>{&cap, &band}) {
        CComPtr<IKestoraFeature> surface, refPlane;
        ASSERT_EQ(CreateHostQuadricFeature(g_app, q, &surface, &refPlane), 1) << q->GetName().c_str();
    }
    const auto* c = Shape(L"Sphere cap");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->valid);
    // A cap has the area 2 * pi * r * r * (1 - cos 60), here 9 * pi or about 28.27. Its rim lies
    // at z = 3 * cos 60 = 1.5 and its top at 3.
    EXPECT_NEAR(c->area, 2 * M_PI * 9 * (1 - std::cos(M_PI / 3)), 1e-3 * c->area);
    EXPECT_NEAR(c->high[2], 3.0, 1e-3);
    EXPECT_NEAR(c->low[2], 1.5, 1e-3);
    const auto* b = Shape(L"Half band");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->valid);
    // Sweep times radius squared times the difference of the cosines: pi * 4 * (0.5 - 0) = 6.28.
    EXPECT_NEAR(b->area, 4 * M_PI * (std::cos(M_PI / 3) - std::cos(M_PI / 2)), 1e-3 * b->area);
    // From +y towards -x by half a turn: nothing on the +x side.
    EXPECT_LT(b->high[0], 60.0 + 1e-3);
    EXPECT_NEAR(b->low[0], 58.0, 1e-3);
    EXPECT_NEAR(b->low[2], 0.0, 1e-3);
    EXPECT_NEAR(b->high[2], 1.0, 1e-3);
}

namespace {

// Filled by the callback of the batch test, which captures nothing and therefore needs a variable
// outside the test body. It keeps its content between runs, so it is cleared before each batch.
std::vector<int> g_progress;

// A bilinear patch over [x0, x1] x [y0, y1] at height z.
ReBSurface* Flat(double x0, double x1, double y0, double y1, double z)
{
    // The outer index of the corner grid runs along x and the inner one along y. The new patch
    // belongs to the caller until it is given to a batch.
    return NewBilinearPatch({{ReCPoint(x0, y0, z), ReCPoint(x0, y1, z)}, {ReCPoint(x1, y0, z), ReCPoint(x1, y1, z)}});
}

}  // namespace

TEST_F(HostGeometryTest, BatchOfPatchesKnitsIntoBodiesWithProgress)
{
    g_progressCallback = [](int position, const std::wstring&) {
        g_progress.push_back(position);
        return 1;
    };
    g_progress.clear();
    // Two patches sharing an edge, one far away: two bodies.
    std::vector<ReBSurface*> patches{Flat(0, 1, 0, 1, 0), Flat(1, 2, 0, 1, 0), Flat(5, 6, 5, 6, 1)};
    std::vector<IKestoraFeature*> features;
    ASSERT_EQ(CreateHostSurfaceBodies(g_app, patches, 1, 1e-7, features, 0), 1);
    // The batch empties the caller's list, so the raw pointers must not be used or deleted here
    // afterwards.
    EXPECT_TRUE(patches.empty());
    // The three patches fill the range up to 40 evenly, rounded down: 40 / 3 = 13, 80 / 3 = 26,
    // then 40. The knitting brings it to 85 and the end to 100, so changing these shares means
    // changing the expected list.
    EXPECT_EQ(g_progress, (std::vector<int>{13, 26, 40, 85, 100}));
    EXPECT_EQ(features.size(), 2u);
    // The features come back as plain pointers with a reference for the caller, so each one has to
    // be released by hand.
    for (IKestoraFeature* f : features)
        f->Release();
    int bodies = 0;
    for (const auto& s : host.Shapes()) {
        bodies += s.kind == L"Body";
        EXPECT_TRUE(s.valid);
    }
    EXPECT_EQ(bodies, 2);

    // A batch of nothing still reports its end.
    g_progress.clear();
    std::vector<ReBSurface*> none;
    features.clear();
    EXPECT_EQ(CreateHostSurfaceBodies(g_app, none, 0, 0.0001, features, 0), 1);
    // Without patches there are no steps up to 40, yet 85 and 100 are still reported, so a
    // progress display can close.
    EXPECT_EQ(g_progress, (std::vector<int>{85, 100}));
    EXPECT_TRUE(features.empty());
}

// A batch of many patches (a 12 x 12 grid of squares, one sheet) is knitted
// in stages with the progress reported between them; a stop at the first
// of those stages ends the batch there: no further step, no body in the
// part, the patches given back.
TEST_F(HostGeometryTest, KnittingManyPatchesHearsAStopBetweenItsStages)
{
    // Makes 144 unit squares at z = 0 in which neighbours share whole edges. It is called once for
    // each run because a batch empties the list it is given.
    const auto grid = [] {
        std::vector<ReBSurface*> patches;
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                patches.push_back(Flat(i, i + 1, j, j + 1, 0));
        return patches;
    };
    // Both are static so that the lambda below can use them without a capture. Static values
    // outlive the test body, so each run sets them again before it starts.
    static std::vector<int> seen;
    static int stopAbove = 0;
    const ReProgress progress([](int position, const std::wstring&) {
        seen.push_back(position);
        // Asks for a stop only strictly between stopAbove and 85. With stopAbove at 0 it never
        // does; with 40, the report of 40 itself still goes on and the first one above it returns
        // 0.
        return stopAbove > 0 && position > stopAbove && position < 85 ? 0 : 1;
    });

    seen.clear();
    stopAbove = 0;
    std::vector<ReBSurface*> patches = grid();
    std::vector<IKestoraFeature*> features;
    HostSurfaceBodiesReport report;
    ASSERT_EQ(CreateHostSurfaceBodies(g_app, patches, 1, 1e-7, features, 0, nullptr, progress, report), 1);
    // Positions 40 and 85 are left out, because they mark the ends of the knitting and are
    // reported even if it runs in a single piece.
    const auto knitting = std::count_if(seen.begin(), seen.end(), [](int p) { return p > 40 && p < 85; });
    EXPECT_GE(knitting, 3) << "the knitting is not reported in stages";
    // Equal neighbours still count as sorted, so a position may be repeated but must not fall
    // back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    ASSERT_EQ(features.size(), 1u);
    for (IKestoraFeature* f : features)
        f->Release();
    const auto shapes = host.Shapes();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].faces, 144);
    EXPECT_TRUE(shapes[0].valid);
    EXPECT_EQ(report.sheets, 1);
    // The squares form one sheet whose only open boundary is the outline of the grid. A seam that
    // failed to join would add free loops or sheets.
    EXPECT_EQ(report.freeLoops, 1);
    EXPECT_TRUE(report.refused.empty());

    seen.clear();
    // The second run works in the same part, which already holds the sheet of the first, so the
    // last check compares with that earlier listing and not with zero.
    stopAbove = 40;
    patches = grid();
    features.clear();
    ASSERT_EQ(CreateHostSurfaceBodies(g_app, patches, 1, 1e-7, features, 0, nullptr, progress, report), 0);
    EXPECT_TRUE(report.stopped);
    EXPECT_TRUE(patches.empty());
    EXPECT_TRUE(features.empty());
    ASSERT_FALSE(seen.empty());
    // The last position seen is the one at which the callback returned 0. It has to lie inside the
    // knitting range, which shows that the stop was noticed there and that nothing was reported
    // after it.
    EXPECT_GT(seen.back(), 40) << "stopped before the knitting";
    EXPECT_LT(seen.back(), 85) << "the stop was heard only after the knitting";
    EXPECT_EQ(host.Shapes().size(), shapes.size()) << "a stopped batch added a body";
}

// The rows 0.001 and 0.01 sit on the limits and belong to the larger band: 0.0005 gives 1e-8,
// 0.001 and 0.005 give 1e-7, and from 0.01 on it is 1e-4 with the small flag at 0.
TEST(KnitTolerance, BySizeOfTheModel)
{
    struct Row {
        double extent, tolerance;
        int small;
    };
    for (const Row& r : {Row{0.0005, 1e-8, 1}, Row{0.001, 1e-7, 1}, Row{0.005, 1e-7, 1}, Row{0.01, 1e-4, 0},
                         Row{250.0, 1e-4, 0}}) {
        // Starts with a value that no row expects, so an output that was never written shows up as
        // a failure.
        int small = -1;
        EXPECT_EQ(KnitToleranceForSize(r.extent, &small), r.tolerance) << r.extent;
        EXPECT_EQ(small, r.small) << r.extent;
    }
}

// The automatic surfacing of closed scans (the kernel's rounded box; a
// coarse sphere, where three patches meet at points that most of them
// leave inside a side), knitted by the host with the tolerance for its
// size: one closed, valid solid.  A patch the host refuses is reported and
// the rest still knit.
TEST_F(HostGeometryTest, PatchesOfAClosedScanKnitIntoOneValidSolid)
{
    // One scan with its segmentation angle and fitting tolerance, and the volume expected of the
    // solid. The slack allows for a surface fitted to a faceted mesh, which does not meet the
    // ideal shape exactly.
    struct Scan {
        const char* name;
        surfshapes::Stack stack;
        double angle, tolerance;  // 0: the defaults
        double volume, slack;
    };
    const double pi = surfshapes::kPi;
    // The ideal volumes are 2 * (12 + pi), about 30.28, for the box and 4 / 3 * pi, about 4.19,
    // for a sphere of radius 1. Each scan runs twice, once with its patches as fitted and once
    // with one of them spoiled.
    for (const Scan& scan : {Scan{"rounded box", surfshapes::RoundedBox(64, 4, 6), 30.0, 0.01, 2.0 * (12.0 + pi), 0.5},
                             Scan{"coarse sphere", surfshapes::Ellipsoid(24, 18), 0.0, 0.0, 4.0 / 3.0 * pi, 0.3}})
    for (bool spoil : {false, true}) {
        SCOPED_TRACE(testing::Message() << scan.name << (spoil ? ", one patch refused" : ", all patches"));
        ReMesh mesh;
        surfshapes::ToReMesh(scan.stack, mesh);
        // From here the data passes through half-edges, feature regions, the patch layout and the
        // fitted surfaces. Each stage reads the half-edge mesh, so conv must stay alive until the
        // fitting is done.
        auto conv = ConvertMeshToHalfEdge(mesh);
        ASSERT_EQ(conv.status, ReAlgoStatus::Done);
        FeatureRegionParams fp;
        fp.angle = scan.angle;
        const auto regions = SegmentFeatureRegions(*conv.mesh, fp);
        const auto layout = BuildPatchLayout(*conv.mesh, regions.faceRegion);
        PatchSurfaceParams sp;
        sp.tolerance = scan.tolerance;
        auto fitted = FitPatchSurfaces(*conv.mesh, layout, sp);
        ASSERT_EQ(fitted.status, ReAlgoStatus::Done);
        // If a patch had failed to fit, the number of faces expected below would no longer
        // describe a closed shell, so the test ends here in that case.
        ASSERT_TRUE(fitted.failed.empty());
        std::vector<ReBSurface*> patches;
        // Takes the surfaces out of their owning pointers, because the batch works on a list of
        // raw pointers and empties it.
        for (auto& s : fitted.surfaces)
            patches.push_back(s.release());
        const size_t count = patches.size();
        if (spoil)
            patches[1]->SetNumOfKnots_U(2);  // knots no longer fit the control points
        // The box must be calculated before it is read. Its longest side is the size from which
        // the knit tolerance is chosen.
        mesh.CalculateBox();
        double dx = 0, dy = 0, dz = 0;
        mesh.GetMinMaxBox().GetXYZLength(dx, dy, dz);
        const double extent = std::max({dx, dy, dz});
        // The part is shared by the four passes of this test. The number of shapes is noted here
        // so that those of earlier passes can be cut from the front of the listing, which relies
        // on new shapes being appended at the end.
        const size_t before = host.Shapes().size();
        int small = -1;
        const double tolerance = KnitToleranceForSize(extent, &small);
        EXPECT_EQ(small, 0);
        std::vector<IKestoraFeature*> features;
        std::vector<int> refused;
        ASSERT_EQ(CreateHostSurfaceBodies(g_app, patches, 1, tolerance, features, 0, nullptr, &refused), 1);
        EXPECT_TRUE(patches.empty());
        // After this loop the vector still holds the released pointers. Only its size may be used
        // below, not its elements.
        for (IKestoraFeature* f : features)
            f->Release();
        auto shapes = host.Shapes();
        shapes.erase(shapes.begin(), shapes.begin() + static_cast<long>(before));
        if (!spoil) {
            EXPECT_TRUE(refused.empty());
            ASSERT_EQ(features.size(), 1u);
            ASSERT_EQ(shapes.size(), 1u);
            EXPECT_EQ(shapes[0].solids, 1);
            EXPECT_EQ(shapes[0].faces, static_cast<int>(count));
            EXPECT_TRUE(shapes[0].valid);
            // The sign of the volume depends on which way the shell is oriented, so only its
            // magnitude is compared.
            EXPECT_NEAR(std::abs(shapes[0].volume), scan.volume, scan.slack);
        } else {
            // The refused entry is the position in the list as it was passed in, so index 1 is the
            // patch spoiled above.
            EXPECT_EQ(refused, std::vector<int>{1});
            // The others knit into one open shell (no solid).
            int faces = 0, solids = 0;
            for (const auto& s : shapes)
                faces += s.faces, solids += s.solids;
            // Summed over the new shapes, one face for each accepted patch is expected. The gap
            // left by the refused one keeps the shell open, hence no solid.
            EXPECT_EQ(faces, static_cast<int>(count) - 1);
            EXPECT_EQ(solids, 0);
        }
    }
}

TEST_F(HostGeometryTest, FaceReadIntoTheNurbsLibraryEvaluatesAsTheHost)
{
    const ReBSurface kernel = Wavy();
    CComPtr<IKestoraSurface> surface;
    ASSERT_EQ(CreateHostBSplineSurface(g_app, &kernel, &surface), 1);
    CComPtr<IKestoraModeler> modeler;
    g_app->QueryModeler(&modeler);
    CComPtr<IKestoraBody> sheet;
    // QueryParamInfo fills eleven values; the first four are copied into the array that
    // MakeSheetFromSurface takes as the bounds of the sheet.
    double info[11] = {};
    surface->QueryParamInfo(info);
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, 4);
    for (LONG i = 0; i < 4; ++i)
        SafeArrayPutElement(a, &i, &info[i]);
    CComVariant box;
    box.vt = VT_ARRAY | VT_R8;
    // With the type and the array set, the variant owns the array and destroys it in its
    // destructor, so there is no SafeArrayDestroy here.
    box.parray = a;
    ASSERT_EQ(modeler->MakeSheetFromSurface(surface, box, &sheet), S_OK);
    CComPtr<IKestoraFace> face;
    sheet->QueryFirstFace(&face);
    N_Workspace ws;
    // Opens the workspace that the record is read with. The evaluations stay between this call and
    // N_enurbs at the end.
    N_inurbs(&ws);
    N_Surface record;
    ASSERT_EQ(NurbsSurfaceFromHostSurface(face, &record, &ws), 1);
    // The library's record stores the highest pole index and not the number of poles: 5 poles
    // along U give 4, and 7 along V give 6.
    EXPECT_EQ(record.nu, 4);
    EXPECT_EQ(record.nv, 6);
    for (double u : {0.0, 0.3, 0.8})
        for (double v : {0.1, 0.5, 1.0}) {
            point p{};
            // N_surevn reports success with 0, the reverse of the builders in these tests, which
            // return 1.
            ASSERT_EQ(N_surevn(&record, u, v, 0, 0, &p), 0);
            RePoint<double> k;
            kernel.EvaluatePoint(u, v, k);
            EXPECT_LT(k.DistanceToPoint(RePoint<double>(p.x, p.y, p.z)), 1e-9);
        }
    N_enurbs(&ws);
}

TEST_F(HostGeometryTest, RuledSurfaceRunsThroughItsTwoBoundarySketches)
{
    ReRuledSurface ruled;
    ruled.SetName(L"Ruled");
    std::unique_ptr<ReBCurve> lower(Spline(false));
    ReBCurve* upper = Spline(false);
    for (int i = 0; i < upper->GetNumOfCtrlPnts(); ++i) {
        // Works on a copy of the pole, so the raised point has to be written back. Lifting each
        // pole by 4 shifts the whole curve by 4, and its ends are recalculated after the loop.
        ReCPoint p = upper->GetCtrlPntAt(i);
        p.m_z += 4.0;
        upper->SetCtrlPntAt(i, p);
    }
    upper->GetBeginPntAndEndPnt();
    // From here the ruled surface owns both curves; the unique_ptr lets go of its curve so that it
    // is not deleted twice.
    ruled.m_pCurve1 = ReOwned<ReBCurve>(lower.release());
    ruled.m_pCurve2 = ReOwned<ReBCurve>(upper);
    CComPtr<IKestoraFeature> surface, first, second;
    ASSERT_EQ(CreateHostRuledSurface(g_app, &ruled, &surface, &first, &second), 1);
    ASSERT_TRUE(first && second && surface);
    CComBSTR kind;
    first->QueryKindName(&kind);
    EXPECT_STREQ(kind.m_str, L"3DSketch");
    const auto* shape = Shape(L"Ruled");
    ASSERT_TRUE(shape);
    EXPECT_TRUE(shape->valid);
    EXPECT_EQ(shape->faces, 1);
    // Two boundaries and two rulings.
    EXPECT_EQ(shape->edges, 4);
}

TEST_F(HostGeometryTest, CurvesGetSketchesOnTheirOwnPlanes)
{
    // An elliptical arc in the plane x = 3.
    ReEllipseArc ellipse;
    // The axes along y and z through (3, 1, 1) put the arc into the plane x = 3, which the plane
    // read back is checked against. The angles are in degrees, and the end points are calculated
    // once the fields are set.
    ellipse.m_Center = RePoint<double>(3, 1, 1);
    ellipse.m_MajorAxis = ReVector<double>(0, 1, 0);
    ellipse.m_MinorAxis = ReVector<double>(0, 0, 1);
    ellipse.m_dMajorRadius = 2;
    ellipse.m_dMinorRadius = 1;
    ellipse.m_dStartAngle = 0;
    ellipse.m_dEndAngle = 90;
    ellipse.GetBeginPntAndEndPnt();
    CComPtr<IKestoraFeature> plane;
    ASSERT_EQ(CreateHostSketchOfEllipseArc(g_app, &ellipse, &plane), 1);
    ASSERT_TRUE(plane);
    CComQIPtr<IKestoraRefPlane> refPlane(plane);
    RePlane* read = nullptr;
    ASSERT_EQ(PlaneFromHostRefPlane(refPlane, read), 1);
    std::unique_ptr<RePlane> owned(read);
    EXPECT_NEAR(std::fabs(read->GetNormal()[0]), 1.0, 1e-12);
    EXPECT_NEAR(read->SignedDistance(RePoint<double>(3, 0, 0)), 0.0, 1e-12);

    // A segment without a plane has no sketch of its own; one with a plane has.
    ReLineSeg loose(RePoint<double>(0, 0, 0), RePoint<double>(1, 1, 0));
    CComPtr<IKestoraFeature> none;
    EXPECT_EQ(CreateHostSketchOfLineSeg(g_app, &loose, &none), 0);
    // Passed to the segment by address, so it is declared first and outlives it.
    ReAuxPlane ground(ReVector<double>(0, 0, 1), RePoint<double>(0, 0, 0));
    ReLineSeg onGround(RePoint<double>(0, 0, 0), RePoint<double>(2, 1, 0), &ground);
    CComPtr<IKestoraFeature> groundPlane;
    EXPECT_EQ(CreateHostSketchOfLineSeg(g_app, &onGround, &groundPlane), 1);

    // An arc and a segment drawn in one sketch on the arc's plane, left open.
    ReCircleArc arc(RePoint<double>(0, 0, 5), 1.0, ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0), 0, 180);
    ReLineSeg diameter(RePoint<double>(-1, 0, 5), RePoint<double>(1, 0, 5));
    CComPtr<IKestoraFeature> arcPlane;
    CComPtr<IKestoraSketch> open;
    ASSERT_EQ(OpenHostSketchOfCurves(g_app, {&arc, &diameter}, &arcPlane, &open), 1);
    ASSERT_TRUE(open);
    CComQIPtr<IKestoraSketchView> view(open);
    long segments = 0;
    view->CountSegments(&segments);
    EXPECT_EQ(segments, 2);
    CComPtr<IKestoraSketch> active;
    EXPECT_EQ(doc->QueryActiveSketch(&active), S_OK);  // still open for the caller
    ASSERT_EQ(doc->AddPlanarSurface(nullptr), S_OK);   // the half disc
    const auto* disc = Shape(L"Surface-Plane");
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->faces, 1);

    ASSERT_EQ(CreateHostSketchOfCurvesOnPlane(g_app, {&arc, &diameter}, nullptr), 1);
    CComPtr<IKestoraSketch> after;
    EXPECT_EQ(doc->QueryActiveSketch(&after), S_FALSE);  // ended by the rebuild
}

TEST_F(HostGeometryTest, RevolvesAndToriTurnTheirProfilesAboutTheAxis)
{
    ReTorusSurface torus;
    torus.SetName(L"Ring");
    torus.m_Center = RePoint<double>(0, 0, 0);
    // The axis is given by two points on it, here the z axis through the centre. The sweep of a
    // torus is in radians.
    torus.m_Axis = ReAuxAxis(RePoint<double>(0, 0, -1), RePoint<double>(0, 0, 1));
    torus.m_dPathRadius = 5;
    torus.m_dProfileRadius = 1;
    torus.m_dSweepAngle = 2 * M_PI;
    CComPtr<IKestoraFeature> ring, ringPlane;
    ASSERT_EQ(CreateHostTorusSurface(g_app, &torus, &ring, &ringPlane), 1);

    // A quarter of the tube over a quarter turn: the host face is that patch,
    // whose area is r * sweep * (R * arc + r * (sin end - sin start)).
    ReTorusSurface patch = torus;
    patch.SetName(L"RingPatch");
    patch.m_Center = RePoint<double>(0, 0, 10);
    patch.m_Axis = ReAuxAxis(RePoint<double>(0, 0, 9), RePoint<double>(0, 0, 11));
    patch.m_dSweepAngle = M_PI / 2;
    patch.m_dProfileStart = 0.0;
    patch.m_dProfileSweep = M_PI / 2;
    CComPtr<IKestoraFeature> quarter, quarterPlane;
    ASSERT_EQ(CreateHostTorusSurface(g_app, &patch, &quarter, &quarterPlane), 1);

    ReRevolveSurface cup;
    cup.SetName(L"Cup");
    // The segment rises 4 while its distance from the axis grows from 2 to 3, so half a turn makes
    // a half cone. Segment and axis both lie in x = 20, the plane used for the second attempt.
    cup.m_pProfile = ReOwned<ReBCurve>(new ReLineSeg(RePoint<double>(20, 2, 0), RePoint<double>(20, 3, 4)));
    cup.m_Axis = ReAuxAxis(RePoint<double>(20, 0, 0), RePoint<double>(20, 0, 1));
    cup.m_dStartAngle = 0;
    cup.m_dEndAngle = M_PI;  // half a turn
    CComPtr<IKestoraFeature> half, halfPlane;
    // The profile segment carries no plane of its own: no sketch, no surface.
    EXPECT_EQ(CreateHostRevolvedSurface(g_app, &cup, &half, &halfPlane), 0);
    ReAuxPlane through(ReVector<double>(1, 0, 0), RePoint<double>(20, 0, 0));
    cup.m_pProfile = ReOwned<ReBCurve>(new ReLineSeg(RePoint<double>(20, 2, 0), RePoint<double>(20, 3, 4), &through));
    ASSERT_EQ(CreateHostRevolvedSurface(g_app, &cup, &half, &halfPlane), 1);

    const auto* r = Shape(L"Ring");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->valid);
    EXPECT_EQ(r->faces, 1);
    const auto* q = Shape(L"RingPatch");
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->valid);
    EXPECT_EQ(q->faces, 1);
    // With the formula above: 1.571 * (5 * 1.571 + 1), about 13.91. The term + 1 comes from the
    // outer side of the tube, which travels further than its centre line.
    EXPECT_NEAR(q->area, M_PI / 2 * (5 * M_PI / 2 + 1), 1e-3 * q->area);
    // The lower half of the tube is not there.
    EXPECT_GT(q->low[2], 9.9);
    EXPECT_LT(q->high[2], 11.1);
    const auto* c = Shape(L"Cup");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->valid);
    EXPECT_EQ(c->faces, 1);
}

namespace {

// The shape of a feature handed out by a builder.
Host::ShapeInfo ShapeOf(Host& host, IKestoraFeature* feature)
{
    CComBSTR name;
    if (feature)
        feature->QueryName(&name);
    for (const auto& s : host.Shapes())
        if (name.m_str && s.name == name.m_str)
            return s;
    return {};
}

// The tests compare this count before and after a call, so surfaces already in the part do not
// matter.
int SurfaceCount(Host& host)
{
    int n = 0;
    for (const auto& s : host.Shapes())
        n += s.kind == L"Surface";
    return n;
}

// A square reference plane of side 4 through the origin, turned about x by `degrees`.
ReAuxPlane Tilted(double degrees)
{
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    ReAuxPlane plane(ReVector<double>(0, -s, c), RePoint<double>(0, 0, 0));
    plane.SetCornerPoint(0, RePoint<double>(-2, -2 * c, -2 * s));
    plane.SetCornerPoint(1, RePoint<double>(2, -2 * c, -2 * s));
    plane.SetCornerPoint(2, RePoint<double>(2, 2 * c, 2 * s));
    plane.SetCornerPoint(3, RePoint<double>(-2, 2 * c, 2 * s));
    return plane;
}

}  // namespace

TEST_F(HostGeometryTest, PlanarPatchFillsThePlanesRectangle)
{
    ReAuxPlane plane(ReVector<double>(0, 0, 1), RePoint<double>(0, 0, 1));
    plane.SetCornerPoint(0, RePoint<double>(0, 0, 1));
    plane.SetCornerPoint(1, RePoint<double>(3, 0, 1));
    plane.SetCornerPoint(2, RePoint<double>(3, 2, 1));
    plane.SetCornerPoint(3, RePoint<double>(0, 2, 1));
    CComPtr<IKestoraFeature> patch;
    ASSERT_EQ(CreateHostPlanarPatch(g_app, &plane, &patch), 1);
    const auto s = ShapeOf(host, patch);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.faces, 1);
    EXPECT_NEAR(s.area, 6.0, 1e-9);
    EXPECT_NEAR(s.low[2], 1.0, 1e-6);
    EXPECT_NEAR(s.high[2], 1.0, 1e-6);
    EXPECT_EQ(CreateHostPlanarPatch(g_app, nullptr, &patch), 0);
    EXPECT_FALSE(patch);  // the slot is cleared first
}

TEST_F(HostGeometryTest, ExtrusionsSweepTheirProfilesByTheirLength)
{
    // A full circle of radius 2 in z = 0, swept 3 up: a tube.
    ReExtrudeSurface tube;
    // No angles are given, so the arc is the full circle by default. The expected area is
    // circumference times length, 2 * pi * 2 * 3 = 37.70.
    tube.m_pProfile = ReOwned<ReBCurve>(
        new ReCircleArc(RePoint<double>(0, 0, 0), 2.0, ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0)));
    tube.m_dLength = 3;
    CComPtr<IKestoraFeature> surface, plane;
    ASSERT_EQ(CreateHostExtrudedSurface(g_app, &tube, &surface, &plane), 1);
    EXPECT_TRUE(plane);
    auto s = ShapeOf(host, surface);
    EXPECT_TRUE(s.valid);
    EXPECT_NEAR(s.area, 2 * M_PI * 2 * 3, 1e-6);
    EXPECT_NEAR(s.low[2], 0, 1e-6);
    EXPECT_NEAR(s.high[2], 3, 1e-6);
    EXPECT_NEAR(s.high[0], 2, 1e-6);

    // A fitted profile: an open polyline spline in the plane z = 5, from
    // (0, 0) over (2, 0) to (2, 2); swept 1.5 it gives two 2 x 1.5 walls.
    auto* polyline = new ReBCurve2D;
    polyline->SetDegree(1);
    // Five knots fit three poles of degree 1 (3 + 1 + 1). The inner knot at 0.5 puts the corner
    // exactly on the middle pole (2, 0, 5).
    const double knots[] = {0, 0, 0.5, 1, 1};
    polyline->SetNumOfKnots(5);
    for (int i = 0; i < 5; ++i)
        polyline->SetKnotAt(i, knots[i]);
    polyline->SetNumOfCtrlPnts(3);
    polyline->SetCtrlPntAt(0, ReCPoint(0, 0, 5));
    polyline->SetCtrlPntAt(1, ReCPoint(2, 0, 5));
    polyline->SetCtrlPntAt(2, ReCPoint(2, 2, 5));
    polyline->GetBeginPntAndEndPnt();
    // The base plane z = 5 holds the three poles. With it the fitted curve has a plane to be
    // sketched on, which the segment without a plane in the tests above did not have.
    polyline->SetBasePlane(new ReAuxPlane(ReVector<double>(0, 0, 1), RePoint<double>(0, 0, 5)));
    ReExtrudeSurface walls;
    walls.m_pProfile = ReOwned<ReBCurve>(polyline);
    walls.m_dLength = 1.5;
    ASSERT_EQ(CreateHostExtrudedSurface(g_app, &walls, &surface, &plane), 1);
    s = ShapeOf(host, surface);
    EXPECT_TRUE(s.valid);
    EXPECT_NEAR(s.area, 2 * 2 * 1.5, 1e-6);
    EXPECT_NEAR(s.low[2], 5, 1e-6);  // the box holds the edges' tolerance
    EXPECT_NEAR(s.high[2], 6.5, 1e-6);

    // A profile of a kind that cannot be sketched makes nothing.
    ReExtrudeSurface loose;
    loose.m_pProfile = ReOwned<ReBCurve>(new ReLine(RePoint<double>(0, 0, 0), ReVector<double>(1, 0, 0)));
    loose.m_dLength = 1;
    // Counted first, because the tube and the walls are already in this part; the refused profile
    // must add nothing to them.
    const int before = SurfaceCount(host);
    EXPECT_EQ(CreateHostExtrudedSurface(g_app, &loose, &surface, &plane), 0);
    EXPECT_EQ(SurfaceCount(host), before);
    EXPECT_FALSE(surface);
}

TEST_F(HostGeometryTest, SlantedExtrusionGetsItsEndCapsAsPatches)
{
    // Reference planes 10 and 5 degrees away from the profile's plane: the
    // first makes two square caps of side 4 before the extrusion, the
    // second none.
    for (const auto& [degrees, caps] : std::vector<std::pair<double, int>>{{10.0, 2}, {5.0, 0}}) {
        // Has to outlive the segment that is given its address further down, so it is a named
        // local and not a temporary.
        const ReAuxPlane reference = Tilted(degrees);
        ReExtrudeSurface slanted;
        slanted.m_pProfile = ReOwned<ReBCurve>(
            new ReCircleArc(RePoint<double>(0, 0, 0), 1.0, ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0)));
        slanted.m_pReferenceCurve = ReOwned<ReBCurve>(
            new ReLineSeg(RePoint<double>(-1, 0, 0), RePoint<double>(1, 0, 0), &reference));
        slanted.m_dOffset = 2;
        slanted.m_dLength = 2;
        int squares = 0;
        const int before = SurfaceCount(host);
        CComPtr<IKestoraFeature> surface, plane;
        ASSERT_EQ(CreateHostExtrudedSurface(g_app, &slanted, &surface, &plane), 1) << degrees;
        // A cap is recognised as a surface with one face and area 16. The extrusion cannot be
        // mistaken for one, as its area is 2 * pi * 1 * 2 = 12.57.
        for (const auto& s : host.Shapes())
            squares += s.kind == L"Surface" && s.faces == 1 && std::fabs(s.area - 16) < 1e-6;
        // The one added to the caps is the extrusion itself, so an extra surface of another size
        // would fail here even though the squares agree.
        EXPECT_EQ(SurfaceCount(host) - before, caps + 1) << degrees;
        EXPECT_EQ(squares, caps) << degrees;
        // Wipe the part for the next case.
        std::string error;
        ASSERT_TRUE(host.NewPart(&error)) << error;
        // A new part makes a new active document, and the fixture's pointer must follow it.
        doc = host.ActiveDocument();
    }
}

TEST_F(HostGeometryTest, CompoundsSweepAllTheirProfilesInOneFeature)
{
    // Two circles in z = 0, swept by the first member's length.
    ReCompoundExtrudeSurface pair;
    pair.SetName(L"Twin bores");
    for (double x : {0.0, 5.0}) {
        auto* member = new ReExtrudeSurface;
        member->m_pProfile = ReOwned<ReBCurve>(
            new ReCircleArc(RePoint<double>(x, 0, 0), 1.0, ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0)));
        // The lengths differ on purpose: the area expected below, 2 * (2 * pi * 1 * 2) = 25.13,
        // only comes out if both circles are swept by 2 and the 7 is ignored.
        member->m_dLength = x == 0.0 ? 2.0 : 7.0;
        pair.AddSurface(member);
    }
    CComPtr<IKestoraFeature> surface, plane;
    ASSERT_EQ(CreateHostCompoundExtrudedSurface(g_app, &pair, &surface, &plane), 1);
    EXPECT_TRUE(plane);
    CComBSTR name;
    surface->QueryName(&name);
    EXPECT_EQ(std::wstring(name.m_str), L"Twin bores");
    auto s = ShapeOf(host, surface);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.faces, 2);
    EXPECT_NEAR(s.area, 2 * (2 * M_PI * 1 * 2), 1e-6);

    // Two segments in the plane x = 0 turned a full turn about z: two
    // cylinders of radius 2 and 3, height 4.
    const ReAuxPlane through(ReVector<double>(1, 0, 0), RePoint<double>(0, 0, 0));
    ReCompoundRevolveSurface rings;
    rings.SetName(L"Sleeves");
    for (double r : {2.0, 3.0}) {
        auto* member = new ReRevolveSurface;
        member->m_pProfile =
            ReOwned<ReBCurve>(new ReLineSeg(RePoint<double>(0, r, 0), RePoint<double>(0, r, 4), &through));
        member->m_Axis = ReAuxAxis(RePoint<double>(0, 0, 0), RePoint<double>(0, 0, 1));
        member->m_dStartAngle = 0;
        member->m_dEndAngle = 2 * M_PI;
        rings.AddSurface(member);
    }
    ASSERT_EQ(CreateHostCompoundRevolvedSurface(g_app, &rings, &surface, &plane), 1);
    s = ShapeOf(host, surface);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.name, L"Sleeves");
    EXPECT_NEAR(s.area, 2 * M_PI * (2 + 3) * 4, 1e-6);
    // The profiles lie in x = 0, so reaching x = 3 shows that the outer one was really turned
    // about the axis.
    EXPECT_NEAR(s.high[0], 3, 1e-6);

    // A compound whose profiles draw nothing (an ellipse is left out of the
    // sketch of curves) makes no surface, and its sketch goes again.
    auto* ellipse = new ReEllipseArc;
    ellipse->m_Center = RePoint<double>(0, 0, 9);
    ellipse->m_dMajorRadius = 2;
    ellipse->m_dMinorRadius = 1;
    ellipse->GetBeginPntAndEndPnt();
    auto* member = new ReExtrudeSurface;
    member->m_pProfile = ReOwned<ReBCurve>(ellipse);
    member->m_dLength = 1;
    ReCompoundExtrudeSurface nothing;
    nothing.AddSurface(member);
    // Includes the two compounds made above. An unchanged total after the call shows that the
    // abandoned sketch left no shape behind.
    const auto before = host.Shapes().size();
    EXPECT_EQ(CreateHostCompoundExtrudedSurface(g_app, &nothing, &surface, &plane), 0);
    EXPECT_FALSE(surface);
    EXPECT_EQ(host.Shapes().size(), before);
    EXPECT_EQ(CreateHostCompoundExtrudedSurface(g_app, nullptr, &surface, &plane), 0);
}

TEST_F(HostGeometryTest, LineSketchNeedsItsSlotAndAPlane)
{
    ReLine line(RePoint<double>(0, 0, 0), ReVector<double>(1, 0, 0));
    // A null slot is refused with 0 before the line itself matters; the second call passes a real
    // slot, so its refusal comes from the line.
    EXPECT_EQ(CreateHostSketchOfLine(g_app, &line, nullptr), 0);
    CComPtr<IKestoraFeature> plane;
    EXPECT_EQ(CreateHostSketchOfLine(g_app, &line, &plane), 0);  // a line lies in no plane of its own
    EXPECT_FALSE(plane);
}
