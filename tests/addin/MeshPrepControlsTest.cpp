// Controls of the mesh-preparation pages driven through the headless host as
// a user drives them: the selection-box switches of the culling and
// reduction pages (the part's box flags, the box a rectangle leaves, the
// rules that enable the switches with the tools), the page menu entry that
// finishes a polygon selection, and the manipulation page's two-point move.
#include "FlatGrid.h"
#include "addin/CKestoraDocument.h"
#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kestora/host.h"
#include "meshprep/uiCullDataPage.h"
#include "meshprep/uiMeshDecimatePage.h"
#include "meshprep/uiMeshManipulationPage.h"
#include "meshprep/uiMeshSmoothPage.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"
#include "view/DocViewTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("mpcontrols", true));

constexpr int kWidth = 640, kHeight = 480;

using Outline = std::vector<std::pair<int, int>>;

// Even-odd test of a window point against a closed outline.
bool Inside(const Outline& outline, double x, double y)
{
    bool in = false;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const double xi = outline[i].first, yi = outline[i].second, xj = outline[j].first, yj = outline[j].second;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            in = !in;
    }
    return in;
}

int SelectedLiveFaces(const ReMesh& mesh)
{
    int n = 0;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        n += mesh.GetFaceAt(f).IsSelected() && !mesh.GetFaceAt(f).IsDeleted() ? 1 : 0;
    return n;
}

class MeshPrepControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        host->ActiveDocument()->HideReferencePlanes();
    }
    void TearDown() override
    {
        if (host->HasOpenPage())
            host->PageCancel(&error);
    }
    ReMesh* AddGrid(int n, double h)
    {
        ReMesh* mesh = AddMeshFeature(*part, FlatGrid(n, h), L"Mesh1");
        mesh->Analysis(0);
        return mesh;
    }
    // The front view drawn once: a model point (x, y) shows at the window
    // point (W/2 + s x, H/2 - s y).
    void FrontView()
    {
        ASSERT_TRUE(DrawFrontView(*host, kWidth, kHeight, scale, error)) << error;
    }
    std::pair<double, double> Project(const ReVertex& v) const
    {
        return {kWidth / 2.0 + scale * v.X() - 0.5, kHeight / 2.0 - scale * v.Y() - 0.5};
    }
    // Faces whose three corners lie inside the outline on the screen.
    int FacesInside(const ReMesh& mesh, const Outline& outline) const
    {
        int n = 0;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            bool all = !mesh.GetFaceAt(f).IsDeleted();
            for (int k = 0; k < 3 && all; ++k) {
                const auto [x, y] = Project(mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]));
                all = Inside(outline, x, y);
            }
            n += all ? 1 : 0;
        }
        return n;
    }
    // Whether the open page offers its menu entry now.
    bool Offered(long entry) const
    {
        for (const auto& [id, available] : host->PageMenuEntries())
            if (id == entry)
                return available;
        ADD_FAILURE() << "the page has no menu entry " << entry;
        return false;
    }
    const ReBox& Box() const { return part->m_SelectionBox.box; }
    bool BoxShown() const { return Box().IsShown() && !Box().IsEmpty(); }
    template <class Page>
    Page* Slot(IKestoraPageHandler5* uiPageSlots_c::*slot) const
    {
        return static_cast<Page*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.*slot));
    }
    uiCullDataPage_c* Cull() const { return Slot<uiCullDataPage_c>(&uiPageSlots_c::m_pCullDataPage); }
    uiMeshDecimatePage_c* Reduce() const { return Slot<uiMeshDecimatePage_c>(&uiPageSlots_c::m_pMeshRelaxPage); }
    uiMeshSmoothPage_c* Smooth() const { return Slot<uiMeshSmoothPage_c>(&uiPageSlots_c::m_pMeshSmoothPage); }
    void StartWizard()
    {
        ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    double scale = 0;
};

