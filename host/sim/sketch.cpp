// Sketches (planar and 3D), their segments, and the features made from
// them: planar, extruded, revolved and lofted surfaces, extrusions, bodies,
// curve features and reference axes.
#include "app.h"
#include "geometry.h"
#include "netblend.h"

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepGProp.hxx>
#include <BRepOffsetAPI_MakeOffset.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <ElCLib.hxx>
#include <GProp_GProps.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <ShapeFix_Face.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Wire.hxx>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace kestora {

namespace {

using P3 = std::array<double, 3>;

// Lets the drawing commands refuse NaN and infinite input before any of it reaches a point or a
// curve. An empty list counts as finite.
bool FiniteAll(std::initializer_list<double> values)
{
  for (double v : values)
    if (!std::isfinite(v))
      return false;
  return true;
}

P3 Sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const P3& a) { return std::sqrt(Dot(a, a)); }
P3 Cross(const P3& a, const P3& b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
gp_Pnt Pnt(const P3& p) { return gp_Pnt(p[0], p[1], p[2]); }

// Matrix16 keeps the frame as vectors one after another: x axis in 0 to 2, y axis in 3 to 5, z
// axis in 6 to 8, origin in 9 to 11. SetValues wants rows, so each row picks every third value. An
// origin of (5, 0, 0) sits in m[9] and lands in the fourth place of the first row, the x
// translation. Elements 12 to 15 are not read.
gp_Trsf ToModelTrsf(const Matrix16& m)
{
  gp_Trsf t;
  t.SetValues(m[0], m[3], m[6], m[9], m[1], m[4], m[7], m[10], m[2], m[5], m[8], m[11]);
  return t;
}

// Like the two lookups below, this turns an interface pointer back into the class behind it. The
// selection holds objects of several kinds, so callers test the result for null and go on to the
// next kind.
Sketch* SketchOfUnknown(IUnknown* object) { return ObjectBehind<Sketch, IKestoraSketch>(object, IID_IKestoraSketch); }

SketchSegment* SegmentOfUnknown(IUnknown* object)
{
  return ObjectBehind<SketchSegment, IKestoraSketchSegment>(object, IID_IKestoraSketchSegment);
}

Feature* FeatureOfUnknown(IUnknown* object)
{
  return ObjectBehind<Feature, IKestoraFeature>(object, IID_IKestoraFeature);
}

// The model-space edges of a sketch's segments (construction geometry left out).
std::vector<TopoDS_Edge> ProfileEdges(const Sketch& sketch)
{
  // A segment that gives no edge is passed over without an error, so callers judge the profile by
  // the edges that remain.
  std::vector<TopoDS_Edge> edges;
  for (const auto& s : sketch.segments)
    if (!s->construction)
      if (auto e = SegmentEdge(*s.get()))
        edges.push_back(*e);
  return edges;
}

// Edges joined into wires in their chain order.
std::vector<TopoDS_Wire> Wires(const std::vector<TopoDS_Edge>& edges)
{
  // Each edge from SegmentEdge is built alone and has vertices of its own. The edges therefore
  // have to be matched by position, not by shared vertices.
  Handle(TopTools_HSequenceOfShape) in = new TopTools_HSequenceOfShape;
  for (const auto& e : edges)
    in->Append(e);
  Handle(TopTools_HSequenceOfShape) out;
  // The false argument asks for joining by distance: ends within 1e-7 of each other count as
  // connected. An end at 1.0 and a start at 1.00000005 join; a gap of 1e-6 leaves two wires.
  ShapeAnalysis_FreeBounds::ConnectEdgesToWires(in, 1e-7, false, out);
  std::vector<TopoDS_Wire> wires;
  // OpenCASCADE sequences count from 1. The result handle may still be null, which gives an empty
  // list of wires.
  for (int i = 1; !out.IsNull() && i <= out->Length(); ++i)
    wires.push_back(TopoDS::Wire(out->Value(i)));
  return wires;
}

// The planar face bounded by closed wires: the longest is the outer bound.
std::optional<TopoDS_Face> PlanarFace(std::vector<TopoDS_Wire> wires)
{
  // Open chains are dropped here, not reported. A sketch with one closed loop and a stray line
  // still gives a face, while one with open chains alone gives none.
  std::erase_if(wires, [](const TopoDS_Wire& w) { return !BRep_Tool::IsClosed(w); });
  if (wires.empty())
    return std::nullopt;
  auto length = [](const TopoDS_Wire& w) {
    GProp_GProps props;
    BRepGProp::LinearProperties(w, props);
    return props.Mass();
  };
  // Length stands in for size when the outer bound is chosen. A square of side 4 has length 16 and
  // a circle of radius 1 about 6.28, so the circle becomes the hole.
  std::sort(wires.begin(), wires.end(), [&](const TopoDS_Wire& a, const TopoDS_Wire& b) { return length(a) > length(b); });
  // The true argument accepts planar wires only, so a closed but twisted loop ends here without a
  // face.
  BRepBuilderAPI_MakeFace maker(wires[0], true);
  if (!maker.IsDone())
    return std::nullopt;
  // The other loops are added as holes without testing that they lie inside the outer one. The
  // validity check at the end decides whether the result can be used.
  for (std::size_t i = 1; i < wires.size(); ++i)
    maker.Add(wires[i]);
  // A hole must run opposite to the outer bound, but the loops arrive in whatever direction they
  // were drawn. The fixer turns them before the face is checked.
  ShapeFix_Face fix(maker.Face());
  fix.FixOrientation();
  fix.Perform();
  TopoDS_Face face = TopoDS::Face(fix.Face());
  if (!ShapeIsValid(face))
    return std::nullopt;
  return face;
}

// Counts visits, so an edge that the wire uses twice counts twice. The tapered extrusion uses this
// to spot a loop made of a single edge.
int WireEdgeCount(const TopoDS_Wire& w)
{
  int n = 0;
  for (TopExp_Explorer ex(w, TopAbs_EDGE); ex.More(); ex.Next())
    ++n;
  return n;
}

// Groups the shapes without fusing them: parts that touch stay separate, with their own edges and
// vertices.
TopoDS_Shape Compound(const std::vector<TopoDS_Shape>& shapes)
{
  BRep_Builder builder;
  TopoDS_Compound c;
  builder.MakeCompound(c);
  for (const auto& s : shapes)
    builder.Add(c, s);
  return c;
}

// Copying a TopoDS_Shape shares the geometry beneath it, so this is cheap. The holder is handed
// out as const because features keep it by shared pointer.
std::shared_ptr<const HostShape> Held(const TopoDS_Shape& shape)
{
  auto h = std::make_shared<HostShape>();
  h->shape = shape;
  return h;
}

}  // namespace

// --- segments ------------------------------------------------------------------------

void* SketchPoint::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraSketchPoint)
    return static_cast<IKestoraSketchPoint*>(this);
  return nullptr;
}

// For segment ends these are coordinates in the sketch's own frame, since the drawing commands
// convert before they create the point. Sketch::ToModel takes them back to model space.
HRESULT SketchPoint::ReadCoordinates(VARIANT* out) { return DoublesToVariant({xyz[0], xyz[1], xyz[2]}, out); }

HRESULT SketchPoint::MarkPoint(long m, VARIANT_BOOL* ok)
{
  mark = m;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

// The interfaces offered depend on the shape, so the shape must be set before the object is handed
// to a caller. A line answers for the line interface but not for the arc one, and an ellipse has
// the general segment interface alone.
void* SketchSegment::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraSketchSegment)
    return static_cast<IKestoraSketchSegment*>(this);
  if (iid == IID_IKestoraSketchLine && shape == Line)
    return static_cast<IKestoraSketchLine*>(this);
  if (iid == IID_IKestoraSketchArc && shape == Arc)
    return static_cast<IKestoraSketchArc*>(this);
  if (iid == IID_IKestoraSplineSegment && shape == Spline)
    return static_cast<IKestoraSplineSegment*>(this);
  return nullptr;
}

// Ellipses and splines share the answer kOther; a caller tells them apart by asking for the spline
// interface.
HRESULT SketchSegment::QuerySegmentKind(long* kind)
{
  if (!kind)
    return E_POINTER;
  *kind = shape == Line ? kLine : shape == Arc ? kArc : kOther;
  return S_OK;
}

// Measures along the curve between its end parameters, so arcs and splines give their true length,
// not the distance between their ends. A quarter circle of radius 2 gives about 3.1416.
HRESULT SketchSegment::QueryLength(double* length)
{
  if (!length)
    return E_POINTER;
  return Guarded([&] {
    double t0, t1;
    Handle(Geom_Curve) c = SegmentCurve(*this, &t0, &t1);
    if (c.IsNull())
      return E_FAIL;
    GeomAdaptor_Curve adaptor(c, t0, t1);
    *length = GCPnts_AbscissaPoint::Length(adaptor, t0, t1);
    return S_OK;
  });
}

// The curve is returned in sketch coordinates. Only SegmentEdge applies the sketch's transform, so
// a caller who needs model space has to apply it to this curve.
HRESULT SketchSegment::QueryCurve(IKestoraCurve** curve)
{
  if (!curve)
    return E_POINTER;
  *curve = nullptr;
  double t0, t1;
  Handle(Geom_Curve) c = SegmentCurve(*this, &t0, &t1);
  if (c.IsNull())
    return E_FAIL;
  return MakeObject<Curve>(c, t0, t1, shape == Spline && header[3] == 1).CopyTo(curve);
}

