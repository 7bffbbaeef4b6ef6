/*
 * Stores, bounds, moves and evaluates surfaces: a B-spline surface, quadrics, swept and ruled
 * surfaces, and compounds of them. Each Save writes the base class data, then a version, then its
 * own fields, and Load must read them in the same order. Boxes may be larger than the surface,
 * since partial sweeps are bounded as full circles. MoveBy shifts points, axes and owned curves
 * but leaves pure directions alone, then calls the base class. Compounds pass these calls on to
 * their parts.
 */
#include "kernel/ReSurface.h"
#include "kernel/ReBilinearPatch.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kernel/ReSerialize.h"
#include "kernel/ReNurbsView.h"

namespace {
constexpr std::uint16_t kVersion = 1;
// Finds the usable parameter range of one direction, from knots[degree] to knots[n]. The knot
// count must be n + degree + 1: degree 1 with two control points needs four knots, and {0, 0, 1,
// 1} gives 0 to 1. A range of no length is refused.
bool RangeOf(const std::vector<double>& knots, int degree, int n, double& t0, double& t1)
{
    if (degree < 1 || n < degree + 1 || static_cast<int>(knots.size()) != n + degree + 1)
        return false;
    t0 = knots[degree];
    t1 = knots[n];
    return t0 < t1;
}

void Translate(RePoint<double>& p, const ReVector<double>& v)
{
    p += v;
}
}  // namespace

// ---------------------------------------------------------------- ReBSurface

int ReBSurface::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    ar.Write<std::int32_t>(m_nDegreeU);
    ar.Write<std::int32_t>(m_nDegreeV);
    ar.Write<std::int32_t>(m_nNumU);
    ar.Write<std::int32_t>(m_nNumV);
    ar.WriteVector(m_KnotsU);
    ar.WriteVector(m_KnotsV);
    ar.WriteVector(m_CtrlPnts);
    ar.WriteBool(m_bPeriodicU);
    ar.WriteBool(m_bPeriodicV);
    ar.Write<std::int32_t>(m_nDisplayListState);
    ar.Write<std::int32_t>(m_bFittedFromMesh);
    return 1;
}

int ReBSurface::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    m_nDegreeU = ar.Read<std::int32_t>();
    m_nDegreeV = ar.Read<std::int32_t>();
    m_nNumU = ar.Read<std::int32_t>();
    m_nNumV = ar.Read<std::int32_t>();
    ar.ReadVector(m_KnotsU);
    ar.ReadVector(m_KnotsV);
    ar.ReadVector(m_CtrlPnts);
    m_bPeriodicU = ar.ReadBool();
    m_bPeriodicV = ar.ReadBool();
    m_nDisplayListState = ar.Read<std::int32_t>();
    m_bFittedFromMesh = ar.Read<std::int32_t>();
    // The control points must fill the nU by nV grid exactly. Negative counts are tested first,
    // since the cast would turn them into huge sizes. Failing the archive also tells the caller's
    // later reads.
    if (ar.Ok() && (m_nNumU < 0 || m_nNumV < 0 ||
                    m_CtrlPnts.size() != static_cast<std::size_t>(m_nNumU) * static_cast<std::size_t>(m_nNumV)))
        ar.Fail();
    return ar.Ok() ? 1 : 0;
}

void ReBSurface::SetNumOfKnots_U(int n)
{
    // Earlier knots are discarded, not kept: all entries start at zero and have to be set again.
    m_KnotsU.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
}

void ReBSurface::SetNumOfKnots_V(int n)
{
    m_KnotsV.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
}

void ReBSurface::SetNumOfCtrlPnts(int nU, int nV)
{
    // One unusable count empties the whole grid, so the two counts and the array size stay in
    // step.
    if (nU <= 0 || nV <= 0)
        nU = nV = 0;
    m_nNumU = nU;
    m_nNumV = nV;
    m_CtrlPnts.assign(static_cast<std::size_t>(nU) * nV, ReCPoint());
}

