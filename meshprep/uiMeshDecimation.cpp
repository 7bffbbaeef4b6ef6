#include "meshprep/uiMeshDecimation.h"

#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDecimate.h"

#include <algorithm>
#include <new>
#include <optional>

// In memory, a run reads the base and writes the reduced mesh apart, which
// the stash then adopts: nothing is copied whole.  Empty when the run made
// no collapse, for the copying path to give the outcome it always gave.
std::optional<uiMeshDecimation_c::Outcome> uiMeshDecimation_c::SimplifyApart(const std::vector<int>& faces,
                                                                             int target, const ReProgress& progress)
{
    const ReMesh* source = RunSource();
    if (!source || target >= source->GetNumOfFaces())
        return std::nullopt;
    ReDecimateParams params;
    params.nTargetFaces = target;
    params.faces = faces;
    params.progress = progress;
    ReDecimateResult r;
    ReMesh reduced;
    try {
        r = ::DecimateMesh(*source, reduced, params);
        if (r.status == ReDecimateResult::Status::Refused) {
            m_strReason = r.reason;
            return Outcome::Refused;
        }
        if (r.nCollapses == 0)
            return std::nullopt;
        AdoptResult(reduced);
    } catch (const std::bad_alloc&) {
        // Neither the mesh nor the copies were changed.
        return Outcome::Failed;
    }
    return r.status == ReDecimateResult::Status::Stopped ? Outcome::Stopped : Outcome::Done;
}

uiMeshDecimation_c::Outcome uiMeshDecimation_c::Simplify(const std::vector<int>& faces, int target,
                                                         const ReProgress& progress)
{
    target = std::max(target, 2);
    m_strReason.clear();
    if (!m_bLowMemory)
        if (const std::optional<Outcome> done = SimplifyApart(faces, target, progress)) {
            if (*done == Outcome::Done || *done == Outcome::Stopped) {
                m_pMesh->Analysis(0);
                RunEnded();
            }
            return *done;
        }
    if (!Prepare() || !RestartFromBase())
        return Outcome::Failed;
    Outcome outcome = Outcome::Done;
    if (target < m_pMesh->GetNumOfFaces()) {
        ReDecimateParams params;
        params.nTargetFaces = target;
        params.faces = faces;
        params.progress = progress;
        ReDecimateResult r;
        try {
            r = ::DecimateMesh(*m_pMesh, params);
        } catch (const std::bad_alloc&) {
            // The kernel works on its own arrays and writes back at the end:
            // the mesh is the base still.
            return Outcome::Failed;
        }
        if (r.status == ReDecimateResult::Status::Refused) {
            m_strReason = r.reason;
            outcome = Outcome::Refused;
        } else if (r.status == ReDecimateResult::Status::Stopped) {
            outcome = Outcome::Stopped;
        }
    }
    m_pMesh->Analysis(0);
    RunEnded();
    return outcome;
}

uiMeshDecimation_c::Outcome uiMeshDecimation_c::DecimateMesh(int target, const ReProgress& progress)
{
    if (!m_pMesh || target == m_pMesh->GetNumOfFaces())
        return Outcome::Nothing;
    return Simplify({}, target, progress);
}

uiMeshDecimation_c::Outcome uiMeshDecimation_c::DecimateSelection(const std::vector<int>& faces, int target,
                                                                  const ReProgress& progress)
{
    if (!m_pMesh || faces.empty() || target == m_pMesh->GetNumOfFaces())
        return Outcome::Nothing;
    return Simplify(faces, target, progress);
}
