// The add-in's frame for its wizards, driven through the headless host:
// deletion and Kestora's undo, page backup and roll-back, the command table,
// pages and their controls, the page manager's messages, the context menu
// and the entity list control.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/CTalvexMacroFeature.h"
#include "addin/DocRegistry.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageLaunch.h"
#include "pages/utSafeArray.h"
#include "pages/utUndo.h"
#include "view/CDocView.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "tests/support/AddinHarness.h"
#include "tests/support/KestoraSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <cstdio>
#include <sys/wait.h>
#include <atomic>
#include <thread>

#include <platform/message.h>
#include <platform/ui.h>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

// The initialiser runs while the program's statics are set up, so the environment is registered
// before the first test starts. GoogleTest owns the object and deletes it; the pointer exists just
// to give the call a place at namespace scope.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("pages", true));

// A fan of `faces` triangles, shown.
ReMesh* AddMesh(CKestoraPart& part, const std::wstring& name, int faces = 2)
{
    // Vertex 0 is the hub at the origin and the other vertices form the rim, so face i joins 0, i
    // + 1 and i + 2. With two faces the rim is (0,1,0), (1,2,0.5), (2,1,1) and the faces are
    // (0,1,2) and (0,2,3). The bounding box is then 0..2, 0..2, 0..1, which the model box test
    // relies on.
    auto* mesh = new ReMesh;
    mesh->AddVertex(RePoint<float>(0, 0, 0));
    // The bound is inclusive because a fan needs one rim vertex more than it has faces. With a
    // strict bound the last face would name a vertex that was not added.
    for (int i = 0; i <= faces; ++i)
        mesh->AddVertex(RePoint<float>(static_cast<float>(i), 1.0f + static_cast<float>(i % 2), 0.5f * static_cast<float>(i)));
    for (int i = 0; i < faces; ++i)
        mesh->AddFace(0, i + 1, i + 2);
    AddMeshFeature(part, mesh, name);  // as the importers add it
    return mesh;
}

ReSubMesh* AddSubMesh(CKestoraPart& part, ReMesh* mesh, std::vector<int> faces)
{
    // The face numbers count from 0 within `mesh`. The sub-mesh goes into the model under its
    // mesh's name and into the tree under its mesh's feature, so the mesh has to be added first.
    // The name argument stays empty, and the tests therefore find sub-meshes by pointer.
    auto* sub = new ReSubMesh(faces, mesh);
    sub->SetShown(1);
    part.m_ScanModel.AddEntityIntoModel(sub, L"", mesh->GetName(), 0, 1);
    part.m_FeatureManager.AddEntityFeature(sub, mesh, 0);
    return sub;
}

// Point i lies at (i, 2i, 3), so the size of the cloud fixes its box: three points span x 0..2 and
// y 0..4 at z 3. Changing the pattern changes the numbers the model box test expects.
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

// Each wide character is cut to one char, which keeps ASCII method and control names intact. That
// is enough for the failure messages it serves; other text would be garbled.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Compares addresses and never reads through `entity`, so it can be asked about an entity the
// model has already let go of. It searches meshes, sub-meshes and point clouds; an entity of
// another kind would be reported as absent.
bool InModel(CKestoraPart& part, const ReEntity* entity)
{
    const ReModel& model = part.m_ScanModel.m_Model;
    for (ReModel::EntityKind k : {ReModel::EK_MESH, ReModel::EK_SUBMESH, ReModel::EK_POINTCLOUD})
        for (int i = 0; i < model.GetNumOf(k); ++i)
            if (model.GetEntityOf(k, i) == entity)
                return true;
    return false;
}

// A file that cannot be opened gives an empty string instead of an error, and StlTriangles builds
// on that. Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparison of
// meshes needs.
std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Triangles of a binary STL file; 0 when there is no file.
long StlTriangles(const fs::path& path)
{
    // A binary STL file starts with an 80-byte header and a four-byte little-endian triangle
    // count, hence the minimum of 84 bytes. The low two bytes are combined, which covers counts up
    // to 65535; bytes 3 and 0 give 3. The casts to unsigned char stop a byte above 127 from
    // turning negative.
    const std::string bytes = FileText(path);
    if (bytes.size() < 84)
        return 0;
    return static_cast<unsigned char>(bytes[80]) | (static_cast<unsigned char>(bytes[81]) << 8);
}

// A page of the kind every wizard step is: a few controls, and a record of
// what Kestora told it.
class TestPage : public uiBaseWizardPage_c {
public:
    // CreateInstance hands back an object with no reference yet, and the CComPtr in the return
    // takes the first one. s_pLast holds no reference, so it is good only while the slot, the host
    // or a test's own pointer keeps the page alive.
    static CComPtr<uiBaseWizardPage_c> Create()
    {
        CComObject<TestPage>* page = nullptr;
        CComObject<TestPage>::CreateInstance(&page);
        s_pLast = page;
        return CComPtr<uiBaseWizardPage_c>(page);
    }

    // Builds the page from the outside in: host page, group, controls, then Show once the controls
    // are attached. Without a host page it answers 0 before touching anything else. The control
    // ids 10 to 14 are the ones that come back in the handlers and so in m_Log.
    int CreatePage() override
    {
        CComBSTR title(L"Test step");
        CreateHostPage(g_pKestoraApp, static_cast<IKestoraPageHandler5*>(this), title, &m_pHostPage, 4119);
        if (!m_pHostPage)
            return 0;
        CComPtr<IKestoraPageGroup> group;
        CComBSTR caption(L"Options"), none;
        m_pHostPage->InsertGroup(1, caption, 8, &group);
        // Passes the raw control back as IUnknown; the wrapper's Attach then decides whether it is
        // of the right kind. The id given here is what Kestora later passes to the handler.
        auto insert = [&](long id, long kind, const wchar_t* text) {
            CComPtr<IUnknown> control;
            CComBSTR c(text);
            group->InsertControl(id, kind, c, 1, 3, none, &control);
            return control;
        };
        m_Check.Attach(insert(10, kestora::kControlCheckbox, L"Smooth"), 1, 1, 1);
        // The unit kind 3 is a length: the box holds metres while the user types millimetres. The
        // numbers after it are the starting value 0.5, the range 0 to 10 and the step 0.1, so
        // typing 2500 gives 2.5 and typing 99000 is held at 10.
        m_Number.Attach(insert(11, kestora::kControlNumberbox, L"Tolerance"), 1, 1, 3, 0.5, 0.0, 10.0, 0.1, 0);
        m_Hidden.Attach(insert(12, kestora::kControlCheckbox, L"Hidden"), 0, 1, 1);
        const wchar_t* items[] = {L"Coarse", L"Fine"};
        // The 2 is the number of strings in `items`. Rows count from 0, so choosing "Fine" is
        // logged as "list 13 1".
        m_List.Attach(insert(13, kestora::kControlListbox, L"Level"), 1, 1, 2, items, 4);
        m_Apply.Attach(insert(14, kestora::kControlButton, L"Apply"), 1, 1);
        m_pHostPage->Show();
        return 1;
    }

