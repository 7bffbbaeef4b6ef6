// The kernel's extraction calls: fitted primitives made into surfaces.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "kernel/algo/QuadricExtraction.h"
#include "kernel/algo/FitPrimitive.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSurface.h"

namespace {

using Vec3 = Eigen::Vector3d;

// Fits planes, cylinders, cones, spheres and tori to sampled points and builds surface entities
// from the fits. The extraction calls pass through FitForExtraction, which either yields an
// accepted fit or records a refusal or stop in the result; a builder then turns shape and extents
// into a surface and Take stores it. The pointer-returning calls wrap this path and release the
// surface to their caller. ReSurfaceFromFit and the least-squares plane work without the
// extraction tests. AdjustParameter later enlarges a finished surface and relies on the frame the
// builders set, whose first axis marks where the arc begins.
RePoint<double> Pt(const Vec3& v)
{
    return RePoint<double>(v.x(), v.y(), v.z());
}

ReVector<double> Vc(const Vec3& v)
{
    return ReVector<double>(v.x(), v.y(), v.z());
}

Vec3 Ev(const ReVector<double>& v)
{
    return {v[0], v[1], v[2]};
}

Vec3 Ev(const RePoint<double>& p)
{
    return {p[0], p[1], p[2]};
}

// Noise multiple the automatic extraction allows (see FitPrimitiveParams).
constexpr double kAutomaticTolerance = 3.0;
// A curved fit counts only where it lies clearly closer to the points than
// their least-squares plane: with noise alone the plane's RMS is within a
// few per cent of the curve's, a curve deeper than about four noise widths
// over the points makes it half as large again.
constexpr double kFlatRatio = 1.5;

// The second axis is axis x ref, so angles grow from ref by the right-hand rule about the axis.
// For two unit axes, axis and ref must be unit length and perpendicular.
void SetFrame(ReQuadric& q, const Vec3& axis, const Vec3& ref)
{
    q.SetAxes(Vc(ref), Vc(axis.cross(ref)));
}

// An unsupported type returns false and leaves kind as it was.
bool KindOfType(ObjectType type, RePrimitiveKind& kind)
{
    switch (type) {
    case OT_QUADRICPLANE: kind = RePrimitiveKind::Plane; return true;
    case OT_QUADRICCYLINDER: kind = RePrimitiveKind::Cylinder; return true;
    case OT_QUADRICCONE: kind = RePrimitiveKind::Cone; return true;
    case OT_QUADRICSPHERE: kind = RePrimitiveKind::Sphere; return true;
    case OT_TORUSSURFACE: kind = RePrimitiveKind::Torus; return true;
    default: return false;
    }
}

// An empty text falls back to the standard wording for the refusal.
void RefuseExtraction(ReExtractResult& out, ReFitRefusal why, std::string text = {})
{
    out.refusal = why;
    out.Refuse(text.empty() ? ReFitRefusalText(why) : std::move(text));
}

// Whether the points' least-squares plane lies about as close to them as
// the curved fit does.
bool FlatWithinNoise(const ReFitSamples& samples, const FitPrimitiveResult& curved, int threads)
{
    FitPrimitiveParams params;
    params.threads = threads;
    const FitPrimitiveResult plane = FitPrimitive(samples, RePrimitiveKind::Plane, params);
    // Without a plane to compare with, the curved fit is kept.
    if (!plane.Ok()) return false;
    Eigen::AlignedBox3d box;
    for (const Vec3& p : samples.points) box.extend(p);
    // With a curved RMS of 0.01, a plane RMS of 0.014 counts as flat and 0.02 does not. The small
    // share of the box diagonal keeps rounding from deciding when both fits are almost exact.
    return !(plane.rms > kFlatRatio * curved.rms + 1e-9 * box.diagonal().norm());
}

// The fit of one kind with the extraction's tests; false (out refused or
// stopped) when there is none.
bool FitForExtraction(const ReFitSampleSet& samples, RePrimitiveKind kind, ObjectType type,
                      const ReExtractParams& params, FitPrimitiveResult& fit, ReExtractResult& out)
{
    // Only curved kinds are held to the minimum here; for a plane the count is left to
    // FitPrimitive.
    if (kind != RePrimitiveKind::Plane &&
        static_cast<int>(samples.points.size()) < ReExtractionMinimumPoints(type)) {
        RefuseExtraction(out, ReFitRefusal::TooFewPoints);
        return false;
    }
    FitPrimitiveParams fp;
    fp.progress = params.progress;
    fp.threads = params.threads;
    fp.maxIterations = params.maxIterations;
    fp.refuseUnconverged = true;
    // A zero flag asks for the automatic tolerance, any other value passes 0. The same flag
    // switches off the radius test in ReExtractTorus.
    fp.shapeTolerance = params.flag != 0 ? 0.0 : kAutomaticTolerance;
    fit = FitPrimitive(samples.View(), kind, fp);
    // Tested before Ok so that a cancelled run is reported as stopped and not as a refusal.
    if (fit.IsStopped()) {
        out.Stop(fit.reason);
        return false;
    }
    if (!fit.Ok()) {
        RefuseExtraction(out, fit.refusal, fit.reason);
        return false;
    }
    // Comes after the curved fit because it needs that fit's RMS; it costs a second, planar fit.
    if (kind != RePrimitiveKind::Plane && FlatWithinNoise(samples.View(), fit, params.threads)) {
        RefuseExtraction(out, ReFitRefusal::Coplanar, "the points are flat within their noise");
        return false;
    }
    return true;
}

ReEntity* PlaneFrom(const FitPrimitiveResult& fit)
{
    auto* s = new ReQuadricPlane;
    const Vec3 n = fit.shape.axis, a = fit.refDirection, b = n.cross(a);
    s->m_Origin = Pt(fit.shape.origin);
    s->m_Normal = Vc(n);
    // The two arrays pair up to walk round the rectangle: (min, min), (max, min), (max, max),
    // (min, max). Other pairings would cross its sides.
    const double u[4] = {fit.extentMin[0], fit.extentMax[0], fit.extentMax[0], fit.extentMin[0]};
    const double v[4] = {fit.extentMin[1], fit.extentMin[1], fit.extentMax[1], fit.extentMax[1]};
    for (int k = 0; k < 4; ++k) s->m_Corners[k] = Pt(fit.shape.origin + u[k] * a + v[k] * b);
    SetFrame(*s, n, a);
    s->CalculateBox();
    return s;
}

ReEntity* CylinderFrom(const FitPrimitiveResult& fit)
{
    auto* s = new ReQuadricCylinder;
    const Vec3 d = fit.shape.axis;
    // The origin moves to the lower end of the points, since the length is measured from there:
    // extents -2 to 5 give an origin 2 behind the fitted one and a length of 7.
    s->m_Origin = Pt(fit.shape.origin + fit.extentMin[0] * d);
    s->m_Axis = Vc(d);
    s->m_dRadius = fit.shape.radius;
    s->m_dLength = fit.extentMax[0] - fit.extentMin[0];
    // Only the width of the arc is stored; its start is carried by the frame's first axis.
    s->m_dSweepAngle = fit.extentMax[1] - fit.extentMin[1];
    SetFrame(*s, d, fit.refDirection);
    s->CalculateBox();
    return s;
}

ReEntity* ConeFrom(const FitPrimitiveResult& fit)
{
    auto* s = new ReQuadricCone;
    // The axis runs from the base (the wide end) towards the apex.
    const Vec3 d = fit.shape.axis;
    const double t = std::tan(fit.shape.halfAngle);
    s->m_Origin = Pt(fit.shape.origin + fit.extentMin[0] * d);
    s->m_Axis = Vc(d);
    s->m_dHalfAngle = fit.shape.halfAngle;
    // The fitted radius belongs to the fitted origin and shrinks towards the apex by t per unit
    // length. With radius 5, t = 0.5 and extents -2 to 4, the base radius is 6, the height 6 and
    // the top radius 3.
    s->m_dBaseRadius = fit.shape.radius - fit.extentMin[0] * t;
    s->m_dHeight = fit.extentMax[0] - fit.extentMin[0];
    // A cone that reaches its apex can come out slightly negative through rounding, hence the
    // floor at zero.
    s->m_dTopRadius = std::max(0.0, s->m_dBaseRadius - s->m_dHeight * t);
    s->m_dSweepAngle = fit.extentMax[1] - fit.extentMin[1];
    SetFrame(*s, d, fit.refDirection);
    s->CalculateBox();
    return s;
}

ReEntity* SphereFrom(const FitPrimitiveResult& fit)
{
    auto* s = new ReQuadricSphere;
    s->m_Center = Pt(fit.shape.origin);
    s->m_dRadius = fit.shape.radius;
    // The piece the points cover: between two angles from the pole, over
    // an arc about it.
    s->m_Pole = Vc(fit.shape.axis);
    // The polar angles are kept as absolute values from the pole, while the arc about it is stored
    // as a width only.
    s->m_dPolarStart = fit.extentMin[0];
    s->m_dPolarEnd = fit.extentMax[0];
    s->m_dSweepAngle = fit.extentMax[1] - fit.extentMin[1];
    SetFrame(*s, fit.shape.axis, fit.refDirection);
    s->CalculateBox();
    return s;
}

ReEntity* TorusFrom(const FitPrimitiveResult& fit)
{
    auto* s = new ReTorusSurface;
    const Vec3 c = fit.shape.origin, d = fit.shape.axis;
    s->m_Center = Pt(c);
    // The axis is a segment through the centre as long as the tube is thick, reaching one profile
    // radius to each side.
    s->m_Axis.SetTwoEndPoints(Pt(c - fit.shape.radius2 * d), Pt(c + fit.shape.radius2 * d));
    s->m_dPathRadius = fit.shape.radius;
    s->m_dProfileRadius = fit.shape.radius2;
    // For a torus the first extent runs round the path and the second round the profile. The
    // profile also needs its start angle, because the frame fixes only where the path arc begins.
    s->m_dSweepAngle = fit.extentMax[0] - fit.extentMin[0];
    s->m_dProfileStart = fit.extentMin[1];
    s->m_dProfileSweep = fit.extentMax[1] - fit.extentMin[1];
    SetFrame(*s, d, fit.refDirection);
    s->CalculateBox();
    return s;
}

// The result takes ownership of the surface.
void Take(ReExtractResult& out, ReEntity* surface, const FitPrimitiveResult& fit)
{
    out.surface.reset(surface);
    out.error = fit.rms;
    out.maxDeviation = fit.maxDeviation;
    out.status = ReAlgoStatus::Done;
    out.reason.clear();
}

// Returns 1 and hands the surface to the caller, who must then delete it; on 0 both surface and
// err are left untouched. The cast is unchecked, so T must match the kind that was extracted.
template <class T>
int Unwrap(ReExtractResult r, T*& surface, double& err)
{
    if (!r.IsDone()) return 0;
    surface = static_cast<T*>(r.surface.release());
    err = r.error;
    return 1;
}

ReExtractParams WithFlag(int flag)
{
    ReExtractParams p;
    p.flag = flag;
    return p;
}

}  // namespace

