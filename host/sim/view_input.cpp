// The hand on the active view: mouse moves, clicks, drags, strokes and keys
// sent to the view's window as the window system would send them, and the
// add-ins' answers about what the view shows selected.
#include "app.h"

#include <platform/dll.h>
#include <platform/message.h>

namespace kestora {

namespace {

bool Refuse(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

struct ViewTarget
{
  HWND window = nullptr;
  int width = 0;
  int height = 0;
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

ViewTarget ActiveTarget(App& app, std::string* error)
{
  Document* doc = app.Active();
  if (!doc || doc->views.empty() || !doc->views.front()->window) {
    Refuse(error, "no view window");
    return {};
  }
  ModelView& view = *doc->views.front().get();
  return {view.window, view.surface.Width(), view.surface.Height()};
}

LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// Alt is held through a gesture as a key down before it and a key up after.
struct AltHeld
{
  AltHeld(HWND w, bool on) : window(w), held(on)
  {
    if (held)
      SendMessageW(window, WM_KEYDOWN, VK_MENU, 0);
  }
  ~AltHeld()
  {
    if (held)
      SendMessageW(window, WM_KEYUP, VK_MENU, 0);
  }
  HWND window;
  bool held;
};

WPARAM Buttons(unsigned keys) { return static_cast<WPARAM>(keys & (MK_SHIFT | MK_CONTROL)); }

}  // namespace

bool Host::ViewMove(int x, int y, std::string* error)
{
  const ViewTarget t = ActiveTarget(*m_app, error);
  if (!t.window)
    return false;
  if (t.Inside(x, y))
    SendMessageW(t.window, WM_MOUSEMOVE, 0, At(x, y));
  PumpMessages();
  return true;
}

bool Host::ViewClickWith(int x, int y, unsigned keys, std::string* error)
{
  const ViewTarget t = ActiveTarget(*m_app, error);
  if (!t.window)
    return false;
  if (t.Inside(x, y)) {
    AltHeld alt(t.window, (keys & kViewKeyAlt) != 0);
    SendMessageW(t.window, WM_MOUSEMOVE, Buttons(keys), At(x, y));
    SendMessageW(t.window, WM_LBUTTONDOWN, MK_LBUTTON | Buttons(keys), At(x, y));
    SendMessageW(t.window, WM_LBUTTONUP, Buttons(keys), At(x, y));
  }
  PumpMessages();
  return true;
}

bool Host::ViewRightClick(int x, int y, std::string* error)
{
  const ViewTarget t = ActiveTarget(*m_app, error);
  if (!t.window)
    return false;
  if (t.Inside(x, y)) {
    SendMessageW(t.window, WM_MOUSEMOVE, 0, At(x, y));
    SendMessageW(t.window, WM_RBUTTONDOWN, MK_RBUTTON, At(x, y));
    SendMessageW(t.window, WM_RBUTTONUP, 0, At(x, y));
  }
  PumpMessages();
  return true;
}

bool Host::ViewDragWith(int x0, int y0, int x1, int y1, unsigned keys, std::string* error)
{
  const int steps = 8;
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i <= steps; ++i)
    points.emplace_back(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
  return ViewStroke(points, keys, error);
}

bool Host::ViewStroke(const std::vector<std::pair<int, int>>& points, unsigned keys, std::string* error)
{
  const ViewTarget t = ActiveTarget(*m_app, error);
  if (!t.window)
    return false;
  // A gesture starts inside the window; once the button is down the window
  // has the mouse (captured) wherever it goes.
  if (points.empty() || !t.Inside(points.front().first, points.front().second)) {
    PumpMessages();
    return true;
  }
  AltHeld alt(t.window, (keys & kViewKeyAlt) != 0);
  const WPARAM held = MK_LBUTTON | Buttons(keys);
  SendMessageW(t.window, WM_MOUSEMOVE, Buttons(keys), At(points.front().first, points.front().second));
  SendMessageW(t.window, WM_LBUTTONDOWN, held, At(points.front().first, points.front().second));
  for (std::size_t i = 1; i < points.size(); ++i)
    SendMessageW(t.window, WM_MOUSEMOVE, held, At(points[i].first, points[i].second));
  SendMessageW(t.window, WM_LBUTTONUP, Buttons(keys), At(points.back().first, points.back().second));
  PumpMessages();
  return true;
}

bool Host::ViewKey(const std::wstring& name, std::string* error)
{
  const ViewTarget t = ActiveTarget(*m_app, error);
  if (!t.window)
    return false;
  const std::pair<const wchar_t*, WPARAM> keys[] = {{L"alt", VK_MENU},       {L"shift", VK_SHIFT},
                                                     {L"ctrl", VK_CONTROL},   {L"escape", VK_ESCAPE},
                                                     {L"delete", VK_DELETE},  {L"return", VK_RETURN}};
  for (const auto& [text, code] : keys)
    if (name == text) {
      SendMessageW(t.window, WM_KEYDOWN, code, 1);
      SendMessageW(t.window, WM_KEYUP, code, 0xC0000001);
      PumpMessages();
      return true;
    }
  return Refuse(error, "no key " + NarrowUtf8(name));
}

bool Host::AddinViewRequest(const std::wstring& request, std::wstring& answer, std::string* error)
{
  using ViewRequest = HRESULT (*)(IUnknown*, const wchar_t*, BSTR*);
  IKestoraDoc* doc = m_app->Active();
  if (!doc)
    return Refuse(error, "no document is open");
  for (const auto& addin : m_app->addins) {
    if (!addin || !addin->module)
      continue;
    auto entry = reinterpret_cast<ViewRequest>(GetProcAddress(addin->module, "TalvexViewRequest"));
    if (!entry)
      continue;
    BSTR text = nullptr;
    const HRESULT hr = entry(doc, request.c_str(), &text);
    answer = text ? std::wstring(text) : std::wstring();
    SysFreeString(text);
    PumpMessages();
    if (SUCCEEDED(hr))
      return true;
    return Refuse(error, answer.empty() ? "the add-in refused the request" : NarrowUtf8(answer));
  }
  return Refuse(error, "no add-in answers view requests");
}

}  // namespace kestora
