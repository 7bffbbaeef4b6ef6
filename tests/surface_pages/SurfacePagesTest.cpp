// The surface wizard's pages driven through the headless host: leaving the
// decomposition step while a region is under decomposition, the
// decomposition's stop and refusal, the add-in's commands after the wizard
// has ended, and Cancel at every step of both routes leaving the part as
// it was before the wizard.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "pages/uiPageManager.h"
#include "surface/uiASEWizardPage.h"
#include "surface/uiAutoSurfacePage.h"
#include "surface/uiCompletionWizardPage.h"
#include "surface/uiMeshDecoWizardPage.h"
#include "talvexres/ResourceIds.h"
#include "PartShapes.h"       // the generated part of the guided route
#include "SurfacingShapes.h"  // the closed scan of the automatic route
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace addin_harness;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("surfacepages", true));

std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// What the user sees of the part in Kestora: the feature tree, the shapes
// and the configurations.
std::string PartPicture(kestora::Host& host)
{
    std::ostringstream out;
    for (const kestora::FeatureInfo& f : host.Features())
        out << "feature " << Narrow(f.name) << " (" << Narrow(f.kind) << ") in '" << Narrow(f.parent) << "'"
            << (f.hidden ? " hidden" : "") << (f.suppressed ? " suppressed" : "") << "\n";
    for (const kestora::Host::ShapeInfo& s : host.Shapes())
        out << "shape " << Narrow(s.name) << " (" << Narrow(s.kind) << ") " << s.faces << " faces"
            << (s.shown ? "" : " hidden") << "\n";
    IKestoraDoc* doc = host.ActiveDocument();
    CComPtr<IKestoraConfigurationManager> manager;
    doc->QueryConfigurationManager(&manager);
    CComPtr<IKestoraConfiguration> active;
    if (manager)
        manager->QueryActiveConfiguration(&active);
    CComBSTR name;
    if (active)
        active->QueryName(&name);
    out << "active configuration " << Narrow(name ? std::wstring(name) : std::wstring()) << "\n";
    CComPtr<IKestoraConfiguration> display;
    if (doc->QueryConfigurationByName(CComBSTR(L"Display mesh"), &display) == S_OK && display)
        out << "configuration Display mesh\n";
    return out.str();
}

class SurfacePagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_bCancelProgress = 0;
        host = StartHost();
        // The region list and the colour swatch of the decomposition step,
        // the hidden-surface list of the extraction step.
        for (const char* server : {"TalvexListBox.so", "TalvexColorLabel.so"})
            ASSERT_TRUE(host->RegisterServer(std::filesystem::path(OMBRIX_BIN_DIR) / server, &error)) << error;
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
    }
    void TearDown() override
    {
        g_bCancelProgress = 0;
        host.reset();
    }

    // The generated part (nine surfaces, the surface of each face known).
    ReMesh* AddPart(double edge = 2.0, double noise = 0.02)
    {
        shape = part::MakePart(edge, noise);
        auto* mesh = new ReMesh;
        part::ToReMesh(shape, *mesh);
        AddMeshFeature(*part, mesh, L"Mesh1");
        mesh->Analysis(0);
        return mesh;
    }
    // A closed scan for automatic surfacing.
    ReMesh* AddClosedScan()
    {
        auto* mesh = new ReMesh;
        surfshapes::ToReMesh(surfshapes::ChamferedCylinder(), *mesh);
        return AddMeshFeature(*part, mesh, L"Mesh1");
    }

    template <class Page>
    Page* PageOf(IKestoraPageHandler5* slot) const
    {
        return slot ? static_cast<Page*>(static_cast<uiBaseWizardPage_c*>(slot)) : nullptr;
    }
    uiMeshDecoWizardPage_c* DecoPage() const { return PageOf<uiMeshDecoWizardPage_c>(part->m_Pages.m_pMeshDecoPage); }
    uiASEWizardPage_c* ExtractionPage() const { return PageOf<uiASEWizardPage_c>(part->m_Pages.m_pExtractionPage); }
    uiAutoSurfacePage_c* AutoPage() const { return PageOf<uiAutoSurfacePage_c>(part->m_Pages.m_pAutoSurfacePage); }
    uiCompletionWizardPage_c* CompletionPage() const
    {
        return PageOf<uiCompletionWizardPage_c>(part->m_Pages.m_pCompletionPage);
    }

    // SurfWizard on the mesh, through the wizard's start page onto the
    // surface wizard's first page.
    void OpenSurfacePage()
    {
        ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"SurfWizard", &error)) << error;
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, part->m_Pages.m_pSurfacePage);
    }
    // The guided route up to the decomposition step (an empty split): the
    // whole mesh is decomposed as the page opens.
    void OpenDecomposition()
    {
        OpenSurfacePage();
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, part->m_Pages.m_pMeshSplitPage);
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, DecoPage());
    }
    // The candidates applied and one of the new regions picked in the tree:
    // the page decomposes that region.
    void PickAppliedRegion(bool apply = true)
    {
        if (apply) {
            ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
        }
        const ReModel& model = part->m_ScanModel.m_Model;
        ReSubMesh* picked = nullptr;
        for (int i = 0; i < model.GetNumOfSubMeshes() && !picked; ++i)
            if (ReSubMesh* r = model.GetSubMesh(i); !r->IsDeleted() && r->IsShown() && r->GetFaceIDs().size() > 200)
                picked = r;
        ASSERT_NE(nullptr, picked);
        ASSERT_TRUE(host->SelectFeature(picked->GetName(), &error)) << error;
        host->PumpMessages();
        ASSERT_EQ(picked, DecoPage()->m_pRegion);
        ASSERT_FALSE(DecoPage()->m_Candidates.empty());
        ASSERT_FALSE(picked->IsShown());
    }
    // Presses the page button and lets its run (on a worker or not) end.
    template <class Pending>
    void RunAndWait(const wchar_t* button, Pending pending)
    {
        ASSERT_TRUE(host->PagePress(button, &error)) << error;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pending() && std::chrono::steady_clock::now() < until) {
            host->PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host->PumpMessages();
        ASSERT_FALSE(pending());
    }
    // The candidates applied as regions, on to the extraction step.
    void OpenExtraction()
    {
        ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, ExtractionPage());
    }
    // A surface extracted for each region by Auto.
    void Extract()
    {
        OpenExtraction();
        ASSERT_FALSE(HasFatalFailure());
        RunAndWait(L"10621", [&] { return ExtractionPage() && ExtractionPage()->RunPending(); });
        ASSERT_FALSE(ExtractionPage()->m_pSet->Results().empty());
    }
    // The region of the side x = +L as a free-form surface, fitted into
    // Kestora through its curve network: a NetBlend and its sketches.
    void FitNetworkSurface()
    {
        OpenExtraction();
        ASSERT_FALSE(HasFatalFailure());
        uiASEWizardPage_c* page = ExtractionPage();
        const ReModel& model = part->m_ScanModel.m_Model;
        ReSubMesh* side = nullptr;
        std::size_t most = 0;
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
            ReSubMesh* r = model.GetSubMesh(i);
            if (r->IsDeleted())
                continue;
            r->SetSelected(0);
            std::size_t on = 0;
            for (int f : r->GetFaceIDs())
                on += shape.label[static_cast<std::size_t>(f)] == part::SideXPlus;
            if (on > most) {
                most = on;
                side = r;
            }
        }
        ASSERT_NE(side, nullptr);
        side->SetSelected(1);
        page->OnPageSelectionChanged();
        ASSERT_TRUE(host->PagePress(L"10634", &error)) << error;
        ReEntity* result = nullptr;
        for (const auto& [made, region] : page->m_pSet->m_RegionMap)
            if (region == side)
                result = made;
        ASSERT_NE(result, nullptr);
        side->SetSelected(0);
        for (ReEntity* r : page->m_pSet->Results())
            r->SetSelected(r == result);
        page->OnPageSelectionChanged();
        ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
        // The parameter map over the network, as the user reads the fit.
        ASSERT_TRUE(host->PageSet(L"10600", L"1", &error)) << error;
        ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
        int blends = 0;
        for (const kestora::Host::ShapeInfo& s : host->Shapes())
            blends += s.kind == L"NetBlend";
        ASSERT_EQ(1, blends);
    }
    // Automatic surfacing run on the closed scan, its page still open.
    void RunAutomatic()
    {
        OpenSurfacePage();
        ASSERT_TRUE(host->PageSet(L"10254", L"1", &error)) << error;
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, AutoPage());
        RunAndWait(L"10357", [&] { return AutoPage() && AutoPage()->RunPending(); });
        ASSERT_FALSE(AutoPage()->m_vPatchSurfaces.empty());
    }

    // Whether the open page's control is enabled, as the user sees it.
    bool Enabled(long id) const
    {
        for (const kestora::PageControlInfo& c : host->OpenPageControls())
            if (c.id == id)
                return c.enabled;
        ADD_FAILURE() << "no control " << id;
        return false;
    }

    bool Told(unsigned id) const
    {
        const std::wstring text = ResString(id);
        for (const kestora::MessageRecord& m : host->Messages())
            if (m.text.find(text) != std::wstring::npos)
                return true;
        return false;
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    part::PartMesh shape;
};

} // namespace

