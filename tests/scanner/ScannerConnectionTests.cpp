// The add-in's connection to the scanning application, driven through the
// headless host: connection at start, the connector's event and the import
// it defers to the page manager, and a Cancel during a project's import.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <platform/com.h>
#include <platform/dll.h>
#include <platform/registry.h>
#include <platform/text.h>

#include <lumaview/DrumlinServers.h>

#include "tests/support/AddinHarness.h"
#include "ScanFixtures.h"
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "talvexres/ResourceIds.h"

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment("scanner-connection", true));

// A connector whose text the test sets.
class CTestConnector : public CComObjectRootEx<CComSingleThreadModel>, public IDrumlinConnectorCom {
public:
    BEGIN_COM_MAP(CTestConnector)
    COM_INTERFACE_ENTRY(IDrumlinConnectorCom)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    STDMETHOD(Register)(BSTR, BSTR, LONG) override { return S_OK; }
    STDMETHOD(Connect)(LONG* result) override { return *result = 0, S_OK; }
    STDMETHOD(Disconnect)() override { return S_OK; }
    STDMETHOD(SetClientVersion)(BSTR) override { return S_OK; }
    STDMETHOD(GetString)(BSTR* text) override
    {
        *text = SysAllocString(m_Text.c_str());
        return S_OK;
    }
    std::wstring m_Text;
};

class ScannerConnection : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The scanning application is installed: its servers registered, its
        // folder recorded.
        HMODULE servers = LoadLibraryW((platform::FromUtf8(OMBRIX_BIN_DIR) + L"/LumaviewServers.dll").c_str());
        ASSERT_NE(servers, nullptr);
        auto reg = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(servers, "DllRegisterServer"));
        ASSERT_EQ(reg(), S_OK);
        HKEY key = nullptr;
        const std::wstring folder = TempDir("scanner-connection").wstring();
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Drumlin\\Lumaview\\General", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"RootPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       DWORD((folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    void SetUp() override
    {
        host = StartHost();
        std::string error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        addin = ActivePart(*host)->m_pAddin;
        ASSERT_NE(addin, nullptr);
        dir = TempDir("scanner-connection") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        SourceMesh sheet = MakeWavySheet(20);
        fs::create_directories(dir / "one");
        fs::create_directories(dir / "two");
        WriteScanSetFixture((dir / "one").string(), sheet, 1, {true});
        WriteScanSetFixture((dir / "two").string(), sheet, 2, {true, true});
    }
    void TearDown() override { host.reset(); }

    // Puts a connector of the test's own in place of the real one.
    CTestConnector* UseTestConnector()
    {
        CComObject<CTestConnector>* fake = nullptr;
        CComObject<CTestConnector>::CreateInstance(&fake);
        addin->m_pScannerConnector = fake;
        return fake;
    }

    std::unique_ptr<kestora::Host> host;
    CReveng* addin = nullptr;
    fs::path dir;
};

TEST_F(ScannerConnection, InstalledScanningApplicationIsConnectedAndItsScanImported)
{
    EXPECT_EQ(addin->m_bScannerInstalled, 1);
    EXPECT_EQ(addin->m_bScannerConnected, 1);
    ASSERT_NE(addin->m_pScannerConnector, nullptr);
    // The application hands a scan over through its mailbox.
    const fs::path mailbox = TempDir("scanner-connection") / "connector.mailbox";
    std::ofstream(mailbox) << (dir / "two" / "scanset.xml").string() << "\n";
    const int documents = host->DocumentCount();
    for (int i = 0; i < 100 && fs::exists(mailbox); ++i) {
        host->PumpMessages();
        usleep(20000);
    }
    host->PumpMessages();
    EXPECT_FALSE(fs::exists(mailbox));
    EXPECT_EQ(host->DocumentCount(), documents + 1);
    EXPECT_EQ(AddinFeatureNames(*host).size(), 1u);  // its two meshes merged into one
}

TEST_F(ScannerConnection, EventWithoutTheScanBitPostsNothing)
{
    UseTestConnector()->m_Text = (dir / "one" / "scanset.xml").wstring();
    const int documents = host->DocumentCount();
    EXPECT_EQ(addin->OnScannerEvent(2), S_OK);
    host->PumpMessages();
    EXPECT_EQ(host->DocumentCount(), documents);
    EXPECT_TRUE(addin->m_strPendingScanFile.empty());
}

TEST_F(ScannerConnection, TwoEventsBeforeThePageManagerRunsBothImportTheSecondScan)
{
    CTestConnector* connector = UseTestConnector();
    const int documents = host->DocumentCount();
    connector->m_Text = (dir / "one" / "scanset.xml").wstring();
    addin->OnScannerEvent(1);
    connector->m_Text = (dir / "two" / "scanset.xml").wstring();
    addin->OnScannerEvent(1);
    EXPECT_EQ(addin->m_strPendingScanFile, connector->m_Text);
    host->PumpMessages();
    EXPECT_EQ(host->DocumentCount(), documents + 2);
    EXPECT_EQ(AddinFeatureNames(*host).size(), 1u);  // the active (last) part holds the second scan, merged
}

TEST_F(ScannerConnection, EmptyTextIsIgnored)
{
    UseTestConnector()->m_Text.clear();
    const int documents = host->DocumentCount();
    addin->OnScannerEvent(1);
    host->PumpMessages();
    EXPECT_EQ(host->DocumentCount(), documents);
}

// What a part holds: each mesh's name and size, and the add-in's features.
std::string PartContents(kestora::Host& host)
{
    std::string text;
    CKestoraPart* part = ActivePart(host);
    if (!part)
        return "no part";
    const ReModel& model = part->m_ScanModel.m_Model;
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        const ReMesh* mesh = model.GetMesh(i);
        text += platform::ToUtf8(mesh->GetName()) + " " + std::to_string(mesh->GetNumOfVertices()) + "/" +
                std::to_string(mesh->GetNumOfFaces()) + "; ";
    }
    text += "entities " + std::to_string(model.GetNumOfEntities()) + "; features";
    for (const std::wstring& name : AddinFeatureNames(host))
        text += " " + platform::ToUtf8(name);
    return text;
}

