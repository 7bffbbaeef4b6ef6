// Edge table construction for indexed triangle meshes.
//
// Works on plain index arrays so that ReMesh, ReSubMesh and ReHEMesh share one
// implementation.  Linear time: half-edges are bucketed by their smaller
// vertex id (a counting sort), then each bucket is grouped by the larger id.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "MeshMemory.h"
#include "kernel/ReParallel.h"
#include "kernel/ReProgress.h"

namespace ReMeshCore {

// Scratch array of the builder (see ScratchAllocator: no value, no init).
template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// The progress of the builders: the kernel's one progress-and-stop type.
using Progress = ReProgress;

enum class BuildStatus { Ok, BadIndex, Stopped };

// Sorts one bucket: insertion sort for the short buckets most are, the
// library sort for the rest.
template <class T, class Less>
void SortBucket(T* b, int n, Less less)
{
    if (n > 24) {
        std::sort(b, b + n, less);
        return;
    }
    for (int i = 1; i < n; ++i) {
        const T x = b[i];
        int j = i - 1;
        while (j >= 0 && less(x, b[j])) {
            b[j + 1] = b[j];
            --j;
        }
        b[j + 1] = x;
    }
}

// Runs fn(t) for t = 0 .. threads - 1, part 0 on the calling thread.
template <class Fn>
void RunParts(int threads, Fn&& fn)
{
    ReRunParts(threads, std::forward<Fn>(fn));
}

// Threads worth using for n elements: one below 200 000, else one per
// hardware thread, up to sixteen.
inline int ThreadsFor(std::int64_t n)
{
    return ReThreadsFor(n);
}

// Runs fn(t, begin, end) over T near-equal slices of [0, n), slice t on part t.
template <class Fn>
void RunRanges(int T, std::int64_t n, Fn fn)
{
    ReRunRanges(T, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)),
                [&](int t, std::size_t b, std::size_t e) { fn(t, static_cast<int>(b), static_cast<int>(e)); });
}

// A scratch vector of n copies of value written on T threads: a large
// array's fresh pages are first touched by the threads that will use them,
// not all by the calling thread.
template <class V>
V FilledScratch(int T, std::size_t n, typename V::value_type value)
{
    V v(n);  // elements left uninitialised by the scratch allocator
    auto* p = v.data();
    RunRanges(T, static_cast<std::int64_t>(n), [p, value](int, int b, int e) { std::fill(p + b, p + e, value); });
    return v;
}

// Union-find over 0 .. n-1 whose root is always the smallest element of its
// set, so the sets and their roots do not depend on the order of the joins.
// With kShared the joins and finds may run on several threads at once: the
// parent links only ever move towards smaller ids and roots are linked with
// compare-and-swap.
class UnionFind {
public:
    explicit UnionFind(int n, int threads = 1) : m_parent(static_cast<size_t>(std::max(n, 0)))
    {
        int* p = m_parent.data();
        RunRanges(threads, n, [p](int, int b, int e) {
            for (int i = b; i < e; ++i) p[i] = i;
        });
    }
    // Root of x; only once no join runs any more.
    bool IsRoot(int x) const { return m_parent[x] == x; }

    template <bool kShared>
    int Find(int x)
    {
        if constexpr (!kShared) {
            while (m_parent[x] != x) {
                m_parent[x] = m_parent[m_parent[x]];
                x = m_parent[x];
            }
            return x;
        } else {
            for (;;) {
                int p = Load(x);
                if (p == x) return x;
                const int gp = Load(p);
                if (gp == p) return p;
                // Path halving; a lost race leaves a link that is still valid.
                std::atomic_ref<int>(m_parent[x]).compare_exchange_weak(p, gp, std::memory_order_relaxed);
                x = gp;
            }
        }
    }
    template <bool kShared>
    void Unite(int a, int b)
    {
        if constexpr (!kShared) {
            a = Find<false>(a);
            b = Find<false>(b);
            if (a != b) m_parent[std::max(a, b)] = std::min(a, b);
        } else {
            for (;;) {
                a = Find<true>(a);
                b = Find<true>(b);
                if (a == b) return;
                if (a < b) std::swap(a, b);
                int expected = a;  // a is still a root: link it below b
                if (std::atomic_ref<int>(m_parent[a]).compare_exchange_strong(expected, b, std::memory_order_acq_rel))
                    return;
            }
        }
    }

private:
    int Load(int x) { return std::atomic_ref<int>(m_parent[x]).load(std::memory_order_acquire); }

