// The entity list control on the wizard's pages, driven as the user drives
// it through the headless host: the start page lists the working entity and
// lets it go on Delete, the hole step's rows highlight their holes and a
// deleted row keeps its hole open, the alignment page's point lists follow
// the picks and a deleted axis point leaves the frame.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/ResourceLibrary.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kestora/host.h"
#include "listbox/CTalvexListBoxCtrl.h"
#include "meshprep/uiAutoAlignPage.h"
#include "meshprep/uiMeshDoctorPage.h"
#include "meshprep/uiMeshPrepPages.h"
#include "tests/support/AddinHarness.h"
#include "tests/support/SpherePiece.h"

#include <platform/ui.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("pagelists", true));

const std::filesystem::path kListLibrary = std::filesystem::path(OMBRIX_BIN_DIR) / "TalvexListBox.so";

using test_shapes::SpherePiece;

RePoint<double> At(const ReMesh& m, int v)
{
    const ReVertex& p = m.GetVertexAt(v);
    return RePoint<double>(p.X(), p.Y(), p.Z());
}

class PageListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        ASSERT_TRUE(host->RegisterServer(kListLibrary, &error)) << error;
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
    }

    // What the open page's control `id` shows: its rows, and the first selected one.
    struct Rows {
        std::vector<std::wstring> items;
        long selected = -1;
    };
    Rows ListRows(long id) const
    {
        for (const kestora::PageControlInfo& c : host->OpenPageControls())
            if (c.id == id)
                return {c.items, c.current};
        ADD_FAILURE() << "no control " << id << " on the page";
        return {};
    }
    // The highlighted look of a page's list.
    static bool Looks(uiPageListBox_c& list)
    {
        VARIANT_BOOL on = VARIANT_FALSE;
        return list.List() && SUCCEEDED(list.List()->get_Selected(&on)) && on != VARIANT_FALSE;
    }

    bool List(const wchar_t* action, long control, long index = 0)
    {
        return host->ListInput(std::to_wstring(control), action, index, &error);
    }

    uiMeshDoctorPage_c* DoctorPage() const
    {
        return static_cast<uiMeshDoctorPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshDoctorPage));
    }
    uiAutoAlignPage_c* AlignPage() const
    {
        return static_cast<uiAutoAlignPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pAutoAlignPage));
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
};

} // namespace

