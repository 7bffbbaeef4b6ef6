/*
 * Keeps windows, message queues, timers and built-in controls in memory, one record per window. A
 * window's messages run on the thread that created it: sent ones run at once or wait in that
 * thread's queue, posted ones wait for a peek or a pump, and timer and paint messages are made on
 * demand. CallWindow takes a message through the subclasses, newest first, to the window
 * procedure. Threads share the state under one non-recursive lock, released before a procedure
 * runs. A thread that neither pumps, peeks nor waits in a send leaves other threads' messages
 * unhandled.
 */
#include "platform/message.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/windows_internal.h"
#include "platform/thread.h"
#include "platform/gdi.h"
#include "platform/ui.h"

using platform::detail::CurrentThreadId;

namespace {

// proc and id together name an entry; refData is handed to proc at each call.
struct Subclass {
  SUBCLASSPROC proc;
  UINT_PTR id;
  DWORD_PTR refData;
};

struct Item {
  std::wstring text;
  LPARAM data = 0;
};

// Guarded by the global lock. Records are held by shared_ptr, so code that looked one up can
// finish with it after the window has been unlinked.
struct Window {
  HWND hwnd = nullptr;
  // The creating thread. Sends from other threads are queued to it, and no other thread may
  // destroy the window.
  DWORD thread = 0;
  std::wstring className;
  WNDPROC proc = nullptr;
  HWND parent = nullptr;
  std::vector<HWND> children;
  // The control id: 0 unless the window was created with WS_CHILD or given one through GWLP_ID.
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::wstring text;
  RECT rect{};
  LONG_PTR userData = 0;
  void* framework = nullptr;
  // Changed by putting a new vector in its place, so a message in progress keeps the chain it
  // started with.
  std::shared_ptr<const std::vector<Subclass>> subclasses = std::make_shared<std::vector<Subclass>>();
  // Set when DestroyWindow starts. It refuses further posts and makes a nested DestroyWindow
  // return at once.
  bool destroying = false;
  bool needsPaint = false;
  // Control state.
  int check = 0;
  std::vector<Item> items;
  // Index into items, -1 for none.
  int selection = -1;
  int rangeLow = 0, rangeHigh = 100, position = 0, step = 10;
  void* font = nullptr;  // WM_SETFONT
};

struct ClassInfo {
  // Keeps the spelling used at registration; the key in the class table is in lower case.
  std::wstring name;
  WNDPROC proc;
  bool builtIn = true;
};

// Shared by the sender, which waits for `done`, and the receiving thread's queue. Shared ownership
// keeps the record alive when the sender gives up before the receiver gets to it.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;    // set by the thread that handled it (under g_lock)
  bool queued = false;  // for another thread; written before it is queued, read by the sender only
};

// PeekMessageW and PumpPendingMessages handle `sent` before they look at `posted`.
struct ThreadQueue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
};

struct Timer {
  DWORD thread;
  // Null for a thread timer, which is then told apart by thread and id.
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  // The GetTickCount64 value from which the timer may fire.
  ULONGLONG due;
};

// All window, queue and timer state, under one lock.  Procedures are never
// called with the lock held.
// The state is never destroyed, so that windows may still be destroyed by
// other objects' destructors while the process exits.
struct State {
  std::mutex lock;
  std::condition_variable changed;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::map<std::wstring, ClassInfo> classes;
  std::map<DWORD, ThreadQueue> queues;
  std::vector<Timer> timers;
  // Raised by 0x10 before each use, so the first window is 0x10010 and later handles are new ones.
  std::uintptr_t nextWindow = 0x10000;
  // Raised before each use: the first thread timer gets 0x7001.
  UINT_PTR nextTimerId = 0x7000;
  // May still name a window that has gone, so it is checked against the table when it is read.
  HWND mainWindow = nullptr;
};

State& TheState()
{
  static State* state = new State;
  return *state;
}

// Macros, so that each use goes through TheState() and works even while global objects of other
// files are being constructed.
#define g_lock (TheState().lock)
#define g_changed (TheState().changed)
#define g_windows (TheState().windows)
#define g_classes (TheState().classes)
#define g_queues (TheState().queues)
#define g_timers (TheState().timers)
#define g_nextWindow (TheState().nextWindow)
#define g_nextTimerId (TheState().nextTimerId)
#define g_mainWindow (TheState().mainWindow)

