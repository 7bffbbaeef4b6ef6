// The host's own objects behind the interfaces of kestora/kestora.h.
#pragma once

#include "comutil.h"
#include "largebuffer.h"
#include "kestora/kestora.h"
#include "kestora/offscreen.h"
#include "kestora/partfile.h"
#include "kestora/section.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestora {

// A named stream as a document keeps it: bytes in memory (shared with the
// streams open for reading them), or a stream of the part file the document
// was opened from, read from there when it is asked for.
struct StoredStream
{
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::shared_ptr<const PartArchive> archive;
  std::size_t index = 0;
};

class App;
class Document;
class Feature;
class Sketch;
// An OpenCASCADE shape held by a feature (geometry.h defines it).
struct HostShape;

// ---------------------------------------------------------------------------
// Event source: one connection point of a dispatch event interface. Events
// are delivered synchronously, inside the host call that causes them.
// ---------------------------------------------------------------------------
class EventSource : public IConnectionPoint, public RefCounted
{
public:
  EventSource(const IID& iid, IConnectionPointContainer* owner) : m_iid(iid), m_owner(owner) {}
  KESTORA_IUNKNOWN_IMPL()

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  // Invokes `id` on every advised sink; args in call order (owned, cleared
  // here).  The first failure a sink answers, S_OK when none failed (a sink
  // without a handler for the event does not count).
  HRESULT Fire(DISPID id, std::vector<VARIANT> args = {});
  std::size_t SinkCount() const { return m_sinks.size(); }
  // The source is gone: every sink is released.
  void DropAll() { m_sinks.clear(); }
  const IID& Iid() const { return m_iid; }
  void Detach() { m_owner = nullptr; }

private:
  void* FindInterface(const IID& iid);
  IID m_iid;
  IConnectionPointContainer* m_owner;  // not counted: the owner holds us
  std::vector<std::pair<DWORD, Ref<IDispatch>>> m_sinks;
  DWORD m_nextCookie = 1;
};

// ---------------------------------------------------------------------------
// Math objects.
// ---------------------------------------------------------------------------
using Matrix16 = std::array<double, 16>;  // ReadArrayData layout

Matrix16 IdentityTransform();
Matrix16 InvertTransform(const Matrix16& m);
std::array<double, 3> ApplyToPoint(const Matrix16& m, const std::array<double, 3>& p);
std::array<double, 3> ApplyToVector(const Matrix16& m, const std::array<double, 3>& v);

class MathTransform : public IKestoraMathTransform, public RefCounted
{
public:
  explicit MathTransform(const Matrix16& m) : data(m) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT ReadArrayData(VARIANT* out) override;
  HRESULT Inverted(IKestoraMathTransform** inverse) override;
  Matrix16 data;

private:
  void* FindInterface(const IID& iid);
};

class MathPoint : public IKestoraMathPoint, public IKestoraMathVector, public RefCounted
{
public:
  MathPoint(const std::array<double, 3>& p, bool isVector) : xyz(p), vector(isVector) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT ApplyTransform(IKestoraMathTransform* transform, IKestoraMathPoint** result) override;
  HRESULT ApplyTransform(IKestoraMathTransform* transform, IKestoraMathVector** result) override;
  HRESULT ReadCoordinates(VARIANT* out) override;
  std::array<double, 3> xyz;
  bool vector;

private:
  void* FindInterface(const IID& iid);
};

class GeometryFactory : public IKestoraGeometryFactory, public RefCounted
{
public:
  KESTORA_IUNKNOWN_IMPL()
  HRESULT NewPoint(VARIANT xyz, IKestoraMathPoint** point) override;
  HRESULT NewVector(VARIANT xyz, IKestoraMathVector** vector) override;
  HRESULT NewTransform(VARIANT data, IKestoraMathTransform** transform) override;

private:
  void* FindInterface(const IID& iid);
};

