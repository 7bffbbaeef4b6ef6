// Reconstruction of points sampled on a sphere and a torus: a closed,
// manifold, outward mesh of the right genus through the points.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/MeshReconstruct.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// n points uniformly at random on the sphere of radius r (area-uniform).
void SpherePoints(RePointCloud& cloud, int n, double r)
{
    std::mt19937 rng(4);
    std::normal_distribution<double> g;
    cloud.SetNumOfPoints(n);
    for (int i = 0; i < n; ++i) {
        double x = g(rng), y = g(rng), z = g(rng);
        const double l = std::sqrt(x * x + y * y + z * z) / r;
        cloud.SetPointAt(i, RePointCloudPoint(float(x / l), float(y / l), float(z / l)));
    }
}

// n points at random on the torus of radii R (centre circle) and r (tube),
// area-uniform (rejection on the tube angle).
void TorusPoints(RePointCloud& cloud, int n, double R, double r)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0, 1);
    cloud.SetNumOfPoints(n);
    for (int i = 0; i < n;) {
        const double a = 2 * kPi * u(rng), b = 2 * kPi * u(rng);
        if (u(rng) * (R + r) > R + r * std::cos(b)) continue;
        const double w = R + r * std::cos(b);
        cloud.SetPointAt(i++, RePointCloudPoint(float(w * std::cos(a)), float(w * std::sin(a)), float(r * std::sin(b))));
    }
}

// Three overlapping grid-sampled patches of one wavy sheet, as the points of
// scans merged for reconstruction: open, with seams where the grids cross.
void OverlappingSheetPoints(RePointCloud& cloud)
{
    const double offsets[3][2] = {{0.0, 0.0}, {0.37, 0.11}, {0.73, 0.29}};
    for (const auto& o : offsets)
        for (int i = 0; i < 24; ++i)
            for (int j = 0; j < 24; ++j) {
                const double x = o[0] + i * 0.05, y = o[1] + j * 0.05;
                cloud.AddPoint(RePointCloudPoint(float(x), float(y), float(0.1 * std::sin(3 * x) * std::cos(2 * y))));
            }
}

// The faces as they are stored: corners in order, then the normal.
std::vector<std::array<float, 6>> FaceRecords(const ReMesh& mesh)
{
    std::vector<std::array<float, 6>> faces;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        faces.push_back({float(t.m_nVertexID[0]), float(t.m_nVertexID[1]), float(t.m_nVertexID[2]), t.GetNormal()[0],
                         t.GetNormal()[1], t.GetNormal()[2]});
    }
    return faces;
}

// Closed, two faces on every edge, consistently oriented; returns V - E + F.
int CheckClosedManifold(ReMesh& mesh)
{
    EXPECT_TRUE(mesh.IsClosed());
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) EXPECT_EQ(mesh.LiveFaceCountOf(e), 2) << "edge " << e;
    EXPECT_TRUE(mesh.IsNormalConsist());
    return mesh.GetNumOfVertices() - mesh.GetNumOfEdges() + mesh.GetNumOfFaces();
}

}  // namespace

TEST(MeshReconstruct, SphereIsClosedOutwardAndOnTheSphere)
{
    RePointCloud cloud;
    SpherePoints(cloud, 20000, 2.0);
    ReMesh mesh;
    const ReReconstructResult r = ReconstructMesh(cloud, mesh);
    ASSERT_EQ(r.status, ReReconstructResult::Status::Done) << r.reason;
    EXPECT_TRUE(r.bClosed);
    EXPECT_EQ(CheckClosedManifold(mesh), 2);
    EXPECT_EQ(r.nVertices + r.nUnusedPoints, 20000);
    EXPECT_LT(r.nUnusedPoints, 20);
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        EXPECT_NEAR(std::sqrt(p.X() * p.X() + p.Y() * p.Y() + p.Z() * p.Z()), 2.0, 0.02);
    }
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
        const ReVector<float> n = t.GetNormal();
        EXPECT_GT(n[0] * a.X() + n[1] * a.Y() + n[2] * a.Z(), 0.0f) << "face " << f;
    }
}

