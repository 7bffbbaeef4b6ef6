// What the user sees and answers: message boxes, modal dialogs, file and
// folder choosers, and the mouse cursor.
//
// Nothing is shown on a screen.  Every question goes to the handlers the host
// installs with platform::SetUiHandlers (a session script or a test answers
// them).  Without a handler a message box prints its caption and text to
// standard error and takes its default button, a modal dialog is closed with
// OK, and the choosers are cancelled.  The current cursor is state that can
// be read back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/message.h"

// MessageBoxW types, icons, default buttons and answers.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Resource names given as numbers.
inline LPWSTR MAKEINTRESOURCEW(UINT_PTR id) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0; }

// System cursors (LoadCursorW with a null module).
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
inline const LPCWSTR IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline const LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
inline const LPCWSTR IDC_CROSS = MAKEINTRESOURCEW(32515);
inline const LPCWSTR IDC_SIZEALL = MAKEINTRESOURCEW(32646);
inline const LPCWSTR IDC_NO = MAKEINTRESOURCEW(32648);
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(32649);
inline const LPCWSTR IDC_APPSTARTING = MAKEINTRESOURCEW(32650);

// A cursor is identified by the module it was loaded from and its number;
// loading the same pair twice gives the same handle.  Cursors named by text
// are not supported (null, ERROR_INVALID_PARAMETER).
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);  // previous cursor
HCURSOR GetCursor();

// Shell folder chooser.  The returned item is released with ILFree (or
// CoTaskMemFree, which releases malloc'd blocks).
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOW {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;
  LPWSTR pszDisplayName;  // at least MAX_PATH characters: receives the folder's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
BOOL SHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path);  // path: MAX_PATH characters
void ILFree(LPITEMIDLIST item);

// File chooser flags (CFileDialog).
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

namespace platform {

struct MessageBoxRequest {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT type;
};

// A modal dialog being shown: the handler reads and drives its controls
// through the window functions (GetDlgItem, IsDlgButtonChecked, UserClick,
// UserSelect, SetWindowTextW, ...) and returns the id of the button that ends it
// (IDOK, IDCANCEL or any other command id), or 0 when the dialog was ended by
// one of its own handlers meanwhile.
struct DialogRequest {
  HWND dialog;
  UINT templateId;
};

struct FileDialogRequest {
  bool open;                 // open (true) or save (false)
  HWND owner;
  std::wstring title;
  std::wstring filter;       // "Text (*.txt)|*.txt|All files|*.*|"
  std::wstring defaultExtension;
  std::wstring fileName;     // initial name
  DWORD flags;
};

struct FolderRequest {
  HWND owner;
  std::wstring title;
};

struct ColorRequest {
  HWND owner;
  COLORREF initial;  // the colour the chooser opens with
  DWORD flags;
};

struct UiHandlers {
  // Answer IDOK, IDYES, ...; 0 takes the default button.
  std::function<int(const MessageBoxRequest&)> messageBox = {};
  std::function<int(const DialogRequest&)> dialog = {};
  // The chosen path, or nothing for Cancel.
  std::function<std::optional<std::wstring>(const FileDialogRequest&)> chooseFile = {};
  std::function<std::optional<std::wstring>(const FolderRequest&)> chooseFolder = {};
  // The chosen colour, or nothing for Cancel.
  std::function<std::optional<COLORREF>(const ColorRequest&)> chooseColor = {};
  // A progress bar's range or position was set (on the bar's thread, after
  // the change): a watcher reads the bar and its dialog, and may act on them
  // as the user would (UserClick on a Cancel button).
  std::function<void(HWND bar)> progressChanged = {};
};

// Installs the handlers; returns the ones they replace.
UiHandlers SetUiHandlers(UiHandlers handlers);

// The default button of a message box type (MB_DEFBUTTONn of its buttons).
int DefaultMessageBoxAnswer(UINT type);

// Runs the installed handlers (used by the framework classes).
int RunDialogHandler(HWND dialog, UINT templateId);
std::optional<std::wstring> RunChooseFile(const FileDialogRequest& request);
std::optional<std::wstring> RunChooseFolder(const FolderRequest& request);
std::optional<COLORREF> RunChooseColor(const ColorRequest& request);
void RunProgressChanged(HWND bar);

} // namespace platform
