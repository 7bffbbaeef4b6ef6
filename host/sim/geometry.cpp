// Host geometry on OpenCASCADE: spline blocks, curves, surfaces, bodies and
// their topology, the modeler.
#include "geometry.h"

#include "app.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BSplCLib.hxx>
#include <Bnd_Box.hxx>
#include <ElCLib.hxx>
#include <Extrema_ExtPC.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <GProp_GProps.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <GeomConvert.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Geom2d_Curve.hxx>
#include <Precision.hxx>
#include <ShapeFix_Solid.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <cstring>
#include <sstream>

namespace kestora {

namespace {

// Used ahead of the OpenCASCADE calls, since infinities and NaN pass or slip through ordinary
// range comparisons.
bool Finite(const std::vector<double>& values)
{
  for (double v : values)
    if (!std::isfinite(v))
      return false;
  return true;
}

// It returns false so that a check can set the message and leave in one statement. Functions that
// return a handle add ", nullptr" after the call to turn that into a null result. A null error
// drops the text.
bool Refuse(std::string* error, const std::string& why)
{
  if (error)
    *error = why;
  return false;
}

// A flat knot vector (full multiplicities) of `count` poles and `order` as
// distinct knots and multiplicities; false when it does not increase or a
// knot repeats more than the order allows.
bool SplitKnots(const std::vector<double>& flat, int order, TColStd_Array1OfReal*& knots,
                TColStd_Array1OfInteger*& mults, std::string* error)
{
  // The vector must not be empty; the callers have by then matched its size to order + count,
  // which is at least 4. The negated test also refuses a NaN span.
  const double span = flat.back() - flat.front();
  if (!(span > 0))
    return Refuse(error, "knots do not increase");
  std::vector<double> distinct;
  std::vector<int> counts;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (i && flat[i] < flat[i - 1])
      return Refuse(error, "knots do not increase");
    // Knots closer than a tiny part of the whole span count as one knot. For 0, 0, 0, 1, 1, 1 the
    // loop ends with distinct knots 0 and 1, each counted 3 times.
    if (!distinct.empty() && flat[i] - distinct.back() <= 1e-14 * span) {
      ++counts.back();
    } else {
      distinct.push_back(flat[i]);
      counts.push_back(1);
    }
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const bool end = i == 0 || i + 1 == counts.size();
    // An end knot may repeat order times, an inner one order - 1 times. For a cubic, of order 4,
    // that is 4 at the ends and 3 inside; one more inside would break the curve apart.
    if (counts[i] > (end ? order : order - 1))
      return Refuse(error, "a knot repeats more often than the order allows");
  }
  if (distinct.size() < 2)
    return Refuse(error, "knots do not increase");
  // The arrays are made only after the last check, so a refusal leaves nothing to free. On success
  // the caller owns both. OpenCASCADE's arrays count from 1 here, hence the shifted indices below.
  knots = new TColStd_Array1OfReal(1, static_cast<int>(distinct.size()));
  mults = new TColStd_Array1OfInteger(1, static_cast<int>(distinct.size()));
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    knots->SetValue(static_cast<int>(i) + 1, distinct[i]);
    mults->SetValue(static_cast<int>(i) + 1, counts[i]);
  }
  return true;
}

// Two 32-bit integers travel in the bits of one double, low in the lower half. PackInts(3, 4) has
// the bits 0x0000000400000003. Going through unsigned keeps a negative low value from spreading
// ones into the upper half, and the double must not be used as a number.
double PackInts(std::int32_t low, std::int32_t high)
{
  std::uint64_t bits = static_cast<std::uint32_t>(low) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// On success the variant owns the new array and the receiver frees it with VariantClear. The
// variant is emptied first, so a failed allocation leaves it valid.
HRESULT LongsToVariant(const std::vector<long>& values, VARIANT* out)
{
  if (!out)
    return E_POINTER;
  VariantInit(out);
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  if (!array)
    return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    LONG v = static_cast<LONG>(values[i]);
    SafeArrayPutElement(array, &i, &v);
  }
  out->vt = VT_ARRAY | VT_I4;
  out->parray = array;
  return S_OK;
}

// The index at names the x value; two more must follow it, which the callers ensure by checking
// sizes first.
gp_Pnt Point3(const std::vector<double>& v, std::size_t at = 0) { return gp_Pnt(v[at], v[at + 1], v[at + 2]); }

std::vector<double> XYZ(const gp_XYZ& p) { return {p.X(), p.Y(), p.Z()}; }

}  // namespace

// One level of by-reference variant is unwrapped. Anything that is not an array of 32-bit or
// 16-bit integers or doubles yields an empty list, which callers refuse by its size. Doubles lose
// their fraction: 2.9 becomes 2.
std::vector<long> LongsFromVariant(const VARIANT& v)
{
  std::vector<long> out;
  const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? v.pvarVal : &v;
  if (!(value->vt & VT_ARRAY) || !value->parray)
    return out;
  const VARTYPE type = value->vt & ~VT_ARRAY;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(value->parray, 1, &lower);
  SafeArrayGetUBound(value->parray, 1, &upper);
  void* data = nullptr;
  if (upper < lower || FAILED(SafeArrayAccessData(value->parray, &data)))
    return out;
  // The data is read from its start whatever the lower bound is: bounds 1 to 4 give four elements,
  // at offsets 0 to 3.
  for (LONG i = 0; i <= upper - lower; ++i) {
    if (type == VT_I4)
      out.push_back(static_cast<const LONG*>(data)[i]);
    else if (type == VT_I2)
      out.push_back(static_cast<const SHORT*>(data)[i]);
    else if (type == VT_R8)
      out.push_back(static_cast<long>(static_cast<const double*>(data)[i]));
  }
  // Pairs with SafeArrayAccessData; without it the array stays locked and cannot be destroyed.
  SafeArrayUnaccessData(value->parray);
  return out;
}

// --- spline blocks ----------------------------------------------------------------

Handle(Geom_BSplineCurve) CurveFromBlock(const CurveBlockInput& in, std::string* error)
{
  // The header is read as dimension, order, pole count, periodic flag, so its size is checked
  // before the first index.
  if (in.header.size() < 4)
    return Refuse(error, "the header needs dimension, order, count and periodic flag"), nullptr;
  const long dim = in.header[0], order = in.header[1], count = in.header[2], periodic = in.header[3];
  // These limits come before the size checks that multiply and add them. Order 26 is degree 25,
  // the highest OpenCASCADE's splines take. The periodic flag is only checked here: the curve is
  // built as a non-periodic one, and the flag is kept by the Curve object.
  if ((dim != 3 && dim != 4) || order < 2 || order > 26 || count < order || (periodic != 0 && periodic != 1))
    return Refuse(error, "bad dimension, order or count in the header"), nullptr;
  if (in.knots.size() != static_cast<std::size_t>(order + count))
    return Refuse(error, "the knot count is not order + count"), nullptr;
  if (in.points.size() != static_cast<std::size_t>(dim * count))
    return Refuse(error, "the pole count does not match the header"), nullptr;
  if (!Finite(in.knots) || !Finite(in.points))
    return Refuse(error, "a knot or pole is not a number"), nullptr;
  TColStd_Array1OfReal* knots = nullptr;
  TColStd_Array1OfInteger* mults = nullptr;
  if (!SplitKnots(in.knots, static_cast<int>(order), knots, mults, error))
    return nullptr;
  // Ownership is taken at once, so that the refusals below free both arrays.
  std::unique_ptr<TColStd_Array1OfReal> k(knots);
  std::unique_ptr<TColStd_Array1OfInteger> m(mults);
  // A spline is defined from knot order - 1 to knot count, not over the full vector. With order 4
  // and 5 poles there are 9 knots and the curve runs from index 3 to index 5.
  if (!(in.knots[count] > in.knots[order - 1]))
    return Refuse(error, "the curve's parameter range is empty"), nullptr;
  TColgp_Array1OfPnt poles(1, static_cast<int>(count));
  TColStd_Array1OfReal weights(1, static_cast<int>(count));
  for (long i = 0; i < count; ++i) {
    poles.SetValue(static_cast<int>(i) + 1, Point3(in.points, static_cast<std::size_t>(i * dim)));
    // With dimension 4 the weight follows x, y, z, and the coordinates are used as they come, not
    // divided by it.
    const double w = dim == 4 ? in.points[static_cast<std::size_t>(i * dim + 3)] : 1.0;
    if (!(w > 0))
      return Refuse(error, "a weight is not positive"), nullptr;
    weights.SetValue(static_cast<int>(i) + 1, w);
  }
  // OpenCASCADE reports what it refuses by throwing; the exception becomes a message and a null
  // handle, as with the checks above.
  try {
    return dim == 4 ? new Geom_BSplineCurve(poles, weights, *k, *m, static_cast<int>(order - 1))
                    : new Geom_BSplineCurve(poles, *k, *m, static_cast<int>(order - 1));
  } catch (const Standard_Failure& e) {
    Refuse(error, std::string("the modeler refused the curve: ") + e.GetMessageString());
    return nullptr;
  }
}

