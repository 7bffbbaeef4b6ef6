// Deleting what an open page works on, by every route a user has: the
// view's Delete key, the DeleteObject command, the right-click menu, and
// Kestora's own deletion of the feature.  The add-in's routes refuse with a
// message and leave the scan and the page as they were; Kestora's deletion,
// which the add-in cannot refuse, cancels the page once it is over.  Either
// way nothing the page holds is freed under it (the sanitizer build runs
// this test too), and the page and the document close cleanly afterwards.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/ResourceLibrary.h"
#include "kernel/ReMesh.h"
#include "kestora/host.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "talvexres/ResourceIds.h"
#include "FlatGrid.h"
#include "view/uiOpenGLSelection.h"
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("delete", true));

// How a page opens: a step of the wizards, or a tool command.
struct PageKind {
    const char* name;
    uiPageSlot slot;
    int step;                 // -1: opened by `command`
    const wchar_t* command;
};

const PageKind kPageKinds[] = {
    {"start", &uiPageSlots_c::m_pREWizardPage, WS_START, nullptr},
    {"align", &uiPageSlots_c::m_pAutoAlignPage, WS_ALIGN, nullptr},
    {"noise", &uiPageSlots_c::m_pNoiseRemovePage, WS_NOISE, nullptr},
    {"cull", &uiPageSlots_c::m_pCullDataPage, WS_CULL, nullptr},
    {"relax", &uiPageSlots_c::m_pMeshRelaxPage, WS_RELAX, nullptr},
    {"smooth", &uiPageSlots_c::m_pMeshSmoothPage, WS_SMOOTH, nullptr},
    {"doctor", &uiPageSlots_c::m_pMeshDoctorPage, WS_DOCTOR, nullptr},
    {"commit", &uiPageSlots_c::m_pMeshPrepCompPage, WS_MESHPREP_COMPLETE, nullptr},
    {"surface", &uiPageSlots_c::m_pSurfacePage, WS_SURFACE, nullptr},
    {"autosurface", &uiPageSlots_c::m_pAutoSurfacePage, WS_AUTOSURFACE, nullptr},
    {"split", &uiPageSlots_c::m_pMeshSplitPage, WS_SPLIT, nullptr},
    {"decompose", &uiPageSlots_c::m_pMeshDecoPage, WS_DECOMPOSE, nullptr},
    {"extract", &uiPageSlots_c::m_pExtractionPage, WS_EXTRACT, nullptr},
    {"completion", &uiPageSlots_c::m_pCompletionPage, WS_COMPLETION, nullptr},
    {"merge", &uiPageSlots_c::m_pMergeMeshPage, -1, L"MergeMesh"},
    {"manipulate", &uiPageSlots_c::m_pMeshManipulationPage, -1, L"MeshManipulate"},
    {"deviation", &uiPageSlots_c::m_pDeviationPage, -1, L"DevAnalysis"},
    {"curve", &uiPageSlots_c::m_pCurvePage, -1, L"CurveWizard"},
};

enum class Route { Key, Command, Menu, Kestora };
const Route kRoutes[] = {Route::Key, Route::Command, Route::Menu, Route::Kestora};

std::string RouteName(Route r)
{
    switch (r) {
    case Route::Key: return "key";
    case Route::Command: return "command";
    case Route::Menu: return "menu";
    case Route::Kestora: return "kestora";
    }
    return "?";
}

// A bumpy 16 x 16 grid: enough shape for every page to take it.
ReMesh* Bumps(double shift)
{
    ReMesh* mesh = HeightGrid(16, 10.0, [&](int i, int j) { return 2.0 * std::sin(0.4 * i) * std::cos(0.3 * j) + shift; });
    mesh->Analysis(0);
    return mesh;
}

class DeleteFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        working = AddMeshFeature(*part, Bumps(0.0), L"Mesh1");
        other = AddMeshFeature(*part, Bumps(5.0), L"Mesh2");
    }

    bool HasMessage(unsigned id) const
    {
        return std::any_of(host->Messages().begin(), host->Messages().end(),
                           [&](const auto& m) { return m.text == ResString(id); });
    }
    bool InModel(const ReEntity* e) const { return part->m_ScanModel.m_Model.Contains(e); }
    bool MenuOffersDelete() const
    {
        const auto items = host->ContextMenuItems();
        return std::find(items.begin(), items.end(), ResString(kIdsCtxDeleteText)) != items.end();
    }

    // Opens the page of `kind` on Mesh1, as its launcher does.
    void OpenPage(const PageKind& kind)
    {
        ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
        if (kind.command) {
            ASSERT_TRUE(host->RunCommand(kind.command, &error)) << error;
        } else {
            part->m_pAddin->EnsurePageManager();
            part->m_Wizard.m_Kind =
                kind.step <= WS_MESHPREP_COMPLETE ? uiWizardKind::MeshPreparation : uiWizardKind::Surface;
            part->m_Wizard.m_pWorkingEntity = working;
            ASSERT_EQ(S_OK, part->m_pAddin->ShowStepPage(kind.step));
        }
        host->PumpMessages();
        ASSERT_NE(part->m_Pages.*kind.slot, nullptr) << kind.name << " did not open";
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    ReMesh* working = nullptr;
    ReMesh* other = nullptr;
    std::string error;
};

