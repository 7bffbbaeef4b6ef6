// Merging scans that overlap: which faces of each mesh lie on another mesh,
// and one mesh per group of overlapping or touching meshes in which the
// shared region appears once.
//
// The merged surface is rebuilt from the vertices of its inputs: every
// vertex of the first (or fixed) input is kept, a vertex of a later input
// only where no earlier input already covers its place.  The result's
// vertices are therefore input vertices, and the overlap is fused rather
// than stacked.  The inputs are never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/ReProgress.h"

class ReMesh;

struct ReOverlapParams {
    // Largest distance between two surfaces that still counts as overlap
    // (model units); 0: the inputs' mean edge length.
    double dTolerance = 0;
    ReProgress progress;
};

// Class of a face in an overlap detection.
enum : std::uint8_t {
    kOverlapFree = 0,  // lies on no other input
    kOverlapDropped = 1,  // covered by an earlier input: the merge rebuilds it from that input
    kOverlapKept = 2,  // covered by a later input: this input's copy is the one kept
};

struct ReOverlapResult {
    enum class Status { Done, Stopped, Refused };
    Status status = Status::Refused;
    const char* reason = "";
    double dTolerance = 0;  // the tolerance used
    // One class per face of each input (deleted faces kOverlapFree).
    std::vector<std::vector<std::uint8_t>> faceClasses;
    // Pairs of inputs (i < j) whose surfaces overlap, and pairs that only
    // touch along a common border.
    std::vector<std::pair<int, int>> overlapping;
    std::vector<std::pair<int, int>> touching;
};

// Refused for fewer than two inputs, a null input or an input without a
// live face.  Threads over the faces; the answer does not depend on their
// number.
ReOverlapResult DetectMeshOverlap(const std::vector<const ReMesh*>& meshes, const ReOverlapParams& params = {});

struct ReMeshMergeParams {
    // Per input: 0 keeps all of its vertices wherever it overlaps (a fixed
    // input); 1 (or missing) yields to inputs before it.  Fixed inputs are
    // taken before the others.
    std::vector<int> processing;
    double dTolerance = 0;  // as in ReOverlapParams
    ReProgress progress;
};

struct ReMeshMergeResult {
    enum class Status { Done, Stopped, Refused, Failed };
    Status status = Status::Refused;
    const char* reason = "";
    // One entry per group of inputs that overlap or touch (in the order of
    // the group's first input): the new mesh.
    std::vector<std::unique_ptr<ReMesh>> merged;
    // The inputs of each merged mesh, in input order.
    std::vector<std::vector<int>> groups;
    // Inputs that neither overlap nor touch another: they stay as they are.
    std::vector<int> unchanged;
    bool Succeeded() const { return status == Status::Done; }
};

// Refused as DetectMeshOverlap; Failed when a group's surface cannot be
// rebuilt; Stopped on a stop.  Only Done carries merged meshes.  Each merged
// mesh is oriented consistently with topology and normals built.
ReMeshMergeResult MergeMeshes(const std::vector<const ReMesh*>& meshes, const ReMeshMergeParams& params = {});
