// Vector-unit variants of the single-precision determinant and the
// fixed-size kernels that the contiguous workers of variants 1 and 2 use.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDeterminantImpl.h"
#include "SmallMatrixDispatch.h"
#include "SmallMatrixEliminationImpl.h"
#include "SmallMatrixSubsets.h"

using namespace smallmatrix;

namespace
{

// Kernel: expansion along the first row.  Minors over the last k rows are
// formed for every column subset, each expanded along its own first row
// with the terms in column order and signs alternating from plus.
template <int N>
float KernelDeterminant(const float* src, int srcRowStride)
{
    // Widening to double up front keeps every product and sum below in double precision.
    double a[N][N];
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            a[r][c] = *Elem(src, r, c, srcRowStride, 4);

    constexpr const Subsets<N>& sets = kSubsets<N>;
    // Indexed by a bit mask of columns: bit c is set when column c belongs to the minor. Entry 0,
    // the empty set, is neither written nor read, because the smallest minor looked up has one
    // column.
    double minors[1 << N];
    // Seeds the one-column minors from the last row. The loop below builds on them.
    for (int c = 0; c < N; ++c)
        minors[1 << c] = a[N - 1][c];
    // Sizes must grow one at a time, since a minor of a given size reads minors one column smaller
    // that cover only the rows beneath row r.
    for (int size = 2; size <= N; ++size)
    {
        const int r = N - size;
        for (int s = 0; s < sets.count[size]; ++s)
        {
            const int mask = sets.mask[size][s];
            const int* columns = sets.members[size][s];
            // For N = 4, size 2 and columns 0 and 2, the mask is 5 and r is 2. The first term is
            // a[2][0] * minors[4] and the loop subtracts a[2][2] * minors[1], which gives a[2][0]
            // * a[3][2] - a[2][2] * a[3][0].
            double sum = a[r][columns[0]] * minors[mask & ~(1 << columns[0])];
            for (int p = 1; p < size; ++p)
            {
                const double term = a[r][columns[p]] * minors[mask & ~(1 << columns[p])];
                sum = (p & 1) ? sum - term : sum + term;
            }
            minors[mask] = sum;
        }
    }
    // The mask with all N bits set, 15 for N = 4, is the whole matrix. This cast is the only
    // rounding to single precision.
    return static_cast<float>(minors[(1 << N) - 1]);
}

// The order-3 kernel folds the signs into its 2x2 minors and adds the terms
// of columns 1 and 2 first.
float KernelDeterminant3(const float* src, int srcRowStride)
{
    // Returning double makes each product below a double product, although the elements are
    // floats.
    auto m = [&](int r, int c) -> double { return *Elem(src, r, c, srcRowStride, 4); };
    // The column 1 minor is written with its two products exchanged, so its term is added, not
    // subtracted. The brackets fix the order of the additions, which can affect the last bits. For
    // rows (1, 2, 3), (4, 5, 6), (7, 8, 10) the terms are 2 * (42 - 40) = 4, 3 * (32 - 35) = -9
    // and 1 * (50 - 48) = 2, together -3.
    const double det = (m(0, 1) * (m(2, 0) * m(1, 2) - m(1, 0) * m(2, 2)) +
                        m(0, 2) * (m(1, 0) * m(2, 1) - m(2, 0) * m(1, 1))) +
                       m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1));
    return static_cast<float>(det);
}

