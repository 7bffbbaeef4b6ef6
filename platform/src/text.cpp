#include "platform/text.h"

#include <cstdint>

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
    char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
    if (IsHighSurrogate(c) && i + 1 < text.size()) {
      char32_t next = static_cast<char32_t>(static_cast<std::uint32_t>(text[i + 1]));
      if (IsLowSurrogate(next)) {
        sink(0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF)
      c = kReplacement;
    sink(c);
  }
}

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

template <class Sink>
void ForEachUtf16Unit(std::wstring_view text, Sink&& sink)
{
  ForEachCodePoint(text, [&](char32_t c) {
    if (c < 0x10000) {
      sink(static_cast<char16_t>(c));
    } else {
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
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(unit(i + 1))) {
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

std::wstring FromUtf8(std::string_view bytes)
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
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < length; ++k, ++j) {
      if (j >= n || p[j] < lo || p[j] > hi) {
        ok = false;
        break;
      }
      c = (c << 6) | (p[j] & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    // A bad sequence is replaced as a whole up to (not including) the byte
    // that broke it; that byte starts the next sequence.
    out.push_back(static_cast<wchar_t>(ok ? c : kReplacement));
    i = j;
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
