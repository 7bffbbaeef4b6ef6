// The face-grid geometry of the surface-to-mesh deviation: where a
// projection is filed, the voxel grid's size, the candidate faces of a
// vertex and the bands of a face's nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/algo/SurfaceDeviation.h"

namespace {

ReFaceGrid Grid(int nu, int nv)
{
    ReFaceGrid g;
    g.u0 = 0, g.u1 = 1, g.v0 = 0, g.v1 = 1;
    g.nu = nu, g.nv = nv;
    g.points.assign(static_cast<std::size_t>(g.NodeCount()), {0, 0, 0});
    g.onFace.assign(static_cast<std::size_t>(g.NodeCount()), 1);
    return g;
}

}  // namespace

TEST(SurfaceDeviation, NodesAndCellsOfAParameter)
{
    const ReFaceGrid g = Grid(4, 2);  // du = 0.25, dv = 0.5
    // Half a step past a node files under the next; outside the box, the edge.
    struct Case {
        double u, v;
        int node, cell;
    } cases[] = {
        {0.0, 0.0, 0, 0},
        {0.125, 0.0, 1, 0},         // exactly half a step: the next column
        {0.124, 0.0, 0, 0},
        {-0.5, 0.0, 0, 0},          // below the box
        {1.5, 0.0, 4, 3},           // above it: node column nu, cell column nu - 1
        {0.6, 0.8, 2 + 5 * 2, 2 + 5 * 1},
        {std::nan(""), 0.3, 0 + 5 * 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.NearestNode(c.u, c.v), c.node) << c.u << " " << c.v;
        EXPECT_EQ(g.CellOf(c.u, c.v), c.cell) << c.u << " " << c.v;
    }
}

TEST(SurfaceDeviation, SideOfAnOffset)
{
    EXPECT_EQ(ReClassifyDirections({0, 0, 2}, {0, 0, 1}), 0);
    EXPECT_EQ(ReClassifyDirections({0, 0, -2}, {0, 0, 1}), 1);
    EXPECT_EQ(ReClassifyDirections({0.01, 0, 1}, {0, 0, 1}), -1);  // 0.57 degrees off: beside
    EXPECT_EQ(ReClassifyDirections({0.001, 0, 1}, {0, 0, 1}), 0);  // 0.057 degrees: along
    EXPECT_EQ(ReClassifyDirections({0, 0, 0}, {0, 0, 1}), -1);
}

TEST(SurfaceDeviation, VoxelGridAndCellCounts)
{
    EXPECT_EQ(ReVoxelGridCells(1, 1, 1, 10), (std::array<int, 3>{10, 10, 10}));  // 1000 cells at least
    EXPECT_EQ(ReVoxelGridCells(1, 1, 0.001, 10)[2], 1);                          // flat: one layer
    const auto many = ReVoxelGridCells(1, 1, 1, 600);                            // 10000 at most
    EXPECT_EQ(many[0], 22);
    // Cells of a face's grid: 3 to 120 a side, the aspect at most 5.
    ReGridCountInput in;
    in.faceArea = 1, in.meshArea = 1, in.budget = 1000000, in.candidates = 1000000, in.faceCount = 1;
    in.aspect = 100;
    const auto counts = ReFaceGridCounts(in);
    EXPECT_LE(counts[0], 120);
    EXPECT_GE(counts[1], 3);
    EXPECT_LE(counts[0] / counts[1], 5);
    in.candidates = 0, in.budget = 0, in.aspect = 1;  // nothing to measure: the smallest grid, slider-scaled
    in.slider = 0;
    EXPECT_EQ(ReFaceGridCounts(in), (std::array<int, 2>{5, 5}));
}

TEST(SurfaceDeviation, CandidateFacesFromTheVoxelGrid)
{
    // Two parallel square faces 1 apart, sampled; vertices near each, one
    // between them and one far outside.
    std::vector<std::vector<std::array<double, 3>>> samples(2);
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) {
            samples[0].push_back({i / 20.0, j / 20.0, 0.0});
            samples[1].push_back({i / 20.0, j / 20.0, 1.0});
        }
    const std::vector<std::array<double, 3>> vertices{
        {0.5, 0.5, 0.01}, {0.5, 0.5, 0.99}, {0.3, 0.3, 0.45}, {5, 5, 5}};
    const ReCandidateFaces r = ReBuildCandidateFaces(vertices, samples, 0.05);
    ASSERT_TRUE(r.IsDone());
    ASSERT_EQ(r.faceVertices.size(), 2u);
    // Each face: the vertex beside it and the one in between (nearest sample
    // in the nearest ring), never the far one.
    EXPECT_EQ(r.faceVertices[0], (std::vector<int>{0, 2}));
    EXPECT_EQ(r.faceVertices[1], (std::vector<int>{1}));
}

