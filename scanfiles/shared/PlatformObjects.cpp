/*
 * Supplies events, locks, counters, threads and GUIDs behind abstract interfaces, built on the C++
 * library and POSIX threads. The factory creates the concrete objects: a plain pointer it returns
 * must be deleted by the receiver, while a CRefPtr carries its own reference. A counter keeps
 * waiting callers as condition objects, each with its own event, and tests them under its lock
 * when the value changes. A thread object is held by its start record and by the running thread
 * function, and it publishes its end through an exit code, a running flag and a finish event, in
 * that order.
 */
#include "PlatformObjects.h"

#include <chrono>
#include <cstdio>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "DrumlinSystem.h"
#include "FileManager.h"
#include "PlatformInfo.h"
#include "Text.h"

bool CWin32EventCore::Wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag is tested before and after sleeping, so a Set made before the wait is not lost and
    // a spurious wake-up does not count.
    auto ready = [this] { return m_signalled; };
    bool ok;
    if (timeoutMs < 0) {
        m_cv.wait(lock, ready);
        ok = true;
    } else {
        // A timeout of 0 only polls the flag. The result is false if the flag is still clear when
        // time runs out.
        ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    // An auto-reset event is consumed while the lock is still held, so two waiters cannot both
    // take one Set. A timed-out wait consumes nothing.
    if (ok && !m_manual)
        m_signalled = false;
    return ok;
}

