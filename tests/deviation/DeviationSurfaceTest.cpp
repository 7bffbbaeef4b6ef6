// The deviation page's surface mode against OpenCASCADE's own answers: a
// scan of a box measured against the box's faces, and a wave over a
// B-spline sheet.
#include "tests/support/AddinHarness.h"
#include "tests/support/ChosenFile.h"
#include "addin/DocRegistry.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "deviation/uiDeviationSurfaceAnalysis.h"
#include "colorlabel/TalvexColorLabelApi.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReSurface.h"
#include "kernel/ReMesh.h"
#include "kestora/offscreen.h"
#include "view/CDocView.h"
#include "view/uiDisplayCache.h"

#include <platform/text.h>
#include <platform/ui.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <gp_Ax2.hxx>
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
#include <cstring>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <optional>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("devsurf", true));

using P3 = std::array<double, 3>;

// A mesh from points and triangles (model units).
ReMesh* MakeScan(const std::vector<P3>& points, const std::vector<std::array<int, 3>>& triangles)
{
    auto* m = new ReMesh;
    m->SetVertexArraySize(int(points.size()));
    for (std::size_t v = 0; v < points.size(); ++v) {
        ReVertex x{float(points[v][0]), float(points[v][1]), float(points[v][2])};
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
    return MakeScan(points, triangles);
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
            // A foot on the face's edge with the point beside the face: not over it.
            if (d > 1e-7 && std::abs(off.Dot(gp_Vec(normal))) < 0.999998 * d)
                continue;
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

// Grid lines every millimetre from `first` to `last` mm, in metres.
std::vector<double> Millimetres(int first, int last)
{
    std::vector<double> v;
    for (int i = first; i <= last; ++i)
        v.push_back(0.001 * i);
    return v;
}

// A grid of quads over (s, t) in [s0, s1] x [t0, t1] mapped through `at`.
void AppendPatch(std::vector<P3>& points, std::vector<std::array<int, 3>>& triangles, int ns, int nt, double s0,
                 double s1, double t0, double t1, const std::function<P3(double, double)>& at)
{
    const int base = int(points.size());
    for (int j = 0; j <= nt; ++j)
        for (int i = 0; i <= ns; ++i)
            points.push_back(at(s0 + (s1 - s0) * i / ns, t0 + (t1 - t0) * j / nt));
    for (int j = 0; j < nt; ++j)
        for (int i = 0; i < ns; ++i) {
            const int a = base + j * (ns + 1) + i;
            triangles.push_back({a, a + 1, a + ns + 2});
            triangles.push_back({a, a + ns + 2, a + ns + 1});
        }
}

// The figures a report states, read back from its text (document units).
std::map<std::string, double> ReportFigures(const std::string& text)
{
    std::map<std::string, double> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        for (const char* name : {"Maximum", "Minimum", "Average", "Std. Dev."}) {
            const std::size_t at = line.find(name);
            if (at != std::string::npos && out.count(name) == 0)
                out[name] = std::atof(line.c_str() + at + std::strlen(name));
        }
    return out;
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
    // A box from its corner and sizes; its name in the host.
    std::wstring Box(const std::array<double, 6>& cornerAndSizes)
    {
        std::string error;
        EXPECT_TRUE(host->MakeBox(cornerAndSizes, &error)) << error;
        return host->Shapes().back().name;
    }
    // Compute on the open page, with the colour range set to +-band first
    // when one is given; success means the page holds a result.
    ::testing::AssertionResult Compute(const uiDeviationAnalysisPage_c* page, double band = 0)
    {
        std::string error;
        // The band in model units (metres), typed in the document's millimetres.
        if (band > 0 && !(host->PageSet(L"860228", std::to_wstring(band * 1000), &error) &&
                          host->PageSet(L"860227", std::to_wstring(-band * 1000), &error)))
            return ::testing::AssertionFailure() << error;
        if (!host->PagePress(L"860229", &error))
            return ::testing::AssertionFailure() << error;
        if (page->m_bHasResult != 1)
            return ::testing::AssertionFailure() << ToUtf8(page->m_strMessage);
        return ::testing::AssertionSuccess();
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
    // The same faces offered again are refused: the box keeps each once.
    EXPECT_FALSE(s.host->PageSet(L"860224", shapes.back().name + L"/*", &error));
    ASSERT_EQ(page->m_vecHostFaces.size(), 6u);
    // The progress over the six faces only moves forward.
    std::vector<int> moved;
    s.host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        if (e.kind == kestora::ProgressEvent::Moved)
            moved.push_back(e.position);
    });
    ASSERT_TRUE(s.Compute(page, 0.001));
    s.host->SetProgressListener(nullptr);
    EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
    EXPECT_FALSE(moved.empty());

    const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 0.05, 0.03, 0.02).Shape();
    const double diagonal = std::sqrt(0.05 * 0.05 + 0.03 * 0.03 + 0.02 * 0.02);
    ASSERT_EQ(page->m_vecTargetDeviations.size(), 1u);
    ASSERT_EQ(page->m_vecTargetFootPoints.size(), 1u);
    ASSERT_EQ(int(page->m_vecTargetDeviations[0].size()), scan->GetNumOfVertices());
    int over = 0;
    double sum = 0;
    for (int v = 0; v < scan->GetNumOfVertices(); ++v) {
        const ReVertex& x = scan->GetVertexAt(v);
        const P3 p{x.X(), x.Y(), x.Z()};
        const OccAnswer occ = OccDeviation(box, p);
        const double d = page->m_vecTargetDeviations[0][std::size_t(v)];
        if (!occ.over) {
            EXPECT_GE(d, 1e12) << v << " at " << p[0] << " " << p[1] << " " << p[2];
            continue;
        }
        ++over;
        ASSERT_NEAR(d, occ.distance, 1e-6 * diagonal) << v << " at " << p[0] << " " << p[1] << " " << p[2];
        sum += d;
        ASSERT_TRUE(OnSomeFace(box, page->m_vecTargetFootPoints[0][std::size_t(v)], 1e-9)) << v;
        ASSERT_GE(page->m_vecVertexFace[std::size_t(v)], 0);
    }
    EXPECT_GT(over, scan->GetNumOfVertices() / 2);
    EXPECT_NEAR(sum / over, 0.0002, 1e-9);
    // The page states the figures and how many vertices lie over no face.
    EXPECT_EQ(page->m_SurfaceResult.nOutOfSurface, scan->GetNumOfVertices() - over);
    EXPECT_NE(page->m_strMessage.find(L"average 0.2000 mm"), std::wstring::npos) << ToUtf8(page->m_strMessage);
    EXPECT_NE(page->m_strMessage.find(L"these figures): " + std::to_wstring(scan->GetNumOfVertices() - over) + L"."),
              std::wstring::npos)
        << ToUtf8(page->m_strMessage);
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
        ASSERT_FALSE(r.pictures[f].displayTriangles.empty()) << f;
        int painted = 0;
        for (std::size_t i = 0; i < r.pictures[f].displayPoints.size(); ++i) {
            const int band = DisplayBand(r, page->m_Range, f, i);
            if (band == DB_NONE)
                continue;
            EXPECT_EQ(band, expected) << f << " " << i;
            ++painted;
        }
        EXPECT_GT(painted, int(r.pictures[f].displayPoints.size()) / 2) << f;
    }
    EXPECT_TRUE(IsMeshVertexColoured(scan));

    // The report's coordinates in the document's unit (millimetres).
    const auto path = TempDir("devsurf") / "box.txt";
    {
        const test_support::ChosenFile chosen(path);
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    const std::string text = test_support::ReadText(path);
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
    EXPECT_NE(text.find("Out of Surface Points     " + std::to_string(scan->GetNumOfVertices() - over) + "\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("   50.2000"), std::string::npos);
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}

namespace {

// A bicubic sheet over 60 x 40 mm, gently curved (up to about 3 mm).
void MakeWaveSheet(ReBSurface& s)
{
    constexpr int nu = 6, nv = 5;
    s.SetDegree(3, 3);
    const auto knots = [](int n, auto set) {
        for (int i = 0; i < n + 4; ++i)
            set(i, std::clamp(double(i - 3) / (n - 3), 0.0, 1.0));
    };
    s.SetNumOfKnots_U(nu + 4);
    s.SetNumOfKnots_V(nv + 4);
    knots(nu, [&](int i, double k) { s.SetKnotAt_U(i, k); });
    knots(nv, [&](int i, double k) { s.SetKnotAt_V(i, k); });
    s.SetNumOfCtrlPnts(nu, nv);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j)
            s.SetCtrlPntAt(i, j, ReCPoint(0.06 * i / (nu - 1), 0.04 * j / (nv - 1), 0.003 * std::sin(1.3 * i) * std::cos(0.9 * j)));
    s.SetName(L"Wave sheet");
}

// The scan's offset from the sheet along its normal: one slow wave of
// 0.3 mm across u.
double Wave(double u, double)
{
    return 0.0003 * std::sin(2 * M_PI * u);
}

}  // namespace

// A scan lying a known wave off a B-spline sheet, covering three quarters
// of it: each vertex over the sheet reads OpenCASCADE's distance to the
// face; the painted face shows the wave's band where the scan covers it
// and nothing beyond the scan's edge.
TEST(DeviationSurface, WaveOverABSplineSheet)
{
    Part s;
    ReBSurface sheet;
    MakeWaveSheet(sheet);
    CComPtr<IKestoraFeature> feature;
    ASSERT_EQ(CreateHostBSplineSurfaceBody(s.host->Application(), &sheet, &feature), 1);
    // The scan over u in [0, 0.75] (and a little beyond the sheet's v edges).
    constexpr int nu = 60, nv = 44;
    constexpr double uEnd = 0.75;
    std::vector<P3> points;
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            const double u = uEnd * i / nu, v = -0.05 + 1.1 * j / nv;
            const double vc = std::clamp(v, 0.0, 1.0);
            RePoint<double> p;
            ReVector<double> n, su, sv;
            ASSERT_TRUE(sheet.EvaluatePntAndNormalAndDerivatives(u, vc, p, n, su, sv));
            const double w = Wave(u, vc);
            P3 q{p[0] + w * n[0], p[1] + w * n[1], p[2] + w * n[2]};
            for (int k = 0; k < 3; ++k)
                q[std::size_t(k)] += (v - vc) * sv[k];  // beyond the edge: straight on
            points.push_back(q);
        }
    auto* scan = new ReMesh;
    scan->SetVertexArraySize(int(points.size()));
    for (std::size_t v = 0; v < points.size(); ++v) {
        ReVertex x{float(points[v][0]), float(points[v][1]), float(points[v][2])};
        x.m_nID = int(v);
        scan->SetVertexAt(int(v), x);
    }
    scan->SetFaceArraySize(2 * nu * nv);
    int f = 0;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const int a = j * (nu + 1) + i;
            for (const auto& c : {std::array<int, 3>{a, a + 1, a + nu + 2}, std::array<int, 3>{a, a + nu + 2, a + nu + 1}}) {
                ReTriangle t;
                t.m_nID = f;
                t.SetThreeVerticesID(c[0], c[1], c[2]);
                scan->SetFaceAt(f++, t);
            }
        }
    scan->ReCalculateFaceNormal();
    scan->CalculateEdgesFromFacesAndVertices();
    scan->SetShown(1);
    scan->CalculateBox();
    s.Add(scan);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(L"Wave sheet/*", scan);
    ASSERT_EQ(page->m_vecHostFaces.size(), 1u);
    ASSERT_TRUE(s.Compute(page));
    const DeviationSurfaceResult& r = page->m_SurfaceResult;
    ASSERT_EQ(r.faces.size(), 1u);
    EXPECT_TRUE(r.faces[0].bSpline);

    // OpenCASCADE's own face of the same sheet.
    TColgp_Array2OfPnt poles(1, sheet.GetNumOfCtrlPnts_U(), 1, sheet.GetNumOfCtrlPnts_V());
    for (int i = 0; i < sheet.GetNumOfCtrlPnts_U(); ++i)
        for (int j = 0; j < sheet.GetNumOfCtrlPnts_V(); ++j) {
            const RePoint<double> c = sheet.GetCtrlPntAt(i, j).GetPoint();
            poles(i + 1, j + 1) = gp_Pnt(c[0], c[1], c[2]);
        }
    TColStd_Array1OfReal uk(1, 4), vk(1, 3);
    TColStd_Array1OfInteger um(1, 4), vm(1, 3);
    for (int i = 0; i < 4; ++i)
        uk(i + 1) = i / 3.0, um(i + 1) = i == 0 || i == 3 ? 4 : 1;
    for (int i = 0; i < 3; ++i)
        vk(i + 1) = i / 2.0, vm(i + 1) = i == 0 || i == 2 ? 4 : 1;
    const Handle(Geom_BSplineSurface) occSurface = new Geom_BSplineSurface(poles, uk, vk, um, vm, 3, 3);
    const TopoDS_Face occFace = BRepBuilderAPI_MakeFace(occSurface, 1e-9);
    const double diagonal = std::sqrt(0.06 * 0.06 + 0.04 * 0.04 + 0.006 * 0.006);
    ASSERT_EQ(page->m_vecTargetDeviations.size(), 1u);
    ASSERT_EQ(page->m_vecTargetFootPoints.size(), 1u);
    ASSERT_EQ(int(r.footParams.size()), scan->GetNumOfVertices());
    int over = 0, sign = 0;
    for (int v = 0; v < scan->GetNumOfVertices(); ++v) {
        const ReVertex& x = scan->GetVertexAt(v);
        const P3 p{x.X(), x.Y(), x.Z()};
        const OccAnswer occ = OccDeviation(occFace, p);
        const double d = page->m_vecTargetDeviations[0][std::size_t(v)];
        if (!occ.over) {
            EXPECT_GE(d, 1e12) << v;
            continue;
        }
        ++over;
        ASSERT_NEAR(d, occ.distance, 1e-6 * diagonal) << v << " at " << p[0] << " " << p[1] << " " << p[2];
        ASSERT_TRUE(OnSomeFace(occFace, page->m_vecTargetFootPoints[0][std::size_t(v)], 1e-9)) << v;
        const double w = Wave(r.footParams[std::size_t(v)][0], 0);
        if (std::abs(w) > 1e-4)
            sign = d * w > 0 ? 1 : -1;
    }
    EXPECT_GT(over, scan->GetNumOfVertices() * 3 / 4);
    ASSERT_NE(sign, 0);

    // The picture: the wave's band where the scan covers the face (a
    // neighbouring band at a band's edge), nothing beyond the scan's edge.
    const DeviationFacePicture_s& face = r.pictures[0];
    const DeviationBandRange_s& range = page->m_Range;
    int painted = 0, exact = 0;
    for (std::size_t i = 0; i < face.displayPoints.size(); ++i) {
        const double u = face.displayParams[i][0];
        const int band = DisplayBand(r, range, 0, i);
        if (u > uEnd + 2 * r.faces[0].grid.Du()) {
            EXPECT_EQ(band, DB_NONE) << u;
            continue;
        }
        if (u > uEnd - r.faces[0].grid.Du() || band == DB_NONE)
            continue;
        const int want = range.GetColorBand(sign * Wave(u, 0), range.PositiveStep(), range.NegativeStep());
        EXPECT_LE(std::abs(band - want), 1) << u << " " << band << " " << want;
        ++painted;
        exact += band == want;
    }
    EXPECT_GT(painted, int(face.displayPoints.size()) / 2);
    EXPECT_GT(exact, painted * 9 / 10);

    // Seen from the front on the coarsest grid, the sheet (its bumps curved
    // toward the viewer) is painted all over, in bands where the scan
    // covers it and in the colour of no value beyond: the face's own colour
    // (light grey) shows nowhere through the picture.
    std::string error;
    ASSERT_TRUE(s.host->PageSet(L"860226", L"0", &error)) << error;
    ASSERT_TRUE(s.Compute(page));
    constexpr int W = 400, H = 300;
    ASSERT_TRUE(s.host->SetViewOrientation(L"front", &error)) << error;
    ASSERT_TRUE(s.host->FitActiveView(&error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, W, H, image, &error)) << error;
    if (const char* dump = std::getenv("DEVIATION_SHEET_PNG"))
        kestora::WritePng(dump, W, H, image, nullptr);
    int grey = 0, coloured = 0;
    for (int y = H / 3; y < H * 2 / 3; ++y)
        for (int x = W / 10; x < W * 7 / 10; ++x) {  // the sheet, left of the legend
            const std::size_t p = (std::size_t(y) * W + x) * 4;
            const int hi = std::max({image[p], image[p + 1], image[p + 2]});
            const int lo = std::min({image[p], image[p + 1], image[p + 2]});
            if (hi - lo < 40 && lo > 90)
                ++grey;
            else if (hi - lo >= 60)
                ++coloured;
        }
    EXPECT_EQ(grey, 0) << coloured << " coloured";
    EXPECT_GT(coloured, 0);
}

