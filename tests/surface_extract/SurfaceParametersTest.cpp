// Parameter edits of fitted surfaces and the page's unit figures, against
// values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "kernel/ReSurface.h"
#include "surface/SurfaceParameters.h"

using namespace surfparams;

namespace {
constexpr double kDeg = std::numbers::pi / 180.0;

ReQuadricCone Cone(double r1, double r2, double h)
{
    ReQuadricCone c;
    c.m_Origin = RePoint<double>(0, 0, 0);
    c.m_Axis = ReVector<double>(0, 0, 1);
    c.m_dBaseRadius = r1;
    c.m_dTopRadius = r2;
    c.m_dHeight = h;
    c.m_dHalfAngle = std::atan((r1 - r2) / h);
    return c;
}
}  // namespace

TEST(SurfaceParameters, UnitsToleranceAndShownValues)
{
    const struct {
        long unit;
        double scale;
        const wchar_t* suffix;
    } units[] = {{0, 1000, L"mm"}, {1, 100, L"cm"}, {2, 1, L"m"}, {3, 39.4, L"in"}, {4, 3.28, L"feet"}, {9, 1000, L"mm"}};
    for (const auto& u : units) {
        EXPECT_DOUBLE_EQ(DisplayUnitScale(u.unit), u.scale) << u.unit;
        EXPECT_EQ(UnitSuffix(u.unit), u.suffix) << u.unit;
    }
    const struct {
        double diagonal, tolerance;
    } starts[] = {{2.5, 0.001}, {500, 0.1}, {50, 0.01}, {100, 0.1}, {0.7, 0.0001}};
    for (const auto& s : starts) EXPECT_NEAR(FreeformStartTolerance(s.diagonal), s.tolerance, 1e-15) << s.diagonal;
    // Millimetre document (f = 0.001): 12.34567 mm shows 12.346 mm; 0.4567 mm
    // keeps three significant digits.
    EXPECT_NEAR(ShownValue(0.01234567, 0.001), 0.012346, 1e-12);
    EXPECT_NEAR(ShownValue(0.0004567, 0.001), 0.000457, 1e-12);
    EXPECT_NEAR(TruncatedAngle(12.3456 * kDeg), 12.34 * kDeg, 1e-12);
}

// Cone edits: a radius sets the half-angle from the height; an angle keeps
// the mean radius and height; a too steep angle makes a cone to its apex.
TEST(SurfaceParameters, ConeEditsKeepTheirShape)
{
    ReQuadricCone c = Cone(4, 2, 4);
    ASSERT_TRUE(EditCone(c, kConeBaseRadius, 6));
    EXPECT_DOUBLE_EQ(c.m_dBaseRadius, 6);
    EXPECT_NEAR(c.m_dHalfAngle, TruncatedAngle(std::atan(4.0 / 4.0)), 1e-12);

    c = Cone(4, 2, 4);
    ASSERT_TRUE(EditCone(c, kConeHalfAngle, 10 * kDeg));
    EXPECT_NEAR(0.5 * (c.m_dBaseRadius + c.m_dTopRadius), 3.0, 1e-12);
    EXPECT_NEAR(c.m_dBaseRadius - c.m_dTopRadius, 4 * std::tan(10 * kDeg), 1e-12);

    // m = 3, h = 4: k = 3 / tan(60°) - 2 < 0 -> R2 = 0, R1 = 2m, a = atan(2m / h).
    c = Cone(4, 2, 4);
    ASSERT_TRUE(EditCone(c, kConeHalfAngle, 60 * kDeg));
    EXPECT_EQ(c.m_dTopRadius, 0.0);
    EXPECT_NEAR(c.m_dBaseRadius, 6.0, 1e-12);
    EXPECT_NEAR(c.m_dHalfAngle, TruncatedAngle(std::atan(6.0 / 4.0)), 1e-12);

    for (double bad : {0.0, -1.0, std::nan("")}) {
        c = Cone(4, 2, 4);
        std::map<ReEntity*, double> none;
        EXPECT_FALSE(ApplyParameterEdit(c, kConeBaseRadius, bad, nullptr, none)) << bad;
        EXPECT_EQ(c.m_dBaseRadius, 4.0);
    }
}

// Edits by box: zero restores where the box says so, the plane offset moves
// the plane by the change, other kinds' boxes do nothing.
TEST(SurfaceParameters, EditsByBox)
{
    std::map<ReEntity*, double> offsets;
    ReQuadricCylinder cyl;
    cyl.m_dRadius = 5;
    EXPECT_FALSE(ApplyParameterEdit(cyl, kCylinderRadius, 0.0, nullptr, offsets));
    EXPECT_EQ(cyl.m_dRadius, 5);
    EXPECT_TRUE(ApplyParameterEdit(cyl, kCylinderRadius, 7.5, nullptr, offsets));
    EXPECT_EQ(cyl.m_dRadius, 7.5);
    EXPECT_FALSE(ApplyParameterEdit(cyl, kSphereRadius, 2.0, nullptr, offsets));

    ReQuadricPlane plane;
    plane.m_Origin = RePoint<double>(0, 0, 1);
    plane.m_Normal = ReVector<double>(0, 0, 2);
    for (int i = 0; i < 4; ++i) plane.m_Corners[i] = RePoint<double>(i, i, 1);
    EXPECT_TRUE(ApplyParameterEdit(plane, kPlaneOffset, 0.5, nullptr, offsets));
    EXPECT_TRUE(ApplyParameterEdit(plane, kPlaneOffset, 0.2, nullptr, offsets));
    EXPECT_NEAR(plane.m_Origin.Z(), 1.2, 1e-12);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(plane.m_Corners[i].Z(), 1.2, 1e-12);
    EXPECT_DOUBLE_EQ(offsets[&plane], 0.2);
    EXPECT_TRUE(ApplyParameterEdit(plane, kPlaneOffset, 0.0, nullptr, offsets));  // zero allowed here
    EXPECT_NEAR(plane.m_Origin.Z(), 1.0, 1e-12);

    ReQuadricSphere sphere;
    sphere.m_dRadius = 3;
    const double centre[3] = {1, 2, 0};
    EXPECT_TRUE(ApplyParameterEdit(sphere, kSphereCentreZ, 0.0, centre, offsets));
    EXPECT_EQ(sphere.m_Center.Y(), 2);
    EXPECT_FALSE(ApplyParameterEdit(sphere, kSphereRadius, 0.0, centre, offsets));
    EXPECT_EQ(sphere.m_dRadius, 3);
}
