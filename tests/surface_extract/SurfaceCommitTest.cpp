// Extraction results into the headless host: surface features in a folder,
// every face valid for OpenCASCADE's checker after a STEP round trip, and a
// refused result leaving nothing in the host.
// CGAL (in the generated part) before OpenCASCADE, whose Handle macro it trips on.
#include "PartShapes.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Face.hxx>
#include <BRep_Tool.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp.hxx>
#include <TopoDS.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <Geom_Surface.hxx>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>

#include "features/TalvexServices.h"
#include "kernel/ReBilinearPatch.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/RegionSurfaceExtraction.h"
#include "kernel/algo/SurfaceBounds.h"
#include "hostgeometry/HostGeometry.h"
#include "kestora/host.h"
#include "surface/SurfaceExtraction.h"
#include "surface/SurfaceSampling.h"
#include "SweptShapes.h"

namespace fs = std::filesystem;
using kestora::Host;

namespace {

IKestoraApp* g_app = nullptr;

struct TestServices : TalvexServices {
    IKestoraApp* Application() override { return g_app; }
    // Distinct kind names, so that results of different kinds never share one.
    std::wstring LoadText(unsigned id) override { return L"Kind" + std::to_wstring(id) + L"-"; }
};
TestServices g_services;

class SurfaceCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetServices(&g_services);
        g_app = host.Application();
        std::string error;
        ASSERT_TRUE(host.NewPart(&error)) << error;
        dir = fs::temp_directory_path() / ("surface-commit-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        SetServices(nullptr);
        g_app = nullptr;
        fs::remove_all(dir);
    }
    // The part holds a shape of this name, valid and with a face.
    void ExpectValidShapeNamed(const std::wstring& name)
    {
        bool found = false;
        for (const auto& shape : host.Shapes())
            if (shape.name == name) {
                found = true;
                EXPECT_TRUE(shape.valid);
                EXPECT_GE(shape.faces, 1);
            }
        EXPECT_TRUE(found) << std::string(name.begin(), name.end());
    }

    // The part exported to dir/<name>.step and read back by OpenCASCADE:
    // its shape and its faces, meshed at `deflection` millimetres when that
    // is above 0.
    void ReadBackStep(const std::string& name, double deflection, TopoDS_Shape& shape,
                      TopTools_IndexedMapOfShape& faces)
    {
        std::string error;
        const fs::path step = dir / (name + ".step");
        ASSERT_TRUE(host.ExportGeometry(step, &error)) << error;
        STEPControl_Reader reader;
        ASSERT_EQ(reader.ReadFile(step.string().c_str()), IFSelect_RetDone);
        reader.TransferRoots();
        shape = reader.OneShape();
        if (deflection > 0) BRepMesh_IncrementalMesh(shape, deflection);
        TopExp::MapShapes(shape, TopAbs_FACE, faces);
    }

    Host host;
    fs::path dir;
};

using Vec3 = Eigen::Vector3d;

Vec3 ToVec(const RePoint<double>& p)
{
    return {p.X(), p.Y(), p.Z()};
}

Vec3 ToVec(const ReVector<double>& v)
{
    return {v[0], v[1], v[2]};
}

// The vertices the region's faces use, each once.
// A face read back from STEP, checked by OpenCASCADE's checker, and the
// nodes of its mesh where they lie.
void CheckedFaceNodes(const TopoDS_Face& face, std::vector<gp_Pnt>& nodes)
{
    EXPECT_TRUE(BRepCheck_Analyzer(face).IsValid());
    TopLoc_Location where;
    const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(face, where);
    ASSERT_FALSE(t.IsNull());
    nodes.clear();
    for (int k = 1; k <= t->NbNodes(); ++k) nodes.push_back(t->Node(k).Transformed(where.Transformation()));
}

// The farthest of every `step`-th vertex (in metres) from a shape read back
// from STEP, in millimetres.
void FarthestVertexFrom(const TopoDS_Shape& shape, const std::vector<Vec3>& vertices, std::size_t step,
                        double& farthest)
{
    farthest = 0.0;
    for (std::size_t k = 0; k < vertices.size(); k += step) {
        const Vec3& p = vertices[k];
        BRepExtrema_DistShapeShape d(BRepBuilderAPI_MakeVertex(gp_Pnt(1000 * p.x(), 1000 * p.y(), 1000 * p.z())),
                                     shape);
        ASSERT_TRUE(d.IsDone());
        farthest = std::max(farthest, d.Value());
    }
}

std::vector<Vec3> VerticesOf(const ReSubMesh& region)
{
    const ReMesh& m = *region.GetParentMesh();
    std::vector<char> seen(static_cast<size_t>(m.GetNumOfVertices()), 0);
    std::vector<Vec3> out;
    for (int f : region.GetFaceIDs())
        for (int v : m.GetFaceAt(f).m_nVertexID)
            if (!seen[static_cast<size_t>(v)]) {
                seen[static_cast<size_t>(v)] = 1;
                const ReVertex& q = m.GetVertexAt(v);
                out.emplace_back(q.X(), q.Y(), q.Z());
            }
    return out;
}

struct PartRegions {
    part::PartMesh part;
    ReMesh mesh;
    std::vector<std::unique_ptr<ReSubMesh>> own;
    std::vector<ReSubMesh*> regions;

    PartRegions()
    {
        part = part::MakePart(1.5, 0.05);
        part::ToReMesh(part, mesh);
        for (int s = 0; s < part::kSurfaces; ++s) {
            std::vector<int> faces;
            for (size_t f = 0; f < part.tris.size(); ++f)
                if (part.label[f] == s) faces.push_back(static_cast<int>(f));
            own.push_back(std::make_unique<ReSubMesh>(faces, &mesh));
            regions.push_back(own.back().get());
        }
    }

