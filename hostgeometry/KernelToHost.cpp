// Kernel entities made host geometry: curves, sketches, reference planes,
// surfaces, sheets and body features.
#include "hostgeometry/HostGeometry.h"
#include "hostgeometry/HostPlaneOutline.h"
#include "hostgeometry/HostGeometryShared.h"

#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"
#include "talvexres/ResourceIds.h"
#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "common/HostLists.h"
#include "common/TalvexModel.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReNurbsLib.h"
#include "kernel/ReParallel.h"
#include "kernel/ReProgress.h"
#include "kernel/ReSurface.h"

#include <kestora/kestora.h>
#include <platform/atl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

using namespace hostgeometry;

// --- kernel curves to the host ------------------------------------------------------------

int HostCurveFromBCurve(IKestoraApp* app, ReBCurve* curve, IKestoraCurve** out)
{
    // The slot is emptied before the other checks, so a caller that passes one finds null in it
    // after a 0 answer rather than an old pointer.
    if (out)
        *out = nullptr;
    if (!app || !curve || !out)
        return 0;
    // This works on the caller's own curve, and it has to come before BlockOf: the header, knots
    // and points sent to the host are read from the curve as it is after this step.
    curve->ReFineKnotVec();
    const CurveBlock b = BlockOf(*curve);
    CComPtr<IKestoraModeler> modeler;
    app->QueryModeler(&modeler);
    if (!modeler)
        return 0;
    modeler->MakeSplineCurve(LongArray(b.header), DoubleArray(b.knots), DoubleArray(b.points), out);
    // The result is judged by the pointer the host filled in, not by the call's return code.
    return *out ? 1 : 0;
}

// Wraps the one curve in a one-element array inside a VARIANT, the form AddCurveFeature takes. An
// answer of 0 means that the document was missing or the curve could not be made; 1 means that the
// curve was made and handed to the document. The feature pointer is released on return.
int InsertBCurveIntoHostPart(IKestoraApp* app, ReBCurve* curve, IKestoraDoc* doc)
{
    CComPtr<IKestoraCurve> hostCurve;
    if (!doc || !HostCurveFromBCurve(app, curve, &hostCurve))
        return 0;
    CComVariant curves;
    SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    LONG first = 0;
    // SafeArrayPutElement takes its own reference on an interface pointer, so hostCurve may
    // release its reference at the end of the function without emptying the array.
    SafeArrayPutElement(a, &first, static_cast<IUnknown*>(hostCurve.p));
    // From here the CComVariant owns the array: its destructor destroys it and releases the curve
    // held in it. The array must therefore not be destroyed by hand as well.
    curves.vt = VT_ARRAY | VT_UNKNOWN;
    curves.parray = a;
    long unused = 0;
    CComPtr<IKestoraFeature> feature;
    doc->AddCurveFeature(1, curves, 0, 0, &unused, &feature);
    return 1;
}

// --- drawing into sketches -----------------------------------------------------------------

int CreateHostSketchLine(IKestoraSketch* sketch, const ReLineSeg* line, IKestoraApp*, IKestoraDoc* doc)
{
    // The sketch is only tested for null. The segment goes through the document, which draws into
    // the sketch being edited, so the caller must have that sketch open.
    if (!line || !sketch || !doc)
        return 0;
    const RePoint<double> a = line->GetBeginPoint(), b = line->GetEndPoint();
    CComPtr<IKestoraSketchSegment> segment;
    return doc->DrawLine(a[0], a[1], a[2], b[0], b[1], b[2], &segment) == S_OK ? 1 : 0;
}

// Draws by centre and radius when the arc is complete, otherwise by centre, begin and end. As with
// the line, the drawing goes through the document and the sketch argument is only tested for null.
int CreateHostSketchArc(const ReCircleArc* arc, IKestoraSketch* sketch, IKestoraDoc* doc, IKestoraApp*)
{
    if (!arc || !sketch || !doc)
        return 0;
    const RePoint<double> c = arc->GetCenter();
    CComPtr<IKestoraSketchSegment> segment;
    // A complete arc begins and ends at the same point, so its two ends could not tell a full turn
    // from an empty one. It is therefore drawn as a circle.
    if (arc->IsComplete())
        return doc->DrawCircle(c[0], c[1], c[2], arc->GetRadius(), &segment) == S_OK ? 1 : 0;
    const RePoint<double> b = arc->GetBeginPoint(), e = arc->GetEndPoint();
    return doc->DrawArc(c[0], c[1], c[2], b[0], b[1], b[2], e[0], e[1], e[2], 1, &segment) == S_OK ? 1 : 0;
}

// With mapToSketch set, the control points are taken into the sketch's coordinates before drawing;
// with 0 they go out as they stand. CreateHostSketchFromCurves passes 0 for its space sketch,
// DrawByKind passes 1 for sketches on a plane.
int CreateHostSketchSpline(ReBCurve* curve, IKestoraSketch* sketch, int mapToSketch, IKestoraApp* app,
                           IKestoraDoc* doc)
{
    if (!curve || !sketch || !doc)
        return 0;
    CurveBlock b = BlockOf(*curve);
    // The points lie in one flat list, three numbers to a point, and are changed in place in the
    // block. The bound i + 2 keeps a trailing incomplete triple from being read: with 7 numbers
    // the loop handles i = 0 and i = 3 and stops at 6.
    if (mapToSketch)
        for (std::size_t i = 0; i + 2 < b.points.size(); i += 3)
            TransformPointBySketch(app, sketch, b.points[i], b.points[i + 1], b.points[i + 2]);
    CComPtr<IKestoraSketchSegment> segment;
    if (doc->DrawSpline(LongArray(b.header), DoubleArray(b.knots), DoubleArray(b.points), &segment) != S_OK)
        return 0;
    MarkFirstSplinePoint(segment);
    return 1;
}

// The plane goes through corners 0, 1 and 2, so these must not lie on one line. The feature is not
// handed out; NewRefPlane picks it up afterwards as the document's newest. The optional normal is
// worked out here from the same corners and is filled even when there is no active document and
// the answer is 0.
int CreateHostRefPlaneFrom3Points(IKestoraApp* app, const ReAuxPlane* plane, double* normal)
{
    if (!app || !plane)
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    const RePoint<double>& c0 = plane->GetCornerPoint(0);
    const RePoint<double>& c1 = plane->GetCornerPoint(1);
    const RePoint<double>& c2 = plane->GetCornerPoint(2);
    CComPtr<IKestoraFeature> feature;
    if (doc) {
        const double p0[3] = {c0[0], c0[1], c0[2]}, p1[3] = {c1[0], c1[1], c1[2]}, p2[3] = {c2[0], c2[1], c2[2]};
        doc->InsertPlaneThroughPoints(DoubleArray(p0, 3), DoubleArray(p1, 3), DoubleArray(p2, 3), 1, &feature);
    }
    if (normal) {
        // The normal's direction follows the order of the corners. With corners (0,0,0), (1,0,0)
        // and (1,1,0), u is (1,0,0), w is (1,1,0) and the cross product is (0,0,1); taking the
        // corners the other way round would give (0,0,-1).
        const ReVector<double> u(c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]), w(c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]);
        const ReVector<double> n = u.Cross(w).Normalized();
        for (int i = 0; i < 3; ++i)
            normal[i] = n[i];
    }
    return feature ? 1 : 0;
}

// Draws the curve as one spline in a newly prepared sketch. With finish at 0 the closing steps are
// left to the caller. The answer depends on whether the host gave a segment; no feature is handed
// out, so a caller that needs the sketch must ask for the newest feature, as
// CreateHostRuledSurface does.
int CreateHostSplineFromBCurve(IKestoraApp* app, ReBCurve* curve, int finish, int treeState)
{
    if (!app || !curve)
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    const CurveBlock b = BlockOf(*curve);
    CComPtr<IKestoraSketchSegment> segment;
    HRESULT hr = E_FAIL;
    {
        // The switches object lives only in this inner block, so its destructor has run before
        // FinishSketchInsert is called below.
        SketchSwitches switches(doc);
        doc->PrepareSketchInsert(1);
        // The newest feature is asked for right after PrepareSketchInsert and before anything else
        // is inserted, and the tree is updated after its state has been set.
        if (treeState) {
            CComPtr<IKestoraDocExtension> extension;
            doc->QueryExtension(&extension);
            CComPtr<IKestoraFeature> feature;
            if (extension)
                extension->QueryLastFeature(&feature);
            if (feature)
                feature->SetTreeState(1, VARIANT_TRUE);
            CComPtr<IKestoraFeatureManager> manager;
            doc->QueryFeatureManager(&manager);
            if (manager)
                manager->UpdateTree();
        }
        hr = doc->DrawSpline(LongArray(b.header), DoubleArray(b.knots), DoubleArray(b.points), &segment);
    }
    if (finish) {
        doc->FinishSketchInsert();
        CComPtr<IKestoraSketchOptions> options;
        doc->QuerySketchOptions(&options);
        if (options)
            options->SetMode(-1);
        doc->ClearSelection(-1);
    }
    if (hr == S_OK)
        MarkFirstSplinePoint(segment);
    return segment ? 1 : 0;
}

// Puts all the curves into one space sketch. A curve that fails turns the answer to 0, but the
// ones after it are still drawn. An empty list is answered with 1 before the slot is touched, so
// the caller should set the slot to null itself.
int CreateHostSketchFromCurves(IKestoraApp* app, const std::vector<ReBCurve*>& curves, IKestoraFeature** sketchFeature,
                               int treeState)
{
    if (!app)
        return 0;
    if (curves.empty())
        return 1;
    if (sketchFeature)
        *sketchFeature = nullptr;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    int result = 1;
    {
        SketchSwitches switches(doc);
        doc->ClearSelection(-1);
        doc->StartSpaceSketch();
        CComPtr<IKestoraSketch> sketch;
        doc->QueryActiveSketch(&sketch);
        if (!sketch)
            return 0;
        CComPtr<IKestoraFeature> feature;
        // The feature is fetched while the sketch has just been started and nothing has followed
        // it, because it is found only by being the newest one.
        if (extension)
            extension->QueryLastFeature(&feature);
        if (feature && treeState) {
            feature->SetTreeState(1, VARIANT_TRUE);
            CComPtr<IKestoraFeatureManager> manager;
            doc->QueryFeatureManager(&manager);
            if (manager)
                manager->UpdateTree();
        }
        // The feature is handed over before any curve is drawn, so the caller may own a reference
        // even when the answer is 0. Detach gives the reference away, and `feature` must not be
        // used after this.
        if (sketchFeature && feature)
            *sketchFeature = feature.Detach();
        for (ReBCurve* c : curves) {
            if (!c)
                continue;
            // Starts at 1 so that a curve of a kind none of the branches below takes is passed
            // over without spoiling the result; null entries are skipped in the same way.
            int ok = 1;
            if (c->IsKindOf(OT_CIRCLEARC))
                ok = CreateHostSketchArc(static_cast<const ReCircleArc*>(c), sketch, doc, app);
            else if (c->IsKindOf(OT_LINESEG))
                ok = CreateHostSketchLine(sketch, static_cast<const ReLineSeg*>(c), app, doc);
            else if (c->GetObjectType() == OT_BCURVE)
                ok = CreateHostSketchSpline(c, sketch, 0, app, doc);
            if (!ok)
                result = 0;
        }
    }
    VARIANT_BOOL rebuilt = 0;
    // The rebuild runs after the inner block, when the switches object has already been destroyed.
    doc->Rebuild(1, &rebuilt);
    return result;
}

// --- kernel surfaces to host bodies -------------------------------------------------------

int CreateHostBSplineSurface(IKestoraApp* app, const ReBSurface* surface, IKestoraSurface** out)
{
    if (!app || !surface || !out)
        return 0;
    *out = nullptr;
    MakeHostSurface(app, *surface, 4, out);
    return *out ? 1 : 0;
}

// A trial run: the surface and its sheet are both built and then dropped with their smart
// pointers. Nothing is added to a document, so the answer only tells whether the host could make
// them.
int CheckHostSurfaceFromBSurface(IKestoraApp* app, const ReBSurface* surface)
{
    if (!app || !surface)
        return 0;
    CComPtr<IKestoraSurface> host;
    MakeHostSurface(app, *surface, 3, &host);
    if (!host)
        return 0;
    CComPtr<IKestoraModeler> modeler;
    app->QueryModeler(&modeler);
    return modeler && SheetOf(modeler, host) ? 1 : 0;
}