TEST_F(MeshPrepControlsTest, CullingSelectionBoxSwitchFollowsTheToolsAndEndsWithTheDeleteKey)
{
    ReMesh* mesh = AddGrid(40, 100.0);
    FrontView();
    StartWizard();
    ASSERT_TRUE(NextUntil(*host, [&] { return Cull() != nullptr; }));
    constexpr DWORD kBits = kSelectionBoxWanted | RE_FLAG_SHOWN;

    // Switch off: a rectangle selects and leaves no box.
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    const int picked = SelectedLiveFaces(*mesh);
    ASSERT_GT(picked, 20);
    EXPECT_FALSE(BoxShown());
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);

    // Switch on: both flags, and the next rectangle leaves a box around
    // what it picked.
    ASSERT_TRUE(host->PageSet(L"10210", L"1", &error)) << error;
    EXPECT_EQ(kBits, Box().m_dwFlag & kBits);
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    EXPECT_EQ(picked, SelectedLiveFaces(*mesh));
    EXPECT_TRUE(BoxShown());
    // Off again clears both flags (the box is no longer drawn).
    ASSERT_TRUE(host->PageSet(L"10210", L"0", &error)) << error;
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);
    ASSERT_TRUE(host->PageSet(L"10210", L"1", &error)) << error;

    // The paintbrush takes the box away and disables both switches; pressed
    // again it goes back to the rectangle, enables them, and the checked
    // switch puts the box back in use.
    ASSERT_TRUE(host->PagePress(L"10204", &error)) << error;
    EXPECT_EQ(VTM_BRUSH, part->m_nToolMode);
    EXPECT_EQ(kSelectionBoxWanted, Box().m_dwFlag & kBits);
    EXPECT_FALSE(host->PageSet(L"10210", L"0", &error));
    EXPECT_FALSE(host->PageSet(L"10212", L"1", &error));
    ASSERT_TRUE(host->PagePress(L"10204", &error)) << error;
    EXPECT_EQ(VTM_SELECTRECT, part->m_nToolMode);
    ASSERT_TRUE(host->PagePress(L"10202", &error)) << error;
    EXPECT_EQ(kBits, Box().m_dwFlag & kBits);
    EXPECT_TRUE(Cull()->m_chkSelectionBox.IsChecked());

    // Border mode unchecks and disables the switch and clears the flags.
    ASSERT_TRUE(host->PageSet(L"10212", L"1", &error)) << error;
    EXPECT_FALSE(Cull()->m_chkSelectionBox.IsChecked());
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);
    EXPECT_FALSE(host->PageSet(L"10210", L"1", &error));
    ASSERT_TRUE(host->PageSet(L"10212", L"0", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"10210", L"1", &error)) << error;

    // The Delete key deletes what the box picked and ends the box mode.
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    ASSERT_TRUE(BoxShown());
    const int live = mesh->GetNumOfFaces();
    ASSERT_TRUE(host->ViewKey(L"delete", &error)) << error;
    int deleted = 0;
    for (int f = 0; f < live; ++f)
        deleted += mesh->GetFaceAt(f).IsDeleted() ? 1 : 0;
    EXPECT_EQ(picked, deleted);
    EXPECT_FALSE(Cull()->m_chkSelectionBox.IsChecked());
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);
    EXPECT_FALSE(BoxShown());
    ASSERT_TRUE(host->ViewDrag(100, 100, 200, 200, &error)) << error;
    EXPECT_FALSE(BoxShown());

    // The Delete button shrinks the box to nothing; the page's end takes
    // the flags away.
    ASSERT_TRUE(host->PageSet(L"10210", L"1", &error)) << error;
    ASSERT_TRUE(host->ViewDrag(360, 260, 420, 320, &error)) << error;
    ASSERT_TRUE(BoxShown());
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    EXPECT_FALSE(BoxShown());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);
    EXPECT_FALSE(BoxShown());
}

TEST_F(MeshPrepControlsTest, CullingMenuEntryFinishesThePolygonAndSelectsInsideIt)
{
    ReMesh* mesh = AddGrid(40, 100.0);
    FrontView();
    StartWizard();
    ASSERT_TRUE(NextUntil(*host, [&] { return Cull() != nullptr; }));
    // Outside the polygon tool the entry is not offered.
    EXPECT_FALSE(Offered(10211));
    EXPECT_FALSE(host->PageMenu(L"10211", &error));
    ASSERT_TRUE(host->PagePress(L"10208", &error)) << error;
    ASSERT_EQ(VTM_POLYGON, part->m_nToolMode);
    const Outline polygon = {{230, 150}, {420, 170}, {380, 330}, {260, 300}};
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        // Three corners are needed before the polygon can be finished.
        EXPECT_EQ(i >= 3, Offered(10211)) << i;
        ASSERT_TRUE(host->ViewClick(polygon[i].first, polygon[i].second, &error)) << error;
    }
    EXPECT_EQ(0, SelectedLiveFaces(*mesh));
    ASSERT_TRUE(Offered(10211));
    ASSERT_TRUE(host->PageMenu(L"Close Polygon", &error)) << error;
    const int inside = FacesInside(*mesh, polygon);
    ASSERT_GT(inside, 100);
    EXPECT_EQ(inside, SelectedLiveFaces(*mesh));
    // The polygon is finished: nothing left to close, and Delete takes it.
    EXPECT_FALSE(Offered(10211));
    EXPECT_FALSE(host->PageMenu(L"10211", &error));
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    int deleted = 0;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        deleted += mesh->GetFaceAt(f).IsDeleted() ? 1 : 0;
    EXPECT_EQ(inside, deleted);
}

