/*
 * Translates between Windows-style wide paths and the byte paths of a POSIX file system, and turns
 * POSIX failures into Windows error codes. A wide path on its way in passes through ToNativePath,
 * which changes backslashes to slashes and encodes the text to bytes. A path on its way back
 * passes through FromFsPath, and both sides escape undecodable bytes alike so that a name survives
 * the round trip. GetFileAttributesW uses that conversion for its stat call and hands a failure to
 * the errno mapping, which sets the last error. SplitPath and JoinPath work on the text alone,
 * without touching the disk.
 */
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
  // For "a/b.txt", a missing folder "a" gives ERROR_PATH_NOT_FOUND, while a missing file in an
  // existing "a" falls through to ERROR_FILE_NOT_FOUND. A bare name has an empty parent and skips
  // the folder test.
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
  // A null or empty path never reaches stat, so errno would be stale here; ENOENT is passed in its
  // place.
  if (native.empty() || ::stat(native.c_str(), &st) != 0) {
    FailOnPath(native.empty() ? ENOENT : errno, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR))
    attributes |= FILE_ATTRIBUTE_READONLY;
  // A plain writable file has collected no bits, and it is reported as FILE_ATTRIBUTE_NORMAL
  // rather than as 0.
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
    // Runs of separators shrink to one, even at the start: "\\a\\\\b//c" comes out as "/a/b/c".
    if (c == L'/' && !out.empty() && out.back() == L'/')
      continue;
    out.push_back(c);
  }
  return out;
}

namespace {

// Bytes of a file name that are no UTF-8 travel in the wide form as the
// unpaired surrogates U+DC80..U+DCFF, one per byte, so that every name the
// file system lists comes back to the same bytes.
constexpr wchar_t kEscapedByte = 0xDC00;

bool IsEscapedByte(wchar_t c) { return c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF; }

std::string EncodeName(std::wstring_view name)
{
  std::string out;
  out.reserve(name.size());
  // Takes ordinary text and escaped bytes in turn. If the name starts with an escaped byte, run is
  // 0 and the inner loop below consumes it, so each pass removes at least one character.
  while (!name.empty()) {
    std::size_t run = 0;
    while (run < name.size() && !IsEscapedByte(name[run]))
      ++run;
    out += ToUtf8(name.substr(0, run));
    for (; run < name.size() && IsEscapedByte(name[run]); ++run)
      out.push_back(static_cast<char>(name[run] - kEscapedByte));
    name.remove_prefix(run);
  }
  return out;
}

std::wstring DecodeName(std::string_view bytes)
{
  std::wstring out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte fixes the sequence length; 0 marks bytes that cannot start a UTF-8 sequence,
    // such as 0x80, 0xC0 or 0xFF.
    const std::size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length > 0 && i + length <= bytes.size()) {
      const std::string_view sequence = bytes.substr(i, length);
      const std::wstring c = FromUtf8(sequence);
      // A replacement character means failed decoding, unless the bytes themselves spell U+FFFD.
      if (c.size() == 1 && (c[0] != kReplacementChar || sequence == "\xEF\xBF\xBD")) {
        out += c;
        i += length;
        continue;
      }
    }
    // Just one byte is escaped, so decoding resumes at the very next one. 0xFF becomes U+DCFF,
    // which EncodeName turns back into 0xFF.
    out.push_back(static_cast<wchar_t>(kEscapedByte + b));
    ++i;
  }
  return out;
}

}  // namespace

std::string ToNativePath(std::wstring_view path)
{
  // A backslash separates folders, unless the name holding it exists as
  // written: such a file came from the file system itself.
  if (path.find(L'\\') != std::wstring_view::npos) {
    std::string literal = EncodeName(path);
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // name.
    if (::lstat(literal.c_str(), &st) == 0)
      return literal;
  }
  return EncodeName(ToPosixPath(path));
}

PathParts SplitPath(std::wstring_view path)
{
  PathParts parts;
  // The pieces are cut in the order drive, folder, extension. "C:\x.y\a.tar.gz" gives "C:",
  // "\x.y\", "a.tar" and ".gz"; because the folder goes first, the dot in "x.y" is not taken for
  // an extension.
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

std::wstring FromFsPath(const std::filesystem::path& path) { return DecodeName(path.native()); }

std::wstring JoinPath(std::wstring_view dir, std::wstring_view name)
{
  std::wstring out(dir);
  while (!name.empty() && IsSeparator(name.front()))
    name.remove_prefix(1);
  if (!out.empty() && !IsSeparator(out.back())) {
    // The added separator copies the last one used in dir: "a/b" and "c" give "a/b/c", while "a"
    // and "c" give "a\c".
    std::size_t last = out.find_last_of(L"\\/");
    out += last == std::wstring::npos ? L'\\' : out[last];
  }
  out += name;
  return out;
}

// Sets the last error as well as returning it, so passing 0 clears an earlier error. An errno
// without a case of its own becomes ERROR_INVALID_PARAMETER.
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
