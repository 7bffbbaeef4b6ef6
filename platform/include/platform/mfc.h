// The application-framework classes the system is written against: the root
// object and exceptions, files (binary and text, with Windows line ends),
// windows with message maps, dialogs with controls and data exchange, the
// wait cursor, and the application object of a module.
//
// Text is std::wstring.  Nothing is drawn: windows and dialogs are the
// objects of <platform/message.h>, and modal dialogs, message boxes and the
// file chooser are answered through <platform/ui.h>.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/dll.h"
#include "platform/message.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "platform/wintypes.h"

class CWinApp;
namespace platform::detail {
HINSTANCE ResourceHandleForAddress(const void* address);
int MessageBoxForAddress(const void* address, LPCWSTR text, UINT type);
} // namespace platform::detail

// ---------------------------------------------------------------------------
// Root object and exceptions.  Framework exceptions are thrown as heap
// objects (throw new CMemoryException) and released with Delete().

class CObject {
 public:
  virtual ~CObject() = default;
};

class CException : public CObject {
 public:
  void Delete() { delete this; }
  virtual std::wstring Message() const { return L"An unknown error occurred."; }
};

class CMemoryException : public CException {
 public:
  std::wstring Message() const override { return L"Out of memory."; }
};


class CFileException : public CException {
 public:
  enum {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14
  };
  CFileException(int cause = none, LONG osError = -1, LPCWSTR fileName = nullptr)
      : m_cause(cause), m_lOsError(osError), m_strFileName(fileName ? fileName : L"")
  {
  }
  std::wstring Message() const override;

  int m_cause;
  LONG m_lOsError;  // the Windows error code
  std::wstring m_strFileName;
};

[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, LPCWSTR fileName = nullptr);

// ---------------------------------------------------------------------------
// Files.
//
// CFile reads and writes bytes.  CStdioFile adds lines and has two modes:
// - text (the default, or typeText): bytes on disk; a line feed is written as
//   CR LF and CR LF is read as a line feed, also by Read and Write.  Wide
//   text is written as UTF-8; lines read are decoded as UTF-8, and a line
//   that is not valid UTF-8 is taken as Latin-1 bytes, so no byte is lost.
// - binary (typeBinary): wide lines are UTF-16LE code units, each line ends
//   with the single unit 0x000A (bytes 0A 00), nothing is translated.
// Share modes are accepted and not enforced.  Opening for reading takes
// regular files only (a FIFO or a device is refused at once, never waited
// on).  Open reports failure by its result (and the optional CFileException); the constructor that opens, and
// read or write errors, throw CFileException*.

class CFile : public CObject {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
    osNoBuffer = 0x10000,
    osWriteThrough = 0x20000,
    osRandomAccess = 0x40000,
    osSequentialScan = 0x80000,
  };
  enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };

  CFile();
  ~CFile() override;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  virtual BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr);
  virtual void Close();
  virtual void Abort();  // closes, ignoring errors
  virtual UINT Read(void* buffer, UINT count);
  virtual void Write(const void* buffer, UINT count);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetPosition() const;
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG length);
  virtual void Flush();

  std::wstring GetFilePath() const { return m_strFileName; }
  std::wstring GetFileName() const;
  bool IsOpen() const { return m_pStream != nullptr; }

  // Open state, for the framework's own use.
  HANDLE m_hFile = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE while closed

 protected:
  std::FILE* m_pStream = nullptr;
  bool m_bTextMode = false;
  std::wstring m_strFileName;
  int m_nLastOp = 0;  // 1 read, 2 write: stdio needs a seek between the two

  void PrepareFor(int op);
  [[noreturn]] void ThrowIoError(int error) const;
};

class CStdioFile : public CFile {
 public:
  CStdioFile() = default;
  CStdioFile(LPCWSTR fileName, UINT openFlags);  // throws CFileException* on failure

  BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr) override;
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;

  // The next line without its line feed (in text mode CR LF counts as one);
  // FALSE at the end of the file when nothing was read.
  BOOL ReadString(std::wstring& line);
  BOOL ReadString(std::string& line);  // raw bytes of the line (text or binary mode)
  // At most maxChars - 1 characters; a line feed that was read stays in the
  // buffer.  Null at the end of the file (the buffer is then unchanged).
  LPWSTR ReadString(LPWSTR buffer, UINT maxChars);
  void WriteString(LPCWSTR text);
  void WriteString(const std::wstring& text) { WriteString(text.c_str()); }
  void WriteString(const char* text);  // bytes as given (line feeds translated in text mode)

  bool IsTextMode() const { return m_bTextMode; }

 private:
  int GetUnit();    // next UTF-16 unit in binary mode, or -1 at the end
  int GetByte();    // next byte, CR LF read as LF in text mode, or -1
  bool ReadLineBytes(std::string& bytes);  // text: through '\n' (dropped, with its CR)
};