// Cancel while the faces are measured: the result and the colours shown
// before stay as they were, nothing is half set; faces far from the scan
// give a message and no result.
TEST(DeviationSurface, CancelKeepsThePreviousResultAndFarFacesAreTold)
{
    Part s;
    std::string error;
    const std::wstring box = s.Box({0, 0, 0, 0.05, 0.03, 0.02});
    ReMesh* scan = MakeBoxScan({-0.0002, -0.0002, -0.0002}, {0.0502, 0.0302, 0.0202}, {48, 29, 19});
    s.Add(scan);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(box + L"/*", scan);
    ASSERT_TRUE(s.Compute(page));
    ASSERT_EQ(page->m_vecTargetDeviations.size(), 1u);
    ASSERT_EQ(page->m_vecTargetFootPoints.size(), 1u);
    const std::vector<double> before = page->m_vecTargetDeviations[0];
    const std::size_t triangles = page->m_SurfaceResult.pictures[0].displayTriangles.size();
    std::vector<ReColor> colours;
    for (int v = 0; v < scan->GetNumOfVertices(); ++v)
        colours.push_back(scan->GetVertexAt(v).GetColor());

    // A denser sampling asked for, then Cancel as soon as the bar moves.
    ASSERT_TRUE(s.host->PageSet(L"860226", L"90", &error)) << error;
    int moved = 0;
    s.host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        if (e.kind == kestora::ProgressEvent::Moved && ++moved == 1)
            g_bCancelProgress = 1;
    });
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    s.host->SetProgressListener(nullptr);
    EXPECT_GE(moved, 1);
    EXPECT_EQ(page->m_bHasResult, 1);
    ASSERT_EQ(page->m_vecTargetDeviations.size(), 1u);
    EXPECT_EQ(page->m_vecTargetDeviations[0], before);
    ASSERT_EQ(page->m_SurfaceResult.faces.size(), 6u);
    EXPECT_EQ(page->m_SurfaceResult.pictures[0].displayTriangles.size(), triangles);
    for (int v = 0; v < scan->GetNumOfVertices(); ++v) {
        const ReColor& c = scan->GetVertexAt(v).GetColor();
        ASSERT_TRUE(c.GetRed() == colours[std::size_t(v)].GetRed() && c.GetGreen() == colours[std::size_t(v)].GetGreen() &&
                    c.GetBlue() == colours[std::size_t(v)].GetBlue())
            << v;
    }
    EXPECT_EQ(0, g_bCancelProgress.load());
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;

    // A second box far away from the scan: nothing lies over its faces.
    const std::wstring far = s.Box({1, 1, 1, 0.05, 0.03, 0.02});
    page = s.OpenSurfaceMode(far + L"/*", scan);
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    EXPECT_EQ(page->m_bHasResult, 0);
    EXPECT_TRUE(page->m_SurfaceResult.faces.empty());
    EXPECT_FALSE(IsMeshVertexColoured(scan));
    EXPECT_EQ(page->m_strMessage, ResString(kIdsDevNoVertexOverFaces));
}

