// Vector-unit variants of the cross product and the Euclidean norm.
//
// They compute in plain double precision: each product and each square is
// rounded to double, so squares of magnitudes above about 1.34e154 overflow
// and squares below about 1.5e-162 vanish, unlike variant 0.  The norm's
// contiguous worker adds its squares in partial sums.  The variant-1 norm
// is variant 0's computation.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"

#include <cstdint>

using namespace smallmatrix;

namespace
{

// Used by variants 2 and 3 alike. There is no size check because a cross product always takes
// three elements from each source.
SmallMatrixStatus CrossChecks(const double* left, int leftStride, const double* right,
                              int rightStride, const double* dst, int dstStride)
{
    if (left == nullptr || right == nullptr || dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (StrideBad(leftStride, 8) || StrideBad(rightStride, 8) || StrideBad(dstStride, 8))
        return SM_ERR_STRIDE;
    return SM_OK;
}

// Used by the norm variants 1 to 3. It guarantees a length of at least 1, which the contiguous
// summing code relies on when it picks a case by length.
SmallMatrixStatus NormChecks(const double* src, int srcStride, const double* result, int length)
{
    if (src == nullptr || result == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    if (StrideBad(srcStride, 8))
        return SM_ERR_STRIDE;
    return SM_OK;
}

// All six sources are read before anything is stored.
SmallMatrixStatus CrossLoadFirst(const double* left, const double* right, double* dst)
{
    // Thanks to these copies dst may be the same storage as left or right. Reading the sources
    // inside the expressions below would lose that.
    const double a0 = left[0], a1 = left[1], a2 = left[2];
    const double b0 = right[0], b1 = right[1], b2 = right[2];
    // The products are formed without any range protection. If all four factors are 1e200, both
    // products overflow and infinity minus infinity gives NaN, where variant 0 returns 0.
    dst[0] = a1 * b2 - a2 * b1;
    dst[1] = a2 * b0 - a0 * b2;
    dst[2] = a0 * b1 - a1 * b0;
    return SM_OK;
}

// Adds the squares strictly in index order into one sum. srcStride is in bytes, so 8 means packed
// doubles.
double SquareSum(const double* src, int srcStride, int length)
{
    double sum = 0.0;
    for (int k = 0; k < length; ++k)
    {
        // The index is widened before the multiplication because the byte offset can exceed int:
        // element 300000000 at stride 8 lies at 2400000000, past 2147483647.
        const double x = *At(src, static_cast<std::ptrdiff_t>(k) * srcStride);
        sum += x * x;
    }
    return sum;
}

// Four partial sums over blocks of eight elements starting at `first`; the
// elements before `first` and after the last whole block are handled by the
// caller's order.
double PartialSums(const double* src, int length)
{
    // The address decides how the terms are grouped, so the same values stored at a different
    // alignment can give a sum that differs in its last bits.
    const auto address = reinterpret_cast<std::uintptr_t>(src);
    // When src is not a multiple of 8, stepping over whole doubles can never reach a 16-byte
    // boundary, so the plain index-order sum is used.
    if (address % 8 != 0)
        return SquareSum(src, 8, length);
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    int first = 0;
    // Here the address is 8 past a 16-byte boundary, so taking one element on its own puts the
    // blocks on the boundary. Its square seeds s[0] and is not counted again.
    if (address % 16 != 0)
    {
        s[0] = src[0] * src[0];
        first = 1;
    }
    // With length 20 and first = 1 there are 19 / 8 = 2 blocks, covering elements 1 to 16;
    // elements 17 to 19 are left for the tail loop.
    const int blocks = (length - first) / 8;
    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < 8; ++k)
        {
            const double x = src[first + b * 8 + k];
            // Elements k and k + 4 of a block share a partial sum, so each sum gains two squares
            // per block.
            s[k % 4] += x * x;
        }
    // The pairing is part of the result: adding the four sums in another order can round
    // differently. The tail is then added to the combined total one element at a time.
    double sum = (s[0] + s[2]) + (s[1] + s[3]);
    for (int k = first + blocks * 8; k < length; ++k)
        sum += src[k] * src[k];
    return sum;
}

// Picks the order of additions by length. For 3 to 6 the even-indexed and odd-indexed squares are
// summed separately and then joined. The brackets matter: for 1e-8, 1, 1e-8 the two tiny squares
// first combine to 2e-16, enough to lift the sum above 1, while in index order each would be
// rounded away.
double ContiguousSquareSum(const double* x, int length)
{
    auto sq = [x](int k) { return x[k] * x[k]; };
    switch (length)
    {
    case 3: return (sq(0) + sq(2)) + sq(1);
    case 4: return (sq(0) + sq(2)) + (sq(1) + sq(3));
    case 5: return ((sq(0) + sq(2)) + sq(4)) + (sq(1) + sq(3));
    case 6: return ((sq(0) + sq(2)) + sq(4)) + ((sq(1) + sq(3)) + sq(5));
    // These lengths use plain index order; 7 and 8 do not go through the partial sums.
    case 1:
    case 2:
    case 7:
    case 8: return SquareSum(x, 8, length);
    // With a length that passed NormChecks, this is reached from 9 upwards, so PartialSums has at
    // least one whole block even after setting aside a leading element.
    default: return PartialSums(x, length);
    }
}

} // namespace

// ---- Cross product ------------------------------------------------------------

SmallMatrixStatus SmallVectorCrossProductDoubleVariant2Contiguous(const double* left,
                                                                  const double* right,
                                                                  double* dst)
{
    return CrossLoadFirst(left, right, dst);
}

// dst must be separate from both sources here, unlike in the contiguous form. With left = (1,0,0),
// right = (0,1,0) and dst on top of left, storing c0 = 0 replaces a0, and c2 comes out as 0
// instead of 1.
SmallMatrixStatus SmallVectorCrossProductDoubleVariant2Strided(const double* left, int leftStride,
                                                               const double* right,
                                                               int rightStride, double* dst,
                                                               int dstStride)
{
    // Components stored in turn, each reading its sources afresh.
    auto a = [&](int k) { return *At(left, static_cast<std::ptrdiff_t>(k) * leftStride); };
    auto b = [&](int k) { return *At(right, static_cast<std::ptrdiff_t>(k) * rightStride); };
    // Returns a pointer to store through, whereas a and b return the value found at the moment of
    // the call.
    auto c = [&](int k) { return At(dst, static_cast<std::ptrdiff_t>(k) * dstStride); };
    *c(0) = a(1) * b(2) - a(2) * b(1);
    *c(1) = a(2) * b(0) - a(0) * b(2);
    *c(2) = a(0) * b(1) - a(1) * b(0);
    return SM_OK;
}

SmallMatrixStatus SmallVectorCrossProductDoubleVariant3Contiguous(const double* left,
                                                                  const double* right,
                                                                  double* dst)
{
    return CrossLoadFirst(left, right, dst);
}

SmallMatrixStatus SmallVectorCrossProductDoubleVariant2(const double* left, int leftStride,
                                                        const double* right, int rightStride,
                                                        double* dst, int dstStride)
{
    const SmallMatrixStatus status =
        CrossChecks(left, leftStride, right, rightStride, dst, dstStride);
    if (status != SM_OK)
        return status;
    if (leftStride == 8 && rightStride == 8 && dstStride == 8)
        return SmallVectorCrossProductDoubleVariant2Contiguous(left, right, dst);
    return SmallVectorCrossProductDoubleVariant2Strided(left, leftStride, right, rightStride, dst,
                                                        dstStride);
}

// Variant 3 has no strided worker of its own and falls back to variant 2's, so the overlap rule
// given there applies to it too.
SmallMatrixStatus SmallVectorCrossProductDoubleVariant3(const double* left, int leftStride,
                                                        const double* right, int rightStride,
                                                        double* dst, int dstStride)
{
    const SmallMatrixStatus status =
        CrossChecks(left, leftStride, right, rightStride, dst, dstStride);
    if (status != SM_OK)
        return status;
    if (leftStride == 8 && rightStride == 8 && dstStride == 8)
        return SmallVectorCrossProductDoubleVariant3Contiguous(left, right, dst);
    return SmallVectorCrossProductDoubleVariant2Strided(left, leftStride, right, rightStride, dst,
                                                        dstStride);
}

// ---- Norm ---------------------------------------------------------------------

SmallMatrixStatus SmallVectorNormDoubleVariant1Contiguous(const double* src, double* result,
                                                          int length)
{
    // Forwarding to variant 0 keeps its wide range: the norm of (3e200, 4e200) is about 5e200
    // here, while variant 2 returns infinity.
    return SmallVectorNormDoubleVariant0Contiguous(src, result, length);
}

SmallMatrixStatus SmallVectorNormDoubleVariant1Strided(const double* src, int srcStride,
                                                       double* result, int length)
{
    return SmallVectorNormDoubleVariant0Strided(src, srcStride, result, length);
}

// The whole sum is finished before *result is written, so result may point into src.
SmallMatrixStatus SmallVectorNormDoubleVariant2Contiguous(const double* src, double* result,
                                                          int length)
{
    *result = std::sqrt(ContiguousSquareSum(src, length));
    return SM_OK;
}

// Sums in index order, so for lengths such as 3 to 6 the last bits can differ from the contiguous
// form on the same values.
SmallMatrixStatus SmallVectorNormDoubleVariant2Strided(const double* src, int srcStride,
                                                       double* result, int length)
{
    *result = std::sqrt(SquareSum(src, srcStride, length));
    return SM_OK;
}

// Variant 3 combines its two lanes with a horizontal add; the values are
// variant 2's.
SmallMatrixStatus SmallVectorNormDoubleVariant3Contiguous(const double* src, double* result,
                                                          int length)
{
    return SmallVectorNormDoubleVariant2Contiguous(src, result, length);
}

SmallMatrixStatus SmallVectorNormDoubleVariant3Strided(const double* src, int srcStride,
                                                       double* result, int length)
{
    return SmallVectorNormDoubleVariant2Strided(src, srcStride, result, length);
}

SmallMatrixStatus SmallVectorNormDoubleVariant1(const double* src, int srcStride, double* result,
                                                int length)
{
    const SmallMatrixStatus status = NormChecks(src, srcStride, result, length);
    if (status != SM_OK)
        return status;
    // For this variant both routes end in the same computation, so the stride does not influence
    // the value.
    if (srcStride == 8)
        return SmallVectorNormDoubleVariant1Contiguous(src, result, length);
    return SmallVectorNormDoubleVariant1Strided(src, srcStride, result, length);
}

SmallMatrixStatus SmallVectorNormDoubleVariant2(const double* src, int srcStride, double* result,
                                                int length)
{
    const SmallMatrixStatus status = NormChecks(src, srcStride, result, length);
    if (status != SM_OK)
        return status;
    // Here the route does matter: stride 8 selects the grouped additions, any other stride the
    // index-order sum.
    if (srcStride == 8)
        return SmallVectorNormDoubleVariant2Contiguous(src, result, length);
    return SmallVectorNormDoubleVariant2Strided(src, srcStride, result, length);
}

SmallMatrixStatus SmallVectorNormDoubleVariant3(const double* src, int srcStride, double* result,
                                                int length)
{
    // A failed check returns before either worker runs, leaving *result unchanged.
    const SmallMatrixStatus status = NormChecks(src, srcStride, result, length);
    if (status != SM_OK)
        return status;
    if (srcStride == 8)
        return SmallVectorNormDoubleVariant3Contiguous(src, result, length);
    return SmallVectorNormDoubleVariant3Strided(src, srcStride, result, length);
}
