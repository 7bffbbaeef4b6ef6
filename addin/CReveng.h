// CReveng: the add-in object Kestora creates and connects.  It registers the
// command group, listens to Kestora's application events and attaches a
// document object to every open document.
#pragma once

#include "addin/AddinCom.h"
#include "addin/ComBarrier.h"
#include "addin/TalvexClassIds.h"
#include "pages/uiPageManager.h"

#include <lumaview/DrumlinServers.h>

#include <list>
#include <string>
#include <vector>

constexpr long ID_COMMAND_GROUP = 45564;
// The add-in's items in Kestora's right-click menu.
constexpr int kContextMenuItemCount = 22;

class CKestoraPart;

class CReveng : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CReveng, &CLSID_Reveng>,
                public IKestoraAddin,
                public IKestoraAddinBroker,
                public CDispatchBase {
public:
    CReveng();
    ~CReveng() override;

    DECLARE_BARRIER_CREATOR(CReveng)
    // The class keys and Kestora's add-in entry.
    static HRESULT UpdateRegistry(BOOL doRegister);

    BEGIN_COM_MAP(CReveng)
    COM_INTERFACE_ENTRY(IKestoraAddin)
    COM_INTERFACE_ENTRY(IKestoraAddinBroker)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // IKestoraAddin
    HRESULT STDMETHODCALLTYPE ConnectToHost(IUnknown* app, long cookie, VARIANT_BOOL* ok) override;
    HRESULT STDMETHODCALLTYPE DisconnectFromHost(VARIANT_BOOL* ok) override;

    // IKestoraAddinBroker
    HRESULT STDMETHODCALLTYPE QueryScanPoint(IUnknown* doc, long x, long y, double depth, long, VARIANT* point) override;
    HRESULT STDMETHODCALLTYPE QueryModelBox(IUnknown* doc, long, VARIANT* box) override;

    // IReveng: the callbacks Kestora calls by name.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                     UINT*) override;

    void AttachEventHandlers();
    void DetachEventHandlers();
    void CreateUserInterface();
    void DestroyUserInterface();
    void AddCommandGroup();
    void DeleteCommandGroup();
    HRESULT appCallbackFunction(long code, LONG* answer);
    // Enable callbacks of the command group; S_FALSE when the command
    // cannot run (the answer may then be unset).
    HRESULT CommandUpdate(const std::wstring& name, LONG* answer);
    // The methods of the automation interface in order (dispatch ids from 1).
    static std::vector<std::wstring> MethodNames();
    // Every enable method: the command group's, the tools' and the fixed ones.
    HRESULT EnableCallback(const std::wstring& name, LONG* answer);
    // The commands that are neither page launchers nor file commands.
    HRESULT RunCommand(const std::wstring& name);
    // The commands that open a wizard page.
    HRESULT WizardCommand(const std::wstring& name);
    HRESULT OpenToolPage(CKestoraPart* part, uiPageSlot slot, CComPtr<uiBaseWizardPage_c> page);
    HRESULT SelectionTool(CKestoraPart* part, IKestoraDoc* doc, const std::wstring& name);
    HRESULT DeleteObject(CKestoraPart* part, IKestoraDoc* doc);
    HRESULT AddPointAtPick(CKestoraPart* part, IKestoraDoc* doc);
    HRESULT QueryScanPointAt(IKestoraDoc* doc, long x, long y, double depth, VARIANT* point);
    // One switch per context-menu item: 1 while it is in Kestora's menu.
    int m_bContextItemInstalled[kContextMenuItemCount] = {};
    // The page manager: created once per connection, linked to the add-in.
    void EnsurePageManager();
    // Opens the page of a wizard step (0 to 14) on the active part.
    HRESULT ShowStepPage(int step);
    // Where the latest pick in the view happened (window pixels).
    long m_nLastPickX = 0, m_nLastPickY = 0;

    // Application events (sink 300).
    HRESULT OnFileOpened(const std::wstring& path);
    HRESULT OnDestroyMsgWnd();
    HRESULT OnFileOpening(const std::wstring& path);
    HRESULT OnActiveDocChanged();
    HRESULT OnFrameReady();
    HRESULT OnOpenQueueClear();
    HRESULT OnDocumentLoaded(IUnknown* doc);

    int m_bPageManagerCreated = 0;  // creation of the page-manager window was tried
    uiPageManager m_PageManager;
    long m_nCookie = 0;
    CComPtr<IKestoraCommandManager> m_pCommandManager;
    int m_bScannerInstalled = 0;
    std::list<std::wstring> m_PendingOpens;
    // File-open and export commands.
    void AddFileItems();
    void RemoveFileItems();
    HRESULT OpenFile(const std::wstring& path);
    // Imports m_strPendingScanFile, the scan the scanning application handed
    // over, into a new part in inch.
    void ImportConnectorScan();
    HRESULT SaveAsFile(const std::wstring& callback, const std::wstring& path);
    HRESULT ExportSTLDialog();
    // The open items' options buttons: the import options dialog for mesh
    // files and for point files.
    HRESULT OnOptionsPressMesh();
    HRESULT OnOptionsPressPntCld();
    int ExportSTL(const std::wstring& path);

    // Import options.
    int m_nImportTarget = 1;
    int m_nImportUnit = 0;
    int m_bMergeMeshes = 0;
    int m_bTextureFolderChosen = 0;
    std::wstring m_strTextureFolder;
    std::wstring m_strPendingScanFile;

    // The scanning application (CRevengScanner.cpp): the connection to its
    // scanner connector, the connector's event and the scan command.
    int ConnectScanner();
    void DisconnectScanner();
    HRESULT OnScannerEvent(long flags);
    HRESULT ImportDrumlinScan();
    CComPtr<IDrumlinConnectorCom> m_pScannerConnector;
    int m_bScannerConnected = 0;
    CComPtr<CEventSink> m_pScannerSink;  // sink 1011

private:
    // The bodies of the COM entries above, run behind the exception barrier.
    HRESULT Connect(IUnknown* app, long cookie, VARIANT_BOOL* ok);
    HRESULT Disconnect(VARIANT_BOOL* ok);
    HRESULT CallbackIds(LPOLESTR* names, UINT count, DISPID* ids);
    HRESULT RunCallback(DISPID id, DISPPARAMS* params);
    HRESULT OnAppEvent(DISPID id, DISPPARAMS* params);
    CComPtr<CEventSink> m_pAppSink;
};

