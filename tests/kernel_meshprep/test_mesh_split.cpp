// Plane splits: the pieces cover the original area, the cut lies on the
// plane, and each piece stays on its side.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "MeshprepShapes.h"
#include "kernel/ReGeometry.h"
#include "kernel/algo/MeshSplit.h"

namespace {

double Area(const ReMesh& m, int f)
{
    const ReTriangle& t = m.GetFaceAt(f);
    const ReVertex& a = m.GetVertexAt(t.m_nVertexID[0]);
    const ReVertex& b = m.GetVertexAt(t.m_nVertexID[1]);
    const ReVertex& c = m.GetVertexAt(t.m_nVertexID[2]);
    const double u[3] = {b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z()}, v[3] = {c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z()};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double TotalArea(const ReMesh& m)
{
    double s = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f)
        if (!m.GetFaceAt(f).IsDeleted()) s += Area(m, f);
    return s;
}

double Distance(const RePlane& p, const ReVertex& v)
{
    return p.SignedDistance(RePoint<double>(v.X(), v.Y(), v.Z()));
}

}  // namespace

TEST(MeshSplit, SphereByPlanesCoversTheAreaAndCutsOnThePlane)
{
    struct Case {
        RePlane plane;
        double onPlane;  // bound on the new vertices' distance
    };
    // z = 0.25 and x = -0.5 (normal to an axis, representable offsets: exact
    // to 1e-9); z = 0 runs through a ring of vertices; a tilted plane is
    // exact to the vertices' float rounding.
    for (const Case& c : {Case{RePlane(0, 0, 1, -0.25), 1e-9}, Case{RePlane(-1, 0, 0, -0.5), 1e-9},
                          Case{RePlane(0, 0, 1, 0), 1e-9}, Case{RePlane(1, 2, 3, -0.3), 1e-6}}) {
        prep::Pts pts;
        prep::Tris tris;
        prep::BumpySphere(pts, tris, 40, 0.0);
        ReMesh mesh;
        prep::Fill(mesh, pts, tris);
        const double area = TotalArea(mesh);
        const int nv = mesh.GetNumOfVertices();
        std::vector<ReVector<float>> before;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) before.push_back(mesh.GetFaceAt(f).GetNormal());

        const ReMeshSplitResult r = SplitMeshByPlane(mesh, c.plane);
        ASSERT_EQ(r.status, ReMeshSplitResult::Status::Done) << r.reason;
        ASSERT_EQ(r.pieces.size(), 2u);
        EXPECT_EQ(r.pieceSide, (std::vector<int>{1, -1}));
        EXPECT_EQ(r.nFirstNewVertex, nv);

        double pieceArea = 0;
        int faces = 0;
        for (std::size_t p = 0; p < r.pieces.size(); ++p)
            for (int f : r.pieces[p]) {
                pieceArea += Area(mesh, f);
                ++faces;
                // Every corner on the piece's side (or on the plane).
                for (int v : mesh.GetFaceAt(f).m_nVertexID)
                    EXPECT_GE(r.pieceSide[p] * Distance(c.plane, mesh.GetVertexAt(v)), -c.onPlane);
            }
        EXPECT_EQ(faces, mesh.GetNumOfFaces());
        EXPECT_NEAR(pieceArea, area, 1e-6 * area);
        for (int v = nv; v < mesh.GetNumOfVertices(); ++v)
            EXPECT_LE(std::abs(Distance(c.plane, mesh.GetVertexAt(v))), c.onPlane);
        // The cut mesh is still closed, and cut faces kept their orientation.
        EXPECT_TRUE(mesh.IsClosed());
        EXPECT_EQ(mesh.GetNumOfVertices() - mesh.GetNumOfEdges() + mesh.GetNumOfFaces(), 2);
        for (std::size_t f = 0; f < before.size(); ++f) {
            const ReVector<float> n = mesh.GetFaceAt(static_cast<int>(f)).GetNormal();
            EXPECT_GT(n[0] * before[f][0] + n[1] * before[f][1] + n[2] * before[f][2], 0.0f);
        }
        // The undo record: removed and added faces.
        EXPECT_EQ(static_cast<int>(r.removedFaces.size()), r.nCutFaces);
        EXPECT_GE(r.addedFaces.size(), 2 * r.removedFaces.size());  // a cut face becomes two or three
    }
}

