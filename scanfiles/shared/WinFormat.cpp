#include "WinFormat.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <climits>
#include <vector>

namespace drumlin {

locale_t CLocale()
{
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
    locale_t previous = uselocale(CLocale());
    std::vector<wchar_t> buf(256);
    std::wstring result;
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
        if (!*a)
            return 0;
    }
}

std::wstring Utf8ToWide(const char* data, size_t size)
{
    std::wstring out;
    out.reserve(size);
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        unsigned c = s[i];
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        int extra = 0;
        unsigned cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        bool ok = i + extra < size;
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += L'\xFFFD';
            ++i;  // resynchronise on the next byte
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += extra + 1;
    }
    return out;
}

std::string WideToUtf8(const wchar_t* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        unsigned cp = static_cast<unsigned>(text[i]);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

std::string WideToNarrowPath(const wchar_t* path)
{
    return path ? WideToUtf8(path, std::wcslen(path)) : std::string();
}

}  // namespace drumlin