TEST_F(MeshPrepControlsTest, ReductionPageSwitchAndMenuEntryDriveTheBoxAndThePolygon)
{
    ReMesh* mesh = AddGrid(40, 100.0);
    FrontView();
    StartWizard();
    ASSERT_TRUE(NextUntil(*host, [&] { return Reduce() != nullptr; }));
    constexpr DWORD kBits = kSelectionBoxWanted | RE_FLAG_SHOWN;
    ASSERT_TRUE(host->PageSet(L"10165", L"1", &error)) << error;
    EXPECT_EQ(kBits, Box().m_dwFlag & kBits);
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    EXPECT_TRUE(BoxShown());
    const std::size_t region = Reduce()->m_SelectedFaces.size();
    EXPECT_GT(region, 20u);
    // The paintbrush: no box in use, the switch disabled; back to the
    // rectangle enables it.
    ASSERT_TRUE(host->PagePress(L"10164", &error)) << error;
    EXPECT_EQ(kSelectionBoxWanted, Box().m_dwFlag & kBits);
    EXPECT_FALSE(host->PageSet(L"10165", L"0", &error));
    ASSERT_TRUE(host->PagePress(L"10161", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"10165", L"0", &error)) << error;
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);

    // The polygon, finished from the page's menu, is the new region.
    EXPECT_FALSE(Offered(10168));
    ASSERT_TRUE(host->PagePress(L"10163", &error)) << error;
    const Outline polygon = {{240, 160}, {400, 160}, {320, 320}};
    for (const auto& [x, y] : polygon)
        ASSERT_TRUE(host->ViewClick(x, y, &error)) << error;
    ASSERT_TRUE(host->PageMenu(L"10168", &error)) << error;
    const int inside = FacesInside(*mesh, polygon);
    ASSERT_GT(inside, 50);
    EXPECT_EQ(static_cast<std::size_t>(inside), Reduce()->m_SelectedFaces.size());
    for (int f : Reduce()->m_SelectedFaces)
        ASSERT_TRUE(mesh->GetFaceAt(f).IsSelected());
    EXPECT_FALSE(Offered(10168));

    // Leaving the page ends the box mode.
    ASSERT_TRUE(host->PageSet(L"10165", L"1", &error)) << error;
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);
    EXPECT_FALSE(BoxShown());
}

class TwoPointMoveTest : public MeshPrepControlsTest {
protected:
    // The position of the item Kestora selected last, read from the
    // selection list as the host gives it.
    RePoint<double> LastPicked()
    {
        CComPtr<IKestoraSelectionList> list;
        host->ActiveDocument()->QuerySelectionList(&list);
        long count = 0, kind = 0;
        list->QuerySelectedCount(&count);
        list->QuerySelectedKind(count, &kind);
        EXPECT_EQ(kestora::kSelVertex, kind);
        CComPtr<IUnknown> object;
        list->QuerySelectedObject(count, &object);
        CComQIPtr<IKestoraVertex> vertex(object);
        CComVariant at;
        EXPECT_TRUE(vertex && vertex->ReadPosition(&at) == S_OK);
        double* xyz = nullptr;
        if (at.vt != (VT_ARRAY | VT_R8) || FAILED(SafeArrayAccessData(at.parray, reinterpret_cast<void**>(&xyz))))
            return RePoint<double>(NAN, NAN, NAN);
        const RePoint<double> p(xyz[0], xyz[1], xyz[2]);
        SafeArrayUnaccessData(at.parray);
        return p;
    }
    uiMeshManipulationPage_c* Open()
    {
        EXPECT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
        auto* page = Slot<uiMeshManipulationPage_c>(&uiPageSlots_c::m_pMeshManipulationPage);
        EXPECT_TRUE(page && host->PageSet(L"30006", L"Mesh1", &error)) << error;
        return page;
    }
};

TEST_F(TwoPointMoveTest, PickedVerticesMoveTheMeshByExactlyTheirDifference)
{
    ReMesh* mesh = AddGrid(8, 4.0);
    const ReMesh before(*mesh);
    // A box whose corners are whole numbers: every difference of corners,
    // added to the grid's coordinates, is exact in floats.
    ASSERT_TRUE(host->MakeBox({1, 2, 3, 4, 8, 2}, &error)) << error;
    uiMeshManipulationPage_c* page = Open();
    ASSERT_NE(page, nullptr);
    // The second-point box shows only once a vertex is the reference.
    EXPECT_FALSE(host->PageSet(L"30012", L"Body/v2", &error));

    ASSERT_TRUE(host->PageSet(L"30011", L"Body/v1", &error)) << error;
    RePoint<double> from = LastPicked();
    EXPECT_EQ(1, page->m_bTwoPointMove);
    // The delta boxes and the distance give way to the second point.
    EXPECT_FALSE(host->PageSet(L"30013", L"1", &error));
    EXPECT_FALSE(host->PageSet(L"30016", L"1", &error));
    EXPECT_EQ(0, page->HasEffectiveTransform());
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());  // no preview

    ASSERT_TRUE(host->PageSet(L"30012", L"Body/v7", &error)) << error;
    const RePoint<double> to = LastPicked();
    EXPECT_EQ(1, page->HasEffectiveTransform());
    ASSERT_EQ(1u, page->m_Transformer.CopiesOf(0).size());
    // A new first point keeps the second: the move runs from the new one.
    ASSERT_TRUE(host->PageSet(L"30011", L"Body/v4", &error)) << error;
    from = LastPicked();
    const double v[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    ASSERT_GT(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0);
    const RePoint<double> moved = page->m_Transformer.CopyVertex(0, 0, 5);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(moved[k], before.GetVertexAt(5)[k] + v[k], 1e-9) << k;

    ASSERT_TRUE(host->PageOk(&error)) << error;
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    ASSERT_EQ(before.GetNumOfVertices(), mesh->GetNumOfVertices());
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(mesh->GetVertexAt(i)[k], before.GetVertexAt(i)[k] + v[k], 1e-9) << i << " " << k;
}

