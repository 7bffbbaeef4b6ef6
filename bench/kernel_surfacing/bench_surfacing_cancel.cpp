// Cancel during the automatic surfacing run: the headless host opens a
// closed scan (make_surfacing_meshes), takes the surface wizard's automatic
// route and presses Start while a second thread sets the add-in's cancel
// flag (what the progress dialog's Cancel does) DELAY milliseconds after the
// press.  The action ends when the page has taken the run's end (the worker
// joined, the run's meshes freed).  Printed per delay: the whole action, the
// time from the flag to its end (the figure to keep under 0.5 s), the
// process's CPU seconds over that stretch, the patches left (0 after a
// cancel) and whether the scan is as it was.  A last run without a cancel
// gives the run's full length; then min / median / max over the cancels, the
// process's peak resident memory and the load.
//   surfacing_cancel_bench SCAN.stl [DELAY_MS...]   (default 200 .. 3000)
// Exit status 3 when a cancel took longer than 0.5 s, left patches or
// changed the scan.  Under load the figures include waiting for a core.
#include "CancelAfter.h"
#include "SurfaceWizardHost.h"
#include "addin/Progress.h"
#include "addin/TalvexGlobals.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kestora/host.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageSlots.h"
#include "surface/uiAutoSurfacePage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
    double whole = 0;       // seconds from the press to the page taking the end
    double afterFlag = -1;  // seconds from the flag to then; -1: the run ended first
    double cpuAfterFlag = 0;
    size_t patches = 0;
    bool scanKept = true;
};

uiAutoSurfacePage_c* Page()
{
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages || !part.pages->m_pAutoSurfacePage)
        return nullptr;
    return static_cast<uiAutoSurfacePage_c*>(static_cast<uiBaseWizardPage_c*>(part.pages->m_pAutoSurfacePage));
}

// A digest of the scan's positions and corners: what a cancelled run leaves.
unsigned long long ScanDigest(ReMesh& m)
{
    unsigned long long h = 1469598103934665603ull;
    const auto mix = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const ReVertex& p = m.GetVertexAt(v);
        const float xyz[3] = {float(p[0]), float(p[1]), float(p[2])};
        mix(xyz, sizeof xyz);
    }
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        int c[3] = {0, 0, 0};
        m.GetFaceAt(f).GetThreeVerticesID(c[0], c[1], c[2]);
        mix(c, sizeof c);
    }
    return h;
}

Run StartWithCancel(kestora::Host& host, int delayMs, unsigned long long digest)
{
    Run run;
    g_bCancelProgress = 0;
    std::string error;
    bool pressed = false;
    const benchcancel::Timing t = benchcancel::CancelAfter(g_bCancelProgress, delayMs, [&] {
        pressed = host.PagePress(L"10357", &error);
        while (pressed && Page() && Page()->RunPending()) {
            host.PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        host.PumpMessages();
    });
    if (!pressed)
        std::fprintf(stderr, "Start: %s\n", error.c_str());
    run.whole = t.whole;
    run.afterFlag = t.afterFlag;
    run.cpuAfterFlag = t.cpuAfterFlag;
    if (uiAutoSurfacePage_c* page = Page()) {
        run.patches = page->m_vPatchSurfaces.size();
        if (ReMesh* scan = page->GetWorkingEntity())
            run.scanKept = ScanDigest(*scan) == digest;
    }
    g_bCancelProgress = 0;
    return run;
}

std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: surfacing_cancel_bench SCAN.stl [DELAY_MS...]\n");
        return 2;
    }
    const fs::path file = fs::absolute(argv[1]);
    const std::vector<int> delays = benchcancel::Delays(argc, argv, 2, {200, 500, 800, 1200, 1600, 2000, 2500, 3000});
    const fs::path bin = OMBRIX_BIN_DIR;
    int status = 0;
    std::printf("load at the start: %s\n", Load().c_str());
    {
        kestora::Host host;
        std::string error;
        bool ok = OpenInSurfaceWizard(host, bin, file, &error);
        // The automatic route.
        ok = ok && host.PageNext(&error) && host.PageSet(L"10254", L"1", &error) && host.PageNext(&error);
        if (!ok || !Page() || !Page()->GetWorkingEntity()) {
            std::fprintf(stderr, "to the automatic surfacing page: %s\n", error.c_str());
            return 1;
        }
        const unsigned long long digest = ScanDigest(*Page()->GetWorkingEntity());
        std::printf("faces: %d\n", Page()->GetWorkingEntity()->GetNumOfFaces());
        std::printf("%-10s %9s %14s %12s %8s %6s\n", "delay_ms", "action_s", "flag_to_end_s", "cpu_after_s", "patches",
                    "scan");
        std::fflush(stdout);
        std::vector<double> latencies, cpus;
        for (int delay : delays) {
            const Run r = StartWithCancel(host, delay, digest);
            if (r.afterFlag < 0) {
                std::printf("%-10d %9.2f %14s %12s %8zu %6s\n", delay, r.whole, "ended first", "-", r.patches,
                            r.scanKept ? "kept" : "CHANGED");
                break;  // the run is current: Start has nothing more to do
            }
            std::printf("%-10d %9.2f %14.3f %12.3f %8zu %6s\n", delay, r.whole, r.afterFlag, r.cpuAfterFlag, r.patches,
                        r.scanKept ? "kept" : "CHANGED");
            std::fflush(stdout);
            latencies.push_back(r.afterFlag);
            cpus.push_back(r.cpuAfterFlag);
            if (r.afterFlag > 0.5 || r.patches != 0 || !r.scanKept)
                status = 3;
        }
        if (Page() && Page()->m_vPatchSurfaces.empty()) {
            const Run full = StartWithCancel(host, -1, digest);
            std::printf("%-10s %9.2f %14s %12s %8zu %6s\n", "none", full.whole, "-", "-", full.patches,
                        full.scanKept ? "kept" : "CHANGED");
        }
        if (!latencies.empty()) {
            const auto summary = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                char s[96];
                std::snprintf(s, sizeof s, "min %.3f / median %.3f / max %.3f", v.front(), v[(v.size() - 1) / 2],
                              v.back());
                return std::string(s);
            };
            std::printf("flag to end s: %s over %zu cancels\n", summary(latencies).c_str(), latencies.size());
            std::printf("cpu after flag s: %s\n", summary(cpus).c_str());
        }
        std::printf("peak resident MB: %.0f\n", benchcancel::PeakResidentMB());
        std::fflush(stdout);
        host.PageCancel(&error);
        while (host.DocumentCount() > 0 && host.Close(&error)) {
        }
    }
    std::printf("load at the end: %s\n", Load().c_str());
    g_pKestoraApp.Release();
    return status;
}
