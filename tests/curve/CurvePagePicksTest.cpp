// The curve page's picks in the view and its drawing: the section
// direction from two points clicked on the mesh, from a planar face and from
// a sketch line; the reference point clicked on the mesh; a curve clicked to
// select it; and its deviation needles and legend in the rendered picture.
#include "tests/support/AddinHarness.h"
#include "CurveTestShapes.h"

#include "curve/CurveDeviation.h"
#include "curve/uiCurveSectionPage.h"
#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "listbox/TalvexListBoxApi.h"
#include "view/CDocView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("curvepicks", true));

constexpr double kPi = std::numbers::pi;
constexpr int kWidth = 640, kHeight = 480;

using Image = std::vector<std::uint8_t>;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

Rgb At(const Image& image, int x, int yFromTop)
{
    const std::size_t p = (static_cast<std::size_t>(yFromTop) * kWidth + static_cast<std::size_t>(x)) * 4;
    return {image[p], image[p + 1], image[p + 2]};
}

struct Session {
    std::unique_ptr<kestora::Host> host = StartHost();
    CKestoraPart* part = nullptr;
    std::string error;

    Session()
    {
        EXPECT_TRUE(host->NewPart(&error)) << error;
        part = ActivePart(*host);
        host->ActiveDocument()->HideReferencePlanes();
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
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (const auto& f : host->Features())
            names.push_back(f.name);
        return names;
    }
    // The feature made since the names were taken.
    std::wstring NewName(const std::vector<std::wstring>& before) const
    {
        for (const auto& n : Names())
            if (std::find(before.begin(), before.end(), n) == before.end())
                return n;
        return {};
    }
    CDocView* View() const { return part->m_Views.empty() ? nullptr : part->m_Views.begin()->second; }
    // As the user types it: a length in the document's millimetres.
    void Set(const wchar_t* control, const std::wstring& value)
    {
        ASSERT_TRUE(host->PageSet(control, value, &error)) << error;
    }
    Image Render()
    {
        Image image;
        EXPECT_TRUE(host->RenderActiveView(kWidth, kHeight, image, &error)) << error;
        return image;
    }
    void Click(const std::array<double, 3>& window)
    {
        ASSERT_TRUE(host->ViewClick(static_cast<int>(std::lround(window[0] - 0.5)),
                                    static_cast<int>(std::lround(window[1] - 0.5)), &error))
            << error;
    }
};

// The vertex nearest the viewer among those whose window position lies
// within 6 pixels of (x, y).
int FrontVertexNear(const CDocView& view, const ReMesh& mesh, double x, double y)
{
    int best = -1;
    double depth = 2;
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        const auto w = view.ModelToWindow(p.X(), p.Y(), p.Z());
        if (std::abs(w[0] - x) < 6 && std::abs(w[1] - y) < 6 && w[2] < depth) {
            depth = w[2];
            best = v;
        }
    }
    return best;
}

RePoint<double> Vertex(const ReMesh& mesh, int v)
{
    const ReVertex& p = mesh.GetVertexAt(v);
    return RePoint<double>(p.X(), p.Y(), p.Z());
}

std::array<double, 3> WindowOf(const CDocView& view, const RePoint<double>& p)
{
    return view.ModelToWindow(p[0], p[1], p[2]);
}

// The curve page open on a unit sphere with its three sections in the
// planes z = -0.4, 0 and 0.4; null (with a failure) when it cannot be.
uiCurveSectionPage_c* OpenOnSphereSections(Session& s, ReMesh*& sphere)
{
    sphere = nullptr;
    if (!s.host->RegisterServer(std::filesystem::path(OMBRIX_BIN_DIR) / "TalvexListBox.so", &s.error)) {
        ADD_FAILURE() << s.error;
        return nullptr;
    }
    sphere = static_cast<ReMesh*>(s.Add(MakeSphere(1.0, 40, 80)));
    if (!s.host->RunCommand(L"CurveWizard", &s.error) || !s.Page()) {
        ADD_FAILURE() << s.error;
        return nullptr;
    }
    uiCurveSectionPage_c* page = s.Page();
    s.Set(L"1002", sphere->GetName());
    s.Set(L"1004", L"1");
    page->SetDirection(ReVector<double>(0, 0, 1));
    page->SetReferencePoint(RePoint<double>(0, 0, -0.4));
    s.Set(L"1011", L"3");
    s.Set(L"1010", L"400");
    return page->m_Curves.GetCurveCount() == 3 ? page : nullptr;
}

}  // namespace

