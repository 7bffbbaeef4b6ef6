// Regions of a mesh: topology, extraction, merging, splitting, deletion.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "MeshShapes.h"
#include "kernel/ReSubMesh.h"

namespace {

// Grid of nx by ny squares; faces 2 * (j * nx + i) and +1 form square (i, j).
std::vector<int> Row(int nx, int j)
{
    std::vector<int> f;
    for (int i = 0; i < 2 * nx; ++i) f.push_back(2 * nx * j + i);
    return f;
}

std::array<float, 9> Corners(const ReMesh& m, int f)
{
    std::array<float, 9> c;
    for (int k = 0; k < 3; ++k) {
        const ReVertex& v = m.GetVertexAt(m.GetFaceAt(f).m_nVertexID[k]);
        c[3 * k] = v.X();
        c[3 * k + 1] = v.Y();
        c[3 * k + 2] = v.Z();
    }
    return c;
}

}  // namespace

TEST(SubMesh, TopologyDropsBadIdsAndFindsTheBoundary)
{
    ReMesh m;
    shapes::MakeGrid(m, 4, 4);
    m.GetFaceAt(30).SetDeleted(1);
    std::vector<int> faces = Row(4, 1);
    faces.insert(faces.end(), {9, 9, -3, 500, 30});  // repeat, out of range, deleted
    ReSubMesh s(faces, &m);
    ASSERT_EQ(s.ConstructTopology(), 1);
    std::vector<int> expected = Row(4, 1);
    expected.push_back(30);  // a deleted face stays listed, without edges
    EXPECT_EQ(s.GetFaceIDs(), expected);
    // A strip of 4 squares: 4 + 4 + 1 + 1 boundary edges, 8 diagonals and 3 inner verticals.
    EXPECT_EQ(s.GetBoundaryEdgeIDs().size(), 10u);
    EXPECT_EQ(s.GetNumOfEdges(), 10 + 4 + 3);
    for (int e : s.GetBoundaryEdgeIDs()) EXPECT_TRUE(s.IsEdgeInSubMesh(e));
    EXPECT_FALSE(s.IsEdgeInSubMesh(m.GetFaceAt(0).m_nEdgeID[0]));  // bottom row edge
    EXPECT_NEAR(s.Area(), 4.0, 1e-9);
    m.GetFaceAt(30).SetDeleted(0);  // the deletion taken back
    EXPECT_NEAR(s.Area(), 4.5, 1e-9);
    m.GetFaceAt(30).SetDeleted(1);
    EXPECT_DOUBLE_EQ(s.GetMinMaxBox().GetMinPoint().Y(), 1.0);
    EXPECT_DOUBLE_EQ(s.GetMinMaxBox().GetMaxPoint().Y(), 2.0);
    ReSubMesh orphan(faces, nullptr);
    EXPECT_EQ(orphan.ConstructTopology(), 0);
    EXPECT_EQ(orphan.BuildMeshFromSubMesh(), nullptr);
}

// The same region (a row of squares and one square above it) of a parent it
// fills and of one it is a speck of: the copy holds the region's faces with
// their corners, its vertices in the parent's order, each once.
TEST(SubMesh, BuildMeshFromSubMeshCopiesTheRegion)
{
    for (const auto& [nx, ny] : {std::pair{5, 3}, std::pair{80, 40}}) {
        SCOPED_TRACE(nx);
        ReMesh m;
        shapes::MakeGrid(m, nx, ny);
        std::vector<int> faces = Row(nx, 0);
        faces.resize(10);
        const int above = 2 * (nx + 1);  // square (1, 1)
        faces.insert(faces.end(), {above, above + 1});
        const int painted = m.GetFaceAt(above).m_nVertexID[2];
        m.GetVertexAt(painted).SetColor(200, 100, 50);
        ReSubMesh s(faces, &m);
        s.ConstructTopology();
        std::unique_ptr<ReMesh> out(s.BuildMeshFromSubMesh());
        ASSERT_TRUE(out);
        ASSERT_EQ(out->GetNumOfFaces(), 12);
        EXPECT_EQ(out->GetNumOfVertices(), 12 + 2);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(Corners(*out, i), Corners(m, faces[i])) << i;
        // The grid numbers its vertices row by row: the copy keeps that order.
        for (int v = 1; v < out->GetNumOfVertices(); ++v) {
            const ReVertex &a = out->GetVertexAt(v - 1), &b = out->GetVertexAt(v);
            EXPECT_TRUE(a.Y() < b.Y() || (a.Y() == b.Y() && a.X() < b.X())) << v;
        }
        EXPECT_NEAR(out->GetFaceAt(0).GetNormal()[2], 1.0f, 1e-6);
        EXPECT_EQ(out->Analysis(0), 1);
        EXPECT_EQ(out->GetAnalysis().nBoundaryLoops, 1);
        bool coloured = false;
        for (int v = 0; v < out->GetNumOfVertices(); ++v) coloured = coloured || out->GetVertexAt(v).GetColor() == ReColor(200, 100, 50);
        EXPECT_TRUE(coloured);
        EXPECT_EQ(m.GetNumOfFaces(), 2 * nx * ny);  // the parent is untouched
    }
}

