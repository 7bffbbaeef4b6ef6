/*
 * Gives the add-in a hidden child window through which posted messages reach selection and view
 * work. The window procedure finds its TalvexMsgWnd through the window's user data, sends three
 * messages to handlers and leaves the rest to DefWindowProcW. One handler carries the active
 * part's queued entity selections over to the host's features; the other two look a view up by its
 * window handle and call its controller. CreateMsgWnd and DestroyMsgWnd manage the one global
 * instance, and g_bMsgWndCreated decides whether either of them acts.
 */
#include "addin/TalvexMsgWnd.h"

#include "features/FeatureGuards.h"

#include "addin/AddinCom.h"
#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/TalvexGlobals.h"
#include "view/CDocView.h"
#include "view/ViewWindows.h"

namespace {

constexpr const wchar_t* kClassName = L"TalvexMsgWnd";

} // namespace

TalvexMsgWnd::~TalvexMsgWnd() { DestroyWindow(); }

bool TalvexMsgWnd::Create(HWND parent, int id)
{
    // The class is registered while the window lives and unregistered with
    // it: a class left behind would keep this library's window procedure
    // after the add-in is unloaded.
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TalvexMsgWnd::WindowProc;
    wc.lpszClassName = kClassName;
    // A class of this name that is already registered is accepted and used as it is; other
    // failures end the creation.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    m_hWnd = CreateWindowExW(0, kClassName, L"", WS_CHILD, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, this);
    // The pointer is stored after CreateWindowExW returns, so messages sent during creation find
    // null in WindowProc and get the default handling.
    if (m_hWnd)
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return m_hWnd != nullptr;
}

void TalvexMsgWnd::DestroyWindow()
{
    if (m_hWnd) {
        // Cleared first: messages sent while the window is being destroyed, such as WM_DESTROY,
        // then no longer reach this object.
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hWnd);
        // Windows refuses to unregister a class that still has a window, so this has to follow the
        // destruction.
        UnregisterClassW(kClassName, nullptr);
    }
    // Makes a second call do nothing; DestroyMsgWnd calls this and then deletes the object, whose
    // destructor calls it again.
    m_hWnd = nullptr;
}

LRESULT TalvexMsgWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TalvexMsgWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
        switch (message) {
        case WM_SYNC_HOST_SELECTION: return self->OnSyncHostSelection(wParam, lParam);
        case WM_VIEW_PICK_DONE: return self->OnViewPickDone(wParam, lParam);
        case WM_VIEW_NUDGE: return self->OnViewNudge(wParam, lParam);
        default: break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TalvexMsgWnd::OnSyncHostSelection(WPARAM, LPARAM)
{
    if (!g_pKestoraApp)
        return 0;
    CComPtr<IKestoraDoc> doc;
    const HRESULT answer = g_pKestoraApp->QueryActiveDocument(&doc);
    CKestoraPart* part = nullptr;
    // Without a part the queue m_PendingHostSync stays as it is.
    if (!FindPartDocument(doc, &part))
        return answer;
    std::wstring pageClass;
    if (CComQIPtr<IKestoraDocExtra> extra = doc.p) {
        CComBSTR name;
        extra->QueryOpenPageClass(&name);
        pageClass = name.str();
    }
    const uiPageSlots_c& pages = part->m_Pages;
    // With one of these pages open an entity is selected through its feature, otherwise through
    // the feature's entity interface. Deselecting goes through the feature in both cases.
    const bool throughFeature = pageClass == L"appearanceDlg_c" || pages.m_pDeviationPage || pages.m_pMergeMeshPage ||
                                pages.m_pCurvePage || pages.m_pMeshManipulationPage;
    for (ReEntity* entity : part->m_PendingHostSync) {
        CComPtr<IKestoraFeature> feature;
        feature.Attach(part->m_FeatureManager.GetEntityFeature(entity));  // a reference of its own
        if (!feature)
            continue;
        VARIANT_BOOL ok = 0;
        // The flag is 0 just for this entity's host call. Entities without a feature are skipped
        // before this line, so the loop does not go on with the flag left at 0.
        g_bHostSelectionEvents = 0;
        if (entity->IsSelected()) {
            if (throughFeature) {
                feature->Select(VARIANT_TRUE, 0, &ok);
            } else if (CComQIPtr<IKestoraEntity> e = feature.p) {
                e->Select(VARIANT_TRUE, &ok);
            }
        } else {
            feature->Deselect(&ok);
        }
        g_bHostSelectionEvents = 1;
    }
    // Entities skipped for want of a feature leave the queue too and are not tried again by the
    // next message.
    part->m_PendingHostSync.clear();
    return answer;
}

namespace {

// The controller of the view window a view message names; null when that
// view is gone.
CDocView* ViewOfMessage(WPARAM window)
{
    CDocView* view = nullptr;
    return FindDocViewByWindow(reinterpret_cast<HWND>(window), &view) ? view : nullptr;
}

}  // namespace

LRESULT TalvexMsgWnd::OnViewPickDone(WPARAM window, LPARAM)
{
    CDocView* view = ViewOfMessage(window);
    if (!view)
        return 1;
    view->NotifyPagesSelectionChanged();
    return 0;
}

LRESULT TalvexMsgWnd::OnViewNudge(WPARAM window, LPARAM)
{
    CDocView* view = ViewOfMessage(window);
    if (!view)
        return 1;
    view->RotateViewStep();
    return 0;
}

HWND HostFrameWindow()
{
    HWND parent = nullptr;
    CComPtr<IKestoraFrame> frame;
    if (g_pKestoraApp && SUCCEEDED(g_pKestoraApp->QueryMainFrame(&frame)) && frame)
        frame->QueryWindow(&parent);
    return parent;
}

void CreateMsgWnd()
{
    if (g_bMsgWndCreated)
        return;
    auto* window = new TalvexMsgWnd;
    window->Create(HostFrameWindow(), ID_MSG_WND);
    g_pMsgWnd = window;
    g_bMsgWndCreated = 1;
}

void DestroyMsgWnd()
{
    if (!g_bMsgWndCreated)
        return;
    if (g_pMsgWnd)
        g_pMsgWnd->DestroyWindow();
    delete g_pMsgWnd;
    g_pMsgWnd = nullptr;
    g_bMsgWndCreated = 0;
}
