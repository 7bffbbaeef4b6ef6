#include "pages/uiPageManager.h"

BOOL uiPageManager::CreateUnder(HWND frame)
{
    const RECT empty{};
    return Create(L"uiPageManager", L"", WS_CHILD, empty, CWnd::FromHandle(frame), ID_PAGE_MANAGER_WND);
}
