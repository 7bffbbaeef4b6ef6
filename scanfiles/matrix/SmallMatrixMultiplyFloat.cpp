// Operation 4: product of two single-precision matrices of agreeing shapes.
// Variant 0 carries every sum in double; variant 1 (whose values variants 2
// and 3 share) rounds every step to single precision.
#include "SmallMatrixDispatch.h"
#include "SmallMatrixMultiplyImpl.h"

using namespace smallmatrix;

SmallMatrixStatus SmallMatrixMultiplyFloatVariant0Contiguous(
    const float* left, int leftRowStride, int leftColumnCount, int leftRowCount, const float* right,
    int rightRowStride, int rightColumnCount, int rightRowCount, float* dst, int dstRowStride)
{
    // Only T is deduced, as float, and S stays at its default of double. The product of two floats
    // needs at most 48 significant bits and is exact in a double, so rounding can only come from
    // the additions and the final store.
    return MultiplyWorker(left, {leftRowStride, 4}, leftColumnCount, leftRowCount, right,
                          {rightRowStride, 4}, rightColumnCount, rightRowCount, dst,
                          {dstRowStride, 4});
}

SmallMatrixStatus SmallMatrixMultiplyFloatVariant0Strided(
    const float* left, int leftRowStride, int leftElementStride, int leftColumnCount,
    int leftRowCount, const float* right, int rightRowStride, int rightElementStride,
    int rightColumnCount, int rightRowCount, float* dst, int dstRowStride, int dstElementStride)
{
    // On the general path dst also receives each partial sum, but the running sum stays in double
    // and is never read back from dst, so those stores add no rounding error.
    return MultiplyWorker(left, {leftRowStride, leftElementStride}, leftColumnCount, leftRowCount,
                          right, {rightRowStride, rightElementStride}, rightColumnCount,
                          rightRowCount, dst, {dstRowStride, dstElementStride});
}

// Shape, not stride, picks the arithmetic path: square operands of order 3 to 6 start from the
// first product, other shapes start from +0.0. Three products of -0.0 therefore give -0.0 in a 3x3
// product, while two of them give +0.0 in a 2x2 one.
SmallMatrixStatus SmallMatrixMultiplyFloatVariant0(const float* left, int leftRowStride,
                                                   int leftElementStride, int leftColumnCount,
                                                   int leftRowCount, const float* right,
                                                   int rightRowStride, int rightElementStride,
                                                   int rightColumnCount, int rightRowCount,
                                                   float* dst, int dstRowStride,
                                                   int dstElementStride)
{
    const SmallMatrixStatus status =
        MultiplyChecks(left, leftRowStride, leftElementStride, leftColumnCount, leftRowCount,
                       right, rightRowStride, rightElementStride, rightColumnCount,
                       rightRowCount, dst, dstRowStride, dstElementStride);
    if (status != SM_OK)
        return status;
    // All three matrices have to be packed; a single operand with a wider element stride sends the
    // whole call to the strided form.
    if (leftElementStride == 4 && rightElementStride == 4 && dstElementStride == 4)
        return SmallMatrixMultiplyFloatVariant0Contiguous(left, leftRowStride, leftColumnCount,
                                                          leftRowCount, right, rightRowStride,
                                                          rightColumnCount, rightRowCount, dst,
                                                          dstRowStride);
    return SmallMatrixMultiplyFloatVariant0Strided(left, leftRowStride, leftElementStride,
                                                   leftColumnCount, leftRowCount, right,
                                                   rightRowStride, rightElementStride,
                                                   rightColumnCount, rightRowCount, dst,
                                                   dstRowStride, dstElementStride);
}

// Single-precision variant: every product and partial sum rounded to float,
// in the same order and on the same paths as variant 0.
SmallMatrixStatus SmallMatrixMultiplyFloatVariant1Contiguous(
    const float* left, int leftRowStride, int leftColumnCount, int leftRowCount, const float* right,
    int rightRowStride, int rightColumnCount, int rightRowCount, float* dst, int dstRowStride)
{
    // The second float sets S and must be spelled out. Without it S would default to double, and
    // the call would still compile but return the values of variant 0.
    return MultiplyWorker<float, float>(left, {leftRowStride, 4}, leftColumnCount, leftRowCount,
                                        right, {rightRowStride, 4}, rightColumnCount,
                                        rightRowCount, dst, {dstRowStride, 4});
}

SmallMatrixStatus SmallMatrixMultiplyFloatVariant1Strided(
    const float* left, int leftRowStride, int leftElementStride, int leftColumnCount,
    int leftRowCount, const float* right, int rightRowStride, int rightElementStride,
    int rightColumnCount, int rightRowCount, float* dst, int dstRowStride, int dstElementStride)
{
    // The narrower sum shows when terms cancel. Adding 16777216, 1 and -16777216 gives 1 in
    // double, but in float 16777216 + 1 rounds back to 16777216 and the result is 0.
    return MultiplyWorker<float, float>(left, {leftRowStride, leftElementStride}, leftColumnCount,
                                        leftRowCount, right, {rightRowStride, rightElementStride},
                                        rightColumnCount, rightRowCount, dst,
                                        {dstRowStride, dstElementStride});
}

// Takes the same arguments and returns the same statuses as variant 0, but the range of the sums
// differs as well as their precision. For a row (1e30, 1e30) and a column (1e30, -1e30), variant 0
// holds 1e60 in double and cancels to 0, while here the first product overflows to infinity and
// the sum cannot return to 0.
SmallMatrixStatus SmallMatrixMultiplyFloatVariant1(const float* left, int leftRowStride,
                                                   int leftElementStride, int leftColumnCount,
                                                   int leftRowCount, const float* right,
                                                   int rightRowStride, int rightElementStride,
                                                   int rightColumnCount, int rightRowCount,
                                                   float* dst, int dstRowStride,
                                                   int dstElementStride)
{
    // The checks look at pointers, counts and strides but not at element values, so an overflow in
    // the product is still reported as SM_OK.
    const SmallMatrixStatus status =
        MultiplyChecks(left, leftRowStride, leftElementStride, leftColumnCount, leftRowCount,
                       right, rightRowStride, rightElementStride, rightColumnCount,
                       rightRowCount, dst, dstRowStride, dstElementStride);
    if (status != SM_OK)
        return status;
    // The 4 tested here has to stay equal to the element stride written into the contiguous form,
    // which receives no element strides and could not notice a mismatch.
    if (leftElementStride == 4 && rightElementStride == 4 && dstElementStride == 4)
        return SmallMatrixMultiplyFloatVariant1Contiguous(left, leftRowStride, leftColumnCount,
                                                          leftRowCount, right, rightRowStride,
                                                          rightColumnCount, rightRowCount, dst,
                                                          dstRowStride);
    return SmallMatrixMultiplyFloatVariant1Strided(left, leftRowStride, leftElementStride,
                                                   leftColumnCount, leftRowCount, right,
                                                   rightRowStride, rightElementStride,
                                                   rightColumnCount, rightRowCount, dst,
                                                   dstRowStride, dstElementStride);
}
