// The patch surfaces of an automatic surfacing, made into faces over their
// whole parameter domain (as the host makes its sheets) and sewn by
// OpenCASCADE: a closed scan gives one closed, valid solid without free
// edges, and every scan vertex lies within the asked tolerance of it
// (distances found by OpenCASCADE's projection, not by the kernel).
#include <gtest/gtest.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <ShapeAnalysis_Surface.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <BRepGProp.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Standard_Failure.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include <algorithm>
#include <cmath>
#include <array>
#include <unordered_map>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "PartShapes.h"
#include "SurfacingShapes.h"
#include "WeldedStl.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/AutoSurfacing.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/algo/MeshHoleFill.h"
#include "kernel/algo/MeshWeld.h"

namespace {

// The centre of face f (its corners' mean).
// A scan made ready for surfacing as the automatic route makes it: the
// half-edge mesh, its feature regions and the patch layout over them.
struct RouteLayout {
    std::unique_ptr<ReHEMesh> mesh;
    FeatureRegionResult regions;
    PatchLayoutResult layout;
};

void LayOutAsTheRouteDoes(const ReMesh& mesh, RouteLayout& out)
{
    auto conv = ConvertMeshToHalfEdge(mesh);
    ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
    out.mesh = std::move(conv.mesh);
    out.regions = SegmentFeatureRegions(*out.mesh);
    out.layout = BuildPatchLayout(*out.mesh, out.regions.faceRegion);
    ASSERT_EQ(out.layout.status, ReAlgoStatus::Done);
}

void FaceCentre(const ReHEMesh& m, int f, double x[3])
{
    int a, b, c;
    m.get_three_vertices(f, a, b, c);
    for (int k = 0; k < 3; ++k)
        x[k] = (m.m_Vertices[a].m_Point[k] + m.m_Vertices[b].m_Point[k] + m.m_Vertices[c].m_Point[k]) / 3;
}

// Distinct knots and their multiplicities of a kernel knot vector.
void Knots(const std::vector<double>& all, TColStd_Array1OfReal*& values, TColStd_Array1OfInteger*& mults)
{
    std::vector<double> v;
    std::vector<int> m;
    for (double k : all) {
        if (!v.empty() && k == v.back())
            ++m.back();
        else
            v.push_back(k), m.push_back(1);
    }
    values = new TColStd_Array1OfReal(1, static_cast<int>(v.size()));
    mults = new TColStd_Array1OfInteger(1, static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) {
        values->SetValue(static_cast<int>(i) + 1, v[i]);
        mults->SetValue(static_cast<int>(i) + 1, m[i]);
    }
}

Handle(Geom_BSplineSurface) ToOcc(const ReBSurface& s)
{
    const int nU = s.GetNumOfCtrlPnts_U(), nV = s.GetNumOfCtrlPnts_V();
    TColgp_Array2OfPnt poles(1, nU, 1, nV);
    for (int i = 0; i < nU; ++i)
        for (int j = 0; j < nV; ++j) {
            const ReCPoint& c = s.GetCtrlPntAt(i, j);
            poles.SetValue(i + 1, j + 1, gp_Pnt(c.m_x, c.m_y, c.m_z));
        }
    std::vector<double> ku, kv;
    for (int i = 0; i < s.GetNumOfKnots_U(); ++i) ku.push_back(s.GetKnotAt_U(i));
    for (int i = 0; i < s.GetNumOfKnots_V(); ++i) kv.push_back(s.GetKnotAt_V(i));
    TColStd_Array1OfReal *uk, *vk;
    TColStd_Array1OfInteger *um, *vm;
    Knots(ku, uk, um);
    Knots(kv, vk, vm);
    Handle(Geom_BSplineSurface) r =
        new Geom_BSplineSurface(poles, *uk, *vk, *um, *vm, s.GetDegree_U(), s.GetDegree_V());
    delete uk, delete vk, delete um, delete vm;
    return r;
}

struct Sewn {
    TopoDS_Shape shape;
    int faces = 0;
    int shells = 0;
    int closedShells = 0;
    int freeEdges = 0;
    bool solidValid = false;
    double volume = 0;
    std::vector<TopoDS_Face> faceList;
};

Sewn SewPatches(const PatchSurfaceResult& r, double knit)
{
    Sewn out;
    BRepBuilderAPI_Sewing sewing(knit);
    for (const auto& s : r.surfaces) {
        if (!s) continue;
        double u0, u1, v0, v1;
        s->GetParameterRange(u0, u1, v0, v1);
        Handle(Geom_BSplineSurface) g;
        try {
            g = ToOcc(*s);
        } catch (const Standard_Failure& e) {
            ADD_FAILURE() << "surface refused: " << e.GetMessageString();
            continue;
        }
        BRepBuilderAPI_MakeFace maker(g, u0, u1, v0, v1, 1e-7);
        if (!maker.IsDone()) continue;
        sewing.Add(maker.Face());
        out.faceList.push_back(maker.Face());
        ++out.faces;
    }
    sewing.Perform();
    out.shape = sewing.SewedShape();
    ShapeAnalysis_FreeBounds bounds(out.shape, knit, Standard_False, Standard_False);
    for (TopExp_Explorer e(bounds.GetOpenWires(), TopAbs_EDGE); e.More(); e.Next()) ++out.freeEdges;
    for (TopExp_Explorer e(bounds.GetClosedWires(), TopAbs_EDGE); e.More(); e.Next()) ++out.freeEdges;
    for (TopExp_Explorer e(out.shape, TopAbs_SHELL); e.More(); e.Next()) {
        ++out.shells;
        const TopoDS_Shell shell = TopoDS::Shell(e.Current());
        if (!BRep_Tool::IsClosed(shell)) continue;
        ++out.closedShells;
        BRepBuilderAPI_MakeSolid solid(shell);
        if (solid.IsDone()) {
            out.solidValid = BRepCheck_Analyzer(solid.Solid()).IsValid();
            GProp_GProps props;
            BRepGProp::VolumeProperties(solid.Solid(), props);
            out.volume = props.Mass();
        }
    }
    return out;
}

// The sewn shell made a solid, written to STEP at `path` and read back by
// OpenCASCADE.
void ThroughStep(const Sewn& s, const std::string& path, TopoDS_Shape& back)
{
    TopoDS_Shell shell;
    for (TopExp_Explorer e(s.shape, TopAbs_SHELL); e.More(); e.Next()) shell = TopoDS::Shell(e.Current());
    ASSERT_FALSE(shell.IsNull());
    BRepBuilderAPI_MakeSolid solid(shell);
    ASSERT_TRUE(solid.IsDone());
    STEPControl_Writer writer;
    ASSERT_EQ(writer.Transfer(solid.Solid(), STEPControl_AsIs), IFSelect_RetDone);
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
    STEPControl_Reader reader;
    ASSERT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
    reader.TransferRoots();
    back = reader.OneShape();
}

// Every patch became a face, and the faces close into one valid solid with
// no free edge.
void ExpectOneClosedSolid(const Sewn& s, const PatchLayoutResult& layout)
{
    EXPECT_EQ(s.faces, static_cast<int>(layout.patches.size()));
    EXPECT_EQ(s.freeEdges, 0);
    EXPECT_EQ(s.shells, 1);
    EXPECT_EQ(s.closedShells, 1);
    EXPECT_TRUE(s.solidValid);
}

// Distance from vertex v to the sewn body: OpenCASCADE's Newton projection
// onto the face of each patch that holds v, started at the vertex's
// parameters there (any point of a face bounds the distance from above);
// where that is not within `reach`, OpenCASCADE's exact shape distance.
double DistanceToBody(const Sewn& s, std::vector<Handle(ShapeAnalysis_Surface)>& faces, const PatchSurfaceResult& r, int v,
                      const gp_Pnt& p, double reach)
{
    double best = 1e300;
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& vs = r.vertices[f];
        const auto it = std::lower_bound(vs.begin(), vs.end(), v);
        if (it == vs.end() || *it != v) continue;
        const auto& uv = r.params[f][static_cast<size_t>(it - vs.begin())];
        const gp_Pnt2d foot = faces[f]->NextValueOfUV(gp_Pnt2d(uv[0], uv[1]), p, 1e-9);
        best = std::min(best, faces[f]->Value(foot).Distance(p));
    }
    if (best > reach) {
        BRepExtrema_DistShapeShape d(BRepBuilderAPI_MakeVertex(p).Vertex(), s.shape);
        if (d.IsDone()) best = std::min(best, d.Value());
    }
    return best;
}

