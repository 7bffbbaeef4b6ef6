// The host's geometry through Kestora's interfaces: spline blocks made and
// read back (checked against the kernel's own evaluation), bad input
// refused with nothing added, sheets sewn into valid bodies, face queries
// against brute force, sketches and the surface features made from them,
// the part file and the STEP export.
#include "kestora/host.h"

#include "kernel/ReSurface.h"

#include <platform/atl.h>

#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <Bnd_Box.hxx>
#include <IGESControl_Reader.hxx>
#include <IGESData_GlobalSection.hxx>
#include <IGESData_IGESModel.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Reader.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

namespace fs = std::filesystem;
using kestora::Host;

namespace {

// VARIANT arrays.
CComVariant Doubles(const std::vector<double>& values)
{
  CComVariant v;
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    double d = values[i];
    SafeArrayPutElement(a, &i, &d);
  }
  // Setting vt and parray by hand gives the array to the CComVariant, whose destructor then
  // destroys it, so no SafeArrayDestroy follows.
  v.vt = VT_ARRAY | VT_R8;
  v.parray = a;
  return v;
}

// VT_I4 elements are four bytes wide while long has eight on 64-bit Linux, so each value is
// narrowed into a LONG before its address is passed on.
CComVariant Longs(const std::vector<long>& values)
{
  CComVariant v;
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    LONG l = static_cast<LONG>(values[i]);
    SafeArrayPutElement(a, &i, &l);
  }
  v.vt = VT_ARRAY | VT_I4;
  v.parray = a;
  return v;
}

// Gives an empty vector for whatever is not an array of doubles. A caller that indexes the result
// therefore depends on the call before it having filled the VARIANT.
std::vector<double> Read(const VARIANT& v)
{
  std::vector<double> out;
  if (v.vt != (VT_ARRAY | VT_R8) || !v.parray)
    return out;
  // The bounds start as an empty range, so the loop does not run if neither query fills them in.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    double d = 0;
    SafeArrayGetElement(v.parray, &i, &d);
    out.push_back(d);
  }
  return out;
}

template <class I>
std::vector<CComPtr<I>> Objects(const VARIANT& v)
{
  std::vector<CComPtr<I>> out;
  if (v.vt != (VT_ARRAY | VT_UNKNOWN) || !v.parray)
    return out;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    IUnknown* u = nullptr;
    // SafeArrayGetElement hands out a reference of its own and CComQIPtr takes another, so the
    // first is released below; without that each object read would leak.
    SafeArrayGetElement(v.parray, &i, &u);
    CComQIPtr<I> typed(u);
    if (u)
      u->Release();
    out.push_back(typed);
  }
  return out;
}

// The block's header packs two 32-bit integers into each double. Word 6 is the first half of
// block[3], word 3 the second half of block[1]. The copy through memcpy reads the bits without
// breaking the aliasing rules.
std::int32_t IntAt(const std::vector<double>& block, int word)
{
  std::int32_t ints[2];
  std::memcpy(ints, &block[word / 2], sizeof ints);
  return ints[word % 2];
}

// Builds a clamped knot vector on 0 to 1 with order + count entries. Uniform(4, 6) gives four
// zeros, 1/3, 2/3 and four ones, ten in all; Uniform(3, 5) gives eight. A count equal to the order
// leaves no inner knots.
std::vector<double> Uniform(int order, int count)
{
  std::vector<double> k;
  for (int i = 0; i < order; ++i)
    k.push_back(0.0);
  for (int i = 1; i < count - order + 1; ++i)
    k.push_back(double(i) / (count - order + 1));
  for (int i = 0; i < order; ++i)
    k.push_back(1.0);
  return k;
}

// A rational cubic-by-quadratic patch over the unit square with a bump.
struct Patch
{
  // These are orders, one more than the degrees. The knot vectors below repeat the numbers as
  // literals, so a changed order or count must be changed there too.
  int uo = 4, vo = 3, nu = 6, nv = 5;
  std::vector<double> uk = Uniform(4, 6), vk = Uniform(3, 5), poles;  // V outer, U inner, x y z w
  Patch()
  {
    // The fixed seed makes every Patch the same surface, so tests that build their own get equal
    // data. Weights between 0.6 and 1.8 stay positive, which keeps the rational denominator away
    // from zero.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> bump(-0.2, 0.2), weight(0.6, 1.8);
    for (int v = 0; v < nv; ++v)
      for (int u = 0; u < nu; ++u)
        poles.insert(poles.end(), {double(u), double(v) * 1.5, bump(rng), weight(rng)});
  }
};

// Gives each test a host of its own with a new part open, so features and selections do not carry
// over from one test to the next.
class GeometryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string error;
    ASSERT_TRUE(host.NewPart(&error)) << error;
    doc = host.ActiveDocument();
    ASSERT_EQ(host.Application()->QueryModeler(&modeler), S_OK);
  }

  // The input header lists the V count before the U count, although the block read back gives U
  // first. On failure the pointer is null, and the HRESULT is passed on only when the caller asks
  // for it.
  CComPtr<IKestoraSurface> MakeSurface(const Patch& p, HRESULT* hr = nullptr)
  {
    CComPtr<IKestoraSurface> s;
    const HRESULT r = modeler->MakeSplineSurface(Longs({p.uo, p.vo, p.nv, p.nu, 0, 0, 4, 0}), Doubles(p.uk),
                                                 Doubles(p.vk), Doubles(p.poles), &s);
    if (hr)
      *hr = r;
    return s;
  }

  // The box runs u low, u high, v low, v high. A failed call is recorded as a test failure and the
  // null body is still returned, so callers that go on must check it.
  CComPtr<IKestoraBody> Sheet(IKestoraSurface* s, const std::vector<double>& box)
  {
    CComPtr<IKestoraBody> b;
    EXPECT_EQ(modeler->MakeSheetFromSurface(s, Doubles(box), &b), S_OK);
    return b;
  }

  // A bilinear sheet through four corners (c0-c1 along U, c0-c3 along V).
  CComPtr<IKestoraBody> Quad(const std::array<double, 12>& c)
  {
    CComPtr<IKestoraSurface> s;
    // The corners go round the quad, but poles are stored with U inner, so the fourth corner comes
    // before the third: c0, c1, c3, c2. Passing them in ring order would give a twisted sheet.
    std::vector<double> pts{c[0], c[1], c[2], c[3], c[4], c[5], c[9], c[10], c[11], c[6], c[7], c[8]};
    EXPECT_EQ(modeler->MakeSplineSurface(Longs({2, 2, 2, 2, 0, 0, 3, 0}), Doubles({0, 0, 1, 1}),
                                         Doubles({0, 0, 1, 1}), Doubles(pts), &s),
              S_OK);
    return s ? Sheet(s, {0, 1, 0, 1}) : nullptr;
  }

  std::size_t FeatureCount() const { return host.Features().size(); }

  Host host;
  // A plain pointer that the fixture does not release. It is set once in SetUp, so a test that
  // opens another part must ask the host again.
  IKestoraDoc* doc = nullptr;
  // Declared after host, so it is released before the host is destroyed.
  CComPtr<IKestoraModeler> modeler;
};

// Corners 0 to 3 go round the bottom and 4 to 7 round the top in the same order, so corner i + 4
// lies above corner i. The block measures 2 x 3 x 4.
const std::array<double, 3> kCube[8] = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0},
                                        {0, 0, 4}, {2, 0, 4}, {2, 3, 4}, {0, 3, 4}};

// The four indices must go round one side, as Quad expects. Corners(0, 1, 5, 4) is the side at y =
// 0.
std::array<double, 12> Corners(int a, int b, int c, int d)
{
  std::array<double, 12> out{};
  const int idx[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k)
      out[i * 3 + k] = kCube[idx[i]][k];
  return out;
}

}  // namespace

