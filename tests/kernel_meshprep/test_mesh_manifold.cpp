// Non-manifold repair: crowded edges and pinched vertices come out manifold
// in one pass, a manifold mesh is left alone, and the repair loop is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "MeshprepShapes.h"
#include "kernel/algo/MeshManifold.h"

namespace {

using prep::Pts;
using prep::Tris;

// Two tetrahedra, each closed and outward, sharing the edge (0, 1): four
// faces on that edge.
void TwoTetrahedraOnAnEdge(ReMesh& m)
{
    const Pts pts{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0.2}, {0.5, 0.3, 1}, {0.5, -1, 0.2}, {0.5, -0.3, -1}};
    const Tris tris{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2},   // first tetrahedron
                    {0, 1, 4}, {0, 5, 1}, {1, 5, 4}, {0, 4, 5}};  // second
    prep::Fill(m, pts, tris);
}

// Two fans of triangles meeting only at vertex 0 (a bow tie), plus a fin:
// three faces on edge (5, 6).
void BowTieWithAFin(ReMesh& m)
{
    const Pts pts{{0, 0, 0}, {1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0},
                  {3, 0, 0}, {4, 0, 0}, {3.5, 1, 0}, {3.5, -1, 0}, {3.5, 0, 1}};
    const Tris tris{{0, 2, 1}, {0, 3, 4}, {5, 6, 7}, {6, 5, 8}, {5, 6, 9}};
    prep::Fill(m, pts, tris);
}

// A bow tie whose second wing is two faces sharing the edge (0, 4): the
// centre is split, and the wing's shared edge must stay whole.
void BowTieWithATwoFaceWing(ReMesh& m)
{
    const Pts pts{{0, 0, 0}, {1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    const Tris tris{{0, 2, 1}, {0, 3, 4}, {0, 4, 5}};
    prep::Fill(m, pts, tris);
}

int MaxFacesOnAnEdge(const ReMesh& m)
{
    std::map<std::pair<int, int>, int> count;
    int most = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        for (int k = 0; k < 3; ++k) {
            const int a = t.m_nVertexID[k], b = t.m_nVertexID[(k + 1) % 3];
            most = std::max(most, ++count[{std::min(a, b), std::max(a, b)}]);
        }
    }
    return most;
}

}  // namespace

TEST(MeshManifold, CrowdedEdgesAndPinchedVerticesAreRepairedInOnePass)
{
    struct Case {
        const char* name;
        void (*make)(ReMesh&);
        int faces, vertices;  // after the repair
    };
    // The tetrahedra keep one consistent pair on the shared edge and lose the
    // other two faces; the vertices 0 and 1 then pinch the two pieces and are
    // split.  The bow tie's centre is split, the fin's third face goes with its
    // vertex.
    for (const Case& c : {Case{"tetrahedra", &TwoTetrahedraOnAnEdge, 6, 8}, Case{"bow tie", &BowTieWithAFin, 4, 10},
                          Case{"two-face wing", &BowTieWithATwoFaceWing, 3, 7}}) {
        SCOPED_TRACE(c.name);
        ReMesh m;
        c.make(m);
        EXPECT_EQ(0, m.Analysis(0));
        const ReManifoldResult r = RepairNonManifold(m);
        ASSERT_EQ(ReManifoldResult::Status::Done, r.status) << r.reason;
        EXPECT_EQ(2, r.nPasses);  // one repair, one check
        EXPECT_EQ(c.faces, m.GetNumOfFaces());
        EXPECT_EQ(c.vertices, m.GetNumOfVertices());
        EXPECT_LE(MaxFacesOnAnEdge(m), 2);
        EXPECT_EQ(1, m.Analysis(0));
        EXPECT_TRUE(m.IsNormalConsist());
        EXPECT_EQ(0, m.MakeManifold());
    }
}

TEST(MeshManifold, AManifoldMeshIsLeftAsItWas)
{
    Pts pts;
    Tris tris;
    prep::BumpySphere(pts, tris, 12, 0.1);
    ReMesh m;
    prep::Fill(m, pts, tris);
    const ReMesh before(m);
    const ReManifoldResult r = RepairNonManifold(m);
    ASSERT_EQ(ReManifoldResult::Status::Done, r.status);
    EXPECT_EQ(1, r.nPasses);
    EXPECT_EQ(0, r.nFacesRemoved + r.nVerticesSplit);
    ASSERT_EQ(before.GetNumOfFaces(), m.GetNumOfFaces());
    for (int f = 0; f < m.GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(before.GetFaceAt(f).m_nVertexID[k], m.GetFaceAt(f).m_nVertexID[k]);
}

TEST(MeshManifold, BadInputIsRefusedAndTheLoopIsBounded)
{
    ReMesh bad;
    BowTieWithAFin(bad);
    bad.GetFaceAt(0).m_nVertexID[1] = 99;
    EXPECT_EQ(-1, bad.MakeManifold());
    EXPECT_EQ(5, bad.GetNumOfFaces());
    EXPECT_EQ(ReManifoldResult::Status::Refused, RepairNonManifold(bad).status);

    // One pass allowed: the repair is made but not confirmed.
    ReMesh m;
    TwoTetrahedraOnAnEdge(m);
    ReManifoldParams one;
    one.nMaxPasses = 1;
    const ReManifoldResult r = RepairNonManifold(m, one);
    EXPECT_EQ(ReManifoldResult::Status::Unsettled, r.status);
    EXPECT_EQ(1, r.nPasses);
    EXPECT_EQ(2, r.nFacesRemoved);
    EXPECT_EQ(2, r.nVerticesSplit);

    // A stop before the first pass changes nothing.
    ReMesh n;
    TwoTetrahedraOnAnEdge(n);
    ReManifoldParams stop;
    stop.progress.RequestStop();
    EXPECT_EQ(ReManifoldResult::Status::Stopped, RepairNonManifold(n, stop).status);
    EXPECT_EQ(8, n.GetNumOfFaces());
}

// A scan's vertices carry colours and texture coordinates: the copy made for
// a pinched vertex keeps both, so the split does not change how the scan looks.
TEST(MeshManifold, SplitCopiesKeepColourAndTextureCoordinates)
{
    ReMesh m;
    BowTieWithAFin(m);
    ReVertex& centre = m.GetVertexAt(0);
    centre.SetColor(ReColor(10, 200, 30));
    centre.SetFlag(RE_FLAG_COLORED, 1);
    VertexTexCoord_s* tc = centre.GetOrCreateTexCoord();
    tc->u = 0.25f, tc->v = 0.75f, tc->texture = 0;
    ASSERT_GT(m.MakeManifold(), 0);

    int atCentre = 0;
    for (int i = 0; i < m.GetNumOfVertices(); ++i) {
        const ReVertex& v = m.GetVertexAt(i);
        if (v.X() != 0.0f || v.Y() != 0.0f || v.Z() != 0.0f) continue;
        ++atCentre;
        EXPECT_TRUE(v.IsColored());
        EXPECT_EQ(v.GetColor().GetRed(), 10);
        EXPECT_EQ(v.GetColor().GetGreen(), 200);
        float u = 0, w = 0;
        ASSERT_TRUE(v.GetTexCoordIn(0, u, w));
        EXPECT_EQ(u, 0.25f);
        EXPECT_EQ(w, 0.75f);
    }
    EXPECT_EQ(atCentre, 2);
}
