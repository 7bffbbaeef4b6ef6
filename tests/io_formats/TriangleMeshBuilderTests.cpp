#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <map>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "io/ioImportContext.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

namespace {

// The readers' weld of triangles given as nine floats each, `stride` bytes apart.
MeshWeldResult ReaderWeld(const void* corners, size_t count, double unit, int threads = 0,
                          const ReProgress& progress = ReProgress(), size_t stride = 36)
{
    MeshWeldParams params = MeshWeldParams::ScaledWithinTolerance(unit, progress);
    params.threads = threads;
    return WeldMesh(MeshWeldInput::Corners(corners, count, stride), params);
}

// Two triangles of the unit square sharing the diagonal (0,0,0)-(1,1,0).
std::vector<float> Square(float dx = 0.0f)
{
    return {0, 0, 0, 1, 0, 0, 1, 1, 0,  //
            0, 0, 0, 1 + dx, 1, 0, 0, 1, 0};
}

TEST(TriangleMeshBuilder, SharedEdgeGivesFourVerticesNumberedByFirstAppearance)
{
    ioImportContext ctx;
    std::vector<float> tris = Square();
    std::unique_ptr<ReMesh> mesh(BuildMeshFromTriangles(ctx, tris));
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(tris.empty());
    ASSERT_EQ(mesh->GetNumOfVertices(), 4);
    ASSERT_EQ(mesh->GetNumOfFaces(), 2);
    EXPECT_EQ(mesh->GetNumOfEdges(), 5);
    const int expected[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh->GetFaceAt(f).m_nVertexID[k], expected[f][k]);
    EXPECT_FLOAT_EQ(mesh->GetVertexAt(3).Y(), 1.0f);
    // Counter-clockwise seen from +z: unit normal (0, 0, 1).
    EXPECT_FLOAT_EQ(mesh->GetFaceAt(0).GetNormal()[2], 1.0f);
    EXPECT_EQ(ctx.m_nProgress.load(), 100);
}

TEST(TriangleMeshBuilder, WeldToleranceAfterScaling)
{
    struct Case {
        float offset;     // added to one corner coordinate, in metres after scaling
        int vertices;
    } cases[] = {{5e-8f, 4}, {1e-6f, 5}};
    for (const Case& c : cases) {
        // Small coordinates, where floats are far finer than the tolerance.
        std::vector<float> tris = {0.1f, 0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f, 0.1f,
                                   0.1f, 0.1f, 0.1f, 0.2f + c.offset, 0.2f, 0.1f, 0.1f, 0.2f, 0.1f};
        const MeshWeldResult weld = ReaderWeld(tris.data(), 2, 1.0);
        EXPECT_EQ(weld.positions.size() / 3, size_t(c.vertices)) << "offset " << c.offset;
        EXPECT_EQ(weld.faces.size(), 6u);
    }
}

TEST(TriangleMeshBuilder, UnitFactorScalesCorners)
{
    std::vector<float> tris = {1000, 0, 0, 0, 1000, 0, 0, 0, 1000};
    const MeshWeldResult weld = ReaderWeld(tris.data(), 1, 0.001);
    ASSERT_EQ(weld.positions.size(), 9u);
    EXPECT_FLOAT_EQ(weld.positions[0], 1.0f);
    EXPECT_FLOAT_EQ(weld.positions[4], 1.0f);
}

TEST(TriangleMeshBuilder, CollapsedTrianglesAreDroppedButVerticesStay)
{
    ioImportContext ctx;
    std::vector<float> tris = {0, 0, 0, 0, 0, 0, 1, 0, 0,  // two equal corners
                               2, 0, 0, 2, 0, 0, 2, 0, 0};
    std::unique_ptr<ReMesh> mesh(BuildMeshFromTriangles(ctx, tris));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumOfFaces(), 0);
    EXPECT_EQ(mesh->GetNumOfVertices(), 3);

    std::vector<float> none;
    EXPECT_EQ(BuildMeshFromTriangles(ctx, none), nullptr);
}

