// Border loops of a point cloud: points are classified with neighbourhood
// queries, and loops of border points are grown point by point, each step
// taking the nearby border point that goes on most nearly straight.
#pragma once

#include <vector>

class RePointCloud;

// Point flags used on the cloud's points.
inline constexpr unsigned kCloudPointProcessed = 0x10000;
inline constexpr unsigned kCloudPointTaken = 0x100000;
inline constexpr unsigned kCloudPointBoundary = 0x200000;

// The loops (point indices from head to tail) of 20 or more border points
// of the cloud, searched within `radius` of each point; `angle` (radians)
// is the widest gap between a point's neighbours that an inner point
// has.  Every point keeps the boundary mark 0x200000 when it passed the
// first test; no processed or taken marks are left.
std::vector<std::vector<int>> DetectCloudBoundaryLoops(RePointCloud& cloud, double angle, double radius);

// The same on the cloud brought into a unit box (so the tests behave alike
// at any scale; radius in model units) with the angle pi / 2; the cloud's
// coordinates come back up to single-precision rounding.
std::vector<std::vector<int>> FindCloudBorderLoops(RePointCloud& cloud, double radius);
