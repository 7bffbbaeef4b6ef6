// The curve page's curve lists: creation with names and section numbers,
// and the add, delete, break, trim and close edits, checked against the
// polylines they were made from.
#include "curve/CurvePageCurves.h"
#include "kernel/algo/CurvePieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// Points on a circle of radius r in z = h from angle a0 to a1.
std::unique_ptr<ReScanLine> Arc(double r, double h, double a0, double a1, int n)
{
    auto l = std::make_unique<ReScanLine>();
    for (int i = 0; i < n; ++i) {
        const double a = a0 + (a1 - a0) * i / (n - 1);
        l->AddPoint(RePoint<double>(r * std::cos(a), r * std::sin(a), h));
    }
    return l;
}

double MaxDistance(const ReBCurve& c, const ReScanLine& l)
{
    double worst = 0;
    for (int i = 0; i < l.GetNumOfPoints(); ++i)
        worst = std::max(worst, ClosestPointOnCurve(c, l.GetPoint(i), 2048).dDistance);
    return worst;
}

CurvePageCurves SectionCurves(int count)
{
    CurvePageCurves page;
    page.m_eSourceMode = CSM_SECTION;
    std::vector<std::unique_ptr<ReScanLine>> lines;
    std::vector<int> planes;
    for (int i = 0; i < count; ++i) {
        lines.push_back(Arc(5.0 + i, i, 0.0, 1.5 * kPi, 40));
        planes.push_back(10 + i);
    }
    page.CreateCurves(std::move(lines), planes);
    return page;
}

}  // namespace

