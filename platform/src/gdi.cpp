/*
 * Models a slice of the Windows GUI API in memory: fonts are stored descriptions, menus are
 * vectors of entries, and dialogs and tooltips are ordinary windows with their own procedures.
 * Font and menu handles are numbers from one counter, looked up in tables guarded by g_lock. That
 * mutex is not recursive, so helpers named Locked expect it held, and code that sends messages or
 * runs callbacks lets go of it first. Menu and dialog templates come from a module through
 * FindModuleResources and become live objects by way of the same public calls a program would use.
 */
#include "platform/gdi.h"

#include "platform/dll.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Covers the handle counter, the tables returned by the functions below and the popup handler.
std::mutex g_lock;
// Shared by fonts and menus and only ever raised, so a font and a menu do not get the same handle
// and a deleted handle is not given out again.
std::uintptr_t g_nextHandle = 0x6000;

// --- fonts ---

std::unordered_map<HFONT, LOGFONTW>& Fonts()
{
  // Allocated once and not freed, so destructors that run at process exit can still delete fonts.
  static auto* fonts = new std::unordered_map<HFONT, LOGFONTW>;
  return *fonts;
}

// --- menus ---

struct MenuEntry {
  UINT flags = 0;
  UINT id = 0;
  // Set for an MF_POPUP entry, whose id then stays 0. The menu named here is destroyed together
  // with the one holding the entry.
  HMENU popup = nullptr;
  std::wstring text;
};

struct Menu {
  std::vector<MenuEntry> entries;
};

// Owns the menus. The unique_ptr keeps a Menu in place when the table rehashes, so a pointer from
// FindMenuLocked stays good for as long as g_lock is held.
std::unordered_map<HMENU, std::unique_ptr<Menu>>& Menus()
{
  static auto* menus = new std::unordered_map<HMENU, std::unique_ptr<Menu>>;
  return *menus;
}

Menu* FindMenuLocked(HMENU menu)
{
  auto it = Menus().find(menu);
  return it == Menus().end() ? nullptr : it->second.get();
}

HMENU NewMenu()
{
  std::lock_guard lock(g_lock);
  auto handle = reinterpret_cast<HMENU>(g_nextHandle++);
  Menus()[handle] = std::make_unique<Menu>();
  return handle;
}

// The position of `item` (a position or a command), or -1.
int PositionLocked(const Menu& menu, UINT item, UINT flags)
{
  // The comparison is unsigned, so a negative position passed as UINT misses as well.
  if (flags & MF_BYPOSITION)
    return item < menu.entries.size() ? static_cast<int>(item) : -1;
  // A command is looked for in this one menu, not in its submenus. With duplicate ids the first
  // entry wins.
  for (std::size_t i = 0; i < menu.entries.size(); ++i)
    if (!menu.entries[i].popup && !(menu.entries[i].flags & MF_SEPARATOR) && menu.entries[i].id == item)
      return static_cast<int>(i);
  return -1;
}

void DestroyMenuLocked(HMENU menu)
{
  auto it = Menus().find(menu);
  if (it == Menus().end())
    return;
  // The menu leaves the table before its entries are walked: the recursive calls change the table,
  // and a menu reached a second time is no longer found, which ends the recursion.
  std::unique_ptr<Menu> gone = std::move(it->second);
  Menus().erase(it);
  for (const MenuEntry& e : gone->entries)
    if (e.popup)
      DestroyMenuLocked(e.popup);
}

// Builds depth first: a submenu is complete before AppendMenuW hangs it in its parent. Call it
// without g_lock, because CreateMenu and AppendMenuW take the lock themselves. An item with
// children becomes a popup, one with neither id nor text a separator, and anything else a string
// entry.
HMENU BuildMenu(const std::vector<platform::MenuTemplateItem>& items, bool popup)
{
  HMENU menu = popup ? CreatePopupMenu() : CreateMenu();
  for (const platform::MenuTemplateItem& item : items) {
    if (!item.popup.empty())
      AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(BuildMenu(item.popup, true)), item.text.c_str());
    else if (item.id == 0 && item.text.empty())
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuW(menu, MF_STRING, item.id, item.text.c_str());
  }
  return menu;
}

