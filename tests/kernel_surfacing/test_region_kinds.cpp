// The kind the automatic run gives a region: on a generated noisy turned
// part (planes, bores, 45-degree cones, fillets, a large outer wall),
// decomposed as the guided route decomposes it, every region gets the kind
// of the true surface under most of its area; single generated pieces
// (narrow bands, a fillet, a shape no primitive fits) get theirs; and the
// surfaces the run may hand on are the ones OpenCASCADE revolves into valid
// faces as the host does.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <Geom_Circle.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Standard_Failure.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CorpusShapes.h"
#include "SweptShapes.h"
#include "TurnedShapes.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/MeshDecompose.h"
#include "kernel/algo/RegionSurfaceExtraction.h"

namespace {

using swept::Vec3;
constexpr double kPi = swept::kPi;

char Letter(ObjectType kind)
{
    switch (kind) {
    case OT_QUADRICPLANE: return 'P';
    case OT_QUADRICCYLINDER: return 'C';
    case OT_QUADRICCONE: return 'K';
    case OT_QUADRICSPHERE: return 'S';
    case OT_TORUSSURFACE: return 'T';
    case OT_BSURFACE: return 'F';
    case OT_EXTRUDESURFACE: return 'E';
    case OT_REVOLVESURFACE: return 'R';
    default: return '?';
    }
}

// The kind the run made for each region ('-' for none).
std::map<const ReSubMesh*, char> KindsMade(const ReRegionExtractionResult& r)
{
    std::map<const ReSubMesh*, char> kinds;
    const auto add = [&](const ReRegionExtractionResult::Made& m, char kind) {
        kinds[m.region] = kind;
        for (const ReSubMesh* also : m.also) kinds[also] = kind;
    };
    for (const auto& m : r.quadrics) add(m, Letter(m.made.surface->GetObjectType()));
    for (const auto& m : r.others) add(m, Letter(m.made.kind));
    for (const auto& f : r.failed) kinds[f.region] = '-';
    return kinds;
}

// The guided route in the kernel: the mesh decomposed with the page's
// settings, then the automatic extraction over its regions.
struct Guided {
    std::vector<std::unique_ptr<ReSubMesh>> owned;
    std::vector<ReSubMesh*> regions;
    double noise = 0.0;  // as the decomposition measured it
    ReRegionExtractionResult result;
};

void RunGuided(ReMesh& mesh, Guided& g)
{
    const MeshDecompositionResult parts = DecomposeMesh(mesh, nullptr, MeshDecompositionParams{});
    ASSERT_TRUE(parts.IsDone()) << parts.reason;
    g.noise = parts.noise;
    for (const std::vector<int>& faces : parts.regions) {
        g.owned.push_back(std::make_unique<ReSubMesh>(faces, &mesh));
        g.regions.push_back(g.owned.back().get());
    }
    g.result = ExtractRegionSurfaces(g.regions);
    ASSERT_TRUE(g.result.IsDone()) << g.result.reason;
}

struct TurnedCase {
    const char* name;
    double edge;   // mm
    double sigma;  // noise, mm
};

class TurnedPartKinds : public ::testing::TestWithParam<TurnedCase> {};

TEST_P(TurnedPartKinds, EveryRegionGetsItsTrueKind)
{
    const TurnedCase& c = GetParam();
    corpus::Scan scan = corpus::Turned(c.edge);
    corpus::AddNoise(scan, c.sigma, 5);
    ReMesh mesh;
    mesh.SetVertexArraySize(static_cast<int>(scan.pts.size()));
    for (std::size_t i = 0; i < scan.pts.size(); ++i) {
        ReVertex v(float(scan.pts[i][0]), float(scan.pts[i][1]), float(scan.pts[i][2]));
        v.m_nID = static_cast<int>(i);
        mesh.SetVertexAt(static_cast<int>(i), v);
    }
    mesh.SetFaceArraySize(static_cast<int>(scan.tris.size()));
    for (std::size_t i = 0; i < scan.tris.size(); ++i) {
        ReTriangle t;
        t.m_nID = static_cast<int>(i);
        t.SetThreeVerticesID(scan.tris[i][0], scan.tris[i][1], scan.tris[i][2]);
        mesh.SetFaceAt(static_cast<int>(i), t);
    }
    mesh.ReCalculateFaceNormal();
    mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);

    Guided g;
    ASSERT_NO_FATAL_FAILURE(RunGuided(mesh, g));
    const std::vector<ReSubMesh*>& regions = g.regions;
    const ReRegionExtractionResult& r = g.result;
    const std::map<const ReSubMesh*, char> made = KindsMade(r);

