// A file being written by an exporter.  Every write is checked, the first
// failure is kept, and Finish says whether the whole file reached the disk
// (flush and close included).  A file that failed is removed, so that no
// half-written export is left where the user expects a whole one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

class ioOutputFile {
public:
    explicit ioOutputFile(const std::wstring& path);
    ~ioOutputFile();  // an unfinished file is closed and removed
    ioOutputFile(const ioOutputFile&) = delete;
    ioOutputFile& operator=(const ioOutputFile&) = delete;

    // False when the file could not be created.
    bool IsOpen() const { return m_pFile != nullptr; }
    // False once any write has failed.
    bool IsGood() const { return m_pFile != nullptr && m_bGood; }

    void Write(const void* data, std::size_t size);
    void Write(std::string_view text) { Write(text.data(), text.size()); }

    // Flushes and closes; true when every byte was written.  A failed file
    // is removed.
    bool Finish();

private:
    void Discard();

    std::FILE* m_pFile = nullptr;
    std::string m_strPath;  // UTF-8
    bool m_bGood = true;
};