namespace {

// A sheet over the grid of the x and y values given, at the height the
// function gives at each (x, y), its triangles facing up.
ReMesh* MakeSheet(const std::vector<double>& xs, const std::vector<double>& ys,
                  const std::function<double(double, double)>& height)
{
    auto* m = new ReMesh;
    const int nx = int(xs.size()), ny = int(ys.size());
    m->SetVertexArraySize(nx * ny);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            ReVertex x(float(xs[std::size_t(i)]), float(ys[std::size_t(j)]),
                       float(height(xs[std::size_t(i)], ys[std::size_t(j)])));
            x.m_nID = i + nx * j;
            m->SetVertexAt(x.m_nID, x);
        }
    m->SetFaceArraySize(2 * (nx - 1) * (ny - 1));
    int f = 0;
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const int a = i + nx * j;
            for (const std::array<int, 3>& c : {std::array<int, 3>{a, a + 1, a + nx + 1}, std::array<int, 3>{a, a + nx + 1, a + nx}}) {
                ReTriangle t;
                t.m_nID = f;
                t.SetThreeVerticesID(c[0], c[1], c[2]);
                m->SetFaceAt(f++, t);
            }
        }
    m->ReCalculateFaceNormal();
    m->CalculateEdgesFromFacesAndVertices();
    m->SetShown(1);
    m->CalculateBox();
    return m;
}

// A flat sheet at height z.
ReMesh* MakeSheet(const std::vector<double>& xs, const std::vector<double>& ys, double z)
{
    return MakeSheet(xs, ys, [z](double, double) { return z; });
}

}  // namespace

