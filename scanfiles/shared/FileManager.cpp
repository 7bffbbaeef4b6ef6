/*
 * Carries out file, folder and path operations that are written in Windows style on top of POSIX
 * calls. Callers pass wide paths with backslashes; NativePath turns them into narrow paths with
 * slashes just before a system call, while the path-splitting methods work on the wide text
 * itself. Existence checks and searches share one glob helper, and relative and absolute
 * conversion both build on SegmentPath. An open file object keeps a descriptor, a mode and a kind,
 * and must be opened before bytes are read or written. Most methods wrap their work in the
 * DRUMLIN_TRY and DRUMLIN_CATCH macros, which attach a message naming the failed operation.
 */
#include "FileManager.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WinFormat.h"

namespace {

// Turns null into an empty string, because constructing std::wstring from a null pointer is
// undefined behaviour. Methods that go through it therefore treat null and empty paths alike.
std::wstring Str(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

// Searching backwards from position 0 can match at the very start and nowhere else, so rfind does
// not scan the whole string.
bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

// Every entry matching a pattern with the run-time's wildcards.
bool FindMatches(const std::string& pattern, std::vector<std::wstring>* names, std::vector<std::uint32_t>* sizes)
{
    // The two output lists are filled in step, one size for each name. Passing null for names
    // turns the call into a pure existence test, and sizes is then not touched.
    if (pattern.empty())
        return false;
    // Only * and ? are wildcards, as for the run-time's find functions.
    std::string escaped;
    // glob would read square brackets as a character set and a backslash as an escape. Prefixing
    // them makes a file called a[1].txt match literally: the pattern becomes a\[1\].txt.
    for (char c : pattern) {
        if (c == '[' || c == ']' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    glob_t g{};
    // GLOB_NOSORT skips sorting, so callers must not rely on the order of the names.
    int rc = ::glob(escaped.c_str(), GLOB_NOSORT, nullptr, &g);
    bool found = rc == 0 && g.gl_pathc > 0;
    if (found && names) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            std::string full = g.gl_pathv[i];
            // glob returns each match with the folder part of the pattern, while callers expect
            // bare names. The full path is still needed for stat below.
            size_t cut = full.find_last_of('/');
            std::string base = cut == std::string::npos ? full : full.substr(cut + 1);
            names->push_back(drumlin::Utf8ToWide(base.data(), base.size()));
            // An entry that cannot be examined, such as a dangling link, is still listed, with
            // size 0. This keeps both lists the same length. Sizes are reduced to 32 bits.
            struct stat st{};
            sizes->push_back(::stat(full.c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_size) : 0);
        }
    }
    // Released on both outcomes, after the last use of gl_pathv, which it frees.
    globfree(&g);
    return found;
}

}  // namespace

// The replacement runs on the narrow form, so C:\a\b has its backslashes turned into slashes
// whatever the conversion did with the rest. Every system call in these methods that takes a path
// gets it through here.
std::string NativePath(const wchar_t* path)
{
    std::string s = drumlin::WideToNarrowPath(path);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

void CWin32FileInfo::GetName(CText& out)
{
    // The name is passed as an argument to a fixed format, so a percent sign in a file name is
    // copied as it is and not read as a conversion.
    out.Format(L"%s", m_current < m_names.size() ? m_names[m_current].c_str() : L"");
}

std::uint32_t CWin32FileInfo::GetSize() { return m_current < m_sizes.size() ? m_sizes[m_current] : 0; }

bool CWin32FileInfo::Next()
{
    // Written as an addition on the left because size() - 1 would wrap to a huge number for an
    // empty list. At the end the position stays on the last entry, so GetName and GetSize keep
    // describing it.
    if (m_current + 1 >= m_names.size())
        return false;
    ++m_current;
    return true;
}

CWin32FileManager::CWin32FileManager()
{
    DRUMLIN_TRY
    m_pDownloaders.Assign(new CRefPtrIntIndex<IFileDownloader>(), false);
    DRUMLIN_CATCH_LOG(CWin32FileManagerError, L"Tried to create a windows file manager  in method CWin32FileManager()")
}

CRefPtr<IPlatformFile> CWin32FileManager::OpenFile(const wchar_t* name, int mode, int kind)
{
    DRUMLIN_TRY
    CRefPtr<IPlatformFile> file(new CWin32File());
    // If opening throws, the local CRefPtr is the owner of the new object, and the caller receives
    // no half-opened file.
    file->OpenFile(name, mode, kind);
    return file;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to open a file named \"%s\" in method CWin32FileManager::OpenFile()", name)
}

// Existence is decided by pattern matching, so a path with * or ? asks whether at least one entry
// matches. GetPathStatus depends on this. Files and folders both count.
bool CWin32FileManager::DoesFileExist(const wchar_t* path)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    // One trailing backslash is dropped so that a folder can be named with or without it.
    if (!p.empty() && p.back() == L'\\')
        p.pop_back();
    return FindMatches(NativePath(p.c_str()), nullptr, nullptr);
    // The logging form of the catch is followed by a return, so a check that fails with an error
    // is reported as not found.
    DRUMLIN_CATCH_LOG(CWin32FileManagerError, L"Tried to check if a file exists in the file manager in method DoesFileExist()")
    return false;
}

