// Smoothing of a noisy plane: the noise left is compared with what the
// filter's frequency response predicts for white noise on this grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "MeshprepShapes.h"
#include "kernel/algo/MeshSmooth.h"

namespace {

constexpr int kN = 200;  // grid cells per side

// Grid with white noise of deviation sigma in z.
void NoisyPlane(ReMesh& mesh, double sigma, unsigned seed)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::Grid(pts, tris, kN);
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma);
    for (auto& p : pts) p[2] = g(rng);
    prep::Fill(mesh, pts, tris);
}

// Deviation of z over the vertices at least `margin` cells from the border.
double InnerDeviation(const ReMesh& mesh, int margin)
{
    double s = 0, s2 = 0;
    int n = 0;
    for (int j = margin; j <= kN - margin; ++j)
        for (int i = margin; i <= kN - margin; ++i) {
            const double z = mesh.GetVertexAt(j * (kN + 1) + i).Z();
            s += z, s2 += z * z, ++n;
        }
    return std::sqrt(s2 / n - (s / n) * (s / n));
}

// Expected ratio of deviations: the root mean square, over all
// frequencies, of the filter's gain.  On this grid each inner vertex has the
// six neighbours (+-1, 0), (0, +-1), (1, 1), (-1, -1), so the umbrella
// operator's eigenvalue at (a, b) is k = 1 - (cos a + cos b + cos(a + b)) / 3.
double ExpectedRatio(double lambda, double mu, int iterations)
{
    const int m = 256;
    const double pi = 3.14159265358979323846;
    double sum = 0;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const double a = 2 * pi * i / m, b = 2 * pi * j / m;
            const double k = 1 - (std::cos(a) + std::cos(b) + std::cos(a + b)) / 3;
            const double gain = std::pow((1 - lambda * k) * (1 - mu * k), iterations);
            sum += gain * gain;
        }
    return std::sqrt(sum / (double(m) * m));
}

}  // namespace

TEST(MeshSmooth, LowersNoiseByTheExpectedFactor)
{
    struct Case {
        double lambda, mu;
        int iterations;
    };
    for (const Case c : {Case{0.5, -0.53, 10}, Case{0.5, 0.0, 5}, Case{0.33, -0.34, 20}}) {
        ReMesh mesh;
        NoisyPlane(mesh, 0.01, 11);
        const double before = InnerDeviation(mesh, 40);
        ReSmoothParams p;
        p.dLambda = c.lambda;
        p.dMu = c.mu;
        p.nIterations = c.iterations;
        const ReSmoothResult r = SmoothMesh(mesh, p);
        ASSERT_EQ(r.status, ReSmoothResult::Status::Done);
        EXPECT_EQ(r.nIterationsDone, c.iterations);
        const double measured = InnerDeviation(mesh, 40) / before;
        const double expected = ExpectedRatio(c.lambda, c.mu, c.iterations);
        EXPECT_NEAR(measured / expected, 1.0, 0.1) << "lambda " << c.lambda << " mu " << c.mu;
        EXPECT_LT(measured, 0.5);
    }
}

TEST(MeshSmooth, KeepsTheBoundaryWhenAskedAndThreadsAgree)
{
    ReMesh kept, free1, freeN;
    NoisyPlane(kept, 0.01, 5);
    NoisyPlane(free1, 0.01, 5);
    NoisyPlane(freeN, 0.01, 5);
    const ReMesh original(kept);
    ReSmoothParams p;
    p.bKeepBoundary = true;
    ASSERT_EQ(SmoothMesh(kept, p).status, ReSmoothResult::Status::Done);
    p.bKeepBoundary = false;
    p.threads = 1;
    SmoothMesh(free1, p);
    p.threads = 4;
    SmoothMesh(freeN, p);
    int boundaryMoved = 0;
    for (int j = 0; j <= kN; ++j)
        for (int i = 0; i <= kN; ++i) {
            const int v = j * (kN + 1) + i;
            const bool border = i == 0 || j == 0 || i == kN || j == kN;
            if (border) {
                EXPECT_EQ(kept.GetVertexAt(v).Z(), original.GetVertexAt(v).Z());
                boundaryMoved += free1.GetVertexAt(v).Z() != original.GetVertexAt(v).Z() ? 1 : 0;
            }
            ASSERT_EQ(free1.GetVertexAt(v).Z(), freeN.GetVertexAt(v).Z());
        }
    EXPECT_GT(boundaryMoved, 4 * kN - 8);
}

