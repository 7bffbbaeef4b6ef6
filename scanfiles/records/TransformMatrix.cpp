/*
 * Implements a 4x4 float transform held in 16 consecutive elements, with the scale on the diagonal
 * and the translation in elements 12 to 14. The scale, translation, rotation and frame alignment
 * setters replace the whole matrix, while PreMultiply and PostMultiply combine it with another.
 * Most arithmetic goes through the SmallMatrix and SmallVector routines, using local buffers so
 * that results can be written back over an input. Each object also carries a scratch area and a
 * saved copy, which the ordinary setters leave alone.
 */
#include "TransformMatrix.h"

#include <cmath>
#include <cstring>

#include "matrix/SmallMatrix.h"

CTransformMatrix<float>::CTransformMatrix()
{
    std::memset(m_work, 0, sizeof m_work);
    // Setting every bit gives NaN when read as an IEEE 754 float, so a matrix that was never saved
    // does not look like a real one.
    std::memset(m_saved, 0xFF, sizeof m_saved);
    LoadIdentity();
}

CTransformMatrix<float>::CTransformMatrix(const CTransformMatrix& other) : ITransformMatrix<float>()
{
    std::memset(m_work, 0, sizeof m_work);
    // Copy construction carries the saved copy along, whereas assignment below transfers the
    // elements only and keeps the target's own saved state.
    std::memcpy(m_saved, other.m_saved, sizeof m_saved);
    SmallVectorCopyFloat(other.m_elements, m_elements, 16);
}

CTransformMatrix<float>& CTransformMatrix<float>::operator=(const CTransformMatrix& other)
{
    if (this != &other)
        SmallVectorCopyFloat(other.m_elements, m_elements, 16);
    return *this;
}

void CTransformMatrix<float>::LoadIdentity()
{
    SmallMatrixLoadIdentityFloat(m_elements, 64, 16, 4, 4, 4, 1);
}

void CTransformMatrix<float>::SetScale(float sx, float sy, float sz)
{
    // Clears what was there before, so scaling does not build on an earlier translation or
    // rotation. SetScale(2, 3, 4) gives the diagonal 2, 3, 4, 1.
    LoadIdentity();
    m_elements[0] = sx;
    m_elements[5] = sy;
    m_elements[10] = sz;
}

void CTransformMatrix<float>::SetTranslation(float tx, float ty, float tz)
{
    LoadIdentity();
    m_elements[12] = tx;
    m_elements[13] = ty;
    m_elements[14] = tz;
}

void CTransformMatrix<float>::SetRotation(float angle, float ax, float ay, float az)
{
    // Builds a unit quaternion from half the angle, in radians, then expands it into the 3x3 part.
    // A quarter turn about 0, 0, 2 gives z = w = 0.7071, so e[0] = 0, e[1] = 1 and e[4] = -1.
    double h = angle * 0.5;
    double w = std::cos(h), s = std::sin(h);
    // Dividing by the length lets callers pass an axis of any length except zero.
    double L = std::sqrt(static_cast<double>(ax) * ax + static_cast<double>(ay) * ay + static_cast<double>(az) * az);
    double x = ax * s / L, y = ay * s / L, z = az * s / L;
    LoadIdentity();
    float* e = m_elements;
    e[0] = static_cast<float>(1 - 2 * y * y - 2 * z * z);
    e[1] = static_cast<float>(2 * (x * y + z * w));
    e[2] = static_cast<float>(2 * (x * z - y * w));
    e[4] = static_cast<float>(2 * (x * y - z * w));
    e[5] = static_cast<float>(1 - 2 * x * x - 2 * z * z);
    e[6] = static_cast<float>(2 * (y * z + x * w));
    e[8] = static_cast<float>(2 * (x * z + y * w));
    e[9] = static_cast<float>(2 * (y * z - x * w));
    e[10] = static_cast<float>(1 - 2 * x * x - 2 * y * y);
}

