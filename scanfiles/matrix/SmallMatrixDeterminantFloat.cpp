// Operation 1: determinant of a square single-precision matrix.
//
// Orders 3 to 6: cofactor expansion along the last row, no test of any kind.
// Other orders: row-pivoted elimination in the caller's work buffer, where a
// pivot below the threshold makes the determinant exactly 0.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"
#include "SmallMatrixEliminationImpl.h"
#include "SmallMatrixSubsets.h"

using namespace smallmatrix;

namespace
{

// Absolute threshold of the elimination: 2^-23.
constexpr double kPivotThreshold = 0x1p-23;

// Closed form.  Minors are built from the top rows down: for every set of
// columns, the minor of rows 0..t is expanded along its own last row t, the
// terms added from its last column to its first with signs alternating from
// plus.  Each minor is formed once.  Orders 3 to 5 expand the whole matrix
// the same way; order 6 adds its last-row terms from column 0 up.
template <int N>
double DeterminantClosed(const float* src, int srcRowStride, int srcElementStride)
{
    double a[N][N];
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            a[r][c] = *Elem(src, r, c, srcRowStride, srcElementStride);

    constexpr const Subsets<N>& sets = kSubsets<N>;
    double minors[1 << N];
    for (int c = 0; c < N; ++c)
        minors[1 << c] = a[0][c];
    for (int t = 1; t < N - 1; ++t)
    {
        const int size = t + 1;
        for (int s = 0; s < sets.count[size]; ++s)
        {
            const int mask = sets.mask[size][s];
            const int* columns = sets.members[size][s];
            double sum = a[t][columns[size - 1]] * minors[mask & ~(1 << columns[size - 1])];
            for (int p = size - 2; p >= 0; --p)
            {
                const double term = a[t][columns[p]] * minors[mask & ~(1 << columns[p])];
                sum = ((size - 1 - p) & 1) ? sum - term : sum + term;
            }
            minors[mask] = sum;
        }
    }

    constexpr int full = (1 << N) - 1;
    double det = 0.0;
    if constexpr (N == 6)
    {
        for (int c = 0; c < N; ++c)
        {
            const double term = a[N - 1][c] * minors[full & ~(1 << c)];
            const bool negative = ((N - 1 + c) & 1) != 0;
            if (c == 0)
                det = negative ? -term : term;
            else
                det = negative ? det - term : det + term;
        }
    }
    else
    {
        for (int c = N - 1; c >= 0; --c)
        {
            const double term = a[N - 1][c] * minors[full & ~(1 << c)];
            const bool negative = ((N - 1 + c) & 1) != 0;
            if (c == N - 1)
                det = term;
            else
                det = negative ? det - term : det + term;
        }
    }
    return det;
}

// General method.  The result holds the running product, rounded to single
// precision after every column, and is written before the source is read.
SmallMatrixStatus DeterminantByElimination(const float* src, int srcRowStride,
                                           int srcElementStride, int n, float* work,
                                           float* result)
{
    *result = 1.0f;
    double sign = 1.0;
    EliminationBuffer<float> buffer(work, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            MoveBits(&buffer.Cell(r, c), Elem(src, r, c, srcRowStride, srcElementStride));
    buffer.ResetPositions();

    for (int i = 0; i < n - 1; ++i)
    {
        if (buffer.SelectPivot(i, n))
            sign = -sign;
        const double pivot = buffer.Cell(buffer.Position(i), i);
        if (!(Abs(pivot) >= kPivotThreshold))
        {
            *result = 0.0f;
            return SM_OK;
        }
        buffer.EliminateBelow(i, n, pivot);
        *result = static_cast<float>(static_cast<double>(*result) * pivot);
    }
    const double last = buffer.Cell(buffer.Position(n - 1), n - 1);
    if (Abs(last) > kPivotThreshold)
        *result = static_cast<float>(static_cast<double>(*result) * (last * sign));
    else
        *result = 0.0f;
    return SM_OK;
}

SmallMatrixStatus Determinant(const float* src, int srcRowStride, int srcElementStride, int order,
                              float* work, float* result)
{
    switch (order)
    {
    case 3:
        *result = static_cast<float>(DeterminantClosed<3>(src, srcRowStride, srcElementStride));
        return SM_OK;
    case 4:
        *result = static_cast<float>(DeterminantClosed<4>(src, srcRowStride, srcElementStride));
        return SM_OK;
    case 5:
        *result = static_cast<float>(DeterminantClosed<5>(src, srcRowStride, srcElementStride));
        return SM_OK;
    case 6:
        *result = static_cast<float>(DeterminantClosed<6>(src, srcRowStride, srcElementStride));
        return SM_OK;
    default:
        return DeterminantByElimination(src, srcRowStride, srcElementStride, order, work, result);
    }
}

} // namespace

SmallMatrixStatus SmallMatrixDeterminantFloatVariant0Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result)
{
    return Determinant(src, srcRowStride, 4, order, work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant0Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result)
{
    return Determinant(src, srcRowStride, srcElementStride, order, work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant0(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result)
{
    if (src == nullptr || work == nullptr || result == nullptr)
        return SM_ERR_NULL_PTR;
    if (order <= 0)
        return SM_ERR_SIZE;
    if (StrideBad(srcRowStride, 4) || StrideBad(srcElementStride, 4))
        return SM_ERR_STRIDE;
    if (srcElementStride == 4)
        return SmallMatrixDeterminantFloatVariant0Contiguous(src, srcRowStride, order, work,
                                                             result);
    return SmallMatrixDeterminantFloatVariant0Strided(src, srcRowStride, srcElementStride, order,
                                                      work, result);
}
