// The host's geometry on OpenCASCADE: curves, surfaces, bodies and their
// faces, edges and vertices as the interfaces hand them out, the modeler, and
// the conversions between spline blocks and OpenCASCADE's B-splines.
#pragma once

#include "objects.h"

#include <BRepTopAdaptor_FClass2d.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Vertex.hxx>
#include <Standard_Failure.hxx>

#include <memory>
#include <new>
#include <optional>
#include <string>

namespace kestora {

struct HostShape
{
  TopoDS_Shape shape;
};

// Spline blocks (the layout of kestora.h) to B-splines and back. The parsers
// refuse wrong counts, knots that do not increase, non-finite numbers and
// weights that are not positive, with the reason in *error.
struct CurveBlockInput
{
  std::vector<long> header;  // dimension, order, count, periodic
  std::vector<double> knots, points;
};
Handle(Geom_BSplineCurve) CurveFromBlock(const CurveBlockInput& in, std::string* error);
struct SurfaceBlockInput
{
  std::vector<long> header;  // U order, V order, V count, U count, U periodic, V periodic, dimension, 0
  std::vector<double> uKnots, vKnots, points;
};
Handle(Geom_BSplineSurface) SurfaceFromBlock(const SurfaceBlockInput& in, std::string* error);
// The packed read-back blocks (two 32-bit integers to a double).
std::vector<double> CurveBlock(const Handle(Geom_BSplineCurve)& curve, bool periodicFlag);
std::vector<double> SurfaceBlock(const Handle(Geom_BSplineSurface)& surface, bool uPeriodic, bool vPeriodic);
// Integers of a VARIANT array (VT_I4, VT_I2 or VT_R8 elements).
std::vector<long> LongsFromVariant(const VARIANT& v);

class Curve : public IKestoraCurve, public RefCounted
{
public:
  Curve(Handle(Geom_Curve) c, double t0, double t1, bool periodicFlag = false)
      : curve(std::move(c)), first(t0), last(t1), periodic(periodicFlag)
  {
  }
  KESTORA_IUNKNOWN_IMPL()
  HRESULT IsSplineCurve(VARIANT_BOOL* spline) override;
  HRESULT QuerySplineDataSize(long a, long b, long* size) override;
  HRESULT ReadSplineData(long size, double* data) override;
  HRESULT QueryLength(double t0, double t1, double* length) override;
  HRESULT QueryEndParams(VARIANT* params) override;
  HRESULT QueryParamAtPoint(double x, double y, double z, double* t) override;
  HRESULT Evaluate(double t, VARIANT* values) override;
  HRESULT IsCircle(VARIANT_BOOL* circle) override;
  HRESULT ReadCircleData(VARIANT* data) override;
  HRESULT IsEllipse(VARIANT_BOOL* ellipse) override;
  HRESULT ReadEllipseData(VARIANT* data) override;

  Handle(Geom_Curve) curve;  // the basis curve, used between first and last
  double first, last;
  bool periodic;

private:
  void* FindInterface(const IID& iid);
  std::vector<double> Block() const;
};

class Surface : public IKestoraSurface, public RefCounted
{
public:
  explicit Surface(Handle(Geom_Surface) s, bool uPeriodicFlag = false, bool vPeriodicFlag = false)
      : surface(std::move(s)), uPeriodic(uPeriodicFlag), vPeriodic(vPeriodicFlag)
  {
  }
  KESTORA_IUNKNOWN_IMPL()
  HRESULT IsSplineSurface(VARIANT_BOOL* spline) override;
  HRESULT QueryParamRange(VARIANT* range) override;
  HRESULT ReadSplineDataVariant(long a, long b, VARIANT range, double tolerance, long* sense,
                                VARIANT* data) override;
  HRESULT QuerySplineDataSize(long a, long b, VARIANT box, double tolerance, long* sense, long* size) override;
  HRESULT ReadSplineData(long size, double* data) override;
  HRESULT QueryParamInfo(double* info) override;
  HRESULT Evaluate(double u, double v, long a, long b, VARIANT* values) override;

  // The B-spline form within the box (the whole surface when empty).
  std::vector<double> Block(const std::vector<double>& box) const;

