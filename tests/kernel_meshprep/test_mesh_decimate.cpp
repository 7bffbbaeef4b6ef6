// Decimation measured against CGAL's closest-point search on the original.
#include <gtest/gtest.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "MeshprepShapes.h"
#include "kernel/algo/MeshDecimate.h"

namespace {

using K = CGAL::Simple_cartesian<double>;
using Tri3 = K::Triangle_3;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, CGAL::AABB_triangle_primitive<K, std::vector<Tri3>::iterator>>>;

std::vector<Tri3> Triangles(const ReMesh& m)
{
    std::vector<Tri3> out;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        K::Point_3 p[3];
        for (int k = 0; k < 3; ++k) {
            const ReVertex& v = m.GetVertexAt(t.m_nVertexID[k]);
            p[k] = K::Point_3(v.X(), v.Y(), v.Z());
        }
        out.emplace_back(p[0], p[1], p[2]);
    }
    return out;
}

// Largest distance from the vertices and face centres of `from` to the
// surface `to`.
double OneSidedDistance(std::vector<Tri3>& from, std::vector<Tri3>& to)
{
    Tree tree(to.begin(), to.end());
    tree.accelerate_distance_queries();
    double worst = 0;
    for (const Tri3& t : from) {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, tree.squared_distance(t[k]));
        worst = std::max(worst, tree.squared_distance(CGAL::centroid(t)));
    }
    return std::sqrt(worst);
}

// Largest distance from points spread over each triangle of `from` (its
// corners, edge middles, centre and three points between) to `to`.
double SampledDistance(std::vector<Tri3>& from, std::vector<Tri3>& to)
{
    Tree tree(to.begin(), to.end());
    tree.accelerate_distance_queries();
    static const double weights[][3] = {{1, 0, 0},       {0, 1, 0},       {0, 0, 1},       {.5, .5, 0},
                                        {0, .5, .5},     {.5, 0, .5},     {1. / 3, 1. / 3, 1. / 3},
                                        {.6, .2, .2},    {.2, .6, .2},    {.2, .2, .6}};
    double worst = 0;
    for (const Tri3& t : from)
        for (const auto& w : weights) {
            const K::Point_3 p(w[0] * t[0].x() + w[1] * t[1].x() + w[2] * t[2].x(),
                               w[0] * t[0].y() + w[1] * t[1].y() + w[2] * t[2].y(),
                               w[0] * t[0].z() + w[1] * t[1].z() + w[2] * t[2].z());
            worst = std::max(worst, tree.squared_distance(p));
        }
    return std::sqrt(worst);
}

// CGAL's Garland-Heckbert edge collapse (plane quadrics, optimal placement,
// a true priority queue) down to `target` triangles: the reference for how
// close a reduction can stay.
std::vector<Tri3> GarlandHeckbert(const prep::Pts& pts, const prep::Tris& tris, std::size_t target)
{
    using Mesh = CGAL::Surface_mesh<K::Point_3>;
    namespace SMS = CGAL::Surface_mesh_simplification;
    Mesh mesh;
    std::vector<Mesh::Vertex_index> vs;
    for (const auto& p : pts) vs.push_back(mesh.add_vertex(K::Point_3(float(p[0]), float(p[1]), float(p[2]))));
    for (const auto& t : tris) mesh.add_face(vs[t[0]], vs[t[1]], vs[t[2]]);
    SMS::GarlandHeckbert_plane_policies<Mesh, K> policies(mesh);
    const auto stop = [&](const auto&, const auto&, std::size_t, std::size_t) { return mesh.number_of_faces() <= target; };
    SMS::edge_collapse(mesh, stop, CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
    std::vector<Tri3> out;
    for (const auto f : mesh.faces()) {
        std::vector<K::Point_3> p;
        for (const auto v : mesh.vertices_around_face(mesh.halfedge(f))) p.push_back(mesh.point(v));
        out.emplace_back(p[0], p[1], p[2]);
    }
    return out;
}

// The mesh of `pts` and `tris` reduced to a tenth by us and by CGAL's
// Garland-Heckbert: each one's symmetric sampled distance to the original,
// and whether ours stayed closed.
struct Farthest {
    double ours = 0, peer = 0;
    bool closed = false;
};

Farthest ReducedToATenth(const prep::Pts& pts, const prep::Tris& tris)
{
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    std::vector<Tri3> original = Triangles(mesh);
    ReDecimateParams p;
    p.nTargetFaces = static_cast<int>(tris.size() / 10);
    EXPECT_EQ(DecimateMesh(mesh, p).status, ReDecimateResult::Status::Done);
    EXPECT_LE(mesh.GetNumOfFaces(), p.nTargetFaces);
    std::vector<Tri3> ours = Triangles(mesh), peer = GarlandHeckbert(pts, tris, tris.size() / 10);
    Farthest far;
    far.ours = std::max(SampledDistance(original, ours), SampledDistance(ours, original));
    far.peer = std::max(SampledDistance(original, peer), SampledDistance(peer, original));
    far.closed = mesh.IsClosed();
    return far;
}

}  // namespace

