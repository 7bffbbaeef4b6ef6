// Fonts, menus and their tracking, tooltips, a send that gives up, and the
// watcher of progress bars.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/gdi.h"

namespace {

// The buffer holds 63 characters and the terminator. The position must name an existing item,
// since the call's result is not looked at.
std::wstring MenuText(HMENU menu, int position)
{
  wchar_t buffer[64];
  GetMenuStringW(menu, static_cast<UINT>(position), buffer, 64, MF_BYPOSITION);
  return buffer;
}

TEST(Gdi, AFontKeepsItsLogicalFontUntilDeleted)
{
  // Zeroed as a whole, so the unused characters behind the face name compare equal in the memcmp
  // below.
  LOGFONTW in{};
  in.lfHeight = -11;
  in.lfWeight = FW_BOLD;
  std::wcscpy(in.lfFaceName, L"MS Shell Dlg");
  HFONT font = CreateFontIndirectW(&in);
  ASSERT_NE(nullptr, font);
  LOGFONTW out{};
  // The return value is the number of bytes copied, here the full structure.
  EXPECT_EQ(static_cast<int>(sizeof out), GetObjectW(font, sizeof out, &out));
  EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
  EXPECT_EQ(0, GetObjectW(font, 4, &out));  // too small a buffer
  // A window keeps the font it is given.
  HWND window = CreateWindowExW(0, WC_STATIC, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  EXPECT_EQ(font, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
  DestroyWindow(window);
  // The window only borrowed the font: destroying the window left it alive, and deleting it is
  // still the creator's job.
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_EQ(0, GetObjectW(font, sizeof out, &out));
  EXPECT_FALSE(DeleteObject(font));
}

TEST(Gdi, MenusRemoveByPositionOrCommandAndDeleteTheirSubmenus)
{
  HMENU bar = CreateMenu();
  HMENU sub = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(sub, MF_STRING, 11, L"Show"));
  ASSERT_TRUE(AppendMenuW(sub, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuW(sub, MF_STRING, 12, L"Delete"));
  // With MF_POPUP the id argument carries the submenu's handle instead of a command id.
  ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Entity"));
  EXPECT_EQ(sub, GetSubMenu(bar, 0));
  EXPECT_EQ(nullptr, GetSubMenu(bar, 1));
  // An item that opens a submenu has no command id, which is reported as -1, or 0xFFFFFFFF
  // unsigned.
  EXPECT_EQ(0xFFFFFFFFu, GetMenuItemID(bar, 0));
  EXPECT_EQ(3, GetMenuItemCount(sub));
  EXPECT_EQ(12u, GetMenuItemID(sub, 2));
  EXPECT_EQ(L"Delete", MenuText(sub, 2));
  wchar_t buffer[8];
  EXPECT_EQ(4, GetMenuStringW(sub, 11, buffer, 8, MF_BYCOMMAND));
  // The size counts the terminator, so 4 leaves room for three characters of "Delete".
  EXPECT_EQ(3, GetMenuStringW(sub, 12, buffer, 4, MF_BYCOMMAND));  // cut to the buffer
  EXPECT_STREQ(L"Del", buffer);
  // Removing the separator by position, then Show by command.
  EXPECT_TRUE(RemoveMenu(sub, 1, MF_BYPOSITION));
  EXPECT_TRUE(RemoveMenu(sub, 11, MF_BYCOMMAND));
  // One item is left at this point, so position 5 does not exist.
  EXPECT_FALSE(RemoveMenu(sub, 5, MF_BYPOSITION));
  EXPECT_EQ(1, GetMenuItemCount(sub));
  // Deleting the submenu's item destroys the submenu.
  EXPECT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));
  // A count of -1 means the handle is no longer a menu; an empty menu would give 0.
  EXPECT_EQ(-1, GetMenuItemCount(sub));
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(DestroyMenu(bar));
  EXPECT_EQ(nullptr, LoadMenuW(nullptr, MAKEINTRESOURCEW(110)));
}

TEST(Gdi, ATrackedMenuPostsTheChosenCommandOrReturnsIt)
{
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 40012, L"Show");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 40008, L"Clear List");
  platform::PopupMenuRequest seen{};
  UINT answer = 40008;
  // The handler stands in for the user: it receives the menu as it would be shown and returns the
  // chosen command. It refers to locals of this test, so the previous handler must be put back
  // before the test ends.
  auto previous = platform::SetPopupMenuHandler([&](const platform::PopupMenuRequest& r) {
    seen = r;
    return answer;
  });
  HWND owner = CreateWindowExW(0, WC_STATIC, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(40008, TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 5, 7, 0, owner, nullptr));
  ASSERT_EQ(3u, seen.items.size());
  EXPECT_EQ((std::pair<UINT, std::wstring>{40012, L"Show"}), seen.items[0]);
  // The separator is listed too, with id 0, so the indexes in items match the menu positions.
  EXPECT_EQ(0u, seen.items[1].first);
  EXPECT_EQ(5, seen.x);
  EXPECT_EQ(owner, seen.owner);
  // Without TPM_RETURNCMD the command is posted to the owner.
  EXPECT_TRUE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 0, 0, 0, owner, nullptr));
  MSG posted{};
  // The command was queued and not sent, so it has to be fetched from the queue here; its id is in
  // the low word of wParam.
  ASSERT_TRUE(PeekMessageW(&posted, owner, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_COMMAND, posted.message);
  EXPECT_EQ(40008u, LOWORD(posted.wParam));
  // A command the menu lacks is no choice.
  answer = 777;
  EXPECT_EQ(0, TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr));
  // Without TPM_RETURNCMD the result reports success, not the choice, so it is true even though
  // nothing was chosen. Just the empty queue below shows that no command went out.
  EXPECT_TRUE(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr));
  EXPECT_FALSE(PeekMessageW(&posted, owner, 0, 0, PM_REMOVE));
  platform::SetPopupMenuHandler(previous);
  DestroyWindow(owner);
  DestroyMenu(menu);
}