    std::ostringstream table;
    int wrong = 0;
    std::vector<char> covered(scan.kinds.size(), 0);
    for (const ReSubMesh* region : regions) {
        // The true surface under most of the region's area.
        std::vector<double> area(scan.kinds.size(), 0.0);
        for (const int f : region->GetFaceIDs()) area[scan.surface[f]] += mesh.GetFaceAt(f).TriangleArea();
        const int truth = static_cast<int>(std::max_element(area.begin(), area.end()) - area.begin());
        covered[truth] = 1;
        const auto it = made.find(region);
        const char kind = it == made.end() ? '-' : it->second;
        table << " " << truth << ":" << scan.kinds[truth] << "=" << kind << "(" << region->GetFaceIDs().size() << ")";
        if (kind != scan.kinds[truth]) ++wrong;
    }
    for (const auto& f : r.failed) table << "\n failed (" << f.region->GetFaceIDs().size() << " faces): " << f.reason;
    EXPECT_EQ(wrong, 0) << c.name << ": true surface:true kind=made kind(faces)" << table.str();
    // Every true surface has a region of its own.
    for (std::size_t s = 0; s < covered.size(); ++s) EXPECT_TRUE(covered[s]) << c.name << " surface " << s;
}

INSTANTIATE_TEST_SUITE_P(Scans, TurnedPartKinds,
                         ::testing::Values(TurnedCase{"noisy", 1.5, 0.02}, TurnedCase{"exact, coarse", 2.0, 0.0}),
                         [](const ::testing::TestParamInfo<TurnedCase>& info) {
                             std::string n;
                             for (const char ch : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) n += ch;
                             return n;
                         });

// Exact turned parts of coarse facets split in their own planes (a coarse
// CAD mesh refined without smoothing): a can whose ends hold two vertices in
// five, and a wide flange (a rim, a 45-degree cone, a hub) whose planes hold
// so many that more than half of the vertices' local fits lie exactly in a
// plane.  A faceted side departs from its cylinder or cone by the facets'
// sagitta, which is the mesh's noise, not nothing, however much of the mesh
// is flat (were it nothing, the flange's sides would fall apart into their
// facets).  Decomposed as the guided route decomposes it, every true surface
// is one region of its own kind.
TEST(RegionKinds, FacetedSidesKeepTheirKindsAmongExactPlanes)
{
    using turned::Kind;
    struct Part {
        const char* name;
        std::vector<turned::Piece> profile;
        double planar;               // more than this share of the vertices lies in a plane
        std::vector<double> facets;  // facet sizes, mm
    };
    const Part parts[] = {
        {"can",
         {{{0, 0}, {30, 0}, Kind::Plane}, {{30, 0}, {30, 20}, Kind::Cylinder}, {{30, 20}, {0, 20}, Kind::Plane}},
         0.35,
         {10.0, 8.0}},
        {"flange",
         {{{0, 0}, {60, 0}, Kind::Plane},
          {{60, 0}, {60, 4}, Kind::Cylinder},
          {{60, 4}, {24, 4}, Kind::Plane},
          {{24, 4}, {18, 10}, Kind::Cone},
          {{18, 10}, {18, 20}, Kind::Cylinder},
          {{18, 20}, {0, 20}, Kind::Plane}},
         0.75,
         {8.0, 6.0}},
    };
    for (const Part& part : parts)
        for (const double edge : part.facets) {
            SCOPED_TRACE(std::string(part.name) + ", facets " + std::to_string(edge) + " mm");
            turned::Shape shape = turned::Revolve(part.profile, edge);
            corpus::Scan split;
            split.pts = shape.pts;
            split.tris = shape.tris;
            split.surface = shape.label;
            corpus::Subdivide(split);
            corpus::Subdivide(split);
            shape.pts = split.pts;
            shape.tris = split.tris;
            shape.label = split.surface;
            turned::Finish(shape, 0.0);
            // The share of the vertices that lie in a plane.
            std::vector<char> planar(shape.pts.size(), 0);
            for (std::size_t t = 0; t < shape.tris.size(); ++t)
                if (shape.kinds[static_cast<std::size_t>(shape.label[t])] == Kind::Plane)
                    for (const int v : shape.tris[t]) planar[static_cast<std::size_t>(v)] = 1;
            const double share = double(std::count(planar.begin(), planar.end(), 1)) / double(planar.size());
            EXPECT_GT(share, part.planar);
            ReMesh mesh;
            turned::ToReMesh(shape, mesh);
            Guided g;
            ASSERT_NO_FATAL_FAILURE(RunGuided(mesh, g));
            EXPECT_GT(g.noise, 0.0);
            const std::map<const ReSubMesh*, char> made = KindsMade(g.result);
            std::ostringstream table;
            int wrong = 0;
            std::vector<char> covered(shape.kinds.size(), 0);
            for (const ReSubMesh* region : g.regions) {
                std::vector<double> area(shape.kinds.size(), 0.0);
                for (const int f : region->GetFaceIDs())
                    area[static_cast<std::size_t>(shape.label[static_cast<std::size_t>(f)])] += mesh.GetFaceAt(f).TriangleArea();
                const std::size_t truth = static_cast<std::size_t>(std::max_element(area.begin(), area.end()) - area.begin());
                covered[truth] = 1;
                const char want = "PCKST"[static_cast<int>(shape.kinds[truth])];
                const auto it = made.find(region);
                const char kind = it == made.end() ? '-' : it->second;
                table << " " << truth << ":" << want << "=" << kind << "(" << region->GetFaceIDs().size() << ")";
                if (kind != want) ++wrong;
            }
            EXPECT_EQ(wrong, 0) << "noise " << g.noise << "; true surface:true kind=made kind(faces)" << table.str();
            EXPECT_EQ(g.regions.size(), shape.kinds.size()) << table.str();
            for (std::size_t s = 0; s < covered.size(); ++s) EXPECT_TRUE(covered[s]) << "surface " << s;
        }
}