// ---------------------------------------------------------------------------
// Features.
// ---------------------------------------------------------------------------
class Feature : public IKestoraFeature,
                public IKestoraEntity,
                public IKestoraMacroDefinition,
                public IKestoraRefPlane,
                public IKestoraSketchView,
                public RefCounted
{
public:
  Feature(Document* doc, std::wstring kind, std::wstring name);
  ~Feature() override;  // geometry.cpp: the body handed out forgets its feature
  KESTORA_IUNKNOWN_IMPL()

  // IKestoraSketchView of a sketch feature: its sketch's segments.
  HRESULT CountSegments(long* count) override;
  HRESULT ListSegments(VARIANT* segments) override;

  // IKestoraFeature
  HRESULT QueryName(BSTR* name) override;
  HRESULT SetName(BSTR name) override;
  HRESULT QueryKindName(BSTR* kind) override;
  HRESULT SetTreeState(long what, VARIANT_BOOL state) override;
  HRESULT Select(VARIANT_BOOL append, long mark, VARIANT_BOOL* ok) override;
  HRESULT Deselect(VARIANT_BOOL* ok) override;
  HRESULT AttachChildFeature(IKestoraFeature* child, VARIANT_BOOL* ok) override;
  HRESULT SetMaterialValues(VARIANT values, long configOption, VARIANT configNames, VARIANT_BOOL* ok) override;
  HRESULT QueryMaterialValues(VARIANT* values) override;
  HRESULT QueryMacroDefinition(IKestoraMacroDefinition** definition) override;
  HRESULT QuerySuppressed(VARIANT_BOOL* suppressed) override;
  HRESULT SetSuppressed(VARIANT_BOOL suppressed) override;
  HRESULT QueryHidden(VARIANT_BOOL* hidden) override;
  HRESULT CountChildren(long* count) override;
  HRESULT ListChildren(VARIANT* features) override;
  HRESULT CountParents(long* count) override;
  HRESULT ListParents(VARIANT* features) override;
  HRESULT QueryNextFeature(IKestoraFeature** next) override;
  HRESULT QueryDisplayCode(long* code) override;
  HRESULT QueryComObject(IUnknown** object) override;
  HRESULT CountFaces(long* count) override;  // geometry.cpp
  HRESULT ListFaces(VARIANT* faces) override;
  HRESULT ListEdges(VARIANT* edges) override;  // geometry.cpp
  // IKestoraEntity
  HRESULT Select(VARIANT_BOOL append, VARIANT_BOOL* ok) override;
  // IKestoraMacroDefinition
  HRESULT SetIcons(long count, BSTR* paths) override;
  HRESULT QueryProgId(BSTR* progId) override;
  // IKestoraRefPlane
  HRESULT ReadPlaneData(VARIANT* data) override;
  HRESULT QueryPlaneTransform(IKestoraMathTransform** transform) override;

  Document* doc;               // owner; null once the document is gone
  std::wstring kind;           // "MacroFeature", "RefPlane", "Folder", "Origin"
  std::wstring name;
  std::wstring progId;         // macro features
  Ref<IUnknown> comObject;     // the add-in's object of a macro feature
  bool hidden = false;
  bool suppressed = false;
  bool expanded = false;
  bool deleted = false;        // in the undo list
  bool materialSet = false;
  std::array<double, 9> material{};
  std::vector<std::wstring> icons;
  std::uint32_t persistId = 0;
  Feature* parent = nullptr;   // folder or parent feature (not counted)
  std::array<double, 12> plane{};  // reference planes: origin, x axis, y axis, normal
  std::wstring validation;         // what the add-in's validation last said
  // Host geometry: the shape of a body, surface or curve feature, and the
  // sketch of a sketch feature (its IKestoraSketch).
  std::shared_ptr<const HostShape> shape;
  Ref<IUnknown> sketch;
  // The body the feature's faces are handed out on, and the shape it was made of.
  Ref<IUnknown> faceBody;
  std::shared_ptr<const HostShape> facesOf;

private:
  void* FindInterface(const IID& iid);
};

// ---------------------------------------------------------------------------
// Model views.
// ---------------------------------------------------------------------------
class ModelView;

// The view's window: a child of the main frame that the add-in may
// subclass and post to (window.cpp).
HWND CreateViewWindow(ModelView* view);
HWND CreateHostFrame();
void DestroyViewWindow(HWND window);

class ModelView : public IKestoraModelView,
                  public IKestoraViewDisplay,
                  public IConnectionPointContainer,
                  public RefCounted
{
public:
  ModelView(Document* doc, int width, int height);
  ~ModelView() override;
  KESTORA_IUNKNOWN_IMPL()

  HRESULT EnableGraphicsUpdate(VARIANT_BOOL enable) override;
  HRESULT QueryGraphicsUpdate(VARIANT_BOOL* enabled) override;
  HRESULT QueryWindow(HWND* window) override;
  HRESULT QueryDisplayState(long* state) override;
  HRESULT SetDisplayState(long state) override;
  HRESULT QueryTransform(IKestoraMathTransform** transform) override;
  HRESULT QueryOrientation(IKestoraMathTransform** orientation) override;
  HRESULT QueryTranslation(IKestoraMathVector** translation) override;
  HRESULT QueryScale(double* scale) override;
  HRESULT ShowOrientation(long code) override;
  HRESULT RotateAboutCentre(double angleX, double angleY) override;
  HRESULT Redraw() override;
  HRESULT QueryNextView(IKestoraModelView** next) override;
  HRESULT SetOrientation(IKestoraMathTransform* orientation) override;
  HRESULT SetTranslation(IKestoraMathVector* translation) override;
  HRESULT SetScale(double scale) override;
  HRESULT TranslateBy(double dx, double dy) override;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
  // IKestoraViewDisplay
  HRESULT QueryDisplayMode(long* mode) override;
  HRESULT SetDisplayMode(long mode) override;

  // View > Zoom by a factor about the view centre, pan by window pixels
  // (right and down positive), rotate by degrees about the view's vertical
  // and horizontal axes.  Each redraws.
  bool Zoom(double factor);
  void Pan(double dxPixels, double dyPixels);
  void Rotate(double degreesAboutVertical, double degreesAboutHorizontal);

  // Draws host content, then lets the add-in draw (repaint and overlay events).
  bool Draw();
  bool Render(int width, int height, std::vector<std::uint8_t>& rgba);
  // Zoom to fit: the document's model extent fills the view, the orientation
  // kept. A document with nothing to frame gets the scale of a new view.
  // Until the view is zoomed, panned or turned, a view drawn at another size
  // frames the same extent at that size.
  void ZoomToFit();
  void Close();  // view destroyed: event, sinks dropped

  Document* doc;
  Ref<EventSource> events;
  OffscreenSurface surface;
  HWND window = nullptr;
  Matrix16 orientation;        // rotation only
  std::array<double, 3> translation{0, 0, 0};
  double scale = 1.0;
  // The model extent across and up the view that the last zoom to fit
  // framed; empty once the view is zoomed, panned or turned.
  std::optional<std::array<double, 2>> fittedSpan;
  // View > Perspective: the eye at a finite distance in front of the view's
  // centre; the scale holds at the centre's depth.
  bool perspective = false;
  bool graphicsUpdate = true;
  long displayState = 1;
  long displayMode = kDisplayShaded;
  int repaints = 0;

private:
  void* FindInterface(const IID& iid);
  void FitScale();  // the scale that frames fittedSpan at the surface's size
};

