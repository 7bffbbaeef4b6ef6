// Three-component vectors of the kernel (no virtual table).
#pragma once

#include <algorithm>
#include <cmath>

// Holds three components inline and does arithmetic on them by value: the operators return new
// vectors, while Set, Normalize and the compound assignments change the object in place. Lengths,
// normalising and the perpendicular test all build on Dot, and AngleBetween adds Cross to it for
// double vectors. Multiplying two vectors gives their dot product, whereas multiplying by a number
// scales.
template <class T>
class ReVector {
public:
    ReVector() = default;
    ReVector(T x, T y, T z) : m_v{x, y, z} {}
    template <class U>
    explicit ReVector(const ReVector<U>& o) : m_v{static_cast<T>(o[0]), static_cast<T>(o[1]), static_cast<T>(o[2])}
    {
    }

    void Set(T x, T y, T z)
    {
        m_v[0] = x;
        m_v[1] = y;
        m_v[2] = z;
    }
    T X() const { return m_v[0]; }
    T Y() const { return m_v[1]; }
    T Z() const { return m_v[2]; }
    // The index must be 0 to 2; it is not checked.
    T& operator[](int i) { return m_v[i]; }
    const T& operator[](int i) const { return m_v[i]; }
    // Points into the vector itself, so writes through it change the components and it is valid
    // only as long as the vector lives.
    T* Array() { return m_v; }
    const T* Array() const { return m_v; }

    T Dot(const ReVector& o) const { return m_v[0] * o.m_v[0] + m_v[1] * o.m_v[1] + m_v[2] * o.m_v[2]; }
    T operator*(const ReVector& o) const { return Dot(o); }
    // Order matters: (1,0,0) x (0,1,0) gives (0,0,1), and swapping the operands flips the sign.
    ReVector Cross(const ReVector& o) const
    {
        return {m_v[1] * o.m_v[2] - m_v[2] * o.m_v[1], m_v[2] * o.m_v[0] - m_v[0] * o.m_v[2],
                m_v[0] * o.m_v[1] - m_v[1] * o.m_v[0]};
    }
    T SquareLength() const { return Dot(*this); }
    T Length() const { return std::sqrt(SquareLength()); }

    // True when every |component| is below 1e-7 (its single-precision value).
    bool IsZero() const
    {
        const T eps = static_cast<T>(1e-7f);
        return std::abs(m_v[0]) < eps && std::abs(m_v[1]) < eps && std::abs(m_v[2]) < eps;
    }

    // Scales to unit length.  Tiny vectors are first divided by their largest
    // magnitude so the length does not underflow; the zero vector stays zero.
    ReVector& Normalize()
    {
        if (IsZero()) {
            // For example (3e-8, 0, 4e-8) is divided by 4e-8 to (0.75, 0, 1), whose length 1.25
            // then gives (0.6, 0, 0.8).
            T m = std::max({std::abs(m_v[0]), std::abs(m_v[1]), std::abs(m_v[2])});
            if (m == 0)
                return *this;
            for (T& c : m_v)
                c /= m;
        }
        T len = Length();
        if (len != 0)
            for (T& c : m_v)
                c /= len;
        return *this;
    }
    ReVector Normalized() const
    {
        ReVector r(*this);
        r.Normalize();
        return r;
    }

    // True when the directions are perpendicular: |a·b| of the normalised
    // vectors below 1e-6 (its single-precision value).
    bool IsPerpendicularTo(const ReVector& o) const
    {
        // Normalising makes the limit one on the cosine, independent of the lengths. A zero vector
        // stays zero, so it counts as perpendicular to everything.
        ReVector a = Normalized(), b = o.Normalized();
        return std::abs(a.Dot(b)) < static_cast<T>(1e-6f);
    }

    ReVector operator+(const ReVector& o) const { return {m_v[0] + o.m_v[0], m_v[1] + o.m_v[1], m_v[2] + o.m_v[2]}; }
    ReVector operator-(const ReVector& o) const { return {m_v[0] - o.m_v[0], m_v[1] - o.m_v[1], m_v[2] - o.m_v[2]}; }
    ReVector operator-() const { return {-m_v[0], -m_v[1], -m_v[2]}; }
    ReVector operator*(double s) const
    {
        return {static_cast<T>(m_v[0] * s), static_cast<T>(m_v[1] * s), static_cast<T>(m_v[2] * s)};
    }
    // A zero divisor is not caught: floating-point components become infinite or NaN.
    ReVector operator/(double s) const
    {
        return {static_cast<T>(m_v[0] / s), static_cast<T>(m_v[1] / s), static_cast<T>(m_v[2] / s)};
    }
    friend ReVector operator*(double s, const ReVector& v) { return v * s; }
    ReVector& operator+=(const ReVector& o)
    {
        for (int i = 0; i < 3; ++i)
            m_v[i] += o.m_v[i];
        return *this;
    }
    ReVector& operator-=(const ReVector& o)
    {
        for (int i = 0; i < 3; ++i)
            m_v[i] -= o.m_v[i];
        return *this;
    }
    ReVector& operator*=(double s)
    {
        for (T& c : m_v)
            c = static_cast<T>(c * s);
        return *this;
    }
    ReVector& operator/=(double s)
    {
        for (T& c : m_v)
            c = static_cast<T>(c / s);
        return *this;
    }
    // Exact comparison without tolerance; a vector holding NaN does not even equal itself.
    bool operator==(const ReVector& o) const
    {
        return m_v[0] == o.m_v[0] && m_v[1] == o.m_v[1] && m_v[2] == o.m_v[2];
    }

    T m_v[3] = {0, 0, 0};
};

// Angle between two directions in radians, 0 to pi: atan2(|a x b|, a . b).
inline double AngleBetween(const ReVector<double>& a, const ReVector<double>& b)
{
    // Both arguments carry the factor |a||b|, so the inputs need not be unit length: (1,0,0) and
    // (0,2,0) give atan2(2, 0), a right angle. A zero vector gives 0 or pi rather than NaN.
    return std::atan2(a.Cross(b).Length(), a.Dot(b));
}

using ReVector3d = ReVector<double>;
using ReVector3f = ReVector<float>;