// Recurses upwards when createParents is set. For C:\logs\new with neither folder present, the
// call for C:\logs accepts its parent C: by the drive test and creates logs, after which new can
// be created. An empty path, or a missing name with no separator in it, gives false, while a
// failing mkdir throws.
bool CWin32FileManager::MakeDirectory(const wchar_t* path, bool createParents)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    if (p.empty())
        return false;
    std::wstring copy = p;
    if (copy.back() == L'\\' || copy.back() == L'/')
        copy.pop_back();
    // Something already present under this name counts as success, which also lets a recursive
    // call stop at the first ancestor that exists.
    if (DoesFileExist(copy.c_str()))
        return true;
    size_t cut = copy.find_last_of(L"\\/");
    if (cut == std::wstring::npos)
        return false;
    std::wstring parent = copy.substr(0, cut);
    // The order matters: the existence test and the bare drive test come first, so folders are
    // created only when neither holds. A drive such as C: is accepted by its form, a letter and a
    // colon, without looking it up.
    bool present = DoesFileExist(parent.c_str()) ||
                   (parent.size() == 2 && std::iswalpha(parent[0]) && parent[1] == L':') ||
                   (createParents && MakeDirectory(parent.c_str(), true));
    if (!present)
        return false;
    // The mode 0777 is narrowed by the process umask, as usual for mkdir.
    if (::mkdir(NativePath(p.c_str()).c_str(), 0777) != 0) {
        CError* e = new CWin32FileManagerError(nullptr, nullptr);
        e->SetMessage(L"SDK call to create directory \"%s\" failed", path);
        throw e;
    }
    return true;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to create directory \"%s\" with parent directory creation %s", path,
                  createParents ? L"enabled" : L"disabled")
}

bool CWin32FileManager::DeleteDirectory(const wchar_t* path)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    if (p.empty())
        return false;
    // The ending backslash becomes a slash, which makes the system resolve the name as a folder.
    // rmdir removes empty folders alone, so a folder with contents gives false.
    if (p.back() != L'\\')
        p += L'\\';
    return ::rmdir(NativePath(p.c_str()).c_str()) == 0;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to delete directory \"%s\"", path)
}

// Collects all matches at once and returns an object already standing on the first of them. No
// match gives a null CRefPtr and not an error. Later changes in the folder do not show up in the
// result.
CRefPtr<IPlatformFileInfo> CWin32FileManager::FindFirst(const wchar_t* pattern)
{
    DRUMLIN_TRY
    std::vector<std::wstring> names;
    std::vector<std::uint32_t> sizes;
    if (!FindMatches(NativePath(pattern), &names, &sizes))
        return CRefPtr<IPlatformFileInfo>();
    return CRefPtr<IPlatformFileInfo>(new CWin32FileInfo(std::move(names), std::move(sizes)));
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to find the first file for wildcard \"%s\" on a Win32 system", pattern)
}

// The argument must be an object that FindFirst produced, since the step to the next entry is made
// on the concrete class. The pointer is passed by value, but it refers to the same object, so the
// caller's own search advances.
bool CWin32FileManager::FindNext(CRefPtr<IPlatformFileInfo> search)
{
    DRUMLIN_TRY
    CRefPtr<CWin32FileInfo> info(search);
    VALIDATE_POINTER_DRUMLIN(info.Get());
    return info->Next();
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to find the next file for a Win32 system")
}

// Returns -1 when nothing is found, 0 for a folder and 1 for anything else that exists.
int CWin32FileManager::GetPathStatus(const wchar_t* path)
{
    DRUMLIN_TRY
    if (!DoesFileExist(path))
        return -1;
    std::wstring probe = Str(path);
    probe += (!probe.empty() && probe.back() == L'\\') ? L"*" : L"\\*";
    if (DoesFileExist(probe.c_str()))
        return 0;
    // An empty folder has no entries for the probe to find.
    struct stat st{};
    std::string native = NativePath(path);
    // Trailing slashes are stripped, but the last character is kept so that the root path does not
    // become empty.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return 1;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to get path status of win32 path \"%s\"", path)
}

