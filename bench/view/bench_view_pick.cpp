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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRepeats = 60;
constexpr int kRuns = 3;  // each session's best of three runs

// A UV sphere of about `triangles` triangles, radius 100, as binary STL.
void WriteSphereStl(const fs::path& path, long triangles)
{
    const int stacks = static_cast<int>(std::sqrt(triangles / 4.0)), slices = 2 * stacks;
    const double pi = std::acos(-1.0);
    auto at = [&](int i, int j) {
        const double phi = pi * i / stacks, theta = 2 * pi * j / slices;
        return std::array<float, 3>{static_cast<float>(100 * std::sin(phi) * std::cos(theta)),
                                    static_cast<float>(100 * std::sin(phi) * std::sin(theta)),
                                    static_cast<float>(100 * std::cos(phi))};
    };
    std::vector<std::array<std::array<float, 3>, 3>> faces;
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            if (i > 0)
                faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            if (i + 1 < stacks)
                faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    std::ofstream out(path, std::ios::binary);
    char header[80] = "sphere";
    out.write(header, 80);
    const std::uint32_t n = static_cast<std::uint32_t>(faces.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& f : faces) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (const auto& v : f)
            out.write(reinterpret_cast<const char*>(v.data()), 12);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    std::printf("mesh: %u triangles\n", n);
}

struct Figures {
    double wall = 0, cpu = 0, peakMB = 0;
    bool ok = false;
};

Figures RunSession(const fs::path& session)
{
    Figures f;
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string program = std::string(OMBRIX_BIN_DIR) + "/kestora";
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        execl(program.c_str(), program.c_str(), "run", session.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    f.peakMB = u.ru_maxrss / 1024.0;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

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
        Figures best;
        for (int run = 0; run < kRuns; ++run) {
            const Figures f = RunSession(file);
            if (run == 0 || f.wall < best.wall)
                best = f;
        }
        figures.push_back(best);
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
