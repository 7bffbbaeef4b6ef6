// Non-manifold repair: crowded edges and pinched vertices come out manifold
// in one pass, a manifold mesh is left alone, and the repair loop is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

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

// A grid with defects scattered by a seeded generator: fins on inner edges
// (three or four faces on an edge, walked either way) and triangles that
// touch the grid at one vertex only (pinched vertices), some of them on
// the fins' tips; the faces are shuffled.
void DefectiveGrid(ReMesh& m, unsigned seed)
{
    Pts pts;
    Tris tris;
    prep::Grid(pts, tris, 40);
    std::mt19937 rng(seed);
    const size_t gridFaces = tris.size();
    const auto addPoint = [&](double x, double y, double z) {
        pts.push_back({x, y, z});
        return int(pts.size()) - 1;
    };
    for (int k = 0; k < 150; ++k) {
        const auto& t = tris[rng() % gridFaces];
        const int a = t[0], b = t[1];
        const int fins = 1 + int(rng() % 2);
        for (int i = 0; i < fins; ++i) {
            const int tip = addPoint(pts[size_t(a)][0], pts[size_t(a)][1], 0.1 + 0.05 * i);
            tris.push_back(rng() % 2 ? std::array<int, 3>{a, b, tip} : std::array<int, 3>{b, a, tip});
        }
    }
    for (int k = 0; k < 150; ++k) {
        const int v = int(rng() % pts.size());
        const int p = addPoint(pts[size_t(v)][0] + 0.01, pts[size_t(v)][1], -0.2);
        const int q = addPoint(pts[size_t(v)][0], pts[size_t(v)][1] + 0.01, -0.2);
        tris.push_back({v, p, q});
    }
    // Faces in no particular order: a fin may come before the faces it
    // crowds.
    std::shuffle(tris.begin(), tris.end(), rng);
    prep::Fill(m, pts, tris);
}

// The repair worked out on its own terms: every edge's uses from one map of
// the whole mesh, the fans at each vertex by joining every pair of its faces
// that share an edge of exactly two faces.  Gives the faces' corners and the
// vertices' positions after the compaction.
struct Repaired {
    std::vector<std::array<int, 3>> faces;
    std::vector<std::array<float, 3>> xyz;
};

