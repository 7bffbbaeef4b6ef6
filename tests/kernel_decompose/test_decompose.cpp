// Region decomposition on generated parts whose surfaces are known: one
// region per surface, sensitivity, stopping, threads, areas and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "PartShapes.h"
#include "SweptShapes.h"
#include "kernel/algo/MeshDecompose.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/ReMeshDecompose.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/RegionShape.h"
#include "kernel/ReSubMesh.h"

namespace {

// How well the leading regions match the generated surfaces: each surface
// is matched to the leading region holding most of its faces.
struct Match {
    bool oneToOne = true;
    double correctShare = 0.0;  // faces in their surface's region, of all faces
    std::string detail;
};

Match Evaluate(const part::PartMesh& p, const MeshDecompositionResult& r)
{
    std::vector<int> regionOf(p.tris.size(), -1);
    for (int i = 0; i < static_cast<int>(r.regions.size()); ++i)
        for (int f : r.regions[i]) regionOf[f] = i;
    std::vector<std::map<int, int>> count(part::kSurfaces);
    for (size_t f = 0; f < p.tris.size(); ++f) ++count[p.label[f]][regionOf[f]];
    Match m;
    std::vector<int> used;
    int correct = 0;
    for (int s = 0; s < part::kSurfaces; ++s) {
        int best = -1, n = 0;
        for (auto [reg, c] : count[s])
            if (reg >= 0 && reg < r.leadingCount && c > n) {
                best = reg;
                n = c;
            }
        m.detail += "surface " + std::to_string(s) + " -> region " + std::to_string(best) + " (" + std::to_string(n) + " faces)\n";
        if (best < 0 || std::find(used.begin(), used.end(), best) != used.end()) m.oneToOne = false;
        used.push_back(best);
        correct += n;
    }
    m.correctShare = double(correct) / double(p.tris.size());
    m.detail += "leading " + std::to_string(r.leadingCount) + " of " + std::to_string(r.regions.size()) +
                ", unassigned " + std::to_string(r.unassigned.size()) + "\n";
    return m;
}

MeshDecompositionResult Decompose(const ReMesh& mesh, double sensitivity, int threads = 0)
{
    MeshDecompositionParams params;
    params.sensitivity = sensitivity;
    params.threads = threads;
    return DecomposeMesh(mesh, nullptr, params);
}

struct Fixture {
    part::PartMesh part;
    ReMesh mesh;
    Fixture(double edge, double noise)
    {
        part = part::MakePart(edge, noise);
        part::ToReMesh(part, mesh);
    }
};

}  // namespace

// Clean and noisy scans of the part: each of its nine surfaces is one leading
// region, and at least 98 % of the faces lie in their surface's region.
TEST(Decomposition, PartGivesOneRegionPerSurface)
{
    struct Case {
        double edge, noise;
    };
    for (const Case c : {Case{1.0, 0.0}, Case{1.0, 0.05}, Case{0.8, 0.1}}) {
        SCOPED_TRACE("edge " + std::to_string(c.edge) + " noise " + std::to_string(c.noise));
        Fixture fx(c.edge, c.noise);
        const MeshDecompositionResult r = Decompose(fx.mesh, 0.5);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        const Match m = Evaluate(fx.part, r);
        EXPECT_EQ(r.leadingCount, part::kSurfaces) << m.detail;
        EXPECT_TRUE(m.oneToOne) << m.detail;
        EXPECT_GE(m.correctShare, 0.98) << m.detail;
        // Regions are disjoint and only hold faces of the mesh.
        std::vector<int> seen(fx.part.tris.size(), 0);
        for (const auto& reg : r.regions)
            for (int f : reg) ++seen[f];
        for (int f : r.unassigned) ++seen[f];
        EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
    }
}

