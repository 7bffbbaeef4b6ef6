// The network handed to the headless host: one sketch per network curve,
// the NetBlend feature through them read back with OpenCASCADE's STEP reader
// and checker (one valid face through every network curve, nearer the scan
// than the surface the network was laid on), a refit that replaces the
// first feature under its name, and a refusal that leaves nothing behind.
#include <BRepCheck_Analyzer.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <Geom_Surface.hxx>
#include <TopoDS_Face.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "tests/support/UVTestShapes.h"
#include "features/TalvexServices.h"
#include "kestora/host.h"
#include "kestora/kestora.h"
#include "surface/SurfaceSampling.h"
#include "surface/uvHostSurface.h"
#include "surface/uvNetwork.h"

namespace fs = std::filesystem;

namespace {

IKestoraApp* g_app = nullptr;

struct TestServices : TalvexServices {
    IKestoraApp* Application() override { return g_app; }
    std::wstring LoadText(unsigned id) override { return L"Text" + std::to_wstring(id); }
};
TestServices g_services;

// The scan: a wavier version of the surface the network is laid on.
std::unique_ptr<ReBSurface> Base()
{
    return uvtest::Patch([](int i, int j) { return 0.2 * std::sin(1.7 * i) * std::cos(1.3 * j); });
}
std::unique_ptr<ReBSurface> Shape()
{
    return uvtest::Patch([](int i, int j) { return 0.3 * std::sin(1.7 * i) * std::cos(1.3 * j); });
}

class UVHostSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetServices(&g_services);
        g_app = host.Application();
        std::string error;
        ASSERT_TRUE(host.NewPart(&error)) << error;
        dir = fs::temp_directory_path() / ("uv-host-" + std::to_string(getpid()));
        fs::create_directories(dir);
        base = Base();
        shape = Shape();
        fitting.SetSurface(base.get());
        fitting.SetMesh(uvtest::ScanOf(*shape, 24, 0.0));
        fitting.SetTolerance(0.2);
        int nu = 3, nv = 4;
        ASSERT_TRUE(fitting.CreateIsoNetwork(nu, nv, false));
    }
    void TearDown() override
    {
        SetServices(nullptr);
        g_app = nullptr;
        fs::remove_all(dir);
    }

    int Count(const wchar_t* kind) const
    {
        int n = 0;
        for (const auto& s : host.Shapes()) n += s.kind == kind;
        return n;
    }

    // The host's faces through a STEP file, in model units.
    std::vector<TopoDS_Face> Faces()
    {
        std::string error;
        EXPECT_TRUE(host.ExportGeometry(dir / "part.step", &error)) << error;
        STEPControl_Reader reader;
        EXPECT_EQ(reader.ReadFile((dir / "part.step").string().c_str()), IFSelect_RetDone);
        reader.TransferRoots();
        TopTools_IndexedMapOfShape map;
        TopExp::MapShapes(reader.OneShape(), TopAbs_FACE, map);
        std::vector<TopoDS_Face> out;
        for (int i = 1; i <= map.Extent(); ++i) out.push_back(TopoDS::Face(map(i)));
        return out;
    }

    kestora::Host host;
    fs::path dir;
    std::unique_ptr<ReBSurface> base, shape;
    UVSurfaceFitting fitting;
};

constexpr double kMm = 1000.0;  // the STEP reader's millimetres per model unit

// Distances to one face's surface; the projector's search grid is built once.
class Projector {
public:
    explicit Projector(const TopoDS_Face& face)
    {
        const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
        double u0, u1, v0, v1;
        s->Bounds(u0, u1, v0, v1);
        m_proj.Init(s, u0, u1, v0, v1);
    }
    double operator()(const RePoint<double>& p)
    {
        m_proj.Perform(gp_Pnt(kMm * p.X(), kMm * p.Y(), kMm * p.Z()));
        return m_proj.NbPoints() > 0 ? m_proj.LowerDistance() / kMm : 1e9;
    }

private:
    GeomAPI_ProjectPointOnSurf m_proj;
};

}  // namespace

