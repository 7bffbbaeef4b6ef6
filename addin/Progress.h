// Progress reporting of long operations: Kestora's status-bar progress bar,
// the add-in's own progress dialog, and the process-wide cancel flag that
// makes both progress callbacks answer "stop".
#pragma once

#include "addin/AddinCom.h"
#include "kernel/ReProgress.h"
#include "kestora/kestora.h"

#include <string>

class uiProgressBarDlg_c;

// Set by the user-interface thread (Cancel), read by the workers: atomic.
// A kernel operation may also watch it directly (ReProgress::WatchCancel).
extern ReCancelFlag g_bCancelProgress;
extern CGlobalComPtr<IKestoraProgressBar> g_pHostProgressBar;
extern uiProgressBarDlg_c* g_pProgressDialog;

void StartProgress(const std::wstring& title, int lower, int upper);
int EndProgress();
// ReProgressCallback functions: 0 while the cancel flag is set, else 1.
int HostProgressCallback(int position, const std::wstring& text);
int DialogProgressCallback(int position, const std::wstring& text);
// Destroys the progress dialog if one exists.
void DestroyProgressDialog();

// The progress dialog: a bar (range 0 to 100 at first), a step text and a
// Cancel button.  Cancel or closing sets the cancel flag and disables the
// button and the dialog; the owner destroys it.
class uiProgressBarDlg_c {
public:
    explicit uiProgressBarDlg_c(HWND parent = nullptr);
    ~uiProgressBarDlg_c() = default;

    void SetRange(int lower, int upper);
    void SetPos(int position);
    void SetText(const std::wstring& text);
    void OnCancelButton();
    void OnClose();

    int Lower() const { return m_nLower; }
    int Upper() const { return m_nUpper; }
    int Pos() const { return m_nPos; }
    const std::wstring& Text() const { return m_strText; }
    bool CancelEnabled() const { return m_bCancelEnabled; }
    bool DialogEnabled() const { return m_bEnabled; }
    bool Visible() const { return m_bVisible; }
    void Show(bool on) { m_bVisible = on; }

private:
    HWND m_hParent;
    short m_nLower = 0, m_nUpper = 100;
    int m_nPos = 0;
    std::wstring m_strText;
    bool m_bCancelEnabled = true;
    bool m_bEnabled = true;
    bool m_bVisible = false;
};
