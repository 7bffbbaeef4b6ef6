// Cancel during File > Open: the headless host opens FILE through the
// add-in while a second thread sets the add-in's cancel flag (what the
// progress dialog's Cancel does) DELAY milliseconds after the open began.
// Printed per delay: the whole open, the time from the flag to the open's
// return (the figure to keep small) and the features left in the tree.  A
// first run without a cancel gives the open's full length.
//   import_cancel_bench FILE [DELAY_MS...]      (default delays 200 1000 3000)
// Scan projects need the scanning application's servers: they are
// registered as `kestora`'s "lumaview install" does.
#include "addin/Progress.h"
#include "addin/TalvexGlobals.h"
#include "kestora/host.h"

#include <platform/dll.h>
#include <platform/registry.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool RegisterScanningApplication(const fs::path& bin)
{
    HMODULE servers = LoadLibraryW((bin / "LumaviewServers.so").wstring().c_str());
    auto reg = servers ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(servers, "DllRegisterServer")) : nullptr;
    const bool ok = reg && SUCCEEDED(reg());
    if (servers)
        FreeLibrary(servers);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Drumlin\\Lumaview\\General", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring folder = bin.wstring();
    RegSetValueExW(key, L"RootPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return ok;
}

struct Run {
    double whole = 0;       // seconds from the open's start to its return
    double afterFlag = -1;  // seconds from the flag to the return; -1: the open ended first
    int features = 0;
    bool opened = false;
};

Run OpenWithCancel(kestora::Host& host, const fs::path& file, int delayMs)
{
    Run run;
    g_bCancelProgress = 0;
    std::mutex lock;
    std::condition_variable wake;
    bool returned = false;
    Clock::time_point flagAt{};
    std::atomic<bool> flagged{false};
    const Clock::time_point start = Clock::now();
    std::thread canceller;
    if (delayMs >= 0)
        canceller = std::thread([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (wake.wait_until(hold, start + std::chrono::milliseconds(delayMs), [&] { return returned; }))
                return;
            flagAt = Clock::now();
            flagged = true;
            g_bCancelProgress = 1;
        });
    std::string error;
    run.opened = host.OpenThroughAddin(file, &error);
    const Clock::time_point end = Clock::now();
    {
        std::lock_guard<std::mutex> hold(lock);
        returned = true;
    }
    wake.notify_all();
    if (canceller.joinable())
        canceller.join();
    run.whole = std::chrono::duration<double>(end - start).count();
    if (flagged)
        run.afterFlag = std::chrono::duration<double>(end - flagAt).count();
    run.features = host.AddinFeatureCount();
    while (host.DocumentCount() > 0 && host.Close(&error)) {
    }
    g_bCancelProgress = 0;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_cancel_bench FILE [DELAY_MS...]\n");
        return 2;
    }
    const fs::path file = fs::absolute(argv[1]);
    std::vector<int> delays;
    for (int i = 2; i < argc; ++i)
        delays.push_back(std::atoi(argv[i]));
    if (delays.empty())
        delays = {200, 1000, 3000};
    const fs::path bin = OMBRIX_BIN_DIR;
    RegisterScanningApplication(bin);
    int status = 0;
    {
        kestora::Host host;
        std::string error;
        if (!host.RegisterAddinLibrary(bin / "Talvex.so", &error) || !host.ConnectRegisteredAddins(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const Run full = OpenWithCancel(host, file, -1);
        std::printf("%-10s %9s %14s %9s\n", "delay_ms", "open_s", "flag_to_end_s", "features");
        std::printf("%-10s %9.2f %14s %9d\n", "none", full.whole, "-", full.features);
        for (int delay : delays) {
            const Run r = OpenWithCancel(host, file, delay);
            if (r.afterFlag < 0)
                std::printf("%-10d %9.2f %14s %9d\n", delay, r.whole, "ended first", r.features);
            else
                std::printf("%-10d %9.2f %14.3f %9d\n", delay, r.whole, r.afterFlag, r.features);
            if (r.afterFlag > 0.5)
                status = 3;
        }
        std::fflush(stdout);
    }
    g_pKestoraApp.Release();
    return status;
}