TEST(CurvePagePicks, TwoPointsClickedOnTheMeshGiveTheDirectionAndAClickTheReferencePoint)
{
    Session s;
    const double R = 1.0;
    auto* sphere = static_cast<ReMesh*>(s.Add(MakeSphere(R, 40, 80)));
    ASSERT_TRUE(s.host->RunCommand(L"CurveWizard", &s.error)) << s.error;
    uiCurveSectionPage_c* page = s.Page();
    ASSERT_NE(page, nullptr);
    s.Set(L"1002", sphere->GetName());
    s.Set(L"1004", L"1");
    ASSERT_TRUE(s.host->FitActiveView(&s.error)) << s.error;
    s.Render();  // the view's matrices for the picks
    const CDocView* view = s.View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(page->m_nPickTarget, IDC_CRV_DIRECTION);

    // Three vertices on the side facing the viewer.
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    const int a = FrontVertexNear(*view, *sphere, cx - 50, cy + 20), b = FrontVertexNear(*view, *sphere, cx + 50, cy - 40),
              c = FrontVertexNear(*view, *sphere, cx + 10, cy + 50);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    const RePoint<double> pa = Vertex(*sphere, a), pb = Vertex(*sphere, b), pc = Vertex(*sphere, c);

    // One point: no direction yet; the same point again takes it back.
    s.Click(WindowOf(*view, pa));
    ASSERT_EQ(page->m_DirectionRefs.size(), 1u);
    EXPECT_EQ(page->m_DirectionRefs[0].pick.index, a);
    EXPECT_EQ(page->m_DirectionRefs[0].pick.owner, sphere);
    EXPECT_EQ(page->DirectionItems(), std::vector<std::wstring>{L"Point" + std::to_wstring(a) + L"@Mesh"});
    EXPECT_EQ(page->m_nDefinition & CD_DIRECTION, 0);
    s.Click(WindowOf(*view, pa));
    EXPECT_TRUE(page->m_DirectionRefs.empty());

    // Two points: the direction runs from the first to the second.
    s.Click(WindowOf(*view, pa));
    s.Click(WindowOf(*view, pb));
    ASSERT_EQ(page->m_DirectionRefs.size(), 2u);
    ASSERT_EQ(page->m_nDefinition, CD_DIRECTION);
    const ReVector<double> ab = (pb - pa).Normalized();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(page->m_Direction[k], ab[k], 1e-12);
    // A third point drops the oldest.
    s.Click(WindowOf(*view, pc));
    ASSERT_EQ(page->m_DirectionRefs.size(), 2u);
    EXPECT_EQ(page->m_DirectionRefs[0].pick.index, b);
    EXPECT_EQ(page->m_DirectionRefs[1].pick.index, c);
    const ReVector<double> n = (pc - pb).Normalized();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(page->m_Direction[k], n[k], 1e-12);

    // The reference point box focused: a click sets the reference point at
    // the vertex, and the sections follow: circles of the sphere, each in
    // its plane.
    ASSERT_EQ(page->SelectionBoxFocused(IDC_CRV_REFPOINT), S_OK);
    s.Click(WindowOf(*view, pa));
    ASSERT_NE(page->m_pReferencePoint, nullptr);
    EXPECT_LT(page->m_pReferencePoint->DistanceToPoint(pa), 1e-12);
    ASSERT_EQ(page->m_nDefinition, CD_REFPOINT | CD_DIRECTION);
    EXPECT_EQ(page->m_nPickTarget, IDC_CRV_CURVE_LIST);
    s.Set(L"1010", L"150");
    ASSERT_GT(page->m_Curves.GetCurveCount(), 0);
    const double chord = R * (1 - std::cos(kPi / 40)) + 1e-6, tol = page->m_Curves.GetFitTolerance();
    for (int i = 0; i < page->m_Curves.GetCurveCount(); ++i) {
        const int k = page->m_Curves.m_SectionNumbers[static_cast<std::size_t>(i)];
        const double h = n.Dot(pa - RePoint<double>(0, 0, 0)) + 0.15 * k;
        const ReBCurve& curve = *page->m_Curves.m_Curves[static_cast<std::size_t>(i)];
        for (int j = 0; j <= 200; ++j) {
            RePoint<double> p;
            ASSERT_TRUE(curve.EvaluatePoint(j / 200.0, p));
            EXPECT_LE(std::abs(p.DistanceToPoint(RePoint<double>(0, 0, 0)) - R), chord + tol) << i;
            EXPECT_LE(std::abs(n.Dot(p - RePoint<double>(0, 0, 0)) - h), tol) << i;
        }
    }
    // The views' pick filter went back when the page closed.
    const int filter = s.part->m_nPickFilter;
    EXPECT_NE(filter, 113);
    ASSERT_TRUE(s.host->PageCancel(&s.error)) << s.error;
    EXPECT_EQ(s.part->m_nPickFilter, 113);
}

