// CTalvexListBoxCtrl: the entity list control.  One list window per
// control; the automation interface sets its properties and contents, and
// the list window fires the control's events to the advised sinks.
#pragma once

#include "CReListBox.h"
#include "TalvexListBoxApi.h"

#include <platform/atl.h>

class CTalvexListBoxCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                           public CComCoClass<CTalvexListBoxCtrl, &CLSID_TalvexListBox>,
                           public IDispatchImpl<ITalvexListBox>,
                           public IConnectionPointContainerImpl<CTalvexListBoxCtrl>,
                           public IConnectionPointImpl<CTalvexListBoxCtrl, &DIID_ITalvexListBoxEvents> {
public:
    CTalvexListBoxCtrl();
    ~CTalvexListBoxCtrl() override;

    // Recompose on resize, can't link inside, inside-out, activate when
    // visible, set client site first.
    static constexpr DWORD kMiscStatus = 0x20191;
    static HRESULT UpdateRegistry(BOOL doRegister);
    BEGIN_COM_MAP(CTalvexListBoxCtrl)
    COM_INTERFACE_ENTRY(ITalvexListBox)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CTalvexListBoxCtrl)
    CONNECTION_POINT_ENTRY(DIID_ITalvexListBoxEvents)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(get_Selected)(VARIANT_BOOL* value) override;
    STDMETHOD(put_Selected)(VARIANT_BOOL value) override;
    STDMETHOD(get_UseCustomMenu)(VARIANT_BOOL* value) override;
    STDMETHOD(put_UseCustomMenu)(VARIANT_BOOL value) override;
    STDMETHOD(get_Visible)(VARIANT_BOOL* value) override;
    STDMETHOD(put_Visible)(VARIANT_BOOL value) override;
    STDMETHOD(get_ShowItemOfMenu)(VARIANT_BOOL* value) override;
    STDMETHOD(put_ShowItemOfMenu)(VARIANT_BOOL value) override;
    STDMETHOD(get_NoneRMB)(VARIANT_BOOL* value) override;
    STDMETHOD(put_NoneRMB)(VARIANT_BOOL value) override;
    STDMETHOD(get_MultiSel)(VARIANT_BOOL* value) override;
    STDMETHOD(put_MultiSel)(VARIANT_BOOL value) override;
    STDMETHOD(get_Enabled)(VARIANT_BOOL* value) override;
    STDMETHOD(put_Enabled)(VARIANT_BOOL value) override;
    STDMETHOD(AddString)(BSTR item) override;
    STDMETHOD(DeleteString)(LONG index) override;
    STDMETHOD(InsertString)(LONG index, BSTR item) override;
    STDMETHOD(ResetContent)() override;
    STDMETHOD(SetModel)(VARIANT* model) override;
    STDMETHOD(FindString)(LONG startAfter, BSTR item, LONG* index) override;
    STDMETHOD(SetSel)(LONG index, LONG select) override;
    STDMETHOD(SetCurSel)(LONG index) override;
    STDMETHOD(GetSelCount)(LONG* count) override;
    STDMETHOD(GetSelItems)(LONG maxItems, LONG* items) override;
    STDMETHOD(SetItemData)(LONG index, VARIANT* data) override;
    STDMETHOD(SetToolTipText)(BSTR text) override;
    STDMETHOD(GetCount)(LONG* count) override;
    STDMETHOD(SetResourceDll)(BSTR path) override;
    STDMETHOD(Update)() override;
    STDMETHOD(RemoveFocus)() override;
    STDMETHOD(get_hWnd)(LONG* window) override;

    CReListBox& List() { return m_List; }
    // Set by a property change; the control keeps no persistent state.
    int m_bModified = 0;
    int m_nRedraws = 0;

private:
    CReListBox m_List;
};

// The resource library the first SetResourceDll of the process loaded.
extern HMODULE g_hResourceDll;
