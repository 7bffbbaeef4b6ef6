// Fitted surfaces bounded to their points (see SurfaceBounds.h).
#include "kernel/algo/SurfaceBounds.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/ReNurbsBasis.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceClosestPoint.h"

namespace {

using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;

constexpr double kFull = 2.0 * std::numbers::pi;

Vec3 Ev(const RePoint<double>& p)
{
    return {p[0], p[1], p[2]};
}

Vec3 Ev(const ReVector<double>& v)
{
    return {v[0], v[1], v[2]};
}

RePoint<double> Pt(const Vec3& v)
{
    return RePoint<double>(v.x(), v.y(), v.z());
}

ReVector<double> Vc(const Vec3& v)
{
    return ReVector<double>(v.x(), v.y(), v.z());
}

// A unit vector across n: `hint` made perpendicular to n, else any.
Vec3 Across(const Vec3& n, const Vec3& hint)
{
    Vec3 a = hint - n * n.dot(hint);
    if (a.norm() < 1e-9) {
        const Vec3 other = std::abs(n.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
        a = other - n * n.dot(other);
    }
    return a.normalized();
}

// The smallest arc of the circle holding every angle: its start and its
// length (radians, start in [0, 2 pi)).
struct Arc {
    double start = 0.0;
    double sweep = kFull;
};

Arc CoveringArc(std::vector<double> angles)
{
    Arc arc;
    if (angles.empty()) return arc;
    for (double& a : angles) {
        a = std::fmod(a, kFull);
        if (a < 0.0) a += kFull;
    }
    std::sort(angles.begin(), angles.end());
    // The widest gap between neighbours (the last one wraps round).
    double gap = angles.front() + kFull - angles.back();
    std::size_t after = 0;
    for (std::size_t i = 1; i < angles.size(); ++i)
        if (angles[i] - angles[i - 1] > gap) {
            gap = angles[i] - angles[i - 1];
            after = i;
        }
    arc.start = angles[after];
    arc.sweep = kFull - gap;
    return arc;
}

// The arc grown by `grow` radians on each side; the whole turn once the
// gap left is no wider than the growth.
Arc Grown(Arc arc, double grow)
{
    if (!(arc.sweep + 2.0 * grow < kFull)) return Arc{};
    arc.start -= grow;
    arc.sweep += 2.0 * grow;
    return arc;
}

// The frame's first axis turned about n by `angle`.
Vec3 Turned(const Vec3& a, const Vec3& n, double angle)
{
    return std::cos(angle) * a + std::sin(angle) * n.cross(a);
}

void SetFrame(ReQuadric& q, const Vec3& axis, const Vec3& first)
{
    q.SetAxes(Vc(first), Vc(axis.cross(first)));
}

// --- plane ----------------------------------------------------------------------------------

// 2D convex hull (monotone chain), counter-clockwise.
std::vector<Vec2> Hull(std::vector<Vec2> p)
{
    std::sort(p.begin(), p.end(), [](const Vec2& a, const Vec2& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    if (p.size() < 3) return p;
    std::vector<Vec2> h(2 * p.size());
    std::size_t k = 0;
    const auto cross = [](const Vec2& o, const Vec2& a, const Vec2& b) {
        return (a - o).x() * (b - o).y() - (a - o).y() * (b - o).x();
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

struct Rect {
    Vec2 dir{1, 0};  // first side's direction in the plane frame
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    double Area() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]); }
};

Rect RectAlong(const std::vector<Vec2>& pts, const Vec2& dir)
{
    Rect r;
    r.dir = dir.normalized();
    const Vec2 across(-r.dir.y(), r.dir.x());
    r.lo[0] = r.lo[1] = 1e300;
    r.hi[0] = r.hi[1] = -1e300;
    for (const Vec2& p : pts) {
        const double s = p.dot(r.dir), t = p.dot(across);
        r.lo[0] = std::min(r.lo[0], s);
        r.hi[0] = std::max(r.hi[0], s);
        r.lo[1] = std::min(r.lo[1], t);
        r.hi[1] = std::max(r.hi[1], t);
    }
    return r;
}

bool BoundPlane(ReQuadricPlane& plane, const std::vector<Vec3>& pts, double margin)
{
    if (Ev(plane.m_Normal).norm() < 1e-12) return false;
    const Vec3 n = Ev(plane.m_Normal).normalized(), o = Ev(plane.m_Origin);
    // The model axis lying most in the plane gives the preferred side.
    Vec3 axis = Vec3::UnitX();
    for (const Vec3& e : {Vec3(Vec3::UnitY()), Vec3(Vec3::UnitZ())})
        if (std::abs(e.dot(n)) < std::abs(axis.dot(n))) axis = e;
    const Vec3 a = Across(n, axis), b = n.cross(a);
    std::vector<Vec2> flat;
    flat.reserve(pts.size());
    for (const Vec3& p : pts) flat.emplace_back((p - o).dot(a), (p - o).dot(b));
    const Rect along = RectAlong(flat, Vec2(1, 0));
    // The smallest rectangle has a side on the hull.
    Rect best = along;
    const std::vector<Vec2> hull = Hull(flat);
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const Vec2 d = hull[(i + 1) % hull.size()] - hull[i];
        if (d.norm() == 0.0) continue;
        const Rect r = RectAlong(hull, d);
        if (r.Area() < best.Area()) best = r;
    }
    const Rect& use = best.Area() < 0.97 * along.Area() ? best : along;
    const Vec3 u = use.dir.x() * a + use.dir.y() * b, v = n.cross(u);
    const double s[4] = {use.lo[0] - margin, use.hi[0] + margin, use.hi[0] + margin, use.lo[0] - margin};
    const double t[4] = {use.lo[1] - margin, use.lo[1] - margin, use.hi[1] + margin, use.hi[1] + margin};
    for (int k = 0; k < 4; ++k) plane.m_Corners[k] = Pt(o + s[k] * u + t[k] * v);
    SetFrame(plane, n, u);
    return true;
}

// --- cylinder and cone -----------------------------------------------------------------------

// Positions along the axis and angles about it from the first axis.
void AxialAndAngles(const std::vector<Vec3>& pts, const Vec3& o, const Vec3& d, const Vec3& a, double& lo,
                    double& hi, std::vector<double>& angles)
{
    const Vec3 b = d.cross(a);
    lo = 1e300;
    hi = -1e300;
    angles.clear();
    angles.reserve(pts.size());
    for (const Vec3& p : pts) {
        const Vec3 q = p - o;
        const double t = q.dot(d);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
        angles.push_back(std::atan2(q.dot(b), q.dot(a)));
    }
}

bool BoundCylinder(ReQuadricCylinder& cyl, const std::vector<Vec3>& pts, double margin)
{
    if (!(cyl.m_dRadius > 0.0) || Ev(cyl.m_Axis).norm() < 1e-12) return false;
    const Vec3 d = Ev(cyl.m_Axis).normalized(), o = Ev(cyl.m_Origin), a = Across(d, Ev(cyl.m_AxisA));
    double lo = 0, hi = 0;
    std::vector<double> angles;
    AxialAndAngles(pts, o, d, a, lo, hi, angles);
    const Arc arc = Grown(CoveringArc(angles), margin / cyl.m_dRadius);
    cyl.m_Origin = Pt(o + (lo - margin) * d);
    cyl.m_dLength = hi - lo + 2.0 * margin;
    cyl.m_dSweepAngle = arc.sweep;
    SetFrame(cyl, d, arc.sweep < kFull ? Turned(a, d, arc.start) : a);
    return true;
}

bool BoundCone(ReQuadricCone& cone, const std::vector<Vec3>& pts, double margin)
{
    const double ca = std::cos(cone.m_dHalfAngle), sa = std::sin(cone.m_dHalfAngle);
    if (!(ca > 0.0) || !(sa > 0.0) || Ev(cone.m_Axis).norm() < 1e-12) return false;
    const Vec3 d = Ev(cone.m_Axis).normalized(), o = Ev(cone.m_Origin), a = Across(d, Ev(cone.m_AxisA));
    const Vec3 b = d.cross(a);
    // Each point's foot on the side, measured along the side from the base
    // circle (the radius falls along the axis).  A point's position along
    // the axis would not do: on a flat cone the side runs nearly across
    // the axis, and the scan's noise along the axis would reach tan(angle)
    // times as far along the side.
    double lo = 1e300, hi = -1e300;
    std::vector<double> angles;
    angles.reserve(pts.size());
    for (const Vec3& p : pts) {
        const Vec3 q = p - o;
        const double t = q.dot(d), rho = (q - t * d).norm();
        const double s = t * ca + (cone.m_dBaseRadius - rho) * sa;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
        angles.push_back(std::atan2(q.dot(b), q.dot(a)));
    }
    // The margin runs along the side; the apex ends the surface.
    const double apex = cone.m_dBaseRadius / sa;
    const double from = lo - margin, to = std::min(hi + margin, apex);
    if (!(to > from)) return false;
    // The arc grown by the margin on the widest circle: nowhere further.
    const double wide = cone.m_dBaseRadius - from * sa;
    const Arc arc = wide > 0.0 ? Grown(CoveringArc(angles), margin / wide) : Arc{};
    cone.m_Origin = Pt(o + from * ca * d);
    cone.m_dBaseRadius = wide;
    cone.m_dHeight = (to - from) * ca;
    cone.m_dTopRadius = std::max(0.0, wide - (to - from) * sa);
    cone.m_dSweepAngle = arc.sweep;
    SetFrame(cone, d, arc.sweep < kFull ? Turned(a, d, arc.start) : a);
    return true;
}

// --- sphere ------------------------------------------------------------------------------------

struct SpherePiece {
    Vec3 pole = Vec3::UnitZ();
    Vec3 first = Vec3::UnitX();
    double polarStart = 0.0, polarEnd = std::numbers::pi;
    Arc arc;
    // Share of the whole sphere's area.
    double Area() const { return arc.sweep / kFull * 0.5 * (std::cos(polarStart) - std::cos(polarEnd)); }
};

SpherePiece PieceAbout(const std::vector<Vec3>& dirs, const Vec3& pole, const Vec3& hint, double r, double margin)
{
    SpherePiece piece;
    piece.pole = pole;
    const Vec3 a = Across(pole, hint), b = pole.cross(a);
    double lo = std::numbers::pi, hi = 0.0;
    std::vector<double> angles;
    angles.reserve(dirs.size());
    for (const Vec3& u : dirs) {
        const double polar = std::acos(std::clamp(u.dot(pole), -1.0, 1.0));
        lo = std::min(lo, polar);
        hi = std::max(hi, polar);
        angles.push_back(std::atan2(u.dot(b), u.dot(a)));
    }
    piece.polarStart = std::max(0.0, lo - margin / r);
    piece.polarEnd = std::min(std::numbers::pi, hi + margin / r);
    // The arc about the pole, grown by the margin on the widest circle.
    const double ring = piece.polarStart <= 0.5 * std::numbers::pi && piece.polarEnd >= 0.5 * std::numbers::pi
                            ? r
                            : r * std::max(std::sin(piece.polarStart), std::sin(piece.polarEnd));
    const Arc covering = CoveringArc(angles);
    piece.arc = ring > 0.0 ? Grown(covering, margin / ring) : Arc{};
    piece.first = piece.arc.sweep < kFull ? Turned(a, pole, piece.arc.start) : a;
    return piece;
}

bool BoundSphere(ReQuadricSphere& sphere, const std::vector<Vec3>& pts, double margin)
{
    const double r = sphere.m_dRadius;
    if (!(r > 0.0)) return false;
    const Vec3 c = Ev(sphere.m_Center);
    std::vector<Vec3> dirs;
    dirs.reserve(pts.size());
    Vec3 mean = Vec3::Zero();
    for (const Vec3& p : pts)
        if ((p - c).norm() > 0.0) {
            dirs.push_back((p - c).normalized());
            mean += dirs.back();
        }
    if (dirs.empty()) return false;
    mean /= static_cast<double>(dirs.size());
    // Candidate poles: the fit's own, the points' mean direction (a cap),
    // and the direction across which the directions spread least (the
    // axis of a band or a cap).
    std::vector<Vec3> poles;
    if (Ev(sphere.m_Pole).norm() > 1e-12) poles.push_back(Ev(sphere.m_Pole).normalized());
    if (mean.norm() > 1e-6) poles.push_back(mean.normalized());
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (const Vec3& u : dirs) cov += (u - mean) * (u - mean).transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
    if (eig.info() == Eigen::Success) {
        Vec3 k = eig.eigenvectors().col(0).normalized();
        if (k.dot(mean) < 0.0) k = -k;
        poles.push_back(k);
    }
    if (poles.empty()) poles.push_back(Vec3::UnitZ());
    SpherePiece best;
    bool have = false;
    for (const Vec3& pole : poles) {
        const SpherePiece piece = PieceAbout(dirs, pole, Ev(sphere.m_AxisA), r, margin);
        if (!have || piece.Area() < best.Area() - 1e-12) {
            best = piece;
            have = true;
        }
    }
    sphere.m_Pole = Vc(best.pole);
    sphere.m_dPolarStart = best.polarStart;
    sphere.m_dPolarEnd = best.polarEnd;
    sphere.m_dSweepAngle = best.arc.sweep;
    SetFrame(sphere, best.pole, best.first);
    return true;
}

// --- torus -------------------------------------------------------------------------------------

bool BoundTorus(ReTorusSurface& torus, const std::vector<Vec3>& pts, double margin)
{
    const double R = torus.m_dPathRadius, rho = torus.m_dProfileRadius;
    const Vec3 axis = Ev(torus.m_Axis.GetDirection());
    if (!(R > 0.0) || !(rho > 0.0) || axis.norm() < 1e-12) return false;
    const Vec3 d = axis.normalized(), c = Ev(torus.m_Center), a = Across(d, Ev(torus.m_AxisA)), b = d.cross(a);
    std::vector<double> about, profile;
    about.reserve(pts.size());
    profile.reserve(pts.size());
    for (const Vec3& p : pts) {
        const Vec3 q = p - c;
        const double z = q.dot(d);
        const Vec3 w = q - z * d;
        about.push_back(std::atan2(w.dot(b), w.dot(a)));
        // From the outward radial direction towards the axis direction.
        profile.push_back(std::atan2(z, w.norm() - R));
    }
    // The arc about the axis grown by the margin on the widest circle.
    const Arc sweep = Grown(CoveringArc(about), margin / (R + rho));
    Arc prof = Grown(CoveringArc(profile), margin / rho);
    // A profile circle wider than the path radius reaches across the axis,
    // and the surface turned from it cuts through itself: the arc keeps to
    // the outer side, off the axis by a thousandth of the torus's size.
    if (rho >= R) {
        const double edge = std::acos(std::clamp((0.001 * (R + rho) - R) / rho, -1.0, 1.0));
        if (prof.sweep >= kFull) {
            prof = Arc{-edge, 2.0 * edge};
        } else {
            // The arc from (-pi, pi], cut to [-edge, edge] or to its copy a
            // turn on; the longer piece is kept.
            double a = std::remainder(prof.start, kFull);
            Arc best{0.0, 0.0};
            for (const double shift : {0.0, kFull}) {
                const double lo = std::max(a, -edge + shift), hi = std::min(a + prof.sweep, edge + shift);
                if (hi - lo > best.sweep) best = Arc{lo, hi - lo};
            }
            if (!(best.sweep > 0.0)) return false;
            prof = best;
        }
    }
    torus.m_dSweepAngle = sweep.sweep;
    torus.m_dProfileStart = prof.sweep < kFull ? prof.start : 0.0;
    torus.m_dProfileSweep = prof.sweep;
    SetFrame(torus, d, sweep.sweep < kFull ? Turned(a, d, sweep.start) : a);
    return true;
}

// --- B-spline ----------------------------------------------------------------------------------

// Cuts one direction of the net to [t0, t1]: `rows` curves of `count`
// points each sharing `knots`; the net, the knots and the count replaced.
bool CutDirection(int degree, std::vector<double>& knots, std::vector<std::vector<ReNurbs::HPoint>>& rows, double t0,
                  double t1)
{
    std::vector<double> cut;
    for (std::vector<ReNurbs::HPoint>& row : rows) {
        cut = knots;
        ReNurbs::InsertKnot(degree, cut, row, t0, degree);
        ReNurbs::InsertKnot(degree, cut, row, t1, degree);
    }
    if (rows.empty()) return false;
    int last0 = -1, first1 = -1;
    for (int i = 0; i < static_cast<int>(cut.size()); ++i) {
        if (cut[static_cast<std::size_t>(i)] == t0) last0 = i;
        if (first1 < 0 && cut[static_cast<std::size_t>(i)] == t1) first1 = i;
    }
    if (last0 < degree || first1 < 0) return false;
    const int c0 = last0 - degree, c1 = first1 - 1;
    if (c1 - c0 < degree || c1 >= static_cast<int>(rows.front().size())) return false;
    for (std::vector<ReNurbs::HPoint>& row : rows)
        row = std::vector<ReNurbs::HPoint>(row.begin() + c0, row.begin() + c1 + 1);
    std::vector<double> k(static_cast<std::size_t>(degree + 1), t0);
    for (int i = last0 + 1; i < first1; ++i) k.push_back(cut[static_cast<std::size_t>(i)]);
    k.insert(k.end(), static_cast<std::size_t>(degree + 1), t1);
    knots = std::move(k);
    return true;
}

// Length of the iso-curve at the middle of the other direction over the range.
double IsoLength(const ReBSurface& s, bool alongU, double a, double b, double other)
{
    double length = 0.0;
    RePoint<double> prev, cur;
    constexpr int kSteps = 64;
    for (int i = 0; i <= kSteps; ++i) {
        const double t = a + (b - a) * i / kSteps;
        if (!(alongU ? s.EvaluatePoint(t, other, cur) : s.EvaluatePoint(other, t, cur))) return 0.0;
        if (i > 0) length += prev.DistanceToPoint(cur);
        prev = cur;
    }
    return length;
}

enum class Cut { Refused, Within, Made, Stopped };

Cut BoundBSurface(ReBSurface& s, const std::vector<Vec3>& pts, double margin, const ReProgress& progress,
                  int threads)
{
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    if (!s.GetParameterRange(u0, u1, v0, v1) || !(u1 > u0) || !(v1 > v0)) return Cut::Refused;
    const int pu = s.GetDegree_U(), pv = s.GetDegree_V(), nu = s.GetNumOfCtrlPnts_U(), nv = s.GetNumOfCtrlPnts_V();
    if (!ReNurbs::IsValidKnotVector(s.m_KnotsU.data(), s.GetNumOfKnots_U(), pu, nu) ||
        !ReNurbs::IsValidKnotVector(s.m_KnotsV.data(), s.GetNumOfKnots_V(), pv, nv))
        return Cut::Refused;
    // The parameters of the points' feet (a foot short of convergence is
    // still the nearest the search found).
    const ReSurfaceProjector projector(s);
    if (!projector.IsValid()) return Cut::Refused;
    if (progress.Stopped()) return Cut::Stopped;
    ReSurfaceProjectBatchParams batch;
    batch.threads = threads;
    std::vector<RePoint<double>> points;
    points.reserve(pts.size());
    for (const Vec3& p : pts) points.push_back(Pt(p));
    const ReSurfaceProjectBatchResult feet = ProjectPointsOntoSurface(projector, points, batch);
    if (progress.Stopped()) return Cut::Stopped;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const ReSurfaceFoot& f : feet.feet) {
        if (f.eStatus == ReFootStatus::Refused) continue;
        lo[0] = std::min(lo[0], f.u);
        hi[0] = std::max(hi[0], f.u);
        lo[1] = std::min(lo[1], f.v);
        hi[1] = std::max(hi[1], f.v);
    }
    if (!(hi[0] >= lo[0]) || !(hi[1] >= lo[1])) return Cut::Refused;
    // The margin in parameters, from the iso-curves' lengths over the range.
    const double lu = IsoLength(s, true, u0, u1, 0.5 * (lo[1] + hi[1]));
    const double lv = IsoLength(s, false, v0, v1, 0.5 * (lo[0] + hi[0]));
    const double du = lu > 0.0 ? margin * (u1 - u0) / lu : 0.0, dv = lv > 0.0 ? margin * (v1 - v0) / lv : 0.0;
    const double a0 = std::max(u0, lo[0] - du), a1 = std::min(u1, hi[0] + du);
    const double b0 = std::max(v0, lo[1] - dv), b1 = std::min(v1, hi[1] + dv);
    if (!(a1 > a0) || !(b1 > b0)) return Cut::Refused;
    const bool cutU = (a0 > u0 || a1 < u1) && !s.m_bPeriodicU, cutV = (b0 > v0 || b1 < v1) && !s.m_bPeriodicV;
    if (!cutU && !cutV) return Cut::Within;

    // The net as homogeneous points, rows along U (one per V index).
    std::vector<std::vector<ReNurbs::HPoint>> alongU(static_cast<std::size_t>(nv));
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const ReCPoint& c = s.GetCtrlPntAt(i, j);
            alongU[static_cast<std::size_t>(j)].push_back({c.m_x * c.m_w, c.m_y * c.m_w, c.m_z * c.m_w, c.m_w});
        }
    std::vector<double> ku = s.m_KnotsU, kv = s.m_KnotsV;
    if (cutU && !CutDirection(pu, ku, alongU, a0, a1)) return Cut::Refused;
    const std::size_t newU = alongU.front().size();
    std::vector<std::vector<ReNurbs::HPoint>> alongV(newU);
    for (std::size_t i = 0; i < newU; ++i)
        for (int j = 0; j < nv; ++j) alongV[i].push_back(alongU[static_cast<std::size_t>(j)][i]);
    if (cutV && !CutDirection(pv, kv, alongV, b0, b1)) return Cut::Refused;
    const int mu = static_cast<int>(newU), mv = static_cast<int>(alongV.front().size());
    s.SetNumOfCtrlPnts(mu, mv);
    s.m_KnotsU = std::move(ku);
    s.m_KnotsV = std::move(kv);
    for (int i = 0; i < mu; ++i)
        for (int j = 0; j < mv; ++j) {
            const ReNurbs::HPoint& h = alongV[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            s.SetCtrlPntAt(i, j, ReCPoint(h.x / h.w, h.y / h.w, h.z / h.w, h.w));
        }
    s.m_nDisplayListState |= 0x1;
    return Cut::Made;
}

}  // namespace

