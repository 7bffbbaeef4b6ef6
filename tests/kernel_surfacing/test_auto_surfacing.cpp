// Automatic surfacing on generated shapes whose sharp edges are known:
// feature regions along the sharp edges, four-sided patches sharing their
// borders, surfaces within the tolerance that meet along the borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "SurfacingShapes.h"
#include "kernel/algo/AutoSurfacing.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"
#include "kernel/ReSurface.h"
#include "../../kernel/algo/StoppableLDLT.h"

namespace {

struct Shape {
    const char* name;
    surfshapes::Stack stack;
    int regions;  // pieces between the sharp rims
};

std::vector<Shape> Shapes()
{
    return {{"rounded box", surfshapes::RoundedBox(160, 8, 12), 3},
            {"chamfered cylinder", surfshapes::ChamferedCylinder(96, 6, 10, 4), 4}};
}

std::unique_ptr<ReHEMesh> HalfEdgeOf(const surfshapes::Stack& s, double noise = 0.0)
{
    ReMesh m;
    surfshapes::ToReMesh(s, m, noise);
    auto r = ConvertMeshToHalfEdge(m);
    EXPECT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    return std::move(r.mesh);
}

double Length(const ReHEMesh& m, int a, int b)
{
    return m.GetVertex(a).GetPoint().DistanceToPoint(m.GetVertex(b).GetPoint());
}

// Share of the sharp edges' length on region borders, and share of the
// region borders' length on sharp edges.
std::pair<double, double> FeatureCoverage(const ReHEMesh& m, const surfshapes::Stack& s, const std::vector<int>& region)
{
    double sharp = 0, sharpOnBorder = 0, border = 0, borderOnSharp = 0;
    for (int h = 0; h < m.GetNumOfHalfEdges(); ++h) {
        const int t = m.GetHalfEdge(h).m_nTwin;
        if (t < h) continue;  // each edge once (closed shapes: every edge has a twin)
        int a, b;
        m.get_two_vertices(h, a, b);
        const double len = Length(m, a, b);
        const bool isSharp = surfshapes::OnSharpRing(s, a, b);
        const bool isBorder = region[m.GetHalfEdge(h).m_nFace] != region[m.GetHalfEdge(t).m_nFace];
        sharp += isSharp ? len : 0;
        border += isBorder ? len : 0;
        sharpOnBorder += isSharp && isBorder ? len : 0;
        borderOnSharp += isSharp && isBorder ? len : 0;
    }
    return {sharpOnBorder / sharp, border > 0 ? borderOnSharp / border : 1.0};
}

TEST(FeatureRegions, FollowTheSharpEdgesAndNothingElse)
{
    for (const Shape& shape : Shapes()) {
        for (double noise : {0.0, 0.003}) {
            SCOPED_TRACE(std::string(shape.name) + " noise " + std::to_string(noise));
            const auto he = HalfEdgeOf(shape.stack, noise);
            FeatureRegionParams p;
            p.angle = 30.0;
            const FeatureRegionResult r = SegmentFeatureRegions(*he, p);
            ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
            EXPECT_EQ(r.regionCount, shape.regions);
            const auto [covered, onSharp] = FeatureCoverage(*he, shape.stack, r.faceRegion);
            EXPECT_GE(covered, 0.95);
            EXPECT_GE(onSharp, 0.999);  // no feature line across a smooth region
        }
    }
}

TEST(FeatureRegions, SameLabelsForAnyThreadCountAndCanonical)
{
    const auto he = HalfEdgeOf(surfshapes::ChamferedCylinder(), 0.003);
    FeatureRegionParams one, many;
    one.threads = 1;
    many.threads = 4;
    const auto a = SegmentFeatureRegions(*he, one), b = SegmentFeatureRegions(*he, many);
    EXPECT_EQ(a.faceRegion, b.faceRegion);
    // Canonical: labels appear in order of their first face.
    int next = 0;
    for (int l : a.faceRegion) {
        ASSERT_LE(l, next);
        if (l == next) ++next;
    }
}

// Patches of a layout: the face sets partition the regions, every patch is
// a disc with four corners (or reported), borders are shared edge for edge.
void CheckNetwork(const ReHEMesh& m, const PatchLayoutResult& L)
{
    ASSERT_EQ(L.status, ReAlgoStatus::Done) << L.reason;
    std::vector<int> seen(m.GetNumOfFaces(), 0);
    for (size_t p = 0; p < L.patches.size(); ++p)
        for (int f : L.patches[p].faces) {
            ++seen[f];
            EXPECT_EQ(L.facePatch[f], static_cast<int>(p));
        }
    for (int f = 0; f < m.GetNumOfFaces(); ++f) EXPECT_EQ(seen[f], 1);
    std::set<int> reported(L.reported.begin(), L.reported.end());
    for (size_t p = 0; p < L.patches.size(); ++p) {
        const SurfacePatch& P = L.patches[p];
        EXPECT_TRUE(P.fourSided || reported.count(static_cast<int>(p)));
        if (P.fourSided) {
            EXPECT_EQ(P.corners.size(), 4u);
        }
        // The border loop walks mesh edges whose two sides lie in different patches.
        for (size_t i = 0; i < P.border.size(); ++i) {
            const int a = P.border[i], b = P.border[(i + 1) % P.border.size()];
            int h = -1;
            for (int f : P.faces)
                for (int k = 0; k < 3; ++k) {
                    int x, y;
                    m.get_two_vertices(3 * f + k, x, y);
                    if (x == a && y == b) h = 3 * f + k;
                }
            ASSERT_GE(h, 0) << "border edge not in the patch";
            const int t = m.GetHalfEdge(h).m_nTwin;
            ASSERT_GE(t, 0);  // closed shapes: no open border
            EXPECT_NE(L.facePatch[m.GetHalfEdge(t).m_nFace], static_cast<int>(p));
        }
    }
    // The border lines cover every edge between two patches exactly once.
    std::map<std::pair<int, int>, int> onLines;
    for (const LabelBorder& b : L.borders.borders) {
        const size_t n = b.vertices.size();
        for (size_t i = 0; i + 1 < n + (b.closed ? 1 : 0); ++i) {
            const int x = b.vertices[i], y = b.vertices[(i + 1) % n];
            ++onLines[{std::min(x, y), std::max(x, y)}];
        }
    }
    for (int h = 0; h < m.GetNumOfHalfEdges(); ++h) {
        const int t = m.GetHalfEdge(h).m_nTwin;
        if (t < h) continue;
        int a, b;
        m.get_two_vertices(h, a, b);
        const bool between = L.facePatch[m.GetHalfEdge(h).m_nFace] != L.facePatch[m.GetHalfEdge(t).m_nFace];
        const auto it = onLines.find({std::min(a, b), std::max(a, b)});
        EXPECT_EQ(it == onLines.end() ? 0 : it->second, between ? 1 : 0);
    }
}

struct SurfacingRun {
    std::unique_ptr<ReHEMesh> mesh;
    FeatureRegionResult regions;
    PatchLayoutResult layout;
    PatchSurfaceResult surfaces;
};

SurfacingRun Surface(const surfshapes::Stack& s, double tolerance, double noise = 0.0, int threads = 0)
{
    SurfacingRun r;
    r.mesh = HalfEdgeOf(s, noise);
    FeatureRegionParams fp;
    fp.angle = 30.0;
    r.regions = SegmentFeatureRegions(*r.mesh, fp);
    r.layout = BuildPatchLayout(*r.mesh, r.regions.faceRegion);
    PatchSurfaceParams sp;
    sp.tolerance = tolerance;
    sp.threads = threads;
    r.surfaces = FitPatchSurfaces(*r.mesh, r.layout, sp);
    return r;
}

// The patch surfaces of a run on one thread whose progress answers "stop"
// at its stopAt-th ask (never for 0); `asked` gets how many asks it made.
PatchSurfaceResult FitStoppedAt(const SurfacingRun& run, double tolerance, int stopAt, int& asked)
{
    static int calls, stopAfter;
    calls = 0;
    stopAfter = stopAt > 0 ? stopAt : 1 << 30;
    PatchSurfaceParams sp;
    sp.tolerance = tolerance;
    sp.threads = 1;
    sp.progress = ReProgress([](int, const std::wstring&) { return ++calls >= stopAfter ? 0 : 1; });
    PatchSurfaceResult r = FitPatchSurfaces(*run.mesh, run.layout, sp);
    asked = calls;
    return r;
}

TEST(PatchLayout, FourSidedPatchesSharingTheirBorders)
{
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        const auto he = HalfEdgeOf(shape.stack);
        FeatureRegionParams fp;
        fp.angle = 30.0;
        const auto regions = SegmentFeatureRegions(*he, fp);
        const auto L = BuildPatchLayout(*he, regions.faceRegion);
        CheckNetwork(*he, L);
        EXPECT_TRUE(L.reported.empty());
        // Patches never straddle a feature line.
        for (const SurfacePatch& P : L.patches)
            for (int f : P.faces) EXPECT_EQ(regions.faceRegion[f], P.region);
    }
}

