// Noise removal on a sampled sphere with stray points in its box: the stray
// points are known, so what was removed is counted against the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kernel/ReOctTree.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/CloudNoise.h"

namespace {

// nSurface points uniform on the unit sphere, then nStray uniform in the
// cube of half-width 1.25 (the sphere's box grown by a quarter).
void MakeNoisySphere(RePointCloud& cloud, int nSurface, int nStray, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> u(-1.25, 1.25);
    cloud.SetNumOfPoints(nSurface + nStray);
    for (int i = 0; i < nSurface; ++i) {
        double x = g(rng), y = g(rng), z = g(rng);
        const double r = std::sqrt(x * x + y * y + z * z);
        cloud.SetPointAt(i, RePointCloudPoint(float(x / r), float(y / r), float(z / r)));
    }
    for (int i = 0; i < nStray; ++i)
        cloud.SetPointAt(nSurface + i, RePointCloudPoint(float(u(rng)), float(u(rng)), float(u(rng))));
}

}  // namespace

TEST(CloudNoise, RemovesStrayPointsAndKeepsTheSurface)
{
    const int nSurface = 100000, nStray = 1000;
    RePointCloud cloud;
    MakeNoisySphere(cloud, nSurface, nStray, 7);
    ReOctTree tree;
    ASSERT_EQ(tree.SetPointCloud(&cloud), 1);
    const int marked = tree.RemoveNoise(0.6);
    int strayRemoved = 0, surfaceRemoved = 0;
    for (int i = 0; i < nSurface + nStray; ++i)
        if (cloud.GetPointAt(i).IsDeleted()) ++(i < nSurface ? surfaceRemoved : strayRemoved);
    EXPECT_EQ(marked, strayRemoved + surfaceRemoved);
    EXPECT_EQ(cloud.GetNumOfDeletedPoints(), marked);
    EXPECT_GE(strayRemoved, nStray * 95 / 100);
    EXPECT_LT(surfaceRemoved, nSurface / 100);

    // A weaker filter takes marks back; strength 0 removes nothing.
    const int weaker = tree.RemoveNoise(0.2);
    EXPECT_LE(weaker, marked);
    EXPECT_EQ(tree.RemoveNoise(0.0), 0);
    EXPECT_EQ(cloud.GetNumOfDeletedPoints(), 0);
}

TEST(CloudNoise, ScoresDoNotDependOnThreadsAndSkipDeletedPoints)
{
    RePointCloud cloud;
    MakeNoisySphere(cloud, 20000, 200, 3);
    cloud.GetPointAt(5).SetDeleted(1);
    cloud.UpdateAfterDeletion();
    ReCloudNoiseParams one, many;
    one.threads = 1;
    many.threads = 4;
    const ReCloudNoiseScores a = ScoreCloudNoise(cloud, one), b = ScoreCloudNoise(cloud, many);
    ASSERT_EQ(a.status, ReCloudNoiseScores::Status::Done);
    EXPECT_EQ(a.scores, b.scores);
    EXPECT_LT(a.scores[5], 0.0f);
    // A point deleted before scoring keeps its mark whatever the threshold.
    ApplyCloudNoise(cloud, a.scores, NoiseScoreThreshold(0.0));
    EXPECT_TRUE(cloud.GetPointAt(5).IsDeleted());
}

TEST(CloudNoise, RefusesTinyCloudsAndStops)
{
    RePointCloud tiny;
    MakeNoisySphere(tiny, 5, 0, 1);
    const ReCloudNoiseScores r = ScoreCloudNoise(tiny);
    EXPECT_EQ(r.status, ReCloudNoiseScores::Status::Refused);
    EXPECT_NE(std::string(r.reason), "");
    ReOctTree tree;
    EXPECT_EQ(tree.SetPointCloud(&tiny), 0);
    EXPECT_EQ(tree.Reason(), r.reason);
    EXPECT_NE(tree.Reason().find("5 points"), std::string::npos) << tree.Reason();
    EXPECT_EQ(tree.RemoveNoise(0.6), -1);

    RePointCloud cloud;
    MakeNoisySphere(cloud, 5000, 50, 2);
    ReCloudNoiseParams p;
    p.progress.RequestStop();
    const ReCloudNoiseScores s = ScoreCloudNoise(cloud, p);
    EXPECT_EQ(s.status, ReCloudNoiseScores::Status::Stopped);
    EXPECT_TRUE(s.scores.empty());
    EXPECT_EQ(cloud.GetNumOfDeletedPoints(), 0);
}
