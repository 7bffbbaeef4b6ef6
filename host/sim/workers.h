// Work shared out over a few threads: the part file's pieces and the
// shapes' per-face measures.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace kestora {

// The processors the process may run on (its affinity mask), at least one.
inline unsigned UsableCores()
{
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// `wanted` threads, or one a usable core (at most 16) when it is 0; never
// more than there are items, never fewer than one.
inline int ThreadsFor(int wanted, std::size_t items)
{
  const std::size_t threads = wanted > 0 ? static_cast<std::size_t>(wanted) : std::min(UsableCores(), 16u);
  return static_cast<int>(std::max<std::size_t>(1, std::min(threads, items)));
}

// Runs fn(thread, item) for item = 0 .. items - 1 on `threads` threads, the
// calling thread being thread 0; each thread takes the next item as it comes
// free.  A thread that cannot be started leaves its share to the others; the
// first exception is rethrown once every thread has ended.
template <class Fn>
void ForEachItem(int threads, std::size_t items, Fn&& fn)
{
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  auto run = [&](int t) {
    try {
      for (std::size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1))
        fn(t, i);
    } catch (...) {
      errors[static_cast<std::size_t>(t)] = std::current_exception();
      next.store(items);  // the others stop at their next item
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
  for (int t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(run, t);
    } catch (...) {  // no thread, or no memory for its state: the others share its items
      break;
    }
  }
  run(0);
  for (std::thread& w : workers)
    w.join();
  for (const std::exception_ptr& e : errors)
    if (e)
      std::rethrow_exception(e);
}

}  // namespace kestora