TEST(SurfaceDeviation, CandidateFacesAreTheSameOnOneThreadAndOnSeveral)
{
    // A cloud around two crossed faces, long enough to be split among
    // threads: every thread count gives the same ascending lists, and a
    // vertex takes a face exactly when a sample of it lies within reach.
    std::vector<std::vector<std::array<double, 3>>> samples(2);
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
            samples[0].push_back({i / 40.0, j / 40.0, 0.5});
            samples[1].push_back({0.5, i / 40.0, j / 40.0});
        }
    std::vector<std::array<double, 3>> vertices;
    std::uint64_t seed = 12345;
    const auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int k = 0; k < 300000; ++k)
        vertices.push_back({next() * 1.4 - 0.2, next() * 1.4 - 0.2, next() * 1.4 - 0.2});
    ReAlgoParams one;
    one.threads = 1;
    const ReCandidateFaces a = ReBuildCandidateFaces(vertices, samples, 0.05, one);
    ASSERT_TRUE(a.IsDone());
    for (int threads : {2, 3, 8}) {
        ReAlgoParams several;
        several.threads = threads;
        const ReCandidateFaces b = ReBuildCandidateFaces(vertices, samples, 0.05, several);
        ASSERT_TRUE(b.IsDone());
        EXPECT_EQ(a.faceVertices, b.faceVertices) << threads << " threads";
    }
    for (const auto& list : a.faceVertices) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_GT(list.size(), 1000u);
    }
    // Vertices on a face's plane, well inside it, are its candidates.
    for (std::size_t j = 0; j < vertices.size(); ++j) {
        const auto& p = vertices[j];
        if (std::abs(p[2] - 0.5) < 0.01 && p[0] > 0.1 && p[0] < 0.9 && p[1] > 0.1 && p[1] < 0.9) {
            EXPECT_TRUE(std::binary_search(a.faceVertices[0].begin(), a.faceVertices[0].end(), static_cast<int>(j)));
        }
    }
}

TEST(SurfaceDeviation, CandidateFacesStopWhenAsked)
{
    std::vector<std::vector<std::array<double, 3>>> samples{{{0, 0, 0}, {1, 1, 1}}};
    std::vector<std::array<double, 3>> vertices(500000, {0.5, 0.5, 0.5});
    ReAlgoParams params;
    params.progress.RequestStop();
    params.threads = 4;
    const ReCandidateFaces r = ReBuildCandidateFaces(vertices, samples, 0.05, params);
    EXPECT_TRUE(r.IsStopped());
    EXPECT_TRUE(r.faceVertices.empty());
}

TEST(SurfaceDeviation, NodeBandsMeansInterpolationAndCoverage)
{
    // A 4 x 2 grid; bands are the deviation in tenths, so that a band shows
    // the value it was taken from.
    ReFaceGrid g = Grid(4, 2);
    const auto band = [](double d) { return static_cast<int>(std::lround(d * 10)); };
    const std::size_t n = static_cast<std::size_t>(g.NodeCount());
    std::vector<std::vector<int>> nodeVertices(n), cellVertices(n);
    std::vector<double> deviations{0.9, 1.1, 0.3, 2.0};
    // Node (0, 1) holds two vertices (mean 1.0), node (3, 1) one (0.3);
    // node (1, 1) is empty with data one step left and two steps right.
    nodeVertices[5] = {0, 1};
    nodeVertices[8] = {2};
    for (int cell : {0, 1, 2, 5, 6})  // cells of the first two columns and their row-1 neighbours hold vertices
        cellVertices[static_cast<std::size_t>(cell)] = {0};
    const ReFaceNodeBands r = ReColourFaceNodes(g, nodeVertices, cellVertices, deviations, 3, band);
    EXPECT_DOUBLE_EQ(r.nodeDeviations[5], 1.0);
    EXPECT_EQ(r.bands[5], 10);
    EXPECT_EQ(r.bands[8], 3);
    // (2 x 1.0 + 0.3) / 3: weights E/d with E = 2.
    EXPECT_NEAR(r.shown[6], (2 * 1.0 + 0.3) / 3, 1e-12);
    EXPECT_EQ(r.bands[6], band((2 * 1.0 + 0.3) / 3));
    // Node (4, 2) is a corner of no cell holding vertices: nothing shown.
    EXPECT_EQ(r.bands[14], 28);
    // A face with fewer than two vertices shows nothing; nodes off the face neither.
    EXPECT_EQ(ReColourFaceNodes(g, nodeVertices, cellVertices, deviations, 1, band).bands[5], 28);
    g.onFace[5] = 0;
    EXPECT_EQ(ReColourFaceNodes(g, nodeVertices, cellVertices, deviations, 3, band).bands[5], 28);
}
