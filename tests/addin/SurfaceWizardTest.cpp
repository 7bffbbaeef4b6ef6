// The surface wizard driven through the headless host: its start page and
// step flow, the decomposition of a generated part into regions, the region
// tools with their undo, and the completion page.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/ioModelStreamPart.h"
#include "addin/ioPartFileReadWrite.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "meshprep/uiMeshPrepPages.h"
#include "meshprep/uiMeshSplitPage.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "surface/uiCompletionWizardPage.h"
#include "surface/uiMeshDecoWizardPage.h"
#include "surface/uiSurfacePage.h"
#include "colorlabel/TalvexColorLabelApi.h"
#include "listbox/TalvexListBoxApi.h"
#include "PartShapes.h"  // the generated part of the decomposition tests
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("surface", true));

// The part's model stream as a save would write it now.
std::vector<std::uint8_t> StreamBytes(CKestoraPart& part)
{
    ioPartFileReadWrite_c io;
    io.SetDocument(&part.m_ScanModel, &part.m_FeatureManager, &part);
    ioStreamBytes bytes;
    EXPECT_TRUE(ioFileWriteModelStream(io, bytes));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<ReSubMesh*> LiveRegions(const ReModel& model)
{
    std::vector<ReSubMesh*> out;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
        if (!model.GetSubMesh(i)->IsDeleted())
            out.push_back(model.GetSubMesh(i));
    return out;
}

// Where two streams first differ; empty when they are equal.
std::string Difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a == b)
        return {};
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    std::string text = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
                       std::to_string(i) + ":";
    for (std::size_t k = i; k < i + 24 && k < a.size(); ++k)
        text += " " + std::to_string(a[k]);
    text += " /";
    for (std::size_t k = i; k < i + 24 && k < b.size(); ++k)
        text += " " + std::to_string(b[k]);
    return text;
}

bool SameColour(const ReColor& a, const ReColor& b)
{
    return a.GetRed() == b.GetRed() && a.GetGreen() == b.GetGreen() && a.GetBlue() == b.GetBlue();
}

class SurfaceWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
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

    // SurfWizard with the mesh selected, through the start page onto the
    // surface wizard's own first page.
    void OpenSurfacePage()
    {
        ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"SurfWizard", &error)) << error;
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, SurfacePage());
    }

    // On to the decomposition step by the guided route and an empty split.
    void OpenDecomposition()
    {
        OpenSurfacePage();
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, part->m_Pages.m_pMeshSplitPage);
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, DecoPage());
    }

    template <class Page>
    Page* PageOf(IKestoraPageHandler5* slot) const
    {
        return slot ? static_cast<Page*>(static_cast<uiBaseWizardPage_c*>(slot)) : nullptr;
    }
    uiSurfacePage_c* SurfacePage() const { return PageOf<uiSurfacePage_c>(part->m_Pages.m_pSurfacePage); }
    uiMeshDecoWizardPage_c* DecoPage() const { return PageOf<uiMeshDecoWizardPage_c>(part->m_Pages.m_pMeshDecoPage); }
    uiCompletionWizardPage_c* CompletionPage() const
    {
        return PageOf<uiCompletionWizardPage_c>(part->m_Pages.m_pCompletionPage);
    }

    // The share of faces that lie in the region of their own surface, each
    // surface matched to the region holding most of its faces (one region
    // for one surface only).
    double CorrectShare(const uiMeshDecoWizardPage_c& page, std::string& detail) const
    {
        std::vector<std::map<const ReSubMesh*, int>> count(part::kSurfaces);
        for (std::size_t f = 0; f < shape.tris.size(); ++f)
            ++count[shape.label[f]][page.m_FaceRegion[f]];
        std::set<const ReSubMesh*> used;
        int correct = 0;
        for (int s = 0; s < part::kSurfaces; ++s) {
            const ReSubMesh* best = nullptr;
            int n = 0;
            for (auto [region, c] : count[s])
                if (region && c > n && !used.count(region)) {
                    best = region;
                    n = c;
                }
            used.insert(best);
            correct += n;
            detail += "surface " + std::to_string(s) + ": " + std::to_string(n) + " faces\n";
        }
        return double(correct) / double(shape.tris.size());
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    part::PartMesh shape;
};

} // namespace

