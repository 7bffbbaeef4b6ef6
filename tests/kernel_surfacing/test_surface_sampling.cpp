// Sampling a free-form surface against a scan: a flat patch with vertices
// at known heights above it gives known parameters and distances.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "SweptShapes.h"
#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceMeshSampling.h"

using namespace surfsampling;

namespace {

// The square [0, 10] x [0, 10] of z = 0 as a bilinear patch: (u, v) = (x, y) / 10.
std::unique_ptr<ReBSurface> FlatPatch()
{
    auto s = std::make_unique<ReBSurface>();
    s->SetDegree(1, 1);
    s->SetNumOfCtrlPnts(2, 2);
    s->SetNumOfKnots_U(4);
    s->SetNumOfKnots_V(4);
    for (int i = 0; i < 4; ++i) {
        s->SetKnotAt_U(i, i < 2 ? 0.0 : 1.0);
        s->SetKnotAt_V(i, i < 2 ? 0.0 : 1.0);
    }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) s->SetCtrlPntAt(i, j, ReCPoint(10.0 * i, 10.0 * j, 0.0));
    s->CalculateBox();
    return s;
}

}  // namespace

// Vertices over the inner part of the patch at heights that grow with x:
// each vertex inverts to (x, y) / 10, the range and mean are those of the
// heights, cells no vertex reaches keep no distance (band 28), and the
// farthest vertices take band 0, the nearest band 27.
TEST(SurfaceSampling, FlatPatchGivesKnownParametersAndBands)
{
    const auto patch = FlatPatch();
    ReMesh mesh;
    swept::GridMesh(mesh, 10, 10, false, [](double u, double v) {
        return swept::Vec3(2.0 + 3.0 * u, 2.0 + 3.0 * v, 0.1 + 0.9 * u);
    }, 0.0);
    DistanceRange range;
    ParameterDomain domain;
    double mean = 0.0;
    std::vector<ParameterSample> grid, vertices;
    ASSERT_TRUE(SampleSurfaceAgainstMesh(patch.get(), &mesh, 20, 20, range, mean, domain, &grid, &vertices));
    EXPECT_NEAR(range.min, 0.1, 1e-6);
    EXPECT_NEAR(range.max, 1.0, 1e-6);
    EXPECT_NEAR(mean, 0.55, 1e-6);
    ASSERT_EQ(grid.size(), 400u);
    ASSERT_EQ(vertices.size(), size_t(mesh.GetNumOfVertices()));
    for (int k = 0; k < mesh.GetNumOfVertices(); ++k) {
        const ReVertex& q = mesh.GetVertexAt(k);
        EXPECT_NEAR(vertices[k].u, q.X() / 10.0, 1e-6);
        EXPECT_NEAR(vertices[k].v, q.Y() / 10.0, 1e-6);
        EXPECT_NEAR(vertices[k].distance, q.Z(), 1e-6);
        if (std::abs(q.Z() - 1.0f) < 1e-6) {
            EXPECT_EQ(vertices[k].band, kBandFar);
        }
        if (std::abs(q.Z() - 0.1f) < 1e-6) {
            EXPECT_EQ(vertices[k].band, kBandNear);
        }
    }
    EXPECT_EQ(grid[0].distance, -1.0);
    EXPECT_EQ(grid[0].band, kBandNone);
    EXPECT_EQ(grid.back().band, kBandNone);
    int reached = 0;
    for (const ParameterSample& s : grid) reached += s.distance >= 0.0;
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, 400);
}