// Class names are compared without regard to case; this makes the table keys.
std::wstring Lower(std::wstring_view s)
{
  std::wstring out(s);
  for (wchar_t& c : out)
    c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

std::shared_ptr<Window> FindLocked(HWND hwnd)
{
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> Find(HWND hwnd)
{
  std::lock_guard lock(g_lock);
  return FindLocked(hwnd);
}

LRESULT ControlProc(HWND, UINT, WPARAM, LPARAM);

void RegisterBuiltInClassesLocked()
{
  // An empty table means first use. It does not become empty again, because UnregisterClassW
  // refuses built-in classes, and RegisterClassExW calls this before it adds anything, so a
  // program's class is not the first entry.
  if (!g_classes.empty())
    return;
  for (const wchar_t* name : {WC_BUTTON, WC_STATIC, WC_EDIT, WC_LISTBOX, WC_COMBOBOX, PROGRESS_CLASSW, WC_TREEVIEWW,
                              WC_TABCONTROLW, platform::kGenericControlClass})
    g_classes[Lower(name)] = ClassInfo{name, ControlProc};
  g_classes[Lower(WC_DIALOG)] = ClassInfo{WC_DIALOG, DefWindowProcW};
  g_classes[L"platformframe"] = ClassInfo{L"PlatformFrame", DefWindowProcW};
}

// Procedure-chain frames of the calling thread, for DefSubclassProc.
struct Frame {
  HWND hwnd;
  std::shared_ptr<const std::vector<Subclass>> chain;
  // Place in `chain` of the subclass now running; the next one to call is at index - 1.
  std::size_t index;
  WNDPROC proc;
};
// The innermost call is last. A chain runs on one thread from start to end, so the frames need no
// lock.
thread_local std::vector<Frame> t_frames;

LRESULT CallBase(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CallChain(HWND hwnd, std::shared_ptr<const std::vector<Subclass>> chain, std::size_t index, WNDPROC proc,
                  UINT message, WPARAM wParam, LPARAM lParam)
{
  // Copied first, because the next line moves `chain` into the frame.
  const Subclass s = (*chain)[index];
  t_frames.push_back(Frame{hwnd, std::move(chain), index, proc});
  // Pops on any way out, an exception included, so that DefSubclassProc does not find the frame of
  // a finished call.
  struct Pop {
    ~Pop() { t_frames.pop_back(); }
  } pop;
  return s.proc(hwnd, message, wParam, lParam, s.id, s.refData);
}

// Runs the window's procedure (through its subclasses) on this thread.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  // Chain and procedure are picked up together under the lock and run without it, so a procedure
  // may send messages, change the subclasses or destroy its own window.
  std::shared_ptr<const std::vector<Subclass>> chain;
  WNDPROC proc;
  {
    std::lock_guard lock(g_lock);
    auto w = FindLocked(hwnd);
    // A message still queued for a window that has gone ends here with 0.
    if (!w)
      return 0;
    chain = w->subclasses;
    proc = w->proc;
  }
  if (chain->empty())
    return CallBase(proc, hwnd, message, wParam, lParam);
  return CallChain(hwnd, chain, chain->size() - 1, proc, message, wParam, lParam);
}

// Sends the parent WM_COMMAND with the control's id in the low word, the code in the high word and
// the control in lParam. Call it unlocked, as the parent's procedure runs inside it.
void NotifyParent(HWND control, WORD code)
{
  HWND parent;
  int id;
  {
    std::lock_guard lock(g_lock);
    auto w = FindLocked(control);
    if (!w)
      return;
    parent = w->parent;
    id = w->id;
  }
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}

// `size` counts the terminator, the result does not: "Hello" with a size of 4 is stored as "Hel"
// and gives 3. Without a buffer or any room nothing is written.
LRESULT CopyText(const std::wstring& text, WPARAM size, LPARAM buffer)
{
  auto* out = reinterpret_cast<wchar_t*>(buffer);
  if (!out || size == 0)
    return 0;
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::wmemcpy(out, text.data(), n);
  out[n] = L'\0';
  return static_cast<LRESULT>(n);
}

// Judged by the current procedure, not by the class name.
bool IsControl(const Window& w) { return w.proc == ControlProc; }

// The progress-bar messages that set its range or position.
LRESULT ProgressSetter(Window& w, UINT message, WPARAM wParam, LPARAM lParam)
{
  const int previous = w.position;
  // std::clamp requires low <= high, so a range whose top lies below its bottom is treated as the
  // single value rangeLow.
  auto clamp = [&] { w.position = std::clamp(w.position, w.rangeLow, std::max(w.rangeLow, w.rangeHigh)); };
  switch (message) {
    case PBM_SETRANGE: {
      LRESULT old = MAKELPARAM(static_cast<WORD>(w.rangeLow), static_cast<WORD>(w.rangeHigh));
      // Both ends come as unsigned 16-bit halves of lParam; PBM_SETRANGE32 takes full integers.
      w.rangeLow = LOWORD(static_cast<DWORD_PTR>(lParam));
      w.rangeHigh = HIWORD(static_cast<DWORD_PTR>(lParam));
      clamp();
      return old;
    }
    case PBM_SETRANGE32:
      w.rangeLow = static_cast<int>(wParam);
      w.rangeHigh = static_cast<int>(lParam);
      clamp();
      return 0;
    case PBM_SETPOS:
      w.position = static_cast<int>(wParam);
      clamp();
      return previous;
    case PBM_DELTAPOS:
      w.position += static_cast<int>(wParam);
      clamp();
      return previous;
    case PBM_SETSTEP: {
      int old = w.step;
      w.step = static_cast<int>(wParam);
      return old;
    }
    case PBM_STEPIT:
      w.position += w.step;
      // A step past the end starts over and keeps the excess: with a range of 0 to 100, position
      // 95 and step 10 give 105, which becomes 5. Landing exactly on 100 does not wrap.
      if (w.position > w.rangeHigh)
        w.position = w.rangeLow + (w.position - w.rangeHigh);
      clamp();
      return previous;
  }
  return 0;
}

// The built-in controls: buttons, statics, edits, list and combo boxes,
// progress bars, trees and tabs keep their state in the window record.
LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  // Held while the record is read or changed. The ways out that run other code, meaning the
  // parent, the progress watcher and DefWindowProcW, unlock first.
  std::unique_lock lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w)
    return 0;
  // Every built-in control answers the button, list and combo messages (so a
  // control of a dialog whose layout is not known still keeps what it is
  // given); progress messages, which share numbers with other controls' own
  // messages, only for progress bars and generic controls.
  const std::wstring cls = Lower(w->className);
  const bool progress = cls == Lower(PROGRESS_CLASSW) || cls == Lower(platform::kGenericControlClass);
  // Compares as unsigned, so an index of -1 counts as out of range.
  auto validIndex = [&](WPARAM i) { return static_cast<std::size_t>(i) < w->items.size(); };

  {
    switch (message) {
      case BM_GETCHECK:
        return w->check;
      case BM_SETCHECK:
        w->check = static_cast<int>(wParam);
        return 0;
      case BM_CLICK: {
        // The low four bits of a button's style hold its kind. Kinds other than the two below keep
        // their check state and just notify the parent.
        DWORD kind = w->style & 0xF;
        if (kind == BS_AUTOCHECKBOX) {
          w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        } else if (kind == BS_AUTORADIOBUTTON) {
          w->check = BST_CHECKED;
          // Auto radio buttons under one parent exclude each other: this one is set and the others
          // are cleared.
          if (auto parent = FindLocked(w->parent)) {
            for (HWND sibling : parent->children) {
              auto s = FindLocked(sibling);
              if (s && s != w && Lower(s->className) == L"button" && (s->style & 0xF) == BS_AUTORADIOBUTTON)
                s->check = BST_UNCHECKED;
            }
          }
        }
        // The check state is final before the parent hears of the click, so its handler reads the
        // new value. The lock has to go because that handler may call back into this procedure.
        lock.unlock();
        NotifyParent(hwnd, BN_CLICKED);
        return 0;
      }
    }
  }
  {
    switch (message) {
      case LB_ADDSTRING:
      case CB_ADDSTRING:
        w->items.push_back(Item{reinterpret_cast<LPCWSTR>(lParam) ? reinterpret_cast<LPCWSTR>(lParam) : L""});
        return static_cast<LRESULT>(w->items.size() - 1);
      case LB_INSERTSTRING:
      case CB_INSERTSTRING: {
        // A negative position appends and one past the end is cut back: in a list of 3 items both
        // -1 and 10 insert at 3.
        std::size_t at = static_cast<int>(wParam) < 0 ? w->items.size() : std::min<std::size_t>(wParam, w->items.size());
        w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(at),
                        Item{reinterpret_cast<LPCWSTR>(lParam) ? reinterpret_cast<LPCWSTR>(lParam) : L""});
        return static_cast<LRESULT>(at);
      }
      case LB_DELETESTRING:
      case CB_DELETESTRING:
        if (!validIndex(wParam))
          return LB_ERR;
        w->items.erase(w->items.begin() + static_cast<std::ptrdiff_t>(wParam));
        if (w->selection >= static_cast<int>(w->items.size()))
          w->selection = -1;
        return static_cast<LRESULT>(w->items.size());
      case LB_RESETCONTENT:
      case CB_RESETCONTENT:
        w->items.clear();
        w->selection = -1;
        return 0;
      case LB_GETCOUNT:
      case CB_GETCOUNT:
        return static_cast<LRESULT>(w->items.size());
      case LB_GETCURSEL:
      case CB_GETCURSEL:
        return w->selection;
      case LB_SETCURSEL:
      case CB_SETCURSEL:
        // An index outside the list clears the selection. For a list box -1 is the regular way to
        // ask for that and gives 0; the other cases give LB_ERR.
        if (!validIndex(wParam)) {
          w->selection = -1;
          return static_cast<int>(wParam) == -1 && message == LB_SETCURSEL ? 0 : LB_ERR;
        }
        w->selection = static_cast<int>(wParam);
        return w->selection;
      case LB_GETTEXT:
      case CB_GETLBTEXT:
        if (!validIndex(wParam))
          return LB_ERR;
        // The message carries no buffer size, so the whole text and its terminator are written.
        // The caller must have made room, which LB_GETTEXTLEN or CB_GETLBTEXTLEN plus one tells.
        return CopyText(w->items[wParam].text, w->items[wParam].text.size() + 1, lParam);
      case LB_GETTEXTLEN:
      case CB_GETLBTEXTLEN:
        return validIndex(wParam) ? static_cast<LRESULT>(w->items[wParam].text.size()) : LB_ERR;
      case LB_GETITEMDATA:
      case CB_GETITEMDATA:
        return validIndex(wParam) ? w->items[wParam].data : LB_ERR;
      case LB_SETITEMDATA:
      case CB_SETITEMDATA:
        if (!validIndex(wParam))
          return LB_ERR;
        w->items[wParam].data = lParam;
        return 0;
    }
  }
  // The setters have consecutive numbers, with PBM_SETRANGE first and PBM_SETRANGE32 last.
  if (progress && message >= PBM_SETRANGE && message <= PBM_SETRANGE32) {
    // A setter: the watcher hears of it once the bar holds the new state.
    const LRESULT result = ProgressSetter(*w, message, wParam, lParam);
    // Unlocked so that the watcher can ask the bar for its new position.
    lock.unlock();
    platform::RunProgressChanged(hwnd);
    return result;
  }
  if (progress) {
    switch (message) {
      case PBM_GETRANGE:
        return wParam ? w->rangeLow : w->rangeHigh;
      case PBM_GETPOS:
        return w->position;
    }
  }
  // DefWindowProcW takes the same lock for texts and fonts and would deadlock if it were still
  // held.
  lock.unlock();
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Removes a destroyed window's record; its children have gone before it.
void Unlink(HWND hwnd)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w)
    return;
  if (auto parent = FindLocked(w->parent))
    std::erase(parent->children, hwnd);
  // The timers go as well, or they would keep falling due for a handle that has no window. Posted
  // messages may stay queued; CallWindow answers 0 for them.
  std::erase_if(g_timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  g_windows.erase(hwnd);
}

