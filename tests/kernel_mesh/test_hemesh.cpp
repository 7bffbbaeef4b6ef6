// Half-edge meshes built from indexed triangles and from ReMesh.
#include <gtest/gtest.h>

#include <memory>

#include "MeshShapes.h"
#include "kernel/ReHEMesh.h"

namespace {

// Checks half-edge meshes through building, neighbour queries, copying, saving and loading, and
// face subsets. The tests make small grids and spheres whose counts can be worked out by hand,
// convert them to ReHEMesh and compare the answers with the source mesh. Half-edge 3 * f + k runs
// from corner k of face f to the next corner, and several expectations rest on that numbering.
// This helper checks that the links agree in both directions; a negative twin marks a boundary
// side and a negative vertex link is skipped.
void ExpectHalfEdgeInvariants(const ReHEMesh& he)
{
    for (int h = 0; h < he.GetNumOfHalfEdges(); ++h) {
        const ReHalfEdge& x = he.GetHalfEdge(h);
        EXPECT_EQ(he.GetHalfEdge(x.m_nNext).m_nPrev, h);
        EXPECT_EQ(he.GetHalfEdge(x.m_nNext).m_nFace, x.m_nFace);
        if (x.m_nTwin >= 0) {
            const ReHalfEdge& t = he.GetHalfEdge(x.m_nTwin);
            EXPECT_EQ(t.m_nTwin, h);
            EXPECT_EQ(t.m_nOrigin, he.GetHalfEdge(x.m_nNext).m_nOrigin);  // opposite direction
            EXPECT_NE(t.m_nFace, x.m_nFace);
        }
    }
    for (int v = 0; v < he.GetNumOfVertices(); ++v) {
        const int h = he.GetVertex(v).m_nHalfEdge;
        if (h >= 0) {
            EXPECT_EQ(he.GetHalfEdge(h).m_nOrigin, v);
        }
    }
}

}  // namespace

// The sphere has no boundary, while the grid has one, so both kinds of vertex walk are covered.
TEST(HalfEdgeMesh, ClosedSphereAndOpenGrid)
{
    ReMesh sphere;
    shapes::MakeSphere(sphere, 9, 12);
    ReHEMesh he;
    ASSERT_TRUE(he.BuildFromMesh(sphere));
    EXPECT_EQ(he.GetNumOfFaces(), sphere.GetNumOfFaces());
    EXPECT_EQ(he.GetNumOfHalfEdges(), 3 * sphere.GetNumOfFaces());
    EXPECT_EQ(he.CountBoundaryHalfEdges(), 0);
    ExpectHalfEdgeInvariants(he);
    std::vector<int> fan;
    // Vertex 0 is the north pole, touched by one triangle for each of the 12 segments.
    he.get_adj_faces(0, fan);  // the pole
    EXPECT_EQ(fan.size(), 12u);
    int a, b, c;
    ASSERT_TRUE(he.get_three_vertices(5, a, b, c));
    EXPECT_EQ(a, sphere.GetFaceAt(5).m_nVertexID[0]);
    EXPECT_EQ(c, sphere.GetFaceAt(5).m_nVertexID[2]);
    EXPECT_FALSE(he.get_three_vertices(he.GetNumOfFaces(), a, b, c));
    const RePoint<double> p = he.GetVertex(0).GetPoint();
    EXPECT_DOUBLE_EQ(p.Z(), 1.0);
    EXPECT_EQ(p.GetColor(), RePointDefaultColor());

    ReMesh grid;
    shapes::MakeGrid(grid, 4, 3);
    // Building again into the same object must replace the sphere completely.
    ASSERT_TRUE(he.BuildFromMesh(grid));
    EXPECT_EQ(he.CountBoundaryHalfEdges(), 2 * (4 + 3));
    ExpectHalfEdgeInvariants(he);
    he.get_adj_faces(0, fan);  // corner with two faces: the walk starts on the boundary
    EXPECT_EQ(fan.size(), 2u);
    // With five vertices to a row, vertex 6 is (1, 1). Two of its four cells have their diagonal
    // through it and give two faces each, the other two give one each: 6.
    he.get_adj_faces(6, fan);  // interior vertex of the grid
    EXPECT_EQ(fan.size(), 6u);
    EXPECT_GT(he.GetFaceNormal(0)[2], 0.99);
}

