// Deviation of meshes and points from a reference mesh, against generated
// shapes with known distances and a brute-force search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "../kernel_mesh/MeshShapes.h"
#include "kernel/algo/MeshDeviation.h"
#include "kernel/algo/TriangleTree.h"

namespace {

using V3 = std::array<double, 3>;

// A wavy height field z = a sin(x) cos(y) over [0, 4] x [0, 3].
void MakeWavy(ReMesh& m, int nx, int ny, double dz = 0.0)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    shapes::AppendGrid(pts, tris, nx, ny);
    for (auto& p : pts) {
        p[0] *= 4.0f / nx;
        p[1] *= 3.0f / ny;
        p[2] = float(0.3 * std::sin(p[0]) * std::cos(p[1]) + dz);
    }
    shapes::Fill(m, pts, tris);
}

double Diagonal(const ReMesh& m)
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int i = 0; i < m.GetNumOfVertices(); ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], double(m.GetVertexAt(i)[k]));
            hi[k] = std::max(hi[k], double(m.GetVertexAt(i)[k]));
        }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// The mesh with every vertex moved by `offset` along its angle-weighted normal.
void MoveAlongNormals(const ReMesh& src, ReMesh& dst, double offset)
{
    dst = src;
    const ReDeviationNormals n = ComputeDeviationNormals(src);
    for (int i = 0; i < dst.GetNumOfVertices(); ++i) {
        ReVertex& v = dst.GetVertexAt(i);
        const auto& vn = n.vertex[static_cast<std::size_t>(i)];
        v.Set(float(v.X() + offset * vn[0]), float(v.Y() + offset * vn[1]), float(v.Z() + offset * vn[2]));
    }
    dst.ReCalculateFaceNormal();
}

}  // namespace

// The closest point on one triangle, against a dense sampling of the
// triangle: never farther than the nearest sample, never nearer than the
// nearest sample less the sampling's spacing.
TEST(TriangleTree, ClosestOnTriangleAgreesWithSampling)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 200; ++trial) {
        double a[3], b[3], c[3], p[3];
        for (int k = 0; k < 3; ++k) a[k] = u(rng), b[k] = u(rng), c[k] = u(rng), p[k] = 2 * u(rng);
        const ReClosestOnMesh r = ReClosestOnTriangle(p, a, b, c);
        const int steps = 200;
        double best = 1e300;
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; i + j <= steps; ++j) {
                const double s = double(i) / steps, t = double(j) / steps;
                double d2 = 0;
                for (int k = 0; k < 3; ++k) {
                    const double q = a[k] + s * (b[k] - a[k]) + t * (c[k] - a[k]);
                    d2 += (q - p[k]) * (q - p[k]);
                }
                best = std::min(best, std::sqrt(d2));
            }
        EXPECT_LE(r.dDistance, best + 1e-12);
        EXPECT_GE(r.dDistance, best - 0.02);
    }
}

// The tree's answer equals the closest point over all triangles: near the
// origin and far from it (where a query point's single-precision rounding is
// larger than the distances measured), from afar and from just over the
// surface.
TEST(TriangleTree, MatchesBruteForce)
{
    for (const double shift : {0.0, 5000.0}) {
        ReMesh m;
        MakeWavy(m, 30, 20);
        for (int i = 0; i < m.GetNumOfVertices(); ++i) {
            ReVertex& v = m.GetVertexAt(i);
            v.Set(float(v.X() + shift), float(v.Y() - shift), v.Z());
        }
        const ReTriangleTree tree(m);
        ASSERT_EQ(tree.GetNumOfTriangles(), m.GetNumOfFaces());
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> ux(-1, 5), uz(-1, 1);
        for (int q = 0; q < 300; ++q) {
            const double x = ux(rng), y = ux(rng) * 0.75;
            const double z = q % 2 ? uz(rng) : 0.3 * std::sin(x) * std::cos(y) + 1e-3 * uz(rng);
            const double p[3] = {x + shift, y - shift, z};
            double best = 1e300;
            for (int f = 0; f < m.GetNumOfFaces(); ++f) {
                double c[3][3];
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j) c[k][j] = m.GetVertexAt(m.GetFaceAt(f).m_nVertexID[k])[j];
                best = std::min(best, ReClosestOnTriangle(p, c[0], c[1], c[2]).dDistance);
            }
            const ReClosestOnMesh r = tree.Closest(p);
            ASSERT_TRUE(r.bFound);
            EXPECT_DOUBLE_EQ(r.dDistance, best) << "shift " << shift << " query " << q;
            EXPECT_FALSE(tree.Closest(p, best * 0.99).bFound);  // out of reach
        }
    }
}

