// Hole filling of a sphere with caps cut out: closed again, manifold, and
// the new vertices close to the sphere; the patches are CGAL's own, as CGAL
// makes them on a copy of the whole mesh.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "MeshprepShapes.h"
#include "kernel/algo/MeshAnalysisUpdate.h"
#include "kernel/algo/MeshHoleFill.h"

namespace {

// A unit sphere with the faces whose centres lie within `angle` radians of
// each of the given directions removed (and unused vertices kept).
void SphereWithHoles(ReMesh& mesh, const std::vector<std::array<double, 3>>& dirs, double angle)
{
    prep::Pts pts;
    prep::Tris all, kept;
    prep::BumpySphere(pts, all, 60, 0.0);
    for (const auto& t : all) {
        double c[3] = {0, 0, 0};
        for (int v : t)
            for (int d = 0; d < 3; ++d) c[d] += pts[v][d] / 3;
        const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        bool cut = false;
        for (const auto& dir : dirs)
            cut |= (c[0] * dir[0] + c[1] * dir[1] + c[2] * dir[2]) / len > std::cos(angle);
        if (!cut) kept.push_back(t);
    }
    prep::Fill(mesh, pts, kept);
}

double Radius(const ReVertex& v)
{
    return std::sqrt(double(v.X()) * v.X() + double(v.Y()) * v.Y() + double(v.Z()) * v.Z());
}

}  // namespace

TEST(MeshHoleFill, SphereWithHolesBecomesClosedAndRound)
{
    ReMesh mesh;
    const double s = std::sqrt(0.5);
    SphereWithHoles(mesh, {{1, 0, 0}, {0, s, s}, {-s, -s, 0}, {0, 0, -1}}, 0.35);
    std::vector<std::vector<int>> holes;
    ASSERT_EQ(mesh.FindHoles(holes), 4);
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();

    ReHoleFillParams p;
    p.holes = holes;
    const ReHoleFillResult r = FillMeshHoles(mesh, p);
    ASSERT_EQ(r.status, ReHoleFillResult::Status::Done) << r.reason;
    EXPECT_EQ(r.nFilled, 4);
    EXPECT_EQ(r.nNotFaired, 0);
    EXPECT_EQ(r.nFirstNewFace, nf);
    EXPECT_EQ(r.nFirstNewVertex, nv);
    EXPECT_GT(mesh.GetNumOfVertices(), nv);  // refined: vertices inside the patches

    EXPECT_TRUE(mesh.IsClosed());
    std::vector<std::vector<int>> left;
    EXPECT_EQ(mesh.FindHoles(left), 0);
    // Manifold sphere: every edge has two faces, Euler characteristic 2
    // (the vertices cut free were never used and do not count).
    int used = 0;
    std::vector<char> isUsed(mesh.GetNumOfVertices(), 0);
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        for (int v : mesh.GetFaceAt(f).m_nVertexID) isUsed[v] = 1;
    for (char u : isUsed) used += u;
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) EXPECT_EQ(mesh.LiveFaceCountOf(e), 2);
    EXPECT_EQ(used - mesh.GetNumOfEdges() + mesh.GetNumOfFaces(), 2);
    // Consistent orientation: every new face points outwards.
    for (int f = nf; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
        const ReVector<float> n = t.GetNormal();
        EXPECT_GT(n[0] * a.X() + n[1] * a.Y() + n[2] * a.Z(), 0.0f);
    }
    // New vertices within 2 % of the radius.
    double worst = 0;
    for (int v = nv; v < mesh.GetNumOfVertices(); ++v) worst = std::max(worst, std::abs(Radius(mesh.GetVertexAt(v)) - 1));
    EXPECT_LT(worst, 0.02);
}