// ---------------------------------------------------------------------------
// Windows.

class CWnd;
class CDataExchange;

namespace platform {

struct MessageMapEntry {
  UINT message;
  UINT code;  // WM_COMMAND: notification code
  UINT id;    // WM_COMMAND: control or command id
  LRESULT (*handler)(CWnd* window, WPARAM wParam, LPARAM lParam);
};

struct MessageMap {
  const MessageMap* (*base)();
  const MessageMapEntry* entries;  // ends with an entry whose handler is null
};

// Declares a dialog layout for a template id: the controls a dialog built on
// it starts with.  Controls of a template without a layout are made when
// first asked for (GetDlgItem, data exchange) as generic controls.
struct DialogItem {
  int id;
  std::wstring className;  // WC_BUTTON, WC_COMBOBOX, ... or kGenericControlClass
  DWORD style;             // added to WS_CHILD | WS_VISIBLE
  std::wstring text;
};
void RegisterDialogTemplate(UINT templateId, std::vector<DialogItem> items);

} // namespace platform

// Message maps, written as in the framework:
//   class uiPageManager : public CWnd { ... DECLARE_MESSAGE_MAP() };
//   BEGIN_MESSAGE_MAP(uiPageManager, CWnd)
//     ON_MESSAGE(WM_GOTO_WIZARD_STEP, &uiPageManager::OnGotoWizardStep)
//     ON_BN_CLICKED(1035, &uiProgressBarDlg_c::OnCancelButton)
//     ON_WM_CLOSE()
//   END_MESSAGE_MAP()
// Handlers are pointers to members of the class (or of its bases).
#define DECLARE_MESSAGE_MAP()                                   \
 protected:                                                     \
  static const platform::MessageMap* GetThisMessageMap();       \
  const platform::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                        \
  const platform::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }         \
  const platform::MessageMap* theClass::GetThisMessageMap()                                           \
  {                                                                                                   \
    using ThisClass = theClass;                                                                       \
    using TheBaseClass = baseClass;                                                                   \
    static_assert(sizeof(ThisClass) > 0 && sizeof(TheBaseClass) > 0);                                 \
    static const platform::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                                   \
  {0, 0, 0, nullptr}};                                                                      \
  static const platform::MessageMap map{&TheBaseClass::GetThisMessageMap, entries};         \
  return &map;                                                                              \
  }

#define ON_MESSAGE(message, memberFxn)                                                         \
  {message, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                              \
     return (static_cast<ThisClass*>(w)->*(memberFxn))(wp, lp);                                \
   }},
#define ON_CONTROL(code, id, memberFxn)                                                        \
  {WM_COMMAND, code, id, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                              \
     (static_cast<ThisClass*>(w)->*(memberFxn))();                                             \
     return 0;                                                                                 \
   }},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_WM_CLOSE()                                                                          \
  {WM_CLOSE, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                                    \
     static_cast<ThisClass*>(w)->OnClose();                                                    \
     return 0;                                                                                 \
   }},
#define ON_WM_DESTROY()                                                                        \
  {WM_DESTROY, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                                  \
     static_cast<ThisClass*>(w)->OnDestroy();                                                  \
     return 0;                                                                                 \
   }},
#define ON_WM_TIMER()                                                                          \
  {WM_TIMER, 0, 0, [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                                 \
     static_cast<ThisClass*>(w)->OnTimer(static_cast<UINT_PTR>(wp));                           \
     return 0;                                                                                 \
   }},
#define ON_WM_PAINT()                                                                          \
  {WM_PAINT, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                                    \
     static_cast<ThisClass*>(w)->OnPaint();                                                    \
     return 0;                                                                                 \
   }},
#define ON_WM_CREATE()                                                                         \
  {WM_CREATE, 0, 0, [](CWnd* w, WPARAM, LPARAM lp) -> LRESULT {                                \
     return static_cast<ThisClass*>(w)->OnCreate(reinterpret_cast<CREATESTRUCTW*>(lp));        \
   }},

class CWnd : public CObject {
 public:
  CWnd() = default;
  ~CWnd() override;  // destroys a window it still owns
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Creates the window with this object attached: its messages go to
  // WindowProc and the message map.  `className` is recorded only.
  virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      void* context = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();
  // Wraps a window without taking its messages (controls of a dialog).
  BOOL Attach(HWND window);
  HWND Detach();

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  // The object attached to the window, or a wrapper kept for it.
  static CWnd* FromHandle(HWND window);
  static CWnd* FromHandlePermanent(HWND window);