// A segment without a sketch is not an error: the caller gets S_FALSE and a null pointer.
HRESULT SketchSegment::QueryOwnerSketch(IKestoraSketch** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  return sketch ? Ref<IKestoraSketch>(sketch).CopyTo(out) : S_FALSE;
}

HRESULT SketchSegment::SetConstructionFlag(long c, VARIANT_BOOL* ok)
{
  construction = c != 0;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT SketchSegment::QueryFromPoint(IKestoraSketchPoint** point) { return from.CopyTo(point); }
HRESULT SketchSegment::QueryToPoint(IKestoraSketchPoint** point) { return to.CopyTo(point); }
HRESULT SketchSegment::QueryCentrePoint(IKestoraSketchPoint** point) { return centre.CopyTo(point); }

HRESULT SketchSegment::QueryArcRadius(double* r)
{
  if (!r)
    return E_POINTER;
  *r = radius;
  return S_OK;
}

HRESULT SketchSegment::IsFullCircle(VARIANT_BOOL* f)
{
  if (!f)
    return E_POINTER;
  *f = ToVariantBool(full);
  return S_OK;
}

// Reached through the arc interface, where the axis field is a direction. An ellipse uses the same
// field for the end point of its first axis, so the field must not be read as a direction without
// checking the shape.
HRESULT SketchSegment::QueryTurnAxis(VARIANT* out) { return DoublesToVariant({axis[0], axis[1], axis[2]}, out); }

HRESULT SketchSegment::CountSplinePoints(long* count) { return CountTo(splinePoints.size(), count); }

HRESULT SketchSegment::ListSplinePoints(VARIANT* out) { return ListTo<IKestoraSketchPoint>(splinePoints, out); }

// Builds the segment's curve in sketch coordinates and sets the parameter range in use. A null
// result means there is no such curve, and then t0 and t1 may be unset, so callers must test the
// curve first. Degenerate directions can also raise an OpenCASCADE failure out of here, which
// SegmentEdge catches.
Handle(Geom_Curve) SegmentCurve(const SketchSegment& s, double* t0, double* t1)
{
  switch (s.shape) {
  case SketchSegment::Line: {
    const P3 d = Sub(s.to->xyz, s.from->xyz);
    const double len = Norm(d);
    // gp_Dir cannot be made from a zero vector, so a line without length has to leave before that.
    if (len <= 0)
      return nullptr;
    *t0 = 0;
    *t1 = len;
    // The direction is normalised, so the parameter is the distance from the start. From (0, 0, 0)
    // to (3, 4, 0) the direction is (0.6, 0.8, 0) and the range runs from 0 to 5.
    return new Geom_Line(Pnt(s.from->xyz), gp_Dir(d[0], d[1], d[2]));
  }
  case SketchSegment::Arc: {
    // The frame's x axis points from the centre to the start, which puts the start at parameter 0
    // and makes the end's parameter the sweep. From (1, 0, 0) to (0, 1, 0) about +Z the sweep is a
    // quarter turn; about -Z the same points give three quarters. The axis alone thus decides
    // which way the arc runs.
    const P3 x = Sub(s.from->xyz, s.centre->xyz);
    const gp_Ax2 frame(Pnt(s.centre->xyz), gp_Dir(s.axis[0], s.axis[1], s.axis[2]), gp_Dir(x[0], x[1], x[2]));
    Handle(Geom_Circle) c = new Geom_Circle(frame, s.radius);
    *t0 = 0;
    *t1 = s.full ? 2 * M_PI : ElCLib::Parameter(c->Circ(), Pnt(s.to->xyz));
    // An end that coincides with the start has parameter 0, which would be an empty range. It is
    // read as a whole turn.
    if (*t1 <= 1e-12)
      *t1 = 2 * M_PI;
    return c;
  }
  case SketchSegment::Ellipse: {
    // For an ellipse, axis and minor hold the end points of the two axes, not directions, so the
    // centre is subtracted first.
    P3 a = Sub(s.axis, s.centre->xyz), b = Sub(s.minor, s.centre->xyz);
    // Geom_Ellipse requires the major radius to be at least the minor one, whichever was given
    // first. Half axes of 2 and 3 are exchanged so that 3 becomes the major.
    if (Norm(b) > Norm(a))
      std::swap(a, b);
    const P3 n = Cross(a, b);
    const gp_Ax2 frame(Pnt(s.centre->xyz), gp_Dir(n[0], n[1], n[2]), gp_Dir(a[0], a[1], a[2]));
    Handle(Geom_Ellipse) e = new Geom_Ellipse(frame, Norm(a), Norm(b));
    if (s.full) {
      *t0 = 0;
      *t1 = 2 * M_PI;
    } else {
      *t0 = ElCLib::Parameter(e->Elips(), Pnt(s.from->xyz));
      *t1 = ElCLib::Parameter(e->Elips(), Pnt(s.to->xyz));
      // Parameters come back within one turn, so an arc across the start of the ellipse has its
      // end below its start. A start at 270 degrees and an end at 90 become 270 to 450, half a
      // turn. Equal parameters give a whole turn.
      if (*t1 <= *t0)
        *t1 += 2 * M_PI;
    }
    return e;
  }
  case SketchSegment::Spline: {
    // The block is rebuilt from the stored header, knots and poles on each call, so the segment
    // keeps no curve that could fall out of step with them.
    CurveBlockInput in{{s.header[0], s.header[1], s.header[2], s.header[3]}, s.knots, s.poles};
    Handle(Geom_BSplineCurve) c = CurveFromBlock(in, nullptr);
    if (c.IsNull())
      return nullptr;
    *t0 = c->FirstParameter();
    *t1 = c->LastParameter();
    return c;
  }
  }
  return nullptr;
}

// The step from sketch coordinates to model space: profiles, picking and the check of new segments
// go through here. A missing curve, a missing sketch and an OpenCASCADE failure all come back as
// no edge, so callers have a single case to handle.
std::optional<TopoDS_Edge> SegmentEdge(const SketchSegment& s)
{
  try {
    double t0, t1;
    Handle(Geom_Curve) c = SegmentCurve(s, &t0, &t1);
    if (c.IsNull() || !s.sketch)
      return std::nullopt;
    // Transformed works on a copy, so the curve in sketch coordinates is left as it was. The
    // parameter range is reused unchanged, which for a line holds only while the transform keeps
    // lengths.
    Handle(Geom_Curve) model = Handle(Geom_Curve)::DownCast(c->Transformed(ToModelTrsf(s.sketch->toModel)));
    BRepBuilderAPI_MakeEdge maker(model, t0, t1);
    if (!maker.IsDone())
      return std::nullopt;
    return maker.Edge();
  } catch (const Standard_Failure&) {
    return std::nullopt;
  }
}

// --- sketches -------------------------------------------------------------------------

Sketch::Sketch(Feature* p) : plane(p), reference(static_cast<IKestoraRefPlane*>(p))
{
  // The feature must be able to give a plane transform, since the result is used without a test.
  // The cast relies on MathTransform being the class behind the interface. The matrix is copied,
  // so the sketch keeps its frame from here on.
  Ref<IKestoraMathTransform> t;
  p->QueryPlaneTransform(t.Out());
  toModel = static_cast<MathTransform*>(t.get())->data;
}

// Takes the frame as given and does not check it against the reference. Sketches in space pass
// kind 0 and an empty reference.
Sketch::Sketch(const Matrix16& m, bool threeD, long refKind, Ref<IUnknown> ref)
    : toModel(m), is3d(threeD), referenceKind(refKind), reference(std::move(ref))
{
}

void* Sketch::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraSketch)
    return static_cast<IKestoraSketch*>(this);
  if (iid == IID_IKestoraSketchView)
    return static_cast<IKestoraSketchView*>(this);
  return nullptr;
}

P3 Sketch::ToSketch(const P3& model) const
{
  P3 local = ApplyToPoint(InvertTransform(toModel), model);
  // A planar sketch drops the height above its plane, which projects the point along the normal.
  // With the plane at z = 10, the model point (1, 2, 12) becomes (1, 2, 2) and then (1, 2, 0).
  // ToModel therefore gives back (1, 2, 10), not the original point.
  if (!is3d)
    local[2] = 0.0;
  return local;
}

P3 Sketch::ToModel(const P3& local) const { return ApplyToPoint(toModel, local); }

// A 3D sketch lies on nothing, so it reports kind 0, a null reference and S_FALSE, whatever the
// stored reference kind is.
HRESULT Sketch::QueryReference(long* kind, IUnknown** ref)
{
  if (!kind || !ref)
    return E_POINTER;
  *ref = nullptr;
  *kind = is3d ? 0 : referenceKind;
  return is3d ? S_FALSE : reference.CopyTo(ref);
}

// The stored matrix runs from sketch to model, so the answer is its inverse, computed on each
// call.
HRESULT Sketch::QueryModelToSketch(IKestoraMathTransform** transform)
{
  return MakeObject<MathTransform>(InvertTransform(toModel)).CopyTo(transform);
}