int ReExtractionMinimumPoints(ObjectType kind)
{
    switch (kind) {
    case OT_QUADRICPLANE: return 3;
    case OT_QUADRICSPHERE: return 8;
    case OT_QUADRICCYLINDER: return 10;
    case OT_QUADRICCONE: return 12;
    case OT_TORUSSURFACE: return 14;
    default: return 0;
    }
}

ReExtractResult ReExtractQuadric(const RePointCloud& cloud, ObjectType kind, const ReExtractParams& params)
{
    ReExtractResult out;
    RePrimitiveKind pk{};
    // A torus is a known kind but is extracted only from a mesh, so it is refused here together
    // with the unsupported types.
    if (!KindOfType(kind, pk) || pk == RePrimitiveKind::Torus) {
        out.Refuse("not a kind fitted to a point cloud");
        return out;
    }
    const ReFitSampleSet samples = ReFitSamplesFromCloud(cloud);
    FitPrimitiveResult fit;
    if (!FitForExtraction(samples, pk, kind, params, fit, out)) return out;
    switch (pk) {
    case RePrimitiveKind::Plane: Take(out, PlaneFrom(fit), fit); break;
    case RePrimitiveKind::Cylinder: Take(out, CylinderFrom(fit), fit); break;
    case RePrimitiveKind::Cone: Take(out, ConeFrom(fit), fit); break;
    case RePrimitiveKind::Sphere: Take(out, SphereFrom(fit), fit); break;
    case RePrimitiveKind::Torus: break;
    }
    return out;
}

