// Network curves laid on a generated surface and scan: crossings and the
// points between them, scan points within the tolerance, surface points
// where the scan is missing or too far, and a dragged curve rebuilt.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "tests/support/UVTestShapes.h"
#include "kernel/algo/TriangleTree.h"
#include "kernel/algo/ReSurfaceFitting.h"
#include "surface/uvNetwork.h"
#include "kernel/algo/SurfaceParameterMap.h"

namespace {

RePoint<double> At(const std::vector<double>& list, std::size_t k)
{
    return RePoint<double>(list[3 * k], list[3 * k + 1], list[3 * k + 2]);
}

double Dist(const RePoint<double>& a, const RePoint<double>& b)
{
    return std::sqrt((a.X() - b.X()) * (a.X() - b.X()) + (a.Y() - b.Y()) * (a.Y() - b.Y()) + (a.Z() - b.Z()) * (a.Z() - b.Z()));
}

}  // namespace

// A 2 x 2 network on a flat square: four crossings and a point every 0.05
// between them along each U curve; the scan 0.001 above the surface is
// taken within a tolerance of 0.01 and left for the surface with 0.
TEST(UVNetworkCurves, CrossingsAndStepsOnFlatSquare)
{
    auto surface = uvtest::Flat();
    for (const double tol : {0.01, 0.0}) {
        UVSurfaceFitting e;
        e.SetSurface(surface.get());
        e.SetMesh(uvtest::ScanOf(*surface, 10, 0.001));
        e.SetTolerance(tol);
        int nu = 2, nv = 2;
        ASSERT_TRUE(e.CreateIsoNetwork(nu, nv, false));
        const SurfaceFitRecord& n = e.Network();
        ASSERT_EQ(n.pointsU.size(), 2u);
        ASSERT_EQ(n.pointsV.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(n.pointsU[i].size(), 3u * 21) << "crossing, 19 steps, crossing";
            ASSERT_EQ(n.pointsV[i].size(), 3u * 2) << "crossings only";
            for (std::size_t k = 0; k < 21; ++k) {
                const RePoint<double> p = At(n.pointsU[i], k);
                EXPECT_NEAR(p.X(), double(i), 1e-6);
                EXPECT_NEAR(p.Y(), 0.05 * double(k), 1e-6);
                EXPECT_NEAR(p.Z(), tol > 0 ? 0.001 : 0.0, 1e-7);
            }
        }
        // The curve runs through its first and last point.
        ReBCurve* c = n.Curve(UVFamily::U, n.orderU[1]);
        ASSERT_NE(c, nullptr);
        RePoint<double> p;
        ASSERT_TRUE(c->EvaluatePoint(c->m_Knots.front(), p));
        EXPECT_LT(Dist(p, At(n.pointsU[1], 0)), 1e-9);
        ASSERT_TRUE(c->EvaluatePoint(c->m_Knots.back(), p));
        EXPECT_LT(Dist(p, At(n.pointsU[1], 20)), 1e-9);
    }
}

// The points between two crossings, in order from the first to the second
// whichever way the segment runs; crossings 0.075 apart have none between.
TEST(UVNetworkCurves, SegmentPointsRunFromStartToEnd)
{
    auto surface = uvtest::Flat();
    UVSurfaceFitting e;
    e.SetSurface(surface.get());
    e.SetMesh(uvtest::ScanOf(*surface, 8, 0.0));
    std::vector<UVNetworkPoint> fwd, back, near;
    ASSERT_TRUE(e.SampleParameterSegment(0.1, 0.3, 0.9, 0.2, fwd));
    ASSERT_TRUE(e.SampleParameterSegment(0.9, 0.2, 0.1, 0.3, back));
    ASSERT_EQ(fwd.size(), 15u);  // 0.15 .. 0.85
    ASSERT_EQ(back.size(), fwd.size());
    for (std::size_t k = 0; k < fwd.size(); ++k) {
        EXPECT_NEAR(fwd[k].point.X(), 0.15 + 0.05 * double(k), 1e-9);
        EXPECT_NEAR(back[k].point.X(), 0.85 - 0.05 * double(k), 1e-9);
        EXPECT_NEAR(fwd[k].point.Y(), 0.3 - 0.1 * (fwd[k].point.X() - 0.1) / 0.8, 1e-9);
    }
    ASSERT_TRUE(e.SampleParameterSegment(0.2, 0.5, 0.2, 0.575, near));
    EXPECT_TRUE(near.empty());
}

