// The add-in's frame for its wizards, driven through the headless host:
// deletion and Kestora's undo, page backup and roll-back, the command table,
// pages and their controls, the page manager's messages, the context menu
// and the entity list control.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/DocRegistry.h"
#include "addin/TalvexGlobals.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("pages", true));

// A fan of `faces` triangles, shown.
ReMesh* AddMesh(CKestoraPart& part, const std::wstring& name, int faces = 2)
{
    auto* mesh = new ReMesh;
    mesh->AddVertex(RePoint<float>(0, 0, 0));
    for (int i = 0; i <= faces; ++i)
        mesh->AddVertex(RePoint<float>(static_cast<float>(i), 1.0f + static_cast<float>(i % 2), 0.5f * static_cast<float>(i)));
    for (int i = 0; i < faces; ++i)
        mesh->AddFace(0, i + 1, i + 2);
    mesh->SetShown(1);
    part.m_ScanModel.AddEntityIntoModel(mesh, name, L"", 1, 1);  // as the importers add it
    part.m_FeatureManager.AddEntityFeature(mesh, nullptr, 0);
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

bool InModel(CKestoraPart& part, const ReEntity* entity)
{
    const ReModel& model = part.m_ScanModel.m_Model;
    for (ReModel::EntityKind k : {ReModel::EK_MESH, ReModel::EK_SUBMESH, ReModel::EK_POINTCLOUD})
        for (int i = 0; i < model.GetNumOf(k); ++i)
            if (model.GetEntityOf(k, i) == entity)
                return true;
    return false;
}

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Triangles of a binary STL file; 0 when there is no file.
long StlTriangles(const fs::path& path)
{
    const std::string bytes = FileText(path);
    if (bytes.size() < 84)
        return 0;
    return static_cast<unsigned char>(bytes[80]) | (static_cast<unsigned char>(bytes[81]) << 8);
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        ASSERT_TRUE(host->NewPart(&error)) << error;
        part = ActivePart(*host);
        ASSERT_NE(part, nullptr);
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
};

// --- deletion and Kestora's undo ---------------------------------------------------

TEST_F(PagesTest, DeletingAFeatureInTheTreeTakesItsEntityOutAndUndoBringsItBack)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 3);
    ReSubMesh* sub = AddSubMesh(*part, mesh, {0, 1});
    RePointCloud* cloud = AddCloud(*part, L"Point Cloud1");
    ASSERT_EQ(3, part->m_ScanModel.m_Model.GetNumOfEntities());

    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->SelectFeature(L"Point Cloud1", &error)) << error;
    ASSERT_TRUE(host->DeleteSelection(&error)) << error;
    EXPECT_FALSE(InModel(*part, mesh));
    EXPECT_FALSE(InModel(*part, sub));
    EXPECT_FALSE(InModel(*part, cloud));
    // Kept for Kestora's undo, the mesh before its sub-mesh.
    const std::vector<ReEntity*> kept = part->m_FeatureManager.m_RemovedEntities;
    ASSERT_EQ(3u, kept.size());
    EXPECT_LT(std::find(kept.begin(), kept.end(), mesh), std::find(kept.begin(), kept.end(), sub));
    EXPECT_TRUE(part->m_FeatureManager.m_TreeEntities.empty());

    // Save As after the deletion writes no mesh.
    const fs::path out = TempDir("pages") / "after-delete.stl";
    fs::remove(out);
    host->SaveAsThroughAddin(out, &error);
    EXPECT_EQ(0, StlTriangles(out));

    // Undo: both independent entities return in one pass, the sub-mesh under its mesh.
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_TRUE(InModel(*part, mesh));
    EXPECT_TRUE(InModel(*part, sub));
    EXPECT_TRUE(InModel(*part, cloud));
    EXPECT_TRUE(part->m_FeatureManager.m_RemovedEntities.empty());
    EXPECT_EQ(mesh, part->m_FeatureManager.FindEntityByFeature(
                        CComPtr<IKestoraFeature>(part->m_FeatureManager.GetEntityFeature(mesh)).p));
    const auto* group = part->m_ScanModel.m_ModelProperty.mgGetEntity(mesh->GetName());
    EXPECT_EQ(group, mesh);
    EXPECT_EQ(3u, part->m_FeatureManager.m_TreeEntities.size());
    const fs::path again = TempDir("pages") / "after-undo.stl";
    ASSERT_TRUE(host->SaveAsThroughAddin(again, &error)) << error;
    EXPECT_EQ(3, StlTriangles(again));
}