// ---------------------------------------------------------------------------
// Documents (one object answers the document's interfaces, its feature
// manager, selection list and configuration manager).
// ---------------------------------------------------------------------------
class Configuration : public IKestoraConfiguration, public RefCounted
{
public:
  explicit Configuration(std::wstring n) : name(std::move(n)) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT QueryName(BSTR* out) override { return OutBstr(name, out); }
  std::wstring name;
  // Hidden state of the features' geometry in this configuration, by
  // persist id, as it stood when the configuration was last left; a
  // feature made since keeps the state it has.
  std::map<std::uint32_t, bool> hidden;

private:
  void* FindInterface(const IID& iid);
};

// A part placed in an assembly.
class Component : public IKestoraComponent, public RefCounted
{
public:
  Component(Document* model, const Matrix16& placement) : model(model), placement(placement) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT QueryModelDocument(IKestoraDoc** doc) override;
  HRESULT QueryTransform(IKestoraMathTransform** transform) override;
  Ref<Document> model;
  Matrix16 placement;

private:
  void* FindInterface(const IID& iid);
};

// A sketch: planar on a reference plane or planar face, or 3D. It keeps its
// points and segments in sketch coordinates.
class SketchPoint : public IKestoraSketchPoint, public RefCounted
{
public:
  explicit SketchPoint(const std::array<double, 3>& p) : xyz(p) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT ReadCoordinates(VARIANT* out) override;
  HRESULT MarkPoint(long mark, VARIANT_BOOL* ok) override;
  std::array<double, 3> xyz;  // sketch coordinates
  long mark = 0;

private:
  void* FindInterface(const IID& iid);
};

// One segment of a sketch: a line, a circular arc (or circle), an ellipse
// (or elliptical arc) or a spline, in sketch coordinates.
class SketchSegment : public IKestoraSketchSegment,
                      public IKestoraSketchLine,
                      public IKestoraSketchArc,
                      public IKestoraSplineSegment,
                      public RefCounted
{
public:
  enum Kind : long { kLine = 0, kArc = 1, kOther = 3 };
  enum Shape { Line, Arc, Ellipse, Spline };
  KESTORA_IUNKNOWN_IMPL()
  HRESULT QuerySegmentKind(long* kind) override;
  HRESULT QueryLength(double* length) override;
  HRESULT QueryCurve(IKestoraCurve** curve) override;
  HRESULT QueryOwnerSketch(IKestoraSketch** sketch) override;
  HRESULT SetConstructionFlag(long construction, VARIANT_BOOL* ok) override;
  HRESULT QueryFromPoint(IKestoraSketchPoint** point) override;
  HRESULT QueryToPoint(IKestoraSketchPoint** point) override;
  HRESULT QueryCentrePoint(IKestoraSketchPoint** point) override;
  HRESULT QueryArcRadius(double* radius) override;
  HRESULT IsFullCircle(VARIANT_BOOL* full) override;
  HRESULT QueryTurnAxis(VARIANT* axis) override;
  HRESULT CountSplinePoints(long* count) override;
  HRESULT ListSplinePoints(VARIANT* points) override;

  Shape shape = Line;
  Sketch* sketch = nullptr;  // owner (not counted)
  bool construction = false;
  bool full = false;         // circle or whole ellipse
  Ref<SketchPoint> from, to, centre;
  std::array<double, 3> axis{0, 0, 1};  // arcs: the turning axis; ellipses: the major-axis point
  std::array<double, 3> minor{};        // ellipses: the minor-axis point
  double radius = 0.0;
  // Splines: the block as drawn (dimension 3, order, count, periodic; knots; poles).
  std::array<long, 4> header{};
  std::vector<double> knots, poles;
  std::vector<Ref<SketchPoint>> splinePoints;

private:
  void* FindInterface(const IID& iid);
};

class Sketch : public IKestoraSketch, public IKestoraSketchView, public RefCounted
{
public:
  explicit Sketch(Feature* plane);  // on a reference plane
  Sketch(const Matrix16& toModel, bool is3d, long referenceKind, Ref<IUnknown> reference);
  KESTORA_IUNKNOWN_IMPL()
  HRESULT QueryReference(long* kind, IUnknown** reference) override;
  HRESULT QueryModelToSketch(IKestoraMathTransform** transform) override;
  HRESULT QueryOrientationFlag(VARIANT_BOOL* is3d) override;
  HRESULT QuerySectionBlockFlag(long* blocked) override;
  HRESULT InsertPoint(double x, double y, double z, IKestoraSketchPoint** point) override;
  HRESULT CountSegments(long* count) override;
  HRESULT ListSegments(VARIANT* segments) override;

  // Model point into the sketch (projected onto a planar sketch's plane) and back.
  std::array<double, 3> ToSketch(const std::array<double, 3>& model) const;
  std::array<double, 3> ToModel(const std::array<double, 3>& local) const;

  Ref<Feature> plane;       // the reference plane, when on one
  Matrix16 toModel;         // sketch to model
  bool is3d = false;
  long referenceKind = kSelRefPlane;
  Ref<IUnknown> reference;  // the reference plane or planar face
  Feature* feature = nullptr;  // the sketch's feature (not counted)
  std::vector<Ref<SketchPoint>> points;
  std::vector<Ref<SketchSegment>> segments;

private:
  void* FindInterface(const IID& iid);
};

