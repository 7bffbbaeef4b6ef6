// Operation 1: determinant of a square single-precision matrix.
//
// Orders 3 to 6: cofactor expansion along the last row, no test of any kind.
// Other orders: row-pivoted elimination in the caller's work buffer, where a
// pivot below the threshold makes the determinant exactly 0.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"
#include "SmallMatrixDeterminantImpl.h"
#include "SmallMatrixEliminationImpl.h"

using namespace smallmatrix;

namespace
{

// The limit is a fixed size, about 1.19e-7, and does not scale with the matrix. A diagonal matrix
// of order 2 with entries 1e-8 therefore gives 0, not 1e-16. Orders 3 to 6 never compare against
// it.
constexpr double kPivotThreshold = kDeterminantThreshold;

// General method.  The result holds the running product, rounded to single
// precision after every column, and is written before the source is read.
SmallMatrixStatus DeterminantByElimination(const float* src, int srcRowStride,
                                           int srcElementStride, int n, float* work,
                                           float* result)
{
    *result = 1.0f;
    // Kept apart from the running product in the result and multiplied in only with the last
    // pivot.
    double sign = 1.0;
    EliminationBuffer<float> buffer(work, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            MoveBits(&buffer.Cell(r, c), Elem(src, r, c, srcRowStride, srcElementStride));
    // Rows are addressed through Position from here on, so the positions must be set before the
    // first pivot search.
    buffer.ResetPositions();

    // Stops before the last column, which has no rows below it. Order 1 skips the loop and uses
    // only the final pivot. For rows (0, 2) and (3, 4), pivoting on row 1 flips the sign, the
    // product becomes 3, the last pivot is 2, and the result is 3 * (2 * -1) = -6.
    for (int i = 0; i < n - 1; ++i)
    {
        if (buffer.SelectPivot(i, n))
            sign = -sign;
        const double pivot = buffer.Cell(buffer.Position(i), i);
        // The negated comparison also catches a NaN pivot, which would pass a plain "less than"
        // test. A pivot of exactly 2^-23 is accepted here.
        if (!(Abs(pivot) >= kPivotThreshold))
        {
            *result = 0.0f;
            // A failed pivot is not an error in this variant: the caller sees SM_OK and a
            // determinant of 0.
            return SM_OK;
        }
        buffer.EliminateBelow(i, n, pivot);
        *result = static_cast<float>(static_cast<double>(*result) * pivot);
    }
    const double last = buffer.Cell(buffer.Position(n - 1), n - 1);
    // Stricter than the test in the loop: a last pivot of exactly 2^-23 gives 0. A NaN also falls
    // to the else branch.
    if (Abs(last) > kPivotThreshold)
        *result = static_cast<float>(static_cast<double>(*result) * (last * sign));
    else
        *result = 0.0f;
    return SM_OK;
}

// The closed forms carry double intermediates and round once, at the cast. They leave the work
// buffer untouched.
SmallMatrixStatus Determinant(const float* src, int srcRowStride, int srcElementStride, int order,
                              float* work, float* result)
{
    switch (order)
    {
    case 3:
        *result = static_cast<float>(DeterminantClosed<double, 3>(src, srcRowStride, srcElementStride));
        return SM_OK;
    case 4:
        *result = static_cast<float>(DeterminantClosed<double, 4>(src, srcRowStride, srcElementStride));
        return SM_OK;
    case 5:
        *result = static_cast<float>(DeterminantClosed<double, 5>(src, srcRowStride, srcElementStride));
        return SM_OK;
    case 6:
        *result = static_cast<float>(DeterminantClosed<double, 6>(src, srcRowStride, srcElementStride));
        return SM_OK;
    // Takes orders 1 and 2 as well as 7 and up.
    default:
        return DeterminantByElimination(src, srcRowStride, srcElementStride, order, work, result);
    }
}

} // namespace

SmallMatrixStatus SmallMatrixDeterminantFloatVariant0Contiguous(const float* src, int srcRowStride,
                                                                int order, float* work,
                                                                float* result)
{
    return Determinant(src, srcRowStride, 4, order, work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant0Strided(const float* src, int srcRowStride,
                                                             int srcElementStride, int order,
                                                             float* work, float* result)
{
    return Determinant(src, srcRowStride, srcElementStride, order, work, result);
}

SmallMatrixStatus SmallMatrixDeterminantFloatVariant0(const float* src, int srcRowStride,
                                                      int srcElementStride, int order, float* work,
                                                      float* result)
{
    // The work buffer is required for every order, even those that do not use it. A failed check
    // returns before the result is written.
    if (src == nullptr || work == nullptr || result == nullptr)
        return SM_ERR_NULL_PTR;
    if (order <= 0)
        return SM_ERR_SIZE;
    if (StrideBad(srcRowStride, 4) || StrideBad(srcElementStride, 4))
        return SM_ERR_STRIDE;
    // Strides count bytes, so 4 means adjacent floats. Both paths reach the same code with the
    // same values.
    if (srcElementStride == 4)
        return SmallMatrixDeterminantFloatVariant0Contiguous(src, srcRowStride, order, work,
                                                             result);
    return SmallMatrixDeterminantFloatVariant0Strided(src, srcRowStride, srcElementStride, order,
                                                      work, result);
}
