// Boundary smoothing of a mesh before automatic surfacing, and its undo.
#include <algorithm>

#include "kernel/algo/MeshBoundarySmooth.h"

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReMesh.h"

int SmoothMeshBoundary(ReMesh& mesh, int iterations, std::vector<ReTriangle>& removed, std::vector<ReTriangle>& added,
                       std::vector<int>* faces, ReProgressCallback callback)
{
    ReTriangle* const tri = mesh.m_pFaces;
    const int nFaces = mesh.m_nNumOfFaces;
    (void)added;
    int taken = 0;
    for (int pass = 0; pass < iterations; ++pass) {
        if (callback && !callback(iterations > 0 ? 100 * pass / iterations : 0, std::wstring()))
            break;
        // Uses of every edge by live triangles.
        ReEdgeIndex edges;
        if (!edges.Build(mesh).IsDone()) break;
        // Teeth: two boundary edges, the third shared (decided on the
        // counts before this pass, so that neighbouring teeth go together).
        std::vector<int> teeth;
        for (int f = 0; f < nFaces; ++f) {
            const ReTriangle& t = tri[f];
            if (t.m_dwFlag & RE_ELEM_DELETED) continue;
            int open = 0, inner = 0;
            for (int k = 0; k < 3; ++k) {
                const int e = edges.EdgeOf(f, k);
                const int u = e < 0 ? 0 : edges.Count(e);
                open += u == 1;
                inner += u == 2;
            }
            if (open == 2 && inner == 1) teeth.push_back(f);
        }
        if (teeth.empty()) break;
        for (int f : teeth) {
            removed.push_back(tri[f]);
            tri[f].m_dwFlag |= RE_ELEM_DELETED;
            if (faces) faces->push_back(f);
            ++taken;
        }
    }
    if (callback) callback(100, std::wstring());
    return taken;
}

int UndoMeshBoundarySmoothing(ReMesh& mesh, std::vector<ReTriangle>& removed, std::vector<ReTriangle>& added,
                              std::vector<int>* edges)
{
    ReTriangle* const tri = mesh.m_pFaces;
    const int nFaces = mesh.m_nNumOfFaces;
    (void)edges;
    // The slot of a recorded triangle: its id where the ids are the
    // indices, else the triangle holding that id.  All are found before
    // anything changes.
    const auto slot = [&](int id) {
        if (id >= 0 && id < nFaces && tri[id].m_nID == id) return id;
        for (int f = 0; f < nFaces; ++f)
            if (tri[f].m_nID == id) return f;
        return -1;
    };
    std::vector<int> at;
    for (const ReTriangle& t : removed) {
        at.push_back(slot(t.m_nID));
        if (at.back() < 0) return 0;
    }
    int keep = nFaces;
    for (const ReTriangle& t : added) {
        const int f = slot(t.m_nID);
        if (f < 0) return 0;
        keep = std::min(keep, f);
    }
    // Latest first, so that a triangle recorded twice gets its first record.
    for (size_t i = removed.size(); i-- > 0;) tri[at[i]] = removed[i];
    if (!added.empty()) mesh.SetFaceArraySize(keep);
    const int restored = static_cast<int>(removed.size());
    removed.clear();
    added.clear();
    return restored;
}