// The data read back must match the input bit for bit, since storing a spline needs no arithmetic.
// Evaluated points are compared within 1e-9, because two separate implementations round
// differently.
TEST_F(GeometryTest, SplineSurfaceReadsBackAsMadeAndEvaluatesAsTheKernel)
{
  const Patch p;
  CComPtr<IKestoraSurface> s = MakeSurface(p);
  ASSERT_TRUE(s);
  VARIANT_BOOL spline = 0;
  s->IsSplineSurface(&spline);
  EXPECT_TRUE(spline);
  long size = 0, sense = -1;
  // The size query comes first: it says how many doubles the buffer must hold before
  // ReadSplineData writes into it.
  ASSERT_EQ(s->QuerySplineDataSize(0, 0, Doubles({0, 1, 0, 1}), 1e-7, &sense, &size), S_OK);
  std::vector<double> block(size);
  ASSERT_EQ(s->ReadSplineData(size, block.data()), S_OK);
  // Header: U order, V order, U count, V count, periodic flags, dimension.
  EXPECT_EQ(IntAt(block, 0), p.uo);
  EXPECT_EQ(IntAt(block, 1), p.vo);
  EXPECT_EQ(IntAt(block, 2), p.nu);
  EXPECT_EQ(IntAt(block, 3), p.nv);
  EXPECT_EQ(IntAt(block, 6), 4);
  // Eight header words fill four doubles. Then come 10 U knots, 8 V knots and 6 x 5 poles of four
  // numbers, 142 doubles in all.
  ASSERT_EQ(block.size(), 4u + p.uk.size() + p.vk.size() + p.poles.size());
  // The rest of the block is the U knots, the V knots and the poles, in the order they were passed
  // in.
  std::vector<double> expected = p.uk;
  expected.insert(expected.end(), p.vk.begin(), p.vk.end());
  expected.insert(expected.end(), p.poles.begin(), p.poles.end());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(block[4 + i], expected[i]) << i;
  // The VARIANT form gives the same block.
  CComVariant asVariant;
  ASSERT_EQ(s->ReadSplineDataVariant(-1, -1, CComVariant(), 1e-5, &sense, &asVariant), S_OK);
  EXPECT_EQ(Read(asVariant), block);

  // The kernel evaluates the same surface: it is the independent answer.
  ReBSurface kernel;
  // The kernel takes degrees where the host takes orders, hence 4 becomes 3 and 3 becomes 2.
  kernel.SetDegree(p.uo - 1, p.vo - 1);
  kernel.SetNumOfKnots_U(static_cast<int>(p.uk.size()));
  kernel.SetNumOfKnots_V(static_cast<int>(p.vk.size()));
  for (std::size_t i = 0; i < p.uk.size(); ++i)
    kernel.SetKnotAt_U(static_cast<int>(i), p.uk[i]);
  for (std::size_t i = 0; i < p.vk.size(); ++i)
    kernel.SetKnotAt_V(static_cast<int>(i), p.vk[i]);
  kernel.SetNumOfCtrlPnts(p.nu, p.nv);
  for (int v = 0; v < p.nv; ++v)
    for (int u = 0; u < p.nu; ++u) {
      // V is the outer index, so pole u = 2, v = 1 starts at (1 * 6 + 2) * 4 = 32.
      const double* q = &p.poles[(v * p.nu + u) * 4];
      kernel.SetCtrlPntAt(u, v, ReCPoint(q[0], q[1], q[2], q[3]));
    }
  // The u samples take both ends and a point inside each knot span, whose borders are at 1/3 and
  // 2/3, so every polynomial piece in u is compared.
  for (double u : {0.0, 0.13, 0.5, 0.77, 1.0})
    for (double v : {0.0, 0.31, 0.62, 1.0}) {
      CComVariant values;
      ASSERT_EQ(s->Evaluate(u, v, 0, 0, &values), S_OK);
      const auto host = Read(values);
      RePoint<double> k;
      ASSERT_TRUE(kernel.EvaluatePoint(u, v, k));
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(host[i], k[i], 1e-9) << u << "," << v;
    }
}

TEST_F(GeometryTest, BadSplinesAndPrimitivesAreRefusedAndNothingIsAdded)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Taken before the first bad call and compared at the very end, so a feature left behind by any
  // of the refusals shows up.
  const auto before = FeatureCount();
  // The header starts with dimension, order and pole count. A matching case has order + count
  // knots and dimension * count coordinates: {3, 4, 4, 0} needs 8 knots and 12 numbers.
  struct CurveCase
  {
    const char* what;
    std::vector<long> header;
    std::vector<double> knots, points;
  };
  const std::vector<double> line4{0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 1, 1};
  // The good row shows that the call itself works, so the other rows fail because of their data.
  // In "count below order" the 7 knots and 9 coordinates fit 3 poles of order 4, which leaves the
  // count as the only fault.
  const CurveCase curves[] = {
    {"good", {3, 4, 4, 0}, {0, 0, 0, 0, 1, 1, 1, 1}, line4},
    {"too few knots", {3, 4, 4, 0}, {0, 0, 0, 1, 1, 1, 1}, line4},
    {"too few poles", {3, 4, 4, 0}, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 1, 0, 0, 2, 1, 0}},
    {"count below order", {3, 4, 3, 0}, {0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 0, 0, 2, 1, 0}},
    {"knots decrease", {3, 4, 4, 0}, {0, 0, 0, 0, 1, 1, 0.5, 1}, line4},
    {"all knots equal", {3, 4, 4, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, line4},
    {"NaN pole", {3, 4, 4, 0}, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 1, nan, 0, 2, 1, 0, 3, 1, 1}},
    {"dimension 2", {2, 4, 4, 0}, {0, 0, 0, 0, 1, 1, 1, 1}, line4},
    {"short header", {3, 4}, {0, 0, 0, 0, 1, 1, 1, 1}, line4},
  };
  for (const auto& c : curves) {
    CComPtr<IKestoraCurve> curve;
    const HRESULT hr = modeler->MakeSplineCurve(Longs(c.header), Doubles(c.knots), Doubles(c.points), &curve);
    if (std::string(c.what) == "good") {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(curve);
    } else {
      EXPECT_TRUE(FAILED(hr)) << c.what;
      // The curve pointer is new in each round, so a non-null value here could only come from the
      // refused call.
      EXPECT_FALSE(curve) << c.what;
    }
  }

  Patch zeroWeight, nanKnot, wrongCount, swapped;
  // Index 7 is the weight of the second pole, since each pole takes four numbers with the weight
  // last.
  zeroWeight.poles[7] = 0.0;
  // Index 3 is the first inner V knot, after the three zeros at the start.
  nanKnot.vk[3] = nan;
  wrongCount.poles.pop_back();
  // With the counts exchanged, U would have 5 poles of order 4 and need 9 knots, but 10 are given;
  // V would need 9 and gets 8.
  std::swap(swapped.nu, swapped.nv);  // the header lists the V count first
  for (const Patch* p : {&zeroWeight, &nanKnot, &wrongCount, &swapped}) {
    HRESULT hr = S_OK;
    EXPECT_FALSE(MakeSurface(*p, &hr));
    EXPECT_TRUE(FAILED(hr));
  }

  // The values are a point, an axis direction, then two radii and a height for a cone, or one
  // radius and a height for a cylinder.
  struct Primitive
  {
    const char* what;
    bool cone;
    std::vector<double> values;
  };
  const Primitive primitives[] = {
    {"cone with both radii zero", true, {0, 0, 0, 0, 0, 1, 0, 0, 5}},
    {"cone with a negative radius", true, {0, 0, 0, 0, 0, 1, -1, 2, 5}},
    {"cone without height", true, {0, 0, 0, 0, 0, 1, 1, 2, 0}},
    {"cone without axis", true, {0, 0, 0, 0, 0, 0, 1, 2, 5}},
    {"cylinder of radius zero", false, {0, 0, 0, 0, 0, 1, 0, 5}},
    {"cylinder with a NaN", false, {0, 0, nan, 0, 0, 1, 1, 5}},
  };
  for (const auto& p : primitives) {
    CComPtr<IKestoraBody> body;
    const HRESULT hr = p.cone ? modeler->MakeConeBody(Doubles(p.values), &body)
                              : modeler->MakeCylinderBody(Doubles(p.values), &body);
    EXPECT_TRUE(FAILED(hr)) << p.what;
    EXPECT_FALSE(body) << p.what;
  }
  CComPtr<IKestoraSurface> sphere;
  // The two directions, (1, 0, 0) and (2, 0, 0), are parallel and fix no frame. The next call has
  // perpendicular directions and fails on its radius of zero instead.
  EXPECT_TRUE(FAILED(modeler->MakeSphereSurface(Doubles({0, 0, 0}), Doubles({1, 0, 0}), Doubles({2, 0, 0}), 1.0, &sphere)));
  EXPECT_TRUE(FAILED(modeler->MakeSphereSurface(Doubles({0, 0, 0}), Doubles({1, 0, 0}), Doubles({0, 1, 0}), 0.0, &sphere)));
  EXPECT_FALSE(sphere);

  // A plane through three points on one line, an axis through one point.
  CComPtr<IKestoraFeature> plane;
  EXPECT_TRUE(FAILED(doc->InsertPlaneThroughPoints(Doubles({0, 0, 0}), Doubles({1, 1, 1}), Doubles({2, 2, 2}), 1, &plane)));
  EXPECT_TRUE(FAILED(doc->InsertAxisThroughPoints(Doubles({1, 2, 3}), Doubles({1, 2, 3}), &plane)));
  // A sheet outside its surface's box, a body feature of nothing.
  CComPtr<IKestoraSurface> s = MakeSurface(Patch());
  CComPtr<IKestoraBody> sheet;
  // The u range goes from 0.5 to 0.5, so the sheet would have no width.
  EXPECT_TRUE(FAILED(modeler->MakeSheetFromSurface(s, Doubles({0.5, 0.5, 0, 1}), &sheet)));
  CComQIPtr<IKestoraPartDoc> part(doc);
  CComPtr<IKestoraFeature> f;
  // A surface is passed where a body belongs, and the part must refuse it.
  EXPECT_TRUE(FAILED(part->AddBodyFeature(s, 1, 1, &f)));
  EXPECT_EQ(FeatureCount(), before);
}