    // Every region's result is of its surface's kind.
    void ExpectKinds(const SurfaceExtractionSet& set) const
    {
        for (int s = 0; s < part::kSurfaces; ++s) {
            const ObjectType want = s <= part::SideYMinus ? OT_QUADRICPLANE
                                    : s == part::Countersink ? OT_QUADRICCONE
                                                             : OT_QUADRICCYLINDER;
            ObjectType got = OT_UNKNOWN;
            for (const auto& [result, region] : set.m_RegionMap)
                if (region == regions[s]) got = result->GetObjectType();
            EXPECT_EQ(got, want) << "surface " << s;
        }
    }
};

}  // namespace

// The part's nine surfaces become host features in one folder; the STEP file
// of the part holds at least nine faces, each valid for OpenCASCADE, and every
// scan vertex of a plane or cylinder region lies on the host's surface as
// closely as on the kernel's fit.
TEST_F(SurfaceCommitTest, ResultsBecomeValidHostFeaturesInAFolder)
{
    PartRegions fx;
    // The regions in colours of their own, as the decomposition gives them.
    for (std::size_t i = 0; i < fx.regions.size(); ++i)
        fx.regions[i]->SetColor(static_cast<BYTE>(40 + 20 * i), static_cast<BYTE>(200 - 10 * i), 90);
    SurfaceExtractionSet set;
    set.RunAutomatic(fx.regions);
    ASSERT_EQ(set.Results().size(), size_t(part::kSurfaces));
    fx.ExpectKinds(set);
    std::set<std::wstring> names;
    std::map<std::wstring, ReColor> colours;
    for (ReEntity* e : set.Results()) {
        names.insert(e->GetName()), colours[e->GetName()] = e->GetColor();
        // Drawn in a colour: its region's, or the free-form fit's own.
        EXPECT_NE(e->GetColor(), ReColor()) << std::string(e->GetName().begin(), e->GetName().end());
        if (e->GetObjectType() != OT_BSURFACE && !set.RegionsOf(e).empty()) {
            EXPECT_EQ(e->GetColor(), set.RegionsOf(e).front()->GetColor());
        }
    }

    // Per plane and cylinder region: the RMS distance of (every third of) its
    // scan vertices from the kernel's fitted surface, from its parameters.
    std::vector<std::pair<ReSubMesh*, double>> kernelRms;
    for (ReEntity* e : set.Results()) {
        for (ReSubMesh* region : set.RegionsOf(e)) {
            double sum = 0.0;
            int n = 0;
            const std::vector<Vec3> pts = VerticesOf(*region);
            for (size_t k = 0; k < pts.size(); k += 3) {  // the vertices measured on the host below
                const Vec3& p = pts[k];
                double d = -1.0;
                if (auto* pl = dynamic_cast<ReQuadricPlane*>(e))
                    d = std::abs((p - ToVec(pl->m_Origin)).dot(ToVec(pl->m_Normal).normalized()));
                else if (auto* cy = dynamic_cast<ReQuadricCylinder*>(e)) {
                    const Vec3 a = ToVec(cy->m_Axis).normalized(), w = p - ToVec(cy->m_Origin);
                    d = std::abs((w - w.dot(a) * a).norm() - cy->m_dRadius);
                }
                if (d < 0.0) break;
                sum += d * d;
                ++n;
            }
            if (n > 0) kernelRms.emplace_back(region, std::sqrt(sum / n));
        }
    }
    ASSERT_EQ(kernelRms.size(), size_t(part::kSurfaces - 1));

    // The fillet's region and its scan area.
    std::wstring filletName;
    for (const auto& [result, region] : set.m_RegionMap)
        if (region == fx.regions[part::Fillet]) filletName = result->GetName();
    ASSERT_FALSE(filletName.empty());
    double filletArea = 0.0;
    for (int f : fx.regions[part::Fillet]->GetFaceIDs()) {
        const ReTriangle& t = fx.mesh.GetFaceAt(f);
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const ReVertex& q = fx.mesh.GetVertexAt(t.m_nVertexID[k]);
            p[k] = Vec3(q.X(), q.Y(), q.Z());
        }
        filletArea += 0.5 * (p[1] - p[0]).cross(p[2] - p[0]).norm();
    }

    const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1");
    EXPECT_EQ(report.committed, part::kSurfaces);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.folder, L"Extracted Surfaces1");
    EXPECT_TRUE(set.Results().empty());
    // Every result's surface feature is there under its own name, valid.
    std::map<std::wstring, Host::ShapeInfo> shapes;
    for (const auto& s : host.Shapes()) shapes[s.name] = s;
    for (const std::wstring& n : names) {
        ASSERT_TRUE(shapes.count(n)) << std::string(n.begin(), n.end());
        EXPECT_TRUE(shapes[n].valid);
        EXPECT_GE(shapes[n].faces, 1);
    }
    // The fillet's host face is the region's quarter of the cylinder, its arc
    // and its length each widened by the trim margin (a sliver on this part,
    // a hundred units across), not the whole turn (nearly four times as much).
    ASSERT_TRUE(shapes.count(filletName));
    const double reach = 2 * set.m_TrimMargin;
    EXPECT_NEAR(shapes[filletName].area, filletArea, 0.03 * filletArea + reach * (part::H + 0.5 * 3.141592653589793 * part::Rf));
    std::set<std::wstring> made(report.features.begin(), report.features.end());
    for (const std::wstring& n : names) EXPECT_TRUE(made.count(n));
    // Each surface wears its result's colour as its material.
    {
        CComPtr<IKestoraDoc> doc;
        g_app->QueryActiveDocument(&doc);
        CComQIPtr<IKestoraPartDoc> partDoc(doc);
        ASSERT_TRUE(partDoc);
        for (const std::wstring& n : names) {
            CComPtr<IKestoraFeature> f;
            ASSERT_EQ(partDoc->FindFeatureByName(CComBSTR(n.c_str()), &f), S_OK) << std::string(n.begin(), n.end());
            CComVariant values;
            ASSERT_EQ(f->QueryMaterialValues(&values), S_OK) << std::string(n.begin(), n.end());
            ASSERT_EQ(values.vt, VT_ARRAY | VT_R8);
            double* v = nullptr;
            SafeArrayAccessData(values.parray, reinterpret_cast<void**>(&v));
            const ReColor c = colours[n];
            EXPECT_NEAR(v[0], c.GetRed() / 255.0, 1e-9);
            EXPECT_NEAR(v[1], c.GetGreen() / 255.0, 1e-9);
            EXPECT_NEAR(v[2], c.GetBlue() / 255.0, 1e-9);
            EXPECT_NEAR(v[7], 1.0, 1e-9);  // opaque
            SafeArrayUnaccessData(values.parray);
        }
    }

    TopoDS_Shape shape;
    TopTools_IndexedMapOfShape faces;
    ASSERT_NO_FATAL_FAILURE(ReadBackStep("part", 0, shape, faces));
    EXPECT_GE(faces.Extent(), part::kSurfaces);
    for (int i = 1; i <= faces.Extent(); ++i) EXPECT_TRUE(BRepCheck_Analyzer(faces(i)).IsValid()) << "face " << i;

    // The scan's distance to its region's host surface (the face it lies
    // nearest to) is the kernel's fit error, within 1e-6 of the part's size.
    constexpr double kMetres = 1000.0;  // the STEP reader's millimetres per model unit
    const double diagonal = std::sqrt(4 * part::L * part::L + 4 * part::W * part::W + part::H * part::H);
    for (const auto& [region, rms] : kernelRms) {
        const std::vector<Vec3> pts = VerticesOf(*region);
        double best = 1e300;
        for (int i = 1; i <= faces.Extent(); ++i) {
            const Handle(Geom_Surface) surface = BRep_Tool::Surface(TopoDS::Face(faces(i)));
            double sum = 0.0;
            for (size_t k = 0; k < pts.size(); k += 3) {
                GeomAPI_ProjectPointOnSurf proj(gp_Pnt(kMetres * pts[k].x(), kMetres * pts[k].y(), kMetres * pts[k].z()),
                                                surface);
                const double d = proj.NbPoints() > 0 ? proj.LowerDistance() / kMetres : 1e6;
                sum += d * d;
            }
            best = std::min(best, std::sqrt(sum / double((pts.size() + 2) / 3)));
        }
        EXPECT_NEAR(best, rms, 1e-6 * diagonal) << "region faces " << region->GetNumOfFaces();
    }

    // Each scan vertex of the top plane lies on some host face within the
    // noise: the host surfaces are where the fits put them.  The part's
    // lengths are metres, which the STEP reader gives in millimetres.
    constexpr double kStep = 1000.0;
    double worst = 0.0;
    int checked = 0;
    for (size_t f = 0; f < fx.part.tris.size(); f += 7) {
        if (fx.part.label[f] != part::Top) continue;
        const auto& p = fx.part.pts[fx.part.tris[f][0]];
        double best = 1e300;
        for (int i = 1; i <= faces.Extent(); ++i) {
            GeomAPI_ProjectPointOnSurf proj(gp_Pnt(kStep * p[0], kStep * p[1], kStep * p[2]),
                                            BRep_Tool::Surface(TopoDS::Face(faces(i))));
            if (proj.NbPoints() > 0) best = std::min(best, proj.LowerDistance() / kStep);
        }
        worst = std::max(worst, best);
        ++checked;
    }
    EXPECT_GT(checked, 10);
    EXPECT_LT(worst, 0.3);
}

