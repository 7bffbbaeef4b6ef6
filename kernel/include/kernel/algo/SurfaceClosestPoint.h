// Closest points on rational B-spline surfaces and trimmed faces (point
// inversion).
//
// A projector is prepared once per surface and then answers any number of
// queries, from any number of threads.  Each query runs a Newton iteration on
// the squared distance, with a backtracking line search, clamping in open
// directions (the iteration then continues along the edge) and wrapping
// across the seam of closed directions.  Starts come from a warm start (the
// previous answer of a neighbouring point) and/or from the nearest samples of
// a coarse grid over the surface, built on first need.
//
// A direction is closed when the surface's two boundary curves across it
// coincide (within 1e-10 of the control-net diagonal at sampled points),
// whatever the surface's periodic flags say.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/ReNurbsBasis.h"
#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"

class ReBSurface;

struct ReSurfaceProjectParams {
    // A query has converged when a Newton step moves the foot point by less
    // than this (the step is still taken, so the foot's error is about its
    // square), or the point lies this close to the surface; absolute, model
    // units.  <= 0: 1e-10 of the diagonal of the control points' box.
    double dTolerance = 0.0;
    // Also converged when a Newton step changes u by less than this fraction
    // of the u range and v likewise; 0 (the default) leaves this test out.
    double dParamToleranceU = 0.0;
    double dParamToleranceV = 0.0;
    // Newton steps per start (default 30); below 1 means 1.
    int nMaxIterations = 30;
    // Seed grid: samples per knot span in each direction (default 3, at
    // least 1), at most nMaxSamplesPerDir (default 128) per direction.
    int nSamplesPerSpan = 3;
    int nMaxSamplesPerDir = 128;
    // Grid starts per query (the nearest samples, skipping grid neighbours
    // of a start already taken): 1 .. 8, default 3.
    int nSeedStarts = 3;
    // With a warm start: also start from the grid (robust, the default), or
    // only when the warm start does not converge (fast; right for points
    // that follow each other closely, as the vertices of a mesh walk).
    bool bSeedWithWarmStart = true;

    bool operator==(const ReSurfaceProjectParams&) const = default;
};

// The settings of an interactive query, beside the caller's warm start: a
// small seed grid suffices.
ReSurfaceProjectParams ReInteractiveProjectParams();

enum class ReFootStatus {
    Converged,     // a foot point within the tolerance of a local minimum
    NotConverged,  // best iterate after the step limit
    Refused,       // surface not evaluable (degree, knots, weights)
};

struct ReSurfaceFoot {
    ReFootStatus eStatus = ReFootStatus::Refused;
    double u = 0.0;
    double v = 0.0;
    RePoint<double> point;
    double dDistance = 0.0;
    int nIterations = 0;  // Newton steps of all starts
    // The foot lies on an edge of the parameter domain in an open direction
    // (the closest point lies beyond the surface's edge).
    bool bOnEdge = false;
    // The foot lies on the trimmed face's boundary (trimmed projectors).
    bool bOnTrim = false;
    bool Ok() const { return eStatus == ReFootStatus::Converged; }
};

// A closed polygon in the parameter plane, (u, v) vertices in order (the
// closing edge implied).  Points inside an odd number of loops belong to the
// face: an outer loop with holes inside it.
using ReUVLoop = std::vector<std::array<double, 2>>;

class ReSurfaceProjector {
public:
    // Copies the surface's data; the surface need not outlive the projector.
    explicit ReSurfaceProjector(const ReBSurface& surface, const ReSurfaceProjectParams& params = {});
    // From raw data: degrees, control counts, knot vectors of nU + degU + 1
    // and nV + degV + 1 values, homogeneous control net (index u * nV + v).
    ReSurfaceProjector(int degU, int degV, int nU, int nV, std::vector<double> knotsU, std::vector<double> knotsV,
                       std::vector<ReNurbs::HPoint> net, const ReSurfaceProjectParams& params = {});
    ~ReSurfaceProjector();
    ReSurfaceProjector(const ReSurfaceProjector&) = delete;
    ReSurfaceProjector& operator=(const ReSurfaceProjector&) = delete;

