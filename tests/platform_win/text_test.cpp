/*
 * Checks the text layer: conversion between wide strings, UTF-8 and UTF-16, printf-style
 * formatting by Windows rules, number parsing and comparison without regard to case. Malformed
 * text is expected to come out as U+FFFD rather than as an error. The larger sets of cases are
 * plain arrays, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/text.h"

namespace {

// Both round trips for text made of valid code points, including one
// outside the Basic Multilingual Plane (a surrogate pair in UTF-16).
TEST(Text, RoundTripsValidText)
{
  const std::wstring texts[] = {L"", L"plain", L"Ma\u00dfe \u00e9t\u00e9 \u4e2d\u6587", L"x\U0001F600y", L"\uFFFD\u0000z"};
  for (const std::wstring& t : texts) {
    EXPECT_EQ(FromUtf8(ToUtf8(t)), t);
    EXPECT_EQ(FromUtf16LE(ToUtf16LE(t)), t);
    EXPECT_EQ(FromUtf16(ToUtf16(t)), t);
  }
}

TEST(Text, EncodesExactBytes)
{
  EXPECT_EQ(ToUtf8(L"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00, each
  // stored low byte first. The length 8 is given because the bytes contain zeros.
  EXPECT_EQ(ToUtf16LE(L"A\u00e9\U0001F600"), std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8));
}

TEST(Text, InvalidUtf8GivesOneReplacementPerBadSequence)
{
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring expected;
  };
  // A sequence that breaks off after a valid start counts as one error: E2 82 before z gives one
  // U+FFFD. A byte that cannot follow its lead ends the sequence at once, so E0 80 AF gives three.
  const Case cases[] = {
      {"stray continuation", "a\x80z", L"a\uFFFDz"},
      {"two stray continuations", "\x80\xBF", L"\uFFFD\uFFFD"},
      {"truncated three-byte at end", "a\xE2\x82", L"a\uFFFD"},
      {"truncated sequence then ASCII", "\xE2\x82z", L"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead bytes", "\xF5\xFF", L"\uFFFD\uFFFD"},
      {"new lead interrupts sequence", "\xE2\xC3\xA9", L"\uFFFD\u00e9"},
      {"largest valid", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FromUtf8(c.bytes), c.expected) << c.name;
}

TEST(Text, InvalidUtf16AndWideValuesAreReplaced)
{
  // Lone surrogates in UTF-16LE input, and an odd trailing byte.
  EXPECT_EQ(FromUtf16LE(std::string("\x3D\xD8" "A\0", 4)), L"\uFFFDA");
  // Low half before high half is no pair, so both are replaced.
  EXPECT_EQ(FromUtf16LE(std::string("\x00\xDE\x3D\xD8", 4)), L"\uFFFD\uFFFD");
  EXPECT_EQ(FromUtf16LE(std::string("A\0B", 3)), L"A\uFFFD");
  // Wide values that are no code points encode as U+FFFD; a pair held in
  // two wchar_t is joined.
  const std::wstring bad{static_cast<wchar_t>(0xD800), L'a', static_cast<wchar_t>(0x110000)};
  // The literal is split before the a, which would otherwise be read as a further hex digit of the
  // escape.
  EXPECT_EQ(ToUtf8(bad), "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
  const std::wstring pair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(ToUtf8(pair), "\xF0\x9F\x98\x80");
}

} // namespace

namespace {

TEST(Text, FormatFollowsWindowsDirectives)
{
  const wchar_t* wide = L"w\u00e9";
  const char* narrow = "n\xC3\xA9";
  struct Case {
    std::wstring got;
    std::wstring expected;
  };
  // In a wide format %s takes a wide string and %S a narrow one. %hd keeps the low 16 bits: 70000
  // - 65536 = 4464. %p prints 16 upper-case digits with leading zeros and no 0x.
  const Case cases[] = {
      {platform::FormatW(L"%s|%ls|%ws|%S|%hs", wide, wide, wide, narrow, narrow), L"w\u00e9|w\u00e9|w\u00e9|n\u00e9|n\u00e9"},
      {platform::FormatW(L"[%5s][%-4s][%.1s]", L"ab", L"ab", L"xyz"), L"[   ab][ab  ][x]"},
      {platform::FormatW(L"%c%C%lc", L'\u00e9', 'x', L'y'), L"\u00e9xy"},
      {platform::FormatW(L"%d.%d", 15, 0), L"15.0"},
      {platform::FormatW(L"%I64d %I64u %I64x", -5000000000LL, 5000000000ULL, 0xABCDEF012ULL), L"-5000000000 5000000000 abcdef012"},
      {platform::FormatW(L"%Iu %zu", std::size_t{7}, std::size_t{8}), L"7 8"},
      {platform::FormatW(L"%08.3f|%e|%g", 3.14159, 1.5, 0.0001), L"0003.142|1.500000e+00|0.0001"},
      {platform::FormatW(L"%*d|%-*d|", 4, 7, 3, 1), L"   7|1  |"},
      {platform::FormatW(L"%hd %hu", 70000, 70000), L"4464 4464"},
      {platform::FormatW(L"%s %S", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)), L"(null) (null)"},
      {platform::FormatW(L"%p", reinterpret_cast<void*>(0x12FF7C)), L"000000000012FF7C"},
      {platform::FormatW(L"100%% %u", 3u), L"100% 3"},
      {platform::FormatW(L"%08lx-%04x", 0xDEADBEEFul, 0xBEEFu), L"deadbeef-beef"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected);
}

TEST(Text, BoundedFormatNeverWritesPastTheBuffer)
{
  wchar_t buffer[8];
  // Seven characters plus the terminator fill all 8 places, so the terminator has to replace this
  // mark.
  buffer[7] = L'#';
  EXPECT_EQ(platform::FormatWInto(buffer, 8, L"%s", L"1234567"), 7);
  EXPECT_STREQ(buffer, L"1234567");
  // The full text has 10 characters; the call keeps 7, still terminates them and returns -1 for
  // the cut.
  EXPECT_EQ(platform::FormatWInto(buffer, 8, L"%s-%d", L"12345678", 9), -1);
  EXPECT_STREQ(buffer, L"1234567");
}

TEST(Text, NumberParsingAndCaseFoldingIgnoreTheLocale)
{
  EXPECT_EQ(_wtoi(L"  42abc"), 42);
  EXPECT_EQ(_wtoi(L"x1"), 0);
  // A value out of range clamps to INT_MAX instead of wrapping.
  EXPECT_EQ(_wtoi(L"99999999999"), INT_MAX);
  EXPECT_DOUBLE_EQ(_wtof(L"1.5e2 rest"), 150.0);
  EXPECT_DOUBLE_EQ(_wtof(L"-.25"), -0.25);
  EXPECT_EQ(_wtof(L"abc"), 0.0);

  EXPECT_EQ(_wcsicmp(L"Model.XML", L"model.xml"), 0);
  EXPECT_LT(_wcsicmp(L"_", L"A"), 0);  // compared as lower case: '_' < 'a'
  EXPECT_LT(_wcsicmp(L"abc", L"ABCD"), 0);
  // Only the first three characters count, so x against y is not reached.
  EXPECT_EQ(_wcsnicmp(L"ABCx", L"abcy", 3), 0);
  EXPECT_TRUE(platform::EqualsNoCase(L"appearanceDlg_c", L"APPEARANCEDLG_C"));
  EXPECT_FALSE(platform::EqualsNoCase(L"\u00c9", L"\u00e9"));  // ASCII folding only
}

} // namespace