TEST(MeshSplit, RegionSplitsItsNeighboursAtTheCutAndMakesSeveralPieces)
{
    // A bent strip crossed twice by the plane: three pieces, two above.
    prep::Pts pts;
    prep::Tris tris;
    prep::Grid(pts, tris, 30);
    for (auto& p : pts) p[2] = std::sin(3 * 3.14159265358979 * p[0]);  // up, down, up
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    std::vector<int> region;
    for (int f = 0; f < mesh.GetNumOfFaces() / 2; ++f) region.push_back(f);  // the lower half in y
    ReMeshSplitParams p;
    p.faces = region;
    const double area = TotalArea(mesh);
    const ReMeshSplitResult r = SplitMeshByPlane(mesh, RePlane(0, 0, 1, 0.1), p);
    ASSERT_EQ(r.status, ReMeshSplitResult::Status::Done);
    ASSERT_EQ(r.pieces.size(), 3u);
    EXPECT_EQ(r.pieceSide, (std::vector<int>{1, 1, -1}));
    EXPECT_NEAR(TotalArea(mesh), area, 1e-6 * area);
    // No hole: the only boundary is the grid's outline (a single loop).
    std::vector<std::vector<int>> loops;
    mesh.FindBoundary(loops);
    EXPECT_EQ(loops.size(), 1u);
}

TEST(MeshSplit, RefusesAndMissesCleanly)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::BumpySphere(pts, tris, 10, 0.0);
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    const int nf = mesh.GetNumOfFaces();
    EXPECT_EQ(SplitMeshByPlane(mesh, RePlane(0, 0, 0, 1)).status, ReMeshSplitResult::Status::Refused);
    // A plane that misses: one piece, nothing cut.
    const ReMeshSplitResult r = SplitMeshByPlane(mesh, RePlane(0, 0, 1, -5));
    ASSERT_EQ(r.status, ReMeshSplitResult::Status::Done);
    EXPECT_EQ(r.nCutFaces, 0);
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieceSide[0], -1);
    EXPECT_EQ(static_cast<int>(r.pieces[0].size()), nf);
    EXPECT_EQ(mesh.GetNumOfFaces(), nf);
}

TEST(MeshSplit, EdgesAfterTheCutAreThoseARebuildMakes)
{
    // The split links the cut faces itself: the faces across every edge of
    // every face must be what building the edges afresh gives, for a whole
    // mesh, a region, and a plane through a ring of vertices.
    struct Case {
        RePlane plane;
        bool region;
    };
    for (const Case& c : {Case{RePlane(0, 0, 1, -0.25), false}, Case{RePlane(1, 1, 0, -0.3), true},
                          Case{RePlane(0, 0, 1, 0), false}}) {
        prep::Pts pts;
        prep::Tris tris;
        prep::BumpySphere(pts, tris, 30, 0.1);
        ReMesh mesh;
        prep::Fill(mesh, pts, tris);
        ReMeshSplitParams p;
        if (c.region)
            for (int f = 0; f < mesh.GetNumOfFaces(); f += 2) p.faces.push_back(f);
        ASSERT_EQ(SplitMeshByPlane(mesh, c.plane, p).status, ReMeshSplitResult::Status::Done);
        ASSERT_TRUE(mesh.HasTopology());
        ReMesh rebuilt(mesh);
        rebuilt.CalculateEdgesFromFacesAndVertices(nullptr, false);
        EXPECT_EQ(mesh.GetNumOfEdges(), rebuilt.GetNumOfEdges());
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            std::vector<int> a, b;
            mesh.GetFaceAt(f).GetAdjacentFacesID(a);
            rebuilt.GetFaceAt(f).GetAdjacentFacesID(b);
            ASSERT_EQ(a, b) << "face " << f;
        }
        for (int v = 0; v < mesh.GetNumOfVertices(); ++v)
            ASSERT_EQ(mesh.GetVertexAt(v).GetNumOfEdges(), rebuilt.GetVertexAt(v).GetNumOfEdges()) << "vertex " << v;
    }
}

