// What the view benches share: a generated sphere mesh, and a whole
// `kestora` process timed with its CPU time and peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace viewbench {

namespace fs = std::filesystem;

// A UV sphere of about `triangles` triangles, radius 100, as binary STL.
inline void WriteSphereStl(const fs::path& path, long triangles)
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

inline Figures RunSession(const fs::path& session)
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

// The fastest (by wall time) of `runs` runs of a session; a failed run
// (which may end early) counts only when no run succeeded.
inline Figures BestOfRuns(const fs::path& session, int runs)
{
    Figures best;
    for (int run = 0; run < runs; ++run) {
        const Figures f = RunSession(session);
        if (run == 0 || (f.ok && !best.ok) || (f.ok == best.ok && f.wall < best.wall))
            best = f;
    }
    return best;
}

}  // namespace viewbench
