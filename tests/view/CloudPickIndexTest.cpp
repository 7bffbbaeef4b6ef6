// Picking points of a cloud through the block index: the same records as
// testing every point, over pick squares and rectangles, section planes,
// perspective and parallel views, thinned and full clouds; and the
// per-point test against the window position worked out on its own.
#include "kernel/RePointCloud.h"
#include "view/uiCloudPickIndex.h"
#include "view/uiDisplayCache.h"
#include "view/uiOpenGLSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Matrix = std::array<double, 16>;  // column order, as OpenGL keeps it
using Plane = std::array<double, 4>;

Matrix Identity()
{
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

Matrix Multiply(const Matrix& a, const Matrix& b)
{
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return m;
}

Matrix Perspective(double fovy, double aspect, double zNear, double zFar)
{
    const double f = 1 / std::tan(fovy / 2);
    Matrix m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1;
    m[14] = 2 * zFar * zNear / (zNear - zFar);
    return m;
}

Matrix Ortho(double l, double r, double b, double t, double n, double f)
{
    Matrix m = Identity();
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    return m;
}

// The pick matrix of a w x h window rectangle centred at (x, y) (y up) in
// a viewport of vw x vh pixels, as gluPickMatrix makes it.
Matrix Pick(double x, double y, double w, double h, double vw, double vh)
{
    Matrix m = Identity();
    m[0] = vw / w;
    m[5] = vh / h;
    m[12] = (vw - 2 * x) / w;
    m[13] = (vh - 2 * y) / h;
    return m;
}

// Looking from eye at the origin, y up as near as can be.
Matrix LookAt(const std::array<double, 3>& eye)
{
    const double len = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
    const double f[3] = {-eye[0] / len, -eye[1] / len, -eye[2] / len};
    double up[3] = {0, 1, 0};
    if (std::fabs(f[1]) > 0.9)
        up[1] = 0, up[2] = 1;
    double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (double& v : s)
        v /= sl;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    Matrix m = Identity();
    for (int i = 0; i < 3; ++i) {
        m[i * 4 + 0] = s[i];
        m[i * 4 + 1] = u[i];
        m[i * 4 + 2] = -f[i];
    }
    m[12] = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
    m[13] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    m[14] = f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2];
    return m;
}

// A noisy sphere of radius 100 with a dense knot, a flat grid whose points
// fall on whole window coordinates of the parallel views (so some lie
// exactly on the pick volume's sides), a few repeated points, deleted
// points and points with coordinates that are no numbers.
RePointCloud* MakeCloud(int n, unsigned seed)
{
    auto* cloud = new RePointCloud;
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, 1);
    for (int i = 0; i < n; ++i) {
        double v[3] = {gauss(rng), gauss(rng), gauss(rng)};
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-12;
        const double r = 100 + 0.5 * gauss(rng);
        cloud->AddPoint(RePointCloudPoint(r * v[0] / len, r * v[1] / len, r * v[2] / len));
    }
    for (int i = 0; i < n / 10; ++i)
        cloud->AddPoint(RePointCloudPoint(20 + gauss(rng), -10 + gauss(rng), 90 + gauss(rng)));
    for (int j = -40; j <= 40; ++j)
        for (int i = -40; i <= 40; ++i)
            cloud->AddPoint(RePointCloudPoint(i * 0.4, j * 0.4, 0));
    for (int i = 0; i < 50; ++i) {
        const RePointCloudPoint copy = cloud->GetPointAt(i * 7);
        cloud->AddPoint(copy);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    cloud->AddPoint(RePointCloudPoint(nan, 0, 0));
    cloud->AddPoint(RePointCloudPoint(0, inf, 0));
    cloud->AddPoint(RePointCloudPoint(0, 0, -inf));
    for (int i = 0; i < cloud->GetNumOfPoints(); i += 13)
        cloud->GetPointAt(i).SetFlag(RE_FLAG_DELETED, 1);
    cloud->CalculateBox();
    return cloud;
}

struct View {
    const char* name;
    Matrix projection;  // without the pick matrix
    Matrix modelView;
};

std::vector<View> Views()
{
    return {
        {"parallel, front", Ortho(-128, 128, -96, 96, -1000, 1000), Identity()},
        {"parallel, oblique", Ortho(-150, 150, -112.5, 112.5, 10, 700), LookAt({150, 120, 250})},
        {"perspective, near", Perspective(0.8, 4.0 / 3, 50, 800), LookAt({60, -40, 300})},
        {"perspective, from above", Perspective(1.1, 4.0 / 3, 1, 5000), LookAt({-30, 400, 40})},
    };
}

struct Rect {
    double x, y, w, h;  // centre and size in a 640 x 480 viewport, y up
};

const Rect kRects[] = {
    {320.5, 240.5, 9, 9},  {300.5, 200.5, 9, 9}, {401.5, 333.5, 9, 9}, {100, 400, 9, 9},
    {320, 240, 200, 150},  {320, 240, 640, 480}, {250, 260, 41, 3},   {5, 5, 9, 9},
};

std::vector<std::vector<Plane>> Sections()
{
    return {
        {},
        {{0.3, -0.2, 0.93, 20}},
        {{1, 0, 0, 5}, {-0.2, 1, 0.1, 30}},
    };
}