TEST(HalfEdgeMesh, BadIndicesLeaveItEmpty)
{
    const double xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // One corner past the last vertex, one negative, and one repeated within the face.
    const int cases[][3] = {{0, 1, 3}, {0, -1, 2}, {0, 0, 2}};
    for (const auto& t : cases) {
        ReHEMesh he;
        EXPECT_FALSE(he.BuildFromTriangles(3, xyz, 1, t));
        EXPECT_EQ(he.GetNumOfFaces(), 0);
        EXPECT_EQ(he.GetNumOfVertices(), 0);
    }
    ReHEMesh he;
    EXPECT_FALSE(he.BuildFromTriangles(3, nullptr, 1, cases[0]));
}

TEST(HalfEdgeMesh, RoundTripIsExactAndCorruptLinksAreRefused)
{
    ReMesh grid;
    shapes::MakeGrid(grid, 3, 3);
    ReHEMesh he;
    ASSERT_TRUE(he.BuildFromMesh(grid));
    he.SetName(L"patches");
    // The flag is set before saving so that the reloaded mesh can show that face flags survive.
    he.GetFace(2).m_dwFlag |= RE_FLAG_SELECTED;
    EXPECT_TRUE(he.IsFacesSelected());
    ReArchiveWriter w;
    ReSaveObject(w, he);
    ReArchiveReader r(w.Buffer());
    // The loader hands back an object of the type stored in the archive, and the unique_ptr takes
    // ownership of it.
    std::unique_ptr<ReObject> obj(ReLoadObject(r));
    ASSERT_TRUE(obj && obj->GetObjectType() == OT_HEMESH);
    const ReHEMesh& back = static_cast<const ReHEMesh&>(*obj);
    EXPECT_EQ(back.GetName(), L"patches");
    ASSERT_EQ(back.GetNumOfHalfEdges(), he.GetNumOfHalfEdges());
    for (int h = 0; h < he.GetNumOfHalfEdges(); ++h) {
        EXPECT_EQ(back.GetHalfEdge(h).m_nTwin, he.GetHalfEdge(h).m_nTwin);
        EXPECT_EQ(back.GetHalfEdge(h).m_nOrigin, he.GetHalfEdge(h).m_nOrigin);
    }
    for (int v = 0; v < he.GetNumOfVertices(); ++v)
        EXPECT_EQ(back.GetVertex(v).GetPoint().X(), he.GetVertex(v).GetPoint().X());
    EXPECT_TRUE(back.IsFacesSelected());

    // The 3 by 3 grid has 18 faces and 54 half-edges, so valid links are 0 to 53 and this one
    // becomes 57. Save still writes it; Load must refuse it and leave the mesh empty.
    he.m_HalfEdges[4].m_nNext = he.GetNumOfHalfEdges() + 3;
    ReArchiveWriter wb;
    ASSERT_EQ(he.Save(wb), 1);
    ReArchiveReader rb(wb.Buffer());
    ReHEMesh bad;
    EXPECT_EQ(bad.Load(rb), 0);
    EXPECT_EQ(bad.GetNumOfHalfEdges(), 0);
}

