// The thread runner shared by the threaded passes, and the edge builder at
// the largest face count it takes.
#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kernel/ReParallel.h"

// Plain allocation for this test program, able to fail on purpose: with
// failAfter at n >= 0 the calling thread's allocation number n + 1 from now
// throws.  The compiler cannot see that new and delete are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local int failAfter = -1;
}

void* operator new(std::size_t n)
{
    if (failAfter >= 0 && failAfter-- == 0) throw std::bad_alloc();
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(Parallel, EveryPartRunsOnceAndAFailingPartIsRethrownAfterAllEnded)
{
    for (int parts : {0, 1, 2, 5}) {
        SCOPED_TRACE(parts);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(std::max(parts, 1)));
        ReRunParts(parts, [&](int t) { ++runs[size_t(t)]; });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
    std::atomic<int> ended{0};
    EXPECT_THROW(ReRunParts(4,
                            [&](int t) {
                                if (t == 2) throw std::runtime_error("part 2");
                                ++ended;
                            }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 3);
}

TEST(Parallel, PiecesAreEachTakenOnceAndRangesCoverTheItems)
{
    std::vector<std::atomic<int>> taken(37);
    ReForEachPiece(4, taken.size(), [&](size_t p) { ++taken[p]; });
    for (const auto& t : taken) EXPECT_EQ(t.load(), 1);
    size_t next = 0;
    for (int t = 0; t < 7; ++t) {
        const auto [b, e] = RePartRange(100, 7, t);
        EXPECT_EQ(b, next);
        next = e;
    }
    EXPECT_EQ(next, 100u);
}

TEST(Parallel, APartWhoseThreadCannotBeMadeRunsOnTheCallingThread)
{
    // A run inside a part of another starts threads of its own (the resident
    // ones serve the outer run).  The runner's own lists and the first
    // thread are made; making the second thread runs out of memory.  Its
    // part runs on the calling thread instead, and the thread already
    // started is joined.
    std::vector<std::atomic<int>> runs(4);
    ReRunParts(2, [&](int t) {
        if (t != 0) return;
        failAfter = 4;
        EXPECT_NO_THROW(ReRunParts(4, [&](int u) { ++runs[size_t(u)]; }));
        failAfter = -1;
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(Parallel, PartZeroRunsOnTheCallingThreadAndRunsMayNestOrOverlap)
{
    // Part 0 is the calling thread's (progress is reported from it), run
    // after run, with the resident threads started or not.
    for (int parts : {2, 8, 3, 16}) {
        SCOPED_TRACE(parts);
        std::thread::id first;
        std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
        ReRunParts(parts, [&](int t) {
            if (t == 0) first = std::this_thread::get_id();
            ++runs[size_t(t)];
        });
        EXPECT_EQ(first, std::this_thread::get_id());
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
    // Runs from several threads at once and runs inside parts: every part
    // of every run runs once.
    constexpr int kCallers = 4, kOuter = 5, kInner = 6;
    std::vector<std::atomic<int>> inner(kCallers * kOuter * kInner);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                ReRunParts(kOuter, [&](int o) {
                    ReRunParts(kInner, [&](int i) { ++inner[size_t((c * kOuter + o) * kInner + i)]; });
                });
        });
    for (std::thread& t : callers) t.join();
    for (const auto& n : inner) EXPECT_EQ(n.load(), 20);
}

#include "../../kernel/algo/MeshEdgeCore.h"

TEST(EdgeBuild, HalfEdgesOfTheLastFacesOfTheLargestMeshKeepTheirNumbers)
{
    // Two live faces at the very end of the largest face range the builder
    // takes, sharing one edge: half-edge numbers near 3 * 2^29 must reach
    // the sink intact.
    const int nF = 1 << 29, nV = 4;
    const int f0 = nF - 2, f1 = nF - 1;
    const int corner[2][3] = {{0, 1, 2}, {2, 1, 3}};
    struct Sink {
        std::vector<std::array<int, 4>> edges;  // v0, v1, f0, f1
        std::vector<std::pair<int, int>> faceEdges;
        void Begin(int, const ReMeshCore::ScratchVector<int>&, bool) {}
        void Edge(int, int v0, int v1, int a, int b, bool, bool) { edges.push_back({v0, v1, a, b}); }
        void FaceEdge(int he, int id) { faceEdges.emplace_back(he, id); }
        void End(int) {}
    } sink;
    ReMeshCore::Progress progress;
    const auto status = ReMeshCore::BuildEdges(
        nV, nF, [&](int f, int k) { return f >= f0 ? corner[f - f0][k] : 0; }, [&](int f) { return f >= f0; }, sink,
        progress);
    ASSERT_EQ(status, ReMeshCore::BuildStatus::Ok);
    ASSERT_EQ(sink.edges.size(), 5u);
    ASSERT_EQ(sink.faceEdges.size(), 6u);
    for (const auto& [he, id] : sink.faceEdges) {
        EXPECT_GE(he, 3 * f0);
        EXPECT_LT(he, 3 * f0 + 6);
    }
    // Edge 1-2: walked 1 -> 2 by the first face, 2 -> 1 by the second.
    int shared = 0;
    for (const auto& e : sink.edges)
        if (e[3] >= 0) {
            ++shared;
            EXPECT_EQ(e, (std::array<int, 4>{1, 2, f0, f1}));
        }
    EXPECT_EQ(shared, 1);
}

// Under a narrowed CPU affinity (as `taskset` or a container's CPU set leaves
// a process) the passes take one thread per processor they may run on, not
// one per processor of the machine.
TEST(Parallel, ThreadCountsFollowTheProcessAffinity)
{
    if (ReForcedThreads() != 0) GTEST_SKIP() << "thread counts forced for the sanitizer";
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    const int allowed = CPU_COUNT(&original);
    ASSERT_EQ(ReUsableCores(), allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &original)) cpus.push_back(c);
    for (const int n : {1, 2, 3}) {
        if (n > allowed) break;
        SCOPED_TRACE(n);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int k = 0; k < n; ++k) CPU_SET(cpus[static_cast<std::size_t>(k)], &narrowed);
        ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
        const int usable = ReUsableCores(), large = ReThreadsFor(5000000), items = ReThreadsForItems(1000000, 10);
        ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
        EXPECT_EQ(usable, n);
        EXPECT_EQ(large, n);
        EXPECT_EQ(items, n);
        EXPECT_EQ(ReThreadsFor(100), 1);  // small work stays on one thread
    }
    EXPECT_EQ(ReUsableCores(), allowed);
}