std::unique_ptr<ReEntity> ReSurfaceFromFit(const FitPrimitiveResult& fit)
{
    if (!fit.Ok()) return nullptr;
    switch (fit.shape.kind) {
    case RePrimitiveKind::Plane: return std::unique_ptr<ReEntity>(PlaneFrom(fit));
    case RePrimitiveKind::Cylinder: return std::unique_ptr<ReEntity>(CylinderFrom(fit));
    case RePrimitiveKind::Cone: return std::unique_ptr<ReEntity>(ConeFrom(fit));
    case RePrimitiveKind::Sphere: return std::unique_ptr<ReEntity>(SphereFrom(fit));
    case RePrimitiveKind::Torus: return std::unique_ptr<ReEntity>(TorusFrom(fit));
    }
    return nullptr;
}

ReExtractResult ReExtractTorus(const ReMesh& mesh, const ReExtractParams& params)
{
    ReExtractResult out;
    const ReFitSampleSet samples = ReFitSamplesFromMesh(mesh);
    FitPrimitiveResult fit;
    if (!FitForExtraction(samples, RePrimitiveKind::Torus, OT_TORUSSURFACE, params, fit, out)) return out;
    if (params.flag == 0) {
        Eigen::AlignedBox3d box;
        for (const Vec3& p : samples.points) box.extend(p);
        // At this limit the path circle leaves a straight line by only about an 80th of the
        // diagonal across the whole box. With a diagonal of 10, a path radius of 101 is refused.
        if (fit.shape.radius > 10.0 * box.diagonal().norm()) {  // a cylinder, not a torus
            RefuseExtraction(out, ReFitRefusal::Degenerate);
            return out;
        }
    }
    Take(out, TorusFrom(fit), fit);
    return out;
}

