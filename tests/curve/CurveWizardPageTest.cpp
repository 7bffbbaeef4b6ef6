// The curve page through the Kestora stand-in: opened by its command, a
// scan picked in its box, section curves of a sphere mesh and a cylinder
// cloud, border curves of an annulus, refits, the reverse button and the
// commit as one sketch; and the chaining of cloud cut pieces.
#include "tests/support/AddinHarness.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "CurveTestShapes.h"

#include "curve/CurveCloudBorders.h"
#include "curve/CurveSectionChain.h"
#include "curve/uiCurveSectionPage.h"
#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/CurvePieces.h"

#include <platform/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cmath>
#include <numbers>
#include <random>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("curvepage", true));

constexpr double kPi = std::numbers::pi;

// A flat annulus between radii r0 and r1 in the plane z = 0.
ReMesh* MakeAnnulus(double r0, double r1, int rings, int segs)
{
    auto* m = new ReMesh;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double r = r0 + (r1 - r0) * i / rings, a = 2 * kPi * j / segs;
            m->AddVertex(RePoint<float>(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0));
        }
    const auto id = [segs](int i, int j) { return i * segs + (j % segs); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            m->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            m->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    m->ReCalculateFaceNormal();
    m->CalculateBox();
    m->SetShown(1);
    return m;
}

// Largest distance of a curve's samples from the z axis off the given radius.
double RadiusError(const ReBCurve& c, double radius)
{
    double worst = 0;
    for (int i = 0; i <= 400; ++i) {
        RePoint<double> p;
        EXPECT_TRUE(c.EvaluatePoint(i / 400.0, p));
        worst = std::max(worst, std::abs(std::hypot(p[0], p[1]) - radius));
    }
    return worst;
}

double CurveLength(const ReBCurve& c)
{
    double length = 0;
    RePoint<double> prev;
    c.EvaluatePoint(0.0, prev);
    for (int i = 1; i <= 4000; ++i) {
        RePoint<double> p;
        c.EvaluatePoint(i / 4000.0, p);
        length += p.DistanceToPoint(prev);
        prev = p;
    }
    return length;
}

struct Session {
    std::unique_ptr<kestora::Host> host = StartHost();
    CKestoraPart* part = nullptr;
    std::string error;

    Session()
    {
        EXPECT_TRUE(host->NewPart(&error)) << error;
        part = ActivePart(*host);
    }
    ~Session() { host->Close(&error); }
    ReEntity* Add(ReEntity* e)
    {
        part->m_ScanModel.AddEntityIntoModel(e, L"", L"", 0, 1);
        part->m_FeatureManager.AddEntityFeature(e, nullptr, 0);
        return e;
    }
    uiCurveSectionPage_c* Page() const
    {
        return static_cast<uiCurveSectionPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pCurvePage));
    }
    void Open()
    {
        ASSERT_TRUE(host->RunCommand(L"CurveWizard", &error)) << error;
        ASSERT_TRUE(host->HasOpenPage());
        ASSERT_NE(Page(), nullptr);
    }
    // A reference plane through three points; its feature name.
    std::wstring Plane(const std::array<double, 9>& pts)
    {
        std::vector<std::wstring> before;
        for (const auto& f : host->Features())
            before.push_back(f.name);
        EXPECT_TRUE(host->InsertPlaneThroughPoints(pts, &error)) << error;
        for (const auto& f : host->Features())
            if (f.kind == L"RefPlane" && std::find(before.begin(), before.end(), f.name) == before.end())
                return f.name;
        return {};
    }
    // As the user types it: a length in the document's millimetres.
    void Set(const wchar_t* control, const std::wstring& value)
    {
        ASSERT_TRUE(host->PageSet(control, value, &error)) << error;
    }
};

}  // namespace

