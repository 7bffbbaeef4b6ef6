// The add-in as Kestora meets it: registration, connect and disconnect,
// document objects, the model stream across save and reopen, the command
// group, the start on demand from a macro feature, progress and cancel.
#include "addin/CKestoraDocument.h"
#include "addin/CKestoraSink.h"
#include "addin/CReveng.h"
#include "addin/ComBarrier.h"
#include "addin/CTalvexMacroFeature.h"
#include "addin/DocRegistry.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "addin/ioModelStreamPart.h"
#include "addin/ioPartFileReadWrite.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"
#include "kestora/partfile.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"
#include "view/ViewWindows.h"

#include <platform/registry.h>
#include <platform/stream.h>
#include <platform/ui.h>

#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

// The module's exports behind the classic Show and Hide items.
extern "C" void ShowMenu();
extern "C" void HideMenu();
extern "C" HRESULT DllCanUnloadNow();

namespace fs = std::filesystem;
using kestora::Host;
using namespace addin_harness;

namespace {

fs::path TempDir()
{
    return addin_harness::TempDir("addin");
}
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("addin", false));

ReMesh* AddTriangle(CKestoraPart& part, const std::wstring& name)
{
    auto* mesh = new ReMesh;
    mesh->AddVertex(RePoint<float>(0, 0, 0));
    mesh->AddVertex(RePoint<float>(1, 0, 0));
    mesh->AddVertex(RePoint<float>(0, 1, 0));
    mesh->AddFace(0, 1, 2);
    mesh->SetShown(1);
    part.m_ScanModel.AddEntityIntoModel(mesh, name, L"", 0, 1);
    part.m_FeatureManager.AddEntityFeature(mesh, nullptr, 0);
    return mesh;
}

RePointCloud* AddCloud(CKestoraPart& part, const std::wstring& name)
{
    auto* cloud = new RePointCloud;
    cloud->AddPoint(RePointCloudPoint(1, 2, 3));
    cloud->AddPoint(RePointCloudPoint(4, 5, 6));
    cloud->SetShown(1);
    part.m_ScanModel.AddEntityIntoModel(cloud, name, L"", 0, 1);
    part.m_FeatureManager.AddEntityFeature(cloud, nullptr, 0);
    return cloud;
}

std::wstring RegistryText(HKEY root, const std::wstring& path, const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::wstring(buffer) : L"<no value>";
}

} // namespace

TEST(AddinConnect, RegistrationEntersTheAddinKeyAndTheClasses)
{
    auto host = StartHost({}, false);
    const std::wstring key = L"SOFTWARE\\Kestora\\Kestora 31\\Addins\\{3F1A6C20-8B4E-4D7A-9C15-0A7E5B2D6101}";
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Title"), L"Ombrix");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Description"), L"Modeling for point cloud and mesh data");
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"TALVEX.TalvexMacroFeature.20", &clsid), S_OK);
    EXPECT_EQ(CLSIDFromProgID(L"TALVEX.Reveng.6", &clsid), S_OK);
    EXPECT_NE(RegistryText(HKEY_CLASSES_ROOT, L"TALVEX.Drawing.1\\CLSID", L""),
              RegistryText(HKEY_CLASSES_ROOT, L"TALVEX.Part.1\\CLSID", L""));

    // The pages, the callout and the triad's handler are known by their
    // ProgIDs, each a class of its own served by the add-in's library; the
    // version-independent names lead to the current ones.
    const wchar_t* const named[] = {
        L"uiREWizardPage_c", L"uiAutoAlignPage_c", L"uiMeshRelaxPage_c", L"uiMeshDoctorPage_c", L"uiSurfacePage_c",
        L"uiAutoSurfacePage_c", L"uiMeshDecoWizardPage_c", L"uiMeshSmoothPage_c", L"uiASEWizardPage_c",
        L"uiCompletionWizardPage_c", L"uiCullDataPage_c", L"uiMeshPrepCompPage_c", L"uiNoiseRemovePage_c",
        L"uiMeshSplitPage_c", L"uiDeviationAnalysisPage_c", L"TalvexCallout", L"uiCurveSectionPage_c",
        L"uiMergeMeshPage_c", L"uiAutoTrimPage_c", L"TriadManipulatorHandler"};
    std::set<std::wstring> classes;
    const std::wstring server = RegistryText(
        HKEY_CLASSES_ROOT, L"CLSID\\" + RegistryText(HKEY_CLASSES_ROOT, L"TALVEX.Reveng.6\\CLSID", L"") + L"\\InprocServer32", L"");
    for (const wchar_t* name : named) {
        const std::wstring progId = std::wstring(L"TALVEX.") + name + L".1";
        ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK) << std::string(progId.begin(), progId.end());
        const std::wstring cls = RegistryText(HKEY_CLASSES_ROOT, progId + L"\\CLSID", L"");
        classes.insert(cls);
        EXPECT_EQ(server, RegistryText(HKEY_CLASSES_ROOT, L"CLSID\\" + cls + L"\\InprocServer32", L""));
    }
    EXPECT_EQ(std::size(named), classes.size());
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, L"TALVEX.TriadManipulatorHandler\\CurVer", L""),
              L"TALVEX.TriadManipulatorHandler.1");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, L"TALVEX.TalvexCallout\\CurVer", L""), L"TALVEX.TalvexCallout.1");
}

TEST(AddinConnect, RevisionAndResourceLibraryDecideTheConnection)
{
    struct Case {
        const wchar_t* revision;
        const wchar_t* language;
        bool connects;
    };
    const Case cases[] = {
        {L"14.3", L"english", false},    // too old
        {L"15.0", L"english", true},     // the first accepted release
        {L"31.2", L"english", true},
        {L"next", L"english", false},    // does not parse: the numbers stay 0
        {L"31.2", L"elvish", false},     // no resource library for the language
    };
    for (const Case& c : cases) {
        // Each case as in a freshly loaded module.
        g_nKestoraMajor = g_nKestoraMinor = 0;
        FreeResourceDll();
        kestora::HostOptions options;
        options.revision = c.revision;
        options.languageFolder = c.language;
        auto host = std::make_unique<Host>(options);
        std::string error;
        ASSERT_TRUE(host->RegisterAddinLibrary(kAddinPath, &error)) << error;
        EXPECT_EQ(host->ConnectRegisteredAddins(&error), c.connects) << c.revision << " " << error;
        ASSERT_EQ(host->Addins().size(), 1u);
        EXPECT_EQ(host->Addins()[0].connected, c.connects);
        EXPECT_EQ(g_bConnected, c.connects ? 1 : 0);
        if (!c.connects) {
            // Refused with S_FALSE and false, and nothing registered with Kestora.
            EXPECT_NE(error.find("0x00000001 with false"), std::string::npos) << error;
            EXPECT_TRUE(host->Commands().empty());
        }
    }
}