// On a wavy surface with an uneven scan a little off it: a point taken on
// the scan lies on the scan and on the surface's normal line; where the
// scan does not reach, the surface point is taken and flagged.
TEST(UVNetworkCurves, ScanPointsOnNormalLineAndSurfaceWhereScanMissing)
{
    auto surface = uvtest::Wavy();
    ReMesh* scan = uvtest::ScanOf(*surface, 30, 0.003, 0.004);
    // Cut the scan off beyond u = 0.6 (its faces there deleted).
    for (int f = 0; f < scan->GetNumOfFaces(); ++f) {
        const int* id = scan->GetFaceAt(f).m_nVertexID;
        if (scan->GetVertexAt(id[0]).X() > 0.6f || scan->GetVertexAt(id[1]).X() > 0.6f || scan->GetVertexAt(id[2]).X() > 0.6f)
            scan->GetFaceAt(f).SetDeleted(1);
    }
    const ReTriangleTree tree(*scan);
    UVSurfaceFitting e;
    e.SetSurface(surface.get());
    e.SetMesh(scan);
    e.SetTolerance(0.02);
    int onScan = 0, onSurface = 0;
    for (int i = 1; i < 20; ++i)
        for (int j = 1; j < 20; ++j) {
            const double u = i / 20.0, v = j / 20.0;
            UVNetworkPoint p;
            ASSERT_TRUE(e.PointAt(u, v, p));
            RePoint<double> s;
            ReVector<double> n, su, sv;
            ASSERT_TRUE(surface->EvaluatePntAndNormalAndDerivatives(u, v, s, n, su, sv));
            EXPECT_EQ(p.point.TestFlag(0x10) != 0, p.bOnSurface);
            if (p.bOnSurface) {
                ++onSurface;
                EXPECT_LT(Dist(p.point, s), 1e-12);
                EXPECT_GT(u, 0.55);  // only where the scan is missing
                continue;
            }
            ++onScan;
            const double q[3] = {p.point.X(), p.point.Y(), p.point.Z()};
            EXPECT_LT(tree.Closest(q).dDistance, 1e-9);  // on the scan
            const double d[3] = {p.point.X() - s.X(), p.point.Y() - s.Y(), p.point.Z() - s.Z()};
            const double cross[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
            EXPECT_LT(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), 1e-9);  // on the normal line
            EXPECT_LE(Dist(p.point, s), 0.02);
        }
    EXPECT_GT(onScan, 150);
    EXPECT_GT(onSurface, 40);
}

// A dragged curve is rebuilt through its new crossings on the surface; a
// refused drag leaves the curve object as it was.
TEST(UVNetworkCurves, DraggedCurveRebuiltOnSurface)
{
    auto surface = uvtest::Wavy();
    UVSurfaceFitting e;
    e.SetSurface(surface.get());
    e.SetMesh(uvtest::ScanOf(*surface, 16, 0.001));
    e.SetTolerance(0.01);
    int nu = 5, nv = 4;
    ASSERT_TRUE(e.CreateIsoNetwork(nu, nv, false));
    ASSERT_NE(e.SelectCurve(2), nullptr);
    ASSERT_TRUE(e.MoveSelectedCurve(0.5, 0.3, 0.58, 0.7));
    const ReBCurve* c = e.Network().Curve(UVFamily::U, e.Network().orderU[2]);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->IsSelected());
    RePoint<double> a, b;
    ASSERT_TRUE(c->EvaluatePoint(c->m_Knots.back(), a));
    ASSERT_TRUE(surface->EvaluatePoint(0.58, 1.0, b));
    EXPECT_LT(Dist(a, b), 1e-9);
    EXPECT_FALSE(e.MoveSelectedCurve(0.58, 0.3, 0.9, 0.3));
    EXPECT_EQ(e.Network().Curve(UVFamily::U, e.Network().orderU[2]), c);
}