TEST(CurveWizardPage, ParallelSectionsOfASphereAreCirclesAndCommitAsOneSketch)
{
    Session s;
    const double R = 1.0;
    auto* sphere = static_cast<ReMesh*>(s.Add(MakeSphere(R, 120, 240)));
    const double chord = R * (1 - std::cos(kPi / 120));
    s.Open();
    uiCurveSectionPage_c* page = s.Page();
    // A fresh page reads curve files: no curves, no section inputs.
    EXPECT_EQ(page->m_Curves.m_eSourceMode, CSM_IMPORTED);
    s.Set(L"1002", sphere->GetName());
    EXPECT_EQ(page->m_pWorkingMesh, sphere);
    s.Set(L"1004", L"1");
    EXPECT_EQ(page->m_Curves.m_eSourceMode, CSM_SECTION);
    EXPECT_EQ(page->m_Curves.GetCurveCount(), 0);  // no direction, no reference point yet

    // A horizontal plane at z = -0.6 gives the direction (its normal) and the
    // reference point; spacing 0 makes five equal planes and five equal cuts.
    const std::wstring plane = s.Plane({0, 0, -0.6, 1, 0, -0.6, 0, 1, -0.6});
    ASSERT_FALSE(plane.empty());
    s.Set(L"1009", plane);
    EXPECT_EQ(page->m_nDefinition, CD_DIRECTION);
    s.Set(L"1032", plane);
    ASSERT_EQ(page->m_nDefinition, CD_REFPOINT | CD_DIRECTION);
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 5);
    EXPECT_EQ(page->m_Curves.m_SectionNumbers, (std::vector<int>{0, 1, 2, 3, 4}));

    // Spacing 0.3 along the normal: five heights, each cut a circle of
    // radius sqrt(R^2 - z^2) within the chord error and the fit tolerance.
    s.Set(L"1010", L"300");
    ASSERT_EQ(page->m_SectionPlanes.size(), 5u);
    const double up = page->m_Direction[2];
    ASSERT_NEAR(std::abs(up), 1.0, 1e-9);
    ASSERT_EQ(page->m_Curves.GetCurveCount(), up > 0 ? 5 : 2);
    const double tol = page->m_Curves.GetFitTolerance();
    for (int i = 0; i < page->m_Curves.GetCurveCount(); ++i) {
        const ReBCurve& c = *page->m_Curves.m_Curves[static_cast<std::size_t>(i)];
        const int k = page->m_Curves.m_SectionNumbers[static_cast<std::size_t>(i)];
        const double z = -0.6 + up * 0.3 * k;
        EXPECT_TRUE(c.IsClosed()) << i;
        EXPECT_LE(RadiusError(c, std::sqrt(R * R - z * z)), chord + tol) << i;
        EXPECT_EQ(page->m_Curves.GetCurveName(i), L"Section Curve <" + std::to_wstring(i + 1) + L">");
    }
    // The views draw the planes and the curves: temporary objects of the
    // part's model while the page shows them.
    const auto& temp = s.part->m_ScanModel.m_TempObjects;
    EXPECT_EQ(std::count_if(temp.begin(), temp.end(), [](ReObject* o) { return o->GetObjectType() == OT_AUXPLANE; }),
              5);
    for (const auto& c : page->m_Curves.m_Curves)
        EXPECT_NE(std::find(temp.begin(), temp.end(), c.get()), temp.end());
    // Needles against the mesh sections: none beyond the fit tolerance.
    EXPECT_EQ(page->m_nDeviationOn, 1);
    EXPECT_LE(page->m_Curves.m_dDeviationMax, tol + chord);

    // Reverse: the planes run the other way from z = -0.6; only -0.6 and
    // -0.9 still cut the sphere.
    const int before = page->m_Curves.GetCurveCount();
    ASSERT_TRUE(s.host->PagePress(L"1007", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.GetCurveCount(), before == 5 ? 2 : 5);

    // Edit tools need exactly one selected curve; the mode stays.
    ASSERT_TRUE(s.host->PagePress(L"1018", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_NONE);
    // The smoothness refits the selected curve as a preview at its tolerance.
    page->m_Curves.SelectCurves({0});
    s.Set(L"1014", L"2");
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_REFIT);
    ASSERT_EQ(page->m_Curves.m_PreviewCurves.size(), 1u);
    const ReScanLine& line = *page->m_Curves.m_DiscreteCurves[0];
    for (int i = 0; i < line.GetNumOfPoints(); i += 7)
        EXPECT_LE(ClosestPointOnCurve(*page->m_Curves.m_PreviewCurves[0], line.GetPoint(i), 2048).dDistance,
                  0.001 * 1.001);

    // OK: one sketch of the part holding every curve.
    const int count = page->m_Curves.GetCurveCount();
    ASSERT_TRUE(s.host->PageOk(&s.error)) << s.error;
    int sketches = 0;
    for (const auto& shape : s.host->Shapes())
        if (shape.kind == L"3DSketch") {
            ++sketches;
            EXPECT_EQ(shape.segments, count);
        }
    EXPECT_EQ(sketches, 1);
    EXPECT_EQ(s.part->m_Pages.m_pCurvePage, nullptr);
    // Closed: the views hold nothing of the page any more.
    EXPECT_TRUE(s.part->m_ScanModel.m_TempObjects.empty());
}

