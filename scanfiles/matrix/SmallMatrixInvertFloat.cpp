// Operation 3: inverse of a square single-precision matrix.
#include "SmallMatrixDispatch.h"
#include "SmallMatrixInvertImpl.h"

using namespace smallmatrix;

namespace
{
// Absolute singularity threshold: 2^-23.
constexpr double kSingularThreshold = 0x1p-23;
} // namespace

SmallMatrixStatus SmallMatrixInvertFloatVariant0Contiguous(const float* src, int srcRowStride,
                                                          int order, float* work, float* dst,
                                                          int dstRowStride)
{
    // The work cells are float, so order 2 and orders from 7 up round each value they keep there;
    // orders 3 to 6 stay in double until a result element is stored.
    return InvertWorker(src, srcRowStride, 4, order, work, dst, dstRowStride, 4,
                        kSingularThreshold);
}

SmallMatrixStatus SmallMatrixInvertFloatVariant0Strided(const float* src, int srcRowStride,
                                                       int srcElementStride, int order,
                                                       float* work, float* dst, int dstRowStride,
                                                       int dstElementStride)
{
    return InvertWorker(src, srcRowStride, srcElementStride, order, work, dst, dstRowStride,
                        dstElementStride, kSingularThreshold);
}

// The threshold is not scaled to the size of the elements. A 3x3 matrix with 0.001 on its diagonal
// has determinant 1e-9, below 2^-23 (about 1.19e-7), and is reported singular; with 0.01 the
// determinant is 1e-6 and it is inverted.
SmallMatrixStatus SmallMatrixInvertFloatVariant0(const float* src, int srcRowStride,
                                                int srcElementStride, float* work, float* dst,
                                                int dstRowStride, int dstElementStride,
                                                int order)
{
    // Argument errors win over a singular matrix, and a bad order wins over a bad stride.
    const SmallMatrixStatus status = InvertChecks(src, srcRowStride, srcElementStride, work, dst,
                                                  dstRowStride, dstElementStride, order);
    if (status != SM_OK)
        return status;
    if (order == 1)
        return InvertOrderOne(src, dst, kSingularThreshold);
    // Both strides must match, so a packed source with a spread-out destination goes to the
    // strided form. Either way InvertWorker does the arithmetic, so the choice does not change the
    // result.
    if (srcElementStride == 4 && dstElementStride == 4)
        return SmallMatrixInvertFloatVariant0Contiguous(src, srcRowStride, order, work, dst,
                                                        dstRowStride);
    return SmallMatrixInvertFloatVariant0Strided(src, srcRowStride, srcElementStride, order,
                                                 work, dst, dstRowStride, dstElementStride);
}
