// Deviation of a mesh or of points from a reference mesh, and the summary
// statistics of deviation values.
//
// Distances are in model units.  A value of ReNoDeviation marks a vertex or
// point without a deviation; every value at or above ReNoDeviationLimit
// counts as none.
#pragma once

#include <array>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"
#include "kernel/algo/TriangleTree.h"

class ReMesh;

inline constexpr double ReNoDeviation = 1e16;
inline constexpr double ReNoDeviationLimit = static_cast<double>(1e12f);

struct ReMeshDeviationParams : ReAlgoParams {
    // Vertices farther than this from the reference (model units) keep no
    // deviation; 0 or negative: no limit.
    double dMaxDistance = 0.0;
    // Offsets shorter than this count as 0 (model units).
    double dZeroDistance = static_cast<double>(1e-7f);
    // When positive: a vertex whose offset to its closest point leaves the
    // closest triangle's normal by more than acos(dMinNormalCosine) keeps no
    // deviation (it lies beside the reference, not over it).  0: every
    // vertex within reach is measured.
    double dMinNormalCosine = 0.0;
};

struct ReMeshDeviationResult : ReAlgoResult {
    // Per target vertex: the signed distance (positive on the side the
    // reference's normal points to), ReNoDeviation where none.
    std::vector<double> deviations;
    std::vector<std::array<double, 3>> footPoints;  // closest point on the reference; the vertex itself where none
    std::vector<int> faces;                          // reference face of the closest point, -1 where none
    int nMeasured = 0;
    int nSkipped = 0;  // vertices without a deviation (deleted, NaN, out of reach, oblique)
};

// Signed distance from every vertex of `target` to `reference`.  The sign
// is taken from the angle-weighted normal of the feature (face, edge or
// corner) the closest point lies on, so vertices beside an edge or a corner
// are signed as reliably as those over a face.  Deleted target vertices
// (flag 0x4) and vertices with a coordinate that is not a number keep no
// deviation.  Refused, with a reason and an empty result, when the
// reference has no triangle; stopped (partial values discarded) when the
// progress asks to stop.
ReMeshDeviationResult ComputeMeshDeviation(const ReMesh& reference, const ReMesh& target,
                                           const ReMeshDeviationParams& params = {});

// The normals that sign deviations from a mesh, prepared once and shared
// by several targets: angle-weighted vertex normals (a face is signed by its
// own normal, an edge by the sum of its two corners' normals).
struct ReDeviationNormals {
    // Sized without setting the elements: the array is written once, side by side.
    template <class T>
    struct Unset : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = Unset<U>;
        };
        Unset() = default;
        template <class U>
        Unset(const Unset<U>&) noexcept {}
        template <class U, class... A>
        void construct(U* at, A&&... args)
        {
            if constexpr (sizeof...(A) == 0)
                ::new (static_cast<void*>(at)) U;
            else
                ::new (static_cast<void*>(at)) U(std::forward<A>(args)...);
        }
    };
    std::vector<std::array<double, 3>, Unset<std::array<double, 3>>> vertex;  // unit normals, by vertex id
};
ReDeviationNormals ComputeDeviationNormals(const ReMesh& mesh);

// ComputeMeshDeviation against a tree and normals of the same reference mesh.
ReMeshDeviationResult ComputeMeshDeviation(const ReTriangleTree& reference, const ReDeviationNormals& normals,
                                           const ReMesh& target, const ReMeshDeviationParams& params = {});

// A reference mesh prepared once and measured against per target: its
// triangle tree and the normals that sign deviations.
struct ReDeviationReference : ReAlgoResult {
    ReTriangleTree tree;
    ReDeviationNormals normals;

    // ComputeMeshDeviation of `target` against this reference; refused
    // when the reference was not built.
    ReMeshDeviationResult Measure(const ReMesh& target, const ReMeshDeviationParams& params = {}) const;
};

// Builds the tree (on threads of its own) and the normals side by side,
// unless params.threads is 1.  Refused when the reference has no triangle;
// stopped, with nothing built, when the progress asks to stop.
ReDeviationReference BuildDeviationReference(const ReMesh& reference, const ReAlgoParams& params = {});

struct RePointDeviationParams : ReAlgoParams {};

struct RePointDeviationResult : ReAlgoResult {
    std::vector<double> distances;                   // unsigned; ReNoDeviation where none
    std::vector<std::array<double, 3>> footPoints;  // closest point on the mesh; the point itself where none
};

// Unsigned distance from each point to the mesh of `tree` (the curve-to-mesh
// measure).  Points with a coordinate that is not a number keep none.
RePointDeviationResult ComputePointDeviation(const ReTriangleTree& tree, const std::vector<std::array<double, 3>>& points,
                                             const RePointDeviationParams& params = {});

// Summary of deviation values.  Values at or above ReNoDeviationLimit and
// values that are not numbers are left out.
struct ReDeviationStatistics {
    int nCount = 0;  // values taken
    // Extremes by sign: the smallest and largest non-negative value (0 counts
    // as non-negative), the most negative and the negative value nearest 0.
    // nPos/nNeg say how many of each there are; an extreme of an empty side
    // is 0.
    int nPositive = 0, nNegative = 0;
    double dMinPositive = 0, dMaxPositive = 0, dMinNegative = 0, dMaxNegative = 0;
    double dMin = 0, dMax = 0;  // over all values
    int nMinIndex = -1, nMaxIndex = -1;  // first index of each extreme in the input
    double dAverage = 0;
    double dStdDev = 0;  // population form (divided by the count)
    double dRms = 0;
    int nInBound = 0;    // values with lower - 1e-12 < v < upper + 1e-12
    double dPercentInBound = 0;
};

ReDeviationStatistics ComputeDeviationStatistics(const std::vector<double>& values, double upperBound,
                                                 double lowerBound);
