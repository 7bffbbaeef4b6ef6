// The deviation page through the Kestora stand-in: opened by its command,
// meshes picked in its boxes, computed, drawn and reported.
#include "tests/support/AddinHarness.h"
#include "tests/support/ChosenFile.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "colorlabel/TalvexColorLabelApi.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kestora/offscreen.h"
#include "view/uiDisplayCache.h"

#include <platform/dll.h>
#include <platform/shell.h>
#include <platform/text.h>
#include <platform/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("devpage", true));

constexpr int kWidth = 400, kHeight = 300;

// A grid of n x n quads over [-0.05, 0.05]^2 (metres) at height z(x, y).
ReMesh* MakeField(int n, double (*z)(double, double))
{
    auto* m = new ReMesh;
    m->SetVertexArraySize((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -0.05 + 0.1 * i / n, y = -0.05 + 0.1 * j / n;
            ReVertex v(float(x), float(y), float(z(x, y)));
            v.m_nID = j * (n + 1) + i;
            m->SetVertexAt(v.m_nID, v);
        }
    m->SetFaceArraySize(2 * n * n);
    int f = 0;
    const auto id = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (const auto& c : {std::array<int, 3>{id(i, j), id(i + 1, j), id(i + 1, j + 1)},
                                  std::array<int, 3>{id(i, j), id(i + 1, j + 1), id(i, j + 1)}}) {
                ReTriangle t;
                t.m_nID = f;
                t.SetThreeVerticesID(c[0], c[1], c[2]);
                m->SetFaceAt(f++, t);
            }
    m->ReCalculateFaceNormal();
    m->CalculateEdgesFromFacesAndVertices();
    m->SetShown(1);
    m->CalculateBox();
    return m;
}

double Flat(double, double)
{
    return 0.0;
}
// Up to +-3 mm: a slope along x.
double Slope(double x, double)
{
    return 0.06 * x;
}

struct Session {
    std::unique_ptr<kestora::Host> host = StartHost();
    CKestoraPart* part = nullptr;
    ReMesh* ref = nullptr;
    ReMesh* target = nullptr;

    Session()
    {
        std::string error;
        EXPECT_TRUE(host->NewPart(&error)) << error;
        host->ActiveDocument()->HideReferencePlanes();
        part = ActivePart(*host);
        ref = MakeField(40, Flat);
        target = MakeField(30, Slope);
        for (ReMesh* m : {ref, target}) {
            part->m_ScanModel.AddEntityIntoModel(m, L"", L"", 0, 1);
            part->m_FeatureManager.AddEntityFeature(m, nullptr, 0);
        }
    }
    ~Session()
    {
        std::string error;
        host->Close(&error);
    }
    uiDeviationAnalysisPage_c* Page() const
    {
        return static_cast<uiDeviationAnalysisPage_c*>(
            static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pDeviationPage));
    }
    void Open()
    {
        std::string error;
        ASSERT_TRUE(host->RunCommand(L"DevAnalysis", &error)) << error;
        ASSERT_TRUE(host->HasOpenPage());
        ASSERT_NE(Page(), nullptr);
        ASSERT_TRUE(host->PageSet(L"860203", L"1", &error)) << error;
        EXPECT_EQ(Page()->m_bMeshMode, 1);
    }
};

// The colour-label server registered for one test: the tests of a program
// share its registry, so the server is taken out of it again (the library's
// DllUnregisterServer) when the test ends, and the tests after it draw the
// view's own legend strip.
class ColorLabelServer {
public:
    ColorLabelServer(kestora::Host& host, std::string& error) : m_bRegistered(host.RegisterServer(kLibrary, &error)) {}
    ColorLabelServer(const ColorLabelServer&) = delete;
    ColorLabelServer& operator=(const ColorLabelServer&) = delete;
    ~ColorLabelServer()
    {
        if (!m_bRegistered)
            return;
        if (HMODULE module = LoadLibraryW(kLibrary.wstring().c_str())) {
            if (auto unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer")))
                unregister();
            FreeLibrary(module);
        }
    }
    explicit operator bool() const { return m_bRegistered; }

private:
    inline static const std::filesystem::path kLibrary = std::filesystem::path(OMBRIX_BIN_DIR) / "TalvexColorLabel.so";
    bool m_bRegistered;
};

}  // namespace

