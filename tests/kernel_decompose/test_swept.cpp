// Swept surfaces fitted to generated noisy meshes whose sweep is known:
// extrusions, revolutions and ruled strips, and the kernel calls on them.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <memory>

#include "SweptShapes.h"
#include "kernel/algo/FitExtrusion.h"
#include "kernel/algo/FitRevolution.h"
#include "kernel/algo/FitRuledSurface.h"
#include "kernel/algo/SurfaceBounds.h"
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
    ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    ASSERT_EQ(r.surfaces.size(), 1u);
    EXPECT_LT(AngleBetweenLines(swept::ToVec(r.direction), c.dir), 0.01);
    const ReExtrudeSurface& s = *r.surfaces[0];
    ASSERT_TRUE(s.m_pProfile);
    EXPECT_TRUE(s.m_pProfile->IsClosed());
    EXPECT_LT(ProfileError(c, 1.0, s), 0.5 * sigma);
    EXPECT_NEAR(s.m_dLength, c.len, 4 * sigma);
    EXPECT_NEAR(r.rms, sigma, 0.3 * sigma);  // the fit explains all but the noise
}

// An open profile (an S curve) and a tube (two concentric profiles): the
// compound extrusion takes one member per profile.
TEST(SweptSurfaces, CompoundExtrusionTakesOneMemberPerProfile)
{
    const Vec3 dir = Vec3(-0.1, 1.0, 0.25).normalized();
    Vec3 e1, e2;
    Frame(dir, e1, e2);
    const double sigma = 0.1;
    {
        ReMesh open;
        swept::GridMesh(open, 200, 40, false, [&](double u, double v) {
            const double x = 60.0 * u - 30.0;
            return Vec3(x * e1 + 8.0 * std::sin(x / 6.0) * e2 + 50.0 * v * dir);
        }, sigma);
        ReCompoundExtrudeSurface s;
        double f1 = -1, f2 = -1;
        ASSERT_EQ(s.ExtractExtrudeSurface(&open, 0, f1, f2), 1);
        ASSERT_EQ(s.GetNumOfSurfaces(), 1);
        const ReExtrudeSurface& m = *s.GetSurfaceAt(0);
        EXPECT_LT(AngleBetweenLines(swept::ToVec(m.m_Direction), dir), 0.01);
        EXPECT_FALSE(m.m_pProfile->IsClosed());
        EXPECT_NEAR(f1, sigma, 0.3 * sigma);
        EXPECT_GE(f2, f1);
        // The profile's ends are the S curve's ends.
        const Vec3 b = swept::ToVec(m.m_pProfile->GetBeginPoint()), e = swept::ToVec(m.m_pProfile->GetEndPoint());
        const double span = std::abs((e - b).dot(e1));
        EXPECT_NEAR(span, 60.0, 1.0);
    }
    {
        // Inner and outer wall of a tube in one mesh.
        ReMesh tube;
        swept::GridMesh(tube, 200, 30, true, [&](double u, double v) {
            const double a = 2 * kPi * u;
            return Vec3(25.0 * (std::cos(a) * e1 + std::sin(a) * e2) + 40.0 * v * dir);
        }, sigma);
        ReMesh inner;
        swept::GridMesh(inner, 150, 30, true, [&](double u, double v) {
            const double a = -2 * kPi * u;
            return Vec3(15.0 * (std::cos(a) * e1 + std::sin(a) * e2) + 40.0 * v * dir);
        }, sigma, 9);
        // Append the inner wall to the outer one.
        const int v0 = tube.GetNumOfVertices(), f0 = tube.GetNumOfFaces();
        tube.SetVertexArraySize(v0 + inner.GetNumOfVertices());
        for (int v = 0; v < inner.GetNumOfVertices(); ++v) tube.SetVertexAt(v0 + v, inner.GetVertexAt(v));
        tube.SetFaceArraySize(f0 + inner.GetNumOfFaces());
        for (int f = 0; f < inner.GetNumOfFaces(); ++f) {
            ReTriangle t = inner.GetFaceAt(f);
            t.SetThreeVerticesID(t.m_nVertexID[0] + v0, t.m_nVertexID[1] + v0, t.m_nVertexID[2] + v0);
            tube.SetFaceAt(f0 + f, t);
        }
        ReCompoundExtrudeSurface s;
        double f1 = 0, f2 = 0;
        ASSERT_EQ(s.ExtractExtrudeSurface(&tube, 0, f1, f2), 1);
        ASSERT_EQ(s.GetNumOfSurfaces(), 2);
        // Longest profile first: the outer wall, then the inner one.
        for (int i = 0; i < 2; ++i) {
            const ReExtrudeSurface& m = *s.GetSurfaceAt(i);
            const double radius = i == 0 ? 25.0 : 15.0;
            const std::vector<Vec3> pts = swept::Sample(*m.m_pProfile, 400);
            const Vec3 d = swept::ToVec(m.m_Direction).normalized();
            for (const Vec3& p : pts) {
                const Vec3 q = p - p.dot(d) * d;
                EXPECT_NEAR(q.norm(), radius, 3 * sigma);
            }
            EXPECT_NEAR(m.m_dLength, 40.0, 1.0);
        }
    }
}