TEST(PatchLayout, SameLayoutForAnyThreadCount)
{
    const auto he = HalfEdgeOf(surfshapes::RoundedBox(), 0.003);
    const auto regions = SegmentFeatureRegions(*he);
    PatchLayoutParams one;
    one.threads = 1;
    const auto a = BuildPatchLayout(*he, regions.faceRegion, one);
    // Some charts are cut into patches from a centre (their path searches
    // run on several threads too).
    EXPECT_GT(static_cast<int>(a.patches.size()), a.chartCount);
    // Charts are cut on several threads at once, each face set by one.
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        PatchLayoutParams many;
        many.threads = threads;
        const auto b = BuildPatchLayout(*he, regions.faceRegion, many);
        EXPECT_EQ(a.chartCount, b.chartCount);
        EXPECT_EQ(a.facePatch, b.facePatch);
        ASSERT_EQ(a.patches.size(), b.patches.size());
        for (size_t p = 0; p < a.patches.size(); ++p) EXPECT_EQ(a.patches[p].corners, b.patches[p].corners);
    }
}

// Parameters of vertex v on patch p's surface.
bool ParamsOf(const SurfacingRun& r, int p, int v, double& u, double& w)
{
    const auto& verts = r.surfaces.vertices[p];
    const auto it = std::lower_bound(verts.begin(), verts.end(), v);
    if (it == verts.end() || *it != v) return false;
    const auto& uv = r.surfaces.params[p][it - verts.begin()];
    u = uv[0];
    w = uv[1];
    return std::isfinite(u) && std::isfinite(w);
}