// Makes the surface, then its sheet, then a named feature from the sheet. An answer of 1 does not
// promise a feature: outside a document of kind 1 the function stops once the sheet could be made
// and *out stays null.
int CreateHostBSplineSurfaceBody(IKestoraApp* app, const ReBSurface* surface, IKestoraFeature** out)
{
    if (out)
        *out = nullptr;
    if (!app || !surface)
        return 0;
    CComPtr<IKestoraSurface> host;
    if (!CreateHostBSplineSurface(app, surface, &host))
        return 0;
    CComPtr<IKestoraModeler> modeler;
    app->QueryModeler(&modeler);
    CComPtr<IKestoraBody> sheet = modeler ? SheetOf(modeler, host) : nullptr;
    if (!sheet)
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    long kind = 0;
    if (doc)
        doc->QueryKind(&kind);
    // Without an active document kind is still 0, so that case ends here too, as a success without
    // a feature.
    if (kind != 1)
        return 1;
    CComQIPtr<IKestoraPartDoc> part(doc);
    CComPtr<IKestoraFeature> feature;
    if (part)
        part->AddBodyFeature(sheet, 1, 1, &feature);
    if (!feature)
        return 0;
    feature->SetName(CComBSTR(surface->GetName().c_str()));
    // Detach passes the reference to the caller, who has to release it. When no slot is given, the
    // smart pointer drops it and the feature lives on in the document.
    if (out)
        *out = feature.Detach();
    return 1;
}

// Turns a quadric into a body by the call that fits its kind, and in a document of kind 1 also
// adds that body as a feature. The body in *out belongs to the caller. Whether the feature could
// be added does not change the answer.
int CreateHostQuadricSurfaceBody(IKestoraApp* app, const ReEntity* quadric, IKestoraBody** out)
{
    if (!app || !quadric || !out)
        return 0;
    *out = nullptr;
    CComPtr<IKestoraModeler> modeler;
    app->QueryModeler(&modeler);
    if (modeler) {
        if (quadric->IsKindOf(OT_QUADRICPLANE)) {
            const auto* plane = static_cast<const ReQuadricPlane*>(quadric);
            std::vector<double> points;
            // The corners run round the rectangle, but a 2 by 2 net is read row by row, so the
            // last two change places. With corners (0,0), (1,0), (1,1), (0,1) the net is (0,0),
            // (1,0), then (0,1), (1,1). In the stored order the second row would run backwards and
            // the patch would cross itself.
            for (int i : {0, 1, 3, 2}) {
                const RePoint<double>& c = plane->m_Corners[i];
                points.insert(points.end(), {c[0], c[1], c[2]});
            }
            // A linear spline on two points needs four knots, and doubling the end values makes it
            // start and end on the points themselves. The same knots serve both directions.
            const double knots[4] = {0, 0, 1, 1};
            CComPtr<IKestoraSurface> surface;
            modeler->MakeSplineSurface(LongArray({2, 2, 2, 2, 0, 0, 3, 0}), DoubleArray(knots, 4), DoubleArray(knots, 4),
                                       DoubleArray(points), &surface);
            if (surface)
                *out = SheetOf(modeler, surface).Detach();
        } else if (quadric->IsKindOf(OT_QUADRICCONE)) {
            const auto* cone = static_cast<const ReQuadricCone*>(quadric);
            const double v[9] = {cone->m_Origin[0], cone->m_Origin[1], cone->m_Origin[2], cone->m_Axis[0], cone->m_Axis[1],
                                 cone->m_Axis[2], cone->m_dBaseRadius, cone->m_dTopRadius, cone->m_dHeight};
            modeler->MakeConeBody(DoubleArray(v, 9), out);
        } else if (quadric->IsKindOf(OT_QUADRICCYLINDER)) {
            const auto* cyl = static_cast<const ReQuadricCylinder*>(quadric);
            const double v[8] = {cyl->m_Origin[0], cyl->m_Origin[1], cyl->m_Origin[2], cyl->m_Axis[0],
                                 cyl->m_Axis[1],   cyl->m_Axis[2],   cyl->m_dRadius,   cyl->m_dLength};
            modeler->MakeCylinderBody(DoubleArray(v, 8), out);
        } else if (quadric->IsKindOf(OT_QUADRICSPHERE)) {
            const auto* sphere = static_cast<const ReQuadricSphere*>(quadric);
            // The sphere is built whole here: only its centre and radius are read, not the angles
            // of a piece. The axis and reference direction may therefore be fixed; they only need
            // to be perpendicular to each other.
            const double c[3] = {sphere->m_Center[0], sphere->m_Center[1], sphere->m_Center[2]};
            const double axis[3] = {1, 0, 0}, ref[3] = {0, 1, 0};
            CComPtr<IKestoraSurface> surface;
            modeler->MakeSphereSurface(DoubleArray(c, 3), DoubleArray(axis, 3), DoubleArray(ref, 3), sphere->m_dRadius,
                                       &surface);
            if (surface)
                *out = SheetOf(modeler, surface).Detach();
        }
    }
    // All failures meet here: no modeler, a quadric of another kind, or a refusal by the host. The
    // user gets one message for any of them.
    if (!*out) {
        long answer = 0;
        app->AskUser(CComBSTR(Services().LoadText(kIdsHostSurfaceFailed).c_str()), 1, 2, &answer);
        return 0;
    }
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    long kind = 0;
    if (doc)
        doc->QueryKind(&kind);
    if (kind == 1) {
        CComQIPtr<IKestoraPartDoc> part(doc);
        CComPtr<IKestoraFeature> feature;
        if (part)
            part->AddBodyFeature(*out, 1, 1, &feature);
    }
    return 1;
}

// Builds the cylinder by steps in the document: a reference plane across the axis at the origin, a
// circle on it, and an extrusion by the cylinder's length. An answer of 1 means that the steps
// were carried out; the features are not handed out.
int CreateHostCylinderSurface(IKestoraApp* app, ReQuadricCylinder* cylinder)
{
    if (!app || !cylinder)
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    // The box has to be computed before it is read two lines below, because the plane's corners
    // are sized from it.
    cylinder->CalculateBox();
    ReAuxPlane base(cylinder->m_Axis, cylinder->m_Origin);
    base.CalculateFourCornerPoints(cylinder->GetMinMaxBox());
    double normal[3] = {};
    CreateHostRefPlaneFrom3Points(app, &base, normal);
    doc->OpenPlaneSketch(1);
    CComPtr<IKestoraSketch> sketch;
    doc->QueryActiveSketch(&sketch);
    if (sketch) {
        // The circle is drawn where the cylinder starts (model coordinates).
        const RePoint<double>& c = cylinder->m_Origin;
        CComPtr<IKestoraSketchSegment> circle;
        doc->DrawCircle(c[0], c[1], c[2], cylinder->m_dRadius, &circle);
    }
    // The sketch faces the plane's normal; the extrusion follows the axis.
    const ReVector<double> axis = cylinder->m_Axis;
    // The normal comes from the order of the plane's corners and may point against the axis. For
    // the axis (0,0,1) and the normal (0,0,-1) the dot product is -1, so the extrusion is flipped
    // and still runs along the axis.
    const VARIANT_BOOL flip = axis[0] * normal[0] + axis[1] * normal[1] + axis[2] * normal[2] < 0 ? VARIANT_TRUE : 0;
    CComPtr<IKestoraFeatureManager> manager;
    doc->QueryFeatureManager(&manager);
    CComPtr<IKestoraFeature> feature;
    if (manager)
        manager->AddExtrusion(1, flip, 1, 0, 0, cylinder->m_dLength, 0.0, 0, 0, 1, 1, 0.0, 0.0, 1, 1, 1, 1, 1, 1,
                              &feature);
    doc->FinishSketchInsert();
    return 1;
}

// --- fitted quadrics as surface features ------------------------------------------------

namespace {

// Releases whatever the slot holds, so a slot passed to a builder must be either null or a pointer
// the caller owns. An uninitialised pointer would be released as if it were a feature. A null slot
// is accepted and means that the caller does not want this result.
void Clear(IKestoraFeature** slot)
{
    if (slot && *slot) {
        (*slot)->Release();
        *slot = nullptr;
    }
}

// An entity without a name leaves the feature with the name the host gave it, rather than blanking
// it.
void Name(IKestoraFeature* feature, const ReEntity& entity)
{
    if (feature && !entity.GetName().empty())
        feature->SetName(CComBSTR(entity.GetName().c_str()));
}

// The start of a surface builder: both out slots emptied; the active
// document (null without an application).
CComPtr<IKestoraDoc> StartBuilder(IKestoraApp* app, IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature)
{
    // Both slots are emptied before the document is looked up, so they are empty as well when the
    // builder gives up for want of a document.
    Clear(surfaceFeature);
    Clear(planeFeature);
    return ActiveDoc(app);
}

// A host reference plane through the kernel plane's corners, made the only
// selection so that the next sketch opens on it; its feature (null when the
// host made none).
CComPtr<IKestoraFeature> NewRefPlane(IKestoraApp* app, IKestoraDoc* doc, const ReAuxPlane& plane)
{
    // A 0 answer must end the function here. The feature is found below only by being the newest,
    // and without a new plane that would be some older feature of the document.
    if (!CreateHostRefPlaneFrom3Points(app, &plane))
        return nullptr;
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    CComPtr<IKestoraFeature> feature = LastFeature(extension);
    // The selection is cleared first because the next OpenPlaneSketch works from what is selected;
    // anything left over from before could take the plane's place.
    doc->ClearSelectionQuiet();
    VARIANT_BOOL ok = 0;
    if (feature)
        feature->Select(VARIANT_TRUE, 0, &ok);
    return feature;
}

// The reference plane for a kernel plane sized to a box, its feature into `slot`.
bool RefPlaneFor(IKestoraApp* app, IKestoraDoc* doc, ReAuxPlane& plane, const ReBox& box, IKestoraFeature** slot)
{
    // This changes the caller's plane: its corners are reset to cover the box. The box must have
    // been calculated already.
    plane.CalculateFourCornerPoints(box);
    CComPtr<IKestoraFeature> feature = NewRefPlane(app, doc, plane);
    if (!feature)
        return false;
    // With no slot given, `feature` just drops its reference at the end; the plane itself stays in
    // the document and stays selected.
    if (slot)
        *slot = feature.Detach();
    return true;
}

}  // namespace

// Makes the reference plane, opens a sketch on it, draws the arc and closes the sketch. If the
// drawing fails, the answer is 0 although the plane was made, so planeFeature can hold a feature
// that the caller must release.
int CreateHostSketchOfCircleArc(IKestoraApp* app, ReCircleArc* arc, IKestoraFeature** planeFeature)
{
    if (!app || !arc)
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    // The box sizes the reference plane, so it is brought up to date before GetMinMaxBox is read.
    arc->CalculateBox();
    ReAuxPlane base(arc->GetNormal(), arc->GetCenter());
    if (!RefPlaneFor(app, doc, base, arc->GetMinMaxBox(), planeFeature))
        return 0;
    // The sketch opens on the plane that RefPlaneFor has just left selected; no step that changes
    // the selection may come between the two.
    doc->OpenPlaneSketch(1);
    int drawn = 0;
    {
        SketchSwitches switches(doc);
        CComPtr<IKestoraSketch> sketch;
        doc->QueryActiveSketch(&sketch);
        if (sketch)
            drawn = CreateHostSketchArc(arc, sketch, doc, app);
    }
    doc->FinishSketchInsert();
    return drawn;
}

namespace {

// Clears the selection, selects `feature` (when there is one) and deletes it.
void DeleteFeature(IKestoraDoc* doc, IKestoraFeature* feature)
{
    // Clearing first keeps the deletion to this one feature. With a null feature nothing is
    // selected when DeleteSelection runs.
    doc->ClearSelectionQuiet();
    VARIANT_BOOL ok = 0;
    if (feature)
        feature->Select(VARIANT_TRUE, 0, &ok);
    doc->DeleteSelection(&ok);
}

// A planar surface on what `draw` sketches on a new host reference plane
// through `plane` (the plane as it is): no surface when `draw` returns false.
// The plane's feature goes into `refPlane`; the surface feature is returned,
// null when the host made none.
template <class Draw>
CComPtr<IKestoraFeature> SketchedPlanarSurface(IKestoraApp* app, IKestoraDoc* doc, const ReAuxPlane& plane,
                                               CComPtr<IKestoraFeature>& refPlane, Draw&& draw)
{
    // The sketch is not closed here, whatever the outcome. OutlineSurface relies on this when it
    // cleans up: it closes the sketch itself before deleting anything.
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    refPlane = NewRefPlane(app, doc, plane);
    if (!refPlane)
        return nullptr;
    // `made` stays 0 when `draw` refuses, and the newest feature is asked for only when it is set.
    // Otherwise the sketch or the plane would be returned as if it were the surface.
    VARIANT_BOOL made = 0;
    {
        SketchSwitches switches(doc);
        doc->OpenPlaneSketch(1);
        if (draw())
            doc->AddPlanarSurface(&made);
    }
    return made ? LastFeature(extension) : nullptr;
}

// A planar surface on a rectangle through `plane`'s first three corners;
// as above.
CComPtr<IKestoraFeature> RectangleSurface(IKestoraApp* app, IKestoraDoc* doc, const ReAuxPlane& plane,
                                          const RePoint<double> (&corners)[4], CComPtr<IKestoraFeature>& refPlane)
{
    // The plane and the corners are separate inputs: the plane only carries the sketch, the
    // corners give the rectangle. For a fitted plane they differ, since the carrying plane is
    // sized to the bounding box.
    return SketchedPlanarSurface(app, doc, plane, refPlane, [&] {
        CComPtr<IKestoraSketch> sketch;
        doc->QueryActiveSketch(&sketch);
        if (!sketch)
            return false;
        // A working copy, because the corners are turned into sketch coordinates in place and the
        // caller's array is const.
        double c[4][3];
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 3; ++k)
                c[i][k] = corners[i][k];
            TransformPointBySketch(app, sketch, c[i][0], c[i][1], c[i][2]);
        }
        doc->ResetEntityInput(0);
        for (auto& p : c) {
            CComPtr<IKestoraSketchPoint> point;
            doc->DrawPoint(p[0], p[1], p[2], &point);
        }
        VARIANT_BOOL drawn = 0;
        // Three corners fix the rectangle and the host finds the fourth: (0,0), (4,0), (4,3) leave
        // (0,3). The corners must therefore follow each other round the rectangle. The fourth one
        // is only used for the points drawn above.
        doc->DrawThreePointRectangle(c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2], c[2][0], c[2][1], c[2][2], 1,
                                     &drawn);
        // The drawing counts as done whatever the rectangle call reports; whether a surface comes
        // of it is decided by AddPlanarSurface.
        return true;
    });
}