// Random meshes against a search over every triangle: soups of small and
// long thin triangles (some collapsed to a segment or a point, some repeated
// with other face ids, some deleted or naming no vertex), clustered and
// spread, near the origin and far from it; points on them, near them and
// far away.  The answer's distance, point and face (the lowest id among
// equally near faces) are those of the full search, for one thread and many.
TEST(TriangleTree, MatchesBruteForceOnRandomMeshes)
{
    struct Case {
        int faces;
        double shift;   // added to every coordinate
        double spread;  // size of the region the triangles lie in
    };
    const Case cases[] = {{1, 0, 1}, {7, 0, 1}, {300, 0, 1}, {5000, 0, 10}, {20000, 0, 1}, {20000, 3000, 2}, {20000, -1e5, 50}};
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<std::array<float, 3>> pts;
        std::vector<shapes::Tri> tris;
        for (int f = 0; f < c.faces; ++f) {
            const int kind = static_cast<int>(u(rng) * 10);
            if (kind == 0 && !tris.empty()) {  // a repeat of an earlier face
                tris.push_back(tris[static_cast<std::size_t>(u(rng) * double(tris.size()))]);
                continue;
            }
            // Clustered: half the triangles in a few small clumps.
            double centre[3];
            for (double& x : centre) x = c.spread * (f % 2 ? u(rng) : 0.3 + 0.01 * std::floor(u(rng) * 4));
            const double size = c.spread * (kind < 3 ? 0.2 : 0.01) * u(rng);
            const int base = static_cast<int>(pts.size());
            for (int k = 0; k < 3; ++k) {
                std::array<float, 3> q;
                for (int j = 0; j < 3; ++j) q[static_cast<std::size_t>(j)] = float(c.shift + centre[j] + size * (u(rng) - 0.5));
                if (kind == 1 && k == 2) q = pts[static_cast<std::size_t>(base)];              // a segment
                if (kind == 2 && k > 0) q = pts[static_cast<std::size_t>(base)];               // a point
                pts.push_back(q);
            }
            tris.push_back({base, base + 1, base + 2});
        }
        ReMesh m;
        shapes::Fill(m, pts, tris);
        // Some faces deleted, one naming a vertex out of range: neither is met.
        std::vector<bool> used(static_cast<std::size_t>(m.GetNumOfFaces()), true);
        for (int f = 3; f < m.GetNumOfFaces(); f += 11) {
            m.GetFaceAt(f).SetDeleted(1);
            used[static_cast<std::size_t>(f)] = false;
        }
        if (m.GetNumOfFaces() > 5) {
            m.GetFaceAt(5).m_nVertexID[1] = m.GetNumOfVertices() + 3;
            used[5] = false;
        }
        const ReTriangleTree one(m, 1), many(m, 8);
        for (int q = 0; q < 400; ++q) {
            double p[3];
            if (q % 3 == 0) {  // on or just off a triangle's corner or edge
                const shapes::Tri& t = tris[static_cast<std::size_t>(u(rng) * double(tris.size()))];
                const double w = u(rng);
                for (int j = 0; j < 3; ++j)
                    p[j] = w * pts[static_cast<std::size_t>(t.a)][static_cast<std::size_t>(j)] +
                           (1 - w) * pts[static_cast<std::size_t>(t.b)][static_cast<std::size_t>(j)] + (q % 2 ? 1e-4 * (u(rng) - 0.5) : 0.0);
            } else {
                const double reach = q % 3 == 1 ? 1.2 : 4.0;
                for (double& x : p) x = c.shift + c.spread * reach * (u(rng) - 0.1);
            }
            // Compared in squared distance, as the tree compares them.
            double best2 = std::numeric_limits<double>::infinity();
            int face = -1;
            for (int f = 0; f < m.GetNumOfFaces(); ++f) {
                if (!used[static_cast<std::size_t>(f)]) continue;
                double t[3][3];
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j) t[k][j] = m.GetVertexAt(m.GetFaceAt(f).m_nVertexID[k])[j];
                const ReClosestOnMesh r = ReClosestOnTriangle(p, t[0], t[1], t[2]);
                double d2 = 0;
                for (int j = 0; j < 3; ++j) d2 += (p[j] - r.point[static_cast<std::size_t>(j)]) * (p[j] - r.point[static_cast<std::size_t>(j)]);
                if (face < 0 || d2 < best2) best2 = d2, face = f;
            }
            const double best = std::sqrt(best2);
            for (const ReTriangleTree* tree : {&one, &many}) {
                const ReClosestOnMesh r = tree->Closest(p);
                if (face < 0) {
                    EXPECT_FALSE(r.bFound);
                    continue;
                }
                ASSERT_TRUE(r.bFound) << c.faces << " faces, query " << q;
                EXPECT_EQ(r.dDistance, best) << c.faces << " faces, query " << q;
                EXPECT_EQ(r.nFace, face) << c.faces << " faces, query " << q;
                EXPECT_EQ(tree->Closest(p, best * (1 + 1e-12), r.nSlot).nFace, face);  // just within reach, from a hint
                if (best > 0) {
                    EXPECT_FALSE(tree->Closest(p, best * (1 - 1e-9)).bFound);
                }
            }
        }
    }
}

