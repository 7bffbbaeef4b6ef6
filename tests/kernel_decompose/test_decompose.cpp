// Region decomposition on generated parts whose surfaces are known: one
// region per surface, sensitivity, stopping, threads, areas and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "CorpusShapes.h"
#include "PartShapes.h"
#include "SweptShapes.h"
#include "TurnedShapes.h"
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

// The default decomposition of a generated shape.
MeshDecompositionResult DecomposeShape(const turned::Shape& s)
{
    ReMesh mesh;
    turned::ToReMesh(s, mesh);
    return DecomposeMesh(mesh, nullptr, MeshDecompositionParams());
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
        // Every face lies in exactly one region.
        std::vector<int> seen(fx.part.tris.size(), 0);
        for (const auto& reg : r.regions)
            for (int f : reg) ++seen[f];
        EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
        EXPECT_TRUE(r.unassigned.empty());
    }
}

namespace {

// Faces in no region and faces in more than one, over the whole mesh.
std::pair<int, int> MissingAndRepeated(const turned::Shape& s, const MeshDecompositionResult& r)
{
    std::vector<int> seen(s.tris.size(), 0);
    for (const auto& reg : r.regions)
        for (int f : reg) ++seen[f];
    return {static_cast<int>(std::count(seen.begin(), seen.end(), 0)),
            static_cast<int>(std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; }))};
}

}  // namespace

// Every face of a scan ends in exactly one region, whatever the sensitivity:
// a turned coupling (planes, bores, 45-degree cones, fillets, a large outer
// wall) at two resolutions, a box and a sphere, each with noise of 0.02 % of
// its size; the page's unassigned bit is left on no face.
TEST(Decomposition, EveryFaceInExactlyOneRegion)
{
    struct Case {
        const char* name;
        turned::Shape shape;
    };
    std::vector<Case> cases;
    for (double edge : {1.0, 2.0}) cases.push_back({edge == 1.0 ? "coupling, fine" : "coupling, coarse", turned::Revolve(turned::CouplingProfile(), edge)});
    cases.push_back({"box", turned::Box(40, 30, 20, 24)});
    cases.push_back({"sphere", turned::Sphere(30, 1.5)});
    for (Case& c : cases) {
        turned::Finish(c.shape, 2e-4 * c.shape.size);
        ReMesh mesh;
        turned::ToReMesh(c.shape, mesh);
        for (double sensitivity : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(std::string(c.name) + ", sensitivity " + std::to_string(sensitivity));
            ReMeshDecompose d;
            d.SetDecompMesh(&mesh);
            std::vector<std::vector<int>> regions;
            int leading = 0;
            ASSERT_EQ(d.DecomposeIntoSubMeshes(regions, leading, sensitivity, 0), 1);
            const MeshDecompositionResult& r = d.GetLastResult();
            const auto [missing, repeated] = MissingAndRepeated(c.shape, r);
            EXPECT_EQ(missing, 0);
            EXPECT_EQ(repeated, 0);
            EXPECT_TRUE(r.unassigned.empty());
            EXPECT_EQ(r.regionTypes.size(), r.regions.size());
            // Every region is kept: none is left over for the caller.
            EXPECT_EQ(leading, static_cast<int>(regions.size()));
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
                ASSERT_FALSE(mesh.GetFaceAt(f).m_dwFlag & RE_FACE_UNASSIGNED) << f;
        }
    }
}