TEST(CurvePagePicks, PlanarFacesAndSketchLinesGiveTheDirection)
{
    Session s;
    auto* sphere = static_cast<ReMesh*>(s.Add(MakeSphere(0.05, 24, 48)));
    ASSERT_TRUE(s.host->RunCommand(L"CurveWizard", &s.error)) << s.error;
    uiCurveSectionPage_c* page = s.Page();
    s.Set(L"1002", sphere->GetName());
    s.Set(L"1004", L"1");
    // A sketch line along (1, 2, 2) in a 3D sketch: its direction.
    std::vector<std::wstring> before = s.Names();
    ASSERT_TRUE(s.host->StartSpaceSketch(&s.error)) << s.error;
    ASSERT_TRUE(s.host->SketchLine({0, 0, 0, 0.01, 0.02, 0.02}, &s.error)) << s.error;
    ASSERT_TRUE(s.host->EndSketch(&s.error)) << s.error;
    const std::wstring sketch = s.NewName(before);
    ASSERT_FALSE(sketch.empty());
    s.Set(L"1009", sketch + L"/1");
    ASSERT_EQ(page->m_nDefinition, CD_DIRECTION);
    EXPECT_NEAR(page->m_Direction[0], 1.0 / 3, 1e-9);
    EXPECT_NEAR(page->m_Direction[1], 2.0 / 3, 1e-9);
    EXPECT_NEAR(page->m_Direction[2], 2.0 / 3, 1e-9);

    // A box's faces are planar: each gives its normal, which stands for
    // the whole direction (the line is dropped).
    before = s.Names();
    ASSERT_TRUE(s.host->MakeBox({0.2, 0.2, 0.2, 0.1, 0.1, 0.1}, &s.error)) << s.error;
    const std::wstring body = s.NewName(before);
    ASSERT_FALSE(body.empty());
    s.Set(L"1009", body + L"/1");
    ASSERT_EQ(page->m_DirectionRefs.size(), 1u);
    EXPECT_EQ(page->m_DirectionRefs[0].kind, kestora::kSelFace);
    ASSERT_EQ(page->m_nDefinition, CD_DIRECTION);
    const ReVector<double>& d = page->m_Direction;
    EXPECT_NEAR(std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])}), 1.0, 1e-9);
}