Handle(Geom_BSplineSurface) SurfaceFromBlock(const SurfaceBlockInput& in, std::string* error)
{
  if (in.header.size() < 7)
    return Refuse(error, "the header needs orders, counts, periodic flags and dimension"), nullptr;
  // The orders and the periodic flags come u first, but the counts come v first.
  const long uo = in.header[0], vo = in.header[1], nv = in.header[2], nu = in.header[3];
  const long up = in.header[4], vp = in.header[5], dim = in.header[6];
  if (uo < 2 || vo < 2 || uo > 26 || vo > 26 || nu < uo || nv < vo || (dim != 3 && dim != 4) || (up != 0 && up != 1) ||
      (vp != 0 && vp != 1))
    return Refuse(error, "bad orders, counts or dimension in the header"), nullptr;
  if (in.uKnots.size() != static_cast<std::size_t>(uo + nu) || in.vKnots.size() != static_cast<std::size_t>(vo + nv))
    return Refuse(error, "a knot count is not order + count"), nullptr;
  if (in.points.size() != static_cast<std::size_t>(dim * nu * nv))
    return Refuse(error, "the pole count does not match the header"), nullptr;
  if (!Finite(in.uKnots) || !Finite(in.vKnots) || !Finite(in.points))
    return Refuse(error, "a knot or pole is not a number"), nullptr;
  TColStd_Array1OfReal *uk = nullptr, *vk = nullptr;
  TColStd_Array1OfInteger *um = nullptr, *vm = nullptr;
  if (!SplitKnots(in.uKnots, static_cast<int>(uo), uk, um, error))
    return nullptr;
  // The u arrays must have an owner before the v knots are split, as a refusal there returns at
  // once.
  std::unique_ptr<TColStd_Array1OfReal> uk1(uk);
  std::unique_ptr<TColStd_Array1OfInteger> um1(um);
  if (!SplitKnots(in.vKnots, static_cast<int>(vo), vk, vm, error))
    return nullptr;
  std::unique_ptr<TColStd_Array1OfReal> vk1(vk);
  std::unique_ptr<TColStd_Array1OfInteger> vm1(vm);
  // The same rule as for a curve, once for each direction: the surface lives between knot order -
  // 1 and knot count.
  if (!(in.uKnots[nu] > in.uKnots[uo - 1]) || !(in.vKnots[nv] > in.vKnots[vo - 1]))
    return Refuse(error, "the surface's parameter range is empty"), nullptr;
  TColgp_Array2OfPnt poles(1, static_cast<int>(nu), 1, static_cast<int>(nv));
  TColStd_Array2OfReal weights(1, static_cast<int>(nu), 1, static_cast<int>(nv));
  for (long v = 0; v < nv; ++v)
    for (long u = 0; u < nu; ++u) {
      // The u index runs fastest. With 4 poles along u and dimension 3, the pole at u = 1, v = 2
      // starts at (2 * 4 + 1) * 3 = 27.
      const std::size_t at = static_cast<std::size_t>((v * nu + u) * dim);
      const double w = dim == 4 ? in.points[at + 3] : 1.0;
      if (!(w > 0))
        return Refuse(error, "a weight is not positive"), nullptr;
      poles.SetValue(static_cast<int>(u) + 1, static_cast<int>(v) + 1, Point3(in.points, at));
      weights.SetValue(static_cast<int>(u) + 1, static_cast<int>(v) + 1, w);
    }
  try {
    if (dim == 4)
      return new Geom_BSplineSurface(poles, weights, *uk1, *vk1, *um1, *vm1, static_cast<int>(uo - 1),
                                     static_cast<int>(vo - 1));
    return new Geom_BSplineSurface(poles, *uk1, *vk1, *um1, *vm1, static_cast<int>(uo - 1), static_cast<int>(vo - 1));
  } catch (const Standard_Failure& e) {
    Refuse(error, std::string("the modeler refused the surface: ") + e.GetMessageString());
    return nullptr;
  }
}

// The block holds two packed header values, the knots with repeats written out, then the poles
// with a weight after each if the curve is rational. A plain cubic with 4 poles takes 2 + 8 + 12 =
// 22 doubles.
std::vector<double> CurveBlock(const Handle(Geom_BSplineCurve)& c, bool periodicFlag)
{
  const int n = c->NbPoles(), order = c->Degree() + 1;
  const int dim = c->IsRational() ? 4 : 3;
  std::vector<double> out;
  out.reserve(2 + static_cast<std::size_t>(order + n + dim * n));
  out.push_back(PackInts(dim, order));
  out.push_back(PackInts(n, periodicFlag ? 1 : 0));
  // KnotSequence fills an array the caller has sized, here poles + degree + 1, the same order +
  // count that CurveFromBlock asks for.
  TColStd_Array1OfReal flat(1, c->NbPoles() + c->Degree() + 1);
  c->KnotSequence(flat);
  for (int i = flat.Lower(); i <= flat.Upper(); ++i)
    out.push_back(flat(i));
  for (int i = 1; i <= n; ++i) {
    const gp_Pnt p = c->Pole(i);
    out.insert(out.end(), {p.X(), p.Y(), p.Z()});
    if (dim == 4)
      out.push_back(c->Weight(i));
  }
  return out;
}

// Four packed header values come first, then the u knots, the v knots and the poles with u running
// fastest. A flat patch of 2 by 2 poles and order 2 takes 4 + 4 + 4 + 12 = 24 doubles.
std::vector<double> SurfaceBlock(const Handle(Geom_BSplineSurface)& s, bool uPeriodic, bool vPeriodic)
{
  const int nu = s->NbUPoles(), nv = s->NbVPoles();
  const int uo = s->UDegree() + 1, vo = s->VDegree() + 1;
  // Being rational in one direction is enough for a weight on each pole, since the dimension holds
  // for the whole block.
  const int dim = s->IsURational() || s->IsVRational() ? 4 : 3;
  std::vector<double> out;
  out.push_back(PackInts(uo, vo));
  out.push_back(PackInts(nu, nv));
  out.push_back(PackInts(uPeriodic ? 1 : 0, vPeriodic ? 1 : 0));
  out.push_back(PackInts(dim, 0));
  TColStd_Array1OfReal uf(1, nu + uo), vf(1, nv + vo);
  s->UKnotSequence(uf);
  s->VKnotSequence(vf);
  for (int i = 1; i <= nu + uo; ++i)
    out.push_back(uf(i));
  for (int i = 1; i <= nv + vo; ++i)
    out.push_back(vf(i));
  for (int v = 1; v <= nv; ++v)
    for (int u = 1; u <= nu; ++u) {
      const gp_Pnt p = s->Pole(u, v);
      out.insert(out.end(), {p.X(), p.Y(), p.Z()});
      if (dim == 4)
        out.push_back(s->Weight(u, v));
    }
  return out;
}

// --- curves --------------------------------------------------------------------------

void* Curve::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraCurve)
    return static_cast<IKestoraCurve*>(this);
  return nullptr;
}

// A curve of another type is cut to first..last before conversion, because a line, for one, has no
// ends of its own to make a spline from.
std::vector<double> Curve::Block() const
{
  Handle(Geom_BSplineCurve) spline = Handle(Geom_BSplineCurve)::DownCast(curve);
  if (spline.IsNull())
    spline = GeomConvert::CurveToBSplineCurve(new Geom_TrimmedCurve(curve, first, last));
  return CurveBlock(spline, periodic);
}