TEST_F(PagesTest, DeletionWhileAPageIsOpenIsFinal)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    // Any page but the mesh-manipulation page makes the part busy.
    part->m_Pages.m_pCullDataPage = reinterpret_cast<IKestoraPageHandler5*>(0x1);
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->DeleteSelection(&error)) << error;
    part->m_Pages.m_pCullDataPage = nullptr;
    EXPECT_TRUE(part->m_FeatureManager.m_RemovedEntities.empty());
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
    (void)mesh;  // deleted with its feature
}

TEST_F(PagesTest, DeleteEntitiesDeletesFeaturelessEntitiesAtOnceAndTheOthersInOneHostDeletion)
{
    ReMesh* withFeature = AddMesh(*part, L"Mesh1");
    RePointCloud* withFeature2 = AddCloud(*part, L"Point Cloud1");
    auto* bare = new RePointCloud;
    bare->AddPoint(RePointCloudPoint(1, 1, 1));
    part->m_ScanModel.AddEntityIntoModel(bare, L"Bare", L"", 0, 1);
    const size_t undoBefore = host->UndoStepName().empty() ? 0 : 1;
    (void)undoBefore;
    part->m_FeatureManager.DeleteEntities({withFeature, bare, withFeature2});
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
    EXPECT_EQ(L"Delete", host->UndoStepName());
    // One undo brings both featured entities back; the bare one is gone for good.
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_EQ(2, part->m_ScanModel.m_Model.GetNumOfEntities());
    EXPECT_TRUE(InModel(*part, withFeature));
    EXPECT_TRUE(InModel(*part, withFeature2));
}

TEST_F(PagesTest, DeletePendingObjectsEmptiesTheKeptList)
{
    AddMesh(*part, L"Mesh1");
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->DeleteSelection(&error)) << error;
    ASSERT_EQ(1u, part->m_FeatureManager.m_RemovedEntities.size());
    part->DeletePendingObjects();
    EXPECT_TRUE(part->m_FeatureManager.m_RemovedEntities.empty());
    // The feature comes back, but its entity is gone: nothing returns.
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
}

// --- backup and roll-back ------------------------------------------------------------

std::string MeshBytes(ReMesh* mesh)
{
    std::wstring path;
    ReModel scratch;
    EXPECT_EQ(1, scratch.SaveEntity(mesh, path, 0, 0));
    std::string bytes = FileText(path);
    fs::remove(path);
    return bytes;
}

TEST_F(PagesTest, RollBackRestoresTheBackedUpMeshByteForByte)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 4);
    mesh->Analysis(0);  // as a restored mesh is
    const std::string before = MeshBytes(mesh);
    part->m_FeatureManager.BackupEntity(mesh, 0);
    ASSERT_FALSE(part->m_FeatureManager.m_strBackupPath.empty());
    const int meshCounter = part->m_FeatureManager.GetMeshNameCounter();

    // A page changes the mesh, renames its feature and adds a mesh of its own.
    mesh->m_pVertices[1] = RePoint<float>(42.0f, 1.0f, 0.0f);
    ASSERT_NE(before, MeshBytes(mesh));
    ASSERT_TRUE(host->RenameFeature(L"Mesh1", L"Changed", &error)) << error;
    AddMesh(*part, L"Mesh2");
    part->m_Wizard.m_bModelChangedByPage = 1;

    part->m_FeatureManager.RollBack(1);
    EXPECT_EQ(0, part->m_Wizard.m_bModelChangedByPage);
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    auto* restored = static_cast<ReMesh*>(part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_MESH, 0));
    EXPECT_EQ(L"Mesh1", restored->GetName());
    EXPECT_EQ(before, MeshBytes(restored));
    EXPECT_EQ(meshCounter, part->m_FeatureManager.GetMeshNameCounter());
    const auto names = AddinFeatureNames(*host);
    EXPECT_EQ(std::vector<std::wstring>{L"Mesh1"}, names);
    EXPECT_EQ(restored, part->m_FeatureManager.FindEntityByFeature(
                            CComPtr<IKestoraFeature>(part->m_FeatureManager.GetEntityFeature(restored)).p));
}

TEST_F(PagesTest, RollBackWithoutRestoreDeletesWhatThePageMadeAndShowsTheWorkingEntity)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    part->m_FeatureManager.BackupEntity(nullptr, 0);
    part->m_Wizard.m_pWorkingEntity = mesh;
    part->m_FeatureManager.SetEntityShown(mesh, 0);
    AddMesh(*part, L"Mesh2");
    AddMesh(*part, L"Mesh3");
    part->m_FeatureManager.RollBack(0);
    EXPECT_EQ(std::vector<std::wstring>{L"Mesh1"}, AddinFeatureNames(*host));
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfEntities());
    EXPECT_TRUE(mesh->IsShown());
    EXPECT_FALSE(mesh->IsSelected());
    EXPECT_EQ(nullptr, part->m_Wizard.m_pWorkingEntity);
}

} // namespace
