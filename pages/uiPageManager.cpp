/*
 * Runs work that was posted from elsewhere once the user-interface thread pumps its messages. The
 * message map sends each message to its handler; handlers that act on pages look up the active
 * part at that moment, not when the message was posted, and do nothing without one. Pages are
 * reached through their slots, so a page closed in the meantime is simply not found. Two pieces of
 * state tie posters to handlers: the counted features of PostDeselect, which OnDeselectFeature
 * takes back, and the flag that lets many redraw requests share one message.
 */
#include "pages/uiPageManager.h"

#include "features/FeatureGuards.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"
#include "talvexres/ResourceIds.h"

BEGIN_MESSAGE_MAP(uiPageManager, CWnd)
ON_MESSAGE(WM_GOTO_WIZARD_STEP, &uiPageManager::OnGotoWizardStep)
ON_MESSAGE(WM_RUN_PAGE_PICK, &uiPageManager::OnRunPagePick)
ON_MESSAGE(WM_DESELECT_FEATURE, &uiPageManager::OnDeselectFeature)
ON_MESSAGE(WM_IMPORT_SCAN, &uiPageManager::OnImportScan)
ON_MESSAGE(WM_WORKER_DONE, &uiPageManager::OnWorkerDone)
ON_MESSAGE(WM_LIST_SETFOCUS, &uiPageManager::OnListSetFocus)
ON_MESSAGE(WM_LIST_ITEMS_REMOVED, &uiPageManager::OnListItemsRemoved)
ON_MESSAGE(WM_REDRAW_ALIGN, &uiPageManager::OnRedrawAlign)
ON_MESSAGE(WM_LIST_SHOW_ITEMS, &uiPageManager::OnListShowItems)
ON_MESSAGE(WM_LIST_ITEM_DELETED, &uiPageManager::OnListItemDeleted)
ON_MESSAGE(WM_REDRAW_VIEWS, &uiPageManager::OnRedrawViews)
ON_MESSAGE(WM_CLOSE_ORPHANED_PAGES, &uiPageManager::OnCloseOrphanedPages)
END_MESSAGE_MAP()

namespace {

// A WM_REDRAW_VIEWS waits in the queue (user-interface thread only).
bool g_bViewsRedrawPosted = false;

void RedrawActivePartViews()
{
    uiPagePart part;
    if (Services().ActivePart(part) && part.doc)
        Services().RedrawViews(part.doc);
}

// The page slots of each step, in closing order.
std::vector<uiPageSlot> SlotsOfStep(long step)
{
    using S = uiPageSlots_c;
    switch (step) {
    case WS_START: return {&S::m_pREWizardPage};
    case WS_ALIGN: return {&S::m_pAutoAlignPage};
    case WS_NOISE: return {&S::m_pNoiseRemovePage, &S::m_pCullDataPage};
    case WS_CULL: return {&S::m_pCullDataPage};
    case WS_RELAX: return {&S::m_pMeshRelaxPage};
    case WS_SMOOTH: return {&S::m_pMeshSmoothPage};
    case WS_DOCTOR: return {&S::m_pMeshDoctorPage};
    case WS_MESHPREP_COMPLETE: return {&S::m_pMeshPrepCompPage};
    case WS_SURFACE: return {&S::m_pSurfacePage};
    case WS_AUTOSURFACE: return {&S::m_pAutoSurfacePage};
    case WS_SPLIT: return {&S::m_pMeshSplitPage};
    case WS_DECOMPOSE: return {&S::m_pMeshDecoPage};
    case WS_EXTRACT: return {&S::m_pExtractionPage};
    case WS_AUTOTRIM: return {&S::m_pAutoTrimPage};
    case WS_COMPLETION: return {&S::m_pCompletionPage};
    case WS_ALL: {
        std::vector<uiPageSlot> all;
        // 3 is left out because step 2 already yields the cull slot; listing it would put that
        // slot in twice.
        for (long s : {0L, 1L, 2L, 4L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 13L, 14L})
            for (uiPageSlot slot : SlotsOfStep(s))
                all.push_back(slot);
        return all;
    }
    default: return {};
    }
}

} // namespace

uiBaseWizardPage_c* PageInSlot(const uiPageSlots_c& pages, uiPageSlot slot)
{
    // Gives null for an empty slot and for an object that is no wizard page. The pointer is
    // borrowed, so a caller that closes the page must hold a reference first.
    return dynamic_cast<uiBaseWizardPage_c*>(pages.*slot);
}

// The count is the number of references still owed, one per message not yet handled: a feature
// posted twice is released twice.
uiPageManager::~uiPageManager()
{
    // Features still queued keep the reference their poster added.
    for (auto& [feature, count] : m_PendingDeselects)
        for (int i = 0; i < count; ++i)
            feature->Release();
}

// Apart from this reset only OnRedrawViews clears the flag, so one left set would make
// RequestViewsRedraw return early from then on. The window class must be registered before this
// call, or Create fails.
BOOL uiPageManager::CreateUnder(HWND frame)
{
    // A repaint posted to an earlier window went with it.
    g_bViewsRedrawPosted = false;
    const RECT empty{};
    return Create(L"uiPageManager", L"", WS_CHILD, empty, CWnd::FromHandle(frame), ID_PAGE_MANAGER_WND);
}