TEST(MeshHoleFill, FindsHolesItselfSkipsLongOnesAndStops)
{
    ReMesh mesh;
    SphereWithHoles(mesh, {{1, 0, 0}, {-1, 0, 0}}, 0.3);
    ReMesh copy(mesh);
    std::vector<std::vector<int>> holes;
    mesh.FindHoles(holes);
    ASSERT_EQ(holes.size(), 2u);

    ReHoleFillParams stop;
    stop.progress.RequestStop();
    const ReHoleFillResult s = FillMeshHoles(copy, stop);
    EXPECT_EQ(s.status, ReHoleFillResult::Status::Stopped);
    EXPECT_EQ(s.nFilled, 0);
    EXPECT_EQ(copy.GetNumOfFaces(), mesh.GetNumOfFaces());

    ReHoleFillParams limit;
    limit.nMaxHoleEdges = 3;  // both holes are longer
    EXPECT_EQ(FillMeshHoles(copy, limit).nSkipped, 2);
    EXPECT_EQ(copy.GetNumOfFaces(), mesh.GetNumOfFaces());

    ReHoleFillParams plain;  // found by the fill itself, no refinement
    plain.bRefine = false;
    const ReHoleFillResult r = FillMeshHoles(copy, plain);
    EXPECT_EQ(r.nFilled, 2);
    EXPECT_EQ(copy.GetNumOfVertices(), mesh.GetNumOfVertices());
    EXPECT_TRUE(copy.IsClosed());
}

namespace {

using CgalKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<CgalKernel::Point_3>;

struct Patches {
    std::vector<std::array<float, 3>> points;
    prep::Tris tris;
};

// CGAL's filler on a Surface_mesh of the whole mesh's live faces: the given
// loops (or every border cycle in CGAL's order), new vertices and faces in
// the order CGAL makes them.
Patches CgalFill(const ReMesh& mesh, std::vector<std::vector<int>> holes, bool refine, bool fair)
{
    Surface sm;
    const int nv = mesh.GetNumOfVertices();
    for (int v = 0; v < nv; ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        sm.add_vertex(CgalKernel::Point_3(p.X(), p.Y(), p.Z()));
    }
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        const auto* id = t.m_nVertexID;
        EXPECT_NE(sm.add_face(Surface::Vertex_index(id[0]), Surface::Vertex_index(id[1]), Surface::Vertex_index(id[2])),
                  Surface::null_face());
    }
    const std::size_t oldFaces = sm.number_of_faces();
    std::vector<Surface::Halfedge_index> borders;
    if (holes.empty()) {
        std::vector<char> seen(sm.number_of_halfedges(), 0);
        for (Surface::Halfedge_index h : sm.halfedges()) {
            if (!sm.is_border(h) || seen[h.idx()]) continue;
            for (Surface::Halfedge_index g : CGAL::halfedges_around_face(h, sm)) seen[g.idx()] = 1;
            borders.push_back(h);
        }
    }
    for (const auto& loop : holes)
        for (auto h : {sm.halfedge(Surface::Vertex_index(loop[0]), Surface::Vertex_index(loop[1])),
                       sm.halfedge(Surface::Vertex_index(loop[1]), Surface::Vertex_index(loop[0]))})
            if (h != Surface::null_halfedge() && sm.is_border(h)) borders.push_back(h);
    namespace PMP = CGAL::Polygon_mesh_processing;
    for (Surface::Halfedge_index h : borders) {
        std::vector<Surface::Face_index> faces;
        std::vector<Surface::Vertex_index> verts;
        if (!sm.is_border(h)) continue;
        if (!refine) PMP::triangulate_hole(sm, h, std::back_inserter(faces));
        else if (!fair) PMP::triangulate_and_refine_hole(sm, h, std::back_inserter(faces), std::back_inserter(verts));
        else PMP::triangulate_refine_and_fair_hole(sm, h, std::back_inserter(faces), std::back_inserter(verts));
    }
    Patches out;
    for (std::size_t v = static_cast<std::size_t>(nv); v < sm.number_of_vertices(); ++v) {
        const auto& p = sm.point(Surface::Vertex_index(static_cast<Surface::size_type>(v)));
        out.points.push_back({float(p.x()), float(p.y()), float(p.z())});
    }
    for (Surface::Face_index f : sm.faces()) {
        if (f.idx() < oldFaces) continue;
        std::array<int, 3> c;
        int k = 0;
        for (auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) c[k++] = static_cast<int>(v.idx());
        out.tris.push_back(c);
    }
    return out;
}

}  // namespace

