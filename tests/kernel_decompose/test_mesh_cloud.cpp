// Point clouds from mesh faces: the vertices a region uses with their
// normals, and an even spread of points over its area whatever the
// tessellation; threads, stops and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "SweptShapes.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/MeshToCloud.h"

namespace {

using swept::Vec3;

Vec3 At(const RePointCloudPoint& p)
{
    return {p.X(), p.Y(), p.Z()};
}

Vec3 Normal(const RePointCloudPoint& p)
{
    return {p.GetNormal()[0], p.GetNormal()[1], p.GetNormal()[2]};
}

void MakeMesh(ReMesh& m, const std::vector<Vec3>& pts, const std::vector<std::array<int, 3>>& tris)
{
    m.SetVertexArraySize(static_cast<int>(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) {
        ReVertex v(static_cast<float>(pts[i].x()), static_cast<float>(pts[i].y()), static_cast<float>(pts[i].z()));
        v.m_nID = static_cast<int>(i);
        m.SetVertexAt(static_cast<int>(i), v);
    }
    m.SetFaceArraySize(static_cast<int>(tris.size()));
    for (size_t k = 0; k < tris.size(); ++k) {
        ReTriangle t;
        t.m_nID = static_cast<int>(k);
        t.SetThreeVerticesID(tris[k][0], tris[k][1], tris[k][2]);
        m.SetFaceAt(static_cast<int>(k), t);
    }
    m.ReCalculateFaceNormal();
}

// A unit square in z = 0 cut unevenly: one long sliver across it and a
// fan of small triangles in one corner, all facing +z.
void UnevenSquare(ReMesh& m)
{
    std::vector<Vec3> pts = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    std::vector<std::array<int, 3>> tris = {{0, 1, 2}};  // half the square in one triangle
    // The other half (0, 2, 3) as a fan from corner 3 over many points of the diagonal.
    const int n = 40;
    for (int i = 0; i <= n; ++i) pts.push_back(Vec3(10, 10, 0) * (double(i) / n));
    for (int i = 0; i < n; ++i) tris.push_back({4 + i, 4 + i + 1, 3});  // counter-clockwise seen from +z
    MakeMesh(m, pts, tris);
}

}  // namespace

// Every vertex of the region's live faces once, with the area-weighted
// normal; other vertices, deleted faces and bad ids stay out.
TEST(MeshToCloud, VerticesOfTheRegionWithTheirNormals)
{
    // Two squares at right angles sharing the edge x = 0 (a roof edge), and a
    // far triangle outside the region.
    ReMesh m;
    MakeMesh(m,
             {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {50, 50, 50}, {51, 50, 50}, {50, 51, 50}},
             {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {6, 7, 8}});
    ReSubMesh region({0, 1, 2, 3, 3, 99, -1}, &m);
    std::unique_ptr<RePointCloud> cloud(region.ConvertToPointCloud());
    ASSERT_TRUE(cloud);
    ASSERT_EQ(cloud->GetNumOfPoints(), 6);
    const double s = std::sqrt(0.5);
    // Expected normals from the faces' windings: floor +z, wall +x; the shared
    // edge's vertices get the mean of the two sides.
    const Vec3 expected[6] = {{s, 0, s}, {s, 0, s}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR((At(cloud->GetPointAt(i)) - Vec3(m.GetVertexAt(i).X(), m.GetVertexAt(i).Y(), m.GetVertexAt(i).Z())).norm(), 0.0, 0.0);
        EXPECT_NEAR((Normal(cloud->GetPointAt(i)) - expected[i]).norm(), 0.0, 1e-6) << "vertex " << i;
    }

    // A deleted face drops the vertices only it used.
    m.GetFaceAt(3).SetDeleted(1);
    cloud.reset(region.ConvertToPointCloud());
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->GetNumOfPoints(), 5);

    // The whole mesh takes the far triangle too.
    std::unique_ptr<RePointCloud> all(m.ConvertToPointCloud());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->GetNumOfPoints(), 8);
}

