// The extraction page driven through the headless host on a generated part
// whose regions come from the kernel's decomposition: the automatic run
// gives every region a surface of its kind, a region's kind and a radius
// can be changed, OK leaves valid surface features in one folder, and a
// cancelled run or page leaves the regions and the host as they were.
// CGAL (in the generated part) before OpenCASCADE, whose Handle macro it trips on.
#include "ExtractionPageFixture.h"
#include "StepReadBack.h"

#include <BRepCheck_Analyzer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/MeshDecompose.h"
#include "kestora/host.h"
#include "pages/uiPageManager.h"
#include "surface/uiASEWizardPage.h"
#include "talvexres/ResourceIds.h"
#include "tests/support/AddinHarness.h"
#include "tests/support/WorkerFaults.h"
#include "tests/support/ProgressCancel.h"
#include "view/CDocView.h"

#include <platform/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>


namespace fs = std::filesystem;
using namespace addin_harness;
using namespace extraction_page;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("surfacepage", true));

std::wstring ResText(unsigned id)
{
    return Services().LoadText(id);
}

ObjectType KindOfSurface(int s)
{
    return s <= part::SideYMinus ? OT_QUADRICPLANE : s == part::Countersink ? OT_QUADRICCONE : OT_QUADRICCYLINDER;
}

class SurfaceExtractPageTest : public ExtractionPageFixture {
protected:
    void SetUp() override
    {
        ExtractionPageFixture::SetUp();
        if (HasFatalFailure()) return;
        featuresBefore = AddinFeatureNames(*host);
    }

    std::vector<std::wstring> featuresBefore;
};

}  // namespace

// Auto gives every clean region a surface of its kind and hides the region
// under it; a cylinder region becomes free-form on the type button, a
// radius edit moves the cylinder and 0 puts the radius back; OK makes one
// valid surface feature per result, all in one new folder.
TEST_F(SurfaceExtractPageTest, AutomaticRunTypeChangeRadiusEditAndCommit)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    uiASEWizardPage_c* page = Page();
    EXPECT_EQ(0, page->m_nLastRunOutcome);
    for (ReSubMesh* r : regions) {
        if (purity[r] < 0.95 || r->GetFaceIDs().size() < 100) continue;
        ReEntity* result = ResultOf(r);
        ASSERT_NE(result, nullptr) << "region on surface " << label[r];
        EXPECT_EQ(KindOfSurface(label[r]), result->GetObjectType()) << "region on surface " << label[r];
        EXPECT_FALSE(r->IsShown());
    }
    // Drawn in their regions' place: shown, among the model's temporary objects.
    const auto& drawn = part->m_ScanModel.m_TempObjects;
    for (ReEntity* s : page->m_pSet->m_Quadrics) {
        EXPECT_TRUE(s->IsShown()) << Narrow(s->GetName());
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), s), drawn.end()) << Narrow(s->GetName());
    }

    // A side's plane as a free-form surface.
    ReSubMesh* side = LargestRegionOn(part::SideXPlus);
    ASSERT_NE(ResultOf(side), nullptr);
    Select(ResultOf(side));
    ASSERT_TRUE(host->PagePress(L"10634", &error)) << error;
    ASSERT_NE(ResultOf(side), nullptr);
    EXPECT_EQ(OT_BSURFACE, ResultOf(side)->GetObjectType());
    EXPECT_TRUE(host->Messages().empty());
    // Its tolerance and its two deviation figures show, in the document's
    // millimetres; a new tolerance fits the region again with it.
    std::map<long, kestora::PageControlInfo> controls;
    for (const auto& c : host->OpenPageControls()) controls[c.id] = c;
    EXPECT_TRUE(controls[10599].visible);
    EXPECT_TRUE(controls[10601].visible);
    EXPECT_TRUE(controls[10602].visible);
    EXPECT_NE(std::wstring::npos, controls[10601].caption.find(L" mm")) << Narrow(controls[10601].caption);
    EXPECT_FALSE(controls[10558].visible);
    // Lengths are typed in the document's millimetres: 500 mm is 0.5 of
    // the model's metres.
    ASSERT_TRUE(host->PageSet(L"10599", L"500", &error)) << error;
    ReEntity* refitted = ResultOf(side);
    ASSERT_NE(refitted, nullptr);
    EXPECT_EQ(OT_BSURFACE, refitted->GetObjectType());
    const auto& others = page->m_pSet->m_Others;
    const auto at = std::find(others.begin(), others.end(), refitted);
    ASSERT_NE(at, others.end());
    EXPECT_DOUBLE_EQ(0.5, page->m_pSet->m_OtherTolerance[static_cast<size_t>(at - others.begin())]);

    // The fillet's radius, shown and edited.
    ReSubMesh* fillet = LargestRegionOn(part::Fillet);
    auto* cylinder = dynamic_cast<ReQuadricCylinder*>(ResultOf(fillet));
    ASSERT_NE(cylinder, nullptr);
    Select(cylinder);
    EXPECT_EQ(cylinder, page->m_pShown);
    EXPECT_NEAR(part::Rf, cylinder->m_dRadius, 0.15);
    ASSERT_TRUE(host->PageSet(L"10558", L"12500", &error)) << error;
    EXPECT_DOUBLE_EQ(12.5, cylinder->m_dRadius);
    ASSERT_TRUE(host->PageSet(L"10558", L"0", &error)) << error;
    EXPECT_DOUBLE_EQ(12.5, cylinder->m_dRadius);

    std::set<std::wstring> names;
    for (ReEntity* e : page->m_pSet->Results()) names.insert(e->GetName());
    ASSERT_FALSE(names.empty());
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(nullptr, Page());

    // One new folder holds a surface feature per result.
    std::wstring folder;
    std::map<std::wstring, std::wstring> parent;
    for (const auto& f : host->Features()) {
        parent[f.name] = f.parent;
        if (f.kind == L"Folder") folder = f.name;
    }
    ASSERT_FALSE(folder.empty());
    std::map<std::wstring, kestora::Host::ShapeInfo> shapes;
    for (const auto& s : host->Shapes()) shapes[s.name] = s;
    for (const std::wstring& n : names) {
        ASSERT_TRUE(shapes.count(n)) << std::string(n.begin(), n.end());
        EXPECT_TRUE(shapes[n].valid);
        EXPECT_EQ(folder, parent[n]) << std::string(n.begin(), n.end());
    }
    // Every face, read back from STEP by OpenCASCADE, passes its checker.
    TopoDS_Shape shape;
    TopTools_IndexedMapOfShape faces;
    ASSERT_NO_FATAL_FAILURE(ReadBackActivePartStep(*host, "surface-page", shape, faces));
    EXPECT_GE(faces.Extent(), static_cast<int>(names.size()));
    for (int i = 1; i <= faces.Extent(); ++i) EXPECT_TRUE(BRepCheck_Analyzer(faces(i)).IsValid()) << "face " << i;
}