TEST(TriangleMeshBuilder, NonFiniteCornersAreSkippedAndReported)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ioImportContext ctx;
    std::vector<float> tris = Square();
    const std::vector<float> bad = {nan, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, inf, 0, 0, 0, 1, 0};
    tris.insert(tris.end(), bad.begin(), bad.end());
    std::unique_ptr<ReMesh> mesh(BuildMeshFromTriangles(ctx, tris));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumOfFaces(), 2);
    EXPECT_EQ(mesh->GetNumOfVertices(), 4);
    EXPECT_EQ(ctx.m_bHasMessage, 1);
    EXPECT_NE(ctx.m_strMessage.find(L"2 triangles"), std::wstring::npos);
}

TEST(TriangleMeshBuilder, ClosedSurfaceWeldsClosed)
{
    // An octahedron as loose triangles: welded, it is closed and manifold.
    const float p[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int f[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    std::vector<float> tris;
    for (auto& t : f)
        for (int k = 0; k < 3; ++k) tris.insert(tris.end(), p[t[k]], p[t[k]] + 3);
    ioImportContext ctx;
    std::unique_ptr<ReMesh> mesh(BuildMeshFromTriangles(ctx, tris));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumOfVertices(), 6);
    EXPECT_EQ(mesh->GetNumOfEdges(), 12);
    EXPECT_TRUE(mesh->IsClosed());
}

// Loose triangles over a small grid (coordinates below 2, where the
// tolerance merge applies) with what the weld has to get right whatever the
// thread count: repeated corners, -0 beside +0, corners a little under and a
// little over the tolerance from a grid point (also chains of them), NaN and
// infinite triangles, and triangles that collapse once welded.
std::vector<float> AwkwardSoup(int side)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 15);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float step = 1e-3f;
    auto corner = [&](int i, int j, std::vector<float>& out) {
        float p[3] = {(float(i) - float(side) / 2) * step, float(j) * step, 0.0f};
        if (i == side / 2) p[0] = (j % 2) ? -0.0f : 0.0f;
        switch (pick(rng)) {
        case 0: p[0] += 0.9e-7f; break;   // within the tolerance
        case 1: p[1] += 1.2e-7f; break;   // just outside it
        case 2: p[2] = 0.9e-7f; break;
        case 3: p[2] = 1.8e-7f; break;    // within of case 2, not of the grid point
        default: break;
        }
        out.insert(out.end(), p, p + 3);
    };
    std::vector<float> tris;
    for (int i = 0; i + 1 < side; ++i)
        for (int j = 0; j + 1 < side; ++j) {
            corner(i, j, tris), corner(i + 1, j, tris), corner(i + 1, j + 1, tris);
            corner(i, j, tris), corner(i + 1, j + 1, tris), corner(i, j + 1, tris);
            if ((i * side + j) % 97 == 0) {
                corner(i, j, tris), corner(i, j, tris), corner(i + 1, j, tris);  // collapses
                const float bad[9] = {0, 0, 0, nan, 0, 0, 1, 1, 1};
                tris.insert(tris.end(), bad, bad + 9);
            }
        }
    return tris;
}

TEST(TriangleMeshBuilder, ThreadedWeldEqualsSerialWeldBitForBit)
{
    const std::vector<float> tris = AwkwardSoup(70);
    const size_t count = tris.size() / 9;
    for (double unit : {1.0, 0.5}) {
        const MeshWeldResult serial = ReaderWeld(tris.data(), count, unit, 1);
        ASSERT_GT(serial.droppedNonFinite, 0);
        ASSERT_GT(serial.droppedDegenerate, 0);
        for (int threads : {2, 3, 8}) {
            std::atomic<int> progress{0};
            const MeshWeldResult threaded = ReaderWeld(tris.data(), count, unit, threads, ReProgress(progress, 0, 80));
            ASSERT_EQ(threaded.positions.size(), serial.positions.size()) << threads;
            EXPECT_EQ(std::memcmp(threaded.positions.data(), serial.positions.data(), serial.positions.size() * 4), 0)
                << threads;
            EXPECT_EQ(threaded.faces, serial.faces) << threads;
            EXPECT_EQ(threaded.droppedNonFinite, serial.droppedNonFinite);
            EXPECT_EQ(threaded.droppedDegenerate, serial.droppedDegenerate);
            EXPECT_EQ(progress.load(), 80);
        }
    }
    // The same from binary STL records read in place.
    std::vector<char> records(50 * count, 0);
    for (size_t t = 0; t < count; ++t) std::memcpy(&records[50 * t + 12], &tris[9 * t], 36);
    const MeshWeldResult serial = ReaderWeld(records.data() + 12, count, 1.0, 1, ReProgress(), 50);
    const MeshWeldResult threaded = ReaderWeld(records.data() + 12, count, 1.0, 4, ReProgress(), 50);
    EXPECT_EQ(threaded.faces, serial.faces);
    EXPECT_EQ(std::memcmp(threaded.positions.data(), serial.positions.data(), serial.positions.size() * 4), 0);
}

