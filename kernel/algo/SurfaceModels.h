// Surface models fitted to samples of a region (not part of the public
// interface): plane, sphere, cylinder, cone and a quadric height field, the
// distance and normal each gives, and the choice of the simplest model that
// explains a sample within a tolerance.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

#include "MeshLocalShape.h"

namespace ReSurfaceModels {

using ReLocalShape::Vec3;

enum class Kind { None, Plane, Sphere, Cylinder, Cone, HeightField };

struct Model {
    Kind kind = Kind::None;
    // Plane: a point and the unit normal.  Sphere: the centre.  Cylinder: a
    // point on the axis and the unit axis.  Cone: the apex and the unit axis
    // pointing into the cone.  Height field: see field.
    Vec3 origin = Vec3::Zero();
    Vec3 axis = Vec3::UnitZ();
    double radius = 0.0;  // sphere, cylinder
    double angle = 0.0;   // cone half-angle, radians; set through SetAngle
    double cosAngle = 1.0, sinAngle = 0.0;
    ReLocalShape::LocalQuadric field;
    double rms = std::numeric_limits<double>::infinity();  // over the sample it was fitted to

    bool Valid() const { return kind != Kind::None; }
    void SetAngle(double a)
    {
        angle = a;
        cosAngle = std::cos(a);
        sinAngle = std::sin(a);
    }
    // Signed distance (plane, sphere, cylinder, cone; unsigned for the
    // height field) and the unit normal, of either sign, nearest p.
    double SignedDistance(const Vec3& p) const;
    double Distance(const Vec3& p) const;
    Vec3 Normal(const Vec3& p) const;
};

// Weighted points (distance terms) and weighted normals taken at positions
// (for the starting guesses).
struct Sample {
    std::vector<Vec3> points;
    std::vector<double> pointWeight;
    std::vector<Vec3> normals;
    std::vector<Vec3> normalAt;
    std::vector<double> normalWeight;

    void Clear();
    // The face's three corners (a third of its area each) and its normal.
    void AddFace(const ReLocalShape::FaceSet& fs, int f);
    bool Empty() const { return points.empty(); }
};

// Weighted rms distance of the sample points from the model.
double Rms(const Model& m, const Sample& s);
// Rms distance over the sample points (points only; normals ignored).
double Rms(const Model& m, const std::vector<Vec3>& pts, const std::vector<double>& w);

Model FitPlane(const Sample& s);
Model FitSphere(const Sample& s);
Model FitCylinder(const Sample& s);
Model FitCone(const Sample& s);
Model FitHeightField(const Sample& s);
Model FitKind(Kind kind, const Sample& s);

// The simplest model (plane, sphere, cylinder, cone, height field) whose rms
// is within 1.2 times the least rms found plus a twentieth of the tolerance:
// a richer model is taken only when it explains clearly more than the noise.
// kinds: a mask of 1 << Kind values to try.
constexpr unsigned kAllKinds = 0x3E;
Model SelectModel(const Sample& s, double tol, unsigned kinds = kAllKinds);

}  // namespace ReSurfaceModels
