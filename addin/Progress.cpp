#include "addin/Progress.h"

#include "addin/AddinCom.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"

#include <platform/gdi.h>

ReCancelFlag g_bCancelProgress{0};
CGlobalComPtr<IKestoraProgressBar> g_pHostProgressBar;
uiProgressBarDlg_c* g_pProgressDialog = nullptr;

void StartProgress(const std::wstring& title, int lower, int upper)
{
    g_pHostProgressBar.Release();
    if (!g_pKestoraApp || FAILED(g_pKestoraApp->QueryStatusProgress(&g_pHostProgressBar)) || !g_pHostProgressBar) {
        // No bar to drive: the callbacks and EndProgress cope with none.
        g_pHostProgressBar.Release();
        return;
    }
    CComBSTR text(title);
    VARIANT_BOOL ok = VARIANT_FALSE;
    g_pHostProgressBar->Start(lower, upper, text, &ok);
}

int EndProgress()
{
    if (!g_pHostProgressBar)
        return 0;
    VARIANT_BOOL ok = VARIANT_FALSE;
    g_pHostProgressBar->End(&ok);
    g_pHostProgressBar.Release();
    return 1;
}

int HostProgressCallback(int position, const std::wstring& text)
{
    if (g_bCancelProgress)
        return 0;
    if (IKestoraProgressBar* bar = g_pHostProgressBar) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        bar->SetPosition(position, &ok);
        if (!text.empty()) {
            CComBSTR title(text);
            bar->SetTitle(title, &ok);
        }
    }
    return 1;
}

int DialogProgressCallback(int position, const std::wstring& text)
{
    if (g_bCancelProgress)
        return 0;
    if (uiProgressBarDlg_c* dialog = g_pProgressDialog) {
        dialog->SetPos(position);
        if (!text.empty())
            dialog->SetText(text);
    }
    return 1;
}

namespace {

// Asks the dialog to bring its controls up to date (posted: a worker may ask).
constexpr UINT WM_PROGRESS_REFRESH = WM_APP + 0x154;

LRESULT SendToItem(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND item = dialog ? ::GetDlgItem(dialog, id) : nullptr;
    return item ? ::SendMessageW(item, message, wParam, lParam) : 0;
}

} // namespace

BEGIN_MESSAGE_MAP(uiProgressBarDlg_c, CDialog)
ON_BN_CLICKED(uiProgressBarDlg_c::kCancelId, &uiProgressBarDlg_c::OnCancelButton)
ON_WM_CLOSE()
ON_MESSAGE(WM_PROGRESS_REFRESH, &uiProgressBarDlg_c::OnRefresh)
END_MESSAGE_MAP()

uiProgressBarDlg_c::uiProgressBarDlg_c(HWND parent) : CDialog(kTemplate, nullptr)
{
    // The dialog is built on the resource library's template.
    const platform::ModuleResources* resources = platform::FindModuleResources(g_hResourceLib);
    if (resources && resources->dialogs.count(kTemplate))
        platform::RegisterDialogTemplate(kTemplate, resources->dialogs.at(kTemplate).items);
    Create(kTemplate, parent ? CWnd::FromHandle(parent) : nullptr);
    ShowWindow(SW_HIDE);
    SendToItem(GetSafeHwnd(), kBarId, PBM_SETRANGE32, 0, 100);
}

uiProgressBarDlg_c::~uiProgressBarDlg_c() { DestroyWindow(); }

void uiProgressBarDlg_c::Refresh()
{
    if (!GetSafeHwnd())
        return;
    // The text first: whoever watches the bar move reads the step it belongs to.
    SetDlgItemTextW(GetSafeHwnd(), kTextId, Text().c_str());
    SendToItem(GetSafeHwnd(), kBarId, PBM_SETRANGE32, static_cast<WPARAM>(m_nLower.load()), m_nUpper.load());
    SendToItem(GetSafeHwnd(), kBarId, PBM_SETPOS, static_cast<WPARAM>(m_nPos.load()), 0);
}

LRESULT uiProgressBarDlg_c::OnRefresh(WPARAM, LPARAM)
{
    Refresh();
    return 0;
}

// The controls show a report before the reporter goes on: a worker waits
// until the dialog's thread has taken it, so what the user sees (and the
// Cancel they press at it) is where the work stands.  A Cancel ends the
// wait, since the dialog's thread may then be waiting for the worker.
void uiProgressBarDlg_c::Deliver()
{
    const HWND dialog = GetSafeHwnd();
    if (!dialog)
        return;
    DWORD_PTR ignored = 0;
    while (!::SendMessageTimeoutW(dialog, WM_PROGRESS_REFRESH, 0, 0, SMTO_NORMAL, 100, &ignored))
        if (g_bCancelProgress || !::IsWindow(dialog))
            return;
}

void uiProgressBarDlg_c::SetRange(int lower, int upper)
{
    m_nLower = static_cast<short>(lower);
    m_nUpper = static_cast<short>(upper);
    Deliver();
}

void uiProgressBarDlg_c::SetPos(int position)
{
    if (m_nPos.exchange(position) == position)
        return;
    Deliver();
}

void uiProgressBarDlg_c::SetText(const std::wstring& text)
{
    {
        std::lock_guard<std::mutex> lock(m_TextLock);
        if (m_strText == text)
            return;
        m_strText = text;
    }
    Deliver();
}

std::wstring uiProgressBarDlg_c::Text() const
{
    std::lock_guard<std::mutex> lock(m_TextLock);
    return m_strText;
}

bool uiProgressBarDlg_c::CancelEnabled() const
{
    const HWND button = ::GetDlgItem(GetSafeHwnd(), kCancelId);
    return button && ::IsWindowEnabled(button);
}

bool uiProgressBarDlg_c::DialogEnabled() const { return GetSafeHwnd() && ::IsWindowEnabled(GetSafeHwnd()); }

bool uiProgressBarDlg_c::Visible() const { return GetSafeHwnd() && ::IsWindowVisible(GetSafeHwnd()); }

void uiProgressBarDlg_c::Show(bool on) { ShowWindow(on ? SW_SHOW : SW_HIDE); }

void uiProgressBarDlg_c::OnCancelButton()
{
    g_bCancelProgress = 1;
    if (const HWND button = ::GetDlgItem(GetSafeHwnd(), kCancelId))
        ::EnableWindow(button, FALSE);
    if (GetSafeHwnd())
        ::EnableWindow(GetSafeHwnd(), FALSE);
}

void uiProgressBarDlg_c::OnClose() { OnCancelButton(); }

void DestroyProgressDialog()
{
    uiProgressBarDlg_c* dialog = g_pProgressDialog;
    g_pProgressDialog = nullptr;
    delete dialog;
}