// Touch it under g_lock only; TrackPopupMenu copies the handler out before running it.
platform::PopupMenuHandler& PopupHandler()
{
  static auto* handler = new platform::PopupMenuHandler;
  return *handler;
}

// --- dialogs from a module ---

constexpr const wchar_t* kModuleDialogClass = L"PlatformModuleDialog";

// What a module dialog needs besides its window record: the procedure to ask first and the font to
// release at the end. The font is null when the template names no face.
struct ModuleDialog {
  DLGPROC proc = nullptr;
  HFONT font = nullptr;
};

std::unordered_map<HWND, ModuleDialog>& ModuleDialogs()
{
  static auto* dialogs = new std::unordered_map<HWND, ModuleDialog>;
  return *dialogs;
}

// Asks the dialog procedure first: a nonzero answer is the result of the message, zero hands it on
// to DefWindowProcW. Messages that arrive before CreateDialogParamW has stored the record, such as
// WM_NCCREATE, find no procedure and get the default handling.
LRESULT ModuleDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  // A copy, so that the dialog procedure runs unlocked and may destroy the dialog without pulling
  // the record from under this call.
  ModuleDialog dialog;
  {
    std::lock_guard lock(g_lock);
    auto it = ModuleDialogs().find(hwnd);
    if (it != ModuleDialogs().end())
      dialog = it->second;
  }
  if (dialog.proc && message != WM_NCDESTROY) {
    const INT_PTR handled = dialog.proc(hwnd, message, wParam, lParam);
    if (handled)
      return static_cast<LRESULT>(handled);
  }
  // The dialog procedure still sees this last message, but its answer is ignored so that it cannot
  // skip the cleanup. DestroyWindow has dealt with the children by now, so the font outlasts the
  // controls that use it.
  if (message == WM_NCDESTROY) {
    if (dialog.proc)
      dialog.proc(hwnd, message, wParam, lParam);
    std::lock_guard lock(g_lock);
    ModuleDialogs().erase(hwnd);
    Fonts().erase(dialog.font);  // the font made from the template goes with the dialog
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// --- tooltips ---

struct Tool {
  HWND window;
  // With TTF_IDISHWND this is the handle of the watched window itself; otherwise it tells tools of
  // the same window apart.
  UINT_PTR id;
  bool wholeWindow;
  // In coordinates of `window`, with the right and bottom edges excluded. Not looked at for a
  // whole-window tool.
  RECT rect;
  std::wstring text;
};

struct ToolTip {
  bool active = true;
  std::vector<Tool> tools;
  int showing = -1;  // the tool whose text is shown
};

std::unordered_map<HWND, ToolTip>& ToolTips()
{
  static auto* tips = new std::unordered_map<HWND, ToolTip>;
  return *tips;
}

bool SameTool(const Tool& tool, const TOOLINFOW& info)
{
  return tool.window == info.hwnd && tool.id == info.uId;
}

// A null text hides the tip. Call it without g_lock: both branches send messages that come back
// into ToolTipProc, which takes the lock.
void ShowTip(HWND tip, const std::wstring* text)
{
  if (text) {
    SetWindowTextW(tip, text->c_str());
    ShowWindow(tip, SW_SHOWNA);
  } else {
    ShowWindow(tip, SW_HIDE);
  }
}

// The first message to arrive creates the tip's record, and WM_NCDESTROY removes it. The lock is
// held while a message works on the record; paths that change what is on screen unlock before
// ShowTip, which re-enters this procedure.
LRESULT ToolTipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  auto* info = reinterpret_cast<TOOLINFOW*>(lParam);
  std::unique_lock lock(g_lock);
  ToolTip& tip = ToolTips()[hwnd];
  switch (message) {
    case TTM_ACTIVATE:
      tip.active = wParam != 0;
      if (!tip.active) {
        tip.showing = -1;
        lock.unlock();
        ShowTip(hwnd, nullptr);
      }
      return 0;
    case TTM_ADDTOOLW: {
      if (!info)
        return FALSE;
      const bool whole = (info->uFlags & TTF_IDISHWND) != 0;
      // The text is copied, so the caller's buffer is not needed after the message; a null text is
      // kept as an empty one.
      tip.tools.push_back(Tool{info->hwnd, info->uId, whole, info->rect, info->lpszText ? info->lpszText : L""});
      return TRUE;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(tip.tools.size());
    case TTM_UPDATETIPTEXTW: {
      if (!info)
        return 0;
      for (std::size_t i = 0; i < tip.tools.size(); ++i)
        if (SameTool(tip.tools[i], *info)) {
          tip.tools[i].text = info->lpszText ? info->lpszText : L"";
          // The tip is on screen with the old text, which would otherwise stay until the next
          // relayed mouse move.
          if (tip.showing == static_cast<int>(i)) {
            const std::wstring text = tip.tools[i].text;
            lock.unlock();
            ShowTip(hwnd, &text);
          }
          break;
        }
      return 0;
    }
    case TTM_GETTEXTW: {
      if (!info || !info->lpszText || wParam == 0)
        return 0;
      info->lpszText[0] = L'\0';
      for (const Tool& tool : tip.tools)
        if (SameTool(tool, *info)) {
          // wParam counts characters including the terminator: a size of 4 turns "Close" into
          // "Clo".
          const std::size_t n = std::min<std::size_t>(tool.text.size(), wParam - 1);
          std::wmemcpy(info->lpszText, tool.text.data(), n);
          info->lpszText[n] = L'\0';
        }
      return 0;
    }
    case TTM_RELAYEVENT: {
      // For this message lParam is a MSG, so `info` must not be used.
      const MSG* m = reinterpret_cast<const MSG*>(lParam);
      if (!m)
        return 0;
      // Stays -1 for a message other than a mouse move, for an inactive tip and for a move over no
      // tool; each of these hides the tip.
      int hit = -1;
      if (m->message == WM_MOUSEMOVE && tip.active) {
        // Going through short keeps positions left of or above the window negative: a low word of
        // 0xFFFB is -5, not 65531.
        const int x = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(m->lParam)));
        const int y = static_cast<short>(HIWORD(static_cast<DWORD_PTR>(m->lParam)));
        // Where tools overlap, the one added first wins, as the loop stops at the first hit.
        for (std::size_t i = 0; i < tip.tools.size() && hit < 0; ++i) {
          const Tool& t = tip.tools[i];
          const bool on = t.wholeWindow ? reinterpret_cast<HWND>(t.id) == m->hwnd
                                        : t.window == m->hwnd && x >= t.rect.left && x < t.rect.right &&
                                              y >= t.rect.top && y < t.rect.bottom;
          if (on)
            hit = static_cast<int>(i);
        }
      }
      tip.showing = hit;
      const std::wstring text = hit >= 0 ? tip.tools[static_cast<std::size_t>(hit)].text : std::wstring();
      lock.unlock();
      ShowTip(hwnd, hit >= 0 ? &text : nullptr);
      return 0;
    }
    case WM_NCDESTROY:
      // Leaves `tip` dangling, so nothing after this may use it.
      ToolTips().erase(hwnd);
      break;
    default:
      break;
  }
  lock.unlock();
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
  if (!font)
    return nullptr;
  std::lock_guard lock(g_lock);
  // Equal descriptions still get separate handles, so each can be deleted on its own.
  auto handle = reinterpret_cast<HFONT>(g_nextHandle++);
  Fonts()[handle] = *font;
  return handle;
}

