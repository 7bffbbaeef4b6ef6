// The Windows subset in one include: types and result codes, text,
// libraries, threads and waits, windows and messages, paths and files, and
// what the user is shown.  COM, OLE Automation and the registry have their
// own headers.
#pragma once

#include "platform/dll.h"
#include "platform/message.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "platform/wintypes.h"
