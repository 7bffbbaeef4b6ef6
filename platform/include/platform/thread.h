// Threads, waitable objects, critical sections and interlocked counters with
// Windows semantics.
//
// Handles from CreateThread, CreateEventW and CreateMutexW are entries of one
// process-wide table; CloseHandle removes the entry, and the object lives on
// while a thread still runs or waits on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wintypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

constexpr DWORD CREATE_SUSPENDED = 0x00000004;

constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Threads.  A thread created with CREATE_SUSPENDED does not run until
// ResumeThread brings its suspend count to 0.  Suspending a running thread
// is not possible here (SuspendThread fails).  GetExitCodeThread reports
// STILL_ACTIVE (259) until the thread function has returned.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
DWORD ResumeThread(HANDLE thread);  // previous suspend count, or (DWORD)-1
DWORD SuspendThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);
// Priorities are kept and reported but do not change scheduling.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// A thread cannot be stopped from outside safely here: fails with
// ERROR_CALL_NOT_IMPLEMENTED and leaves the thread running.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Calendar time.  FILETIME counts 100-nanosecond intervals since 1601-01-01
// (UTC).  SystemTimeToFileTime refuses fields out of range (month 0 or 13,
// day 31 of a 30-day month, hour 24, ...) with ERROR_INVALID_PARAMETER and
// ignores the day of the week; FileTimeToSystemTime fills it.
void GetSystemTime(LPSYSTEMTIME time);  // UTC
void GetLocalTime(LPSYSTEMTIME time);   // the process's time zone
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);  // -1, 0 or 1

// Debugger output: written to standard error when OMBRIX_DEBUG_OUTPUT is set.
void OutputDebugStringW(LPCWSTR text);

// Events and mutexes.  Names are not supported (each call makes a new
// object).  Mutexes are re-entrant for their owner; a mutex whose owner
// thread ends while holding it is abandoned: the next wait takes it and
// reports WAIT_ABANDONED.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Waits on a thread (signalled when it has ended), an event or a mutex.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

BOOL CloseHandle(HANDLE object);

// Critical sections: re-entrant for the owning thread; every Enter needs
// its Leave.
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Interlocked operations on 32-bit and 64-bit values; each returns what
// Windows returns (the new value for increment/decrement, the old value for
// exchange and compare-exchange).
inline LONG InterlockedIncrement(volatile LONG* target)
{
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(volatile LONG* target)
{
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value)
{
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value)
{
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_add(value);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand)
{
  std::atomic_ref<LONG>(*const_cast<LONG*>(target)).compare_exchange_strong(comparand, exchange);
  return comparand;
}
inline LONGLONG InterlockedIncrement64(volatile LONGLONG* target)
{
  return std::atomic_ref<LONGLONG>(*const_cast<LONGLONG*>(target)).fetch_add(1) + 1;
}
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* target)
{
  return std::atomic_ref<LONGLONG>(*const_cast<LONGLONG*>(target)).fetch_sub(1) - 1;
}
inline void* InterlockedExchangePointer(void* volatile* target, void* value)
{
  return std::atomic_ref<void*>(*const_cast<void**>(target)).exchange(value);
}
inline void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand)
{
  std::atomic_ref<void*>(*const_cast<void**>(target)).compare_exchange_strong(comparand, exchange);
  return comparand;
}