    // The handlers append here in the order Kestora calls them, and tests compare the text
    // exactly. Rewording an entry means changing the expected logs too.
    std::vector<std::string> m_Log;
    CKestoraCheckbox m_Check, m_Hidden;
    CKestoraNumberbox m_Number;
    CKestoraListbox m_List;
    CKestoraButton m_Apply;
    // Shared with LeavingPage, whose Create sets it as well. Tests set it to null before asking
    // for a page, so a null afterwards shows that no page was created.
    static inline TestPage* s_pLast = nullptr;

protected:
    // OK, next and back all arrive here as reason 0, so the reason cannot tell the direction;
    // m_bForward does, and it is copied at this moment. Reasons 2 and 5 mark the page as cancelled
    // and leave m_bClosedForward untouched.
    HRESULT OnPageClosing(long reason) override
    {
        m_Log.push_back("closing " + std::to_string(reason));
        if (reason == 0 || reason == 1)
            m_bClosedForward = m_bForward;
        if (reason == 2 || reason == 5)
            m_bCancelled = 1;
        return S_OK;
    }
    HRESULT OnPageClosed() override
    {
        m_Log.push_back("closed");
        return S_OK;
    }
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override
    {
        // VARIANT_TRUE is -1, so the comparison with 0 turns it into a plain 1 and the log reads
        // "check 10 1" rather than "check 10 -1".
        m_Log.push_back("check " + std::to_string(id) + " " + std::to_string(checked != 0));
        return S_OK;
    }
    HRESULT OnNumberEdited(long id, double value) override
    {
        // std::to_string writes a double with six decimals, which is why the expected log holds
        // "2.500000".
        m_Log.push_back("number " + std::to_string(id) + " " + std::to_string(value));
        return S_OK;
    }
    HRESULT OnListChosen(long id, long item) override
    {
        m_Log.push_back("list " + std::to_string(id) + " " + std::to_string(item));
        return S_OK;
    }
    HRESULT OnButtonPressed(long id) override
    {
        // Logged before the throw, so the entry "button 14" proves that the handler ran even
        // though it ended in an exception.
        m_Log.push_back("button " + std::to_string(id));
        if (id == 14)
            throw std::runtime_error("a page fault");  // must not cross into Kestora
        return S_OK;
    }
    // The direction has to be set before Close, because OnPageClosing copies m_bForward while the
    // page closes. Close(-1) reaches the page as reason 0, the same as OK.
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override
    {
        m_bForward = 1;
        m_bContinueWizard = 1;
        m_Log.push_back("next");
        m_pHostPage->Close(-1);
        *handled = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override
    {
        // Clearing the flag before Close is the whole difference from going forward: the closing
        // reason is 0 in both cases, and OnPageClosing then stores 0 in m_bClosedForward.
        m_bForward = 0;
        m_Log.push_back("back");
        m_pHostPage->Close(-1);
        *handled = VARIANT_TRUE;
        return S_OK;
    }
    void OnListCleared(long code) override { m_Log.push_back("list cleared " + std::to_string(code)); }
    void OnWorkerDone() override { m_Log.push_back("worker done"); }
};

// A step page that leaves its step through the base page's step change and
// names a help topic.
class LeavingPage : public TestPage {
public:
    // Hides the Create of TestPage, so the step table must be given this one to get a page of this
    // class. It records the page in the inherited s_pLast, from where a test has to cast it back.
    static CComPtr<uiBaseWizardPage_c> Create()
    {
        CComObject<LeavingPage>* page = nullptr;
        CComObject<LeavingPage>::CreateInstance(&page);
        s_pLast = page;
        return CComPtr<uiBaseWizardPage_c>(page);
    }
    // The step to open after this one. The default WS_NONE closes the page and opens nothing.
    WizardStep_e m_Next = WS_NONE;

protected:
    long HelpTopic() const override { return 4242; }
    // Leaves the closing to LeaveForStep instead of calling Close itself. The callback notes
    // whether the page still has its slot: the test looks for the exact entry "after close", so a
    // callback that ran too early would log the other text and fail it.
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override
    {
        m_bForward = 1;
        uiStepLeave how;
        how.afterClose = [this] { m_Log.push_back(m_pSlots ? "after close, in its slot" : "after close"); };
        return LeaveForStep(m_Next, uiStepDirection::Forward, handled, how);
    }
};

class PagesTest : public ::testing::Test {
protected:
    // Opens the test page as the cull step, through the page manager's step message.
    TestPage* OpenTestPage()
    {
        // Replaces the creator of the cull step and leaves it replaced when the test ends; a test
        // that needs the earlier creator has to save it before and register it again.
        RegisterStepPage(WS_CULL, &TestPage::Create);
        TestPage::s_pLast = nullptr;
        CReveng* addin = part->m_pAddin;
        addin->EnsurePageManager();
        // The message is only queued here; the page is created while PumpMessages runs. WS_ALL as
        // the step being left closes any wizard page still open, so this helper can be called
        // repeatedly within one test.
        addin->m_PageManager.PostMessage(WM_GOTO_WIZARD_STEP, WS_ALL, WS_CULL);
        host->PumpMessages();
        return TestPage::s_pLast;
    }

    void SetUp() override
    {
        // Each test gets a new host and an empty part, so names such as Mesh1 do not clash between
        // tests. A failed ASSERT in SetUp makes GoogleTest skip the test body, which may therefore
        // use `part` without a check.
        host = StartHost();
        ASSERT_TRUE(host->NewPart(&error)) << error;
        part = ActivePart(*host);
        ASSERT_NE(part, nullptr);
    }

    std::unique_ptr<kestora::Host> host;
    // Borrowed from the host's open document. Once a test closes the document it must not use this
    // pointer again.
    CKestoraPart* part = nullptr;
    std::string error;
};

// --- deletion and Kestora's undo ---------------------------------------------------

TEST_F(PagesTest, DeletingAFeatureInTheTreeTakesItsEntityOutAndUndoBringsItBack)
{
    // Three faces give the number the STL file must show after the undo. The sub-mesh is never
    // selected below: it has to leave with its mesh and come back with it.
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 3);
    ReSubMesh* sub = AddSubMesh(*part, mesh, {0, 1});
    RePointCloud* cloud = AddCloud(*part, L"Point Cloud1");
    ASSERT_EQ(3, part->m_ScanModel.m_Model.GetNumOfEntities());

    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    // The second selection adds to the first, so one deletion removes both features and a single
    // undo has to return both.
    ASSERT_TRUE(host->SelectFeature(L"Point Cloud1", &error)) << error;
    ASSERT_TRUE(host->DeleteSelection(&error)) << error;
    EXPECT_FALSE(InModel(*part, mesh));
    EXPECT_FALSE(InModel(*part, sub));
    EXPECT_FALSE(InModel(*part, cloud));
    // Kept for Kestora's undo, the mesh before its sub-mesh.
    const std::vector<ReEntity*> kept = part->m_FeatureManager.m_RemovedEntities;
    ASSERT_EQ(3u, kept.size());
    // Both iterators come from the local copy `kept`, so their order is the order of the list. A
    // mesh that was not kept would give end(), which is not less than any position, and the check
    // would fail.
    EXPECT_LT(std::find(kept.begin(), kept.end(), mesh), std::find(kept.begin(), kept.end(), sub));
    EXPECT_TRUE(part->m_FeatureManager.m_TreeEntities.empty());

    // Save As after the deletion writes no mesh.
    const fs::path out = TempDir("pages") / "after-delete.stl";
    // StlTriangles answers 0 for a file that does not exist, which is the expected result here. A
    // file left by an earlier run would hold its old count, so it has to go first.
    fs::remove(out);
    // The answer is not tested, because the save may be refused when there is nothing to write.
    // What counts is that no triangles end up on disk.
    host->SaveAsThroughAddin(out, &error);
    EXPECT_EQ(0, StlTriangles(out));

    // Undo: both independent entities return in one pass, the sub-mesh under its mesh.
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_TRUE(InModel(*part, mesh));
    EXPECT_TRUE(InModel(*part, sub));
    EXPECT_TRUE(InModel(*part, cloud));
    EXPECT_TRUE(part->m_FeatureManager.m_RemovedEntities.empty());
    CComPtr<IKestoraFeature> meshFeature;
    // GetEntityFeature returns a reference the caller must release. Attach takes it over without
    // adding another; a plain assignment would add one and leave the first unreleased.
    meshFeature.Attach(part->m_FeatureManager.GetEntityFeature(mesh));  // the lookup's reference
    EXPECT_EQ(mesh, part->m_FeatureManager.FindEntityByFeature(meshFeature));
    // The property table is looked up by name and must lead to the same object, not to a copy made
    // during the undo.
    const auto* group = part->m_ScanModel.m_ModelProperty.mgGetEntity(mesh->GetName());
    EXPECT_EQ(group, mesh);
    EXPECT_EQ(3u, part->m_FeatureManager.m_TreeEntities.size());
    const fs::path again = TempDir("pages") / "after-undo.stl";
    ASSERT_TRUE(host->SaveAsThroughAddin(again, &error)) << error;
    EXPECT_EQ(3, StlTriangles(again));
}

// Kestora deletes the scan an open page works on: the page is cancelled
// once the deletion is over, and the scan is kept alive until then, so the
// page never reads freed memory.
TEST_F(PagesTest, DeletionOfWhatAnOpenPageWorksOnCancelsThePage)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    OpenTestPage();
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->DeleteSelection(&error)) << error;
    // The cancelling of the page is deferred until the deletion has ended, so it needs the message
    // loop to run before the result can be seen.
    host->PumpMessages();
    // PageCancel fails when there is no page to cancel, so a false answer is the proof that the
    // page has already closed.
    EXPECT_FALSE(host->PageCancel(&error)) << "the page stayed open";
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
    // The scan is out of the model but still kept for Kestora's undo: closing the page must not
    // free it.
    ASSERT_EQ(1u, part->m_FeatureManager.m_RemovedEntities.size());
    EXPECT_EQ(mesh, part->m_FeatureManager.m_RemovedEntities.front());
    EXPECT_EQ(ResString(kIdsPageClosedScanDeleted), host->Messages().back().text);
}