struct Case {
    const char* name;
    surfshapes::Stack stack;
    double noise;
    double tolerance;
    double volume;  // of the shape the scan samples, for a sanity bound
};

// Knitting tolerance for the size of these shapes (largest extent 4): 1e-4.
constexpr double kKnit = 1e-4;

// Fits the layout's patches, sews them with the knit tolerance short borders
// allow, and expects one closed valid solid; the sewn body (empty when the
// fit failed).
Sewn FitAndSewIntoOneSolid(const ReHEMesh& m, const PatchLayoutResult& layout)
{
    const auto r = FitPatchSurfaces(m, layout);
    EXPECT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    EXPECT_TRUE(r.failed.empty()) << r.failed.size() << " patches failed";
    if (r.status != ReAlgoStatus::Done || !r.failed.empty()) return {};
    Sewn s = SewPatches(r, std::min(kKnit, 0.25 * r.shortestBorder));
    ExpectOneClosedSolid(s, layout);
    return s;
}

TEST(PatchSewing, ClosedScansGiveOneClosedValidSolidWithinTheTolerance)
{
    const double pi = surfshapes::kPi;
    // Rounded box 4 x 4 x 2 with vertical fillets of radius 1; cylinder of
    // radius 2, height 3, with a 0.5 chamfer (volumes of the polyhedral
    // scans are slightly smaller than these).
    const double boxVolume = 2.0 * (16.0 - (4.0 - pi));
    const double cylVolume = pi * 4.0 * 2.5 + pi * 0.5 / 3.0 * (4.0 + 2.25 + 3.0);
    const std::vector<Case> cases = {
        {"rounded box", surfshapes::RoundedBox(160, 8, 12), 0.0, 0.01, boxVolume},
        {"rounded box, noisy", surfshapes::RoundedBox(160, 8, 12), 0.003, 0.02, boxVolume},
        {"chamfered cylinder", surfshapes::ChamferedCylinder(96, 6, 10, 4), 0.0, 0.01, cylVolume},
        {"coarse rounded box", surfshapes::RoundedBox(64, 4, 6), 0.0, 0.01, boxVolume},
        {"chamfered cylinder, noisy", surfshapes::ChamferedCylinder(96, 6, 10, 4), 0.003, 0.02, cylVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReMesh mesh;
        surfshapes::ToReMesh(c.stack, mesh, c.noise);
        auto conv = ConvertMeshToHalfEdge(mesh);
        ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
        const ReHEMesh& m = *conv.mesh;
        FeatureRegionParams fp;
        fp.angle = 30.0;
        const auto regions = SegmentFeatureRegions(m, fp);
        const auto layout = BuildPatchLayout(m, regions.faceRegion);
        ASSERT_EQ(layout.status, ReAlgoStatus::Done);
        ASSERT_TRUE(layout.reported.empty());
        PatchSurfaceParams sp;
        sp.tolerance = c.tolerance;
        const auto r = FitPatchSurfaces(m, layout, sp);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        ASSERT_TRUE(r.failed.empty());
        for (char k : r.conforming) EXPECT_EQ(k, 1);

        const Sewn s = SewPatches(r, kKnit);
        ExpectOneClosedSolid(s, layout);
        EXPECT_NEAR(std::abs(s.volume), c.volume, 0.03 * c.volume);

        ASSERT_EQ(s.faceList.size(), r.surfaces.size());  // face i is patch i
        std::vector<Handle(ShapeAnalysis_Surface)> faces;
        for (const TopoDS_Face& f : s.faceList) faces.push_back(new ShapeAnalysis_Surface(BRep_Tool::Surface(f)));
        double worst = 0;
        for (int v = 0; v < m.GetNumOfVertices(); ++v) {
            const RePoint<double> q = m.GetVertex(v).GetPoint();
            const double d = DistanceToBody(s, faces, r, v, gp_Pnt(q[0], q[1], q[2]), c.tolerance);
            worst = std::max(worst, d);
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Junctions of three or more patches (the open boundary counting as one)
// that are a corner of none of them.
int JunctionsInsideEverySide(const PatchLayoutResult& layout)
{
    std::map<int, std::vector<int>> at;
    for (const LabelBorder& b : layout.borders.borders) {
        if (b.closed) continue;
        for (int v : {b.vertices.front(), b.vertices.back()})
            for (int p : {b.left, b.right}) {
                auto& ps = at[v];
                if (std::find(ps.begin(), ps.end(), p) == ps.end()) ps.push_back(p);
            }
    }
    int inside = 0;
    for (const auto& [v, ps] : at) {
        if (ps.size() < 3) continue;
        bool corner = false;
        for (int p : ps)
            if (p >= 0) {
                const auto& cs = layout.patches[p].corners;
                corner |= std::find(cs.begin(), cs.end(), v) != cs.end();
            }
        inside += corner ? 0 : 1;
    }
    return inside;
}

// Coarse scans of round shapes: their charts are small, and most of them
// become one patch on four of their several corners.  Where three patches
// meet at a vertex that all three have dropped into a side, each face's
// side runs on past it along two neighbours and sewing matches neither
// half (three free edges per such vertex).  Every such junction is a corner
// of at least one patch, and the faces close into one valid solid.
TEST(PatchSewing, CoarseRoundScansCloseWhereThreePatchesMeet)
{
    struct Round {
        int ring, levels;
        double c;  // third semi-axis
    };
    for (const Round& x : {Round{24, 14, 1.0}, Round{24, 18, 1.0}, Round{20, 10, 0.6}, Round{20, 18, 1.5}}) {
        SCOPED_TRACE(testing::Message() << "ring " << x.ring << ", levels " << x.levels << ", c " << x.c);
        ReMesh mesh;
        surfshapes::ToReMesh(surfshapes::Ellipsoid(x.ring, x.levels, x.c), mesh);
        auto conv = ConvertMeshToHalfEdge(mesh);
        ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
        const auto regions = SegmentFeatureRegions(*conv.mesh);
        const auto layout = BuildPatchLayout(*conv.mesh, regions.faceRegion);
        ASSERT_EQ(layout.status, ReAlgoStatus::Done);
        EXPECT_EQ(JunctionsInsideEverySide(layout), 0);
        const auto r = FitPatchSurfaces(*conv.mesh, layout);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        ASSERT_TRUE(r.failed.empty());

        const Sewn s = SewPatches(r, kKnit);
        ExpectOneClosedSolid(s, layout);
        // The scan is inscribed in the ellipsoid: a little less volume.
        const double volume = 4.0 / 3.0 * surfshapes::kPi * x.c;
        EXPECT_LT(std::abs(s.volume), volume);
        EXPECT_GT(std::abs(s.volume), 0.9 * volume);
    }
}

}  // namespace

namespace {

// On a noisy scan the border curves and surfaces follow the shape, not the
// noise: the noise is measured from the vertices, and finer scans of the
// same shape do not grow the control nets with their sample count.  Fitted
// to the default tolerance, whose half (the fit's aim) is the scan's noise.
TEST(PatchSurfaceFit, NoisyScansKeepControlNetsToTheShape)
{
    constexpr double kNoise = 0.003;
    struct Fit {
        double noise;
        long controlPoints;
        double worst;
    };
    const auto fit = [](int ring, double noise) {
        ReMesh mesh;
        surfshapes::ToReMesh(surfshapes::RoundedBox(ring, ring / 20, 3 * ring / 40, true), mesh, noise);
        auto conv = ConvertMeshToHalfEdge(mesh);
        EXPECT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
        const auto regions = SegmentFeatureRegions(*conv.mesh);
        const auto layout = BuildPatchLayout(*conv.mesh, regions.faceRegion);
        const auto r = FitPatchSurfaces(*conv.mesh, layout, PatchSurfaceParams());
        EXPECT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        EXPECT_TRUE(r.failed.empty());
        Fit f{r.noise, 0, 0.0};
        for (size_t p = 0; p < r.surfaces.size(); ++p) {
            if (!r.surfaces[p]) continue;
            f.controlPoints += long(r.surfaces[p]->GetNumOfCtrlPnts_U()) * r.surfaces[p]->GetNumOfCtrlPnts_V();
            f.worst = std::max(f.worst, r.maxDistance[p]);
        }
        return f;
    };
    const Fit clean = fit(200, 0.0);
    EXPECT_LT(clean.noise, 0.05 * kNoise);
    const Fit coarse = fit(200, kNoise), fine = fit(400, kNoise);  // 10 000 and 40 000 faces
    for (const Fit& f : {coarse, fine}) {
        EXPECT_NEAR(f.noise, kNoise, 0.15 * kNoise);
        EXPECT_LT(f.worst, 6 * kNoise);
    }
    EXPECT_LT(fine.controlPoints, 2.5 * coarse.controlPoints);
}

// The fetched pig scan (17 pieces touching at single vertices along their
// seams) closed by the hole filler and surfaced.  The filler closes every
// gap of the seams into one closed manifold piece; every patch surface,
// evaluated by OpenCASCADE, stays near the scan: within a tenth of the
// scan's box diagonal of its box (border curves that swung off between two
// border vertices put surfaces hundreds of millimetres out).
TEST(PatchSewing, TheRepairedPigScanGivesSurfacesThatStayOnIt)
{
    ReMesh mesh;
    if (!ReadWeldedBinaryStl(std::string(OMBRIX_DATA_DIR) + "/scans/pig.stl", mesh))
        GTEST_SKIP() << "data/scans/pig.stl missing (scripts/fetch-scans)";
    mesh.Analysis(0);
    ASSERT_GT(mesh.GetAnalysis().nComponents, 1);
    ASSERT_GT(mesh.GetAnalysis().nNonManifoldVertices, 0);

    const ReHoleFillResult filled = FillMeshHoles(mesh, ReHoleFillParams());
    ASSERT_EQ(filled.status, ReHoleFillResult::Status::Done) << filled.reason;
    mesh.Analysis(0);
    const ReMeshAnalysis& a = mesh.GetAnalysis();
    EXPECT_EQ(a.nComponents, 1);
    EXPECT_EQ(a.nBoundaryLoops, 0);
    EXPECT_EQ(a.nNonManifoldVertices, 0);
    EXPECT_EQ(a.nNonManifoldEdges, 0);
    EXPECT_EQ(a.nInconsistentEdges, 0);

    RouteLayout route;
    ASSERT_NO_FATAL_FAILURE(LayOutAsTheRouteDoes(mesh, route));
    const ReHEMesh& m = *route.mesh;
    const PatchLayoutResult& layout = route.layout;
    const auto r = FitPatchSurfaces(m, layout);
    ASSERT_EQ(r.status, ReAlgoStatus::Done);
    ASSERT_TRUE(r.failed.empty());

    Bnd_Box scan;
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const double* p = m.m_Vertices[v].m_Point;
        scan.Add(gp_Pnt(p[0], p[1], p[2]));
    }
    const double reach = 0.1 * std::sqrt(scan.SquareExtent());
    scan.Enlarge(reach);
    int outside = 0;
    for (const auto& s : r.surfaces) {
        const Handle(Geom_BSplineSurface) g = ToOcc(*s);
        double u0, u1, v0, v1;
        g->Bounds(u0, u1, v0, v1);
        for (int i = 0; i <= 20; ++i)
            for (int j = 0; j <= 20; ++j)
                outside += scan.IsOut(g->Value(u0 + (u1 - u0) * i / 20, v0 + (v1 - v0) * j / 20)) ? 1 : 0;
    }
    EXPECT_EQ(outside, 0);

    // Sewn at the knitting tolerance of a scan this size, the faces close
    // into one valid solid.
    const Sewn s = SewPatches(r, kKnit);
    ExpectOneClosedSolid(s, layout);
}

}  // namespace

// A generated mechanical part (a box with a fillet, a drilled hole and a
// countersink; 100 x 60 x 40) scanned at two noise levels (0.02 % and 0.1 %
// of its size) and two resolutions: the layout follows the part's surfaces,
// so the patch count stays about the same (the noise and the finer faces
// add none) and a few per surface; each gives one closed valid solid
// without free edges, as OpenCASCADE reads it back from a STEP file.
TEST(PatchSewing, AMechanicalPartKeepsItsPatchCountAtAnyNoiseAndResolutionAndClosesThroughStep)
{
    struct Case {
        double edge, noise;
    };
    const std::vector<Case> cases = {{2.0, 0.02}, {2.0, 0.1}, {1.0, 0.02}, {1.0, 0.1}};
    const auto dir = std::filesystem::temp_directory_path() / ("patch-sewing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<int> counts;
    for (const Case& c : cases) {
        SCOPED_TRACE("edge " + std::to_string(c.edge) + ", noise " + std::to_string(c.noise));
        ReMesh mesh;
        part::ToReMesh(part::MakePart(c.edge, c.noise), mesh);
        RouteLayout route;
        ASSERT_NO_FATAL_FAILURE(LayOutAsTheRouteDoes(mesh, route));
        const ReHEMesh& m = *route.mesh;
        const PatchLayoutResult& layout = route.layout;
        counts.push_back(static_cast<int>(layout.patches.size()));
        // Nine surfaces: a few patches each, not dozens.
        EXPECT_LE(layout.patches.size(), 3u * part::kSurfaces);
        const auto r = FitPatchSurfaces(m, layout);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        ASSERT_TRUE(r.failed.empty());
        EXPECT_NEAR(r.noise, c.noise, 0.25 * c.noise);  // the fit's estimate of the noise

        const Sewn s = SewPatches(r, 1e-3);
        ExpectOneClosedSolid(s, layout);
        TopoDS_Shape back;
        ASSERT_NO_FATAL_FAILURE(ThroughStep(s, (dir / "part.step").string(), back));
        int solids = 0, faces = 0, free = 0;
        for (TopExp_Explorer e(back, TopAbs_SOLID); e.More(); e.Next()) ++solids;
        for (TopExp_Explorer e(back, TopAbs_FACE); e.More(); e.Next()) ++faces;
        ShapeAnalysis_FreeBounds bounds(back, 1e-3, Standard_False, Standard_False);
        for (TopExp_Explorer e(bounds.GetOpenWires(), TopAbs_EDGE); e.More(); e.Next()) ++free;
        for (TopExp_Explorer e(bounds.GetClosedWires(), TopAbs_EDGE); e.More(); e.Next()) ++free;
        EXPECT_EQ(solids, 1);
        EXPECT_EQ(faces, static_cast<int>(layout.patches.size()));
        EXPECT_EQ(free, 0);
        EXPECT_TRUE(BRepCheck_Analyzer(back).IsValid());
    }
    std::filesystem::remove_all(dir);
    ASSERT_EQ(counts.size(), cases.size());
    const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_LE(*high, *low * 3 / 2) << "patch counts " << counts[0] << ", " << counts[1] << ", " << counts[2] << ", "
                                   << counts[3];
}

namespace {

// Distance from a point to a triangle mesh: the triangles in buckets of a
// uniform grid, searched ring by ring until no nearer triangle can be left.
class MeshDistance {
public:
    explicit MeshDistance(const ReHEMesh& m)
    {
        for (int f = 0; f < m.GetNumOfFaces(); ++f) {
            int a, b, c;
            if (!m.get_three_vertices(f, a, b, c)) continue;
            std::array<gp_Pnt, 3> t;
            int k = 0;
            for (int v : {a, b, c}) {
                const double* p = m.m_Vertices[v].m_Point;
                t[k++] = gp_Pnt(p[0], p[1], p[2]);
                box_.Add(t[k - 1]);
            }
            tris_.push_back(t);
        }
        double x0, y0, z0, x1, y1, z1;
        box_.Get(x0, y0, z0, x1, y1, z1);
        origin_ = gp_Pnt(x0, y0, z0);
        cell_ = std::max({x1 - x0, y1 - y0, z1 - z0}) / 48.0;
        for (size_t i = 0; i < tris_.size(); ++i) {
            Bnd_Box b;
            for (const gp_Pnt& p : tris_[i]) b.Add(p);
            double a0, b0, c0, a1, b1, c1;
            b.Get(a0, b0, c0, a1, b1, c1);
            for (int x = Cell(a0, 0); x <= Cell(a1, 0); ++x)
                for (int y = Cell(b0, 1); y <= Cell(b1, 1); ++y)
                    for (int z = Cell(c0, 2); z <= Cell(c1, 2); ++z) cells_[Key(x, y, z)].push_back(static_cast<int>(i));
        }
    }

    double operator()(const gp_Pnt& p) const
    {
        const int cx = Cell(p.X(), 0), cy = Cell(p.Y(), 1), cz = Cell(p.Z(), 2);
        double best = 1e300;
        for (int ring = 0; ring < 256; ++ring) {
            for (int x = cx - ring; x <= cx + ring; ++x)
                for (int y = cy - ring; y <= cy + ring; ++y)
                    for (int z = cz - ring; z <= cz + ring; ++z) {
                        if (std::max({std::abs(x - cx), std::abs(y - cy), std::abs(z - cz)}) != ring) continue;
                        const auto it = cells_.find(Key(x, y, z));
                        if (it == cells_.end()) continue;
                        for (int t : it->second) best = std::min(best, ToTriangle(p, tris_[t]));
                    }
            // Cells beyond this ring lie at least `ring` cells away.
            if (best <= ring * cell_) break;
        }
        return best;
    }

private:
    int Cell(double v, int axis) const
    {
        const double o = axis == 0 ? origin_.X() : axis == 1 ? origin_.Y() : origin_.Z();
        return static_cast<int>(std::floor((v - o) / cell_));
    }
    static long long Key(int x, int y, int z)
    {
        return ((static_cast<long long>(x) + 4096) * 8192 + (y + 4096)) * 8192 + (z + 4096);
    }
    // Nearest point of a triangle (Ericson's region test).
    static double ToTriangle(const gp_Pnt& p, const std::array<gp_Pnt, 3>& t)
    {
        const gp_Vec ab(t[0], t[1]), ac(t[0], t[2]), ap(t[0], p);
        const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
        if (d1 <= 0 && d2 <= 0) return p.Distance(t[0]);
        const gp_Vec bp(t[1], p);
        const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
        if (d3 >= 0 && d4 <= d3) return p.Distance(t[1]);
        const double vc = d1 * d4 - d3 * d2;
        if (vc <= 0 && d1 >= 0 && d3 <= 0) return p.Distance(t[0].Translated(ab * (d1 / (d1 - d3))));
        const gp_Vec cp(t[2], p);
        const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
        if (d6 >= 0 && d5 <= d6) return p.Distance(t[2]);
        const double vb = d5 * d2 - d1 * d6;
        if (vb <= 0 && d2 >= 0 && d6 <= 0) return p.Distance(t[0].Translated(ac * (d2 / (d2 - d6))));
        const double va = d3 * d6 - d5 * d4;
        if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
            return p.Distance(t[1].Translated(gp_Vec(t[1], t[2]) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
        const double den = 1.0 / (va + vb + vc);
        return p.Distance(t[0].Translated(ab * (vb * den) + ac * (vc * den)));
    }

    std::vector<std::array<gp_Pnt, 3>> tris_;
    std::unordered_map<long long, std::vector<int>> cells_;
    Bnd_Box box_;
    gp_Pnt origin_;
    double cell_ = 1.0;
};

// The farthest point of a patch surface (or of its four edges) from the
// scan, the surface as OpenCASCADE evaluates it on a grid of eight points
// per knot span each way.
double FarthestFromScan(const ReBSurface& s, const MeshDistance& scan, bool edgesOnly)
{
    const Handle(Geom_BSplineSurface) g = ToOcc(s);
    std::vector<double> us, vs;
    const auto fill = [](const TColStd_Array1OfReal& knots, std::vector<double>& at) {
        for (int i = knots.Lower(); i < knots.Upper(); ++i)
            for (int k = 0; k < 8; ++k) at.push_back(knots(i) + (knots(i + 1) - knots(i)) * k / 8.0);
        at.push_back(knots(knots.Upper()));
    };
    fill(g->UKnots(), us);
    fill(g->VKnots(), vs);
    double worst = 0;
    for (size_t i = 0; i < us.size(); ++i)
        for (size_t j = 0; j < vs.size(); ++j)
            if (!edgesOnly || i == 0 || j == 0 || i + 1 == us.size() || j + 1 == vs.size())
                worst = std::max(worst, scan(g->Value(us[i], vs[j])));
    return worst;
}

}  // namespace

// The corpus's turbine scan (scripts/make-corpus: a CGAL demo mesh scaled to
// 100 mm with seeded Gaussian noise of known deviation): its thin bands
// between the blades give border chains that fold back along the mesh
// edges, whose vertices all moved to one place of the curve and left the
// rest of it free to swing hundreds of millimetres off.  Every patch
// surface's edges (its border curves, shared with the neighbours) stay on
// the scan: within three times the noise plus the fit's tolerance, or where
// the scan's sampling leaves more open, its longest edge.
TEST(PatchSurfaceFit, BorderCurvesOfTheTurbineScanStayOnIt)
{
    ReMesh mesh;
    if (!ReadWeldedBinaryStl(std::string(OMBRIX_DATA_DIR) + "/corpus/turbine.stl", mesh))
        GTEST_SKIP() << "data/corpus/turbine.stl missing (scripts/make-corpus)";
    std::ifstream info(std::string(OMBRIX_DATA_DIR) + "/corpus/turbine.info");
    double sigma = -1;
    for (std::string key; info >> key;)
        if (key == "sigma") info >> sigma;
    ASSERT_GT(sigma, 0);
    RouteLayout route;
    ASSERT_NO_FATAL_FAILURE(LayOutAsTheRouteDoes(mesh, route));
    const ReHEMesh& m = *route.mesh;
    const PatchLayoutResult& layout = route.layout;
    const auto r = FitPatchSurfaces(m, layout);
    ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    // A border curve runs through its chain's vertices and may bow between
    // two of them by as much as the scan's sampling leaves open: the
    // longest edge.  Beyond that it has left the scan.
    double longest = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        int a, b, c;
        if (!m.get_three_vertices(f, a, b, c)) continue;
        const int v[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const double* p = m.m_Vertices[v[k]].m_Point;
            const double* q = m.m_Vertices[v[(k + 1) % 3]].m_Point;
            longest = std::max(longest, std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                                  (p[2] - q[2]) * (p[2] - q[2])));
        }
    }
    const double bound = std::max(3.0 * sigma + r.tolerance, longest);
    const MeshDistance scan(m);
    double worst = 0;
    int off = 0;
    for (const auto& s : r.surfaces) {
        if (!s) continue;
        const double edge = FarthestFromScan(*s, scan, true);
        worst = std::max(worst, edge);
        off += edge > bound ? 1 : 0;
    }
    EXPECT_EQ(off, 0) << "farthest edge point " << worst << ", bound " << bound << ", patches " << r.surfaces.size();
}

namespace {

// Each face's label, given by its centre.
std::vector<int> LabelsByCentre(const ReHEMesh& m, const std::function<int(const double* centre)>& labelOf)
{
    std::vector<int> label(static_cast<size_t>(m.GetNumOfFaces()));
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        double x[3];
        FaceCentre(m, f, x);
        label[f] = labelOf(x);
    }
    return label;
}

// The layout whose patches are the faces' labels, all of one region: each
// patch's border loop walked along its border half-edges, its corners the
// border's vertices where three or more patches meet.
PatchLayoutResult LayoutOfLabels(const ReHEMesh& m, std::vector<int> label)
{
    PatchLayoutResult L;
    const int n = CanonicalizeLabels(label);
    L.facePatch = label;
    L.borders = TraceLabelBorders(m, label);
    L.patches.resize(static_cast<size_t>(n));
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        L.patches[label[f]].faces.push_back(f);
        L.patches[label[f]].region = 0;
    }
    for (int p = 0; p < n; ++p) {
        SurfacePatch& P = L.patches[p];
        std::map<int, int> fromVertex;  // border half-edge by its origin
        for (int f : P.faces)
            for (int k = 0; k < 3; ++k) {
                const int t = m.m_HalfEdges[3 * f + k].m_nTwin;
                if (label[m.m_HalfEdges[t].m_nFace] != p) fromVertex[m.m_HalfEdges[3 * f + k].m_nOrigin] = 3 * f + k;
            }
        int h = fromVertex.begin()->second;
        for (size_t steps = 0; steps < fromVertex.size(); ++steps) {
            const int v = m.m_HalfEdges[h].m_nOrigin;
            P.border.push_back(v);
            if (L.borders.corner[v]) P.corners.push_back(v);
            h = fromVertex[m.m_HalfEdges[m.m_HalfEdges[h].m_nNext].m_nOrigin];
        }
        P.fourSided = P.corners.size() == 4;
        if (!P.fourSided) L.reported.push_back(p);
    }
    L.status = ReAlgoStatus::Done;
    return L;
}

}  // namespace

// A sphere cut into its eight octants, two of them halved so that one
// octant has five corners (three where it turns, two where a neighbour's
// sides end) and most patches three.  Every patch, whatever its corner
// count, is bounded by the shared border curves: its neighbours' faces meet
// it, and the faces close into one valid solid without free edges.
TEST(PatchSewing, PatchesWithThreeOrFiveCornersShareTheirBordersWithTheirNeighbours)
{
    ReMesh mesh;
    surfshapes::ToReMesh(surfshapes::Ellipsoid(48, 36), mesh);
    auto conv = ConvertMeshToHalfEdge(mesh);
    ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
    const ReHEMesh& m = *conv.mesh;
    const PatchLayoutResult layout = LayoutOfLabels(m, LabelsByCentre(m, [](const double* x) {
        int octant = (x[0] > 0 ? 1 : 0) + (x[1] > 0 ? 2 : 0) + (x[2] > 0 ? 4 : 0);
        if (octant == 3 && x[0] > x[1]) octant = 8;  // (+, +, -) halved at x = y
        if (octant == 6 && x[1] > x[2]) octant = 9;  // (-, +, +) halved at y = z
        return octant;
    }));
    ASSERT_EQ(layout.patches.size(), 10u);
    std::map<size_t, int> byCorners;
    for (const SurfacePatch& P : layout.patches) ++byCorners[P.corners.size()];
    EXPECT_EQ(byCorners[5], 1);
    EXPECT_GE(byCorners[3], 6);

    const auto r = FitPatchSurfaces(m, layout);
    ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    ASSERT_TRUE(r.failed.empty());
    for (size_t p = 0; p < layout.patches.size(); ++p) {
        EXPECT_TRUE(r.conforming[p]) << "patch " << p << " with " << layout.patches[p].corners.size() << " corners";
    }
    // The shortest border piece: no longer than the shortest border between
    // two patches (pieces are parts of them), and the faces sew at a quarter
    // of it as they do at the size's tolerance.
    double shortestLine = 1e300;
    for (const LabelBorder& b : layout.borders.borders) {
        double length = 0;
        const size_t n = b.vertices.size();
        for (size_t i = 0; i + 1 < n + (b.closed ? 1 : 0); ++i) {
            const double* p = m.m_Vertices[b.vertices[i]].m_Point;
            const double* q = m.m_Vertices[b.vertices[(i + 1) % n]].m_Point;
            length += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
        }
        shortestLine = std::min(shortestLine, length);
    }
    EXPECT_GT(r.shortestBorder, 0.0);
    EXPECT_LE(r.shortestBorder, shortestLine * (1 + 1e-12));
    for (const double knit : {kKnit, 0.25 * r.shortestBorder}) {
        SCOPED_TRACE(knit);
        const Sewn s = SewPatches(r, knit);
        ExpectOneClosedSolid(s, layout);
        const double volume = 4.0 / 3.0 * surfshapes::kPi;
        EXPECT_LT(std::abs(s.volume), volume);
        EXPECT_GT(std::abs(s.volume), 0.95 * volume);
    }
}

namespace {

// The vertex of the mesh nearest the given point.
int NearestVertex(const ReHEMesh& m, double x, double y, double z)
{
    int best = 0;
    double bestD = 1e300;
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const double* p = m.m_Vertices[v].m_Point;
        const double d = (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y) + (p[2] - z) * (p[2] - z);
        if (d < bestD) bestD = d, best = v;
    }
    return best;
}

// The faces round an inner vertex, in turn.
std::vector<int> FanOf(const ReHEMesh& m, int v)
{
    int h0 = -1;
    for (int h = 0; h < static_cast<int>(m.m_HalfEdges.size()) && h0 < 0; ++h)
        if (m.m_HalfEdges[h].m_nOrigin == v) h0 = h;
    std::vector<int> fan;
    int h = h0;
    do {
        fan.push_back(m.m_HalfEdges[h].m_nFace);
        h = m.m_HalfEdges[m.m_HalfEdges[m.m_HalfEdges[h].m_nNext].m_nNext].m_nTwin;
    } while (h >= 0 && h != h0 && fan.size() < 32);
    return fan;
}

}  // namespace

