// The mesh-merge page and the hole-repair step driven through the headless
// host: two overlapping pieces of a shape merge into one closed mesh in one
// undoable host step, a failed merge leaves every input as it was, and the
// hole-repair step closes a sphere's holes (and takes them out again on a
// second visit).
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "meshprep/AlignFrame.h"
#include "meshprep/uiAutoAlignPage.h"
#include "meshprep/uiMergeMeshPage.h"
#include "meshprep/uiMeshDoctorPage.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "tests/support/AddinHarness.h"
#include "tests/support/SpherePiece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("meshrepair", true));

using test_shapes::SpherePiece;

double Area(const ReMesh& m)
{
    double a = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        if (t.IsDeleted())
            continue;
        const ReVertex &p = m.GetVertexAt(t.m_nVertexID[0]), &q = m.GetVertexAt(t.m_nVertexID[1]),
                       &r = m.GetVertexAt(t.m_nVertexID[2]);
        const ReVector<double> u(q.X() - p.X(), q.Y() - p.Y(), q.Z() - p.Z()), w(r.X() - p.X(), r.Y() - p.Y(), r.Z() - p.Z());
        a += 0.5 * u.Cross(w).Length();
    }
    return a;
}

class MeshRepairPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
    }

    ReMesh* Add(ReMesh* mesh, const std::wstring& name)
    {
        return AddMeshFeature(*part, mesh, name);
    }

    uiMergeMeshPage_c* MergePage() const
    {
        return static_cast<uiMergeMeshPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMergeMeshPage));
    }
    uiAutoAlignPage_c* AlignPage() const
    {
        return static_cast<uiAutoAlignPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pAutoAlignPage));
    }
    uiMeshDoctorPage_c* DoctorPage() const
    {
        return static_cast<uiMeshDoctorPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshDoctorPage));
    }
    int Meshes() const { return part->m_ScanModel.m_Model.GetNumOf(ReModel::EK_MESH); }
    ReMesh* MeshAt(int i) const
    {
        return static_cast<ReMesh*>(part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_MESH, i));
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
};

} // namespace