TEST(AddinConnect, NullArgumentsAndForeignObjects)
{
    CReveng* addin = NewComObject<CReveng>().Detach();
    EXPECT_EQ(addin->ConnectToHost(nullptr, 1, nullptr), E_POINTER);
    EXPECT_EQ(addin->DisconnectFromHost(nullptr), E_POINTER);
    // An object that is not Kestora's application: S_OK, ok untouched.
    VARIANT_BOOL ok = 7;
    EXPECT_EQ(addin->ConnectToHost(static_cast<IKestoraAddin*>(addin), 1, &ok), S_OK);
    EXPECT_EQ(ok, 7);
    EXPECT_EQ(g_pKestoraApp, nullptr);
    addin->Release();
}

TEST(AddinConnect, CommandGroupHasSixCommandsAndTheirEnableStates)
{
    auto host = StartHost();
    const std::vector<std::wstring> expected = {L"ImportDrumlinScan", L"REMeshPrepWizard", L"MeshManipulate",
                                                L"CurveWizard",       L"SurfWizard",       L"DevAnalysis"};
    EXPECT_EQ(host->Commands(), expected);
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(host->CommandEnableState(L"REMeshPrepWizard"), 0);  // empty model
    EXPECT_EQ(host->CommandEnableState(L"SurfWizard"), 0);
    EXPECT_EQ(host->CommandEnableState(L"CurveWizard"), 1);
    EXPECT_EQ(host->CommandEnableState(L"ImportDrumlinScan"), 0);  // no scanner software
    AddCloud(*part, L"Cloud");
    EXPECT_EQ(host->CommandEnableState(L"REMeshPrepWizard"), 1);
    EXPECT_EQ(host->CommandEnableState(L"SurfWizard"), 0);  // clouds only
    AddTriangle(*part, L"Tri");
    EXPECT_EQ(host->CommandEnableState(L"SurfWizard"), 1);
    EXPECT_EQ(host->CommandEnableState(L"DevAnalysis"), 1);
    // A blocked document disables the group.
    ASSERT_TRUE(host->SetDocumentState(L"edit", L"2", &error)) << error;
    EXPECT_EQ(host->CommandEnableState(L"SurfWizard"), 0);

    host->DisconnectAddins();
    EXPECT_TRUE(host->Commands().empty());
}

TEST(AddinDocuments, OneObjectPerDocumentKeptAcrossDisconnect)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    IKestoraDoc* partDoc = host->ActiveDocument();
    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    ASSERT_TRUE(host->NewDocument(kestora::kDocDrawing, &error)) << error;
    EXPECT_EQ(g_AllDocuments.size(), 3u);
    EXPECT_EQ(g_PartDocuments.size(), 1u);
    CKestoraPart* part = nullptr;
    ASSERT_TRUE(FindPartDocument(partDoc, &part));
    EXPECT_FALSE(FindPartDocument(host->ActiveDocument(), nullptr));  // the drawing
    EXPECT_EQ(part->m_Views.size(), 1u);
    // Registering again makes no second object.
    RegisterDocument(part->m_pAddin, partDoc);
    EXPECT_EQ(g_AllDocuments.size(), 3u);
    EXPECT_EQ(g_bMsgWndCreated, 1);

    CReveng* addin = part->m_pAddin;
    ASSERT_NE(addin, nullptr);
    // The page-manager window: a hidden child of Kestora's frame, owned by the add-in.
    const HWND pageManager = addin->m_PageManager.GetSafeHwnd();
    ASSERT_NE(pageManager, nullptr);
    EXPECT_EQ(GetDlgItem(HostFrameWindow(), ID_PAGE_MANAGER_WND), pageManager);
    EXPECT_FALSE(IsWindowVisible(pageManager));
    EXPECT_EQ(addin->m_PageManager.m_pAddin, addin);
    host->DisconnectAddins();
    EXPECT_FALSE(IsWindow(pageManager));
    // The documents stay, without an add-in; the active document keeps the message window.
    EXPECT_EQ(g_AllDocuments.size(), 3u);
    EXPECT_EQ(part->m_pAddin, nullptr);
    EXPECT_EQ(g_bConnected, 0);
    EXPECT_EQ(g_bMsgWndCreated, 1);

    ASSERT_TRUE(host->ConnectRegisteredAddins(&error)) << error;
    CKestoraPart* again = nullptr;
    ASSERT_TRUE(FindPartDocument(partDoc, &again));
    EXPECT_EQ(again, part);
    EXPECT_NE(part->m_pAddin, nullptr);

    // Closing the drawing and the assembly keeps the part and the window;
    // closing the last part destroys the message window.
    ASSERT_TRUE(host->Close(&error)) << error;
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_EQ(g_AllDocuments.size(), 1u);
    EXPECT_EQ(g_bMsgWndCreated, 1);
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_TRUE(g_AllDocuments.empty());
    EXPECT_TRUE(g_PartDocuments.empty());
    EXPECT_EQ(g_bMsgWndCreated, 0);
}