// A result the host cannot build (a cylinder of no radius) is refused with a
// reason and stays listed; the others commit, and the host keeps no feature
// made for the refused one.
TEST_F(SurfaceCommitTest, RefusedResultStaysAndLeavesNothingBehind)
{
    PartRegions fx;
    SurfaceExtractionSet set;
    set.RunAutomatic(fx.regions);
    fx.ExpectKinds(set);
    ReQuadricCylinder* broken = nullptr;
    for (ReEntity* e : set.Results())
        if (auto* c = dynamic_cast<ReQuadricCylinder*>(e); c && !broken) broken = c;
    ASSERT_NE(broken, nullptr);
    // No direction to extrude along: the sizes are sound, the host alone
    // refuses it.
    broken->m_Axis = ReVector<double>(0, 0, 0);
    const std::wstring brokenName = broken->GetName();
    const size_t before = host.Shapes().size();

    const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1");
    EXPECT_EQ(report.committed, part::kSurfaces - 1);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0], broken);
    EXPECT_FALSE(report.reasons.at(broken).empty());
    ASSERT_EQ(set.Results().size(), 1u);
    EXPECT_EQ(set.Results()[0], broken);
    EXPECT_FALSE(set.RegionsOf(broken).empty());
    // Its region is marked failed with the host's refusal.
    for (ReSubMesh* r : set.RegionsOf(broken)) {
        ASSERT_EQ(set.m_Failed.count(r), 1u);
        EXPECT_FALSE(ExtractionFailureText(set.m_Failed.at(r)).empty());
    }
    const auto shapes = host.Shapes();
    for (const auto& s : shapes) EXPECT_NE(s.name, brokenName);
    // The host holds exactly what the report says was made.
    size_t withGeometry = 0;
    for (const std::wstring& n : report.features)
        for (const auto& s : shapes) withGeometry += s.name == n;
    EXPECT_EQ(shapes.size() - before, withGeometry);
    for (const auto& s : shapes) EXPECT_TRUE(s.valid) << std::string(s.name.begin(), s.name.end());
}

