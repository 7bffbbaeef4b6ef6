// Scan lines: ordered point sequences (sections, boundaries, imported polylines).
#pragma once

#include <vector>

#include "kernel/ReEntity.h"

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
