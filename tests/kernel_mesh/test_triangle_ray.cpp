// Lines and rays against triangles and the triangle tree: the single
// triangle test against a barycentric solve, watertightness on closed and
// open meshes, and the tree's answer against a search over every triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "MeshShapes.h"
#include "kernel/ReCurve.h"
#include "kernel/algo/TriangleTree.h"

namespace {

using V3 = std::array<double, 3>;

V3 Corner(const ReMesh& m, int f, int k)
{
    const ReVertex& v = m.GetVertexAt(m.GetFaceAt(f).m_nVertexID[k]);
    return {v.X(), v.Y(), v.Z()};
}

bool Usable(const ReMesh& m, int f)
{
    const ReTriangle& t = m.GetFaceAt(f);
    if (t.IsDeleted()) return false;
    for (int v : t.m_nVertexID)
        if (v < 0 || v >= m.GetNumOfVertices()) return false;
    return true;
}

// The nearest hit over every triangle, by the same rule as the tree.
ReLineHitOnMesh BruteForce(const ReMesh& m, const double o[3], const double d[3], ReLineReach reach, double maxDistance)
{
    ReLineHitOnMesh best;
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double bestAbs = std::numeric_limits<double>::infinity();
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        if (!Usable(m, f)) continue;
        const V3 a = Corner(m, f, 0), b = Corner(m, f, 1), c = Corner(m, f, 2);
        double t;
        if (!ReIntersectLineTriangle(o, d, a.data(), b.data(), c.data(), t)) continue;
        t *= len;
        if (t > maxDistance || t < (reach == ReLineReach::Ray ? 0.0 : -maxDistance)) continue;
        if (std::abs(t) < bestAbs) {
            bestAbs = std::abs(t);
            best.bFound = true;
            best.dParam = t;
            best.nFace = f;
        }
    }
    return best;
}

// Solves o + t d = a + s (b - a) + r (c - a) by Cramer's rule.
bool Barycentric(const V3& o, const V3& d, const V3& a, const V3& b, const V3& c, double& t, double& s, double& r)
{
    const V3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const V3 q{o[0] - a[0], o[1] - a[1], o[2] - a[2]};
    // columns e1, e2, -d
    const auto det3 = [](const V3& x, const V3& y, const V3& z) {
        return x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
    };
    const V3 nd{-d[0], -d[1], -d[2]};
    const double D = det3(e1, e2, nd);
    if (std::abs(D) < 1e-12) return false;
    s = det3(q, e2, nd) / D;
    r = det3(e1, q, nd) / D;
    t = det3(e1, e2, q) / D;
    return true;
}

}  // namespace

// One triangle: clearly inside answers a hit at the solved parameter,
// clearly outside a miss, whichever way the triangle faces.
TEST(TriangleRay, SingleTriangleAgreesWithBarycentricSolve)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    int hits = 0, misses = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        V3 a, b, c, o, d;
        for (int k = 0; k < 3; ++k) a[k] = u(rng), b[k] = u(rng), c[k] = u(rng), o[k] = 3 * u(rng);
        // Aimed at a point of the triangle's plane around it.
        const double s0 = 1.2 * u(rng) + 0.4, r0 = 1.2 * u(rng) + 0.4;
        for (int k = 0; k < 3; ++k) d[k] = a[k] + s0 * (b[k] - a[k]) + r0 * (c[k] - a[k]) - o[k];
        double t, s, r;
        if (!Barycentric(o, d, a, b, c, t, s, r)) continue;
        const double margin = std::min({s, r, 1 - s - r});
        double got = 0;
        const bool hit = ReIntersectLineTriangle(o.data(), d.data(), a.data(), b.data(), c.data(), got);
        if (margin > 1e-9) {
            ++hits;
            ASSERT_TRUE(hit) << trial;
            EXPECT_NEAR(got, t, 1e-9 * std::max(1.0, std::abs(t)));
        } else if (margin < -1e-9) {
            ++misses;
            EXPECT_FALSE(hit) << trial;
        }
    }
    EXPECT_GT(hits, 200);
    EXPECT_GT(misses, 200);
    // A line in the triangle's plane, a collapsed triangle, a zero direction.
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, o[3] = {-1, 0.2, 0}, along[3] = {1, 0, 0};
    double t;
    EXPECT_FALSE(ReIntersectLineTriangle(o, along, a, b, c, t));
    const double up[3] = {0, 0, 1}, above[3] = {0.5, 0, 1};
    EXPECT_FALSE(ReIntersectLineTriangle(above, up, a, b, b, t));
    const double zero[3] = {0, 0, 0};
    EXPECT_FALSE(ReIntersectLineTriangle(above, zero, a, b, c, t));
    // A corner and an edge count as hits.
    const double atCorner[3] = {0, 0, 5}, atEdge[3] = {0.5, 0, 5}, down[3] = {0, 0, -2};
    ASSERT_TRUE(ReIntersectLineTriangle(atCorner, down, a, b, c, t));
    EXPECT_DOUBLE_EQ(t, 2.5);
    ASSERT_TRUE(ReIntersectLineTriangle(atEdge, down, a, b, c, t));
    EXPECT_DOUBLE_EQ(t, 2.5);
}