// Elimination in single precision: every multiplier, product, difference and
// running product is rounded to single precision.  Returns false where a
// pivot fails, with the result set to 0.
bool EliminateSingle(const float* src, int srcRowStride, int srcElementStride, int n, float* work,
                     float* result)
{
    *result = 1.0f;
    // Tracks row exchanges. The result holds the product of the pivots without this sign until the
    // final step.
    float sign = 1.0f;
    EliminationBuffer<float> buffer(work, n);
    // The elimination overwrites its cells, so it runs on a copy in the work buffer and the source
    // stays unchanged.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            MoveBits(&buffer.Cell(r, c), Elem(src, r, c, srcRowStride, srcElementStride));
    buffer.ResetPositions();
    for (int i = 0; i < n - 1; ++i)
    {
        // A row exchange negates the determinant, so each reported one flips the sign.
        if (buffer.SelectPivot(i, n))
            sign = -sign;
        const int pivotRow = buffer.Position(i);
        const float pivot = buffer.Cell(pivotRow, i);
        // Written as a negated comparison so that a NaN pivot also fails. A pivot of exactly 2^-23
        // passes.
        if (!(Abs(pivot) >= kDeterminantThreshold))
        {
            *result = 0.0f;
            return false;
        }
        // Subtracts a multiple of the pivot row from each row below it. Column i itself is not
        // cleared: the inner loop starts at i + 1, and the old values there take no part in later
        // updates or pivots.
        for (int k = i + 1; k < n; ++k)
        {
            const int row = buffer.Position(k);
            const float multiplier = buffer.Cell(row, i) / pivot;
            for (int l = i + 1; l < n; ++l)
            {
                // The named float holds the rounded product before the subtraction. Folding both
                // steps into one expression could let a compiler fuse them and change the last
                // bits.
                const float product = buffer.Cell(pivotRow, l) * multiplier;
                buffer.Cell(row, l) = buffer.Cell(row, l) - product;
            }
        }
        *result = *result * pivot;
    }
    // The last pivot has no rows below it, so it is tested and multiplied in here, together with
    // the sign. For order 1 it is the only element of the matrix.
    const float last = buffer.Cell(buffer.Position(n - 1), n - 1);
    // Unlike the loop's test, this one rejects a pivot of exactly 2^-23.
    if (!(Abs(last) > kDeterminantThreshold))
    {
        *result = 0.0f;
        return false;
    }
    *result = *result * (last * sign);
    return true;
}

// Orders 3 to 6 expanded along the last row in single precision.
bool ClosedSingle(const float* src, int srcRowStride, int srcElementStride, int order,
                  float* result)
{
    // Returns true only for orders it has computed. For other orders the result is untouched and
    // the caller has to run the elimination.
    switch (order)
    {
    case 3: *result = DeterminantClosed<float, 3>(src, srcRowStride, srcElementStride); return true;
    case 4: *result = DeterminantClosed<float, 4>(src, srcRowStride, srcElementStride); return true;
    case 5: *result = DeterminantClosed<float, 5>(src, srcRowStride, srcElementStride); return true;
    case 6: *result = DeterminantClosed<float, 6>(src, srcRowStride, srcElementStride); return true;
    default: return false;
    }
}

// Ignores the elimination's return value, so a failed pivot shows only as a result of 0 with
// status SM_OK. The closed forms and the elimination both work in single precision here.
SmallMatrixStatus StridedWorker(const float* src, int srcRowStride, int srcElementStride,
                                int order, float* work, float* result)
{
    if (!ClosedSingle(src, srcRowStride, srcElementStride, order, result))
        EliminateSingle(src, srcRowStride, srcElementStride, order, work, result);
    return SM_OK;
}

using KernelFn = SmallMatrixStatus (*)(const float*, int, float*);

// Taking the table by reference to an array of four makes the compiler reject a table of another
// length.
SmallMatrixStatus ContiguousWorker(const float* src, int srcRowStride, int order, float* work,
                                   float* result, const KernelFn (&kernels)[4])
{
    // This range test is what keeps the index within the table: order 3 maps to entry 0 and order
    // 6 to entry 3. The kernels need no work buffer.
    if (order >= 3 && order <= 6)
        return kernels[order - 3](src, srcRowStride, result);
    // Here a failed pivot is reported as SM_ERR_SINGULAR, with the result already set to 0. The
    // kernels above apply no threshold and return SM_OK even for a singular matrix.
    return EliminateSingle(src, srcRowStride, 4, order, work, result) ? SM_OK : SM_ERR_SINGULAR;
}

// The checks run in a fixed order, so a null pointer is reported before a bad order, and a bad
// order before a bad stride. None of them writes the result.
SmallMatrixStatus Checks(const float* src, int srcRowStride, int srcElementStride, int order,
                         const float* work, const float* result)
{
    if (src == nullptr || work == nullptr || result == nullptr)
        return SM_ERR_NULL_PTR;
    if (order <= 0)
        return SM_ERR_SIZE;
    if (StrideBad(srcRowStride, 4) || StrideBad(srcElementStride, 4))
        return SM_ERR_STRIDE;
    return SM_OK;
}

} // namespace

// ---- Kernels --------------------------------------------------------------------

SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size3(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant3(src, srcRowStride);
    return SM_OK;
}

