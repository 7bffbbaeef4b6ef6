// Helpers shared by the small-matrix sources: argument tests and addressing
// of elements through byte strides.
#pragma once

#include "SmallMatrix.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace smallmatrix
{

// A stride is admitted when it is 0 or a positive multiple of the unit.
inline bool StrideBad(int stride, int unit)
{
    return stride < 0 || stride % unit != 0;
}

// Group size test: fails when any size is negative or all of them are 0.
inline bool GroupSizeBad(int a, int b)
{
    return a < 0 || b < 0 || (a == 0 && b == 0);
}
inline bool GroupSizeBad(int a, int b, int c)
{
    return a < 0 || b < 0 || c < 0 || (a == 0 && b == 0 && c == 0);
}
inline bool GroupSizeBad(int a, int b, int c, int d)
{
    return a < 0 || b < 0 || c < 0 || d < 0 || (a == 0 && b == 0 && c == 0 && d == 0);
}

// Element at a byte offset from base.
template <class T>
inline T* At(T* base, std::ptrdiff_t byteOffset)
{
    using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + byteOffset);
}

// Element (r, c) of a matrix described by its row and element strides.
template <class T>
inline T* Elem(T* base, int r, int c, int rowStride, int elementStride)
{
    return At(base, static_cast<std::ptrdiff_t>(r) * rowStride +
                        static_cast<std::ptrdiff_t>(c) * elementStride);
}

// Moves the bits of one element: no arithmetic, so -0.0 and NaN payloads
// arrive unchanged.
template <class T>
inline void MoveBits(T* dst, const T* src)
{
    std::memcpy(dst, src, sizeof(T));
}

inline bool IsNan(double v)
{
    return v != v;
}

inline double Abs(double v)
{
    return std::fabs(v);
}

} // namespace smallmatrix