TEST(CurvePageCurves, CreationNamesFitsAndKeepsSectionNumbersInStep)
{
    CurvePageCurves page;
    page.m_eSourceMode = CSM_SECTION;
    std::vector<std::unique_ptr<ReScanLine>> lines;
    lines.push_back(Arc(5, 0, 0, kPi, 30));
    lines.push_back(std::make_unique<ReScanLine>());  // nothing to fit
    lines.back()->AddPoint(RePoint<double>(1, 1, 1));
    lines.push_back(Arc(7, 2, 0, 1.2 * kPi, 30));
    ASSERT_EQ(page.CreateCurves(std::move(lines), {0, 1, 2}), 2);
    ASSERT_EQ(page.GetCurveCount(), 2);
    EXPECT_EQ(page.GetCurveName(0), L"Section Curve <1>");
    EXPECT_EQ(page.GetCurveName(1), L"Section Curve <2>");
    EXPECT_EQ(page.m_SectionNumbers, (std::vector<int>{0, 2}));
    EXPECT_EQ(page.m_Smoothness, (std::vector<int>{10, 10}));
    EXPECT_EQ(page.m_Edited, (std::vector<int>{1, 1}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(MaxDistance(*page.m_Curves[static_cast<std::size_t>(i)], *page.m_DiscreteCurves[static_cast<std::size_t>(i)]),
                  page.GetFitTolerance() * 1.001);
        // An open polyline keeps its ends.
        EXPECT_LT(page.m_Curves[static_cast<std::size_t>(i)]->GetBeginPoint().DistanceToPoint(
                      page.m_DiscreteCurves[static_cast<std::size_t>(i)]->GetPoint(0)),
                  1e-9);
    }
    struct Slider {
        int position;
        double tolerance;
    };
    for (const Slider& s : {Slider{1, 0.0005}, Slider{10, 0.005}, Slider{40, 0.02}}) {
        page.m_nSliderPosition = s.position;
        EXPECT_DOUBLE_EQ(page.GetFitTolerance(), s.tolerance);
    }
    page.m_eSourceMode = CSM_BOUNDARY;
    page.ClearCurves();
    std::vector<std::unique_ptr<ReScanLine>> more;
    more.push_back(Arc(3, 0, 0, 1, 10));
    page.CreateCurves(std::move(more));
    EXPECT_EQ(page.GetCurveName(0), L"Boundary Curve <1>");
    EXPECT_TRUE(page.m_SectionNumbers.empty());
}

TEST(CurvePageCurves, AddAndDeletePointsReshapeTheCurveThroughThePolyline)
{
    CurvePageCurves page = SectionCurves(1);
    page.SelectCurves({0});
    page.SetEditMode(CEM_ADDPOINT);
    // A point pulled outward near the arc's middle.
    const RePoint<double> extra(5.4 * std::cos(0.74 * kPi), 5.4 * std::sin(0.74 * kPi), 0);
    page.m_AddedPoints.push_back(extra);
    page.ApplyCurveEdit();
    ASSERT_EQ(page.m_PreviewCurves.size(), 1u);
    EXPECT_FALSE(page.m_Curves[0]->IsShown());  // the preview stands in for it
    EXPECT_LE(ClosestPointOnCurve(*page.m_PreviewCurves[0], extra).dDistance, page.GetFitTolerance() * 1.001);
    ASSERT_EQ(page.ApplyPendingEdit(), 1);
    const ReScanLine& line = *page.m_DiscreteCurves[0];
    ASSERT_EQ(line.GetNumOfPoints(), 41);
    int at = -1;
    for (int i = 0; i < line.GetNumOfPoints(); ++i)
        if (ArePointsEqual(line.GetPoint(i), extra))
            at = i;
    // Inserted after its nearest point: between the two arc points around it.
    const double angle = std::atan2(line.GetPoint(at - 1)[1], line.GetPoint(at - 1)[0]);
    EXPECT_LT(std::abs(angle - 0.74 * kPi), 1.5 * kPi / 39);
    EXPECT_TRUE(page.m_Curves[0]->IsShown());
    EXPECT_EQ(page.GetCurveName(0), L"Section Curve <1>");

    // Deleting that point again brings the curve back onto the circle.
    page.SetEditMode(CEM_DELETEPOINT);
    page.m_DeletePoints.push_back(at);
    page.ApplyCurveEdit();
    ASSERT_EQ(page.m_PreviewCurves.size(), 1u);
    EXPECT_GT(ClosestPointOnCurve(*page.m_PreviewCurves[0], extra).dDistance, 0.3);
    page.ApplyPendingEdit();
    EXPECT_EQ(page.m_DiscreteCurves[0]->GetNumOfPoints(), 40);

    // Deleting all but one point fits nothing: applying removes the curve
    // with all its entries.
    page.SetEditMode(CEM_DELETEPOINT);
    for (int i = 1; i < 40; ++i)
        page.m_DeletePoints.push_back(i);
    page.ApplyCurveEdit();
    EXPECT_TRUE(page.m_PreviewCurves.empty());
    EXPECT_EQ(page.m_nPreviewFailed, 1);
    page.ApplyPendingEdit();
    EXPECT_EQ(page.GetCurveCount(), 0);
    EXPECT_TRUE(page.m_DiscreteCurves.empty());
    EXPECT_TRUE(page.m_SectionNumbers.empty());
    EXPECT_TRUE(page.m_Smoothness.empty());
}

TEST(CurvePageCurves, BreakingTheThirdOfFiveKeepsEveryListInStep)
{
    CurvePageCurves page = SectionCurves(5);
    ASSERT_EQ(page.GetCurveCount(), 5);
    page.m_Smoothness = {1, 2, 3, 4, 5};
    page.SelectCurves({2});
    page.SetEditMode(CEM_BREAK);
    page.m_BreakPoints = {12, 5, 12, 99};  // repeats and an index beyond the curve are ignored
    page.ApplyCurveEdit();
    ASSERT_EQ(page.m_PreviewCurves.size(), 3u);
    const ReScanLine original = *page.m_DiscreteCurves[2];
    // Three pieces sharing points 5 and 12.
    EXPECT_EQ(page.m_PreviewDiscreteCurves[0]->GetNumOfPoints(), 6);
    EXPECT_EQ(page.m_PreviewDiscreteCurves[1]->GetNumOfPoints(), 8);
    EXPECT_EQ(page.m_PreviewDiscreteCurves[2]->GetNumOfPoints(), 28);
    EXPECT_TRUE(page.m_PreviewDiscreteCurves[1]->GetPoint(0) == original.GetPoint(5));
    EXPECT_TRUE(page.m_PreviewDiscreteCurves[2]->GetPoint(0) == original.GetPoint(12));
    ASSERT_EQ(page.ApplyPendingEdit(), 1);
    ASSERT_EQ(page.GetCurveCount(), 7);
    EXPECT_EQ(page.m_SectionNumbers, (std::vector<int>{10, 11, 13, 14, 12, 12, 12}));
    EXPECT_EQ(page.m_Smoothness, (std::vector<int>{1, 2, 4, 5, 3, 3, 3}));
    EXPECT_EQ(page.m_Edited.size(), 7u);
    EXPECT_EQ(page.m_DeviationState.size(), 7u);
    EXPECT_EQ(page.GetCurveName(3), L"Section Curve <5>");
    EXPECT_EQ(page.GetCurveName(4), L"Section Curve <6>");
    EXPECT_EQ(page.GetCurveName(6), L"Section Curve <8>");
    EXPECT_TRUE(page.m_DiscreteCurves[2]->GetPoint(0) == RePoint<double>(8, 0, 3));
    for (int i = 4; i < 7; ++i)
        EXPECT_LE(MaxDistance(*page.m_Curves[static_cast<std::size_t>(i)], *page.m_DiscreteCurves[static_cast<std::size_t>(i)]),
                  page.GetFitTolerance() * 1.001);
}

TEST(CurvePageCurves, BreakWithTangentsJoinsPiecesSmoothly)
{
    for (int option : {0, 1, 2}) {
        CurvePageCurves page = SectionCurves(1);
        page.m_nBreakOption = option;
        page.SelectCurves({0});
        page.SetEditMode(CEM_BREAK);
        page.m_BreakPoints = {20};
        page.ApplyCurveEdit();
        ASSERT_EQ(page.m_PreviewCurves.size(), 2u) << option;
        std::vector<ReVector<double>> a, b;
        page.m_PreviewCurves[0]->EvaluateDerivatives(1.0, 2, a);
        page.m_PreviewCurves[1]->EvaluateDerivatives(0.0, 2, b);
        EXPECT_LT((a[0] - b[0]).Length(), 1e-9);  // both pass through point 20
        const double angle = std::acos(std::clamp(a[1].Normalized().Dot(b[1].Normalized()), -1.0, 1.0));
        if (option > 0) {
            EXPECT_LT(angle, 1e-6) << option;
        }
    }
    // A closed curve with one break point gives one piece from that point round to it.
    CurvePageCurves page;
    page.m_eSourceMode = CSM_BOUNDARY;
    std::vector<std::unique_ptr<ReScanLine>> lines;
    lines.push_back(Arc(4, 0, 0, 2 * kPi * 39 / 40, 40));
    lines.back()->MakeClosed();
    ASSERT_EQ(page.CreateCurves(std::move(lines)), 1);
    page.SelectCurves({0});
    page.SetEditMode(CEM_BREAK);
    page.m_BreakPoints = {10};
    page.ApplyCurveEdit();
    ASSERT_EQ(page.m_PreviewCurves.size(), 1u);
    const ReScanLine& piece = *page.m_PreviewDiscreteCurves[0];
    EXPECT_EQ(piece.GetNumOfPoints(), 41);
    EXPECT_TRUE(piece.GetPoint(0) == piece.GetPoint(40));
    page.ApplyPendingEdit();
    EXPECT_EQ(page.GetCurveName(0), L"Boundary Curve <2>");
}

TEST(CurvePageCurves, CloseAndTrim)
{
    CurvePageCurves page = SectionCurves(1);
    page.SelectCurves({0});
    page.SetEditMode(CEM_CLOSE);
    page.ApplyCurveEdit();
    ASSERT_EQ(page.m_PreviewCurves.size(), 1u);
    EXPECT_TRUE(page.m_PreviewCurves[0]->IsClosed());
    page.ApplyPendingEdit();
    EXPECT_TRUE(page.m_DiscreteCurves[0]->IsClosed());
    EXPECT_TRUE(page.m_Curves[0]->IsClosed());

    // Trim the end of an open arc back to about its middle.
    CurvePageCurves trim = SectionCurves(1);
    trim.SelectCurves({0});
    trim.SetEditMode(CEM_TRIM);
    const double cut = 0.75 * kPi;  // on the arc from 0 to 1.5 pi
    ASSERT_TRUE(trim.TrimSelectedCurve(1, RePoint<double>(6 * std::cos(cut), 6 * std::sin(cut), 0.5)));
    ASSERT_EQ(trim.m_PreviewCurves.size(), 1u);
    const RePoint<double> E = trim.m_PreviewCurves[0]->GetEndPoint();
    EXPECT_NEAR(std::atan2(E[1], E[0]), cut, 1e-3);
    EXPECT_TRUE(trim.m_PreviewCurves[0]->GetBeginPoint().DistanceToPoint(RePoint<double>(5, 0, 0)) < 1e-9);
    trim.ApplyPendingEdit();
    const ReScanLine& l = *trim.m_DiscreteCurves[0];
    EXPECT_TRUE(ArePointsEqual(l.GetPoint(l.GetNumOfPoints() - 1), E));
    for (int i = 0; i + 1 < l.GetNumOfPoints(); ++i)
        EXPECT_LT(std::atan2(l.GetPoint(i)[1], l.GetPoint(i)[0]), cut + 1e-9);
    EXPECT_EQ(l.GetNumOfPoints(), 21);  // points 0 .. 19 of 40 lie before the cut, then E

    // A trim point before the first point cuts nothing: the whole curve,
    // every discrete point kept, the cut point (the start) first.
    CurvePageCurves start = SectionCurves(1);
    start.SelectCurves({0});
    start.SetEditMode(CEM_TRIM);
    ASSERT_TRUE(start.TrimSelectedCurve(0, RePoint<double>(5, -3, 0)));
    EXPECT_LT(start.m_PreviewCurves[0]->GetBeginPoint().DistanceToPoint(RePoint<double>(5, 0, 0)), 1e-9);
    start.ApplyPendingEdit();
    EXPECT_EQ(start.m_DiscreteCurves[0]->GetNumOfPoints(), 40);
    EXPECT_TRUE(ArePointsEqual(start.m_DiscreteCurves[0]->GetPoint(0), RePoint<double>(5, 0, 0)));
}

// --- commit into the host ----------------------------------------------------

#include "curve/CurveCommit.h"
#include "features/TalvexServices.h"
#include "kestora/host.h"

#include <platform/atl.h>

namespace {

IKestoraApp* g_app = nullptr;
std::vector<unsigned> g_told;

// The spline segments of the sketch being edited, as the host reads them
// back: a point of each segment's curve at every parameter of `params`.
std::vector<std::vector<RePoint<double>>> HostSegmentPoints(IKestoraSketch* sketch, int samples)
{
    std::vector<std::vector<RePoint<double>>> out;
    CComQIPtr<IKestoraSketchView> view(sketch);
    if (!view)
        return out;
    CComVariant list;
    view->ListSegments(&list);
    if (!(list.vt & VT_ARRAY) || !list.parray)
        return out;
    const LONG n = static_cast<LONG>(list.parray->rgsabound[0].cElements);
    for (LONG i = 0; i < n; ++i) {
        IUnknown* item = nullptr;
        SafeArrayGetElement(list.parray, &i, &item);
        CComQIPtr<IKestoraSketchSegment> segment(item);
        if (item)
            item->Release();
        long kind = -1;
        segment->QuerySegmentKind(&kind);
        CComPtr<IKestoraCurve> curve;
        segment->QueryCurve(&curve);
        std::vector<RePoint<double>> pts;
        VARIANT_BOOL spline = VARIANT_FALSE;
        if (kind == 3 && curve && curve->IsSplineCurve(&spline) == S_OK && spline) {
            CComVariant ends;
            curve->QueryEndParams(&ends);
            double* e = nullptr;
            SafeArrayAccessData(ends.parray, reinterpret_cast<void**>(&e));
            const double t0 = e[0], t1 = e[1];
            SafeArrayUnaccessData(ends.parray);
            for (int k = 0; k <= samples; ++k) {
                CComVariant values;
                curve->Evaluate(t0 + (t1 - t0) * k / samples, &values);
                double* v = nullptr;
                SafeArrayAccessData(values.parray, reinterpret_cast<void**>(&v));
                pts.emplace_back(v[0], v[1], v[2]);
                SafeArrayUnaccessData(values.parray);
            }
        }
        out.push_back(std::move(pts));
    }
    return out;
}

}  // namespace

TEST(CurveCommit, CurvesBecomeOneSketchOfSplinesTheHostReadsBack)
{
    kestora::Host host;
    std::string error;
    ASSERT_TRUE(host.NewPart(&error)) << error;
    g_app = host.Application();
    struct TestServices : TalvexServices {
        IKestoraApp* Application() override { return g_app; }
        std::wstring LoadText(unsigned id) override { return L"text " + std::to_wstring(id); }
        void TellUser(unsigned id) override { g_told.push_back(id); }
    } services;
    g_told.clear();
    // The services are the test's own: put back the ones before it however it ends.
    struct Restore {
        TalvexServices* previous;
        ~Restore() { SetServices(previous); }
    } restore{SetServices(&services)};

    // Three section curves, one of them closed, and a pending refit that
    // the commit applies first.
    CurvePageCurves page = SectionCurves(3);
    page.SelectCurves({1});
    page.SetEditMode(CEM_CLOSE);
    page.ApplyCurveEdit();
    ASSERT_EQ(page.m_PreviewCurves.size(), 1u);
    ASSERT_EQ(CommitCurves(page, g_app), 1);
    EXPECT_TRUE(page.m_PreviewCurves.empty());
    EXPECT_TRUE(page.m_Curves[1]->IsClosed());
    EXPECT_TRUE(g_told.empty());

    // The rebuild ended the sketch: one sketch feature of the part with
    // three segments.
    std::wstring sketchName;
    for (const auto& shape : host.Shapes())
        if (shape.kind == L"3DSketch") {
            EXPECT_TRUE(sketchName.empty());
            sketchName = shape.name;
            EXPECT_EQ(shape.segments, 3);
        }
    CComPtr<IKestoraSketch> sketch;
    sketch.Attach(host.FeatureSketch(sketchName));
    ASSERT_TRUE(sketch);
    const auto segments = HostSegmentPoints(sketch, 50);
    ASSERT_EQ(segments.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        ASSERT_EQ(segments[s].size(), 51u) << s;
        // Every point the host evaluates lies on the page's curve.
        for (const auto& p : segments[s])
            EXPECT_LT(ClosestPointOnCurve(*page.m_Curves[s], p, 2048).dDistance, 1e-6) << s;
        // And the ends match: the closed one comes back closed.
        EXPECT_LT(segments[s].front().DistanceToPoint(page.m_Curves[s]->GetBeginPoint()), 1e-6);
        EXPECT_LT(segments[s].back().DistanceToPoint(page.m_Curves[s]->GetEndPoint()), 1e-6);
    }
    EXPECT_LT(segments[1].front().DistanceToPoint(segments[1].back()), 1e-6);

    // Nothing to commit: no sketch, no message, done.
    CurvePageCurves empty;
    EXPECT_EQ(CommitCurves(empty, g_app), 1);
    EXPECT_TRUE(g_told.empty());
    // No host: the user is told.
    EXPECT_EQ(CommitCurves(page, nullptr), 0);
    EXPECT_EQ(g_told, (std::vector<unsigned>{914u}));
}