// Each hole is filled from the faces around it only; the patches must be
// exactly those CGAL makes on the whole mesh.  The meshes have their faces
// shuffled and turned (so a whole copy numbers its edges unlike the face
// list), holes as deleted face records, holes one face ring apart, an open
// outer border, and a vertex where two fans meet (filled on a whole copy).
TEST(MeshHoleFill, PatchesAreCgalsOnTheWholeMesh)
{
    struct Case {
        const char* name;
        bool grid, bowtie, givenHoles, refine, fair;
        // The cut faces taken out and the edges rebuilt, so the filler reads
        // the mesh's own edges rather than building its stars from the faces.
        bool compact = false;
    };
    const Case cases[] = {
        {"sphere, holes found", false, false, false, true, true},
        {"sphere, holes given, triangulated only", false, false, true, false, false},
        {"sphere, holes given, refined", false, false, true, true, false},
        {"open grid, holes found", true, false, false, true, true},
        {"open grid with a bowtie vertex, inner holes given", true, true, true, true, true},
        {"compacted sphere, holes found", false, false, false, true, true, true},
        {"compacted sphere, holes given, refined", false, false, true, true, false, true},
        {"compacted open grid, holes found", true, false, false, true, true, true},
        {"compacted open grid with a bowtie vertex, inner holes given", true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prep::Pts pts;
        prep::Tris tris;
        if (c.grid) prep::Grid(pts, tris, 30);
        else prep::BumpySphere(pts, tris, 40, 0.1);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> jitter(-0.002, 0.002);
        for (auto& p : pts)
            for (double& x : p) x += jitter(rng);
        if (c.grid)
            for (auto& p : pts) p[2] = 0.2 * std::sin(3 * p[0]) * std::cos(2 * p[1]) + jitter(rng);
        std::shuffle(tris.begin(), tris.end(), rng);
        for (auto& t : tris) std::rotate(t.begin(), t.begin() + rng() % 3, t.end());
        if (c.bowtie) {  // a lone triangle on the corner at the origin
            pts.push_back({-0.1, -0.05, 0.0});
            pts.push_back({-0.05, -0.1, 0.0});
            tris.push_back({0, static_cast<int>(pts.size()) - 2, static_cast<int>(pts.size()) - 1});
        }
        ReMesh mesh;
        prep::Fill(mesh, pts, tris);
        // Holes: the faces whose centre lies near one of these points
        // (on the sphere: in one of these directions; the last two holes
        // about a face ring apart), left in place as deleted records.
        const std::vector<std::array<double, 3>> centres =
            c.grid ? std::vector<std::array<double, 3>>{{0.3, 0.3, 0}, {0.7, 0.4, 0}, {0.45, 0.72, 0}, {0.69, 0.72, 0}}
                   : std::vector<std::array<double, 3>>{
                         {1, 0, 0}, {0, -1, 0}, {0, std::sin(0.6), -std::cos(0.6)}, {0, std::sin(1.0), -std::cos(1.0)}};
        const double radius = c.grid ? 0.1 : 0.16;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            ReTriangle& t = mesh.GetFaceAt(f);
            std::array<double, 3> a{0, 0, 0};
            for (int v : t.m_nVertexID)
                for (int d = 0; d < 3; ++d) a[d] += pts[v][d] / 3;
            const double len = c.grid ? 1.0 : std::hypot(a[0], a[1], a[2]);
            for (const auto& q : centres)
                if (std::hypot(a[0] / len - q[0], a[1] / len - q[1], c.grid ? 0.0 : a[2] / len - q[2]) < radius)
                    t.SetDeleted(1);
        }
        if (c.compact) {
            ASSERT_EQ(mesh.ReleaseMemoryAndRebuildMeshTop(), 1);
        }
        std::vector<std::vector<int>> holes;
        if (c.givenHoles) {
            mesh.FindHoles(holes);
            if (c.grid)  // the inner ones
                std::erase_if(holes, [&](const std::vector<int>& loop) {
                    return std::any_of(loop.begin(), loop.end(), [&](int v) { return mesh.GetVertexAt(v).X() < 0.05; });
                });
            for (std::size_t i = 0; i < holes.size(); ++i) {  // start mid-loop, every other one reversed
                std::rotate(holes[i].begin(), holes[i].begin() + holes[i].size() / 2, holes[i].end());
                if (i % 2) std::reverse(holes[i].begin(), holes[i].end());
            }
            ASSERT_EQ(holes.size(), 4u);
        }
        const Patches want = CgalFill(mesh, holes, c.refine, c.fair);
        const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
        ReHoleFillParams p;
        p.holes = holes;
        p.bRefine = c.refine;
        p.bFair = c.fair;
        const ReHoleFillResult r = FillMeshHoles(mesh, p);
        ASSERT_EQ(r.status, ReHoleFillResult::Status::Done) << r.reason;
        EXPECT_EQ(r.nFilled, c.grid && !c.givenHoles ? 5 : 4);

        ASSERT_EQ(mesh.GetNumOfVertices() - nv, static_cast<int>(want.points.size()));
        if (c.refine) {
            EXPECT_GT(want.points.size(), 0u);
        }
        for (std::size_t i = 0; i < want.points.size(); ++i) {
            const ReVertex& v = mesh.GetVertexAt(nv + static_cast<int>(i));
            ASSERT_EQ((std::array<float, 3>{v.X(), v.Y(), v.Z()}), want.points[i]) << "vertex " << nv + i;
        }
        ASSERT_EQ(mesh.GetNumOfFaces() - nf, static_cast<int>(want.tris.size()));
        for (std::size_t i = 0; i < want.tris.size(); ++i) {
            const auto* id = mesh.GetFaceAt(nf + static_cast<int>(i)).m_nVertexID;
            ASSERT_EQ((std::array<int, 3>{id[0], id[1], id[2]}), want.tris[i]) << "face " << nf + i;
        }
    }
}