// No line slips between triangles: rays from inside a closed sphere through
// its corners, edge midpoints and random directions all hit it, and lines
// through an open grid's corners and edges, straight and slanted, hit it,
// also far from the origin.
TEST(TriangleRay, WatertightOnSharedEdgesAndCorners)
{
    for (const double shift : {0.0, 7000.0}) {
        ReMesh sphere;
        shapes::MakeSphere(sphere, 12, 17, 2.0f, {float(shift), float(-shift), 0.5f});
        const ReTriangleTree tree(sphere);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        int tried = 0;
        for (int f = 0; f < sphere.GetNumOfFaces(); ++f)
            for (int k = 0; k < 3; ++k) {
                const V3 a = Corner(sphere, f, k), b = Corner(sphere, f, (k + 1) % 3);
                const double inside[3] = {shift + 0.3 * u(rng), -shift + 0.3 * u(rng), 0.5 + 0.3 * u(rng)};
                for (const double w : {0.0, 0.5}) {
                    const double d[3] = {a[0] + w * (b[0] - a[0]) - inside[0], a[1] + w * (b[1] - a[1]) - inside[1],
                                         a[2] + w * (b[2] - a[2]) - inside[2]};
                    const ReLineHitOnMesh h = tree.IntersectLine(inside, d);
                    ++tried;
                    ASSERT_TRUE(h.bFound) << "face " << f << " corner " << k << " w " << w << " shift " << shift;
                    EXPECT_NEAR(h.dParam, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-3);
                }
            }
        EXPECT_GT(tried, 1000);

        ReMesh grid;
        shapes::MakeGrid(grid, 9, 7);
        for (int i = 0; i < grid.GetNumOfVertices(); ++i) {
            ReVertex& v = grid.GetVertexAt(i);
            v.Set(float(v.X() * 0.37 + shift), float(v.Y() * 0.53), v.Z());
        }
        const ReTriangleTree flat(grid);
        for (int f = 0; f < grid.GetNumOfFaces(); ++f)
            for (int k = 0; k < 3; ++k) {
                const V3 a = Corner(grid, f, k), b = Corner(grid, f, (k + 1) % 3);
                for (const double w : {0.0, 0.25, 0.5}) {
                    const double x = a[0] + w * (b[0] - a[0]), y = a[1] + w * (b[1] - a[1]);
                    for (const V3 d : {V3{0, 0, -1}, V3{0.3, -0.2, -1}, V3{-1e-3, 0, 1}}) {
                        const double o[3] = {x - 2 * d[0], y - 2 * d[1], -2 * d[2]};
                        // Skip points on the grid's outer rim, where a slanted
                        // line may rightly pass outside.
                        const ReLineHitOnMesh h = flat.IntersectLine(o, d.data(), ReLineReach::Line);
                        const bool rim = x <= shift + 1e-6 || y <= 1e-6 || x >= shift + 9 * 0.37 - 1e-4 || y >= 7 * 0.53 - 1e-4;
                        if (!rim) {
                            ASSERT_TRUE(h.bFound) << "face " << f << " corner " << k << " w " << w;
                            EXPECT_NEAR(h.dParam, 2 * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-9 * (1 + shift));
                        }
                    }
                }
            }
    }
}

