// Triangle mesh to half-edge mesh: round trips over holes and pieces, and
// refusals of what a half-edge mesh cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "SurfacingShapes.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"

namespace {

using Tri = std::array<int, 3>;

// Sends the points and triangles through ToReMesh without a noise argument, since the tests below
// compare corner ids and coordinates exactly.
void Fill(ReMesh& m, const std::vector<std::array<double, 3>>& pts, const std::vector<Tri>& tris)
{
    surfshapes::Stack s;
    s.pts = pts;
    s.tris = tris;
    surfshapes::ToReMesh(s, m);
}

// Grid of nx by ny quads with the faces `skip` left out, shifted by ox.
void AddGrid(std::vector<std::array<double, 3>>& pts, std::vector<Tri>& tris, int nx, int ny, double ox,
             const std::set<int>& skip = {})
{
    // Ids start after the points already in the list, so several grids can share one pair of
    // arrays. A 3 by 3 grid adds 16 points, so a second grid begins at id 16.
    const int base = static_cast<int>(pts.size());
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) pts.push_back({ox + i, double(j), 0.0});
    // Vertices are stored row by row with nx + 1 to a row; with nx = 8 and base 0, id(1, 1) is 10.
    const auto id = [&](int i, int j) { return base + j * (nx + 1) + i; };
    int q = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i, ++q) {
            // q advances in the loop header even for a skipped quad, so `skip` holds positions in
            // the full grid, q = j * nx + i. The points of a skipped quad stay in the list.
            if (skip.count(q)) continue;
            // Both triangles turn counterclockwise seen from +z and run along their common
            // diagonal in opposite directions, as neighbours with one orientation must.
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
}

// Boundary loops of an indexed triangle list, each as a cyclic vertex
// sequence rotated to its smallest vertex (computed from directed edges
// used once).
std::multiset<std::vector<int>> BoundaryLoops(const std::vector<Tri>& tris)
{
    // The direction is part of the key: a correctly shared edge appears once as (a, b) and once as
    // (b, a).
    std::map<std::pair<int, int>, int> directed;
    for (const Tri& t : tris)
        for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
    // Holds one successor per vertex, so at most one border may pass through any vertex. A pinched
    // mesh meets this only once its fans have been split.
    std::map<int, int> next;
    for (const auto& [e, n] : directed)
        if (!directed.count({e.second, e.first})) next[e.first] = e.second;
    std::multiset<std::vector<int>> loops;
    std::set<int> seen;
    for (const auto& [a, b] : next) {
        if (seen.count(a)) continue;
        std::vector<int> loop;
        // The walk ends when it comes back to its first vertex. For the single triangle {0, 1, 2}
        // the successors are 0 to 1, 1 to 2 and 2 to 0, giving the loop 0, 1, 2.
        for (int v = a; !seen.count(v); v = next[v]) {
            seen.insert(v);
            loop.push_back(v);
        }
        // The starting vertex depends on the way a loop was found, so it is normalised before
        // comparing: {5, 2, 7} becomes {2, 7, 5}. The direction is kept, so a reversed loop still
        // differs.
        std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
        loops.insert(loop);
    }
    return loops;
}

// Finds the loops by following the twin and next links, then checks them against the loops derived
// from the corner ids alone. Each call is therefore a test of the links as well as a query.
std::multiset<std::vector<int>> BoundaryLoops(const ReHEMesh& m)
{
    std::vector<Tri> tris;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        int a, b, c;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_TRUE(m.get_three_vertices(f, a, b, c));
        tris.push_back({a, b, c});
    }
    // Loops from the half-edges without twin, walked by the structure itself.
    std::multiset<std::vector<int>> loops;
    // Holds half-edges here, not vertices as in the overload above.
    std::set<int> seen;
    for (int h = 0; h < m.GetNumOfHalfEdges(); ++h) {
        if (m.GetHalfEdge(h).m_nTwin >= 0 || seen.count(h)) continue;
        std::vector<int> loop;
        // The next half-edge of g starts where g ends. While it has a twin, crossing to the twin
        // and taking its next gives another half-edge from that same vertex, until one without a
        // twin is reached: the border's continuation.
        for (int g = h; !seen.count(g);) {
            seen.insert(g);
            loop.push_back(m.GetHalfEdge(g).m_nOrigin);
            // Next boundary half-edge: turn round the destination.
            int n = m.GetHalfEdge(g).m_nNext;
            while (m.GetHalfEdge(n).m_nTwin >= 0) n = m.GetHalfEdge(m.GetHalfEdge(n).m_nTwin).m_nNext;
            g = n;
        }
        std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
        loops.insert(loop);
    }
    EXPECT_EQ(loops, BoundaryLoops(tris));
    return loops;
}

