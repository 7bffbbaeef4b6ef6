// CKestoraSink: a creatable listener of Kestora's application events for
// callers other than the add-in object.  Given Kestora's application object
// it registers the documents of opened files and follows the active part.
#pragma once

#include "addin/AddinCom.h"

class CKestoraSink : public CDispatchBase, public CRefCounted {
public:
    CKestoraSink() = default;
    ~CKestoraSink() override;

    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // IKestoraSink has no methods of its own.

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
    IKestoraApp* m_pApp = nullptr;
    CEventSink* m_pSink = nullptr;
};
