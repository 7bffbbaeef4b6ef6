// Topology on generated shapes: edges and adjacency, boundaries, pieces,
// orientation and the non-manifold flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "MeshShapes.h"

namespace {

// Every face's edge k joins its corners k and k + 1, and every edge lists the
// faces that name it.
void ExpectConsistentAdjacency(const ReMesh& m)
{
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        for (int k = 0; k < 3; ++k) {
            const int e = t.m_nEdgeID[k];
            ASSERT_GE(e, 0);
            ASSERT_LT(e, m.GetNumOfEdges());
            const ReEdge& ed = m.GetEdgeAt(e);
            EXPECT_TRUE(ed.IsVertexOnEdge(t.m_nVertexID[k]) && ed.IsVertexOnEdge(t.m_nVertexID[(k + 1) % 3]));
            EXPECT_TRUE(ed.m_nFaceID[0] == f || ed.m_nFaceID[1] == f);
            EXPECT_EQ(m.GetEdgeIDFromVertices(t.m_nVertexID[k], t.m_nVertexID[(k + 1) % 3]), e);
        }
    }
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const ReVertex& vx = m.GetVertexAt(v);
        for (int i = 0; i < vx.GetNumOfEdges(); ++i) EXPECT_TRUE(m.GetEdgeAt(vx.GetEdgeIDAt(i)).IsVertexOnEdge(v));
    }
}

double Dot(const ReVector<float>& n, const double d[3])
{
    return n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
}

// Every face normal points away from the centre c.
bool NormalsPointAwayFrom(const ReMesh& m, const double c[3])
{
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        double d[3] = {0, 0, 0};
        for (int v : t.m_nVertexID) {
            d[0] += m.GetVertexAt(v).X() / 3.0 - c[0] / 3.0;
            d[1] += m.GetVertexAt(v).Y() / 3.0 - c[1] / 3.0;
            d[2] += m.GetVertexAt(v).Z() / 3.0 - c[2] / 3.0;
        }
        ReTriangle copy = t;
        copy.CalculateNormal();
        if (Dot(copy.GetNormal(), d) <= 0) return false;
    }
    return true;
}

}  // namespace

TEST(MeshTopology, ClosedSphere)
{
    ReMesh m;
    shapes::MakeSphere(m, 12, 16);
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(nullptr, true), 1);
    ExpectConsistentAdjacency(m);
    EXPECT_TRUE(m.IsClosed());
    std::vector<std::vector<int>> loops;
    EXPECT_EQ(m.FindBoundary(loops), 0);
    EXPECT_EQ(m.FindHoles(loops), 0);
    EXPECT_TRUE(loops.empty());
    EXPECT_EQ(2 * m.GetNumOfEdges(), 3 * m.GetNumOfFaces());
    EXPECT_EQ(m.Analysis(0), 1);
    const ReMeshAnalysis& a = m.GetAnalysis();
    EXPECT_EQ(a.EulerCharacteristic(), 2);
    EXPECT_EQ(a.nComponents, 1);
    EXPECT_EQ(a.nBoundaryLoops, 0);
    EXPECT_EQ(m.GetManifoldTag(), 1);
    EXPECT_TRUE(m.IsNormalConsist());
    for (int v = 0; v < m.GetNumOfVertices(); ++v) EXPECT_TRUE(m.GetVertexAt(v).m_dwFlag & RE_VERTEX_MANIFOLD) << v;
    for (int e = 0; e < m.GetNumOfEdges(); ++e) {
        EXPECT_TRUE(m.GetEdgeAt(e).m_dwFlag & RE_EDGE_MANIFOLD);
        EXPECT_FALSE(m.GetEdgeAt(e).m_dwFlag & RE_EDGE_NONMANIFOLD);
    }
    std::vector<int> around;
    m.GetVertexAt(0).GetAdjacentFacesID(around);  // the pole
    EXPECT_EQ(around.size(), 16u);
    m.GetVertexAt(0).GetAdjacentVerticesID(around);
    EXPECT_EQ(around.size(), 16u);
    EXPECT_FALSE(m.GetVertexAt(0).IsBoundaryVertex());
    const ReVector<float> n = m.GetVertexAt(0).Normal();
    EXPECT_NEAR(n[2], 1.0f, 1e-5);
}

TEST(MeshTopology, MakeNormalOutwardAfterFlippingHalfTheFaces)
{
    for (bool flipAll : {false, true}) {
        ReMesh m;
        const double c[3] = {5, -3, 2};
        shapes::MakeSphere(m, 10, 14, 2.0f, {5, -3, 2});
        ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
        ASSERT_TRUE(NormalsPointAwayFrom(m, c));
        for (int f = 0; f < m.GetNumOfFaces(); ++f)
            if (flipAll || f % 2 == 1) m.GetFaceAt(f).Flip();
        EXPECT_FALSE(NormalsPointAwayFrom(m, c));
        EXPECT_EQ(m.IsNormalConsist(), flipAll);
        EXPECT_TRUE(m.MakeNormalOutward());
        EXPECT_TRUE(m.IsNormalConsist());
        EXPECT_TRUE(NormalsPointAwayFrom(m, c)) << flipAll;
        EXPECT_FALSE(m.MakeNormalOutward());  // nothing left to do
        // Stored normals follow the flips.
        for (int f = 0; f < m.GetNumOfFaces(); ++f) {
            ReTriangle copy = m.GetFaceAt(f);
            copy.CalculateNormal();
            EXPECT_GT(copy.GetNormal().Dot(m.GetFaceAt(f).GetNormal()), 0.99f);
        }
    }
}

TEST(MeshTopology, AdjustFaceNormalFollowsTheFirstFaceOfEachPiece)
{
    ReMesh m;
    shapes::MakeGrid(m, 4, 3);
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
    m.GetFaceAt(5).Flip();
    m.GetFaceAt(9).Flip();
    EXPECT_FALSE(m.IsNormalConsist());
    // Edge flags come with the build: the edges of a flipped face are marked.
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
    for (int k = 0; k < 3; ++k) {
        const ReEdge& e = m.GetEdgeAt(m.GetFaceAt(5).m_nEdgeID[k]);
        EXPECT_EQ(bool(e.m_dwFlag & RE_EDGE_MANIFOLD), e.IsBoundaryEdge()) << k;
    }
    EXPECT_TRUE(m.AdjustFaceNormal());
    EXPECT_TRUE(m.IsNormalConsist());
    for (int f = 0; f < m.GetNumOfFaces(); ++f) EXPECT_GT(m.GetFaceAt(f).GetNormal()[2], 0.0f);
    EXPECT_FALSE(m.AdjustFaceNormal());
}

