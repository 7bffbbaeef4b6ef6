/*
 * Implements axis-aligned boxes and planes, with their tests and storage. A box carries an empty
 * flag, and its corners count only while that flag is off; growing goes through AddPoint, which
 * turns it off. A plane keeps a normal and an offset, scaled to unit length where possible, so
 * that putting a point into its equation gives a distance. The side and segment tests depend on
 * that distance.
 */
#include "kernel/ReGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/ReCurve.h"

// The points may be any two opposite corners; sorting per axis keeps minimum at or below maximum.
void ReBox::SetMinMax(const RePoint<double>& a, const RePoint<double>& b)
{
    for (int i = 0; i < 3; ++i) {
        m_Min[i] = std::min(a[i], b[i]);
        m_Max[i] = std::max(a[i], b[i]);
    }
    m_bEmpty = false;
}

void ReBox::SetMinMax(const double a[3], const double b[3])
{
    SetMinMax(RePoint<double>(a), RePoint<double>(b));
}

void ReBox::AddPoint(double x, double y, double z)
{
    const double p[3] = {x, y, z};
    // The first point becomes both corners, as the old corner values of an empty box must not take
    // part in the comparison.
    if (m_bEmpty) {
        for (int i = 0; i < 3; ++i)
            m_Min[i] = m_Max[i] = p[i];
        m_bEmpty = false;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        m_Min[i] = std::min(m_Min[i], p[i]);
        m_Max[i] = std::max(m_Max[i], p[i]);
    }
}

void ReBox::AddPoint(const RePoint<double>& p)
{
    AddPoint(p[0], p[1], p[2]);
}

// Two opposite corners are enough to cover the other box. An empty one adds nothing and is
// skipped, since its corners are not real points.
void ReBox::UniteWith(const ReBox& other)
{
    if (other.m_bEmpty)
        return;
    AddPoint(other.m_Min[0], other.m_Min[1], other.m_Min[2]);
    AddPoint(other.m_Max[0], other.m_Max[1], other.m_Max[2]);
}

// Moves every side inwards by d, or outwards for a negative d. Each axis collapses on its own: 0
// to 10 shrunk by 6 gives 6 and 4, which become 5 and 5. The box never turns empty this way.
void ReBox::Shrink(double d)
{
    if (m_bEmpty)
        return;
    for (int i = 0; i < 3; ++i) {
        m_Min[i] += d;
        m_Max[i] -= d;
        if (m_Min[i] > m_Max[i])  // shrunk past its middle: collapse to the centre
            m_Min[i] = m_Max[i] = 0.5 * (m_Min[i] + m_Max[i]);
    }
}

RePoint<double> ReBox::Center() const
{
    return RePoint<double>(0.5 * (m_Min[0] + m_Max[0]), 0.5 * (m_Min[1] + m_Max[1]), 0.5 * (m_Min[2] + m_Max[2]));
}

double ReBox::DiagonalLength() const
{
    if (m_bEmpty)
        return 0.0;
    double x, y, z;
    GetXYZLength(x, y, z);
    return std::sqrt(x * x + y * y + z * z);
}

void ReBox::GetXYZLength(double& x, double& y, double& z) const
{
    if (m_bEmpty) {
        x = y = z = 0.0;
        return;
    }
    x = m_Max[0] - m_Min[0];
    y = m_Max[1] - m_Min[1];
    z = m_Max[2] - m_Min[2];
}

// Bits 0, 1 and 2 of k choose the maximum in x, y and z: corner 5 is maximum x, minimum y, maximum
// z.
RePoint<double> ReBox::Corner(int k) const
{
    return RePoint<double>((k & 1) ? m_Max[0] : m_Min[0], (k & 2) ? m_Max[1] : m_Min[1], (k & 4) ? m_Max[2] : m_Min[2]);
}

bool ReBox::IsContainPoint(const RePoint<double>& p) const
{
    return !m_bEmpty && p.IsInBox(*this);
}

// Shared sides still count as contained. An empty box is neither inside anything nor a container.
bool ReBox::IsContainedBy(const ReBox& other) const
{
    if (m_bEmpty || other.m_bEmpty)
        return false;
    for (int i = 0; i < 3; ++i)
        if (m_Min[i] < other.m_Min[i] || m_Max[i] > other.m_Max[i])
            return false;
    return true;
}

// Boxes that merely touch are not disjoint; an empty box is disjoint from every box.
bool ReBox::IsDisjoint(const ReBox& other) const
{
    if (m_bEmpty || other.m_bEmpty)
        return true;
    for (int i = 0; i < 3; ++i)
        if (m_Max[i] < other.m_Min[i] || other.m_Max[i] < m_Min[i])
            return true;
    return false;
}

// Clips an infinite line against the three pairs of sides and keeps the common parameter range,
// measured in lengths of dir; negative values lie behind base. A box from 0 to 10 on each axis,
// base (-5, 5, 5) and dir (1, 0, 0) give 5 and 15. On a miss the outputs are not written.
bool ReBox::intersectWithLine(const RePoint<double>& base, const ReVector<double>& dir, double* tEnter,
                              double* tExit) const
{
    if (m_bEmpty)
        return false;
    double t0 = -std::numeric_limits<double>::infinity();
    double t1 = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        // A line parallel to this pair of sides lies between them all along or not at all, so a
        // position test replaces the division by nearly zero.
        if (std::abs(dir[i]) < 1e-300) {
            if (base[i] < m_Min[i] || base[i] > m_Max[i])
                return false;
            continue;
        }
        double a = (m_Min[i] - base[i]) / dir[i];
        double b = (m_Max[i] - base[i]) / dir[i];
        // A negative direction meets the maximum side first, so the two parameters change places.
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1)
            return false;
    }
    if (tEnter != nullptr)
        *tEnter = t0;
    if (tExit != nullptr)
        *tExit = t1;
    return true;
}

