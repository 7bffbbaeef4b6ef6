// The edge index against a brute-force enumeration of the same faces: every
// side of every face filed in an ordered map by its vertex pair.  The meshes
// are generated: grids with holes cut (boundary loops), spheres (closed),
// fins on a shared edge (non-manifold), faces with repeated corners and
// random faces over few vertices (anything at once).
#include "MeshShapes.h"

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace shapes;

namespace {

struct Case {
    std::string name;
    int nVertices = 0;
    std::vector<int> corners;  // 3 a face; a negative first corner: not taking part
    int boundaryLoops = -1;    // known count of boundary loops, -1: not known
};

Case FromTris(std::string name, int nVertices, const std::vector<Tri>& tris, int loops)
{
    Case c{std::move(name), nVertices, {}, loops};
    for (const Tri& t : tris) c.corners.insert(c.corners.end(), {t.a, t.b, t.c});
    return c;
}

// A grid with the two triangles of each listed cell taken out (flagged as
// not taking part).
Case GridWithHoles(int nx, int ny, const std::vector<std::pair<int, int>>& cells, int loops)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<Tri> tris;
    AppendGrid(pts, tris, nx, ny);
    Case c = FromTris("grid with " + std::to_string(cells.size()) + " cells out", static_cast<int>(pts.size()), tris, loops);
    for (const auto& [i, j] : cells)
        for (int k = 0; k < 2; ++k) c.corners[3 * static_cast<std::size_t>(2 * (j * nx + i) + k)] = -1;
    return c;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    {
        std::vector<std::array<float, 3>> pts;
        std::vector<Tri> tris;
        AppendSphere(pts, tris, 12, 16);
        cases.push_back(FromTris("closed sphere", static_cast<int>(pts.size()), tris, 0));
    }
    {
        std::vector<std::array<float, 3>> pts;
        std::vector<Tri> tris;
        AppendGrid(pts, tris, 7, 5);
        cases.push_back(FromTris("open grid", static_cast<int>(pts.size()), tris, 1));
    }
    // Two separate inner holes, and one at the border that opens the outer loop.
    cases.push_back(GridWithHoles(8, 8, {{2, 2}, {5, 5}}, 3));
    cases.push_back(GridWithHoles(8, 8, {{0, 3}, {4, 4}}, 2));
    // Three and four fins on edge 0-1: one non-manifold edge.
    cases.push_back(FromTris("three fins", 5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, -1));
    cases.push_back(FromTris("four fins", 6, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}}, -1));
    // Repeated corners: a side from a vertex to itself lies on no edge; a
    // face walking one pair twice gives it two half-edges of one face.
    cases.push_back(FromTris("repeated corners", 4, {{0, 0, 1}, {1, 2, 1}, {1, 2, 3}, {2, 2, 2}}, -1));
    // Two faces of opposite orientation on one edge.
    cases.push_back(FromTris("flipped neighbour", 4, {{0, 1, 2}, {0, 1, 3}}, -1));
    cases.push_back(FromTris("no faces", 3, {}, 0));
    // Random faces over few vertices: many shared, non-manifold and repeated
    // pairs, some faces not taking part, vertices without a face.
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        Case c{"random " + std::to_string(seed), 40, {}, -1};
        std::uniform_int_distribution<int> v(0, 33), coin(0, 9);
        for (int f = 0; f < 300; ++f) {
            const int a = v(rng), b = v(rng), d = v(rng);
            c.corners.insert(c.corners.end(), {coin(rng) == 0 ? -1 : a, b, d});
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// The brute-force answer: each vertex pair with its half-edges, in pair order.
std::map<std::pair<int, int>, std::vector<int>> Enumerate(const Case& c)
{
    std::map<std::pair<int, int>, std::vector<int>> pairs;
    const int nF = static_cast<int>(c.corners.size() / 3);
    for (int f = 0; f < nF; ++f) {
        if (c.corners[3 * static_cast<std::size_t>(f)] < 0) continue;
        for (int k = 0; k < 3; ++k) {
            const int a = c.corners[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(k)];
            const int b = c.corners[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>((k + 1) % 3)];
            if (a != b) pairs[{std::min(a, b), std::max(a, b)}].push_back(3 * f + k);
        }
    }
    return pairs;
}

int CornerOf(const Case& c, int h)
{
    return c.corners[static_cast<std::size_t>(h)];
}
int NextCornerOf(const Case& c, int h)
{
    const int f = h / 3, k = h % 3;
    return c.corners[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>((k + 1) % 3)];
}

void ExpectMatches(const Case& c, const ReEdgeIndex& x)
{
    const auto pairs = Enumerate(c);
    const int nF = static_cast<int>(c.corners.size() / 3);
    ASSERT_EQ(x.NumEdges(), static_cast<int>(pairs.size()));
    ASSERT_EQ(x.NumFaces(), nF);
    std::vector<int> edgeOf(c.corners.size(), -1);
    std::vector<char> boundaryVertex(static_cast<std::size_t>(c.nVertices), 0);
    std::set<std::pair<int, int>> boundaryHalves;  // directed as the face walks it
    int e = 0;
    for (const auto& [ends, halves] : pairs) {
        EXPECT_EQ(x.Low(e), ends.first);
        EXPECT_EQ(x.High(e), ends.second);
        const std::span<const int> got = x.Halves(e);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), halves) << "edge " << e;
        EXPECT_EQ(x.Count(e), static_cast<int>(halves.size()));
        EXPECT_EQ(x.IsBoundary(e), halves.size() == 1);
        EXPECT_EQ(x.IsNonManifold(e), halves.size() > 2);
        for (int i = 0; i < static_cast<int>(halves.size()); ++i)
            EXPECT_EQ(x.From(e, i), CornerOf(c, halves[static_cast<std::size_t>(i)]));
        EXPECT_EQ(x.Edge(ends.first, ends.second), e);
        EXPECT_EQ(x.Edge(ends.second, ends.first), e);
        for (int h : halves) edgeOf[static_cast<std::size_t>(h)] = e;
        if (halves.size() == 1) {
            boundaryVertex[static_cast<std::size_t>(ends.first)] = boundaryVertex[static_cast<std::size_t>(ends.second)] = 1;
            boundaryHalves.insert({CornerOf(c, halves[0]), NextCornerOf(c, halves[0])});
        }
        ++e;
    }
    // Every pair with no face side has no edge.
    for (int a = 0; a < c.nVertices; ++a)
        for (int b = 0; b < c.nVertices; ++b)
            if (a == b || !pairs.count({std::min(a, b), std::max(a, b)})) {
                EXPECT_EQ(x.Edge(a, b), -1) << a << "-" << b;
            }
    EXPECT_EQ(x.Edge(-1, 0), -1);
    EXPECT_EQ(x.Edge(0, c.nVertices), -1);
    for (int h = 0; h < 3 * nF; ++h) {
        EXPECT_EQ(x.EdgeOf(h), edgeOf[static_cast<std::size_t>(h)]) << "half-edge " << h;
        int across = -1;
        if (edgeOf[static_cast<std::size_t>(h)] >= 0) {
            const int a = CornerOf(c, h), b = NextCornerOf(c, h);
            const auto& hs = pairs.at({std::min(a, b), std::max(a, b)});
            if (hs.size() == 2) across = (hs[0] == h ? hs[1] : hs[0]) / 3;
        }
        EXPECT_EQ(x.Across(h / 3, h % 3), across) << "half-edge " << h;
    }
    EXPECT_EQ(x.BoundaryVertices(), boundaryVertex);
    std::vector<int> boundaryEdges;
    for (int i = 0; i < x.NumEdges(); ++i)
        if (pairs.size() && x.Count(i) == 1) boundaryEdges.push_back(i);
    EXPECT_EQ(x.BoundaryEdges(), boundaryEdges);

    // The loops take every boundary half-edge once, in its direction, and
    // close unless a chain cannot go on.
    std::multiset<std::pair<int, int>> walked;
    const auto loops = x.BoundaryLoops();
    for (const auto& loop : loops) {
        ASSERT_FALSE(loop.empty());
        for (std::size_t i = 0; i + 1 < loop.size(); ++i) walked.insert({loop[i], loop[i + 1]});
        const std::pair<int, int> closing{loop.back(), loop.front()};
        if (boundaryHalves.count(closing) && !walked.count(closing)) walked.insert(closing);
    }
    const std::multiset<std::pair<int, int>> expected(boundaryHalves.begin(), boundaryHalves.end());
    EXPECT_EQ(walked, expected);
    if (c.boundaryLoops >= 0) {
        EXPECT_EQ(static_cast<int>(loops.size()), c.boundaryLoops);
    }
}

}  // namespace