class Page;
class PageControl;

struct SelectedItem
{
  Ref<IUnknown> object;  // the feature's IKestoraFeature
  long kind = 0;
  long mark = 0;
  // The page's selection box the item was picked into, if any.
  Ref<PageControl> box;
};

// A new document's lights: an ambient light and two directional lights, the
// first from the viewer (lights.cpp).
std::vector<KestoraLight> DefaultLights();

class Document : public IKestoraDoc,
                 public IKestoraPartDoc,
                 public IKestoraAssemblyDoc,
                 public IKestoraDrawingDoc,
                 public IKestoraDocExtension,
                 public IKestoraDocExtra,
                 public IKestoraDocLights,
                 public IKestoraSectionView,
                 public IKestoraFeatureManager,
                 public IKestoraSelectionList,
                 public IKestoraConfigurationManager,
                 public IKestoraFeatureTree,
                 public IConnectionPointContainer,
                 public IDispatch,
                 public RefCounted
{
public:
  Document(App* app, long kind, std::wstring title);
  ~Document() override;
  KESTORA_IUNKNOWN_IMPL()

  // IKestoraDoc
  HRESULT QueryKind(long* kind) override;
  HRESULT QueryTitle(BSTR* title) override;
  HRESULT QueryPath(BSTR* path) override;
  HRESULT QueryNextDocument(IKestoraDoc** next) override;
  HRESULT QueryActiveView(IKestoraModelView** view) override;
  HRESULT QueryFirstView(IKestoraModelView** view) override;
  HRESULT QuerySelectionList(IKestoraSelectionList** list) override;
  HRESULT QueryFeatureManager(IKestoraFeatureManager** manager) override;
  HRESULT QueryExtension(IKestoraDocExtension** extension) override;
  HRESULT QueryActiveSketch(IKestoraSketch** sketch) override;
  HRESULT QueryBlockingFlag(VARIANT_BOOL* blocking) override;
  HRESULT QueryEditState(long* state) override;
  HRESULT QueryLockFlag(VARIANT_BOOL* locked) override;
  HRESULT QueryStateFlag(VARIANT_BOOL* flag) override;
  HRESULT SetStateFlag(VARIANT_BOOL* ok) override;
  HRESULT OpenNamedStream(BSTR name, long mode, IUnknown** stream) override;
  HRESULT CloseNamedStream(BSTR name) override;
  HRESULT QueryLengthUnit(long* unit) override;
  HRESULT SetLengthUnit(long unit) override;
  HRESULT QueryConfigurationManager(IKestoraConfigurationManager** manager) override;
  HRESULT QueryConfigurationByName(BSTR name, IKestoraConfiguration** configuration) override;
  HRESULT ClearSelection(long notify) override;
  HRESULT ClearSelectionQuiet() override;
  HRESULT DeleteSelection(VARIANT_BOOL* ok) override;
  HRESULT Rebuild(long options, VARIANT_BOOL* ok) override;
  HRESULT Refresh() override;
  HRESULT RefreshAll() override;
  HRESULT FeatureAtPosition(long index, IKestoraFeature** feature) override;
  HRESULT ReadSettingNumber(long setting, long* value) override;
  HRESULT ShowNamedView(BSTR name, long options) override;
  HRESULT AfterNamedView() override;
  HRESULT ShowReferencePlanes() override;
  HRESULT HideReferencePlanes() override;
  HRESULT InsertPlaneThroughPoints(VARIANT p0, VARIANT p1, VARIANT p2, long options, IKestoraFeature** plane) override;
  HRESULT QuerySketchSwitchA(VARIANT_BOOL* value) override;
  HRESULT SetSketchSwitchA(VARIANT_BOOL value) override;
  HRESULT QuerySketchSwitchB(VARIANT_BOOL* value) override;
  HRESULT SetSketchSwitchB(VARIANT_BOOL value) override;
  HRESULT PrepareSketchInsert(long mode) override;
  HRESULT FinishSketchInsert() override;
  HRESULT OpenPlaneSketch(long options) override;
  HRESULT StartSpaceSketch() override;
  HRESULT QuerySketchOptions(IKestoraSketchOptions** options) override;
  HRESULT ResetEntityInput(long options) override;
  HRESULT DrawLine(double x0, double y0, double z0, double x1, double y1, double z1,
                   IKestoraSketchSegment** segment) override;
  HRESULT DrawCircle(double cx, double cy, double cz, double radius, IKestoraSketchSegment** segment) override;
  HRESULT DrawArc(double cx, double cy, double cz, double x0, double y0, double z0, double x1, double y1, double z1,
                  short direction, IKestoraSketchSegment** segment) override;
  HRESULT DrawEllipse(double cx, double cy, double cz, double ax, double ay, double az, double bx, double by,
                      double bz, IKestoraSketchSegment** segment) override;
  HRESULT DrawEllipticalArc(double cx, double cy, double cz, double ax, double ay, double az, double bx, double by,
                            double bz, double ex, double ey, double ez, double sx, double sy, double sz,
                            IKestoraSketchSegment** segment) override;
  HRESULT DrawSpline(VARIANT header, VARIANT knots, VARIANT points, IKestoraSketchSegment** segment) override;
  HRESULT DrawPoint(double x, double y, double z, IKestoraSketchPoint** point) override;
  HRESULT DrawThreePointRectangle(double x0, double y0, double z0, double x1, double y1, double z1, double x2,
                                  double y2, double z2, long options, VARIANT_BOOL* ok) override;
  HRESULT AddPlanarSurface(VARIANT_BOOL* ok) override;
  HRESULT AddExtrudedSurface(VARIANT_BOOL singleDirection, VARIANT_BOOL flip, VARIANT_BOOL direction,
                             long endCondition1, long endCondition2, double depth1, double depth2,
                             VARIANT_BOOL draft1, VARIANT_BOOL draft2, VARIANT_BOOL draftOutward1,
                             VARIANT_BOOL draftOutward2, double draftAngle1, double draftAngle2,
                             VARIANT_BOOL offsetReverse1, VARIANT_BOOL offsetReverse2, VARIANT_BOOL translate1,
                             VARIANT_BOOL translate2) override;
  HRESULT AddRevolvedSurface(double angle, VARIANT_BOOL reverse, double angle2, long options) override;
  HRESULT AddSurfaceThroughSketches(long a, VARIANT_BOOL ruled, long c, double d, long e, long f) override;
  HRESULT AddCurveFeature(long count, VARIANT curves, long a, long b, long* unused,
                          IKestoraFeature** feature) override;
  HRESULT InsertAxisThroughPoints(VARIANT p0, VARIANT p1, IKestoraFeature** axis) override;
  HRESULT AddConfiguration(BSTR name, BSTR comment, BSTR alternateName, long options,
                           IKestoraConfiguration** configuration) override;
  HRESULT ShowConfiguration(BSTR name, VARIANT_BOOL* ok) override;
  HRESULT DeleteConfiguration(BSTR name, VARIANT_BOOL* ok) override;
  HRESULT QueryFeatureTree(IKestoraFeatureTree** tree) override;
  // IKestoraFeatureTree
  HRESULT EnableUpdate(VARIANT_BOOL enable) override;
  HRESULT HideSelectedBodies() override;
  HRESULT ShowSelectedBodies() override;
  HRESULT SetNetBlendCurveOption(long direction, long curve, long condition, double start, double end,
                                 long reserved, VARIANT_BOOL* ok) override;  // sketch.cpp
  HRESULT SetNetBlendDirectionOption(long direction, long option, long a, long b, long c,
                                     VARIANT_BOOL* ok) override;
  HRESULT InsertNetBlend(long directions, long uCount, long vCount, long a, double tolerance, long b, long c, long d,
                         long e, long f, double g, double h, long i, long j, long k, long l, double m, long n,
                         double o, long p, IKestoraFeature** feature, BSTR* reason) override;
  // IKestoraPartDoc
  HRESULT FindFeatureByName(BSTR name, IKestoraFeature** feature) override;
  HRESULT AddBodyFeature(IUnknown* body, long options, long merge, IKestoraFeature** feature) override;
  HRESULT ListBodies(long kind, long options, VARIANT* bodies) override;  // geometry.cpp
  // IKestoraAssemblyDoc
  HRESULT CountComponents(long topOnly, long* count) override;
  HRESULT ListComponents(long topOnly, VARIANT* components) override;
  // IKestoraDrawingDoc
  HRESULT QuerySheetCount(long* count) override;
  // IKestoraDocExtra
  HRESULT QueryOpenPageClass(BSTR* className) override;
  // IKestoraDocLights (lights.cpp)
  HRESULT QueryLightCount(long* count) override;
  HRESULT QueryLight(long index, KestoraLight* light) override;
  // IKestoraSectionView (lights.cpp)
  HRESULT QuerySectionActive(long* active) override;
  HRESULT QuerySectionPlane(long index, double point[3], double normal[3]) override;
  // IKestoraDocExtension
  HRESULT QueryLastFeature(IKestoraFeature** feature) override;
  HRESULT QueryPersistIdSize(IUnknown* object, long* size) override;
  HRESULT QueryPersistId(IUnknown* object, long size, VARIANT* bytes) override;
  HRESULT ObjectFromPersistId(long size, VARIANT bytes, long* status, IUnknown** object) override;
  HRESULT ClearAddinBox() override;
  HRESULT SetAddinBox(VARIANT p1, VARIANT p2) override;
  HRESULT BeginNamedStep() override;
  HRESULT EndNamedStep(BSTR name) override;
  HRESULT SelectByName(BSTR name, BSTR type, VARIANT point, VARIANT_BOOL append, long mark, IUnknown* callout,
                       long option, VARIANT_BOOL* ok) override;
  // IKestoraFeatureManager
  HRESULT InsertMacroFeature(BSTR baseName, BSTR progId, VARIANT r1, VARIANT r2, VARIANT r3, VARIANT r4, VARIANT r5,
                             VARIANT r6, VARIANT r7, VARIANT r8, VARIANT r9, long iconCount, VARIANT icons,
                             long options, IKestoraFeature** feature) override;
  HRESULT InsertFolder(long where, IKestoraFeature** folder) override;
  HRESULT EnableTreeUpdate(VARIANT_BOOL enable) override;
  HRESULT UpdateTree() override;
  HRESULT ResetTreeSelection(VARIANT_BOOL enable) override;
  HRESULT AddExtrusion(VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, long, long, double, double, VARIANT_BOOL,
                       VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, double, double, VARIANT_BOOL, VARIANT_BOOL,
                       VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, IKestoraFeature** feature) override;
  HRESULT ReorderFeature(IKestoraFeature* feature, IKestoraFeature* folder, VARIANT_BOOL* ok) override;
  // IKestoraSelectionList
  HRESULT QuerySelectedCount(long* count) override;
  HRESULT QuerySelectedKind(long index, long* kind) override;
  HRESULT QuerySelectedKindMarked(long index, long mark, long* kind) override;
  HRESULT QuerySelectedObject(long index, IUnknown** object) override;
  HRESULT SetSelectionMode(long mode) override;
  HRESULT EnableHostSelection(VARIANT_BOOL enable) override;
  // IKestoraConfigurationManager
  HRESULT QueryActiveConfiguration(IKestoraConfiguration** configuration) override;
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
  // IDispatch: documents travel in events as dispatch pointers; they have
  // no members by name.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

  // Host-side operations.
  HRESULT Fire(DISPID id, std::vector<VARIANT> args = {});
  // Configurations by name: the index, or configurations.size() for none.
  std::size_t ConfigurationIndex(const std::wstring& name) const;
  // Makes configuration `index` the active one: the features' hidden states
  // are kept for the one left and those of the one entered come back; the
  // add-ins hear of the change.
  void ActivateConfiguration(std::size_t index);
  // Deletes an inactive configuration; false with the reason otherwise.
  bool RemoveConfiguration(const std::wstring& name, std::string* error);
  // A feature whose geometry is a body or a sheet (not a curve or sketch).
  static bool IsBodyFeature(const Feature& f);
  // Hides or shows the bodies among the selected features; the add-ins hear
  // of it (kPartExtractionRefresh) when any state changed.  The number changed.
  int SetBodiesHidden(const std::vector<Feature*>& features, bool hidden);
  void AddDefaultFeatures();
  // The feature of that name in the tree (the first in tree order), through
  // an index of the names made again after the tree or a name changed.
  Feature* FindFeature(const std::wstring& name) const;
  void NamesChanged() { nameIndexValid = false; }
  std::wstring UniqueName(const std::wstring& base) const;
  void AddFeature(const Ref<Feature>& feature);
  bool SelectFeature(Feature* feature, bool append, long mark, bool notify);
  void Deselect(Feature* feature);
  // Records the selection box an object was just picked into.
  void NoteSelectionBox(IUnknown* object, PageControl* box);
  // Takes an object out of the selection. A box of the open page that held
  // it counts one item less, and the page hears of it.
  bool DeselectObject(IUnknown* object);
  bool IsSelected(const Feature* feature) const;
  bool Undo();  // takes back the newest undo step
  // The name of the step the next undo takes back ("" when there is none).
  std::wstring UndoStepName() const;
  // What zoom to fit frames: the host's own geometry and the box an add-in
  // gave for its data. False when there is nothing to frame.
  bool ModelExtent(std::array<double, 3>& low, std::array<double, 3>& high) const;
  // The record of the document as saved into `folder` (component paths are
  // written relative to it).
  std::string HostRecord(const std::filesystem::path& folder) const;
  bool LoadHostRecord(const std::string& record, std::string* error);
  void Close();  // document destroyed: events, views closed, features detached
  int AddinFeatureCount() const;
  // Host geometry (sketch.cpp, geometry.cpp).
  // Opens a sketch and its feature; a planar one needs toModel's plane.
  Sketch* OpenSketch(const Matrix16& toModel, bool is3d, long referenceKind, Ref<IUnknown> reference);
  // Ends the sketch being edited (false when none).
  bool EndActiveSketch();
  // Selects any selectable object with its selection kind.
  void SelectObject(IUnknown* object, long selKind, bool append, long mark);
  // Selects the sketch segment nearest a model point (within a pick distance).
  bool SelectSegmentAt(const std::vector<double>& point, bool append, long mark);
  // A new feature holding a shape (kind "Body", "Surface", "Curve").
  Feature* AddShapeFeature(const std::wstring& kind, const std::wstring& baseName,
                           std::shared_ptr<const HostShape> shape);
  // A boundary surface feature (kind "NetBlend") through the selected
  // sketches: those selected with uMark are one family of the network,
  // those with vMark the other; each sketch holds one curve.  Nothing is
  // added when it fails (E_FAIL, the reason in *reason).
  HRESULT InsertNetBlendFromMarkedSketches(long uMark, long vMark, double tolerance, Feature** made,
                                           std::string* reason);
  // Geometry records of the part file (one line each) and their reading.
  std::string GeometryRecord(const Feature& feature) const;
  bool LoadGeometryRecord(const std::vector<std::string>& fields, std::string* error);

  App* app;
  long kind;
  std::wstring title;
  std::filesystem::path path;
  Ref<EventSource> events;
  std::vector<Ref<Feature>> features;          // tree order, without deleted ones
  mutable std::unordered_map<std::wstring, Feature*> nameIndex;  // of `features`, while nameIndexValid
  mutable bool nameIndexValid = false;
  // One entry per undoable step, newest last: a deletion (undo restores what
  // it removed) or a named step of an add-in (undo deletes what it inserted).
  struct UndoStep
  {
    std::wstring name;
    std::vector<Ref<Feature>> removed;
    std::vector<Ref<Feature>> inserted;
  };
  std::vector<UndoStep> undoSteps;
  std::vector<Ref<Feature>> graveyard;         // deleted for good (persist ids answer "deleted")
  std::vector<SelectedItem> selection;
  std::vector<Ref<Component>> components;      // assemblies
  Ref<Sketch> activeSketch;                     // while a sketch is being edited
  std::vector<Ref<ModelView>> views;
  std::vector<KestoraLight> lights;            // the document's lights (DefaultLights at creation)
  // The section view: up to three planes (point, normal); none while off.
  std::vector<std::array<double, 6>> sectionPlanes;
  std::vector<Ref<Configuration>> configurations;
  std::size_t activeConfiguration = 0;
  std::map<std::wstring, StoredStream> streams;
  std::map<std::wstring, Ref<IUnknown>> openStreams;
  // The buffer of a stream let go, for the next stream written (largebuffer.h).
  std::shared_ptr<SpareBuffer> spare = std::make_shared<SpareBuffer>();
  long lengthUnit = kUnitMillimetre;
  long editState = 0;
  bool blocking = false;
  bool locked = false;
  bool stateFlag = false;
  int rebuilds = 0;  // Rebuild calls so far
  bool sketchSwitchA = false;
  bool sketchSwitchB = false;
  long sketchMode = 0;  // what IKestoraSketchOptions::SetMode last set
  bool treeUpdate = true;
  // NetBlend options set since the last insertion: per direction (0, 1)
  // the curve indices given the whole-curve option, and whether the
  // direction option was set.
  std::array<std::vector<long>, 2> netBlendCurves;
  std::array<bool, 2> netBlendDirectionSet{};
  bool treeSelection = true;
  bool hostSelection = true;
  long selectionMode = 0;
  bool referencePlanesShown = true;
  bool closed = false;
  bool dirty = false;
  bool openedAsComponent = false;  // opened only because an assembly uses it
  std::wstring openPageClass;  // the host's own page open on the document
  std::uint32_t nextPersistId = 1;
  Feature* lastFeature = nullptr;
  std::vector<std::wstring> namedSteps;
  int namedStepDepth = 0;               // BeginNamedStep calls not yet ended
  std::uint32_t namedStepFirstId = 0;   // persist id of the first feature the open step may insert
  std::vector<Ref<Feature>> namedStepRemoved;  // deleted while a named step is open: undone with it
  bool hasAddinBox = false;
  std::array<double, 3> addinBoxLow{}, addinBoxHigh{};
  struct ComponentRecord
  {
    std::filesystem::path path;
    Matrix16 placement{};
  };
  std::vector<ComponentRecord> componentRecords;  // read from a file, placed by the host

private:
  void* FindInterface(const IID& iid);
};

