// CKestoraSink: a creatable listener of Kestora's application events for
// callers other than the add-in object.  Given Kestora's application object
// it registers the documents of opened files and follows the active part.
#pragma once

#include "addin/AddinCom.h"

class CKestoraSink : public IDispatch, public CRefCounted {
public:
    CKestoraSink() = default;
    ~CKestoraSink() override;

    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // IKestoraSink has no methods of its own.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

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
