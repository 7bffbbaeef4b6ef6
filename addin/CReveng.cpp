/*
 * Ties the add-in object to a running Kestora and holds the process-wide state that the rest of
 * the add-in shares. Connect stores the application, checks its revision, then attaches events,
 * builds the commands and registers the wizard pages; Disconnect undoes the events and commands.
 * Between the two, Kestora's events arrive in OnAppEvent and keep the document registry in step
 * with the open files, while CommandUpdate works out the state of each command from the active
 * document. Paths queued by OnFileOpening are matched to documents in OnFileOpened.
 */
#include "addin/CReveng.h"

#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "meshprep/MeshPrepPart.h"
#include "surface/SurfaceCommon.h"
#include "surface/uiAutoSurfacePage.h"
#include "surface/uiASEWizardPage.h"
#include "view/CDocView.h"

#include <platform/dll.h>

#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <vector>

// --- process-wide state -----------------------------------------------------------

CGlobalComPtr<IKestoraApp> g_pKestoraApp;
// Both stay 0 until ReadKestoraRevision parses a revision, and Connect refuses a major of 0.
int g_nKestoraMajor = 0, g_nKestoraMinor = 0;
int g_bConnected = 0;
TalvexMsgWnd* g_pMsgWnd = nullptr;
int g_bMsgWndCreated = 0;
CGlobalComPtr<IKestoraDoc> g_pActivePartDoc;
CGlobalComPtr<IKestoraDoc> g_pFeatureCallbackDoc;
// Raw pointers hold no reference, so an entry must leave the list before its document is released.
std::list<IKestoraDoc*> g_OnDemandDocuments;

// Looks the module up by the address of this very function, which yields the module containing
// this code and not the host executable.
HMODULE TalvexModuleHandle() { return platform::ModuleFromAddress(reinterpret_cast<const void*>(&TalvexModuleHandle)); }

std::wstring TalvexModulePath() { return platform::ModuleFileName(TalvexModuleHandle()); }

// Parses text such as "23.1" into 23 and 1. With "23" alone only the major is converted and the
// minor keeps its earlier value; text without a leading number changes neither global.
void ReadKestoraRevision(IKestoraApp* app)
{
    CComBSTR text;
    if (app)
        app->QueryRevisionText(&text);
    int major = g_nKestoraMajor, minor = g_nKestoraMinor;
    const std::wstring revision = text.str();
    if (std::swscanf(revision.c_str(), L"%d.%d", &major, &minor) >= 1) {
        g_nKestoraMajor = major;
        g_nKestoraMinor = minor;
    }
}

// Shows a resource string to the user. With buttons equal to 0 it only tells and returns 0;
// otherwise it returns the host's answer. A missing application also gives 0, so callers can't
// tell that case from a plain message.
long AskUserResource(unsigned id, long icon, long buttons)
{
    if (!g_pKestoraApp)
        return 0;
    CComBSTR text(ResString(id));
    if (buttons == 0) {
        g_pKestoraApp->TellUser(text, icon);
        return 0;
    }
    long answer = 0;
    g_pKestoraApp->AskUser(text, icon, buttons, &answer);
    return answer;
}

// --- the add-in object -------------------------------------------------------------

namespace {

// The enable strings tie in with CommandUpdate, which compares names literally. A name it doesn't
// single out gets the general rule that the part needs a mesh or sub-mesh, so renaming one here
// means changing it there too.
struct CommandRow {
    const wchar_t* callback;
    const wchar_t* enable;
    long image;
    long userId;
    unsigned textA, textB, textC;
};

// Image numbers don't follow the row order: CurveWizard has 4 and SurfWizard 3. Moving a row must
// keep its image number with it.
constexpr CommandRow kCommands[] = {
    {L"ImportDrumlinScan", L"DrumlinScanUpdate", 0, 53765, kIdsCmdScanName, kIdsCmdScanTip, kIdsCmdScanHint},
    {L"REMeshPrepWizard", L"MeshPrepWizardUpdate", 1, 53745, kIdsCmdMeshPrepName, kIdsCmdMeshPrepTip,
     kIdsCmdMeshPrepHint},
    {L"MeshManipulate", L"MeshManipulateUpdate", 2, 54328, kIdsCmdManipName, kIdsCmdManipTip, kIdsCmdManipHint},
    {L"CurveWizard", L"CurveWizardUpdate", 4, 54329, kIdsCmdCurveWizardName, kIdsCmdCurveWizardTip,
     kIdsCmdCurveWizardHint},
    {L"SurfWizard", L"SurfaceWizardUpdate", 3, 53746, kIdsCmdSurfWizardName, kIdsCmdSurfWizardTip,
     kIdsCmdSurfWizardHint},
    {L"DevAnalysis", L"DeviationAnalysisUpdate", 5, 54330, kIdsCmdDevAnalysisName, kIdsCmdDevAnalysisTip,
     kIdsCmdDevAnalysisHint},
};

} // namespace

