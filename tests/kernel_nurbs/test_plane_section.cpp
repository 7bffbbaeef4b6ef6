// Plane sections of meshes (closed loops of the right radius, planes through
// vertices, touching planes, open meshes, regions, threads) and slabs of
// point clouds.
#include <gtest/gtest.h>

#include <random>

#include "NurbsShapes.h"
#include "kernel/ReGeometry.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSubMesh.h"
#include "kernel/algo/PlaneSection.h"

using namespace nurbs_test;

namespace {

// Gives the plane z = constant with its normal along +z, so a signed distance from it is simply
// the height above z.
RePlane Horizontal(double z)
{
    return RePlane(ReVector<double>(0, 0, 1), RePoint<double>(0, 0, z));
}

}  // namespace

TEST(MeshPlaneSection, SphereGivesOneClosedCircleOfTheRightRadius)
{
    ReMesh m;
    const double R = 10.0;
    const int rings = 48, segs = 96;
    // With 48 rings this is 10 * (1 - cos(3.75 degrees)), about 0.0214, so points of the cut may
    // lie as deep as radius 9.979 in the sphere.
    SphereMesh(m, rings, segs, R);
    // Chord error of the faceted sphere bounds how far the cut may fall inside.
    const double sag = R * (1 - std::cos(kPi / rings));
    struct Case {
        ReVector<double> normal;
        double offset;
    };
    // The offsets are distances from the centre along the unit normal. At -9.5 the cut is a small
    // circle near the pole, where the same sag shifts the radius most.
    for (const Case& c : {Case{{0, 0, 1}, 3.3}, Case{{1, 2, 2}, -4.0}, Case{{0.3, -0.2, 1}, 0.0}, Case{{0, 0, 1}, -9.5}}) {
        // Normalised before it is scaled by the offset. {1, 2, 2} has length 3, so the raw vector
        // would put the plane three times too far out and the radius below would not hold.
        const ReVector<double> n = c.normal.Normalized();
        const RePlane plane(n, RePoint<double>(0, 0, 0) + n * c.offset);
        std::vector<std::vector<RePoint<float>>> lines;
        ASSERT_EQ(m.IntersectWithPlane(plane, lines, false, nullptr), 1);
        const auto& l = lines[0];
        ASSERT_GT(l.size(), 20u);
        EXPECT_TRUE(l.front() == l.back());  // closed: the first point repeats
        // Pythagoras on sphere radius and plane offset: for -9.5 this is sqrt(100 - 90.25), about
        // 3.122, and the lower bound below comes to about 3.053.
        const double r = std::sqrt(R * R - c.offset * c.offset);
        const RePoint<double> centre = RePoint<double>(0, 0, 0) + n * c.offset;
        for (const auto& p : l) {
            const RePoint<double> q(p[0], p[1], p[2]);
            EXPECT_NEAR(plane.SignedDistance(q), 0.0, 1e-5);
            const double d = q.DistanceToPoint(centre);
            // Facets are chords of the sphere, so the cut can fall inside the true circle but not
            // outside it; 1e-5 covers the rounding of float points.
            EXPECT_LE(d, r + 1e-5);
            // The max with 0 keeps the square root real should an offset ever exceed R - sag.
            EXPECT_GE(d, std::sqrt(std::max(0.0, (R - sag) * (R - sag) - c.offset * c.offset)) - 1e-5);
        }
        // Only neighbours are compared, so the closing point, which equals the first, does not
        // count as a repeat.
        for (std::size_t i = 1; i < l.size(); ++i)
            EXPECT_FALSE(l[i] == l[i - 1]);
    }
}

