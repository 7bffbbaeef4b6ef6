// Boundary smoothing of a mesh before automatic surfacing, and its undo.
#include <algorithm>
#include <unordered_map>

#include "kernel/ReMesh.h"

namespace {

long long EdgeKey(int a, int b)
{
    return (static_cast<long long>(std::min(a, b)) << 32) | static_cast<unsigned>(std::max(a, b));
}

}  // namespace

int ReMesh::SmoothBoundary(int iterations, std::vector<ReTriangle>& removed, std::vector<ReTriangle>& added,
                           std::vector<int>* faces, ReProgressCallback callback)
{
    (void)added;
    int taken = 0;
    for (int pass = 0; pass < iterations; ++pass) {
        if (callback && !callback(iterations > 0 ? 100 * pass / iterations : 0, std::wstring()))
            break;
        // Uses of every edge by live triangles.
        std::unordered_map<long long, int> uses;
        uses.reserve(static_cast<size_t>(m_nNumOfFaces) * 2);
        for (int f = 0; f < m_nNumOfFaces; ++f) {
            const ReTriangle& t = m_pFaces[f];
            if (t.m_dwFlag & RE_ELEM_DELETED) continue;
            int v[3];
            t.GetThreeVerticesID(v[0], v[1], v[2]);
            for (int k = 0; k < 3; ++k) ++uses[EdgeKey(v[k], v[(k + 1) % 3])];
        }
        // Teeth: two boundary edges, the third shared (decided on the
        // counts before this pass, so that neighbouring teeth go together).
        std::vector<int> teeth;
        for (int f = 0; f < m_nNumOfFaces; ++f) {
            const ReTriangle& t = m_pFaces[f];
            if (t.m_dwFlag & RE_ELEM_DELETED) continue;
            int v[3];
            t.GetThreeVerticesID(v[0], v[1], v[2]);
            int open = 0, inner = 0;
            for (int k = 0; k < 3; ++k) {
                const int u = uses[EdgeKey(v[k], v[(k + 1) % 3])];
                open += u == 1;
                inner += u == 2;
            }
            if (open == 2 && inner == 1) teeth.push_back(f);
        }
        if (teeth.empty()) break;
        for (int f : teeth) {
            removed.push_back(m_pFaces[f]);
            m_pFaces[f].m_dwFlag |= RE_ELEM_DELETED;
            if (faces) faces->push_back(f);
            ++taken;
        }
    }
    if (callback) callback(100, std::wstring());
    return taken;
}

int ReMesh::UndoMesh(std::vector<ReTriangle>& removed, std::vector<ReTriangle>& added, std::vector<int>* edges)
{
    (void)edges;
    // The slot of a recorded triangle: its id where the ids are the
    // indices, else the triangle holding that id.  All are found before
    // anything changes.
    const auto slot = [&](int id) {
        if (id >= 0 && id < m_nNumOfFaces && m_pFaces[id].m_nID == id) return id;
        for (int f = 0; f < m_nNumOfFaces; ++f)
            if (m_pFaces[f].m_nID == id) return f;
        return -1;
    };
    std::vector<int> at;
    for (const ReTriangle& t : removed) {
        at.push_back(slot(t.m_nID));
        if (at.back() < 0) return 0;
    }
    int keep = m_nNumOfFaces;
    for (const ReTriangle& t : added) {
        const int f = slot(t.m_nID);
        if (f < 0) return 0;
        keep = std::min(keep, f);
    }
    // Latest first, so that a triangle recorded twice gets its first record.
    for (size_t i = removed.size(); i-- > 0;) m_pFaces[at[i]] = removed[i];
    if (!added.empty()) SetFaceArraySize(keep);
    const int restored = static_cast<int>(removed.size());
    removed.clear();
    added.clear();
    return restored;
}