// Leaving the decomposition step while a region made by the apply is under
// decomposition: Cancel and Back undo the apply, which deletes that region;
// the page lets go of it first.  Nothing is told, the part is as before the
// wizard, and it closes cleanly; closing the document with the page open
// does the same.
class LeaveDecompositionTest : public SurfacePagesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LeaveDecompositionTest, WithAnAppliedRegionUnderDecomposition)
{
    const std::string leave = GetParam();
    ReMesh* mesh = AddPart();
    const std::string before = PartPicture(*host);
    const int subMeshes = part->m_ScanModel.m_Model.GetNumOfSubMeshes();
    OpenDecomposition();
    PickAppliedRegion();
    ASSERT_FALSE(HasFatalFailure());
    if (leave == "close") {
        ASSERT_TRUE(host->Close(&error)) << error;
        EXPECT_EQ(0, host->DocumentCount());
    } else {
        if (leave == "back") {
            ASSERT_TRUE(host->PageBack(&error)) << error;
            ASSERT_NE(nullptr, part->m_Pages.m_pMeshSplitPage);
        }
        ASSERT_TRUE(host->PageCancel(&error)) << error;
        EXPECT_FALSE(host->HasOpenPage());
        EXPECT_TRUE(mesh->IsShown());
        EXPECT_EQ(subMeshes, part->m_ScanModel.m_Model.GetNumOfSubMeshes());
        EXPECT_EQ(before, PartPicture(*host));
        ASSERT_TRUE(host->Close(&error)) << error;
    }
    for (const kestora::MessageRecord& m : host->Messages())
        ADD_FAILURE() << "told: " << Narrow(m.text);
}

INSTANTIATE_TEST_SUITE_P(Leave, LeaveDecompositionTest, ::testing::Values("cancel", "back", "close"));

// Apply turns the candidates into regions that stand for the mesh: the
// mesh and the region over all its faces are hidden, and the shown regions
// hold every face of the mesh exactly once.
TEST_F(SurfacePagesTest, AppliedRegionsStandForTheMesh)
{
    ReMesh* mesh = AddPart();
    OpenDecomposition();
    ASSERT_FALSE(HasFatalFailure());
    ReSubMesh* whole = DecoPage()->m_pRegion;
    ASSERT_NE(nullptr, whole);
    ASSERT_EQ(static_cast<std::size_t>(mesh->GetNumOfFaces()), whole->GetFaceIDs().size());
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    EXPECT_FALSE(mesh->IsShown());
    EXPECT_FALSE(whole->IsShown());
    std::vector<int> owners(static_cast<std::size_t>(mesh->GetNumOfFaces()), 0);
    const ReModel& model = part->m_ScanModel.m_Model;
    int regions = 0;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        const ReSubMesh* r = model.GetSubMesh(i);
        if (r->IsDeleted() || !r->IsShown() || r->GetParentMesh() != mesh)
            continue;
        ++regions;
        for (int f : r->GetFaceIDs())
            ++owners[f];
    }
    EXPECT_GT(regions, 1);
    EXPECT_EQ(owners.size(), static_cast<std::size_t>(std::count(owners.begin(), owners.end(), 1)));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_TRUE(mesh->IsShown());
}