TEST_F(PagesTest, DeleteEntitiesDeletesFeaturelessEntitiesAtOnceAndTheOthersInOneHostDeletion)
{
    ReMesh* withFeature = AddMesh(*part, L"Mesh1");
    RePointCloud* withFeature2 = AddCloud(*part, L"Point Cloud1");
    // Added to the model without AddEntityFeature, so the tree has no feature for it and Kestora
    // has nothing to delete or to bring back.
    auto* bare = new RePointCloud;
    bare->AddPoint(RePointCloudPoint(1, 1, 1));
    part->m_ScanModel.AddEntityIntoModel(bare, L"Bare", L"", 0, 1);
    const size_t undoBefore = host->UndoStepName().empty() ? 0 : 1;
    (void)undoBefore;
    // The entity without a feature stands between the two with one, so the call has to sort the
    // list by kind. The two featured entities must still end up in one host deletion, which a
    // single undo reverses.
    part->m_FeatureManager.DeleteEntities({withFeature, bare, withFeature2});
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
    EXPECT_EQ(L"Delete", host->UndoStepName());
    // One undo brings both featured entities back; the bare one is gone for good.
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_EQ(2, part->m_ScanModel.m_Model.GetNumOfEntities());
    EXPECT_TRUE(InModel(*part, withFeature));
    EXPECT_TRUE(InModel(*part, withFeature2));
}

// DeletePendingObjects gives up the entities kept for undo. Kestora's own undo step survives it,
// so the later undo still succeeds but finds no entity to put back into the model.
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
    // SaveEntity receives an empty `path` and fills in the name of the file it wrote. The scratch
    // model is just the means of writing; the mesh is not added to it. The file is read and then
    // removed, so repeated calls leave nothing behind.
    std::wstring path;
    ReModel scratch;
    EXPECT_EQ(1, scratch.SaveEntity(mesh, path, 0, 0));
    std::string bytes = FileText(path);
    fs::remove(path);
    return bytes;
}

// A snapshot is taken, then the mesh, its feature name and the model are changed as a page might
// change them, and RollBack(1) must undo the lot. From there on the test looks the mesh up in the
// model again instead of using `mesh`, since the restored mesh may be another object.
TEST_F(PagesTest, RollBackRestoresTheBackedUpMeshByteForByte)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 4);
    mesh->Analysis(0);  // as a restored mesh is
    const std::string before = MeshBytes(mesh);
    part->m_FeatureManager.BackupEntity(mesh, 0);
    ASSERT_FALSE(part->m_FeatureManager.m_strBackupPath.empty());
    // Read after the backup and before Mesh2 is added. The roll-back must return to this number,
    // so that later scans are named as if the page had never run.
    const int meshCounter = part->m_FeatureManager.GetMeshNameCounter();

    // A page changes the mesh, renames its feature and adds a mesh of its own.
    mesh->m_pVertices[1] = RePoint<float>(42.0f, 1.0f, 0.0f);
    // Confirms that the moved vertex shows in the saved bytes. Otherwise the comparison after the
    // roll-back could pass without anything having been restored.
    ASSERT_NE(before, MeshBytes(mesh));
    ASSERT_TRUE(host->RenameFeature(L"Mesh1", L"Changed", &error)) << error;
    AddMesh(*part, L"Mesh2");
    // Pages raise this flag when they alter the model; here it is raised by hand. The roll-back
    // has to lower it again.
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
    CComPtr<IKestoraFeature> restoredFeature;
    restoredFeature.Attach(part->m_FeatureManager.GetEntityFeature(restored));  // the lookup's reference
    EXPECT_EQ(restored, part->m_FeatureManager.FindEntityByFeature(restoredFeature));
}

// A backup no roll-back can reach any more leaves no file behind: a scan's
// backup is as large as the scan, one a wizard start.
TEST_F(PagesTest, BackupFilesGoWhenTheSnapshotIsCleared)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 4);
    CKestoraREFeatureManager& features = part->m_FeatureManager;
    // Two backups in a row, with different second arguments, so that files can be recorded both in
    // m_BackupFiles and in m_strBackupPath. The clean-up has to cover both places.
    features.BackupEntity(mesh, 0);
    features.BackupEntity(mesh, 1);
    // The names are copied before ClearAll because that call empties both records. The existence
    // check that follows matters too: without it the test would pass if no file had ever been
    // written.
    std::vector<std::wstring> files = features.m_BackupFiles;
    files.push_back(features.m_strBackupPath);
    for (const std::wstring& file : files)
        ASSERT_TRUE(fs::exists(fs::path(file)));
    features.ClearAll();
    for (const std::wstring& file : files)
        EXPECT_FALSE(fs::exists(fs::path(file)));
    EXPECT_TRUE(features.m_strBackupPath.empty());
    EXPECT_TRUE(features.m_BackupFiles.empty());
}

// RollBack(0) restores no saved mesh; it goes back to the set of entities known at the backup.
// Mesh1 was there and stays, while Mesh2 and Mesh3 came later and go.
TEST_F(PagesTest, RollBackWithoutRestoreDeletesWhatThePageMadeAndShowsTheWorkingEntity)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    // A null entity takes the snapshot of what exists without saving any scan. It must come before
    // Mesh2 and Mesh3 are added, or they would count as the user's own.
    part->m_FeatureManager.BackupEntity(nullptr, 0);
    part->m_Wizard.m_pWorkingEntity = mesh;
    // Hidden first, so that the IsShown check below proves that the roll-back showed the working
    // entity again.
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

// A roll-back with no snapshot taken (no wizard start backed anything up)
// has nothing to return to and must not delete the user's scans.
TEST_F(PagesTest, RollBackWithoutASnapshotKeepsTheModel)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1");
    AddMesh(*part, L"Mesh2");
    part->m_Wizard.m_bModelChangedByPage = 1;
    // Both kinds of roll-back run one after the other on the same model. Neither may remove a
    // scan, and the changed flag must still end up cleared.
    for (int restore : {0, 1})
        part->m_FeatureManager.RollBack(restore);
    EXPECT_EQ((std::vector<std::wstring>{L"Mesh1", L"Mesh2"}), AddinFeatureNames(*host));
    EXPECT_EQ(2, part->m_ScanModel.m_Model.GetNumOfEntities());
    EXPECT_EQ(mesh, part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_MESH, 0));
    EXPECT_EQ(0, part->m_Wizard.m_bModelChangedByPage);
}

// --- pages and the page manager ---------------------------------------------------------

TEST_F(PagesTest, APageOpensWithItsControlsAndTheHostDrivesItsHandlers)
{
    // Walks one page through its whole life: opening, user input on each kind of control, a
    // handler that throws, OK, and the release of the slot. The log compared at the end fixes the
    // order of the calls.
    TestPage* page = OpenTestPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->HasOpenPage());
    EXPECT_EQ(L"Test step", host->OpenPageTitle());
    // The slot holds the handler interface. The cast turns the page pointer into that same base,
    // so that like is compared with like.
    EXPECT_EQ(static_cast<IKestoraPageHandler5*>(page), part->m_Pages.m_pCullDataPage);
    EXPECT_EQ(1, part->IsBusy());
    // Attached visible and checked; the hidden box is hidden and unchecked.
    EXPECT_EQ(1, page->m_Check.IsChecked());
    EXPECT_EQ(0, page->m_Hidden.IsChecked());
    // The host refuses input to a control the user cannot see, so no handler runs and the expected
    // log has no entry for id 12.
    EXPECT_FALSE(host->PageSet(L"Hidden", L"1", &error));
    EXPECT_DOUBLE_EQ(0.5, page->m_Number.GetValue());

    ASSERT_TRUE(host->PageSet(L"Smooth", L"0", &error)) << error;
    // A length is typed in the document's millimetres; the box holds metres.
    ASSERT_TRUE(host->PageSet(L"Tolerance", L"2500", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"Tolerance", L"99000", &error)) << error;  // the range holds it at 10
    ASSERT_TRUE(host->PageSet(L"Level", L"Fine", &error)) << error;
    // A handler that throws answers a failure and tells the user; the host goes on.
    const size_t messages = host->Messages().size();
    // The answer is ignored because the handler for button 14 throws. The test counts the messages
    // instead: exactly one more must have been shown to the user.
    host->PagePress(L"Apply", &error);
    EXPECT_EQ(messages + 1, host->Messages().size());
    EXPECT_EQ(0, page->m_Check.IsChecked());
    EXPECT_DOUBLE_EQ(10.0, page->m_Number.GetValue());

    // Closing the page makes the slot and the host give up their references. This one keeps the
    // object alive so that its log and flags can still be read.
    CComPtr<IKestoraPageHandler5> keep(page);
    ASSERT_TRUE(host->PageOk(&error)) << error;
    // The two number entries come from typing 2500 and 99000 millimetres: 2.5 m is taken as it is,
    // 99 m is cut to the upper limit of 10 before the handler sees it. "closing" must come before
    // "closed".
    const std::vector<std::string> expected = {"check 10 0", "number 11 2.500000", "number 11 10.000000",
                                               "list 13 1",  "button 14",          "closing 0",
                                               "closed"};
    EXPECT_EQ(expected, page->m_Log);
    EXPECT_EQ(1, page->m_bClosedForward);  // fresh pages go forward
    EXPECT_EQ(0, page->m_bCancelled);
    EXPECT_EQ(nullptr, part->m_Pages.m_pCullDataPage);  // the page released its slot
    EXPECT_EQ(0, part->IsBusy());
}