// A sphere whose regions are its octants and two tiny ones that are no
// discs: one in two pieces of three faces, one of two faces that touch at a
// single vertex (too small for a chart to be judged when it is cut).  The
// layout makes every patch a disc with one simple border loop, so that
// every patch is bounded by the shared border curves, and the faces close
// into one valid solid without free edges, of nearly the sphere's volume.
TEST(PatchSewing, TinyRegionsThatAreNoDiscsStillGiveDiscPatchesThatClose)
{
    ReMesh mesh;
    surfshapes::ToReMesh(surfshapes::Ellipsoid(48, 36), mesh);
    auto conv = ConvertMeshToHalfEdge(mesh);
    ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
    const ReHEMesh& m = *conv.mesh;
    std::vector<int> region(static_cast<size_t>(m.GetNumOfFaces()));
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        double x[3];
        FaceCentre(m, f, x);
        region[f] = (x[0] > 0 ? 1 : 0) + (x[1] > 0 ? 2 : 0) + (x[2] > 0 ? 4 : 0);
    }
    const double s = 1 / std::sqrt(3.0);
    const std::vector<int> fanA = FanOf(m, NearestVertex(m, s, s, s));
    const std::vector<int> fanB = FanOf(m, NearestVertex(m, -s, -s, -s));
    const std::vector<int> fanC = FanOf(m, NearestVertex(m, s, -s, s));
    ASSERT_GE(fanA.size(), 5u);
    ASSERT_GE(fanB.size(), 5u);
    ASSERT_GE(fanC.size(), 5u);
    for (int i = 0; i < 3; ++i) region[fanA[i]] = region[fanB[i]] = 8;  // two pieces
    region[fanC[0]] = region[fanC[fanC.size() / 2]] = 9;                  // touching at a vertex

    const PatchLayoutResult layout = BuildPatchLayout(m, region);
    ASSERT_EQ(layout.status, ReAlgoStatus::Done) << layout.reason;
    const auto r = FitPatchSurfaces(m, layout);
    ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    EXPECT_TRUE(r.failed.empty()) << r.failed.size() << " patches failed";
    for (size_t p = 0; p < layout.patches.size(); ++p) {
        const SurfacePatch& P = layout.patches[p];
        size_t borderEdges = 0;
        for (int f : P.faces)
            for (int k = 0; k < 3; ++k)
                borderEdges += layout.facePatch[m.m_HalfEdges[m.m_HalfEdges[3 * f + k].m_nTwin].m_nFace] != static_cast<int>(p);
        std::vector<int> loop = P.border;
        std::sort(loop.begin(), loop.end());
        EXPECT_EQ(P.border.size(), borderEdges) << "patch " << p << " of " << P.faces.size() << " faces";
        EXPECT_TRUE(std::adjacent_find(loop.begin(), loop.end()) == loop.end()) << "patch " << p;
        EXPECT_TRUE(r.conforming[p]) << "patch " << p << " of " << P.faces.size() << " faces";
    }
    const Sewn sewn = SewPatches(r, kKnit);
    ExpectOneClosedSolid(sewn, layout);
    const double volume = 4.0 / 3.0 * surfshapes::kPi;
    EXPECT_LT(std::abs(sewn.volume), volume);
    EXPECT_GT(std::abs(sewn.volume), 0.95 * volume);
}

