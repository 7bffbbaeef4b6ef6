// Reconstruction of points sampled on a sphere and a torus: a closed,
// manifold, outward mesh of the right genus through the points; open
// surfaces stay open across their cut edges and holes.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <set>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <CGAL/Advancing_front_surface_reconstruction.h>
#include <CGAL/Advancing_front_surface_reconstruction_cell_base_3.h>
#include <CGAL/Advancing_front_surface_reconstruction_vertex_base_3.h>
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_data_structure_3.h>

#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/MeshReconstruct.h"
#include "../../kernel/algo/StopAskingTriangulation.h"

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

// n points at random on the upper half of the sphere of radius r: a scan
// cut off at the equator.
void HalfSpherePoints(RePointCloud& cloud, int n, double r)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> g;
    cloud.SetNumOfPoints(n);
    for (int i = 0; i < n;) {
        const double x = g(rng), y = g(rng), z = g(rng);
        if (z < 0) continue;
        const double l = std::sqrt(x * x + y * y + z * z) / r;
        cloud.SetPointAt(i++, RePointCloudPoint(float(x / l), float(y / l), float(z / l)));
    }
}

// n points at random on a wavy height field over [0, 100]^2 with no point
// within `hole` of its middle.
void TerrainWithHolePoints(RePointCloud& cloud, int n, double hole)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(0, 100);
    cloud.SetNumOfPoints(n);
    for (int i = 0; i < n;) {
        const double x = u(rng), y = u(rng);
        if (std::hypot(x - 50, y - 50) <= hole) continue;
        cloud.SetPointAt(i++, RePointCloudPoint(float(x), float(y), float(5 * std::sin(x / 15) * std::cos(y / 20))));
    }
}

// For each face, the distance from its centre to the nearest point of the
// cloud (every point tried); and the cloud's mean nearest-neighbour distance.
struct CentreDistances {
    std::vector<double> fromCentre;
    double spacing = 0;
};
CentreDistances MeasureCentres(const RePointCloud& cloud, const ReMesh& mesh)
{
    std::vector<std::array<double, 3>> p;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const RePointCloudPoint& q = cloud.GetPointAt(i);
        p.push_back({q.X(), q.Y(), q.Z()});
    }
    const auto nearest = [&p](const std::array<double, 3>& c, std::size_t skip) {
        double best = 1e300;
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (j == skip) continue;
            const double dx = p[j][0] - c[0], dy = p[j][1] - c[1], dz = p[j][2] - c[2];
            best = std::min(best, dx * dx + dy * dy + dz * dz);
        }
        return std::sqrt(best);
    };
    CentreDistances d;
    for (std::size_t i = 0; i < p.size(); ++i) d.spacing += nearest(p[i], i);
    d.spacing /= double(p.size());
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        std::array<double, 3> c{0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const ReVertex& v = mesh.GetVertexAt(t.m_nVertexID[k]);
            c[0] += v.X() / 3.0;
            c[1] += v.Y() / 3.0;
            c[2] += v.Z() / 3.0;
        }
        d.fromCentre.push_back(nearest(c, p.size()));
    }
    return d;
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