TEST_F(PageListsTest, TheStartPageListsTheWorkingEntityAndDeleteLetsItGo)
{
    ReMesh* mesh = AddMeshFeature(*part, SpherePiece(8, [](double, double, double) { return true; }), L"Ball");
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    EXPECT_EQ(std::vector<std::wstring>{mesh->GetName()}, ListRows(10007).items);
    auto* start = static_cast<uiREWizardPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pREWizardPage));
    ASSERT_NE(nullptr, start);
    EXPECT_TRUE(Looks(start->m_EntityList));
    EXPECT_EQ(1, start->m_bNextEnabled);

    // The Delete key on the row: the entity is no longer the wizard's.
    ASSERT_TRUE(List(L"click", 10007, 0)) << error;
    EXPECT_EQ(0, ListRows(10007).selected);
    ASSERT_TRUE(List(L"delete", 10007)) << error;
    EXPECT_TRUE(ListRows(10007).items.empty());
    EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingEntity);
    EXPECT_FALSE(mesh->IsSelected());
    EXPECT_EQ(0, start->m_bNextEnabled);
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());  // only the wizard let go of it

    // Picking it again in the tree lists it again.
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    EXPECT_EQ(std::vector<std::wstring>{mesh->GetName()}, ListRows(10007).items);
    EXPECT_EQ(mesh, part->m_Wizard.m_pWorkingEntity);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(PageListsTest, HoleRowsHighlightTheirHolesAndADeletedRowKeepsItsHoleOpen)
{
    // Two caps cut out of a sphere: a large hole (x > 0.9 is wider) and a smaller one.
    ReMesh* mesh = AddMeshFeature(
        *part, SpherePiece(30, [](double x, double, double z) { return x < 0.8 && z > -0.9; }), L"Holed");
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(NextUntil(*host, [&] { return DoctorPage() != nullptr; }));
    uiMeshDoctorPage_c* page = DoctorPage();
    ASSERT_EQ(2u, page->m_ListedHoles.size());
    const std::wstring first = page->m_ListedHoles[0]->GetName(), second = page->m_ListedHoles[1]->GetName();
    EXPECT_EQ((std::vector<std::wstring>{first, second}), ListRows(10209).items);
    EXPECT_TRUE(Looks(page->m_HoleList));

    // Choosing a row highlights exactly its hole; Ctrl adds the other.
    ASSERT_TRUE(List(L"click", 10209, 1)) << error;
    EXPECT_FALSE(page->m_ListedHoles[0]->m_dwFlag & RE_FLAG_SELECTED_HIDDEN);
    EXPECT_TRUE(page->m_ListedHoles[1]->m_dwFlag & RE_FLAG_SELECTED_HIDDEN);
    ASSERT_TRUE(List(L"ctrl-click", 10209, 0)) << error;
    EXPECT_TRUE(page->m_ListedHoles[0]->m_dwFlag & RE_FLAG_SELECTED_HIDDEN);
    ASSERT_TRUE(List(L"click", 10209, 1)) << error;

    // Delete takes the smaller hole out of the repair: one row is left, and
    // Next fills the larger hole only.
    ReScanLine* kept = page->m_ListedHoles[0];
    ReScanLine* dropped = page->m_ListedHoles[1];
    const int droppedSize = dropped->GetNumOfPoints() - 1;  // the polyline repeats its first point
    ASSERT_TRUE(List(L"delete", 10209)) << error;
    EXPECT_EQ(std::vector<std::wstring>{first}, ListRows(10209).items);
    EXPECT_FALSE(dropped->m_dwFlag & (RE_FLAG_SELECTED | RE_FLAG_SELECTED_HIDDEN));
    EXPECT_TRUE(kept->m_dwFlag & RE_FLAG_SELECTED);

    ASSERT_TRUE(host->PageNext(&error)) << error;
    auto* worked = static_cast<ReMesh*>(part->m_Wizard.m_pWorkingEntity);
    ASSERT_NE(nullptr, worked);
    worked->CalculateEdgesFromFacesAndVertices(nullptr, false);
    std::vector<std::vector<int>> holes;
    worked->FindHoles(holes);
    ASSERT_EQ(1u, holes.size());
    EXPECT_EQ(static_cast<std::size_t>(droppedSize), holes.front().size());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(PageListsTest, ClearingTheHoleListFromItsMenuFillsNothing)
{
    ReMesh* mesh = AddMeshFeature(
        *part, SpherePiece(20, [](double x, double, double z) { return x < 0.8 && z > -0.9; }), L"Holed");
    const int faces = mesh->GetNumOfFaces();
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(NextUntil(*host, [&] { return DoctorPage() != nullptr; }));
    std::vector<std::wstring> shown;
    const std::wstring clear = ResString(kIdsListMenuClear);
    auto previous = platform::SetPopupMenuHandler([&](const platform::PopupMenuRequest& menu) -> UINT {
        UINT chosen = 0;
        for (const auto& [command, text] : menu.items) {
            shown.push_back(text);
            if (text == clear)
                chosen = command;
        }
        return chosen;
    });
    ASSERT_TRUE(List(L"right-click", 10209, 0)) << error;
    platform::SetPopupMenuHandler(std::move(previous));
    EXPECT_NE(std::find(shown.begin(), shown.end(), clear), shown.end());
    EXPECT_TRUE(ListRows(10209).items.empty());
    for (ReScanLine* line : DoctorPage()->m_HoleLines)
        EXPECT_FALSE(line->m_dwFlag & RE_FLAG_SELECTED);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    auto* worked = static_cast<ReMesh*>(part->m_Wizard.m_pWorkingEntity);
    ASSERT_NE(nullptr, worked);
    EXPECT_EQ(faces, worked->GetNumOfFaces());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(PageListsTest, AlignmentListsFollowThePicksAndADeletedAxisPointLeavesTheFrame)
{
    ReMesh* mesh = AddMeshFeature(*part, SpherePiece(20, [](double x, double, double) { return x < 0.5; }), L"Piece");
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    uiAutoAlignPage_c* page = AlignPage();
    ASSERT_NE(nullptr, page);
    for (long id : {10107L, 10110L, 10111L, 10112L})
        EXPECT_TRUE(ListRows(id).items.empty()) << id;
    ASSERT_EQ(S_OK, page->OptionChosen(10089));  // a frame picked on the data
    EXPECT_TRUE(Looks(page->m_OriginList));

    const int a = 5, b = 300;
    page->SetHoverPoint(At(*mesh, a));
    page->PickPoint();
    EXPECT_EQ(std::vector<std::wstring>{L"Point<0>"}, ListRows(10107).items);
    EXPECT_TRUE(Looks(page->m_Axis1List));
    EXPECT_FALSE(Looks(page->m_OriginList));
    page->SetHoverPoint(At(*mesh, b));
    page->PickPoint();
    EXPECT_EQ(std::vector<std::wstring>{L"Point<1>"}, ListRows(10110).items);
    EXPECT_TRUE(Looks(page->m_Axis2List));
    EXPECT_EQ(2, page->m_nActiveList);
    ASSERT_EQ(1u, page->m_PickedPoints.size());

    // Focusing the third list chooses it for the next pick.
    ASSERT_TRUE(List(L"click", 10112, 0)) << error;
    EXPECT_EQ(3, page->m_nActiveList);
    EXPECT_TRUE(Looks(page->m_Axis3List));
    EXPECT_FALSE(Looks(page->m_Axis2List));

    // Deleting the first axis point takes it out of the frame; the data stay.
    const ReMesh before(*mesh);
    ASSERT_TRUE(List(L"click", 10110, 0)) << error;
    ASSERT_TRUE(List(L"delete", 10110)) << error;
    EXPECT_TRUE(ListRows(10110).items.empty());
    EXPECT_TRUE(page->m_PickedPoints.empty());
    for (int v = 0; v < mesh->GetNumOfVertices(); v += 37)
        EXPECT_EQ(0.0, (At(*mesh, v).ToVector() - At(before, v).ToVector()).Length()) << v;
    EXPECT_EQ(std::vector<std::wstring>{L"Point<0>"}, ListRows(10107).items);

    // Choosing another method empties every list.
    ASSERT_EQ(S_OK, page->OptionChosen(10088));
    for (long id : {10107L, 10110L, 10111L, 10112L})
        EXPECT_TRUE(ListRows(id).items.empty()) << id;
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// Origin and axis picks move and turn the data; the view moves and turns
// with them, so the picture stays as it was.  Cancel puts the data and the
// view back.
TEST_F(PageListsTest, AlignmentPicksLeaveThePictureWhereItWas)
{
    constexpr int kWidth = 320, kHeight = 240;
    host->ActiveDocument()->HideReferencePlanes();
    ReMesh* mesh = AddMeshFeature(*part, SpherePiece(20, [](double x, double, double) { return x < 0.5; }), L"Piece");
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(host->SetViewOrientation(L"isometric", &error)) << error;
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    uiAutoAlignPage_c* page = AlignPage();
    ASSERT_NE(nullptr, page);
    ASSERT_EQ(S_OK, page->OptionChosen(10089));  // a frame picked on the data
    const auto picture = [&] {
        std::vector<std::uint8_t> rgba;
        EXPECT_TRUE(host->RenderActiveDocumentView(0, kWidth, kHeight, rgba, &error)) << error;
        return rgba;
    };
    // Pixels whose colour differs by more than a few levels.
    const auto changed = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        if (a.size() != b.size() || a.empty())
            return std::size_t(-1);
        std::size_t n = 0;
        for (std::size_t i = 0; i + 3 < a.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a[i + c]) - int(b[i + c])) > 8) {
                    ++n;
                    break;
                }
        return n;
    };
    const std::vector<std::uint8_t> start = picture();
    const std::size_t covered = kWidth * kHeight;
    // The view's orientation and translation numbers, to compare after Cancel.
    CComPtr<IKestoraModelView> view;
    ASSERT_EQ(S_OK, host->ActiveDocument()->QueryActiveView(&view));
    const auto viewNumbers = [&] {
        std::vector<double> n;
        CComPtr<IKestoraMathTransform> o;
        CComPtr<IKestoraMathVector> t;
        CComVariant a, b;
        if (SUCCEEDED(view->QueryOrientation(&o)) && SUCCEEDED(o->ReadArrayData(&a)) &&
            SUCCEEDED(view->QueryTranslation(&t)) && SUCCEEDED(t->ReadCoordinates(&b)))
            for (VARIANT* v : {&a, &b}) {
                double* data = nullptr;
                LONG high = -1;
                SafeArrayGetUBound(v->parray, 1, &high);
                if (SUCCEEDED(SafeArrayAccessData(v->parray, reinterpret_cast<void**>(&data)))) {
                    n.insert(n.end(), data, data + high + 1);
                    SafeArrayUnaccessData(v->parray);
                }
            }
        return n;
    };
    const std::vector<double> startView = viewNumbers();
    ASSERT_EQ(19u, startView.size());
    const ReMesh before(*mesh);

    // The origin on a vertex: it lands on the world origin, the picture stays.
    const int a = 5, b = 300;
    page->SetHoverPoint(At(*mesh, a));
    page->PickPoint();
    EXPECT_LT(At(*mesh, a).ToVector().Length(), 1e-6);
    EXPECT_LT(changed(start, picture()), covered / 200);
    // An X point: the data turn about the origin; the view turns with them.
    page->SetHoverPoint(At(*mesh, b));
    page->PickPoint();
    const RePoint<double> x = At(*mesh, b);
    EXPECT_NEAR(0.0, std::hypot(x.Y(), x.Z()), 1e-4);
    EXPECT_GT(x.X(), 0.1);
    EXPECT_LT(changed(start, picture()), covered / 200);
    // The data did move: shown in the starting view they would look different.
    EXPECT_NE(startView, viewNumbers());
    CComPtr<IKestoraMathTransform> turned;
    CComPtr<IKestoraMathVector> moved;
    ASSERT_EQ(S_OK, view->QueryOrientation(&turned));
    ASSERT_EQ(S_OK, view->QueryTranslation(&moved));
    ASSERT_EQ(S_OK, view->SetOrientation(page->m_pSavedOrientation));
    ASSERT_EQ(S_OK, view->SetTranslation(page->m_pSavedTranslation));
    EXPECT_GT(changed(start, picture()), covered / 20);
    ASSERT_EQ(S_OK, view->SetOrientation(turned));
    ASSERT_EQ(S_OK, view->SetTranslation(moved));

    // Cancel: the data and the view as they were.
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    for (int v = 0; v < mesh->GetNumOfVertices(); v += 37)
        EXPECT_LT((At(*mesh, v).ToVector() - At(before, v).ToVector()).Length(), 1e-5) << v;
    const std::vector<double> endView = viewNumbers();
    ASSERT_EQ(startView.size(), endView.size());
    for (std::size_t i = 0; i < endView.size(); ++i)
        EXPECT_NEAR(startView[i], endView[i], 1e-9) << i;
}
