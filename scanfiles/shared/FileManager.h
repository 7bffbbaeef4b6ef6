// The file manager (paths, directories, searches, archive and web paths) and
// the open file object.
#pragma once

#include <string>

#include "GenericContainer.h"
#include "Index.h"
#include "Platform.h"
#include "Text.h"

using CTextContainer = CGenericContainer<CGenericSTLVectorAdapter<CText>>;

// Converts a path of the library's form into the operating system's: back
// slashes become forward slashes.
std::string NativePath(const wchar_t* path);

// Holds a search result as names and sizes handed over whole at construction. The vectors are
// taken by value and moved in, so a caller that passes temporaries or uses std::move pays for no
// copy.
class CWin32FileInfo : public IPlatformFileInfo, public CRefCounted {
public:
    CWin32FileInfo(std::vector<std::wstring> names, std::vector<std::uint32_t> sizes)
        : m_names(std::move(names)), m_sizes(std::move(sizes))
    {
    }
    void GetName(CText& out) override;
    // Sizes are 32-bit, so the largest value that can be reported is 4294967295.
    std::uint32_t GetSize() override;
    bool Next();

private:
    std::vector<std::wstring> m_names;
    std::vector<std::uint32_t> m_sizes;
    // Starts at 0, so a new object needs no call to Next to have a defined position.
    size_t m_current = 0;
};

// The only data member declared here is the downloader index. Searches and open files keep their
// state in the counted objects that FindFirst and OpenFile return, and a search object goes back
// in through FindNext.
class CWin32FileManager : public CRefCounted, public IPlatformFileManager {
public:
    CWin32FileManager();
    CRefPtr<IPlatformFile> OpenFile(const wchar_t* name, int mode, int kind) override;
    bool MakeDirectory(const wchar_t* path, bool createParents) override;
    bool DeleteDirectory(const wchar_t* path) override;
    bool DoesFileExist(const wchar_t* path) override;
    CRefPtr<IPlatformFileInfo> FindFirst(const wchar_t* pattern) override;
    bool FindNext(CRefPtr<IPlatformFileInfo> search) override;
    int GetPathStatus(const wchar_t* path) override;
    bool CopyFile(const wchar_t* source, const wchar_t* destination, bool overwrite) override;
    bool MoveFile(const wchar_t* source, const wchar_t* destination, bool writeThrough) override;
    bool DeleteFile(const wchar_t* path) override;
    int DownloadFile(const wchar_t* source, const wchar_t* destination) override;
    int RegisterFileDownloader(CRefPtr<IFileDownloader> downloader, int type) override;
    bool ExtractFileExt(const wchar_t* path, CText& out) override;
    bool ExtractFileName(const wchar_t* path, CText& out) override;
    bool ExtractFileNameNoExt(const wchar_t* path, CText& out) override;
    bool ExtractFilePath(const wchar_t* path, CText& out) override;
    bool IsPathRelative(const wchar_t* path) override;
    bool MakePathRelative(const wchar_t* target, const wchar_t* base, CText& out, unsigned& up, int& down) override;
    bool MakePathRelative(const wchar_t* target, const wchar_t* base, CText& out) override;
    bool MakePathAbsolute(const wchar_t* relative, const wchar_t* base, CText& out) override;
    void BackSlashPath(const wchar_t* path, CText& out) override;
    wchar_t GetCurrentDrive() override;
    bool IsWebPath(const wchar_t* path) override;
    bool ExtractWebSite(const wchar_t* address, CText& out) override;
    bool ExtractWebFullPath(const wchar_t* address, CText& out) override;
    bool ExtractWebFullPathNoPage(const wchar_t* address, CText& out) override;
    bool ExtractWebPage(const wchar_t* address, CText& out) override;
    bool ExtractWebPathNoPage(const wchar_t* address, CText& out) override;
    bool IsArchivePath(const wchar_t* path) override;
    bool ExtractArchiveLocation(const wchar_t* path, CText& out) override;
    bool ExtractArchiveTypeAndPath(const wchar_t* path, int& type, CText& out) override;

    // SegmentPath and JoinPath are not part of the platform interface and need the concrete class.
    // The split takes one separator character while the join takes a string, so the two can use
    // different separators.
    CRefPtr<CTextContainer> SegmentPath(const wchar_t* path, wchar_t separator);
    void JoinPath(CRefPtr<CTextContainer> segments, CText& out, const wchar_t* separator);
    bool ExtractWebPart(const wchar_t* address, CText& out, int part);

private:
    // Follows TIndex::Add: adding under an int key that is already present replaces the held
    // downloader and keeps its position.
    CRefPtr<CRefPtrIntIndex<IFileDownloader>> m_pDownloaders;
};

class CWin32File : public CRefCounted, public IPlatformFile {
public:
    ~CWin32File() override;
    void OpenFile(const wchar_t* name, int mode, int kind) override;
    void CloseFile() override;
    int WriteBytes(const void* data, unsigned count, bool all, bool commit) override;
    int ReadBytes(void* buffer, unsigned count, bool all) override;
    int WriteBytesAt(const void* data, unsigned count, int offset, bool all, bool commit) override;
    int ReadBytesAt(void* buffer, unsigned count, int offset, bool all) override;
    // The arguments travel through C varargs, where types are not checked against the format. Pass
    // plain values such as int or const wchar_t*, not objects such as CText.
    void WriteString(const wchar_t* format, ...) override;
    int GetFileSize() override;
    // The text belongs to m_name, so don't free it or keep it beyond the life of this object.
    const wchar_t* GetFileName() override { return m_name.GetText(); }
    // Only -1 means closed; descriptor 0 counts as open.
    bool IsOpen() override { return m_fd != -1; }
    bool IsEndOfFile() override;

private:
    // Being noreturn, it can end a non-void function without a return statement after it. Being
    // static, it sees only the error number and not m_name.
    [[noreturn]] static void ThrowFileError(int errorNumber);
    // Must be -1 whenever no file is held, because IsOpen looks at nothing else.
    int m_fd = -1;
    int m_mode = 0;
    int m_kind = 0;
    CText m_name;
};
