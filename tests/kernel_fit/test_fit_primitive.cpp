// Primitive fitting against synthetic scans whose parameters are known:
// clouds and meshes, with and without noise, whole and partial patches, and
// the refusals.
#include <gtest/gtest.h>

#include <string>

#include "FitShapes.h"

using namespace fitshapes;

namespace {

struct Case {
    // This text becomes part of a googletest name, so keep it unique and to letters, digits and
    // underscores.
    const char* name;
    Patch patch;
    int cloudPoints;
    int gridS, gridT;  // mesh squares along the two patch directions
};

// The tests pick an entry by its index and take the expected answer from patch.truth. The suite
// below reads its range from the size of this vector, so a new shape needs only a new line here.
std::vector<Case> Cases()
{
    const double deg = kPi / 180.0;
    return {
        {"plane", PlanePatch({3, -2, 5}, {1, 2, 3}, 40, 25), 3000, 40, 25},
        {"sphere", SpherePatch({1, 2, -3}, 7, {0.3, -0.5, 1}, 0.2, 2.8), 3000, 40, 60},
        {"spherical_cap", SpherePatch({-2, 0, 4}, 12, {1, 0.2, 0.1}, 0.0, 35 * deg), 6000, 50, 100},
        {"cylinder", CylinderPatch({-4, 1, 2}, {1, 1, 0.3}, 5, 20), 3000, 40, 60},
        {"cylinder_arc_90", CylinderPatch({1, 1, 1}, {0.2, -1, 0.5}, 6, 18, 0.3, 0.3 + kPi / 2), 8000, 100, 80},
        {"cone", ConePatch({2, 0, 1}, {0.2, 1, -0.4}, 8, 25 * deg, 10), 3000, 30, 60},
        {"cone_half", ConePatch({-1, 2, 0}, {1, 0.3, 0.3}, 6, 35 * deg, 6, 0.0, kPi), 3000, 30, 40},
        {"torus", TorusPatch({0, 3, 1}, {1, -1, 2}, 10, 2.5), 4000, 80, 30},
        {"torus_fillet", TorusPatch({5, 0, -2}, {0, 0.3, 1}, 12, 3, 0.0, kPi / 2, 0.0, kPi / 2), 20000, 140, 110},
    };
}

enum class Source { Cloud, Mesh };

// Holds the scanned data. View() tells a cloud from a mesh by whether mesh.points is empty, so
// mesh must stay empty for a cloud. The cloud view refers to the points kept here, so the Scan has
// to outlive it.
struct Scan {
    std::vector<Vec3> points;  // for a mesh: its vertices
    ReFitSampleSet mesh;       // the mesh as weighted samples
    ReFitSamples View() const { return mesh.points.empty() ? ReFitSamples{points, {}, {}} : mesh.View(); }
};

// The patch scanned as a cloud or a mesh, noise sigma = relNoise x the
// diagonal of the clean scan.
Scan MakeScan(const Case& c, Source src, double relNoise, std::uint64_t seed, double& size, double& sigma)
{
    Scan s;
    TriMesh m;
    if (src == Source::Cloud) {
        s.points = SampleCloud(c.patch, c.cloudPoints, seed);
    } else {
        m = SampleMesh(c.patch, c.gridS, c.gridT, seed);
        s.points = m.vertices;
    }
    // The diagonal is taken before the noise goes in, so that sigma and the tolerances the tests
    // build on size come from the clean shape.
    size = Diagonal(s.points);
    sigma = relNoise * size;
    AddNoise(s.points, sigma, seed + 1000);
    // The samples are built after the noise, so their points and weights come from the moved
    // vertices. The triangle indices stay valid because s.points keeps the order of m.vertices.
    if (src == Source::Mesh) s.mesh = ReFitSamplesFromTriangles(s.points, m.triangles);
    return s;
}

// RMS distance of the samples from the fitted shape, weighted as the samples.
double MeasuredRms(const ReFitSamples& s, const RePrimitive& shape)
{
    // Each squared distance counts by its weight and the sum is divided by the total weight, so
    // only the ratios of the weights matter. Distances 3 and 4 with weights 1 and 3 give sqrt((9 +
    // 48) / 4), about 3.77. A cloud has no weights and counts each point as 1.
    double sw = 0.0, sq = 0.0;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const double w = s.weights.empty() ? 1.0 : s.weights[i];
        const double d = IndependentDistance(shape, s.points[i]);
        sw += w;
        sq += w * d * d;
    }
    return std::sqrt(sq / sw);
}

