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

} // namespace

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
