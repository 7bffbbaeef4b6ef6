// One automatic surfacing run as the page starts it: on the rounded box it
// makes the three regions, four-sided patches and one surface per patch,
// leaves the scan bit-identical, and a run again with the first run's
// segmenter keeps its regions; a stop in any phase hands over nothing; a
// scan with no half-edge form is refused as such.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SurfacingShapes.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/AutoSurfacingRun.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"

namespace {

// The scan's vertex and face records as bytes.
std::vector<unsigned char> Bytes(const ReMesh& m)
{
    std::vector<unsigned char> out;
    for (int i = 0; i < m.GetNumOfVertices(); ++i) {
        const ReVertex& v = m.GetVertexAt(i);
        const float xyz[3] = {v.X(), v.Y(), v.Z()};
        const auto* p = reinterpret_cast<const unsigned char*>(xyz);
        out.insert(out.end(), p, p + sizeof xyz);
    }
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        const int ids[4] = {t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2], t.IsDeleted() ? 1 : 0};
        const auto* p = reinterpret_cast<const unsigned char*>(ids);
        out.insert(out.end(), p, p + sizeof ids);
    }
    return out;
}

// The percentages reported, and the one at or past which the run is told to
// stop.  How many reports a threaded phase makes depends on how its items
// fall to the threads, so the stop goes by percentage, not by count.
std::vector<int> g_reported;
int g_stopAtPercent = 0;
int RecordAndStop(int percent, const std::wstring&)
{
    g_reported.push_back(percent);
    return percent >= g_stopAtPercent ? 0 : 1;
}

}  // namespace

TEST(AutoSurfacingRun, MakesPatchSurfacesAndLeavesTheScanAsItWas)
{
    ReMesh scan;
    surfshapes::ToReMesh(surfshapes::RoundedBox(), scan);
    scan.Analysis(0);
    const std::vector<unsigned char> before = Bytes(scan);
    AutoSurfacingRunParams params;
    params.detail = 0.5;
    AutoSurfacingRunResult r = SurfaceMeshAutomatically(scan, nullptr, params);
    ASSERT_TRUE(r.IsDone()) << r.reason;
    EXPECT_TRUE(r.full);
    ASSERT_TRUE(r.heMesh && r.segmenter && r.patchMesh);
    EXPECT_EQ(r.segmenter->GetHEMesh(), r.heMesh.get());
    EXPECT_EQ(r.segmenter->GetSubRegionManager()->GetNumOfRegions(), 3);
    const int patches = r.patchMesh->GetNumOfPatches();
    EXPECT_GT(patches, 0);
    EXPECT_EQ(static_cast<int>(r.surfaces.size()), patches);
    EXPECT_FALSE(r.boundaries.empty());
    EXPECT_EQ(Bytes(scan), before);

    // Again with the segmenter: the regions stay, the patches come anew.
    AutoSurfacingRunResult again = SurfaceMeshAutomatically(scan, r.segmenter.get(), params);
    ASSERT_TRUE(again.IsDone()) << again.reason;
    EXPECT_FALSE(again.full);
    EXPECT_FALSE(again.heMesh || again.segmenter);
    ASSERT_TRUE(again.patchMesh);
    EXPECT_EQ(again.patchMesh->GetNumOfPatches(), patches);
    EXPECT_EQ(again.surfaces.size(), r.surfaces.size());
    EXPECT_EQ(Bytes(scan), before);
}

// A stop at the first report, then at later ones: whatever phase it falls
// in, nothing is handed over and the scan is as it was.
TEST(AutoSurfacingRun, AStopInAnyPhaseHandsOverNothing)
{
    ReMesh scan;
    surfshapes::ToReMesh(surfshapes::ChamferedCylinder(), scan);
    scan.Analysis(0);
    const std::vector<unsigned char> before = Bytes(scan);
    g_reported.clear();
    g_stopAtPercent = 1 << 30;
    AutoSurfacingRunParams counting;
    counting.progress = ReProgress(&RecordAndStop);
    ASSERT_TRUE(SurfaceMeshAutomatically(scan, nullptr, counting).IsDone());
    const std::vector<int> reported = g_reported;
    const std::size_t total = reported.size();
    ASSERT_GT(total, 3u);
    for (int stopAt : {reported[0], reported[total / 3], reported[2 * total / 3]}) {
        SCOPED_TRACE(stopAt);
        g_reported.clear();
        g_stopAtPercent = stopAt;
        AutoSurfacingRunParams params;
        params.progress = ReProgress(&RecordAndStop);
        const AutoSurfacingRunResult r = SurfaceMeshAutomatically(scan, nullptr, params);
        EXPECT_TRUE(r.IsStopped());
        EXPECT_TRUE(r.surfaces.empty());
        EXPECT_TRUE(r.boundaries.empty());
        EXPECT_EQ(Bytes(scan), before);
    }
}

TEST(AutoSurfacingRun, AScanWithoutAHalfEdgeFormIsRefused)
{
    ReMesh scan;
    surfshapes::ToReMesh(surfshapes::RoundedBox(), scan);
    // A face repeated the other way round: an edge shared by three faces.
    ReTriangle t = scan.GetFaceAt(0);
    std::swap(t.m_nVertexID[1], t.m_nVertexID[2]);
    const int n = scan.GetNumOfFaces();
    scan.SetFaceArraySize(n + 1);
    t.m_nID = n;
    scan.SetFaceAt(n, t);
    scan.Analysis(0);
    const AutoSurfacingRunResult r = SurfaceMeshAutomatically(scan, nullptr);
    EXPECT_TRUE(r.IsRefused());
    EXPECT_TRUE(r.conversionFailed);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_FALSE(r.heMesh || r.patchMesh);
}
