// Umbrella smoothing over a compact vertex adjacency, two position buffers.
#include "kernel/algo/MeshSmooth.h"

#include <algorithm>
#include <array>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

namespace {

// Moves vertices toward the mean of their neighbours, or away from it where the weight is
// negative. BuildSmoothAdjacency flattens the faces into one neighbour array, with a start, a
// count and boundary and used flags per vertex. SmoothMesh then picks the vertices that may move,
// runs its passes between two double buffers and writes floats back to the mesh. Those buffers
// live in the adjacency, so one adjacency can serve call after call while the mesh keeps its
// faces, but not two calls at once.
int ThreadsFor(int requested, int nv) { return requested > 0 ? requested : ReThreadsFor(nv, 16, 50000); }

}  // namespace

// Two reads of the faces, counting and then filling, give each vertex its own slice of one array.
// The slices are then sorted and merged in place on threads, each vertex handled by one part
// alone.
ReSmoothAdjacency BuildSmoothAdjacency(const ReMesh& mesh, int nThreads)
{
    ReSmoothAdjacency a;
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    a.nVertices = nv;
    a.nFaces = nf;
    // Per vertex, the other two corners of each of its faces (so an inner
    // edge is listed twice and a boundary edge once).
    a.start.assign(static_cast<std::size_t>(nv) + 1, 0);
    a.used.assign(static_cast<std::size_t>(nv), 0);
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        // All three corners are checked before any is counted, so a bad id never indexes the
        // arrays. The early return skips setting bValid, which SmoothMesh reports as a refusal.
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) return a;
        for (int v : t.m_nVertexID) {
            a.start[v + 1] += 2;
            a.used[v] = 1;
        }
    }
    // Running sums turn counts into slice starts: faces (0,1,2) and (0,2,3) add 4, 2, 4 and 2
    // entries, giving starts 0, 4, 6, 10, 12.
    for (int v = 0; v < nv; ++v) a.start[v + 1] += a.start[v];
    a.adj.resize(static_cast<std::size_t>(a.start[nv]));
    {
        // Write cursors, copied so that the starts themselves stay intact for the merge.
        std::vector<int> fill(a.start.begin(), a.start.end() - 1);
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (t.IsDeleted()) continue;
            const int* c = t.m_nVertexID;
            for (int k = 0; k < 3; ++k) {
                a.adj[fill[c[k]]++] = c[(k + 1) % 3];
                a.adj[fill[c[k]]++] = c[(k + 2) % 3];
            }
        }
    }
    // Sort and merge each list; a neighbour met once marks a boundary vertex.
    a.count.assign(static_cast<std::size_t>(nv), 0);
    a.boundary.assign(static_cast<std::size_t>(nv), 0);
    const int threads = ThreadsFor(nThreads, nv);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(static_cast<std::size_t>(nv), threads, t);
        for (std::size_t v = b; v < e; ++v) {
            int* first = a.adj.data() + a.start[v];
            int* last = a.adj.data() + a.start[v + 1];
            std::sort(first, last);
            int n = 0;
            for (int* p = first; p < last;) {
                int* q = p;
                while (q < last && *q == *p) ++q;
                // With faces (0,1,2) and (0,2,3), vertex 0 lists 1, 2, 2, 3: the single 1 and 3
                // make it a boundary vertex, and the merged list is 1, 2, 3. Entries past count
                // are leftovers and must not be read.
                if (q - p == 1) a.boundary[v] = 1;
                first[n++] = *p;
                p = q;
            }
            a.count[v] = n;
        }
    });
    a.bValid = true;
    return a;
}

ReSmoothResult SmoothMesh(ReMesh& mesh, const ReSmoothParams& params)
{
    // Written as negated comparisons so that a NaN weight is refused too; checked here to spare
    // building an adjacency for nothing.
    if (!(params.dLambda > 0 && params.dLambda <= 1) || !(params.dMu < 1)) {
        ReSmoothResult r;
        r.reason = "the smoothing weights are out of range";
        return r;
    }
    ReSmoothAdjacency adjacency = BuildSmoothAdjacency(mesh, params.threads);
    return SmoothMesh(mesh, params, adjacency);
}