HRESULT Curve::IsSplineCurve(VARIANT_BOOL* spline)
{
  if (!spline)
    return E_POINTER;
  *spline = ToVariantBool(curve->IsKind(STANDARD_TYPE(Geom_BSplineCurve)));
  return S_OK;
}

// The size is in doubles and includes the packed header. The block is built here just to be
// measured, and ReadSplineData builds it again.
HRESULT Curve::QuerySplineDataSize(long, long, long* size)
{
  if (!size)
    return E_POINTER;
  return Guarded([&] {
    *size = static_cast<long>(Block().size());
    return S_OK;
  });
}

// Here size is the room in data, in doubles. Too little is refused before anything is written;
// more than needed leaves the rest untouched.
HRESULT Curve::ReadSplineData(long size, double* data)
{
  if (!data)
    return E_POINTER;
  return Guarded([&] {
    const auto block = Block();
    if (size < static_cast<long>(block.size()))
      return E_INVALIDARG;
    std::copy(block.begin(), block.end(), data);
    return S_OK;
  });
}

// The parameters may come in either order and are cut to the curve's range. On a range of 0 to 1,
// the pair 2 and 0.5 measures from 0.5 to 1, and two values beyond the same end measure nothing.
HRESULT Curve::QueryLength(double t0, double t1, double* length)
{
  if (!length)
    return E_POINTER;
  return Guarded([&] {
    GeomAdaptor_Curve adaptor(curve, first, last);
    *length = std::fabs(GCPnts_AbscissaPoint::Length(adaptor, std::clamp(std::min(t0, t1), first, last),
                                                     std::clamp(std::max(t0, t1), first, last)));
    return S_OK;
  });
}

// The third value is 1 when both ends meet within OpenCASCADE's confusion distance, and the last
// two are fixed at 0.
HRESULT Curve::QueryEndParams(VARIANT* params)
{
  const bool closed = curve->Value(first).Distance(curve->Value(last)) <= Precision::Confusion();
  return DoublesToVariant({first, last, closed ? 1.0 : 0.0, 0.0, 0.0}, params);
}

HRESULT Curve::QueryParamAtPoint(double x, double y, double z, double* t)
{
  if (!t)
    return E_POINTER;
  return Guarded([&] {
    // The projector finds only points where the connecting line is perpendicular to the curve. The
    // ends are not among these, so they are compared separately below.
    GeomAPI_ProjectPointOnCurve projector(gp_Pnt(x, y, z), curve, first, last);
    if (projector.NbPoints() == 0) {
      // Only an end can be nearest.
      *t = curve->Value(first).Distance(gp_Pnt(x, y, z)) <= curve->Value(last).Distance(gp_Pnt(x, y, z)) ? first : last;
      return S_OK;
    }
    *t = projector.LowerDistanceParameter();
    const double d = projector.LowerDistance();
    if (curve->Value(first).Distance(gp_Pnt(x, y, z)) < d)
      *t = first;
    // By now t may already be the first end, so the last end has to beat both the projection and
    // the current choice.
    if (curve->Value(last).Distance(gp_Pnt(x, y, z)) < std::min(d, curve->Value(*t).Distance(gp_Pnt(x, y, z))))
      *t = last;
    return S_OK;
  });
}

// Six values: the point, then the first derivative, whose length depends on the parametrisation
// and is not 1 in general.
HRESULT Curve::Evaluate(double t, VARIANT* values)
{
  return Guarded([&] {
    gp_Pnt p;
    gp_Vec d1;
    curve->D1(t, p, d1);
    return DoublesToVariant({p.X(), p.Y(), p.Z(), d1.X(), d1.Y(), d1.Z()}, values);
  });
}

// This tests the class of the stored geometry, so a circle held as a spline or inside a trimmed
// curve answers false.
HRESULT Curve::IsCircle(VARIANT_BOOL* circle)
{
  if (!circle)
    return E_POINTER;
  *circle = ToVariantBool(curve->IsKind(STANDARD_TYPE(Geom_Circle)));
  return S_OK;
}

// Seven values: centre, axis direction, radius. A curve of another class gives E_FAIL, so ask
// IsCircle first.
HRESULT Curve::ReadCircleData(VARIANT* data)
{
  Handle(Geom_Circle) c = Handle(Geom_Circle)::DownCast(curve);
  if (c.IsNull())
    return E_FAIL;
  const gp_Circ circ = c->Circ();
  auto out = XYZ(circ.Location().XYZ());
  const auto axis = XYZ(circ.Axis().Direction().XYZ());
  out.insert(out.end(), axis.begin(), axis.end());
  out.push_back(circ.Radius());
  return DoublesToVariant(out, data);
}

HRESULT Curve::IsEllipse(VARIANT_BOOL* ellipse)
{
  if (!ellipse)
    return E_POINTER;
  *ellipse = ToVariantBool(curve->IsKind(STANDARD_TYPE(Geom_Ellipse)));
  return S_OK;
}

// Eleven values, with each radius ahead of its direction: centre, major radius, major axis, minor
// radius, minor axis.
HRESULT Curve::ReadEllipseData(VARIANT* data)
{
  Handle(Geom_Ellipse) e = Handle(Geom_Ellipse)::DownCast(curve);
  if (e.IsNull())
    return E_FAIL;
  const gp_Elips el = e->Elips();
  auto out = XYZ(el.Location().XYZ());
  out.push_back(el.MajorRadius());
  const auto x = XYZ(el.XAxis().Direction().XYZ());
  out.insert(out.end(), x.begin(), x.end());
  out.push_back(el.MinorRadius());
  const auto y = XYZ(el.YAxis().Direction().XYZ());
  out.insert(out.end(), y.begin(), y.end());
  return DoublesToVariant(out, data);
}

// --- surfaces ---------------------------------------------------------------------------

void* Surface::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraSurface)
    return static_cast<IKestoraSurface*>(this);
  return nullptr;
}

// An empty result means that there is no finite piece to convert; the callers turn it into a
// failure. A stored spline is written whole and the box plays no part.
std::vector<double> Surface::Block(const std::vector<double>& box) const
{
  Handle(Geom_BSplineSurface) spline = Handle(Geom_BSplineSurface)::DownCast(surface);
  if (spline.IsNull()) {
    double u0, u1, v0, v1;
    surface->Bounds(u0, u1, v0, v1);
    // The box is u0, u1, v0, v1 and counts only when both ranges increase; otherwise the surface's
    // natural bounds stay.
    if (box.size() >= 4 && box[0] < box[1] && box[2] < box[3]) {
      u0 = box[0], u1 = box[1], v0 = box[2], v1 = box[3];
    }
    // A plane is unbounded in both directions and a cylinder along its axis, so without a usable
    // box they stop here instead of reaching the conversion.
    if (Precision::IsInfinite(u0) || Precision::IsInfinite(u1) || Precision::IsInfinite(v0) ||
        Precision::IsInfinite(v1))
      return {};
    spline = GeomConvert::SurfaceToBSplineSurface(new Geom_RectangularTrimmedSurface(surface, u0, u1, v0, v1));
  }
  return SurfaceBlock(spline, uPeriodic, vPeriodic);
}

HRESULT Surface::IsSplineSurface(VARIANT_BOOL* spline)
{
  if (!spline)
    return E_POINTER;
  *spline = ToVariantBool(surface->IsKind(STANDARD_TYPE(Geom_BSplineSurface)));
  return S_OK;
}

HRESULT Surface::QueryParamRange(VARIANT* range)
{
  double u0, u1, v0, v1;
  surface->Bounds(u0, u1, v0, v1);
  return DoublesToVariant({u0, u1, v0, v1}, range);
}

HRESULT Surface::ReadSplineDataVariant(long, long, VARIANT range, double, long* sense, VARIANT* data)
{
  if (sense)
    *sense = 0;
  return Guarded([&] {
    const auto block = Block(DoublesFromVariant(range));
    return block.empty() ? E_FAIL : DoublesToVariant(block, data);
  });
}

