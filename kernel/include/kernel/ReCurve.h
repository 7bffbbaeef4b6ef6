// Curves: the rational B-spline curve and the analytic kinds that share its
// interface (segments, lines, circle and ellipse arcs, curves in a plane).
#pragma once

#include <vector>

#include "kernel/ReEntity.h"
#include "kernel/ReOwned.h"

class ReAuxPlane;

// Control point with weight.
class ReCPoint {
public:
    ReCPoint() = default;
    ReCPoint(double x, double y, double z, double w = 1.0) : m_x(x), m_y(y), m_z(z), m_w(w) {}
    explicit ReCPoint(const RePoint<double>& p, double w = 1.0) : m_x(p[0]), m_y(p[1]), m_z(p[2]), m_w(w) {}
    RePoint<double> GetPoint() const { return RePoint<double>(m_x, m_y, m_z); }
    bool operator==(const ReCPoint&) const = default;

    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 0.0;
    double m_w = 1.0;
};

// Rational B-spline curve: degree, knot vector (count = control points +
// degree + 1 when complete), weighted control points, cached end points.
class ReBCurve : public ReEntity {
    RE_OBJECT_CLASS(ReBCurve, ReEntity, OT_BCURVE)

public:
    ReBCurve() = default;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    int GetDegree() const { return m_nDegree; }
    void SetDegree(int d) { m_nDegree = d; }
    int GetNumOfKnots() const { return static_cast<int>(m_Knots.size()); }
    void SetNumOfKnots(int n);
    double GetKnotAt(int i) const { return m_Knots[i]; }
    void SetKnotAt(int i, double v) { m_Knots[i] = v; }
    int GetNumOfCtrlPnts() const { return static_cast<int>(m_CtrlPnts.size()); }
    void SetNumOfCtrlPnts(int n);
    const ReCPoint& GetCtrlPntAt(int i) const { return m_CtrlPnts[i]; }
    void SetCtrlPntAt(int i, const ReCPoint& p) { m_CtrlPnts[i] = p; }

    // Evaluates the curve at the two ends of its parameter range and caches the points.
    void GetBeginPntAndEndPnt();
    void SetBeginPntAndEndPnt(const RePoint<double>& b, const RePoint<double>& e);
    virtual RePoint<double> GetBeginPoint() const { return m_BeginPnt; }
    virtual RePoint<double> GetEndPoint() const { return m_EndPnt; }
    virtual void SetEndPoint(const RePoint<double>& p) { m_EndPnt = p; }
    // Closed when the two ends coincide within 1e-8.
    virtual bool IsClosed() const;
    virtual double Length() const { return RoughLength(100); }
    // Length of the polyline through n + 1 evenly spaced parameters.
    double RoughLength(int n) const;

    // Valid parameter range: the knots at index degree and count - degree - 1.
    bool GetParameterRange(double& t0, double& t1) const;
    // Point on the curve at t clamped to the range (ReNurbsBasis.h); false
    // when the curve is incomplete: degree outside 1 .. 24, knots not fitting
    // the control points or decreasing, a zero weight.
    bool EvaluatePoint(double t, RePoint<double>& out) const;
    // The point (ders[0]) and its derivatives with respect to t up to order
    // (ders[1], ders[2], ...) at t clamped to the range; false when the curve
    // is incomplete.  Homogeneous derivatives above the degree vanish;
    // orders above 8 are left zero.
    bool EvaluateDerivatives(double t, int order, std::vector<ReVector<double>>& ders) const;
    // Point and unit tangent (zero where the derivative vanishes) at t.
    bool EvaluatePointAndTangent(double t, RePoint<double>& p, ReVector<double>& tangent) const;
    // Maps the knots linearly onto [0, 1] in place; 0 when they span nothing.
    int ReFineKnotVec();

    // Curve of the given degree (lowered to point count - 1 when needed)
    // through the points, chord-length parameters, averaged knots; null for
    // fewer than two distinct points or a degree outside 1 .. 24.  The two trailing switches are accepted
    // for the callers' sake and change nothing.  Caller owns the curve.
    static ReBCurve* s_MakeBcurveByInterpolatingPoints(const std::vector<RePoint<double>>& points, int degree,
                                                       int = 0, int = 0);

    int m_nDegree = 3;
    std::vector<double> m_Knots;
    std::vector<ReCPoint> m_CtrlPnts;
    RePoint<double> m_BeginPnt;
    RePoint<double> m_EndPnt;
};

// B-spline curve of a plane: its points lie in the owned base plane.
class ReBCurve2D : public ReBCurve {
    RE_OBJECT_CLASS(ReBCurve2D, ReBCurve, OT_BCURVE2)

public:
    ReBCurve2D();
    ReBCurve2D(const ReBCurve2D& o);
    ReBCurve2D& operator=(const ReBCurve2D& o);
    ~ReBCurve2D() override;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    ReAuxPlane* GetBasePlane() const { return m_pBasePlane.get(); }
    // Takes ownership; null removes the plane.
    void SetBasePlane(ReAuxPlane* plane);

private:
    ReOwned<ReAuxPlane> m_pBasePlane;
};

