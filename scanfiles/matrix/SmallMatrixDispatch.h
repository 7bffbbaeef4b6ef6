// Dispatch machinery of the small-matrix routines: the variant index, the
// table of implementation entries, and the entries and workers of variant 0.
//
// Every operation in SmallMatrix.h reads SmallMatrixVariantIndex and calls
// the entry held in its row of SmallMatrixDispatchTable for that variant.
// An entry checks the arguments and then either does the work itself or
// calls one of two workers: the Contiguous one when every element stride
// equals the element size, the Strided one otherwise.
#pragma once

#include "SmallMatrix.h"

#include <atomic>

// Selects the column of SmallMatrixDispatchTable (0 to 3).  Starts at 0 and is
// written only by SmallMatrixSetCpuType and SmallMatrixInitDispatch.
extern std::atomic<int> SmallMatrixVariantIndex;

// Width of every row in SmallMatrixDispatchRows, so a variant index used as a subscript must stay
// below it: a built-in array lookup has no bounds check. If this grows, each row needs a further
// initializer as well, because aggregate initialization sets omitted function pointers to null and
// the compiler accepts that.
inline constexpr int SmallMatrixVariantCount = 4;

// Entry signatures, one per operation.
using SmallMatrixLoadIdentityFloatFn = SmallMatrixStatus (*)(float*, int, int, int, int, int, int);
using SmallMatrixDeterminantFloatFn = SmallMatrixStatus (*)(const float*, int, int, int, float*,
                                                            float*);
using SmallMatrixTransposeFloatFn = SmallMatrixStatus (*)(const float*, int, int, int, int, float*,
                                                          int, int);
using SmallMatrixInvertFloatFn = SmallMatrixStatus (*)(const float*, int, int, float*, float*, int,
                                                       int, int);
using SmallMatrixMultiplyFloatFn = SmallMatrixStatus (*)(const float*, int, int, int, int,
                                                         const float*, int, int, int, int, float*,
                                                         int, int);
using SmallMatrixVectorMultiplyFloatFn = SmallMatrixStatus (*)(const float*, int, int, int, int,
                                                               const float*, int, int, float*, int);
using SmallVectorCrossProductDoubleFn = SmallMatrixStatus (*)(const double*, int, const double*,
                                                              int, double*, int);
using SmallVectorNormDoubleFn = SmallMatrixStatus (*)(const double*, int, double*, int);
using SmallMatrixInvertDoubleFn = SmallMatrixStatus (*)(const double*, int, int, double*, double*,
                                                        int, int, int);
using SmallMatrixMultiplyDoubleFn = SmallMatrixStatus (*)(const double*, int, int, int, int,
                                                          const double*, int, int, int, int,
                                                          double*, int, int);
using SmallVectorCopyFloatFn = SmallMatrixStatus (*)(const float*, float*, int);
using SmallVectorCopyDoubleFn = SmallMatrixStatus (*)(const double*, double*, int);
using SmallVectorSubtractDoubleFn = SmallMatrixStatus (*)(const double*, const double*, double*,
                                                          int);
using SmallVectorFillDoubleFn = SmallMatrixStatus (*)(double, double*, int);
using SmallVectorDivideScalarDoubleFn = SmallMatrixStatus (*)(double, double*, int);
using SmallVectorFillFloatFn = SmallMatrixStatus (*)(float, float*, int);

