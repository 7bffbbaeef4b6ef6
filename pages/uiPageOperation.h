// uiPageOperation_c: how a page runs one long kernel operation.
//
// For as long as the operation runs, Kestora's status-bar progress (or, for
// an operation on a worker thread, the add-in's progress dialog) shows its
// progress; the kernel gets a ReProgress that reports there and stops once
// the user presses Cancel.  When it ends, a refusal is shown to the user in
// the kernel's own words, a memory failure as the page's out-of-memory
// message, any other exception as an unexpected failure, and a stop clears
// the Cancel so that the next operation runs.  No exception of the work
// leaves the operation: on a worker thread it would end the host.
//
// The kernel's result is any struct with a `status` (Done, Stopped,
// Refused) and a `reason` in words, or with `bDone`, `sReason` and, when it
// can stop, `bStopped`.
#pragma once

#include "common/ComBarrier.h"
#include "kernel/ReProgress.h"

#include <platform/text.h>

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

enum class uiOperationOutcome {
    Done,
    Stopped,      // the user pressed Cancel: the data is as the kernel left it at a safe point
    Refused,      // the kernel refused: nothing changed
    Failed,       // an unexpected exception ended the work: what it made is not used
    OutOfMemory,  // memory ran out: nothing changed
};

// The outcome of a failure ComBarrier caught: memory ran out, or an
// unexpected failure.
inline uiOperationOutcome OutcomeOfFailure(HRESULT hr)
{
    return hr == E_OUTOFMEMORY ? uiOperationOutcome::OutOfMemory : uiOperationOutcome::Failed;
}

// What a page operation needs of the add-in (progress, the Cancel, message
// boxes, texts) it reaches through Services().  Without the add-in an
// operation runs with no progress shown and tells the user nothing.

// The outcome a kernel result stands for.
template <class Result>
uiOperationOutcome OperationOutcomeOf(const Result& r)
{
    if constexpr (requires { r.bDone; }) {
        if (r.bDone)
            return uiOperationOutcome::Done;
        if constexpr (requires { r.bStopped; })
            if (r.bStopped)
                return uiOperationOutcome::Stopped;
        return uiOperationOutcome::Refused;
    } else {
        using Status = std::remove_cvref_t<decltype(r.status)>;
        if (r.status == Status::Done)
            return uiOperationOutcome::Done;
        return r.status == Status::Stopped ? uiOperationOutcome::Stopped : uiOperationOutcome::Refused;
    }
}

// The reason of a kernel result as the user reads it.
template <class Result>
std::wstring OperationReasonOf(const Result& r)
{
    if constexpr (requires { r.sReason; }) {
        return std::wstring(r.sReason);
    } else {
        using Reason = std::remove_cvref_t<decltype(r.reason)>;
        if constexpr (std::is_same_v<Reason, std::wstring>)
            return r.reason;
        else if constexpr (std::is_same_v<Reason, std::string>)
            return FromUtf8(r.reason);
        else
            return r.reason ? FromUtf8(r.reason) : std::wstring();
    }
}

class uiPageOperation_c {
public:
    // An operation on the user-interface thread, its progress titled
    // `title` on Kestora's status bar.  `outOfMemoryText` is the resource
    // string shown when memory runs out; `refusedText`, when not 0, the one
    // that heads the kernel's reason for a refusal.
    uiPageOperation_c(unsigned title, unsigned outOfMemoryText, unsigned refusedText);
    // Virtual: a page may hold a worker through its base.
    virtual ~uiPageOperation_c();
    uiPageOperation_c(const uiPageOperation_c&) = delete;
    uiPageOperation_c& operator=(const uiPageOperation_c&) = delete;

    // The progress to hand the kernel; shown from the first call on.
    const ReProgress& Progress()
    {
        Begin();
        return m_Progress;
    }

    // Runs `call(Progress())`, a kernel call returning its result, and
    // keeps the outcome and the reason; an exception gives a default-made
    // result and its outcome.  Each Run of one operation shares its
    // progress and its Cancel; a stopped or refused Run makes the following
    // ones stop at once.
    template <class Call>
    auto Run(Call&& call)
    {
        using Result = std::invoke_result_t<Call&, const ReProgress&>;
        Begin();
        Result r{};
        const HRESULT hr = ComBarrier([&] { r = call(m_Progress); }, [](HRESULT) {});
        if (FAILED(hr)) {
            Note(OutcomeOfFailure(hr), {});
            return Result{};
        }
        Note(OperationOutcomeOf(r), OperationReasonOf(r));
        return r;
    }

    // Runs a page's own work, `work(Progress())`, on this thread; an
    // exception leaving it becomes the operation's outcome.  False when one
    // did: the page then keeps nothing the work made.
    bool RunWork(const std::function<void(const ReProgress&)>& work) noexcept;

    // Records an outcome found by the page itself (a memory failure while
    // it copied, a step that stopped); the worst outcome stands.
    void Note(uiOperationOutcome outcome, std::wstring reason);

    uiOperationOutcome Outcome() const { return m_Outcome; }
    bool Done() const { return m_Outcome == uiOperationOutcome::Done; }
    bool Stopped() const { return m_Outcome == uiOperationOutcome::Stopped; }
    // Whether an exception ended the work (memory, or an unexpected failure).
    bool Failed() const
    {
        return m_Outcome == uiOperationOutcome::Failed || m_Outcome == uiOperationOutcome::OutOfMemory;
    }
    // What the user reads about a refusal: the page's text, then the
    // kernel's reason as a sentence.
    std::wstring RefusalText() const;

    // Ends the progress and tells the user why the operation refused or
    // ran out of memory (once); the destructor does it when not called.
    void Finish();

protected:
    uiPageOperation_c(unsigned title, unsigned outOfMemoryText, unsigned refusedText, bool dialog);
    void Begin();

    unsigned m_nTitle, m_nOutOfMemoryText, m_nRefusedText;
    bool m_bDialog;
    bool m_bShown = false, m_bFinished = false;
    ReProgress m_Progress;
    uiOperationOutcome m_Outcome = uiOperationOutcome::Done;
    std::wstring m_strReason;
};

// An operation on a worker thread of its own, for the pages whose long
// operation keeps the user-interface thread free: the progress dialog
// shows it and its Cancel stops it.  Start runs `work(progress)` on the
// worker, which posts its end to the open page (OnWorkerDone); the page then
// calls Join and Finish on the user-interface thread.  `work` touches no
// window and no control.  The worker runs `work` through RunWork: an
// exception ends the work, not the host, and the end is posted all the same;
// the page reads Failed() after Join.
class uiPageWorker_c : public uiPageOperation_c {
public:
    uiPageWorker_c(unsigned title, unsigned outOfMemoryText, unsigned refusedText);
    ~uiPageWorker_c() override;

    // False, with nothing started, when no worker can be had or the add-in
    // has no progress dialog; the page then runs the work itself (RunWork).
    bool Start(std::function<void(const ReProgress&)> work);
    bool Running() const { return m_Thread.joinable(); }
    // Asks the worker to stop (a page closing under it), as Cancel does.
    void RequestStop();
    // Waits for the worker to end.
    void Join();

    // For the tests: `fault` runs on the next worker's thread at the first
    // progress its work reports, as a failure deep in the kernel would, and
    // may throw.  Empty: none.
    static void SetFaultForTesting(std::function<void()> fault);

private:
    std::thread m_Thread;
};