TEST(CurveWizardPage, SectionsShowProgressAndCancelKeepsTheCurvesTheyReplace)
{
    Session s;
    auto* sphere = static_cast<ReMesh*>(s.Add(MakeSphere(1.0, 120, 240)));
    s.Open();
    uiCurveSectionPage_c* page = s.Page();
    s.Set(L"1002", sphere->GetName());
    s.Set(L"1004", L"1");
    const std::wstring plane = s.Plane({0, 0, -0.6, 1, 0, -0.6, 0, 1, -0.6});
    s.Set(L"1009", plane);
    s.Set(L"1032", plane);
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 5);  // five equal cuts at z = -0.6
    const std::vector<RePlane> planes = page->m_SectionPlanes;
    const std::size_t cutPoints = page->m_SectionCuts[4][0].size();

    // The user presses Cancel as the bar first moves.
    std::vector<kestora::ProgressEvent> events;
    s.host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    s.Set(L"1010", L"300");
    s.host->SetProgressListener(nullptr);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(ResString(kIdsCurveSectionProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    EXPECT_EQ(0, g_bCancelProgress.load());
    EXPECT_TRUE(s.host->Messages().empty());
    // The curves, planes and cuts are those of before.
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 5);
    ASSERT_EQ(page->m_SectionPlanes.size(), planes.size());
    EXPECT_TRUE(page->m_SectionPlanes == planes);
    ASSERT_EQ(page->m_SectionCuts.size(), 5u);
    EXPECT_EQ(page->m_SectionCuts[4][0].size(), cutPoints);

    // The next change cuts at the new heights.
    s.Set(L"1010", L"250");
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 5);
    ASSERT_EQ(page->m_SectionPlanes.size(), 5u);
    // Planes 0.25 apart along the normal: four gaps from the first to the last.
    EXPECT_NEAR(std::abs(page->m_SectionPlanes[4].m_D - page->m_SectionPlanes[0].m_D), 1.0, 1e-9);
}

TEST(CurveWizardPage, BorderCurvesOfAnAnnulusHaveTheRightLengths)
{
    Session s;
    auto* annulus = s.Add(MakeAnnulus(0.2, 0.5, 12, 180));
    s.Open();
    uiCurveSectionPage_c* page = s.Page();
    s.Set(L"1002", annulus->GetName());
    s.Set(L"1005", L"1");
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 2);
    std::vector<double> lengths;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(page->m_Curves.m_Curves[static_cast<std::size_t>(i)]->IsClosed());
        lengths.push_back(CurveLength(*page->m_Curves.m_Curves[static_cast<std::size_t>(i)]));
        EXPECT_EQ(page->m_Curves.GetCurveName(i), L"Boundary Curve <" + std::to_wstring(i + 1) + L">");
    }
    std::sort(lengths.begin(), lengths.end());
    EXPECT_NEAR(lengths[0], 2 * kPi * 0.2, 0.01 * 2 * kPi * 0.2);
    EXPECT_NEAR(lengths[1], 2 * kPi * 0.5, 0.01 * 2 * kPi * 0.5);
    // Cancel sends nothing to the part.
    ASSERT_TRUE(s.host->PageCancel(&s.error)) << s.error;
    for (const auto& shape : s.host->Shapes())
        EXPECT_NE(shape.kind, L"3DSketch");
}