// A surface the host would refuse is never handed to it: fitted again over
// its region as a free-form surface, it is committed, and nothing is
// reported refused.
TEST_F(SurfaceCommitTest, SurfaceTheHostWouldRefuseIsCommittedAsFreeForm)
{
    PartRegions fx;
    SurfaceExtractionSet set;
    set.RunAutomatic(fx.regions);
    fx.ExpectKinds(set);
    ReQuadricCylinder* broken = nullptr;
    for (ReEntity* e : set.Results())
        if (auto* c = dynamic_cast<ReQuadricCylinder*>(e); c && !broken) broken = c;
    ASSERT_NE(broken, nullptr);
    broken->m_dRadius = 0.0;
    const std::vector<ReSubMesh*> regions = set.RegionsOf(broken);
    ASSERT_EQ(regions.size(), 1u);

    const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1", true);
    EXPECT_EQ(report.committed, part::kSurfaces);
    EXPECT_TRUE(report.failed.empty());
    // Kept listed (hidden): the region's result is now a free-form surface.
    ObjectType kind = OT_UNKNOWN;
    for (const auto& [result, region] : set.m_RegionMap)
        if (region == regions[0]) kind = result->GetObjectType();
    EXPECT_EQ(kind, OT_BSURFACE);
    EXPECT_FALSE(set.IsResult(broken));
    for (const auto& shape : host.Shapes()) EXPECT_TRUE(shape.valid) << std::string(shape.name.begin(), shape.name.end());
}

// A curved region no primitive explains (a saddle, scanned with noise),
// shaped so that its rectangle in the plane leaves part of itself empty: a
// crescent (which the fit maps onto its square) and a square with a corner
// cut off (which it fits as a height field over the whole square).
// Whatever surface the automatic run gives it, its host face read back from
// STEP lies within the region's box grown by the trim margin (and the
// region's vertex spacing and the fit's tolerance): a fit that strays over
// the empty corner, or swings between the noisy points, is not handed over.
TEST_F(SurfaceCommitTest, FreeFormFaceStaysWithinItsRegionAndTheMargin)
{
    // Metres: a region 50 mm across, about 1 mm between vertices, 0.05 mm noise.
    const double size = 0.05, noise = 5e-5;
    const int n = 48;
    const double h = size / n;
    struct Case {
        const char* name;
        bool (*inside)(double x, double y);  // on the square [-1, 1]^2
    };
    const Case cases[] = {
        {"crescent", [](double x, double y) { return std::hypot(x, y) < 1 && std::hypot(x - 0.5, y) > 0.8; }},
        {"cut", [](double x, double y) { return x > -1 && y > -1 && x < 1 && y < 1 && x + y < 1.2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(host.NewPart(&error)) << error;  // the case's face alone in its part
        std::mt19937 rng(7);
        std::normal_distribution<double> scatter(0.0, noise);
        ReMesh mesh;
        const auto at = [&](int i) { return -1.0 + 2.0 * i / n; };
        mesh.SetVertexArraySize((n + 1) * (n + 1));
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const double x = at(i), y = at(j), s = size / 2;
                ReVertex v(static_cast<float>(s * x), static_cast<float>(s * y),
                           static_cast<float>(s * (0.3 * (x * x - y * y) + 0.25 * x * x * x + 0.2 * x * y * y + 0.15 * y * y * y) + scatter(rng)));
                v.m_nID = i * (n + 1) + j;
                mesh.SetVertexAt(v.m_nID, v);
            }
        std::vector<std::array<int, 3>> tris;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                if (!c.inside(at(i) + 1.0 / n, at(j) + 1.0 / n)) continue;
                const int a = i * (n + 1) + j, b = a + n + 1;
                tris.push_back({a, b, b + 1});
                tris.push_back({a, b + 1, a + 1});
            }
        mesh.SetFaceArraySize(static_cast<int>(tris.size()));
        std::vector<int> faces;
        for (size_t f = 0; f < tris.size(); ++f) {
            ReTriangle t;
            t.m_nID = static_cast<int>(f);
            t.SetThreeVerticesID(tris[f][0], tris[f][1], tris[f][2]);
            mesh.SetFaceAt(static_cast<int>(f), t);
            faces.push_back(static_cast<int>(f));
        }
        mesh.ReCalculateFaceNormal();
        mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
        ReSubMesh region(faces, &mesh);
        Bnd_Box box;
        for (const Vec3& p : VerticesOf(region)) box.Add(gp_Pnt(p.x(), p.y(), p.z()));

        SurfaceExtractionSet set;
        set.m_FreeformTolerance = 1e-4;
        set.RunAutomatic({&region});
        ASSERT_EQ(set.Results().size(), 1u);
        const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1");
        ASSERT_EQ(report.committed, 1);
        ASSERT_TRUE(report.failed.empty());

        TopoDS_Shape shape;
        TopTools_IndexedMapOfShape read;
        ASSERT_NO_FATAL_FAILURE(ReadBackStep(c.name, 0.05, shape, read));  // millimetres
        ASSERT_GE(read.Extent(), 1);
        // The STEP file is in millimetres.
        double lo[3], hi[3];
        box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
        const double reach = 1000 * (set.m_TrimMargin + set.m_FreeformTolerance + 2 * h);
        double worst = 0.0;
        std::vector<gp_Pnt> nodes;
        for (int i = 1; i <= read.Extent(); ++i) {
            ASSERT_NO_FATAL_FAILURE(CheckedFaceNodes(TopoDS::Face(read(i)), nodes));
            for (const gp_Pnt& p : nodes) {
                const double xyz[3] = {p.X(), p.Y(), p.Z()};
                for (int a = 0; a < 3; ++a)
                    worst = std::max({worst, 1000 * lo[a] - xyz[a], xyz[a] - 1000 * hi[a]});
            }
        }
        EXPECT_LE(worst, reach) << "mm past the region's box";
    }
}

