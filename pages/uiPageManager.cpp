#include "pages/uiPageManager.h"

BOOL uiPageManager::CreateUnder(HWND frame)
{
    const RECT empty{};
    return Create(L"uiPageManager", L"", WS_CHILD, empty, CWnd::FromHandle(frame), ID_PAGE_MANAGER_WND);
}

LRESULT uiPageManager::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_IMPORT_SCAN) {
        if (m_OnImportScan)
            m_OnImportScan();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
