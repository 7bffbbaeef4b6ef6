/*
 * Evaluates, moves, bounds and stores a NURBS curve and the segments, lines and arcs derived from
 * it. Spline evaluation hands a view of the degree, knots and control points to the ReNurbs
 * functions, while arcs compute points from an angle in their own axes. End points and box are
 * stored beside the defining data, so a change to one must be carried to the others. Each derived
 * Save and Load runs its base first, then its own version and fields in matching order.
 */
#include "kernel/ReCurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "kernel/ReAux.h"
#include "kernel/ReNurbsView.h"
#include "kernel/ReSerialize.h"

namespace {
constexpr std::uint16_t kVersion = 1;
constexpr double kDegToRad = std::numbers::pi / 180.0;

void WriteCPoints(ReArchiveWriter& ar, const std::vector<ReCPoint>& pts)
{
    // Stops the build if ReCPoint gains a member or padding, since the stored layout counts on
    // four doubles a point.
    static_assert(sizeof(ReCPoint) == 4 * sizeof(double));
    ar.WriteVector(pts);
}
}  // namespace

// ---------------------------------------------------------------- ReBCurve

int ReBCurve::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    ar.Write<std::int32_t>(m_nDegree);
    ar.WriteVector(m_Knots);
    WriteCPoints(ar, m_CtrlPnts);
    ReWritePoint(ar, m_BeginPnt);
    ReWritePoint(ar, m_EndPnt);
    return 1;
}

int ReBCurve::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    m_nDegree = ar.Read<std::int32_t>();
    ar.ReadVector(m_Knots);
    ar.ReadVector(m_CtrlPnts);
    ReReadPoint(ar, m_BeginPnt);
    ReReadPoint(ar, m_EndPnt);
    return ar.Ok() ? 1 : 0;
}

void ReBCurve::SetNumOfKnots(int n)
{
    // The old knots are dropped, not kept and extended: n zeros replace them, and a negative n
    // leaves none.
    m_Knots.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
}

void ReBCurve::SetNumOfCtrlPnts(int n)
{
    m_CtrlPnts.assign(static_cast<std::size_t>(std::max(n, 0)), ReCPoint());
}

void ReBCurve::CalculateBox()
{
    // With positive weights the curve stays within the hull of its control points, so this box
    // contains it but can be larger than the curve itself.
    m_Box.SetEmpty();
    for (const ReCPoint& p : m_CtrlPnts)
        m_Box.AddPoint(p.m_x, p.m_y, p.m_z);
}

void ReBCurve::MoveBy(const ReVector<double>& v)
{
    for (ReCPoint& p : m_CtrlPnts) {
        // The shift is added unscaled, which presumes coordinates that are not multiplied by a
        // weight.
        p.m_x += v[0];
        p.m_y += v[1];
        p.m_z += v[2];
    }
    m_BeginPnt += v;
    m_EndPnt += v;
    ReEntity::MoveBy(v);
}

bool ReBCurve::GetParameterRange(double& t0, double& t1) const
{
    const int n = GetNumOfCtrlPnts();
    const int p = m_nDegree;
    // The counts must agree before the knots are indexed. Degree 3 with 5 control points needs 9
    // knots, and the range then runs from m_Knots[3] to m_Knots[5].
    if (p < 1 || n < p + 1 || GetNumOfKnots() != n + p + 1)
        return false;
    t0 = m_Knots[p];
    t1 = m_Knots[n];
    // A range of no length is refused, and so is one with a NaN end, as the comparison is then
    // false.
    return t0 < t1;
}

bool ReBCurve::EvaluatePoint(double t, RePoint<double>& out) const
{
    ReVector<double> p;
    // The point is computed aside, so a failure leaves out as it was.
    if (!ReNurbs::IsEvaluable(*this) || !ReNurbs::CurvePoint(ReNurbs::ViewOf(*this), t, p))
        return false;
    out = RePoint<double>(p[0], p[1], p[2]);
    return true;
}

