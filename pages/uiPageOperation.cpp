#include "pages/uiPageOperation.h"

#include "talvexres/ResourceIds.h"

#include <cwctype>
#include <system_error>

namespace {

uiPageOperationHost* g_pOperationHost = nullptr;

// Larger is worse: the outcome an operation of several runs reports.
int Rank(uiOperationOutcome o)
{
    switch (o) {
    case uiOperationOutcome::Done: return 0;
    case uiOperationOutcome::Stopped: return 1;
    case uiOperationOutcome::Refused: return 2;
    case uiOperationOutcome::OutOfMemory: return 3;
    }
    return 0;
}

} // namespace

void SetPageOperationHost(uiPageOperationHost* host) { g_pOperationHost = host; }

uiPageOperationHost* PageOperationHost() { return g_pOperationHost; }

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
    uiPageOperationHost* host = g_pOperationHost;
    if (!host)
        return;
    host->BeginProgress(host->Text(m_nTitle), m_bDialog);
    ReProgress progress(host->ProgressCallback(m_bDialog));
    progress.WatchCancel(host->CancelFlag());
    m_Progress = progress;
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
    uiPageOperationHost* host = g_pOperationHost;
    std::wstring text = host && m_nRefusedText ? host->Text(m_nRefusedText) : std::wstring();
    std::wstring reason = m_strReason;
    if (!reason.empty()) {
        // The kernel words its reasons as clauses: a sentence of its own.
        reason[0] = static_cast<wchar_t>(std::towupper(reason[0]));
        if (reason.back() != L'.')
            reason += L'.';
        text += (text.empty() ? L"" : L"\n") + reason;
    }
    if (text.empty() && host)
        text = host->Text(kIdsUnexpectedFailure);
    return text;
}

void uiPageOperation_c::Finish()
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    uiPageOperationHost* host = g_pOperationHost;
    if (!host || !m_bShown)
        return;
    host->EndProgress(m_bDialog);
    // The Cancel was taken: the next operation runs.
    host->CancelFlag().store(0);
    if (m_Outcome == uiOperationOutcome::Refused)
        host->TellUser(RefusalText());
    else if (m_Outcome == uiOperationOutcome::OutOfMemory)
        host->TellUser(host->Text(m_nOutOfMemoryText));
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
    if (g_pOperationHost)
        g_pOperationHost->CancelFlag().store(1);
}

bool uiPageWorker_c::Start(std::function<void(const ReProgress&)> work)
{
    if (!g_pOperationHost || Running())
        return false;
    Begin();
    try {
        m_Thread = std::thread([this, work = std::move(work)] {
            work(m_Progress);
            if (uiPageOperationHost* host = g_pOperationHost)
                host->PostWorkerDone();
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