// An open scan with holes, where flat stretches are cheap to reduce and the
// hole rims and ridges are dear: a reduction to a tenth stays as close to
// the original as CGAL's Garland-Heckbert (within 1.2 times its Hausdorff
// distance).  Collapsing dear edges early, before the cheap ones waiting
// for a later pass, left it more than five times as far.
TEST(MeshDecimate, OpenScanWithHolesStaysAsCloseAsGarlandHeckbert)
{
    prep::Pts pts;
    prep::Tris grid;
    const int n = 100;
    prep::Grid(pts, grid, n);
    for (auto& p : pts) {
        const double x = 100 * p[0], y = 100 * p[1];
        p = {x, y, 3 * std::sin(x / 9) * std::cos(y / 7) + 1.5 * std::sin((x + y) / 5)};
    }
    // Six holes of 3 x 3 cells; the grid's faces come two per cell, row by row.
    const int holes[][2] = {{12, 80}, {30, 22}, {47, 61}, {66, 9}, {75, 44}, {90, 88}};
    prep::Tris tris;
    for (std::size_t f = 0; f < grid.size(); ++f) {
        const int cell = static_cast<int>(f / 2), i = cell % n, j = cell / n;
        bool cut = false;
        for (const auto& h : holes) cut = cut || (std::abs(i - h[0]) <= 1 && std::abs(j - h[1]) <= 1);
        if (!cut) tris.push_back(grid[f]);
    }
    const Farthest far = ReducedToATenth(pts, tris);
    EXPECT_LT(far.ours, 1.2 * far.peer) << "ours " << far.ours << ", Garland-Heckbert " << far.peer;
}

