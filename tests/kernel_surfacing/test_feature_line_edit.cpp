// Feature-line editing on a segmented chamfered cylinder (three closed
// sharp rims between bottom, side, chamfer and top): splits and merges and
// their undo give back the same regions and patch network, a move is taken
// back exactly, relaxed lines stay on the mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "SurfacingShapes.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/algo/ReHEFeatureLineEdit.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"

namespace {

class FeatureLineEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        shape = surfshapes::ChamferedCylinder();
        ReMesh m;
        surfshapes::ToReMesh(shape, m);
        mesh = std::move(ConvertMeshToHalfEdge(m).mesh);
        ASSERT_TRUE(mesh);
        seg = std::make_unique<ReSegMentForPolyMesh>(mesh.get());
        seg->set_sliderfactor(0.5);
        std::vector<ReHESubMesh*> regions;
        manager = seg->GenerateRegionHEMesh(nullptr, regions, 0, 20);
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->GetNumOfRegions(), 4);
        edit.SetHEMesh(mesh.get());
        edit.SetSubRegionManager(manager);
    }

    // Vertex i of ring level l.
    const ReHEVertex* V(int level, int i) const
    {
        return &mesh->GetVertex(1 + level * shape.ring + ((i % shape.ring) + shape.ring) % shape.ring);
    }
    int Level(double z, double scale) const
    {
        for (size_t l = 0; l < shape.levels.size(); ++l)
            if (std::abs(shape.levels[l].z - z) < 1e-9 && std::abs(shape.levels[l].scale - scale) < 1e-9)
                return static_cast<int>(l);
        return -1;
    }
    std::vector<ReHEFeatureLine> Lines()
    {
        std::vector<ReHEFeatureLine> lines;
        edit.GetFeatureLines(lines);
        return lines;
    }
    static void Free(std::vector<ReHEFeatureLine>& lines)
    {
        for (auto& l : lines) delete l.m_pScanLine;
    }
    // The patch network as the segmenter generates it now.
    PatchLayoutResult Network()
    {
        std::unique_ptr<ReHEMesh> patches(seg->GeneratePatchHEMesh(0, 100));
        EXPECT_TRUE(patches);
        return seg->GetLayout();
    }
    // Nodes are mesh vertices, one mesh edge apart.
    void ExpectOnMesh(const ReHENodeList& nodes, bool closed)
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            const int v = nodes[i].m_nVertex;
            ASSERT_GE(v, 0);
            EXPECT_EQ(nodes[i].m_Point.DistanceToPoint(mesh->GetVertex(v).GetPoint()), 0.0);
            if (i + 1 < nodes.size() || closed) {
                const int w = nodes[(i + 1) % nodes.size()].m_nVertex;
                bool joined = false;
                for (int h = 0; h < mesh->GetNumOfHalfEdges(); ++h) {
                    int a, b;
                    mesh->get_two_vertices(h, a, b);
                    joined = joined || (a == v && b == w);
                }
                EXPECT_TRUE(joined) << v << "-" << w;
            }
        }
    }

    surfshapes::Stack shape;
    std::unique_ptr<ReHEMesh> mesh;
    std::unique_ptr<ReSegMentForPolyMesh> seg;
    ReHESubRegionManager* manager = nullptr;
    ReHEFeatureLineEdit edit;
};

TEST_F(FeatureLineEdit, LinesAreTheSharpRims)
{
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) {
        EXPECT_TRUE(l.m_bClosed);
        EXPECT_EQ(l.m_nKind, 1);
        EXPECT_EQ(static_cast<int>(l.m_Nodes.size()), shape.ring);
        ASSERT_NE(l.m_pScanLine, nullptr);
        EXPECT_EQ(l.m_pScanLine->GetNumOfPoints(), shape.ring);
        EXPECT_TRUE(l.m_pScanLine->IsClosed());
        ExpectOnMesh(l.m_Nodes, true);
    }
    Free(lines);
    const int rim = Level(2.5, 2.0), top = Level(3.0, 1.5);
    EXPECT_TRUE(edit.IsFeatureVertex(V(rim, 5)));
    EXPECT_TRUE(edit.IsPolyVertex(V(rim, 5)));  // loops have no corners
    EXPECT_FALSE(edit.IsFeatureVertex(V(rim - 2, 5)));
    EXPECT_FALSE(edit.IsPolyVertex(V(rim - 2, 5)));
    std::vector<ReHEVertex*> verts;
    std::vector<std::vector<int>> halves;
    ASSERT_EQ(edit.GetFeatureLineByVertex(V(top, 3), verts, halves), 1);
    EXPECT_EQ(static_cast<int>(verts.size()), shape.ring);
    EXPECT_EQ(edit.GetFeatureLineByVertex(V(rim - 2, 5), verts, halves), 0);
}