TEST_F(MeshRepairPagesTest, OverlappingMeshesMergeIntoOneClosedMeshInOneUndoableStep)
{
    ReMesh* left = Add(SpherePiece(30, [](double x, double, double) { return x < 0.2; }), L"Left");
    ReMesh* right = Add(SpherePiece(30, [](double x, double, double) { return x > -0.2; }), L"Right");
    ReMesh* other = Add(SpherePiece(8, [](double, double, double) { return true; }), L"Other");  // shown, not selected
    // The features name the meshes.
    const std::wstring leftName = left->GetName(), rightName = right->GetName(), otherName = other->GetName();
    ASSERT_TRUE(host->SelectFeature(leftName, &error)) << error;
    ASSERT_TRUE(host->SelectFeature(rightName, &error)) << error;
    ASSERT_TRUE(left->IsSelected() && right->IsSelected());

    ASSERT_TRUE(host->RunCommand(L"MergeMesh", &error)) << error;
    ASSERT_NE(nullptr, MergePage());
    EXPECT_EQ(ResString(kIdsMergePageTitle), host->OpenPageTitle());
    // The detection takes the two selected meshes and finds their band.
    ASSERT_EQ(2u, MergePage()->m_MergeInputs.size());
    EXPECT_EQ(1, left->m_bInMerge);
    ASSERT_EQ(1u, MergePage()->m_Overlap.overlapping.size());
    const auto& dropped = MergePage()->m_Overlap.faceClasses[1];
    EXPECT_GT(std::count(dropped.begin(), dropped.end(), kOverlapDropped), 100);
    // The view shows the band red and the rest green while the page is open.
    const auto colourAt = [&](const ReMesh* m, double x) {
        int best = 0;
        for (int v = 1; v < m->GetNumOfVertices(); ++v)
            if (std::abs(m->GetVertexAt(v).X() - x) + std::abs(m->GetVertexAt(v).Z()) <
                std::abs(m->GetVertexAt(best).X() - x) + std::abs(m->GetVertexAt(best).Z()))
                best = v;
        return m->GetVertexAt(best).GetColor();
    };
    EXPECT_EQ(ReColor(255, 0, 0), colourAt(right, 0.0));
    EXPECT_EQ(ReColor(0, 255, 0), colourAt(right, 0.9));
    EXPECT_EQ(ReColor(255, 0, 0), colourAt(left, 0.0));
    EXPECT_EQ(ReColor(0, 255, 0), colourAt(left, -0.9));

    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(nullptr, part->m_Pages.m_pMergeMeshPage);
    // The two inputs went, one merged mesh came with its feature.
    ASSERT_EQ(2, Meshes());
    ReMesh* merged = MeshAt(1);
    EXPECT_TRUE(merged->IsShown());
    EXPECT_EQ(otherName, MeshAt(0)->GetName());
    merged->Analysis(0);
    const ReMeshAnalysis& a = merged->GetAnalysis();
    EXPECT_EQ(0, a.nBoundaryEdges);
    EXPECT_EQ(0, a.nNonManifoldEdges);
    EXPECT_EQ(1, a.nComponents);
    EXPECT_NEAR(Area(*merged) / (4 * std::acos(-1.0)), 1.0, 0.02);
    EXPECT_EQ(L"Merge Mesh", host->UndoStepName());
    const std::vector<std::wstring> names = AddinFeatureNames(*host);
    EXPECT_EQ(2u, names.size());

    // One undo brings both inputs back and takes the merged mesh away.
    ASSERT_TRUE(host->Undo(&error)) << error;
    host->PumpMessages();
    std::vector<std::wstring> after;
    for (int i = 0; i < Meshes(); ++i)
        after.push_back(MeshAt(i)->GetName());
    std::sort(after.begin(), after.end());
    std::vector<std::wstring> want{leftName, rightName, otherName};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, after);
}