bool ReBCurve::EvaluateDerivatives(double t, int order, std::vector<ReVector<double>>& ders) const
{
    if (order < 0 || !ReNurbs::IsEvaluable(*this))
        return false;
    // Entry 0 is the point and entry k the k-th derivative, hence one more than the order. The
    // caller's vector is replaced only on success.
    std::vector<ReVector<double>> d(static_cast<std::size_t>(order) + 1);
    // The basis module evaluates up to order 8; higher derivatives of a
    // spline of lower degree vanish, others are left zero as well.
    const int evaluated = std::min(order, 8);
    if (!ReNurbs::CurveDerivatives(ReNurbs::ViewOf(*this), t, evaluated, d.data()))
        return false;
    ders = std::move(d);
    return true;
}

bool ReBCurve::EvaluatePointAndTangent(double t, RePoint<double>& p, ReVector<double>& tangent) const
{
    std::vector<ReVector<double>> d;
    if (!EvaluateDerivatives(t, 1, d))
        return false;
    p = RePoint<double>(d[0][0], d[0][1], d[0][2]);
    // Where the derivative vanishes, for instance at coincident control points, the tangent stays
    // the default vector instead of dividing by zero, and the call still succeeds.
    tangent = d[1].Length() > 0.0 ? d[1] / d[1].Length() : ReVector<double>();
    return true;
}

void ReBCurve::GetBeginPntAndEndPnt()
{
    double t0, t1;
    if (!GetParameterRange(t0, t1))
        return;
    RePoint<double> b, e;
    // Both ends are evaluated before either is stored, so they change together or not at all.
    if (EvaluatePoint(t0, b) && EvaluatePoint(t1, e)) {
        m_BeginPnt = b;
        m_EndPnt = e;
    }
}

void ReBCurve::SetBeginPntAndEndPnt(const RePoint<double>& b, const RePoint<double>& e)
{
    m_BeginPnt = b;
    m_EndPnt = e;
}

bool ReBCurve::IsClosed() const
{
    return GetBeginPoint().IsAlmostSameWithPrecise(GetEndPoint());
}

double ReBCurve::RoughLength(int n) const
{
    double t0, t1;
    if (n < 1 || !GetParameterRange(t0, t1))
        return 0.0;
    double len = 0.0;
    RePoint<double> prev;
    EvaluatePoint(t0, prev);
    for (int i = 1; i <= n; ++i) {
        RePoint<double> q;
        // Sums the chords between points at equal parameter steps, so the result approaches the
        // true length from below as n grows. A unit half circle cut at its top by n = 2 gives 2.83
        // instead of 3.14.
        EvaluatePoint(t0 + (t1 - t0) * i / n, q);
        len += prev.DistanceToPoint(q);
        prev = q;
    }
    return len;
}

// Maps the knots linearly onto 0 to 1: 2, 2, 4, 6, 6 becomes 0, 0, 0.5, 1, 1. The curve keeps its
// shape, but parameters held elsewhere no longer fit, and first derivatives grow by the factor
// span, here 4.
int ReBCurve::ReFineKnotVec()
{
    if (m_Knots.empty())
        return 0;
    const double lo = m_Knots.front();
    const double span = m_Knots.back() - lo;
    // Negated so that a NaN span is refused along with zero and negative ones.
    if (!(span > 0.0))
        return 0;
    for (double& k : m_Knots)
        k = (k - lo) / span;
    m_Knots.back() = 1.0;
    return 1;
}

// ---------------------------------------------------------------- ReBCurve2D

ReBCurve2D::ReBCurve2D() = default;
ReBCurve2D::ReBCurve2D(const ReBCurve2D& o) = default;
ReBCurve2D& ReBCurve2D::operator=(const ReBCurve2D& o) = default;
ReBCurve2D::~ReBCurve2D() = default;