TEST(MeshTopology, GridHasOneOrderedBoundaryLoop)
{
    ReMesh m;
    const int nx = 5, ny = 3;
    shapes::MakeGrid(m, nx, ny);
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
    ExpectConsistentAdjacency(m);
    EXPECT_FALSE(m.IsClosed());
    std::vector<std::vector<int>> loops, edgeLoops;
    ASSERT_EQ(m.FindHolesV2(loops, edgeLoops), 1);
    const std::vector<int>& loop = loops[0];
    ASSERT_EQ(loop.size(), size_t(2 * (nx + ny)));
    ASSERT_EQ(edgeLoops[0].size(), loop.size());
    std::set<int> distinct(loop.begin(), loop.end());
    EXPECT_EQ(distinct.size(), loop.size());
    double twiceArea = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const int a = loop[i], b = loop[(i + 1) % loop.size()];
        const int e = m.GetEdgeIDFromVertices(a, b);
        ASSERT_GE(e, 0) << "consecutive loop vertices must share an edge";
        EXPECT_TRUE(m.GetEdgeAt(e).IsBoundaryEdge());
        EXPECT_EQ(edgeLoops[0][i], e);
        EXPECT_TRUE(m.GetVertexAt(a).IsBoundaryVertex());
        twiceArea += m.GetVertexAt(a).X() * m.GetVertexAt(b).Y() - m.GetVertexAt(b).X() * m.GetVertexAt(a).Y();
    }
    // Walked the way the faces walk it: counter-clockwise seen from +z.
    EXPECT_NEAR(twiceArea, 2.0 * nx * ny, 1e-6);
    std::vector<int> faces;
    EXPECT_EQ(m.GetBoundaryFaces(faces), 2 * (nx + ny) - 2);  // two corner faces carry two boundary edges
    EXPECT_EQ(m.Analysis(0), 1);
    EXPECT_EQ(m.GetAnalysis().EulerCharacteristic(), 1);
    EXPECT_EQ(m.GetAnalysis().nBoundaryLoops, 1);
}

TEST(MeshTopology, DisjointPartsAreSeparateClusters)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    shapes::AppendSphere(pts, tris, 6, 8, 1.0f, {10, 0, 0});
    const int sphereFaces = static_cast<int>(tris.size());
    shapes::AppendGrid(pts, tris, 3, 3, -20.0f);
    ReMesh m;
    shapes::MakeMesh(m, pts, tris);
    std::vector<std::vector<int>> clusters;
    ASSERT_EQ(m.ClusterByFaceConnectivity(clusters), 2);
    ASSERT_EQ(clusters[0].size(), size_t(sphereFaces));
    EXPECT_EQ(clusters[0].front(), 0);
    EXPECT_EQ(clusters[1].front(), sphereFaces);
    EXPECT_EQ(clusters[1].size(), tris.size() - sphereFaces);
    EXPECT_TRUE(std::is_sorted(clusters[1].begin(), clusters[1].end()));
    EXPECT_FALSE(m.IsClosed());
    // Deleted faces belong to no piece; cutting the grid's middle row splits it.
    for (int f = sphereFaces + 6; f < sphereFaces + 12; ++f) m.GetFaceAt(f).SetDeleted(1);
    EXPECT_EQ(m.ClusterByFaceConnectivity(clusters), 3);

    // Pieces of a face list, in the list's order: grid row 0 (faces 0-5 of
    // the grid) and row 2 (faces 12-17) do not touch; a sphere face and a
    // deleted face stand alone or drop out.
    const int g = sphereFaces;
    const std::vector<int> list = {g + 17, g + 0, 3, g + 5, g + 12, g + 1, g + 2, g + 3, g + 4, g + 13, g + 14,
                                   g + 15, g + 16, g + 7, -4, 1 << 28};
    std::vector<std::vector<int>> groups;
    ASSERT_EQ(m.GroupSubmesh(list, groups), 3);
    EXPECT_EQ(groups[0], (std::vector<int>{g + 17, g + 12, g + 13, g + 14, g + 15, g + 16}));
    EXPECT_EQ(groups[1], (std::vector<int>{g + 0, g + 5, g + 1, g + 2, g + 3, g + 4}));
    EXPECT_EQ(groups[2], (std::vector<int>{3}));
}

TEST(MeshTopology, NonManifoldElementsAreFlagged)
{
    // Three triangles on edge 0-1, a fourth touching vertex 0 only, an
    // isolated vertex 7.
    const std::vector<std::array<float, 3>> pts = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1},
                                                   {-1, 0.2f, 0.3f}, {-1, -0.2f, 0.5f}, {7, 7, 7}};
    ReMesh m;
    shapes::MakeMesh(m, pts, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 5, 6}});
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(nullptr, true), 1);
    EXPECT_EQ(m.GetManifoldTag(), 0);
    int flagged = 0;
    for (int e = 0; e < m.GetNumOfEdges(); ++e) {
        const ReEdge& ed = m.GetEdgeAt(e);
        const bool pair01 = ed.IsVertexOnEdge(0) && ed.IsVertexOnEdge(1);
        EXPECT_EQ(bool(ed.m_dwFlag & RE_EDGE_NONMANIFOLD), pair01) << e;
        EXPECT_EQ(bool(ed.m_dwFlag & RE_EDGE_MANIFOLD), !pair01) << e;
        flagged += pair01;
    }
    EXPECT_EQ(flagged, 2);  // three faces on one pair: two edges
    EXPECT_FALSE(m.GetVertexAt(0).m_dwFlag & RE_VERTEX_MANIFOLD);
    EXPECT_FALSE(m.GetVertexAt(1).m_dwFlag & RE_VERTEX_MANIFOLD);
    EXPECT_TRUE(m.GetVertexAt(2).m_dwFlag & RE_VERTEX_MANIFOLD);
    EXPECT_TRUE(m.GetVertexAt(5).m_dwFlag & RE_VERTEX_MANIFOLD);
    EXPECT_FALSE(m.GetVertexAt(7).m_dwFlag & RE_VERTEX_MANIFOLD);  // isolated
    EXPECT_EQ(m.Analysis(0), 0);
    EXPECT_EQ(m.GetAnalysis().nIsolatedVertices, 1);
    std::vector<std::vector<int>> clusters;
    EXPECT_EQ(m.ClusterByFaceConnectivity(clusters), 2);  // the fan on 0-1, and the lone triangle
    std::vector<std::vector<int>> loops;
    m.FindHoles(loops);  // must come back, whatever it makes of the fan
}