// Whether the border line turns by more than 45 degrees at its vertex i
// (chords over three vertices each way, so that the zigzag of a line along
// mesh edges does not count): the shared border curve rounds such a kink and
// the surfaces on both sides are not asked to be tangent there.
bool Kink(const ReHEMesh& m, const LabelBorder& b, size_t i)
{
    const size_t n = b.vertices.size();
    const auto at = [&](long k) {
        if (b.closed) k = ((k % long(n)) + long(n)) % long(n);
        return m.GetVertex(b.vertices[std::clamp<long>(k, 0, long(n) - 1)]).GetPoint();
    };
    const RePoint<double> p = at(long(i)), a = at(long(i) - 3), c = at(long(i) + 3);
    double d1[3], d2[3], l1 = 0, l2 = 0, dot = 0;
    for (int k = 0; k < 3; ++k) {
        d1[k] = p[k] - a[k], d2[k] = c[k] - p[k];
        l1 += d1[k] * d1[k], l2 += d2[k] * d2[k], dot += d1[k] * d2[k];
    }
    if (l1 == 0 || l2 == 0) return false;
    return dot / std::sqrt(l1 * l2) < std::cos(45 * surfshapes::kPi / 180);
}

// Whether the border's vertex i or one next to it along the border is a
// corner of one of the two patches: a surface's normal at its corner is set
// by its two sides' tangents, so next to a corner the two surfaces are not
// asked to be tangent.
bool NextToCorner(const PatchLayoutResult& L, const LabelBorder& b, size_t i)
{
    const size_t n = b.vertices.size();
    for (long d = -1; d <= 1; ++d) {
        long k = long(i) + d;
        if (b.closed) k = (k + long(n)) % long(n);
        if (k < 0 || k >= long(n)) continue;
        for (int p : {b.left, b.right}) {
            const auto& c = L.patches[p].corners;
            if (std::find(c.begin(), c.end(), b.vertices[k]) != c.end()) return true;
        }
    }
    return false;
}

// Distance from x to the surfaces of the patches holding one of `near`
// (closest points started at that vertex's parameters).
double DistanceToBodyNear(const SurfacingRun& r, const RePoint<double>& x, std::initializer_list<int> near)
{
    double best = std::numeric_limits<double>::infinity();
    for (size_t p = 0; p < r.surfaces.surfaces.size(); ++p)
        for (int v : near) {
            double u0, v0;
            if (!r.surfaces.surfaces[p] || !ParamsOf(r, static_cast<int>(p), v, u0, v0)) continue;
            RePoint<double> foot;
            double u, w;
            if (r.surfaces.surfaces[p]->FindClosestPntOnSurf2(u0, v0, x, foot, u, w) == 1)
                best = std::min(best, foot.DistanceToPoint(x));
        }
    return best;
}