TEST_F(TwoPointMoveTest, TheSameVertexTwiceMovesNothingAndALineReferenceHidesTheSecondPoint)
{
    ReMesh* mesh = AddGrid(4, 4.0);
    const ReMesh before(*mesh);
    ASSERT_TRUE(host->MakeBox({1, 2, 3, 4, 8, 2}, &error)) << error;
    ASSERT_TRUE(host->StartSpaceSketch(&error)) << error;
    ASSERT_TRUE(host->SketchLine({0, 0, 0, 0, 0, 4}, &error)) << error;
    ASSERT_TRUE(host->EndSketch(&error)) << error;
    uiMeshManipulationPage_c* page = Open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->PageSet(L"30011", L"Body/v3", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30012", L"Body/v3", &error)) << error;
    EXPECT_EQ(0, page->HasEffectiveTransform());
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());  // no preview

    // A straight line as the reference: the move goes along it by the
    // distance, the second point is gone from the page.
    ASSERT_TRUE(host->PageSet(L"30011", L"3DSketch/1", &error)) << error;
    EXPECT_EQ(0, page->m_bTwoPointMove);
    EXPECT_FALSE(host->PageSet(L"30012", L"Body/v1", &error));
    ASSERT_TRUE(host->PageSet(L"30016", L"2500", &error)) << error;  // in the document's millimetres
    ASSERT_TRUE(host->PageOk(&error)) << error;
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i) {
        ASSERT_NEAR(mesh->GetVertexAt(i).X(), before.GetVertexAt(i).X(), 1e-9) << i;
        ASSERT_NEAR(mesh->GetVertexAt(i).Z(), before.GetVertexAt(i).Z() + 2.5, 1e-9) << i;
    }
}