// Straight segment between two points, optionally in a reference plane.
class ReLineSeg : public ReBCurve {
    RE_OBJECT_CLASS(ReLineSeg, ReBCurve, OT_LINESEG)

public:
    ReLineSeg() = default;
    ReLineSeg(const RePoint<double>& b, const RePoint<double>& e, const ReAuxPlane* plane = nullptr);
    ReLineSeg(const ReLineSeg& o);
    ReLineSeg& operator=(const ReLineSeg& o);
    ~ReLineSeg() override;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    RePoint<double> GetBeginPoint() const override { return m_BeginPnt; }
    RePoint<double> GetEndPoint() const override { return m_EndPnt; }
    void SetBeginPoint(const RePoint<double>& p) { m_BeginPnt = p; }
    void SetEndPoint(const RePoint<double>& p) override { m_EndPnt = p; }
    bool IsClosed() const override { return false; }
    double Length() const override { return m_BeginPnt.DistanceToPoint(m_EndPnt); }
    // Unit direction from begin to end (zero for a degenerate segment).
    ReVector<double> Direction() const { return (m_EndPnt - m_BeginPnt).Normalized(); }
    ReLineSeg* Copy() const { return Clone(); }
    ReAuxPlane* GetPlane() const { return m_pPlane.get(); }
    // Crossing point of the two segments in the xy plane (z of this segment
    // interpolated); 0 when they do not meet or are parallel.
    int IntersectWithLineSeg(const ReLineSeg& other, RePoint<double>& out) const;

private:
    ReOwned<ReAuxPlane> m_pPlane;
};

// Unbounded line: base point and unit direction.
class ReLine : public ReBCurve {
    RE_OBJECT_CLASS(ReLine, ReBCurve, OT_LINE)

public:
    ReLine() = default;
    ReLine(const RePoint<double>& base, const ReVector<double>& dir) : m_BasePoint(base), m_Direction(dir.Normalized()) {}
    ReLine(const ReLine&) = default;
    ReLine& operator=(const ReLine&) = default;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void MoveBy(const ReVector<double>& v) override;
    bool IsClosed() const override { return false; }

    const RePoint<double>& GetBasePoint() const { return m_BasePoint; }
    const ReVector<double>& GetDirection() const { return m_Direction; }
    void SetBasePoint(const RePoint<double>& p) { m_BasePoint = p; }
    void SetDirection(const ReVector<double>& d) { m_Direction = d.Normalized(); }

    RePoint<double> m_BasePoint;
    ReVector<double> m_Direction{0, 0, 1};
};

// Circular arc: centre, radius, two in-plane unit axes, start and end angles
// in degrees measured from the x axis towards the y axis.
class ReCircleArc : public ReBCurve {
    RE_OBJECT_CLASS(ReCircleArc, ReBCurve, OT_CIRCLEARC)

public:
    ReCircleArc() = default;
    ReCircleArc(const RePoint<double>& center, double radius, const ReVector<double>& xDir,
                const ReVector<double>& yDir, double startDeg = 0.0, double endDeg = 360.0);

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    RePoint<double> GetBeginPoint() const override { return PointAtAngle(m_dStartAngle); }
    RePoint<double> GetEndPoint() const override { return PointAtAngle(m_dEndAngle); }
    bool IsClosed() const override { return IsComplete(); }
    double Length() const override;
    // A full circle: the angles span 360 degrees or more (within 1e-9).
    bool IsComplete() const;
    ReVector<double> GetNormal() const { return m_Normal; }
    RePoint<double> GetCenter() const { return m_Center; }
    double GetRadius() const { return m_dRadius; }
    RePoint<double> PointAtAngle(double degrees) const;

    RePoint<double> m_Center;
    double m_dRadius = 0.0;
    ReVector<double> m_XDir{1, 0, 0};
    ReVector<double> m_YDir{0, 1, 0};
    ReVector<double> m_Normal{0, 0, 1};
    double m_dStartAngle = 0.0;
    double m_dEndAngle = 360.0;
};

// Elliptic arc: centre, major and minor unit axes with their radii, start and
// end angles in degrees.
class ReEllipseArc : public ReBCurve {
    RE_OBJECT_CLASS(ReEllipseArc, ReBCurve, OT_ELLIPSEARC)

public:
    ReEllipseArc() = default;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    RePoint<double> GetBeginPoint() const override { return PointAtAngle(m_dStartAngle); }
    RePoint<double> GetEndPoint() const override { return PointAtAngle(m_dEndAngle); }
    bool IsClosed() const override { return IsComplete(); }
    bool IsComplete() const;
    ReVector<double> GetMajorAxis() const { return m_MajorAxis; }
    ReVector<double> GetMinorAxis() const { return m_MinorAxis; }
    RePoint<double> GetCenter() const { return m_Center; }
    // The two ends of the major (minor) diameter.
    void MajorPoints(RePoint<double>& a, RePoint<double>& b) const;
    void MinorPoints(RePoint<double>& a, RePoint<double>& b) const;
    RePoint<double> PointAtAngle(double degrees) const;

    RePoint<double> m_Center;
    ReVector<double> m_MajorAxis{1, 0, 0};
    ReVector<double> m_MinorAxis{0, 1, 0};
    double m_dMajorRadius = 0.0;
    double m_dMinorRadius = 0.0;
    double m_dStartAngle = 0.0;
    double m_dEndAngle = 360.0;
};

// Shape description handed to the renderer by value: kind, base point, axis
// and up to four parameters.
class ReGeometry {
public:
    ReVector<double> GetAxis() const { return m_Axis; }
    RePoint<double> GetBasePoint() const { return m_BasePoint; }

    ObjectType m_nType = OT_UNKNOWN;
    RePoint<double> m_BasePoint;
    ReVector<double> m_Axis{0, 0, 1};
    double m_dParams[4] = {0, 0, 0, 0};
};