namespace {

// A flat strip folded along parallel creases, each panel turned further than
// the one before by the next angle (degrees): neighbouring panels differ by
// exactly that angle.
void FoldedStrip(ReMesh& m, const std::vector<double>& creases)
{
    const double panel = 20.0, width = 40.0;
    const int perPanel = 20, across = 40;
    const int panels = static_cast<int>(creases.size()) + 1;
    // Corner points of the crease lines in the xz plane.
    std::vector<swept::Vec3> line{swept::Vec3(0, 0, 0)};
    double heading = 0.0;
    for (int k = 0; k < panels; ++k) {
        if (k > 0) heading += creases[k - 1] * swept::kPi / 180.0;
        line.push_back(line.back() + panel * swept::Vec3(std::cos(heading), 0, std::sin(heading)));
    }
    swept::GridMesh(m, panels * perPanel, across, false, [&](double u, double v) {
        const double x = u * panels;
        const int k = std::min(panels - 1, static_cast<int>(x));
        const double f = x - k;
        return swept::Vec3(line[k] + f * (line[k + 1] - line[k]) + swept::Vec3(0, v * width, 0));
    }, 0.0);
}

}  // namespace

// The region count never falls as the sensitivity rises, and it does change
// where neighbouring surfaces differ only slightly.
TEST(Decomposition, SensitivityOrdersTheRegionCount)
{
    ReMesh strip;
    FoldedStrip(strip, {0.25, 0.5, 1.0, 2.0, 5.0});
    Fixture part(1.5, 0.05);
    for (const ReMesh* mesh : {&strip, &part.mesh}) {
        std::vector<size_t> counts;
        for (double s = 0.0; s <= 1.0001; s += 0.125) {
            const MeshDecompositionResult r = Decompose(*mesh, s);
            ASSERT_EQ(r.status, ReAlgoStatus::Done);
            if (!counts.empty()) {
                EXPECT_GE(r.regions.size(), counts.back()) << "sensitivity " << s;
            }
            counts.push_back(r.regions.size());
        }
        if (mesh == &strip) {
            EXPECT_EQ(Decompose(strip, std::nan("")).regions.size(), counts[4]);  // counts as 0.5
            EXPECT_LT(counts.front(), counts.back());
            EXPECT_EQ(counts[4], 6u);      // at 0.5 every crease of a quarter degree or more parts two panels
            EXPECT_LE(counts.back(), 6u);  // never more regions than panels
        }
    }
}

namespace {

// Stops at the given call of the progress callback.
int g_calls = 0;
int g_stopAt = 0;
int StopAt(int, const std::wstring&)
{
    return ++g_calls >= g_stopAt ? 0 : 1;
}

struct Snapshot {
    std::vector<DWORD> faceFlags;
    std::vector<std::array<float, 3>> positions;
    explicit Snapshot(const ReMesh& m)
    {
        for (int f = 0; f < m.GetNumOfFaces(); ++f) faceFlags.push_back(m.GetFaceAt(f).m_dwFlag);
        for (int v = 0; v < m.GetNumOfVertices(); ++v)
            positions.push_back({m.GetVertexAt(v).X(), m.GetVertexAt(v).Y(), m.GetVertexAt(v).Z()});
    }
    bool operator==(const Snapshot&) const = default;
};

}  // namespace