namespace {

// The scan's triangles, for CGAL's exact distance from a point to them.
using ScanKernel = CGAL::Simple_cartesian<double>;
using ScanPoint = ScanKernel::Point_3;
using ScanTriangle = ScanKernel::Triangle_3;
using ScanTree =
    CGAL::AABB_tree<CGAL::AABB_traits<ScanKernel, CGAL::AABB_triangle_primitive<ScanKernel, std::vector<ScanTriangle>::iterator>>>;

// The chamfered cylinder meshed as CAD programs export a flat face: each
// end a fan of slivers from one rim vertex, the side rings `rings` levels
// apart; every triangle then split `splits` times into four at its edges'
// midpoints.
surfshapes::Stack ExportedChamferedCylinder(int n, int rings, int splits)
{
    surfshapes::Stack s;
    std::vector<std::array<double, 2>> levels;  // radius, height
    for (int j = 0; j <= rings; ++j) levels.push_back({2.0, 2.5 * j / rings});
    for (int j = 1; j <= 2; ++j) levels.push_back({2.0 - 0.25 * j, 2.5 + 0.25 * j});
    const int L = static_cast<int>(levels.size());
    for (const auto& [r, z] : levels)
        for (int i = 0; i < n; ++i) {
            const double a = 2 * surfshapes::kPi * i / n;
            s.pts.push_back({r * std::cos(a), r * std::sin(a), z});
        }
    const auto id = [n](int l, int i) { return l * n + i % n; };
    for (int l = 0; l + 1 < L; ++l)
        for (int i = 0; i < n; ++i) {
            s.tris.push_back({id(l, i), id(l, i + 1), id(l + 1, i + 1)});
            s.tris.push_back({id(l, i), id(l + 1, i + 1), id(l + 1, i)});
        }
    for (int k = 1; k + 1 < n; ++k) {
        s.tris.push_back({id(0, 0), id(0, k + 1), id(0, k)});
        s.tris.push_back({id(L - 1, 0), id(L - 1, k), id(L - 1, k + 1)});
    }
    for (int split = 0; split < splits; ++split) {
        std::map<std::pair<int, int>, int> middle;
        const auto mid = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            const auto it = middle.find(key);
            if (it != middle.end()) return it->second;
            const auto& p = s.pts[a];
            const auto& q = s.pts[b];
            s.pts.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
            return middle[key] = static_cast<int>(s.pts.size()) - 1;
        };
        std::vector<std::array<int, 3>> tris;
        for (const auto& [a, b, c] : s.tris) {
            const int ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            tris.push_back({a, ab, ca});
            tris.push_back({ab, b, bc});
            tris.push_back({ca, bc, c});
            tris.push_back({ab, bc, ca});
        }
        s.tris = std::move(tris);
    }
    return s;
}

}  // namespace