TEST_F(PagesTest, ClosingReasonsReachThePage)
{
    struct Case {
        const char* action;
        const char* closing;
        int forward, cancelled;
    };
    // Next and back share the closing text and differ just in the direction, 1 against 0. Cancel
    // differs in both the reason and the cancelled flag.
    for (const Case c : {Case{"cancel", "closing 2", 0, 1}, Case{"next", "closing 0", 1, 0},
                         Case{"back", "closing 0", 0, 0}}) {
        TestPage* page = OpenTestPage();
        ASSERT_NE(page, nullptr) << c.action;
        // Needed to read the log after the close, since the page's slot is empty by then.
        CComPtr<IKestoraPageHandler5> keep(page);
        const std::string action = c.action;
        ASSERT_TRUE(action == "cancel" ? host->PageCancel(&error)
                    : action == "next" ? host->PageNext(&error)
                                       : host->PageBack(&error))
            << error;
        EXPECT_NE(std::find(page->m_Log.begin(), page->m_Log.end(), c.closing), page->m_Log.end()) << c.action;
        EXPECT_EQ(c.forward, page->m_bClosedForward) << c.action;
        EXPECT_EQ(c.cancelled, page->m_bCancelled) << c.action;
        EXPECT_FALSE(host->HasOpenPage());
        EXPECT_EQ(nullptr, part->m_Pages.m_pCullDataPage);
    }
}

TEST_F(PagesTest, TheBaseStepChangeClosesThePageBeforeTheNextStepOpens)
{
    // The step table outlives the test, so the creators in force now are saved and registered
    // again at the end. Otherwise later tests would get the pages of this one.
    const uiPageCreator cullPage = StepPage(WS_CULL)->create, smoothPage = StepPage(WS_SMOOTH)->create;
    RegisterStepPage(WS_SMOOTH, &TestPage::Create);
    // One pass has a following page and one has none. Both must close the cull page first; in the
    // second pass the host must be left without an open page.
    for (const WizardStep_e next : {WS_SMOOTH, WS_NONE}) {
        RegisterStepPage(WS_CULL, &LeavingPage::Create);
        TestPage::s_pLast = nullptr;
        part->m_pAddin->EnsurePageManager();
        part->m_pAddin->m_PageManager.PostMessage(WM_GOTO_WIZARD_STEP, WS_ALL, WS_CULL);
        host->PumpMessages();
        // The cast is valid because the creator registered just above makes a LeavingPage. If no
        // page was made, the null pointer stays null and the next check catches it.
        auto* page = static_cast<LeavingPage*>(TestPage::s_pLast);
        ASSERT_NE(page, nullptr);
        CComPtr<IKestoraPageHandler5> keep(page);
        page->m_Next = next;
        // Help opens the page's topic of the add-in's help file.
        VARIANT_BOOL handled = VARIANT_FALSE;
        ASSERT_EQ(S_OK, page->HelpRequested(&handled));
        EXPECT_EQ(VARIANT_TRUE, handled);
        ASSERT_FALSE(host->HelpTopics().empty());
        EXPECT_EQ((std::pair<std::wstring, long>(L"Ombrix.chm", 4242)), host->HelpTopics().back());
        ASSERT_TRUE(host->PageNext(&error)) << error;
        // Kestora's page closed (accepted, the slot let go) before the
        // page's own step ran; then the next step's page opened, or none.
        const auto closing = std::find(page->m_Log.begin(), page->m_Log.end(), "closing 0");
        const auto after = std::find(page->m_Log.begin(), page->m_Log.end(), "after close");
        ASSERT_NE(closing, page->m_Log.end());
        ASSERT_NE(after, page->m_Log.end());
        // Both positions lie in the same log, so comparing the iterators compares the order of the
        // two calls.
        EXPECT_LT(closing, after);
        EXPECT_EQ(nullptr, part->m_Pages.m_pCullDataPage);
        EXPECT_EQ(next == WS_SMOOTH, part->m_Pages.m_pMeshSmoothPage != nullptr);
        EXPECT_EQ(next == WS_SMOOTH, host->HasOpenPage());
        if (host->HasOpenPage()) {
            ASSERT_TRUE(host->PageCancel(&error)) << error;
        }
    }
    RegisterStepPage(WS_CULL, cullPage);
    RegisterStepPage(WS_SMOOTH, smoothPage);
}

// Creates the base class itself, with none of its handlers overridden, and calls it through the
// interface as Kestora does. It fixes what a derived page inherits when it leaves a handler alone.
TEST_F(PagesTest, TheBaseAnswersEveryHandlerCallWithItsDefault)
{
    CComObject<uiBaseWizardPage_c>* page = nullptr;
    ASSERT_EQ(S_OK, CComObject<uiBaseWizardPage_c>::CreateInstance(&page));
    CComPtr<IKestoraPageHandler5> handler(page);
    EXPECT_EQ(1, page->m_bForward);
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a default handler that wrote an answer would
    // be noticed. `state` starts at 7 for the same reason.
    VARIANT_BOOL flag = 7;
    long state = 7;
    // The calls run in the order written, since the elements of a braced list are evaluated from
    // left to right: PageClosing comes first and PageClosed last.
    const HRESULT results[] = {
        handler->PageClosing(1),          handler->HelpRequested(&flag),     handler->GroupToggled(1, 0),
        handler->GroupNotified(1, 1),     handler->CheckboxToggled(1, -1),   handler->OptionChosen(1),
        handler->ButtonPressed(1),        handler->ControlNotifiedA(1, 1),   handler->NumberEdited(1, 1.0),
        handler->ComboChosen(1, 1),       handler->ListChosen(1, 1),         handler->SelectionBoxFocused(1),
        handler->SelectionBoxChanged(1, 1), handler->ControlNotifiedB(1),    handler->ControlNotifiedC(1),
        handler->ControlNotifiedD(1, 1),  handler->ControlNotifiedE(1, 1, 1), handler->BackRequested(&flag),
        handler->ForwardRequested(&flag), handler->ControlNotifiedF(1),      handler->SelectionOffered(1, nullptr, 22, 0, &flag),
        handler->ControlNotifiedG(1, 1),  handler->SliderMoved(1, 0.5),      handler->WhatsNewRequested(),
        handler->UndoRequested(),         handler->SliderReleased(1, 0.5),   handler->MenuEntryChosen(1),
        handler->MenuEntryState(1, &state), handler->PageNotifiedH(),        handler->PageClosed()};
    for (HRESULT hr : results)
        EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(7, flag);
    EXPECT_EQ(7, state);
    EXPECT_EQ(S_OK, handler->KeyPressed(46, 257, 0, 0, &flag));
    EXPECT_EQ(0, flag);  // the key flag alone is set: not handled
    // CreateHostPage tests only its three pointers; a null title still reaches Kestora.
    CComPtr<IKestoraPage> hostPage;
    // The first call has no application and the second no place for the result; either one makes
    // CreateHostPage answer 0. The third has both and a null title, and succeeds.
    EXPECT_EQ(0, CreateHostPage(nullptr, handler, nullptr, &hostPage, 0));
    EXPECT_EQ(0, CreateHostPage(g_pKestoraApp, handler, nullptr, nullptr, 0));
    EXPECT_EQ(1, CreateHostPage(g_pKestoraApp, handler, nullptr, &hostPage, 0));
    EXPECT_NE(nullptr, hostPage.p);
    // The page made by the successful call has to be closed again, or it would stay with the host
    // after the test.
    if (hostPage)
        hostPage->Close(1);
}

