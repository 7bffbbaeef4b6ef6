// What the user sees and answers: message boxes, modal dialogs, file and
// folder choosers, the colour chooser, popup menus, shell "open" requests,
// the mouse cursor, and drawing into windows and bitmaps.
//
// Nothing is shown on a screen.  Every question goes to the handlers the host
// installs with platform::SetUiHandlers (a session script or a test answers
// them).  Without a handler a message box prints its caption and text to
// standard error and takes its default button, a modal dialog is closed with
// OK, the choosers and menus are cancelled, and nothing is opened.  The
// current cursor, and everything drawn, is state that can be read back.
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

// Open and save file choosers.
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of texts, each ending in a zero, the list ending in two
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
// FALSE when the user cancels or the chosen path does not fit lpstrFile.
BOOL GetOpenFileNameW(OPENFILENAMEW* info);
BOOL GetSaveFileNameW(OPENFILENAMEW* info);

// Opening a document or address with its associated program.  Nothing is
// started here: the request goes to the installed handler, whose answer is
// returned (above 32 for success); without a handler the request is printed
// to standard error and SE_ERR_NOASSOC (31) returned.
constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_NOASSOC = 31;
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);

// Menus.  A popup menu is shown to the user through the menu handler, which
// picks a command (or none); without a handler the menu is dismissed.
// Menus of a module are declared with platform::RegisterMenuTemplate and
// loaded by number with LoadMenuW.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);  // with its submenus
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);  // destroys a submenu
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);  // keeps a submenu
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);  // (UINT)-1 for a submenu or a bad position
UINT GetMenuState(HMENU menu, UINT item, UINT flags);  // (UINT)-1 when there is no such item
// Both return the previous state, or (UINT)-1 when there is no such item.
UINT EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// With TPM_RETURNCMD the chosen command (0 for none) is returned; otherwise
// it is posted to `owner` as WM_COMMAND and the result is TRUE when one was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, LPCRECT rect);
// A new copy of the module's registered menu, or null (ERROR_RESOURCE_NAME_NOT_FOUND).
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);

constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Drawing.  Device contexts draw into pixel bitmaps (one COLORREF per
// pixel) that can be read back: a memory context draws into the bitmap
// selected into it; a window's context draws into that window's canvas,
// which is kept as long as the process runs and matches the window's client
// size.  Lines leave out their last point, rectangles their right and bottom
// edges, as GDI's do.  Text is not drawn.
struct HDC__;
using HDC = HDC__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using HGDIOBJ = void*;

constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int R2_BLACK = 1;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_COPYPEN = 13;
constexpr int R2_WHITE = 16;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);  // with a 1 x 1 bitmap until one is selected
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);  // black
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int object);
BOOL DeleteObject(HGDIOBJ object);  // stock objects stay
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // the previous object of that kind
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);
int SetBkMode(HDC dc, int mode);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the bitmap
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);  // the window's context; the window is validated
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

namespace platform {

// The size of a bitmap, or {0, 0} for a bad handle.
SIZE GetBitmapSize(HBITMAP bitmap);

struct MenuItem {
  UINT flags;       // MF_* of the item
  UINT_PTR id;      // command id (0 for separators and submenus)
  std::wstring text;
  std::vector<MenuItem> submenu;  // items of a popup item
};

// Declares menu `id` of `module` (null: of every module).
void RegisterMenuTemplate(HINSTANCE module, UINT id, std::vector<MenuItem> items);

// The items of a menu, with their submenus.
std::vector<MenuItem> GetMenuItems(HMENU menu);

struct MenuRequest {
  HMENU menu;
  HWND owner;
  int x;
  int y;
  std::vector<MenuItem> items;
};

struct ShellRequest {
  HWND owner;
  std::wstring verb;  // "open" when none was given
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  int show;
};

struct MessageBoxRequest {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT type;
};

// A modal dialog being shown: the handler reads and drives its controls
// through the window functions (GetDlgItem, IsDlgButtonChecked, UserClick,
// UserSelect, UserSetText, ...) and returns the id of the button that ends it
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

struct UiHandlers {
  // Answer IDOK, IDYES, ...; 0 takes the default button.
  std::function<int(const MessageBoxRequest&)> messageBox = {};
  std::function<int(const DialogRequest&)> dialog = {};
  // The chosen path, or nothing for Cancel.
  std::function<std::optional<std::wstring>(const FileDialogRequest&)> chooseFile = {};
  std::function<std::optional<std::wstring>(const FolderRequest&)> chooseFolder = {};
  std::function<std::optional<COLORREF>(COLORREF initial)> chooseColor = {};
  std::function<INT_PTR(const ShellRequest&)> shellExecute = {};
  // The command id picked from a popup menu; 0 dismisses it.  Disabled,
  // grayed, separator and submenu items cannot be picked.
  std::function<UINT(const MenuRequest&)> chooseMenuItem = {};
};

// Installs the handlers; returns the ones they replace.
UiHandlers SetUiHandlers(UiHandlers handlers);

// The default button of a message box type (MB_DEFBUTTONn of its buttons).
int DefaultMessageBoxAnswer(UINT type);

// Runs the installed handlers (used by the framework classes).
int RunDialogHandler(HWND dialog, UINT templateId);
std::optional<std::wstring> RunChooseFile(const FileDialogRequest& request);
std::optional<std::wstring> RunChooseFolder(const FolderRequest& request);
std::optional<COLORREF> RunChooseColor(COLORREF initial);
UINT RunChooseMenuItem(const MenuRequest& request);

// What a cursor handle stands for: its module (null for system cursors) and number.
struct CursorId {
  HINSTANCE module;
  UINT id;
};
std::optional<CursorId> DescribeCursor(HCURSOR cursor);

} // namespace platform
