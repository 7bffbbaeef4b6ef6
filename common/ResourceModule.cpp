// The resource library handle of ModelKeeper and string loading from it.
#include "common/ResourceModule.h"

#include "platform/dll.h"
#include "talvexres/StringLoader.h"

HMODULE s_hResourceDll = nullptr;

std::wstring mgLoadResourceString(unsigned id)
{
    // The string-block export is looked up once per loaded library.
    static HMODULE s_lookedUp = nullptr;
    static talvexres::StringBlockProc s_blockProc = nullptr;
    if (s_hResourceDll != s_lookedUp) {
        s_lookedUp = s_hResourceDll;
        s_blockProc = talvexres::StringBlockProcOf(s_hResourceDll);
    }
    std::wstring text;
    talvexres::FindString(s_blockProc, id, text);
    return text;
}

namespace {

// Frees the resource library when ModelKeeper is unloaded.
struct ResourceLibraryRelease {
    ~ResourceLibraryRelease()
    {
        if (s_hResourceDll) {
            FreeLibrary(s_hResourceDll);
            s_hResourceDll = nullptr;
        }
    }
} s_release;

} // namespace
