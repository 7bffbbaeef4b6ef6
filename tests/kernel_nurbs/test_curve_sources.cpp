// Parallel sections of meshes and clouds, mesh border loops, and fitted
// curves checked against their points by an independent dense sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "NurbsShapes.h"
#include "kernel/ReCurve.h"
#include "kernel/algo/ReCurveFairFitting.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/CurveFairFitting.h"
#include "kernel/algo/CurvePieces.h"
#include "kernel/algo/CurveSources.h"
#include "kernel/algo/NearestOnPolylines.h"
#include "kernel/algo/PlaneSection.h"

using namespace nurbs_test;

namespace {

// Flat ring between radii r0 and r1 in z = 0: a disc with a hole.
void AnnulusMesh(ReMesh& m, int rings, int segs, double r0, double r1)
{
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<int, 3>> tris;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double r = r0 + (r1 - r0) * i / rings, a = 2 * kPi * j / segs;
            pts.push_back({r * std::cos(a), r * std::sin(a), 0.0});
        }
    const auto id = [segs](int i, int j) { return i * segs + (j % segs); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    FillMesh(m, pts, tris);
}

double PolylineLength(const std::vector<RePoint<double>>& p)
{
    double len = 0;
    for (std::size_t i = 1; i < p.size(); ++i)
        len += p[i].DistanceToPoint(p[i - 1]);
    return len;
}

// Largest distance from the points to the curve, from a dense sampling of
// the curve refined around each point's nearest sample.
double MaxDistanceToCurve(const ReBCurve& c, const std::vector<RePoint<double>>& pts)
{
    const int n = 20000;
    std::vector<RePoint<double>> samples(n + 1);
    for (int i = 0; i <= n; ++i)
        c.EvaluatePoint(double(i) / n, samples[static_cast<std::size_t>(i)]);
    double worst = 0;
    for (const auto& p : pts) {
        int best = 0;
        for (int i = 1; i <= n; ++i)
            if (samples[static_cast<std::size_t>(i)].SquareDistanceToPoint(p) <
                samples[static_cast<std::size_t>(best)].SquareDistanceToPoint(p))
                best = i;
        double lo = std::max(0, best - 1) / double(n), hi = std::min(n, best + 1) / double(n), d = 1e300;
        for (int k = 0; k <= 200; ++k) {
            RePoint<double> q;
            c.EvaluatePoint(lo + (hi - lo) * k / 200, q);
            d = std::min(d, q.DistanceToPoint(p));
        }
        worst = std::max(worst, d);
    }
    return worst;
}

// r has `planes` planes, and each cut alone (one thread) gives the curves r
// holds for it, in order, point for point; seen(k, alone) is told each
// plane's own cut.
template <typename Seen>
void ExpectEachPlaneCutAlone(const ReMesh& m, const ReParallelSectionResult& r, int planes, Seen seen)
{
    ASSERT_EQ(r.planes.size(), static_cast<std::size_t>(planes));
    std::size_t at = 0;
    for (std::size_t k = 0; k < r.planes.size(); ++k) {
        ReMeshSectionParams one;
        one.threads = 1;
        const ReMeshSectionResult alone = SectionMeshByPlane(m, r.planes[k], one);
        seen(static_cast<int>(k), alone);
        for (const ReSectionPolyline& pl : alone.polylines) {
            ASSERT_LT(at, r.curves.size()) << k;
            const ReSectionCurve& c = r.curves[at++];
            EXPECT_EQ(c.nPlane, static_cast<int>(k));
            EXPECT_EQ(c.bClosed, pl.bClosed) << k;
            EXPECT_EQ(c.points, pl.points) << k;
        }
    }
    EXPECT_EQ(at, r.curves.size());
}

}  // namespace