// A noisy chamfered cylinder meshed as CAD programs export it, its side and
// chamfer cut into sectors of uneven width: each flat end is one patch with
// seven corners on its rim, fitted on four of them, so that its sides are
// made of several border pieces whose joints bring many knots, and its
// points (on the slivers of a fan) leave much of its parameter square
// empty.  Read back from STEP by OpenCASCADE, no face may reach farther
// from the scan than three times the noise plus the fit's tolerance
// (measured by CGAL's distance tree over the scan's triangles).  Without
// the border curves held to the scan between their vertices and the
// surfaces drawn back where they ran off it, a flat end bulged 0.1 off
// against a bound of 0.067.
TEST(PatchSurfaceFit, FlatEndsWithManyCornersStayOnTheScan)
{
    const double noise = 0.02;
    ReMesh mesh;
    surfshapes::ToReMesh(ExportedChamferedCylinder(32, 6, 2), mesh, noise);
    auto conv = ConvertMeshToHalfEdge(mesh);
    ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
    const ReHEMesh& m = *conv.mesh;
    const double cuts[] = {0.03, 0.14, 0.29, 0.39, 0.58, 0.72, 0.86};  // sector starts, in turns
    std::vector<int> label(static_cast<size_t>(m.GetNumOfFaces()));
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        double x[3];
        FaceCentre(m, f, x);
        double turn = std::atan2(x[1], x[0]) / (2 * surfshapes::kPi);
        if (turn < cuts[0]) turn += 1;
        int sector = 0;
        while (sector + 1 < 7 && turn >= cuts[sector + 1]) ++sector;
        if (x[2] < 0.05)
            label[f] = 0;
        else if (x[2] > 2.95)
            label[f] = 1;
        else
            label[f] = 2 + sector + (x[2] > 2.5 ? 7 : 0);
    }
    PatchLayoutResult layout = LayoutOfLabels(m, label);
    ASSERT_EQ(layout.patches.size(), 16u);
    // The ends, the side and the chamfer are four regions: the sectors of
    // the side (and of the chamfer) meet smoothly, the rest at sharp edges.
    for (int f = 0; f < m.GetNumOfFaces(); ++f)
        layout.patches[layout.facePatch[f]].region = label[f] < 2 ? label[f] : label[f] < 9 ? 2 : 3;
    EXPECT_EQ(layout.patches[0].corners.size(), 7u);
    const auto r = FitPatchSurfaces(m, layout);
    ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
    ASSERT_TRUE(r.failed.empty());
    const double bound = 3 * noise + r.tolerance;

    const Sewn s = SewPatches(r, 0.25 * r.shortestBorder);
    ExpectOneClosedSolid(s, layout);
    const auto dir = std::filesystem::temp_directory_path() / ("patch-fins-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TopoDS_Shape back;
    ThroughStep(s, (dir / "part.step").string(), back);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(back.IsNull());
    std::vector<ScanTriangle> scanFaces;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        int v[3];
        if (!m.get_three_vertices(f, v[0], v[1], v[2])) continue;
        std::array<ScanPoint, 3> q;
        for (int k = 0; k < 3; ++k) {
            const double* x = m.m_Vertices[v[k]].m_Point;
            q[k] = ScanPoint(x[0], x[1], x[2]);
        }
        scanFaces.emplace_back(q[0], q[1], q[2]);
    }
    ScanTree tree(scanFaces.begin(), scanFaces.end());
    tree.accelerate_distance_queries();
    int faces = 0, off = 0;
    double worst = 0;
    for (TopExp_Explorer e(back, TopAbs_FACE); e.More(); e.Next(), ++faces) {
        const TopoDS_Face face = TopoDS::Face(e.Current());
        const Handle(Geom_Surface) g = BRep_Tool::Surface(face);
        double u0, u1, v0, v1;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        double far = 0;
        constexpr int kGrid = 96;
        for (int i = 0; i <= kGrid; ++i)
            for (int j = 0; j <= kGrid; ++j) {
                const gp_Pnt p = g->Value(u0 + (u1 - u0) * i / kGrid, v0 + (v1 - v0) * j / kGrid);
                far = std::max(far, std::sqrt(tree.squared_distance(ScanPoint(p.X(), p.Y(), p.Z()))));
            }
        worst = std::max(worst, far);
        off += far > bound ? 1 : 0;
    }
    EXPECT_EQ(faces, 16);
    EXPECT_EQ(off, 0) << "farthest surface point " << worst << " from the scan, bound " << bound;
}