// The start page: its options, help, Back to the wizard's start and Next by
// route; the automatic route's step is not in this build and says so.
TEST_F(SurfaceWizardTest, StartPageRoutesByTheChosenOption)
{
    ReMesh* mesh = AddPart(4.0, 0.0);
    OpenSurfacePage();
    EXPECT_EQ(ResString(kIdsSurfWizardStartTitle), host->OpenPageTitle());
    EXPECT_EQ(mesh, part->m_Wizard.m_pWorkingEntity);
    EXPECT_TRUE(SurfacePage()->m_GuidedOption.IsChecked());
    EXPECT_FALSE(SurfacePage()->m_AutomaticOption.IsChecked());
    // A second build only shows the page again.
    const std::size_t controls = host->OpenPageControls().size();
    EXPECT_EQ(1, SurfacePage()->CreatePage());
    EXPECT_EQ(controls, host->OpenPageControls().size());
    VARIANT_BOOL handled = VARIANT_FALSE;
    ASSERT_EQ(S_OK, SurfacePage()->HelpRequested(&handled));
    EXPECT_TRUE(handled);
    EXPECT_EQ((std::pair<std::wstring, long>(L"Ombrix.chm", 184825)), host->HelpTopics().back());

    // Back: the wizard's start page (the surface wizard was started there).
    ASSERT_TRUE(host->PageBack(&error)) << error;
    EXPECT_EQ(nullptr, SurfacePage());
    EXPECT_NE(nullptr, part->m_Pages.m_pREWizardPage);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, SurfacePage());

    // Automatic surfacing: its page opens; Back returns here.
    ASSERT_TRUE(host->PageSet(L"10254", L"1", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(nullptr, SurfacePage());
    EXPECT_NE(nullptr, part->m_Pages.m_pAutoSurfacePage);
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, SurfacePage());

    // Guided on a mesh without regions: the split step, with the mesh's
    // vertex count recorded; Back returns here.
    ASSERT_TRUE(host->PageSet(L"10256", L"1", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_NE(nullptr, part->m_Pages.m_pMeshSplitPage);
    EXPECT_EQ(mesh->GetNumOfVertices(), part->m_Wizard.m_nSplitVertexCount);
    EXPECT_EQ(0, part->m_Wizard.m_bAutoSurfacing);
    EXPECT_EQ(1, part->m_Wizard.m_bDecompositionPending);
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, SurfacePage());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingEntity);
}

// A working mesh that already has regions skips the split: Next opens the
// decomposition, which waits for the region to decompose to be picked.
TEST_F(SurfaceWizardTest, RegionsOfTheMeshSkipTheSplit)
{
    ReMesh* mesh = AddPart(4.0, 0.0);
    std::vector<int> a, b;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        (shape.label[f] == part::Top ? a : b).push_back(f);
    for (auto* faces : {&a, &b}) {
        auto* sub = new ReSubMesh(*faces, mesh);
        sub->ConstructTopology();
        sub->SetShown(1);
        part->m_ScanModel.AddEntityIntoModel(sub, L"", mesh->GetName(), 1, 1);
        part->m_FeatureManager.AddEntityFeature(sub, mesh, 1);
    }
    const auto before = StreamBytes(*part);
    OpenSurfacePage();
    ASSERT_EQ(1, part->m_Wizard.m_bHasSubMeshes);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, DecoPage());
    EXPECT_EQ(nullptr, part->m_Pages.m_pMeshSplitPage);
    EXPECT_EQ(ResString(kIdsDecoMessageHeading) + L"\n" + ResString(kIdsDecoPickRegion), host->OpenPageMessage());
    EXPECT_TRUE(DecoPage()->m_Candidates.empty());
    // The slider is off until a region is picked, and without a listed
    // region it decomposes nothing.
    EXPECT_FALSE(host->PageSet(L"10704", L"80", &error));
    ASSERT_EQ(S_OK, DecoPage()->SliderMoved(10704, 80.0));
    EXPECT_TRUE(DecoPage()->m_Candidates.empty());
    // Picking the second region decomposes it.
    ReSubMesh* second = part->m_ScanModel.m_Model.GetSubMesh(1);
    second->SetSelected(1);
    DecoPage()->ApplyToolToPick();
    EXPECT_EQ(second, DecoPage()->m_pRegion);
    EXPECT_FALSE(DecoPage()->m_Candidates.empty());
    EXPECT_FALSE(second->IsShown());
    // Back leads to the start page here; Cancel there leaves the part as it was.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, SurfacePage());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(Difference(before, StreamBytes(*part)), "");
}