// A sheet 0.1 mm over a box's top face: fine triangles, then one column of
// triangles 6 mm wide (no vertex in the grid cells inside it, the mesh
// still over them), fine again, and nothing over the last 15 mm.  The
// picture is painted over the wide column and blank beyond the sheet.
TEST(DeviationSurface, ColoursFollowTheMeshNotItsVertices)
{
    Part s;
    const std::wstring box = s.Box({0, 0, 0, 0.05, 0.03, 0.02});
    std::vector<double> xs, ys;
    for (int i = 0; i <= 20; ++i)
        xs.push_back(0.001 * i);  // 0 .. 20 mm
    for (int i = 26; i <= 35; ++i)
        xs.push_back(0.001 * i);  // 26 .. 35 mm, after the 6 mm column
    for (int j = 0; j <= 30; ++j)
        ys.push_back(0.001 * j);
    ReMesh* sheet = MakeSheet(xs, ys, 0.0201);
    s.Add(sheet);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(box + L"/*", sheet);
    ASSERT_TRUE(s.Compute(page, 0.0002));
    const DeviationSurfaceResult& r = page->m_SurfaceResult;
    // The top face: the one every vertex is filed on.
    const int top = page->m_vecVertexFace[0];
    ASSERT_GE(top, 0);
    for (int v = 0; v < sheet->GetNumOfVertices(); ++v)
        ASSERT_EQ(page->m_vecVertexFace[std::size_t(v)], top);
    const ReFaceDeviationMap& face = r.faces[std::size_t(top)];
    const DeviationFacePicture_s& picture = r.pictures[std::size_t(top)];
    ASSERT_GT(face.grid.nu, 1);
    // The cells inside the wide column hold no vertex.
    const double cell = (face.grid.u1 - face.grid.u0) / face.grid.nu;
    ASSERT_LT(cell, 0.0025) << "cells too large to leave the wide column's middle without vertices";
    int column = 0, beyond = 0;
    for (std::size_t i = 0; i < picture.displayPoints.size(); ++i) {
        const P3& p = picture.displayPoints[i];
        const int band = DisplayBand(r, page->m_Range, std::size_t(top), i);
        if (p[0] > 0.0215 && p[0] < 0.0245 && p[1] > 0.005 && p[1] < 0.025) {
            EXPECT_NE(band, DB_NONE) << p[0] << " " << p[1];
            ++column;
        }
        if (p[0] > 0.038) {
            EXPECT_EQ(band, DB_NONE) << p[0] << " " << p[1];
            ++beyond;
        }
    }
    EXPECT_GT(column, 0);
    EXPECT_GT(beyond, 0);
}

namespace {

// A flat sheet at height z over the grid of the x and y values given
// without the triangles whose middle `hole` holds; only the vertices the
// kept triangles use.
ReMesh* MakeHoledSheet(const std::vector<double>& xs, const std::vector<double>& ys, double z,
                       const std::function<bool(double, double)>& hole)
{
    const int nx = int(xs.size()), ny = int(ys.size());
    std::vector<std::array<int, 3>> kept;
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const int a = i + nx * j;
            for (const std::array<int, 3>& c : {std::array<int, 3>{a, a + 1, a + nx + 1}, std::array<int, 3>{a, a + nx + 1, a + nx}}) {
                double mx = 0, my = 0;
                for (int k : c)
                    mx += xs[std::size_t(k % nx)] / 3, my += ys[std::size_t(k / nx)] / 3;
                if (!hole(mx, my))
                    kept.push_back(c);
            }
        }
    std::vector<int> id(std::size_t(nx * ny), -1);
    int used = 0;
    for (const auto& t : kept)
        for (int k : t)
            if (id[std::size_t(k)] < 0)
                id[std::size_t(k)] = used++;
    auto* m = new ReMesh;
    m->SetVertexArraySize(used);
    for (int k = 0; k < nx * ny; ++k)
        if (id[std::size_t(k)] >= 0) {
            ReVertex x{float(xs[std::size_t(k % nx)]), float(ys[std::size_t(k / nx)]), float(z)};
            x.m_nID = id[std::size_t(k)];
            m->SetVertexAt(x.m_nID, x);
        }
    m->SetFaceArraySize(int(kept.size()));
    for (std::size_t f = 0; f < kept.size(); ++f) {
        ReTriangle t;
        t.m_nID = int(f);
        t.SetThreeVerticesID(id[std::size_t(kept[f][0])], id[std::size_t(kept[f][1])], id[std::size_t(kept[f][2])]);
        m->SetFaceAt(int(f), t);
    }
    m->ReCalculateFaceNormal();
    m->CalculateEdgesFromFacesAndVertices();
    m->SetShown(1);
    m->CalculateBox();
    return m;
}

double TriangleArea(const P3& a, const P3& b, const P3& c)
{
    const P3 e{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, f{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return 0.5 * std::sqrt(std::pow(e[1] * f[2] - e[2] * f[1], 2) + std::pow(e[2] * f[0] - e[0] * f[2], 2) +
                           std::pow(e[0] * f[1] - e[1] * f[0], 2));
}

// The area of a face's picture that shows a colour: its triangles whose
// three points show a band.
double PaintedArea(const DeviationSurfaceResult& r, const DeviationBandRange_s& range, std::size_t f)
{
    const DeviationFacePicture_s& face = r.pictures[f];
    double area = 0;
    for (const auto& t : face.displayTriangles) {
        bool painted = true;
        for (int k : t)
            painted = painted && DisplayBand(r, range, f, std::size_t(k)) != DB_NONE;
        if (painted)
            area += TriangleArea(face.displayPoints[std::size_t(t[0])], face.displayPoints[std::size_t(t[1])],
                                 face.displayPoints[std::size_t(t[2])]);
    }
    return area;
}

// The face most vertices are filed on.
int BusiestFace(const DeviationSurfaceResult& r)
{
    int best = -1;
    for (std::size_t f = 0; f < r.faces.size(); ++f)
        if (best < 0 || r.faces[f].nHits > r.faces[std::size_t(best)].nHits)
            best = int(f);
    return best;
}

}  // namespace

// The cell triangulation: the live triangles of the original points tile
// their convex hull and leave every other point out of their circumcircles
// (checked with the determinant), also on a cell 100 times wider than tall;
// the circle test's degenerate and cocircular answers.
TEST(DeviationSurface, CellDelaunayTilesTheHullAndKeepsCirclesEmpty)
{
    const std::vector<std::pair<std::vector<std::array<double, 2>>, double>> cases = {
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1.0},
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.3, 0.4}, {0.7, 0.2}, {0.5, 0.9}}, 1.0},
        {{{0, 0}, {0.5, 0}, {1, 0}, {1, 0.3}, {0.4, 0.6}, {0, 1}}, 0.65},
        {{{0, 0}, {100, 0}, {100, 1}, {0, 1}, {50, 0.5}, {25, 0.2}}, 100.0},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& original = cases[c].first;
        auto points = original;
        std::vector<int> triangles;
        const int ints = TriangulateDelaunay(points, triangles);
        ASSERT_EQ(ints, int(triangles.size()));
        const int n = int(original.size());
        double area = 0;
        for (int i = 0; i < ints; i += 4) {
            const int a = triangles[std::size_t(i)], b = triangles[std::size_t(i) + 1], d = triangles[std::size_t(i) + 2];
            if (triangles[std::size_t(i) + 3] != -1 || a >= n || b >= n || d >= n)
                continue;
            const auto& A = original[std::size_t(a)];
            const auto& B = original[std::size_t(b)];
            const auto& D = original[std::size_t(d)];
            area += 0.5 * std::abs((B[0] - A[0]) * (D[1] - A[1]) - (B[1] - A[1]) * (D[0] - A[0]));
            // No other point strictly inside the circumcircle (in the plane the
            // triangulation worked in: scaled alike in both directions here
            // except the wide case, which is checked by area only).
            if (c == 3)
                continue;
            const double orient = (B[0] - A[0]) * (D[1] - A[1]) - (B[1] - A[1]) * (D[0] - A[0]);
            for (int k = 0; k < n; ++k) {
                if (k == a || k == b || k == d)
                    continue;
                const auto& P = original[std::size_t(k)];
                const double ax = A[0] - P[0], ay = A[1] - P[1], bx = B[0] - P[0], by = B[1] - P[1], dx = D[0] - P[0],
                             dy = D[1] - P[1];
                const double det = (ax * ax + ay * ay) * (bx * dy - by * dx) - (bx * bx + by * by) * (ax * dy - ay * dx) +
                                   (dx * dx + dy * dy) * (ax * by - ay * bx);
                EXPECT_LE(orient > 0 ? det : -det, 1e-9) << c << ": point " << k << " in the circle of " << a << b << d;
            }
        }
        EXPECT_NEAR(area, cases[c].second, 1e-9 * cases[c].second) << c;
    }
    double cx, cy, r;
    EXPECT_FALSE(InCircumcircle(0.5, 0.1, 0, 0, 1, 1e-7, 2, 0, cx, cy, r));  // three on one horizontal line
    EXPECT_TRUE(InCircumcircle(0, -1, 1, 0, 0, 1, -1, 0, cx, cy, r));        // on the circle counts as inside
    EXPECT_NEAR(cx, 0, 1e-12);
    EXPECT_NEAR(cy, 0, 1e-12);
    EXPECT_NEAR(r, 1, 1e-12);
    EXPECT_FALSE(InCircumcircle(0, -1.01, 1, 0, 0, 1, -1, 0, cx, cy, r));
}