// A noisy plate 60 mm across with a spherical boss smaller than a region
// usually is (fewer faces, and less of the area, than the sizes of
// MeshDecompositionParams): the boss is a region of its own, kept, and the
// plate one plane; a boss of a few faces only joins the plate.
TEST(Decomposition, SmallBossIsARegionOfItsOwn)
{
    struct Case {
        double radius;  // of the boss's footprint, mm
        bool own;       // a region of its own
    };
    for (const Case c : {Case{1.2, true}, Case{0.4, false}}) {
        SCOPED_TRACE("boss radius " + std::to_string(c.radius));
        const double height = c.radius / 3, sphere = (c.radius * c.radius + height * height) / (2 * height);
        const auto boss = [&](double x, double y) {
            const double d = std::hypot(x, y);
            return d < c.radius ? std::sqrt(sphere * sphere - d * d) - (sphere - height) : 0.0;
        };
        ReMesh mesh;
        const int n = 120;
        swept::GridMesh(mesh, n, n, false, [&](double u, double v) {
            const double x = 60 * (u - 0.5), y = 60 * (v - 0.5);
            return swept::Vec3(x, y, boss(x, y));
        }, 0.02, 5);
        const MeshDecompositionResult r = Decompose(mesh, 0.5);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        EXPECT_EQ(r.leadingCount, static_cast<int>(r.regions.size()));
        // The region holding the boss's top, and the plate's far corner's.
        int top = -1, plate = -1;
        for (int i = 0; i < static_cast<int>(r.regions.size()); ++i)
            for (int f : r.regions[i])
                for (int v : mesh.GetFaceAt(f).m_nVertexID) {
                    const ReVertex& p = mesh.GetVertexAt(v);
                    if (std::hypot(p.X(), p.Y()) < 0.2) top = i;
                    if (p.X() < -29 && p.Y() < -29) plate = i;
                }
        ASSERT_GE(top, 0);
        ASSERT_GE(plate, 0);
        EXPECT_EQ(r.regionTypes[plate], OT_QUADRICPLANE);
        if (c.own) {
            ASSERT_NE(top, plate);
            const MeshDecompositionParams usual;
            double area = 0.0;
            for (int f : r.regions[top]) area += mesh.GetFaceAt(f).TriangleArea();
            EXPECT_LT(r.regions[top].size(), static_cast<size_t>(usual.minRegionFraction * 2 * n * n));
            EXPECT_LT(area, usual.minRegionFraction * 60 * 60);
            // The boss's faces, and the plate's ones along its rim at most.
            for (int f : r.regions[top]) {
                double x = 0.0, y = 0.0;
                for (int v : mesh.GetFaceAt(f).m_nVertexID) {
                    x += mesh.GetVertexAt(v).X() / 3;
                    y += mesh.GetVertexAt(v).Y() / 3;
                }
                EXPECT_LT(std::hypot(x, y), c.radius + 0.5) << f;
            }
        } else {
            EXPECT_EQ(top, plate);
        }
    }
}