// A stop at any call of the callback leaves the mesh as it was and hands out
// nothing; without a stop the same call marks exactly the unassigned faces.
TEST(Decomposition, StopLeavesTheMeshUnchanged)
{
    Fixture fx(1.5, 0.05);
    for (int f = 0; f < fx.mesh.GetNumOfFaces(); f += 7) fx.mesh.GetFaceAt(f).m_dwFlag |= RE_FACE_UNASSIGNED;
    const Snapshot before(fx.mesh);
    ReMeshDecompose d;
    d.SetDecompMesh(&fx.mesh);
    int calls = 0;
    for (g_stopAt = 1;; g_stopAt = g_stopAt < 8 ? g_stopAt + 1 : g_stopAt * 2) {
        g_calls = 0;
        std::vector<std::vector<int>> regions{{1, 2}};
        int leading = 5;
        const int done = d.DecomposeIntoSubMeshes(regions, leading, 0.5, 1, StopAt);
        if (done) {
            calls = g_calls;
            break;
        }
        EXPECT_EQ(d.GetLastResult().status, ReAlgoStatus::Stopped);
        EXPECT_TRUE(regions.empty());
        EXPECT_EQ(leading, 0);
        EXPECT_TRUE(Snapshot(fx.mesh) == before) << "stopped at call " << g_stopAt;
    }
    EXPECT_GT(calls, 5);  // progress was reported through the phases
    // Done: the unassigned bit is on exactly the unassigned faces.
    const MeshDecompositionResult& r = d.GetLastResult();
    std::vector<char> unassigned(fx.part.tris.size(), 0);
    for (int f : r.unassigned) unassigned[f] = 1;
    for (int f = 0; f < fx.mesh.GetNumOfFaces(); ++f)
        EXPECT_EQ((fx.mesh.GetFaceAt(f).m_dwFlag & RE_FACE_UNASSIGNED) != 0, unassigned[f] != 0) << f;
    // Without showProgress the callback is never called.
    g_calls = 0;
    g_stopAt = 1;
    std::vector<std::vector<int>> regions;
    int leading = 0;
    EXPECT_EQ(d.DecomposeIntoSubMeshes(regions, leading, 0.5, 0, StopAt), 1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(leading, part::kSurfaces);
}

// The result does not depend on the thread count.
TEST(Decomposition, OneThreadAndSeveralAgree)
{
    Fixture fx(1.0, 0.08);
    const MeshDecompositionResult one = Decompose(fx.mesh, 0.5, 1);
    for (int threads : {2, 3, 8}) {
        const MeshDecompositionResult many = Decompose(fx.mesh, 0.5, threads);
        EXPECT_EQ(many.regions, one.regions) << threads;
        EXPECT_EQ(many.unassigned, one.unassigned);
        EXPECT_EQ(many.regionTypes, one.regionTypes);
        EXPECT_EQ(many.leadingCount, one.leadingCount);
        EXPECT_EQ(many.noise, one.noise);
    }
}

// An area of the mesh: only its faces are decomposed and flagged, in any
// order, with repeats and deleted faces skipped; faces outside keep their bits.
TEST(Decomposition, AreaOfTheMesh)
{
    Fixture fx(1.2, 0.05);
    std::vector<int> area;
    for (int f = static_cast<int>(fx.part.tris.size()) - 1; f >= 0; --f)
        if (fx.part.label[f] == part::Top || fx.part.label[f] == part::Hole || fx.part.label[f] == part::Countersink)
            area.push_back(f);
    area.push_back(area.front());
    int deleted = -1;
    for (int f = 0; f < fx.mesh.GetNumOfFaces(); ++f) {
        if (fx.part.label[f] != part::Top) {
            fx.mesh.GetFaceAt(f).m_dwFlag |= RE_FACE_UNASSIGNED;
        } else if (deleted < 0) {
            deleted = f;
            fx.mesh.GetFaceAt(f).SetDeleted(1);
        }
    }
    ReMeshDecompose d;
    d.SetDecompMesh(&fx.mesh);
    std::vector<std::vector<int>> regions;
    int leading = 0;
    ASSERT_EQ(d.DecomposeFromVector(area, regions, leading, 0.5, 0), 1);
    EXPECT_EQ(leading, 3);
    std::vector<char> inArea(fx.part.tris.size(), 0);
    for (int f : area) inArea[f] = 1;
    for (const auto& reg : regions)
        for (int f : reg) {
            EXPECT_TRUE(inArea[f]);
            EXPECT_NE(f, deleted);
        }
    for (int i = 0; i < leading; ++i) {
        std::map<int, int> labels;
        for (int f : regions[i]) ++labels[fx.part.label[f]];
        EXPECT_EQ(labels.size(), 1u) << "region " << i << " mixes surfaces";
    }
    for (int f = 0; f < fx.mesh.GetNumOfFaces(); ++f)
        if (!inArea[f]) {
            EXPECT_TRUE(fx.mesh.GetFaceAt(f).m_dwFlag & RE_FACE_UNASSIGNED);
        }
}

// Refusals change nothing and say why.
TEST(Decomposition, Refusals)
{
    Fixture fx(2.0, 0.0);
    const Snapshot before(fx.mesh);
    ReMeshDecompose d;
    std::vector<std::vector<int>> regions{{0}};
    int leading = 3;
    EXPECT_EQ(d.DecomposeIntoSubMeshes(regions, leading, 0.5, 0), 0);  // no mesh
    EXPECT_TRUE(regions.empty());
    EXPECT_EQ(leading, 0);
    d.SetDecompMesh(&fx.mesh);
    const int nF = fx.mesh.GetNumOfFaces();
    for (const std::vector<int>& bad : {std::vector<int>{0, 1, nF}, std::vector<int>{-1}, std::vector<int>{}}) {
        regions = {{0}};
        EXPECT_EQ(d.DecomposeFromVector(bad, regions, leading, 0.5, 0), 0);
        EXPECT_EQ(d.GetLastResult().status, ReAlgoStatus::Refused);
        EXPECT_FALSE(d.GetLastResult().reason.empty());
        EXPECT_TRUE(regions.empty());
    }
    EXPECT_TRUE(Snapshot(fx.mesh) == before);
}

// The surface kind of each surface of the noisy part, of a sphere cap and of
// a torus (none of the four).
TEST(RegionShape, GaussBallTypeOfKnownSurfaces)
{
    Fixture fx(1.0, 0.05);
    const ObjectType expected[part::kSurfaces] = {OT_QUADRICPLANE, OT_QUADRICPLANE,    OT_QUADRICPLANE,
                                                  OT_QUADRICPLANE, OT_QUADRICPLANE,    OT_QUADRICPLANE,
                                                  OT_QUADRICCYLINDER, OT_QUADRICCYLINDER, OT_QUADRICCONE};
    for (int s = 0; s < part::kSurfaces; ++s) {
        std::vector<int> faces;
        for (size_t f = 0; f < fx.part.tris.size(); ++f)
            if (fx.part.label[f] == s) faces.push_back(static_cast<int>(f));
        ReSubMesh region(faces, &fx.mesh);
        RePointCloud other;
        RePointCloud* cloud = &other;
        std::vector<ReVector<double>> gauss;
        EXPECT_EQ(region.GetGaussBallType(&cloud, &gauss), expected[s]) << "surface " << s;
        EXPECT_EQ(cloud, nullptr);
        EXPECT_EQ(gauss.size(), faces.size());
    }
    const auto typeOf = [](ReMesh& m) {
        std::vector<int> all(static_cast<size_t>(m.GetNumOfFaces()));
        for (int f = 0; f < m.GetNumOfFaces(); ++f) all[f] = f;
        return ReSubMesh(all, &m).GetGaussBallType(nullptr);
    };
    using swept::Vec3;
    ReMesh sphere, torus;
    swept::GridMesh(sphere, 80, 40, false, [](double u, double v) {
        const double a = 1.2 * u, b = 0.3 + 0.9 * v;
        return Vec3(Vec3(3, 1, -2) + 25.0 * Vec3(std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)));
    }, 0.05);
    swept::GridMesh(torus, 120, 40, false, [](double u, double v) {
        const double a = 2.5 * u, b = 3.0 * v;
        const double r = 25.0 + 8.0 * std::cos(b);
        return Vec3(r * std::cos(a), r * std::sin(a), 8.0 * std::sin(b));
    }, 0.05);
    EXPECT_EQ(typeOf(sphere), OT_QUADRICSPHERE);
    EXPECT_EQ(typeOf(torus), OT_UNKNOWN);
}