// The tree is the same for any thread count: on a flat grid, where many
// triangles are equally near (a query over a shared corner), the triangle
// that wins the tie is the same too.
TEST(TriangleTree, SameAnswersForAnyThreadCount)
{
    ReMesh m;
    shapes::MakeGrid(m, 160, 120);  // 38 400 triangles: several subtrees
    const ReTriangleTree one(m, 1), three(m, 3), many(m, 8);
    ASSERT_EQ(one.GetNumOfTriangles(), m.GetNumOfFaces());
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> ux(0, 160), uy(0, 120);
    for (int q = 0; q < 2000; ++q) {
        const double p[3] = {double(ux(rng)), double(uy(rng)), 0.5};  // over a grid corner
        const ReClosestOnMesh a = one.Closest(p), b = three.Closest(p), c = many.Closest(p);
        ASSERT_TRUE(a.bFound);
        EXPECT_NEAR(a.dDistance, 0.5, 1e-12);
        ASSERT_EQ(a.nFace, b.nFace);
        ASSERT_EQ(a.nFace, c.nFace);
        ASSERT_EQ(a.point, b.point);
        ASSERT_EQ(a.point, c.point);
    }
}

// A hint (any earlier answer's triangle, near or far) never changes the
// answer, also where many triangles are equally near: the tie goes to the
// lowest face id, as a search over the faces in order finds it.
TEST(TriangleTree, HintNeverChangesTheAnswer)
{
    ReMesh m;
    shapes::MakeGrid(m, 60, 40);
    const ReTriangleTree tree(m);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> ux(0, 60), uy(0, 40);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<int> hints{-1};
    for (int q = 0; q < 1500; ++q) {
        // Every other query sits over a grid corner, where six triangles tie.
        const bool corner = q % 2 == 0;
        const double p[3] = {ux(rng) + (corner ? 0.0 : jitter(rng)), uy(rng) + (corner ? 0.0 : jitter(rng)), 0.25};
        int lowest = -1;
        double best = 1e300;
        for (int f = 0; f < m.GetNumOfFaces(); ++f) {
            double c[3][3];
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j) c[k][j] = m.GetVertexAt(m.GetFaceAt(f).m_nVertexID[k])[j];
            const double d = ReClosestOnTriangle(p, c[0], c[1], c[2]).dDistance;
            if (d < best) best = d, lowest = f;
        }
        const ReClosestOnMesh plain = tree.Closest(p);
        ASSERT_TRUE(plain.bFound);
        EXPECT_EQ(plain.nFace, lowest);
        for (int h : {hints.back(), hints[hints.size() / 2], hints.front()}) {
            const ReClosestOnMesh hinted = tree.Closest(p, std::numeric_limits<double>::infinity(), h);
            ASSERT_EQ(hinted.nFace, plain.nFace);
            ASSERT_EQ(hinted.point, plain.point);
            ASSERT_EQ(hinted.dDistance, plain.dDistance);
        }
        // A hint out of reach finds nothing either.
        EXPECT_FALSE(tree.Closest(p, best * 0.99, plain.nSlot).bFound);
        hints.push_back(plain.nSlot);
    }
}