// The noisy turned coupling at both resolutions: each plane, bore, cone and
// the outer wall lies, to 98 % of its area at least, in one region of its own
// kind that holds nothing else to speak of (the fillets, tori, are not asked
// for: no region kind follows them).
TEST(Decomposition, TurnedPartSurfacesKeepTheirKinds)
{
    const auto typeOf = [](turned::Kind k) {
        switch (k) {
        case turned::Kind::Plane:
            return OT_QUADRICPLANE;
        case turned::Kind::Cylinder:
            return OT_QUADRICCYLINDER;
        case turned::Kind::Cone:
            return OT_QUADRICCONE;
        default:
            return OT_UNKNOWN;
        }
    };
    for (double edge : {1.0, 2.0}) {
        turned::Shape s = turned::Revolve(turned::CouplingProfile(), edge);
        turned::Finish(s, 2e-4 * s.size);
        const MeshDecompositionResult r = DecomposeShape(s);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        std::vector<double> area(s.tris.size());
        for (size_t f = 0; f < s.tris.size(); ++f) {
            const auto& a = s.pts[s.tris[f][0]];
            const auto& b = s.pts[s.tris[f][1]];
            const auto& c = s.pts[s.tris[f][2]];
            const swept::Vec3 u(b[0] - a[0], b[1] - a[1], b[2] - a[2]), v(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
            area[f] = 0.5 * u.cross(v).norm();
        }
        // Area of each (surface, region) pair.
        std::map<std::pair<int, int>, double> shared;
        std::vector<double> surfaceArea(s.kinds.size(), 0.0), regionArea(r.regions.size(), 0.0);
        for (size_t i = 0; i < r.regions.size(); ++i)
            for (int f : r.regions[i]) {
                shared[{s.label[f], static_cast<int>(i)}] += area[f];
                surfaceArea[s.label[f]] += area[f];
                regionArea[i] += area[f];
            }
        for (size_t k = 0; k < s.kinds.size(); ++k) {
            if (s.kinds[k] == turned::Kind::Torus) continue;
            SCOPED_TRACE("edge " + std::to_string(edge) + ", surface " + std::to_string(k));
            int best = -1;
            double most = 0.0;
            for (const auto& [key, a] : shared)
                if (key.first == static_cast<int>(k) && a > most) {
                    most = a;
                    best = key.second;
                }
            ASSERT_GE(best, 0);
            EXPECT_GE(most, 0.98 * surfaceArea[k]);
            EXPECT_GE(most, 0.9 * regionArea[best]);
            EXPECT_LT(best, r.leadingCount);
            EXPECT_EQ(r.regionTypes[best], typeOf(s.kinds[k]));
        }
    }
}

// Faces that no region's surface explains, deeper than a seam between two
// regions, are not handed to a bordering region whose surface does not fit
// them: the coupling's fillets (tori, a kind no region takes) are regions
// of their own, each holding mostly fillet, and no plane or cylinder region
// takes in a fillet.
TEST(Decomposition, UnexplainedBandsAreRegionsOfTheirOwn)
{
    for (double edge : {0.5, 1.0}) {
        SCOPED_TRACE("edge " + std::to_string(edge));
        turned::Shape s = turned::Revolve(turned::CouplingProfile(), edge);
        turned::Finish(s, 2e-4 * s.size);
        const MeshDecompositionResult r = DecomposeShape(s);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        // Faces of each fillet, and those of them in regions mostly of it.
        std::map<int, int> total, own;
        for (int f = 0; f < static_cast<int>(s.label.size()); ++f)
            if (s.kinds[s.label[f]] == turned::Kind::Torus) ++total[s.label[f]];
        for (const std::vector<int>& region : r.regions) {
            std::map<int, int> on;
            for (int f : region) ++on[s.label[f]];
            for (auto [surface, n] : on)
                if (s.kinds[surface] == turned::Kind::Torus && 2 * n > static_cast<int>(region.size())) own[surface] += n;
        }
        ASSERT_EQ(total.size(), 2u);
        for (auto [surface, n] : total)
            EXPECT_GE(own[surface], 0.8 * n) << "fillet " << surface << ": " << own[surface] << " of " << n << " faces";
    }
}

// A box whose sides are coarse grids, exact or with noise of 0.02 % of its
// size, splits at its edges into its six sides, each one leading plane,
// however few triangles a side has: noise makes no edge, and the edges are
// found with a single square per side.
TEST(Decomposition, CoarseBoxSplitsAtItsEdges)
{
    for (double noise : {0.0, 2e-4}) {
        for (int n : {1, 2, 3, 4, 6, 8, 12}) {
            SCOPED_TRACE("grid " + std::to_string(n) + ", noise " + std::to_string(noise));
            turned::Shape box = turned::Box(40, 30, 20, n);
            turned::Finish(box, noise * box.size);
            ReMesh mesh;
            turned::ToReMesh(box, mesh);
            MeshDecompositionParams params;
            const MeshDecompositionResult r = DecomposeMesh(mesh, nullptr, params);
            ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
            ASSERT_EQ(r.regions.size(), 6u);
            EXPECT_EQ(r.leadingCount, 6);
            std::vector<int> sideOfRegion;
            for (size_t i = 0; i < r.regions.size(); ++i) {
                std::map<int, int> sides;
                for (int f : r.regions[i]) ++sides[box.label[f]];
                EXPECT_EQ(sides.size(), 1u) << "region " << i << " spans sides";
                EXPECT_EQ(r.regions[i].size(), static_cast<size_t>(2 * n * n));
                // (The four corners of a side of two noisy triangles lie on
                // a sphere exactly: no kind is asked of them.)
                if (noise == 0.0 || n > 1) {
                    EXPECT_EQ(r.regionTypes[i], OT_QUADRICPLANE);
                }
                sideOfRegion.push_back(sides.begin()->first);
            }
            std::sort(sideOfRegion.begin(), sideOfRegion.end());
            EXPECT_EQ(std::unique(sideOfRegion.begin(), sideOfRegion.end()), sideOfRegion.end());
        }
    }
}

namespace {

// Splits every triangle into four in its own plane, as the corpus refines
// coarse meshes.
void SplitFlat(turned::Shape& s)
{
    corpus::Scan c;
    c.pts = s.pts;
    c.tris = s.tris;
    c.surface = s.label;
    corpus::Subdivide(c);
    s.pts = std::move(c.pts);
    s.tris = std::move(c.tris);
    s.label = std::move(c.surface);
}

}  // namespace

// Exact meshes whose coarse facets were split in their own planes (as a
// coarse mesh refined without smoothing is): the faces lie in flat fours,
// every crease between facets bends a little, and nothing is noise.  A
// sphere is one region and a can (a cylinder with flat ends) three, at
// either resolution, while a box split the same way still parts at its
// edges into its six sides.
TEST(Decomposition, FacetedSmoothShapesStayWhole)
{
    const auto can = [](double edge) {
        return turned::Revolve({{{0, 0}, {20, 0}, turned::Kind::Plane},
                                {{20, 0}, {20, 40}, turned::Kind::Cylinder},
                                {{20, 40}, {0, 40}, turned::Kind::Plane}},
                               edge);
    };
    const auto typeOf = [](turned::Kind k) {
        return k == turned::Kind::Plane ? OT_QUADRICPLANE : k == turned::Kind::Cylinder ? OT_QUADRICCYLINDER : OT_QUADRICSPHERE;
    };
    struct Case {
        const char* name;
        turned::Shape shape;
    };
    const std::vector<Case> cases = {
        {"sphere, coarse", turned::Sphere(40, 10)},
        {"sphere, fine", turned::Sphere(40, 5)},
        {"can, coarse", can(8)},
        {"can, fine", can(4)},
    };
    for (const Case& c : cases)
        for (int splits : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", split " + std::to_string(splits) + " times");
            turned::Shape s = c.shape;
            for (int i = 0; i < splits; ++i) SplitFlat(s);
            turned::Finish(s, 0.0);
            const MeshDecompositionResult r = DecomposeShape(s);
            ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
            ASSERT_EQ(r.regions.size(), s.kinds.size()) << "noise " << r.noise << ", largest region "
                                                        << r.regions[0].size() << " of " << s.tris.size() << " faces";
            // Each region holds exactly the faces of one surface, of its kind.
            std::vector<int> surfaces;
            for (size_t i = 0; i < r.regions.size(); ++i) {
                std::map<int, int> on;
                for (int f : r.regions[i]) ++on[s.label[f]];
                ASSERT_EQ(on.size(), 1u) << "region " << i << " spans surfaces";
                surfaces.push_back(on.begin()->first);
                EXPECT_EQ(r.regionTypes[i], typeOf(s.kinds[on.begin()->first])) << "region " << i;
            }
            std::sort(surfaces.begin(), surfaces.end());
            EXPECT_EQ(std::unique(surfaces.begin(), surfaces.end()), surfaces.end());
        }
    for (int n : {2, 4}) {
        SCOPED_TRACE("box grid " + std::to_string(n));
        turned::Shape box = turned::Box(40, 30, 20, n);
        SplitFlat(box);
        turned::Finish(box, 0.0);
        const MeshDecompositionResult r = DecomposeShape(box);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        ASSERT_EQ(r.regions.size(), 6u);
        for (size_t i = 0; i < r.regions.size(); ++i) {
            std::map<int, int> sides;
            for (int f : r.regions[i]) ++sides[box.label[f]];
            EXPECT_EQ(sides.size(), 1u) << "region " << i << " spans sides";
            EXPECT_EQ(r.regions[i].size(), static_cast<size_t>(8 * n * n));
            EXPECT_EQ(r.regionTypes[i], OT_QUADRICPLANE);
        }
    }
}

