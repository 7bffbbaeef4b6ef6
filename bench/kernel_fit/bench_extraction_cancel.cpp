// Cancel during the extraction page's automatic run: the headless host opens
// the generated part (STL from make_part_mesh), takes the surface wizard's
// guided route to the extraction step and presses Auto while a second
// thread sets the add-in's cancel flag (what the progress dialog's Cancel
// does) DELAY milliseconds after the press.  Printed per delay: the whole
// press, the time from the flag to the press's return (the worker stopped,
// the page took its end and redrew: the figure to keep under 0.5 s), the
// results left (0 after a cancel) and the regions still free.  A last run
// without a cancel gives the run's full length.
//   extraction_cancel_bench PART.stl [DELAY_MS...]   (default 100 400 1000 2000)
// Exit status 3 when a cancel took longer than 0.5 s or left a result.
// Under load the figures include waiting for a core: give the load beside them.
#include "CancelAfter.h"
#include "SurfaceWizardHost.h"
#include "addin/Progress.h"
#include "addin/TalvexGlobals.h"
#include "features/TalvexServices.h"
#include "kestora/host.h"
#include "pages/uiPageManager.h"
#include "surface/uiASEWizardPage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
    double whole = 0;       // seconds from the press to its return
    double afterFlag = -1;  // seconds from the flag to the return; -1: the run ended first
    size_t results = 0;
    int freeRegions = 0;
    int outcome = -1;
};

uiASEWizardPage_c* Page()
{
    uiPagePart part;
    return Services().ActivePart(part) && part.pages ? OpenExtractionPage(part.pages) : nullptr;
}

Run PressAutoWithCancel(kestora::Host& host, int delayMs)
{
    Run run;
    g_bCancelProgress = 0;
    std::string error;
    bool pressed = false;
    const benchcancel::Timing t =
        benchcancel::CancelAfter(g_bCancelProgress, delayMs, [&] { pressed = host.PagePress(L"10621", &error); });
    if (!pressed)
        std::fprintf(stderr, "Auto: %s\n", error.c_str());
    run.whole = t.whole;
    run.afterFlag = t.afterFlag;
    if (uiASEWizardPage_c* page = Page()) {
        run.results = page->m_pSet ? page->m_pSet->Results().size() : 0;
        run.freeRegions = page->CountFreeRegions();
        run.outcome = page->m_nLastRunOutcome;
    }
    g_bCancelProgress = 0;
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: extraction_cancel_bench PART.stl [DELAY_MS...]\n");
        return 2;
    }
    const fs::path file = fs::absolute(argv[1]);
    const std::vector<int> delays = benchcancel::Delays(argc, argv, 2, {100, 400, 1000, 2000});
    const fs::path bin = OMBRIX_BIN_DIR;
    int status = 0;
    {
        kestora::Host host;
        std::string error;
        bool ok = OpenInSurfaceWizard(host, bin, file, &error);
        // Guided surfacing, no split, the decomposition applied, the extraction step.
        for (int i = 0; ok && i < 3; ++i)
            ok = host.PageNext(&error);
        ok = ok && host.PagePress(L"10705", &error) && host.PageNext(&error);
        if (!ok || !Page()) {
            std::fprintf(stderr, "to the extraction step: %s\n", error.c_str());
            return 1;
        }
        const int regions = Page()->CountFreeRegions();
        std::printf("regions: %d\n", regions);
        std::printf("%-10s %9s %14s %8s %6s\n", "delay_ms", "press_s", "flag_to_end_s", "results", "free");
        for (int delay : delays) {
            const Run r = PressAutoWithCancel(host, delay);
            // A flag raised after the page took the run's end (its results
            // listed) found nothing to stop.
            if (r.afterFlag < 0 || r.outcome == 0) {
                std::printf("%-10d %9.2f %14s %8zu %6d\n", delay, r.whole, "ended first", r.results, r.freeRegions);
                break;  // the regions are taken: no later run has anything to cancel
            }
            std::printf("%-10d %9.2f %14.3f %8zu %6d\n", delay, r.whole, r.afterFlag, r.results, r.freeRegions);
            if (r.afterFlag > 0.5 || r.results != 0 || r.freeRegions != regions)
                status = 3;
        }
        if (Page() && Page()->CountFreeRegions() == regions) {
            const Run full = PressAutoWithCancel(host, -1);
            std::printf("%-10s %9.2f %14s %8zu %6d\n", "none", full.whole, "-", full.results, full.freeRegions);
        }
        std::fflush(stdout);
        host.PageCancel(&error);
        while (host.DocumentCount() > 0 && host.Close(&error)) {
        }
    }
    g_pKestoraApp.Release();
    return status;
}