// The generated part decomposed at once (a mesh without regions), applied:
// nearly every face ends in the region of its own surface, and regions that
// touch have different colours.
TEST_F(SurfaceWizardTest, DecompositionFindsThePartsSurfaces)
{
    // The page's two controls, installed as the add-in's setup installs them.
    for (const char* library : {"TalvexListBox.so", "TalvexColorLabel.so"})
        ASSERT_TRUE(host->RegisterServer(std::filesystem::path(OMBRIX_BIN_DIR) / library, &error)) << error;
    ReMesh* mesh = AddPart();
    OpenDecomposition();
    uiMeshDecoWizardPage_c* page = DecoPage();
    // The region list names the region under decomposition; the colour
    // label shows the painting colour, red at first.
    CComQIPtr<ITalvexListBox> list(page->m_pRegionList);
    ASSERT_NE(nullptr, list.p);
    LONG count = 0;
    ASSERT_EQ(S_OK, list->GetCount(&count));
    EXPECT_EQ(1, count);
    CComQIPtr<ITalvexColorLabel> label(page->m_pColourLabel);
    ASSERT_NE(nullptr, label.p);
    LONG rgb = -1;
    ASSERT_EQ(S_OK, label->GetColor(&rgb));
    EXPECT_EQ(0x0000FF, rgb);
    EXPECT_EQ(ResString(kIdsDecoMessageHeading) + L"\n" + ResString(kIdsDecoReady), host->OpenPageMessage());
    ASSERT_NE(nullptr, page->m_pWholeMeshRegion);
    EXPECT_FALSE(mesh->IsShown());
    ASSERT_GE(page->m_nLeadingCount, part::kSurfaces);
    ASSERT_EQ(1u, page->m_RegionListNames.size());
    // The slider re-decomposes; its ends give valid candidates too.
    for (const wchar_t* at : {L"0", L"100", L"50"}) {
        ASSERT_TRUE(host->PageSet(L"10704", at, &error)) << error;
        EXPECT_FALSE(page->m_Candidates.empty()) << at;
    }
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    EXPECT_TRUE(page->m_Candidates.empty());
    EXPECT_EQ(1u, page->m_Undo.size());
    // Small candidates no region took are marked red, and the page says how
    // many: the extraction leaves them out.
    int marked = 0;
    for (const ReSubMesh* r : LiveRegions(part->m_ScanModel.m_Model))
        marked += (r->m_nMark & RE_SUBMESH_MARKED) ? 1 : 0;
    std::wstring applied = ResString(kIdsDecoMessageHeading) + L"\n" + ResString(kIdsDecoApplied);
    if (marked > 0) {
        std::wstring note = ResString(kIdsDecoMarkedLeft);
        note.replace(note.find(L"%d"), 2, std::to_wstring(marked));
        applied += L"\n" + note;
    }
    EXPECT_EQ(applied, host->OpenPageMessage()) << marked << " marked";
    EXPECT_EQ(S_OK, list->GetCount(&count));
    EXPECT_EQ(0, count);
    // The colour chooser's pick reaches the label.
    page->ChooseColour(ReColor(10, 20, 30));
    ASSERT_EQ(S_OK, label->GetColor(&rgb));
    EXPECT_EQ(0x1E140A, rgb);
    EXPECT_EQ(1, page->m_bWholeMeshRegionKept);  // a close without OK keeps it now
    std::string detail;
    EXPECT_GE(CorrectShare(*page, detail), 0.99) << detail;
    // Every face of the mesh belongs to one shown region.
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
        ASSERT_NE(nullptr, page->m_FaceRegion[f]) << f;
        ASSERT_TRUE(page->m_FaceRegion[f]->IsShown()) << f;
    }
    // Touching unmarked regions differ in colour.
    const auto& faces = shape.tris;
    std::map<std::pair<int, int>, int> edgeFace;
    int clashes = 0;
    for (int f = 0; f < static_cast<int>(faces.size()); ++f)
        for (int k = 0; k < 3; ++k) {
            const auto key = std::minmax(faces[f][k], faces[f][(k + 1) % 3]);
            auto [it, added] = edgeFace.emplace(key, f);
            if (added)
                continue;
            const ReSubMesh* a = page->m_FaceRegion[f];
            const ReSubMesh* b = page->m_FaceRegion[it->second];
            if (a != b && !(a->m_nMark & RE_SUBMESH_MARKED) && !(b->m_nMark & RE_SUBMESH_MARKED) &&
                SameColour(a->GetColor(), b->GetColor()))
                ++clashes;
        }
    EXPECT_EQ(0, clashes);
    // Undoing the apply brings the decomposed region back, nothing else.
    ASSERT_EQ(S_OK, page->UndoRequested());
    EXPECT_TRUE(page->m_Undo.empty());
    EXPECT_EQ(0, page->m_bUndoEnabled);
    const auto live = LiveRegions(part->m_ScanModel.m_Model);
    ASSERT_EQ(1u, live.size());
    EXPECT_EQ(mesh->GetNumOfFaces(), live[0]->GetNumOfFaces());
    // Undo past the first step changes nothing.
    ASSERT_EQ(S_OK, page->UndoRequested());
    EXPECT_EQ(1u, LiveRegions(part->m_ScanModel.m_Model).size());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// The region tools, each stroke one undo step, and the way back: undo, Back