// A scanned sphere of latitude rings (the corpus's): at its poles the
// triangles are thin slivers whose normals the noise turns far while their
// corners stay on the sphere.  The sphere takes them: one sphere region.
TEST(Decomposition, NoisySphereTakesItsPoles)
{
    for (int rings : {40, 80}) {
        SCOPED_TRACE(std::to_string(rings) + " rings");
        corpus::Scan scan = corpus::Sphere(rings);
        corpus::AddNoise(scan, 0.1, 26);
        turned::Shape s;
        s.pts = scan.pts;
        s.tris = scan.tris;
        const MeshDecompositionResult r = DecomposeShape(s);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        ASSERT_EQ(r.regions.size(), 1u) << "second region " << r.regions[1].size() << " faces";
        EXPECT_EQ(r.regionTypes[0], OT_QUADRICSPHERE);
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

// The work kept between calls: sensitivities in any order give what a call
// without it gives, also after the kept work stops matching (another area,
// a moved vertex, another tolerance); a stopped call leaves it usable.
TEST(Decomposition, KeptWorkGivesTheSameResult)
{
    Fixture fx(1.0, 0.08);
    const auto same = [](const MeshDecompositionResult& a, const MeshDecompositionResult& b) {
        EXPECT_EQ(a.status, ReAlgoStatus::Done);
        EXPECT_EQ(a.regions, b.regions);
        EXPECT_EQ(a.regionTypes, b.regionTypes);
        EXPECT_EQ(a.leadingCount, b.leadingCount);
        EXPECT_EQ(a.noise, b.noise);
        EXPECT_EQ(a.distanceTolerance, b.distanceTolerance);
    };
    MeshDecompositionParams kept;
    kept.cache = std::make_shared<MeshDecompositionCache>();
    const auto run = [&](double s, const std::vector<int>* area = nullptr, double tolerance = 0.0) {
        kept.sensitivity = s;
        kept.distanceTolerance = tolerance;
        MeshDecompositionParams fresh = kept;
        fresh.cache = nullptr;
        same(DecomposeMesh(fx.mesh, area, kept), DecomposeMesh(fx.mesh, area, fresh));
    };
    for (const double s : {0.5, 0.1, 0.9, 0.5, 0.0}) run(s);
    ASSERT_TRUE(kept.cache->kept);
    std::vector<int> half;
    for (int f = 0; f < fx.mesh.GetNumOfFaces(); f += 2) half.push_back(f);
    run(0.3, &half);
    run(0.7, &half);
    run(0.7, nullptr, 0.2);
    run(0.7);
    ReVertex v = fx.mesh.GetVertexAt(0);
    v = RePoint<float>(v.X() + 0.01f, v.Y(), v.Z());
    fx.mesh.SetVertexAt(0, v);
    run(0.7);
    // Stopped at its first report: the kept work stays and serves the next call.
    const void* before = kept.cache->kept.get();
    kept.progress = ReProgress([](int, const std::wstring&) { return 0; });
    EXPECT_EQ(DecomposeMesh(fx.mesh, nullptr, kept).status, ReAlgoStatus::Stopped);
    EXPECT_EQ(kept.cache->kept.get(), before);
    kept.progress = ReProgress();
    run(0.2);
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
