// Operation 0: fills an array of single-precision matrices with identities.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"

using namespace smallmatrix;

SmallMatrixStatus SmallMatrixLoadIdentityFloatVariant0(float* dst, int matrixStride, int rowStride,
                                                       int elementStride, int columnCount,
                                                       int rowCount, int matrixCount)
{
    if (dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (matrixCount <= 0)
        return SM_ERR_COUNT;
    if (GroupSizeBad(columnCount, rowCount, matrixCount))
        return SM_ERR_SIZE;
    if (StrideBad(matrixStride, 4) || StrideBad(rowStride, 4) || StrideBad(elementStride, 4))
        return SM_ERR_STRIDE;

    // The order of the writes is fixed (each row cleared, then its diagonal
    // element set), so coinciding elements end with the last value written.
    for (int m = 0; m < matrixCount; ++m)
    {
        float* matrix = At(dst, static_cast<std::ptrdiff_t>(m) * matrixStride);
        for (int r = 0; r < rowCount; ++r)
        {
            for (int c = 0; c < columnCount; ++c)
                *Elem(matrix, r, c, rowStride, elementStride) = 0.0f;
            if (r < columnCount)
                *Elem(matrix, r, r, rowStride, elementStride) = 1.0f;
        }
    }
    return SM_OK;
}
