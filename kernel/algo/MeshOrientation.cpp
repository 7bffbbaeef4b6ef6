// Consistent face orientation and outward normals.
#include <algorithm>
#include <cmath>
#include <utility>

#include "MeshTopologyAccess.h"
#include "kernel/ReMesh.h"

using ReMeshCore::Progress;
using Access = ReMeshTopologyAccess;

void ReMesh::FlipFaceRecord(int f)
{
    m_pFaces[f].Flip();
}

namespace {

// Corners and edges of one face, as the walk sees them; flipped here and
// written back to the face records once at the end.
struct FaceCorners {
    int v[3];
    int e[3];
};

// The state of one orientation walk, kept in small arrays so that the walk
// does not touch the full face and edge records in random order.
struct OrientWalk {
    std::vector<FaceCorners> faces;
    std::vector<int> across;    // two faces per edge; -1 for edges the walk may not cross
    std::vector<char> flipped;  // odd number of flips pending for the face record
    std::vector<int> order;     // faces in the order they were reached
    std::vector<int> starts;    // where each piece begins in order, plus the end
    int flips = 0;

    void Flip(int f)
    {
        FaceCorners& c = faces[f];
        std::swap(c.v[1], c.v[2]);
        std::swap(c.e[0], c.e[2]);
        flipped[f] ^= 1;
    }
    void Apply(ReMesh& m) const
    {
        const int nF = static_cast<int>(flipped.size());
        for (int f = 0; f < nF; ++f)
            if (flipped[f]) Access::FlipFace(m, f);
    }
};

int EdgeSlot(const FaceCorners& c, int e)
{
    return c.e[0] == e ? 0 : c.e[1] == e ? 1 : c.e[2] == e ? 2 : -1;
}

}  // namespace

// Breadth-first walk over manifold edges: a neighbour that walks the shared
// edge in the same direction as the face it was reached from is flipped.
// Each start face begins a new piece.  Returns false when stopped; the flips
// made so far are still written to the faces.
static bool OrientPieces(ReMesh& m, Progress& progress, OrientWalk& w)
{
    const int nF = m.m_nNumOfFaces, nE = m.m_nNumOfEdges;
    w.faces.resize(static_cast<size_t>(nF));
    w.flipped.assign(static_cast<size_t>(nF), 0);
    // Deleted faces count as already reached: they neither start nor join a piece.
    std::vector<char> seen(static_cast<size_t>(nF), 0);
    for (int f = 0; f < nF; ++f) {
        const ReTriangle& t = m.m_pFaces[f];
        w.faces[f] = {{t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]},
                      {t.m_nEdgeID[0], t.m_nEdgeID[1], t.m_nEdgeID[2]}};
        seen[f] = t.IsDeleted() ? 1 : 0;
    }
    w.across.resize(2 * static_cast<size_t>(nE));
    for (int e = 0; e < nE; ++e) {
        const ReEdge& ed = m.m_pEdges[e];
        const bool open = !ed.IsDeleted() && !(ed.m_dwFlag & RE_EDGE_NONMANIFOLD);
        w.across[2 * size_t(e)] = open ? ed.m_nFaceID[0] : -1;
        w.across[2 * size_t(e) + 1] = open ? ed.m_nFaceID[1] : -1;
    }
    w.order.clear();
    w.order.reserve(static_cast<size_t>(nF));
    w.starts.clear();
    w.flips = 0;
    int64_t done = 0;
    for (int s = 0; s < nF; ++s) {
        if (seen[s]) continue;
        seen[s] = 1;
        w.starts.push_back(static_cast<int>(w.order.size()));
        w.order.push_back(s);
        for (size_t qi = w.starts.back(); qi < w.order.size(); ++qi) {
            const int f = w.order[qi];
            if (!progress.Tick(done++, nF)) {
                w.Apply(m);
                return false;
            }
            for (int k = 0; k < 3; ++k) {
                const FaceCorners& cf = w.faces[f];
                const int e = cf.e[k];
                if (e < 0 || e >= nE) continue;
                const int f0 = w.across[2 * size_t(e)], f1 = w.across[2 * size_t(e) + 1];
                const int g = f0 == f ? f1 : f1 == f ? f0 : -1;
                if (g < 0 || g >= nF || seen[g]) continue;
                const int kf = EdgeSlot(cf, e), kg = EdgeSlot(w.faces[g], e);
                if (kf < 0 || kg < 0) continue;
                if (cf.v[kf] == w.faces[g].v[kg]) {
                    w.Flip(g);
                    ++w.flips;
                }
                seen[g] = 1;
                w.order.push_back(g);
            }
        }
    }
    w.starts.push_back(static_cast<int>(w.order.size()));
    return true;
}

