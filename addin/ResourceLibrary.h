// The per-language resource library TalvexRes: loading it beside the add-in
// module, texts by id and the paths of toolbar and page bitmaps.
#pragma once

#include <platform/wintypes.h>
#include <talvexres/ResourceIds.h>

#include <string>

extern HMODULE g_hResourceLib;
extern std::wstring g_strResourceLibPath;
extern HMODULE g_hOwnResources;

// 1 when the library is loaded (now or before), 0 when it cannot be loaded.
int LoadResourceDll();
// Frees the library when the module stops.
void FreeResourceDll();
// Text of string `id`; false and an empty text when the library lacks it.
bool LoadResString(unsigned id, std::wstring& text);
std::wstring ResString(unsigned id);
// "<module folder>\..\bmps\<name>".
std::wstring GetBitmapPath(const std::wstring& name);

// The path rules on their own, for a module path and a language folder.
std::wstring ResourceLibPathFor(const std::wstring& modulePath, const std::wstring& language);
std::wstring BitmapPathFor(const std::wstring& modulePath, const std::wstring& name);