TEST(MeshPlaneSection, PlanesThroughVerticesAndTouchingPlanes)
{
    ReMesh m;
    SphereMesh(m, 16, 32, 5.0);
    // The equator holds 32 vertices (ring 8 of 16): the cut passes exactly
    // through them.
    const double equator = m.GetVertexAt(1 + 7 * 32)[2];
    ReMeshSectionParams params;
    // The height is read back from a stored vertex instead of being written as 0, so the plane
    // meets the ring exactly even if rounding left its z slightly off.
    ReMeshSectionResult r = SectionMeshByPlane(m, Horizontal(equator), params);
    ASSERT_EQ(r.polylines.size(), 1u);
    EXPECT_TRUE(r.polylines[0].bClosed);
    // The 32 ring vertices plus the repeated first one: a vertex shared by several faces must
    // appear once only.
    EXPECT_EQ(r.polylines[0].points.size(), 33u);
    for (const auto& p : r.polylines[0].points)
        EXPECT_NEAR(std::hypot(p[0], p[1]), 5.0, 1e-6);
    // Touching the north pole vertex only: nothing, unless asked for.
    const double pole = m.GetVertexAt(0)[2];
    EXPECT_TRUE(SectionMeshByPlane(m, Horizontal(pole), params).polylines.empty());
    params.bKeepTiny = true;
    r = SectionMeshByPlane(m, Horizontal(pole), params);
    ASSERT_EQ(r.polylines.size(), 1u);
    EXPECT_EQ(r.polylines[0].points.size(), 1u);
    // Missing the mesh.
    std::vector<RePoint<double>> flat;
    EXPECT_EQ(m.IntersectWithPlane(Horizontal(6.0), flat), 0);
    EXPECT_TRUE(flat.empty());
    EXPECT_EQ(m.IntersectWithPlane(Horizontal(1.0), flat), 1);
    EXPECT_FALSE(flat.empty());
}

TEST(MeshPlaneSection, TwoBodiesOpenMeshesAndRegions)
{
    ReMesh m;
    SphereMesh(m, 12, 24, 2.0, {0, 0, 0});
    SphereMesh(m, 12, 24, 2.0, {10, 0, 0});
    std::vector<std::vector<RePoint<float>>> lines;
    std::vector<std::vector<int>> faces;
    EXPECT_EQ(m.IntersectWithPlane(Horizontal(0.5), lines, false, &faces), 2);
    ASSERT_EQ(faces.size(), 2u);
    // A closed loop of n segments has n + 1 points and crosses one face per segment.
    EXPECT_EQ(faces[0].size() + 1, lines[0].size());
    // A region of the second sphere only.
    const int half = m.GetNumOfFaces() / 2;
    std::vector<int> second;
    for (int f = half; f < m.GetNumOfFaces(); ++f)
        second.push_back(f);
    ReSubMesh region(second, &m);
    EXPECT_EQ(region.IntersectWithPlane(Horizontal(0.5), lines), 1);
    // The spheres span x from -2 to 2 and from 8 to 12, so x above 5 proves that the loop came
    // from the region's faces.
    EXPECT_GT(lines[0][0][0], 5.0f);

    // An open grid: the cut is an open chain from edge to edge.
    ReMesh g;
    FunctionMesh(g, 20, 20, 0, 10, 0, 10, [](double x, double y) { return 0.1 * x * y; });
    // The plane is x - y = 2, which enters the square at (2, 0) and leaves it at (10, 8).
    const RePlane diag(ReVector<double>(1, -1, 0).Normalized(), RePoint<double>(5, 3, 0));
    const ReMeshSectionResult r = SectionMeshByPlane(g, diag);
    ASSERT_EQ(r.polylines.size(), 1u);
    EXPECT_FALSE(r.polylines[0].bClosed);
    const auto& pts = r.polylines[0].points;
    // The chain may run in either direction, so both ends are tested against all four sides.
    for (const auto& p : {pts.front(), pts.back()}) {
        const bool onEdge = std::abs(p[0]) < 1e-9 || std::abs(p[0] - 10) < 1e-5 || std::abs(p[1]) < 1e-9 ||
                            std::abs(p[1] - 10) < 1e-5;
        EXPECT_TRUE(onEdge);
    }
    // On cells of 0.5 a facet departs from 0.1xy by at most 0.1 * 0.25 * 0.25 = 0.00625, well
    // within the bound.
    for (const auto& p : pts)
        EXPECT_NEAR(p[2], 0.1 * p[0] * p[1], 0.15);  // on the faceted surface
}