// Sixteen rows in the order of the operation numbers, each with one cell per
// variant.  Complete before the first call; never changes.
struct SmallMatrixDispatchRows
{
    // All six integers share one type, so swapped arguments compile silently. The variant 0 entry
    // takes its strides from the outermost to the innermost (matrix, row, element), but its counts
    // the other way round (columns, rows, matrices).
    SmallMatrixLoadIdentityFloatFn loadIdentityFloat[SmallMatrixVariantCount];         // 0
    // The two trailing float pointers are the work buffer and then the result; exchanging them
    // still compiles. Elimination at order 7 needs 49 floats plus 7 row indices of 4 bytes each,
    // which is 224 bytes or 56 floats.
    SmallMatrixDeterminantFloatFn determinantFloat[SmallMatrixVariantCount];           // 1
    // The counts describe the source, column count first. The destination gets strides but no
    // counts, since its shape is the source's with rows and columns exchanged: 2 rows of 3 become
    // 3 rows of 2.
    SmallMatrixTransposeFloatFn transposeFloat[SmallMatrixVariantCount];               // 2
    // The order comes last here, after the destination strides, while the determinant takes it
    // directly after the source strides. The workers of this operation also take it early, so an
    // entry can't forward its arguments in the order it received them.
    SmallMatrixInvertFloatFn invertFloat[SmallMatrixVariantCount];                     // 3
    // Each operand brings a pointer, two strides and two counts, with columns before rows. No
    // destination counts are passed because the operands fix them: 2 rows by 3 columns times 3
    // rows by 4 columns gives 2 rows by 4 columns, so the left column count has to match the right
    // row count.
    SmallMatrixMultiplyFloatFn multiplyFloat[SmallMatrixVariantCount];                 // 4
    // The vector has one stride and a length, the result only a stride. Its length follows from
    // the matrix: one element per matrix row, while the vector supplies one element per matrix
    // column.
    SmallMatrixVectorMultiplyFloatFn vectorMultiplyFloat[SmallMatrixVariantCount];     // 5
    // No length is passed because a cross product is defined on three elements. Each stride
    // directly follows the pointer it belongs to.
    SmallVectorCrossProductDoubleFn crossProductDouble[SmallMatrixVariantCount];       // 6
    SmallVectorNormDoubleFn normDouble[SmallMatrixVariantCount];                       // 7
    // The row indices in the work buffer stay 32 bits wide although the cells are doubles, so an
    // odd order ends in half a double. Order 5 takes 25 * 8 + 5 * 4 = 220 bytes; 27 doubles hold
    // only 216, so the caller has to supply 28.
    SmallMatrixInvertDoubleFn invertDouble[SmallMatrixVariantCount];                   // 8
    SmallMatrixMultiplyDoubleFn multiplyDouble[SmallMatrixVariantCount];               // 9
    // From this row to the last the signatures carry no stride, so elements are adjacent and there
    // is no contiguous or strided case to choose between.
    SmallVectorCopyFloatFn copyFloat[SmallMatrixVariantCount];                         // 10
    SmallVectorCopyDoubleFn copyDouble[SmallMatrixVariantCount];                       // 11
    SmallVectorSubtractDoubleFn subtractDouble[SmallMatrixVariantCount];               // 12
    SmallVectorFillDoubleFn fillDouble[SmallMatrixVariantCount];                       // 13
    // This row has the same function pointer type as fillDouble: a double, a double pointer and an
    // int. An entry placed in the wrong one of the two rows therefore compiles, and the vector
    // would be overwritten with the scalar instead of divided by it.
    SmallVectorDivideScalarDoubleFn divideScalarDouble[SmallMatrixVariantCount];       // 14
    SmallVectorFillFloatFn fillFloat[SmallMatrixVariantCount];                         // 15
};

// The extern is needed because a namespace-scope const object otherwise has internal linkage in
// C++. Being constant, the table can be read by several threads without a lock; only the index
// that selects the column is atomic. A cell may hold an entry named for another variant, so the
// column number alone doesn't tell which function runs.
extern const SmallMatrixDispatchRows SmallMatrixDispatchTable;

// ---- Variant 0: entries and workers --------------------------------------
// Workers are called only with arguments that passed their entry's checks.

// 0
SmallMatrixStatus SmallMatrixLoadIdentityFloatVariant0(float* dst, int matrixStride, int rowStride,
                                                       int elementStride, int columnCount,
                                                       int rowCount, int matrixCount);

// 1
SmallMatrixStatus SmallMatrixDeterminantFloatVariant0(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result);
// The element stride is dropped because the entry has already found it equal to sizeof(float). The
// row stride stays, since contiguous refers to the elements within a row: rows of 3 floats may
// start 12 bytes apart, or 16 with padding.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant0Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result);
// Traced through the shared elimination, the order 2 matrix with rows (0, 2) and (3, 4) first
// selects 3 as pivot, which exchanges two positions and makes the sign -1. The multiplier for the
// other row is 0 / 3 = 0, so its last cell stays 2. The determinant is 3 * (2 * -1) = -6. Without
// the sign change at each exchange it would come out as 6.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant0Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result);

// 2
SmallMatrixStatus SmallMatrixTransposeFloatVariant0(const float* src, int srcRowStride,
                                                    int srcElementStride, int columnCount,
                                                    int rowCount, float* dst, int dstRowStride,
                                                    int dstElementStride);
