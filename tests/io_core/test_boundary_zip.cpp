#include <gtest/gtest.h>

#include <memory>

#include "io/ioBoundaryZip.h"
#include "io/ioMeshRecords.h"

namespace {

std::unique_ptr<ReMesh> MakeMesh(const std::vector<std::array<float, 3>>& pts, const std::vector<std::array<int, 3>>& tris)
{
    auto m = std::make_unique<ReMesh>();
    for (const auto& p : pts) m->AddVertex(RePoint<float>(p[0], p[1], p[2]));
    for (const auto& t : tris) EXPECT_GE(m->AddFace(t[0], t[1], t[2]), 0);
    EXPECT_EQ(m->CalculateEdgesFromFacesAndVertices(nullptr, true), 1);
    return m;
}

struct Lists {
    std::vector<int> v, e, t, welded;
};

// Every live face names live vertices and live edges that name it back.
void ExpectConsistent(const ReMesh& m)
{
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        for (int k = 0; k < 3; ++k) {
            const int v = t.m_nVertexID[k], e = t.m_nEdgeID[k];
            ASSERT_TRUE(v >= 0 && v < m.GetNumOfVertices()) << "face " << f;
            EXPECT_FALSE(m.GetVertexAt(v).IsDeleted()) << "face " << f;
            ASSERT_TRUE(e >= 0 && e < m.GetNumOfEdges()) << "face " << f;
            const ReEdge& x = m.GetEdgeAt(e);
            EXPECT_FALSE(x.IsDeleted()) << "face " << f;
            EXPECT_TRUE(x.m_nFaceID[0] == f || x.m_nFaceID[1] == f) << "face " << f << " edge " << e;
        }
    }
}

} // namespace

TEST(WeldVertexPair, EdgeCollapseDeletesItsTrianglesAndFoldsDuplicateEdges)
{
    // T0 = (0 1 2) and T1 = (1 0 3) share edge 0-1; T2 = (2 1 4) lies outside.
    auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {1.5f, 1, 0}}, {{0, 1, 2}, {1, 0, 3}, {2, 1, 4}});
    const int e01 = m->GetEdgeIDFromVertices(0, 1), e12 = m->GetEdgeIDFromVertices(1, 2),
              e02 = m->GetEdgeIDFromVertices(0, 2);
    Lists L;
    int kept = 7;
    BYTE noCommon = 9;
    ASSERT_TRUE(WeldVertexPair(*m, 1, 0, kept, noCommon, L.v, L.e, L.t));
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(noCommon, 0);
    EXPECT_FLOAT_EQ(m->GetVertexAt(0)[0], 0.5f);  // midpoint
    EXPECT_TRUE(m->GetVertexAt(1).IsDeleted());
    EXPECT_EQ(L.v, std::vector<int>{1});
    EXPECT_EQ(L.t, (std::vector<int>{0, 1}));  // F first
    ASSERT_EQ(L.e.size(), 3u);                 // 1-2 and 1-3 folded, then 0-1
    EXPECT_EQ(L.e.back(), e01);
    EXPECT_TRUE(m->GetEdgeAt(e12).IsDeleted());
    // T2 now uses the survivor and the kept edge 0-2, whose neighbour is T2.
    const ReTriangle& t2 = m->GetFaceAt(2);
    EXPECT_EQ(t2.GetVertexIndex(0), 1);
    EXPECT_GE(t2.GetEdgeIndex(e02), 0);
    EXPECT_EQ(m->GetEdgeAt(e02).m_nFaceID[0], 2);
    EXPECT_EQ(m->GetEdgeAt(e02).m_nFaceID[1], -1);

    // A deleted vertex or the same id twice refuses.
    EXPECT_FALSE(WeldVertexPair(*m, 0, 1, kept, noCommon, L.v, L.e, L.t));
    EXPECT_EQ(kept, -1);
    EXPECT_FALSE(WeldVertexPair(*m, 2, 2, kept, noCommon, L.v, L.e, L.t));

    // Compaction of what was listed leaves a consistent mesh of one face.
    for (int t : L.t) EXPECT_TRUE(CompactDeletedTriangle(*m, t) || t >= m->GetNumOfFaces());
    for (int e : L.e) CompactDeletedEdge(*m, e);
    for (int v : L.v) CompactDeletedVertex(*m, v);
    EXPECT_EQ(m->GetNumOfFaces(), 1);
    EXPECT_EQ(m->GetNumOfVertices(), 4);
    ExpectConsistent(*m);
}

