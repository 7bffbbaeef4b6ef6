// ioTextScan: a forward cursor over a text buffer with the number and word
// scanning the text formats need.  Nothing here reads past the end of the
// buffer, whatever the bytes are.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <string_view>

// Parses an optionally signed decimal integer at p; the end of the number,
// or null when none stands there or it does not fit T.
template <class T>
inline const char* ioParseInt(const char* p, const char* end, T& value)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* start = p;
    unsigned long long v = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - start < 18) v = v * 10 + unsigned(*p++ - '0');
    if (p == start) return nullptr;
    if (p < end && *p >= '0' && *p <= '9') return nullptr;  // more digits than any count needs
    // At most 18 digits: v fits a long long either way. The range is checked
    // in unsigned terms so that unsigned T (size_t) compares correctly.
    using Limits = std::numeric_limits<T>;
    if (!negative || v == 0) {
        if (v > static_cast<unsigned long long>(Limits::max())) return nullptr;
        value = static_cast<T>(v);
        return p;
    }
    if constexpr (!Limits::is_signed) {
        return nullptr;
    } else {
        if (v > static_cast<unsigned long long>(Limits::max()) + 1ull) return nullptr;
        value = static_cast<T>(-static_cast<long long>(v));
        return p;
    }
}

// A number read from a file as an integer of type T, its fraction dropped:
// false, value untouched, when it is not finite or lies outside T's range.
// Every count or index a reader takes from a parsed real goes through here.
template <class T>
inline bool ioIntegerOf(double x, T& value)
{
    constexpr int bits = std::numeric_limits<T>::digits;
    const double above = std::ldexp(1.0, bits);  // max + 1, exact in a double
    const bool inRange = std::numeric_limits<T>::is_signed ? x >= -above && x < above : x > -1.0 && x < above;
    if (!inRange) return false;  // NaN too
    value = static_cast<T>(x);
    return true;
}

// A decimal integer at the start of text after blanks (as atoll reads it):
// false when none stands there or it does not fit T.
template <class T>
inline bool ioIntegerOf(std::string_view text, T& value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return ioParseInt(text.data() + i, text.data() + text.size(), value) != nullptr;
}

class ioTextScan {
public:
    ioTextScan(const char* begin, const char* end, long long line = 1) : m_p(begin), m_end(end), m_nLine(line) {}

    bool AtEnd() const { return m_p >= m_end; }
    const char* Pos() const { return m_p; }
    void SetPos(const char* p) { m_p = p; }
    const char* End() const { return m_end; }
    long long Line() const { return m_nLine; }

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
    static bool IsSpace(char c) { return IsBlank(c) || c == '\n'; }

    // Blanks within the line.
    void SkipBlanks()
    {
        while (m_p < m_end && IsBlank(*m_p)) ++m_p;
    }
    // Blanks and line ends.
    void SkipSpace()
    {
        while (m_p < m_end && IsSpace(*m_p)) {
            if (*m_p == '\n') ++m_nLine;
            ++m_p;
        }
    }
    // True at a line end (after blanks) or the end of the buffer.
    bool AtLineEnd()
    {
        SkipBlanks();
        return m_p >= m_end || *m_p == '\n';
    }
    // Moves past the next line feed (or to the end).
    void NextLine()
    {
        const void* nl = m_p < m_end ? std::memchr(m_p, '\n', static_cast<size_t>(m_end - m_p)) : nullptr;
        if (nl == nullptr) {
            m_p = m_end;
            return;
        }
        m_p = static_cast<const char*>(nl) + 1;
        ++m_nLine;
    }
    // The rest of the current line without its line end (CR LF or LF); the
    // cursor moves to the next line.
    std::string_view ReadLine()
    {
        const char* start = m_p;
        NextLine();
        const char* stop = m_p;
        if (stop > start && stop[-1] == '\n') --stop;
        if (stop > start && stop[-1] == '\r') --stop;
        return {start, static_cast<size_t>(stop - start)};
    }
    // The next run of non-space characters, crossing line ends; empty at the end.
    std::string_view ReadWord()
    {
        SkipSpace();
        const char* start = m_p;
        while (m_p < m_end && !IsSpace(*m_p)) ++m_p;
        return {start, static_cast<size_t>(m_p - start)};
    }
    // A number in C notation ("%f": optional sign, digits, point, exponent,
    // inf, nan) after blanks within the line.  False, with the cursor where
    // the number should have started, when none stands there.
    template <class T>
    bool ReadReal(T& value, bool crossLines = false)
    {
        if (crossLines)
            SkipSpace();
        else
            SkipBlanks();
        const char* p = m_p;
        if (p < m_end && *p == '+') ++p;
        auto [next, ec] = std::from_chars(p, m_end, value);
        if (ec == std::errc::result_out_of_range && next != p) {
            // Too large or too small for the type: infinity or zero as strtod gives them.
            char buf[128];
            const size_t n = std::min<size_t>(size_t(next - m_p), sizeof(buf) - 1);
            std::memcpy(buf, m_p, n);
            buf[n] = 0;
            value = static_cast<T>(std::strtod(buf, nullptr));
            ec = std::errc();
        }
        if (ec != std::errc() || next == p) return false;
        m_p = next;
        return true;
    }
    // A decimal integer ("%d") after blanks within the line.
    template <class T>
    bool ReadInt(T& value)
    {
        SkipBlanks();
        const char* next = ioParseInt(m_p, m_end, value);
        if (next == nullptr) return false;
        m_p = next;
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
    long long m_nLine;
};

// Case-blind comparison of a word with a lower-case keyword.
inline bool ioWordIs(std::string_view word, std::string_view lowerKeyword)
{
    if (word.size() != lowerKeyword.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKeyword[i]) return false;
    }
    return true;
}
