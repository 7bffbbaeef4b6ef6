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

// A face's neighbours for the walk, one per edge slot k of the stored face:
// the face across the edge (-1 when the walk may not cross it), and in bits
// k and k + 3 of same whether that face starts the shared edge at the corner
// where this face starts it, or ends it (as seen after this face is flipped).
struct FaceLinks {
    int across[3];
    int same;
};

// State of a face during the walk.
enum : char { kUnseen = 0, kSeen = 1, kFlipped = 2 };

// The state of one orientation walk, kept in small arrays so that the walk
// does not touch the full face and edge records in random order.
struct OrientWalk {
    ReMeshCore::ScratchVector<char> state;  // kSeen, plus kFlipped for an odd number of pending flips
    std::vector<int> order;   // faces in the order they were reached
    std::vector<int> starts;  // where each piece begins in order, plus the end
    int flips = 0;

    bool Flipped(int f) const { return (state[f] & kFlipped) != 0; }
    // Writes the pending flips to the face records.
    void Apply(ReMesh& m, int threads) const
    {
        ReMeshCore::RunRanges(threads, static_cast<int64_t>(state.size()), [&](int, int b, int e) {
            for (int f = b; f < e; ++f)
                if (state[f] & kFlipped) Access::FlipFace(m, f);
        });
    }
};

int EdgeSlot(const ReTriangle& t, int e)
{
    return t.m_nEdgeID[0] == e ? 0 : t.m_nEdgeID[1] == e ? 1 : t.m_nEdgeID[2] == e ? 2 : -1;
}

// Neighbours of every face across the manifold edges, from the stored
// faces; threads work on ranges of faces.
ReMeshCore::ScratchVector<FaceLinks> LinkFaces(const ReMesh& m, int threads)
{
    const int nF = m.m_nNumOfFaces, nE = m.m_nNumOfEdges;
    ReMeshCore::ScratchVector<FaceLinks> links(static_cast<size_t>(nF));  // filled below, not zeroed first
    ReMeshCore::RunRanges(threads, nF, [&](int, int b, int end) {
        for (int f = b; f < end; ++f) {
            const ReTriangle& t = m.m_pFaces[f];
            FaceLinks& l = links[f];
            l.same = 0;
            for (int k = 0; k < 3; ++k) {
                l.across[k] = -1;
                const int e = t.m_nEdgeID[k];
                if (e < 0 || e >= nE) continue;
                const ReEdge& ed = m.m_pEdges[e];
                if (ed.IsDeleted() || (ed.m_dwFlag & RE_EDGE_NONMANIFOLD)) continue;
                const int f0 = ed.m_nFaceID[0], f1 = ed.m_nFaceID[1];
                const int g = f0 == f ? f1 : f1 == f ? f0 : -1;
                if (g < 0 || g >= nF) continue;
                const ReTriangle& u = m.m_pFaces[g];
                const int kg = EdgeSlot(u, e);
                if (kg < 0) continue;
                // The walk finds e at its first slot in the face as it is:
                // the first stored slot, or the last one once flipped (a
                // flipped face's slot j holds stored edge 2 - j and starts
                // at the stored end of that edge).
                const int first = EdgeSlot(t, e);
                const int last = t.m_nEdgeID[2] == e ? 2 : t.m_nEdgeID[1] == e ? 1 : 0;
                l.across[k] = g;
                if (t.m_nVertexID[first] == u.m_nVertexID[kg]) l.same |= 1 << k;
                if (t.m_nVertexID[last == 2 ? 0 : last + 1] == u.m_nVertexID[kg]) l.same |= 8 << k;
            }
        }
    });
    return links;
}

// The three corner positions of a face.
// The corners of a face as the walk oriented it; -1 first for a face with a
// corner outside the vertex array, which takes no part in the volumes.
struct Corners {
    int v[3];
};

// Signed volumes (times six) of the tetrahedra of faces [b, e) with the
// centre c, summed in order into sum, their magnitudes into size; xyz holds
// the vertex positions.  One function for every caller, so that each face's
// term is computed the same way whichever range it falls in.
[[gnu::noinline]] void SumVolume(const Corners* corners, const float* xyz, int b, int e, const double c[3],
                                 double& sum, double& size)
{
    double s = 0.0, a = 0.0;
    for (int j = b; j < e; ++j) {
        if (corners[j].v[0] < 0) continue;
        double p[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) p[i][k] = double(xyz[3 * size_t(corners[j].v[i]) + k]) - c[k];
        const double x = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                         p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                         p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
        s += x;
        a += std::fabs(x);
    }
    sum = s;
    size = a;
}

}  // namespace