TEST_F(GeometryTest, SheetsKnitIntoAValidSolidAndLooseSheetsStayApart)
{
  // The six sides of a box as separate sheets, and one far away.
  std::vector<CComPtr<IKestoraBody>> sheets = {Quad(Corners(0, 1, 2, 3)), Quad(Corners(4, 5, 6, 7)),
                                               Quad(Corners(0, 1, 5, 4)), Quad(Corners(3, 2, 6, 7)),
                                               Quad(Corners(0, 3, 7, 4)), Quad(Corners(1, 2, 6, 5))};
  // These pointers are borrowed from sheets, which has to stay alive until the knit call has
  // returned.
  std::vector<IKestoraBody*> raw;
  for (auto& s : sheets)
    raw.push_back(s);
  long made = 0;
  CComVariant bodies, errors;
  ASSERT_EQ(modeler->KnitSheets(static_cast<long>(raw.size()), raw.data(), 0, 1e-7, &made, &bodies, &errors), S_OK);
  ASSERT_EQ(made, 1);
  auto list = Objects<IKestoraBody>(bodies);
  ASSERT_EQ(list.size(), 1u);
  long kind = 0, faces = 0;
  list[0]->QueryBodyKind(&kind);
  list[0]->CountFaces(&faces);
  EXPECT_EQ(kind, 1);  // the closed shell became a solid
  EXPECT_EQ(faces, 6);
  CComQIPtr<IKestoraPartDoc> part(doc);
  CComPtr<IKestoraFeature> feature;
  ASSERT_EQ(part->AddBodyFeature(list[0], 1, 1, &feature), S_OK);
  const auto shapes = host.Shapes();
  ASSERT_FALSE(shapes.empty());
  // The newest feature's shape is expected at the end of the list.
  EXPECT_TRUE(shapes.back().valid);
  EXPECT_EQ(shapes.back().solids, 1);

  // Joining two sheets that share an edge gives one sheet body; a third
  // apart stays a body of its own.
  std::vector<CComPtr<IKestoraBody>> two = {Quad(Corners(0, 1, 2, 3)), Quad(Corners(0, 1, 5, 4)),
                                            Quad({10, 10, 10, 11, 10, 10, 11, 11, 10, 10, 11, 10})};
  std::vector<IKestoraBody*> raw2;
  for (auto& s : two)
    raw2.push_back(s);
  CComVariant joined, joinErrors;
  ASSERT_EQ(modeler->JoinSheets(3, raw2.data(), 0, &made, &joined, &joinErrors), S_OK);
  // The two sheets that share the edge from corner 0 to corner 1 count as one body and the loose
  // one as the second.
  EXPECT_EQ(made, 2);
  // Nothing to knit still answers, with no body.
  CComVariant none, noErrors;
  // A count of zero goes with a null array, so the call must not read the pointer. The result
  // variants are new ones because the earlier ones still hold arrays.
  EXPECT_EQ(modeler->KnitSheets(0, nullptr, 0, 1e-7, &made, &none, &noErrors), S_OK);
  EXPECT_EQ(made, 0);
}

TEST_F(GeometryTest, AnalyticBodiesAreValidAndTheirFacesAnswer)
{
  CComPtr<IKestoraBody> cone, cylinder;
  // The axis has length 2, so the call has to accept a direction that is not a unit vector.
  ASSERT_EQ(modeler->MakeConeBody(Doubles({1, 2, 3, 0, 0, 2, 2.0, 1.0, 5.0}), &cone), S_OK);
  // Radius 1.5 and length 4 along x from the origin; the closest-point checks below rest on these
  // numbers.
  ASSERT_EQ(modeler->MakeCylinderBody(Doubles({0, 0, 0, 1, 0, 0, 1.5, 4.0}), &cylinder), S_OK);
  CComQIPtr<IKestoraPartDoc> part(doc);
  for (IKestoraBody* b : {cone.p, cylinder.p}) {
    CComPtr<IKestoraFeature> f;
    ASSERT_EQ(part->AddBodyFeature(b, 1, 1, &f), S_OK);
  }
  for (const auto& s : host.Shapes()) {
    EXPECT_TRUE(s.valid) << s.name.c_str();
    EXPECT_EQ(s.solids, 1);
    // One side face and two flat ends, for the cone as well, since neither of its radii is zero.
    EXPECT_EQ(s.faces, 3);
  }
  // The cylinder's side: its surface's normal points away from the axis,
  // its closest point of (2, 5, 0) lies on the radius with a (u, v) that
  // evaluates to it, a point beyond the end lands on the rim.
  CComVariant faceList;
  cylinder->ListFaces(&faceList);
  CComPtr<IKestoraFace> side;
  for (auto& f : Objects<IKestoraFace>(faceList)) {
    CComPtr<IKestoraSurface> s;
    f->QueryFaceSurface(&s);
    CComVariant range;
    s->QueryParamRange(&range);
    if (std::fabs(Read(range)[1] - Read(range)[0] - 2 * M_PI) < 1e-9)  // a full turn in u: the side
      side = f;
  }
  ASSERT_TRUE(side);
  CComVariant result;
  ASSERT_EQ(side->ClosestPoint(2, 5, 0, &result), S_OK);
  auto r = Read(result);
  // The six values are a status, the point's x, y, z and its u, v.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0], 0);
  // The axis is x, so (2, 5, 0) keeps its x and moves in along y to the radius: the expected point
  // is (2, 1.5, 0).
  EXPECT_NEAR(r[1], 2, 1e-9);
  EXPECT_NEAR(std::hypot(r[2], r[3]), 1.5, 1e-9);
  // Zero for z / y tells that the point lies straight towards the query point, which the radius
  // check alone would not show.
  EXPECT_NEAR(r[3] / r[2], 0.0, 1e-9);
  CComPtr<IKestoraSurface> surface;
  side->QueryFaceSurface(&surface);
  CComVariant at;
  // Feeding the returned u and v back into the surface ties the two halves of the answer together.
  surface->Evaluate(r[4], r[5], 0, 0, &at);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(Read(at)[i], r[1 + i], 1e-9);
  result.Clear();  // an [out] VARIANT goes in empty
  ASSERT_EQ(side->ClosestPoint(9, 0, 3, &result), S_OK);
  r = Read(result);
  // (9, 0, 3) lies past the end at x = 4. The endless cylinder would give x = 9; the face has to
  // stop at its rim, at (4, 0, 1.5).
  EXPECT_NEAR(r[1], 4.0, 1e-9);
  EXPECT_NEAR(std::hypot(r[2], r[3]), 1.5, 1e-9);
  long edges = -1;
  side->CountFaceEdges(&edges);
  EXPECT_EQ(edges, 3);  // two rims and the seam
  // The array must hold as many entries as CountFaceEdges reported. Each pointer written into it
  // carries a reference, which the loop below releases.
  std::vector<IKestoraEdge*> list(edges, nullptr);
  ASSERT_EQ(side->ListFaceEdges(edges, list.data()), S_OK);
  int withoutVertex = 0;
  for (IKestoraEdge* e : list) {
    CComPtr<IKestoraVertex> v;
    // S_FALSE is how an edge without an end vertex answers.
    if (e->QueryFirstVertex(&v) == S_FALSE)
      ++withoutVertex;
    e->Release();
  }
  EXPECT_EQ(withoutVertex, 2);  // the rims are whole circles
}