// A Cancel pressed at any report of a scan project's final merge (its
// groups rebuilt into one mesh) takes the whole import back without a word:
// the part holds what it held before, the Cancel is taken, and the same
// project then opens as usual.  Both routes in: File > Open into the active
// part, and the scanning application's hand-over into a new part.
TEST_F(ScannerConnection, CancelDuringTheFinalMergeTakesTheImportBackQuietly)
{
    fs::create_directories(dir / "project");
    const std::string project =
        WriteScnFixture((dir / "project").string(), MakeWavySheet(40), {{0, 0, 1, 1}, {-1, -1}, {}}).path;
    const std::wstring merging = ResString(kIdsScanStitchProgress);
    // Counts the merge's reports (its bar's start and moves) and sets the
    // cancel flag at report `cancelAt`.
    int reports = 0, cancelAt = -1;
    std::wstring bar;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        if (e.kind == kestora::ProgressEvent::Started)
            bar = e.title;
        if (bar == merging && e.kind != kestora::ProgressEvent::Ended && reports++ == cancelAt)
            g_bCancelProgress = 1;
    });
    // The part already holds a scan, which a Cancel leaves alone.
    std::string error;
    addin->m_nImportTarget = 0;
    ASSERT_TRUE(host->OpenThroughAddin(dir / "one" / "scanset.xml", &error)) << error;
    const std::string before = PartContents(*host);
    ASSERT_EQ(AddinFeatureNames(*host).size(), 1u);

    // Uncancelled, the two groups become one more mesh.
    reports = 0;
    ASSERT_TRUE(host->OpenThroughAddin(project, &error)) << error;
    ASSERT_EQ(AddinFeatureNames(*host).size(), 2u) << PartContents(*host);
    const int merge = reports;
    ASSERT_GE(merge, 3);
    ASSERT_TRUE(host->Undo(&error)) << error;
    ASSERT_EQ(PartContents(*host), before);

    for (cancelAt = 0; cancelAt < merge; ++cancelAt) {
        SCOPED_TRACE("Cancel at report " + std::to_string(cancelAt) + " of " + std::to_string(merge));
        const size_t messages = host->Messages().size();
        reports = 0;
        ASSERT_TRUE(host->OpenThroughAddin(project, &error)) << error;
        EXPECT_GT(reports, cancelAt);
        EXPECT_EQ(PartContents(*host), before);
        EXPECT_EQ(host->Messages().size(), messages) << platform::ToUtf8(host->Messages().back().text);
        EXPECT_EQ(g_bCancelProgress, 0);
    }
    cancelAt = -1;
    ASSERT_TRUE(host->OpenThroughAddin(project, &error)) << error;
    EXPECT_EQ(AddinFeatureNames(*host).size(), 2u) << PartContents(*host);

    // The hand-over: Cancel as the merge starts leaves its new part empty.
    const int documents = host->DocumentCount();
    const size_t messages = host->Messages().size();
    reports = 0, cancelAt = 0;
    addin->m_strPendingScanFile = platform::FromUtf8(project);
    addin->ImportConnectorScan();
    EXPECT_EQ(host->DocumentCount(), documents + 1);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(PartContents(*host), "entities 0; features");
    EXPECT_EQ(host->Messages().size(), messages);
    EXPECT_EQ(g_bCancelProgress, 0);
    host->SetProgressListener({});
}

} // namespace
