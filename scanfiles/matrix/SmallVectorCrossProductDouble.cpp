// Operation 6: cross product of two double-precision 3-vectors.
//
// Each component is the first product minus the second, held at double
// precision with a wide exponent and rounded to double once, when stored.
// Components are computed and stored in the order c0, c1, c2, each reading
// its sources after the previous one has been stored.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"
#include "SmallMatrixWideDouble.h"

#include <cfloat>

using namespace smallmatrix;

namespace
{

// p * q - r * s.
double ProductDifference(double p, double q, double r, double s)
{
    const double first = p * q;
    const double second = r * s;
    // Plain double arithmetic gives the same bits whenever the operands and
    // both products are finite and no product is tiny.
    const bool firstPlain = std::fabs(first) >= DBL_MIN || p == 0.0 || q == 0.0;
    const bool secondPlain = std::fabs(second) >= DBL_MIN || r == 0.0 || s == 0.0;
    if (std::isfinite(p) && std::isfinite(q) && std::isfinite(r) && std::isfinite(s) &&
        std::isfinite(first) && std::isfinite(second) && firstPlain && secondPlain)
        return first - second;
    return Subtract(Multiply(WideDouble::From(p), WideDouble::From(q)),
                    Multiply(WideDouble::From(r), WideDouble::From(s)))
        .ToDouble();
}

SmallMatrixStatus CrossProduct(const double* left, int leftStride, const double* right,
                               int rightStride, double* dst, int dstStride)
{
    auto a = [&](int k) { return *At(left, static_cast<std::ptrdiff_t>(k) * leftStride); };
    auto b = [&](int k) { return *At(right, static_cast<std::ptrdiff_t>(k) * rightStride); };
    auto c = [&](int k) { return At(dst, static_cast<std::ptrdiff_t>(k) * dstStride); };
    *c(0) = ProductDifference(a(1), b(2), a(2), b(1));
    *c(1) = ProductDifference(a(2), b(0), a(0), b(2));
    *c(2) = ProductDifference(a(0), b(1), a(1), b(0));
    return SM_OK;
}

} // namespace

SmallMatrixStatus SmallVectorCrossProductDoubleVariant0Contiguous(const double* left,
                                                                  const double* right,
                                                                  double* dst)
{
    return CrossProduct(left, 8, right, 8, dst, 8);
}

SmallMatrixStatus SmallVectorCrossProductDoubleVariant0Strided(const double* left, int leftStride,
                                                               const double* right,
                                                               int rightStride, double* dst,
                                                               int dstStride)
{
    return CrossProduct(left, leftStride, right, rightStride, dst, dstStride);
}

SmallMatrixStatus SmallVectorCrossProductDoubleVariant0(const double* left, int leftStride,
                                                        const double* right, int rightStride,
                                                        double* dst, int dstStride)
{
    if (left == nullptr || right == nullptr || dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (StrideBad(leftStride, 8) || StrideBad(rightStride, 8) || StrideBad(dstStride, 8))
        return SM_ERR_STRIDE;
    if (leftStride == 8 && rightStride == 8 && dstStride == 8)
        return SmallVectorCrossProductDoubleVariant0Contiguous(left, right, dst);
    return SmallVectorCrossProductDoubleVariant0Strided(left, leftStride, right, rightStride, dst,
                                                        dstStride);
}