// OK builds a host feature (with its sketches and planes) per result, each
// selected while it is made: the view repaints once for all of it when
// Kestora pumps its queue, not once per selection change.
TEST_F(SurfaceExtractPageTest, OkRepaintsTheViewOnceForAllTheFeaturesItMakes)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    const size_t results = Page()->m_pSet->Results().size();
    ASSERT_GE(results, size_t(part::kSurfaces));
    CDocView* view = Services().ActiveView(part);
    ASSERT_NE(view, nullptr);
    const int before = view->m_nRepaints;
    ASSERT_TRUE(host->PageOk(&error)) << error;
    host->PumpMessages();
    size_t surfaces = 0;
    for (const auto& s : host->Shapes()) surfaces += s.kind == L"Surface";
    EXPECT_GE(surfaces, results);
    // At least one repaint shows the result; the page's closing may add its own.
    EXPECT_GE(view->m_nRepaints - before, 1);
    EXPECT_LE(view->m_nRepaints - before, 3);
}

// The run goes on a worker behind the progress dialog; the dialog's Cancel,
// pressed as the run's progress first moves: no result stays, every region
// is free and shown, and the page's Cancel leaves the host's features as
// they were.
TEST_F(SurfaceExtractPageTest, CancelDuringTheRunLeavesRegionsAndHostAsTheyWere)
{
    bool onWorker = false;
    const std::thread::id ui = std::this_thread::get_id();
    {
        // The run is not on the user-interface thread: the page's lists are
        // still free for the host while it goes.
        test_support::CancelOnFirstProgress cancel(ResText(kIdsProgressCancel), [&] {
            onWorker = Page() && Page()->RunPending() && std::this_thread::get_id() == ui;
        });
        ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
        ASSERT_TRUE(cancel.Pressed()) << "no progress dialog showed the run";
    }
    EXPECT_TRUE(onWorker);
    uiASEWizardPage_c* page = Page();
    EXPECT_FALSE(page->RunPending());
    EXPECT_EQ(1, page->m_nLastRunOutcome);
    EXPECT_TRUE(page->m_pSet->Results().empty());
    EXPECT_EQ(0, g_bCancelProgress.load());
    for (ReSubMesh* r : regions) {
        EXPECT_TRUE(r->IsShown());
        EXPECT_FALSE(page->m_pSet->IsExtracted(r));
    }
    EXPECT_EQ(static_cast<int>(regions.size()), page->CountFreeRegions());
    // A later run goes to the end; Cancel then discards what it made.
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    EXPECT_FALSE(Page()->m_pSet->Results().empty());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(featuresBefore, AddinFeatureNames(*host));
    EXPECT_TRUE(host->Shapes().empty() || std::none_of(host->Shapes().begin(), host->Shapes().end(),
                                                       [](const auto& s) { return s.kind == L"Surface"; }));
    for (ReSubMesh* r : regions) EXPECT_TRUE(r->IsShown());
}