// The block measured here is kept in pending, since ReadSplineData takes no box and has to return
// the same data. Ask for the size with the wanted box first, then read.
HRESULT Surface::QuerySplineDataSize(long, long, VARIANT box, double, long* sense, long* size)
{
  if (!size)
    return E_POINTER;
  if (sense)
    *sense = 0;
  return Guarded([&] {
    pending = Block(DoublesFromVariant(box));
    *size = static_cast<long>(pending.size());
    return pending.empty() ? E_FAIL : S_OK;
  });
}

HRESULT Surface::ReadSplineData(long size, double* data)
{
  if (!data)
    return E_POINTER;
  return Guarded([&] {
    // Without an earlier size query the natural bounds are used, which works only for a surface
    // that is finite or already a spline. The block then stays for later reads until the next size
    // query.
    if (pending.empty())
      pending = Block({});
    if (pending.empty() || size < static_cast<long>(pending.size()))
      return E_INVALIDARG;
    std::copy(pending.begin(), pending.end(), data);
    return S_OK;
  });
}

// The caller's array must hold 11 doubles: the bounds, two periodic flags, two periods, two
// degrees and a closing 0. The degrees are 0 unless the surface is a spline.
HRESULT Surface::QueryParamInfo(double* info)
{
  if (!info)
    return E_POINTER;
  double u0, u1, v0, v1;
  surface->Bounds(u0, u1, v0, v1);
  Handle(Geom_BSplineSurface) spline = Handle(Geom_BSplineSurface)::DownCast(surface);
  // A period is asked for only after the periodic test, as OpenCASCADE throws when the surface has
  // none.
  const double values[11] = {u0, u1, v0, v1, surface->IsUPeriodic() ? 1.0 : 0.0, surface->IsVPeriodic() ? 1.0 : 0.0,
                             surface->IsUPeriodic() ? surface->UPeriod() : 0.0,
                             surface->IsVPeriodic() ? surface->VPeriod() : 0.0,
                             spline.IsNull() ? 0.0 : double(spline->UDegree()),
                             spline.IsNull() ? 0.0 : double(spline->VDegree()), 0.0};
  std::copy(values, values + 11, info);
  return S_OK;
}

HRESULT Surface::Evaluate(double u, double v, long, long, VARIANT* values)
{
  return Guarded([&] {
    GeomLProp_SLProps props(surface, u, v, 1, 1e-12);
    const gp_Pnt p = props.Value();
    gp_Dir n(0, 0, 1);
    if (props.IsNormalDefined())
      n = props.Normal();
    return DoublesToVariant({p.X(), p.Y(), p.Z(), n.X(), n.Y(), n.Z()}, values);
  });
}

// --- topology ---------------------------------------------------------------------------

void* Vertex::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraVertex)
    return static_cast<IKestoraVertex*>(this);
  // Selection needs a document, so a vertex without one does not offer the entity interface.
  if (iid == IID_IKestoraEntity && doc)
    return static_cast<IKestoraEntity*>(this);
  return nullptr;
}

// The result is in ok; the call itself returns S_OK even when there is no open document to select
// in. Deselect hands the document the same interface pointer, so that both calls name the same
// object.
HRESULT Vertex::Select(VARIANT_BOOL append, VARIANT_BOOL* ok)
{
  const bool done = doc && !doc->closed;
  if (done)
    doc->SelectObject(static_cast<IKestoraVertex*>(this), kSelVertex, Truth(append), 0);
  if (ok)
    *ok = ToVariantBool(done);
  return S_OK;
}

HRESULT Vertex::Deselect(VARIANT_BOOL* ok)
{
  const bool was = doc && doc->DeselectObject(static_cast<IKestoraVertex*>(this));
  if (ok)
    *ok = ToVariantBool(was);
  return S_OK;
}

HRESULT Vertex::ReadPosition(VARIANT* xyz) { return DoublesToVariant(XYZ(BRep_Tool::Pnt(vertex).XYZ()), xyz); }

void* Edge::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraEdge)
    return static_cast<IKestoraEdge*>(this);
  return nullptr;
}

// An edge without a curve in space, such as the one collapsed at a sphere's pole, gives S_FALSE
// and a null pointer.
HRESULT Edge::QueryCurve(IKestoraCurve** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  double t0, t1;
  Handle(Geom_Curve) c = BRep_Tool::Curve(edge, t0, t1);
  if (c.IsNull())
    return S_FALSE;
  return MakeObject<Curve>(c, t0, t1).CopyTo(out);
}

// Eight values: the points at t0 and t1, then t0 and t1 themselves. They follow the curve's
// direction, not the edge's orientation, so on a reversed edge the first point is where
// QueryLastVertex lies.
HRESULT Edge::QueryCurveParams(VARIANT* params)
{
  double t0, t1;
  Handle(Geom_Curve) c = BRep_Tool::Curve(edge, t0, t1);
  if (c.IsNull())
    return E_FAIL;
  const gp_Pnt a = c->Value(t0), b = c->Value(t1);
  return DoublesToVariant({a.X(), a.Y(), a.Z(), b.X(), b.Y(), b.Z(), t0, t1}, params);
}

HRESULT Edge::Evaluate(double t, VARIANT* xyz)
{
  double t0, t1;
  Handle(Geom_Curve) c = BRep_Tool::Curve(edge, t0, t1);
  if (c.IsNull())
    return E_FAIL;
  return Guarded([&] { return DoublesToVariant(XYZ(c->Value(t).XYZ()), xyz); });
}

HRESULT Edge::QueryFirstVertex(IKestoraVertex** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  TopoDS_Vertex a, b;
  // The last argument makes the edge's orientation count, so a reversed edge gives its vertices
  // swapped.
  TopExp::Vertices(edge, a, b, true);
  // A closed edge (a whole circle) has no vertex of its own.
  if (a.IsNull() || a.IsSame(b))
    return S_FALSE;
  return MakeObject<Vertex>(a).CopyTo(out);
}

HRESULT Edge::QueryLastVertex(IKestoraVertex** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  TopoDS_Vertex a, b;
  TopExp::Vertices(edge, a, b, true);
  // The same rule as in QueryFirstVertex, so a closed edge has neither a first nor a last vertex.
  if (b.IsNull() || a.IsSame(b))
    return S_FALSE;
  return MakeObject<Vertex>(b).CopyTo(out);
}

// The boundary of a face, prepared for nearest-point queries.
struct FaceProjector::BoundaryEdge
{
  TopoDS_Edge edge;
  Handle(Geom_Curve) curve;
  // The edge as a curve in the face's u, v plane. Project reads it at the parameter found on the
  // space curve to get u and v.
  Handle(Geom2d_Curve) pcurve;
  double t0 = 0, t1 = 0;
  // The search object below works on this adaptor by address, so the two must stay together in
  // memory. That holds because the projector keeps its edges through shared pointers.
  GeomAdaptor_Curve adaptor;
  Extrema_ExtPC extrema;
  double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};  // the edge's box

  // No point of the edge is nearer to p than this.
  double BoxDistance(const gp_Pnt& p) const
  {
    const double c[3] = {p.X(), p.Y(), p.Z()};
    double d2 = 0;
    for (int i = 0; i < 3; ++i) {
      // The gap along one axis, 0 between the box's sides. For a box from 0 to 1 on each axis and
      // p at (2, 0.5, -1) the gaps are 1, 0 and 1, so the distance is the root of 2.
      const double out = c[i] < low[i] ? low[i] - c[i] : c[i] > high[i] ? c[i] - high[i] : 0.0;
      d2 += out * out;
    }
    return std::sqrt(d2);
  }
};

