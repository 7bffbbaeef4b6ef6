// Progress reporting of long operations: Kestora's status-bar progress bar,
// the add-in's own progress dialog, and the process-wide cancel flag that
// makes both progress callbacks answer "stop".
#pragma once

#include "addin/AddinCom.h"
#include "kernel/ReProgress.h"
#include "kestora/kestora.h"

#include <atomic>
#include <mutex>
#include <string>

#include <platform/mfc.h>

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

// The progress dialog (template 154 of the resource library): a bar (range
// 0 to 100 at first), a step text and a Cancel button.  Cancel or closing
// sets the cancel flag and disables the button and the dialog; the owner
// destroys it.  A worker may report into it: the controls are brought up to
// date on the dialog's thread before the report returns.
class uiProgressBarDlg_c : public CDialog {
public:
    static constexpr UINT kTemplate = 154;
    static constexpr int kBarId = 1006, kTextId = 1007, kCancelId = 1035;

    explicit uiProgressBarDlg_c(HWND parent = nullptr);
    ~uiProgressBarDlg_c() override;

    void SetRange(int lower, int upper);
    void SetPos(int position);
    void SetText(const std::wstring& text);
    void OnCancelButton();
    void OnClose();

    int Lower() const { return m_nLower; }
    int Upper() const { return m_nUpper; }
    int Pos() const { return m_nPos; }
    std::wstring Text() const;
    bool CancelEnabled() const;
    bool DialogEnabled() const;
    bool Visible() const;
    void Show(bool on);

    DECLARE_MESSAGE_MAP()

private:
    LRESULT OnRefresh(WPARAM, LPARAM);
    void Refresh();
    void Deliver();

    std::atomic<short> m_nLower{0}, m_nUpper{100};
    std::atomic<int> m_nPos{0};
    mutable std::mutex m_TextLock;
    std::wstring m_strText;
};