TEST(Gdi, ATooltipShowsItsToolsTextOverTheTool)
{
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&controls));
  HWND list = CreateWindowExW(0, WC_STATIC, L"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExW(0, WC_STATIC, L"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The list is passed as owner of this popup, which ties the tooltip's life to it; the end of the
  // test relies on that.
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, L"", WS_POPUP, 0, 0, 0, 0, list, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, tip);
  std::wstring text = L"Pick the meshes";
  // TTF_IDISHWND says that the id field holds a window handle, so the tool is the whole list
  // window and the rectangle can stay empty.
  TOOLINFOW tool{sizeof(TOOLINFOW), TTF_IDISHWND, list, reinterpret_cast<UINT_PTR>(list), {}, nullptr, text.data(), 0,
                 nullptr};
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(1, SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0));
  EXPECT_FALSE(IsWindowVisible(tip));
  // The tooltip does not watch the mouse by itself. It learns of mouse messages when they are
  // relayed to it, as a message loop would do; the window in the message decides whether the mouse
  // is over the tool.
  auto relay = [&](HWND over, UINT message) {
    MSG m{over, message, 0, MAKELPARAM(3, 4), 0, {0, 0}};
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  };
  relay(list, WM_MOUSEMOVE);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(text, platform::GetWindowString(tip));
  // A new text shows at once; reading it back.
  std::wstring changed = L"Pick a cloud";
  tool.lpszText = changed.data();
  SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(changed, platform::GetWindowString(tip));
  wchar_t buffer[80] = L"";
  // The window and id pick the tool; the text pointer is the place the answer is written to, with
  // room for the 80 characters named in wParam.
  TOOLINFOW query{sizeof(TOOLINFOW), 0, list, reinterpret_cast<UINT_PTR>(list), {}, nullptr, buffer, 0, nullptr};
  SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&query));
  EXPECT_EQ(changed, buffer);
  // Elsewhere, on a click, or inactive: hidden.
  relay(other, WM_MOUSEMOVE);
  EXPECT_FALSE(IsWindowVisible(tip));
  // Moving back over the list brings the tip up again, so that the click has something to hide.
  relay(list, WM_MOUSEMOVE);
  relay(list, WM_LBUTTONDOWN);
  EXPECT_FALSE(IsWindowVisible(tip));
  SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
  relay(list, WM_MOUSEMOVE);
  EXPECT_FALSE(IsWindowVisible(tip));
  // The tooltip goes with the window it belongs to.
  DestroyWindow(list);
  EXPECT_FALSE(IsWindow(tip));
  DestroyWindow(other);
}