TEST(ParallelSections, SphereMeshGivesCirclesOfTheRightRadiusOnEveryPlane)
{
    ReMesh m;
    const double R = 10.0;
    const int rings = 48, segs = 96;
    SphereMesh(m, rings, segs, R);
    const double sag = R * (1 - std::cos(kPi / rings));
    ReParallelSectionParams p;
    const ReVector<double> n = ReVector<double>(1, 2, 2).Normalized();
    p.origin = RePoint<double>(0, 0, 0) + n * -7.5;
    p.direction = ReVector<double>(1, 2, 2) * 3.0;  // not unit: normalised
    p.dSpacing = 2.5;
    p.nPlanes = 8;  // the last at +10: beyond the sphere's reach by nothing but touching
    const ReParallelSectionResult r = SectionMeshByParallelPlanes(m, p);
    ASSERT_TRUE(r.IsDone());
    ASSERT_EQ(r.planes.size(), 8u);
    std::vector<int> perPlane(8, 0);
    for (const ReSectionCurve& c : r.curves) {
        ASSERT_GE(c.nPlane, 0);
        ++perPlane[static_cast<std::size_t>(c.nPlane)];
        const double off = -7.5 + 2.5 * c.nPlane;
        const RePoint<double> centre = RePoint<double>(0, 0, 0) + n * off;
        ASSERT_TRUE(c.bClosed);
        EXPECT_TRUE(c.points.front() == c.points.back());
        const double rOut = std::sqrt(R * R - off * off);
        const double rIn = std::sqrt(std::max(0.0, (R - sag) * (R - sag) - off * off));
        for (const auto& q : c.points) {
            EXPECT_NEAR(r.planes[static_cast<std::size_t>(c.nPlane)].SignedDistance(q), 0.0, 1e-5);
            EXPECT_LE(q.DistanceToPoint(centre), rOut + 1e-5);
            EXPECT_GE(q.DistanceToPoint(centre), rIn - 1e-5);
        }
    }
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(perPlane[static_cast<std::size_t>(k)], 1) << k;

    // Each plane's cut is the cut of the whole mesh by that plane alone, and
    // the bucketing looked at far fewer faces than eight full passes.
    for (int k = 0; k < 8; ++k) {
        const ReMeshSectionResult whole = SectionMeshByPlane(m, r.planes[static_cast<std::size_t>(k)]);
        std::size_t i = 0;
        for (const ReSectionCurve& c : r.curves)
            if (c.nPlane == k) {
                ASSERT_LT(i, whole.polylines.size());
                EXPECT_EQ(c.points, whole.polylines[i].points);
                ++i;
            }
        EXPECT_EQ(i, whole.polylines.size()) << k;
    }
    EXPECT_LT(r.nFacesTested, m.GetNumOfFaces());

    // One thread and four give the same curves.
    p.threads = 1;
    const auto one = SectionMeshByParallelPlanes(m, p);
    p.threads = 4;
    const auto four = SectionMeshByParallelPlanes(m, p);
    ASSERT_EQ(one.curves.size(), four.curves.size());
    for (std::size_t i = 0; i < one.curves.size(); ++i)
        EXPECT_EQ(one.curves[i].points, four.curves[i].points);
}

TEST(ParallelSections, EveryPlaneMatchesItsOwnSectionWhenPlanesRunThroughVertices)
{
    // A wavy open sheet on a unit grid: planes across x fall on vertex
    // columns every other plane, so corners lie exactly on planes, and the
    // cuts are open chains; a hole of deleted faces splits some of them.
    // The second sheet has faces turned against their neighbours (chains
    // walk some segments backwards) and fins on a few edges (three faces on
    // one edge break a chain).
    for (const bool defects : {false, true}) {
        ReMesh m;
        const int n = 24;
        std::vector<std::array<double, 3>> pts;
        std::vector<std::array<int, 3>> tris;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j)
                pts.push_back({double(i), double(j), std::sin(0.7 * i) * std::cos(0.4 * j)});
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int a = i * (n + 1) + j;
                tris.push_back({a, a + n + 1, a + n + 2});
                tris.push_back({a, a + n + 2, a + 1});
                if (defects && (i * n + j) % 7 == 3)
                    std::swap(tris.back()[1], tris.back()[2]);
                if (defects && (i * n + j) % 29 == 5) {
                    pts.push_back({i + 0.3, j + 0.6, 2.0});
                    tris.push_back({a, a + n + 2, static_cast<int>(pts.size()) - 1});
                }
            }
        FillMesh(m, pts, tris);
        for (int f = 0; f < m.GetNumOfFaces(); f += 37)
            m.GetFaceAt(f).SetDeleted(1);

        struct Family {
            ReVector<double> dir;
            RePoint<double> origin;
            double spacing;
            int planes;
        };
        const Family families[] = {
            {{1, 0, 0}, {-1, 0, 0}, 0.5, 54},         // through columns, from outside to outside
            {{-2, 0, 0}, {20, 0, 0}, 0.5, 30},        // the other way round, not unit
            {{1, 1, 0}, {0, 0, 0}, 0.5 * std::sqrt(2.0), 70},  // through diagonals
            {{0.3, 1, 0.2}, {0, 3, 0}, 0.37, 60},     // skew
        };
        for (const Family& fam : families) {
            ReParallelSectionParams p;
            p.direction = fam.dir;
            p.origin = fam.origin;
            p.dSpacing = fam.spacing;
            p.nPlanes = fam.planes;
            for (int threads : {1, 3}) {
                p.threads = threads;
                const ReParallelSectionResult r = SectionMeshByParallelPlanes(m, p);
                ASSERT_TRUE(r.IsDone());
                std::size_t total = 0;
                int breaks = 0;
                ExpectEachPlaneCutAlone(m, r, fam.planes, [&](int, const ReMeshSectionResult& whole) {
                    total += whole.polylines.size();
                    breaks += whole.nNonManifoldBreaks;
                });
                EXPECT_GT(total, std::size_t(fam.planes / 2));  // most planes cut the sheet
                EXPECT_EQ(breaks > 0, defects);
            }
        }
    }
}