// A U-shaped region of a known height field, fitted free-form as the
// extraction page fits it: its projection leaves a third of its rectangle
// empty, yet the surface's square must be the region, so that every point
// of the regular network lies on the region (within the fit's reach of a
// scan triangle, by a search over all of them) and on the true surface; the
// parameter map over the fitted surface does not fold.
TEST(UVNetworkCurves, NetworkOfARegionWithEmptyCornersStaysOnTheRegion)
{
    const auto height = [](double x, double y) { return 0.25 * std::sin(3.0 * x) * std::cos(2.0 * y) + 0.2 * y * y; };
    const int n = 40;
    const auto inNotch = [&](int i, int j) {  // cell (i, j) in the U's gap
        const double x = (i + 0.5) / n, y = (j + 0.5) / n;
        return x > 0.3 && x < 0.7 && y > 0.35;
    };
    auto* scan = new ReMesh;
    std::vector<int> id((n + 1) * (n + 1), -1);
    int nv = 0;
    const auto vertex = [&](int i, int j) {
        int& k = id[j * (n + 1) + i];
        if (k < 0) k = nv++;
        return k;
    };
    std::vector<std::array<int, 3>> faces;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (inNotch(i, j)) continue;
            faces.push_back({vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1)});
            faces.push_back({vertex(i, j), vertex(i + 1, j + 1), vertex(i, j + 1)});
        }
    scan->SetVertexArraySize(nv);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const int k = id[j * (n + 1) + i];
            if (k < 0) continue;
            const double x = double(i) / n, y = double(j) / n;
            ReVertex v(float(x), float(y), float(height(x, y)));
            v.m_nID = k;
            scan->SetVertexAt(k, v);
        }
    scan->SetFaceArraySize(static_cast<int>(faces.size()));
    for (std::size_t f = 0; f < faces.size(); ++f) {
        ReTriangle t;
        t.m_nID = static_cast<int>(f);
        t.SetThreeVerticesID(faces[f][0], faces[f][1], faces[f][2]);
        scan->SetFaceAt(static_cast<int>(f), t);
    }
    scan->ReCalculateFaceNormal();

    double mean = 0, max = 0;
    std::unique_ptr<ReBSurface> surface(ReSurfaceFitting::s_FitSurfaceForMesh(scan, 0.001, 0.3, mean, max, true, false));
    ASSERT_TRUE(surface);
    EXPECT_LT(max, 0.005);

    const UVParameterMapResult map = BuildVertexParameterMap(*surface, *scan);
    ASSERT_TRUE(map.IsDone()) << map.reason;
    EXPECT_EQ(map.nFolded, 0);

    UVSurfaceFitting e;
    e.SetSurface(surface.get());
    e.SetMesh(scan);
    e.SetTolerance(0.001);
    int nU = 4, nV = 4;
    ASSERT_TRUE(e.CreateIsoNetwork(nU, nV, false));
    std::size_t points = 0;
    double worstOff = 0, worstHeight = 0;
    for (const auto* lists : {&e.Network().pointsU, &e.Network().pointsV})
        for (const std::vector<double>& list : *lists)
            for (std::size_t k = 0; 3 * k + 2 < list.size(); ++k) {
                const RePoint<double> p = At(list, k);
                ++points;
                double best = std::numeric_limits<double>::infinity();
                const double q[3] = {p.X(), p.Y(), p.Z()};
                for (const auto& f : faces) {
                    double c[3][3];
                    for (int m = 0; m < 3; ++m) {
                        const ReVertex& v = scan->GetVertexAt(f[static_cast<std::size_t>(m)]);
                        c[m][0] = v.X(), c[m][1] = v.Y(), c[m][2] = v.Z();
                    }
                    best = std::min(best, ReClosestOnTriangle(q, c[0], c[1], c[2]).dDistance);
                }
                worstOff = std::max(worstOff, best);
                worstHeight = std::max(worstHeight, std::abs(p.Z() - height(p.X(), p.Y())));
            }
    EXPECT_GT(points, 60u);
    EXPECT_LT(worstOff, 0.005) << "a network point lies off the region";
    EXPECT_LT(worstHeight, 0.005);
}
