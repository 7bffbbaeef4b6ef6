/*
 * Provides Windows-style threads, handles, waits, clocks and critical sections on top of the C++
 * library and Linux calls. A handle is a key into a locked table of shared objects; callers look
 * the object up and then work on its state under KernelLock. State changes that can end a wait are
 * announced on one shared condition variable, where each waiter checks its own condition again.
 * The table has a lock of its own, which the functions here release before they take KernelLock.
 */
#include "platform/thread.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <thread>
#include <vector>

#include "internal/handles.h"

namespace platform::detail {
namespace {

// Never destroyed: handles may be closed by destructors while the process exits.
std::mutex& g_tableLock = *new std::mutex;
std::map<HANDLE, std::shared_ptr<KernelObject>>& g_table = *new std::map<HANDLE, std::shared_ptr<KernelObject>>;
// Guarded by g_tableLock; the first handle handed out is 0x104.
std::uintptr_t g_nextHandle = 0x100;

// Starts at 1 because 0 in t_threadId means the thread has no id yet.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

} // namespace

// Guards the state of kernel objects, not the handle table. Allocated once and never freed, so
// detached threads can still use it while the process exits.
std::mutex& KernelLock()
{
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// All waits share this one variable, so a change must use notify_all: notify_one could wake a
// thread waiting for something else.
std::condition_variable& KernelChanged()
{
  static std::condition_variable* changed = new std::condition_variable;
  return *changed;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object)
{
  std::lock_guard lock(g_tableLock);
  g_nextHandle += 4;  // never reused, never null or INVALID_HANDLE_VALUE
  HANDLE handle = reinterpret_cast<HANDLE>(g_nextHandle);
  g_table[handle] = std::move(object);
  return handle;
}

// The returned shared_ptr keeps the object alive even if another thread closes the handle
// meanwhile.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle)
{
  std::lock_guard lock(g_tableLock);
  auto it = g_table.find(handle);
  return it == g_table.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle)
{
  // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is free
  // by the time the object goes. A destructor that closes another handle would otherwise lock the
  // mutex twice.
  std::shared_ptr<KernelObject> object;  // released outside the lock
  std::lock_guard lock(g_tableLock);
  auto it = g_table.find(handle);
  if (it == g_table.end())
    return false;
  object = std::move(it->second);
  g_table.erase(it);
  return true;
}

DWORD NewThreadId() { return g_nextThreadId++; }
void SetCurrentThreadId(DWORD id) { t_threadId = id; }
// Threads not started by CreateThread, such as the main one, get their id on the first call.
DWORD CurrentThreadId()
{
  if (t_threadId == 0)
    t_threadId = NewThreadId();
  return t_threadId;
}

} // namespace platform::detail

using namespace platform::detail;

namespace {

// The id is set before the thread starts; suspendCount, finished and exitCode are then shared and
// need KernelLock.
class ThreadObject : public KernelObject {
 public:
  DWORD id = 0;
  DWORD suspendCount = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;