// An open half sphere and a terrain with a round hole: the surface covers
// the points, stays open, and no face lies over ground the points do not
// reach.  A face spanning the cut rim or the hole has its centre many point
// spacings from every point (the terrain's hole was bridged with centres
// over 12 spacings out); the random sampling's own gaps leave centres up to
// about 3.5 spacings from a point.
TEST(MeshReconstruct, OpenSurfacesStayOpenAcrossTheirCutsAndHoles)
{
    struct Case {
        const char* name;
        std::function<void(RePointCloud&)> make;
        std::function<bool(const ReVertex&)> inGap;  // a face centre where no surface is
    };
    const Case cases[] = {
        {"half sphere", [](RePointCloud& c) { HalfSpherePoints(c, 6000, 50.0); },
         [](const ReVertex& v) { return v.Z() < 0.5 && std::hypot(v.X(), v.Y()) < 45.0; }},
        {"terrain with a hole", [](RePointCloud& c) { TerrainWithHolePoints(c, 6000, 12.0); },
         [](const ReVertex& v) { return std::hypot(v.X() - 50.0, v.Y() - 50.0) < 10.0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RePointCloud cloud;
        k.make(cloud);
        ReMesh mesh;
        const ReReconstructResult r = ReconstructMesh(cloud, mesh);
        ASSERT_EQ(r.status, ReReconstructResult::Status::Done) << r.reason;
        EXPECT_FALSE(r.bClosed);
        EXPECT_LT(r.nUnusedPoints, 60);
        const CentreDistances d = MeasureCentres(cloud, mesh);
        int bridging = 0, inGap = 0;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            bridging += d.fromCentre[f] > 5 * d.spacing ? 1 : 0;
            const ReTriangle& t = mesh.GetFaceAt(f);
            ReVertex c(0, 0, 0);
            for (int i = 0; i < 3; ++i) {
                const ReVertex& v = mesh.GetVertexAt(t.m_nVertexID[i]);
                c = ReVertex(c.X() + v.X() / 3, c.Y() + v.Y() / 3, c.Z() + v.Z() / 3);
            }
            inGap += k.inGap(c) ? 1 : 0;
        }
        EXPECT_EQ(bridging, 0);
        EXPECT_EQ(inGap, 0);
    }
}

namespace {

// The sphere of `n` random points (seed `seed`) of radius r about c.
void SphereAt(RePointCloud& cloud, int n, double r, const std::array<double, 3>& c, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    for (int i = 0; i < n; ++i) {
        const double x = g(rng), y = g(rng), z = g(rng);
        const double l = std::sqrt(x * x + y * y + z * z) / r;
        cloud.AddPoint(RePointCloudPoint(float(c[0] + x / l), float(c[1] + y / l), float(c[2] + z / l)));
    }
}

double FaceArea(const ReMesh& mesh, int f)
{
    const ReTriangle& t = mesh.GetFaceAt(f);
    const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
    const ReVertex& b = mesh.GetVertexAt(t.m_nVertexID[1]);
    const ReVertex& c = mesh.GetVertexAt(t.m_nVertexID[2]);
    const double u[3] = {b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z()};
    const double v[3] = {c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z()};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

}  // namespace

// A cloud of many separate pieces (an import of many shapes merged) is
// reconstructed piece by piece: each sphere of a grid of spheres gets the
// very faces it gets alone, and flat tiles in parallel planes (whose points
// alone span no space) are each covered, with no face between two pieces.
TEST(MeshReconstruct, SeparatePiecesAreEachReconstructedAsAlone)
{
    constexpr int kPerSphere = 400;
    RePointCloud all;
    std::vector<int> aloneFaces;
    for (int i = 0; i < 27; ++i) {
        const std::array<double, 3> c{10.0 * (i % 3), 10.0 * (i / 3 % 3), 10.0 * (i / 9)};
        SphereAt(all, kPerSphere, 1.0 + 0.05 * i, c, 100u + unsigned(i));
        RePointCloud one;
        SphereAt(one, kPerSphere, 1.0 + 0.05 * i, c, 100u + unsigned(i));
        ReMesh alone;
        const ReReconstructResult r = ReconstructMesh(one, alone);
        ASSERT_EQ(r.status, ReReconstructResult::Status::Done) << r.reason;
        aloneFaces.push_back(alone.GetNumOfFaces());
    }
    ReMesh mesh;
    ReReconstructResult r = ReconstructMesh(all, mesh);
    ASSERT_EQ(r.status, ReReconstructResult::Status::Done) << r.reason;
    EXPECT_TRUE(r.bClosed);
    std::vector<int> faces(27, 0);
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        std::array<int, 3> sphere{};
        for (int k = 0; k < 3; ++k) {
            const ReVertex& v = mesh.GetVertexAt(t.m_nVertexID[k]);
            sphere[k] = int(std::lround(v.X() / 10)) + 3 * int(std::lround(v.Y() / 10)) + 9 * int(std::lround(v.Z() / 10));
        }
        ASSERT_TRUE(sphere[0] == sphere[1] && sphere[1] == sphere[2]) << "face " << f << " joins two spheres";
        ++faces[std::size_t(sphere[0])];
    }
    EXPECT_EQ(faces, aloneFaces);

    // 30 tiles of 9 x 9 points a unit apart (a little jitter against
    // cocircular points), in planes 10 apart: each 8 x 8 units.
    RePointCloud tiles;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
    for (int k = 0; k < 30; ++k)
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j)
                tiles.AddPoint(RePointCloudPoint(float(i + jitter(rng)), float(j + jitter(rng)), float(10.0 * k)));
    r = ReconstructMesh(tiles, mesh);
    ASSERT_EQ(r.status, ReReconstructResult::Status::Done) << r.reason;
    std::vector<double> area(30, 0.0);
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        const float z = mesh.GetVertexAt(t.m_nVertexID[0]).Z();
        for (int k = 1; k < 3; ++k)
            ASSERT_EQ(z, mesh.GetVertexAt(t.m_nVertexID[k]).Z()) << "face " << f << " joins two tiles";
        area[std::size_t(std::lround(z / 10))] += FaceArea(mesh, f);
    }
    for (int k = 0; k < 30; ++k) EXPECT_NEAR(area[std::size_t(k)], 64.0, 0.5) << "tile " << k;
}

