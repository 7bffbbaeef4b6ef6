// Paths in the Windows forms the system builds, on a POSIX file system.
//
// Backslashes and slashes are both folder separators.  A path handed to the
// OS has its backslashes turned into '/' and runs of separators folded into
// one.  A drive letter ("C:") is kept as an ordinary first component, since
// there are no drives here: "C:\dir\x" names the relative path "C:/dir/x".
// Paths the system builds from its own module or temporary-folder paths have
// an empty drive and so come out as POSIX absolute paths
// ("/opt/ombrix/lang\english\TalvexRes.dll" -> "/opt/ombrix/lang/english/TalvexRes.dll").
//
// The file functions below take such paths, report failures through
// GetLastError() with the Windows error codes, and behave as their Windows
// namesakes do in the cases the system relies on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_READONLY as they apply, else
// FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND
// or ERROR_PATH_NOT_FOUND when nothing is there.
DWORD GetFileAttributesW(LPCWSTR path);

namespace platform {

// The POSIX form of a path written with backslashes.
std::wstring ToPosixPath(std::wstring_view path);
std::string ToNativePath(std::wstring_view path);  // POSIX form, UTF-8

// The one way between the system's wide paths and std::filesystem paths:
// UTF-8 bytes either way, never the process locale (whose "C" default throws
// on any name outside ASCII).  Bytes of a name that are no UTF-8 come into
// the wide form as U+DC80..U+DCFF, one per byte, and go back to the same
// bytes, so every file the file system lists can be opened by its name.  A
// backslash separates folders unless the name holding it exists as written.
std::filesystem::path ToFsPath(std::wstring_view path);
std::wstring FromFsPath(const std::filesystem::path& path);

struct PathParts {
  std::wstring drive;
  std::wstring dir;
  std::wstring name;
  std::wstring ext;
};
PathParts SplitPath(std::wstring_view path);

// dir + name with one separator between them (the one dir already uses, or
// a backslash).
std::wstring JoinPath(std::wstring_view dir, std::wstring_view name);

// Sets the last error from an errno value.
DWORD LastErrorFromErrno(int error);

} // namespace platform