TEST(ParallelSections, PlanesWhoseFacesLieScatteredOverAMeshOfManyBlocks)
{
    // A sphere of some 77 000 faces in shuffled order, a few of them turned:
    // the face pass works through blocks of faces, and every plane's cut
    // faces lie in all of them.  Each plane's curves are still the cut of
    // that plane alone, for one thread and several.
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<int, 3>> tris;
    SphereShape(160, 240, 5.0, {0, 0, 0}, pts, tris);
    std::mt19937 random(7);
    std::shuffle(tris.begin(), tris.end(), random);
    for (std::size_t f = 0; f < tris.size(); f += 11)
        std::swap(tris[f][1], tris[f][2]);
    ReMesh m;
    FillMesh(m, pts, tris);
    ASSERT_GT(m.GetNumOfFaces(), 70000);

    ReParallelSectionParams p;
    p.direction = ReVector<double>(0.3, -0.2, 1);
    p.origin = RePoint<double>(0, 0, 0) + p.direction.Normalized() * -4.6;
    p.dSpacing = 0.4;
    p.nPlanes = 24;
    for (int threads : {1, 4}) {
        p.threads = threads;
        const ReParallelSectionResult r = SectionMeshByParallelPlanes(m, p);
        ASSERT_TRUE(r.IsDone());
        ExpectEachPlaneCutAlone(m, r, p.nPlanes, [](int k, const ReMeshSectionResult& whole) {
            EXPECT_GT(whole.polylines.size(), 0u) << k;
        });
    }
}

TEST(ParallelSections, SpacingSignAndZeroAndRefusals)
{
    ReMesh m;
    SphereMesh(m, 24, 48, 5.0);
    ReParallelSectionParams p;
    p.origin = RePoint<double>(0, 0, 4);
    p.direction = ReVector<double>(0, 0, 1);
    p.dSpacing = -2.0;  // 4, 2, 0, -2, -4
    p.nPlanes = 5;
    auto r = SectionMeshByParallelPlanes(m, p);
    ASSERT_TRUE(r.IsDone());
    ASSERT_EQ(r.curves.size(), 5u);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(r.curves[static_cast<std::size_t>(k)].points[0][2], 4.0 - 2.0 * k, 1e-9);

    p.dSpacing = 0;  // every plane the same
    r = SectionMeshByParallelPlanes(m, p);
    ASSERT_EQ(r.curves.size(), 5u);
    EXPECT_EQ(r.curves[0].points, r.curves[4].points);

    struct Bad {
        ReVector<double> dir;
        int planes;
    };
    for (const Bad& b : {Bad{{0, 0, 0}, 3}, Bad{{0, 0, 1}, 0}, Bad{{0, 0, 1}, -2}, Bad{{0, 0, 1}, 200000}}) {
        p.direction = b.dir;
        p.nPlanes = b.planes;
        const auto bad = SectionMeshByParallelPlanes(m, p);
        EXPECT_FALSE(bad.IsDone());
        EXPECT_FALSE(bad.reason.empty());
        EXPECT_TRUE(bad.curves.empty());
        EXPECT_FALSE(bad.IsStopped());
    }

    // A stop asked for before or while cutting gives no curves.
    p.direction = ReVector<double>(0, 0, 1);
    p.nPlanes = 5;
    p.progress.RequestStop();
    const auto stopped = SectionMeshByParallelPlanes(m, p);
    EXPECT_FALSE(stopped.IsDone());
    EXPECT_TRUE(stopped.IsStopped());
    EXPECT_TRUE(stopped.curves.empty());
}