// A disc face (the cap of an extruded circle) under a flat scan wider than
// it: the cells its trim crosses are cut at the circle (every crossing on
// it, every corner kept on the face), and the painted picture's area is
// the disc's own, not the staircase of whole or split cells.
TEST(DeviationSurface, TrimmedCellsAreCutAtTheFaceBoundary)
{
    Part s;
    std::string error;
    const double R = 0.02;
    ASSERT_TRUE(s.host->EditSketch(L"Front Plane", &error)) << error;
    ASSERT_TRUE(s.host->SketchCircle({0, 0, 0, R}, &error)) << error;
    ASSERT_TRUE(s.host->Extrude(0.01, false, &error)) << error;
    const auto shape = s.host->Shapes().back();
    ASSERT_EQ(shape.faces, 3);
    const double top = shape.high[2];
    ASSERT_GT(std::abs(top), 0.005);
    const std::vector<double> xs = Millimetres(-25, 25);
    ReMesh* sheet = MakeHoledSheet(xs, xs, top + 0.0001, [](double, double) { return false; });
    s.Add(sheet);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(shape.name + L"/*", sheet);
    ASSERT_TRUE(s.Compute(page, 0.0002));
    const DeviationSurfaceResult& r = page->m_SurfaceResult;
    const int cap = BusiestFace(r);
    ASSERT_GE(cap, 0);
    const ReFaceDeviationMap& face = r.faces[std::size_t(cap)];
    const double disc = M_PI * R * R;
    ASSERT_NEAR(face.dArea, disc, 1e-9);
    ASSERT_FALSE(face.boundarySegs.empty());
    int cut = 0, crossings = 0;
    for (std::size_t c = 0; c < face.trimCellPoints.size(); ++c) {
        const auto& poly = face.trimCellPoints[c];
        if (poly.empty())
            continue;
        ++cut;
        EXPECT_GE(poly.size(), 3u) << c;
        for (const ReDeviationCellPoint& q : poly) {
            const double radius = std::hypot(q.point[0], q.point[1]);
            const bool corner = q.point == face.grid.points[std::size_t(q.node)];
            if (corner) {
                EXPECT_TRUE(face.grid.onFace[std::size_t(q.node)]);
                EXPECT_LE(radius, R + 1e-6);
            } else {
                // On the sampled circle: inside it by at most a chord's sag.
                EXPECT_LE(radius, R + 1e-9) << c;
                EXPECT_GE(radius, R - 1e-5) << c;
                EXPECT_TRUE(face.grid.onFace[std::size_t(q.node)]);
                ++crossings;
            }
        }
    }
    EXPECT_GT(cut, 20);
    EXPECT_GE(crossings, 2 * cut);
    // Every point of the picture lies on the disc; its painted area is the disc's.
    for (const P3& p : r.pictures[std::size_t(cap)].displayPoints)
        ASSERT_LE(std::hypot(p[0], p[1]), R + 1e-6);
    EXPECT_NEAR(PaintedArea(r, page->m_Range, std::size_t(cap)), disc, 2e-3 * disc);
}

// A flat scan with a 10 x 10 mm hole over a box's top face: the mesh's
// boundary is laid on the face, the cells it crosses are cut along it, no
// point inside the hole shows a colour and the painted area is the face's
// less the hole's.
TEST(DeviationSurface, ColoursStopAtTheEdgeOfAHoleInTheScan)
{
    Part s;
    const std::wstring box = s.Box({0, 0, 0, 0.05, 0.03, 0.02});
    const std::vector<double> xs = Millimetres(0, 50), ys = Millimetres(0, 30);
    const auto inHole = [](double x, double y) { return x > 0.0203 && x < 0.0297 && y > 0.0103 && y < 0.0197; };
    ReMesh* sheet = MakeHoledSheet(xs, ys, 0.0201, [](double x, double y) {
        return x > 0.02 && x < 0.03 && y > 0.01 && y < 0.02;
    });
    s.Add(sheet);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(box + L"/*", sheet);
    ASSERT_TRUE(s.Compute(page, 0.0002));
    const DeviationSurfaceResult& r = page->m_SurfaceResult;
    const int topFace = BusiestFace(r);
    ASSERT_GE(topFace, 0);
    const ReFaceDeviationMap& face = r.faces[std::size_t(topFace)];
    const DeviationFacePicture_s& picture = r.pictures[std::size_t(topFace)];
    // The hole's 40 boundary edges (and the sheet's outer ones) lie on the face.
    int holeEdges = 0;
    for (const ReDeviationBoundarySeg& seg : face.meshBoundarySegs) {
        const P3 m{(seg.footS[0] + seg.footE[0]) / 2, (seg.footS[1] + seg.footE[1]) / 2, 0};
        if (m[0] > 0.0199 && m[0] < 0.0301 && m[1] > 0.0099 && m[1] < 0.0201)
            ++holeEdges;
        EXPECT_NEAR(seg.devS, 0.0001, 1e-9);
    }
    EXPECT_EQ(holeEdges, 40);
    int blank = 0;
    for (std::size_t i = 0; i < picture.displayPoints.size(); ++i) {
        const P3& p = picture.displayPoints[i];
        if (!inHole(p[0], p[1]))
            continue;
        EXPECT_EQ(DisplayBand(r, page->m_Range, std::size_t(topFace), i), DB_NONE) << p[0] << " " << p[1];
        ++blank;
    }
    EXPECT_GT(blank, 0);
    const double expected = 0.05 * 0.03 - 0.01 * 0.01;
    EXPECT_NEAR(PaintedArea(r, page->m_Range, std::size_t(topFace)), expected, 0.02 * 0.01 * 0.01);
}

