// Editing a fitted surface's parameters from the extraction page's number
// boxes, and the figures the page shows in the document's unit.
#pragma once

#include <map>
#include <string>

class ReEntity;
class ReQuadricCone;

namespace surfparams {

// Number boxes of the parameters (lengths in metres, the angle in radians).
enum : long {
    kCylinderRadius = 10558,
    kConeHalfAngle = 10570,
    kConeTopRadius = 10576,   // R2, the narrow end
    kConeBaseRadius = 10578,  // R1, the wide end
    kSphereRadius = 10586,
    kSphereCentreX = 10560,
    kSphereCentreY = 10561,
    kSphereCentreZ = 10562,
    kPlaneOffset = 10596,
    kTorusProfileRadius = 10643,
    kTorusPathRadius = 10645,
    kExtrusionLength = 10651,
    kRevolutionRadius = 10657,
    kRuledOffset1 = 10662,
    kRuledOffset2 = 10664,
};

// Factor from metres to the document's length unit (0 mm, 1 cm, 2 m, 3 in,
// 4 feet) and its suffix; other codes count as millimetres.
double DisplayUnitScale(long unit);
std::wstring UnitSuffix(long unit);

// The value a box shows for x metres in a unit of f metres: three
// significant digits below one unit, else three decimals.
double ShownValue(double x, double f);

// The free-form tolerance a page starts with for a working entity whose box
// has the given diagonal: a power of ten near a thousandth of it, at most 0.1.
double FreeformStartTolerance(double diagonal);

// A cone's half-angle as the box shows it: cut to whole hundredths of a degree.
double TruncatedAngle(double radians);

// The cone after an edit of its base radius, top radius or half-angle; the
// height stays.  A half-angle too steep for the mean radius makes a cone to
// its apex (top radius 0).  False for a value the cone cannot take.
bool EditCone(ReQuadricCone& cone, long box, double value);

// Applies one number-box edit to a result.  Boxes that restore refuse 0
// (false: the box shows the current value again); the plane offset moves the
// plane along its normal by the change of its entry in planeOffsets.  False
// for a box the result does not have.
bool ApplyParameterEdit(ReEntity& result, long box, double value, const double sphereCentre[3],
                        std::map<ReEntity*, double>& planeOffsets);

}  // namespace surfparams
