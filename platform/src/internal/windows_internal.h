// Window facilities shared inside the platform library (the framework layer
// ties its window objects to window handles through these).
#pragma once

#include "platform/message.h"

namespace platform::detail {

DWORD CurrentThreadId();

// The framework object attached to a window, or null.
void* GetFrameworkObject(HWND window);
void SetFrameworkObject(HWND window, void* object);

} // namespace platform::detail
