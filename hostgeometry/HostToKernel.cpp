// Host geometry read into kernel entities: curves, surfaces, reference
// planes, planar faces, sketch segments and faces for the NURBS library.
#include "hostgeometry/HostGeometry.h"
#include "hostgeometry/HostGeometryShared.h"

#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"
#include "talvexres/ResourceIds.h"
#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "common/TalvexModel.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReNurbsLib.h"
#include "kernel/ReSurface.h"

#include <kestora/kestora.h>
#include <platform/atl.h>

#include <cmath>
#include <cstring>

using namespace hostgeometry;

// Turns host answers into kernel entities in two ways. Spline curves and surfaces arrive as one
// block of doubles whose leading doubles hold packed 32-bit integers; the readers take orders and
// counts with `Word`, check that the block is long enough, then copy knots and poles in sequence.
// Planes, lines and arcs are built from small variant arrays that pass through `Doubles` and are
// padded with zeros to a fixed length. Points of 2D sketches go through the inverse sketch
// transform to reach model space. Entities are handed over in an out slot that the caller owns,
// while the NURBS reader fills a record supplied by the caller.
std::vector<double> Doubles(const VARIANT& v)
{
    std::vector<double> out;
    if (v.vt != (VT_ARRAY | VT_R8) || !v.parray)
        return out;
    // The bounds start as an empty range, so a failed bound query yields no values instead of a
    // wild length. The upper bound is inclusive, hence the + 1 below: bounds 0 and 2 give three
    // doubles.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    void* data = nullptr;
    if (hi >= lo && SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
        const double* d = static_cast<const double*>(data);
        out.assign(d, d + (hi - lo + 1));
        SafeArrayUnaccessData(v.parray);
    }
    return out;
}

// Applies the sketch's transform as the host gives it, model to sketch. The coordinates are
// written only once the mapped point has been read, so a result of 0 leaves them unchanged.
int TransformPointBySketch(IKestoraApp* app, IKestoraSketch* sketch, double& x, double& y, double& z)
{
    return MapBySketch(app, sketch, x, y, z, false);
}

// Inverts the same transform first, so it goes from sketch to model; the sketch readers below use
// this direction.
int TransformPointBySketchInverse(IKestoraApp* app, IKestoraSketch* sketch, double& x, double& y, double& z)
{
    return MapBySketch(app, sketch, x, y, z, true);
}

// --- host to kernel --------------------------------------------------------------------

namespace {

// Reads a curve's spline block into a new curve; `mapFrom` maps
// non-rational poles from a sketch into model space.
int CurveFromBlock(IKestoraCurve* curve, long a, long b, IKestoraSketch* mapFrom, ReBCurve*& out)
{
    VARIANT_BOOL spline = 0;
    if (!curve || FAILED(curve->IsSplineCurve(&spline)) || !spline)
        return 0;
    long size = 0;
    curve->QuerySplineDataSize(a, b, &size);
    // The first two doubles hold the four header integers, and `Word` does no bounds check of its
    // own, so a shorter block must be turned away here.
    if (size < 2)
        return 0;
    std::vector<double> block(static_cast<std::size_t>(size));
    if (FAILED(curve->ReadSplineData(size, block.data())))
        return 0;
    const int dim = Word(block, 0), order = Word(block, 1), count = Word(block, 2);
    const int knots = order + count;
    // Guards every read below: two header doubles, order + count knots, then dim doubles for each
    // pole. A non-rational cubic with 4 poles has order 4 and 8 knots, so it needs 2 + 8 + 3 * 4 =
    // 22 doubles.
    if (order < 1 || count < 1 || static_cast<std::size_t>(2 + knots) > block.size() ||
        (dim >= 3 && static_cast<std::size_t>(2 + knots + dim * count) > block.size()))
        return 0;
    auto* c = new ReBCurve;
    c->SetDegree(order - 1);
    c->SetNumOfKnots(knots);
    for (int i = 0; i < knots; ++i)
        c->SetKnotAt(i, block[static_cast<std::size_t>(2 + i)]);
    c->SetNumOfCtrlPnts(count);
    if (dim == 3 || dim == 4) {
        IKestoraApp* app = ProcessApp();
        for (int i = 0; i < count; ++i) {
            const double* p = &block[static_cast<std::size_t>(2 + knots + dim * i)];
            double x = p[0], y = p[1], z = p[2];
            // The transform works in place on the copies x, y and z, so the block itself stays as
            // read.
            if (dim == 3 && mapFrom)
                TransformPointBySketchInverse(app, mapFrom, x, y, z);
            // Poles of dimension 3 carry no weight and get 1.0; with dimension 4 the fourth double
            // is the weight and the coordinates are stored as they come.
            c->SetCtrlPntAt(i, ReCPoint(x, y, z, dim == 4 ? p[3] : 1.0));
        }
    }
    c->GetBeginPntAndEndPnt();
    // The slot changes only here, after every check has passed, so a failed read leaves the
    // caller's previous curve in place.
    Replace(out, c);
    return 1;
}

}  // namespace