// The Fit commands fit the selected region through the open page: the
// fillet region as a cylinder of the fillet's radius; a sphere on a plane
// region is refused and leaves the region free.
TEST_F(SurfaceExtractPageTest, FitCommandsGoThroughThePage)
{
    ReSubMesh* fillet = LargestRegionOn(part::Fillet);
    fillet->SetSelected(1);
    ASSERT_TRUE(host->RunCommand(L"FitCylinder", &error)) << error;
    auto* cylinder = dynamic_cast<ReQuadricCylinder*>(ResultOf(fillet));
    ASSERT_NE(cylinder, nullptr);
    EXPECT_NEAR(part::Rf, cylinder->m_dRadius, 0.15);
    EXPECT_FALSE(fillet->IsShown());

    // Hide takes the selected result out of view and lists it once;
    // ShowAllHiddenSurf brings it back.
    uiASEWizardPage_c* page = Page();
    for (int k = 0; k < 2; ++k) {
        Select(cylinder);
        ASSERT_TRUE(host->RunCommand(L"Hide", &error)) << error;
        EXPECT_FALSE(cylinder->IsShown());
        EXPECT_FALSE(cylinder->IsSelected());
        EXPECT_EQ(std::vector<ReEntity*>{cylinder}, page->m_Hidden);
        ASSERT_TRUE(page->m_HiddenList.IsOpen());
        EXPECT_EQ(1, page->m_HiddenList.Count());
    }
    ASSERT_TRUE(host->RunCommand(L"ShowAllHiddenSurf", &error)) << error;
    EXPECT_TRUE(cylinder->IsShown());
    EXPECT_TRUE(page->m_Hidden.empty());
    EXPECT_EQ(0, page->m_HiddenList.Count());

    ReSubMesh* top = LargestRegionOn(part::Top);
    top->SetSelected(1);
    const size_t before = host->Messages().size();
    host->RunCommand(L"FitSphere", &error);
    EXPECT_EQ(nullptr, ResultOf(top));
    ASSERT_EQ(before + 1, host->Messages().size());
    // The command's message, then why: the top is flat within its noise.
    const std::wstring told = host->Messages().back().text;
    EXPECT_EQ(0u, told.rfind(ResString(kIdsFitFailed) + L"\n", 0)) << Narrow(told);
    EXPECT_GT(told.size(), ResString(kIdsFitFailed).size() + 2) << Narrow(told);
    EXPECT_TRUE(top->IsShown());
    EXPECT_EQ(1u, page->m_pSet->m_Failed.count(top));
}

// A kind the selected region cannot take: the kind's failure message with
// the fit's reason is told, the region stays shown and free, marked failed,
// and the page's message names it with the reason while it is selected.
// Another region's surface then commits on OK; the refused region leaves
// nothing in Kestora.
TEST_F(SurfaceExtractPageTest, AFailedRegionShowsTheFitsReasonAndTheOthersCommit)
{
    uiASEWizardPage_c* page = Page();
    ReSubMesh* top = LargestRegionOn(part::Top);
    Select(top);
    const size_t before = host->Messages().size();
    ASSERT_TRUE(host->PagePress(L"10629", &error)) << error;  // sphere
    EXPECT_EQ(nullptr, ResultOf(top));
    EXPECT_TRUE(top->IsShown());
    ASSERT_EQ(1u, page->m_pSet->m_Failed.count(top));
    const ExtractionFailure why = page->m_pSet->m_Failed.at(top);
    EXPECT_EQ(OT_QUADRICSPHERE, why.kind);
    ASSERT_FALSE(why.reason.empty());
    ASSERT_EQ(before + 1, host->Messages().size());
    const std::wstring told = host->Messages().back().text;
    const std::wstring message = ResString(kIdsFitSphereFailed);
    EXPECT_EQ(0u, told.rfind(message + L"\n", 0)) << Narrow(told);
    std::wstring reason(why.reason.begin(), why.reason.end());
    reason[0] = static_cast<wchar_t>(std::towupper(reason[0]));
    if (reason.back() != L'.')
        reason += L'.';
    EXPECT_EQ(told.size() - reason.size(), told.rfind(reason)) << Narrow(told);
    const std::wstring shown = host->OpenPageMessage();
    EXPECT_NE(std::wstring::npos, shown.find(top->GetName())) << Narrow(shown);
    EXPECT_NE(std::wstring::npos, shown.find(reason)) << Narrow(shown);

    ReSubMesh* fillet = LargestRegionOn(part::Fillet);
    Select(fillet);
    ASSERT_TRUE(host->PagePress(L"10627", &error)) << error;  // cylinder
    ReEntity* cylinder = ResultOf(fillet);
    ASSERT_NE(nullptr, cylinder);
    EXPECT_EQ(1u, page->m_pSet->m_Failed.count(top));
    const std::wstring name = cylinder->GetName();
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(std::set<std::wstring>{name}, ValidSurfaceNames());
    EXPECT_TRUE(top->IsShown());
}

