// Relating scan vertices to the parameters of a free-form surface: a sample
// grid over the surface, point inversion from the nearest sample, distances
// graded into colour bands, and a cached picking grid.
#pragma once

#include <memory>
#include <vector>

#include "kernel/RePoint.h"

class ReBSurface;
class ReSurfaceProjector;
class ReMesh;

namespace surfsampling {

// Parameter box of a surface; a kernel surface is taken over (0, 1) x (0, 1).
struct ParameterDomain {
    double umin = 0.0, umax = 1.0, vmin = 0.0, vmax = 1.0;
};

// Smallest and largest measured distance; -1 while unset.
struct DistanceRange {
    double min = -1.0, max = -1.0;
};

// A surface sample or a mesh-vertex sample: its parameters, the surface
// point there, how many vertices were filed under it and their distance.
struct ParameterSample {
    double u = 0.0, v = 0.0;
    RePoint<double> point;
    int count = 0;
    double distance = -1.0;
    int band = -1;  // 0 (farthest) .. 27 (nearest); 28 without a distance
    unsigned char excluded = 0;
};

constexpr int kBandFar = 0, kBandNear = 27, kBandNone = 28;

// Clamps (u, v) into the domain; unless keep, a value within 1e-6 of an edge
// is moved 0.01 inside (u low, u high, v low, v high, in that order).  False
// (nothing changed) for an empty domain.
bool ClampParameters(double& u, double& v, const ParameterDomain& domain, bool keep);

// Parameters of the surface point nearest to p, searched from (u0, v0)
// (clamped inside first).  False when the search fails; outputs untouched.
bool InvertPoint(const ReBSurface* surface, const ParameterDomain& domain, double u0, double v0,
                 const RePoint<double>& p, RePoint<double>& out, double& u, double& v);

// The same inversion for many points on one surface: the surface's data are
// prepared once, not for every point.
class SurfaceInverter {
public:
    explicit SurfaceInverter(const ReBSurface& surface);
    ~SurfaceInverter();
    SurfaceInverter(const SurfaceInverter&) = delete;
    SurfaceInverter& operator=(const SurfaceInverter&) = delete;

    bool Invert(const ParameterDomain& domain, double u0, double v0, const RePoint<double>& p,
                RePoint<double>& out, double& u, double& v) const;

private:
    std::unique_ptr<ReSurfaceProjector> m_projector;
};
// A trimmed face the sampling reads where there is no kernel surface, or
// where its inversion fails: the face's parameter box, the points of its
// surface and the face's own closest point.  The add-in implements it for
// the host's faces.
class FaceQuery {
public:
    virtual ~FaceQuery() = default;
    // The face's parameter box; false when it gives none.
    virtual bool ParameterBox(ParameterDomain& box) const = 0;
    // Whether the face has a surface to evaluate.
    virtual bool HasSurface() const = 0;
    // The surface point at (u, v); false (point untouched) without an answer.
    virtual bool Evaluate(double u, double v, RePoint<double>& point) const = 0;
    // The face point nearest to p and its parameters; false without an answer.
    virtual bool ClosestPoint(const RePoint<double>& p, RePoint<double>& out, double& u, double& v) const = 0;
};

// Grades a sample's distance into bands low .. high of the range (high the
// nearest); none for a sample without a distance or outside the range.
// False when the bands or the range leave no room to grade (the sample then
// takes low, or the middle band).
bool AssignDistanceBand(ParameterSample& sample, const DistanceRange& range, int low, int high, int none);

// Samples the surface on nu x nv grid lines, inverts every mesh vertex from
// its nearest grid sample, measures the distances, files them under the
// grid cells and grades every sample.  range and mean receive the figures of
// the vertices whose inversion succeeded (-1 when none did); grid and
// vertices (optional) receive the samples.  False without a surface or mesh
// or with fewer than two lines in either direction (range (-1, -1), samples
// emptied).  With a face the domain is the face's parameter box and,
// without a kernel surface, the grid is evaluated on the face's surface;
// the inversion falls back on the face.
bool SampleSurfaceAgainstMesh(const ReBSurface* surface, const ReMesh* mesh, int nu, int nv, DistanceRange& range,
                              double& mean, ParameterDomain& domain, std::vector<ParameterSample>* grid = nullptr,
                              std::vector<ParameterSample>* vertices = nullptr, const FaceQuery* face = nullptr);

// The picking grid: surface points at (i / n, j / m) of the unit square,
// built once per surface and size and then reused.
class PickingGrid {
public:
    // Nearest grid point to p, or to the line through a and b.  False
    // without a surface.
    bool NearestToPoint(const ReBSurface* surface, const RePoint<double>& p, double& u, double& v,
                        RePoint<double>& at, int n = 20, int m = 20);
    bool NearestToLine(const ReBSurface* surface, const RePoint<double>& a, const RePoint<double>& b, double& u,
                       double& v, RePoint<double>& at, int n = 20, int m = 20);
    int Builds() const { return m_builds; }

private:
    bool Prepare(const ReBSurface* surface, int n, int m);

    const ReBSurface* m_surface = nullptr;
    int m_n = 0, m_m = 0, m_builds = 0;
    std::vector<RePoint<double>> m_points;
};

}  // namespace surfsampling
