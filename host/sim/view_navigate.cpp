// Turning, moving and zooming the active view with the middle button held,
// as a user does it: the view window sees the button go down, the moves and
// the button come up, and the view redraws at every step of the move.
#include "app.h"

#include <platform/message.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace kestora {

namespace {

bool Refuse(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// A middle button left down by a held navigation, per host.
struct HeldButton
{
  Ref<ModelView> view;
  int x = 0, y = 0;
};

std::map<const Host*, HeldButton>& Held()
{
  static std::map<const Host*, HeldButton> held;
  return held;
}

// A mouse move reaches the window every few pixels of a drag.
constexpr int kPixelsPerMove = 4;
// Degrees per pixel of a turning drag; the zoom doubles per 100 pixels up.
constexpr double kDegreesPerPixel = 0.5;

}  // namespace

bool Host::ViewNavigate(const std::wstring& kind, int x0, int y0, int x1, int y1, bool hold, std::string* error)
{
  if (kind != L"rotate" && kind != L"pan" && kind != L"zoom")
    return Refuse(error, "navigate takes rotate, pan or zoom");
  if (Held().count(this))
    return Refuse(error, "the middle button is held already (navigate release)");
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty() || !doc->views.front()->window)
    return Refuse(error, "no view window");
  Ref<ModelView> view = doc->views.front();
  const HWND window = view->window;
  SendMessageW(window, WM_MBUTTONDOWN, MK_MBUTTON, At(x0, y0));
  const int steps = std::max(1, (std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + kPixelsPerMove - 1) / kPixelsPerMove);
  int px = x0, py = y0;
  for (int k = 1; k <= steps; ++k) {
    const int x = x0 + (x1 - x0) * k / steps, y = y0 + (y1 - y0) * k / steps;
    SendMessageW(window, WM_MOUSEMOVE, MK_MBUTTON, At(x, y));
    if (kind == L"rotate")
      view->Rotate((x - px) * kDegreesPerPixel, (y - py) * kDegreesPerPixel);
    else if (kind == L"pan")
      view->Pan(x - px, y - py);
    else
      view->Zoom(std::pow(2.0, (py - y) / 100.0));
    px = x, py = y;
    PumpMessages();
  }
  if (hold) {
    Held()[this] = {view, x1, y1};
    return true;
  }
  SendMessageW(window, WM_MBUTTONUP, 0, At(x1, y1));
  view->Redraw();
  PumpMessages();
  return true;
}

bool Host::ViewNavigateRelease(std::string* error)
{
  const auto it = Held().find(this);
  if (it == Held().end())
    return Refuse(error, "the middle button is not held");
  HeldButton held = it->second;
  Held().erase(it);
  if (held.view->window)
    SendMessageW(held.view->window, WM_MBUTTONUP, 0, At(held.x, held.y));
  held.view->Redraw();
  PumpMessages();
  return true;
}

}  // namespace kestora
