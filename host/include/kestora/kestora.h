// Kestora's programming interface: the application, documents, features,
// selection, commands, property pages, views, progress, math objects, the
// add-in interfaces and the event dispatch interfaces.
//
// Interfaces are IUnknown-based vtable interfaces; events are dispatch
// interfaces that the host invokes on the add-in's sinks by dispatch id.
// Booleans are VARIANT_BOOL (-1 true, 0 false) unless an int is stated.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/stream.h>

// ---------------------------------------------------------------------------
// Identifiers.
// ---------------------------------------------------------------------------

// The type library of the event interfaces (major version: the host's major
// release when that is 20 or more, else 0).
inline constexpr GUID LIBID_Kestora = {0x6b3f2a10, 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb0, 0x01}};
// The published add-in type library (page handler interfaces), version 1.0.
inline constexpr GUID LIBID_KestoraPublished = {0x6b3f2a10, 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb0, 0x02}};

#define KESTORA_IID(name, n)                                                                                  \
  struct name;                                                                                                 \
  inline constexpr IID IID_##name = {0x6b3f2a20 + (n), 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb1, 0x00}}; \
  DECLARE_IID_OF(name, IID_##name)

KESTORA_IID(IKestoraApp, 1);
KESTORA_IID(IKestoraFrame, 2);
KESTORA_IID(IKestoraDoc, 3);
KESTORA_IID(IKestoraPartDoc, 4);
KESTORA_IID(IKestoraAssemblyDoc, 5);
KESTORA_IID(IKestoraDrawingDoc, 6);
KESTORA_IID(IKestoraDocExtension, 7);
KESTORA_IID(IKestoraDocExtra, 8);
KESTORA_IID(IKestoraComponent, 9);
KESTORA_IID(IKestoraConfigurationManager, 10);
KESTORA_IID(IKestoraConfiguration, 11);
KESTORA_IID(IKestoraModelView, 12);
KESTORA_IID(IKestoraFeatureManager, 13);
KESTORA_IID(IKestoraFeature, 14);
KESTORA_IID(IKestoraEntity, 15);
KESTORA_IID(IKestoraMacroDefinition, 16);
KESTORA_IID(IKestoraComFeature, 17);
KESTORA_IID(IKestoraSelectionList, 18);
KESTORA_IID(IKestoraCommandManager, 19);
KESTORA_IID(IKestoraCommandGroup, 20);
KESTORA_IID(IKestoraPage, 21);
KESTORA_IID(IKestoraPageGroup, 22);
KESTORA_IID(IKestoraPageControl, 23);
KESTORA_IID(IKestoraPageCheckbox, 24);
KESTORA_IID(IKestoraPageOption, 25);
KESTORA_IID(IKestoraPageBitmapButton, 26);
KESTORA_IID(IKestoraPageButton, 27);
KESTORA_IID(IKestoraPageLabel, 28);
KESTORA_IID(IKestoraPageCombobox, 29);
KESTORA_IID(IKestoraPageSelectionbox, 30);
KESTORA_IID(IKestoraPageNumberbox, 31);
KESTORA_IID(IKestoraPageListbox, 32);
KESTORA_IID(IKestoraPageHandler5, 33);
KESTORA_IID(IKestoraProgressBar, 34);
KESTORA_IID(IKestoraGeometryFactory, 35);
KESTORA_IID(IKestoraMathTransform, 36);
KESTORA_IID(IKestoraMathPoint, 37);
KESTORA_IID(IKestoraMathVector, 38);
KESTORA_IID(IKestoraSketch, 39);
KESTORA_IID(IKestoraSketchOptions, 40);
KESTORA_IID(IKestoraModeler, 41);
KESTORA_IID(IKestoraAddin, 42);
KESTORA_IID(IKestoraAddinBroker, 43);
KESTORA_IID(DKestoraEvents, 44);
KESTORA_IID(DPartDocEvents, 45);
KESTORA_IID(DAssemblyDocEvents, 46);
KESTORA_IID(DDrawingDocEvents, 47);
KESTORA_IID(DModelViewEvents, 48);
KESTORA_IID(IKestoraRefPlane, 49);
KESTORA_IID(IKestoraSketchPoint, 51);
KESTORA_IID(IKestoraPageActiveX, 52);
// Host geometry.
KESTORA_IID(IKestoraCurve, 70);
KESTORA_IID(IKestoraSurface, 71);
KESTORA_IID(IKestoraBody, 72);
KESTORA_IID(IKestoraFace, 73);
KESTORA_IID(IKestoraEdge, 74);
KESTORA_IID(IKestoraVertex, 75);
KESTORA_IID(IKestoraModelerOptions, 76);
KESTORA_IID(IKestoraSketchSegment, 77);
KESTORA_IID(IKestoraSketchLine, 78);
KESTORA_IID(IKestoraSketchArc, 79);
KESTORA_IID(IKestoraSplineSegment, 80);
KESTORA_IID(IKestoraSketchView, 81);
KESTORA_IID(IKestoraViewDisplay, 160);
KESTORA_IID(IKestoraDocLights, 161);
KESTORA_IID(IKestoraFeatureTree, 171);
#undef KESTORA_IID

// The event dispatch interfaces under their dispinterface names.
inline constexpr IID DIID_DKestoraEvents = IID_DKestoraEvents;
inline constexpr IID DIID_DPartDocEvents = IID_DPartDocEvents;
inline constexpr IID DIID_DAssemblyDocEvents = IID_DAssemblyDocEvents;
inline constexpr IID DIID_DDrawingDocEvents = IID_DDrawingDocEvents;
inline constexpr IID DIID_DModelViewEvents = IID_DModelViewEvents;

// The page handler answers to this identifier name as well (same identifier).
inline constexpr IID IID_IKestoraPageHandler4 = IID_IKestoraPageHandler5;

// ---------------------------------------------------------------------------
// Constants.
// ---------------------------------------------------------------------------

namespace kestora {

enum DocumentKind : long { kDocNone = 0, kDocPart = 1, kDocAssembly = 2, kDocDrawing = 3 };

// Length units of a document.
enum LengthUnit : long { kUnitMillimetre = 0, kUnitCentimetre = 1, kUnitMetre = 2, kUnitInch = 3, kUnitFoot = 4 };

// What a number box holds (IKestoraPageNumberbox::SetRange's units): a length
// box holds metres and shows and takes them in the document's unit; an angle
// box holds radians.
enum NumberBoxUnits : long { kNumberBoxLength = 3, kNumberBoxAngle = 4 };

// Kinds answered by IKestoraSelectionList::QuerySelectedKind.
enum SelectionKind : long {
  kSelNothing = 0,
  kSelFace = 2,
  kSelCalloutAnchor = 3,
  kSelVertex = 3,  // a vertex of a body; the same kind as a callout anchor
  kSelRefPlane = 4,
  kSelSketch = 9,
  kSelFeature = 22,
  kSelCurveFeatureA = 23,
  kSelSketchSegment = 24,
  kSelCurveFeatureB = 26,
  kSelFeatureFaces = 27,
  kSelSolidBody = 75,
  kSelSheetBody = 76,
};

// Message-box icons and button sets of IKestoraApp::AskUser; the answer is
// the button pressed.
enum AskIcon : long { kIconInformation = 1, kIconWarning = 2, kIconStop = 3, kIconQuestion = 4 };
enum AskButtons : long { kButtonsOk = 2, kButtonsOkCancel = 3, kButtonsYesNo = 4, kButtonsYesNoCancel = 5 };
enum AskAnswer : long { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// Page control kinds of IKestoraPageGroup::InsertControl.
enum PageControlKind : long {
  kControlLabel = 1,
  kControlCheckbox = 2,
  kControlButton = 3,
  kControlOption = 4,
  kControlNumberbox = 6,
  kControlSelectionbox = 7,
  kControlCombobox = 8,
  kControlListbox = 9,
  kControlBitmapButton = 11,
  kControlSlider = 13,  // a number box's interface: the position in its range
  kControlActiveX = 14,
};

// Close reasons passed to IKestoraPageHandler5::PageClosing.
enum PageCloseReason : long { kCloseOk = 0, kCloseApply = 1, kCloseCancel = 2, kCloseByHost = 5 };

// Named-stream modes.
enum StreamMode : long { kStreamRead = 0, kStreamWrite = 1 };

// Persist-reference status of IKestoraDocExtension::ObjectFromPersistId.
enum PersistStatus : long { kPersistExists = 0, kPersistDeleted = 1, kPersistUnknown = 2 };

// Dispatch ids of DKestoraEvents (application events).
enum AppEvent : DISPID {
  kAppFileOpened = 1,         // (BSTR path)
  kAppDestroyMsgWnd = 3,      // () the host is closing
  kAppActiveDocChanged = 5,   // ()
  kAppFileOpening = 11,       // (BSTR path, long unused)
  kAppDocumentLoaded = 12,    // (IUnknown* doc, long, long)
  kAppFrameReady = 20,        // ()
  kAppOpenQueueClear = 22,    // (long)
};

// Dispatch ids of DPartDocEvents.
enum PartEvent : DISPID {
  kPartDestroy = 2,           // ()
  kPartSelectionChange = 5,   // ()
  kPartLoad = 8,              // () after the document was read
  kPartSave = 9,              // () before the document is written; a failed answer stops the save
  kPartConfigChange = 11,     // ()
  kPartViewCreated = 14,      // ()
  kPartFeatureRenamed = 17,   // (long kind, BSTR old, BSTR new)
  kPartReloadModel = 20,      // ()
  kPartResetState = 28,       // ()
  kPartExtractionRefresh = 29,  // ()
  kPartFeatureTreeSync = 30,  // () after undo/redo in the tree
  kPartClearPending = 31,     // ()
  kPartSelectionSync = 34,    // ()
  kPartHighlightNotify = 36,  // ()
  kPartStreamCheck = 39,      // ()
  kPartFeatureNotify = 41,    // (long kind 3 feature | 1 configuration, BSTR name) an item was deleted
  kPartNotify42 = 42,         // ()
};

// Dispatch ids of DAssemblyDocEvents.
enum AssemblyEvent : DISPID {
  kAsmDestroy = 2,
  kAsmSelectionChange = 5,
  kAsmLoad = 8,
  kAsmRegenerate = 18,        // (long)
  kAsmComponentsLoaded = 23,
  kAsmBoxChanged = 35,
};

// Dispatch ids of DDrawingDocEvents.
enum DrawingEvent : DISPID { kDrwDestroy = 2, kDrwSelectionChange = 5 };

// Dispatch ids of DModelViewEvents.
enum ViewEvent : DISPID {
  kViewRepaint = 1,           // (long flag) the host has drawn its content
  kViewDestroy = 2,           // ()
  kViewOverlay = 3,           // () drawn after the host's own overlay
  kViewClearSelection = 4,    // ()
};

}  // namespace kestora

// ---------------------------------------------------------------------------
// Interfaces.
// ---------------------------------------------------------------------------

struct IKestoraModeler;
struct IKestoraSketchSegment;

struct IKestoraProgressBar : IUnknown
{
  virtual HRESULT Start(long lower, long upper, BSTR title, VARIANT_BOOL* ok) = 0;
  virtual HRESULT SetPosition(long position, VARIANT_BOOL* ok) = 0;
  virtual HRESULT SetTitle(BSTR title, VARIANT_BOOL* ok) = 0;
  virtual HRESULT End(VARIANT_BOOL* ok) = 0;
};

struct IKestoraMathTransform : IUnknown
{
  // 16 numbers: 3x3 rotation (rows), translation (10-12), scale (13), 3 unused.
  virtual HRESULT ReadArrayData(VARIANT* data) = 0;
  virtual HRESULT Inverted(IKestoraMathTransform** inverse) = 0;
};

struct IKestoraMathPoint : IUnknown
{
  virtual HRESULT ApplyTransform(IKestoraMathTransform* transform, IKestoraMathPoint** result) = 0;
  virtual HRESULT ReadCoordinates(VARIANT* xyz) = 0;
};

struct IKestoraMathVector : IUnknown
{
  virtual HRESULT ApplyTransform(IKestoraMathTransform* transform, IKestoraMathVector** result) = 0;
  virtual HRESULT ReadCoordinates(VARIANT* xyz) = 0;
};

struct IKestoraGeometryFactory : IUnknown
{
  // xyz: VT_ARRAY|VT_R8 of three numbers.
  virtual HRESULT NewPoint(VARIANT xyz, IKestoraMathPoint** point) = 0;
  virtual HRESULT NewVector(VARIANT xyz, IKestoraMathVector** vector) = 0;
  // 16 numbers as ReadArrayData gives them.
  virtual HRESULT NewTransform(VARIANT data, IKestoraMathTransform** transform) = 0;
};

struct IKestoraModelView : IUnknown
{
  virtual HRESULT EnableGraphicsUpdate(VARIANT_BOOL enable) = 0;
  virtual HRESULT QueryGraphicsUpdate(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT QueryWindow(HWND* window) = 0;
  virtual HRESULT QueryDisplayState(long* state) = 0;
  virtual HRESULT SetDisplayState(long state) = 0;
  virtual HRESULT QueryTransform(IKestoraMathTransform** transform) = 0;
  virtual HRESULT QueryOrientation(IKestoraMathTransform** orientation) = 0;
  virtual HRESULT QueryTranslation(IKestoraMathVector** translation) = 0;
  virtual HRESULT QueryScale(double* scale) = 0;
  virtual HRESULT ShowOrientation(long code) = 0;  // 1 front, 2 back, 3 left, 4 right, 5 top, ...
  virtual HRESULT RotateAboutCentre(double angleX, double angleY) = 0;
  virtual HRESULT Redraw() = 0;
  virtual HRESULT QueryNextView(IKestoraModelView** next) = 0;
  // The view's orientation (the rotation of the transform's 16 numbers),
  // translation (view units) and scale (pixels per view unit) set back, as
  // the add-in saved them; each redraws.  E_INVALIDARG for a transform whose
  // rotation is not orthonormal, a non-finite vector or a scale <= 0.
  virtual HRESULT SetOrientation(IKestoraMathTransform* orientation) = 0;
  virtual HRESULT SetTranslation(IKestoraMathVector* translation) = 0;
  virtual HRESULT SetScale(double scale) = 0;
  // Moves the picture by (dx, dy) in the units of the view transform (a
  // model vector turned by QueryTransform's transform moves by as much),
  // right and down positive.
  virtual HRESULT TranslateBy(double dx, double dy) = 0;
};

struct IKestoraMacroDefinition : IUnknown
{
  virtual HRESULT SetIcons(long count, BSTR* paths) = 0;
  virtual HRESULT QueryProgId(BSTR* progId) = 0;
};

// A selectable object of the model.
struct IKestoraEntity : IUnknown
{
  virtual HRESULT Select(VARIANT_BOOL append, VARIANT_BOOL* ok) = 0;
  // Takes the object out of the selection, and out of the page's selection
  // box it was picked into; ok is false when it was not selected.
  virtual HRESULT Deselect(VARIANT_BOOL* ok) = 0;
};

struct IKestoraFeature : IUnknown
{
  virtual HRESULT QueryName(BSTR* name) = 0;
  virtual HRESULT SetName(BSTR name) = 0;
  virtual HRESULT QueryKindName(BSTR* kind) = 0;
  // Expanded state in the tree and shown state of the feature's geometry.
  virtual HRESULT SetTreeState(long what, VARIANT_BOOL state) = 0;
  virtual HRESULT Select(VARIANT_BOOL append, long mark, VARIANT_BOOL* ok) = 0;
  virtual HRESULT Deselect(VARIANT_BOOL* ok) = 0;
  virtual HRESULT AttachChildFeature(IKestoraFeature* child, VARIANT_BOOL* ok) = 0;
  // Nine values: red, green, blue, ambient, diffuse, specular, shininess, transparency, emission.
  virtual HRESULT SetMaterialValues(VARIANT values, long configOption, VARIANT configNames, VARIANT_BOOL* ok) = 0;
  virtual HRESULT QueryMaterialValues(VARIANT* values) = 0;
  virtual HRESULT QueryMacroDefinition(IKestoraMacroDefinition** definition) = 0;
  virtual HRESULT QuerySuppressed(VARIANT_BOOL* suppressed) = 0;
  virtual HRESULT SetSuppressed(VARIANT_BOOL suppressed) = 0;
  virtual HRESULT QueryHidden(VARIANT_BOOL* hidden) = 0;
  virtual HRESULT CountChildren(long* count) = 0;
  virtual HRESULT ListChildren(VARIANT* features) = 0;  // VT_ARRAY|VT_UNKNOWN
  virtual HRESULT CountParents(long* count) = 0;
  virtual HRESULT ListParents(VARIANT* features) = 0;
  virtual HRESULT QueryNextFeature(IKestoraFeature** next) = 0;
  virtual HRESULT QueryDisplayCode(long* code) = 0;  // reference planes: 1 shown, 2 hidden
  // The add-in's object behind a macro feature (null for host features).
  virtual HRESULT QueryComObject(IUnknown** object) = 0;
  // The faces of the feature's geometry (none for features without).
  virtual HRESULT CountFaces(long* count) = 0;
  virtual HRESULT ListFaces(VARIANT* faces) = 0;  // VT_ARRAY|VT_UNKNOWN of IKestoraFace
  // The edges of the feature's geometry, each once, degenerate ones left
  // out: a curve feature's curves, a body's edges (VT_ARRAY|VT_UNKNOWN of
  // IKestoraEdge; none for features without geometry).
  virtual HRESULT ListEdges(VARIANT* edges) = 0;
};

struct IKestoraFeatureManager : IUnknown
{
  // Inserts a macro feature of the class ProgID; the nine reserved values are 0.
  virtual HRESULT InsertMacroFeature(BSTR baseName, BSTR progId, VARIANT r1, VARIANT r2, VARIANT r3, VARIANT r4,
                                     VARIANT r5, VARIANT r6, VARIANT r7, VARIANT r8, VARIANT r9, long iconCount,
                                     VARIANT icons, long options, IKestoraFeature** feature) = 0;
  virtual HRESULT InsertFolder(long where, IKestoraFeature** folder) = 0;
  virtual HRESULT EnableTreeUpdate(VARIANT_BOOL enable) = 0;
  virtual HRESULT UpdateTree() = 0;
  virtual HRESULT ResetTreeSelection(VARIANT_BOOL enable) = 0;
  virtual HRESULT AddExtrusion(VARIANT_BOOL singleEnd, VARIANT_BOOL flip, VARIANT_BOOL dir, long t1, long t2,
                               double d1, double d2, VARIANT_BOOL dchk1, VARIANT_BOOL dchk2, VARIANT_BOOL ddir1,
                               VARIANT_BOOL ddir2, double dang1, double dang2, VARIANT_BOOL offReverse1,
                               VARIANT_BOOL offReverse2, VARIANT_BOOL translate1, VARIANT_BOOL translate2,
                               VARIANT_BOOL merge, VARIANT_BOOL useFeatScope, IKestoraFeature** feature) = 0;
  // Moves a feature into a folder, or out of any folder to the top of the
  // tree when folder is null.  Deleting a folder deletes what it holds, so a
  // feature meant to outlive its folder is moved out first.
  virtual HRESULT ReorderFeature(IKestoraFeature* feature, IKestoraFeature* folder, VARIANT_BOOL* ok) = 0;
};

struct IKestoraSelectionList : IUnknown
{
  virtual HRESULT QuerySelectedCount(long* count) = 0;
  // index counts from 1; -1 asks for the last.
  virtual HRESULT QuerySelectedKind(long index, long* kind) = 0;
  virtual HRESULT QuerySelectedKindMarked(long index, long mark, long* kind) = 0;
  virtual HRESULT QuerySelectedObject(long index, IUnknown** object) = 0;
  virtual HRESULT SetSelectionMode(long mode) = 0;
  virtual HRESULT EnableHostSelection(VARIANT_BOOL enable) = 0;
};

struct IKestoraConfiguration : IUnknown
{
  virtual HRESULT QueryName(BSTR* name) = 0;
};

struct IKestoraConfigurationManager : IUnknown
{
  virtual HRESULT QueryActiveConfiguration(IKestoraConfiguration** configuration) = 0;
};

struct IKestoraComponent : IUnknown
{
  virtual HRESULT QueryModelDocument(struct IKestoraDoc** doc) = 0;
  virtual HRESULT QueryTransform(IKestoraMathTransform** transform) = 0;
};

struct IKestoraSketchOptions : IUnknown
{
  virtual HRESULT SetMode(long mode) = 0;
};

struct IKestoraSketchPoint : IUnknown
{
  virtual HRESULT ReadCoordinates(VARIANT* xyz) = 0;
  virtual HRESULT MarkPoint(long mark, VARIANT_BOOL* ok) = 0;
};

// A sketch being edited.
struct IKestoraSketch : IUnknown
{
  // What the sketch lies on: kind 2 a planar face, 4 a reference plane, 0 none.
  virtual HRESULT QueryReference(long* kind, IUnknown** reference) = 0;
  virtual HRESULT QueryModelToSketch(IKestoraMathTransform** transform) = 0;
  virtual HRESULT QueryOrientationFlag(VARIANT_BOOL* is3d) = 0;
  // Non-zero while sections through the sketch plane are blocked.
  virtual HRESULT QuerySectionBlockFlag(long* blocked) = 0;
  virtual HRESULT InsertPoint(double x, double y, double z, IKestoraSketchPoint** point) = 0;
};

// The segments of a sketch (lines, arcs, splines), in the order drawn.
struct IKestoraSketchView : IUnknown
{
  virtual HRESULT CountSegments(long* count) = 0;
  virtual HRESULT ListSegments(VARIANT* segments) = 0;  // VT_ARRAY|VT_UNKNOWN
};

// A reference plane (also answered by the plane's feature).
struct IKestoraRefPlane : IUnknown
{
  // 12 numbers: origin, normal, x axis, y axis.
  virtual HRESULT ReadPlaneData(VARIANT* data) = 0;
  virtual HRESULT QueryPlaneTransform(IKestoraMathTransform** transform) = 0;
};

// ---------------------------------------------------------------------------
// Host geometry: curves, surfaces, bodies and their topology, the modeler.
//
// Spline data blocks are arrays of doubles whose first doubles carry 32-bit
// integers, two to a double (low half first):
//   curve:   [dimension 3|4, order, count, periodic] then order + count knots,
//            then the poles (x, y, z[, w]).
//   surface: [U order, V order, U count, V count, U periodic, V periodic,
//            dimension 3|4, 0] then U knots, V knots, then the poles with V
//            outer and U inner.
// Knot vectors are given with full multiplicities; a periodic curve or
// surface gives count + order knots of its periodic form.
// ---------------------------------------------------------------------------
struct IKestoraCurve : IUnknown
{
  virtual HRESULT IsSplineCurve(VARIANT_BOOL* spline) = 0;
  // Doubles in the spline block; the two switches are accepted as given.
  virtual HRESULT QuerySplineDataSize(long a, long b, long* size) = 0;
  // Fills the caller's array of `size` doubles with the spline block.
  virtual HRESULT ReadSplineData(long size, double* data) = 0;
  virtual HRESULT QueryLength(double t0, double t1, double* length) = 0;
  // t0, t1, closed flag (0 or 1), 0, 0.
  virtual HRESULT QueryEndParams(VARIANT* params) = 0;
  virtual HRESULT QueryParamAtPoint(double x, double y, double z, double* t) = 0;
  // Point x, y, z and first derivative at t.
  virtual HRESULT Evaluate(double t, VARIANT* values) = 0;
  virtual HRESULT IsCircle(VARIANT_BOOL* circle) = 0;
  // Centre, axis, radius.
  virtual HRESULT ReadCircleData(VARIANT* data) = 0;
  virtual HRESULT IsEllipse(VARIANT_BOOL* ellipse) = 0;
  // Centre, major radius, major axis, minor radius, minor axis.
  virtual HRESULT ReadEllipseData(VARIANT* data) = 0;
};

struct IKestoraSurface : IUnknown
{
  virtual HRESULT IsSplineSurface(VARIANT_BOOL* spline) = 0;
  // uA, uB, vA, vB of the underlying surface.
  virtual HRESULT QueryParamRange(VARIANT* range) = 0;
  // The spline block as VT_ARRAY|VT_R8, within `range` (ignored when empty).
  virtual HRESULT ReadSplineDataVariant(long a, long b, VARIANT range, double tolerance, long* sense,
                                        VARIANT* data) = 0;
  virtual HRESULT QuerySplineDataSize(long a, long b, VARIANT box, double tolerance, long* sense, long* size) = 0;
  virtual HRESULT ReadSplineData(long size, double* data) = 0;
  // Eleven doubles: uA, uB, vA, vB, U periodic, V periodic, U period, V
  // period, U degree, V degree, 0.
  virtual HRESULT QueryParamInfo(double* info) = 0;
  // Point x, y, z then unit normal at (u, v).
  virtual HRESULT Evaluate(double u, double v, long a, long b, VARIANT* values) = 0;
};

struct IKestoraVertex : IUnknown
{
  virtual HRESULT ReadPosition(VARIANT* xyz) = 0;
};

struct IKestoraEdge : IUnknown
{
  virtual HRESULT QueryCurve(IKestoraCurve** curve) = 0;
  // Start x, y, z, end x, y, z, t0, t1.
  virtual HRESULT QueryCurveParams(VARIANT* params) = 0;
  virtual HRESULT Evaluate(double t, VARIANT* xyz) = 0;
  // S_FALSE and null for a closed edge without a vertex of its own.
  virtual HRESULT QueryFirstVertex(IKestoraVertex** vertex) = 0;
  virtual HRESULT QueryLastVertex(IKestoraVertex** vertex) = 0;
};

struct IKestoraBody;

struct IKestoraFace : IUnknown
{
  // umin, umax, vmin, vmax of the face's own (trimmed) parameters.
  virtual HRESULT QueryFaceParamBox(VARIANT* box) = 0;
  virtual HRESULT QueryFaceSurface(IKestoraSurface** surface) = 0;
  // The outward normal at the middle of the face's parameter box.
  virtual HRESULT QueryFaceNormal(VARIANT* normal) = 0;
  virtual HRESULT CountFaceEdges(long* count) = 0;
  // Fills the caller's array of `count` edges (each counted).
  virtual HRESULT ListFaceEdges(long count, IKestoraEdge** edges) = 0;
  // Status (0 found), x, y, z on the trimmed face, u, v.
  virtual HRESULT ClosestPoint(double x, double y, double z, VARIANT* result) = 0;
  // 1 when the face runs against its surface's normal.
  virtual HRESULT QuerySense(VARIANT_BOOL* reversed) = 0;
  virtual HRESULT QueryArea(double* area) = 0;
  virtual HRESULT QueryBox(VARIANT* box) = 0;  // low x, y, z, high x, y, z
  virtual HRESULT QueryBody(IKestoraBody** body) = 0;
  virtual HRESULT QueryNextFace(IKestoraFace** next) = 0;
};

struct IKestoraBody : IUnknown
{
  // 1 solid, 2 sheet, 3 wire.
  virtual HRESULT QueryBodyKind(long* kind) = 0;
  virtual HRESULT QueryFirstFace(IKestoraFace** face) = 0;
  virtual HRESULT CountFaces(long* count) = 0;
  virtual HRESULT ListFaces(VARIANT* faces) = 0;  // VT_ARRAY|VT_UNKNOWN
  virtual HRESULT QueryDisplayState(long* shown) = 0;
  // The name of the body's feature (empty for a body no feature holds), its
  // shown state in the active configuration, and hiding it there.
  virtual HRESULT QueryName(BSTR* name) = 0;
  virtual HRESULT QueryShown(VARIANT_BOOL* shown) = 0;
  virtual HRESULT SetHidden(VARIANT_BOOL hidden) = 0;
};

struct IKestoraModelerOptions : IUnknown
{
  virtual HRESULT SwapOption(long value, long* previous) = 0;
};

struct IKestoraModeler : IUnknown
{
  // header: VT_ARRAY|VT_I4 [3, order, count, periodic]; knots and points (x,
  // y, z triples) VT_ARRAY|VT_R8.
  virtual HRESULT MakeSplineCurve(VARIANT header, VARIANT knots, VARIANT points, IKestoraCurve** curve) = 0;
  // header: VT_ARRAY|VT_I4 [U order, V order, V count, U count, U periodic, V
  // periodic, dimension 3|4, 0]; poles V outer, U inner.
  virtual HRESULT MakeSplineSurface(VARIANT header, VARIANT uKnots, VARIANT vKnots, VARIANT points,
                                    IKestoraSurface** surface) = 0;
  // A sheet over the box (umin, umax, vmin, vmax) of the surface.
  virtual HRESULT MakeSheetFromSurface(IKestoraSurface* surface, VARIANT box, IKestoraBody** sheet) = 0;
  // Base point, axis, base radius, top radius, height.
  virtual HRESULT MakeConeBody(VARIANT values, IKestoraBody** body) = 0;
  // Point, axis, radius, length.
  virtual HRESULT MakeCylinderBody(VARIANT values, IKestoraBody** body) = 0;
  virtual HRESULT MakeSphereSurface(VARIANT centre, VARIANT axis, VARIANT reference, double radius,
                                    IKestoraSurface** surface) = 0;
  // Sews sheets within the tolerance; the bodies and the sheets that could
  // not be sewn (their input indices) come back as arrays.
  virtual HRESULT KnitSheets(long count, IKestoraBody** sheets, long options, double tolerance, long* made,
                             VARIANT* bodies, VARIANT* errors) = 0;
  // Joins sheets that share edges exactly.
  virtual HRESULT JoinSheets(long count, IKestoraBody** sheets, long options, long* made, VARIANT* bodies,
                             VARIANT* errors) = 0;
  virtual HRESULT SetBatchMode(VARIANT_BOOL batch) = 0;
};

struct IKestoraSketch;

// Sketch segments: kind 0 line, 1 circular arc, 3 other curves.
struct IKestoraSketchSegment : IUnknown
{
  virtual HRESULT QuerySegmentKind(long* kind) = 0;
  virtual HRESULT QueryLength(double* length) = 0;
  // The segment's curve in sketch coordinates.
  virtual HRESULT QueryCurve(IKestoraCurve** curve) = 0;
  virtual HRESULT QueryOwnerSketch(IKestoraSketch** sketch) = 0;
  virtual HRESULT SetConstructionFlag(long construction, VARIANT_BOOL* ok) = 0;
};

// Points in sketch coordinates.
struct IKestoraSketchLine : IUnknown
{
  virtual HRESULT QueryFromPoint(IKestoraSketchPoint** point) = 0;
  virtual HRESULT QueryToPoint(IKestoraSketchPoint** point) = 0;
};

struct IKestoraSketchArc : IUnknown
{
  virtual HRESULT QueryFromPoint(IKestoraSketchPoint** point) = 0;
  virtual HRESULT QueryToPoint(IKestoraSketchPoint** point) = 0;
  virtual HRESULT QueryCentrePoint(IKestoraSketchPoint** point) = 0;
  virtual HRESULT QueryArcRadius(double* radius) = 0;
  virtual HRESULT IsFullCircle(VARIANT_BOOL* full) = 0;
  virtual HRESULT QueryTurnAxis(VARIANT* axis) = 0;
};

struct IKestoraSplineSegment : IUnknown
{
  virtual HRESULT CountSplinePoints(long* count) = 0;
  virtual HRESULT ListSplinePoints(VARIANT* points) = 0;  // VT_ARRAY|VT_UNKNOWN
};

struct IKestoraDoc : IUnknown
{
  // Identity and walk.
  virtual HRESULT QueryKind(long* kind) = 0;
  virtual HRESULT QueryTitle(BSTR* title) = 0;
  virtual HRESULT QueryPath(BSTR* path) = 0;
  virtual HRESULT QueryNextDocument(IKestoraDoc** next) = 0;
  virtual HRESULT QueryActiveView(IKestoraModelView** view) = 0;
  virtual HRESULT QueryFirstView(IKestoraModelView** view) = 0;
  virtual HRESULT QuerySelectionList(IKestoraSelectionList** list) = 0;
  virtual HRESULT QueryFeatureManager(IKestoraFeatureManager** manager) = 0;
  virtual HRESULT QueryExtension(struct IKestoraDocExtension** extension) = 0;
  virtual HRESULT QueryActiveSketch(IKestoraSketch** sketch) = 0;
  // States.
  virtual HRESULT QueryBlockingFlag(VARIANT_BOOL* blocking) = 0;
  virtual HRESULT QueryEditState(long* state) = 0;
  virtual HRESULT QueryLockFlag(VARIANT_BOOL* locked) = 0;
  virtual HRESULT QueryStateFlag(VARIANT_BOOL* flag) = 0;
  virtual HRESULT SetStateFlag(VARIANT_BOOL* ok) = 0;
  // Named streams stored with the document.
  virtual HRESULT OpenNamedStream(BSTR name, long mode, IUnknown** stream) = 0;
  virtual HRESULT CloseNamedStream(BSTR name) = 0;
  // Units and configurations.
  virtual HRESULT QueryLengthUnit(long* unit) = 0;
  virtual HRESULT SetLengthUnit(long unit) = 0;
  virtual HRESULT QueryConfigurationManager(IKestoraConfigurationManager** manager) = 0;
  virtual HRESULT QueryConfigurationByName(BSTR name, IKestoraConfiguration** configuration) = 0;
  // Selection and rebuild.
  virtual HRESULT ClearSelection(long notify) = 0;
  virtual HRESULT ClearSelectionQuiet() = 0;
  virtual HRESULT DeleteSelection(VARIANT_BOOL* ok) = 0;
  virtual HRESULT Rebuild(long options, VARIANT_BOOL* ok) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT RefreshAll() = 0;
  // Position 0 is the newest feature, 1 the one before it, and so on.
  virtual HRESULT FeatureAtPosition(long index, IKestoraFeature** feature) = 0;
  virtual HRESULT ReadSettingNumber(long setting, long* value) = 0;
  // Views and reference planes.
  virtual HRESULT ShowNamedView(BSTR name, long options) = 0;
  virtual HRESULT AfterNamedView() = 0;
  virtual HRESULT ShowReferencePlanes() = 0;
  virtual HRESULT HideReferencePlanes() = 0;
  virtual HRESULT InsertPlaneThroughPoints(VARIANT p0, VARIANT p1, VARIANT p2, long options,
                                           IKestoraFeature** plane) = 0;
  // Sketch input.
  virtual HRESULT QuerySketchSwitchA(VARIANT_BOOL* value) = 0;
  virtual HRESULT SetSketchSwitchA(VARIANT_BOOL value) = 0;
  virtual HRESULT QuerySketchSwitchB(VARIANT_BOOL* value) = 0;
  virtual HRESULT SetSketchSwitchB(VARIANT_BOOL value) = 0;
  virtual HRESULT PrepareSketchInsert(long mode) = 0;
  virtual HRESULT FinishSketchInsert() = 0;
  virtual HRESULT OpenPlaneSketch(long options) = 0;
  virtual HRESULT StartSpaceSketch() = 0;
  virtual HRESULT QuerySketchOptions(IKestoraSketchOptions** options) = 0;
  virtual HRESULT ResetEntityInput(long options) = 0;
  // Drawing into the sketch being edited. Lines, circles, arcs and ellipses
  // take model coordinates (projected into a planar sketch); points,
  // rectangles and spline poles take sketch coordinates.
  virtual HRESULT DrawLine(double x0, double y0, double z0, double x1, double y1, double z1,
                           IKestoraSketchSegment** segment) = 0;
  virtual HRESULT DrawCircle(double cx, double cy, double cz, double radius, IKestoraSketchSegment** segment) = 0;
  // Direction 1 turns counter-clockwise about the sketch normal.
  virtual HRESULT DrawArc(double cx, double cy, double cz, double x0, double y0, double z0, double x1, double y1,
                          double z1, short direction, IKestoraSketchSegment** segment) = 0;
  virtual HRESULT DrawEllipse(double cx, double cy, double cz, double ax, double ay, double az, double bx,
                              double by, double bz, IKestoraSketchSegment** segment) = 0;
  // Centre, major-axis point, minor-axis point, then the arc's end and begin.
  virtual HRESULT DrawEllipticalArc(double cx, double cy, double cz, double ax, double ay, double az, double bx,
                                    double by, double bz, double ex, double ey, double ez, double sx, double sy,
                                    double sz, IKestoraSketchSegment** segment) = 0;
  // header: VT_ARRAY|VT_I4 [3, order, count, periodic]; knots, points VT_ARRAY|VT_R8.
  virtual HRESULT DrawSpline(VARIANT header, VARIANT knots, VARIANT points, IKestoraSketchSegment** segment) = 0;
  virtual HRESULT DrawPoint(double x, double y, double z, IKestoraSketchPoint** point) = 0;
  virtual HRESULT DrawThreePointRectangle(double x0, double y0, double z0, double x1, double y1, double z1,
                                          double x2, double y2, double z2, long options, VARIANT_BOOL* ok) = 0;
  // Surface features from the selected (or edited) sketches.
  virtual HRESULT AddPlanarSurface(VARIANT_BOOL* ok) = 0;
  virtual HRESULT AddExtrudedSurface(VARIANT_BOOL singleDirection, VARIANT_BOOL flip, VARIANT_BOOL direction,
                                     long endCondition1, long endCondition2, double depth1, double depth2,
                                     VARIANT_BOOL draft1, VARIANT_BOOL draft2, VARIANT_BOOL draftOutward1,
                                     VARIANT_BOOL draftOutward2, double draftAngle1, double draftAngle2,
                                     VARIANT_BOOL offsetReverse1, VARIANT_BOOL offsetReverse2,
                                     VARIANT_BOOL translate1, VARIANT_BOOL translate2) = 0;
  virtual HRESULT AddRevolvedSurface(double angle, VARIANT_BOOL reverse, double angle2, long options) = 0;
  virtual HRESULT AddSurfaceThroughSketches(long a, VARIANT_BOOL ruled, long c, double d, long e, long f) = 0;
  // curves: VT_ARRAY|VT_UNKNOWN of IKestoraCurve.
  virtual HRESULT AddCurveFeature(long count, VARIANT curves, long a, long b, long* unused,
                                  IKestoraFeature** feature) = 0;
  // A reference axis through two points (VT_ARRAY|VT_R8 of three numbers).
  virtual HRESULT InsertAxisThroughPoints(VARIANT p0, VARIANT p1, IKestoraFeature** axis) = 0;
  // Configurations: each keeps which bodies it shows.  A new configuration
  // starts from the active one's states and becomes the active one.
  virtual HRESULT AddConfiguration(BSTR name, BSTR comment, BSTR alternateName, long options,
                                   IKestoraConfiguration** configuration) = 0;
  virtual HRESULT ShowConfiguration(BSTR name, VARIANT_BOOL* ok) = 0;
  // The active configuration cannot be deleted.
  virtual HRESULT DeleteConfiguration(BSTR name, VARIANT_BOOL* ok) = 0;
  virtual HRESULT QueryFeatureTree(struct IKestoraFeatureTree** tree) = 0;
};

// The feature tree's commands on the selection.  Hiding or showing a body
// raises the part's kPartExtractionRefresh once the states have changed.
struct IKestoraFeatureTree : IUnknown
{
  virtual HRESULT EnableUpdate(VARIANT_BOOL enable) = 0;
  virtual HRESULT HideSelectedBodies() = 0;
  virtual HRESULT ShowSelectedBodies() = 0;
  // Boundary surface ("NetBlend") through two families of 3D sketches: the
  // sketches selected with mark 2 are the first family (direction 1), those
  // with mark 1 the second (direction 0); each sketch holds one curve.  The
  // options of each curve and direction are set before the insertion; only
  // the whole curve (0 .. 1) and the plain direction option 32 are modelled.
  virtual HRESULT SetNetBlendCurveOption(long direction, long curve, long condition, double start, double end,
                                         long reserved, VARIANT_BOOL* ok) = 0;
  virtual HRESULT SetNetBlendDirectionOption(long direction, long option, long a, long b, long c,
                                             VARIANT_BOOL* ok) = 0;
  // Inserts the feature (2 directions; uCount / vCount sketches of the
  // first / second family, tolerance in model units, <= 0: 1e-6 of the
  // network's size; the other values are the defaults 0, 0, -1, -1, -1, 0,
  // -1.0, -1.0, 0, -1, 0, 0, -1.0, 0, 0.0, -1).  S_OK with the new feature;
  // E_FAIL when the host refuses, with its reason, and nothing added.
  virtual HRESULT InsertNetBlend(long directions, long uCount, long vCount, long a, double tolerance, long b,
                                 long c, long d, long e, long f, double g, double h, long i, long j, long k, long l,
                                 double m, long n, double o, long p, IKestoraFeature** feature, BSTR* reason) = 0;
};

struct IKestoraPartDoc : IUnknown
{
  virtual HRESULT FindFeatureByName(BSTR name, IKestoraFeature** feature) = 0;
  virtual HRESULT AddBodyFeature(IUnknown* body, long options, long merge, IKestoraFeature** feature) = 0;
  // The bodies of the part's features: kind 1 solids and sheets, in tree
  // order (VT_ARRAY|VT_UNKNOWN of IKestoraBody); options unused.
  virtual HRESULT ListBodies(long kind, long options, VARIANT* bodies) = 0;
};

struct IKestoraAssemblyDoc : IUnknown
{
  virtual HRESULT CountComponents(long topOnly, long* count) = 0;
  virtual HRESULT ListComponents(long topOnly, VARIANT* components) = 0;
};

struct IKestoraDrawingDoc : IUnknown
{
  virtual HRESULT QuerySheetCount(long* count) = 0;
};

struct IKestoraDocExtra : IUnknown
{
  // Class name of the host's own open property page; empty when none.
  virtual HRESULT QueryOpenPageClass(BSTR* className) = 0;
};

struct IKestoraDocExtension : IUnknown
{
  virtual HRESULT QueryLastFeature(IKestoraFeature** feature) = 0;
  virtual HRESULT QueryPersistIdSize(IUnknown* object, long* size) = 0;
  virtual HRESULT QueryPersistId(IUnknown* object, long size, VARIANT* bytes) = 0;  // VT_ARRAY|VT_UI1
  virtual HRESULT ObjectFromPersistId(long size, VARIANT bytes, long* status, IUnknown** object) = 0;
  virtual HRESULT ClearAddinBox() = 0;
  virtual HRESULT SetAddinBox(VARIANT p1, VARIANT p2) = 0;
  virtual HRESULT BeginNamedStep() = 0;
  virtual HRESULT EndNamedStep(BSTR name) = 0;
  virtual HRESULT SelectByName(BSTR name, BSTR type, VARIANT point, VARIANT_BOOL append, long mark,
                               IUnknown* callout, long option, VARIANT_BOOL* ok) = 0;
};

// How a model view shows its geometry, and the lights of a document.
namespace kestora {
enum ViewDisplayMode : long {
  kDisplayWireframe = 1,
  kDisplayHiddenRemoved = 2,  // hidden lines removed
  kDisplayHiddenGreyed = 3,   // hidden lines grey
  kDisplayShaded = 4,
  kDisplayShadedEdges = 5,    // shaded with edges
};
enum LightKind : long { kLightAmbient = 1, kLightDirectional = 4 };
}  // namespace kestora

// One light of a document; directions are in view coordinates (the lights
// move with the viewer), colours and intensities from 0 to 1.
struct KestoraLight
{
  LONG kind;              // kestora::LightKind; other kinds are ignored
  LONG reserved;
  double diffuse;         // byte 8
  double colour[3];       // byte 16
  double direction[3];    // byte 40
  double reserved2[7];
  double ambient;         // byte 120
  double specular;        // byte 128
};

struct IKestoraViewDisplay : IUnknown
{
  virtual HRESULT QueryDisplayMode(long* mode) = 0;  // kestora::ViewDisplayMode
  virtual HRESULT SetDisplayMode(long mode) = 0;
};

struct IKestoraDocLights : IUnknown
{
  virtual HRESULT QueryLightCount(long* count) = 0;
  virtual HRESULT QueryLight(long index, KestoraLight* light) = 0;
};

// Property pages.
struct IKestoraPageControl : IUnknown
{
  virtual HRESULT SetVisible(VARIANT_BOOL visible) = 0;
  virtual HRESULT SetEnabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT QueryVisible(VARIANT_BOOL* visible) = 0;
  virtual HRESULT QueryEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT QueryId(long* id) = 0;
  virtual HRESULT SelectAt(long position) = 0;
};

struct IKestoraPageCheckbox : IUnknown
{
  virtual HRESULT IsChecked(VARIANT_BOOL* checked) = 0;
  virtual HRESULT SetChecked(VARIANT_BOOL checked) = 0;
};

struct IKestoraPageOption : IUnknown
{
  virtual HRESULT IsChecked(VARIANT_BOOL* checked) = 0;
  virtual HRESULT SetChecked(VARIANT_BOOL checked) = 0;
};

struct IKestoraPageBitmapButton : IUnknown
{
  virtual HRESULT SetBitmapFile(BSTR path, long options, VARIANT_BOOL* ok) = 0;
  // A bitmap button stays pressed (checked) until pressed again or released.
  virtual HRESULT IsChecked(VARIANT_BOOL* checked) = 0;
  virtual HRESULT SetChecked(VARIANT_BOOL checked) = 0;
};

struct IKestoraPageButton : IUnknown
{
  virtual HRESULT QueryCaption(BSTR* caption) = 0;
};

struct IKestoraPageLabel : IUnknown
{
  virtual HRESULT SetText(BSTR text) = 0;
};

struct IKestoraPageCombobox : IUnknown
{
  virtual HRESULT AddItems(short count, BSTR* items) = 0;
  virtual HRESULT QueryCurrent(short* item) = 0;
  virtual HRESULT SetCurrent(short item) = 0;
  virtual HRESULT SelectAt(long position) = 0;
};

struct IKestoraPageSelectionbox : IUnknown
{
  virtual HRESULT GetItemCount(long* count) = 0;
  virtual HRESULT SetFilter(long count, long* kinds) = 0;
  // The text the box shows for item `index` (from 0): "Mesh1", "Face<2>@Body".
  virtual HRESULT GetItemText(long index, BSTR* text) = 0;
};

struct IKestoraPageNumberbox : IUnknown
{
  virtual HRESULT GetValue(double* value) = 0;
  virtual HRESULT SetValue(double value) = 0;
  virtual HRESULT SetRange(long units, double minimum, double maximum, double increment, VARIANT_BOOL flag) = 0;
};

struct IKestoraPageListbox : IUnknown
{
  virtual HRESULT SetHeight(short height) = 0;
  virtual HRESULT AddItems(short count, BSTR* items) = 0;
  virtual HRESULT QueryCurrent(short* item) = 0;
  virtual HRESULT SelectAt(long position) = 0;
};

// An ActiveX control on a page: the host creates the control's object from
// its ProgID and hands it out.
struct IKestoraPageActiveX : IUnknown
{
  virtual HRESULT SetClassId(BSTR progId, VARIANT_BOOL* ok) = 0;
  virtual HRESULT QueryObject(IUnknown** object) = 0;
};

struct IKestoraPageGroup : IUnknown
{
  // Gives the control's generic object (asked for IKestoraPageControl and its kind's interface).
  virtual HRESULT InsertControl(long id, long kind, BSTR caption, long align, long options, BSTR tip,
                                IUnknown** control) = 0;
  virtual HRESULT SetExpanded(VARIANT_BOOL expanded) = 0;
};

struct IKestoraPage : IUnknown
{
  virtual HRESULT Show() = 0;
  // 1 (accept) or -1 (the add-in closes its own page).
  virtual HRESULT Close(long reason) = 0;
  virtual HRESULT InsertGroup(long id, BSTR caption, long options, IKestoraPageGroup** group) = 0;
  virtual HRESULT InsertControl(long id, long kind, BSTR caption, long align, long options, BSTR tip,
                                IUnknown** control) = 0;
  virtual HRESULT SetMessageText(BSTR text) = 0;
  // An entry of the page's own menu, shown while the page is open; Kestora
  // asks the handler's MenuEntryState before offering it and calls
  // MenuEntryChosen when the user picks it.
  virtual HRESULT AddMenuEntry(long id, BSTR text, long options, BSTR tip) = 0;
};

// Implemented by the add-in's page objects.
struct IKestoraPageHandler5 : IUnknown
{
  virtual HRESULT PageClosing(long reason) = 0;
  virtual HRESULT PageClosed() = 0;
  virtual HRESULT HelpRequested(VARIANT_BOOL* handled) = 0;
  virtual HRESULT GroupToggled(long id, VARIANT_BOOL state) = 0;
  virtual HRESULT GroupNotified(long id, long value) = 0;
  virtual HRESULT CheckboxToggled(long id, VARIANT_BOOL checked) = 0;
  virtual HRESULT OptionChosen(long id) = 0;
  virtual HRESULT ButtonPressed(long id) = 0;
  virtual HRESULT ControlNotifiedA(long id, long value) = 0;
  virtual HRESULT NumberEdited(long id, double value) = 0;
  virtual HRESULT ComboChosen(long id, long item) = 0;
  virtual HRESULT ListChosen(long id, long item) = 0;
  virtual HRESULT SelectionBoxFocused(long id) = 0;
  virtual HRESULT SelectionBoxChanged(long id, long count) = 0;
  virtual HRESULT ControlNotifiedB(long id) = 0;
  virtual HRESULT ControlNotifiedC(long id) = 0;
  virtual HRESULT ControlNotifiedD(long id, long value) = 0;
  virtual HRESULT ControlNotifiedE(long id, long a, long b) = 0;
  virtual HRESULT BackRequested(VARIANT_BOOL* handled) = 0;
  virtual HRESULT ForwardRequested(VARIANT_BOOL* handled) = 0;
  virtual HRESULT ControlNotifiedF(long value) = 0;
  virtual HRESULT SelectionOffered(long id, IUnknown* object, long kind, long value, VARIANT_BOOL* take) = 0;
  virtual HRESULT ControlNotifiedG(long id, long value) = 0;
  virtual HRESULT SliderMoved(long id, double position) = 0;
  virtual HRESULT WhatsNewRequested() = 0;
  virtual HRESULT UndoRequested() = 0;
  virtual HRESULT SliderReleased(long id, double position) = 0;
  virtual HRESULT KeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled) = 0;
  virtual HRESULT MenuEntryChosen(long id) = 0;
  virtual HRESULT MenuEntryState(long id, long* state) = 0;
  virtual HRESULT PageNotifiedH() = 0;
};

// Commands.
struct IKestoraCommandGroup : IUnknown
{
  virtual HRESULT SetGroupSettingA(long value) = 0;
  virtual HRESULT SetGroupSettingB(long value) = 0;
  virtual HRESULT SetGroupSettingC(long value) = 0;
  virtual HRESULT SetIconStrip(BSTR path) = 0;
  virtual HRESULT SetLargeIconStrip(BSTR path) = 0;
  virtual HRESULT SetFlyoutIconStrip(BSTR path) = 0;
  virtual HRESULT SetLargeFlyoutIconStrip(BSTR path) = 0;
  virtual HRESULT InsertCommandEntry(BSTR textA, long position, BSTR textC, BSTR textB, long image, BSTR callback,
                                     BSTR enableCallback, long userId, long* index) = 0;
  virtual HRESULT Activate(VARIANT_BOOL* ok) = 0;
};

struct IKestoraCommandManager : IUnknown
{
  virtual HRESULT NewCommandGroup(long userId, BSTR title, BSTR tip, BSTR hint, long position,
                                  IKestoraCommandGroup** group) = 0;
  virtual HRESULT DeleteCommandGroup(long userId, VARIANT_BOOL* ok) = 0;
};

struct IKestoraFrame : IUnknown
{
  virtual HRESULT QueryWindow(HWND* window) = 0;
  virtual HRESULT InsertClassicMenuEntry(long docKind, long selKind, BSTR text, BSTR callback, long a, long b,
                                         long* ok) = 0;
  virtual HRESULT SetStatusText(BSTR text) = 0;
};

struct IKestoraApp : IUnknown
{
  virtual HRESULT QueryRevisionText(BSTR* revision) = 0;
  virtual HRESULT QueryLanguageFolder(BSTR* folder) = 0;
  virtual HRESULT RegisterAddinModule(HINSTANCE module, IDispatch* callbacks, long cookie, VARIANT_BOOL* ok) = 0;
  virtual HRESULT RegisterCallbackName(long cookie, BSTR name, VARIANT_BOOL* ok) = 0;
  virtual HRESULT QueryCommandRegistry(long cookie, IKestoraCommandManager** manager) = 0;
  virtual HRESULT QueryActiveDocument(IKestoraDoc** doc) = 0;
  virtual HRESULT QueryCurrentDocument(IKestoraDoc** doc) = 0;
  virtual HRESULT QueryFirstDocument(IKestoraDoc** doc) = 0;
  virtual HRESULT NewPartDocument(IKestoraDoc** doc) = 0;
  virtual HRESULT QueryMainFrame(IKestoraFrame** frame) = 0;
  // File dialog items; the callback is called by name with the chosen path.
  virtual HRESULT RegisterOpenFileEntry(long cookie, BSTR callback, BSTR description, BSTR extensions,
                                        BSTR optionsText, BSTR optionsCallback, long* ok) = 0;
  virtual HRESULT UnregisterOpenFileEntry(long cookie, BSTR callback, BSTR description, BSTR extensions,
                                          long* ok) = 0;
  virtual HRESULT RegisterSaveAsEntry(long cookie, BSTR callback, BSTR description, BSTR extension, long options,
                                      long* ok) = 0;
  virtual HRESULT UnregisterSaveAsEntry(long cookie, BSTR callback, BSTR description, BSTR extension,
                                        long options, long* ok) = 0;
  // Context menu of a selection kind, and classic menu items.
  virtual HRESULT InsertContextMenuEntry(long docKind, long cookie, long selKind, BSTR text, BSTR callback,
                                         BSTR enableCallback, BSTR hint, long options, long* ok) = 0;
  virtual HRESULT RemoveContextMenuEntry(long docKind, long cookie, long selKind, BSTR text, BSTR callback,
                                         BSTR enableCallback, BSTR hint, long options, long* ok) = 0;
  virtual HRESULT RemoveClassicMenuEntry(long docKind, long selKind, BSTR text, BSTR callback, long a, long b,
                                         long* ok) = 0;
  virtual HRESULT NewPropertyPage(BSTR title, long options, IUnknown* handler, long* error,
                                  IKestoraPage** page) = 0;
  virtual HRESULT QueryStatusProgress(IKestoraProgressBar** bar) = 0;
  virtual HRESULT AskUser(BSTR text, long icon, long buttons, long* answer) = 0;
  virtual HRESULT OpenHelpTopic(BSTR file, long topic, VARIANT_BOOL* ok) = 0;
  virtual HRESULT ReadSettingSwitch(long setting, VARIANT_BOOL* value) = 0;
  virtual HRESULT WriteSettingSwitch(long setting, VARIANT_BOOL value) = 0;
  virtual HRESULT QueryGeometryFactory(IKestoraGeometryFactory** factory) = 0;
  virtual HRESULT QueryModeler(IKestoraModeler** modeler) = 0;
  // A message the user only reads (no answer).
  virtual HRESULT TellUser(BSTR text, long icon) = 0;
};

// Implemented by the add-in object.
struct IKestoraAddin : IUnknown
{
  virtual HRESULT ConnectToHost(IUnknown* app, long cookie, VARIANT_BOOL* ok) = 0;
  virtual HRESULT DisconnectFromHost(VARIANT_BOOL* ok) = 0;
};

struct IKestoraAddinBroker : IUnknown
{
  virtual HRESULT QueryScanPoint(IUnknown* doc, long x, long y, double depth, long unused, VARIANT* points) = 0;
  virtual HRESULT QueryModelBox(IUnknown* doc, long unused, VARIANT* box) = 0;
};

// Implemented by the add-in's macro-feature class; the host calls it also
// while the add-in is not connected.
struct IKestoraComFeature : IUnknown
{
  // The answer: 0 nothing to do, 4 state change in progress, 6 regenerate.
  virtual HRESULT StartOnDemand(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* answer) = 0;
  // The message (a BSTR) tells the user what is wrong; left empty when valid.
  virtual HRESULT ValidateEntity(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* message) = 0;
};