TEST(MeshTopology, BowtieVertexIsNotManifoldButItsEdgesAre)
{
    const std::vector<std::array<float, 3>> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    ReMesh m;
    shapes::MakeMesh(m, pts, {{0, 1, 2}, {0, 3, 4}});
    EXPECT_EQ(m.Analysis(0), 0);
    EXPECT_FALSE(m.GetVertexAt(0).m_dwFlag & RE_VERTEX_MANIFOLD);
    for (int v = 1; v < 5; ++v) EXPECT_TRUE(m.GetVertexAt(v).m_dwFlag & RE_VERTEX_MANIFOLD);
    for (int e = 0; e < m.GetNumOfEdges(); ++e) EXPECT_TRUE(m.GetEdgeAt(e).m_dwFlag & RE_EDGE_MANIFOLD);
    std::vector<std::vector<int>> loops;
    EXPECT_EQ(m.FindBoundary(loops), 2);
    for (const auto& l : loops) EXPECT_EQ(l.size(), 3u);
}

namespace {

// Everything the topology passes leave behind that a caller can see.
void ExpectSameMesh(const ReMesh& a, const ReMesh& b, const char* step)
{
    SCOPED_TRACE(step);
    ASSERT_EQ(a.GetNumOfVertices(), b.GetNumOfVertices());
    ASSERT_EQ(a.GetNumOfFaces(), b.GetNumOfFaces());
    ASSERT_EQ(a.GetNumOfEdges(), b.GetNumOfEdges());
    for (int e = 0; e < a.GetNumOfEdges(); ++e) {
        const ReEdge &x = a.GetEdgeAt(e), &y = b.GetEdgeAt(e);
        ASSERT_EQ(x.m_dwFlag, y.m_dwFlag) << e;
        ASSERT_EQ(x.m_nVertexID[0], y.m_nVertexID[0]);
        ASSERT_EQ(x.m_nVertexID[1], y.m_nVertexID[1]);
        ASSERT_EQ(x.m_nFaceID[0], y.m_nFaceID[0]);
        ASSERT_EQ(x.m_nFaceID[1], y.m_nFaceID[1]);
    }
    for (int f = 0; f < a.GetNumOfFaces(); ++f) {
        const ReTriangle &x = a.GetFaceAt(f), &y = b.GetFaceAt(f);
        ASSERT_EQ(x.m_dwFlag, y.m_dwFlag) << f;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(x.m_nVertexID[k], y.m_nVertexID[k]) << f;
            ASSERT_EQ(x.m_nEdgeID[k], y.m_nEdgeID[k]) << f;
        }
    }
    for (int v = 0; v < a.GetNumOfVertices(); ++v) {
        const ReVertex &x = a.GetVertexAt(v), &y = b.GetVertexAt(v);
        ASSERT_EQ(x.m_dwFlag, y.m_dwFlag) << v;
        ASSERT_EQ(x.GetNumOfEdges(), y.GetNumOfEdges());
        for (int i = 0; i < x.GetNumOfEdges(); ++i) ASSERT_EQ(x.GetEdgeIDAt(i), y.GetEdgeIDAt(i));
    }
    const ReMeshAnalysis &p = a.GetAnalysis(), &q = b.GetAnalysis();
    const int pa[] = {p.nVertices,           p.nIsolatedVertices,   p.nFaces,           p.nEdges,
                      p.nBoundaryEdges,      p.nNonManifoldEdges,   p.nNonManifoldVertices,
                      p.nInconsistentEdges,  p.nDegenerateFaces,    p.nBoundaryLoops,   p.nComponents};
    const int qa[] = {q.nVertices,           q.nIsolatedVertices,   q.nFaces,           q.nEdges,
                      q.nBoundaryEdges,      q.nNonManifoldEdges,   q.nNonManifoldVertices,
                      q.nInconsistentEdges,  q.nDegenerateFaces,    q.nBoundaryLoops,   q.nComponents};
    for (size_t i = 0; i < std::size(pa); ++i) EXPECT_EQ(pa[i], qa[i]) << "analysis field " << i;
    EXPECT_EQ(a.GetManifoldTag(), b.GetManifoldTag());
}

// A sphere and two grids with every kind of defect the passes look at:
// flipped faces, a fan of three faces on one edge, a pinched vertex, a
// repeated face, faces with a repeated corner or no area, deleted faces
// (holes), and an isolated vertex.
void MakeDefectMesh(ReMesh& m)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    shapes::AppendSphere(pts, tris, 30, 40);
    shapes::AppendGrid(pts, tris, 40, 30, 5.0f);
    shapes::AppendGrid(pts, tris, 20, 20, 60.0f);
    tris.push_back(tris[100]);
    tris.push_back({tris[7].a, tris[7].b, 3});
    tris.push_back({tris[7].b, tris[7].a, 9});
    const int n = static_cast<int>(pts.size());
    pts.push_back({0, 0, 3});
    pts.push_back({0, 1, 3});
    pts.push_back({0, 2, 3});
    pts.push_back({0, 3, 3});
    pts.push_back({9, 9, 9});                  // isolated
    tris.push_back({5, n, n + 1});             // pinches sphere vertex 5
    tris.push_back({n, n + 2, n + 3});         // collinear: no area
    tris.push_back({n + 1, n + 1, n + 2});     // repeated corner
    // A strip closed with a half twist: no orientation fits all its faces
    // (none of them is deleted below).
    const int stripFaces = static_cast<int>(tris.size());
    const int strip = static_cast<int>(pts.size()), quads = 24;
    for (int i = 0; i < quads; ++i) {
        const double a = 2 * 3.14159265358979 * i / quads;
        for (int side : {-1, 1}) {
            const double r = 5 + side * std::cos(a / 2);
            pts.push_back({float(100 + r * std::cos(a)), float(r * std::sin(a)), float(side * std::sin(a / 2))});
        }
    }
    for (int i = 0; i < quads; ++i) {
        const int a0 = strip + 2 * i, a1 = a0 + 1;
        const int b0 = i + 1 < quads ? a0 + 2 : strip + 1, b1 = i + 1 < quads ? a0 + 3 : strip;
        tris.push_back({a0, b0, a1});
        tris.push_back({a1, b0, b1});
    }
    shapes::MakeMesh(m, pts, tris);
    for (int f = 0; f < m.GetNumOfFaces(); f += 97) m.GetFaceAt(f).Flip();
    for (int f = 50; f < stripFaces; f += 211) m.GetFaceAt(f).SetDeleted(1);
}

}  // namespace

// The face-connected pieces and the holes (vertex and edge loops) of two
// meshes agree.
static void ExpectSamePiecesAndHoles(ReMesh& a, ReMesh& b)
{
    std::vector<std::vector<int>> ca, cb, la, lb, ea, eb;
    EXPECT_EQ(a.ClusterByFaceConnectivity(ca), b.ClusterByFaceConnectivity(cb));
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(a.FindHolesV2(la, ea), b.FindHolesV2(lb, eb));
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ea, eb);
}

