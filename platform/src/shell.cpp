/*
 * ShellExecuteW starts no process: it stores its arguments as a request in a mutex-guarded list
 * and answers by whether the file exists. ShellRequests returns a copy of that list, oldest first.
 */
#include "platform/shell.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::mutex g_lock;
std::vector<platform::ShellRequest> g_requests;

} // namespace

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show)
{
  platform::ShellRequest request{owner,
                                 verb ? verb : L"",
                                 file ? file : L"",
                                 parameters ? parameters : L"",
                                 directory ? directory : L"",
                                 show};
  std::error_code error;
  // Must run before the move below, which takes the path out of request. A lookup error counts as
  // not found.
  const bool exists = !request.file.empty() && std::filesystem::exists(std::filesystem::path(request.file), error);
  {
    std::lock_guard lock(g_lock);
    g_requests.push_back(std::move(request));
  }
  return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(exists ? 42 : SE_ERR_FNF));
}

namespace platform {

std::vector<ShellRequest> ShellRequests()
{
  std::lock_guard lock(g_lock);
  return g_requests;
}

} // namespace platform