  Handle(Geom_Surface) surface;
  bool uPeriodic, vPeriodic;
  std::vector<double> pending;  // the block of the last size query

private:
  void* FindInterface(const IID& iid);
};

class Body;

class Vertex : public IKestoraVertex, public IKestoraEntity, public RefCounted
{
public:
  explicit Vertex(const TopoDS_Vertex& v, Document* doc = nullptr) : vertex(v), doc(doc) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT ReadPosition(VARIANT* xyz) override;
  // IKestoraEntity: selection in the document the vertex was picked in.
  HRESULT Select(VARIANT_BOOL append, VARIANT_BOOL* ok) override;
  HRESULT Deselect(VARIANT_BOOL* ok) override;
  TopoDS_Vertex vertex;
  Ref<Document> doc;  // none for a vertex read from geometry, not picked

private:
  void* FindInterface(const IID& iid);
};

class Edge : public IKestoraEdge, public RefCounted
{
public:
  explicit Edge(const TopoDS_Edge& e) : edge(e) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT QueryCurve(IKestoraCurve** curve) override;
  HRESULT QueryCurveParams(VARIANT* params) override;
  HRESULT Evaluate(double t, VARIANT* xyz) override;
  HRESULT QueryFirstVertex(IKestoraVertex** vertex) override;
  HRESULT QueryLastVertex(IKestoraVertex** vertex) override;
  TopoDS_Edge edge;

private:
  void* FindInterface(const IID& iid);
};

// The closest point on a trimmed face: the projection onto the surface when
// it falls inside the face, otherwise the nearest point of its boundary.
class FaceProjector
{
public:
  explicit FaceProjector(const TopoDS_Face& face);
  struct Result
  {
    bool found = false;
    gp_Pnt point;
    double u = 0, v = 0;
  };
  Result Project(const gp_Pnt& p);

private:
  TopoDS_Face m_face;
  Handle(Geom_Surface) m_surface;
  double m_u0 = 0, m_u1 = 0, m_v0 = 0, m_v1 = 0;
  // Samples of the face (inside its trim) that seed a Newton search.
  struct Sample
  {
    gp_Pnt p;
    double u, v;
  };
  std::vector<Sample> m_samples;
  std::unique_ptr<BRepTopAdaptor_FClass2d> m_classifier;
  bool Refine(const gp_Pnt& p, double& u, double& v, gp_Pnt& at) const;
  // Whether the surface point `at` at (u, v) lies on the face: inside its
  // trim, or on the trim within the modeler's tolerance.
  bool OnFace(double u, double v, const gp_Pnt& at);
  struct BoundaryEdge;
  std::vector<std::shared_ptr<BoundaryEdge>> m_edges;
};

class Face : public IKestoraFace, public RefCounted
{
public:
  Face(Body* owner, int faceIndex);
  KESTORA_IUNKNOWN_IMPL()
  HRESULT QueryFaceParamBox(VARIANT* box) override;
  HRESULT QueryFaceSurface(IKestoraSurface** surface) override;
  HRESULT QueryFaceNormal(VARIANT* normal) override;
  HRESULT CountFaceEdges(long* count) override;
  HRESULT ListFaceEdges(long count, IKestoraEdge** edges) override;
  HRESULT ClosestPoint(double x, double y, double z, VARIANT* result) override;
  HRESULT QuerySense(VARIANT_BOOL* reversed) override;
  HRESULT QueryArea(double* area) override;
  HRESULT QueryBox(VARIANT* box) override;
  HRESULT QueryBody(IKestoraBody** body) override;
  HRESULT QueryNextFace(IKestoraFace** next) override;

  Ref<Body> body;
  int index;  // 1-based in the body's face map
  TopoDS_Face face;

private:
  void* FindInterface(const IID& iid);
  std::unique_ptr<FaceProjector> m_projector;  // made on the first closest-point query
};

class Body : public IKestoraBody, public RefCounted
{
public:
  explicit Body(const TopoDS_Shape& s);
  KESTORA_IUNKNOWN_IMPL()
  HRESULT QueryBodyKind(long* kind) override;
  HRESULT QueryFirstFace(IKestoraFace** face) override;
  HRESULT CountFaces(long* count) override;
  HRESULT ListFaces(VARIANT* faces) override;
  HRESULT QueryDisplayState(long* shown) override;
  HRESULT QueryName(BSTR* name) override;
  HRESULT QueryShown(VARIANT_BOOL* shown) override;
  HRESULT SetHidden(VARIANT_BOOL hidden) override;