TEST_F(FeatureLineEdit, SplitThenMergeGivesBackTheNetwork)
{
    const std::vector<int> labels = manager->GetFaceRegions();
    const PatchLayoutResult before = Network();
    // Across the top cap between opposite rim vertices, in the plane of the
    // two vertices and the view direction (looking down).
    const int top = Level(3.0, 1.5);
    const ReHEVertex* a = V(top, 0);
    const ReHEVertex* b = V(top, shape.ring / 2);
    const RePlane plane((b->GetPoint() - a->GetPoint()).Cross(ReVector<double>(0, 0, 1)), a->GetPoint());
    std::vector<RePoint<double>> points;
    ReHENodeList path;
    ASSERT_EQ(edit.GetIntersectEdges(a, b, plane, points, path, 0), 1);
    EXPECT_EQ(path.front().m_nVertex, mesh->GetVertexIndex(a));
    EXPECT_EQ(path.back().m_nVertex, mesh->GetVertexIndex(b));
    for (const auto& p : points) EXPECT_LE(std::abs(plane.SignedDistance(p)), 0.3);
    ExpectOnMesh(path, false);

    ReHENodeList undo;
    ASSERT_EQ(edit.SplitRegion(path, undo, 1), 1);
    EXPECT_EQ(manager->GetNumOfRegions(), 5);
    auto lines = Lines();
    EXPECT_EQ(lines.size(), 5u);  // the new line, and the rim under it now in two pieces
    Free(lines);
    const PatchLayoutResult split = Network();
    EXPECT_NE(split.facePatch, before.facePatch);

    ASSERT_EQ(edit.MergeRegion(undo), 1);
    EXPECT_EQ(manager->GetFaceRegions(), labels);
    const PatchLayoutResult after = Network();
    EXPECT_EQ(after.facePatch, before.facePatch);
    ASSERT_EQ(after.patches.size(), before.patches.size());
    for (size_t p = 0; p < after.patches.size(); ++p) EXPECT_EQ(after.patches[p].corners, before.patches[p].corners);
}

TEST_F(FeatureLineEdit, MergeThenUndoGivesBackTheRegions)
{
    const std::vector<int> labels = manager->GetFaceRegions();
    auto lines = Lines();
    std::vector<ReHENodeList> picked = {lines[1].m_Nodes}, merged;
    Free(lines);
    ASSERT_EQ(edit.MergeRegion(picked, merged), 1);
    EXPECT_EQ(manager->GetNumOfRegions(), 3);
    ASSERT_EQ(merged.size(), 1u);
    // The page keeps the list reversed and passes it as both arguments.
    std::reverse(merged.begin(), merged.end());
    ASSERT_EQ(edit.SplitRegionForUndo(merged, merged, 1), 1);
    EXPECT_EQ(manager->GetFaceRegions(), labels);
}

TEST_F(FeatureLineEdit, MoveAndUndoRestoreExactly)
{
    const std::vector<int> labels = manager->GetFaceRegions();
    const int rim = Level(2.5, 2.0);
    const ReHEVertex* v = V(rim, 10);
    const ReHEVertex* target = V(rim - 2, 10);  // two rings down the side
    ASSERT_EQ(edit.MoveFeatureLineByVertex(v, target), 1);
    EXPECT_NE(manager->GetFaceRegions(), labels);
    EXPECT_EQ(manager->GetNumOfRegions(), 4);
    // The moved line runs through the target; the vertex left is no longer on a line.
    EXPECT_TRUE(edit.IsFeatureVertex(target));
    EXPECT_FALSE(edit.IsFeatureVertex(v));
    ASSERT_EQ(edit.UndoMoveFeatureLine(), 1);
    EXPECT_EQ(manager->GetFaceRegions(), labels);
    EXPECT_EQ(edit.UndoMoveFeatureLine(), 0);
    EXPECT_TRUE(edit.IsFeatureVertex(v));
}