// The tree answers what the search over every triangle answers (face and
// parameter exactly): random soups with collapsed, repeated, deleted and
// broken faces, a sphere and a wavy sheet, near the origin and far from it;
// rays and whole lines, with and without a reach; one thread and many.
TEST(TriangleRay, TreeMatchesBruteForce)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(0, 1);
    struct Case {
        int kind;  // 0 soup, 1 sphere, 2 wavy
        int size;
        double shift, spread;
    };
    const Case cases[] = {{0, 1, 0, 1},     {0, 9, 0, 1},      {0, 400, 0, 1}, {0, 6000, 0, 10},
                          {0, 6000, -2e4, 5}, {1, 30, 0, 1},    {1, 40, 900, 3}, {2, 60, 0, 4},
                          {2, 50, 5000, 4}};
    for (const Case& c : cases) {
        std::vector<std::array<float, 3>> pts;
        std::vector<shapes::Tri> tris;
        if (c.kind == 0) {
            for (int f = 0; f < c.size; ++f) {
                const int kind = static_cast<int>(u(rng) * 10);
                if (kind == 0 && !tris.empty()) {
                    tris.push_back(tris[static_cast<std::size_t>(u(rng) * double(tris.size()))]);
                    continue;
                }
                double centre[3];
                for (double& x : centre) x = c.spread * u(rng);
                const double size = c.spread * (kind < 4 ? 0.2 : 0.02) * u(rng);
                const int base = static_cast<int>(pts.size());
                for (int k = 0; k < 3; ++k) {
                    std::array<float, 3> q;
                    for (int j = 0; j < 3; ++j) q[static_cast<std::size_t>(j)] = float(c.shift + centre[j] + size * (u(rng) - 0.5));
                    if (kind == 1 && k == 2) q = pts[static_cast<std::size_t>(base)];
                    pts.push_back(q);
                }
                tris.push_back({base, base + 1, base + 2});
            }
        } else if (c.kind == 1) {
            shapes::AppendSphere(pts, tris, c.size / 2, c.size, float(c.spread), {float(c.shift), float(c.shift), 0});
        } else {
            shapes::AppendGrid(pts, tris, c.size, c.size);
            for (auto& p : pts) {
                p[0] = float(p[0] * c.spread / c.size);
                p[1] = float(p[1] * c.spread / c.size);
                p[2] = float(0.4 * std::sin(2 * p[0]) * std::cos(3 * p[1]));
                p[0] += float(c.shift);
            }
        }
        ReMesh m;
        shapes::Fill(m, pts, tris);
        for (int f = 2; f < m.GetNumOfFaces(); f += 13) m.GetFaceAt(f).SetDeleted(1);
        if (m.GetNumOfFaces() > 4) m.GetFaceAt(4).m_nVertexID[0] = m.GetNumOfVertices() + 1;
        const ReTriangleTree one(m, 1), many(m, 8);
        const double lo = c.kind == 2 ? 0.0 : -c.spread, hi = c.spread;
        int found = 0;
        for (int q = 0; q < 300; ++q) {
            double o[3], target[3];
            for (int k = 0; k < 3; ++k) o[k] = c.shift + lo + (hi - lo) * 2 * (u(rng) - 0.25);
            if (c.kind == 2) o[1] -= c.shift, o[2] = 2 * (u(rng) - 0.5);
            if (q % 2 == 0 && m.GetNumOfFaces() > 0) {  // aimed at a corner or an edge's midpoint
                const int f = static_cast<int>(u(rng) * m.GetNumOfFaces());
                const int v0 = m.GetFaceAt(f).m_nVertexID[1], v1 = m.GetFaceAt(f).m_nVertexID[2];
                for (int k = 0; k < 3; ++k)
                    target[k] = q % 4 == 0 ? double(m.GetVertexAt(v0)[k]) : 0.5 * (double(m.GetVertexAt(v0)[k]) + m.GetVertexAt(v1)[k]);
            } else {
                for (int k = 0; k < 3; ++k) target[k] = c.shift + lo + (hi - lo) * u(rng);
                if (c.kind == 2) target[1] -= c.shift;
            }
            double d[3] = {target[0] - o[0], target[1] - o[1], target[2] - o[2]};
            if (q % 5 == 1) d[0] = 0, d[1] = 0;  // along an axis
            for (const ReLineReach reach : {ReLineReach::Ray, ReLineReach::Line}) {
                for (const double reachDist : {std::numeric_limits<double>::infinity(), 0.3 * c.spread}) {
                    const ReLineHitOnMesh want = BruteForce(m, o, d, reach, reachDist);
                    found += want.bFound;
                    for (const ReTriangleTree* tree : {&one, &many}) {
                        const ReLineHitOnMesh got = tree->IntersectLine(o, d, reach, reachDist);
                        ASSERT_EQ(got.bFound, want.bFound) << "kind " << c.kind << " query " << q;
                        if (!want.bFound) continue;
                        EXPECT_EQ(got.nFace, want.nFace) << "kind " << c.kind << " query " << q;
                        EXPECT_EQ(got.dParam, want.dParam) << "kind " << c.kind << " query " << q;
                        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                        for (int k = 0; k < 3; ++k)
                            EXPECT_NEAR(got.point[static_cast<std::size_t>(k)], o[k] + got.dParam * d[k] / len, 1e-9 * (1 + std::abs(c.shift)));
                        if (reach == ReLineReach::Ray) {
                            EXPECT_GE(got.dParam, 0.0);
                        }
                    }
                }
            }
        }
        if (c.size > 10) {
            EXPECT_GT(found, 50) << "kind " << c.kind;
        }
    }
    // Nothing to meet, and inputs that name no line.
    const ReTriangleTree empty;
    const double o[3] = {0, 0, 0}, d[3] = {0, 0, 1};
    EXPECT_FALSE(empty.IntersectLine(o, d).bFound);
    ReMesh grid;
    shapes::MakeGrid(grid, 2, 2);
    const ReTriangleTree tree(grid);
    const double zero[3] = {0, 0, 0}, nan[3] = {std::nan(""), 0, 0}, above[3] = {0.5, 0.5, 1}, down[3] = {0, 0, -1};
    EXPECT_FALSE(tree.IntersectLine(above, zero).bFound);
    EXPECT_FALSE(tree.IntersectLine(nan, down).bFound);
    EXPECT_FALSE(tree.IntersectLine(above, down, ReLineReach::Ray, -1).bFound);
    EXPECT_FALSE(tree.IntersectLine(above, d).bFound);                      // the sheet is behind the ray
    EXPECT_DOUBLE_EQ(tree.IntersectLine(above, d, ReLineReach::Line).dParam, -1.0);  // but on the line
    EXPECT_FALSE(tree.IntersectLine(above, down, ReLineReach::Ray, 0.99).bFound);
    EXPECT_TRUE(tree.IntersectLine(above, down, ReLineReach::Ray, 1.0).bFound);
}

