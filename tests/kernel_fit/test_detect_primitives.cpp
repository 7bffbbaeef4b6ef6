// Primitive detection on scenes of known patches: each patch found with its
// kind and parameters, labels consistent with the shapes, the same answer
// on any thread count, and the refusals.
#include <gtest/gtest.h>

#include <map>

#include "FitShapes.h"
#include "kernel/algo/DetectPrimitives.h"

using namespace fitshapes;

namespace {

struct Scene {
    std::vector<Patch> patches;
    std::vector<Vec3> points;
    std::vector<int> truth;  // patch of each point
};

// Five patches apart from each other plus two planes meeting at a right
// angle (a shared edge the detector must split), noise sigma, shuffled.
Scene MakeScene(double sigma, std::uint64_t seed)
{
    Scene s;
    s.patches = {
        PlanePatch({0, 0, 0}, {0, 0, 1}, 30, 30),
        PlanePatch({15, 0, 10}, {1, 0, 0}, 30, 20),  // meets the first along x = 15
        SpherePatch({60, 0, 0}, 8, {0.2, 0.1, 1}, 0.0, 2.0),
        CylinderPatch({0, 50, 0}, {1, 0.2, 0.3}, 6, 25, 0.0, 4.0),
        ConePatch({50, 50, 0}, {0, 0.3, 1}, 9, 0.5, 8),
        TorusPatch({25, 100, 0}, {0.1, 0, 1}, 12, 3, 0.0, 5.0),
    };
    const int counts[] = {6000, 4000, 5000, 5000, 5000, 6000};
    for (std::size_t k = 0; k < s.patches.size(); ++k) {
        std::vector<Vec3> pts = SampleCloud(s.patches[k], counts[k], seed + k);
        // The second plane keeps to its side of the edge (x <= 15 side is
        // the first plane's): only z >= 0.
        if (k == 1) {
            std::vector<Vec3> kept;
            for (const Vec3& p : pts)
                if (p.z() >= 0.0) kept.push_back(p);
            pts = kept;
        }
        for (const Vec3& p : pts) {
            s.points.push_back(p);
            s.truth.push_back(static_cast<int>(k));
        }
    }
    AddNoise(s.points, sigma, seed + 100);
    Rng rng(seed + 200);
    for (std::size_t i = s.points.size(); i > 1; --i) {
        const std::size_t j = static_cast<std::size_t>(rng.Uniform() * static_cast<double>(i)) % i;
        std::swap(s.points[i - 1], s.points[j]);
        std::swap(s.truth[i - 1], s.truth[j]);
    }
    return s;
}

}  // namespace

TEST(DetectPrimitives, FindsEveryPatchWithItsParameters)
{
    // Several scenes: another draw of the samples and the noise must give the
    // same answer (under some draws a cylinder grown early on a stretch of
    // the torus' tube once cut the torus into pieces).
    const double sigma = 0.04;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const Scene scene = MakeScene(sigma, seed);
        DetectPrimitivesParams params;
        params.epsilon = 4 * sigma;
        params.minPoints = 200;
        const DetectPrimitivesResult r = DetectPrimitives({scene.points, {}, {}}, params);
        ASSERT_TRUE(r.Ok());
        ASSERT_EQ(r.labels.size(), scene.points.size());

        // Labels and point lists tell the same story.
        std::size_t assigned = 0;
        for (std::size_t s = 0; s < r.shapes.size(); ++s) {
            EXPECT_TRUE(std::is_sorted(r.shapes[s].points.begin(), r.shapes[s].points.end()));
            EXPECT_GE(r.shapes[s].points.size(), 200u);
            for (std::uint32_t i : r.shapes[s].points) EXPECT_EQ(r.labels[i], static_cast<int>(s));
            assigned += r.shapes[s].points.size();
            EXPECT_LE(r.shapes[s].maxDeviation, params.epsilon);
        }
        EXPECT_EQ(assigned, static_cast<std::size_t>(std::count_if(r.labels.begin(), r.labels.end(), [](int l) { return l >= 0; })));

        // Every patch: the shape holding most of its points has its kind, holds
        // nearly all of them and nothing else, and has its parameters.
        for (std::size_t k = 0; k < scene.patches.size(); ++k) {
            std::map<int, std::size_t> held;
            std::size_t total = 0;
            for (std::size_t i = 0; i < scene.points.size(); ++i)
                if (scene.truth[i] == static_cast<int>(k)) {
                    ++total;
                    ++held[r.labels[i]];
                }
            int best = -1;
            for (const auto& [label, c] : held)
                if (label >= 0 && (best < 0 || c > held[best])) best = label;
            ASSERT_GE(best, 0) << k;
            const DetectedPrimitive& d = r.shapes[static_cast<std::size_t>(best)];
            const RePrimitive& t = scene.patches[k].truth;
            EXPECT_EQ(d.shape.kind, t.kind) << k;
            EXPECT_GE(static_cast<double>(held[best]), 0.9 * static_cast<double>(total)) << k;
            EXPECT_GE(static_cast<double>(held[best]), 0.98 * static_cast<double>(d.points.size())) << k;
            EXPECT_NEAR(d.rms, sigma, 0.15 * sigma) << k;
            switch (t.kind) {
            case RePrimitiveKind::Plane:
                EXPECT_LE(LineAngle(d.shape.axis, t.axis), 0.002) << k;
                EXPECT_LE(std::abs(d.shape.SignedDistance(t.origin)), 0.01) << k;
                break;
            case RePrimitiveKind::Sphere:
                EXPECT_NEAR(d.shape.radius, t.radius, 0.01 * t.radius);
                EXPECT_LE((d.shape.origin - t.origin).norm(), 0.05);
                break;
            case RePrimitiveKind::Cylinder:
                EXPECT_NEAR(d.shape.radius, t.radius, 0.01 * t.radius);
                EXPECT_LE(LineAngle(d.shape.axis, t.axis), 0.005);
                EXPECT_LE(DistanceToLine(t.origin, d.shape.origin, d.shape.axis), 0.05);
                break;
            case RePrimitiveKind::Cone:
                EXPECT_NEAR(d.shape.halfAngle, t.halfAngle, 0.01 * t.halfAngle);
                EXPECT_LE((d.shape.Apex() - t.Apex()).norm(), 0.2);
                break;
            case RePrimitiveKind::Torus:
                EXPECT_NEAR(d.shape.radius, t.radius, 0.01 * t.radius);
                EXPECT_NEAR(d.shape.radius2, t.radius2, 0.01 * t.radius2);
                EXPECT_LE((d.shape.origin - t.origin).norm(), 0.05);
                break;
            }
        }
    }
}