TEST(WeldVertexPair, NoCommonNeighbourDeletesNoTriangle)
{
    auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1.1f, 0}, {1, 2, 0}, {0, 2, 0}}, {{0, 1, 2}, {3, 4, 5}});
    Lists L;
    int kept;
    BYTE noCommon = 0;
    ASSERT_TRUE(WeldVertexPair(*m, 3, 2, kept, noCommon, L.v, L.e, L.t));
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(noCommon, 1);
    EXPECT_TRUE(L.t.empty());
    EXPECT_TRUE(L.e.empty());
    EXPECT_FLOAT_EQ(m->GetVertexAt(2)[1], 1.05f);
    EXPECT_EQ(m->GetFaceAt(1).m_nVertexID[0], 2);
    EXPECT_EQ(m->GetVertexAt(2).GetNumOfEdges(), 4);
}

TEST(ZipBoundary, PairWeldsNearestFirstAndMarksRemovedEntries)
{
    // Two triangles facing each other across a gap of 0.01; vertex 6 of the
    // upper one is close to vertex 1 as well, but farther than vertex 4.
    auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0.5f, -1, 0}, {0, 0.01f, 0}, {1, 0.01f, 0}, {0.5f, 1, 0}, {1.004f, 0.012f, 0}},
                      {{0, 1, 2}, {3, 5, 4}, {4, 5, 6}});
    std::vector<std::vector<int>> loops{{0, 1, 2}, {3, 4, 6, 5}};
    Lists L;
    ASSERT_TRUE(ZipBoundaryPair(*m, {0, 1}, loops, 0.03, L.v, L.e, L.t, L.welded));
    EXPECT_EQ(L.welded, (std::vector<int>{0, 1}));
    EXPECT_EQ(loops[1], (std::vector<int>{-1, -1, 6, 5}));  // 6 is left, A's position 1 was taken
    EXPECT_EQ(loops[0], (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(m->GetVertexAt(6).IsDeleted());

    // Same index twice, and loops far apart, give false without a weld.
    EXPECT_FALSE(ZipBoundaryPair(*m, {1, 1}, loops, 0.03, L.v, L.e, L.t, L.welded));
    auto far = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {10, 0, 0}, {11, 0, 0}, {10, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    std::vector<std::vector<int>> farLoops{{0, 1, 2}, {3, 4, 5}};
    Lists F;
    EXPECT_FALSE(ZipBoundaryPair(*far, {0, 1}, farLoops, 1.0, F.v, F.e, F.t, F.welded));
    EXPECT_TRUE(F.v.empty());
    // A loop of nothing but removed entries has no box.
    std::vector<std::vector<int>> dead{{-1, -1}, {3, 4, 5}};
    EXPECT_FALSE(ZipBoundaryPair(*far, {0, 1}, dead, 100.0, F.v, F.e, F.t, F.welded));
}

TEST(ZipBoundary, LoopClosesASlitButNeverWeldsAlongAnEdge)
{
    // A slit: vertices 4 and 5 sit 0.02 apart on either side of a narrow cut
    // that ends at vertex 7; around the hole they are two steps apart.
    auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0.99f, 1, 0}, {1.01f, 1, 0}, {2, 1, 0}, {1, 0.5f, 0}},
                      {{0, 1, 7}, {0, 7, 3}, {3, 7, 4}, {1, 2, 7}, {2, 6, 7}, {7, 6, 5}});
    std::vector<std::vector<int>> loops{{0, 1, 2, 6, 5, 7, 4, 3}};
    Lists L;
    ASSERT_TRUE(ZipBoundaryLoop(*m, 0, loops, 0.045, L.v, L.e, L.t, L.welded));
    EXPECT_EQ(L.welded, std::vector<int>{4});
    EXPECT_EQ(loops[0][4], -1);
    EXPECT_EQ(L.e.size(), 1u);  // 5-7 folded into 4-7
    EXPECT_TRUE(L.t.empty());
    EXPECT_EQ(m->GetFaceAt(5).GetVertexIndex(4), 2);

    auto tiny = MakeMesh({{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}}, {{0, 1, 2}});
    std::vector<std::vector<int>> one{{0, 1, 2}};
    Lists T;
    EXPECT_FALSE(ZipBoundaryLoop(*tiny, 0, one, 1.0, T.v, T.e, T.t, T.welded));
    EXPECT_FALSE(ZipBoundaryLoop(*tiny, 3, one, 1.0, T.v, T.e, T.t, T.welded));
}