// The part's own bodies, surfaces and curves: their extent and their
// drawing in a view (hostgeometry.cpp).  Bodies and surfaces are drawn in
// the view's display mode (kestora::ViewDisplayMode) before the add-in
// draws; curves and sketches after it, over the scans that carry them.
bool ShapeExtent(const Document& doc, std::array<double, 3>& low, std::array<double, 3>& high);
// Whether a feature's shape holds a solid (geometry.cpp).
bool FeatureHasSolid(const Feature& f);
void DrawHostShapes(const Document& doc, long displayMode);
void DrawHostCurves(const Document& doc, double scale);

// ---------------------------------------------------------------------------
// Property pages.
// ---------------------------------------------------------------------------
class PageControl : public IKestoraPageControl,
                    public IKestoraPageCheckbox,
                    public IKestoraPageOption,
                    public IKestoraPageBitmapButton,
                    public IKestoraPageButton,
                    public IKestoraPageLabel,
                    public IKestoraPageCombobox,
                    public IKestoraPageSelectionbox,
                    public IKestoraPageNumberbox,
                    public IKestoraPageListbox,
                    public IKestoraPageActiveX,
                    public RefCounted
{
public:
  PageControl(Page* page, long id, long kind, std::wstring caption);
  KESTORA_IUNKNOWN_IMPL()

  HRESULT SetVisible(VARIANT_BOOL visible) override;
  HRESULT SetEnabled(VARIANT_BOOL enabled) override;
  HRESULT QueryVisible(VARIANT_BOOL* visible) override;
  HRESULT QueryEnabled(VARIANT_BOOL* enabled) override;
  HRESULT QueryId(long* id) override;
  HRESULT SelectAt(long position) override;
  HRESULT IsChecked(VARIANT_BOOL* checked) override;
  HRESULT SetChecked(VARIANT_BOOL checked) override;
  HRESULT SetBitmapFile(BSTR path, long options, VARIANT_BOOL* ok) override;
  HRESULT QueryCaption(BSTR* caption) override;
  HRESULT SetText(BSTR text) override;
  HRESULT AddItems(short count, BSTR* items) override;
  HRESULT QueryCurrent(short* item) override;
  HRESULT SetCurrent(short item) override;
  HRESULT GetItemCount(long* count) override;
  HRESULT SetFilter(long count, long* kinds) override;
  HRESULT GetItemText(long index, BSTR* text) override;
  HRESULT GetValue(double* value) override;
  HRESULT SetValue(double value) override;
  HRESULT SetRange(long units, double minimum, double maximum, double increment, VARIANT_BOOL flag) override;
  HRESULT SetHeight(short height) override;
  HRESULT SetClassId(BSTR progId, VARIANT_BOOL* ok) override;
  HRESULT QueryObject(IUnknown** object) override;

  Page* page;
  long id;
  long kind;
  std::wstring caption;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  double value = 0.0;
  double minimum = -1e300, maximum = 1e300, increment = 1.0;
  long units = 0;
  std::vector<std::wstring> items;
  long current = -1;
  short height = 0;
  std::wstring bitmap;
  long selectionCount = 0;
  std::vector<std::pair<IUnknown*, std::wstring>> boxItems;  // a selection box's items and their texts
  // A selection box's filter: the selection kinds it takes (none set: every kind).
  std::vector<long> filterKinds;
  bool filtered = false;
  bool Admits(long selectionKind) const;
  std::wstring progId;
  Ref<IUnknown> object;  // ActiveX controls

private:
  void* FindInterface(const IID& iid);
};