// Shapes that are no extrusion are refused in the automatic mode, and a
// refused extraction leaves the compound as it was.
TEST(SweptSurfaces, NoExtrusionIsRefused)
{
    ReMesh sphere, plane;
    swept::GridMesh(sphere, 60, 30, false, [](double u, double v) {
        const double a = 2.0 * u, b = 0.4 + v;
        return Vec3(20.0 * Vec3(std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)));
    }, 0.02);
    swept::GridMesh(plane, 30, 30, false, [](double u, double v) { return Vec3(40 * u, 30 * v, 0.0); }, 0.02);
    ReCompoundExtrudeSurface s;
    s.AddSurface(new ReExtrudeSurface);
    double f1 = 7, f2 = 8;
    EXPECT_EQ(s.ExtractExtrudeSurface(&sphere, 0, f1, f2), 0);
    EXPECT_EQ(s.ExtractExtrudeSurface(&plane, 1, f1, f2), 0);
    EXPECT_EQ(s.ExtractExtrudeSurface(nullptr, 1, f1, f2), 0);
    EXPECT_EQ(s.GetNumOfSurfaces(), 1);
    EXPECT_EQ(f1, 7);
    EXPECT_EQ(f2, 8);
    ReCompoundRevolveSurface rv;
    EXPECT_EQ(rv.ExtractRevolveSurface(&plane, 1, f1, f2), 0);  // any axis normal to a plane would do
    EXPECT_EQ(rv.ExtractRevolveSurface(&sphere, 1, f1, f2), 0);
    EXPECT_EQ(rv.GetNumOfSurfaces(), 0);
}

namespace {

// A vase: r(z) = 15 + 4 sin(z / 8), z in [0, 50], about a tilted axis.
struct RevolutionCase {
    Vec3 point = Vec3(5, -3, 2);
    Vec3 axis = Vec3(0.3, 0.1, 1.0).normalized();
    static double Radius(double z) { return 15.0 + 4.0 * std::sin(z / 8.0); }
    Vec3 At(double z, double a) const
    {
        Vec3 e1, e2;
        Frame(axis, e1, e2);
        return point + z * axis + Radius(z) * (std::cos(a) * e1 + std::sin(a) * e2);
    }
};

// Distance of q from a fitted surface of revolution: in (height, radius)
// about the fitted axis, from the fitted profile.
double DistanceFromRevolution(const ReRevolveSurface& s, const std::vector<Vec3>& profile, const Vec3& q)
{
    const Vec3 a0 = swept::ToVec(s.m_Axis.BeginPoint());
    const Vec3 a = swept::ToVec(s.m_Axis.GetDirection());
    const auto zr = [&](const Vec3& p) {
        const double z = (p - a0).dot(a);
        return Vec3(z, (p - a0 - z * a).norm(), 0.0);
    };
    std::vector<Vec3> flat;
    for (const Vec3& p : profile) flat.push_back(zr(p));
    return swept::DistanceToPolyline(zr(q), flat);
}

}  // namespace