TEST_F(TwoPointMoveTest, ReferenceBoxesTakeVerticesOnlyWhereTheyMeanAPoint)
{
    AddGrid(4, 4.0);
    ASSERT_TRUE(host->MakeBox({1, 2, 3, 4, 8, 2}, &error)) << error;
    uiMeshManipulationPage_c* page = Open();
    ASSERT_NE(page, nullptr);
    // A face is refused as a rotation reference and as a second point.
    EXPECT_FALSE(host->PageSet(L"30018", L"Body/1", &error));
    EXPECT_FALSE(host->PageSet(L"30011", L"Body/v9", &error));  // a box has eight
    ASSERT_TRUE(host->PageSet(L"30011", L"Body/v1", &error)) << error;
    EXPECT_FALSE(host->PageSet(L"30012", L"Body/1", &error));
    // The other mode and back: the two-point move is over.
    ASSERT_TRUE(host->PageSet(L"30003", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30002", L"1", &error)) << error;
    EXPECT_EQ(0, page->m_bTwoPointMove);
    EXPECT_FALSE(host->PageSet(L"30012", L"Body/v2", &error));
}

// Opening the other group of the move/rotate mode lets go of the reference
// points picked for the one before: they leave Kestora's selection and
// their box, while the entities and a picked sketch line stay selected.
TEST_F(TwoPointMoveTest, SwitchingBetweenMoveAndTurnLetsGoOfPickedPoints)
{
    AddGrid(4, 4.0);
    ASSERT_TRUE(host->MakeBox({1, 2, 3, 4, 8, 2}, &error)) << error;
    ASSERT_TRUE(host->StartSpaceSketch(&error)) << error;
    ASSERT_TRUE(host->SketchLine({0, 0, 0, 0, 0, 4}, &error)) << error;
    ASSERT_TRUE(host->EndSketch(&error)) << error;
    uiMeshManipulationPage_c* page = Open();
    ASSERT_NE(page, nullptr);
    const auto selectedKinds = [&] {
        CComPtr<IKestoraSelectionList> list;
        host->ActiveDocument()->QuerySelectionList(&list);
        long count = 0;
        list->QuerySelectedCount(&count);
        std::multiset<long> kinds;
        for (long i = 1; i <= count; ++i) {
            long kind = 0;
            list->QuerySelectedKind(i, &kind);
            kinds.insert(kind);
        }
        return kinds;
    };
    using Kinds = std::multiset<long>;
    const long vertex = kestora::kSelVertex, feature = kestora::kSelFeature, line = kestora::kSelSketchSegment;

    // A typed move, the turn and back, with no centre picked: a drag of the
    // triad goes on from where the typed move put it.
    ASSERT_TRUE(host->PageSet(L"30013", L"2000", &error)) << error;  // in the document's millimetres
    ASSERT_TRUE(host->PageSet(L"30017", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30010", L"1", &error)) << error;
    ASSERT_TRUE(page->m_pHandler);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(page->m_TriadOrigin[k] + (k == 0 ? 2 : 0), page->m_pHandler->m_LastPoint[k]) << k;
    ASSERT_TRUE(host->PageSet(L"30013", L"0", &error)) << error;

    // A two-point move, then the turn: both points are let go.
    ASSERT_TRUE(host->PageSet(L"30011", L"Body/v1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30012", L"Body/v7", &error)) << error;
    EXPECT_EQ((Kinds{feature, vertex, vertex}), selectedKinds());
    ASSERT_TRUE(host->PageSet(L"30017", L"1", &error)) << error;
    EXPECT_EQ(0, page->m_bTranslate);
    EXPECT_EQ(0, page->m_bTwoPointMove);
    EXPECT_EQ((Kinds{feature}), selectedKinds());
    EXPECT_EQ(0, page->HasEffectiveTransform());

    // A picked centre, then the move: the centre is let go and the centre
    // boxes are back at the origin.
    ASSERT_TRUE(host->PageSet(L"30018", L"Body/v2", &error)) << error;
    EXPECT_EQ(1, page->m_bPointReference);
    ASSERT_TRUE(host->PageSet(L"30010", L"1", &error)) << error;
    EXPECT_EQ(1, page->m_bTranslate);
    EXPECT_EQ(0, page->m_bPointReference);
    EXPECT_EQ((Kinds{feature}), selectedKinds());
    for (long id : {uiMeshManipulationPage_c::kCentreX, uiMeshManipulationPage_c::kCentreY,
                    uiMeshManipulationPage_c::kCentreZ})
        EXPECT_EQ(0, page->Value(id)) << id;
    // The box took nothing back: a vertex picked now is its only item, so
    // the two-point move starts again.
    ASSERT_TRUE(host->PageSet(L"30011", L"Body/v3", &error)) << error;
    EXPECT_EQ(1, page->m_bTwoPointMove);

    // A sketch line as the move's reference stays selected through a turn.
    ASSERT_TRUE(host->PageSet(L"30011", L"3DSketch/1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30017", L"1", &error)) << error;
    EXPECT_EQ((Kinds{feature, line}), selectedKinds());
}

// A vertex picked as the rotation reference is the centre of the turn: it
// stays where it is, and the angle boxes turn the mesh about it.
TEST_F(TwoPointMoveTest, APickedVertexIsTheCentreOfTheTurn)
{
    ReMesh* mesh = AddGrid(8, 4.0);  // whole-number corners from -4 to 4, z = 0
    const ReMesh before(*mesh);
    // A box whose corners at z = 0 are corners of the grid.
    ASSERT_TRUE(host->MakeBox({1, -2, 0, 2, 3, 1}, &error)) << error;
    uiMeshManipulationPage_c* page = Open();
    ASSERT_NE(page, nullptr);
    RePoint<double> c(NAN, NAN, NAN);
    for (int k = 1; k <= 8 && !(c[2] == 0); ++k) {
        ASSERT_TRUE(host->PageSet(L"30018", L"Body/v" + std::to_wstring(k), &error)) << error;
        c = LastPicked();
    }
    ASSERT_EQ(0, c[2]);
    int at = -1;  // the grid's vertex at the picked one
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i)
        if (mesh->GetVertexAt(i).X() == c[0] && mesh->GetVertexAt(i).Y() == c[1])
            at = i;
    ASSERT_GE(at, 0);
    // The page turns about the vertex: the centre boxes give way, the angle
    // boxes stay, and nothing turns yet.
    EXPECT_EQ(1, page->m_bPointReference);
    EXPECT_EQ(0, page->m_bTranslate);
    EXPECT_EQ(0, page->m_bAxisReference);
    EXPECT_FALSE(host->PageSet(L"30019", L"1", &error));
    EXPECT_FALSE(host->PageSet(L"30025", L"1", &error));
    EXPECT_EQ(0, page->HasEffectiveTransform());
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());

    // A quarter turn about z takes (x, y) to c + (-(y - cy), x - cx); with
    // copies, copy k is turned k + 1 quarter turns.
    const auto turned = [&](int i, int quarters) {
        double x = before.GetVertexAt(i).X() - c[0], y = before.GetVertexAt(i).Y() - c[1];
        for (int q = 0; q < quarters; ++q)
            std::tie(x, y) = std::make_pair(-y, x);
        return RePoint<double>(c[0] + x, c[1] + y, 0);
    };
    ASSERT_TRUE(host->PageSet(L"30024", L"90", &error)) << error;  // degrees
    EXPECT_EQ(1, page->HasEffectiveTransform());
    ASSERT_TRUE(host->PageSet(L"30007", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30008", L"3", &error)) << error;
    ASSERT_EQ(3u, page->m_Transformer.CopiesOf(0).size());
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < mesh->GetNumOfVertices(); i += 5)
            for (int j = 0; j < 3; ++j)
                ASSERT_NEAR(page->m_Transformer.CopyVertex(0, k, i)[j], turned(i, k + 1)[j], 1e-9) << k << " " << i;
    ASSERT_TRUE(host->PageSet(L"30007", L"0", &error)) << error;

    ASSERT_TRUE(host->PageOk(&error)) << error;
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(mesh->GetVertexAt(at)[j], c[j], 1e-9) << j;
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i)
        for (int j = 0; j < 3; ++j)
            ASSERT_NEAR(mesh->GetVertexAt(i)[j], turned(i, 1)[j], 1e-9) << i << " " << j;
}

// The smoothing page's region tools: each button pressed while its tool is
// active moves on to the next tool; the buttons show the active tool.
class SmoothToolsTest : public MeshPrepControlsTest {
protected:
    // A grid with bumps in z (the front view sees x and y only), so that
    // smoothing moves its inner vertices.
    ReMesh* AddBumpyGrid()
    {
        ReMesh* mesh = AddGrid(40, 100.0);
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
            ReVertex& p = mesh->GetVertexAt(v);
            p.Set(p.X(), p.Y(), static_cast<float>(3 * std::sin(0.37 * v) + 2 * std::cos(1.3 * v)));
        }
        mesh->ReCalculateFaceNormal();
        mesh->CalculateBox();
        return mesh;
    }
    void Open()
    {
        FrontView();
        StartWizard();
        ASSERT_TRUE(NextUntil(*host, [&] { return Smooth() != nullptr; }));
    }
    int PressedTool() const
    {
        const uiMeshSmoothPage_c& page = *Smooth();
        const int pressed = page.m_btnRectangle.IsPressed() + page.m_btnLasso.IsPressed() + page.m_btnPolygon.IsPressed();
        if (pressed != 1)
            return -pressed;
        return page.m_btnRectangle.IsPressed() ? VTM_SELECTRECT : page.m_btnLasso.IsPressed() ? VTM_FREEHAND : VTM_POLYGON;
    }
    static std::vector<RePoint<float>> Positions(const ReMesh& mesh)
    {
        std::vector<RePoint<float>> out;
        for (int v = 0; v < mesh.GetNumOfVertices(); ++v)
            out.push_back(mesh.GetVertexAt(v));
        return out;
    }
    static bool SameBytes(const RePoint<float>& a, const RePoint<float>& b)
    {
        const float fa[3] = {a.X(), a.Y(), a.Z()}, fb[3] = {b.X(), b.Y(), b.Z()};
        return std::memcmp(fa, fb, sizeof fa) == 0;
    }
    // The selected faces and the vertices they use.
    static std::set<int> VerticesOfSelected(const ReMesh& mesh)
    {
        std::set<int> out;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
            if (mesh.GetFaceAt(f).IsSelected())
                for (int k = 0; k < 3; ++k)
                    out.insert(mesh.GetFaceAt(f).m_nVertexID[k]);
        return out;
    }
    // After a local smoothing: every vertex outside the selected faces kept
    // its bytes; returns how many of theirs moved.
    int MovedInside(const ReMesh& mesh, const std::vector<RePoint<float>>& before, const std::set<int>& inside)
    {
        int moved = 0;
        for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
            const bool same = SameBytes(before[v], mesh.GetVertexAt(v));
            if (inside.count(v))
                moved += same ? 0 : 1;
            else
                EXPECT_TRUE(same) << "vertex " << v << " outside the selection moved";
        }
        return moved;
    }
};