// The grid search needs only Evaluate, so it checks the projection without sharing its method. It
// can only overestimate the true distance, which gives the two bounds in the loop their different
// tolerances.
TEST_F(GeometryTest, ClosestPointOnATrimmedSplineFaceMatchesBruteForce)
{
  CComPtr<IKestoraSurface> s = MakeSurface(Patch());
  ASSERT_TRUE(s);
  // The box leaves out part of the patch on all four sides, so a projection that ignored the
  // trimming would give parameters outside it for some query points.
  const std::vector<double> box{0.2, 0.7, 0.1, 0.8};
  CComPtr<IKestoraBody> sheet = Sheet(s, box);
  ASSERT_TRUE(sheet);
  CComPtr<IKestoraFace> face;
  sheet->QueryFirstFace(&face);
  CComVariant b;
  face->QueryFaceParamBox(&b);
  const auto pb = Read(b);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(pb[i], box[i], 1e-12);
  // Brute force: a fine grid over the trimmed box.
  std::vector<std::array<double, 5>> grid;
  // 301 x 301 samples, ends included, so the border of the face is covered as well as its inside.
  const int n = 300;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const double u = box[0] + (box[1] - box[0]) * i / n, v = box[2] + (box[3] - box[2]) * j / n;
      CComVariant at;
      s->Evaluate(u, v, 0, 0, &at);
      const auto p = Read(at);
      grid.push_back({p[0], p[1], p[2], u, v});
    }
  std::mt19937 rng(3);
  // The poles span 0 to 5 in x and 0 to 6 in y. The query box reaches beyond that, so some points
  // lie past the border and have their closest point on it.
  std::uniform_real_distribution<double> x(-2, 7), y(-2, 8), z(-2, 2);
  for (int k = 0; k < 25; ++k) {
    const double q[3] = {x(rng), y(rng), z(rng)};
    CComVariant result;
    ASSERT_EQ(face->ClosestPoint(q[0], q[1], q[2], &result), S_OK);
    const auto r = Read(result);
    ASSERT_EQ(r[0], 0);
    double best = 1e300;
    for (const auto& g : grid)
      best = std::min(best, std::hypot(g[0] - q[0], g[1] - q[1], g[2] - q[2]));
    const double found = std::hypot(r[1] - q[0], r[2] - q[1], r[3] - q[2]);
    // The exact closest point is at least as near as any grid sample. A larger distance means that
    // the search stopped at a local minimum.
    EXPECT_LE(found, best + 1e-9);
    EXPECT_GE(found, best - 0.01);  // the grid is only this fine
    // The parameters must lie inside the trimmed box, with a little room for rounding.
    EXPECT_GE(r[4], box[0] - 1e-9);
    EXPECT_LE(r[4], box[1] + 1e-9);
    EXPECT_GE(r[5], box[2] - 1e-9);
    EXPECT_LE(r[5], box[3] + 1e-9);
  }
}

TEST_F(GeometryTest, SketchesOnPlanesMakeSurfacesAndSolids)
{
  // A reference plane at z = 2 tilted about x; a rectangle on it.
  CComPtr<IKestoraFeature> plane;
  // The points go up by 1 in z for 1 in y, a tilt of 45 degrees. A sketch that mixed up model and
  // sketch coordinates would not pass on such a plane.
  ASSERT_EQ(doc->InsertPlaneThroughPoints(Doubles({0, 0, 2}), Doubles({1, 0, 2}), Doubles({0, 1, 3}), 1, &plane), S_OK);
  // The sketch opens on whatever is selected, so the selection has to come before OpenPlaneSketch.
  plane->Select(0, 0, nullptr);
  ASSERT_EQ(doc->OpenPlaneSketch(1), S_OK);
  CComPtr<IKestoraSketch> sketch;
  ASSERT_EQ(doc->QueryActiveSketch(&sketch), S_OK);
  VARIANT_BOOL is3d = -1;
  sketch->QueryOrientationFlag(&is3d);
  EXPECT_FALSE(is3d);
  // A line given in model coordinates reports sketch coordinates that map back.
  CComPtr<IKestoraSketchSegment> line;
  ASSERT_EQ(doc->DrawLine(0, 0, 2, 3, 0, 2, &line), S_OK);
  long segKind = -1;
  line->QuerySegmentKind(&segKind);
  EXPECT_EQ(segKind, 0);
  double length = 0;
  line->QueryLength(&length);
  EXPECT_NEAR(length, 3.0, 1e-12);
  CComQIPtr<IKestoraSketchLine> asLine(line);
  ASSERT_TRUE(asLine);
  CComPtr<IKestoraSketchPoint> to;
  asLine->QueryToPoint(&to);
  CComVariant local;
  to->ReadCoordinates(&local);
  CComPtr<IKestoraMathTransform> toSketch, toModel;
  sketch->QueryModelToSketch(&toSketch);
  // The sketch offers only the model-to-sketch transform; its inverse takes the line's end back to
  // model space, where it should be (3, 0, 2) again.
  toSketch->Inverted(&toModel);
  CComPtr<IKestoraGeometryFactory> factory;
  host.Application()->QueryGeometryFactory(&factory);
  CComPtr<IKestoraMathPoint> p, q;
  factory->NewPoint(local, &p);
  p->ApplyTransform(toModel, &q);
  CComVariant model;
  q->ReadCoordinates(&model);
  EXPECT_NEAR(Read(model)[0], 3, 1e-12);
  EXPECT_NEAR(Read(model)[2], 2, 1e-12);
  // The rest of a 3 x sqrt(2) rectangle from three corners in sketch coordinates.
  const auto l = Read(local);
  VARIANT_BOOL ok = 0;
  // The second corner is the end of the line drawn before, and the third stands sqrt(2) away from
  // it, so the rectangle is built on that line.
  ASSERT_EQ(doc->DrawThreePointRectangle(0, 0, 0, l[0], l[1], 0, l[0], std::sqrt(2.0), 0, 1, &ok), S_OK);
  long count = 0;
  CComQIPtr<IKestoraSketchView> segments(sketch);
  segments->CountSegments(&count);
  // The loose line and the four sides of the rectangle.
  EXPECT_EQ(count, 5);
  line->SetConstructionFlag(1, &ok);  // the loose line is not part of the profile
  ASSERT_EQ(doc->AddPlanarSurface(&ok), S_OK);
  EXPECT_TRUE(ok);
  CComPtr<IKestoraSketch> gone;
  EXPECT_EQ(doc->QueryActiveSketch(&gone), S_FALSE);  // the feature ended the sketch

  // A circle extruded into a solid.
  plane->Select(0, 0, nullptr);
  ASSERT_EQ(doc->OpenPlaneSketch(1), S_OK);
  CComPtr<IKestoraSketchSegment> circle;
  ASSERT_EQ(doc->DrawCircle(0, 0, 2, 0.5, &circle), S_OK);
  CComPtr<IKestoraFeatureManager> manager;
  doc->QueryFeatureManager(&manager);
  CComPtr<IKestoraFeature> extrusion;
  // The first argument asks for one end only, so just the first depth of 2.0 counts.
  ASSERT_EQ(manager->AddExtrusion(1, 0, 1, 0, 0, 2.0, 0.0, 0, 0, 1, 1, 0.0, 0.0, 1, 1, 1, 1, 1, 1, &extrusion), S_OK);

  // A half circle revolved about its diameter: a sphere's surface.
  ASSERT_EQ(doc->StartSpaceSketch(), S_OK);
  CComPtr<IKestoraSketchSegment> arc, axis;
  // A half circle in a 3D sketch has no plane of its own.
  EXPECT_TRUE(FAILED(doc->DrawArc(10, 0, 0, 12, 0, 0, 8, 0, 0, 1, &arc)));
  EXPECT_FALSE(arc);
  ASSERT_EQ(doc->FinishSketchInsert(), S_OK);
  CComPtr<IKestoraFeature> front;
  CComQIPtr<IKestoraPartDoc> part(doc);
  part->FindFeatureByName(CComBSTR(L"Front Plane"), &front);
  front->Select(0, 0, nullptr);
  ASSERT_EQ(doc->OpenPlaneSketch(1), S_OK);
  ASSERT_EQ(doc->DrawArc(10, 0, 0, 12, 0, 0, 8, 0, 0, 1, &arc), S_OK);
  ASSERT_EQ(doc->DrawLine(6, 0, 0, 14, 0, 0, &axis), S_OK);
  // As construction geometry the line can serve as the axis without being swept as part of the
  // profile.
  axis->SetConstructionFlag(1, &ok);
  CComQIPtr<IKestoraDocExtension> extension(doc);
  // An empty selection makes the line item 1, which is the index asked for below.
  doc->ClearSelectionQuiet();
  // The line is picked by its end at (14, 0, 0). The arc reaches only from x = 8 to x = 12, so the
  // point cannot mean the arc.
  ASSERT_EQ(extension->SelectByName(CComBSTR(L""), CComBSTR(L"SKETCHCURVE"), Doubles({14, 0, 0}), 0, 4, nullptr, 0, &ok), S_OK);
  CComPtr<IKestoraSelectionList> selection;
  doc->QuerySelectionList(&selection);
  long selKind = 0;
  selection->QuerySelectedKind(1, &selKind);
  EXPECT_EQ(selKind, 24);
  ASSERT_EQ(doc->AddRevolvedSurface(6.283185307179586, 0, 0.0, 0), S_OK);

  const auto shapes = host.Shapes();
  std::map<std::wstring, Host::ShapeInfo> byName;
  // Of several shapes with one name the last stays in the map.
  for (const auto& s : shapes)
    byName[s.name] = s;
  // The name is looked up with count first because operator[] would add an empty entry for a
  // missing one, and the checks after it would then report zeros.
  ASSERT_TRUE(byName.count(L"Surface-Plane"));
  EXPECT_EQ(byName[L"Surface-Plane"].faces, 1);
  EXPECT_EQ(byName[L"Surface-Plane"].edges, 4);
  ASSERT_TRUE(byName.count(L"Extrude"));
  EXPECT_EQ(byName[L"Extrude"].solids, 1);
  ASSERT_TRUE(byName.count(L"Surface-Revolve"));
  for (const auto& s : shapes)
    EXPECT_TRUE(s.valid) << s.name.c_str();

  // Saved and reopened, the part holds the same shapes; its STEP file reads
  // back with the same faces.
  const fs::path dir = fs::temp_directory_path() / ("kestora-geometry-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string error;
  ASSERT_TRUE(host.Save(dir / "part.kpart", &error)) << error;
  ASSERT_TRUE(host.ExportGeometry(dir / "part.step", &error)) << error;
  // The part is closed before it is opened again, so the shapes compared below come from the file.
  // The first list was copied earlier and outlives the close.
  ASSERT_TRUE(host.Close(&error)) << error;
  ASSERT_TRUE(host.OpenPart(dir / "part.kpart", &error)) << error;
  const auto reopened = host.Shapes();
  ASSERT_EQ(reopened.size(), shapes.size());
  int faces = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    EXPECT_EQ(reopened[i].name, shapes[i].name);
    EXPECT_EQ(reopened[i].faces, shapes[i].faces);
    EXPECT_EQ(reopened[i].edges, shapes[i].edges);
    EXPECT_EQ(reopened[i].segments, shapes[i].segments);
    EXPECT_TRUE(reopened[i].valid);
    // The sum over all shapes is what the STEP and IGES files must hold; curve shapes without
    // faces add nothing.
    faces += shapes[i].faces;
  }
  STEPControl_Reader reader;
  ASSERT_EQ(reader.ReadFile((dir / "part.step").string().c_str()), IFSelect_RetDone);
  reader.TransferRoots();
  // An indexed map keeps each face once, so a face met twice in the shape tree does not raise the
  // count.
  TopTools_IndexedMapOfShape readFaces;
  TopExp::MapShapes(reader.OneShape(), TopAbs_FACE, readFaces);
  EXPECT_EQ(readFaces.Extent(), faces);
  EXPECT_TRUE(BRepCheck_Analyzer(reader.OneShape()).IsValid());
  // The IGES file, from the same writer module, holds the same faces.
  ASSERT_TRUE(host.ExportGeometry(dir / "part.igs", &error)) << error;
  IGESControl_Reader iges;
  ASSERT_EQ(iges.ReadFile((dir / "part.igs").string().c_str()), IFSelect_RetDone);
  iges.TransferRoots();
  TopTools_IndexedMapOfShape igesFaces;
  TopExp::MapShapes(iges.OneShape(), TopAbs_FACE, igesFaces);
  EXPECT_EQ(igesFaces.Extent(), faces);
  fs::remove_all(dir);
}