// Every refusal comes before the first change to the mesh. A stop during the passes, by contrast,
// still writes back the iterations completed so far.
ReSmoothResult SmoothMesh(ReMesh& mesh, const ReSmoothParams& params, ReSmoothAdjacency& a)
{
    ReSmoothResult r;
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    if (!(params.dLambda > 0 && params.dLambda <= 1) || !(params.dMu < 1)) {
        r.reason = "the smoothing weights are out of range";
        return r;
    }
    if (!params.lockedVertices.empty() && static_cast<int>(params.lockedVertices.size()) != nv) {
        r.reason = "the locked-vertex mask does not match the vertex count";
        return r;
    }
    if (!a.bValid) {
        r.reason = "a face names a vertex out of range";
        return r;
    }
    // Only the counts are compared, so the caller must build a new adjacency after changing which
    // vertices the faces name.
    if (a.nVertices != nv || a.nFaces != nf) {
        r.reason = "the adjacency was built for another mesh";
        return r;
    }
    if (params.pStart && static_cast<int>(params.pStart->size()) != nv) {
        r.reason = "the start positions do not match the vertex count";
        return r;
    }
    const std::vector<ReProgress> phases = params.progress.Phases({10, 85, 5});
    const int threads = ThreadsFor(params.threads, nv);

    // Fixed: vertices of faces outside the region, boundary vertices when
    // asked, locked ones.
    std::vector<char>& fixed = a.scratchFixed;
    fixed.assign(static_cast<std::size_t>(nv), 0);
    // An empty list means the whole mesh. Otherwise a vertex shared with a live face outside the
    // region stays put, which keeps the surroundings unchanged; ids out of range are ignored.
    if (!params.faces.empty()) {
        std::vector<char> inRegion(static_cast<std::size_t>(nf), 0);
        for (int f : params.faces)
            if (f >= 0 && f < nf) inRegion[f] = 1;
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (!t.IsDeleted() && !inRegion[f])
                for (int v : t.m_nVertexID) fixed[v] = 1;
        }
    }
    std::vector<int> moving;
    moving.reserve(static_cast<std::size_t>(nv));
    for (int v = 0; v < nv; ++v) {
        // A zero count would divide by zero in the pass.
        if (!a.used[v] || fixed[v] || a.count[v] == 0) continue;
        if (params.bKeepBoundary && a.boundary[v]) continue;
        if (!params.lockedVertices.empty() && params.lockedVertices[v]) continue;
        moving.push_back(v);
    }
    if (!phases[0].Done()) {
        r.status = ReSmoothResult::Status::Stopped;
        return r;
    }

    std::vector<std::array<double, 3>>& pos = a.scratchPos;
    std::vector<std::array<double, 3>>& next = a.scratchNext;
    if (params.pStart) {
        // The caller may pass the adjacency's own scratchPos to go on from the last call's
        // unrounded doubles; it is then already in place.
        if (params.pStart != &pos) pos = *params.pStart;
    } else {
        pos.resize(static_cast<std::size_t>(nv));
        for (int v = 0; v < nv; ++v) {
            const ReVertex& p = mesh.GetVertexAt(v);
            pos[v] = {p.X(), p.Y(), p.Z()};
        }
    }
    // Passes write moving vertices only, so the fixed ones must be present in both buffers before
    // the first swap.
    next = pos;
    // One pass reads pos and writes next, so the result does not depend on vertex order or thread
    // count. With w = 0.5, a vertex at 0 whose neighbours average 4 goes to 2; with w = -0.5 it
    // goes to -2.
    const auto pass = [&](double w) {
        ReRunParts(threads, [&](int t) {
            const auto [b, e] = RePartRange(moving.size(), threads, t);
            for (std::size_t i = b; i < e; ++i) {
                const int v = moving[i];
                double m[3] = {0, 0, 0};
                for (int j = a.start[v], end = a.start[v] + a.count[v]; j < end; ++j)
                    for (int d = 0; d < 3; ++d) m[d] += pos[a.adj[j]][d];
                for (int d = 0; d < 3; ++d) next[v][d] = pos[v][d] + w * (m[d] / a.count[v] - pos[v][d]);
            }
        });
        // Fixed vertices hold the same place in both buffers.
        pos.swap(next);
    };
    bool stopped = false;
    for (int it = 0; it < params.nIterations; ++it) {
        pass(params.dLambda);
        if (params.dMu != 0) pass(params.dMu);
        r.nIterationsDone = it + 1;
        if (!phases[1].ReportShare((it + 1) * 100 / std::max(params.nIterations, 1))) {
            // A stop asked for after the last iteration leaves nothing undone, so it counts as
            // done.
            stopped = it + 1 < params.nIterations;
            break;
        }
    }
    // With no iteration done the mesh is left untouched, even when start positions were given.
    if (r.nIterationsDone > 0) {
        for (int v : moving)
            mesh.GetVertexAt(v).Set(static_cast<float>(pos[v][0]), static_cast<float>(pos[v][1]),
                                    static_cast<float>(pos[v][2]));
        r.movedVertices = std::move(moving);
        mesh.ReCalculateFaceNormal();
        mesh.CalculateBox();
    }
    phases[2].Done();
    r.status = stopped ? ReSmoothResult::Status::Stopped : ReSmoothResult::Status::Done;
    return r;
}
