// Sample counts and sample placement along segments, arcs and curves.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/algo/CurveSampling.h"

TEST(CurveSampling, CountsFromLengthTriangleSizeAndDensity)
{
    struct Case {
        double length, meanArea;
        int density, expected;
    } cases[] = {
        {0.1, 5e-7, 50, 111},   // 100 mm on 0.5 mm^2 triangles: the triangle term wins
        {0.1, 5e-7, 0, 55},
        {0.1, 5e-7, 100, 444},
        {0.1, 0.0, 50, 50},     // no triangle size: 160 sqrt(L)
        {0.001, 1e-2, 50, 30},  // short curve on a coarse mesh: raised to 30
        {0.001, 1e-2, 0, 15},
        {100.0, 1e-12, 100, 1600},  // held at 400, times 4
        {-1.0, 5e-7, 50, 30},
        {std::nan(""), 5e-7, 50, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReCurveSampleCount({c.length, c.meanArea, c.density}), c.expected) << c.length << " " << c.density;
}

TEST(CurveSampling, SegmentEndsExactAndEvenlySpaced)
{
    const ReSamplePoint s{0.1, 0.2, 0.3}, e{1.1, -0.8, 0.3};
    const auto pts = ReSampleSegment(s, e, 101);
    ASSERT_EQ(pts.size(), 101u);
    EXPECT_EQ(pts.front(), s);
    EXPECT_EQ(pts.back(), e);
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(pts[i][0] - pts[i - 1][0], 0.01, 1e-12);
    EXPECT_EQ(ReSampleSegment(s, e, 1).size(), 1u);
    EXPECT_TRUE(ReSampleSegment(s, e, 0).empty());
}

// A 270 degree arc: points on the circle, equally spaced in angle, turning
// about the axis, ends exact.
TEST(CurveSampling, ArcOfThreeQuarters)
{
    const ReSamplePoint c{1, 2, 3}, p0{3, 2, 3}, p1{1, 0, 3};  // from +x to -y about +z: 270 degrees
    const int n = 28;
    const auto pts = ReSampleArc(c, p0, p1, {0, 0, 2}, n);
    ASSERT_EQ(pts.size(), std::size_t(n));
    EXPECT_EQ(pts.front(), p0);
    EXPECT_EQ(pts.back(), p1);
    const double pi = 3.14159265358979323846, step = 1.5 * pi / (n - 1);
    for (int i = 0; i < n; ++i) {
        const double ang = std::atan2(pts[std::size_t(i)][1] - 2, pts[std::size_t(i)][0] - 1);
        const double want = std::remainder(i * step, 2 * pi);
        EXPECT_NEAR(std::remainder(ang - want, 2 * pi), 0.0, 1e-12) << i;
        EXPECT_NEAR(pts[std::size_t(i)][2], 3.0, 1e-12);
    }
    // About the opposite axis the same ends give the 90 degree arc.
    const auto quarter = ReSampleArc(c, p0, p1, {0, 0, -1}, 3);
    EXPECT_NEAR(quarter[1][0], 1 + std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(quarter[1][1], 2 - std::sqrt(2.0), 1e-12);
}

TEST(CurveSampling, ByParameterDropsTheRepeatedEndOfAClosedCurve)
{
    const auto eval = [](double t) { return ReSamplePoint{std::cos(t), std::sin(t), 0}; };
    const double pi = 3.14159265358979323846;
    const auto open = ReSampleByParameter(eval, 0, pi, 5, false);
    ASSERT_EQ(open.size(), 5u);
    EXPECT_NEAR(open.back()[0], -1.0, 1e-15);
    const auto closed = ReSampleByParameter(eval, 0, 2 * pi, 9, true);
    ASSERT_EQ(closed.size(), 8u);
    EXPECT_NEAR(closed[2][1], 1.0, 1e-15);
}