// A planar surface on the closed polygons of `outline` (the outer one and
// its holes); as above.  When the host makes none, the sketch and the
// reference plane are taken away again (`refPlane` then null).
CComPtr<IKestoraFeature> OutlineSurface(IKestoraApp* app, IKestoraDoc* doc, const ReAuxPlane& plane,
                                        const std::vector<std::vector<RePoint<double>>>& outline,
                                        CComPtr<IKestoraFeature>& refPlane)
{
    CComPtr<IKestoraFeature> surface = SketchedPlanarSurface(app, doc, plane, refPlane, [&] {
        for (const std::vector<RePoint<double>>& loop : outline)
            for (std::size_t i = 0; i < loop.size(); ++i) {
                const RePoint<double>& a = loop[i];
                // The remainder leads the last point back to the first, which closes the loop.
                // Four points give the sides 0-1, 1-2, 2-3 and 3-0, so a loop should not repeat
                // its first point at the end.
                const RePoint<double>& b = loop[(i + 1) % loop.size()];
                CComPtr<IKestoraSketchSegment> segment;
                if (doc->DrawLine(a[0], a[1], a[2], b[0], b[1], b[2], &segment) != S_OK)
                    return false;
            }
        return true;
    });
    // Without a reference plane no sketch was opened either, so there is nothing to take away.
    if (surface || !refPlane)
        return surface;
    doc->FinishSketchInsert();
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    // The sketch is deleted before the plane it lies on. If the newest feature is the plane
    // itself, no sketch was left behind, and the comparison keeps the plane from being deleted
    // twice.
    if (CComPtr<IKestoraFeature> last = LastFeature(extension); last && !last.IsEqualObject(refPlane))
        DeleteFeature(doc, last);
    DeleteFeature(doc, refPlane);
    // The feature has just been deleted from the document, so the pointer is dropped too.
    // CreateHostPlaneOutlineSurface can then fill it again with the plane of its rectangle.
    refPlane.Release();
    return nullptr;
}

}  // namespace

int CreateHostPlaneSurface(IKestoraApp* app, ReQuadricPlane* plane, IKestoraFeature** surfaceFeature,
                           IKestoraFeature** planeFeature)
{
    // An empty outline selects the plain rectangle.
    return CreateHostPlaneOutlineSurface(app, plane, {}, surfaceFeature, planeFeature);
}

// Tries the outline first and falls back to the rectangle through the plane's own corners. The
// fallback also covers an outline the host refused, so 1 does not tell which of the two was made.
int CreateHostPlaneOutlineSurface(IKestoraApp* app, ReQuadricPlane* plane,
                                  const std::vector<std::vector<RePoint<double>>>& outline,
                                  IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature)
{
    CComPtr<IKestoraDoc> doc = StartBuilder(app, surfaceFeature, planeFeature);
    if (!doc || !plane)
        return 0;
    // The box must be up to date here, since it sizes the corners of the reference plane.
    plane->CalculateBox();
    ReAuxPlane base(plane->GetNormal(), plane->m_Corners[0]);
    base.CalculateFourCornerPoints(plane->GetMinMaxBox());
    CComPtr<IKestoraFeature> refPlane;
    CComPtr<IKestoraFeature> surface;
    // The outline of the region where the plane has one, else its rectangle.
    if (!outline.empty())
        surface = OutlineSurface(app, doc, base, outline, refPlane);
    if (!surface)
        surface = RectangleSurface(app, doc, base, plane->m_Corners, refPlane);
    // The plane is handed out before the surface is checked. After a 0 answer the caller may
    // therefore still own a reference plane, for instance to delete it.
    if (planeFeature)
        *planeFeature = refPlane.Detach();
    if (!surface)
        return 0;
    Name(surface, *plane);
    if (surfaceFeature)
        *surfaceFeature = surface.Detach();
    return 1;
}

// Makes a rectangle surface on a plane that already has its four corners. The reference plane made
// on the way stays in the document; only the pointer to it is dropped at the end.
int CreateHostPlanarPatch(IKestoraApp* app, const ReAuxPlane* plane, IKestoraFeature** surfaceFeature)
{
    Clear(surfaceFeature);
    if (!app || !plane)
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    CComPtr<IKestoraFeature> refPlane;
    CComPtr<IKestoraFeature> surface = RectangleSurface(app, doc, *plane, plane->m_Corners, refPlane);
    if (!surface)
        return 0;
    if (surfaceFeature)
        *surfaceFeature = surface.Detach();
    return 1;
}

namespace {

// Revolves an open one-curve sketch into a surface; defined with the revolutions below.
int RevolveOpenSketch(IKestoraDoc* doc, const RePoint<double>& begin, const ReVector<double>& direction, double length,
                      double angle, const ReEntity& named, IKestoraFeature** surfaceFeature);

// A sphere that covers only a piece: its meridian arc between the two angles
// from the pole, in the plane of the pole and the first axis, turned about
// the pole by the arc the piece covers.
int CreateHostSpherePiece(IKestoraApp* app, ReQuadricSphere* sphere, IKestoraFeature** surfaceFeature,
                          IKestoraFeature** planeFeature)
{
    // Builds the piece as a surface of revolution. OpenHostSketchOfCurves insists on a slot for
    // the plane, so a piece needs a non-null planeFeature; without one the answer is 0.
    CComPtr<IKestoraDoc> doc = StartBuilder(app, surfaceFeature, planeFeature);
    if (!doc)
        return 0;
    const ReVector<double> n = sphere->m_Pole.Normalized();
    // Takes away the part of the first axis that runs along the pole, leaving a direction square
    // to it. With the pole (0,0,1) and the axis (1,0,1) this gives (1,0,0).
    ReVector<double> a = sphere->m_AxisA - n * n.Dot(sphere->m_AxisA);
    // A first axis along the pole, or a zero one, leaves nothing to normalise. The substitute is X
    // unless the pole lies close to X, then Y, so that it cannot be parallel to the pole itself.
    if (a.Length() < 1e-9) {
        // No first axis across the pole: any direction across it.
        const ReVector<double> other = std::abs(n[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0);
        a = other - n * n.Dot(other);
    }
    a.Normalize();
    const double from = std::clamp(sphere->m_dPolarStart, 0.0, kPi), to = std::clamp(sphere->m_dPolarEnd, 0.0, kPi);
    // Written as a negation so that NaN angles are refused too, along with an empty or reversed
    // range.
    if (!(to > from))
        return 0;
    // The pole is the arc's first direction and `a` its second, so angles count from the pole. The
    // arc takes degrees: a range from 0 to half of pi becomes 0 to 90, from the pole down to the
    // equator on the side of `a`.
    ReCircleArc meridian(sphere->m_Center, sphere->m_dRadius, n, a, from * 180 / kPi, to * 180 / kPi);
    CComPtr<IKestoraSketch> sketch;
    if (!OpenHostSketchOfCurves(app, {&meridian}, planeFeature, &sketch) || !sketch)
        return 0;
    // A sweep of zero, a negative one or one of a full turn and more is taken as a full turn.
    const double sweep = sphere->m_dSweepAngle > 0 && sphere->m_dSweepAngle < 2 * kPi ? sphere->m_dSweepAngle : 2 * kPi;
    return RevolveOpenSketch(doc, sphere->m_Center, n, sphere->m_dRadius, sweep, *sphere, surfaceFeature);
}

}  // namespace

// Pieces go to the meridian builder. A whole sphere is made from a half circle turned a full turn
// about its diameter along X; only its centre and radius are needed, as its own axes make no
// difference to the shape.
int CreateHostSphereSurface(IKestoraApp* app, ReQuadricSphere* sphere, IKestoraFeature** surfaceFeature,
                            IKestoraFeature** planeFeature)
{
    if (app && sphere && sphere->m_dRadius > 0 && sphere->IsPiece())
        return CreateHostSpherePiece(app, sphere, surfaceFeature, planeFeature);
    CComPtr<IKestoraDoc> doc = StartBuilder(app, surfaceFeature, planeFeature);
    if (!doc || !sphere || !(sphere->m_dRadius > 0))
        return 0;
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    const double r = sphere->m_dRadius;
    const RePoint<double> c = sphere->m_Center;
    // This circle is not drawn. It only supplies the normal and the box for the reference plane,
    // which lies parallel to XY through the centre.
    ReCircleArc circle(c, r, ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0), 0.0, 360.0);
    circle.CalculateBox();
    ReAuxPlane base(circle.GetNormal(), c);
    if (!RefPlaneFor(app, doc, base, circle.GetMinMaxBox(), planeFeature))
        return 0;
    if (planeFeature && *planeFeature) {
        VARIANT_BOOL ok = 0;
        doc->ClearSelectionQuiet();
        (*planeFeature)->Select(VARIANT_TRUE, 0, &ok);
    }
    SketchSwitches switches(doc);
    doc->OpenPlaneSketch(1);
    CComPtr<IKestoraSketch> sketch;
    doc->QueryActiveSketch(&sketch);
    if (!sketch)
        return 0;
    CComPtr<IKestoraSketchSegment> arc, line;
    // Half a circle from the +X side to the -X side, with the diameter drawn on the next line
    // running past it by one radius at each end. For a radius of 5 at the origin the arc goes from
    // x = 5 to x = -5 and the line from -10 to 10.
    doc->DrawArc(c[0], c[1], c[2], c[0] + r, c[1], c[2], c[0] - r, c[1], c[2], 1, &arc);
    doc->DrawLine(c[0] - 2 * r, c[1], c[2], c[0] + 2 * r, c[1], c[2], &line);
    // Both start at -1, so a segment the host did not make fails the test below exactly as one of
    // the wrong kind does. The code after that test may then use both pointers.
    long arcKind = -1, lineKind = -1;
    if (arc)
        arc->QuerySegmentKind(&arcKind);
    if (line) {
        VARIANT_BOOL ok = 0;
        // A construction line serves as the axis without becoming part of the profile that is
        // turned.
        line->SetConstructionFlag(1, &ok);
        line->QuerySegmentKind(&lineKind);
    }
    if (arcKind != 1 || lineKind != 0)
        return 0;
    CComQIPtr<IKestoraSketchArc> asArc(arc);
    CComPtr<IKestoraSketchPoint> start;
    asArc->QueryFromPoint(&start);
    CComVariant startXyz;
    start->ReadCoordinates(&startXyz);
    auto s = Doubles(startXyz);
    // Guarantees three coordinates to read even if the host gave fewer; missing ones become 0.
    s.resize(3, 0.0);
    // The point was read in sketch coordinates, while the selection below works with model
    // coordinates, as the line's end does. So it goes through the inverse transform.
    TransformPointBySketchInverse(app, sketch, s[0], s[1], s[2]);
    doc->ClearSelectionQuiet();
    VARIANT_BOOL ok = 0;
    // The line's far end is one radius away from the arc, so a pick at this point meets the line
    // and not the arc.
    const double lineEnd[3] = {c[0] + 2 * r, c[1], c[2]};
    extension->SelectByName(CComBSTR(L""), CComBSTR(L"SKETCHCURVE"), DoubleArray(lineEnd, 3), 0, 4, nullptr, 0, &ok);
    extension->SelectByName(CComBSTR(L""), CComBSTR(L"SKETCHCURVE"), DoubleArray(s), 1, 0, nullptr, 0, &ok);
    // The angle is in radians: a full turn. Half a circle turned all the way round closes the
    // sphere.
    doc->AddRevolvedSurface(6.283185307179586, 0, 0.0, 0);
    CComPtr<IKestoraFeature> surface = LastFeature(extension);
    if (!surface)
        return 0;
    Name(surface, *sphere);
    if (surfaceFeature)
        *surfaceFeature = surface.Detach();
    return 1;
}