TEST(CurveWizardPage, CloudSectionsAndGuideCurvePlanes)
{
    Session s;
    auto* cloud = s.Add(MakeCylinderCloud(0.3, 0.4, 81, 300));
    s.Open();
    uiCurveSectionPage_c* page = s.Page();
    s.Set(L"1002", cloud->GetName());
    s.Set(L"1004", L"1");
    // Sections across the axis at three heights: each a closed-looking
    // chain of the slab's points on the circle of radius 0.3.
    page->SetDirection(ReVector<double>(0, 0, 1));
    page->SetReferencePoint(RePoint<double>(0, 0, -0.2));
    s.Set(L"1027", L"12");
    s.Set(L"1010", L"200");
    s.Set(L"1011", L"3");
    ASSERT_EQ(page->m_SectionPlanes.size(), 3u);
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const ReBCurve& c = *page->m_Curves.m_Curves[static_cast<std::size_t>(i)];
        EXPECT_LE(RadiusError(c, 0.3), page->m_Curves.GetFitTolerance() + 0.001) << i;
        // The chain runs once round: its length is the circle's.
        EXPECT_NEAR(CurveLength(c), 2 * kPi * 0.3, 0.03 * 2 * kPi * 0.3) << i;
    }
    EXPECT_EQ(page->m_nDeviationOn, 0);  // needles measure against meshes only

    // A guide line along the axis: planes normal to it at equal steps.
    auto guide = std::make_unique<ReBCurve>();
    guide->SetDegree(1);
    guide->SetNumOfKnots(4);
    for (int k = 0; k < 4; ++k)
        guide->SetKnotAt(k, k < 2 ? 0.0 : 1.0);
    guide->SetNumOfCtrlPnts(2);
    guide->SetCtrlPntAt(0, ReCPoint(0, 0, -0.3));
    guide->SetCtrlPntAt(1, ReCPoint(0, 0, 0.3));
    guide->GetBeginPntAndEndPnt();
    page->SetGuideCurve(std::move(guide));
    EXPECT_EQ(page->m_nDefinition, CD_GUIDECURVE);
    EXPECT_EQ(page->m_pReferencePoint, nullptr);
    s.Set(L"1011", L"4");
    ASSERT_EQ(page->m_SectionPlanes.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const RePlane& p = page->m_SectionPlanes[static_cast<std::size_t>(k)];
        EXPECT_NEAR(std::abs(p.GetNormal()[2]), 1.0, 1e-9);
        EXPECT_NEAR(std::abs(p.SignedDistance(RePoint<double>(0, 0, -0.3 + 0.2 * k))), 0.0, 1e-9);
    }
    EXPECT_EQ(page->m_Curves.GetCurveCount(), 4);
    // Setting a reference point leaves the guide curve's mask for the point alone.
    page->SetReferencePoint(RePoint<double>(0, 0, 0));
    EXPECT_EQ(page->m_nDefinition, CD_REFPOINT);
}

