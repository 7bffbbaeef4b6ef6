// Neighbourhood queries against brute force, normals and the border test on
// shapes whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "FitShapes.h"
#include "kernel/algo/PointNormals.h"
#include "kernel/ReNeighborHood.h"

using namespace fitshapes;

namespace {

// Narrows to float and keeps the order, so that an index names the same point here and in the
// double-precision input. The sphere test depends on this when it compares with raw[i].
std::vector<RePointCloudPoint> Points(const std::vector<Vec3>& pts)
{
    std::vector<RePointCloudPoint> out;
    for (const Vec3& p : pts) out.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
    return out;
}

float Dist2(const RePointCloudPoint& a, const RePointCloudPoint& b)
{
    float s = 0;
    for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
    return s;
}

// A square grid of side n with spacing 1 in the plane z = 0.
std::vector<Vec3> Grid(int n)
{
    std::vector<Vec3> g;
    // Goes row by row, so the point in column i of row j has index j * n + i, which the border
    // test relies on.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) g.emplace_back(i, j, 0.0);
    return g;
}

}  // namespace

TEST(NeighborHood, QueriesMatchBruteForce)
{
    std::vector<Vec3> raw = SampleCloud(SpherePatch({0, 0, 0}, 10, {0, 0, 1}, 0.0, 2.5), 3000, 1);
    AddNoise(raw, 0.05, 2);
    const std::vector<RePointCloudPoint> pts = Points(raw);
    ReNeighborHood nh(pts.data(), static_cast<int>(pts.size()), 100);
    nh.SetNeighborSize(12);
    for (int i = 0; i < static_cast<int>(pts.size()); i += 97) {
        // The brute-force answer leaves out the query point itself, as the queries are expected
        // to. Distances are compared below, not indices, since equally far points may come in
        // either order.
        std::vector<std::pair<float, int>> all;
        for (int j = 0; j < static_cast<int>(pts.size()); ++j)
            if (j != i) all.emplace_back(Dist2(pts[i], pts[j]), j);
        std::sort(all.begin(), all.end());

        ASSERT_EQ(nh.Querying(i), 12);
        for (int j = 0; j < 12; ++j) EXPECT_FLOAT_EQ(Dist2(pts[i], pts[nh.GetNeighborPointIdx(j)]), all[j].first);
        EXPECT_EQ(nh.GetNeighborPointIdx(12), -1);

        // Range query: every point within the radius, capped at the size.
        const float r2 = 4.0f;
        std::set<int> inside;
        for (const auto& [d2, j] : all)
            if (d2 <= r2) inside.insert(j);
        // The neighbour size also caps range queries, so it is raised far enough to let in every
        // point within the radius of 2; r2 is that radius squared.
        nh.SetNeighborSize(1000);
        const int found = nh.QueryingByRange(i, r2);
        std::vector<int> got;
        ASSERT_EQ(nh.GetNeighborsAt(i, got), found);
        EXPECT_EQ(std::set<int>(got.begin(), got.end()), inside);
        for (std::size_t j = 1; j < got.size(); ++j) EXPECT_LE(Dist2(pts[i], pts[got[j - 1]]), Dist2(pts[i], pts[got[j]]));
        nh.SetNeighborSize(5);
        EXPECT_EQ(nh.QueryingByRange(i, r2), std::min<int>(5, static_cast<int>(inside.size())));
        // The size is state kept between queries, and the next round's Querying(i) must find 12
        // again.
        nh.SetNeighborSize(12);
    }
    EXPECT_EQ(nh.Querying(-1), 0);
    EXPECT_EQ(nh.Querying(static_cast<int>(pts.size())), 0);
}

TEST(NeighborHood, NormalOfASphereIsRadial)
{
    const std::vector<Vec3> raw = SampleCloud(SpherePatch({1, 2, 3}, 10, {0, 0, 1}, 0.0, kPi), 4000, 3);
    const std::vector<RePointCloudPoint> pts = Points(raw);
    ReNeighborHood nh(pts.data(), static_cast<int>(pts.size()), 100);
    for (int i = 0; i < static_cast<int>(pts.size()); i += 50) {
        const ReVector<float> n = nh.ComputeNormal(i, 10);
        const Vec3 nv(n[0], n[1], n[2]);
        EXPECT_NEAR(nv.norm(), 1.0, 1e-5);
        EXPECT_LE(LineAngle(nv, raw[i] - Vec3(1, 2, 3)), 0.05);
        EXPECT_EQ(nh.GetNormalAt(i), n);
    }
}

