/*
 * Lists and unpacks zip archives through minizip. Open walks the archive once and stores each
 * entry's name, sizes and directory position, which the getters then look up by index.
 * ExtractEntry uses the stored position to return to an entry and writes its data below a folder,
 * within the declared size and the caller's bound. The minizip handle has a single current entry,
 * so one object can extract only one entry at a time.
 */
#include "platform/ziparchive.h"

#include <unzip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace fs = std::filesystem;

ZipArchive::~ZipArchive() { Close(); }

bool ZipArchive::Open(const std::wstring& path)
{
    // Drops the previous archive first, so a failed open leaves an empty object and not the old
    // list.
    Close();
    const std::string narrow = ToUtf8(path);
    unzFile zip = unzOpen64(narrow.c_str());
    if (!zip)
        return false;
    m_hZip = zip;
    std::error_code ec;
    const std::uintmax_t fileSize = fs::file_size(platform::ToFsPath(path), ec);
    // If the file's size cannot be read, 0 is used and every packed size is then recorded as 0.
    const unsigned long long held = ec ? 0 : static_cast<unsigned long long>(fileSize);
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        // The name's length first, then the name into a buffer of that size:
        // minizip does not terminate a name that fills its buffer.
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK)
            break;
        unz64_file_pos pos{};
        if (unzGetFilePos64(zip, &pos) != UNZ_OK)
            break;
        // Names and sizes are added together, only after all queries for the entry succeeded, so
        // one index fits both vectors.
        m_Names.push_back(FromUtf8(name));
        // An entry cannot occupy more bytes than the archive file, so a larger claim is cut to the
        // file's size.
        m_Sizes.push_back({info.uncompressed_size, std::min<unsigned long long>(info.compressed_size, held),
                           pos.pos_in_zip_directory, pos.num_of_file});
    }
    return true;
}

void ZipArchive::Close()
{
    if (m_hZip)
        unzClose(static_cast<unzFile>(m_hZip));
    // Cleared so that a second Close, such as the destructor's, does not close the handle again.
    m_hZip = nullptr;
    m_Names.clear();
    m_Sizes.clear();
}

unsigned long long ZipArchive::GetEntrySize(int index) const
{
    return index >= 0 && index < GetCount() ? m_Sizes[static_cast<size_t>(index)].unpacked : 0;
}

unsigned long long ZipArchive::GetEntryPackedSize(int index) const
{
    return index >= 0 && index < GetCount() ? m_Sizes[static_cast<size_t>(index)].packed : 0;
}

std::wstring ZipArchive::GetEntryName(int index) const
{
    return index >= 0 && index < GetCount() ? m_Names[static_cast<size_t>(index)] : std::wstring();
}

bool ZipArchive::IsSafeEntryName(const std::wstring& name)
{
    // An absolute name would replace the target folder when the two paths are joined.
    if (name.empty() || name[0] == L'/' || name[0] == L'\\')
        return false;
    if (name.size() >= 2 && name[1] == L':')
        return false;  // a drive
    size_t start = 0;
    // The bound includes size() itself, so the empty part after a trailing separator is visited
    // too: for "a/" the last pass starts at 2.
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"/\\", start);
        if (end == std::wstring::npos)
            end = name.size();
        // Compares whole components: "a/../b" is refused while "a..b" passes.
        if (name.compare(start, end - start, L"..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

bool ZipArchive::ExtractEntry(int index, const std::wstring& folder, const InflateBound& bound, bool* tooLarge)
{
    // Reset before the first return, so it is true only when the ratio limit stopped the
    // extraction.
    if (tooLarge)
        *tooLarge = false;
    if (!m_hZip || index < 0 || index >= GetCount())
        return false;
    std::wstring name = m_Names[static_cast<size_t>(index)];
    if (!IsSafeEntryName(name))
        return false;
    for (wchar_t& c : name)
        if (c == L'\\')
            c = L'/';
    const fs::path target = platform::ToFsPath(folder) / platform::ToFsPath(name);
    std::error_code ec;
    // A trailing slash marks a folder entry, which has no data to unpack.
    if (name.back() == L'/') {
        fs::create_directories(target, ec);
        return !ec;
    }
    auto zip = static_cast<unzFile>(m_hZip);
    const EntrySizes& entry = m_Sizes[static_cast<size_t>(index)];
    const unz64_file_pos pos{entry.directoryPos, entry.number};
    // Goes by position and not by name, so entries that share a name are still told apart.
    if (unzGoToFilePos64(zip, &pos) != UNZ_OK)
        return false;
    // The archive need not list a file's parent folders as entries of their own.
    fs::create_directories(target.parent_path(), ec);
    if (ec || unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    // Taken as the starting mark, so that later positions minus this one give the stored bytes
    // consumed.
    const unsigned long long dataStart = unzGetCurrentFileZStreamPos64(zip);
    bool ok = true;
    {
        // Never more than the archive declares: a caller that checked the
        // declared sizes against the disk can rely on them.  Nor more than
        // the bound allows for the stored bytes read so far, whatever sizes
        // the archive declares.
        const unsigned long long declared = entry.unpacked;
        unsigned long long written = 0;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        ok = static_cast<bool>(out);
        std::vector<char> buffer(1 << 16);
        while (ok) {
            const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            // Counted before writing, so a chunk that breaks a limit never reaches the file.
            written += static_cast<unsigned long long>(n);
            if (written > declared) {
                ok = false;
                break;
            }
            // A ratio of 0 turns this limit off, and the first looseBytes of output are exempt
            // from it.
            if (bound.ratio != 0 && written > bound.looseBytes) {
                const unsigned long long read = unzGetCurrentFileZStreamPos64(zip) - dataStart;
                // Dividing avoids the overflow that read * ratio could cause. With ratio 100 and
                // 1000000 bytes written, at least 10000 stored bytes must have been read.
                if (written / bound.ratio > read) {
                    if (tooLarge)
                        *tooLarge = true;
                    ok = false;
                    break;
                }
            }
            out.write(buffer.data(), n);
            ok = static_cast<bool>(out);
        }
        if (ok) {
            // Closing flushes the last buffered bytes, so a full disk may show only here; the
            // destructor would hide that error.
            out.close();
            ok = static_cast<bool>(out);
        }
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK)
        ok = false;  // damaged data (CRC mismatch)
    // No partial file is left behind, though folders created on the way stay.
    if (!ok)
        fs::remove(target, ec);
    return ok;
}
