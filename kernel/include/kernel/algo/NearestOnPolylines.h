// The nearest points of a set of polylines to many query points, found
// through a grid over the polylines' segments rather than by walking every
// segment for every query.
#pragma once

#include <vector>

#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"

// threads serve the queries (0: by their count).
struct ReNearestOnPolylinesParams : ReAlgoParams {};

struct ReNearestOnPolylinesResult : ReAlgoResult {
    // For each query: the distance to the nearest point of the polylines
    // (1e16 when no polyline has two points) and that point (the query
    // itself when none).
    std::vector<double> distances;
    std::vector<RePoint<double>> nearest;
};

// Each polyline of two or more points is an open chain of segments (a
// closed one repeats its first point); shorter ones are left out.  The
// answer is, to the last bit, that of asking each polyline in turn (as an
// open ReScanLine's GetClosestPointOnScanLine) and keeping a polyline's
// answer when its distance is below the best so far: ties go to the first
// polyline, and within one to its first point, then its first segment.
// Coordinates must be numbers (not infinite or NaN).
ReNearestOnPolylinesResult FindNearestOnPolylines(const std::vector<std::vector<RePoint<double>>>& polylines,
                                                  const std::vector<RePoint<double>>& queries,
                                                  const ReNearestOnPolylinesParams& params = {});
