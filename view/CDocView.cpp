#include "view/CDocView.h"

#include "addin/AddinCom.h"
#include "addin/CKestoraDocument.h"
#include "addin/TalvexGlobals.h"
#include "features/FeatureGuards.h"

CDocView::~CDocView()
{
    if (m_pSink)
        m_pSink->Unadvise();
}

void CDocView::Init(CReveng* addin, IKestoraModelView* view, CKestoraDocument* doc)
{
    m_pAddin = addin;
    m_pView = view;
    m_pDoc = doc;
    m_nPickState = 0;
    m_bDragging = 0;
    m_bSectionOn = 0;
    if (!m_pSink) {
        m_pSink = CEventSink::Create(IID_DModelViewEvents, 0,
                                     [this](DISPID id, DISPPARAMS* params) { return OnViewEvent(id, params); });
        m_pSink->m_wMajor = HostEventLibMajor();
        m_pSink->Advise(view);
    }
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
    if (m_pSink) {
        m_pSink->Unadvise();
        m_pSink.Release();
    }
    CKestoraDocument* doc = m_pDoc;
    m_pDoc = nullptr;
    if (doc && m_pView) {
        CComPtr<IKestoraModelView> view = m_pView;
        doc->RemoveView(view);  // may release this controller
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
    if (auto* part = dynamic_cast<CKestoraPart*>(m_pDoc))
        part->m_nPickFilter = mask;
}

int CDocView::GetPickFilter() const
{
    auto* part = dynamic_cast<CKestoraPart*>(m_pDoc);
    return part ? part->m_nPickFilter : 0;
}

void CDocView::SetSelectCombineMode(int mode)
{
    if (auto* part = dynamic_cast<CKestoraPart*>(m_pDoc))
        part->m_nSelectCombineMode = mode;
}

void CDocView::SetToolMode(int mode)
{
    if (auto* part = dynamic_cast<CKestoraPart*>(m_pDoc))
        part->m_nToolMode = mode;
}