// A region taken out of the model while the automatic run goes gets no
// surface: what the run made from it goes at the run's end, the other
// regions keep theirs, and OK commits exactly those.
TEST_F(SurfaceExtractPageTest, ARegionDeletedWhileTheRunGoesGetsNoSurface)
{
    ReSubMesh* side = LargestRegionOn(part::SideXPlus);
    {
        test_support::OnFirstProgress deleteRegion([&] {
            ASSERT_EQ(1, part->m_ScanModel.m_Model.RemoveEntity(side));
            removed.emplace_back(side);
        });
        ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
        ASSERT_TRUE(deleteRegion.Done()) << "no progress dialog showed the run";
    }
    uiASEWizardPage_c* page = Page();
    EXPECT_EQ(0, page->m_nLastRunOutcome);
    EXPECT_EQ(nullptr, ResultOf(side));
    for (const auto& [result, region] : page->m_pSet->m_RunMap) EXPECT_NE(side, region);
    for (ReSubMesh* r : regions) {
        if (r == side || purity[r] < 0.95 || r->GetFaceIDs().size() < 100) continue;
        EXPECT_NE(nullptr, ResultOf(r)) << "region on surface " << label[r];
    }
    std::set<std::wstring> names;
    for (ReEntity* e : page->m_pSet->Results()) names.insert(e->GetName());
    ASSERT_FALSE(names.empty());
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(names, ValidSurfaceNames());
}

// Forward takes the results to Kestora as OK does, before the completion
// step opens.
TEST_F(SurfaceExtractPageTest, ForwardCommitsTheResultsBeforeTheCompletionStep)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    std::set<std::wstring> names;
    for (ReEntity* e : Page()->m_pSet->Results()) names.insert(e->GetName());
    ASSERT_FALSE(names.empty());
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(nullptr, Page());
    std::set<std::wstring> shapes;
    for (const auto& shape : host->Shapes()) shapes.insert(shape.name);
    for (const std::wstring& n : names) EXPECT_TRUE(shapes.count(n)) << std::string(n.begin(), n.end());
}

// Delete gives a result's region back shown and selected (free for the
// next run); Back discards every result and shows every region again.
TEST_F(SurfaceExtractPageTest, DeleteAndBackGiveTheRegionsBack)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    ReSubMesh* top = LargestRegionOn(part::Top);
    ReEntity* plane = ResultOf(top);
    ASSERT_NE(plane, nullptr);
    const size_t results = Page()->m_pSet->Results().size();
    Select(plane);
    ASSERT_TRUE(host->PagePress(L"10636", &error)) << error;
    EXPECT_EQ(nullptr, ResultOf(top));
    EXPECT_EQ(results - 1, Page()->m_pSet->Results().size());
    EXPECT_TRUE(top->IsShown());
    EXPECT_TRUE(top->IsSelected());
    EXPECT_GE(Page()->CountFreeRegions(), 1);

    ASSERT_TRUE(host->PageBack(&error)) << error;
    EXPECT_EQ(nullptr, Page());
    for (ReSubMesh* r : regions) EXPECT_TRUE(r->IsShown());
    EXPECT_EQ(featuresBefore, AddinFeatureNames(*host));
}

// In a centimetre document a free-form result's deviation figures show in
// centimetres: the kernel's figure (model metres) times 100.
TEST_F(SurfaceExtractPageTest, ACentimetreDocumentShowsFiguresInCentimetres)
{
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    ASSERT_EQ(S_OK, host->ActiveDocument()->SetLengthUnit(1));
    ASSERT_EQ(S_OK, part->m_pAddin->ShowStepPage(WS_EXTRACT));
    ASSERT_NE(Page(), nullptr);
    ReSubMesh* side = LargestRegionOn(part::SideXPlus);
    Select(side);
    ASSERT_TRUE(host->PagePress(L"10634", &error)) << error;
    ReEntity* result = ResultOf(side);
    ASSERT_NE(result, nullptr);
    const auto& others = Page()->m_pSet->m_Others;
    const size_t i = static_cast<size_t>(std::find(others.begin(), others.end(), result) - others.begin());
    ASSERT_LT(i, others.size());
    wchar_t number[64];
    std::swprintf(number, 64, L"%.4f", Page()->m_pSet->m_OtherSecond[i] * 100.0);
    std::map<long, kestora::PageControlInfo> controls;
    for (const auto& c : host->OpenPageControls()) controls[c.id] = c;
    EXPECT_NE(std::wstring::npos, controls[10601].caption.find(std::wstring(number) + L" cm"))
        << Narrow(controls[10601].caption);
}