// The builder gives each thread a range of smaller vertex ids; a vertex's
// list takes edges from its own range's thread without atomic steps and
// from other threads with them.  Grid order (nearly every edge within one
// range, but for two vertices swapped to far places in the numbering) and a
// shuffled order (nearly every edge across ranges) give the same lists,
// edges and faces' slots as one thread; so does the clean-up, which buckets
// faces by their smallest corner the same way (repeats of every 97th face,
// turned, are dropped).
TEST(MeshTopology, EdgeListsAreThoseOfOneThreadWhateverTheNumbering)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    shapes::AppendGrid(pts, tris, 120, 90);
    const int n = static_cast<int>(pts.size());
    std::vector<int> shuffled(static_cast<size_t>(n)), grid(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        shuffled[size_t(i)] = int((int64_t(i) * 7919) % n);  // 7919 is prime and no factor of n
        grid[size_t(i)] = i;
    }
    std::swap(grid[0], grid[size_t(n / 2)]);
    std::swap(grid[1], grid[size_t(n - 1)]);
    for (const auto* order : {&grid, &shuffled}) {
        std::vector<std::array<float, 3>> p(pts.size());
        std::vector<shapes::Tri> t = tris;
        for (int i = 0; i < n; ++i) p[size_t((*order)[size_t(i)])] = pts[size_t(i)];
        for (shapes::Tri& tri : t)
            for (int* v : {&tri.a, &tri.b, &tri.c}) *v = (*order)[size_t(*v)];
        const size_t faces = t.size();
        for (size_t i = 0; i < faces; i += 97) t.push_back({t[i].b, t[i].c, t[i].a});
        ReMesh one;
        shapes::MakeMesh(one, p, t);
        one.m_nBuildThreads = 1;
        ASSERT_EQ(one.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
        for (int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            ReMesh several;
            shapes::MakeMesh(several, p, t);
            several.m_nBuildThreads = threads;
            ASSERT_EQ(several.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
            ExpectSameMesh(one, several, order == &grid ? "grid order" : "shuffled");
            ReMesh cleanOne(one), cleanSeveral(several);
            cleanOne.m_nBuildThreads = 1;
            cleanSeveral.m_nBuildThreads = threads;
            const int removed = cleanOne.DeleteBadTriangles();
            EXPECT_EQ(removed, int(t.size() - faces));
            EXPECT_EQ(cleanSeveral.DeleteBadTriangles(), removed);
            ExpectSameMesh(cleanOne, cleanSeveral, "clean-up");
        }
    }
}

TEST(MeshTopology, SeveralThreadsGiveTheResultsOfOne)
{
    ReMesh a;
    MakeDefectMesh(a);
    ReMesh b(a);
    a.m_nBuildThreads = 1;
    b.m_nBuildThreads = 4;
    ASSERT_EQ(a.CalculateEdgesFromFacesAndVertices(nullptr, true), 1);
    ASSERT_EQ(b.CalculateEdgesFromFacesAndVertices(nullptr, true), 1);
    ExpectSameMesh(a, b, "build");
    EXPECT_EQ(a.GetManifoldTag(), 0);  // the fan of three faces

    const int bad = a.DetectNonManifold();
    EXPECT_EQ(bad, b.DetectNonManifold());
    EXPECT_GE(bad, 5);  // two fan edges, their two vertices, the pinched vertex
    EXPECT_EQ(a.Analysis(0), b.Analysis(0));
    ExpectSameMesh(a, b, "analysis");
    const ReMeshAnalysis& r = a.GetAnalysis();
    EXPECT_EQ(r.nIsolatedVertices, 1);
    EXPECT_EQ(r.nDegenerateFaces, 2);
    EXPECT_GT(r.nInconsistentEdges, 0);
    EXPECT_GE(r.nComponents, 4);
    EXPECT_GT(r.nBoundaryLoops, 2);

    ExpectSamePiecesAndHoles(a, b);

    EXPECT_EQ(a.SetNormalOutward(), b.SetNormalOutward());
    ExpectSameMesh(a, b, "outward");
    for (int f = 0; f < a.GetNumOfFaces(); f += 5) {
        a.GetFaceAt(f).Flip();
        b.GetFaceAt(f).Flip();
    }
    EXPECT_EQ(a.AdjustFaceNormal(), b.AdjustFaceNormal());
    ExpectSameMesh(a, b, "consistent");
    {
        // Adjacency left stale by corners changed in place.
        ReMesh sa(a), sb(b);
        for (ReMesh* m : {&sa, &sb}) {
            m->GetFaceAt(300).m_nVertexID[1] = 17;
            m->GetFaceAt(1200).m_nVertexID[0] = 2000;
        }
        EXPECT_EQ(sa.MakeNormalOutward(), sb.MakeNormalOutward());
        ExpectSameMesh(sa, sb, "stale");
    }

    // Bounds, also with coordinates that are not numbers: one opening a
    // later thread's range is passed over, one on the first vertex stays.
    const auto expectSameBox = [&](const char* step) {
        SCOPED_TRACE(step);
        a.CalculateBox();
        b.CalculateBox();
        RePoint<double> alo, ahi, blo, bhi;
        a.GetMinMaxBox(alo, ahi);
        b.GetMinMaxBox(blo, bhi);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(alo[k] == blo[k] || (std::isnan(alo[k]) && std::isnan(blo[k]))) << k;
            EXPECT_TRUE(ahi[k] == bhi[k] || (std::isnan(ahi[k]) && std::isnan(bhi[k]))) << k;
        }
        return std::array<double, 6>{alo[0], alo[1], alo[2], ahi[0], ahi[1], ahi[2]};
    };
    EXPECT_EQ(expectSameBox("box")[3], 106.0);  // the strip reaches x = 100 + 6
    const int quarter = a.GetNumOfVertices() / 4;
    const ReVertex keep = a.GetVertexAt(quarter), keepNext = a.GetVertexAt(quarter + 1);
    for (ReMesh* m : {&a, &b}) {
        m->GetVertexAt(quarter).Set(NAN, -1000.0f, 0.0f);
        m->GetVertexAt(quarter + 1).Set(-500.0f, 0.0f, 0.0f);
    }
    const std::array<double, 6> withNan = expectSameBox("later not-a-number");
    EXPECT_EQ(withNan[0], -500.0);
    EXPECT_EQ(withNan[1], -1000.0);
    for (ReMesh* m : {&a, &b}) m->GetVertexAt(0).Set(0.0f, NAN, 0.0f);
    EXPECT_TRUE(std::isnan(expectSameBox("first not-a-number")[1]));
    for (ReMesh* m : {&a, &b}) {
        m->GetVertexAt(quarter) = keep;
        m->GetVertexAt(quarter + 1) = keepNext;
        m->GetVertexAt(0).Set(0.0f, 0.0f, 1.0f);
    }

    // The repeated face, the two without area and the deleted ones go.
    const int facesBefore = a.GetNumOfFaces(), verticesBefore = a.GetNumOfVertices();
    const int removed = a.DeleteBadTriangles();
    EXPECT_EQ(removed, b.DeleteBadTriangles());
    EXPECT_GT(removed, 3);
    ExpectSameMesh(a, b, "cleanup");
    {
        // Slots past the compacted elements hold the same leftovers too
        // (growing the arrays again shows them).
        ReMesh ga(a), gb(b);
        for (ReMesh* m : {&a, &b}) {
            m->SetFaceArraySize(facesBefore);
            m->SetVertexArraySize(verticesBefore);
        }
        for (int f = ga.GetNumOfFaces(); f < facesBefore; ++f)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(a.GetFaceAt(f).m_nVertexID[k], b.GetFaceAt(f).m_nVertexID[k]) << f;
        for (int v = ga.GetNumOfVertices(); v < verticesBefore; ++v) {
            ASSERT_EQ(a.GetVertexAt(v).X(), b.GetVertexAt(v).X()) << v;
            ASSERT_EQ(a.GetVertexAt(v).GetNumOfEdges(), b.GetVertexAt(v).GetNumOfEdges()) << v;
        }
        a = ga;
        b = gb;
    }
    EXPECT_EQ(a.DeleteBadTriangles(), 0);
    EXPECT_EQ(b.DeleteBadTriangles(), 0);

    // A bad index is found by whichever thread meets it.
    b.GetFaceAt(b.GetNumOfFaces() - 5).m_nVertexID[2] = b.GetNumOfVertices();
    EXPECT_EQ(b.CalculateEdgesFromFacesAndVertices(), 0);
    EXPECT_EQ(b.GetNumOfEdges(), 0);
}