// All or nothing: an unknown handle, a null buffer or a size below sizeof(LOGFONTW) gives 0 and
// writes nothing.
int GetObjectW(HGDIOBJ object, int size, LPVOID out)
{
  std::lock_guard lock(g_lock);
  auto it = Fonts().find(static_cast<HFONT>(object));
  if (it == Fonts().end() || !out || size < static_cast<int>(sizeof(LOGFONTW)))
    return 0;
  *static_cast<LOGFONTW*>(out) = it->second;
  return static_cast<int>(sizeof(LOGFONTW));
}

BOOL DeleteObject(HGDIOBJ object)
{
  std::lock_guard lock(g_lock);
  return Fonts().erase(static_cast<HFONT>(object)) ? TRUE : FALSE;
}

HMENU CreateMenu() { return NewMenu(); }

HMENU CreatePopupMenu() { return NewMenu(); }

// With MF_POPUP, idOrPopup is the handle of a submenu, which from then on is destroyed with this
// menu; otherwise it is the command id. The submenu handle is stored without being looked up.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text)
{
  std::lock_guard lock(g_lock);
  Menu* m = FindMenuLocked(menu);
  if (!m)
    return FALSE;
  MenuEntry e;
  e.flags = flags;
  if (flags & MF_POPUP)
    e.popup = reinterpret_cast<HMENU>(idOrPopup);
  else
    e.id = static_cast<UINT>(idOrPopup);
  if (text && !(flags & MF_SEPARATOR))
    e.text = text;
  m->entries.push_back(std::move(e));
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position)
{
  std::lock_guard lock(g_lock);
  Menu* m = FindMenuLocked(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->entries.size()))
    return nullptr;
  return m->entries[static_cast<std::size_t>(position)].popup;
}

