// TalvexListBox: the entity list control of the add-in's pages, as an
// in-process server with its class factory and self-registration.
#include "CTalvexListBoxCtrl.h"

#include <platform/dll.h>

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TalvexListBox, CTalvexListBoxCtrl)
END_OBJECT_MAP()

namespace {

class CTalvexListBoxApp : public CComModule {
public:
    CTalvexListBoxApp() { Init(ObjectMap, nullptr, &LIBID_TALVEXLISTBOXLib); }
    ~CTalvexListBoxApp()
    {
        if (g_hResourceDll)
            FreeLibrary(g_hResourceDll);
        g_hResourceDll = nullptr;
    }
};

CTalvexListBoxApp _Module;

} // namespace

DECLARE_COM_SERVER_EXPORTS(_Module)
