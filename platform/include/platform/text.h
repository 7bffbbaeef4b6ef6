// Text conversions between the in-memory wide form (wchar_t holds one Unicode
// code point) and the byte encodings used by files, hashes and the OS.
//
// Every decoder has a defined result for bad input: each ill-formed sequence
// becomes one U+FFFD (REPLACEMENT CHARACTER) and decoding goes on after it.
// Encoders turn values that are not Unicode scalar values (lone surrogates,
// values above U+10FFFF) into U+FFFD; a well-formed surrogate pair held in two
// wchar_t is joined into its code point.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr wchar_t kReplacementChar = 0xFFFD;

// How FromUtf8 replaces ill-formed UTF-8 (stray continuation bytes, overlong
// forms, encoded surrogates, values above U+10FFFF, truncated sequences).
enum class Utf8Replacement {
  // One U+FFFD per maximal ill-formed subpart, as Unicode recommends: a
  // truncated sequence is one U+FFFD.
  PerSubpart,
  // One U+FFFD per byte that does not begin a well-formed sequence; decoding
  // resumes at the next byte, so a truncated sequence gives one U+FFFD per byte.
  PerByte,
};

// UTF-8 <-> wide: the one UTF-8 encoder and decoder of the system.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes, Utf8Replacement rule = Utf8Replacement::PerSubpart);

// UTF-16 code units <-> wide.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view units);

// UTF-16LE bytes <-> wide.  ToUtf16LE returns the bytes (two per code unit,
// low byte first).  An odd final byte decodes as one U+FFFD.
std::string ToUtf16LE(std::wstring_view text);
std::wstring FromUtf16LE(std::string_view bytes);
std::wstring FromUtf16LE(const void* bytes, std::size_t byteCount);

// Wide formatting with the Windows run-time's directives: in a wide format
// %s and %c take wide text (wchar_t* / wchar_t), %S and %C (and %hs, %hc)
// take narrow text, decoded as UTF-8; %ls, %ws, %lc, %wc are wide too.
// %I64d / %I64u / %I64x take 64-bit values, %Id / %Iu size-sized ones.
// %p prints the pointer as Windows does (16 upper-case hex digits); a null
// string prints "(null)".  Numbers use '.' whatever the process locale.
// %n is not supported and prints nothing.
std::wstring FormatW(const wchar_t* format, ...);
std::wstring FormatWV(const wchar_t* format, va_list args);
// Formats into buffer[count]: returns the length written, or -1 when the
// text did not fit (the buffer then holds its first count - 1 characters
// and a terminator).  Nothing is written past the buffer.
int FormatWInto(wchar_t* buffer, std::size_t count, const wchar_t* format, ...);
int FormatWIntoV(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args);

// Case-insensitive comparison as the Windows C run-time does it in its
// default locale: ASCII letters compare as their lower case; the result is
// <0, 0 or >0.
int CompareNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

} // namespace platform

// The C run-time's wide helpers with their Windows behaviour (C locale:
// '.' as the decimal separator whatever the process locale).
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, std::size_t count);
int _wtoi(const wchar_t* text);        // leading number, 0 when none; clamped to int
long long _wtoi64(const wchar_t* text);
double _wtof(const wchar_t* text);     // leading number, 0.0 when none

using platform::FromUtf16;
using platform::FromUtf16LE;
using platform::FromUtf8;
using platform::ToUtf16;
using platform::ToUtf16LE;
using platform::ToUtf8;
using platform::Utf8Replacement;
