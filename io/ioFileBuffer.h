// ioFileBuffer: a whole file mapped read-only into memory, so the format
// parsers work on one contiguous byte range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class ioFileBuffer {
public:
    ioFileBuffer() = default;
    ioFileBuffer(const ioFileBuffer&) = delete;
    ioFileBuffer& operator=(const ioFileBuffer&) = delete;
    ~ioFileBuffer() { Close(); }

    // False when the file cannot be opened or mapped; an empty file opens
    // with a size of 0.
    bool Open(const std::wstring& path);
    bool Open(const std::string& utf8Path);
    void Close();

    const char* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    const char* m_pData = nullptr;
    size_t m_nSize = 0;
    bool m_bMapped = false;
};

// UTF-8 form of a path for the C library.
std::string ioPathToUtf8(const std::wstring& path);
// Lower-cased extension with its dot (".stl"), empty when none.
std::wstring ioLowerExtension(const std::wstring& path);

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
