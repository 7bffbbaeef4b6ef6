// Parameter edits of fitted surfaces and the page's unit display.
#include "surface/SurfaceParameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "kernel/ReCommon.h"
#include "kernel/ReSurface.h"

namespace surfparams {

double DisplayUnitScale(long unit)
{
    // The codes match those in UnitSuffix, so a new unit needs a case in both switches.
    switch (unit) {
    case 1: return 100.0;
    case 2: return 1.0;
    case 3: return 39.4;
    case 4: return 3.28;
    default: return 1000.0;
    }
}

std::wstring UnitSuffix(long unit)
{
    switch (unit) {
    case 1: return L"cm";
    case 2: return L"m";
    case 3: return L"in";
    case 4: return L"feet";
    default: return L"mm";
    }
}

double ShownValue(double x, double f)
{
    // Written as a negation so that a NaN factor also returns x unchanged, before the division.
    // The rounding is done in display units and the result converted back to metres: 0.0123456
    // with f = 0.001 gives 12.3456, then 12.346, then 0.012346.
    if (!(f > 0.0)) return x;
    const double v = x / f;
    if (std::trunc(v) < 1.0) return ReCommonFunc::s_GetEffectiveNum(v, 3) * f;
    char text[1024];
    std::snprintf(text, sizeof text, "%.3f", v);
    return std::atof(text) * f;
}

double FreeformStartTolerance(double diagonal)
{
    double d = diagonal / 1000.0;
    if (d > 0.1) return 0.1;
    if (!(d > 0.0)) return 0.1;  // no extent to scale by: the largest start
    double t = 1.0;
    // Finds the power of ten at or just below d. A diagonal of 50 gives d = 0.05, which passes 1
    // after two steps, so t is 0.01. The checks above guarantee d > 0, without which the loop
    // would not end.
    while (d < 1.0) {
        d *= 10.0;
        t /= 10.0;
    }
    return t;
}

double TruncatedAngle(double radians)
{
    // Truncation drops the rest instead of rounding: 0.5 rad is 28.6479 degrees, kept as 28.64.
    const double hundredths = std::trunc(radians * 180.0 / std::numbers::pi * 100.0);
    return hundredths / 100.0 * std::numbers::pi / 180.0;
}

bool EditCone(ReQuadricCone& cone, long box, double value)
{
    const double h = cone.m_dHeight;
    // The height divides below, so it must be positive. Refusals come before any write and leave
    // the cone as it was.
    if (!(h > 0.0) || !std::isfinite(value)) return false;
    double r1 = cone.m_dBaseRadius, r2 = cone.m_dTopRadius;
    if (box == kConeBaseRadius || box == kConeTopRadius) {
        if (!(value > 0.0)) return false;
        (box == kConeBaseRadius ? r1 : r2) = value;
        cone.m_dBaseRadius = r1;
        cone.m_dTopRadius = r2;
        // The angle follows from the radii: 0.03 and 0.01 over a height of 0.04 give atan(0.5),
        // stored as 26.56 degrees. The absolute difference keeps it from going negative when the
        // top is the wider end.
        cone.m_dHalfAngle = TruncatedAngle(std::atan(std::abs(r1 - r2) / h));
    } else if (box == kConeHalfAngle) {
        if (!(value > 0.0) || !(value < std::numbers::pi / 2)) return false;
        const double m = (r1 + r2) / 2.0, t = std::tan(value);
        // k is the distance from the apex to the top circle that keeps the mean radius m. With
        // radii 0.03 and 0.01, height 0.04 and t = 0.25, k is 0.06, so the radii become 0.015 and
        // 0.025, whose mean is still 0.02.
        const double k = m / t - h / 2.0;
        if (k > 0.0) {
            cone.m_dHalfAngle = value;
            cone.m_dTopRadius = t * k;
            cone.m_dBaseRadius = t * (k + h);
        } else {
            // Too steep for the mean radius: a cone to its apex, mean radius kept.
            const double slope = m / (h / 2.0);
            // The requested angle is replaced by the steepest that fits. For the same cone and t =
            // 2, k is -0.01, so the slope becomes 1 and the base radius 0.04.
            cone.m_dHalfAngle = TruncatedAngle(std::atan(slope));
            cone.m_dTopRadius = 0.0;
            cone.m_dBaseRadius = slope * h;
        }
    } else {
        return false;
    }
    cone.CalculateBox();
    return true;
}

bool ApplyParameterEdit(ReEntity& result, long box, double value, const double sphereCentre[3],
                        std::map<ReEntity*, double>& planeOffsets)
{
    if (!std::isfinite(value)) return false;
    const bool zero = value == 0.0;
    // The casts below rely on this type code matching the real class.
    switch (result.GetObjectType()) {
    case OT_QUADRICCYLINDER: {
        if (box != kCylinderRadius || zero) return false;
        auto& c = static_cast<ReQuadricCylinder&>(result);
        if (value < 0.0) return false;
        c.m_dRadius = value;
        c.CalculateBox();
        return true;
    }
    case OT_QUADRICSPHERE: {
        auto& s = static_cast<ReQuadricSphere&>(result);
        if (box == kSphereRadius) {
            if (zero || value < 0.0) return false;
            s.m_dRadius = value;
        } else if (box == kSphereCentreX || box == kSphereCentreY || box == kSphereCentreZ) {
            // The centre is taken whole from sphereCentre, so value only has to be finite and may
            // be zero.
            if (sphereCentre == nullptr) return false;
            s.m_Center = RePoint<double>(sphereCentre[0], sphereCentre[1], sphereCentre[2]);
        } else {
            return false;
        }
        s.CalculateBox();
        return true;
    }
    case OT_QUADRICCONE:
        if (zero) return false;
        return EditCone(static_cast<ReQuadricCone&>(result), box, value);
    case OT_QUADRICPLANE: {
        if (box != kPlaneOffset) return false;
        auto& p = static_cast<ReQuadricPlane&>(result);
        // A plane without an entry starts at offset 0. The key is an address, so an entry means
        // something only while that entity exists.
        double& entry = planeOffsets[&result];
        const double delta = value - entry;
        ReVector<double> n = p.m_Normal;
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(len > 0.0)) return false;
        // The normal may have any positive length, so it is normalised here. Going from an entry
        // of 0.002 to 0.005 moves the plane by 0.003.
        const ReVector<double> step(n[0] / len * delta, n[1] / len * delta, n[2] / len * delta);
        p.MoveBy(step);
        // Updated only after the move, so applying the same value again moves nothing.
        entry = value;
        return true;
    }
    case OT_TORUSSURFACE: {
        if (zero || (box != kTorusProfileRadius && box != kTorusPathRadius)) return false;
        auto& t = static_cast<ReTorusSurface&>(result);
        double v = value;
        if (box == kTorusProfileRadius) t.SetProfileRadius(v);
        else t.SetPathRadius(v);
        return true;
    }
    case OT_REVOLVESURFACE:
        if (box != kRevolutionRadius) return false;
        static_cast<ReRevolveSurface&>(result).SetRadius(value);
        return true;
    case OT_RULEDSURFACE:
        if (box == kRuledOffset1) static_cast<ReRuledSurface&>(result).SetOffset1(value);
        else if (box == kRuledOffset2) static_cast<ReRuledSurface&>(result).SetOffset2(value);
        else return false;
        return true;
    case OT_COMPOUNDEXTRUDESURFACE: {
        if (box != kExtrusionLength || zero) return false;
        auto& c = static_cast<ReCompoundExtrudeSurface&>(result);
        // Each member surface gets the same length; a compound with no surfaces still returns
        // true.
        for (int i = 0; i < c.GetNumOfSurfaces(); ++i) c.GetSurfaceAt(i)->SetLength2(value, 1);
        return true;
    }
    case OT_COMPOUNDREVOLVESURFACE: {
        if (box != kRevolutionRadius) return false;
        auto& c = static_cast<ReCompoundRevolveSurface&>(result);
        for (int i = 0; i < c.GetNumOfSurfaces(); ++i) c.GetSurfaceAt(i)->SetRadius(value);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace surfparams