TEST(AddinDocuments, DisconnectWithoutDocumentDestroysTheMessageWindow)
{
    auto host = StartHost();
    EXPECT_EQ(g_bMsgWndCreated, 1);
    host->DisconnectAddins();
    EXPECT_EQ(g_bMsgWndCreated, 0);
    EXPECT_EQ(g_pMsgWnd, nullptr);
    // Its window class went with it: a class left registered would keep the
    // window procedure of a library that may be unloaded.
    EXPECT_EQ(CreateWindowExW(0, L"TalvexMsgWnd", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    // The application events are no longer heard: a new part gets no object.
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    EXPECT_TRUE(g_AllDocuments.empty());
}

TEST(AddinStream, ModelSurvivesSaveAndReopen)
{
    const fs::path file = TempDir() / "scan.kpart";
    std::wstring meshName, cloudName;  // the names the features gave the entities
    {
        auto host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        CKestoraPart* part = ActivePart(*host);
        ASSERT_NE(part, nullptr);
        meshName = AddTriangle(*part, L"Front")->GetName();
        RePointCloud* cloud = AddCloud(*part, L"Scan");
        cloudName = cloud->GetName();
        part->m_FeatureManager.SetEntityShown(cloud, 0);
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    ASSERT_FALSE(meshName.empty());
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    const ReModel& model = part->m_ScanModel.m_Model;
    ASSERT_EQ(model.GetNumOfMeshes(), 1);
    ASSERT_EQ(model.GetNumOfPointClouds(), 1);
    EXPECT_EQ(model.GetMesh(0)->GetNumOfFaces(), 1);
    EXPECT_EQ(model.GetPointCloud(0)->GetName(), cloudName);
    EXPECT_EQ(part->m_ScanModel.m_ModelProperty.mgGetEntity(meshName), model.GetMesh(0));
    EXPECT_EQ(part->m_bModelLoaded, 1);
    // The entities keep their shown state and find their features again.
    auto names = AddinFeatureNames(*host);
    std::sort(names.begin(), names.end());
    std::vector<std::wstring> expected{meshName, cloudName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(model.GetPointCloud(0)->IsShown());
    EXPECT_TRUE(model.GetMesh(0)->IsShown());
    IKestoraFeature* feature = part->m_FeatureManager.GetEntityFeature(model.GetMesh(0));
    ASSERT_NE(feature, nullptr);
    feature->Release();

    // An emptied model empties the stream.
    part->m_FeatureManager.ClearAll();
    ASSERT_TRUE(host->Save(file, &error)) << error;
    kestora::PartFile stored;
    ASSERT_TRUE(stored.Read(file, &error)) << error;
    ASSERT_TRUE(stored.streams.count(L"TalvexStream"));
    EXPECT_TRUE(stored.streams[L"TalvexStream"].empty());
    // An empty stream leaves the model alone and answers S_FALSE.
    AddCloud(*part, L"Later");
    EXPECT_EQ(part->LoadModelFromStream(), S_FALSE);
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfPointClouds(), 1);
}

namespace {

std::wstring NameOf(IKestoraConfiguration* configuration)
{
    BSTR name = nullptr;
    if (!configuration || FAILED(configuration->QueryName(&name)) || !name)
        return L"<none>";
    std::wstring text(name);
    SysFreeString(name);
    return text;
}

void StoreConfiguration(CKestoraPart& part, const wchar_t* name)
{
    BSTR text = SysAllocString(name);
    part.m_bHasStoredConfig = 1;
    part.m_pHostDoc->QueryConfigurationByName(text, &part.m_pStoredConfig);
    SysFreeString(text);
}

} // namespace

// The part's stored configuration and host-feature counters go into the
// stream and come back; the configuration is forgotten when it is deleted or
// the part state is reset, and a flag without a configuration is saved as 0.
TEST(AddinStream, PartSettingsSurviveSaveAndReopen)
{
    const fs::path file = TempDir() / "settings.kpart";
    {
        auto host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        ASSERT_TRUE(host->SetConfiguration(L"Blue", &error)) << error;
        ASSERT_TRUE(host->SetConfiguration(L"Red", &error)) << error;
        CKestoraPart* part = ActivePart(*host);
        ASSERT_NE(part, nullptr);
        AddTriangle(*part, L"Front");
        StoreConfiguration(*part, L"Blue");
        ASSERT_NE(part->m_pStoredConfig, nullptr);
        int* counts[6] = {&part->m_nConeFeatureCount,   &part->m_nCylinderFeatureCount, &part->m_nPlaneFeatureCount,
                          &part->m_nSphereFeatureCount, &part->m_nRevolveFeatureCount,  &part->m_nBSurfaceFeatureCount};
        for (int i = 0; i < 6; ++i)
            *counts[i] = 11 * (i + 1);
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->m_bHasStoredConfig, 1);
    EXPECT_EQ(NameOf(part->m_pStoredConfig), L"Blue");
    const int counts[6] = {part->m_nConeFeatureCount,   part->m_nCylinderFeatureCount, part->m_nPlaneFeatureCount,
                           part->m_nSphereFeatureCount, part->m_nRevolveFeatureCount,  part->m_nBSurfaceFeatureCount};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(counts[i], 11 * (i + 1)) << i;
    EXPECT_EQ(part->m_bModelLoaded, 1);

    // Deleting another configuration keeps it; deleting it forgets it.
    ASSERT_TRUE(host->SetConfiguration(L"Default", &error)) << error;
    ASSERT_TRUE(host->DeleteConfiguration(L"Red", &error)) << error;
    EXPECT_EQ(NameOf(part->m_pStoredConfig), L"Blue");
    ASSERT_TRUE(host->DeleteConfiguration(L"Blue", &error)) << error;
    EXPECT_EQ(part->m_pStoredConfig, nullptr);
    EXPECT_EQ(part->m_bHasStoredConfig, 0);

    // A flag without a configuration is saved as 0 and cleared.
    part->m_bHasStoredConfig = 1;
    ASSERT_TRUE(host->Save(file, &error)) << error;
    EXPECT_EQ(part->m_bHasStoredConfig, 0);
    kestora::PartFile stored;
    ASSERT_TRUE(stored.Read(file, &error)) << error;
    const auto& bytes = stored.streams[L"TalvexStream"];
    // After the 52-byte magic line and the 56-byte section marker.
    ASSERT_GT(bytes.size(), 112u);
    EXPECT_EQ(bytes[108] | bytes[109] | bytes[110] | bytes[111], 0);
    EXPECT_EQ(bytes[112], 11);  // the cone counter follows at once

    // A reset of the part state forgets it too.
    StoreConfiguration(*part, L"Default");
    ASSERT_NE(part->m_pStoredConfig, nullptr);
    ASSERT_TRUE(host->SetDocumentState(L"modified", L"1", &error)) << error;
    EXPECT_EQ(part->m_pStoredConfig, nullptr);
    EXPECT_EQ(part->m_bHasStoredConfig, 0);
}

TEST(AddinStream, PartWithoutItsScanDataSaysSo)
{
    const fs::path file = TempDir() / "nodata.kpart";
    for (const bool dropStream : {true, false}) {
        SCOPED_TRACE(dropStream ? "stream missing" : "stream empty");
        {
            auto host = StartHost();
            std::string error;
            ASSERT_TRUE(host->NewPart(&error)) << error;
            AddTriangle(*ActivePart(*host), L"First");
            AddTriangle(*ActivePart(*host), L"Second");
            ASSERT_TRUE(host->Save(file, &error)) << error;
        }
        kestora::PartFile stored;
        std::string error;
        ASSERT_TRUE(stored.Read(file, &error)) << error;
        ASSERT_EQ(stored.streams.count(L"TalvexStream"), 1u);
        if (dropStream)
            stored.streams.erase(L"TalvexStream");
        else
            stored.streams[L"TalvexStream"].clear();
        ASSERT_TRUE(stored.Write(file, &error)) << error;

        auto host = StartHost();
        ASSERT_TRUE(host->OpenPart(file, &error)) << error;
        // Told once for the part, and each feature says it holds nothing.
        int told = 0;
        for (const auto& m : host->Messages())
            told += m.text == ResString(kIdsModelStreamMissing) ? 1 : 0;
        EXPECT_EQ(told, 1);
        int empty = 0;
        for (const kestora::FeatureInfo& f : host->Features())
            if (f.byAddin)
                empty += f.message == ResString(kIdsMeshFeatureEmpty) ? 1 : 0;
        EXPECT_EQ(empty, 2);
    }
}

TEST(AddinStream, UnreadableStreamIsKeptAndTheUserTold)
{
    const fs::path file = TempDir() / "damaged.kpart";
    {
        auto host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        AddTriangle(*ActivePart(*host), L"Keep");
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    // Stored data this build cannot read: a later format version.
    kestora::PartFile stored;
    std::string error;
    ASSERT_TRUE(stored.Read(file, &error)) << error;
    auto& bytes = stored.streams[L"TalvexStream"];
    // The version in the stream's first line (UTF-16 text).
    const std::vector<std::uint8_t> current = {'V', 0, '1', 0, '.', 0, '3', 0};
    const auto at = std::search(bytes.begin(), bytes.end(), current.begin(), current.end());
    ASSERT_NE(at, bytes.end());
    at[2] = '9';
    at[6] = '9';
    const std::vector<std::uint8_t> original = bytes;
    ASSERT_TRUE(stored.Write(file, &error)) << error;

    auto host = StartHost();
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
    EXPECT_EQ(part->m_bStreamUnreadable, 1);
    ASSERT_FALSE(host->Messages().empty());
    EXPECT_EQ(host->Messages().back().text, ResString(743));
    // Saving does not write the empty model over the stored scan data.
    ASSERT_TRUE(host->Save(file, &error)) << error;
    kestora::PartFile after;
    ASSERT_TRUE(after.Read(file, &error)) << error;
    EXPECT_EQ(after.streams[L"TalvexStream"], original);
}

namespace {

// The bytes of the document's "TalvexStream" as Kestora holds them now.
std::vector<std::uint8_t> HeldStream(IKestoraDoc* doc)
{
    std::vector<std::uint8_t> bytes;
    CComBSTR name(L"TalvexStream");
    CComPtr<IUnknown> object;
    if (FAILED(doc->OpenNamedStream(name, kestora::kStreamRead, &object)) || !object)
        return bytes;
    if (CComQIPtr<IStream> stream = object.p) {
        std::uint8_t buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
    }
    object.Release();
    doc->CloseNamedStream(name);
    return bytes;
}

std::vector<std::uint8_t> StoredStream(const fs::path& file)
{
    kestora::PartFile stored;
    std::string error;
    EXPECT_TRUE(stored.Read(file, &error)) << error;
    return stored.streams[L"TalvexStream"];
}

// The length of the part's model stream as it would be written now.
std::size_t ModelStreamSize(CKestoraPart& part)
{
    ioPartFileReadWrite_c io;
    io.SetDocument(&part.m_ScanModel, &part.m_FeatureManager, &part);
    ioStreamBytes bytes;
    return ioFileWriteModelStream(io, bytes) ? bytes.size() : 0;
}

} // namespace

// A save whose stream fails on the way (a full medium) keeps the model that
// was stored, in the document and in its file, tells the user and fails
// Kestora's save; once the medium takes the bytes again the save goes through.
TEST(AddinStream, FailedSaveKeepsTheStoredModelAndTellsTheUser)
{
    const fs::path file = TempDir() / "fullmedium.kpart";
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    AddTriangle(*part, L"Front");
    ASSERT_TRUE(host->Save(file, &error)) << error;
    const std::vector<std::uint8_t> stored = StoredStream(file);
    ASSERT_FALSE(stored.empty());
    AddCloud(*part, L"Scan");
    const std::size_t size = ModelStreamSize(*part);
    ASSERT_GT(size, stored.size());

    // The writes stop at once, half-way, and one byte short of the end.
    for (const std::size_t limit : {std::size_t{0}, size / 2, size - 1}) {
        SCOPED_TRACE(limit);
        host->SetStreamFault(kestora::kStreamWrite, limit);
        const std::size_t told = host->Messages().size();
        EXPECT_FALSE(host->Save(file, &error));
        EXPECT_NE(error.find("could not save"), std::string::npos) << error;
        ASSERT_EQ(host->Messages().size(), told + 1);
        EXPECT_EQ(host->Messages().back().text, ResString(739));
        EXPECT_EQ(host->Messages().back().icon, kestora::kIconStop);
        EXPECT_EQ(HeldStream(host->ActiveDocument()), stored);
        EXPECT_EQ(StoredStream(file), stored);
    }

    host->SetStreamFault(kestora::kStreamWrite, SIZE_MAX);
    ASSERT_TRUE(host->Save(file, &error)) << error;
    const std::vector<std::uint8_t> saved = StoredStream(file);
    EXPECT_NE(saved, stored);
    EXPECT_EQ(HeldStream(host->ActiveDocument()), saved);
    ASSERT_TRUE(host->Close(&error)) << error;
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfPointClouds(), 1);
}

// A stream that fails while it is read loads nothing: a new part stays empty
// and keeps its stream on save, a loaded model stays as it was, and the user
// is told each time.
// A stored mesh with triangles naming a point it does not hold (as earlier
// builds could save a stitched scan): the rest is read and the user is told
// how many triangles were left out; saved again, the part reopens silently.
TEST(AddinStream, TrianglesNamingAMissingPointAreLeftOutAndCountedToTheUser)
{
    const fs::path file = TempDir() / "dropped.kpart";
    {
        auto host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        ReMesh* mesh = AddTriangle(*ActivePart(*host), L"Stitched");
        mesh->AddVertex(RePoint<float>(1, 1, 0));
        mesh->AddFace(1, 3, 2);
        mesh->AddFace(0, 2, 3);
        mesh->GetFaceAt(1).m_nVertexID[1] = 40;
        mesh->GetFaceAt(2).m_nVertexID[2] = 4;
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    std::wstring expected = ResString(kIdsModelStreamFacesDropped);
    const std::size_t at = expected.find(L"%d");
    ASSERT_NE(at, std::wstring::npos);
    expected.replace(at, 2, L"2");

    std::string error;
    {
        auto host = StartHost();
        ASSERT_TRUE(host->OpenPart(file, &error)) << error;
        CKestoraPart* part = ActivePart(*host);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->m_bStreamUnreadable, 0);
        ASSERT_EQ(part->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
        const ReMesh& mesh = *part->m_ScanModel.m_Model.GetMesh(0);
        EXPECT_EQ(mesh.GetNumOfFaces(), 1);
        EXPECT_EQ(mesh.GetNumOfVertices(), 4);
        ASSERT_FALSE(host->Messages().empty());
        EXPECT_EQ(host->Messages().back().text, expected);
        EXPECT_EQ(host->Messages().back().icon, kestora::kIconWarning);
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    auto host = StartHost();
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    ASSERT_EQ(ActivePart(*host)->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
    EXPECT_EQ(ActivePart(*host)->m_ScanModel.m_Model.GetMesh(0)->GetNumOfFaces(), 1);
    for (const auto& m : host->Messages())
        EXPECT_NE(m.text, expected);
}

TEST(AddinStream, StreamFailingWhileReadLeavesTheModelAndTellsTheUser)
{
    const fs::path file = TempDir() / "readfault.kpart";
    {
        auto host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        AddTriangle(*ActivePart(*host), L"Keep");
        AddCloud(*ActivePart(*host), L"Points");
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    const std::vector<std::uint8_t> stored = StoredStream(file);
    ASSERT_GT(stored.size(), 2u);

    auto host = StartHost();
    std::string error;
    host->SetStreamFault(kestora::kStreamRead, stored.size() / 2);
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());
    EXPECT_EQ(part->m_bStreamUnreadable, 1);
    ASSERT_FALSE(host->Messages().empty());
    EXPECT_EQ(host->Messages().back().text, ResString(743));
    ASSERT_TRUE(host->Save(file, &error)) << error;
    EXPECT_EQ(StoredStream(file), stored);

    // Read in full, then failing again half-way through a reload.
    host->SetStreamFault(kestora::kStreamRead, SIZE_MAX);
    EXPECT_EQ(part->OnReloadModel(), S_OK);
    const ReModel& model = part->m_ScanModel.m_Model;
    ASSERT_EQ(model.GetNumOfMeshes(), 1);
    ASSERT_EQ(model.GetNumOfPointClouds(), 1);
    EXPECT_EQ(part->m_bStreamUnreadable, 0);
    const ReMesh* mesh = model.GetMesh(0);
    const std::size_t told = host->Messages().size();
    host->SetStreamFault(kestora::kStreamRead, 1);
    EXPECT_EQ(part->OnReloadModel(), S_OK);
    EXPECT_EQ(host->Messages().size(), told + 1);
    EXPECT_EQ(model.GetNumOfMeshes(), 1);
    EXPECT_EQ(model.GetMesh(0), mesh);
    EXPECT_EQ(model.GetNumOfPointClouds(), 1);
}

TEST(AddinOnDemand, MacroFeatureStartsTheAddinWithoutConnecting)
{
    const fs::path file = TempDir() / "ondemand.kpart";
    {
        auto host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        AddTriangle(*ActivePart(*host), L"Body");
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    // Registered but not connected: opening the part asks its macro feature.
    auto host = StartHost({}, false);
    EXPECT_EQ(g_bConnected, 0);
    std::string error;
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    IKestoraDoc* doc = host->ActiveDocument();
    ASSERT_EQ(g_OnDemandDocuments.size(), 1u);
    EXPECT_EQ(g_OnDemandDocuments.front(), doc);
    CKestoraPart* part = nullptr;
    ASSERT_TRUE(FindPartDocument(doc, &part));
    EXPECT_EQ(part->m_pAddin, nullptr);
    EXPECT_TRUE(part->m_ScanModel.m_Model.IsEmpty());  // not read on demand
    EXPECT_EQ(g_bMsgWndCreated, 1);
    EXPECT_NE(g_hResourceLib, nullptr);
    // Asked again for the same document, the add-in is not started twice.
    CTalvexMacroFeature* feature = NewComObject<CTalvexMacroFeature>().Detach();
    VARIANT answer;
    EXPECT_EQ(feature->StartOnDemand(host->Application(), doc, nullptr, &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_I4);
    EXPECT_EQ(answer.lVal, 6);
    feature->Release();
    EXPECT_EQ(g_OnDemandDocuments.size(), 1u);

    // Saving the part meanwhile keeps the stored model that was never read.
    ASSERT_TRUE(host->Save(file, &error)) << error;
    kestora::PartFile stored;
    ASSERT_TRUE(stored.Read(file, &error)) << error;
    EXPECT_FALSE(stored.streams[L"TalvexStream"].empty());

    // A later connect hands the existing part object the add-in.
    ASSERT_TRUE(host->ConnectRegisteredAddins(&error)) << error;
    CKestoraPart* again = nullptr;
    ASSERT_TRUE(FindPartDocument(doc, &again));
    EXPECT_EQ(again, part);
    EXPECT_NE(part->m_pAddin, nullptr);
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_TRUE(g_OnDemandDocuments.empty());
}

TEST(AddinProgress, HostBarFollowsTheCallbackUntilCancelled)
{
    auto host = StartHost();
    std::vector<kestora::ProgressEvent> events;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) { events.push_back(e); });
    g_bCancelProgress = 0;
    StartProgress(L"Working", 0, 100);
    // A long operation reporting through the callback stops once cancelled.
    int steps = 0;
    for (int position = 0; position <= 100; position += 10) {
        if (!HostProgressCallback(position, position == 50 ? L"Half" : L""))
            break;
        ++steps;
        if (position == 30)
            g_bCancelProgress = 1;  // the user's Cancel
    }
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(EndProgress(), 1);
    EXPECT_EQ(EndProgress(), 0);
    g_bCancelProgress = 0;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, kestora::ProgressEvent::Started);
    EXPECT_EQ(events.front().title, L"Working");
    int moves = 0;
    for (const auto& e : events) {
        moves += e.kind == kestora::ProgressEvent::Moved;
        EXPECT_NE(e.kind, kestora::ProgressEvent::Retitled);  // only empty texts were passed
    }
    EXPECT_EQ(moves, 4);
    EXPECT_EQ(events.back().kind, kestora::ProgressEvent::Ended);
    // Without a bar the callback goes on.
    EXPECT_EQ(HostProgressCallback(10, L"x"), 1);
}

TEST(AddinProgress, DialogCancelStopsTheDialogCallback)
{
    uiProgressBarDlg_c dialog;
    g_pProgressDialog = &dialog;
    g_bCancelProgress = 0;
    EXPECT_EQ(DialogProgressCallback(40, L"Step"), 1);
    EXPECT_EQ(DialogProgressCallback(60, L""), 1);
    EXPECT_EQ(dialog.Pos(), 60);
    EXPECT_EQ(dialog.Text(), L"Step");
    dialog.OnCancelButton();
    dialog.OnClose();
    EXPECT_EQ(g_bCancelProgress, 1);
    EXPECT_FALSE(dialog.CancelEnabled());
    EXPECT_EQ(DialogProgressCallback(80, L"Late"), 0);
    EXPECT_EQ(dialog.Pos(), 60);
    g_pProgressDialog = nullptr;
    g_bCancelProgress = 0;
    EXPECT_EQ(DialogProgressCallback(80, L""), 1);
}

TEST(AddinProgress, AWorkerStopsOnTheDialogsCancel)
{
    // A kernel operation on a worker reports through the dialog callback and
    // watches the cancel flag; the user interface thread presses Cancel.
    uiProgressBarDlg_c dialog;
    g_bCancelProgress = 0;
    std::atomic<bool> running{false};
    std::atomic<int> reports{0};
    bool stopped = false;
    std::thread worker([&] {
        ReProgress progress(&DialogProgressCallback);
        progress.WatchCancel(g_bCancelProgress);
        running = true;
        while (progress.Report(50)) {
            ++reports;
            std::this_thread::yield();
        }
        stopped = progress.Stopped();
    });
    while (!running) std::this_thread::yield();
    dialog.OnCancelButton();
    worker.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(DialogProgressCallback(10, L""), 0);
    g_bCancelProgress = 0;
    EXPECT_EQ(DialogProgressCallback(10, L""), 1);
}

TEST(AddinResources, LibraryAndBitmapPaths)
{
    EXPECT_EQ(ResourceLibPathFor(L"C:\\A\\B\\Talvex.dll", L"english"), L"C:\\A\\B\\lang\\english\\TalvexRes.dll");
    EXPECT_EQ(BitmapPathFor(L"C:\\A\\B\\Talvex.dll", L"ombrix.bmp"), L"C:\\A\\B\\..\\bmps\\ombrix.bmp");
    auto host = StartHost();
    std::wstring text;
    EXPECT_TRUE(LoadResString(756, text));
    EXPECT_EQ(text, L"Ombrix");
    EXPECT_FALSE(LoadResString(65000, text));
    EXPECT_TRUE(text.empty());
}

TEST(AddinEvents, FileOpenedMatchesPendingPathsByBaseName)
{
    EXPECT_EQ(PathBaseName(L"C:\\scans\\left.part.kpart"), L"left.part");
    EXPECT_EQ(TitleWithoutExtension(L"left.part.kpart"), L"left.part");
    EXPECT_EQ(PathBaseName(L"/tmp/plain"), L"plain");
}

TEST(AddinEvents, ActivePartFollowsTheActiveDocument)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    EXPECT_EQ(g_pActivePartDoc, host->ActiveDocument());
    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    EXPECT_EQ(g_pActivePartDoc, nullptr);
    ASSERT_TRUE(host->Close(&error)) << error;  // the part is active again
    EXPECT_EQ(g_pActivePartDoc, host->ActiveDocument());
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_EQ(g_pActivePartDoc, nullptr);
}

TEST(AddinEvents, ApplicationCallbackAnswersByCode)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    CReveng* addin = part->m_pAddin;
    struct Case {
        long code;
        const wchar_t* editState;
        LONG expected;
    };
    const Case cases[] = {{1, L"0", 0}, {2, L"0", 55}, {3, L"0", 55}, {4, L"0", -1}, {4, L"3", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(host->SetDocumentState(L"edit", c.editState, &error)) << error;
        LONG answer = 55;
        EXPECT_EQ(addin->appCallbackFunction(c.code, &answer), S_OK);
        EXPECT_EQ(answer, c.expected) << "code " << c.code;
    }
}

TEST(AddinEvents, MeshWithoutDataFailsValidation)
{
    const fs::path file = TempDir() / "validate.kpart";
    std::wstring emptyName, fullName;
    {
        auto host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        CKestoraPart* part = ActivePart(*host);
        auto* empty = new ReMesh;
        empty->SetShown(1);
        part->m_ScanModel.AddEntityIntoModel(empty, L"", L"", 0, 1);
        part->m_FeatureManager.AddEntityFeature(empty, nullptr, 0);
        emptyName = empty->GetName();
        fullName = AddTriangle(*part, L"Full")->GetName();
        AddCloud(*part, L"Cloud");
        ASSERT_TRUE(host->Save(file, &error)) << error;
    }
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    int checked = 0;
    for (const auto& f : host->Features()) {
        if (!f.byAddin)
            continue;
        ++checked;
        EXPECT_EQ(f.message, f.name == emptyName ? ResString(740) : std::wstring()) << f.name;
    }
    EXPECT_EQ(checked, 3);
}

TEST(AddinOnDemand, ShowAndHideItemsFollowTheSelection)
{
    auto host = StartHost({}, false);
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    IKestoraDoc* doc = host->ActiveDocument();
    CTalvexMacroFeature* feature = NewComObject<CTalvexMacroFeature>().Detach();
    VARIANT answer;
    ASSERT_EQ(feature->StartOnDemand(host->Application(), doc, nullptr, &answer), S_OK);
    CKestoraPart* part = nullptr;
    ASSERT_TRUE(FindPartDocument(doc, &part));
    RePointCloud* a = AddCloud(*part, L"A");
    ReMesh* b = AddTriangle(*part, L"B");
    auto* temp = new ReMesh;
    part->m_ScanModel.AddEntityIntoModel(temp, L"T", L"", 0, 1);
    temp->SetTemporary(1);
    temp->SetSelected(1);  // temporary entities never count
    auto has = [&](const std::wstring& text) {
        const auto items = host->MenuItems();
        return std::count(items.begin(), items.end(), text);
    };
    struct Case {
        int aShown, aSelected, bShown, bSelected;
        long show, hide;  // items of each kind (four each: two document kinds, two selection kinds)
    };
    const Case cases[] = {
        {1, 1, 1, 1, 0, 4},  // all selected shown: Hide only
        {0, 1, 0, 1, 4, 0},  // all selected hidden: Show only
        {1, 1, 0, 1, 4, 4},  // a mixture: both
        {1, 0, 0, 0, 0, 0},  // nothing selected
    };
    for (const Case& c : cases) {
        a->SetShown(c.aShown);
        a->SetSelected(c.aSelected);
        b->SetShown(c.bShown);
        b->SetSelected(c.bSelected);
        temp->SetShown(c.aShown ? 0 : 1);
        feature->UpdateShowHideMenus(part);
        EXPECT_EQ(has(ResString(398)), c.show);
        EXPECT_EQ(has(ResString(401)), c.hide);
    }
    // The Hide item hides the selected shown entities of the part asked about last.
    a->SetShown(1);
    a->SetSelected(1);
    b->SetShown(0);
    b->SetSelected(1);
    feature->UpdateShowHideMenus(part);
    // (Called as Kestora calls the items' targets: the host stand-in resolves
    // "TALVEX@..." only for connected add-ins.)
    HideMenu();
    EXPECT_FALSE(a->IsShown());
    EXPECT_FALSE(a->IsSelected());  // hidden entities leave the selection
    b->SetSelected(1);
    ShowMenu();
    EXPECT_TRUE(b->IsShown());
    EXPECT_FALSE(a->IsShown());

    // Once connected, the classic items go.
    a->SetSelected(1);
    feature->UpdateShowHideMenus(part);
    ASSERT_TRUE(host->ConnectRegisteredAddins(&error)) << error;
    feature->UpdateShowHideMenus(part);
    EXPECT_EQ(has(ResString(398)) + has(ResString(401)), 0);
    feature->Release();
}

TEST(AddinViews, ViewPointConversionRoundTrips)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    ASSERT_TRUE(host->SetViewOrientation(L"isometric", &error)) << error;
    IKestoraModelView* view = nullptr;
    ASSERT_EQ(host->ActiveDocument()->QueryActiveView(&view), S_OK);
    ASSERT_NE(view, nullptr);
    double x = 12.5, y = -3.0, z = 7.25;
    ModelToViewPoint(host->Application(), view, x, y, z);
    EXPECT_GT(std::abs(x - 12.5) + std::abs(y + 3.0) + std::abs(z - 7.25), 1e-6);  // the isometric view turns it
    ViewToModelPoint(host->Application(), view, x, y, z);
    EXPECT_NEAR(x, 12.5, 1e-9);
    EXPECT_NEAR(y, -3.0, 1e-9);
    EXPECT_NEAR(z, 7.25, 1e-9);
    view->Release();
    // A preference switch that blocks drawing of the add-in's views.
    EXPECT_TRUE(IsViewDrawingAllowed());
    host->SetSettingSwitch(7, true);
    EXPECT_FALSE(IsViewDrawingAllowed());
}

TEST(AddinParts, UnitsUndoRecordAndTextureSwitches)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetExportUnitScale(), 1000.0);
    part->SetModelUnit(7, true);
    EXPECT_EQ(part->m_dModelUnitFactor, 1.0);
    part->SetModelUnit(3, false);
    EXPECT_EQ(part->m_dModelUnitFactor, 0.0254);

    part->SetUndoTransform(1, {1.0, 2.0});
    part->SetUndoTransform(2, {3.0, 4.0});
    int kind = 0;
    std::vector<double> values;
    part->TakeUndoTransform(kind, values);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(values, (std::vector<double>{3.0, 4.0, 1.0, 2.0}));
    values.clear();
    part->TakeUndoTransform(kind, values);
    EXPECT_EQ(kind, -1);
    EXPECT_TRUE(values.empty());

    // Texture switches saved by the first pick filter survive a second one.
    ReMesh* mesh = AddTriangle(*part, L"Textured");
    mesh->SetFlag(0x1000, 1);
    mesh->m_nTextureShown = 0;
    part->SetPickFilter(16, 1, 0);
    EXPECT_EQ(part->m_nPickFilter, 16);
    mesh->m_nTextureShown = 1;
    part->SetPickFilter(64, 1, 0);
    part->RestoreTextureFlags();
    EXPECT_EQ(mesh->m_nTextureShown, 0);
    // When the number of meshes changed, every textured mesh shows its texture.
    part->SetPickFilter(16, 1, 0);
    AddTriangle(*part, L"Second");
    part->RestoreTextureFlags();
    EXPECT_EQ(mesh->m_nTextureShown, 1);
    part->ResetSelection();
    EXPECT_EQ(part->m_nPickFilter, 113);
    EXPECT_EQ(part->m_nToolMode, 4);
}

namespace {

// A page as the part holds it: counts its references and notes its closed
// notification in a shared log.
class LoggingPage final : public IKestoraPageHandler5 {
public:
    LoggingPage(int index, std::vector<int>& closed) : m_nIndex(index), m_Closed(closed) {}
    ULONG m_nRefs = 1;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --m_nRefs;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid != IID_IUnknown && iid != IID_IKestoraPageHandler5)
            return E_NOINTERFACE;
        *out = static_cast<IKestoraPageHandler5*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PageClosed() override
    {
        m_Closed.push_back(m_nIndex);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PageClosing(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HelpRequested(VARIANT_BOOL*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GroupToggled(long, VARIANT_BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GroupNotified(long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CheckboxToggled(long, VARIANT_BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OptionChosen(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ButtonPressed(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ControlNotifiedA(long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NumberEdited(long, double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ComboChosen(long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ListChosen(long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SelectionBoxFocused(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SelectionBoxChanged(long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ControlNotifiedB(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ControlNotifiedC(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ControlNotifiedD(long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ControlNotifiedE(long, long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BackRequested(VARIANT_BOOL*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ForwardRequested(VARIANT_BOOL*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ControlNotifiedF(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SelectionOffered(long, IUnknown*, long, long, VARIANT_BOOL*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ControlNotifiedG(long, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SliderMoved(long, double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE WhatsNewRequested() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UndoRequested() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SliderReleased(long, double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE KeyPressed(long, long, long, long, VARIANT_BOOL*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MenuEntryChosen(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MenuEntryState(long, long*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PageNotifiedH() override { return S_OK; }

private:
    int m_nIndex;
    std::vector<int>& m_Closed;
};

} // namespace

// Any open page but the mesh-manipulation page makes the part busy; closing
// the part tells every open page but the auto-trim page, in page-class
// order, and the part's end releases them all.
TEST(AddinParts, PageSlotsBusyAndClosedInPageOrder)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->IsBusy(), 0);

    std::vector<int> closed;
    std::vector<LoggingPage*> pages;
    std::vector<int> expected;
    for (const uiPageSlot slot : kPageSlotOrder) {
        const int index = static_cast<int>(pages.size());
        auto* page = new LoggingPage(index, closed);
        part->m_Pages.*slot = page;
        EXPECT_EQ(part->IsBusy(), slot == &uiPageSlots_c::m_pMeshManipulationPage ? 0 : 1) << index;
        part->m_Pages.*slot = nullptr;
        pages.push_back(page);
        if (slot != &uiPageSlots_c::m_pAutoTrimPage)
            expected.push_back(index);
    }
    ASSERT_EQ(pages.size(), 19u);
    // The part holds the first reference of each page, the test a second.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        part->m_Pages.*kPageSlotOrder[i] = pages[i];
        pages[i]->AddRef();
    }
    EXPECT_EQ(part->IsBusy(), 1);
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_EQ(closed, expected);
    for (LoggingPage* page : pages) {
        EXPECT_EQ(page->m_nRefs, 1u);
        page->Release();
    }
}

TEST(AddinViews, CursorByEntityType)
{
    auto host = StartHost();
    ASSERT_NE(g_hResourceLib, nullptr);
    EXPECT_EQ(EntityCursorId(16, 0), 152);
    EXPECT_EQ(EntityCursorId(0x10000000, 0), 153);
    EXPECT_EQ(EntityCursorId(0xF0000, 0), 874);
    EXPECT_EQ(EntityCursorId(8199, 0), 0);
    SetEntityCursor(64, 0);
    const HCURSOR cloud = GetCursor();
    EXPECT_EQ(cloud, LoadCursorW(g_hResourceLib, MAKEINTRESOURCEW(108)));
    SetEntityCursor(8199, 0);  // no cursor of its own: the current one stays
    EXPECT_EQ(GetCursor(), cloud);
    SetEntityCursor(8199, 1);
    EXPECT_EQ(GetCursor(), LoadCursorW(g_hResourceLib, MAKEINTRESOURCEW(103)));
}

TEST(AddinMessages, PendingSelectionReachesTheHostFeatures)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    ReMesh* a = AddTriangle(*part, L"A");
    ReMesh* b = AddTriangle(*part, L"B");
    RePointCloud* c = AddCloud(*part, L"C");
    host->ClearSelection();
    ASSERT_TRUE(host->SelectFeature(c->GetName(), &error)) << error;
    ASSERT_NE(g_pMsgWnd, nullptr);
    const HWND window = g_pMsgWnd->GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    // Two strokes before the message arrives; b is selected and deselected again.
    a->SetSelected(1);
    b->SetSelected(1);
    part->m_PendingHostSync = {a, b};
    ASSERT_TRUE(PostMessageW(window, WM_SYNC_HOST_SELECTION, 0, 0));
    b->SetSelected(0);
    c->SetSelected(0);
    part->m_PendingHostSync.push_back(c);
    ASSERT_TRUE(PostMessageW(window, WM_SYNC_HOST_SELECTION, 0, 0));
    host->PumpMessages();
    EXPECT_TRUE(part->m_PendingHostSync.empty());
    std::map<std::wstring, bool> selected;
    for (const auto& f : host->Features())
        selected[f.name] = f.selected;
    EXPECT_TRUE(selected[a->GetName()]);
    EXPECT_FALSE(selected[b->GetName()]);
    EXPECT_FALSE(selected[c->GetName()]);
    // A message naming no view window, or the window of a view that is gone,
    // does nothing; one naming a live view reaches its controller.
    EXPECT_EQ(SendMessageW(window, WM_VIEW_PICK_DONE, 0, 0), 1);
    EXPECT_EQ(SendMessageW(window, WM_VIEW_NUDGE, 0, 0), 1);
    CDocView* controller = part->m_Views.begin()->second;
    HWND viewWindow = nullptr;
    for (const auto& [handle, view] : g_ViewWindows)
        if (view == controller)
            viewWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    ASSERT_NE(viewWindow, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_VIEW_PICK_DONE, reinterpret_cast<WPARAM>(viewWindow), 0), 0);
    EXPECT_EQ(controller->m_nSelectionNotices, 1);
    LeaveViewWindows(controller);
    EXPECT_EQ(SendMessageW(window, WM_VIEW_PICK_DONE, reinterpret_cast<WPARAM>(viewWindow), 0), 1);
    EXPECT_EQ(controller->m_nSelectionNotices, 1);
    EnterViewWindow(viewWindow, controller);
}

TEST(AddinEvents, OpenedFilesRegisterTheirDocumentsByName)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    IKestoraDoc* doc = host->ActiveDocument();
    CReveng* addin = ActivePart(*host)->m_pAddin;
    ASSERT_NE(addin, nullptr);
    CComBSTR title;
    doc->QueryTitle(&title);
    const std::wstring base = TitleWithoutExtension(title.str());
    UnregisterDocument(doc);
    ASSERT_FALSE(FindPartDocument(doc, nullptr));

    // Many unrelated pending files, and one whose name only starts like the title.
    for (int i = 0; i < 150; ++i)
        addin->OnFileOpening(L"C:\\scans\\other" + std::to_wstring(i) + L".kpart");
    addin->OnFileOpening(L"C:\\scans\\" + base + L".extra.kpart");
    addin->OnFileOpened(L"C:\\scans\\" + base + L".extra.kpart");
    EXPECT_FALSE(FindPartDocument(doc, nullptr));
    EXPECT_EQ(addin->m_PendingOpens.size(), 151u);

    addin->OnFileOpening(L"C:\\scans\\" + base + L".kpart");
    addin->OnFileOpened(L"C:\\scans\\" + base + L".kpart");
    EXPECT_TRUE(FindPartDocument(doc, nullptr));
    EXPECT_EQ(addin->m_PendingOpens.size(), 151u);
    addin->OnOpenQueueClear();
    EXPECT_TRUE(addin->m_PendingOpens.empty());
}

TEST(AddinEvents, ApplicationSinkRegistersOpenedFilesWithoutAddin)
{
    auto host = StartHost({}, false);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"TALVEX.KestoraSink.1", &clsid), S_OK);
    IDispatch* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object)),
              S_OK);
    auto* sink = static_cast<CKestoraSink*>(object);
    ASSERT_EQ(sink->SetApplication(host->Application()), S_OK);
    EXPECT_TRUE(sink->IsAdvised());

    const fs::path file = TempDir() / "sinkpart.kpart";
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    ASSERT_TRUE(host->Save(file, &error)) << error;
    ASSERT_TRUE(host->Close(&error)) << error;
    ASSERT_TRUE(host->OpenPart(file, &error)) << error;
    CKestoraPart* part = nullptr;
    ASSERT_TRUE(FindPartDocument(host->ActiveDocument(), &part));
    EXPECT_EQ(part->m_pAddin, nullptr);
    EXPECT_EQ(g_pActivePartDoc, host->ActiveDocument());
    ASSERT_TRUE(host->Close(&error)) << error;
    sink->OnHostClosing();
    EXPECT_FALSE(sink->IsAdvised());
    object->Release();
}

// Whatever a handler of a host event throws stays in the add-in: the sink
// answers E_OUTOFMEMORY or E_FAIL, the user reads the library's text, and the
// host raises its next events as before.
TEST(AddinEvents, ExceptionInAnEventHandlerIsToldAndAnsweredWithItsCode)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        HRESULT code;
        unsigned text;
    };
    const Case cases[] = {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, kIdsOutOfMemory},
        {"out-of-memory CAtlException", [] { AtlThrow(E_OUTOFMEMORY); }, E_OUTOFMEMORY, kIdsOutOfMemory},
        {"framework memory exception", [] { throw new CMemoryException; }, E_OUTOFMEMORY, kIdsOutOfMemory},
        {"std::runtime_error", [] { throw std::runtime_error("handler broke"); }, E_FAIL, kIdsUnexpectedFailure},
        {"framework file exception", [] { throw new CFileException(CFileException::hardIO); }, E_FAIL,
         kIdsUnexpectedFailure},
        {"an int", [] { throw 42; }, E_FAIL, kIdsUnexpectedFailure},
    };
    auto host = StartHost();
    for (const Case& c : cases) {
        int calls = 0;
        CComPtr<CEventSink> sink = CEventSink::Create(IID_DKestoraEvents, 300, [&](DISPID, DISPPARAMS*) -> HRESULT {
            ++calls;
            c.raise();
            return S_OK;
        });
        ASSERT_EQ(sink->Advise(host->Application()), S_OK);

        const size_t before = host->Messages().size();
        DISPPARAMS none{};
        EXPECT_EQ(sink->Invoke(kestora::kAppActiveDocChanged, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                               nullptr),
                  c.code)
            << c.what;
        ASSERT_EQ(host->Messages().size(), before + 1) << c.what;
        EXPECT_EQ(host->Messages().back().text, ResString(c.text)) << c.what;
        EXPECT_EQ(host->Messages().back().icon, kestora::kIconStop);

        // The host's own events reach the throwing handler too; the host and
        // the add-in's sinks carry on.
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        EXPECT_GT(calls, 1) << c.what;
        EXPECT_NE(ActivePart(*host), nullptr) << c.what;
        sink->Unadvise();
        ASSERT_TRUE(host->Close(&error)) << error;
    }
}

TEST(AddinDocuments, ClosingTheLastPartResetsImportOptions)
{
    auto host = StartHost();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the add-in object is alive
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CReveng* addin = ActivePart(*host)->m_pAddin;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    addin->m_nImportTarget = 2;
    addin->m_bMergeMeshes = 1;
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_EQ(addin->m_nImportTarget, 2);
    EXPECT_EQ(addin->m_bMergeMeshes, 1);
    ASSERT_TRUE(host->Close(&error)) << error;
    EXPECT_EQ(addin->m_nImportTarget, 1);
    EXPECT_EQ(addin->m_bMergeMeshes, 0);
    host.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);  // nothing of the add-in is left
}
