// The view controller of one Kestora model view: what the document objects
// and the message window need of it.
#pragma once

#include "kestora/kestora.h"
#include "view/DocViewLinks.h"

class CReveng;
class CKestoraDocument;

class CDocView {
public:
    CDocView() = default;
    ~CDocView();
    CDocView(const CDocView&) = delete;
    CDocView& operator=(const CDocView&) = delete;

    void AddRef() { ++m_nRefs; }
    void Release()
    {
        if (--m_nRefs == 0)
            delete this;
    }

    // Binds the controller to its view and document object, resets the view
    // state and listens to the view's events.
    void Init(CReveng* addin, IKestoraModelView* view, CKestoraDocument* doc);
    void SetAddin(CReveng* addin) { m_pAddin = addin; }
    CReveng* Addin() const { return m_pAddin; }
    IKestoraModelView* View() const { return m_pView; }
    // Stops listening to the view and tells the document object that the
    // view is gone.
    void UnadviseViewEvents();
    // Tells the open pages of the part that the view selection changed.
    void NotifyPagesSelectionChanged();
    // Turns the view by a small angle and back, which makes Kestora repaint it.
    void RotateViewStep();

    void SetPickFilter(int mask);
    int GetPickFilter() const;
    void SetSelectCombineMode(int mode);
    void SetToolMode(int mode);

    // View state that the document objects reset.
    int m_nPickState = 0;
    int m_bDragging = 0;
    int m_bSubclassed = 0;
    int m_bSectionOn = 0;
    long m_nSavedDisplayState = 0;
    int m_nSelectionNotices = 0;  // selection changes passed on to the pages

private:
    HRESULT OnViewEvent(DISPID id, DISPPARAMS* params);
    // Stops the view events and drops the sink.
    void ReleaseSink();
    DocViewPartSettings PartSettings() const;

    long m_nRefs = 1;
    CReveng* m_pAddin = nullptr;
    IKestoraModelView* m_pView = nullptr;  // own reference
    CKestoraDocument* m_pDoc = nullptr;    // borrowed: the document object owns the controller
    IDispatch* m_pSink = nullptr;  // own reference
};