// The same sketch serves the refused calls and the accepted one at the end, so the test also shows
// that a refusal leaves the sketch usable.
TEST_F(GeometryTest, ExtrusionsHonourBothEndsAndRefuseWhatTheyCannotBuild)
{
  // A circle of radius 0.5 on the top plane (z = 0).
  CComPtr<IKestoraFeature> top;
  CComQIPtr<IKestoraPartDoc> part(doc);
  part->FindFeatureByName(CComBSTR(L"Top Plane"), &top);
  ASSERT_TRUE(top);
  top->Select(0, 0, nullptr);
  ASSERT_EQ(doc->OpenPlaneSketch(1), S_OK);
  CComPtr<IKestoraSketchSegment> circle;
  ASSERT_EQ(doc->DrawCircle(0, 0, 0, 0.5, &circle), S_OK);
  CComPtr<IKestoraFeatureManager> manager;
  doc->QueryFeatureManager(&manager);
  const std::size_t before = host.Shapes().size();
  // End conditions other than blind, and drafts, are refused; nothing is added.
  struct Refused {
    VARIANT_BOOL single;
    long t1, t2;
    double d1, d2;
    VARIANT_BOOL draft;
    double angle;
  };
  // In order: another end condition at the first end, another at the second, a draft with an
  // angle, two ends with a second depth of zero, and a negative depth. The fields follow the order
  // of the struct.
  for (const Refused& r : {Refused{1, 1, 0, 2.0, 0.0, 0, 0.0}, Refused{0, 0, 2, 2.0, 1.0, 0, 0.0},
                           Refused{1, 0, 0, 2.0, 0.0, 1, 0.1}, Refused{0, 0, 0, 2.0, 0.0, 0, 0.0},
                           Refused{1, 0, 0, -1.0, 0.0, 0, 0.0}}) {
    CComPtr<IKestoraFeature> refused;
    EXPECT_EQ(manager->AddExtrusion(r.single, 0, 1, r.t1, r.t2, r.d1, r.d2, r.draft, 0, 1, 1, r.angle, 0.0, 1, 1, 1,
                                    1, 1, 1, &refused),
              E_INVALIDARG);
    EXPECT_FALSE(refused);
  }
  // Checked before the good extrusion, so that its one new shape cannot hide a leftover from a
  // refused call.
  EXPECT_EQ(host.Shapes().size(), before);
  // Both ends: 2 up and 1 down from the sketch, a cylinder of length 3.
  CComPtr<IKestoraFeature> extrusion;
  ASSERT_EQ(manager->AddExtrusion(0, 0, 1, 0, 0, 2.0, 1.0, 0, 0, 1, 1, 0.0, 0.0, 1, 1, 1, 1, 1, 1, &extrusion), S_OK);
  const auto shapes = host.Shapes();
  ASSERT_EQ(shapes.size(), before + 1);
  const Host::ShapeInfo& body = shapes.back();
  EXPECT_EQ(body.solids, 1);
  EXPECT_TRUE(body.valid);
  // Area pi * 0.5 * 0.5 times the length 2 + 1 gives about 2.356. If only one end were built, the
  // volume would be 1.571 or 0.785.
  EXPECT_NEAR(body.volume, std::acos(-1.0) * 0.25 * 3.0, 1e-6);
  const double span = body.high[0] - body.low[0], height[3] = {body.high[0] - body.low[0], body.high[1] - body.low[1],
                                                              body.high[2] - body.low[2]};
  EXPECT_NEAR(span, 1.0, 1e-6);
  // The axis is the plane's normal, whichever axis that is: one extent is 3.
  EXPECT_NEAR(*std::max_element(height, height + 3), 3.0, 1e-6);
  // The circle reaches only 0.5 from the origin, so a highest coordinate of 2 shows that the
  // longer end went to the positive side and the shorter one to the negative.
  EXPECT_NEAR(std::max({body.high[0], body.high[1], body.high[2]}), 2.0, 1e-6);
}