TEST(CurvePagePicks, AClickedCurveShowsItsNeedlesAndTheLegendInThePicture)
{
    Session s;
    // A coarse sphere: the fitted circles stray from its facets, so the
    // needles have length.
    auto* sphere = static_cast<ReMesh*>(s.Add(MakeSphere(1.0, 16, 32)));
    ASSERT_TRUE(s.host->RunCommand(L"CurveWizard", &s.error)) << s.error;
    uiCurveSectionPage_c* page = s.Page();
    s.Set(L"1002", sphere->GetName());
    s.Set(L"1004", L"1");
    page->SetDirection(ReVector<double>(0, 0, 1));
    page->SetReferencePoint(RePoint<double>(0, 0, -0.4));
    s.Set(L"1011", L"3");
    s.Set(L"1010", L"400");
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 3);
    ASSERT_EQ(page->m_nDeviationOn, 1);
    ASSERT_TRUE(s.host->FitActiveView(&s.error)) << s.error;
    const Image none = s.Render();
    CDocView* view = s.View();
    ASSERT_NE(view, nullptr);

    // The legend's place: fourteen bands at the right edge.
    const int u = kHeight / 50, cw = kWidth / 30, left = kWidth - 2 * cw, right = kWidth - cw;
    const auto band = [&](const Image& img, int k) { return At(img, (left + right) / 2, kHeight - 1 - ((18 - k) * u + u / 2)); };
    const auto same = [](Rgb a, const ReColor& c) {
        return std::abs(a.r - c.GetRed()) <= 2 && std::abs(a.g - c.GetGreen()) <= 2 && std::abs(a.b - c.GetBlue()) <= 2;
    };
    EXPECT_FALSE(same(band(none, 0), CurveDeviationColor(0)));  // nothing selected: no legend

    // Click on the middle curve where it faces the viewer.
    page->SetPickTarget(IDC_CRV_CURVE_LIST);
    int target = -1;
    for (int i = 0; i < 3; ++i)
        if (page->m_Curves.m_SectionNumbers[static_cast<std::size_t>(i)] == 1)
            target = i;
    ASSERT_GE(target, 0);
    std::array<double, 3> at{0, 0, 2};
    for (int j = 0; j < 100; ++j) {
        RePoint<double> p;
        page->m_Curves.m_Curves[static_cast<std::size_t>(target)]->EvaluatePoint(j / 100.0, p);
        const auto w = WindowOf(*view, p);
        if (w[2] < at[2])
            at = w;
    }
    s.Click(at);
    ASSERT_EQ(page->m_Curves.m_SelectedCurves, std::vector<int>{target});
    // Closing curves from the page's menu is for a point cloud's curves.
    EXPECT_FALSE(s.host->PageMenu(L"1029", &s.error));
    const Image shown = s.Render();

    // The legend: red at the top, green at the bottom, the ramp between.
    for (int k = 0; k <= 13; ++k)
        EXPECT_TRUE(same(band(shown, k), CurveDeviationColor(k)))
            << k << ": " << band(shown, k).r << " " << band(shown, k).g << " " << band(shown, k).b;
    // The numbers beside it, white, stay inside the view: none of their
    // pixels reach the view's right edge.
    for (const int baseline : {19 * u + 3, 4 * u}) {
        int inside = 0, atEdge = 0;
        for (int y = kHeight - 1 - (baseline + 12); y <= kHeight - 1 - (baseline - 3); ++y)
            for (int x = kWidth - 120; x < kWidth; ++x) {
                const Rgb p = At(shown, x, y);
                const bool white = p.r >= 245 && p.g >= 245 && p.b >= 245;
                (x >= kWidth - 2 ? atEdge : inside) += white;
            }
        EXPECT_GT(inside, 10) << baseline;
        EXPECT_EQ(atEdge, 0) << baseline;
    }
    // The needles: pixels in the ramp's colours that were not there before,
    // away from the legend, near the selected curve's samples.
    int needlePixels = 0;
    const auto& samples = page->m_Curves.m_Deviation.samples[static_cast<std::size_t>(target)];
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < left - 4; ++x) {
            const Rgb p = At(shown, x, y);
            bool ramp = false;
            for (int k = 0; k <= 13 && !ramp; ++k)
                ramp = same(p, CurveDeviationColor(k));
            if (!ramp || same(At(none, x, y), ReColor(static_cast<BYTE>(p.r), static_cast<BYTE>(p.g), static_cast<BYTE>(p.b))))
                continue;
            bool nearSample = false;
            for (const auto& q : samples) {
                const auto w = WindowOf(*view, q);
                nearSample = nearSample || std::hypot(w[0] - x, w[1] - y) < 40;
            }
            needlePixels += nearSample ? 1 : 0;
        }
    EXPECT_GT(needlePixels, 50);
    // The needles' largest deviation is the legend's top.
    double largest = 0;
    for (const auto& r : page->m_Curves.m_Deviation.needles[static_cast<std::size_t>(target)])
        if (r.deviation < 1e12)
            largest = std::max(largest, r.deviation);
    EXPECT_DOUBLE_EQ(page->m_Curves.m_dDeviationMax, largest);

    // The cursor over a sample names its needle (its value is shown beside
    // the cursor).
    int front = 0;
    double depth = 2;
    for (std::size_t k = 0; k < samples.size(); ++k)
        if (const auto w = WindowOf(*view, samples[k]); w[2] < depth) {
            depth = w[2];
            front = static_cast<int>(k);
        }
    const auto over = WindowOf(*view, samples[static_cast<std::size_t>(front)]);
    ASSERT_TRUE(s.host->ViewMove(static_cast<int>(std::lround(over[0] - 0.5)), static_cast<int>(std::lround(over[1] - 0.5)),
                                 &s.error))
        << s.error;
    EXPECT_EQ(page->m_anHoveredNeedle[0], target);
    ASSERT_GE(page->m_anHoveredNeedle[1], 0);
    const auto named = WindowOf(*view, samples[static_cast<std::size_t>(page->m_anHoveredNeedle[1])]);
    EXPECT_LE(std::max(std::abs(named[0] - over[0]), std::abs(named[1] - over[1])), 8.0);

    // A click beside every curve selects none: the picture loses them again.
    s.Click({5, 5, 0});
    EXPECT_TRUE(page->m_Curves.m_SelectedCurves.empty());
    EXPECT_FALSE(same(band(s.Render(), 0), CurveDeviationColor(0)));
}

