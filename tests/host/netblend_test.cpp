// The boundary surface through a U and V curve network: curves laid on a
// known surface (as the add-in lays them: cubic curves through points on
// it, each through the crossings with the other family) give one face that
// OpenCASCADE's checker finds valid and that runs through every curve
// within 1e-6 of the network's diagonal; networks that cannot be blended
// are refused with a reason.
#include "geometry.h"
#include "netblend.h"
#include "objects.h"

#include "kestora/host.h"

#include <platform/atl.h>

#include <BRepCheck_Analyzer.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BSplineCurve.hxx>
#include <GeomAPI_Interpolate.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <gtest/gtest.h>

#include <cmath>

using kestora::BuildNetBlend;
using kestora::NetBlendResult;

namespace {

gp_Pnt OnShape(double x, double y)
{
  return gp_Pnt(x, y, 0.3 * std::sin(1.5 * x) * std::cos(2 * y) + 0.05 * x * y);
}

// The cubic through the points, by chord length.
Handle(Geom_Curve) Through(const std::vector<gp_Pnt>& pts)
{
  Handle(TColgp_HArray1OfPnt) a = new TColgp_HArray1OfPnt(1, static_cast<int>(pts.size()));
  for (std::size_t k = 0; k < pts.size(); ++k)
    a->SetValue(static_cast<int>(k) + 1, pts[k]);
  GeomAPI_Interpolate in(a, false, 1e-9);
  in.Perform();
  return Handle(Geom_Curve)(in.Curve());
}

struct Network {
  std::vector<Handle(Geom_Curve)> u, v;
};

// U curve i: x = a_i + b_i y for y in [0, 1.5]; V curve j: y = y_j for x
// between the end U curves.  Each runs through its crossings and points
// every so often between them.
Network Make(const std::vector<std::pair<double, double>>& uLines, const std::vector<double>& vLines,
             double vLift = 0.0)
{
  Network n;
  for (const auto& [a, b] : uLines) {
    std::vector<gp_Pnt> pts;
    for (std::size_t j = 0; j < vLines.size(); ++j) {
      const double y = vLines[j];
      pts.push_back(OnShape(a + b * y, y));
      if (j + 1 < vLines.size())
        for (int m = 1; m < 6; ++m) {
          const double yy = y + (vLines[j + 1] - y) * m / 6.0;
          pts.push_back(OnShape(a + b * yy, yy));
        }
    }
    n.u.push_back(Through(pts));
  }
  for (const double y : vLines) {
    std::vector<gp_Pnt> pts;
    for (std::size_t i = 0; i < uLines.size(); ++i) {
      const double x = uLines[i].first + uLines[i].second * y;
      pts.push_back(OnShape(x, y).Translated(gp_Vec(0, 0, vLift)));
      if (i + 1 < uLines.size())
        for (int m = 1; m < 6; ++m) {
          const double x1 = uLines[i + 1].first + uLines[i + 1].second * y;
          pts.push_back(OnShape(x + (x1 - x) * m / 6.0, y).Translated(gp_Vec(0, 0, vLift)));
        }
    }
    n.v.push_back(Through(pts));
  }
  return n;
}

int CountFaces(const TopoDS_Shape& s)
{
  int n = 0;
  for (TopExp_Explorer e(s, TopAbs_FACE); e.More(); e.Next())
    ++n;
  return n;
}

}  // namespace