// to the split and Cancel leave the part's stream byte for byte as before
// the wizard.
TEST_F(SurfaceWizardTest, RegionEditsUndoAndTheWayBack)
{
    ReMesh* mesh = AddPart();
    const auto before = StreamBytes(*part);
    OpenDecomposition();
    uiMeshDecoWizardPage_c* page = DecoPage();
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    const ReModel& model = part->m_ScanModel.m_Model;
    const std::size_t regions = LiveRegions(model).size();
    // The regions of the top face and of the hole.
    const auto regionOf = [&](part::Surface s) {
        std::map<ReSubMesh*, int> n;
        for (std::size_t f = 0; f < shape.tris.size(); ++f)
            if (shape.label[f] == s)
                ++n[page->m_FaceRegion[f]];
        return std::max_element(n.begin(), n.end(), [](auto& x, auto& y) { return x.second < y.second; })->first;
    };
    ReSubMesh* top = regionOf(part::Top);
    ReSubMesh* hole = regionOf(part::Hole);
    ASSERT_NE(top, hole);
    const std::vector<int> topFaces = top->GetFaceIDs();
    const std::vector<int> holeFaces = hole->GetFaceIDs();

    // Eyedropper on the top, paint can on the hole: the hole joins the top.
    ASSERT_TRUE(host->PagePress(L"10710", &error)) << error;
    EXPECT_EQ(uiMeshDecoWizardPage_c::TOOL_EYEDROPPER, page->m_nToolMode);
    top->SetSelected(1);
    page->ApplyToolToPick();
    EXPECT_TRUE(SameColour(top->GetColor(), page->m_Colour));
    EXPECT_EQ(uiMeshDecoWizardPage_c::TOOL_BRUSH, page->m_nToolMode);  // back to the last paint tool
    ASSERT_TRUE(host->PagePress(L"10714", &error)) << error;
    hole->SetSelected(1);
    page->ApplyToolToPick();
    EXPECT_EQ(2u, page->m_Undo.size());
    EXPECT_TRUE(hole->IsDeleted());
    EXPECT_EQ(topFaces.size() + holeFaces.size(), top->GetFaceIDs().size());
    EXPECT_EQ(top, page->m_FaceRegion[holeFaces[0]]);
    // Ctrl+Z takes it back.
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(1u, page->m_Undo.size());
    EXPECT_FALSE(hole->IsDeleted());
    EXPECT_TRUE(hole->IsShown());
    EXPECT_EQ(topFaces, top->GetFaceIDs());
    EXPECT_EQ(hole, page->m_FaceRegion[holeFaces[0]]);
    // Z alone does nothing.
    ASSERT_TRUE(host->ViewKey(L"z", &error)) << error;
    EXPECT_EQ(1u, page->m_Undo.size());

    // The brush paints a band across the top in red: a marked region of the
    // band, the rest of the top in two pieces, one kept, one new.
    // A colour chosen while the paint can was the tool keeps the paint can.
    page->ChooseColour(ReColor(255, 0, 0));
    EXPECT_EQ(uiMeshDecoWizardPage_c::TOOL_PAINTCAN, page->m_nToolMode);
    ASSERT_TRUE(host->PagePress(L"10713", &error)) << error;
    EXPECT_EQ(uiMeshDecoWizardPage_c::TOOL_BRUSH, page->m_nToolMode);
    std::vector<int> band;
    for (int f : topFaces) {
        double x = 0;
        for (int k = 0; k < 3; ++k)
            x += shape.pts[shape.tris[f][k]][0] / 3.0;
        if (std::abs(x - 20.0) < 3.0) {
            band.push_back(f);
            mesh->GetFaceAt(f).SetSelected(1);
        }
    }
    ASSERT_FALSE(band.empty());
    page->ApplyToolToPick();
    EXPECT_EQ(2u, page->m_Undo.size());
    ReSubMesh* painted = page->m_FaceRegion[band[0]];
    ASSERT_NE(top, painted);
    EXPECT_TRUE(painted->m_nMark & RE_SUBMESH_MARKED);
    EXPECT_TRUE(SameColour(painted->GetColor(), ReColor(255, 0, 0)));
    EXPECT_EQ(band.size(), painted->GetFaceIDs().size());
    EXPECT_LT(top->GetFaceIDs().size(), topFaces.size() - band.size());  // a piece left it
    EXPECT_EQ(regions + 2, LiveRegions(model).size());
    // A stroke outside every region paints nothing and makes no step.
    page->ApplyToolToPick();
    EXPECT_EQ(2u, page->m_Undo.size());
    ASSERT_EQ(S_OK, page->UndoRequested());
    EXPECT_EQ(topFaces, top->GetFaceIDs());
    EXPECT_EQ(regions, LiveRegions(model).size());

    // Back takes the edits and the split back; Cancel ends the wizard with
    // the part as it was.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, part->m_Pages.m_pMeshSplitPage);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, DecoPage());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_TRUE(mesh->IsShown());
    EXPECT_EQ(Difference(before, StreamBytes(*part)), "");
}