// Runs on the receiving thread. Result and `done` are written in one locked step, so a sender that
// sees `done` also sees the result.
void DeliverSent(const std::shared_ptr<SentMessage>& sent)
{
  LRESULT result = CallWindow(sent->hwnd, sent->message, sent->wParam, sent->lParam);
  std::lock_guard lock(g_lock);
  sent->result = result;
  sent->done = true;
  g_changed.notify_all();
}

// Runs the messages other threads have sent to this one until the queue is empty, including those
// that arrive meanwhile, and returns their number. Each leaves the queue before it runs, so a
// procedure that gets here again does not meet it twice.
int DeliverSentMessages()
{
  int delivered = 0;
  const DWORD self = CurrentThreadId();
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(g_lock);
      auto& queue = g_queues[self].sent;
      if (queue.empty())
        return delivered;
      sent = queue.front();
      queue.pop_front();
    }
    DeliverSent(sent);
    ++delivered;
  }
}

bool Matches(const MSG& m, HWND window, UINT low, UINT high)
{
  if (window && m.hwnd != window)
    return false;
  // A range of 0 to 0 means no limit on the message number.
  if (low == 0 && high == 0)
    return true;
  return m.message >= low && m.message <= high;
}

// Takes (or peeks) the next timer message due for this thread.
bool NextTimerLocked(DWORD self, HWND window, bool remove, MSG* out)
{
  const ULONGLONG now = GetTickCount64();
  Timer* best = nullptr;
  // Takes the timer that has been due the longest, so a fast timer does not shut out the others.
  for (Timer& t : g_timers)
    if (t.thread == self && t.due <= now && (!window || t.hwnd == window) && (!best || t.due < best->due))
      best = &t;
  if (!best)
    return false;
  *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), static_cast<DWORD>(now), {0, 0}};
  // The next firing counts from now, so missed ones are not made up: a 100 ms timer fetched 350 ms
  // late gives one message and falls due 100 ms later. A peek that removes nothing leaves the
  // timer due.
  if (remove)
    best->due = now + best->elapse;
  return true;
}

