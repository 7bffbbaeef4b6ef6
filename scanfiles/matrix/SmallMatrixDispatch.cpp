// Dispatch stubs of the sixteen small-matrix operations, the table of their
// implementation entries and the variant index.
#include "SmallMatrixDispatch.h"

// One index serves all operations and all threads, so a change affects every later call in the
// process. The constant initializer takes effect before any dynamic initialization, so a call made
// from another file's static constructor already finds variant 0.
std::atomic<int> SmallMatrixVariantIndex{0};

// Where a processor-specific version would give the same statuses and, up to
// last-bit rounding, the same values, the cells of variants 1 to 3 hold the
// variant-0 entry; the index stays 0 unless a selection routine is called.
// The determinant, the single-precision products, the cross product and the
// norm have entries of their own for the vector units; where two of those
// variants compute the same values they share one entry.  The variant-1
// cross product is the variant-0 entry itself.
const SmallMatrixDispatchRows SmallMatrixDispatchTable = {
    {SmallMatrixLoadIdentityFloatVariant0, SmallMatrixLoadIdentityFloatVariant0,
     SmallMatrixLoadIdentityFloatVariant0, SmallMatrixLoadIdentityFloatVariant0},
    {SmallMatrixDeterminantFloatVariant0, SmallMatrixDeterminantFloatVariant1,
     SmallMatrixDeterminantFloatVariant2, SmallMatrixDeterminantFloatVariant3},
    {SmallMatrixTransposeFloatVariant0, SmallMatrixTransposeFloatVariant0,
     SmallMatrixTransposeFloatVariant0, SmallMatrixTransposeFloatVariant0},
    {SmallMatrixInvertFloatVariant0, SmallMatrixInvertFloatVariant0,
     SmallMatrixInvertFloatVariant0, SmallMatrixInvertFloatVariant0},
    {SmallMatrixMultiplyFloatVariant0, SmallMatrixMultiplyFloatVariant1,
     SmallMatrixMultiplyFloatVariant1, SmallMatrixMultiplyFloatVariant1},
    {SmallMatrixVectorMultiplyFloatVariant0, SmallMatrixVectorMultiplyFloatVariant1,
     SmallMatrixVectorMultiplyFloatVariant1, SmallMatrixVectorMultiplyFloatVariant1},
    {SmallVectorCrossProductDoubleVariant0, SmallVectorCrossProductDoubleVariant0,
     SmallVectorCrossProductDoubleVariant2, SmallVectorCrossProductDoubleVariant3},
    {SmallVectorNormDoubleVariant0, SmallVectorNormDoubleVariant1, SmallVectorNormDoubleVariant2,
     SmallVectorNormDoubleVariant3},
    {SmallMatrixInvertDoubleVariant0, SmallMatrixInvertDoubleVariant0,
     SmallMatrixInvertDoubleVariant0, SmallMatrixInvertDoubleVariant0},
    {SmallMatrixMultiplyDoubleVariant0, SmallMatrixMultiplyDoubleVariant0,
     SmallMatrixMultiplyDoubleVariant0, SmallMatrixMultiplyDoubleVariant0},
    {SmallVectorCopyFloatVariant0, SmallVectorCopyFloatVariant0, SmallVectorCopyFloatVariant0,
     SmallVectorCopyFloatVariant0},
    {SmallVectorCopyDoubleVariant0, SmallVectorCopyDoubleVariant0, SmallVectorCopyDoubleVariant0,
     SmallVectorCopyDoubleVariant0},
    {SmallVectorSubtractDoubleVariant0, SmallVectorSubtractDoubleVariant0,
     SmallVectorSubtractDoubleVariant0, SmallVectorSubtractDoubleVariant0},
    {SmallVectorFillDoubleVariant0, SmallVectorFillDoubleVariant0, SmallVectorFillDoubleVariant0,
     SmallVectorFillDoubleVariant0},
    {SmallVectorDivideScalarDoubleVariant0, SmallVectorDivideScalarDoubleVariant0,
     SmallVectorDivideScalarDoubleVariant0, SmallVectorDivideScalarDoubleVariant0},
    {SmallVectorFillFloatVariant0, SmallVectorFillFloatVariant0, SmallVectorFillFloatVariant0,
     SmallVectorFillFloatVariant0},
};