void ReBSurface::CalculateBox()
{
    // The surface lies in the hull of its control points.
    m_Box.SetEmpty();
    for (const ReCPoint& p : m_CtrlPnts)
        m_Box.AddPoint(p.m_x, p.m_y, p.m_z);
}

void ReBSurface::MoveBy(const ReVector<double>& v)
{
    for (ReCPoint& p : m_CtrlPnts) {
        p.m_x += v[0];
        p.m_y += v[1];
        p.m_z += v[2];
    }
    ReEntity::MoveBy(v);
}

bool ReBSurface::GetParameterRange(double& u0, double& u1, double& v0, double& v1) const
{
    // The tests stop at the first failure, so the outputs are meaningful only when true is
    // returned.
    return RangeOf(m_KnotsU, m_nDegreeU, m_nNumU, u0, u1) && RangeOf(m_KnotsV, m_nDegreeV, m_nNumV, v0, v1) &&
           m_CtrlPnts.size() == static_cast<std::size_t>(m_nNumU) * m_nNumV;
}

bool ReBSurface::EvaluatePoint(double u, double v, RePoint<double>& out) const
{
    ReVector<double> p;
    // Evaluability is tested before the view is used, and out stays untouched on failure.
    if (!ReNurbs::IsEvaluable(*this) || !ReNurbs::SurfacePoint(ReNurbs::ViewOf(*this), u, v, p))
        return false;
    out = RePoint<double>(p[0], p[1], p[2]);
    return true;
}

bool ReBSurface::EvaluatePntAndNormalAndDerivatives(double u, double v, RePoint<double>& p, ReVector<double>& normal,
                                                    ReVector<double>& su, ReVector<double>& sv) const
{
    // Two derivative orders in each direction give four results, indexed by 2 * (order in u) +
    // (order in v).
    ReVector<double> d[4];  // S, Sv, Su, Suv
    if (!ReNurbs::IsEvaluable(*this) || !ReNurbs::SurfaceDerivatives(ReNurbs::ViewOf(*this), u, v, 1, 1, d))
        return false;
    p = RePoint<double>(d[0][0], d[0][1], d[0][2]);
    su = d[2];
    sv = d[1];
    normal = su.Cross(sv);
    const double len = normal.Length();
    // Where the two derivatives are parallel or one vanishes, the cross product has no length; the
    // normal is then the default vector instead of a division by zero.
    normal = len > 0.0 ? normal / len : ReVector<double>();
    return true;
}

// ---------------------------------------------------------------- quadrics

int ReQuadric::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    ReWriteVec(ar, m_AxisA);
    ReWriteVec(ar, m_AxisB);
    return 1;
}

int ReQuadric::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ReReadVec(ar, m_AxisA);
    ReReadVec(ar, m_AxisB);
    // The source region is not part of the saved data, so a pointer from before the load must not
    // survive.
    m_pSourceRegion = nullptr;
    return ar.Ok() ? 1 : 0;
}

int ReQuadricSurface::ScaleParameter(int, double)
{
    // The default for surfaces that offer no scalable parameter; 0 means nothing changed.
    return 0;
}

// percent is the change, not the new size: 5 with 10 becomes 5.5, and -100 would give 0 and is
// refused. On refusal value keeps its old content.
int ReQuadricSurface::ScaleValue(double& value, double percent)
{
    const double scaled = value * (1.0 + percent / 100.0);
    // Written as a negated comparison so that NaN is refused as well.
    if (!(scaled > 0.0) || !std::isfinite(scaled))
        return 0;
    value = scaled;
    return 1;
}

int ReQuadricPlane::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kVersion);
    ReWritePoint(ar, m_Origin);
    ReWriteVec(ar, m_Normal);
    // The corners are stored on their own rather than derived from origin and normal, so both must
    // be moved and saved together.
    for (const auto& c : m_Corners)
        ReWritePoint(ar, c);
    return 1;
}

int ReQuadricPlane::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ReReadPoint(ar, m_Origin);
    ReReadVec(ar, m_Normal);
    for (auto& c : m_Corners)
        ReReadPoint(ar, c);
    return ar.Ok() ? 1 : 0;
}