TEST_F(SmoothToolsTest, ToolButtonsCycleAndTheSwitchDrivesTheBox)
{
    ReMesh* mesh = AddBumpyGrid();
    Open();
    EXPECT_EQ(VTM_SELECTRECT, part->m_nToolMode);
    EXPECT_EQ(VTM_SELECTRECT, PressedTool());
    EXPECT_FALSE(Offered(10513));
    // Each press from the tool before it: the tool after it.
    const struct {
        const wchar_t* button;
        int tool;
    } presses[] = {
        {L"10506", VTM_FREEHAND}, {L"10507", VTM_POLYGON}, {L"10508", VTM_SELECTRECT}, {L"10507", VTM_FREEHAND},
        {L"10508", VTM_POLYGON},  {L"10506", VTM_SELECTRECT}, {L"10508", VTM_POLYGON}, {L"10508", VTM_SELECTRECT},
    };
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        ASSERT_TRUE(host->PagePress(presses[i].button, &error)) << error;
        EXPECT_EQ(presses[i].tool, part->m_nToolMode) << "press " << i;
        EXPECT_EQ(presses[i].tool, PressedTool()) << "press " << i;
    }

    // The switch sets and clears both flags of the part's box; on, the next
    // rectangle leaves a box around what it selected.
    constexpr DWORD kBits = kSelectionBoxWanted | RE_FLAG_SHOWN;
    ASSERT_TRUE(host->PageSet(L"10512", L"1", &error)) << error;
    EXPECT_EQ(kBits, Box().m_dwFlag & kBits);
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    EXPECT_TRUE(BoxShown());
    const int first = SelectedLiveFaces(*mesh);
    ASSERT_GT(first, 20);
    EXPECT_EQ(static_cast<std::size_t>(first), Smooth()->m_SelectedFaces.size());
    EXPECT_EQ(SMOOTH_LOCAL, Smooth()->m_nMode);
    const RePoint<double> firstMin = Box().GetMinPoint(), firstMax = Box().GetMaxPoint();
    ASSERT_TRUE(host->PageSet(L"10512", L"0", &error)) << error;
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);
    ASSERT_TRUE(host->PageSet(L"10512", L"1", &error)) << error;

    // A second rectangle; undo puts the first selection and its box back
    // and turns the switch off.
    ASSERT_TRUE(host->ViewDrag(360, 260, 420, 320, &error)) << error;
    ASSERT_TRUE(BoxShown());
    ASSERT_FALSE(Box().GetMinPoint() == firstMin);
    ASSERT_EQ(S_OK, Smooth()->UndoRequested());
    EXPECT_EQ(first, SelectedLiveFaces(*mesh));
    EXPECT_EQ(firstMin, Box().GetMinPoint());
    EXPECT_EQ(firstMax, Box().GetMaxPoint());
    EXPECT_FALSE(Smooth()->m_chkSelectionBox.IsChecked());
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);

    // In local smoothing a new tool drops the selection and the box's use.
    ASSERT_TRUE(host->PageSet(L"10512", L"1", &error)) << error;
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    ASSERT_GT(SelectedLiveFaces(*mesh), 0);
    ASSERT_TRUE(host->PagePress(L"10507", &error)) << error;
    EXPECT_EQ(0, SelectedLiveFaces(*mesh));
    EXPECT_EQ(kSelectionBoxWanted, Box().m_dwFlag & kBits);

    // The page's end takes the box away.
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(0u, Box().m_dwFlag & kBits);
    EXPECT_FALSE(BoxShown());
}