namespace
{
// The index is only ever stored with values 0 to 3; the mask keeps a stray
// value from indexing outside the table.
inline int Variant()
{
    // Relaxed order is enough because the index publishes no other data: the table is constant,
    // and each value read is a complete choice by itself. The mask turns 5 into 1 and -1 into 3.
    return SmallMatrixVariantIndex.load(std::memory_order_relaxed) & 3;
}
} // namespace

// The stubs share one pattern: read the index once, pick the cell in the operation's row and pass
// the arguments on unchanged. They check nothing themselves, so the status is whatever the chosen
// entry returns.
SmallMatrixStatus SmallMatrixLoadIdentityFloat(float* dst, int matrixStride, int rowStride,
                                               int elementStride, int columnCount, int rowCount,
                                               int matrixCount)
{
    return SmallMatrixDispatchTable.loadIdentityFloat[Variant()](
        dst, matrixStride, rowStride, elementStride, columnCount, rowCount, matrixCount);
}

// The index can change the outcome here, as all four cells differ. When a pivot fails on adjacent
// elements with an order outside 3 to 6, variants 1 and 2 return SM_ERR_SINGULAR, while variants 0
// and 3 return SM_OK; the result is 0 in each case.
SmallMatrixStatus SmallMatrixDeterminantFloat(const float* src, int srcRowStride,
                                              int srcElementStride, int order, float* work,
                                              float* result)
{
    return SmallMatrixDispatchTable.determinantFloat[Variant()](src, srcRowStride,
                                                                srcElementStride, order, work,
                                                                result);
}

// The column count comes before the row count. Both are plain ints, so a call with the two
// exchanged compiles without complaint.
SmallMatrixStatus SmallMatrixTransposeFloat(const float* src, int srcRowStride,
                                            int srcElementStride, int columnCount, int rowCount,
                                            float* dst, int dstRowStride, int dstElementStride)
{
    return SmallMatrixDispatchTable.transposeFloat[Variant()](src, srcRowStride, srcElementStride,
                                                              columnCount, rowCount, dst,
                                                              dstRowStride, dstElementStride);
}

// The order is the last argument here, whereas the determinant takes it before the work buffer.
// All four cells hold one entry, so the index has no effect on this operation.
SmallMatrixStatus SmallMatrixInvertFloat(const float* src, int srcRowStride, int srcElementStride,
                                         float* work, float* dst, int dstRowStride,
                                         int dstElementStride, int order)
{
    return SmallMatrixDispatchTable.invertFloat[Variant()](src, srcRowStride, srcElementStride,
                                                           work, dst, dstRowStride,
                                                           dstElementStride, order);
}

// Variants 1 to 3 share an entry, so only the step between index 0 and a nonzero index changes the
// code that runs. Each operand's row stride and element stride precede its column and row counts.
SmallMatrixStatus SmallMatrixMultiplyFloat(const float* left, int leftRowStride,
                                           int leftElementStride, int leftColumnCount,
                                           int leftRowCount, const float* right,
                                           int rightRowStride, int rightElementStride,
                                           int rightColumnCount, int rightRowCount, float* dst,
                                           int dstRowStride, int dstElementStride)
{
    return SmallMatrixDispatchTable.multiplyFloat[Variant()](
        left, leftRowStride, leftElementStride, leftColumnCount, leftRowCount, right,
        rightRowStride, rightElementStride, rightColumnCount, rightRowCount, dst, dstRowStride,
        dstElementStride);
}

// Has the same split as the matrix product: one entry for index 0 and another for 1 to 3. The
// vector's length is passed separately from the matrix's column count.
SmallMatrixStatus SmallMatrixVectorMultiplyFloat(const float* matrix, int matrixRowStride,
                                                 int matrixElementStride, int columnCount,
                                                 int rowCount, const float* vector,
                                                 int vectorStride, int vectorLength, float* result,
                                                 int resultStride)
{
    return SmallMatrixDispatchTable.vectorMultiplyFloat[Variant()](
        matrix, matrixRowStride, matrixElementStride, columnCount, rowCount, vector, vectorStride,
        vectorLength, result, resultStride);
}

