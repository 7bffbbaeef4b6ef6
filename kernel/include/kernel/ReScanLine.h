// Scan lines: ordered point sequences (sections, boundaries, imported polylines).
#pragma once

#include <algorithm>
#include <vector>

#include "kernel/ReEntity.h"

// Squared distance from p to the segment from a to b, and the segment's
// point nearest to p in q: the rule of every nearest-point search along
// scan lines, kept in one place so that searches agree to the last bit.
inline double ReNearestOnSegment(const double* a, const double* b, const double* p, double* q)
{
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double t = len2 > 0.0 ? (d[0] * (p[0] - a[0]) + d[1] * (p[1] - a[1]) + d[2] * (p[2] - a[2])) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        q[k] = a[k] + t * d[k];
        const double e = q[k] - p[k];
        s += e * e;
    }
    return s;
}

class ReScanLinePoint : public RePoint<double> {
public:
    using RePoint<double>::RePoint;
    ReScanLinePoint() = default;
    ReScanLinePoint(const RePoint<double>& p) : RePoint<double>(p) {}

    static constexpr ObjectType GetClassType() { return OT_SCANLINEPOINT; }
    ObjectType GetObjectType() const override { return OT_SCANLINEPOINT; }
    bool IsKindOf(ObjectType type) const override { return type == OT_SCANLINEPOINT || ReObject::IsKindOf(type); }
    ReScanLinePoint* Clone() const override { return new ReScanLinePoint(*this); }
};

class ReScanLine : public ReEntity {
    RE_OBJECT_CLASS(ReScanLine, ReEntity, OT_SCANLINE)

public:
    ReScanLine() = default;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    int GetNumOfPoints() const { return static_cast<int>(m_Points.size()); }
    // Resizes the sequence; new points are at the origin.
    void SetNumOfPoints(int n);
    const ReScanLinePoint& GetPoint(int i) const { return m_Points[i]; }
    ReScanLinePoint& GetPoint(int i) { return m_Points[i]; }
    void SetPointAt(int i, const RePoint<double>& p) { m_Points[i] = ReScanLinePoint(p); }
    void AddPoint(const RePoint<double>& p) { m_Points.emplace_back(p); }
    // Index clamped to 0..count.
    void InsertPointAt(int i, const RePoint<double>& p);
    void SetPoints(const std::vector<RePoint<double>>& pts);
    void RemoveAll() { m_Points.clear(); }

    bool IsClosed() const { return m_bClosed; }
    void MakeClosed() { m_bClosed = true; }
    void MakeOpen() { m_bClosed = false; }
    void Reverse();
    // Distance from p to the nearest point of the polyline (the closing
    // segment included when closed), which goes to nearest; 1e16 and p itself
    // for an empty line.
    double GetClosestPointOnScanLine(const RePoint<double>& p, RePoint<double>& nearest) const;
    // Index of the point nearest to p (the first of equals); -1 when empty.
    int GetClosestPointOnScanLine(const RePoint<double>& p) const;
    // Splits the sequence where consecutive points are farther apart than gap
    // and appends the pieces (new lines owned by the caller, open, with this
    // line's name, colour and flag word) to out; returns how many were added.
    int BreakByDistance(std::vector<ReScanLine*>& out, double gap) const;
    // Mean distance between consecutive points; 0 with fewer than two.
    double CalculateAverageDistance() const;
    // Sum of the segment lengths (the closing segment included when closed).
    double Length() const;

    std::vector<ReScanLinePoint> m_Points;
    bool m_bClosed = false;
};