// A 50 x 30 x 20 mm box written from parts in several length units reads
// back in OpenCASCADE at its size, with the part's unit declared in the file.
TEST_F(GeometryTest, ShapeFilesDeclareThePartsUnit)
{
  struct Case
  {
    long unit;
    const char* stepUnit;  // as STEPControl_Reader::FileUnits names it
    const char* igesUnit;  // the IGES global section's unit name
  };
  const Case cases[] = {{kestora::kUnitMillimetre, "millimetre", "MM"},
                        {kestora::kUnitMetre, "metre", "M"},
                        {kestora::kUnitInch, "INCH", "INCH"}};
  const fs::path dir = fs::temp_directory_path() / ("kestora-units-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.igesUnit);
    ASSERT_TRUE(host.NewPart(&error)) << error;
    ASSERT_EQ(host.ActiveDocument()->SetLengthUnit(c.unit), S_OK);
    // The host takes metres, a corner followed by the sizes, whatever unit the part declares: 0.01
    // and -0.005 become 10 and -5 mm in the checks below.
    ASSERT_TRUE(host.MakeBox({0.01, -0.005, 0, 0.05, 0.03, 0.02}, &error)) << error;
    ASSERT_TRUE(host.ExportGeometry(dir / "box.step", &error)) << error;
    ASSERT_TRUE(host.ExportGeometry(dir / "box.igs", &error)) << error;

    const auto expectBoxInMillimetres = [](const TopoDS_Shape& shape) {
      Bnd_Box bounds;
      BRepBndLib::Add(shape, bounds);
      double x0, y0, z0, x1, y1, z1;
      bounds.Get(x0, y0, z0, x1, y1, z1);
      const double tol = 0.01;  // the bounding box's own gap
      EXPECT_NEAR(x0, 10, tol);
      EXPECT_NEAR(y0, -5, tol);
      EXPECT_NEAR(z0, 0, tol);
      // Both ends of an extent can be off by the gap, hence twice the tolerance.
      EXPECT_NEAR(x1 - x0, 50, 2 * tol);
      EXPECT_NEAR(y1 - y0, 30, 2 * tol);
      EXPECT_NEAR(z1 - z0, 20, 2 * tol);
    };
    STEPControl_Reader step;
    // This parameter belongs to the whole process rather than to one reader, so it holds for the
    // IGES reader further down and for later rounds too.
    Interface_Static::SetCVal("xstep.cascade.unit", "MM");  // the readers convert into millimetres
    ASSERT_EQ(step.ReadFile((dir / "box.step").string().c_str()), IFSelect_RetDone);
    TColStd_SequenceOfAsciiString lengths, angles, solidAngles;
    // The declared unit is checked apart from the size: a file could have the right size after
    // conversion and still name the wrong unit.
    step.FileUnits(lengths, angles, solidAngles);
    ASSERT_EQ(lengths.Length(), 1);
    EXPECT_STREQ(lengths.Value(1).ToCString(), c.stepUnit);
    step.TransferRoots();
    expectBoxInMillimetres(step.OneShape());

    IGESControl_Reader iges;
    ASSERT_EQ(iges.ReadFile((dir / "box.igs").string().c_str()), IFSelect_RetDone);
    EXPECT_STREQ(iges.IGESModel()->GlobalSection().UnitName()->ToCString(), c.igesUnit);
    iges.TransferRoots();
    expectBoxInMillimetres(iges.OneShape());
    ASSERT_TRUE(host.Close(&error)) << error;

    // Kestora reads both back in metres, whatever unit the file declares:
    // the box's six faces, one valid surface feature each.
    for (const char* file : {"box.step", "box.igs"}) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(host.NewPart(&error)) << error;
      ASSERT_TRUE(host.ImportGeometry(dir / file, &error)) << error;
      int faces = 0;
      double area = 0;
      for (const auto& shape : host.Shapes())
        if (shape.kind == L"Surface") {
          ++faces;
          area += shape.area;
          EXPECT_TRUE(shape.valid);
        }
      EXPECT_EQ(faces, 6);
      // 2 * (0.0015 + 0.001 + 0.0006) = 0.0062 square metres. Millimetres taken for metres would
      // give 6200, so a missed conversion cannot pass.
      EXPECT_NEAR(area, 2 * (0.05 * 0.03 + 0.05 * 0.02 + 0.03 * 0.02), 1e-8);
      ASSERT_TRUE(host.Close(&error)) << error;
    }
  }
  // What is not a shape file is refused, and the part gets nothing.
  ASSERT_TRUE(host.NewPart(&error)) << error;
  // The test writes neither missing.step nor box.txt, and the second also has an ending that names
  // neither format.
  EXPECT_FALSE(host.ImportGeometry(dir / "missing.step", &error));
  EXPECT_FALSE(host.ImportGeometry(dir / "box.txt", &error));
  EXPECT_TRUE(host.Shapes().empty());
  ASSERT_TRUE(host.Close(&error)) << error;
  fs::remove_all(dir);
}

TEST_F(GeometryTest, CurvesReadBackAndBecomeCurveFeatures)
{
  // A quadratic spline whose poles lie on a line: its length is the distance.
  CComPtr<IKestoraCurve> curve;
  // Dimension 3, order 3 and 4 poles need 3 + 4 = 7 knots, with one inner knot at 0.5.
  ASSERT_EQ(modeler->MakeSplineCurve(Longs({3, 3, 4, 0}), Doubles({0, 0, 0, 0.5, 1, 1, 1}),
                                     Doubles({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}), &curve),
            S_OK);
  double length = 0;
  curve->QueryLength(0, 1, &length);
  // From (0, 0, 0) to (3, 3, 3) the distance is the square root of 27, about 5.196.
  EXPECT_NEAR(length, std::sqrt(27.0), 1e-9);
  double t = -1;
  // The point lies off the curve and past its end, so the answer has to stop at the last
  // parameter, 1.
  curve->QueryParamAtPoint(3, 3, 3.5, &t);
  EXPECT_NEAR(t, 1.0, 1e-9);
  long size = 0;
  curve->QuerySplineDataSize(1, 1, &size);
  std::vector<double> block(size);
  ASSERT_EQ(curve->ReadSplineData(size, block.data()), S_OK);
  EXPECT_EQ(IntAt(block, 0), 3);
  EXPECT_EQ(IntAt(block, 1), 3);
  EXPECT_EQ(IntAt(block, 2), 4);
  // A curve's header takes two doubles, so the knots start at block[2] and the inner knot, the
  // fourth, is block[5].
  EXPECT_EQ(block[2 + 3], 0.5);
  EXPECT_EQ(block.back(), 3.0);
  SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  LONG i = 0;
  // Putting the element into the array adds a reference, so the array and the CComPtr each own one
  // and both can release safely in either order.
  SafeArrayPutElement(a, &i, static_cast<IUnknown*>(curve.p));
  CComVariant curves;
  curves.vt = VT_ARRAY | VT_UNKNOWN;
  curves.parray = a;
  long unused = 0;
  CComPtr<IKestoraFeature> feature;
  ASSERT_EQ(doc->AddCurveFeature(1, curves, 0, 0, &unused, &feature), S_OK);
  const auto shapes = host.Shapes();
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].kind, L"Curve");
  EXPECT_EQ(shapes[0].edges, 1);
}

TEST_F(GeometryTest, SketchOnAPlanarFaceOfABody)
{
  std::string error;
  ASSERT_TRUE(host.MakeBox({0, 0, 0, 4, 4, 2}, &error)) << error;
  // Find the top face (normal +z) among the box's faces.
  int top = 0;
  // Face numbers start at 1 and say nothing about direction, so the top is found by its normal.
  // The loop ends as soon as top is set.
  for (int i = 1; i <= 6 && !top; ++i) {
    ASSERT_TRUE(host.SelectFace(L"Body", i, &error)) << error;
    CComPtr<IKestoraSelectionList> selection;
    doc->QuerySelectionList(&selection);
    long kind = 0;
    selection->QuerySelectedKind(1, &kind);
    ASSERT_EQ(kind, 2);
    CComPtr<IUnknown> object;
    selection->QuerySelectedObject(1, &object);
    CComQIPtr<IKestoraFace> face(object);
    CComVariant normal;
    face->QueryFaceNormal(&normal);
    // The box is aligned with the axes, so the z of a normal is 1, 0 or -1 and only the top face
    // passes 0.5.
    if (Read(normal)[2] > 0.5)
      top = i;
  }
  ASSERT_GT(top, 0);
  EXPECT_FALSE(host.SelectFace(L"Body", 7, &error));
  // Selected again because the attempt with number 7 came in between, and the sketch opens on what
  // is selected.
  ASSERT_TRUE(host.SelectFace(L"Body", top, &error)) << error;
  ASSERT_EQ(doc->OpenPlaneSketch(1), S_OK);
  CComPtr<IKestoraSketch> sketch;
  doc->QueryActiveSketch(&sketch);
  long refKind = 0;
  CComPtr<IUnknown> reference;
  // The sketch must remember the face it was opened on; kind 2 is the same value the selection
  // gave for a face.
  sketch->QueryReference(&refKind, &reference);
  EXPECT_EQ(refKind, 2);
  EXPECT_TRUE(CComQIPtr<IKestoraFace>(reference));
  // A circle on the top face extruded upward: a boss standing on the box.
  CComPtr<IKestoraSketchSegment> circle;
  ASSERT_EQ(doc->DrawCircle(2, 2, 2, 1, &circle), S_OK);
  // With false the profile is filled into a solid; the next test passes true and gets an open
  // surface.
  ASSERT_TRUE(host.Extrude(3, false, &error)) << error;
  bool found = false;
  for (const auto& s : host.Shapes())
    if (s.name == L"Extrude") {
      found = true;
      EXPECT_TRUE(s.valid);
      EXPECT_EQ(s.solids, 1);
      // The round side and two ends. The boss stays a body of its own, so the box's faces are not
      // among them.
      EXPECT_EQ(s.faces, 3);
    }
  EXPECT_TRUE(found);
  // The boss reaches from the face at z = 2 up to z = 5.
  double zLow = 1e300, zHigh = -1e300;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(host.SelectFace(L"Extrude", i, &error)) << error;
    CComPtr<IKestoraSelectionList> selection;
    doc->QuerySelectionList(&selection);
    CComPtr<IUnknown> object;
    selection->QuerySelectedObject(1, &object);
    CComVariant box;
    CComQIPtr<IKestoraFace>(object)->QueryBox(&box);
    const auto b = Read(box);
    // The box lists the three low coordinates and then the three high ones, so z is at 2 and 5.
    // The extremes over all three faces give the height of the whole boss.
    zLow = std::min(zLow, b[2]);
    zHigh = std::max(zHigh, b[5]);
  }
  EXPECT_NEAR(zLow, 2.0, 1e-6);
  EXPECT_NEAR(zHigh, 5.0, 1e-6);
}

