// uiPageManager: the add-in's hidden page-manager window.  Pages, the view
// code and worker threads post it work that cannot run inside the Kestora
// callback that asks for it; the work runs when Kestora's user-interface
// thread pumps its messages.
#pragma once

#include <platform/mfc.h>

#include "kestora/kestora.h"
#include "pages/uiPageSlots.h"
#include "pages/uiPageState.h"
#include "pages/uiWizardSteps.h"

#include <functional>
#include <map>
#include <vector>

class CKestoraPart;
class CReveng;

// The messages the page manager takes (wParam and lParam as noted).
constexpr UINT WM_GOTO_WIZARD_STEP = 0x5220;    // step to close, step to open (-1 none)
constexpr UINT WM_RUN_PAGE_PICK = 0x5221;       // the host selection changed
constexpr UINT WM_DESELECT_FEATURE = 0x5222;    // a feature, with a reference added by the poster
constexpr UINT WM_IMPORT_SCAN = 0x5223;         // the scanning application handed over a scan
constexpr UINT WM_WORKER_DONE = 0x5224;         // kind: 1 worker finished, 2 end progress, 3 show entity
constexpr UINT WM_LIST_SETFOCUS = 0x5225;       // list code
constexpr UINT WM_LIST_ITEMS_REMOVED = 0x5226;  // list code or 0
constexpr UINT WM_REDRAW_ALIGN = 0x5227;
constexpr UINT WM_LIST_SHOW_ITEMS = 0x5228;
constexpr UINT WM_LIST_ITEM_DELETED = 0x5229;   // list code, item index
constexpr UINT WM_REDRAW_VIEWS = 0x522A;        // the active part's views, once for all requests queued
constexpr UINT WM_CLOSE_ORPHANED_PAGES = 0x522B;  // Kestora deleted what open pages work on: cancel them

// Child id of the page-manager window under Kestora's frame.
constexpr int ID_PAGE_MANAGER_WND = 60000;

// What the page manager reaches of the active part.
struct uiPagePart {
    CKestoraPart* part = nullptr;  // the part document object
    uiPageSlots_c* pages = nullptr;
    uiWizardState_s* wizard = nullptr;
    IKestoraDoc* doc = nullptr;  // borrowed
};

// Asks for one repaint of the active part's views when Kestora next pumps
// its messages: requests made before then share it, so a stream of mouse
// moves repaints once per pass of the queue instead of once per move.  Without
// a page-manager window the views are repainted at once.
void RequestViewsRedraw();
// The same for the views of `doc`: shared with the request above when `doc`
// is the active part's document, drawn at once otherwise.
void RequestViewsRedraw(IKestoraDoc* doc);

class uiPageManager : public CWnd {
public:
    uiPageManager() = default;
    ~uiPageManager() override;

    // Creates the window: a hidden child of `frame` (Kestora's frame window)
    // with the id ID_PAGE_MANAGER_WND.
    BOOL CreateUnder(HWND frame);

    // Posts WM_DESELECT_FEATURE for a feature, with a reference for the
    // receiver; only features posted this way are taken back.
    void PostDeselect(IKestoraFeature* feature);

    CReveng* m_pAddin = nullptr;  // the owner; set when the add-in connects
    // The messages handled, in order (the last 256).
    std::vector<UINT> m_HandledMessages;

    LRESULT OnGotoWizardStep(WPARAM closeStep, LPARAM openStep);
    LRESULT OnRunPagePick(WPARAM, LPARAM);
    LRESULT OnDeselectFeature(WPARAM feature, LPARAM);
    LRESULT OnImportScan(WPARAM, LPARAM);
    LRESULT OnWorkerDone(WPARAM kind, LPARAM);
    LRESULT OnListSetFocus(WPARAM code, LPARAM);
    LRESULT OnListItemsRemoved(WPARAM code, LPARAM);
    LRESULT OnRedrawAlign(WPARAM, LPARAM);
    LRESULT OnListShowItems(WPARAM, LPARAM);
    LRESULT OnListItemDeleted(WPARAM code, LPARAM index);
    LRESULT OnRedrawViews(WPARAM, LPARAM);
    LRESULT OnCloseOrphanedPages(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()

private:
    void Handled(UINT message);
    // The features posted and not yet taken back, with their counts.
    std::map<IKestoraFeature*, int> m_PendingDeselects;
};

class uiBaseWizardPage_c;
// The page object in a slot, or null.
uiBaseWizardPage_c* PageInSlot(const uiPageSlots_c& pages, uiPageSlot slot);
