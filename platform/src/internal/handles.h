// The process-wide table of kernel-object handles shared by the thread,
// event and mutex code.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/wintypes.h"

namespace platform::detail {

// Every waitable object keeps its state under KernelLock(); any change of a
// signalled state is announced with KernelChanged().notify_all().
std::mutex& KernelLock();
std::condition_variable& KernelChanged();

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Both called with KernelLock() held.
  virtual bool IsSignalled(DWORD threadId) const = 0;
  // Takes the object for the waiting thread (auto-reset events, mutexes);
  // returns true when the take finds the object abandoned.
  virtual bool Acquire(DWORD threadId) = 0;
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle)
{
  return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

} // namespace platform::detail