int RePointCloud::ExtractPlane(ReQuadricPlane*& surface, double& err, int flag) const
{
    return Unwrap(ReExtractQuadric(*this, OT_QUADRICPLANE, WithFlag(flag)), surface, err);
}

int RePointCloud::ExtractCylinder(ReQuadricCylinder*& surface, double& err, int flag) const
{
    return Unwrap(ReExtractQuadric(*this, OT_QUADRICCYLINDER, WithFlag(flag)), surface, err);
}

int RePointCloud::ExtractCone(ReQuadricCone*& surface, double& err, int flag) const
{
    return Unwrap(ReExtractQuadric(*this, OT_QUADRICCONE, WithFlag(flag)), surface, err);
}

int RePointCloud::ExtractSphere(ReQuadricSphere*& surface, double& err, int flag) const
{
    return Unwrap(ReExtractQuadric(*this, OT_QUADRICSPHERE, WithFlag(flag)), surface, err);
}

// rms and maxDev are written only when a surface is returned, and the caller owns that surface.
ReTorusSurface* ReTorusSurface::s_ExtractSurface(const ReMesh* mesh, double& rms, double& maxDev, int flag)
{
    if (mesh == nullptr) return nullptr;
    ReExtractResult r = ReExtractTorus(*mesh, WithFlag(flag));
    if (!r.IsDone()) return nullptr;
    rms = r.error;
    maxDev = r.maxDeviation;
    return static_cast<ReTorusSurface*>(r.surface.release());
}