// Fitted parameters against the truth: positions within pos (model units),
// radii and angles within rel of themselves, axes within ang radians.
void ExpectNear(const RePrimitive& fit, const RePrimitive& truth, double pos, double rel, double ang)
{
    ASSERT_EQ(fit.kind, truth.kind);
    switch (truth.kind) {
    case RePrimitiveKind::Plane:
        EXPECT_LE(LineAngle(fit.axis, truth.axis), ang);
        // The origin of a plane may lie anywhere on it, so only the offset along the normal is
        // compared.
        EXPECT_LE(std::abs((truth.origin - fit.origin).dot(fit.axis)), pos);
        break;
    case RePrimitiveKind::Sphere:
        EXPECT_LE((fit.origin - truth.origin).norm(), pos);
        EXPECT_NEAR(fit.radius, truth.radius, rel * truth.radius);
        break;
    case RePrimitiveKind::Cylinder:
        EXPECT_LE(LineAngle(fit.axis, truth.axis), ang);
        // A cylinder's origin can slide along its axis without changing the surface, so the check
        // is how far the true origin lies from the fitted axis line, not how far apart the two
        // origins are.
        EXPECT_LE(DistanceToLine(truth.origin, fit.origin, fit.axis), pos);
        EXPECT_NEAR(fit.radius, truth.radius, rel * truth.radius);
        break;
    // The signed dot product makes a reversed axis fail with an angle of pi. The clamp keeps
    // rounding from taking the product past 1, where acos gives NaN.
    case RePrimitiveKind::Cone: {
        // Both axes point to the apex.
        EXPECT_LE(std::acos(std::clamp(fit.axis.dot(truth.axis), -1.0, 1.0)), ang);
        EXPECT_NEAR(fit.halfAngle, truth.halfAngle, rel * truth.halfAngle);
        EXPECT_LE(DistanceToLine(truth.origin, fit.origin, fit.axis), pos);
        // The fitted radius belongs to the fitted origin, which can lie elsewhere on the axis, so
        // it is carried to the true origin before comparing. The axis points to the apex, so a
        // positive h shrinks the radius: with a half angle of 25 degrees, a fitted radius of 8.93
        // and h = 2 give 8.93 - 2 x 0.466 = 8.0.
        const double h = (truth.origin - fit.origin).dot(fit.axis);
        EXPECT_NEAR(fit.radius - h * std::tan(fit.halfAngle), truth.radius, rel * truth.radius);
        break;
    }
    case RePrimitiveKind::Torus:
        EXPECT_LE(LineAngle(fit.axis, truth.axis), ang);
        EXPECT_LE((fit.origin - truth.origin).norm(), pos);
        EXPECT_NEAR(fit.radius, truth.radius, rel * truth.radius);
        EXPECT_NEAR(fit.radius2, truth.radius2, rel * truth.radius2);
        break;
    }
}

// The parameter is an index into Cases() and the way of scanning. Both tests below run for every
// pair: nine cases times two sources, 18 runs each.
class FitKnownShape : public ::testing::TestWithParam<std::tuple<int, Source>> {};

}  // namespace

