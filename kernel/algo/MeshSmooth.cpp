// Umbrella smoothing over a compact vertex adjacency, two position buffers.
#include "kernel/algo/MeshSmooth.h"

#include <algorithm>
#include <array>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

ReSmoothResult SmoothMesh(ReMesh& mesh, const ReSmoothParams& params)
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
    std::vector<char> inRegion(static_cast<std::size_t>(nf), params.faces.empty() ? 1 : 0);
    for (int f : params.faces)
        if (f >= 0 && f < nf) inRegion[f] = 1;

    // Per vertex, the other two corners of each of its faces (so an inner
    // edge is listed twice and a boundary edge once).
    std::vector<int> start(static_cast<std::size_t>(nv) + 1, 0);
    std::vector<char> fixed(static_cast<std::size_t>(nv), 0), used(static_cast<std::size_t>(nv), 0);
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) {
                r.reason = "a face names a vertex out of range";
                return r;
            }
        for (int v : t.m_nVertexID) {
            start[v + 1] += 2;
            used[v] = 1;
            if (!inRegion[f]) fixed[v] = 1;
        }
    }
    for (int v = 0; v < nv; ++v) start[v + 1] += start[v];
    std::vector<int> adj(static_cast<std::size_t>(start[nv]));
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (t.IsDeleted()) continue;
            const int* c = t.m_nVertexID;
            for (int k = 0; k < 3; ++k) {
                adj[fill[c[k]]++] = c[(k + 1) % 3];
                adj[fill[c[k]]++] = c[(k + 2) % 3];
            }
        }
    }
    const std::vector<ReProgress> phases = params.progress.Phases({10, 85, 5});
    const int threads = params.nThreads > 0 ? params.nThreads : ReThreadsFor(nv, 16, 50000);

    // Sort and merge each list; a neighbour met once marks a boundary vertex.
    std::vector<int> count(static_cast<std::size_t>(nv), 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(static_cast<std::size_t>(nv), threads, t);
        for (std::size_t v = b; v < e; ++v) {
            int* first = adj.data() + start[v];
            int* last = adj.data() + start[v + 1];
            std::sort(first, last);
            int n = 0;
            for (int* p = first; p < last;) {
                int* q = p;
                while (q < last && *q == *p) ++q;
                if (q - p == 1 && params.bKeepBoundary) fixed[v] = 1;
                first[n++] = *p;
                p = q;
            }
            count[v] = n;
        }
    });
    if (!params.lockedVertices.empty())
        for (int v = 0; v < nv; ++v)
            if (params.lockedVertices[v]) fixed[v] = 1;
    std::vector<int> moving;
    for (int v = 0; v < nv; ++v)
        if (used[v] && !fixed[v] && count[v] > 0) moving.push_back(v);
    if (!phases[0].Done()) {
        r.status = ReSmoothResult::Status::Stopped;
        return r;
    }

    std::vector<std::array<double, 3>> pos(static_cast<std::size_t>(nv)), next;
    for (int v = 0; v < nv; ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        pos[v] = {p.X(), p.Y(), p.Z()};
    }
    next = pos;
    const auto pass = [&](double w) {
        ReRunParts(threads, [&](int t) {
            const auto [b, e] = RePartRange(moving.size(), threads, t);
            for (std::size_t i = b; i < e; ++i) {
                const int v = moving[i];
                double m[3] = {0, 0, 0};
                for (int j = start[v], end = start[v] + count[v]; j < end; ++j)
                    for (int d = 0; d < 3; ++d) m[d] += pos[adj[j]][d];
                for (int d = 0; d < 3; ++d) next[v][d] = pos[v][d] + w * (m[d] / count[v] - pos[v][d]);
            }
        });
        for (int v : moving) pos[v] = next[v];
    };
    bool stopped = false;
    for (int it = 0; it < params.nIterations; ++it) {
        pass(params.dLambda);
        if (params.dMu != 0) pass(params.dMu);
        r.nIterationsDone = it + 1;
        if (!phases[1].ReportShare((it + 1) * 100 / std::max(params.nIterations, 1))) {
            stopped = it + 1 < params.nIterations;
            break;
        }
    }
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
