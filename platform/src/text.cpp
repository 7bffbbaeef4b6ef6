/*
 * Converts between wide strings and UTF-8, UTF-16 and little-endian UTF-16 bytes, and supplies
 * printf-style wide formatting, caseless comparison and number parsing. The encoders walk their
 * input through ForEachCodePoint, so damaged text comes out as U+FFFD instead of raising an error.
 * The formatter parses each directive itself, hands numbers one at a time to swprintf, and lays
 * out text and pointers with Pad. Formatting and number parsing run inside InCLocale, which swaps
 * the calling thread's locale and puts it back, so their results do not follow the locale the
 * program has chosen.
 */
#include "platform/text.h"

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Walks the wide text as code points: joins surrogate pairs, replaces
// anything that is not a scalar value.
template <class Sink>
void ForEachCodePoint(std::wstring_view text, Sink&& sink)
{
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through uint32_t turns a negative wchar_t into a huge value, which the range check
    // below then replaces.
    char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
    if (IsHighSurrogate(c) && i + 1 < text.size()) {
      char32_t next = static_cast<char32_t>(static_cast<std::uint32_t>(text[i + 1]));
      if (IsLowSurrogate(next)) {
        // Each surrogate carries ten bits of the value above 0x10000: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        sink(0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A joined pair has already continued the loop, so a surrogate seen here has no partner.
    if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF)
      c = kReplacement;
    sink(c);
  }
}

// Expects a scalar value, which ForEachCodePoint guarantees; nothing is checked here. The lead
// byte takes the top bits and each following byte six more, so U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Builds on ForEachCodePoint, so the sink gets only well-formed UTF-16: one unit below U+10000,
// otherwise a high and then a low surrogate.
template <class Sink>
void ForEachUtf16Unit(std::wstring_view text, Sink&& sink)
{
  ForEachCodePoint(text, [&](char32_t c) {
    if (c < 0x10000) {
      sink(static_cast<char16_t>(c));
    } else {
      // Removing the offset leaves 20 bits, split ten and ten: U+1F600 becomes 0xF600, giving D83D
      // and DE00.
      c -= 0x10000;
      sink(static_cast<char16_t>(0xD800 + (c >> 10)));
      sink(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  });
}

// Decodes UTF-16 code units fetched by unit(i), i < count.
template <class UnitAt>
std::wstring DecodeUtf16(std::size_t count, UnitAt&& unit)
{
  std::wstring out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = unit(i);
    // The bound is tested before unit(i + 1) is fetched, so a high surrogate in last place reads
    // nothing past the end and falls through to the replacement.
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(unit(i + 1))) {
      // One element holds the whole code point, which relies on a wchar_t wider than 16 bits, as
      // on Linux.
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00)));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

} // namespace

std::string ToUtf8(std::wstring_view text)
{
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

// Decodes strictly and never fails: each malformed stretch becomes one or more U+FFFD, as `rule`
// decides. A sequence yields one element however many bytes it has, so the result is never longer
// than the input.
std::wstring FromUtf8(std::string_view bytes, Utf8Replacement rule)
{
  std::wstring out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte for each lead byte;
    // the ranges exclude overlong forms, surrogates and values past U+10FFFF.
    int length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so as lead
    // bytes they end up in the last branch together with F5 and above.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    // After the loop j is either just past a complete sequence or on the byte that broke it; a
    // sequence cut off by the end of input leaves j at n.
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < length; ++k, ++j) {
      if (j >= n || p[j] < lo || p[j] > hi) {
        ok = false;
        break;
      }
      c = (c << 6) | (p[j] & 0x3F);
      // Only the second byte has a narrowed range; later ones accept any continuation byte.
      lo = 0x80;
      hi = 0xBF;
    }
    // A bad sequence is replaced as a whole up to (not including) the byte
    // that broke it, which starts the next sequence; or only its first byte.
    out.push_back(static_cast<wchar_t>(ok ? c : kReplacement));
    // For E2 82 41, PerSubpart resumes at 41 and yields one U+FFFD and 'A'; otherwise decoding
    // resumes at 82, itself an invalid lead byte, and yields two. Both ways i moves forward, so
    // the loop ends.
    i = ok || rule == Utf8Replacement::PerSubpart ? j : i + 1;
  }
  return out;
}

std::u16string ToUtf16(std::wstring_view text)
{
  std::u16string out;
  out.reserve(text.size());
  ForEachUtf16Unit(text, [&](char16_t u) { out.push_back(u); });
  return out;
}

std::wstring FromUtf16(std::u16string_view units)
{
  return DecodeUtf16(units.size(), [&](std::size_t i) { return static_cast<char32_t>(units[i]); });
}

