// Delaunay triangulation: the empty-circle property by brute force in exact
// integer arithmetic, the triangle count and hull area of a triangulation of
// the hull, degenerate inputs, and the mesh the kernel call builds.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/Delaunay2D.h"

namespace {

using P2 = std::array<double, 2>;
using I128 = __int128;

// Exact for integer coordinates below 2^24.
int InCircleInt(const P2& a, const P2& b, const P2& c, const P2& d)
{
    const I128 adx = I128(a[0] - d[0]), ady = I128(a[1] - d[1]);
    const I128 bdx = I128(b[0] - d[0]), bdy = I128(b[1] - d[1]);
    const I128 cdx = I128(c[0] - d[0]), cdy = I128(c[1] - d[1]);
    const I128 det = (adx * adx + ady * ady) * (bdx * cdy - bdy * cdx) +
                     (bdx * bdx + bdy * bdy) * (cdx * ady - cdy * adx) +
                     (cdx * cdx + cdy * cdy) * (adx * bdy - ady * bdx);
    return det > 0 ? 1 : det < 0 ? -1 : 0;
}

long long Cross2(const P2& o, const P2& a, const P2& b)
{
    return static_cast<long long>((a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]));
}

// Twice the area of the convex hull and the number of input points on its
// boundary (collinear ones included), by the monotone chain.
std::pair<long long, int> Hull(std::vector<P2> pts)
{
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    std::vector<P2> h;
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t base = h.size();
        for (const P2& p : pts) {
            while (h.size() >= base + 2 && Cross2(h[h.size() - 2], h.back(), p) <= 0)
                h.pop_back();
            h.push_back(p);
        }
        h.pop_back();
        std::reverse(pts.begin(), pts.end());
    }
    long long area2 = 0;
    for (std::size_t i = 0; i < h.size(); ++i)
        area2 += Cross2(P2{0, 0}, h[i], h[(i + 1) % h.size()]);
    int onBoundary = 0;
    for (const P2& p : pts)
        for (std::size_t i = 0; i < h.size(); ++i)
            if (Cross2(h[i], h[(i + 1) % h.size()], p) == 0) {
                const P2& a = h[i];
                const P2& b = h[(i + 1) % h.size()];
                if (std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
                    p[1] <= std::max(a[1], b[1])) {
                    ++onBoundary;
                    break;
                }
            }
    return {area2, onBoundary};
}

void CheckDelaunay(const std::vector<P2>& pts)
{
    const ReDelaunay2DResult r = TriangulateDelaunay2D(pts);
    ASSERT_EQ(r.status, ReAlgoStatus::Done);
    std::vector<P2> distinct = pts;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(pts.size() - r.duplicates.size(), distinct.size());
    long long area2 = 0;
    std::vector<char> used(pts.size(), 0);
    for (const auto& t : r.triangles) {
        const long long a = Cross2(pts[t[0]], pts[t[1]], pts[t[2]]);
        EXPECT_GT(a, 0) << "a triangle is flat or clockwise";
        area2 += a;
        for (int k : t)
            used[k] = 1;
        // Empty circle: no input point strictly inside.
        for (const P2& q : distinct)
            ASSERT_LE(InCircleInt(pts[t[0]], pts[t[1]], pts[t[2]], q), 0);
    }
    const auto [hullArea2, h] = Hull(pts);
    EXPECT_EQ(area2, hullArea2);  // the triangles tile the hull
    EXPECT_EQ(static_cast<int>(r.triangles.size()), 2 * static_cast<int>(distinct.size()) - 2 - h);
    for (int d : r.duplicates)
        EXPECT_FALSE(used[d]);
    EXPECT_EQ(std::count(used.begin(), used.end(), 1), static_cast<long>(distinct.size()));
}

}  // namespace

TEST(Delaunay2D, EmptyCirclesOnRandomPoints)
{
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> coord(0, 1 << 20);
    std::vector<P2> pts;
    for (int i = 0; i < 1500; ++i)
        pts.push_back({double(coord(rng)), double(coord(rng))});
    pts.push_back(pts[17]);  // duplicates
    pts.push_back(pts[400]);
    CheckDelaunay(pts);
}

