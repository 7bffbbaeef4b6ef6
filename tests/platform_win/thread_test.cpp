#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/thread.h"

namespace {

struct Worker {
  std::atomic<int> runs{0};
  HANDLE go = nullptr;  // the worker waits for this event before it ends
  DWORD result = 0;
};

DWORD WorkerProc(LPVOID parameter)
{
  auto* w = static_cast<Worker*>(parameter);
  ++w->runs;
  if (w->go)
    WaitForSingleObject(w->go, INFINITE);
  return w->result;
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResumeAndReportsItsExitCode)
{
  Worker w;
  w.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  w.result = 7;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WorkerProc, &w, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(thread), id);

  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_EQ(w.runs.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  EXPECT_EQ(ResumeThread(thread), 1u);
  // Running but held on the event: still active.
  while (w.runs.load() == 0)
    Sleep(1);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 259u);

  SetEvent(w.go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(w.runs.load(), 1);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(CloseHandle(w.go));
  EXPECT_FALSE(CloseHandle(thread));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
}

TEST(Thread, ManualAndAutoResetEvents)
{
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // initially set
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);   // one waiter took it
  HANDLE both[] = {manual, automatic};
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  CloseHandle(automatic);
}

DWORD TakeMutexAndQuit(LPVOID parameter)
{
  return WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
}

TEST(Thread, MutexIsReentrantOwnedAndAbandonedWhenItsOwnerEnds)
{
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  HANDLE thread = CreateThread(nullptr, 0, TakeMutexAndQuit, mutex, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // Its owner ended holding it: the next taker is told.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(thread);
  CloseHandle(mutex);
}

struct Shared {
  CRITICAL_SECTION section;
  long plain = 0;
  LONG counter = 0;
};

DWORD Hammer(LPVOID parameter)
{
  auto* s = static_cast<Shared*>(parameter);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&s->section);
    EnterCriticalSection(&s->section);  // re-entrant
    ++s->plain;
    LeaveCriticalSection(&s->section);
    LeaveCriticalSection(&s->section);
    InterlockedIncrement(&s->counter);
  }
  return 0;
}

TEST(Thread, CriticalSectionsAndInterlockedCountsAcrossThreads)
{
  Shared s;
  InitializeCriticalSection(&s.section);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(CreateThread(nullptr, 0, Hammer, &s, 0, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(s.plain, 80000);
  EXPECT_EQ(s.counter, 80000);
  for (HANDLE t : threads)
    CloseHandle(t);
  DeleteCriticalSection(&s.section);

  LONG v = 5;
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedExchange(&v, 1), 9);
  EXPECT_EQ(InterlockedDecrement(&v), 0);
}

} // namespace

namespace {

TEST(Time, SystemAndFileTimesConvertBothWays)
{
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ticks;
  };
  // Known instants: the FILETIME epoch, the Unix epoch, a leap day.
  const Case cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2024, 2, 4, 29, 12, 30, 15, 250}, 133536834152500000ull},
  };
  for (const Case& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
  }
  // Fields out of range are refused.
  const SYSTEMTIME bad[] = {{2024, 0, 0, 1, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 4, 0, 31, 0, 0, 0, 0},
                            {2024, 1, 0, 1, 24, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0}};
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  FILETIME earlier{}, now{};
  SystemTimeToFileTime(&cases[2].st, &earlier);
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(CompareFileTime(&earlier, &now), -1);
  EXPECT_EQ(CompareFileTime(&now, &earlier), 1);
  EXPECT_EQ(CompareFileTime(&now, &now), 0);
  SYSTEMTIME today{};
  GetSystemTime(&today);
  EXPECT_GE(today.wYear, 2024);
}

} // namespace
