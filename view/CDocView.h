// The view controller of one Kestora model view: what the document objects
// and the message window need of it.
#pragma once

#include "kestora/kestora.h"
#include "view/DocViewLinks.h"
#include "view/uiRenderTypes.h"

#include <memory>
#include <vector>

class CReveng;
class CKestoraDocument;
class uiOpenGLRender_c;

class CDocView {
public:
    CDocView();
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

    // Repaint: the view's size, scale, display mode and the document's
    // lights are read, then the scan models are drawn into the view's
    // current OpenGL context.
    void OnRepaint();
    // Maps the view's display mode onto the renderer's; an unknown mode
    // keeps the previous one.
    void UpdateDisplayMode();
    // One display pass over the models (the renderer's frame around them).
    void Draw(const std::vector<DocViewModel>& models);
    uiOpenGLRender_c* Renderer() const { return m_pRenderer.get(); }
    int m_nDisplayMode = RDM_SHADED;
    int m_nPrevDisplayMode = RDM_SHADED;
    double m_dViewScale = 1.0;
    int m_nRepaints = 0;  // display passes run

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
    std::unique_ptr<uiOpenGLRender_c> m_pRenderer;
    std::vector<uiLight_s> ReadLights() const;
    bool AppearanceDialogOpen() const;
};
