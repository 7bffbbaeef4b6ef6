// The host's windows: the main frame and one child window per model view.
#include "app.h"

#include <platform/message.h>

namespace kestora {

namespace {

constexpr const wchar_t* kViewClass = L"KestoraModelView";

LRESULT ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterViewClass()
{
  // A function-local static runs this once, as registering the same class name again would fail.
  // The result is kept, so a failed registration is not tried again.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ViewProc;
    wc.lpszClassName = kViewClass;
    return RegisterClassW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

HWND CreateHostFrame()
{
  return platform::CreateFrameWindow(L"Kestora");
}

HWND CreateViewWindow(ModelView* view)
{
  if (!RegisterViewClass())
    return nullptr;
  // For a child window the menu argument carries its id; the counter makes each one different:
  // 59649, then 59650.
  static int nextId = 1;
  return CreateWindowExW(0, kViewClass, L"", WS_CHILD, 0, 0, view->surface.Width(), view->surface.Height(),
                         view->doc && view->doc->app ? view->doc->app->frameWindow : nullptr,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(59648 + nextId++)), nullptr, nullptr);
}

void DestroyViewWindow(HWND window)
{
  // A child window dies with its parent frame, so the handle may already be stale here.
  if (window && IsWindow(window))
    DestroyWindow(window);
}

}  // namespace kestora