// Leaves the flag set, so the window comes up again until DispatchMessageW or the default WM_PAINT
// handling clears it.
bool NextPaintLocked(DWORD self, HWND window, MSG* out)
{
  for (auto& [hwnd, w] : g_windows) {
    if (w->thread == self && w->needsPaint && (!window || hwnd == window)) {
      *out = MSG{hwnd, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
      return true;
    }
  }
  return false;
}

// All bits set means that the thread has no timer.
ULONGLONG NextTimerDueLocked(DWORD self)
{
  ULONGLONG due = ~0ull;
  for (const Timer& t : g_timers)
    if (t.thread == self)
      due = std::min(due, t.due);
  return due;
}

bool HasWorkLocked(DWORD self)
{
  // Uses find, so that asking does not create a queue for the thread.
  auto it = g_queues.find(self);
  return it != g_queues.end() && (!it->second.posted.empty() || !it->second.sent.empty());
}

} // namespace

namespace platform::detail {

void* GetFrameworkObject(HWND window)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(window);
  return w ? w->framework : nullptr;
}

void SetFrameworkObject(HWND window, void* object)
{
  std::lock_guard lock(g_lock);
  if (auto w = FindLocked(window))
    w->framework = object;
}

} // namespace platform::detail

ATOM RegisterClassExW(const WNDCLASSEXW* wc)
{
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(g_lock);
  RegisterBuiltInClassesLocked();
  // Names that differ only in case clash: after "Panel", registering "PANEL" fails. The built-in
  // names are taken in the same way.
  std::wstring key = Lower(wc->lpszClassName);
  if (g_classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  g_classes[key] = ClassInfo{wc->lpszClassName, wc->lpfnWndProc, false};
  return static_cast<ATOM>(0xC000 + g_classes.size());
}

ATOM RegisterClassW(const WNDCLASSW* wc)
{
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, 0, 0, wc->hInstance, nullptr, wc->hCursor, nullptr,
                 wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
  std::lock_guard lock(g_lock);
  RegisterBuiltInClassesLocked();
  const std::wstring key = Lower(className ? className : L"");
  auto cls = g_classes.find(key);
  if (cls == g_classes.end() || cls->second.builtIn) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Classes keep no count of their windows, so the window table is searched for one that still
  // uses the name.
  for (const auto& [hwnd, w] : g_windows)
    if (Lower(w->className) == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  g_classes.erase(cls);
  return TRUE;
}

// Enters the window in the table and links it to its parent under one lock, then sends WM_NCCREATE
// and WM_CREATE unlocked, so the handle already works inside those handlers. Zero from the first
// or -1 from the second refuses the window, which is then destroyed.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
  auto w = std::make_shared<Window>();
  {
    std::lock_guard lock(g_lock);
    RegisterBuiltInClassesLocked();
    auto cls = g_classes.find(Lower(className ? className : L""));
    if (cls == g_classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Tested under the same lock that links the child further down, which is why the lookup there
    // needs no null check.
    if (parent && !FindLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    g_nextWindow += 0x10;
    w->hwnd = reinterpret_cast<HWND>(g_nextWindow);
    w->thread = CurrentThreadId();
    w->className = cls->second.name;
    w->proc = cls->second.proc;
    w->parent = parent;
    // For a child the menu argument carries the control id. For other windows it is not kept, only
    // passed on in the CREATESTRUCTW.
    w->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::intptr_t>(menu)) : 0;
    w->style = style;
    w->exStyle = exStyle;
    w->text = windowName ? windowName : L"";
    // There is no layout to take defaults from, so CW_USEDEFAULT counts as 0.
    const int left = x == CW_USEDEFAULT ? 0 : x, top = y == CW_USEDEFAULT ? 0 : y;
    const int cx = width == CW_USEDEFAULT ? 0 : width, cy = height == CW_USEDEFAULT ? 0 : height;
    w->rect = RECT{left, top, left + cx, top + cy};
    g_windows[w->hwnd] = w;
    if (parent)
      FindLocked(parent)->children.push_back(w->hwnd);
  }
  HWND hwnd = w->hwnd;
  CREATESTRUCTW cs{param,         instance,    menu,      parent, static_cast<int>(w->rect.bottom - w->rect.top),
                   static_cast<int>(w->rect.right - w->rect.left), static_cast<int>(w->rect.top),
                   static_cast<int>(w->rect.left), static_cast<LONG>(style), windowName, className, exStyle};
  if (!CallWindow(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      CallWindow(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    // Set after DestroyWindow, whose handlers may change the last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return hwnd;
}

// Sends WM_DESTROY, destroys the children, sends WM_NCDESTROY and removes the record last. A
// handler can therefore still use the children during WM_DESTROY, and the window itself is still
// found during WM_NCDESTROY. Only the creating thread may call this.
BOOL DestroyWindow(HWND hwnd)
{
  std::vector<HWND> children;
  {
    std::lock_guard lock(g_lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->thread != CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that destroys the window again during its destruction ends here, without a second
    // round of messages.
    if (w->destroying)
      return TRUE;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
  }
  CallWindow(hwnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard lock(g_lock);
    // Read after WM_DESTROY, whose handler may have added or removed children. It is a copy
    // because each child takes itself out of the parent's list as it goes.
    if (auto w = FindLocked(hwnd))
      children = w->children;
  }
  for (HWND child : children)
    DestroyWindow(child);
  CallWindow(hwnd, WM_NCDESTROY, 0, 0);
  Unlink(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
  // As on Windows, a window being destroyed is still a window until its
  // WM_NCDESTROY has been handled.
  std::lock_guard lock(g_lock);
  return FindLocked(hwnd) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd)
{
  auto w = Find(hwnd);
  return w ? w->parent : nullptr;
}

HWND GetDlgItem(HWND parent, int id)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(parent);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Direct children only, in order of creation; with equal ids the first one wins.
  for (HWND child : w->children) {
    auto c = FindLocked(child);
    if (c && c->id == id)
      return child;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
  auto w = Find(hwnd);
  return w ? w->id : 0;
}

// Where messages end up that no procedure has dealt with. It keeps the text and font in the window
// record, and WM_CLOSE destroys the window. Call it without the lock, which several cases take
// themselves.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (message) {
    case WM_NCCREATE:
      // Zero here would make CreateWindowExW give up the window.
      return TRUE;
    case WM_SETTEXT: {
      std::lock_guard lock(g_lock);
      if (auto w = FindLocked(hwnd))
        w->text = reinterpret_cast<LPCWSTR>(lParam) ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lock(g_lock);
      auto w = FindLocked(hwnd);
      return w ? CopyText(w->text, wParam, lParam) : 0;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(g_lock);
      auto w = FindLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      std::lock_guard lock(g_lock);
      if (auto w = FindLocked(hwnd))
        w->needsPaint = false;
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT: {
      std::lock_guard lock(g_lock);
      if (auto w = FindLocked(hwnd))
        w->font = reinterpret_cast<void*>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard lock(g_lock);
      auto w = FindLocked(hwnd);
      return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  return CallBase(proc, hwnd, message, wParam, lParam);
}

// 0 can be a stored value as well as a failure. Only failure sets the last error, and success
// leaves it untouched.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWLP_USERDATA:
      return w->userData;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // Applies from the next message on; one already inside CallWindow goes on with the procedure
      // it picked up.
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID:
      old = w->id;
      w->id = static_cast<int>(value);
      break;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      break;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
  }
  return old;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  // Without a window the message goes to the calling thread's own queue.
  if (!hwnd)
    return PostThreadMessageW(CurrentThreadId(), message, wParam, lParam);
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  // A window being destroyed takes no new posts, while sends still reach it.
  if (!w || w->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  g_queues[w->thread].posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
  // Wakes the owner if it is asleep in PumpUntil.
  g_changed.notify_all();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
  std::lock_guard lock(g_lock);
  // Creates the queue if the thread has none yet; whether such a thread exists is not checked.
  g_queues[threadId].posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
  g_changed.notify_all();
  return TRUE;
}

// The record of a message sent to hwnd, queued for the thread that owns
// the window when that is another thread; null, with the error set, when
// there is no such window.
static std::shared_ptr<SentMessage> QueueSentMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam});
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // For a window of the calling thread the record stays out of the queues, and the caller runs the
  // message directly.
  if (w->thread != CurrentThreadId()) {
    sent->queued = true;
    g_queues[w->thread].sent.push_back(sent);
    g_changed.notify_all();
  }
  return sent;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  const auto sent = QueueSentMessage(hwnd, message, wParam, lParam);
  if (!sent)
    return 0;
  // Once queued, `done` is the handling thread's to write: only read under g_lock.
  if (!sent->queued && Find(hwnd))
    return CallWindow(hwnd, message, wParam, lParam);
  // Another thread owns the window: wait until it has handled the message,
  // handling messages sent to this thread's own windows meanwhile.
  for (;;) {
    {
      std::unique_lock lock(g_lock);
      // A wake-up counts only when this message is done, so the 5 ms limit is what lets the loop
      // notice a vanished window and messages sent to this thread.
      g_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return sent->done; });
      if (sent->done)
        return sent->result;
      // The window went without the message being marked as done, and there may be nobody left to
      // handle it, so the wait ends.
      if (!FindLocked(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
    // Without this, two threads sending to each other at the same moment would both wait for ever.
    DeliverSentMessages();
  }
}

// Returns 1 with the answer in *result, or 0 with the last error set and *result untouched. The
// time limit does not apply to windows of the calling thread, whose procedure is called directly.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout, DWORD_PTR* result)
{
  const auto sent = QueueSentMessage(hwnd, message, wParam, lParam);
  if (!sent)
    return 0;
  if (!sent->queued && Find(hwnd)) {
    const LRESULT r = CallWindow(hwnd, message, wParam, lParam);
    if (result)
      *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    {
      std::unique_lock lock(g_lock);
      g_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return sent->done; });
      if (sent->done) {
        if (result)
          *result = static_cast<DWORD_PTR>(sent->result);
        return 1;
      }
      const bool gone = !FindLocked(hwnd);
      if (gone || std::chrono::steady_clock::now() >= deadline) {
        // Withdraw it unless the owner has taken it already; then wait for it.
        bool withdrawn = false;
        for (auto& [thread, queue] : g_queues) {
          // Searched by identity, as an equal message may be queued too. Finding the record proves
          // that the owner has not started on it.
          auto it = std::find(queue.sent.begin(), queue.sent.end(), sent);
          if (it != queue.sent.end()) {
            queue.sent.erase(it);
            withdrawn = true;
            break;
          }
        }
        if (withdrawn || gone) {
          SetLastError(gone ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
          return 0;
        }
      }
    }
    DeliverSentMessages();
  }
}

// Sent messages are run here and not returned. After them come posted messages, then due timers,
// then paints, so a timer or paint is reported only when no matching posted message waits. Returns
// FALSE at once when there is nothing.
BOOL PeekMessageW(LPMSG msg, HWND window, UINT low, UINT high, UINT flags)
{
  // Must come before the lock is taken, since it runs window procedures.
  DeliverSentMessages();
  const DWORD self = CurrentThreadId();
  const bool remove = (flags & PM_REMOVE) != 0;
  std::lock_guard lock(g_lock);
  auto& queue = g_queues[self];
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (Matches(*it, window, low, high)) {
      *msg = *it;
      if (remove)
        queue.posted.erase(it);
      return TRUE;
    }
  }
  MSG generated{};
  if ((low == 0 && high == 0) || (WM_TIMER >= low && WM_TIMER <= high)) {
    if (NextTimerLocked(self, window, remove, &generated)) {
      *msg = generated;
      return TRUE;
    }
  }
  if ((low == 0 && high == 0) || (WM_PAINT >= low && WM_PAINT <= high)) {
    if (NextPaintLocked(self, window, &generated)) {
      *msg = generated;
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg)
{
  if (!msg)
    return 0;
  // A timer with a callback carries it in lParam. The callback is called directly, past the window
  // procedure, so it also works for thread timers, which have no window.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd)
    return 0;
  LRESULT result = CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // Cleared here for procedures that handle WM_PAINT without passing it on; otherwise the same
  // paint would come back at the next peek.
  if (msg->message == WM_PAINT) {
    std::lock_guard lock(g_lock);
    if (auto w = FindLocked(msg->hwnd))
      w->needsPaint = false;
  }
  return result;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
  std::lock_guard lock(g_lock);
  DWORD thread = CurrentThreadId();
  if (hwnd) {
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The timer belongs to the window's thread, which need not be the caller's, and falls due in
    // that thread's pump.
    thread = w->thread;
  } else {
    // A thread timer: keep the id when it names one of this thread's timers.
    bool known = std::any_of(g_timers.begin(), g_timers.end(),
                             [&](const Timer& t) { return !t.hwnd && t.id == id && t.thread == thread; });
    if (!known)
      id = ++g_nextTimerId;
  }
  // The lower bound keeps a timer set with 0 from being due all the time.
  elapse = std::max<UINT>(elapse, 10);
  // Setting a timer that exists replaces it, so its interval starts anew.
  std::erase_if(g_timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && (hwnd || t.thread == thread); });
  g_timers.push_back(Timer{thread, hwnd, id, elapse, proc, GetTickCount64() + elapse});
  g_changed.notify_all();
  // A window timer with id 0 reports 1, because 0 means failure. It is stored under 0, and that is
  // the id KillTimer needs.
  return hwnd && id == 0 ? 1 : id;
}

// Timer messages are made when asked for and not queued, so there is no waiting one to take out of
// the queue.
BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
  std::lock_guard lock(g_lock);
  const DWORD thread = CurrentThreadId();
  std::size_t removed =
      std::erase_if(g_timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && (hwnd || t.thread == thread); });
  if (removed == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int command)
{
  bool wasVisible;
  {
    std::lock_guard lock(g_lock);
    auto w = FindLocked(hwnd);
    if (!w)
      return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE)
      w->style &= ~WS_VISIBLE;
    else
      w->style |= WS_VISIBLE;
  }
  // Any command but SW_HIDE counts as showing. WM_SHOWWINDOW goes out only on a real change, and
  // the result is the visibility before the call.
  bool nowVisible = command != SW_HIDE;
  if (wasVisible != nowVisible)
    SendMessageW(hwnd, WM_SHOWWINDOW, nowVisible ? TRUE : FALSE, 0);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
  // Visible when it and every parent have the visible style.
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w)
    return FALSE;
  // Ends above the top window, whose null parent is not in the table.
  for (; w; w = FindLocked(w->parent))
    if (!(w->style & WS_VISIBLE))
      return FALSE;
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
  bool wasDisabled;
  {
    std::lock_guard lock(g_lock);
    auto w = FindLocked(hwnd);
    if (!w)
      return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // The two are equal exactly when the state changes: disabled and now enabled, or enabled and now
  // disabled. The result is TRUE when the window was disabled before.
  if (wasDisabled == (enable != FALSE))
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd)
{
  auto w = Find(hwnd);
  // Find has released the lock again, and the style may be changed by other threads.
  std::lock_guard lock(g_lock);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Goes through WM_SETTEXT, so subclasses and the window's own procedure see the change. `text` has
// to last only until the call returns, as the send waits for its handling.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = w->rect;
  return TRUE;
}

// Marks the whole window, whatever rectangle is given. Several calls before the next paint lead to
// a single WM_PAINT.
BOOL InvalidateRect(HWND hwnd, LPCRECT, BOOL)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w)
    return FALSE;
  w->needsPaint = true;
  g_changed.notify_all();
  return TRUE;
}

