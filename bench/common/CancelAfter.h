// Times a user action that a Cancel interrupts: a second thread raises the
// cancel flag (what the progress dialog's Cancel does) DELAY milliseconds
// after the action starts, unless the action has returned by then.  Gives
// the whole action, the time from the flag to the action's return and the
// process's CPU time (every thread) over that stretch.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <vector>

namespace benchcancel {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process (every thread), in seconds.
inline double ProcessCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Peak resident memory of the process, in MB.
inline double PeakResidentMB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The cancel delays (ms) given from argv[first] on, or `defaults` when none.
inline std::vector<int> Delays(int argc, char** argv, int first, std::vector<int> defaults)
{
    std::vector<int> delays;
    for (int i = first; i < argc; ++i)
        delays.push_back(std::atoi(argv[i]));
    return delays.empty() ? defaults : delays;
}

struct Timing {
    double whole = 0;         // seconds from the start to the action's return
    double afterFlag = -1;    // seconds from the flag to the return; -1: the action returned first
    double cpuAfterFlag = 0;  // CPU seconds of the process over the same stretch
};

// Runs `action` with `flag` raised after `delayMs` (never when negative).
template <class Flag, class Action>
Timing CancelAfter(Flag& flag, int delayMs, Action&& action)
{
    Timing t;
    std::mutex lock;
    std::condition_variable wake;
    bool returned = false;
    Clock::time_point flagAt{};
    double cpuAtFlag = 0;
    std::atomic<bool> flagged{false};
    const Clock::time_point start = Clock::now();
    std::thread canceller;
    if (delayMs >= 0)
        canceller = std::thread([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (wake.wait_until(hold, start + std::chrono::milliseconds(delayMs), [&] { return returned; }))
                return;
            flagAt = Clock::now();
            cpuAtFlag = ProcessCpu();
            flagged = true;
            flag = 1;
        });
    action();
    const Clock::time_point end = Clock::now();
    const double cpuAtEnd = ProcessCpu();
    {
        std::lock_guard<std::mutex> hold(lock);
        returned = true;
    }
    wake.notify_all();
    if (canceller.joinable())
        canceller.join();
    t.whole = std::chrono::duration<double>(end - start).count();
    if (flagged) {
        t.afterFlag = std::chrono::duration<double>(end - flagAt).count();
        t.cpuAfterFlag = cpuAtEnd - cpuAtFlag;
    }
    return t;
}

}  // namespace benchcancel