// Forward leaves the results hidden in memory and their surfaces in Kestora;
// Back from the completion step deletes those surfaces and gives the page
// its results back as they were: an edited radius, the hidden-surface list
// and the selection with its parameters.  OK then commits them into a
// folder with the next number.
TEST_F(SurfaceExtractPageTest, BackFromTheCompletionStepRestoresThePage)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    uiASEWizardPage_c* page = Page();
    auto* cylinder = dynamic_cast<ReQuadricCylinder*>(ResultOf(LargestRegionOn(part::Fillet)));
    ReEntity* plane = ResultOf(LargestRegionOn(part::Top));
    ASSERT_NE(cylinder, nullptr);
    ASSERT_NE(plane, nullptr);
    Select(cylinder);
    ASSERT_TRUE(host->PageSet(L"10558", L"12500", &error)) << error;
    Select(plane);
    ASSERT_TRUE(host->RunCommand(L"Hide", &error)) << error;
    Select(cylinder);
    const std::vector<ReEntity*> results = page->m_pSet->Results();
    std::set<std::wstring> names;
    for (ReEntity* e : results) names.insert(e->GetName());

    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(nullptr, Page());
    ASSERT_NE(nullptr, part->m_Wizard.m_pExtractionState);
    for (ReEntity* e : results) EXPECT_FALSE(e->IsShown());
    std::set<std::wstring> shapes;
    for (const auto& s : host->Shapes()) shapes.insert(s.name);
    for (const std::wstring& n : names) EXPECT_TRUE(shapes.count(n)) << Narrow(n);
    const std::wstring folder1 = ResString(kIdsSurfaceFolderName) + L"1";
    bool folderMade = false;
    for (const auto& f : host->Features()) folderMade = folderMade || (f.kind == L"Folder" && f.name == folder1);
    EXPECT_TRUE(folderMade);

    ASSERT_TRUE(host->PageBack(&error)) << error;
    page = Page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(nullptr, part->m_Wizard.m_pExtractionState);
    EXPECT_EQ(results, page->m_pSet->Results());
    EXPECT_DOUBLE_EQ(12.5, cylinder->m_dRadius);
    EXPECT_EQ(std::vector<ReEntity*>{plane}, page->m_Hidden);
    EXPECT_EQ(1, page->m_HiddenList.Count());
    // The selected result shows its region under it; the others hide theirs.
    for (ReEntity* e : results) {
        EXPECT_EQ(e != plane, e->IsShown() != 0) << Narrow(e->GetName());
        for (ReSubMesh* r : page->m_pSet->RegionsOf(e)) EXPECT_EQ(e == cylinder, r->IsShown() != 0);
    }
    EXPECT_EQ(std::vector<ReEntity*>{cylinder}, page->m_Selection);
    EXPECT_EQ(cylinder, page->m_pShown);
    std::map<long, kestora::PageControlInfo> controls;
    for (const auto& c : host->OpenPageControls()) controls[c.id] = c;
    EXPECT_TRUE(controls[10558].visible);
    // The surfaces the Forward made are gone from Kestora again.
    EXPECT_EQ(featuresBefore, AddinFeatureNames(*host));
    for (const auto& s : host->Shapes()) EXPECT_FALSE(names.count(s.name)) << Narrow(s.name);
    for (const auto& f : host->Features()) EXPECT_NE(L"Folder", f.kind) << Narrow(f.name);

    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(nullptr, Page());
    std::map<std::wstring, std::wstring> parent;
    std::wstring folder;
    for (const auto& f : host->Features()) {
        parent[f.name] = f.parent;
        if (f.kind == L"Folder") folder = f.name;
    }
    EXPECT_EQ(ResString(kIdsSurfaceFolderName) + L"2", folder);
    for (const std::wstring& n : names) EXPECT_EQ(folder, parent[n]) << Narrow(n);
}

// The selection reaction: a picked region that has a result picks that
// result instead; one free region beside one result keeps only the region;
// one result shows its parameters with its region under it; two results
// show none.
TEST_F(SurfaceExtractPageTest, SelectionReactionFollowsRegionsAndResults)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    uiASEWizardPage_c* page = Page();
    ReSubMesh* filletRegion = LargestRegionOn(part::Fillet);
    ReSubMesh* topRegion = LargestRegionOn(part::Top);
    ReEntity* cylinder = ResultOf(filletRegion);
    ReEntity* plane = ResultOf(topRegion);
    ASSERT_NE(cylinder, nullptr);
    ASSERT_NE(plane, nullptr);

    Select(cylinder);
    EXPECT_EQ(cylinder, page->m_pShown);
    EXPECT_TRUE(filletRegion->IsShown());
    EXPECT_FALSE(topRegion->IsShown());

    // The shown region under the selected result, picked too: the region
    // gives way to its result, which stays shown with the region under it.
    filletRegion->SetSelected(1);
    page->OnPageSelectionChanged();
    EXPECT_TRUE(cylinder->IsSelected());
    EXPECT_FALSE(filletRegion->IsSelected());
    EXPECT_EQ(std::vector<ReEntity*>{cylinder}, page->m_Selection);
    EXPECT_TRUE(page->m_SelectedRegions.empty());
    EXPECT_EQ(cylinder, page->m_pShown);
    EXPECT_TRUE(filletRegion->IsShown());
    // The top region, hidden under its plane, picked alone: its plane.
    cylinder->SetSelected(0);
    topRegion->SetSelected(1);
    page->OnPageSelectionChanged();
    EXPECT_EQ(std::vector<ReEntity*>{plane}, page->m_Selection);
    EXPECT_EQ(plane, page->m_pShown);
    EXPECT_TRUE(topRegion->IsShown());
    EXPECT_FALSE(filletRegion->IsShown());

    // Two results: no parameters, no kind pressed.
    cylinder->SetSelected(1);
    plane->SetSelected(1);
    page->OnPageSelectionChanged();
    EXPECT_EQ(2u, page->m_Selection.size());
    EXPECT_EQ(nullptr, page->m_pShown);
    std::map<long, kestora::PageControlInfo> controls;
    for (const auto& c : host->OpenPageControls()) controls[c.id] = c;
    EXPECT_FALSE(controls[10558].visible);
    EXPECT_FALSE(controls[10596].visible);
    EXPECT_TRUE(filletRegion->IsShown());
    EXPECT_TRUE(topRegion->IsShown());

    // The plane deleted gives its region back free; that region beside the
    // cylinder leaves only the region selected.
    Select(plane);
    ASSERT_TRUE(host->PagePress(L"10636", &error)) << error;
    ASSERT_EQ(nullptr, ResultOf(topRegion));
    topRegion->SetSelected(1);
    cylinder->SetSelected(1);
    page->OnPageSelectionChanged();
    EXPECT_EQ(std::vector<ReSubMesh*>{topRegion}, page->m_SelectedRegions);
    EXPECT_TRUE(page->m_Selection.empty());
    EXPECT_FALSE(cylinder->IsSelected());
    EXPECT_FALSE(filletRegion->IsShown());
    // A kind now makes a surface of the region alone.
    ASSERT_TRUE(host->PagePress(L"10626", &error)) << error;
    ReEntity* again = ResultOf(topRegion);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(OT_QUADRICPLANE, again->GetObjectType());
    EXPECT_EQ(cylinder, ResultOf(filletRegion));
    EXPECT_EQ(std::vector<ReSubMesh*>{topRegion}, page->m_pSet->RegionsOf(again));
}