void ReQuadricPlane::CalculateBox()
{
    m_Box.SetEmpty();
    for (const auto& c : m_Corners)
        m_Box.AddPoint(c);
}

void ReQuadricPlane::MoveBy(const ReVector<double>& v)
{
    Translate(m_Origin, v);
    for (auto& c : m_Corners)
        Translate(c, v);
    ReEntity::MoveBy(v);
}

// corners must have room for four points; they come in the stored order.
void ReQuadricPlane::GetPlaneExtension(RePoint<double> corners[4]) const
{
    for (int i = 0; i < 4; ++i)
        corners[i] = m_Corners[i];
}

namespace {
// Box of a circle of radius r about centre c in the plane normal to the unit axis.
void AddCircle(ReBox& box, const RePoint<double>& c, const ReVector<double>& axis, double r)
{
    ReVector<double> n = axis.Normalized();
    for (int i = 0; i < 3; ++i) {
        // A circle reaches r * sqrt(1 - n[i]^2) from its centre along coordinate i. For a z axis
        // and r = 2 that is 2 in x and y and 0 in z. The max keeps a rounding error in n from
        // making the root's argument negative.
        const double ext = r * std::sqrt(std::max(0.0, 1.0 - n[i] * n[i]));
        // Each pair differs from the centre in one coordinate only. The points need not lie on the
        // circle, but the three pairs together span its box.
        RePoint<double> lo(c), hi(c);
        lo[i] -= ext;
        hi[i] += ext;
        box.AddPoint(lo);
        box.AddPoint(hi);
    }
}

// Builds the arc around the axis through c that starts in the direction of hintA. A sweep in
// radians becomes degrees, so a quarter turn gives 90, while a sweep of zero or less gives the
// full 360. The caller takes over the new arc.
ReCircleArc* CircleAbout(const RePoint<double>& c, const ReVector<double>& axis, const ReVector<double>& hintA,
                         double r, double sweep)
{
    ReVector<double> n = axis.Normalized();
    // Removes the part of the hint along the axis, which leaves a direction in the plane of the
    // circle.
    ReVector<double> x = hintA - n * n.Dot(hintA);
    // A hint parallel to the axis leaves nothing to normalize. The x axis replaces it unless the
    // circle's axis is itself close to x, in which case y does.
    if (x.Length() < 1e-12) {
        ReVector<double> other = std::abs(n[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0);
        x = other - n * n.Dot(other);
    }
    x.Normalize();
    // An arc short of the whole circle by a hair is the whole circle.
    const double degrees = sweep > 0.0 && sweep < 2 * M_PI - 1e-9 ? sweep * 180 / M_PI : 360.0;
    // n cross x completes a right-handed frame, so the arc runs counter-clockwise about the axis.
    return new ReCircleArc(c, r, x, n.Cross(x), 0.0, degrees);
}

// The version at the head of a class's data, or 0 (the archive failed)
// when it is missing or newer than `newest`.
std::uint16_t ReadVersionUpTo(ReArchiveReader& ar, std::uint16_t newest)
{
    const std::uint16_t version = ar.Read<std::uint16_t>();
    // The archive state is tested first, because a failed read gives no usable number. The
    // versions written here start at 1, which leaves 0 free as the failure result.
    if (!ar.Ok() || version == 0 || version > newest) {
        ar.Fail();
        return 0;
    }
    return version;
}

// Version 2 of cylinders and cones adds the arc about the axis; a version 1
// surface goes all round.
constexpr std::uint16_t kCircularVersion = 2;
}  // namespace

int ReQuadricCylinder::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kCircularVersion);
    ReWritePoint(ar, m_Origin);
    ReWriteVec(ar, m_Axis);
    ar.Write(m_dRadius);
    ar.Write(m_dLength);
    ar.Write(m_dSweepAngle);
    return 1;
}

