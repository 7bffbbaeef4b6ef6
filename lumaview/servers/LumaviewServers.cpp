// The scanning application's in-process COM servers: the project server and
// the scanner connector, registered by ProgID.
#include "DrumlinConnector.h"
#include "DrumlinProjectServer.h"

namespace {

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_DrumlinProjectServer, CDrumlinProject)
OBJECT_ENTRY(CLSID_DrumlinConnector, CDrumlinConnector)
END_OBJECT_MAP()

class CLumaviewModule : public CComModule {
public:
    CLumaviewModule() { Init(ObjectMap, nullptr); }
};
CLumaviewModule _Module;

}  // namespace

DECLARE_COM_SERVER_EXPORTS(_Module)
