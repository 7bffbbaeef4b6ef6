// Removal of bad and deleted elements.
#include <gtest/gtest.h>

#include <map>

#include "MeshShapes.h"

namespace {

using Corners = std::array<std::array<float, 3>, 3>;

// Gives the positions of a face's corners in corner order. Tests compare these instead of vertex
// ids, because removing elements renumbers the vertices. The ids are used as indices unchecked, so
// face f must have valid corners.
Corners CornersOf(const ReMesh& m, int f)
{
    Corners c;
    for (int k = 0; k < 3; ++k) {
        const ReVertex& v = m.GetVertexAt(m.GetFaceAt(f).m_nVertexID[k]);
        c[k] = {v.X(), v.Y(), v.Z()};
    }
    return c;
}

}  // namespace

TEST(MeshRepair, DeleteBadTrianglesRemovesEachKindOfBadFace)
{
    // Two good faces of a square, then one bad face per row of the table.
    const std::vector<std::array<float, 3>> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {9, 9, 9}};
    struct Case {
        const char* what;
        shapes::Tri tri;
    };
    // Ids refer to pts, so 0, 1 and 4 lie on the line y = 0 at x = 0, 1 and 2, and 6 is the first
    // id past the six points. The three "same corners" rows repeat face 0 whatever their starting
    // corner or direction.
    const Case cases[] = {
        {"same corners", {0, 1, 2}},
        {"same corners, rotated", {1, 2, 0}},
        {"same corners, reversed", {2, 1, 0}},
        {"repeated corner", {0, 0, 3}},
        {"collinear corners", {0, 1, 4}},
        {"corner out of range", {0, 1, 6}},
        {"negative corner", {-1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReMesh m;
        // The bad face sits between the good ones, so its removal has to move face 2 down to index
        // 1. A repeat comes after the face it copies, and the earlier one is expected to stay.
        shapes::MakeMesh(m, pts, {{0, 1, 2}, c.tri, {0, 2, 3}});
        // Only the good faces are read, as face 1 may hold an id that CornersOf cannot index with.
        const Corners first = CornersOf(m, 0), last = CornersOf(m, 2);
        EXPECT_EQ(m.DeleteBadTriangles(), 1);
        ASSERT_EQ(m.GetNumOfFaces(), 2);
        EXPECT_EQ(CornersOf(m, 0), first);
        EXPECT_EQ(CornersOf(m, 1), last);
        // Vertices 4 and 5 were used by no good face: dropped.
        EXPECT_EQ(m.GetNumOfVertices(), 4);
        // Four sides of the square and the diagonal 0-2 that both faces share: 3 + 3 - 1 = 5.
        EXPECT_EQ(m.GetNumOfEdges(), 5);
        EXPECT_EQ(m.Analysis(0), 1);
        EXPECT_EQ(m.DeleteBadTriangles(), 0);
    }
}

TEST(MeshRepair, CleanMeshIsLeftAlone)
{
    ReMesh m;
    shapes::MakeSphere(m, 8, 8);
    ReVertex extra(5, 5, 5);
    m.SetVertexArraySize(m.GetNumOfVertices() + 1);
    m.SetVertexAt(m.GetNumOfVertices() - 1, extra);  // isolated
    const int nV = m.GetNumOfVertices();
    // With no face to remove nothing is compacted, so even the isolated vertex stays.
    EXPECT_EQ(m.DeleteBadTriangles(), 0);
    EXPECT_EQ(m.GetNumOfVertices(), nV);
    // The rebuild after a removal drops the isolated vertex as well.
    m.GetFaceAt(0).SetDeleted(1);
    EXPECT_EQ(m.ReleaseMemoryAndRebuildMeshTop(), 1);
    // Only the isolated vertex goes, since the corners of the deleted face are still used by its
    // neighbours.
    EXPECT_EQ(m.GetNumOfVertices(), nV - 1);
    EXPECT_EQ(m.Analysis(0), 1);
    EXPECT_EQ(m.GetAnalysis().nIsolatedVertices, 0);
    // The sphere was closed, so one missing triangle leaves exactly one loop.
    EXPECT_EQ(m.GetAnalysis().nBoundaryLoops, 1);
}

TEST(MeshRepair, CompactionKeepsGeometryAndOrder)
{
    ReMesh m;
    shapes::MakeGrid(m, 6, 6);
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
    std::vector<Corners> kept;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        // Of the 72 faces, 24 have an index divisible by 3 and 13 more lie in 20 to 39, which
        // leaves 35. Faces 1, 2 and 4 become 0, 1 and 2.
        if (f % 3 == 0 || (f >= 20 && f < 40))
            m.GetFaceAt(f).SetDeleted(1);
        else
            kept.push_back(CornersOf(m, f));
    }
    // Face 0 is deleted, so face 1 is the first survivor and must turn up as face 0 with its
    // selection and texture coordinate.
    m.GetFaceAt(1).SetSelected(1);
    m.GetVertexAt(m.GetFaceAt(1).m_nVertexID[0]).GetOrCreateTexCoord()->u = 0.75f;
    const Corners selected = CornersOf(m, 1);
    m.DeleteEdgeAndVertex();
    for (int e = 0; e < m.GetNumOfEdges(); ++e) {
        const ReEdge& ed = m.GetEdgeAt(e);
        const bool live = m.LiveFaceCountOf(e) > 0;
        // An edge is marked deleted exactly when no live face uses it.
        EXPECT_EQ(bool(ed.IsDeleted()), !live);
    }
    ASSERT_EQ(m.ReleaseMemoryAndRebuildMeshTop(), 1);
    // Fatal, because the loop below indexes kept by face number.
    ASSERT_EQ(m.GetNumOfFaces(), int(kept.size()));
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        EXPECT_EQ(CornersOf(m, f), kept[f]) << f;
        EXPECT_EQ(m.GetFaceAt(f).m_nID, f);
    }
    EXPECT_TRUE(m.GetFaceAt(0).IsSelected());
    EXPECT_EQ(CornersOf(m, 0), selected);
    ASSERT_NE(m.GetVertexAt(m.GetFaceAt(0).m_nVertexID[0]).m_pTexCoord, nullptr);
    EXPECT_EQ(m.GetVertexAt(m.GetFaceAt(0).m_nVertexID[0]).m_pTexCoord->u, 0.75f);
    // Every vertex is used, none is deleted, and the topology is whole again.
    std::vector<int> uses(m.GetNumOfVertices(), 0);
    for (int f = 0; f < m.GetNumOfFaces(); ++f)
        for (int v : m.GetFaceAt(f).m_nVertexID) ++uses[v];
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        EXPECT_GT(uses[v], 0);
        EXPECT_FALSE(m.GetVertexAt(v).IsDeleted());
        EXPECT_EQ(m.GetVertexAt(v).m_nID, v);
    }
    for (int f = 0; f < m.GetNumOfFaces(); ++f)
        for (int e : m.GetFaceAt(f).m_nEdgeID) ASSERT_GE(e, 0);
    EXPECT_TRUE(m.HasTopology());
}

