// The contract every kernel algorithm follows.
//
// An algorithm is one entry function taking its parameter struct (derived
// from ReAlgoParams: the progress and stop, and the thread count) and
// returning its result struct (derived from ReAlgoResult: one status and the
// reason in words).  A refusal leaves the input as it was; a stop ends
// between whole steps and leaves a consistent state the result describes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "kernel/ReProgress.h"

enum class ReAlgoStatus : std::uint8_t {
    Done,     // finished
    Stopped,  // stopped on request (progress callback, cancel flag)
    Refused,  // a precondition failed; `reason` says which, nothing changed
};

struct ReAlgoParams {
    // Progress and stop of the operation; by default reports nowhere.
    ReProgress progress;
    // Threads: 0 = by size, 1 = the calling thread only; the result is
    // the same for every count.
    int threads = 0;
};

struct ReAlgoResult {
    ReAlgoStatus status = ReAlgoStatus::Refused;
    // Why it was refused or stopped, in words a user can read; empty when done.
    std::string reason;

    bool IsDone() const { return status == ReAlgoStatus::Done; }
    bool IsStopped() const { return status == ReAlgoStatus::Stopped; }
    bool IsRefused() const { return status == ReAlgoStatus::Refused; }

    void Refuse(std::string why)
    {
        status = ReAlgoStatus::Refused;
        reason = std::move(why);
    }
    void Stop(std::string why = "Stopped.")
    {
        status = ReAlgoStatus::Stopped;
        reason = std::move(why);
    }
};
