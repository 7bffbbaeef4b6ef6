#include "meshprep/AlignFrame.h"

#include "kernel/ReSmallMath.h"

namespace {

void Cross(const double a[3], const double b[3], double out[3])
{
    const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    for (int i = 0; i < 3; ++i)
        out[i] = r[i];
}

void Copy(const double a[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i];
}

ReVector<double> Vec(const double a[3]) { return {a[0], a[1], a[2]}; }

} // namespace

void BuildFrameAxes(const double* a, int ka, const double* b, int kb, double axis1[3], double axis2[3])
{
    if (!a)
        return;
    static const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    if (!b) {
        // One point: its axis goes through it, the others turn with the
        // rotation that carries the world axis onto it.
        const ReMatrix r = ReMatrix::s_GetRotationMatrix(Vec(ka == AAK_X ? x : ka == AAK_Y ? y : z), Vec(a));
        if (ka == AAK_X) {
            Copy(a, axis1);
            RotateVector3d(axis2, y, r);
        } else if (ka == AAK_Y) {
            Copy(a, axis2);
            RotateVector3d(axis1, x, r);
        } else if (ka == AAK_Z) {
            RotateVector3d(axis1, x, r);
            RotateVector3d(axis2, y, r);
        }
        return;
    }
    double ab[3], ba[3], t[3];
    Cross(a, b, ab);
    Cross(b, a, ba);
    switch (ka * 10 + kb) {
    case 12:  // a, (a x b) x a
        Copy(a, axis1);
        Cross(ab, a, axis2);
        break;
    case 13:  // a, b x a
        Copy(a, axis1);
        Copy(ba, axis2);
        break;
    case 21:  // a x (b x a), a
        Cross(a, ba, t);
        Copy(t, axis1);
        Copy(a, axis2);
        break;
    case 23:  // a x b, a
        Copy(ab, axis1);
        Copy(a, axis2);
        break;
    case 31:  // (a x b) x a, a x b
        Cross(ab, a, axis1);
        Copy(ab, axis2);
        break;
    case 32:  // b x a, a x (b x a)
        Copy(ba, axis1);
        Cross(a, ba, axis2);
        break;
    default:
        break;
    }
}

ReMatrix FrameRotation(const double axis1[3], const double axis2[3])
{
    const ReVector<double> u = Vec(axis1).Normalized(), v = Vec(axis2).Normalized();
    ReMatrix f = ReMatrix::s_GetRotationMatrix(u, ReVector<double>(1, 0, 0));
    const double vin[3] = {v[0], v[1], v[2]};
    double turned[3];
    RotateVector3d(turned, vin, f);
    // Only the part of the second axis across X is turned onto Y.
    f *= ReMatrix::s_GetRotationMatrix(ReVector<double>(0, turned[1], turned[2]), ReVector<double>(0, 1, 0));
    return f;
}
