// The records of a UV-curve network: the U and V curves a free-form
// surface is shaped by, as straight lines across the surface's unit
// parameter square, and the pure parameter-square geometry they need.
//
// A U curve (start a, end b) runs from (a, 0) to (b, 1): u = a + (b - a) v.
// A V curve (start c, end d) runs from (0, c) to (1, d): v = c + (d - c) u.
// An iso curve has start = end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ReCurve.h"

// A curve object owned by a network record.  Copies of a record never own
// curve objects (the copy's pointers are null): only the network being
// edited owns the curves shown in the view.
class UVOwnedCurve {
public:
    UVOwnedCurve() = default;
    UVOwnedCurve(const UVOwnedCurve&) {}
    UVOwnedCurve& operator=(const UVOwnedCurve& o)
    {
        if (this != &o) m_curve.reset();
        return *this;
    }
    UVOwnedCurve(UVOwnedCurve&&) noexcept = default;
    UVOwnedCurve& operator=(UVOwnedCurve&&) noexcept = default;

    ReBCurve* get() const { return m_curve.get(); }
    void reset(ReBCurve* c = nullptr) { m_curve.reset(c); }
    ReBCurve* release() { return m_curve.release(); }
    explicit operator bool() const { return m_curve != nullptr; }

private:
    std::unique_ptr<ReBCurve> m_curve;
};

struct IsoCurve {
    int nDeleted = 0;
    double dStart = 0.0;
    double dEnd = 0.0;
    UVOwnedCurve curve;
};

struct UserCurve {
    int nReserved[2] = {-1, -1};
    bool bDeleted = false;
    double dStart = 0.0;
    double dEnd = 0.0;
    UVOwnedCurve curve;
    bool bAxisParallel = false;  // the two picks shared their u (or v)
};

// One curve of a family's order list: an index into the family's iso or
// user list.
struct CurveRef {
    int nIndex = -1;
    bool bIso = false;
    bool operator==(const CurveRef&) const = default;
};

enum class UVFamily : std::uint8_t { U = 0, V = 1 };

// One curve network.
struct SurfaceFitRecord {
    int nU = 0;  // U iso curves made by the last regular network
    int nV = 0;
    std::vector<IsoCurve> isoU, isoV;
    std::vector<UserCurve> userU, userV;
    std::vector<CurveRef> orderU, orderV;  // the family's curves in increasing order
    // Per order entry: x y z triples of the points the curve was built
    // through (U: every point; V: its crossings with the U curves).
    std::vector<std::vector<double>> pointsU, pointsV;

    void Clear();
    // Forgets every curve object without deleting it.
    void DetachCurves();

    std::vector<IsoCurve>& Iso(UVFamily f) { return f == UVFamily::U ? isoU : isoV; }
    std::vector<UserCurve>& User(UVFamily f) { return f == UVFamily::U ? userU : userV; }
    std::vector<CurveRef>& Order(UVFamily f) { return f == UVFamily::U ? orderU : orderV; }
    const std::vector<CurveRef>& Order(UVFamily f) const { return f == UVFamily::U ? orderU : orderV; }
    // The (start, end) of an order entry's curve.
    void Values(UVFamily f, const CurveRef& r, double& start, double& end) const;
    // The curve object of an order entry (null when not built).
    ReBCurve* Curve(UVFamily f, const CurveRef& r) const;
    UVOwnedCurve& CurveSlot(UVFamily f, const CurveRef& r);
};

// The crossing of the U curve (a, b) with the V curve (c, d).  False when
// the two lines are parallel (only possible for curves leaving the square).
bool NetworkIntersection(double a, double b, double c, double d, double& u, double& v);

// The network line through two parameter points (ua, va) and (ub, vb) in
// the unit square: a U line when it runs from the bottom edge to the top
// edge inside the square, else a V line from the left edge to the right;
// same u (or v) within 1e-7 gives an axis-parallel line.  False for two
// equal points or a line that leaves the square both ways.
bool LineThroughParameters(double ua, double va, double ub, double vb, double& start, double& end, UVFamily& family,
                           bool& axisParallel);

// The stored networks, one per surface worked on; stored copies own no
// curve objects.
class SurfaceFitStore {
public:
    bool Store(const void* surface, const SurfaceFitRecord& network);
    // The stored copy for the surface, or null.
    const SurfaceFitRecord* Find(const void* surface) const;
    bool Remove(const void* surface);
    bool Empty() const { return m_records.empty(); }
    std::size_t Size() const { return m_records.size(); }
    const std::map<const void*, SurfaceFitRecord>& Records() const { return m_records; }
    void Clear() { m_records.clear(); }

private:
    std::map<const void*, SurfaceFitRecord> m_records;
};