namespace {

// Faces two of whose edges lie on the border with one other patch and meet
// at less than a right angle: there the border doubles back round the face.
int FoldedBorderFaces(const ReHEMesh& m, const std::vector<int>& facePatch)
{
    int folds = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        int other[3];
        for (int k = 0; k < 3; ++k) {
            const int t = m.m_HalfEdges[3 * f + k].m_nTwin;
            const int g = t >= 0 ? m.m_HalfEdges[t].m_nFace : -1;
            other[k] = g >= 0 && facePatch[g] != facePatch[f] ? facePatch[g] : -1;
        }
        for (int k = 0; k < 3; ++k) {
            // Edges k and k + 1 meet at the origin of edge k + 1.
            const int a = (k + 1) % 3;
            if (other[k] < 0 || other[k] != other[a]) continue;
            const double* p = m.m_Vertices[m.m_HalfEdges[3 * f + a].m_nOrigin].m_Point;
            const double* q = m.m_Vertices[m.m_HalfEdges[3 * f + k].m_nOrigin].m_Point;
            const double* r = m.m_Vertices[m.m_HalfEdges[3 * f + (k + 2) % 3].m_nOrigin].m_Point;
            double dot = 0;
            for (int c = 0; c < 3; ++c) dot += (q[c] - p[c]) * (r[c] - p[c]);
            folds += dot > 0 ? 1 : 0;
        }
    }
    return folds;
}

