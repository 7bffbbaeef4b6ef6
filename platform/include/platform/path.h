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

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr int _MAX_PATH = 260;
constexpr int _MAX_DRIVE = 3;
constexpr int _MAX_DIR = 256;
constexpr int _MAX_FNAME = 256;
constexpr int _MAX_EXT = 256;

// Splits a path into drive ("C:" or empty), folder (ending with its
// separator), file name and extension (from the last dot, with the dot).
// Any output may be null.  Each part is cut to the _MAX_ buffer size.
void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext);
// The reverse: drive, folder (a backslash is added when it has no final
// separator), name, and extension (a dot is added when missing).
void _wmakepath(wchar_t* path, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname, const wchar_t* ext);

BOOL PathFileExistsW(LPCWSTR path);

DWORD GetTempPathW(DWORD size, LPWSTR buffer);  // ends with a separator
// Makes "<path><first 3 of prefix><hex>.tmp"; with unique 0 a new empty file
// of that name is created.  Returns the number used, 0 on failure.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, void* security);
BOOL RemoveDirectoryW(LPCWSTR path);  // empty folders only
BOOL DeleteFileW(LPCWSTR path);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL CopyFileW(LPCWSTR source, LPCWSTR destination, BOOL failIfExists);
BOOL MoveFileW(LPCWSTR source, LPCWSTR destination);
BOOL MoveFileExW(LPCWSTR source, LPCWSTR destination, DWORD flags);

constexpr DWORD ERROR_NO_MORE_FILES = 18;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// Lists the entries of a folder whose names match the last component of
// `pattern` ('*' and '?', without regard to case; "." and ".." included
// when they match), in name order.  A pattern without wildcards finds that
// one entry.  A pattern ending in a separator finds nothing.  Failure:
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND;
// FindNextFileW ends with FALSE and ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

// Initialisation files: "[section]" lines and "name=value" lines; sections
// and names compare without regard to case; values lose surrounding blanks
// and one pair of matching quotes.  A file name without a folder names a
// file in the folder of $OMBRIX_PROFILE_DIR, else $HOME/.config/ombrix (the
// stand-in for the Windows folder).  Files are read as UTF-8 (or UTF-16LE
// with its byte-order mark) and written as UTF-8 with CR LF line ends.
// A null section lists the section names, a null name the names of the
// section (each ended by a zero, the list by a second one).  Text that does
// not fit is cut, and the result is size - 1 (size - 2 for lists).
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR name, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR name, INT defaultValue, LPCWSTR fileName);
// A null name removes the section, a null value removes the name.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR name, LPCWSTR value, LPCWSTR fileName);

namespace platform {

// The POSIX form of a path written with backslashes.
std::wstring ToPosixPath(std::wstring_view path);
std::string ToNativePath(std::wstring_view path);  // POSIX form, UTF-8

// The one way between the system's wide paths and std::filesystem paths:
// UTF-8 bytes either way, never the process locale (whose "C" default throws
// on any name outside ASCII).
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

// Case-insensitive match of a file name against a pattern of '*' and '?',
// as the Windows find functions match ("*.*" matches every name).
bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern);

// Sets the last error from an errno value.
DWORD LastErrorFromErrno(int error);

} // namespace platform
