// Welding: the corners of loose triangles that lie at one position become one
// vertex of an indexed mesh; and the search for close point pairs that seam
// zipping welds one pair at a time.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

// How corners are compared.
enum class MeshWeldNormalise {
    // The scaled corners as they are (model units).
    None,
    // Each axis divided by its largest magnitude over the finite triangles,
    // in single precision (an axis of zeros compares as 0): coordinates in
    // [-1, 1] whatever the model's size.
    LargestMagnitude,
};

// Which triangles a weld leaves out besides those with a corner that is not
// a finite number.
enum class MeshWeldDrop {
    AnyTwoShared,    // two corners welded into one vertex
    AllThreeShared,  // all three; a triangle with two equal corners stays (for a later clean-up)
};

struct MeshWeldParams : ReAlgoParams {
    // Corners whose compared coordinates differ by at most this in each of
    // x, y and z are one vertex (a box, not a ball), joining the earliest
    // vertex within reach.  Model units with normalise None, units of the
    // axis's largest magnitude otherwise.  0: equal coordinates only.
    // Negative or NaN: refused.  The tolerance reaches only positions whose
    // three coordinates lie where floats are finer than it (below 2 for
    // 1e-7); a position with a coordinate beyond welds with equal ones only.
    double tolerance = 0.0;
    MeshWeldNormalise normalise = MeshWeldNormalise::None;
    // Every corner is multiplied by this (the file unit to model units) and
    // rounded to float for its position; with normalise None that position
    // is also what is compared.  Must be finite and above 0.
    double unitFactor = 1.0;
    MeshWeldDrop drop = MeshWeldDrop::AnyTwoShared;
    // Also list, per face, the input triangle it comes from.
    bool listSources = false;
    // A corner with a coordinate beyond this magnitude once scaled drops
    // its triangle as a non-finite one does (counted with them).
    double farLimit = std::numeric_limits<double>::infinity();

    // The readers' weld (STL, VRML, OBJ without materials): corners within
    // 1e-7 of each other in each axis after scaling are one vertex;
    // triangles that lose a corner are dropped, as are those with a corner
    // beyond kReFarCoordinate.
    static MeshWeldParams ScaledWithinTolerance(double unitFactor, const ReProgress& progress = ReProgress())
    {
        MeshWeldParams p;
        p.progress = progress;
        p.tolerance = 1e-7;
        p.unitFactor = unitFactor;
        p.farLimit = kReFarCoordinate;
        return p;
    }
    // The weld of textured triangle soups (OBJ with materials, 3DS, VRML
    // with textures): corners equal after per-axis normalisation are one
    // vertex; only triangles collapsed into one vertex, or with a corner
    // beyond kReFarCoordinate, are dropped.
    static MeshWeldParams NormalisedExact(double unitFactor)
    {
        MeshWeldParams p;
        p.normalise = MeshWeldNormalise::LargestMagnitude;
        p.unitFactor = unitFactor;
        p.drop = MeshWeldDrop::AllThreeShared;
        p.farLimit = kReFarCoordinate;
        return p;
    }
};

// The triangles to weld, in one of three layouts (make them with the static
// functions).  The caller keeps them alive during the weld; they are only read.
struct MeshWeldInput {
    // Nine floats per triangle (three corners, x y z each) in the machine's
    // byte order, `stride` bytes from one triangle to the next: 36 for packed
    // corners, 50 for binary STL records read in place (corners at byte 12).
    static MeshWeldInput Corners(const void* first, std::size_t triangleCount, std::size_t stride = 36)
    {
        MeshWeldInput in;
        in.corners = static_cast<const char*>(first);
        in.stride = stride;
        in.triangleCount = triangleCount;
        return in;
    }
    // One pointer per triangle to its first corner's x; x y z of each corner
    // are consecutive floats and the corners lie `cornerStride` bytes apart
    // (triangles kept in records of their own, read where they are).
    static MeshWeldInput Scattered(const float* const* triangles, std::size_t triangleCount, std::size_t cornerStride)
    {
        MeshWeldInput in;
        in.scattered = triangles;
        in.stride = cornerStride;
        in.triangleCount = triangleCount;
        return in;
    }
    // Three corner numbers per triangle into pointCount points (x y z each).
    // The result is that of the written-out triangles: points no kept
    // triangle names are not in it.
    static MeshWeldInput Indexed(const float* points, std::size_t pointCount, const int* cornerNumbers,
                                 std::size_t triangleCount)
    {
        MeshWeldInput in;
        in.points = points;
        in.pointCount = pointCount;
        in.cornerNumbers = cornerNumbers;
        in.triangleCount = triangleCount;
        return in;
    }

    const char* corners = nullptr;
    const float* const* scattered = nullptr;
    std::size_t stride = 36;  // between triangles, or between the corners of a scattered one
    const float* points = nullptr;
    std::size_t pointCount = 0;
    const int* cornerNumbers = nullptr;
    std::size_t triangleCount = 0;
};

struct MeshWeldResult : ReAlgoResult {
    // Per vertex x y z: its first corner times the unit factor, rounded to
    // float; vertices numbered in order of first appearance among the
    // corners of finite triangles (dropped collapsed triangles included).
    std::vector<float> positions;
    std::vector<int> faces;    // three vertex numbers per kept triangle, in input order
    std::vector<int> sources;  // with listSources: the input triangle of each face
    long long droppedDegenerate = 0;  // triangles collapsed by the drop rule
    long long droppedNonFinite = 0;   // triangles with a NaN, infinite or far corner
};

// Welds the triangles.  Progress covers the whole weld; after a stop or a
// refusal the result holds no vertex and no face.
MeshWeldResult WeldMesh(const MeshWeldInput& input, const MeshWeldParams& params);

// A pair of points close enough to weld.
struct MeshWeldPair {
    double distance = 0.0;
    int first = -1;   // into the first point list
    int second = -1;  // into the second
};

// Every pair of a point of `first` and a point of `second` (x y z each,
// firstCount and secondCount points) at most `distance` apart (Euclidean, in
// double precision), nearest first and, at equal distances, in order of the
// first point, then the second.  The two lists may be the same list, which
// then pairs every point with itself too.  Points with a coordinate that is
// not a finite number pair with none.
std::vector<MeshWeldPair> FindWeldPairs(const float* first, std::size_t firstCount, const float* second,
                                        std::size_t secondCount, double distance);
