// The deviation page through the Kestora stand-in: opened by its command,
// meshes picked in its boxes, computed, drawn and reported.
#include "tests/support/AddinHarness.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "kernel/ReMesh.h"
#include "kestora/offscreen.h"

#include <platform/ui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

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

    // The picture looking down the z axis: red where the target rises, blue where it sinks.
    s.part->m_FeatureManager.UpdateModelBox(0);
    ASSERT_TRUE(s.host->SetViewOrientation(L"front", &error)) << error;
    ASSERT_TRUE(s.host->FitActiveView(&error)) << error;
    std::vector<std::uint8_t> image;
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
                wrongSide += cold;
            } else if (x < kWidth / 2 - 10) {
                coldLeft += cold;
                wrongSide += warm;
            }
        }
    EXPECT_GT(warmRight, kWidth * kHeight / 4);
    EXPECT_GT(coldLeft, kWidth * kHeight / 4);
    EXPECT_EQ(wrongSide, 0);

    // A narrower upper bound recolours without measuring again.
    ASSERT_TRUE(s.host->PageSet(L"860228", L"0.001", &error)) << error;
    int above = 0;
    for (int v = 0; v < s.target->GetNumOfVertices(); ++v)
        above += page->m_vecNodeBands[0][std::size_t(v)] == DB_ABOVE_MAX;
    EXPECT_GT(above, 0);

    // The report where the user chose.
    const auto dir = TempDir("devpage");
    const auto path = dir / "report.html";
    auto previous = platform::SetUiHandlers(
        {.chooseFile = [&](const platform::FileDialogRequest&) -> std::optional<std::wstring> { return path.wstring(); }});
    ASSERT_TRUE(s.host->PagePress(L"860230", &error)) << error;
    platform::SetUiHandlers(previous);
    std::ifstream in(path, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(html.rfind("<Head><Title>Mesh to Mesh Diagnostic Report</Title></Head>", 0), 0u);
    EXPECT_NE(html.find("Unit: mm"), std::string::npos);

    // Closing the page gives the target its colours and the reference its display back.
    ASSERT_TRUE(s.host->PageCancel(&error)) << error;
    EXPECT_TRUE(s.ref->IsShown());
    EXPECT_EQ(s.target->GetVertexAt(0).GetColor().GetRed(), RePointDefaultColor().GetRed());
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
    // Surface mode is not built: a message, nothing computed.
    ASSERT_TRUE(s.host->PageSet(L"860221", L"1", &error)) << error;
    ASSERT_TRUE(s.host->PageSet(L"860225", s.ref->GetName(), &error)) << error;
    ASSERT_TRUE(s.host->PagePress(L"860229", &error)) << error;
    EXPECT_NE(page->m_strMessage.find(L"not available"), std::wstring::npos);
    EXPECT_TRUE(s.target->IsShown());
}