namespace {

bool Normalise(double* v)
{
    double n = 0.0;
    SmallVectorNormDouble(v, 8, &n, 3);
    // A vector this short has no reliable direction, so it is left undivided and reported as a
    // failure. A NaN length also fails the comparison.
    if (n > 10 * 2.220446e-16)
        return SmallVectorDivideScalarDouble(n, v, 3) == 0;
    return false;
}

// The frame of point P with its x axis towards A and its x-y plane through B.
void FrameMatrix(const double* p, const double* a, const double* b, double* h)
{
    double x[3], t[3], z[3], y[3];
    SmallVectorSubtractDouble(p, a, x, 3);  // a - p
    bool ok = Normalise(x);
    SmallVectorSubtractDouble(p, b, t, 3);  // b - p
    SmallVectorCrossProductDouble(x, 8, t, 8, z, 8);
    // Normalise comes first in the expression so that it runs even after an earlier failure;
    // swapping the operands would skip it.
    ok = Normalise(z) && ok;
    SmallVectorCrossProductDouble(z, 8, x, 8, y, 8);
    ok = Normalise(y) && ok;
    // Coinciding or collinear points define no frame, so the identity is used, which also drops P
    // as the origin.
    if (!ok) {
        SmallVectorFillDouble(0.0, h, 16);
        h[0] = h[5] = h[10] = h[15] = 1.0;
        return;
    }
    SmallVectorCopyDouble(x, h + 0, 3);
    h[3] = 0.0;
    SmallVectorCopyDouble(y, h + 4, 3);
    h[7] = 0.0;
    SmallVectorCopyDouble(z, h + 8, 3);
    h[11] = 0.0;
    SmallVectorCopyDouble(p, h + 12, 3);
    h[15] = 1.0;
}

}  // namespace

void CTransformMatrix<float>::SetFrameAlignment(const float* p1, const float* a1, const float* b1, const float* p2,
                                                const float* a2, const float* b2)
{
    double P1[3], A1[3], B1[3], P2[3], A2[3], B2[3];
    for (int i = 0; i < 3; ++i) {
        P1[i] = p1[i];
        A1[i] = a1[i];
        B1[i] = b1[i];
        P2[i] = p2[i];
        A2[i] = a2[i];
        B2[i] = b2[i];
    }
    double h1[16], h2[16], inverse[16], m[16];
    double work[16 * 8 + 4 * 8];
    FrameMatrix(P1, A1, B1, h1);
    FrameMatrix(P2, A2, B2, h2);
    // The inversion works on a matrix preloaded with the identity. The result is the inverse of
    // the first frame multiplied by the second, so if only the first triple is degenerate, the
    // outcome is simply the second frame.
    SmallVectorFillDouble(0.0, inverse, 16);
    inverse[0] = inverse[5] = inverse[10] = inverse[15] = 1.0;
    SmallMatrixInvertDouble(h1, 32, 8, work, inverse, 32, 8, 4);
    SmallMatrixMultiplyDouble(inverse, 32, 8, 4, 4, h2, 32, 8, 4, 4, m, 32, 8);
    for (int i = 0; i < 16; ++i)
        m_elements[i] = static_cast<float>(m[i]);
}

void CTransformMatrix<float>::GetTranslationMatrix(ITransformMatrix<float>* target)
{
    target->LoadIdentity();
    SmallVectorCopyFloat(m_elements + 12, target->GetData() + 12, 3);
}

CTransformMatrix<float>::Vector3 CTransformMatrix<float>::GetTranslationVector()
{
    return Vector3{m_elements[12], m_elements[13], m_elements[14]};
}

void CTransformMatrix<float>::GetTranslation(float* x, float* y, float* z)
{
    *x = m_elements[12];
    *y = m_elements[13];
    *z = m_elements[14];
}

void CTransformMatrix<float>::GetRotationAngles(float* rx, float* ry, float* rz)
{
    const double e = 1.1920929e-7;
    const float* m = m_elements;
    // Assumes a pure rotation, since scaling would push this element away from a sine. The three
    // angles are in radians.
    double y = std::asin(-m[2]);
    double c = std::cos(y);
    if (std::fabs(c) < e)
        c = 0;
    if (std::fabs(1 - c) < e)
        c = 1;
    bool minusOne = false;
    if (std::fabs(-1 - c) < e) {
        c = -1;
        minusOne = true;
    }
    double x, z;
    // Near y = +/-90 degrees, within about 0.29 degrees, the x and z turns cannot be told apart.
    // The other branch therefore fixes x at 0 and puts the whole turn into z.
    if (minusOne || c > 0.005 || c < -0.005) {
        x = std::atan2(m[6] / c, m[10] / c);
        z = std::atan2(m[1] / c, m[0] / c);
    } else {
        x = 0;
        z = std::atan2(-m[4], m[5]);
    }
    *rx = static_cast<float>(x);
    *ry = static_cast<float>(y);
    *rz = static_cast<float>(z);
}

