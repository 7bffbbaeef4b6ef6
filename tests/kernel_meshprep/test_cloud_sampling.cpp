// Thinning a cloud to a count: exact counts, even spacing for the uniform
// method, density kept at creases for the curvature methods.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kernel/RePointCloud.h"
#include "kernel/algo/CloudSampling.h"

namespace {

// n points on the unit square, the left half four times as dense as the right.
void UnevenSquare(RePointCloud& cloud, int n)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    cloud.SetNumOfPoints(n);
    for (int i = 0; i < n; ++i) {
        const double x = i < n * 4 / 5 ? 0.5 * u(rng) : 0.5 + 0.5 * u(rng);
        cloud.SetPointAt(i, RePointCloudPoint(float(x), float(u(rng)), 0.0f));
    }
}

// A sheet folded at a right angle along the y axis: z = |x| for x in [-1, 1].
void FoldedSheet(RePointCloud& cloud, int n)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    cloud.SetNumOfPoints(n);
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        cloud.SetPointAt(i, RePointCloudPoint(float(x), float(y), float(std::fabs(x))));
    }
}

int Deleted(const RePointCloud& cloud)
{
    int d = 0;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) d += cloud.GetPointAt(i).IsDeleted() ? 1 : 0;
    return d;
}

// Share of the points matching `where` that were kept.
template <class Where>
double KeptShare(const RePointCloud& cloud, Where where)
{
    int all = 0, kept = 0;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        if (!where(p)) continue;
        ++all;
        kept += p.IsDeleted() ? 0 : 1;
    }
    return all ? double(kept) / all : 0.0;
}

}  // namespace

TEST(CloudSampling, EveryMethodMarksExactlyTheCountAndReplacesEarlierMarks)
{
    RePointCloud cloud;
    FoldedSheet(cloud, 20000);
    const std::vector<float> curvature = CloudCurvature(cloud);
    ASSERT_EQ(20000u, curvature.size());
    using M = ReCloudSampleParams::Method;
    for (M method : {M::Random, M::Uniform, M::Curvature, M::CurvatureEven}) {
        SCOPED_TRACE(static_cast<int>(method));
        for (int remove : {15000, 3000, 0, 20000}) {
            ReCloudSampleParams p;
            p.method = method;
            p.nRemove = remove;
            p.curvature = &curvature;
            const ReCloudSampleResult r = SampleCloud(cloud, p);
            ASSERT_EQ(ReCloudSampleResult::Status::Done, r.status) << r.reason;
            EXPECT_EQ(remove, Deleted(cloud));
            EXPECT_EQ(remove, cloud.GetNumOfDeletedPoints());
        }
    }
}

TEST(CloudSampling, UniformEvensTheDensityAndRandomKeepsIt)
{
    RePointCloud cloud;
    UnevenSquare(cloud, 50000);
    auto left = [](const RePointCloudPoint& p) { return p.m_xyz[0] < 0.5f; };
    auto right = [](const RePointCloudPoint& p) { return p.m_xyz[0] >= 0.5f; };
    ReCloudSampleParams p;
    p.nRemove = 50000 - 8000;
    p.method = ReCloudSampleParams::Method::Random;
    SampleCloud(cloud, p);
    // Random keeps the same share everywhere: the left stays four times as dense.
    EXPECT_NEAR(KeptShare(cloud, left), KeptShare(cloud, right), 0.02);
    p.method = ReCloudSampleParams::Method::Uniform;
    SampleCloud(cloud, p);
    // Uniform keeps about as many points per area on both halves.
    const double densityLeft = KeptShare(cloud, left) * 40000, densityRight = KeptShare(cloud, right) * 10000;
    EXPECT_NEAR(1.0, densityLeft / densityRight, 0.2);
}

TEST(CloudSampling, CurvatureKeepsTheCreaseDense)
{
    RePointCloud cloud;
    FoldedSheet(cloud, 40000);
    const std::vector<float> curvature = CloudCurvature(cloud);
    auto crease = [](const RePointCloudPoint& p) { return std::fabs(p.m_xyz[0]) < 0.02f; };
    auto flat = [](const RePointCloudPoint& p) { return std::fabs(p.m_xyz[0]) > 0.2f; };
    ReCloudSampleParams p;
    p.nRemove = 39000;
    p.curvature = &curvature;
    p.method = ReCloudSampleParams::Method::Curvature;
    SampleCloud(cloud, p);
    const double creaseShare = KeptShare(cloud, crease), flatShare = KeptShare(cloud, flat);
    EXPECT_GT(creaseShare, 5 * flatShare);
    // The even variant keeps a real share of the flat parts too.
    p.method = ReCloudSampleParams::Method::CurvatureEven;
    SampleCloud(cloud, p);
    EXPECT_GT(KeptShare(cloud, crease), 2 * KeptShare(cloud, flat));
    EXPECT_GT(KeptShare(cloud, flat), flatShare);
    EXPECT_LE(KeptShare(cloud, crease), creaseShare);
}

TEST(CloudSampling, BadRequestsAreRefusedAndAStopChangesNothing)
{
    RePointCloud cloud;
    FoldedSheet(cloud, 1000);
    ReCloudSampleParams p;
    p.nRemove = 1001;
    EXPECT_EQ(ReCloudSampleResult::Status::Refused, SampleCloud(cloud, p).status);
    p.nRemove = 10;
    p.method = ReCloudSampleParams::Method::Curvature;
    EXPECT_EQ(ReCloudSampleResult::Status::Refused, SampleCloud(cloud, p).status);
    p.method = ReCloudSampleParams::Method::Uniform;
    p.progress.RequestStop();
    EXPECT_EQ(ReCloudSampleResult::Status::Stopped, SampleCloud(cloud, p).status);
    EXPECT_EQ(0, Deleted(cloud));
    RePointCloud tiny;
    FoldedSheet(tiny, 5);
    EXPECT_TRUE(CloudCurvature(tiny).empty());
}