// The triangle record's own test: the point where its line meets it, and
// no answer for a miss or a triangle without its mesh.
TEST(TriangleRay, TriangleRecordIntersectWithLine)
{
    ReMesh m;
    shapes::MakeGrid(m, 1, 1);  // face 0: (0,0) (1,0) (1,1); face 1: (0,0) (1,1) (0,1)
    RePoint<double> out(7, 7, 7);
    EXPECT_EQ(m.GetFaceAt(0).IntersectWithLine(ReLine(RePoint<double>(0.75, 0.25, 3), ReVector<double>(0, 0, 1)), out), 1);
    EXPECT_DOUBLE_EQ(out.X(), 0.75);
    EXPECT_DOUBLE_EQ(out.Y(), 0.25);
    EXPECT_DOUBLE_EQ(out.Z(), 0.0);
    // Through the shared diagonal: both faces answer the same point.
    RePoint<double> a, b;
    const ReLine diag(RePoint<double>(0.5, 0.5, 1), ReVector<double>(0, 0, -1));
    ASSERT_EQ(m.GetFaceAt(0).IntersectWithLine(diag, a), 1);
    ASSERT_EQ(m.GetFaceAt(1).IntersectWithLine(diag, b), 1);
    EXPECT_DOUBLE_EQ(a.X(), 0.5);
    EXPECT_DOUBLE_EQ(b.Y(), 0.5);
    EXPECT_DOUBLE_EQ(b.Z(), 0.0);
    out.Set(7, 7, 7);
    EXPECT_EQ(m.GetFaceAt(1).IntersectWithLine(ReLine(RePoint<double>(0.75, 0.25, 3), ReVector<double>(0, 0, 1)), out), 0);
    EXPECT_DOUBLE_EQ(out.X(), 7.0);
    const ReTriangle loose;  // no mesh
    EXPECT_EQ(loose.IntersectWithLine(diag, out), 0);
}
