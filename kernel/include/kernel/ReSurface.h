// Surfaces: the rational B-spline surface, the quadrics (plane, cylinder,
// cone, sphere) and the swept surfaces (torus, extrusion, revolution, ruled,
// and compounds of extrusions or revolutions).
#pragma once

#include <vector>

#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReOwned.h"

struct N_Surface;
struct N_Workspace;
class ReMesh;

// Rational B-spline surface: nU x nV control points stored U-major
// (index u * nV + v), knot vectors of nU + degU + 1 and nV + degV + 1 values.
class ReBSurface : public ReEntity {
    RE_OBJECT_CLASS(ReBSurface, ReEntity, OT_BSURFACE)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    int GetDegree_U() const { return m_nDegreeU; }
    int GetDegree_V() const { return m_nDegreeV; }
    void SetDegree(int degU, int degV)
    {
        m_nDegreeU = degU;
        m_nDegreeV = degV;
    }
    int GetNumOfKnots_U() const { return static_cast<int>(m_KnotsU.size()); }
    int GetNumOfKnots_V() const { return static_cast<int>(m_KnotsV.size()); }
    void SetNumOfKnots_U(int n);
    void SetNumOfKnots_V(int n);
    double GetKnotAt_U(int i) const { return m_KnotsU[i]; }
    double GetKnotAt_V(int i) const { return m_KnotsV[i]; }
    void SetKnotAt_U(int i, double k) { m_KnotsU[i] = k; }
    void SetKnotAt_V(int i, double k) { m_KnotsV[i] = k; }
    int GetNumOfCtrlPnts_U() const { return m_nNumU; }
    int GetNumOfCtrlPnts_V() const { return m_nNumV; }
    // nU x nV control points, all reset.
    void SetNumOfCtrlPnts(int nU, int nV);
    const ReCPoint& GetCtrlPntAt(int u, int v) const { return m_CtrlPnts[static_cast<std::size_t>(u) * m_nNumV + v]; }
    void SetCtrlPntAt(int u, int v, const ReCPoint& p) { m_CtrlPnts[static_cast<std::size_t>(u) * m_nNumV + v] = p; }
    int GetUPeriod() const { return m_bPeriodicU ? 1 : 0; }
    int GetVPeriod() const { return m_bPeriodicV ? 1 : 0; }
    void SetPeriod(int u, int v)
    {
        m_bPeriodicU = u != 0;
        m_bPeriodicV = v != 0;
    }
    // Point at (u, v), clamped to the parameter domain (ReNurbsBasis.h);
    // false for an incomplete surface (degrees outside 1 .. 24, knots not
    // fitting the control points or decreasing, a zero weight).
    bool EvaluatePoint(double u, double v, RePoint<double>& out) const;
    // Point, unit normal (Su x Sv normalised; zero where it vanishes) and the
    // first derivatives at (u, v) clamped to the domain.
    bool EvaluatePntAndNormalAndDerivatives(double u, double v, RePoint<double>& p, ReVector<double>& normal,
                                            ReVector<double>& su, ReVector<double>& sv) const;
    bool GetParameterRange(double& u0, double& u1, double& v0, double& v1) const;

    // Closest point to p, starting at (u0, v0) and from a coarse sample grid:
    // point and parameters of the nearest foot found.  Non-zero when the
    // search converged (a foot on the edge of the domain included); 0 for an
    // incomplete surface or no convergence (outputs unchanged).
    int FindClosestPntOnSurf2(double u0, double v0, const RePoint<double>& p, RePoint<double>& out, double& u,
                              double& v) const;
    // Fills the NURBS library's record in the workspace (ReNurbsLib.h):
    // degrees, knots, homogeneous control net.  1 on success, 0 for an
    // incomplete surface or a workspace that is not open.
    int DataToLibStruct(N_Surface& record, N_Workspace& ws) const;
    // Least-squares plane of the points as a bilinear patch over their
    // extent: control points (0,0), (0,1) and (1,0) span the plane.  error
    // receives the RMS distance of the points from it, second the largest.
    // Null (outputs untouched) for fewer than 3 points or points whose
    // spread across their main direction is below tolerance times the spread
    // along it (a line).  The caller owns the surface.
    static ReBSurface* s_MakeLeastSquarePlane(const std::vector<RePoint<double>>& points, double& error,
                                              double& second, double tolerance);

    int m_nDegreeU = 3;
    int m_nDegreeV = 3;
    int m_nNumU = 0;
    int m_nNumV = 0;
    std::vector<double> m_KnotsU;
    std::vector<double> m_KnotsV;
    std::vector<ReCPoint> m_CtrlPnts;
    bool m_bPeriodicU = false;
    bool m_bPeriodicV = false;
    // Display-list state bits of the renderer: 0x1 outdated, 0x2 exists.
    int m_nDisplayListState = 0;
    // Set on surfaces fitted from a mesh.
    int m_bFittedFromMesh = 0;
};

// A B-spline surface of the second kind (kept apart from fitted ones).
class ReBSurface2 : public ReBSurface {
    RE_OBJECT_CLASS(ReBSurface2, ReBSurface, OT_BSURFACE2)
};