// Three U and four V curves: seven sketches and one NetBlend face, valid for
// OpenCASCADE's checker, running through every network curve within 1e-6 of
// the network's diagonal and lying nearer the scan than the surface the
// network was laid on.  A second fit replaces the first feature and its
// sketches and keeps the first feature's name.
TEST_F(UVHostSurfaceTest, NetBlendThroughTheNetworkAndRefit)
{
    const SurfaceFitRecord& net = fitting.Network();
    ASSERT_EQ(net.orderU.size(), 3u);
    ASSERT_EQ(net.orderV.size(), 4u);
    const auto material = UVSurfaceMaterial(200, 100, 50, 64);
    UVHostSurfaceResult first = FitHostSurfaceToNetwork(g_app, net, 0.0, nullptr, &material);
    ASSERT_TRUE(first.ok) << std::string(first.message.begin(), first.message.end());
    EXPECT_EQ(first.ref.uSketches.size(), 3u);
    EXPECT_EQ(first.ref.vSketches.size(), 4u);
    EXPECT_EQ(Count(L"NetBlend"), 1);
    ASSERT_NE(first.surface, nullptr);
    CComVariant values;
    ASSERT_EQ(first.ref.feature->QueryMaterialValues(&values), S_OK);
    EXPECT_EQ(values.vt, VT_ARRAY | VT_R8);

    const std::vector<TopoDS_Face> faces = Faces();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_TRUE(BRepCheck_Analyzer(faces[0]).IsValid());
    // The network's diagonal: the box of its curve points.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (const auto* list : {&net.pointsU, &net.pointsV})
        for (const auto& pts : *list)
            for (std::size_t k = 0; k < pts.size(); ++k) lo[k % 3] = std::min(lo[k % 3], pts[k]), hi[k % 3] = std::max(hi[k % 3], pts[k]);
    const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
    Projector DistanceTo(faces[0]);
    double worst = 0.0;
    for (const UVFamily f : {UVFamily::U, UVFamily::V})
        for (const CurveRef& r : net.Order(f)) {
            ReBCurve* c = net.Curve(f, r);
            ASSERT_NE(c, nullptr);
            double t0 = 0, t1 = 1;
            ASSERT_TRUE(c->GetParameterRange(t0, t1));
            for (int k = 0; k <= 40; ++k) {
                RePoint<double> p;
                ASSERT_TRUE(c->EvaluatePoint(t0 + (t1 - t0) * k / 40.0, p));
                worst = std::max(worst, DistanceTo(p));
            }
        }
    EXPECT_LT(worst, 1e-6 * diagonal) << "diagonal " << diagonal;

    // Mean distance of the scan's vertices: the host surface against the
    // surface the network was laid on.
    const ReMesh* mesh = fitting.GetMesh();
    double hostSum = 0.0, baseSum = 0.0;
    int n = 0;
    surfsampling::ParameterDomain domain;
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i) {
        const ReVertex& v = mesh->GetVertexAt(i);
        const RePoint<double> p(v.X(), v.Y(), v.Z());
        hostSum += DistanceTo(p);
        RePoint<double> foot;
        double u = 0, w = 0;
        ASSERT_TRUE(surfsampling::InvertPoint(base.get(), domain, 0.5, 0.5, p, foot, u, w));
        baseSum += std::sqrt((foot.X() - p.X()) * (foot.X() - p.X()) + (foot.Y() - p.Y()) * (foot.Y() - p.Y()) +
                             (foot.Z() - p.Z()) * (foot.Z() - p.Z()));
        ++n;
    }
    EXPECT_LT(hostSum / n, baseSum / n);

    // The refit: the first feature and its sketches give way; the name stays.
    const std::wstring firstName = first.ref.featureName;
    UVHostSurfaceResult second = FitHostSurfaceToNetwork(g_app, net, 0.0, &first.ref, &material);
    ASSERT_TRUE(second.ok) << std::string(second.message.begin(), second.message.end());
    EXPECT_EQ(second.ref.featureName, firstName);
    EXPECT_EQ(Count(L"NetBlend"), 1);
    int sketches = 0;
    for (const auto& s : host.Shapes()) sketches += s.kind != L"NetBlend";
    EXPECT_EQ(sketches, 7);
    CComBSTR name;
    ASSERT_EQ(second.ref.feature->QueryName(&name), S_OK);
    EXPECT_EQ(std::wstring(name.m_str), firstName);
}

// A network whose V curves were lifted off the U curves: Kestora refuses
// it; the message is the add-in's text with Kestora's reason, and no
// sketch or feature is left while the earlier feature stays.
TEST_F(UVHostSurfaceTest, RefusedNetworkLeavesNothingBehind)
{
    UVHostSurfaceResult first = FitHostSurfaceToNetwork(g_app, fitting.Network(), 0.0, nullptr);
    ASSERT_TRUE(first.ok);
    const auto before = host.Shapes().size();

    SurfaceFitRecord lifted = fitting.Network();  // copies own no curves
    for (const UVFamily f : {UVFamily::U, UVFamily::V})
        for (const CurveRef& r : fitting.Network().Order(f)) {
            auto* c = new ReBCurve(*fitting.Network().Curve(f, r));
            if (f == UVFamily::V) c->MoveBy(ReVector<double>(0, 0, 0.05));
            lifted.CurveSlot(f, r).reset(c);
        }
    UVHostSurfaceResult refused = FitHostSurfaceToNetwork(g_app, lifted, 0.0, &first.ref);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.sketchesFailed);
    EXPECT_EQ(refused.message.rfind(L"Text882\n", 0), 0u) << std::string(refused.message.begin(), refused.message.end());
    EXPECT_GT(refused.message.size(), 8u);  // Kestora's reason follows
    EXPECT_EQ(host.Shapes().size(), before);
    EXPECT_EQ(Count(L"NetBlend"), 1);
    CComBSTR name;
    EXPECT_EQ(first.ref.feature->QueryName(&name), S_OK);
    EXPECT_EQ(std::wstring(name.m_str), first.ref.featureName);
}
