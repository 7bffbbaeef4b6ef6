// The parameter map's picture on a flat surface, where the parameter square
// is the plane itself: a ring-shaped region must be drawn over its own area
// (kept triangles against the ring's exact area and against points known
// to lie inside, in the hole and outside), with each vertex in its band,
// and a dense region thinned to about one point per thinning cell.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/support/UVTestShapes.h"
#include "kernel/algo/ParameterMapDisplay.h"
#include "kernel/algo/SurfaceParameterMap.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInner = 0.15, kOuter = 0.4;

double Radius(double u, double v) { return std::hypot(u - 0.5, v - 0.5); }

// The faces of an n x n grid of the unit square whose centres lie in the
// ring kInner < r < kOuter, with only the vertices they use.
std::unique_ptr<ReMesh> Ring(int n)
{
    std::unique_ptr<ReMesh> grid(uvtest::ScanOf(*uvtest::Flat(), n, 0.0));
    auto ring = std::make_unique<ReMesh>();
    std::map<int, int> index;
    std::vector<std::array<int, 3>> faces;
    for (int f = 0; f < grid->GetNumOfFaces(); ++f) {
        const int* id = grid->GetFaceAt(f).m_nVertexID;
        double cu = 0, cv = 0;
        for (int k = 0; k < 3; ++k) cu += grid->GetVertexAt(id[k]).X() / 3.0, cv += grid->GetVertexAt(id[k]).Y() / 3.0;
        if (Radius(cu, cv) <= kInner || Radius(cu, cv) >= kOuter) continue;
        std::array<int, 3> face{};
        for (int k = 0; k < 3; ++k) {
            auto [it, fresh] = index.try_emplace(id[k], int(index.size()));
            face[k] = it->second;
        }
        faces.push_back(face);
    }
    ring->SetVertexArraySize(int(index.size()));
    for (const auto& [old, now] : index) {
        ReVertex v = grid->GetVertexAt(old);
        v.m_nID = now;
        ring->SetVertexAt(now, v);
    }
    for (const auto& f : faces) ring->AddFace(f[0], f[1], f[2]);
    return ring;
}

bool InKept(const UVMapDisplayResult& r, double u, double v)
{
    for (std::size_t t = 0; t < r.triangles.size(); ++t) {
        if (r.excluded[t]) continue;
        const auto& a = r.uv[std::size_t(r.triangles[t][0])];
        const auto& b = r.uv[std::size_t(r.triangles[t][1])];
        const auto& c = r.uv[std::size_t(r.triangles[t][2])];
        const double d1 = (b[0] - a[0]) * (v - a[1]) - (b[1] - a[1]) * (u - a[0]);
        const double d2 = (c[0] - b[0]) * (v - b[1]) - (c[1] - b[1]) * (u - b[0]);
        const double d3 = (a[0] - c[0]) * (v - c[1]) - (a[1] - c[1]) * (u - c[0]);
        if ((d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0)) return true;
    }
    return false;
}

}  // namespace

TEST(UVMapDisplay, RingIsDrawnOverItsOwnAreaWithItsVerticesBands)
{
    auto surface = uvtest::Flat();
    for (const int n : {60, 240}) {  // a coarse region, and one denser than the thinning grid
        SCOPED_TRACE(n);
        std::unique_ptr<ReMesh> ring = Ring(n);
        const UVParameterMapResult map = BuildVertexParameterMap(*surface, *ring);
        ASSERT_TRUE(map.IsDone()) << map.reason;
        std::vector<int> bands(map.unit.size());
        for (std::size_t i = 0; i < bands.size(); ++i) bands[i] = int(i % 28);
        const UVMapDisplayResult r = BuildParameterMapDisplay(*surface, *ring, map, bands);
        ASSERT_TRUE(r.IsDone()) << r.reason;

        // The kept triangles cover the ring's area.
        double kept = 0;
        for (std::size_t t = 0; t < r.triangles.size(); ++t) {
            if (r.excluded[t]) continue;
            const auto& a = r.uv[std::size_t(r.triangles[t][0])];
            const auto& b = r.uv[std::size_t(r.triangles[t][1])];
            const auto& c = r.uv[std::size_t(r.triangles[t][2])];
            kept += 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
        }
        const double area = kPi * (kOuter * kOuter - kInner * kInner);
        EXPECT_NEAR(kept, area, 0.04 * area);
        // Points well inside the ring are drawn; points in the hole and
        // outside are not.
        int inside = 0, insideDrawn = 0, outside = 0, outsideDrawn = 0;
        for (int i = 0; i <= 100; ++i)
            for (int j = 0; j <= 100; ++j) {
                const double u = (i + 0.37) / 101.0, v = (j + 0.61) / 101.0, d = Radius(u, v);
                if (d > kInner + 0.03 && d < kOuter - 0.03) ++inside, insideDrawn += InKept(r, u, v);
                if (d < kInner - 0.04 || d > kOuter + 0.04) ++outside, outsideDrawn += InKept(r, u, v);
            }
        EXPECT_EQ(insideDrawn, inside);
        EXPECT_EQ(outsideDrawn, 0) << "of " << outside;
        // Region points lie on the surface at their own parameters, in their
        // own vertex's band; the hole and the corners are surface samples
        // without a band.
        int surfaceSamples = 0;
        for (std::size_t p = 0; p < r.uv.size(); ++p) {
            EXPECT_NEAR(r.point[p].X(), r.uv[p][0], 1e-9);
            EXPECT_NEAR(r.point[p].Y(), r.uv[p][1], 1e-9);
            if (r.kind[p] == UVMapDisplayResult::Vertex) {
                EXPECT_EQ(r.band[p], bands[std::size_t(r.vertex[p])]);
            }
            if (r.kind[p] == UVMapDisplayResult::Surface) {
                ++surfaceSamples;
                EXPECT_EQ(r.band[p], 28);
                const double d = Radius(r.uv[p][0], r.uv[p][1]);
                EXPECT_TRUE(d < kInner + 0.03 || d > kOuter - 0.03) << r.uv[p][0] << " " << r.uv[p][1];
            }
        }
        EXPECT_GT(surfaceSamples, 0);
        // Two boundary loops, each going round its circle.
        ASSERT_EQ(r.loops.size(), 2u);
        for (const auto& loop : r.loops) {
            double lo = 1, hi = 0;
            for (const auto& p : loop) lo = std::min(lo, Radius(p.X(), p.Y())), hi = std::max(hi, Radius(p.X(), p.Y()));
            EXPECT_TRUE(std::abs(lo - kInner) < 0.02 || std::abs(hi - kOuter) < 0.02) << lo << " " << hi;
        }
        // Thinned to about one point per cell of the 81 x 81 grid.
        if (n == 240) {
            EXPECT_GT(ring->GetNumOfVertices(), 2 * 81 * 81 * area);
            EXPECT_LT(double(r.uv.size()), 1.5 * 81 * 81 * area + 400);
        }
    }
}

TEST(UVMapDisplay, RefusesAMapThatDoesNotBelongToTheRegion)
{
    auto surface = uvtest::Flat();
    std::unique_ptr<ReMesh> ring = Ring(30);
    const UVMapDisplayResult r = BuildParameterMapDisplay(*surface, *ring, UVParameterMapResult{}, {});
    EXPECT_TRUE(r.IsRefused());
    EXPECT_FALSE(r.reason.empty());
}