void CWin32EventCore::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    // A manual event stays set, so every waiter can pass. With an auto-reset event the first
    // waiter clears the flag, so waking one is enough.
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void CWin32EventCore::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool CWin32Mutex::Lock(int timeoutMs)
{
    // A negative timeout waits without limit. Zero makes one attempt and returns.
    if (timeoutMs < 0) {
        m_mutex.lock();
        return true;
    }
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

bool CWin32Mutex::Unlock()
{
    // The calling thread must hold the mutex, and must unlock once for each successful Lock, since
    // the mutex is recursive.
    m_mutex.unlock();
    return true;
}

// ---------------------------------------------------------------------------

CPlatformFactory::CPlatformFactory()
{
    DRUMLIN_TRY
    SetSingletonName(L"Platform Factory");
    DRUMLIN_CATCH_LOG(CPlatformFactoryError, L"Tried to create platform factory")
}

CPlatformFactory::~CPlatformFactory() { m_pAuxiliary.Reset(); }

// The plain pointers returned from here on pass to the caller: the counter deletes its lock, a
// condition its event and a thread its finish trigger.
IPlatformTrigger* CPlatformFactory::CreateTrigger() { return new CWin32Event(); }
IPlatformInstanceTrigger* CPlatformFactory::CreateInstanceTrigger() { return new CWin32InstanceTrigger(); }
IPlatformLock* CPlatformFactory::CreateLock() { return new CWin32Mutex(); }
IPlatformInfiniteLock* CPlatformFactory::CreateInfiniteLock() { return new CWin32InfiniteLock(); }
IPlatformCounter* CPlatformFactory::CreateCounter() { return new CPlatformCounter(); }
CRefPtr<IPlatformThread> CPlatformFactory::CreateThread() { return CRefPtr<IPlatformThread>(new CWin32Thread()); }
CRefPtr<IPlatformFileManager> CPlatformFactory::CreateFileManager()
{
    return CRefPtr<IPlatformFileManager>(new CWin32FileManager());
}
CRefPtr<IPlatformDateTime> CPlatformFactory::CreateDateTime() { return CRefPtr<IPlatformDateTime>(new CWin32DateTime()); }
CRefPtr<IPlatformRegistry> CPlatformFactory::CreateRegistry() { return CRefPtr<IPlatformRegistry>(new CWin32Registry()); }
CRefPtr<IPlatformSystemInfo> CPlatformFactory::CreateSystemInfo()
{
    return CRefPtr<IPlatformSystemInfo>(new CWin32SystemInfo());
}

namespace {
// Fills all 16 bytes with random data, then overwrites the bits that mark a random GUID.
bool NewGuidBytes(unsigned char bytes[16])
{
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = false;
    if (fd >= 0) {
        ok = ::read(fd, bytes, 16) == 16;
        ::close(fd);
    }
    // A failed open or a short read leaves the buffer incomplete, so every byte is generated again
    // here. The generator is per thread and needs no lock.
    if (!ok) {
        static thread_local std::mt19937_64 rng{std::random_device{}()};
        for (int i = 0; i < 16; ++i)
            bytes[i] = static_cast<unsigned char>(rng());
        ok = true;
    }
    // Keeps the low four bits and forces the high four to 4: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits and forces the top two to binary 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
    return ok;
}
}  // namespace

CText& CPlatformFactory::CreateGuid(CText& out, int)
{
    DRUMLIN_TRY
    unsigned char b[16];
    if (!NewGuidBytes(b))
        throw static_cast<CError*>(new CPlatformFactoryError(nullptr, L"Calling CoCreateGuid on the operating system failed."));
    // The first byte is widened before the shift, because 0x80 or more shifted by 24 does not fit
    // a signed int. Bytes 12 34 56 78 give 12345678.
    unsigned long data1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    unsigned data2 = (b[4] << 8) | b[5];
    unsigned data3 = (b[6] << 8) | b[7];
    // Produces 36 characters in groups of 8, 4, 4, 4 and 12 lower-case hex digits, without braces.
    out.Format(L"%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1, data2, data3, b[8], b[9], b[10], b[11],
               b[12], b[13], b[14], b[15]);
    return out;
    DRUMLIN_CATCH(CPlatformFactoryError, L"Tried to create a new GUID in method CPlatformFactory::CreateGuid()")
}

// ---------------------------------------------------------------------------

CPlatformCounterCondition::CPlatformCounterCondition(int target, int type) : m_target(target), m_type(type)
{
    DRUMLIN_TRY
    CRefPtr<CPlatformFactory> factory(CPlatformFactory::GetInstance());
    VALIDATE_POINTER_DRUMLIN(factory.Get());
    m_pEvent = factory->CreateTrigger();
    VALIDATE_POINTER_DRUMLIN(m_pEvent);
    m_pEvent->Reset();
    DRUMLIN_CATCH_LOG(CPlatformCounterError, L"Error occurred in the constructor of the CPlatformCounterCondition")
}

// Tests the value against the target and, when it matches, records it and wakes the waiter. The
// counter calls this with its lock held. An unknown type throws before anything is recorded.
bool CPlatformCounterCondition::EvaluateCondition(int v)
{
    bool met;
    switch (m_type) {
    case 0: met = v == m_target; break;
    case 1: met = v < m_target; break;
    case 2: met = v <= m_target; break;
    case 3:
    case 4: met = v > m_target; break;
    default:
        throw static_cast<CError*>(new CPlatformCounterError(
            nullptr, L"Invalid Counter Wait Condition encounterd while determining if the condition is met."));
    }
    if (met) {
        DRUMLIN_TRY
        m_metAt = v;
        VALIDATE_POINTER_DRUMLIN(m_pEvent);
        // Set comes after the value is stored, so a waiter woken by the event reads the value that
        // met its condition.
        m_pEvent->Set();
        DRUMLIN_CATCH(CPlatformCounterError, L"Executing CPlatformCounterCondition::EvaluateCondition()")
    }
    return met;
}

CPlatformCounter::CPlatformCounter()
{
    DRUMLIN_TRY
    m_pConditions.Assign(new CGenericContainer<CGenericSTLVectorAdapter<CPlatformCounterCondition*>>(0), false);
    CRefPtr<CPlatformFactory> factory(CPlatformFactory::GetInstance());
    VALIDATE_POINTER_DRUMLIN(factory.Get());
    m_pLock = factory->CreateLock();
    DRUMLIN_CATCH_LOG(CPlatformCounterError, L"Error occurred in the constructor of the PlatformCounter")
}

// Both directions of counting come through here, so the value and the list of waiters change under
// one lock.
int CPlatformCounter::Change(int amount)
{
    VALIDATE_POINTER_DRUMLIN(m_pLock);
    m_pLock->Lock(-1);
    try {
        // Adding as unsigned makes overflow wrap instead of being undefined: 2147483647 plus 1
        // gives -2147483648.
        m_value = static_cast<int>(static_cast<unsigned>(m_value) + static_cast<unsigned>(amount));
        for (int i = 0; i < m_pConditions->GetCount(); ++i) {
            if (m_pConditions->GetAt(i)->EvaluateCondition(m_value)) {
                // A met condition leaves the list so that it is not evaluated again. The scan then
                // stops, so one change releases at most one listed waiter.
                m_pConditions->RemoveAt(i);
                break;
            }
        }
    } catch (...) {
        m_pLock->Unlock();
        throw;
    }
    // Copied before unlocking, because another thread may change the member straight afterwards.
    int value = m_value;
    m_pLock->Unlock();
    return value;
}

int CPlatformCounter::IncrementCounter(int amount)
{
    DRUMLIN_TRY
    return Change(amount);
    DRUMLIN_CATCH(CPlatformCounterError, L"Tried to increment the counter by %d in method IncrementCounter()", amount)
}

int CPlatformCounter::DecrementCounter(int amount)
{
    DRUMLIN_TRY
    return Change(-amount);
    DRUMLIN_CATCH(CPlatformCounterError, L"Tried to decrement the counter by %d in method DecrementCounter()", amount)
}

void CPlatformCounter::Withdraw(CPlatformCounterCondition* condition)
{
    // A condition that timed out leaves the list before it is destroyed.
    m_pLock->Lock(-1);
    for (int i = 0; i < m_pConditions->GetCount(); ++i) {
        // Finding nothing is normal: Change has already removed a condition that was met.
        if (m_pConditions->GetAt(i) == condition) {
            m_pConditions->RemoveAt(i);
            break;
        }
    }
    m_pLock->Unlock();
}

// Returns the counter value that met the condition. For example, with the value at 2, target 0 and
// type 0 (equal), the condition is listed; DecrementCounter(2) brings the value to 0, sets the
// event, and the call returns 0.
int CPlatformCounter::WaitForCondition(int target, int conditionType, int timeoutMs)
{
    CPlatformCounterCondition* condition = nullptr;
    try {
        VALIDATE_POINTER_DRUMLIN(m_pLock);
        // The first test and the listing happen under one lock, so no change can slip between them
        // and go unnoticed. If the condition already holds, it is never listed and the wait below
        // returns at once.
        m_pLock->Lock(-1);
        try {
            condition = new CPlatformCounterCondition(target, conditionType);
            if (!condition->EvaluateCondition(m_value))
                m_pConditions->AddLast(condition);
        } catch (...) {
            m_pLock->Unlock();
            throw;
        }
        m_pLock->Unlock();
        VALIDATE_POINTER_DRUMLIN(condition->GetEvent());
        condition->GetEvent()->Wait(timeoutMs);
        // Must come before the read and the delete: taking the lock here lets a Change in progress
        // finish with the condition, and afterwards the list no longer points to it.
        Withdraw(condition);
        // After a timeout this is still the initial 0, unless a change met the condition before it
        // was withdrawn.
        int metAt = condition->GetMetAt();
        delete condition;
        return metAt;
    } catch (CError* e) {
        delete condition;
        throw static_cast<CError*>(new CPlatformCounterError(e, L"Error occurred waiting for a condition."));
    } catch (...) {
        delete condition;
        throw static_cast<CError*>(new CPlatformCounterError(nullptr, L"Uknown (...) error occurred waiting for a condition."));
    }
}

int CPlatformCounter::GetCounterValue()
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pLock);
    m_pLock->Lock(-1);
    int v = m_value;
    m_pLock->Unlock();
    return v;
    DRUMLIN_CATCH(CPlatformCounterError, L"Tried to get the counter value.")
}

