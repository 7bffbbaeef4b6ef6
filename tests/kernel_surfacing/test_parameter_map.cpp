// The parameter map of a scan over its surface: every vertex mapped to
// (u, v) lands on its closest surface point, against a search over a dense
// grid of the surface and the foot's own stationarity; the same for any
// thread count; a region that folds over and bad input are refused.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/UVTestShapes.h"
#include "kernel/algo/SurfaceParameterMap.h"

namespace {

double Dist(const RePoint<double>& a, const RePoint<double>& b)
{
    return std::sqrt((a.X() - b.X()) * (a.X() - b.X()) + (a.Y() - b.Y()) * (a.Y() - b.Y()) + (a.Z() - b.Z()) * (a.Z() - b.Z()));
}

}  // namespace

TEST(UVParameterMap, VerticesLandOnTheirClosestSurfacePoints)
{
    auto surface = uvtest::Wavy();
    std::unique_ptr<ReMesh> scan(uvtest::ScanOf(*surface, 40, 0.004, 0.006));
    // Points on either side of the surface.
    for (int i = 0; i < scan->GetNumOfVertices(); i += 3) {
        ReVertex& v = scan->GetVertexAt(i);
        v.Set(v.X(), v.Y(), v.Z() - 0.01f);
    }
    UVParameterMapParams one;
    one.threads = 1;
    const UVParameterMapResult r = BuildVertexParameterMap(*surface, *scan, one);
    ASSERT_TRUE(r.IsDone()) << r.reason;
    ASSERT_EQ(r.nMapped, scan->GetNumOfVertices());
    EXPECT_EQ(r.nFolded, 0);

    // The surface on a 300 x 300 grid.
    const int g = 300;
    std::vector<RePoint<double>> grid;
    for (int i = 0; i <= g; ++i)
        for (int j = 0; j <= g; ++j) {
            RePoint<double> p;
            surface->EvaluatePoint(double(i) / g, double(j) / g, p);
            grid.push_back(p);
        }
    for (int i = 0; i < scan->GetNumOfVertices(); ++i) {
        const ReVertex& x = scan->GetVertexAt(i);
        const RePoint<double> p(x.X(), x.Y(), x.Z());
        const auto k = static_cast<std::size_t>(i);
        // Evaluated at its parameters, the vertex's foot.
        RePoint<double> at;
        ASSERT_TRUE(surface->EvaluatePoint(r.param[k][0], r.param[k][1], at));
        EXPECT_LT(Dist(at, r.foot[k]), 1e-9);
        EXPECT_NEAR(Dist(p, at), r.distance[k], 1e-9);
        EXPECT_NEAR(r.unit[k][0], r.param[k][0], 1e-15);  // the patch's domain is the unit square
        // No grid point of the surface is nearer.
        double best = 1e300;
        for (const RePoint<double>& q : grid) best = std::min(best, Dist(p, q));
        EXPECT_LE(r.distance[k], best + 1e-9) << "vertex " << i;
        // Inside the domain the foot is stationary: the offset is normal to the surface.
        if (r.param[k][0] > 1e-6 && r.param[k][0] < 1 - 1e-6 && r.param[k][1] > 1e-6 && r.param[k][1] < 1 - 1e-6) {
            RePoint<double> s;
            ReVector<double> n, su, sv;
            surface->EvaluatePntAndNormalAndDerivatives(r.param[k][0], r.param[k][1], s, n, su, sv);
            const double d[3] = {p.X() - s.X(), p.Y() - s.Y(), p.Z() - s.Z()};
            EXPECT_NEAR(d[0] * su[0] + d[1] * su[1] + d[2] * su[2], 0.0, 1e-8);
            EXPECT_NEAR(d[0] * sv[0] + d[1] * sv[1] + d[2] * sv[2], 0.0, 1e-8);
        }
    }

    UVParameterMapParams many;
    many.threads = 6;
    const UVParameterMapResult m = BuildVertexParameterMap(*surface, *scan, many);
    ASSERT_TRUE(m.IsDone());
    EXPECT_EQ(m.param, r.param);
}

// A scan sheet that doubles back over the surface folds its map: refused,
// with a reason; an empty region and a surface that does not evaluate too.
TEST(UVParameterMap, FoldsAndBadInputRefused)
{
    auto surface = uvtest::Flat();
    const int n = 20;
    std::unique_ptr<ReMesh> scan(uvtest::ScanOf(*surface, n, 0.0));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double v = double(j) / n;
            if (v <= 0.6) continue;
            ReVertex& x = scan->GetVertexAt(j * (n + 1) + i);
            x.Set(x.X(), float(1.2 - v), float(0.2 * (v - 0.6)));  // back over the sheet, rising
        }
    const UVParameterMapResult r = BuildVertexParameterMap(*surface, *scan);
    EXPECT_TRUE(r.IsRefused());
    EXPECT_NE(r.reason.find("folds"), std::string::npos);
    EXPECT_GT(r.nFolded, 0);
    EXPECT_TRUE(r.param.empty());

    const ReMesh empty;
    EXPECT_TRUE(BuildVertexParameterMap(*surface, empty).IsRefused());
    ReBSurface broken;  // no control points
    const UVParameterMapResult b = BuildVertexParameterMap(broken, *scan);
    EXPECT_TRUE(b.IsRefused());
    EXPECT_FALSE(b.reason.empty());
}

// The map of a 50 k-vertex region, the size the page maps at once: every
// vertex was laid 0.002 above a known surface point, so its closest surface
// point is no farther, and the map's foot is the surface at its parameters.
// (Its speed is measured in the benchmarks.)
TEST(UVParameterMap, FiftyThousandVertices)
{
    auto surface = uvtest::Wavy();
    const double offset = 0.002;
    std::unique_ptr<ReMesh> scan(uvtest::ScanOf(*surface, 223, offset, 0.001));
    ASSERT_GE(scan->GetNumOfVertices(), 50000);
    const UVParameterMapResult r = BuildVertexParameterMap(*surface, *scan);
    ASSERT_TRUE(r.IsDone()) << r.reason;
    ASSERT_EQ(r.nMapped, scan->GetNumOfVertices());
    for (int i = 0; i < scan->GetNumOfVertices(); i += 7) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_LE(r.distance[k], offset + 1e-6) << "vertex " << i;
        RePoint<double> at;
        ASSERT_TRUE(surface->EvaluatePoint(r.param[k][0], r.param[k][1], at));
        EXPECT_LT(Dist(at, r.foot[k]), 1e-9) << "vertex " << i;
    }
}