// 1 when the scanning application's registry key is there.
int IsScannerSoftwareInstalled();

// Title without extension, base name of a path without extension.
std::wstring TitleWithoutExtension(const std::wstring& title);
std::wstring PathBaseName(const std::wstring& path);

// Kestora may append a blank and one character to an opened path: when the
// last blank is the second-to-last character, both go.
std::wstring TrimOpenPath(const std::wstring& path);
// Kestora hands a save path followed by a blank and further text: the path
// is cut before the first blank after its last "." (empty without such a
// blank).
std::wstring TrimSaveAsPath(const std::wstring& path);
// What unpacking a scanner archive came to.
enum class ScanArchiveResult {
    Unpacked,    // a project was unpacked
    Unreadable,  // not a zip archive that can be read
    NoProject,   // it holds no ".scn" project nor ".dxm" model
    TooLarge,    // it declares more than the disk holds, or packs data as no scan does
};
// Unpacks a scanner archive into a new private temporary folder (never one
// that exists).  scanPath is the last ".scn" entry extracted, else the last
// ".dxm" (empty for none); files lists every file written.  Entries whose path would leave the
// folder are refused; nothing is unpacked from an archive whose declared
// sizes do not fit the disk or whose packing no scan needs.
ScanArchiveResult UnpackScanArchive(const std::wstring& archivePath, std::wstring& scanPath,
                                    std::vector<std::wstring>& files, std::wstring& folder);