// Two boxes side by side, their top faces coplanar along a shared edge,
// under one flat scan: the tops are smooth neighbours (faces meeting at a
// right angle are not), each top's border cells hold the other's border
// nodes on the shared edge in order, and its picture passes through them,
// so the two pictures meet.
TEST(DeviationSurface, CoplanarNeighboursStitchTheirPicturesTogether)
{
    Part s;
    std::string error;
    const std::wstring first = s.Box({0, 0, 0, 0.05, 0.03, 0.02});
    const std::wstring second = s.Box({0.05, 0, 0, 0.03, 0.03, 0.02});
    const std::vector<double> xs = Millimetres(0, 80), ys = Millimetres(0, 30);
    ReMesh* sheet = MakeHoledSheet(xs, ys, 0.0201, [](double, double) { return false; });
    s.Add(sheet);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(first + L"/*", sheet);
    ASSERT_TRUE(s.host->PageSet(L"860224", second + L"/*", &error)) << error;
    ASSERT_EQ(page->m_vecHostFaces.size(), 12u);
    ASSERT_TRUE(s.Compute(page));
    const DeviationSurfaceResult& r = page->m_SurfaceResult;
    int tops[2] = {-1, -1};
    for (int k = 0; k < 2; ++k)
        for (int f = 6 * k; f < 6 * k + 6; ++f)
            if (tops[k] < 0 || r.faces[std::size_t(f)].nHits > r.faces[std::size_t(tops[k])].nHits)
                tops[k] = f;
    ASSERT_EQ(r.faceNeighbours.size(), 12u);
    for (int k = 0; k < 2; ++k) {
        const auto& list = r.faceNeighbours[std::size_t(tops[k])];
        ASSERT_FALSE(list.empty()) << k;
        for (int g : list)
            EXPECT_EQ(g, tops[1 - k]) << k;
    }
    for (int k = 0; k < 2; ++k) {
        const ReFaceDeviationMap& face = r.faces[std::size_t(tops[k])];
        const ReFaceDeviationMap& other = r.faces[std::size_t(tops[1 - k])];
        int stitches = 0;
        for (const auto& list : face.cellStitchPoints) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_NEAR(list[i].point[0], 0.05, 1e-9);
                EXPECT_NEAR(list[i].point[2], 0.02, 1e-9);
                if (i > 0) {
                    EXPECT_LE(list[i].side == 1 ? list[i - 1].gu : list[i - 1].gv, list[i].side == 1 ? list[i].gu : list[i].gv);
                }
                ++stitches;
            }
        }
        // Every node of the other top on the shared edge is a point of this top's picture.
        int shared = 0;
        for (const P3& p : other.grid.points) {
            if (std::abs(p[0] - 0.05) > 1e-12)
                continue;
            ++shared;
            bool found = false;
            for (const P3& q : r.pictures[std::size_t(tops[k])].displayPoints)
                found = found || (std::abs(q[0] - p[0]) < 1e-9 && std::abs(q[1] - p[1]) < 1e-9 && std::abs(q[2] - p[2]) < 1e-9);
            EXPECT_TRUE(found) << k << " at y " << p[1];
        }
        EXPECT_GT(shared, 2);
        EXPECT_GE(stitches, shared);
    }
}

// A sheet over a box's top face, tilted so that its vertices lie 0.1 to
// 0.3 mm over the face, with its far edge row lifted 1 mm and its near edge
// row sunk 1 mm, both beyond the 0.5 mm reach: their vertices keep no face.
// Each edge of those rows is still laid on the top face, once, at the feet
// of its ends, carrying the deviation held to the range found: the
// largest (0.3 mm) for the lifted row, the smallest (0.1 mm) for the sunk
// one, whose own distance (-1 mm) lies below it.
TEST(DeviationSurface, BoundaryEdgesWithNoFacedEndTakeTheNearestFaceAlongTheirNormal)
{
    Part s;
    const std::wstring box = s.Box({0, 0, 0, 0.05, 0.03, 0.02});
    const std::vector<double> xs = Millimetres(5, 45), ys = Millimetres(5, 25);
    const double top = 0.02, lifted = 0.025, sunk = 0.005;
    const auto height = [&](double x, double y) {
        if (std::abs(y - lifted) < 1e-9)
            return top + 0.001;
        if (std::abs(y - sunk) < 1e-9)
            return top - 0.001;
        return top + 0.0001 + 0.0002 * (x - 0.005) / 0.04;
    };
    ReMesh* sheet = MakeSheet(xs, ys, height);
    s.Add(sheet);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(box + L"/*", sheet);
    ASSERT_EQ(page->m_vecHostFaces.size(), 6u);
    std::vector<IKestoraFace*> faces;
    for (const auto& f : page->m_vecHostFaces)
        faces.push_back(f.p);
    SurfaceToMeshDeviationParams params;
    params.dMaxDistance = 0.0005;
    const DeviationSurfaceResult r = ComputeSurfaceDeviation(*sheet, faces, params);
    ASSERT_TRUE(r.IsDone()) << r.reason;

    // The range of the deviations found; the edge rows found no face.
    double maxDev = -1e20, minDev = 1e20;
    for (int v = 0; v < sheet->GetNumOfVertices(); ++v) {
        const std::size_t j = std::size_t(v);
        const double y = sheet->GetVertexAt(v).Y();
        if (std::abs(y - lifted) < 1e-6 || std::abs(y - sunk) < 1e-6) {
            ASSERT_EQ(r.faceOf[j], -1) << v;
            continue;
        }
        ASSERT_GE(r.faceOf[j], 0) << v;
        maxDev = std::max(maxDev, r.deviations[j]);
        minDev = std::min(minDev, r.deviations[j]);
    }
    ASSERT_NEAR(maxDev, 0.0003, 1e-7);
    ASSERT_NEAR(minDev, 0.0001, 1e-7);

    const int topFace = BusiestFace(r);
    ASSERT_GE(topFace, 0);
    for (std::size_t f = 0; f < r.faces.size(); ++f) {
        int onLifted = 0, onSunk = 0;
        for (const ReDeviationBoundarySeg& seg : r.faces[f].meshBoundarySegs) {
            const auto alongRow = [&](double y) {
                return std::abs(seg.footS[1] - y) < 1e-6 && std::abs(seg.footE[1] - y) < 1e-6;
            };
            const bool up = alongRow(lifted), down = alongRow(sunk);
            if (!up && !down)
                continue;
            // The feet of the edge's ends on the top face.
            EXPECT_NEAR(seg.footS[2], top, 1e-9);
            EXPECT_NEAR(seg.footE[2], top, 1e-9);
            EXPECT_NEAR(std::abs(seg.footS[0] - seg.footE[0]), 0.001, 1e-6);
            const P3& a = r.points[std::size_t(seg.a)];
            const P3& b = r.points[std::size_t(seg.b)];
            EXPECT_NEAR(seg.footS[0], a[0], 1e-9);
            EXPECT_NEAR(seg.footE[0], b[0], 1e-9);
            const double held = up ? maxDev : minDev;
            EXPECT_EQ(seg.devS, held);
            EXPECT_EQ(seg.devE, held);
            onLifted += up;
            onSunk += down;
        }
        EXPECT_EQ(onLifted, int(f) == topFace ? 40 : 0) << f;
        EXPECT_EQ(onSunk, int(f) == topFace ? 40 : 0) << f;
    }
}

