// Drawing a 1 M-triangle mesh while the view moves, timed as whole
// `kestora` processes: each session opens the mesh (a binary STL sphere)
// into a part and shows it from the front in the host's 640 x 480 view,
// fitted so that it fills the view's height, then
//   frames  redraws the unchanged view K times (full frames)
//   move    turns the view with the middle button held through K moves
//           (K frames drawn from the lighter copy; the first move makes
//           the copy), then lets go (one full frame)
//   once    one move and the release: the copy's making and one full frame
// The cost of a frame is (session - base) / K.  Wall, CPU (user + system
// of the process) and peak resident memory for each session, each the
// best of three runs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ViewBenchSessions.h"

namespace fs = std::filesystem;
using viewbench::Figures;
using viewbench::BestOfRuns;
using viewbench::WriteSphereStl;

namespace {

constexpr int kRepeats = 150;
constexpr int kRuns = 3;  // each session's best of three runs

}  // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("ombrix-move-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSphereStl(dir / "sphere.stl", 1000000);
    const std::string base = "addin " + std::string(OMBRIX_BIN_DIR) + "/Talvex.so\nopen sphere.stl\n"
                             "view front\nfit\n";
    std::string frames;
    for (int k = 0; k < kRepeats; ++k)
        frames += "display shaded\n";
    // One mouse move every four pixels: K moves over 4K pixels.
    const std::string move = "navigate rotate 100 240 " + std::to_string(100 + 4 * kRepeats) + " 240 hold\nnavigate release\n";
    const std::string first = "navigate rotate 100 240 104 240 hold\nnavigate release\n";
    struct Session {
        const char* name;
        std::string steps;
    } sessions[] = {{"base", ""}, {"frames", frames}, {"move", move}, {"once", first}};
    std::vector<Figures> figures;
    std::printf("%-8s %9s %9s %9s\n", "session", "wall_s", "cpu_s", "peak_MB");
    for (const Session& s : sessions) {
        const fs::path file = dir / (std::string(s.name) + ".kestora");
        std::ofstream(file) << base << s.steps;
        figures.push_back(BestOfRuns(file, kRuns));
        const Figures& f = figures.back();
        std::printf("%-8s %9.3f %9.3f %9.1f%s\n", s.name, f.wall, f.cpu, f.peakMB, f.ok ? "" : "  (failed)");
    }
    const double full = (figures[1].wall - figures[0].wall) / kRepeats;
    const double fullCpu = (figures[1].cpu - figures[0].cpu) / kRepeats;
    const double once = figures[3].wall - figures[0].wall;  // copy made, one light and one full frame
    // The K light frames: the move session less the copy's making and the
    // release's full frame (both in `once`, with one light frame).
    const double light = (figures[2].wall - figures[0].wall - once) / (kRepeats - 1);
    const double lightCpu = (figures[2].cpu - figures[3].cpu) / (kRepeats - 1);
    std::printf("\nfull frame:  %.1f ms wall, %.1f ms cpu\n", full * 1000, fullCpu * 1000);
    std::printf("light frame: %.1f ms wall, %.1f ms cpu (%.2f of a full frame)\n", light * 1000, lightCpu * 1000,
                light / full);
    std::printf("first move (copy made, one light frame, one full frame): %.1f ms wall\n", once * 1000);
    std::printf("peak memory: %.1f MB still, %.1f MB with the copy\n", figures[1].peakMB, figures[2].peakMB);
    fs::remove_all(dir);
    return 0;
}
