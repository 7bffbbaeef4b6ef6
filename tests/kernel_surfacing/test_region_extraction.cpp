// The surfaces of regions without the add-in: the automatic run finds a
// generated plane and cylinder as their kinds (radius and normal against the
// generated ones) and leaves a shape no kind fits listed with a reason; a
// stopped run makes nothing; the fit of one kind is refused for inputs it
// cannot take, leaving the mesh as it was; a free-form fit is the same for
// one thread and several.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "SweptShapes.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/RegionSurfaceExtraction.h"

namespace {

using swept::Vec3;

// A mesh and one region of all its faces.
struct WholeRegion {
    ReMesh mesh;
    std::unique_ptr<ReSubMesh> region;

    WholeRegion(int nu, int nv, const std::function<Vec3(double, double)>& shape, double noise)
    {
        swept::GridMesh(mesh, nu, nv, false, shape, noise);
        std::vector<int> all(static_cast<size_t>(mesh.GetNumOfFaces()));
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) all[static_cast<size_t>(f)] = f;
        region = std::make_unique<ReSubMesh>(all, &mesh);
        region->ConstructTopology();
    }
};

Vec3 Flat(double u, double v) { return Vec3(30 * u, 20 * v, 5.0); }

Vec3 Cylinder(double u, double v)
{
    const double a = 2.2 * u;
    return Vec3(12.0 * std::cos(a), 12.0 * std::sin(a), 40.0 * v);
}

Vec3 Dome(double u, double v)
{
    const double x = 40.0 * u - 20.0, y = 40.0 * v - 20.0;
    return Vec3(x, y, 3.0 * std::sin(x / 5.0) * std::cos(y / 4.0) + 0.01 * x * y);
}

std::vector<float> Coordinates(const ReMesh& m)
{
    std::vector<float> xyz;
    for (int i = 0; i < m.GetNumOfVertices(); ++i) {
        const ReVertex& v = m.GetVertexAt(i);
        xyz.insert(xyz.end(), {v.X(), v.Y(), v.Z()});
    }
    return xyz;
}

}  // namespace

TEST(RegionSurfaceExtraction, AutomaticRunFindsThePlaneAndTheCylinder)
{
    WholeRegion plane(20, 20, Flat, 0.05), cylinder(60, 20, Cylinder, 0.05);
    const std::vector<ReSubMesh*> regions{plane.region.get(), cylinder.region.get()};
    const std::vector<float> before = Coordinates(cylinder.mesh);
    ReRegionExtractionParams params;
    const ReRegionExtractionResult r = ExtractRegionSurfaces(regions, params);
    ASSERT_TRUE(r.IsDone()) << r.reason;
    ASSERT_EQ(r.quadrics.size(), 2u);
    EXPECT_TRUE(r.others.empty());
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.quadrics[0].region, plane.region.get());
    EXPECT_EQ(r.quadrics[1].region, cylinder.region.get());

    const auto* p = dynamic_cast<const ReQuadricPlane*>(r.quadrics[0].made.surface.get());
    ASSERT_NE(p, nullptr);
    EXPECT_GT(std::abs(p->GetNormal().Z()), std::cos(0.5 * swept::kPi / 180.0));
    const auto* c = dynamic_cast<const ReQuadricCylinder*>(r.quadrics[1].made.surface.get());
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->m_dRadius, 12.0, 0.15);
    EXPECT_EQ(c->m_pSourceRegion, cylinder.region.get());
    EXPECT_EQ(Coordinates(cylinder.mesh), before);
}

// A stop before the run makes nothing; a region without faces is listed
// with its reason.
TEST(RegionSurfaceExtraction, StopAndEmptyRegions)
{
    WholeRegion plane(20, 20, Flat, 0.05);
    ReRegionExtractionParams stopped;
    stopped.progress.RequestStop();
    const ReRegionExtractionResult s = ExtractRegionSurfaces({plane.region.get()}, stopped);
    EXPECT_TRUE(s.IsStopped());
    EXPECT_TRUE(s.quadrics.empty() && s.others.empty() && s.failed.empty());

    ReSubMesh empty(std::vector<int>{}, &plane.mesh);
    const ReRegionExtractionResult e = ExtractRegionSurfaces({&empty});
    ASSERT_TRUE(e.IsDone()) << e.reason;
    ASSERT_EQ(e.failed.size(), 1u);
    EXPECT_EQ(e.failed[0].region, &empty);
    EXPECT_FALSE(e.failed[0].reason.empty());
}