// Chosen only when source and destination both have adjacent elements. A packed source written to
// a spaced destination goes to the strided worker, which is why that one takes both element
// strides.
SmallMatrixStatus SmallMatrixTransposeFloatVariant0Contiguous(const float* src, int srcRowStride,
                                                              int columnCount, int rowCount,
                                                              float* dst, int dstRowStride);
// Strides are compared with the element size, so they count bytes, not floats. With a row stride
// of 32 and an element stride of 8, the element in row 1, column 2 lies 32 + 2 * 8 = 48 bytes from
// the start.
SmallMatrixStatus SmallMatrixTransposeFloatVariant0Strided(const float* src, int srcRowStride,
                                                           int srcElementStride, int columnCount,
                                                           int rowCount, float* dst,
                                                           int dstRowStride, int dstElementStride);

// 3
SmallMatrixStatus SmallMatrixInvertFloatVariant0(const float* src, int srcRowStride,
                                                 int srcElementStride, float* work, float* dst,
                                                 int dstRowStride, int dstElementStride,
                                                 int order);
// The order moves from the end of the entry's list to the place before the work buffer. The work
// and destination pointers have the same type, so only their position tells them apart.
SmallMatrixStatus SmallMatrixInvertFloatVariant0Contiguous(const float* src, int srcRowStride,
                                                           int order, float* work, float* dst,
                                                           int dstRowStride);
// The shared elimination doesn't store zeros below a pivot: its inner loop starts one column to
// the right, so the cells under the pivot keep old values. Code that goes on from the eliminated
// matrix must treat them as zero without reading them, and must reach rows through the position
// list, because rows stay where they were loaded.
SmallMatrixStatus SmallMatrixInvertFloatVariant0Strided(const float* src, int srcRowStride,
                                                        int srcElementStride, int order,
                                                        float* work, float* dst, int dstRowStride,
                                                        int dstElementStride);

// 4
SmallMatrixStatus SmallMatrixMultiplyFloatVariant0(const float* left, int leftRowStride,
                                                   int leftElementStride, int leftColumnCount,
                                                   int leftRowCount, const float* right,
                                                   int rightRowStride, int rightElementStride,
                                                   int rightColumnCount, int rightRowCount,
                                                   float* dst, int dstRowStride,
                                                   int dstElementStride);
// All three element strides are gone, so a single spaced matrix among left, right and destination
// is enough to send the call to the strided worker. The three row strides remain independent of
// each other.
SmallMatrixStatus SmallMatrixMultiplyFloatVariant0Contiguous(const float* left, int leftRowStride,
                                                             int leftColumnCount, int leftRowCount,
                                                             const float* right,
                                                             int rightRowStride,
                                                             int rightColumnCount,
                                                             int rightRowCount, float* dst,
                                                             int dstRowStride);
// Every stride here is an int next to other ints, so a call must keep the sequence row stride,
// element stride, columns, rows for each operand. The destination ends after its two strides.
SmallMatrixStatus SmallMatrixMultiplyFloatVariant0Strided(
    const float* left, int leftRowStride, int leftElementStride, int leftColumnCount,
    int leftRowCount, const float* right, int rightRowStride, int rightElementStride,
    int rightColumnCount, int rightRowCount, float* dst, int dstRowStride, int dstElementStride);

// 5
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0(const float* matrix, int matrixRowStride,
                                                         int matrixElementStride, int columnCount,
                                                         int rowCount, const float* vector,
                                                         int vectorStride, int vectorLength,
                                                         float* result, int resultStride);
// Requires the vector and the result to be packed as well as the matrix rows. Taking one column of
// a larger matrix as the vector gives it a stride of a whole row, which leads to the strided
// worker even when the matrix itself is contiguous.
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0Contiguous(
    const float* matrix, int matrixRowStride, int columnCount, int rowCount, const float* vector,
    int vectorLength, float* result);
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant0Strided(
    const float* matrix, int matrixRowStride, int matrixElementStride, int columnCount,
    int rowCount, const float* vector, int vectorStride, int vectorLength, float* result,
    int resultStride);

// 6
SmallMatrixStatus SmallVectorCrossProductDoubleVariant0(const double* left, int leftStride,
                                                        const double* right, int rightStride,
                                                        double* dst, int dstStride);
// Needs neither strides nor a length, as it works on three adjacent doubles per vector. For (1, 2,
// 3) and (4, 5, 6) the components are 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3. Exchanging
// left and right negates all of them.
SmallMatrixStatus SmallVectorCrossProductDoubleVariant0Contiguous(const double* left,
                                                                  const double* right,
                                                                  double* dst);