struct Case {
    const char* name;
    std::vector<std::array<double, 3>> pts;
    std::vector<Tri> tris;
    // Expected number of boundary loops; a closed mesh has 0.
    size_t loops;
};

std::vector<Case> RoundTripCases()
{
    std::vector<Case> cases;
    {
        // Quads 10 and 11 are neighbours in row 1 and open one common hole, quad 35 lies alone in
        // row 4, and the outer border makes the third loop.
        Case c{"grid with two holes", {}, {}, 3};
        AddGrid(c.pts, c.tris, 8, 6, 0, {10, 11, 35});
        cases.push_back(c);
    }
    {
        Case c{"two grids and a closed box", {}, {}, 2};
        AddGrid(c.pts, c.tris, 3, 3, 0);
        // Quad 5 of this 4 by 2 grid is column 1 of the top row, so leaving it out opens onto the
        // border and adds no loop.
        AddGrid(c.pts, c.tris, 4, 2, 10, {5});
        const auto s = surfshapes::RoundedBox(24, 2, 2);
        // Must be read before the box's points are appended: its triangles count from 0 and are
        // shifted by the number of points already there.
        const int base = static_cast<int>(c.pts.size());
        for (const auto& p : s.pts) c.pts.push_back({p[0] + 30, p[1], p[2]});
        for (const auto& t : s.tris) c.tris.push_back({t[0] + base, t[1] + base, t[2] + base});
        c.loops = 2;  // the second grid's missing quad is a notch in its border
        cases.push_back(c);
    }
    {
        Case c{"closed cylinder", {}, {}, 0};
        const auto s = surfshapes::ChamferedCylinder(16, 2, 2, 1);
        c.pts = s.pts;
        c.tris = s.tris;
        cases.push_back(c);
    }
    return cases;
}

TEST(HalfEdgeConversion, RoundTripsFacesVerticesAndBoundaryLoops)
{
    for (const Case& c : RoundTripCases()) {
        SCOPED_TRACE(c.name);
        ReMesh m;
        Fill(m, c.pts, c.tris);
        // A deleted face is left out; the rest keep their order.
        HalfEdgeConversionResult r = ConvertMeshToHalfEdge(m);
        // Fatal, because the mesh is dereferenced next; the two size checks are fatal too, as they
        // guard the indexing into c.tris and c.pts.
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        const ReHEMesh& he = *r.mesh;
        ASSERT_EQ(he.GetNumOfFaces(), static_cast<int>(c.tris.size()));
        ASSERT_EQ(he.GetNumOfVertices(), static_cast<int>(c.pts.size()));
        for (int f = 0; f < he.GetNumOfFaces(); ++f) {
            int a, b, d;
            ASSERT_TRUE(he.get_three_vertices(f, a, b, d));
            // Compares the corners in order, so a triangle that merely starts at another corner
            // would fail as well.
            EXPECT_EQ((Tri{a, b, d}), c.tris[f]);
        }
        // Coordinates are expected to match exactly at single precision, hence the narrowing of
        // the double input before the comparison.
        for (int v = 0; v < he.GetNumOfVertices(); ++v)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(he.GetVertex(v).m_Point[k], float(c.pts[v][k]));
        // Twins are mutual and reversed.
        for (int h = 0; h < he.GetNumOfHalfEdges(); ++h) {
            const int t = he.GetHalfEdge(h).m_nTwin;
            // A negative twin marks a border half-edge, which has no partner to check.
            if (t < 0) continue;
            EXPECT_EQ(he.GetHalfEdge(t).m_nTwin, h);
            int a, b, x, y;
            he.get_two_vertices(h, a, b);
            he.get_two_vertices(t, x, y);
            // If h runs from a to b, its twin must run from b to a.
            EXPECT_EQ(a, y);
            EXPECT_EQ(b, x);
        }
        const auto loops = BoundaryLoops(he);
        EXPECT_EQ(loops.size(), c.loops);
        // Back to triangles: the same list.
        ReMesh back;
        std::vector<Tri> tris;
        for (int f = 0; f < he.GetNumOfFaces(); ++f) {
            int a, b, d;
            he.get_three_vertices(f, a, b, d);
            tris.push_back({a, b, d});
        }
        EXPECT_EQ(tris, c.tris);
    }
}