SurfaceBoundsResult BoundSurfaceToPoints(ReEntity& surface, const std::vector<RePoint<double>>& points,
                                         const SurfaceBoundsParams& params)
{
    SurfaceBoundsResult out;
    if (points.empty()) {
        out.Refuse("There are no points to bound the surface to.");
        return out;
    }
    if (!(params.margin >= 0.0) || !std::isfinite(params.margin)) {
        out.Refuse("The margin must be zero or more.");
        return out;
    }
    std::vector<Vec3> pts;
    pts.reserve(points.size());
    for (const RePoint<double>& p : points) pts.push_back(Ev(p));
    const double m = params.margin;
    bool ok = false;
    switch (surface.GetObjectType()) {
    case OT_QUADRICPLANE: ok = BoundPlane(static_cast<ReQuadricPlane&>(surface), pts, m); break;
    case OT_QUADRICCYLINDER: ok = BoundCylinder(static_cast<ReQuadricCylinder&>(surface), pts, m); break;
    case OT_QUADRICCONE: ok = BoundCone(static_cast<ReQuadricCone&>(surface), pts, m); break;
    case OT_QUADRICSPHERE: ok = BoundSphere(static_cast<ReQuadricSphere&>(surface), pts, m); break;
    case OT_TORUSSURFACE: ok = BoundTorus(static_cast<ReTorusSurface&>(surface), pts, m); break;
    case OT_BSURFACE: {
        const Cut cut = BoundBSurface(static_cast<ReBSurface&>(surface), pts, m, params.progress, params.threads);
        if (cut == Cut::Stopped) {
            out.Stop();
            return out;
        }
        if (cut == Cut::Within) {  // already within its points' range
            out.status = ReAlgoStatus::Done;
            return out;
        }
        ok = cut == Cut::Made;
        break;
    }
    default:
        out.Refuse("This kind of surface is not bounded to its points.");
        return out;
    }
    if (!ok) {
        out.Refuse("The surface is degenerate.");
        return out;
    }
    surface.CalculateBox();
    out.status = ReAlgoStatus::Done;
    out.changed = true;
    return out;
}