// Sent to a window of another thread: answered when that thread pumps,
// withdrawn when it does not within the time allowed.
TEST(Gdi, ASendWithATimeLimitGivesUpOnAThreadThatDoesNotPump)
{
  // Owned by this thread, so a send from another thread needs this one to pump.
  HWND window = CreateWindowExW(0, WC_STATIC, L"before", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  std::atomic<int> outcome{-1};
  std::thread sender([&] {
    DWORD_PTR result = 0;
    outcome = static_cast<int>(SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"late"),
                                                   SMTO_NORMAL, 20, &result));
  });
  // Joining blocks without handling messages, so the sender's 20 ms run out and it returns 0.
  sender.join();  // this thread does not pump meanwhile
  EXPECT_EQ(0, outcome.load());
  platform::PumpPendingMessages();
  EXPECT_EQ(L"before", platform::GetWindowString(window));  // withdrawn, never delivered

  // Back to -1, because the 0 left from the first send would end the wait below at once.
  outcome = -1;
  std::thread answered([&] {
    DWORD_PTR result = 0;
    outcome = static_cast<int>(SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"now"),
                                                   SMTO_NORMAL, 60000, &result));
  });
  // The pump has to come before the join. Joined first, this thread could not answer and the
  // sender would sit out its whole minute.
  EXPECT_TRUE(platform::PumpUntil([&] { return outcome.load() >= 0; }, std::chrono::minutes(1)));
  answered.join();
  EXPECT_EQ(1, outcome.load());
  EXPECT_EQ(L"now", platform::GetWindowString(window));
  DestroyWindow(window);
}

TEST(Gdi, TheProgressWatcherSeesEveryChangeOfABar)
{
  HWND dialog = CreateWindowExW(0, WC_DIALOG, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 0, 0, 0, 0, dialog, nullptr, nullptr, nullptr);
  std::vector<int> seen;
  // Setting empty handlers is the way to get the current ones. The copy that is changed keeps the
  // other handlers, and the untouched one is put back at the end.
  platform::UiHandlers handlers = platform::SetUiHandlers({});
  platform::UiHandlers previous = handlers;
  handlers.progressChanged = [&](HWND changed) {
    EXPECT_EQ(bar, changed);
    EXPECT_EQ(dialog, GetParent(changed));
    seen.push_back(static_cast<int>(SendMessageW(changed, PBM_GETPOS, 0, 0)));
  };
  platform::SetUiHandlers(handlers);
  // Setting the range already counts as a change and reports position 0. Then 150 fits and is
  // reported as is, and 900 is cut to the upper limit of 200, which gives 0, 150, 200.
  SendMessageW(bar, PBM_SETRANGE32, 0, 200);
  SendMessageW(bar, PBM_SETPOS, 150, 0);
  SendMessageW(bar, PBM_SETPOS, 900, 0);  // clamped before the watcher looks
  SendMessageW(bar, PBM_GETPOS, 0, 0);    // reading changes nothing
  // Put back before seen, bar and dialog go out of scope, as the handler refers to them.
  platform::SetUiHandlers(previous);
  EXPECT_EQ((std::vector<int>{0, 150, 200}), seen);
  DestroyWindow(dialog);
}

} // namespace