// Reports failure by its return value and throws nothing itself; MoveFile relies on this to decide
// whether the source may be deleted.
bool CWin32FileManager::CopyFile(const wchar_t* source, const wchar_t* destination, bool overwrite)
{
    std::string from = NativePath(source), to = NativePath(destination);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL together with O_CREAT makes the open fail if the destination exists. The test and the
    // creation are one step in the system, so no separate existence check is needed.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (overwrite ? 0 : O_EXCL);
    int out = ::open(to.c_str(), flags, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // A write that takes fewer bytes than were read ends the copy as failed, because the rest
        // of the block would otherwise be missing from the destination.
        if (::write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ::close(out);
    return ok;
}

bool CWin32FileManager::MoveFile(const wchar_t* source, const wchar_t* destination, bool writeThrough)
{
    std::string from = NativePath(source), to = NativePath(destination);
    struct stat st{};
    // rename silently replaces an existing destination on POSIX systems, so its presence has to be
    // tested beforehand.
    if (::stat(to.c_str(), &st) == 0)
        return false;  // never replaces an existing file
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // EXDEV means that source and destination lie on different file systems, which rename cannot
    // bridge. Any other error ends the move here.
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then delete.
    if (!CopyFile(source, destination, false))
        return false;
    // Flushes the copied data to the device before the source is removed. A plain rename moves no
    // file data and returns earlier, so the flag has no effect there.
    if (writeThrough) {
        int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    // Deleting the source comes last, after a complete copy, so a failed copy never costs the
    // original.
    return ::unlink(from.c_str()) == 0;
}

bool CWin32FileManager::DeleteFile(const wchar_t* path) { return ::unlink(NativePath(path).c_str()) == 0; }

int CWin32FileManager::DownloadFile(const wchar_t* source, const wchar_t* destination)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pDownloaders.Get());
    // The lookup always uses key 1, whatever the source looks like. A downloader must have been
    // registered with RegisterFileDownloader under type 1 before this is called.
    CRefPtr<IFileDownloader> downloader = m_pDownloaders->Get(1);
    VALIDATE_POINTER_DRUMLIN(downloader.Get());
    return downloader->Download(source, destination);
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to download file from \"%s\" to \"%s\" in method CWin32FileManager::DownloadFile()",
                  source, destination)
}

int CWin32FileManager::RegisterFileDownloader(CRefPtr<IFileDownloader> downloader, int type)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pDownloaders.Get());
    return m_pDownloaders->Add(type, downloader);
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to register a new type of file downloaderin method CWin32FileManager::RegisterFileDownloader()")
}

// The extension comes back without its dot: report.txt gives txt. With no dot, or with nothing
// after the last one, out is emptied and the result is false.
bool CWin32FileManager::ExtractFileExt(const wchar_t* path, CText& out)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    size_t dot = p.rfind(L'.');
    if (dot == std::wstring::npos) {
        out.SetText(L"");
        return false;
    }
    std::wstring ext = p.substr(dot + 1);
    out.SetText(ext.c_str());
    return !ext.empty();
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to pull off the file extension in method ExtractFileExt()")
}

bool CWin32FileManager::ExtractFileName(const wchar_t* path, CText& out)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    // The backslash is the sole separator recognized here; paths with forward slashes should go
    // through BackSlashPath first.
    size_t cut = p.rfind(L'\\');
    if (cut == std::wstring::npos) {
        out.SetText(p.c_str());
        return true;
    }
    std::wstring name = p.substr(cut + 1);
    out.SetText(name.c_str());
    // A path ending in a backslash has no file name: out is then empty and the result false. A
    // path without a backslash is taken whole as the name and gives true.
    return !name.empty();
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to pull off the filename in method ExtractFileName()")
}

bool CWin32FileManager::ExtractFileNameNoExt(const wchar_t* path, CText& out)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    size_t cut = p.rfind(L'\\');
    std::wstring name = cut == std::wstring::npos ? p : p.substr(cut + 1);
    size_t dot = name.rfind(L'.');
    // Cuts at the last dot, so a.tar.gz gives a.tar. A name without a dot, or one whose last dot
    // is its first character, such as .profile, counts as having no stem and extension pair and
    // gives false.
    if (name.empty() || dot == std::wstring::npos || dot == 0) {
        out.SetText(L"");
        return false;
    }
    out.SetText(name.substr(0, dot).c_str());
    return true;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to pull out the filename with no extension in method ExtractFileNameNoExt()")
}

