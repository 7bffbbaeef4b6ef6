// Re-decomposition on the decomposition page's slider release, timed as
// whole `kestora` processes on the generated part at about 250 000 faces
// (vertex noise 0.02, the mesh of the kernel bench's 250 000 run), beside
// CGAL region growing on the same mesh.
//
//   base    the part opened, SurfWizard, guided, an empty split, Next: the
//           page decomposes the whole mesh once
//   slider  the same, then K slider releases at alternating sensitivities,
//           each a new decomposition of the 250 000 faces
// One release costs (slider - base) / K; the median of R runs is given, with
// wall time, CPU time (user + system of the process) and peak resident
// memory of the slider session.  CGAL: kernel_decompose_bench's region
// growing run on the same mesh (its own process: wall, CPU and peak of the
// process, which also builds the mesh, and the detection's own time).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"

namespace fs = std::filesystem;
using ombrix_bench::Figures;
using ombrix_bench::RunProgram;
using ombrix_bench::RunSession;

namespace {

constexpr int kReleases = 6;
constexpr int kRuns = 5;
constexpr int kFaces = 250000;

// The first number after `"key": ` following the benchmark named `name` in
// Google benchmark's JSON output; -1 when absent.
double JsonField(const std::string& json, const std::string& name, const std::string& key)
{
    const auto at = json.find("\"name\": \"" + name + "\"");
    if (at == std::string::npos)
        return -1;
    const auto k = json.find("\"" + key + "\": ", at);
    return k == std::string::npos ? -1 : std::atof(json.c_str() + k + key.size() + 4);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("ombrix-decompose-page-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string benchDir = std::string(OMBRIX_BIN_DIR) + "/../bench";
    // The part's area is about 26 900 square units, two faces a square edge.
    const Figures made = RunProgram({benchDir + "/make_part_mesh", (dir / "part.stl").string(),
                                     std::to_string(std::sqrt(2.0 * 26900.0 / kFaces)), "0.02"},
                                    dir / "make.txt");
    if (!made.ok) {
        std::fprintf(stderr, "make_part_mesh failed\n");
        return 1;
    }
    std::ifstream madeText(dir / "make.txt");
    std::string line;
    std::getline(madeText, line);
    std::printf("mesh: %s\n", line.c_str());

    const std::string base = "addin " + std::string(OMBRIX_BIN_DIR) + "/Talvex.so\n"
                             "register " + std::string(OMBRIX_BIN_DIR) + "/TalvexListBox.so\n"
                             "register " + std::string(OMBRIX_BIN_DIR) + "/TalvexColorLabel.so\n"
                             "open part.stl\nselect Mesh1\ncommand SurfWizard\npage next\npage next\npage next\n";
    std::string slider = base;
    for (int k = 0; k < kReleases; ++k)
        slider += k % 2 ? "page set 10704 60\n" : "page set 10704 40\n";
    std::ofstream(dir / "base.kestora") << base << "page cancel\n";
    std::ofstream(dir / "slider.kestora") << slider << "page cancel\n";

    std::vector<double> wall, cpu;
    Figures last{};
    for (int run = 0; run < kRuns; ++run) {
        const Figures b = RunSession(dir / "base.kestora");
        const Figures s = RunSession(dir / "slider.kestora");
        if (!b.ok || !s.ok) {
            std::fprintf(stderr, "a session failed (base %d, slider %d)\n", b.ok, s.ok);
            return 1;
        }
        wall.push_back((s.wall - b.wall) / kReleases);
        cpu.push_back((s.cpu - b.cpu) / kReleases);
        last = s;
        std::printf("run %d: base %.2f s wall %.2f s CPU, slider session %.2f s wall %.2f s CPU %.0f MB peak\n", run,
                    b.wall, b.cpu, s.wall, s.cpu, s.peakMB);
    }
    std::printf("\nslider release at %d faces (median of %d runs, %d releases each):\n", kFaces, kRuns, kReleases);
    std::printf("  kestora  %.3f s wall  %.3f s CPU  per release; session peak %.0f MB\n", Median(wall), Median(cpu),
                last.peakMB);

    // CGAL region growing on the same mesh, in the kernel bench's own process.
    const fs::path json = dir / "cgal.json";
    const Figures cgal = RunProgram({benchDir + "/kernel_decompose_bench",
                                     "--benchmark_filter=BM_CgalRegionGrowing/250000|BM_DecomposeMesh/250000/0",
                                     "--benchmark_out=" + json.string(), "--benchmark_out_format=json"},
                                    dir / "cgal.txt");
    std::stringstream text;
    text << std::ifstream(json).rdbuf();
    const double cgalMs = JsonField(text.str(), "BM_CgalRegionGrowing/250000/iterations:2/process_time/real_time",
                                    "real_time");
    const double cgalCpu = JsonField(text.str(), "BM_CgalRegionGrowing/250000/iterations:2/process_time/real_time",
                                     "cpu_time");
    const double kernelMs = JsonField(text.str(), "BM_DecomposeMesh/250000/0/iterations:2/process_time/real_time",
                                      "real_time");
    if (!cgal.ok || cgalMs < 0) {
        std::fprintf(stderr, "kernel_decompose_bench gave no CGAL figure\n");
        return 1;
    }
    std::printf("  CGAL region growing  %.3f s wall  %.3f s CPU  (detection only; its process with the mesh "
                "built: %.2f s wall %.2f s CPU %.0f MB peak)\n",
                cgalMs / 1000, cgalCpu / 1000, cgal.wall, cgal.cpu, cgal.peakMB);
    if (kernelMs >= 0)
        std::printf("  kernel decomposition alone  %.3f s wall (same process)\n", kernelMs / 1000);
    std::printf("  target: at most 0.5 s per release: %s\n", Median(wall) <= 0.5 ? "met" : "NOT met");
    fs::remove_all(dir);
    return 0;
}