// A band of the unit sphere between two circles of latitude: an open
// surface with two round rims, each one a hole's rim for the other side.
// Reduced to a tenth, its rims stay as close to the true circles as its
// faces stay to the sphere: the largest distance from points along the
// result's boundary edges to the nearest circle, and from points of the
// circles to the result's boundary, is at most the largest distance of the
// result's faces from the sphere.  It stays one open band, every edge with
// one or two faces.  With the rims held no harder than a face, the rims
// ended 2.2 times as far from the circles as the faces from the sphere.
TEST(MeshDecimate, HoleRimsStayAsCloseAsTheSurface)
{
    const int rings = 60, around = 400;
    const double inner = 0.25, outer = 0.8, pi = 3.14159265358979323846;
    prep::Pts pts;
    prep::Tris tris;
    for (int i = 0; i < rings; ++i) {
        const double r = inner + (outer - inner) * i / (rings - 1), z = std::sqrt(1 - r * r);
        for (int j = 0; j < around; ++j) {
            const double a = 2 * pi * (j + 0.5 * i) / around;  // each ring half a step on
            pts.push_back({r * std::cos(a), r * std::sin(a), z});
        }
    }
    const auto id = [&](int i, int j) { return i * around + j % around; };
    for (int i = 0; i + 1 < rings; ++i)
        for (int j = 0; j < around; ++j) {
            tris.push_back({id(i, j), id(i + 1, j), id(i, j + 1)});
            tris.push_back({id(i, j + 1), id(i + 1, j), id(i + 1, j + 1)});
        }
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    ReDecimateParams p;
    p.nTargetFaces = static_cast<int>(tris.size() / 10);
    const ReDecimateResult r = DecimateMesh(mesh, p);
    ASSERT_EQ(r.status, ReDecimateResult::Status::Done) << r.reason;
    ASSERT_LE(mesh.GetNumOfFaces(), p.nTargetFaces);

    // The faces' largest distance from the sphere, at points spread over each.
    const auto at = [&](int v) {
        const ReVertex& x = mesh.GetVertexAt(v);
        return std::array<double, 3>{x.X(), x.Y(), x.Z()};
    };
    double surface = 0;
    std::map<std::pair<int, int>, int> uses;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const auto& c = mesh.GetFaceAt(f).m_nVertexID;
        const auto a = at(c[0]), b = at(c[1]), d = at(c[2]);
        for (int u = 0; u <= 6; ++u)
            for (int v = 0; u + v <= 6; ++v) {
                double q[3], len = 0;
                for (int k = 0; k < 3; ++k) q[k] = a[k] + u / 6.0 * (b[k] - a[k]) + v / 6.0 * (d[k] - a[k]), len += q[k] * q[k];
                surface = std::max(surface, std::abs(std::sqrt(len) - 1));
            }
        for (int k = 0; k < 3; ++k) ++uses[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}];
    }
    // The boundary edges; every edge has one face or two.
    std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> rim;
    for (const auto& [e, n] : uses) {
        ASSERT_TRUE(n == 1 || n == 2) << "edge " << e.first << "-" << e.second << " has " << n << " faces";
        if (n == 1) rim.push_back({at(e.first), at(e.second)});
    }
    // An open band: no handle, no piece lost, no hole closed or opened.
    EXPECT_EQ(mesh.GetNumOfVertices() - static_cast<int>(uses.size()) + mesh.GetNumOfFaces(), 0);
    const auto toCircle = [&](const double* q) {
        double best = std::numeric_limits<double>::infinity();
        for (const double radius : {inner, outer}) {
            const double z = std::sqrt(1 - radius * radius), across = std::hypot(q[0], q[1]) - radius;
            best = std::min(best, std::hypot(across, q[2] - z));
        }
        return best;
    };
    double rimOff = 0;
    for (const auto& [a, b] : rim)
        for (int s = 0; s <= 8; ++s) {
            double q[3];
            for (int k = 0; k < 3; ++k) q[k] = a[k] + s / 8.0 * (b[k] - a[k]);
            rimOff = std::max(rimOff, toCircle(q));
        }
    for (const double radius : {inner, outer})
        for (int s = 0; s < 2000; ++s) {
            const double t = 2 * pi * s / 2000, z = std::sqrt(1 - radius * radius);
            const double q[3] = {radius * std::cos(t), radius * std::sin(t), z};
            double best = std::numeric_limits<double>::infinity();
            for (const auto& [a, b] : rim) {
                double ab[3], aq[3], dot = 0, len = 0;
                for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], aq[k] = q[k] - a[k], dot += ab[k] * aq[k], len += ab[k] * ab[k];
                const double u = std::clamp(dot / len, 0.0, 1.0);
                double d = 0;
                for (int k = 0; k < 3; ++k) d += (aq[k] - u * ab[k]) * (aq[k] - u * ab[k]);
                best = std::min(best, d);
            }
            rimOff = std::max(rimOff, std::sqrt(best));
        }
    EXPECT_LE(rimOff, surface) << "rims " << rimOff << " from the circles, faces " << surface << " from the sphere";
}