TEST(MeshTopology, MoreThreadsThanElementsGiveTheResultsOfOne)
{
    // Meshes with fewer faces and vertices than threads: most threads get an
    // empty range in every pass.
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> pts;
        std::vector<shapes::Tri> tris;
        int deleted;  // face marked deleted before the passes, or -1
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, -1},
        {"vertices only", {{0, 0, 0}, {1, 0, 0}}, {}, -1},
        {"one face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, -1},
        {"one face deleted", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 0},
        {"repeated corner", {{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}}, -1},
        {"face and its repeat", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}, -1},
        {"tetrahedron inside out",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReMesh a;
        shapes::MakeMesh(a, c.pts, c.tris);
        if (c.deleted >= 0) a.GetFaceAt(c.deleted).SetDeleted(1);
        ReMesh b(a);
        a.m_nBuildThreads = 1;
        b.m_nBuildThreads = 16;
        EXPECT_EQ(a.CalculateEdgesFromFacesAndVertices(nullptr, true),
                  b.CalculateEdgesFromFacesAndVertices(nullptr, true));
        ExpectSameMesh(a, b, "build");
        EXPECT_EQ(a.DetectNonManifold(), b.DetectNonManifold());
        EXPECT_EQ(a.Analysis(0), b.Analysis(0));
        ExpectSameMesh(a, b, "analysis");
        ExpectSamePiecesAndHoles(a, b);
        EXPECT_EQ(a.MakeNormalOutward(), b.MakeNormalOutward());
        EXPECT_EQ(a.AdjustFaceNormal(), b.AdjustFaceNormal());
        ExpectSameMesh(a, b, "orientation");
        a.CalculateBox();
        b.CalculateBox();
        RePoint<double> alo, ahi, blo, bhi;
        a.GetMinMaxBox(alo, ahi);
        b.GetMinMaxBox(blo, bhi);
        EXPECT_EQ(alo, blo);
        EXPECT_EQ(ahi, bhi);
        EXPECT_EQ(a.DeleteBadTriangles(), b.DeleteBadTriangles());
        ExpectSameMesh(a, b, "cleanup");
    }
}