TEST_F(GeometryTest, FeaturesHandOutTheFacesOfTheirShapes)
{
  std::string error;
  ASSERT_TRUE(host.MakeBox({0, 0, 0, 4, 3, 2}, &error)) << error;
  ASSERT_TRUE(host.InsertPlaneThroughPoints({0, 0, 5, 1, 0, 5, 0, 1, 5}, &error)) << error;
  // Nothing is selected in between, yet the sketch must land on the new plane: the tube's lowest z
  // of 5 below confirms it.
  ASSERT_TRUE(host.StartPlaneSketch(&error)) << error;
  ASSERT_TRUE(host.SketchCircle({10, 0, 5, 1.5}, &error)) << error;
  ASSERT_TRUE(host.Extrude(2, true, &error)) << error;

  std::map<std::wstring, Host::ShapeInfo> byName;
  for (const auto& s : host.Shapes())
    byName[s.name] = s;
  // The box: six faces, area and volume of a 4 x 3 x 2 block.
  const auto& box = byName[L"Body"];
  EXPECT_NEAR(box.area, 2 * (12 + 8 + 6), 1e-9);
  EXPECT_NEAR(box.volume, 24, 1e-9);
  // The extruded circle: an open tube of radius 1.5 from z = 5 to 7.
  const auto& tube = byName[L"Surface-Extrude"];
  // Circumference times height, 2 * pi * 1.5 * 2, about 18.85. End caps would add to this, so the
  // value also shows that the tube is open.
  EXPECT_NEAR(tube.area, 2 * M_PI * 1.5 * 2, 1e-6);
  // An open sheet encloses nothing, so its volume is reported as exactly zero.
  EXPECT_EQ(tube.volume, 0.0);
  EXPECT_NEAR(tube.low[2], 5, 1e-6);
  EXPECT_NEAR(tube.high[2], 7, 1e-6);

  // Each feature lists the faces of its shape; their areas add up to the shape's.
  CComQIPtr<IKestoraPartDoc> part(doc);
  ASSERT_TRUE(part);
  for (const auto& [name, info] : byName) {
    CComPtr<IKestoraFeature> feature;
    ASSERT_EQ(part->FindFeatureByName(CComBSTR(name.c_str()), &feature), S_OK) << std::string(name.begin(), name.end());
    long count = -1;
    ASSERT_EQ(feature->CountFaces(&count), S_OK);
    EXPECT_EQ(count, info.faces);
    CComVariant list;
    ASSERT_EQ(feature->ListFaces(&list), S_OK);
    const auto faces = Objects<IKestoraFace>(list);
    ASSERT_EQ(static_cast<long>(faces.size()), count);
    double area = 0;
    for (const auto& f : faces) {
      ASSERT_TRUE(f);
      double a = 0;
      f->QueryArea(&a);
      area += a;
      CComPtr<IKestoraBody> body;
      f->QueryBody(&body);
      long bodyFaces = 0;
      body->CountFaces(&bodyFaces);
      // The body reached from one face must be the whole body, not a body made of that face alone.
      EXPECT_EQ(bodyFaces, count);  // every face answers with the feature's whole body
    }
    EXPECT_NEAR(area, info.area, 1e-6);
  }
}

TEST_F(GeometryTest, SketchesAreDrawnInTheView)
{
  std::string error;
  // Fits the view anew on each call, so that sketches added since the last one are in the picture,
  // then counts the pixels that are strongly blue and dark in red and green.
  auto sketchPixels = [&] {
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(host.FitActiveView(&error)) << error;
    EXPECT_TRUE(host.RenderActiveView(160, 120, rgba, &error)) << error;
    long count = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
      count += rgba[i] < 60 && rgba[i + 1] < 100 && rgba[i + 2] > 180;
    return count;
  };
  // The empty picture is the baseline: with no such pixel in the background, the ones counted
  // later must come from the sketch.
  EXPECT_EQ(sketchPixels(), 0);  // an empty part
  // A sketch alone, finished, with no body made of it: its curves are seen.
  ASSERT_TRUE(host.InsertPlaneThroughPoints({0, 0, 0, 1, 0, 0, 0, 1, 0}, &error)) << error;
  ASSERT_TRUE(host.StartPlaneSketch(&error)) << error;
  ASSERT_TRUE(host.SketchCircle({0, 0, 0, 3}, &error)) << error;
  ASSERT_TRUE(host.SketchLine({-3, -3, 0, 3, 3, 0}, &error)) << error;
  ASSERT_TRUE(host.EndSketch(&error)) << error;
  EXPECT_GT(sketchPixels(), 100);
}

// Zoom to fit frames the model in the picture at the size it is drawn: a
// 60 x 40 box seen from the front spans 90 % of the limiting side, centred.
TEST_F(GeometryTest, FitFramesTheModelAtTheSizeDrawn)
{
  std::string error;
  // With the reference planes hidden, the box alone decides the fit and the pixels that are
  // measured.
  doc->HideReferencePlanes();
  ASSERT_TRUE(host.MakeBox({-0.03, -0.02, -0.01, 0.06, 0.04, 0.02}, &error)) << error;
  ASSERT_TRUE(host.SetViewOrientation(L"front", &error)) << error;
  // The sizes are chosen so that the limit changes sides: 640 x 480 and 300 x 900 are limited by
  // the width, 1000 x 300 by the height.
  const std::pair<int, int> sizes[] = {{640, 480}, {320, 240}, {1000, 300}, {300, 900}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // The fit is asked for before the picture size is given, so the frame has to follow the size
    // passed to RenderActiveView.
    ASSERT_TRUE(host.FitActiveView(&error)) << error;
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(host.RenderActiveView(w, h, rgba, &error)) << error;
    // The body's pixels: darker in red than any of the background's.
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (rgba[(static_cast<std::size_t>(y) * w + x) * 4] < 205) {
          x0 = std::min(x0, x), x1 = std::max(x1, x);
          y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    // For 640 x 480 the scales are 9600 and 10800; the smaller one wins and the box covers 576 x
    // 384 pixels. For 1000 x 300 the height limits it to 405 x 270.
    const double scale = std::min(0.9 * w / 0.06, 0.9 * h / 0.04);
    // Both end columns belong to the box, so its width is their difference plus one.
    EXPECT_NEAR(x1 - x0 + 1, 0.06 * scale, 3);
    EXPECT_NEAR(y1 - y0 + 1, 0.04 * scale, 3);
    EXPECT_NEAR((x0 + x1) / 2.0, w / 2.0, 2);
    EXPECT_NEAR((y0 + y1) / 2.0, h / 2.0, 2);
  }
}

// Each display mode draws the part's bodies as it means: faces lit or not,
// edges or not, the hidden ones left out, greyed or drawn.
TEST_F(GeometryTest, DisplayModesDrawBodiesAsTheyMean)
{
  std::string error;
  doc->HideReferencePlanes();
  ASSERT_TRUE(host.MakeBox({-0.03, -0.02, -0.01, 0.06, 0.04, 0.02}, &error)) << error;
  ASSERT_TRUE(host.SetViewOrientation(L"isometric", &error)) << error;
  ASSERT_TRUE(host.FitActiveView(&error)) << error;
  struct Counts
  {
    int lit = 0, edge = 0, grey = 0;
  };
  // Sets the mode and renders without fitting again, so all five pictures share one view and their
  // counts can be compared.
  const auto draw = [&](long mode) {
    EXPECT_TRUE(host.SetActiveViewDisplayMode(mode, &error)) << error;
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(host.RenderActiveView(320, 240, rgba, &error)) << error;
    Counts n;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
      // Edges and greyed edges are matched by their exact colours, while lit faces vary with the
      // light and are matched by a range.
      n.edge += r == 30 && g == 30 && b == 40;
      n.grey += r == 160 && g == 164 && b == 172;
      n.lit += r < 205 && b > r + 15 && g > r;  // the body's blue-grey, lit
    }
    return n;
  };
  const Counts wire = draw(kestora::kDisplayWireframe), hidden = draw(kestora::kDisplayHiddenRemoved),
               greyed = draw(kestora::kDisplayHiddenGreyed), shaded = draw(kestora::kDisplayShaded),
               edges = draw(kestora::kDisplayShadedEdges);
  for (const Counts& lines : {wire, hidden, greyed})
    EXPECT_EQ(lines.lit, 0);
  EXPECT_GT(shaded.lit, 10000);
  // Edges drawn over the faces take some of the lit pixels away, so the two counts are close but
  // not equal.
  EXPECT_NEAR(edges.lit, shaded.lit, 0.1 * shaded.lit);
  EXPECT_EQ(shaded.edge, 0);
  EXPECT_GT(edges.edge, 300);
  // The three edges behind the box: in wireframe only, grey in hidden-grey.
  EXPECT_GT(hidden.edge, 300);
  // Wireframe also draws the edges that the faces would cover, which must add clearly to the
  // count.
  EXPECT_GT(wire.edge, hidden.edge + 100);
  EXPECT_EQ(hidden.grey, 0);
  EXPECT_GT(greyed.grey, 100);
  // The greyed edges must not replace visible ones, so the count of dark edge pixels stays almost
  // the same.
  EXPECT_NEAR(greyed.edge, hidden.edge, 0.05 * hidden.edge);
}

