// The scanner connector (stand-in): a client registers and connects; while
// connected, a scan the scanning application finishes is handed over as
// event 1 with flag bit 0 set, and GetString gives its path.
//
// The application hands a scan over by writing its path into the mailbox
// file: the registry's Software\Drumlin\Lumaview\General "Mailbox" value,
// else "connector.mailbox" in the installation folder ("RootPath" there);
// the connector looks at the mailbox every 100 ms on the thread that
// connected it, takes the path and removes the file.
#pragma once

#include <memory>
#include <string>

#include <platform/mfc.h>
#include <lumaview/DrumlinServers.h>

class CDrumlinConnector;

class CConnectorWindow : public CWnd {
public:
    explicit CConnectorWindow(CDrumlinConnector* owner) : m_pOwner(owner) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CDrumlinConnector* m_pOwner;
};

class CDrumlinConnector : public CComObjectRootEx<CComSingleThreadModel>,
                          public CComCoClass<CDrumlinConnector, &CLSID_DrumlinConnector>,
                          public IDrumlinConnectorCom,
                          public IConnectionPointContainerImpl<CDrumlinConnector>,
                          public IConnectionPointImpl<CDrumlinConnector, &DIID__IDrumlinConnectorComEvents> {
public:
    ~CDrumlinConnector() override;

    DECLARE_REGISTRY_CLASS(kDrumlinConnectorProgID, L"Lumaview.DrumlinConnector", nullptr,
                           THREADFLAGS_APARTMENT | REGFLAG_CURVER)
    BEGIN_COM_MAP(CDrumlinConnector)
    COM_INTERFACE_ENTRY(IDrumlinConnectorCom)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CDrumlinConnector)
    CONNECTION_POINT_ENTRY(DIID__IDrumlinConnectorComEvents)
    END_CONNECTION_POINT_MAP()

    // IDispatch: the connector is called through its interface only.
    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override;
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    STDMETHOD(Register)(BSTR clientName, BSTR peerName, LONG value) override;
    STDMETHOD(Connect)(LONG* result) override;
    STDMETHOD(Disconnect)() override;
    STDMETHOD(SetClientVersion)(BSTR version) override;
    STDMETHOD(GetString)(BSTR* text) override;

    // Takes a scan from the mailbox, if one is there, and raises the event.
    void Poll();

    std::wstring m_strClient, m_strPeer, m_strClientVersion;
    std::wstring m_strMailbox;
    std::wstring m_strScan;

private:
    std::unique_ptr<CConnectorWindow> m_pWindow;
};

// The mailbox file of an installation folder.
std::wstring DrumlinMailboxPath(const std::wstring& rootFolder);