// Common part of the quadric and swept surfaces: the two axis vectors of the
// surface's frame and the region it was extracted from (borrowed, not stored).
class ReQuadric : public ReEntity {
public:
    bool IsKindOf(ObjectType type) const override { return ReEntity::IsKindOf(type); }
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;

    ReVector<double> GetAxisA() const { return m_AxisA; }
    ReVector<double> GetAxisB() const { return m_AxisB; }
    void SetAxes(const ReVector<double>& a, const ReVector<double>& b)
    {
        m_AxisA = a;
        m_AxisB = b;
    }

    // Makes the fitted surface ready for use.  code 100 extends every extent
    // the surface has (plane rectangle, cylinder length, cone height, torus
    // sweep and profile arc) by value percent of itself, half on each side, so that
    // neighbouring surfaces overlap for trimming; a cone stops at its apex
    // and a sweep at a full turn.  Returns 1 when something changed, 0 for
    // other codes, a non-positive value or a surface without extent.
    int AdjustParameter(int code, double value);

    ReVector<double> m_AxisA{1, 0, 0};
    ReVector<double> m_AxisB{0, 1, 0};
    ReEntity* m_pSourceRegion = nullptr;
};

class ReQuadricSurface : public ReQuadric {
public:
    // Changes a parameter by percent of its value: index 0 the length or
    // height, 1 the half-angle (cones).  0 when the surface has no such
    // parameter or the result would not be positive.
    virtual int ScaleParameter(int index, double percent);

protected:
    static int ScaleValue(double& value, double percent);
};

class ReQuadricPlane : public ReQuadricSurface {
    RE_OBJECT_CLASS(ReQuadricPlane, ReQuadricSurface, OT_QUADRICPLANE)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;
    // The four corners of the plane's extent.
    void GetPlaneExtension(RePoint<double> corners[4]) const;
    ReVector<double> GetNormal() const { return m_Normal; }

    RePoint<double> m_Origin;
    ReVector<double> m_Normal{0, 0, 1};
    RePoint<double> m_Corners[4];
};

class ReQuadricCylinder : public ReQuadricSurface {
    RE_OBJECT_CLASS(ReQuadricCylinder, ReQuadricSurface, OT_QUADRICCYLINDER)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;
    int ScaleParameter(int index, double percent) override;
    // The base circle of the cylinder (the arc of it the surface covers);
    // the caller owns it.
    ReCircleArc* CreateExtrusionProfile() const;

    RePoint<double> m_Origin;
    ReVector<double> m_Axis{0, 0, 1};
    double m_dRadius = 0.0;
    double m_dLength = 0.0;
    // The arc about the axis the surface covers, from m_AxisA towards
    // m_AxisB, radians (the whole circle by default).
    double m_dSweepAngle = 6.283185307179586;
};

class ReQuadricCone : public ReQuadricSurface {
    RE_OBJECT_CLASS(ReQuadricCone, ReQuadricSurface, OT_QUADRICCONE)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;
    // Index 0 scales the height (top radius follows the half-angle), 1 the
    // half-angle (top radius follows).
    int ScaleParameter(int index, double percent) override;
    // The base circle of the cone (the arc of it the surface covers); the
    // caller owns it.
    ReCircleArc* CreateExtrusionProfile() const;

    RePoint<double> m_Origin;
    ReVector<double> m_Axis{0, 0, 1};
    double m_dHeight = 0.0;
    double m_dHalfAngle = 0.0;  // radians
    double m_dBaseRadius = 0.0;
    double m_dTopRadius = 0.0;
    // The arc about the axis the surface covers, as the cylinder's.
    double m_dSweepAngle = 6.283185307179586;
};

class ReQuadricSphere : public ReQuadricSurface {
    RE_OBJECT_CLASS(ReQuadricSphere, ReQuadricSurface, OT_QUADRICSPHERE)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    // Whether the surface covers less than the whole sphere.
    bool IsPiece() const;

    RePoint<double> m_Center;
    double m_dRadius = 0.0;
    // The part of the sphere the surface covers: the angles from m_Pole
    // between m_dPolarStart and m_dPolarEnd, and the arc about m_Pole from
    // m_AxisA towards m_AxisB, radians (the whole sphere by default).
    ReVector<double> m_Pole{0, 0, 1};
    double m_dPolarStart = 0.0;
    double m_dPolarEnd = 3.141592653589793;
    double m_dSweepAngle = 6.283185307179586;
};

class ReTorusSurface : public ReQuadric {
    RE_OBJECT_CLASS(ReTorusSurface, ReQuadric, OT_TORUSSURFACE)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;
    // Radius of the swept circle; a non-positive value is replaced by the
    // present one, which the argument then receives.
    void SetProfileRadius(double& r);
    // Radius of the path of the profile's centre, likewise.
    void SetPathRadius(double& r);
    // Fits a torus to the mesh's live triangles (FitPrimitive on the vertices
    // weighted by area).  flag 1 takes the best torus; flag 0 (automatic
    // extraction) refuses one whose RMS distance is more than three times
    // the vertices' own noise or whose path radius exceeds ten sizes of the
    // mesh (a cylinder).  A new surface the caller owns, with rms the RMS
    // and maxDev the largest distance (model units); null leaves both.
    static ReTorusSurface* s_ExtractSurface(const ReMesh* mesh, double& rms, double& maxDev, int flag);