// The measurement does not depend on the thread count: a holed sheet over
// a box's top face and over its edge (so that nodes beyond the sheet and
// over the hole are tried along the normal), run on one thread and on
// several, gives the same deviations, feet, mesh cover, pictures and
// picture colours.
TEST(DeviationSurface, OneThreadAndSeveralGiveTheSameResult)
{
    Part s;
    const std::wstring box = s.Box({0, 0, 0, 0.05, 0.03, 0.02});
    std::vector<double> xs, ys;
    for (int i = 0; i <= 60; ++i)
        xs.push_back(-0.005 + 0.0007 * i);
    for (int j = 0; j <= 40; ++j)
        ys.push_back(0.0005 + 0.0007 * j);
    ReMesh* sheet = MakeHoledSheet(xs, ys, 0.0201, [](double x, double y) {
        return x > 0.015 && x < 0.024 && y > 0.008 && y < 0.017;
    });
    s.Add(sheet);
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(box + L"/*", sheet);
    std::vector<IKestoraFace*> faces;
    for (const auto& f : page->m_vecHostFaces)
        faces.push_back(f.p);
    ASSERT_EQ(faces.size(), 6u);
    DeviationBandRange_s range;
    range.dUpperBound = 0.0002, range.dLowerBound = -0.0002;
    range.dPosBandEnd = 0.0002, range.dNegBandEnd = -0.0002;
    std::vector<DeviationSurfaceResult> runs;
    for (int threads : {1, 3, 8}) {
        SurfaceToMeshDeviationParams params;
        params.threads = threads;
        runs.push_back(ComputeSurfaceDeviation(*sheet, faces, params));
        ASSERT_TRUE(runs.back().IsDone()) << runs.back().reason;
        ColourSurfaceDeviation(runs.back(), runs.back().deviations, range);
    }
    const DeviationSurfaceResult& one = runs.front();
    int tried = 0, painted = 0;
    for (const ReFaceDeviationMap& face : one.faces)
        for (std::uint8_t m : face.meshAlong)
            tried += m != 0;
    for (const DeviationFacePicture_s& picture : one.pictures)
        for (double d : picture.displayDeviations)
            painted += d < ReNoDeviationLimit;
    EXPECT_GT(one.nMeasured, sheet->GetNumOfVertices() / 2);
    EXPECT_GT(tried, 0);
    EXPECT_GT(painted, 0);
    for (std::size_t k = 1; k < runs.size(); ++k) {
        const DeviationSurfaceResult& other = runs[k];
        EXPECT_EQ(other.deviations, one.deviations) << k;
        EXPECT_EQ(other.footPoints, one.footPoints) << k;
        EXPECT_EQ(other.footParams, one.footParams) << k;
        EXPECT_EQ(other.faceOf, one.faceOf) << k;
        ASSERT_EQ(other.faces.size(), one.faces.size());
        for (std::size_t f = 0; f < one.faces.size(); ++f) {
            const ReFaceDeviationMap &a = one.faces[f], &b = other.faces[f];
            EXPECT_EQ(b.nHits, a.nHits) << k << " " << f;
            EXPECT_EQ(b.meshAlong, a.meshAlong) << k << " " << f;
            const DeviationFacePicture_s &pa = one.pictures[f], &pb = other.pictures[f];
            EXPECT_EQ(pb.displayPoints, pa.displayPoints) << k << " " << f;
            EXPECT_EQ(pb.displayTriangles, pa.displayTriangles) << k << " " << f;
            EXPECT_EQ(pb.displayDeviations, pa.displayDeviations) << k << " " << f;
        }
    }
}

// A cylinder of radius 10 mm and height 20 mm made in Kestora (a circle
// extruded: its caps are planes trimmed by the circle) and a scan of it
// whose side lies 0.1 mm +- 0.05 mm out and whose caps lie 0.08 and 0.06 mm
// off, running 1.5 mm past the rims.  Each vertex reads OpenCASCADE's
// distance to the nearest trimmed face it lies over; those over no face are
// counted out; the report's and the page's figures are those of the same
// answers; the progress only moves forward.
TEST(DeviationSurface, ScanOfATrimmedCylinderAgainstItsFaces)
{
    Part s;
    std::string error;
    const double R = 0.01, H = 0.02, pi = 3.14159265358979323846;
    ASSERT_TRUE(s.host->EditSketch(L"Front Plane", &error)) << error;
    ASSERT_TRUE(s.host->SketchCircle({0, 0, 0, R}, &error)) << error;
    ASSERT_TRUE(s.host->Extrude(H, false, &error)) << error;
    const auto shape = s.host->Shapes().back();
    ASSERT_EQ(shape.faces, 3);
    const double z0 = shape.low[2], z1 = shape.high[2];
    ASSERT_NEAR(z1 - z0, H, 1e-9);

    std::vector<P3> points;
    std::vector<std::array<int, 3>> triangles;
    AppendPatch(points, triangles, 240, 90, 0, 2 * pi, z0 - 0.0015, z1 + 0.0015, [&](double a, double z) {
        const double rho = R + 0.0001 + 0.00005 * std::sin(3 * a);
        return P3{rho * std::cos(a), rho * std::sin(a), z};
    });
    AppendPatch(points, triangles, 80, 80, -0.0115, 0.0115, -0.0115, 0.0115,
                [&](double x, double y) { return P3{x, y, z1 + 0.00008 + 0.00003 * std::cos(1000 * x)}; });
    AppendPatch(points, triangles, 80, 80, -0.0115, 0.0115, -0.0115, 0.0115,
                [&](double x, double y) { return P3{x, y, z0 - 0.00006 - 0.00002 * std::sin(1000 * y)}; });
    ReMesh* scan = MakeScan(points, triangles);
    s.Add(scan);
    std::vector<long> positions;
    s.host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        if (e.kind == kestora::ProgressEvent::Moved)
            positions.push_back(e.position);
    });
    // The whole body offered: its three faces join.
    uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(shape.name, scan);
    ASSERT_EQ(page->m_vecHostFaces.size(), 3u);
    ASSERT_TRUE(s.Compute(page));
    s.host->SetProgressListener({});
    ASSERT_FALSE(positions.empty());
    for (std::size_t i = 1; i < positions.size(); ++i)
        ASSERT_GE(positions[i], positions[i - 1]) << "step " << i;

    const gp_Ax2 axis(gp_Pnt(0, 0, z0), gp_Dir(0, 0, 1));
    const TopoDS_Shape cylinder = BRepPrimAPI_MakeCylinder(axis, R, z1 - z0).Shape();
    ASSERT_EQ(int(page->m_vecTargetDeviations[0].size()), scan->GetNumOfVertices());
    std::vector<double> answers;
    int out = 0;
    for (int v = 0; v < scan->GetNumOfVertices(); ++v) {
        const ReVertex& x = scan->GetVertexAt(v);
        const P3 p{x.X(), x.Y(), x.Z()};
        const OccAnswer occ = OccDeviation(cylinder, p);
        const double d = page->m_vecTargetDeviations[0][std::size_t(v)];
        if (!occ.over) {
            ++out;
            EXPECT_GE(d, 1e12) << v << " at " << p[0] << " " << p[1] << " " << p[2];
            continue;
        }
        answers.push_back(occ.distance);
        ASSERT_NEAR(d, occ.distance, 1e-7) << v << " at " << p[0] << " " << p[1] << " " << p[2];
    }
    EXPECT_GT(out, 1000);
    EXPECT_GT(answers.size(), points.size() / 2);
    EXPECT_EQ(page->m_SurfaceResult.nOutOfSurface, out);
    // The figures of the same answers, as the statistics define them: every
    // vertex lies outside the solid (positive), so the largest and the
    // smallest value, the mean and the standard deviation about it.
    double maxPos = 0, minPos = 1e300, sum = 0, var = 0;
    for (double d : answers)
        maxPos = std::max(maxPos, d), minPos = std::min(minPos, d), sum += d;
    ASSERT_GT(minPos, 0);
    const double mean = sum / double(answers.size());
    for (double d : answers)
        var += (d - mean) * (d - mean);
    const double deviation = std::sqrt(var / double(answers.size()));
    const auto path = TempDir("devsurf") / "cylinder.txt";
    {
        const test_support::ChosenFile chosen(path);
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    const auto figures = ReportFigures(test_support::ReadText(path));
    ASSERT_EQ(figures.size(), 4u);
    EXPECT_NEAR(figures.at("Maximum"), maxPos * 1000, 0.6e-4);
    EXPECT_NEAR(figures.at("Minimum"), minPos * 1000, 0.6e-4);
    EXPECT_NEAR(figures.at("Average"), mean * 1000, 0.6e-4);
    EXPECT_NEAR(figures.at("Std. Dev."), deviation * 1000, 0.6e-4);
    // The page (as `page show` prints it) states them, and the count of
    // vertices over no face, in place of the prompt to compute.
    const std::wstring message = s.host->OpenPageMessage();
    EXPECT_EQ(message.find(L"press Compute"), std::wstring::npos) << ToUtf8(message);
    wchar_t average[64];
    std::swprintf(average, 64, L"average %.4f mm", mean * 1000);
    EXPECT_NE(message.find(average), std::wstring::npos) << ToUtf8(message);
    EXPECT_NE(message.find(L"these figures): " + std::to_wstring(out) + L"."), std::wstring::npos) << ToUtf8(message);
}

