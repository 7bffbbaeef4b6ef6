// Matrix product C = A * B shared by the single- and double-precision
// operations.  Every sum adds its terms in ascending k into one running sum
// carried in the compute type S: double for the scalar variant, where a
// value is rounded to the element type only when it is stored; float for the
// single-precision vector-unit variants, where every product and partial sum
// is rounded.
#pragma once

#include "SmallMatrixCommon.h"

namespace smallmatrix
{

struct MatrixView
{
    int rowStride;
    int elementStride;
};

// Square orders 3 to 6: straight-line sums that start with the first
// product; B is read whole before the first element of C is written.
template <class T, class S, int N>
void MultiplySquare(const T* left, MatrixView a, const T* right, MatrixView b, T* dst,
                    MatrixView c)
{
    S bv[N][N];
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
            bv[k][j] = *Elem(right, k, j, b.rowStride, b.elementStride);
    for (int i = 0; i < N; ++i)
    {
        for (int j = 0; j < N; ++j)
        {
            S sum = static_cast<S>(*Elem(left, i, 0, a.rowStride, a.elementStride)) * bv[0][j];
            for (int k = 1; k < N; ++k)
                sum += static_cast<S>(*Elem(left, i, k, a.rowStride, a.elementStride)) * bv[k][j];
            *Elem(dst, i, j, c.rowStride, c.elementStride) = static_cast<T>(sum);
        }
    }
}

template <class T, class S = double>
SmallMatrixStatus MultiplyWorker(const T* left, MatrixView a, int leftColumnCount,
                                 int leftRowCount, const T* right, MatrixView b,
                                 int rightColumnCount, int rightRowCount, T* dst, MatrixView c)
{
    const int n = leftColumnCount;
    if (n == leftRowCount && n == rightColumnCount && n == rightRowCount)
    {
        switch (n)
        {
        case 3: MultiplySquare<T, S, 3>(left, a, right, b, dst, c); return SM_OK;
        case 4: MultiplySquare<T, S, 4>(left, a, right, b, dst, c); return SM_OK;
        case 5: MultiplySquare<T, S, 5>(left, a, right, b, dst, c); return SM_OK;
        case 6: MultiplySquare<T, S, 6>(left, a, right, b, dst, c); return SM_OK;
        default: break;
        }
    }
    // General path: each element is cleared, then rewritten after every term.
    // The sum starts from +0.0, so a sum of -0.0 terms ends as +0.0 here.
    for (int i = 0; i < leftRowCount; ++i)
    {
        for (int j = 0; j < rightColumnCount; ++j)
        {
            T* out = Elem(dst, i, j, c.rowStride, c.elementStride);
            *out = T(0);
            S sum = 0;
            for (int k = 0; k < n; ++k)
            {
                sum += static_cast<S>(*Elem(left, i, k, a.rowStride, a.elementStride)) *
                       static_cast<S>(*Elem(right, k, j, b.rowStride, b.elementStride));
                *out = static_cast<T>(sum);
            }
        }
    }
    return SM_OK;
}

// Entry checks shared by both element types; unit is the element size.
template <class T>
SmallMatrixStatus MultiplyChecks(const T* left, int leftRowStride, int leftElementStride,
                                 int leftColumnCount, int leftRowCount, const T* right,
                                 int rightRowStride, int rightElementStride, int rightColumnCount,
                                 int rightRowCount, const T* dst, int dstRowStride,
                                 int dstElementStride)
{
    constexpr int unit = sizeof(T);
    if (left == nullptr || right == nullptr || dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (GroupSizeBad(leftColumnCount, leftRowCount, rightColumnCount, rightRowCount))
        return SM_ERR_SIZE;
    if (leftColumnCount != rightRowCount)
        return SM_ERR_SIZE_MISMATCH;
    if (StrideBad(leftRowStride, unit) || StrideBad(leftElementStride, unit))
        return SM_ERR_STRIDE;
    if (StrideBad(rightRowStride, unit) || StrideBad(rightElementStride, unit))
        return SM_ERR_STRIDE;
    if (StrideBad(dstRowStride, unit) || StrideBad(dstElementStride, unit))
        return SM_ERR_STRIDE;
    return SM_OK;
}

} // namespace smallmatrix
