// Points of the kernel: RePoint<double> and RePoint<float>, objects with a
// flag word, three coordinates and a colour.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "kernel/ReMatrix.h"
#include "kernel/ReObject.h"
#include "kernel/ReVector.h"

// Keeps a position in double or float together with a colour and the inherited flag word, and
// gives it arithmetic, comparison, distances and storage. The accessors, operators and archive
// code work on one coordinate array. Colour and flags follow a point through copies and in-place
// operators, while the binary operators build a fresh point or a vector. Geometry against planes,
// lines and boxes is only declared, so forward declarations are enough here; the two
// instantiations named at the end supply it.
class ReScanLine;
class ReBox;
class RePlane;
class ReAuxAxis;
class ReLineSeg;
class ReLine;

// The NURBS library's point record.
struct point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Colour of every point made without copying one.
inline ReColor RePointDefaultColor()
{
    return ReColor(64, 128, 128);
}

template <class T>
class RePoint : public ReObject {
public:
    // The coordinates start at the origin through the initializer of m_xyz.
    RePoint() : m_Color(RePointDefaultColor()) {}
    // Takes mixed number types, such as an int beside a double, and casts each to T. The binary
    // operators rely on this: they pass double results here, and a float point rounds them once.
    template <class A, class B, class C>
        requires std::is_arithmetic_v<A> && std::is_arithmetic_v<B> && std::is_arithmetic_v<C>
    RePoint(A x, B y, C z)
        : m_xyz{static_cast<T>(x), static_cast<T>(y), static_cast<T>(z)}, m_Color(RePointDefaultColor())
    {
    }
    // xyz must point to at least three doubles.
    explicit RePoint(const double* xyz)
        : m_xyz{static_cast<T>(xyz[0]), static_cast<T>(xyz[1]), static_cast<T>(xyz[2])},
          m_Color(RePointDefaultColor())
    {
    }
    // Widening or narrowing copy of the other precision: flag word,
    // coordinates and colour.
    template <class U>
        requires(!std::is_same_v<U, T>)
    explicit RePoint(const RePoint<U>& o)
        : ReObject(o), m_xyz{static_cast<T>(o[0]), static_cast<T>(o[1]), static_cast<T>(o[2])}, m_Color(o.GetColor())
    {
    }
    RePoint(const RePoint&) = default;
    // The flag word is copied too, so the target takes over marks such as selected or deleted.
    // RePointArray::erase_if depends on this when it moves kept points forward.
    RePoint& operator=(const RePoint& o)
    {
        if (this != &o) {
            m_dwFlag = o.m_dwFlag;
            for (int i = 0; i < 3; ++i)
                m_xyz[i] = o.m_xyz[i];
            m_Color = o.m_Color;
        }
        return *this;
    }

    // The two precisions have different type codes, so neither passes the other's kind test, and a
    // stored point must be read back in the precision it was saved in.
    static constexpr ObjectType GetClassType() { return std::is_same_v<T, double> ? OT_POINT : OT_POINT3F; }
    ObjectType GetObjectType() const override { return GetClassType(); }
    bool IsKindOf(ObjectType type) const override { return type == GetClassType() || ReObject::IsKindOf(type); }
    RePoint* Clone() const override { return new RePoint(*this); }
    // The colour, then x, y, z as raw little-endian values; the flag word is not stored.
    int Save(ReArchiveWriter& ar) const override
    {
        m_Color.Save(ar);
        ar.WriteBytes(m_xyz, sizeof(m_xyz));
        return 1;
    }
    // Reads in the order Save writes. The flag word keeps its value from before the call, and when
    // 0 is returned the colour and coordinates may already have been changed.
    int Load(ReArchiveReader& ar) override
    {
        m_Color.Load(ar);
        ar.ReadBytes(m_xyz, sizeof(m_xyz));
        return ar.Ok() ? 1 : 0;
    }
    // Goes through the virtual Save, so a derived point such as RePointCloudPoint writes its own
    // record even when called through a RePoint reference.
    void Write(ReArchiveWriter& ar) const { Save(ar); }
    int Read(ReArchiveReader& ar) { return Load(ar); }

