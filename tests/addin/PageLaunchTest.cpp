// Opening a page as a user does, through the headless host: the tool pages
// pick meshes one click at a time (a click toggles), every launcher ends a
// polygon outline the user was drawing, the split page starts from an empty
// selection in Kestora, and the tool pages keep the document's state flag
// for their close.  Emptying Kestora's selection empties the deviation page
// (its boxes, its result and the colours in the view) and the merge page's
// overlap picture.  An assembly of a scanned part fits its view to the scan.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/DocRegistry.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "kernel/ReMesh.h"
#include "kestora/host.h"
#include "kestora/offscreen.h"
#include "meshprep/uiMergeMeshPage.h"
#include "meshprep/uiMeshSplitPage.h"
#include "FlatGrid.h"
#include "tests/support/AddinHarness.h"
#include "tests/support/KestoraSession.h"
#include "view/CDocView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("launch", true));

constexpr int kWidth = 640, kHeight = 480;
using Image = std::vector<std::uint8_t>;

// A flat 16 x 16 grid of side 2h, moved by dx along x.
ReMesh* GridAt(double dx, double h = 40.0)
{
    ReMesh* mesh = FlatGrid(16, h);
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v)
        mesh->GetVertexAt(v)[0] += static_cast<float>(dx);
    mesh->Analysis(0);
    return mesh;
}

// Pixels that differ between two pictures of the same size.
int Differing(const Image& a, const Image& b)
{
    int n = 0;
    for (std::size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4)
        n += std::abs(a[p] - b[p]) + std::abs(a[p + 1] - b[p + 1]) + std::abs(a[p + 2] - b[p + 2]) > 24 ? 1 : 0;
    return n;
}

// Pixels of strong colour (the overlap's red and green; the scans are grey).
int Coloured(const Image& image)
{
    int n = 0;
    for (std::size_t p = 0; p + 3 < image.size(); p += 4) {
        const int hi = std::max({image[p], image[p + 1], image[p + 2]});
        const int lo = std::min({image[p], image[p + 1], image[p + 2]});
        n += hi - lo > 100 ? 1 : 0;
    }
    return n;
}

class PageLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        host->ActiveDocument()->HideReferencePlanes();
        left = AddMeshFeature(*part, GridAt(-50.0), L"Left");
        right = AddMeshFeature(*part, GridAt(50.0), L"Right");
        ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;
        part->m_FeatureManager.UpdateModelBox(0);
        ASSERT_TRUE(host->FitActiveView(&error)) << error;
        ASSERT_TRUE(DrawFrontView(*host, kWidth, kHeight, scale, error)) << error;
        ASSERT_GT(scale, 0.0);
    }

    // The window point of the model point (x, 0).
    int X(double x) const { return kWidth / 2 + static_cast<int>(std::lround(scale * x)); }
    int Y() const { return kHeight / 2; }
    CDocView* View() const
    {
        CComPtr<IKestoraModelView> active;
        host->ActiveDocument()->QueryActiveView(&active);
        CDocView* view = nullptr;
        FindDocView(host->ActiveDocument(), active, &view);
        return view;
    }
    long HostSelectionCount() const
    {
        CComPtr<IKestoraSelectionList> list;
        host->ActiveDocument()->QuerySelectionList(&list);
        long count = -1;
        if (list)
            list->QuerySelectedCount(&count);
        return count;
    }
    const kestora::PageControlInfo* Control(const std::vector<kestora::PageControlInfo>& controls, long id) const
    {
        for (const auto& c : controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    Image Render()
    {
        Image image;
        EXPECT_TRUE(host->RenderActiveView(kWidth, kHeight, image, &error)) << error;
        return image;
    }
    template <class Page>
    Page* PageIn(uiPageSlot slot) const
    {
        return static_cast<Page*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.*slot));
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    ReMesh* left = nullptr;
    ReMesh* right = nullptr;
    double scale = 0;
    std::string error;
};