// A height field raised by a known height: every vertex lies that height
// above the reference (the field's normals are not vertical, so the
// distance is measured, not copied: the closest point is on the slope).
// Moved along its own normals instead, each vertex lies the offset away.
TEST(MeshDeviation, KnownOffsetsOfAFlatAndAWavyMesh)
{
    ReMesh ref, up;
    shapes::MakeGrid(ref, 40, 30);
    shapes::MakeGrid(up, 40, 30);
    for (int i = 0; i < up.GetNumOfVertices(); ++i) up.GetVertexAt(i).Set(up.GetVertexAt(i).X(), up.GetVertexAt(i).Y(), 0.25f);
    ReMeshDeviationResult r = ComputeMeshDeviation(ref, up);
    ASSERT_EQ(r.status, ReAlgoStatus::Done);
    ASSERT_EQ(r.nMeasured, up.GetNumOfVertices());
    for (double d : r.deviations) EXPECT_NEAR(d, 0.25, 1e-6);

    ReMesh wavy, moved;
    MakeWavy(wavy, 60, 45);
    const double diag = Diagonal(wavy);
    for (double offset : {0.02, -0.02}) {
        MoveAlongNormals(wavy, moved, offset);
        r = ComputeMeshDeviation(wavy, moved);
        ASSERT_EQ(r.status, ReAlgoStatus::Done);
        ASSERT_EQ(r.nMeasured, moved.GetNumOfVertices());
        // The surface curves, so a vertex moved along its normal can come
        // nearer to a neighbouring face than the offset; its sign must hold
        // and it can never be farther.
        int exact = 0;
        for (double d : r.deviations) {
            EXPECT_GT(d * offset, 0);
            EXPECT_LE(std::abs(d), std::abs(offset) + 1e-6 * diag);
            exact += std::abs(d - offset) <= 1e-6 * diag;
        }
        EXPECT_GT(exact, r.nMeasured / 2);
    }
}

// A sphere against spheres of other radii, vertices on the same rays: an
// outer vertex lies exactly the radius difference from the inner sphere's
// vertex; an inner vertex lies at most one chord's sag nearer.
TEST(MeshDeviation, SphereAgainstSpheresOfOtherRadii)
{
    ReMesh ref, bigger, smaller;
    shapes::MakeSphere(ref, 40, 80, 1.0f);
    shapes::MakeSphere(bigger, 40, 80, 1.05f);
    shapes::MakeSphere(smaller, 40, 80, 0.9f);
    ReMeshDeviationResult r = ComputeMeshDeviation(ref, bigger);
    ASSERT_EQ(r.nMeasured, bigger.GetNumOfVertices());
    for (double d : r.deviations) EXPECT_NEAR(d, 0.05, 1e-6 * 2 * std::sqrt(3.0));

    r = ComputeMeshDeviation(ref, smaller);
    ASSERT_EQ(r.nMeasured, smaller.GetNumOfVertices());
    const double sag = 1.0 - std::cos(3.14159265358979 / 40);  // of the longest chord
    for (double d : r.deviations) {
        EXPECT_LE(d, -0.1 + sag);
        EXPECT_GE(d, -0.1 - 1e-6);
    }
}

