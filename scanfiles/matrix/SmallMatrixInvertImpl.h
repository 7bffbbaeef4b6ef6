// Square-matrix inverse shared by the single- and double-precision
// operations: the adjugate times the reciprocal of the determinant.
//
// Orders 3 to 6 use closed-form cofactor expansions with one absolute test of
// the determinant.  Order 2 and orders from 7 up find the determinant and
// every cofactor by row-pivoted elimination in the caller's work buffer.
// Intermediates are carried in double; values are rounded to the element
// type only where they are stored (result elements, work-buffer cells).
#pragma once

#include "SmallMatrixCommon.h"
#include "SmallMatrixEliminationImpl.h"
#include "SmallMatrixSubsets.h"

namespace smallmatrix
{

// Minors over a growing set of columns, for every subset of rows.
//
// The first two columns of `columns` form the 2x2 base minors (columns in
// ascending order); each further column extends every minor by one row and
// is expanded along that column, the terms added from the last row of the
// subset up.  Extending leftward adds a column to the left of all previous
// ones, rightward to the right.  Afterwards minors[mask] holds, for every row
// subset `mask` of size `count`, the determinant of those rows over the
// columns used.  Each minor is formed once per call.
template <int N>
void ColumnMinors(const double (&a)[N][N], const int* columns, int count, bool leftward,
                  double (&minors)[1 << N])
{
    constexpr const Subsets<N>& sets = kSubsets<N>;
    const int x = columns[0] < columns[1] ? columns[0] : columns[1];
    const int y = columns[0] < columns[1] ? columns[1] : columns[0];
    for (int s = 0; s < sets.count[2]; ++s)
    {
        const int i = sets.members[2][s][0];
        const int j = sets.members[2][s][1];
        minors[sets.mask[2][s]] = a[i][x] * a[j][y] - a[i][y] * a[j][x];
    }

    // Minors of one size are read only while those of the next size are
    // formed, and the two sizes never share a mask, so one table serves.
#pragma GCC unroll 8
    for (int size = 3; size <= count; ++size)
    {
        const int c = columns[size - 1];
#pragma GCC unroll 20
        for (int s = 0; s < sets.count[size]; ++s)
        {
            const int mask = sets.mask[size][s];
            const int* rows = sets.members[size][s];
            double sum = 0.0;
#pragma GCC unroll 8
            for (int p = size - 1; p >= 0; --p)
            {
                const bool negative = leftward ? (p & 1) : ((p + size - 1) & 1);
                const double term = a[rows[p]][c] * minors[mask & ~(1 << rows[p])];
                if (p == size - 1)
                    sum = negative ? -term : term;
                else
                    sum = negative ? sum - term : sum + term;
            }
            minors[mask] = sum;
        }
    }
}

// Closed form for orders 3 to 6.  Every source element is read before the
// first destination element is written, so dst may be src itself.
template <class T, int N>
SmallMatrixStatus InvertClosed(const T* src, int srcRowStride, int srcElementStride, T* dst,
                               int dstRowStride, int dstElementStride, double eps)
{
    double a[N][N];
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            a[r][c] = *Elem(src, r, c, srcRowStride, srcElementStride);

    constexpr int full = (1 << N) - 1;
    constexpr int leftRows = (N + 1) / 2;

    // Minors of the first column, M[i][0], built leftward from the last two
    // columns; then the determinant along column 0, from the last row up.
    double firstColumn[1 << N];
    {
        int columns[N - 1];
        columns[0] = N - 2;
        columns[1] = N - 1;
        for (int k = 2; k < N - 1; ++k)
            columns[k] = N - 1 - k;
        ColumnMinors<N>(a, columns, N - 1, true, firstColumn);
    }
    double det = 0.0;
    for (int i = N - 1; i >= 0; --i)
    {
        const double term = a[i][0] * firstColumn[full & ~(1 << i)];
        const bool negative = i & 1;
        if (i == N - 1)
            det = negative ? -term : term;
        else
            det = negative ? det - term : det + term;
    }
    if (!(Abs(det) >= eps))
        return SM_ERR_SINGULAR;
    const double rho = 1.0 / det;

    // Result row r holds the cofactors of column r: m[r][c] = C[c][r] * rho.
#pragma GCC unroll 8
    for (int r = 0; r < N; ++r)
    {
        double rowMinors[1 << N];
        const double* minors = firstColumn;
        if (r != 0)
        {
            int others[N - 1];
            int k = 0;
            for (int c = 0; c < N; ++c)
                if (c != r)
                    others[k++] = c;
            int columns[N - 1];
            const bool leftward = r < leftRows;
            if (leftward)
            {
                // Last two columns first, then leftward.
                for (int m = 0; m < N - 1; ++m)
                    columns[m] = others[N - 2 - m];
            }
            else
            {
                for (int m = 0; m < N - 1; ++m)
                    columns[m] = others[m];
            }
            ColumnMinors<N>(a, columns, N - 1, leftward, rowMinors);
            minors = rowMinors;
        }
        for (int c = 0; c < N; ++c)
        {
            double cofactor = minors[full & ~(1 << c)];
            if ((r + c) & 1)
                cofactor = -cofactor;
            *Elem(dst, r, c, dstRowStride, dstElementStride) = static_cast<T>(cofactor * rho);
        }
    }
    return SM_OK;
}

// Order 2 and orders from 7 up.  The destination is written column by
// column and only after the determinant test has passed; the source is read
// again for every cofactor, so dst must not overlap src.
template <class T>
SmallMatrixStatus InvertByElimination(const T* src, int srcRowStride, int srcElementStride, int n,
                                      T* work, T* dst, int dstRowStride, int dstElementStride,
                                      double eps)
{
    EliminationBuffer<T> buffer(work, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            MoveBits(&buffer.Cell(r, c), Elem(src, r, c, srcRowStride, srcElementStride));
    WideDouble det;
    if (!buffer.Determinant(n, eps, det))
        return SM_ERR_SINGULAR;
    const WideDouble rho = Reciprocal(det);

    for (int j = 0; j < n; ++j)
    {
        for (int k = 0; k < n; ++k)
        {
            // The source without row j and column k, into working rows 0..n-2.
            int wr = 0;
            for (int r = 0; r < n; ++r)
            {
                if (r == j)
                    continue;
                int wc = 0;
                for (int c = 0; c < n; ++c)
                {
                    if (c == k)
                        continue;
                    MoveBits(&buffer.Cell(wr, wc), Elem(src, r, c, srcRowStride, srcElementStride));
                    ++wc;
                }
                ++wr;
            }
            // A minor that meets a pivot below the threshold counts as 0.
            WideDouble minor;
            if (!buffer.Determinant(n - 1, eps, minor))
                minor = WideDouble::From(0.0);
            const double sign = ((j + k) & 1) ? -1.0 : 1.0;
            const double value = Multiply(Multiply(minor, rho), WideDouble::From(sign)).ToDouble();
            *Elem(dst, k, j, dstRowStride, dstElementStride) = static_cast<T>(value);
        }
    }
    return SM_OK;
}

// Order 1 is answered by the entry: 1/x when |x| > eps, else singular.
template <class T>
SmallMatrixStatus InvertOrderOne(const T* src, T* dst, double eps)
{
    const double x = *src;
    if (!(Abs(x) > eps))
        return SM_ERR_SINGULAR;
    *dst = static_cast<T>(1.0 / x);
    return SM_OK;
}

template <class T>
SmallMatrixStatus InvertWorker(const T* src, int srcRowStride, int srcElementStride, int order,
                               T* work, T* dst, int dstRowStride, int dstElementStride, double eps)
{
    switch (order)
    {
    case 3:
        return InvertClosed<T, 3>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                                  dstElementStride, eps);
    case 4:
        return InvertClosed<T, 4>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                                  dstElementStride, eps);
    case 5:
        return InvertClosed<T, 5>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                                  dstElementStride, eps);
    case 6:
        return InvertClosed<T, 6>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                                  dstElementStride, eps);
    default:
        return InvertByElimination(src, srcRowStride, srcElementStride, order, work, dst,
                                   dstRowStride, dstElementStride, eps);
    }
}

// Entry checks shared by both element types, in their fixed order.
template <class T>
SmallMatrixStatus InvertChecks(const T* src, int srcRowStride, int srcElementStride,
                               const T* work, const T* dst, int dstRowStride,
                               int dstElementStride, int order)
{
    constexpr int unit = sizeof(T);
    if (src == nullptr || dst == nullptr || work == nullptr)
        return SM_ERR_NULL_PTR;
    if (order <= 0)
        return SM_ERR_SIZE;
    if (StrideBad(srcRowStride, unit) || StrideBad(srcElementStride, unit))
        return SM_ERR_STRIDE;
    if (StrideBad(dstRowStride, unit) || StrideBad(dstElementStride, unit))
        return SM_ERR_STRIDE;
    return SM_OK;
}

} // namespace smallmatrix