CReveng::CReveng() = default;

// The sink's callback captures this object, so events have to stop before it is gone.
CReveng::~CReveng()
{
    if (m_pAppSink)
        m_pAppSink->Unadvise();
}

HRESULT CReveng::ConnectToHost(IUnknown* app, long cookie, VARIANT_BOOL* ok)
{
    return ComBarrier([&] { return Connect(app, cookie, ok); });
}

HRESULT CReveng::DisconnectFromHost(VARIANT_BOOL* ok)
{
    return ComBarrier([&] { return Disconnect(ok); });
}

HRESULT CReveng::Connect(IUnknown* app, long cookie, VARIANT_BOOL* ok)
{
    if (!ok)
        return E_POINTER;
    m_nCookie = cookie;
    g_pKestoraApp = CComQIPtr<IKestoraApp>(app);
    if (!g_pKestoraApp)
        return S_OK;
    ReadKestoraRevision(g_pKestoraApp);
    // Refuses before anything is registered with the host, so there is nothing to undo. Major 14
    // is turned away whatever its minor, and 15 is the first accepted.
    if (g_nKestoraMajor <= 14 || !LoadResourceDll()) {
        *ok = VARIANT_FALSE;
        return S_FALSE;
    }
    VARIANT_BOOL registered = 0;
    g_pKestoraApp->RegisterAddinModule(TalvexModuleHandle(), static_cast<IDispatch*>(this), m_nCookie, &registered);
    g_bConnected = 1;
    // The query below writes straight into this pointer, so an interface kept from an earlier
    // connection is released first. CreateUserInterface needs the new one.
    m_pCommandManager.Release();
    g_pKestoraApp->QueryCommandRegistry(m_nCookie, &m_pCommandManager);
    AttachEventHandlers();
    CreateUserInterface();
    m_PageManager.m_pAddin = this;
    RegisterMeshPrepPages();
    RegisterSurfacePages();
    RegisterAutoSurfacePage();
    RegisterSurfaceExtractionPage();
    m_bScannerInstalled = IsScannerSoftwareInstalled();
    *ok = VARIANT_TRUE;
    return S_OK;
}

HRESULT CReveng::Disconnect(VARIANT_BOOL* ok)
{
    if (!ok)
        return E_POINTER;
    if (m_bPageManagerCreated) {
        m_PageManager.DestroyWindow();
        m_bPageManagerCreated = 0;
    }
    CComPtr<IKestoraDoc> active;
    if (g_pKestoraApp)
        g_pKestoraApp->QueryActiveDocument(&active);
    // The message window is kept while a document is active. Without an application pointer,
    // active stays null and the window goes as well.
    if (!active && g_bMsgWndCreated)
        DestroyMsgWnd();
    g_bConnected = 0;
    if (g_pKestoraApp) {
        DetachEventHandlers();
        DestroyUserInterface();
    }
    *ok = VARIANT_TRUE;
    // Released last because DestroyUserInterface still deletes the command group through it.
    m_pCommandManager.Release();
    return S_OK;
}

