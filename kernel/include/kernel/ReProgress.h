// ReProgress: the progress and the stop of one long operation, handed down
// through its phases.
//
// It reports to a ReProgressCallback (percent and message; 0 back asks to
// stop), to a percentage another thread polls, or nowhere.  It stops when the
// callback answers 0, when a watched cancel flag is set, or on RequestStop;
// the stop is shared by the object, its copies and every phase made from it.
// Report, Tick and Done belong to the thread that runs the operation (the
// callback is called there only); Stopped and RequestStop may be called from
// any thread, so workers of a threaded pass test the stop themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ReTypes.h"

// A cancel flag set by one thread (a Cancel button) and read by the workers.
using ReCancelFlag = std::atomic<int>;

class ReProgress {
public:
    // Reports nowhere; stops only on RequestStop.
    ReProgress();
    // Reports percentages in [from, to] to the callback (none: nowhere).
    explicit ReProgress(ReProgressCallback callback, int from = 0, int to = 100);
    // Stores percentages in [from, to] into `percent`, which another thread polls.
    explicit ReProgress(std::atomic<int>& percent, int from = 0, int to = 100);

    // Also stops once `flag` is non-zero.  The flag must outlive the operation.
    ReProgress& WatchCancel(const ReCancelFlag& flag);

    // Reports `percent` of the whole operation (not of this object's range);
    // false once stopped.
    bool Report(int percent, const std::wstring& message = {}) const;
    // Reports `share` percent of this object's range; false once stopped.
    bool ReportShare(int share) const { return Report(m_from + (m_to - m_from) * share / 100); }
    // Step i of n of this object's range: reports about every 65536 steps
    // and tests the stop in between; false once stopped.
    bool Tick(std::int64_t i, std::int64_t n) const
    {
        if ((i & 0xFFFF) != 0) return !StopSeen();
        return Report(n > 0 ? m_from + static_cast<int>((m_to - m_from) * i / n) : m_to);
    }
    // Reports the end of this object's range; false once stopped.
    bool Done() const { return Report(m_to); }

    // Whether the operation is to stop: asked, cancelled or told by the callback.
    bool Stopped() const;
    void RequestStop();

    // The share [from, to] (in percent) of this object's range, sharing its stop.
    ReProgress Sub(int from, int to) const;
    // Consecutive phases covering this range, each in proportion to its weight.
    std::vector<ReProgress> Phases(std::initializer_list<int> weights) const;

    int From() const { return m_from; }
    int To() const { return m_to; }

private:
    struct State {
        ReProgressCallback callback = nullptr;
        std::atomic<int>* percent = nullptr;
        const ReCancelFlag* cancel = nullptr;
        std::atomic<bool> stopped{false};
    };

    // The stop as last seen, without asking the cancel flag: a cheap test
    // for the steps between reports.
    bool StopSeen() const { return m_state && m_state->stopped.load(std::memory_order_relaxed); }

    std::shared_ptr<State> m_state;
    int m_from = 0;
    int m_to = 100;
};