    std::vector<int, ScratchAllocator<int>> m_parent;  // set by the constructor, not zeroed first
};

// Adds to a counter that other parts may touch at the same time.
template <bool kShared>
inline int AddTo(int& counter, int n)
{
    if constexpr (kShared)
        return std::atomic_ref<int>(counter).fetch_add(n, std::memory_order_relaxed);
    else {
        const int old = counter;
        counter += n;
        return old;
    }
}

// One half-edge in its bucket (the bucket of its smaller end): the larger
// end, and the half-edge 3 * face + corner with its direction in the lowest
// bit (1: it runs from the larger end).
struct BucketHalf {
    int hi;
    unsigned code;  // (3 * face + corner) * 2 + direction: past INT_MAX for the last faces
};

// Builds the undirected edges of the live faces and hands them to a sink:
//   sink.Begin(nEdges, valence, shared)         once, before any edge, with
//                                               the edge count per vertex;
//   sink.Edge(id, v0, v1, f0, f1, nonManifold, consistent)
//                                               for each edge, v0 -> v1 as
//                                               face f0 walks it, consistent
//                                               when f1 walks it the other
//                                               way (or is -1);
//   sink.FaceEdge(3 * f + k, id)                for each half-edge that has one;
//   sink.End(threads)                           once, after the last edge.
// With shared set, Edge and FaceEdge come from several threads at once (each
// edge from one thread, with its half-edges, and all edges of the same
// smaller vertex id from the same thread) and in no particular order.  A sink
// may take Edge with an eighth argument, ownHi: whether the edge's larger
// end also lies in the calling thread's range of smaller ends (then every
// edge of that vertex comes from this thread but those whose smaller end
// lies in an earlier range).
// tri(f, k) gives corner k of face f, live(f) whether f takes part; both are
// called only before sink.Begin, so the sink may reuse what they read.  Half-edge
// 3f+k runs from corner k to corner k + 1; one whose two corners are the same
// vertex gets no edge.  A vertex pair shared by more than two faces gets one
// edge per two faces, all flagged.  Edges are numbered by their smaller
// vertex id, then the larger, the same for any number of threads.
//
// A sink with a Group member takes one edge per vertex pair instead, however
// many faces share it:
//   sink.Begin(nEdges, nHalves, valence, shared)  once, before any edge;
//   sink.Group(id, lo, slot, halves, n)           for each vertex pair lo < hi,
//                                               its n half-edges in ascending
//                                               order, which take the slots
//                                               slot .. slot + n - 1 of all
//                                               nHalves (in edge order);
//   sink.End(threads)                           once, after the last edge.
template <class TriFn, class LiveFn, class Sink>
BuildStatus BuildEdges(int nV, int nF, TriFn tri, LiveFn live, Sink& sink, Progress& progress, int threads = 1)
{
    if (nV < 0 || nF < 0 || nF > (1 << 29)) return BuildStatus::BadIndex;
    constexpr bool kWhole = requires { sink.Group(0, 0, 0, static_cast<const BucketHalf*>(nullptr), 0); };
    const int T = std::max(1, threads);
    const bool shared = T > 1;
    // One quarter of the range per phase.  Several threads report only
    // between phases, from the calling thread.
    Progress pCount = progress.Sub(0, 25), pScatter = progress.Sub(25, 50), pSort = progress.Sub(50, 75),
             pEmit = progress.Sub(75, 100);
    const auto faceRange = [nF, T](int t) {
        return std::pair<int, int>(int(int64_t(nF) * t / T), int(int64_t(nF) * (t + 1) / T));
    };

    // Check the corners and count half-edges per smaller vertex id.  With
    // several threads each thread counts in a row of its own (a count per
    // vertex), so that no half-edge takes an atomic step, where the rows
    // together take no more room than the buckets below (a mesh has about
    // six half-edges per vertex); the rows are then summed per vertex, and
    // each becomes its thread's first slots in the buckets for the scatter.
    auto start = FilledScratch<ScratchVector<int>>(T, static_cast<size_t>(nV) + 1, 0);
    const size_t rowLength = static_cast<size_t>(nV) + 1;
    const bool ownRows = shared && static_cast<std::uint64_t>(T) * rowLength <= 6 * static_cast<std::uint64_t>(nF);
    ScratchVector<int> rows;
    if (ownRows) rows = FilledScratch<ScratchVector<int>>(T, static_cast<size_t>(T) * rowLength, 0);
    std::atomic<bool> bad{false};
    const auto count = [&]<bool kShared>(int t) {
        const auto [b, e] = faceRange(t);
        int* const row = ownRows ? rows.data() + static_cast<size_t>(t) * rowLength : nullptr;
        for (int f = b; f < e; ++f) {
            if (!live(f)) continue;
            const int c[3] = {tri(f, 0), tri(f, 1), tri(f, 2)};
            for (int k = 0; k < 3; ++k)
                if (c[k] < 0 || c[k] >= nV) {
                    bad = true;
                    return;
                }
            for (int k = 0; k < 3; ++k) {
                const int a = c[k], b2 = c[k == 2 ? 0 : k + 1];
                if (a == b2) continue;
                if (row)
                    ++row[std::min(a, b2)];
                else
                    AddTo<kShared>(start[static_cast<size_t>(std::min(a, b2)) + 1], 1);
            }
            if (!kShared && !pCount.Tick(f, nF)) return;
        }
    };
    if (shared)
        RunParts(T, [&](int t) { count.template operator()<true>(t); });
    else
        count.template operator()<false>(0);
    if (bad) return BuildStatus::BadIndex;
    if (pCount.Stopped() || !pCount.Done()) return BuildStatus::Stopped;
    if (ownRows)
        RunRanges(T, nV, [&](int, int b, int e) {
            for (int v = b; v < e; ++v) {
                int sum = 0;
                for (int t = 0; t < T; ++t) {
                    int& n = rows[static_cast<size_t>(t) * rowLength + static_cast<size_t>(v)];
                    const int counted = n;
                    n = sum;  // the half-edges of the rows before: this row's first slot in the bucket
                    sum += counted;
                }
                start[static_cast<size_t>(v) + 1] = sum;
            }
        });
    for (int v = 0; v < nV; ++v) start[v + 1] += start[v];

    using Half = BucketHalf;
    const int nHalf = start[nV];
    ScratchVector<Half> bucket(static_cast<size_t>(nHalf));  // every slot is filled below
    {
        ScratchVector<int> fill;
        if (!ownRows) fill.assign(start.begin(), start.end() - 1);
        // The slot of a half-edge in the bucket of its smaller end lo.
        const auto slot = [&]<bool kShared>(int* row, int lo) {
            return row ? start[static_cast<size_t>(lo)] + row[lo]++ : AddTo<kShared>(fill[lo], 1);
        };
        const auto scatter = [&]<bool kShared>(int t) {
            const auto [b, e] = faceRange(t);
            int* const row = ownRows ? rows.data() + static_cast<size_t>(t) * rowLength : nullptr;
            for (int f = b; f < e; ++f) {
                if (!live(f)) continue;
                for (int k = 0; k < 3; ++k) {
                    const int a = tri(f, k), c = tri(f, k == 2 ? 0 : k + 1);
                    if (a == c) continue;
                    const unsigned code = unsigned(3 * f + k) * 2;
                    if (a < c)
                        bucket[slot.template operator()<kShared>(row, a)] = Half{c, code};
                    else
                        bucket[slot.template operator()<kShared>(row, c)] = Half{a, code + 1};
                }
                if (!kShared && !pScatter.Tick(f, nF)) return;
            }
        };
        if (shared)
            RunParts(T, [&](int t) { scatter.template operator()<true>(t); });
        else
            scatter.template operator()<false>(0);
        ScratchVector<int>().swap(rows);
        if (pScatter.Stopped() || !pScatter.Done()) return BuildStatus::Stopped;
    }

    // Vertex ranges holding about the same number of half-edges each.
    std::vector<int> cut(static_cast<size_t>(T) + 1, nV);
    cut[0] = 0;
    for (int t = 1; t < T; ++t)
        cut[t] = static_cast<int>(std::lower_bound(start.begin(), start.end() - 1, int(int64_t(nHalf) * t / T)) -
                                  start.begin());

    // Sort each bucket by (larger id, half-edge); count the edges and each
    // vertex's edges.
    const auto less = [](const Half& x, const Half& y) { return x.hi < y.hi || (x.hi == y.hi && x.code < y.code); };
    // (A sink of whole groups takes no valences.)
    auto valence = FilledScratch<ScratchVector<int>>(T, kWhole ? 0 : static_cast<size_t>(nV), 0);
    // With several threads a vertex's edges are counted by the thread whose
    // range of smaller ends holds it, without atomic steps, but for those
    // whose smaller end lies in another range: these are counted apart, with
    // them, and added in once all are counted.
    ScratchVector<int> fromOthers;
    if (shared && !kWhole) fromOthers = FilledScratch<ScratchVector<int>>(T, static_cast<size_t>(nV), 0);
    std::vector<int> rangeEdges(static_cast<size_t>(T) + 1, 0);
    const auto sortCount = [&]<bool kShared>(int t) {
        int edges = 0;
        for (int lo = cut[t]; lo < cut[t + 1]; ++lo) {
            Half* b = bucket.data() + start[lo];
            const int n = start[lo + 1] - start[lo];
            if (n == 0) continue;
            SortBucket(b, n, less);
            for (int i = 0; i < n;) {
                int j = i + 1;
                while (j < n && b[j].hi == b[i].hi) ++j;
                const int g = kWhole ? 1 : (j - i + 1) / 2;
                edges += g;
                if constexpr (!kWhole) {
                    valence[lo] += g;
                    if (!kShared || b[i].hi < cut[t + 1])
                        valence[b[i].hi] += g;
                    else
                        AddTo<true>(fromOthers[b[i].hi], g);
                }
                i = j;
            }
            if (!kShared && !pSort.Tick(lo, nV)) return;
        }
        rangeEdges[t + 1] = edges;
    };
    if (shared)
        RunParts(T, [&](int t) { sortCount.template operator()<true>(t); });
    else
        sortCount.template operator()<false>(0);
    if (pSort.Stopped() || !pSort.Done()) return BuildStatus::Stopped;
    if (shared && !kWhole) {
        RunRanges(T, nV, [&](int, int b, int e) {
            for (int v = b; v < e; ++v) valence[v] += fromOthers[v];
        });
        ScratchVector<int>().swap(fromOthers);
    }
    for (int t = 0; t < T; ++t) rangeEdges[t + 1] += rangeEdges[t];

    // The sink may take the valences' storage: they are not read after.
    if constexpr (kWhole)
        sink.Begin(rangeEdges[T], nHalf, valence, shared);
    else
        sink.Begin(rangeEdges[T], valence, shared);
    const auto emit = [&]<bool kShared>(int t) {
        int id = rangeEdges[t];
        for (int lo = cut[t]; lo < cut[t + 1]; ++lo) {
            const Half* b = bucket.data() + start[lo];
            const int n = start[lo + 1] - start[lo];
            for (int i = 0; i < n;) {
                int j = i + 1;
                while (j < n && b[j].hi == b[i].hi) ++j;
                if constexpr (kWhole) {
                    sink.Group(id++, lo, start[lo] + i, b + i, j - i);
                } else {
                    const bool nonManifold = (j - i) > 2;
                    for (int m = i; m < j; m += 2, ++id) {
                        const int he0 = static_cast<int>(b[m].code >> 1);
                        const bool fromHi = (b[m].code & 1) != 0;
                        const int he1 = m + 1 < j ? static_cast<int>(b[m + 1].code >> 1) : -1;
                        // Two faces agree in orientation when they walk the edge
                        // in opposite directions.
                        const bool consistent = he1 < 0 || ((b[m].code ^ b[m + 1].code) & 1) != 0;
                        const int v0 = fromHi ? b[m].hi : lo, v1 = fromHi ? lo : b[m].hi;
                        const int f0 = he0 / 3, f1 = he1 < 0 ? -1 : he1 / 3;
                        // A sink may ask whether the larger end lies in this
                        // part's range of smaller ends too.
                        if constexpr (requires { sink.Edge(0, 0, 0, 0, 0, false, false, false); })
                            sink.Edge(id, v0, v1, f0, f1, nonManifold, consistent, b[m].hi < cut[t + 1]);
                        else
                            sink.Edge(id, v0, v1, f0, f1, nonManifold, consistent);
                        sink.FaceEdge(he0, id);
                        if (he1 >= 0) sink.FaceEdge(he1, id);
                    }
                }
                i = j;
            }
            if (!kShared && !pEmit.Tick(lo, nV)) return;
        }
    };
    if (shared)
        RunParts(T, [&](int t) { emit.template operator()<true>(t); });
    else
        emit.template operator()<false>(0);
    if (pEmit.Stopped()) return BuildStatus::Stopped;
    sink.End(T);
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
