/*
 * Checks Windows-style threads, critical sections and the processor affinity mask of
 * platform/thread.h. Thread procedures get their data as a bare pointer to an object on the test's
 * stack, so the threads have to end before that object goes away. The affinity test starts no
 * thread; it narrows the real affinity for a moment and restores it.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <vector>

#include "platform/thread.h"

namespace {

struct Worker {
  std::atomic<int> runs{0};
  std::atomic<bool> go{false};  // the worker waits for this before it ends
  // Plain, because it is set before the thread is created and not changed afterwards.
  DWORD result = 0;
};

DWORD WorkerProc(LPVOID parameter)
{
  auto* w = static_cast<Worker*>(parameter);
  ++w->runs;
  while (!w->go.load())
    Sleep(1);
  return w->result;
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResumeAndReportsItsExitCode)
{
  Worker w;
  w.result = 7;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WorkerProc, &w, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);

  // The 50 ms give a thread that wrongly started time to show itself in runs.
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_EQ(w.runs.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // ResumeThread returns the suspend count before the call: 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  // Running but held back: still active.
  while (w.runs.load() == 0)
    Sleep(1);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 259u);

  w.go = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(w.runs.load(), 1);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(CloseHandle(thread));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
}

struct Shared {
  CRITICAL_SECTION section;
  long plain = 0;
};

DWORD Hammer(LPVOID parameter)
{
  auto* s = static_cast<Shared*>(parameter);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&s->section);
    EnterCriticalSection(&s->section);  // re-entrant
    ++s->plain;
    // Other threads can enter only after the second of the two leaves.
    LeaveCriticalSection(&s->section);
    LeaveCriticalSection(&s->section);
  }
  return 0;
}

TEST(Thread, CriticalSectionsAcrossThreads)
{
  Shared s;
  InitializeCriticalSection(&s.section);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(CreateThread(nullptr, 0, Hammer, &s, 0, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  // 4 threads add 20000 each; plain is not atomic, so increments made outside the lock could get
  // lost.
  EXPECT_EQ(s.plain, 80000);
  for (HANDLE t : threads)
    CloseHandle(t);
  DeleteCriticalSection(&s.section);
}

// The process's affinity, narrowed to one processor and given back: the mask
// follows it, the machine's mask holds it, and only the current process's
// pseudo-handle is taken.
TEST(Thread, ProcessAffinityMaskFollowsTheAffinityOfTheProcess)
{
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
  int first = 0;
  while (first < 64 && !CPU_ISSET(first, &original))
    ++first;
  if (first == 64)
    GTEST_SKIP() << "no processor among the first 64";
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  DWORD_PTR process = 0, system = 0;
  const BOOL read = GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  // Restored before the result is checked, because a failed ASSERT returns from the test and would
  // leave the affinity narrowed.
  ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
  ASSERT_TRUE(read);
  // Bit n stands for processor n: with first = 2 the mask is 4.
  EXPECT_EQ(process, DWORD_PTR(1) << first);
  EXPECT_EQ(system & process, process);

  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  for (int cpu = 0; cpu < 64; ++cpu)
    EXPECT_EQ((process >> cpu) & 1, CPU_ISSET(cpu, &original) ? 1u : 0u) << cpu;
  HANDLE other = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(42));
  EXPECT_FALSE(GetProcessAffinityMask(other, &process, &system));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
