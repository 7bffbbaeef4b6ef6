// uiPageManager: the add-in's hidden page-manager window.  Pages, the view
// code and worker threads post it work that cannot run inside the Kestora
// callback that asks for it; the work runs when Kestora's user-interface
// thread pumps its messages.
#pragma once

#include <functional>

#include <platform/mfc.h>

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

// Child id of the page-manager window under Kestora's frame.
constexpr int ID_PAGE_MANAGER_WND = 60000;

// The steps of the two wizards; WS_ALL stands for every step.
enum WizardStep_e {
    WS_START = 0,
    WS_ALIGN = 1,
    WS_NOISE = 2,
    WS_CULL = 3,
    WS_RELAX = 4,
    WS_SMOOTH = 5,
    WS_DOCTOR = 6,
    WS_MESHPREP_COMPLETE = 7,
    WS_SURFACE = 8,
    WS_AUTOSURFACE = 9,
    WS_SPLIT = 10,
    WS_DECOMPOSE = 11,
    WS_EXTRACT = 12,
    WS_AUTOTRIM = 13,
    WS_COMPLETION = 14,
    WS_ALL = 100,
};

// The message handlers come with the pages that post to them; until then
// the window takes every message with the default procedure.
class uiPageManager : public CWnd {
public:
    uiPageManager() = default;

    // Creates the window: a hidden child of `frame` (Kestora's frame window)
    // with the id ID_PAGE_MANAGER_WND.
    BOOL CreateUnder(HWND frame);

    CReveng* m_pAddin = nullptr;  // the owner; set when the add-in connects
    // Imports the scan the scanning application handed over (WM_IMPORT_SCAN).
    std::function<void()> m_OnImportScan;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