// Compares link indices, not just shape: a vertex may have several outgoing half-edges, and the
// one it stores must not depend on how the work was divided.
TEST(HalfEdgeConversion, SameMeshForAnyThreadCount)
{
    const auto s = surfshapes::RoundedBox(64, 4, 6);
    ReMesh m;
    surfshapes::ToReMesh(s, m);
    HalfEdgeConversionParams one, many;
    one.threads = 1;
    many.threads = 4;
    const auto a = ConvertMeshToHalfEdge(m, one), b = ConvertMeshToHalfEdge(m, many);
    ASSERT_TRUE(a.mesh && b.mesh);
    for (int h = 0; h < a.mesh->GetNumOfHalfEdges(); ++h)
        EXPECT_EQ(a.mesh->GetHalfEdge(h).m_nTwin, b.mesh->GetHalfEdge(h).m_nTwin);
    for (int v = 0; v < a.mesh->GetNumOfVertices(); ++v)
        EXPECT_EQ(a.mesh->GetVertex(v).m_nHalfEdge, b.mesh->GetVertex(v).m_nHalfEdge);
}

TEST(HalfEdgeConversion, SkipsDeletedFaces)
{
    std::vector<std::array<double, 3>> pts;
    std::vector<Tri> tris;
    AddGrid(pts, tris, 3, 3, 0);
    ReMesh m;
    Fill(m, pts, tris);
    // The face stays in the array and is only flagged. Of the 18 triangles 17 remain, and the old
    // face 5 moves up to index 4.
    m.GetFaceAt(4).SetFlag(RE_FLAG_DELETED, 1);
    const auto r = ConvertMeshToHalfEdge(m);
    ASSERT_TRUE(r.mesh);
    EXPECT_EQ(r.mesh->GetNumOfFaces(), static_cast<int>(tris.size()) - 1);
    int a, b, c;
    r.mesh->get_three_vertices(4, a, b, c);
    EXPECT_EQ((Tri{a, b, c}), tris[5]);
}

