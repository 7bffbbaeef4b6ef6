#include "platform/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <ctime>
#include <cwctype>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

void CopyPart(wchar_t* out, std::wstring_view part, std::size_t capacity)
{
  if (!out)
    return;
  std::size_t n = std::min(part.size(), capacity - 1);
  std::wmemcpy(out, part.data(), n);
  out[n] = L'\0';
}

std::string Native(LPCWSTR path) { return platform::ToNativePath(path ? path : L""); }

BOOL Fail(int error)
{
  platform::LastErrorFromErrno(error);
  return FALSE;
}

// As Windows tells a missing file from a missing folder on the way to it.
BOOL FailOnPath(int error, const std::string& path)
{
  if (error == ENOENT) {
    fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
  }
  return Fail(error);
}

// Copies the bytes and permission bits of a regular file.
bool CopyContents(const std::string& from, const std::string& to, bool mustNotExist, int* error)
{
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = errno;
    return false;
  }
  struct stat st {};
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EACCES : errno;
    ::close(in);
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (mustNotExist ? O_EXCL : 0), st.st_mode & 0777);
  if (out < 0) {
    *error = errno;
    ::close(in);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok)
      break;
  }
  if (!ok)
    *error = errno ? errno : EIO;
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    *error = errno;
  }
  if (!ok)
    ::unlink(to.c_str());
  return ok;
}

} // namespace

void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext)
{
  platform::PathParts parts = platform::SplitPath(path ? path : L"");
  CopyPart(drive, parts.drive, _MAX_DRIVE);
  CopyPart(dir, parts.dir, _MAX_DIR);
  CopyPart(fname, parts.name, _MAX_FNAME);
  CopyPart(ext, parts.ext, _MAX_EXT);
}

void _wmakepath(wchar_t* path, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname, const wchar_t* ext)
{
  std::wstring out;
  if (drive && *drive) {
    out += drive[0];
    out += L':';
  }
  if (dir && *dir) {
    out += dir;
    if (!IsSeparator(out.back()))
      out += L'\\';
  }
  if (fname)
    out += fname;
  if (ext && *ext) {
    if (*ext != L'.')
      out += L'.';
    out += ext;
  }
  CopyPart(path, out, _MAX_PATH);
}

BOOL PathFileExistsW(LPCWSTR path)
{
  if (!path || !*path)
    return FALSE;
  return ::access(Native(path).c_str(), F_OK) == 0 ? TRUE : FALSE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
  std::wstring path = L"/tmp/";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
    path = FromUtf8(tmp);
    if (path.back() != L'/')
      path += L'/';
  }
  if (!buffer || size < path.size() + 1)
    return static_cast<DWORD>(path.size() + 1);
  std::wmemcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring pre = std::wstring(prefix ? prefix : L"").substr(0, 3);
  std::wstring dir = path;
  if (!dir.empty() && !IsSeparator(dir.back()))
    dir += L'/';
  auto nameFor = [&](UINT n) {
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%X", n & 0xFFFF);
    return dir + pre + hex + L".tmp";
  };
  if (unique != 0) {
    std::wstring name = nameFor(unique);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::wmemcpy(tempFileName, name.c_str(), name.size() + 1);
    return unique & 0xFFFF;
  }
  // Try numbers from a time-based start until a new file can be made.
  UINT start = static_cast<UINT>(::getpid() ^ static_cast<UINT>(std::time(nullptr))) & 0xFFFF;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT n = ((start + i) & 0xFFFF) ? ((start + i) & 0xFFFF) : 1;
    std::wstring name = nameFor(n);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    int fd = ::open(platform::ToNativePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::wmemcpy(tempFileName, name.c_str(), name.size() + 1);
      return n;
    }
    if (errno != EEXIST)
      return Fail(errno);
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
  std::error_code ec;
  std::wstring cwd = FromUtf8(fs::current_path(ec).string());
  if (ec)
    return Fail(ec.value());
  if (!buffer || size < cwd.size() + 1)
    return static_cast<DWORD>(cwd.size() + 1);
  std::wmemcpy(buffer, cwd.c_str(), cwd.size() + 1);
  return static_cast<DWORD>(cwd.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
  return ::chdir(Native(path).c_str()) == 0 ? TRUE : Fail(errno);
}