// Writes the low byte of each unit first whatever the machine's byte order, and adds no byte order
// mark.
std::string ToUtf16LE(std::wstring_view text)
{
  std::string out;
  out.reserve(text.size() * 2);
  ForEachUtf16Unit(text, [&](char16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  });
  return out;
}

// Units are assembled from single bytes, so `bytes` needs no alignment. An odd last byte cannot
// form a unit and becomes one U+FFFD: five bytes give two units and a replacement. With a count of
// zero the pointer is not read.
std::wstring FromUtf16LE(const void* bytes, std::size_t byteCount)
{
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::wstring out = DecodeUtf16(byteCount / 2, [&](std::size_t i) {
    return static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
  });
  if (byteCount % 2 != 0)
    out.push_back(static_cast<wchar_t>(kReplacement));
  return out;
}

std::wstring FromUtf16LE(std::string_view bytes) { return FromUtf16LE(bytes.data(), bytes.size()); }

} // namespace platform

// Formatting and comparison.

namespace platform {
namespace {

// Created on first use and kept for the rest of the process, so InCLocale can switch to it cheaply
// and from several threads.
locale_t CLocale()
{
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Runs `fn` with the C locale as the thread's locale.
template <class Fn>
auto InCLocale(Fn fn)
{
  // uselocale changes the calling thread only, unlike setlocale, so other threads keep their own
  // settings.
  locale_t previous = uselocale(CLocale());
  // The destructor puts the old locale back after the result of fn() has been built, and also when
  // fn() throws.
  struct Restore {
    locale_t previous;
    ~Restore() { uselocale(previous); }
  } restore{previous};
  return fn();
}

// Folds A to Z only, so comparisons give the same answer in every locale; accented letters keep
// their case.
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Never shortens the text: a width that is negative, zero or no larger than the text adds no
// spaces.
void Pad(std::wstring& out, std::wstring_view text, int width, bool left)
{
  std::size_t pad = width > 0 && static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
  if (!left)
    out.append(pad, L' ');
  out.append(text);
  if (left)
    out.append(pad, L' ');
}

// Formats one numeric directive through the C library.
template <class T>
void FormatNumber(std::wstring& out, const std::wstring& flags, int width, int precision, const wchar_t* length,
                  wchar_t conversion, T value)
{
  // Puts the directive together again from its parsed parts: flags "-", width 8, precision 3 and
  // conversion d give "%-8.3d". A negative width or precision means none was given and is left
  // out. `length` must match the type T, since swprintf reads `value` by it.
  std::wstring spec = L"%" + flags;
  if (width >= 0)
    spec += std::to_wstring(width);
  if (precision >= 0)
    spec += L"." + std::to_wstring(precision);
  spec += length;
  spec += conversion;
  // Width and precision can each force that many characters; the extra room takes the remaining
  // digits, sign and exponent. The integer part of a double has at most 309 digits.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(std::max(width, 0) + std::max(precision, 0)) + 512);
  int n = std::swprintf(buffer.data(), buffer.size(), spec.c_str(), value);
  // swprintf returns a negative number on failure, in which case the directive adds nothing.
  if (n > 0)
    out.append(buffer.data(), static_cast<std::size_t>(n));
}

// Consumes `args` strictly from left to right, so each directive must fetch exactly the argument
// types the caller passed; one wrong fetch would shift the ones after it. A null format gives an
// empty string.
std::wstring Format(const wchar_t* format, va_list args)
{
  std::wstring out;
  if (!format)
    return out;
  for (const wchar_t* p = format; *p;) {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    ++p;
    if (*p == L'%') {
      out += L'%';
      ++p;
      continue;
    }
    std::wstring flags;
    while (*p && std::wcschr(L"-+ #0", *p))
      flags += *p++;
    const bool left = flags.find(L'-') != std::wstring::npos;
    int width = -1, precision = -1;
    if (*p == L'*') {
      width = va_arg(args, int);
      ++p;
      if (width < 0) {
        flags += L'-';
        width = -width;
      }
    } else if (std::iswdigit(*p)) {
      width = 0;
      while (std::iswdigit(*p))
        width = width * 10 + (*p++ - L'0');
    }
    if (*p == L'.') {
      ++p;
      // A lone '.' means precision 0, so "%.s" prints no text. A negative value from '*' stays
      // negative and counts as no precision further down.
      precision = 0;
      if (*p == L'*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (std::iswdigit(*p))
          precision = precision * 10 + (*p++ - L'0');
      }
    }
    // Size: 0 int, 1 long, 2 long long, 3 size, -1 short, -2 char; wide/narrow for text.
    int size = 0;
    int text = 0;  // 1 wide, -1 narrow, 0 by conversion letter
    bool longDouble = false;
    // Takes modifiers until a character is none of them. The same letters set `size` for numbers
    // and `text` for characters and strings, because the conversion is not known yet.
    for (bool more = true; more;) {
      switch (*p) {
        case L'h':
          ++p;
          if (*p == L'h') {
            ++p;
            size = -2;
          } else {
            size = -1;
          }
          text = -1;
          break;
        case L'l':
          ++p;
          if (*p == L'l') {
            ++p;
            size = 2;
          } else {
            size = 1;
          }
          text = 1;
          break;
        case L'w':
          ++p;
          text = 1;
          break;
        case L'L':
          ++p;
          longDouble = true;
          break;
        case L'z':
        case L'j':
        case L't':
          ++p;
          size = 3;
          break;
        case L'I':
          if (p[1] == L'6' && p[2] == L'4') {
            p += 3;
            size = 2;
          } else if (p[1] == L'3' && p[2] == L'2') {
            p += 3;
            size = 0;
          } else {
            ++p;
            size = 3;
          }
          break;
        default:
          more = false;
      }
    }
    const wchar_t conversion = *p;
    // The format ended inside a directive: nothing is printed for it, and p must not step over the
    // terminator.
    if (!conversion)
      break;
    ++p;
    switch (conversion) {
      case L'd':
      case L'i':
        // Each size is fetched as its own type and then widened, so one "ll" directive prints them
        // all. Short and char arrive promoted to int and are cut back first: 70000 under %hd
        // prints 4464.
        if (size == 2 || size == 3 || size == 1)
          FormatNumber(out, flags, width, precision, L"ll", L'd', size == 1 ? static_cast<long long>(va_arg(args, long))
                                                                  : size == 3 ? static_cast<long long>(va_arg(args, std::ptrdiff_t))
                                                                              : va_arg(args, long long));
        else if (size == -1)
          FormatNumber(out, flags, width, precision, L"", L'd', static_cast<int>(static_cast<short>(va_arg(args, int))));
        else if (size == -2)
          FormatNumber(out, flags, width, precision, L"", L'd', static_cast<int>(static_cast<signed char>(va_arg(args, int))));
        else
          FormatNumber(out, flags, width, precision, L"", L'd', va_arg(args, int));
        break;
      case L'u':
      case L'o':
      case L'x':
      case L'X':
        // The same scheme with unsigned types, so widening adds no sign bits: 300 under %hhu
        // prints 44.
        if (size == 2 || size == 3 || size == 1)
          FormatNumber(out, flags, width, precision, L"ll", conversion,
                       size == 1   ? static_cast<unsigned long long>(va_arg(args, unsigned long))
                       : size == 3 ? static_cast<unsigned long long>(va_arg(args, std::size_t))
                                   : va_arg(args, unsigned long long));
        else if (size == -1)
          FormatNumber(out, flags, width, precision, L"", conversion,
                       static_cast<unsigned>(static_cast<unsigned short>(va_arg(args, unsigned))));
        else if (size == -2)
          FormatNumber(out, flags, width, precision, L"", conversion,
                       static_cast<unsigned>(static_cast<unsigned char>(va_arg(args, unsigned))));
        else
          FormatNumber(out, flags, width, precision, L"", conversion, va_arg(args, unsigned));
        break;
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
      case L'a':
      case L'A':
        if (longDouble)
          FormatNumber(out, flags, width, precision, L"L", conversion, va_arg(args, long double));
        else
          FormatNumber(out, flags, width, precision, L"", conversion, va_arg(args, double));
        break;
      case L'p': {
        wchar_t buffer[32];
        // Pointers print as 16 upper-case hex digits without a 0x prefix; precision is ignored.
        std::swprintf(buffer, 32, L"%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(args, void*))));
        Pad(out, buffer, width, left);
        break;
      }
      case L'c':
      case L'C': {
        // In this wide formatter %c and %s take wide arguments and %C and %S narrow ones, unless
        // h, l or w says otherwise.
        bool wide = text == 1 || (text == 0 && conversion == L'c');
        int value = va_arg(args, int);
        // A narrow character is widened as an unsigned byte, not decoded as UTF-8: 0xE9 becomes
        // U+00E9.
        wchar_t c = wide ? static_cast<wchar_t>(value) : static_cast<wchar_t>(static_cast<unsigned char>(value));
        Pad(out, std::wstring_view(&c, 1), width, left);
        break;
      }
      case L's':
      case L'S': {
        // Standard C reads a plain %s as narrow text even in wide formats, so strings are handled
        // here and not passed to swprintf.
        bool wide = text == 1 || (text == 0 && conversion == L's');
        std::wstring value;
        if (wide) {
          const wchar_t* s = va_arg(args, const wchar_t*);
          // wcsnlen stops at the precision, so text without a terminator can be printed when the
          // precision stays within it.
          value = s ? (precision >= 0 ? std::wstring(s, wcsnlen(s, static_cast<std::size_t>(precision))) : std::wstring(s))
                    : L"(null)";
        } else {
          const char* s = va_arg(args, const char*);
          value = s ? FromUtf8(precision >= 0 ? std::string_view(s, strnlen(s, static_cast<std::size_t>(precision)))
                                              : std::string_view(s))
                    : L"(null)";
        }
        // The text read above already fits, since decoding never yields more characters than
        // bytes; this trims "(null)", which %.3s turns into "(nu".
        if (precision >= 0 && value.size() > static_cast<std::size_t>(precision))
          value.resize(static_cast<std::size_t>(precision));
        Pad(out, value, width, left);
        break;
      }
      // The pointer is fetched to keep later arguments in step, but nothing is stored through it.
      case L'n':
        (void)va_arg(args, void*);
        break;
      default:
        // Unknown directive: printed as written.
        out += L'%';
        out += conversion;
    }
  }
  return out;
}

} // namespace

std::wstring FormatWV(const wchar_t* format, va_list args)
{
  va_list copy;
  // Format works on a copy, so the caller's `args` is not advanced and stays usable for another
  // pass.
  va_copy(copy, args);
  std::wstring out = InCLocale([&] { return Format(format, copy); });
  va_end(copy);
  return out;
}

std::wstring FormatW(const wchar_t* format, ...)
{
  va_list args;
  va_start(args, format);
  std::wstring out = FormatWV(format, args);
  va_end(args);
  return out;
}

// Whenever there is room for one character the buffer ends up terminated. Returns the length
// without the terminator, or -1 if the text was cut: with count 4, "hey" returns 3, while "hello"
// stores "hel" and returns -1.
int FormatWIntoV(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args)
{
  if (!buffer || count == 0)
    return -1;
  std::wstring text = FormatWV(format, args);
  if (text.size() >= count) {
    std::wmemcpy(buffer, text.data(), count - 1);
    buffer[count - 1] = L'\0';
    return -1;
  }
  std::wmemcpy(buffer, text.data(), text.size());
  buffer[text.size()] = L'\0';
  return static_cast<int>(text.size());
}

int FormatWInto(wchar_t* buffer, std::size_t count, const wchar_t* format, ...)
{
  va_list args;
  va_start(args, format);
  int n = FormatWIntoV(buffer, count, format, args);
  va_end(args);
  return n;
}

// Returns exactly -1, 0 or 1. When one text is a prefix of the other the shorter sorts first, so
// "abc" against "ABCD" gives -1. Elements are compared as unsigned because wchar_t may be signed.
int CompareNoCase(std::wstring_view a, std::wstring_view b)
{
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t x = AsciiLower(a[i]), y = AsciiLower(b[i]);
    if (x != y)
      return static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Unequal lengths settle the answer without looking at the characters.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

} // namespace platform

// A null pointer counts as an empty string, so null and L"" compare equal.
int _wcsicmp(const wchar_t* a, const wchar_t* b) { return platform::CompareNoCase(a ? a : L"", b ? b : L""); }

int _wcsnicmp(const wchar_t* a, const wchar_t* b, std::size_t count)
{
  // Both lengths are measured before `count` applies, so each string needs a terminator even when
  // only its start is compared.
  std::wstring_view x(a ? a : L""), y(b ? b : L"");
  return platform::CompareNoCase(x.substr(0, std::min(count, x.size())), y.substr(0, std::min(count, y.size())));
}

// Follows wcstoll: leading blanks are skipped, parsing stops at the first character that does not
// fit, text without digits gives 0, and values out of range stick at the long long limits.
long long _wtoi64(const wchar_t* text)
{
  if (!text)
    return 0;
  return platform::InCLocale([&] { return std::wcstoll(text, nullptr, 10); });
}

// Clamps instead of dropping high bits: "3000000000" gives 2147483647.
int _wtoi(const wchar_t* text) { return static_cast<int>(std::clamp<long long>(_wtoi64(text), INT_MIN, INT_MAX)); }

double _wtof(const wchar_t* text)
{
  if (!text)
    return 0.0;
  // In the C locale the decimal separator is a point, so "1.5" parses the same under every user
  // locale.
  return platform::InCLocale([&] { return std::wcstod(text, nullptr); });
}