// One thread and several give the same values; NaN and deleted vertices,
// and vertices out of reach, keep no deviation; the same mesh gives 0.
TEST(MeshDeviation, ThreadsSkipsAndSelf)
{
    ReMesh ref, t;
    MakeWavy(ref, 200, 150);
    MakeWavy(t, 170, 130, 0.01);
    ReMeshDeviationParams one, many;
    one.threads = 1;
    many.threads = 4;
    const ReMeshDeviationResult a = ComputeMeshDeviation(ref, t, one), b = ComputeMeshDeviation(ref, t, many);
    ASSERT_EQ(a.deviations.size(), b.deviations.size());
    for (std::size_t i = 0; i < a.deviations.size(); ++i) {
        ASSERT_EQ(a.deviations[i], b.deviations[i]);
        ASSERT_EQ(a.faces[i], b.faces[i]);
    }

    const ReMeshDeviationResult self = ComputeMeshDeviation(ref, ref);
    for (double d : self.deviations) ASSERT_EQ(d, 0.0);

    t.GetVertexAt(0).Set(std::numeric_limits<float>::quiet_NaN(), 0.f, 0.f);
    t.GetVertexAt(1).SetDeleted(1);
    t.GetVertexAt(2).Set(t.GetVertexAt(2).X(), t.GetVertexAt(2).Y(), 5.0f);
    ReMeshDeviationParams reach;
    reach.dMaxDistance = 1.0;
    const ReMeshDeviationResult c = ComputeMeshDeviation(ref, t, reach);
    ASSERT_EQ(c.status, ReAlgoStatus::Done);
    EXPECT_EQ(c.nSkipped, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.deviations[std::size_t(i)], ReNoDeviation);
        EXPECT_EQ(c.faces[std::size_t(i)], -1);
    }
}

// Vertex normals on a mesh large enough to be summed in vertex ranges, its
// faces in grid order (runs of faces far from a range are passed over) and
// shuffled (every range meets faces all through the list), one face
// deleted: each equals the angle-weighted sum over its faces taken in face
// order.
TEST(MeshDeviation, VertexNormalsEqualASumInFaceOrder)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> grid;
    shapes::AppendGrid(pts, grid, 260, 160);  // 83 200 faces
    for (auto& p : pts) p[2] = float(0.3 * std::sin(p[0] * 0.05) * std::cos(p[1] * 0.07));
    const auto sub = [](const V3& a, const V3& b) { return V3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto unit = [](const V3& a) {
        const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        return l > 0 ? V3{a[0] / l, a[1] / l, a[2] / l} : V3{0, 0, 0};
    };
    for (const bool shuffled : {false, true}) {
        std::vector<shapes::Tri> tris = grid;
        if (shuffled) std::shuffle(tris.begin(), tris.end(), std::mt19937(9));
        ReMesh m;
        shapes::Fill(m, pts, tris);
        m.GetFaceAt(17).SetDeleted(1);
        const ReDeviationNormals n = ComputeDeviationNormals(m);

        std::vector<V3> sum(pts.size(), V3{0, 0, 0});
        const auto at = [&](int v) { return V3{m.GetVertexAt(v).X(), m.GetVertexAt(v).Y(), m.GetVertexAt(v).Z()}; };
        for (int f = 0; f < m.GetNumOfFaces(); ++f) {
            if (m.GetFaceAt(f).IsDeleted()) continue;
            const int* id = m.GetFaceAt(f).m_nVertexID;
            const V3 e = sub(at(id[1]), at(id[0])), g = sub(at(id[2]), at(id[0]));
            const V3 fn = unit({e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]});
            for (int k = 0; k < 3; ++k) {
                const V3 a = unit(sub(at(id[(k + 1) % 3]), at(id[k]))), b = unit(sub(at(id[(k + 2) % 3]), at(id[k])));
                const double angle = std::acos(std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0));
                for (std::size_t c = 0; c < 3; ++c) sum[std::size_t(id[k])][c] += angle * fn[c];
            }
        }
        for (std::size_t v = 0; v < sum.size(); ++v) ASSERT_EQ(n.vertex[v], unit(sum[v])) << "vertex " << v << (shuffled ? " shuffled" : "");
    }
}

