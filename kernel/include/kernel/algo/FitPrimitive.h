// Fitting one geometric primitive (plane, sphere, cylinder, cone, torus) to
// a set of points by least squares on the orthogonal distances.
//
// A closed-form start (principal axes for the plane, an algebraic sphere, the
// axis from the points' normals for a cylinder, the axis as the line that all
// normal lines meet for a cone or torus, then a circle or line fit in the
// meridian plane) is refined by Levenberg-Marquardt on the true distances.
// The points are centred and scaled to unit size for the solve, so every
// tolerance below is relative to the size of the point set (the diagonal of
// its bounding box) unless it says otherwise.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kernel/ReTypes.h"
#include "kernel/algo/ReAlgorithm.h"

class ReMesh;
class RePointCloud;

enum class RePrimitiveKind : std::uint8_t { Plane, Sphere, Cylinder, Cone, Torus };

// Name of a kind for reports: "plane", "sphere", ...
const char* RePrimitiveKindName(RePrimitiveKind kind);

// An unbounded primitive in model units.
//   Plane:    origin on the plane, axis the unit normal.
//   Sphere:   origin the centre, radius.
//   Cylinder: origin on the axis, axis the unit direction, radius.
//   Cone:     origin on the axis, axis the unit direction towards the apex,
//             radius the radius at origin (>= 0), halfAngle in (0, pi/2).
//             The surface is the nappe of the apex that holds origin's circle.
//   Torus:    origin the centre, axis the unit normal of the path circle,
//             radius the path (major) radius, radius2 the profile (minor)
//             radius.
struct RePrimitive {
    RePrimitiveKind kind = RePrimitiveKind::Plane;
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
    double radius = 0.0;
    double radius2 = 0.0;
    double halfAngle = 0.0;

    // Signed distance of p from the surface: positive outside (away from the
    // axis or centre; on the normal's side for a plane).
    double SignedDistance(const Eigen::Vector3d& p) const;
    // Unit outward normal of the surface at its point nearest p (any unit
    // vector where that is not one point: on an axis, at a centre).
    Eigen::Vector3d NormalAt(const Eigen::Vector3d& p) const;
    // The cone's apex (origin + axis * radius / tan(halfAngle)).
    Eigen::Vector3d Apex() const;
};

// The points a fit works on, borrowed from the caller for the call.
//   points:  the positions.
//   normals: empty, or one unit normal per point (either sign); used for the
//            start only.  Without them, or when they give no start, the fit
//            estimates normals itself from the nearest neighbours (more of
//            them the noisier the points).
//   weights: empty (every point counts 1), or one weight >= 0 per point (the
//            vertex areas of a mesh, say); errors are weighted means then.
struct ReFitSamples {
    std::span<const Eigen::Vector3d> points;
    std::span<const Eigen::Vector3d> normals;
    std::span<const double> weights;
};

// Samples that own their storage, made from the kernel's entities.
struct ReFitSampleSet {
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector3d> normals;
    std::vector<double> weights;
    ReFitSamples View() const { return {points, normals, weights}; }
};

// The live points of a cloud (deleted ones skipped), without normals:
// cloud normals are only trusted when the caller supplies them.
ReFitSampleSet ReFitSamplesFromCloud(const RePointCloud& cloud);
// The vertices of the live triangles of a mesh, each weighted by a third of
// the area of its triangles, with the area-weighted normal of those
// triangles.  Vertices of no live triangle are left out.
ReFitSampleSet ReFitSamplesFromMesh(const ReMesh& mesh);
// The same for a triangle list (three vertex indices per triangle).
ReFitSampleSet ReFitSamplesFromTriangles(std::span<const Eigen::Vector3d> vertices,
                                         std::span<const std::array<int, 3>> triangles);