HRESULT Sketch::QueryOrientationFlag(VARIANT_BOOL* threeD)
{
  if (!threeD)
    return E_POINTER;
  *threeD = ToVariantBool(is3d);
  return S_OK;
}

HRESULT Sketch::QuerySectionBlockFlag(long* blocked)
{
  if (!blocked)
    return E_POINTER;
  *blocked = 0;
  return S_OK;
}

// Takes the numbers as sketch coordinates, without conversion. Points go into a list of their own,
// which ProfileEdges does not read, so they do not affect a profile.
HRESULT Sketch::InsertPoint(double x, double y, double z, IKestoraSketchPoint** point)
{
  if (point)
    *point = nullptr;
  auto p = MakeObject<SketchPoint>(P3{x, y, z});
  points.push_back(p);
  return point ? Ref<IKestoraSketchPoint>(p.get()).CopyTo(point) : S_OK;
}

HRESULT Sketch::CountSegments(long* count) { return CountTo(segments.size(), count); }

HRESULT Sketch::ListSegments(VARIANT* out) { return ListTo<IKestoraSketchSegment>(segments, out); }

// --- sketch input ----------------------------------------------------------------------

Sketch* Document::OpenSketch(const Matrix16& toModel, bool is3d, long referenceKind, Ref<IUnknown> reference)
{
  // The sketch and its feature refer to each other: the feature holds the sketch as IUnknown, and
  // the sketch gets a link back. Both links are set before AddFeature, so the feature enters the
  // tree complete. The returned pointer is borrowed from the feature and from activeSketch.
  auto sketch = MakeObject<Sketch>(toModel, is3d, referenceKind, std::move(reference));
  auto f = MakeObject<Feature>(this, is3d ? L"3DSketch" : L"Sketch", UniqueName(is3d ? L"3DSketch" : L"Sketch"));
  f->sketch = Ref<IUnknown>(static_cast<IKestoraSketch*>(sketch.get()));
  sketch->feature = f.get();
  AddFeature(f);
  activeSketch = sketch;
  dirty = true;
  return sketch.get();
}

bool Document::EndActiveSketch()
{
  if (!activeSketch)
    return false;
  // Only the editing state is let go; the sketch lives on through its feature and can be selected
  // later. Feature commands call this after their result has been checked and ignore the return
  // value, since they also work from selected sketches when none is being edited.
  activeSketch.Reset();
  if (kind == kDocPart)
    Fire(kPartSelectionChange);
  return true;
}

void Document::SelectObject(IUnknown* object, long selKind, bool append, long mark)
{
  if (!append)
    selection.clear();
  // An object already in the list keeps its first kind and mark. Selecting one sketch with mark 2
  // and then, appending, with mark 1 leaves mark 2, which matters to the commands that sort
  // sketches by mark.
  for (const auto& item : selection)
    if (item.object.get() == object)
      return;
  SelectedItem item;
  item.object = Ref<IUnknown>(object);
  item.kind = selKind;
  item.mark = mark;
  selection.push_back(std::move(item));
}

// Picks the segment nearest to a model-space point, within a small tolerance. The sketch being
// edited is searched first, then the sketches of all features. When nothing is near enough, the
// selection is left alone.
bool Document::SelectSegmentAt(const std::vector<double>& point, bool append, long mark)
{
  if (point.size() < 3)
    return false;
  const gp_Pnt p(point[0], point[1], point[2]);
  SketchSegment* best = nullptr;
  // Starts as the tolerance and shrinks to the best distance found. It grows with the coordinates:
  // a point at (0, 0, 1) allows 2e-5, one at (99, 0, 0) allows 1e-3.
  double bestDistance = 1e-5 * (1.0 + std::max({std::fabs(point[0]), std::fabs(point[1]), std::fabs(point[2])}));
  auto consider = [&](Sketch* sk) {
    for (const auto& s : sk->segments)
      if (auto e = SegmentEdge(*s.get())) {
        double t0, t1;
        Handle(Geom_Curve) c = BRep_Tool::Curve(*e, t0, t1);
        GeomAPI_ProjectPointOnCurve proj(p, c, t0, t1);
        // The projection gives only feet of perpendiculars within the range, and beyond the end of
        // a line there are none. The distances to both ends cover that case.
        double d = std::min(c->Value(t0).Distance(p), c->Value(t1).Distance(p));
        if (proj.NbPoints() > 0)
          d = std::min(d, proj.LowerDistance());
        // On a tie, drawn geometry wins over construction geometry.
        const bool tie = best && std::fabs(d - bestDistance) <= 1e-12 * (1.0 + bestDistance);
        // In a tie the first segment found stays, unless it is construction geometry and the new
        // one is not. Without a tie the nearer one wins.
        if (tie ? best->construction && !s->construction : d <= bestDistance) {
          // The winner of a tie may lie a hair farther away. Keeping the smaller value stops the
          // limit from creeping outwards over several ties.
          bestDistance = std::min(d, bestDistance);
          best = s.get();
        }
      }
  };
  try {
    if (activeSketch)
      consider(activeSketch.get());
    // The sketch being edited is also in the feature list, so it is left out here to avoid
    // considering it twice.
    for (const auto& f : features)
      if (Sketch* sk = SketchOfUnknown(f->sketch.get()); sk && sk != activeSketch.get())
        consider(sk);
  } catch (const Standard_Failure&) {
    return false;
  }
  if (!best)
    return false;
  SelectObject(static_cast<IKestoraSketchSegment*>(best), kSelSketchSegment, append, mark);
  if (kind == kDocPart)
    Fire(kPartSelectionChange);
  return true;
}

HRESULT Document::PrepareSketchInsert(long mode)
{
  if (kind != kDocPart)
    return E_FAIL;
  // Mode 1 starts a 3D sketch when none is being edited; mode 0 only
  // continues the sketch being edited.
  if (activeSketch)
    return S_OK;
  if (mode != 1)
    return S_FALSE;
  // With the identity as its frame, a sketch in space has the same coordinates as the model.
  OpenSketch(IdentityTransform(), true, 0, {});
  return S_OK;
}

HRESULT Document::FinishSketchInsert() { return EndActiveSketch() ? S_OK : S_FALSE; }

HRESULT Document::OpenPlaneSketch(long)
{
  if (kind != kDocPart)
    return E_FAIL;
  if (activeSketch)
    return S_FALSE;
  // The sketch goes on the newest selected reference plane or planar face.
  for (auto it = selection.rbegin(); it != selection.rend(); ++it) {
    if (Feature* f = FeatureOfUnknown(it->object.get()); f && f->kind == L"RefPlane") {
      Ref<IKestoraMathTransform> t;
      f->QueryPlaneTransform(t.Out());
      OpenSketch(static_cast<MathTransform*>(t.get())->data, false, kSelRefPlane,
                 Ref<IUnknown>(static_cast<IKestoraRefPlane*>(f)));
      return S_OK;
    }
    if (auto face = QueryAs<IKestoraFace>(it->object.get(), IID_IKestoraFace)) {
      const TopoDS_Face& tf = static_cast<Face*>(face.get())->face;
      Handle(Geom_Plane) plane = Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(tf));
      if (plane.IsNull())
        return E_INVALIDARG;  // only planar faces carry sketches
      // The plane's own frame may be left-handed, and its normal may point into the body. The
      // frame is therefore built anew from the face's outward normal and the plane's x axis, with
      // y following from those two.
      gp_Ax3 frame = plane->Position();
      gp_Dir n = frame.Direction();
      // A reversed face points against the normal of its surface. With surface normal +Z and x
      // along +X, the reversed face gives -Z, and y turns to -Y, which keeps the frame
      // right-handed.
      if (tf.Orientation() == TopAbs_REVERSED)
        n.Reverse();
      const gp_Ax2 ax(frame.Location(), n, frame.XDirection());
      Matrix16 m = IdentityTransform();
      const gp_Dir x = ax.XDirection(), y = ax.YDirection();
      const gp_Pnt o = ax.Location();
      // The order is the one ToModelTrsf and SketchNormal read: x axis, y axis, normal, origin.
      // Changing it here would break both. The last four elements keep their identity values.
      const double values[12] = {x.X(), x.Y(), x.Z(), y.X(), y.Y(), y.Z(), n.X(), n.Y(), n.Z(), o.X(), o.Y(), o.Z()};
      std::copy(values, values + 12, m.begin());
      OpenSketch(m, false, kSelFace, Ref<IUnknown>(face.get()));
      return S_OK;
    }
  }
  // Nothing to sketch on is selected: the reference plane made last.
  if (lastFeature && lastFeature->kind == L"RefPlane" && !lastFeature->deleted) {
    Ref<IKestoraMathTransform> t;
    lastFeature->QueryPlaneTransform(t.Out());
    OpenSketch(static_cast<MathTransform*>(t.get())->data, false, kSelRefPlane,
               Ref<IUnknown>(static_cast<IKestoraRefPlane*>(lastFeature)));
    return S_OK;
  }
  return E_FAIL;
}

// Unlike PrepareSketchInsert, this answers S_FALSE when a sketch is already being edited, and it
// leaves that sketch open.
HRESULT Document::StartSpaceSketch()
{
  if (kind != kDocPart)
    return E_FAIL;
  if (activeSketch)
    return S_FALSE;
  OpenSketch(IdentityTransform(), true, 0, {});
  return S_OK;
}