TEST(CurveSectionChain, GuidePlanesOfOneAndOfAClosedCurve)
{
    // A closed circle: count 2 gives one plane at the start, count 1 one too.
    // A closed degree-1 loop round a square: its start is its end.
    ReBCurve circle;
    circle.SetDegree(1);
    circle.SetNumOfKnots(7);
    const double knots[7] = {0, 0, 0.25, 0.5, 0.75, 1, 1};
    for (int k = 0; k < 7; ++k)
        circle.SetKnotAt(k, knots[k]);
    circle.SetNumOfCtrlPnts(5);
    const double pts[5][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    for (int k = 0; k < 5; ++k)
        circle.SetCtrlPntAt(k, ReCPoint(pts[k][0], pts[k][1], 0));
    circle.GetBeginPntAndEndPnt();
    ASSERT_TRUE(circle.IsClosed());
    EXPECT_EQ(GuideCurvePlanes(circle, 2).size(), 1u);
    EXPECT_EQ(GuideCurvePlanes(circle, 1).size(), 1u);
    EXPECT_EQ(GuideCurvePlanes(circle, 5).size(), 4u);
    EXPECT_TRUE(GuideCurvePlanes(circle, 0).empty());
    // The first plane passes through the start, normal to the first side.
    const RePlane first = GuideCurvePlanes(circle, 3).front();
    EXPECT_NEAR(first.SignedDistance(RePoint<double>(1, 0, 0)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(first.GetNormal().Dot(ReVector<double>(-1, 1, 0).Normalized())), 1.0, 1e-12);
}

TEST(CurveSectionChain, PiecesAreChainedEndToEndAndStraysDropped)
{
    // An arc of 200 points cut into four pieces, handed over shuffled and
    // two of them reversed: the chain runs along the arc again.
    std::vector<RePoint<double>> arc;
    for (int i = 0; i < 200; ++i)
        arc.emplace_back(std::cos(i * 0.01), std::sin(i * 0.01), 0.0);
    const std::vector<std::pair<int, bool>> order = {{2, false}, {0, true}, {3, true}, {1, false}};
    ReScanLine mixed;
    for (const auto& [piece, reversed] : order) {
        std::vector<RePoint<double>> part(arc.begin() + piece * 50, arc.begin() + piece * 50 + 50);
        if (reversed)
            std::reverse(part.begin(), part.end());
        // The jumps between pieces are far wider than ten mean spacings.
        for (const auto& p : part)
            mixed.AddPoint(p);
    }
    const auto chain = ChainSectionPieces(mixed);
    ASSERT_EQ(chain->GetNumOfPoints(), 200);
    // In order along the arc, one way or the other.
    const bool forward = chain->GetPoint(0).DistanceToPoint(arc.front()) < 1e-12;
    for (int i = 0; i < 200; ++i)
        EXPECT_LT(chain->GetPoint(i).DistanceToPoint(arc[static_cast<std::size_t>(forward ? i : 199 - i)]), 1e-12)
            << i;
    EXPECT_EQ(ChainSectionPieces(ReScanLine())->GetNumOfPoints(), 0);

    // A stray piece lying along another within the mean spacing: 19 points
    // are dropped, 20 stay.
    for (const int stray : {19, 20}) {
        ReScanLine line;
        for (int i = 0; i < 100; ++i)
            line.AddPoint(RePoint<double>(0.01 * i, 0, 0));
        line.AddPoint(RePoint<double>(5, 5, 5));  // a lone far point between the two: a piece of its own
        for (int i = 0; i < stray; ++i)
            line.AddPoint(RePoint<double>(0.3 + 0.01 * i + 0.002, 0.001, 0.0));
        const auto kept = FilterSectionPieces(line);
        EXPECT_EQ(kept->GetNumOfPoints(), stray == 19 ? 101 : 101 + stray) << stray;
    }

    // Wide gaps break a chain: two runs 1 apart with steps of 0.01.
    ReScanLine two;
    for (int i = 0; i < 50; ++i)
        two.AddPoint(RePoint<double>(0.01 * i, 0, 0));
    for (int i = 0; i < 50; ++i)
        two.AddPoint(RePoint<double>(1.5 + 0.01 * i, 0, 0));
    EXPECT_EQ(BreakAtWideGaps(two).size(), 2u);
}

TEST(CurveWizardPage, CurvesReadFromAFileAreFittedAndCommitted)
{
    Session s;
    s.Open();
    uiCurveSectionPage_c* page = s.Page();
    // Two ".ibl" blocks of numbered points (millimetres): an arc and a wave.
    const std::filesystem::path file = TempDir("curvepage") / "two.ibl";
    {
        std::ofstream out(file);
        out << "Closed Index3d\nBegin Section\nBegin Curve\n";
        for (int i = 0; i < 40; ++i)
            out << i + 1 << " " << 50 * std::cos(i * 0.04) << " " << 50 * std::sin(i * 0.04) << " 0\n";
        out << "Begin Curve\n";
        for (int i = 0; i < 60; ++i)
            out << i + 1 << " " << i << " " << 5 * std::sin(i * 0.2) << " 10\n";
    }
    std::wstring asked;
    auto previous = platform::SetUiHandlers({.chooseFile = [&](const platform::FileDialogRequest& r)
                                                 -> std::optional<std::wstring> {
        asked = r.filter;
        return file.wstring();
    }});
    ASSERT_TRUE(s.host->PagePress(L"1051", &s.error)) << s.error;
    platform::SetUiHandlers(previous);
    EXPECT_NE(asked.find(L"*.ibl"), std::wstring::npos);
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 2);
    EXPECT_EQ(page->m_Curves.GetCurveName(0), L"Discrete Curve <1>");
    // Millimetres in the file, metres in the model.
    EXPECT_LT(page->m_Curves.m_Curves[0]->GetBeginPoint().DistanceToPoint(RePoint<double>(0.05, 0, 0)), 1e-9);
    for (int i = 0; i < page->m_Curves.GetCurveCount(); ++i) {
        // Without imported smoothing the curves follow their points within
        // 1e-4 of the points' diagonal.
        const ReScanLine& line = *page->m_Curves.m_DiscreteCurves[static_cast<std::size_t>(i)];
        ReBox box;
        for (int k = 0; k < line.GetNumOfPoints(); ++k)
            box.AddPoint(line.GetPoint(k));
        for (int k = 0; k < line.GetNumOfPoints(); ++k)
            EXPECT_LE(ClosestPointOnCurve(*page->m_Curves.m_Curves[static_cast<std::size_t>(i)], line.GetPoint(k), 2048)
                          .dDistance,
                      1e-4 * box.DiagonalLength() * 1.001)
                << i;
    }
    EXPECT_NE(page->m_strMessage.find(std::to_wstring(page->m_Curves.GetCurveCount())), std::wstring::npos);
    // A cancelled dialog changes nothing.
    const int count = page->m_Curves.GetCurveCount();
    previous = platform::SetUiHandlers(
        {.chooseFile = [](const platform::FileDialogRequest&) -> std::optional<std::wstring> { return {}; }});
    ASSERT_TRUE(s.host->PagePress(L"1051", &s.error)) << s.error;
    platform::SetUiHandlers(previous);
    EXPECT_EQ(page->m_Curves.GetCurveCount(), count);
    ASSERT_TRUE(s.host->PageOk(&s.error)) << s.error;
    int segments = 0;
    for (const auto& shape : s.host->Shapes())
        if (shape.kind == L"3DSketch")
            segments += shape.segments;
    EXPECT_EQ(segments, count);
}

TEST(CurveCloudBorders, AnnulusCloudGivesItsTwoBorderLoops)
{
    // A flat ring of points between radii 0.2 and 0.5 (about 0.01 apart,
    // jittered), far from the origin and at a large scale factor's worth of
    // size: two loops, one along each rim, the cloud given back as it was.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> e(-0.002, 0.002);
    RePointCloud cloud;
    const RePoint<double> at(3.0, -2.0, 1.0);
    for (double r = 0.2; r <= 0.5 + 1e-9; r += 0.01) {
        const int around = static_cast<int>(2 * kPi * r / 0.01);
        for (int j = 0; j < around; ++j) {
            const double a = 2 * kPi * j / around + e(rng);
            cloud.AddPoint(RePointCloudPoint(static_cast<float>(at[0] + r * std::cos(a)),
                                             static_cast<float>(at[1] + r * std::sin(a)), static_cast<float>(at[2])));
        }
    }
    std::vector<RePoint<float>> before;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i)
        before.push_back(cloud.GetPointAt(i));
    const auto loops = FindCloudBorderLoops(cloud, 0.035);
    ASSERT_EQ(loops.size(), 2u);
    std::vector<double> radii;
    for (const auto& loop : loops) {
        // Every point of a loop on one rim, and the loop goes most of the way round.
        double lo = 1e9, hi = 0, turned = 0;
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const auto& p = cloud.GetPointAt(loop[k]);
            const double r = std::hypot(p[0] - at[0], p[1] - at[1]);
            lo = std::min(lo, r);
            hi = std::max(hi, r);
            if (k > 0) {
                const auto& q = cloud.GetPointAt(loop[k - 1]);
                double d = std::atan2(p[1] - at[1], p[0] - at[0]) - std::atan2(q[1] - at[1], q[0] - at[0]);
                d = std::remainder(d, 2 * kPi);
                turned += d;
            }
        }
        EXPECT_LT(hi - lo, 0.025);
        EXPECT_GT(std::abs(turned), 0.9 * 2 * kPi);
        radii.push_back(0.5 * (lo + hi));
    }
    std::sort(radii.begin(), radii.end());
    EXPECT_NEAR(radii[0], 0.2, 0.02);
    EXPECT_NEAR(radii[1], 0.5, 0.02);
    // Marks: only the boundary mark stays; coordinates come back.
    int marked = 0;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const auto& p = cloud.GetPointAt(i);
        EXPECT_FALSE(p.TestFlag(kCloudPointProcessed | kCloudPointTaken));
        marked += p.TestFlag(kCloudPointBoundary);
        EXPECT_LT(p.DistanceToPoint(before[static_cast<std::size_t>(i)]), 1e-5);
    }
    EXPECT_GT(marked, 0);
    // A cloud whose box is one point: scale 1, nothing found, nothing moved.
    RePointCloud one;
    for (int i = 0; i < 30; ++i)
        one.AddPoint(RePointCloudPoint(1, 2, 3));
    EXPECT_TRUE(FindCloudBorderLoops(one, 0.1).empty());
    EXPECT_EQ(one.GetPointAt(0).DistanceToPoint(RePoint<float>(1, 2, 3)), 0.0f);
}

