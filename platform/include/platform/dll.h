// Loading shared libraries by their Windows names.
//
// A name ending in ".dll" (any case) loads the ".so" of the same base name;
// a name with no extension gets ".so" appended.  Backslashes in paths are
// folder separators.  A name without a folder is searched for in the folder
// of the executable, the folder of the module that calls LoadLibraryW, the
// current directory, and finally the system's own library search; a name
// with a folder is loaded from there only.  The last component is matched
// without regard to case when no file of the exact name exists.
//
// Reference counts follow Windows: every successful LoadLibraryW needs one
// FreeLibrary; GetModuleHandleW and GetModuleHandleExW with
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT do not add a reference.
#pragma once

#include <string>

#include "platform/wintypes.h"

// A generic function pointer: callers cast it to the export's real type (the
// compiler accepts casts from this type without a function-type warning).
using FARPROC = void (*)();

constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// LoadLibraryExW flags.  The search always behaves as described above; the
// data-file flags still load the library (resources are read through it).
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;

// GetModuleHandleExW flags.
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

// Null on failure; GetLastError() is then ERROR_MOD_NOT_FOUND (no such file,
// or it would not load) or ERROR_INVALID_PARAMETER (null or empty name).
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);

// Null with ERROR_PROC_NOT_FOUND when the library has no such export, or
// ERROR_INVALID_HANDLE for a handle that is not a loaded module.  A null
// module means the executable.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Drops one reference; the library is unloaded when none are left.
BOOL FreeLibrary(HMODULE module);

// The handle of an already loaded module (null name: the executable), or null
// with ERROR_MOD_NOT_FOUND.  No reference is added.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, moduleName is an address inside
// the wanted module (a function or variable of it).  Without the
// UNCHANGED_REFCOUNT flag a reference is added, to be dropped by FreeLibrary.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// Full path of the module's file (null module: the executable).  Returns the
// length copied without the terminator; when the buffer is too small the path
// is cut to size - 1 characters and terminated, the result is `size` and the
// last error ERROR_INSUFFICIENT_BUFFER.  0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

namespace platform {

// The module whose code or data holds `address`, without adding a reference.
HMODULE ModuleFromAddress(const void* address);

// Full path of a module's file, or empty on failure.
std::wstring ModuleFileName(HMODULE module);

// The loader's message for the last failed LoadLibraryW of this thread.
std::string LastLoadErrorText();

} // namespace platform
