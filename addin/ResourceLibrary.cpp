/*
 * Finds and loads the library holding the add-in's texts for Kestora's language, and builds bitmap
 * paths relative to the module. LoadResourceDll must succeed before texts can be looked up, since
 * the lookups go through the handle it stores. The two path functions work on text alone and touch
 * no files.
 */
#include "addin/ResourceLibrary.h"

#include "addin/AddinCom.h"
#include "addin/TalvexGlobals.h"

#include <platform/dll.h>
#include <talvexres/StringLoader.h>

#include <cwchar>

HMODULE g_hResourceLib = nullptr;
std::wstring g_strResourceLibPath;
// Set at module start to the add-in's own handle.
HMODULE g_hOwnResources = nullptr;

namespace {

// Index just past the last folder separator, 0 when there is none.
size_t FolderEnd(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? 0 : slash + 1;
}

} // namespace

// For example, "C:\app\Talvex.dll" with "english" gives "C:\app\lang\english\TalvexRes.dll".
std::wstring ResourceLibPathFor(const std::wstring& modulePath, const std::wstring& language)
{
    // Drive and folder of the module; the folder ends with its separator.
    const std::wstring path = modulePath.substr(0, 260);
    std::wstring drive, folder = path.substr(0, FolderEnd(path));
    if (folder.size() >= 2 && folder[1] == L':') {
        drive = folder.substr(0, 2);
        folder = folder.substr(2);
    }
    wchar_t buffer[1024];
    std::swprintf(buffer, std::size(buffer), L"%ls%lslang\\%ls\\TalvexRes.dll", drive.c_str(), folder.c_str(),
                  language.c_str());
    return buffer;
}

// The ".." is left in the path: "C:\app\bin\Talvex.dll" with "a.bmp" gives
// "C:\app\bin\..\bmps\a.bmp".
std::wstring BitmapPathFor(const std::wstring& modulePath, const std::wstring& name)
{
    const std::wstring path = modulePath.substr(0, 2048);
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    return folder + L"\\..\\bmps\\" + name;
}

int LoadResourceDll()
{
    // A failed load leaves the handle null, so a later call tries again.
    if (g_hResourceLib)
        return 1;
    CComBSTR language;
    if (g_pKestoraApp)
        g_pKestoraApp->QueryLanguageFolder(&language);
    g_strResourceLibPath = ResourceLibPathFor(TalvexModulePath(), language.str());
    g_hResourceLib = LoadLibraryW(g_strResourceLibPath.c_str());
    return g_hResourceLib ? 1 : 0;
}

void FreeResourceDll()
{
    if (g_hResourceLib)
        FreeLibrary(g_hResourceLib);
    // Cleared so that a later LoadResourceDll loads afresh.
    g_hResourceLib = nullptr;
}

bool LoadResString(unsigned id, std::wstring& text)
{
    return talvexres::FindString(talvexres::StringBlockProcOf(g_hResourceLib), id, text);
}

std::wstring ResString(unsigned id)
{
    std::wstring text;
    LoadResString(id, text);
    return text;
}

std::wstring GetBitmapPath(const std::wstring& name) { return BitmapPathFor(TalvexModulePath(), name); }