TEST(PatchSurfaces, WithinToleranceMeetingAlongBordersAndTangentAcrossSmoothOnes)
{
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        const double tol = 0.01;
        const SurfacingRun r = Surface(shape.stack, tol);
        ASSERT_EQ(r.surfaces.status, ReAlgoStatus::Done) << r.surfaces.reason;
        EXPECT_TRUE(r.surfaces.failed.empty());
        const ReHEMesh& m = *r.mesh;
        // Faces: vertices and face centres lie within the tolerance of the
        // body (closest points found independently, on the surfaces of the
        // patches that hold one of the face's vertices: a face along a
        // border may reach a little over it onto the neighbour).
        for (size_t p = 0; p < r.layout.patches.size(); ++p) {
            ASSERT_NE(r.surfaces.surfaces[p], nullptr);
            for (int f : r.layout.patches[p].faces) {
                int a, b, c;
                m.get_three_vertices(f, a, b, c);
                const RePoint<double> A = m.GetVertex(a).GetPoint(), B = m.GetVertex(b).GetPoint(),
                                      C = m.GetVertex(c).GetPoint();
                const RePoint<double> mid((A[0] + B[0] + C[0]) / 3, (A[1] + B[1] + C[1]) / 3, (A[2] + B[2] + C[2]) / 3);
                for (const RePoint<double>& x : {A, B, C, mid}) EXPECT_LE(DistanceToBodyNear(r, x, {a, b, c}), tol);
            }
        }
        // Borders: the two surfaces at a shared vertex meet within the
        // tolerance; on borders inside a region their normals agree within 5 degrees.
        double worstGap = 0, worstAngle = 0;
        for (const LabelBorder& b : r.layout.borders.borders) {
            if (b.left < 0 || b.right < 0) continue;
            const bool smooth = r.layout.patches[b.left].region == r.layout.patches[b.right].region;
            for (size_t i = 0; i < b.vertices.size(); ++i) {
                const int v = b.vertices[i];
                double ul, vl, ur, vr;
                ASSERT_TRUE(ParamsOf(r, b.left, v, ul, vl));
                ASSERT_TRUE(ParamsOf(r, b.right, v, ur, vr));
                RePoint<double> pl, pr;
                ReVector<double> nl, nr, su, sv;
                r.surfaces.surfaces[b.left]->EvaluatePntAndNormalAndDerivatives(ul, vl, pl, nl, su, sv);
                r.surfaces.surfaces[b.right]->EvaluatePntAndNormalAndDerivatives(ur, vr, pr, nr, su, sv);
                worstGap = std::max(worstGap, pl.DistanceToPoint(pr));
                const bool end = !b.closed && (i == 0 || i + 1 == b.vertices.size());
                if (smooth && !end && !Kink(m, b, i) && !NextToCorner(r.layout, b, i)) {
                    const double c = std::abs(nl.Dot(nr)) / (nl.Length() * nr.Length());
                    worstAngle = std::max(worstAngle, std::acos(std::min(1.0, c)) * 180 / surfshapes::kPi);
                }
            }
        }
        EXPECT_LE(worstGap, tol);
        EXPECT_LE(worstAngle, 5.0);
    }
}

// A wavy sheet with an open border, 60 x 40 squares over 6 x 4.
surfshapes::Stack WavySheet()
{
    surfshapes::Stack sheet;
    const int nx = 60, ny = 40;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double x = 6.0 * i / nx, y = 4.0 * j / ny;
            sheet.pts.push_back({x, y, 0.6 * std::sin(1.1 * x) * std::cos(0.9 * y) + 0.1 * x * y / 4});
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i;
            sheet.tris.push_back({a, a + 1, a + nx + 2});
            sheet.tris.push_back({a, a + nx + 2, a + nx + 1});
        }
    return sheet;
}

