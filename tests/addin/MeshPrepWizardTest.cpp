// The frame of the mesh-preparation wizard driven through the headless host:
// the start page's pick rule and Next, the flow past the steps this build
// has no pages for, the completion page, and Cancel leaving the scan as it was.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "addin/Progress.h"
#include "meshprep/MergeScanEntities.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("meshprep", true));

// A strip of `faces` triangles, shown, with its feature.
ReMesh* AddMesh(CKestoraPart& part, const std::wstring& name, int faces = 4)
{
    auto* mesh = new ReMesh;
    for (int i = 0; i < faces + 2; ++i)
        mesh->AddVertex(RePoint<float>(static_cast<float>(i / 2), static_cast<float>(i % 2), 0.25f * static_cast<float>(i)));
    for (int i = 0; i < faces; ++i)
        mesh->AddFace(i, i + 1, i + 2);
    AddMeshFeature(part, mesh, name);  // as the importers add it
    mesh->Analysis(0);
    return mesh;
}

ReSubMesh* AddSubMesh(CKestoraPart& part, ReMesh* mesh, std::vector<int> faces)
{
    auto* sub = new ReSubMesh(faces, mesh);
    sub->SetShown(1);
    part.m_ScanModel.AddEntityIntoModel(sub, L"", mesh->GetName(), 0, 1);
    part.m_FeatureManager.AddEntityFeature(sub, mesh, 0);
    return sub;
}

RePointCloud* AddCloud(CKestoraPart& part, const std::wstring& name, int points = 10)
{
    auto* cloud = new RePointCloud;
    for (int i = 0; i < points; ++i)
        cloud->AddPoint(RePointCloudPoint(i, 2.0 * i, 3.0));
    cloud->SetShown(1);
    part.m_ScanModel.AddEntityIntoModel(cloud, name, L"", 0, 1);
    part.m_FeatureManager.AddEntityFeature(cloud, nullptr, 0);
    return cloud;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the part's scan model holds: each entity as the kernel writes
// it (a mesh with its sub-meshes), its name, shown state, and the tree.
std::string ScanBytes(CKestoraPart& part, kestora::Host& host)
{
    std::string bytes;
    const ReModel& model = part.m_ScanModel.m_Model;
    for (ReModel::EntityKind k : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH}) {
        bytes += "[kind " + std::to_string(k) + " count " + std::to_string(model.GetNumOf(k)) + "]";
        for (int i = 0; i < model.GetNumOf(k); ++i) {
            ReEntity* e = model.GetEntityOf(k, i);
            bytes += std::string(e->GetName().begin(), e->GetName().end()) + (e->IsShown() ? " shown " : " hidden ");
            if (k == ReModel::EK_SUBMESH)
                continue;  // written with its mesh
            std::wstring path;
            ReModel scratch;
            EXPECT_EQ(1, scratch.SaveEntity(e, path, 0, 0));
            bytes += FileBytes(path);
            fs::remove(path);
        }
    }
    // The set of features; a roll-back gives restored sub-meshes new
    // features at the end of the tree, so their order is not compared.
    std::vector<std::wstring> names = AddinFeatureNames(host);
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names)
        bytes += std::string(name.begin(), name.end()) + ";";
    return bytes;
}

bool HasMessage(kestora::Host& host, unsigned id)
{
    for (const auto& m : host.Messages())
        if (m.text == ResString(id))
            return true;
    return false;
}

class MeshPrepWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        // The wizard's frame alone: the steps between start and completion
        // are left out (their pages have tests of their own).
        for (int step = WS_ALIGN; step < WS_MESHPREP_COMPLETE; ++step)
            RegisterStepPage(step, nullptr);
    }

    void StartWizard() { ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error; }
    // Next through the steps in between (each left as it is) to the completion page.
    void NextToCompletion()
    {
        for (int i = 0; i <= WS_MESHPREP_COMPLETE && !CompletionPage(); ++i)
            ASSERT_TRUE(host->PageNext(&error)) << error;
    }

    uiREWizardPage_c* StartPage() const
    {
        return static_cast<uiREWizardPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pREWizardPage));
    }
    uiMeshPrepCompPage_c* CompletionPage() const
    {
        return static_cast<uiMeshPrepCompPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshPrepCompPage));
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
};