class PageGroup : public IKestoraPageGroup, public RefCounted
{
public:
  PageGroup(Page* page, long id, std::wstring caption) : page(page), id(id), caption(std::move(caption)) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT InsertControl(long id, long kind, BSTR caption, long align, long options, BSTR tip,
                        IUnknown** control) override;
  HRESULT SetExpanded(VARIANT_BOOL expanded) override;
  Page* page;
  long id;
  std::wstring caption;
  bool expanded = true;

private:
  void* FindInterface(const IID& iid);
};

class Page : public IKestoraPage, public RefCounted
{
public:
  Page(App* app, std::wstring title, long options, IUnknown* handlerObject);
  KESTORA_IUNKNOWN_IMPL()
  HRESULT Show() override;
  HRESULT Close(long reason) override;
  HRESULT InsertGroup(long id, BSTR caption, long options, IKestoraPageGroup** group) override;
  HRESULT InsertControl(long id, long kind, BSTR caption, long align, long options, BSTR tip,
                        IUnknown** control) override;
  HRESULT SetMessageText(BSTR text) override;
  HRESULT AddMenuEntry(long id, BSTR text, long options, BSTR tip) override;

  PageControl* FindControl(const std::wstring& idOrCaption) const;
  // Closes with a reason as the user would: closing, gone, closed event.
  void CloseWith(long reason);

