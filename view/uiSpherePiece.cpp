// A piece of a sphere as a grid over its angles from the pole and about it.
#include "view/uiSpherePiece.h"

#include "kernel/ReSurface.h"

#include <algorithm>
#include <cmath>

bool EmitSpherePiece(const ReQuadricSphere& sphere, GLenum style)
{
    constexpr double kPi = 3.141592653589793;
    const double r = sphere.m_dRadius;
    const RePoint<double>& c = sphere.m_Center;
    ReVector<double> z = sphere.m_Pole;
    if (!(r > 0) || !std::isfinite(r) || !(z.SquareLength() > 1e-30) || !std::isfinite(c[0]) ||
        !std::isfinite(c[1]) || !std::isfinite(c[2]))
        return false;
    z = z.Normalized();
    // The arc about the pole starts at the first axis, turned square to the pole.
    ReVector<double> x = sphere.GetAxisA() - z * z.Dot(sphere.GetAxisA());
    if (!(x.SquareLength() > 1e-20)) {
        x = std::fabs(z[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0);
        x = x - z * x.Dot(z);
    }
    x = x.Normalized();
    const ReVector<double> y = z.Cross(x);
    const double from = std::clamp(sphere.m_dPolarStart, 0.0, kPi);
    const double to = std::clamp(sphere.m_dPolarEnd, 0.0, kPi);
    const double sweep =
        sphere.m_dSweepAngle > 0 && sphere.m_dSweepAngle < 2 * kPi ? sphere.m_dSweepAngle : 2 * kPi;
    if (!(to > from))
        return false;

    // As fine as the whole sphere is drawn: 32 steps round, 32 from pole to pole.
    const int rows = std::max(2, static_cast<int>(std::ceil(32 * (to - from) / kPi)));
    const int cols = std::max(2, static_cast<int>(std::ceil(32 * sweep / (2 * kPi))));
    auto vertex = [&](int i, int j) {
        const double t = from + (to - from) * i / rows, p = sweep * j / cols;
        const ReVector<double> n = x * (std::sin(t) * std::cos(p)) + y * (std::sin(t) * std::sin(p)) + z * std::cos(t);
        glNormal3d(n[0], n[1], n[2]);
        glVertex3d(c[0] + r * n[0], c[1] + r * n[1], c[2] + r * n[2]);
    };
    if (style == GLU_FILL) {
        // Down from the pole, then round it: counter-clockwise seen from outside.
        for (int i = 0; i < rows; ++i) {
            glBegin(GL_QUAD_STRIP);
            for (int j = 0; j <= cols; ++j) {
                vertex(i, j);
                vertex(i + 1, j);
            }
            glEnd();
        }
    } else if (style == GLU_LINE) {
        for (int i = 0; i <= rows; ++i) {
            glBegin(GL_LINE_STRIP);
            for (int j = 0; j <= cols; ++j)
                vertex(i, j);
            glEnd();
        }
        for (int j = 0; j <= cols; ++j) {
            glBegin(GL_LINE_STRIP);
            for (int i = 0; i <= rows; ++i)
                vertex(i, j);
            glEnd();
        }
    } else {
        glBegin(GL_POINTS);
        for (int i = 0; i <= rows; ++i)
            for (int j = 0; j <= cols; ++j)
                vertex(i, j);
        glEnd();
    }
    return true;
}