TEST_F(SmoothToolsTest, LassoRegionIsSmoothedAloneAndCancelPutsTheMeshBack)
{
    ReMesh* mesh = AddBumpyGrid();
    const std::vector<RePoint<float>> original = Positions(*mesh);
    Open();
    ASSERT_TRUE(host->PagePress(L"10507", &error)) << error;
    ASSERT_EQ(VTM_FREEHAND, part->m_nToolMode);
    const Outline lasso = {{220, 150}, {300, 130}, {410, 170}, {430, 260}, {360, 330}, {250, 310}, {220, 150}};
    ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
    const int inside = FacesInside(*mesh, lasso);
    ASSERT_GT(inside, 100);
    EXPECT_EQ(inside, SelectedLiveFaces(*mesh));
    EXPECT_EQ(static_cast<std::size_t>(inside), Smooth()->m_SelectedFaces.size());
    EXPECT_EQ(SMOOTH_LOCAL, Smooth()->m_nMode);

    const std::set<int> region = VerticesOfSelected(*mesh);
    ASSERT_TRUE(host->PageSet(L"10504", L"3", &error)) << error;
    // Most of the region's vertices move (its rim may stay); none outside.
    EXPECT_GT(MovedInside(*mesh, original, region), static_cast<int>(region.size()) / 2);

    ASSERT_TRUE(host->PageCancel(&error)) << error;
    const std::vector<RePoint<float>> after = Positions(*mesh);
    ASSERT_EQ(original.size(), after.size());
    for (std::size_t v = 0; v < after.size(); ++v)
        ASSERT_TRUE(SameBytes(original[v], after[v])) << v;
}

TEST_F(SmoothToolsTest, MenuEntryFinishesThePolygonWhoseFacesAreSmoothed)
{
    ReMesh* mesh = AddBumpyGrid();
    const std::vector<RePoint<float>> original = Positions(*mesh);
    Open();
    ASSERT_TRUE(host->PagePress(L"10508", &error)) << error;
    ASSERT_EQ(VTM_POLYGON, part->m_nToolMode);
    const Outline polygon = {{230, 150}, {420, 170}, {380, 330}, {260, 300}};
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        // Three corners are needed before the polygon can be finished.
        EXPECT_EQ(i >= 3, Offered(10513)) << i;
        ASSERT_TRUE(host->ViewClick(polygon[i].first, polygon[i].second, &error)) << error;
    }
    EXPECT_EQ(0, SelectedLiveFaces(*mesh));
    ASSERT_TRUE(host->PageMenu(L"10513", &error)) << error;
    const int inside = FacesInside(*mesh, polygon);
    ASSERT_GT(inside, 100);
    EXPECT_EQ(inside, SelectedLiveFaces(*mesh));
    EXPECT_EQ(static_cast<std::size_t>(inside), Smooth()->m_SelectedFaces.size());
    EXPECT_FALSE(Offered(10513));

    const std::set<int> region = VerticesOfSelected(*mesh);
    ASSERT_TRUE(host->PageSet(L"10504", L"2", &error)) << error;
    EXPECT_GT(MovedInside(*mesh, original, region), static_cast<int>(region.size()) / 2);
    // Back to 0: the mesh as it came.
    ASSERT_TRUE(host->PageSet(L"10504", L"0", &error)) << error;
    EXPECT_EQ(0, MovedInside(*mesh, original, region));
}

// Ctrl+Z is the page's Undo: it takes the last operation back, once.
TEST_F(SmoothToolsTest, CtrlZTakesTheLastOperationBackOnce)
{
    ReMesh* mesh = AddBumpyGrid();
    const std::vector<RePoint<float>> original = Positions(*mesh);
    Open();
    ASSERT_TRUE(host->PageSet(L"10511", L"4", &error)) << error;
    const std::vector<RePoint<float>> global = Positions(*mesh);
    ASSERT_FALSE(SameBytes(original[500], global[500]));
    // A region smoothed on top of the global smoothing.
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    ASSERT_GT(SelectedLiveFaces(*mesh), 20);
    const std::set<int> region = VerticesOfSelected(*mesh);
    ASSERT_TRUE(host->PageSet(L"10504", L"3", &error)) << error;
    ASSERT_GT(MovedInside(*mesh, global, region), 0);
    const std::vector<RePoint<float>> local = Positions(*mesh);

    // Z alone is no undo.
    ASSERT_TRUE(host->ViewKey(L"z", &error)) << error;
    EXPECT_EQ(0, MovedInside(*mesh, local, {}));
    // Ctrl+Z: the globally smoothed mesh, no region, every slider at 0.
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(0, MovedInside(*mesh, global, {}));
    EXPECT_EQ(0, SelectedLiveFaces(*mesh));
    for (const CKestoraNumberbox* slider : {&Smooth()->m_GlobalSlider, &Smooth()->m_LocalSlider})
        EXPECT_EQ(0, slider->GetValue());
    EXPECT_EQ(0, Smooth()->m_bUndoEnabled);
    // The page keeps one level: a second Ctrl+Z changes nothing.
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(0, MovedInside(*mesh, global, {}));
}