    RePoint<double> m_Center;
    ReAuxAxis m_Axis;
    double m_dProfileRadius = 0.0;
    double m_dPathRadius = 0.0;
    double m_dSweepAngle = 0.0;  // radians
    // The arc of the profile circle the surface covers: from the outward
    // radial direction towards the axis direction, radians (the whole
    // circle by default).
    double m_dProfileStart = 0.0;
    double m_dProfileSweep = 6.283185307179586;
};

class ReExtrudeSurface : public ReQuadric {
    RE_OBJECT_CLASS(ReExtrudeSurface, ReQuadric, OT_EXTRUDESURFACE)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;
    // Extent on the far side of the profile; with update set the box follows.
    void SetLength2(double v, int update = 1);

    ReOwned<ReBCurve> m_pProfile;
    ReOwned<ReBCurve> m_pReferenceCurve;
    ReVector<double> m_Direction{0, 0, 1};
    double m_dOffset = 0.0;
    double m_dLength = 0.0;
    double m_dLength2 = 0.0;
};

class ReRevolveSurface : public ReQuadric {
    RE_OBJECT_CLASS(ReRevolveSurface, ReQuadric, OT_REVOLVESURFACE)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;
    void SetRadius(double r) { m_dRadius = r; }

    ReOwned<ReBCurve> m_pProfile;
    ReAuxAxis m_Axis;
    double m_dStartAngle = 0.0;  // radians
    double m_dEndAngle = 0.0;
    double m_dRadius = 0.0;
};

class ReMesh;

class ReRuledSurface : public ReQuadric {
    RE_OBJECT_CLASS(ReRuledSurface, ReQuadric, OT_RULEDSURFACE)

public:
    // Ruled surface fitted to a mesh strip (see FitRuledSurface.h): a new
    // surface owned by the caller, or null when the mesh is no ruled strip
    // within tolerance.  f1 receives the rms and f2 the largest distance of
    // the vertices from it (left alone on failure).  requested: 0 keeps the
    // noise-based tolerance (automatic extraction); otherwise a relaxed one
    // (the user asked for this kind).
    static ReRuledSurface* s_ExtractSurface(const ReMesh* mesh, double& f1, double& f2, int requested = 1);

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;
    void SetOffset1(double v) { m_dOffset1 = v; }
    void SetOffset2(double v) { m_dOffset2 = v; }

    ReOwned<ReBCurve> m_pCurve1;
    ReOwned<ReBCurve> m_pCurve2;
    double m_dOffset1 = 0.0;
    double m_dOffset2 = 0.0;
};

// Several surfaces of one kind shown and selected together.
template <class Part, ObjectType Code>
class ReCompoundSurface : public ReQuadric {
public:
    static constexpr ObjectType GetClassType() { return Code; }
    ObjectType GetObjectType() const override { return Code; }
    bool IsKindOf(ObjectType type) const override { return type == Code || ReQuadric::IsKindOf(type); }

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    int GetNumOfSurfaces() const { return static_cast<int>(m_Parts.size()); }
    Part* GetSurfaceAt(int i) const { return m_Parts[i].get(); }
    // Takes ownership.
    void AddSurface(Part* s) { m_Parts.emplace_back(s); }
    // Shown and selected states apply to every member too.
    void SetShown(int on);
    void SetSelected(int on);
    int IsSelected() const { return ReObject::IsSelected(); }

    std::vector<ReOwned<Part>> m_Parts;
};

class ReCompoundExtrudeSurface : public ReCompoundSurface<ReExtrudeSurface, OT_COMPOUNDEXTRUDESURFACE> {
public:
    ReCompoundExtrudeSurface* Clone() const override { return new ReCompoundExtrudeSurface(*this); }
    // Fits extrusions to the mesh (see FitExtrusion.h) and takes them as
    // members in place of any it had.  option 0: the noise-based tolerance
    // (automatic extraction); otherwise a relaxed one (the user asked for this
    // kind).  f1 receives the rms and f2 the largest distance of the vertices
    // from the surfaces.  Non-zero on success; on failure the members and the
    // figures are left as they were.
    int ExtractExtrudeSurface(const ReMesh* mesh, int option, double& f1, double& f2);
};

class ReCompoundRevolveSurface : public ReCompoundSurface<ReRevolveSurface, OT_COMPOUNDREVOLVESURFACE> {
public:
    ReCompoundRevolveSurface* Clone() const override { return new ReCompoundRevolveSurface(*this); }
    // The same with surfaces of revolution (see FitRevolution.h).
    int ExtractRevolveSurface(const ReMesh* mesh, int option, double& f1, double& f2);
};

// True for the quadric and swept surface codes.
inline bool ReIsQuadricType(ObjectType t)
{
    return t >= OT_QUADRICCONE && t <= OT_RULEDSURFACE;
}
