// A whole process timed as the user meets it: wall time, CPU time (user +
// system of every thread of the process) and peak resident memory, for the
// bench programs that start `kestora` sessions or other programs.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ombrix_bench {

struct Figures {
    double wall = 0, cpu = 0, peakMB = 0;
    bool ok = false;  // the process ended with exit code 0
};

// Runs `args` (the program's path first) with its standard output in `out`
// and its errors dropped.
inline Figures RunProgram(const std::vector<std::string>& args, const std::filesystem::path& out = "/dev/null")
{
    Figures f;
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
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

#ifdef OMBRIX_BIN_DIR
// A `kestora` process playing `session`.
inline Figures RunSession(const std::filesystem::path& session)
{
    return RunProgram({std::string(OMBRIX_BIN_DIR) + "/kestora", "run", session.string()});
}

// The fastest (by wall time) of `runs` runs of a session; a failed run
// (which may end early) counts only when no run succeeded.
inline Figures BestOfRuns(const std::filesystem::path& session, int runs)
{
    Figures best;
    for (int run = 0; run < runs; ++run) {
        const Figures f = RunSession(session);
        if (run == 0 || (f.ok && !best.ok) || (f.ok == best.ok && f.wall < best.wall))
            best = f;
    }
    return best;
}
#endif

}  // namespace ombrix_bench