TEST(EdgeIndex, MatchesBruteForceEnumeration)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            ReEdgeIndexParams params;
            params.threads = threads;
            ReEdgeIndex x;
            ASSERT_TRUE(x.Build(c.nVertices, c.corners.data(), static_cast<int>(c.corners.size() / 3), params).IsDone());
            ExpectMatches(c, x);
        }
    }
}

TEST(EdgeIndex, MeshBuildSkipsDeletedAndUnchosenFaces)
{
    ReMesh m;
    MakeGrid(m, 6, 4);
    std::vector<char> use(static_cast<std::size_t>(m.GetNumOfFaces()), 1);
    use[5] = 0;
    m.GetFaceAt(12).SetDeleted(1);
    Case c{"grid", m.GetNumOfVertices(), {}, -1};
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const auto& id = m.GetFaceAt(f).m_nVertexID;
        c.corners.insert(c.corners.end(), {f == 5 || f == 12 ? -1 : id[0], id[1], id[2]});
    }
    ReEdgeIndex x;
    ASSERT_TRUE(x.Build(m, {}, &use).IsDone());
    ExpectMatches(c, x);
}

TEST(EdgeIndex, RefusesOutOfRangeCornersAndStops)
{
    ReEdgeIndex x;
    const std::vector<int> bad{0, 1, 2, 0, 2, 7};
    const ReAlgoResult r = x.Build(3, bad.data(), 2);
    EXPECT_TRUE(r.IsRefused());
    EXPECT_FALSE(r.reason.empty());
    EXPECT_EQ(x.NumEdges(), 0);

    std::vector<std::array<float, 3>> pts;
    std::vector<Tri> tris;
    AppendGrid(pts, tris, 200, 200);
    const Case c = FromTris("grid", static_cast<int>(pts.size()), tris, 1);
    ReEdgeIndexParams params;
    params.progress.RequestStop();
    EXPECT_TRUE(x.Build(c.nVertices, c.corners.data(), static_cast<int>(tris.size()), params).IsStopped());
    EXPECT_EQ(x.NumEdges(), 0);
}
