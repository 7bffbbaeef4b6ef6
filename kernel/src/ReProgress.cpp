/*
 * Delivers progress percentages to a callback or an atomic and carries the stop signal back to the
 * working code. Copies, Sub ranges and Phases share one State, so a stop seen through one of them
 * ends them all. Report checks Stopped before it delivers, and nothing here clears a stop once it
 * is set.
 */
#include "kernel/ReProgress.h"

#include <algorithm>
#include <numeric>

ReProgress::ReProgress() : m_state(std::make_shared<State>()) {}

ReProgress::ReProgress(ReProgressCallback callback, int from, int to)
    : m_state(std::make_shared<State>()), m_from(from), m_to(to)
{
    m_state->callback = callback;
}

ReProgress::ReProgress(std::atomic<int>& percent, int from, int to)
    : m_state(std::make_shared<State>()), m_from(from), m_to(to)
{
    m_state->percent = &percent;
}

ReProgress& ReProgress::WatchCancel(const ReCancelFlag& flag)
{
    // Only the address is kept, so the flag must outlive this object and its copies.
    m_state->cancel = &flag;
    return *this;
}

bool ReProgress::Stopped() const
{
    if (!m_state) return false;
    if (m_state->stopped.load(std::memory_order_acquire)) return true;
    if (m_state->cancel != nullptr && m_state->cancel->load(std::memory_order_acquire) != 0) {
        // Latches the outside flag, so the stop holds even if that flag later returns to zero.
        m_state->stopped.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void ReProgress::RequestStop()
{
    if (!m_state) m_state = std::make_shared<State>();
    m_state->stopped.store(true, std::memory_order_release);
}

bool ReProgress::Report(int percent, const std::wstring& message) const
{
    if (!m_state) return true;  // moved from: reports nowhere
    if (Stopped()) return false;
    if (m_state->percent != nullptr) m_state->percent->store(percent, std::memory_order_relaxed);
    if (m_state->callback != nullptr && m_state->callback(percent, message) == 0) {
        m_state->stopped.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

ReProgress ReProgress::Sub(int from, int to) const
{
    ReProgress p = *this;
    // A range of 20 to 60 with Sub(50, 100) gives 40 to 60.
    p.m_from = m_from + (m_to - m_from) * from / 100;
    p.m_to = m_from + (m_to - m_from) * to / 100;
    return p;
}

std::vector<ReProgress> ReProgress::Phases(std::initializer_list<int> weights) const
{
    // At least 1, so that empty or all-zero weights cannot cause a division by zero.
    const long long total = std::max(1LL, std::accumulate(weights.begin(), weights.end(), 0LL));
    std::vector<ReProgress> phases;
    phases.reserve(weights.size());
    long long before = 0;
    for (int w : weights) {
        ReProgress p = *this;
        // Running sums make each phase start where the previous one ended: 0 to 100 with weights 1
        // and 3 gives 0 to 25, then 25 to 100.
        p.m_from = m_from + static_cast<int>((m_to - m_from) * before / total);
        before += w;
        p.m_to = m_from + static_cast<int>((m_to - m_from) * before / total);
        phases.push_back(p);
    }
    return phases;
}
