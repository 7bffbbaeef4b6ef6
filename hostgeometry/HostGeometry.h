// Kestora geometry and kernel entities, both ways: host curves, surfaces,
// reference planes, planar faces and sketch segments read into kernel
// entities; kernel curves drawn into sketches or made host curves and curve
// features; kernel surfaces and fitted quadrics made host surfaces, sheets
// and body features.
//
// Free functions without state. They return 1 on success and 0 on failure
// unless said otherwise. An out slot holding a kernel entity is emptied (the
// entity deleted) where a function says so; a new entity belongs to the
// caller. Host objects reach the caller with one reference of their own.
#pragma once

#include <platform/oleauto.h>

#include <vector>

struct IKestoraApp;
struct IKestoraDoc;
struct IKestoraCurve;
struct IKestoraSurface;
struct IKestoraFace;
struct IKestoraRefPlane;
struct IKestoraSketch;
struct IKestoraSketchSegment;
struct IKestoraFeature;
struct IKestoraBody;
class ReBCurve;
class ReBSurface;
class ReProgress;
class ReAuxPlane;
class RePlane;
class ReLineSeg;
class ReCircleArc;
class ReEntity;

// The doubles of a VT_R8 array in a VARIANT, the form host geometry answers
// in; empty for anything else.
std::vector<double> Doubles(const VARIANT& v);

// Sketch coordinates <-> model space, in place.
int TransformPointBySketch(IKestoraApp* app, IKestoraSketch* sketch, double& x, double& y, double& z);
int TransformPointBySketchInverse(IKestoraApp* app, IKestoraSketch* sketch, double& x, double& y, double& z);

// Host geometry to kernel entities.
int BCurveFromHostCurve(IKestoraCurve* curve, ReBCurve*& out);
int BCurveFromHostSketchSpline(IKestoraCurve* curve, IKestoraSketch* sketch, ReBCurve*& out);
int BSurfaceFromHostSurface(IKestoraSurface* surface, ReBSurface*& out);
int AuxPlaneFromHostRefPlane(IKestoraRefPlane* plane, ReAuxPlane*& out);
int PlaneFromHostRefPlane(IKestoraRefPlane* plane, RePlane*& out);
int PlaneFromHostPlanarFace(IKestoraFace* face, RePlane*& out);
int LineSegFromHostSketchLine(IKestoraSketchSegment* segment, ReLineSeg*& out);
int CircleArcFromHostSketchArc(IKestoraSketchSegment* segment, ReCircleArc*& out);

// Kernel curves to the host.
int HostCurveFromBCurve(IKestoraApp* app, ReBCurve* curve, IKestoraCurve** out);
// The curve becomes a curve feature of the part.
int InsertBCurveIntoHostPart(IKestoraApp* app, ReBCurve* curve, IKestoraDoc* doc);

// Drawing into the sketch being edited (model coordinates; the spline's
// poles mapped into the sketch with `mapToSketch`).
int CreateHostSketchLine(IKestoraSketch* sketch, const ReLineSeg* line, IKestoraApp* app, IKestoraDoc* doc);
int CreateHostSketchArc(const ReCircleArc* arc, IKestoraSketch* sketch, IKestoraDoc* doc, IKestoraApp* app);
int CreateHostSketchSpline(ReBCurve* curve, IKestoraSketch* sketch, int mapToSketch, IKestoraApp* app,
                           IKestoraDoc* doc);
// A reference plane through the plane's first three corners; the unit normal
// of those corners into `normal` when given.
int CreateHostRefPlaneFrom3Points(IKestoraApp* app, const ReAuxPlane* plane, double* normal = nullptr);
// One spline in a new 3D sketch.
int CreateHostSplineFromBCurve(IKestoraApp* app, ReBCurve* curve, int finish, int treeState);
// One 3D sketch of arcs, line segments and B-spline curves; its feature into `sketchFeature`.
int CreateHostSketchFromCurves(IKestoraApp* app, const std::vector<ReBCurve*>& curves, IKestoraFeature** sketchFeature,
                               int treeState);

