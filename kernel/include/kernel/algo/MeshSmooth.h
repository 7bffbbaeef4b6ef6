// Smoothing by repeated umbrella steps: each vertex moves towards the mean
// of its neighbours by lambda, and with Taubin's scheme back by mu after
// every such step, which removes noise without shrinking the shape.
#pragma once

#include <array>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReSmoothParams : ReAlgoParams {
    // Steps (a Taubin step is one shrinking and one inflating pass); 0 does
    // nothing.
    int nIterations = 10;
    // Weight of the move towards the neighbours' mean, in (0, 1].
    double dLambda = 0.5;
    // Weight of the second pass of a step: 0 for plain Laplacian smoothing,
    // negative with |mu| > lambda (Taubin, e.g. -0.53) to keep the volume.
    double dMu = -0.53;
    // Vertices on a boundary stay where they are.
    bool bKeepBoundary = true;
    // Faces whose vertices may move; empty: every face.  A vertex also used
    // by a face outside the list stays.
    std::vector<int> faces;
    // Per vertex, non-zero: the vertex stays (may be empty).
    std::vector<char> lockedVertices;
    // Positions to start from, one per vertex, in place of the mesh's (may
    // be null).  Starting from the positions a run left in its adjacency's
    // scratchPos gives the same result as one run of both runs' steps.
    const std::vector<std::array<double, 3>>* pStart = nullptr;
};

struct ReSmoothResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nIterationsDone = 0;
    std::vector<int> movedVertices;  // ascending
};

// The vertex adjacency smoothing walks: per vertex its neighbours (sorted,
// each once) and whether it lies on a boundary.  It depends on the faces
// only, so a caller that smooths the same faces again and again from other
// positions (a slider) builds it once.
struct ReSmoothAdjacency {
    int nVertices = 0;
    int nFaces = 0;
    std::vector<int> start;       // nVertices + 1 offsets into adj
    std::vector<int> count;       // distinct neighbours per vertex
    std::vector<int> adj;
    std::vector<char> used;       // a live face uses the vertex
    std::vector<char> boundary;   // a neighbour is met by one face only
    bool bValid = false;          // false: a face names a vertex out of range
    // Work buffers of the smoothing, kept so that repeated runs on the same
    // mesh allocate nothing.  After a run scratchPos holds its result at
    // full precision.
    std::vector<std::array<double, 3>> scratchPos, scratchNext;
    std::vector<char> scratchFixed;
};

// Builds the adjacency of the live faces; nThreads as in ReSmoothParams.
ReSmoothAdjacency BuildSmoothAdjacency(const ReMesh& mesh, int nThreads = 0);

// Refused (mesh unchanged) for lambda outside (0, 1], mu >= 1, a locked
// mask of the wrong size, or a face naming a vertex out of range.  A stop
// ends between whole steps; the steps done are kept.  Face normals and the
// box are refreshed at the end.
ReSmoothResult SmoothMesh(ReMesh& mesh, const ReSmoothParams& params);
// The same on an adjacency built before for this mesh's faces (its work
// buffers are reused); refused when it was built for other counts or is not
// valid.
ReSmoothResult SmoothMesh(ReMesh& mesh, const ReSmoothParams& params, ReSmoothAdjacency& adjacency);