TEST_F(MeshRepairPagesTest, ACancelledMergeShowsProgressAndLeavesEveryInputAsItWas)
{
    ReMesh* left = Add(SpherePiece(30, [](double x, double, double) { return x < 0.2; }), L"Left");
    ReMesh* right = Add(SpherePiece(30, [](double x, double, double) { return x > -0.2; }), L"Right");
    const int leftFaces = left->GetNumOfFaces(), rightFaces = right->GetNumOfFaces();
    ASSERT_TRUE(host->SelectFeature(left->GetName(), &error)) << error;
    ASSERT_TRUE(host->SelectFeature(right->GetName(), &error)) << error;
    const std::vector<std::wstring> features = AddinFeatureNames(*host);
    ASSERT_TRUE(host->RunCommand(L"MergeMesh", &error)) << error;
    ASSERT_NE(nullptr, MergePage());
    ASSERT_EQ(1u, MergePage()->m_Overlap.overlapping.size());
    // The user presses Cancel as the merge's bar first moves.
    std::vector<kestora::ProgressEvent> events;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    const bool ok = host->PageOk(&error);
    host->SetProgressListener(nullptr);
    ASSERT_TRUE(ok) << error;
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(ResString(kIdsMergeMeshesProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    EXPECT_EQ(0, g_bCancelProgress.load());
    // Nothing merged, nothing told: the user stopped it.
    EXPECT_TRUE(host->Messages().empty());
    ASSERT_EQ(2, Meshes());
    EXPECT_EQ(left, MeshAt(0));
    EXPECT_EQ(right, MeshAt(1));
    EXPECT_EQ(leftFaces, left->GetNumOfFaces());
    EXPECT_EQ(rightFaces, right->GetNumOfFaces());
    EXPECT_EQ(features, AddinFeatureNames(*host));
    EXPECT_NE(L"Merge Mesh", host->UndoStepName());
}

TEST_F(MeshRepairPagesTest, AFailedMergeLeavesEveryInputAsItWas)
{
    // Two copies of one triangle: the merge keeps three points, too few for
    // a surface, and fails.  The sub-mesh inside a selected mesh would be
    // tidied away by a merge; after the failure it is still there.
    const auto triangle = [] {
        auto* m = new ReMesh;
        m->AddVertex(RePoint<float>(0, 0, 0));
        m->AddVertex(RePoint<float>(1, 0, 0));
        m->AddVertex(RePoint<float>(0, 1, 0));
        m->AddFace(0, 1, 2);
        m->CalculateEdgesFromFacesAndVertices(nullptr, false);
        return m;
    };
    ReMesh* first = Add(triangle(), L"First");
    ReMesh* second = Add(triangle(), L"Second");
    auto* sub = new ReSubMesh(std::vector<int>{0}, first);
    sub->SetShown(1);
    part->m_ScanModel.AddEntityIntoModel(sub, L"", first->GetName(), 0, 1);
    part->m_FeatureManager.AddEntityFeature(sub, first, 0);
    const std::vector<std::wstring> features = AddinFeatureNames(*host);

    ASSERT_TRUE(host->RunCommand(L"MergeMesh", &error)) << error;
    ASSERT_NE(nullptr, MergePage());
    // The selection as the detection reads it: shown and selected.
    for (ReEntity* e : {static_cast<ReEntity*>(first), static_cast<ReEntity*>(second), static_cast<ReEntity*>(sub)})
        e->m_dwFlag |= RE_FLAG_SELECTED;
    MergePage()->DetectOverlap();
    ASSERT_EQ(3u, MergePage()->m_MergeInputs.size());
    ASSERT_TRUE(host->PageOk(&error)) << error;
    // The page's text, then the kernel's reason.
    bool told = false;
    for (const auto& m : host->Messages())
        told |= m.text.rfind(ResString(kIdsMergeFailed) + L"\n", 0) == 0 &&
                m.text.size() > ResString(kIdsMergeFailed).size() + 2;
    EXPECT_TRUE(told);
    EXPECT_EQ(2, Meshes());
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfSubMeshes());
    EXPECT_EQ(features, AddinFeatureNames(*host));
    EXPECT_NE(L"Merge Mesh", host->UndoStepName());
}

TEST_F(MeshRepairPagesTest, TheHoleStepFillsTheSelectedHolesAndASecondVisitTakesThemOut)
{
    // Two caps cut out of a sphere: two holes to fill.
    ReMesh* mesh = Add(SpherePiece(30, [](double x, double, double z) { return x < 0.9 && z > -0.85; }), L"Holed");
    const int faces = mesh->GetNumOfFaces(), vertices = mesh->GetNumOfVertices();
    EXPECT_EQ(2, uiMeshDoctorPage_c::CountHolesToFill(mesh));
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(NextUntil(*host, [&] { return DoctorPage() != nullptr; }));
    EXPECT_EQ(ResString(kIdsHoleTitle), host->OpenPageTitle());
    ASSERT_EQ(2u, DoctorPage()->m_Holes.size());
    EXPECT_EQ(2u, DoctorPage()->m_ListNames.size());
    EXPECT_EQ(ResString(kIdsHoleName) + L" <0>", DoctorPage()->m_ListNames[0]);
    EXPECT_GE(DoctorPage()->m_Holes[0].size(), DoctorPage()->m_Holes[1].size());

    ASSERT_TRUE(host->PageNext(&error)) << error;  // fills, on to the completion page
    EXPECT_EQ(nullptr, DoctorPage());
    ASSERT_NE(nullptr, part->m_Pages.m_pMeshPrepCompPage);
    ReMesh* worked = static_cast<ReMesh*>(part->m_Wizard.m_pWorkingEntity);
    ASSERT_NE(nullptr, worked);
    EXPECT_TRUE(worked->IsClosed());
    // The analysis the fill left is the one a whole analysis finds.
    ReMesh whole(*worked);
    EXPECT_EQ(whole.Analysis(0), worked->GetManifoldTag());
    const auto counts = [](const ReMeshAnalysis& a) {
        return std::vector<int>{a.nVertices,         a.nIsolatedVertices,    a.nFaces,
                                a.nEdges,            a.nBoundaryEdges,       a.nNonManifoldEdges,
                                a.nNonManifoldVertices, a.nInconsistentEdges, a.nDegenerateFaces,
                                a.nBoundaryLoops,    a.nComponents};
    };
    EXPECT_EQ(counts(whole.GetAnalysis()), counts(worked->GetAnalysis()));
    worked->Analysis(0);
    EXPECT_EQ(0, worked->GetAnalysis().nNonManifoldEdges);
    EXPECT_EQ(2, worked->GetAnalysis().EulerCharacteristic());
    double worst = 0;
    for (int v = vertices; v < worked->GetNumOfVertices(); ++v) {
        const ReVertex& p = worked->GetVertexAt(v);
        worst = std::max(worst, std::abs(std::sqrt(double(p.X()) * p.X() + double(p.Y()) * p.Y() + double(p.Z()) * p.Z()) - 1));
    }
    EXPECT_GT(worked->GetNumOfVertices(), vertices);
    EXPECT_LT(worst, 0.02);
    EXPECT_EQ(1, part->m_Wizard.m_bModelChangedByPage);
    EXPECT_FALSE(part->m_Wizard.m_FilledFaces.empty());

    // Back from the completion page: the filling is taken out again.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, DoctorPage());
    EXPECT_EQ(faces, worked->GetNumOfFaces());
    EXPECT_EQ(vertices, worked->GetNumOfVertices());
    EXPECT_EQ(2u, DoctorPage()->m_Holes.size());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(MeshRepairPagesTest, AMeshWithoutHolesPassesOverTheHoleStep)
{
    ReMesh* closed = Add(SpherePiece(10, [](double, double, double) { return true; }), L"Closed");
    ASSERT_TRUE(host->SelectFeature(closed->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    bool holeStep = false;
    ASSERT_TRUE(NextUntil(*host, [&] {
        holeStep |= DoctorPage() != nullptr;
        return part->m_Pages.m_pMeshPrepCompPage != nullptr;
    }));
    EXPECT_FALSE(holeStep);
    EXPECT_EQ(-1, part->m_Wizard.m_nHoleVertexCount);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

namespace {

// Moves every vertex by p * r + t.
void Place(ReMesh& m, const ReMatrix& r, const ReVector<double>& t)
{
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        ReVertex& p = m.GetVertexAt(v);
        const ReVector<double> q = r.Apply(ReVector<double>(p.X(), p.Y(), p.Z())) + t;
        p.Set(float(q[0]), float(q[1]), float(q[2]));
    }
    m.ReCalculateFaceNormal();
}

RePoint<double> At(const ReMesh& m, int v)
{
    const ReVertex& p = m.GetVertexAt(v);
    return RePoint<double>(p.X(), p.Y(), p.Z());
}

} // namespace

TEST_F(MeshRepairPagesTest, APickedFrameBringsMovedDataBackIntoThePartFrame)
{
    ReMesh* mesh = Add(SpherePiece(20, [](double x, double, double) { return x < 0.5; }), L"Moved");
    // Where the three picked vertices put every vertex: origin at a, first
    // axis through b, second in the plane of a, b, c.
    const ReMesh original(*mesh);
    const int a = 5, b = 300, c = 455;
    const ReVector<double> pa = At(original, a).ToVector(), e1 = (At(original, b).ToVector() - pa).Normalized();
    const ReVector<double> e3 = e1.Cross(At(original, c).ToVector() - pa).Normalized(), e2 = e3.Cross(e1);
    Place(*mesh, ReMatrix::s_GetRotationMatrix(1.3, ReVector<double>(2, -1, 0.5)), ReVector<double>(30, -12, 7));

    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    uiAutoAlignPage_c* page = AlignPage();
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(ResString(kIdsAlignTitle), host->OpenPageTitle());
    ASSERT_EQ(S_OK, page->OptionChosen(10089));
    EXPECT_EQ(0, page->m_nActiveList);
    for (int v : {a, b, c}) {
        page->SetHoverPoint(At(*mesh, v));  // the view's point under the cursor
        page->PickPoint();
    }
    EXPECT_EQ(3, page->m_nActiveList);
    double worst = 0;
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
        const ReVector<double> d = At(original, v).ToVector() - pa;
        const ReVector<double> want(d.Dot(e1), d.Dot(e2), d.Dot(e3)), got = At(*mesh, v).ToVector();
        worst = std::max(worst, (want - got).Length());
    }
    EXPECT_LT(worst, 2e-5);  // single-precision positions of a unit sphere

    // No alignment puts the data back where they were when the page opened.
    ASSERT_EQ(S_OK, page->OptionChosen(10087));
    EXPECT_NEAR(At(*mesh, a).X(), 30, 3);
    ASSERT_EQ(S_OK, page->OptionChosen(10089));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(nullptr, AlignPage());
}

TEST_F(MeshRepairPagesTest, AlignmentBoxesMoveByWhatTheyShow)
{
    ReMesh* mesh = Add(SpherePiece(10, [](double, double, double) { return true; }), L"Boxed");
    const ReMesh original(*mesh);
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    uiAutoAlignPage_c* page = AlignPage();
    ASSERT_NE(nullptr, page);
    ASSERT_EQ(S_OK, page->OptionChosen(10090));  // manual
    const auto shiftX = [&] { return At(*mesh, 7).X() - At(original, 7).X(); };
    ASSERT_EQ(S_OK, page->NumberEdited(10132, 5.0));
    EXPECT_NEAR(5.0, shiftX(), 1e-5);
    ASSERT_EQ(S_OK, page->NumberEdited(10132, 5.0));  // the same value: no move
    EXPECT_NEAR(5.0, shiftX(), 1e-5);
    ASSERT_EQ(S_OK, page->NumberEdited(10132, 3.0));
    EXPECT_NEAR(3.0, shiftX(), 1e-5);

    // A turn of 0.5 about Z, then an origin pick resets the picks: the boxes
    // show zero again, so a later edit to 0.25 turns by 0.25, not more.
    ASSERT_EQ(S_OK, page->NumberEdited(10095, 0.5));
    page->SetActiveList(0);
    page->SetHoverPoint(At(*mesh, 0));
    page->PickPoint();
    EXPECT_EQ(0.0, page->m_nbAngleZ.GetValue());
    EXPECT_EQ(0.0, page->m_nbDeltaX.GetValue());
    const RePoint<double> before = At(*mesh, 40);
    ASSERT_EQ(S_OK, page->NumberEdited(10095, 0.25));
    const double turned = std::atan2(At(*mesh, 40).Y(), At(*mesh, 40).X()) - std::atan2(before.Y(), before.X());
    EXPECT_NEAR(0.25, std::remainder(turned, 2 * std::acos(-1.0)), 1e-5);

    // Half turns: about Z, twice, is no turn.
    const RePoint<double> p = At(*mesh, 40);
    ASSERT_EQ(S_OK, page->ButtonPressed(10113));
    EXPECT_NEAR(-p.X(), At(*mesh, 40).X(), 1e-6);
    EXPECT_NEAR(p.Z(), At(*mesh, 40).Z(), 1e-6);
    ASSERT_EQ(S_OK, page->ButtonPressed(10113));
    EXPECT_NEAR(p.X(), At(*mesh, 40).X(), 1e-6);

    // Cancel puts every vertex back.
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    for (int v = 0; v < mesh->GetNumOfVertices(); v += 17)
        EXPECT_EQ(original.GetVertexAt(v).X(), mesh->GetVertexAt(v).X());
}

TEST_F(MeshRepairPagesTest, PrincipalAxesCentreTheDataAndForwardKeepsThem)
{
    // A long box-like piece turned and moved: its centroid comes to the
    // origin and its longest extent onto X, and Next keeps that.
    ReMesh* mesh = Add(SpherePiece(16, [](double, double, double) { return true; }), L"Long");
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
        ReVertex& p = mesh->GetVertexAt(v);
        p.Set(3 * p.X(), p.Y(), 0.5f * p.Z());
    }
    Place(*mesh, ReMatrix::s_GetRotationMatrix(0.8, ReVector<double>(1, 1, 0)), ReVector<double>(5, 6, 7));
    ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, AlignPage());
    ASSERT_EQ(S_OK, AlignPage()->OptionChosen(10088));
    const auto extent = [&](int axis) {
        double lo = 1e9, hi = -1e9, mean = 0;
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
            const double c = At(*mesh, v)[axis];
            lo = std::min(lo, c), hi = std::max(hi, c), mean += c / mesh->GetNumOfVertices();
        }
        return std::array<double, 3>{lo, hi, mean};
    };
    const auto check = [&] {
        EXPECT_NEAR(6.0, extent(0)[1] - extent(0)[0], 0.05);
        EXPECT_NEAR(2.0, extent(1)[1] - extent(1)[0], 0.05);
        EXPECT_NEAR(1.0, extent(2)[1] - extent(2)[0], 0.05);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(0.0, extent(k)[2], 1e-3);
    };
    check();
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(nullptr, AlignPage());
    check();
    ASSERT_TRUE(host->PageOk(&error)) << error;
    check();
}