TEST(CurvePagePicks, EditToolPointsClickedInTheViewFillTheEditPointList)
{
    Session s;
    ReMesh* sphere = nullptr;
    uiCurveSectionPage_c* page = OpenOnSphereSections(s, sphere);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(s.host->FitActiveView(&s.error)) << s.error;
    s.Render();
    CDocView* view = s.View();
    ASSERT_NE(view, nullptr);
    const auto rows = [&] {
        for (const kestora::PageControlInfo& c : s.host->OpenPageControls())
            if (c.id == IDC_CRV_EDIT_POINT_LIST)
                return c.items;
        ADD_FAILURE() << "no edit-point list";
        return std::vector<std::wstring>{};
    };

    // The middle curve (in the plane z = 0), clicked where it faces the viewer.
    page->SetPickTarget(IDC_CRV_CURVE_LIST);
    int target = -1;
    for (int i = 0; i < 3; ++i)
        if (page->m_Curves.m_SectionNumbers[static_cast<std::size_t>(i)] == 1)
            target = i;
    ASSERT_GE(target, 0);
    std::array<double, 3> front{0, 0, 2};
    for (int j = 0; j < 100; ++j) {
        RePoint<double> p;
        page->m_Curves.m_Curves[static_cast<std::size_t>(target)]->EvaluatePoint(j / 100.0, p);
        const auto w = WindowOf(*view, p);
        if (w[2] < front[2])
            front = w;
    }
    s.Click(front);
    ASSERT_EQ(page->m_Curves.m_SelectedCurves, std::vector<int>{target});

    // Add points: a click on a vertex of the scan beside the curve adds the
    // vertex laid into the curve's plane; the list shows it and the preview
    // is fitted through it.
    ASSERT_TRUE(s.host->PagePress(L"1016", &s.error)) << s.error;
    ASSERT_EQ(page->m_Curves.m_eEditMode, CEM_ADDPOINT);
    EXPECT_EQ(page->m_nPickTarget, IDC_CRV_EDIT_POINT_LIST);
    // The vertex on the near side nearest to a spot above the curve.
    const double centreDepth = WindowOf(*view, RePoint<double>(0, 0, 0))[2];
    int v = -1;
    double best = 1e300;
    for (int i = 0; i < sphere->GetNumOfVertices(); ++i) {
        const auto w = WindowOf(*view, Vertex(*sphere, i));
        const double d = std::hypot(w[0] - front[0], w[1] - (front[1] - 25));
        if (w[2] < centreDepth && Vertex(*sphere, i)[2] > 0.05 && d < best) {
            best = d;
            v = i;
        }
    }
    ASSERT_GE(v, 0);
    const RePoint<double> pv = Vertex(*sphere, v);
    s.Click(WindowOf(*view, pv));
    ASSERT_EQ(page->m_Curves.m_AddedPoints.size(), 1u);
    const RePoint<double>& added = page->m_Curves.m_AddedPoints[0];
    EXPECT_NEAR(added[0], pv[0], 1e-9);
    EXPECT_NEAR(added[1], pv[1], 1e-9);
    EXPECT_NEAR(added[2], 0.0, 1e-9);
    EXPECT_EQ(rows(), std::vector<std::wstring>{L"Add-Point <1>"});
    EXPECT_EQ(page->m_Curves.m_PreviewCurves.size(), 1u);
    // A row selected in the list marks its point; the next pick in the view
    // ends the marking.  The same vertex again takes the point back out.
    ASSERT_TRUE(s.host->ListInput(L"1024", L"click", 0, &s.error)) << s.error;
    EXPECT_EQ(page->m_bShowMarkedRows, 1);
    EXPECT_EQ(page->m_MarkedRows, std::vector<int>{0});
    s.Click(WindowOf(*view, pv));
    EXPECT_EQ(page->m_bShowMarkedRows, 0);
    EXPECT_TRUE(page->m_Curves.m_AddedPoints.empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(page->m_Curves.m_PreviewCurves.empty());
    // A click beside the scan adds nothing.
    s.Click({5, 5, 0});
    EXPECT_TRUE(page->m_Curves.m_AddedPoints.empty());

    // Delete points: a click on a point of the curve's polyline lists that
    // point; the preview leaves it out.
    ASSERT_TRUE(s.host->PagePress(L"1017", &s.error)) << s.error;
    ASSERT_EQ(page->m_Curves.m_eEditMode, CEM_DELETEPOINT);
    const ReScanLine& line = *page->m_Curves.m_DiscreteCurves[static_cast<std::size_t>(target)];
    int k = -1;
    double depth = 2;
    for (int i = 0; i < line.GetNumOfPoints(); ++i) {
        const auto w = WindowOf(*view, line.GetPoint(i));
        if (w[2] < depth) {
            depth = w[2];
            k = i;
        }
    }
    ASSERT_GE(k, 0);
    const auto at = WindowOf(*view, line.GetPoint(k));
    s.Click(at);
    ASSERT_EQ(page->m_Curves.m_DeletePoints.size(), 1u);
    // The picked point lies under the cursor (the polyline is dense there:
    // a neighbour may be the one taken).
    const auto picked = WindowOf(*view, line.GetPoint(page->m_Curves.m_DeletePoints[0]));
    EXPECT_LE(std::abs(picked[0] - at[0]), 4.0);
    EXPECT_LE(std::abs(picked[1] - at[1]), 4.0);
    EXPECT_LT(picked[2], 0.5);  // on the side facing the viewer
    EXPECT_EQ(rows(), std::vector<std::wstring>{L"Delete-Point <1>"});
    ASSERT_EQ(page->m_Curves.m_PreviewCurves.size(), 1u);
    // Rows are numbered by a running count: a row keeps its number when an
    // earlier one is deleted, and the emptied list starts again at 1.
    const int n = line.GetNumOfPoints();
    auto pickPoint = [&](int i) { s.Click(WindowOf(*view, line.GetPoint(((i % n) + n) % n))); };
    pickPoint(k + 15);
    pickPoint(k - 15);
    ASSERT_EQ(page->m_Curves.m_DeletePoints.size(), 3u);
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"Delete-Point <1>", L"Delete-Point <2>", L"Delete-Point <3>"}));
    const std::vector<int> before = page->m_Curves.m_DeletePoints;
    ASSERT_TRUE(s.host->ListInput(L"1024", L"click", 0, &s.error)) << s.error;
    ASSERT_TRUE(s.host->ListInput(L"1024", L"delete", 0, &s.error)) << s.error;
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"Delete-Point <2>", L"Delete-Point <3>"}));
    EXPECT_EQ(page->m_Curves.m_DeletePoints, (std::vector<int>{before[1], before[2]}));
    pickPoint(k + 30);
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"Delete-Point <2>", L"Delete-Point <3>", L"Delete-Point <4>"}));
    // A point picked again leaves with its row; the others keep theirs.
    pickPoint(k - 15);
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"Delete-Point <2>", L"Delete-Point <4>"}));
    ASSERT_TRUE(s.host->ListInput(L"1024", L"command", ID_LIST_CLEAR, &s.error)) << s.error;
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(page->m_Curves.m_DeletePoints.empty());
    pickPoint(k);
    EXPECT_EQ(rows(), std::vector<std::wstring>{L"Delete-Point <1>"});
    // The tool off again: clicks pick curves.
    ASSERT_TRUE(s.host->PagePress(L"1017", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_NONE);
    EXPECT_EQ(page->m_nPickTarget, IDC_CRV_CURVE_LIST);
    EXPECT_TRUE(rows().empty());
}

