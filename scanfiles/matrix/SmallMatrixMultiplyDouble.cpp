// Operation 9: product of two double-precision matrices of agreeing shapes.
#include "SmallMatrixDispatch.h"
#include "SmallMatrixMultiplyImpl.h"

using namespace smallmatrix;

// Needs packed columns in all three matrices, since 8 stands in for every element stride. The
// shapes are taken as already agreeing: MultiplyWorker uses leftColumnCount as the number of terms
// and does not compare it with rightRowCount on the general path.
SmallMatrixStatus SmallMatrixMultiplyDoubleVariant0Contiguous(
    const double* left, int leftRowStride, int leftColumnCount, int leftRowCount, const double* right,
    int rightRowStride, int rightColumnCount, int rightRowCount, double* dst, int dstRowStride)
{
    // Each brace pair fills a MatrixView by position, row stride first. Both fields are int, so a
    // swapped pair would still compile and address the wrong elements.
    return MultiplyWorker(left, {leftRowStride, 8}, leftColumnCount, leftRowCount, right,
                          {rightRowStride, 8}, rightColumnCount, rightRowCount, dst,
                          {dstRowStride, 8});
}

SmallMatrixStatus SmallMatrixMultiplyDoubleVariant0Strided(
    const double* left, int leftRowStride, int leftElementStride, int leftColumnCount,
    int leftRowCount, const double* right, int rightRowStride, int rightElementStride,
    int rightColumnCount, int rightRowCount, double* dst, int dstRowStride, int dstElementStride)
{
    return MultiplyWorker(left, {leftRowStride, leftElementStride}, leftColumnCount, leftRowCount,
                          right, {rightRowStride, rightElementStride}, rightColumnCount,
                          rightRowCount, dst, {dstRowStride, dstElementStride});
}

// Counts come as columns, then rows. A left matrix given as 3, 2 and a right one as 4, 3 agree on
// the inner 3 and give a result of 2 rows by 4 columns. dst must not overlap left at any order,
// because an element of dst is stored before that row of left has been read for the last time.
SmallMatrixStatus SmallMatrixMultiplyDoubleVariant0(const double* left, int leftRowStride,
                                                   int leftElementStride, int leftColumnCount,
                                                   int leftRowCount, const double* right,
                                                   int rightRowStride, int rightElementStride,
                                                   int rightColumnCount, int rightRowCount,
                                                   double* dst, int dstRowStride,
                                                   int dstElementStride)
{
    // The first failing test decides the status: null pointers, then sizes, then the inner
    // dimension, then strides of left, right and dst.
    const SmallMatrixStatus status =
        MultiplyChecks(left, leftRowStride, leftElementStride, leftColumnCount, leftRowCount,
                       right, rightRowStride, rightElementStride, rightColumnCount,
                       rightRowCount, dst, dstRowStride, dstElementStride);
    if (status != SM_OK)
        return status;
    // Row strides play no part in the choice, so padded rows still take this branch.
    if (leftElementStride == 8 && rightElementStride == 8 && dstElementStride == 8)
        return SmallMatrixMultiplyDoubleVariant0Contiguous(left, leftRowStride, leftColumnCount,
                                                          leftRowCount, right, rightRowStride,
                                                          rightColumnCount, rightRowCount, dst,
                                                          dstRowStride);
    return SmallMatrixMultiplyDoubleVariant0Strided(left, leftRowStride, leftElementStride,
                                                   leftColumnCount, leftRowCount, right,
                                                   rightRowStride, rightElementStride,
                                                   rightColumnCount, rightRowCount, dst,
                                                   dstRowStride, dstElementStride);
}