TEST(CurveWizardPage, TheListsShowTheInputsAndCurvesAndTheirEventsReachThePage)
{
    Session s;
    ASSERT_TRUE(s.host->RegisterServer(std::filesystem::path(OMBRIX_BIN_DIR) / "TalvexListBox.so", &s.error)) << s.error;
    auto* sphere = static_cast<ReMesh*>(s.Add(MakeSphere(1.0, 60, 120)));
    s.Open();
    uiCurveSectionPage_c* page = s.Page();
    const auto rows = [&](long id) {
        for (const kestora::PageControlInfo& c : s.host->OpenPageControls())
            if (c.id == id)
                return c.items;
        ADD_FAILURE() << "no list " << id;
        return std::vector<std::wstring>{};
    };
    const auto list = [&](const wchar_t* action, long id, long index = 0) {
        ASSERT_TRUE(s.host->ListInput(std::to_wstring(id), action, index, &s.error)) << s.error;
    };
    EXPECT_TRUE(rows(1030).empty());
    s.Set(L"1002", sphere->GetName());
    EXPECT_EQ(rows(1030), std::vector<std::wstring>{sphere->GetName()});
    s.Set(L"1004", L"1");
    const std::wstring plane = s.Plane({0, 0, -0.6, 1, 0, -0.6, 0, 1, -0.6});
    s.Set(L"1009", plane);
    s.Set(L"1032", plane);
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 5);
    EXPECT_EQ(rows(1031), std::vector<std::wstring>{L"Plane"});
    EXPECT_EQ(rows(1008), std::vector<std::wstring>{plane});
    std::vector<std::wstring> names;
    for (int i = 0; i < 5; ++i)
        names.push_back(page->m_Curves.GetCurveName(i));
    EXPECT_EQ(rows(1023), names);
    EXPECT_TRUE(rows(1024).empty());

    // Rows of the curve list select their curves; the slider shows the
    // smoothness they were fitted with.
    list(L"click", 1023, 3);
    EXPECT_EQ(page->m_Curves.m_SelectedCurves, std::vector<int>{3});
    EXPECT_EQ(page->m_nPickTarget, IDC_CRV_CURVE_LIST);
    list(L"ctrl-click", 1023, 1);
    EXPECT_EQ(page->m_Curves.m_SelectedCurves, (std::vector<int>{1, 3}));

    // Rows selected in the edit-point list mark their points; deleting a
    // row ends the marking.
    list(L"click", 1023, 3);
    ASSERT_TRUE(s.host->PagePress(L"1016", &s.error)) << s.error;
    ASSERT_EQ(page->m_Curves.m_eEditMode, CEM_ADDPOINT);
    page->m_Curves.m_AddedPoints = {RePoint<double>(0.8, 0, -0.6), RePoint<double>(0, 0.8, -0.6)};
    page->RefreshLists();
    EXPECT_EQ(rows(1024), (std::vector<std::wstring>{L"Add-Point <1>", L"Add-Point <2>"}));
    list(L"click", 1024, 1);
    EXPECT_EQ(page->m_bShowMarkedRows, 1);
    EXPECT_EQ(page->m_MarkedRows, std::vector<int>{1});
    list(L"ctrl-click", 1024, 0);
    EXPECT_EQ(page->m_MarkedRows, (std::vector<int>{0, 1}));
    list(L"click", 1024, 0);
    list(L"delete", 1024);
    EXPECT_EQ(page->m_bShowMarkedRows, 0);
    EXPECT_EQ(page->m_Curves.m_AddedPoints.size(), 1u);
    ASSERT_TRUE(s.host->PagePress(L"1016", &s.error)) << s.error;  // the tool off again
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_NONE);

    // Focusing the reference-point list makes a click in the view place the
    // reference point.
    list(L"click", 1008, 0);
    EXPECT_EQ(page->m_nPickTarget, IDC_CRV_REFPOINT);

    // Deleting the direction's row takes the direction away: no curves.
    list(L"click", 1031, 0);
    EXPECT_EQ(page->m_nPickTarget, IDC_CRV_DIRECTION);
    list(L"delete", 1031);
    EXPECT_TRUE(page->m_DirectionRefs.empty());
    EXPECT_EQ(page->m_nDefinition & CD_DIRECTION, 0);
    EXPECT_TRUE(rows(1031).empty());
    EXPECT_EQ(page->m_Curves.GetCurveCount(), 0);
    EXPECT_TRUE(rows(1023).empty());

    // Deleting the entity's row lets the entity go, and clears Kestora's
    // selection.
    ASSERT_TRUE(s.host->SelectFeature(sphere->GetName(), &s.error)) << s.error;
    const auto hostSelected = [&] {
        CComPtr<IKestoraSelectionList> selection;
        long n = -1;
        if (SUCCEEDED(s.host->ActiveDocument()->QuerySelectionList(&selection)) && selection)
            selection->QuerySelectedCount(&n);
        return n;
    };
    EXPECT_GT(hostSelected(), 0);
    list(L"click", 1030, 0);
    list(L"delete", 1030);
    EXPECT_EQ(hostSelected(), 0);
    EXPECT_EQ(page->m_pWorkingEntity, nullptr);
    EXPECT_TRUE(rows(1030).empty());
    ASSERT_TRUE(s.host->PageCancel(&s.error)) << s.error;
}