void CReveng::AttachEventHandlers()
{
    if (!m_pAppSink)
        m_pAppSink = CEventSink::Create(IID_DKestoraEvents, 300,
                                        [this](DISPID id, DISPPARAMS* params) { return OnAppEvent(id, params); });
    // The version goes in before Advise, as the sink may be a reused one from an earlier
    // connection.
    m_pAppSink->m_wMajor = HostEventLibMajor();
    m_pAppSink->m_wMinor = 0;
    m_pAppSink->Advise(g_pKestoraApp);

    CComPtr<IKestoraDoc> doc;
    g_pKestoraApp->QueryFirstDocument(&doc);
    while (doc) {
        // An object may already exist, either made by CKestoraSink without an add-in or left from
        // a connection that DetachEventHandlers ended. It is given this add-in and not created
        // again.
        if (CKestoraDocument* object = FindDocument(doc)) {
            object->SetAddin(this);
        } else {
            long kind = 0;
            doc->QueryKind(&kind);
            // A part that was open before the add-in connected has its model read from its stream
            // here, right after its object is created.
            if (kind == kestora::kDocPart) {
                if (CKestoraPart* part = CreatePartDocument(this, doc))
                    part->LoadModelFromStream();
            } else {
                RegisterDocument(this, doc);
            }
        }
        CComPtr<IKestoraDoc> next;
        doc->QueryNextDocument(&next);
        doc = std::move(next);
    }
}

void CReveng::DetachEventHandlers()
{
    if (m_pAppSink)
        m_pAppSink->Unadvise();
    // The objects stay registered and only lose their add-in pointer, which lets
    // AttachEventHandlers pick them up again on the next connection.
    for (auto& [doc, object] : g_AllDocuments)
        object->SetAddin(nullptr);
}

void CReveng::CreateUserInterface()
{
    AddCommandGroup();
    AddFileItems();
    ConnectScanner();
}

void CReveng::DestroyUserInterface()
{
    DisconnectScanner();
    DeleteCommandGroup();
    RemoveFileItems();
}

void CReveng::AddCommandGroup()
{
    VARIANT_BOOL ok = 0;
    CComBSTR appCallback(L"appCallbackFunction");
    // Comes before the command manager check, so the host learns the callback name even when no
    // command group can be built.
    g_pKestoraApp->RegisterCallbackName(m_nCookie, appCallback, &ok);
    CComBSTR small(GetBitmapPath(L"ombrix.bmp")), large(GetBitmapPath(L"ombrix_big.bmp")),
        flyout(GetBitmapPath(L"ombrix_flyout.bmp")), flyoutLarge(GetBitmapPath(L"ombrix_flyout_big.bmp"));
    CComBSTR title(ResString(kIdsCommandGroupTitle)), tip(ResString(kIdsCommandGroupTip)),
        hint(ResString(kIdsCommandGroupHint));
    if (!m_pCommandManager)
        return;
    CComPtr<IKestoraCommandGroup> group;
    m_pCommandManager->NewCommandGroup(ID_COMMAND_GROUP, title, tip, hint, 2, &group);
    if (!group)
        return;
    group->SetGroupSettingA(3);
    group->SetGroupSettingB(1);
    group->SetGroupSettingC(1);
    group->SetIconStrip(small);
    group->SetLargeIconStrip(large);
    group->SetFlyoutIconStrip(flyout);
    group->SetLargeFlyoutIconStrip(flyoutLarge);
    for (const CommandRow& row : kCommands) {
        CComBSTR a(ResString(row.textA)), b(ResString(row.textB)), c(ResString(row.textC));
        CComBSTR callback(row.callback), enable(row.enable);
        long index = 0;
        // The third text goes in ahead of the second, unlike the title, tip, hint order of
        // NewCommandGroup above.
        group->InsertCommandEntry(a, -1, c, b, row.image, callback, enable, row.userId, &index);
    }
    group->Activate(&ok);
}

void CReveng::DeleteCommandGroup()
{
    VARIANT_BOOL ok = 0;
    if (m_pCommandManager)
        m_pCommandManager->DeleteCommandGroup(ID_COMMAND_GROUP, &ok);
}

// Answers by code: 1 gives 0, and 4 depends on the current document, where edit state 0 gives -1
// while any other state, or no document, gives 0. Other codes and a failed query leave the
// caller's value untouched.
HRESULT CReveng::appCallbackFunction(long code, LONG* answer)
{
    if (!answer)
        return S_OK;
    if (code == 1) {
        *answer = 0;
    } else if (code == 4 && g_pKestoraApp) {
        CComPtr<IKestoraDoc> doc;
        if (FAILED(g_pKestoraApp->QueryCurrentDocument(&doc)))
            return S_OK;
        if (!doc) {
            *answer = 0;
        } else {
            long state = 0;
            doc->QueryEditState(&state);
            *answer = state != 0 ? 0 : -1;
        }
    }
    return S_OK;
}