TEST_F(MeshPrepWizardTest, TheStartPageTakesTheFirstSelectedShownScanCloudsFirst)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    RePointCloud* cloud = AddCloud(*part, L"Point Cloud1");
    AddCloud(*part, L"Hidden Cloud")->SetShown(0);
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->SelectFeature(L"Point Cloud1", &error)) << error;
    StartWizard();
    ASSERT_TRUE(host->HasOpenPage());
    EXPECT_EQ(ResString(kIdsMeshPrepTitle), host->OpenPageTitle());
    EXPECT_EQ(cloud, part->m_Wizard.m_pWorkingEntity);
    EXPECT_FALSE(mesh->IsSelected());
    ASSERT_NE(nullptr, StartPage());
    EXPECT_EQ(std::vector<std::wstring>{L"Point Cloud1"}, StartPage()->m_ListNames);
    EXPECT_EQ(1, StartPage()->m_bNextEnabled);
    // The message names the point count.
    EXPECT_NE(std::wstring::npos, host->OpenPageMessage().find(L"Points: 10"));

    // Picking the mesh on the open page makes it the working entity.
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    EXPECT_EQ(mesh, part->m_Wizard.m_pWorkingEntity);
    EXPECT_FALSE(cloud->IsSelected());
    EXPECT_NE(std::wstring::npos, host->OpenPageMessage().find(L"Triangles: 4"));

    // Clearing the selection leaves no working entity: Next tells the user
    // and the page stays.
    host->ClearSelection();
    host->PumpMessages();
    EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingEntity);
    EXPECT_EQ(0, StartPage()->m_bNextEnabled);
    EXPECT_FALSE(host->PageNext(&error));
    EXPECT_TRUE(HasMessage(*host, kIdsSelectEntityFirst));
    EXPECT_NE(nullptr, StartPage());
    EXPECT_FALSE(host->PageBack(&error));  // the first step has none before it
    VARIANT_BOOL handled = VARIANT_FALSE;
    ASSERT_EQ(S_OK, StartPage()->HelpRequested(&handled));
    EXPECT_TRUE(handled);
    ASSERT_FALSE(host->HelpTopics().empty());
    EXPECT_EQ((std::pair<std::wstring, long>(L"Ombrix.chm", 184817)), host->HelpTopics().back());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(nullptr, part->m_Pages.m_pREWizardPage);
}

TEST_F(MeshPrepWizardTest, NextPassesOverTheStepsNotBuiltAndOkEndsTheWizard)
{
    RegisterStepPage(WS_SURFACE, nullptr);  // a build without the surface wizard
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    const std::string before = ScanBytes(*part, *host);
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    StartWizard();
    NextToCompletion();
    EXPECT_EQ(nullptr, part->m_Pages.m_pREWizardPage);
    EXPECT_EQ(mesh, part->m_Wizard.m_pWorkingEntity);
    EXPECT_EQ(mesh, part->m_Wizard.m_pPrepMesh);
    EXPECT_EQ(-1, part->m_Wizard.m_nSubMeshIndex);
    // Every step in between is passed over (none has a page here), and the
    // page says so.
    EXPECT_EQ((1u << WS_MESHPREP_COMPLETE) - (1u << WS_ALIGN), part->m_Wizard.m_nSkippedSteps);
    const std::wstring message = host->OpenPageMessage();
    EXPECT_NE(std::wstring::npos, message.find(ResString(kIdsMeshPrepStepsSkipped)));
    EXPECT_NE(std::wstring::npos, message.find(ResString(kIdsMeshPrepNoSurfaceWizard)));
    // Without the surface wizard the box is cleared and Next ends the wizard.
    EXPECT_FALSE(CompletionPage()->m_GoOnCheckbox.IsChecked());

    // Help opens each page's own topic.
    VARIANT_BOOL handled = VARIANT_FALSE;
    ASSERT_EQ(S_OK, CompletionPage()->HelpRequested(&handled));
    EXPECT_TRUE(handled);
    ASSERT_FALSE(host->HelpTopics().empty());
    EXPECT_EQ((std::pair<std::wstring, long>(L"Ombrix.chm", 184838)), host->HelpTopics().back());

    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(nullptr, part->m_Pages.m_pMeshPrepCompPage);
    EXPECT_FALSE(part->IsBusy());
    EXPECT_EQ(before, ScanBytes(*part, *host));
}

