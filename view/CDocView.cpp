#include "view/CDocView.h"

#include "features/FeatureGuards.h"

CDocView::~CDocView()
{
    ReleaseSink();
    if (m_pView)
        m_pView->Release();
}

void CDocView::ReleaseSink()
{
    if (!m_pSink)
        return;
    if (const auto unadvise = GetDocViewLinks().UnadviseViewEvents)
        unadvise(m_pSink);
    else
        m_pSink->Release();
    m_pSink = nullptr;
}

DocViewPartSettings CDocView::PartSettings() const
{
    const auto settings = GetDocViewLinks().PartSettings;
    return settings && m_pDoc ? settings(m_pDoc) : DocViewPartSettings{};
}

void CDocView::Init(CReveng* addin, IKestoraModelView* view, CKestoraDocument* doc)
{
    m_pAddin = addin;
    if (view)
        view->AddRef();
    if (m_pView)
        m_pView->Release();
    m_pView = view;
    m_pDoc = doc;
    m_nPickState = 0;
    m_bDragging = 0;
    m_bSectionOn = 0;
    const auto advise = GetDocViewLinks().AdviseViewEvents;
    if (!m_pSink && advise)
        m_pSink = advise(view, [this](DISPID id, DISPPARAMS* params) { return OnViewEvent(id, params); });
}

HRESULT CDocView::OnViewEvent(DISPID id, DISPPARAMS*)
{
    if (id == kestora::kViewClearSelection && !g_bHostClearSelectionEvents)
        return S_OK;
    if (id == kestora::kViewDestroy)
        UnadviseViewEvents();
    return S_OK;
}

void CDocView::UnadviseViewEvents()
{
    ReleaseSink();
    CKestoraDocument* doc = m_pDoc;
    m_pDoc = nullptr;
    const auto removeView = GetDocViewLinks().RemoveView;
    if (doc && m_pView && removeView) {
        IKestoraModelView* view = m_pView;
        view->AddRef();
        removeView(doc, view);  // may release this controller
        view->Release();
    }
}

void CDocView::NotifyPagesSelectionChanged() { ++m_nSelectionNotices; }

void CDocView::RotateViewStep()
{
    if (!m_pView)
        return;
    m_pView->RotateAboutCentre(-0.17453292519943295, 0.0);
    m_pView->RotateAboutCentre(0.17453292519943295, 0.0);
}

void CDocView::SetPickFilter(int mask)
{
    if (int* filter = PartSettings().pPickFilter)
        *filter = mask;
}

int CDocView::GetPickFilter() const
{
    const int* filter = PartSettings().pPickFilter;
    return filter ? *filter : 0;
}

void CDocView::SetSelectCombineMode(int mode)
{
    if (int* combine = PartSettings().pSelectCombineMode)
        *combine = mode;
}

void CDocView::SetToolMode(int mode)
{
    if (int* tool = PartSettings().pToolMode)
        *tool = mode;
}