TEST(NetBlend, RunsThroughEveryCurveAsOneValidFace)
{
  struct Case {
    std::vector<std::pair<double, double>> u;
    std::vector<double> v;
  };
  const Case cases[] = {
      {{{0, 0}, {2, 0}}, {0, 1.5}},                                        // four boundary curves
      {{{0, 0}, {0.6, 0.1}, {1.3, -0.15}, {2, 0}}, {0, 0.5, 0.9, 1.5}},    // slanted inner curves
      {{{0, 0}, {0.5, 0}, {1.1, 0.2}, {1.5, 0}, {2, 0}}, {0, 0.7, 1.5}},   // three U by five V the other way
  };
  for (const Case& c : cases) {
    const Network n = Make(c.u, c.v);
    const NetBlendResult r = BuildNetBlend(n.u, n.v, 0.0);
    ASSERT_TRUE(r.ok) << r.reason;
    ASSERT_FALSE(r.face.IsNull());
    EXPECT_EQ(CountFaces(r.face), 1);
    EXPECT_TRUE(BRepCheck_Analyzer(r.face).IsValid());
    // Every curve, sampled afresh, against the face's own surface.
    const Handle(Geom_Surface) s = BRep_Tool::Surface(r.face);
    GeomAPI_ProjectPointOnSurf proj;
    double u0, u1, v0, v1;
    s->Bounds(u0, u1, v0, v1);
    proj.Init(s, u0, u1, v0, v1, 1e-12, Extrema_ExtAlgo_Tree);
    double worst = 0;
    for (const auto* family : {&n.u, &n.v})
      for (const Handle(Geom_Curve)& curve : *family) {
        const double t0 = curve->FirstParameter(), t1 = curve->LastParameter();
        for (int k = 0; k <= 97; ++k) {
          proj.Perform(curve->Value(t0 + (t1 - t0) * k / 97.0));
          ASSERT_GT(proj.NbPoints(), 0);
          worst = std::max(worst, proj.LowerDistance());
        }
      }
    EXPECT_LE(worst, 1e-6 * r.diagonal) << c.u.size() << " x " << c.v.size();
    // Between the curves it follows the shape they were laid on.
    proj.Perform(OnShape(1.0, 0.75));
    EXPECT_LT(proj.LowerDistance(), 0.02);
  }
}

TEST(NetBlend, RefusesNetworksThatCannotBeBlended)
{
  const std::vector<double> v = {0, 0.75, 1.5};
  struct Case {
    const char* what;
    Network n;
    const char* says;
  };
  Network few = Make({{0, 0}, {2, 0}}, v);
  few.v.resize(1);
  Network missing = Make({{0, 0}, {2, 0}}, v);
  missing.u[1].Nullify();
  const Case cases[] = {
      {"U curves crossing", Make({{0, 0}, {0.5, 0.6}, {1.2, -0.6}, {2, 0}}, v), "cross"},
      {"V curves off the U curves", Make({{0, 0}, {1, 0}, {2, 0}}, v, 0.05), "do not meet"},
      {"one V curve", few, "at least two"},
      {"a curve missing", missing, "missing"},
  };
  for (const Case& c : cases) {
    const NetBlendResult r = BuildNetBlend(c.n.u, c.n.v, 0.0);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_TRUE(r.face.IsNull()) << c.what;
    EXPECT_NE(r.reason.find(c.says), std::string::npos) << c.what << ": " << r.reason;
  }
}

namespace {

CComVariant Array(const std::vector<double>& values)
{
  CComVariant v;
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    double d = values[static_cast<std::size_t>(i)];
    SafeArrayPutElement(a, &i, &d);
  }
  v.vt = VT_ARRAY | VT_R8;
  v.parray = a;
  return v;
}

CComVariant Array(const std::vector<long>& values)
{
  CComVariant v;
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    LONG l = static_cast<LONG>(values[static_cast<std::size_t>(i)]);
    SafeArrayPutElement(a, &i, &l);
  }
  v.vt = VT_ARRAY | VT_I4;
  v.parray = a;
  return v;
}

