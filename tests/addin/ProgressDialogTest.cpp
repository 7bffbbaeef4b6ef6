// The add-in's progress dialog while a page worker runs: what it shows as the
// work goes on, and its Cancel pressed by the user in the middle of the work,
// which stops the worker and leaves the scan exactly as it was.  Also the
// same through a `kestora` session.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"
#include "kestora/partfile.h"
#include "meshprep/uiMeshPrepPages.h"
#include "meshprep/uiMeshRelaxPage.h"
#include "tests/support/AddinHarness.h"
#include "tests/support/WorkerFaults.h"
#include "tests/support/KestoraSession.h"

#include <platform/ui.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <thread>

#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("progress", true));

constexpr double kPi = 3.14159265358979323846;

// n points on the torus of radii 3 and 1 about the origin, area-uniform.
std::vector<std::array<float, 3>> TorusPoints(int n)
{
    std::vector<std::array<float, 3>> points;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0, 1);
    while (static_cast<int>(points.size()) < n) {
        const double a = 2 * kPi * u(rng), b = 2 * kPi * u(rng);
        if (u(rng) * 4 > 3 + std::cos(b))
            continue;
        const double w = 3 + std::cos(b);
        points.push_back({float(w * std::cos(a)), float(w * std::sin(a)), float(std::sin(b))});
    }
    return points;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The part's clouds and meshes as the kernel writes them, with their names,
// shown states and the names of their features.
std::string ScanBytes(CKestoraPart& part, kestora::Host& host)
{
    std::string bytes;
    const ReModel& model = part.m_ScanModel.m_Model;
    for (ReModel::EntityKind k : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH}) {
        bytes += "[kind " + std::to_string(k) + " count " + std::to_string(model.GetNumOf(k)) + "]";
        for (int i = 0; i < model.GetNumOf(k); ++i) {
            ReEntity* e = model.GetEntityOf(k, i);
            bytes += std::string(e->GetName().begin(), e->GetName().end()) + (e->IsShown() ? " shown " : " hidden ");
            std::wstring path;
            ReModel scratch;
            EXPECT_EQ(1, scratch.SaveEntity(e, path, 0, 0));
            bytes += FileBytes(path);
            fs::remove(path);
        }
    }
    for (const std::wstring& name : AddinFeatureNames(host))
        bytes += std::string(name.begin(), name.end()) + ";";
    return bytes;
}

// What the user sees of a progress dialog whenever its bar moves, and the
// Cancel the user presses once the bar reaches a percentage.
struct DialogWatch {
    struct Seen {
        std::wstring text;
        int percent;
        bool cancelEnabled;
    };
    std::vector<Seen> seen;
    int cancelAt = 101;
    int pressedAt = -1;  // index into `seen` of the press

    void OnBar(HWND bar)
    {
        const HWND dialog = GetParent(bar);
        if (!dialog || !IsWindowVisible(dialog))
            return;
        HWND cancel = nullptr;
        std::wstring text;
        for (HWND child : platform::GetChildWindows(dialog)) {
            if (platform::GetWindowClass(child) == WC_BUTTON &&
                platform::GetWindowString(child) == ResString(kIdsProgressCancel))
                cancel = child;
            else if (platform::GetWindowClass(child) == WC_STATIC)
                text = platform::GetWindowString(child);
        }
        const int percent = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
        seen.push_back({text, percent, cancel && IsWindowEnabled(cancel)});
        if (pressedAt < 0 && cancel && percent >= cancelAt) {
            pressedAt = static_cast<int>(seen.size()) - 1;
            platform::UserClick(cancel);
        }
    }
};

class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        g_bCancelProgress = 0;
        platform::UiHandlers handlers = platform::SetUiHandlers({});
        handlers.progressChanged = [this](HWND bar) { watch.OnBar(bar); };
        previous = platform::SetUiHandlers(handlers);
        previous.progressChanged = nullptr;
    }
    void TearDown() override { platform::SetUiHandlers(previous); }

    RePointCloud* AddTorusCloud(int n)
    {
        auto* cloud = new RePointCloud;
        for (const auto& p : TorusPoints(n))
            cloud->AddPoint(RePointCloudPoint(p[0], p[1], p[2]));
        cloud->SetShown(1);
        part->m_ScanModel.AddEntityIntoModel(cloud, L"Cloud", L"", 0, 1);
        part->m_FeatureManager.AddEntityFeature(cloud, nullptr, 0);
        return cloud;
    }

    uiMeshRelaxPage_c* RelaxPage() const
    {
        return static_cast<uiMeshRelaxPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshRelaxPage));
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    DialogWatch watch;
    platform::UiHandlers previous;
};