// Works out the 0 or 1 state for an enable name. The checks run from cheap to specific: scanner
// present, document active, the curve wizard's own rule, then the shared conditions on the
// document and its part.
HRESULT CReveng::CommandUpdate(const std::wstring& name, LONG* answer)
{
    LONG ignored = 0;
    // Lets the branches below write without testing for null each time.
    if (!answer)
        answer = &ignored;
    if (name == L"DrumlinScanUpdate" && !m_bScannerInstalled) {
        *answer = 0;
        return S_FALSE;
    }
    CComPtr<IKestoraDoc> doc;
    if (g_pKestoraApp)
        g_pKestoraApp->QueryActiveDocument(&doc);
    // Scanning can start without a document, so it alone gets 1 here; S_FALSE is returned even
    // then.
    if (!doc) {
        if (name == L"DrumlinScanUpdate")
            *answer = 1;
        return S_FALSE;
    }
    HRESULT result = S_OK;
    // The curve wizard is settled here without asking for a registered part or a mesh. It gets 1
    // only if the document is unlocked, no page is open and no sketch is active.
    if (name == L"CurveWizardUpdate") {
        VARIANT_BOOL locked = 0;
        doc->QueryLockFlag(&locked);
        CComQIPtr<IKestoraDocExtra> extra;
        if (!locked)
            extra = doc.p;
        if (locked) {
            result = S_FALSE;
        } else if (!extra) {
            *answer = 0;
            result = S_FALSE;
        } else {
            CComBSTR pageClass;
            extra->QueryOpenPageClass(&pageClass);
            CComPtr<IKestoraSketch> sketch;
            doc->QueryActiveSketch(&sketch);
            *answer = pageClass.Length() == 0 && !sketch ? 1 : 0;
        }
        return result;
    }
    VARIANT_BOOL blocking = 0;
    long editState = 0;
    CComPtr<IKestoraSketch> sketch;
    doc->QueryBlockingFlag(&blocking);
    doc->QueryEditState(&editState);
    doc->QueryActiveSketch(&sketch);
    CKestoraPart* part = nullptr;
    const bool hasPart = FindPartDocument(doc, &part);
    const bool needsPart = name != L"DrumlinScanUpdate";
    // Edit states 1 to 4 block every command that gets this far, whereas 0 or 5 passes. Only
    // scanning may go on without a registered part.
    if (blocking || (editState >= 1 && editState <= 4) || (needsPart && !hasPart) || sketch) {
        *answer = 0;
        result = S_FALSE;
    } else if (name == L"DrumlinScanUpdate") {
        *answer = 1;
    } else {
        // The part pointer is usable here because every name except the scan one was turned away
        // above when FindPartDocument failed. Mesh preparation accepts any non-empty model; the
        // rest need a count above 0, so no meshes and two sub-meshes still give 1.
        const ReModel& model = part->m_ScanModel.m_Model;
        if (name == L"MeshPrepWizardUpdate")
            *answer = model.IsEmpty() ? 0 : 1;
        else
            *answer = model.GetNumOfMeshes() + model.GetNumOfSubMeshes() > 0 ? 1 : 0;
    }
    return result;
}

HRESULT CReveng::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return ComBarrier([&] { return CallbackIds(names, count, ids); });
}

// Only the id and the parameters are used; the result, exception and argument error pointers are
// not written.
HRESULT CReveng::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    return ComBarrier([&] { return RunCallback(id, params); });
}

// --- application events -----------------------------------------------------------

HRESULT CReveng::OnAppEvent(DISPID id, DISPPARAMS* params)
{
    switch (id) {
    case kestora::kAppFileOpening: return OnFileOpening(DispText(params, 0));
    case kestora::kAppActiveDocChanged: return OnActiveDocChanged();
    case kestora::kAppDestroyMsgWnd: return OnDestroyMsgWnd();
    case kestora::kAppFileOpened: return OnFileOpened(DispText(params, 0));
    case kestora::kAppFrameReady: return OnFrameReady();
    case kestora::kAppOpenQueueClear: return OnOpenQueueClear();
    case kestora::kAppDocumentLoaded: return OnDocumentLoaded(DispObject(params, 0));
    default: return S_OK;
    }
}