// One 3D sketch holding the curve as a spline; selected with the mark.
void SketchCurve(IKestoraDoc* doc, const Handle(Geom_Curve)& curve, long mark)
{
  const Handle(Geom_BSplineCurve) b = Handle(Geom_BSplineCurve)::DownCast(curve);
  ASSERT_FALSE(b.IsNull());
  std::vector<double> knots, poles;
  for (int k = 1; k <= b->NbKnots(); ++k)
    for (int m = 0; m < b->Multiplicity(k); ++m)
      knots.push_back(b->Knot(k));
  for (int k = 1; k <= b->NbPoles(); ++k)
    poles.insert(poles.end(), {b->Pole(k).X(), b->Pole(k).Y(), b->Pole(k).Z()});
  ASSERT_EQ(doc->StartSpaceSketch(), S_OK);
  CComPtr<IKestoraSketchSegment> seg;
  ASSERT_EQ(doc->DrawSpline(Array(std::vector<long>{3, b->Degree() + 1, b->NbPoles(), 0}), Array(knots), Array(poles), &seg), S_OK);
  ASSERT_EQ(doc->FinishSketchInsert(), S_OK);
  CComPtr<IKestoraFeature> sketch;
  ASSERT_EQ(doc->FeatureAtPosition(0, &sketch), S_OK);
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(sketch->Select(-1, mark, &ok), S_OK);
}

}  // namespace

// In the host: the sketches of one family selected with mark 2, the other
// with mark 1, make one valid NetBlend face; sketches of one family alone
// add nothing and say why.
TEST(NetBlend, FeatureFromMarkedSketchesInTheHost)
{
  kestora::Host host;
  std::string error;
  ASSERT_TRUE(host.NewPart(&error)) << error;
  IKestoraDoc* doc = host.ActiveDocument();
  const Network n = Make({{0, 0}, {0.8, 0.1}, {2, 0}}, {0, 0.6, 1.5});
  doc->ClearSelectionQuiet();
  for (const auto& c : n.u)
    SketchCurve(doc, c, 2);
  auto* d = static_cast<kestora::Document*>(doc);
  kestora::Feature* made = nullptr;
  std::string why;
  EXPECT_EQ(d->InsertNetBlendFromMarkedSketches(2, 1, 0.0, &made, &why), E_FAIL);
  EXPECT_EQ(made, nullptr);
  EXPECT_NE(why.find("at least two"), std::string::npos) << why;
  for (const auto& c : n.v)
    SketchCurve(doc, c, 1);
  ASSERT_EQ(d->InsertNetBlendFromMarkedSketches(2, 1, 0.0, &made, &why), S_OK) << why;
  ASSERT_NE(made, nullptr);
  int blends = 0;
  for (const auto& s : host.Shapes())
    if (s.kind == L"NetBlend") {
      ++blends;
      EXPECT_EQ(s.faces, 1);
      EXPECT_TRUE(s.valid);
    }
  EXPECT_EQ(blends, 1);
}

namespace {

// The feature tree's calls for a network of nu first-family and nv
// second-family sketches.
HRESULT InsertThroughTree(IKestoraFeatureTree* tree, long nu, long nv, IKestoraFeature** made, std::string* why)
{
  VARIANT_BOOL ok = 0;
  for (long k = 0; k < nu; ++k)
    EXPECT_EQ(tree->SetNetBlendCurveOption(1, k, 0, 0.0, 1.0, -1, &ok), S_OK);
  EXPECT_EQ(tree->SetNetBlendDirectionOption(1, 32, 0, 0, 0, &ok), S_OK);
  for (long k = 0; k < nv; ++k)
    EXPECT_EQ(tree->SetNetBlendCurveOption(0, k, 0, 0.0, 1.0, -1, &ok), S_OK);
  EXPECT_EQ(tree->SetNetBlendDirectionOption(0, 32, 0, 0, 0, &ok), S_OK);
  CComBSTR reason;
  const HRESULT hr = tree->InsertNetBlend(2, nu, nv, 0, 0.0, 0, -1, -1, -1, 0, -1.0, -1.0, 0, -1, 0, 0, -1.0, 0, 0.0,
                                          -1, made, &reason);
  if (why)
    *why = reason ? std::string(reason.m_str, reason.m_str + reason.Length()) : std::string();  // ASCII reasons
  return hr;
}

int NetBlendCount(const kestora::Host& host)
{
  int n = 0;
  for (const auto& s : host.Shapes())
    n += s.kind == L"NetBlend";
  return n;
}

}  // namespace