// Next from the decomposition opens the extraction step; its Next ends at the
// completion page, whose Back returns to the extraction; OK keeps the
// regions and hides the mesh.
TEST_F(SurfaceWizardTest, CompletionAfterTheRegions)
{
    ReMesh* mesh = AddPart(4.0, 0.0);
    OpenDecomposition();
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    const std::size_t regions = LiveRegions(part->m_ScanModel.m_Model).size();
    ASSERT_GT(regions, 1u);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, part->m_Pages.m_pExtractionPage);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, CompletionPage());
    EXPECT_EQ(uiSurfacingRoute::Extraction, part->m_Wizard.m_SurfacingRoute);
    EXPECT_EQ(ResString(kIdsSurfWizardTitle), host->OpenPageTitle());
    // Nothing was extracted: the page does not claim surfaces.
    EXPECT_EQ(ResString(kIdsSurfDoneHeading) + L"\n" + ResString(kIdsSurfDoneGuidedNothing), host->OpenPageMessage());
    EXPECT_FALSE(host->PageNext(&error));
    ASSERT_TRUE(host->PageBack(&error)) << error;
    EXPECT_EQ(nullptr, CompletionPage());
    ASSERT_NE(nullptr, part->m_Pages.m_pExtractionPage);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(regions, LiveRegions(part->m_ScanModel.m_Model).size());
    EXPECT_FALSE(mesh->IsShown());
    std::vector<std::wstring> names = AddinFeatureNames(*host);
    EXPECT_GE(names.size(), regions + 1);
}

