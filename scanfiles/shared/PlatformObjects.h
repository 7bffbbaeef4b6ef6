// The platform factory's synchronisation objects, counter and thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "GenericContainer.h"
#include "Platform.h"

// A manual-reset or auto-reset event.
class CWin32EventCore {
public:
    explicit CWin32EventCore(bool manualReset) : m_manual(manualReset) {}
    bool Wait(int timeoutMs);
    void Set();
    void Reset();

private:
    // Guards the signalled flag. The manual flag is fixed at construction and is read without it.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
    bool m_manual;
};

// Manual-reset: once set it lets every waiter through until Reset is called.
class CWin32Event : public IPlatformTrigger {
public:
    CWin32Event() : m_event(true) {}
    bool Wait(int timeoutMs) override { return m_event.Wait(timeoutMs); }
    bool Reset() override
    {
        m_event.Reset();
        return true;
    }
    bool Set() override
    {
        m_event.Set();
        return true;
    }

private:
    CWin32EventCore m_event;
};

// Auto-reset: each wait that succeeds clears the signal. Signals do not add up, so two Sets before
// a Wait let only one waiter through.
class CWin32InstanceTrigger : public IPlatformInstanceTrigger {
public:
    CWin32InstanceTrigger() : m_event(false) {}
    bool Wait(int timeoutMs) override { return m_event.Wait(timeoutMs); }
    bool Set() override
    {
        m_event.Set();
        return true;
    }

private:
    CWin32EventCore m_event;
};

// Recursive, so the holding thread may lock again, but it must unlock as many times.
class CWin32Mutex : public IPlatformLock {
public:
    bool Lock(int timeoutMs) override;
    bool Unlock() override;

private:
    std::recursive_timed_mutex m_mutex;
};

// Recursive as well, which CText::Append relies on when it calls CopyText with the lock held.
class CWin32InfiniteLock : public IPlatformInfiniteLock {
public:
    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// One waiting call's condition. WaitForCondition creates and deletes it, and the counter's list
// only borrows it.
class CPlatformCounterCondition {
public:
    CPlatformCounterCondition(int target, int type);
    virtual ~CPlatformCounterCondition() { delete m_pEvent; }
    bool EvaluateCondition(int value);
    int GetMetAt() const { return m_metAt; }
    IPlatformTrigger* GetEvent() const { return m_pEvent; }

private:
    int m_target;
    int m_type;
    int m_metAt = 0;
    // Owned here and deleted with the condition, so nobody may still be waiting on it then.
    IPlatformTrigger* m_pEvent = nullptr;
};

class CPlatformCounter : public IPlatformCounter {
public:
    CPlatformCounter();
    ~CPlatformCounter() override { delete m_pLock; }
    int IncrementCounter(int amount) override;
    int DecrementCounter(int amount) override;
    int WaitForCondition(int target, int conditionType, int timeoutMs) override;
    int GetCounterValue() override;

private:
    int Change(int amount);
    void Withdraw(CPlatformCounterCondition* condition);

    // Read and changed only with the lock held.
    int m_value = 0;
    IPlatformLock* m_pLock = nullptr;
    // The pointers are not owned: removing an entry, or destroying the counter, does not delete
    // the condition.
    CRefPtr<CGenericContainer<CGenericSTLVectorAdapter<CPlatformCounterCondition*>>> m_pConditions;
};

class CWin32Thread : public CRefCounted, public IPlatformThread {
public:
    ~CWin32Thread() override { delete m_pFinish; }
    void Spawn(PlatformThreadFunction function, std::uintptr_t userData) override;
    bool Terminate() override;
    bool SetPriority(int priority) override;
    bool IsRunning() override { return m_running.load(); }
    bool WaitForFinish(int timeoutMs) override;

    // Carries the start arguments to the new thread, with a reference that keeps the thread object
    // alive meanwhile.
    struct StartRecord {
        PlatformThreadFunction function;
        std::uintptr_t userData;
        CRefPtr<CWin32Thread> thread;
    };
    // Static because pthread_create needs a plain function; the object arrives through the record.
    static void* CWin32ThreadMethod(void* record);
    std::uint32_t GetLastExitCode() const { return m_exitCode.load(); }
    // Applies a Windows thread priority (-15 idle ... 15 time-critical) to a
    // thread as its scheduling nice value.
    static bool ApplyPriority(int tid, int priority);

private:
    // Meaningful only while the flag below is true.
    pthread_t m_handle{};
    bool m_hasHandle = false;
    // Outlasts a run, so a priority set before Spawn, or left from an earlier run, applies at the
    // next start.
    std::atomic<int> m_priority{0};
    std::atomic<bool> m_running{false};
    // Zero until a run ends. A run that ends in an exception stores 4294967295, and Terminate
    // leaves the old value.
    std::atomic<std::uint32_t> m_exitCode{0};
    std::atomic<int> m_tid{0};  // the running thread's kernel id, for its priority
    IPlatformTrigger* m_pFinish = nullptr;
};
