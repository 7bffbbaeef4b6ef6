// Hole filling of a sphere with caps cut out: closed again, manifold, and
// the new vertices close to the sphere.
#include <gtest/gtest.h>

#include <cmath>

#include "MeshprepShapes.h"
#include "kernel/algo/MeshHoleFill.h"

namespace {

// A unit sphere with the faces whose centres lie within `angle` radians of
// each of the given directions removed (and unused vertices kept).
void SphereWithHoles(ReMesh& mesh, const std::vector<std::array<double, 3>>& dirs, double angle)
{
    prep::Pts pts;
    prep::Tris all, kept;
    prep::BumpySphere(pts, all, 60, 0.0);
    for (const auto& t : all) {
        double c[3] = {0, 0, 0};
        for (int v : t)
            for (int d = 0; d < 3; ++d) c[d] += pts[v][d] / 3;
        const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        bool cut = false;
        for (const auto& dir : dirs)
            cut |= (c[0] * dir[0] + c[1] * dir[1] + c[2] * dir[2]) / len > std::cos(angle);
        if (!cut) kept.push_back(t);
    }
    prep::Fill(mesh, pts, kept);
}

double Radius(const ReVertex& v)
{
    return std::sqrt(double(v.X()) * v.X() + double(v.Y()) * v.Y() + double(v.Z()) * v.Z());
}

}  // namespace

TEST(MeshHoleFill, SphereWithHolesBecomesClosedAndRound)
{
    ReMesh mesh;
    const double s = std::sqrt(0.5);
    SphereWithHoles(mesh, {{1, 0, 0}, {0, s, s}, {-s, -s, 0}, {0, 0, -1}}, 0.35);
    std::vector<std::vector<int>> holes;
    ASSERT_EQ(mesh.FindHoles(holes), 4);
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();

    ReHoleFillParams p;
    p.holes = holes;
    const ReHoleFillResult r = FillMeshHoles(mesh, p);
    ASSERT_EQ(r.status, ReHoleFillResult::Status::Done) << r.reason;
    EXPECT_EQ(r.nFilled, 4);
    EXPECT_EQ(r.nNotFaired, 0);
    EXPECT_EQ(r.nFirstNewFace, nf);
    EXPECT_EQ(r.nFirstNewVertex, nv);
    EXPECT_GT(mesh.GetNumOfVertices(), nv);  // refined: vertices inside the patches

    EXPECT_TRUE(mesh.IsClosed());
    std::vector<std::vector<int>> left;
    EXPECT_EQ(mesh.FindHoles(left), 0);
    // Manifold sphere: every edge has two faces, Euler characteristic 2
    // (the vertices cut free were never used and do not count).
    int used = 0;
    std::vector<char> isUsed(mesh.GetNumOfVertices(), 0);
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        for (int v : mesh.GetFaceAt(f).m_nVertexID) isUsed[v] = 1;
    for (char u : isUsed) used += u;
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) EXPECT_EQ(mesh.LiveFaceCountOf(e), 2);
    EXPECT_EQ(used - mesh.GetNumOfEdges() + mesh.GetNumOfFaces(), 2);
    // Consistent orientation: every new face points outwards.
    for (int f = nf; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
        const ReVector<float> n = t.GetNormal();
        EXPECT_GT(n[0] * a.X() + n[1] * a.Y() + n[2] * a.Z(), 0.0f);
    }
    // New vertices within 2 % of the radius.
    double worst = 0;
    for (int v = nv; v < mesh.GetNumOfVertices(); ++v) worst = std::max(worst, std::abs(Radius(mesh.GetVertexAt(v)) - 1));
    EXPECT_LT(worst, 0.02);
}

TEST(MeshHoleFill, FindsHolesItselfSkipsLongOnesAndStops)
{
    ReMesh mesh;
    SphereWithHoles(mesh, {{1, 0, 0}, {-1, 0, 0}}, 0.3);
    ReMesh copy(mesh);
    std::vector<std::vector<int>> holes;
    mesh.FindHoles(holes);
    ASSERT_EQ(holes.size(), 2u);

    ReHoleFillParams stop;
    stop.progress.RequestStop();
    const ReHoleFillResult s = FillMeshHoles(copy, stop);
    EXPECT_EQ(s.status, ReHoleFillResult::Status::Stopped);
    EXPECT_EQ(s.nFilled, 0);
    EXPECT_EQ(copy.GetNumOfFaces(), mesh.GetNumOfFaces());

    ReHoleFillParams limit;
    limit.nMaxHoleEdges = 3;  // both holes are longer
    EXPECT_EQ(FillMeshHoles(copy, limit).nSkipped, 2);
    EXPECT_EQ(copy.GetNumOfFaces(), mesh.GetNumOfFaces());

    ReHoleFillParams plain;  // found by the fill itself, no refinement
    plain.bRefine = false;
    const ReHoleFillResult r = FillMeshHoles(copy, plain);
    EXPECT_EQ(r.nFilled, 2);
    EXPECT_EQ(copy.GetNumOfVertices(), mesh.GetNumOfVertices());
    EXPECT_TRUE(copy.IsClosed());
}

TEST(MeshHoleFill, RefusesANonManifoldMesh)
{
    // Three faces on one edge.
    prep::Pts pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    prep::Tris tris = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    const ReHoleFillResult r = FillMeshHoles(mesh, {});
    EXPECT_EQ(r.status, ReHoleFillResult::Status::Refused);
    EXPECT_EQ(mesh.GetNumOfFaces(), 3);
}
