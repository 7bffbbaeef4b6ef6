// Fonts, menus, tooltips, and the dialog and menu resources a module carries.
//
// A module with resources exports
//   extern "C" const platform::ModuleResources* PlatformModuleResources();
// LoadMenuW and CreateDialogParamW look its menus and dialogs up there.
// A pop-up menu being tracked goes to the handler installed with
// platform::SetPopupMenuHandler, which answers the command chosen (none: the
// menu is dismissed).
#pragma once

#include "platform/message.h"
#include "platform/mfc.h"
#include "platform/ui.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// --- fonts ------------------------------------------------------------------

constexpr UINT WM_SETFONT = 0x0030;  // wParam: HFONT, lParam: redraw
constexpr UINT WM_GETFONT = 0x0031;

struct HFONT__;
using HFONT = HFONT__*;
using HGDIOBJ = void*;

constexpr int LF_FACESIZE = 32;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

HFONT CreateFontIndirectW(const LOGFONTW* font);
// For a font: copies its LOGFONTW into `out` (size at least that of one);
// returns the bytes written, 0 for anything else.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
BOOL DeleteObject(HGDIOBJ object);

// --- menus ------------------------------------------------------------------

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// MF_POPUP: idOrPopup is the submenu, which the menu then owns.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);                       // -1 for no menu
UINT GetMenuItemID(HMENU menu, int position);           // 0xFFFFFFFF for a submenu or no item
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
// RemoveMenu takes an item out (a submenu survives); DeleteMenu destroys it.
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
BOOL DestroyMenu(HMENU menu);                           // with its submenus
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
// Shows the menu and waits for the user's choice.  With TPM_RETURNCMD the
// command chosen is returned (0: none); otherwise it is posted to `owner` as
// WM_COMMAND and the return is nonzero.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// --- dialogs from a module ----------------------------------------------------

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Creates the dialog `name` of `module` modelessly (hidden unless its
// template says WS_VISIBLE), with its controls and its font: the font is
// made from the template and destroyed with the dialog.  `proc` (may be
// null) sees the dialog's messages first; FALSE from it leaves them to the
// default handling.
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);

// --- tooltips -----------------------------------------------------------------

inline constexpr const wchar_t* TOOLTIPS_CLASSW = L"tooltips_class32";

constexpr UINT TTM_ACTIVATE = WM_USER + 1;         // wParam: TRUE on
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;       // lParam: MSG*
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_ADDTOOLW = WM_USER + 50;        // lParam: TOOLINFOW*
constexpr UINT TTM_GETTEXTW = WM_USER + 56;        // wParam: buffer size, lParam: TOOLINFOW*
constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;  // lParam: TOOLINFOW*
constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_SUBCLASS = 0x0010;

struct TOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;       // the window the tool lies on
  UINT_PTR uId;    // with TTF_IDISHWND: the tool's own window (the whole of it)
  RECT rect;       // else: the tool's rectangle in `hwnd`
  HINSTANCE hinst;
  LPWSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
};

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

// Registers the common control classes (the tooltip).  A tooltip shows the
// text of the tool under a relayed mouse move while it is active (visible,
// its window text the tool's text) and hides on a move elsewhere or a click.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);

namespace platform {

struct MenuTemplateItem {
  UINT id = 0;        // command; 0 with no text and no popup: a separator
  std::wstring text;
  std::vector<MenuTemplateItem> popup;  // not empty: a submenu
};

struct DialogTemplate {
  std::wstring caption;
  std::wstring fontFace;  // empty: the dialog has no font of its own
  int pointSize = 8;
  LONG weight = FW_NORMAL;
  DWORD style = 0;        // WS_VISIBLE: shown at creation
  std::vector<DialogItem> items;
};

struct ModuleResources {
  std::map<UINT, DialogTemplate> dialogs;
  std::map<UINT, std::vector<MenuTemplateItem>> menus;
};

inline constexpr const char* kModuleResourcesExport = "PlatformModuleResources";
using ModuleResourcesFn = const ModuleResources* (*)();

// The resources `module` exports, or null.
const ModuleResources* FindModuleResources(HINSTANCE module);

struct PopupMenuRequest {
  HWND owner;
  int x, y;
  // The items in order: command and text; separators have command 0 and
  // submenus command 0xFFFFFFFF.
  std::vector<std::pair<UINT, std::wstring>> items;
};
using PopupMenuHandler = std::function<UINT(const PopupMenuRequest&)>;
// Installs the handler; returns the one it replaces.
PopupMenuHandler SetPopupMenuHandler(PopupMenuHandler handler);

} // namespace platform
