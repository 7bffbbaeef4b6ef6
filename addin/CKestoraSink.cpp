#include "addin/CKestoraSink.h"

#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/DocRegistry.h"
#include "addin/TalvexGlobals.h"

CKestoraSink::~CKestoraSink()
{
    OnHostClosing();
    SafeRelease(m_pApp);
}

HRESULT CKestoraSink::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch)
        return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

HRESULT CKestoraSink::SetApplication(IUnknown* app)
{
    IKestoraApp* host = QueryAs<IKestoraApp>(app, IID_IKestoraApp);
    if (!host)
        return E_NOINTERFACE;
    SafeRelease(m_pApp);
    m_pApp = host;
    if (!m_pSink)
        m_pSink = new CEventSink(IID_DKestoraEvents, 300,
                                 [this](DISPID id, DISPPARAMS* params) { return OnAppEvent(id, params); });
    m_pSink->m_wMajor = HostEventLibMajor();
    m_pSink->Unadvise();
    return m_pSink->Advise(m_pApp);
}

bool CKestoraSink::IsAdvised() const { return m_pSink && m_pSink->IsAdvised(); }

HRESULT CKestoraSink::OnAppEvent(DISPID id, DISPPARAMS* params)
{
    switch (id) {
    case kestora::kAppFileOpened: return OnFileOpened(DispText(params, 0));
    case kestora::kAppDestroyMsgWnd: return OnHostClosing();
    case kestora::kAppActiveDocChanged: return OnActiveDocChanged();
    default: return S_OK;  // the frame being ready needs nothing here
    }
}

HRESULT CKestoraSink::OnFileOpened(const std::wstring& path)
{
    RegisterOpenDocuments(PathBaseName(path));
    return S_OK;
}

HRESULT CKestoraSink::OnHostClosing()
{
    if (m_pSink) {
        m_pSink->Unadvise();
        SafeRelease(m_pSink);
    }
    return S_OK;
}

HRESULT CKestoraSink::OnActiveDocChanged()
{
    FollowActivePartDocument(m_pApp);
    return S_OK;
}

void CKestoraSink::RegisterOpenDocuments(const std::wstring& baseName)
{
    if (!m_pApp)
        return;
    IKestoraDoc* firstAssembly = nullptr;
    IKestoraDoc* doc = nullptr;
    m_pApp->QueryFirstDocument(&doc);
    while (doc) {
        CBstr title;
        doc->QueryTitle(&title);
        if (TitleWithoutExtension(title.Text()) == baseName && !FindDocument(doc)) {
            // The sink is not the add-in object: the documents get none.
            RegisterDocument(nullptr, doc);
            long kind = 0;
            doc->QueryKind(&kind);
            if (kind == kestora::kDocAssembly && !firstAssembly)
                AssignRef(firstAssembly, doc);
        }
        IKestoraDoc* next = nullptr;
        doc->QueryNextDocument(&next);
        doc->Release();
        doc = next;
    }
    if (auto* assembly = dynamic_cast<CKestoraAssembly*>(FindDocument(firstAssembly)))
        assembly->LoadComponentModels();
    SafeRelease(firstAssembly);
}