void uiPageManager::Handled(UINT message)
{
    if (m_HandledMessages.size() >= 256)
        m_HandledMessages.erase(m_HandledMessages.begin());
    m_HandledMessages.push_back(message);
}

void uiPageManager::PostDeselect(IKestoraFeature* feature)
{
    if (!feature || !GetSafeHwnd())
        return;
    // The reference keeps the feature alive while the message waits. Reference and count are taken
    // before the post, so the handler finds the entry, and both are undone if the post fails.
    feature->AddRef();
    ++m_PendingDeselects[feature];
    if (!PostMessage(WM_DESELECT_FEATURE, reinterpret_cast<WPARAM>(feature), 0)) {
        if (--m_PendingDeselects[feature] == 0)
            m_PendingDeselects.erase(feature);
        feature->Release();
    }
}

LRESULT uiPageManager::OnGotoWizardStep(WPARAM closeStep, LPARAM openStep)
{
    Handled(WM_GOTO_WIZARD_STEP);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    const long close = static_cast<long>(closeStep);
    const long open = static_cast<long>(openStep);
    for (uiPageSlot slot : SlotsOfStep(close))
        if (uiBaseWizardPage_c* page = PageInSlot(*part.pages, slot)) {
            CComPtr<IKestoraPageHandler5> alive(page);  // closing releases the slot
            page->ClosePage();
        }
    // Going from step 5 to 4 sets this and from 5 to 6 clears it; closing step 5 with -1 to open
    // sets it too.
    if (part.wizard)
        part.wizard->m_bWizardBackward = open < close;
    if (open >= WS_START && open <= WS_COMPLETION)
        Services().OpenStep(part.part, static_cast<int>(open));
    return 0;
}

LRESULT uiPageManager::OnCloseOrphanedPages(WPARAM, LPARAM)
{
    Handled(WM_CLOSE_ORPHANED_PAGES);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    // Cancelled as the user's Cancel would, each kept alive while it closes.
    bool closed = false;
    for (uiPageSlot slot : kPageSlotOrder)
        if (uiBaseWizardPage_c* page = PageInSlot(*part.pages, slot); page && page->m_bEntityGone) {
            CComPtr<IKestoraPageHandler5> alive(page);
            // Cleared before closing, so that a second message finds nothing left to do for this
            // page.
            page->m_bEntityGone = 0;
            if (page->m_pHostPage)
                page->m_pHostPage->Close(0);
            else
                page->ReleaseSlot();
            closed = true;
        }
    if (closed)
        Services().TellUser(kIdsPageClosedScanDeleted);
    return 0;
}

LRESULT uiPageManager::OnRunPagePick(WPARAM, LPARAM)
{
    Handled(WM_RUN_PAGE_PICK);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    int x = 0, y = 0;
    // Without a gesture origin no page hears of the selection change, and the menus are not
    // updated either.
    if (!Services().GestureOrigin(part.part, x, y))
        return 0;
    const uiPageSlots_c& pages = *part.pages;
    if (auto* page = PageInSlot(pages, &uiPageSlots_c::m_pREWizardPage))
        page->OnPageSelectionChanged();
    if (auto* page = PageInSlot(pages, &uiPageSlots_c::m_pAutoAlignPage); page && !page->PointPickInProgress())
        page->OnPagePointPick(x, y);
    if (auto* page = PageInSlot(pages, &uiPageSlots_c::m_pMeshDecoPage); page && page->RegionPickStep())
        page->ApplyRegionTool();
    // Each of these pages that is open is told, unlike in OnWorkerDone, where the first one found
    // ends the search.
    for (uiPageSlot slot : {&uiPageSlots_c::m_pExtractionPage, &uiPageSlots_c::m_pMeshRelaxPage,
                            &uiPageSlots_c::m_pCurvePage})
        if (auto* page = PageInSlot(pages, slot))
            page->OnPageSelectionChanged();
    Services().UpdatePopupMenus(part.part);
    return 0;
}

LRESULT uiPageManager::OnDeselectFeature(WPARAM wParam, LPARAM)
{
    Handled(WM_DESELECT_FEATURE);
    // Only a feature this window was handed is touched: anything else in
    // wParam is not a pointer this side may follow.
    auto* feature = reinterpret_cast<IKestoraFeature*>(wParam);
    // The address is only compared with the map's keys and is not followed until it is found
    // there.
    auto it = m_PendingDeselects.find(feature);
    if (it == m_PendingDeselects.end())
        return 0;
    // The same feature may be queued several times; its entry stays until the last of those
    // messages is handled.
    if (--it->second == 0)
        m_PendingDeselects.erase(it);
    {
        GuardOff quiet(g_bHostSelectionEvents);
        VARIANT_BOOL ok = VARIANT_FALSE;
        feature->Deselect(&ok);
    }
    // Gives back the reference PostDeselect took. It may be the last one, so the feature is not
    // touched afterwards.
    feature->Release();
    return 0;
}