TEST(MeshDeviation, RefusesAnEmptyReferenceAndStopsWhenAsked)
{
    ReMesh empty, t;
    shapes::MakeGrid(t, 4, 4);
    const ReMeshDeviationResult r = ComputeMeshDeviation(empty, t);
    EXPECT_EQ(r.status, ReAlgoStatus::Refused);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_TRUE(r.deviations.empty());

    ReMeshDeviationParams stop;
    stop.progress.RequestStop();
    const ReMeshDeviationResult s = ComputeMeshDeviation(t, t, stop);
    EXPECT_EQ(s.status, ReAlgoStatus::Stopped);
    EXPECT_TRUE(s.deviations.empty());
}

// Oblique offsets (beside the reference's border) are left out when asked.
TEST(MeshDeviation, ObliqueOffsetsLeftOutOnRequest)
{
    ReMesh ref, t;
    shapes::MakeGrid(ref, 4, 4);  // [0, 4] x [0, 4]
    std::vector<std::array<float, 3>> pts = {{2, 2, 1}, {6, 2, 1}, {2, 2, -1}};
    shapes::MakeMesh(t, pts, {{0, 1, 2}});
    ReMeshDeviationParams p;
    p.dMinNormalCosine = 0.998;
    const ReMeshDeviationResult r = ComputeMeshDeviation(ref, t, p);
    EXPECT_NEAR(r.deviations[0], 1.0, 1e-12);
    EXPECT_EQ(r.deviations[1], ReNoDeviation);
    EXPECT_NEAR(r.deviations[2], -1.0, 1e-12);
    const ReMeshDeviationResult all = ComputeMeshDeviation(ref, t);
    EXPECT_NEAR(all.deviations[1], std::sqrt(5.0), 1e-6);
}

// A circle about a cylinder's axis, outside it: every sample lies the radius
// difference from the cylinder (within the facets' sag).
TEST(PointDeviation, CircleAroundACylinder)
{
    const int segs = 90, rows = 10;
    const double pi = 3.14159265358979323846;
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < segs; ++i)
            pts.push_back({float(std::cos(2 * pi * i / segs)), float(std::sin(2 * pi * i / segs)), float(j * 0.2)});
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < segs; ++i) {
            const int a = j * segs + i, b = j * segs + (i + 1) % segs;
            tris.push_back({a, b, b + segs});
            tris.push_back({a, b + segs, a + segs});
        }
    ReMesh cyl;
    shapes::MakeMesh(cyl, pts, tris);
    const ReTriangleTree tree(cyl);
    std::vector<V3> circle;
    for (int k = 0; k < 77; ++k) circle.push_back({1.3 * std::cos(0.1 * k), 1.3 * std::sin(0.1 * k), 1.0});
    circle.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0});
    const RePointDeviationResult r = ComputePointDeviation(tree, circle);
    ASSERT_EQ(r.status, ReAlgoStatus::Done);
    const double sag = 1.0 - std::cos(pi / segs);
    for (std::size_t k = 0; k + 1 < circle.size(); ++k) {
        EXPECT_GE(r.distances[k], 0.3 - 1e-6);
        EXPECT_LE(r.distances[k], 0.3 + sag + 1e-6);
        EXPECT_NEAR(r.footPoints[k][2], 1.0, 1e-6);
    }
    EXPECT_EQ(r.distances.back(), ReNoDeviation);
}

