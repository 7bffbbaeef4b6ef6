#include "pages/uiPageOperation.h"

#include "features/TalvexServices.h"
#include "talvexres/ResourceIds.h"

#include <cwctype>
#include <mutex>
#include <system_error>

namespace {

// The fault the tests stand in for a failure inside a worker's work, and
// the progress callback it goes before.
std::mutex g_FaultMutex;
std::function<void()> g_WorkerFault;
ReProgressCallback g_FaultedCallback = nullptr;

int ReportAfterFault(int position, const std::wstring& text)
{
    std::function<void()> fault;
    ReProgressCallback next = nullptr;
    {
        std::lock_guard lock(g_FaultMutex);
        fault = std::move(g_WorkerFault);
        g_WorkerFault = nullptr;
        next = g_FaultedCallback;
    }
    if (fault)
        fault();
    return next ? next(position, text) : 1;
}

// Larger is worse: the outcome an operation of several runs reports.
int Rank(uiOperationOutcome o)
{
    switch (o) {
    case uiOperationOutcome::Done: return 0;
    case uiOperationOutcome::Stopped: return 1;
    case uiOperationOutcome::Refused: return 2;
    case uiOperationOutcome::Failed: return 3;
    case uiOperationOutcome::OutOfMemory: return 4;
    }
    return 0;
}

} // namespace

uiPageOperation_c::uiPageOperation_c(unsigned title, unsigned outOfMemoryText, unsigned refusedText)
    : uiPageOperation_c(title, outOfMemoryText, refusedText, false)
{
}

uiPageOperation_c::uiPageOperation_c(unsigned title, unsigned outOfMemoryText, unsigned refusedText, bool dialog)
    : m_nTitle(title), m_nOutOfMemoryText(outOfMemoryText), m_nRefusedText(refusedText), m_bDialog(dialog)
{
}

uiPageOperation_c::~uiPageOperation_c()
{
    try {
        Finish();
    } catch (...) {
        // A message box that cannot be shown is no reason to leave a page
        // half closed.
    }
}

void uiPageOperation_c::Begin()
{
    if (m_bShown)
        return;
    m_bShown = true;
    TalvexServices& services = Services();
    const std::wstring title = services.LoadText(m_nTitle);
    if (m_bDialog)
        services.BeginWorkerProgress(title);
    else
        services.StartProgress(title, 0, 100);
    ReProgressCallback callback = m_bDialog ? services.WorkerProgressCallback() : services.ProgressCallback();
    if (m_bDialog) {
        std::lock_guard lock(g_FaultMutex);
        if (g_WorkerFault) {
            g_FaultedCallback = callback;
            callback = &ReportAfterFault;
        }
    }
    ReProgress progress(callback);
    if (ReCancelFlag* flag = services.CancelFlag())
        progress.WatchCancel(*flag);
    m_Progress = progress;
}

bool uiPageOperation_c::RunWork(const std::function<void(const ReProgress&)>& work) noexcept
{
    Begin();
    const HRESULT hr = ComBarrier([&] { work(m_Progress); }, [](HRESULT) {});
    if (SUCCEEDED(hr))
        return true;
    Note(OutcomeOfFailure(hr), {});
    return false;
}

void uiPageOperation_c::Note(uiOperationOutcome outcome, std::wstring reason)
{
    if (Rank(outcome) <= Rank(m_Outcome))
        return;
    m_Outcome = outcome;
    m_strReason = std::move(reason);
    // What follows in the same operation stops at once.
    m_Progress.RequestStop();
}

std::wstring uiPageOperation_c::RefusalText() const
{
    TalvexServices& services = Services();
    std::wstring text = m_nRefusedText ? services.LoadText(m_nRefusedText) : std::wstring();
    std::wstring reason = m_strReason;
    if (!reason.empty()) {
        // The kernel words its reasons as clauses: a sentence of its own.
        reason[0] = static_cast<wchar_t>(std::towupper(reason[0]));
        if (reason.back() != L'.')
            reason += L'.';
        text += (text.empty() ? L"" : L"\n") + reason;
    }
    if (text.empty())
        text = services.LoadText(kIdsUnexpectedFailure);
    return text;
}

void uiPageOperation_c::Finish()
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    if (!m_bShown)
        return;
    TalvexServices& services = Services();
    if (m_bDialog)
        services.EndWorkerProgress();
    else
        services.EndProgress();
    // The Cancel was taken: the next operation runs.
    if (ReCancelFlag* flag = services.CancelFlag())
        flag->store(0);
    if (m_Outcome == uiOperationOutcome::Refused)
        services.TellUserText(RefusalText());
    else if (m_Outcome == uiOperationOutcome::Failed)
        services.TellUser(kIdsUnexpectedFailure);
    else if (m_Outcome == uiOperationOutcome::OutOfMemory)
        services.TellUser(m_nOutOfMemoryText);
}

uiPageWorker_c::uiPageWorker_c(unsigned title, unsigned outOfMemoryText, unsigned refusedText)
    : uiPageOperation_c(title, outOfMemoryText, refusedText, true)
{
}

uiPageWorker_c::~uiPageWorker_c()
{
    // The page never goes while its worker runs; should it, the worker
    // still ends before what it uses.
    if (Running()) {
        RequestStop();
        Join();
    }
}

void uiPageWorker_c::RequestStop()
{
    m_Progress.RequestStop();
    // A worker waiting for the dialog to show a report gives way to Cancel.
    if (ReCancelFlag* flag = Services().CancelFlag())
        flag->store(1);
}

bool uiPageWorker_c::Start(std::function<void(const ReProgress&)> work)
{
    if (!Services().HasWorkerFrame() || Running())
        return false;
    Begin();
    try {
        m_Thread = std::thread([this, work = std::move(work)] {
            RunWork(work);
            Services().PostWorkerDone();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void uiPageWorker_c::Join()
{
    if (m_Thread.joinable())
        m_Thread.join();
}

void uiPageWorker_c::SetFaultForTesting(std::function<void()> fault)
{
    std::lock_guard lock(g_FaultMutex);
    g_WorkerFault = std::move(fault);
}
