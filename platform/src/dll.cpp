/*
 * Provides the Windows library calls on top of the POSIX dynamic loader. A load request turns the
 * Windows file name into a .so name, tries a list of folders and passes the resulting handle
 * through Loaded, which records its path and counts the load. Lookups, frees and file name queries
 * first check the handle against that record and the loader itself. The two handle tables share
 * one mutex, which is not held while the module notifications run. The executable has a permanent
 * handle of its own that stands outside the tables.
 */
#include "platform/dll.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/modules.h"
#include "platform/path.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Holds the text of this thread's last failed load; a later success does not clear it.
thread_local std::string t_loadError;

// Handles given out, with the file each stands for, so that a stale or
// foreign handle is refused instead of being passed to the loader.
std::mutex g_mutex;
std::map<void*, std::string> g_handles;
// LoadLibraryW references not yet freed, per handle: the first load starts
// a library's application objects and the last FreeLibrary stops them.
std::map<void*, int> g_loadCounts;

HMODULE Loaded(void* h, const std::string& path)
{
  bool first;
  {
    std::lock_guard lock(g_mutex);
    g_handles[h] = path;
    // dlopen returns the same handle for a library that is already loaded, so the count tells the
    // first load from repeats.
    first = g_loadCounts[h]++ == 0;
  }
  // Notified after the lock is released, because the library's start-up code may itself load
  // libraries or look up functions, which need the mutex.
  if (first)
    platform::detail::NotifyModuleLoaded(static_cast<HMODULE>(h));
  return static_cast<HMODULE>(h);
}

void* ExecutableHandle()
{
  static void* handle = dlopen(nullptr, RTLD_LAZY);
  return handle;
}

std::string ExecutablePath()
{
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string Absolute(const std::string& path)
{
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  // Purely textual clean-up: "/a/b/../c.so" becomes "/a/c.so" without following symbolic links. On
  // an error the path comes back unchanged.
  return ec ? path : p.lexically_normal().string();
}

struct LoadedObject {
  std::string path;  // empty for the executable
};

// Finds the loaded object whose segments hold `address`.
std::optional<LoadedObject> ObjectAt(const void* address)
{
  struct Query {
    std::uintptr_t address;
    std::optional<LoadedObject> found;
  } query{reinterpret_cast<std::uintptr_t>(address), std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* q = static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD)
            continue;
          // Segment addresses are relative to the load base. With base 0x1000, p_vaddr 0x200 and
          // p_memsz 0x100, the segment covers 0x1200 up to but not including 0x1300.
          std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (q->address >= start && q->address < start + ph.p_memsz) {
            q->found = LoadedObject{info->dlpi_name ? info->dlpi_name : ""};
            // A non-zero return ends the walk over the loaded objects.
            return 1;
          }
        }
        return 0;
      },
      &query);
  return query.found;
}

// The loader handle of an already loaded object, without changing its count.
void* HandleOf(const LoadedObject& object)
{
  if (object.path.empty())
    return ExecutableHandle();
  // RTLD_NOLOAD gives a handle only if the object is already in memory, but it still adds a
  // reference, which the dlclose below takes back.
  void* h = dlopen(object.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) {
    dlclose(h);
    std::lock_guard lock(g_mutex);
    // Recorded so that IsLiveHandle accepts the handle later on.
    g_handles[h] = Absolute(object.path);
  }
  return h;
}

// True when `h` is a handle given out earlier whose library is still loaded.
bool IsLiveHandle(void* h)
{
  if (h == ExecutableHandle())
    return true;
  std::string path;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_handles.find(h);
    if (it == g_handles.end())
      return false;
    path = it->second;
  }
  // Being in the table is not enough, since the library may have been unloaded and its handle
  // value reused. The path is therefore reopened without loading, and the handle must come out the
  // same.
  void* now = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!now)
    return false;
  dlclose(now);
  return now == h;
}

// Maps the Windows file name of a library to the one on disk.
std::string LibraryFileName(std::wstring_view name)
{
  std::wstring posix = platform::ToPosixPath(name);
  std::size_t slash = posix.rfind(L'/');
  // The file name is split off first so that a dot in a folder name is not taken for an extension.
  std::size_t fileStart = slash == std::wstring::npos ? 0 : slash + 1;
  std::wstring file = posix.substr(fileStart);
  std::size_t dot = file.rfind(L'.');
  if (dot == std::wstring::npos) {
    file += L".so";
  } else if (dot + 1 == file.size()) {
    file.pop_back();  // a trailing dot means "no extension"
  } else {
    std::wstring ext = file.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return std::towlower(c); });
    // "Foo.DLL" becomes "Foo.so" and "foo" becomes "foo.so", while an extension other than .dll is
    // kept.
    if (ext == L".dll")
      file = file.substr(0, dot) + L".so";
  }
  return ToUtf8(posix.substr(0, fileStart) + file);
}

