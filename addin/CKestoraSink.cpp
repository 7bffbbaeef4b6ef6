/*
 * Listens to Kestora's application events on behalf of callers other than the add-in object.
 * SetApplication stores the application and advises one sink, whose callback routes each event
 * through OnAppEvent: an opened file leads to registration of matching documents, a document
 * switch to the active part tracking shared with the add-in. The closing event and the destructor
 * both run OnHostClosing, which may run twice because it tests the sink first.
 */
#include "addin/CKestoraSink.h"

#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/DocRegistry.h"
#include "addin/TalvexGlobals.h"

CKestoraSink::~CKestoraSink() { OnHostClosing(); }

HRESULT CKestoraSink::SetApplication(IUnknown* app)
{
    CComQIPtr<IKestoraApp> host(app);
    if (!host)
        return E_NOINTERFACE;
    m_pApp = host;
    // The callback holds a bare this pointer, so the sink must be unadvised before this object
    // dies. A second call reuses the sink and moves it to the new application.
    if (!m_pSink)
        m_pSink = CEventSink::Create(IID_DKestoraEvents, 300,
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
        m_pSink.Release();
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
    CComPtr<IKestoraDoc> firstAssembly;
    CComPtr<IKestoraDoc> doc;
    m_pApp->QueryFirstDocument(&doc);
    while (doc) {
        CComBSTR title;
        doc->QueryTitle(&title);
        if (TitleWithoutExtension(title.str()) == baseName && !FindDocument(doc)) {
            // The sink is not the add-in object: the documents get none.
            RegisterDocument(nullptr, doc);
            long kind = 0;
            doc->QueryKind(&kind);
            if (kind == kestora::kDocAssembly && !firstAssembly)
                firstAssembly = doc;
        }
        CComPtr<IKestoraDoc> next;
        doc->QueryNextDocument(&next);
        doc = std::move(next);
    }
    // Runs after the walk, so every matching document is registered before component models are
    // read. Assemblies registered earlier never become firstAssembly.
    if (auto* assembly = dynamic_cast<CKestoraAssembly*>(FindDocument(firstAssembly)))
        assembly->LoadComponentModels();
}
