// Text conversions between the in-memory wide form (wchar_t holds one Unicode
// code point) and the byte encodings used by files, hashes and the OS.
//
// Every decoder has a defined result for bad input: each ill-formed sequence
// becomes one U+FFFD (REPLACEMENT CHARACTER) and decoding goes on after it.
// Encoders turn values that are not Unicode scalar values (lone surrogates,
// values above U+10FFFF) into U+FFFD; a well-formed surrogate pair held in two
// wchar_t is joined into its code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr wchar_t kReplacementChar = 0xFFFD;

// UTF-8 <-> wide.  Ill-formed UTF-8 (stray continuation bytes, overlong forms,
// encoded surrogates, values above U+10FFFF, truncated sequences) yields one
// U+FFFD per maximal ill-formed subpart, as Unicode recommends.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);

// UTF-16 code units <-> wide.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view units);

// UTF-16LE bytes <-> wide.  ToUtf16LE returns the bytes (two per code unit,
// low byte first).  An odd final byte decodes as one U+FFFD.
std::string ToUtf16LE(std::wstring_view text);
std::wstring FromUtf16LE(std::string_view bytes);
std::wstring FromUtf16LE(const void* bytes, std::size_t byteCount);

} // namespace platform

using platform::FromUtf16;
using platform::FromUtf16LE;
using platform::FromUtf8;
using platform::ToUtf16;
using platform::ToUtf16LE;
using platform::ToUtf8;