// A range equal to Kestora's default is not passed on, and the box then has no limit at all. The
// test shows it from the outside, by typing 5000 and reading back what the box kept.
TEST_F(PagesTest, NumberBoxRangeIsSetUnlessItIsKestorasDefault)
{
    TestPage* page = OpenTestPage();
    ASSERT_NE(page, nullptr);
    CComPtr<IKestoraPageGroup> group;
    CComBSTR caption(L"More"), none;
    page->m_pHostPage->InsertGroup(2, caption, 8, &group);
    struct Case {
        const wchar_t* caption;
        int units;
        double min, max, inc;
        double typedBack;  // what the box holds after the user types 5000 (metres, radians)
    };
    // Kestora's box starts without a limit: only a range call makes one.
    const Case cases[] = {{L"n1", 3, -1000, 1000, 10, 5000},
                          {L"n2", 3, -1000, 1000, 5, 1000},
                          {L"n3", 4, -1000, 1000, 10, 1000},
                          {L"n4", 3, -1000, 999, 10, 999}};
    // The wrappers are held by pointer so that each stays at its address while the vector grows,
    // and so that they live until the page is cancelled.
    std::vector<std::unique_ptr<CKestoraNumberbox>> boxes;
    for (const Case& c : cases) {
        CComPtr<IUnknown> control;
        CComBSTR text(c.caption);
        // The boxes share the id 30; PageSet finds them by caption, so the captions are what has
        // to differ.
        group->InsertControl(30, kestora::kControlNumberbox, text, 1, 3, none, &control);
        boxes.push_back(std::make_unique<CKestoraNumberbox>());
        // The first row is the default range with unit kind 3 and step 10, so 5000 comes back
        // unchanged. Each other row alters one thing, the step, the unit kind or the maximum,
        // which is enough for the range to be set: 5000 is then cut to 1000, 1000 and 999.
        ASSERT_EQ(1, boxes.back()->Attach(control, 1, 1, c.units, 0.0, c.min, c.max, c.inc, 1));
        EXPECT_DOUBLE_EQ(0.0, boxes.back()->GetValue());  // a value of 0.0 keeps Kestora's
        // A length is typed in the document's millimetres, an angle (held in
        // radians) in degrees.
        const wchar_t* typed = c.units == kestora::kNumberBoxLength  ? L"5000000"
                               : c.units == kestora::kNumberBoxAngle ? L"286478.9"
                                                                     : L"5000";
        // 5000 m is typed as 5,000,000 mm, and 5000 rad is about 286478.9 degrees. The rounding of
        // the angle does no harm, because that box cuts the value to 1000 anyway.
        ASSERT_TRUE(host->PageSet(c.caption, typed, &error)) << error;
        EXPECT_DOUBLE_EQ(c.typedBack, boxes.back()->GetValue()) << Narrow(c.caption);
    }
    // A wrapper attached twice lets go of the first control.
    CComPtr<IUnknown> a, b;
    CComBSTR text(L"x");
    group->InsertControl(31, kestora::kControlCheckbox, text, 1, 3, none, &a);
    group->InsertControl(32, kestora::kControlButton, text, 1, 3, none, &b);
    CKestoraCheckbox box;
    EXPECT_EQ(1, box.Attach(a, 1, 1, 1));
    // Attach first lets go of what the wrapper held and then finds that the new control is of the
    // wrong kind. The wrapper ends up empty, not still tied to the first control.
    EXPECT_EQ(0, box.Attach(b, 1, 1, 1));  // a button is no check box
    EXPECT_EQ(nullptr, box.Typed_());
    CKestoraListbox list;
    CComPtr<IUnknown> l;
    group->InsertControl(33, kestora::kControlListbox, text, 1, 3, none, &l);
    // A list may start without rows: a null array is accepted when the count is 0.
    EXPECT_EQ(1, list.Attach(l, 1, 1, 0, nullptr, 0));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(PagesTest, DeferredMessagesReachThePageManagerInOrder)
{
    TestPage* page = OpenTestPage();
    ASSERT_NE(page, nullptr);
    CComPtr<IKestoraPageHandler5> keep(page);
    uiPageManager& manager = part->m_pAddin->m_PageManager;
    // Opening the page has already passed a step message through the manager. Clearing the record
    // leaves just the messages posted below to compare.
    manager.m_HandledMessages.clear();
    // The message numbers are consecutive, so the loop reaches each one between the two ends. A
    // new message placed in that range is posted and expected here without any change to the test.
    for (UINT message = WM_GOTO_WIZARD_STEP; message <= WM_LIST_ITEM_DELETED; ++message) {
        // The step message closes nothing (step 50) and opens nothing; a
        // deselect message with a value this window was not given is dropped.
        const WPARAM w = message == WM_GOTO_WIZARD_STEP ? 50 : message == WM_DESELECT_FEATURE ? 0x1234 : 0;
        const LPARAM l = message == WM_GOTO_WIZARD_STEP ? -1 : 0;
        manager.PostMessage(message, w, l);
    }
    host->PumpMessages();
    std::vector<UINT> expected;
    for (UINT message = WM_GOTO_WIZARD_STEP; message <= WM_LIST_ITEM_DELETED; ++message)
        expected.push_back(message);
    EXPECT_EQ(expected, manager.m_HandledMessages);
    // The direction is found by comparing the two numbers of the step message: a target below the
    // step being left is backward. Below, (100, -1) is backward as well and (3, 5) is forward,
    // which puts the flag back to 0.
    EXPECT_EQ(1, part->m_Wizard.m_bWizardBackward);  // -1 counts as less than 50
    EXPECT_TRUE(host->HasOpenPage());
    // The worker message with no worker page open: temporary objects go.
    auto* preview = new RePointCloud;
    part->m_ScanModel.AddTemporaryObject(preview);
    manager.PostMessage(WM_WORKER_DONE, 1, 0);
    manager.PostMessage(WM_LIST_ITEMS_REMOVED, 7, 0);  // the cull page has no list: nothing
    host->PumpMessages();
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());
    // (100, -1) closes every open wizard page and opens nothing.
    manager.PostMessage(WM_GOTO_WIZARD_STEP, WS_ALL, -1);
    host->PumpMessages();
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(nullptr, part->m_Pages.m_pCullDataPage);
    EXPECT_EQ(1, part->m_Wizard.m_bWizardBackward);
    // (3, 5) goes forward; step 5 has no page class in this build.
    manager.PostMessage(WM_GOTO_WIZARD_STEP, 3, 5);
    host->PumpMessages();
    EXPECT_EQ(0, part->m_Wizard.m_bWizardBackward);
}

// With the filter on meshes the cloud is refused, yet SelectFeature still answers true, because
// the selection itself succeeds and the deselection follows through a posted message. In the end
// the tree and the entity's own flag must agree.
TEST_F(PagesTest, RefusedFeaturesAreDeselectedLaterThroughThePageManager)
{
    AddMesh(*part, L"Mesh1");
    AddCloud(*part, L"Point Cloud1");
    part->m_pAddin->EnsurePageManager();
    part->m_nPickFilter = 16;  // meshes only
    ASSERT_TRUE(host->SelectFeature(L"Point Cloud1", &error)) << error;
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    const auto features = host->Features();
    for (const auto& f : features) {
        if (f.name == L"Point Cloud1") {
            EXPECT_FALSE(f.selected);
        }
        if (f.name == L"Mesh1") {
            EXPECT_TRUE(f.selected);
        }
    }
    const ReModel& model = part->m_ScanModel.m_Model;
    EXPECT_FALSE(model.GetEntityOf(ReModel::EK_POINTCLOUD, 0)->IsSelected());
    EXPECT_TRUE(model.GetEntityOf(ReModel::EK_MESH, 0)->IsSelected());
}

// --- commands ---------------------------------------------------------------------------

TEST_F(PagesTest, EveryMethodOfTheInterfaceIsCallableByName)
{
    const auto names = CReveng::MethodNames();
    // The fixed count makes an added or removed method fail here, as a reminder that the interface
    // has changed.
    ASSERT_EQ(57u, names.size());
    AddMesh(*part, L"Mesh1");
    std::string result;
    for (const auto& name : names) {
        // Finding the prefix at position 0 means that the name starts with it. So the whole SaveAs
        // and OnOptionsPress families are left out, not just one name each.
        if (name.rfind(L"SaveAs", 0) == 0 || name == L"OpenFile" || name == L"ExportSTLDialog" ||
            name.rfind(L"OnOptionsPress", 0) == 0 || name == L"ImportDrumlinScan")
            continue;  // the file commands have their own tests
        result.clear();
        error.clear();
        // The answer is ignored, since many methods may rightly fail in this state. A result text
        // that is not empty shows that the name led to a method and that the call came back.
        host->CallAddinMethod(name, {}, &result, &error);
        EXPECT_FALSE(result.empty()) << Narrow(name) << ": " << error;
    }
}

TEST_F(PagesTest, WizardCommandsNotBuiltTellTheUserAndFail)
{
    AddMesh(*part, L"Mesh1");
    // A build without the surface wizard's first page.
    const uiPageCreator surfacePage = StepPage(WS_SURFACE)->create;
    // A null creator stands for a step that has no page class. The command must then answer
    // E_NOTIMPL and show one message, instead of opening something else.
    RegisterStepPage(WS_SURFACE, nullptr);
    for (const wchar_t* name : {L"SurfWizard", L"SurfaceWizard"}) {
        const size_t before = host->Messages().size();
        std::string result;
        EXPECT_FALSE(host->CallAddinMethod(name, {}, &result, &error)) << Narrow(name);
        EXPECT_NE(result.find("E_NOTIMPL"), std::string::npos) << result;
        ASSERT_EQ(before + 1, host->Messages().size());
        EXPECT_EQ(ResString(kIdsWizardNotAvailable), host->Messages().back().text);
    }
    // With it, both open the start page of the surface wizard.
    RegisterStepPage(WS_SURFACE, surfacePage);
    for (const wchar_t* name : {L"SurfWizard", L"SurfaceWizard"}) {
        std::string result;
        ASSERT_TRUE(host->CallAddinMethod(name, {}, &result, &error)) << Narrow(name) << error;
        EXPECT_NE(nullptr, part->m_Pages.m_pREWizardPage);
        EXPECT_EQ(uiWizardKind::Surface, part->m_Wizard.m_Kind);
        EXPECT_EQ(48, part->m_nPickFilter);
        // The page has to go before the second name is tried: while a wizard page is open, another
        // wizard command opens nothing, and the checks would read the first wizard's state.
        ASSERT_TRUE(host->PageCancel(&error)) << error;
    }
}