TEST(MeshPlaneSection, SameCutForOneAndManyThreads)
{
    ReMesh m;
    SphereMesh(m, 300, 600, 10.0);
    ReMeshSectionParams params;
    params.threads = 1;
    const RePlane plane(ReVector<double>(0.2, 0.1, 1).Normalized(), RePoint<double>(0, 0, 2.5));
    const ReMeshSectionResult one = SectionMeshByPlane(m, plane, params);
    params.threads = 6;
    const ReMeshSectionResult many = SectionMeshByPlane(m, plane, params);
    ASSERT_EQ(one.polylines.size(), 1u);
    ASSERT_EQ(many.polylines.size(), 1u);
    // Equal face lists mean the same starting face and direction as well as the same loop, so the
    // result may not depend on the order in which threads finish.
    EXPECT_EQ(one.polylines[0].faces, many.polylines[0].faces);
    ASSERT_EQ(one.polylines[0].points.size(), many.polylines[0].points.size());
    for (std::size_t i = 0; i < one.polylines[0].points.size(); ++i)
        EXPECT_TRUE(one.polylines[0].points[i] == many.polylines[0].points[i]);
}

TEST(CloudPlaneSlab, SlabOfACylinderIsAnOrderedCircle)
{
    RePointCloud cloud;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> a(0.0, 2 * kPi), z(0.0, 20.0), e(-0.01, 0.01);
    // About 10000 points per unit of height: a layer 0.1 thick holds around 1000, some 0.03 apart
    // round the circle, far below the 0.5 that counts as a jump.
    for (int i = 0; i < 200000; ++i) {
        const double t = a(rng);
        cloud.AddPoint(RePointCloudPoint(static_cast<float>(5 * std::cos(t) + e(rng)),
                                         static_cast<float>(5 * std::sin(t) + e(rng)), static_cast<float>(z(rng))));
    }
    // A deleted point inside the slab, far from the circle, is left out.
    RePointCloudPoint stray(0.0f, 0.0f, 10.0f);
    stray.SetDeleted(1);
    cloud.AddPoint(stray);
    ReScanLine line;
    int count = 0;
    ASSERT_EQ(cloud.IntersectWithPlane(Horizontal(10.0), 0.1, line, count), 1);
    ASSERT_EQ(count, line.GetNumOfPoints());
    ASSERT_GT(count, 50);
    int jumps = 0;
    for (int i = 0; i < count; ++i) {
        const auto& p = line.GetPoint(i);
        // The cloud's z values are random, so this holds only if the slab's points are projected
        // onto the plane.
        EXPECT_NEAR(p[2], 10.0, 1e-9);
        // Noise of 0.01 in both x and y moves a point at most about 0.014 radially; the deleted
        // point on the axis would fail here.
        EXPECT_NEAR(std::hypot(p[0], p[1]), 5.0, 0.05);
        if (i > 0 && p.DistanceToPoint(line.GetPoint(i - 1)) > 0.5)
            ++jumps;
    }
    EXPECT_LE(jumps, 1);  // one walk round the circle, at most one restart
    // The cylinder ends at z = 20, so the slab is empty, and count must be reset from the previous
    // call's value.
    EXPECT_EQ(cloud.IntersectWithPlane(Horizontal(30.0), 0.1, line, count), 0);
    EXPECT_EQ(count, 0);
    // A slab of zero thickness yields nothing, even at a height where the cloud has points.
    EXPECT_EQ(cloud.IntersectWithPlane(Horizontal(10.0), 0.0, line, count), 0);
}