TEST(HalfEdgeConversion, RefusesWhatIsNotAnOrientedManifold)
{
    struct Bad {
        const char* name;
        std::vector<std::array<double, 3>> pts;
        std::vector<Tri> tris;
        // A fragment looked for in the reported reason, not the whole text.
        const char* reason;
    };
    // Points 2, 3 and 4 all stand off the edge from 0 to 1, so triangles on that edge can be
    // combined into different faults.
    const std::vector<std::array<double, 3>> fin = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    const std::vector<std::array<double, 3>> bow = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    // {0, 1, 2} and {1, 0, 3} pair correctly over edge 0-1, which makes {0, 1, 4} one too many.
    // {0, 1, 2} and {0, 1, 3} both run from 0 to 1, so they disagree in orientation. Id 9 exceeds
    // the five points given.
    const std::vector<Bad> cases = {
        {"three faces on one edge", fin, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, "more than two faces"},
        {"a face turned over", fin, {{0, 1, 2}, {0, 1, 3}}, "opposite orientation"},
        {"two fans at one vertex", bow, {{0, 1, 2}, {0, 3, 4}}, "separate fans"},
        {"a repeated corner", fin, {{0, 1, 1}}, "repeats a corner"},
        {"a vertex out of range", fin, {{0, 1, 9}}, "out of range"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ReMesh m;
        // Only the points go through Fill; the faces are written straight into the array so that
        // the bad ids reach the conversion as they stand.
        Fill(m, c.pts, {});
        m.SetFaceArraySize(static_cast<int>(c.tris.size()));
        for (size_t i = 0; i < c.tris.size(); ++i) {
            ReTriangle t;
            t.SetThreeVerticesID(c.tris[i][0], c.tris[i][1], c.tris[i][2]);
            m.SetFaceAt(static_cast<int>(i), t);
        }
        const auto r = ConvertMeshToHalfEdge(m);
        EXPECT_EQ(r.status, ReAlgoStatus::Refused);
        EXPECT_EQ(r.mesh, nullptr);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        // The adapter returns just a pointer, so a refusal shows as null and its text has to be
        // fetched separately; it must be the same text the direct call gives.
        ReMeshHEMeshAdapter adapter;
        adapter.SetParentMesh(&m);
        EXPECT_EQ(adapter.ConvertToHEMesh(), nullptr);
        EXPECT_EQ(adapter.GetLastReason(), r.reason);
    }
}

TEST(HalfEdgeConversion, PinchedVerticesSplitWhenAsked)
{
    // Two fans at vertex 0 (a bow tie), and a third fan from another piece
    // of triangles round it.
    const std::vector<std::array<double, 3>> pts = {{0, 0, 0},  {1, 0, 0},  {1, 1, 0},  {-1, 0, 0},
                                                    {-1, -1, 0}, {0, 1, 0}, {-1, 1, 0}};
    const std::vector<Tri> tris = {{0, 1, 2}, {0, 3, 4}, {0, 5, 6}};
    ReMesh m;
    Fill(m, pts, tris);
    HalfEdgeConversionParams p;
    p.splitPinchedVertices = true;
    const auto r = ConvertMeshToHalfEdge(m, p);
    ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    // One entry per added vertex, naming its original. Of the three fans one keeps vertex 0 and
    // two get copies, so 7 points become 9 and the copies are 7 and 8.
    EXPECT_EQ(r.splitVertices, (std::vector<int>{0, 0}));
    ASSERT_EQ(r.mesh->GetNumOfVertices(), 9);
    // Once split, the three triangles share nothing, and each has a border of its own.
    EXPECT_EQ(BoundaryLoops(*r.mesh).size(), 3u);
    // Each copy sits where the original is, and every fan is whole again.
    for (int v : {7, 8}) EXPECT_EQ(r.mesh->GetVertex(v).GetPoint().DistanceToPoint(r.mesh->GetVertex(0).GetPoint()), 0.0);
    for (int v = 0; v < r.mesh->GetNumOfVertices(); ++v) {
        std::vector<int> fan;
        r.mesh->get_adj_faces(v, fan);
        // Counts the vertex's uses from the face corners alone, as an independent figure for the
        // size of the fan that get_adj_faces returns.
        int uses = 0;
        for (int f = 0; f < r.mesh->GetNumOfFaces(); ++f) {
            int a, b, c;
            r.mesh->get_three_vertices(f, a, b, c);
            uses += (a == v) + (b == v) + (c == v);
        }
        EXPECT_EQ(static_cast<int>(fan.size()), uses) << v;
    }
}

TEST(HalfEdgeConversion, StopLeavesNoMesh)
{
    const auto s = surfshapes::RoundedBox(32, 3, 3);
    ReMesh m;
    surfshapes::ToReMesh(s, m);
    HalfEdgeConversionParams p;
    // Returning 0 asks for a stop, here at the very first report.
    p.progress = ReProgress([](int, const std::wstring&) { return 0; });
    const auto r = ConvertMeshToHalfEdge(m, p);
    EXPECT_EQ(r.status, ReAlgoStatus::Stopped);
    EXPECT_EQ(r.mesh, nullptr);
}

// A Cancel is seen wherever the conversion is: every pass over the faces,
// vertices and half-edges reports (and asks for the stop) at least once per
// 65536 elements, and a stop at any of those reports leaves no mesh.
TEST(HalfEdgeConversion, EveryPassAsksForTheStop)
{
    const auto s = surfshapes::RoundedBox(500, 50, 100);
    ReMesh m;
    surfshapes::ToReMesh(s, m);
    const std::int64_t nF = m.GetNumOfFaces(), nV = m.GetNumOfVertices();
    // The mesh must be well above 65536 elements, or a pass that reports only once could not be
    // told from one that reports per block.
    ASSERT_GT(nF, 150000);
    // Static so that the lambdas can use them without a capture. Counting starts at 1, so a stopAt
    // of -1 never matches and the first run goes through to count its reports.
    static int calls = 0, stopAt = -1;
    HalfEdgeConversionParams p;
    // One thread keeps the number of reports repeatable; the stops below are chosen from the count
    // of the first run.
    p.threads = 1;
    p.progress = ReProgress([](int, const std::wstring&) { return ++calls == stopAt ? 0 : 1; });
    calls = 0;
    ASSERT_EQ(ConvertMeshToHalfEdge(m, p).status, ReAlgoStatus::Done);
    const int total = calls;
    // Faces scanned and set up, vertices copied, half-edges paired and
    // pointed at, vertices' fans walked.
    const std::int64_t elements = nF + nV + nF + 2 * nF + 3 * nF + nV;
    // A lower bound, rounded down. The sum is 7 nF + 2 nV; with 150000 faces and about half as
    // many vertices that is some 1.2 million elements, or at least 18 reports.
    EXPECT_GE(total, elements / 65536);
    // Samples stops over the whole run instead of trying each one: 40 reports give a step of 3 and
    // stops at 1, 4, 7 up to 40. Short runs fall back to a step of 1.
    for (int k = 1; k <= total; k += std::max(1, total / 12)) {
        calls = 0;
        stopAt = k;
        HalfEdgeConversionParams q = p;
        q.progress = ReProgress([](int, const std::wstring&) { return ++calls == stopAt ? 0 : 1; });
        const auto r = ConvertMeshToHalfEdge(m, q);
        EXPECT_EQ(r.status, ReAlgoStatus::Stopped) << k;
        EXPECT_EQ(r.mesh, nullptr) << k;
    }
    // The static keeps its value if the test is repeated in one process, and the counting run
    // needs -1 again.
    stopAt = -1;
}

TEST(HalfEdgeMeshAttributes, FaceObjectsOwnedThroughTheNamedAttribute)
{
    std::vector<std::array<double, 3>> pts;
    std::vector<Tri> tris;
    AddGrid(pts, tris, 2, 2, 0);
    ReMesh m;
    Fill(m, pts, tris);
    ReMeshHEMeshAdapter adapter;
    adapter.SetParentMesh(&m);
    // The adapter hands back a raw pointer that the caller has to delete.
    std::unique_ptr<ReHEMesh> he(adapter.ConvertToHEMesh());
    ASSERT_TRUE(he);
    EXPECT_FALSE(he->is_defined(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE));
    EXPECT_EQ(he->register_attribute(RE_FACE_SAMPLE_POINTS, 0x2000000), nullptr);  // faces only
    ReHEObjectAttribute* a = he->register_attribute(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetSize(), he->GetNumOfFaces());
    EXPECT_TRUE(he->is_defined(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE));
    EXPECT_FALSE(he->is_defined(RE_FACE_SAMPLE_POINTS, 0x2000000));
    EXPECT_EQ(he->resolve_named_attribute(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE), a);
    // From here the attribute owns both objects; the 2 by 2 grid has 8 faces, so slots 1 and 3
    // exist.
    a->SetValue(1, new ReHEPatchSamples());
    a->SetValue(3, new ReHEPatchSamples());
    // The caller takes one object away as the page does; the other goes with the attribute.
    ReObject* taken = a->GetValue(1);
    // Clearing the slot lets go of the object without deleting it. It has to come before the
    // delete, or the attribute would still hold a pointer to a freed object.
    a->ClearValue(1);
    delete taken;
    EXPECT_EQ(a->GetValue(1), nullptr);
    EXPECT_NE(a->GetValue(3), nullptr);
    // The copied mesh does not take the attribute along, so the object left in slot 3 keeps a
    // single owner.
    ReHEMesh copy(*he);
    EXPECT_FALSE(copy.is_defined(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE));
    EXPECT_TRUE(he->unregister_attribute(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE));
    // The second call finds nothing under that name and reports false.
    EXPECT_FALSE(he->unregister_attribute(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE));
}

}  // namespace
