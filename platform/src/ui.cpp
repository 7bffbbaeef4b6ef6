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
  platform::CursorId id;
};
std::map<std::pair<HINSTANCE, UINT>, std::unique_ptr<CursorRecord>> g_cursors;
HCURSOR g_current = nullptr;

template <class Fn>
Fn HandlerCopy(Fn platform::UiHandlers::*member)
{
  std::lock_guard lock(g_lock);
  return g_handlers.*member;
}

// The buttons of each MB_ type, in order.
std::vector<int> Buttons(UINT type)
{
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

// Fills an OPENFILENAMEW from the user's choice.
BOOL ChooseFile(OPENFILENAMEW* info, bool open)
{
  if (!info || !info->lpstrFile || info->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::FileDialogRequest request{open, info->hwndOwner, info->lpstrTitle ? info->lpstrTitle : L"", L"",
                                      info->lpstrDefExt ? info->lpstrDefExt : L"", info->lpstrFile, info->Flags};
  // The double-zero-terminated filter list becomes the '|' form.
  if (const wchar_t* f = info->lpstrFilter) {
    while (*f) {
      request.filter += f;
      request.filter += L'|';
      f += std::wcslen(f) + 1;
    }
  }
  std::optional<std::wstring> chosen = platform::RunChooseFile(request);
  if (!chosen)
    return FALSE;
  if (chosen->size() + 1 > info->nMaxFile)
    return FALSE;
  std::wmemcpy(info->lpstrFile, chosen->c_str(), chosen->size() + 1);
  std::size_t slash = chosen->find_last_of(L"\\/");
  std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  std::size_t dot = chosen->rfind(L'.');
  info->nFileOffset = static_cast<WORD>(nameStart);
  info->nFileExtension = static_cast<WORD>(dot == std::wstring::npos || dot < nameStart ? 0 : dot + 1);
  if (info->lpstrFileTitle && info->nMaxFileTitle > 0) {
    std::wstring title = chosen->substr(nameStart).substr(0, info->nMaxFileTitle - 1);
    std::wmemcpy(info->lpstrFileTitle, title.c_str(), title.size() + 1);
  }
  return TRUE;
}

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
  platform::MessageBoxRequest request{owner, text ? text : L"", caption ? caption : L"Error", type};
  auto handler = HandlerCopy(&platform::UiHandlers::messageBox);
  int answer = handler ? handler(request) : 0;
  if (answer == 0) {
    answer = platform::DefaultMessageBoxAnswer(type);
    if (!handler)
      std::cerr << "[message box] " << ToUtf8(request.caption) << ": " << ToUtf8(request.text) << '\n';
  }
  return answer;
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name)
{
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  std::lock_guard lock(g_lock);
  auto& record = g_cursors[{module, id}];
  if (!record)
    record = std::make_unique<CursorRecord>(CursorRecord{{module, id}});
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
  return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path)
{
  if (!item || !path)
    return FALSE;
  const auto* text = reinterpret_cast<const wchar_t*>(item);
  std::size_t n = std::wcslen(text);
  if (n + 1 > MAX_PATH) {
    path[0] = L'\0';
    return FALSE;
  }
  std::wmemcpy(path, text, n + 1);
  return TRUE;
}

void ILFree(LPITEMIDLIST item) { std::free(item); }

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show)
{
  platform::ShellRequest request{owner,
                                 verb && *verb ? verb : L"open",
                                 file ? file : L"",
                                 parameters ? parameters : L"",
                                 directory ? directory : L"",
                                 show};
  auto handler = HandlerCopy(&platform::UiHandlers::shellExecute);
  INT_PTR result = SE_ERR_NOASSOC;
  if (handler)
    result = handler(request);
  else
    std::cerr << "[shell] " << ToUtf8(request.verb) << ' ' << ToUtf8(request.file) << '\n';
  return reinterpret_cast<HINSTANCE>(result);
}

BOOL GetOpenFileNameW(OPENFILENAMEW* info) { return ChooseFile(info, true); }
BOOL GetSaveFileNameW(OPENFILENAMEW* info) { return ChooseFile(info, false); }

namespace platform {

UiHandlers SetUiHandlers(UiHandlers handlers)
{
  std::lock_guard lock(g_lock);
  std::swap(g_handlers, handlers);
  return handlers;
}

int DefaultMessageBoxAnswer(UINT type)
{
  std::vector<int> buttons = Buttons(type);
  std::size_t index = (type >> 8) & 0xF;
  return buttons[index < buttons.size() ? index : 0];
}

int RunDialogHandler(HWND dialog, UINT templateId)
{
  auto handler = HandlerCopy(&UiHandlers::dialog);
  return handler ? handler(DialogRequest{dialog, templateId}) : IDOK;
}

std::optional<std::wstring> RunChooseFile(const FileDialogRequest& request)
{
  auto handler = HandlerCopy(&UiHandlers::chooseFile);
  return handler ? handler(request) : std::nullopt;
}

std::optional<std::wstring> RunChooseFolder(const FolderRequest& request)
{
  auto handler = HandlerCopy(&UiHandlers::chooseFolder);
  return handler ? handler(request) : std::nullopt;
}

std::optional<COLORREF> RunChooseColor(COLORREF initial)
{
  auto handler = HandlerCopy(&UiHandlers::chooseColor);
  return handler ? handler(initial) : std::nullopt;
}

UINT RunChooseMenuItem(const MenuRequest& request)
{
  auto handler = HandlerCopy(&UiHandlers::chooseMenuItem);
  return handler ? handler(request) : 0;
}

std::optional<CursorId> DescribeCursor(HCURSOR cursor)
{
  std::lock_guard lock(g_lock);
  for (auto& [key, record] : g_cursors)
    if (reinterpret_cast<HCURSOR>(record.get()) == cursor)
      return record->id;
  return std::nullopt;
}

} // namespace platform