// Building this is the costly part, so that many points can then be projected on one face. The
// order matters: the samples at the end are tested with OnFace, which needs both the classifier
// and the boundary edges.
FaceProjector::FaceProjector(const TopoDS_Face& face) : m_face(face)
{
  m_surface = BRep_Tool::Surface(face);
  BRepTools::UVBounds(face, m_u0, m_u1, m_v0, m_v1);
  m_classifier = std::make_unique<BRepTopAdaptor_FClass2d>(face, Precision::PConfusion());
  TopTools_IndexedMapOfShape edges;
  // The map holds an edge once whatever its orientation, so the seam of a closed surface is
  // searched once.
  TopExp::MapShapes(face, TopAbs_EDGE, edges);
  for (int i = 1; i <= edges.Extent(); ++i) {
    auto e = std::make_shared<BoundaryEdge>();
    e->edge = TopoDS::Edge(edges(i));
    e->curve = BRep_Tool::Curve(e->edge, e->t0, e->t1);
    double p0, p1;
    e->pcurve = BRep_Tool::CurveOnSurface(e->edge, face, p0, p1);
    // A collapsed edge has no curve in space to search; it is dropped before it reaches the list,
    // so the other methods need no null checks.
    if (e->curve.IsNull() || e->pcurve.IsNull())
      continue;
    e->adaptor.Load(e->curve, e->t0, e->t1);
    e->extrema.Initialize(e->adaptor, e->t0, e->t1);
    Bnd_Box box;
    // The box is computed from the geometry, without the triangulation or the edge's tolerance. It
    // has to enclose the edge tightly, since BoxDistance is used to skip edges.
    BRepBndLib::AddOptimal(e->edge, box, false, false);
    box.Get(e->low[0], e->low[1], e->low[2], e->high[0], e->high[1], e->high[2]);
    m_edges.push_back(std::move(e));
  }
  // A grid of 33 by 33 points, borders included, over the face's parameter box. Points in holes or
  // outside the trim are dropped, and a very narrow face may keep none, which leaves Project with
  // the boundary alone.
  constexpr int kGrid = 32;
  for (int i = 0; i <= kGrid; ++i)
    for (int j = 0; j <= kGrid; ++j) {
      const double u = m_u0 + (m_u1 - m_u0) * i / kGrid, v = m_v0 + (m_v1 - m_v0) * j / kGrid;
      const gp_Pnt at = m_surface->Value(u, v);
      if (OnFace(u, v, at))
        m_samples.push_back({at, u, v});
    }
}

// Newton steps on the squared distance from (u, v), kept in the face's box;
// false when they leave the box or do not settle.
bool FaceProjector::Refine(const gp_Pnt& p, double& u, double& v, gp_Pnt& at) const
{
  // The stopping size grows with the parameter box, since a fixed one could lie below what doubles
  // resolve on a large range.
  const double tolerance = 1e-14 * std::max(1.0, (m_u1 - m_u0) + (m_v1 - m_v0));
  for (int step = 0; step < 30; ++step) {
    gp_Vec su, sv, suu, svv, suv;
    m_surface->D2(u, v, at, su, sv, suu, svv, suv);
    const gp_Vec r(p, at);
    // These are half the gradient of the squared distance. Both are 0 when the line from p to the
    // surface is perpendicular to it.
    const double fu = r.Dot(su), fv = r.Dot(sv);
    // Half the second derivatives of the squared distance, including the surface's curvature
    // through suu, suv and svv.
    const double a = su.Dot(su) + r.Dot(suu), b = su.Dot(sv) + r.Dot(suv), c = sv.Dot(sv) + r.Dot(svv);
    const double det = a * c - b * b;
    // Without a usable determinant the step cannot be solved. The negated form also catches NaN,
    // and Project then falls back to the seed.
    if (!(std::fabs(det) > 1e-300))
      return false;
    // The two equations solved by Cramer's rule. On a plane with perpendicular unit tangents a = c
    // = 1 and b = 0, so the step is just -fu and -fv and reaches the foot point at once.
    double du = -(c * fu - b * fv) / det, dv = -(a * fv - b * fu) / det;
    if (a <= 0 || det <= 0) {
      // Not a minimum's basin: a gradient step instead.
      const double g = std::max(su.SquareMagnitude(), sv.SquareMagnitude());
      du = -fu / g;
      dv = -fv / g;
    }
    // A step beyond the parameter box is cut to its border, so the search can settle there, and
    // the surface is never evaluated outside the box.
    const double nu = std::clamp(u + du, m_u0, m_u1), nv = std::clamp(v + dv, m_v0, m_v1);
    const bool settled = std::fabs(nu - u) + std::fabs(nv - v) <= tolerance;
    u = nu;
    v = nv;
    if (settled) {
      // The point was computed before this last step, so it is taken again to match the u and v
      // handed back.
      at = m_surface->Value(u, v);
      return true;
    }
  }
  at = m_surface->Value(u, v);
  return true;  // as close as the steps got; the boundary search may still win
}

// The point at must be the surface's point at (u, v): the parameters decide the clear cases, the
// point in space the ones near the trim.
bool FaceProjector::OnFace(double u, double v, const gp_Pnt& at)
{
  const TopAbs_State state = m_classifier->Perform(gp_Pnt2d(u, v));
  if (state != TopAbs_ON)
    return state == TopAbs_IN;
  // The classifier's band around the trim is as wide as its polygon strays
  // from the edges: on the trim means within the tolerance of an edge.
  for (const auto& e : m_edges) {
    if (e->BoxDistance(at) > Precision::Confusion())
      continue;
    // The search result is stored in the edge itself, so one projector must not serve two threads
    // at once.
    e->extrema.Perform(at);
    if (e->extrema.IsDone())
      for (int i = 1; i <= e->extrema.NbExt(); ++i)
        if (e->curve->Value(e->extrema.Point(i).Parameter()).Distance(at) <= Precision::Confusion())
          return true;
    // The extrema search reports perpendicular points, which may miss a corner, so the ends are
    // tested as well.
    for (const double t : {e->t0, e->t1})
      if (e->curve->Value(t).Distance(at) <= Precision::Confusion())
        return true;
  }
  return false;
}

// For a flat unit square and p at (2, 0.5, 0), the sample (1, 0.5, 0) is the seed, the step
// towards u = 2 is cut back to 1, and the distance is 1. The boundary edge at x = 1 is then
// skipped, as it cannot be nearer than that. found stays false only if neither samples nor edges
// gave a point.
FaceProjector::Result FaceProjector::Project(const gp_Pnt& p)
{
  Result best;
  double bestDistance = Precision::Infinite();
  // Seed: the nearest sample inside the face; then Newton on the surface.
  const Sample* seed = nullptr;
  double seedDistance = Precision::Infinite();
  for (const Sample& s : m_samples) {
    // Squared distances are enough to rank the samples and save a root for each of them.
    const double d = s.p.SquareDistance(p);
    if (d < seedDistance) {
      seedDistance = d;
      seed = &s;
    }
  }
  if (seed) {
    double u = seed->u, v = seed->v;
    gp_Pnt at;
    // The refined point may have slid into a hole or past the trim, so it counts only if it is
    // still on the face.
    if (Refine(p, u, v, at) && OnFace(u, v, at)) {
      best = {true, at, u, v};
      bestDistance = at.Distance(p);
    }
    // The seed is known to lie on the face, so it takes over when refining failed, left the face
    // or ended farther away.
    if (seed->p.Distance(p) < bestDistance) {
      best = {true, seed->p, seed->u, seed->v};
      bestDistance = seed->p.Distance(p);
    }
  }
  // A point outside the face (or one whose projection missed) meets the
  // boundary; a point inside may still be nearer to an edge.
  for (const auto& e : m_edges) {
    // The best distance shrinks as edges are searched, so later edges are skipped more often. When
    // nothing was found before, it is still infinite and the edge is searched.
    if (e->BoxDistance(p) >= bestDistance)
      continue;  // this edge cannot hold a nearer point
    auto consider = [&](double t) {
      const gp_Pnt q = e->curve->Value(t);
      const double d = q.Distance(p);
      if (d < bestDistance) {
        bestDistance = d;
        best.found = true;
        best.point = q;
        const gp_Pnt2d uv = e->pcurve->Value(t);
        best.u = uv.X();
        best.v = uv.Y();
      }
    };
    e->extrema.Perform(p);
    if (e->extrema.IsDone())
      for (int i = 1; i <= e->extrema.NbExt(); ++i)
        consider(e->extrema.Point(i).Parameter());
    // The nearest point of an edge may be an end, where the connecting line need not be
    // perpendicular.
    consider(e->t0);
    consider(e->t1);
  }
  return best;
}

