/*
 * Applies matrices and transforms to single 3D vectors and points. Vectors are treated as rows, so
 * output i sums v[k] * m(k, i). Inputs are copied to locals before the output is written, which
 * lets the caller pass the same object for both. Sums are formed in double and rounded to float
 * for the float variants.
 */
#include "kernel/ReSmallMath.h"

#include <cmath>

namespace {

constexpr float kZero = 1e-14f;
constexpr float kNoMove = 1e-7f;

} // namespace

bool IsZeroVector3f(const float v[3])
{
    // A NaN component fails the comparison, so such a vector does not count as zero.
    return std::fabs(v[0]) < kZero && std::fabs(v[1]) < kZero && std::fabs(v[2]) < kZero;
}

float* RotateVector3f(float out[3], const float v[3], const ReMatrix& m)
{
    if (m.IsIdentityMatrix()) {
        if (out != v)
            for (int i = 0; i < 3; ++i)
                out[i] = v[i];
        return out;
    }
    // Components below the threshold are flushed to exact zeros instead of being rotated.
    if (IsZeroVector3f(v)) {
        out[0] = out[1] = out[2] = 0.0f;
        return out;
    }
    const double x = v[0], y = v[1], z = v[2];
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = ((0.0 + x * m(0, i)) + y * m(1, i)) + z * m(2, i);
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(r[i]);
    return out;
}

double* RotateVector3d(double out[3], const double v[3], const ReMatrix& m)
{
    if (m.IsIdentityMatrix()) {
        if (out != v)
            for (int i = 0; i < 3; ++i)
                out[i] = v[i];
        return out;
    }
    const double zero = kZero;
    if (std::fabs(v[0]) < zero && std::fabs(v[1]) < zero && std::fabs(v[2]) < zero) {
        out[0] = out[1] = out[2] = 0.0;
        return out;
    }
    const double x = v[0], y = v[1], z = v[2];
    for (int i = 0; i < 3; ++i)
        out[i] = ((m(0, i) * x + 0.0) + y * m(1, i)) + m(2, i) * z;
    return out;
}

RePoint<float>& TransformPoint3f(RePoint<float>& out, const RePoint<float>& p, const ReMatrix& m)
{
    const double x = p.X(), y = p.Y(), z = p.Z();
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = (x * m(0, i) + y * m(1, i)) + z * m(2, i);
    // Only the three sums are used; no translation is added here.
    out.Set(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
    return out;
}

RePoint<float>& TransformPoint3fByXform(RePoint<float>& p, const ReXform& x)
{
    // The order is rotation, scale, translation, with rounding to float after each applied step.
    // Without rotation, (1, 0, 0) at scale 2 and translation (0, 0, 5) becomes (2, 0, 5).
    // Reordering the steps would scale or turn the translation as well.
    const ReMatrix rot = x.m_Matrix;
    float c[3] = {p.X(), p.Y(), p.Z()};
    if (!rot.IsIdentityMatrix()) {
        const double a = c[0], b = c[1], d = c[2];
        for (int i = 0; i < 3; ++i)
            c[i] = static_cast<float>(((0.0 + a * rot(0, i)) + b * rot(1, i)) + d * rot(2, i));
    }
    if (std::fabs(x.m_dScale - 1.0) > 1e-8)
        for (float& v : c)
            v = static_cast<float>(v * x.m_dScale);
    const ReVector<double>& t = x.m_Translation;
    // The translation is skipped only when all three components are negligible; one larger
    // component applies all of them.
    if (!(std::fabs(t[0]) < kNoMove && std::fabs(t[1]) < kNoMove && std::fabs(t[2]) < kNoMove))
        for (int i = 0; i < 3; ++i)
            c[i] = static_cast<float>(static_cast<float>(t[i]) + c[i]);
    p.Set(c[0], c[1], c[2]);
    return p;
}
