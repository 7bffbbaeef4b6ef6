// The hand on the active view: mouse moves, clicks, drags, strokes and keys
// sent to the view's window as the window system would send them, and the
// add-ins' answers about what the view shows selected.
#include "app.h"

#include <platform/dll.h>
#include <platform/message.h>

#include <cwchar>
#include <cwctype>

namespace kestora {

namespace {

bool Refuse(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

// A null `window` is the mark of "no target"; callers test it before they send anything.
struct ViewTarget
{
  HWND window = nullptr;
  int width = 0;
  int height = 0;
  // The right and bottom limits are exclusive: at width 800, x = 799 is inside and x = 800 is not.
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

// Only the low 16 bits of each coordinate are kept. A stroke that leaves the window at x = -5
// travels as 0xFFFB, which a receiver reading signed coordinates turns back into -5.
LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// Alt is held through a gesture as a key down before it and a key up after.
struct AltHeld
{
  // Mouse messages have no MK_ flag for Alt, so it has to be sent as a key. The object's scope
  // sets how long it is held: the destructor sends the key up on every way out.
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

// Drops every bit but shift and control, so the Alt bit that callers also pass in `keys` never
// gets into a mouse message's wParam.
WPARAM Buttons(unsigned keys) { return static_cast<WPARAM>(keys & (MK_SHIFT | MK_CONTROL)); }

}  // namespace

// `width` and `height` are written whatever the result; with no view window both become 0 and the
// answer is false.
bool Host::InsideActiveView(int x, int y, int& width, int& height) const
{
  const ViewTarget t = ActiveTarget(*m_app, nullptr);
  width = t.width;
  height = t.height;
  return t.window && t.Inside(x, y);
}

bool Host::ViewMove(int x, int y, std::string* error)
{
  const ViewTarget t = ActiveTarget(*m_app, error);
  if (!t.window)
    return false;
  // A point outside the window sends nothing yet still counts as success, since a real mouse there
  // would not reach this window either.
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
    // Must be declared before the mouse messages: it lives to the end of this block, so Alt goes
    // down before the move and comes up after the button, ahead of the pump.
    AltHeld alt(t.window, (keys & kViewKeyAlt) != 0);
    SendMessageW(t.window, WM_MOUSEMOVE, Buttons(keys), At(x, y));
    SendMessageW(t.window, WM_LBUTTONDOWN, MK_LBUTTON | Buttons(keys), At(x, y));
    // The flags tell which buttons are down after the event, so MK_LBUTTON is present in the
    // button down and absent here.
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
  // Gives nine points, both ends included. Multiplying before dividing lands the last one exactly
  // on the end: from 10 to 50 the x values are 10, 15, 20 and so on to 50. Drags shorter than
  // eight pixels repeat some points.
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
    // An empty stroke, or one that starts outside, is a success with no message sent; the return
    // comes before `AltHeld`, so Alt is not pressed either.
    PumpMessages();
    return true;
  }
  AltHeld alt(t.window, (keys & kViewKeyAlt) != 0);
  const WPARAM held = MK_LBUTTON | Buttons(keys);
  SendMessageW(t.window, WM_MOUSEMOVE, Buttons(keys), At(points.front().first, points.front().second));
  SendMessageW(t.window, WM_LBUTTONDOWN, held, At(points.front().first, points.front().second));
  // Later points are not tested with `Inside`, because a captured mouse goes on reporting beyond
  // the window's edges.
  for (std::size_t i = 1; i < points.size(); ++i)
    SendMessageW(t.window, WM_MOUSEMOVE, held, At(points[i].first, points[i].second));
  SendMessageW(t.window, WM_LBUTTONUP, Buttons(keys), At(points.back().first, points.back().second));
  PumpMessages();
  return true;
}

namespace {

// One key going down or up on the keyboard: its state byte follows, the
// open page's handler hears it first, and the view's window hears it unless
// the page handled it.
void PressKey(App& app, HWND window, WPARAM code, bool down)
{
  BYTE state[256];
  GetKeyboardState(state);
  // The high bit of a state byte means "down". Only this key's byte is changed, so a modifier
  // pressed by an earlier call stays down while the main key is handled.
  state[code & 0xFF] = down ? 0x80 : 0;
  SetKeyboardState(state);
  const UINT message = down ? WM_KEYDOWN : WM_KEYUP;
  // Stays false when no page is open or the page has no handler, and the key then goes to the
  // window.
  VARIANT_BOOL handled = VARIANT_FALSE;
  if (Ref<Page> page = app.openPage; page && page->handler)
    page->handler->KeyPressed(static_cast<long>(code), static_cast<long>(message), 0, 0, &handled);
  if (!Truth(handled))
    SendMessageW(window, message, code, down ? 1 : static_cast<LPARAM>(0xC0000001));
}

}  // namespace

bool Host::ViewKey(const std::wstring& name, std::string* error)
{
  const ViewTarget t = ActiveTarget(*m_app, error);
  if (!t.window)
    return false;
  // "ctrl+z", "shift+a": the modifier is held around the key.
  std::wstring key = name;
  WPARAM modifier = 0;
  // At most one prefix is taken off: "ctrl+shift+a" leaves "shift+a", which matches no key and is
  // refused. The length test keeps a bare "ctrl+" whole, so that is refused too. Matching is case
  // sensitive.
  for (const auto& [text, code] : {std::pair<const wchar_t*, WPARAM>{L"ctrl+", VK_CONTROL},
                                   std::pair<const wchar_t*, WPARAM>{L"shift+", VK_SHIFT},
                                   std::pair<const wchar_t*, WPARAM>{L"alt+", VK_MENU}})
    if (key.rfind(text, 0) == 0 && key.size() > std::wcslen(text)) {
      modifier = code;
      key = key.substr(std::wcslen(text));
      break;
    }
  const std::pair<const wchar_t*, WPARAM> keys[] = {{L"alt", VK_MENU},       {L"shift", VK_SHIFT},
                                                     {L"ctrl", VK_CONTROL},   {L"escape", VK_ESCAPE},
                                                     {L"delete", VK_DELETE},  {L"return", VK_RETURN}};
  // Zero means "not recognised". The named keys are tried first, then a single ASCII letter or
  // digit, upper-cased because virtual key codes use capitals: "z" becomes 0x5A.
  WPARAM code = 0;
  for (const auto& [text, c] : keys)
    if (key == text)
      code = c;
  // A letter or digit is its own virtual key.
  if (!code && key.size() == 1 && std::iswalnum(key[0]) && key[0] < 0x80)
    code = static_cast<WPARAM>(std::towupper(key[0]));
  // Checked before the first key press, so an unknown name can't leave a modifier down in the
  // keyboard state.
  if (!code)
    return Refuse(error, "no key " + NarrowUtf8(name));
  if (modifier)
    PressKey(*m_app, t.window, modifier, true);
  PressKey(*m_app, t.window, code, true);
  PressKey(*m_app, t.window, code, false);
  if (modifier)
    PressKey(*m_app, t.window, modifier, false);
  PumpMessages();
  return true;
}

// The first add-in that exports the entry point settles the request. Add-ins without a module or
// without the export are passed over, but a failure from one that has it ends the search.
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
    // Copied before the BSTR is freed. `answer` is overwritten on failure as well, and its text
    // then serves as the error message; SysFreeString accepts the null of an add-in that gave no
    // text.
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