bool ReBox::intersectWithLine(const ReLine& line, double* tEnter, double* tExit) const
{
    return intersectWithLine(line.GetBasePoint(), line.GetDirection(), tEnter, tExit);
}

// Two empty boxes are equal whatever their corners hold; otherwise the coordinates must match
// exactly.
bool ReBox::operator==(const ReBox& o) const
{
    if (m_bEmpty != o.m_bEmpty)
        return false;
    if (m_bEmpty)
        return true;
    return std::equal(m_Min, m_Min + 3, o.m_Min) && std::equal(m_Max, m_Max + 3, o.m_Max);
}

int ReBox::Save(ReArchiveWriter& ar) const
{
    ReObject::Save(ar);
    ar.WriteBool(m_bEmpty);
    ar.WriteBytes(m_Min, sizeof(m_Min));
    ar.WriteBytes(m_Max, sizeof(m_Max));
    return 1;
}

int ReBox::Load(ReArchiveReader& ar)
{
    ReObject::Load(ar);
    m_bEmpty = ar.ReadBool();
    ar.ReadBytes(m_Min, sizeof(m_Min));
    ar.ReadBytes(m_Max, sizeof(m_Max));
    return ar.Ok() ? 1 : 0;
}

RePlane::RePlane(const ReVector<double>& normal, const RePoint<double>& p)
{
    ReVector<double> n = normal.Normalized();
    m_A = n[0];
    m_B = n[1];
    m_C = n[2];
    // Chosen so that p satisfies the plane equation: normal (0, 0, 2) through (1, 1, 5) gives (0,
    // 0, 1) and -5.
    m_D = -(m_A * p[0] + m_B * p[1] + m_C * p[2]);
}

// Dividing all four by the same length keeps the plane: (0, 0, 2, -10) becomes (0, 0, 1, -5). A
// zero or non-finite normal cannot be scaled, and the values are kept as given.
void RePlane::SetCoefficients(double a, double b, double c, double d)
{
    const double len = std::sqrt(a * a + b * b + c * c);
    if (len > 0.0 && std::isfinite(len)) {
        a /= len;
        b /= len;
        c /= len;
        d /= len;
    }
    m_A = a;
    m_B = b;
    m_C = c;
    m_D = d;
}

// The normal follows the right-hand rule through p1, p2, p3. Points on one line give no normal:
// the result is 0 and the plane is unchanged. The name survives a success.
int RePlane::CalculateFromThreePoints(const RePoint<double>& p1, const RePoint<double>& p2, const RePoint<double>& p3)
{
    ReVector<double> n = (p2 - p1).Cross(p3 - p1);
    if (n.Length() < 1e-300)
        return 0;
    *this = RePlane(n, p1).WithName(m_strName);
    return 1;
}

RePoint<double> RePlane::CalculateOneArbitraryPoint(int mode) const
{
    // Mode 0: the foot of the origin.  Other modes step along the plane from
    // there, so callers can ask for distinct points.
    RePoint<double> foot(-m_D * m_A, -m_D * m_B, -m_D * m_C);
    if (mode == 0)
        return foot;
    ReVector<double> n = GetNormal();
    // Crossing with an axis close to the normal would give almost nothing, so y replaces x when
    // the normal is mostly along x.
    ReVector<double> other = std::abs(n[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0);
    ReVector<double> u = n.Cross(other).Normalized();
    return foot + u * static_cast<double>(mode);
}

int RePlane::WhichSide(const RePoint<double>& p) const
{
    const double s = SignedDistance(p);
    if (s > 1e-10)
        return 1;
    if (s < -1e-10)
        return -1;
    return 0;
}

// An end lying on the plane counts as a hit. Equal distances are refused first, which rules out a
// zero divisor and a segment within the plane. Distances 3 and -1 give t = 3 / 4.
int RePlane::IntersectWithLineSeg(const ReLineSeg& seg, RePoint<double>& out, int) const
{
    const RePoint<double> a = seg.GetBeginPoint();
    const RePoint<double> b = seg.GetEndPoint();
    const double da = SignedDistance(a);
    const double db = SignedDistance(b);
    if ((da > 0 && db > 0) || (da < 0 && db < 0) || da == db)
        return 0;
    const double t = da / (da - db);
    out = RePoint<double>(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]));
    return 1;
}

int RePlane::Save(ReArchiveWriter& ar) const
{
    ar.Write(m_A);
    ar.Write(m_B);
    ar.Write(m_C);
    ar.Write(m_D);
    ar.WriteString(m_strName);
    return 1;
}

// The coefficients are taken as stored and not scaled again.
int RePlane::Load(ReArchiveReader& ar)
{
    m_A = ar.Read<double>();
    m_B = ar.Read<double>();
    m_C = ar.Read<double>();
    m_D = ar.Read<double>();
    ar.ReadString(m_strName);
    return ar.Ok() ? 1 : 0;
}

RE_REGISTER_OBJECT(ReBox)