TEST_F(PagesTest, TheWizardCommandOpensTheRegisteredStartPage)
{
    AddMesh(*part, L"Mesh1");
    const uiPageCreator startPage = StepPage(WS_START)->create;
    RegisterStepPage(WS_START, &TestPage::Create);
    // Any value but 0 will do; the command must reset it, which a state already at 0 could not
    // show.
    part->m_Wizard.m_nWizardState = 7;
    std::string result;
    ASSERT_TRUE(host->CallAddinMethod(L"PreMeshWizard", {}, &result, &error)) << error;
    EXPECT_TRUE(host->HasOpenPage());
    EXPECT_NE(nullptr, part->m_Pages.m_pREWizardPage);
    EXPECT_EQ(uiWizardKind::MeshPreparation, part->m_Wizard.m_Kind);
    EXPECT_EQ(0, part->m_Wizard.m_nWizardState);
    EXPECT_EQ(113, part->m_nPickFilter);
    // A second wizard command while the page is open opens nothing more.
    ASSERT_TRUE(host->CallAddinMethod(L"SurfWizard", {}, &result, &error)) << error;
    // The second command answers success although it did nothing, so the unchanged wizard kind is
    // the evidence that the first wizard is still the one running.
    EXPECT_EQ(uiWizardKind::MeshPreparation, part->m_Wizard.m_Kind);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    RegisterStepPage(WS_START, startPage);
}

// Cuts the method name off the host's report: "LassoSelect -> S_OK" becomes "S_OK". Whether the
// call failed can be read from that text, so the returned flag and the error are dropped.
std::string Call(kestora::Host& host, const std::wstring& name)
{
    std::string result, error;
    host.CallAddinMethod(name, {}, &result, &error);
    return result.substr(result.find("-> ") + 3);
}

// Moves through four states in turn: an empty part, a part with a mesh, an open sketch and no
// document. Answer 3 marks the selection tool in use and answer 1 one that could be chosen.
TEST_F(PagesTest, EnableAnswersFollowToolsDocumentStateAndSketches)
{
    EXPECT_EQ("S_OK answer 1", Call(*host, L"MeasureRadiusUpdate"));
    EXPECT_EQ("S_OK answer 0", Call(*host, L"AlwaysDisabledUpdate"));
    EXPECT_EQ("S_OK answer 0", Call(*host, L"MeshPrepWizardUpdate"));  // empty model
    AddMesh(*part, L"Mesh1");
    for (const wchar_t* tool : {L"LassoSelect", L"PaintbrushSelect"}) {
        const std::wstring update = std::wstring(tool) + L"Update";
        EXPECT_EQ("S_OK answer 1", Call(*host, update));
        EXPECT_EQ("S_OK", Call(*host, tool));
        EXPECT_EQ("S_OK answer 3", Call(*host, update));
        EXPECT_EQ("S_OK answer 1", Call(*host, L"RectangleSelectUpdate"));
        // Calling the tool in use again returns to the rectangle. Each pass of the loop thus ends
        // where it began, and the second tool starts from the same state as the first.
        EXPECT_EQ("S_OK", Call(*host, tool));  // toggles back to the rectangle
        EXPECT_EQ("S_OK answer 1", Call(*host, update));
        EXPECT_EQ("S_OK answer 3", Call(*host, L"RectangleSelectUpdate"));
    }
    EXPECT_EQ("S_OK answer 1", Call(*host, L"MeshPrepWizardUpdate"));
    EXPECT_EQ("S_OK answer 1", Call(*host, L"SurfaceWizardUpdate"));
    ASSERT_TRUE(host->EditSketch(L"Front Plane", &error)) << error;
    for (const wchar_t* name : {L"MeshPrepWizardUpdate", L"SurfaceWizardUpdate", L"DeviationAnalysisUpdate",
                                L"MeshManipulateUpdate"})
        EXPECT_EQ("S_FALSE answer 0", Call(*host, name)) << Narrow(name);
    EXPECT_EQ("S_OK answer 0", Call(*host, L"CurveWizardUpdate"));
    ASSERT_TRUE(host->EndSketch(&error)) << error;
    // The fixed answers ignore the document.
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_EQ("S_OK answer 1", Call(*host, L"MeasureRadiusUpdate"));
    EXPECT_EQ("S_OK answer 0", Call(*host, L"AlwaysDisabledUpdate"));
    EXPECT_EQ("S_FALSE", Call(*host, L"Hide"));  // no document
}

// With some points selected, they are deleted within the cloud; with the whole cloud selected, its
// feature is deleted instead. The second half selects every point to reach that other path.
TEST_F(PagesTest, DeleteObjectDeletesSelectedPointsOrTheWholeCloud)
{
    RePointCloud* cloud = AddCloud(*part, L"Point Cloud1", 10);
    for (int i : {1, 4, 7})
        cloud->GetPointAt(i).m_dwFlag |= RE_FLAG_SELECTED;
    EXPECT_EQ("S_OK", Call(*host, L"DeleteObject"));
    ASSERT_TRUE(InModel(*part, cloud));
    // Deleted points are marked and stay in the array: GetNumOfPoints still covers all ten, and
    // counting those without the flag gives 10 - 3 = 7.
    EXPECT_EQ(3, cloud->m_nNumOfDeletedPoints);
    int kept = 0;
    for (int i = 0; i < cloud->GetNumOfPoints(); ++i)
        kept += (cloud->GetPointAt(i).m_dwFlag & RE_FLAG_DELETED) ? 0 : 1;
    EXPECT_EQ(7, kept);
    for (int i = 0; i < cloud->GetNumOfPoints(); ++i)
        cloud->GetPointAt(i).m_dwFlag |= RE_FLAG_SELECTED;
    EXPECT_EQ("S_OK", Call(*host, L"DeleteObject"));
    EXPECT_FALSE(InModel(*part, cloud));
    EXPECT_EQ(L"Delete", host->UndoStepName());  // through Kestora: undo brings it back
}

TEST_F(PagesTest, QueryModelBoxUnitesTheShownSelectedEntities)
{
    std::string result;
    ASSERT_TRUE(host->CallAddinMethod(L"QueryModelBox", {}, &result, &error)) << error;
    EXPECT_EQ("QueryModelBox -> S_OK [0 0 0 0 0 0]", result);
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 2);  // x 0..2, y 0..2, z 0..1
    RePointCloud* cloud = AddCloud(*part, L"Point Cloud1", 3);  // x 0..2, y 0..4, z 3
    ASSERT_TRUE(host->CallAddinMethod(L"QueryModelBox", {}, &result, &error)) << error;
    EXPECT_EQ("QueryModelBox -> S_OK [0 0 0 0 0 0]", result);  // nothing shown and selected
    // One entity is marked selected and the other highlighted, and both must count. The union
    // takes the smaller minimum and the larger maximum per axis: x 0..2 from either, y up to 4
    // from the cloud, z from 0 of the mesh to 3 of the cloud.
    mesh->m_dwFlag |= RE_FLAG_SELECTED;
    cloud->m_dwFlag |= RE_FLAG_HIGHLIGHTED;
    ASSERT_TRUE(host->CallAddinMethod(L"QueryModelBox", {}, &result, &error)) << error;
    EXPECT_EQ("QueryModelBox -> S_OK [0 0 0 2 4 3]", result);
}

TEST_F(PagesTest, PartWorkingStateForThePages)
{
    // The view orientation is saved once; later calls keep the first.
    part->SaveViewOrientation();
    ASSERT_TRUE(part->m_pSavedOrientation);
    // The raw address is kept for comparison. After the view is turned to the top, a second save
    // that replaced the object would show as another pointer.
    IKestoraMathTransform* first = part->m_pSavedOrientation;
    std::string err;
    ASSERT_TRUE(host->SetViewOrientation(L"top", &err)) << err;
    part->SaveViewOrientation();
    EXPECT_EQ(first, part->m_pSavedOrientation.p);
    // The wizard data's previews leave the temporary objects with it.
    auto* preview = new RePointCloud;
    part->m_ScanModel.AddTemporaryObject(preview);
    // The preview is now listed twice, as wizard data and as a temporary object. ClearWizardData
    // has to remove both entries, or the model would still list an object the wizard has dropped.
    part->m_WizardData.push_back(preview);
    part->ClearWizardData(0);
    EXPECT_TRUE(part->m_WizardData.empty());
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());
    // The reference surface is only ever forgotten.
    part->ClearReferenceSurface();
    part->SelectReferenceSurface();
    EXPECT_EQ(nullptr, part->m_pReferenceSurface);
}

// --- the progress dialog -----------------------------------------------------------------

