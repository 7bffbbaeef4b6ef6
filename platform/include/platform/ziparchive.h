// Reading zip archives: the entries' names and their extraction into a
// folder.  An entry whose stored path would leave that folder (a ".." part,
// an absolute path or a drive) is never written.
#pragma once

#include <string>
#include <vector>

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool Open(const std::wstring& path);
    void Close();
    int GetCount() const { return static_cast<int>(m_Names.size()); }
    // The stored name, with "/" as the separator; empty for a bad index.
    std::wstring GetEntryName(int index) const;
    // The sizes the archive declares for an entry: unpacked and stored
    // bytes; 0 and 0 for a bad index.
    unsigned long long GetEntrySize(int index) const;
    unsigned long long GetEntryPackedSize(int index) const;
    // Writes the entry under folder keeping its stored path (folders are made
    // as needed; a folder entry only makes its folder).  False for a refused
    // entry, a bad index, a read or write failure, or data longer than the
    // declared size; a failed write leaves no partial file.
    bool ExtractEntry(int index, const std::wstring& folder);

    // True when the stored name stays inside the extraction folder.
    static bool IsSafeEntryName(const std::wstring& name);

private:
    struct EntrySizes {
        unsigned long long unpacked = 0, packed = 0;
    };
    void* m_hZip = nullptr;
    std::vector<std::wstring> m_Names;
    std::vector<EntrySizes> m_Sizes;
};
