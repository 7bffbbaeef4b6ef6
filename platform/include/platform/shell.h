// The shell's "open" (or another verb) of a file with the program the user
// has for its kind.
//
// Nothing is started here: each call is recorded, in order, for the host
// and the tests to read back (platform::ShellRequests), and answers 42 when
// the file exists, else SE_ERR_FNF, as the shell does.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

constexpr int SE_ERR_FNF = 2;
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);

namespace platform {

// One ShellExecuteW call as it was made.
struct ShellRequest {
  HWND owner;
  std::wstring verb;  // empty: the default verb
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  INT show;
};

// The ShellExecuteW calls made so far, oldest first.
std::vector<ShellRequest> ShellRequests();

} // namespace platform