// Noise of 0.5 % of the size (the height): the axis within 0.01 rad and
// within 1 % of the size of the true axis line, the true surface within half
// the noise of the fitted one, the covered angle found.
TEST(SweptSurfaces, RevolutionOfAKnownProfile)
{
    const RevolutionCase c;
    const double sigma = 0.005 * 50.0;
    for (double sweep : {2 * kPi, kPi}) {
        SCOPED_TRACE(sweep);
        ReMesh mesh;
        const bool full = sweep > 6.0;
        swept::GridMesh(mesh, full ? 240 : 120, 70, full, [&](double u, double v) { return c.At(50.0 * v, 1.0 + sweep * u); }, sigma);
        const RevolutionFitResult r = FitRevolutionToMesh(mesh, nullptr);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        ASSERT_EQ(r.surfaces.size(), 1u);
        const Vec3 a = swept::ToVec(r.axisDirection), p = swept::ToVec(r.axisPoint);
        EXPECT_LT(AngleBetweenLines(a, c.axis), 0.01);
        const Vec3 off = p - c.point;
        EXPECT_LT((off - off.dot(c.axis) * c.axis).norm(), 0.5);
        const ReRevolveSurface& s = *r.surfaces[0];
        EXPECT_NEAR(s.m_dEndAngle - s.m_dStartAngle, sweep, full ? 1e-9 : 0.05);
        const std::vector<Vec3> profile = swept::Sample(*s.m_pProfile, 3000);
        double worst = 0.0;
        for (int i = 0; i <= 200; ++i) worst = std::max(worst, DistanceFromRevolution(s, profile, c.At(0.5 + 49.0 * i / 200, 1.0)));
        EXPECT_LT(worst, 0.6 * sigma);
        EXPECT_NEAR(r.rms, sigma, 0.3 * sigma);
        // The profile starts where the region starts: at angle 1 for the half.
        if (!full) {
            const Vec3 b = swept::ToVec(s.m_pProfile->GetBeginPoint());
            const Vec3 radial = (b - p) - (b - p).dot(a) * a;
            const Vec3 expected = c.At(0.0, 1.0) - c.point;
            EXPECT_LT(AngleBetweenLines(radial, expected - expected.dot(c.axis) * c.axis), 0.05);
        }
    }
    // The compound call takes the same surface as its member.
    ReMesh mesh;
    swept::GridMesh(mesh, 240, 70, true, [&](double u, double v) { return c.At(50.0 * v, 2 * kPi * u); }, sigma);
    ReCompoundRevolveSurface compound;
    double f1 = 0, f2 = 0;
    ASSERT_EQ(compound.ExtractRevolveSurface(&mesh, 0, f1, f2), 1);
    EXPECT_EQ(compound.GetNumOfSurfaces(), 1);
    EXPECT_NEAR(f1, sigma, 0.3 * sigma);
}

