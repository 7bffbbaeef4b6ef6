/*
 * Turns kernel B-spline curves and surfaces into the float arrays GLU draws from, refusing those
 * whose counts, knots or weights do not fit. Control points of both kinds pass through one helper
 * that multiplies them by their weight. The curve path then draws at once, while the surface path
 * only fills the caller's arrays.
 */
#include "view/uiGLNurbs.h"

#include "kernel/ReCurve.h"
#include "kernel/ReSurface.h"

#include <cmath>

namespace {

bool Finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// A point (2, 4, 6) of weight 0.5 is appended as 1, 2, 3, 0.5. On false this point adds nothing,
// but points appended before it stay in the array.
bool AppendHomogeneous(const ReCPoint& p, std::vector<float>& out)
{
    if (!Finite3(p.m_x, p.m_y, p.m_z) || !std::isfinite(p.m_w) || p.m_w <= 0)
        return false;
    out.insert(out.end(), {static_cast<float>(p.m_x * p.m_w), static_cast<float>(p.m_y * p.m_w),
                           static_cast<float>(p.m_z * p.m_w), static_cast<float>(p.m_w)});
    return true;
}

}  // namespace

bool GLKnotsValid(const std::vector<float>& knots)
{
    for (std::size_t i = 0; i < knots.size(); ++i)
        if (!std::isfinite(knots[i]) || (i > 0 && knots[i] < knots[i - 1]))
            return false;
    // Repeated knots pass, but a vector whose knots are all equal spans no parameter range and
    // fails.
    return knots.size() >= 2 && knots.back() > knots.front();
}

bool GLSurfaceArrays(const ReBSurface& s, std::vector<float>& net, std::vector<float>& ku, std::vector<float>& kv)
{
    const int nu = s.GetNumOfCtrlPnts_U(), nv = s.GetNumOfCtrlPnts_V();
    const int ou = s.GetDegree_U() + 1, ov = s.GetDegree_V() + 1;
    // Knots must number control points plus order: 5 points of degree 3 have order 4 and need 9
    // knots.
    if (nu < ou || nv < ov || ou < 2 || ov < 2 || s.GetNumOfKnots_U() != nu + ou || s.GetNumOfKnots_V() != nv + ov ||
        s.m_CtrlPnts.size() != static_cast<std::size_t>(nu) * nv)
        return false;
    net.clear();
    net.reserve(s.m_CtrlPnts.size() * 4);
    for (const ReCPoint& p : s.m_CtrlPnts)
        if (!AppendHomogeneous(p, net))
            return false;
    ku.assign(s.m_KnotsU.begin(), s.m_KnotsU.end());
    kv.assign(s.m_KnotsV.begin(), s.m_KnotsV.end());
    return GLKnotsValid(ku) && GLKnotsValid(kv);
}

void GLDrawBCurve(const ReBCurve& curve)
{
    const int n = curve.GetNumOfCtrlPnts(), order = curve.GetDegree() + 1;
    std::vector<float> points, knots(curve.m_Knots.begin(), curve.m_Knots.end());
    if (n < order || order < 2 || curve.GetNumOfKnots() != n + order || !GLKnotsValid(knots))
        return;
    points.reserve(static_cast<std::size_t>(n) * 4);
    for (int i = 0; i < n; ++i)
        if (!AppendHomogeneous(curve.GetCtrlPntAt(i), points))
            return;
    GLNurbsRenderer nurbs(gluNewNurbsRenderer());
    if (!nurbs)
        return;
    gluNurbsProperty(nurbs.get(), GLU_SAMPLING_TOLERANCE, 20);
    gluNurbsProperty(nurbs.get(), GLU_DISPLAY_MODE, GLU_FILL);
    gluBeginCurve(nurbs.get());
    // Consecutive points lie 4 floats apart, matching AppendHomogeneous.
    gluNurbsCurve(nurbs.get(), static_cast<GLint>(knots.size()), knots.data(), 4, points.data(), order,
                  GL_MAP1_VERTEX_4);
    gluEndCurve(nurbs.get());
}