// The index counts from 1 and refers to the owner's face map; QueryNextFace relies on both to step
// on.
Face::Face(Body* owner, int faceIndex) : body(owner), index(faceIndex), face(TopoDS::Face(owner->faces(faceIndex))) {}

void* Face::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraFace)
    return static_cast<IKestoraFace*>(this);
  return nullptr;
}

// The range of the trimmed face, which can be much smaller than what QueryParamRange gives for its
// surface.
HRESULT Face::QueryFaceParamBox(VARIANT* box)
{
  double u0, u1, v0, v1;
  BRepTools::UVBounds(face, u0, u1, v0, v1);
  return DoublesToVariant({u0, u1, v0, v1}, box);
}

HRESULT Face::QueryFaceSurface(IKestoraSurface** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  Handle(Geom_Surface) s = BRep_Tool::Surface(face);
  if (s.IsNull())
    return S_FALSE;
  // The face's own surface, not a trimmed wrapper of it.
  while (s->IsKind(STANDARD_TYPE(Geom_RectangularTrimmedSurface)))
    s = Handle(Geom_RectangularTrimmedSurface)::DownCast(s)->BasisSurface();
  return MakeObject<Surface>(s).CopyTo(out);
}

// The normal is taken at the middle of the parameter box: for u from 0 to 2 and v from 0 to 4, at
// (1, 2). That point may lie in a hole of the face. Where no normal is defined the result is three
// zeros.
HRESULT Face::QueryFaceNormal(VARIANT* normal)
{
  return Guarded([&] {
    double u0, u1, v0, v1;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    GeomLProp_SLProps props(BRep_Tool::Surface(face), (u0 + u1) / 2, (v0 + v1) / 2, 1, 1e-12);
    if (!props.IsNormalDefined())
      return DoublesToVariant({0, 0, 0}, normal);
    gp_Dir n = props.Normal();
    // The surface's normal ignores how the face is used in its body, so a reversed face needs it
    // turned round.
    if (face.Orientation() == TopAbs_REVERSED)
      n.Reverse();
    return DoublesToVariant({n.X(), n.Y(), n.Z()}, normal);
  });
}

HRESULT Face::CountFaceEdges(long* count)
{
  if (!count)
    return E_POINTER;
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(face, TopAbs_EDGE, edges);
  *count = edges.Extent();
  return S_OK;
}

// The count is the room in the array and must be at least what CountFaceEdges gives; both use the
// same kind of map, so the numbers agree. The caller has to release each edge it receives.
HRESULT Face::ListFaceEdges(long count, IKestoraEdge** edges)
{
  if (!edges)
    return E_POINTER;
  TopTools_IndexedMapOfShape map;
  TopExp::MapShapes(face, TopAbs_EDGE, map);
  if (count < map.Extent())
    return E_INVALIDARG;
  for (int i = 1; i <= map.Extent(); ++i)
    MakeObject<Edge>(TopoDS::Edge(map(i))).CopyTo(&edges[i - 1]);
  return S_OK;
}

// The projector is built at the first query and kept for later ones. The result starts with 0 when
// a point was found, followed by the point and its u and v, or with 1 and five zeros when none
// was.
HRESULT Face::ClosestPoint(double x, double y, double z, VARIANT* result)
{
  return Guarded([&] {
    if (!m_projector)
      m_projector = std::make_unique<FaceProjector>(face);
    const auto r = m_projector->Project(gp_Pnt(x, y, z));
    if (!r.found)
      return DoublesToVariant({1, 0, 0, 0, 0, 0}, result);
    return DoublesToVariant({0, r.point.X(), r.point.Y(), r.point.Z(), r.u, r.v}, result);
  });
}

HRESULT Face::QuerySense(VARIANT_BOOL* reversed)
{
  if (!reversed)
    return E_POINTER;
  *reversed = face.Orientation() == TopAbs_REVERSED ? 1 : 0;
  return S_OK;
}

HRESULT Face::QueryArea(double* area)
{
  if (!area)
    return E_POINTER;
  // For surface properties the "mass" is the area.
  GProp_GProps props;
  BRepGProp::SurfaceProperties(face, props);
  *area = props.Mass();
  return S_OK;
}

HRESULT Face::QueryBox(VARIANT* box)
{
  Bnd_Box b;
  BRepBndLib::AddOptimal(face, b, false, false);
  double x0, y0, z0, x1, y1, z1;
  b.Get(x0, y0, z0, x1, y1, z1);
  return DoublesToVariant({x0, y0, z0, x1, y1, z1}, box);
}

HRESULT Face::QueryBody(IKestoraBody** out) { return Ref<IKestoraBody>(body.get()).CopyTo(out); }

HRESULT Face::QueryNextFace(IKestoraFace** next)
{
  if (!next)
    return E_POINTER;
  *next = nullptr;
  // Indices run from 1 to Extent, so the last face already equals the count and ends the walk with
  // S_FALSE.
  if (index >= body->faces.Extent())
    return S_FALSE;
  return MakeObject<Face>(body.get(), index + 1).CopyTo(next);
}

// The map numbers the faces in the order they are met and holds a shared face once. These numbers
// are the indices that Face objects carry, so the shape must not change afterwards.
Body::Body(const TopoDS_Shape& s) : shape(s) { TopExp::MapShapes(shape, TopAbs_FACE, faces); }

void* Body::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraBody)
    return static_cast<IKestoraBody*>(this);
  return nullptr;
}

// The kind is 1 if the shape contains a solid, 2 if it has faces only and 3 if it has neither.
HRESULT Body::QueryBodyKind(long* kind)
{
  if (!kind)
    return E_POINTER;
  TopExp_Explorer solids(shape, TopAbs_SOLID);
  *kind = solids.More() ? 1 : faces.Extent() > 0 ? 2 : 3;
  return S_OK;
}

HRESULT Body::QueryFirstFace(IKestoraFace** face)
{
  if (!face)
    return E_POINTER;
  *face = nullptr;
  return faces.Extent() ? MakeObject<Face>(this, 1).CopyTo(face) : S_FALSE;
}

HRESULT Body::CountFaces(long* count) { return CountTo(static_cast<std::size_t>(faces.Extent()), count); }

HRESULT Body::ListFaces(VARIANT* out)
{
  std::vector<Ref<Face>> list;
  for (int i = 1; i <= faces.Extent(); ++i)
    list.push_back(MakeObject<Face>(this, i));
  return ListTo<IKestoraFace>(list, out);
}

// --- the faces of a feature's geometry -------------------------------------------------

namespace {

// One body over the feature's shape, made again when the shape changes, so
// that the faces handed out keep their body.
Body* FaceBody(Feature& f)
{
  if (!f.shape)
    return nullptr;
  // The shape pointer the body was made from is compared with the current one, so replacing the
  // feature's shape is noticed at the next call.
  if (f.facesOf != f.shape || !f.faceBody) {
    // Faces handed out earlier may keep the old body alive. It is cut loose so that it no longer
    // answers for a feature whose geometry has moved on.
    if (Body* old = AsBody(f.faceBody.get()))
      old->feature = nullptr;
    f.faceBody = Ref<IUnknown>(static_cast<IKestoraBody*>(MakeObject<Body>(f.shape->shape).get()));
    f.facesOf = f.shape;
    AsBody(f.faceBody.get())->feature = &f;
  }
  return AsBody(f.faceBody.get());
}

}  // namespace

// The body can outlive the feature through references held by callers, and its plain pointer back
// would then dangle.
Feature::~Feature()
{
  if (Body* b = AsBody(faceBody.get()))
    b->feature = nullptr;
}

bool FeatureHasSolid(const Feature& f)
{
  return f.shape && TopExp_Explorer(f.shape->shape, TopAbs_SOLID).More();
}

// Only kind 1 lists anything; other kinds get an empty list, not an error. Deleted and suppressed
// features are left out, while hidden ones stay in.
HRESULT Document::ListBodies(long bodyKind, long, VARIANT* out)
{
  if (!out)
    return E_POINTER;
  std::vector<Ref<IUnknown>> bodies;
  if (bodyKind == 1)
    for (const auto& f : features)
      if (!f->deleted && !f->suppressed && IsBodyFeature(*f.get()))
        if (Body* b = FaceBody(*f.get()))
          bodies.push_back(Ref<IUnknown>(static_cast<IKestoraBody*>(b)));
  // The raw pointers borrow from the references in bodies, which must live until the variant is
  // filled.
  std::vector<IUnknown*> raw;
  for (const auto& b : bodies)
    raw.push_back(b.get());
  return UnknownsToVariant(raw, out);
}

