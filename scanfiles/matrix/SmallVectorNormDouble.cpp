// Operation 7: Euclidean norm of a double-precision vector.
//
// One running sum of squares from +0.0, added to strictly in index order,
// at double precision with a wide exponent: squares of finite doubles stay
// finite and squares of non-zero doubles stay non-zero, so only a norm that
// itself exceeds the double range overflows.  No scaling.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"
#include "SmallMatrixWideDouble.h"

#include <cfloat>

using namespace smallmatrix;

namespace
{

double WideNorm(const double* src, int srcStride, int length)
{
    WideDouble sum;
    for (int k = 0; k < length; ++k)
    {
        const WideDouble x = WideDouble::From(*At(src, static_cast<std::ptrdiff_t>(k) * srcStride));
        sum = Add(sum, Multiply(x, x));
    }
    return SquareRoot(sum).ToDouble();
}

// Plain double arithmetic gives the same bits as the wide computation when
// every square is a normal number (or an exact zero) and the sum is finite;
// otherwise the wide computation runs.
double Norm(const double* src, int srcStride, int length)
{
    double sum = 0.0;
    for (int k = 0; k < length; ++k)
    {
        const double x = *At(src, static_cast<std::ptrdiff_t>(k) * srcStride);
        const double square = x * x;
        if (!(square >= DBL_MIN) && x != 0.0)
            return WideNorm(src, srcStride, length);
        sum += square;
    }
    if (!std::isfinite(sum))
        return WideNorm(src, srcStride, length);
    return std::sqrt(sum);
}

} // namespace

SmallMatrixStatus SmallVectorNormDoubleVariant0Contiguous(const double* src, double* result,
                                                          int length)
{
    *result = Norm(src, 8, length);
    return SM_OK;
}

SmallMatrixStatus SmallVectorNormDoubleVariant0Strided(const double* src, int srcStride,
                                                       double* result, int length)
{
    *result = Norm(src, srcStride, length);
    return SM_OK;
}

SmallMatrixStatus SmallVectorNormDoubleVariant0(const double* src, int srcStride, double* result,
                                                int length)
{
    if (src == nullptr || result == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    if (StrideBad(srcStride, 8))
        return SM_ERR_STRIDE;
    if (srcStride == 8)
        return SmallVectorNormDoubleVariant0Contiguous(src, result, length);
    return SmallVectorNormDoubleVariant0Strided(src, srcStride, result, length);
}