// Random small meshes with every kind of defect: each operation must finish,
// and after DeleteBadTriangles the topology must be whole and consistent.
TEST(MeshRepair, RandomDefectiveMeshesStayConsistent)
{
    // The fixed seed makes a failing round repeatable within one build.
    unsigned state = 12345;
    const auto rnd = [&state](int n) {
        state = state * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after short periods, so they are shifted out.
        // The result lies in 0 to n - 1, and n must be positive.
        return static_cast<int>((state >> 8) % static_cast<unsigned>(n));
    };
    for (int round = 0; round < 200; ++round) {
        const int nV = 3 + rnd(12);
        std::vector<std::array<float, 3>> pts;
        // Only 4 * 4 * 2 = 32 positions exist, so coincident points and collinear corners turn up
        // often.
        for (int i = 0; i < nV; ++i) pts.push_back({float(rnd(4)), float(rnd(4)), float(rnd(2))});
        std::vector<shapes::Tri> tris;
        const int nF = 1 + rnd(20);
        // About one corner in twenty takes the odd branch, giving nV to nV + 2 or -2 to 0. With nV
        // = 5 that is 5, 6, 7 or -2, -1, 0, where the 0 is still valid.
        for (int i = 0; i < nF; ++i) {
            // Mostly valid corners, now and then one out of range.
            const auto corner = [&]() { return rnd(20) == 0 ? nV + rnd(3) - (rnd(2) ? 0 : nV + 2) : rnd(nV); };
            tris.push_back({corner(), corner(), corner()});
        }
        ReMesh m;
        shapes::MakeMesh(m, pts, tris);
        for (int f = 0; f < nF; ++f)
            if (rnd(7) == 0) m.GetFaceAt(f).SetDeleted(1);
        // The result is ignored, because a live face with a corner out of range makes the build
        // return 0. After the clean-up below it must be 1.
        m.CalculateEdgesFromFacesAndVertices(nullptr, true);
        std::vector<std::vector<int>> lists;
        m.FindHoles(lists);
        m.ClusterByFaceConnectivity(lists);
        m.MakeNormalOutward();
        m.Analysis(0);
        m.IsClosed();

        m.DeleteBadTriangles();
        ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(nullptr, true), 1) << round;
        for (int f = 0; f < m.GetNumOfFaces(); ++f) {
            const ReTriangle& t = m.GetFaceAt(f);
            ASSERT_FALSE(t.IsDeleted());
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(t.m_nVertexID[k], 0);
                ASSERT_LT(t.m_nVertexID[k], m.GetNumOfVertices());
                const int e = t.m_nEdgeID[k];
                ASSERT_GE(e, 0) << round;
                const ReEdge& ed = m.GetEdgeAt(e);
                // Edge k joins corners k and k + 1, and the modulo closes the triangle: edge 2
                // runs from corner 2 to corner 0.
                ASSERT_TRUE(ed.IsVertexOnEdge(t.m_nVertexID[k]) && ed.IsVertexOnEdge(t.m_nVertexID[(k + 1) % 3]));
                ASSERT_TRUE(ed.m_nFaceID[0] == f || ed.m_nFaceID[1] == f);
            }
        }
        // Neighbours within a loop must share an edge; the closing pair from last to first is not
        // checked. Writing i + 1 < size() keeps an empty loop from wrapping the unsigned size.
        m.FindHoles(lists);
        for (const auto& loop : lists)
            for (size_t i = 0; i + 1 < loop.size(); ++i) ASSERT_GE(m.GetEdgeIDFromVertices(loop[i], loop[i + 1]), 0);
    }
}