// A free-form open sheet (a smooth wave over a 6 x 4 rectangle): one
// region, no feature line, four-sided patches whose surfaces meet tangent
// to each other.
TEST(PatchSurfaces, FreeFormSheetWithOpenBorder)
{
    const double tol = 0.005;
    const SurfacingRun r = Surface(WavySheet(), tol);
    EXPECT_EQ(r.regions.regionCount, 1);
    ASSERT_EQ(r.layout.status, ReAlgoStatus::Done);
    EXPECT_TRUE(r.layout.reported.empty());
    EXPECT_GT(r.layout.patches.size(), 1u);  // the wave turns too far for one patch
    ASSERT_EQ(r.surfaces.status, ReAlgoStatus::Done);
    EXPECT_TRUE(r.surfaces.failed.empty());
    for (size_t p = 0; p < r.layout.patches.size(); ++p) EXPECT_LE(r.surfaces.maxDistance[p], tol / 2);
    double worstAngle = 0, worstGap = 0;
    for (const LabelBorder& b : r.layout.borders.borders) {
        if (b.left < 0 || b.right < 0) continue;
        for (size_t i = 1; i + 1 < b.vertices.size(); ++i) {
            double ul, vl, ur, vr;
            ASSERT_TRUE(ParamsOf(r, b.left, b.vertices[i], ul, vl));
            ASSERT_TRUE(ParamsOf(r, b.right, b.vertices[i], ur, vr));
            RePoint<double> pl, pr;
            ReVector<double> nl, nr, su, sv;
            r.surfaces.surfaces[b.left]->EvaluatePntAndNormalAndDerivatives(ul, vl, pl, nl, su, sv);
            r.surfaces.surfaces[b.right]->EvaluatePntAndNormalAndDerivatives(ur, vr, pr, nr, su, sv);
            worstGap = std::max(worstGap, pl.DistanceToPoint(pr));
            if (Kink(*r.mesh, b, i)) continue;
            const double c = std::abs(nl.Dot(nr)) / (nl.Length() * nr.Length());
            worstAngle = std::max(worstAngle, std::acos(std::min(1.0, c)) * 180 / surfshapes::kPi);
        }
    }
    EXPECT_LE(worstGap, tol);
    EXPECT_LE(worstAngle, 5.0);
}

TEST(PatchSurfaces, SameSurfacesForAnyThreadCount)
{
    const auto s = surfshapes::ChamferedCylinder(32, 3, 4, 2);
    const SurfacingRun a = Surface(s, 0.02, 0.0, 1), b = Surface(s, 0.02, 0.0, 4);
    ASSERT_EQ(a.surfaces.surfaces.size(), b.surfaces.surfaces.size());
    for (size_t p = 0; p < a.surfaces.surfaces.size(); ++p) {
        ASSERT_TRUE(a.surfaces.surfaces[p] && b.surfaces.surfaces[p]);
        const auto& x = a.surfaces.surfaces[p]->m_CtrlPnts;
        const auto& y = b.surfaces.surfaces[p]->m_CtrlPnts;
        ASSERT_EQ(x.size(), y.size());
        EXPECT_EQ(x, y);
    }
}

// A Cancel answered by the progress callback is heard while a patch is
// fitted (one large patch takes seconds on a big scan), not only between
// patches; wherever the stop falls, the fit ends stopped, the patches it
// had not finished without a surface.
TEST(PatchSurfaces, AStopIsHeardWhileAPatchIsFitted)
{
    const SurfacingRun run = Surface(surfshapes::ChamferedCylinder(32, 3, 4, 2), 0.02, 0.0, 1);
    const int nP = static_cast<int>(run.layout.patches.size());
    ASSERT_GT(nP, 2);
    int asked = 0;
    const PatchSurfaceResult whole = FitStoppedAt(run, 0.02, 0, asked);
    ASSERT_EQ(whole.status, ReAlgoStatus::Done);
    // Each patch asks more than once while it is fitted.
    EXPECT_GE(asked, 2 * nP);
    int lastFitted = -1;
    const int step = std::max(1, asked / 16);
    for (int stopAt = 1; stopAt < asked; stopAt += step) {
        SCOPED_TRACE(stopAt);
        int calls = 0;
        const PatchSurfaceResult r = FitStoppedAt(run, 0.02, stopAt, calls);
        EXPECT_EQ(r.status, ReAlgoStatus::Stopped);
        EXPECT_EQ(calls, stopAt);
        // The surfaces made are those of the patches finished before the
        // stop, each the same as without it.
        int fitted = 0;
        for (int p = 0; p < nP; ++p) {
            if (!r.surfaces[p]) continue;
            ++fitted;
            EXPECT_EQ(r.surfaces[p]->m_CtrlPnts, whole.surfaces[p]->m_CtrlPnts);
        }
        EXPECT_GE(fitted, lastFitted);
        lastFitted = fitted;
    }
    EXPECT_LT(lastFitted, nP);
}

