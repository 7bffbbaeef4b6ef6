// Failures a page's work on its worker thread can meet, each thrown from the
// work's first progress report as a failure deep in the kernel would be:
// memory running out, an exception of a library the kernel calls, and one
// of no known type.  Each names the text the user must then read: a page
// whose own code takes a library's exception for a refusal names its
// refusal text for it.
#pragma once

#include "pages/uiPageOperation.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

namespace test_support {

struct WorkerFault {
    const char* name;
    std::function<void()> raise;
    unsigned text;  // what the user is told
};

inline std::vector<WorkerFault> WorkerFaults(unsigned outOfMemoryText, unsigned libraryText, unsigned failureText)
{
    return {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, outOfMemoryText},
        {"a library's exception", [] { throw std::length_error("vector::reserve"); }, libraryText},
        {"an exception of no known type", [] { throw 42; }, failureText},
    };
}

// Arms a fault for the next worker while it lives.
class ArmedWorkerFault {
public:
    explicit ArmedWorkerFault(std::function<void()> raise) { uiPageWorker_c::SetFaultForTesting(std::move(raise)); }
    ~ArmedWorkerFault() { uiPageWorker_c::SetFaultForTesting({}); }
    ArmedWorkerFault(const ArmedWorkerFault&) = delete;
    ArmedWorkerFault& operator=(const ArmedWorkerFault&) = delete;
};

} // namespace test_support