int GetMenuItemCount(HMENU menu)
{
  std::lock_guard lock(g_lock);
  Menu* m = FindMenuLocked(menu);
  return m ? static_cast<int>(m->entries.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position)
{
  std::lock_guard lock(g_lock);
  Menu* m = FindMenuLocked(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->entries.size()))
    return 0xFFFFFFFFu;
  const MenuEntry& e = m->entries[static_cast<std::size_t>(position)];
  // A popup answers like a bad position; a separator returns the id it was appended with.
  return e.popup ? 0xFFFFFFFFu : e.id;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags)
{
  std::lock_guard lock(g_lock);
  Menu* m = FindMenuLocked(menu);
  const int at = m ? PositionLocked(*m, item, flags) : -1;
  if (at < 0)
    return 0;
  const std::wstring& text = m->entries[static_cast<std::size_t>(at)].text;
  // Without a buffer the call only measures and returns the full length, terminator not counted.
  if (!buffer || size <= 0)
    return static_cast<int>(text.size());
  // With room for 5 characters, "Options" is stored as "Opti" and 4 is returned.
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

// Leaves a popup held by the entry alive under its own handle. Popups must be named by position,
// because PositionLocked passes them over when it looks for a command.
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags)
{
  std::lock_guard lock(g_lock);
  Menu* m = FindMenuLocked(menu);
  const int at = m ? PositionLocked(*m, item, flags) : -1;
  if (at < 0)
    return FALSE;
  m->entries.erase(m->entries.begin() + at);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags)
{
  std::lock_guard lock(g_lock);
  Menu* m = FindMenuLocked(menu);
  const int at = m ? PositionLocked(*m, item, flags) : -1;
  if (at < 0)
    return FALSE;
  // Read before the erase, which destroys the entry.
  const HMENU popup = m->entries[static_cast<std::size_t>(at)].popup;
  m->entries.erase(m->entries.begin() + at);
  if (popup)
    DestroyMenuLocked(popup);
  return TRUE;
}

BOOL DestroyMenu(HMENU menu)
{
  std::lock_guard lock(g_lock);
  if (!FindMenuLocked(menu))
    return FALSE;
  DestroyMenuLocked(menu);
  return TRUE;
}

// Builds a fresh menu on each call, which the caller has to destroy. Only numbered templates are
// supported; a string name gives null.
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name)
{
  const platform::ModuleResources* resources = platform::FindModuleResources(module);
  if (!resources || !IS_INTRESOURCE(name))
    return nullptr;
  auto it = resources->menus.find(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
  return it == resources->menus.end() ? nullptr : BuildMenu(it->second, false);
}

// Hands the menu's top-level entries to the installed handler and takes its answer as the user's
// pick. Without a handler, or with an id that is not among the entries, nothing is chosen.
// TPM_RETURNCMD makes the id the return value; otherwise it is posted to the owner and the result
// is TRUE even when nothing was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
  platform::PopupMenuRequest request{owner, x, y, {}};
  {
    std::lock_guard lock(g_lock);
    Menu* m = FindMenuLocked(menu);
    if (!m)
      return FALSE;
    // Copied, because the menu may change once the lock is released.
    for (const MenuEntry& e : m->entries)
      request.items.emplace_back(e.popup ? 0xFFFFFFFFu : (e.flags & MF_SEPARATOR) ? 0u : e.id, e.text);
  }
  platform::PopupMenuHandler handler;
  {
    std::lock_guard lock(g_lock);
    // Copied so that it runs without g_lock and can call the menu functions itself.
    handler = PopupHandler();
  }
  UINT chosen = handler ? handler(request) : 0;
  // Only a command of the menu can be chosen.
  if (std::none_of(request.items.begin(), request.items.end(), [&](const auto& item) {
        return chosen != 0 && item.first == chosen;
      }))
    chosen = 0;
  if (flags & TPM_RETURNCMD)
    return static_cast<BOOL>(chosen);
  if (chosen && owner)
    PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return TRUE;
}