int ReQuadricCylinder::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar))
        return 0;
    // Accepts both layouts; the value returned decides below whether the sweep is in the data.
    const std::uint16_t version = ReadVersionUpTo(ar, kCircularVersion);
    if (version == 0)
        return 0;
    ReReadPoint(ar, m_Origin);
    ReReadVec(ar, m_Axis);
    m_dRadius = ar.Read<double>();
    m_dLength = ar.Read<double>();
    // Reading the sweep from a version 1 archive would consume bytes that belong to whatever
    // follows.
    m_dSweepAngle = version >= 2 ? ar.Read<double>() : 2 * M_PI;
    return ar.Ok() ? 1 : 0;
}

void ReQuadricCylinder::CalculateBox()
{
    m_Box.SetEmpty();
    // The two end circles bound all that lies between them. Origin 0, a z axis, radius 1 and
    // length 5 give a box from (-1, -1, 0) to (1, 1, 5).
    AddCircle(m_Box, m_Origin, m_Axis, m_dRadius);
    AddCircle(m_Box, m_Origin + m_Axis.Normalized() * m_dLength, m_Axis, m_dRadius);
}

void ReQuadricCylinder::MoveBy(const ReVector<double>& v)
{
    // The axis is a pure direction and does not change when the cylinder moves.
    Translate(m_Origin, v);
    ReEntity::MoveBy(v);
}

int ReQuadricCylinder::ScaleParameter(int index, double percent)
{
    // Index 0 is the length; the radius cannot be scaled through this call.
    return index == 0 ? ScaleValue(m_dLength, percent) : 0;
}

ReCircleArc* ReQuadricCylinder::CreateExtrusionProfile() const
{
    // The arc lies at the origin end of the cylinder, starts at m_AxisA and belongs to the caller.
    return CircleAbout(m_Origin, m_Axis, m_AxisA, m_dRadius, m_dSweepAngle);
}

int ReQuadricCone::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kCircularVersion);
    ReWritePoint(ar, m_Origin);
    ReWriteVec(ar, m_Axis);
    ar.Write(m_dHeight);
    ar.Write(m_dHalfAngle);
    ar.Write(m_dBaseRadius);
    ar.Write(m_dTopRadius);
    ar.Write(m_dSweepAngle);
    return 1;
}

int ReQuadricCone::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar))
        return 0;
    const std::uint16_t version = ReadVersionUpTo(ar, kCircularVersion);
    if (version == 0)
        return 0;
    ReReadPoint(ar, m_Origin);
    ReReadVec(ar, m_Axis);
    m_dHeight = ar.Read<double>();
    m_dHalfAngle = ar.Read<double>();
    m_dBaseRadius = ar.Read<double>();
    m_dTopRadius = ar.Read<double>();
    m_dSweepAngle = version >= 2 ? ar.Read<double>() : 2 * M_PI;
    return ar.Ok() ? 1 : 0;
}

void ReQuadricCone::CalculateBox()
{
    m_Box.SetEmpty();
    AddCircle(m_Box, m_Origin, m_Axis, m_dBaseRadius);
    // The far end has its own radius, so the box also holds for a truncated cone.
    AddCircle(m_Box, m_Origin + m_Axis.Normalized() * m_dHeight, m_Axis, m_dTopRadius);
}

void ReQuadricCone::MoveBy(const ReVector<double>& v)
{
    Translate(m_Origin, v);
    ReEntity::MoveBy(v);
}

// Scales the height (index 0) or the half-angle (index 1) and adjusts the top radius to match,
// while the base radius stays fixed. The work is done on a copy, so a refused change leaves the
// cone as it was.
int ReQuadricCone::ScaleParameter(int index, double percent)
{
    double value = index == 0 ? m_dHeight : index == 1 ? m_dHalfAngle : 0.0;
    if (index < 0 || index > 1 || !ScaleValue(value, percent))
        return 0;
    // At a right angle the tangent below has no finite value, and beyond it the sign flips.
    if (index == 1 && value >= std::acos(-1.0) / 2)  // a half-angle must stay below a right angle
        return 0;
    // The wall closes in by height * tan(half-angle). Base 5, height 4 and 45 degrees leave a top
    // of 1; 10 percent more height gives 4.4 and a top of 0.6, while 50 percent more gives 6 and
    // would need -1, which is refused. A top of exactly 0 is a full cone and passes.
    const double top = m_dBaseRadius - (index == 0 ? value : m_dHeight) * std::tan(index == 1 ? value : m_dHalfAngle);
    if (top < 0.0)
        return 0;
    (index == 0 ? m_dHeight : m_dHalfAngle) = value;
    m_dTopRadius = top;
    return 1;
}