// Why a fit was refused.
enum class ReFitRefusal : std::uint8_t {
    None,
    TooFewPoints,   // below the kind's minimum (3, 4, 6, 6, 7 points)
    BadInput,       // a coordinate, weight or normal that is not finite, a
                    // negative weight, or arrays of different lengths
    Coincident,     // every point at one place
    Collinear,      // the points lie on a line
    Coplanar,       // a curved kind asked of points on a plane
    NoStart,        // no start could be made (normals that say nothing)
    NoConvergence,  // the solve broke down (a singular or non-finite step)
                    // or was still moving at its step limit
    Degenerate,     // the best primitive of the kind is a limit of it (a
                    // radius beyond 1e4 sizes, a cone angle of 0 or 90 deg)
    PoorFit,        // the shape test of the parameters failed (see below)
};

// The text of a refusal for a message: "too few points", ...
const char* ReFitRefusalText(ReFitRefusal reason);

struct FitPrimitiveParams : ReAlgoParams {
    // Levenberg-Marquardt steps at most; 0 keeps the closed-form start.
    int maxIterations = 100;
    // Whether a solve that runs out of steps while its last step still
    // lowered the cost by more than 1e-6 of it is refused (NoConvergence);
    // false keeps the best state reached (a few steps to improve a shape).
    bool refuseUnconverged = false;
    // The solve ends when a step moves no parameter by more than this
    // (relative to the size of the point set).
    double stepTolerance = 1e-13;
    // Neighbours for the normals the fit estimates itself (3 .. 256); more
    // are taken where the points are noisy for their spacing.
    int normalNeighbours = 12;
    // Whether to check the caller's normals: the fit then also estimates
    // the points' own and starts from those first when the points are too
    // noisy for their spacing (a noisy mesh's face normals), and a torus
    // also starts from the centres of curvature; the start with the lowest
    // RMS wins.  false trusts the caller's normals: one start from them, no
    // neighbour search.
    bool checkNormals = true;
    // Shape test: when > 0 the fit is refused as PoorFit unless its RMS
    // distance is at most shapeTolerance times the points' own noise (the
    // median RMS of the planes through each point's nearest neighbours) plus
    // 1e-6 of the size.  0 accepts whatever best fit the kind gives.
    double shapeTolerance = 0.0;
    // A shape of the same kind (model units) to refine instead of the
    // closed-form starts: an earlier fit of much the same points, say.
    // Ignored for a plane (its fit is closed-form) and for another kind.
    const RePrimitive* initial = nullptr;
    // progress is asked between steps; a stop ends the fit (status Stopped).
};

struct FitPrimitiveResult : ReAlgoResult {
    // Why a refusal; reason holds its text (ReFitRefusalText).
    ReFitRefusal refusal = ReFitRefusal::None;
    RePrimitive shape;
    // Orthogonal distances of the points from the shape, model units,
    // weighted as the samples say: root mean square, mean of absolutes,
    // largest absolute.
    double rms = 0.0;
    double meanDeviation = 0.0;
    double maxDeviation = 0.0;
    // Where the points lie on the shape: along the axis (cylinder, cone:
    // the projections on the axis measured from origin, and in [1] from 0
    // the arc about the axis from refDirection, radians, 2 pi when they go
    // round; torus: the angle
    // about the axis from refDirection, radians, the shortest interval
    // that holds every point, length 2 pi when they go round, and in [1]
    // the angle about the profile circle from the outward radial direction
    // towards the axis, likewise, from its start); plane: the
    // rectangle of the points in the frame (refDirection, axis x
    // refDirection) about origin; sphere: shape.axis is the pole of the
    // piece the points cover (their mean direction from the centre), in [0]
    // the angles from the pole they span, in [1] from 0 the arc about the
    // pole from refDirection.
    Eigen::Vector3d refDirection = Eigen::Vector3d::UnitX();
    double extentMin[2] = {0.0, 0.0};
    double extentMax[2] = {0.0, 0.0};
    // The points' own noise when the shape test measured it, else 0.
    double noise = 0.0;
    int iterations = 0;
    bool Ok() const { return IsDone(); }
};

// Fits a primitive of the given kind to the samples.  Nothing of the caller
// changes; a refusal or a stop leaves the shape at its default.
FitPrimitiveResult FitPrimitive(const ReFitSamples& samples, RePrimitiveKind kind,
                                const FitPrimitiveParams& params = {});