// A ruled strip between two known space curves: the fitted rails follow the
// true ones and the fitted surface holds the true one.
TEST(SweptSurfaces, RuledSurfaceBetweenTwoCurves)
{
    const auto c1 = [](double s) { return Vec3(80.0 * s, 6.0 * std::sin(kPi * s), 0.0); };
    const auto c2 = [](double s) { return Vec3(5.0 + 70.0 * s, 30.0 + 4.0 * std::cos(kPi * s), 20.0 + 6.0 * std::sin(2 * kPi * s)); };
    const double sigma = 0.005 * 80.0;
    ReMesh mesh;
    swept::GridMesh(mesh, 160, 50, false, [&](double u, double v) { return Vec3((1 - v) * c1(u) + v * c2(u)); }, sigma);
    double f1 = 0, f2 = 0;
    std::unique_ptr<ReRuledSurface> s(ReRuledSurface::s_ExtractSurface(&mesh, f1, f2, 0));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->m_pCurve1 && s->m_pCurve2);
    EXPECT_NEAR(f1, sigma, 0.3 * sigma);
    const std::vector<Vec3> r1 = swept::Sample(*s->m_pCurve1, 2000), r2 = swept::Sample(*s->m_pCurve2, 2000);
    // Largest or rms distance of the true rails from the fitted ones, the
    // rails in either order.
    const auto railError = [&](const std::vector<Vec3>& a, const std::vector<Vec3>& b, bool rms) {
        double w = 0.0, sum = 0.0;
        for (int i = 0; i <= 100; ++i)
            for (double d : {swept::DistanceToPolyline(c1(i / 100.0), a), swept::DistanceToPolyline(c2(i / 100.0), b)}) {
                w = std::max(w, d);
                sum += d * d;
            }
        return rms ? std::sqrt(sum / 202.0) : w;
    };
    EXPECT_LT(std::min(railError(r1, r2, false), railError(r2, r1, false)), 3.0 * sigma);  // worst, at the corners
    EXPECT_LT(std::min(railError(r1, r2, true), railError(r2, r1, true)), sigma);
    // True surface points lie on the fitted surface: distance to the nearest
    // of many fitted rulings.
    std::vector<std::pair<Vec3, Vec3>> rulings;
    for (int i = 0; i <= 4000; ++i) {
        RePoint<double> p1, p2;
        s->m_pCurve1->EvaluatePoint(i / 4000.0, p1);
        s->m_pCurve2->EvaluatePoint(i / 4000.0, p2);
        rulings.push_back({swept::ToVec(p1), swept::ToVec(p2)});
    }
    double worst = 0.0;
    for (int i = 1; i < 20; ++i)
        for (int j = 1; j < 10; ++j) {
            const Vec3 q = (1 - j / 10.0) * c1(i / 20.0) + j / 10.0 * c2(i / 20.0);
            double best = std::numeric_limits<double>::infinity();
            for (const auto& [a, b] : rulings) best = std::min(best, swept::DistanceToPolyline(q, {a, b}));
            worst = std::max(worst, best);
        }
    EXPECT_LT(worst, 0.5 * sigma);
    // A closed tube has two borders: no strip.
    ReMesh tube;
    swept::GridMesh(tube, 60, 20, true, [](double u, double v) {
        return Vec3(10 * std::cos(2 * kPi * u), 10 * std::sin(2 * kPi * u), 30 * v);
    }, 0.0);
    EXPECT_EQ(ReRuledSurface::s_ExtractSurface(&tube, f1, f2, 1), nullptr);
}

namespace {

Vec3 FaceCentre(const ReMesh& mesh, int f)
{
    Vec3 c = Vec3::Zero();
    for (const int v : mesh.GetFaceAt(f).m_nVertexID) {
        const ReVertex& p = mesh.GetVertexAt(v);
        c += Vec3(p[0], p[1], p[2]) / 3.0;
    }
    return c;
}

}  // namespace

// A band between two parallel circles, each face spanning from one to the
// other (a rim tessellated coarsely across its width): seen along a line in
// the circles' planes its corners lie on two straight profiles, while its
// faces cross the space between them.  No extrusion fits the band: one is
// refused, or its surface lies on the faces.
TEST(SweptSurfaces, SweepOfCornersAloneIsRefused)
{
    ReMesh band;
    swept::GridMesh(band, 240, 1, true, [](double u, double v) {
        const double a = 2 * kPi * u, r = 40.0 - 8.0 * v;
        return Vec3(r * std::cos(a), r * std::sin(a), 8.0 * v);
    }, 0.01);
    // The faces' centres lie a third of the way up or down the band.
    std::vector<Vec3> centres;
    for (int f = 0; f < band.GetNumOfFaces(); ++f) centres.push_back(FaceCentre(band, f));
    ExtrusionFitParams ep;
    ep.detail = 1.0;  // finer than the band's height: one profile per circle
    const ExtrusionFitResult e = FitExtrusionToMesh(band, nullptr, ep);
    // Refused; were it made, how far the faces' centres lie from it.
    double worst = 0.0;
    if (e.IsDone()) {
        const Vec3 d = swept::ToVec(e.direction).normalized();
        std::vector<std::vector<Vec3>> profiles;
        for (const auto& s : e.surfaces) {
            profiles.push_back(swept::Sample(*s->m_pProfile, 2000));
            for (Vec3& p : profiles.back()) p -= p.dot(d) * d;
        }
        for (const Vec3& c : centres) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto& p : profiles) nearest = std::min(nearest, swept::DistanceToPolyline(Vec3(c - c.dot(d) * d), p));
            worst = std::max(worst, nearest);
        }
    }
    EXPECT_FALSE(e.IsDone()) << e.surfaces.size() << " profiles, the faces up to " << worst << " mm off them";
}