TEST_F(FeatureLineEdit, RelaxStraightensALineOnTheMesh)
{
    // A straight line across the top cap, then a bump moved into it.
    const int top = Level(3.0, 1.5);
    const ReHEVertex* a = V(top, 0);
    const ReHEVertex* b = V(top, shape.ring / 2);
    ReHENodeList path, undo;
    ASSERT_EQ(edit.GetIntersectEdges(a, b, path), 1);
    ASSERT_EQ(edit.SplitRegion(path, undo, 1), 1);
    double straight = 0;
    for (size_t i = 1; i < path.size(); ++i) straight += path[i].m_Point.DistanceToPoint(path[i - 1].m_Point);
    const ReHEVertex* inner = &mesh->GetVertex(path[path.size() / 2 - 1].m_nVertex);
    ASSERT_TRUE(edit.IsPolyVertex(inner));
    const ReHEVertex* aside = V(top + 2, shape.ring / 4);  // two rings in from the rim, a quarter round
    ASSERT_EQ(edit.MoveFeatureLineByVertex(inner, aside), 1);
    auto lines = Lines();
    int bumped = -1;
    for (size_t i = 0; i < lines.size(); ++i)
        for (const auto& n : lines[i].m_Nodes)
            if (n.m_nVertex == mesh->GetVertexIndex(aside)) bumped = static_cast<int>(i);
    ASSERT_GE(bumped, 0);
    std::vector<ReHEFeatureLine> pick = {lines[bumped]};
    const double lengthBefore = pick[0].m_pScanLine->Length();
    EXPECT_GT(lengthBefore, straight + 0.5);
    std::vector<ReHENodeList> relaxed;
    ASSERT_EQ(edit.RelaxFeatureLine(pick, relaxed), 1);
    ASSERT_EQ(relaxed.size(), 1u);
    ExpectOnMesh(pick[0].m_Nodes, pick[0].m_bClosed);
    EXPECT_EQ(pick[0].m_pScanLine->GetNumOfPoints(), static_cast<int>(pick[0].m_Nodes.size()));
    EXPECT_LT(pick[0].m_pScanLine->Length(), lengthBefore);
    // The same ends, on the rim.
    EXPECT_EQ(std::min(pick[0].m_Nodes.front().m_nVertex, pick[0].m_Nodes.back().m_nVertex),
              std::min(path.front().m_nVertex, path.back().m_nVertex));
    EXPECT_EQ(std::max(pick[0].m_Nodes.front().m_nVertex, pick[0].m_Nodes.back().m_nVertex),
              std::max(path.front().m_nVertex, path.back().m_nVertex));
    EXPECT_EQ(manager->GetNumOfRegions(), 5);
    Free(lines);
}

TEST_F(FeatureLineEdit, RefusalsChangeNothing)
{
    const std::vector<int> labels = manager->GetFaceRegions();
    const int rim = Level(2.5, 2.0), bottom = Level(0.0, 2.0);
    // Bottom rim to the chamfer rim across the side: the side is a tube, the
    // path does not divide it.
    ReHENodeList path, undo;
    ASSERT_EQ(edit.GetIntersectEdges(V(bottom, 0), V(rim, 0), path), 1);
    EXPECT_EQ(edit.SplitRegion(path, undo, 1), 0);
    // A path that crosses a line, and one that is not a chain of edges.
    const int top = Level(3.0, 1.5);
    ReHENodeList across = {{mesh->GetVertexIndex(V(rim - 1, 0)), {}}, {mesh->GetVertexIndex(V(rim, 0)), {}},
                           {mesh->GetVertexIndex(V(rim + 1, 0)), {}}};
    EXPECT_EQ(edit.SplitRegion(across, undo, 1), 0);
    ReHENodeList gap = {{mesh->GetVertexIndex(V(top, 0)), {}}, {mesh->GetVertexIndex(V(top, 9)), {}}};
    EXPECT_EQ(edit.SplitRegion(gap, undo, 1), 0);
    // Not poly vertices; a line inside one region.
    EXPECT_EQ(edit.MoveFeatureLineByVertex(V(rim - 3, 0), V(rim - 2, 0)), 0);
    EXPECT_EQ(edit.MergeRegion(ReHENodeList{{mesh->GetVertexIndex(V(rim - 3, 0)), {}},
                                            {mesh->GetVertexIndex(V(rim - 3, 1)), {}}}),
              0);
    EXPECT_EQ(manager->GetFaceRegions(), labels);
}

TEST_F(FeatureLineEdit, StrokeOnTheScreenGivesAPathUnderIt)
{
    // Looking down: screen = 100 * (x, y) + (400, 300).
    const double xform[16] = {100, 0, 0, 400, 0, 100, 0, 300, 0, 0, 0, 0, 0, 0, 0, 1};
    const int top = Level(3.0, 1.5);
    const ReHEVertex* a = V(top, 0);
    const ReHEVertex* b = V(top, shape.ring / 4);
    const auto px = [&](const ReHEVertex* v) {
        return std::array<double, 2>{100 * v->m_Point[0] + 400, 100 * v->m_Point[1] + 300};
    };
    // A bent stroke: from a to the cap's centre, then to b.
    const std::vector<std::array<double, 2>> stroke = {px(a), {400, 300}, px(b)};
    const ReHEVertex* end = nullptr;
    std::vector<RePoint<double>> points;
    ReHENodeList nodes;
    ASSERT_EQ(ReHEProject::GetIntersectEdgesForMove(mesh.get(), a, end, stroke, xform, points, nodes), 1);
    EXPECT_EQ(end, b);
    ExpectOnMesh(nodes, false);
    // Through the middle, not round the rim.
    double nearest = 1e9;
    for (const auto& p : points) nearest = std::min(nearest, std::hypot(p[0], p[1]));
    EXPECT_LT(nearest, 0.35);
    ReHENodeList undo;
    EXPECT_EQ(edit.SplitRegion(nodes, undo, 1), 1);
    EXPECT_EQ(manager->GetNumOfRegions(), 5);
}

}  // namespace