// The uniform cloud covers an unevenly cut square evenly: the count is the
// target, every point lies on the square, each quarter holds its share, and
// the normals are the faces'.
TEST(MeshToCloud, UniformCloudIsEvenOverUnevenTriangles)
{
    ReMesh m;
    UnevenSquare(m);
    for (int target : {1, 7, 500, 2000}) {
        std::unique_ptr<RePointCloud> cloud(m.ConvertToUniformPointCloud(target));
        ASSERT_TRUE(cloud);
        EXPECT_NEAR(cloud->GetNumOfPoints(), target, 1) << target;
        int quarter[4] = {0, 0, 0, 0};
        for (int i = 0; i < cloud->GetNumOfPoints(); ++i) {
            const Vec3 p = At(cloud->GetPointAt(i));
            ASSERT_GE(p.x(), -1e-5);
            ASSERT_LE(p.x(), 10 + 1e-5);
            ASSERT_GE(p.y(), -1e-5);
            ASSERT_LE(p.y(), 10 + 1e-5);
            ASSERT_NEAR(p.z(), 0.0, 1e-6);
            ASSERT_NEAR((Normal(cloud->GetPointAt(i)) - Vec3(0, 0, 1)).norm(), 0.0, 1e-6);
            ++quarter[(p.x() < 5 ? 0 : 1) + (p.y() < 5 ? 0 : 2)];
        }
        if (target >= 500) {
            for (int q = 0; q < 4; ++q) EXPECT_NEAR(quarter[q], target / 4.0, 0.1 * target / 4.0) << target << " quarter " << q;
        }
    }
    // A spacing instead of a count: about area / spacing^2 points.
    MeshCloudParams params;
    params.mode = MeshCloudParams::Mode::Uniform;
    params.spacing = 0.5;
    const MeshCloudResult r = MeshToCloud(m, nullptr, params);
    ASSERT_TRUE(r.IsDone()) << r.reason;
    EXPECT_NEAR(r.cloud->GetNumOfPoints(), 400, 1);
}

// A coarse CAD-like cylinder (long facets): the vertex cloud holds only the
// facet edges, the uniform cloud fills the facets; every point lies between
// the chord and the cylinder, and a cylinder fitted to the uniform cloud
// finds the axis.
TEST(MeshToCloud, UniformCloudOfALongFacetedCylinder)
{
    ReMesh m;
    const double R = 10.0, Lz = 80.0;
    const int sides = 24;
    swept::GridMesh(m, sides, 1, true, [&](double u, double v) {
        return Vec3(R * std::cos(2 * swept::kPi * u), R * std::sin(2 * swept::kPi * u), Lz * v);
    }, 0.0);
    std::unique_ptr<RePointCloud> vertices(m.ConvertToPointCloud());
    std::unique_ptr<RePointCloud> uniform(m.ConvertToUniformPointCloud(3000));
    ASSERT_TRUE(vertices && uniform);
    EXPECT_EQ(vertices->GetNumOfPoints(), 2 * sides);
    EXPECT_NEAR(uniform->GetNumOfPoints(), 3000, 1);
    const double chord = R * std::cos(swept::kPi / sides);
    int lowHalf = 0;
    for (int i = 0; i < uniform->GetNumOfPoints(); ++i) {
        const Vec3 p = At(uniform->GetPointAt(i));
        const double r = std::hypot(p.x(), p.y());
        ASSERT_LE(r, R + 1e-4);
        ASSERT_GE(r, chord - 1e-4);
        lowHalf += p.z() < Lz / 2;
    }
    EXPECT_NEAR(lowHalf, 1500, 150);
    ReQuadricCylinder* cyl = nullptr;
    double err = 0;
    ASSERT_EQ(uniform->ExtractCylinder(cyl, err, 1), 1);
    std::unique_ptr<ReQuadricCylinder> own(cyl);
    const Vec3 axis = swept::ToVec(cyl->m_Axis).normalized();
    EXPECT_GT(std::abs(axis.z()), std::cos(0.1 * swept::kPi / 180));
    EXPECT_NEAR(cyl->m_dRadius, 0.5 * (R + chord), 0.5 * (R - chord) + 1e-3);
}

