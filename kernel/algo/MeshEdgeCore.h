// Edge table construction for indexed triangle meshes.
//
// Works on plain index arrays so that ReMesh, ReSubMesh and ReHEMesh share one
// implementation.  Linear time: half-edges are bucketed by their smaller
// vertex id (a counting sort), then each bucket is grouped by the larger id.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace ReMeshCore {

// Reports progress now and then; Tick() answers false once the caller asked
// to stop.  A null function never stops.
class Progress {
public:
    Progress() = default;
    Progress(std::function<int(int)> fn, int from, int to) : m_fn(std::move(fn)), m_from(from), m_to(to) {}

    bool Report(int percent)
    {
        if (!m_fn || m_stopped) return !m_stopped;
        if (m_fn(percent) == 0) m_stopped = true;
        return !m_stopped;
    }
    // i of n done; calls the callback about every 64 k steps.
    bool Tick(std::int64_t i, std::int64_t n)
    {
        if (!m_fn) return true;
        if ((i & 0xFFFF) != 0) return !m_stopped;
        const int span = m_to - m_from;
        const int pct = n > 0 ? m_from + static_cast<int>(span * i / n) : m_to;
        return Report(pct);
    }
    bool Stopped() const { return m_stopped; }
    Progress Sub(int from, int to) const
    {
        Progress p;
        p.m_fn = m_fn;
        p.m_from = m_from + (m_to - m_from) * from / 100;
        p.m_to = m_from + (m_to - m_from) * to / 100;
        return p;
    }

private:
    std::function<int(int)> m_fn;
    int m_from = 0;
    int m_to = 100;
    bool m_stopped = false;
};

struct EdgeRow {
    int v[2];         // as walked by the first face: v[0] -> v[1]
    int f[2];         // adjacent faces, -1 for none
    bool nonManifold; // the vertex pair carries more than two faces
};

enum class BuildStatus { Ok, BadIndex, Stopped };

// Builds the undirected edges of the live faces.  tri(f, k) gives corner k
// of face f, live(f) whether f takes part.  triEdges receives 3 entries per
// face: entry 3f+k is the edge from corner k to corner k+1 (-1 when the two
// corners are the same vertex or the face is not live).  A vertex pair shared
// by more than two faces gets one edge per two faces, all flagged.
template <class TriFn, class LiveFn>
BuildStatus BuildEdgeTable(int nV, int nF, TriFn tri, LiveFn live, std::vector<EdgeRow>& edges,
                           std::vector<int>& triEdges, Progress& progress)
{
    edges.clear();
    triEdges.assign(static_cast<size_t>(nF) * 3, -1);
    if (nV < 0 || nF < 0) return BuildStatus::BadIndex;

    for (int f = 0; f < nF; ++f) {
        if (!live(f)) continue;
        for (int k = 0; k < 3; ++k) {
            const int v = tri(f, k);
            if (v < 0 || v >= nV) return BuildStatus::BadIndex;
        }
    }

    // Count half-edges per smaller vertex id.
    std::vector<int> start(static_cast<size_t>(nV) + 1, 0);
    for (int f = 0; f < nF; ++f) {
        if (!live(f)) continue;
        for (int k = 0; k < 3; ++k) {
            const int a = tri(f, k), b = tri(f, k == 2 ? 0 : k + 1);
            if (a != b) ++start[static_cast<size_t>(std::min(a, b)) + 1];
        }
    }
    for (int v = 0; v < nV; ++v) start[v + 1] += start[v];

    struct Half {
        int hi;  // larger vertex id
        int he;  // 3 * face + corner
    };
    const int nHalf = start[nV];
    std::vector<Half> bucket(static_cast<size_t>(nHalf));
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int f = 0; f < nF; ++f) {
            if (!live(f)) continue;
            for (int k = 0; k < 3; ++k) {
                const int a = tri(f, k), b = tri(f, k == 2 ? 0 : k + 1);
                if (a == b) continue;
                const int lo = std::min(a, b);
                bucket[fill[lo]++] = Half{std::max(a, b), 3 * f + k};
            }
            if (!progress.Tick(f, nF)) return BuildStatus::Stopped;
        }
    }

    const auto less = [](const Half& x, const Half& y) { return x.hi < y.hi || (x.hi == y.hi && x.he < y.he); };
    edges.reserve(static_cast<size_t>(nHalf) / 2 + 16);
    for (int lo = 0; lo < nV; ++lo) {
        Half* b = bucket.data() + start[lo];
        const int n = start[lo + 1] - start[lo];
        if (n == 0) continue;
        if (n <= 24) {
            for (int i = 1; i < n; ++i) {
                const Half x = b[i];
                int j = i - 1;
                while (j >= 0 && less(x, b[j])) {
                    b[j + 1] = b[j];
                    --j;
                }
                b[j + 1] = x;
            }
        } else {
            std::sort(b, b + n, less);
        }
        for (int i = 0; i < n;) {
            int j = i + 1;
            while (j < n && b[j].hi == b[i].hi) ++j;
            const bool nonManifold = (j - i) > 2;
            for (int m = i; m < j; m += 2) {
                const int id = static_cast<int>(edges.size());
                EdgeRow e;
                const int he0 = b[m].he;
                const int f0 = he0 / 3, k0 = he0 % 3;
                e.v[0] = tri(f0, k0);
                e.v[1] = tri(f0, k0 == 2 ? 0 : k0 + 1);
                e.f[0] = f0;
                e.f[1] = -1;
                e.nonManifold = nonManifold;
                triEdges[he0] = id;
                if (m + 1 < j) {
                    e.f[1] = b[m + 1].he / 3;
                    triEdges[b[m + 1].he] = id;
                }
                edges.push_back(e);
            }
            i = j;
        }
        if (!progress.Tick(lo, nV)) return BuildStatus::Stopped;
    }
    return BuildStatus::Ok;
}

// Compressed per-vertex incidence lists: ids of the items incident to vertex
// v are list[start[v] .. start[v+1]).
struct Incidence {
    std::vector<int> start;
    std::vector<int> list;

    int Count(int v) const { return start[v + 1] - start[v]; }
    const int* Begin(int v) const { return list.data() + start[v]; }
    const int* End(int v) const { return list.data() + start[v + 1]; }
};

// Vertex -> edges, in ascending edge id.
inline void BuildVertexEdges(int nV, const std::vector<EdgeRow>& edges, Incidence& out)
{
    out.start.assign(static_cast<size_t>(nV) + 1, 0);
    for (const EdgeRow& e : edges) {
        ++out.start[e.v[0] + 1];
        ++out.start[e.v[1] + 1];
    }
    for (int v = 0; v < nV; ++v) out.start[v + 1] += out.start[v];
    out.list.resize(out.start[nV]);
    std::vector<int> fill(out.start.begin(), out.start.end() - 1);
    for (int id = 0; id < static_cast<int>(edges.size()); ++id) {
        out.list[fill[edges[id].v[0]]++] = id;
        out.list[fill[edges[id].v[1]]++] = id;
    }
}

}  // namespace ReMeshCore