// A scan of 50 000 triangles: a torus with bumps of three sizes, the finest
// close to the mesh's spacing, and a little noise (the decimation bench's
// torus), closed and with four holes of 3 x 3 cells.  Reduced to a tenth,
// its largest distance to the original stays below 0.95 of CGAL's
// Garland-Heckbert's.  The quadric ranking alone left a few spots a third
// farther out; with the kept originals weighed in, the farthest spots were
// still level with CGAL's (edges too long for the bend under them, hole
// corners cut) until the last step split them.
TEST(MeshDecimate, BumpyTorusStaysAsCloseAsGarlandHeckbert)
{
    const int nu = 250, nv = 100;
    const double pi = 3.14159265358979323846, R = 100, r = 30;
    prep::Pts pts;
    prep::Tris torus;
    std::mt19937 gen(20240611u);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
    std::normal_distribution<double> noise(0.0, 0.02);
    double ph[6];
    for (double& x : ph) x = phase(gen);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
            const double rr = r + 2 * std::sin(7 * u + ph[0]) * std::cos(3 * v + ph[1]) + 0.8 * std::sin(23 * u + ph[2]) * std::sin(11 * v + ph[3]) +
                              0.3 * std::cos(61 * u + ph[4] + 5 * v + ph[5]) + noise(gen);
            pts.push_back({(R + rr * std::cos(v)) * std::cos(u), (R + rr * std::cos(v)) * std::sin(u), rr * std::sin(v)});
        }
    const auto id = [&](int i, int j) { return (i % nu) * nv + j % nv; };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            torus.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            torus.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    // The holes' cells (i, j) from their lower corner; the faces come two per cell.
    const int holes[][2] = {{20, 10}, {85, 47}, {140, 70}, {210, 90}};
    for (const bool holed : {false, true}) {
        SCOPED_TRACE(holed ? "with holes" : "closed");
        prep::Tris tris;
        for (std::size_t f = 0; f < torus.size(); ++f) {
            const int cell = static_cast<int>(f / 2), i = cell / nv, j = cell % nv;
            bool cut = false;
            for (const auto& h : holes) cut = cut || (holed && i >= h[0] && i < h[0] + 3 && j >= h[1] && j < h[1] + 3);
            if (!cut) tris.push_back(torus[f]);
        }
        const Farthest far = ReducedToATenth(pts, tris);
        EXPECT_EQ(far.closed, !holed);
        EXPECT_LT(far.ours, 0.95 * far.peer) << "ours " << far.ours << ", Garland-Heckbert " << far.peer;
    }
}

// A machined part as a scan sees it: flat levels joined by a ramp and cut
// by a V-groove, the creases across the scan's grid, with a little noise.
// Reduced to a tenth, its largest distance to the original stays within a
// tenth above CGAL's Garland-Heckbert's (the farthest spot is at the
// groove's bottom, where the scan's own faces bridge the V and the result
// follows the crease closer than they do).
TEST(MeshDecimate, CreasedPartStaysAsCloseAsGarlandHeckbert)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::Grid(pts, tris, 160);
    std::mt19937 gen(20261216u);
    std::normal_distribution<double> noise(0.0, 0.02);
    const double c = std::cos(0.3), s = std::sin(0.3);
    for (auto& p : pts) {
        const double x = 100 * p[0], y = 100 * p[1];
        const double u = c * x + s * y, v = -s * x + c * y;
        const double ramp = std::clamp(0.8 * (u - 40), 0.0, 12.0);
        const double groove = std::max(0.0, 4 - std::abs(v - 30));
        p = {x, y, ramp - groove + noise(gen)};
    }
    const Farthest far = ReducedToATenth(pts, tris);
    EXPECT_LT(far.ours, 1.1 * far.peer) << "ours " << far.ours << ", Garland-Heckbert " << far.peer;
}