ReCircleArc* ReQuadricCone::CreateExtrusionProfile() const
{
    // The profile is taken at the base, where the radius is m_dBaseRadius, not at the top.
    return CircleAbout(m_Origin, m_Axis, m_AxisA, m_dBaseRadius, m_dSweepAngle);
}

// Version 2 of spheres adds the piece the surface covers; a version 1
// sphere is whole.
int ReQuadricSphere::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kCircularVersion);
    ReWritePoint(ar, m_Center);
    ar.Write(m_dRadius);
    ReWriteVec(ar, m_Pole);
    ar.Write(m_dPolarStart);
    ar.Write(m_dPolarEnd);
    ar.Write(m_dSweepAngle);
    return 1;
}

int ReQuadricSphere::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar))
        return 0;
    const std::uint16_t version = ReadVersionUpTo(ar, kCircularVersion);
    if (version == 0)
        return 0;
    ReReadPoint(ar, m_Center);
    m_dRadius = ar.Read<double>();
    if (version >= 2) {
        ReReadVec(ar, m_Pole);
        m_dPolarStart = ar.Read<double>();
        m_dPolarEnd = ar.Read<double>();
        m_dSweepAngle = ar.Read<double>();
    } else {
        // The whole sphere: polar angles from 0 to pi and a full turn. All four fields are set so
        // that nothing from before the load remains.
        m_Pole = ReVector<double>(0, 0, 1);
        m_dPolarStart = 0.0;
        m_dPolarEnd = M_PI;
        m_dSweepAngle = 2 * M_PI;
    }
    return ar.Ok() ? 1 : 0;
}

bool ReQuadricSphere::IsPiece() const
{
    // Short of the whole by a hair is whole.
    constexpr double kHair = 1e-9;
    // A sweep or polar end of zero or less does not make a piece. Angles 0 to pi with a full turn
    // are whole, while the same polar range with a sweep of pi is a piece.
    return (m_dSweepAngle > 0.0 && m_dSweepAngle < 2 * M_PI - kHair) || m_dPolarStart > kHair ||
           (m_dPolarEnd > 0.0 && m_dPolarEnd < M_PI - kHair);
}

void ReQuadricSphere::CalculateBox()
{
    // The absolute value keeps the minimum below the maximum for a negative radius. The whole
    // sphere is boxed even when IsPiece is true.
    const double r = std::abs(m_dRadius);
    m_Box.SetMinMax(m_Center - ReVector<double>(r, r, r), m_Center + ReVector<double>(r, r, r));
}

void ReQuadricSphere::MoveBy(const ReVector<double>& v)
{
    // The pole is a direction and stays as it is.
    Translate(m_Center, v);
    ReEntity::MoveBy(v);
}

// ---------------------------------------------------------------- swept surfaces

// Version 2 adds the profile arc; a version 1 torus covers the whole profile circle.
constexpr std::uint16_t kTorusVersion = 2;

int ReTorusSurface::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kTorusVersion);
    ReWritePoint(ar, m_Center);
    m_Axis.Save(ar);
    ar.Write(m_dProfileRadius);
    ar.Write(m_dPathRadius);
    ar.Write(m_dSweepAngle);
    ar.Write(m_dProfileStart);
    ar.Write(m_dProfileSweep);
    return 1;
}