TEST(MeshTopology, LargePiecesTurnOutwardAsWithOneThread)
{
    // Pieces large enough to have their volume summed on several threads:
    // a closed sphere turned inside out, and a tilted open sheet far from
    // the origin whose volume comes from rounding only (the sign must be
    // the one-thread sum's).
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    shapes::AppendSphere(pts, tris, 160, 440, 3.0f, {-20, 0, 0});
    const size_t sheet = pts.size();
    shapes::AppendGrid(pts, tris, 300, 240, 1000.0f);
    for (size_t i = sheet; i < pts.size(); ++i) {
        pts[i][1] += 3000.0f;
        pts[i][2] = 0.37f * pts[i][0] + 0.11f * pts[i][1];
    }
    ReMesh a;
    shapes::MakeMesh(a, pts, tris);
    for (int f = 0; f < a.GetNumOfFaces(); ++f) a.GetFaceAt(f).Flip();
    for (int f = 0; f < a.GetNumOfFaces(); f += 7) a.GetFaceAt(f).Flip();
    ReMesh b(a);
    a.m_nBuildThreads = 1;
    b.m_nBuildThreads = 4;
    ASSERT_EQ(a.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
    ASSERT_EQ(b.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
    ASSERT_GT(a.GetNumOfFaces(), 2 * (1 << 17));
    EXPECT_TRUE(a.MakeNormalOutward());
    EXPECT_TRUE(b.MakeNormalOutward());
    for (int f = 0; f < a.GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a.GetFaceAt(f).m_nVertexID[k], b.GetFaceAt(f).m_nVertexID[k]) << f;
    const double c[3] = {-20, 0, 0};
    ReMesh sphere(a);
    for (int f = static_cast<int>(tris.size()); f-- > 0;)
        if (f >= 2 * 440 * 159) sphere.GetFaceAt(f).SetDeleted(1);
    EXPECT_EQ(sphere.ReleaseMemoryAndRebuildMeshTop(), 1);
    EXPECT_TRUE(NormalsPointAwayFrom(sphere, c));
}

TEST(MeshTopology, OneLargePieceAloneTurnsOutwardAsWithOneThread)
{
    // A mesh that is one piece large enough to be judged on several threads:
    // a sphere inside out (some faces turned back), the same with a deleted
    // cap, a sphere already outward, and a tilted open sheet far from the
    // origin whose volume comes from rounding only.
    struct Case {
        const char* name;
        bool sphere, insideOut, cap;
    };
    const Case cases[] = {{"sphere inside out", true, true, false},
                          {"sphere inside out, cap deleted", true, true, true},
                          {"sphere outward", true, false, false},
                          {"tilted sheet", false, true, false}};
    const double c[3] = {-20, 0, 0};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::array<float, 3>> pts;
        std::vector<shapes::Tri> tris;
        if (k.sphere) {
            shapes::AppendSphere(pts, tris, 160, 440, 3.0f, {-20, 0, 0});
        } else {
            shapes::AppendGrid(pts, tris, 300, 240, 1000.0f);
            for (auto& p : pts) {
                p[1] += 3000.0f;
                p[2] = 0.37f * p[0] + 0.11f * p[1];
            }
        }
        ReMesh a;
        shapes::MakeMesh(a, pts, tris);
        const int nF = a.GetNumOfFaces();
        if (k.insideOut) {
            for (int f = 0; f < nF; ++f) a.GetFaceAt(f).Flip();
            for (int f = 3; f < nF; f += 7) a.GetFaceAt(f).Flip();  // the walk starts inside out
        }
        if (k.cap)
            for (int f = nF - 440; f < nF; ++f) a.GetFaceAt(f).SetDeleted(1);
        ReMesh b(a);
        a.m_nBuildThreads = 1;
        b.m_nBuildThreads = 4;
        ASSERT_EQ(a.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
        ASSERT_EQ(b.CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
        std::vector<std::vector<int>> pieces;
        ASSERT_EQ(a.ClusterByFaceConnectivity(pieces), 1);
        ASSERT_GT(pieces[0].size(), size_t(1) << 17);
        const bool turned = a.MakeNormalOutward();
        EXPECT_EQ(b.MakeNormalOutward(), turned);
        if (k.sphere) {
            EXPECT_EQ(turned, k.insideOut);
        }
        for (int f = 0; f < nF; ++f) {
            for (int i = 0; i < 3; ++i) ASSERT_EQ(a.GetFaceAt(f).m_nVertexID[i], b.GetFaceAt(f).m_nVertexID[i]) << f;
        }
        if (k.sphere) {
            ReMesh live(b);
            EXPECT_EQ(live.ReleaseMemoryAndRebuildMeshTop(), 1);
            EXPECT_TRUE(NormalsPointAwayFrom(live, c));
        }
    }
}

TEST(MeshTopology, VertexWithMoreEdgesThanAnEdgeListHolds)
{
    // An open fan of 40000 triangles around vertex 0.
    const int n = 40000;
    std::vector<std::array<float, 3>> pts{{0, 0, 0}};
    std::vector<shapes::Tri> tris;
    for (int i = 0; i <= n; ++i) pts.push_back({std::cos(i * 3.0f / n), std::sin(i * 3.0f / n), 0});
    for (int i = 1; i <= n; ++i) tris.push_back({0, i, i + 1});
    ReMesh m;
    shapes::MakeMesh(m, pts, tris);
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
    EXPECT_EQ(m.GetVertexAt(0).GetNumOfEdges(), 32767);
    EXPECT_EQ(m.GetNumOfEdges(), 2 * n + 1);
    for (int rim : {1, 20000, n + 1}) EXPECT_GE(m.GetEdgeIDFromVertices(0, rim), 0) << rim;
    EXPECT_EQ(m.Analysis(0), 1);
    EXPECT_TRUE(m.GetVertexAt(0).m_dwFlag & RE_VERTEX_MANIFOLD);
    std::vector<std::vector<int>> loops;
    ASSERT_EQ(m.FindHoles(loops), 1);
    EXPECT_EQ(loops[0].size(), size_t(n + 2));
}

TEST(MeshTopology, ClosedPiecesTouchingAtOneVertex)
{
    // Two closed tetrahedra sharing vertex 0: every edge has two faces and no
    // boundary touches vertex 0, yet its faces form two separate fans.
    const std::vector<std::array<float, 3>> pts = {{0, 0, 0},  {1, 0, 0},  {0, 1, 0},  {0.3f, 0.3f, 1},
                                                   {-1, 0, 0}, {0, -1, 0}, {-0.3f, -0.3f, -1}};
    ReMesh m;
    shapes::MakeMesh(m, pts, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 4, 5}, {0, 6, 4}, {4, 6, 5}, {0, 5, 6}});
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
    EXPECT_TRUE(m.IsClosed());
    EXPECT_EQ(m.DetectNonManifold(), 1);
    EXPECT_FALSE(m.GetVertexAt(0).m_dwFlag & RE_VERTEX_MANIFOLD);
    for (int v = 1; v < 7; ++v) EXPECT_TRUE(m.GetVertexAt(v).m_dwFlag & RE_VERTEX_MANIFOLD) << v;
    EXPECT_EQ(m.GetManifoldTag(), 0);
    std::vector<std::vector<int>> clusters;
    EXPECT_EQ(m.ClusterByFaceConnectivity(clusters), 2);
}

TEST(MeshTopology, OutOfRangeIndicesAreRejected)
{
    const std::vector<std::array<float, 3>> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int bad : {3, -1, 1 << 30}) {
        ReMesh m;
        shapes::MakeMesh(m, pts, {{0, 1, 2}, {2, 1, bad}});
        EXPECT_EQ(m.CalculateEdgesFromFacesAndVertices(), 0);
        EXPECT_EQ(m.GetNumOfEdges(), 0);
        EXPECT_EQ(m.GetFaceAt(0).m_nEdgeID[0], -1);
        EXPECT_FALSE(m.IsClosed());
        EXPECT_EQ(m.Analysis(0), 0);
        std::vector<std::vector<int>> out;
        EXPECT_EQ(m.FindHoles(out), 0);
        EXPECT_EQ(m.ClusterByFaceConnectivity(out), 0);
        EXPECT_FALSE(m.MakeNormalOutward());
        EXPECT_EQ(m.ReleaseMemoryAndRebuildMeshTop(), 0);
        EXPECT_EQ(m.GetNumOfFaces(), 2);  // refused before changing anything
        EXPECT_EQ(m.GetEdgeIDFromVertices(0, bad), -1);
        // A deleted face may hold anything.
        m.GetFaceAt(1).SetDeleted(1);
        EXPECT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
        EXPECT_EQ(m.GetNumOfEdges(), 3);
    }
}

namespace {
int g_calls = 0;
int StopAtOnce(int, const std::wstring&)
{
    ++g_calls;
    return 0;
}
int KeepGoing(int, const std::wstring&)
{
    ++g_calls;
    return 1;
}
}  // namespace