TEST(MeshDecimate, TenPercentStaysCloseClosedAndUnflipped)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::BumpySphere(pts, tris, 160, 0.1);
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    const int before = mesh.GetNumOfFaces();
    std::vector<Tri3> original = Triangles(mesh);

    ReDecimateParams p;
    p.nTargetFaces = before / 10;
    const ReDecimateResult r = DecimateMesh(mesh, p);
    ASSERT_EQ(r.status, ReDecimateResult::Status::Done) << r.reason;
    EXPECT_EQ(r.nFacesBefore, before);
    EXPECT_LE(mesh.GetNumOfFaces(), before / 10);
    EXPECT_GE(mesh.GetNumOfFaces(), before / 10 - 2);
    EXPECT_EQ(r.nFacesAfter, mesh.GetNumOfFaces());

    // Still a closed sphere.
    EXPECT_TRUE(mesh.IsClosed());
    EXPECT_EQ(mesh.GetNumOfVertices() - mesh.GetNumOfEdges() + mesh.GetNumOfFaces(), 2);

    // Hausdorff distance (both ways) within 1 % of the box diagonal.
    std::vector<Tri3> result = Triangles(mesh);
    const double diagonal = 2 * std::sqrt(3.0) * 1.1;
    EXPECT_LT(OneSidedDistance(original, result), 0.01 * diagonal);
    EXPECT_LT(OneSidedDistance(result, original), 0.01 * diagonal);

    // No normal flipped: each face agrees with the original face nearest
    // to its centre.
    Tree tree(original.begin(), original.end());
    tree.accelerate_distance_queries();
    int flipped = 0;
    for (const Tri3& t : result) {
        const auto hit = tree.closest_point_and_primitive(CGAL::centroid(t));
        const K::Vector_3 n0 = CGAL::normal((*hit.second)[0], (*hit.second)[1], (*hit.second)[2]);
        const K::Vector_3 n1 = CGAL::normal(t[0], t[1], t[2]);
        flipped += n0 * n1 <= 0 ? 1 : 0;
    }
    EXPECT_EQ(flipped, 0);

    // The vertex map sends kept vertices to their new places, each its own,
    // the first ones of the result; the vertices of the last step's splits
    // come after them.
    ASSERT_EQ(static_cast<int>(r.vertexMap.size()), static_cast<int>(pts.size()));
    int kept = 0, last = -1;
    std::vector<char> taken(static_cast<std::size_t>(mesh.GetNumOfVertices()), 0);
    for (int v : r.vertexMap) {
        if (v < 0) continue;
        ++kept;
        last = std::max(last, v);
        ASSERT_LT(v, mesh.GetNumOfVertices());
        EXPECT_FALSE(taken[v]) << "vertex " << v << " taken twice";
        taken[v] = 1;
    }
    EXPECT_EQ(last, kept - 1);
    EXPECT_LE(kept, mesh.GetNumOfVertices());
}

TEST(MeshDecimate, KeepsLockedAndBoundaryVerticesAndTheRegion)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::Grid(pts, tris, 40);
    // Bend the plane so collapses have a cost to rank.
    for (auto& p : pts) p[2] = 0.05 * std::sin(6 * p[0]) * std::cos(5 * p[1]);
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    ReDecimateParams p;
    p.nTargetFaces = mesh.GetNumOfFaces() / 4;
    p.bKeepBoundary = true;
    p.lockedVertices.assign(pts.size(), 0);
    p.lockedVertices[20 * 41 + 20] = 1;  // the middle vertex
    const ReDecimateResult r = DecimateMesh(mesh, p);
    ASSERT_EQ(r.status, ReDecimateResult::Status::Done) << r.reason;
    EXPECT_LE(mesh.GetNumOfFaces(), p.nTargetFaces);
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
            const int v = j * 41 + i;
            if (i != 0 && i != 40 && j != 0 && j != 40 && v != 20 * 41 + 20) continue;
            const int n = r.vertexMap[v];
            ASSERT_GE(n, 0) << "vertex " << v << " was removed";
            EXPECT_EQ(mesh.GetVertexAt(n).X(), float(pts[v][0]));
            EXPECT_EQ(mesh.GetVertexAt(n).Y(), float(pts[v][1]));
            EXPECT_EQ(mesh.GetVertexAt(n).Z(), float(pts[v][2]));
        }
}

TEST(MeshDecimate, RefusalsLeaveTheMeshAndStopsKeepItConsistent)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::BumpySphere(pts, tris, 30, 0.1);
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    const ReMesh before(mesh);
    const auto same = [&](const ReMesh& a) {
        if (a.GetNumOfFaces() != before.GetNumOfFaces() || a.GetNumOfVertices() != before.GetNumOfVertices()) return false;
        for (int v = 0; v < a.GetNumOfVertices(); ++v)
            if (a.GetVertexAt(v).X() != before.GetVertexAt(v).X() || a.GetVertexAt(v).Z() != before.GetVertexAt(v).Z())
                return false;
        return true;
    };
    ReDecimateParams zero;
    EXPECT_EQ(DecimateMesh(mesh, zero).status, ReDecimateResult::Status::Refused);
    ReDecimateParams badMask;
    badMask.nTargetFaces = 100;
    badMask.lockedVertices.assign(3, 0);
    EXPECT_EQ(DecimateMesh(mesh, badMask).status, ReDecimateResult::Status::Refused);
    EXPECT_TRUE(same(mesh));

    ReDecimateParams stop;
    stop.nTargetFaces = 10;
    stop.progress.RequestStop();
    EXPECT_EQ(DecimateMesh(mesh, stop).status, ReDecimateResult::Status::Stopped);
    EXPECT_TRUE(same(mesh));

    // Stopped part way (by a callback after the first report): whatever was
    // done leaves a closed sphere.
    static int calls;
    calls = 0;
    ReDecimateParams late;
    late.nTargetFaces = 10;
    late.progress = ReProgress([](int, const std::wstring&) { return ++calls < 2 ? 1 : 0; });
    const ReDecimateResult r = DecimateMesh(mesh, late);
    EXPECT_EQ(r.status, ReDecimateResult::Status::Stopped);
    EXPECT_TRUE(mesh.IsClosed());
    EXPECT_EQ(mesh.GetNumOfVertices() - mesh.GetNumOfEdges() + mesh.GetNumOfFaces(), 2);
}