bool CWin32FileManager::ExtractFilePath(const wchar_t* path, CText& out)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    size_t cut = p.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0) {
        out.SetText(L"");
        return false;
    }
    // The separator itself is left out: C:\a\b.txt gives C:\a. A path whose last backslash is its
    // first character has no folder part by this rule.
    out.SetText(p.substr(0, cut).c_str());
    return true;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to pull off the file path in method ExtractFilePath()")
}

// Splits a path so that the first segment tells what kind of path it is. C:\a\b gives C:, a, b;
// \\srv\share\f gives \\srv, share, f; and \a\b gives the current drive, a, b. IsPathRelative and
// the two conversions depend on this form. An empty path gives an empty list.
CRefPtr<CTextContainer> CWin32FileManager::SegmentPath(const wchar_t* path, wchar_t separator)
{
    DRUMLIN_TRY
    CRefPtr<CTextContainer> segments(new CTextContainer(0));
    std::wstring p = Str(path);
    if (p.empty())
        return segments;
    if (p.find(separator) == std::wstring::npos) {
        segments->AddLast(CText(p.c_str()));
        return segments;
    }
    size_t start = 0;
    // A doubled separator at the front marks a network name, so both characters stay attached to
    // the server segment. The search for the next separator starts at 2 to step over them.
    if (p.size() >= 2 && p[0] == separator && p[1] == separator) {
        size_t next = p.find(separator, 2);
        if (next == std::wstring::npos) {
            segments->AddLast(CText(p.c_str()));
            return segments;
        }
        segments->AddLast(CText(p.substr(0, next).c_str()));
        start = next + 1;
    } else if (p[0] == separator) {
        CText drive;
        // A path that starts at the root names no drive, so the current one is put in front. That
        // makes it comparable with full paths.
        drive.Format(L"%c:", GetCurrentDrive());
        segments->AddLast(drive);
        start = 1;
    }
    // The bound includes p.size() because find accepts that position and returns npos, which ends
    // the loop after a trailing separator.
    while (start <= p.size()) {
        size_t next = p.find(separator, start);
        size_t end = next == std::wstring::npos ? p.size() : next;
        if (end > start)
            segments->AddLast(CText(p.substr(start, end - start).c_str()));
        if (next == std::wstring::npos)
            break;
        start = next + 1;
    }
    return segments;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to break a path \"%s\" into segments in method CWin32FileManager::SegmentPath()", path)
}

void CWin32FileManager::JoinPath(CRefPtr<CTextContainer> segments, CText& out, const wchar_t* separator)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(segments.Get());
    std::wstring joined;
    for (int i = 0; i < segments->GetCount(); ++i) {
        // Separators go between segments, so the result has none added at either end. An empty
        // list produces an empty text.
        if (i > 0)
            joined += Str(separator);
        joined += Str(segments->GetAt(i).GetText());
    }
    out.Empty();
    out.SetText(joined.c_str());
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to join path segments together in method CWin32FileManager::JoinPath()")
}

bool CWin32FileManager::IsPathRelative(const wchar_t* path)
{
    // Null counts as relative and is answered before splitting. An empty string is different: it
    // yields no segments and ends in the exception below.
    DRUMLIN_TRY
    if (!path)
        return true;
    CRefPtr<CTextContainer> segments = SegmentPath(path, L'\\');
    VALIDATE_POINTER_DRUMLIN(segments.Get());
    if (segments->GetCount() == 0)
        throw static_cast<CError*>(new CWin32FileManagerError(nullptr, L"Zero segments returned from non-empty string."));
    std::wstring first = Str(segments->GetAt(0).GetText());
    // Relies on SegmentPath keeping the two leading backslashes on a server name and putting a
    // drive in front of a rooted path. So \a is absolute, because its first segment is C:, while
    // a\b is relative.
    bool network = first.size() > 1 && first[0] == L'\\' && first[1] == L'\\';
    bool drive = first.size() == 2 && first[1] == L':';
    return !(network || drive);
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to check if the path \"%s\" is relative in method CWin32FileManager::IsPathRelative()", path)
}