TEST(MeshTopology, ProgressCallbackReturningZeroStops)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ReMesh base;
        shapes::MakeSphere(base, 40, 60);
        base.m_nBuildThreads = threads;
        {
            ReMesh m(base);
            g_calls = 0;
            EXPECT_EQ(m.CalculateEdgesFromFacesAndVertices(StopAtOnce), 0);
            EXPECT_GT(g_calls, 0);
            EXPECT_EQ(m.GetNumOfEdges(), 0);
            EXPECT_FALSE(m.HasTopology());
            g_calls = 0;
            EXPECT_EQ(m.CalculateEdgesFromFacesAndVertices(KeepGoing), 1);
            EXPECT_GT(g_calls, 0);
        }
        ReMesh m(base);
        ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
        std::vector<std::vector<int>> clusters;
        EXPECT_EQ(m.ClusterByFaceConnectivity(clusters, StopAtOnce), 0);
        EXPECT_TRUE(clusters.empty());
        for (int f = 0; f < m.GetNumOfFaces(); f += 2) m.GetFaceAt(f).Flip();
        EXPECT_FALSE(m.AdjustFaceNormal(StopAtOnce));
        EXPECT_FALSE(m.MakeNormalOutward(StopAtOnce));
        EXPECT_EQ(m.Analysis(0, StopAtOnce), 0);
        EXPECT_EQ(m.DetectNonManifold(StopAtOnce), -1);
        g_calls = 0;
        EXPECT_EQ(m.DetectNonManifold(KeepGoing), 0);
        EXPECT_GT(g_calls, 0);
        m.GetFaceAt(0).SetDeleted(1);
        m.GetFaceAt(1).SetThreeVerticesID(5, 5, 6);
        // Stopped removal counts the faces marked so far and compacts nothing.
        const int nF = m.GetNumOfFaces();
        const int removed = m.DeleteBadTriangles(StopAtOnce);
        int marked = 0;
        for (int f = 0; f < nF; ++f) marked += m.GetFaceAt(f).IsDeleted() ? 1 : 0;
        EXPECT_EQ(m.GetNumOfFaces(), nF);
        EXPECT_EQ(removed, marked);
        EXPECT_GE(removed, 1);
        EXPECT_EQ(m.ReleaseMemoryAndRebuildMeshTop(StopAtOnce), 0);
    }
}

namespace {

// What an open leaves, worked out without the mesh's own passes: faces
// joined across vertex pairs of exactly two faces, each piece oriented as
// its smallest face and then turned when its signed volume about the
// centroid of its corners is negative (pieces whose volume is too close to
// zero to tell are left out: flipped is -1 there); edges, boundary edges
// and non-manifold edges from the counts of faces per vertex pair; pieces
// through any shared pair; boundary loops as the pieces of the graph of
// boundary edges.
struct OpenReference {
    std::vector<int> flipped;  // per face: 1 turned over, 0 as given, -1 undecided
    int edges = 0, boundaryEdges = 0, nonManifoldEdges = 0, pieces = 0, loops = 0, isolated = 0;
};

OpenReference ReferenceOpen(const std::vector<std::array<float, 3>>& pts, const std::vector<shapes::Tri>& tris)
{
    OpenReference r;
    const int nF = static_cast<int>(tris.size()), nV = static_cast<int>(pts.size());
    const auto corner = [&](int f, int k) { return k == 0 ? tris[f].a : k == 1 ? tris[f].b : tris[f].c; };
    std::map<std::pair<int, int>, std::vector<std::pair<int, bool>>> pairs;  // face, walks it from the smaller end
    for (int f = 0; f < nF; ++f)
        for (int k = 0; k < 3; ++k) {
            const int a = corner(f, k), b = corner(f, (k + 1) % 3);
            pairs[{std::min(a, b), std::max(a, b)}].push_back({f, a < b});
        }
    std::vector<std::vector<std::pair<int, bool>>> across(static_cast<size_t>(nF));  // face, same direction
    std::vector<std::vector<int>> touching(static_cast<size_t>(nF));
    std::map<int, std::vector<int>> boundaryGraph;
    for (const auto& [pair, faces] : pairs) {
        const int k = static_cast<int>(faces.size());
        r.edges += (k + 1) / 2;
        if (k > 2) r.nonManifoldEdges += (k + 1) / 2;
        if (k % 2 == 1) {
            ++r.boundaryEdges;
            boundaryGraph[pair.first].push_back(pair.second);
            boundaryGraph[pair.second].push_back(pair.first);
        }
        for (size_t i = 1; i < faces.size(); ++i) {
            touching[faces[0].first].push_back(faces[i].first);
            touching[faces[i].first].push_back(faces[0].first);
        }
        if (k == 2) {
            const bool same = faces[0].second == faces[1].second;
            across[faces[0].first].push_back({faces[1].first, same});
            across[faces[1].first].push_back({faces[0].first, same});
        }
    }
    r.flipped.assign(static_cast<size_t>(nF), -2);
    for (int s = 0; s < nF; ++s) {
        if (r.flipped[s] != -2) continue;
        std::vector<int> piece{s};
        r.flipped[s] = 0;
        for (size_t i = 0; i < piece.size(); ++i)
            for (const auto& [g, same] : across[piece[i]])
                if (r.flipped[g] == -2) {
                    r.flipped[g] = r.flipped[piece[i]] ^ (same ? 1 : 0);
                    piece.push_back(g);
                }
        double c[3] = {0, 0, 0};
        for (int f : piece)
            for (int k = 0; k < 3; ++k)
                for (int d = 0; d < 3; ++d) c[d] += pts[corner(f, k)][d] / (3.0 * piece.size());
        double volume = 0, size = 0;
        for (int f : piece) {
            double p[3][3];
            for (int k = 0; k < 3; ++k) {
                // As oriented: a turned face runs its corners backwards.
                const int v = corner(f, r.flipped[f] ? (3 - k) % 3 : k);
                for (int d = 0; d < 3; ++d) p[k][d] = pts[v][d] - c[d];
            }
            const double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                               p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                               p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
            volume += det;
            size += std::fabs(det);
        }
        for (int f : piece)
            r.flipped[f] = std::fabs(volume) <= 1e-6 * size ? -1 : volume < 0 ? 1 - r.flipped[f] : r.flipped[f];
    }
    std::vector<char> seen(static_cast<size_t>(nF), 0);
    for (int s = 0; s < nF; ++s) {
        if (seen[s]) continue;
        ++r.pieces;
        std::vector<int> stack{s};
        seen[s] = 1;
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            for (int g : touching[f])
                if (!seen[g]) seen[g] = 1, stack.push_back(g);
        }
    }
    std::set<int> reached;
    for (const auto& [v, next] : boundaryGraph) {
        if (reached.count(v)) continue;
        ++r.loops;
        std::vector<int> stack{v};
        reached.insert(v);
        while (!stack.empty()) {
            const int w = stack.back();
            stack.pop_back();
            for (int u : boundaryGraph[w])
                if (reached.insert(u).second) stack.push_back(u);
        }
    }
    std::vector<char> used(static_cast<size_t>(nV), 0);
    for (int f = 0; f < nF; ++f)
        for (int k = 0; k < 3; ++k) used[corner(f, k)] = 1;
    r.isolated = static_cast<int>(std::count(used.begin(), used.end(), 0));
    return r;
}

