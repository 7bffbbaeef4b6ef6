// Operation 5: row vector times single-precision matrix, y = x * M.
// Terms are added in ascending row order into one running sum per element,
// carried in the compute type S: double in the scalar variant, rounded to
// single precision when stored; float in the vector-unit variant, rounded at
// every step.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"

using namespace smallmatrix;

namespace
{

// Square orders 3 to 6: the whole vector is read first, so the result may
// occupy the vector's own storage; each y[j] is written once.
template <class S, int N>
void MultiplySquare(const float* matrix, int matrixRowStride, int matrixElementStride,
                    const float* vector, int vectorStride, float* result, int resultStride)
{
    // Each y[j] needs every x[i], so without this copy storing y[0] over the vector's first
    // element would spoil y[1] and later results. The copy covers the vector only; the matrix is
    // still read while results are being stored.
    S x[N];
    for (int i = 0; i < N; ++i)
        x[i] = *At(vector, static_cast<std::ptrdiff_t>(i) * vectorStride);
    for (int j = 0; j < N; ++j)
    {
        // The sum starts from the first product instead of zero, which preserves a negative zero:
        // if every product is -0.0 the result is -0.0, whereas the general path, starting from
        // +0.0, gives +0.0.
        S sum = x[0] * static_cast<S>(*Elem(matrix, 0, j, matrixRowStride, matrixElementStride));
        for (int i = 1; i < N; ++i)
            sum += x[i] * static_cast<S>(*Elem(matrix, i, j, matrixRowStride, matrixElementStride));
        *At(result, static_cast<std::ptrdiff_t>(j) * resultStride) = static_cast<float>(sum);
    }
}

// Common worker for both variants, which differ only in S. The vector supplies one element per
// matrix row and the result receives one per matrix column. Arguments are taken as already
// checked.
template <class S>
SmallMatrixStatus VectorMultiply(const float* matrix, int matrixRowStride, int matrixElementStride,
                                 int columnCount, int rowCount, const float* vector,
                                 int vectorStride, int vectorLength, float* result,
                                 int resultStride)
{
    // This is the only use of vectorLength in the worker. The general path counts by rowCount, so
    // it relies on the caller having made sure that the two are equal.
    if (columnCount == rowCount && columnCount == vectorLength)
    {
        switch (columnCount)
        {
        case 3:
            MultiplySquare<S, 3>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        case 4:
            MultiplySquare<S, 4>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        case 5:
            MultiplySquare<S, 5>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        case 6:
            MultiplySquare<S, 6>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        // A square matrix of another order, such as 2, continues with the general path.
        default:
            break;
        }
    }
    // General path: y[j] is cleared, then rewritten after every term; the sum
    // starts from +0.0.
    for (int j = 0; j < columnCount; ++j)
    {
        // Unlike the square orders above, this path needs the result kept apart from the vector
        // and the matrix. If result and vector began at the same address, clearing y[0] would wipe
        // x[0] before it is read.
        float* out = At(result, static_cast<std::ptrdiff_t>(j) * resultStride);
        *out = 0.0f;
        // The running sum is kept apart from *out so that the rounding of each store never feeds
        // back into it. Adding 16777216, 1 and 1 gives 16777218 with S = double; with S = float
        // each 1 is lost to rounding and the sum stays at 16777216.
        S sum = 0;
        for (int i = 0; i < rowCount; ++i)
        {
            // Both factors are converted before they are multiplied. With S = double the product
            // of two floats is exact, since two 24-bit significands need at most 48 of the 53
            // bits, so only the additions and the final store can round.
            sum += static_cast<S>(*At(vector, static_cast<std::ptrdiff_t>(i) * vectorStride)) *
                   static_cast<S>(*Elem(matrix, i, j, matrixRowStride, matrixElementStride));
            *out = static_cast<float>(sum);
        }
    }
    return SM_OK;
}

// Argument checks shared by both variants. The order fixes which status is returned when several
// arguments are bad: null pointers, vector length, matrix size, length mismatch, then strides. It
// only compares the pointers and never reads or writes through them.
SmallMatrixStatus Checks(const float* matrix, int matrixRowStride, int matrixElementStride,
                         int columnCount, int rowCount, const float* vector, int vectorStride,
                         int vectorLength, const float* result, int resultStride)
{
    if (matrix == nullptr || vector == nullptr || result == nullptr)
        return SM_ERR_NULL_PTR;
    if (vectorLength <= 0)
        return SM_ERR_SIZE;
    if (GroupSizeBad(columnCount, rowCount))
        return SM_ERR_SIZE;
    // The vector multiplies from the left, so its length must match the rows and not the columns.
    // A matrix of 3 rows and 4 columns takes 3 elements and yields 4; passing a length of 4 ends
    // here.
    if (rowCount != vectorLength)
        return SM_ERR_SIZE_MISMATCH;
    if (StrideBad(matrixRowStride, 4) || StrideBad(matrixElementStride, 4) ||
        StrideBad(vectorStride, 4))
        return SM_ERR_STRIDE;
    if (StrideBad(resultStride, 4))
        return SM_ERR_STRIDE;
    return SM_OK;
}

} // namespace

