// Evaluation views of the kernel's B-spline curves and surfaces (control
// points stored as x, y, z and a weight) for the functions of ReNurbsBasis.h.
#pragma once

#include "kernel/ReNurbsBasis.h"
#include "kernel/ReSurface.h"

namespace ReNurbs {

inline HPoint Homogeneous(const ReCPoint& c)
{
    return HPoint{c.m_x * c.m_w, c.m_y * c.m_w, c.m_z * c.m_w, c.m_w};
}

struct CPointRow {
    const ReCPoint* p = nullptr;
    HPoint operator()(int i) const { return Homogeneous(p[i]); }
};

struct CPointNet {
    const ReCPoint* p = nullptr;
    int nV = 0;
    HPoint operator()(int i, int j) const { return Homogeneous(p[static_cast<std::size_t>(i) * nV + j]); }
};

// Whether the curve's degree, knots and control points can be evaluated.
inline bool IsEvaluable(const ReBCurve& c)
{
    return IsValidKnotVector(c.m_Knots.data(), c.GetNumOfKnots(), c.m_nDegree, c.GetNumOfCtrlPnts());
}

inline bool IsEvaluable(const ReBSurface& s)
{
    return s.m_CtrlPnts.size() == static_cast<std::size_t>(s.m_nNumU) * static_cast<std::size_t>(s.m_nNumV) &&
           IsValidKnotVector(s.m_KnotsU.data(), s.GetNumOfKnots_U(), s.m_nDegreeU, s.m_nNumU) &&
           IsValidKnotVector(s.m_KnotsV.data(), s.GetNumOfKnots_V(), s.m_nDegreeV, s.m_nNumV);
}

// Views of an evaluable curve or surface (check IsEvaluable first); they
// borrow the entity's arrays.
inline CurveView<CPointRow> ViewOf(const ReBCurve& c)
{
    return MakeCurveView(c.m_nDegree, c.GetNumOfCtrlPnts(), c.m_Knots.data(), CPointRow{c.m_CtrlPnts.data()});
}

inline SurfaceView<CPointNet> ViewOf(const ReBSurface& s)
{
    return MakeSurfaceView(s.m_nDegreeU, s.m_nDegreeV, s.m_nNumU, s.m_nNumV, s.m_KnotsU.data(), s.m_KnotsV.data(),
                           CPointNet{s.m_CtrlPnts.data(), s.m_nNumV});
}

}  // namespace ReNurbs