BOOL CreateDirectoryW(LPCWSTR path, void*)
{
  std::string native = Native(path);
  return ::mkdir(native.c_str(), 0777) == 0 ? TRUE : FailOnPath(errno, native);
}

BOOL RemoveDirectoryW(LPCWSTR path)
{
  return ::rmdir(Native(path).c_str()) == 0 ? TRUE : Fail(errno);
}

BOOL DeleteFileW(LPCWSTR path)
{
  std::string native = Native(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Fail(EACCES);  // as Windows: folders are not files
  return ::unlink(native.c_str()) == 0 ? TRUE : FailOnPath(errno, native);
}

DWORD GetFileAttributesW(LPCWSTR path)
{
  std::string native = Native(path);
  struct stat st {};
  if (native.empty() || ::stat(native.c_str(), &st) != 0) {
    FailOnPath(native.empty() ? ENOENT : errno, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR))
    attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL CopyFileW(LPCWSTR source, LPCWSTR destination, BOOL failIfExists)
{
  int error = 0;
  if (!CopyContents(Native(source), Native(destination), failIfExists != FALSE, &error)) {
    if (error == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    return Fail(error);
  }
  return TRUE;
}

BOOL MoveFileW(LPCWSTR source, LPCWSTR destination) { return MoveFileExW(source, destination, 0); }

BOOL MoveFileExW(LPCWSTR source, LPCWSTR destination, DWORD flags)
{
  std::string from = Native(source), to = Native(destination);
  if (::access(from.c_str(), F_OK) != 0)
    return Fail(errno);
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::access(to.c_str(), F_OK) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) {
    if (flags & MOVEFILE_WRITE_THROUGH)
      ::sync();
    return TRUE;
  }
  if (errno != EXDEV)
    return Fail(errno);
  if (!(flags & MOVEFILE_COPY_ALLOWED)) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return FALSE;
  }
  int error = 0;
  if (!CopyContents(from, to, !(flags & MOVEFILE_REPLACE_EXISTING), &error))
    return Fail(error);
  if (flags & MOVEFILE_WRITE_THROUGH)
    ::sync();
  ::unlink(from.c_str());
  return TRUE;
}

namespace {

struct FindState {
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};
std::mutex g_findLock;
std::set<FindState*> g_finds;

FILETIME ToFileTime(const timespec& t)
{
  // 100-nanosecond intervals since 1601-01-01.
  ULONGLONG ticks = (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<ULONGLONG>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

bool MakeEntry(const std::string& path, const std::wstring& name, WIN32_FIND_DATAW* out)
{
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || name.size() >= MAX_PATH)
    return false;
  WIN32_FIND_DATAW d{};
  d.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR))
    d.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  d.ftCreationTime = ToFileTime(st.st_ctim);
  d.ftLastAccessTime = ToFileTime(st.st_atim);
  d.ftLastWriteTime = ToFileTime(st.st_mtim);
  ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  std::wmemcpy(d.cFileName, name.c_str(), name.size() + 1);
  *out = d;
  return true;
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
  std::wstring text = pattern ? pattern : L"";
  if (!data || text.empty() || IsSeparator(text.back())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::size_t slash = text.find_last_of(L"\\/");
  std::wstring dir = slash == std::wstring::npos ? L"." : text.substr(0, slash + 1);
  std::wstring spec = slash == std::wstring::npos ? text : text.substr(slash + 1);
  std::string nativeDir = platform::ToNativePath(dir);
  std::error_code ec;
  if (!fs::is_directory(nativeDir, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto state = std::make_unique<FindState>();
  WIN32_FIND_DATAW entry;
  if (spec.find_first_of(L"*?") == std::wstring::npos) {
    if (MakeEntry(nativeDir + "/" + ToUtf8(spec), spec, &entry)) {
      state->entries.push_back(entry);
    } else {
      // As on a case-insensitive file system: the entry under its own name.
      for (const auto& e : fs::directory_iterator(nativeDir, ec)) {
        std::wstring name = FromUtf8(e.path().filename().string());
        if (platform::EqualsNoCase(name, spec) && MakeEntry(e.path().string(), name, &entry)) {
          state->entries.push_back(entry);
          break;
        }
      }
    }
  } else {
    std::vector<std::wstring> names{L".", L".."};
    for (const auto& e : fs::directory_iterator(nativeDir, ec))
      names.push_back(FromUtf8(e.path().filename().string()));
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
      int c = platform::CompareNoCase(a, b);
      return c != 0 ? c < 0 : a < b;
    });
    for (const std::wstring& name : names)
      if (platform::MatchesWildcard(name, spec) && MakeEntry(nativeDir + "/" + ToUtf8(name), name, &entry))
        state->entries.push_back(entry);
  }
  if (state->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = state->entries[0];
  state->next = 1;
  std::lock_guard lock(g_findLock);
  FindState* raw = state.release();
  g_finds.insert(raw);
  return raw;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data)
{
  std::lock_guard lock(g_findLock);
  auto* state = static_cast<FindState*>(find);
  if (!g_finds.count(state) || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (state->next >= state->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = state->entries[state->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find)
{
  std::lock_guard lock(g_findLock);
  auto* state = static_cast<FindState*>(find);
  if (!g_finds.erase(state)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete state;
  return TRUE;
}

namespace platform {

std::wstring ToPosixPath(std::wstring_view path)
{
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'\\')
      c = L'/';
    if (c == L'/' && !out.empty() && out.back() == L'/')
      continue;
    out.push_back(c);
  }
  return out;
}

std::string ToNativePath(std::wstring_view path) { return ToUtf8(ToPosixPath(path)); }

PathParts SplitPath(std::wstring_view path)
{
  PathParts parts;
  if (path.size() >= 2 && path[1] == L':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) {
    parts.dir = path.substr(0, slash + 1);
    path.remove_prefix(slash + 1);
  }
  std::size_t dot = path.rfind(L'.');
  if (dot != std::wstring_view::npos) {
    parts.ext = path.substr(dot);
    path = path.substr(0, dot);
  }
  parts.name = path;
  return parts;
}

std::filesystem::path ToFsPath(std::wstring_view path) { return std::filesystem::path(ToNativePath(path)); }

std::wstring FromFsPath(const std::filesystem::path& path) { return FromUtf8(path.native()); }

std::wstring JoinPath(std::wstring_view dir, std::wstring_view name)
{
  std::wstring out(dir);
  while (!name.empty() && IsSeparator(name.front()))
    name.remove_prefix(1);
  if (!out.empty() && !IsSeparator(out.back())) {
    std::size_t last = out.find_last_of(L"\\/");
    out += last == std::wstring::npos ? L'\\' : out[last];
  }
  out += name;
  return out;
}

bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern)
{
  if (pattern == L"*.*" || pattern == L"*")
    return true;
  auto eq = [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); };
  // Iterative match with backtracking to the last '*'.
  std::size_t n = 0, p = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || eq(pattern[p], name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == L'*' || (pattern[p] == L'.' && p + 1 == pattern.size())))
    ++p;
  return p == pattern.size();
}

DWORD LastErrorFromErrno(int error)
{
  DWORD code;
  switch (error) {
    case 0:
      code = ERROR_SUCCESS;
      break;
    case ENOENT:
      code = ERROR_FILE_NOT_FOUND;
      break;
    case ENOTDIR:
    case ENAMETOOLONG:
      code = ERROR_PATH_NOT_FOUND;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      code = ERROR_ACCESS_DENIED;
      break;
    case EEXIST:
      code = ERROR_ALREADY_EXISTS;
      break;
    case ENOTEMPTY:
      code = ERROR_DIR_NOT_EMPTY;
      break;
    case ENOSPC:
      code = ERROR_DISK_FULL;
      break;
    case EXDEV:
      code = ERROR_NOT_SAME_DEVICE;
      break;
    case ENOMEM:
      code = ERROR_NOT_ENOUGH_MEMORY;
      break;
    default:
      code = ERROR_INVALID_PARAMETER;
  }
  SetLastError(code);
  return code;
}

} // namespace platform
