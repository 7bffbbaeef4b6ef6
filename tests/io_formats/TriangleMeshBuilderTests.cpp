#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "io/ioImportContext.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

namespace {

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
        ioWeldResult weld;
        WeldTriangleCorners(tris.data(), 2, 1.0, weld);
        EXPECT_EQ(weld.positions.size() / 3, size_t(c.vertices)) << "offset " << c.offset;
        EXPECT_EQ(weld.faces.size(), 6u);
    }
}

TEST(TriangleMeshBuilder, UnitFactorScalesCorners)
{
    std::vector<float> tris = {1000, 0, 0, 0, 1000, 0, 0, 0, 1000};
    ioWeldResult weld;
    WeldTriangleCorners(tris.data(), 1, 0.001, weld);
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

}  // namespace