TEST_P(FitKnownShape, CleanScanGivesTheTruth)
{
    const Case c = Cases()[std::get<0>(GetParam())];
    double size, sigma;
    const Scan scan = MakeScan(c, std::get<1>(GetParam()), 0.0, 11, size, sigma);
    const FitPrimitiveResult fit = FitPrimitive(scan.View(), c.patch.truth.kind);
    ASSERT_TRUE(fit.Ok()) << c.name << ": " << ReFitRefusalText(fit.refusal);
    ExpectNear(fit.shape, c.patch.truth, 1e-9 * size, 1e-9, 1e-9);
    EXPECT_LE(fit.rms, 1e-9 * size);
    EXPECT_LE(fit.maxDeviation, 1e-9 * size);
}

TEST_P(FitKnownShape, NoisyScanWithinOnePercent)
{
    const Case c = Cases()[std::get<0>(GetParam())];
    double size, sigma;
    // The noise is half a percent of the diagonal, while the fit has to land within one percent:
    // for a diagonal of 40, sigma is 0.2 and the position may be off by 0.4.
    const Scan scan = MakeScan(c, std::get<1>(GetParam()), 0.005, 23, size, sigma);
    const FitPrimitiveResult fit = FitPrimitive(scan.View(), c.patch.truth.kind);
    ASSERT_TRUE(fit.Ok()) << c.name << ": " << ReFitRefusalText(fit.refusal);
    ExpectNear(fit.shape, c.patch.truth, 0.01 * size, 0.01, 0.01);
    // The reported error is the RMS an independent measure finds, and it is
    // the noise that was put in.  (On a mesh the vertex areas weigh the
    // errors, and noise enlarges the triangles of the vertices it moves
    // most: their RMS comes out a little above sigma.)
    const double measured = MeasuredRms(scan.View(), fit.shape);
    EXPECT_NEAR(fit.rms, measured, 1e-6 * measured);
    EXPECT_NEAR(fit.rms, sigma, (std::get<1>(GetParam()) == Source::Cloud ? 0.1 : 0.15) * sigma);
    // For any one set of weights the mean deviation cannot exceed the maximum or the RMS, so these
    // two checks hold whatever the noise.
    EXPECT_GE(fit.maxDeviation, fit.meanDeviation);
    EXPECT_GE(fit.rms, fit.meanDeviation);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FitKnownShape,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Cases().size())),
                                            ::testing::Values(Source::Cloud, Source::Mesh)),
                         [](const auto& info) {
                             return std::string(Cases()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) == Source::Cloud ? "_cloud" : "_mesh");
                         });

TEST(FitPrimitive, ExtentsCoverThePoints)
{
    // A cylinder from height 0 to 20 and a 90-degree torus sweep.
    const Patch cyl = CylinderPatch({0, 0, 0}, {0, 0, 1}, 4, 20);
    const std::vector<Vec3> cp = SampleCloud(cyl, 2000, 5);
    const FitPrimitiveResult cf = FitPrimitive({cp, {}, {}}, RePrimitiveKind::Cylinder);
    ASSERT_TRUE(cf.Ok());
    // The first extents are distances along the fitted axis from the fitted origin. The axis may
    // come out pointing up or down, so the two ends are sorted by min and max before they are
    // compared with 0 and 20.
    const double z0 = cf.shape.origin.z() + cf.extentMin[0] * cf.shape.axis.z();
    const double z1 = cf.shape.origin.z() + cf.extentMax[0] * cf.shape.axis.z();
    EXPECT_NEAR(std::min(z0, z1), 0.0, 0.1);
    EXPECT_NEAR(std::max(z0, z1), 20.0, 0.1);

    const Patch tor = TorusPatch({0, 0, 0}, {0, 0, 1}, 10, 2, 0.5, 0.5 + kPi / 2);
    const std::vector<Vec3> tp = SampleCloud(tor, 3000, 6);
    const FitPrimitiveResult tf = FitPrimitive({tp, {}, {}}, RePrimitiveKind::Torus);
    ASSERT_TRUE(tf.Ok());
    // For a torus the first extent is the sweep about the axis, in radians. The patch runs from
    // 0.5 to 0.5 + pi / 2, and the start angle cancels in the difference.
    EXPECT_NEAR(tf.extentMax[0] - tf.extentMin[0], kPi / 2, 0.02);
    // The sweep starts where the patch does.
    Vec3 first = tor.at(0.0, 0.0);
    // The axis is z through the origin, so dropping z leaves the radial direction in which the
    // patch starts.
    first.z() = 0.0;
    EXPECT_LE(LineAngle(tf.refDirection, first), 0.02);
    EXPECT_GT(tf.refDirection.dot(first), 0.0);
}