// What the user picks outside the page reaches it: a region picked in
// Kestora's tree is offered the kinds and a kind makes its surface; a click
// on a result in the view selects that result and shows its figures; a
// plain click beside the part clears it.  Every result stays through OK.
TEST_F(SurfaceExtractPageTest, TreePicksAndViewClicksSelectRegionsAndResults)
{
    uiASEWizardPage_c* page = Page();
    ReSubMesh* fillet = LargestRegionOn(part::Fillet);
    ASSERT_NE(fillet, nullptr);
    std::set<std::wstring> before;
    for (const auto& f : host->Features()) before.insert(f.name);
    part->m_FeatureManager.AddEntityFeature(fillet, mesh, 0);
    std::wstring filletFeature;
    for (const auto& f : host->Features())
        if (!before.count(f.name)) filletFeature = f.name;
    ASSERT_FALSE(filletFeature.empty());
    ASSERT_TRUE(host->SelectFeature(filletFeature, &error)) << error;
    host->PumpMessages();
    EXPECT_EQ(std::vector<ReSubMesh*>{fillet}, page->m_SelectedRegions);
    ASSERT_TRUE(host->PagePress(L"10627", &error)) << error;
    auto* cylinder = dynamic_cast<ReQuadricCylinder*>(ResultOf(fillet));
    ASSERT_NE(cylinder, nullptr);
    EXPECT_NEAR(part::Rf, cylinder->m_dRadius, 0.15);
    ASSERT_TRUE(host->PageSet(L"10558", L"8500", &error)) << error;
    EXPECT_DOUBLE_EQ(8.5, cylinder->m_dRadius);

    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    EXPECT_EQ(cylinder, ResultOf(fillet));
    constexpr int kWidth = 640, kHeight = 480;
    double scale = 0;
    ASSERT_TRUE(DrawFrontView(*host, kWidth, kHeight, scale, error)) << error;
    ReEntity* top = ResultOf(LargestRegionOn(part::Top));
    ASSERT_NE(top, nullptr);
    // The top, away from the hole and the fillet.
    ASSERT_TRUE(host->ViewClick(kWidth / 2 + static_cast<int>(std::lround(scale * 25.0)), kHeight / 2, &error))
        << error;
    EXPECT_EQ(std::vector<ReEntity*>{top}, page->m_Selection);
    EXPECT_TRUE(top->IsSelected());
    EXPECT_EQ(top, page->m_pShown);
    EXPECT_FALSE(cylinder->IsSelected());
    // Its kind changed through the page.
    ASSERT_TRUE(host->PagePress(L"10634", &error)) << error;
    ReEntity* freeform = ResultOf(LargestRegionOn(part::Top));
    ASSERT_NE(freeform, nullptr);
    EXPECT_EQ(OT_BSURFACE, freeform->GetObjectType());
    // Beside the part: nothing stays selected.
    ASSERT_TRUE(host->ViewClick(5, 5, &error)) << error;
    EXPECT_TRUE(page->m_Selection.empty());
    EXPECT_FALSE(freeform->IsSelected());

    std::set<std::wstring> names;
    for (ReEntity* e : page->m_pSet->Results()) names.insert(e->GetName());
    ASSERT_TRUE(host->PageOk(&error)) << error;
    host->PumpMessages();
    std::set<std::wstring> shapes;
    for (const auto& s : host->Shapes())
        if (s.valid) shapes.insert(s.name);
    for (const std::wstring& n : names) EXPECT_TRUE(shapes.count(n)) << Narrow(n);
}