namespace {

// Counts the part's events by dispatch id.
class PartEventCounter : public IDispatch
{
public:
  // Returns the pointer without a separate AddRef because the counts here are fixed. Any interface
  // other than these three gets null and E_NOINTERFACE.
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override
  {
    *out = (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_DPartDocEvents) ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  // The object lives on the test's stack, so the counts are constants and no Release can delete
  // it. It has to be unadvised before it goes out of scope.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(GetTypeInfoCount)(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
  {
    // The first event of an id creates its entry at zero before counting it. Reading an id that
    // never came gives zero in the same way.
    ++counts[id];
    return S_OK;
  }
  std::map<DISPID, int> counts;
};

}  // namespace

TEST_F(GeometryTest, ConfigurationsKeepWhichBodiesTheyShowAndTellTheAddin)
{
  std::string error;
  doc->HideReferencePlanes();
  // The boxes reach from x = -0.06 to -0.02 and from 0.03 to 0.07. They are equal in size and
  // apart, so each gives about half of the lit pixels.
  ASSERT_TRUE(host.MakeBox({-0.06, -0.02, -0.01, 0.04, 0.04, 0.02}, &error)) << error;
  ASSERT_TRUE(host.MakeBox({0.03, -0.02, -0.01, 0.04, 0.04, 0.02}, &error)) << error;
  std::vector<std::wstring> names;
  for (const auto& s : host.Shapes())
    if (s.solids == 1)
      names.push_back(s.name);
  ASSERT_EQ(names.size(), 2u);
  ASSERT_TRUE(host.SetViewOrientation(L"isometric", &error)) << error;
  ASSERT_TRUE(host.FitActiveView(&error)) << error;
  const auto litPixels = [&] {
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(host.RenderActiveView(320, 240, rgba, &error)) << error;
    int lit = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
      lit += rgba[i] < 205 && rgba[i + 2] > rgba[i] + 15 && rgba[i + 1] > rgba[i];
    return lit;
  };
  const auto shown = [&](const std::wstring& name) {
    for (const auto& s : host.Shapes())
      if (s.name == name)
        return s.shown;
    ADD_FAILURE() << "no shape";
    return false;
  };
  // Measured with both bodies shown; the later counts are compared with this one, so the view must
  // not be fitted again after this point.
  const int both = litPixels();
  ASSERT_GT(both, 2000);

  PartEventCounter events;
  CComQIPtr<IConnectionPointContainer> container(doc);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_DPartDocEvents, &point), S_OK);
  DWORD cookie = 0;
  // Connected only after the boxes are made, so the counter starts from zero for the steps that
  // follow.
  ASSERT_EQ(point->Advise(&events, &cookie), S_OK);

  // A body is selected by its name as what it is, and not as the other kind.
  CComQIPtr<IKestoraDocExtension> ext(doc);
  VARIANT_BOOL ok = VARIANT_FALSE;
  CComVariant none;
  doc->ClearSelection(1);
  ext->SelectByName(CComBSTR(names[0].c_str()), CComBSTR(L"SURFACEBODY"), none, VARIANT_TRUE, 0, nullptr, 0, &ok);
  EXPECT_FALSE(ok);
  // This selection has to last through AddConfiguration, since HideSelectedBodies further down
  // acts on it.
  ext->SelectByName(CComBSTR(names[0].c_str()), CComBSTR(L"SOLIDBODY"), none, VARIANT_TRUE, 0, nullptr, 0, &ok);
  EXPECT_TRUE(ok);

  CComPtr<IKestoraConfiguration> made;
  // The new configuration becomes the active one at once, so the hiding that follows is recorded
  // in it and not in Default.
  ASSERT_EQ(doc->AddConfiguration(CComBSTR(L"Display mesh"), CComBSTR(L"Display the mesh"), CComBSTR(L""), 1, &made),
            S_OK);
  EXPECT_EQ(events.counts[kestora::kPartConfigChange], 1);
  CComPtr<IKestoraConfigurationManager> manager;
  doc->QueryConfigurationManager(&manager);
  CComPtr<IKestoraConfiguration> active;
  manager->QueryActiveConfiguration(&active);
  CComBSTR activeName;
  active->QueryName(&activeName);
  EXPECT_EQ(std::wstring(activeName), L"Display mesh");
  // A name that is already taken is refused, so configurations can be told apart by name alone.
  EXPECT_EQ(doc->AddConfiguration(CComBSTR(L"Display mesh"), CComBSTR(L""), CComBSTR(L""), 1, nullptr), E_INVALIDARG);

  CComPtr<IKestoraFeatureTree> tree;
  ASSERT_EQ(doc->QueryFeatureTree(&tree), S_OK);
  ASSERT_EQ(tree->HideSelectedBodies(), S_OK);
  EXPECT_EQ(events.counts[kestora::kPartExtractionRefresh], 1);
  EXPECT_FALSE(shown(names[0]));
  EXPECT_TRUE(shown(names[1]));
  const int one = litPixels();
  // One of two equal boxes should leave about half of the pixels; the wide limits allow for
  // differences in how they appear in the view.
  EXPECT_LT(one, both * 3 / 4);
  EXPECT_GT(one, both / 4);
  // Hiding what is hidden changes nothing and tells nobody.
  tree->HideSelectedBodies();
  EXPECT_EQ(events.counts[kestora::kPartExtractionRefresh], 1);

  // The body as the add-in reads it: its name and its state.
  CComQIPtr<IKestoraPartDoc> part(doc);
  CComVariant bodies;
  ASSERT_EQ(part->ListBodies(1, 0, &bodies), S_OK);
  ASSERT_EQ(bodies.vt, VT_ARRAY | VT_UNKNOWN);
  std::map<std::wstring, bool> states;
  // The loop counts from zero up to the element count, which fits an array whose lower bound is
  // zero.
  for (LONG i = 0; i < static_cast<LONG>(bodies.parray->rgsabound[0].cElements); ++i) {
    IUnknown* item = nullptr;
    SafeArrayGetElement(bodies.parray, &i, &item);
    CComQIPtr<IKestoraBody> body(item);
    // The typed pointer holds its own reference by now, so the one from SafeArrayGetElement is
    // given back.
    item->Release();
    CComBSTR name;
    VARIANT_BOOL state = VARIANT_FALSE;
    body->QueryName(&name);
    body->QueryShown(&state);
    long display = -1;
    body->QueryDisplayState(&display);
    EXPECT_EQ(display, state ? 1 : 0);
    states[std::wstring(name)] = state != 0;
  }
  EXPECT_EQ(states, (std::map<std::wstring, bool>{{names[0], false}, {names[1], true}}));

  // Each configuration shows what it showed when it was left.
  ASSERT_EQ(doc->ShowConfiguration(CComBSTR(L"Default"), &ok), S_OK);
  EXPECT_TRUE(shown(names[0]));
  // Neither the view nor the bodies changed, so the picture must match to the pixel.
  EXPECT_EQ(litPixels(), both);
  ASSERT_EQ(doc->ShowConfiguration(CComBSTR(L"Display mesh"), &ok), S_OK);
  EXPECT_FALSE(shown(names[0]));
  // An unknown name is answered with S_FALSE rather than an error code, so a caller must look at
  // ok or compare with S_OK; FAILED would not notice it.
  EXPECT_EQ(doc->ShowConfiguration(CComBSTR(L"Nowhere"), &ok), S_FALSE);
  EXPECT_FALSE(ok);

  // Shown again through the body: the add-in hears of it once more.
  CComPtr<IKestoraFeature> feature;
  part->FindFeatureByName(CComBSTR(names[0].c_str()), &feature);
  CComVariant faces;
  feature->ListFaces(&faces);
  LONG first = 0;
  IUnknown* faceItem = nullptr;
  SafeArrayGetElement(faces.parray, &first, &faceItem);
  CComQIPtr<IKestoraFace> face(faceItem);
  faceItem->Release();
  CComPtr<IKestoraBody> body;
  // The body is reached by way of its feature and one of its faces, so this object must act on the
  // same state as the one hidden through the tree.
  face->QueryBody(&body);
  ASSERT_EQ(body->SetHidden(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(shown(names[0]));
  // The count goes from 1 to 2 for this call alone: the configuration switches in between changed
  // what is visible without raising this event.
  EXPECT_EQ(events.counts[kestora::kPartExtractionRefresh], 2);

  // The active configuration stays; another one can go.
  EXPECT_EQ(doc->DeleteConfiguration(CComBSTR(L"Display mesh"), &ok), S_FALSE);
  // Default is made active first, because the active configuration cannot be deleted.
  doc->ShowConfiguration(CComBSTR(L"Default"), &ok);
  EXPECT_EQ(doc->DeleteConfiguration(CComBSTR(L"Display mesh"), &ok), S_OK);
  EXPECT_TRUE(ok);
  // Ends the connection while events still exists; the host would otherwise keep a pointer to a
  // destroyed stack object.
  point->Unadvise(cookie);
}