namespace {

// Extrudes a quadric's profile circle: plain, or tapered inward by `taper` radians.
int ExtrudeProfile(IKestoraApp* app, ReCircleArc* profile, double depth, double taper, const ReEntity& named,
                   IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature)
{
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    // The profile may be null when the quadric could not supply one, so the callers pass it on
    // without a test of their own.
    if (!doc || !profile)
        return 0;
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    SketchSwitches switches(doc);
    // The newest feature before: a step that makes nothing leaves it last,
    // and it must then be neither extruded nor renamed.
    CComPtr<IKestoraFeature> before = LastFeature(extension);
    CreateHostSketchOfCircleArc(app, profile, planeFeature);
    CComPtr<IKestoraFeature> sketch = LastFeature(extension);
    if (!sketch || sketch.IsEqualObject(before))
        return 0;
    VARIANT_BOOL ok = 0;
    sketch->Select(VARIANT_TRUE, 0, &ok);
    doc->ResetEntityInput(0);
    // A taper of 0 leaves the taper switch off, which gives the straight extrusion of a cylinder;
    // a cone passes its half angle and switches it on.
    doc->AddExtrudedSurface(1, 0, 0, 0, 0, depth, 0.0, taper != 0.0 ? 1 : 0, 0, 0, 0, taper, 0.0, 0, 0, 0, 0);
    CComPtr<IKestoraFeature> surface = LastFeature(extension);
    // When the extrusion makes nothing, the sketch is still the newest feature. Without the
    // comparison it would be renamed and handed out as the surface.
    if (!surface || surface.IsEqualObject(sketch))
        return 0;
    Name(surface, named);
    if (surfaceFeature)
        *surfaceFeature = surface.Detach();
    return 1;
}

}  // namespace

// Shortens the cylinder to a round length, then extrudes its profile circle. The rounding is
// applied to the caller's cylinder as well, so that the kernel entity and the host's feature keep
// the same length.
int CreateHostCylinderExtrusion(IKestoraApp* app, ReQuadricCylinder* cylinder, IKestoraFeature** surfaceFeature,
                                IKestoraFeature** planeFeature)
{
    Clear(surfaceFeature);
    Clear(planeFeature);
    if (!app || !cylinder)
        return 0;
    const double length = cylinder->m_dLength;
    double depth = length;
    if (length * 1000 > 1) {
        // Rounds down to five decimals and passes the change as a percentage. A length of
        // 0.0123456 becomes 0.01234, which scales the cylinder by about -0.045 percent. Lengths up
        // to 0.001 are left alone, as the step would be coarse for them: 0.000015 would lose a
        // third.
        depth = std::floor(length * 100000) / 100000;
        cylinder->ScaleParameter(0, (depth / length - 1) * 100);
    }
    // The profile is taken after the scaling, so it belongs to the shortened cylinder. The
    // unique_ptr deletes it when the extrusion is done.
    std::unique_ptr<ReCircleArc> profile(cylinder->CreateExtrusionProfile());
    return ExtrudeProfile(app, profile.get(), depth, 0.0, *cylinder, surfaceFeature, planeFeature);
}

namespace {

// A cone that covers only an arc about its axis: its straight side at the
// arc's start, turned about the axis by the arc (a tapered extrusion needs
// a closed profile).
int CreateHostConePiece(IKestoraApp* app, ReQuadricCone* cone, IKestoraFeature** surfaceFeature,
                        IKestoraFeature** planeFeature)
{
    // Like the sphere's piece, this needs a non-null planeFeature, because the sketch is opened by
    // OpenHostSketchOfCurves.
    CComPtr<IKestoraDoc> doc = StartBuilder(app, surfaceFeature, planeFeature);
    if (!doc)
        return 0;
    std::unique_ptr<ReCircleArc> base(cone->CreateExtrusionProfile());
    // The profile circle is used only for its X direction, which is where the arc about the axis
    // starts.
    const ReVector<double> n = cone->m_Axis.Normalized(), a = base->m_XDir;
    const RePoint<double>& o = cone->m_Origin;
    const double h = cone->m_dHeight, r0 = cone->m_dBaseRadius, r1 = cone->m_dTopRadius;
    // The side runs from the base rim to the top rim in the half plane of `a`. With the origin at
    // zero, the axis along Z, `a` along X, radii 2 and 1 and a height of 3, it goes from (2,0,0)
    // to (1,0,3).
    const RePoint<double> p0(o[0] + r0 * a[0], o[1] + r0 * a[1], o[2] + r0 * a[2]);
    const RePoint<double> p1(o[0] + h * n[0] + r1 * a[0], o[1] + h * n[1] + r1 * a[1], o[2] + h * n[2] + r1 * a[2]);
    // The side's plane holds the axis.
    const ReAuxPlane plane(a.Cross(n), o);
    // The segment carries its plane with it because BasePlaneOf refuses a segment without one, and
    // then no sketch could be opened.
    ReLineSeg side(p0, p1, &plane);
    CComPtr<IKestoraSketch> sketch;
    if (!OpenHostSketchOfCurves(app, {&side}, planeFeature, &sketch) || !sketch)
        return 0;
    // The last lengths only size the axis line. The larger of height and base radius keeps that
    // line from being very short on a flat cone.
    return RevolveOpenSketch(doc, o, n, std::max(h, r0), cone->m_dSweepAngle, *cone, surfaceFeature);
}

}  // namespace

// Rounds the half angle and the height of the caller's own cone, then chooses between the tapered
// extrusion and the turned side. The rounding comes before the choice, so both ways build the same
// rounded cone.
int CreateHostConeExtrusion(IKestoraApp* app, ReQuadricCone* cone, IKestoraFeature** surfaceFeature,
                            IKestoraFeature** planeFeature)
{
    Clear(surfaceFeature);
    Clear(planeFeature);
    if (!app || !cone)
        return 0;
    const double degrees = cone->m_dHalfAngle * 180 / kPi;
    // Rounds the half angle down to hundredths of a degree and passes the change in percent. An
    // angle of 15.678 degrees becomes 15.67, a change of about -0.051 percent. Angles of one
    // degree or less keep their value.
    if (degrees > 1)
        cone->ScaleParameter(1, ((std::floor(100 * degrees) / 100 * kPi / 180) / cone->m_dHalfAngle - 1) * 100);
    // Read only after the angle has been scaled, so that the rounding starts from the cone as that
    // step left it.
    const double height = cone->m_dHeight;
    if (height * 1000 > 1)
        cone->ScaleParameter(0, (std::floor(height * 100000) / 100000 / height - 1) * 100);
    // A piece, or a cone that reaches (nearly) to its apex: the tapered
    // extrusion would shrink its circle to nothing at the depth, which the
    // host refuses; the side turned about the axis makes the same surface.
    if ((cone->m_dSweepAngle > 0 && cone->m_dSweepAngle < 2 * kPi - 1e-9) ||
        !(cone->m_dTopRadius > 0.01 * cone->m_dBaseRadius))
        return CreateHostConePiece(app, cone, surfaceFeature, planeFeature);
    // Only whole cones with a top radius above a hundredth of the base radius get this far. With a
    // base of 10, a top of 0.5 is extruded here, while a top of 0.05 was sent to the turned side.
    std::unique_ptr<ReCircleArc> profile(cone->CreateExtrusionProfile());
    return ExtrudeProfile(app, profile.get(), cone->m_dHeight, cone->m_dHalfAngle, *cone, surfaceFeature,
                          planeFeature);
}

int CreateHostQuadricFeature(IKestoraApp* app, ReEntity* quadric, IKestoraFeature** surfaceFeature,
                             IKestoraFeature** planeFeature)
{
    Clear(surfaceFeature);
    Clear(planeFeature);
    if (!quadric)
        return 0;
    // The switch goes by the exact object type, which is what makes each static_cast below it
    // valid. A new quadric kind needs its own case; until then it is answered with 0 and empty
    // slots.
    switch (quadric->GetObjectType()) {
    case OT_QUADRICPLANE:
        return CreateHostPlaneSurface(app, static_cast<ReQuadricPlane*>(quadric), surfaceFeature, planeFeature);
    case OT_QUADRICSPHERE:
        return CreateHostSphereSurface(app, static_cast<ReQuadricSphere*>(quadric), surfaceFeature, planeFeature);
    case OT_QUADRICCONE:
        return CreateHostConeExtrusion(app, static_cast<ReQuadricCone*>(quadric), surfaceFeature, planeFeature);
    case OT_QUADRICCYLINDER:
        return CreateHostCylinderExtrusion(app, static_cast<ReQuadricCylinder*>(quadric), surfaceFeature, planeFeature);
    default:
        return 0;
    }
}

// --- batches of sheets --------------------------------------------------------------------

double KnitToleranceForSize(double extent, int* smallModel)
{
    // Three steps by size: an extent of 0.0005 gives 1e-8, 0.005 gives 1e-7 and 0.05 gives 1e-4.
    // The first two are reported as small models. The limits belong to the larger class, so 0.01
    // exactly is not small.
    const bool small = extent < 0.01;
    if (smallModel)
        *smallModel = small ? 1 : 0;
    return extent < 0.001 ? 1e-8 : small ? 1e-7 : 1e-4;
}

namespace {

// The point at the middle of a patch's parameters: the same point on the
// host's face made of it, which finds the patch of a knitted face again.
bool MiddleOf(const ReBSurface& s, RePoint<double>& p)
{
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    // False when the patch has no parameter range or cannot be evaluated there; `p` is then not to
    // be used.
    return s.GetParameterRange(u0, u1, v0, v1) && s.EvaluatePoint(0.5 * (u0 + u1), 0.5 * (v0 + v1), p);
}

std::vector<LONG> LongsOf(const VARIANT& array)
{
    std::vector<LONG> values;
    // Anything but an array of 32-bit integers yields an empty list, including the empty VARIANT
    // of a host call that was not made or reported nothing.
    if (array.vt != (VT_ARRAY | VT_I4) || !array.parray)
        return values;
    // The start values describe an empty range, so the loop does not run if the bounds cannot be
    // read.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(array.parray, 1, &lo);
    SafeArrayGetUBound(array.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
        LONG v = -1;
        if (SUCCEEDED(SafeArrayGetElement(array.parray, &i, &v)))
            values.push_back(v);
    }
    return values;
}

// The faces of an open body that have a border no other face of the body
// shares: an edge belongs to two faces of a knitted body (it is the same
// edge in both, so it reads the same ends and range), a free one to one.
// Degenerate edges (no curve) are no border.  `freeEdges` (when given)
// receives the free edges' curve parameters (ends first).
std::vector<CComPtr<IKestoraFace>> OpenFacesOf(IKestoraBody* body,
                                               std::vector<std::vector<double>>* freeEdges = nullptr)
{
    // Works in two passes: the first counts how often each edge occurs over all the faces, the
    // second picks the faces with an edge counted once. The count is only complete when every face
    // has been seen, so the passes cannot be merged.
    std::vector<CComPtr<IKestoraFace>> faces;
    CComVariant list;
    if (!body || FAILED(body->ListFaces(&list)))
        return faces;
    std::vector<std::vector<std::vector<double>>> edgesOf;
    // The edge's own numbers are the key and are compared exactly, without a tolerance. This rests
    // on a shared edge reading the same from both of its faces.
    std::map<std::vector<double>, int> uses;
    for (const auto& face : HostListItems<IKestoraFace>(list)) {
        std::vector<std::vector<double>> keys;
        long count = 0;
        if (face && SUCCEEDED(face->CountFaceEdges(&count)) && count > 0) {
            std::vector<IKestoraEdge*> edges(static_cast<std::size_t>(count), nullptr);
            if (SUCCEEDED(face->ListFaceEdges(count, edges.data())))
                for (IKestoraEdge* e : edges) {
                    CComVariant params;
                    if (e && SUCCEEDED(e->QueryCurveParams(&params))) {
                        std::vector<double> key = Doubles(params);
                        if (!key.empty()) {
                            // Counted before the key is moved into the face's list, since the move
                            // leaves it empty.
                            ++uses[key];
                            keys.push_back(std::move(key));
                        }
                    }
                    // Each edge pointer arrives with a reference that belongs to this code. It is
                    // released outside the test on the parameters, so that an edge without a curve
                    // is released as well.
                    if (e)
                        e->Release();
                }
        }
        // Both lists grow together, even for a face whose edges could not be read, because the
        // second pass looks up edgesOf by the index of the face.
        faces.push_back(face);
        edgesOf.push_back(std::move(keys));
    }
    std::vector<CComPtr<IKestoraFace>> open;
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (const auto& key : edgesOf[f])
            if (uses[key] < 2) {
                open.push_back(faces[f]);
                // One free edge is enough; leaving the loop lists a face once however many free
                // edges it has.
                break;
            }
    // Edges with fewer than six numbers are held back, because LoopsOfEdges reads two end points
    // of three coordinates each without checking the length.
    if (freeEdges)
        for (const auto& [key, count] : uses)
            if (count < 2 && key.size() >= 6)
                freeEdges->push_back(key);
    return open;
}

// How many loops the free edges make: edges whose ends lie within `near`
// of each other belong to one loop.
int LoopsOfEdges(const std::vector<std::vector<double>>& edges, double near)
{
    // A union-find over the edges: each starts as a set of its own, and edges that touch are
    // merged. Expects at least six numbers per edge, the start point in the first three and the
    // end point in the next three.
    const std::size_t n = edges.size();
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i)
        parent[i] = i;
    const auto root = [&](std::size_t i) {
        // Each step also hangs the entry on its grandparent, so chains get shorter as they are
        // walked and later searches stay quick.
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    const auto close = [&](const std::vector<double>& a, std::size_t ia, const std::vector<double>& b,
                           std::size_t ib) {
        const double dx = a[ia] - b[ib], dy = a[ia + 1] - b[ib + 1], dz = a[ia + 2] - b[ib + 2];
        return dx * dx + dy * dy + dz * dz <= near * near;
    };
    // An edge may run either way round a loop, so all four pairings of ends are tried. Pairs
    // already in one set are passed over before the distances are computed.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (root(i) != root(j) && (close(edges[i], 0, edges[j], 0) || close(edges[i], 0, edges[j], 3) ||
                                       close(edges[i], 3, edges[j], 0) || close(edges[i], 3, edges[j], 3)))
                parent[root(i)] = root(j);
    int loops = 0;
    // Each set has exactly one entry that is its own root, so counting roots counts the sets. Four
    // sides of a square hole merge three times and leave 1; a single closed edge counts as 1 by
    // itself; no edges give 0.
    for (std::size_t i = 0; i < n; ++i)
        loops += root(i) == i;
    return loops;
}