TEST(CurvePagePicks, TheMenuClosesTheClickedCloudSectionAndApplyKeepsIt)
{
    Session s;
    auto* cloud = s.Add(MakeCylinderCloud(0.3, 0.4, 81, 300));
    ASSERT_TRUE(s.host->RunCommand(L"CurveWizard", &s.error)) << s.error;
    uiCurveSectionPage_c* page = s.Page();
    const auto offered = [&] {
        for (const auto& [id, on] : s.host->PageMenuEntries())
            if (id == 1029)
                return on ? 1 : 0;
        return -1;  // not in the menu at all
    };
    EXPECT_EQ(offered(), 0);

    // Sections across the axis at three heights, from a reference plane
    // taken as direction and as reference point.
    s.Set(L"1002", cloud->GetName());
    s.Set(L"1004", L"1");
    const auto before = s.Names();
    ASSERT_TRUE(s.host->InsertPlaneThroughPoints({0, 0, -0.2, 1, 0, -0.2, 0, 1, -0.2}, &s.error)) << s.error;
    const std::wstring plane = s.NewName(before);
    s.Set(L"1009", plane);
    s.Set(L"1032", plane);
    s.Set(L"1027", L"12");
    s.Set(L"1010", L"200");
    s.Set(L"1011", L"3");
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 3);
    std::vector<const ReBCurve*> untouched;
    for (const auto& c : page->m_Curves.m_Curves)
        untouched.push_back(c.get());
    EXPECT_EQ(offered(), 0);  // no curve selected
    EXPECT_FALSE(s.host->PageMenu(L"Close Curve", &s.error));

    // Click the middle curve where it faces the viewer, seen from the side
    // so that the three sections lie apart in the picture.
    ASSERT_TRUE(s.host->SetViewOrientation(L"right", &s.error)) << s.error;
    ASSERT_TRUE(s.host->FitActiveView(&s.error)) << s.error;
    CDocView* view = s.View();
    ASSERT_NE(view, nullptr);
    int target = -1;
    for (int i = 0; i < 3; ++i)
        if (page->m_Curves.m_SectionNumbers[static_cast<std::size_t>(i)] == 1)
            target = i;
    ASSERT_GE(target, 0);
    const ReBCurve& open = *page->m_Curves.m_Curves[static_cast<std::size_t>(target)];
    ASSERT_GT(open.GetBeginPoint().DistanceToPoint(open.GetEndPoint()), 1e-4);  // a cloud's chain is open
    std::array<double, 3> at{0, 0, 2};
    for (int j = 0; j < 100; ++j) {
        RePoint<double> p;
        open.EvaluatePoint(j / 100.0, p);
        if (const auto w = WindowOf(*view, p); w[2] < at[2])
            at = w;
    }
    s.Click(at);
    ASSERT_EQ(page->m_Curves.m_SelectedCurves, std::vector<int>{target});
    EXPECT_EQ(offered(), 1);
    // Only while the curves take the view's picks.
    page->SetPickTarget(IDC_CRV_DIRECTION);
    EXPECT_EQ(offered(), 0);
    page->SetPickTarget(IDC_CRV_CURVE_LIST);

    // A pending refit at another smoothness gives way to the close, fitted
    // at the curve's own smoothness, which the box shows again.
    s.Set(L"1014", L"25");
    ASSERT_EQ(page->m_Curves.m_eEditMode, CEM_REFIT);
    ASSERT_TRUE(s.host->PageMenu(L"Close Curve", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_CLOSE);
    EXPECT_EQ(page->m_Curves.m_nSliderPosition, 10);
    EXPECT_EQ(page->GetShownSmoothness(), 10.0);
    ASSERT_EQ(page->m_Curves.m_PreviewCurves.size(), 1u);

    // Apply: the curve is replaced by a closed one round the same circle;
    // the others stay as they were.
    ASSERT_TRUE(s.host->PagePress(L"1025", &s.error)) << s.error;
    ASSERT_EQ(page->m_Curves.GetCurveCount(), 3);
    const ReBCurve& closed = *page->m_Curves.m_Curves[static_cast<std::size_t>(target)];
    RePoint<double> begin, end;
    double t0 = 0, t1 = 1;
    ASSERT_TRUE(closed.GetParameterRange(t0, t1));
    ASSERT_TRUE(closed.EvaluatePoint(t0, begin));
    ASSERT_TRUE(closed.EvaluatePoint(t1, end));
    EXPECT_LT(begin.DistanceToPoint(end), 1e-9);
    double worst = 0;
    for (int j = 0; j <= 400; ++j) {
        RePoint<double> p;
        ASSERT_TRUE(closed.EvaluatePoint(t0 + (t1 - t0) * j / 400.0, p));
        worst = std::max(worst, std::abs(std::hypot(p[0], p[1]) - 0.3));
        EXPECT_NEAR(p[2], -0.2 + 0.2 * page->m_Curves.m_SectionNumbers[static_cast<std::size_t>(target)], 0.006);
    }
    EXPECT_LE(worst, page->m_Curves.GetFitTolerance() + 0.001);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(i == target ||
                    page->m_Curves.m_Curves[static_cast<std::size_t>(i)].get() == untouched[static_cast<std::size_t>(i)])
            << i;
}

