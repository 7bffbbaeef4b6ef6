/*
 * Ties one Kestora model view to the scan models of its document and runs their repaint. Init
 * takes the view and document and registers a sink; from then on the view's events arrive in
 * OnViewEvent. A repaint event gathers the models, reads scale and display mode, runs the waiting
 * picks and then draws, so a pick's result shows in the same frame. A destroy event drops the sink
 * and the document, after which further repaints do nothing. Tool and filter settings are kept
 * outside the controller and are reached through pointers fetched on each call.
 */
#include "view/CDocView.h"

#include "common/TalvexModel.h"
#include "features/FeatureGuards.h"
#include "view/uiGL.h"
#include "view/uiOpenGLRender.h"
#include "view/uiOpenGLSelection.h"
#include "view/ViewWindows.h"

#include <platform/atl.h>
#include <platform/message.h>

#include <cmath>
#include <string>

CDocView::CDocView() : m_pArrow(std::make_unique<uiArrow_c>()) {}

// The window is unsubclassed only if it still exists, and the sink goes before the view reference
// because its callback holds this controller's address.
CDocView::~CDocView()
{
    if (m_hWnd && IsWindow(m_hWnd))
        UnsubclassViewWindow();
    LeaveViewWindows(this);
    ReleaseSink();
    if (m_pView)
        m_pView->Release();
}

// Clearing the pointer makes a second call do nothing, which matters because both the destroy
// event and the destructor come here.
void CDocView::ReleaseSink()
{
    if (!m_pSink)
        return;
    Services().UnadviseViewEvents(m_pSink);
    m_pSink = nullptr;
}

// Without a document the settings stay as constructed, so callers test each pointer before using
// it.
DocViewPartSettings CDocView::PartSettings() const
{
    DocViewPartSettings settings;
    if (m_pDoc)
        Services().PartSettings(m_pDoc, settings);
    return settings;
}

void CDocView::Init(CReveng* addin, IKestoraModelView* view, CKestoraDocument* doc)
{
    m_pAddin = addin;
    m_pArrow->SetShown(0);
    // The new view is referenced before the old one is released, so passing the same view again
    // cannot destroy it in between.
    if (view)
        view->AddRef();
    if (m_pView)
        m_pView->Release();
    m_pView = view;
    m_pDoc = doc;
    m_nPickState = 0;
    m_bDragging = 0;
    m_bSectionOn = 0;
    // The callback captures this without holding a reference, so the sink must not outlive the
    // controller.
    if (!m_pSink)
        m_pSink = Services().AdviseViewEvents(view, [this](DISPID id, DISPPARAMS* params) { return OnViewEvent(id, params); });
}

HRESULT CDocView::OnViewEvent(DISPID id, DISPPARAMS*)
{
    if (id == kestora::kViewClearSelection && !g_bHostClearSelectionEvents)
        return S_OK;
    if (id == kestora::kViewClearSelection)
        OnClearSelection();
    if (id == kestora::kViewRepaint)
        OnRepaint();
    if (id == kestora::kViewOverlay)
        OnDrawOverlay();
    // Kept as the last step: the call may delete this controller, so no member may be touched
    // after it.
    if (id == kestora::kViewDestroy)
        UnadviseViewEvents();
    return S_OK;
}

void CDocView::UnadviseViewEvents()
{
    LeaveViewWindows(this);
    ReleaseSink();
    // The document pointer is copied and cleared first, so a nested or repeated call finds null
    // and does not remove the view twice. The local view reference keeps the view alive through
    // RemoveView even if the controller, with its own reference, is deleted there.
    CKestoraDocument* doc = m_pDoc;
    m_pDoc = nullptr;
    if (doc && m_pView) {
        IKestoraModelView* view = m_pView;
        view->AddRef();
        Services().RemoveView(doc, view);  // may release this controller
        view->Release();
    }
}

void CDocView::NotifyPagesSelectionChanged()
{
    ++m_nSelectionNotices;
    if (m_pDoc)
        Services().SelectionChanged(m_pDoc);
}