// No sketch is passed, so the poles stay in the coordinates the host reports for the curve.
int BCurveFromHostCurve(IKestoraCurve* curve, ReBCurve*& out) { return CurveFromBlock(curve, 1, 1, nullptr, out); }

int BCurveFromHostSketchSpline(IKestoraCurve* curve, IKestoraSketch* sketch, ReBCurve*& out)
{
    return CurveFromBlock(curve, 0, 0, sketch, out);
}

int BSurfaceFromHostSurface(IKestoraSurface* surface, ReBSurface*& out)
{
    // Emptied before any check, so unlike the curve readers a failure here leaves a null slot. The
    // template argument is spelled out because T cannot be deduced from nullptr.
    Replace<ReBSurface>(out, nullptr);
    VARIANT_BOOL spline = 0;
    if (!surface || FAILED(surface->IsSplineSurface(&spline)) || !spline)
        return 0;
    CComVariant range, data;
    surface->QueryParamRange(&range);
    long sense = -1;
    // The result code is not consulted: a variant left empty becomes an empty block, which the
    // size test below turns into a 0.
    surface->ReadSplineDataVariant(-1, -1, range, 0.00001, &sense, &data);
    const auto block = Doubles(data);
    // The header takes four doubles, eight integers; word 6, the dimension, lies in the fourth of
    // them.
    if (block.size() <= 3)
        return 0;
    const int uo = Word(block, 0), vo = Word(block, 1), nu = Word(block, 2), nv = Word(block, 3), dim = Word(block, 6);
    if (uo < 1 || vo < 1 || nu < 1 || nv < 1)
        return 0;
    const std::size_t knots = static_cast<std::size_t>(uo + nu + vo + nv);
    const std::size_t stride = dim == 4 ? 4 : 3;
    // Header, both knot vectors and all poles must fit. A bicubic patch of 4 by 4 poles has 8 + 8
    // knots and needs 4 + 16 + 3 * 16 = 68 doubles, or 84 when each pole carries a weight.
    if (4 + knots + stride * static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv) > block.size())
        return 0;
    auto* s = new ReBSurface;
    s->SetDegree(uo - 1, vo - 1);
    s->SetNumOfKnots_U(uo + nu);
    s->SetNumOfKnots_V(vo + nv);
    s->SetNumOfCtrlPnts(nu, nv);
    // One running index walks the block, so the order of the three loops is the layout itself: U
    // knots, V knots, then poles.
    std::size_t at = 4;
    for (int i = 0; i < uo + nu; ++i)
        s->SetKnotAt_U(i, block[at++]);
    for (int i = 0; i < vo + nv; ++i)
        s->SetKnotAt_V(i, block[at++]);
    // V is the outer loop because the poles are stored with U running fastest, the same order
    // `MakeHostSurface` writes them in.
    for (int v = 0; v < nv; ++v)
        for (int u = 0; u < nu; ++u) {
            const double* p = &block[at];
            s->SetCtrlPntAt(u, v, ReCPoint(p[0], p[1], p[2], dim == 4 ? p[3] : 1.0));
            at += stride;
        }
    out = s;
    return 1;
}