// The indexed weld must give, for any thread count, what the corner weld
// gives over the triangles written out.
void ExpectIndexedWeldEqualsWrittenOut(const std::vector<float>& points, const std::vector<int>& corners,
                                       double unit, const char* what)
{
    const size_t count = corners.size() / 3;
    std::vector<float> tris;
    for (int c : corners) tris.insert(tris.end(), &points[3 * size_t(c)], &points[3 * size_t(c)] + 3);
    const MeshWeldResult expected = ReaderWeld(tris.data(), count, unit, 1);
    for (int threads : {1, 2, 4, 8}) {
        std::atomic<int> progress{0};
        MeshWeldParams params = MeshWeldParams::ScaledWithinTolerance(unit, ReProgress(progress, 0, 80));
        params.threads = threads;
        const MeshWeldResult indexed =
            WeldMesh(MeshWeldInput::Indexed(points.data(), points.size() / 3, corners.data(), count), params);
        SCOPED_TRACE(testing::Message() << what << ", unit " << unit << ", " << threads << " threads");
        EXPECT_EQ(indexed.faces, expected.faces);
        ASSERT_EQ(indexed.positions.size(), expected.positions.size());
        EXPECT_EQ(std::memcmp(indexed.positions.data(), expected.positions.data(), expected.positions.size() * 4), 0);
        EXPECT_EQ(indexed.droppedNonFinite, expected.droppedNonFinite);
        EXPECT_EQ(indexed.droppedDegenerate, expected.droppedDegenerate);
        EXPECT_EQ(progress.load(), 80);
    }
}

TEST(TriangleMeshBuilder, IndexedWeldEqualsWeldOfWrittenOutTriangles)
{
    const std::vector<float> tris = AwkwardSoup(70);
    const size_t cornerCount = tris.size() / 3;
    for (double unit : {1.0, 0.5}) {
        // One point per corner, numbered against the points' order.
        std::vector<float> points(tris.size());
        std::vector<int> corners(cornerCount);
        for (size_t i = 0; i < cornerCount; ++i) {
            const size_t n = cornerCount - 1 - i;
            std::copy_n(&tris[3 * i], 3, &points[3 * n]);
            corners[i] = int(n);
        }
        ExpectIndexedWeldEqualsWrittenOut(points, corners, unit, "a point per corner");

        // Shared numbers as a file has them: a corner mostly reuses the number
        // of an earlier corner at the same position, sometimes takes a second
        // number for it; between them stand points no triangle names (NaN, near
        // a used one, far away), which must not enter the result.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        points.clear();
        corners.clear();
        std::vector<int> lastNumber(cornerCount, -1);  // per corner: number of its position, if seen
        std::vector<size_t> firstOf(cornerCount);
        std::map<std::array<uint32_t, 3>, size_t> seen;
        for (size_t i = 0; i < cornerCount; ++i) {
            std::array<uint32_t, 3> key;
            std::memcpy(key.data(), &tris[3 * i], 12);
            firstOf[i] = seen.emplace(key, i).first->second;
        }
        for (size_t i = 0; i < cornerCount; ++i) {
            const float* p = &tris[3 * i];
            const int earlier = lastNumber[firstOf[i]];
            if (earlier >= 0 && i % 5 != 0) {
                corners.push_back(earlier);
                continue;
            }
            if (i % 7 == 0) {
                const float unused[3][3] = {{nan, 0, 0}, {p[0] + 0.5e-7f, p[1], p[2]}, {5, 5, 5}};
                points.insert(points.end(), unused[i % 3], unused[i % 3] + 3);
            }
            lastNumber[firstOf[i]] = int(points.size() / 3);
            corners.push_back(int(points.size() / 3));
            points.insert(points.end(), p, p + 3);
        }
        ExpectIndexedWeldEqualsWrittenOut(points, corners, unit, "shared numbers and unused points");
    }

    // One position under two numbers, -0 and +0: the first corner naming
    // either decides the stored bits; an unused point lies within the
    // tolerance of a used one, a NaN point drops the triangle naming it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> points = {-0.0f, 0, 0,  1, 0, 0,  0, 1, 0,  0.0f, 0, 0,
                                       1 + 0.5e-7f, 0, 0,  nan, 0, 0,  0.1f, 0.1f, 0, 0.1f + 0.9e-7f, 0.1f, 0};
    ExpectIndexedWeldEqualsWrittenOut(points, {3, 1, 2, 0, 2, 1, 5, 1, 2, 6, 1, 2, 7, 2, 1}, 1.0, "+0 first");
    ExpectIndexedWeldEqualsWrittenOut(points, {0, 1, 2, 3, 2, 1, 7, 1, 2, 5, 2, 1, 6, 1, 2}, 1.0, "-0 first");
}