// The patch a face of a knitted body was made of: the one whose middle
// point is nearest the middle of the face's parameters; -1 when none is
// within `tolerance`.
int PatchOfFace(IKestoraFace* face, const std::vector<RePoint<double>>& middles, const std::vector<int>& patchOf,
                double tolerance)
{
    CComVariant box;
    CComPtr<IKestoraSurface> surface;
    if (!face || FAILED(face->QueryFaceParamBox(&box)) || FAILED(face->QueryFaceSurface(&surface)) || !surface)
        return -1;
    // The first two numbers are the range of the first parameter and the next two that of the
    // second; their means give the middle, as in MiddleOf.
    const std::vector<double> b = Doubles(box);
    if (b.size() < 4)
        return -1;
    CComVariant values;
    if (FAILED(surface->Evaluate(0.5 * (b[0] + b[1]), 0.5 * (b[2] + b[3]), 0, 0, &values)))
        return -1;
    const std::vector<double> p = Doubles(values);
    if (p.size() < 3)
        return -1;
    int best = -1;
    // The search starts at the squared tolerance instead of infinity, so a patch outside it can
    // never win and -1 is left. A patch exactly at the limit still counts.
    double nearest = tolerance * tolerance;
    for (std::size_t i = 0; i < middles.size(); ++i) {
        const double dx = middles[i][0] - p[0], dy = middles[i][1] - p[1], dz = middles[i][2] - p[2];
        const double d = dx * dx + dy * dy + dz * dz;
        if (d <= nearest) {
            nearest = d;
            // The middles leave out patches that could not be evaluated, so their index is not the
            // patch number; patchOf translates it.
            best = patchOf[i];
        }
    }
    return best;
}

// The sheet of one patch; null when Kestora cannot make one.
CComPtr<IKestoraBody> SheetOfPatch(IKestoraApp* app, IKestoraModeler* modeler, const ReBSurface* patch)
{
    // Called from several threads at once by CreateHostSurfaceBodies, so it keeps to local
    // variables and must not touch shared state.
    CComPtr<IKestoraSurface> host;
    if (patch && modeler)
        CreateHostBSplineSurface(app, patch, &host);
    return host ? SheetOf(modeler, host) : nullptr;
}

// Sheets at most this many to one knitting call: between two calls the
// stop is asked, so that a stop waits for one call of a few dozen sheets,
// not for the whole batch.
constexpr std::size_t kSheetsPerKnit = 32;

// The sheets knitted in stages: neighbouring sheets (their places split in
// halves across the widest extent, again and again) are knitted in small
// groups, and the groups' bodies two by two until one knitting holds them
// all.  Each stage knits only where the stages below left free edges, so
// the last one is no longer than the others.  `stage` is called after each
// call and answers false to stop (then nothing is answered).  `leftOut`
// receives the sheets (indices into `sheets`) the knitting left out.
class StagedKnitting {
public:
    // The modeler is kept as a plain pointer without a reference, so the caller must hold it for
    // as long as this object is used. A nonzero `knit` chooses KnitSheets with the tolerance; 0
    // chooses JoinSheets, which takes none.
    StagedKnitting(IKestoraModeler* modeler, int knit, double tolerance, std::function<bool(int, int)> stage)
        : m_Modeler(modeler), m_Knit(knit), m_Tolerance(tolerance), m_Stage(std::move(stage))
    {
    }

    bool Run(const std::vector<CComPtr<IKestoraBody>>& sheets, const std::vector<RePoint<double>>& places,
             std::vector<CComPtr<IKestoraBody>>& bodies, std::vector<int>& leftOut)
    {
        // Only these indices are rearranged. The sheets and places stay put, so an index in the
        // order is still valid for leftOut.
        std::vector<int> order(sheets.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        const std::size_t groups = (sheets.size() + kSheetsPerKnit - 1) / kSheetsPerKnit;
        // Each group takes one call and each merge of two results one more. 100 sheets make 4
        // groups and 3 merges, 7 calls in all. For no sheets the total is 0, yet one stage is
        // still reported, so the callback must not divide by the total unguarded.
        m_Calls = static_cast<int>(groups > 0 ? 2 * groups - 1 : 0);
        m_Done = 0;
        return Knit(sheets, places, order, 0, order.size(), bodies, leftOut);
    }

private:
    // Runs one host call and reports it. The raw pointers are borrowed from smart pointers the
    // caller keeps alive during the call. With nothing to knit the host is not called, `out`
    // becomes empty and the stage is still counted.
    bool Call(std::vector<IKestoraBody*>& raw, std::vector<CComPtr<IKestoraBody>>& out, std::vector<LONG>* errors)
    {
        long made = 0;
        CComVariant bodies, failed;
        if (m_Modeler && !raw.empty()) {
            if (m_Knit)
                m_Modeler->KnitSheets(static_cast<long>(raw.size()), raw.data(), 0, m_Tolerance, &made, &bodies, &failed);
            else
                m_Modeler->JoinSheets(static_cast<long>(raw.size()), raw.data(), 0, &made, &bodies, &failed);
        }
        out = HostListItems<IKestoraBody>(bodies);
        // The positions of the sheets that failed, counted within the array of this one call; the
        // caller has to translate them.
        if (errors)
            *errors = LongsOf(failed);
        // The count goes up before the report, so the first call reports 1 and the last one the
        // full total. The callback's answer decides whether the knitting goes on.
        return m_Stage(++m_Done, m_Calls);
    }

    bool Knit(const std::vector<CComPtr<IKestoraBody>>& sheets, const std::vector<RePoint<double>>& places,
              std::vector<int>& order, std::size_t begin, std::size_t end, std::vector<CComPtr<IKestoraBody>>& out,
              std::vector<int>& leftOut)
    {
        // The end of the recursion: a range that fits into one call is knitted directly. Also
        // taken for an empty range.
        if (end - begin <= kSheetsPerKnit) {
            std::vector<IKestoraBody*> raw;
            for (std::size_t i = begin; i < end; ++i)
                raw.push_back(sheets[static_cast<std::size_t>(order[i])]);
            std::vector<LONG> errors;
            const bool goOn = Call(raw, out, &errors);
            // The host counts from the start of this group, so the position goes through `order`
            // to reach the sheet: position 3 of a group beginning at 64 means order[67]. Positions
            // outside the group are ignored.
            for (LONG at : errors)
                if (at >= 0 && static_cast<std::size_t>(at) < end - begin)
                    leftOut.push_back(order[begin + static_cast<std::size_t>(at)]);
            return goOn;
        }
        // Halves across the widest extent of the sheets' places; a half of
        // whole groups, so that no stage knits a handful on its own.
        double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
        for (std::size_t i = begin; i < end; ++i)
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], places[static_cast<std::size_t>(order[i])][k]);
                high[k] = std::max(high[k], places[static_cast<std::size_t>(order[i])][k]);
            }
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (high[k] - low[k] > high[axis] - low[axis])
                axis = k;
        const std::size_t groups = (end - begin + kSheetsPerKnit - 1) / kSheetsPerKnit;
        // Always a whole number of groups. 70 sheets count as 3 groups, so the first part gets 32
        // and the second 38, which splits again into 32 and 6. More than 32 sheets are at least 2
        // groups, so neither part is empty and the recursion ends.
        const std::size_t middle = begin + (groups / 2) * kSheetsPerKnit;
        // The halves need no order within themselves, only the smaller places before the middle
        // and the larger ones after it. nth_element does just that at less cost than a sort. Each
        // half then rearranges only its own stretch of `order`.
        std::nth_element(order.begin() + static_cast<long>(begin), order.begin() + static_cast<long>(middle),
                         order.begin() + static_cast<long>(end), [&](int a, int b) {
                             return places[static_cast<std::size_t>(a)][axis] < places[static_cast<std::size_t>(b)][axis];
                         });
        std::vector<CComPtr<IKestoraBody>> first, second;
        // A stop in the first half skips the second one, and the false travels up through all the
        // levels without another host call.
        if (!Knit(sheets, places, order, begin, middle, first, leftOut) ||
            !Knit(sheets, places, order, middle, end, second, leftOut))
            return false;
        std::vector<IKestoraBody*> raw;
        // `first` and `second` keep these bodies alive until the call below has returned.
        for (const auto& b : first)
            raw.push_back(b);
        for (const auto& b : second)
            raw.push_back(b);
        // The positions of failures are not asked for here: they would count bodies of the stages
        // below, not sheets, and could not go into leftOut.
        return Call(raw, out, nullptr);
    }

    IKestoraModeler* m_Modeler;
    int m_Knit;
    double m_Tolerance;
    std::function<bool(int, int)> m_Stage;
    // The total is fixed in Run before the first call; m_Done then counts up across the whole
    // recursion.
    int m_Calls = 0;
    int m_Done = 0;
};

}  // namespace