void ReBCurve2D::SetBasePlane(ReAuxPlane* plane)
{
    // The curve takes ownership of the plane, and a plane held before is released.
    m_pBasePlane.reset(plane);
}

int ReBCurve2D::Save(ReArchiveWriter& ar) const
{
    ReBCurve::Save(ar);
    ReWriteVersion(ar, kVersion);
    m_pBasePlane.Save(ar);
    return 1;
}

int ReBCurve2D::Load(ReArchiveReader& ar)
{
    if (!ReBCurve::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    return m_pBasePlane.Load(ar) ? 1 : 0;
}

// ---------------------------------------------------------------- ReLineSeg

ReLineSeg::ReLineSeg(const RePoint<double>& b, const RePoint<double>& e, const ReAuxPlane* plane)
{
    // The constructor sets only the degree and the two ends; it fills no knots or control points.
    m_nDegree = 1;
    m_BeginPnt = b;
    m_EndPnt = e;
    // The caller's plane is only borrowed, so the segment keeps a clone, which it can move without
    // touching the original.
    if (plane != nullptr)
        m_pPlane.reset(plane->Clone());
    CalculateBox();
}

ReLineSeg::ReLineSeg(const ReLineSeg& o) = default;
ReLineSeg& ReLineSeg::operator=(const ReLineSeg& o) = default;
ReLineSeg::~ReLineSeg() = default;

int ReLineSeg::Save(ReArchiveWriter& ar) const
{
    ReBCurve::Save(ar);
    ReWriteVersion(ar, kVersion);
    m_pPlane.Save(ar);
    return 1;
}

int ReLineSeg::Load(ReArchiveReader& ar)
{
    if (!ReBCurve::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    return m_pPlane.Load(ar) ? 1 : 0;
}

void ReLineSeg::CalculateBox()
{
    // Taken from the ends, because the inherited box over control points would be empty for a
    // segment built from two points.
    m_Box.SetMinMax(m_BeginPnt, m_EndPnt);
}

void ReLineSeg::MoveBy(const ReVector<double>& v)
{
    ReBCurve::MoveBy(v);
    // The plane moves along, or the segment would leave it.
    if (m_pPlane)
        m_pPlane->MoveBy(v);
}

// Solves a + t * r = c + u * s in x and y only. For (0,0)-(4,0) and (1,-1)-(1,1), den is 8, t is
// 0.25 and u is 0.5, so they meet at (1, 0). The z of the result is interpolated along this
// segment; the other's z takes no part.
int ReLineSeg::IntersectWithLineSeg(const ReLineSeg& other, RePoint<double>& out) const
{
    const RePoint<double>& a = m_BeginPnt;
    const RePoint<double>& b = m_EndPnt;
    const RePoint<double>& c = other.m_BeginPnt;
    const RePoint<double>& d = other.m_EndPnt;
    const double rx = b[0] - a[0], ry = b[1] - a[1];
    const double sx = d[0] - c[0], sy = d[1] - c[1];
    const double den = rx * sy - ry * sx;
    const double scale = std::max({std::abs(rx), std::abs(ry), std::abs(sx), std::abs(sy)});
    // den grows with the square of the lengths, so the tolerance does too and the test does not
    // depend on the unit. Parallel segments give 0, even when they overlap on one line, as do two
    // segments without length.
    if (scale == 0.0 || std::abs(den) <= 1e-12 * scale * scale)
        return 0;
    const double qx = c[0] - a[0], qy = c[1] - a[1];
    const double t = (qx * sy - qy * sx) / den;
    const double u = (qx * ry - qy * rx) / den;
    const double eps = 1e-12;
    // The small margin lets segments that just touch at an end count as meeting despite rounding.
    if (t < -eps || t > 1 + eps || u < -eps || u > 1 + eps)
        return 0;
    out = RePoint<double>(a[0] + t * rx, a[1] + t * ry, a[2] + t * (b[2] - a[2]));
    return 1;
}

// ---------------------------------------------------------------- ReLine

int ReLine::Save(ReArchiveWriter& ar) const
{
    ReBCurve::Save(ar);
    ReWriteVersion(ar, kVersion);
    ReWritePoint(ar, m_BasePoint);
    ReWriteVec(ar, m_Direction);
    return 1;
}

int ReLine::Load(ReArchiveReader& ar)
{
    if (!ReBCurve::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ReReadPoint(ar, m_BasePoint);
    ReReadVec(ar, m_Direction);
    return ar.Ok() ? 1 : 0;
}

void ReLine::MoveBy(const ReVector<double>& v)
{
    ReBCurve::MoveBy(v);
    // A translation leaves the direction alone, so only the base point follows.
    m_BasePoint += v;
}

// ---------------------------------------------------------------- arcs

namespace {
bool SpansFullTurn(double startDeg, double endDeg)
{
    // The margin lets a full turn that rounding left just short of 360 still count. The difference
    // is signed, so an arc running from 360 down to 0 does not.
    return endDeg - startDeg >= 360.0 - 1e-9;
}
}  // namespace

ReCircleArc::ReCircleArc(const RePoint<double>& center, double radius, const ReVector<double>& xDir,
                         const ReVector<double>& yDir, double startDeg, double endDeg)
    : m_Center(center), m_dRadius(radius), m_XDir(xDir.Normalized()), m_YDir(yDir.Normalized()),
      m_dStartAngle(startDeg), m_dEndAngle(endDeg)
{
    // The normal follows the right-hand rule from x to y, so swapping the two directions flips it.
    m_Normal = m_XDir.Cross(m_YDir).Normalized();
    CalculateBox();
}

RePoint<double> ReCircleArc::PointAtAngle(double degrees) const
{
    const double a = degrees * kDegToRad;
    // Angles run from m_XDir towards m_YDir: radius 2 at 90 degrees lies 2 along m_YDir from the
    // centre.
    return m_Center + m_XDir * (m_dRadius * std::cos(a)) + m_YDir * (m_dRadius * std::sin(a));
}

bool ReCircleArc::IsComplete() const
{
    return SpansFullTurn(m_dStartAngle, m_dEndAngle);
}

double ReCircleArc::Length() const
{
    // More than one turn counts once, and an arc running backwards still has a positive length.
    // Radius 2 from 0 to 90 degrees gives 3.14.
    const double sweep = IsComplete() ? 360.0 : std::abs(m_dEndAngle - m_dStartAngle);
    return m_dRadius * sweep * kDegToRad;
}

void ReCircleArc::CalculateBox()
{
    m_Box.SetEmpty();
    // The sweep keeps its sign here, so a backward arc is sampled on the side it really covers.
    const double sweep = IsComplete() ? 360.0 : m_dEndAngle - m_dStartAngle;
    // A full turn is sampled every 5 degrees, so an extreme between two samples is missed by at
    // most about 0.001 of the radius.
    const int steps = 72;
    for (int i = 0; i <= steps; ++i)
        m_Box.AddPoint(PointAtAngle(m_dStartAngle + sweep * i / steps));
}

void ReCircleArc::MoveBy(const ReVector<double>& v)
{
    ReBCurve::MoveBy(v);
    m_Center += v;
}

int ReCircleArc::Save(ReArchiveWriter& ar) const
{
    ReBCurve::Save(ar);
    ReWriteVersion(ar, kVersion);
    ReWritePoint(ar, m_Center);
    ar.Write(m_dRadius);
    ReWriteVec(ar, m_XDir);
    ReWriteVec(ar, m_YDir);
    // Load takes the normal from the archive and does not derive it again, so it has to be stored.
    ReWriteVec(ar, m_Normal);
    ar.Write(m_dStartAngle);
    ar.Write(m_dEndAngle);
    return 1;
}

int ReCircleArc::Load(ReArchiveReader& ar)
{
    if (!ReBCurve::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ReReadPoint(ar, m_Center);
    m_dRadius = ar.Read<double>();
    ReReadVec(ar, m_XDir);
    ReReadVec(ar, m_YDir);
    ReReadVec(ar, m_Normal);
    m_dStartAngle = ar.Read<double>();
    m_dEndAngle = ar.Read<double>();
    return ar.Ok() ? 1 : 0;
}

RePoint<double> ReEllipseArc::PointAtAngle(double degrees) const
{
    const double a = degrees * kDegToRad;
    // The angle is the ellipse's parameter, not the direction seen from the centre: radii 4 and 2
    // at 45 degrees give 2.83 and 1.41, which lies at about 27 degrees.
    return m_Center + m_MajorAxis * (m_dMajorRadius * std::cos(a)) + m_MinorAxis * (m_dMinorRadius * std::sin(a));
}

bool ReEllipseArc::IsComplete() const
{
    return SpansFullTurn(m_dStartAngle, m_dEndAngle);
}

void ReEllipseArc::MajorPoints(RePoint<double>& a, RePoint<double>& b) const
{
    // These are the points at 0 and 180 degrees of the whole ellipse, whether or not the arc
    // reaches them.
    a = m_Center + m_MajorAxis * m_dMajorRadius;
    b = m_Center - m_MajorAxis * m_dMajorRadius;
}

void ReEllipseArc::MinorPoints(RePoint<double>& a, RePoint<double>& b) const
{
    // Likewise the points at 90 and 270 degrees.
    a = m_Center + m_MinorAxis * m_dMinorRadius;
    b = m_Center - m_MinorAxis * m_dMinorRadius;
}

void ReEllipseArc::CalculateBox()
{
    m_Box.SetEmpty();
    const double sweep = IsComplete() ? 360.0 : m_dEndAngle - m_dStartAngle;
    // The steps are equal in the parameter angle, so the samples lie closest together near the
    // ends of the longer axis.
    const int steps = 72;
    for (int i = 0; i <= steps; ++i)
        m_Box.AddPoint(PointAtAngle(m_dStartAngle + sweep * i / steps));
}

void ReEllipseArc::MoveBy(const ReVector<double>& v)
{
    ReBCurve::MoveBy(v);
    m_Center += v;
}

int ReEllipseArc::Save(ReArchiveWriter& ar) const
{
    ReBCurve::Save(ar);
    ReWriteVersion(ar, kVersion);
    ReWritePoint(ar, m_Center);
    ReWriteVec(ar, m_MajorAxis);
    ReWriteVec(ar, m_MinorAxis);
    ar.Write(m_dMajorRadius);
    ar.Write(m_dMinorRadius);
    ar.Write(m_dStartAngle);
    ar.Write(m_dEndAngle);
    return 1;
}

int ReEllipseArc::Load(ReArchiveReader& ar)
{
    if (!ReBCurve::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ReReadPoint(ar, m_Center);
    ReReadVec(ar, m_MajorAxis);
    ReReadVec(ar, m_MinorAxis);
    // Both radii come after both axes, as Save writes them; reading them in another order would
    // shift the values without an error.
    m_dMajorRadius = ar.Read<double>();
    m_dMinorRadius = ar.Read<double>();
    m_dStartAngle = ar.Read<double>();
    m_dEndAngle = ar.Read<double>();
    return ar.Ok() ? 1 : 0;
}

RE_REGISTER_OBJECT(ReBCurve)
RE_REGISTER_OBJECT(ReBCurve2D)
RE_REGISTER_OBJECT(ReLineSeg)
RE_REGISTER_OBJECT(ReLine)
RE_REGISTER_OBJECT(ReCircleArc)
RE_REGISTER_OBJECT(ReEllipseArc)