TEST(MeshHoleFill, RefusesANonManifoldMesh)
{
    // Three faces on one edge.
    prep::Pts pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    prep::Tris tris = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    const ReHoleFillResult r = FillMeshHoles(mesh, {});
    EXPECT_EQ(r.status, ReHoleFillResult::Status::Refused);
    EXPECT_EQ(mesh.GetNumOfFaces(), 3);
}

// Scan pieces that touch at single vertices along a zigzag seam (as the
// pieces of the fetched pig do): every gap of the seam is a small hole
// through two pinched vertices.  Filling them joins the pieces into one
// manifold surface: no filled hole makes an edge of three faces, and the
// pinched vertices become ordinary ones.  Whatever order the faces come in,
// the boundary walk runs round each gap on its own (it does not go on from
// one gap into the next at a pinched vertex), and the fills follow it.
TEST(MeshHoleFill, GapsOfASeamBetweenPiecesTouchingAtVerticesCloseManifold)
{
    for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "faces in reverse order" : "faces in build order");
    constexpr int N = 8, W = 2 * N + 1;
    prep::Pts pts;
    for (int j = 0; j < 3; ++j)
        for (int x = 0; x < W; ++x) pts.push_back({double(x), double(j), 0.0});
    const int odd0 = static_cast<int>(pts.size());
    for (int x = 1; x < W; x += 2) pts.push_back({double(x), 2.3, 0.05 * x});
    const int top0 = static_cast<int>(pts.size());
    for (int j = 3; j < 5; ++j)
        for (int x = 0; x < W; ++x) pts.push_back({double(x), double(j), 0.0});
    const auto bottom = [&](int x, int j) { return j * W + x; };
    const auto seam = [&](int x) { return x % 2 == 0 ? bottom(x, 2) : odd0 + x / 2; };
    const auto top = [&](int x, int j) { return top0 + (j - 3) * W + x; };
    prep::Tris tris;
    const auto band = [&](auto lower, auto upper) {
        for (int x = 0; x + 1 < W; ++x) {
            tris.push_back({lower(x), lower(x + 1), upper(x + 1)});
            tris.push_back({lower(x), upper(x + 1), upper(x)});
        }
    };
    band([&](int x) { return bottom(x, 0); }, [&](int x) { return bottom(x, 1); });
    band([&](int x) { return bottom(x, 1); }, [&](int x) { return bottom(x, 2); });
    band(seam, [&](int x) { return top(x, 3); });
    band([&](int x) { return top(x, 3); }, [&](int x) { return top(x, 4); });
    if (reversed) std::reverse(tris.begin(), tris.end());
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    std::vector<std::vector<int>> loops;
    mesh.FindHoles(loops);
    ASSERT_EQ(loops.size(), std::size_t(N) + 1);
    EXPECT_EQ(std::count_if(loops.begin(), loops.end(), [](const auto& l) { return l.size() == 4; }), N);
    mesh.Analysis(0);
    ASSERT_EQ(mesh.GetAnalysis().nComponents, 2);
    ASSERT_GT(mesh.GetAnalysis().nNonManifoldVertices, 0);
    ASSERT_EQ(mesh.GetAnalysis().nNonManifoldEdges, 0);

    ReHoleFillParams params;
    params.nMaxHoleEdges = 4;  // the seam's gaps, not the outer border
    const ReHoleFillResult r = FillMeshHoles(mesh, params);
    ASSERT_EQ(r.status, ReHoleFillResult::Status::Done) << r.reason;
    EXPECT_EQ(r.nFilled, N);
    mesh.Analysis(0);
    const ReMeshAnalysis& a = mesh.GetAnalysis();
    EXPECT_EQ(a.nNonManifoldEdges, 0);
    EXPECT_EQ(a.nNonManifoldVertices, 0);
    EXPECT_EQ(a.nInconsistentEdges, 0);
    EXPECT_EQ(a.nComponents, 1);
    EXPECT_EQ(a.nBoundaryLoops, 1);
    }
}