// Breadth-first walk over manifold edges: a neighbour that walks the shared
// edge in the same direction as the face it was reached from is flipped.
// Each start face begins a new piece.  The neighbours are found for all
// faces first (on several threads for large meshes); the walk itself then
// reads only those.  A flipped face lists its edges in the order 2, 1, 0 of
// the stored face.  Returns false when stopped; the flips made so far are
// still written to the faces then.
static bool OrientPieces(ReMesh& m, Progress& progress, OrientWalk& w, int threads)
{
    const int nF = m.m_nNumOfFaces;
    // Deleted faces count as already reached: they neither start nor join a piece.
    w.state.resize(static_cast<size_t>(nF));
    ReMeshCore::RunRanges(threads, nF, [&](int, int b, int e) {
        for (int f = b; f < e; ++f) w.state[f] = m.m_pFaces[f].IsDeleted() ? kSeen : kUnseen;
    });
    const ReMeshCore::ScratchVector<FaceLinks> links = LinkFaces(m, threads);
    w.order.clear();
    w.order.reserve(static_cast<size_t>(nF));
    w.starts.clear();
    w.flips = 0;
    char* state = w.state.data();
    int64_t done = 0;
    for (int s = 0; s < nF; ++s) {
        if (state[s]) continue;
        state[s] = kSeen;
        w.starts.push_back(static_cast<int>(w.order.size()));
        w.order.push_back(s);
        for (size_t qi = w.starts.back(); qi < w.order.size(); ++qi) {
            const int f = w.order[qi];
            if (!progress.Tick(done++, nF)) {
                w.Apply(m, threads);
                return false;
            }
            const FaceLinks& l = links[f];
            const bool flipped = (state[f] & kFlipped) != 0;
            for (int i = 0; i < 3; ++i) {
                const int k = flipped ? 2 - i : i;
                const int g = l.across[k];
                if (g < 0 || state[g]) continue;
                // g, not reached before, is as stored.
                if ((l.same >> (flipped ? k + 3 : k)) & 1) {
                    state[g] = kSeen | kFlipped;
                    ++w.flips;
                } else {
                    state[g] = kSeen;
                }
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
    const int threads = Access::Threads(*this, m_nNumOfFaces);
    OrientWalk w;
    if (!OrientPieces(*this, progress, w, threads)) return false;
    w.Apply(*this, threads);
    return w.flips > 0;
}

bool ReMesh::MakeNormalOutward(ReProgressCallback cb)
{
    if (!EnsureTopology(nullptr)) return false;
    Progress progress = Access::MakeProgress(cb, 0, 100);
    const int threads = Access::Threads(*this, m_nNumOfFaces);
    // Each consistently oriented piece is judged on its own.
    Progress orient = progress.Sub(0, 70);
    OrientWalk w;
    if (!OrientPieces(*this, orient, w, threads)) return false;

    bool changed = w.flips > 0;
    const int nV = m_nNumOfVertices;
    // Vertex positions copied into a dense array, and the corners of every
    // face, as oriented by the walk, listed in walk order (both on several
    // threads): the sums below then read the faces in sequence.
    ReMeshCore::ScratchVector<float> xyz(3 * static_cast<size_t>(std::max(nV, 0)));
    ReMeshCore::RunRanges(threads, nV, [&](int, int b, int e) {
        for (int v = b; v < e; ++v) {
            const ReVertex& x = m_pVertices[v];
            xyz[3 * size_t(v)] = x.X();
            xyz[3 * size_t(v) + 1] = x.Y();
            xyz[3 * size_t(v) + 2] = x.Z();
        }
    });
    const size_t nOrder = w.order.size();
    ReMeshCore::ScratchVector<Corners> corners(nOrder);  // filled below, not zeroed first
    ReMeshCore::RunRanges(threads, static_cast<int64_t>(nOrder), [&](int, int b, int e) {
        for (int j = b; j < e; ++j) {
            const int f = w.order[j];
            const ReTriangle& t = m_pFaces[f];
            Corners& c = corners[j];
            c = {{t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}};
            if (w.Flipped(f)) std::swap(c.v[1], c.v[2]);
            for (int v : c.v)
                if (v < 0 || v >= nV) c.v[0] = -1;
        }
    });
    for (size_t pc = 0; pc + 1 < w.starts.size(); ++pc) {
        // Signed volume enclosed by the piece, measured from its centre so
        // that open pieces give a stable sign too.  Sums run in walk order.
        const int from = w.starts[pc], to = w.starts[pc + 1];
        double c[3] = {0, 0, 0};
        long long n = 0;
        for (int j = from; j < to; ++j) {
            if (corners[j].v[0] < 0) continue;
            n += 3;
            for (int v : corners[j].v)
                for (int k = 0; k < 3; ++k) c[k] += xyz[3 * size_t(v) + k];
        }
        if (n == 0) continue;
        for (double& x : c) x /= double(n);
        // Large pieces sum their terms in ranges on several threads.  Only
        // the sign counts: it is that of the sum in walk order whenever the
        // sum is further from zero than twice the bound on the rounding
        // error of either order (n u times the sum of magnitudes, with
        // room to spare); otherwise the terms are summed in walk order.
        const int T = to - from >= (1 << 17) ? threads : 1;
        bool decided = false, negative = false;
        if (T > 1) {
            std::vector<double> sum(static_cast<size_t>(T), 0.0), size(static_cast<size_t>(T), 0.0);
            ReMeshCore::RunRanges(T, to - from, [&](int t, int b, int e) {
                SumVolume(corners.data(), xyz.data(), from + b, from + e, c, sum[t], size[t]);
            });
            double s = 0.0, a = 0.0;
            for (int t = 0; t < T; ++t) {
                s += sum[t];
                a += size[t];
            }
            const double bound = 4.0 * double(to - from + T) * 0x1p-53 * a;
            if (std::fabs(s) > 2.0 * bound) {
                decided = true;
                negative = s < 0.0;
            }
        }
        if (!decided) {
            double volume = 0.0, size = 0.0;
            SumVolume(corners.data(), xyz.data(), from, to, c, volume, size);
            negative = volume < 0.0;
        }
        if (negative) {
            ReMeshCore::RunRanges(T, to - from, [&](int, int b, int e) {
                for (int j = from + b; j < from + e; ++j)
                    if (corners[j].v[0] >= 0) w.state[w.order[j]] ^= kFlipped;
            });
            changed = true;
        }
    }
    w.Apply(*this, threads);
    progress.Report(100);
    return changed;
}

bool ReMesh::SetNormalOutward(ReProgressCallback cb)
{
    m_bNormalOutward = 1;
    return MakeNormalOutward(cb);
}
