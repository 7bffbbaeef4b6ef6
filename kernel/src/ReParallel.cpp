#include "kernel/ReParallel.h"

#include <bit>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/thread.h"

int ReUsableCores()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<std::uint64_t>(process));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// One run on the resident threads: part 0 on the calling thread (progress
// is reported from there), the others taken in turn by whichever thread
// comes first, so a run never waits for a worker that is slow to wake (or
// was never started).
struct Run {
    void (*call)(void*, int) = nullptr;
    void* context = nullptr;
    int parts = 0;
    std::atomic<int> next{1};
    int ended = 0;   // parts ended (under the pool's lock)
    int helpers = 0; // workers inside the run (under the pool's lock)

    // Takes and runs parts until none is left; returns how many it ran.
    int Work()
    {
        int done = 0;
        for (int t; (t = next.fetch_add(1, std::memory_order_relaxed)) < parts; ++done) call(context, t);
        return done;
    }
};

thread_local bool t_worker = false;  // a resident worker, or inside a run

class ResidentThreads {
public:
    bool Run(int parts, void (*call)(void*, int), void* context)
    {
        if (t_worker) return false;
        std::unique_lock<std::mutex> running(m_running, std::try_to_lock);
        if (!running.owns_lock()) return false;  // another thread's run: it makes its own threads
        ::Run run;
        run.call = call;
        run.context = context;
        run.parts = parts;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            Grow(parts - 1);
            m_run = &run;
            ++m_generation;
        }
        // As many workers as there are parts besides the caller's are woken.
        if (parts - 1 >= static_cast<int>(m_workers))
            m_wake.notify_all();
        else
            for (int i = 1; i < parts; ++i) m_wake.notify_one();
        t_worker = true;  // a run's own parts run their passes on threads of their own
        call(context, 0);
        const int done = 1 + run.Work();
        t_worker = false;
        std::unique_lock<std::mutex> hold(m_lock);
        run.ended += done;
        m_ended.wait(hold, [&] { return run.ended == parts && run.helpers == 0; });
        m_run = nullptr;
        return true;
    }

private:
    // Up to `count` workers (fewer when the system refuses a thread).
    void Grow(int count)
    {
        while (static_cast<int>(m_workers) < count) {
            try {
                // It takes part in runs published from now on, the one about
                // to be published included.
                std::thread(&ResidentThreads::Serve, this, m_generation).detach();
            } catch (...) {
                return;
            }
            ++m_workers;
        }
    }

    void Serve(std::uint64_t seen)
    {
        t_worker = true;
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_wake.wait(hold, [&] { return m_generation != seen; });
            seen = m_generation;
            ::Run* run = m_run;
            if (run == nullptr) continue;
            ++run->helpers;
            hold.unlock();
            const int done = run->Work();
            hold.lock();
            run->ended += done;
            --run->helpers;
            if (run->ended == run->parts && run->helpers == 0) m_ended.notify_all();
        }
    }

    std::mutex m_running;  // one run at a time
    std::mutex m_lock;
    std::condition_variable m_wake, m_ended;
    ::Run* m_run = nullptr;
    std::uint64_t m_generation = 0;
    unsigned m_workers = 0;
};

// Never destroyed: its workers wait for runs until the process ends.
ResidentThreads& Resident()
{
    static ResidentThreads* threads = new ResidentThreads;
    return *threads;
}

}  // namespace

bool ReRunOnResidentThreads(int parts, void (*call)(void*, int), void* context)
{
    if (parts <= 1) return false;
    return Resident().Run(parts, call, context);
}
