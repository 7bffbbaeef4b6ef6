// Calendar time and debugger output.
#include <time.h>

#include <cstdlib>
#include <iostream>

#include "platform/text.h"
#include "platform/thread.h"

namespace {

// FILETIME values count 100-nanosecond ticks from the start of 1601, so ten million of them make a
// second.
constexpr LONGLONG kTicksPerSecond = 10000000;
// The 369 years hold 89 leap days: 369 * 365 + 89 = 134774 days, times 86400 seconds.
constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d)
{
  // January and February count as the end of the previous year, which puts the leap day last,
  // where it shifts no later month.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is first lowered by 399 to round down: year
  // -1 belongs to era -1, not 0.
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March: 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5
  // = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, so
  // that 1970-01-01 comes out as 0.
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG* y, unsigned* m, unsigned* d)
{
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Taking out the leap days first makes every year 365 days long. The last day of an era, 146096,
  // becomes 145999 and so still falls in year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<LONGLONG>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m)
{
  // Indexed by m - 1, so the month must already be known to lie in 1 to 12.
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

void FromTm(const tm& t, long nanoseconds, LPSYSTEMTIME out)
{
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  // A leap second (60) is held at 59, the highest value that SystemTimeToFileTime accepts.
  out->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

} // namespace

void GetSystemTime(LPSYSTEMTIME time)
{
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  FromTm(parts, now.tv_nsec, time);
}

void GetLocalTime(LPSYSTEMTIME time)
{
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  FromTm(parts, now.tv_nsec, time);
}

void GetSystemTimeAsFileTime(FILETIME* time)
{
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  ULONGLONG ticks = static_cast<ULONGLONG>(now.tv_sec + kSecondsFrom1601To1970) * kTicksPerSecond +
                    static_cast<ULONGLONG>(now.tv_nsec) / 100;
  *time = FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft)
{
  // The order matters: the pointers are tested before they are read, and the month before
  // DaysInMonth uses it as an index. The day of the week is neither checked nor used.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  // Dates before 1970 have negative days; the added offset brings the sum back to zero or more,
  // with 1601-01-01 00:00:00 giving exactly 0.
  LONGLONG seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond + kSecondsFrom1601To1970;
  ULONGLONG ticks = static_cast<ULONGLONG>(seconds) * kTicksPerSecond + st->wMilliseconds * 10000ull;
  *ft = FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st)
{
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG ticks = (static_cast<ULONGLONG>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  // Values with the top bit set, negative when read as signed, are refused.
  if (ticks >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG seconds = static_cast<LONGLONG>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
  // Rounds down for times before 1970: -1 second gives day -1 with 86399 seconds left, which is
  // 23:59:59 on 1969-12-31.
  LONGLONG days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  LONGLONG rest = seconds - days * 86400;
  LONGLONG year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  // The remainder can be as low as -6, so 7 is added along with Thursday's 4: day -1 gives 10 % 7
  // = 3, a Wednesday.
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(rest / 3600);
  st->wMinute = static_cast<WORD>(rest / 60 % 60);
  st->wSecond = static_cast<WORD>(rest % 60);
  st->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b)
{
  // The halves are joined first because the low word matters only when the high words are equal.
  ULONGLONG x = (static_cast<ULONGLONG>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
  ULONGLONG y = (static_cast<ULONGLONG>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void OutputDebugStringW(LPCWSTR text)
{
  // The variable only has to exist, its value is not looked at; without it the text is dropped.
  if (text && std::getenv("OMBRIX_DEBUG_OUTPUT"))
    std::cerr << ToUtf8(text);
}