namespace {

// Normal, origin and feature name of a reference plane.
bool ReadRefPlane(IKestoraRefPlane* plane, ReVector<double>& normal, RePoint<double>& origin, std::wstring& name)
{
    CComVariant data;
    plane->ReadPlaneData(&data);
    auto d = Doubles(data);
    // Padding makes the fixed indices valid even when the host returns a short or unexpected
    // array; the normal is read from elements 3 to 5.
    d.resize(12, 0.0);
    normal = ReVector<double>(d[3], d[4], d[5]);
    CComPtr<IKestoraMathTransform> transform;
    plane->QueryPlaneTransform(&transform);
    if (!transform)
        return false;
    CComPtr<IKestoraGeometryFactory> factory;
    if (IKestoraApp* app = ProcessApp())
        app->QueryGeometryFactory(&factory);
    if (!factory)
        return false;
    const double zero[3] = {0, 0, 0};
    CComPtr<IKestoraMathPoint> p, q;
    factory->NewPoint(DoubleArray(zero, 3), &p);
    if (!p)
        return false;
    // The plane's origin is found as the image of (0, 0, 0) under its transform, not taken from
    // the data array above.
    p->ApplyTransform(transform, &q);
    if (!q)
        return false;
    CComVariant xyz;
    q->ReadCoordinates(&xyz);
    auto c = Doubles(xyz);
    c.resize(3, 0.0);
    origin = RePoint<double>(c[0], c[1], c[2]);
    CComQIPtr<IKestoraFeature> feature(plane);
    CComBSTR text;
    if (feature)
        feature->QueryName(&text);
    // The string stays null when the plane offers no feature interface or no name; building a
    // std::wstring from a null pointer is undefined, so an empty name is used.
    name = text.m_str ? std::wstring(text.m_str) : std::wstring();
    return true;
}

}  // namespace

namespace {

// A kernel plane of kind T made by `make` (normal, origin, name) from a host
// reference plane; the slot is emptied first.
template <class T, class Make>
int FromHostRefPlane(IKestoraRefPlane* plane, T*& out, Make make)
{
    // A null plane returns before the slot is touched; any later failure leaves the slot empty,
    // because the old entity is already deleted.
    if (!plane)
        return 0;
    Replace<T>(out, nullptr);
    ReVector<double> n;
    RePoint<double> o;
    std::wstring name;
    if (!ReadRefPlane(plane, n, o, name))
        return 0;
    out = make(n, o, name);
    return 1;
}

}  // namespace

int AuxPlaneFromHostRefPlane(IKestoraRefPlane* plane, ReAuxPlane*& out)
{
    return FromHostRefPlane(plane, out, [](const ReVector<double>& n, const RePoint<double>& o, const std::wstring& name) {
        auto* aux = new ReAuxPlane(n, o);
        aux->SetName(name);
        return aux;
    });
}

int PlaneFromHostRefPlane(IKestoraRefPlane* plane, RePlane*& out)
{
    return FromHostRefPlane(plane, out, [](const ReVector<double>& n, const RePoint<double>& o, const std::wstring& name) {
        return new RePlane(RePlane(n, o).WithName(name));
    });
}

int PlaneFromHostPlanarFace(IKestoraFace* face, RePlane*& out)
{
    if (!face)
        return 0;
    Replace<RePlane>(out, nullptr);
    CComVariant normal;
    face->QueryFaceNormal(&normal);
    auto n = Doubles(normal);
    n.resize(3, 0.0);
    // A normal with all three components below 1e-7 gives no usable direction. An answer that is
    // not an array of doubles ends here too, since it was padded to zeros.
    if (std::fabs(n[0]) < 1e-7 && std::fabs(n[1]) < 1e-7 && std::fabs(n[2]) < 1e-7)
        return 0;
    long count = -1;
    face->CountFaceEdges(&count);
    if (count <= 0)
        return 0;
    // The slots start as null so that entries the host does not fill are skipped below instead of
    // being dereferenced.
    std::vector<IKestoraEdge*> edges(static_cast<std::size_t>(count), nullptr);
    face->ListFaceEdges(count, edges.data());
    // Each listed edge holds a reference that must be released, so the loop runs to the end even
    // once the plane is made. The `!out` test keeps the first edge that yields a vertex; if none
    // does, the result is 0.
    for (IKestoraEdge* edge : edges) {
        CComPtr<IKestoraVertex> vertex;
        if (edge && !out && edge->QueryFirstVertex(&vertex) == S_OK && vertex) {
            CComVariant position;
            vertex->ReadPosition(&position);
            auto p = Doubles(position);
            p.resize(3, 0.0);
            out = new RePlane(ReVector<double>(n[0], n[1], n[2]), RePoint<double>(p[0], p[1], p[2]));
        }
        if (edge)
            edge->Release();
    }
    return out ? 1 : 0;
}

