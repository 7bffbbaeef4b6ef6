// Paths in the Windows forms the system builds, on a POSIX file system.
//
// Backslashes and slashes are both folder separators.  A path converted for
// the OS has its backslashes turned into '/' and runs of separators folded
// into one; a drive letter ("C:") is kept as it is, since there are no drives
// here, so "C:\dir\x" names the relative path "C:/dir/x".
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The POSIX form of a path written with backslashes.
std::wstring ToPosixPath(std::wstring_view path);
std::string ToNativePath(std::wstring_view path);  // POSIX form, UTF-8

} // namespace platform
