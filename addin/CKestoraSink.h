// CKestoraSink: a creatable listener of Kestora's application events for
// callers other than the add-in object.  Given Kestora's application object
// it registers the documents of opened files and follows the active part.
#pragma once

#include "addin/AddinCom.h"
#include "addin/ComBarrier.h"
#include "addin/TalvexClassIds.h"

class CKestoraSink : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CKestoraSink, &CLSID_KestoraSink>,
                     public CDispatchBase {
public:
    CKestoraSink() = default;
    ~CKestoraSink() override;

    DECLARE_BARRIER_CREATOR(CKestoraSink)
    DECLARE_REGISTRY_CLASS(L"TALVEX.KestoraSink.1", L"TALVEX.KestoraSink", nullptr,
                           THREADFLAGS_APARTMENT | REGFLAG_CURVER)

    // IKestoraSink has no methods of its own.
    BEGIN_COM_MAP(CKestoraSink)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // Advises Kestora's application events on `app`.
    HRESULT SetApplication(IUnknown* app);
    bool IsAdvised() const;

    HRESULT OnFileOpened(const std::wstring& path);
    HRESULT OnHostClosing();
    HRESULT OnActiveDocChanged();
    // Registers every unregistered open document whose title without
    // extension is the base name; the first assembly among them reads its
    // component parts' models again.
    void RegisterOpenDocuments(const std::wstring& baseName);

private:
    HRESULT OnAppEvent(DISPID id, DISPPARAMS* params);
    CComPtr<IKestoraApp> m_pApp;
    CComPtr<CEventSink> m_pSink;
};