    bool IsValid() const { return m_bValid; }
    bool IsClosedU() const { return m_bClosed[0]; }
    bool IsClosedV() const { return m_bClosed[1]; }
    void GetDomain(double& u0, double& u1, double& v0, double& v1) const;
    double Tolerance() const { return m_dTol; }

    // Restricts the queries to a trimmed face: the closest point of the part
    // of the surface inside the loops (see ReUVLoop).  No loops: the whole
    // surface.  Not to be called while queries run.
    void SetTrimLoops(std::vector<ReUVLoop> loops);
    // Whether (u, v) lies on the face (always true without trim loops).
    bool IsInsideTrim(double u, double v) const;

    // Closest point: the best foot of the starts from the seed grid (with
    // trim loops, the best on the face, its boundary searched too).
    ReSurfaceFoot Project(const RePoint<double>& p) const;
    // The same with a warm start (u0, v0) among the starts.  Without
    // bSeedWithWarmStart, a converged warm start is the answer (or, when its
    // foot lies off a trimmed face, the nearest point of the face's
    // boundary); the grid is used only when it does not converge.
    ReSurfaceFoot Project(const RePoint<double>& p, double u0, double v0) const;
    // One Newton run from (u0, v0), no other start, no trim: the local foot.
    ReSurfaceFoot Refine(const RePoint<double>& p, double u0, double v0) const;

    // Point and the derivatives S, Su, Sv, Suu, Suv, Svv at (u, v).
    bool Evaluate(double u, double v, ReVector<double> d[6]) const;
    bool EvaluatePoint(double u, double v, RePoint<double>& out) const;

private:
    struct Grid;
    void Init();
    const Grid& SeedGrid() const;
    ReSurfaceFoot Newton(const RePoint<double>& p, double u, double v) const;
    ReSurfaceFoot ProjectUntrimmed(const RePoint<double>& p, const double* warm) const;
    ReSurfaceFoot ProjectOnTrim(const RePoint<double>& p) const;
    void SeedStarts(const RePoint<double>& p, std::vector<std::array<double, 2>>& starts) const;

    ReSurfaceProjectParams m_Params;
    int m_nDegU = 0, m_nDegV = 0, m_nU = 0, m_nV = 0;
    std::vector<double> m_KnotsU, m_KnotsV;
    std::vector<ReNurbs::HPoint> m_Net;
    bool m_bValid = false;
    bool m_bRational = false;  // a weight other than 1
    bool m_bClosed[2] = {false, false};
    double m_dTol = 0.0;
    double m_dDiagonal = 0.0;
    mutable std::unique_ptr<Grid> m_pGrid;
    mutable std::once_flag m_GridOnce;
    struct Trim;
    std::unique_ptr<Trim> m_pTrim;
};

// The projector of this data (as for the raw-data constructor) and these
// settings, for queries that come one point at a time through an interface
// holding no projector (ReBSurface's closest point, the NURBS library's
// record): the calling thread keeps the projectors of the last few surfaces
// it asked about, so a run of queries on one surface copies the data and
// builds the seed grid once.  Its answers are those of a projector built
// afresh.
std::shared_ptr<const ReSurfaceProjector> ReRecentSurfaceProjector(int degU, int degV, int nU, int nV,
                                                                   const std::vector<double>& knotsU,
                                                                   const std::vector<double>& knotsV,
                                                                   const std::vector<ReNurbs::HPoint>& net,
                                                                   const ReSurfaceProjectParams& params);

// Closest points of many points, in parallel.  Points are taken in chunks of
// 256 in the given order; inside a chunk each point starts warm from the
// previous point's answer (so pass points in a spatially coherent order, as
// a mesh's vertices), the first point of a chunk from the seed grid.  The
// answers do not depend on the thread count.
struct ReSurfaceProjectBatchParams : ReAlgoParams {};

struct ReSurfaceProjectBatchResult : ReAlgoResult {
    std::vector<ReSurfaceFoot> feet;  // one per point, in order
    int nConverged = 0;
    double dMaxDistance = 0.0;  // over the converged points
};

ReSurfaceProjectBatchResult ProjectPointsOntoSurface(const ReSurfaceProjector& projector,
                                                     const std::vector<RePoint<double>>& points,
                                                     const ReSurfaceProjectBatchParams& params = {});