// ---------------------------------------------------------------------------

void CWin32Thread::Spawn(PlatformThreadFunction function, std::uintptr_t userData)
{
    if (m_running.load())
        throw static_cast<CError*>(
            new CPlatformError(nullptr, L"Unable to spawn a CWin32Thread.  This thread object is already running a thread."));
    StartRecord* record = nullptr;
    try {
        // The finish trigger is created on the first start and reused by later ones.
        if (!m_pFinish) {
            CRefPtr<IPlatformFactory> factory = LookupPlatformFactory();
            if (!factory)
                factory = CRefPtr<IPlatformFactory>(CPlatformFactory::GetInstance());
            VALIDATE_POINTER_DRUMLIN(factory.Get());
            m_pFinish = factory->CreateTrigger();
            VALIDATE_POINTER_DRUMLIN(m_pFinish);
        }
        // Clears the signal left by an earlier run, which would otherwise let WaitForFinish return
        // at once.
        m_pFinish->Reset();
        m_tid = 0;
        CRefPtr<CWin32Thread> self;
        // Takes a further reference, because the plain-pointer constructor would adopt the
        // creator's. The copy in the record keeps this object alive until the thread has taken its
        // own.
        self.Assign(this, true);
        record = new StartRecord{function, userData, self};
        // Marked running before the thread can end, cleared again if the start fails.
        m_running = true;
        pthread_t handle;
        if (pthread_create(&handle, nullptr, &CWin32Thread::CWin32ThreadMethod, record) != 0) {
            throw static_cast<CError*>(new CPlatformError(nullptr, L"AfxBeginThread returned NULL."));
        }
        // Nobody joins the thread. The system reclaims it when it ends, and callers wait on the
        // finish trigger instead.
        pthread_detach(handle);
        m_handle = handle;
        m_hasHandle = true;
    } catch (CError* e) {
        m_running = false;
        // The thread was not started, so the record still belongs to this function. Deleting it
        // also drops the reference inside.
        delete record;
        throw static_cast<CError*>(new CPlatformError(e, L"Unable to spawn a CWin32Thread."));
    } catch (...) {
        m_running = false;
        delete record;
        throw static_cast<CError*>(new CPlatformError(nullptr, L"Unable to spawn a CWin32Thread. Unknown Exception."));
    }
}