// Surfaces fitted to generated noisy regions: an extrusion along a cubic
// profile over a region with a corner cut off, a vase-like surface of
// revolution over part of a turn and of its height, a cylinder over a
// region in two pieces 15 mm apart, and a plane under a ring.  Read back from STEP, every face lies
// within the box of one piece of its region grown by the trim margin (and
// the vertex spacing), and every vertex of the region lies on a face within
// its noise: each surface covers its region plus the margin, and no more.
TEST_F(SurfaceCommitTest, FacesCoverTheirRegionAndTheMarginOnly)
{
    // Metres: regions 50 mm across, about 1 mm between vertices, 0.02 mm noise.
    const double size = 0.05, noise = 2e-5;
    const int n = 48;
    struct Case {
        const char* name;
        ObjectType kind;
        std::function<swept::Vec3(double, double)> surface;  // u, v in [0, 1]
        std::function<int(double, double)> piece;            // of the cell at u, v; -1: none
        bool outline = false;  // the face follows the region's outline, holes included
    };
    const auto cornerCut = [](double u, double v) { return u + v < 1.4 ? 0 : -1; };
    const Case cases[] = {
        {"extrusion", OT_EXTRUDESURFACE,
         [&](double u, double v) {
             const double x = 2 * u - 1;
             return swept::Vec3(size / 2 * x, size * (0.15 * x * x * x + 0.1 * x * x), size * (v - 0.5));
         },
         cornerCut},
        {"revolution", OT_REVOLVESURFACE,
         [&](double u, double v) {
             const double a = (20 + 100 * u) * swept::kPi / 180, z = size * (v - 0.5), x = 2 * v - 1;
             const double r = size * (0.6 + 0.12 * x * x + 0.05 * x * x * x);
             return swept::Vec3(r * std::cos(a), r * std::sin(a), z);
         },
         [](double, double v) { return v > 0.1 && v < 0.9 ? 0 : -1; }},
        {"two pieces", OT_QUADRICCYLINDER,
         [&](double u, double v) {
             const double a = 2 * swept::kPi * u;
             return swept::Vec3(size / 2 * std::cos(a), size / 2 * std::sin(a), size * v);
         },
         [](double u, double v) { return v > 0.3 ? -1 : u < 0.2 ? 0 : u > 0.3 && u < 0.5 ? 1 : -1; }},
        {"ring", OT_QUADRICPLANE, [&](double u, double v) { return swept::Vec3(size * u, size * v, 0.0); },
         [](double u, double v) {
             const double r = std::hypot(u - 0.5, v - 0.5);
             return r > 0.2 && r < 0.45 ? 0 : -1;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(host.NewPart(&error)) << error;
        ReMesh mesh;
        swept::GridMesh(mesh, n, n, false, c.surface, noise, 11);
        std::vector<int> faces;
        std::vector<Bnd_Box> boxes;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int k = c.piece((i + 0.5) / n, (j + 0.5) / n);
                if (k < 0) continue;
                for (const int f : {2 * (j * n + i), 2 * (j * n + i) + 1}) {
                    faces.push_back(f);
                    if (static_cast<int>(boxes.size()) <= k) boxes.resize(static_cast<std::size_t>(k) + 1);
                    for (const int v : mesh.GetFaceAt(f).m_nVertexID) {
                        const ReVertex& q = mesh.GetVertexAt(v);
                        boxes[static_cast<std::size_t>(k)].Add(gp_Pnt(1000 * q.X(), 1000 * q.Y(), 1000 * q.Z()));
                    }
                }
            }
        ReSubMesh region(faces, &mesh);
        const std::vector<Vec3> vertices = VerticesOf(region);

        SurfaceExtractionSet set;
        ReEntity* made = set.ExtractAsType({&region}, {}, c.kind);
        ASSERT_NE(made, nullptr);
        const ObjectType kind = SurfaceExtractionSet::KindOf(made);
        ASSERT_TRUE(kind == c.kind || (c.kind == OT_EXTRUDESURFACE && kind == OT_COMPOUNDEXTRUDESURFACE) ||
                    (c.kind == OT_REVOLVESURFACE && kind == OT_COMPOUNDREVOLVESURFACE))
            << kind;
        const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1");
        ASSERT_EQ(report.committed, 1);
        ASSERT_TRUE(report.failed.empty());

        TopoDS_Shape shape;
        TopTools_IndexedMapOfShape read;
        ASSERT_NO_FATAL_FAILURE(ReadBackStep(c.name, 0.05, shape, read));  // millimetres
        ASSERT_GE(read.Extent(), static_cast<int>(boxes.size()));
        // Millimetres past the nearest piece's box.
        const double reach = 1000 * (set.m_TrimMargin + 2 * size / n);
        double worst = 0.0;
        std::vector<std::vector<gp_Pnt>> nodes(static_cast<std::size_t>(read.Extent()));
        for (int i = 1; i <= read.Extent(); ++i) {
            ASSERT_NO_FATAL_FAILURE(CheckedFaceNodes(TopoDS::Face(read(i)), nodes[static_cast<std::size_t>(i - 1)]));
            double past = std::numeric_limits<double>::infinity();
            for (const Bnd_Box& box : boxes) {
                double lo[3], hi[3], most = 0.0;
                box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
                for (const gp_Pnt& p : nodes[static_cast<std::size_t>(i - 1)]) {
                    const double xyz[3] = {p.X(), p.Y(), p.Z()};
                    for (int a = 0; a < 3; ++a) most = std::max({most, lo[a] - xyz[a], xyz[a] - hi[a]});
                }
                past = std::min(past, most);
            }
            worst = std::max(worst, past);
        }
        EXPECT_LE(worst, reach) << "mm past the region's box";
        if (c.outline) {
            // No point of a face farther from the region's vertices than the
            // margin and the outline's steps (within half the margin): not
            // over the hole, not at the corners of a square round the ring.
            double far = 0.0;
            for (const std::vector<gp_Pnt>& face : nodes)
                for (const gp_Pnt& p : face) {
                    double nearest = std::numeric_limits<double>::infinity();
                    for (const Vec3& q : vertices)
                        nearest = std::min(nearest, p.Distance(gp_Pnt(1000 * q.x(), 1000 * q.y(), 1000 * q.z())));
                    far = std::max(far, nearest);
                }
            EXPECT_LE(far, 1000 * (1.5 * set.m_TrimMargin + 2 * size / n)) << "mm from the face to its region";
            // Few edges: a ring's two circles, each held within the margin
            // by chords, need pi / acos(1 - margin / radius) of them.
            TopTools_IndexedMapOfShape edges;
            TopExp::MapShapes(shape, TopAbs_EDGE, edges);
            double chords = 0.0;
            for (const double r : {0.2 * size - set.m_TrimMargin, 0.45 * size + set.m_TrimMargin})
                chords += swept::kPi / std::acos(1.0 - set.m_TrimMargin / r);
            EXPECT_LE(edges.Extent(), 5.0 * chords) << "edges of the ring's outline";
        }
        // Every seventh vertex of the region on the faces, within the noise
        // (the fit's own deviation: a few noise widths).
        double farthest = 0.0;
        ASSERT_NO_FATAL_FAILURE(FarthestVertexFrom(shape, vertices, 7, farthest));
        EXPECT_LE(farthest, 1000 * 6 * noise) << "mm from the region's farthest vertex to the faces";
    }
}

// The distance from p to the triangle abc (closest point by regions of the
// triangle's plane).
double DistanceToTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c)
{
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return (p - a).norm();
    const Vec3 bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return (p - b).norm();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).norm();
    const Vec3 cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return (p - c).norm();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).norm();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).norm();
    const double den = 1.0 / (va + vb + vc);
    return (p - (a + ab * (vb * den) + ac * (vc * den))).norm();
}