// The same mesh comes out whatever the number of threads, closed or open,
// on a region of stripes of a mesh with deleted faces, and on meshes large
// enough for the last step's splits (whose farthest spots each thread
// gathers from its own range), holes in them too.
TEST(MeshDecimate, ResultDoesNotDependOnThreads)
{
    // Kind 5 is flat: every collapse costs nothing, so the ranking rests on
    // the vertices alone.  Kind 6 has enough faces for the first passes to
    // rank their edges by cost buckets, the others by digits.
    for (const int kind : {0, 1, 2, 3, 4, 5, 6, 7}) {
        const bool open = kind == 1 || kind == 2 || kind >= 4, region = kind == 2, large = kind == 3 || kind == 4 || kind >= 6;
        prep::Pts pts;
        prep::Tris tris;
        if (open) {
            prep::Grid(pts, tris, kind == 6 ? 320 : large ? 150 : 60);
            if (kind != 5)
                for (auto& p : pts) p[2] = 0.05 * std::sin(6 * p[0]) * std::cos(5 * p[1]);
            if (kind == 7) {
                // Five holes of 6 x 4 cells (the faces come two per cell, row by row).
                prep::Tris kept;
                for (std::size_t f = 0; f < tris.size(); ++f) {
                    const int cell = static_cast<int>(f / 2), i = cell % 150, j = cell / 150;
                    bool cut = false;
                    for (const int h : {20, 45, 70, 95, 120}) cut = cut || (i >= h && i < h + 6 && j >= 150 - h && j < 154 - h);
                    if (!cut) kept.push_back(tris[f]);
                }
                tris = kept;
            }
        } else {
            prep::BumpySphere(pts, tris, large ? 100 : 60, 0.1);
        }
        ReMesh reference;
        for (const int threads : {1, 3, 8}) {
            ReMesh mesh;
            prep::Fill(mesh, pts, tris);
            ReDecimateParams p;
            p.nTargetFaces = mesh.GetNumOfFaces() / 5;
            p.threads = threads;
            if (region) {
                for (int f : {3, 2500, 2501, 5000}) mesh.GetFaceAt(f).SetDeleted(1);
                for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
                    if ((f / 500) % 2 == 0) p.faces.push_back(f);
            }
            const ReDecimateResult r = DecimateMesh(mesh, p);
            ASSERT_EQ(r.status, ReDecimateResult::Status::Done) << r.reason;
            if (threads == 1) {
                ASSERT_GT(r.nCollapses, 0);
                if (!region) {
                    ASSERT_LE(mesh.GetNumOfFaces(), p.nTargetFaces);
                }
                if (large) {
                    // Vertices beyond the old ones kept: the splits' own.
                    const auto old = std::count_if(r.vertexMap.begin(), r.vertexMap.end(), [](int v) { return v >= 0; });
                    ASSERT_GT(mesh.GetNumOfVertices(), old);
                }
                reference = mesh;
                continue;
            }
            SCOPED_TRACE(testing::Message() << (region ? "region" : kind == 5 ? "flat grid" : kind == 7 ? "grid with holes" : open ? "grid" : "sphere") << (large ? " (large)" : "") << ", " << threads << " threads");
            ASSERT_EQ(mesh.GetNumOfVertices(), reference.GetNumOfVertices());
            ASSERT_EQ(mesh.GetNumOfFaces(), reference.GetNumOfFaces());
            for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
                const ReVertex &a = mesh.GetVertexAt(v), &b = reference.GetVertexAt(v);
                ASSERT_TRUE(a.X() == b.X() && a.Y() == b.Y() && a.Z() == b.Z()) << "vertex " << v;
            }
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(mesh.GetFaceAt(f).m_nVertexID[k], reference.GetFaceAt(f).m_nVertexID[k]) << "face " << f;
        }
    }
}