TEST(FitPrimitive, ThreadCountDoesNotChangeTheResult)
{
    // Enough points for many blocks, each kind on its own noisy patch.
    const std::vector<Patch> patches = {
        TorusPatch({1, 2, 3}, {0.2, 0.4, 1}, 9, 2, 0.0, 4.0),
        SpherePatch({1, 2, 3}, 6, {0, 1, 0}, 0.2, 2.0),
        ConePatch({1, 2, 3}, {1, 0, 0.5}, 7, 0.5, 6),
        CylinderPatch({1, 2, 3}, {0, 1, 0.5}, 7, 6, 0.0, 2.0),
    };
    for (const Patch& p : patches) {
        std::vector<Vec3> pts = SampleCloud(p, 30000, 8);
        AddNoise(pts, 0.03, 9);
        FitPrimitiveParams one, many;
        one.threads = 1;
        many.threads = 5;
        const RePrimitiveKind kind = p.truth.kind;
        const FitPrimitiveResult a = FitPrimitive({pts, {}, {}}, kind, one);
        const FitPrimitiveResult b = FitPrimitive({pts, {}, {}}, kind, many);
        ASSERT_TRUE(a.Ok()) << RePrimitiveKindName(kind);
        ASSERT_EQ(a.status, b.status) << RePrimitiveKindName(kind);
        // The values are compared exactly, not within a tolerance. Floating-point sums depend on
        // the order of adding, so the fit has to combine its partial sums in an order that does
        // not change with the number of threads.
        EXPECT_EQ(a.iterations, b.iterations);
        EXPECT_EQ(a.rms, b.rms);
        EXPECT_EQ(a.maxDeviation, b.maxDeviation);
        EXPECT_EQ(a.shape.origin, b.shape.origin);
        EXPECT_EQ(a.shape.axis, b.shape.axis);
        EXPECT_EQ(a.shape.radius, b.shape.radius);
        EXPECT_EQ(a.shape.radius2, b.shape.radius2);
        EXPECT_EQ(a.shape.halfAngle, b.shape.halfAngle);
        EXPECT_EQ(a.extentMin[0], b.extentMin[0]);
        EXPECT_EQ(a.extentMax[0], b.extentMax[0]);
    }
}

