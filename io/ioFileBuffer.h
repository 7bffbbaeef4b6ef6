// ioFileBuffer: a whole file read into memory, so the format parsers work on
// one contiguous byte range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "io/ioTextScan.h"

class ioFileBuffer {
public:
    ioFileBuffer() = default;
    ioFileBuffer(const ioFileBuffer&) = delete;
    ioFileBuffer& operator=(const ioFileBuffer&) = delete;
    ~ioFileBuffer() { Close(); }

    // False when the file cannot be opened or read whole (also when it
    // changes size while being read); an empty file opens with a size of 0.
    bool Open(const std::wstring& path);
    bool Open(const std::string& utf8Path);
    void Close();

    const char* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    // Files of 1 MB and more are read into a large block (ReTakeLargeBlock).
    static constexpr size_t kLargeFile = size_t(1) << 20;
    struct Release {
        size_t size;
        void operator()(char* data) const;
    };

    const char* m_pData = nullptr;
    size_t m_nSize = 0;
};

// Lower-cased extension with its dot (".stl"), empty when none.
std::wstring ioLowerExtension(const std::wstring& path);
// The folder of a path through its last separator (empty when it has none)
// and the file's name without its extension: the writers place their
// texture bitmaps there, named after the file.
void ioSplitExportPath(const std::wstring& path, std::wstring& folder, std::wstring& title);

// Number of line feeds in [p, end), eight bytes at a time.
inline size_t ioCountLineFeeds(const char* p, const char* end)
{
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull, kFeeds = 0x0A0A0A0A0A0A0A0Aull;
    size_t n = 0;
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t x = w ^ kFeeds;                     // zero bytes where the feeds are
        const uint64_t nonZero = ((x & kLow7) + kLow7) | x;  // high bit set in every non-zero byte
        n += size_t((((~nonZero & kHigh) >> 7) * 0x0101010101010101ull) >> 56);  // bytes summed in the top one
    }
    for (; p < end; ++p) n += *p == '\n';
    return n;
}

// How many pieces a text of `size` bytes is cut into for parsing on
// `threads` threads: about 64 KB each, at least one and at most eight per
// thread (lines cost unevenly, so more pieces than threads keep them busy).
inline size_t ioTextPieces(size_t size, int threads)
{
    const size_t t = size_t(std::max(threads, 1));
    return std::clamp<size_t>(size / 65536, t, t * 8);
}

// Cuts [data, end) into `pieces` parts of about equal size, each ending just
// after a line feed (the last at `end`): cut[i] .. cut[i + 1] is part i.
inline std::vector<const char*> ioCutAtLineEnds(const char* data, const char* end, size_t pieces)
{
    pieces = std::max<size_t>(pieces, 1);
    const size_t size = size_t(end - data);
    std::vector<const char*> cut(pieces + 1, end);
    cut[0] = data;
    for (size_t t = 1; t < pieces; ++t) {
        const char* at = std::max(cut[t - 1], data + size / pieces * t);
        const void* nl = at < end ? std::memchr(at, '\n', size_t(end - at)) : nullptr;
        cut[t] = nl == nullptr ? end : static_cast<const char*>(nl) + 1;
    }
    return cut;
}

// ioTextScan::ReadReal for a float, with the same value and cursor, taking a
// short cut for the plain decimals text files are made of ("-12.375"): up to
// nineteen digits with at most 2^53 as their integer, and at most 22 after
// the point, are divided exactly once in double; the float nearest to that
// double is the float nearest to the decimal unless the double lies halfway
// between two floats, which goes the long way like anything else.
inline bool ioReadFloat(ioTextScan& s, float& value)
{
    static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    s.SkipBlanks();
    const char* p = s.Pos();
    const char* end = s.End();
    const bool negative = p < end && *p == '-';
    const char* q = p + (negative ? 1 : 0);
    auto digit = [&](const char* c) { return c < end && unsigned(*c - '0') < 10; };
    uint64_t m = 0;
    int digits = 0, fraction = 0;
    if (!digit(q)) return s.ReadReal(value);
    while (digit(q) && digits < 20) m = m * 10 + unsigned(*q++ - '0'), ++digits;
    if (q < end && *q == '.') {
        if (!digit(q + 1)) return s.ReadReal(value);
        ++q;
        while (digit(q) && digits < 20) m = m * 10 + unsigned(*q++ - '0'), ++digits, ++fraction;
    }
    if (digits > 19 || fraction > 22 || m > (uint64_t(1) << 53) || digit(q) ||
        (q < end && (*q == '.' || *q == 'e' || *q == 'E')))
        return s.ReadReal(value);
    const double d = double(m) / kPow10[fraction];
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    if ((bits & 0x1FFFFFFFu) == 0x10000000u) return s.ReadReal(value);  // halfway between two floats
    value = negative ? -float(d) : float(d);
    s.SetPos(q);
    return true;
}