// A grid bent into a bowl (so that its volume about its centre is far from
// zero), with a square hole.
void AppendBowlWithHole(std::vector<std::array<float, 3>>& pts, std::vector<shapes::Tri>& tris, float ox)
{
    std::vector<shapes::Tri> grid;
    const size_t base = pts.size();
    shapes::AppendGrid(pts, grid, 30, 24, ox);
    for (size_t i = base; i < pts.size(); ++i) {
        const float x = pts[i][0] - ox - 15.0f, y = pts[i][1] - 12.0f;
        pts[i][2] = 0.05f * (x * x + y * y);
    }
    for (size_t i = 0; i < grid.size(); ++i) {
        const int q = static_cast<int>(i / 2), qx = q % 30, qy = q / 30;
        if (qx >= 10 && qx < 14 && qy >= 8 && qy < 12) continue;
        tris.push_back(grid[i]);
    }
}

}  // namespace

// The orientation, edges, border loops, analysis figures and flags an open
// leaves (the builder's edges from the corner list, outward orientation,
// clean-up, analysis), on one thread and several, against the reference
// above: a closed sphere turned inside out with faces flipped here and
// there, an open bowl with a hole, both with isolated vertices, and a
// sphere with a fin on one of its edges.
TEST(MeshTopology, AnOpenOrientsAndCountsAsWorkedOutByHand)
{
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> pts;
        std::vector<shapes::Tri> tris;
        int nonManifoldVertices = 0;
    };
    std::vector<Case> cases(4);
    cases[0].name = "closed";
    shapes::AppendSphere(cases[0].pts, cases[0].tris, 24, 32, 5.0f, {1, 2, 3});
    for (shapes::Tri& t : cases[0].tris) std::swap(t.b, t.c);
    cases[1].name = "open";
    AppendBowlWithHole(cases[1].pts, cases[1].tris, 0.0f);
    cases[2].name = "pieces and isolated vertices";
    shapes::AppendSphere(cases[2].pts, cases[2].tris, 20, 28, 4.0f, {-30, 0, 0});
    AppendBowlWithHole(cases[2].pts, cases[2].tris, 10.0f);
    cases[2].pts.push_back({100, 100, 100});
    cases[2].pts.push_back({-100, 5, 5});
    cases[3].name = "non-manifold fin";
    shapes::AppendSphere(cases[3].pts, cases[3].tris, 18, 24, 3.0f);
    {
        const shapes::Tri t = cases[3].tris[40];
        cases[3].pts.push_back({9, 9, 9});
        cases[3].tris.push_back({t.a, t.b, static_cast<int>(cases[3].pts.size()) - 1});
        cases[3].nonManifoldVertices = 2;  // the ends of the edge with three faces
    }
    for (Case& c : cases) {
        for (size_t f = 0; f < c.tris.size(); f += 3) std::swap(c.tris[f].b, c.tris[f].c);
        const OpenReference ref = ReferenceOpen(c.pts, c.tris);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            ReMesh m;
            shapes::MakeMesh(m, c.pts, c.tris);
            m.m_nBuildThreads = threads;
            std::vector<int> corners;
            for (const shapes::Tri& t : c.tris) corners.insert(corners.end(), {t.a, t.b, t.c});
            for (int f = 0; f < m.GetNumOfFaces(); ++f) m.GetFaceAt(f).SetThreeEdgesID(-1, -1, -1);
            ASSERT_EQ(m.CalculateEdgesFromCorners(std::move(corners)), 1);
            m.SetNormalOutward();
            EXPECT_EQ(m.DeleteBadTriangles(), 0);
            const int tag = m.Analysis(0);

            ASSERT_EQ(m.GetNumOfFaces(), static_cast<int>(c.tris.size()));
            int decided = 0;
            for (int f = 0; f < m.GetNumOfFaces(); ++f) {
                if (ref.flipped[f] < 0) continue;
                ++decided;
                const int* v = m.GetFaceAt(f).m_nVertexID;
                const shapes::Tri& t = c.tris[f];
                // The face runs from a to b as given, or from b to a once turned.
                const int from = ref.flipped[f] ? t.b : t.a, to = ref.flipped[f] ? t.a : t.b;
                const int k = m.GetFaceAt(f).GetVertexIndex(from);
                ASSERT_GE(k, 0) << f;
                ASSERT_EQ(v[(k + 1) % 3], to) << "face " << f;
            }
            EXPECT_GE(decided, m.GetNumOfFaces() - 1);  // at most the fin is left out
            // (A vertex pair of three faces has two edges: a look-up by the
            // pair finds the first.)
            if (ref.nonManifoldEdges == 0) ExpectConsistentAdjacency(m);

            const ReMeshAnalysis& a = m.GetAnalysis();
            EXPECT_EQ(a.nFaces, static_cast<int>(c.tris.size()));
            EXPECT_EQ(a.nVertices, static_cast<int>(c.pts.size()));
            EXPECT_EQ(a.nIsolatedVertices, ref.isolated);
            EXPECT_EQ(a.nEdges, ref.edges);
            EXPECT_EQ(m.GetNumOfEdges(), ref.edges);
            EXPECT_EQ(a.nBoundaryEdges, ref.boundaryEdges);
            EXPECT_EQ(a.nNonManifoldEdges, ref.nonManifoldEdges);
            EXPECT_EQ(a.nNonManifoldVertices, c.nonManifoldVertices);
            EXPECT_EQ(a.nInconsistentEdges, 0);
            EXPECT_EQ(a.nDegenerateFaces, 0);
            EXPECT_EQ(a.nComponents, ref.pieces);
            EXPECT_EQ(a.nBoundaryLoops, ref.loops);
            const int expectedTag = ref.nonManifoldEdges == 0 && c.nonManifoldVertices == 0 ? 1 : 0;
            EXPECT_EQ(tag, expectedTag);
            EXPECT_EQ(m.GetManifoldTag(), expectedTag);
            std::vector<std::vector<int>> loops;
            EXPECT_EQ(m.FindBoundary(loops), ref.loops);

            // Flags: every edge of two faces walking it oppositely, or of
            // one, is manifold; every used vertex away from the fin's edge
            // has one fan.
            for (int e = 0; e < m.GetNumOfEdges(); ++e) {
                const ReEdge& ed = m.GetEdgeAt(e);
                const bool bad = (ed.m_dwFlag & RE_EDGE_NONMANIFOLD) != 0;
                EXPECT_EQ((ed.m_dwFlag & RE_EDGE_MANIFOLD) != 0, !bad) << e;
            }
            int fans = 0, used = 0;
            for (int v = 0; v < m.GetNumOfVertices(); ++v) {
                if (m.GetVertexAt(v).GetNumOfEdges() == 0) continue;
                ++used;
                fans += (m.GetVertexAt(v).m_dwFlag & RE_VERTEX_MANIFOLD) ? 1 : 0;
            }
            EXPECT_EQ(used, static_cast<int>(c.pts.size()) - ref.isolated);
            EXPECT_EQ(fans, used - c.nonManifoldVertices);
        }
    }
}