TEST(TriangleMeshBuilder, WeldMergesChainsTowardTheFirstKeptPosition)
{
    // b is within the tolerance of a, c of b but not of a: b joins a, and c,
    // whose only near neighbour b no longer stands alone, keeps its number.
    const float a = 0.1f, b = a + 0.8e-7f, c = a + 1.6e-7f;
    const std::vector<float> tris = {a, 0, 0, 1, 0, 0, 0, 1, 0,  //
                                     b, 0, 0, 1, 1, 0, 0, 1, 0,  //
                                     c, 0, 0, 1, 1, 0, 0, 1, 0};
    for (int threads : {1, 2}) {
        const MeshWeldResult weld = ReaderWeld(tris.data(), 3, 1.0, threads);
        EXPECT_EQ(weld.positions.size() / 3, 5u) << threads;
        const std::vector<int> faces = {0, 1, 2, 0, 3, 2, 4, 3, 2};
        EXPECT_EQ(weld.faces, faces) << threads;
    }
}

TEST(TriangleMeshBuilder, ThreadedMeshRecordsEqualSerial)
{
    const std::vector<float> tris = AwkwardSoup(40);
    const MeshWeldResult weld = ReaderWeld(tris.data(), tris.size() / 9, 1.0, 1);
    std::unique_ptr<ReMesh> serial(MakeIndexedMesh(weld.positions, weld.faces, ReProgress(), 1));
    std::unique_ptr<ReMesh> threaded(MakeIndexedMesh(weld.positions, weld.faces, ReProgress(), 3));
    ASSERT_EQ(serial->GetNumOfVertices(), threaded->GetNumOfVertices());
    ASSERT_EQ(serial->GetNumOfFaces(), threaded->GetNumOfFaces());
    ASSERT_EQ(serial->GetNumOfEdges(), threaded->GetNumOfEdges());
    for (int i = 0; i < serial->GetNumOfVertices(); ++i) {
        const ReVertex &s = serial->GetVertexAt(i), &t = threaded->GetVertexAt(i);
        EXPECT_TRUE(s.X() == t.X() && s.Y() == t.Y() && s.Z() == t.Z() && t.m_nID == i) << i;
    }
    for (int i = 0; i < serial->GetNumOfFaces(); ++i) {
        const ReTriangle &s = serial->GetFaceAt(i), &t = threaded->GetFaceAt(i);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.m_nVertexID[k], t.m_nVertexID[k]);
            EXPECT_EQ(std::memcmp(&s.GetNormal()[k], &t.GetNormal()[k], sizeof(float)), 0);
        }
        EXPECT_EQ(t.m_nID, i);
    }
}