// Patches that are not four-sided get the general fit, which hears a stop
// while it runs as the four-sided fit does: a stop at any ask ends the run
// stopped, the patches finished before it as without the stop, the one being
// fitted and those after it without a surface; and each patch's fit asks
// more than once (so that some stops fall inside it).
TEST(PatchSurfaces, AStopIsHeardWhileALoosePatchIsFitted)
{
    const double tol = 0.05;
    SurfacingRun run = Surface(WavySheet(), tol, 0.0, 1);
    const int nP = static_cast<int>(run.layout.patches.size());
    ASSERT_GT(nP, 2);
    for (SurfacePatch& P : run.layout.patches) P.fourSided = false;
    int asked = 0;
    const PatchSurfaceResult whole = FitStoppedAt(run, tol, 0, asked);
    ASSERT_EQ(whole.status, ReAlgoStatus::Done);
    for (int p = 0; p < nP; ++p) {
        ASSERT_TRUE(whole.surfaces[p]) << p;
        ASSERT_FALSE(whole.conforming[p]) << p;
    }
    // Per patch, the stops that left it the first without a surface.
    std::vector<int> heardWhileFitting(static_cast<size_t>(nP), 0);
    for (int stopAt = 1; stopAt < asked; ++stopAt) {
        SCOPED_TRACE(stopAt);
        int calls = 0;
        const PatchSurfaceResult r = FitStoppedAt(run, tol, stopAt, calls);
        EXPECT_EQ(r.status, ReAlgoStatus::Stopped);
        EXPECT_EQ(calls, stopAt);
        int first = nP;
        for (int p = 0; p < nP; ++p) {
            if (!r.surfaces[p]) {
                first = std::min(first, p);
                continue;
            }
            EXPECT_LT(p, first);
            EXPECT_EQ(r.surfaces[p]->m_CtrlPnts, whole.surfaces[p]->m_CtrlPnts);
        }
        if (first < nP) ++heardWhileFitting[first];
    }
    for (int p = 0; p < nP; ++p) EXPECT_GE(heardWhileFitting[p], 2) << "patch " << p;
}

// The factorisation a Cancel can interrupt gives Eigen's factor and
// solutions to the bit, and asks to stop all along the way (never more than
// about kAskEvery inner steps between two asks); a stop ends it at once.
TEST(StoppableLDLT, SameFactorAsEigensAndAsksAllAlong)
{
    // A weighted Laplacian of a 200 x 200 grid with a fixed border: the
    // shape of a large patch's parameter map.
    const int n = 200, N = n * n;
    std::vector<Eigen::Triplet<double>> t;
    Eigen::VectorXd b(N);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int k = i * n + j;
            b[k] = std::sin(0.37 * k);
            double diagonal = 0;
            for (const auto& [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const double w = 1.0 + 0.1 * ((7 * (i + di) + 13 * (j + dj) + 3 * i + j) % 5);
                diagonal += w;
                if (i + di >= 0 && i + di < n && j + dj >= 0 && j + dj < n) t.emplace_back(k, k + di * n + dj, -w);
            }
            t.emplace_back(k, k, diagonal);
        }
    Eigen::SparseMatrix<double> L(N, N);
    L.setFromTriplets(t.begin(), t.end());
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> eigen(L);
    ASSERT_EQ(eigen.info(), Eigen::Success);

    long long asks = 0;
    StoppableLDLT ours;
    ASSERT_TRUE(ours.Compute(L, [&] { return ++asks < 0; }));
    EXPECT_TRUE((ours.vectorD().array() == eigen.vectorD().array()).all());
    EXPECT_TRUE((ours.solve(b).array() == eigen.solve(b).array()).all());
    // The inner steps: an entry of column i of L costs one step per entry
    // made in that column before it, and one.
    const Eigen::SparseMatrix<double>& factor = ours.matrixL().nestedExpression();  // below the diagonal
    long long work = 0, longestColumn = 0;
    for (int i = 0; i < N; ++i) {
        const long long c = factor.col(i).nonZeros();
        work += c * (c + 1) / 2;
        longestColumn = std::max(longestColumn, c);
    }
    ASSERT_GT(work, 8 * StoppableLDLT::kAskEvery) << "too small a grid to show the asks";
    // A row costs at most the column count times the longest column.
    EXPECT_GE(asks, work / (StoppableLDLT::kAskEvery + longestColumn * longestColumn) - 1);

    // A stop at the third ask: no step more, and no factor to solve with.
    long long heard = 0;
    StoppableLDLT stopped;
    EXPECT_FALSE(stopped.Compute(L, [&] { return ++heard >= 3; }));
    EXPECT_EQ(heard, 3);
    EXPECT_NE(stopped.info(), Eigen::Success);
}

