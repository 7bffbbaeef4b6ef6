// The progress-and-stop type: a stop set on one thread reaches workers on
// others, phases share the range and the stop, and the mesh members report
// into the caller's range and stop with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ReMesh.h"
#include "kernel/ReProgress.h"

namespace {

// Runs a worker that loops until its progress stops, then answers whether
// it saw the stop.  `stop` is called on this thread once the worker runs.
template <class Stop>
bool WorkerSeesStop(const ReProgress& progress, Stop stop)
{
    std::atomic<bool> running{false}, saw{false};
    std::thread worker([&] {
        running = true;
        while (!progress.Stopped()) std::this_thread::yield();
        saw = progress.Stopped();
    });
    while (!running) std::this_thread::yield();
    stop();
    worker.join();
    return saw;
}

TEST(Progress, AWorkerSeesACancelSetFromAnotherThread)
{
    ReCancelFlag cancel{0};
    ReProgress progress;
    progress.WatchCancel(cancel);
    EXPECT_FALSE(progress.Stopped());
    EXPECT_TRUE(WorkerSeesStop(progress.Sub(20, 60), [&] { cancel = 1; }));
    EXPECT_TRUE(progress.Stopped());
    EXPECT_FALSE(progress.Report(50));

    // A stop asked on one thread reaches a phase another thread holds.
    ReProgress whole;
    const ReProgress phase = whole.Phases({1, 3})[1];
    EXPECT_TRUE(WorkerSeesStop(phase, [&] { whole.RequestStop(); }));
}

std::vector<int> g_seen;
int g_answer = 1;
int Record(int percent, const std::wstring&)
{
    g_seen.push_back(percent);
    return g_answer;
}

TEST(Progress, PhasesSplitTheRangeByWeightAndShareTheStop)
{
    g_seen.clear();
    g_answer = 1;
    std::atomic<int> polled{0};
    const ReProgress toCallback(&Record, 10, 90);
    const std::vector<ReProgress> phases = toCallback.Phases({1, 2, 1});
    ASSERT_EQ(phases.size(), 3u);
    EXPECT_EQ(phases[0].From(), 10);
    EXPECT_EQ(phases[1].From(), 30);
    EXPECT_EQ(phases[2].From(), 70);
    EXPECT_EQ(phases[2].To(), 90);
    EXPECT_TRUE(phases[1].ReportShare(50));
    EXPECT_TRUE(phases[2].Done());
    EXPECT_EQ(g_seen, (std::vector<int>{50, 90}));
    // Ticks report about every 65536 steps and test the stop in between.
    g_seen.clear();
    for (int i = 0; i < 200000; ++i) ASSERT_TRUE(phases[0].Tick(i, 200000));
    EXPECT_EQ(g_seen, (std::vector<int>{10, 16, 23, 29}));
    // A 0 from the callback stops every phase, and nothing is reported after.
    g_answer = 0;
    EXPECT_FALSE(phases[1].Report(40));
    g_answer = 1;
    g_seen.clear();
    EXPECT_FALSE(phases[0].Done());
    EXPECT_FALSE(phases[2].Tick(1, 10));
    EXPECT_TRUE(g_seen.empty());
    EXPECT_TRUE(toCallback.Stopped());

    const ReProgress toPercent(polled, 0, 80);
    EXPECT_TRUE(toPercent.Sub(50, 100).ReportShare(50));
    EXPECT_EQ(polled.load(), 60);
}

// A strip of triangles large enough for the edge builder to report.
std::unique_ptr<ReMesh> Strip(int n)
{
    auto mesh = std::make_unique<ReMesh>();
    for (int i = 0; i < n + 2; ++i) mesh->AddVertex(RePoint<float>(float(i / 2), float(i % 2), 0));
    for (int i = 0; i < n; ++i) mesh->AddFace(i, i + 1, i + 2);
    return mesh;
}

// The answer turns to 0 (stop) once a report reaches this percentage.
int g_stopAt = 1000;
int RecordUntil(int percent, const std::wstring&)
{
    g_seen.push_back(percent);
    return percent >= g_stopAt ? 0 : 1;
}

TEST(Progress, MeshMembersReportIntoTheCallersRangeAndStopWithIt)
{
    const auto mesh = Strip(300000);
    std::atomic<int> polled{0};
    EXPECT_EQ(mesh->CalculateEdgesFromFacesAndVertices(ReProgress(polled, 40, 60), false), 1);
    EXPECT_EQ(polled.load(), 60);  // the call's end at the end of the caller's range

    // Every member reports only inside the caller's range and ends at its end.
    struct Case {
        const char* name;
        int (*call)(ReMesh&, const ReProgress&);
    };
    const Case cases[] = {
        {"edges", [](ReMesh& m, const ReProgress& p) { return m.CalculateEdgesFromFacesAndVertices(p, true); }},
        {"analysis", [](ReMesh& m, const ReProgress& p) { return m.Analysis(0, p); }},
        {"non-manifold", [](ReMesh& m, const ReProgress& p) { return m.DetectNonManifold(p); }},
        {"outward", [](ReMesh& m, const ReProgress& p) { return int(m.SetNormalOutward(p)); }},
        {"orient", [](ReMesh& m, const ReProgress& p) { return int(m.AdjustFaceNormal(p)); }},
        {"pieces",
         [](ReMesh& m, const ReProgress& p) {
             std::vector<std::vector<int>> pieces;
             return m.ClusterByFaceConnectivity(pieces, p);
         }},
        {"bad faces", [](ReMesh& m, const ReProgress& p) { return m.DeleteBadTriangles(p); }},
        {"rebuild", [](ReMesh& m, const ReProgress& p) { return m.ReleaseMemoryAndRebuildMeshTop(p); }},
    };
    g_stopAt = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.clear();
        c.call(*mesh, ReProgress(&RecordUntil, 40, 60));
        ASSERT_FALSE(g_seen.empty());
        for (int p : g_seen) EXPECT_TRUE(p >= 40 && p <= 60) << p;
        EXPECT_EQ(g_seen.back(), 60);
    }

    // A stop answered mid-way ends the build: no edges are left, and
    // nothing is reported after the stop.
    const auto fresh = Strip(300000);
    g_seen.clear();
    g_stopAt = 50;
    const ReProgress stopping(&RecordUntil, 40, 60);
    EXPECT_EQ(fresh->CalculateEdgesFromFacesAndVertices(stopping, false), 0);
    EXPECT_FALSE(fresh->HasTopology());
    EXPECT_TRUE(stopping.Stopped());
    ASSERT_FALSE(g_seen.empty());
    EXPECT_GE(g_seen.back(), 50);
    EXPECT_EQ(std::count_if(g_seen.begin(), g_seen.end(), [](int p) { return p >= 50; }), 1);
    g_stopAt = 1000;

    // A stop asked before the call is honoured too.
    ReProgress stopped(polled);
    stopped.RequestStop();
    EXPECT_EQ(fresh->CalculateEdgesFromFacesAndVertices(stopped, false), 0);
    EXPECT_FALSE(fresh->HasTopology());
}

}  // namespace