void CDocView::RotateViewStep()
{
    if (!m_pView)
        return;
    // Ten degrees one way about the view's vertical, then ten degrees about
    // its horizontal: the view ends up oblique, not where it started.
    m_pView->RotateAboutCentre(0.0, -0.17453292519943295);
    m_pView->RotateAboutCentre(0.17453292519943295, 0.0);
}

void CDocView::SetPickFilter(int mask)
{
    // The settings object is a temporary, but the pointer taken from it leads to storage that
    // outlasts it. With a null pointer the mask is dropped.
    if (int* filter = PartSettings().pPickFilter)
        *filter = mask;
}

int CDocView::GetPickFilter() const
{
    const int* filter = PartSettings().pPickFilter;
    // A result of 0 can mean either a stored 0 or that there is no filter to read.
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

// --- drawing -----------------------------------------------------------------------

void CDocView::UpdateDisplayMode()
{
    // Saved before the query, so the two modes differ only in the repaint that sees a change.
    // Going from shaded to wireframe gives previous shaded, current wireframe; the next repaint
    // has wireframe in both. A failed query also leaves them equal.
    m_nPrevDisplayMode = m_nDisplayMode;
    CComQIPtr<IKestoraViewDisplay> display(m_pView);
    long mode = 0;
    if (!display || FAILED(display->QueryDisplayMode(&mode)))
        return;
    switch (mode) {
    case kestora::kDisplayWireframe: m_nDisplayMode = RDM_WIREFRAME; break;
    case kestora::kDisplayHiddenRemoved: m_nDisplayMode = RDM_HIDDEN_REMOVED; break;
    case kestora::kDisplayHiddenGreyed: m_nDisplayMode = RDM_HIDDEN_GREYED; break;
    case kestora::kDisplayShaded: m_nDisplayMode = RDM_SHADED; break;
    case kestora::kDisplayShadedEdges: m_nDisplayMode = RDM_SHADED_EDGES; break;
    default: break;
    }
}

std::vector<uiLight_s> CDocView::ReadLights() const
{
    std::vector<uiLight_s> lights;
    CComQIPtr<IKestoraDocLights> source(m_pDoc ? Services().HostDocument(m_pDoc) : nullptr);
    long count = 0;
    if (!source || FAILED(source->QueryLightCount(&count)))
        return lights;
    // At most 64 lights are read. A light that fails is skipped, so positions can shift: if light
    // 1 of 0, 1, 2 fails, light 2 lands at index 1.
    for (long i = 0; i < count && i < 64; ++i) {
        KestoraLight record{};
        if (FAILED(source->QueryLight(i, &record)))
            continue;
        uiLight_s light;
        light.kind = static_cast<int>(record.kind);
        light.diffuse = record.diffuse;
        light.ambient = record.ambient;
        light.specular = record.specular;
        for (int k = 0; k < 3; ++k) {
            light.colour[k] = record.colour[k];
            light.direction[k] = record.direction[k];
        }
        lights.push_back(light);
    }
    return lights;
}

bool CDocView::AppearanceDialogOpen() const
{
    CComQIPtr<IKestoraDocExtra> extra(m_pDoc ? Services().HostDocument(m_pDoc) : nullptr);
    CComBSTR name;
    // The null test on the name must come before the string is built from it, as a wstring cannot
    // be made from a null pointer.
    if (!extra || FAILED(extra->QueryOpenPageClass(&name)) || !name)
        return false;
    return std::wstring(name) == L"appearanceDlg_c";
}

void CDocView::OnRepaint()
{
    if (!m_pDoc || !m_pView || m_bRunningPicks)
        return;
    std::vector<DocViewModel> models;
    Services().ModelsToDraw(m_pDoc, models);
    bool anything = false;
    for (const DocViewModel& m : models)
        anything = anything || (m.pModel && (!m.pModel->m_Model.IsEmpty() || !m.pModel->m_TempObjects.empty()));
    // An empty part is not drawn (a renderer that drew before still closes
    // its frame, so the data of removed entities is let go).
    if (!anything && !m_pRenderer)
        return;
    HWND window = nullptr;
    if (anything && SUCCEEDED(m_pView->QueryWindow(&window)) && window)
        EnterViewWindow(window, this);
    double scale = 0;
    // A failed, zero, negative or non-finite scale keeps the last good value.
    if (SUCCEEDED(m_pView->QueryScale(&scale)) && scale > 0 && std::isfinite(scale))
        m_dViewScale = scale;
    UpdateDisplayMode();
    if (anything) {
        SubclassViewWindow();
        // The guard clears the flag even if a pick throws; left set, it would make every later
        // repaint return early. Its scope ends before Draw.
        struct Running {
            int& flag;
            explicit Running(int& f) : flag(f) { flag = 1; }
            ~Running() { flag = 0; }
        } running(m_bRunningPicks);
        RunPendingPicks(models);
    } else {
        // Forgets the models of the frame before, so later lookups do not search models that are
        // no longer drawn.
        m_LastModels.clear();
    }
    Draw(anything ? models : std::vector<DocViewModel>{});
}

void CDocView::Draw(const std::vector<DocViewModel>& models)
{
    // Created on the first draw and not earlier, because OnRepaint takes a null renderer to mean
    // that nothing was ever drawn.
    if (!m_pRenderer)
        m_pRenderer = std::make_unique<uiOpenGLRender_c>();
    uiOpenGLRender_c& r = *m_pRenderer;
    r.m_bAppearanceDialogOpen = AppearanceDialogOpen();
    r.m_bPartBusy = m_pDoc && Services().PartBusy(m_pDoc);
    // The renderer lives across frames, so the test from a busy frame is dropped before a new one
    // is set.
    r.m_DimTest = nullptr;
    if (m_pDoc && r.m_bPartBusy)
        r.m_DimTest = [doc = m_pDoc](const ReEntity& e) { return Services().EntityDimmed(doc, &e); };
    r.BeginRender(m_dViewScale, m_nDisplayMode, ReadLights());
    // While the view is turned, moved or zoomed with the middle button (or
    // with Kestora's view tools and the left button) large scans draw
    // lighter; the next frame after the move draws them in full.
    r.SetSimplified(m_bNavigating || (m_bLButtonDown && !Services().ViewDrawingAllowed()));
    // The host's section view cuts the models (not the overlays after them).
    glMatrixMode(GL_MODELVIEW);
    // Must run before any placement is multiplied in: OpenGL fixes a clip plane with the
    // model-view matrix current at the call.
    SetupSectionClipPlanes();
    for (const DocViewModel& m : models) {
        if (!m.pModel)
            continue;
        if (m.bPlaced) {
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glMultMatrixd(m.adPlacement);
        }
        const ReModel& model = m.pModel->m_Model;
        // Previews over one part's model: while only they change, the
        // model's picture from the frame before stands in for drawing it.
        const bool keepPicture = models.size() == 1 && !m.bPlaced && !m.pModel->m_TempObjects.empty();
        r.DrawModelPasses(model, m.pModel->m_TempObjects, keepPicture);
        r.DrawObjectList(m.pModel->m_TempObjects);
        if (m.bPlaced) {
            // The mode is set again so the pop hits the model-view stack whatever mode the drawing
            // left current.
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
        }
    }
    EndSectionClipPlanes();
    if (!models.empty())
        DrawSelectionBox();
    if (m_pDoc)
        Services().PageDraw(m_pDoc, this);
    if (m_pArrow && m_pArrow->IsShown())
        r.DrawArrow(*m_pArrow);
    // The markers last, over everything.
    for (const DocViewModel& m : models) {
        // A separate loop, so no later model is drawn over an earlier one's markers. The first
        // loop has popped its placements, so they are applied again here.
        if (!m.pModel || m.pModel->m_FlagList.empty())
            continue;
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        if (m.bPlaced)
            glMultMatrixd(m.adPlacement);
        r.DrawMarkers(m.pModel->m_FlagList);
        glPopMatrix();
    }
    r.EndRender();
    // Passes with an empty model list count too.
    ++m_nRepaints;
}