// A fill through the mesh's own edges adds the new faces' edges to them in
// place of rebuilding the whole mesh's: the edges that were there keep their
// ids, and the result is the topology a rebuild makes (edges, their faces
// and flags, each vertex's edges, the borders still open) up to the new
// edges' numbering.
TEST(MeshHoleFill, EdgesAfterAFillAreThoseOfARebuild)
{
    prep::Pts pts;
    prep::Tris all, kept;
    prep::Grid(pts, all, 30);
    for (auto& p : pts) p[2] = 0.2 * std::sin(3 * p[0]) * std::cos(2 * p[1]);
    for (const auto& t : all) {
        double c[2] = {0, 0};
        for (int v : t)
            for (int d = 0; d < 2; ++d) c[d] += pts[v][d] / 3;
        if (std::hypot(c[0] - 0.3, c[1] - 0.3) > 0.1 && std::hypot(c[0] - 0.7, c[1] - 0.6) > 0.08) kept.push_back(t);
    }
    ReMesh mesh;
    mesh.m_nBuildThreads = 3;  // the checks of the edges run in parts, as on a large mesh
    prep::Fill(mesh, pts, kept);
    const int ne = mesh.GetNumOfEdges();
    std::vector<std::array<int, 2>> before;
    for (int e = 0; e < ne; ++e) before.push_back({mesh.GetEdgeAt(e).m_nVertexID[0], mesh.GetEdgeAt(e).m_nVertexID[1]});

    ReHoleFillParams params;
    params.nMaxHoleEdges = 60;  // the two inner holes, not the outer border
    const ReHoleFillResult r = FillMeshHoles(mesh, params);
    ASSERT_EQ(r.status, ReHoleFillResult::Status::Done) << r.reason;
    ASSERT_EQ(r.nFilled, 2);
    ASSERT_TRUE(mesh.HasTopology());
    for (int e = 0; e < ne; ++e)
        ASSERT_EQ((std::array<int, 2>{mesh.GetEdgeAt(e).m_nVertexID[0], mesh.GetEdgeAt(e).m_nVertexID[1]}), before[e]);

    ReMesh rebuilt(mesh);
    ASSERT_EQ(rebuilt.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
    ASSERT_EQ(mesh.GetNumOfEdges(), rebuilt.GetNumOfEdges());
    const auto record = [](const ReMesh& m, int e) {
        const ReEdge& ed = m.GetEdgeAt(e);
        return std::array<int, 5>{ed.m_nVertexID[0], ed.m_nVertexID[1], ed.m_nFaceID[0], ed.m_nFaceID[1],
                                  static_cast<int>(ed.m_dwFlag)};
    };
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(record(mesh, mesh.GetFaceAt(f).m_nEdgeID[k]), record(rebuilt, rebuilt.GetFaceAt(f).m_nEdgeID[k]))
                << "face " << f << " side " << k;
    const auto neighbours = [](const ReMesh& m, int v) {
        std::vector<int> out;
        const ReVertex& vx = m.GetVertexAt(v);
        for (int i = 0; i < vx.GetNumOfEdges(); ++i) out.push_back(m.GetEdgeAt(vx.GetEdgeIDAt(i)).GetAnotherVertex(v));
        std::sort(out.begin(), out.end());
        return out;
    };
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) ASSERT_EQ(neighbours(mesh, v), neighbours(rebuilt, v)) << v;
    std::vector<std::vector<int>> open, openRebuilt;
    EXPECT_EQ(mesh.FindHoles(open), 1);
    rebuilt.FindHoles(openRebuilt);
    EXPECT_EQ(open, openRebuilt);
    mesh.Analysis(0);
    EXPECT_EQ(mesh.GetAnalysis().nNonManifoldVertices, 0);
    EXPECT_EQ(mesh.GetAnalysis().nBoundaryLoops, 1);
}