// Curved regions whose footprint in the surface's parameters is no
// rectangle (an L, a cut slanted across a bore all round, a band across the
// seam of the angle, a cone patch cut on a slant, an extrusion cut on a
// slant, a fillet's band ending in a corner): no point of any face
// farther from the region than the margin and the noise, each face valid for
// OpenCASCADE, and the region's vertices on the faces within the noise.
TEST_F(SurfaceCommitTest, CurvedFacesFollowTheirRegionsFootprint)
{
    // Metres: 50 mm across, about 1 mm between vertices, 0.02 mm noise.
    const double size = 0.05, r = 0.025, noise = 2e-5;
    const int n = 48;
    const double turn = 2 * swept::kPi;
    struct Case {
        const char* name;
        ObjectType kind;
        bool round;                                          // the grid closes round u
        std::function<swept::Vec3(double, double)> surface;  // u, v in [0, 1]
        std::function<bool(double, double)> in;              // the cell at u, v is in the region
    };
    const auto onCylinder = [&](double sweep) {
        return [=](double u, double v) {
            return swept::Vec3(r * std::cos(sweep * u), r * std::sin(sweep * u), size * v);
        };
    };
    const Case cases[] = {
        {"L on a cylinder", OT_QUADRICCYLINDER, false, onCylinder(swept::kPi),
         [](double u, double v) { return u < 0.35 || v < 0.35; }},
        {"slanted cut round a bore", OT_QUADRICCYLINDER, true, onCylinder(turn),
         [&](double u, double v) { return v < 0.5 + 0.1 * std::cos(turn * u); }},
        {"band across the seam", OT_QUADRICCYLINDER, true, onCylinder(turn),
         [](double u, double v) {
             const double a = std::abs(u < 0.5 ? u : u - 1.0);
             return a < 0.2 && v < 0.2 + 2.5 * a;
         }},
        {"cone patch", OT_QUADRICCONE, false,
         [&](double u, double v) {
             const double rho = 0.015 + size * v * std::tan(swept::kPi / 6), a = 0.6 * swept::kPi * u;
             return swept::Vec3(rho * std::cos(a), rho * std::sin(a), size * v);
         },
         [](double u, double v) { return v < 0.2 + 0.7 * u; }},
        {"extrusion cut on a slant", OT_EXTRUDESURFACE, false,
         [&](double u, double v) {
             const double x = 2 * u - 1;
             return swept::Vec3(size / 2 * x, size * 0.2 * x * x, size * v);
         },
         [](double u, double v) { return u + v < 1.3; }},
        {"sphere patch shaped as an L", OT_QUADRICSPHERE, false,
         [&](double u, double v) {
             const double a = 0.6 * swept::kPi * u, b = (0.2 + 0.5 * v) * swept::kPi;
             return swept::Vec3(r * std::sin(b) * std::cos(a), r * std::sin(b) * std::sin(a), r * std::cos(b));
         },
         [](double u, double v) { return u < 0.35 || v < 0.35; }},
        {"fillet band ending in a corner", OT_TORUSSURFACE, false,
         [&](double u, double v) {
             const double a = 0.5 * swept::kPi * u, b = 0.5 * swept::kPi * v, w = 0.03 + 0.012 * std::cos(b);
             return swept::Vec3(w * std::cos(a), w * std::sin(a), 0.012 * std::sin(b));
         },
         [](double u, double v) { return u < 0.6 || v < 0.3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(host.NewPart(&error)) << error;
        ReMesh mesh;
        swept::GridMesh(mesh, n, n, c.round, c.surface, noise, 17);
        std::vector<int> faces;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (c.in((i + 0.5) / n, (j + 0.5) / n))
                    for (const int f : {2 * (j * n + i), 2 * (j * n + i) + 1}) faces.push_back(f);
        ReSubMesh region(faces, &mesh);
        const std::vector<Vec3> vertices = VerticesOf(region);
        std::vector<std::array<Vec3, 3>> triangles;
        for (const int f : faces) {
            std::array<Vec3, 3> t;
            for (int k = 0; k < 3; ++k) {
                const ReVertex& q = mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]);
                t[static_cast<std::size_t>(k)] = 1000 * Vec3(q.X(), q.Y(), q.Z());
            }
            triangles.push_back(t);
        }

        SurfaceExtractionSet set;
        ReEntity* made = set.ExtractAsType({&region}, {}, c.kind);
        ASSERT_NE(made, nullptr);
        ASSERT_TRUE(made->GetObjectType() == c.kind ||
                    (c.kind == OT_EXTRUDESURFACE && made->GetObjectType() == OT_COMPOUNDEXTRUDESURFACE));
        const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1");
        ASSERT_EQ(report.committed, 1);
        ASSERT_TRUE(report.failed.empty());

        TopoDS_Shape shape;
        TopTools_IndexedMapOfShape read;
        ASSERT_NO_FATAL_FAILURE(ReadBackStep(c.name, 0.05, shape, read));  // millimetres
        ASSERT_GE(read.Extent(), 1);
        double far = 0.0;
        std::vector<gp_Pnt> nodes;
        for (int i = 1; i <= read.Extent(); ++i) {
            ASSERT_NO_FATAL_FAILURE(CheckedFaceNodes(TopoDS::Face(read(i)), nodes));
            for (const gp_Pnt& p : nodes) {
                const Vec3 q(p.X(), p.Y(), p.Z());
                double nearest = std::numeric_limits<double>::infinity();
                for (const auto& tri : triangles) nearest = std::min(nearest, DistanceToTriangle(q, tri[0], tri[1], tri[2]));
                far = std::max(far, nearest);
            }
        }
        EXPECT_LE(far, 1000 * (set.m_TrimMargin + 6 * noise)) << "mm from a face to its region";
        double farthest = 0.0;
        ASSERT_NO_FATAL_FAILURE(FarthestVertexFrom(shape, vertices, 7, farthest));
        EXPECT_LE(farthest, 1000 * 6 * noise) << "mm from the region's farthest vertex to the faces";
    }
}