// The segmenter as the page drives it: regions, patch mesh with its sample
// attribute, one surface per patch, the border lines.
TEST(SegMentForPolyMesh, RunsTheStepsAndReportsProgress)
{
    static std::vector<int> seen;
    seen.clear();
    const auto he = HalfEdgeOf(surfshapes::RoundedBox());
    ReSegMentForPolyMesh seg(he.get());
    seg.SetProgressBar(
        [](int percent, const std::wstring&) {
            seen.push_back(percent);
            return 1;
        },
        0, 100);
    seg.set_sliderfactor(0.5);
    std::vector<ReHESubMesh*> regions;
    ReHESubRegionManager* manager = seg.GenerateRegionHEMesh(nullptr, regions, 0, 20);
    ASSERT_NE(manager, nullptr) << seg.GetLastReason();
    EXPECT_EQ(static_cast<int>(regions.size()), manager->GetNumOfRegions());
    EXPECT_EQ(manager->GetNumOfRegions(), 3);
    int covered = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i]->GetParentMesh(), he.get());
        EXPECT_EQ(regions[i]->GetNumOfEdges(), 3 * regions[i]->GetNumOfFaces());
        for (int k = 0; k < regions[i]->GetNumOfFaces(); ++k)
            EXPECT_EQ(manager->GetRegionOfFace(regions[i]->GetInnerFaceIDAt(k)), static_cast<int>(i));
        covered += regions[i]->GetNumOfFaces();
    }
    EXPECT_EQ(covered, he->GetNumOfFaces());
    std::unique_ptr<ReHEMesh> patches(seg.GeneratePatchHEMesh(20, 100));
    ASSERT_TRUE(patches);
    const int n = patches->GetNumOfPatches();
    EXPECT_EQ(n, static_cast<int>(seg.GetLayout().patches.size()));
    ReHEObjectAttribute* samples = patches->resolve_named_attribute(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE);
    ASSERT_NE(samples, nullptr);
    int withSamples = 0;
    for (int f = 0; f < patches->GetNumOfFaces(); ++f)
        if (auto* s = dynamic_cast<ReHEPatchSamples*>(samples->GetValue(f))) {
            ++withSamples;
            EXPECT_EQ(patches->GetFacePatch(f), s->m_nPatch);
            EXPECT_EQ(s->m_Corners.size(), 4u);
        }
    EXPECT_EQ(withSamples, n);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    EXPECT_LE(seen.back(), 100);

    std::vector<ReBSurface*> surfaces;
    seg.GenerateSurfaces(surfaces, 0, 100);
    EXPECT_EQ(static_cast<int>(surfaces.size()), n);
    std::vector<std::vector<RePoint<double>>> lines;
    seg.GetPatchBoundaries(lines);
    EXPECT_EQ(lines.size(), seg.GetLayout().borders.borders.size());
    std::vector<int> ok(n, 1);
    ok[1] = 0;
    std::vector<std::vector<std::vector<RePoint<double>>>> failed;
    seg.GetPatchBoundaries(ok, failed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0][0].front().DistanceToPoint(failed[0][0].back()), 0.0);
    for (ReBSurface* s : surfaces) delete s;
}

TEST(SegMentForPolyMesh, AStopInEachStepLeavesNoResult)
{
    const auto he = HalfEdgeOf(surfshapes::ChamferedCylinder());
    static int calls, stopAt;
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        ReSegMentForPolyMesh seg(he.get());
        std::vector<ReHESubMesh*> regions;
        calls = 0;
        stopAt = step == 0 ? 1 : 1 << 30;
        seg.SetProgressBar([](int, const std::wstring&) { return ++calls >= stopAt ? 0 : 1; }, 0, 100);
        ReHESubRegionManager* manager = seg.GenerateRegionHEMesh(nullptr, regions, 0, 20);
        if (step == 0) {
            EXPECT_EQ(manager, nullptr);
            EXPECT_TRUE(regions.empty());
            continue;
        }
        ASSERT_NE(manager, nullptr);
        stopAt = step == 1 ? calls + 1 : 1 << 30;
        std::unique_ptr<ReHEMesh> patches(seg.GeneratePatchHEMesh(20, 100));
        if (step == 1) {
            EXPECT_EQ(patches, nullptr);
            continue;
        }
        ASSERT_TRUE(patches);
        stopAt = calls + 1;
        std::vector<ReBSurface*> surfaces;
        seg.GenerateSurfaces(surfaces, 0, 100);
        EXPECT_TRUE(surfaces.empty());
    }
}

}  // namespace