    T X() const { return m_xyz[0]; }
    T Y() const { return m_xyz[1]; }
    T Z() const { return m_xyz[2]; }
    void Get(T& x, T& y, T& z) const
    {
        x = m_xyz[0];
        y = m_xyz[1];
        z = m_xyz[2];
    }
    void Set(T x, T y, T z)
    {
        m_xyz[0] = x;
        m_xyz[1] = y;
        m_xyz[2] = z;
    }
    void SetX(T v) { m_xyz[0] = v; }
    void SetY(T v) { m_xyz[1] = v; }
    void SetZ(T v) { m_xyz[2] = v; }
    T& operator[](int i) { return m_xyz[i]; }
    const T& operator[](int i) const { return m_xyz[i]; }
    T* Array() { return m_xyz; }
    const T* Array() const { return m_xyz; }
    ReVector<T> ToVector() const { return {m_xyz[0], m_xyz[1], m_xyz[2]}; }

    int IsProcessed() const { return TestFlag(RE_FLAG_PROCESSED); }
    void SetProcessed(int on) { SetFlag(RE_FLAG_PROCESSED, on); }
    int IsColored() const { return TestFlag(RE_FLAG_COLORED); }
    void SetColored(int on) { SetFlag(RE_FLAG_COLORED, on); }
    const ReColor& GetColor() const { return m_Color; }
    void SetColor(const ReColor& c) { m_Color = c; }
    void SetColor(BYTE r, BYTE g, BYTE b) { m_Color.Set(r, g, b); }

    // Widens before subtracting, so float points lose nothing to float rounding in the
    // differences. From (0, 0, 0) to (1, 2, 2) the sum is 1 + 4 + 4 = 9, and DistanceToPoint gives
    // 3.
    double SquareDistanceToPoint(const RePoint& o) const
    {
        double s = 0.0;
        for (int i = 0; i < 3; ++i) {
            double d = static_cast<double>(m_xyz[i]) - o.m_xyz[i];
            s += d * d;
        }
        return s;
    }
    double DistanceToPoint(const RePoint& o) const { return std::sqrt(SquareDistanceToPoint(o)); }
    // Each |difference| below 1e-4.
    bool IsAlmostSameWith(const RePoint& o) const { return IsWithin(o, 1e-4); }
    // Each |difference| below 1e-8.
    bool IsAlmostSameWithPrecise(const RePoint& o) const { return IsWithin(o, 1e-8); }

    // A*x + B*y + C*z + D of the plane: signed, exact for a unit normal.
    double DistanceToPlane(const RePlane& plane) const;
    bool IsOnScanLine(const ReScanLine& line) const;
    bool IsInBox(const ReBox& box) const;
    bool IsOnPlane(const RePlane& plane) const;

    // Works on each axis separately: (1, 5, 2) with (3, 4, 2) becomes (1, 4, 2), which need not be
    // either point. To find the low corner of a set, start from one of its points, because a
    // default point would bring in the origin. A NaN in o is passed over, but one already here
    // stays.
    void minimize(const RePoint& o)
    {
        for (int i = 0; i < 3; ++i)
            m_xyz[i] = std::min(m_xyz[i], o.m_xyz[i]);
    }
    void maximize(const RePoint& o)
    {
        for (int i = 0; i < 3; ++i)
            m_xyz[i] = std::max(m_xyz[i], o.m_xyz[i]);
    }
    // Adds in double and rounds once to T; flags and colour are untouched.
    void Translate(double dx, double dy, double dz)
    {
        m_xyz[0] = static_cast<T>(m_xyz[0] + dx);
        m_xyz[1] = static_cast<T>(m_xyz[1] + dy);
        m_xyz[2] = static_cast<T>(m_xyz[2] + dz);
    }
    void Translate(float dx, float dy, float dz) { Translate(double(dx), double(dy), double(dz)); }
    // The offsets are passed by value, so p += p doubles the point correctly.
    RePoint& operator+=(const RePoint& o)
    {
        Translate(double(o.m_xyz[0]), double(o.m_xyz[1]), double(o.m_xyz[2]));
        return *this;
    }
    template <class U>
    RePoint& operator+=(const ReVector<U>& v)
    {
        Translate(double(v[0]), double(v[1]), double(v[2]));
        return *this;
    }
    RePoint& operator*=(double s)
    {
        for (T& c : m_xyz)
            c = static_cast<T>(c * s);
        return *this;
    }
    RePoint& operator/=(double s)
    {
        for (T& c : m_xyz)
            c = static_cast<T>(c / s);
        return *this;
    }
    // Row vector times the matrix (skipped for the identity), then the scale
    // when it differs from 1 by more than 1e-8, then the translation unless
    // every component is below 1e-7.
    RePoint& operator*=(const ReXform& xf)
    {
        ReVector<double> p{static_cast<double>(m_xyz[0]), static_cast<double>(m_xyz[1]), static_cast<double>(m_xyz[2])};
        p = xf.ApplyToPoint(p);
        Set(static_cast<T>(p[0]), static_cast<T>(p[1]), static_cast<T>(p[2]));
        return *this;
    }

