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

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReOverlapParams : ReAlgoParams {
    // Largest distance between two surfaces that still counts as overlap
    // (model units); 0: the inputs' mean edge length.
    double dTolerance = 0;
};

// Class of a face in an overlap detection.
enum : std::uint8_t {
    kOverlapFree = 0,  // lies on no other input
    kOverlapDropped = 1,  // covered by an earlier input: the merge rebuilds it from that input
    kOverlapKept = 2,  // covered by a later input: this input's copy is the one kept
};

struct ReOverlapResult : ReAlgoResult {
    using Status = ReAlgoStatus;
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

struct ReMeshMergeParams : ReAlgoParams {
    // Per input: 0 keeps all of its vertices wherever it overlaps (a fixed
    // input); 1 (or missing) yields to inputs before it.  Fixed inputs are
    // taken before the others.
    std::vector<int> processing;
    double dTolerance = 0;  // as in ReOverlapParams
};

struct ReMeshMergeResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    // One entry per group of inputs that overlap or touch (in the order of
    // the group's first input): the new mesh.
    std::vector<std::unique_ptr<ReMesh>> merged;
    // The inputs of each merged mesh, in input order.
    std::vector<std::vector<int>> groups;
    // Inputs that neither overlap nor touch another: they stay as they are.
    std::vector<int> unchanged;
    // Refused because a group's surface could not be rebuilt (the reason
    // is the reconstruction's), rather than for the inputs themselves.
    bool bReconstructionFailed = false;
    bool Succeeded() const { return status == Status::Done; }
};

// Refused as DetectMeshOverlap, or with bReconstructionFailed when a
// group's surface cannot be rebuilt; Stopped on a stop.  Only Done carries merged meshes.  Each merged
// mesh is oriented consistently with topology and normals built.
ReMeshMergeResult MergeMeshes(const std::vector<const ReMesh*>& meshes, const ReMeshMergeParams& params = {});
