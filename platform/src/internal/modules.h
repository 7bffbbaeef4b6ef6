// Calls from the library loader to the framework's application objects.
#pragma once

#include "platform/wintypes.h"

namespace platform::detail {

// A library has been loaded for the first time by LoadLibraryW: start the
// application objects it holds.
void NotifyModuleLoaded(HMODULE module);
// The last FreeLibrary of a library is about to unload it.
void NotifyModuleUnloading(HMODULE module);

} // namespace platform::detail