HRESULT Document::ResetEntityInput(long)
{
  // Entity input starts afresh: sketch entities picked for the last input
  // are let go.
  std::erase_if(selection, [](const SelectedItem& s) { return s.kind == kSelSketchSegment; });
  return S_OK;
}

namespace {

// A thin handle without settings of its own: it writes straight into the document. It holds a
// reference, so the document stays alive as long as a caller keeps the options.
class SketchOptions : public IKestoraSketchOptions, public RefCounted
{
public:
  explicit SketchOptions(Document* d) : doc(d) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT SetMode(long m) override
  {
    doc->sketchMode = m;
    return S_OK;
  }
  Ref<Document> doc;

private:
  void* FindInterface(const IID& iid)
  {
    if (iid == IID_IUnknown || iid == IID_IKestoraSketchOptions)
      return static_cast<IKestoraSketchOptions*>(this);
    return nullptr;
  }
};

// The link to the sketch is set at once because SegmentEdge gives no edge without it. The segment
// does not belong to the sketch's list until Added accepts it.
Ref<SketchSegment> NewSegment(Sketch* sketch, SketchSegment::Shape shape)
{
  auto s = MakeObject<SketchSegment>();
  s->shape = shape;
  s->sketch = sketch;
  return s;
}

// The last step of the single-segment drawing commands. It needs a sketch being edited, which the
// callers have checked, and a segment with all its points set. On refusal neither the sketch nor
// the dirty flag changes.
HRESULT Added(Document* doc, Ref<SketchSegment> s, IKestoraSketchSegment** out)
{
  if (out)
    *out = nullptr;
  // A segment the modeler cannot make a curve of is not added.
  if (!SegmentEdge(*s.get()))
    return E_INVALIDARG;
  doc->activeSketch->segments.push_back(s);
  doc->dirty = true;
  return out ? Ref<IKestoraSketchSegment>(s.get()).CopyTo(out) : S_OK;
}

}  // namespace

HRESULT Document::QuerySketchOptions(IKestoraSketchOptions** options)
{
  return MakeObject<SketchOptions>(this).CopyTo(options);
}

// The ends are given in model coordinates and converted to the sketch's frame before anything is
// stored.
HRESULT Document::DrawLine(double x0, double y0, double z0, double x1, double y1, double z1,
                           IKestoraSketchSegment** out)
{
  if (out)
    *out = nullptr;
  if (!activeSketch)
    return E_FAIL;
  if (!FiniteAll({x0, y0, z0, x1, y1, z1}))
    return E_INVALIDARG;
  Sketch* sk = activeSketch.get();
  auto s = NewSegment(sk, SketchSegment::Line);
  s->from = MakeObject<SketchPoint>(sk->ToSketch({x0, y0, z0}));
  s->to = MakeObject<SketchPoint>(sk->ToSketch({x1, y1, z1}));
  // Measured after the projection onto the sketch plane. In a sketch on the XY plane, a line from
  // (0, 0, 0) to (0, 0, 5) shrinks to a point and is refused, although its input ends differ.
  if (Norm(Sub(s->to->xyz, s->from->xyz)) <= 1e-12)
    return E_INVALIDARG;
  return Added(this, s, out);
}

HRESULT Document::DrawCircle(double cx, double cy, double cz, double r, IKestoraSketchSegment** out)
{
  if (out)
    *out = nullptr;
  if (!activeSketch)
    return E_FAIL;
  if (!FiniteAll({cx, cy, cz, r}) || !(r > 0))
    return E_INVALIDARG;
  Sketch* sk = activeSketch.get();
  auto s = NewSegment(sk, SketchSegment::Arc);
  const P3 c = sk->ToSketch({cx, cy, cz});
  s->centre = MakeObject<SketchPoint>(c);
  // A full circle still needs a start point, because SegmentCurve takes the x axis of its frame
  // from it. It is placed at parameter 0: centre (2, 3) and radius 1 give (3, 3). The end is a
  // second point object at the same place.
  s->from = MakeObject<SketchPoint>(P3{c[0] + r, c[1], c[2]});
  s->to = MakeObject<SketchPoint>(P3{c[0] + r, c[1], c[2]});
  s->radius = r;
  s->full = true;
  // The axis is in sketch coordinates, so the circle lies in the plane of a planar sketch, and
  // parallel to the local XY plane in a 3D one.
  s->axis = {0, 0, 1};
  return Added(this, s, out);
}

HRESULT Document::DrawArc(double cx, double cy, double cz, double x0, double y0, double z0, double x1, double y1,
                          double z1, short direction, IKestoraSketchSegment** out)
{
  if (out)
    *out = nullptr;
  if (!activeSketch)
    return E_FAIL;
  if (!FiniteAll({cx, cy, cz, x0, y0, z0, x1, y1, z1}))
    return E_INVALIDARG;
  Sketch* sk = activeSketch.get();
  const P3 c = sk->ToSketch({cx, cy, cz}), a = sk->ToSketch({x0, y0, z0}), b = sk->ToSketch({x1, y1, z1});
  // Start and end must be equally far from the centre, within 1e-6 or that share of the radius,
  // whichever is larger. A radius of 50 allows a difference of 5e-5. The start's distance is the
  // one stored as the radius.
  const double ra = Norm(Sub(a, c)), rb = Norm(Sub(b, c));
  if (!(ra > 0) || std::fabs(ra - rb) > 1e-6 * std::max(1.0, ra))
    return E_INVALIDARG;  // the end does not lie on the circle
  P3 axis{0, 0, 1};
  if (sk->is3d) {
    // The three points fix the plane, and the cross product turns from start to end the short way.
    // Direction 1 therefore gives the arc under half a turn, other values the rest of the circle.
    // Start and end that coincide or lie opposite each other give no plane, so whole and half
    // circles are refused in 3D.
    axis = Cross(Sub(a, c), Sub(b, c));
    const double n = Norm(axis);
    if (n <= 1e-12 * ra * ra)
      return E_INVALIDARG;  // a 3D arc needs its plane
    axis = {axis[0] / n, axis[1] / n, axis[2] / n};
  }
  // The sense of the arc is kept in its axis alone: start and end stay as given, and the flipped
  // axis makes SegmentCurve sweep the other way round.
  if (direction != 1)
    axis = {-axis[0], -axis[1], -axis[2]};
  auto s = NewSegment(sk, SketchSegment::Arc);
  s->centre = MakeObject<SketchPoint>(c);
  s->from = MakeObject<SketchPoint>(a);
  s->to = MakeObject<SketchPoint>(b);
  s->radius = ra;
  s->axis = axis;
  // Coinciding ends make a full circle. Only a planar sketch gets here with them, since the 3D
  // branch has already refused the case.
  s->full = Norm(Sub(a, b)) <= 1e-12 * ra;
  return Added(this, s, out);
}

// The second and third triples are the end points of the two axes in model coordinates, not radii.
HRESULT Document::DrawEllipse(double cx, double cy, double cz, double ax, double ay, double az, double bx, double by,
                              double bz, IKestoraSketchSegment** out)
{
  if (out)
    *out = nullptr;
  if (!activeSketch)
    return E_FAIL;
  if (!FiniteAll({cx, cy, cz, ax, ay, az, bx, by, bz}))
    return E_INVALIDARG;
  Sketch* sk = activeSketch.get();
  auto s = NewSegment(sk, SketchSegment::Ellipse);
  const P3 c = sk->ToSketch({cx, cy, cz}), a = sk->ToSketch({ax, ay, az}), b = sk->ToSketch({bx, by, bz});
  // The cross product vanishes when an axis has no length or both lie on one line, and then the
  // ellipse has no plane. The test runs on the converted points, so it also catches an axis lost
  // in the projection.
  if (Norm(Cross(Sub(a, c), Sub(b, c))) <= 1e-12 * std::max(1.0, Dot(Sub(a, c), Sub(a, c))))
    return E_INVALIDARG;
  s->centre = MakeObject<SketchPoint>(c);
  s->axis = a;
  s->minor = b;
  s->from = MakeObject<SketchPoint>(a);
  s->to = MakeObject<SketchPoint>(a);
  s->full = true;
  return Added(this, s, out);
}

HRESULT Document::DrawEllipticalArc(double cx, double cy, double cz, double ax, double ay, double az, double bx,
                                    double by, double bz, double ex, double ey, double ez, double sx, double sy,
                                    double sz, IKestoraSketchSegment** out)
{
  if (out)
    *out = nullptr;
  if (!activeSketch)
    return E_FAIL;
  if (!FiniteAll({cx, cy, cz, ax, ay, az, bx, by, bz, ex, ey, ez, sx, sy, sz}))
    return E_INVALIDARG;
  Sketch* sk = activeSketch.get();
  auto s = NewSegment(sk, SketchSegment::Ellipse);
  const P3 c = sk->ToSketch({cx, cy, cz}), a = sk->ToSketch({ax, ay, az}), b = sk->ToSketch({bx, by, bz});
  if (Norm(Cross(Sub(a, c), Sub(b, c))) <= 1e-12 * std::max(1.0, Dot(Sub(a, c), Sub(a, c))))
    return E_INVALIDARG;
  s->centre = MakeObject<SketchPoint>(c);
  s->axis = a;
  s->minor = b;
  // In the argument list the end point comes before the start point. The assignment puts them the
  // right way round, and SegmentCurve then runs from start to end.
  s->from = MakeObject<SketchPoint>(sk->ToSketch({sx, sy, sz}));
  s->to = MakeObject<SketchPoint>(sk->ToSketch({ex, ey, ez}));
  return Added(this, s, out);
}

