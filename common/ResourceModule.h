// Module-wide state of ModelKeeper: the per-language resource library from
// which default entity names are loaded.
#pragma once

#include <string>

#include "platform/wintypes.h"
#include "talvexres/ResourceIds.h"

// Null until CTalvexModel::SetResourceDll loads the library; freed when
// ModelKeeper is unloaded.
extern HMODULE s_hResourceDll;

// Text of string `id` of the resource library; empty when the library is not
// loaded or lacks the string.
std::wstring mgLoadResourceString(unsigned id);
