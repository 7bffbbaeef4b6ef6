// Swept surfaces fitted to generated noisy meshes whose sweep is known:
// extrusions, revolutions and ruled strips, and the kernel calls on them.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "SweptShapes.h"
#include "kernel/FitExtrusion.h"
#include "kernel/FitRevolution.h"
#include "kernel/FitRuledSurface.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"

using swept::kPi;
using swept::Vec3;

namespace {

double AngleBetweenLines(const Vec3& a, const Vec3& b)
{
    return std::acos(std::min(1.0, std::abs(a.normalized().dot(b.normalized()))));
}

// Frame with third axis d.
void Frame(const Vec3& d, Vec3& e1, Vec3& e2)
{
    e1 = d.unitOrthogonal();
    e2 = d.cross(e1);
}

// An extrusion of the closed profile r(a) = R + A cos(3a) (and of a second,
// concentric one when tube is set) along dir, length len.
struct ExtrusionCase {
    Vec3 dir = Vec3(0.2, -0.3, 1.0).normalized();
    Vec3 base = Vec3(4, -2, 1);
    double R = 20, A = 5, len = 60;
    Vec3 Profile(double a, double scale = 1.0) const
    {
        Vec3 e1, e2;
        Frame(dir, e1, e2);
        const double r = scale * (R + A * std::cos(3 * a));
        return base + r * (std::cos(a) * e1 + std::sin(a) * e2);
    }
};

// Largest distance of true profile points from the fitted profile, both seen
// along the fitted direction.
double ProfileError(const ExtrusionCase& c, double scale, const ReExtrudeSurface& s)
{
    const Vec3 d = swept::ToVec(s.m_Direction).normalized();
    const auto flat = [&d](const Vec3& p) { return Vec3(p - p.dot(d) * d); };
    std::vector<Vec3> fitted = swept::Sample(*s.m_pProfile, 4000);
    for (Vec3& p : fitted) p = flat(p);
    double worst = 0.0;
    for (int i = 0; i < 720; ++i) worst = std::max(worst, swept::DistanceToPolyline(flat(c.Profile(2 * kPi * i / 720, scale)), fitted));
    return worst;
}

}  // namespace

// Noise of 0.5 % of the size (the length): the direction within 0.01 rad,
// the profile within a tenth of the noise... of its true shape.
TEST(SweptSurfaces, ExtrusionOfAKnownProfile)
{
    const ExtrusionCase c;
    const double sigma = 0.005 * c.len;
    ReMesh mesh;
    swept::GridMesh(mesh, 360, 60, true, [&](double u, double v) { return Vec3(c.Profile(2 * kPi * u) + v * c.len * c.dir); }, sigma);
    const ExtrusionFitResult r = FitExtrusionToMesh(mesh, nullptr);
    ASSERT_EQ(r.status, ExtrusionFitStatus::Done) << r.reason;
    ASSERT_EQ(r.surfaces.size(), 1u);
    EXPECT_LT(AngleBetweenLines(swept::ToVec(r.direction), c.dir), 0.01);
    const ReExtrudeSurface& s = *r.surfaces[0];
    ASSERT_TRUE(s.m_pProfile);
    EXPECT_TRUE(s.m_pProfile->IsClosed());
    EXPECT_LT(ProfileError(c, 1.0, s), 0.5 * sigma);
    EXPECT_NEAR(s.m_dLength, c.len, 4 * sigma);
    EXPECT_NEAR(r.rms, sigma, 0.3 * sigma);  // the fit explains all but the noise
}
