// Network records and the parameter-square geometry of network lines.
#include "surface/uvFitRecords.h"

#include <cmath>

namespace {
// The single-precision 1e-7 the picks are compared with, and the square
// parameter bounds a line through two picks must stay inside.
constexpr double kPickEps = 1.0000000116860974e-7;
// This is 1 - kPickEps, so the open range for slanted lines keeps the same margin at both edges.
constexpr double kInsideHigh = 0.9999998999999988;
}  // namespace

// Emptying the lists deletes the curve objects the record still owns. Call DetachCurves first if
// they must outlive it.
void SurfaceFitRecord::Clear()
{
    nU = nV = 0;
    isoU.clear(), isoV.clear(), userU.clear(), userV.clear(), orderU.clear(), orderV.clear();
    pointsU.clear(), pointsV.clear();
}

// The entries keep their start and end values but their curve pointers become null; deleting the
// objects is then up to whoever else holds them.
void SurfaceFitRecord::DetachCurves()
{
    for (auto* list : {&isoU, &isoV})
        for (IsoCurve& c : *list) c.curve.release();
    for (auto* list : {&userU, &userV})
        for (UserCurve& c : *list) c.curve.release();
}

void SurfaceFitRecord::Values(UVFamily f, const CurveRef& r, double& start, double& end) const
{
    const auto& iso = f == UVFamily::U ? isoU : isoV;
    const auto& user = f == UVFamily::U ? userU : userV;
    if (r.bIso) {
        start = iso[static_cast<std::size_t>(r.nIndex)].dStart;
        end = iso[static_cast<std::size_t>(r.nIndex)].dEnd;
    } else {
        start = user[static_cast<std::size_t>(r.nIndex)].dStart;
        end = user[static_cast<std::size_t>(r.nIndex)].dEnd;
    }
}

ReBCurve* SurfaceFitRecord::Curve(UVFamily f, const CurveRef& r) const
{
    const auto& iso = f == UVFamily::U ? isoU : isoV;
    const auto& user = f == UVFamily::U ? userU : userV;
    return r.bIso ? iso[static_cast<std::size_t>(r.nIndex)].curve.get() : user[static_cast<std::size_t>(r.nIndex)].curve.get();
}

// The reference points into the family's vector, so it must not be kept across an insertion or a
// Clear.
UVOwnedCurve& SurfaceFitRecord::CurveSlot(UVFamily f, const CurveRef& r)
{
    return r.bIso ? Iso(f)[static_cast<std::size_t>(r.nIndex)].curve : User(f)[static_cast<std::size_t>(r.nIndex)].curve;
}

bool NetworkIntersection(double a, double b, double c, double d, double& u, double& v)
{
    // Putting v = c + (d - c) u into the U line gives u * den = a + (b - a) c. For a=0, b=1, c=1,
    // d=0, den is 2 and the crossing is (0.5, 0.5).
    const double den = 1 - (b - a) * (d - c);
    if (den == 0 || !std::isfinite(den)) return false;
    u = (a + (b - a) * c) / den;
    v = c + (d - c) * u;
    return std::isfinite(u) && std::isfinite(v);
}

bool LineThroughParameters(double ua, double va, double ub, double vb, double& start, double& end, UVFamily& family,
                           bool& axisParallel)
{
    // Settling the equal coordinates first keeps the slope k below finite and nonzero, as both k
    // and 1 / k are needed.
    const bool sameU = std::abs(ub - ua) < kPickEps, sameV = std::abs(vb - va) < kPickEps;
    if (sameU && sameV) return false;
    if (sameU || sameV) {
        family = sameU ? UVFamily::U : UVFamily::V;
        start = end = sameU ? (ua + ub) / 2 : (va + vb) / 2;
        axisParallel = true;
        // An axis-parallel line may lie on the edge of the square, at 0 or 1, while the ends of a
        // slanted line must lie strictly inside.
        return start > 0 - kPickEps && start < 1 + kPickEps;
    }
    axisParallel = false;
    const double k = (vb - va) / (ub - ua);
    const auto inside = [](double x) { return x > kPickEps && x < kInsideHigh; };
    // The line is extended to v = 0 and v = 1. Picks (0.4, 0.25) and (0.6, 0.75) give k = 2.5, su
    // = 0.3 and eu = 0.7, a U line.
    const double su = ua - va / k, eu = ua + (1 - va) / k;
    if (inside(su) && inside(eu)) {
        family = UVFamily::U, start = su, end = eu;
        return true;
    }
    // The same extension to u = 0 and u = 1. Picks (0.1, 0.5) and (0.5, 0.9) give su = -0.4, then
    // sv = 0.4 but ev = 1.3, so neither family fits.
    const double sv = va - k * ua, ev = va + k * (1 - ua);
    if (inside(sv) && inside(ev)) {
        family = UVFamily::V, start = sv, end = ev;
        return true;
    }
    return false;
}

bool SurfaceFitStore::Store(const void* surface, const SurfaceFitRecord& network)
{
    // The address serves only as a key and is not dereferenced; storing again for the same surface
    // replaces its record.
    if (surface == nullptr) return false;
    m_records[surface] = network;  // a copy owns no curve objects
    return true;
}

// The pointer stays good while other surfaces are stored, since map entries do not move, but ends
// with Remove of this surface or Clear.
const SurfaceFitRecord* SurfaceFitStore::Find(const void* surface) const
{
    const auto it = m_records.find(surface);
    return it == m_records.end() ? nullptr : &it->second;
}

bool SurfaceFitStore::Remove(const void* surface)
{
    return surface != nullptr && m_records.erase(surface) > 0;
}
