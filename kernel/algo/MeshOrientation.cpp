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
    ReMeshCore::ScratchVector<int> order;  // faces in the order they were reached (one large block)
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

// The corners of a face as the walk oriented it; -1 first for a face with a
// corner outside the vertex array, which takes no part in the volumes.
struct Corners {
    int v[3];
};

int EdgeSlot(const ReTriangle& t, int e)
{
    return t.m_nEdgeID[0] == e ? 0 : t.m_nEdgeID[1] == e ? 1 : t.m_nEdgeID[2] == e ? 2 : -1;
}

// Neighbours of every face across the manifold edges, from the stored
// faces; threads work on ranges of faces.  With state, each face's walk
// state starts there too (deleted faces count as reached), and with stored
// each face's corners as stored (-1 first for a deleted face too), in the
// same pass over the face records.
ReMeshCore::ScratchVector<FaceLinks> LinkFaces(const ReMesh& m, int threads, char* state = nullptr,
                                               Corners* stored = nullptr)
{
    const int nV = m.m_nNumOfVertices;
    const int nF = m.m_nNumOfFaces, nE = m.m_nNumOfEdges;
    ReMeshCore::ScratchVector<FaceLinks> links(static_cast<size_t>(nF));  // filled below, not zeroed first
    ReMeshCore::RunRanges(threads, nF, [&](int, int b, int end) {
        for (int f = b; f < end; ++f) {
            const ReTriangle& t = m.m_pFaces[f];
            if (state) state[f] = t.IsDeleted() ? kSeen : kUnseen;
            if (stored) {
                Corners& c = stored[f];
                c = {{t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}};
                if (t.IsDeleted()) c.v[0] = -1;
                for (int v : c.v)
                    if (v < 0 || v >= nV) c.v[0] = -1;
            }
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

// Signed volumes (times six) of the tetrahedra of faces [b, e) with the
// centre c, summed in order into sum, their magnitudes into size; xyz holds
// the vertex positions.  One function for every caller, so that each face's
// term is computed the same way whichever range it falls in.
[[gnu::noinline]] void SumVolume(const Corners* corners, const float* xyz, int b, int e, const double c[3],
                                 double& sum, double& size)
{
    double s = 0.0, a = 0.0;
    const double c0 = c[0], c1 = c[1], c2 = c[2];
    for (int j = b; j < e; ++j) {
        const Corners q = corners[j];
        if (q.v[0] < 0) continue;
        // The corners less the centre, one scalar each (rows p, r, t).
        const float *P = xyz + 3 * size_t(q.v[0]), *R = xyz + 3 * size_t(q.v[1]), *T = xyz + 3 * size_t(q.v[2]);
        const double p0 = double(P[0]) - c0, p1 = double(P[1]) - c1, p2 = double(P[2]) - c2;
        const double r0 = double(R[0]) - c0, r1 = double(R[1]) - c1, r2 = double(R[2]) - c2;
        const double t0 = double(T[0]) - c0, t1 = double(T[1]) - c1, t2 = double(T[2]) - c2;
        const double x = p0 * (r1 * t2 - r2 * t1) - p1 * (r0 * t2 - r2 * t0) + p2 * (r0 * t1 - r1 * t0);
        s += x;
        a += std::fabs(x);
    }
    sum = s;
    size = a;
}

// Breadth-first walk of the piece of face s (not reached yet): a neighbour
// that walks the shared edge in the same direction as the face it was
// reached from is flipped.  A flipped face lists its edges in the order
// 2, 1, 0 of the stored face.  Appends the faces to order as they are
// reached; false when stopped.
bool WalkPiece(int s, const FaceLinks* links, char* state, ReMeshCore::ScratchVector<int>& order, int& flips, Progress& progress,
               int64_t& done, int nF)
{
    state[s] = kSeen;
    const size_t first = order.size();
    order.push_back(s);
    for (size_t qi = first; qi < order.size(); ++qi) {
        const int f = order[qi];
        if (!progress.Tick(done++, nF)) return false;
        const FaceLinks& l = links[f];
        const bool flipped = (state[f] & kFlipped) != 0;
        for (int i = 0; i < 3; ++i) {
            const int k = flipped ? 2 - i : i;
            const int g = l.across[k];
            if (g < 0 || state[g]) continue;
            // g, not reached before, is as stored.
            if ((l.same >> (flipped ? k + 3 : k)) & 1) {
                state[g] = kSeen | kFlipped;
                ++flips;
            } else {
                state[g] = kSeen;
            }
            order.push_back(g);
        }
    }
    return true;
}


}  // namespace

// Consistent orientation, one piece after the other, on one thread.  Each
// start face (the first not reached) begins a new piece.  Returns false when
// stopped; the flips made so far are still written to the faces then.
static bool OrientPieces(ReMesh& m, Progress& progress, OrientWalk& w, const FaceLinks* links, int threads)
{
    const int nF = m.m_nNumOfFaces;
    w.order.clear();
    w.order.reserve(static_cast<size_t>(nF));
    w.starts.clear();
    w.flips = 0;
    int64_t done = 0;
    for (int s = 0; s < nF; ++s) {
        if (w.state[s]) continue;
        w.starts.push_back(static_cast<int>(w.order.size()));
        if (!WalkPiece(s, links, w.state.data(), w.order, w.flips, progress, done, nF)) {
            w.Apply(m, threads);
            return false;
        }
    }
    w.starts.push_back(static_cast<int>(w.order.size()));
    return true;
}

// Consistent orientation into w: the flips, and the pieces ordered by their
// first face, each with its faces in walk order.  The links are made on
// several threads from the face and edge records; the walk itself reads only
// the links and the states, and costs a few dozen instructions a face: less
// in all than joining faces on several threads would (the joins' atomic
// steps and the checks that make their result the walk's cost ten times as
// much), for about the same time.  False when stopped; the flips found so
// far are written to the faces then.
static bool Orient(ReMesh& m, Progress& progress, OrientWalk& w, int threads, Corners* stored = nullptr)
{
    const int nF = m.m_nNumOfFaces;
    // Deleted faces count as already reached: they neither start nor join a
    // piece (set as the links are made).
    w.state.resize(static_cast<size_t>(nF));
    const ReMeshCore::ScratchVector<FaceLinks> links = LinkFaces(m, threads, w.state.data(), stored);
    return OrientPieces(m, progress, w, links.data(), threads);
}

bool ReMesh::AdjustFaceNormal(ReProgressCallback cb) { return AdjustFaceNormal(Progress(cb)); }

bool ReMesh::AdjustFaceNormal(const ReProgress& whole)
{
    if (!EnsureTopology(nullptr)) return false;
    Progress progress = whole;
    const int threads = Access::Threads(*this, m_nNumOfFaces);
    OrientWalk w;
    if (!Orient(*this, progress, w, threads)) return false;
    w.Apply(*this, threads);
    progress.Done();
    return w.flips > 0;
}

namespace {

// Sign of a piece's volume as the walk-order sum gives it, from sums in any
// order (on threads threads): the centre and the volume then differ from the
// walk-order ones only by rounding, which is bounded here; the sign is
// taken when the volume is further from zero than twice that bound.
// Faces [from, to) of corners; false when undecided.
bool VolumeSign(const Corners* corners, const float* xyz, int from, int to, int threads, bool& negative)
{
    constexpr double u = 0x1p-53;
    const int T = threads;
    struct Part {
        double x[3] = {0, 0, 0}, ax[3] = {0, 0, 0};
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        long long n = 0;
        double sum = 0, size = 0;
    };
    std::vector<Part> parts(static_cast<size_t>(T));
    ReMeshCore::RunRanges(T, to - from, [&](int t, int b, int e) {
        // Summed in scalars of the thread's own (the parts share cache
        // lines), each in the order of the corners.
        double x0 = 0, x1 = 0, x2 = 0, a0 = 0, a1 = 0, a2 = 0;
        double lo0 = HUGE_VAL, lo1 = HUGE_VAL, lo2 = HUGE_VAL, hi0 = -HUGE_VAL, hi1 = -HUGE_VAL, hi2 = -HUGE_VAL;
        long long n = 0;
        for (int j = from + b; j < from + e; ++j) {
            const Corners c = corners[j];
            if (c.v[0] < 0) continue;
            n += 3;
            for (int v : c.v) {
                const float* p = xyz + 3 * size_t(v);
                const double x = p[0], y = p[1], z = p[2];
                x0 += x;
                x1 += y;
                x2 += z;
                a0 += std::fabs(x);
                a1 += std::fabs(y);
                a2 += std::fabs(z);
                lo0 = x < lo0 ? x : lo0;
                lo1 = y < lo1 ? y : lo1;
                lo2 = z < lo2 ? z : lo2;
                hi0 = x > hi0 ? x : hi0;
                hi1 = y > hi1 ? y : hi1;
                hi2 = z > hi2 ? z : hi2;
            }
        }
        Part& p = parts[t];
        p.x[0] = x0, p.x[1] = x1, p.x[2] = x2;
        p.ax[0] = a0, p.ax[1] = a1, p.ax[2] = a2;
        p.lo[0] = lo0, p.lo[1] = lo1, p.lo[2] = lo2;
        p.hi[0] = hi0, p.hi[1] = hi1, p.hi[2] = hi2;
        p.n = n;
    });
    Part all;
    for (const Part& p : parts)
        for (int k = 0; k < 3; ++k) {
            all.x[k] += p.x[k];
            all.ax[k] += p.ax[k];
            all.lo[k] = std::min(all.lo[k], p.lo[k]);
            all.hi[k] = std::max(all.hi[k], p.hi[k]);
        }
    for (const Part& p : parts) all.n += p.n;
    negative = false;
    if (all.n == 0) return true;  // no face takes part: nothing to turn
    const double n = double(all.n);
    double c[3], delta[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = all.x[k] / n;
        // Either centre is within (n + 1) u of the mean of the magnitudes
        // from the exact one (with room to spare).
        delta[k] = 2.2 * (n + 2) * u * all.ax[k] / n;
    }
    ReMeshCore::RunRanges(T, to - from, [&](int t, int b, int e) {
        Part p = parts[t];
        double s = 0, a = 0;
        SumVolume(corners, xyz, from + b, from + e, c, s, a);
        p.sum = s;
        p.size = a;
        parts[t] = p;
    });
    double sum = 0, size = 0;
    for (const Part& p : parts) {
        sum += p.sum;
        size += p.size;
    }
    // Bounds of the two magnitude sums from the piece's box, with room for
    // their own rounding: each corner coordinate lies within q[k] of the
    // centre (its distance plus the centre's error), so a face's term is a
    // sum of six products of at most q[0] q[1] q[2]; an edge of a face spans
    // at most the box's width w[k] along k, so its cross product's
    // components are at most 2 w[1] w[2], 2 w[2] w[0] and 2 w[0] w[1].
    // Looser than sums over the faces, they leave a volume near zero
    // undecided a little more often, and save a pass over the faces.
    const double faceCount = n / 3;
    double q[3], wid[3];
    for (int k = 0; k < 3; ++k) {
        q[k] = 1.01 * (std::max(all.hi[k] - c[k], c[k] - all.lo[k]) + delta[k]);
        wid[k] = 1.01 * (all.hi[k] - all.lo[k]);
    }
    const double mag = 1.01 * faceCount * 6.0 * q[0] * q[1] * q[2];
    const double shift = 1.01 * faceCount * 2.0 * (wid[1] * wid[2] + wid[2] * wid[0] + wid[0] * wid[1]);
    double shiftBound = 0;
    for (int k = 0; k < 3; ++k) shiftBound = std::max(shiftBound, delta[k]);
    // Moving the centre by d changes each face's exact term by d . its
    // cross product; each term is evaluated within 16 u of its magnitude
    // sum; both sums round within (faces + parts) u of their magnitudes.
    const double moved = 1.01 * shiftBound * shift;
    const double terms = 16.0 * u * mag;
    const double faces = double(to - from + T);
    const double bound = 2.02 * faces * u * (size + terms + moved) + 2.0 * terms + moved;
    if (!(std::fabs(sum) > 2.0 * bound)) return false;
    negative = sum < 0.0;
    return true;
}

}  // namespace

bool ReMesh::MakeNormalOutward(ReProgressCallback cb) { return MakeNormalOutward(Progress(cb)); }

bool ReMesh::MakeNormalOutward(const ReProgress& whole)
{
    if (!EnsureTopology(nullptr)) return false;
    Progress progress = whole;
    const int threads = Access::Threads(*this, m_nNumOfFaces);
    // Each consistently oriented piece is judged on its own.
    Progress orient = progress.Sub(0, 70);
    OrientWalk w;
    // The faces' corners in stored order, written while the links are made.
    ReMeshCore::ScratchVector<Corners> stored(static_cast<size_t>(std::max(m_nNumOfFaces, 0)));  // filled there
    if (!Orient(*this, orient, w, threads, stored.data())) return false;

    const int nV = m_nNumOfVertices;
    // Vertex positions copied into a dense array, and the corners of every
    // face, as oriented by the walk, listed in piece order (both on several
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
    bool changed = w.flips > 0;
    const size_t nPieces = w.starts.size() - 1;
    // One large piece holding every live face (a scan as it usually comes):
    // its sign is taken, where the sums in any order decide it, from the
    // corners in stored order, turned as the walk turned the faces, with no
    // gathering in walk order.  The sums then cover the deleted faces' slots
    // too, which add no term and only widen the bound.
    const int nF = m_nNumOfFaces;
    if (threads > 1 && nPieces == 1 && w.starts[1] - w.starts[0] >= (1 << 17)) {
        ReMeshCore::RunRanges(threads, nF, [&](int, int b, int e) {
            for (int f = b; f < e; ++f)
                if (w.Flipped(f)) std::swap(stored[f].v[1], stored[f].v[2]);
        });
        bool negative = false;
        if (VolumeSign(stored.data(), xyz.data(), 0, nF, threads, negative)) {
            if (negative) {
                ReMeshCore::RunRanges(threads, nF, [&](int, int b, int e) {
                    for (int f = b; f < e; ++f)
                        if (stored[f].v[0] >= 0) w.state[f] ^= kFlipped;
                });
                changed = true;
            }
            w.Apply(*this, threads);
            progress.Done();
            return changed;
        }
    }
    ReMeshCore::ScratchVector<Corners>().swap(stored);

    const size_t nOrder = w.order.size();
    ReMeshCore::ScratchVector<Corners> corners(nOrder);  // filled below, not zeroed first
    const auto gather = [&](int b, int e) {
        for (int j = b; j < e; ++j) {
            const int f = w.order[j];
            const ReTriangle& t = m_pFaces[f];
            Corners& c = corners[j];
            c = {{t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}};
            if (w.Flipped(f)) std::swap(c.v[1], c.v[2]);
            for (int v : c.v)
                if (v < 0 || v >= nV) c.v[0] = -1;
        }
    };
    ReMeshCore::RunRanges(threads, static_cast<int64_t>(nOrder), [&](int, int b, int e) { gather(b, e); });

    // Signed volume enclosed by a piece, measured from its centre so that
    // open pieces give a stable sign too, summed in walk order.  A piece
    // judged on several threads takes the sign from sums in any order where
    // they decide it, else from the walk-order sums.  The faces of a piece
    // with a negative volume are turned over.  One piece after the other on
    // its own threads when large, small pieces side by side.
    const auto judge = [&](size_t pc, int T) {
        const int from = w.starts[pc], to = w.starts[pc + 1];
        bool negative = false;
        if (T <= 1 || !VolumeSign(corners.data(), xyz.data(), from, to, T, negative)) {
            double c[3] = {0, 0, 0};
            long long n = 0;
            for (int j = from; j < to; ++j) {
                if (corners[j].v[0] < 0) continue;
                n += 3;
                for (int v : corners[j].v)
                    for (int k = 0; k < 3; ++k) c[k] += xyz[3 * size_t(v) + k];
            }
            if (n == 0) return false;
            for (double& x : c) x /= double(n);
            double volume = 0.0, size = 0.0;
            SumVolume(corners.data(), xyz.data(), from, to, c, volume, size);
            negative = volume < 0.0;
        }
        if (!negative) return false;
        ReMeshCore::RunRanges(to - from >= (1 << 17) ? T : 1, to - from, [&](int, int b, int e) {
            for (int j = from + b; j < from + e; ++j)
                if (corners[j].v[0] >= 0) w.state[w.order[j]] ^= kFlipped;
        });
        return true;
    };
    std::vector<size_t> small;
    for (size_t pc = 0; pc < nPieces; ++pc) {
        if (threads > 1 && w.starts[pc + 1] - w.starts[pc] < (1 << 17)) {
            small.push_back(pc);
            continue;
        }
        changed = judge(pc, threads) || changed;
    }
    std::vector<char> turned(static_cast<size_t>(threads), 0);
    ReMeshCore::RunRanges(small.empty() ? 1 : threads, static_cast<int64_t>(small.size()), [&](int t, int b, int e) {
        for (int i = b; i < e; ++i)
            if (judge(small[i], 1)) turned[t] = 1;
    });
    changed = changed || std::find(turned.begin(), turned.end(), 1) != turned.end();
    w.Apply(*this, threads);
    progress.Done();
    return changed;
}

bool ReMesh::SetNormalOutward(ReProgressCallback cb) { return SetNormalOutward(Progress(cb)); }

bool ReMesh::SetNormalOutward(const ReProgress& progress)
{
    m_bNormalOutward = 1;
    return MakeNormalOutward(progress);
}