TEST(FitPrimitive, RefusesDegenerateInputWithAReason)
{
    std::vector<Vec3> line, same, circle;
    for (int i = 0; i < 20; ++i) {
        line.push_back(Vec3(1, 2, 3) + i * Vec3(0.5, -0.25, 1.0));
        same.push_back(Vec3(4, 4, 4));
        circle.push_back(Vec3(3 * std::cos(i * 0.3), 3 * std::sin(i * 0.3), 2.0));
    }
    const std::vector<Vec3> two(line.begin(), line.begin() + 2);
    std::vector<Vec3> withNan = circle;
    withNan[3].y() = std::nan("");
    const std::vector<double> shortWeights(5, 1.0);
    std::vector<double> negative(circle.size(), 1.0);
    negative[2] = -1.0;

    struct Refusal {
        const char* what;
        ReFitSamples samples;
        RePrimitiveKind kind;
        ReFitRefusal reason;
    };
    // Several inputs break more than one rule, so the table also fixes which reason wins. The six
    // circle points are flat as well as too few, and the count is reported; the 20 equal points
    // also lie on a line, and Coincident is reported; the line also lies in a plane, and Collinear
    // is reported.
    const std::vector<Refusal> table = {
        {"two points", {two, {}, {}}, RePrimitiveKind::Plane, ReFitRefusal::TooFewPoints},
        {"six for a torus", {std::span(circle).first(6), {}, {}}, RePrimitiveKind::Torus, ReFitRefusal::TooFewPoints},
        {"three for a sphere", {std::span(circle).first(3), {}, {}}, RePrimitiveKind::Sphere, ReFitRefusal::TooFewPoints},
        {"line plane", {line, {}, {}}, RePrimitiveKind::Plane, ReFitRefusal::Collinear},
        {"line sphere", {line, {}, {}}, RePrimitiveKind::Sphere, ReFitRefusal::Collinear},
        {"line cylinder", {line, {}, {}}, RePrimitiveKind::Cylinder, ReFitRefusal::Collinear},
        {"line cone", {line, {}, {}}, RePrimitiveKind::Cone, ReFitRefusal::Collinear},
        {"line torus", {line, {}, {}}, RePrimitiveKind::Torus, ReFitRefusal::Collinear},
        {"one place", {same, {}, {}}, RePrimitiveKind::Cylinder, ReFitRefusal::Coincident},
        {"flat circle sphere", {circle, {}, {}}, RePrimitiveKind::Sphere, ReFitRefusal::Coplanar},
        {"flat circle cylinder", {circle, {}, {}}, RePrimitiveKind::Cylinder, ReFitRefusal::Coplanar},
        {"flat circle torus", {circle, {}, {}}, RePrimitiveKind::Torus, ReFitRefusal::Coplanar},
        {"not a number", {withNan, {}, {}}, RePrimitiveKind::Plane, ReFitRefusal::BadInput},
        {"weights short", {circle, {}, shortWeights}, RePrimitiveKind::Plane, ReFitRefusal::BadInput},
        {"negative weight", {circle, {}, negative}, RePrimitiveKind::Plane, ReFitRefusal::BadInput},
    };
    for (const Refusal& r : table) {
        const FitPrimitiveResult fit = FitPrimitive(r.samples, r.kind);
        EXPECT_EQ(fit.status, ReAlgoStatus::Refused) << r.what;
        EXPECT_EQ(fit.refusal, r.reason) << r.what << ": " << ReFitRefusalText(fit.refusal);
        EXPECT_STRNE(ReFitRefusalText(fit.refusal), "") << r.what;
        // A refused fit must hand back zeros, not a half-computed shape that a caller might take
        // for an answer.
        EXPECT_EQ(fit.shape.radius, 0.0) << r.what;
        EXPECT_EQ(fit.shape.origin, Vec3::Zero()) << r.what;
    }
}

TEST(FitPrimitive, ShapeTestTellsTheRightKind)
{
    const Patch cone = ConePatch({0, 0, 0}, {0, 0, 1}, 8, 0.4, 10);
    const Patch cyl = CylinderPatch({0, 0, 0}, {0, 0, 1}, 8, 10);
    const Patch sph = SpherePatch({0, 0, 0}, 10, {0, 0, 1}, 0.0, 0.9);
    std::vector<Vec3> conePts = SampleCloud(cone, 3000, 1), cylPts = SampleCloud(cyl, 3000, 2),
                      sphPts = SampleCloud(sph, 3000, 3);
    for (auto* pts : {&conePts, &cylPts, &sphPts}) AddNoise(*pts, 0.03, 4);
    FitPrimitiveParams strict;
    // With this set, a fit of the wrong kind is refused as PoorFit. The noise of 0.03 is small
    // against the misfits: a half angle of 0.4 changes the cone's radius by tan(0.4), about 0.42,
    // for each unit of height, and the sphere cap is 10 x (1 - cos 0.9), about 3.8, deep.
    strict.shapeTolerance = 3.0;
    EXPECT_TRUE(FitPrimitive({cylPts, {}, {}}, RePrimitiveKind::Cylinder, strict).Ok());
    EXPECT_TRUE(FitPrimitive({conePts, {}, {}}, RePrimitiveKind::Cone, strict).Ok());
    EXPECT_TRUE(FitPrimitive({sphPts, {}, {}}, RePrimitiveKind::Sphere, strict).Ok());
    EXPECT_EQ(FitPrimitive({conePts, {}, {}}, RePrimitiveKind::Cylinder, strict).refusal, ReFitRefusal::PoorFit);
    EXPECT_EQ(FitPrimitive({sphPts, {}, {}}, RePrimitiveKind::Plane, strict).refusal, ReFitRefusal::PoorFit);
    EXPECT_EQ(FitPrimitive({cylPts, {}, {}}, RePrimitiveKind::Sphere, strict).refusal, ReFitRefusal::PoorFit);
    // Without the test the best cylinder of the cone comes back.
    EXPECT_TRUE(FitPrimitive({conePts, {}, {}}, RePrimitiveKind::Cylinder).Ok());
}

