// The deviation page's surface mode against OpenCASCADE's own answers: a
// scan of a box measured against the box's faces, and a wave over a
// B-spline sheet.
#include "tests/support/AddinHarness.h"
#include "addin/Progress.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "deviation/uiDeviationSurfaceAnalysis.h"
#include "kernel/ReMesh.h"
#include "view/uiDisplayCache.h"

#include <platform/text.h>
#include <platform/ui.h>

#include <BRepClass_FaceClassifier.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_Surface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <functional>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("devsurf", true));

using P3 = std::array<double, 3>;

// A closed triangulated box surface from lo to hi (model units), n[k]
// vertices a side along axis k, its triangles facing out.
ReMesh* MakeBoxScan(const P3& lo, const P3& hi, const std::array<int, 3>& n)
{
    std::vector<P3> points;
    std::vector<std::array<int, 3>> triangles;
    // Each of the six sides as a grid of its own (seams need not be shared).
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            const int na = n[std::size_t(a)], nb = n[std::size_t(b)];
            const int base = int(points.size());
            for (int j = 0; j <= nb; ++j)
                for (int i = 0; i <= na; ++i) {
                    P3 p;
                    p[std::size_t(axis)] = side ? hi[std::size_t(axis)] : lo[std::size_t(axis)];
                    p[std::size_t(a)] = lo[std::size_t(a)] + (hi[std::size_t(a)] - lo[std::size_t(a)]) * i / na;
                    p[std::size_t(b)] = lo[std::size_t(b)] + (hi[std::size_t(b)] - lo[std::size_t(b)]) * j / nb;
                    points.push_back(p);
                }
            const auto id = [&](int i, int j) { return base + j * (na + 1) + i; };
            for (int j = 0; j < nb; ++j)
                for (int i = 0; i < na; ++i) {
                    std::array<int, 3> t0{id(i, j), id(i + 1, j), id(i + 1, j + 1)};
                    std::array<int, 3> t1{id(i, j), id(i + 1, j + 1), id(i, j + 1)};
                    if (!side)
                        std::swap(t0[1], t0[2]), std::swap(t1[1], t1[2]);
                    triangles.push_back(t0);
                    triangles.push_back(t1);
                }
        }
    auto* m = new ReMesh;
    m->SetVertexArraySize(int(points.size()));
    for (std::size_t v = 0; v < points.size(); ++v) {
        ReVertex x(float(points[v][0]), float(points[v][1]), float(points[v][2]));
        x.m_nID = int(v);
        m->SetVertexAt(int(v), x);
    }
    m->SetFaceArraySize(int(triangles.size()));
    for (std::size_t f = 0; f < triangles.size(); ++f) {
        ReTriangle t;
        t.m_nID = int(f);
        t.SetThreeVerticesID(triangles[f][0], triangles[f][1], triangles[f][2]);
        m->SetFaceAt(int(f), t);
    }
    m->ReCalculateFaceNormal();
    m->CalculateEdgesFromFacesAndVertices();
    m->SetShown(1);
    m->CalculateBox();
    return m;
}

// OpenCASCADE's answer for point p against the faces of `shape`: the
// signed distance to the nearest trimmed face whose surface's
// perpendicular foot lies inside it (positive outside the solid), or none.
struct OccAnswer {
    bool over = false;
    double distance = 0;
};
OccAnswer OccDeviation(const TopoDS_Shape& shape, const P3& p)
{
    OccAnswer best;
    const gp_Pnt q(p[0], p[1], p[2]);
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face face = TopoDS::Face(e.Current());
        const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
        GeomAPI_ProjectPointOnSurf projection(q, s);
        for (int i = 1; i <= projection.NbPoints(); ++i) {
            double u, v;
            projection.Parameters(i, u, v);
            BRepClass_FaceClassifier inside(face, gp_Pnt2d(u, v), 1e-9);
            if (inside.State() == TopAbs_OUT)
                continue;
            const double d = projection.Distance(i);
            if (best.over && std::abs(best.distance) <= d)
                continue;
            GeomLProp_SLProps props(s, u, v, 1, 1e-9);
            gp_Dir normal = props.Normal();
            if (face.Orientation() == TopAbs_REVERSED)
                normal.Reverse();
            const gp_Vec off(projection.Point(i), q);
            best = {true, off.Dot(gp_Vec(normal)) < 0 ? -d : d};
        }
    }
    return best;
}

// Whether the point lies on one of the shape's trimmed faces (within tol).
bool OnSomeFace(const TopoDS_Shape& shape, const P3& p, double tol)
{
    const gp_Pnt q(p[0], p[1], p[2]);
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face face = TopoDS::Face(e.Current());
        GeomAPI_ProjectPointOnSurf projection(q, BRep_Tool::Surface(face));
        if (projection.NbPoints() == 0 || projection.LowerDistance() > tol)
            continue;
        double u, v;
        projection.LowerDistanceParameters(u, v);
        if (BRepClass_FaceClassifier(face, gp_Pnt2d(u, v), tol).State() != TopAbs_OUT)
            return true;
    }
    return false;
}