ReBSurface* ReBSurface::s_MakeLeastSquarePlane(const std::vector<RePoint<double>>& points, double& error,
                                               double& second, double tolerance)
{
    if (points.size() < 3) return nullptr;
    std::vector<Vec3> pts;
    pts.reserve(points.size());
    for (const RePoint<double>& p : points) pts.push_back(Ev(p));
    FitPrimitiveParams params;
    params.threads = 1;
    const FitPrimitiveResult fit = FitPrimitive(ReFitSamples{pts, {}, {}}, RePrimitiveKind::Plane, params);
    if (!fit.Ok()) return nullptr;
    const double along = fit.extentMax[0] - fit.extentMin[0], across = fit.extentMax[1] - fit.extentMin[1];
    // Turns away points that lie nearly on a line: with tolerance 0.01 and 10 along, the points
    // must spread more than 0.1 across. A zero or negative tolerance still rejects a spread of
    // zero.
    if (!(across > std::max(tolerance, 0.0) * along)) return nullptr;

    auto* s = new ReBSurface;
    s->SetDegree(1, 1);
    s->SetNumOfCtrlPnts(2, 2);
    s->SetNumOfKnots_U(4);
    s->SetNumOfKnots_V(4);
    // Degree 1 with two control points needs four knots, 0 0 1 1 in each direction, which makes
    // the patch a plain bilinear rectangle.
    for (int i = 0; i < 4; ++i) {
        s->SetKnotAt_U(i, i < 2 ? 0.0 : 1.0);
        s->SetKnotAt_V(i, i < 2 ? 0.0 : 1.0);
    }
    const Vec3 a = fit.refDirection, b = fit.shape.axis.cross(a);
    for (int iu = 0; iu < 2; ++iu)
        for (int iv = 0; iv < 2; ++iv) {
            // u runs along the reference direction and v across it, from the smallest to the
            // largest extent.
            const Vec3 p = fit.shape.origin + (iu ? fit.extentMax[0] : fit.extentMin[0]) * a +
                           (iv ? fit.extentMax[1] : fit.extentMin[1]) * b;
            s->SetCtrlPntAt(iu, iv, ReCPoint(p.x(), p.y(), p.z()));
        }
    s->CalculateBox();
    error = fit.rms;
    second = fit.maxDeviation;
    return s;
}

namespace {

// Widens an arc about `axis` that starts at the quadric's first axis by
// `grow` of itself, half on each side, up to a full turn.  false when the
// arc already goes all round.
bool WidenArc(ReQuadric& q, const Vec3& axis, double& sweep, double grow)
{
    const double full = 2.0 * std::numbers::pi;
    if (!(sweep > 0.0) || sweep >= full) return false;
    // An arc of 90 degrees with grow = 0.2 becomes 108 degrees and its start moves back by 9. Near
    // a full turn the cap also shortens the step back.
    const double wider = std::min(full, sweep * (1.0 + grow));
    const double back = 0.5 * (wider - sweep);
    const Vec3 n = axis.norm() > 0.0 ? Vec3(axis.normalized()) : Vec3::UnitZ();
    const Vec3 a = Ev(q.m_AxisA), b = n.cross(a);
    // The arc's start is not stored as an angle, so the first axis itself is turned back; b points
    // towards growing angles, hence the minus sign.
    SetFrame(q, n, std::cos(back) * a - std::sin(back) * b);
    sweep = wider;
    return true;
}

}  // namespace

