// The kernel's extraction calls on clouds and meshes: the surfaces they make
// match the scanned shape, refusals leave the caller's variables alone, and
// the extension for trimming grows what it says.
#include <gtest/gtest.h>

#include "FitShapes.h"
#include <memory>

#include "kernel/ReCurve.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSurface.h"

using namespace fitshapes;

namespace {

// Coordinates are narrowed to float here, so even a noise-free sample reaches the fit with
// rounding near 1e-6 at coordinates around 10. Tests without noise therefore allow about 1e-4 on a
// radius and not the 1e-9 that doubles would permit.
RePointCloud CloudOf(const std::vector<Vec3>& pts)
{
    RePointCloud c;
    for (const Vec3& p : pts) c.AddPoint(RePointCloudPoint(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
    return c;
}

// Vertices go in before faces because the triangles name them by index. Those indices count from
// the first vertex of t, so m has to be empty on entry, as it is at every call here.
void FillMesh(ReMesh& m, const TriMesh& t)
{
    for (const Vec3& p : t.vertices) m.AddVertex(RePoint<float>(p.x(), p.y(), p.z()));
    for (const auto& f : t.triangles) m.AddFace(f[0], f[1], f[2]);
}

// The two V overloads bring the kernel's vectors and points into Vec3, so that dot products, norms
// and the helpers shared with the patches work on extracted surfaces.
Vec3 V(const ReVector<double>& v)
{
    return {v[0], v[1], v[2]};
}

Vec3 V(const RePoint<double>& p)
{
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(QuadricExtraction, CylinderSpansItsPoints)
{
    const Patch p = CylinderPatch({1, 2, 3}, {0, 0.6, 0.8}, 5, 12, 0.0, 3.0);
    std::vector<Vec3> pts = SampleCloud(p, 3000, 1);
    AddNoise(pts, 0.02, 2);
    const RePointCloud cloud = CloudOf(pts);
    // The extraction hands back a new surface through this pointer and the caller owns it. ReOwned
    // takes it over right after the assert, so a later failed check does not leak it.
    ReQuadricCylinder* s = nullptr;
    double err = -1;
    ASSERT_EQ(cloud.ExtractCylinder(s, err, 1), 1);
    ReOwned<ReQuadricCylinder> own(s);
    EXPECT_NEAR(s->m_dRadius, 5.0, 0.02);
    EXPECT_NEAR(s->m_dLength, 12.0, 0.15);
    EXPECT_LE(LineAngle(V(s->m_Axis), p.truth.axis), 0.005);
    // The origin is at one end of the points, on the axis.
    const double h = (V(s->m_Origin) - p.truth.origin).dot(p.truth.axis);
    // h is how far the origin lies along the true axis from the patch's own origin. The fitted
    // axis may run either way, so the origin may sit at the start (h near 0) or at the far end (h
    // near 12).
    EXPECT_TRUE(std::abs(h) < 0.15 || std::abs(h - 12.0) < 0.15) << h;
    EXPECT_LE(DistanceToLine(V(s->m_Origin), p.truth.origin, p.truth.axis), 0.02);
    // The reported error is held to the noise put in: 0.02 within a tenth. A much smaller value
    // would be as wrong as a larger one.
    EXPECT_NEAR(err, 0.02, 0.002);
    // A frame square to the axis.
    EXPECT_NEAR(V(s->m_AxisA).dot(V(s->m_Axis)), 0.0, 1e-9);
    EXPECT_NEAR(V(s->m_AxisB).dot(V(s->m_AxisA)), 0.0, 1e-9);
}

// A fillet's quarter cylinder and a piece of a cone keep the arc about the
// axis their points cover: the arc's ends are the patch's straight sides.
TEST(QuadricExtraction, CylindersAndConesKeepTheirArcAboutTheAxis)
{
    // Gives the unit direction from the axis (o, d) out to p by taking away the part of p - o
    // along d. It needs d of unit length, which is why callers normalize m_Axis, and p off the
    // axis, since otherwise there is nothing to normalize.
    const auto radial = [](const Vec3& p, const Vec3& o, const Vec3& d) {
        const Vec3 w = p - o;
        return Vec3((w - w.dot(d) * d).normalized());
    };
    // The arc's two ends and middle against the patch's (either way round).
    const auto checkArc = [&](const Patch& p, const ReQuadric& q, const Vec3& o, const Vec3& d, double sweep) {
        // The arc starts at m_AxisA and turns towards m_AxisB, so angle t about the axis is cos(t)
        // * a + sin(t) * b. Here e0 is the arc at t = 0 and e1 the arc at t = sweep.
        const Vec3 a = V(q.m_AxisA), b = V(q.m_AxisB);
        const Vec3 e0 = a, e1 = std::cos(sweep) * a + std::sin(sweep) * b;
        const Vec3 mid = std::cos(sweep / 2) * a + std::sin(sweep / 2) * b;
        const Vec3 r0 = radial(p.at(0.5, 0.0), o, d), r1 = radial(p.at(0.5, 1.0), o, d);
        // A fitted axis pointing the other way swaps the arc's ends, so both pairings are tried:
        // the worse end counts within a pairing and the better pairing wins. The cap at 1.0 keeps
        // acos from returning NaN when rounding lifts a dot product just above 1.
        EXPECT_LE(std::min(std::max(std::acos(std::min(1.0, e0.dot(r0))), std::acos(std::min(1.0, e1.dot(r1)))),
                           std::max(std::acos(std::min(1.0, e0.dot(r1))), std::acos(std::min(1.0, e1.dot(r0))))),
                  0.03);
        // An arc and its complement share both ends, so the middle tells them apart. For a quarter
        // arc the complement's middle would point the opposite way, with a dot product near -1.
        EXPECT_GT(mid.dot(radial(p.at(0.5, 0.5), o, d)), std::cos(0.03));
    };
    const Patch fillet = CylinderPatch({1, 2, 3}, {0.3, 0, 1}, 2, 15, 0.7, 0.7 + kPi / 2);
    std::vector<Vec3> pts = SampleCloud(fillet, 3000, 11);
    AddNoise(pts, 0.01, 12);
    ReQuadricCylinder* cyl = nullptr;
    double err = -1;
    // The cloud is a temporary that ends with this statement, while the cylinder is read and
    // widened long after, so the surface must not depend on the cloud it came from.
    ASSERT_EQ(CloudOf(pts).ExtractCylinder(cyl, err, 1), 1);
    ReOwned<ReQuadricCylinder> ownCyl(cyl);
    EXPECT_NEAR(cyl->m_dSweepAngle, kPi / 2, 0.03);
    checkArc(fillet, *cyl, V(cyl->m_Origin), V(cyl->m_Axis).normalized(), cyl->m_dSweepAngle);
    std::unique_ptr<ReCircleArc> profile(cyl->CreateExtrusionProfile());
    ASSERT_TRUE(profile);
    // The profile's angles are in degrees and m_dSweepAngle is in radians, so the quarter
    // cylinder's pi / 2 has to come out as about 90.
    EXPECT_NEAR(profile->m_dEndAngle - profile->m_dStartAngle, cyl->m_dSweepAngle * 180 / kPi, 1e-9);

    const Patch piece = ConePatch({0, 1, 2}, {1, 0, 0}, 9, 0.5, 8, 1.0, 3.0);
    ReQuadricCone* cone = nullptr;
    ASSERT_EQ(CloudOf(SampleCloud(piece, 3000, 13)).ExtractCone(cone, err, 1), 1);
    ReOwned<ReQuadricCone> ownCone(cone);
    EXPECT_NEAR(cone->m_dSweepAngle, 2.0, 0.03);
    checkArc(piece, *cone, V(cone->m_Origin), V(cone->m_Axis).normalized(), cone->m_dSweepAngle);

    // Widening for trimming turns the arc about its middle; a whole cylinder stays whole.
    const double before = cyl->m_dSweepAngle;
    // The middle direction is taken before AdjustParameter, which changes the sweep and the frame
    // it is computed from. Widening a quarter arc by 40 percent gives 126 degrees, so the start
    // must turn back by 18 degrees for the middle to stay put.
    const Vec3 midBefore = std::cos(before / 2) * V(cyl->m_AxisA) + std::sin(before / 2) * V(cyl->m_AxisB);
    ASSERT_EQ(cyl->AdjustParameter(100, 40.0), 1);
    EXPECT_NEAR(cyl->m_dSweepAngle, 1.4 * before, 1e-12);
    const double after = cyl->m_dSweepAngle;
    const Vec3 midAfter = std::cos(after / 2) * V(cyl->m_AxisA) + std::sin(after / 2) * V(cyl->m_AxisB);
    EXPECT_GT(midAfter.dot(midBefore), 1 - 1e-12);
    ReQuadricCylinder* whole = nullptr;
    ASSERT_EQ(CloudOf(SampleCloud(CylinderPatch({0, 0, 0}, {0, 0, 1}, 3, 10), 3000, 14)).ExtractCylinder(whole, err, 1), 1);
    ReOwned<ReQuadricCylinder> ownWhole(whole);
    // The full circle is asked for to within a few units in the last place, so a sweep merely
    // measured as nearly closed from the samples would not pass.
    EXPECT_DOUBLE_EQ(whole->m_dSweepAngle, 2 * kPi);
}

// A sphere piece keeps the part of the sphere its points cover: a cap about
// its pole exactly, a quarter band inside a piece that holds every point
// and is not much larger; widening grows it about its middle; a whole
// sphere stays whole.
TEST(QuadricExtraction, SpheresKeepThePieceTheirPointsCover)
{
    // The pole is normalized because it serves below as a direction in a dot product compared with
    // cos(0.03), which is an angle only between unit vectors.
    const Vec3 pole = Vec3(0.2, 0.3, 1).normalized();
    const Patch cap = SpherePatch({1, 2, 3}, 5, pole, 0.0, kPi / 3);
    std::vector<Vec3> pts = SampleCloud(cap, 3000, 21);
    AddNoise(pts, 0.005, 22);
    ReQuadricSphere* s = nullptr;
    double err = -1;
    ASSERT_EQ(CloudOf(pts).ExtractSphere(s, err, 1), 1);
    ReOwned<ReQuadricSphere> ownCap(s);
    EXPECT_TRUE(s->IsPiece());
    EXPECT_GT(V(s->m_Pole).normalized().dot(pole), std::cos(0.03));
    // The cap contains its pole, so its polar range has to begin at exactly 0 and its sweep has to
    // be the full circle. A start slightly above 0 would leave a hole at the pole.
    EXPECT_DOUBLE_EQ(s->m_dPolarStart, 0.0);
    EXPECT_NEAR(s->m_dPolarEnd, kPi / 3, 0.03);
    EXPECT_DOUBLE_EQ(s->m_dSweepAngle, 2 * kPi);

    // Every point inside the piece; the piece's area within 2.5 times the patch's.
    const Patch band = SpherePatch({-2, 0, 1}, 4, {0, 0, 1}, 40 * kPi / 180, 80 * kPi / 180, 0.5, 0.5 + kPi / 2);
    const std::vector<Vec3> bandPts = SampleCloud(band, 3000, 23);
    ReQuadricSphere* b = nullptr;
    ASSERT_EQ(CloudOf(bandPts).ExtractSphere(b, err, 1), 1);
    ReOwned<ReQuadricSphere> ownBand(b);
    ASSERT_TRUE(b->IsPiece());
    const Vec3 n = V(b->m_Pole).normalized(), a = V(b->m_AxisA), bb = V(b->m_AxisB);
    EXPECT_LT(std::abs(n.dot(a)), 1e-9);
    for (const Vec3& p : bandPts) {
        const Vec3 w = (p - V(b->m_Center)).normalized();
        const double polar = std::acos(std::clamp(w.dot(n), -1.0, 1.0));
        // The fit saw the points rounded to float, while this loop tests the double originals,
        // hence the slack of 1e-6 on the angles.
        EXPECT_GE(polar, b->m_dPolarStart - 1e-6);
        EXPECT_LE(polar, b->m_dPolarEnd + 1e-6);
        double around = std::atan2(w.dot(bb), w.dot(a));
        // atan2 gives angles from -pi to pi, but the piece's sweep counts from m_AxisA upwards, so
        // negative ones move up by a full turn. A point before the start then reads close to 2 pi
        // and fails the upper bound, which is why no lower bound is tested.
        if (around < 0) around += 2 * kPi;
        EXPECT_LE(around, b->m_dSweepAngle + 1e-6);
    }
    const double r = b->m_dRadius;
    // Area of a sphere piece: r squared, times the sweep, times the difference of the cosines of
    // its polar limits. The loop above would also accept the whole sphere, about 201 in area, so
    // this bound is what demands a real piece: the band has about 14.9, which allows about 37.
    const double pieceArea = r * r * b->m_dSweepAngle * (std::cos(b->m_dPolarStart) - std::cos(b->m_dPolarEnd));
    const double bandArea = 16 * (kPi / 2) * (std::cos(40 * kPi / 180) - std::cos(80 * kPi / 180));
    EXPECT_LT(pieceArea, 2.5 * bandArea);

    // Widening for trimming: the angles from the pole about their middle.
    const double mid = 0.5 * (s->m_dPolarStart + s->m_dPolarEnd), span = s->m_dPolarEnd - s->m_dPolarStart;
    ASSERT_EQ(s->AdjustParameter(100, 40.0), 1);
    // With a range of 0 to about 60 degrees the middle is 30 and the half width grows from 30 to
    // 42. The end becomes 72 degrees, and the start would be -12 but stops at the pole.
    EXPECT_NEAR(s->m_dPolarEnd, std::min(kPi, mid + 0.7 * span), 1e-12);
    EXPECT_NEAR(s->m_dPolarStart, std::max(0.0, mid - 0.7 * span), 1e-12);

    ReQuadricSphere* whole = nullptr;
    ASSERT_EQ(CloudOf(SampleCloud(SpherePatch({0, 0, 0}, 3, {0, 0, 1}, 0.0, kPi), 3000, 24)).ExtractSphere(whole, err, 1),
              1);
    ReOwned<ReQuadricSphere> ownWhole(whole);
    EXPECT_FALSE(whole->IsPiece());
    // A whole sphere has no edge to extend, so the call returns 0 where the cap above returned 1.
    EXPECT_EQ(whole->AdjustParameter(100, 40.0), 0);
}

// The axis is checked with its sign, not as a line, because it must point from the base at the
// origin towards the narrow end. The top radius follows from the other figures: 9 - 8 * tan(0.5),
// about 4.63.
TEST(QuadricExtraction, ConeBaseIsTheWideEnd)
{
    const Patch p = ConePatch({0, 1, 2}, {1, 0, 0}, 9, 0.5, 8);
    const RePointCloud cloud = CloudOf(SampleCloud(p, 3000, 3));
    ReQuadricCone* s = nullptr;
    double err = -1;
    ASSERT_EQ(cloud.ExtractCone(s, err, 1), 1);
    ReOwned<ReQuadricCone> own(s);
    EXPECT_NEAR(s->m_dHalfAngle, 0.5, 1e-4);
    EXPECT_NEAR(s->m_dBaseRadius, 9.0, 0.03);
    EXPECT_NEAR(s->m_dHeight, 8.0, 0.05);
    EXPECT_NEAR(s->m_dTopRadius, 9.0 - 8.0 * std::tan(0.5), 0.03);
    EXPECT_GT(V(s->m_Axis).dot(Vec3::UnitX()), 0.9999);
    EXPECT_LE((V(s->m_Origin) - Vec3(0, 1, 2)).norm(), 0.05);
    EXPECT_LT(err, 1e-4);
}

TEST(QuadricExtraction, PlaneCornersHoldEveryPoint)
{
    const Patch p = PlanePatch({1, 1, 1}, {1, -1, 2}, 30, 10);
    const std::vector<Vec3> pts = SampleCloud(p, 2000, 4);
    const RePointCloud cloud = CloudOf(pts);
    ReQuadricPlane* s = nullptr;
    double err = -1;
    ASSERT_EQ(cloud.ExtractPlane(s, err, 0), 1);
    ReOwned<ReQuadricPlane> own(s);
    const Vec3 n = V(s->m_Normal);
    EXPECT_LE(LineAngle(n, p.truth.axis), 1e-5);
    // Corners run round the rectangle, so 1 and 3 are the neighbours of corner 0 and give its two
    // sides. Which side is the longer is left open, hence the max and min below.
    const Vec3 c0 = V(s->m_Corners[0]), a = V(s->m_Corners[1]) - c0, b = V(s->m_Corners[3]) - c0;
    EXPECT_NEAR(a.dot(b), 0.0, 1e-6 * a.norm() * b.norm());
    EXPECT_NEAR(std::max(a.norm(), b.norm()), 30.0, 0.5);
    EXPECT_NEAR(std::min(a.norm(), b.norm()), 10.0, 0.5);
    for (const Vec3& q : pts) {
        // s1 and s2 are the point's position along each side as a fraction of its length, so 0 to
        // 1 means inside. The slack of 1e-6 covers points lying on the border.
        const double s1 = (q - c0).dot(a) / a.squaredNorm(), s2 = (q - c0).dot(b) / b.squaredNorm();
        EXPECT_TRUE(s1 > -1e-6 && s1 < 1 + 1e-6 && s2 > -1e-6 && s2 < 1 + 1e-6);
    }
}

TEST(QuadricExtraction, SphereAndRefusals)
{
    const Patch p = SpherePatch({3, 2, 1}, 4, {0, 0, 1}, 0.0, 1.2);
    const RePointCloud cloud = CloudOf(SampleCloud(p, 1500, 5));
    ReQuadricSphere* s = nullptr;
    double err = -1;
    ASSERT_EQ(cloud.ExtractSphere(s, err, 0), 1);
    ReOwned<ReQuadricSphere> own(s);
    EXPECT_NEAR(s->m_dRadius, 4.0, 1e-4);
    EXPECT_LE((V(s->m_Center) - Vec3(3, 2, 1)).norm(), 1e-4);

    // A refused fit leaves the surface pointer and the error as they were.
    RePointCloud few = CloudOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ReQuadricSphere* none = nullptr;
    double kept = 1e16;
    // Three points cannot fix a sphere, which has four unknowns, so even a requested fit has to
    // refuse. The exact comparison with the starting 1e16 shows that the error was not written.
    EXPECT_EQ(few.ExtractSphere(none, kept, 1), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(kept, 1e16);

    // Automatic extraction (flag 0) refuses a cylinder for cone points; a
    // requested one (flag 1) gives the best cylinder.
    std::vector<Vec3> conePts = SampleCloud(ConePatch({0, 0, 0}, {0, 0, 1}, 8, 0.4, 10), 3000, 6);
    AddNoise(conePts, 0.02, 7);
    const RePointCloud coneCloud = CloudOf(conePts);
    ReQuadricCylinder* cyl = nullptr;
    EXPECT_EQ(coneCloud.ExtractCylinder(cyl, kept, 0), 0);
    EXPECT_EQ(cyl, nullptr);
    ASSERT_EQ(coneCloud.ExtractCylinder(cyl, kept, 1), 1);
    delete cyl;
    // The cone's radius falls from 8 to 8 - 10 * tan(0.4), about 3.8, over its height, so even the
    // best single cylinder misses the points by far more than the 0.02 of noise.
    EXPECT_GT(kept, 0.1);
}

TEST(QuadricExtraction, DeletedPointsAreLeftOut)
{
    std::vector<Vec3> pts = SampleCloud(SpherePatch({0, 0, 0}, 5, {0, 0, 1}, 0.0, 2.0), 1000, 8);
    RePointCloud cloud = CloudOf(pts);
    // Far-off points, deleted: they must not count.
    for (int i = 0; i < 50; ++i) {
        // AddPoint returns the new point's index, which is then used to mark it deleted. These
        // points lie 100 units and more from a sphere of radius 5, so any weight given to them
        // would show against the radius tolerance of 1e-4.
        const int k = cloud.AddPoint(RePointCloudPoint(100.0f + i, -50.0f, 30.0f));
        cloud.GetPointAt(k).SetDeleted(1);
    }
    ReQuadricSphere* s = nullptr;
    double err = 0;
    ASSERT_EQ(cloud.ExtractSphere(s, err, 1), 1);
    ReOwned<ReQuadricSphere> own(s);
    EXPECT_NEAR(s->m_dRadius, 5.0, 1e-4);
}

TEST(TorusExtraction, FromAMesh)
{
    const Patch p = TorusPatch({2, -1, 4}, {0.3, 0.2, 1}, 11, 3, 0.0, 4.5);
    TriMesh t = SampleMesh(p, 70, 30, 9);
    // Noise is added to the vertices only, so the triangles keep their connections.
    AddNoise(t.vertices, 0.03, 10);
    ReMesh mesh;
    FillMesh(mesh, t);
    double rms = -1, maxDev = -1;
    ReOwned<ReTorusSurface> s(ReTorusSurface::s_ExtractSurface(&mesh, rms, maxDev, 0));
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->m_dPathRadius, 11.0, 0.05);
    EXPECT_NEAR(s->m_dProfileRadius, 3.0, 0.03);
    EXPECT_LE((V(s->m_Center) - Vec3(2, -1, 4)).norm(), 0.05);
    EXPECT_LE(LineAngle(V(s->m_Axis.GetDirection()), p.truth.axis), 0.005);
    EXPECT_NEAR(s->m_dSweepAngle, 4.5, 0.05);
    EXPECT_NEAR(rms, 0.03, 0.004);
    // The largest deviation cannot be below the root mean square, and the two are equal only when
    // all deviations have the same size, which noisy vertices do not give.
    EXPECT_GT(maxDev, rms);

    // A cylinder is no torus for the automatic extraction; the figures stay.
    ReMesh cylMesh;
    FillMesh(cylMesh, SampleMesh(CylinderPatch({0, 0, 0}, {0, 0, 1}, 5, 20), 40, 40, 11));
    // The starting values 7 and 8 are markers: they must survive both the refused cylinder and the
    // null mesh, which is refused even when a torus is requested with flag 1.
    double f1 = 7, f2 = 8;
    EXPECT_EQ(ReTorusSurface::s_ExtractSurface(&cylMesh, f1, f2, 0), nullptr);
    EXPECT_EQ(f1, 7);
    EXPECT_EQ(f2, 8);
    EXPECT_EQ(ReTorusSurface::s_ExtractSurface(nullptr, f1, f2, 1), nullptr);
}

// A patch of the tube keeps its arc of the profile circle: the fitted arc
// runs between the patch's two boundary circles, not round the whole tube.
TEST(TorusExtraction, APatchOfTheTubeKeepsItsProfileArc)
{
    const double th0 = 0.4, th1 = 1.9;
    const Patch p = TorusPatch({1, 2, -3}, {0, 0.3, 1}, 9, 2.5, 0.0, 1.2, th0, th1);
    TriMesh t = SampleMesh(p, 60, 40, 5);
    AddNoise(t.vertices, 0.01, 6);
    ReMesh mesh;
    FillMesh(mesh, t);
    double rms = -1, maxDev = -1;
    ReOwned<ReTorusSurface> s(ReTorusSurface::s_ExtractSurface(&mesh, rms, maxDev, 1));
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->m_dSweepAngle, 1.2, 0.03);
    EXPECT_NEAR(s->m_dProfileSweep, th1 - th0, 0.03);
    const Vec3 c = V(s->m_Center), n = V(s->m_Axis.GetDirection()).normalized();
    // Distance from an angle to the nearer end of the fitted profile arc. The remainder brings the
    // difference into -pi to pi, so angles a full turn apart count as equal: -0.1 against an end
    // at 6.2 differs by about 0.017, not 6.3.
    const auto arcDistance = [&](double phi) {
        double best = 1e9;
        for (double end : {s->m_dProfileStart, s->m_dProfileStart + s->m_dProfileSweep}) {
            const double d = std::remainder(phi - end, 2 * kPi);
            best = std::min(best, std::fabs(d));
        }
        return best;
    };
    for (double th : {th0, th1}) {
        const Vec3 w = p.at(0.5, (th - th0) / (th1 - th0)) - c;
        const double h = w.dot(n);
        // The angle on the profile circle comes from the height h along the axis and the distance
        // from the axis less the path radius, so 0 points outward. If the fitted axis is reversed,
        // h and the angle change sign, but the arc's limits are measured about that same axis, so
        // the comparison still holds.
        EXPECT_LE(arcDistance(std::atan2(h, (w - h * n).norm() - s->m_dPathRadius)), 0.03) << th;
    }
    // A whole tube keeps the whole circle.
    const Patch whole = TorusPatch({0, 0, 0}, {0, 0, 1}, 9, 2.5, 0.0, 1.2);
    ReMesh wholeMesh;
    FillMesh(wholeMesh, SampleMesh(whole, 60, 40, 7));
    ReOwned<ReTorusSurface> w(ReTorusSurface::s_ExtractSurface(&wholeMesh, rms, maxDev, 1));
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->m_dProfileSweep, 2 * kPi, 1e-9);
}

TEST(AdjustParameter, ExtendsEachExtentAboutItsMiddle)
{
    ReQuadricCylinder cyl;
    cyl.m_Origin = RePoint<double>(1, 2, 3);
    cyl.m_Axis = ReVector<double>(0, 0, 1);
    cyl.m_dRadius = 2;
    cyl.m_dLength = 10;
    ASSERT_EQ(cyl.AdjustParameter(100, 40.0), 1);
    // The length grows from 10 to 14, half of the extra 4 at each end, so the origin moves back by
    // 2 from z = 3 to z = 1. The radius is no extent to trim and stays.
    EXPECT_DOUBLE_EQ(cyl.m_dLength, 14.0);
    EXPECT_DOUBLE_EQ(cyl.m_Origin[2], 1.0);
    EXPECT_DOUBLE_EQ(cyl.m_dRadius, 2.0);

    ReQuadricCone cone;
    cone.m_Axis = ReVector<double>(0, 0, 1);
    cone.m_dHalfAngle = std::atan(0.5);
    cone.m_dBaseRadius = 6;
    cone.m_dHeight = 4;
    cone.m_dTopRadius = 4;
    ASSERT_EQ(cone.AdjustParameter(100, 40.0), 1);
    // The height of 4 gains 0.8 at each end. With a slope of 0.5 the base widens by 0.4 to 6.4,
    // and the top becomes 6.4 - 5.6 * 0.5 = 3.6, so the cone's surface itself does not move.
    EXPECT_NEAR(cone.m_Origin[2], -0.8, 1e-12);
    EXPECT_NEAR(cone.m_dBaseRadius, 6.4, 1e-12);
    EXPECT_NEAR(cone.m_dHeight, 5.6, 1e-12);
    EXPECT_NEAR(cone.m_dTopRadius, 6.4 - 2.8, 1e-12);
    // Growth stops at the apex.
    ASSERT_EQ(cone.AdjustParameter(100, 500.0), 1);
    // Growing 5.6 by 500 percent would add 14 at each end, but the apex is only 3.6 / 0.5 = 7.2
    // beyond the top. The top radius must end at 0, not below, and the height at base radius /
    // 0.5.
    EXPECT_NEAR(cone.m_dTopRadius, 0.0, 1e-12);
    EXPECT_NEAR(cone.m_dHeight, cone.m_dBaseRadius * 2.0, 1e-9);

    ReQuadricPlane plane;
    const double c[4][2] = {{0, 0}, {10, 0}, {10, 4}, {0, 4}};
    for (int k = 0; k < 4; ++k) plane.m_Corners[k] = RePoint<double>(c[k][0], c[k][1], 0.0);
    ASSERT_EQ(plane.AdjustParameter(100, 40.0), 1);
    // Each side grows by its own length: the 10 gains 2 at either end and the 4 gains 0.8.
    EXPECT_NEAR(plane.m_Corners[0][0], -2.0, 1e-12);
    EXPECT_NEAR(plane.m_Corners[2][0], 12.0, 1e-12);
    EXPECT_NEAR(plane.m_Corners[2][1], 4.8, 1e-12);

    ReQuadricSphere sphere;
    sphere.m_dRadius = 3;
    EXPECT_EQ(sphere.AdjustParameter(100, 40.0), 0);
    // An unknown first argument and a negative percentage both return 0, and the cylinder must
    // keep the length of 14 from the earlier call.
    EXPECT_EQ(cyl.AdjustParameter(7, 40.0), 0);
    EXPECT_EQ(cyl.AdjustParameter(100, -5.0), 0);
    EXPECT_DOUBLE_EQ(cyl.m_dLength, 14.0);
}

TEST(LeastSquarePlane, PlaneThroughItsFirstThreeControlPoints)
{
    const Patch p = PlanePatch({0, 0, 5}, {0.1, 0.2, 1}, 4, 3);
    std::vector<Vec3> pts = SampleCloud(p, 400, 12);
    AddNoise(pts, 0.01, 13);
    std::vector<RePoint<double>> in;
    for (const Vec3& q : pts) in.emplace_back(q.x(), q.y(), q.z());
    double err = -1, second = -1;
    ReOwned<ReBSurface> s(ReBSurface::s_MakeLeastSquarePlane(in, err, second, 0.05));
    ASSERT_TRUE(s);
    RePlane plane;
    // The plane is rebuilt from one corner control point and its neighbour in each direction, so
    // these three must not lie on one line.
    ASSERT_TRUE(plane.CalculateFromThreePoints(s->GetCtrlPntAt(0, 0).GetPoint(), s->GetCtrlPntAt(0, 1).GetPoint(),
                                               s->GetCtrlPntAt(1, 0).GetPoint()));
    EXPECT_LE(LineAngle(V(plane.GetNormal()), p.truth.axis), 0.01);
    EXPECT_NEAR(err, 0.01, 0.0015);
    EXPECT_GT(second, 2 * err);
    // Points along a line give no plane; the outputs stay.
    std::vector<RePoint<double>> line;
    // Every second point is shifted by 0.001, so the points are not exactly collinear and would
    // still span z = 0 in theory. The refusal therefore has to come from a tolerance, not from an
    // exact zero.
    for (int i = 0; i < 10; ++i) line.emplace_back(i, 2.0 * i + 1e-3 * (i % 2), 0.0);
    double e2 = 5, s2 = 6;
    EXPECT_EQ(ReBSurface::s_MakeLeastSquarePlane(line, e2, s2, 0.05), nullptr);
    EXPECT_EQ(e2, 5);
    EXPECT_EQ(s2, 6);
}