TEST_F(MeshRepairPagesTest, ACancelStopsTheHoleFillingAndLeavesTheMeshAsItWas)
{
    // Cancel before the first hole, and after the first of three holes is
    // filled: either way the mesh keeps none of the filling.
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway ? "after the first hole" : "at the start");
        ReMesh* mesh = Add(SpherePiece(30, [](double x, double y, double z) { return x < 0.9 && y < 0.9 && z > -0.85; }),
                           midway ? L"Holed2" : L"Holed1");
        const ReMesh before(*mesh);
        host->ClearSelection();
        ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
        ASSERT_TRUE(NextUntil(*host, [&] { return DoctorPage() != nullptr; }));
        uiMeshDoctorPage_c* page = DoctorPage();
        ASSERT_EQ(3u, page->m_Holes.size());
        CComPtr<uiBaseWizardPage_c> keep(page);
        std::vector<kestora::ProgressEvent> events;
        host->SetProgressListener([&](const kestora::ProgressEvent& e) {
            events.push_back(e);
            if (e.kind == kestora::ProgressEvent::Moved && e.position > 0)
                g_bCancelProgress = 1;  // the user's Cancel on the progress bar
        });
        if (!midway)
            g_bCancelProgress = 1;
        const bool next = host->PageNext(&error);
        host->SetProgressListener(nullptr);
        ASSERT_TRUE(next) << error;
        EXPECT_EQ(0, g_bCancelProgress.load());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(ResString(kIdsHoleFillProgress), events.front().title);
        EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
        if (midway) {
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const kestora::ProgressEvent& e) {
                return e.kind == kestora::ProgressEvent::Moved && e.position > 0;
            }));
        }
        EXPECT_EQ(1, page->m_bFillStopped);
        EXPECT_TRUE(host->Messages().empty());
        ReMesh* worked = static_cast<ReMesh*>(part->m_Wizard.m_pWorkingEntity);
        ASSERT_NE(nullptr, worked);
        ASSERT_EQ(before.GetNumOfFaces(), worked->GetNumOfFaces());
        ASSERT_EQ(before.GetNumOfVertices(), worked->GetNumOfVertices());
        for (int f = 0; f < worked->GetNumOfFaces(); ++f)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(before.GetFaceAt(f).m_nVertexID[k], worked->GetFaceAt(f).m_nVertexID[k]) << f;
        worked->Analysis(0);
        EXPECT_EQ(3, worked->GetAnalysis().nBoundaryLoops);
        EXPECT_EQ(0, part->m_Wizard.m_bModelChangedByPage);
        EXPECT_TRUE(part->m_Wizard.m_FilledFaces.empty());
        ASSERT_TRUE(host->PageCancel(&error)) << error;
    }
}