// Runs in stages: a sheet per patch, the staged knitting, the report on open borders, and the
// features. It takes over the patches in `surfaces`: on each way out they have been deleted and
// the list is empty. The caller therefore keeps only their numbers, and the report speaks of
// patches by their position in the original list.
int CreateHostSurfaceBodies(IKestoraApp* app, std::vector<ReBSurface*>& surfaces, int knit, double tolerance,
                            std::vector<IKestoraFeature*>& features, int option, CTalvexModel* previews,
                            const ReProgress& progress, HostSurfaceBodiesReport& report)
{
    report = HostSurfaceBodiesReport{};
    // A preview is taken out of the model while its patch still exists, and only then is the patch
    // deleted; the other way round the model would be handed a dangling pointer.
    auto dropAll = [&] {
        for (ReBSurface*& s : surfaces) {
            if (previews && s)
                previews->RemoveTemporaryObject(s);
            delete s;
            s = nullptr;
        }
        surfaces.clear();
        surfaces.shrink_to_fit();
    };
    if (!app) {
        dropAll();
        return 0;
    }
    CComPtr<IKestoraModeler> modeler;
    app->QueryModeler(&modeler);
    CComQIPtr<IKestoraModelerOptions> options(modeler);
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    long oldOption = 0;
    // The old value comes back from the same call and is kept for `restore`.
    if (options)
        options->SwapOption(option ? 1 : 0, &oldOption);
    if (modeler)
        modeler->SetBatchMode(VARIANT_TRUE);
    // From here on, every return has to call this first, or the modeler would stay in batch mode
    // with the changed option for all later work.
    auto restore = [&] {
        if (options) {
            long ignored = 0;
            options->SwapOption(oldOption, &ignored);
        }
        if (modeler)
            modeler->SetBatchMode(0);
    };

    const std::size_t n = surfaces.size();
    // Sized in advance so that each thread writes to the slot of its own patch. No lock is needed,
    // and the vector must not grow while the threads run.
    std::vector<CComPtr<IKestoraBody>> sheetOfPatch(n);
    std::vector<RePoint<double>> middles;  // of the patches with a sheet
    std::vector<int> patchOf;
    // The largest extent of the patches: the scale at which a face finds
    // its patch again.
    double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
    // Each patch's sheet on its own: the host's modeler builds independent
    // faces on any thread.  The progress is reported (and its stop asked)
    // on this thread only, where the dialog lives.
    {
        std::atomic<std::size_t> next{0}, finished{0};
        std::atomic<bool> stop{false};
        const std::thread::id caller = std::this_thread::get_id();
        ReRunParts(ReThreadsForItems(n, 16), [&](int) {
            // The shared counter hands each index to exactly one thread, whichever is free. The
            // stop is looked at before each patch, so a thread finishes the patch it is on and
            // takes no more.
            for (std::size_t i = next++; i < n && !stop; i = next++) {
                sheetOfPatch[i] = SheetOfPatch(app, modeler, surfaces[i]);
                const std::size_t done = ++finished;
                if (std::this_thread::get_id() == caller &&
                    !progress.Report(static_cast<int>(double(done) / double(n) * 40)))
                    stop = true;
            }
        });
        // Stopped() is asked again because the calling thread may have made its last report before
        // the stop came in.
        if (stop || progress.Stopped()) {
            restore();
            dropAll();
            report.stopped = true;
            return 0;
        }
    }
    std::vector<CComPtr<IKestoraBody>> sheets;
    std::vector<RePoint<double>> places;  // where each sheet lies, for knitting neighbours together
    std::vector<int> sheetOf;             // the patch of each sheet handed to the knitting
    for (std::size_t i = 0; i < n; ++i) {
        if (!sheetOfPatch[i]) {
            // A patch without a sheet is noted here under its own number; those the knitting
            // leaves out are added at the end.
            report.refused.push_back(static_cast<int>(i));
            continue;
        }
        RePoint<double> middle;
        // A patch whose middle cannot be evaluated is still knitted but not entered in `middles`,
        // so no face is traced back to it.
        if (MiddleOf(*surfaces[i], middle)) {
            middles.push_back(middle);
            patchOf.push_back(static_cast<int>(i));
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], middle[k]);
                high[k] = std::max(high[k], middle[k]);
            }
        }
        // Pushed for every sheet, with or without a valid middle: places, sheets and sheetOf must
        // keep the same length and order, since the knitting uses one index for the first two.
        places.push_back(middle);
        sheets.push_back(sheetOfPatch[i]);
        sheetOf.push_back(static_cast<int>(i));
    }
    // The patches are no longer needed once their sheets and middles exist, so their memory is
    // free before the knitting starts. Nothing below may read `surfaces`.
    dropAll();
    sheetOfPatch.clear();
    std::vector<CComPtr<IKestoraBody>> knitted;
    std::vector<int> leftOut;
    StagedKnitting knitting(modeler, knit, tolerance, [&](int done, int calls) {
        // The knitting fills the range from 40 to 85 percent: the first of 7 calls shows 46, the
        // last 85. The max guards against a total of 0 when there were no sheets.
        return progress.Report(40 + static_cast<int>(45.0 * done / std::max(calls, 1)));
    });
    const bool goOn = knitting.Run(sheets, places, knitted, leftOut);
    sheets.clear();
    // The patches are gone already at this point, so only the modeler's settings are put back. No
    // feature has been added to the document yet.
    if (!goOn) {
        restore();
        report.stopped = true;
        return 0;
    }
    // Without any middle, low and high still hold their start values and the differences are
    // hugely negative; the 0.0 in the list turns that into an extent of 0.
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2], 0.0});
    // The larger of a millionth of the extent and ten times the knitting tolerance. An extent of
    // 0.5 with a tolerance of 1e-4 gives 1e-3. It serves both to match faces to patches and to
    // join edge ends into loops.
    const double near = std::max(1e-6 * extent, 10 * tolerance);
    for (const auto& body : knitted) {
        long kind = 0;
        if (body)
            body->QueryBodyKind(&kind);
        // A closed body has no free borders, so it is only counted; the search for open faces is
        // for the others.
        if (kind == 1) {
            ++report.solids;
            continue;
        }
        ++report.sheets;
        std::vector<std::vector<double>> freeEdges;
        for (const auto& face : OpenFacesOf(body, &freeEdges)) {
            const int patch = PatchOfFace(face, middles, patchOf, near);
            if (patch >= 0)
                report.open.push_back(patch);
        }
        report.freeLoops += LoopsOfEdges(freeEdges, near);
    }
    // Several open faces may lead to the same patch. Sorting brings equal numbers together, which
    // unique needs in order to remove them.
    std::sort(report.open.begin(), report.open.end());
    report.open.erase(std::unique(report.open.begin(), report.open.end()), report.open.end());

    long kind = 0;
    if (doc)
        doc->QueryKind(&kind);
    if (!knitted.empty() && kind == 1) {
        // The marker: the first feature of the tree that is not suppressed.
        CComPtr<IKestoraFeature> marker;
        // The marker has to be found before the bodies are added, because the walk further down
        // collects what follows it.
        for (long at = 0;; ++at) {
            CComPtr<IKestoraFeature> f;
            if (FAILED(doc->FeatureAtPosition(at, &f)) || !f)
                break;
            VARIANT_BOOL suppressed = 0;
            f->QuerySuppressed(&suppressed);
            if (!suppressed) {
                marker = f;
                break;
            }
        }
        CComQIPtr<IKestoraPartDoc> part(doc);
        for (const auto& item : knitted) {
            CComQIPtr<IKestoraBody> body(item);
            CComPtr<IKestoraFeature> feature;
            if (body && part)
                part->AddBodyFeature(body, 0, 1, &feature);
        }
        if (marker) {
            CComPtr<IKestoraFeature> f;
            marker->QueryNextFeature(&f);
            // Walks on from the feature after the marker and ends at the first suppressed one or
            // at the end of the tree. The marker itself is not collected.
            while (f) {
                VARIANT_BOOL suppressed = 0;
                f->QuerySuppressed(&suppressed);
                if (suppressed)
                    break;
                features.push_back(f.p);
                // The list holds plain pointers, while `f` releases its reference when it moves
                // on. This extra reference belongs to the caller, who must release every feature
                // in the list.
                f.p->AddRef();
                CComPtr<IKestoraFeature> next;
                f->QueryNextFeature(&next);
                f = next;
            }
        }
    }
    restore();
    // The answer is not looked at: the features are already in the document and a stop could no
    // longer change anything.
    progress.Report(100);
    // The knitting's own list of the sheets it left out, in patches.
    for (int at : leftOut)
        if (at >= 0 && at < static_cast<int>(sheetOf.size()))
            report.refused.push_back(sheetOf[static_cast<std::size_t>(at)]);
    // The sheets left out were translated by sheetOf: if patches 1 and 3 had no sheet, sheetOf is
    // 0, 2, 4 and sheet 2 means patch 4. Together with the patches refused earlier they are put in
    // order, without repeats.
    std::sort(report.refused.begin(), report.refused.end());
    report.refused.erase(std::unique(report.refused.begin(), report.refused.end()), report.refused.end());
    return 1;
}

// The same batch with the services' own progress display around it. The patches are taken over and
// deleted here too.
int CreateHostSurfaceBodies(IKestoraApp* app, std::vector<ReBSurface*>& surfaces, int knit, double tolerance,
                            std::vector<IKestoraFeature*>& features, int option, CTalvexModel* previews,
                            std::vector<int>* refused)
{
    if (refused)
        refused->clear();
    TalvexServices& services = Services();
    services.StartProgress(services.LoadText(kIdsHostSurfaceProgress), 0, 100);
    // Kestora's status bar shows the batch.
    const ReProgress progress(services.ProgressCallback());
    HostSurfaceBodiesReport report;
    CreateHostSurfaceBodies(app, surfaces, knit, tolerance, features, option, previews, progress, report);
    services.EndProgress();
    if (refused)
        *refused = report.refused;
    // Tells only whether there was an application. A batch that was stopped is answered with 1 as
    // well, so callers that must know about it need the other overload and its report.
    return app ? 1 : 0;
}

// Draws the two boundaries as separate sketches, selects both by name and lets the host span a
// surface between them. If a later step fails, sketches already made stay in the document, and
// those already put into the slots belong to the caller.
int CreateHostRuledSurface(IKestoraApp* app, ReRuledSurface* ruled, IKestoraFeature** surfaceFeature,
                           IKestoraFeature** firstSketch, IKestoraFeature** secondSketch)
{
    Clear(surfaceFeature);
    Clear(firstSketch);
    Clear(secondSketch);
    if (!app || !ruled || !ruled->m_pCurve1.get() || !ruled->m_pCurve2.get())
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    // Each boundary in a 3D sketch: a B-spline as one spline, other curves
    // (arcs and segments) through the sketch of curves.
    auto draw = [&](ReBCurve* curve, IKestoraFeature** slot, CComBSTR& name, RePoint<double>& begin) {
        int ok = 0;
        CComPtr<IKestoraFeature> sketch;
        if (curve->GetObjectType() == OT_BCURVE) {
            ok = CreateHostSplineFromBCurve(app, curve, 1, 0);
            // The spline builder gives no feature back, so its sketch is taken as the newest one
            // straight after the drawing.
            sketch = LastFeature(extension);
        } else {
            ok = CreateHostSketchFromCurves(app, {curve}, &sketch, 0);
        }
        if (!ok || !sketch)
            return false;
        // The name and the begin point are kept because the sketch is later selected by both.
        sketch->QueryName(&name);
        begin = curve->GetBeginPoint();
        // The copy takes a reference of its own, which Detach hands to the slot; `sketch` goes on
        // to release its own.
        if (slot)
            *slot = CComPtr<IKestoraFeature>(sketch).Detach();
        return true;
    };
    CComBSTR name1, name2;
    RePoint<double> p1, p2;
    // Held locally and not drawn straight into secondSketch, since the sketch is needed for the
    // comparison after the surface call even when the caller gave no slot.
    CComPtr<IKestoraFeature> second;
    if (!draw(ruled->m_pCurve1.get(), firstSketch, name1, p1) || !draw(ruled->m_pCurve2.get(), &second, name2, p2))
        return 0;
    doc->ClearSelection(1);
    // The flag is saved and put back rather than set to 1, so a caller that had already turned it
    // off finds it as it was.
    const int events = g_bHostClearSelectionEvents;
    g_bHostClearSelectionEvents = 0;
    doc->ClearSelection(1);
    g_bHostClearSelectionEvents = events;
    VARIANT_BOOL ok = 0;
    const double a[3] = {p1[0], p1[1], p1[2]}, b[3] = {p2[0], p2[1], p2[2]};
    if (extension->SelectByName(name1, CComBSTR(L"SKETCH"), DoubleArray(a, 3), 0, 1, nullptr, 0, &ok) != S_OK ||
        extension->SelectByName(name2, CComBSTR(L"SKETCH"), DoubleArray(b, 3), 1, 1, nullptr, 0, &ok) != S_OK)
        return 0;
    const HRESULT hr = doc->AddSurfaceThroughSketches(0, 1, 0, 1.0, 0, 0);
    CComPtr<IKestoraFeature> surface = LastFeature(extension);
    if (secondSketch)
        *secondSketch = CComPtr<IKestoraFeature>(second).Detach();
    // If the newest feature is still the second sketch, the host made no surface. The second
    // sketch has been handed out by then, so it reaches the caller in this case too.
    if (hr != S_OK || !surface || surface.IsEqualObject(second))
        return 0;
    Name(surface, *ruled);
    doc->FinishSketchInsert();
    if (surfaceFeature)
        *surfaceFeature = surface.Detach();
    return 1;
}

// --- sketches on a curve's own plane ----------------------------------------------------