// With base C:\a\b and target C:\a\c\d.txt, the first two segments agree. That gives up = 1, down
// = 2 and the text ..\c\d.txt. The base is treated as a folder, so its last segment counts as a
// level to climb. Identical paths give an empty text and true.
bool CWin32FileManager::MakePathRelative(const wchar_t* target, const wchar_t* base, CText& out, unsigned& up, int& down)
{
    DRUMLIN_TRY
    out.Empty();
    CRefPtr<CTextContainer> b = SegmentPath(base, L'\\');
    CRefPtr<CTextContainer> t = SegmentPath(target, L'\\');
    VALIDATE_POINTER_DRUMLIN(b.Get());
    VALIDATE_POINTER_DRUMLIN(t.Get());
    int nb = b->GetCount(), nt = t->GetCount();
    int common = 0;
    // Segments are compared without regard to case, following Windows naming rules, though the
    // result keeps the target's spelling.
    while (common < nb && common < nt && b->GetAt(common).EqualsNoCase(t->GetAt(common)))
        ++common;
    // Nothing in common means different drives or servers, which no chain of .. can connect. up
    // and down are left as the caller set them.
    if (common == 0)
        return false;
    up = static_cast<unsigned>(nb - common);
    std::wstring result;
    for (unsigned i = 0; i < up; ++i)
        result += i == 0 ? L".." : L"\\..";
    down = nt - common;
    for (int i = common; i < nt; ++i) {
        if (!result.empty())
            result += L"\\";
        result += Str(t->GetAt(i).GetText());
    }
    out.SetText(result.c_str());
    return true;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to make one path relative to another in method CWin32FileManager::MakePathRelative()")
}

bool CWin32FileManager::MakePathRelative(const wchar_t* target, const wchar_t* base, CText& out)
{
    unsigned up = 0;
    int down = 0;
    // Selects the five-argument overload through the two extra locals, whose values are then
    // dropped.
    return MakePathRelative(target, base, out, up, down);
}

// Applies the relative segments to a base folder. Base C:\x\y with ..\z removes y from the base,
// keeps z and gives C:\x\z. out is emptied first, so it stays empty when the method returns false.
bool CWin32FileManager::MakePathAbsolute(const wchar_t* relative, const wchar_t* base, CText& out)
{
    DRUMLIN_TRY
    out.Empty();
    CRefPtr<CTextContainer> r = SegmentPath(relative, L'\\');
    CRefPtr<CTextContainer> b = SegmentPath(base, L'\\');
    VALIDATE_POINTER_DRUMLIN(r.Get());
    VALIDATE_POINTER_DRUMLIN(b.Get());
    if (b->GetCount() == 0)
        return false;
    CRefPtr<CTextContainer> kept(new CTextContainer(0));
    int keptCount = 0;
    for (int i = 0; i < r->GetCount(); ++i) {
        const CText& segment = r->GetAt(i);
        if (segment.Equals(L"."))
            continue;
        if (segment.Equals(L"..")) {
            // Before any segment has been kept, a .. climbs out of the base. Using up the last
            // base segment means climbing above the drive or server, which is refused.
            if (keptCount == 0) {
                b->RemoveLast();
                if (b->GetCount() == 0)
                    return false;
            } else {
                if (kept->GetCount() == 0)
                    return false;
                // Here the .. cancels the name kept just before it, so a\..\b adds only b to the
                // base.
                kept->RemoveLast();
            }
            continue;
        }
        kept->AddLast(segment);
        ++keptCount;
    }
    // AddFirst puts each segment at the front, so the base is walked from its end to come out in
    // the right order.
    for (int i = b->GetCount() - 1; i >= 0; --i)
        kept->AddFirst(b->GetAt(i));
    JoinPath(kept, out, L"\\");
    return true;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to to make a path absolute in method CWin32FileManager::MakePathAbsolute()")
}

void CWin32FileManager::BackSlashPath(const wchar_t* path, CText& out)
{
    DRUMLIN_TRY
    out.Empty();
    std::wstring p = Str(path);
    if (p.empty())
        return;
    for (wchar_t& c : p)
        if (c == L'/')
            c = L'\\';
    out.SetText(p.c_str());
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to make a path consist only of back slashes in method CWin32FileManager::BackSlashPath()")
}

wchar_t CWin32FileManager::GetCurrentDrive()
{
    // One root on this system: it stands as drive 3.
    return static_cast<wchar_t>(3 + 64);
}

// The comparison is case sensitive and covers this one prefix; other schemes are not treated as
// web paths.
bool CWin32FileManager::IsWebPath(const wchar_t* path) { return StartsWith(Str(path), L"http://"); }

