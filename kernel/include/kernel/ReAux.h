// Reference geometry: reference planes and reference axes.
#pragma once

#include "kernel/ReEntity.h"

class ReAuxPlane : public ReEntity {
    RE_OBJECT_CLASS(ReAuxPlane, ReEntity, OT_AUXPLANE)

public:
    ReAuxPlane() = default;
    ReAuxPlane(const ReVector<double>& normal, const RePoint<double>& p);
    explicit ReAuxPlane(const RePlane& plane) : m_Plane(plane) {}

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    const RePlane& GetPlane() const { return m_Plane; }
    void SetPlane(const RePlane& plane) { m_Plane = plane; }
    ReVector<double> GetNormal() const { return m_Plane.GetNormal(); }
    // Rectangle of the plane covering the box's projection, its first side
    // along refDir projected into the plane (any in-plane direction when refDir
    // is along the normal).  Corners in order around the rectangle.
    void CalculateFourCornerPoints(const ReBox& box, const ReVector<double>& refDir = ReVector<double>(1, 0, 0));
    const RePoint<double>& GetCornerPoint(int i) const { return m_Corners[i]; }
    void SetCornerPoint(int i, const RePoint<double>& p) { m_Corners[i] = p; }
    int IsStandard() const { return m_bStandard ? 1 : 0; }
    void SetStandard(int on) { m_bStandard = on != 0; }

    RePlane m_Plane;
    RePoint<double> m_Corners[4];
    bool m_bStandard = false;
};

class ReAuxAxis : public ReEntity {
    RE_OBJECT_CLASS(ReAuxAxis, ReEntity, OT_AUXAXIS)

public:
    ReAuxAxis() = default;
    ReAuxAxis(const RePoint<double>& b, const RePoint<double>& e) : m_BeginPnt(b), m_EndPnt(e) {}

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    const RePoint<double>& BeginPoint() const { return m_BeginPnt; }
    const RePoint<double>& EndPoint() const { return m_EndPnt; }
    // Both end points, copied with flag word and colour.
    void SetTwoEndPoints(const RePoint<double>& b, const RePoint<double>& e)
    {
        m_BeginPnt = b;
        m_EndPnt = e;
    }
    void SetBeginPoint(const RePoint<double>& p) { m_BeginPnt = p; }
    void SetEndPoint(const RePoint<double>& p) { m_EndPnt = p; }
    // Unit direction from begin to end.
    ReVector<double> GetDirection() const { return (m_EndPnt - m_BeginPnt).Normalized(); }
    double Length() const { return m_BeginPnt.DistanceToPoint(m_EndPnt); }
    int IsStandard() const { return m_bStandard ? 1 : 0; }
    void SetStandard(int on) { m_bStandard = on != 0; }

    RePoint<double> m_BeginPnt;
    RePoint<double> m_EndPnt;
    bool m_bStandard = false;
};
