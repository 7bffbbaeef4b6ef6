// Double-precision arithmetic with a wide exponent range.
//
// A value is a double significand in [0.5, 1) and a separate int exponent,
// so every operation rounds its significand to 53 bits exactly as double
// arithmetic does, but nothing overflows or underflows until the value is
// converted back to double.  The norm and the cross product use it so that
// squares and products of very large or very small doubles stay finite and
// non-zero inside the computation.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace smallmatrix
{

struct WideDouble
{
    // Finite non-zero: m * 2^e with 0.5 <= |m| < 1.  Zero, infinity and NaN
    // are held in m as they are, with e = 0.
    double m = 0.0;
    int e = 0;

    static WideDouble From(double x);

    bool IsSpecial() const { return m == 0.0 || !std::isfinite(m); }

    // Rounded to double: one rounding, to a subnormal or to infinity where
    // the value leaves the double range.
    double ToDouble() const;
};

// 2^k for -1022 <= k <= 1023, exactly.
inline double PowerOfTwo(int k)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// m * 2^e with the significand brought into [0.5, 1).  m is zero, not
// finite, or a normal double (every caller's m is).
inline WideDouble Normalized(double m, int e)
{
    WideDouble w;
    if (m == 0.0 || !std::isfinite(m))
    {
        w.m = m;
        return w;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0)
    {
        int k = 0;
        w.m = std::frexp(m, &k);
        w.e = e + k;
        return w;
    }
    bits = (bits & ~(0x7FFull << 52)) | (1022ull << 52);
    std::memcpy(&w.m, &bits, sizeof bits);
    w.e = e + biased - 1022;
    return w;
}

inline double WideDouble::ToDouble() const
{
    if (IsSpecial())
        return m;
    // Inside the normal range the scaling is exact.
    if (e >= -1021 && e <= 1023)
        return m * PowerOfTwo(e);
    return std::ldexp(m, e);
}

inline WideDouble WideDouble::From(double x)
{
    return Normalized(x, 0);
}

inline WideDouble Negated(WideDouble a)
{
    a.m = -a.m;
    return a;
}

inline WideDouble Multiply(WideDouble a, WideDouble b)
{
    if (a.IsSpecial() || b.IsSpecial())
        return WideDouble{a.m * b.m, 0}; // zeros, infinities and NaN by IEEE rules
    // The significand product lies in [0.25, 1): rounded once, never tiny.
    return Normalized(a.m * b.m, a.e + b.e);
}

inline WideDouble Add(WideDouble a, WideDouble b)
{
    if (!std::isfinite(a.m) || !std::isfinite(b.m))
    {
        if (!std::isfinite(a.m) && !std::isfinite(b.m))
            return WideDouble{a.m + b.m, 0};
        return std::isfinite(a.m) ? b : a;
    }
    if (a.m == 0.0 && b.m == 0.0)
        return WideDouble{a.m + b.m, 0};
    if (a.m == 0.0)
        return b;
    if (b.m == 0.0)
        return a;
    if (a.e < b.e)
    {
        const WideDouble t = a;
        a = b;
        b = t;
    }
    const int shift = b.e - a.e;
    // Far below half an ulp of the larger operand: the sum rounds to it.
    if (shift < -60)
        return a;
    return Normalized(a.m + b.m * PowerOfTwo(shift), a.e);
}

inline WideDouble Subtract(WideDouble a, WideDouble b)
{
    return Add(a, Negated(b));
}

// 1 / a, rounded once.
inline WideDouble Reciprocal(WideDouble a)
{
    if (a.IsSpecial())
        return WideDouble{1.0 / a.m, 0};
    // 1/m lies in (1, 2] for m in [0.5, 1).
    return Normalized(1.0 / a.m, -a.e);
}

inline WideDouble SquareRoot(WideDouble a)
{
    if (a.IsSpecial() || a.m < 0.0)
        return WideDouble{std::sqrt(a.m), 0};
    double m = a.m;
    int e = a.e;
    if (e & 1)
    {
        m *= 2.0;
        e -= 1;
    }
    return Normalized(std::sqrt(m), e / 2);
}

} // namespace smallmatrix