TEST(DetectPrimitives, SameAnswerOnAnyThreadCount)
{
    const Scene scene = MakeScene(0.03, 2);
    DetectPrimitivesParams one, many;
    one.threads = 1;
    many.threads = 6;
    const DetectPrimitivesResult a = DetectPrimitives({scene.points, {}, {}}, one);
    const DetectPrimitivesResult b = DetectPrimitives({scene.points, {}, {}}, many);
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    EXPECT_EQ(a.epsilon, b.epsilon);
    EXPECT_EQ(a.labels, b.labels);
    ASSERT_EQ(a.shapes.size(), b.shapes.size());
    for (std::size_t s = 0; s < a.shapes.size(); ++s) {
        EXPECT_EQ(a.shapes[s].shape.kind, b.shapes[s].shape.kind);
        EXPECT_EQ(a.shapes[s].shape.origin, b.shapes[s].shape.origin);
        EXPECT_EQ(a.shapes[s].shape.axis, b.shapes[s].shape.axis);
        EXPECT_EQ(a.shapes[s].shape.radius, b.shapes[s].shape.radius);
        EXPECT_EQ(a.shapes[s].shape.radius2, b.shapes[s].shape.radius2);
        EXPECT_EQ(a.shapes[s].shape.halfAngle, b.shapes[s].shape.halfAngle);
        EXPECT_EQ(a.shapes[s].rms, b.shapes[s].rms);
    }
}

TEST(DetectPrimitives, KindsLeftOutAreNotReported)
{
    const Scene scene = MakeScene(0.03, 3);
    DetectPrimitivesParams params;
    params.tori = false;
    params.cones = false;
    const DetectPrimitivesResult r = DetectPrimitives({scene.points, {}, {}}, params);
    ASSERT_TRUE(r.Ok());
    for (const DetectedPrimitive& d : r.shapes) {
        EXPECT_NE(d.shape.kind, RePrimitiveKind::Torus);
        EXPECT_NE(d.shape.kind, RePrimitiveKind::Cone);
    }
}

TEST(DetectPrimitives, RefusalsAndStop)
{
    const Scene scene = MakeScene(0.03, 4);
    DetectPrimitivesParams params;
    params.minPoints = 200;
    EXPECT_EQ(DetectPrimitives({std::span(scene.points).first(100), {}, {}}, params).refusal, ReFitRefusal::TooFewPoints);
    std::vector<Vec3> bad = scene.points;
    bad[10].x() = std::numeric_limits<double>::infinity();
    EXPECT_EQ(DetectPrimitives({bad, {}, {}}, params).refusal, ReFitRefusal::BadInput);
    const std::vector<Vec3> fewNormals(10, Vec3::UnitZ());
    EXPECT_EQ(DetectPrimitives({scene.points, fewNormals, {}}, params).refusal, ReFitRefusal::BadInput);

    // A stop after the first shape keeps what was found, consistently.
    params.progress = ReProgress([](int, const std::wstring&) { return 0; });
    const DetectPrimitivesResult r = DetectPrimitives({scene.points, {}, {}}, params);
    EXPECT_EQ(r.status, ReAlgoStatus::Stopped);
    ASSERT_EQ(r.shapes.size(), 1u);
    ASSERT_EQ(r.labels.size(), scene.points.size());
    for (std::size_t i = 0; i < r.labels.size(); ++i)
        EXPECT_EQ(r.labels[i] == 0, std::binary_search(r.shapes[0].points.begin(), r.shapes[0].points.end(), i));
}