struct ToolPage {
    const wchar_t* command;
    uiPageSlot slot;
};
const ToolPage kToolPages[] = {
    {L"DevAnalysis", &uiPageSlots_c::m_pDeviationPage},
    {L"MergeMesh", &uiPageSlots_c::m_pMergeMeshPage},
    {L"MeshManipulate", &uiPageSlots_c::m_pMeshManipulationPage},
};

// With a tool page open a click on a mesh adds it to the selection and a
// second click takes it out again.
TEST_F(PageLaunchTest, ToolPagesPickMeshesOneClickAtATime)
{
    for (const ToolPage& tool : kToolPages) {
        SCOPED_TRACE(testing::Message() << std::string(tool.command, tool.command + std::wcslen(tool.command)));
        host->ClearSelection();
        ASSERT_TRUE(host->RunCommand(tool.command, &error)) << error;
        ASSERT_NE(part->m_Pages.*tool.slot, nullptr);

        ASSERT_TRUE(host->ViewClick(X(-50), Y(), &error)) << error;
        EXPECT_TRUE(left->IsSelected());
        EXPECT_FALSE(right->IsSelected());
        ASSERT_TRUE(host->ViewClick(X(50), Y(), &error)) << error;
        EXPECT_TRUE(left->IsSelected());
        EXPECT_TRUE(right->IsSelected());
        ASSERT_TRUE(host->ViewClick(X(-50), Y(), &error)) << error;
        EXPECT_FALSE(left->IsSelected());
        EXPECT_TRUE(right->IsSelected());
        ASSERT_TRUE(host->PageCancel(&error)) << error;
        host->PumpMessages();
        ASSERT_FALSE(host->HasOpenPage());
    }
}

// A tool page keeps the state flag the document had when the page opened
// (the flag its close gives back); a page opened later takes the flag anew.
TEST(ToolPageLaunch, ToolPagesKeepTheDocumentsStateFlag)
{
    auto host = StartHost();
    std::string error;
    CKestoraPart* part = NewScanPart(*host, error);
    ASSERT_NE(part, nullptr) << error;
    // Kestora marks the document before the scan comes (its reset clears the flag the part kept).
    ASSERT_TRUE(host->SetDocumentState(L"modified", L"1", &error)) << error;
    AddMeshFeature(*part, GridAt(0.0), L"Scan");
    for (const ToolPage& tool : kToolPages) {
        SCOPED_TRACE(testing::Message() << std::string(tool.command, tool.command + std::wcslen(tool.command)));
        part->m_Wizard.m_bDocumentFlag = 0;
        ASSERT_TRUE(host->RunCommand(tool.command, &error)) << error;
        ASSERT_NE(part->m_Pages.*tool.slot, nullptr);
        EXPECT_NE(0, part->m_Wizard.m_bDocumentFlag);
        ASSERT_TRUE(host->PageCancel(&error)) << error;
        host->PumpMessages();
    }
    host->Close(&error);
}

// A polygon outline the user has begun is dropped when a page opens, by
// every launcher: the page's first click starts afresh.
TEST_F(PageLaunchTest, EveryLauncherEndsAPolygonOutline)
{
    for (const wchar_t* command : {L"REMeshPrepWizard", L"CurveWizard", L"DevAnalysis", L"MergeMesh",
                                   L"MeshManipulate"}) {
        SCOPED_TRACE(testing::Message() << std::string(command, command + std::wcslen(command)));
        std::wstring answer;
        ASSERT_TRUE(host->AddinViewRequest(L"tool polygon", answer, &error)) << error;
        ASSERT_TRUE(host->ViewClick(X(-80), Y() - 60, &error)) << error;
        ASSERT_TRUE(host->ViewClick(X(80), Y() - 60, &error)) << error;
        CDocView* view = View();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->IsDrawingPolygon());
        ASSERT_TRUE(host->RunCommand(command, &error)) << error;
        EXPECT_TRUE(host->HasOpenPage());
        EXPECT_FALSE(view->IsDrawingPolygon());
        EXPECT_TRUE(view->m_outline.empty());
        ASSERT_TRUE(host->PageCancel(&error)) << error;
        host->PumpMessages();
        ASSERT_FALSE(host->HasOpenPage());
        ASSERT_TRUE(host->AddinViewRequest(L"tool rect", answer, &error)) << error;
    }
}

