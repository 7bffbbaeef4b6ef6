// Compile-time lists of the row (or column) subsets of a small matrix, by
// size, so that the closed-form cofactor expansions visit exactly the
// subsets they need in fixed-trip-count loops.
#pragma once

namespace smallmatrix
{

template <int N>
struct Subsets
{
    static constexpr int kMax = 20; // C(6, 3), the largest binomial for N <= 6

    int count[N + 1] = {};
    int mask[N + 1][kMax] = {};
    int members[N + 1][kMax][N] = {}; // ascending

    constexpr Subsets()
    {
        for (int m = 0; m < (1 << N); ++m)
        {
            int size = 0;
            int list[N] = {};
            for (int i = 0; i < N; ++i)
                if (m & (1 << i))
                    list[size++] = i;
            const int at = count[size]++;
            mask[size][at] = m;
            for (int i = 0; i < size; ++i)
                members[size][at][i] = list[i];
        }
    }
};

template <int N>
inline constexpr Subsets<N> kSubsets{};

} // namespace smallmatrix