// After Auto every region has its surface and is hidden under it: a region
// picked in Kestora's tree leads to its surface, which the page shows with
// its kind, its parameters in the document's millimetres (a length typed
// there is taken in millimetres too) and how far the region lies from it;
// the page says which regions the surface stands for.
TEST_F(SurfaceExtractPageTest, ARegionPickedAfterAutoShowsItsSurface)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    uiASEWizardPage_c* page = Page();
    ReSubMesh* fillet = LargestRegionOn(part::Fillet);
    auto* cylinder = dynamic_cast<ReQuadricCylinder*>(ResultOf(fillet));
    ASSERT_NE(cylinder, nullptr);
    EXPECT_FALSE(fillet->IsShown());
    std::set<std::wstring> before;
    for (const auto& f : host->Features()) before.insert(f.name);
    part->m_FeatureManager.AddEntityFeature(fillet, mesh, 0);
    std::wstring filletFeature;
    for (const auto& f : host->Features())
        if (!before.count(f.name)) filletFeature = f.name;
    ASSERT_FALSE(filletFeature.empty());
    ASSERT_TRUE(host->SelectFeature(filletFeature, &error)) << error;
    host->PumpMessages();

    EXPECT_EQ(std::vector<ReEntity*>{cylinder}, page->m_Selection);
    EXPECT_EQ(cylinder, page->m_pShown);
    EXPECT_TRUE(fillet->IsShown());
    const std::wstring message = host->OpenPageMessage();
    EXPECT_EQ(std::wstring::npos, message.find(ResString(kIdsExtractNoRegions))) << Narrow(message);
    EXPECT_NE(std::wstring::npos, message.find(cylinder->GetName())) << Narrow(message);
    EXPECT_NE(std::wstring::npos, message.find(fillet->GetName())) << Narrow(message);
    std::map<long, kestora::PageControlInfo> controls;
    for (const auto& c : host->OpenPageControls()) controls[c.id] = c;
    for (long kind = 10626; kind <= 10634; ++kind) EXPECT_TRUE(controls[kind].visible) << kind;
    EXPECT_EQ(L"1", controls[10627].value);  // the cylinder's kind pressed
    // The radius in millimetres, rounded to three decimals.
    ASSERT_TRUE(controls[10558].visible);
    const std::string shown = Narrow(controls[10558].value);
    EXPECT_NE(std::string::npos, shown.find(" mm")) << shown;
    EXPECT_NEAR(cylinder->m_dRadius * 1000, std::stod(shown), 5e-4) << shown;
    // How far the region lies from its cylinder: the fit's figures, in mm.
    for (long id : {10601, 10602}) {
        EXPECT_TRUE(controls[id].visible) << id;
        EXPECT_NE(std::wstring::npos, controls[id].caption.find(L" mm")) << Narrow(controls[id].caption);
    }
    // A radius typed in millimetres.
    ASSERT_TRUE(host->PageSet(L"10558", L"9250", &error)) << error;
    EXPECT_DOUBLE_EQ(9.25, cylinder->m_dRadius);
}

// A cone's half-angle is shown and typed in degrees, as Kestora's angle
// boxes work, while the cone holds radians.
TEST_F(SurfaceExtractPageTest, AConeAngleIsShownAndTypedInDegrees)
{
    ReSubMesh* sink = LargestRegionOn(part::Countersink);
    Select(sink);
    ASSERT_TRUE(host->PagePress(L"10628", &error)) << error;
    auto* cone = dynamic_cast<ReQuadricCone*>(ResultOf(sink));
    ASSERT_NE(cone, nullptr);
    Select(cone);
    std::map<long, kestora::PageControlInfo> controls;
    for (const auto& c : host->OpenPageControls()) controls[c.id] = c;
    ASSERT_TRUE(controls[10570].visible);
    const std::string shown = Narrow(controls[10570].value);
    EXPECT_NE(std::string::npos, shown.find(" deg")) << shown;
    EXPECT_NEAR(cone->m_dHalfAngle * 180 / M_PI, std::stod(shown), 0.01) << shown;
    // The box's range is the cone's: above 0 and below a right angle.
    EXPECT_NE(std::string::npos, shown.find("(0 to 90)")) << shown;
    ASSERT_TRUE(host->PageSet(L"10570", L"30", &error)) << error;
    EXPECT_NEAR(30 * M_PI / 180, cone->m_dHalfAngle, 1e-4);
}