// The same points for one thread and for several.
TEST(MeshToCloud, OneThreadAndSeveralAgree)
{
    ReMesh m;
    swept::GridMesh(m, 300, 200, false, [](double u, double v) { return Vec3(100 * u, 60 * v, 5 * std::sin(6 * u)); }, 0.02);
    MeshCloudParams params;
    params.mode = MeshCloudParams::Mode::Uniform;
    params.targetPoints = 300000;
    params.threads = 1;
    const MeshCloudResult one = MeshToCloud(m, nullptr, params);
    params.threads = 4;
    const MeshCloudResult four = MeshToCloud(m, nullptr, params);
    ASSERT_TRUE(one.IsDone() && four.IsDone());
    ASSERT_EQ(one.cloud->GetNumOfPoints(), four.cloud->GetNumOfPoints());
    for (int i = 0; i < one.cloud->GetNumOfPoints(); ++i)
        ASSERT_EQ((At(one.cloud->GetPointAt(i)) - At(four.cloud->GetPointAt(i))).norm(), 0.0) << i;
}

// Refusals and a stop make no cloud and leave the mesh as it was.
TEST(MeshToCloud, RefusalsAndStop)
{
    ReMesh m;
    UnevenSquare(m);
    const ReMesh before(m);
    const auto same = [&] {
        for (int v = 0; v < m.GetNumOfVertices(); ++v)
            if (m.GetVertexAt(v).X() != before.GetVertexAt(v).X() || m.GetVertexAt(v).Y() != before.GetVertexAt(v).Y())
                return false;
        return m.GetNumOfFaces() == before.GetNumOfFaces();
    };
    struct Case {
        const char* what;
        std::vector<int> faces;
        MeshCloudParams::Mode mode;
        double spacing;
        int target;
    };
    const Case cases[] = {
        {"no faces", {}, MeshCloudParams::Mode::Vertices, 0, 100},
        {"only bad ids", {-3, 1000}, MeshCloudParams::Mode::Uniform, 0, 100},
        {"no points asked", {0}, MeshCloudParams::Mode::Uniform, 0, 0},
        {"spacing too small", {0}, MeshCloudParams::Mode::Uniform, 1e-6, 100},
    };
    for (const Case& c : cases) {
        MeshCloudParams params;
        params.mode = c.mode;
        params.spacing = c.spacing;
        params.targetPoints = c.target;
        const MeshCloudResult r = MeshToCloud(m, &c.faces, params);
        EXPECT_TRUE(r.IsRefused()) << c.what;
        EXPECT_FALSE(r.reason.empty()) << c.what;
        EXPECT_FALSE(r.cloud) << c.what;
    }
    // Faces of no area (all corners on a line).
    ReMesh flat;
    MakeMesh(flat, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}});
    EXPECT_EQ(std::unique_ptr<RePointCloud>(flat.ConvertToUniformPointCloud()), nullptr);
    // Without a parent mesh.
    ReSubMesh orphan({0, 1}, nullptr);
    EXPECT_EQ(std::unique_ptr<RePointCloud>(orphan.ConvertToPointCloud()), nullptr);
    EXPECT_EQ(std::unique_ptr<RePointCloud>(orphan.ConvertToUniformPointCloud()), nullptr);

    for (auto mode : {MeshCloudParams::Mode::Vertices, MeshCloudParams::Mode::Uniform}) {
        MeshCloudParams params;
        params.mode = mode;
        params.progress.RequestStop();
        const MeshCloudResult r = MeshToCloud(m, nullptr, params);
        EXPECT_TRUE(r.IsStopped());
        EXPECT_FALSE(r.cloud);
    }
    EXPECT_TRUE(same());
}
