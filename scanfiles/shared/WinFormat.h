// Wide printf-style formatting with the meaning Windows gives the directives
// (%s and %c take wide arguments, %hs narrow, %I64d a 64-bit integer), always
// in the C locale so that numbers use a period whatever the process locale.
#pragma once

#include <clocale>
#include <cstdarg>
#include <locale.h>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace drumlin {

// The process-independent "C" locale object.
locale_t CLocale();

// Formats the whole result, however long.
std::wstring FormatV(const wchar_t* format, va_list args);
std::wstring Format(const wchar_t* format, ...);

// Formats into buf, writing at most size - 1 characters and a terminator.
// Returns the number of characters written, or -1 when the output was cut.
int FormatBoundedV(wchar_t* buf, size_t size, const wchar_t* format, va_list args);

// C-locale conversions with the C run-time's rules (leading blanks skipped,
// longest valid prefix used, 0 when there is no number).
double WideToDouble(const wchar_t* text);
int WideToInt(const wchar_t* text);

// Case-insensitive comparison of wide texts (0 when equal).
int CompareNoCase(const wchar_t* a, const wchar_t* b);

// UTF-8 <-> wide text: the platform's conversions.  Each byte that does not
// start a well-formed sequence becomes U+FFFD.
inline std::wstring Utf8ToWide(const char* data, size_t size)
{
    return platform::FromUtf8(std::string_view(data, size), platform::Utf8Replacement::PerByte);
}
inline std::string WideToUtf8(const wchar_t* text, size_t length)
{
    return platform::ToUtf8(std::wstring_view(text, length));
}
inline std::string WideToUtf8(const std::wstring& text) { return platform::ToUtf8(text); }
inline std::string WideToNarrowPath(const wchar_t* path) { return path ? platform::ToUtf8(path) : std::string(); }

}  // namespace drumlin