// A fine scan whose noise tilts single faces by as much as a rim turns (the
// noise to edge length of a million-face scan of the box): the regions are
// still the pieces between the sharp rims, and faces land in the wrong one
// only next to a rim.  The patches stay as few as on the clean shape.
TEST(FeatureRegions, FineNoisyScanSegmentsIntoItsFaces)
{
    struct Case {
        const char* name;
        surfshapes::Stack stack;
        double noise;
        int regions;
    };
    const int n = 600;
    const std::vector<Case> cases = {
        {"rounded box, noise 0.4 edge", surfshapes::RoundedBox(n, n / 20, 3 * n / 40, true), 0.01, 3},
        {"rounded box, noise 0.1 edge", surfshapes::RoundedBox(n, n / 20, 3 * n / 40, true), 0.0025, 3},
        {"chamfered cylinder, noise 0.25 edge", surfshapes::ChamferedCylinder(n, n / 16, 5 * n / 48, n / 24, true),
         0.005, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clean = HalfEdgeOf(c.stack);
        const auto he = HalfEdgeOf(c.stack, c.noise);
        const FeatureRegionResult r = SegmentFeatureRegions(*he);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        EXPECT_GT(r.smoothingPasses, 0);
        ASSERT_EQ(r.regionCount, c.regions);
        const FeatureRegionResult r0 = SegmentFeatureRegions(*clean);
        EXPECT_EQ(r0.smoothingPasses, 0);
        ASSERT_EQ(r0.regionCount, c.regions);

        // Known answer: the clean shape's regions (exactly on the rims, as
        // the coverage test shows).  Each noisy region matches one clean one.
        std::map<std::pair<int, int>, int> overlap;
        for (size_t f = 0; f < r.faceRegion.size(); ++f) ++overlap[{r.faceRegion[f], r0.faceRegion[f]}];
        std::map<int, int> to;
        for (const auto& [key, count] : overlap)
            if (count > static_cast<int>(r.faceRegion.size()) / 50) {
                EXPECT_EQ(to.count(key.first), 0u) << "region " << key.first << " spans two faces of the shape";
                to[key.first] = key.second;
            }
        ASSERT_EQ(static_cast<int>(to.size()), c.regions);
        std::set<int> hit;
        for (const auto& [a, b] : to) hit.insert(b);
        EXPECT_EQ(static_cast<int>(hit.size()), c.regions);

        // Faces in the wrong region lie within a few edge lengths of a rim.
        std::vector<int> rim;
        for (size_t v = 0; v < c.stack.pts.size(); ++v)
            if (c.stack.levelOf[v] >= 0 && c.stack.levels[c.stack.levelOf[v]].sharp) rim.push_back(static_cast<int>(v));
        const double edge = 2 * surfshapes::kPi * 2.0 / n;  // ring spacing of the largest rings, at most
        int wrong = 0;
        double worst = 0;
        for (size_t f = 0; f < c.stack.tris.size(); ++f) {
            if (to[r.faceRegion[f]] == r0.faceRegion[f]) continue;
            ++wrong;
            double near = 1e9;
            for (int v : rim)
                for (int k = 0; k < 3; ++k) {
                    const auto& p = c.stack.pts[c.stack.tris[f][k]];
                    const auto& q = c.stack.pts[v];
                    near = std::min(near, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
                }
            worst = std::max(worst, near);
        }
        // ... and on average the border strays by no more than a row or two.
        std::set<int> onRim(rim.begin(), rim.end());
        int rimFaces = 0;
        for (const auto& t : c.stack.tris)
            rimFaces += onRim.count(t[0]) || onRim.count(t[1]) || onRim.count(t[2]) ? 1 : 0;
        EXPECT_LE(worst, 6 * edge);
        EXPECT_LE(wrong, 2 * rimFaces);

        // As few patches as on the clean shape, give or take.
        const auto L0 = BuildPatchLayout(*clean, r0.faceRegion);
        const auto L = BuildPatchLayout(*he, r.faceRegion);
        ASSERT_EQ(L.status, ReAlgoStatus::Done) << L.reason;
        EXPECT_LE(L.patches.size(), 2 * L0.patches.size());
    }
}