TEST(ParallelSections, CylinderCloudSlabsLieOnTheCircle)
{
    RePointCloud cloud;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> a(0, 2 * kPi), z(0, 20);
    const double R = 5.0;
    for (int i = 0; i < 60000; ++i) {
        const double t = a(rng);
        RePointCloudPoint q;
        q[0] = static_cast<float>(R * std::cos(t));
        q[1] = static_cast<float>(R * std::sin(t));
        q[2] = static_cast<float>(z(rng));
        cloud.AddPoint(q);
    }
    ReParallelSectionParams p;
    p.origin = RePoint<double>(0, 0, 2);
    p.direction = ReVector<double>(0, 0, 1);
    p.dSpacing = 4;
    p.nPlanes = 6;  // 2, 6, 10, 14, 18, 22 (the last above the cloud)
    EXPECT_FALSE(SectionCloudByParallelPlanes(cloud, p).IsDone());  // no thickness
    p.dThickness = 0.2;
    const auto r = SectionCloudByParallelPlanes(cloud, p);
    ASSERT_TRUE(r.IsDone());
    std::vector<std::size_t> perPlane(6, 0);
    for (const ReSectionCurve& c : r.curves) {
        perPlane[static_cast<std::size_t>(c.nPlane)] += c.points.size();
        for (const auto& q : c.points) {
            EXPECT_NEAR(q[2], 2.0 + 4.0 * c.nPlane, 1e-9);
            // Cell means of points on the circle fall just inside it.
            const double rho = std::hypot(q[0], q[1]);
            EXPECT_LE(rho, R + 1e-4);
            EXPECT_GE(rho, R - 0.05);
        }
    }
    for (int k = 0; k < 5; ++k)
        EXPECT_GT(perPlane[static_cast<std::size_t>(k)], 20u) << k;
    EXPECT_EQ(perPlane[5], 0u);
}

TEST(BorderCurves, DiscWithHoleGivesTwoClosedLoopsOfTheRightLength)
{
    ReMesh m;
    const double r0 = 2.0, r1 = 5.0;
    AnnulusMesh(m, 6, 128, r0, r1);
    const ReBorderCurvesResult r = FindMeshBorderCurves(m);
    ASSERT_TRUE(r.IsDone());
    ASSERT_EQ(r.curves.size(), 2u);
    std::vector<double> lengths;
    for (const ReSectionCurve& c : r.curves) {
        EXPECT_TRUE(c.bClosed);
        EXPECT_TRUE(c.points.front() == c.points.back());
        EXPECT_EQ(c.points.size(), 129u);
        lengths.push_back(PolylineLength(c.points));
    }
    std::sort(lengths.begin(), lengths.end());
    EXPECT_NEAR(lengths[0], 2 * kPi * r0, 0.01 * 2 * kPi * r0);
    EXPECT_NEAR(lengths[1], 2 * kPi * r1, 0.01 * 2 * kPi * r1);

    ReMesh sphere;  // closed: no borders
    SphereMesh(sphere, 12, 24, 1.0);
    const auto none = FindMeshBorderCurves(sphere);
    EXPECT_TRUE(none.IsDone());
    EXPECT_TRUE(none.curves.empty());
}