// The split page opens with nothing selected in Kestora and works on the
// scan that was selected.
TEST_F(PageLaunchTest, MeshSplitStartsFromAnEmptyKestoraSelection)
{
    ASSERT_TRUE(host->SelectFeature(right->GetName(), &error)) << error;
    ASSERT_EQ(1, HostSelectionCount());
    ASSERT_TRUE(host->RunCommand(L"MeshSplit", &error)) << error;
    auto* split = PageIn<uiMeshSplitPage_c>(&uiPageSlots_c::m_pMeshSplitPage);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(0, HostSelectionCount());
    EXPECT_EQ(right, split->m_pMesh);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// A click into empty space with the deviation page open: the boxes empty,
// the result goes and the view shows the scans as before the computation.
TEST_F(PageLaunchTest, AnEmptiedSelectionEmptiesTheDeviationPage)
{
    ASSERT_TRUE(host->RunCommand(L"DevAnalysis", &error)) << error;
    auto* page = PageIn<uiDeviationAnalysisPage_c>(&uiPageSlots_c::m_pDeviationPage);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->PageSet(L"860203", L"1", &error)) << error;  // mesh to mesh
    const Image before = Render();
    ASSERT_TRUE(host->PageSet(L"860225", left->GetName(), &error)) << error;
    ASSERT_TRUE(host->PageSet(L"860204", right->GetName(), &error)) << error;
    ASSERT_TRUE(host->PagePress(L"860229", &error)) << error;
    ASSERT_EQ(1, page->m_bHasResult);
    ASSERT_GT(Differing(before, Render()), 1000) << "the result shows in the view";

    host->ClearSelection();  // a click beside the scans
    const auto controls = host->OpenPageControls();
    for (long box : {860225L, 860204L}) {
        const kestora::PageControlInfo* c = Control(controls, box);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(L"0 picked", c->value) << box;
    }
    const kestora::PageControlInfo* compute = Control(controls, 860229);
    ASSERT_NE(compute, nullptr);
    EXPECT_FALSE(compute->enabled);
    EXPECT_EQ(nullptr, page->m_pRefMesh);
    EXPECT_TRUE(page->m_vecTargetEntities.empty());
    EXPECT_EQ(0, page->m_bHasResult);
    EXPECT_TRUE(left->IsShown());
    EXPECT_LT(Differing(before, Render()), 50);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// With the merge page open an emptied selection ends the overlap picture.
TEST_F(PageLaunchTest, AnEmptiedSelectionEndsTheMergeOverlap)
{
    ReMesh* middle = AddMeshFeature(*part, GridAt(-20.0), L"Middle");  // over half of Left
    ASSERT_TRUE(host->SelectFeature(left->GetName(), &error)) << error;
    ASSERT_TRUE(host->SelectFeature(middle->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"MergeMesh", &error)) << error;
    auto* page = PageIn<uiMergeMeshPage_c>(&uiPageSlots_c::m_pMergeMeshPage);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(2u, page->m_MergeInputs.size());
    ASSERT_EQ(1, left->m_bInMerge);
    ASSERT_GT(Coloured(Render()), 10000) << "the overlap shows in the view";

    host->ClearSelection();  // a click beside the scans
    EXPECT_TRUE(page->m_MergeInputs.empty());
    EXPECT_EQ(0, left->m_bInMerge);
    EXPECT_EQ(0, middle->m_bInMerge);
    EXPECT_FALSE(left->IsSelected());
    EXPECT_FALSE(middle->IsSelected());
    EXPECT_LT(Coloured(Render()), 500);  // the axes only
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// An assembly whose component is a scanned part lying away from the
// origin: Kestora's fit frames the scan, from the add-in's box of the
// assembly (no host geometry of its own).
TEST(AssemblyFit, FitFramesTheComponentsScan)
{
    auto host = StartHost();
    std::string error;
    const auto partFile = TempDir("launch") / "scan.kpart";
    CKestoraPart* part = NewScanPart(*host, error);
    ASSERT_NE(part, nullptr) << error;
    AddMeshFeature(*part, GridAt(300.0, 20.0), L"Scan");
    ASSERT_TRUE(host->Save(partFile, &error)) << error;
    ASSERT_TRUE(host->Close(&error)) << error;

    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    host->ActiveDocument()->HideReferencePlanes();
    ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;
    Image empty;
    ASSERT_TRUE(host->RenderActiveView(kWidth, kHeight, empty, &error)) << error;
    ASSERT_TRUE(host->InsertComponent(partFile, &error)) << error;
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    Image picture;
    ASSERT_TRUE(host->RenderActiveView(kWidth, kHeight, picture, &error)) << error;
    if (const char* dump = std::getenv("LAUNCHTEST_DUMP"))
        kestora::WritePng(std::string(dump) + "/assembly-fit.png", kWidth, kHeight, picture, nullptr);
    // The square scan fills the middle of the picture: its pixels' box is
    // centred and spans most of the height.
    int x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1, n = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t p = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
            if (std::abs(picture[p] - empty[p]) + std::abs(picture[p + 1] - empty[p + 1]) +
                    std::abs(picture[p + 2] - empty[p + 2]) <= 24)
                continue;
            ++n;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_GT(n, 0) << "the fit shows nothing of the scan";
    EXPECT_NEAR((x0 + x1) / 2.0, kWidth / 2.0, 0.05 * kWidth);
    EXPECT_NEAR((y0 + y1) / 2.0, kHeight / 2.0, 0.05 * kHeight);
    EXPECT_GT(y1 - y0, kHeight / 2);
    EXPECT_LE(y1 - y0, kHeight);
    // The whole square is in the picture: as wide as high.
    EXPECT_NEAR(x1 - x0, y1 - y0, 0.05 * (y1 - y0));
    host->Close(&error);
}

// A session checks the page it is on: a wrong page ends it with the line
// and what is open instead.
TEST(LaunchSessions, ExpectPageStopsASessionOnAnotherPage)
{
    const std::filesystem::path script = TempDir("launch") / "pages.kestora";
    std::ofstream(script) << "addin Talvex.so\n"
                          << "open " << (std::filesystem::path(OMBRIX_DATA_DIR) / "io_core" / "terse.stl").string()
                          << "\n"
                          << "expect-page none\n"
                          << "select Mesh1\n"
                          << "command REMeshPrepWizard\n"
                          << "expect-page \"Mesh Preparation\"\n"
                          << "expect-page Culling\n"
                          << "page cancel\n";
    const kestora_session::SessionRun run = kestora_session::PlayKestora(script);
    EXPECT_NE(0, run.exitCode) << run.out;
    EXPECT_NE(run.out.find("pages.kestora:7:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("expected the page 'Culling', the open page is 'Mesh Preparation'"), std::string::npos)
        << run.out;
}

// The mesh-preparation session on the fetched scans does what its comments
// say: the point cloud's Nexts reach the completion page and OK ends the
// wizard with the mesh made from the points.
TEST(LaunchSessions, TheMeshPreparationSessionEndsTheCloudsWizard)
{
    const std::filesystem::path data(OMBRIX_DATA_DIR);
    if (!std::filesystem::exists(data / "scans" / "pig.stl") || !std::filesystem::exists(data / "scans" / "kitten.xyz"))
        GTEST_SKIP() << "scripts/fetch-scans has not fetched the scans";
    const kestora_session::SessionRun run = kestora_session::PlayKestora(data / "sessions" / "meshprep.kestora");
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_NE(run.out.find("page: Mesh Preparation\nMesh ready\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("meshprep-kitten.png"), std::string::npos) << run.out;
}

} // namespace