  App* app;
  std::wstring title;
  long options;
  Ref<IUnknown> handlerObject;
  Ref<IKestoraPageHandler5> handler;
  std::vector<Ref<PageGroup>> groups;
  std::vector<Ref<PageControl>> controls;
  std::wstring message;
  bool shown = false;
  bool closed = false;
  struct MenuEntry
  {
    long id = 0;
    std::wstring text, tip;
  };
  std::vector<MenuEntry> menuEntries;  // the page's own menu, in the order added

private:
  void* FindInterface(const IID& iid);
};

// ---------------------------------------------------------------------------
// Commands, progress.
// ---------------------------------------------------------------------------
struct CommandEntry
{
  std::wstring textA, textB, textC, callback, enableCallback;
  long image = 0;
  long userId = 0;
};

class CommandGroup : public IKestoraCommandGroup, public RefCounted
{
public:
  CommandGroup(long userId, std::wstring title, long cookie) : userId(userId), title(std::move(title)), cookie(cookie) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT SetGroupSettingA(long v) override { settings[0] = v; return S_OK; }
  HRESULT SetGroupSettingB(long v) override { settings[1] = v; return S_OK; }
  HRESULT SetGroupSettingC(long v) override { settings[2] = v; return S_OK; }
  HRESULT SetIconStrip(BSTR p) override { strips[0] = FromBstr(p); return S_OK; }
  HRESULT SetLargeIconStrip(BSTR p) override { strips[1] = FromBstr(p); return S_OK; }
  HRESULT SetFlyoutIconStrip(BSTR p) override { strips[2] = FromBstr(p); return S_OK; }
  HRESULT SetLargeFlyoutIconStrip(BSTR p) override { strips[3] = FromBstr(p); return S_OK; }
  HRESULT InsertCommandEntry(BSTR textA, long position, BSTR textC, BSTR textB, long image, BSTR callback,
                             BSTR enableCallback, long userId, long* index) override;
  HRESULT Activate(VARIANT_BOOL* ok) override;