TEST(SectionFitting, FittedCurvesStayWithinTheToleranceOfTheirPoints)
{
    ReMesh m;
    SphereMesh(m, 40, 80, 10.0);
    ReParallelSectionParams p;
    p.origin = RePoint<double>(0, 0, -6);
    p.direction = ReVector<double>(0.2, 0.1, 1);
    p.dSpacing = 6;
    p.nPlanes = 3;
    const auto sections = SectionMeshByParallelPlanes(m, p);
    ASSERT_EQ(sections.curves.size(), 3u);
    // An open piece too: half of the first cut.
    std::vector<std::pair<std::vector<RePoint<double>>, bool>> lines;
    for (const auto& c : sections.curves)
        lines.push_back({c.points, true});
    lines.push_back({std::vector<RePoint<double>>(sections.curves[0].points.begin(),
                                                  sections.curves[0].points.begin() + 40),
                     false});
    for (double tol : {0.02, 0.005}) {
        for (const auto& [pts, closed] : lines) {
            ReScanLine line;
            line.SetPoints(closed ? std::vector<RePoint<double>>(pts.begin(), pts.end() - 1) : pts);
            if (closed)
                line.MakeClosed();
            const std::vector<int> fixed = closed ? std::vector<int>{} : std::vector<int>{0, line.GetNumOfPoints() - 1};
            double reported = -1;
            std::unique_ptr<ReBCurve> c(
                ReCurveFairFitting::s_FitCubicSplineOld(line, fixed, {}, {}, {}, {}, 500, tol, 3, 0.2, &reported));
            ASSERT_TRUE(c);
            EXPECT_EQ(c->GetDegree(), 3);
            const double measured = MaxDistanceToCurve(*c, pts);
            EXPECT_LE(measured, tol * 1.001) << "tolerance " << tol << " closed " << closed;
            if (!closed) {
                RePoint<double> a, b;
                c->EvaluatePoint(0, a);
                c->EvaluatePoint(1, b);
                EXPECT_LT(a.DistanceToPoint(pts.front()), 1e-9);
                EXPECT_LT(b.DistanceToPoint(pts.back()), 1e-9);
            }
        }
    }
}

TEST(CurvePieces, PieceFollowsTheCurveAndClosestPointFindsTheFoot)
{
    // A fitted wavy open curve and a periodic closed one.
    std::vector<RePoint<double>> open, ring;
    for (int i = 0; i <= 60; ++i)
        open.emplace_back(i * 0.2, std::sin(i * 0.2), 0.1 * i);
    for (int i = 0; i < 50; ++i)
        ring.emplace_back(3 * std::cos(2 * kPi * i / 50), 2 * std::sin(2 * kPi * i / 50), 0.0);
    ReCurveFitParams closedFit;
    closedFit.bClosed = true;
    for (const auto& [pts, params] : {std::pair{open, ReCurveFitParams{}}, std::pair{ring, closedFit}}) {
        const ReCurveFitResult fit = FitFairCurve(pts, params);
        ASSERT_TRUE(fit.pCurve);
        const ReBCurve& c = *fit.pCurve;
        double a = 0, b = 0;
        ASSERT_TRUE(c.GetParameterRange(a, b));
        const double t0 = a + 0.23 * (b - a), t1 = a + 0.81 * (b - a);
        const auto piece = ExtractCurvePiece(c, t0, t1);
        ASSERT_TRUE(piece);
        for (int i = 0; i <= 40; ++i) {
            RePoint<double> p, q;
            ASSERT_TRUE(piece->EvaluatePoint(i / 40.0, p));
            ASSERT_TRUE(c.EvaluatePoint(t0 + (t1 - t0) * i / 40.0, q));
            EXPECT_LT(p.DistanceToPoint(q), 1e-9) << i;
        }
        EXPECT_FALSE(ExtractCurvePiece(c, t1, t0));
        // A point off the curve along the normal plane finds its foot.
        RePoint<double> on;
        ReVector<double> tan;
        const double tm = a + 0.57 * (b - a);
        c.EvaluatePointAndTangent(tm, on, tan);
        ReVector<double> off = tan.Cross(ReVector<double>(0.3, -0.2, 1)).Normalized();
        const ReCurveFoot foot = ClosestPointOnCurve(c, on + off * 0.05);
        ASSERT_TRUE(foot.bFound);
        EXPECT_LT(foot.point.DistanceToPoint(on), 1e-5);
        EXPECT_NEAR(foot.dDistance, 0.05, 1e-6);
    }
}

