// Cancel during File > Open: the headless host opens FILE through the
// add-in while a second thread sets the add-in's cancel flag (what the
// progress dialog's Cancel does) DELAY milliseconds after the open began.
// Printed per delay: the whole open, the time from the flag to the open's
// return (the figure to keep small), the process's CPU time (all threads)
// over that stretch and the features left in the tree.  A first run
// without a cancel gives the open's full length; at the end the smallest,
// median and largest times from the flag, and the process's peak memory.
//   import_cancel_bench FILE [DELAY_MS...]      (default delays 200 1000 3000)
//   import_cancel_bench FILE --spread N [FROM]  N delays spread evenly over
//                                               the open's length from FROM
//                                               (a fraction, default 0)
// Scan projects need the scanning application's servers: they are
// registered as `kestora`'s "lumaview install" does.
#include "CancelAfter.h"
#include "addin/Progress.h"
#include "addin/TalvexGlobals.h"
#include "kestora/host.h"

#include <platform/dll.h>
#include <platform/registry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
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
    double cpuAfterFlag = 0;  // CPU seconds of the process over the same stretch
    int features = 0;
    bool opened = false;
};

Run OpenWithCancel(kestora::Host& host, const fs::path& file, int delayMs)
{
    Run run;
    g_bCancelProgress = 0;
    std::string error;
    const benchcancel::Timing t = benchcancel::CancelAfter(g_bCancelProgress, delayMs,
                                                           [&] { run.opened = host.OpenThroughAddin(file, &error); });
    run.whole = t.whole;
    run.afterFlag = t.afterFlag;
    run.cpuAfterFlag = t.cpuAfterFlag;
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
    int spread = 0;
    double spreadFrom = 0;
    if (argc > 3 && std::string(argv[2]) == "--spread") {
        spread = std::max(1, std::atoi(argv[3]));
        spreadFrom = argc > 4 ? std::clamp(std::atof(argv[4]), 0.0, 1.0) : 0.0;
    } else {
        delays = benchcancel::Delays(argc, argv, 2, {200, 1000, 3000});
    }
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
        // The uncancelled open names its stages (each progress bar's title)
        // and when each began, to place the cancels.
        const Clock::time_point fullStart = Clock::now();
        std::vector<std::pair<double, std::string>> stages;
        host.SetProgressListener([&](const kestora::ProgressEvent& e) {
            if (e.kind == kestora::ProgressEvent::Started)
                stages.emplace_back(std::chrono::duration<double>(Clock::now() - fullStart).count(),
                                    std::string(e.title.begin(), e.title.end()));
        });
        const Run full = OpenWithCancel(host, file, -1);
        host.SetProgressListener({});
        for (const auto& [at, title] : stages)
            std::printf("stage at %7.2f s: %s\n", at, title.c_str());
        for (int k = 0; k < spread; ++k)
            delays.push_back(int(1000 * full.whole * (spreadFrom + (1 - spreadFrom) * (k + 0.5) / spread)));
        std::printf("%-10s %9s %14s %12s %9s\n", "delay_ms", "open_s", "flag_to_end_s", "cpu_after_s", "features");
        std::printf("%-10s %9.2f %14s %12s %9d\n", "none", full.whole, "-", "-", full.features);
        std::vector<double> latencies;
        for (int delay : delays) {
            const Run r = OpenWithCancel(host, file, delay);
            if (r.afterFlag < 0) {
                std::printf("%-10d %9.2f %14s %12s %9d\n", delay, r.whole, "ended first", "-", r.features);
            } else {
                std::printf("%-10d %9.2f %14.3f %12.3f %9d\n", delay, r.whole, r.afterFlag, r.cpuAfterFlag,
                            r.features);
                latencies.push_back(r.afterFlag);
            }
            if (r.afterFlag > 0.5)
                status = 3;
        }
        if (!latencies.empty()) {
            std::sort(latencies.begin(), latencies.end());
            std::printf("flag to end over %zu cancels: min %.3f s, median %.3f s, max %.3f s\n", latencies.size(),
                        latencies.front(), latencies[latencies.size() / 2], latencies.back());
        }
        std::printf("peak memory %.0f MB\n", benchcancel::PeakResidentMB());
        std::fflush(stdout);
    }
    g_pKestoraApp.Release();
    return status;
}