HRESULT CReveng::OnFileOpening(const std::wstring& path)
{
    // Kept until OnFileOpened pairs it with a document by base name, or until one of the clearing
    // events empties the queue. A path opened twice is queued twice.
    m_PendingOpens.push_back(path);
    return S_OK;
}

HRESULT CReveng::OnOpenQueueClear()
{
    m_PendingOpens.clear();
    return S_OK;
}

HRESULT CReveng::OnDocumentLoaded(IUnknown* object)
{
    // An object that isn't a Kestora document registers nothing, yet the queue is still emptied.
    if (CComQIPtr<IKestoraDoc> doc = object)
        RegisterDocument(this, doc);
    m_PendingOpens.clear();
    return S_OK;
}

HRESULT CReveng::OnActiveDocChanged()
{
    FollowActivePartDocument(g_pKestoraApp);
    return S_OK;
}

HRESULT CReveng::OnFrameReady()
{
    EnsurePageManager();
    CreateMsgWnd();
    return S_OK;
}

HRESULT CReveng::OnDestroyMsgWnd()
{
    DestroyMsgWnd();
    return S_OK;
}

// Cuts at the last dot only: "gear.v2.prt" becomes "gear.v2", and a title without a dot comes back
// whole.
std::wstring TitleWithoutExtension(const std::wstring& title)
{
    const size_t dot = title.rfind(L'.');
    return dot == std::wstring::npos ? title : title.substr(0, dot);
}

// The folder is removed before the extension, so a dot in a folder name does no harm:
// "jobs.v2/gear" gives "gear".
std::wstring PathBaseName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return TitleWithoutExtension(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

HRESULT CReveng::OnFileOpened(const std::wstring& path)
{
    if (!g_pKestoraApp)
        return S_OK;
    const std::wstring base = PathBaseName(path);
    // The open documents are collected first, with a reference held on each, so the passes below
    // don't depend on the host's document chain while registering.
    std::vector<CComPtr<IKestoraDoc>> docs;
    CComPtr<IKestoraDoc> doc;
    g_pKestoraApp->QueryFirstDocument(&doc);
    while (doc) {
        CComPtr<IKestoraDoc> next;
        doc->QueryNextDocument(&next);
        docs.push_back(std::move(doc));
        doc = std::move(next);
    }
    auto titleOf = [](IKestoraDoc* d) {
        CComBSTR title;
        d->QueryTitle(&title);
        return TitleWithoutExtension(title.str());
    };
    // Borrowed from docs, which outlives it. When several titles match, the last one wins.
    IKestoraDoc* remembered = nullptr;
    for (IKestoraDoc* d : docs)
        if (titleOf(d) == base)
            remembered = d;

    const long pending = static_cast<long>(m_PendingOpens.size());
    const long open = static_cast<long>(docs.size());
    // For bulk opens, title matching is skipped and every open document is registered. With 150
    // pending and 200 open the difference is 50, so this branch runs; with 300 open it is 150 and
    // matching is used, as it is for exactly 100 pending.
    if (pending > 100 && std::labs(open - pending) < 100) {
        for (IKestoraDoc* d : docs)
            RegisterDocument(this, d);
    } else {
        for (IKestoraDoc* d : docs) {
            if (m_PendingOpens.empty())
                break;
            const std::wstring title = titleOf(d);
            for (auto it = m_PendingOpens.begin(); it != m_PendingOpens.end(); ++it)
                if (PathBaseName(*it) == title) {
                    // Each queued path serves one document, so two entries with the same base name
                    // can cover two documents. The loop has to end after the erase, which
                    // invalidates the iterator.
                    m_PendingOpens.erase(it);
                    RegisterDocument(this, d);
                    break;
                }
        }
    }
    long kind = 0;
    if (remembered)
        remembered->QueryKind(&kind);
    // Done after registration, because the assembly object is looked up in the registry and its
    // components should be registered before their models are read.
    if (kind == kestora::kDocAssembly)
        if (auto* assembly = dynamic_cast<CKestoraAssembly*>(FindDocument(remembered)))
            assembly->LoadComponentModels();
    return S_OK;
}
