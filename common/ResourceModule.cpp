// The resource library handle of ModelKeeper and string loading from it.
#include "common/ResourceModule.h"

#include "platform/dll.h"
#include "talvexres/StringLoader.h"

HMODULE s_hResourceDll = nullptr;

std::wstring mgLoadResourceString(unsigned id)
{
    std::wstring text;
    talvexres::LoadModuleString(s_hResourceDll, id, text);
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