HRESULT Document::DrawSpline(VARIANT header, VARIANT knots, VARIANT points, IKestoraSketchSegment** out)
{
  if (out)
    *out = nullptr;
  if (!activeSketch)
    return E_FAIL;
  CurveBlockInput in{LongsFromVariant(header), DoublesFromVariant(knots), DoublesFromVariant(points)};
  // Four header values must be present before the first is read and before four are copied below.
  // Building the curve once here rejects a bad block before a segment exists.
  if (in.header.size() < 4 || in.header[0] != 3 || CurveFromBlock(in, nullptr).IsNull())
    return E_INVALIDARG;
  Sketch* sk = activeSketch.get();
  auto s = NewSegment(sk, SketchSegment::Spline);
  std::copy_n(in.header.begin(), 4, s->header.begin());
  s->knots = in.knots;
  s->poles = in.points;
  // Poles are taken as sketch coordinates, without the conversion DrawLine makes. In a planar
  // sketch each third value is set to 0 instead.
  if (!sk->is3d)
    for (std::size_t i = 2; i < s->poles.size(); i += 3)
      s->poles[i] = 0.0;  // poles lie in the sketch plane
  // One point is made for each pole, so the list describes the control polygon; inner points need
  // not lie on the curve.
  for (std::size_t i = 0; i + 2 < s->poles.size(); i += 3)
    s->splinePoints.push_back(MakeObject<SketchPoint>(P3{s->poles[i], s->poles[i + 1], s->poles[i + 2]}));
  // There is at least one pole, because the block has already given a curve. The ends are the same
  // objects as the first and last spline point, so a mark set on one shows on the other.
  s->from = s->splinePoints.front();
  s->to = s->splinePoints.back();
  return Added(this, s, out);
}

HRESULT Document::DrawPoint(double x, double y, double z, IKestoraSketchPoint** point)
{
  if (point)
    *point = nullptr;
  if (!activeSketch)
    return E_FAIL;
  if (!FiniteAll({x, y, z}))
    return E_INVALIDARG;
  return activeSketch->InsertPoint(x, y, activeSketch->is3d ? z : 0.0, point);
}