namespace {

// A flat bicubic sheet over 60 x 40 mm in the plane z = 0.
void MakeFlatSheet(ReBSurface& s)
{
    constexpr int nu = 4, nv = 4;
    s.SetDegree(3, 3);
    s.SetNumOfKnots_U(nu + 4);
    s.SetNumOfKnots_V(nv + 4);
    for (int i = 0; i < nu + 4; ++i) {
        s.SetKnotAt_U(i, i < 4 ? 0.0 : 1.0);
        s.SetKnotAt_V(i, i < 4 ? 0.0 : 1.0);
    }
    s.SetNumOfCtrlPnts(nu, nv);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j)
            s.SetCtrlPntAt(i, j, ReCPoint(0.06 * i / (nu - 1), 0.04 * j / (nv - 1), 0.0));
    s.SetName(L"Flat sheet");
}

}  // namespace

// A scan tilted over a flat sheet measured with a colour range narrower
// than its deviations, as the user sets the bounds: the face's picture
// beyond each bound is drawn in exactly the colour the page's swatch for
// beyond that bound shows (read back from the colour-label controls and
// from the rendered view), for deviations on both sides and on one side
// only, and again after the user chooses another colour for above.  The
// progress of each run only moves forward.
TEST(DeviationSurface, FacesBeyondTheColourRangeWearTheLegendsColours)
{
    struct Case {
        const char* what;
        double lift0, lift1;  // the scan's height over the sheet at x = 0 and x = 60 mm
        double upper, lower;  // the bounds (metres)
        bool above, below;    // beyond which bound the ends lie
    };
    const Case cases[] = {
        {"both sides", -0.0003, 0.0003, 0.0001, -0.0001, true, true},
        {"over only", 0.0001, 0.0005, 0.0003, -0.0001, true, false},
        {"under only", -0.0001, -0.0005, 0.0001, -0.0003, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Part s;
        std::string error;
        ASSERT_TRUE(s.host->RegisterServer(std::filesystem::path(OMBRIX_BIN_DIR) / "TalvexColorLabel.so", &error))
            << error;
        ReBSurface sheet;
        MakeFlatSheet(sheet);
        CComPtr<IKestoraFeature> feature;
        ASSERT_EQ(CreateHostBSplineSurfaceBody(s.host->Application(), &sheet, &feature), 1);
        const auto lift = [&](double x) { return c.lift0 + (c.lift1 - c.lift0) * x / 0.06; };
        std::vector<P3> points;
        std::vector<std::array<int, 3>> triangles;
        AppendPatch(points, triangles, 60, 40, 0, 0.06, 0, 0.04, [&](double x, double y) { return P3{x, y, lift(x)}; });
        ReMesh* scan = MakeScan(points, triangles);
        s.Add(scan);
        uiDeviationAnalysisPage_c* page = s.OpenSurfaceMode(L"Flat sheet/*", scan);
        ASSERT_EQ(page->m_vecHostFaces.size(), 1u);
        ASSERT_TRUE(page->SwatchesOnPage());
        ASSERT_TRUE(s.host->PageSet(L"860228", std::to_wstring(c.upper * 1000), &error)) << error;
        ASSERT_TRUE(s.host->PageSet(L"860227", std::to_wstring(c.lower * 1000), &error)) << error;
        std::vector<int> moved;
        s.host->SetProgressListener([&](const kestora::ProgressEvent& e) {
            if (e.kind == kestora::ProgressEvent::Moved)
                moved.push_back(e.position);
        });
        ASSERT_TRUE(s.Compute(page));
        s.host->SetProgressListener(nullptr);
        ASSERT_FALSE(moved.empty());
        EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
        EXPECT_LE(moved.back(), 100);

        // The faces alone in the view, seen from the front (the sheet's normal).
        scan->SetShown(0);
        ASSERT_TRUE(s.host->SetViewOrientation(L"front", &error)) << error;
        ASSERT_TRUE(s.host->FitActiveView(&error)) << error;
        CComPtr<IKestoraModelView> active;
        s.part->m_pHostDoc->QueryActiveView(&active);
        CDocView* view = nullptr;
        ASSERT_TRUE(FindDocView(s.part->m_pHostDoc, active, &view));
        constexpr int W = 400, H = 300;
        // The swatches' colours (above, at the upper bound, at the lower
        // bound, below) against the picture beyond each bound: points of the
        // sheet's lower half, 3 mm and more from the ends and the bounds.
        const auto check = [&] {
            std::vector<std::uint8_t> image;
            ASSERT_TRUE(s.host->RenderActiveDocumentView(0, W, H, image, &error)) << error;
            std::uint32_t swatch[4] = {};
            for (int k = 0; k < 4; ++k) {
                CComQIPtr<ITalvexColorLabel> label(page->m_pSwatchLabel[k]);
                LONG rgb = 0;
                ASSERT_TRUE(label && label->GetColor(&rgb) == S_OK);
                swatch[k] = static_cast<std::uint32_t>(rgb);
            }
            int beyond[2] = {0, 0};  // points checked above and below
            for (int i = 3; i <= 57; i += 3)
                for (const double y : {0.006, 0.012}) {
                    const double x = 0.001 * i, d = lift(x);
                    const bool over = d > c.upper + 0.00003, under = d < c.lower - 0.00003;
                    if (!over && !under)
                        continue;
                    const auto w = view->ModelToWindow(x, y, 0.0);
                    const int px = int(std::lround(w[0])), py = int(std::lround(w[1]));
                    ASSERT_TRUE(px >= 0 && px < W && py >= 0 && py < H) << x << " " << y;
                    const std::uint8_t* p = &image[(std::size_t(py) * W + px) * 4];
                    const std::uint32_t drawn = p[0] | (p[1] << 8) | (p[2] << 16);
                    EXPECT_EQ(drawn, swatch[over ? 0 : 3]) << std::hex << "drawn " << drawn << " at x " << x;
                    ++beyond[over ? 0 : 1];
                }
            EXPECT_EQ(beyond[0] > 0, c.above);
            EXPECT_EQ(beyond[1] > 0, c.below);
        };
        check();
        if (HasFailure())
            return;
        // Another colour for above: the swatch and the faces beyond the bound take it.
        if (c.above) {
            auto previous = platform::SetUiHandlers(
                {.chooseColor = [](const platform::ColorRequest&) -> std::optional<COLORREF> { return RGB(200, 20, 180); }});
            ASSERT_TRUE(s.host->PagePress(L"860237", &error)) << error;
            platform::SetUiHandlers(previous);
            EXPECT_EQ(s_DeviationColors[DB_ABOVE_MAX].GetRed(), 200);
            check();
        }
        ASSERT_TRUE(s.host->PageCancel(&error)) << error;
    }
}