struct Part {
    std::unique_ptr<kestora::Host> host = StartHost();
    CKestoraPart* part = nullptr;
    Part()
    {
        std::string error;
        EXPECT_TRUE(host->NewPart(&error)) << error;
        host->ActiveDocument()->HideReferencePlanes();
        part = ActivePart(*host);
    }
    ~Part()
    {
        std::string error;
        host->Close(&error);
    }
    void Add(ReMesh* m)
    {
        part->m_ScanModel.AddEntityIntoModel(m, L"", L"", 0, 1);
        part->m_FeatureManager.AddEntityFeature(m, nullptr, 0);
    }
    uiDeviationAnalysisPage_c* Page() const
    {
        return static_cast<uiDeviationAnalysisPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pDeviationPage));
    }
    // The page in surface mode with `faces` (a selection name) against `mesh`.
    uiDeviationAnalysisPage_c* OpenSurfaceMode(const std::wstring& faces, const ReMesh* mesh)
    {
        std::string error;
        EXPECT_TRUE(host->RunCommand(L"DevAnalysis", &error)) << error;
        EXPECT_TRUE(host->PageSet(L"860221", L"1", &error)) << error;
        EXPECT_TRUE(host->PageSet(L"860224", faces, &error)) << error;
        EXPECT_TRUE(host->PageSet(L"860225", mesh->GetName(), &error)) << error;
        return Page();
    }
};

}  // namespace

// A 50 x 30 x 20 mm box and its scan 0.2 mm outside every face: each
// vertex over a face reads OpenCASCADE's distance to that trimmed face,
// every foot lies on a face, the average is 0.2 mm, the legend and the
// report speak millimetres and the faces are painted.
TEST(DeviationSurface, ScanOfABoxAgainstItsFaces)
{
    Part s;
    std::string error;
    ASSERT_TRUE(s.host->MakeBox({0, 0, 0, 0.05, 0.03, 0.02}, &error)) << error;
    const auto shapes = s.host->Shapes();
    ASSERT_EQ(shapes.back().faces, 6);
    ReMesh* scan = MakeBoxScan({-0.0002, -0.0002, -0.0002}, {0.0502, 0.0302, 0.0202}, {48, 29, 19});
    s.Add(scan);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(shapes.back().name + L"/*", scan);
    ASSERT_EQ(page->m_vecHostFaces.size(), 6u);
    ASSERT_TRUE(s.host->PageSet(L"860228", L"0.001", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860227", L"-0.001", &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_bHasResult, 1) << ToUtf8(page->m_strMessage);

    const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 0.05, 0.03, 0.02).Shape();
    const double diagonal = std::sqrt(0.05 * 0.05 + 0.03 * 0.03 + 0.02 * 0.02);
    ASSERT_EQ(int(page->m_vecVertexDeviations.size()), scan->GetNumOfVertices());
    int over = 0;
    double sum = 0;
    for (int v = 0; v < scan->GetNumOfVertices(); ++v) {
        const ReVertex& x = scan->GetVertexAt(v);
        const P3 p{x.X(), x.Y(), x.Z()};
        const OccAnswer occ = OccDeviation(box, p);
        const double d = page->m_vecVertexDeviations[std::size_t(v)];
        if (!occ.over) {
            EXPECT_GE(d, 1e12) << v << " at " << p[0] << " " << p[1] << " " << p[2];
            continue;
        }
        ++over;
        ASSERT_NEAR(d, occ.distance, 1e-6 * diagonal) << v << " at " << p[0] << " " << p[1] << " " << p[2];
        sum += d;
        ASSERT_TRUE(OnSomeFace(box, page->m_vecFootPoints[std::size_t(v)], 1e-9)) << v;
        ASSERT_GE(page->m_vecVertexFace[std::size_t(v)], 0);
    }
    EXPECT_GT(over, scan->GetNumOfVertices() / 2);
    EXPECT_NEAR(sum / over, 0.0002, 1e-9);
    EXPECT_NEAR(page->m_Callout.dAverage, 0.0002, 1e-9);
    EXPECT_GE(page->m_Callout.dMin, 0.0002 - 1e-9);
    EXPECT_NEAR(page->m_Callout.dMax, 0.0002, 1e-9);

    // The legend in millimetres, one-sided (every deviation is positive).
    EXPECT_EQ(page->m_Legend.top.substr(0, 5), L"+0.20") << ToUtf8(page->m_Legend.top);
    EXPECT_NE(page->m_Legend.top.find(L"mm"), std::wstring::npos);

    // Every face is painted: band of 0.2 mm on each face's picture points
    // away from the scan's edges.
    const DeviationSurfaceResult& r = page->m_SurfaceResult;
    ASSERT_EQ(r.faces.size(), 6u);
    const int expected = page->m_Range.GetColorBand(0.0002, page->m_Range.PositiveStep(), page->m_Range.NegativeStep());
    for (std::size_t f = 0; f < r.faces.size(); ++f) {
        ASSERT_FALSE(r.faces[f].displayTriangles.empty()) << f;
        int painted = 0;
        for (std::size_t i = 0; i < r.faces[f].displayPoints.size(); ++i) {
            const int band = DisplayBand(r, page->m_Range, f, i);
            if (band == DB_NONE)
                continue;
            EXPECT_EQ(band, expected) << f << " " << i;
            ++painted;
        }
        EXPECT_GT(painted, int(r.faces[f].displayPoints.size()) / 2) << f;
    }
    EXPECT_TRUE(IsMeshVertexColoured(scan));

    // The report's coordinates in the document's unit (millimetres).
    const auto path = TempDir("devsurf") / "box.txt";
    auto previous = platform::SetUiHandlers(
        {.chooseFile = [&](const platform::FileDialogRequest&) -> std::optional<std::wstring> { return path.wstring(); }});
    ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    platform::SetUiHandlers(previous);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Unit:mm"), std::string::npos) << text.substr(0, 400);
    // One row per measured vertex, its deviation 0.2000 (mm); coordinates
    // up to 50.2 mm.
    int rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.find("Out of surface") == std::string::npos && line.size() > 7 && line[0] != '\t' &&
            line.compare(line.size() - 7, 7, " 0.2000") == 0)
            ++rows;
    }
    EXPECT_EQ(rows, over);
    EXPECT_NE(text.find("   50.2000"), std::string::npos);
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}
