// Value types of space: the axis-aligned box and the plane.
#pragma once

#include <string>

#include "kernel/RePoint.h"

class ReLine;
class ReLineSeg;

// Axis-aligned bounding box.  A new box is empty until a point is added.
// Boxes are objects too: the view draws a part's display box and the
// selection box (flag 0x1 shown, 0x80 handles shown).
class ReBox : public ReObject {
public:
    ReBox() = default;
    ReBox(const RePoint<double>& a, const RePoint<double>& b) { SetMinMax(a, b); }

    // The box spanned by the two corners, in any order.
    void SetMinMax(const RePoint<double>& a, const RePoint<double>& b);
    void SetMinMax(const double a[3], const double b[3]);
    void AddPoint(const RePoint<double>& p);
    void AddPoint(double x, double y, double z);
    void UniteWith(const ReBox& other);
    // Moves every face inwards by d (outwards for a negative d).
    void Shrink(double d);
    void SetEmpty() { m_bEmpty = true; }
    bool IsEmpty() const { return m_bEmpty; }

    RePoint<double> GetMinPoint() const { return RePoint<double>(m_Min[0], m_Min[1], m_Min[2]); }
    RePoint<double> GetMaxPoint() const { return RePoint<double>(m_Max[0], m_Max[1], m_Max[2]); }
    void GetMinMax(RePoint<double>& minPt, RePoint<double>& maxPt) const
    {
        minPt = GetMinPoint();
        maxPt = GetMaxPoint();
    }
    RePoint<double> Center() const;
    double DiagonalLength() const;
    void GetXYZLength(double& x, double& y, double& z) const;
    // Corner k (bit 0 x, bit 1 y, bit 2 z: 0 min, 1 max).
    RePoint<double> Corner(int k) const;

    // Bounds included.
    bool IsContainPoint(const RePoint<double>& p) const;
    bool IsContainedBy(const ReBox& other) const;
    bool IsDisjoint(const ReBox& other) const;
    // Whether the unbounded line meets the box; the entry and exit parameters
    // along the line's direction when it does.
    bool intersectWithLine(const ReLine& line, double* tEnter = nullptr, double* tExit = nullptr) const;
    bool intersectWithLine(const RePoint<double>& base, const ReVector<double>& dir, double* tEnter = nullptr,
                           double* tExit = nullptr) const;

    // Compares the geometry only.
    bool operator==(const ReBox& o) const;

    static constexpr ObjectType GetClassType() { return OT_TWOPOINTLINE; }
    ObjectType GetObjectType() const override { return OT_TWOPOINTLINE; }
    bool IsKindOf(ObjectType type) const override { return type == OT_TWOPOINTLINE || ReObject::IsKindOf(type); }
    ReBox* Clone() const override { return new ReBox(*this); }
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;

    double m_Min[3] = {0, 0, 0};
    double m_Max[3] = {0, 0, 0};
    bool m_bEmpty = true;
};

// Plane A*x + B*y + C*z + D = 0 with a unit normal (A, B, C), and a name.
class RePlane {
public:
    RePlane() = default;
    RePlane(double a, double b, double c, double d) { SetCoefficients(a, b, c, d); }
    // Through the point with the given normal (normalised here).
    RePlane(const ReVector<double>& normal, const RePoint<double>& p);

    // Normalises (a, b, c) and scales d alike; a zero normal leaves the
    // coefficients as given.
    void SetCoefficients(double a, double b, double c, double d);
    // Plane through three points, normal along (p2 - p1) x (p3 - p1); 0 when
    // they are collinear.
    int CalculateFromThreePoints(const RePoint<double>& p1, const RePoint<double>& p2, const RePoint<double>& p3);
    ReVector<double> GetNormal() const { return {m_A, m_B, m_C}; }
    // A point of the plane; mode 0 gives the foot of the origin.
    RePoint<double> CalculateOneArbitraryPoint(int mode = 0) const;
    double SignedDistance(const RePoint<double>& p) const { return m_A * p[0] + m_B * p[1] + m_C * p[2] + m_D; }
    // +1 on the normal's side, -1 on the other, 0 within 1e-10 of the plane.
    int WhichSide(const RePoint<double>& p) const;
    RePoint<double> ProjectPoint(const RePoint<double>& p) const { return p.ProjectToPlane(*this); }
    // Point where the segment crosses the plane; 0 when it does not (a
    // segment lying in the plane does not cross it).  The flag is unused.
    int IntersectWithLineSeg(const ReLineSeg& seg, RePoint<double>& out, int flag = 0) const;

    RePlane WithName(const std::wstring& name) const
    {
        RePlane p(*this);
        p.m_strName = name;
        return p;
    }

    bool operator==(const RePlane& o) const
    {
        return m_A == o.m_A && m_B == o.m_B && m_C == o.m_C && m_D == o.m_D && m_strName == o.m_strName;
    }

    int Save(ReArchiveWriter& ar) const;
    int Load(ReArchiveReader& ar);

    double m_A = 0.0;
    double m_B = 0.0;
    double m_C = 1.0;
    double m_D = 0.0;
    std::wstring m_strName;
};