  CWnd* GetParent() const;
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  CWnd* GetSafeOwner() const;

  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
  void GetWindowText(std::wstring& text) const { text = platform::GetWindowString(m_hWnd); }
  std::wstring GetWindowText() const { return platform::GetWindowString(m_hWnd); }
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::PostMessageW(m_hWnd, message, wParam, lParam); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::SendMessageW(m_hWnd, message, wParam, lParam); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  void CheckRadioButton(int firstId, int lastId, int checkId) { ::CheckRadioButton(m_hWnd, firstId, lastId, checkId); }
  void SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
  std::wstring GetDlgItemText(int id) const;

  // Message handling: the message map of the object's class and its bases,
  // then DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Called after the window has gone (WM_NCDESTROY); the object may delete itself here.
  virtual void PostNcDestroy() {}

  // Handlers with the framework's default behaviour.
  void OnClose() { Default(WM_CLOSE); }
  void OnDestroy() {}
  void OnTimer(UINT_PTR) {}
  void OnPaint() { Default(WM_PAINT); }
  int OnCreate(CREATESTRUCTW*) { return 0; }

  HWND m_hWnd = nullptr;

 protected:
  static const platform::MessageMap* GetThisMessageMap();
  virtual const platform::MessageMap* GetMessageMap() const;
  LRESULT Default(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return DefWindowProc(message, wParam, lParam); }
  // True when a map entry handled the message; its result in `result`.
  bool DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  WNDPROC m_pfnSuper = nullptr;  // the procedure a subclassed window had

 private:
  friend LRESULT FrameworkWindowProc(HWND, UINT, WPARAM, LPARAM);
  bool m_bRouted = false;  // messages come to this object
};

CWnd* AfxGetMainWnd();

// ---------------------------------------------------------------------------
// Controls.  One wrapper class serves every control kind, and the
// framework's control class names are names of it: a CWnd* that GetDlgItem
// or FromHandle gives for a window without its own object is a
// CControlWnd, so the framework idiom `(CComboBox*)GetDlgItem(id)` is a
// valid cast.  The built-in controls answer list and combo messages alike.

struct _TREEITEM;
using HTREEITEM = _TREEITEM*;
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000));
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE));