TEST(HalfEdgeMesh, ElementsAnswerTheirPickCodesAndFindTheirCorners)
{
    ReMesh grid;
    shapes::MakeGrid(grid, 2, 2);
    ReHEMesh built;
    ASSERT_TRUE(built.BuildFromMesh(grid));
    const ReHEMesh he(built);  // a copy's elements point at the copy
    const ReHEFace& f = he.GetFace(3);
    int a, b, c;
    ASSERT_TRUE(f.get_three_vertices(a, b, c));
    EXPECT_EQ(a, grid.GetFaceAt(3).m_nVertexID[0]);
    EXPECT_EQ(b, grid.GetFaceAt(3).m_nVertexID[1]);
    EXPECT_EQ(c, grid.GetFaceAt(3).m_nVertexID[2]);
    const ReHEVertex *pa, *pb, *pc;
    ASSERT_TRUE(f.get_three_vertices(pa, pb, pc));
    // Comparing addresses, not just indices, shows that the copied face looks up vertices in the
    // copy rather than in the mesh it came from.
    EXPECT_EQ(pa, &he.GetVertex(a));
    int from, to;
    // Half-edge 10 is 3 * 3 + 1, the side of face 3 from corner 1 to corner 2.
    ASSERT_TRUE(he.GetHalfEdge(10).get_two_vertices(from, to));
    EXPECT_EQ(from, grid.GetFaceAt(3).m_nVertexID[1]);
    EXPECT_EQ(to, grid.GetFaceAt(3).m_nVertexID[2]);

    // Pick filters select elements by sharing a bit with their type code.
    const ReObject* elements[] = {&he.GetVertex(0), &he.GetHalfEdge(0), &he.GetFace(0), &grid.GetFaceAt(0),
                                  &grid.GetVertexAt(0)};
    // Faces of both mesh kinds share one code, while their vertices have different ones.
    const unsigned codes[] = {0x2000000u, 0x40000000u, 0x10000000u, 0x10000000u, 0x1000000u};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<unsigned>(elements[i]->GetObjectType()), codes[i]) << i;
        EXPECT_TRUE(elements[i]->IsKindOf(OT_OBJECT));
        EXPECT_FALSE(elements[i]->IsKindOf(OT_ENTITY));
    }
    // Edges are not part of what MakeGrid fills in, so they are derived before one is fetched.
    grid.CalculateEdgesFromFacesAndVertices();
    EXPECT_EQ(static_cast<unsigned>(grid.GetEdgeAt(0).GetObjectType()), 0x40000000u);
}

TEST(HalfEdgeMesh, SubMeshListsItsFacesAndHalfEdges)
{
    ReMesh grid;
    shapes::MakeGrid(grid, 3, 3);
    ReHEMesh he;
    ASSERT_TRUE(he.BuildFromMesh(grid));
    he.GetFace(4).m_dwFlag |= RE_FLAG_DELETED;
    // The grid has faces 0 to 17. Face 4 is deleted, the second 1 is a repeat, and 99 and -2 are
    // out of range, which leaves 0, 1 and 5 in that order.
    ReHESubMesh sub({0, 1, 4, 1, 99, -2, 5}, &he);
    ASSERT_EQ(sub.GetNumOfFaces(), 3);  // deleted, repeated and missing faces dropped
    // Three for each face: the diagonal shared by faces 0 and 1 counts twice, once in each
    // direction.
    EXPECT_EQ(sub.GetNumOfEdges(), 9);
    for (int i = 0; i < sub.GetNumOfEdges(); ++i) {
        const ReHalfEdge* h = sub.GetInnerEdgeAt(i);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->m_nFace == 0 || h->m_nFace == 1 || h->m_nFace == 5);
    }
    EXPECT_EQ(sub.GetInnerFaceAt(2), &he.GetFace(5));
    EXPECT_FALSE(sub.IsFacesSelected());
    // Selection is read from the parent's faces at the time of the call, so the existing subset
    // sees this change.
    he.GetFace(5).m_dwFlag |= RE_FLAG_SELECTED;
    EXPECT_TRUE(sub.IsFacesSelected());
    // Face 5 is the upper triangle of cell (2, 0) and reaches x = 3; faces 0 and 1 end at x = 1.
    EXPECT_DOUBLE_EQ(sub.GetMinMaxBox().GetMaxPoint().X(), 3.0);

    ReArchiveWriter w;
    ReSaveObject(w, sub);
    ReArchiveReader r(w.Buffer());
    std::unique_ptr<ReObject> obj(ReLoadObject(r));
    ASSERT_TRUE(obj && obj->GetObjectType() == OT_HESUBMESH);
    auto& back = static_cast<ReHESubMesh&>(*obj);
    EXPECT_EQ(back.GetInnerFaceAt(0), nullptr);  // no parent until its owner sets one
    // The archive restores the index lists but not the parent pointer, so face lookups and the
    // selection query need this call first.
    back.SetParent(&he);
    EXPECT_EQ(back.m_Faces, sub.m_Faces);
    EXPECT_EQ(back.m_HalfEdges, sub.m_HalfEdges);
    EXPECT_TRUE(back.IsFacesSelected());
}
