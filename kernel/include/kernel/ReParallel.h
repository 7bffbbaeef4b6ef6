// Splitting work over threads: the one runner every threaded pass of the
// kernel and the readers uses.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

// The thread count OMBRIX_THREADS asks for, 0 when unset.  Only the
// ThreadSanitizer build reads it: there it sends every sized pass through
// that many threads, small test inputs included, so that the sanitizer sees
// each pass run in parallel (or, with 1, proves a pass alone).
inline int ReForcedThreads()
{
#ifdef OMBRIX_TSAN_THREADS
    static const int forced = [] {
        const char* value = std::getenv("OMBRIX_THREADS");
        return value ? std::clamp(std::atoi(value), 0, 64) : 0;
    }();
    return forced;
#else
    return 0;
#endif
}

// The processors this process may run on now (its affinity, as `taskset`
// or a container's CPU set leaves it), at least 1: every "one thread per
// core" count of the kernel and the readers starts from it.  Read afresh on
// each call, so a mask changed while running is followed.
int ReUsableCores();

// Threads worth using for n items: one below minItems, else one per usable
// core, at most maxThreads (passes over large arrays are bound by memory
// traffic well before sixteen).
inline int ReThreadsFor(std::int64_t n, int maxThreads = 16, std::int64_t minItems = 200000)
{
    if (const int forced = ReForcedThreads()) return static_cast<int>(std::clamp<std::int64_t>(n, 1, forced));
    if (n < minItems) return 1;
    return std::clamp(ReUsableCores(), 1, std::max(maxThreads, 1));
}

// Threads worth using for `items` units of work when each thread should get
// at least `perThread` of them: 1 for small work, else up to the usable
// cores, at most eight.
inline int ReThreadsForItems(std::size_t items, std::size_t perThread)
{
    if (const int forced = ReForcedThreads()) return static_cast<int>(std::clamp<std::size_t>(items, 1, std::size_t(forced)));
    const std::size_t wanted = items / std::max<std::size_t>(perThread, 1);
    if (wanted <= 1) return 1;
    return static_cast<int>(std::min<std::size_t>(wanted, std::size_t(std::clamp(ReUsableCores(), 1, 8))));
}

// Runs call(context, t) for t = 0 .. parts - 1 on the calling thread and
// the process's resident worker threads (started once, then woken for each
// run), returning when every part has ended; call must not throw.  False,
// with nothing run, while the workers serve another run (or this is one of
// them): the caller then starts threads of its own.
bool ReRunOnResidentThreads(int parts, void (*call)(void* context, int part), void* context);

// Runs fn(t) for t = 0 .. parts - 1 on several threads and returns when all
// are done: on the resident worker threads, or else part 0 on the calling
// thread and the others on threads of their own.  A part whose thread cannot
// be started runs on the calling thread; the first exception of any part is
// rethrown once every part has ended.
template <class Fn>
void ReRunParts(int parts, Fn&& fn)
{
    if (parts <= 1) {
        fn(0);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    const auto run = [&fn, &errors](int t) {
        try {
            fn(t);
        } catch (...) {
            errors[static_cast<std::size_t>(t)] = std::current_exception();
        }
    };
    using Run = decltype(run);
    if (ReRunOnResidentThreads(parts, [](void* r, int t) { (*static_cast<const Run*>(r))(t); },
                               const_cast<void*>(static_cast<const void*>(&run)))) {
        for (const std::exception_ptr& e : errors)
            if (e) std::rethrow_exception(e);
        return;
    }
    std::vector<std::thread> workers;
    std::vector<int> unstarted;
    workers.reserve(static_cast<std::size_t>(parts) - 1);
    unstarted.reserve(static_cast<std::size_t>(parts) - 1);
    for (int t = 1; t < parts; ++t) {
        try {
            workers.emplace_back(run, t);
        } catch (...) {  // no thread to be had, or no memory for its state
            unstarted.push_back(t);
        }
    }
    run(0);
    for (int t : unstarted) run(t);
    for (std::thread& w : workers) w.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

// Items [first, second) of part t when n items are split into `parts`
// nearly equal contiguous ranges.
inline std::pair<std::size_t, std::size_t> RePartRange(std::size_t n, int parts, int t)
{
    return {n * static_cast<std::size_t>(t) / static_cast<std::size_t>(parts),
            n * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(parts)};
}

// Runs fn(part, from, to) on `parts` parts, part t over the items
// [from, to) = RePartRange(n, parts, t).
template <class Fn>
void ReRunRanges(int parts, std::size_t n, Fn&& fn)
{
    ReRunParts(parts, [&](int part) {
        const auto [from, to] = RePartRange(n, parts, part);
        fn(part, from, to);
    });
}

// Runs fn(piece) for piece = 0 .. pieces - 1 on `threads` threads, each
// thread taking the next piece as it comes free (pieces of uneven cost stay
// balanced).
template <class Fn>
void ReForEachPiece(int threads, std::size_t pieces, Fn&& fn)
{
    std::atomic<std::size_t> next{0};
    const int parts = static_cast<int>(std::min<std::size_t>(std::size_t(std::max(threads, 1)), std::max<std::size_t>(pieces, 1)));
    ReRunParts(parts, [&](int) {
        for (std::size_t p = next.fetch_add(1, std::memory_order_relaxed); p < pieces;
             p = next.fetch_add(1, std::memory_order_relaxed))
            fn(p);
    });
}