namespace {

// The plane a planar curve lies in, sized to the curve; false for a curve
// without one.
bool BasePlaneOf(ReBCurve* curve, ReAuxPlane& plane)
{
    // The box is brought up to date first; the corners at the end are sized from it.
    curve->CalculateBox();
    if (auto* planar = dynamic_cast<ReBCurve2D*>(curve); planar && planar->GetBasePlane()) {
        // A planar curve's own base plane comes first. A curve of this class without a plane is
        // not refused here but goes on to the tests below, which look at segments, arcs and
        // ellipses.
        plane = *planar->GetBasePlane();
    } else if (auto* line = dynamic_cast<ReLineSeg*>(curve); line && line->GetPlane()) {
        plane = *line->GetPlane();
    } else if (auto* arc = dynamic_cast<ReCircleArc*>(curve)) {
        plane = ReAuxPlane(arc->GetNormal(), arc->GetCenter());
    } else if (auto* ellipse = dynamic_cast<ReEllipseArc*>(curve)) {
        // An ellipse has no stored plane to copy: its two axes span the plane, and their cross
        // product is the normal.
        plane = ReAuxPlane(ellipse->GetMajorAxis().Cross(ellipse->GetMinorAxis()).Normalized(), ellipse->GetCenter());
    } else {
        return false;
    }
    ReBox box = curve->GetMinMaxBox();
    plane.CalculateFourCornerPoints(box);
    // A straight curve along a side of the rectangle leaves it without width
    // (and the host without three points for its plane): the rectangle then
    // covers a cube about the curve as wide as the curve is long.
    const double a = plane.GetCornerPoint(0).DistanceToPoint(plane.GetCornerPoint(1)),
                 b = plane.GetCornerPoint(1).DistanceToPoint(plane.GetCornerPoint(2));
    // A segment of length 2 along a side gives a = 2 and b = 0, so half is 1 and the box grows by
    // 1 each way from its centre. A curve shrunk to a point would give 0 for both; the 1e-3 then
    // keeps the rectangle from vanishing.
    if (std::min(a, b) <= 1e-9 * std::max({a, b, 1.0})) {
        const double half = std::max({a, b, 1e-3}) / 2;
        // The centre is read before the box is enlarged, and both new corners are measured from
        // this one point, so the cube stays centred on the curve.
        const RePoint<double> c = box.Center();
        box.AddPoint(c[0] - half, c[1] - half, c[2] - half);
        box.AddPoint(c[0] + half, c[1] + half, c[2] + half);
        plane.CalculateFourCornerPoints(box);
    }
    return true;
}

// Draws one curve into the sketch being edited by its kind; `other` is the
// answer for kinds that are not drawn.
int DrawByKind(IKestoraApp* app, IKestoraDoc* doc, IKestoraSketch* sketch, ReBCurve* c, int other)
{
    // Kinds drawn as splines have their points mapped into the sketch; the others go out in model
    // coordinates. `other` lets the caller choose: SketchOfOneCurve passes 0, since an undrawn
    // curve is its failure, while the batches pass 1 and go on.
    switch (c->GetObjectType()) {
    case OT_CIRCLEARC:
        return CreateHostSketchArc(static_cast<ReCircleArc*>(c), sketch, doc, app);
    case OT_ELLIPSEARC:
        return CreateHostSketchEllipse(static_cast<ReEllipseArc*>(c), app, doc, sketch);
    case OT_LINESEG:
        return CreateHostSketchLine(sketch, static_cast<ReLineSeg*>(c), app, doc);
    case OT_LINE:
        return CreateHostSketchSpline(c, sketch, 1, app, doc);
    case OT_BCURVE:
    case OT_BCURVE2:
        // A fitted profile is a B-spline: drawn as a spline in the sketch.
        return CreateHostSketchSpline(c, sketch, 1, app, doc);
    default:
        return other;
    }
}

// A reference plane for the first curve and a sketch opened on it.
CComPtr<IKestoraSketch> SketchOnPlaneOf(IKestoraApp* app, IKestoraDoc* doc, ReBCurve* curve,
                                        IKestoraFeature** planeFeature, bool* planeMade = nullptr)
{
    ReAuxPlane plane;
    if (!BasePlaneOf(curve, plane))
        return nullptr;
    // On success the new plane is also the only selection, which is what OpenPlaneSketch below
    // opens the sketch on.
    CComPtr<IKestoraFeature> feature = NewRefPlane(app, doc, plane);
    // With a failed plane the slot can still receive a feature, the newest one, so the slot cannot
    // show whether a plane was made. A caller that must know passes planeMade.
    if (planeMade)
        *planeMade = feature != nullptr;
    if (!feature) {
        // No plane came of it: the document's newest feature, as the host has it.
        CComPtr<IKestoraDocExtension> extension;
        doc->QueryExtension(&extension);
        feature = LastFeature(extension);
    }
    if (planeFeature)
        *planeFeature = feature.Detach();
    doc->OpenPlaneSketch(1);
    CComPtr<IKestoraSketch> sketch;
    doc->QueryActiveSketch(&sketch);
    return sketch;
}

int SketchOfOneCurve(IKestoraApp* app, ReBCurve* curve, IKestoraFeature** planeFeature)
{
    if (!app || !curve)
        return 0;
    Clear(planeFeature);
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    ReAuxPlane probe;
    // A first try whose plane is thrown away, as SketchOnPlaneOf works it out again. It makes a
    // curve without a plane end here, before anything in the document has changed.
    if (!doc || !BasePlaneOf(curve, probe))
        return 0;
    int drawn = 0;
    {
        SketchSwitches switches(doc);
        CComPtr<IKestoraSketch> sketch = SketchOnPlaneOf(app, doc, curve, planeFeature);
        if (sketch)
            drawn = DrawByKind(app, doc, sketch, curve, 0);
    }
    // Reached also when no sketch came about or the drawing failed, so that the document is not
    // left in an open sketch.
    doc->FinishSketchInsert();
    return drawn;
}

}  // namespace

int CreateHostSketchEllipse(const ReEllipseArc* e, IKestoraApp*, IKestoraDoc* doc, IKestoraSketch* sketch)
{
    if (!e || !sketch || !doc)
        return 0;
    // The host takes the centre and one point on each axis; of the two ends of each axis only the
    // first is used.
    RePoint<double> a0, a1, b0, b1;
    e->MajorPoints(a0, a1);
    e->MinorPoints(b0, b1);
    const RePoint<double> c = e->GetCenter();
    CComPtr<IKestoraSketchSegment> segment;
    if (e->IsComplete())
        return doc->DrawEllipse(c[0], c[1], c[2], a0[0], a0[1], a0[2], b0[0], b0[1], b0[2], &segment) == S_OK ? 1 : 0;
    const RePoint<double> s = e->GetBeginPoint(), t = e->GetEndPoint();
    // The arc's end goes in ahead of its begin, the reverse of the order in CreateHostSketchArc,
    // and this call has no direction argument. Keep the order when changing it.
    return doc->DrawEllipticalArc(c[0], c[1], c[2], a0[0], a0[1], a0[2], b0[0], b0[1], b0[2], t[0], t[1], t[2], s[0],
                                  s[1], s[2], &segment) == S_OK
               ? 1
               : 0;
}

int CreateHostSketchOfLineSeg(IKestoraApp* app, ReLineSeg* line, IKestoraFeature** planeFeature)
{
    return SketchOfOneCurve(app, line, planeFeature);
}

int CreateHostSketchOfEllipseArc(IKestoraApp* app, ReEllipseArc* ellipse, IKestoraFeature** planeFeature)
{
    return SketchOfOneCurve(app, ellipse, planeFeature);
}

int CreateHostSketchOfLine(IKestoraApp* app, ReLine* line, IKestoraFeature** planeFeature)
{
    // Unlike the builders for segments and ellipses, this one refuses to work without a slot for
    // the plane.
    if (!planeFeature)
        return 0;
    Clear(planeFeature);
    return SketchOfOneCurve(app, line, planeFeature);
}

// Opens a sketch on the plane of the first curve and leaves it open for the caller, usually
// RevolveOpenSketch. The other curves are expected to lie in that same plane. A slot for the plane
// is required.
int OpenHostSketchOfCurves(IKestoraApp* app, const std::vector<ReBCurve*>& curves, IKestoraFeature** planeFeature,
                           IKestoraSketch** sketch)
{
    if (sketch)
        *sketch = nullptr;
    if (!app || curves.empty() || !curves.front() || !planeFeature)
        return 0;
    Clear(planeFeature);
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    // Set by hand and not by a scoped object, because the sketch outlives this function.
    // RevolveOpenSketch sets both the other way round once its surface is made.
    doc->SetSketchSwitchA(VARIANT_TRUE);
    doc->SetSketchSwitchB(0);
    CComPtr<IKestoraSketch> open = SketchOnPlaneOf(app, doc, curves.front(), planeFeature);
    if (!open)
        return 0;
    int result = 1;
    for (ReBCurve* c : curves)
        if (c && !DrawByKind(app, doc, open, c, 1)) {
            result = 0;
            // Unlike CreateHostSketchFromCurves, this ends at the first curve that fails: an
            // incomplete profile is of no use for a revolution.
            break;
        }
    // The open sketch is handed out even when the result is 0. The callers here test both the
    // answer and the pointer.
    if (sketch)
        *sketch = open.Detach();
    return result;
}

// Here the plane has to be a new one: if it was not made the answer is 0. Once the sketch is open
// the answer is 1, whatever becomes of the single curves; ellipse arcs are passed over.
int CreateHostSketchOfCurvesOnPlane(IKestoraApp* app, const std::vector<ReBCurve*>& curves,
                                    IKestoraFeature** planeFeature)
{
    if (!app || curves.empty() || !curves.front())
        return 0;
    Clear(planeFeature);
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    if (!doc)
        return 0;
    {
        SketchSwitches switches(doc);
        bool planeMade = false;
        CComPtr<IKestoraSketch> sketch = SketchOnPlaneOf(app, doc, curves.front(), planeFeature, &planeMade);
        if (!planeMade || !sketch)
            return 0;
        for (ReBCurve* c : curves)
            if (c && c->GetObjectType() != OT_ELLIPSEARC)
                DrawByKind(app, doc, sketch, c, 1);
    }
    VARIANT_BOOL rebuilt = 0;
    doc->Rebuild(1, &rebuilt);
    return 1;
}

// --- revolves ------------------------------------------------------------------------------

namespace {

// Turns the open sketch's profile about the axis from `begin` along `direction`
// (a line of `length`) by `angle` radians.
int RevolveOpenSketch(IKestoraDoc* doc, const RePoint<double>& begin,
                      const ReVector<double>& direction, double length, double angle, const ReEntity& named,
                      IKestoraFeature** surfaceFeature)
{
    // Expects the profile's sketch to be open and to be the document's newest feature. It is
    // remembered at once, since it is needed both to tell whether a surface was made and to delete
    // the sketch if not.
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    CComPtr<IKestoraFeature> sketchFeature = LastFeature(extension);
    // The direction should be of unit length, or the axis line will not have the length asked for.
    const RePoint<double> q(begin[0] + length * direction[0], begin[1] + length * direction[1],
                            begin[2] + length * direction[2]);
    CComPtr<IKestoraSketchSegment> line;
    doc->DrawLine(q[0], q[1], q[2], begin[0], begin[1], begin[2], &line);
    auto removeSketch = [&] { DeleteFeature(doc, sketchFeature); };
    if (!line) {
        removeSketch();
        return 0;
    }
    VARIANT_BOOL ok = 0;
    // Marked as construction so that the line is the axis and not one more piece of the profile.
    line->SetConstructionFlag(1, &ok);
    doc->ClearSelectionQuiet();
    // The axis is picked by the point halfway along it. From the origin along Z with a length of
    // 4, the far end is (0,0,4) and the pick is at (0,0,2).
    const double middle[3] = {(q[0] + begin[0]) / 2, (q[1] + begin[1]) / 2, (q[2] + begin[2]) / 2};
    extension->SelectByName(CComBSTR(L""), CComBSTR(L"SKETCHCURVE"), DoubleArray(middle, 3), 0, 0, nullptr, 0, &ok);
    doc->AddRevolvedSurface(angle, 1, 0.0, 0);
    CComPtr<IKestoraFeature> surface = LastFeature(extension);
    // The sketch still being the newest feature means that nothing was revolved. It is then
    // deleted, so that a failed attempt leaves no stray sketch; the reference plane is not
    // touched.
    if (!surface || surface.IsEqualObject(sketchFeature)) {
        removeSketch();
        return 0;
    }
    Name(surface, named);
    // Reverses the two switches that OpenHostSketchOfCurves set, before the sketch is closed.
    doc->SetSketchSwitchB(VARIANT_TRUE);
    doc->SetSketchSwitchA(0);
    doc->FinishSketchInsert();
    if (surfaceFeature)
        *surfaceFeature = surface.Detach();
    return 1;
}

}  // namespace

int CreateHostRevolvedSurface(IKestoraApp* app, ReRevolveSurface* revolve, IKestoraFeature** surfaceFeature,
                              IKestoraFeature** planeFeature)
{
    CComPtr<IKestoraDoc> doc = StartBuilder(app, surfaceFeature, planeFeature);
    if (!doc || !revolve || !revolve->m_pProfile.get())
        return 0;
    // Only the difference of the angles counts: the profile is drawn where it lies, and the
    // revolution starts there.
    const double degrees = (revolve->m_dEndAngle - revolve->m_dStartAngle) * 180 / kPi;
    CComPtr<IKestoraSketch> sketch;
    if (!OpenHostSketchOfCurves(app, {revolve->m_pProfile.get()}, planeFeature, &sketch) || !sketch)
        return 0;
    // The axis line is as long as the profile (segments and arcs measure
    // themselves; a spline is measured along ten chords).
    double length = revolve->m_pProfile->RoughLength(10);
    // Falls back to the exact length when the rough one is zero or not a number, because an axis
    // line without length could not be drawn.
    if (!(length > 0))
        length = revolve->m_pProfile->Length();
    return RevolveOpenSketch(doc, revolve->m_Axis.BeginPoint(), revolve->m_Axis.GetDirection(), length,
                             degrees / 180 * kPi, *revolve, surfaceFeature);
}