// A feature without a shape has no body and reports zero faces as a success.
HRESULT Feature::CountFaces(long* count)
{
  Body* b = FaceBody(*this);
  return b ? b->CountFaces(count) : CountTo(0, count);
}

HRESULT Feature::ListFaces(VARIANT* out)
{
  Body* b = FaceBody(*this);
  return b ? b->ListFaces(out) : ListTo<IKestoraFace>(std::vector<Ref<Face>>{}, out);
}

// Edges collapsed to a point, as at a sphere's pole, are skipped because they have no curve to
// offer. An edge shared by two faces is listed once.
HRESULT Feature::ListEdges(VARIANT* out)
{
  std::vector<Ref<Edge>> list;
  if (shape) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(shape->shape, TopAbs_EDGE, map);
    for (int i = 1; i <= map.Extent(); ++i)
      if (!BRep_Tool::Degenerated(TopoDS::Edge(map(i))))
        list.push_back(MakeObject<Edge>(TopoDS::Edge(map(i))));
  }
  return ListTo<IKestoraEdge>(list, out);
}

// A body that belongs to no feature, or was cut loose from one, counts as shown.
HRESULT Body::QueryDisplayState(long* shown)
{
  if (!shown)
    return E_POINTER;
  *shown = feature && feature->hidden ? 0 : 1;
  return S_OK;
}

HRESULT Body::QueryName(BSTR* name)
{
  return OutBstr(feature ? feature->name : std::wstring(), name);
}

HRESULT Body::QueryShown(VARIANT_BOOL* shown)
{
  if (!shown)
    return E_POINTER;
  *shown = ToVariantBool(!(feature && feature->hidden));
  return S_OK;
}

// Hiding goes through the document instead of setting the feature's flag here. A body without a
// feature has nothing to hide and gives S_FALSE.
HRESULT Body::SetHidden(VARIANT_BOOL hidden)
{
  if (!feature || !feature->doc)
    return S_FALSE;
  feature->doc->SetBodiesHidden({feature}, Truth(hidden));
  return S_OK;
}


// The checker can throw on badly broken geometry; that counts as invalid, so callers need no
// handler of their own.
bool ShapeIsValid(const TopoDS_Shape& shape)
{
  try {
    return !shape.IsNull() && BRepCheck_Analyzer(shape).IsValid();
  } catch (const Standard_Failure&) {
    return false;
  }
}

// --- the modeler ---------------------------------------------------------------------

void* Modeler::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraModeler)
    return static_cast<IKestoraModeler*>(this);
  if (iid == IID_IKestoraModelerOptions)
    return static_cast<IKestoraModelerOptions*>(this);
  return nullptr;
}

HRESULT Modeler::MakeSplineCurve(VARIANT header, VARIANT knots, VARIANT points, IKestoraCurve** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  CurveBlockInput in{LongsFromVariant(header), DoublesFromVariant(knots), DoublesFromVariant(points)};
  // CurveFromBlock would also take dimension 4, so weighted poles have to be refused before it is
  // called.
  if (in.header.size() >= 1 && in.header[0] != 3)
    return E_INVALIDARG;  // poles come as x, y, z triples
  Handle(Geom_BSplineCurve) c = CurveFromBlock(in, nullptr);
  if (c.IsNull())
    return E_INVALIDARG;
  // The periodic flag is not part of the built spline, so it is handed to the Curve, which writes
  // it back in its block. Index 3 exists because CurveFromBlock refuses shorter headers.
  return MakeObject<Curve>(c, c->FirstParameter(), c->LastParameter(), in.header[3] == 1).CopyTo(out);
}

// Unlike MakeSplineCurve, this accepts dimension 4, with a weight after each pole. The reason for
// a refusal is dropped and the caller sees only E_INVALIDARG.
HRESULT Modeler::MakeSplineSurface(VARIANT header, VARIANT uKnots, VARIANT vKnots, VARIANT points,
                                   IKestoraSurface** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  SurfaceBlockInput in{LongsFromVariant(header), DoublesFromVariant(uKnots), DoublesFromVariant(vKnots),
                       DoublesFromVariant(points)};
  Handle(Geom_BSplineSurface) s = SurfaceFromBlock(in, nullptr);
  if (s.IsNull())
    return E_INVALIDARG;
  return MakeObject<Surface>(s, in.header[4] == 1, in.header[5] == 1).CopyTo(out);
}

HRESULT Modeler::MakeSheetFromSurface(IKestoraSurface* surface, VARIANT box, IKestoraBody** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  Surface* s = AsSurface(surface);
  if (!s)
    return E_INVALIDARG;
  const auto b = DoublesFromVariant(box);
  // The box is u0, u1, v0, v1 and both ranges must increase, since it alone bounds an infinite
  // surface such as a plane.
  if (b.size() < 4 || !Finite(b) || !(b[0] < b[1]) || !(b[2] < b[3]))
    return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    BRepBuilderAPI_MakeFace maker(s->surface, b[0], b[1], b[2], b[3], Precision::Confusion());
    // The builder has to be asked whether it is done before its face is fetched, as fetching an
    // unbuilt face throws.
    if (!maker.IsDone() || !ShapeIsValid(maker.Face()))
      return E_FAIL;
    return MakeObject<Body>(maker.Face()).CopyTo(out);
  });
}

// Nine values: base centre, axis direction, base radius, top radius, height. One radius may be 0,
// which makes a pointed cone, but not both.
HRESULT Modeler::MakeConeBody(VARIANT values, IKestoraBody** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  const auto v = DoublesFromVariant(values);
  if (v.size() < 9 || !Finite(v))
    return E_INVALIDARG;
  const gp_Vec axis(v[3], v[4], v[5]);
  const double r0 = v[6], r1 = v[7], h = v[8];
  // The axis needs a length because gp_Dir throws on a zero vector; it need not be a unit vector.
  if (axis.Magnitude() < 1e-12 || !(h > 0) || r0 < 0 || r1 < 0 || (r0 <= 0 && r1 <= 0))
    return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    const gp_Ax2 frame(gp_Pnt(v[0], v[1], v[2]), gp_Dir(axis));
    // Equal radii make no cone for OpenCASCADE, so they go to the cylinder builder. The test is
    // relative to the larger radius, so it works alike for tiny and huge bodies.
    TopoDS_Shape shape = std::fabs(r0 - r1) <= 1e-12 * std::max(r0, r1)
                             ? BRepPrimAPI_MakeCylinder(frame, r0, h).Shape()
                             : BRepPrimAPI_MakeCone(frame, r0, r1, h).Shape();
    return MakeObject<Body>(shape).CopyTo(out);
  });
}

// Eight values: base centre, axis direction, radius, height. Both sizes must be positive.
HRESULT Modeler::MakeCylinderBody(VARIANT values, IKestoraBody** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  const auto v = DoublesFromVariant(values);
  if (v.size() < 8 || !Finite(v))
    return E_INVALIDARG;
  const gp_Vec axis(v[3], v[4], v[5]);
  if (axis.Magnitude() < 1e-12 || !(v[6] > 0) || !(v[7] > 0))
    return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    const gp_Ax2 frame(gp_Pnt(v[0], v[1], v[2]), gp_Dir(axis));
    return MakeObject<Body>(BRepPrimAPI_MakeCylinder(frame, v[6], v[7]).Shape()).CopyTo(out);
  });
}

