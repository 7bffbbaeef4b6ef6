// Blocks of independent work over threads, with the progress asked on the
// calling thread only (hosts show progress from their own thread).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

#include "kernel/ReParallel.h"
#include "kernel/ReProgress.h"

namespace ReFitCore {

// Runs fn(b) for every block b < blocks on `threads` threads, each taking the
// next block as it comes free.  The calling thread asks progress after each
// of its blocks with the share of blocks done (from..to percent); once it
// is stopped no further block starts and the call returns false.
template <class Fn>
bool RunBlocks(int threads, std::size_t blocks, Fn&& fn, const ReProgress& progress = ReProgress(), int from = 0,
               int to = 100)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    const int parts = static_cast<int>(std::min<std::size_t>(std::size_t(std::max(threads, 1)), std::max<std::size_t>(blocks, 1)));
    ReRunParts(parts, [&](int t) {
        for (std::size_t b = next.fetch_add(1); b < blocks && !stop.load(std::memory_order_relaxed); b = next.fetch_add(1)) {
            fn(b);
            const std::size_t d = done.fetch_add(1) + 1;
            if (t == 0 &&
                !progress.Report(from + static_cast<int>((to - from) * static_cast<double>(d) / static_cast<double>(blocks))))
                stop.store(true);
        }
    });
    return !stop.load();
}

}  // namespace ReFitCore