  long userId;
  std::wstring title;
  long cookie;
  std::array<long, 3> settings{};
  std::array<std::wstring, 4> strips;
  std::vector<CommandEntry> entries;
  bool active = false;

private:
  void* FindInterface(const IID& iid);
};

class CommandManager : public IKestoraCommandManager, public RefCounted
{
public:
  CommandManager(App* app, long cookie) : app(app), cookie(cookie) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT NewCommandGroup(long userId, BSTR title, BSTR tip, BSTR hint, long position,
                          IKestoraCommandGroup** group) override;
  HRESULT DeleteCommandGroup(long userId, VARIANT_BOOL* ok) override;
  App* app;
  long cookie;

private:
  void* FindInterface(const IID& iid);
};

class ProgressBar : public IKestoraProgressBar, public RefCounted
{
public:
  explicit ProgressBar(App* app) : app(app) {}
  KESTORA_IUNKNOWN_IMPL()
  HRESULT Start(long lower, long upper, BSTR title, VARIANT_BOOL* ok) override;
  HRESULT SetPosition(long position, VARIANT_BOOL* ok) override;
  HRESULT SetTitle(BSTR title, VARIANT_BOOL* ok) override;
  HRESULT End(VARIANT_BOOL* ok) override;
  App* app;
  bool running = false;
  long lower = 0, upper = 100, position = 0;
  std::wstring title;

private:
  void* FindInterface(const IID& iid);
};

// Triads and coordinate systems of a document (manipulator.cpp): the
// document's manipulation service (an IKestoraDocManipulation sharing the
// document's reference count), dropped when the document closes.
struct TriadState;
void* DocumentManipulation(Document* doc);
void ForgetDocumentManipulation(const Document* doc);
bool TriadOf(const Document* doc, TriadState& state);
bool DragTriad(Document* doc, long handle, const std::vector<std::array<double, 3>>& points, std::string* error);
// Draws the document's visible triads (arrows of their size in pixels at
// the view's scale of pixels per model unit), in model space.
void DrawTriads(const Document& doc, double scale);

}  // namespace kestora