// A plane region whose main piece comes with scraps of a cell each, apart
// from it (sharing no vertex): the scraps get no surface of their own; the
// vertices of the one a cell from the main piece that lie within the margin
// of it are on its face.
TEST_F(SurfaceCommitTest, ScrapsOfARegionGetNoSurfaceOfTheirOwn)
{
    const double size = 0.05;
    const int n = 48;
    std::string error;
    ASSERT_TRUE(host.NewPart(&error)) << error;
    ReMesh mesh;
    swept::GridMesh(mesh, n, n, false, [&](double u, double v) { return swept::Vec3(size * u, size * v, 0.0); }, 0.0,
                    11);
    std::vector<int> faces;
    std::vector<int> nearScrap;
    const auto take = [&](int i, int j, std::vector<int>* also) {
        for (const int f : {2 * (j * n + i), 2 * (j * n + i) + 1}) {
            faces.push_back(f);
            if (also) also->push_back(f);
        }
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n / 2; ++i) take(i, j, nullptr);
    take(n / 2 + 1, n / 2, &nearScrap);  // a cell's gap from the main piece
    for (const auto& [i, j] : {std::pair{40, 8}, std::pair{40, 40}, std::pair{44, 24}}) take(i, j, nullptr);
    ReSubMesh region(faces, &mesh);

    SurfaceExtractionSet set;
    ASSERT_NE(set.ExtractAsType({&region}, {}, OT_QUADRICPLANE), nullptr);
    const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1");
    ASSERT_EQ(report.committed, 1);
    TopoDS_Shape shape;
    TopTools_IndexedMapOfShape read;
    ASSERT_NO_FATAL_FAILURE(ReadBackStep("scraps", 0, shape, read));
    EXPECT_EQ(read.Extent(), 1);
    const double mainEdge = size * (n / 2) / n;  // x of the main piece's side
    for (const int f : nearScrap)
        for (const int v : mesh.GetFaceAt(f).m_nVertexID) {
            const ReVertex& q = mesh.GetVertexAt(v);
            if (q.X() - mainEdge > set.m_TrimMargin) continue;
            BRepExtrema_DistShapeShape d(BRepBuilderAPI_MakeVertex(gp_Pnt(1000 * q.X(), 1000 * q.Y(), 1000 * q.Z())),
                                         shape);
            ASSERT_TRUE(d.IsDone());
            EXPECT_LE(d.Value(), 1e-3) << "mm from the near scrap to the face";
        }
}

// A small fillet's torus (its profile circle wider than its path radius),
// bounded to its points with the trim margin, is a surface the host builds:
// the margin round the profile stops short of the axis.
TEST_F(SurfaceCommitTest, BoundSpindleTorusIsBuiltByTheHost)
{
    const double R = 0.002, rho = 0.003;
    ReTorusSurface torus;
    torus.m_Center = RePoint<double>(0, 0, 0);
    torus.m_Axis.SetTwoEndPoints(RePoint<double>(0, 0, -1), RePoint<double>(0, 0, 1));
    torus.m_dPathRadius = R;
    torus.m_dProfileRadius = rho;
    torus.SetAxes(ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0));
    torus.SetName(L"Fillet torus");
    std::vector<RePoint<double>> points;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j < 36; ++j) {
            const double ps = (-100 + 160.0 * i / 20) * 3.141592653589793 / 180, ph = 2 * 3.141592653589793 * j / 36;
            const double w = R + rho * std::cos(ps);
            points.emplace_back(w * std::cos(ph), w * std::sin(ph), rho * std::sin(ps));
        }
    SurfaceBoundsParams params;
    params.margin = SurfaceExtractionSet().m_TrimMargin;
    ASSERT_TRUE(BoundSurfaceToPoints(torus, points, params).IsDone());
    ASSERT_TRUE(IsSurfaceBuildable(torus));
    CComPtr<IKestoraFeature> surface, plane;
    ASSERT_EQ(1, CreateHostTorusSurface(g_app, &torus, &surface, &plane));
    ExpectValidShapeNamed(L"Fillet torus");
}

