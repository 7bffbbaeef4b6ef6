// Files being written by an exporter.  Each is written under a short
// temporary name beside its target and renamed over it only once the whole
// file reached the disk, so an export that fails (a full disk, a removed
// folder) never leaves a half-written file, nor destroys the file it was to
// replace.  A target that is a link to a file has that file replaced; one
// that exists and is no regular file (a device) is written in place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The temporary name of one target.  The temporary file is created
// exclusively at construction; Commit renames it over the target, and a
// replacement that was not committed removes it.  A target that exists and
// is no regular file is written in place: it is never replaced nor removed.
class ioReplacement {
public:
    explicit ioReplacement(const std::wstring& target);
    ~ioReplacement();
    ioReplacement(const ioReplacement&) = delete;
    ioReplacement& operator=(const ioReplacement&) = delete;

    // The file to write: the temporary file, or the target written in
    // place.  Empty when no temporary file could be created.
    const std::wstring& WritePath() const { return m_strTemp; }
    // Replaces the target with the temporary file; false (and the temporary
    // file removed) when that failed.
    bool Commit();
    // Removes the temporary file.
    void Discard();

private:
    std::wstring m_strTarget, m_strTemp;
    bool m_bInPlace = false;
};

// A binary file written through a replacement.  Every write is checked, the
// first failure is kept, and Finish says whether the whole file reached the
// disk (flush and close included).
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

    // Flushes, closes and puts the file in place; true when every byte was
    // written.  A failed file is removed.
    bool Finish();

private:
    void Discard();

    ioReplacement m_Replacement;
    std::FILE* m_pFile = nullptr;
    bool m_bGood = true;
};