// Shared worker behind the web extractors, chosen by part. With site host and path a/b.htm, 0
// gives host, 1 gives a/b.htm, 2 gives host/a, 3 gives a and 4 gives b.htm. Other numbers give
// false.
bool CWin32FileManager::ExtractWebPart(const wchar_t* address, CText& out, int part)
{
    DRUMLIN_TRY
    if (!address)
        return false;
    std::wstring a(address);
    if (!StartsWith(a, L"http://"))
        return false;
    // Seven is the length of the prefix just tested, so rest begins with the site name.
    std::wstring rest = a.substr(7);
    size_t sep = rest.find_first_of(L"/\\");
    std::wstring site = rest.substr(0, sep);
    if (site.empty())
        return false;
    // When nothing follows the site, path is empty. Part 1 then still succeeds with an empty text,
    // while parts 2 to 4 fail on the missing page.
    std::wstring path = sep == std::wstring::npos ? std::wstring() : rest.substr(sep + 1);
    switch (part) {
    case 0:
        out.SetText(site.c_str());
        return true;
    case 1:
        out.SetText(path.c_str());
        return true;
    case 2:
    case 3:
    case 4: {
        size_t last = path.find_last_of(L"/\\");
        std::wstring page = last == std::wstring::npos ? path : path.substr(last + 1);
        if (page.empty())
            return false;
        if (part == 4) {
            out.SetText(page.c_str());
            return true;
        }
        if (part == 3) {
            // A page directly under the site has no folder part, so part 3 fails, whereas part 2
            // falls back to the site alone.
            if (last == std::wstring::npos)
                return false;
            out.SetText(path.substr(0, last).c_str());
            return true;
        }
        if (last == std::wstring::npos)
            out.SetText(site.c_str());
        else
            out.SetText(drumlin::Format(L"%s/%s", site.c_str(), path.substr(0, last).c_str()).c_str());
        return true;
    }
    default:
        return false;
    }
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to perform a general extraction from web address \"%s\", type %d", address, part)
}

bool CWin32FileManager::ExtractWebSite(const wchar_t* address, CText& out)
{
    DRUMLIN_TRY
    return ExtractWebPart(address, out, 0);
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to extract a website name from \"%s\"in method CWin32FileManager::ExtractWebSite()", address)
}

bool CWin32FileManager::ExtractWebFullPath(const wchar_t* address, CText& out)
{
    DRUMLIN_TRY
    return ExtractWebPart(address, out, 1);
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to extract the path to a file from \"%s\"in method CWin32FileManager::ExtractWebFullPath()", address)
}

bool CWin32FileManager::ExtractWebFullPathNoPage(const wchar_t* address, CText& out)
{
    DRUMLIN_TRY
    return ExtractWebPart(address, out, 2);
    DRUMLIN_CATCH(CWin32FileManagerError, L"Tried to extract the path (no page) from \"%s\"in method CWin32FileManager::ExtractWebFullPathNoPage()", address)
}

bool CWin32FileManager::ExtractWebPage(const wchar_t* address, CText& out) { return ExtractWebPart(address, out, 4); }

bool CWin32FileManager::ExtractWebPathNoPage(const wchar_t* address, CText& out) { return ExtractWebPart(address, out, 3); }

namespace {
// Position of the archive type after the last colon, and the type (1 zip, 2 tar), or 0.
int ArchiveType(const std::wstring& p, size_t* colon)
{
    // The last colon is used because a full path already has one after its drive letter. In
    // C:\a.txt that colon is followed by \a. and so gives 0. Without a colon the result is -1 and
    // the position is not written.
    size_t c = p.rfind(L':');
    if (c == std::wstring::npos)
        return -1;
    *colon = c;
    if (p.compare(c + 1, 3, L"zip") == 0)
        return 1;
    if (p.compare(c + 1, 3, L"tar") == 0)
        return 2;
    return 0;
}
}  // namespace

bool CWin32FileManager::IsArchivePath(const wchar_t* path)
{
    size_t colon = 0;
    // Both 0 and -1 mean that this is no archive path, hence the test for greater than zero.
    return ArchiveType(Str(path), &colon) > 0;
}

bool CWin32FileManager::ExtractArchiveLocation(const wchar_t* path, CText& out)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    size_t colon = 0;
    if (ArchiveType(p, &colon) <= 0)
        return false;
    // The location is everything before the type's colon: C:\a.dat:zip\in.txt gives C:\a.dat.
    out.Format(L"%s", p.substr(0, colon).c_str());
    return true;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to extract the win32 archive location from path \"%s\"", path)
}

bool CWin32FileManager::ExtractArchiveTypeAndPath(const wchar_t* path, int& type, CText& out)
{
    DRUMLIN_TRY
    std::wstring p = Str(path);
    size_t colon = 0;
    int t = ArchiveType(p, &colon);
    if (t < 0)
        return false;
    // type is written even when it is 0 and the method returns false. Without a colon it is left
    // untouched.
    type = t;
    if (t == 0)
        return false;
    // The inner path follows the type and one separator; a path that ends
    // before that gives an empty inner path instead of reading past its end.
    size_t start = colon + 1 + 3 + 1;
    out.Format(L"%s", start < p.size() ? p.substr(start).c_str() : L"");
    return true;
    DRUMLIN_CATCH(CWin32FileManagerError, L"Attempted to extract win32 archive type and path from full path \"%s\"", path)
}

// ---------------------------------------------------------------------------

