// ReMeshDecompose: the decomposition calls of the decomposition page.
#include "kernel/algo/ReMeshDecompose.h"

#include "kernel/ReMesh.h"

// Splits a mesh, or a chosen list of its faces, into regions and keeps the whole outcome in
// m_Last. The two vector-style calls go through Run, which calls Decompose and copies the regions
// and leading count out only when it finished. Decompose returns a reference to m_Last, so the
// next call overwrites what a caller still reads through it. A finished run also records on the
// mesh's faces which of them got no region.
const MeshDecompositionResult& ReMeshDecompose::Decompose(const std::vector<int>* faces, double sensitivity,
                                                          const ReProgress& progress)
{
    m_Last = MeshDecompositionResult();
    if (m_pMesh == nullptr) {
        m_Last.reason = "no mesh to decompose";
        return m_Last;
    }
    MeshDecompositionParams params;
    params.sensitivity = sensitivity;
    params.threads = m_threads;
    params.progress = progress;
    params.cache = m_Cache;
    m_Last = DecomposeMesh(*m_pMesh, faces, params);
    if (m_Last.status != ReAlgoStatus::Done) return m_Last;

    // Reached only after a finished run, so a stopped or failed one leaves the face flags as they
    // were. A face in neither list keeps its old bit.
    for (const std::vector<int>& region : m_Last.regions)
        for (int f : region) m_pMesh->GetFaceAt(f).m_dwFlag &= ~RE_FACE_UNASSIGNED;
    for (int f : m_Last.unassigned) m_pMesh->GetFaceAt(f).m_dwFlag |= RE_FACE_UNASSIGNED;
    return m_Last;
}

int ReMeshDecompose::Run(const std::vector<int>* faces, std::vector<std::vector<int>>& regions, int& leadingCount,
                         double sensitivity, const ReProgress& progress)
{
    // Emptied first, so a return of 0 does not leave an earlier call's regions with the caller.
    regions.clear();
    leadingCount = 0;
    if (!Decompose(faces, sensitivity, progress).IsDone()) return 0;
    regions = m_Last.regions;
    leadingCount = m_Last.leadingCount;
    return 1;
}

int ReMeshDecompose::DecomposeFromVector(const std::vector<int>& faces, std::vector<std::vector<int>>& regions,
                                         int& leadingCount, double sensitivity, int showProgress, ReProgressCallback cb)
{
    return Run(&faces, regions, leadingCount, sensitivity, ReProgress(showProgress ? cb : nullptr));
}

int ReMeshDecompose::DecomposeIntoSubMeshes(std::vector<std::vector<int>>& regions, int& leadingCount,
                                            double sensitivity, int showProgress, ReProgressCallback cb)
{
    return Run(nullptr, regions, leadingCount, sensitivity, ReProgress(showProgress ? cb : nullptr));
}
