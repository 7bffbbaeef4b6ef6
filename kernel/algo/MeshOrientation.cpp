// Consistent face orientation and outward normals.
#include <cmath>

#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"

using ReMeshCore::Progress;
using Access = ReMeshTopologyAccess;

void ReMesh::FlipFaceRecord(int f)
{
    m_pFaces[f].Flip();
}

// Breadth-first walk over manifold edges: a neighbour that walks the shared
// edge in the same direction as the face it was reached from is flipped.
// The faces reached from each start face are collected into pieces when
// asked for.
static int OrientPieces(ReMesh& m, Progress& progress, std::vector<std::vector<int>>* pieces = nullptr)
{
    const int nF = m.m_nNumOfFaces;
    std::vector<char> seen(static_cast<size_t>(nF), 0);
    std::vector<int> queue;
    queue.reserve(1024);
    int flipped = 0;
    int64_t done = 0;
    for (int s = 0; s < nF; ++s) {
        if (seen[s] || m.m_pFaces[s].IsDeleted()) continue;
        seen[s] = 1;
        queue.assign(1, s);
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            const int f = queue[qi];
            if (!progress.Tick(done++, nF)) return -1;
            for (int k = 0; k < 3; ++k) {
                const int e = m.m_pFaces[f].m_nEdgeID[k];
                if (e < 0 || e >= m.m_nNumOfEdges) continue;
                const ReEdge& ed = m.m_pEdges[e];
                if (ed.IsDeleted() || (ed.m_dwFlag & RE_EDGE_NONMANIFOLD)) continue;
                const int g = ed.GetAnotherFace(f);
                if (!Access::LiveFace(m, g) || seen[g] || g == f) continue;
                int a0, b0, a1, b1;
                if (!Access::EdgeDirectionInFace(m, e, f, a0, b0) || !Access::EdgeDirectionInFace(m, e, g, a1, b1))
                    continue;
                if (a0 == a1) {
                    Access::FlipFace(m, g);
                    ++flipped;
                }
                seen[g] = 1;
                queue.push_back(g);
            }
        }
        if (pieces) pieces->push_back(queue);
    }
    return flipped;
}

bool ReMesh::AdjustFaceNormal(ReProgressCallback cb)
{
    if (!EnsureTopology(nullptr)) return false;
    Progress progress = Access::MakeProgress(cb, 0, 100);
    return OrientPieces(*this, progress) > 0;
}

bool ReMesh::MakeNormalOutward(ReProgressCallback cb)
{
    if (!EnsureTopology(nullptr)) return false;
    Progress progress = Access::MakeProgress(cb, 0, 100);
    // Each consistently oriented piece is judged on its own.
    Progress orient = progress.Sub(0, 70);
    std::vector<std::vector<int>> pieces;
    const int flipped = OrientPieces(*this, orient, &pieces);
    if (flipped < 0) return false;

    bool changed = flipped > 0;
    const auto pos = [this](int v, double p[3]) {
        const ReVertex& x = m_pVertices[v];
        p[0] = x.X();
        p[1] = x.Y();
        p[2] = x.Z();
    };
    const auto faceOk = [this](int f) {
        for (int v : m_pFaces[f].m_nVertexID)
            if (v < 0 || v >= m_nNumOfVertices) return false;
        return true;
    };
    for (std::vector<int>& piece : pieces) {
        std::erase_if(piece, [&faceOk](int f) { return !faceOk(f); });
        // Signed volume enclosed by the piece, measured from its centre so
        // that open pieces give a stable sign too.
        double c[3] = {0, 0, 0};
        long long n = 0;
        for (int f : piece)
            for (int v : m_pFaces[f].m_nVertexID) {
                double p[3];
                pos(v, p);
                for (int k = 0; k < 3; ++k) c[k] += p[k];
                ++n;
            }
        if (n == 0) continue;
        for (double& x : c) x /= double(n);
        double volume = 0.0;
        for (int f : piece) {
            double p[3][3];
            for (int i = 0; i < 3; ++i) {
                pos(m_pFaces[f].m_nVertexID[i], p[i]);
                for (int k = 0; k < 3; ++k) p[i][k] -= c[k];
            }
            volume += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                      p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                      p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
        }
        if (volume < 0.0) {
            for (int f : piece) FlipFaceRecord(f);
            changed = true;
        }
    }
    progress.Report(100);
    return changed;
}

bool ReMesh::SetNormalOutward(ReProgressCallback cb)
{
    m_bNormalOutward = 1;
    return MakeNormalOutward(cb);
}