// A face turned over in place after the edges were built (its record
// rewritten, the edges left as they were): the filler must not take the
// mesh's edges as they stand.  The surface is no longer oriented, so the
// fill is refused as CGAL refuses it on a whole copy, the mesh unchanged.
TEST(MeshHoleFill, AFaceTurnedInPlaceAfterTheEdgesWereBuiltIsNotMissed)
{
    ReMesh mesh;
    SphereWithHoles(mesh, {{1, 0, 0}}, 0.3);
    ASSERT_TRUE(mesh.HasTopology());
    int* id = mesh.GetFaceAt(0).m_nVertexID;
    std::swap(id[1], id[2]);
    ASSERT_TRUE(mesh.HasTopology());
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    const ReHoleFillResult r = FillMeshHoles(mesh, {});
    EXPECT_EQ(r.status, ReHoleFillResult::Status::Refused);
    EXPECT_EQ(r.nFilled, 0);
    EXPECT_EQ(mesh.GetNumOfVertices(), nv);
    EXPECT_EQ(mesh.GetNumOfFaces(), nf);
}

// Given holes are read around their rims only.  A face turned over in place
// far from the hole (the edges left as they were) is not looked at: the hole
// is filled with the patch CGAL makes on the sound mesh.  The same fault on
// a face at the rim is seen: the mesh's edges are not taken as they stand,
// and the fill is refused as CGAL refuses it on a whole copy, the mesh
// unchanged.
TEST(MeshHoleFill, GivenHolesAreReadAroundTheirRimsOnly)
{
    for (const bool atRim : {false, true}) {
        SCOPED_TRACE(atRim ? "the turned face at the rim" : "the turned face far from the hole");
        ReMesh mesh;
        SphereWithHoles(mesh, {{1, 0, 0}}, 0.3);
        ASSERT_TRUE(mesh.HasTopology());
        std::vector<std::vector<int>> holes;
        ASSERT_EQ(mesh.FindHoles(holes), 1);
        const Patches expected = CgalFill(mesh, holes, true, true);
        const std::vector<int>& rim = holes[0];
        // The face with the rim's first vertex, or the one farthest from the hole.
        int turned = -1;
        double farthest = 2;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (atRim) {
                if (t.GetVertexIndex(rim[0]) >= 0) turned = f;
                continue;
            }
            const double x = mesh.GetVertexAt(t.m_nVertexID[0]).X();
            if (x < farthest) {
                farthest = x;
                turned = f;
            }
        }
        ASSERT_GE(turned, 0);
        int* id = mesh.GetFaceAt(turned).m_nVertexID;
        std::swap(id[1], id[2]);
        ASSERT_TRUE(mesh.HasTopology());
        const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();

        ReHoleFillParams params;
        params.holes = holes;
        const ReHoleFillResult r = FillMeshHoles(mesh, params);
        if (atRim) {
            EXPECT_EQ(r.status, ReHoleFillResult::Status::Refused);
            EXPECT_EQ(mesh.GetNumOfVertices(), nv);
            EXPECT_EQ(mesh.GetNumOfFaces(), nf);
            continue;
        }
        ASSERT_EQ(r.status, ReHoleFillResult::Status::Done) << r.reason;
        ASSERT_EQ(r.nFilled, 1);
        ASSERT_EQ(mesh.GetNumOfVertices() - nv, static_cast<int>(expected.points.size()));
        ASSERT_EQ(mesh.GetNumOfFaces() - nf, static_cast<int>(expected.tris.size()));
        for (std::size_t i = 0; i < expected.points.size(); ++i) {
            const ReVertex& p = mesh.GetVertexAt(nv + static_cast<int>(i));
            EXPECT_EQ((std::array<float, 3>{p.X(), p.Y(), p.Z()}), expected.points[i]) << i;
        }
        for (std::size_t i = 0; i < expected.tris.size(); ++i) {
            const int* c = mesh.GetFaceAt(nf + static_cast<int>(i)).m_nVertexID;
            EXPECT_EQ((std::array<int, 3>{c[0], c[1], c[2]}), expected.tris[i]) << i;
        }
        // The rim is closed: none of its vertices is on a border any more.
        std::vector<std::vector<int>> left;
        mesh.FindHoles(left);
        for (const auto& loop : left)
            for (int v : loop) EXPECT_EQ(std::count(rim.begin(), rim.end(), v), 0) << v;
    }
}

