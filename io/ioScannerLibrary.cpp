/*
 * Binds a DLL at run time and shares two globals: the module handle and the interface object got
 * from its GetFileFormats export. The object is published only once the version check passes, so
 * callers load first, then ask for it.
 */
#include "io/ioScannerLibrary.h"

#include <cstdio>

#include <platform/dll.h>

#include "drumlin/DrumlinFileFormats.h"

namespace {
HMODULE g_hFileFormatsLib = nullptr;
IDrumlinFileFormats* g_pFileFormats = nullptr;
}  // namespace

bool LoadFileFormatsLibrary(const std::wstring& addinFolder)
{
    // A handle kept from an earlier call skips the search, even if a later step failed then; those
    // steps run again.
    if (!g_hFileFormatsLib) {
        g_hFileFormatsLib = LoadLibraryW(L"DrumlinFileFormats.dll");
        if (!g_hFileFormatsLib) {
            // The folder of the module this code is in (the add-in).
            std::wstring folder = addinFolder;
            if (folder.empty()) {
                folder = platform::ModuleFileName(
                    platform::ModuleFromAddress(reinterpret_cast<const void*>(&LoadFileFormatsLibrary)));
                // C:\app\addin.dll becomes C:\app; the join below puts the separator back.
                const size_t slash = folder.find_last_of(L"\\/");
                folder.erase(slash == std::wstring::npos ? 0 : slash);
            }
            g_hFileFormatsLib = LoadLibraryW((folder + L"\\DrumlinFileFormats.dll").c_str());
        }
        if (!g_hFileFormatsLib) {
            std::fputs("Couldn't find DrumlinFileFormats.dll in current path.\n", stdout);
            return false;
        }
    }
    // Cleared first, so a failing return below leaves ScannerFileFormats() null, not an earlier
    // object.
    g_pFileFormats = nullptr;
    auto get = reinterpret_cast<GetFileFormatsFunction>(GetProcAddress(g_hFileFormatsLib, "GetFileFormats"));
    if (!get) return false;
    IDrumlinFileFormats* formats = nullptr;
    if (get(&formats) != 0 || !formats) return false;
    if (!formats->IsVersionSupported(2)) {
        std::fputs("There is a mismatch between the DrumlinFileFormats.dll and interface header files.\n", stdout);
        return false;
    }
    g_pFileFormats = formats;
    return true;
}

IDrumlinFileFormats* ScannerFileFormats() { return g_pFileFormats; }

void FreeFileFormatsLibrary()
{
    // Pointers callers still hold from ScannerFileFormats() must not be used after the unload.
    // Nulling both globals lets a later load start afresh.
    g_pFileFormats = nullptr;
    if (g_hFileFormatsLib) FreeLibrary(g_hFileFormatsLib);
    g_hFileFormatsLib = nullptr;
}
