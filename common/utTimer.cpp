/*
 * Times spans in whole milliseconds of a steady clock, so setting the system time does not disturb
 * them. A started span is closed by endT() or by the destructor.
 */
#include "common/utTimer.h"

#include <chrono>
#include <cwchar>

#include "platform/ui.h"

std::clock_t utClock()
{
    // Wall-clock milliseconds: the processor time that clock() gives here
    // would leave out time spent waiting.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::clock_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

double utClockSeconds(std::clock_t start, std::clock_t end)
{
    return static_cast<double>(end - start) / 1000.0;
}

void utTimer_c::endT()
{
    m_EndClock = utClock();
    // Spans add up, so call startT() before each further endT(); otherwise the earlier span is
    // counted twice.
    m_dTotalSeconds += utClockSeconds(m_StartClock, m_EndClock);
}

std::wstring utTimer_c::Report() const
{
    wchar_t buffer[64];
    std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"Cost time: %.5f seconds", m_dTotalSeconds);
    return m_strLabel + buffer;
}

utTimer_c::~utTimer_c()
{
    m_EndClock = utClock();
    m_dTotalSeconds = utClockSeconds(m_StartClock, m_EndClock);
    MessageBoxW(nullptr, Report().c_str(), L"", MB_OK);
}