TEST(DeviationPage, MeshToMeshColoursTheTargetAndReports)
{
    Session s;
    s.Open();
    std::string error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    // The reference cannot be compared with itself.
    EXPECT_FALSE(s.host->PageSet(L"860204", s.ref->GetName(), &error));
    ASSERT_TRUE(s.host->PageSet(L"860204", s.target->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;

    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_EQ(page->m_vecTargetDeviations.size(), 1u);
    const auto& dev = page->m_vecTargetDeviations[0];
    ASSERT_EQ(int(dev.size()), s.target->GetNumOfVertices());
    // The reference is the plane z = 0 facing +z: every deviation is the height.
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v)
        ASSERT_NEAR(dev[std::size_t(v)], s.target->GetVertexAt(v).Z(), 1e-7) << v;
    EXPECT_NEAR(page->m_Callout.dMax, 0.003, 1e-7);
    EXPECT_NEAR(page->m_Callout.dMin, -0.003, 1e-7);
    EXPECT_EQ(page->m_Legend.top, L"+3.00 mm");
    EXPECT_EQ(page->m_Legend.bottom, L"-3.00 mm");
    // Each vertex wears the colour of its band.
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v) {
        const int band = page->m_vecNodeBands[0][std::size_t(v)];
        ASSERT_EQ(band, page->m_Range.GetColorBand(dev[std::size_t(v)], page->m_Range.PositiveStep(),
                                                    page->m_Range.NegativeStep()));
        ASSERT_EQ(s.target->GetVertexAt(v).GetColor().GetRed(), s_DeviationColors[band].GetRed());
    }
    EXPECT_FALSE(s.ref->IsShown());  // hidden while the target shows the map
    // The page states the figures: the extremes are the slope's ends, the
    // average and the spread those of the target's heights.
    {
        double sum = 0, squares = 0;
        const int n = s.target->GetNumOfVertices();
        for (int v = 0; v < n; ++v)
            sum += s.target->GetVertexAt(v).Z();
        const double mean = sum / n;
        for (int v = 0; v < n; ++v)
            squares += (s.target->GetVertexAt(v).Z() - mean) * (s.target->GetVertexAt(v).Z() - mean);
        char figures[160];
        std::snprintf(figures, sizeof figures,
                      "Maximum 3.0000 mm, minimum -3.0000 mm, average %.4f mm, standard deviation %.4f mm.",
                      mean / 0.001, std::sqrt(squares / n) / 0.001);
        const std::string message = ToUtf8(s.host->OpenPageMessage());
        EXPECT_EQ(message.rfind(figures, 0), 0u) << message;
        EXPECT_EQ(message.substr(message.size() - 4), ": 0.") << message;  // every vertex measured
    }

    // The picture looking down the z axis: red where the target rises, blue where it sinks.
    s.part->m_FeatureManager.UpdateModelBox(0);
    ASSERT_TRUE(s.host->SetViewOrientation(L"front", &error)) << error;
    ASSERT_TRUE(s.host->FitActiveView(&error)) << error;
    std::vector<std::uint8_t> image;
    // Closer than the fit: the map fills the picture.
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    ASSERT_TRUE(s.host->ZoomActiveView(1.6, &error)) << error;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    if (const char* dump = std::getenv("DEVIATION_PNG"))
        kestora::WritePng(dump, kWidth, kHeight, image, nullptr);
    // Warm colours where the target rises (x > 0, right), cold where it sinks.
    int warmRight = 0, coldLeft = 0, wrongSide = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t p = (std::size_t(y) * kWidth + x) * 4;
            const int r = image[p], b = image[p + 2];
            const bool warm = r > b + 100, cold = b > r + 100;
            if (x > kWidth / 2 + 10) {
                warmRight += warm;
                wrongSide += cold && x < kWidth - 120;  // the legend strip lies beyond
            } else if (x < kWidth / 2 - 10) {
                coldLeft += cold;
                wrongSide += warm;
            }
        }
    EXPECT_GT(warmRight, kWidth * kHeight / 4);
    EXPECT_GT(coldLeft, kWidth * kHeight / 4);
    EXPECT_EQ(wrongSide, 0);
    // The statistics callout at the top left, in millimetres.
    ASSERT_EQ(page->m_vecCalloutRows.size(), 4u);
    EXPECT_EQ(page->m_vecCalloutRows[0], L"Maximum: 3.0000 mm");
    EXPECT_EQ(page->m_vecCalloutRows[1], L"Minimum: -3.0000 mm");
    char average[64];
    std::snprintf(average, sizeof average, "Average: %.4f mm", page->m_Stats.dAverage / 0.001);
    EXPECT_EQ(page->m_vecCalloutRows[2], std::wstring(average, average + std::strlen(average)));
    int box = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::size_t p = (std::size_t(y) * kWidth + x) * 4;
            box += image[p] == 255 && image[p + 1] == 255 && image[p + 2] == 225;
        }
    EXPECT_GT(box, 2000);
    // The legend strip: its top band (the largest deviation) at the right edge.
    const std::uint32_t topColour = page->m_Legend.colors.at(0);
    int strip = 0;
    for (int y = 0; y < kHeight; ++y) {
        const std::size_t p = (std::size_t(y) * kWidth + (kWidth - 102)) * 4;
        strip += std::abs(image[p] - int(topColour & 0xFF)) < 8 && std::abs(image[p + 1] - int((topColour >> 8) & 0xFF)) < 8 &&
                 std::abs(image[p + 2] - int((topColour >> 16) & 0xFF)) < 8;
    }
    EXPECT_GE(strip, 3);

    // The probe: the mouse over the middle of the mesh finds a vertex; the
    // next frame labels it with its deviation in millimetres.
    ASSERT_TRUE(s.host->ViewMove(kWidth / 2, kHeight / 2, &error)) << error;
    ASSERT_GE(page->m_nProbeIndex, 0);
    ASSERT_EQ(page->m_nProbeMesh, 0);
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.4fmm", dev[std::size_t(page->m_nProbeIndex)] / 0.001);
    EXPECT_EQ(page->m_strProbeLabel, std::wstring(expected, expected + std::strlen(expected)));
    // Far from every vertex the probe lets go.
    ASSERT_TRUE(s.host->ZoomActiveView(0.25, &error)) << error;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    ASSERT_TRUE(s.host->ViewMove(3, 3, &error)) << error;
    EXPECT_EQ(page->m_nProbeIndex, -1);

    // A narrower upper bound recolours without measuring again.
    ASSERT_TRUE(s.host->PageSet(L"860228", L"1", &error)) << error;  // 1 mm, typed in the document's unit
    int above = 0;
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v)
        above += page->m_vecNodeBands[0][std::size_t(v)] == DB_ABOVE_MAX;
    EXPECT_GT(above, 0);

    // The report where the user chose.
    const auto dir = TempDir("devpage");
    const auto path = dir / "report.html";
    {
        const test_support::ChosenFile chosen(path);
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    const std::string html = test_support::ReadText(path);
    EXPECT_EQ(html.rfind("<Head><Title>Mesh to Mesh Diagnostic Report</Title></Head>", 0), 0u);
    EXPECT_NE(html.find("Unit: mm"), std::string::npos);

    // Places no report can be written to are named to the user: a missing
    // folder, names of no report kind.
    for (const auto& place : {dir / "missing" / "r.txt", dir / "report.TXT", dir / "report.htm"}) {
        SCOPED_TRACE(place.string());
        page->m_strMessage.clear();
        {
            const test_support::ChosenFile chosen(place);
            ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
        }
        EXPECT_EQ(page->m_strMessage, L"The report could not be written: " + place.wstring());
        EXPECT_FALSE(std::filesystem::exists(place));
    }

    // Closing the page gives the target its colours and the reference its display back.
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
    EXPECT_TRUE(s.ref->IsShown());
    EXPECT_EQ(s.target->GetVertexAt(0).GetColor().GetRed(), RePointDefaultColor().GetRed());
}