TEST(MeshSmooth, RegionLocksRefusalsAndStops)
{
    ReMesh mesh;
    NoisyPlane(mesh, 0.01, 9);
    const ReMesh original(mesh);
    ReSmoothParams bad;
    bad.dLambda = 0;
    EXPECT_EQ(SmoothMesh(mesh, bad).status, ReSmoothResult::Status::Refused);
    ReSmoothParams stop;
    stop.progress.RequestStop();
    EXPECT_EQ(SmoothMesh(mesh, stop).status, ReSmoothResult::Status::Stopped);
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) ASSERT_EQ(mesh.GetVertexAt(v).Z(), original.GetVertexAt(v).Z());

    // Only the first row of cells: just the vertices inside it that no
    // other face uses may move, and there are none (every vertex of row 0
    // is on the border or shared with row 1).
    ReSmoothParams region;
    for (int f = 0; f < 2 * kN; ++f) region.faces.push_back(f);
    const ReSmoothResult r = SmoothMesh(mesh, region);
    EXPECT_EQ(r.status, ReSmoothResult::Status::Done);
    EXPECT_TRUE(r.movedVertices.empty());
    // The lower half of the faces: the moved vertices all lie below the
    // middle row.
    ReSmoothParams half;
    for (int f = 0; f < kN * kN; ++f) half.faces.push_back(f);
    const ReSmoothResult h = SmoothMesh(mesh, half);
    ASSERT_FALSE(h.movedVertices.empty());
    for (int v : h.movedVertices) EXPECT_LT(v / (kN + 1), kN / 2);
}

// A run started from the positions an earlier run left in the adjacency's
// buffers ends where one run of both runs' steps ends, to the last bit; start
// positions of the wrong count are refused.
TEST(MeshSmooth, ContinuingARunEqualsOneLongerRun)
{
    ReMesh once, twice;
    NoisyPlane(once, 0.01, 11);
    NoisyPlane(twice, 0.01, 11);
    ReSmoothParams all;
    all.nIterations = 7;
    ReSmoothAdjacency a = BuildSmoothAdjacency(once);
    ASSERT_EQ(SmoothMesh(once, all, a).status, ReSmoothResult::Status::Done);

    ReSmoothAdjacency b = BuildSmoothAdjacency(twice);
    ReSmoothParams first;
    first.nIterations = 3;
    ASSERT_EQ(SmoothMesh(twice, first, b).status, ReSmoothResult::Status::Done);
    const std::vector<std::array<double, 3>> kept = b.scratchPos;
    ReSmoothParams rest;
    rest.nIterations = 4;
    rest.pStart = &kept;
    ASSERT_EQ(SmoothMesh(twice, rest, b).status, ReSmoothResult::Status::Done);
    for (int v = 0; v < once.GetNumOfVertices(); ++v)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(once.GetVertexAt(v)[c], twice.GetVertexAt(v)[c]) << v;
    // Starting from the buffer itself is the same as from a copy of it.
    ReSmoothParams more;
    more.nIterations = 2;
    more.pStart = &b.scratchPos;
    ReSmoothParams more2 = more;
    more2.pStart = &a.scratchPos;
    ASSERT_EQ(SmoothMesh(twice, more, b).status, ReSmoothResult::Status::Done);
    ASSERT_EQ(SmoothMesh(once, more2, a).status, ReSmoothResult::Status::Done);
    for (int v = 0; v < once.GetNumOfVertices(); ++v) ASSERT_EQ(once.GetVertexAt(v).Z(), twice.GetVertexAt(v).Z());

    const std::vector<std::array<double, 3>> wrong(3);
    ReSmoothParams bad;
    bad.pStart = &wrong;
    EXPECT_EQ(SmoothMesh(twice, bad, b).status, ReSmoothResult::Status::Refused);
}
