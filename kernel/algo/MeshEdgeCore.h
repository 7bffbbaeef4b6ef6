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

enum class BuildStatus { Ok, BadIndex, Stopped };

// Builds the undirected edges of the live faces and hands them to a sink:
//   sink.Begin(nEdges, valence)                 once, before any edge, with
//                                               the edge count per vertex;
//   sink.Edge(id, v0, v1, f0, f1, nonManifold, consistent)
//                                               for each edge in id order,
//                                               v0 -> v1 as face f0 walks it,
//                                               consistent when f1 walks it
//                                               the other way (or is -1);
//   sink.FaceEdge(3 * f + k, id)                for each half-edge that has one.
// tri(f, k) gives corner k of face f, live(f) whether f takes part.  Half-edge
// 3f+k runs from corner k to corner k + 1; one whose two corners are the same
// vertex gets no edge.  A vertex pair shared by more than two faces gets one
// edge per two faces, all flagged.  Edges are numbered by their smaller
// vertex id, then the larger.
template <class TriFn, class LiveFn, class Sink>
BuildStatus BuildEdges(int nV, int nF, TriFn tri, LiveFn live, Sink& sink, Progress& progress)
{
    if (nV < 0 || nF < 0 || nF > (1 << 29)) return BuildStatus::BadIndex;

    // Check the corners and count half-edges per smaller vertex id.
    std::vector<int> start(static_cast<size_t>(nV) + 1, 0);
    for (int f = 0; f < nF; ++f) {
        if (!live(f)) continue;
        const int c[3] = {tri(f, 0), tri(f, 1), tri(f, 2)};
        for (int k = 0; k < 3; ++k)
            if (c[k] < 0 || c[k] >= nV) return BuildStatus::BadIndex;
        for (int k = 0; k < 3; ++k) {
            const int a = c[k], b = c[k == 2 ? 0 : k + 1];
            if (a != b) ++start[static_cast<size_t>(std::min(a, b)) + 1];
        }
    }
    for (int v = 0; v < nV; ++v) start[v + 1] += start[v];

    // Bucket entry: the larger vertex id, and the half-edge with its
    // direction in the lowest bit (1: it runs from the larger id).
    struct Half {
        int hi;
        int code;  // (3 * face + corner) * 2 + direction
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
                if (a < b)
                    bucket[fill[a]++] = Half{b, (3 * f + k) * 2};
                else
                    bucket[fill[b]++] = Half{a, (3 * f + k) * 2 + 1};
            }
            if (!progress.Tick(f, nF)) return BuildStatus::Stopped;
        }
    }

    // Sort each bucket by (larger id, half-edge); count the edges and each
    // vertex's edges.
    const auto less = [](const Half& x, const Half& y) { return x.hi < y.hi || (x.hi == y.hi && x.code < y.code); };
    int nEdges = 0;
    std::vector<int> valence(static_cast<size_t>(nV), 0);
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
            const int g = (j - i + 1) / 2;
            nEdges += g;
            valence[lo] += g;
            valence[b[i].hi] += g;
            i = j;
        }
        if (!progress.Tick(lo, nV)) return BuildStatus::Stopped;
    }

    sink.Begin(nEdges, valence);
    int id = 0;
    for (int lo = 0; lo < nV; ++lo) {
        const Half* b = bucket.data() + start[lo];
        const int n = start[lo + 1] - start[lo];
        for (int i = 0; i < n;) {
            int j = i + 1;
            while (j < n && b[j].hi == b[i].hi) ++j;
            const bool nonManifold = (j - i) > 2;
            for (int m = i; m < j; m += 2, ++id) {
                const int he0 = b[m].code >> 1;
                const bool fromHi = (b[m].code & 1) != 0;
                const int he1 = m + 1 < j ? (b[m + 1].code >> 1) : -1;
                // Two faces agree in orientation when they walk the edge in
                // opposite directions.
                const bool consistent = he1 < 0 || ((b[m].code ^ b[m + 1].code) & 1) != 0;
                sink.Edge(id, fromHi ? b[m].hi : lo, fromHi ? lo : b[m].hi, he0 / 3, he1 < 0 ? -1 : he1 / 3,
                          nonManifold, consistent);
                sink.FaceEdge(he0, id);
                if (he1 >= 0) sink.FaceEdge(he1, id);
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

}  // namespace ReMeshCore