TEST(Compaction, MovesTheLastLiveElementAndRepointsItsNeighbours)
{
    auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
    EXPECT_FALSE(CompactDeletedTriangle(*m, 0));  // not deleted
    EXPECT_FALSE(CompactDeletedTriangle(*m, 2));  // beyond the count
    EXPECT_FALSE(CompactDeletedTriangle(*m, -1));
    m->GetFaceAt(1).SetDeleted(1);
    ASSERT_TRUE(CompactDeletedTriangle(*m, 1));  // the last one: only the count drops
    EXPECT_EQ(m->GetNumOfFaces(), 1);

    auto n = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
    const int shared = n->GetEdgeIDFromVertices(1, 2);
    n->GetFaceAt(0).SetDeleted(1);
    ASSERT_TRUE(CompactDeletedTriangle(*n, 0));
    EXPECT_EQ(n->GetNumOfFaces(), 1);
    EXPECT_EQ(n->GetFaceAt(0).m_nID, 0);
    EXPECT_EQ(n->GetFaceAt(0).m_nVertexID[1], 3);
    EXPECT_TRUE(n->GetEdgeAt(shared).m_nFaceID[0] == 0 || n->GetEdgeAt(shared).m_nFaceID[1] == 0);

    // Vertex 0 deleted: vertex 3 moves into slot 0 with its edges and faces.
    auto v = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{1, 3, 2}});
    v->GetVertexAt(0).SetDeleted(1);
    ASSERT_TRUE(CompactDeletedVertex(*v, 0));
    EXPECT_EQ(v->GetNumOfVertices(), 3);
    EXPECT_FLOAT_EQ(v->GetVertexAt(0)[1], 1.0f);
    EXPECT_EQ(v->GetFaceAt(0).m_nVertexID[1], 0);
    ExpectConsistent(*v);
}

TEST(VertexRecords, MergeMovesTexturesAndFacesOfTheMergedVertex)
{
    auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
    VertexTexCoord_s* mt = m->GetVertexAt(1).GetOrCreateTexCoord();
    mt->texture = -1;
    mt->extraTextures.Add(4);
    mt->extraCoords.Add(0.25f);
    mt->extraCoords.Add(0.75f);
    std::vector<std::vector<int>> faces{{0}, {0, 1}, {0, 1}, {1}};
    MergeVertexInto(*m, 2, 1, RePoint<float>(), faces);
    const VertexTexCoord_s* kt = m->GetVertexAt(2).GetTexCoord();
    ASSERT_NE(kt, nullptr);
    EXPECT_EQ(kt->texture, -1);  // no main coordinates to take
    ASSERT_EQ(kt->extraTextures.GetSize(), 1);
    EXPECT_EQ(kt->extraCoords[1], 0.75f);
    // Both triangles held 1 and 2: they collapse, flagged with ids unchanged.
    EXPECT_TRUE(m->GetFaceAt(0).IsDeleted());
    EXPECT_EQ(m->GetFaceAt(0).m_nVertexID[1], 1);
    EXPECT_EQ(faces[2], (std::vector<int>{0, 1, 0, 1}));

    // Out-of-range ids change nothing.
    MergeVertexInto(*m, 0, 99, RePoint<float>(), faces);

    ReVertex copy;
    copy.GetOrCreateTexCoord()->texture = 3;
    CopyVertexRecord(m->GetVertexAt(3), copy);
    EXPECT_EQ(copy.GetTexCoord(), nullptr);
    EXPECT_EQ(copy.GetID(), 3);
    CopyVertexRecord(m->GetVertexAt(2), copy);
    ASSERT_NE(copy.GetTexCoord(), nullptr);
    EXPECT_EQ(copy.GetTexCoord()->extraTextures.GetSize(), 1);
}

