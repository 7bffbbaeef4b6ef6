// Menus: trees of items kept by handle, picked from through the user handler.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ui.h"

namespace {

struct Menu {
  struct Item {
    UINT flags;
    UINT_PTR id;
    std::wstring text;
    // A handle, not an owning pointer: the submenu may have been destroyed on its own, so it goes
    // through FindLocked before it is followed.
    HMENU submenu;
  };
  std::vector<Item> items;
};

// The globals here are allocated and not freed, so menus stay usable from destructors that run at
// process exit.
std::mutex& g_lock = *new std::mutex;
std::set<Menu*>& g_menus = *new std::set<Menu*>;
// Keyed by module and id; entries under a null module serve modules that have no template of their
// own for the id.
std::map<std::pair<HINSTANCE, UINT>, std::vector<platform::MenuItem>>& g_templates =
    *new std::map<std::pair<HINSTANCE, UINT>, std::vector<platform::MenuItem>>;

// A handle is the address of its Menu. The lookup in g_menus compares addresses without reading
// through them, so a handle that is not in the set gives null and no bad access.
Menu* FindLocked(HMENU handle)
{
  auto* menu = reinterpret_cast<Menu*>(handle);
  return g_menus.count(menu) ? menu : nullptr;
}

HMENU NewLocked()
{
  auto* menu = new Menu;
  g_menus.insert(menu);
  return reinterpret_cast<HMENU>(menu);
}

// Submenus go first, then the menu. A submenu that has already gone is skipped, and one taken out
// with RemoveMenu is no longer among the items and survives.
void DestroyLocked(Menu* menu)
{
  for (const Menu::Item& item : menu->items)
    if (item.submenu)
      if (Menu* sub = FindLocked(item.submenu))
        DestroyLocked(sub);
  g_menus.erase(menu);
  delete menu;
}

// The item named by `item` (a command id, searched in submenus too, or a
// position with MF_BYPOSITION), with the menu holding it.
Menu::Item* ItemLocked(Menu* menu, UINT item, UINT flags, Menu** holder = nullptr)
{
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size())
      return nullptr;
    if (holder)
      *holder = menu;
    return &menu->items[item];
  }
  // Searches depth first, so among equal ids the first one met wins; an item with a submenu is
  // searched but not matched itself. `holder` is written only on success, which lets callers
  // preset a default. The result points into the holder's vector and is void once that vector
  // changes.
  for (Menu::Item& entry : menu->items) {
    if (!entry.submenu && entry.id == item && !(entry.flags & MF_SEPARATOR)) {
      if (holder)
        *holder = menu;
      return &entry;
    }
    if (entry.submenu)
      if (Menu* sub = FindLocked(entry.submenu))
        if (Menu::Item* found = ItemLocked(sub, item, flags, holder))
          return found;
  }
  return nullptr;
}

// With MF_POPUP, idOrSubmenu is a submenu handle and the id stays 0. MF_BYPOSITION says how a call
// names an item, so it is dropped and not kept as state.
Menu::Item MakeItem(UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text)
{
  Menu::Item item{flags & ~MF_BYPOSITION, 0, text && !(flags & MF_SEPARATOR) ? text : L"", nullptr};
  if (flags & MF_POPUP)
    item.submenu = reinterpret_cast<HMENU>(idOrSubmenu);
  else
    item.id = idOrSubmenu;
  return item;
}

// Copies the tree into plain data that can be used after the lock is released. A popup whose
// submenu has gone keeps its MF_POPUP flag and gets an empty list.
std::vector<platform::MenuItem> DescribeLocked(Menu* menu)
{
  std::vector<platform::MenuItem> out;
  for (const Menu::Item& item : menu->items) {
    platform::MenuItem d{item.flags, item.id, item.text, {}};
    if (item.submenu)
      if (Menu* sub = FindLocked(item.submenu))
        d.submenu = DescribeLocked(sub);
    out.push_back(std::move(d));
  }
  return out;
}

HMENU BuildLocked(const std::vector<platform::MenuItem>& items)
{
  HMENU handle = NewLocked();
  // Stays valid through the recursion below, because each Menu is allocated on its own and growing
  // the set moves none of them.
  Menu* menu = FindLocked(handle);
  for (const platform::MenuItem& item : items) {
    Menu::Item entry{item.flags & ~MF_BYPOSITION, item.id, item.text, nullptr};
    // MF_POPUP alone is enough, so a popup without items is built as an empty submenu and not as a
    // command.
    if (!item.submenu.empty() || (item.flags & MF_POPUP)) {
      entry.flags |= MF_POPUP;
      entry.id = 0;
      entry.submenu = BuildLocked(item.submenu);
    }
    menu->items.push_back(entry);
  }
  return handle;
}

// Tells whether a user could pick the id. A greyed or disabled popup blocks what lies below it,
// even items that are enabled themselves.
bool Pickable(const std::vector<platform::MenuItem>& items, UINT id)
{
  for (const platform::MenuItem& item : items) {
    if (!item.submenu.empty() || (item.flags & MF_POPUP)) {
      if (!(item.flags & (MF_GRAYED | MF_DISABLED)) && Pickable(item.submenu, id))
        return true;
    } else if (item.id == id && !(item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) {
      return true;
    }
  }
  return false;
}

} // namespace

HMENU CreateMenu()
{
  std::lock_guard lock(g_lock);
  return NewLocked();
}

HMENU CreatePopupMenu() { return CreateMenu(); }

BOOL DestroyMenu(HMENU handle)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  if (!menu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DestroyLocked(menu);
  return TRUE;
}