TEST_F(MeshPrepWizardTest, BackFromTheCompletionPageReturnsToTheStartPageWithTheWorkingEntity)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    StartWizard();
    NextToCompletion();
    // Back through the steps in between to the start page.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    for (int i = 0; i < WS_MESHPREP_COMPLETE && !StartPage(); ++i)
        ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, StartPage());
    EXPECT_EQ(nullptr, part->m_Pages.m_pMeshPrepCompPage);
    EXPECT_EQ(mesh, StartPage()->m_pOpenedEntity);
    EXPECT_EQ(std::vector<std::wstring>{L"Mesh1"}, StartPage()->m_ListNames);
    EXPECT_EQ(1, StartPage()->m_bNextEnabled);
    NextToCompletion();
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// Cancel on either page, after the wizard has changed the scan, leaves the
// scan byte for byte as it was.
TEST_F(MeshPrepWizardTest, CancelAfterTheStartPageDroppedTheSubMeshesRestoresTheScan)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 6);
    AddSubMesh(*part, mesh, {0, 1});
    AddSubMesh(*part, mesh, {4, 5});
    AddCloud(*part, L"Point Cloud1");
    const std::string before = ScanBytes(*part, *host);

    // "No" keeps the sub-meshes and drops the choice; the page stays.
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    StartWizard();
    host->QueueAnswer(kestora::kAnswerNo);
    EXPECT_FALSE(host->PageNext(&error));
    EXPECT_TRUE(HasMessage(*host, kIdsMeshPrepHasSubMeshes));
    EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingEntity);
    EXPECT_EQ(2, part->m_ScanModel.m_Model.GetNumOfSubMeshes());
    ASSERT_NE(nullptr, StartPage());

    // "Yes" goes on with the whole mesh; its sub-meshes go.
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    host->QueueAnswer(kestora::kAnswerYes);
    NextToCompletion();
    EXPECT_EQ(0, part->m_ScanModel.m_Model.GetNumOfSubMeshes());
    EXPECT_EQ(1, part->m_Wizard.m_bModelChangedByPage);
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfPointClouds());

    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingEntity);
    EXPECT_EQ(before, ScanBytes(*part, *host));
}

TEST_F(MeshPrepWizardTest, ASubMeshIsPreparedAsAMeshOfItsOwn)
{
    RegisterStepPage(WS_SURFACE, nullptr);  // Next ends the wizard
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "Next with the box cleared" : "Cancel");
        part->m_FeatureManager.DeleteAllEntityFeatures();
        ReMesh* mesh = AddMesh(*part, L"Mesh1", 6);
        ReSubMesh* sub = AddSubMesh(*part, mesh, {1, 2, 3});
        const std::string before = ScanBytes(*part, *host);
        ASSERT_TRUE(host->SelectFeature(sub->GetName(), &error)) << error;
        StartWizard();
        ASSERT_EQ(sub, part->m_Wizard.m_pWorkingEntity);
        NextToCompletion();
        // The wizard works on a new mesh built from the sub-mesh, which waits hidden.
        ReEntity* built = part->m_Wizard.m_pWorkingEntity;
        ASSERT_NE(nullptr, built);
        ASSERT_EQ(OT_MESH, built->GetObjectType());
        EXPECT_EQ(3, static_cast<ReMesh*>(built)->GetNumOfFaces());
        EXPECT_EQ(sub, part->m_Wizard.m_pWorkingSubEntity);
        EXPECT_FALSE(sub->IsShown());
        EXPECT_EQ(2, part->m_ScanModel.m_Model.GetNumOfMeshes());
        EXPECT_EQ(mesh, part->m_Wizard.m_pPrepMesh);
        EXPECT_EQ(0, part->m_Wizard.m_nSubMeshIndex);

        if (!commit) {
            ASSERT_TRUE(host->PageCancel(&error)) << error;
            EXPECT_EQ(before, ScanBytes(*part, *host));
            continue;
        }
        ASSERT_TRUE(host->PageNext(&error)) << error;
        EXPECT_FALSE(host->HasOpenPage());
        EXPECT_EQ(0, part->m_ScanModel.m_Model.GetNumOfSubMeshes());
        EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingSubEntity);
        EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingEntity);
        const std::vector<std::wstring> names = AddinFeatureNames(*host);
        ASSERT_EQ(2u, names.size());
        EXPECT_EQ(mesh->GetName(), names[0]);
        EXPECT_EQ(built->GetName(), names[1]);
        EXPECT_FALSE(built->GetName().empty());
    }
}