// The automatic route's messages on the completion page.
TEST_F(SurfaceWizardTest, CompletionMessagesOfTheAutomaticRoute)
{
    part->m_Wizard.m_pWorkingEntity = AddPart(4.0, 0.0);
    part->m_Wizard.m_bAutoSurfacing = 1;
    part->m_Wizard.m_SurfacingRoute = uiSurfacingRoute::Automatic;
    ASSERT_EQ(S_OK, part->m_pAddin->ShowStepPage(WS_COMPLETION));
    ASSERT_NE(nullptr, CompletionPage());
    EXPECT_EQ(ResString(kIdsSurfDoneHeading) + L"\n" + ResString(kIdsSurfDoneNothing), host->OpenPageMessage());
    // Back returns to the automatic surfacing step.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    EXPECT_EQ(nullptr, CompletionPage());
    EXPECT_NE(nullptr, part->m_Pages.m_pAutoSurfacePage);
    ASSERT_TRUE(host->PageCancel(&error)) << error;

    // A mesh without triangles handed over: no Back.
    part->m_Wizard.m_bAutoSurfacing = 0;
    part->m_Wizard.m_bEmptyMeshHandedOver = 1;
    ASSERT_EQ(S_OK, part->m_pAddin->ShowStepPage(WS_COMPLETION));
    ASSERT_NE(nullptr, CompletionPage());
    EXPECT_EQ(0, CompletionPage()->m_bBackEnabled);
    EXPECT_FALSE(host->PageBack(&error));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// Bad input: an empty mesh, a cloud, or a region whose mesh was deleted as
// the working entity gives a clear message on the decomposition page and
// no regions.
TEST_F(SurfaceWizardTest, NothingToDecomposeIsToldAndChangesNothing)
{
    auto* empty = new ReMesh;
    AddMeshFeature(*part, empty, L"Empty");
    auto* cloud = new RePointCloud;
    for (int i = 0; i < 10; ++i)
        cloud->AddPoint(RePointCloudPoint(i, 2.0 * i, 3.0));
    cloud->SetShown(1);
    part->m_ScanModel.AddEntityIntoModel(cloud, L"Cloud", L"", 0, 1);
    part->m_FeatureManager.AddEntityFeature(cloud, nullptr, 0);
    // A region of a mesh marked deleted (kept for Kestora's undo).
    auto* gone = new ReMesh;
    gone->AddVertex(RePoint<float>(0, 0, 0));
    gone->AddVertex(RePoint<float>(1, 0, 0));
    gone->AddVertex(RePoint<float>(0, 1, 0));
    gone->AddFace(0, 1, 2);
    ReSubMesh orphan(std::vector<int>{0}, gone);
    gone->SetDeleted(1);
    for (ReEntity* working : {static_cast<ReEntity*>(empty), static_cast<ReEntity*>(cloud),
                              static_cast<ReEntity*>(&orphan)}) {
        const auto before = StreamBytes(*part);
        const std::size_t messages = host->Messages().size();
        // As the wizard's start leaves it: the working entity backed up.
        if (working != &orphan)
            part->m_FeatureManager.BackupEntity(working, 0);
        part->m_Wizard.m_pWorkingEntity = working;
        part->m_Wizard.m_bDecompositionPending = 1;
        ASSERT_EQ(S_OK, part->m_pAddin->ShowStepPage(WS_DECOMPOSE));
        ASSERT_NE(nullptr, DecoPage());
        ASSERT_GT(host->Messages().size(), messages);
        EXPECT_EQ(ResString(kIdsNotAMesh), host->Messages().back().text);
        EXPECT_TRUE(DecoPage()->m_Candidates.empty());
        EXPECT_EQ(0, part->m_ScanModel.m_Model.GetNumOfSubMeshes());
        // Tools on nothing: no step.
        DecoPage()->m_nToolMode = uiMeshDecoWizardPage_c::TOOL_BRUSH;
        DecoPage()->ApplyToolToPick();
        EXPECT_TRUE(DecoPage()->m_Undo.empty());
        if (working == &orphan) {
            part->m_Wizard.m_pWorkingEntity = nullptr;
            ASSERT_TRUE(host->PageOk(&error)) << error;
        } else {
            ASSERT_TRUE(host->PageCancel(&error)) << error;
        }
        EXPECT_EQ(Difference(before, StreamBytes(*part)), "");
    }
    delete gone;
}

// The region tools in the view: a brush stroke dragged across the shown
// regions (the mesh itself hidden) paints the faces it passes into a region
// of the current colour, one undo step a stroke; a stroke beside the part
// does nothing; the eyedropper and paint-can clicks pick regions.
TEST_F(SurfaceWizardTest, BrushStrokesAndClicksInTheView)
{
    constexpr int kWidth = 640, kHeight = 480;
    host->ActiveDocument()->HideReferencePlanes();
    ReMesh* mesh = AddPart();
    OpenDecomposition();
    uiMeshDecoWizardPage_c* page = DecoPage();
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    ASSERT_FALSE(mesh->IsShown());
    double scale = 0;
    ASSERT_TRUE(DrawFrontView(*host, kWidth, kHeight, scale, error)) << error;
    const auto window = [&](double x, double y) {
        return std::pair<int, int>(static_cast<int>(std::lround(kWidth / 2.0 + scale * x)),
                                   static_cast<int>(std::lround(kHeight / 2.0 - scale * y)));
    };
    const ReModel& model = part->m_ScanModel.m_Model;
    const std::size_t regions = LiveRegions(model).size();
    const auto regionOf = [&](part::Surface s) {
        std::map<ReSubMesh*, int> n;
        for (std::size_t f = 0; f < shape.tris.size(); ++f)
            if (shape.label[f] == s)
                ++n[page->m_FaceRegion[f]];
        return std::max_element(n.begin(), n.end(), [](auto& x, auto& y) { return x.second < y.second; })->first;
    };
    ASSERT_EQ(shape.tris.size(), page->m_FaceRegion.size());
    ReSubMesh* top = regionOf(part::Top);
    ReSubMesh* countersink = regionOf(part::Countersink);
    ASSERT_TRUE(top && countersink) << top << " " << countersink;
    ASSERT_NE(top, countersink);
    const std::vector<int> topFaces = top->GetFaceIDs();
    const std::vector<int> sinkFaces = countersink->GetFaceIDs();
    const auto centroidX = [&](int f) {
        double x = 0;
        for (int k = 0; k < 3; ++k)
            x += shape.pts[shape.tris[f][k]][0] / 3.0;
        return x;
    };

    // The brush in red (the page's first colour): a stroke down across the
    // top at x = 20, starting and ending beside the part.
    ASSERT_TRUE(host->PagePress(L"10713", &error)) << error;
    ASSERT_EQ(uiMeshDecoWizardPage_c::TOOL_BRUSH, page->m_nToolMode);
    std::vector<std::pair<int, int>> stroke;
    for (double y = -40; y <= 40; y += 0.5)
        stroke.push_back(window(20, y));
    ASSERT_TRUE(host->ViewStroke(stroke, 0, &error)) << error;
    ASSERT_EQ(2u, page->m_Undo.size());
    ReSubMesh* band = nullptr;
    for (int f : topFaces)
        if (std::abs(centroidX(f) - 20) < 0.5 / scale) {
            ASSERT_NE(top, page->m_FaceRegion[f]) << f;
            band = band ? band : page->m_FaceRegion[f];
            EXPECT_EQ(band, page->m_FaceRegion[f]) << f;
        }
    ASSERT_NE(nullptr, band);
    EXPECT_TRUE(SameColour(band->GetColor(), ReColor(255, 0, 0)));
    EXPECT_TRUE(band->m_nMark & RE_SUBMESH_MARKED);
    // Only faces in the brush's reach of the stroke that the viewer sees:
    // the top, and along its borders a few wall faces the noise tilts
    // towards the viewer; nothing of the bottom behind.
    std::size_t walls = 0;
    for (int f : band->GetFaceIDs()) {
        const int s = shape.label[f];
        EXPECT_TRUE(s == part::Top || s == part::SideYMinus || s == part::SideYPlus) << f << " on " << s;
        walls += s != part::Top;
        EXPECT_LT(std::abs(centroidX(f) - 20), 6.0 / scale + 2.0 * 2.0) << f;
    }
    EXPECT_LT(walls, band->GetFaceIDs().size() / 20);
    // The top is cut in two: it keeps the larger piece (with the hole), the
    // other becomes a region of its own.
    EXPECT_EQ(regions + 2, LiveRegions(model).size());
    for (int f : top->GetFaceIDs())
        EXPECT_LT(centroidX(f), 20.0) << f;
    // Nothing stays selected on the mesh.
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        ASSERT_FALSE(mesh->GetFaceAt(f).IsSelected()) << f;

    // A stroke beside the part paints nothing and makes no step.
    stroke.clear();
    for (double y = -40; y <= 40; y += 1)
        stroke.push_back(window(70, y));
    ASSERT_TRUE(host->ViewStroke(stroke, 0, &error)) << error;
    EXPECT_EQ(2u, page->m_Undo.size());
    EXPECT_EQ(regions + 2, LiveRegions(model).size());

    // Ctrl+Z takes the whole stroke back.
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(1u, page->m_Undo.size());
    EXPECT_EQ(topFaces, top->GetFaceIDs());
    EXPECT_EQ(regions, LiveRegions(model).size());

    // Eyedropper click on the top, paint-can click on the countersink: it
    // joins the top; a click beside the part does nothing.
    ASSERT_TRUE(host->PagePress(L"10710", &error)) << error;
    const auto [tx, ty] = window(30, 10);
    ASSERT_TRUE(host->ViewClick(tx, ty, &error)) << error;
    EXPECT_TRUE(SameColour(top->GetColor(), page->m_Colour));
    EXPECT_EQ(uiMeshDecoWizardPage_c::TOOL_BRUSH, page->m_nToolMode);
    ASSERT_TRUE(host->PagePress(L"10714", &error)) << error;
    const auto [ox, oy] = window(70, 0);
    ASSERT_TRUE(host->ViewClick(ox, oy, &error)) << error;
    EXPECT_EQ(1u, page->m_Undo.size());
    const auto [cx, cy] = window(part::Hx + 0.5 * (part::Rh + part::Rc), part::Hy);
    ASSERT_TRUE(host->ViewClick(cx, cy, &error)) << error;
    EXPECT_EQ(2u, page->m_Undo.size());
    EXPECT_TRUE(countersink->IsDeleted());
    EXPECT_EQ(topFaces.size() + sinkFaces.size(), top->GetFaceIDs().size());
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_FALSE(countersink->IsDeleted());
    EXPECT_EQ(topFaces, top->GetFaceIDs());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// At the size of a real scan (about 250 000 faces) nearly every face still
// ends in the region of its own surface.
TEST_F(SurfaceWizardTest, TheSurfacesOfALargeScanEndInTheirRegions)
{
    ReMesh* mesh = AddPart(std::sqrt(2.0 * 26900.0 / 250000.0), 0.02);
    ASSERT_GT(mesh->GetNumOfFaces(), 240000);
    OpenDecomposition();
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    std::string detail;
    EXPECT_GE(CorrectShare(*DecoPage(), detail), 0.99) << detail;
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}