HRESULT Document::DrawThreePointRectangle(double x0, double y0, double z0, double x1, double y1, double z1, double x2,
                                          double y2, double z2, long, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  if (!activeSketch)
    return E_FAIL;
  if (!FiniteAll({x0, y0, z0, x1, y1, z1, x2, y2, z2}))
    return E_INVALIDARG;
  Sketch* sk = activeSketch.get();
  const P3 a{x0, y0, sk->is3d ? z0 : 0.0}, b{x1, y1, sk->is3d ? z1 : 0.0}, c{x2, y2, sk->is3d ? z2 : 0.0};
  // The third point fixes the other side, square to the first.
  const P3 side = Sub(b, a);
  const double len2 = Dot(side, side);
  if (len2 <= 0)
    return E_INVALIDARG;
  const P3 ac = Sub(c, a);
  // The share of the first side covered by the third point, which is then subtracted to leave the
  // perpendicular part. With corners (0, 0) and (4, 0) and third point (1, 3), the share is 4 / 16
  // = 0.25, the other side is (0, 3), and the remaining corners are (4, 3) and (0, 3).
  const double along = Dot(ac, side) / len2;
  const P3 other{ac[0] - along * side[0], ac[1] - along * side[1], ac[2] - along * side[2]};
  // A third point on the line of the first side leaves no width.
  if (Norm(other) <= 1e-12 * std::sqrt(len2))
    return E_INVALIDARG;
  const P3 corners[4] = {a, b, {b[0] + other[0], b[1] + other[1], b[2] + other[2]},
                         {a[0] + other[0], a[1] + other[1], a[2] + other[2]}};
  // All four sides are made first and added afterwards, so a failure on the way leaves no partial
  // rectangle in the sketch.
  std::vector<Ref<SketchSegment>> lines;
  for (int i = 0; i < 4; ++i) {
    auto s = NewSegment(sk, SketchSegment::Line);
    // Neighbouring sides have separate point objects with equal coordinates. Wires still joins
    // them, because it matches edge ends by distance.
    s->from = MakeObject<SketchPoint>(corners[i]);
    s->to = MakeObject<SketchPoint>(corners[(i + 1) % 4]);
    lines.push_back(s);
  }
  for (auto& s : lines)
    sk->segments.push_back(s);
  dirty = true;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

// --- features from sketches --------------------------------------------------------------

namespace {

// The sketches a feature command works on: the selected ones (sketch
// features, or the sketches of selected segments) in selection order, else
// the sketch being edited.
std::vector<Sketch*> ChosenSketches(Document& doc)
{
  std::vector<Sketch*> out;
  auto add = [&](Sketch* s) {
    // A sketch is listed once, at the place of its first selection, even if several of its
    // segments are picked. The loft relies on this, since it makes one section per entry.
    if (s && std::find(out.begin(), out.end(), s) == out.end())
      out.push_back(s);
  };
  for (const auto& item : doc.selection) {
    if (Feature* f = FeatureOfUnknown(item.object.get()); f && f->sketch)
      add(SketchOfUnknown(f->sketch.get()));
    else if (SketchSegment* s = SegmentOfUnknown(item.object.get()))
      add(s->sketch);
  }
  // The sketch being edited counts only if the selection names none; it is not added to the
  // selected ones.
  if (out.empty() && doc.activeSketch)
    out.push_back(doc.activeSketch.get());
  return out;
}

gp_Dir SketchNormal(const Sketch& s) { return gp_Dir(s.toModel[6], s.toModel[7], s.toModel[8]); }

// The swept parts of a sketch as one surface feature (one shape, or a
// compound of several); the sketch being edited ends. A failure when the
// result is not valid.
HRESULT AddSurfaceFeature(Document& doc, const std::vector<TopoDS_Shape>& parts, const wchar_t* baseName)
{
  // The result is checked before the sketch is ended, so a failed command leaves the user still
  // editing.
  const TopoDS_Shape result = parts.size() == 1 ? parts[0] : Compound(parts);
  if (!ShapeIsValid(result))
    return E_FAIL;
  doc.EndActiveSketch();
  doc.AddShapeFeature(L"Surface", baseName, Held(result));
  return S_OK;
}

}  // namespace

// Callers use the returned pointer after the local reference is gone, so this relies on AddFeature
// keeping a reference of its own. The geometry is not checked here; that is up to the caller.
Feature* Document::AddShapeFeature(const std::wstring& featureKind, const std::wstring& baseName,
                                   std::shared_ptr<const HostShape> held)
{
  auto f = MakeObject<Feature>(this, featureKind, UniqueName(baseName));
  f->shape = std::move(held);
  AddFeature(f);
  dirty = true;
  return f.get();
}

// Uses the first chosen sketch alone and requires it to be planar. Closed loops inside the longest
// one become holes, as PlanarFace decides.
HRESULT Document::AddPlanarSurface(VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  if (kind != kDocPart)
    return E_FAIL;
  const auto sketches = ChosenSketches(*this);
  if (sketches.empty() || sketches[0]->is3d)
    return E_FAIL;
  return Guarded([&]() -> HRESULT {
    const auto face = PlanarFace(Wires(ProfileEdges(*sketches[0])));
    if (!face)
      return E_FAIL;  // no closed profile
    EndActiveSketch();
    AddShapeFeature(L"Surface", L"Surface-Plane", Held(*face));
    if (ok)
      *ok = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT Document::AddExtrudedSurface(VARIANT_BOOL, VARIANT_BOOL flip, VARIANT_BOOL, long, long, double depth1, double,
                                     VARIANT_BOOL draft1, VARIANT_BOOL, VARIANT_BOOL draftOutward1, VARIANT_BOOL,
                                     double draftAngle1, double, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                                     VARIANT_BOOL)
{
  if (kind != kDocPart)
    return E_FAIL;
  // The draft angle must be finite even when draft is off, but its size matters only when it is
  // on: towards a quarter turn the tangent used for the offset grows without limit.
  if (!std::isfinite(depth1) || !(depth1 > 0) || !std::isfinite(draftAngle1) ||
      (Truth(draft1) && !(std::fabs(draftAngle1) < M_PI / 2)))
    return E_INVALIDARG;
  const auto sketches = ChosenSketches(*this);
  if (sketches.empty() || sketches[0]->is3d)
    return E_FAIL;
  const Sketch& sk = *sketches[0];
  return Guarded([&]() -> HRESULT {
    gp_Vec dir(SketchNormal(sk));
    if (Truth(flip))
      dir.Reverse();
    const auto wires = Wires(ProfileEdges(sk));
    if (wires.empty())
      return E_FAIL;
    std::vector<TopoDS_Shape> faces;
    for (const auto& w : wires) {
      // Without a taper the profile is simply swept, and open chains are allowed. The direction
      // has unit length, so multiplying it by the depth gives the whole sweep.
      if (!Truth(draft1) || draftAngle1 == 0.0) {
        BRepPrimAPI_MakePrism prism(w, dir * depth1);
        if (!prism.IsDone())
          return E_FAIL;
        faces.push_back(prism.Shape());
        continue;
      }
      // A tapered side: the profile offset in its plane by depth * tan(angle),
      // moved up by the depth, and a ruled surface between the two.
      if (!BRep_Tool::IsClosed(w))
        return E_INVALIDARG;
      // The profile moves sideways by the depth times the tangent: depth 10 at 0.1 radians shifts
      // it by about 1.003. The sign of the angle is left out here and handled in the next line.
      const double shift = depth1 * std::tan(std::fabs(draftAngle1));
      // A negative angle reverses the outward flag. Outward with -0.1 tapers inwards, and inward
      // with -0.1 tapers outwards.
      const bool outward = Truth(draftOutward1) != (draftAngle1 < 0);
      GProp_GProps before;
      BRepGProp::LinearProperties(w, before);
      // The offset needs at least two edges: a closed single edge (a whole
      // circle) is cut in two halves of the same curve.
      TopoDS_Wire profile = w;
      if (WireEdgeCount(w) == 1) {
        TopExp_Explorer only(w, TopAbs_EDGE);
        double t0, t1;
        Handle(Geom_Curve) c = BRep_Tool::Curve(TopoDS::Edge(only.Current()), t0, t1);
        // A whole circle runs from 0 to 2 pi, so the cut falls at pi and both halves lie on the
        // same curve.
        const double tm = (t0 + t1) / 2;
        BRepBuilderAPI_MakeEdge first(c, t0, tm);
        BRepBuilderAPI_MakeEdge second(c, tm, t1);
        BRepBuilderAPI_MakeWire halves(first.Edge(), second.Edge());
        if (!halves.IsDone())
          return E_FAIL;
        profile = halves.Wire();
      }
      TopoDS_Wire chosen;
      // Which sign of the offset enlarges the loop is not assumed. Both are tried, and the length
      // tells them apart: a circle of radius 5 measures about 31.4, a shift of 1 gives 37.7 or
      // 25.1, and the outward case keeps the longer.
      for (double sign : {1.0, -1.0}) {
        BRepOffsetAPI_MakeOffset offset(profile, GeomAbs_Arc);
        offset.Perform(sign * shift);
        if (!offset.IsDone())
          continue;
        TopExp_Explorer ex(offset.Shape(), TopAbs_WIRE);
        if (!ex.More())
          continue;
        GProp_GProps after;
        BRepGProp::LinearProperties(ex.Current(), after);
        if ((after.Mass() > before.Mass()) == outward) {
          chosen = TopoDS::Wire(ex.Current());
          break;
        }
      }
      if (chosen.IsNull())
        return E_FAIL;  // the taper closes the profile before the depth
      gp_Trsf up;
      up.SetTranslation(dir * depth1);
      const TopoDS_Wire top = TopoDS::Wire(BRepBuilderAPI_Transform(chosen, up, true).Shape());
      // The false argument asks for a shell instead of a solid, the true one for straight rulings.
      // Bottom and top stay open, as in the untapered case.
      BRepOffsetAPI_ThruSections loft(false, true);
      loft.AddWire(profile);
      loft.AddWire(top);
      loft.Build();
      if (!loft.IsDone())
        return E_FAIL;
      faces.push_back(loft.Shape());
    }
    return AddSurfaceFeature(*this, faces, L"Surface-Extrude");
  });
}

// The angle is in radians, above 0 and up to a full turn, with a little slack so that a rounded 2
// pi passes.
HRESULT Document::AddRevolvedSurface(double angle, VARIANT_BOOL reverse, double, long)
{
  if (kind != kDocPart)
    return E_FAIL;
  if (!std::isfinite(angle) || !(angle > 0) || angle > 2 * M_PI + 1e-12)
    return E_INVALIDARG;
  // The axis: a selected sketch line, else the construction line of the sketch.
  SketchSegment* axisLine = nullptr;
  // The loop runs to the end, so of several selected lines the last one becomes the axis.
  for (const auto& item : selection)
    if (SketchSegment* s = SegmentOfUnknown(item.object.get()); s && s->shape == SketchSegment::Line)
      axisLine = s;
  const auto sketches = ChosenSketches(*this);
  if (sketches.empty())
    return E_FAIL;
  // A selected axis also decides what is revolved: its own sketch, even if another sketch was
  // selected first.
  Sketch& sk = *(axisLine ? axisLine->sketch : sketches[0]);
  // Here too the last match counts: with several construction lines in the sketch, the one drawn
  // last becomes the axis.
  if (!axisLine)
    for (const auto& s : sk.segments)
      if (s->construction && s->shape == SketchSegment::Line)
        axisLine = s.get();
  if (!axisLine)
    return E_FAIL;
  return Guarded([&]() -> HRESULT {
    // The profile edges are already in model space, so the axis has to be converted as well. The
    // axis runs from the line's start to its end, so drawing the line the other way turns the
    // surface the other way unless it is a full turn.
    const P3 a = sk.ToModel(axisLine->from->xyz), b = sk.ToModel(axisLine->to->xyz);
    gp_Dir dir(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
    if (Truth(reverse))
      dir.Reverse();
    std::vector<TopoDS_Edge> edges;
    // A selected axis need not be construction geometry. It is left out by identity, because it
    // would otherwise be revolved about itself.
    for (const auto& s : sk.segments)
      if (s.get() != axisLine && !s->construction)
        if (auto e = SegmentEdge(*s.get()))
          edges.push_back(*e);
    if (edges.empty())
      return E_FAIL;
    std::vector<TopoDS_Shape> parts;
    for (const auto& w : Wires(edges)) {
      BRepPrimAPI_MakeRevol revol(w, gp_Ax1(Pnt(a), dir), angle);
      if (!revol.IsDone())
        return E_FAIL;
      parts.push_back(revol.Shape());
    }
    return AddSurfaceFeature(*this, parts, L"Surface-Revolve");
  });
}

HRESULT Document::AddSurfaceThroughSketches(long a, VARIANT_BOOL ruled, long c, double d, long e, long f)
{
  if (kind != kDocPart)
    return E_FAIL;
  // The loft's start and end conditions, guide curves and options other
  // than the defaults are not modelled here: refused, not ignored.
  if (a != 0 || c != 0 || e != 0 || f != 0 || !std::isfinite(d) || d <= 0)
    return E_INVALIDARG;
  const auto sketches = ChosenSketches(*this);
  if (sketches.size() < 2)
    return E_FAIL;
  return Guarded([&]() -> HRESULT {
    // Ruled: straight between neighbouring sections; otherwise smooth through them.
    BRepOffsetAPI_ThruSections loft(false, Truth(ruled));
    // Sections are lofted in the order of selection, so a different order gives a different
    // surface. Sketches in space are accepted, and open chains as well as closed ones.
    for (Sketch* s : sketches) {
      const auto wires = Wires(ProfileEdges(*s));
      if (wires.size() != 1)
        return E_FAIL;  // each section is one chain
      loft.AddWire(wires[0]);
    }
    loft.Build();
    if (!loft.IsDone() || !ShapeIsValid(loft.Shape()))
      return E_FAIL;
    EndActiveSketch();
    AddShapeFeature(L"Surface", L"Surface-Loft", Held(loft.Shape()));
    return S_OK;
  });
}

HRESULT Document::AddExtrusion(VARIANT_BOOL singleEnd, VARIANT_BOOL flip, VARIANT_BOOL, long t1, long t2, double d1,
                               double d2, VARIANT_BOOL dchk1, VARIANT_BOOL dchk2, VARIANT_BOOL, VARIANT_BOOL,
                               double dang1, double dang2, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                               VARIANT_BOOL, VARIANT_BOOL, IKestoraFeature** feature)
{
  if (!feature)
    return E_POINTER;
  *feature = nullptr;
  if (kind != kDocPart)
    return E_FAIL;
  // Without the single-end flag the body grows to both sides, and only then are the second end's
  // type, depth and draft checked. A single-ended call may leave them at any value.
  const bool both = !Truth(singleEnd);
  // Blind ends only, without draft: other end conditions and drafts are
  // refused rather than built as something else.
  if (t1 != 0 || (both && t2 != 0))
    return E_INVALIDARG;
  if ((Truth(dchk1) && dang1 != 0) || (both && Truth(dchk2) && dang2 != 0))
    return E_INVALIDARG;
  if (!std::isfinite(d1) || !(d1 > 0) || (both && (!std::isfinite(d2) || !(d2 > 0))))
    return E_INVALIDARG;
  const auto sketches = ChosenSketches(*this);
  if (sketches.empty() || sketches[0]->is3d)
    return E_FAIL;
  const Sketch& sk = *sketches[0];
  return Guarded([&]() -> HRESULT {
    const auto face = PlanarFace(Wires(ProfileEdges(sk)));
    if (!face)
      return E_FAIL;
    gp_Vec dir(SketchNormal(sk));
    if (Truth(flip))
      dir.Reverse();
    // Both ends: from d2 behind the sketch to d1 in front of it.
    TopoDS_Shape start = *face;
    // With d1 = 10 and d2 = 4 the face moves to -4 and is swept by 14, ending at +10, so one sweep
    // covers both sides without a seam at the sketch. The direction is flipped beforehand, so
    // flipping exchanges the two sides.
    if (both) {
      gp_Trsf back;
      back.SetTranslation(dir * -d2);
      start = BRepBuilderAPI_Transform(*face, back, true).Shape();
    }
    BRepPrimAPI_MakePrism prism(start, dir * (both ? d1 + d2 : d1));
    if (!prism.IsDone() || !ShapeIsValid(prism.Shape()))
      return E_FAIL;
    EndActiveSketch();
    Feature* f = AddShapeFeature(L"Body", L"Extrude", Held(prism.Shape()));
    return Ref<IKestoraFeature>(f).CopyTo(feature);
  });
}

HRESULT Document::AddBodyFeature(IUnknown* body, long, long, IKestoraFeature** feature)
{
  if (!feature)
    return E_POINTER;
  *feature = nullptr;
  if (kind != kDocPart)
    return E_FAIL;
  // An object that is no body, or one whose shape is empty or invalid, is refused before a feature
  // is made.
  Body* b = AsBody(body);
  if (!b || b->shape.IsNull() || !ShapeIsValid(b->shape))
    return E_INVALIDARG;
  long bodyKind = 0;
  b->QueryBodyKind(&bodyKind);
  // The kind of body affects the name alone: the feature's kind is Body in both cases. Should the
  // query leave the value at 0, the name is Surface-Body.
  Feature* f = AddShapeFeature(L"Body", bodyKind == 1 ? L"Body" : L"Surface-Body", Held(b->shape));
  return Ref<IKestoraFeature>(f).CopyTo(feature);
}

HRESULT Document::AddCurveFeature(long count, VARIANT curves, long, long, long* unused, IKestoraFeature** feature)
{
  if (feature)
    *feature = nullptr;
  if (unused)
    *unused = 0;
  if (kind != kDocPart)
    return E_FAIL;
  // Callers may pass the array directly or through a reference to another VARIANT. One level of
  // reference is followed.
  const VARIANT* value = curves.vt == (VT_BYREF | VT_VARIANT) && curves.pvarVal ? curves.pvarVal : &curves;
  if (value->vt != (VT_ARRAY | VT_UNKNOWN) || !value->parray || count <= 0)
    return E_INVALIDARG;
  std::vector<TopoDS_Shape> edges;
  // Elements are fetched by index from 0, and a failed fetch refuses the call. A count larger than
  // the array is therefore caught here instead of read past.
  for (LONG i = 0; i < count; ++i) {
    IUnknown* item = nullptr;
    if (FAILED(SafeArrayGetElement(value->parray, &i, &item)))
      return E_INVALIDARG;
    // SafeArrayGetElement adds a reference to the interface it returns. The holder takes over that
    // reference and releases it at the end of each turn, also on the early returns below.
    Ref<IUnknown> held = Ref<IUnknown>::Adopt(item);
    Curve* c = AsCurve(item);
    if (!c)
      return E_INVALIDARG;
    BRepBuilderAPI_MakeEdge maker(c->curve, c->first, c->last);
    if (!maker.IsDone())
      return E_INVALIDARG;
    edges.push_back(maker.Edge());
  }
  // The feature is made after every curve has given an edge, so one bad curve leaves the document
  // unchanged.
  Feature* f = AddShapeFeature(L"Curve", L"Curve", Held(edges.size() == 1 ? edges[0] : Compound(edges)));
  return feature ? Ref<IKestoraFeature>(f).CopyTo(feature) : S_OK;
}

HRESULT Document::InsertAxisThroughPoints(VARIANT p0, VARIANT p1, IKestoraFeature** axis)
{
  if (axis)
    *axis = nullptr;
  const auto a = DoublesFromVariant(p0), b = DoublesFromVariant(p1);
  // The sizes are tested first because the finite check reads three values from each list.
  if (a.size() < 3 || b.size() < 3 || kind != kDocPart || !FiniteAll({a[0], a[1], a[2], b[0], b[1], b[2]}))
    return E_INVALIDARG;
  const P3 d = Sub({b[0], b[1], b[2]}, {a[0], a[1], a[2]});
  const double len = Norm(d);
  if (len <= 1e-12)
    return E_INVALIDARG;  // one point gives no axis
  auto f = MakeObject<Feature>(this, L"RefAxis", UniqueName(L"Axis"));
  // An axis keeps its data in the plane field: start point, unit direction, then length. From (0,
  // 0, 0) to (0, 0, 5) it holds 0, 0, 0, 0, 0, 1, 5, and the rest stays 0.
  f->plane = {a[0], a[1], a[2], d[0] / len, d[1] / len, d[2] / len, len, 0, 0, 0, 0, 0};
  AddFeature(f);
  dirty = true;
  return axis ? Ref<IKestoraFeature>(f.get()).CopyTo(axis) : S_OK;
}

// --- geometry in the part file ------------------------------------------------------------
//
// "shape" FEATURE-ID TEXT: the feature's shape in OpenCASCADE's text form;
// "sketch" FEATURE-ID 3D 16-NUMBERS: a sketch; "segment" FEATURE-ID KIND
// CONSTRUCTION FULL NUMBERS...: one of its segments.

namespace {

// A record is one line with fields parted by tabs, while the text of a shape contains line breaks.
// Both characters are written as a backslash and a letter, and the backslash itself is doubled so
// that UnescapeText can tell a real one from an escape.
std::string EscapeText(const std::string& text)
{
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text)
    out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  return out;
}

std::string UnescapeText(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      // Other characters after a backslash stand for themselves, which undoes the doubled
      // backslash. A single backslash at the very end is kept by the other branch.
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The tab goes before each number, so the list can follow a field that has already been written.
void PutNumbers(std::ostringstream& out, const std::vector<double>& values)
{
  for (double v : values)
    out << '\t' << v;
}

}  // namespace

std::string Document::GeometryRecord(const Feature& f) const
{
  std::ostringstream out;
  // Seventeen significant digits are enough for a double to come back exactly, so saving and
  // loading does not move geometry.
  out.precision(17);
  if (f.shape)
    out << "shape\t" << f.persistId << '\t' << EscapeText(ShapeToText(f.shape->shape)) << '\n';
  if (Sketch* sk = SketchOfUnknown(f.sketch.get())) {
    // The sketch line must come before its segments, because loading attaches a segment to the
    // sketch its feature already has.
    out << "sketch\t" << f.persistId << '\t' << (sk->is3d ? 1 : 0);
    PutNumbers(out, std::vector<double>(sk->toModel.begin(), sk->toModel.end()));
    out << '\n';
    for (const auto& s : sk->segments) {
      // The order is fixed and LoadGeometryRecord reads it by position: start 0 to 2, end 3 to 5,
      // centre 6 to 8, axis 9 to 11, minor 12 to 14, radius 15, header 16 to 19, knot count 20,
      // then knots, then poles. Both sides must change together.
      std::vector<double> n;
      auto put = [&](const P3& p) { n.insert(n.end(), p.begin(), p.end()); };
      put(s->from->xyz);
      put(s->to->xyz);
      // Lines and splines are drawn without a centre. Zeros take its place so that the values
      // after it keep their positions.
      put(s->centre ? s->centre->xyz : P3{});
      put(s->axis);
      put(s->minor);
      n.push_back(s->radius);
      for (long h : s->header)
        n.push_back(double(h));
      // Only the knots are counted. The poles are whatever follows them, so nothing may be written
      // after the poles.
      n.push_back(double(s->knots.size()));
      n.insert(n.end(), s->knots.begin(), s->knots.end());
      n.insert(n.end(), s->poles.begin(), s->poles.end());
      out << "segment\t" << f.persistId << '\t' << int(s->shape) << '\t' << (s->construction ? 1 : 0) << '\t'
          << (s->full ? 1 : 0);
      PutNumbers(out, n);
      out << '\n';
    }
  }
  return out.str();
}

// Reads one item back, already split into fields: kind, feature number, then the content. The
// features must exist before their geometry, and each sketch before its segments.
bool Document::LoadGeometryRecord(const std::vector<std::string>& f, std::string* error)
{
  auto fail = [&](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  if (f.size() < 3)
    return fail("short geometry item");
  const auto id = static_cast<std::uint32_t>(std::stoul(f[1]));
  Feature* owner = nullptr;
  for (const auto& g : features)
    if (g->persistId == id)
      owner = g.get();
  if (!owner)
    return fail("geometry of an unknown feature");
  if (f[0] == "shape") {
    auto held = std::make_shared<HostShape>();
    if (!ShapeFromText(UnescapeText(f[2]), held->shape))
      return fail("unreadable shape");
    owner->shape = held;
    return true;
  }
  if (f[0] == "sketch") {
    // Nineteen fields: kind, feature number, the 3D flag and the sixteen matrix values.
    if (f.size() != 19)
      return fail("bad sketch item");
    Matrix16 m{};
    for (int i = 0; i < 16; ++i)
      m[i] = RecordNumber(f[3 + i]);
    // The record does not say what the sketch was placed on, so a loaded sketch has an empty
    // reference. Its position comes from the matrix alone.
    auto sk = MakeObject<Sketch>(m, f[2] == "1", kSelRefPlane, Ref<IUnknown>());
    sk->feature = owner;
    owner->sketch = Ref<IUnknown>(static_cast<IKestoraSketch*>(sk.get()));
    return true;
  }
  // A segment of the sketch read last for its feature.
  Sketch* sk = SketchOfUnknown(owner->sketch.get());
  if (!sk || f.size() < 5 + 20)
    return fail("bad segment item");
  const int shape = std::stoi(f[2]);
  // The file stores the numeric value of the shape, and the test relies on Line being the lowest
  // and Spline the highest. Reordering the enumeration would change the meaning of saved parts.
  if (shape < SketchSegment::Line || shape > SketchSegment::Spline)
    return fail("bad segment kind");
  std::vector<double> n;
  for (std::size_t i = 5; i < f.size(); ++i)
    n.push_back(RecordNumber(f[i]));
  auto s = MakeObject<SketchSegment>();
  s->shape = static_cast<SketchSegment::Shape>(shape);
  s->sketch = sk;
  s->construction = f[3] == "1";
  s->full = f[4] == "1";
  s->from = MakeObject<SketchPoint>(P3{n[0], n[1], n[2]});
  s->to = MakeObject<SketchPoint>(P3{n[3], n[4], n[5]});
  s->centre = MakeObject<SketchPoint>(P3{n[6], n[7], n[8]});
  s->axis = {n[9], n[10], n[11]};
  s->minor = {n[12], n[13], n[14]};
  s->radius = n[15];
  for (int i = 0; i < 4; ++i)
    s->header[i] = static_cast<long>(n[16 + i]);
  if (!(n[20] >= 0 && n[20] <= static_cast<double>(n.size())))
    return fail("bad segment knots");
  const std::size_t knots = static_cast<std::size_t>(n[20]);
  if (21 + knots > n.size())
    return fail("bad segment knots");
  // The knots start after the 21 fixed numbers. With 8 knots they fill places 21 to 28, and the
  // poles begin at 29.
  s->knots.assign(n.begin() + 21, n.begin() + 21 + static_cast<long>(knots));
  s->poles.assign(n.begin() + 21 + static_cast<long>(knots), n.end());
  // The spline points are not stored on their own; they are made again from the poles, as
  // DrawSpline does.
  for (std::size_t i = 0; i + 2 < s->poles.size(); i += 3)
    s->splinePoints.push_back(MakeObject<SketchPoint>(P3{s->poles[i], s->poles[i + 1], s->poles[i + 2]}));
  sk->segments.push_back(s);
  return true;
}

HRESULT Document::InsertNetBlendFromMarkedSketches(long uMark, long vMark, double tolerance, Feature** made,
                                                   std::string* reason)
{
  if (made)
    *made = nullptr;
  const auto fail = [&](const std::string& why) {
    if (reason)
      *reason = why;
    return E_FAIL;
  };
  if (kind != kDocPart)
    return fail("Only a part holds surfaces.");
  // The curves of each family keep the order in which their sketches were selected.
  std::vector<Handle(Geom_Curve)> families[2];
  for (const auto& item : selection) {
    // Selected objects with other marks are ignored, so the selection may hold things that do not
    // belong to the network. Should both marks be equal, everything goes to the first family.
    const int family = item.mark == uMark ? 0 : item.mark == vMark ? 1 : -1;
    if (family < 0)
      continue;
    Feature* f = FeatureOfUnknown(item.object.get());
    Sketch* sk = f ? SketchOfUnknown(f->sketch.get()) : nullptr;
    if (!sk)
      continue;
    // The edges are in model space, so curves from sketches on different planes can be compared
    // and meet each other. Construction geometry does not count towards the one curve allowed.
    const auto edges = ProfileEdges(*sk);
    if (edges.size() != 1)
      return fail("Each sketch of the network must hold one curve.");
    double t0 = 0, t1 = 0;
    Handle(Geom_Curve) c = BRep_Tool::Curve(edges[0], t0, t1);
    if (c.IsNull())
      return fail("A sketch of the network holds no curve.");
    // The edge's curve may reach beyond the edge, as a line does without end. Trimming passes on
    // just the part that was drawn.
    families[family].push_back(new Geom_TrimmedCurve(c, t0, t1));
  }
  return Guarded([&]() -> HRESULT {
    const NetBlendResult r = BuildNetBlend(families[0], families[1], tolerance);
    if (!r.ok)
      return fail(r.reason);
    // The surface already exists at this point. A failed blend leaves both the sketch being edited
    // and the feature tree as they were, and passes on its reason.
    EndActiveSketch();
    Feature* f = AddShapeFeature(L"NetBlend", L"NetBlend", Held(r.face));
    if (made)
      *made = f;
    return S_OK;
  });
}

// --- the NetBlend feature through the feature tree ------------------------------

HRESULT Document::SetNetBlendCurveOption(long direction, long curve, long condition, double start, double end,
                                         long reserved, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  if (kind != kDocPart)
    return E_FAIL;
  // Only the whole curve without a tangency condition is modelled: other
  // options are refused, not ignored.
  if ((direction != 0 && direction != 1) || curve < 0 || condition != 0 || reserved != -1 || start != 0.0 ||
      end != 1.0)
    return E_INVALIDARG;
  auto& list = netBlendCurves[static_cast<std::size_t>(direction)];
  // A curve set twice is listed once. InsertNetBlend compares the length of the list with the
  // number of curves, so a duplicate would spoil the count.
  if (std::find(list.begin(), list.end(), curve) == list.end())
    list.push_back(curve);
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT Document::SetNetBlendDirectionOption(long direction, long option, long a, long b, long c, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  if (kind != kDocPart)
    return E_FAIL;
  if ((direction != 0 && direction != 1) || option != 32 || a != 0 || b != 0 || c != 0)
    return E_INVALIDARG;
  // Just a flag: InsertNetBlend refuses to run until it is set for both directions.
  netBlendDirectionSet[static_cast<std::size_t>(direction)] = true;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT Document::InsertNetBlend(long directions, long uCount, long vCount, long a, double tolerance, long b, long c,
                                 long d, long e, long f, double g, double h, long i, long j, long k, long l, double m,
                                 long n, double o, long p, IKestoraFeature** feature, BSTR* reason)
{
  if (feature)
    *feature = nullptr;
  if (reason)
    *reason = nullptr;
  // The options of one insertion do not carry over to the next.
  const auto curves = netBlendCurves;
  const auto directionSet = netBlendDirectionSet;
  // Cleared before the first check, so a refused insertion uses up the options as well, and the
  // caller must set them again before another try.
  netBlendCurves = {};
  netBlendDirectionSet = {};
  const auto refuse = [&](const std::string& why) {
    if (reason)
      OutBstr(std::wstring(why.begin(), why.end()), reason);  // the reasons are plain ASCII
    return E_FAIL;
  };
  if (kind != kDocPart)
    return refuse("Only a part holds surfaces.");
  // One fixed set of option values is accepted. The tolerance may be any finite number here and is
  // passed on to the blend.
  if (directions != 2 || a != 0 || b != 0 || c != -1 || d != -1 || e != -1 || f != 0 || g != -1.0 || h != -1.0 ||
      i != 0 || j != -1 || k != 0 || l != 0 || m != -1.0 || n != 0 || o != 0.0 || p != -1 || !std::isfinite(tolerance))
    return refuse("These boundary surface options are not supported.");
  // The marked sketches of each family, as the caller counted them.
  long marked[2] = {0, 0};
  // Counts just the sketch features, as the insertion below does, and with the same marks: 2 for
  // the first family and 1 for the second.
  for (const auto& item : selection) {
    Feature* ft = FeatureOfUnknown(item.object.get());
    if (!ft || !SketchOfUnknown(ft->sketch.get()))
      continue;
    if (item.mark == 2)
      ++marked[0];
    else if (item.mark == 1)
      ++marked[1];
  }
  if (marked[0] != uCount || marked[1] != vCount)
    return refuse("The selected sketches do not match the curve counts of the boundary surface.");
  // Every curve of a family needs its option, and each family its direction option.
  const long counts[2] = {vCount, uCount};  // direction 0: second family, 1: first
  // The listed indices are distinct and not negative, so a list of the right length with each
  // index below the count must name every curve. For three curves, 0, 1, 2 passes, while 0, 1, 3
  // has the right length but fails on the 3.
  for (std::size_t dir = 0; dir < 2; ++dir) {
    if (!directionSet[dir] || static_cast<long>(curves[dir].size()) != counts[dir])
      return refuse("The curve options of the boundary surface are incomplete.");
    for (long idx : curves[dir])
      if (idx >= counts[dir])
        return refuse("The curve options of the boundary surface are incomplete.");
  }
  Feature* made = nullptr;
  std::string why;
  // The marks are passed in the same order as they were counted above: 2 first, then 1. Changing
  // one place without the other would exchange the families after the counts had been checked.
  const HRESULT hr = InsertNetBlendFromMarkedSketches(2, 1, tolerance, &made, &why);
  if (hr != S_OK || !made)
    return refuse(why.empty() ? std::string("The boundary surface could not be made.") : why);
  if (feature)
    Ref<IKestoraFeature>(made).CopyTo(feature);
  return S_OK;
}

}  // namespace kestora