TEST(MeshSplit, NewVerticesTakeTheirEdgesColoursAndTextureCoordinates)
{
    // Two triangles over the square [0, 1]^2 cut at x = 0.25: the colours
    // and texture coordinates of a new vertex are those a quarter of the
    // way along its edge; a vertex between two textures gets none.
    ReMesh mesh;
    const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        mesh.AddVertex(RePoint<float>(xy[i][0], xy[i][1], 0));
        ReVertex& v = mesh.GetVertexAt(i);
        v.SetColor(static_cast<BYTE>(xy[i][0] * 200), 40, 0);
        VertexTexCoord_s* t = v.GetOrCreateTexCoord();
        t->u = xy[i][0];
        t->v = xy[i][1];
        t->texture = i == 3 ? 1 : 0;
    }
    mesh.AddFace(0, 1, 2);
    mesh.AddFace(0, 2, 3);
    const ReMeshSplitResult r = SplitMeshByPlane(mesh, RePlane(1, 0, 0, -0.25));
    ASSERT_EQ(r.status, ReMeshSplitResult::Status::Done);
    ASSERT_EQ(mesh.GetNumOfVertices(), 7);
    int textured = 0;
    for (int v = 4; v < 7; ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        EXPECT_FLOAT_EQ(p.X(), 0.25f);
        EXPECT_EQ(p.GetColor().GetRed(), 50);
        EXPECT_EQ(p.GetColor().GetGreen(), 40);
        if (const VertexTexCoord_s* t = p.GetTexCoord()) {
            ++textured;
            EXPECT_EQ(t->texture, 0);
            EXPECT_FLOAT_EQ(t->u, 0.25f);
            EXPECT_FLOAT_EQ(t->v, p.Y());
        }
    }
    EXPECT_EQ(textured, 2);  // the edge to vertex 3 joins two textures
}

