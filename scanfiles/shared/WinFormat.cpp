/*
 * Turns Windows-style wide formats into text and reads numbers back, all in the C locale. FormatV
 * is the core: it rewrites the directives for glibc, then prints into a growing buffer; Format and
 * FormatBoundedV are built on it, the latter copying the result into the caller's buffer. The
 * conversions and the comparison share the one locale object from CLocale.
 */
#include "WinFormat.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <climits>
#include <vector>

namespace drumlin {

locale_t CLocale()
{
    // Created on first use and kept for the life of the process, so callers must not free it.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

namespace {

// Rewrites a Windows wide format into the glibc equivalent.
std::wstring TranslateFormat(const wchar_t* f)
{
    std::wstring out;
    out.reserve(std::wcslen(f) + 8);
    while (*f) {
        if (*f != L'%') {
            out += *f++;
            continue;
        }
        out += *f++;
        if (*f == L'%') {
            out += *f++;
            continue;
        }
        // wcschr also finds the terminator of its set, so the test of *f has to come first or the
        // loop would run past the end of the format.
        while (*f && std::wcschr(L"-+ #0", *f))
            out += *f++;
        while (*f && (std::iswdigit(*f) || *f == L'*'))
            out += *f++;
        if (*f == L'.') {
            out += *f++;
            while (*f && (std::iswdigit(*f) || *f == L'*'))
                out += *f++;
        }
        bool narrow = false, wide = false;
        std::wstring length;
        // Windows sizes are consumed here: I64 becomes ll, I32 vanishes because int already has 32
        // bits, and w counts as l.
        for (;;) {
            if (f[0] == L'I' && f[1] == L'6' && f[2] == L'4') {
                length = L"ll";
                f += 3;
            } else if (f[0] == L'I' && f[1] == L'3' && f[2] == L'2') {
                f += 3;
            } else if (*f == L'h') {
                narrow = true;
                length += *f++;
            } else if (*f == L'l' || *f == L'w') {
                wide = true;
                length += (*f == L'w') ? L'l' : *f;
                ++f;
            } else if (*f == L'L' || *f == L'z' || *f == L'j' || *f == L't') {
                length += *f++;
            } else {
                break;
            }
        }
        wchar_t conv = *f;
        if (!conv)
            break;
        ++f;
        if (conv == L's' || conv == L'S' || conv == L'c' || conv == L'C') {
            // Lower case is wide unless h is given, upper case narrow unless l or w is: %s gives
            // %ls, %hs gives %s, %S gives %s.
            bool isNarrow = (conv == L'S' || conv == L'C') ? !wide : narrow;
            wchar_t base = (conv == L's' || conv == L'S') ? L's' : L'c';
            out += isNarrow ? std::wstring(1, base) : std::wstring(L"l") + base;
        } else {
            out += length;
            out += conv;
        }
    }
    return out;
}

}  // namespace

std::wstring FormatV(const wchar_t* format, va_list args)
{
    if (!format)
        return {};
    std::wstring fmt = TranslateFormat(format);
    // uselocale affects the calling thread alone; the previous locale is put back before
    // returning.
    locale_t previous = uselocale(CLocale());
    std::vector<wchar_t> buf(256);
    std::wstring result;
    // vswprintf reports a short buffer only as a negative value, without the size needed, so the
    // buffer grows fourfold from 256 up to 1048576. Each attempt consumes its va_list, hence the
    // fresh copy.
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
            result.assign(buf.data(), n);
            break;
        }
        if (buf.size() >= (size_t(1) << 20))  // a formatting failure, not a short buffer
            break;
        buf.resize(buf.size() * 4);
    }
    uselocale(previous);
    return result;
}

std::wstring Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring s = FormatV(format, args);
    va_end(args);
    return s;
}

int FormatBoundedV(wchar_t* buf, size_t size, const wchar_t* format, va_list args)
{
    if (!buf || size == 0)
        return -1;
    std::wstring s = FormatV(format, args);
    // With size 4, "abcdef" leaves "abc" and returns -1, while "abc" fits and returns 3.
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::wmemcpy(buf, s.data(), n);
    buf[n] = 0;
    return s.size() <= size - 1 ? static_cast<int>(n) : -1;
}

double WideToDouble(const wchar_t* text)
{
    if (!text)
        return 0.0;
    return wcstod_l(text, nullptr, CLocale());
}

int WideToInt(const wchar_t* text)
{
    if (!text)
        return 0;
    // Parsed in 64 bits and then clamped: "3000000000" gives INT_MAX.
    long long v = wcstoll_l(text, nullptr, 10, CLocale());
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int CompareNoCase(const wchar_t* a, const wchar_t* b)
{
    for (;; ++a, ++b) {
        wint_t ca = towlower_l(static_cast<wint_t>(*a), CLocale());
        wint_t cb = towlower_l(static_cast<wint_t>(*b), CLocale());
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both characters are equal here, so the end of a is the end of b too. Neither pointer may
        // be null.
        if (!*a)
            return 0;
    }
}

}  // namespace drumlin
