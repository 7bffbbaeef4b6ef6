// Point clouds made from a mesh or from some of its faces: the vertices the
// faces use, or points spread evenly over the faces' area.  The surface
// fits take these clouds as their input.
#pragma once

#include <memory>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;
class RePointCloud;

struct MeshCloudParams : ReAlgoParams {
    enum class Mode {
        // Each vertex used by a live face of the set, once, in vertex order,
        // with the area-weighted unit normal of its faces in the set.
        Vertices,
        // Points spread over the live faces in proportion to their area,
        // each with its face's unit normal (by the face's winding): even
        // coverage whatever the tessellation, long thin triangles included.
        Uniform,
    };
    Mode mode = Mode::Vertices;
    // Uniform: distance between neighbouring samples, model units.  0 (or
    // less) picks the distance that gives about targetPoints points.
    double spacing = 0.0;
    // Uniform with spacing 0: the number of points wanted (at least 1).
    int targetPoints = 2000;
    // Uniform: a refusal above this many points (a spacing far too small
    // for the area).
    int maxPoints = 20'000'000;
};

struct MeshCloudResult : ReAlgoResult {
    // The new cloud (owned by the caller); null unless done.
    std::unique_ptr<RePointCloud> cloud;
    int nFacesUsed = 0;  // live faces of the set with three valid corners
};

// faces: the face ids to take (ids out of range, repeated or of deleted
// faces are skipped); null takes every face of the mesh.  The mesh is only
// read.  Refused when no live face is left, when the uniform mode finds no
// area or would make more than maxPoints points, or for a target below 1.
// Stopped: no cloud.  The same points for every thread count.
MeshCloudResult MeshToCloud(const ReMesh& mesh, const std::vector<int>* faces, const MeshCloudParams& params);