// Everything the edge build leaves in a mesh, as numbers.
std::vector<long long> TopologyOf(const ReMesh& m)
{
    std::vector<long long> out = {m.GetNumOfEdges(), m.HasTopology() ? 1 : 0};
    for (int e = 0; e < m.GetNumOfEdges(); ++e) {
        const ReEdge& ed = m.GetEdgeAt(e);
        out.insert(out.end(), {ed.m_nVertexID[0], ed.m_nVertexID[1], ed.m_nFaceID[0], ed.m_nFaceID[1],
                               (long long)ed.m_dwFlag, ed.m_nID});
    }
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        out.insert(out.end(), {t.m_nEdgeID[0], t.m_nEdgeID[1], t.m_nEdgeID[2], t.m_nID});
    }
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const ReVertex& x = m.GetVertexAt(v);
        out.push_back(x.m_EdgeList.GetSize());
        for (int k = 0; k < x.m_EdgeList.GetSize(); ++k) out.push_back(x.m_EdgeList[k]);
    }
    return out;
}

// A build that may consume its face list hands it to the edge builder; the
// edges, flags and lists equal those built from the face records: on a fan
// with an edge of three faces, faces with a repeated corner and an unused
// vertex, and on a larger awkward soup.
TEST(TriangleMeshBuilder, ConsumedFaceListGivesTheEdgesOfTheRecords)
{
    const std::vector<float> fan = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 5, 5, 5};
    const std::vector<int> fanFaces = {0, 1, 2, 0, 2, 3, 2, 1, 4, 1, 2, 5, 0, 0, 3, 3, 2, 3, 2, 0, 3};
    const std::vector<float> soup = AwkwardSoup(40);
    const MeshWeldResult weld = ReaderWeld(soup.data(), soup.size() / 9, 1.0, 1);
    struct Case {
        const char* name;
        const std::vector<float>& positions;
        const std::vector<int>& faces;
    } cases[] = {{"fan", fan, fanFaces}, {"awkward soup", weld.positions, weld.faces}};
    for (const Case& c : cases)
        for (int threads : {1, 3}) {
            std::unique_ptr<ReMesh> kept(MakeIndexedMesh(c.positions, c.faces, ReProgress(), threads));
            std::vector<float> positions = c.positions;
            std::vector<int> faces = c.faces;
            std::unique_ptr<ReMesh> consumed(
                MakeIndexedMesh(std::move(positions), std::move(faces), ReProgress(), threads));
            // The readers' large arrays go the same way.
            ReLargeArray<float> largePositions(c.positions.begin(), c.positions.end());
            ReLargeArray<int> largeFaces(c.faces.begin(), c.faces.end());
            std::unique_ptr<ReMesh> large(MakeIndexedMeshFromLargeArrays(std::move(largePositions),
                                                                         std::move(largeFaces), ReProgress(), threads));
            ASSERT_TRUE(kept && consumed && large) << c.name;
            EXPECT_TRUE(faces.empty() && faces.capacity() == 0) << c.name;
            EXPECT_TRUE(largeFaces.empty() && largeFaces.capacity() == 0) << c.name;
            EXPECT_GT(kept->GetNumOfEdges(), 0) << c.name;
            EXPECT_EQ(TopologyOf(*consumed), TopologyOf(*kept)) << c.name << " threads " << threads;
            EXPECT_EQ(TopologyOf(*large), TopologyOf(*kept)) << c.name << " threads " << threads;
        }
    // A list that does not match the faces builds nothing.
    std::unique_ptr<ReMesh> mesh(MakeIndexedMesh(fan, fanFaces));
    std::vector<int> shorter(fanFaces.begin(), fanFaces.end() - 3);
    EXPECT_EQ(mesh->CalculateEdgesFromCorners(std::move(shorter)), 0);
    EXPECT_EQ(mesh->GetNumOfEdges(), 0);
    ASSERT_EQ(mesh->CalculateEdgesFromFacesAndVertices(nullptr, false), 1);
    std::vector<int> outside = fanFaces;
    outside[4] = 7;
    EXPECT_EQ(mesh->CalculateEdgesFromCorners(std::move(outside)), 0);
    EXPECT_EQ(mesh->GetNumOfEdges(), 0);
    EXPECT_FALSE(mesh->HasTopology());
}

}  // namespace