// Kernel surfaces to host surfaces, sheets and bodies.
int CreateHostBSplineSurface(IKestoraApp* app, const ReBSurface* surface, IKestoraSurface** out);
int CheckHostSurfaceFromBSurface(IKestoraApp* app, const ReBSurface* surface);
int CreateHostBSplineSurfaceBody(IKestoraApp* app, const ReBSurface* surface, IKestoraFeature** out);
// A fitted plane, cone, cylinder or sphere as a host body (a body feature
// in a part); tells the user when none could be made.
int CreateHostQuadricSurfaceBody(IKestoraApp* app, const ReEntity* quadric, IKestoraBody** out);

// A fitted cylinder rebuilt as an extruded circle: a reference plane through
// its base normal to its axis, a sketch with the circle, an extrusion by its
// length.
class ReQuadricCylinder;
int CreateHostCylinderSurface(IKestoraApp* app, ReQuadricCylinder* cylinder);

// A circle arc in a sketch of its own plane (a new reference plane, whose
// feature goes into `planeFeature`); the sketch is finished.
int CreateHostSketchOfCircleArc(IKestoraApp* app, ReCircleArc* arc, IKestoraFeature** planeFeature);

// Fitted quadrics as host surface features: a planar surface on a sketched
// rectangle, a revolved half circle, a (tapered) extrusion of a circle. The
// surface feature is named after the entity.
int CreateHostQuadricFeature(IKestoraApp* app, ReEntity* quadric, IKestoraFeature** surfaceFeature,
                             IKestoraFeature** planeFeature);
class ReQuadricPlane;
class ReQuadricSphere;
class ReQuadricCone;
int CreateHostPlaneSurface(IKestoraApp* app, ReQuadricPlane* plane, IKestoraFeature** surfaceFeature,
                           IKestoraFeature** planeFeature);
int CreateHostSphereSurface(IKestoraApp* app, ReQuadricSphere* sphere, IKestoraFeature** surfaceFeature,
                            IKestoraFeature** planeFeature);
int CreateHostCylinderExtrusion(IKestoraApp* app, ReQuadricCylinder* cylinder, IKestoraFeature** surfaceFeature,
                                IKestoraFeature** planeFeature);
int CreateHostConeExtrusion(IKestoraApp* app, ReQuadricCone* cone, IKestoraFeature** surfaceFeature,
                            IKestoraFeature** planeFeature);

// The B-spline form of a face's surface in the kernel's NURBS library record
// (arrays from `workspace`); the record's (u, v) are the face's.
struct N_Surface;
struct N_Workspace;
int NurbsSurfaceFromHostSurface(IKestoraFace* face, N_Surface* record, N_Workspace* workspace);

// The fitted patches of an automatic surfacing as sheets, knitted (within
// `tolerance`) or joined into bodies in one batch, each body a feature
// appended to `features`. The surfaces are taken over and deleted; their
// previews leave `previews` first when given.
// `refused` (when given) receives the indices (into `surfaces`) of the
// patches the host could not make into sheets or that the knitting left
// out; the others are knitted all the same.
class CTalvexModel;
int CreateHostSurfaceBodies(IKestoraApp* app, std::vector<ReBSurface*>& surfaces, int knit, double tolerance,
                            std::vector<IKestoraFeature*>& features, int option, CTalvexModel* previews = nullptr,
                            std::vector<int>* refused = nullptr);

// What a batch of patches became.  Patches are counted by their index into
// the surfaces handed over.
struct HostSurfaceBodiesReport {
    std::vector<int> refused;  // Kestora made no sheet of them
    std::vector<int> open;     // their sheets kept a border no other sheet was knitted to
    int solids = 0;            // closed bodies made
    int sheets = 0;            // open bodies made
    int freeLoops = 0;         // loops of the open bodies' free edges
    bool stopped = false;      // the progress stopped it: nothing was added to the part
};

// The same batch with its progress given by the caller, polled between the
// patches and between the stages of the knitting: once it stops, no body is
// added to the part (answers 0, `report.stopped` set).  The sheets of the
// patches are made on every core where the host's geometry allows it; they
// are knitted in stages (neighbours in groups of a few dozen, then the
// groups' bodies two by two), so that a stop waits for one small knitting.
int CreateHostSurfaceBodies(IKestoraApp* app, std::vector<ReBSurface*>& surfaces, int knit, double tolerance,
                            std::vector<IKestoraFeature*>& features, int option, CTalvexModel* previews,
                            const ReProgress& progress, HostSurfaceBodiesReport& report);