BOOL SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR refData)
{
  if (!proc)
    return FALSE;
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w)
    return FALSE;
  // Works on a copy, because messages in progress may still be walking the old chain.
  auto chain = std::make_shared<std::vector<Subclass>>(*w->subclasses);
  for (Subclass& s : *chain) {
    // The same procedure and id again: the data changes and the entry keeps its place in the
    // order.
    if (s.proc == proc && s.id == id) {
      s.refData = refData;
      w->subclasses = chain;
      return TRUE;
    }
  }
  chain->push_back(Subclass{proc, id, refData});
  w->subclasses = chain;
  return TRUE;
}

BOOL RemoveWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  if (!w)
    return FALSE;
  // Also a copy, so a message already under way still runs the removed subclass.
  auto chain = std::make_shared<std::vector<Subclass>>(*w->subclasses);
  if (std::erase_if(*chain, [&](const Subclass& s) { return s.proc == proc && s.id == id; }) == 0)
    return FALSE;
  w->subclasses = chain;
  return TRUE;
}

// Passes a message from the running subclass to the next older one, and from the oldest to the
// window procedure. With three subclasses CallWindow starts at index 2, and the calls made here go
// on to 1, to 0 and then to the procedure.
LRESULT DefSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  // Searched from the innermost call outwards, as the frames of messages to other windows may lie
  // in between.
  for (auto it = t_frames.rbegin(); it != t_frames.rend(); ++it) {
    if (it->hwnd != hwnd)
      continue;
    if (it->index == 0)
      return CallBase(it->proc, hwnd, message, wParam, lParam);
    Frame frame = *it;  // copied: the call below grows t_frames
    return CallChain(hwnd, frame.chain, frame.index - 1, frame.proc, message, wParam, lParam);
  }
  // Outside any subclass call for this window the message goes straight to its procedure.
  auto w = Find(hwnd);
  return w ? CallBase(w->proc, hwnd, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
  HWND item = GetDlgItem(dialog, id);
  if (!item)
    return FALSE;
  SendMessageW(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
  HWND item = GetDlgItem(dialog, id);
  // A missing control gives 0, the same as an unchecked one.
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId)
{
  // Ids without a control are skipped. BM_SETCHECK changes the state without telling the dialog,
  // so no BN_CLICKED follows.
  for (int id = firstId; id <= lastId; ++id)
    if (HWND item = GetDlgItem(dialog, id))
      SendMessageW(item, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

namespace platform {

// Runs one round of the calling thread's work without waiting: sent messages, posted ones, due
// timers, paints. Returns how many messages were handled.
int PumpPendingMessages()
{
  const DWORD self = CurrentThreadId();
  int delivered = DeliverSentMessages();
  std::size_t pending;
  {
    std::lock_guard lock(g_lock);
    // Fixes the size of the round. A handler that posts a new message each time would otherwise
    // keep the loop busy for ever: with 3 waiting and one posted meanwhile, 3 run now and the
    // fourth at the next call.
    pending = g_queues[self].posted.size();
  }
  for (std::size_t i = 0; i < pending; ++i) {
    MSG m;
    {
      std::lock_guard lock(g_lock);
      auto& queue = g_queues[self].posted;
      // A pump nested in a handler may have emptied the queue already.
      if (queue.empty())
        break;
      m = queue.front();
      queue.pop_front();
    }
    DispatchMessageW(&m);
    ++delivered;
    delivered += DeliverSentMessages();
  }
  // Timers due now, each once; then windows waiting for a paint.
  std::vector<std::pair<HWND, UINT_PTR>> due;
  {
    std::lock_guard lock(g_lock);
    ULONGLONG now = GetTickCount64();
    for (const Timer& t : g_timers)
      if (t.thread == self && t.due <= now)
        due.emplace_back(t.hwnd, t.id);
  }
  for (auto [hwnd, id] : due) {
    MSG m;
    bool found = false;
    {
      std::lock_guard lock(g_lock);
      ULONGLONG now = GetTickCount64();
      for (Timer& t : g_timers) {
        // Looked up again, because an earlier handler may have killed the timer or set it anew.
        if (t.thread == self && t.hwnd == hwnd && t.id == id && t.due <= now) {
          m = MSG{hwnd, WM_TIMER, id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now), {0, 0}};
          // Moved on before the dispatch, so a pump nested in the handler does not fire the same
          // tick again.
          t.due = now + t.elapse;
          found = true;
          break;
        }
      }
    }
    if (found) {
      DispatchMessageW(&m);
      ++delivered;
    }
  }
  // Collected first, since a paint handler may create or destroy windows and so change the table
  // being walked.
  std::vector<HWND> paints;
  {
    std::lock_guard lock(g_lock);
    for (auto& [hwnd, w] : g_windows)
      if (w->thread == self && w->needsPaint)
        paints.push_back(hwnd);
  }
  for (HWND hwnd : paints) {
    MSG m{hwnd, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
    DispatchMessageW(&m);
    ++delivered;
  }
  return delivered;
}

// Tests the condition before and after each round, so a time limit of 0 still handles one round of
// messages. The condition is called without the lock and may use the window functions.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeLimit)
{
  const DWORD self = CurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  for (;;) {
    if (condition())
      return true;
    PumpPendingMessages();
    if (condition())
      return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    // Sleep until something arrives, a timer falls due, or a short slice
    // passes (the condition may change without any message).
    std::unique_lock lock(g_lock);
    ULONGLONG due = NextTimerDueLocked(self);
    ULONGLONG tick = GetTickCount64();
    auto slice = std::chrono::milliseconds(10);
    // With a timer due in 4 ms and 50 ms left the wait is 4 ms at most; without a timer it is 10
    // ms. A timer already due gives 0, so the next round starts at once.
    if (due != ~0ull)
      slice = std::min(slice, std::chrono::milliseconds(due > tick ? due - tick : 0));
    slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    g_changed.wait_for(lock, slice, [&] { return HasWorkLocked(self); });
  }
}

HWND CreateFrameWindow(const std::wstring& title)
{
  HWND frame = CreateWindowExW(0, L"PlatformFrame", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024, 768,
                               nullptr, nullptr, nullptr, nullptr);
  std::lock_guard lock(g_lock);
  // The first frame becomes the main window, and a later one takes over only when that window has
  // gone.
  if (frame && (!g_mainWindow || !FindLocked(g_mainWindow)))
    g_mainWindow = frame;
  return frame;
}

HWND GetMainWindow()
{
  std::lock_guard lock(g_lock);
  return FindLocked(g_mainWindow) ? g_mainWindow : nullptr;
}

std::vector<HWND> GetChildWindows(HWND hwnd)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  return w ? w->children : std::vector<HWND>{};
}

std::wstring GetWindowClass(HWND hwnd)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  return w ? w->className : std::wstring{};
}

std::wstring GetWindowString(HWND hwnd)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(hwnd);
  return w ? w->text : std::wstring();
}

std::vector<std::wstring> GetControlItems(HWND control)
{
  std::vector<std::wstring> out;
  std::lock_guard lock(g_lock);
  if (auto w = FindLocked(control))
    for (const Item& item : w->items)
      out.push_back(item.text);
  return out;
}

// Writes straight to the record without a message, so subclasses do not see it. A negative
// position appends, one past the end is cut back to it, and -1 comes back for a window that is not
// a built-in control.
int InsertControlItem(HWND control, int position, const std::wstring& text)
{
  std::lock_guard lock(g_lock);
  auto w = FindLocked(control);
  if (!w || !IsControl(*w))
    return -1;
  std::size_t at = position < 0 ? w->items.size() : std::min<std::size_t>(position, w->items.size());
  w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(at), Item{text});
  return static_cast<int>(at);
}

