// Operation 5: row vector times single-precision matrix, y = x * M.
// Sums are carried in double, terms in ascending row order, and rounded to
// single precision when stored.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"

using namespace smallmatrix;

namespace
{

// Square orders 3 to 6: the whole vector is read first, so the result may
// occupy the vector's own storage; each y[j] is written once.
template <int N>
void MultiplySquare(const float* matrix, int matrixRowStride, int matrixElementStride,
                    const float* vector, int vectorStride, float* result, int resultStride)
{
    double x[N];
    for (int i = 0; i < N; ++i)
        x[i] = *At(vector, static_cast<std::ptrdiff_t>(i) * vectorStride);
    for (int j = 0; j < N; ++j)
    {
        double sum = x[0] * *Elem(matrix, 0, j, matrixRowStride, matrixElementStride);
        for (int i = 1; i < N; ++i)
            sum += x[i] * *Elem(matrix, i, j, matrixRowStride, matrixElementStride);
        *At(result, static_cast<std::ptrdiff_t>(j) * resultStride) = static_cast<float>(sum);
    }
}

SmallMatrixStatus VectorMultiply(const float* matrix, int matrixRowStride, int matrixElementStride,
                                 int columnCount, int rowCount, const float* vector,
                                 int vectorStride, int vectorLength, float* result,
                                 int resultStride)
{
    if (columnCount == rowCount && columnCount == vectorLength)
    {
        switch (columnCount)
        {
        case 3:
            MultiplySquare<3>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        case 4:
            MultiplySquare<4>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        case 5:
            MultiplySquare<5>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        case 6:
            MultiplySquare<6>(matrix, matrixRowStride, matrixElementStride, vector, vectorStride,
                              result, resultStride);
            return SM_OK;
        default:
            break;
        }
    }
    // General path: y[j] is cleared, then rewritten after every term; the sum
    // starts from +0.0.
    for (int j = 0; j < columnCount; ++j)
    {
        float* out = At(result, static_cast<std::ptrdiff_t>(j) * resultStride);
        *out = 0.0f;
        double sum = 0.0;
        for (int i = 0; i < rowCount; ++i)
        {
            sum += static_cast<double>(*At(vector, static_cast<std::ptrdiff_t>(i) * vectorStride)) *
                   *Elem(matrix, i, j, matrixRowStride, matrixElementStride);
            *out = static_cast<float>(sum);
        }
    }
    return SM_OK;
}

} // namespace

SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0Contiguous(
    const float* matrix, int matrixRowStride, int columnCount, int rowCount, const float* vector,
    int vectorLength, float* result)
{
    return VectorMultiply(matrix, matrixRowStride, 4, columnCount, rowCount, vector, 4,
                          vectorLength, result, 4);
}

SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0Strided(
    const float* matrix, int matrixRowStride, int matrixElementStride, int columnCount,
    int rowCount, const float* vector, int vectorStride, int vectorLength, float* result,
    int resultStride)
{
    return VectorMultiply(matrix, matrixRowStride, matrixElementStride, columnCount, rowCount,
                          vector, vectorStride, vectorLength, result, resultStride);
}

SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0(const float* matrix, int matrixRowStride,
                                                         int matrixElementStride, int columnCount,
                                                         int rowCount, const float* vector,
                                                         int vectorStride, int vectorLength,
                                                         float* result, int resultStride)
{
    if (matrix == nullptr || vector == nullptr || result == nullptr)
        return SM_ERR_NULL_PTR;
    if (vectorLength <= 0)
        return SM_ERR_SIZE;
    if (GroupSizeBad(columnCount, rowCount))
        return SM_ERR_SIZE;
    if (rowCount != vectorLength)
        return SM_ERR_SIZE_MISMATCH;
    if (StrideBad(matrixRowStride, 4) || StrideBad(matrixElementStride, 4) ||
        StrideBad(vectorStride, 4))
        return SM_ERR_STRIDE;
    if (StrideBad(resultStride, 4))
        return SM_ERR_STRIDE;
    if (matrixElementStride == 4 && vectorStride == 4 && resultStride == 4)
        return SmallMatrixVectorMultiplyFloatVariant0Contiguous(
            matrix, matrixRowStride, columnCount, rowCount, vector, vectorLength, result);
    return SmallMatrixVectorMultiplyFloatVariant0Strided(matrix, matrixRowStride,
                                                         matrixElementStride, columnCount,
                                                         rowCount, vector, vectorStride,
                                                         vectorLength, result, resultStride);
}
