// ioFileBuffer: a whole file mapped read-only into memory, so the format
// parsers work on one contiguous byte range.
#pragma once

#include <cstddef>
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
