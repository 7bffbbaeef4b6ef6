// The add-in's side of the scanning application: whether it is installed,
// the connection to its scanner connector (a finished scan is imported once
// Kestora's current callback has returned), and the scan command that
// starts it.
#include <platform/dll.h>
#include <platform/registry.h>

#include <lumaview/DrumlinServers.h>

#include "addin/CReveng.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"

// Only the presence of the key counts; no value under it is read. A key that exists but can't be
// opened also gives 0.
int IsScannerSoftwareInstalled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Drumlin\\Lumaview", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    return 1;
}

// Returns 1 only after the connector has answered its Connect call with 0. Each earlier exit
// leaves m_bScannerConnected at 0 and undoes the CoInitialize made here.
int CReveng::ConnectScanner()
{
    CoInitialize(nullptr);
    m_bScannerConnected = 0;
    CLSID clsid{};
    CComPtr<IDrumlinConnectorCom> connector;
    if (FAILED(CLSIDFromProgID(kDrumlinConnectorProgID, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, uuidof<IDrumlinConnectorCom>(),
                                reinterpret_cast<void**>(&connector))) ||
        !connector) {
        CoUninitialize();
        return 0;
    }
    // OnScannerEvent ignores events while this member is empty, so it is set before the sink is
    // advised.
    m_pScannerConnector = connector;
    // The sink is made once and reused by later connects. Its handler captures this object, so it
    // must be unadvised before the object goes.
    if (!m_pScannerSink)
        m_pScannerSink = CEventSink::Create(DIID__IDrumlinConnectorComEvents, 1011, [this](DISPID id, DISPPARAMS* params) {
            return id == kDrumlinScanEvent ? OnScannerEvent(DispLong(params, 0)) : S_OK;
        });
    if (FAILED(m_pScannerSink->Advise(connector))) {
        CoUninitialize();
        return 0;
    }
    CComBSTR client(L"KestoraDrumlinConnector"), peer(L"LumaviewDrumlinConnector");
    connector->Register(client, peer, 0x11111);
    // Starting at 1 makes a Connect that writes no answer count as a refusal.
    LONG answer = 1;
    connector->Connect(&answer);
    if (answer != 0) {
        CoUninitialize();
        return 0;
    }
    m_bScannerConnected = 1;
    CComBSTR version(L"Kestora SP1");
    connector->SetClientVersion(version);
    return 1;
}

void CReveng::DisconnectScanner()
{
    if (m_pScannerConnector && m_bScannerConnected) {
        m_pScannerConnector->Disconnect();
        if (m_pScannerSink)
            m_pScannerSink->Unadvise();
        // The reference goes before CoUninitialize, which may unload the connector's library.
        m_pScannerConnector.Release();
        CoUninitialize();
    } else if (m_pScannerSink) {
        m_pScannerSink->Unadvise();
        m_pScannerConnector.Release();
    }
    m_bScannerConnected = 0;
}

// Bit 0 of the flags marks an event to fetch: 3 passes, 2 is ignored.
HRESULT CReveng::OnScannerEvent(long flags)
{
    if ((flags & 1) == 0 || !m_pScannerConnector)
        return S_OK;
    BSTR text = nullptr;
    if (FAILED(m_pScannerConnector->GetString(&text)))
        return S_OK;
    if (text && *text) {
        // One member holds the name, so a second event before the import replaces the first.
        m_strPendingScanFile = text;
        // The import runs after the connector's callback, on the page manager.
        if (!m_bPageManagerCreated) {
            m_bPageManagerCreated = 1;
            m_PageManager.CreateUnder(HostFrameWindow());
        }
        m_PageManager.PostMessage(WM_IMPORT_SCAN, 0, 0);
    }
    SysFreeString(text);
    return S_OK;
}

// Imports nothing itself: it starts the application, and a finished scan comes back through
// OnScannerEvent. S_OK means the launch function was called; its result is dropped.
HRESULT CReveng::ImportDrumlinScan()
{
    // The launcher lies beside the add-in; it is loaded for this command only.
    std::wstring folder = platform::ModuleFileName(TalvexModuleHandle());
    const size_t slash = folder.find_last_of(L"\\/");
    folder.erase(slash == std::wstring::npos ? 0 : slash + 1);
    HMODULE launcher = LoadLibraryW((folder + L"\\DrumlinLauncher.dll").c_str());
    if (!launcher)
        return E_FAIL;
    auto launch = reinterpret_cast<std::int32_t (*)(...)>(GetProcAddress(launcher, "LaunchLumaview"));
    if (!launch) {
        FreeLibrary(launcher);
        return E_FAIL;
    }
    launch(0, 0);
    FreeLibrary(launcher);
    return S_OK;
}
