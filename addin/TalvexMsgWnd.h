// TalvexMsgWnd: the add-in's hidden window that runs work the view
// controllers post from inside Kestora's window procedures.
#pragma once

#include <platform/message.h>

constexpr UINT WM_SYNC_HOST_SELECTION = 0x522A;
// The view messages carry the view's window (WPARAM), not its controller:
// a message whose view closed after it was posted finds no controller and
// does nothing.
constexpr UINT WM_VIEW_PICK_DONE = 0x522B;
constexpr UINT WM_VIEW_NUDGE = 0x522C;
constexpr int ID_MSG_WND = 60001;

class TalvexMsgWnd {
public:
    TalvexMsgWnd() = default;
    ~TalvexMsgWnd();
    TalvexMsgWnd(const TalvexMsgWnd&) = delete;
    TalvexMsgWnd& operator=(const TalvexMsgWnd&) = delete;

    // A child window of `parent` with the given control id.
    bool Create(HWND parent, int id);
    void DestroyWindow();
    HWND GetSafeHwnd() const { return m_hWnd; }

    LRESULT OnSyncHostSelection(WPARAM, LPARAM);
    LRESULT OnViewPickDone(WPARAM view, LPARAM);
    LRESULT OnViewNudge(WPARAM view, LPARAM);

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND m_hWnd = nullptr;
};

// Creates the message window under Kestora's frame when it does not exist.
void CreateMsgWnd();
// Destroys the message window, deletes it and clears the flag.
void DestroyMsgWnd();
// The parent of the add-in's hidden windows: Kestora's frame window.
HWND HostFrameWindow();