int ReTorusSurface::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar))
        return 0;
    const std::uint16_t version = ar.Read<std::uint16_t>();
    if (!ar.Ok() || version == 0 || version > kTorusVersion) {
        ar.Fail();
        return 0;
    }
    ReReadPoint(ar, m_Center);
    m_Axis.Load(ar);
    m_dProfileRadius = ar.Read<double>();
    m_dPathRadius = ar.Read<double>();
    m_dSweepAngle = ar.Read<double>();
    // The full profile circle is set first and replaced only when the archive holds an arc.
    m_dProfileStart = 0.0;
    m_dProfileSweep = 2 * M_PI;
    if (version >= 2) {
        m_dProfileStart = ar.Read<double>();
        m_dProfileSweep = ar.Read<double>();
    }
    return ar.Ok() ? 1 : 0;
}

void ReTorusSurface::CalculateBox()
{
    m_Box.SetEmpty();
    ReVector<double> n = m_Axis.GetDirection();
    // A torus without a usable axis direction is boxed as if it stood on the z axis, since a zero
    // vector cannot serve as a circle normal.
    if (n.IsZero())
        n = ReVector<double>(0, 0, 1);
    // Two circles of the outer radius, one at each height the tube reaches, enclose the torus.
    // Path radius 10 and profile radius 2 about z give 12 in x and y and 2 in z to either side.
    for (double h : {-m_dProfileRadius, m_dProfileRadius})
        AddCircle(m_Box, m_Center + n * h, n, m_dPathRadius + m_dProfileRadius);
}

void ReTorusSurface::MoveBy(const ReVector<double>& v)
{
    Translate(m_Center, v);
    m_Axis.MoveBy(v);
    ReEntity::MoveBy(v);
}

// r works both ways: a positive finite value is stored, and for anything else, NaN included, r is
// set back to the current radius so the caller sees what is in force.
void ReTorusSurface::SetProfileRadius(double& r)
{
    if (r > 0.0 && std::isfinite(r))
        m_dProfileRadius = r;
    else
        r = m_dProfileRadius;
}

void ReTorusSurface::SetPathRadius(double& r)
{
    // The path radius is not compared with the profile radius, so it may be the smaller one.
    if (r > 0.0 && std::isfinite(r))
        m_dPathRadius = r;
    else
        r = m_dPathRadius;
}

int ReExtrudeSurface::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kVersion);
    m_pProfile.Save(ar);
    m_pReferenceCurve.Save(ar);
    ReWriteVec(ar, m_Direction);
    ar.Write(m_dOffset);
    ar.Write(m_dLength);
    ar.Write(m_dLength2);
    return 1;
}

int ReExtrudeSurface::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    // The two curves come before the numbers, and a failure in either ends the load before those
    // are read.
    if (!m_pProfile.Load(ar) || !m_pReferenceCurve.Load(ar))
        return 0;
    ReReadVec(ar, m_Direction);
    m_dOffset = ar.Read<double>();
    m_dLength = ar.Read<double>();
    m_dLength2 = ar.Read<double>();
    return ar.Ok() ? 1 : 0;
}

void ReExtrudeSurface::CalculateBox()
{
    m_Box.SetEmpty();
    // Without a profile, or with one whose box is empty, the box stays empty instead of growing
    // from meaningless corners.
    if (!m_pProfile)
        return;
    // The profile's own box is refreshed first, as it may be out of date after edits to the curve.
    m_pProfile->CalculateBox();
    const ReBox& pb = m_pProfile->GetMinMaxBox();
    if (pb.IsEmpty())
        return;
    const ReVector<double> d = m_Direction.Normalized();
    // The sweep runs from offset - length2 to offset + length along the unit direction: offset 1,
    // length 10 and length2 3 give -2 to 11. Shifting the profile box to both ends covers
    // everything between.
    for (double t : {m_dOffset - m_dLength2, m_dOffset + m_dLength})
        for (int k = 0; k < 8; ++k)
            m_Box.AddPoint(pb.Corner(k) + d * t);
}

void ReExtrudeSurface::MoveBy(const ReVector<double>& v)
{
    if (m_pProfile)
        m_pProfile->MoveBy(v);
    // The reference curve has to follow the profile, or the two would drift apart.
    if (m_pReferenceCurve)
        m_pReferenceCurve->MoveBy(v);
    ReEntity::MoveBy(v);
}