// Written into a mesh of its own, the reduction is the one made in place
// (region, faces outside it and all), and the source is left as it was.
// With nothing to collapse the result mesh is not touched.
TEST(MeshDecimate, IntoAnotherMeshMatchesInPlaceAndKeepsTheSource)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::Grid(pts, tris, 50);
    for (auto& p : pts) p[2] = 0.05 * std::sin(6 * p[0]) * std::cos(5 * p[1]);
    ReMesh source;
    prep::Fill(source, pts, tris);
    source.GetFaceAt(3).SetDeleted(1);
    ReDecimateParams p;
    for (int f = 0; f < source.GetNumOfFaces() / 2; ++f) p.faces.push_back(f);
    p.nTargetFaces = source.GetNumOfFaces() * 2 / 3;
    const ReMesh original(source);
    ReMesh inPlace(source);
    const ReDecimateResult expected = DecimateMesh(inPlace, p);
    ASSERT_EQ(expected.status, ReDecimateResult::Status::Done) << expected.reason;
    ASSERT_GT(expected.nCollapses, 0);

    ReMesh result;
    prep::Fill(result, pts, tris);  // records of its own, to be replaced
    result.m_Color = ReColor(10, 20, 30);
    const ReDecimateResult r = DecimateMesh(source, result, p);
    ASSERT_EQ(r.status, ReDecimateResult::Status::Done) << r.reason;
    EXPECT_EQ(r.nCollapses, expected.nCollapses);
    EXPECT_EQ(r.vertexMap, expected.vertexMap);
    EXPECT_EQ(result.m_Color, ReColor(10, 20, 30));
    ASSERT_EQ(result.GetNumOfVertices(), inPlace.GetNumOfVertices());
    ASSERT_EQ(result.GetNumOfFaces(), inPlace.GetNumOfFaces());
    ASSERT_EQ(result.GetNumOfEdges(), inPlace.GetNumOfEdges());
    for (int v = 0; v < result.GetNumOfVertices(); ++v) {
        const ReVertex &a = result.GetVertexAt(v), &b = inPlace.GetVertexAt(v);
        ASSERT_TRUE(a.X() == b.X() && a.Y() == b.Y() && a.Z() == b.Z()) << "vertex " << v;
        ASSERT_EQ(a.GetParentMesh(), &result);
    }
    for (int f = 0; f < result.GetNumOfFaces(); ++f) {
        const ReTriangle &a = result.GetFaceAt(f), &b = inPlace.GetFaceAt(f);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a.m_nVertexID[k], b.m_nVertexID[k]) << "face " << f;
        ASSERT_EQ(a.GetNormal()[2], b.GetNormal()[2]) << "face " << f;
        ASSERT_EQ(a.GetParentMesh(), &result);
    }
    ASSERT_EQ(source.GetNumOfFaces(), original.GetNumOfFaces());
    ASSERT_EQ(source.GetNumOfVertices(), original.GetNumOfVertices());
    for (int v = 0; v < source.GetNumOfVertices(); ++v)
        ASSERT_EQ(source.GetVertexAt(v).Z(), original.GetVertexAt(v).Z()) << "vertex " << v;
    for (int f = 0; f < source.GetNumOfFaces(); ++f) {
        ASSERT_EQ(source.GetFaceAt(f).IsDeleted(), original.GetFaceAt(f).IsDeleted());
        for (int k = 0; k < 3; ++k) ASSERT_EQ(source.GetFaceAt(f).m_nVertexID[k], original.GetFaceAt(f).m_nVertexID[k]);
    }

    ReDecimateParams stop = p;
    stop.progress.RequestStop();
    const int faces = result.GetNumOfFaces();
    EXPECT_EQ(DecimateMesh(source, result, stop).status, ReDecimateResult::Status::Stopped);
    EXPECT_EQ(result.GetNumOfFaces(), faces);
    ReDecimateParams zero;
    EXPECT_EQ(DecimateMesh(source, result, zero).status, ReDecimateResult::Status::Refused);
    EXPECT_EQ(result.GetNumOfFaces(), faces);
}