TEST(RegionSurfaceExtraction, OneKindIsRefusedForWhatItCannotTake)
{
    WholeRegion flat(20, 20, Flat, 0.05);
    const std::vector<float> before = Coordinates(flat.mesh);
    ReQuadricPlane notAMesh;
    struct Case {
        const char* what;
        const ReEntity* source;
        ObjectType kind;
    };
    const Case cases[] = {
        {"a surface as source", &notAMesh, OT_QUADRICPLANE},
        {"a kind not made", &flat.mesh, OT_POINTCLOUD},
        {"a flat mesh as sphere", &flat.mesh, OT_QUADRICSPHERE},
        {"a flat region as cylinder", flat.region.get(), OT_QUADRICCYLINDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReSurfaceOfKindResult r = ExtractSurfaceOfKind(*c.source, c.kind);
        EXPECT_TRUE(r.IsRefused());
        EXPECT_FALSE(r.reason.empty());
        EXPECT_EQ(r.made.surface, nullptr);
    }
    EXPECT_EQ(Coordinates(flat.mesh), before);
    const ReSurfaceOfKindResult plane = ExtractSurfaceOfKind(flat.mesh, OT_QUADRICPLANE);
    ASSERT_TRUE(plane.IsDone()) << plane.reason;
    EXPECT_NE(dynamic_cast<const ReQuadricPlane*>(plane.made.surface.get()), nullptr);
    EXPECT_EQ(FindSurfaceKindFitter(OT_POINTCLOUD), nullptr);
    ASSERT_NE(FindSurfaceKindFitter(OT_QUADRICCONE), nullptr);
    EXPECT_TRUE(FindSurfaceKindFitter(OT_QUADRICCONE)->fromPoints);
    EXPECT_FALSE(FindSurfaceKindFitter(OT_BSURFACE)->fromPoints);
}

// The free-form fit and its figures: close to the scan (mean below the
// largest distance, both within a few noise widths), the same for one
// thread and four.
TEST(RegionSurfaceExtraction, FreeformIsTheSameForAnyThreadCount)
{
    WholeRegion dome(60, 60, Dome, 0.01);
    ReRegionExtractionParams one, four;
    one.threads = 1;
    four.threads = 4;
    one.dFreeformTolerance = four.dFreeformTolerance = 0.02;
    const ReSurfaceOfKindResult a = ExtractSurfaceOfKind(*dome.region, OT_BSURFACE, one);
    const ReSurfaceOfKindResult b = ExtractSurfaceOfKind(*dome.region, OT_BSURFACE, four);
    ASSERT_TRUE(a.IsDone()) << a.reason;
    ASSERT_TRUE(b.IsDone()) << b.reason;
    EXPECT_GT(a.made.first, 0.0);
    EXPECT_LE(a.made.first, a.made.second);
    EXPECT_LT(a.made.second, 0.2);
    EXPECT_EQ(a.made.tolerance, 0.02);
    const auto* sa = dynamic_cast<const ReBSurface*>(a.made.surface.get());
    const auto* sb = dynamic_cast<const ReBSurface*>(b.made.surface.get());
    ASSERT_TRUE(sa && sb);
    ASSERT_EQ(sa->GetNumOfCtrlPnts_U(), sb->GetNumOfCtrlPnts_U());
    ASSERT_EQ(sa->GetNumOfCtrlPnts_V(), sb->GetNumOfCtrlPnts_V());
    for (int i = 0; i < sa->GetNumOfCtrlPnts_U(); ++i)
        for (int j = 0; j < sa->GetNumOfCtrlPnts_V(); ++j) {
            const ReCPoint& p = sa->GetCtrlPntAt(i, j);
            const ReCPoint& q = sb->GetCtrlPntAt(i, j);
            EXPECT_EQ(p.m_x, q.m_x);
            EXPECT_EQ(p.m_y, q.m_y);
            EXPECT_EQ(p.m_z, q.m_z);
            EXPECT_EQ(p.m_w, q.m_w);
        }
    EXPECT_EQ(a.made.first, b.made.first);
    EXPECT_EQ(a.made.second, b.made.second);
}

// A thin strip bent by a degree across its middle, scanned with noise: its
// points lie on a nearly flat cone whose apex is the bend, but the region
// is a thin line through the apex.  It is not given that cone, whose piece
// over the strip would be a fan about the apex ten times the strip's area.
TEST(RegionSurfaceExtraction, AStripBentAtOnePointIsNoCone)
{
    const double bend = 1.0 * swept::kPi / 180;
    WholeRegion strip(
        80, 6,
        [&](double u, double v) {
            const double x = 40.0 * u - 20.0;
            return Vec3(x, 3.0 * v - 1.5, std::abs(x) * std::tan(bend));
        },
        0.01);
    ReRegionExtractionParams params;
    const ReRegionExtractionResult r = ExtractRegionSurfaces({strip.region.get()}, params);
    ASSERT_TRUE(r.IsDone()) << r.reason;
    ObjectType kind = OT_UNKNOWN;
    for (const auto& q : r.quadrics) kind = q.made.kind;
    for (const auto& o : r.others) kind = o.made.kind;
    EXPECT_NE(kind, OT_UNKNOWN);
    EXPECT_NE(kind, OT_QUADRICCONE);
}

