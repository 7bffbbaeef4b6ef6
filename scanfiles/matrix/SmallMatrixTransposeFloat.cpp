// Operation 2: transpose of a single-precision matrix into separate storage.
// Elements travel as bit patterns, never through arithmetic.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"

using namespace smallmatrix;

namespace
{

// Square orders 3 to 6: destination row by destination row, each element
// read just before it is written.
template <int N>
void TransposeSquare(const float* src, int srcRowStride, int srcElementStride, float* dst,
                     int dstRowStride, int dstElementStride)
{
    // Elem takes the row index before the column index, so source row i, column j lands in
    // destination row j, column i. The two blocks must not overlap: with dst equal to src, storing
    // (0,1) would destroy the value that (1,0) still has to receive.
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
            MoveBits(Elem(dst, j, i, dstRowStride, dstElementStride),
                     Elem(src, i, j, srcRowStride, srcElementStride));
}

// Shared worker behind the contiguous and strided entry points; it validates nothing itself.
// columnCount and rowCount describe the source, so the destination has columnCount rows of
// rowCount elements. For a source of 2 rows and 3 columns, the element at row 1, column 2 goes to
// row 2, column 1 of a 3 by 2 result.
SmallMatrixStatus Transpose(const float* src, int srcRowStride, int srcElementStride,
                            int columnCount, int rowCount, float* dst, int dstRowStride,
                            int dstElementStride)
{
    if (columnCount == rowCount)
    {
        switch (columnCount)
        {
        case 3:
            TransposeSquare<3>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                               dstElementStride);
            return SM_OK;
        case 4:
            TransposeSquare<4>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                               dstElementStride);
            return SM_OK;
        case 5:
            TransposeSquare<5>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                               dstElementStride);
            return SM_OK;
        case 6:
            TransposeSquare<6>(src, srcRowStride, srcElementStride, dst, dstRowStride,
                               dstElementStride);
            return SM_OK;
        // Square orders outside 3 to 6 only leave the switch here and are then handled by the
        // general loops below.
        default:
            break;
        }
    }
    // Every other shape: source row by source row.
    for (int i = 0; i < rowCount; ++i)
        for (int j = 0; j < columnCount; ++j)
            MoveBits(Elem(dst, j, i, dstRowStride, dstElementStride),
                     Elem(src, i, j, srcRowStride, srcElementStride));
    // The copy has no failure path, so error codes come only from the checks in
    // SmallMatrixTransposeFloatVariant0.
    return SM_OK;
}

} // namespace

// Contiguous refers to the elements within a row: both element strides are fixed at 4 bytes, while
// the row strides stay free. Three columns with a row stride of 16 therefore leave 4 unused bytes
// after each row.
SmallMatrixStatus SmallMatrixTransposeFloatVariant0Contiguous(const float* src, int srcRowStride,
                                                              int columnCount, int rowCount,
                                                              float* dst, int dstRowStride)
{
    return Transpose(src, srcRowStride, 4, columnCount, rowCount, dst, dstRowStride, 4);
}

SmallMatrixStatus SmallMatrixTransposeFloatVariant0Strided(const float* src, int srcRowStride,
                                                           int srcElementStride, int columnCount,
                                                           int rowCount, float* dst,
                                                           int dstRowStride, int dstElementStride)
{
    return Transpose(src, srcRowStride, srcElementStride, columnCount, rowCount, dst,
                     dstRowStride, dstElementStride);
}

// Checked entry point. The first failing test decides the status: pointers, then size, then source
// strides, then destination strides. Nothing is written to dst unless all of them pass.
SmallMatrixStatus SmallMatrixTransposeFloatVariant0(const float* src, int srcRowStride,
                                                    int srcElementStride, int columnCount,
                                                    int rowCount, float* dst, int dstRowStride,
                                                    int dstElementStride)
{
    if (src == nullptr || dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (GroupSizeBad(columnCount, rowCount))
        return SM_ERR_SIZE;
    if (StrideBad(srcRowStride, 4) || StrideBad(srcElementStride, 4))
        return SM_ERR_STRIDE;
    if (StrideBad(dstRowStride, 4) || StrideBad(dstElementStride, 4))
        return SM_ERR_STRIDE;
    // Both element strides must be 4 to take this route; a packed source with a destination
    // element stride of 8 goes to the strided function. Either way the same worker runs, so the
    // choice does not change the stored values.
    if (srcElementStride == 4 && dstElementStride == 4)
        return SmallMatrixTransposeFloatVariant0Contiguous(src, srcRowStride, columnCount,
                                                           rowCount, dst, dstRowStride);
    return SmallMatrixTransposeFloatVariant0Strided(src, srcRowStride, srcElementStride,
                                                    columnCount, rowCount, dst, dstRowStride,
                                                    dstElementStride);
}