    RePoint operator+(const RePoint& o) const
    {
        return RePoint(double(m_xyz[0]) + o.m_xyz[0], double(m_xyz[1]) + o.m_xyz[1], double(m_xyz[2]) + o.m_xyz[2]);
    }
    // Subtracts in T, unlike operator+, which adds in double before rounding.
    ReVector<T> operator-(const RePoint& o) const
    {
        return {m_xyz[0] - o.m_xyz[0], m_xyz[1] - o.m_xyz[1], m_xyz[2] - o.m_xyz[2]};
    }
    template <class U>
    RePoint operator+(const ReVector<U>& v) const
    {
        return RePoint(double(m_xyz[0]) + v[0], double(m_xyz[1]) + v[1], double(m_xyz[2]) + v[2]);
    }
    template <class U>
    RePoint operator-(const ReVector<U>& v) const
    {
        return RePoint(double(m_xyz[0]) - v[0], double(m_xyz[1]) - v[1], double(m_xyz[2]) - v[2]);
    }
    RePoint operator/(double s) const { return RePoint(m_xyz[0] / s, m_xyz[1] / s, m_xyz[2] / s); }
    RePoint operator*(double s) const { return RePoint(m_xyz[0] * s, m_xyz[1] * s, m_xyz[2] * s); }

    // Projections; results carry the default colour.
    RePoint ProjectToPlane(const RePlane& plane) const;
    RePoint ProjectToLine(const ReAuxAxis& axis, double* t = nullptr) const;
    RePoint ProjectToLine(const ReLineSeg& seg, double* t = nullptr) const;
    RePoint ProjectToLine(const ReLine& line) const;
    double SquareDistanceToLine(const ReAuxAxis& axis) const;
    double SquareDistanceToLine(const ReLineSeg& seg) const;
    double SquareDistanceToLine(const ReLine& line) const;
    double DistanceToLine(const ReAuxAxis& axis) const { return std::sqrt(SquareDistanceToLine(axis)); }
    double DistanceToLine(const ReLineSeg& seg) const { return std::sqrt(SquareDistanceToLine(seg)); }
    double DistanceToLine(const ReLine& line) const { return std::sqrt(SquareDistanceToLine(line)); }
    // Nearest projection into one of the scan line's segments; the origin when
    // the point projects into none.
    RePoint ProjectToScanLine(const ReScanLine& line) const;
    RePoint Mirror(const RePlane& plane) const;
    RePoint Rotate(const RePoint& center, const ReVector<double>& axis, double angle) const;

    void DataToLibStruct(point& p) const
    {
        p.x = m_xyz[0];
        p.y = m_xyz[1];
        p.z = m_xyz[2];
    }
    // Replaces only the coordinates, rounding them for a float point; flags and colour stay.
    void DataFromLibStruct(const point& p) { Set(static_cast<T>(p.x), static_cast<T>(p.y), static_cast<T>(p.z)); }

    // Exact comparison of coordinates alone: points differing in colour or flags are equal, +0
    // equals -0, and a point with a NaN is unequal even to itself.
    bool operator==(const RePoint& o) const
    {
        return m_xyz[0] == o.m_xyz[0] && m_xyz[1] == o.m_xyz[1] && m_xyz[2] == o.m_xyz[2];
    }

    // Array() exposes this storage and Save writes its bytes as they lie, so a change of layout
    // would also change the stored format.
    T m_xyz[3] = {0, 0, 0};
    ReColor m_Color;

private:
    bool IsWithin(const RePoint& o, double tol) const
    {
        // Tests each axis, not the distance: offsets of 0.00009 on all three pass at 1e-4 although
        // the points are about 0.000156 apart. The negated comparison makes a NaN fail. Floats
        // just below 1 are about 6e-8 apart, so there the 1e-8 test accepts only equal
        // coordinates.
        for (int i = 0; i < 3; ++i)
            if (!(std::abs(static_cast<double>(m_xyz[i]) - o.m_xyz[i]) < tol))
                return false;
        return true;
    }
};

// Files including this header do not instantiate these two themselves, so a member declared above
// without a body has to be defined where the explicit instantiation is made.
extern template class RePoint<double>;
extern template class RePoint<float>;

using RePoint3d = RePoint<double>;
using RePoint3f = RePoint<float>;