TEST(NeighborHood, BorderPointsOfAGrid)
{
    const int n = 20;
    const std::vector<RePointCloudPoint> pts = Points(Grid(n));
    ReNeighborHood nh(pts.data(), static_cast<int>(pts.size()), 100);
    nh.SetNeighborSize(64);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int id = j * n + i;
            // ComputeIsBoundaryPoint takes no radius: it works on the neighbours this query leaves
            // behind, so the query must come first. Within 2.3 an inner point has neighbours all
            // round with no gap above 45 degrees, even one step from the edge. An edge point has a
            // gap of 180 and a corner one of 270, both above the limit of 90.
            nh.QueryingByRange(id, 2.3f * 2.3f);
            nh.ComputeNormal(id, 10);
            const bool edge = i == 0 || j == 0 || i == n - 1 || j == n - 1;
            EXPECT_EQ(nh.ComputeIsBoundaryPoint(id, kPi / 2, 20), edge ? 1 : 0) << i << "," << j;
        }
    // A corner has a right-angle-and-a-half gap; an edge point a straight one.
    nh.QueryingByRange(0, 4.0f);
    EXPECT_EQ(nh.ComputeIsBoundaryPoint(0, 2.0 * kPi / 3, 0), 1);
    nh.QueryingByRange(5, 4.0f);
    EXPECT_EQ(nh.ComputeIsBoundaryPoint(5, 2.0 * kPi / 3, 0), 1);
    // Point 5 has a gap of 180 degrees, which is above the limit of 120 used just before and below
    // the 198 used here.
    EXPECT_EQ(nh.ComputeIsBoundaryPoint(5, 1.1 * kPi, 0), 0);
    // An isolated point is a border point.
    nh.QueryingByRange(5 * n + 5, 0.01f);
    // The radius of 0.1 is below the spacing of 1, so the neighbour list is empty. With a wider
    // query the loop above expects 0 for this same point.
    EXPECT_EQ(nh.ComputeIsBoundaryPoint(5 * n + 5, kPi / 2, 0), 1);
}

TEST(PointNormals, AgreeWithTheSurfaceAndAcrossThreads)
{
    const Patch p = CylinderPatch({0, 0, 0}, {0, 1, 0}, 6, 30);
    std::vector<Vec3> pts = SampleCloud(p, 60000, 4);
    EstimatePointNormalsParams one, many;
    one.threads = 1;
    one.keepNeighbours = true;
    many = one;
    many.threads = 6;
    const EstimatePointNormalsResult a = EstimatePointNormals(pts, one);
    const EstimatePointNormalsResult b = EstimatePointNormals(pts, many);
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.variation, b.variation);
    EXPECT_EQ(a.planeRms, b.planeRms);
    EXPECT_EQ(a.neighbourIds, b.neighbourIds);
    // The ids lie in one flat array, 12 to a point, so the index i * 12 in the loop is right only
    // if this holds.
    ASSERT_EQ(a.neighboursPerPoint, 12);
    for (std::size_t i = 0; i < pts.size(); i += 101) {
        const Vec3 radial(pts[i].x(), 0.0, pts[i].z());
        EXPECT_LE(LineAngle(a.normals[i], radial), 0.02);
        EXPECT_EQ(a.neighbourIds[i * 12], i);  // the point itself comes first
    }

    // Noise shows in the neighbours' plane distance.
    std::vector<Vec3> flat = SampleCloud(PlanePatch({0, 0, 0}, {0, 0, 1}, 10, 10), 5000, 5);
    AddNoise(flat, 0.01, 6);
    const EstimatePointNormalsResult f = EstimatePointNormals(flat);
    std::vector<float> rms = f.planeRms;
    std::nth_element(rms.begin(), rms.begin() + rms.size() / 2, rms.end());
    // A fitted plane takes up three degrees of freedom, so the squared distances of 12 neighbours
    // add up to about 9 sigma squared and their RMS is 0.01 x sqrt(9 / 12), about 0.0087. Taking
    // the median keeps a few odd neighbourhoods from deciding the result.
    EXPECT_NEAR(rms[rms.size() / 2], 0.01 * std::sqrt(9.0 / 12.0), 0.002);

    EXPECT_EQ(EstimatePointNormals(std::span(pts).first(2)).status, EstimatePointNormalsResult::Status::Refused);
    EstimatePointNormalsParams stop;
    stop.progress = ReProgress([](int, const std::wstring&) { return 0; });
    const EstimatePointNormalsResult s = EstimatePointNormals(pts, stop);
    EXPECT_EQ(s.status, EstimatePointNormalsResult::Status::Stopped);
    // A stopped run hands back no partial normals.
    EXPECT_TRUE(s.normals.empty());
}