TEST_F(PagesTest, TheProgressDialogIsAWindowTheUserCanCancel)
{
    // The page manager is needed at the end of the test, where it receives the message that
    // destroys the dialog.
    part->m_pAddin->EnsurePageManager();
    g_bCancelProgress = 0;
    // Goes into the global pointer because the page manager clears that pointer when it destroys
    // the dialog. The test therefore does not delete it.
    g_pProgressDialog = new uiProgressBarDlg_c(nullptr);
    const HWND dialog = g_pProgressDialog->GetSafeHwnd();
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_FALSE(IsWindowVisible(dialog));  // shown by its owner
    g_pProgressDialog->Show(true);
    EXPECT_TRUE(IsWindowVisible(dialog));
    const HWND bar = GetDlgItem(dialog, 1006), text = GetDlgItem(dialog, 1007), cancel = GetDlgItem(dialog, 1035);
    ASSERT_TRUE(bar && text && cancel);
    // A worker's report returns once the user-interface thread has shown it.
    std::atomic<bool> reported{false};
    // The report waits for the user-interface thread, which is this one. Joining the worker
    // straight away would leave both waiting for each other, so the messages are pumped until the
    // flag is set and the join comes after.
    std::thread worker([&] {
        DialogProgressCallback(42, L"Smoothing");
        reported = true;
    });
    ASSERT_TRUE(platform::PumpUntil([&] { return reported.load(); }, std::chrono::minutes(2)));
    worker.join();
    EXPECT_EQ(42, SendMessageW(bar, PBM_GETPOS, 0, 0));
    EXPECT_EQ(L"Smoothing", platform::GetWindowString(text));
    // The user presses Cancel: the flag stops the callbacks, the controls go grey.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(1035, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    EXPECT_EQ(1, g_bCancelProgress.load());
    EXPECT_FALSE(IsWindowEnabled(cancel));
    EXPECT_FALSE(IsWindowEnabled(dialog));
    // 0 tells the caller to stop its work. The call returns at once on this thread, because the
    // cancel flag is already set.
    EXPECT_EQ(0, DialogProgressCallback(50, L"Late"));
    SendMessageW(dialog, WM_CLOSE, 0, 0);  // closing again changes nothing
    EXPECT_EQ(1, g_bCancelProgress.load());
    EXPECT_TRUE(IsWindow(dialog));  // stays until its owner destroys it
    // The page manager destroys it on kind 2.
    part->m_pAddin->m_PageManager.PostMessage(WM_WORKER_DONE, 2, 0);
    host->PumpMessages();
    EXPECT_EQ(nullptr, g_pProgressDialog);
    // The window handle was copied at the start, so it can still be tested now that the dialog
    // object is gone.
    EXPECT_FALSE(IsWindow(dialog));
    // The flag is global; left at 1 it would cancel the progress of whatever runs next.
    g_bCancelProgress = 0;
}

// --- the context menu --------------------------------------------------------------------

bool Offers(const std::vector<std::wstring>& items, unsigned textId)
{
    // Compares with the resource text instead of a literal, so the check follows the wording of
    // the resource library.
    return std::find(items.begin(), items.end(), ResString(textId)) != items.end();
}

TEST_F(PagesTest, ContextMenuFollowsTheSelection)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 3);
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    auto items = host->ContextMenuItems();
    EXPECT_TRUE(Offers(items, kIdsHideText));
    EXPECT_FALSE(Offers(items, kIdsShowText));
    EXPECT_TRUE(Offers(items, kIdsCtxDeleteText));
    for (unsigned id : {kIdsCtxMeshPrepText, kIdsCmdCurveWizardName, kIdsCtxSurfWizardText, kIdsCmdManipName,
                        kIdsCtxMergeText, kIdsCtxDevAnalysisText})
        EXPECT_TRUE(Offers(items, id)) << id;
    EXPECT_FALSE(Offers(items, kIdsCtxHideAllText));  // no sub-meshes

    // A hidden selected mesh offers Show, not Hide.
    mesh->SetShown(0);
    // SetShown changes the entity without any selection event. Clearing and selecting again makes
    // the add-in work the menu out anew from the current state.
    host->ClearSelection();
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    items = host->ContextMenuItems();
    EXPECT_TRUE(Offers(items, kIdsShowText));
    EXPECT_FALSE(Offers(items, kIdsHideText));
    mesh->SetShown(1);

    // With Kestora's appearance page open, Hide and Delete go.
    std::string err;
    ASSERT_TRUE(host->SetDocumentState(L"page", L"appearanceDlg_c", &err)) << err;
    host->ClearSelection();
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    items = host->ContextMenuItems();
    EXPECT_FALSE(Offers(items, kIdsHideText));
    EXPECT_FALSE(Offers(items, kIdsCtxDeleteText));
    ASSERT_TRUE(host->SetDocumentState(L"page", L"-", &err)) << err;

    // An empty model takes every item out.
    host->ClearSelection();
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->RunMenuItem(ResString(kIdsCtxDeleteText), &error)) << error;
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
    EXPECT_TRUE(host->ContextMenuItems().empty());
}

TEST_F(PagesTest, TheFeatureStateCallbackWithdrawsItemsTheDocumentStateForbids)
{
    AddMesh(*part, L"Mesh1");
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    // Shows that the item was offered before the state changed, so that its absence later is the
    // work of the callback.
    ASSERT_TRUE(Offers(host->ContextMenuItems(), kIdsCtxMeshPrepText));
    std::string err;
    ASSERT_TRUE(host->SetDocumentState(L"edit", L"2", &err)) << err;
    CComPtr<IKestoraFeature> feature;
    feature.Attach(part->m_FeatureManager.GetEntityFeature(
        part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_MESH, 0)));
    CComPtr<CTalvexMacroFeature> callbacks = NewComObject<CTalvexMacroFeature>();
    VARIANT answer;
    // Called directly, in the place of Kestora's own call, with no new selection in between. The
    // items must therefore be withdrawn from the menu as it already stands.
    ASSERT_EQ(S_OK, callbacks->StartOnDemand(host->Application(), host->ActiveDocument(), feature, &answer));
    const auto items = host->ContextMenuItems();
    for (unsigned id : {kIdsCtxMeshPrepText, kIdsCmdCurveWizardName, kIdsCmdManipName, kIdsCtxSurfWizardText})
        EXPECT_FALSE(Offers(items, id)) << id;
    EXPECT_TRUE(Offers(items, kIdsHideText));  // not the document state's to withdraw
    ASSERT_TRUE(host->SetDocumentState(L"edit", L"0", &err)) << err;
}

TEST_F(PagesTest, CloudsOfferOnlyTheWizardStartAndSubMeshesOfferTheAllItems)
{
    AddCloud(*part, L"Point Cloud1");
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 3);
    AddSubMesh(*part, mesh, {0});
    ASSERT_TRUE(host->SelectFeature(L"Point Cloud1", &error)) << error;
    auto items = host->ContextMenuItems();
    EXPECT_TRUE(Offers(items, kIdsCtxMeshPrepText));
    EXPECT_TRUE(Offers(items, kIdsCmdCurveWizardName));
    for (unsigned id : {kIdsCtxSurfWizardText, kIdsCmdManipName, kIdsCtxMergeText, kIdsCtxDevAnalysisText})
        EXPECT_FALSE(Offers(items, id)) << id;

    host->ClearSelection();
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    items = host->ContextMenuItems();
    EXPECT_TRUE(Offers(items, kIdsCtxHideAllText));
    EXPECT_TRUE(Offers(items, kIdsCtxShowAllText));
    // The mesh is still selected, since nothing was cleared. A cloud beside it is enough to take
    // the item for all sub-meshes away.
    ASSERT_TRUE(host->SelectFeature(L"Point Cloud1", &error)) << error;
    items = host->ContextMenuItems();
    EXPECT_FALSE(Offers(items, kIdsCtxHideAllText));
}

// --- array access and the undo record ----------------------------------------------------

