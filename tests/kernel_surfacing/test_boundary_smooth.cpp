// Boundary smoothing before automatic surfacing and its undo: the teeth of
// an open boundary come off, a closed mesh stays as it is, and after the
// undo the mesh is the same record for record.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "SurfacingShapes.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/algo/MeshBoundarySmooth.h"
#include "kernel/ReHEMesh.h"

namespace {

// A flat 8 x 5 grid sheet with `teeth` triangles stuck on outside its
// bottom boundary edges (each on an edge of its own, apart from the corners).
void SheetWithTeeth(ReMesh& m, int teeth)
{
    surfshapes::Stack s;
    const int nx = 8, ny = 5;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) s.pts.push_back({double(i), double(j), 0.0});
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i;
            s.tris.push_back({a, a + 1, a + nx + 2});
            s.tris.push_back({a, a + nx + 2, a + nx + 1});
        }
    for (int t = 0; t < teeth; ++t) {
        const int a = 1 + 2 * t;  // bottom edge a -> a + 1
        s.pts.push_back({a + 0.5, -0.7, 0.0});
        s.tris.push_back({a + 1, a, static_cast<int>(s.pts.size()) - 1});
    }
    surfshapes::ToReMesh(s, m);
}

using FaceRecord = std::tuple<unsigned, int, int, int, int, float, float, float>;

std::vector<FaceRecord> Faces(const ReMesh& m)
{
    std::vector<FaceRecord> r;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        int a, b, c;
        t.GetThreeVerticesID(a, b, c);
        const auto& n = t.GetNormal();
        r.emplace_back(t.m_dwFlag, t.m_nID, a, b, c, n[0], n[1], n[2]);
    }
    return r;
}

std::vector<std::array<float, 3>> Positions(const ReMesh& m)
{
    std::vector<std::array<float, 3>> r;
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const ReVertex& p = m.GetVertexAt(v);
        r.push_back({p[0], p[1], p[2]});
    }
    return r;
}

TEST(BoundarySmoothing, TeethComeOffAndTheUndoGivesTheMeshBack)
{
    ReMesh m;
    SheetWithTeeth(m, 3);
    const int sheetFaces = 2 * 8 * 5;
    const auto faces = Faces(m);
    const auto positions = Positions(m);

    std::vector<ReTriangle> a, b;
    std::vector<int> taken;
    const int n = SmoothMeshBoundary(m, 3, a, b, &taken, nullptr);
    EXPECT_EQ(n, static_cast<int>(taken.size()));
    EXPECT_EQ(a.size(), taken.size());
    // The three teeth are off (and the sheet's two corner triangles with
    // two boundary edges, then what they uncover), nothing else changed.
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(m.GetFaceAt(sheetFaces + t).m_dwFlag & RE_ELEM_DELETED);
        EXPECT_NE(std::find(taken.begin(), taken.end(), sheetFaces + t), taken.end());
    }
    EXPECT_LT(n, 12);
    EXPECT_EQ(Positions(m), positions);
    // The surfacing works on what is left.
    auto he = ConvertMeshToHalfEdge(m);
    ASSERT_EQ(he.status, ReAlgoStatus::Done) << he.reason;
    EXPECT_EQ(he.mesh->GetNumOfFaces(), m.GetNumOfFaces() - n);

    EXPECT_EQ(UndoMeshBoundarySmoothing(m, a, b, nullptr), n);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(Faces(m), faces);
    EXPECT_EQ(Positions(m), positions);
}

TEST(BoundarySmoothing, ClosedMeshAndNoPassChangeNothing)
{
    ReMesh closed;
    surfshapes::ToReMesh(surfshapes::RoundedBox(32, 3, 4), closed);
    ReMesh sheet;
    SheetWithTeeth(sheet, 2);
    for (auto [mesh, passes] : {std::pair{&closed, 5}, std::pair{&sheet, 0}}) {
        const auto faces = Faces(*mesh);
        std::vector<ReTriangle> a, b;
        EXPECT_EQ(SmoothMeshBoundary(*mesh, passes, a, b), 0);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(Faces(*mesh), faces);
        EXPECT_EQ(UndoMeshBoundarySmoothing(*mesh, a, b), 0);
        EXPECT_EQ(Faces(*mesh), faces);
    }
    // A stop before the first pass takes nothing off.
    std::vector<ReTriangle> a, b;
    EXPECT_EQ(SmoothMeshBoundary(sheet, 3, a, b, nullptr, [](int, const std::wstring&) { return 0; }), 0);
    // A record whose triangle the mesh does not hold is refused whole.
    ReTriangle stray;
    stray.m_nID = 1 << 20;
    a.push_back(stray);
    const auto faces = Faces(sheet);
    EXPECT_EQ(UndoMeshBoundarySmoothing(sheet, a, b), 0);
    EXPECT_EQ(Faces(sheet), faces);
}

}  // namespace