// Equal distances everywhere: every measured sample in the middle band and
// the grading reports it could not grade; refusals leave no samples.
TEST(SurfaceSampling, EqualDistancesAndRefusals)
{
    const auto patch = FlatPatch();
    ReMesh mesh;
    swept::GridMesh(mesh, 4, 4, false, [](double u, double v) { return swept::Vec3(1 + 8 * u, 1 + 8 * v, 0.5); }, 0.0);
    DistanceRange range;
    ParameterDomain domain;
    double mean = 0.0;
    std::vector<ParameterSample> grid, vertices;
    ASSERT_TRUE(SampleSurfaceAgainstMesh(patch.get(), &mesh, 5, 5, range, mean, domain, &grid, &vertices));
    for (ParameterSample& s : vertices) {
        EXPECT_EQ(s.band, 13);
        EXPECT_FALSE(AssignDistanceBand(s, range, 0, 27, 28));
    }
    for (int n : {0, 1}) {
        EXPECT_FALSE(SampleSurfaceAgainstMesh(patch.get(), &mesh, n, 5, range, mean, domain, &grid, &vertices));
        EXPECT_TRUE(grid.empty() && vertices.empty());
        EXPECT_EQ(range.min, -1.0);
        EXPECT_EQ(range.max, -1.0);
    }
    EXPECT_FALSE(SampleSurfaceAgainstMesh(nullptr, &mesh, 5, 5, range, mean, domain));
    EXPECT_FALSE(SampleSurfaceAgainstMesh(patch.get(), nullptr, 5, 5, range, mean, domain));
}

// Clamping: into the domain, then 0.01 inside an edge unless kept; an empty
// domain is refused untouched.
TEST(SurfaceSampling, ClampParameters)
{
    struct Case {
        double u, v;
        ParameterDomain d;
        bool keep;
        bool ok;
        double eu, ev;
    };
    const Case cases[] = {
        {0.5, 0.5, {}, false, true, 0.5, 0.5},
        {-1.0, 2.0, {}, true, true, 0.0, 1.0},
        {-1.0, 2.0, {}, false, true, 0.01, 0.99},
        {0.0, 1.0, {}, false, true, 0.01, 0.99},
        {0.3, 0.3, {0.0, 0.015, 0.0, 1.0}, false, true, 0.005, 0.3},  // narrow: low edge then high edge
        {0.3, 0.3, {1.0, 0.0, 0.0, 1.0}, false, false, 0.3, 0.3},
    };
    for (const Case& c : cases) {
        double u = c.u, v = c.v;
        EXPECT_EQ(ClampParameters(u, v, c.d, c.keep), c.ok);
        EXPECT_NEAR(u, c.eu, 1e-12) << c.u;
        EXPECT_NEAR(v, c.ev, 1e-12) << c.v;
    }
}

// Inversion from an edge start finds the foot; the picking grid finds the
// grid point under a line through it and is built once per surface.
TEST(SurfaceSampling, InversionAndPickingGrid)
{
    const auto patch = FlatPatch();
    RePoint<double> at;
    double u = 0, v = 0;
    ASSERT_TRUE(InvertPoint(patch.get(), {}, 0.0, 0.0, RePoint<double>(7.3, 2.1, 4.0), at, u, v));
    EXPECT_NEAR(u, 0.73, 1e-6);
    EXPECT_NEAR(v, 0.21, 1e-6);
    EXPECT_NEAR(at.Z(), 0.0, 1e-9);
    EXPECT_FALSE(InvertPoint(nullptr, {}, 0, 0, RePoint<double>(1, 1, 1), at, u, v));

    PickingGrid picking;
    ASSERT_TRUE(picking.NearestToLine(patch.get(), RePoint<double>(5, 2.5, 10), RePoint<double>(5, 2.5, -10), u, v, at));
    EXPECT_DOUBLE_EQ(u, 0.5);
    EXPECT_DOUBLE_EQ(v, 0.25);
    ASSERT_TRUE(picking.NearestToPoint(patch.get(), RePoint<double>(9.9, 0.2, 3), u, v, at));
    EXPECT_DOUBLE_EQ(u, 1.0);
    EXPECT_DOUBLE_EQ(v, 0.0);
    EXPECT_EQ(picking.Builds(), 1);
    EXPECT_FALSE(picking.NearestToPoint(nullptr, RePoint<double>(0, 0, 0), u, v, at));
}