SmallMatrixStatus SmallVectorCrossProductDoubleVariant0Strided(const double* left, int leftStride,
                                                               const double* right,
                                                               int rightStride, double* dst,
                                                               int dstStride);

// 7
SmallMatrixStatus SmallVectorNormDoubleVariant0(const double* src, int srcStride, double* result,
                                                int length);
// The result is a single double behind a pointer, because the return value is taken by the status.
// It stands before the length, unlike the copy and fill operations, where the length follows the
// destination array.
SmallMatrixStatus SmallVectorNormDoubleVariant0Contiguous(const double* src, double* result,
                                                          int length);
SmallMatrixStatus SmallVectorNormDoubleVariant0Strided(const double* src, int srcStride,
                                                       double* result, int length);

// ---- Vector-unit variants of operation 1 ---------------------------------
// Single-precision arithmetic throughout.  Orders 3 to 6: the contiguous
// workers of variants 1 and 2 call the fixed-size kernels below, the other
// workers expand along the last row as variant 0 does.  Other orders: the
// same elimination as variant 0; where it finds a pivot too small the
// contiguous workers of variants 1 and 2 report SM_ERR_SINGULAR (the result
// is 0 either way).

SmallMatrixStatus SmallMatrixDeterminantFloatVariant1(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result);
// Status and result have to be read together: a pivot that is too small yields 0 with
// SM_ERR_SINGULAR from elimination, while orders 3 to 6 run through kernels that don't judge
// singularity. A singular matrix of order 4 and one of order 7 can thus return different statuses.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result);
// A matrix can get a different status here than in the contiguous worker, since only that one
// reports a singular matrix. Callers that switch between packed and spaced storage can't rely on
// the status alone to detect a zero determinant.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result);
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result);
// Follows the same split by order as the contiguous worker of variant 1 but calls the variant 2
// kernels. A change to one set of kernels doesn't reach the other, so both need the same edit if
// their results are to stay alike.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result);
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result);
SmallMatrixStatus SmallMatrixDeterminantFloatVariant3(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result);
// Unlike its counterparts in variants 1 and 2, this worker uses the expansion along the last row
// for orders 3 to 6 and doesn't report SM_ERR_SINGULAR. Moving from variant 2 to 3 can therefore
// change the last digits and the status for the same packed matrix.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant3Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result);
SmallMatrixStatus SmallMatrixDeterminantFloatVariant3Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result);

// Fixed-size determinant kernels: a square matrix of order 3 to 6 whose rows
// are contiguous, expanded along the first row with minors built from the
// last rows up, carried in double and rounded to single precision once.  No
// test; always SM_OK.  Variants 1 and 2 each have their own copy.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size3(const float* src, int srcRowStride,
                                                           float* result);
// Building from the bottom lets larger minors reuse smaller ones: six 2x2 minors from the last two
// rows, four 3x3 minors from the last three, then one sum along the first row. The product of two
// floats is exact in double (24 + 24 bits fit in 53), so rounding starts with the sums and the
// third factor.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size4(const float* src, int srcRowStride,
                                                           float* result);
// The distinct minors number ten of size 2, ten of size 3 and five of size 4, one for each choice
// of columns. No work buffer is passed, so the caller's buffer plays no part in this path.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size5(const float* src, int srcRowStride,
                                                           float* result);
// The largest size is still well inside the range of double: six factors near 3.4e38 multiply to
// about 1.5e231, and even the 720 terms of the full expansion don't bring the sum near 1.8e308.
// Only the final rounding to float can overflow.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant1Size6(const float* src, int srcRowStride,
                                                           float* result);
// Because double carries the sum, a diagonal of three values 1e13 reaches 1e39 without trouble and
// becomes infinite only when rounded to float. In the other direction, a tiny nonzero determinant
// isn't replaced by 0 through a pivot threshold, as elimination would do.
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size3(const float* src, int srcRowStride,
                                                           float* result);
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size4(const float* src, int srcRowStride,
                                                           float* result);
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size5(const float* src, int srcRowStride,
                                                           float* result);
SmallMatrixStatus SmallMatrixDeterminantFloatVariant2Size6(const float* src, int srcRowStride,
                                                           float* result);

// ---- Single-precision variant of operations 4 and 5 ----------------------
// Every product and every partial sum rounded to single precision, on the
// same paths and in the same order as variant 0.  Variants 2 and 3 compute
// the same values, so their cells hold these entries too.

