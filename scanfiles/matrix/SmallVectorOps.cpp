// Plain-array vector operations: copy, subtract, fill and divide in place.
// Arrays are consecutive elements; no stride argument.
#include "SmallMatrixCommon.h"
#include "SmallMatrixDispatch.h"

#include <cstring>

SmallMatrixStatus SmallVectorCopyFloatVariant0(const float* src, float* dst, int length)
{
    if (src == nullptr || dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    // An exact copy of the bytes; copying an array onto itself is harmless.
    std::memmove(dst, src, static_cast<std::size_t>(length) * sizeof(float));
    return SM_OK;
}

SmallMatrixStatus SmallVectorCopyDoubleVariant0(const double* src, double* dst, int length)
{
    if (src == nullptr || dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    std::memmove(dst, src, static_cast<std::size_t>(length) * sizeof(double));
    return SM_OK;
}

SmallMatrixStatus SmallVectorSubtractDoubleVariant0(const double* subtrahend,
                                                    const double* minuend, double* dst, int length)
{
    if (subtrahend == nullptr || minuend == nullptr || dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    // Element k is written after element k of both sources has been read, so
    // dst may be either source.
    for (int k = 0; k < length; ++k)
        dst[k] = minuend[k] - subtrahend[k];
    return SM_OK;
}

SmallMatrixStatus SmallVectorFillDoubleVariant0(double value, double* dst, int length)
{
    if (dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    for (int k = 0; k < length; ++k)
        std::memcpy(dst + k, &value, sizeof(double));
    return SM_OK;
}

SmallMatrixStatus SmallVectorDivideScalarDoubleVariant0(double divisor, double* vector, int length)
{
    if (vector == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    if (divisor == 0.0 || smallmatrix::IsNan(divisor))
        return SM_ERR_DIV_BY_ZERO;
    // A multiplication by the rounded reciprocal, not a division per element.
    const double factor = 1.0 / divisor;
    if (factor == 1.0)
        return SM_OK;
    if (factor == 0.0)
    {
        std::memset(vector, 0, static_cast<std::size_t>(length) * sizeof(double));
        return SM_OK;
    }
    for (int k = 0; k < length; ++k)
        vector[k] = vector[k] * factor;
    return SM_OK;
}

SmallMatrixStatus SmallVectorFillFloatVariant0(float value, float* dst, int length)
{
    if (dst == nullptr)
        return SM_ERR_NULL_PTR;
    if (length <= 0)
        return SM_ERR_SIZE;
    for (int k = 0; k < length; ++k)
        std::memcpy(dst + k, &value, sizeof(float));
    return SM_OK;
}
