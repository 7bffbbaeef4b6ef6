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
// FreeLibrary.
#pragma once

#include <string>

#include "platform/wintypes.h"

// A generic function pointer: callers cast it to the export's real type (the
// compiler accepts casts from this type without a function-type warning).
using FARPROC = void (*)();

// Null on failure; GetLastError() is then ERROR_MOD_NOT_FOUND (no such file,
// or it would not load) or ERROR_INVALID_PARAMETER (null or empty name).
HMODULE LoadLibraryW(LPCWSTR fileName);

// Null with ERROR_PROC_NOT_FOUND when the library has no such export, or
// ERROR_INVALID_HANDLE for a handle that is not a loaded module.  A null
// module means the executable.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Drops one reference; the library is unloaded when none are left.
BOOL FreeLibrary(HMODULE module);

namespace platform {

// The module whose code or data holds `address`, without adding a reference.
HMODULE ModuleFromAddress(const void* address);

// Full path of a module's file, or empty on failure.
std::wstring ModuleFileName(HMODULE module);

// The loader's message for the last failed LoadLibraryW of this thread.
std::string LastLoadErrorText();

} // namespace platform