// Without the edge bound the surface is CGAL's own advancing front over the
// points' Delaunay triangulation (built here point by point, so that a stop
// is seen while it grows): the same faces as CGAL's reconstruction gives.
TEST(MeshReconstruct, WithoutTheEdgeBoundTheFacesAreCgalsOwn)
{
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Corner = std::array<float, 3>;
    const auto faceSet = [](const auto& faces, const auto& corner) {
        std::set<std::array<Corner, 3>> set;
        for (const auto& f : faces) {
            std::array<Corner, 3> c{corner(f[0]), corner(f[1]), corner(f[2])};
            std::sort(c.begin(), c.end());
            set.insert(c);
        }
        return set;
    };
    RePointCloud sphere, sheet;
    SpherePoints(sphere, 6000, 1.0);
    OverlappingSheetPoints(sheet);
    for (const RePointCloud* cloud : {&sphere, &sheet}) {
        std::vector<K::Point_3> points;
        for (int i = 0; i < cloud->GetNumOfPoints(); ++i) {
            const RePointCloudPoint& p = cloud->GetPointAt(i);
            points.emplace_back(p.X(), p.Y(), p.Z());
        }
        std::vector<std::array<std::size_t, 3>> cgal;
        CGAL::advancing_front_surface_reconstruction(points.begin(), points.end(), std::back_inserter(cgal));
        ReMesh mesh;
        ReReconstructParams params;
        params.dEdgeSpacingBound = 0;
        ASSERT_EQ(ReconstructMesh(*cloud, mesh, params).status, ReReconstructResult::Status::Done);
        std::vector<std::array<int, 3>> ours;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const int* v = mesh.GetFaceAt(f).m_nVertexID;
            ours.push_back({v[0], v[1], v[2]});
        }
        const auto expected = faceSet(cgal, [&](std::size_t i) {
            return Corner{float(points[i].x()), float(points[i].y()), float(points[i].z())};
        });
        ASSERT_GT(expected.size(), 1000u);
        EXPECT_EQ(faceSet(ours, [&](int i) {
                      const ReVertex& v = mesh.GetVertexAt(i);
                      return Corner{v.X(), v.Y(), v.Z()};
                  }),
                  expected);
    }
}

namespace {

// CGAL's own ranking of facets; at its `stopAt`th call (0: never) it asks
// for the stop and notes how far the triangulation's walks were then.
template <typename Tr>
struct RankingThatStops {
    ReProgress* progress;
    const Tr* dt;
    std::size_t stopAt;
    std::size_t* calls;
    std::size_t* stepsAtStop;
    template <typename Front, typename Cell>
    double operator()(const Front& front, Cell& c, const int& index) const
    {
        if (++*calls == stopAt) {
            progress->RequestStop();
            *stepsAtStop = dt->WalkSteps();
        }
        return front.smallest_radius_delaunay_sphere(c, index);
    }
};

}  // namespace

// Past the front's last ranking of a facet CGAL's reconstruction only walks
// the triangulation (where the next piece starts, its clean-up, building
// the surface, clearing its marks): many thousands of steps.  A stop asked
// at that last ranking is heard within one stride of those walks.
TEST(MeshReconstruct, AStopAskedAtTheFrontsLastRankingIsHeardInItsLastWalks)
{
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Tds = CGAL::Triangulation_data_structure_3<CGAL::Advancing_front_surface_reconstruction_vertex_base_3<K>,
                                                     CGAL::Advancing_front_surface_reconstruction_cell_base_3<K>>;
    using Dt = StopAskingTriangulation<CGAL::Delaunay_triangulation_3<K, Tds>>;
    RePointCloud cloud;
    SpherePoints(cloud, 20000, 1.0);
    std::vector<K::Point_3> points;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        points.emplace_back(p.X(), p.Y(), p.Z());
    }
    struct Run {
        std::size_t calls = 0, stepsAtStop = 0, steps = 0;
        bool stopped = false;
    };
    const auto run = [&](std::size_t stopAt) {
        Run r;
        ReProgress progress;
        Dt dt(points.begin(), points.end());
        dt.AskStopOf(&progress);
        CGAL::Advancing_front_surface_reconstruction<Dt, RankingThatStops<Dt>> front(
            dt, RankingThatStops<Dt>{&progress, &dt, stopAt, &r.calls, &r.stepsAtStop});
        try {
            front.run();
        } catch (const TriangulationWalkStopped&) {
            r.stopped = true;
        }
        r.steps = dt.WalkSteps();
        return r;
    };
    const Run whole = run(0);
    ASSERT_FALSE(whole.stopped);
    ASSERT_GT(whole.calls, 0u);
    const Run stopped = run(whole.calls);
    ASSERT_EQ(stopped.calls, whole.calls);
    // Without the stop the walks go on this far after the last ranking.
    const std::size_t tail = whole.steps - stopped.stepsAtStop;
    EXPECT_GT(tail, 20 * TriangulationWalkStop::kStride);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_LE(stopped.steps - stopped.stepsAtStop, TriangulationWalkStop::kStride);
}