// Creates a modeless dialog in a fixed order: the window, the font, the record that connects the
// dialog procedure, the controls, and last WM_INITDIALOG, so that the procedure finds its controls
// in place.
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param)
{
  const platform::ModuleResources* resources = platform::FindModuleResources(module);
  if (!resources || !IS_INTRESOURCE(name))
    return nullptr;
  auto it = resources->dialogs.find(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
  if (it == resources->dialogs.end())
    return nullptr;
  const platform::DialogTemplate& dialog = it->second;
  // Runs for the first dialog only. A failed registration shows up below as CreateWindowExW
  // returning null.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ModuleDialogProc;
    wc.lpszClassName = kModuleDialogClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  HWND hwnd = CreateWindowExW(0, kModuleDialogClass, dialog.caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                              0, 0, parent, nullptr, module, nullptr);
  if (!hwnd)
    return nullptr;
  HFONT font = nullptr;
  if (!dialog.fontFace.empty()) {
    LOGFONTW logical{};
    // The added 36 is half of 72 and rounds to the nearest unit: 8 points give 804 / 72 = 11, 10
    // points 996 / 72 = 13. The minus sign asks for character height instead of cell height.
    logical.lfHeight = -(dialog.pointSize * 96 + 36) / 72;  // points at 96 dots an inch
    logical.lfWeight = dialog.weight;
    // The struct starts zeroed, so a face name cut at LF_FACESIZE - 1 characters still ends in a
    // null.
    std::wcsncpy(logical.lfFaceName, dialog.fontFace.c_str(), LF_FACESIZE - 1);
    font = CreateFontIndirectW(&logical);
  }
  {
    std::lock_guard lock(g_lock);
    // From here on the dialog procedure receives messages, and WM_NCDESTROY releases the font.
    ModuleDialogs()[hwnd] = ModuleDialog{proc, font};
  }
  if (font)
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const platform::DialogItem& item : dialog.items) {
    // CreateWindowExW reads a child's id from the menu argument. A control that cannot be created
    // is skipped and the dialog still opens.
    HWND control = CreateWindowExW(0, item.className.c_str(), item.text.c_str(), WS_CHILD | WS_VISIBLE | item.style, 0, 0,
                                   0, 0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), module, nullptr);
    if (control && font)
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  SendMessageW(hwnd, WM_INITDIALOG, 0, param);
  // Shown after WM_INITDIALOG, so the dialog does not appear before it has been filled in.
  if (dialog.style & WS_VISIBLE)
    ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Registers the tooltip class on the first call and remembers the outcome, which later calls
// return again.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*)
{
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ToolTipProc;
    wc.lpszClassName = TOOLTIPS_CLASSW;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? TRUE : FALSE;
}

namespace platform {

// The module is asked through its kModuleResourcesExport function on each call; a module without
// that export has no resources here.
const ModuleResources* FindModuleResources(HINSTANCE module)
{
  if (!module)
    return nullptr;
  auto find = reinterpret_cast<ModuleResourcesFn>(GetProcAddress(module, kModuleResourcesExport));
  return find ? find() : nullptr;
}

// Returns the handler that was in place, so that the caller can put it back later.
PopupMenuHandler SetPopupMenuHandler(PopupMenuHandler handler)
{
  std::lock_guard lock(g_lock);
  std::swap(PopupHandler(), handler);
  return handler;
}

} // namespace platform
