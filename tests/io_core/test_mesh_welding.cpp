/*
 * Checks how a loose list of triangles becomes an indexed mesh. The first two tests cover the
 * tools on their own, the tree that numbers distinct points and the comparison with tolerance. The
 * others hand a triangle list to BuildWeldedMesh and inspect the result, first for plain geometry,
 * then for textures, then for one thread against four. Expected indices rest on vertices being
 * numbered in the order their points first appear. The texture flag goes in by reference and can
 * come back cleared, and the caller owns the returned mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <memory>

#include "io/ioFileReadWrite.h"
#include "kernel/ReBPlusTree.h"
#include "kernel/ReMesh.h"

namespace {

// Keeps the corners in the order given, which sets the winding: (0, 0, 0), (1, 0, 0), (0, 1, 0)
// runs counterclockwise seen from +z, so its normal should point to +z.
TriangleRecord Tri(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz)
{
    TriangleRecord t;
    t.m_Corner[0].Set(ax, ay, az);
    t.m_Corner[1].Set(bx, by, bz);
    t.m_Corner[2].Set(cx, cy, cz);
    return t;
}

// A unit factor of 1.0 leaves coordinates unscaled, so results can be compared with the input; a
// test that wants scaling sets its own factor before building.
struct Reader : ioFileReadWrite_c {
    Reader() { m_dUnitFactor = 1.0; }
};

} // namespace

TEST(WeldTree, CoincidentPointsShareOneNumber)
{
    ReBPlusTree tree;
    const float a[3] = {0.5f, -0.25f, 0.0f};
    // Negative zero has other bits than 0.0f but compares equal, so it must get number 0; a lookup
    // keyed on raw bytes would split the point.
    const float b[3] = {0.5f, -0.25f, -0.0f};
    // The tree applies no tolerance: 1e-30f differs from zero and gets a number of its own.
    const float c[3] = {0.5f, -0.25f, 1e-30f};
    EXPECT_EQ(tree.InsertVertex(a), 0);
    EXPECT_EQ(tree.InsertVertex(b), 0);
    EXPECT_EQ(tree.InsertVertex(c), 1);
    EXPECT_EQ(tree.GetNumOfDistinctVertices(), 2);
    EXPECT_EQ(tree.SearchVertex(b), 0);
    const float d[3] = {9, 9, 9};
    EXPECT_EQ(tree.SearchVertex(d), -1);
    // Many points force the table to grow; numbers stay stable.
    for (int i = 0; i < 5000; ++i) {
        // x alone makes each point new and z = 2 keeps them apart from a and c, so i = 0 gets
        // number 2, after the two points already stored.
        const float p[3] = {float(i), float(i % 7), 2.0f};
        EXPECT_EQ(tree.InsertVertex(p), i + 2);
    }
    EXPECT_EQ(tree.SearchVertex(c), 1);
    std::vector<RePoint<float>> pts;
    tree.GetDistinctVertex(pts);
    ASSERT_EQ(pts.size(), 5002u);
    // The list is indexed by point number: 4001 was given to i = 3999.
    EXPECT_EQ(pts[4001][0], 3999.0f);
}

TEST(PointLessWithTolerance, EquivalentWithinTolerance)
{
    RePoint<float> a(1.0f, 2.0f, 3.0f);
    RePoint<float> b(1.0f + 5e-8f, 2.0f + 5e-8f, 3.0f + 5e-8f);
    EXPECT_FALSE(PointLessWithTolerance(a, b));
    EXPECT_FALSE(PointLessWithTolerance(b, a));
    // y and z are ordered against x, so a comparison that took the x gap of 2e-7 as equal would
    // fall through to them and reverse the answer.
    RePoint<float> c(0.0f, 5.0f, 5.0f), d(2e-7f, -5.0f, -5.0f);
    EXPECT_TRUE(PointLessWithTolerance(c, d));  // ordered by x alone
    EXPECT_FALSE(PointLessWithTolerance(d, c));
}

TEST(BuildWeldedMesh, TwoTrianglesSharingAnEdge)
{
    Reader r;
    r.m_dUnitFactor = 2.0;
    // Six corners weld into four vertices: 0 is (0, 0, 0), 1 is (1, 0, 0), 2 is (0, 1, 0) and 3 is
    // (1, 1, 0). The six sides share one, which leaves five edges.
    std::list<TriangleRecord> soup{Tri(0, 0, 0, 1, 0, 0, 0, 1, 0), Tri(1, 0, 0, 1, 1, 0, 0, 1, 0)};
    BYTE tex = 0;
    std::unique_ptr<ReMesh> m(r.BuildWeldedMesh(soup, tex));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetNumOfVertices(), 4);
    EXPECT_EQ(m->GetNumOfFaces(), 2);
    EXPECT_EQ(m->GetNumOfEdges(), 5);
    EXPECT_EQ(r.m_nProgress, 100);
    // The tree serves only during the build, so the pointer must be null again afterwards, also
    // when no mesh results.
    EXPECT_EQ(r.m_pVertexTree, nullptr);
    int a, b, c;
    // The second face reads 1, 3, 2, so b is vertex 3, the input point (1, 1, 0), which the factor
    // of 2 moves to (2, 2, 0).
    m->GetFaceAt(1).GetThreeVerticesID(a, b, c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, 2);
    EXPECT_FLOAT_EQ(m->GetVertexAt(b)[0], 2.0f);  // unit factor applied
    EXPECT_FLOAT_EQ(m->GetVertexAt(b)[1], 2.0f);
    EXPECT_FLOAT_EQ(m->GetFaceAt(0).GetNormal()[2], 1.0f);
}

TEST(BuildWeldedMesh, TooFewDistinctPointsOrNoFaceGiveNoMesh)
{
    Reader r;
    BYTE tex = 0;
    std::list<TriangleRecord> empty;
    EXPECT_EQ(r.BuildWeldedMesh(empty, tex), nullptr);
    std::list<TriangleRecord> onePoint{Tri(1, 1, 1, 1, 1, 1, 1, 1, 1), Tri(1, 1, 1, 1, 1, 1, 1, 1, 1)};
    EXPECT_EQ(r.BuildWeldedMesh(onePoint, tex), nullptr);
    // Three corners but two distinct points, one short of a triangle.
    std::list<TriangleRecord> twoPoints{Tri(0, 0, 0, 1, 1, 1, 0, 0, 0)};
    EXPECT_EQ(r.BuildWeldedMesh(twoPoints, tex), nullptr);
    EXPECT_EQ(r.m_pVertexTree, nullptr);
}

TEST(BuildWeldedMesh, CollapsedAndNonFiniteTrianglesAreLeftOut)
{
    Reader r;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::list<TriangleRecord> soup{Tri(0, 0, 0, 1, 0, 0, 0, 1, 0), Tri(5, 5, 5, 5, 5, 5, 5, 5, 5),
                                   Tri(nan, 0, 0, 1, 0, 0, 0, 1, 0), Tri(inf, 0, 0, 1, 0, 0, 0, 1, 0),
                                   Tri(1, 0, 0, 1, 1, 0, 0, 1, 0), Tri(0, 0, 0, 0, 0, 0, 1, 1, 0)};
    BYTE tex = 0;
    std::unique_ptr<ReMesh> m(r.BuildWeldedMesh(soup, tex));
    ASSERT_TRUE(m);
    // The collapsed triangle and the two with NaN / infinity go; the one with
    // two equal corners stays for the importer's clean-up.  The infinite
    // corner must not flatten the other points' normalisation either.
    EXPECT_EQ(m->GetNumOfFaces(), 3);
    // The input has five distinct finite points: the four corners of the unit square and (5, 5,
    // 5), which keeps its vertex although its face is dropped.
    EXPECT_EQ(m->GetNumOfVertices(), 5);
    EXPECT_TRUE(m->HasTopology());
}

namespace {

// Makes a textured triangle whose record points into store. A std::list leaves its elements in
// place as it grows, so earlier pointers stay valid, where a vector could move them. The store
// must outlive the records.
TriangleRecord TexTri(std::list<TriangleTexture>& store, const TriangleRecord& t, float u0, float v0, float u1, float v1,
                      float u2, float v2, int texture)
{
    store.emplace_back();
    TriangleTexture& x = store.back();
    x.m_Tex[0].Set(u0, v0, 0);
    x.m_Tex[1].Set(u1, v1, 0);
    x.m_Tex[2].Set(u2, v2, 0);
    for (int& k : x.m_nTexture) k = texture;
    TriangleRecord r = t;
    r.m_pTexture = &x;
    return r;
}

} // namespace

TEST(BuildWeldedMesh, CornerSharedByTwoTexturesKeepsBoth)
{
    Reader r;
    std::list<TriangleTexture> store;
    std::list<TriangleRecord> soup{TexTri(store, Tri(0, 0, 0, 1, 0, 0, 0, 1, 0), 0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.2f, 0),
                                   TexTri(store, Tri(1, 0, 0, 1, 1, 0, 0, 1, 0), 0.7f, 0.7f, 0.8f, 0.8f, 0.9f, 0.9f, 1)};
    BYTE tex = 1;
    std::unique_ptr<ReMesh> m(r.BuildWeldedMesh(soup, tex));
    ASSERT_TRUE(m);
    EXPECT_EQ(tex, 1);
    const VertexTexCoord_s* tc = m->GetVertexAt(1).GetTexCoord();  // (1, 0, 0) in both
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->texture, 0);
    EXPECT_FLOAT_EQ(tc->u, 0.2f);
    // The triangle that reaches the corner first fills the main slot. The second brings another
    // texture, which goes to the extra lists: one entry for the texture, two for its coordinate
    // pair.
    ASSERT_EQ(tc->extraTextures.GetSize(), 1);
    EXPECT_EQ(tc->extraTextures[0], 1);
    ASSERT_EQ(tc->extraCoords.GetSize(), 2);
    EXPECT_FLOAT_EQ(tc->extraCoords[0], 0.7f);
    const VertexTexCoord_s* only = m->GetVertexAt(3).GetTexCoord();  // (1, 1, 0) only in the second
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->texture, 1);
    EXPECT_EQ(only->extraTextures.GetSize(), 0);
}

TEST(BuildWeldedMesh, SeamConflictsBeyondTheLimitGiveUpTextures)
{
    // A strip of quads; every second quad uses shifted coordinates of the same
    // texture, so each shared corner conflicts.  m / 300 is 0 here: after the
    // first conflict, the next triangle still gets its texture, the ones after
    // it none.
    Reader r;
    std::list<TriangleTexture> store;
    std::list<TriangleRecord> soup;
    for (int q = 0; q < 4; ++q) {
        // Corner (1, 0, 0) gets u = 0.1 from quad 0 and 0.5 from quad 1, both for texture 0, so
        // the extra lists for further textures do not resolve it.
        const float x = float(q), s = (q % 2) ? 0.5f : 0.0f;
        soup.push_back(TexTri(store, Tri(x, 0, 0, x + 1, 0, 0, x, 1, 0), s, 0, s + 0.1f, 0, s, 0.1f, 0));
        soup.push_back(TexTri(store, Tri(x + 1, 0, 0, x + 1, 1, 0, x, 1, 0), s + 0.1f, 0, s + 0.1f, 0.1f, s, 0.1f, 0));
    }
    BYTE tex = 1;
    std::unique_ptr<ReMesh> m(r.BuildWeldedMesh(soup, tex));
    ASSERT_TRUE(m);
    // Giving up clears the flag but costs no geometry: all eight faces remain.
    EXPECT_EQ(tex, 0);
    EXPECT_EQ(m->GetNumOfFaces(), 8);
    // Corners first reached by the last quad (x = 4 and 5) carry no texture.
    int withTex = 0;
    for (int v = 0; v < m->GetNumOfVertices(); ++v) withTex += m->GetVertexAt(v).GetTexCoord() != nullptr;
    EXPECT_LT(withTex, m->GetNumOfVertices());
    // The first shared corner keeps the coordinates it was given first.
    const VertexTexCoord_s* first = m->GetVertexAt(1).GetTexCoord();
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->u, 0.1f);
    EXPECT_EQ(first->extraTextures.GetSize(), 0);
}

TEST(BuildWeldedMesh, OneThreadAndSeveralGiveTheSameMesh)
{
    // A textured, jittered grid with repeated, collapsed and NaN triangles.
    std::list<TriangleTexture> store;
    std::list<TriangleRecord> soup;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            // Neighbouring cells compute a common corner in different ways: fx + 0.37f may differ
            // in its last bit from float(x + 1) * 0.37f, so near misses can occur beside exact
            // repeats. -0.0f also meets 0.0f at the same place.
            const float fx = float(x) * 0.37f, fy = float(y) * 0.37f, z = (x * y % 7 == 0) ? -0.0f : 0.0f;
            soup.push_back(TexTri(store, Tri(fx, fy, z, fx + 0.37f, fy, 0, fx, fy + 0.37f, 0), 0.1f, 0.1f, 0.2f, 0.1f,
                                  0.1f, 0.2f, (x + y) % 2));
            soup.push_back(Tri(fx + 0.37f, fy, 0, fx + 0.37f, fy + 0.37f, 0, fx, fy + 0.37f, 0));
            if ((x + y) % 17 == 0) soup.push_back(Tri(fx, fy, z, fx, fy, z, fx, fy, z));
            if ((x + y) % 29 == 0) soup.push_back(Tri(fx, nan, 0, fx, fy, 0, fx, fy, 0));
        }
    std::unique_ptr<ReMesh> meshes[2];
    BYTE flags[2] = {1, 1};
    for (int i = 0; i < 2; ++i) {
        // A new reader for each pass keeps state of the first build out of the second.
        Reader r;
        r.m_nReadThreads = i == 0 ? 1 : 4;
        meshes[i].reset(r.BuildWeldedMesh(soup, flags[i]));
        ASSERT_TRUE(meshes[i]);
    }
    const ReMesh &a = *meshes[0], &b = *meshes[1];
    EXPECT_EQ(flags[0], flags[1]);
    // These stop the test on a mismatch, since the loops below index both meshes by the counts of
    // a.
    ASSERT_EQ(a.GetNumOfVertices(), b.GetNumOfVertices());
    ASSERT_EQ(a.GetNumOfFaces(), b.GetNumOfFaces());
    EXPECT_EQ(a.GetNumOfEdges(), b.GetNumOfEdges());
    for (int v = 0; v < a.GetNumOfVertices(); ++v) {
        const ReVertex &p = a.GetVertexAt(v), &q = b.GetVertexAt(v);
        // Exact comparison on purpose: the thread count must not change even the rounding. 0 and
        // -0 still pass as equal.
        EXPECT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << v;
        const VertexTexCoord_s *s = p.GetTexCoord(), *t = q.GetTexCoord();
        // Either both vertices have a record or neither has; this also guards the reads through t
        // below.
        ASSERT_EQ(s == nullptr, t == nullptr) << v;
        if (s == nullptr) continue;
        EXPECT_TRUE(s->texture == t->texture && s->u == t->u && s->v == t->v) << v;
    }
    for (int f = 0; f < a.GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.GetFaceAt(f).m_nVertexID[k], b.GetFaceAt(f).m_nVertexID[k]) << f;
}