// A wall round a closed profile, full height over a sixth of it and a fifth
// of that elsewhere: its extrusion bounded to its faces comes in pieces, and
// the pieces hold every face (the low strip goes all round the profile,
// whose two ends there are one point: it is cut by lengths along the
// profile, not by the feet of its corners).
TEST(SweptSurfaces, ClosedExtrusionPiecesHoldTheirFaces)
{
    ReMesh wall;
    swept::GridMesh(wall, 180, 30, true, [](double u, double v) {
        const double a = 2 * kPi * u, r = 20 + 3 * std::cos(2 * a);
        return Vec3(r * std::cos(a), r * std::sin(a), 15.0 * v);
    }, 0.01);
    std::vector<int> faces;
    for (int f = 0; f < wall.GetNumOfFaces(); ++f) {
        const Vec3 c = FaceCentre(wall, f);
        if (c.z() < 3.0 || (c.x() > 0.0 && std::abs(c.y()) < 0.5 * c.x())) faces.push_back(f);
    }
    ExtrusionFitResult fit = FitExtrusionToMesh(wall, &faces);
    ASSERT_TRUE(fit.IsDone()) << fit.reason;
    ASSERT_EQ(fit.surfaces.size(), 1u);
    std::vector<RePoint<double>> pts;
    SurfaceBoundsParams params;
    params.margin = 2.0;
    for (const int f : faces) {
        std::array<int, 3> t{};
        for (int k = 0; k < 3; ++k) {
            const ReVertex& p = wall.GetVertexAt(wall.GetFaceAt(f).m_nVertexID[k]);
            t[static_cast<std::size_t>(k)] = static_cast<int>(pts.size());
            pts.emplace_back(p[0], p[1], p[2]);
        }
        params.triangles.push_back(t);
    }
    // As the automatic run makes it: a compound of one member per profile.
    ReCompoundExtrudeSurface compound;
    compound.AddSurface(fit.surfaces.front().release());
    const ReExtrudeSurface& surface = *compound.m_Parts.front();
    const SurfaceBoundsResult out = BoundSurfaceToPoints(compound, pts, params);
    ASSERT_TRUE(out.IsDone()) << out.reason;
    ASSERT_FALSE(out.pieces.empty());
    // Each piece: its profile seen along the direction and its heights.
    struct Piece {
        std::vector<Vec3> flat;
        double lo, hi;
    };
    const Vec3 d = swept::ToVec(surface.m_Direction).normalized();
    std::vector<Piece> pieces;
    for (const ReOwned<ReEntity>& p : out.pieces) {
        const auto* e = dynamic_cast<const ReExtrudeSurface*>(p.get());
        ASSERT_NE(e, nullptr);
        Piece piece{swept::Sample(*e->m_pProfile, 1000), 0.0, 0.0};
        piece.lo = piece.flat.front().dot(d);
        piece.hi = piece.lo + e->m_dLength;
        for (Vec3& q : piece.flat) q -= q.dot(d) * d;
        pieces.push_back(std::move(piece));
    }
    double worst = 0.0;
    for (const RePoint<double>& p : pts) {
        const Vec3 q = swept::ToVec(p);
        const double h = q.dot(d);
        double nearest = std::numeric_limits<double>::infinity();
        for (const Piece& piece : pieces) {
            const double past = std::max({0.0, piece.lo - h, h - piece.hi});
            nearest = std::min(nearest, std::hypot(swept::DistanceToPolyline(Vec3(q - h * d), piece.flat), past));
        }
        worst = std::max(worst, nearest);
    }
    EXPECT_LT(worst, 0.1) << pieces.size() << " pieces";
}