TEST(PagesArrays, ReaderAndWriterOfIntegerArrays)
{
    // A reader given nothing counts nothing.
    utSafeArrayReader none(nullptr);
    EXPECT_FALSE(none.Ok());
    EXPECT_EQ(0, none.Count(1));
    EXPECT_EQ(nullptr, none.At(0));
    // A writer of 0 gives an empty VARIANT, not an empty array.
    utSafeArrayWriter empty(0);
    empty.Release();
    EXPECT_EQ(VT_EMPTY, empty.Variant()->vt);
    utSafeArrayReader emptyReader(empty.Variant());
    // An empty VARIANT is valid input with zero elements, unlike a null one, for which Ok() is
    // false. Callers can so tell an empty list from no list.
    EXPECT_TRUE(emptyReader.Ok());
    EXPECT_EQ(0, emptyReader.Count(1));
    // Five integers from index 0, read back through a reader.
    utSafeArrayWriter writer(5);
    ASSERT_NE(nullptr, writer.Data());
    for (int i = 0; i < 5; ++i)
        writer.Data()[i] = 10 * i + 1;
    // Ends the writer's access to the elements before the VARIANT is read by others; Data() is not
    // used after it.
    writer.Release();
    // 8195 is VT_ARRAY (8192) plus VT_I4 (3), a safe array of 32-bit integers. Reading the
    // elements as LONG below depends on this type.
    ASSERT_EQ(static_cast<VARTYPE>(8195), writer.Variant()->vt);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(writer.Variant()->parray, 1, &lower);
    SafeArrayGetUBound(writer.Variant()->parray, 1, &upper);
    EXPECT_EQ(0, lower);
    // The upper bound of a safe array is the last valid index, not the count: five elements from 0
    // end at 4.
    EXPECT_EQ(4, upper);
    utSafeArrayReader reader(*writer.Variant());
    ASSERT_EQ(5, reader.Count(1));
    EXPECT_EQ(0, reader.Count(2));
    EXPECT_EQ(41, *static_cast<LONG*>(reader.At(4)));
    EXPECT_EQ(nullptr, reader.At(5));  // beyond the array: no address
    EXPECT_EQ(nullptr, reader.At(-1));
    reader.Release();
    // The undo record keeps what it is given and owns none of the sub-meshes
    // (this one lives on the stack: deleting it would fault).
    ReSubMesh kept;
    {
        // The inner block ends the life of the record while `kept` still exists, so its destructor
        // runs with sub-mesh pointers in all three lists.
        utUndo undo(3);
        undo.m_Removed.push_back(&kept);
        undo.m_FaceSets.push_back({&kept, {1, 2, 3}});
        undo.m_Colors.push_back({&kept, ReColor(1, 2, 3), L"Region1"});
        EXPECT_EQ(3, undo.m_nToolMode);
    }
}

// --- the runner's macro calls ------------------------------------------------------------

TEST(PagesRunner, OpenWithActivePartImportsIntoThePartThatIsOpen)
{
    const fs::path dir = TempDir("pages");
    const fs::path script = dir / "second-scan.kestora";
    const std::string scan = (fs::path(OMBRIX_DATA_DIR) / "io_core" / "terse.stl").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // script before the session reads it. The expected counts are per part: the second import
    // joins the first in the active part, giving 2, and the third starts a new part with 1.
    std::ofstream(script) << "addin Talvex.so\n"
                          << "open " << scan << "\n"
                          << "open " << scan << " active-part\n"
                          << "expect-features 2\n"
                          << "open " << scan << " new-part\n"
                          << "expect-features 1\n";
    const kestora_session::SessionRun run =
        kestora_session::PlayKestora(script, kestora_session::PlayOptions().CheckingLeaks());
    const std::string& out = run.out;
    EXPECT_EQ(0, run.exitCode) << out;
}

TEST(PagesRunner, ASessionCallsTheInterfaceAndUsesTheContextMenu)
{
    const fs::path dir = TempDir("pages");
    const fs::path script = dir / "calls.kestora";
    std::ofstream(script) << "addin Talvex.so\n"
                          << "open " << (fs::path(OMBRIX_DATA_DIR) / "io_core" / "terse.stl").string() << "\n"
                          << "call MeasureRadiusUpdate\n"
                          << "call LassoSelect\n"
                          << "call LassoSelectUpdate\n"
                          << "select Mesh1\n"
                          << "context-menu\n"
                          << "call QueryModelBox\n"
                          << "menu Delete\n"
                          << "expect-features 0\n"
                          << "undo\n"
                          << "expect-features 1\n"
                          << "call REMeshPrepWizard\n"
                          << "page cancel\n"
                          << "call SurfWizard\n";
    const kestora_session::SessionRun run =
        kestora_session::PlayKestora(script, kestora_session::PlayOptions().CheckingLeaks());
    const std::string& out = run.out;
    EXPECT_EQ(0, run.exitCode) << out;
    // Each line is searched for on its own, so this checks that it appears and not where. The
    // order of the session is covered by the expect-features steps in the script.
    for (const char* line : {"call: MeasureRadiusUpdate -> S_OK answer 1", "call: LassoSelect -> S_OK",
                             "call: LassoSelectUpdate -> S_OK answer 3", "context-menu: Delete",
                             "context-menu: Hide", "call: REMeshPrepWizard -> S_OK", "call: SurfWizard -> S_OK",
                             "undo: Delete"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The text stops after the minimum corner, so the largest coordinates of the scan are not
    // fixed here.
    EXPECT_NE(out.find("call: QueryModelBox -> S_OK [0 0 0 "), std::string::npos) << out;
}

} // namespace

// --- texture display for all meshes ----------------------------------------------------------

TEST_F(PagesTest, TheTexturedMeshUnderTheMouseOffersItsTextureToAllMeshes)
{
    ReMesh* first = AddMesh(*part, L"Mesh1", 3);
    ReMesh* second = AddMesh(*part, L"Mesh2", 2);
    // A mesh counts as having a texture to show when it has the flag and a record whose image is
    // present. The test later clears the records of one mesh and leaves its flag, which must be
    // enough to lose the offer.
    for (ReMesh* m : {first, second}) {
        m->m_dwFlag |= RE_FLAG_TEXTURED;
        m->m_TextureRecords.emplace_back();
        m->m_TextureRecords.back().m_bImagePresent = 1;
    }
    CComPtr<IKestoraModelView> activeView;
    part->m_pHostDoc->QueryActiveView(&activeView);
    CDocView* view = nullptr;
    ASSERT_TRUE(FindDocView(part->m_pHostDoc, activeView, &view));
    const std::wstring show = ResString(kIdsCtxShowTextureText), hide = ResString(kIdsCtxHideTextureText);
    // The hovered mesh is set directly, without a mouse event, so the menus have to be updated by
    // hand before they are read.
    auto menu = [&] {
        part->UpdatePopupMenus();
        return host->ContextMenuItems();
    };

    // Nothing under the mouse and nothing selected: no texture item.
    auto items = menu();
    EXPECT_FALSE(Offers(items, kIdsCtxShowTextureText));
    EXPECT_EQ(0, part->m_bTextureForAllOffered);

    // Over a mesh whose texture is hidden: show it on every textured mesh.
    view->m_pHovered = first;
    items = menu();
    EXPECT_TRUE(Offers(items, kIdsCtxShowTextureText));
    EXPECT_FALSE(Offers(items, kIdsCtxHideTextureText));
    EXPECT_EQ(1, part->m_bTextureForAllOffered);
    ASSERT_TRUE(host->RunMenuItem(show, &error)) << error;
    EXPECT_EQ(1, first->m_nTextureShown);
    // The mouse was over the first mesh alone; the second one changing too shows that the command
    // reaches the other textured meshes.
    EXPECT_EQ(1, second->m_nTextureShown);

    // Now shown: the item turns to hiding.
    items = menu();
    EXPECT_TRUE(Offers(items, kIdsCtxHideTextureText));
    EXPECT_FALSE(Offers(items, kIdsCtxShowTextureText));

    // A hidden mesh under the mouse, or one without an image, offers nothing.
    first->SetShown(0);
    EXPECT_FALSE(Offers(menu(), kIdsCtxHideTextureText));
    first->SetShown(1);
    first->m_TextureRecords.clear();
    EXPECT_FALSE(Offers(menu(), kIdsCtxHideTextureText));
    EXPECT_EQ(0, part->m_bTextureForAllOffered);

    // A selected mesh takes the for-all offer away.
    view->m_pHovered = second;
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    part->UpdatePopupMenus();
    EXPECT_EQ(0, part->m_bTextureForAllOffered);
    // Cleared before the fixture takes the document down, so that the view holds no pointer to a
    // mesh that is going away.
    view->m_pHovered = nullptr;
}

// Three cases in turn: nothing selected, a selected but hidden mesh, and a selected mesh that is
// shown. The first two succeed in silence because there is nothing to fit; the last fails with one
// message, since no extraction page is open to do the fitting.
TEST_F(PagesTest, FitCommandsNeedAShownSelectedRegionAndAnOpenExtractionPage)
{
    ReMesh* mesh = AddMesh(*part, L"Mesh1", 3);
    const std::size_t before = host->Messages().size();
    // Nothing selected (or the selection hidden): nothing to fit, no word.
    for (const wchar_t* name : {L"FitPlane", L"FitCylinder", L"FitSphere", L"FitCone"})
        EXPECT_EQ("S_OK", Call(*host, name)) << Narrow(name);
    mesh->SetSelected(1);
    mesh->SetShown(0);
    EXPECT_EQ("S_OK", Call(*host, L"FitPlane"));
    EXPECT_EQ(host->Messages().size(), before);
    // A shown, selected mesh with no extraction page open: the fitting
    // goes through that page, so nothing is fitted; the user is told where
    // to fit and the call fails.
    mesh->SetShown(1);
    EXPECT_EQ("S_FALSE", Call(*host, L"FitCylinder"));
    ASSERT_EQ(host->Messages().size(), before + 1);
    EXPECT_EQ(host->Messages().back().text, ResString(kIdsFitNeedsExtractionPage));
}