// Cancel while the decomposition runs stops it without a word: the region
// stays shown with nothing to apply, and the next decomposition (a move of
// the slider) runs in full.
TEST_F(SurfacePagesTest, ACancelledDecompositionStopsQuietlyAndTheNextOneRuns)
{
    AddPart();
    OpenSurfacePage();
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, part->m_Pages.m_pMeshSplitPage);
    bool decomposing = false, seen = false;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        if (e.kind == kestora::ProgressEvent::Started)
            decomposing = e.title == ResString(kIdsDecoRegionProgress);
        seen = seen || decomposing;
        if (e.kind == kestora::ProgressEvent::Moved && decomposing)
            g_bCancelProgress = 1;
    });
    const bool opened = host->PageNext(&error);
    host->SetProgressListener(nullptr);
    ASSERT_TRUE(opened) << error;
    ASSERT_NE(nullptr, DecoPage());
    EXPECT_TRUE(seen);
    EXPECT_EQ(0, g_bCancelProgress.load());
    for (const kestora::MessageRecord& m : host->Messages())
        ADD_FAILURE() << "told: " << Narrow(m.text);
    uiMeshDecoWizardPage_c* page = DecoPage();
    ASSERT_NE(nullptr, page->m_pRegion);
    EXPECT_TRUE(page->m_Candidates.empty());
    EXPECT_TRUE(page->m_pRegion->IsShown());
    EXPECT_FALSE(Enabled(10705));
    // The slider decomposes again, to the end.
    ASSERT_TRUE(host->PageSet(L"10704", L"60", &error)) << error;
    EXPECT_FALSE(page->m_Candidates.empty());
    EXPECT_FALSE(page->m_pRegion->IsShown());
    EXPECT_TRUE(Enabled(10705));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// After a paint tool, a click in the region list returns to picking the
// region to decompose: the next pick decomposes the region, not paints it.
TEST_F(SurfacePagesTest, AClickInTheRegionListReturnsToPickingARegion)
{
    AddPart();
    OpenDecomposition();
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    EXPECT_EQ(ResString(kIdsDecoMessageHeading) + L"\n" + ResString(kIdsDecoApplied), host->OpenPageMessage());
    ASSERT_TRUE(host->PagePress(L"10714", &error)) << error;
    ASSERT_EQ(uiMeshDecoWizardPage_c::TOOL_PAINTCAN, DecoPage()->m_nToolMode);
    ASSERT_TRUE(host->ListInput(L"10702", L"click", 0, &error)) << error;
    EXPECT_EQ(uiMeshDecoWizardPage_c::TOOL_PICK_REGION, DecoPage()->m_nToolMode);
    PickAppliedRegion(false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(1u, DecoPage()->m_RegionListNames.size());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// A region the kernel refuses to decompose (its faces have no extent): the
// user reads why, the region stays shown and nothing can be applied.
TEST_F(SurfacePagesTest, ARefusedDecompositionIsToldWithTheKernelsReason)
{
    auto* mesh = new ReMesh;
    mesh->SetVertexArraySize(4);
    for (int v = 0; v < 4; ++v)
        mesh->GetVertexAt(v) = RePoint<float>(1.0f, 2.0f, 3.0f);
    mesh->SetFaceArraySize(2);
    mesh->GetFaceAt(0).SetThreeVerticesID(0, 1, 2);
    mesh->GetFaceAt(1).SetThreeVerticesID(0, 2, 3);
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
    mesh->CalculateBox();
    AddMeshFeature(*part, mesh, L"Mesh1");
    OpenSurfacePage();
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, DecoPage());
    ASSERT_FALSE(host->Messages().empty());
    const std::wstring told = host->Messages().back().text;
    EXPECT_EQ(0u, told.find(ResString(kIdsDecoRefused))) << Narrow(told);
    EXPECT_NE(std::wstring::npos, told.find(L"The faces have no extent")) << Narrow(told);
    ASSERT_NE(nullptr, DecoPage()->m_pRegion);
    EXPECT_TRUE(DecoPage()->m_pRegion->IsShown());
    EXPECT_TRUE(DecoPage()->m_Candidates.empty());
    EXPECT_FALSE(Enabled(10705));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// Once the wizard has ended with OK, on the extraction step or on the
// completion step of either route, the add-in's commands are offered again.
class WizardEndTest : public SurfacePagesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WizardEndTest, CommandsAreOfferedAgain)
{
    const std::string end = GetParam();
    const std::vector<std::wstring> commands = {L"DevAnalysis", L"SurfWizard", L"CurveWizard", L"REMeshPrepWizard",
                                                L"MeshManipulate"};
    if (end == "automatic") {
        AddClosedScan();
        RunAutomatic();
    } else {
        AddPart(4.0, 0.0);
        OpenDecomposition();
        Extract();
    }
    ASSERT_FALSE(HasFatalFailure());
    if (end != "extraction") {
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, CompletionPage());
        if (end == "completion") {  // surfaces were extracted: the page does not say none were
            const std::wstring message = host->OpenPageMessage();
            EXPECT_EQ(0u, message.find(ResString(kIdsSurfDoneHeading) + L"\n")) << Narrow(message);
            EXPECT_EQ(std::wstring::npos, message.find(ResString(kIdsSurfDoneGuidedNothing))) << Narrow(message);
        }
    }
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    // What keeps Kestora's commands off: a sketch left open, a blocking
    // or an edit state of the document.
    IKestoraDoc* doc = host->ActiveDocument();
    CComPtr<IKestoraSketch> sketch;
    doc->QueryActiveSketch(&sketch);
    VARIANT_BOOL blocking = VARIANT_FALSE;
    long editState = 0;
    doc->QueryBlockingFlag(&blocking);
    doc->QueryEditState(&editState);
    EXPECT_EQ(nullptr, sketch.p);
    EXPECT_FALSE(blocking);
    EXPECT_EQ(0, editState);
    for (const std::wstring& c : commands)
        EXPECT_EQ(1, host->CommandEnableState(c)) << Narrow(c);
    // The wizard starts again.
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"SurfWizard", &error)) << error;
    EXPECT_TRUE(host->HasOpenPage());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