TEST(VertexRecords, TransformsProjectionsAndLoopBox)
{
    // Rotation of 90 degrees about z, then translation (10, 20, 30).
    const float mtx[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    RePoint<float> p(1, 2, 3);
    TransformPointByMatrix(p, mtx);
    EXPECT_FLOAT_EQ(p[0], 8);
    EXPECT_FLOAT_EQ(p[1], 21);
    EXPECT_FLOAT_EQ(p[2], 33);
    ReVector<float> v(1, 0, 0);
    EXPECT_FLOAT_EQ(RotateVectorByMatrix(v, mtx)[1], 1);
    EXPECT_FLOAT_EQ(v[0], 0);
    ScalePointBy(p, 0.5);
    EXPECT_FLOAT_EQ(p[0], 4);

    const RePlane plane(0, 0, 1, -2);  // z = 2
    double d = 0;
    RePoint<float> q = ProjectPointToPlane(1, 1, 5, plane, d);
    EXPECT_DOUBLE_EQ(d, 3);
    EXPECT_FLOAT_EQ(q[2], 2);
    q = ProjectPointToPlane(1, 1, 2, plane, d);
    EXPECT_DOUBLE_EQ(d, 0);
    EXPECT_FLOAT_EQ(q[0], 1);

    auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    ReBox box;
    m->GetVertexAt(1).SetDeleted(1);
    EXPECT_FALSE(LoopBoundingBox(*m, {-1, 1}, box, false));
    ASSERT_TRUE(LoopBoundingBox(*m, {-1, 1, 2, 0}, box, true));
    EXPECT_DOUBLE_EQ(box.GetMaxPoint()[0], 0);
    EXPECT_DOUBLE_EQ(box.GetMaxPoint()[1], 1);
}

TEST(ShortListGrowth, StepsOfEight)
{
    ShortList<int> a;
    for (int i = 0; i < 8; ++i) a.Add(i);
    a.Add(8);
    EXPECT_EQ(a.m_nCapacity, 16);
    ShortList<int> b;
    b.SetSize(13);
    b.ShrinkToFit();
    b.Add(1);
    EXPECT_EQ(b.m_nCapacity, 16);
    b.InsertAt(100, 7);  // beyond the count: appended
    EXPECT_EQ(b[b.GetSize() - 1], 7);
    ShortList<SHORT> c;
    c.SetSize(5);
    EXPECT_EQ(c.m_nCapacity, 5);
    EXPECT_EQ(c[4], 0);
    ShortList<SHORT> d;
    for (int i = 0; i < 8; ++i) d.Add(1);
    d.SetSize(10);
    EXPECT_EQ(d.m_nCapacity, 16);
    EXPECT_EQ(d[9], 0);
}

TEST(ScanGroupNode, DestroysChildrenAndEntities)
{
    auto* root = new ScanGroupNode;
    auto* child = new ScanGroupNode;
    child->m_Entities.push_back(new ReMesh);
    root->m_Children.push_back(child);
    root->m_Children.push_back(nullptr);
    root->m_Entities.push_back(new ReMesh);
    delete root;  // leak checking under the sanitizer build catches a miss
    SUCCEED();
}
