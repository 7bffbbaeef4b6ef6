// Decimation by edge collapse: the mesh is reduced to a target number of
// triangles, cheapest collapse first, the cost being the squared distance
// of the new vertex from the planes of the faces merged into it (quadric
// error), so flat regions lose triangles first and curved ones keep them.
//
// Every collapse keeps the mesh as manifold as it was (the link condition,
// no pinched boundary) and turns no face normal by more than the limit.
// A collapse whose original vertices would lie far from the faces around
// the new vertex, for its quadric cost, waits for the dearer edges, so the
// largest distance to the original stays low as well as the mean.
// Boundary edges hold their vertices with heavily weighted planes upright
// on the surface along them, so that hole rims stay as close to the
// original as the rest.  The collapses go a little below the target (two
// faces for each 200 of the target's, from a target of 4000), and a last
// step splits an edge at the spots then farthest apart, both ways: an
// original vertex far from the result (the split at its place) and a point
// of the result far from the original (the split at the original's point
// nearest to it), until the count is back at the target.  Where every edge
// split would fold a face (the tip of a spike far out from its face) the
// face under the spot is split in three, or the corner nearest to the spot
// moved out to it, when that keeps the faces near the original.
#pragma once

#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReDecimateParams : ReAlgoParams {
    // Triangles the whole mesh should end with; must be at least 1.  The
    // result may stay above it when no further collapse is legal.
    int nTargetFaces = 0;
    // Faces that may be collapsed; empty: every face.  Vertices of faces
    // outside the list do not move.
    std::vector<int> faces;
    // Per vertex, non-zero: the vertex keeps its place (may be empty).
    std::vector<char> lockedVertices;
    // Boundary vertices keep their place (else boundaries are simplified
    // too, held to their line by extra quadrics).
    bool bKeepBoundary = false;
    // Largest turn of a face normal by one collapse, in degrees (0 .. 180).
    double dMaxNormalTurnDeg = 60.0;
};

struct ReDecimateResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nFacesBefore = 0;  // live faces
    int nFacesAfter = 0;
    int nCollapses = 0;
    // Old vertex index -> new one after the compaction (-1: removed).
    // Filled when the mesh was changed.  The old vertices take the first
    // places; those the last step's splits made follow them.
    std::vector<int> vertexMap;
};

// Refused (mesh unchanged) for a target below 1, a face naming a vertex out
// of range, or a locked mask of the wrong size.  A stop ends between two
// collapses and keeps those done (status Stopped).  On a change the mesh is
// compacted (deleted faces and unused vertices dropped), its topology,
// normals and box rebuilt.
ReDecimateResult DecimateMesh(ReMesh& mesh, const ReDecimateParams& params);

// The same reduction of `source`, written into `result` in place of its
// vertices, edges and faces (its other state stays); the source is only
// read.  Vertex and face records are copies of the source's that stay.
// When no collapse was made (refused, stopped before the first, or none
// legal) `result` is left as it was; vertexMap maps the source's vertices.
ReDecimateResult DecimateMesh(const ReMesh& source, ReMesh& result, const ReDecimateParams& params);