// Places where a border between two patches runs out and back round a
// narrow tip: of three border edges in a row, the first and the last point
// opposite ways (more than 120 degrees apart) and the middle one is less than
// half as long as either.
int BorderTips(const ReHEMesh& m, const LabelBorders& borders)
{
    int tips = 0;
    for (const LabelBorder& b : borders.borders) {
        const auto& v = b.vertices;
        for (size_t i = 0; i + 3 < v.size(); ++i) {
            double d[3][3], len[3];
            for (int e = 0; e < 3; ++e) {
                const double* p = m.m_Vertices[v[i + e]].m_Point;
                const double* q = m.m_Vertices[v[i + e + 1]].m_Point;
                for (int c = 0; c < 3; ++c) d[e][c] = q[c] - p[c];
                len[e] = std::sqrt(d[e][0] * d[e][0] + d[e][1] * d[e][1] + d[e][2] * d[e][2]);
            }
            const double turn = (d[0][0] * d[2][0] + d[0][1] * d[2][1] + d[0][2] * d[2][2]) / (len[0] * len[2]);
            tips += turn < -0.5 && len[1] < 0.5 * std::min(len[0], len[2]) ? 1 : 0;
        }
    }
    return tips;
}

// A cylinder of radius kRimR and height kRimH, 96 vertices round, whose top
// rim is a chamfer `rings` rings of slivers wide, with the given noise.
constexpr double kRimR = 2.0, kRimH = 3.0;
void SliverChamferCylinder(double chamfer, int rings, double noise, ReMesh& mesh)
{
    const auto circle = [](double t) -> std::array<double, 2> {
        return {std::cos(2 * surfshapes::kPi * t), std::sin(2 * surfshapes::kPi * t)};
    };
    const double R = kRimR, H = kRimH;
    std::vector<surfshapes::Level> levels;
    for (int k = 1; k <= 6; ++k) levels.push_back({R * k / 6, 0.0, false});
    levels.back().sharp = true;
    for (int j = 1; j <= 10; ++j) levels.push_back({R, (H - chamfer) * j / 10, false});
    levels.back().sharp = true;
    for (int j = 1; j < rings; ++j) levels.push_back({R - chamfer * j / rings, H - chamfer * (rings - j) / rings, false});
    levels.push_back({R - chamfer, H, true});
    for (int k = 1; k < 6; ++k) levels.push_back({(R - chamfer) * (6 - k) / 6, H, false});
    surfshapes::ToReMesh(surfshapes::MakeStack(circle, 96, levels), mesh, noise);
}

}  // namespace

