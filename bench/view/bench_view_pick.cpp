// Picking on a 1 M-triangle mesh, timed as whole `kestora` processes: each
// session opens the mesh (a binary STL sphere) into a part, shows it from
// the front in the host's 640 x 480 view and then repeats one user action
// K times.  The cost of one action is (session - base session) / K; the
// yardstick is one shaded frame of the same mesh, measured in the same run
// as K redraws of the unchanged view:
//   hover   a mouse move over the mesh (a repaint with the hover pick)
//   rect    a rectangle drag over about half the faces (one repaint with
//           the region selection)
//   lasso   a freehand outline of 200 points around the sphere's left half
//   front   the rectangle with the visible-only rule (faces behind the
//           sphere's front are left out)
//   point   the broker's scan point under a window position (a macro's
//           QueryScanPoint call)
// Wall, CPU (user + system of the process) and peak resident memory are
// given for each session, each the best of three runs.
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

constexpr int kRepeats = 60;
constexpr int kRuns = 3;  // each session's best of three runs

}  // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("ombrix-pick-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSphereStl(dir / "sphere.stl", 1000000);
    const std::string base = "addin " + std::string(OMBRIX_BIN_DIR) + "/Talvex.so\nopen sphere.stl\n"
                             "view front\nfit\n";
    // Fitted, the sphere (0.2 m across, read as millimetres) fills the
    // view's height; the actions are placed in window pixels around the
    // view's centre.
    std::string frames, hover, rect, lasso = "tool freehand\n", front = "pick-filter visible\n", point;
    for (int k = 0; k < kRepeats; ++k) {
        frames += "display shaded\n";
        hover += k % 2 ? "move 300 220\n" : "move 340 260\n";
        rect += "drag 64 0 320 479\n";
        front += "drag 64 0 320 479\n";
        point += k % 2 ? "call QueryScanPoint 300 220\n" : "call QueryScanPoint 340 260\n";
        lasso += "stroke";
        for (int i = 0; i < 200; ++i) {
            const double a = 2 * std::acos(-1.0) * i / 200;
            lasso += " " + std::to_string(static_cast<int>(200 + 130 * std::cos(a))) + " " +
                     std::to_string(static_cast<int>(240 + 230 * std::sin(a)));
        }
        lasso += "\n";
    }
    struct Session {
        const char* name;
        std::string steps;
    } sessions[] = {{"base", ""},         {"frames", frames}, {"hover", hover}, {"rect", rect},
                    {"lasso", lasso},     {"front", front},   {"point", point}};
    std::vector<Figures> figures;
    std::printf("%-8s %9s %9s %9s\n", "session", "wall_s", "cpu_s", "peak_MB");
    for (const Session& s : sessions) {
        const fs::path file = dir / (std::string(s.name) + ".kestora");
        std::ofstream(file) << base << s.steps << "selection\n";
        figures.push_back(BestOfRuns(file, kRuns));
        const Figures& f = figures.back();
        std::printf("%-8s %9.3f %9.3f %9.1f%s\n", s.name, f.wall, f.cpu, f.peakMB, f.ok ? "" : "  (failed)");
    }
    const double frame = (figures[1].wall - figures[0].wall) / kRepeats;
    const double frameCpu = (figures[1].cpu - figures[0].cpu) / kRepeats;
    std::printf("\none shaded frame: %.1f ms wall, %.1f ms cpu\n", frame * 1000, frameCpu * 1000);
    for (int i = 2; i < static_cast<int>(std::size(sessions)); ++i) {
        const double action = (figures[i].wall - figures[0].wall) / kRepeats;
        const double cpu = (figures[i].cpu - figures[0].cpu) / kRepeats;
        std::printf("%-6s action %.1f ms wall (%.2f frames), %.1f ms cpu\n", sessions[i].name, action * 1000,
                    action / frame, cpu * 1000);
    }
    fs::remove_all(dir);
    return 0;
}