  bool IsSignalled(DWORD) const override { return finished; }
  // Waiting takes nothing from a thread, so once finished it satisfies every waiter; false reports
  // that nothing was abandoned.
  bool Acquire(DWORD) override { return false; }
};

// Waits until `ready` holds (KernelLock() held by `lock`), or the timeout.
template <class Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, DWORD milliseconds, Ready ready)
{
  // INFINITE needs its own branch, since as a number it would be a finite timeout. In both
  // branches `ready` is tested before sleeping, so a timeout of 0 simply polls.
  if (milliseconds == INFINITE) {
    KernelChanged().wait(lock, ready);
    return true;
  }
  return KernelChanged().wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

} // namespace

// Security attributes and stack size are ignored. The handle is added only once the thread has
// been launched, so a failed launch leaves nothing in the table.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId)
{
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  object->id = NewThreadId();
  object->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  try {
    // The lambda holds its own reference and the thread is detached, so closing the handle neither
    // stops the thread nor frees its object.
    std::thread([object, start, parameter] {
      SetCurrentThreadId(object->id);
      {
        // This scope drops KernelLock before `start` runs; holding it would block every other wait
        // until the thread ended.
        std::unique_lock lock(KernelLock());
        KernelChanged().wait(lock, [&] { return object->suspendCount == 0; });
      }
      DWORD code = start(parameter);
      std::lock_guard lock(KernelLock());
      // The code is stored and `finished` set under one lock, so a woken waiter sees both.
      object->exitCode = code;
      object->finished = true;
      KernelChanged().notify_all();
    }).detach();
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId)
    *threadId = object->id;
  return AddHandle(object);
}

// Returns the count before the call: 1 means the thread now runs, 0 that it was not suspended.
// Only the step down to 0 wakes it.
DWORD ResumeThread(HANDLE thread)
{
  auto object = FindHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard lock(KernelLock());
  DWORD previous = object->suspendCount;
  if (object->suspendCount > 0 && --object->suspendCount == 0)
    KernelChanged().notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
  auto object = FindHandleAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    // A bad handle is reported first, even when exitCode is null too.
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  *exitCode = object->finished ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

// A fixed marker value that is not in the handle table; GetProcessAffinityMask accepts only this
// one.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask)
{
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!processMask || !systemMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr int kBits = 8 * sizeof(DWORD_PTR);
  // Processors numbered kBits or higher have no place in the mask and are left out.
  const auto maskOf = [](const cpu_set_t* set, std::size_t size) {
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < kBits; ++cpu)
      if (CPU_ISSET_S(cpu, size, set)) mask |= DWORD_PTR(1) << cpu;
    return mask;
  };
  // The set grows until it holds every processor the system has.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(getpid(), size, set) == 0) {
      *processMask = maskOf(set, size);
      CPU_FREE(set);
      const long configured = sysconf(_SC_NPROCESSORS_CONF);
      // Eight processors give (1 << 8) - 1 = 0xFF. A full mask is set apart because shifting by
      // the whole width is undefined. The process mask is then merged in, so it is always a subset
      // of the system mask.
      const int system = static_cast<int>(std::clamp<long>(configured, 1, kBits));
      *systemMask = system == kBits ? ~DWORD_PTR(0) : (DWORD_PTR(1) << system) - 1;
      *systemMask |= *processMask;
      return TRUE;
    }
    CPU_FREE(set);
    // EINVAL means the set was smaller than the kernel's own mask, so the next round doubles it;
    // other errors end the search.
    if (errno != EINVAL) break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

void Sleep(DWORD milliseconds)
{
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64()
{
  timespec now{};
  // The monotonic clock does not jump when the system time is set. 5 s and 250000000 ns give 5250.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two readings still gives the
// right interval across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitForMultipleObjects(1, &handle, TRUE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
  if (count == 0 || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Handles are resolved once, before KernelLock is taken, and the references keep the objects
  // alive for the whole wait even if a handle is closed.
  std::vector<std::shared_ptr<KernelObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    objects.push_back(FindHandle(handles[i]));
    if (!objects.back()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  const DWORD self = CurrentThreadId();
  std::unique_lock lock(KernelLock());
  DWORD first = 0;
  // Only tests and takes nothing, so a wait for all that times out leaves every object as it was.
  // For a wait on any, the lowest signalled index wins.
  auto ready = [&] {
    if (waitAll) {
      for (auto& o : objects)
        if (!o->IsSignalled(self))
          return false;
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->IsSignalled(self)) {
        first = i;
        return true;
      }
    }
    return false;
  };
  if (!WaitUntil(lock, milliseconds, ready))
    return WAIT_TIMEOUT;
  // KernelLock has been held since `ready` succeeded, so no other waiter can take the objects
  // before Acquire does.
  bool abandoned = false;
  if (waitAll) {
    // Acquire must stand left of ||, or the first abandoned object would stop the remaining ones
    // from being acquired.
    for (auto& o : objects)
      abandoned = o->Acquire(self) || abandoned;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }
  abandoned = objects[first]->Acquire(self);
  return (abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0) + first;
}

// Drops only the table's reference; the object lives on while a wait or a running thread still
// holds one.
BOOL CloseHandle(HANDLE handle)
{
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Critical sections.
namespace {

struct CriticalSectionImpl {
  // Recursive, so the owning thread may enter again; it must leave as many times as it entered.
  std::recursive_mutex mutex;
};

} // namespace

// Must come before any other call on the section, which then owns the allocation until
// DeleteCriticalSection.
void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->impl = new CriticalSectionImpl; }

void EnterCriticalSection(LPCRITICAL_SECTION section) { static_cast<CriticalSectionImpl*>(section->impl)->mutex.lock(); }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { static_cast<CriticalSectionImpl*>(section->impl)->mutex.unlock(); }

// No thread may hold the section at this point. Clearing the pointer makes a second delete do
// nothing, but entering again needs a new initialization.
void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
  delete static_cast<CriticalSectionImpl*>(section->impl);
  section->impl = nullptr;
}