INSTANTIATE_TEST_SUITE_P(End, WizardEndTest, ::testing::Values("extraction", "completion", "automatic"));

// Cancel at every step of both routes leaves the part as it was before
// the wizard: the same features, shapes and configurations.
class CancelStepTest : public SurfacePagesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CancelStepTest, LeavesThePartAsItWas)
{
    const std::string step = GetParam();
    const bool automatic = step.rfind("automatic", 0) == 0;
    const bool completion = step.find("completion") != std::string::npos;
    ReMesh* mesh = automatic ? AddClosedScan() : AddPart(4.0, 0.0);
    const std::string before = PartPicture(*host);
    if (automatic) {
        RunAutomatic();
    } else if (step == "surface") {
        OpenSurfacePage();
    } else if (step == "split") {
        OpenSurfacePage();
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, part->m_Pages.m_pMeshSplitPage);
    } else {
        OpenDecomposition();
        if (step == "regions") {
            ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
        }
        if (step == "picked")
            PickAppliedRegion();
        if (step == "extraction" || completion)
            Extract();
        if (step == "fitted")
            FitNetworkSurface();
    }
    ASSERT_FALSE(HasFatalFailure());
    if (completion) {
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, CompletionPage());
        EXPECT_NE(before, PartPicture(*host));  // the wizard's results are in the part
    }
    if (step.find("completion-back") != std::string::npos) {
        ASSERT_TRUE(host->PageBack(&error)) << error;
        ASSERT_NE(nullptr, automatic ? static_cast<void*>(AutoPage()) : static_cast<void*>(ExtractionPage()));
    }
    ASSERT_TRUE(host->HasOpenPage());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(before, PartPicture(*host));
    EXPECT_TRUE(mesh->IsShown());
    EXPECT_FALSE(Told(kIdsOutOfMemory));
    ASSERT_TRUE(host->Close(&error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Guided, CancelStepTest,
                         ::testing::Values("surface", "split", "decomposition", "regions", "picked", "extraction",
                                           "fitted", "completion", "completion-back"));
INSTANTIATE_TEST_SUITE_P(Automatic, CancelStepTest,
                         ::testing::Values("automatic", "automatic-completion", "automatic-completion-back"));