LRESULT uiPageManager::OnImportScan(WPARAM, LPARAM)
{
    Handled(WM_IMPORT_SCAN);
    Services().ImportScan(m_pAddin);
    return 0;
}

LRESULT uiPageManager::OnWorkerDone(WPARAM kind, LPARAM)
{
    Handled(WM_WORKER_DONE);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    if (kind == 1) {
        bool taken = false;
        // The first open page in this order takes the result: with both the relax and the
        // extraction page open, only the relax page gets it.
        for (uiPageSlot slot : {&uiPageSlots_c::m_pAutoSurfacePage, &uiPageSlots_c::m_pMeshRelaxPage,
                                &uiPageSlots_c::m_pExtractionPage})
            if (auto* page = PageInSlot(*part.pages, slot)) {
                page->OnWorkerDone();
                taken = true;
                break;
            }
        // The page may have closed while the worker ran; the result is then abandoned instead of
        // waiting for a page.
        if (!taken)
            Services().AbandonWorkerResult(part.part);
        if (part.doc)
            part.doc->Refresh();
    } else if (kind == 2) {
        Services().DestroyProgressDialog();
    } else if (kind == 3) {
        Services().ShowWorkingEntity(part.part);
    }
    return 0;
}

LRESULT uiPageManager::OnListSetFocus(WPARAM code, LPARAM)
{
    Handled(WM_LIST_SETFOCUS);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    // An open m_pMeshDecoPage takes the event alone, with 0 in place of the list code; the curve
    // page gets the code itself.
    if (auto* page = PageInSlot(*part.pages, &uiPageSlots_c::m_pMeshDecoPage))
        page->OnListFocus(0);
    else if (auto* curve = PageInSlot(*part.pages, &uiPageSlots_c::m_pCurvePage))
        curve->OnListFocus(static_cast<long>(code));
    return 0;
}

LRESULT uiPageManager::OnListItemsRemoved(WPARAM code, LPARAM)
{
    Handled(WM_LIST_ITEMS_REMOVED);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    if (auto* page = PageInSlot(*part.pages, &uiPageSlots_c::m_pMeshDecoPage)) {
        page->OnListCleared(0);
        return 0;
    }
    if (auto* start = PageInSlot(*part.pages, &uiPageSlots_c::m_pREWizardPage))
        start->OnListCleared(0);
    if (auto* curve = PageInSlot(*part.pages, &uiPageSlots_c::m_pCurvePage))
        curve->OnListCleared(static_cast<long>(code));
    return 0;
}

LRESULT uiPageManager::OnRedrawAlign(WPARAM, LPARAM)
{
    Handled(WM_REDRAW_ALIGN);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    if (auto* page = PageInSlot(*part.pages, &uiPageSlots_c::m_pAutoAlignPage))
        Services().RedrawViews(page->m_pHostDoc ? page->m_pHostDoc.p : part.doc);
    return 0;
}

LRESULT uiPageManager::OnListShowItems(WPARAM, LPARAM)
{
    Handled(WM_LIST_SHOW_ITEMS);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    if (auto* page = PageInSlot(*part.pages, &uiPageSlots_c::m_pExtractionPage))
        page->OnDeferredShow();
    return 0;
}

// An LPARAM can be wider than the 32-bit long of Windows: 0x80000000 would turn into a negative
// row when narrowed, so larger values are dropped along with negative ones.
LRESULT uiPageManager::OnListItemDeleted(WPARAM code, LPARAM index)
{
    Handled(WM_LIST_ITEM_DELETED);
    uiPagePart part;
    if (!Services().ActivePart(part) || !part.pages)
        return 0;
    // A row index comes from a list of ours: a negative one is no row.
    if (index < 0 || index > 0x7FFFFFFF)
        return 0;
    if (auto* page = PageInSlot(*part.pages, &uiPageSlots_c::m_pCurvePage))
        page->OnListItemDeleted(static_cast<long>(code), static_cast<long>(index));
    return 0;
}

void RequestViewsRedraw()
{
    if (g_bViewsRedrawPosted)
        return;
    // The flag is set only when the post succeeds, so a failed one cannot block later requests. Of
    // 50 requests made before the queue is pumped, the first posts and 49 return above.
    if (PostToPageManager(WM_REDRAW_VIEWS, 0, 0))
        g_bViewsRedrawPosted = true;
    else
        RedrawActivePartViews();
}

void RequestViewsRedraw(IKestoraDoc* doc)
{
    if (!doc)
        return;
    uiPagePart part;
    if (Services().ActivePart(part) && part.doc == doc)
        RequestViewsRedraw();
    else
        Services().RedrawViews(doc);
}

LRESULT uiPageManager::OnRedrawViews(WPARAM, LPARAM)
{
    Handled(WM_REDRAW_VIEWS);
    // Cleared before drawing, so that a request made while the views are redrawn posts a new
    // message and is not lost.
    g_bViewsRedrawPosted = false;
    RedrawActivePartViews();
    return 0;
}