TEST_F(ProgressDialogTest, CancelInTheDialogStopsTheWorkerAndLeavesTheCloudAsItWas)
{
    RePointCloud* cloud = AddTorusCloud(30000);
    const std::string before = ScanBytes(*part, *host);
    ASSERT_TRUE(host->SelectFeature(cloud->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(NextUntil(*host, [&] { return part->m_Pages.m_pMeshRelaxPage != nullptr; }));
    ASSERT_EQ(0, RelaxPage()->m_bSynchronous);  // the build runs on the worker

    watch.cancelAt = 30;
    ASSERT_TRUE(host->PageNext(&error)) << error;

    // The dialog showed the step's text and a bar that only went forward,
    // from below 30 % to the press.
    ASSERT_GE(watch.pressedAt, 0) << "the bar never reached 30 %";
    ASSERT_GT(watch.seen.size(), 1u);
    for (size_t i = 0; i < watch.seen.size(); ++i) {
        EXPECT_EQ(ResString(kIdsReconstructProgress), watch.seen[i].text) << i;
        if (i > 0) {
            EXPECT_GE(watch.seen[i].percent, watch.seen[i - 1].percent) << i;
        }
    }
    EXPECT_LT(watch.seen.front().percent, 30);
    EXPECT_GE(watch.seen[static_cast<size_t>(watch.pressedAt)].percent, 30);
    EXPECT_TRUE(watch.seen[static_cast<size_t>(watch.pressedAt)].cancelEnabled);
    // The worker waits for each report to show, so it saw the press at its
    // next report: the bar never moved again.
    EXPECT_EQ(static_cast<size_t>(watch.pressedAt) + 1, watch.seen.size());
    EXPECT_LT(watch.seen.back().percent, 100);

    // The build stopped: the page stays, the dialog is gone, the frame takes
    // input again, the flag is cleared and the cloud is untouched.
    ASSERT_NE(nullptr, RelaxPage());
    EXPECT_EQ(1, RelaxPage()->m_bLastCancelled);
    EXPECT_EQ(nullptr, g_pProgressDialog);
    EXPECT_TRUE(::IsWindowEnabled(HostFrameWindow()));
    EXPECT_EQ(0, g_bCancelProgress.load());
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfPointClouds());
    EXPECT_EQ(0, part->m_ScanModel.m_Model.GetNumOfMeshes());
    EXPECT_TRUE(before == ScanBytes(*part, *host)) << "the scan changed";

    // Forward again, without a press, builds the mesh.
    watch = DialogWatch{};
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    ASSERT_FALSE(watch.seen.empty());
    EXPECT_EQ(-1, watch.pressedAt);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// A worker's report returns only once the dialog shows it; a report that
// cannot be shown (the dialog's thread does not run) gives way to Cancel.
TEST_F(ProgressDialogTest, AWorkerReportIsOnScreenWhenItReturns)
{
    g_pProgressDialog = new uiProgressBarDlg_c(nullptr);
    const HWND dialog = g_pProgressDialog->GetSafeHwnd();
    g_pProgressDialog->Show(true);
    const HWND bar = GetDlgItem(dialog, uiProgressBarDlg_c::kBarId);
    const HWND text = GetDlgItem(dialog, uiProgressBarDlg_c::kTextId);
    std::atomic<int> answered{-1};
    std::thread worker([&] { answered = DialogProgressCallback(57, L"Sampling"); });
    // Pumped only until the report returned: the controls show it already.
    ASSERT_TRUE(platform::PumpUntil([&] { return answered.load() >= 0; }, std::chrono::minutes(2)));
    worker.join();
    EXPECT_EQ(1, answered.load());
    EXPECT_EQ(57, SendMessageW(bar, PBM_GETPOS, 0, 0));
    EXPECT_EQ(L"Sampling", platform::GetWindowString(text));

    // This thread does not pump: the worker's report waits, and a Cancel set
    // meanwhile releases it.
    std::atomic<bool> returned{false};
    std::thread stuck([&] {
        DialogProgressCallback(80, L"");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_bCancelProgress = 1;
    stuck.join();
    EXPECT_TRUE(returned.load());
    g_bCancelProgress = 0;
    DestroyProgressDialog();
    EXPECT_FALSE(IsWindow(dialog));
}

TEST(ProgressDialogRunner, ASessionCancelsTheBuildFromTheDialog)
{
    const fs::path dir = TempDir("progress-session");
    {
        std::ofstream xyz(dir / "torus.xyz");
        for (const auto& p : TorusPoints(30000))
            xyz << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    }
    const fs::path script = dir / "cancel.kestora";
    std::ofstream(script) << "addin Talvex.so\n"
                          << "open torus.xyz\n"
                          << "select \"Point Cloud1\"\n"
                          << "command REMeshPrepWizard\n"
                          << "page next\npage next\npage next\npage next\n"
                          << "progress cancel-at 40\n"
                          << "page next\n"
                          << "page show\n"
                          << "page cancel\n"
                          << "features\n";
    const kestora_session::SessionRun run =
        kestora_session::PlayKestora(script, kestora_session::PlayOptions().WithoutErrors());
    const std::string& out = run.out;
    ASSERT_EQ(0, run.exitCode) << out;
    // The press is printed with the dialog's text and where its bar stood.
    std::smatch press;
    ASSERT_TRUE(std::regex_search(out, press, std::regex("progress: (.+) ([0-9]+)% -> Cancel\n"))) << out;
    EXPECT_NE(std::string::npos, press[1].str().find("mesh")) << out;
    const int percent = std::stoi(press[2].str());
    EXPECT_GE(percent, 40) << out;
    EXPECT_LT(percent, 100) << out;
    // Still on the sampling step afterwards, and the cloud is still a cloud.
    const std::string after = press.suffix().str();
    EXPECT_NE(std::string::npos, after.find("page: Sampling")) << out;
    EXPECT_NE(std::string::npos, after.find("Point Cloud1\t")) << out;
}

} // namespace

// A failure inside the build on the worker (memory, a library's exception,
// which the page takes for a build that gave no mesh, one of no known type)
// is told to the user and the cloud stays as it was; memory sends the user
// back to culling, where fewer points can be kept.
// Forward then builds the mesh.
TEST_F(ProgressDialogTest, AFailureInsideTheBuildIsToldAndTheCloudStays)
{
    RePointCloud* cloud = AddTorusCloud(20000);
    const std::string before = ScanBytes(*part, *host);
    ASSERT_TRUE(host->SelectFeature(cloud->GetName(), &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    for (const auto& fault :
         test_support::WorkerFaults(kIdsReconstructOutOfMemory, kIdsReconstructionFailed, kIdsUnexpectedFailure)) {
        SCOPED_TRACE(fault.name);
        ASSERT_TRUE(NextUntil(*host, [&] { return part->m_Pages.m_pMeshRelaxPage != nullptr; }));
        ASSERT_EQ(0, RelaxPage()->m_bSynchronous);
        const size_t told = host->Messages().size();
        {
            test_support::ArmedWorkerFault armed(fault.raise);
            host->PageNext(&error);
        }
        ASSERT_EQ(told + 1, host->Messages().size());
        EXPECT_EQ(ResString(fault.text), host->Messages().back().text);
        const bool memory = fault.text == kIdsReconstructOutOfMemory;
        EXPECT_EQ(memory, part->m_Pages.m_pCullDataPage != nullptr);
        EXPECT_EQ(!memory, part->m_Pages.m_pMeshRelaxPage != nullptr);
        EXPECT_EQ(nullptr, g_pProgressDialog);
        EXPECT_TRUE(::IsWindowEnabled(HostFrameWindow()));
        EXPECT_EQ(0, part->m_ScanModel.m_Model.GetNumOfMeshes());
        EXPECT_TRUE(before == ScanBytes(*part, *host)) << "the scan changed";
    }
    ASSERT_TRUE(NextUntil(*host, [&] { return part->m_Pages.m_pMeshRelaxPage != nullptr; }));
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}