// Through the host's interface: three first-family sketches (mark 2) and
// four of the second (mark 1) make one NetBlend feature of one valid face;
// counts that do not match the marked sketches, missing options, and a
// network whose families never meet are refused with the host's reason and
// add nothing.
TEST(NetBlend, InsertedThroughTheFeatureTree)
{
  kestora::Host host;
  std::string error;
  ASSERT_TRUE(host.NewPart(&error)) << error;
  IKestoraDoc* doc = host.ActiveDocument();
  CComPtr<IKestoraFeatureTree> tree;
  ASSERT_EQ(doc->QueryFeatureTree(&tree), S_OK);
  const Network n = Make({{0, 0}, {0.8, 0.1}, {2, 0}}, {0, 0.6, 1.1, 1.5});
  doc->ClearSelectionQuiet();
  for (const auto& c : n.u)
    SketchCurve(doc, c, 2);
  for (const auto& c : n.v)
    SketchCurve(doc, c, 1);

  CComPtr<IKestoraFeature> made;
  std::string why;
  EXPECT_EQ(InsertThroughTree(tree, 4, 3, &made, &why), E_FAIL);  // families swapped
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(made, nullptr);
  CComBSTR reason;
  EXPECT_EQ(tree->InsertNetBlend(2, 3, 4, 0, 0.0, 0, -1, -1, -1, 0, -1.0, -1.0, 0, -1, 0, 0, -1.0, 0, 0.0, -1, &made,
                                 &reason),
            E_FAIL);  // no options set
  EXPECT_GT(reason.Length(), 0u);
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(tree->SetNetBlendCurveOption(1, 0, 0, 0.2, 1.0, -1, &ok), E_INVALIDARG);  // a part of a curve
  EXPECT_EQ(NetBlendCount(host), 0);

  ASSERT_EQ(InsertThroughTree(tree, 3, 4, &made, &why), S_OK) << why;
  ASSERT_NE(made, nullptr);
  CComBSTR kind;
  ASSERT_EQ(made->QueryKindName(&kind), S_OK);
  EXPECT_EQ(std::wstring(kind.m_str), L"NetBlend");
  long faces = 0;
  ASSERT_EQ(made->CountFaces(&faces), S_OK);
  EXPECT_EQ(faces, 1);
  EXPECT_EQ(NetBlendCount(host), 1);
  auto* f = static_cast<kestora::Feature*>(made.p);
  ASSERT_TRUE(f->shape);
  EXPECT_TRUE(BRepCheck_Analyzer(f->shape->shape).IsValid());
}

// A network whose V family runs well above the U family: the host refuses
// it through the tree with its reason and adds no feature.
TEST(NetBlend, TreeInsertionRefusedForCurvesThatDoNotMeet)
{
  kestora::Host host;
  std::string error;
  ASSERT_TRUE(host.NewPart(&error)) << error;
  IKestoraDoc* doc = host.ActiveDocument();
  CComPtr<IKestoraFeatureTree> tree;
  ASSERT_EQ(doc->QueryFeatureTree(&tree), S_OK);
  const Network n = Make({{0, 0}, {1, 0}, {2, 0}}, {0, 0.7, 1.5}, 0.2);
  doc->ClearSelectionQuiet();
  for (const auto& c : n.u)
    SketchCurve(doc, c, 2);
  for (const auto& c : n.v)
    SketchCurve(doc, c, 1);
  CComPtr<IKestoraFeature> made;
  std::string why;
  EXPECT_EQ(InsertThroughTree(tree, 3, 3, &made, &why), E_FAIL);
  EXPECT_EQ(made, nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(NetBlendCount(host), 0);
}