CWin32File::~CWin32File()
{
    // The descriptor is closed here if the caller has not done so. The logging catch is used
    // because an exception leaving a destructor would end the program.
    DRUMLIN_TRY
    CloseFile();
    DRUMLIN_CATCH_LOG(CWin32FileError, L"Tried to destruct in method ~CWin32File()")
}

// Never returns normally, so callers need no return after it. errno has to be passed before
// another system call can change it. The exception is thrown as a CError pointer, the type the
// other throws here use too.
void CWin32File::ThrowFileError(int errorNumber)
{
    const wchar_t* message;
    switch (errorNumber) {
    case ENOENT: message = L"File or path not found."; break;
    case EBADF: message = L"File handle is bad, or access is denied."; break;
    case EACCES: message = L"Access to file is denied, perhaps file is read-only or in use by another process."; break;
    case EEXIST: message = L"The file already exists. To overwrite, change your file open mode."; break;
    case EINVAL: message = L"Invalid flag passed to open function (programming error)."; break;
    case EMFILE: message = L"Too many files open on system. No more file handles are available."; break;
    case ENOSPC: message = L"Out of space on disk."; break;
    default: message = L"Unknown file error occurred."; break;
    }
    throw static_cast<CError*>(new CWin32FileError(nullptr, message));
}

void CWin32File::OpenFile(const wchar_t* name, int mode, int kind)
{
    DRUMLIN_TRY
    m_mode = mode;
    m_kind = kind;
    // The object can be reused: a descriptor still open from an earlier call is closed before the
    // new one is opened, so it does not leak. If the new open then fails, the object is left
    // closed.
    if (m_fd != -1)
        CloseFile();
    int flags;
    // Mode 2 reads and writes an existing file, 3 creates or empties one for writing, and 4
    // appends to an existing one. Any other value opens for reading. Since mode 3 alone carries
    // O_CREAT, the permission 0600 matters just there.
    switch (mode) {
    case 2: flags = O_RDWR; break;
    case 3: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 4: flags = O_WRONLY | O_APPEND; break;
    default: flags = O_RDONLY; break;
    }
    // Files are read only when they are regular files: a FIFO would block
    // the open (hence O_NONBLOCK) and every read after it.
    const bool reading = flags == O_RDONLY;
    int fd = ::open(NativePath(name).c_str(), flags | O_CLOEXEC | (reading ? O_NONBLOCK : 0), 0600);
    if (fd < 0)
        ThrowFileError(errno);
    struct stat st {};
    // The check is made on the open descriptor and not on the name, so it concerns the very file
    // that will be read. The descriptor is closed before throwing because m_fd does not hold it
    // yet.
    if (reading && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        ThrowFileError(EACCES);
    }
    // O_NONBLOCK was needed for the open alone; clearing it restores ordinary blocking reads.
    if (reading)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set after all checks have passed, so m_fd is either -1 or a usable descriptor.
    m_fd = fd;
    m_name.SetText(name);
    DRUMLIN_CATCH(CWin32FileError, L"Tried to open file \"%s\" in method OpenFile()", name)
}

void CWin32File::CloseFile()
{
    if (m_fd != -1) {
        ::close(m_fd);
        // Resetting to -1 makes a second call harmless; closing the same number twice could hit a
        // descriptor that was reused meanwhile.
        m_fd = -1;
    }
}