SmallMatrixStatus SmallMatrixMultiplyFloatVariant1(const float* left, int leftRowStride,
                                                   int leftElementStride, int leftColumnCount,
                                                   int leftRowCount, const float* right,
                                                   int rightRowStride, int rightElementStride,
                                                   int rightColumnCount, int rightRowCount,
                                                   float* dst, int dstRowStride,
                                                   int dstElementStride);
// Rounding every partial sum makes the order of addition part of the result. Adding 16777216 + 1 +
// 1 from left to right in float stays at 16777216, whereas 1 + 1 + 16777216 gives 16777218.
// Reordering the loop or keeping the sum in double would change the values returned.
SmallMatrixStatus SmallMatrixMultiplyFloatVariant1Contiguous(const float* left, int leftRowStride,
                                                             int leftColumnCount, int leftRowCount,
                                                             const float* right,
                                                             int rightRowStride,
                                                             int rightColumnCount,
                                                             int rightRowCount, float* dst,
                                                             int dstRowStride);
// Adds in the same sequence as the contiguous worker's path in variant 0 terms, so spacing out the
// elements isn't meant to alter the sum. Keep the rounding after each product as well as after
// each addition; a fused multiply-add would skip the first.
SmallMatrixStatus SmallMatrixMultiplyFloatVariant1Strided(
    const float* left, int leftRowStride, int leftElementStride, int leftColumnCount,
    int leftRowCount, const float* right, int rightRowStride, int rightElementStride,
    int rightColumnCount, int rightRowCount, float* dst, int dstRowStride, int dstElementStride);

// Serves three columns of the table, so a change here affects variants 1, 2 and 3 together.
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant1(const float* matrix, int matrixRowStride,
                                                         int matrixElementStride, int columnCount,
                                                         int rowCount, const float* vector,
                                                         int vectorStride, int vectorLength,
                                                         float* result, int resultStride);
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant1Contiguous(
    const float* matrix, int matrixRowStride, int columnCount, int rowCount, const float* vector,
    int vectorLength, float* result);
// Takes three separate element strides, for the matrix, the vector and the result, since any one
// of them differing from sizeof(float) brings the call here.
SmallMatrixStatus SmallMatrixVectorMultiplyFloatVariant1Strided(
    const float* matrix, int matrixRowStride, int matrixElementStride, int columnCount,
    int rowCount, const float* vector, int vectorStride, int vectorLength, float* result,
    int resultStride);

// ---- Vector-unit variants of operations 6 and 7 --------------------------
// The cross product of variants 2 and 3 rounds each product to double; the
// norm of variants 2 and 3 sums squares in plain double (so squares can
// overflow or vanish) and, in its contiguous worker, in partial sums.  The
// norm of variant 1 gives variant 0's values.

SmallMatrixStatus SmallVectorCrossProductDoubleVariant2(const double* left, int leftStride,
                                                        const double* right, int rightStride,
                                                        double* dst, int dstStride);
// With equal vectors each component subtracts two identical rounded products, so finite products
// give exactly 0. If only one product were rounded, as in a fused multiply-add, a small remainder
// could be left. If both products overflow with the same sign, infinity minus infinity gives NaN.
SmallMatrixStatus SmallVectorCrossProductDoubleVariant2Contiguous(const double* left,
                                                                  const double* right,
                                                                  double* dst);
SmallMatrixStatus SmallVectorCrossProductDoubleVariant2Strided(const double* left, int leftStride,
                                                               const double* right,
                                                               int rightStride, double* dst,
                                                               int dstStride);
SmallMatrixStatus SmallVectorCrossProductDoubleVariant3(const double* left, int leftStride,
                                                        const double* right, int rightStride,
                                                        double* dst, int dstStride);
SmallMatrixStatus SmallVectorCrossProductDoubleVariant3Contiguous(const double* left,
                                                                  const double* right,
                                                                  double* dst);

SmallMatrixStatus SmallVectorNormDoubleVariant1(const double* src, int srcStride, double* result,
                                                int length);
// Has to keep matching variant 0 value for value, so the plain sum of squares used by variants 2
// and 3 can't be substituted here.
SmallMatrixStatus SmallVectorNormDoubleVariant1Contiguous(const double* src, double* result,
                                                          int length);