// Does nothing for a disabled control, as with a real user. BM_CLICK changes the check state and
// notifies the parent itself.
void UserClick(HWND control)
{
  if (IsWindowEnabled(control))
    SendMessageW(control, BM_CLICK, 0, 0);
}

void UserCheck(HWND control, bool checked)
{
  if (!IsWindowEnabled(control))
    return;
  // Unlike BM_CLICK this message tells nobody, so the parent is notified below, once the new state
  // is in place.
  SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  NotifyParent(control, BN_CLICKED);
}

void UserSelect(HWND control, int index)
{
  auto w = Find(control);
  if (!w || !IsWindowEnabled(control))
    return;
  // Combo boxes have their own message and notification code; any other class is treated as a list
  // box.
  const bool combo = Lower(w->className) == L"combobox";
  SendMessageW(control, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  NotifyParent(control, combo ? CBN_SELCHANGE : LBN_SELCHANGE);
}

} // namespace platform

namespace {

// Apart from the window lock, as the key table has nothing to do with window state.
std::mutex g_keyboardLock;
// One table for the whole process, a byte per virtual key, with bit 0x80 set while the key is
// down.
BYTE g_keyboard[256] = {};

}  // namespace

// `state` must have room for 256 bytes, which are copied in one locked step.
BOOL GetKeyboardState(BYTE* state)
{
  if (!state)
    return FALSE;
  std::lock_guard lock(g_keyboardLock);
  std::memcpy(state, g_keyboard, sizeof g_keyboard);
  return TRUE;
}

// Reads 256 bytes from `state` and replaces the table that GetKeyState consults.
BOOL SetKeyboardState(const BYTE* state)
{
  if (!state)
    return FALSE;
  std::lock_guard lock(g_keyboardLock);
  std::memcpy(g_keyboard, state, sizeof g_keyboard);
  return TRUE;
}

SHORT GetKeyState(int virtualKey)
{
  if (virtualKey < 0 || virtualKey > 255)
    return 0;
  std::lock_guard lock(g_keyboardLock);
  // A key that is down gives 0x8000, which is negative as a SHORT, so callers can test for a
  // result below 0.
  return (g_keyboard[virtualKey] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}