TEST(NearestOnPolylines, AgreesWithScanningEveryLineToTheLastBit)
{
    // Loops and open chains, flat (like a section) and spread in space, with
    // repeated points and a one-point line; queries scattered, on the lines,
    // at vertices, and at the centre of a regular polygon (every vertex and
    // edge equally far: ties everywhere).
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const bool flat : {true, false}) {
        std::vector<std::vector<RePoint<double>>> lines;
        std::vector<RePoint<double>> polygon;
        for (int k = 0; k <= 12; ++k)  // closed: repeats its first point
            polygon.emplace_back(std::cos(kPi * k / 6), std::sin(kPi * k / 6), 0.0);
        lines.push_back(polygon);
        lines.push_back(polygon);  // the same loop again: ties between lines
        for (int l = 0; l < 6; ++l) {
            std::vector<RePoint<double>> line;
            RePoint<double> at(3 * u(rng), 3 * u(rng), flat ? 0.0 : u(rng));
            for (int i = 0; i < 200; ++i) {
                line.push_back(at);
                if (i % 37 == 5)
                    line.push_back(at);  // a zero-length segment
                at = at + ReVector<double>(0.1 * u(rng), 0.1 * u(rng), flat ? 0.0 : 0.1 * u(rng));
            }
            if (l % 2 == 0)
                line.push_back(line.front());
            lines.push_back(std::move(line));
        }
        lines.push_back({RePoint<double>(0.5, 0.5, 0.0)});
        lines.emplace_back();
        // Two lines equally far from (10, 0, 0), and a U whose arms are
        // equally far from (20, 0, 0): the first line, the first segment.
        lines.push_back({RePoint<double>(9, 1, 0), RePoint<double>(11, 1, 0)});
        lines.push_back({RePoint<double>(9, -1, 0), RePoint<double>(11, -1, 0)});
        lines.push_back({RePoint<double>(19, 1, 0), RePoint<double>(21, 1, 0), RePoint<double>(21, -1, 0),
                         RePoint<double>(19, -1, 0)});

        std::vector<RePoint<double>> queries = {RePoint<double>(10, 0, 0), RePoint<double>(20, 0, 0),
                                                RePoint<double>(0, 0, 0), RePoint<double>(0, 0, 0.5),
                                                RePoint<double>(40, -30, 2)};
        for (int i = 0; i < 3000; ++i)
            queries.emplace_back(4 * u(rng), 4 * u(rng), flat ? 0.05 * u(rng) : u(rng));
        for (const auto& line : lines)
            for (std::size_t i = 0; i + 1 < line.size(); i += 17) {
                queries.push_back(line[i]);
                queries.push_back(line[i] + (line[i + 1] - line[i]) * 0.5);
            }

        for (int threads : {1, 3}) {
            ReNearestOnPolylinesParams params;
            params.threads = threads;
            const ReNearestOnPolylinesResult r = FindNearestOnPolylines(lines, queries, params);
            ASSERT_EQ(r.distances.size(), queries.size());
            EXPECT_EQ(r.distances[0], 1.0);
            EXPECT_EQ(r.nearest[0][1], 1.0);
            EXPECT_EQ(r.nearest[1][1], 1.0);
            for (std::size_t q = 0; q < queries.size(); ++q) {
                double best = 1e16;
                RePoint<double> nearest = queries[q];
                for (const auto& pts : lines) {
                    if (pts.size() < 2)
                        continue;
                    ReScanLine line;
                    for (const auto& p : pts)
                        line.AddPoint(p);
                    RePoint<double> at;
                    const double d = line.GetClosestPointOnScanLine(queries[q], at);
                    if (d < best) {
                        best = d;
                        nearest = at;
                    }
                }
                ASSERT_EQ(r.distances[q], best) << q;
                ASSERT_EQ(r.nearest[q][0], nearest[0]) << q;
                ASSERT_EQ(r.nearest[q][1], nearest[1]) << q;
                ASSERT_EQ(r.nearest[q][2], nearest[2]) << q;
            }
        }
    }
    // No line of two points: nothing is near.
    const auto none = FindNearestOnPolylines({{RePoint<double>(1, 2, 3)}}, {RePoint<double>(0, 0, 0)});
    EXPECT_EQ(none.distances[0], 1e16);
}
