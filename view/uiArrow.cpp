// The view's arrow: its turn onto its direction and its drawing.
#include "view/uiArrow.h"

#include "view/uiGL.h"
#include "view/uiOpenGLRender.h"

#include <cmath>
#include <memory>

double SignedAngleBetween(const ReVector<double>& a, const ReVector<double>& b, const ReVector<double>& axis)
{
    const ReVector<double> c = a.Cross(b);
    // The arc tangent of sine and cosine parts needs no unit vectors and stays accurate near 0 and
    // pi, where an arc cosine does not.
    const double theta = std::atan2(c.Length(), a.Dot(b));
    return c.Dot(axis) < 0 ? 2 * std::acos(-1.0) - theta : theta;
}

void ArrowTurns(const ReVector<double>& d, double& alpha, double& beta)
{
    const ReVector<double> v(0, d[1], d[2]);
    // Along x the projection on the yz plane vanishes and gives no angle, so the turns are set
    // directly: d = (1, 0, 0) gives alpha 0 and, after the sign change below, beta -pi/2.
    if (std::fabs(d[1]) < 1e-7 && std::fabs(d[2]) < 1e-7) {
        alpha = 0;
        beta = std::acos(-1.0) / 2;
    } else {
        alpha = SignedAngleBetween(v, ReVector<double>(0, 0, 1), ReVector<double>(1, 0, 0));
        beta = AngleBetween(v, d);
    }
    if (d[0] > 0)
        beta = -beta;
}

void uiOpenGLRender_c::DrawArrow(uiArrow_c arrow)
{
    ReVector<double> d = arrow.m_Direction;
    // Written as negated comparisons so that NaN is refused too; a zero direction could not be
    // normalized, and the scale is divided by below.
    if (!(d.SquareLength() > 0) || !std::isfinite(arrow.m_dLength) || !(m_dViewScale > 0))
        return;
    d = d.Normalized();
    double alpha = 0, beta = 0;
    ArrowTurns(d, alpha, beta);
    const double toDegrees = 180 / std::acos(-1.0);
    // The view scale is pixels per model unit: shaft and head are sized in
    // pixels (3, 6 and 12.5: 0.012, 0.024 and 0.05 of 250 pixels).
    const double s = m_dViewScale / 250;
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(arrow.m_BasePoint[0], arrow.m_BasePoint[1], arrow.m_BasePoint[2]);
    // The turn given last acts on the vertices first: beta tilts +z towards x, then alpha swings
    // it about x. For d = (0, 1, 0), alpha is pi/2 and beta 0, and -90 degrees about x takes +z to
    // +y.
    glRotated(-alpha * toDegrees, 1, 0, 0);
    glRotated(-beta * toDegrees, 0, 1, 0);
    struct Deleter {
        void operator()(GLUquadric* q) const { gluDeleteQuadric(q); }
    };
    std::unique_ptr<GLUquadric, Deleter> quadric(gluNewQuadric());
    if (quadric) {
        gluQuadricOrientation(quadric.get(), GLU_OUTSIDE);
        gluQuadricDrawStyle(quadric.get(), GLU_FILL);
        if (arrow.IsSelected())
            glColor3f(1, 0, 1);
        else
            glColor3f(0.85f, 0.85f, 0.85f);
        gluCylinder(quadric.get(), 0.012 / s, 0.012 / s, arrow.m_dLength, 32, 32);
        // gluCylinder draws from the local origin along +z, so the head needs the origin moved to
        // the shaft's end.
        glTranslated(0, 0, arrow.m_dLength);
        gluCylinder(quadric.get(), 0.024 / s, 0, 0.05 / s, 32, 32);
    }
    glPopMatrix();
    glPopAttrib();
}