TEST(CloudPickIndex, BlocksGiveTheRecordsOfThePointByPointTest)
{
    std::unique_ptr<RePointCloud> cloud(MakeCloud(60000, 7));
    uiCloudPickIndex_c index;
    index.Build(*cloud);
    ASSERT_FALSE(index.Empty());
    int cases = 0, withHits = 0, squaresWithHits = 0, wholeCloud = 0;
    for (const View& view : Views())
        for (const Rect& r : kRects)
            for (const auto& planes : Sections())
                for (int step : {1, 2}) {
                    const Matrix projection = Multiply(Pick(r.x, r.y, r.w, r.h, 640, 480), view.projection);
                    const uiPointPickTest test(projection.data(), view.modelView.data(), 0, 1, planes);
                    uiCloudHits expected, got;
                    CollectCloudHitsByPoint(*cloud, test, step, expected);
                    index.Collect(*cloud, test, step, got);
                    ++cases;
                    withHits += expected.empty() ? 0 : 1;
                    squaresWithHits += !expected.empty() && r.w < 10 ? 1 : 0;
                    wholeCloud += expected.size() > 30000 / static_cast<std::size_t>(step) ? 1 : 0;
                    ASSERT_EQ(got, expected) << view.name << ", rectangle at " << r.x << ", " << r.y << " of "
                                             << r.w << " x " << r.h << ", " << planes.size() << " planes, step "
                                             << step;
                }
    // The cases reach into the cloud: many pick something (pick squares
    // among them), some take most of it (blocks taken whole).
    EXPECT_GT(withHits, cases / 3);
    EXPECT_GT(squaresWithHits, 20);
    EXPECT_GT(wholeCloud, 4);
}

// The point test against the window position of the point worked out on
// its own: a front parallel view maps (x, y) to the window linearly.
TEST(CloudPickIndex, APointHitsWhenItsWindowPositionLiesInThePickRectangleOnTheKeptSide)
{
    std::unique_ptr<RePointCloud> cloud(MakeCloud(20000, 3));
    const Matrix projection = Multiply(Pick(300, 200, 60, 40, 640, 480), Ortho(-128, 128, -96, 96, -1000, 1000));
    const Plane keep = {0.6, 0.8, 0, 15};  // 0.6 x + 0.8 y >= -15
    const uiPointPickTest test(projection.data(), Identity().data(), 0, 1, {keep});
    uiCloudHits hits;
    uiCloudPickIndex_c index;
    index.Build(*cloud);
    index.Collect(*cloud, test, 1, hits);
    std::vector<char> hit(static_cast<std::size_t>(cloud->GetNumOfPoints()), 0);
    for (const auto& [i, depth] : hits)
        hit[static_cast<std::size_t>(i)] = 1;
    int inside = 0;
    for (int i = 0; i < cloud->GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud->GetPointAt(i);
        if (!std::isfinite(p.X()) || !std::isfinite(p.Y()) || !std::isfinite(p.Z())) {
            EXPECT_FALSE(hit[static_cast<std::size_t>(i)]);
            continue;
        }
        const double wx = (p.X() + 128) / 256 * 640, wy = (p.Y() + 96) / 192 * 480;
        const double side = 0.6 * p.X() + 0.8 * p.Y() + 15;
        // Points on a border within rounding decide nothing here.
        const double dx = std::min(std::fabs(wx - 270), std::fabs(wx - 330));
        const double dy = std::min(std::fabs(wy - 180), std::fabs(wy - 220));
        if (dx < 1e-6 || dy < 1e-6 || std::fabs(side) < 1e-6)
            continue;
        const bool want = !p.IsDeleted() && wx > 270 && wx < 330 && wy > 180 && wy < 220 && side > 0;
        inside += want;
        EXPECT_EQ(hit[static_cast<std::size_t>(i)] != 0, want) << "point " << i;
    }
    EXPECT_GT(inside, 20);
    // Depths grow away from the viewer: z = 0 maps to the middle.
    for (const auto& [i, depth] : hits) {
        const double z = cloud->GetPointAt(i).Z();
        EXPECT_NEAR(depth / 4294967295.0, 0.5 - z / 2000, 1e-6);
    }
}

// The view's index of a cloud follows the cloud: a move of every point, or
// one point moved in place and reported, gives a new index.
TEST(CloudPickIndex, TheIndexIsMadeAgainWhenTheCloudChanges)
{
    std::unique_ptr<RePointCloud> cloud(MakeCloud(30000, 11));
    uiOpenGLSelection_c selection;
    const Matrix projection = Multiply(Pick(320, 240, 9, 9, 640, 480), Ortho(-128, 128, -96, 96, -1000, 1000));
    const uiPointPickTest test(projection.data(), Identity().data(), 0, 1, {});
    auto check = [&](const char* what) {
        uiCloudHits expected, got;
        CollectCloudHitsByPoint(*cloud, test, 1, expected);
        const uiCloudPickIndex_c* index = selection.CloudIndex(*cloud);
        ASSERT_NE(index, nullptr);
        index->Collect(*cloud, test, 1, got);
        EXPECT_EQ(got, expected) << what;
        EXPECT_FALSE(expected.empty()) << what;
    };
    check("built");
    EXPECT_EQ(selection.CloudIndex(*cloud), selection.CloudIndex(*cloud));
    cloud->TranslatePointCloud(ReVector<float>(3.5f, -2.0f, 1.0f));
    check("moved");
    // A point far away moved under the pick square in place.
    int far = -1;
    for (int i = 0; i < cloud->GetNumOfPoints() && far < 0; ++i)
        if (cloud->GetPointAt(i).X() > 80 && !cloud->GetPointAt(i).IsDeleted())
            far = i;
    ASSERT_GE(far, 0);
    cloud->GetPointAt(far).Set(0.01f, 0.01f, 500);
    MarkEntityDisplayChanged(cloud.get());
    uiCloudHits got;
    selection.CloudIndex(*cloud)->Collect(*cloud, test, 1, got);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const auto& h) { return h.first == far; }));
    check("one point moved");
    // Small clouds are tested point by point.
    std::unique_ptr<RePointCloud> small(MakeCloud(100, 1));
    EXPECT_EQ(selection.CloudIndex(*small), nullptr);
}

}  // namespace
