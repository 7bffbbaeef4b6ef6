// Point-cloud section cuts made into curves, and the planes of sections
// along a guide curve.
//
// A cloud's slab about a plane gives its points in pieces: stray pieces that
// only repeat another piece are dropped, the rest are chained end to end
// (reversing pieces as needed), and the chain is broken where consecutive
// points lie much farther apart than usual.
#pragma once

#include <memory>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/ReScanLine.h"

class ReBCurve;

// Drops small pieces (fewer than 20 points) every point of which lies
// within the line's mean spacing of another piece; pieces are the runs of the
// line between gaps wider than 10 mean spacings.  The line is not changed;
// the result holds the kept pieces' points, piece after piece.
std::unique_ptr<ReScanLine> FilterSectionPieces(const ReScanLine& line);

// Orders the pieces (as above) end to end: starting from the first, the
// unplaced piece whose end lies nearest to either end of the chain joins it
// at that end, reversed where needed; the earlier piece wins a tie.  The
// line is not changed; an empty line gives an empty result.
std::unique_ptr<ReScanLine> ChainSectionPieces(const ReScanLine& line);

// The chain broken where a step is longer than 3 times the 95th percentile
// step; pieces of fewer than two points are dropped.
std::vector<std::unique_ptr<ReScanLine>> BreakAtWideGaps(const ReScanLine& line);

// Planes normal to the curve at `count` equal parameter steps from its start
// to its end; a closed curve leaves out the end (the start again).  None for
// count < 1 or a curve that cannot be evaluated.
std::vector<RePlane> GuideCurvePlanes(const ReBCurve& guide, int count);