namespace {

// Model coordinates of a sketch point of a segment (3D sketches as they are).
RePoint<double> ModelPoint(IKestoraSketchPoint* point, IKestoraSketch* sketch, bool is3d)
{
    CComVariant xyz;
    if (point)
        point->ReadCoordinates(&xyz);
    // A null point gives no coordinates and therefore counts as (0, 0, 0) of the sketch.
    auto c = Doubles(xyz);
    c.resize(3, 0.0);
    if (!is3d)
        TransformPointBySketchInverse(ProcessApp(), sketch, c[0], c[1], c[2]);
    return RePoint<double>(c[0], c[1], c[2]);
}

// A sketch segment of the host kind `kind` (0 line, 1 arc) as its interface
// I, with the sketch that owns it; null for another kind or a loose segment.
template <class I>
CComQIPtr<I> SegmentOfKind(IKestoraSketchSegment* segment, long kind, CComPtr<IKestoraSketch>& sketch, bool& is3d)
{
    long actual = -1;
    if (!segment || FAILED(segment->QuerySegmentKind(&actual)) || actual != kind)
        return nullptr;
    // The owning sketch is handed back with the interface because the callers need its transform
    // to bring the points into model space.
    segment->QueryOwnerSketch(&sketch);
    if (!sketch)
        return nullptr;
    VARIANT_BOOL flag = 0;
    sketch->QueryOrientationFlag(&flag);
    is3d = flag != 0;
    // The interface query can itself come back null, so callers test the returned pointer and not
    // only the kind.
    return CComQIPtr<I>(segment);
}

}  // namespace

int LineSegFromHostSketchLine(IKestoraSketchSegment* segment, ReLineSeg*& out)
{
    CComPtr<IKestoraSketch> sketch;
    bool is3d = false;
    CComQIPtr<IKestoraSketchLine> line = SegmentOfKind<IKestoraSketchLine>(segment, 0, sketch, is3d);
    if (!line)
        return 0;
    CComPtr<IKestoraSketchPoint> from, to;
    line->QueryFromPoint(&from);
    line->QueryToPoint(&to);
    const RePoint<double> a = ModelPoint(from, sketch, is3d), b = ModelPoint(to, sketch, is3d);
    // Both ends are already in model space, and the old segment is deleted only now, so a failure
    // above leaves the slot untouched.
    Replace(out, new ReLineSeg(a, b));
    return 1;
}

int CircleArcFromHostSketchArc(IKestoraSketchSegment* segment, ReCircleArc*& out)
{
    CComPtr<IKestoraSketch> sketch;
    bool is3d = false;
    CComQIPtr<IKestoraSketchArc> arc = SegmentOfKind<IKestoraSketchArc>(segment, 1, sketch, is3d);
    if (!arc)
        return 0;
    CComPtr<IKestoraSketchPoint> from, to, centre;
    arc->QueryFromPoint(&from);
    arc->QueryToPoint(&to);
    arc->QueryCentrePoint(&centre);
    const RePoint<double> s = ModelPoint(from, sketch, is3d), e = ModelPoint(to, sketch, is3d),
                          c = ModelPoint(centre, sketch, is3d);
    double radius = 0;
    arc->QueryArcRadius(&radius);
    VARIANT_BOOL full = 0;
    arc->IsFullCircle(&full);
    CComVariant axisData;
    arc->QueryTurnAxis(&axisData);
    auto ax = Doubles(axisData);
    ax.resize(3, 0.0);
    ReVector<double> axis(ax[0], ax[1], ax[2]);
    if (!is3d) {
        // The turning axis is a direction: it maps as the difference of two mapped points.
        double ox = 0, oy = 0, oz = 0;
        // Mapping the axis as a point also adds the sketch's offset, which the mapped origin
        // removes again. If the origin maps to (5, 0, 0) and the axis tip to (5, 0, 1), the
        // difference is (0, 0, 1).
        TransformPointBySketchInverse(ProcessApp(), sketch, ax[0], ax[1], ax[2]);
        TransformPointBySketchInverse(ProcessApp(), sketch, ox, oy, oz);
        axis = ReVector<double>(ax[0] - ox, ax[1] - oy, ax[2] - oz);
    }
    // The arc's own x direction points from the centre to the start point, so the start lies at
    // angle 0 and only the sweep has to be worked out.
    const ReVector<double> x = ReVector<double>(s[0] - c[0], s[1] - c[1], s[2] - c[2]).Normalized();
    // A full circle keeps 360; its start and end coincide, so the angle computed below would come
    // out as 0.
    double sweep = 360.0;
    if (!full) {
        const ReVector<double> toEnd(e[0] - c[0], e[1] - c[1], e[2] - c[2]);
        // The cross product along the axis gives the sine and the dot product the cosine, both
        // scaled by the length of `toEnd`, which therefore need not be normalized. atan2 answers
        // between -pi and pi, and negative angles are moved up one turn. With start (1, 0), end
        // (0, -1) and axis +z, it gives -90 degrees, so the sweep is 270; with axis -z it is 90.
        double angle = std::atan2(x.Cross(toEnd).Dot(axis.Normalized()), x.Dot(toEnd));
        if (angle < 0)
            angle += 2 * kPi;
        sweep = angle * 180.0 / kPi;
    }
    // Axis cross x makes the turn from x towards y follow the host's axis, which is the direction
    // the sweep was measured in.
    const ReVector<double> y = axis.Cross(x).Normalized();
    Replace(out, new ReCircleArc(c, radius, x, y, 0.0, sweep));
    return 1;
}

