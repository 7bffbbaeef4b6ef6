// Shared preparation of the swept surface fits (not part of the public
// interface): the faces gathered, smoothed vertex normals, vertex weights and
// the noise level; the profile fit of projected points; the acceptance
// tolerance.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <string>
#include <vector>

#include "MeshLocalShape.h"
#include "ProfileCurve.h"

class ReMesh;

namespace ReSwept {

using ReLocalShape::Vec3;

struct Vertices {
    ReLocalShape::FaceSet fs;
    std::vector<Vec3> normal;    // fitted unit normals
    std::vector<double> weight;  // a third of the incident faces' area
    double totalWeight = 0.0;
    Vec3 centre = Vec3::Zero();                              // weighted centroid
    Eigen::Matrix3d normalTensor = Eigen::Matrix3d::Zero();  // weighted mean of n n^T
    double noise = 0.0;
    int threads = 1;
};

// False with a reason when the faces cannot be gathered, are too few or have
// no area.
bool Prepare(const ReMesh& mesh, const std::vector<int>* faces, int threads, int minFaces, Vertices& out,
             std::string& reason);

// Tolerance: the caller's, else 2.5 noise levels at least 2e-4 of the
// diagonal; relaxed: four times, at least 1e-3 of the diagonal.
double Tolerance(double requested, bool relaxed, const Vertices& v);

// Profile bin size: the caller's, else 1.5 mean edges or 4 noise levels.
double Detail(double requested, const Vertices& v);

// Chains of plane points; also the distance of every point from its nearest
// chain, summarised.  False when no chain explains 95 % of the weight.
bool FitProfiles(const std::vector<ReProfileCurve::Vec2>& pts, const std::vector<double>& w, double cell,
                 std::vector<ReProfileCurve::Chain>& chains, double& rms, double& maxDeviation);

// Weighted rms and largest distance of the faces' centres from the chains,
// each centre taken into the profile's plane by `project` as the vertices
// were, beyond the sag a flat face has on a curved surface.  The vertices alone do not show a surface that leaves the faces:
// the corners of a band spanning two parallel planes lie on two straight
// profiles, while its faces cross the space between them.  At most a few
// thousand faces are measured, evenly spread.
double FaceCentreRms(const ReLocalShape::FaceSet& fs, const std::function<ReProfileCurve::Vec2(const Vec3&)>& project,
                     const std::vector<ReProfileCurve::Chain>& chains, double& maxDeviation);

// The faces' check of a sweep fit: false with the reason when the faces'
// centres lie farther from the chains than the tolerance (FaceCentreRms);
// otherwise the fit's rms and largest deviation take in the faces'.
bool FacesOnProfiles(const ReLocalShape::FaceSet& fs, const std::function<ReProfileCurve::Vec2(const Vec3&)>& project,
                     const std::vector<ReProfileCurve::Chain>& chains, double tolerance, double& rms,
                     double& maxDeviation, std::string& reason);

// Extent of the values at the listed indices, the outermost thousandth at
// each end left out (noise on the ends).
void Extent(const std::vector<double>& values, const std::vector<int>& indices, double& lo, double& hi);

// Moves a finished fit's surfaces into a compound's parts, with the fit's
// rms and largest deviation; false when the fit did not finish.
template <class Result, class Parts>
bool TakeSurfaces(Result& r, Parts& parts, double& rms, double& maxDeviation)
{
    if (r.status != decltype(r.status)::Done) return false;
    parts.clear();
    for (auto& s : r.surfaces) parts.emplace_back(s.release());
    rms = r.rms;
    maxDeviation = r.maxDeviation;
    return true;
}

// A unit vector perpendicular to n and the third completing the frame.
void Frame(const Vec3& n, Vec3& e1, Vec3& e2);

}  // namespace ReSwept