TEST_F(MeshPrepWizardTest, ACloudResultCanOnlyBeFinishedOrCancelled)
{
    AddCloud(*part, L"Point Cloud1");
    ASSERT_TRUE(host->SelectFeature(L"Point Cloud1", &error)) << error;
    StartWizard();
    part->m_Wizard.m_bCloudResult = 1;  // as the sampling step leaves it
    NextToCompletion();
    EXPECT_EQ(0, CompletionPage()->m_bNextEnabled);
    EXPECT_FALSE(host->PageNext(&error));
    EXPECT_FALSE(host->PageBack(&error));
    EXPECT_NE(nullptr, CompletionPage());
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
}


TEST_F(MeshPrepWizardTest, TheBoxChoosesBetweenEndingAndTheSurfaceWizard)
{
    AddMesh(*part, L"Mesh1");
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    StartWizard();
    NextToCompletion();
    EXPECT_EQ(std::wstring::npos, host->OpenPageMessage().find(ResString(kIdsMeshPrepNoSurfaceWizard)));
    EXPECT_TRUE(CompletionPage()->m_GoOnCheckbox.IsChecked());
    // Toggling the box switches Next off and on.
    ASSERT_TRUE(host->PageSet(L"10702", L"0", &error)) << error;
    EXPECT_EQ(0, CompletionPage()->m_bNextEnabled);
    EXPECT_FALSE(host->PageNext(&error));
    ASSERT_TRUE(host->PageSet(L"10702", L"1", &error)) << error;
    EXPECT_EQ(1, CompletionPage()->m_bNextEnabled);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(ResString(kIdsSurfWizardStartTitle), host->OpenPageTitle());
    EXPECT_NE(nullptr, part->m_Wizard.m_pWorkingEntity);
    EXPECT_EQ(0, part->m_Wizard.m_bModelChangedByPage);
    // The surface wizard started from mesh preparation goes back to its
    // completion page, and on again.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, CompletionPage());
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(ResString(kIdsSurfWizardStartTitle), host->OpenPageTitle());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(MeshPrepWizardTest, TheSurfaceWizardCommandIsRefusedWhileItsStepsAreNotBuilt)
{
    RegisterStepPage(WS_SURFACE, nullptr);
    AddMesh(*part, L"Mesh1");
    EXPECT_FALSE(host->RunCommand(L"SurfWizard", &error));
    EXPECT_TRUE(HasMessage(*host, kIdsWizardNotAvailable));
    EXPECT_FALSE(host->HasOpenPage());
}

TEST_F(MeshPrepWizardTest, TexturesAreOffDuringTheStepsAndBackAfterTheWizard)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "OK");
        part->m_FeatureManager.DeleteAllEntityFeatures();
        ReMesh* mesh = AddMesh(*part, L"Textured");
        mesh->SetFlag(0x1000, 1);
        mesh->m_nTextureShown = 1;
        ASSERT_TRUE(host->SelectFeature(mesh->GetName(), &error)) << error;
        StartWizard();
        NextToCompletion();
        EXPECT_EQ(0, mesh->m_nTextureShown);
        ASSERT_TRUE(cancel ? host->PageCancel(&error) : host->PageOk(&error)) << error;
        EXPECT_EQ(1, mesh->m_nTextureShown);
    }
}