void ReExtrudeSurface::SetLength2(double v, int update)
{
    // The value is taken as it is. With update 0 the box stays as it was until CalculateBox runs.
    m_dLength2 = v;
    if (update)
        CalculateBox();
}

int ReRevolveSurface::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kVersion);
    m_pProfile.Save(ar);
    m_Axis.Save(ar);
    ar.Write(m_dStartAngle);
    ar.Write(m_dEndAngle);
    ar.Write(m_dRadius);
    return 1;
}

int ReRevolveSurface::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    if (!m_pProfile.Load(ar))
        return 0;
    m_Axis.Load(ar);
    m_dStartAngle = ar.Read<double>();
    m_dEndAngle = ar.Read<double>();
    m_dRadius = ar.Read<double>();
    return ar.Ok() ? 1 : 0;
}

void ReRevolveSurface::CalculateBox()
{
    // Every profile point sweeps a circle about the axis; bound each by its
    // full circle.
    m_Box.SetEmpty();
    if (!m_pProfile)
        return;
    m_pProfile->CalculateBox();
    const ReBox& pb = m_pProfile->GetMinMaxBox();
    if (pb.IsEmpty())
        return;
    const ReVector<double> n = m_Axis.GetDirection();
    // The corners of the profile box stand in for its points. Distance from a line is convex, so
    // the largest reach is found at a corner and the circles through the corners bound the rest.
    for (int k = 0; k < 8; ++k) {
        const RePoint<double> c = pb.Corner(k);
        // The foot on the axis is the circle's centre and the distance to it the radius: corner
        // (3, 4, 0) about the z axis gives the origin and 5.
        const RePoint<double> foot = c.ProjectToLine(m_Axis);
        AddCircle(m_Box, foot, n.IsZero() ? ReVector<double>(0, 0, 1) : n, c.DistanceToPoint(foot));
    }
}

void ReRevolveSurface::MoveBy(const ReVector<double>& v)
{
    if (m_pProfile)
        m_pProfile->MoveBy(v);
    // The axis is a line with a position, not just a direction, so it moves with the profile.
    m_Axis.MoveBy(v);
    ReEntity::MoveBy(v);
}

int ReRuledSurface::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kVersion);
    m_pCurve1.Save(ar);
    m_pCurve2.Save(ar);
    ar.Write(m_dOffset1);
    ar.Write(m_dOffset2);
    return 1;
}

int ReRuledSurface::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    if (!m_pCurve1.Load(ar) || !m_pCurve2.Load(ar))
        return 0;
    m_dOffset1 = ar.Read<double>();
    m_dOffset2 = ar.Read<double>();
    return ar.Ok() ? 1 : 0;
}

void ReRuledSurface::CalculateBox()
{
    m_Box.SetEmpty();
    // Either curve may be absent. A straight segment between the two curves cannot leave the box
    // that holds both, so uniting their boxes is enough.
    for (ReBCurve* c : {m_pCurve1.get(), m_pCurve2.get()})
        if (c != nullptr) {
            c->CalculateBox();
            m_Box.UniteWith(c->GetMinMaxBox());
        }
}

void ReRuledSurface::MoveBy(const ReVector<double>& v)
{
    if (m_pCurve1)
        m_pCurve1->MoveBy(v);
    if (m_pCurve2)
        m_pCurve2->MoveBy(v);
    ReEntity::MoveBy(v);
}

// ---------------------------------------------------------------- compounds

template <class Part, ObjectType Code>
int ReCompoundSurface<Part, Code>::Save(ReArchiveWriter& ar) const
{
    ReQuadric::Save(ar);
    ReWriteVersion(ar, kVersion);
    // The count has a fixed 64-bit width, so the layout does not depend on the size of size_t.
    ar.Write<std::uint64_t>(m_Parts.size());
    for (const auto& p : m_Parts)
        p.Save(ar);
    return 1;
}

