// ReMeshDecompose: the decomposer a mesh decomposition page keeps.  It holds
// the mesh to work on; each call decomposes an area of it (see
// MeshDecompose.h), which leaves no face of the area in no region.
#pragma once

#include <memory>
#include <vector>

#include "kernel/algo/MeshDecompose.h"

class ReMesh;

class ReMeshDecompose {
public:
    // The mesh the following calls work on (borrowed).
    void SetDecompMesh(ReMesh* mesh) { m_pMesh = mesh; }
    ReMesh* GetDecompMesh() const { return m_pMesh; }

    // Decomposes the listed faces of the mesh with the sensitivity (0 to 1,
    // higher gives more regions).  regions receives one face-id list per
    // region, the leadingCount leading ones first, every face of the area in
    // exactly one; the faces of the area lose the unassigned bit
    // (RE_FACE_UNASSIGNED), which a face left in no region would get.  Progress goes to cb only when
    // showProgress is non-zero; cb returning 0 stops the work.  Returns 1
    // when done; 0 when stopped or refused (no mesh, bad face ids): regions
    // empty, leadingCount 0, the mesh untouched.
    int DecomposeFromVector(const std::vector<int>& faces, std::vector<std::vector<int>>& regions, int& leadingCount,
                            double sensitivity, int showProgress, ReProgressCallback cb = nullptr);
    // The same over every live face of the mesh.
    int DecomposeIntoSubMeshes(std::vector<std::vector<int>>& regions, int& leadingCount, double sensitivity,
                               int showProgress, ReProgressCallback cb = nullptr);
    // The listed faces (every live face when faces is null) with the
    // progress and stop of the caller's operation; the unassigned bits as
    // above.  The result is the one GetLastResult gives.
    const MeshDecompositionResult& Decompose(const std::vector<int>* faces, double sensitivity,
                                             const ReProgress& progress);

    // Everything the last call found (status, reason, surface kinds, noise).
    const MeshDecompositionResult& GetLastResult() const { return m_Last; }

    // Threads of the work: 0 picks by size, 1 keeps it on the calling thread.
    int m_threads = 0;

private:
    int Run(const std::vector<int>* faces, std::vector<std::vector<int>>& regions, int& leadingCount,
            double sensitivity, const ReProgress& progress);

    ReMesh* m_pMesh = nullptr;
    MeshDecompositionResult m_Last;
    // The work the sensitivity does not change, kept from one call to the
    // next: a call over the same faces with another sensitivity only merges.
    std::shared_ptr<MeshDecompositionCache> m_Cache = std::make_shared<MeshDecompositionCache>();
};