TEST(DeviationPage, ComputeShowsProgressAndCancelLeavesTheTargetUnmeasured)
{
    Session s;
    s.Open();
    std::string error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860204", s.target->GetName(), &error)) << error;
    const ReColor before = s.target->GetVertexAt(7).GetColor();
    // The user presses Cancel as the bar first moves.
    std::vector<kestora::ProgressEvent> events;
    s.host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    s.host->SetProgressListener(nullptr);
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(kestora::ProgressEvent::Started, events.front().kind);
    EXPECT_EQ(ResString(kIdsDevProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    EXPECT_EQ(0, page->m_bHasResult);
    EXPECT_TRUE(page->m_vecTargetDeviations.empty());
    EXPECT_TRUE(s.ref->IsShown());
    EXPECT_EQ(before.GetRed(), s.target->GetVertexAt(7).GetColor().GetRed());
    EXPECT_EQ(before.GetBlue(), s.target->GetVertexAt(7).GetColor().GetBlue());
    EXPECT_TRUE(s.host->Messages().empty());
    // The Cancel was taken: the next Compute measures every vertex.
    EXPECT_EQ(0, g_bCancelProgress.load());
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(1u, page->m_vecTargetDeviations.size());
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v)
        ASSERT_NEAR(page->m_vecTargetDeviations[0][std::size_t(v)], s.target->GetVertexAt(v).Z(), 1e-7) << v;
}

TEST(DeviationPage, ComputeRefusesMissingInputs)
{
    Session s;
    s.Open();
    std::string error;
    uiDeviationAnalysisPage_c* page = s.Page();
    EXPECT_FALSE(page->ComputeMeshToMesh());  // no reference
    EXPECT_FALSE(page->m_strMessage.empty());
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    EXPECT_FALSE(page->ComputeMeshToMesh());  // no target
    EXPECT_TRUE(page->m_vecNodeBands.empty());
    // Surface mode without faces: a message, nothing computed, no colours.
    ASSERT_TRUE(s.host->PageSet(L"860221", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    EXPECT_FALSE(page->ComputeSurfaceToMesh());
    EXPECT_EQ(page->m_strMessage, L"Select the faces to compare with the reference mesh.");
    EXPECT_TRUE(page->m_vecTargetDeviations.empty());
    EXPECT_FALSE(IsMeshVertexColoured(s.ref));
    EXPECT_TRUE(s.target->IsShown());
}

namespace {

// A closed tube of radius r about the z axis from z = -h to h, `segs`
// facets round.
ReMesh* MakeTube(double r, double h, int segs, int rows)
{
    auto* m = new ReMesh;
    const double pi = 3.14159265358979323846;
    m->SetVertexArraySize(segs * (rows + 1));
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < segs; ++i) {
            ReVertex v(float(r * std::cos(2 * pi * i / segs)), float(r * std::sin(2 * pi * i / segs)),
                       float(-h + 2 * h * j / rows));
            v.m_nID = j * segs + i;
            m->SetVertexAt(v.m_nID, v);
        }
    m->SetFaceArraySize(2 * segs * rows);
    int f = 0;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < segs; ++i) {
            const int a = j * segs + i, b = j * segs + (i + 1) % segs;
            for (const auto& c : {std::array<int, 3>{a, b, b + segs}, std::array<int, 3>{a, b + segs, a + segs}}) {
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

}  // namespace

// A circle sketched on the front plane (z = 0) around a tube (4 mm out,
// within the default 5 mm bound): measured in
// its plane against the tube's section, every needle is the radius
// difference (within the facets' sag), drawn beside the mesh and reported.
TEST(DeviationPage, CurveToMeshCircleAroundATube)
{
    Session s;
    const int segs = 120;
    ReMesh* tube = MakeTube(0.02, 0.02, segs, 8);
    s.part->m_ScanModel.AddEntityIntoModel(tube, L"", L"", 0, 1);
    s.part->m_FeatureManager.AddEntityFeature(tube, nullptr, 0);
    std::string error;
    ASSERT_TRUE(s.host->EditSketch(L"Front Plane", &error)) << error;
    ASSERT_TRUE(s.host->SketchCircle({0, 0, 0, 0.024}, &error)) << error;
    ASSERT_TRUE(s.host->EndSketch(&error)) << error;

    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(s.host->PageSet(L"860222", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", tube->GetName(), &error)) << error;
    EXPECT_FALSE(page->ComputeCurveToMesh());  // no curve yet
    EXPECT_EQ(page->m_strMessage, L"Select the curves to compare with the reference mesh.");
    ASSERT_TRUE(s.host->PageSet(L"860201", L"Sketch/*", &error)) << error;
    ASSERT_EQ(page->m_vecSketchSegments.size(), 1u);
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;

    ASSERT_EQ(page->m_vecCurveNeedles.size(), 1u);
    const auto& records = page->m_vecCurveNeedles[0];
    ASSERT_GE(records.size(), 15u);
    ASSERT_EQ(page->m_vecGridPoints[0].size(), records.size());
    const double pi = 3.14159265358979323846, sag = 0.02 * (1 - std::cos(pi / segs));
    for (std::size_t k = 0; k < records.size(); ++k) {
        const auto& sample = page->m_vecGridPoints[0][k];
        EXPECT_NEAR(std::hypot(sample[0], sample[1]), 0.024, 1e-9);
        EXPECT_NEAR(sample[2], 0.0, 1e-9);
        ASSERT_TRUE(records[k].needle) << k;
        EXPECT_GE(records[k].deviation, 0.004 - 1e-6);
        EXPECT_LE(records[k].deviation, 0.004 + sag + 1e-6);
        const RePoint<double> foot = records[k].needle->GetBeginPoint();
        EXPECT_NEAR(foot[2], 0.0, 1e-6);  // on the section in the sketch's plane
    }
    EXPECT_NEAR(page->m_Callout.dMax, 0.004 + sag, 2e-6);
    // Long needles (more than 1 % of the tube's diagonal) keep their length
    // and get no profile.
    EXPECT_TRUE(page->m_vecCurveProfiles[0].empty());
    double box[6];
    ASSERT_EQ(page->GetCurveResultBox(box[0], box[1], box[2], box[3], box[4], box[5]), 1);
    EXPECT_LT(box[0], -0.024);
    EXPECT_GT(box[3], 0.024);
    EXPECT_EQ(s.part->m_ScanModel.m_TempObjects.size(), records.size());

    // Looking down z: coloured needles ring the grey tube.
    ASSERT_TRUE(s.host->SetViewOrientation(L"front", &error)) << error;
    s.part->m_FeatureManager.UpdateModelBox(0);
    ASSERT_TRUE(s.host->FitActiveView(&error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    if (const char* dump = std::getenv("DEVIATION_CURVE_PNG"))
        kestora::WritePng(dump, kWidth, kHeight, image, nullptr);
    int coloured = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth - 120; ++x) {  // the legend strip lies beyond
            const std::size_t p = (std::size_t(y) * kWidth + x) * 4;
            const int hi = std::max({image[p], image[p + 1], image[p + 2]});
            const int lo = std::min({image[p], image[p + 1], image[p + 2]});
            coloured += hi - lo > 120;
        }
    EXPECT_GT(coloured, 100);

    // The report lists every sample of the curve.
    const auto path = TempDir("devpage") / "curves.txt";
    {
        const test_support::ChosenFile chosen(path);
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    const std::string text = test_support::ReadText(path);
    EXPECT_NE(text.find("Curve to Mesh or Submesh Diagnostic Report"), std::string::npos);
    // The curve is named as the curves box shows it.
    EXPECT_NE(text.find("\tCurve Name:  1 Segment<1>@Sketch"), std::string::npos) << text.substr(0, 300);

    // Closing the page takes the needles off the views.
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
    EXPECT_TRUE(s.part->m_ScanModel.m_TempObjects.empty());
}

// A straight line in a 3D sketch half a millimetre over a flat mesh:
// measured in space, every needle is 0.5 mm; they are too short to see on a
// 141 mm mesh, so they are lengthened (to 1 % of the diagonal) and a
// profile joins their tips.
TEST(DeviationPage, CurveToMeshLineOverAPlaneIsLengthened)
{
    Session s;
    std::string error;
    ASSERT_TRUE(s.host->StartSpaceSketch(&error)) << error;
    ASSERT_TRUE(s.host->SketchLine({-0.04, 0.01, 0.0005, 0.04, 0.01, 0.0005}, &error)) << error;
    ASSERT_TRUE(s.host->EndSketch(&error)) << error;
    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(s.host->PageSet(L"860222", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860201", L"3DSketch/1", &error)) << error;
    EXPECT_FALSE(s.host->PageSet(L"860201", L"3DSketch/2", &error));  // the sketch has one segment
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;

    ASSERT_EQ(page->m_vecCurveNeedles.size(), 1u);
    const auto& records = page->m_vecCurveNeedles[0];
    const double diagonal = std::sqrt(0.1 * 0.1 * 2), factor = 0.01 * diagonal / (0.0005 * records.size() / (records.size() + 1));
    ASSERT_GE(records.size(), 15u);
    for (std::size_t k = 0; k < records.size(); ++k) {
        ASSERT_TRUE(records[k].needle);
        EXPECT_NEAR(records[k].deviation, 0.0005, 1e-8);
        EXPECT_NEAR(records[k].needle->Length(), 0.0005 * factor, 1e-7);
        if (k > 0) {
            ASSERT_TRUE(page->m_vecCurveProfiles[0][k]);
            EXPECT_EQ(page->m_vecCurveProfileLinks[0][k], std::make_pair(int(k) - 1, int(k)));
        }
    }
    EXPECT_FALSE(page->m_vecCurveProfiles[0][0]);
}

// A sloping mesh over the top face of a box (z = 0, facing up): every vertex
// over the face lies its height from it, signed by the face's outer side;
// the mesh itself wears the colour map and stays shown.
TEST(DeviationPage, SurfaceToMeshOverABoxTop)
{
    Session s;
    std::string error;
    ASSERT_TRUE(s.host->MakeBox({-0.05, -0.05, -0.02, 0.1, 0.1, 0.02}, &error)) << error;
    const auto shapes = s.host->Shapes();
    ASSERT_FALSE(shapes.empty());
    ASSERT_EQ(shapes.back().faces, 6);
    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(s.host->PageSet(L"860221", L"1", &error)) << error;
    // Faces first: picking the reference afterwards keeps them.
    ASSERT_TRUE(s.host->PageSet(L"860224", shapes.back().name + L"/*", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.target->GetName(), &error)) << error;
    ASSERT_EQ(page->m_vecHostFaces.size(), 6u);
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;

    ASSERT_EQ(page->m_vecTargetDeviations.size(), 1u);
    ASSERT_EQ(page->m_vecTargetFootPoints.size(), 1u);
    ASSERT_EQ(int(page->m_vecTargetDeviations[0].size()), s.target->GetNumOfVertices());
    int inner = 0;
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v) {
        const ReVertex& x = s.target->GetVertexAt(v);
        const double d = page->m_vecTargetDeviations[0][std::size_t(v)];
        ASSERT_LT(d, 1e12) << v;  // every vertex lies over a face
        EXPECT_LE(std::abs(d), 0.003 + 1e-7);
        if (std::abs(x.X()) < 0.049 && std::abs(x.Y()) < 0.049) {
            EXPECT_NEAR(d, x.Z(), 1e-7) << v;
            EXPECT_NEAR(page->m_vecTargetFootPoints[0][std::size_t(v)][2], 0.0, 1e-9);
            ++inner;
        }
    }
    EXPECT_GT(inner, 700);
    EXPECT_NEAR(page->m_Callout.dMax, 0.003, 1e-7);
    EXPECT_TRUE(IsMeshVertexColoured(s.target));
    EXPECT_TRUE(s.target->IsShown());

    const auto path = TempDir("devpage") / "surface.txt";
    {
        const test_support::ChosenFile chosen(path);
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    const std::string text = test_support::ReadText(path);
    EXPECT_NE(text.find("Surface to Mesh or Submesh Diagnostic Report"), std::string::npos);
    EXPECT_NE(text.find("\tSurface Name:  1 Face<1>@"), std::string::npos) << text.substr(0, 300);

    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
    EXPECT_FALSE(IsMeshVertexColoured(s.target));
}

namespace {

// A binary STL of an n x n grid over [0, 20]^2 (file units) at height z.
void WriteGridStl(const std::filesystem::path& path, int n, float z)
{
    std::ofstream out(path, std::ios::binary);
    const char header[80] = "grid";
    out.write(header, 80);
    const std::uint32_t count = std::uint32_t(2 * n * n);
    out.write(reinterpret_cast<const char*>(&count), 4);
    const auto at = [n, z](int i, int j) { return std::array<float, 3>{20.0f * i / n, 20.0f * j / n, z}; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (const auto& t : {std::array{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                  std::array{at(i, j), at(i + 1, j + 1), at(i, j + 1)}}) {
                float record[12] = {0, 0, 1};
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k) record[3 + 3 * c + k] = t[std::size_t(c)][std::size_t(k)];
                out.write(reinterpret_cast<const char*>(record), 48);
                out.write("\0\0", 2);
            }
}

}  // namespace

// Through the kestora runner: the second mesh goes into the same part (the
// import options answered by the session), the page measures it and the
// report goes where the session's file chooser answer says.
TEST(DeviationPage, RunnerSessionComparesTwoMeshesOfOnePart)
{
    namespace fs = std::filesystem;
    const fs::path dir = TempDir("devpage") / "session";
    fs::create_directories(dir);
    WriteGridStl(dir / "ref.stl", 20, 0.0f);
    WriteGridStl(dir / "moved.stl", 15, 1.0f);
    std::ofstream(dir / "dev.kestora") << "addin " << kAddinPath.string() << "\n"
                                       << "open ref.stl\n"
                                          "dialog 1042 ok\n"
                                          "call OnOptionsPressMesh\n"
                                          "open moved.stl\n"
                                          "features\n"
                                          "command DevAnalysis\n"
                                          "page set 860203 1\n"
                                          "page set 860225 Mesh1\n"
                                          "page set 860204 Mesh2\n"
                                          "page press 860229\n"
                                          "choose-file out/report.txt\n"
                                          "page press 860230\n"
                                          "page cancel\n"
                                          "dialog 1042 maybe\n";
    const fs::path runner = fs::path(OMBRIX_BIN_DIR) / "kestora";
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + runner.string() + " run " + (dir / "dev.kestora").string() +
                                " > " + (dir / "log.txt").string() + " 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);  // the last line is refused
    std::ifstream log(dir / "log.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("Mesh1\tMacroFeature"), std::string::npos) << text;
    EXPECT_NE(text.find("Mesh2\tMacroFeature"), std::string::npos) << text;
    EXPECT_NE(text.find("dev.kestora:15: dialog: a dialog ends with ok or cancel"), std::string::npos) << text;
    std::ifstream in(dir / "out" / "report.txt", std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(report.find("Maximum  \t\t 1.0000"), std::string::npos) << report.substr(0, 600);
    EXPECT_NE(report.find("Minimum  \t\t 1.0000"), std::string::npos);
}

namespace {

// The curve mode on the four top edges of a box over the sloped target.
void PickTopEdgesOfABox(Session& s, uiDeviationAnalysisPage_c*& page)
{
    std::string error;
    ASSERT_TRUE(s.host->MakeBox({-0.04, -0.04, -0.02, 0.08, 0.08, 0.02}, &error)) << error;
    const std::wstring body = s.host->Shapes().back().name;
    // The top face: the one whose normal points up.
    CComPtr<IKestoraFace> top;
    for (int k = 1; k <= 6 && !top; ++k) {
        ASSERT_TRUE(s.host->SelectFace(body, k, &error)) << error;
        CComPtr<IKestoraSelectionList> list;
        s.host->ActiveDocument()->QuerySelectionList(&list);
        CComPtr<IUnknown> object;
        ASSERT_TRUE(list && SUCCEEDED(list->QuerySelectedObject(1, &object)) && object);
        CComQIPtr<IKestoraFace> face(object);
        CComVariant normal;
        face->QueryFaceNormal(&normal);
        double* n = nullptr;
        SafeArrayAccessData(normal.parray, reinterpret_cast<void**>(&n));
        const bool up = n[2] > 0.99;
        SafeArrayUnaccessData(normal.parray);
        if (up)
            top = face;
    }
    ASSERT_TRUE(top);
    long count = 0;
    top->CountFaceEdges(&count);
    ASSERT_EQ(count, 4);
    std::vector<IKestoraEdge*> edges(4, nullptr);
    ASSERT_EQ(top->ListFaceEdges(count, edges.data()), S_OK);

    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    page = s.Page();
    ASSERT_TRUE(s.host->PageSet(L"860222", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.target->GetName(), &error)) << error;
    for (IKestoraEdge* edge : edges) {
        VARIANT_BOOL take = VARIANT_FALSE;
        page->SelectionOffered(IDC_DEV_CURVES, edge, 0, 0, &take);
        EXPECT_EQ(take, VARIANT_TRUE);
        edge->Release();
    }
    page->SelectionBoxChanged(IDC_DEV_CURVES, 4);  // as the host tells the page after picks
    ASSERT_EQ(page->m_vecModelCurves.size(), 4u);
}

}  // namespace

// The edges of a box's top face (z = 0), picked as model curves, over the
// sloping mesh z = 0.06 x: measured in space, each sample lies
// |0.06 x| / sqrt(1 + 0.06^2) from the mesh.
TEST(DeviationPage, CurveToMeshEdgesOfABoxOverASlope)
{
    Session s;
    std::string error;
    uiDeviationAnalysisPage_c* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(PickTopEdgesOfABox(s, page));
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_vecCurveNeedles.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_GE(page->m_vecCurveNeedles[i].size(), 30u);
        for (std::size_t k = 0; k < page->m_vecCurveNeedles[i].size(); ++k) {
            const auto& sample = page->m_vecGridPoints[i][k];
            EXPECT_NEAR(sample[2], 0.0, 1e-9);
            const double expected = std::abs(0.06 * sample[0]) / std::sqrt(1 + 0.06 * 0.06);
            EXPECT_NEAR(page->m_vecCurveNeedles[i][k].deviation, expected, 1e-6) << i << " " << k;
        }
    }
}

// Cancel once the first edge is measured: no needle of any edge stays, and
// the Cancel is taken, so the next Compute measures all four.
TEST(DeviationPage, CurveComputeShowsProgressAndCancelLeavesNoNeedles)
{
    Session s;
    std::string error;
    uiDeviationAnalysisPage_c* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(PickTopEdgesOfABox(s, page));
    std::vector<kestora::ProgressEvent> events;
    s.host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved && e.position >= 40)
            g_bCancelProgress = 1;
    });
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    s.host->SetProgressListener(nullptr);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(kestora::ProgressEvent::Started, events.front().kind);
    EXPECT_EQ(ResString(kIdsDevProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const kestora::ProgressEvent& e) {
        return e.kind == kestora::ProgressEvent::Moved && e.position >= 40;
    })) << "stopped before the first edge was measured";
    EXPECT_EQ(0, page->m_bHasResult);
    EXPECT_TRUE(page->m_vecCurveNeedles.empty());
    EXPECT_TRUE(s.host->Messages().empty());
    EXPECT_EQ(0, g_bCancelProgress.load());
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    EXPECT_EQ(1, page->m_bHasResult);
    ASSERT_EQ(page->m_vecCurveNeedles.size(), 4u);
    for (const auto& needles : page->m_vecCurveNeedles)
        EXPECT_GE(needles.size(), 30u);
}

// The sampling slider: a 100 mm line over a mesh of 0.5 mm^2 triangles gets
// 111 samples at the middle position, half as many (55) at 0 and four times
// as many (444) at 100.  A mode change puts the slider back to the middle.
TEST(DeviationPage, SliderSetsTheCurveSamplingDensity)
{
    Session s;
    ReMesh* fine = MakeField(100, Flat);  // 1 mm squares: triangles of 0.5 mm^2
    s.part->m_ScanModel.AddEntityIntoModel(fine, L"", L"", 0, 1);
    s.part->m_FeatureManager.AddEntityFeature(fine, nullptr, 0);
    std::string error;
    ASSERT_TRUE(s.host->StartSpaceSketch(&error)) << error;
    ASSERT_TRUE(s.host->SketchLine({-0.05, 0.0, 0.0005, 0.05, 0.0, 0.0005}, &error)) << error;
    ASSERT_TRUE(s.host->EndSketch(&error)) << error;
    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(s.host->PageSet(L"860222", L"1", &error)) << error;
    // Curve deviations are never negative: no lower bound to edit.
    EXPECT_FALSE(s.host->PageSet(L"860227", L"-1", &error));
    ASSERT_TRUE(s.host->PageSet(L"860225", fine->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860201", L"3DSketch/1", &error)) << error;
    for (const auto& [position, samples] : {std::pair{L"50", 111u}, {L"0", 55u}, {L"100", 444u}, {L"73", 222u}}) {
        ASSERT_TRUE(s.host->PageSet(L"860226", position, &error)) << error;
        ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
        ASSERT_EQ(page->m_vecCurveNeedles.size(), 1u);
        EXPECT_EQ(page->m_vecCurveNeedles[0].size(), samples) << std::string(position, position + std::wcslen(position));
        for (const CurveNeedle_s& r : page->m_vecCurveNeedles[0])
            ASSERT_NEAR(r.deviation, 0.0005, 1e-8);
    }
    ASSERT_TRUE(s.host->PageSet(L"860203", L"1", &error)) << error;
    EXPECT_EQ(page->SliderPosition(), 50);
    EXPECT_TRUE(s.host->PageSet(L"860227", L"-1", &error)) << error;  // shown again (mm)
}

// A colour button: the chosen colour replaces its special colour, the
// vertices in that band take it at once without a new measurement, and the
// legend's swatch shows it; a cancelled chooser changes nothing, and the
// next page starts from the default colours.
TEST(DeviationPage, ColourButtonsRecolourWithoutMeasuringAgain)
{
    Session s;
    s.Open();
    std::string error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860204", s.target->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    EXPECT_FALSE(s.host->PagePress(L"860229", &error));  // computed: off until something changes
    ASSERT_TRUE(s.host->PageSet(L"860228", L"1", &error)) << error;  // 1 mm: part of the slope lies above
    uiDeviationAnalysisPage_c* page = s.Page();
    const auto deviations = page->m_vecTargetDeviations;
    const DeviationStatistics_s stats = page->m_Stats;

    ASSERT_TRUE(s.host->PagePress(L"860237", &error)) << error;  // no answer: cancelled
    EXPECT_EQ(s_DeviationColors[DB_ABOVE_MAX].GetGreen(), 255);

    COLORREF offered = 0;
    auto previous = platform::SetUiHandlers({.chooseColor = [&](const platform::ColorRequest& r) -> std::optional<COLORREF> {
        offered = r.initial;
        return RGB(10, 200, 30);
    }});
    ASSERT_TRUE(s.host->PagePress(L"860237", &error)) << error;
    platform::SetUiHandlers(previous);
    EXPECT_EQ(offered, RGB(255, 255, 255));  // the chooser opened on white
    int above = 0;
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v) {
        const ReColor c = s.target->GetVertexAt(v).GetColor();
        const bool isAbove = deviations[0][std::size_t(v)] > 0.001;
        above += isAbove;
        ASSERT_EQ(isAbove, c.GetRed() == 10 && c.GetGreen() == 200 && c.GetBlue() == 30) << v;
    }
    EXPECT_GT(above, 0);
    EXPECT_EQ(page->m_vecTargetDeviations, deviations);
    EXPECT_EQ(page->m_Stats.dAverage, stats.dAverage);

    // The swatch above the legend strip shows the chosen colour.
    s.part->m_FeatureManager.UpdateModelBox(0);
    ASSERT_TRUE(s.host->FitActiveView(&error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    int swatch = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = kWidth - 110; x < kWidth - 94; ++x) {
            const std::size_t p = (std::size_t(y) * kWidth + x) * 4;
            swatch += image[p] == 10 && image[p + 1] == 200 && image[p + 2] == 30;
        }
    EXPECT_GE(swatch, 50);

    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    EXPECT_EQ(s_DeviationColors[DB_ABOVE_MAX].GetGreen(), 255);
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}

namespace {

// The faces of `mesh` whose centre lies at x > 0 (right) or x < 0, as a
// sub-mesh of it in the part; the mesh itself is hidden, as a split leaves it.
ReSubMesh* AddHalf(CKestoraPart* part, ReMesh* mesh, bool right)
{
    std::vector<int> faces;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
        const int* id = mesh->GetFaceAt(f).m_nVertexID;
        const double x = mesh->GetVertexAt(id[0]).X() + mesh->GetVertexAt(id[1]).X() + mesh->GetVertexAt(id[2]).X();
        if ((x > 0) == right)
            faces.push_back(f);
    }
    auto* sub = new ReSubMesh(faces, mesh);
    sub->ConstructTopology();
    sub->SetShown(1);
    sub->CalculateBox();
    part->m_ScanModel.AddEntityIntoModel(sub, L"", mesh->GetName(), 1, 0);
    part->m_FeatureManager.AddSubMeshFeatures({sub}, mesh);
    part->m_FeatureManager.SetEntityShown(mesh, 0);
    return sub;
}

}  // namespace

// Sub-meshes on either side: a half of the sloping mesh measured against
// the flat mesh wears the map in its own place (a mesh built from it, which
// goes when the page closes); the flat mesh's left half as the reference
// measures the slope's vertices over it by their height and leaves no mesh
// behind.  A sub-mesh of the reference is not offered as a target.
TEST(DeviationPage, SubMeshesAsTargetAndReference)
{
    Session s;
    ReSubMesh* right = AddHalf(s.part, s.target, true);
    s.Open();
    std::string error;
    const int meshes = s.part->m_ScanModel.m_Model.GetNumOfMeshes();
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860204", right->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_EQ(page->m_vecTargetMeshes.size(), 1u);
    ReMesh* built = page->m_vecTargetMeshes[0];
    ASSERT_NE(built, s.target);
    ASSERT_EQ(built->GetNumOfFaces(), right->GetNumOfFaces());
    const auto& dev = page->m_vecTargetDeviations[0];
    ASSERT_EQ(int(dev.size()), built->GetNumOfVertices());
    for (int v = 0; v < built->GetNumOfVertices(); ++v) {
        EXPECT_GE(built->GetVertexAt(v).X(), -1e-9);
        ASSERT_NEAR(dev[std::size_t(v)], built->GetVertexAt(v).Z(), 1e-7) << v;
    }
    EXPECT_TRUE(IsMeshVertexColoured(built));
    EXPECT_FALSE(right->IsShown());
    const auto& temp = s.part->m_ScanModel.m_TempObjects;
    EXPECT_EQ(std::count(temp.begin(), temp.end(), static_cast<ReObject*>(built)), 1);
    EXPECT_EQ(s.part->m_ScanModel.m_Model.GetNumOfMeshes(), meshes);
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
    EXPECT_TRUE(s.part->m_ScanModel.m_TempObjects.empty());
    EXPECT_TRUE(right->IsShown());

    // The reference's left half: vertices of the slope over it lie their height away.
    ReSubMesh* left = AddHalf(s.part, s.ref, false);
    s.part->m_FeatureManager.SetEntityShown(s.target, 1);
    s.Open();
    ASSERT_TRUE(s.host->PageSet(L"860225", left->GetName(), &error)) << error;
    EXPECT_FALSE(s.host->PageSet(L"860204", s.ref->GetName(), &error));  // its own parent
    ASSERT_TRUE(s.host->PageSet(L"860204", s.target->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    page = s.Page();
    int over = 0;
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v) {
        const ReVertex& x = s.target->GetVertexAt(v);
        if (x.X() < -1e-6) {
            ASSERT_NEAR(page->m_vecTargetDeviations[0][std::size_t(v)], x.Z(), 1e-7) << v;
            ++over;
        }
    }
    EXPECT_GT(over, 400);
    EXPECT_TRUE(IsMeshVertexColoured(s.target));
    EXPECT_TRUE(s.part->m_ScanModel.m_TempObjects.empty());
    EXPECT_EQ(s.part->m_ScanModel.m_Model.GetNumOfMeshes(), meshes);
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}

// Whole bodies offered to the faces box bring all their faces; a body or
// face already there is not taken again; an item taken out of the box takes
// its faces out of the comparison.  A hidden mesh is no reference; the help
// button opens the analysis's topic.
TEST(DeviationPage, WholeBodiesJoinTheFacesBoxAndLeaveIt)
{
    Session s;
    std::string error;
    // Body: its top face (z = 0) lies under the whole sloping mesh; Body2
    // lies far beside it.
    ASSERT_TRUE(s.host->MakeBox({-0.05, -0.05, -0.02, 0.1, 0.1, 0.02}, &error)) << error;
    const std::wstring near = s.host->Shapes().back().name;
    ASSERT_TRUE(s.host->MakeBox({1, 1, 1, 0.01, 0.01, 0.01}, &error)) << error;
    const std::wstring far = s.host->Shapes().back().name;
    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(s.host->PageHelp(&error)) << error;
    ASSERT_FALSE(s.host->HelpTopics().empty());
    EXPECT_EQ((std::pair<std::wstring, long>(L"Ombrix.chm", 185402)), s.host->HelpTopics().back());

    ASSERT_TRUE(s.host->PageSet(L"860221", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860224", near, &error)) << error;
    EXPECT_EQ(page->m_vecHostFaces.size(), 6u);
    EXPECT_FALSE(s.host->PageSet(L"860224", near, &error));  // nothing new
    EXPECT_FALSE(s.host->PageSet(L"860224", near + L"/3", &error));
    ASSERT_TRUE(s.host->PageSet(L"860224", far, &error)) << error;
    EXPECT_EQ(page->m_vecHostFaces.size(), 12u);

    // A hidden mesh is refused as the reference; shown again, it is taken.
    s.part->m_FeatureManager.SetEntityShown(s.target, 0);
    EXPECT_FALSE(s.host->PageSet(L"860225", s.target->GetName(), &error));
    EXPECT_EQ(page->m_pRefMesh, nullptr);
    s.part->m_FeatureManager.SetEntityShown(s.target, 1);
    ASSERT_TRUE(s.host->PageSet(L"860225", s.target->GetName(), &error)) << error;

    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_bHasResult, 1) << ToUtf8(page->m_strMessage);
    const int measured = page->m_SurfaceResult.nMeasured;
    EXPECT_EQ(measured, s.target->GetNumOfVertices());
    // The report numbers each row by the box's item that brought its face.
    const auto path = TempDir("devpage") / "bodies.txt";
    {
        const test_support::ChosenFile chosen(path);
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    // The written report is opened with the shell; an empty pdf is not.
    const std::vector<platform::ShellRequest> shell = platform::ShellRequests();
    ASSERT_FALSE(shell.empty());
    EXPECT_EQ(shell.back().verb, L"open");
    EXPECT_EQ(std::filesystem::path(shell.back().file), path);
    EXPECT_EQ(shell.back().parameters, L"");
    EXPECT_EQ(shell.back().show, SW_SHOWNORMAL);
    {
        const test_support::ChosenFile chosen(TempDir("devpage") / "bodies.pdf");
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    EXPECT_EQ(platform::ShellRequests().size(), shell.size());
    const std::string text = test_support::ReadText(path);
    EXPECT_NE(text.find("\tSurface Name:  1 " + ToUtf8(near) + "\r\n\t\t       2 " + ToUtf8(far) + "\r\n"),
              std::string::npos)
        << text.substr(0, 300);
    EXPECT_EQ(text.find("Out of surface"), std::string::npos);
    // Every row names surface 1: the near body's.
    int rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream row(line);
        int id = 0, surface = 0;
        double x, y, z;
        if (row >> id >> x >> y >> z >> surface) {
            ++rows;
            EXPECT_EQ(surface, 1) << line;
        }
    }
    EXPECT_EQ(rows, s.target->GetNumOfVertices());

    // The near body leaves the box: its faces leave the comparison and the
    // result goes; measured again, no vertex lies over the far body.
    ASSERT_TRUE(s.host->PageRemove(L"860224", 1, &error)) << error;
    EXPECT_EQ(page->m_vecHostFaces.size(), 6u);
    EXPECT_EQ(page->m_bHasResult, 0);
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    EXPECT_EQ(page->m_bHasResult, 0);
    EXPECT_EQ(page->m_strMessage, ResString(kIdsDevNoVertexOverFaces));
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}

// A whole sketch offered to the curves box brings its segments; after
// Compute the view shows the needles' box.  The special colours' swatches
// are colour-label controls on the page, not drawn in the view.
TEST(DeviationPage, WholeSketchJoinsTheCurvesBoxAndTheViewFramesTheNeedles)
{
    Session s;
    std::string error;
    const ColorLabelServer colorLabel(*s.host, error);
    ASSERT_TRUE(colorLabel) << error;
    ASSERT_TRUE(s.host->StartSpaceSketch(&error)) << error;
    ASSERT_TRUE(s.host->SketchLine({-0.04, 0.01, 0.002, 0.0, 0.01, 0.002}, &error)) << error;
    ASSERT_TRUE(s.host->SketchLine({0.0, 0.01, 0.002, 0.01, 0.03, 0.002}, &error)) << error;
    ASSERT_TRUE(s.host->EndSketch(&error)) << error;
    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(page->SwatchesOnPage());
    // The swatches show the special colours: white above, red at the upper
    // bound, blue at the lower, black below; a colour chosen shows at once.
    const auto swatch = [&](int k) {
        CComQIPtr<ITalvexColorLabel> label(page->m_pSwatchLabel[k]);
        LONG rgb = -1;
        if (label)
            label->GetColor(&rgb);
        return static_cast<long>(rgb);
    };
    EXPECT_EQ(swatch(0), 0xFFFFFFL);
    EXPECT_EQ(swatch(1), 0x0000FFL);
    EXPECT_EQ(swatch(2), 0xFF0000L);
    EXPECT_EQ(swatch(3), 0x000000L);
    {
        platform::UiHandlers handlers = platform::SetUiHandlers({});
        platform::UiHandlers chooser = handlers;
        chooser.chooseColor = [](const platform::ColorRequest&) -> std::optional<COLORREF> { return RGB(10, 200, 30); };
        platform::SetUiHandlers(chooser);
        ASSERT_TRUE(s.host->PagePress(L"860237", &error)) << error;
        platform::SetUiHandlers(handlers);
    }
    EXPECT_EQ(swatch(0), 0x1EC80AL);
    ASSERT_TRUE(s.host->PageSet(L"860222", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860201", L"3DSketch", &error)) << error;
    EXPECT_EQ(page->m_vecSketchSegments.size(), 2u);
    EXPECT_FALSE(s.host->PageSet(L"860201", L"3DSketch/2", &error));  // already there

    // Zoomed out far first, so that framing the needles is seen.
    ASSERT_TRUE(s.host->ZoomActiveView(0.01, &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_vecCurveNeedles.size(), 2u);
    double box[6];
    ASSERT_EQ(page->GetCurveResultBox(box[0], box[1], box[2], box[3], box[4], box[5]), 1);
    // The box's corners as the view draws them: inside the window, and the
    // box spans most of its width or height.
    CComPtr<IKestoraModelView> view;
    ASSERT_EQ(s.host->ActiveDocument()->QueryActiveView(&view), S_OK);
    CComPtr<IKestoraMathTransform> transform;
    ASSERT_EQ(view->QueryTransform(&transform), S_OK);
    CComVariant data;
    ASSERT_EQ(transform->ReadArrayData(&data), S_OK);
    const std::vector<double> t = Doubles(data);
    ASSERT_GE(t.size(), 13u);
    HWND window = nullptr;
    ASSERT_EQ(view->QueryWindow(&window), S_OK);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window, &rect));
    const double w = rect.right - rect.left, h = rect.bottom - rect.top;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (int c = 0; c < 8; ++c) {
        const double p[3] = {box[c & 1 ? 3 : 0], box[c & 2 ? 4 : 1], box[c & 4 ? 5 : 2]};
        for (int j = 0; j < 2; ++j) {
            const double v = t[12] * (t[j] * p[0] + t[3 + j] * p[1] + t[6 + j] * p[2] + t[9 + j]);
            lo[j] = std::min(lo[j], v), hi[j] = std::max(hi[j], v);
        }
    }
    EXPECT_GE(lo[0], -w / 2 - 1) << lo[0] << " " << hi[0] << " in " << w;
    EXPECT_LE(hi[0], w / 2 + 1);
    EXPECT_GE(lo[1], -h / 2 - 1);
    EXPECT_LE(hi[1], h / 2 + 1);
    EXPECT_GT(std::max((hi[0] - lo[0]) / w, (hi[1] - lo[1]) / h), 0.8);

    // The report names the sketch once, and its segments' rows by its number.
    const auto path = TempDir("devpage") / "sketch.txt";
    {
        const test_support::ChosenFile chosen(path);
        ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    }
    const std::string text = test_support::ReadText(path);
    EXPECT_NE(text.find("\tCurve Name:  1 3DSketch\r\n\tUnit:"), std::string::npos) << text.substr(0, 300);
    int rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream row(line);
        int id = 0, curve = 0;
        double x, y, z;
        if (row >> id >> x >> y >> z >> curve) {
            ++rows;
            EXPECT_EQ(curve, 1) << line;
        }
    }
    EXPECT_EQ(rows, int(page->m_vecCurveNeedles[0].size() + page->m_vecCurveNeedles[1].size()));
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}

namespace {

// A host curve feature of straight curves, each given by its two ends.
std::wstring AddStraightCurves(kestora::Host& host, const std::vector<std::array<double, 6>>& lines)
{
    CComPtr<IKestoraModeler> modeler;
    if (host.Application()->QueryModeler(&modeler) != S_OK)
        return {};
    const auto array = [](VARTYPE type, const std::vector<double>& values) {
        CComVariant v;
        v.vt = VT_ARRAY | type;
        v.parray = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
        for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
            double d = values[static_cast<std::size_t>(i)];
            LONG l = static_cast<LONG>(d);
            SafeArrayPutElement(v.parray, &i, type == VT_R8 ? static_cast<void*>(&d) : &l);
        }
        return v;
    };
    SAFEARRAY* list = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(lines.size()));
    for (LONG i = 0; i < static_cast<LONG>(lines.size()); ++i) {
        const auto& e = lines[static_cast<std::size_t>(i)];
        CComPtr<IKestoraCurve> line;
        if (modeler->MakeSplineCurve(array(VT_I4, {3, 2, 2, 0}), array(VT_R8, {0, 0, 1, 1}),
                                     array(VT_R8, {e[0], e[1], e[2], e[3], e[4], e[5]}), &line) != S_OK)
            return {};
        SafeArrayPutElement(list, &i, static_cast<IUnknown*>(line.p));
    }
    CComVariant curves;
    curves.vt = VT_ARRAY | VT_UNKNOWN;
    curves.parray = list;
    long unused = 0;
    CComPtr<IKestoraFeature> feature;
    if (host.ActiveDocument()->AddCurveFeature(static_cast<long>(lines.size()), curves, 0, 0, &unused, &feature) !=
            S_OK ||
        !feature)
        return {};
    CComBSTR name;
    feature->QueryName(&name);
    return name.m_str ? std::wstring(name.m_str) : std::wstring();
}

bool ControlEnabled(const kestora::Host& host, long id)
{
    for (const auto& c : host.OpenPageControls())
        if (c.id == id)
            return c.visible && c.enabled;
    return false;
}

}  // namespace

// A body offered to the curves box brings its edges, each once, and a curve
// feature its curves; every sample's distance to the flat reference is its
// height.  An item taken out of the curves box takes what it brought out of
// the comparison; the reference box emptied forgets the reference.
TEST(DeviationPage, BodiesAndCurveFeaturesJoinTheCurvesBoxAndLeaveIt)
{
    Session s;
    std::string error;
    // A box 60 x 60 x 4 mm whose lower face lies 2 mm over the reference,
    // and a curve feature of two lines 1 mm and 3 mm over it.
    ASSERT_TRUE(s.host->MakeBox({-0.03, -0.03, 0.002, 0.06, 0.06, 0.004}, &error)) << error;
    const std::wstring box = s.host->Shapes().back().name;
    const std::wstring curves =
        AddStraightCurves(*s.host, {{-0.02, 0.0, 0.001, 0.02, 0.0, 0.001}, {-0.02, 0.01, 0.003, 0.02, 0.01, 0.003}});
    ASSERT_FALSE(curves.empty());
    ASSERT_TRUE(s.host->RunCommand(L"DevAnalysis", &error)) << error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(s.host->PageSet(L"860222", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860201", box, &error)) << error;
    EXPECT_EQ(page->m_vecModelCurves.size(), 12u);
    EXPECT_FALSE(s.host->PageSet(L"860201", box, &error));  // nothing new
    ASSERT_TRUE(s.host->PageSet(L"860201", curves, &error)) << error;
    ASSERT_EQ(page->m_vecModelCurves.size(), 14u);

    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_bHasResult, 1) << ToUtf8(page->m_strMessage);
    ASSERT_EQ(page->m_vecCurveNeedles.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        ASSERT_FALSE(page->m_vecCurveNeedles[i].empty()) << i;
        for (std::size_t k = 0; k < page->m_vecCurveNeedles[i].size(); ++k) {
            const double z = page->m_vecGridPoints[i][k][2];
            EXPECT_TRUE(i < 12 ? z > 0.002 - 1e-9 && z < 0.006 + 1e-9 : std::abs(z - (i == 12 ? 0.001 : 0.003)) < 1e-9)
                << i << " " << z;
            EXPECT_NEAR(page->m_vecCurveNeedles[i][k].deviation, z, 1e-6) << i << " " << k;
        }
    }
    const std::string message = ToUtf8(s.host->OpenPageMessage());
    EXPECT_EQ(message.rfind("Largest distance 6.0000 mm, smallest 1.0000 mm, average ", 0), 0u) << message;

    // The box leaves the curves box: its edges leave with the result.
    ASSERT_TRUE(s.host->PageRemove(L"860201", 1, &error)) << error;
    EXPECT_EQ(page->m_vecModelCurves.size(), 2u);
    EXPECT_EQ(page->m_bHasResult, 0);
    EXPECT_TRUE(page->m_vecCurveNeedles.empty());
    EXPECT_TRUE(ControlEnabled(*s.host, IDC_DEV_COMPUTE));
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_vecCurveNeedles.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        for (const auto& at : page->m_vecGridPoints[i])
            EXPECT_NEAR(at[2], i == 0 ? 0.001 : 0.003, 1e-9);

    // The reference leaves its box: no reference, no result, no Compute.
    ASSERT_TRUE(s.host->PageRemove(L"860225", 1, &error)) << error;
    EXPECT_EQ(page->m_pRefMesh, nullptr);
    EXPECT_EQ(page->m_bHasResult, 0);
    EXPECT_TRUE(page->m_vecCurveNeedles.empty());
    EXPECT_EQ(page->m_vecModelCurves.size(), 2u);
    EXPECT_FALSE(ControlEnabled(*s.host, IDC_DEV_COMPUTE));
    EXPECT_TRUE(s.ref->IsShown());
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}

// A target taken out of the target box leaves the comparison: it gets its
// own colours back and the next Compute measures only the other.
TEST(DeviationPage, TargetLeavesTheTargetBox)
{
    Session s;
    ReMesh* second = MakeField(10, Slope);
    s.part->m_ScanModel.AddEntityIntoModel(second, L"", L"", 0, 1);
    s.part->m_FeatureManager.AddEntityFeature(second, nullptr, 0);
    s.Open();
    std::string error;
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860204", s.target->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860204", second->GetName(), &error)) << error;
    const ReColor own = s.target->GetVertexAt(0).GetColor();
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_vecTargetDeviations.size(), 2u);
    EXPECT_TRUE(IsMeshVertexColoured(s.target));

    ASSERT_TRUE(s.host->PageRemove(L"860204", 1, &error)) << error;
    ASSERT_EQ(page->m_vecTargetEntities.size(), 1u);
    EXPECT_EQ(page->m_vecTargetEntities[0], second);
    EXPECT_EQ(page->m_bHasResult, 0);
    EXPECT_TRUE(page->m_vecTargetDeviations.empty());
    EXPECT_FALSE(IsMeshVertexColoured(s.target));
    EXPECT_FALSE(IsMeshVertexColoured(second));
    EXPECT_EQ(s.target->GetVertexAt(0).GetColor().GetRed(), own.GetRed());
    EXPECT_EQ(s.target->GetVertexAt(0).GetColor().GetBlue(), own.GetBlue());
    EXPECT_TRUE(ControlEnabled(*s.host, IDC_DEV_COMPUTE));
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_vecTargetDeviations.size(), 1u);
    EXPECT_EQ(int(page->m_vecTargetDeviations[0].size()), second->GetNumOfVertices());
    EXPECT_TRUE(IsMeshVertexColoured(second));
    EXPECT_FALSE(IsMeshVertexColoured(s.target));
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}

// With the colour-label control installed the legend strip is a control of
// the page: it gets the whole ramp as a strip, then the colours of each
// result (half the ramp for a one-sided one), and the view draws no strip.
TEST(DeviationPage, LegendStripIsAPageControlNotDrawnInTheView)
{
    Session s;
    std::string error;
    const ColorLabelServer colorLabel(*s.host, error);
    ASSERT_TRUE(colorLabel) << error;
    // Every target vertex lies 1 to 4 mm over the reference: one-sided.
    ReMesh* above = MakeField(30, [](double x, double) { return 0.0025 + 0.03 * x; });
    s.part->m_ScanModel.AddEntityIntoModel(above, L"", L"", 0, 1);
    s.part->m_FeatureManager.AddEntityFeature(above, nullptr, 0);
    s.target->SetShown(0);
    s.Open();
    uiDeviationAnalysisPage_c* page = s.Page();
    ASSERT_TRUE(page->LegendOnPage());
    CComQIPtr<ITalvexColorLabel> legend(page->m_pLegendLabel);
    ASSERT_TRUE(legend);
    const auto shown = [&] {
        CComVariant colours;
        std::vector<std::uint32_t> out;
        if (legend->GetColors(&colours) != S_OK || colours.vt != (VT_ARRAY | VT_I4))
            return out;
        LONG low = 0, high = -1;
        SafeArrayGetLBound(colours.parray, 1, &low);
        SafeArrayGetUBound(colours.parray, 1, &high);
        for (LONG i = low; i <= high; ++i) {
            LONG c = 0;
            SafeArrayGetElement(colours.parray, &i, &c);
            out.push_back(static_cast<std::uint32_t>(c));
        }
        return out;
    };
    LONG layout = -1;
    ASSERT_EQ(legend->GetLayout(&layout), S_OK);
    EXPECT_EQ(layout, 1);
    EXPECT_EQ(shown(), std::vector<std::uint32_t>(s_LegendColors, s_LegendColors + kLegendColorCount));

    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860204", above->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(page->m_bHasResult, 1);
    EXPECT_EQ(shown(), std::vector<std::uint32_t>(s_LegendColors, s_LegendColors + 14));

    // The view: the map small in the middle, nothing of the legend's colours
    // at the right edge where the view would draw its own strip.
    s.part->m_FeatureManager.UpdateModelBox(0);
    ASSERT_TRUE(s.host->SetViewOrientation(L"front", &error)) << error;
    ASSERT_TRUE(s.host->FitActiveView(&error)) << error;
    ASSERT_TRUE(s.host->ZoomActiveView(0.5, &error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(s.host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    int coloured = 0, map = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t p = (std::size_t(y) * kWidth + x) * 4;
            // The shaded map: anything far from the background (the corner's colour).
            if (x < kWidth - 120) {
                map += std::abs(image[p] - image[0]) + std::abs(image[p + 1] - image[1]) +
                           std::abs(image[p + 2] - image[2]) > 60;
                continue;
            }
            bool legendColour = false;
            for (int k = 0; k < kLegendColorCount; ++k) {
                const std::uint32_t c = s_LegendColors[k];
                legendColour = legendColour || (std::abs(image[p] - int(c & 0xFF)) < 8 &&
                                                std::abs(image[p + 1] - int((c >> 8) & 0xFF)) < 8 &&
                                                std::abs(image[p + 2] - int((c >> 16) & 0xFF)) < 8);
            }
            coloured += legendColour;
        }
    EXPECT_GT(map, 1000);  // the coloured target shows
    EXPECT_EQ(coloured, 0);
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
}