// Works in double and checks nothing. The matrix elements, the vector and the result are all
// packed at 4 bytes, but matrixRowStride is still free, so rows may be padded.
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0Contiguous(
    const float* matrix, int matrixRowStride, int columnCount, int rowCount, const float* vector,
    int vectorLength, float* result)
{
    return VectorMultiply<double>(matrix, matrixRowStride, 4, columnCount, rowCount, vector, 4,
                                  vectorLength, result, 4);
}

SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0Strided(
    const float* matrix, int matrixRowStride, int matrixElementStride, int columnCount,
    int rowCount, const float* vector, int vectorStride, int vectorLength, float* result,
    int resultStride)
{
    return VectorMultiply<double>(matrix, matrixRowStride, matrixElementStride, columnCount,
                                  rowCount, vector, vectorStride, vectorLength, result,
                                  resultStride);
}

// Checked entry point of the double-sum variant; on a failed check the result is left untouched.
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0(const float* matrix, int matrixRowStride,
                                                         int matrixElementStride, int columnCount,
                                                         int rowCount, const float* vector,
                                                         int vectorStride, int vectorLength,
                                                         float* result, int resultStride)
{
    const SmallMatrixStatus status =
        Checks(matrix, matrixRowStride, matrixElementStride, columnCount, rowCount, vector,
               vectorStride, vectorLength, result, resultStride);
    if (status != SM_OK)
        return status;
    // All three element strides must be 4. The row stride is not part of the test because the
    // contiguous function still takes it as a parameter.
    if (matrixElementStride == 4 && vectorStride == 4 && resultStride == 4)
        return SmallMatrixVectorMultiplyFloatVariant0Contiguous(
            matrix, matrixRowStride, columnCount, rowCount, vector, vectorLength, result);
    return SmallMatrixVectorMultiplyFloatVariant0Strided(matrix, matrixRowStride,
                                                         matrixElementStride, columnCount,
                                                         rowCount, vector, vectorStride,
                                                         vectorLength, result, resultStride);
}

// Single-precision variant: every product and partial sum rounded to float.
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant1Contiguous(
    const float* matrix, int matrixRowStride, int columnCount, int rowCount, const float* vector,
    int vectorLength, float* result)
{
    // S = float is the only difference from variant 0's call, so any change to the worker affects
    // both variants.
    return VectorMultiply<float>(matrix, matrixRowStride, 4, columnCount, rowCount, vector, 4,
                                 vectorLength, result, 4);
}

SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant1Strided(
    const float* matrix, int matrixRowStride, int matrixElementStride, int columnCount,
    int rowCount, const float* vector, int vectorStride, int vectorLength, float* result,
    int resultStride)
{
    return VectorMultiply<float>(matrix, matrixRowStride, matrixElementStride, columnCount,
                                 rowCount, vector, vectorStride, vectorLength, result,
                                 resultStride);
}

// Takes the same checks and routes as variant 0, but its results can differ. The terms 3e38, 3e38
// and -3e38 sum to about 3e38 in double, while the float sum overflows to infinity at the second
// term and stays there.
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant1(const float* matrix, int matrixRowStride,
                                                         int matrixElementStride, int columnCount,
                                                         int rowCount, const float* vector,
                                                         int vectorStride, int vectorLength,
                                                         float* result, int resultStride)
{
    const SmallMatrixStatus status =
        Checks(matrix, matrixRowStride, matrixElementStride, columnCount, rowCount, vector,
               vectorStride, vectorLength, result, resultStride);
    if (status != SM_OK)
        return status;
    // Both routes call the same worker with the same S, so this choice affects only how elements
    // are addressed, not the order of additions.
    if (matrixElementStride == 4 && vectorStride == 4 && resultStride == 4)
        return SmallMatrixVectorMultiplyFloatVariant1Contiguous(
            matrix, matrixRowStride, columnCount, rowCount, vector, vectorLength, result);
    return SmallMatrixVectorMultiplyFloatVariant1Strided(matrix, matrixRowStride,
                                                         matrixElementStride, columnCount,
                                                         rowCount, vector, vectorStride,
                                                         vectorLength, result, resultStride);
}
