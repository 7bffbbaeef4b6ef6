// Threads, waits on them, and critical sections with Windows semantics.
//
// Handles from CreateThread are entries of one process-wide table;
// CloseHandle removes the entry, and the object lives on while the thread
// still runs or someone waits on it.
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

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Threads.  A thread created with CREATE_SUSPENDED does not run until
// ResumeThread brings its suspend count to 0.  GetExitCodeThread reports
// STILL_ACTIVE (259) until the thread function has returned.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
DWORD ResumeThread(HANDLE thread);  // previous suspend count, or (DWORD)-1
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The running process (a pseudo-handle that needs no CloseHandle) and the
// processors it may run on: bit i set for processor i, the first 64 of the
// machine.  The process mask is the one the process was started with or
// given since (an affinity such as `taskset` sets), not the machine's.
HANDLE GetCurrentProcess();
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);

void Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Waits on a thread (signalled when it has ended).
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
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