// Statistics against a direct computation; values of 1e16 take no part.
TEST(DeviationStatistics, MatchesADirectComputation)
{
    const std::vector<double> v = {0.002, 0.004, ReNoDeviation, -0.003, 0.004, -0.003, 0.0};
    const ReDeviationStatistics s = ComputeDeviationStatistics(v, 0.0035, -0.005);
    const std::vector<double> taken = {0.002, 0.004, -0.003, 0.004, -0.003, 0.0};
    double mean = 0, sq = 0;
    for (double x : taken) mean += x, sq += x * x;
    mean /= taken.size();
    double var = 0;
    for (double x : taken) var += (x - mean) * (x - mean);
    EXPECT_EQ(s.nCount, 6);
    EXPECT_EQ(s.nPositive, 4);
    EXPECT_EQ(s.nNegative, 2);
    EXPECT_DOUBLE_EQ(s.dAverage, mean);
    EXPECT_DOUBLE_EQ(s.dStdDev, std::sqrt(var / 6));
    EXPECT_DOUBLE_EQ(s.dRms, std::sqrt(sq / 6));
    EXPECT_EQ(s.dMax, 0.004);
    EXPECT_EQ(s.nMaxIndex, 1);  // the first of two equal extremes
    EXPECT_EQ(s.dMin, -0.003);
    EXPECT_EQ(s.nMinIndex, 3);
    EXPECT_EQ(s.dMinPositive, 0.0);
    EXPECT_EQ(s.dMaxPositive, 0.004);
    EXPECT_EQ(s.dMinNegative, -0.003);
    EXPECT_EQ(s.dMaxNegative, -0.003);
    EXPECT_EQ(s.nInBound, 4);  // both 0.004 lie above the upper bound
    EXPECT_DOUBLE_EQ(s.dPercentInBound, 400.0 / 6);

    const ReDeviationStatistics none = ComputeDeviationStatistics({ReNoDeviation, std::nan("")}, 1, -1);
    EXPECT_EQ(none.nCount, 0);
    EXPECT_EQ(none.nMaxIndex, -1);
    EXPECT_EQ(none.dPercentInBound, 0.0);
}

// One prepared reference serves several targets with the answers each
// would get alone; an empty reference is refused and a stop builds nothing.
TEST(DeviationReference, BuiltOnceMeasuresEveryTargetAsAlone)
{
    ReMesh wavy, out, in;
    MakeWavy(wavy, 50, 40);
    MoveAlongNormals(wavy, out, 0.03);
    MoveAlongNormals(wavy, in, -0.01);
    const ReDeviationReference reference = BuildDeviationReference(wavy);
    ASSERT_TRUE(reference.IsDone());
    EXPECT_TRUE(reference.reason.empty());
    for (const ReMesh* target : {&out, &in, &wavy}) {
        const ReMeshDeviationResult shared = reference.Measure(*target);
        const ReMeshDeviationResult alone = ComputeMeshDeviation(wavy, *target);
        ASSERT_EQ(shared.status, ReAlgoStatus::Done);
        EXPECT_EQ(shared.deviations, alone.deviations);
        EXPECT_EQ(shared.faces, alone.faces);
    }

    ReMesh empty;
    const ReDeviationReference none = BuildDeviationReference(empty);
    EXPECT_TRUE(none.IsRefused());
    EXPECT_FALSE(none.reason.empty());
    EXPECT_EQ(none.Measure(out).status, ReAlgoStatus::Refused);

    ReAlgoParams stopped;
    stopped.progress.RequestStop();
    const ReDeviationReference halted = BuildDeviationReference(wavy, stopped);
    EXPECT_TRUE(halted.IsStopped());
    EXPECT_TRUE(halted.tree.IsEmpty());
    EXPECT_TRUE(halted.normals.vertex.empty());
}