bool CTransformMatrix<float>::IsIdentity()
{
    for (int i = 0; i < 16; ++i) {
        // Multiples of 5, namely 0, 5, 10 and 15, are the diagonal.
        float identity = (i % 5 == 0) ? 1.0f : 0.0f;
        // Written as a negated "less than" so that a NaN element counts as a mismatch.
        if (!(std::fabs(m_elements[i] - identity) < 1e-6f))
            return false;
    }
    return true;
}

bool CTransformMatrix<float>::IsZero()
{
    for (float v : m_elements)
        if (!(std::fabs(v) < 1e-6f))
            return false;
    return true;
}

float CTransformMatrix<float>::GetDeterminant()
{
    float result = 0.0f;
    // Uses m_work as scratch, as GetInverse does, so do not run either on one matrix from two
    // threads at once.
    SmallMatrixDeterminantFloat(m_elements, 16, 4, 4, m_work, &result);
    return result;
}

void CTransformMatrix<float>::Transpose()
{
    float temp[16];
    SmallMatrixTransposeFloat(m_elements, 16, 4, 4, 4, temp, 16, 4);
    SmallVectorCopyFloat(temp, m_elements, 16);
}

void CTransformMatrix<float>::GetTranspose(ITransformMatrix<float>* target)
{
    float temp[16];
    SmallMatrixTransposeFloat(m_elements, 16, 4, 4, 4, temp, 16, 4);
    SmallVectorCopyFloat(temp, target->GetData(), 16);
}

void CTransformMatrix<float>::GetInverse(ITransformMatrix<float>* target)
{
    float temp[16];
    SmallMatrixLoadIdentityFloat(temp, 64, 16, 4, 4, 4, 1);
    SmallMatrixInvertFloat(m_elements, 16, 4, m_work, temp, 16, 4, 4);
    // Written only after the inversion, so target may be this same matrix.
    SmallVectorCopyFloat(temp, target->GetData(), 16);
}

void CTransformMatrix<float>::PostMultiply(ITransformMatrix<float>* other)
{
    float temp[16];
    // This matrix is the first operand here and the second in PreMultiply.
    SmallMatrixMultiplyFloat(m_elements, 16, 4, 4, 4, other->GetData(), 16, 4, 4, 4, temp, 16, 4);
    SmallVectorCopyFloat(temp, m_elements, 16);
}

void CTransformMatrix<float>::PreMultiply(ITransformMatrix<float>* other)
{
    float temp[16];
    SmallMatrixMultiplyFloat(other->GetData(), 16, 4, 4, 4, m_elements, 16, 4, 4, 4, temp, 16, 4);
    SmallVectorCopyFloat(temp, m_elements, 16);
}

void CTransformMatrix<float>::TransformPoint(const float* in, float* out)
{
    float temp[4];
    SmallVectorFillFloat(0.0f, temp, 3);
    SmallMatrixVectorMultiplyFloat(m_elements, 16, 4, 4, 4, in, 4, 4, temp, 4);
    SmallVectorCopyFloat(temp, out, 3);
    // The fourth component is forced to 1 with no division by a computed one, so out needs room
    // for four floats. TransformVector makes the same product but stores 0.
    out[3] = 1.0f;
}

void CTransformMatrix<float>::TransformVector(const float* in, float* out)
{
    float temp[4];
    SmallVectorFillFloat(0.0f, temp, 3);
    SmallMatrixVectorMultiplyFloat(m_elements, 16, 4, 4, 4, in, 4, 4, temp, 4);
    SmallVectorCopyFloat(temp, out, 3);
    out[3] = 0.0f;
}

void CTransformMatrix<float>::CopyFrom(ITransformMatrix<float>* other)
{
    // Compares the data addresses because other is known only through its interface.
    if (other->GetData() == m_elements)
        return;
    SmallVectorCopyFloat(other->GetData(), m_elements, 16);
}

void CTransformMatrix<float>::SaveMatrix()
{
    for (int i = 0; i < 16; ++i)
        m_saved[i] = m_elements[i];
}

void CTransformMatrix<float>::SaveMatrixBits()
{
    // Copies raw bytes, so even NaN bit patterns are kept exactly, where SaveMatrix assigns
    // element by element.
    std::memcpy(m_saved, m_elements, sizeof m_saved);
}