  TopoDS_Shape shape;
  TopTools_IndexedMapOfShape faces;
  // The feature whose shape this body is (not counted; cleared when the
  // feature goes); null for a body no feature holds yet.
  Feature* feature = nullptr;

private:
  void* FindInterface(const IID& iid);
};

class Modeler : public IKestoraModeler, public IKestoraModelerOptions, public RefCounted
{
public:
  KESTORA_IUNKNOWN_IMPL()
  HRESULT MakeSplineCurve(VARIANT header, VARIANT knots, VARIANT points, IKestoraCurve** curve) override;
  HRESULT MakeSplineSurface(VARIANT header, VARIANT uKnots, VARIANT vKnots, VARIANT points,
                            IKestoraSurface** surface) override;
  HRESULT MakeSheetFromSurface(IKestoraSurface* surface, VARIANT box, IKestoraBody** sheet) override;
  HRESULT MakeConeBody(VARIANT values, IKestoraBody** body) override;
  HRESULT MakeCylinderBody(VARIANT values, IKestoraBody** body) override;
  HRESULT MakeSphereSurface(VARIANT centre, VARIANT axis, VARIANT reference, double radius,
                            IKestoraSurface** surface) override;
  HRESULT KnitSheets(long count, IKestoraBody** sheets, long options, double tolerance, long* made,
                     VARIANT* bodies, VARIANT* errors) override;
  HRESULT JoinSheets(long count, IKestoraBody** sheets, long options, long* made, VARIANT* bodies,
                     VARIANT* errors) override;
  HRESULT SetBatchMode(VARIANT_BOOL batch) override;
  HRESULT SwapOption(long value, long* previous) override;

  bool batch = false;
  long option = 0;

private:
  void* FindInterface(const IID& iid);
};

// Whether the shape passes OpenCASCADE's validity check.
bool ShapeIsValid(const TopoDS_Shape& shape);
// Triangles for drawing the shape's faces that have none (hostgeometry.cpp):
// a face over the whole of a B-spline surface gets the surface's own
// parameter grid, any other face the mesher's triangles within `deflection`.
void TriangulateForDrawing(const TopoDS_Shape& shape, double deflection);
// The host object T behind an interface pointer of ours that answers I
// (null for others).
template <class T, class I>
T* ObjectBehind(IUnknown* object, const IID& iid)
{
  auto i = QueryAs<I>(object, iid);
  return i ? static_cast<T*>(i.get()) : nullptr;
}
inline Body* AsBody(IUnknown* object) { return ObjectBehind<Body, IKestoraBody>(object, IID_IKestoraBody); }
inline Surface* AsSurface(IUnknown* object) { return ObjectBehind<Surface, IKestoraSurface>(object, IID_IKestoraSurface); }
inline Curve* AsCurve(IUnknown* object) { return ObjectBehind<Curve, IKestoraCurve>(object, IID_IKestoraCurve); }

// Runs OpenCASCADE work; its exceptions become a failure code.
template <class F>
HRESULT Guarded(F&& work)
{
  try {
    return work();
  } catch (const Standard_Failure&) {
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// A list's size through an out pointer.
inline HRESULT CountTo(std::size_t size, long* count)
{
  if (!count)
    return E_POINTER;
  *count = static_cast<long>(size);
  return S_OK;
}
// Objects of ours (held by Ref) handed out as VT_ARRAY|VT_UNKNOWN of their interface I.
template <class I, class Items>
HRESULT ListTo(const Items& items, VARIANT* out)
{
  std::vector<IUnknown*> raw;
  raw.reserve(items.size());
  for (const auto& item : items)
    raw.push_back(static_cast<I*>(item.get()));
  return UnknownsToVariant(raw, out);
}
// The sewing step of KnitSheets on shapes: the sewn result split into its
// shells (solids where a shell closes), and the indices of sheets left out.
std::vector<TopoDS_Shape> SewSheets(const std::vector<TopoDS_Shape>& sheets, double tolerance,
                                    std::vector<long>* leftOut);
// A segment's curve in sketch coordinates (null when degenerate).
Handle(Geom_Curve) SegmentCurve(const SketchSegment& segment, double* t0, double* t1);
// The segment as a model-space edge of its sketch.
std::optional<TopoDS_Edge> SegmentEdge(const SketchSegment& segment);

// Part-file forms of shapes (OpenCASCADE's own text format).
std::string ShapeToText(const TopoDS_Shape& shape);
bool ShapeFromText(const std::string& text, TopoDS_Shape& shape);

// A number of a part file's host record: std::invalid_argument or
// std::out_of_range when it is no number, std::domain_error when it is not
// finite (a damaged record, never loaded as if it were sound).
double RecordNumber(const std::string& text);

// The bodies of a part as one compound (for export and drawing).
TopoDS_Shape PartShapes(const Document& doc, bool withCurves);

}  // namespace kestora
