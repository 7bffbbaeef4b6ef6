// Closed-form determinant of orders 3 to 6, shared by the variants of the
// single-precision determinant.  C is the type every intermediate is carried
// in: double for the scalar variant, float where each step is rounded to
// single precision.
#pragma once

#include "SmallMatrixCommon.h"
#include "SmallMatrixSubsets.h"

namespace smallmatrix
{

// Absolute threshold of the elimination: 2^-23.
inline constexpr double kDeterminantThreshold = 0x1p-23;

// Closed form.  Minors are built from the top rows down: for every set of
// columns, the minor of rows 0..t is expanded along its own last row t, the
// terms added from its last column to its first with signs alternating from
// plus.  Each minor is formed once.  Orders 3 to 5 expand the whole matrix
// the same way; order 6 adds its last-row terms from column 0 up.
template <class C, int N>
C DeterminantClosed(const float* src, int srcRowStride, int srcElementStride)
{
    C a[N][N];
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            a[r][c] = *Elem(src, r, c, srcRowStride, srcElementStride);

    constexpr const Subsets<N>& sets = kSubsets<N>;
    C minors[1 << N];
    for (int c = 0; c < N; ++c)
        minors[1 << c] = a[0][c];
    for (int t = 1; t < N - 1; ++t)
    {
        const int size = t + 1;
        for (int s = 0; s < sets.count[size]; ++s)
        {
            const int mask = sets.mask[size][s];
            const int* columns = sets.members[size][s];
            C sum = a[t][columns[size - 1]] * minors[mask & ~(1 << columns[size - 1])];
            for (int p = size - 2; p >= 0; --p)
            {
                const C term = a[t][columns[p]] * minors[mask & ~(1 << columns[p])];
                sum = ((size - 1 - p) & 1) ? sum - term : sum + term;
            }
            minors[mask] = sum;
        }
    }

    constexpr int full = (1 << N) - 1;
    C det = 0;
    if constexpr (N == 6)
    {
        for (int c = 0; c < N; ++c)
        {
            const C term = a[N - 1][c] * minors[full & ~(1 << c)];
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
            const C term = a[N - 1][c] * minors[full & ~(1 << c)];
            const bool negative = ((N - 1 + c) & 1) != 0;
            if (c == N - 1)
                det = term;
            else
                det = negative ? det - term : det + term;
        }
    }
    return det;
}

} // namespace smallmatrix