// A whole cone bounded to its apex (a small flat cone a scan's region gave,
// in metres) is built by the host: a tapered extrusion would shrink its
// circle to nothing.
TEST_F(SurfaceCommitTest, WholeConeToItsApexIsBuiltByTheHost)
{
    ReQuadricCone cone;
    cone.m_Origin = RePoint<double>(-0.019111571033263264, 0.0033493571445752201, -0.029456312669059598);
    cone.m_Axis = ReVector<double>(-0.99809698847120654, -0.060423175794936584, -0.012306154214968468);
    cone.SetAxes(ReVector<double>(-0.060427751600789059, 0.99817257367474965, 0),
                 cone.m_Axis.Cross(ReVector<double>(-0.060427751600789059, 0.99817257367474965, 0)));
    cone.m_dHeight = 0.00071954578166894651;
    cone.m_dHalfAngle = 1.4385064863062029;
    cone.m_dBaseRadius = 0.0054073946937041352;
    cone.m_dTopRadius = 0;
    cone.SetName(L"Apex cone");
    ASSERT_TRUE(IsSurfaceBuildable(cone));
    CComPtr<IKestoraFeature> surface, plane;
    ASSERT_EQ(1, CreateHostConeExtrusion(g_app, &cone, &surface, &plane));
    ExpectValidShapeNamed(L"Apex cone");
}

// Nothing to commit: no folder, no feature.
TEST_F(SurfaceCommitTest, NothingToCommitMakesNoFolder)
{
    SurfaceExtractionSet set;
    const size_t before = host.Shapes().size();
    const ExtractionCommitReport report = set.CommitToHost(g_app, L"Extracted Surfaces1");
    EXPECT_EQ(report.committed, 0);
    EXPECT_TRUE(report.folder.empty());
    EXPECT_EQ(host.Shapes().size(), before);
}

// Without a kernel surface the sampling runs on the host face: its grid on
// the face's own surface, its domain the face's parameter box, every vertex
// inverted by the face's closest point.  The distances and surface points
// match those the kernel's own inversion finds on the same surface.
TEST_F(SurfaceCommitTest, SamplingFallsBackOnTheHostFace)
{
    // The twisted patch (10u, 10v, 5uv).
    const std::unique_ptr<ReBSurface> owned(
        NewBilinearPatch({{ReCPoint(0, 0, 0), ReCPoint(0, 10, 0)}, {ReCPoint(10, 0, 0), ReCPoint(10, 10, 5)}}));
    ReBSurface& patch = *owned;
    patch.SetName(L"Twisted");
    patch.CalculateBox();
    CComPtr<IKestoraFeature> feature;
    ASSERT_EQ(1, CreateHostBSplineSurfaceBody(g_app, &patch, &feature));
    ASSERT_TRUE(feature);
    CComVariant faces;
    ASSERT_EQ(S_OK, feature->ListFaces(&faces));
    ASSERT_EQ(faces.vt, VT_ARRAY | VT_UNKNOWN);
    LONG first = 0;
    IUnknown* item = nullptr;
    ASSERT_EQ(S_OK, SafeArrayGetElement(faces.parray, &first, &item));
    CComQIPtr<IKestoraFace> face(item);
    item->Release();
    ASSERT_TRUE(face);

    // Vertices over the inner part at heights 0.2 .. 1.2 above the patch.
    ReMesh mesh;
    swept::GridMesh(mesh, 8, 8, false, [](double a, double b) {
        const double x = 2.0 + 6.0 * a, y = 2.0 + 6.0 * b;
        return swept::Vec3(x, y, 0.05 * x * y + 0.2 + a);
    }, 0.0);
    using namespace surfsampling;
    DistanceRange kernelRange, hostRange;
    ParameterDomain kernelDomain, hostDomain;
    double kernelMean = 0, hostMean = 0;
    std::vector<ParameterSample> kernelGrid, hostGrid, kernelVertices, hostVertices;
    ASSERT_TRUE(SampleSurfaceAgainstMesh(&patch, &mesh, 10, 10, kernelRange, kernelMean, kernelDomain, &kernelGrid,
                                         &kernelVertices));
    ASSERT_TRUE(SampleSurfaceAgainstMesh(nullptr, &mesh, 10, 10, hostRange, hostMean, hostDomain, &hostGrid,
                                         &hostVertices, face));
    CComVariant box;
    ASSERT_EQ(S_OK, face->QueryFaceParamBox(&box));
    double* b = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(box.parray, reinterpret_cast<void**>(&b)));
    EXPECT_EQ(b[0], hostDomain.umin);
    EXPECT_EQ(b[1], hostDomain.umax);
    EXPECT_EQ(b[2], hostDomain.vmin);
    EXPECT_EQ(b[3], hostDomain.vmax);
    SafeArrayUnaccessData(box.parray);
    EXPECT_NEAR(kernelRange.min, hostRange.min, 1e-6);
    EXPECT_NEAR(kernelRange.max, hostRange.max, 1e-6);
    EXPECT_NEAR(kernelMean, hostMean, 1e-6);
    ASSERT_EQ(kernelVertices.size(), hostVertices.size());
    for (size_t k = 0; k < hostVertices.size(); ++k) {
        EXPECT_NEAR(kernelVertices[k].distance, hostVertices[k].distance, 1e-6) << k;
        EXPECT_LT(kernelVertices[k].point.DistanceToPoint(hostVertices[k].point), 1e-5) << k;
    }
    // The host grid lies on the patch: the kernel inverts each point onto itself.
    for (const ParameterSample& g : hostGrid) {
        RePoint<double> at;
        double u = 0, v = 0;
        ASSERT_TRUE(InvertPoint(&patch, ParameterDomain{}, 0.5, 0.5, g.point, at, u, v));
        EXPECT_LT(at.DistanceToPoint(g.point), 1e-6);
    }
    // The face alone answers the inversion; a kernel surface is asked first.
    RePoint<double> at, viaKernel;
    double u = 0, v = 0, ku = 0, kv = 0;
    const RePoint<double> p(5.0, 4.0, 3.0);
    ASSERT_TRUE(InvertPoint(nullptr, face, hostDomain, 0.5, 0.5, p, at, u, v));
    ASSERT_TRUE(InvertPoint(&patch, face, ParameterDomain{}, 0.5, 0.5, p, viaKernel, ku, kv));
    EXPECT_LT(at.DistanceToPoint(viaKernel), 1e-5);
    EXPECT_FALSE(InvertPoint(nullptr, nullptr, hostDomain, 0.5, 0.5, p, at, u, v));
}