int CreateHostTorusSurface(IKestoraApp* app, ReTorusSurface* torus, IKestoraFeature** surfaceFeature,
                           IKestoraFeature** planeFeature)
{
    CComPtr<IKestoraDoc> doc = StartBuilder(app, surfaceFeature, planeFeature);
    // The negated comparisons also refuse radii that are not numbers.
    if (!doc || !torus || !(torus->m_dProfileRadius > 0) || !(torus->m_dPathRadius > 0))
        return 0;
    // The profile: a circle of the profile radius at the path radius from the
    // centre, in a plane through the axis.
    const ReVector<double> axis = torus->m_Axis.GetDirection();
    // The part of the first axis that is square to the torus axis. It fixes where about the axis
    // the profile circle is put, and so where a partial sweep begins.
    ReVector<double> radial = torus->GetAxisA() - axis * axis.Dot(torus->GetAxisA());
    // If the first axis runs along the torus axis nothing is left, and any direction square to the
    // axis will do. X is crossed with the axis unless the two are nearly parallel, then Y.
    if (radial.Length() < 1e-9)
        radial = axis.Cross(std::fabs(axis[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0));
    radial = radial.Normalized();
    const RePoint<double>& c = torus->m_Center;
    // With the centre at the origin, a path radius of 5 and the radial direction along X, the
    // circle's centre is (5,0,0).
    const RePoint<double> centre(c[0] + torus->m_dPathRadius * radial[0], c[1] + torus->m_dPathRadius * radial[1],
                                 c[2] + torus->m_dPathRadius * radial[2]);
    // Only the arc of the profile circle the fitted region covers: a patch
    // of a tube stays a patch.
    double startDeg = 0.0, endDeg = 360.0;
    // A sweep of zero or of a full turn keeps 0 to 360. A start of half of pi with a sweep of pi
    // becomes 90 to 270 degrees; as 0 points away from the axis, that is the inner half of the
    // tube.
    if (torus->m_dProfileSweep > 0 && torus->m_dProfileSweep < 2 * kPi - 1e-9) {
        startDeg = torus->m_dProfileStart * 180 / kPi;
        endDeg = startDeg + torus->m_dProfileSweep * 180 / kPi;
    }
    ReCircleArc profile(centre, torus->m_dProfileRadius, radial, axis, startDeg, endDeg);
    CComPtr<IKestoraSketch> sketch;
    if (!OpenHostSketchOfCurves(app, {&profile}, planeFeature, &sketch) || !sketch)
        return 0;
    // The distance from the centre to the outer rim. With radii 5 and 1 the axis line runs from 6
    // below the centre to 6 above it, past the tube at both ends.
    const double reach = torus->m_dPathRadius + torus->m_dProfileRadius;
    const RePoint<double> begin(c[0] - reach * axis[0], c[1] - reach * axis[1], c[2] - reach * axis[2]);
    return RevolveOpenSketch(doc, begin, axis, 2 * reach, torus->m_dSweepAngle, *torus, surfaceFeature);
}

// --- extrusions ------------------------------------------------------------------------------

namespace {

// The features the extrusion builders make after the profile sketch: the
// sketch (the newest feature) selected alone, then a surface extruded from
// it by `depth` along the sketch's normal. The extrusion's own result.
HRESULT ExtrudeNewestSketch(IKestoraDoc* doc, IKestoraDocExtension* extension, double depth,
                            CComPtr<IKestoraFeature>& sketch)
{
    // Must be called right after the sketch was drawn, since the sketch is found only as the
    // newest feature. It is passed back so that the caller can compare it with the newest feature
    // after the extrusion.
    sketch = LastFeature(extension);
    {
        // The flag is held off only for this block, around the clearing of the selection; the
        // selection of the sketch below runs with it as it was.
        GuardOff quiet(g_bHostClearSelectionEvents);
        doc->ClearSelection(1);
    }
    if (CComQIPtr<IKestoraEntity> entity = CComQIPtr<IKestoraEntity>(sketch)) {
        VARIANT_BOOL ok = 0;
        entity->Select(VARIANT_TRUE, &ok);
    }
    return doc->AddExtrudedSurface(1, 0, 0, 0, 0, depth, 0.0, 0, 0, 0, 0, 0.0, 0.0, 0, 0, 0, 0);
}

// The base plane of a planar curve as it is (not sized to the curve).
const ReAuxPlane* OwnBasePlane(const ReBCurve* curve)
{
    // A null curve is allowed: dynamic_cast gives null for it and the function ends with nullptr.
    // CreateHostExtrudedSurface relies on this when there is no reference curve.
    if (auto* planar = dynamic_cast<const ReBCurve2D*>(curve))
        return planar->GetBasePlane();
    if (auto* line = dynamic_cast<const ReLineSeg*>(curve))
        return line->GetPlane();
    return nullptr;
}

// The profiles of a compound's members in order (members without one left out).
template <class Compound>
std::vector<ReBCurve*> ProfilesOf(const Compound& compound)
{
    // The pointers are borrowed; the profiles still belong to the members, so the compound must
    // outlive the list.
    std::vector<ReBCurve*> profiles;
    for (int i = 0; i < compound.GetNumOfSurfaces(); ++i)
        if (ReBCurve* p = compound.GetSurfaceAt(i)->m_pProfile.get())
            profiles.push_back(p);
    return profiles;
}

// The skeleton of the compound builders: both out slots emptied, nothing
// made for a compound without members or without profiles; else
// `build(doc, first member, profiles)` makes the surface from the sketch of
// all the members' profiles and hands it over.
template <class Compound, class Build>
int BuildCompound(IKestoraApp* app, Compound* compound, IKestoraFeature** surfaceFeature,
                  IKestoraFeature** planeFeature, Build build)
{
    CComPtr<IKestoraDoc> doc = StartBuilder(app, surfaceFeature, planeFeature);
    if (!doc || !compound || compound->GetNumOfSurfaces() == 0)
        return 0;
    const std::vector<ReBCurve*> profiles = ProfilesOf(*compound);
    if (profiles.empty())
        return 0;
    // The first member is passed on even if it is one of those without a profile, as the list only
    // needs one profile from any member. A builder that reads the first member's profile has to
    // test it.
    return build(doc, *compound->GetSurfaceAt(0), profiles);
}

}  // namespace

int CreateHostExtrudedSurface(IKestoraApp* app, ReExtrudeSurface* surface, IKestoraFeature** surfaceFeature,
                              IKestoraFeature** planeFeature)
{
    Clear(surfaceFeature);
    Clear(planeFeature);
    ReBCurve* profile = surface ? surface->m_pProfile.get() : nullptr;
    if (!app || !profile)
        return 0;
    CComPtr<IKestoraDoc> doc = ActiveDoc(app);
    ReAuxPlane profilePlane;
    if (!doc || !BasePlaneOf(profile, profilePlane))
        return 0;  // a profile without a plane cannot be sketched
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);

    // Profile and reference planes far apart: the two end caps of the
    // slanted extrusion as planar patches, on the reference plane and on it
    // moved by the offset along the profile's normal.
    const ReVector<double> nP = profilePlane.GetNormal();
    if (const ReAuxPlane* ref = OwnBasePlane(surface->m_pReferenceCurve.get());
        ref && std::fabs(nP.Dot(ref->GetNormal())) < 0.99) {
        // Works on a copy, since the corners may be set and the plane is moved below, while the
        // original belongs to the reference curve.
        ReAuxPlane copy(*ref);
        // Corners 0 and 2 are opposite each other, so a diagonal of no length means that the
        // rectangle was not filled in.
        if (copy.GetCornerPoint(0).DistanceToPoint(copy.GetCornerPoint(2)) < 1e-12) {
            // A plane read without its rectangle: sized to the reference curve.
            surface->m_pReferenceCurve->CalculateBox();
            copy.CalculateFourCornerPoints(surface->m_pReferenceCurve->GetMinMaxBox());
        }
        CComPtr<IKestoraFeature> patch;
        CreateHostPlanarPatch(app, &copy, &patch);
        // The pointer is emptied before its address is taken again: CComPtr's operator& expects a
        // null pointer and asserts on it in debug builds.
        patch.Release();
        copy.MoveBy(nP * surface->m_dOffset);
        // Both patches are made before the profile's sketch. Made after it, a patch would be the
        // newest feature and would be extruded in place of the sketch.
        CreateHostPlanarPatch(app, &copy, &patch);
    }

    int drawn = 0;
    switch (profile->GetObjectType()) {
    case OT_LINE:
        drawn = CreateHostSketchOfLine(app, static_cast<ReLine*>(profile), planeFeature);
        break;
    case OT_CIRCLEARC:
        drawn = CreateHostSketchOfCircleArc(app, static_cast<ReCircleArc*>(profile), planeFeature);
        break;
    case OT_ELLIPSEARC:
        drawn = CreateHostSketchOfEllipseArc(app, static_cast<ReEllipseArc*>(profile), planeFeature);
        break;
    case OT_LINESEG:
        drawn = CreateHostSketchOfLineSeg(app, static_cast<ReLineSeg*>(profile), planeFeature);
        break;
    case OT_BCURVE:
    case OT_BCURVE2:
        // Fitted profiles are splines in their plane.
        drawn = SketchOfOneCurve(app, profile, planeFeature);
        break;
    default:
        break;
    }
    if (!drawn)
        return 0;  // nothing to extrude: the newest feature is not this profile's sketch
    CComPtr<IKestoraFeature> sketch;
    ExtrudeNewestSketch(doc, extension, surface->m_dLength, sketch);
    CComPtr<IKestoraFeature> made = LastFeature(extension);
    // If the newest feature is still the sketch, nothing was extruded and the slot stays empty,
    // although the answer below is 1. Callers that need the surface should look at the slot.
    if (surfaceFeature && made && !made.IsEqualObject(sketch))
        *surfaceFeature = made.Detach();
    doc->FinishSketchInsert();
    return 1;
}

int CreateHostCompoundExtrudedSurface(IKestoraApp* app, ReCompoundExtrudeSurface* compound,
                                      IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature)
{
    return BuildCompound(app, compound, surfaceFeature, planeFeature, [&](IKestoraDoc* doc, const ReExtrudeSurface& first,
                                                                          const std::vector<ReBCurve*>& profiles) {
        CComPtr<IKestoraDocExtension> extension;
        doc->QueryExtension(&extension);
        // The plane is kept in a local pointer because the outcome decides its fate: it is handed
        // out, or deleted together with the sketch.
        CComPtr<IKestoraFeature> refPlane;
        if (!CreateHostSketchOfCurvesOnPlane(app, profiles, &refPlane))
            return 0;
        CComPtr<IKestoraFeature> sketch;
        // One depth serves all the profiles, the length of the first member, so the members are
        // expected to share it.
        const HRESULT hr = ExtrudeNewestSketch(doc, extension, first.m_dLength, sketch);
        VARIANT_BOOL ok = 0;
        if (hr != S_OK) {
            // ExtrudeNewestSketch left the sketch selected, so this removes the sketch. The plane
            // stays in the document and goes to the caller.
            doc->DeleteSelection(&ok);
            if (planeFeature)
                *planeFeature = refPlane.Detach();
            return 0;
        }
        CComPtr<IKestoraFeature> made = LastFeature(extension);
        if (!made || made.IsEqualObject(sketch)) {
            // No surface came of it: the sketch and its plane go again.
            if (CComQIPtr<IKestoraEntity> plane = CComQIPtr<IKestoraEntity>(refPlane))
                plane->Select(VARIANT_TRUE, &ok);
            doc->DeleteSelection(&ok);
            // The plane has been deleted as well, so its slot stays empty; only the local pointer
            // is dropped.
            return 0;
        }
        Name(made, *compound);
        doc->FinishSketchInsert();
        if (planeFeature)
            *planeFeature = refPlane.Detach();
        if (surfaceFeature)
            *surfaceFeature = made.Detach();
        return 1;
    });
}

int CreateHostCompoundRevolvedSurface(IKestoraApp* app, ReCompoundRevolveSurface* compound,
                                      IKestoraFeature** surfaceFeature, IKestoraFeature** planeFeature)
{
    return BuildCompound(app, compound, surfaceFeature, planeFeature, [&](IKestoraDoc* doc, const ReRevolveSurface& first,
                                                                          const std::vector<ReBCurve*>& profiles) {
        // The test is needed because BuildCompound only makes sure that some member has a profile,
        // while the axis length below is measured on the first one.
        if (!first.m_pProfile.get())
            return 0;
        CComPtr<IKestoraSketch> sketch;
        if (!OpenHostSketchOfCurves(app, profiles, planeFeature, &sketch) || !sketch)
            return 0;
        double length = first.m_pProfile->RoughLength(10);
        if (!(length > 0))
            length = first.m_pProfile->Length();
        // The axis and the angles come from the first member alone, so all members must turn about
        // the same axis by the same amount. The difference is already in radians.
        const double angle = first.m_dEndAngle - first.m_dStartAngle;
        return RevolveOpenSketch(doc, first.m_Axis.BeginPoint(), first.m_Axis.GetDirection(), length, angle, *compound,
                                 surfaceFeature);
    });
}