class CControlWnd : public CWnd {
 public:
  // Buttons, check boxes and radio buttons.
  int GetCheck() const { return static_cast<int>(::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0)); }
  void SetCheck(int check) { ::SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0); }

  // List and combo boxes (and the selection of a tab control).
  int AddString(LPCWSTR text) { return static_cast<int>(::SendMessageW(m_hWnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int InsertString(int index, LPCWSTR text)
  {
    return static_cast<int>(::SendMessageW(m_hWnd, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return static_cast<int>(::SendMessageW(m_hWnd, LB_DELETESTRING, index, 0)); }
  void ResetContent() { ::SendMessageW(m_hWnd, LB_RESETCONTENT, 0, 0); }
  int GetCount() const { return static_cast<int>(::SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0)); }
  int GetCurSel() const { return static_cast<int>(::SendMessageW(m_hWnd, LB_GETCURSEL, 0, 0)); }
  int SetCurSel(int index) { return static_cast<int>(::SendMessageW(m_hWnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0)); }
  void GetText(int index, std::wstring& text) const;
  void GetLBText(int index, std::wstring& text) const { GetText(index, text); }
  DWORD_PTR GetItemData(int index) const
  {
    return static_cast<DWORD_PTR>(::SendMessageW(m_hWnd, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
  }
  int SetItemData(int index, DWORD_PTR data)
  {
    return static_cast<int>(::SendMessageW(m_hWnd, LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }

  // Progress bars.
  void SetRange(short lower, short upper)
  {
    ::SendMessageW(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper)));
  }
  void SetRange32(int lower, int upper) { ::SendMessageW(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  void GetRange(int& lower, int& upper) const;
  int SetPos(int position) { return static_cast<int>(::SendMessageW(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(position), 0)); }
  int GetPos() const { return static_cast<int>(::SendMessageW(m_hWnd, PBM_GETPOS, 0, 0)); }
  int OffsetPos(int delta) { return static_cast<int>(::SendMessageW(m_hWnd, PBM_DELTAPOS, static_cast<WPARAM>(delta), 0)); }
  int SetStep(int step) { return static_cast<int>(::SendMessageW(m_hWnd, PBM_SETSTEP, static_cast<WPARAM>(step), 0)); }
  int StepIt() { return static_cast<int>(::SendMessageW(m_hWnd, PBM_STEPIT, 0, 0)); }

  // Trees (kept as the flat list of their item texts) and tabs.
  HTREEITEM InsertItem(LPCWSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  LONG InsertItem(int item, LPCWSTR text) { return platform::InsertControlItem(m_hWnd, item, text ? text : L""); }
  int GetItemCount() const { return static_cast<int>(platform::GetControlItems(m_hWnd).size()); }
};

using CButton = CControlWnd;
using CStatic = CControlWnd;
using CEdit = CControlWnd;
using CComboBox = CControlWnd;
using CListBox = CControlWnd;
using CProgressCtrl = CControlWnd;
using CTreeCtrl = CControlWnd;
using CTabCtrl = CControlWnd;

// ---------------------------------------------------------------------------
// Dialogs.  A dialog is a window with child controls by id.  DoModal builds
// it, runs OnInitDialog, and hands it to the user (the dialog handler of
// <platform/ui.h>), who reads and drives the controls and ends it with a
// button; without a handler OK is pressed.  DoModal never blocks on a screen.

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  HWND PrepareCtrl(int id);  // the control, made when the layout lacks it
  [[noreturn]] void Fail();  // validation failed: UpdateData returns FALSE

  BOOL m_bSaveAndValidate;  // TRUE: controls -> members; FALSE: members -> controls
  CWnd* m_pDlgWnd;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, std::wstring& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDHelp(templateId), m_pParentWnd(parent) {}
  ~CDialog() override;

  virtual INT_PTR DoModal();
  // Modeless: builds the (hidden) dialog and runs OnInitDialog.
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  using CWnd::Create;
  void EndDialog(int result);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  // The control with that id (made when the layout lacks it).
  CWnd* GetDlgItem(int id) const;

  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange*) {}
  virtual void OnOK();
  virtual void OnCancel();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDHelp = 0;  // the template id
  CWnd* m_pParentWnd = nullptr;

 protected:
  BOOL CreateDialogWindow(HWND parent);
  bool m_bModal = false;
  bool m_bEnded = false;
  int m_nModalResult = -1;
};

class CFileDialog {
 public:
  CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension = nullptr, LPCWSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr, CWnd* parent = nullptr);
  virtual ~CFileDialog() = default;
  virtual INT_PTR DoModal();  // IDOK or IDCANCEL
  std::wstring GetPathName() const { return m_strPath; }
  std::wstring GetFileName() const;

  BOOL m_bOpenFileDialog;
  std::wstring m_strDefExt;
  std::wstring m_strFilter;  // "Text (*.txt)|*.txt||" form
  DWORD m_dwFlags;
  CWnd* m_pParentWnd;

 private:
  std::wstring m_strPath;
};

// The colour chooser: opens with an initial colour; GetColor gives the
// colour chosen (the initial one until the user confirms another).
class CColorDialog {
 public:
  explicit CColorDialog(COLORREF initial = 0, DWORD flags = 0, CWnd* parent = nullptr);
  virtual ~CColorDialog() = default;
  virtual INT_PTR DoModal();  // IDOK or IDCANCEL
  COLORREF GetColor() const { return m_cc.rgbResult; }

  struct {
    COLORREF rgbResult;
    DWORD Flags;
  } m_cc;
  CWnd* m_pParentWnd;
};

// Shows the wait cursor while it lives.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  HCURSOR m_previous;
};

// A message box owned by the main window, captioned with the application's
// name (the calling module's application object, else the executable's name).
static inline int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT /*helpId*/ = 0)
{
  return platform::detail::MessageBoxForAddress(reinterpret_cast<const void*>(&AfxMessageBox), text, type);
}

// ---------------------------------------------------------------------------
// The application object of a module.  A shared library's CWinApp is
// started (InitInstance) when LoadLibraryW first loads the library and
// stopped (ExitInstance) when the last FreeLibrary unloads it, as the
// framework's library entry point does.

class CWinApp : public CObject {
 public:
  explicit CWinApp(LPCWSTR appName = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }

  std::wstring m_pszAppName;
  HINSTANCE m_hInstance = nullptr;  // the module holding the object
};

// The functions below answer for the module that calls them.  They have
// internal linkage on purpose: each library gets its own copy, and the
// copy's address tells which module it is.

// The module of the calling code (its own library or the executable).
static inline HINSTANCE AfxGetInstanceHandle()
{
  return platform::ModuleFromAddress(reinterpret_cast<const void*>(&AfxGetInstanceHandle));
}
// The module resources are loaded from: AfxSetResourceHandle's module, or
// the calling module while none is set.
static inline HINSTANCE AfxGetResourceHandle()
{
  return platform::detail::ResourceHandleForAddress(reinterpret_cast<const void*>(&AfxGetResourceHandle));
}
void AfxSetResourceHandle(HINSTANCE module);