// One region of all faces of a generated piece of surface.
struct Piece {
    const char* name;
    int nu, nv;
    bool wrap;
    std::function<Vec3(double, double)> shape;
    double sigma;
    char expected;
};

TEST(RegionKinds, NarrowBandsAndFilletsTakeTheirOwnKind)
{
    const Piece pieces[] = {
        // A 45-degree cone over a band 1.5 mm wide: a sphere through the
        // band fits it as well, and the cone comes first.
        {"cone band", 120, 4, true,
         [](double u, double v) {
             const double a = 2 * kPi * u, r = 30 + 1.06 * v;
             return Vec3(r * std::cos(a), r * std::sin(a), 1.06 * v);
         },
         0.02, 'K'},
        {"sphere cap", 60, 20, true,
         [](double u, double v) {
             const double a = 2 * kPi * u, p = 0.1 + 0.9 * v;
             return Vec3(25 * std::sin(p) * std::cos(a), 25 * std::sin(p) * std::sin(a), 25 * std::cos(p));
         },
         0.02, 'S'},
        {"cylinder band", 120, 3, true,
         [](double u, double v) {
             const double a = 2 * kPi * u;
             return Vec3(40 * std::cos(a), 40 * std::sin(a), 1.2 * v);
         },
         0.02, 'C'},
        // A quarter-round fillet of radius 3 on a rim of radius 40.
        {"fillet", 160, 8, true,
         [](double u, double v) {
             const double a = 2 * kPi * u, t = 0.5 * kPi * v, r = 37 + 3 * std::cos(t);
             return Vec3(r * std::cos(a), r * std::sin(a), 3 * std::sin(t));
         },
         0.02, 'T'},
        {"plane", 20, 20, false, [](double u, double v) { return Vec3(30 * u, 20 * v, 0.3 * u); }, 0.02, 'P'},
        // Waves a few millimetres deep: no primitive within the noise.
        {"waves", 40, 40, false,
         [](double u, double v) {
             const double x = 40 * u - 20, y = 40 * v - 20;
             return Vec3(x, y, 3 * std::sin(x / 5) * std::cos(y / 4));
         },
         0.02, 'F'},
    };
    for (const Piece& p : pieces) {
        ReMesh mesh;
        swept::GridMesh(mesh, p.nu, p.nv, p.wrap, p.shape, p.sigma);
        std::vector<int> all(static_cast<std::size_t>(mesh.GetNumOfFaces()));
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) all[static_cast<std::size_t>(f)] = f;
        ReSubMesh region(all, &mesh);
        const ReRegionExtractionResult r = ExtractRegionSurfaces({&region});
        ASSERT_TRUE(r.IsDone()) << p.name << ": " << r.reason;
        const std::map<const ReSubMesh*, char> made = KindsMade(r);
        ASSERT_EQ(made.size(), 1u) << p.name;
        EXPECT_EQ(made.begin()->second, p.expected) << p.name;
    }
}

