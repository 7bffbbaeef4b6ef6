// Merging two overlapping pieces of a generated shape: the overlap is found
// where it is, and the merge gives one closed manifold surface with no
// doubled region, lying on the source.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "MeshprepShapes.h"
#include "kernel/ReMatrix.h"
#include "kernel/algo/MeshMerge.h"
#include "kernel/algo/TriangleTree.h"

namespace {

struct Pieces {
    ReMesh source, left, right;
    double diagonal = 0;
};

// A bumpy sphere cut into x < 0.15 and x > -0.15 (by face centre): two
// pieces sharing a band of faces, with every vertex kept in both arrays.
void MakePieces(Pieces& p)
{
    prep::Pts pts;
    prep::Tris all, left, right;
    prep::BumpySphere(pts, all, 40, 0.08);
    for (const auto& t : all) {
        const double cx = (pts[t[0]][0] + pts[t[1]][0] + pts[t[2]][0]) / 3;
        if (cx < 0.15) left.push_back(t);
        if (cx > -0.15) right.push_back(t);
    }
    prep::Fill(p.source, pts, all);
    prep::Fill(p.left, pts, left);
    prep::Fill(p.right, pts, right);
    p.source.CalculateBox();
    p.diagonal = 2 * std::sqrt(3.0) * 1.08;
}

void Transform(ReMesh& m, const ReMatrix& rot, const ReVector<double>& t)
{
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        ReVertex& p = m.GetVertexAt(v);
        const ReVector<double> q = rot.Apply(ReVector<double>(p.X(), p.Y(), p.Z())) + t;
        p = RePoint<float>(float(q[0]), float(q[1]), float(q[2]));
    }
    m.ReCalculateFaceNormal();
}

double Area(const ReMesh& m)
{
    double a = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        const ReVertex& p = m.GetVertexAt(t.m_nVertexID[0]);
        const ReVertex& q = m.GetVertexAt(t.m_nVertexID[1]);
        const ReVertex& r = m.GetVertexAt(t.m_nVertexID[2]);
        const ReVector<double> u(q.X() - p.X(), q.Y() - p.Y(), q.Z() - p.Z());
        const ReVector<double> w(r.X() - p.X(), r.Y() - p.Y(), r.Z() - p.Z());
        a += 0.5 * u.Cross(w).Length();
    }
    return a;
}

}  // namespace

TEST(MeshMerge, DetectionFindsTheSharedBand)
{
    Pieces p;
    MakePieces(p);
    const ReOverlapResult r = DetectMeshOverlap({&p.left, &p.right});
    ASSERT_EQ(r.status, ReOverlapResult::Status::Done) << r.reason;
    ASSERT_EQ(r.overlapping.size(), 1u);
    // Faces well inside the band are covered; faces far from it are free.
    const auto check = [](const ReMesh& m, const std::vector<std::uint8_t>& classes, std::uint8_t inBand) {
        int wrong = 0, band = 0;
        for (int f = 0; f < m.GetNumOfFaces(); ++f) {
            const auto& id = m.GetFaceAt(f).m_nVertexID;
            double cx = 0;
            for (int v : id) cx += m.GetVertexAt(v).X() / 3.0;
            if (std::abs(cx) < 0.1) {
                ++band;
                wrong += classes[f] != inBand;
            } else if (std::abs(cx) > 0.3) {
                wrong += classes[f] != kOverlapFree;
            }
        }
        EXPECT_GT(band, 50);
        EXPECT_EQ(wrong, 0);
    };
    check(p.left, r.faceClasses[0], kOverlapKept);
    check(p.right, r.faceClasses[1], kOverlapDropped);

    // Moved apart, they no longer overlap.
    ReMesh moved(p.right);
    Transform(moved, ReMatrix::Identity(3), ReVector<double>(3, 0, 0));
    const ReOverlapResult apart = DetectMeshOverlap({&p.left, &moved});
    EXPECT_TRUE(apart.overlapping.empty());
    EXPECT_TRUE(apart.touching.empty());
}

TEST(MeshMerge, MovedApartAndBackMergesIntoOneManifoldSurface)
{
    Pieces p;
    MakePieces(p);
    // A known rigid move and its inverse (the alignment's job), in double.
    const ReMatrix rot = ReMatrix::s_GetRotationMatrix(0.7, ReVector<double>(1, 2, 3));
    const ReVector<double> t(4, -2, 1);
    Transform(p.right, rot, t);
    Transform(p.right, rot.GetInverseMatrix(), -rot.GetInverseMatrix().Apply(t));

    ReMeshMergeParams params;
    const ReMeshMergeResult r = MergeMeshes({&p.left, &p.right}, params);
    ASSERT_EQ(r.status, ReMeshMergeResult::Status::Done) << r.reason;
    ASSERT_EQ(r.merged.size(), 1u);
    EXPECT_TRUE(r.unchanged.empty());
    EXPECT_EQ(r.groups[0], (std::vector<int>{0, 1}));
    ReMesh& m = *r.merged[0];

    // One closed manifold piece: every edge has two faces walking it in
    // opposite directions, no hole, one component.
    m.Analysis();
    const ReMeshAnalysis& a = m.GetAnalysis();
    EXPECT_EQ(a.nBoundaryEdges, 0);
    EXPECT_EQ(a.nNonManifoldEdges, 0);
    EXPECT_EQ(a.nNonManifoldVertices, 0);
    EXPECT_EQ(a.nInconsistentEdges, 0);
    EXPECT_EQ(a.nComponents, 1);
    EXPECT_EQ(a.EulerCharacteristic(), 2);

    // On the source, and not doubled: area within 2 %.
    const ReTriangleTree source(p.source);
    double worst = 0;
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const ReVertex& q = m.GetVertexAt(v);
        const double at[3] = {q.X(), q.Y(), q.Z()};
        worst = std::max(worst, source.Closest(at).dDistance);
    }
    EXPECT_LT(worst, 0.005 * p.diagonal);
    EXPECT_NEAR(Area(m) / Area(p.source), 1.0, 0.02);
}

TEST(MeshMerge, RefusesStopsAndLeavesSeparateMeshesAlone)
{
    Pieces p;
    MakePieces(p);
    EXPECT_EQ(MergeMeshes({&p.left}).status, ReMeshMergeResult::Status::Refused);
    EXPECT_EQ(MergeMeshes({&p.left, nullptr}).status, ReMeshMergeResult::Status::Refused);
    ReMesh empty;
    EXPECT_EQ(MergeMeshes({&p.left, &empty}).status, ReMeshMergeResult::Status::Refused);

    ReMeshMergeParams stop;
    stop.progress.RequestStop();
    const ReMeshMergeResult s = MergeMeshes({&p.left, &p.right}, stop);
    EXPECT_EQ(s.status, ReMeshMergeResult::Status::Stopped);
    EXPECT_TRUE(s.merged.empty());

    // A third mesh far away comes back unchanged beside the merged pair.
    ReMesh far(p.source);
    Transform(far, ReMatrix::Identity(3), ReVector<double>(10, 0, 0));
    const int faces = p.left.GetNumOfFaces();
    const ReMeshMergeResult r = MergeMeshes({&p.left, &far, &p.right});
    ASSERT_EQ(r.status, ReMeshMergeResult::Status::Done) << r.reason;
    EXPECT_EQ(r.merged.size(), 1u);
    EXPECT_EQ(r.unchanged, std::vector<int>{1});
    EXPECT_EQ(r.groups[0], (std::vector<int>{0, 2}));
    EXPECT_EQ(p.left.GetNumOfFaces(), faces);  // inputs untouched
}