// --- merging the entities of one import ---------------------------------------

MeshPrepPart PartState(CKestoraPart& part) { return {&part.m_ScanModel, &part.m_FeatureManager, &part.m_Wizard}; }

// Stands in for the kernel's reconstruction: a fan over the cloud's points,
// enough for the merge's own bookkeeping; null for fewer than three points.
ReMesh* FanOfPoints(RePointCloud& cloud, const ReProgress& progress, std::string&)
{
    if (cloud.GetNumOfPoints() < 3 || !progress.Report(50))
        return nullptr;
    auto* mesh = new ReMesh;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i)
        mesh->AddVertex(cloud.GetPointAt(i));
    for (int i = 1; i + 1 < cloud.GetNumOfPoints(); ++i)
        mesh->AddFace(0, i, i + 1);
    return mesh;
}

// A reconstruction that refuses, in the kernel's words.
ReMesh* NoMesh(RePointCloud&, const ReProgress&, std::string& reason)
{
    reason = "the points span no surface";
    return nullptr;
}

TEST_F(MeshPrepWizardTest, CloudsOfOneImportMergeIntoTheLastAndThinByTheRatio)
{
    RePointCloud* first = AddCloud(*part, L"Point Cloud1", 10);
    RePointCloud* last = AddCloud(*part, L"Point Cloud2", 6);
    const RePoint<float> firstPoint = first->GetPointAt(3);
    std::vector<ReEntity*> list{first, last};
    MergeScanEntities(PartState(*part), list, 1.0, 1, nullptr);
    EXPECT_EQ(std::vector<ReEntity*>{last}, list);
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfPointClouds());
    EXPECT_EQ(last, part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_POINTCLOUD, 0));
    ASSERT_EQ(16, last->GetNumOfPoints());
    EXPECT_EQ(firstPoint.m_xyz[1], last->GetPointAt(6 + 3).m_xyz[1]);
    EXPECT_EQ(std::vector<std::wstring>{L"Point Cloud2"}, AddinFeatureNames(*host));

    // Without merging each cloud is thinned: (int)(16 × 0.75) points go.
    MergeScanEntities(PartState(*part), list, 0.25, 0, nullptr);
    EXPECT_EQ(16 - 12, last->GetNumOfPoints());
    EXPECT_EQ(0, last->GetNumOfDeletedPoints());
}