BOOL AppendMenuW(HMENU handle, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  if (!menu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  menu->items.push_back(MakeItem(flags, idOrSubmenu, text));
  return TRUE;
}

// Without MF_BYPOSITION, `position` is a command id and the new item goes in front of that
// command, in whichever submenu holds it. An unknown id appends to the menu itself.
BOOL InsertMenuW(HMENU handle, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  if (!menu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Menu* holder = menu;
  std::size_t at = menu->items.size();
  if (flags & MF_BYPOSITION) {
    // In a menu of 3 items position 9 becomes 3, the end; (UINT)-1 appends in the same way.
    at = std::min<std::size_t>(position, menu->items.size());
  } else if (Menu::Item* item = ItemLocked(menu, position, 0, &holder)) {
    at = static_cast<std::size_t>(item - holder->items.data());
  }
  holder->items.insert(holder->items.begin() + static_cast<std::ptrdiff_t>(at), MakeItem(flags, idOrSubmenu, text));
  return TRUE;
}

// DeleteMenu and RemoveMenu differ only in what happens to a submenu: destroyed, or left alive
// under its own handle. The last error tells a bad menu handle from an item that was not found.
static BOOL Remove(HMENU handle, UINT position, UINT flags, bool destroySubmenu)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  Menu* holder = nullptr;
  Menu::Item* item = menu ? ItemLocked(menu, position, flags, &holder) : nullptr;
  if (!item) {
    SetLastError(menu ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Done before the erase, while `item` still points at a live element.
  if (destroySubmenu && item->submenu)
    if (Menu* sub = FindLocked(item->submenu))
      DestroyLocked(sub);
  holder->items.erase(holder->items.begin() + (item - holder->items.data()));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, false); }

HMENU GetSubMenu(HMENU handle, int position)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  if (!menu || position < 0 || static_cast<std::size_t>(position) >= menu->items.size())
    return nullptr;
  return menu->items[static_cast<std::size_t>(position)].submenu;
}

int GetMenuItemCount(HMENU handle)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  return menu ? static_cast<int>(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU handle, int position)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  if (!menu || position < 0 || static_cast<std::size_t>(position) >= menu->items.size() ||
      menu->items[static_cast<std::size_t>(position)].submenu)
    return static_cast<UINT>(-1);
  return static_cast<UINT>(menu->items[static_cast<std::size_t>(position)].id);
}

UINT GetMenuState(HMENU handle, UINT item, UINT flags)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  Menu::Item* entry = menu ? ItemLocked(menu, item, flags) : nullptr;
  return entry ? entry->flags : static_cast<UINT>(-1);
}

// `enable` carries both the way to find the item and its new state. MF_ENABLED is 0, so passing it
// clears both bits: a greyed item becomes enabled and MF_GRAYED, its old state, is returned. A
// missing item gives (UINT)-1.
UINT EnableMenuItem(HMENU handle, UINT item, UINT enable)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  Menu::Item* entry = menu ? ItemLocked(menu, item, enable & MF_BYPOSITION) : nullptr;
  if (!entry)
    return static_cast<UINT>(-1);
  UINT previous = entry->flags & (MF_GRAYED | MF_DISABLED);
  entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return previous;
}

DWORD CheckMenuItem(HMENU handle, UINT item, UINT check)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  Menu::Item* entry = menu ? ItemLocked(menu, item, check & MF_BYPOSITION) : nullptr;
  if (!entry)
    return static_cast<DWORD>(-1);
  // The old bit is the result, so checking an unchecked item returns 0; the item's other flags
  // stay as they are.
  DWORD previous = entry->flags & MF_CHECKED;
  entry->flags = (entry->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return previous;
}

BOOL TrackPopupMenu(HMENU handle, UINT flags, int x, int y, int, HWND owner, LPCRECT)
{
  platform::MenuRequest request{handle, owner, x, y, {}};
  {
    std::lock_guard lock(g_lock);
    Menu* menu = FindLocked(handle);
    if (!menu) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The chooser gets this snapshot, and its answer is tested against the same snapshot, so
    // changes to the menu in the meantime do not matter.
    request.items = DescribeLocked(menu);
  }
  // Called without the lock, so that whatever runs in there can use the menu functions.
  UINT chosen = platform::RunChooseMenuItem(request);
  if (chosen != 0 && !Pickable(request.items, chosen))
    chosen = 0;
  // The caller gets the id itself and no WM_COMMAND is posted.
  if (flags & TPM_RETURNCMD)
    return static_cast<BOOL>(chosen);
  if (chosen != 0 && owner && !(flags & TPM_NONOTIFY))
    PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return chosen != 0 ? TRUE : FALSE;
}

// Prefers the module's own template and falls back to the one registered under a null module. Each
// call builds a new menu, which the caller has to destroy.
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name)
{
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  std::lock_guard lock(g_lock);
  auto it = g_templates.find({module, id});
  if (it == g_templates.end())
    it = g_templates.find({nullptr, id});
  if (it == g_templates.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return BuildLocked(it->second);
}

namespace platform {

// Replaces an earlier template with the same module and id. Menus already built from that one keep
// their items, which were copied.
void RegisterMenuTemplate(HINSTANCE module, UINT id, std::vector<MenuItem> items)
{
  std::lock_guard lock(g_lock);
  g_templates[{module, id}] = std::move(items);
}

// An unknown handle and a menu without items both give an empty vector.
std::vector<MenuItem> GetMenuItems(HMENU handle)
{
  std::lock_guard lock(g_lock);
  Menu* menu = FindLocked(handle);
  return menu ? DescribeLocked(menu) : std::vector<MenuItem>{};
}

} // namespace platform