TEST(SubMesh, MergingAndSplitting)
{
    ReMesh m, other;
    shapes::MakeGrid(m, 4, 4);
    shapes::MakeGrid(other, 4, 4);
    ReSubMesh a(Row(4, 0), &m), b(Row(4, 1), &m), c(Row(4, 3), &m), foreign(Row(4, 2), &other);
    for (ReSubMesh* s : {&a, &b, &c, &foreign}) s->ConstructTopology();
    EXPECT_FALSE(a.MergeSubMesh(foreign));
    EXPECT_TRUE(a.MergeSubMesh(b));
    EXPECT_FALSE(a.MergeSubMesh(b));  // nothing new
    EXPECT_EQ(a.GetNumOfFaces(), 16);
    EXPECT_TRUE(a.MergeSubMeshes({&b, &c, &foreign, nullptr}));
    EXPECT_EQ(a.GetNumOfFaces(), 24);
    EXPECT_TRUE(a.MergeSubPieces(Row(4, 2)));
    EXPECT_EQ(a.GetNumOfFaces(), 32);
    EXPECT_TRUE(a.GetBoundaryEdgeIDs().size() == 16u);

    // Taking out row 1 leaves row 0 and rows 2-3 as two pieces.
    std::vector<std::vector<int>> pieces;
    ASSERT_EQ(a.GroupRegions(Row(4, 1), pieces), 2);
    EXPECT_EQ(pieces[0], Row(4, 0));
    EXPECT_EQ(pieces[1].size(), 16u);
    a.ResetFaces(pieces[1]);
    EXPECT_EQ(a.GetNumOfFaces(), 16);
    EXPECT_EQ(a.GetBoundaryEdgeIDs().size(), 12u);
}

TEST(SubMesh, DeletingSelectedFacesCarriesRegionsAlong)
{
    ReMesh m;
    shapes::MakeGrid(m, 4, 4);
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
    ReSubMesh a(Row(4, 0), &m), b(Row(4, 2), &m);
    a.ConstructTopology();
    b.ConstructTopology();
    std::vector<std::array<float, 9>> bKept;
    for (int f : Row(4, 0)) m.GetFaceAt(f).SetSelected(1);
    for (int f : Row(4, 2)) {
        if (f % 3 == 0)
            m.GetFaceAt(f).SetSelected(1);
        else
            bKept.push_back(Corners(m, f));
    }
    const int removed = m.DeleteSelectedFaces({&a, &b});
    EXPECT_EQ(removed, 8 + 2);
    EXPECT_EQ(m.GetNumOfFaces(), 32 - removed);
    EXPECT_TRUE(a.IsDeleted());
    EXPECT_EQ(a.GetNumOfFaces(), 0);
    EXPECT_FALSE(b.IsDeleted());
    ASSERT_EQ(b.GetNumOfFaces(), int(bKept.size()));
    for (int i = 0; i < b.GetNumOfFaces(); ++i) EXPECT_EQ(Corners(m, b.GetFaceIDAt(i)), bKept[i]);
    EXPECT_FALSE(m.IsDeleted());
    EXPECT_EQ(m.DeleteSelectedFaces({}), 0);

    // Selected faces inside a region only leave the region.
    std::vector<int> top;  // the top row, renumbered by the compaction
    for (int f = m.GetNumOfFaces() - 8; f < m.GetNumOfFaces(); ++f) top.push_back(f);
    ReSubMesh c(top, &m);
    c.ConstructTopology();
    const int faceCount = m.GetNumOfFaces();
    m.GetFaceAt(c.GetFaceIDAt(0)).SetSelected(1);
    EXPECT_EQ(c.DeleteSelectedFaces(), 1);
    EXPECT_EQ(c.GetNumOfFaces(), 7);
    EXPECT_EQ(m.GetNumOfFaces(), faceCount);
}

TEST(SubMesh, RoundTrip)
{
    ReMesh m;
    shapes::MakeGrid(m, 3, 3);
    ReSubMesh s(Row(3, 1), &m);
    s.ConstructTopology();
    s.m_nMark = RE_SUBMESH_MARKED | RE_SUBMESH_WORKING_REGION;
    s.m_dwFlag2 = 0x2;
    s.SetName(L"region 1");
    ReArchiveWriter w;
    ReSaveObject(w, s);
    ReArchiveReader r(w.Buffer());
    std::unique_ptr<ReObject> obj(ReLoadObject(r));
    ASSERT_TRUE(obj && obj->GetObjectType() == OT_SUBMESH);
    const auto& back = static_cast<const ReSubMesh&>(*obj);
    EXPECT_EQ(back.GetFaceIDs(), s.GetFaceIDs());
    EXPECT_EQ(back.GetBoundaryEdgeIDs(), s.GetBoundaryEdgeIDs());
    EXPECT_EQ(back.GetNumOfEdges(), s.GetNumOfEdges());
    EXPECT_EQ(back.m_nMark, s.m_nMark);
    EXPECT_EQ(back.m_dwFlag2, s.m_dwFlag2);
    EXPECT_EQ(back.GetName(), L"region 1");
    EXPECT_TRUE(back.IsKindOf(OT_SUBMESH) && back.IsKindOf(OT_ENTITY) && !back.IsKindOf(OT_MESH));
}