class DeleteUnderPageTest : public DeleteFixture, public ::testing::WithParamInterface<std::tuple<PageKind, Route>> {};

TEST_P(DeleteUnderPageTest, TheWorkedScanIsNotDeletedBehindThePage)
{
    const auto& [kind, route] = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenPage(kind));
    IKestoraPageHandler5* page = part->m_Pages.*kind.slot;
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    if (!working->IsSelected()) {
        GTEST_SKIP() << kind.name << ": the page's pick filter keeps the scan out of the selection";
    }
    // The tool pages that pick their meshes as they go (merge, manipulation)
    // hold no scan yet: for them the scan may go, and the page stays sound.
    const bool holds = static_cast<uiBaseWizardPage_c*>(page)->WorksOn(working);
    if (kind.step >= 0) {
        EXPECT_TRUE(holds) << kind.name;
    }

    switch (route) {
    case Route::Key: host->ViewKey(L"delete", &error); break;
    case Route::Command: host->RunCommand(L"DeleteObject", &error); break;
    case Route::Menu:
        // The menu read back from Kestora does not offer it; a menu built
        // before the page opened would still call the same callback.
        EXPECT_FALSE(MenuOffersDelete());
        {
            std::string result;
            host->CallAddinMethod(L"DeleteObject", {}, &result, &error);
        }
        break;
    case Route::Kestora: host->DeleteSelection(&error); break;
    }
    host->PumpMessages();

    if (!holds) {
        EXPECT_FALSE(InModel(working));
        EXPECT_EQ(part->m_Pages.*kind.slot, page) << kind.name;
        EXPECT_FALSE(HasMessage(kIdsDeleteUnderPage));
        host->PageCancel(&error);
        host->PumpMessages();
    } else if (route == Route::Kestora) {
        // Kestora deleted the feature: the page was cancelled afterwards.
        EXPECT_EQ(part->m_Pages.*kind.slot, nullptr) << kind.name;
        EXPECT_TRUE(HasMessage(kIdsPageClosedScanDeleted));
        EXPECT_FALSE(host->HasOpenPage());
    } else {
        // Refused: the scan, its feature and the page stay.
        EXPECT_TRUE(InModel(working));
        EXPECT_EQ(part->m_Pages.*kind.slot, page) << kind.name;
        // The culling page takes the Delete key itself (for its faces).
        if (route != Route::Key || kind.slot != &uiPageSlots_c::m_pCullDataPage) {
            EXPECT_TRUE(HasMessage(kIdsDeleteUnderPage));
        }
        const auto names = AddinFeatureNames(*host);
        EXPECT_NE(std::find(names.begin(), names.end(), L"Mesh1"), names.end());
        host->PageCancel(&error);
        host->PumpMessages();
    }
    EXPECT_TRUE(InModel(other));
    EXPECT_TRUE(host->Close(&error)) << error;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<PageKind, Route>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EveryPageEveryRoute, DeleteUnderPageTest,
                         ::testing::Combine(::testing::ValuesIn(kPageKinds), ::testing::ValuesIn(kRoutes)), CaseName);

// Without a page the same routes delete, and with a page open a scan the
// page does not hold is still deleted.
class DeleteWithoutPageTest : public DeleteFixture {};

