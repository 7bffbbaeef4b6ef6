#include "addin/Progress.h"

#include "addin/AddinCom.h"
#include "addin/TalvexGlobals.h"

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

uiProgressBarDlg_c::uiProgressBarDlg_c(HWND parent) : m_hParent(parent) {}

void uiProgressBarDlg_c::SetRange(int lower, int upper)
{
    m_nLower = static_cast<short>(lower);
    m_nUpper = static_cast<short>(upper);
}

void uiProgressBarDlg_c::SetPos(int position) { m_nPos = position; }

void uiProgressBarDlg_c::SetText(const std::wstring& text) { m_strText = text; }

void uiProgressBarDlg_c::OnCancelButton()
{
    g_bCancelProgress = 1;
    m_bCancelEnabled = false;
    m_bEnabled = false;
}

void uiProgressBarDlg_c::OnClose() { OnCancelButton(); }

void DestroyProgressDialog()
{
    uiProgressBarDlg_c* dialog = g_pProgressDialog;
    g_pProgressDialog = nullptr;
    delete dialog;
}