namespace {

// The faces of a shape with the faces whose centres lie within `radius` of
// each centre removed (unused vertices kept), appended to pts and tris.
void AppendWithHoles(prep::Pts& pts, prep::Tris& tris, const prep::Pts& shape, const prep::Tris& all,
                     const std::vector<std::array<double, 3>>& centres, double radius)
{
    const int first = static_cast<int>(pts.size());
    pts.insert(pts.end(), shape.begin(), shape.end());
    for (const auto& t : all) {
        double c[3] = {0, 0, 0};
        for (int v : t)
            for (int d = 0; d < 3; ++d) c[d] += shape[v][d] / 3;
        bool cut = false;
        for (const auto& h : centres)
            cut |= std::hypot(c[0] - h[0], c[1] - h[1], c[2] - h[2]) < radius;
        if (!cut) tris.push_back({t[0] + first, t[1] + first, t[2] + first});
    }
}

}  // namespace

// The page brings the analysis up to date around the filled rims only: the
// result must be what a whole analysis of the filled mesh finds, counts,
// manifold tag and every element's flags alike.  A vertex far from the
// holes has its flag cleared before the update: a local update leaves it,
// which shows the whole analysis did not run in its place.
TEST(MeshHoleFill, AnalysisUpdatedAroundTheRimsIsTheWholeAnalysis)
{
    struct Case {
        const char* name;
        bool terrain, sphere;  // the pieces in the mesh
        bool refine;
        int holesFilled;       // the first n holes found (-1: all)
    };
    const Case cases[] = {
        {"sphere, all holes, refined", false, true, true, -1},
        {"sphere, one hole, plain", false, true, false, 1},
        {"terrain: its border stays open", true, false, true, 2},
        {"two pieces, holes in both", true, true, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prep::Pts pts, shape;
        prep::Tris tris, all;
        if (c.sphere) {
            prep::BumpySphere(shape, all, 40, 0.0);
            AppendWithHoles(pts, tris, shape, all, {{1, 0, 0}, {0, 0, -1}, {0, 0.7, 0.7}}, 0.35);
        }
        if (c.terrain) {
            shape.clear();
            all.clear();
            prep::Grid(shape, all, 30);
            const auto z = [](double x, double y) { return 0.2 * std::sin(3 * x) * std::cos(2 * y); };
            for (auto& p : shape) p = {p[0] + 3, p[1], z(p[0], p[1])};
            AppendWithHoles(pts, tris, shape, all, {{3.3, 0.3, z(0.3, 0.3)}, {3.7, 0.6, z(0.7, 0.6)}}, 0.09);
        }
        ReMesh mesh;
        prep::Fill(mesh, pts, tris);
        mesh.Analysis(0);
        std::vector<std::vector<int>> holes;
        mesh.FindHoles(holes);
        // Short loops first: the terrain's border (the longest) is not filled.
        std::sort(holes.begin(), holes.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
        ReHoleFillParams params;
        params.bRefine = c.refine;
        const std::size_t n = c.holesFilled < 0 ? holes.size() : static_cast<std::size_t>(c.holesFilled);
        ASSERT_LE(n, holes.size());
        params.holes.assign(holes.begin(), holes.begin() + static_cast<long>(n));
        std::vector<int> rims;
        for (const auto& h : params.holes) rims.insert(rims.end(), h.begin(), h.end());

        // The sentinel: a used vertex with no rim vertex among its neighbours' neighbours.
        std::vector<char> nearRim(static_cast<std::size_t>(mesh.GetNumOfVertices()), 0);
        for (int v : rims) nearRim[static_cast<std::size_t>(v)] = 1;
        for (int round = 0; round < 2; ++round) {
            std::vector<char> grown = nearRim;
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
                const int* id = mesh.GetFaceAt(f).m_nVertexID;
                if (nearRim[id[0]] || nearRim[id[1]] || nearRim[id[2]])
                    for (int k = 0; k < 3; ++k) grown[static_cast<std::size_t>(id[k])] = 1;
            }
            nearRim = grown;
        }
        int far = -1;
        for (int v = 0; v < mesh.GetNumOfVertices() && far < 0; ++v)
            if (!nearRim[static_cast<std::size_t>(v)] && (mesh.GetVertexAt(v).m_dwFlag & RE_VERTEX_MANIFOLD)) far = v;
        ASSERT_GE(far, 0);

        const ReAnalysisShare before = AnalysisShareAround(mesh, rims);
        EXPECT_TRUE(before.usable);
        const ReHoleFillResult r = FillMeshHoles(mesh, params);
        ASSERT_EQ(r.status, ReHoleFillResult::Status::Done) << r.reason;
        ASSERT_EQ(r.nFilled, static_cast<int>(n));
        mesh.GetVertexAt(far).m_dwFlag &= ~RE_VERTEX_MANIFOLD;
        const int tag = UpdateAnalysisAfterAppend(mesh, before, r.nFirstNewFace, r.nFirstNewVertex);
        EXPECT_FALSE(mesh.GetVertexAt(far).m_dwFlag & RE_VERTEX_MANIFOLD) << "the whole analysis ran";
        mesh.GetVertexAt(far).m_dwFlag |= RE_VERTEX_MANIFOLD;

        ReMesh whole(mesh);
        EXPECT_EQ(tag, whole.Analysis(0));
        EXPECT_EQ(mesh.GetManifoldTag(), whole.GetManifoldTag());
        const ReMeshAnalysis &a = mesh.GetAnalysis(), &b = whole.GetAnalysis();
        const auto fields = [](const ReMeshAnalysis& x) {
            return std::array<int, 11>{x.nVertices,           x.nIsolatedVertices,    x.nFaces,
                                       x.nEdges,              x.nBoundaryEdges,       x.nNonManifoldEdges,
                                       x.nNonManifoldVertices, x.nInconsistentEdges,  x.nDegenerateFaces,
                                       x.nBoundaryLoops,      x.nComponents};
        };
        EXPECT_EQ(fields(a), fields(b));
        EXPECT_EQ(a.nComponents, (c.sphere ? 1 : 0) + (c.terrain ? 1 : 0));
        EXPECT_GT(a.nIsolatedVertices, 0);  // the vertices cut free stay counted
        for (int v = 0; v < mesh.GetNumOfVertices(); ++v)
            ASSERT_EQ(mesh.GetVertexAt(v).m_dwFlag, whole.GetVertexAt(v).m_dwFlag) << "vertex " << v;
        for (int e = 0; e < mesh.GetNumOfEdges(); ++e)
            ASSERT_EQ(mesh.GetEdgeAt(e).m_dwFlag, whole.GetEdgeAt(e).m_dwFlag) << "edge " << e;
    }
}