// Knitting tolerance for patches of a model whose largest box extent is
// `extent` (model units): 1e-8 below 0.001, 1e-7 below 0.01, else 1e-4;
// `smallModel` (when given) is 1 for the two small classes, else 0.
double KnitToleranceForSize(double extent, int* smallModel = nullptr);

// A ruled surface through its two boundary curves, each drawn in a 3D sketch
// of its own; the sketch (or plane) features go into the two slots.
class ReRuledSurface;
int CreateHostRuledSurface(IKestoraApp* app, ReRuledSurface* ruled, IKestoraFeature** surfaceFeature,
                           IKestoraFeature** firstSketch, IKestoraFeature** secondSketch);

// Ellipses into the sketch being edited (model coordinates).
class ReEllipseArc;
class ReLine;
int CreateHostSketchEllipse(const ReEllipseArc* ellipse, IKestoraApp* app, IKestoraDoc* doc, IKestoraSketch* sketch);
// One curve in a finished sketch on its own plane (a new reference plane,
// whose feature goes into `planeFeature`). 0 for a curve without a plane.
int CreateHostSketchOfLineSeg(IKestoraApp* app, ReLineSeg* line, IKestoraFeature** planeFeature);
int CreateHostSketchOfEllipseArc(IKestoraApp* app, ReEllipseArc* ellipse, IKestoraFeature** planeFeature);
// Curves in a sketch on the plane of the first one, left open for the caller.
int OpenHostSketchOfCurves(IKestoraApp* app, const std::vector<ReBCurve*>& curves, IKestoraFeature** planeFeature,
                           IKestoraSketch** sketch);
// Curves in one sketch on the plane of the first, ended with a rebuild.
int CreateHostSketchOfCurvesOnPlane(IKestoraApp* app, const std::vector<ReBCurve*>& curves,
                                    IKestoraFeature** planeFeature);

// A revolve or torus as a profile sketch turned about an axis line; the
// surface feature is named after the entity.
class ReRevolveSurface;
class ReTorusSurface;
int CreateHostRevolvedSurface(IKestoraApp* app, ReRevolveSurface* revolve, IKestoraFeature** surfaceFeature,
                              IKestoraFeature** planeFeature);
int CreateHostTorusSurface(IKestoraApp* app, ReTorusSurface* torus, IKestoraFeature** surfaceFeature,
                           IKestoraFeature** planeFeature);

// A planar surface on the rectangle of a kernel reference plane (its four
// corners as they are); the surface feature into `surfaceFeature`.
int CreateHostPlanarPatch(IKestoraApp* app, const ReAuxPlane* plane, IKestoraFeature** surfaceFeature);
// A line drawn through its spline form in a finished sketch on its own plane;
// 0 without `planeFeature` or a plane.
int CreateHostSketchOfLine(IKestoraApp* app, ReLine* line, IKestoraFeature** planeFeature);

// An extrusion: the profile sketched on its own plane and extruded by the
// surface's length along the plane's normal. Profile and reference planes
// more than about 8 degrees apart get the two end caps first, as planar
// patches. 0 for a profile that cannot be sketched.
class ReExtrudeSurface;
class ReCompoundExtrudeSurface;
class ReCompoundRevolveSurface;
int CreateHostExtrudedSurface(IKestoraApp* app, ReExtrudeSurface* surface, IKestoraFeature** surfaceFeature,
                              IKestoraFeature** planeFeature);
// All profiles of a compound in one sketch on the first one's plane, extruded
// by the first member's length; named after the compound. A failed extrusion
// takes its sketch and plane away again.
int CreateHostCompoundExtrudedSurface(IKestoraApp* app, ReCompoundExtrudeSurface* compound,
                                      IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature);
// All profiles of a compound in one sketch turned about the first member's
// axis by its angle; named after the compound.
int CreateHostCompoundRevolvedSurface(IKestoraApp* app, ReCompoundRevolveSurface* compound,
                                      IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature);