// The file at `path`, or a file in the same folder whose name differs only
// in case.
std::optional<std::string> ExistingFile(const fs::path& path)
{
  std::error_code ec;
  // An exact match wins; only without one is the folder searched for a name that differs in case.
  // A missing folder yields no entries and so no match.
  if (fs::is_regular_file(path, ec))
    return path.string();
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string wanted = path.filename().string();
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = entry.path().filename().string();
    if (file.size() == wanted.size() &&
        std::equal(file.begin(), file.end(), wanted.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }) &&
        entry.is_regular_file(ec))
      return entry.path().string();
  }
  return std::nullopt;
}

// Tries the candidates in order and returns the first that loads. The caller address serves to
// find the folder of the module that made the request.
HMODULE Load(LPCWSTR fileName, const void* caller)
{
  if (!fileName || !*fileName) {
    t_loadError = "no library name";
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string file = LibraryFileName(fileName);
  std::vector<fs::path> candidates;
  // A name with a folder is tried at that place alone. A bare name is sought beside the
  // executable, then beside the calling module, then in the current folder.
  if (file.find('/') != std::string::npos) {
    candidates.emplace_back(file);
  } else {
    std::string exe = ExecutablePath();
    if (!exe.empty())
      candidates.push_back(fs::path(exe).parent_path() / file);
    if (auto object = ObjectAt(caller); object && !object->path.empty())
      candidates.push_back(fs::path(Absolute(object->path)).parent_path() / file);
    std::error_code ec;
    candidates.push_back(fs::current_path(ec) / file);
  }

  std::string error = "cannot find " + file;
  for (const fs::path& candidate : candidates) {
    std::optional<std::string> found = ExistingFile(candidate);
    if (!found)
      continue;
    std::string path = Absolute(*found);
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // the library's symbols out of other libraries' lookups.
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
      return Loaded(h, path);
    const char* message = dlerror();
    // A file that exists but fails to load does not end the search; its message replaces the
    // earlier one and is reported if nothing else loads.
    error = message ? message : "cannot load " + path;
  }
  // Last, the system's own search (library path, cache) for a bare name.
  if (file.find('/') == std::string::npos) {
    if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      std::string path;
      link_map* map = nullptr;
      // Asks the loader which file it chose, because the handle check reopens the library by its
      // recorded path.
      if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = Absolute(map->l_name);
      return Loaded(h, path.empty() ? file : path);
    }
  }
  t_loadError = error;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

} // namespace

// The return address is taken here because in this function it points into the module that called
// LoadLibraryW.
HMODULE LoadLibraryW(LPCWSTR fileName) { return Load(fileName, __builtin_return_address(0)); }

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
  // A null module means the executable, whose handle also searches the libraries loaded along with
  // it.
  void* h = module ? static_cast<void*>(module) : ExecutableHandle();
  if (!IsLiveHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Lookups by ordinal (a number below 0x10000 in place of a name) have no
  // counterpart here.
  if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(h, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
  void* h = module;
  if (!h || !IsLiveHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The executable's handle is never closed; freeing it succeeds without effect.
  if (h == ExecutableHandle())
    return TRUE;
  bool last = false;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_loadCounts.find(h);
    if (it != g_loadCounts.end() && --it->second == 0) {
      g_loadCounts.erase(it);
      last = true;
    }
  }
  // Sent before dlclose, while the library's code is still mapped, and outside the lock so that
  // its shutdown code can use these functions.
  if (last)
    platform::detail::NotifyModuleUnloading(module);
  if (dlclose(h) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace platform {

// Returns the handle of the module holding the address without adding a load reference, so the
// caller has nothing to free.
HMODULE ModuleFromAddress(const void* address)
{
  std::optional<LoadedObject> object = address ? ObjectAt(address) : std::nullopt;
  if (!object) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* h = HandleOf(*object);
  if (!h)
    SetLastError(ERROR_MOD_NOT_FOUND);
  return static_cast<HMODULE>(h);
}

std::wstring ModuleFileName(HMODULE module)
{
  void* h = module ? static_cast<void*>(module) : ExecutableHandle();
  if (!IsLiveHandle(h)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return {};
  }
  std::string path;
  if (h == ExecutableHandle()) {
    path = ExecutablePath();
  } else {
    std::lock_guard lock(g_mutex);
    // The entry exists, because IsLiveHandle has just found it.
    path = g_handles[h];
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return {};
  }
  return FromUtf8(path);
}

std::string LastLoadErrorText() { return t_loadError; }

} // namespace platform