void* CWin32Thread::CWin32ThreadMethod(void* arg)
{
    // The record is owned here, so a thread ended by Terminate frees it too.
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(arg));
    // Keeps the object and its finish trigger alive until this function returns, even if the
    // creator has released its reference.
    CRefPtr<CWin32Thread> thread = record->thread;
    // The id first, then the priority: a SetPriority racing with the start
    // is applied by one side or the other.
    thread->m_tid = static_cast<int>(::gettid());
    if (thread->m_priority.load() != 0)
        ApplyPriority(thread->m_tid, thread->m_priority.load());
    CError* failure = nullptr;
    try {
        std::uint32_t code = record->function(record->userData);
        thread->m_exitCode = code;
        thread->m_tid = 0;
        thread->m_running = false;
        // Signalled after the exit code and flags are written, so a woken waiter sees the finished
        // state.
        thread->m_pFinish->Set();
        record.reset();
        return nullptr;
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds the stack with this exception in glibc. It must be passed
        // on, since swallowing it in the general handler would abort the process.
        throw;
    } catch (CError* e) {
        failure = new CPlatformError(e, L"Error in CWin32ThreadMethod.");
    } catch (...) {
        failure = new CPlatformError(nullptr, L"Unknown Exception in CWin32ThreadMethod.");
    }
    thread->m_exitCode = static_cast<std::uint32_t>(-1);
    thread->m_tid = 0;
    thread->m_running = false;
    // An error while signalling is dropped so that the original failure is still reported below.
    try {
        thread->m_pFinish->Set();
    } catch (...) {
    }
    record.reset();
    // Reporting follows the signal, so waiters are not held up by the logging or the display.
    failure->Log(0);
    failure->Show();
    failure->Warn(L"quarantine", L"BackgroundThreadCrash");
    delete failure;
    return nullptr;
}

bool CWin32Thread::Terminate()
{
    // A thread that is not running counts as success, so a repeated call does no harm.
    if (!m_running.load())
        return true;
    if (!m_hasHandle)
        return false;
    try {
        bool ok = pthread_cancel(m_handle) == 0;
        m_hasHandle = false;
        // The cancelled thread function rethrows without updating its state, so the flag and the
        // finish signal are handled on this side.
        m_running = false;
        if (m_pFinish)
            m_pFinish->Set();
        return ok;
    } catch (...) {
        m_hasHandle = false;
        m_running = false;
        if (m_pFinish)
            m_pFinish->Set();
        throw static_cast<CError*>(new CPlatformError(nullptr, L"Unable to terminate a thread. Unknown Exception."));
    }
}

bool CWin32Thread::ApplyPriority(int tid, int priority)
{
    // Windows priorities rise with importance while nice values fall, hence the sign change.
    // Priority 2 gives -10 and -1 gives 5; 15 gives -75, held to -20, and -15 gives 75, held to
    // 19.
    int nice = -priority * 5;
    if (nice < -20)
        nice = -20;
    if (nice > 19)
        nice = 19;
    // Linux accepts a thread id here and changes that thread alone. Lowering the nice value can be
    // refused for lack of privilege, which returns false.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

bool CWin32Thread::SetPriority(int priority)
{
    if (priority == m_priority.load())
        return true;
    // Stored before the id is read, the reverse of the order in the thread function, so a start at
    // the same moment cannot miss the new priority.
    m_priority = priority;
    int tid = m_tid.load();
    if (m_running.load() && m_hasHandle && tid != 0)
        return ApplyPriority(tid, priority);
    return true;  // taken up when the thread starts
}

bool CWin32Thread::WaitForFinish(int timeoutMs)
{
    if (!m_running.load())
        return true;
    // No trigger means there is nothing to wait on.
    if (!m_pFinish)
        return false;
    try {
        return m_pFinish->Wait(timeoutMs);
    } catch (CError* e) {
        CError* w = new CPlatformError(e, L"Unable to wait for a thread to finish.");
        w->Log(0);
        w->Show();
        delete w;
    } catch (...) {
        CError* w = new CPlatformError(nullptr, L"Unable to wait for a thread to finish.  Unknown Exception.");
        w->Log(0);
        w->Show();
        delete w;
    }
    // A wait that failed with an error has been reported above and returns false, just as a
    // timeout does.
    return false;
}