// Long thin triangles of a coarse tessellation are CAD-like; the scan-like
// part's surfaces are not.
TEST(RegionShape, CadModeFromTriangleShapes)
{
    using swept::Vec3;
    ReMesh cad;
    swept::GridMesh(cad, 36, 1, true, [](double u, double v) {
        return Vec3(10.0 * std::cos(2 * swept::kPi * u), 10.0 * std::sin(2 * swept::kPi * u), 60.0 * v);
    }, 0.0);
    std::vector<int> all(static_cast<size_t>(cad.GetNumOfFaces()));
    for (int f = 0; f < cad.GetNumOfFaces(); ++f) all[f] = f;
    EXPECT_TRUE(ReSubMesh(all, &cad).IsCADMode(10.0));
    EXPECT_FALSE(ReSubMesh(all, &cad).IsCADMode(50.0));
    Fixture fx(1.0, 0.0);
    for (int s : {part::Top, part::Hole}) {
        std::vector<int> faces;
        for (size_t f = 0; f < fx.part.tris.size(); ++f)
            if (fx.part.label[f] == s) faces.push_back(static_cast<int>(f));
        EXPECT_FALSE(ReSubMesh(faces, &fx.mesh).IsCADMode(10.0)) << s;
    }
    EXPECT_FALSE(ReSubMesh().IsCADMode(10.0));
}
