// Picking on a 1.2 M-triangle mesh and a 1 M-point cloud, timed as whole
// `kestora` processes: each session opens the data (a binary STL sphere, an
// "x y z" sphere cloud) into a part, shows it from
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
//   hover-all, click-all   a mouse move, and a click, with every kind of
//           entity and element pickable (pick-filter all)
// The cloud runs base, frames, hover-all and click-all the same way, its
// frame the yardstick of its actions.
// Wall, CPU (user + system of the process) and peak resident memory are
// given for each session, each the best of three runs.
#include <unistd.h>

#include <cmath>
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

namespace {

struct Session {
    const char* name;
    std::string steps;
};

// Plays each session of a group (the first the base, the second the
// frames); prints every session's figures and each action's cost in frames.
void RunGroup(const fs::path& dir, const char* label, const std::string& base, const std::vector<Session>& sessions)
{
    std::vector<Figures> figures;
    std::printf("\n%s\n%-10s %9s %9s %9s\n", label, "session", "wall_s", "cpu_s", "peak_MB");
    for (const Session& s : sessions) {
        const fs::path file = dir / (std::string(label).substr(0, 5) + "-" + s.name + ".kestora");
        std::ofstream(file) << base << s.steps << "selection\n";
        figures.push_back(BestOfRuns(file, kRuns));
        const Figures& f = figures.back();
        std::printf("%-10s %9.3f %9.3f %9.1f%s\n", s.name, f.wall, f.cpu, f.peakMB, f.ok ? "" : "  (failed)");
    }
    const double frame = (figures[1].wall - figures[0].wall) / kRepeats;
    const double frameCpu = (figures[1].cpu - figures[0].cpu) / kRepeats;
    std::printf("one shaded frame: %.1f ms wall, %.1f ms cpu\n", frame * 1000, frameCpu * 1000);
    for (std::size_t i = 2; i < sessions.size(); ++i) {
        const double action = (figures[i].wall - figures[0].wall) / kRepeats;
        const double cpu = (figures[i].cpu - figures[0].cpu) / kRepeats;
        std::printf("%-9s action %.1f ms wall (%.2f frames), %.1f ms cpu\n", sessions[i].name, action * 1000,
                    action / frame, cpu * 1000);
    }
}

// About n points on a sphere of radius 100 (a Fibonacci lattice), as "x y z" lines.
void WriteSphereCloud(const fs::path& path, long n)
{
    std::ofstream out(path);
    const double golden = std::acos(-1.0) * (3 - std::sqrt(5.0));
    char line[96];
    for (long i = 0; i < n; ++i) {
        const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z), a = golden * i;
        const int len = std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", 100 * r * std::cos(a),
                                      100 * r * std::sin(a), 100 * z);
        out.write(line, len);
    }
    std::printf("cloud: %ld points\n", n);
}

}  // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("ombrix-pick-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSphereStl(dir / "sphere.stl", 1200000);
    WriteSphereCloud(dir / "cloud.xyz", 1000000);
    const std::string addin = "addin " + std::string(OMBRIX_BIN_DIR) + "/Talvex.so\n";
    const std::string base = addin + "open sphere.stl\nview front\nfit\n";
    // Fitted, the sphere (0.2 m across, read as millimetres) fills the
    // view's height; the actions are placed in window pixels around the
    // view's centre.
    std::string frames, hover, rect, lasso = "tool freehand\n", front = "pick-filter visible\n", point;
    std::string hoverAll = "pick-filter all\n", clickAll = "pick-filter all\n";
    for (int k = 0; k < kRepeats; ++k) {
        frames += "display shaded\n";
        hover += k % 2 ? "move 300 220\n" : "move 340 260\n";
        rect += "drag 64 0 320 479\n";
        front += "drag 64 0 320 479\n";
        point += k % 2 ? "call QueryScanPoint 300 220\n" : "call QueryScanPoint 340 260\n";
        hoverAll += k % 2 ? "move 300 220\n" : "move 340 260\n";
        clickAll += k % 2 ? "click 300 220\n" : "click 340 260\n";
        lasso += "stroke";
        for (int i = 0; i < 200; ++i) {
            const double a = 2 * std::acos(-1.0) * i / 200;
            lasso += " " + std::to_string(static_cast<int>(200 + 130 * std::cos(a))) + " " +
                     std::to_string(static_cast<int>(240 + 230 * std::sin(a)));
        }
        lasso += "\n";
    }
    RunGroup(dir, "mesh (1.2 M triangles)", base,
             {{"base", ""}, {"frames", frames}, {"hover", hover}, {"rect", rect}, {"lasso", lasso},
              {"front", front}, {"point", point}, {"hover-all", hoverAll}, {"click-all", clickAll}});
    RunGroup(dir, "cloud (1 M points)", addin + "open cloud.xyz\nview front\nfit\n",
             {{"base", ""}, {"frames", frames}, {"hover-all", hoverAll}, {"click-all", clickAll}});
    fs::remove_all(dir);
    return 0;
}
