/*
 * Answers Windows message box, folder picker and cursor calls without drawing anything itself.
 * Message boxes, dialogs, pickers and progress changes are passed to callbacks installed through
 * SetUiHandlers, and where none is installed a fixed result is used, such as the default button or
 * no choice. Cursor calls involve no callback and only keep track of handles. One mutex guards the
 * callbacks and the cursor state alike.
 */
#include "platform/ui.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/text.h"

namespace {

std::mutex g_lock;
platform::UiHandlers g_handlers;

// Cursor records live for the whole process; the handle is the record.
struct CursorRecord {
  HINSTANCE module;
  UINT id;
};
// Asking again for the same module and id finds the same record, so equal requests give equal
// handles.
std::map<std::pair<HINSTANCE, UINT>, std::unique_ptr<CursorRecord>> g_cursors;
HCURSOR g_current = nullptr;

// Returns a copy so that the callback runs after the lock is released. The mutex is not recursive,
// and a callback that called SetCursor or SetUiHandlers with it held would deadlock.
template <class Fn>
Fn HandlerCopy(Fn platform::UiHandlers::*member)
{
  std::lock_guard lock(g_lock);
  return g_handlers.*member;
}

// The buttons of each MB_ type, in order.
std::vector<int> Buttons(UINT type)
{
  // Only the low four bits select the button set; the higher ones carry things like the icon and
  // the default button.
  switch (type & 0xF) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
  platform::MessageBoxRequest request{owner, text ? text : L"", caption ? caption : L"Error", type};
  auto handler = HandlerCopy(&platform::UiHandlers::messageBox);
  int answer = handler ? handler(request) : 0;
  // A handler can return 0 to leave the choice to the default button.
  if (answer == 0) {
    answer = platform::DefaultMessageBoxAnswer(type);
    if (!handler)
      std::cerr << "[message box] " << ToUtf8(request.caption) << ": " << ToUtf8(request.text) << '\n';
  }
  return answer;
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name)
{
  // Only numeric ids packed into the pointer are accepted; a pointer to a real name is refused,
  // since the record stores a number.
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  std::lock_guard lock(g_lock);
  auto& record = g_cursors[{module, id}];
  if (!record)
    record = std::make_unique<CursorRecord>(CursorRecord{module, id});
  return reinterpret_cast<HCURSOR>(record.get());
}

HCURSOR SetCursor(HCURSOR cursor)
{
  std::lock_guard lock(g_lock);
  HCURSOR previous = g_current;
  g_current = cursor;
  return previous;
}

HCURSOR GetCursor()
{
  std::lock_guard lock(g_lock);
  return g_current;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info)
{
  if (!info)
    return nullptr;
  std::optional<std::wstring> folder =
      platform::RunChooseFolder({info->hwndOwner, info->lpszTitle ? info->lpszTitle : L""});
  if (!folder)
    return nullptr;
  // The caller's buffer must have room for MAX_PATH characters, terminator included.
  if (info->pszDisplayName) {
    std::wstring name = *folder;
    while (name.size() > 1 && (name.back() == L'\\' || name.back() == L'/'))
      name.pop_back();
    std::size_t slash = name.find_last_of(L"\\/");
    name = slash == std::wstring::npos ? name : name.substr(slash + 1);
    name = name.substr(0, MAX_PATH - 1);
    std::wmemcpy(info->pszDisplayName, name.c_str(), name.size() + 1);
  }
  // The item is the folder path itself, in one malloc'd block.
  auto* block = static_cast<wchar_t*>(std::malloc((folder->size() + 1) * sizeof(wchar_t)));
  if (!block)
    return nullptr;
  std::wmemcpy(block, folder->c_str(), folder->size() + 1);
  // The block passes to the caller, who gives it back through ILFree.
  return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path)
{
  if (!item || !path)
    return FALSE;
  // Reads the item as plain text, so it must be one made by SHBrowseForFolderW.
  const auto* text = reinterpret_cast<const wchar_t*>(item);
  std::size_t n = std::wcslen(text);
  // A path that does not fit with its terminator is refused, not cut short, and the output is left
  // empty.
  if (n + 1 > MAX_PATH) {
    path[0] = L'\0';
    return FALSE;
  }
  std::wmemcpy(path, text, n + 1);
  return TRUE;
}

void ILFree(LPITEMIDLIST item) { std::free(item); }

namespace platform {

UiHandlers SetUiHandlers(UiHandlers handlers)
{
  std::lock_guard lock(g_lock);
  // After the swap the parameter holds the previous handlers, which the caller can keep and
  // install again later.
  std::swap(g_handlers, handlers);
  return handlers;
}

int DefaultMessageBoxAnswer(UINT type)
{
  std::vector<int> buttons = Buttons(type);
  // Bits 8 to 11 give the default button's position: MB_YESNO with MB_DEFBUTTON2 (0x100) gives 1,
  // so IDNO. A position past the last button falls back to the first.
  std::size_t index = (type >> 8) & 0xF;
  return buttons[index < buttons.size() ? index : 0];
}

int RunDialogHandler(HWND dialog, UINT templateId)
{
  auto handler = HandlerCopy(&UiHandlers::dialog);
  // With no handler the dialog counts as accepted.
  return handler ? handler(DialogRequest{dialog, templateId}) : IDOK;
}

std::optional<std::wstring> RunChooseFile(const FileDialogRequest& request)
{
  auto handler = HandlerCopy(&UiHandlers::chooseFile);
  return handler ? handler(request) : std::nullopt;
}

void RunProgressChanged(HWND bar)
{
  auto handler = HandlerCopy(&UiHandlers::progressChanged);
  if (handler)
    handler(bar);
}

std::optional<std::wstring> RunChooseFolder(const FolderRequest& request)
{
  auto handler = HandlerCopy(&UiHandlers::chooseFolder);
  return handler ? handler(request) : std::nullopt;
}

std::optional<COLORREF> RunChooseColor(const ColorRequest& request)
{
  auto handler = HandlerCopy(&UiHandlers::chooseColor);
  return handler ? handler(request) : std::nullopt;
}

} // namespace platform