TEST(MeshReconstruct, TorusIsClosedWithOneHandle)
{
    RePointCloud cloud;
    TorusPoints(cloud, 30000, 3.0, 1.0);
    ReMesh mesh;
    const ReReconstructResult r = ReconstructMesh(cloud, mesh);
    ASSERT_EQ(r.status, ReReconstructResult::Status::Done) << r.reason;
    EXPECT_TRUE(r.bClosed);
    EXPECT_EQ(CheckClosedManifold(mesh), 0);
    // Every vertex on the torus (within 1 % of the tube radius), every
    // normal away from the tube's centre circle.
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        const double w = std::sqrt(p.X() * p.X() + p.Y() * p.Y()) - 3.0;
        EXPECT_NEAR(std::sqrt(w * w + p.Z() * p.Z()), 1.0, 0.01);
    }
    int inward = 0;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
        const double l = std::sqrt(a.X() * a.X() + a.Y() * a.Y());
        const double c[3] = {a.X() - 3.0 * a.X() / l, a.Y() - 3.0 * a.Y() / l, a.Z()};
        const ReVector<float> n = t.GetNormal();
        inward += n[0] * c[0] + n[1] * c[1] + n[2] * c[2] <= 0 ? 1 : 0;
    }
    EXPECT_EQ(inward, 0);
}

TEST(MeshReconstruct, RefusesAndStopsWithoutTouchingTheMesh)
{
    RePointCloud few;
    SpherePoints(few, 3, 1.0);
    ReMesh mesh;
    EXPECT_EQ(ReconstructMesh(few, mesh).status, ReReconstructResult::Status::Refused);

    RePointCloud cloud;
    SpherePoints(cloud, 20000, 1.0);
    // Deleted points are left out.
    for (int i = 0; i < 10000; ++i) cloud.GetPointAt(i).SetDeleted(1);
    cloud.UpdateAfterDeletion();
    ReReconstructParams stop;
    stop.progress.RequestStop();
    EXPECT_EQ(ReconstructMesh(cloud, mesh, stop).status, ReReconstructResult::Status::Stopped);
    EXPECT_EQ(mesh.GetNumOfFaces(), 0);

    // Stopped from another thread's flag while the front grows.
    static ReCancelFlag flag;
    flag = 0;
    static int reports;
    reports = 0;
    ReReconstructParams cancel;
    cancel.progress = ReProgress([](int, const std::wstring&) {
        if (++reports == 1) flag = 1;  // set right after the start
        return 1;
    });
    cancel.progress.WatchCancel(flag);
    EXPECT_EQ(ReconstructMesh(cloud, mesh, cancel).status, ReReconstructResult::Status::Stopped);
    EXPECT_EQ(mesh.GetNumOfFaces(), 0);

    const ReReconstructResult r = ReconstructMesh(cloud, mesh);
    ASSERT_EQ(r.status, ReReconstructResult::Status::Done);
    EXPECT_EQ(r.nVertices + r.nUnusedPoints, 10000);
}

// The same points give the same faces in the same order wherever the
// reconstruction's records lie in memory: again on this thread with other
// blocks held, and on another thread (whose allocations come from another
// heap).
TEST(MeshReconstruct, SamePointsGiveTheSameFacesInTheSameOrder)
{
    RePointCloud cloud;
    OverlappingSheetPoints(cloud);
    const auto run = [&cloud] {
        ReMesh mesh;
        EXPECT_EQ(ReconstructMesh(cloud, mesh).status, ReReconstructResult::Status::Done);
        return FaceRecords(mesh);
    };
    const std::vector<std::array<float, 6>> first = run();
    ASSERT_GT(first.size(), 1000u);
    std::vector<std::unique_ptr<char[]>> held;
    for (int k = 0; k < 3000; ++k) held.emplace_back(new char[size_t(16 + (k * 37) % 400)]);
    std::vector<std::vector<std::array<float, 6>>> again{run()};
    std::thread([&] { again.push_back(run()); }).join();
    for (const auto& faces : again) {
        ASSERT_EQ(faces.size(), first.size());
        for (size_t f = 0; f < faces.size(); ++f) ASSERT_EQ(faces[f], first[f]) << "face " << f;
    }
}
