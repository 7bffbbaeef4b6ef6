// The decimation behind the sampling step's mesh mode.  Its stash keeps the
// working mesh's initial state and the base every run restarts from, so
// moving a slider back and forth never compounds; Back and Cancel put the
// initial state back.
#pragma once

#include "kernel/ReProgress.h"
#include "pages/uiMeshStash.h"

#include <optional>
#include <string>
#include <vector>

class ReMesh;

class uiMeshDecimation_c : public uiMeshStash_c {
public:
    enum class Outcome {
        Nothing,  // the target equals the triangle count, or no region
        Done,
        Stopped,  // the user stopped it; the mesh keeps what was done
        Refused,  // the kernel refused (m_strReason says why): the mesh is as before the run
        Failed,   // memory ran out or a copy could not be read back: the mesh is as before the run
    };

    explicit uiMeshDecimation_c(ReMesh* mesh = nullptr) : uiMeshStash_c(mesh) {}

    // Reduces the base (the initial state while no base was saved) to
    // `target` triangles over the whole mesh.
    Outcome DecimateMesh(int target, const ReProgress& progress);
    // The same over the listed triangles only, the mesh ending with `target`.
    Outcome DecimateSelection(const std::vector<int>& faces, int target, const ReProgress& progress);

    // The kernel's reason for the last refusal.
    std::string m_strReason;

private:
    Outcome Simplify(const std::vector<int>& faces, int target, const ReProgress& progress);
    std::optional<Outcome> SimplifyApart(const std::vector<int>& faces, int target, const ReProgress& progress);
};