// The whole path: two overlapping pieces of a sphere, one moved apart by a
// known transform, are each aligned by picking the same three points of
// their common band, then merged into one closed sphere.
TEST_F(MeshRepairPagesTest, PiecesAlignedByTheSamePicksMergeIntoTheSourceShape)
{
    const int rings = 30, segs = 60;
    const auto id = [&](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    ReMesh* left = Add(SpherePiece(rings, [](double x, double, double) { return x < 0.2; }), L"Left");
    ReMesh* right = Add(SpherePiece(rings, [](double x, double, double) { return x > -0.2; }), L"Right");
    Place(*right, ReMatrix::s_GetRotationMatrix(2.0, ReVector<double>(0.2, 1, -0.4)), ReVector<double>(-8, 3, 11));
    const int picks[3] = {id(10, 15), id(20, 15), id(15, 16)};  // on x = 0 or near it: in both pieces

    for (ReMesh* piece : {left, right}) {
        ASSERT_TRUE(host->SelectFeature(piece->GetName(), &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_NE(nullptr, AlignPage());
        ASSERT_EQ(S_OK, AlignPage()->OptionChosen(10089));
        for (int v : picks) {
            AlignPage()->SetHoverPoint(At(*piece, v));
            AlignPage()->PickPoint();
        }
        bool holeStep = false;  // a piece's border is no hole
        ASSERT_TRUE(NextUntil(*host, [&] {
            holeStep |= DoctorPage() != nullptr;
            return part->m_Pages.m_pMeshPrepCompPage != nullptr;
        }));
        EXPECT_FALSE(holeStep);
        ASSERT_TRUE(host->PageOk(&error)) << error;
        host->ClearSelection();
    }
    // The picked vertices now coincide in both pieces.
    for (int v : picks)
        EXPECT_LT((At(*left, v).ToVector() - At(*right, v).ToVector()).Length(), 1e-5);

    ASSERT_TRUE(host->SelectFeature(left->GetName(), &error)) << error;
    ASSERT_TRUE(host->SelectFeature(right->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"MergeMesh", &error)) << error;
    ASSERT_TRUE(host->PageOk(&error)) << error;
    ASSERT_EQ(1, Meshes());
    ReMesh* merged = MeshAt(0);
    merged->Analysis(0);
    EXPECT_EQ(0, merged->GetAnalysis().nBoundaryEdges);
    EXPECT_EQ(0, merged->GetAnalysis().nNonManifoldEdges);
    EXPECT_EQ(1, merged->GetAnalysis().nComponents);
    EXPECT_NEAR(Area(*merged) / (4 * std::acos(-1.0)), 1.0, 0.02);
    // Every vertex on the source sphere (whose centre went where the picks
    // put it): within 0.5 % of the diagonal of the source's box.
    ReVector<double> centre(0, 0, 0);
    for (int v = 0; v < merged->GetNumOfVertices(); ++v)
        centre = centre + At(*merged, v).ToVector() * (1.0 / merged->GetNumOfVertices());
    double worst = 0;
    for (int v = 0; v < merged->GetNumOfVertices(); ++v)
        worst = std::max(worst, std::abs((At(*merged, v).ToVector() - centre).Length() - 1.0));
    EXPECT_LT(worst, 0.005 * 2 * std::sqrt(3.0));
}