bool ReMesh::AdjustFaceNormal(ReProgressCallback cb)
{
    if (!EnsureTopology(nullptr)) return false;
    Progress progress = Access::MakeProgress(cb, 0, 100);
    OrientWalk w;
    if (!OrientPieces(*this, progress, w)) return false;
    w.Apply(*this);
    return w.flips > 0;
}

bool ReMesh::MakeNormalOutward(ReProgressCallback cb)
{
    if (!EnsureTopology(nullptr)) return false;
    Progress progress = Access::MakeProgress(cb, 0, 100);
    // Each consistently oriented piece is judged on its own.
    Progress orient = progress.Sub(0, 70);
    OrientWalk w;
    if (!OrientPieces(*this, orient, w)) return false;

    bool changed = w.flips > 0;
    std::vector<int>().swap(w.across);  // not needed past the walk
    const int nV = m_nNumOfVertices;
    // Vertex positions copied once into a dense array: the pieces visit them
    // in walk order, far from the order they are stored in.
    std::vector<float> xyz(3 * static_cast<size_t>(std::max(nV, 0)));
    for (int v = 0; v < nV; ++v) {
        const ReVertex& x = m_pVertices[v];
        xyz[3 * size_t(v)] = x.X();
        xyz[3 * size_t(v) + 1] = x.Y();
        xyz[3 * size_t(v) + 2] = x.Z();
    }
    const auto pos = [&xyz](int v, double p[3]) {
        const float* x = &xyz[3 * size_t(v)];
        p[0] = x[0];
        p[1] = x[1];
        p[2] = x[2];
    };
    std::vector<int> piece;
    for (size_t pc = 0; pc + 1 < w.starts.size(); ++pc) {
        // Faces with a corner outside the vertex array take no part.  Signed
        // volume enclosed by the piece, measured from its centre so that
        // open pieces give a stable sign too.
        piece.clear();
        double c[3] = {0, 0, 0};
        for (int j = w.starts[pc]; j < w.starts[pc + 1]; ++j) {
            const int f = w.order[j];
            const FaceCorners& cf = w.faces[f];
            bool ok = true;
            for (int v : cf.v) ok = ok && v >= 0 && v < nV;
            if (!ok) continue;
            piece.push_back(f);
            for (int v : cf.v) {
                double p[3];
                pos(v, p);
                for (int k = 0; k < 3; ++k) c[k] += p[k];
            }
        }
        const long long n = 3 * static_cast<long long>(piece.size());
        if (n == 0) continue;
        for (double& x : c) x /= double(n);
        double volume = 0.0;
        for (int f : piece) {
            double p[3][3];
            for (int i = 0; i < 3; ++i) {
                pos(w.faces[f].v[i], p[i]);
                for (int k = 0; k < 3; ++k) p[i][k] -= c[k];
            }
            volume += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                      p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                      p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
        }
        if (volume < 0.0) {
            for (int f : piece) w.flipped[f] ^= 1;
            changed = true;
        }
    }
    w.Apply(*this);
    progress.Report(100);
    return changed;
}

bool ReMesh::SetNormalOutward(ReProgressCallback cb)
{
    m_bNormalOutward = 1;
    return MakeNormalOutward(cb);
}
