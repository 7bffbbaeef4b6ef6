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
    // The unpacked size the archive declares for an entry; 0 for a bad index.
    unsigned long long GetEntrySize(int index) const;
    // The stored size the archive declares, but never more than the archive
    // file holds; 0 for a bad index.
    unsigned long long GetEntryPackedSize(int index) const;

    // How far an entry may inflate while it is written: beyond looseBytes,
    // at most ratio bytes per stored byte actually read (0: no bound).
    struct InflateBound {
        unsigned long long looseBytes = 0, ratio = 0;
    };
    // Writes the entry under folder keeping its stored path (folders are made
    // as needed; a folder entry only makes its folder).  False for a refused
    // entry, a bad index, a read or write failure, data longer than the
    // declared size or data that inflates past the bound (then *tooLarge is
    // set); a failed write leaves no partial file.
    bool ExtractEntry(int index, const std::wstring& folder, const InflateBound& bound, bool* tooLarge = nullptr);
    bool ExtractEntry(int index, const std::wstring& folder) { return ExtractEntry(index, folder, InflateBound{}); }

    // True when the stored name stays inside the extraction folder.
    static bool IsSafeEntryName(const std::wstring& name);

private:
    struct EntrySizes {
        unsigned long long unpacked = 0, packed = 0;
        unsigned long long directoryPos = 0, number = 0;  // where minizip finds it again
    };
    void* m_hZip = nullptr;
    std::vector<std::wstring> m_Names;
    std::vector<EntrySizes> m_Sizes;
};