TEST_F(MeshPrepWizardTest, ACancelledCloudMergeKeepsEveryCloud)
{
    RePointCloud* first = AddCloud(*part, L"Point Cloud1", 10);
    RePointCloud* last = AddCloud(*part, L"Point Cloud2", 6);
    const std::string before = ScanBytes(*part, *host);
    std::vector<ReEntity*> list{first, last};
    g_bCancelProgress = 1;
    MergeScanEntities(PartState(*part), list, 1.0, 1, nullptr);
    g_bCancelProgress = 0;
    EXPECT_EQ(before, ScanBytes(*part, *host));

    // Cancel as the bar first moves, with one of three clouds merged in.
    RePointCloud* third = AddCloud(*part, L"Point Cloud3", 8);
    const std::string three = ScanBytes(*part, *host);
    std::vector<kestora::ProgressEvent> events;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    std::vector<ReEntity*> all{first, last, third};
    MergeScanEntities(PartState(*part), all, 1.0, 1, nullptr);
    host->SetProgressListener(nullptr);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(ResString(kIdsCloudStitchProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    EXPECT_EQ(0, g_bCancelProgress.load());
    EXPECT_EQ(8, third->GetNumOfPoints());
    EXPECT_EQ(three, ScanBytes(*part, *host));
}

TEST_F(MeshPrepWizardTest, MeshesOfOneImportAreRebuiltAsOneMeshWithTheirTextures)
{
    ReMesh* a = AddMesh(*part, L"Mesh1", 2);
    ReMesh* b = AddMesh(*part, L"Mesh2", 3);
    ReMesh* c = AddMesh(*part, L"Mesh3", 1);
    b->m_TextureRecords.resize(1);
    b->m_TextureRecords[0].m_nWidth = 7;
    c->SetFlag(0x1000, 1);
    const int points = a->GetNumOfVertices() + b->GetNumOfVertices() + c->GetNumOfVertices();
    std::vector<ReEntity*> list{a, b, c};
    MergeScanEntities(PartState(*part), list, 1.0, 1, &FanOfPoints);
    ASSERT_EQ(1u, list.size());
    auto* merged = static_cast<ReMesh*>(list[0]);
    EXPECT_EQ(points, merged->GetNumOfVertices());
    ASSERT_EQ(4u, merged->m_TextureRecords.size());
    EXPECT_EQ(7, merged->m_TextureRecords[1].m_nWidth);
    EXPECT_EQ(0, merged->m_TextureRecords[0].m_nWidth);
    EXPECT_TRUE(merged->TestFlag(0x1000));
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    EXPECT_EQ(std::vector<std::wstring>{merged->GetName()}, AddinFeatureNames(*host));
    EXPECT_EQ(L"Mesh4", merged->GetName());
    // The inputs left in one host deletion: one undo brings all three back.
    EXPECT_EQ(L"Delete", host->UndoStepName());
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_EQ(4, part->m_ScanModel.m_Model.GetNumOfMeshes());
    EXPECT_EQ(L"", host->UndoStepName());
}

TEST_F(MeshPrepWizardTest, CloudsMergedAwayLeaveInOneHostDeletion)
{
    RePointCloud* a = AddCloud(*part, L"Point Cloud1", 5);
    RePointCloud* b = AddCloud(*part, L"Point Cloud2", 6);
    RePointCloud* c = AddCloud(*part, L"Point Cloud3", 7);
    std::vector<ReEntity*> list{a, b, c};
    MergeScanEntities(PartState(*part), list, 1.0, 1, nullptr);
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfPointClouds());
    EXPECT_EQ(18, c->GetNumOfPoints());
    EXPECT_EQ(L"Delete", host->UndoStepName());
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_EQ(3, part->m_ScanModel.m_Model.GetNumOfPointClouds());
    EXPECT_EQ(L"", host->UndoStepName());
}

TEST_F(MeshPrepWizardTest, AFailedOrImpossibleMeshMergeKeepsTheInputMeshes)
{
    ReMesh* a = AddMesh(*part, L"Mesh1", 2);
    ReMesh* b = AddMesh(*part, L"Mesh2", 3);
    const std::string before = ScanBytes(*part, *host);
    for (MeshFromCloudFn reconstruct : {&NoMesh, static_cast<MeshFromCloudFn>(nullptr)}) {
        std::vector<ReEntity*> list{a, b};
        const size_t messages = host->Messages().size();
        MergeScanEntities(PartState(*part), list, 1.0, 1, reconstruct);
        EXPECT_EQ((std::vector<ReEntity*>{a, b}), list);
        EXPECT_EQ(before, ScanBytes(*part, *host));
        if (reconstruct) {
            ASSERT_EQ(messages + 2, host->Messages().size());
            EXPECT_EQ(ResString(kIdsReconstructionFailed) + L"\nThe points span no surface.",
                      host->Messages()[messages].text);
            EXPECT_EQ(ResString(kIdsScanMergeFailed), host->Messages()[messages + 1].text);
        } else {
            EXPECT_EQ(messages, host->Messages().size());
        }
    }
    // A cancelled reconstruction changes nothing either, and is the user's
    // choice: nothing is told, and the Cancel is taken.
    std::vector<ReEntity*> list{a, b};
    const size_t messages = host->Messages().size();
    g_bCancelProgress = 1;
    EXPECT_FALSE(MergeScanEntities(PartState(*part), list, 1.0, 1, &FanOfPoints));
    EXPECT_EQ(0, g_bCancelProgress.load());
    EXPECT_EQ((std::vector<ReEntity*>{a, b}), list);
    EXPECT_EQ(before, ScanBytes(*part, *host));
    EXPECT_EQ(messages, host->Messages().size());
}

} // namespace