// A band between two boundary loops that no primitive fits within the
// noise and the free-form fit refuses (no square maps onto it) still gets a
// surface: the primitive nearest its points, bounded like any other, with
// figures that say how near.  A wavy band twisting as it rises (radius
// 30 + 1.5 sin(3a + 0.8 h)) is neither a primitive, an extrusion nor a
// revolution; the nearest of them, the cylinder of radius 30, lies an RMS
// 1.5 / sqrt 2 away.
TEST(RegionKinds, ABandNothingFitsWithinTheNoiseStillGetsTheNearestSurface)
{
    ReMesh mesh;
    swept::GridMesh(
        mesh, 180, 10, true,
        [](double u, double v) {
            const double a = 2 * kPi * u, h = 6 * v, r = 30 + 1.5 * std::sin(3 * a + 0.8 * h);
            return Vec3(r * std::cos(a), r * std::sin(a), h);
        },
        0.02);
    std::vector<int> all(static_cast<std::size_t>(mesh.GetNumOfFaces()));
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) all[static_cast<std::size_t>(f)] = f;
    ReSubMesh region(all, &mesh);
    const ReRegionExtractionResult r = ExtractRegionSurfaces({&region});
    ASSERT_TRUE(r.IsDone()) << r.reason;
    EXPECT_TRUE(r.failed.empty()) << (r.failed.empty() ? "" : r.failed.front().reason);
    ASSERT_EQ(r.quadrics.size() + r.others.size(), 1u);
    const ReRegionExtractionResult::Made& m = r.quadrics.empty() ? r.others.front() : r.quadrics.front();
    ASSERT_NE(m.made.surface, nullptr);
    EXPECT_EQ(m.region, &region);
    EXPECT_TRUE(IsSurfaceBuildable(*m.made.surface));
    // The nearest surface: no farther than the cylinder's RMS, and the
    // figures tell the user it lies beyond the noise.
    EXPECT_LE(m.made.first, 1.5 / std::sqrt(2.0) * 1.1);
    EXPECT_GT(m.made.first, 0.5);
    EXPECT_GE(m.made.second, m.made.first);
}

// What OpenCASCADE makes of a torus's profile arc revolved about its axis,
// as the host builds the surface: true for a valid face.
bool RevolvesValidly(const ReTorusSurface& t)
{
    try {
        const gp_Circ circle(gp_Ax2(gp_Pnt(t.m_dPathRadius, 0, 0), gp_Dir(0, -1, 0), gp_Dir(1, 0, 0)),
                             t.m_dProfileRadius);
        Handle(Geom_TrimmedCurve) arc = new Geom_TrimmedCurve(new Geom_Circle(circle), t.m_dProfileStart,
                                                              t.m_dProfileStart + t.m_dProfileSweep);
        const TopoDS_Wire wire = BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(arc).Edge());
        BRepPrimAPI_MakeRevol revolve(wire, gp_Ax1(gp_Pnt(0, 0, -100), gp_Dir(0, 0, 1)), t.m_dSweepAngle);
        return revolve.IsDone() && BRepCheck_Analyzer(revolve.Shape()).IsValid();
    } catch (const Standard_Failure&) {
        return false;
    }
}

TEST(RegionKinds, TheBuildableToriAreTheOnesOpenCascadeRevolves)
{
    struct Torus {
        double path, profile, start, sweep;
    };
    const Torus tori[] = {
        {46, 4, -0.5 * kPi, 0.5 * kPi},  // a fillet
        {6, 4, 0, 2 * kPi},              // a whole ring
        {4, 6, 0, 1.0},                  // profile radius beyond the path, arc on the outer side
        {4, 6, 2.0, 1.0},                // ... the same circle's arc across the axis
        {4, 6, 0, 2 * kPi},              // a whole spindle
        {4, 4, 0, kPi - 1e-3},           // up to the axis, not over it
        {1, 6, 2.8, 0.6},                // wholly beyond the axis
        {3, 4, 2.5, 0.5},                // likewise
        {3, 4, -4.0, 1.2},               // an arc given with a negative start, across the axis
    };
    for (const Torus& spec : tori) {
        ReTorusSurface t;
        t.m_dPathRadius = spec.path;
        t.m_dProfileRadius = spec.profile;
        t.m_dProfileStart = spec.start;
        t.m_dProfileSweep = spec.sweep;
        t.m_dSweepAngle = 2 * kPi;
        std::string why;
        EXPECT_EQ(IsSurfaceBuildable(t, &why), RevolvesValidly(t))
            << "path " << spec.path << " profile " << spec.profile << " arc " << spec.start << " + " << spec.sweep
            << ": " << why;
    }
    // Cones that reach past their apex, and sizes of nothing.
    ReQuadricCone cone;
    cone.m_dHalfAngle = kPi / 4;
    cone.m_dBaseRadius = 10;
    cone.m_dHeight = 9;
    EXPECT_TRUE(IsSurfaceBuildable(cone));
    cone.m_dHeight = 11;
    EXPECT_FALSE(IsSurfaceBuildable(cone));
    ReQuadricCylinder cylinder;
    cylinder.m_dRadius = 5;
    EXPECT_FALSE(IsSurfaceBuildable(cylinder));  // no length
    cylinder.m_dLength = std::nan("");
    EXPECT_FALSE(IsSurfaceBuildable(cylinder));
}

}  // namespace
