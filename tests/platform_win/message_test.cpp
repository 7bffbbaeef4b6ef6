/*
 * Exercises windows, message queues, timers, subclassing, controls, window classes and the
 * keyboard state. Most tests share a fixture that makes a frame window and children whose
 * procedure records what reaches them in a log owned by the fixture. Posted messages and timers
 * arrive when the owning thread pumps, so the tests pump explicitly and then compare the log,
 * while a send on the same thread returns its result directly. The global log pointer must be set
 * before the windows are made and cleared before the fixture goes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "platform/thread.h"

using namespace std::chrono_literals;

namespace {

// The message after this one, WM_TEST + 1, is used as well: it is answered with a computed result
// and not logged.
constexpr UINT WM_TEST = WM_APP + 1;

// What the test window's procedure saw.
struct Log {
  // Grows in step with threads, so the same index in both describes one message.
  std::vector<std::pair<UINT, WPARAM>> messages;
  std::vector<std::thread::id> threads;
  std::vector<std::wstring> events;
};
// A window procedure has no argument for user data, so it finds the log here. Null means that
// nothing is recorded.
Log* g_log = nullptr;

// Records the messages the tests look for and passes them on to the default handling. WM_TEST + 1
// is answered with wParam * 2 + lParam instead, so 5 and 1 give 11.
LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (g_log) {
    if (message == WM_TEST || message == WM_TIMER || message == WM_COMMAND) {
      g_log->messages.emplace_back(message, wParam);
      g_log->threads.push_back(std::this_thread::get_id());
    }
    // The control id is read while the window is still being torn down; once it is gone, the
    // handle no longer leads to an id.
    if (message == WM_DESTROY)
      g_log->events.push_back(L"destroy " + std::to_wstring(GetDlgCtrlID(hwnd)));
    if (message == WM_NCDESTROY)
      g_log->events.push_back(L"ncdestroy " + std::to_wstring(GetDlgCtrlID(hwnd)));
  }
  if (message == WM_TEST + 1)
    return static_cast<LRESULT>(wParam * 2 + lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Classes are registered for the whole process and a second registration of the same name
    // fails, so this runs once and its result is checked in each test.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = TestProc;
      wc.lpszClassName = L"TestWindow";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    g_log = &log;
    frame = platform::CreateFrameWindow(L"frame");
    ASSERT_NE(frame, nullptr);
  }
  void TearDown() override
  {
    // A test may have destroyed the frame already. Otherwise its children go with it.
    if (IsWindow(frame))
      DestroyWindow(frame);
    // Drains what is still queued so that the next test starts with an empty queue, while the log
    // still exists to take the entries.
    platform::PumpPendingMessages();
    g_log = nullptr;
  }
  HWND Child(int id, HWND parent = nullptr)
  {
    // For a child window the menu argument carries the control id. Without a parent given, the
    // child goes under the frame.
    return CreateWindowExW(0, L"TestWindow", L"", WS_CHILD, 0, 0, 0, 0, parent ? parent : frame,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  Log log;
  HWND frame = nullptr;
};

// Lives on the test's stack and is read by the worker, so the test must wait for the worker before
// it returns.
struct PostJob {
  HWND target;
  int count;
};

// Numbers the messages from 0 in wParam so that the receiver can check their order. A refused post
// ends the thread with exit code 1.
DWORD PostFromWorker(LPVOID parameter)
{
  auto* job = static_cast<PostJob*>(parameter);
  for (int i = 0; i < job->count; ++i)
    if (!PostMessageW(job->target, WM_TEST, static_cast<WPARAM>(i), 0))
      return 1;
  return 0;
}

TEST_F(Messages, CrossThreadPostsArriveInOrderOnTheOwnerThread)
{
  HWND window = Child(60000);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetDlgItem(frame, 60000), window);
  EXPECT_EQ(GetParent(window), frame);

  PostJob job{window, 2000};
  HANDLE worker = CreateThread(nullptr, 0, PostFromWorker, &job, 0, nullptr);
  // Nothing is delivered until this thread pumps.
  WaitForSingleObject(worker, INFINITE);
  EXPECT_TRUE(log.messages.empty());
  // Starts at a value the worker does not return, so a failed query cannot pass for success.
  DWORD code = 99;
  GetExitCodeThread(worker, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(worker);

  // An assertion and not an expectation, because the loop below indexes 2000 entries.
  ASSERT_TRUE(platform::PumpUntil([&] { return log.messages.size() >= 2000; }, 5s));
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(log.messages[i], std::make_pair(WM_TEST, static_cast<WPARAM>(i)));
    ASSERT_EQ(log.threads[i], std::this_thread::get_id());
  }
}

TEST_F(Messages, PumpDeliversOnlyWhatWasQueuedAtTheCall)
{
  // A handler that posts again: the new message waits for the next pump.
  static HWND s_window;
  // It captures nothing, so it can become a plain function pointer, which the + below forces. That
  // is why the window handle it needs is static.
  auto proc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_TEST && wParam == 0)
      PostMessageW(s_window, WM_TEST, 1, 0);
    return TestProc(hwnd, message, wParam, lParam);
  };
  s_window = Child(1);
  SetWindowLongPtrW(s_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+proc));
  PostMessageW(s_window, WM_TEST, 0, 0);
  // Message 0 is handled and posts message 1 during this call, yet the count is 1: the new message
  // has to wait, so a handler that keeps posting cannot trap the pump.
  EXPECT_EQ(platform::PumpPendingMessages(), 1);
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(platform::PumpPendingMessages(), 1);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1].second, 1u);
}

struct SendJob {
  HWND target;
  LRESULT result = 0;
};

// The result is stored in the job and read by the test after the thread has ended. With 20 and 3
// the procedure gives 20 * 2 + 3 = 43.
DWORD SendFromWorker(LPVOID parameter)
{
  auto* job = static_cast<SendJob*>(parameter);
  job->result = SendMessageW(job->target, WM_TEST + 1, 20, 3);
  return 0;
}

TEST_F(Messages, SendMessageReturnsTheProcedureResultOnTheOwnerThread)
{
  HWND window = Child(2);
  // Same thread, so the procedure is called directly and no pump is needed.
  EXPECT_EQ(SendMessageW(window, WM_TEST + 1, 5, 1), 11);

  SendJob job{window};
  // An endless wait on the worker here would deadlock, since its send needs this thread to pump.
  // The condition below therefore just polls the handle with a wait of 0.
  HANDLE worker = CreateThread(nullptr, 0, SendFromWorker, &job, 0, nullptr);
  // The worker blocks until this thread pumps and runs the procedure.
  ASSERT_TRUE(platform::PumpUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }, 5s));
  EXPECT_EQ(job.result, 43);
  CloseHandle(worker);
}

TEST_F(Messages, TimersFireThroughThePumpUntilKilled)
{
  HWND window = Child(3);
  // Taken before the timer is set, so the measured time is never shorter than the timer's age.
  // Under 20 ms it cannot have been due.
  const auto set = std::chrono::steady_clock::now();
  ASSERT_EQ(SetTimer(window, 7, 20, nullptr), 7u);
  // Not before the pump runs and not before the time is up (a loaded
  // machine may let the time pass before the pump; then nothing is owed).
  platform::PumpPendingMessages();
  if (std::chrono::steady_clock::now() - set < 20ms) {
    EXPECT_TRUE(log.messages.empty());
  }
  // Three ticks from one SetTimer show that it repeats.
  ASSERT_TRUE(platform::PumpUntil([&] { return log.messages.size() >= 3; }, 5s));
  for (auto& m : log.messages)
    EXPECT_EQ(m, std::make_pair(WM_TIMER, WPARAM{7}));
  EXPECT_TRUE(KillTimer(window, 7));
  EXPECT_FALSE(KillTimer(window, 7));
  size_t seen = log.messages.size();
  // The condition is never met, so this pumps for the full 60 ms, three periods of the killed
  // timer.
  platform::PumpUntil([] { return false; }, 60ms);
  EXPECT_EQ(log.messages.size(), seen);

  // A thread timer with its own procedure.
  static int s_ticks = 0;
  // Without a window the requested id is ignored and a new one is returned, which KillTimer needs.
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++s_ticks; });
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(platform::PumpUntil([] { return s_ticks >= 2; }, 5s));
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Messages, DestroyedWindowsTakeNoMoreMessages)
{
  HWND parent = Child(10);
  HWND child = Child(11, parent);
  // Left in the queue on purpose, so that the destruction finds a waiting message as well as a
  // running timer.
  ASSERT_TRUE(PostMessageW(parent, WM_TEST, 1, 0));
  SetTimer(parent, 1, 10, nullptr);
  ASSERT_TRUE(DestroyWindow(parent));
  // WM_DESTROY goes to the parent first and then to the child, while WM_NCDESTROY comes to the
  // child first. A parent can thus still reach its children in WM_DESTROY.
  EXPECT_EQ(log.events, (std::vector<std::wstring>{L"destroy 10", L"destroy 11", L"ncdestroy 11", L"ncdestroy 10"}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(GetDlgItem(frame, 10), nullptr);

  SetLastError(0);
  EXPECT_FALSE(PostMessageW(parent, WM_TEST, 2, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // A live window would have answered 1 * 2 + 1 = 3.
  EXPECT_EQ(SendMessageW(parent, WM_TEST + 1, 1, 1), 0);
  // The message queued before the destruction, and the timer, are gone.
  platform::PumpUntil([] { return false; }, 40ms);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_FALSE(DestroyWindow(parent));
}

// Calls the rest of the chain first and then adds its reference data, so the result tells where in
// the chain it ran.
LRESULT Outer(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR refData)
{
  if (message == WM_TEST + 1)
    return DefSubclassProc(hwnd, message, wParam, lParam) + static_cast<LRESULT>(refData);
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Multiplies where Outer adds. The two do not commute, so a wrong order would give a different
// number.
LRESULT Inner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
  if (message == WM_TEST + 1)
    return DefSubclassProc(hwnd, message, wParam, lParam) * 10;
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

TEST_F(Messages, SubclassesRunNewestFirstAndPassOn)
{
  HWND window = Child(4);
  ASSERT_TRUE(SetWindowSubclass(window, Inner, 0, 0));
  ASSERT_TRUE(SetWindowSubclass(window, Outer, 0, 5));
  // Outer(Inner(base)): (2*2+1)*10+5.
  EXPECT_EQ(SendMessageW(window, WM_TEST + 1, 2, 1), 55);
  EXPECT_TRUE(RemoveWindowSubclass(window, Inner, 0));
  // With Inner taken out from under Outer the chain still holds: 2 * 2 + 1 = 5 from the window,
  // plus 5.
  EXPECT_EQ(SendMessageW(window, WM_TEST + 1, 2, 1), 10);
  EXPECT_FALSE(RemoveWindowSubclass(window, Inner, 0));
}

TEST_F(Messages, ControlsKeepStateAndNotifyTheirParent)
{
  HWND dialog = Child(20);
  // The controls are children of the dialog, a logging test window, so their notifications end up
  // in the log.
  auto control = [&](LPCWSTR cls, int id, DWORD style) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  };
  HWND combo = control(WC_COMBOBOX, 40013, 0);
  HWND radio1 = control(WC_BUTTON, 1036, BS_AUTORADIOBUTTON);
  HWND radio2 = control(WC_BUTTON, 1042, BS_AUTORADIOBUTTON);
  HWND bar = control(PROGRESS_CLASSW, 1006, 0);

  for (const wchar_t* unit : {L"mm", L"cm", L"m"})
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(unit));
  EXPECT_EQ(platform::GetControlItems(combo), (std::vector<std::wstring>{L"mm", L"cm", L"m"}));
  // Adding items selects none of them.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  platform::UserSelect(combo, 2);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);

  // A change made by the program sends no notification, so this one is missing from the expected
  // list below.
  CheckRadioButton(dialog, 1036, 1042, 1036);
  // An automatic radio button that is clicked clears the others of its group, here 1036.
  platform::UserClick(radio2);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1036), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1042), BST_CHECKED);

  // A disabled control ignores the user.
  EnableWindow(radio1, FALSE);
  platform::UserClick(radio1);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1036), BST_UNCHECKED);
  EnableWindow(radio1, TRUE);

  // The parent heard each change, with the control id and notification code.
  const std::vector<std::pair<UINT, WPARAM>> expected{{WM_COMMAND, MAKEWPARAM(40013, CBN_SELCHANGE)},
                                                      {WM_COMMAND, MAKEWPARAM(1042, BN_CLICKED)}};
  // Exactly two entries: the selection in the combo and the click on the second button. The click
  // on the disabled button left none.
  EXPECT_EQ(log.messages, expected);

  // The range is packed into lParam, lower limit in the low word. Position 150 is then held at the
  // upper limit of 100.
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(bar, PBM_SETPOS, 150, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 100);

  ShowWindow(dialog, SW_HIDE);
  // The combo has its own visible style still, but a window counts as visible only if its parents
  // are too.
  EXPECT_FALSE(IsWindowVisible(combo));
}

// Answers differently from AnswerTwo, so the reply tells which procedure a class was registered
// with.
LRESULT AnswerOne(HWND hwnd, UINT message, WPARAM w, LPARAM l)
{
  return message == WM_TEST ? 1 : DefWindowProcW(hwnd, message, w, l);
}

LRESULT AnswerTwo(HWND hwnd, UINT message, WPARAM w, LPARAM l)
{
  return message == WM_TEST ? 2 : DefWindowProcW(hwnd, message, w, l);
}

// A library registers its class, unregisters it before it goes, and a
// later registration under the same name brings its own procedure.
TEST(WindowClasses, UnregisteredClassesMakeNoWindowsAndCanComeBackWithANewProcedure)
{
  auto make = [](WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = L"ReloadedClass";
    return RegisterClassW(&wc) != 0;
  };
  // Spelled in lower case on purpose: class names are compared without regard to case.
  auto create = [] { return CreateWindowExW(0, L"reloadedclass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); };
  ASSERT_TRUE(make(AnswerOne));
  HWND first = create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SendMessageW(first, WM_TEST, 0, 0), 1);
  // Refused while a window of the class exists; the same call works once it is destroyed.
  EXPECT_FALSE(UnregisterClassW(L"ReloadedClass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(first);
  EXPECT_TRUE(UnregisterClassW(L"RELOADEDCLASS", nullptr));
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_FALSE(UnregisterClassW(L"ReloadedClass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

  // Works because the name is free again. The answer 2 below shows that nothing of the first
  // registration was kept.
  ASSERT_TRUE(make(AnswerTwo));
  HWND second = create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(SendMessageW(second, WM_TEST, 0, 0), 2);
  DestroyWindow(second);
  EXPECT_TRUE(UnregisterClassW(L"ReloadedClass", nullptr));

  // The built-in classes stay.
  for (const wchar_t* builtIn : {WC_BUTTON, WC_DIALOG, L"NoSuchClass"}) {
    EXPECT_FALSE(UnregisterClassW(builtIn, nullptr)) << builtIn;
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  }
}

TEST(Keyboard, KeyStateFollowsTheKeyboardState)
{
  // The state outlives this test, so it is saved here and put back at the end.
  BYTE saved[256];
  ASSERT_TRUE(GetKeyboardState(saved));
  BYTE state[256] = {};
  // The high bit of a byte means down and the low bit toggled. GetKeyState moves the down bit to
  // the top of a signed 16-bit value, so a held key reads as negative.
  state[VK_CONTROL] = 0x80;
  state[int('Z')] = 0x01;  // toggled, not down
  ASSERT_TRUE(SetKeyboardState(state));
  EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0x8000);
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  EXPECT_FALSE(GetKeyState('Z') & 0x8000);
  EXPECT_EQ(0, GetKeyState(VK_SHIFT));
  // Key codes run from 0 to 255; those outside read as not pressed.
  EXPECT_EQ(0, GetKeyState(-1));
  EXPECT_EQ(0, GetKeyState(256));
  EXPECT_FALSE(GetKeyboardState(nullptr));
  EXPECT_FALSE(SetKeyboardState(nullptr));
  BYTE read[256];
  ASSERT_TRUE(GetKeyboardState(read));
  EXPECT_EQ(0x80, read[VK_CONTROL]);
  SetKeyboardState(saved);
}

} // namespace