// The global slider drops the view's selection on every move, also when a
// region was drawn between two moves of it: the region's faces are not
// left selected, and the whole mesh is smoothed.
TEST_F(SmoothToolsTest, GlobalMovesDropARegionDrawnBetweenThem)
{
    ReMesh* mesh = AddBumpyGrid();
    Open();
    ASSERT_TRUE(host->PageSet(L"10511", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"10511", L"2", &error)) << error;
    const std::vector<RePoint<float>> atTwo = Positions(*mesh);
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    ASSERT_GT(SelectedLiveFaces(*mesh), 20);
    ASSERT_TRUE(host->PageSet(L"10511", L"3", &error)) << error;
    EXPECT_EQ(0, SelectedLiveFaces(*mesh));
    EXPECT_EQ(SMOOTH_GLOBAL, Smooth()->m_nMode);
    // Every inner vertex moved on from the state at 2, inside the region and
    // outside it alike.
    int moved = 0;
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v)
        moved += SameBytes(atTwo[v], mesh->GetVertexAt(v)) ? 0 : 1;
    EXPECT_GT(moved, mesh->GetNumOfVertices() / 2);
    // A region drawn again, then the global slider moved twice: still none.
    ASSERT_TRUE(host->ViewDrag(250, 180, 330, 260, &error)) << error;
    ASSERT_GT(SelectedLiveFaces(*mesh), 20);
    ASSERT_TRUE(host->PageSet(L"10511", L"4", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"10511", L"5", &error)) << error;
    EXPECT_EQ(0, SelectedLiveFaces(*mesh));
}

// A new tool while a region is smoothed keeps that smoothing as the base of
// what comes next: a slider moved without a region changes nothing, and
// Undo (after a second region or without one) brings the first region back
// as the operation to go on with.
TEST_F(SmoothToolsTest, ANewToolKeepsTheSmoothedRegionAndUndoBringsItBack)
{
    ReMesh* mesh = AddBumpyGrid();
    const std::vector<RePoint<float>> original = Positions(*mesh);
    const Outline lasso = {{220, 150}, {300, 130}, {410, 170}, {430, 260}, {360, 330}, {250, 310}, {220, 150}};
    for (bool secondRegion : {false, true}) {
        SCOPED_TRACE(secondRegion ? "with a second region" : "without a second region");
        Open();
        ASSERT_TRUE(host->PagePress(L"10507", &error)) << error;
        ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
        const int inside = SelectedLiveFaces(*mesh);
        ASSERT_GT(inside, 100);
        ASSERT_TRUE(host->PageSet(L"10504", L"3", &error)) << error;
        const std::vector<RePoint<float>> smoothed = Positions(*mesh);
        ASSERT_GT(MovedInside(*mesh, original, VerticesOfSelected(*mesh)), 0);

        ASSERT_TRUE(host->PagePress(L"10506", &error)) << error;  // the rectangle
        EXPECT_EQ(0, SelectedLiveFaces(*mesh));
        EXPECT_EQ(0, Smooth()->m_LocalSlider.GetValue());
        EXPECT_EQ(1, Smooth()->m_bUndoEnabled);
        EXPECT_EQ(0, MovedInside(*mesh, smoothed, {}));
        ASSERT_TRUE(host->PageSet(L"10504", L"5", &error)) << error;
        EXPECT_EQ(0, MovedInside(*mesh, smoothed, {}));

        if (secondRegion) {
            // A second region starts from the smoothed mesh: nothing outside
            // it moves.
            ASSERT_TRUE(host->ViewDrag(360, 260, 440, 330, &error)) << error;
            const std::set<int> second = VerticesOfSelected(*mesh);
            ASSERT_FALSE(second.empty());
            ASSERT_TRUE(host->PageSet(L"10504", L"2", &error)) << error;
            EXPECT_GT(MovedInside(*mesh, smoothed, second), 0);
        }
        ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
        // The first region, smoothed as it was, is the operation again: its
        // slider re-smooths it from the mesh as the page opened.
        EXPECT_EQ(inside, SelectedLiveFaces(*mesh));
        EXPECT_EQ(0, MovedInside(*mesh, smoothed, {}));
        ASSERT_TRUE(host->PageSet(L"10504", L"3", &error)) << error;
        EXPECT_EQ(0, MovedInside(*mesh, smoothed, {}));
        ASSERT_TRUE(host->PageSet(L"10504", L"0", &error)) << error;
        EXPECT_EQ(0, MovedInside(*mesh, original, {}));
        ASSERT_TRUE(host->PageCancel(&error)) << error;
    }
}

}  // namespace
