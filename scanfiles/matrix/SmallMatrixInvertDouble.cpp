// Operation 8: inverse of a square double-precision matrix.
#include "SmallMatrixDispatch.h"
#include "SmallMatrixInvertImpl.h"

using namespace smallmatrix;

namespace
{
// Absolute singularity threshold: 2^-52.
constexpr double kSingularThreshold = 0x1p-52;
} // namespace

// Fixes both element strides at 8, the size of a double, so columns must be packed, while rows may
// still be padded through the row strides. It tests no arguments itself and relies on InvertChecks
// having passed in the entry.
SmallMatrixStatus SmallMatrixInvertDoubleVariant0Contiguous(const double* src, int srcRowStride,
                                                          int order, double* work, double* dst,
                                                          int dstRowStride)
{
    return InvertWorker(src, srcRowStride, 8, order, work, dst, dstRowStride, 8,
                        kSingularThreshold);
}

SmallMatrixStatus SmallMatrixInvertDoubleVariant0Strided(const double* src, int srcRowStride,
                                                       int srcElementStride, int order,
                                                       double* work, double* dst, int dstRowStride,
                                                       int dstElementStride)
{
    return InvertWorker(src, srcRowStride, srcElementStride, order, work, dst, dstRowStride,
                        dstElementStride, kSingularThreshold);
}

// work must be non-null at every order, though only order 2 and orders from 7 up use it. If the
// matrix is found singular, dst keeps its old contents, because each path tests the determinant
// before its first store.
SmallMatrixStatus SmallMatrixInvertDoubleVariant0(const double* src, int srcRowStride,
                                                int srcElementStride, double* work, double* dst,
                                                int dstRowStride, int dstElementStride,
                                                int order)
{
    const SmallMatrixStatus status = InvertChecks(src, srcRowStride, srcElementStride, work, dst,
                                                  dstRowStride, dstElementStride, order);
    if (status != SM_OK)
        return status;
    // Must come before the workers: InvertWorker has no case for 1 and would fall to elimination,
    // asking for minors of order 0. The test is strict here, so |x| equal to 2^-52 is singular,
    // while a 3x3 determinant of that size is inverted.
    if (order == 1)
        return InvertOrderOne(src, dst, kSingularThreshold);
    if (srcElementStride == 8 && dstElementStride == 8)
        return SmallMatrixInvertDoubleVariant0Contiguous(src, srcRowStride, order, work, dst,
                                                        dstRowStride);
    return SmallMatrixInvertDoubleVariant0Strided(src, srcRowStride, srcElementStride, order,
                                                 work, dst, dstRowStride, dstElementStride);
}