// A result with a body in Kestora follows that body: hidden in Kestora's
// tree, it is hidden on the page and listed; shown again, it comes back.
// Hidden on the page, the body is hidden in Kestora too.
TEST_F(SurfaceExtractPageTest, HostBodyVisibilityHidesAndShowsItsResult)
{
    ReSubMesh* side = LargestRegionOn(part::SideXPlus);
    Select(side);
    ASSERT_TRUE(host->PagePress(L"10634", &error)) << error;
    uiASEWizardPage_c* page = Page();
    auto* surface = dynamic_cast<ReBSurface*>(ResultOf(side));
    ASSERT_NE(surface, nullptr);
    CComPtr<IKestoraFeature> feature;
    ASSERT_EQ(1, CreateHostBSplineSurfaceBody(Services().Application(), surface, &feature));
    ASSERT_NE(feature, nullptr);
    CComBSTR name;
    feature->QueryName(&name);
    page->m_pSet->SetHostFitted(surface, {feature});
    page->BindHostBody(surface);

    CComPtr<IKestoraFeatureTree> tree;
    ASSERT_EQ(S_OK, part->m_pHostDoc->QueryFeatureTree(&tree));
    VARIANT_BOOL ok = VARIANT_FALSE;
    auto bodyShown = [&] {
        for (const auto& s : host->Shapes())
            if (s.name == std::wstring(name)) return s.shown;
        return false;
    };
    part->m_pHostDoc->ClearSelection(1);
    feature->Select(VARIANT_FALSE, 0, &ok);
    ASSERT_EQ(S_OK, tree->HideSelectedBodies());
    EXPECT_FALSE(surface->IsShown());
    EXPECT_EQ(std::vector<ReEntity*>{surface}, page->m_Hidden);
    EXPECT_EQ(1, page->m_HiddenList.Count());

    feature->Select(VARIANT_FALSE, 0, &ok);
    ASSERT_EQ(S_OK, tree->ShowSelectedBodies());
    EXPECT_TRUE(surface->IsShown());
    EXPECT_TRUE(page->m_Hidden.empty());
    EXPECT_EQ(0, page->m_HiddenList.Count());
    EXPECT_TRUE(bodyShown());

    Select(surface);
    ASSERT_TRUE(host->RunCommand(L"Hide", &error)) << error;
    EXPECT_FALSE(surface->IsShown());
    EXPECT_FALSE(bodyShown());
    EXPECT_EQ(1, page->m_HiddenList.Count());
    ASSERT_TRUE(host->RunCommand(L"ShowAllHiddenSurf", &error)) << error;
    EXPECT_TRUE(bodyShown());
    EXPECT_TRUE(surface->IsShown());
}

// A compound result shows its first member's figure in its kind's box: the
// extrusion length of a compound extrusion, the radius of a compound
// revolution, each with its kind's button pressed.
TEST_F(SurfaceExtractPageTest, ACompoundShowsItsFirstMembersFigure)
{
    uiASEWizardPage_c* page = Page();
    auto* extrusion = new ReCompoundExtrudeSurface;
    for (double length : {12.5, 30.0}) {
        auto* member = new ReExtrudeSurface;
        member->m_dLength2 = length;
        extrusion->AddSurface(member);
    }
    auto* revolution = new ReCompoundRevolveSurface;
    auto* turned = new ReRevolveSurface;
    turned->m_dRadius = 7.25;
    revolution->AddSurface(turned);
    page->m_pSet->m_Compounds.push_back(extrusion);
    page->m_pSet->m_Compounds.push_back(revolution);
    for (auto [result, box, value] : {std::tuple<ReEntity*, long, double>{extrusion, 10651, 12.5},
                                      std::tuple<ReEntity*, long, double>{revolution, 10657, 7.25}}) {
        Select(result);
        EXPECT_EQ(result, page->m_pShown);
        std::map<long, kestora::PageControlInfo> controls;
        for (const auto& c : host->OpenPageControls()) controls[c.id] = c;
        EXPECT_TRUE(controls[box].visible) << box;
        // Shown in the document's millimetres.
        EXPECT_NEAR(value * 1000, std::stod(Narrow(controls[box].value)), 1e-6) << box;
    }
}

// The wizard ended on the completion step: the kept results go, the
// surfaces stay in Kestora and are no longer listed for deletion, so no
// later roll-back takes them.
TEST_F(SurfaceExtractPageTest, FinishingTheWizardKeepsTheSurfacesAndDropsTheResults)
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    std::set<std::wstring> names;
    for (ReEntity* e : Page()->m_pSet->Results()) names.insert(e->GetName());
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, part->m_Wizard.m_pExtractionState);
    EXPECT_FALSE(part->m_FeatureManager.m_CreatedFeatures.empty());
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(nullptr, part->m_Wizard.m_pExtractionState);
    EXPECT_TRUE(part->m_FeatureManager.m_CreatedFeatures.empty());
    EXPECT_EQ(nullptr, part->m_FeatureManager.m_pFolderFeature.p);
    std::set<std::wstring> shapes;
    for (const auto& s : host->Shapes()) shapes.insert(s.name);
    for (const std::wstring& n : names) EXPECT_TRUE(shapes.count(n)) << Narrow(n);
}

// A failure inside the automatic run on the worker (memory, a library's
// exception, one of no known type) is told to the user; the regions stay
// free and the next run goes to the end.
TEST_F(SurfaceExtractPageTest, AFailureInsideTheRunIsToldAndTheRegionsStayFree)
{
    for (const auto& fault : test_support::WorkerFaults(kIdsOutOfMemory, kIdsUnexpectedFailure, kIdsUnexpectedFailure)) {
        SCOPED_TRACE(fault.name);
        const size_t told = host->Messages().size();
        {
            test_support::ArmedWorkerFault armed(fault.raise);
            ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
        }
        uiASEWizardPage_c* page = Page();
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->RunPending());
        EXPECT_EQ(1, page->m_nLastRunOutcome);
        EXPECT_TRUE(page->m_pSet->Results().empty());
        EXPECT_EQ(static_cast<int>(regions.size()), page->CountFreeRegions());
        ASSERT_EQ(told + 1, host->Messages().size());
        EXPECT_EQ(ResText(fault.text), host->Messages().back().text);
    }
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    EXPECT_FALSE(Page()->m_pSet->Results().empty());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(featuresBefore, AddinFeatureNames(*host));
}
