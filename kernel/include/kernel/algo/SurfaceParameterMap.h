// The parameter map of a scan region over the free-form surface fitted to
// it: every mesh vertex's closest surface point and its parameters, in the
// surface's own domain and scaled to the unit square the curve network is
// drawn in.
//
// Preconditions: the surface evaluates (degrees, knots, weights) and the
// mesh has vertices.  A refusal (reason in words a user can read) leaves
// the result empty; the inputs are never changed.  A stop (progress) ends
// between chunks of vertices and leaves the result empty.
//
// A region whose map folds over (the scan doubles back over the surface,
// so that two parts of it map onto the same parameters with opposite
// turning) is refused: curves laid in the parameter square would not follow
// the scan there.  A face folds when its image in the parameter square
// turns against the turning of most of the area; the map is refused when
// folded faces hold more than dMaxFoldedShare of the image's area.
#pragma once

#include <array>
#include <vector>

#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"

class ReBSurface;
class ReMesh;

struct UVParameterMapParams : ReAlgoParams {
    // Share (0 .. 1) of the parameter image's area that folded faces may
    // hold; default 1 %.  Negative: never refuse for folds.
    double dMaxFoldedShare = 0.01;
};

struct UVParameterMapResult : ReAlgoResult {
    // One entry per mesh vertex (deleted vertices: not mapped, NaN).
    std::vector<std::array<double, 2>> param;  // in the surface's domain
    std::vector<std::array<double, 2>> unit;   // scaled to [0, 1] x [0, 1]
    std::vector<RePoint<double>> foot;         // the surface point at param
    std::vector<double> distance;              // vertex to foot, model units
    std::vector<char> mapped;                  // 1 when the inversion converged
    int nMapped = 0;
    int nFolded = 0;            // faces whose image turns the other way
    double dFoldedShare = 0.0;  // their share of the image's area
    double dMaxDistance = 0.0;  // over the mapped vertices
};

UVParameterMapResult BuildVertexParameterMap(const ReBSurface& surface, const ReMesh& mesh,
                                             const UVParameterMapParams& params = {});
