/*
 * Measures points against planes, lines, boxes and polylines, and projects, mirrors or rotates
 * them. The line projections share one helper, ProjectOnto, and the squared line distances are
 * taken to the foot it returns; Mirror builds on ProjectToPlane in the same way. Results come back
 * as new points, and the point itself stays as it is.
 */
#include "kernel/RePoint.h"

#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReScanLine.h"

// The result is signed: positive on the side (A, B, C) points to. It is a true distance only when
// that normal has unit length.
template <class T>
double RePoint<T>::DistanceToPlane(const RePlane& plane) const
{
    return plane.m_A * m_xyz[0] + plane.m_B * m_xyz[1] + plane.m_C * m_xyz[2] + plane.m_D;
}

template <class T>
bool RePoint<T>::IsOnScanLine(const ReScanLine& line) const
{
    for (const auto& p : line.m_Points) {
        double s = 0.0;
        for (int i = 0; i < 3; ++i) {
            double d = static_cast<double>(m_xyz[i]) - p[i];
            s += d * d;
        }
        // The limit is squared, so a stored point within 1e-7 counts; the stretches between stored
        // points are not tested.
        if (s < 1e-14)
            return true;
    }
    return false;
}

template <class T>
bool RePoint<T>::IsInBox(const ReBox& box) const
{
    // Negated so that a NaN coordinate fails the test; points on the faces count as inside.
    for (int i = 0; i < 3; ++i)
        if (!(box.m_Min[i] <= m_xyz[i] && m_xyz[i] <= box.m_Max[i]))
            return false;
    return true;
}

template <class T>
bool RePoint<T>::IsOnPlane(const RePlane& plane) const
{
    RePoint<double> q = plane.CalculateOneArbitraryPoint(0);
    ReVector<double> v(q[0] - m_xyz[0], q[1] - m_xyz[1], q[2] - m_xyz[2]);
    const double eps = static_cast<double>(1e-7f);
    // When the point all but coincides with the sample point, v is too short to give a usable
    // direction, so it is accepted before the angle test.
    if (std::abs(v[0]) < eps && std::abs(v[1]) < eps && std::abs(v[2]) < eps)
        return true;
    return plane.GetNormal().IsPerpendicularTo(v);
}

// Needs a unit normal, as g is the step taken along it. For the plane z = 2 (C = 1, D = -2) and a
// point at z = 5, g is 3 and the foot is at z = 2; Mirror then gives 2 * 2 - 5 = -1.
template <class T>
RePoint<T> RePoint<T>::ProjectToPlane(const RePlane& plane) const
{
    const double g = DistanceToPlane(plane);
    return RePoint(m_xyz[0] - plane.m_A * g, m_xyz[1] - plane.m_B * g, m_xyz[2] - plane.m_C * g);
}

template <class T>
RePoint<T> RePoint<T>::Mirror(const RePlane& plane) const
{
    RePoint f = ProjectToPlane(plane);
    return RePoint(2.0 * f[0] - m_xyz[0], 2.0 * f[1] - m_xyz[1], 2.0 * f[2] - m_xyz[2]);
}

namespace {
// Needs d of unit length, which makes t a distance from b. t is not clamped, so for a segment the
// foot may lie beyond either end.
template <class T>
RePoint<T> ProjectOnto(const RePoint<T>& p, const RePoint<double>& b, const ReVector<double>& d, double* tOut)
{
    ReVector<double> w(p[0] - b[0], p[1] - b[1], p[2] - b[2]);
    const double t = d.Dot(w);
    if (tOut != nullptr)
        *tOut = t;
    return RePoint<T>(b[0] + t * d[0], b[1] + t * d[1], b[2] + t * d[2]);
}
}  // namespace

template <class T>
RePoint<T> RePoint<T>::ProjectToLine(const ReAuxAxis& axis, double* t) const
{
    return ProjectOnto(*this, axis.BeginPoint(), axis.GetDirection(), t);
}

template <class T>
RePoint<T> RePoint<T>::ProjectToLine(const ReLineSeg& seg, double* t) const
{
    return ProjectOnto(*this, seg.GetBeginPoint(), seg.Direction(), t);
}

template <class T>
RePoint<T> RePoint<T>::ProjectToLine(const ReLine& line) const
{
    return ProjectOnto(*this, line.GetBasePoint(), line.GetDirection(), nullptr);
}

template <class T>
double RePoint<T>::SquareDistanceToLine(const ReAuxAxis& axis) const
{
    return SquareDistanceToPoint(ProjectToLine(axis));
}

template <class T>
double RePoint<T>::SquareDistanceToLine(const ReLineSeg& seg) const
{
    return SquareDistanceToPoint(ProjectToLine(seg));
}

template <class T>
double RePoint<T>::SquareDistanceToLine(const ReLine& line) const
{
    return SquareDistanceToPoint(ProjectToLine(line));
}

// Takes the nearest foot that falls within its own segment; corner points are not tried by
// themselves. With no such foot the default-constructed point comes back.
template <class T>
RePoint<T> RePoint<T>::ProjectToScanLine(const ReScanLine& line) const
{
    RePoint result;
    double best = 1e16;
    const ReVector<double> me(m_xyz[0], m_xyz[1], m_xyz[2]);
    for (std::size_t i = 0; i + 1 < line.m_Points.size(); ++i) {
        const auto& a = line.m_Points[i];
        const auto& b = line.m_Points[i + 1];
        ReVector<double> d = b - a;
        const double len = d.Length();
        ReVector<double> u = d.Normalized();
        const double t = u.Dot(me - a.ToVector());
        if (0.0 <= t && t <= len) {
            RePoint cand(a[0] + t * u[0], a[1] + t * u[1], a[2] + t * u[2]);
            const double dist = SquareDistanceToPoint(cand);
            if (dist < best) {
                result = cand;
                best = dist;
            }
        }
    }
    return result;
}

template <class T>
RePoint<T> RePoint<T>::Rotate(const RePoint& center, const ReVector<double>& axis, double angle) const
{
    ReVector<double> u = axis.Normalized();
    ReMatrix r = ReMatrix::s_GetRotationMatrix(angle, u);
    ReVector<double> c(center[0], center[1], center[2]);
    ReVector<double> p(m_xyz[0], m_xyz[1], m_xyz[2]);
    // f is the point's foot on the axis, which the rotation leaves in place. Just the offset p - f
    // is turned, as a row vector times r, so r must follow that convention.
    ReVector<double> f = c + u * u.Dot(p - c);
    ReMatrix row(1, 3);
    for (int i = 0; i < 3; ++i)
        row[0][i] = p[i] - f[i];
    ReMatrix turned = ReMatrix::MultiplyMatrices(row, r);
    return RePoint(f[0] + turned[0][0], f[1] + turned[0][1], f[2] + turned[0][2]);
}

// The member bodies are in this file, so other files link against these two instantiations.
template class RePoint<double>;
template class RePoint<float>;

using RePointDouble = RePoint<double>;
using RePointFloat = RePoint<float>;
RE_REGISTER_OBJECT(RePointDouble)
RE_REGISTER_OBJECT(RePointFloat)
RE_REGISTER_OBJECT(ReScanLinePoint)