TEST(MeshSplit, PiecesAreTheConnectedSetsOfEachSide)
{
    // An egg-crate cut just above its middle: dozens of caps above, one
    // connected floor below, on the whole mesh and on a region; small, and
    // large enough for the passes to run on threads.  The pieces must be
    // what joining the faces of a side across shared edges (found from the
    // corner pairs, not the mesh's edges) gives, the normal's side first,
    // each side's pieces in the order of their lowest face.
    for (const int n : {80, 330})
    for (const bool region : {false, true}) {
        SCOPED_TRACE(testing::Message() << "grid " << n << (region ? ", region" : ""));
        prep::Pts pts;
        prep::Tris tris;
        prep::Grid(pts, tris, n);
        for (auto& p : pts) p[2] = 0.3 * std::sin(7 * 3.14159265358979 * p[0]) * std::cos(5 * 3.14159265358979 * p[1]);
        ReMesh mesh;
        prep::Fill(mesh, pts, tris);
        ReMeshSplitParams params;
        params.threads = n > 100 ? 4 : 0;
        std::vector<char> inRegion(static_cast<std::size_t>(mesh.GetNumOfFaces()), region ? 0 : 1);
        if (region)
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
                if (pts[static_cast<std::size_t>(tris[static_cast<std::size_t>(f)][0])][1] < 0.6) {
                    params.faces.push_back(f);
                    inRegion[static_cast<std::size_t>(f)] = 1;
                }
        const RePlane plane(0, 0, 1, -0.0123);
        const ReMeshSplitResult r = SplitMeshByPlane(mesh, plane, params);
        ASSERT_EQ(r.status, ReMeshSplitResult::Status::Done);
        const int nf = mesh.GetNumOfFaces();
        for (int f = static_cast<int>(inRegion.size()); f < nf; ++f)
            inRegion.push_back(inRegion[static_cast<std::size_t>(r.faceOrigin[static_cast<std::size_t>(f - r.nFirstNewFace)])]);

        // Sides by the faces' centres; joins by corner pairs.
        std::vector<int> side(static_cast<std::size_t>(nf), 0), parent(static_cast<std::size_t>(nf));
        std::map<std::pair<int, int>, std::vector<int>> byEdge;
        for (int f = 0; f < nf; ++f) {
            parent[f] = f;
            if (!inRegion[static_cast<std::size_t>(f)]) continue;
            const ReTriangle& t = mesh.GetFaceAt(f);
            double d = 0;
            for (int v : t.m_nVertexID) d += Distance(plane, mesh.GetVertexAt(v));
            side[f] = d > 0 ? 1 : -1;
            for (int k = 0; k < 3; ++k) {
                const int a = t.m_nVertexID[k], b = t.m_nVertexID[(k + 1) % 3];
                byEdge[{std::min(a, b), std::max(a, b)}].push_back(f);
            }
        }
        const auto find = [&](int x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        for (const auto& [edge, faces] : byEdge)
            if (faces.size() == 2 && side[faces[0]] == side[faces[1]])
                parent[std::max(find(faces[0]), find(faces[1]))] = std::min(find(faces[0]), find(faces[1]));
        std::map<std::pair<int, int>, std::vector<int>> expected;  // (0 above / 1 below, lowest face) -> faces
        for (int f = 0; f < nf; ++f)
            if (side[f] != 0) expected[{side[f] > 0 ? 0 : 1, find(f)}].push_back(f);
        ASSERT_GT(expected.size(), 8u);
        ASSERT_EQ(r.pieces.size(), expected.size());
        std::size_t i = 0;
        for (const auto& [key, faces] : expected) {
            EXPECT_EQ(r.pieceSide[i], key.first == 0 ? 1 : -1);
            EXPECT_EQ(r.pieces[i], faces) << "piece " << i;
            ++i;
        }
    }
}

TEST(MeshSplit, TheSameForAnyThreadCount)
{
    // Four bumpy spheres in a row, large enough for every pass to run on
    // threads, cut through all of them; on the whole mesh and on a region of
    // scattered faces (hundreds of pieces), with the mesh's box known or
    // found by the split.  Every thread count must give the same mesh and
    // the same result.
    prep::Pts pts;
    prep::Tris tris;
    for (int k = 0; k < 4; ++k) {
        prep::Pts p;
        prep::Tris t;
        prep::BumpySphere(p, t, 120, 0.1);
        const int base = static_cast<int>(pts.size());
        for (auto& q : p) pts.push_back({q[0] + 2.5 * k, q[1], q[2] + 0.05 * k});
        for (auto& q : t) tris.push_back({q[0] + base, q[1] + base, q[2] + base});
    }
    ASSERT_GT(tris.size(), 200000u);
    const auto split = [&](int threads, bool region, bool box, ReMesh& mesh) {
        prep::Fill(mesh, pts, tris);
        if (box) mesh.CalculateBox();
        ReMeshSplitParams params;
        params.threads = threads;
        if (region)
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
                if ((f * 7919) % 11 < 8) params.faces.push_back(f);
        return SplitMeshByPlane(mesh, RePlane(0.1, 0.3, 1, -0.1), params);
    };
    for (const bool region : {false, true})
        for (const bool box : {false, true}) {
            SCOPED_TRACE(testing::Message() << (region ? "region" : "whole mesh") << (box ? ", box known" : ""));
            ReMesh one;
            const ReMeshSplitResult a = split(1, region, box, one);
            ASSERT_EQ(a.status, ReMeshSplitResult::Status::Done);
            ASSERT_GT(a.nCutFaces, 0);
            EXPECT_GE(a.pieces.size(), region ? 100u : 8u);
            for (const int threads : {3, 8}) {
                ReMesh many;
                const ReMeshSplitResult b = split(threads, region, box, many);
                ASSERT_EQ(b.status, ReMeshSplitResult::Status::Done);
                EXPECT_EQ(b.pieces, a.pieces);
                EXPECT_EQ(b.pieceSide, a.pieceSide);
                EXPECT_EQ(b.removedFaces, a.removedFaces);
                EXPECT_EQ(b.addedFaces, a.addedFaces);
                EXPECT_EQ(b.faceOrigin, a.faceOrigin);
                ASSERT_EQ(many.GetNumOfVertices(), one.GetNumOfVertices());
                ASSERT_EQ(many.GetNumOfFaces(), one.GetNumOfFaces());
                ASSERT_EQ(many.GetNumOfEdges(), one.GetNumOfEdges());
                int differ = 0;
                for (int v = a.nFirstNewVertex; v < one.GetNumOfVertices(); ++v)
                    differ += !(one.GetVertexAt(v).X() == many.GetVertexAt(v).X() && one.GetVertexAt(v).Y() == many.GetVertexAt(v).Y() &&
                                one.GetVertexAt(v).Z() == many.GetVertexAt(v).Z());
                for (int f = 0; f < one.GetNumOfFaces(); ++f)
                    for (int k = 0; k < 3; ++k)
                        differ += one.GetFaceAt(f).m_nVertexID[k] != many.GetFaceAt(f).m_nVertexID[k] ||
                                  one.GetFaceAt(f).m_nEdgeID[k] != many.GetFaceAt(f).m_nEdgeID[k];
                for (int e = 0; e < one.GetNumOfEdges(); ++e)
                    for (int k = 0; k < 2; ++k)
                        differ += one.GetEdgeAt(e).m_nFaceID[k] != many.GetEdgeAt(e).m_nFaceID[k] ||
                                  one.GetEdgeAt(e).m_nVertexID[k] != many.GetEdgeAt(e).m_nVertexID[k];
                EXPECT_EQ(differ, 0) << threads << " threads";
            }
        }
}