int ReQuadric::AdjustParameter(int code, double value)
{
    // The value is a percentage, so 20 enlarges by a fifth. Each return of 0 comes before any
    // field is changed.
    if (code != 100 || !(value > 0.0) || !std::isfinite(value)) return 0;
    const double grow = value / 100.0;
    if (auto* pl = dynamic_cast<ReQuadricPlane*>(this)) {
        // Corners about their centre, each side by the share.
        Vec3 centre = Vec3::Zero();
        for (const RePoint<double>& c : pl->m_Corners) centre += Ev(c) / 4.0;
        if ((Ev(pl->m_Corners[0]) - centre).norm() == 0.0) return 0;
        for (RePoint<double>& c : pl->m_Corners) c = Pt(centre + (1.0 + grow) * (Ev(c) - centre));
    } else if (auto* cy = dynamic_cast<ReQuadricCylinder*>(this)) {
        if (!(cy->m_dLength > 0.0)) return 0;
        const Vec3 d = Ev(cy->m_Axis).normalized();
        const double extra = grow * cy->m_dLength;
        // Half of the growth goes to each end: length 10 with grow = 0.2 moves the origin back by
        // 1 and becomes 12.
        cy->m_Origin = Pt(Ev(cy->m_Origin) - 0.5 * extra * d);
        cy->m_dLength += extra;
        WidenArc(*cy, d, cy->m_dSweepAngle, grow);
    } else if (auto* co = dynamic_cast<ReQuadricCone*>(this)) {
        if (!(co->m_dHeight > 0.0)) return 0;
        const Vec3 d = Ev(co->m_Axis).normalized();
        const double t = std::tan(co->m_dHalfAngle);
        const double extra = grow * co->m_dHeight;
        co->m_Origin = Pt(Ev(co->m_Origin) - 0.5 * extra * d);
        // Moving the base away from the apex widens it by the slope. With base radius 3, height 6,
        // t = 0.5 and grow = 0.2 the base radius becomes 3.3; the height would be 7.2 but stops at
        // the apex, 6.6.
        co->m_dBaseRadius += 0.5 * extra * t;
        co->m_dHeight += extra;
        if (t > 0.0) co->m_dHeight = std::min(co->m_dHeight, co->m_dBaseRadius / t);  // not past the apex
        co->m_dTopRadius = std::max(0.0, co->m_dBaseRadius - co->m_dHeight * t);
        WidenArc(*co, d, co->m_dSweepAngle, grow);
    } else if (auto* sp = dynamic_cast<ReQuadricSphere*>(this)) {
        if (!sp->IsPiece()) return 0;
        // The angles from the pole about their middle, within the sphere,
        // and the arc about the pole.
        const double span = sp->m_dPolarEnd - sp->m_dPolarStart;
        // A piece from 0.5 to 1.5 with grow = 0.2 becomes 0.4 to 1.6. Growth cut off at a pole is
        // not added to the other side.
        sp->m_dPolarStart = std::max(0.0, sp->m_dPolarStart - 0.5 * grow * span);
        sp->m_dPolarEnd = std::min(std::numbers::pi, sp->m_dPolarEnd + 0.5 * grow * span);
        WidenArc(*sp, Ev(sp->m_Pole), sp->m_dSweepAngle, grow);
    } else if (auto* to = dynamic_cast<ReTorusSurface*>(this)) {
        const double full = 2.0 * std::numbers::pi;
        const bool partSweep = to->m_dSweepAngle > 0.0 && to->m_dSweepAngle < full;
        const bool partProfile = to->m_dProfileSweep > 0.0 && to->m_dProfileSweep < full;
        // One partial arc is enough to go on; a torus complete both ways has nothing to widen.
        if (!partSweep && !partProfile) return 0;
        if (partSweep)
            WidenArc(*this, to->m_Axis.GetDirection().IsZero() ? Vec3::UnitZ() : Ev(to->m_Axis.GetDirection()),
                     to->m_dSweepAngle, grow);
        if (partProfile) {
            // The profile arc likewise, about its middle.
            const double sweep = std::min(full, to->m_dProfileSweep * (1.0 + grow));
            // The profile's start is a stored angle, so it is shifted directly and may become
            // negative; the frame stays as it is.
            to->m_dProfileStart -= 0.5 * (sweep - to->m_dProfileSweep);
            to->m_dProfileSweep = sweep;
        }
    } else {
        return 0;
    }
    // Must follow the changes above, because the box depends on them.
    CalculateBox();
    return 1;
}