TEST(FitPrimitive, StopsWhenProgressSaysSo)
{
    const Patch p = SpherePatch({0, 0, 0}, 5, {0, 0, 1}, 0.1, 1.0);
    std::vector<Vec3> pts = SampleCloud(p, 2000, 3);
    AddNoise(pts, 0.02, 4);
    FitPrimitiveParams params;
    // Returning 0 asks the fit to stop, and this callback does so from its first call.
    params.progress = ReProgress([](int, const std::wstring&) { return 0; });
    const FitPrimitiveResult fit = FitPrimitive({pts, {}, {}}, RePrimitiveKind::Sphere, params);
    EXPECT_EQ(fit.status, ReAlgoStatus::Stopped);
    EXPECT_EQ(fit.shape.radius, 0.0);
}

TEST(FitPrimitive, DistanceAndNormalAgreeWithIndependentMeasures)
{
    // Points all around each kind, beyond the cone's apex too.
    const std::vector<RePrimitive> shapes = {
        PlanePatch({1, 2, 3}, {0, 1, 1}, 1, 1).truth,
        SpherePatch({1, 2, 3}, 4, {0, 0, 1}, 0, 1).truth,
        CylinderPatch({1, 2, 3}, {1, 0, 1}, 4, 1).truth,
        ConePatch({1, 2, 3}, {0, 1, 0}, 4, 0.5, 1).truth,
        TorusPatch({1, 2, 3}, {0, 1, 1}, 6, 2).truth,
    };
    Rng rng(77);
    for (const RePrimitive& s : shapes)
        for (int i = 0; i < 500; ++i) {
            // The three named draws fix their order. C++ leaves the order in which function
            // arguments are evaluated open, so drawing inside Vec3(...) could give other points
            // with another compiler.
            const double x = rng.Uniform() - 0.5;
            const double y = rng.Uniform() - 0.5;
            const double z = rng.Uniform() - 0.5;
            // The points fill a cube reaching 10 either way from (1, 2, 3), the origin given to
            // each of the shapes. The cone's apex is 4 / tan(0.5), about 7.3, along its axis, so
            // the cube reaches beyond it.
            const Vec3 q = Vec3(1, 2, 3) + 20 * Vec3(x, y, z);
            EXPECT_NEAR(std::abs(s.SignedDistance(q)), IndependentDistance(s, q), 1e-9) << RePrimitiveKindName(s.kind);
            // The normal is the gradient of the signed distance.
            const double h = 1e-6;
            Vec3 grad;
            for (int c = 0; c < 3; ++c) {
                Vec3 a = q, b = q;
                a[c] += h;
                b[c] -= h;
                // A central difference has an error of the order of h squared, and rounding in
                // distances near 10 adds about 1e-15 / 1e-6 = 1e-9, so the bound of 1e-6 below
                // leaves room. Comparing whole vectors checks the sign and the unit length of the
                // normal too.
                grad[c] = (s.SignedDistance(a) - s.SignedDistance(b)) / (2 * h);
            }
            EXPECT_LE((s.NormalAt(q) - grad).norm(), 1e-6) << RePrimitiveKindName(s.kind);
        }
}