Repaired ReferenceRepair(const ReMesh& m)
{
    const int nV = m.GetNumOfVertices(), nF = m.GetNumOfFaces();
    std::vector<std::array<int, 3>> c(static_cast<size_t>(nF));
    for (int f = 0; f < nF; ++f)
        for (int k = 0; k < 3; ++k) c[size_t(f)][size_t(k)] = m.GetFaceAt(f).m_nVertexID[k];
    const auto usesOf = [&](const std::vector<char>& live) {
        std::map<std::pair<int, int>, std::vector<std::pair<int, bool>>> uses;  // face, walked upwards
        for (int f = 0; f < nF; ++f)
            if (live[size_t(f)])
                for (int k = 0; k < 3; ++k) {
                    const int a = c[size_t(f)][size_t(k)], b = c[size_t(f)][size_t((k + 1) % 3)];
                    uses[{std::min(a, b), std::max(a, b)}].push_back({f, a < b});
                }
        return uses;
    };
    std::vector<char> live(static_cast<size_t>(nF), 1);
    for (const auto& [edge, u] : usesOf(live)) {
        if (u.size() <= 2) continue;
        size_t partner = 1;
        for (size_t k = 1; k < u.size(); ++k)
            if (u[k].second != u[0].second) {
                partner = k;
                break;
            }
        for (size_t k = 1; k < u.size(); ++k)
            if (k != partner) live[size_t(u[k].first)] = 0;
    }
    const auto uses = usesOf(live);
    std::vector<std::array<float, 3>> xyz(static_cast<size_t>(nV));
    for (int v = 0; v < nV; ++v) xyz[size_t(v)] = {m.GetVertexAt(v)[0], m.GetVertexAt(v)[1], m.GetVertexAt(v)[2]};
    // The fans are read on the corners as they were; the copies go into split.
    std::vector<std::array<int, 3>> split = c;
    for (int v = 0; v < nV; ++v) {
        std::vector<int> around;
        for (int f = 0; f < nF; ++f)
            if (live[size_t(f)] && std::count(c[size_t(f)].begin(), c[size_t(f)].end(), v)) around.push_back(f);
        std::vector<int> fan(around.size());
        std::iota(fan.begin(), fan.end(), 0);
        const auto root = [&](int i) {
            while (fan[size_t(i)] != i) i = fan[size_t(i)];
            return i;
        };
        for (size_t i = 0; i < around.size(); ++i)
            for (size_t j = i + 1; j < around.size(); ++j)
                for (int w : c[size_t(around[i])]) {
                    if (w == v || !std::count(c[size_t(around[j])].begin(), c[size_t(around[j])].end(), w)) continue;
                    if (uses.at({std::min(v, w), std::max(v, w)}).size() == 2) fan[size_t(root(int(j)))] = root(int(i));
                }
        std::map<int, int> copyOfFan;
        for (size_t i = 0; i < around.size(); ++i) {
            const int r = root(int(i));
            if (r == root(0)) continue;
            if (!copyOfFan.count(r)) {
                copyOfFan[r] = int(xyz.size());
                xyz.push_back(xyz[size_t(v)]);
            }
            const auto& was = c[size_t(around[i])];
            split[size_t(around[i])][size_t(std::find(was.begin(), was.end(), v) - was.begin())] = copyOfFan[r];
        }
    }
    // Compaction: the vertices the faces use, in order.
    std::vector<int> renumber(xyz.size(), -1);
    for (int f = 0; f < nF; ++f)
        if (live[size_t(f)])
            for (int v : split[size_t(f)]) renumber[size_t(v)] = 0;
    Repaired out;
    for (size_t v = 0; v < xyz.size(); ++v)
        if (renumber[v] == 0) {
            renumber[v] = int(out.xyz.size());
            out.xyz.push_back(xyz[v]);
        }
    for (int f = 0; f < nF; ++f)
        if (live[size_t(f)]) {
            const auto& k = split[size_t(f)];
            out.faces.push_back({renumber[size_t(k[0])], renumber[size_t(k[1])], renumber[size_t(k[2])]});
        }
    return out;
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
    EXPECT_EQ(ReManifoldResult::Status::Done, r.status);
    EXPECT_FALSE(r.bSettled);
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

// The pass settles each edge and each vertex from the faces around one
// vertex, on several threads: the result is the whole-mesh answer, id for
// id, on one thread and on four.
TEST(MeshManifold, RepairOnSeveralThreadsGivesTheWholeMeshAnswer)
{
    for (unsigned seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        ReMesh source;
        DefectiveGrid(source, seed);
        const Repaired expected = ReferenceRepair(source);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            ReMesh m(source);
            ASSERT_GT(MakeManifoldPass(m, threads), 0);
            ASSERT_EQ(m.GetNumOfFaces(), int(expected.faces.size()));
            ASSERT_EQ(m.GetNumOfVertices(), int(expected.xyz.size()));
            int wrong = 0;
            for (int f = 0; f < m.GetNumOfFaces(); ++f)
                for (int k = 0; k < 3; ++k) wrong += m.GetFaceAt(f).m_nVertexID[k] != expected.faces[size_t(f)][size_t(k)] ? 1 : 0;
            for (int v = 0; v < m.GetNumOfVertices(); ++v)
                for (int i = 0; i < 3; ++i) wrong += m.GetVertexAt(v)[i] != expected.xyz[size_t(v)][size_t(i)] ? 1 : 0;
            EXPECT_EQ(wrong, 0);
            EXPECT_LE(MaxFacesOnAnEdge(m), 2);
            EXPECT_EQ(1, m.Analysis(0));
            EXPECT_EQ(0, MakeManifoldPass(m, threads));
        }
    }
}
