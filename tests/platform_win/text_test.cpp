#include <gtest/gtest.h>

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
  EXPECT_EQ(ToUtf16LE(L"A\u00e9\U0001F600"), std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8));
}

TEST(Text, InvalidUtf8GivesOneReplacementPerBadSequence)
{
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring expected;
  };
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
  EXPECT_EQ(FromUtf16LE(std::string("\x00\xDE\x3D\xD8", 4)), L"\uFFFD\uFFFD");
  EXPECT_EQ(FromUtf16LE(std::string("A\0B", 3)), L"A\uFFFD");
  // Wide values that are no code points encode as U+FFFD; a pair held in
  // two wchar_t is joined.
  const std::wstring bad{static_cast<wchar_t>(0xD800), L'a', static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(ToUtf8(bad), "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
  const std::wstring pair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(ToUtf8(pair), "\xF0\x9F\x98\x80");
}

} // namespace