// --- faces into the NURBS library -----------------------------------------------------

int NurbsSurfaceFromHostSurface(IKestoraFace* face, N_Surface* record, N_Workspace* workspace)
{
    if (!face || !record)
        return 0;
    CComVariant box;
    // The face's parameter box is passed to the spline query below, whereas
    // `BSurfaceFromHostSurface` asks for the surface's whole range.
    face->QueryFaceParamBox(&box);
    CComPtr<IKestoraSurface> surface;
    face->QueryFaceSurface(&surface);
    if (!surface)
        return 0;
    long sense = 0, size = 0;
    surface->QuerySplineDataSize(0, 0, box, static_cast<double>(1e-7f), &sense, &size);
    if (size < 4)
        return 0;
    std::vector<double> block(static_cast<std::size_t>(size));
    if (FAILED(surface->ReadSplineData(size, block.data())))
        return 0;
    const int pu = Word(block, 0), pv = Word(block, 1), nu = Word(block, 2), nv = Word(block, 3), dim = Word(block, 6);
    const std::size_t stride = dim == 4 ? 4 : 3;
    // These names hold orders, not degrees, as in the sums for the knots. All checks on the block
    // come before the record is allocated, so a bad block leaves the record as it was.
    if (pu < 1 || pv < 1 || nu < 1 || nv < 1 ||
        4 + static_cast<std::size_t>(pu + nu + pv + nv) + stride * static_cast<std::size_t>(nu) * nv > block.size())
        return 0;
    // The library takes highest indices and degrees rather than counts and orders: 4 poles of
    // order 4 in U are passed as 3 and 3, with 7 as the last knot index. Any nonzero answer is a
    // failure.
    if (U_getsur(record, nu - 1, nv - 1, pu - 1, pv - 1, pu + nu - 1, pv + nv - 1, workspace) != 0)
        return 0;
    std::size_t at = 4;
    for (int i = 0; i < pu + nu; ++i)
        record->uknots.values[i] = block[at++];
    for (int i = 0; i < pv + nv; ++i)
        record->vknots.values[i] = block[at++];
    for (int v = 0; v < nv; ++v)
        for (int u = 0; u < nu; ++u) {
            const double* p = &block[at];
            N_HPoint& q = record->net[u][v];
            // The library's net holds homogeneous points, so the coordinates are multiplied by the
            // weight: (1, 2, 3) with weight 2 is stored as (2, 4, 6, 2). Poles without weights
            // carry N_POLYNOMIAL in the fourth place instead.
            if (dim == 4)
                q = {p[3] * p[0], p[3] * p[1], p[3] * p[2], p[3]};
            else
                q = {p[0], p[1], p[2], N_POLYNOMIAL};
            at += stride;
        }
    return 1;
}