// The edit tools are four picture buttons under their label, each with its
// own picture; the active tool shows pressed, a second press or a refused
// press leaves them all up.
TEST(CurvePagePicks, EditToolsShowTheirPicturesAndWhichIsActive)
{
    Session s;
    ReMesh* sphere = nullptr;
    uiCurveSectionPage_c* page = OpenOnSphereSections(s, sphere);
    ASSERT_NE(page, nullptr);
    const auto control = [&](long id) {
        for (const kestora::PageControlInfo& c : s.host->OpenPageControls())
            if (c.id == id)
                return c;
        ADD_FAILURE() << "no control " << id;
        return kestora::PageControlInfo{};
    };
    const kestora::PageControlInfo label = control(1026);
    EXPECT_EQ(label.kind, L"label");
    EXPECT_EQ(label.caption, L"Edit tools");
    const wchar_t* const pictures[4] = {L"AddPoint.bmp", L"DeletePoint.bmp", L"BreakCurve.bmp", L"TrimCurve.bmp"};
    for (long id = 1016; id <= 1019; ++id) {
        const kestora::PageControlInfo c = control(id);
        EXPECT_EQ(c.kind, L"bitmap button") << id;
        const std::wstring& bitmap = c.bitmap;
        const std::wstring want = pictures[id - 1016];
        EXPECT_TRUE(bitmap.size() >= want.size() && bitmap.compare(bitmap.size() - want.size(), want.size(), want) == 0)
            << id;
        EXPECT_EQ(c.value, L"0") << id;
    }

    // The pressed states follow the tools.
    const auto pressed = [&] {
        std::wstring states;
        for (long id = 1016; id <= 1019; ++id)
            states += control(id).value;
        return states;
    };
    // No curve selected: the tool is refused and its button goes back up.
    ASSERT_TRUE(s.host->PagePress(L"1017", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_NONE);
    EXPECT_EQ(pressed(), L"0000");
    ASSERT_TRUE(s.host->ListInput(L"1023", L"click", 1, &s.error)) << s.error;
    ASSERT_EQ(page->m_Curves.m_SelectedCurves, std::vector<int>{1});
    ASSERT_TRUE(s.host->PagePress(L"1017", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_DELETEPOINT);
    EXPECT_EQ(pressed(), L"0100");
    ASSERT_TRUE(s.host->PagePress(L"1019", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_TRIM);
    EXPECT_EQ(pressed(), L"0001");
    ASSERT_TRUE(s.host->PagePress(L"1018", &s.error)) << s.error;
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_BREAK);
    EXPECT_EQ(pressed(), L"0010");
    ASSERT_TRUE(s.host->PagePress(L"1018", &s.error)) << s.error;  // the tool off again
    EXPECT_EQ(page->m_Curves.m_eEditMode, CEM_NONE);
    EXPECT_EQ(pressed(), L"0000");
}