int CWin32File::WriteBytes(const void* data, unsigned count, bool all, bool commit)
{
    DRUMLIN_TRY
    const auto* bytes = static_cast<const char*>(data);
    std::string translated;
    if (m_kind == eFileTextSequential) {
        // Text mode: every line feed goes out as carriage return and line feed.
        translated.reserve(count + count / 16);
        for (unsigned i = 0; i < count; ++i) {
            if (bytes[i] == '\n')
                translated += '\r';
            translated += bytes[i];
        }
        // bytes now points into translated, which therefore has to live until the write loop is
        // done.
        bytes = translated.data();
    }
    size_t total = m_kind == eFileTextSequential ? translated.size() : count;
    size_t done = 0;
    // write may accept just part of the data or be interrupted by a signal, so the loop continues
    // from where it stopped.
    while (done < total) {
        ssize_t n = ::write(m_fd, bytes + done, total - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError(errno);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // After a complete write the caller's own count is returned, not the translated length: a,
    // line feed, b is 3 bytes in, 4 bytes on disk and 3 as the result.
    int written = done == total ? static_cast<int>(count) : static_cast<int>(done);
    if (all && static_cast<unsigned>(written) < count) {
        CError* e = new CWin32FileError(nullptr, nullptr);
        e->SetMessage(L"Tried to write %d bytes, but only wrote %d.", static_cast<int>(count), written);
        throw e;
    }
    if (commit)
        ::fsync(m_fd);
    return written;
    DRUMLIN_CATCH(CWin32FileError, L"Tried to write %d bytes in method WriteBytes()", static_cast<int>(count))
}

int CWin32File::ReadBytes(void* buffer, unsigned count, bool all)
{
    DRUMLIN_TRY
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(m_fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError(errno);
        }
        // Zero from read means the end of the file; fewer bytes than asked are then returned, or
        // an exception is thrown if all is set.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (m_kind == eFileTextSequential) {
        size_t out = 0;
        // Drops each carriage return that stands before a line feed, compacting in place. This
        // works because out never passes i. The bytes a, CR, LF, b become 3 bytes, while a CR at
        // the very end of the block is kept.
        for (size_t i = 0; i < done; ++i)
            if (!(bytes[i] == '\r' && i + 1 < done && bytes[i + 1] == '\n'))
                bytes[out++] = bytes[i];
        done = out;
    }
    if (all && done < count) {
        CError* e = new CWin32FileError(nullptr, nullptr);
        e->SetMessage(L"Tried to read %d bytes, but only read %d.", static_cast<int>(count), static_cast<int>(done));
        throw e;
    }
    return static_cast<int>(done);
    DRUMLIN_CATCH(CWin32FileError, L"Tried to read %d bytes from file in method ReadBytes()", static_cast<int>(count))
}

int CWin32File::WriteBytesAt(const void* data, unsigned count, int offset, bool all, bool commit)
{
    DRUMLIN_TRY
    if (::lseek(m_fd, offset, SEEK_SET) == -1)
        ThrowFileError(errno);
    return WriteBytes(data, count, all, commit);
    DRUMLIN_CATCH(CWin32FileError, L"Tried to write %d bytes with offset into file of %d in method WriteBytesAt()",
                  static_cast<int>(count), offset)
}

int CWin32File::ReadBytesAt(void* buffer, unsigned count, int offset, bool all)
{
    DRUMLIN_TRY
    if (::lseek(m_fd, offset, SEEK_SET) == -1)
        ThrowFileError(errno);
    return ReadBytes(buffer, count, all);
    DRUMLIN_CATCH(CWin32FileError, L"Tried to read %d bytes from file at offset %d in method ReadBytesAt()",
                  static_cast<int>(count), offset)
}

// Formats into a fixed buffer and writes the text as UTF-16 with the low byte first, without a
// byte order mark or a terminating zero.
void CWin32File::WriteString(const wchar_t* format, ...)
{
    DRUMLIN_TRY
    if (!format)
        return;
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    int n = drumlin::FormatBoundedV(buffer, 1024, format, args);
    va_end(args);
    if (n <= 0)
        return;  // an empty result, a failure or a text too long writes nothing
    std::string bytes;
    bytes.reserve(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        unsigned cp = static_cast<unsigned>(buffer[i]);
        // Appends one 16-bit unit, low byte first, independent of the byte order of the machine.
        auto unit = [&bytes](unsigned u) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>((u >> 8) & 0xFF);
        };
        // Characters above 0xFFFF need two units. For 0x1F600 the remainder is 0xF600, whose upper
        // bits give 0xD83D and whose lower ten bits give 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            // Values beyond the Unicode range are replaced by 0xFFFD, the replacement character.
            unit(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    WriteBytes(bytes.data(), static_cast<unsigned>(bytes.size()), true, false);
    DRUMLIN_CATCH(CWin32FileError, L"Tried to write a string to the file in method WriteString()")
}

int CWin32File::GetFileSize()
{
    struct stat st{};
    int size = 0;
    // Looks the file up by the name stored in OpenFile and not by the descriptor, so it also
    // answers after CloseFile. If the lookup fails, the size is 0.
    if (::stat(NativePath(m_name.GetText()).c_str(), &st) == 0)
        size = static_cast<int>(static_cast<std::uint32_t>(st.st_size));
    return size;
}

// Compares the current position with the present size, so it is true as soon as the last byte has
// been read, without a further read having to fail. An empty file is at its end at once.
bool CWin32File::IsEndOfFile()
{
    DRUMLIN_TRY
    off_t here = ::lseek(m_fd, 0, SEEK_CUR);
    struct stat st{};
    if (here == -1 || ::fstat(m_fd, &st) != 0) {
        CError* e = new CWin32FileError(nullptr, nullptr);
        e->SetMessage(L"Unable to retrieve EOF status: error %d", -1);
        throw e;
    }
    return here >= st.st_size;
    DRUMLIN_CATCH(CWin32FileError, L"Attempted to return end-of-file status for a Win32 file")
}