TEST(Delaunay2D, DegenerateInputs)
{
    // A grid: four cocircular points in every square, collinear hull points.
    std::vector<P2> grid;
    for (int i = 0; i < 25; ++i)
        for (int j = 0; j < 20; ++j)
            grid.push_back({double(i * 3), double(j * 3)});
    CheckDelaunay(grid);
    // Points on a circle (all cocircular) with its centre.
    std::vector<P2> ring = {{0, 0}};
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{5, 0}, {3, 4}, {0, 5}, {-3, 4}, {-5, 0}, {-4, -3},
                                                                {0, -5}, {4, -3}, {4, 3}, {-4, 3}, {3, -4}, {-3, -4}})
        ring.push_back({double(x), double(y)});
    CheckDelaunay(ring);
    // Collinear points first in the insertion order, then one off the line.
    std::vector<P2> line;
    for (int i = 0; i < 30; ++i)
        line.push_back({double(i), double(2 * i)});
    line.push_back({10, 3});
    CheckDelaunay(line);

    std::vector<P2> collinear = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(TriangulateDelaunay2D(collinear).status, ReAlgoStatus::Refused);
    EXPECT_EQ(TriangulateDelaunay2D({{0, 0}, {1, 0}}).status, ReAlgoStatus::Refused);
    EXPECT_EQ(TriangulateDelaunay2D({{0, 0}, {1, 0}, {0, std::nan("")}}).status, ReAlgoStatus::Refused);
}

TEST(Delaunay2D, ExactPredicatesDecideNearlyDegenerateCases)
{
    // c lies on the line a -> b up to the last bit: the sign must still be exact.
    const double a[2] = {0.1, 0.1}, b[2] = {0.3, 0.3};
    const double on[2] = {0.2, 0.2};
    const double above[2] = {0.2, std::nextafter(0.2, 1.0)};
    const double below[2] = {0.2, std::nextafter(0.2, 0.0)};
    EXPECT_EQ(ReOrient2D(a, b, above), 1);
    EXPECT_EQ(ReOrient2D(a, b, below), -1);
    // 0.1, 0.2, 0.3 are not exactly collinear in binary; the exact answer is
    // whatever the product expansion says, and it must agree with long double.
    const long double det = (static_cast<long double>(a[0]) - on[0]) * (static_cast<long double>(b[1]) - on[1]) -
                            (static_cast<long double>(a[1]) - on[1]) * (static_cast<long double>(b[0]) - on[0]);
    EXPECT_EQ(ReOrient2D(a, b, on), det > 0 ? 1 : det < 0 ? -1 : 0);
    const double c0[2] = {1, 0}, c1[2] = {0, 1}, c2[2] = {-1, 0}, c3[2] = {0, -1};
    EXPECT_EQ(ReInCircle(c0, c1, c2, c3), 0);
    const double in[2] = {0, std::nextafter(-1.0, 0.0)};
    EXPECT_EQ(ReInCircle(c0, c1, c2, in), 1);
}

TEST(Delaunay2D, KernelCallBuildsAnIndexedMesh)
{
    ReScanLine line;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 300; ++i)
        line.AddPoint(RePoint<double>(unit(rng), unit(rng), 0.0));
    line.AddPoint(line.GetPoint(5));
    std::unique_ptr<ReMesh> m(ReMesh::IncrementalDelaunay2D(line, 0));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->GetNumOfVertices(), 301);
    for (int i = 0; i < 301; ++i) {
        EXPECT_FLOAT_EQ(m->GetVertexAt(i)[0], static_cast<float>(line.GetPoint(i)[0]));
        EXPECT_FLOAT_EQ(m->GetVertexAt(i)[1], static_cast<float>(line.GetPoint(i)[1]));
    }
    ASSERT_TRUE(m->HasTopology());
    for (int f = 0; f < m->GetNumOfFaces(); ++f) {
        const ReTriangle& t = m->GetFaceAt(f);
        for (int k = 0; k < 3; ++k)
            EXPECT_GE(m->GetEdgeIDFromVertices(t.m_nVertexID[k], t.m_nVertexID[(k + 1) % 3]), 0);
        EXPECT_GT(t.GetNormal()[2], 0.0f);
        EXPECT_NE(t.m_nVertexID[0], 300);  // the repeated point is left unused
        EXPECT_NE(t.m_nVertexID[1], 300);
        EXPECT_NE(t.m_nVertexID[2], 300);
    }
    ReScanLine flat;
    for (int i = 0; i < 5; ++i)
        flat.AddPoint(RePoint<double>(i, i, 0));
    EXPECT_EQ(ReMesh::IncrementalDelaunay2D(flat, 0), nullptr);
}