SmallMatrixStatus SmallVectorNormDoubleVariant1Strided(const double* src, int srcStride,
                                                       double* result, int length);
SmallMatrixStatus SmallVectorNormDoubleVariant2(const double* src, int srcStride, double* result,
                                                int length);
// The vector (3e200, 4e200) has norm 5e200, but its squares exceed the range of double and the sum
// becomes infinite. With (3e-200, 4e-200) both squares vanish and the norm is 0 instead of 5e-200.
SmallMatrixStatus SmallVectorNormDoubleVariant2Contiguous(const double* src, double* result,
                                                          int length);
// Sums without the partial sums of the contiguous worker, so the additions are grouped differently
// and the last digits may differ for the same values stored with another stride.
SmallMatrixStatus SmallVectorNormDoubleVariant2Strided(const double* src, int srcStride,
                                                       double* result, int length);
SmallMatrixStatus SmallVectorNormDoubleVariant3(const double* src, int srcStride, double* result,
                                                int length);
// Partial sums mean that the grouping of the additions depends on the element positions, so
// reordering a packed vector may change the last digit of its norm.
SmallMatrixStatus SmallVectorNormDoubleVariant3Contiguous(const double* src, double* result,
                                                          int length);
SmallMatrixStatus SmallVectorNormDoubleVariant3Strided(const double* src, int srcStride,
                                                       double* result, int length);

// 8
SmallMatrixStatus SmallMatrixInvertDoubleVariant0(const double* src, int srcRowStride,
                                                  int srcElementStride, double* work, double* dst,
                                                  int dstRowStride, int dstElementStride,
                                                  int order);
// For double cells the shared elimination rounds nothing further when it stores them; in the float
// inverse the same store narrows from double to float at every step.
SmallMatrixStatus SmallMatrixInvertDoubleVariant0Contiguous(const double* src, int srcRowStride,
                                                            int order, double* work, double* dst,
                                                            int dstRowStride);
SmallMatrixStatus SmallMatrixInvertDoubleVariant0Strided(const double* src, int srcRowStride,
                                                         int srcElementStride, int order,
                                                         double* work, double* dst,
                                                         int dstRowStride, int dstElementStride);

// 9
SmallMatrixStatus SmallMatrixMultiplyDoubleVariant0(const double* left, int leftRowStride,
                                                    int leftElementStride, int leftColumnCount,
                                                    int leftRowCount, const double* right,
                                                    int rightRowStride, int rightElementStride,
                                                    int rightColumnCount, int rightRowCount,
                                                    double* dst, int dstRowStride,
                                                    int dstElementStride);
// Same argument sequence as the float worker, but contiguous now means an element stride of 8
// bytes instead of 4.
SmallMatrixStatus SmallMatrixMultiplyDoubleVariant0Contiguous(
    const double* left, int leftRowStride, int leftColumnCount, int leftRowCount,
    const double* right, int rightRowStride, int rightColumnCount, int rightRowCount, double* dst,
    int dstRowStride);
SmallMatrixStatus SmallMatrixMultiplyDoubleVariant0Strided(
    const double* left, int leftRowStride, int leftElementStride, int leftColumnCount,
    int leftRowCount, const double* right, int rightRowStride, int rightElementStride,
    int rightColumnCount, int rightRowCount, double* dst, int dstRowStride, int dstElementStride);

// 10 to 15
SmallMatrixStatus SmallVectorCopyFloatVariant0(const float* src, float* dst, int length);
SmallMatrixStatus SmallVectorCopyDoubleVariant0(const double* src, double* dst, int length);
// The value to subtract comes first, the reverse of how the difference is written: a subtrahend of
// 2 and a minuend of 5 give 3. Both are pointers to const double, so exchanging them compiles and
// flips the sign of every element.
SmallMatrixStatus SmallVectorSubtractDoubleVariant0(const double* subtrahend,
                                                    const double* minuend, double* dst,
                                                    int length);
SmallMatrixStatus SmallVectorFillDoubleVariant0(double value, double* dst, int length);
// Works in place: the one array is both input and output, so a caller that still needs the
// original values has to copy them beforehand. The divisor comes before the vector.
SmallMatrixStatus SmallVectorDivideScalarDoubleVariant0(double divisor, double* vector,
                                                        int length);
// The value is already a float on entry, so a double argument such as 0.1 is narrowed once at the
// call and not again for each element.
SmallMatrixStatus SmallVectorFillFloatVariant0(float value, float* dst, int length);