HRESULT Modeler::MakeSphereSurface(VARIANT centre, VARIANT axis, VARIANT reference, double radius,
                                   IKestoraSurface** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  const auto c = DoublesFromVariant(centre), a = DoublesFromVariant(axis), r = DoublesFromVariant(reference);
  if (c.size() < 3 || a.size() < 3 || r.size() < 3 || !Finite(c) || !Finite(a) || !Finite(r) || !(radius > 0) ||
      !std::isfinite(radius))
    return E_INVALIDARG;
  const gp_Vec n(a[0], a[1], a[2]), x(r[0], r[1], r[2]);
  // The cross product's length is the product of both lengths and the sine of the angle between
  // them, so this refuses a reference almost parallel to the axis, which could not fix where u
  // starts.
  if (n.Magnitude() < 1e-12 || x.Magnitude() < 1e-12 || n.Crossed(x).Magnitude() < 1e-9 * n.Magnitude() * x.Magnitude())
    return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    const gp_Ax3 frame(Point3(c), gp_Dir(n), gp_Dir(x));
    // The two flags mark the surface as periodic round the axis and not from pole to pole.
    return MakeObject<Surface>(new Geom_SphericalSurface(frame, radius), true, false).CopyTo(out);
  });
}

// Closed shells become solids; open shells and single faces come back as sheets. Null entries are
// skipped and their positions, counted from 0, are appended to leftOut, which may be null.
std::vector<TopoDS_Shape> SewSheets(const std::vector<TopoDS_Shape>& sheets, double tolerance,
                                    std::vector<long>* leftOut)
{
  BRepBuilderAPI_Sewing sewing(tolerance);
  int added = 0;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].IsNull()) {
      if (leftOut)
        leftOut->push_back(static_cast<long>(i));
      continue;
    }
    sewing.Add(sheets[i]);
    ++added;
  }
  std::vector<TopoDS_Shape> bodies;
  if (!added)
    return bodies;
  sewing.Perform();
  const TopoDS_Shape sewn = sewing.SewedShape();
  TopTools_IndexedMapOfShape inShells;
  for (TopExp_Explorer shells(sewn, TopAbs_SHELL); shells.More(); shells.Next()) {
    TopoDS_Shell shell = TopoDS::Shell(shells.Current());
    // The faces of all shells are noted so that the last loop can tell which ones the sewing left
    // alone.
    TopExp::MapShapes(shell, TopAbs_FACE, inShells);
    if (BRep_Tool::IsClosed(shell)) {
      BRepBuilderAPI_MakeSolid solid(shell);
      if (solid.IsDone()) {
        // A shell can be closed yet turned inside out; the fix orients it so that the solid
        // encloses a finite volume.
        ShapeFix_Solid fix(solid.Solid());
        fix.Perform();
        bodies.push_back(fix.Solid());
        continue;
      }
    }
    // Reached by open shells and by closed ones that made no solid, so their faces are not lost.
    bodies.push_back(shell);
  }
  // Faces the sewing left on their own are sheets of their own.
  for (TopExp_Explorer faces(sewn, TopAbs_FACE); faces.More(); faces.Next())
    if (!inShells.Contains(faces.Current()))
      bodies.push_back(faces.Current());
  return bodies;
}

namespace {

// The outputs bodies and errors are optional, made is not. If the sewing fails, made stays 0 and
// the other two are not written.
HRESULT SewInto(long count, IKestoraBody** sheets, double tolerance, long* made, VARIANT* bodies, VARIANT* errors)
{
  if (!made)
    return E_POINTER;
  *made = 0;
  // The negated comparison also refuses a NaN tolerance.
  if (count < 0 || (count > 0 && !sheets) || !(tolerance > 0) || !std::isfinite(tolerance))
    return E_INVALIDARG;
  std::vector<TopoDS_Shape> shapes;
  for (long i = 0; i < count; ++i) {
    Body* b = AsBody(sheets[i]);
    // An entry that is not a body still takes a place as a null shape, so the positions in errors
    // match the caller's array.
    shapes.push_back(b ? b->shape : TopoDS_Shape());
  }
  std::vector<long> leftOut;
  std::vector<TopoDS_Shape> result;
  const HRESULT hr = Guarded([&] {
    result = SewSheets(shapes, tolerance, &leftOut);
    return S_OK;
  });
  if (FAILED(hr))
    return hr;
  // These references keep the new bodies alive until the variant has been filled from the raw
  // pointers.
  std::vector<Ref<Body>> objects;
  std::vector<IUnknown*> raw;
  for (const auto& s : result) {
    objects.push_back(MakeObject<Body>(s));
    raw.push_back(static_cast<IKestoraBody*>(objects.back().get()));
  }
  *made = static_cast<long>(objects.size());
  if (bodies)
    UnknownsToVariant(raw, bodies);
  if (errors)
    LongsToVariant(leftOut, errors);
  return S_OK;
}

}  // namespace

HRESULT Modeler::KnitSheets(long count, IKestoraBody** sheets, long, double tolerance, long* made, VARIANT* bodies,
                            VARIANT* errors)
{
  return SewInto(count, sheets, tolerance, made, bodies, errors);
}

// The same as KnitSheets with the tolerance fixed at OpenCASCADE's confusion distance, so only
// edges that practically coincide are joined.
HRESULT Modeler::JoinSheets(long count, IKestoraBody** sheets, long, long* made, VARIANT* bodies, VARIANT* errors)
{
  return SewInto(count, sheets, Precision::Confusion(), made, bodies, errors);
}

HRESULT Modeler::SetBatchMode(VARIANT_BOOL b)
{
  batch = Truth(b);
  return S_OK;
}

// The old value is written out before it is replaced, so a caller can restore it later. Passing
// null skips that.
HRESULT Modeler::SwapOption(long value, long* previous)
{
  if (previous)
    *previous = option;
  option = value;
  return S_OK;
}

Ref<IUnknown> NewModeler() { return Ref<IUnknown>(static_cast<IKestoraModeler*>(MakeObject<Modeler>().get())); }

// --- shapes in files ----------------------------------------------------------------

std::string ShapeToText(const TopoDS_Shape& shape)
{
  // The text is OpenCASCADE's own shape format, which ShapeFromText reads back.
  std::ostringstream out;
  BRepTools::Write(shape, out);
  return out.str();
}

// Text that is no number makes std::stod throw. It does accept "nan" and "inf", so these are
// caught here and thrown as well; callers have to handle exceptions, not a special value.
double RecordNumber(const std::string& text)
{
  const double value = std::stod(text);
  if (!std::isfinite(value))
    throw std::domain_error("a number that is not finite: " + text);
  return value;
}

bool ShapeFromText(const std::string& text, TopoDS_Shape& shape)
{
  // A number that is not finite makes no sound shape, though the reader
  // takes it.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", i);
    if (start == std::string::npos)
      break;
    // The last word may run to the end of the text, where the search finds nothing and the size
    // takes its place.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    // Only words whose first letter, after a sign, is n or i can spell nan or inf, so most numbers
    // skip the costly conversion. For "-inf" the letter is i, the whole word converts to an
    // infinity, and the text is refused.
    const char c = text[start] == '-' || text[start] == '+' ? text[std::min(start + 1, text.size() - 1)] : text[start];
    if (c == 'n' || c == 'N' || c == 'i' || c == 'I') {
      const std::string token = text.substr(start, end - start);
      char* stop = nullptr;
      const double value = std::strtod(token.c_str(), &stop);
      // The whole word has to convert. A plain word that merely starts with n or i stops at its
      // first letter and is passed over.
      if (stop && *stop == 0 && stop != token.c_str() && !std::isfinite(value))
        return false;
    }
    i = end;
  }
  try {
    std::istringstream in(text);
    BRep_Builder builder;
    // Cleared first, so that a read that yields nothing leaves a null shape and not the caller's
    // old one.
    shape.Nullify();
    BRepTools::Read(shape, in, builder);
    return !shape.IsNull();
  } catch (const Standard_Failure&) {
    return false;
  }
}

// Suppressed and hidden features are left out, and curves too unless asked for. If nothing remains
// the result is an empty compound, which is not a null shape.
TopoDS_Shape PartShapes(const Document& doc, bool withCurves)
{
  BRep_Builder builder;
  TopoDS_Compound all;
  builder.MakeCompound(all);
  for (const auto& f : doc.features) {
    if (!f->shape || f->suppressed || f->hidden)
      continue;
    if (!withCurves && f->kind == L"Curve")
      continue;
    builder.Add(all, f->shape->shape);
  }
  return all;
}

}  // namespace kestora