// The kernels check nothing and assume adjacent 4-byte elements. Their callers must have validated
// the pointers and the row stride.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size4(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant<4>(src, srcRowStride);
    return SM_OK;
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size5(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant<5>(src, srcRowStride);
    return SM_OK;
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size6(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant<6>(src, srcRowStride);
    return SM_OK;
}

// The variant 2 kernels run the same code as those of variant 1, so both variants give the same
// values for orders 3 to 6.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size3(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant3(src, srcRowStride);
    return SM_OK;
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size4(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant<4>(src, srcRowStride);
    return SM_OK;
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size5(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant<5>(src, srcRowStride);
    return SM_OK;
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size6(const float* src, int srcRowStride,
                                                           float* result)
{
    *result = KernelDeterminant<6>(src, srcRowStride);
    return SM_OK;
}

// ---- Workers and entries ----------------------------------------------------------

namespace
{
// Entries must stay in order of matrix size, because the worker indexes the table with order - 3.
// An exchanged pair would still compile, as all kernels share one signature.
const KernelFn kVariant1Kernels[4] = {
    SmallMatrixDeterminantFloatVariant1Size3, SmallMatrixDeterminantFloatVariant1Size4,
    SmallMatrixDeterminantFloatVariant1Size5, SmallMatrixDeterminantFloatVariant1Size6};
const KernelFn kVariant2Kernels[4] = {
    SmallMatrixDeterminantFloatVariant2Size3, SmallMatrixDeterminantFloatVariant2Size4,
    SmallMatrixDeterminantFloatVariant2Size5, SmallMatrixDeterminantFloatVariant2Size6};
} // namespace

SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result)
{
    return ContiguousWorker(src, srcRowStride, order, work, result, kVariant1Kernels);
}

// Orders 3 to 6 are computed in single precision on this path but in double on the contiguous one,
// so the same matrix can give different last bits depending on its element stride.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result)
{
    return StridedWorker(src, srcRowStride, srcElementStride, order, work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result)
{
    return ContiguousWorker(src, srcRowStride, order, work, result, kVariant2Kernels);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result)
{
    return StridedWorker(src, srcRowStride, srcElementStride, order, work, result);
}

// Uses the strided worker with a step of 4 bytes instead of kernels. Unlike the contiguous workers
// of variants 1 and 2, it therefore returns SM_OK when a pivot fails.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant3Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result)
{
    return StridedWorker(src, srcRowStride, 4, order, work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant3Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result)
{
    return StridedWorker(src, srcRowStride, srcElementStride, order, work, result);
}

// The workers do no checking of their own, so this entry must validate before it picks one.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result)
{
    const SmallMatrixStatus status =
        Checks(src, srcRowStride, srcElementStride, order, work, result);
    if (status != SM_OK)
        return status;
    // The choice matters beyond speed: for orders outside 3 to 6, a failed pivot gives
    // SM_ERR_SINGULAR with an element stride of 4 and SM_OK with a wider one.
    if (srcElementStride == 4)
        return SmallMatrixDeterminantFloatVariant1Contiguous(src, srcRowStride, order, work,
                                                             result);
    return SmallMatrixDeterminantFloatVariant1Strided(src, srcRowStride, srcElementStride, order,
                                                      work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant2(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result)
{
    const SmallMatrixStatus status =
        Checks(src, srcRowStride, srcElementStride, order, work, result);
    if (status != SM_OK)
        return status;
    // Splits in the same way as variant 1, with the same difference in precision and status
    // between the two paths.
    if (srcElementStride == 4)
        return SmallMatrixDeterminantFloatVariant2Contiguous(src, srcRowStride, order, work,
                                                             result);
    return SmallMatrixDeterminantFloatVariant2Strided(src, srcRowStride, srcElementStride, order,
                                                      work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant3(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result)
{
    const SmallMatrixStatus status =
        Checks(src, srcRowStride, srcElementStride, order, work, result);
    if (status != SM_OK)
        return status;
    // Both branches end in the same worker with the same arguments, so the element stride changes
    // neither the precision nor the status in this variant.
    if (srcElementStride == 4)
        return SmallMatrixDeterminantFloatVariant3Contiguous(src, srcRowStride, order, work,
                                                             result);
    return SmallMatrixDeterminantFloatVariant3Strided(src, srcRowStride, srcElementStride, order,
                                                      work, result);
}