template <class Part, ObjectType Code>
int ReCompoundSurface<Part, Code>::Load(ReArchiveReader& ar)
{
    if (!ReQuadric::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    const std::size_t n = ar.ReadCount(1);
    m_Parts.clear();
    // Testing the archive on each pass stops the loop at the first failure, even when the stored
    // count is large.
    for (std::size_t i = 0; i < n && ar.Ok(); ++i) {
        ReOwned<Part> p;
        if (!p.Load(ar))
            break;
        m_Parts.push_back(std::move(p));
    }
    // A failed load leaves no parts rather than the first few of them.
    if (!ar.Ok())
        m_Parts.clear();
    return ar.Ok() ? 1 : 0;
}

template <class Part, ObjectType Code>
void ReCompoundSurface<Part, Code>::CalculateBox()
{
    m_Box.SetEmpty();
    for (auto& p : m_Parts)
        if (p) {
            // Each part refreshes its own box before it is united, so no caller has to do so
            // first.
            p->CalculateBox();
            m_Box.UniteWith(p->GetMinMaxBox());
        }
}

template <class Part, ObjectType Code>
void ReCompoundSurface<Part, Code>::MoveBy(const ReVector<double>& v)
{
    for (auto& p : m_Parts)
        if (p)
            p->MoveBy(v);
    ReEntity::MoveBy(v);
}

template <class Part, ObjectType Code>
void ReCompoundSurface<Part, Code>::SetShown(int on)
{
    // The compound's own state is set first and then copied to its parts, which keeps them from
    // differing after this call.
    ReObject::SetShown(on);
    for (auto& p : m_Parts)
        if (p)
            p->SetShown(on);
}

template <class Part, ObjectType Code>
void ReCompoundSurface<Part, Code>::SetSelected(int on)
{
    ReObject::SetSelected(on);
    for (auto& p : m_Parts)
        if (p)
            p->SetSelected(on);
}

// The template's member bodies are in this source file, so other files can link only to the
// instantiations made here. A compound of another part type needs its own line.
template class ReCompoundSurface<ReExtrudeSurface, OT_COMPOUNDEXTRUDESURFACE>;
template class ReCompoundSurface<ReRevolveSurface, OT_COMPOUNDREVOLVESURFACE>;

RE_REGISTER_OBJECT(ReBSurface)
RE_REGISTER_OBJECT(ReBSurface2)
RE_REGISTER_OBJECT(ReQuadricPlane)
RE_REGISTER_OBJECT(ReQuadricCylinder)
RE_REGISTER_OBJECT(ReQuadricCone)
RE_REGISTER_OBJECT(ReQuadricSphere)
RE_REGISTER_OBJECT(ReTorusSurface)
RE_REGISTER_OBJECT(ReExtrudeSurface)
RE_REGISTER_OBJECT(ReRevolveSurface)
RE_REGISTER_OBJECT(ReRuledSurface)
RE_REGISTER_OBJECT(ReCompoundExtrudeSurface)
RE_REGISTER_OBJECT(ReCompoundRevolveSurface)

ReBSurface* NewBilinearPatch(const ReCPoint (&corner)[2][2])
{
    // Builds a surface of degree 1 in both directions that passes through the four corners; the
    // caller takes it over. Each direction has 2 control points and needs 2 + 1 + 1 = 4 knots.
    auto* b = new ReBSurface;
    b->SetDegree(1, 1);
    b->SetNumOfCtrlPnts(2, 2);
    b->SetNumOfKnots_U(4);
    b->SetNumOfKnots_V(4);
    for (int i = 0; i < 4; ++i) {
        // The knots 0, 0, 1, 1 give a parameter range of 0 to 1 whose ends fall on the corners.
        b->SetKnotAt_U(i, i < 2 ? 0 : 1);
        b->SetKnotAt_V(i, i < 2 ? 0 : 1);
    }
    // The first index follows u, so corner[1][0] is the point at u = 1, v = 0.
    for (int u = 0; u < 2; ++u)
        for (int v = 0; v < 2; ++v)
            b->SetCtrlPntAt(u, v, corner[u][v]);
    return b;
}
