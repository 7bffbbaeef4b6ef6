// Spikes of a scanned or reconstructed mesh: a vertex pulled far out of the
// surface makes the faces around it long needles meeting at a sharp apex.
// The total corner angle at such an apex is far below the 360 degrees of a
// flat interior vertex (180 on a boundary); its faces are removed.
#pragma once

#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReSpikeParams : ReAlgoParams {
    // An interior vertex whose live faces' corner angles sum to less than
    // this (degrees, in (0, 360)) is a spike apex; a boundary vertex (with an
    // edge of one live face) counts against a quarter of it.
    double dMaxApexAngle = 60.0;
    // A boundary apex must also reach out: its longest edge longer than this
    // many mean edge lengths of the mesh.  The thin triangles a scanner
    // leaves along a scan's border are short and stay.
    double dBoundaryReach = 3.0;
    // Removal rounds: faces around a removed spike may form a new apex;
    // at least 1.
    int nRounds = 3;
};

struct ReSpikeResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    std::vector<int> removedFaces;     // ascending; marked deleted, not compacted
    std::vector<int> removedVertices;  // ascending; left without a live face
};

// Refused (mesh unchanged) for an apex angle outside (0, 360), no rounds, or
// a live face naming a vertex out of range.  Removed faces, and the edges
// and vertices left without a live face, are marked deleted; the arrays are
// not compacted.
ReSpikeResult RemoveMeshSpikes(ReMesh& mesh, const ReSpikeParams& params);