TEST_F(DeleteWithoutPageTest, ScansNotWorkedOnAreDeleted)
{
    ASSERT_TRUE(host->SelectFeature(L"Mesh2", &error)) << error;
    EXPECT_TRUE(MenuOffersDelete());
    ASSERT_TRUE(host->ViewKey(L"delete", &error)) << error;
    host->PumpMessages();
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
    EXPECT_TRUE(InModel(working));
    EXPECT_FALSE(HasMessage(kIdsDeleteUnderPage));

    // The alignment page works on Mesh1 only: a third scan may go.
    ReMesh* third = AddMeshFeature(*part, Bumps(9.0), L"Mesh3");
    ASSERT_NO_FATAL_FAILURE(OpenPage({"align", &uiPageSlots_c::m_pAutoAlignPage, WS_ALIGN, nullptr}));
    host->ClearSelection();
    ASSERT_TRUE(host->SelectFeature(L"Mesh3", &error)) << error;
    ASSERT_TRUE(third->IsSelected());
    ASSERT_TRUE(host->RunCommand(L"DeleteObject", &error)) << error;
    host->PumpMessages();
    EXPECT_FALSE(InModel(third));
    EXPECT_TRUE(InModel(working));
    EXPECT_NE(part->m_Pages.m_pAutoAlignPage, nullptr);
    EXPECT_FALSE(HasMessage(kIdsDeleteUnderPage));
}

// The right-click menu as Kestora holds it, read back from the host, follows
// the pages and the view's selections; a right-click on a selected face
// keeps the face selection, so "select faces, right-click, Delete" works.
class MenuFollowsPagesTest : public DeleteFixture {
protected:
    bool Offers(unsigned text) const
    {
        const auto items = host->ContextMenuItems();
        return std::find(items.begin(), items.end(), ResString(text)) != items.end();
    }
    static int SelectedFaces(const ReMesh& mesh)
    {
        int n = 0;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
            n += mesh.GetFaceAt(f).IsSelected() && !mesh.GetFaceAt(f).IsDeleted() ? 1 : 0;
        return n;
    }
    static int LiveFaces(const ReMesh& mesh)
    {
        int n = 0;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
            n += mesh.GetFaceAt(f).IsDeleted() ? 0 : 1;
        return n;
    }
};

TEST_F(MenuFollowsPagesTest, MenuBeforeAndWithAPageAfterFacesAndAfterARightClick)
{
    // One flat grid filling the front view.
    part->m_FeatureManager.DeleteEntities({working, other});
    host->PumpMessages();
    ReMesh* grid = AddMeshFeature(*part, FlatGrid(40, 100.0), L"Grid");
    grid->Analysis(0);
    const std::wstring gridName = AddinFeatureNames(*host).back();
    host->ActiveDocument()->HideReferencePlanes();
    double scale = 0;
    ASSERT_TRUE(DrawFrontView(*host, 640, 480, scale, error)) << error;

    // Before a page: the selected scan offers Delete, Hide and the wizards.
    ASSERT_TRUE(host->SelectFeature(gridName, &error)) << error;
    EXPECT_TRUE(Offers(kIdsCtxDeleteText));
    EXPECT_TRUE(Offers(kIdsHideText));
    EXPECT_TRUE(Offers(kIdsCtxMeshPrepText));

    // The start page takes the scan: neither Delete nor the wizards stay.
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_NE(part->m_Pages.m_pREWizardPage, nullptr);
    EXPECT_FALSE(Offers(kIdsCtxDeleteText));
    EXPECT_FALSE(Offers(kIdsHideText));
    EXPECT_FALSE(Offers(kIdsCtxMeshPrepText));

    // On the culling page a right-click on a selected face keeps all of them.
    ASSERT_TRUE(NextUntil(*host, [&] { return part->m_Pages.m_pCullDataPage != nullptr; }));
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    const int culled = SelectedFaces(*grid);
    ASSERT_GT(culled, 20);
    ASSERT_TRUE(host->ViewRightClick(290, 220, &error)) << error;
    EXPECT_EQ(culled, SelectedFaces(*grid));
    // The faces belong to the page's scan: not offered for deletion.
    EXPECT_FALSE(Offers(kIdsCtxDeleteText));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    host->PumpMessages();
    ASSERT_FALSE(host->HasOpenPage());

    // No page, faces picked: the menu offers Delete as soon as the
    // rectangle ends, without any other command in between.
    part->SetPickFilter(kPickMeshFaces, 1, 0);
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    const int picked = SelectedFaces(*grid);
    ASSERT_GT(picked, 20);
    EXPECT_TRUE(Offers(kIdsCtxDeleteText));
    // A right-click on one of them keeps them all, and the menu still offers Delete.
    ASSERT_TRUE(host->ViewRightClick(290, 220, &error)) << error;
    EXPECT_EQ(picked, SelectedFaces(*grid));
    EXPECT_TRUE(Offers(kIdsCtxDeleteText));
    // And Delete from it deletes the selected faces.
    const int before = LiveFaces(*grid);
    ASSERT_TRUE(host->RunMenuItem(ResString(kIdsCtxDeleteText), &error)) << error;
    EXPECT_EQ(before - picked, LiveFaces(*grid));
}

} // namespace
