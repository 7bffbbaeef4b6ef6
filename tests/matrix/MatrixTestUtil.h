// Helpers of the small-matrix tests: bit-exact comparison and sentinels.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace matrixtest
{

inline std::uint64_t Bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline std::uint32_t Bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline float FloatFromBits(std::uint32_t b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

inline double DoubleFromBits(std::uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A quiet NaN with a recognisable payload, used to fill storage that must
// stay untouched.
inline float SentinelFloat()
{
    return FloatFromBits(0x7FC0BEEFu);
}
inline double SentinelDouble()
{
    return DoubleFromBits(0x7FF8DEADBEEF0001ull);
}

template <class T>
T Sentinel();
template <>
inline float Sentinel<float>()
{
    return SentinelFloat();
}
template <>
inline double Sentinel<double>()
{
    return SentinelDouble();
}

template <class T>
std::vector<T> Sentinels(std::size_t n)
{
    return std::vector<T>(n, Sentinel<T>());
}

template <class T>
bool AllSentinel(const T* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (Bits(p[i]) != Bits(Sentinel<T>()))
            return false;
    return true;
}

// Same bits, so -0.0 differs from +0.0; any two NaNs count as equal.
inline bool SameValue(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return Bits(a) == Bits(b);
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr float kEpsF = 0x1p-23f;

} // namespace matrixtest