// A noisy cylinder whose top rim is a narrow chamfer, one ring of slivers
// wide (as CAD programs export a narrow face): the slivers' normals turn
// with the noise, so the regions and charts take them one this side, one
// that side.  Before, the border then ran out and back along the slivers;
// each doubling back became a fold in the shared border curve, and where
// the fold was long (on the corpus's turbine and femur scans) sewing could
// not match the two faces along it and the body stayed open.  Now no patch
// border doubles back round a face, and the faces close into one valid
// solid of the cylinder's volume.
TEST(PatchSewing, BordersAlongANoisyStripOfSliversDoNotFoldBack)
{
    struct Case {
        double chamfer, noise;
    };
    for (const Case& c : {Case{0.02, 0.01}, Case{0.02, 0.02}, Case{0.05, 0.01}, Case{0.05, 0.02}}) {
        SCOPED_TRACE(testing::Message() << "chamfer " << c.chamfer << ", noise " << c.noise);
        const double R = kRimR, H = kRimH;
        ReMesh mesh;
        SliverChamferCylinder(c.chamfer, 1, c.noise, mesh);
        auto conv = ConvertMeshToHalfEdge(mesh);
        ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
        const ReHEMesh& m = *conv.mesh;
        const auto regions = SegmentFeatureRegions(m);
        ASSERT_GT(regions.smoothingPasses, 0);  // judged as a noisy scan
        const auto layout = BuildPatchLayout(m, regions.faceRegion);
        ASSERT_EQ(layout.status, ReAlgoStatus::Done);
        EXPECT_EQ(FoldedBorderFaces(m, regions.faceRegion), 0);
        EXPECT_EQ(FoldedBorderFaces(m, layout.facePatch), 0);
        const Sewn s = FitAndSewIntoOneSolid(m, layout);
        const double volume = surfshapes::kPi * R * R * H - surfshapes::kPi * R * c.chamfer * c.chamfer;
        EXPECT_NEAR(std::abs(s.volume), volume, 0.01 * volume);
    }
}

// A noisy cylinder whose top rim is a chamfer two or three rings of slivers
// wide, all of it one region, so that the chart split (by normals, which on
// slivers are mostly noise) cuts along the chamfer.  Before, a chart could
// reach along the chamfer as a tongue two slivers wide: no face of it has two
// edges on the other chart, and the border ran out along one side of the
// tongue and back along the other (2 to 6 such tips in most cases here).
// Now no patch border runs out and back round a tip, and the faces close
// into one valid solid.  (The volume is not checked: one region here takes
// in the sharp rims, which the charts' surfaces round off.)
TEST(PatchSewing, ChartBordersRoundATongueOfSliversDoNotFoldBack)
{
    struct Case {
        int rings;  // of slivers across the chamfer
        double chamfer, noise;
    };
    const Case cases[] = {{2, 0.04, 0.01}, {2, 0.04, 0.02}, {2, 0.15, 0.01}, {2, 0.15, 0.02},
                          {3, 0.04, 0.01}, {3, 0.04, 0.02}, {3, 0.15, 0.01}, {3, 0.15, 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rings " << c.rings << ", chamfer " << c.chamfer << ", noise " << c.noise);
        ReMesh mesh;
        SliverChamferCylinder(c.chamfer, c.rings, c.noise, mesh);
        auto conv = ConvertMeshToHalfEdge(mesh);
        ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
        const ReHEMesh& m = *conv.mesh;
        const std::vector<int> oneRegion(static_cast<size_t>(m.GetNumOfFaces()), 0);
        const auto layout = BuildPatchLayout(m, oneRegion);
        ASSERT_EQ(layout.status, ReAlgoStatus::Done);
        EXPECT_EQ(BorderTips(m, layout.borders), 0);
        FitAndSewIntoOneSolid(m, layout);
    }
}

// The corpus's anchor scan (80 mm, Gaussian noise of 0.08 mm): chart
// borders are straightened before small charts and charts that are no disc
// join a neighbour, and one such joining left a face of a third chart (of
// the same region) with an edge on each of the two: after it, the border
// doubled back round that face (one such face before).  Now no region or
// patch border doubles back round a face.
TEST(PatchSewing, ChartsJoinedIntoANeighbourLeaveNoBorderDoublingBackRoundAFace)
{
    ReMesh mesh;
    if (!ReadWeldedBinaryStl(std::string(OMBRIX_DATA_DIR) + "/corpus/anchor.stl", mesh))
        GTEST_SKIP() << "data/corpus/anchor.stl missing (scripts/make-corpus)";
    RouteLayout route;
    ASSERT_NO_FATAL_FAILURE(LayOutAsTheRouteDoes(mesh, route));
    const ReHEMesh& m = *route.mesh;
    const FeatureRegionResult& regions = route.regions;
    const PatchLayoutResult& layout = route.layout;
    EXPECT_EQ(FoldedBorderFaces(m, regions.faceRegion), 0);
    EXPECT_EQ(FoldedBorderFaces(m, layout.facePatch), 0);
    EXPECT_TRUE(layout.reported.empty()) << layout.reported.size() << " patches are not four-sided";
}

// A sphere in four patches: two on the lower half, and two on the upper
// half split by a border along the half great circle over the pole that
// bulges out to one side and then to the other (two narrow bumps, a few
// faces wide).  That border is one chain of border vertices whose first
// fits (a few spans) cut the bumps short and strayed from the chain between
// two vertices; such fits were halved down to one span, which cuts the half
// circle short too and leaves the scan (before: about three to five times
// the bound).  No patch surface, its edges included, may reach farther from
// the scan than three times the noise plus the fit's tolerance (the
// surfaces as OpenCASCADE evaluates them, eight points per knot span,
// against the scan's triangles), and the faces close into one valid solid
// of the sphere's volume.
TEST(PatchSurfaceFit, ALongBorderWithBumpsStaysOnTheScan)
{
    struct Case {
        double bump, noise;  // the bumps' height, the scan's noise
    };
    for (const Case& c : {Case{0.15, 0.0}, Case{0.3, 0.0}, Case{0.3, 0.002}}) {
        SCOPED_TRACE(testing::Message() << "bump " << c.bump << ", noise " << c.noise);
        ReMesh mesh;
        surfshapes::ToReMesh(surfshapes::Ellipsoid(96, 72), mesh, c.noise);
        auto conv = ConvertMeshToHalfEdge(mesh);
        ASSERT_EQ(conv.status, ReAlgoStatus::Done) << conv.reason;
        const ReHEMesh& m = *conv.mesh;
        const PatchLayoutResult layout = LayoutOfLabels(m, LabelsByCentre(m, [&](const double* x) {
            // The angle along the half circle from (-1, 0, 0) over the pole.
            const double along = std::atan2(x[2], -x[0]);
            const auto bump = [&](double at) { return std::exp(-(along - at) * (along - at) / (0.1 * 0.1)); };
            const double side = c.bump * (bump(0.3 * surfshapes::kPi) - bump(0.7 * surfshapes::kPi));
            return x[2] < 0 ? (x[0] > 0 ? 2 : 3) : (x[1] > side ? 0 : 1);
        }));
        ASSERT_EQ(layout.patches.size(), 4u);
        PatchSurfaceParams sp;
        sp.tolerance = 0.01;
        const auto r = FitPatchSurfaces(m, layout, sp);
        ASSERT_EQ(r.status, ReAlgoStatus::Done) << r.reason;
        ASSERT_TRUE(r.failed.empty());
        for (size_t p = 0; p < layout.patches.size(); ++p) EXPECT_TRUE(r.conforming[p]) << "patch " << p;
        const double bound = 3 * c.noise + sp.tolerance;
        const MeshDistance scan(m);
        for (size_t p = 0; p < r.surfaces.size(); ++p)
            EXPECT_LE(FarthestFromScan(*r.surfaces[p], scan, false), bound) << "patch " << p;
        const Sewn s = SewPatches(r, std::min(kKnit, 0.25 * r.shortestBorder));
        ExpectOneClosedSolid(s, layout);
        const double volume = 4.0 / 3.0 * surfshapes::kPi;
        EXPECT_NEAR(std::abs(s.volume), volume, 0.02 * volume);
    }
}
