// A stopwatch that shows the elapsed time in a message box when destroyed.
#pragma once

#include <ctime>
#include <string>

#include "platform/mfc.h"

// Milliseconds of a steady wall clock, and seconds between two such values.
std::clock_t utClock();
double utClockSeconds(std::clock_t start, std::clock_t end);

class utTimer_c : public CObject {
public:
    utTimer_c() : m_StartClock(utClock()) {}
    explicit utTimer_c(const std::wstring& label) : m_StartClock(utClock()), m_strLabel(label) {}
    utTimer_c(const utTimer_c&) = delete;
    utTimer_c& operator=(const utTimer_c&) = delete;
    ~utTimer_c() override;

    void startT() { m_StartClock = utClock(); }
    // Adds the time since the last start to the total.
    void endT();

    // The text the destructor shows: the label, then the total time.
    std::wstring Report() const;

    std::clock_t m_StartClock = 0;
    std::clock_t m_EndClock = 0;
    double m_dTotalSeconds = 0.0;
    std::wstring m_strLabel;
};