// No length is passed. Indexes 0 and 1 run the same entry, so a difference in results can only
// appear with index 2 or 3.
SmallMatrixStatus SmallVectorCrossProductDouble(const double* left, int leftStride,
                                                const double* right, int rightStride, double* dst,
                                                int dstStride)
{
    return SmallMatrixDispatchTable.crossProductDouble[Variant()](left, leftStride, right,
                                                                  rightStride, dst, dstStride);
}

// The result pointer comes before the length, unlike the copy and fill operations, which also end
// with the length but have their destination in that place. Each index has an entry of its own.
SmallMatrixStatus SmallVectorNormDouble(const double* src, int srcStride, double* result,
                                        int length)
{
    return SmallMatrixDispatchTable.normDouble[Variant()](src, srcStride, result, length);
}

// Takes its arguments in the same order as the single-precision inverse, with the order last, but
// has its own table row because the pointer types differ.
SmallMatrixStatus SmallMatrixInvertDouble(const double* src, int srcRowStride,
                                          int srcElementStride, double* work, double* dst,
                                          int dstRowStride, int dstElementStride, int order)
{
    return SmallMatrixDispatchTable.invertDouble[Variant()](src, srcRowStride, srcElementStride,
                                                            work, dst, dstRowStride,
                                                            dstElementStride, order);
}

// Unlike the single-precision product, this one runs the same entry for every index, so selecting
// a variant leaves its results unchanged.
SmallMatrixStatus SmallMatrixMultiplyDouble(const double* left, int leftRowStride,
                                            int leftElementStride, int leftColumnCount,
                                            int leftRowCount, const double* right,
                                            int rightRowStride, int rightElementStride,
                                            int rightColumnCount, int rightRowCount, double* dst,
                                            int dstRowStride, int dstElementStride)
{
    return SmallMatrixDispatchTable.multiplyDouble[Variant()](
        left, leftRowStride, leftElementStride, leftColumnCount, leftRowCount, right,
        rightRowStride, rightElementStride, rightColumnCount, rightRowCount, dst, dstRowStride,
        dstElementStride);
}

// The source comes first and the destination second, the reverse of memcpy. The const on the
// source makes the compiler catch an exchanged call only when the caller's source is itself const.
SmallMatrixStatus SmallVectorCopyFloat(const float* src, float* dst, int length)
{
    return SmallMatrixDispatchTable.copyFloat[Variant()](src, dst, length);
}

// Repeats the single-precision copy's argument order. The length is passed on as given, without
// conversion to bytes.
SmallMatrixStatus SmallVectorCopyDouble(const double* src, double* dst, int length)
{
    return SmallMatrixDispatchTable.copyDouble[Variant()](src, dst, length);
}

// The subtrahend comes before the minuend, against the usual reading order of a subtraction. Both
// have the same type, so the compiler cannot detect an exchange, which would negate the
// differences.
SmallMatrixStatus SmallVectorSubtractDouble(const double* subtrahend, const double* minuend,
                                            double* dst, int length)
{
    return SmallMatrixDispatchTable.subtractDouble[Variant()](subtrahend, minuend, dst, length);
}

// The value leads and is passed by copy, so it cannot be altered by writes to the destination.
SmallMatrixStatus SmallVectorFillDouble(double value, double* dst, int length)
{
    return SmallMatrixDispatchTable.fillDouble[Variant()](value, dst, length);
}

// Takes a single, writable vector and no separate destination, so a caller that still needs the
// original values has to copy them first.
SmallMatrixStatus SmallVectorDivideScalarDouble(double divisor, double* vector, int length)
{
    return SmallMatrixDispatchTable.divideScalarDouble[Variant()](divisor, vector, length);
}

// Has its own row beside the double fill, since a cell's function type fixes the element type. A
// double passed as the value is narrowed to float at this call, before the entry sees it.
SmallMatrixStatus SmallVectorFillFloat(float value, float* dst, int length)
{
    return SmallMatrixDispatchTable.fillFloat[Variant()](value, dst, length);
}
