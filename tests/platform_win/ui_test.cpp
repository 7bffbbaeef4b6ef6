#include <gtest/gtest.h>

#include <string>

#include "platform/ui.h"

namespace {

// Restores the handlers a test replaced.
struct ScopedHandlers {
  explicit ScopedHandlers(platform::UiHandlers h) : previous(platform::SetUiHandlers(std::move(h))) {}
  ~ScopedHandlers() { platform::SetUiHandlers(std::move(previous)); }
  platform::UiHandlers previous;
};

TEST(Ui, MessageBoxTakesTheHandlersAnswerOrTheDefaultButton)
{
  struct Case {
    UINT type;
    int expected;
  };
  // Without a handler: the default button of each type.
  const Case defaults[] = {{MB_OK, IDOK},
                           {MB_YESNO | MB_ICONQUESTION, IDYES},
                           {MB_YESNO | MB_DEFBUTTON2, IDNO},
                           {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                           {MB_OKCANCEL | MB_DEFBUTTON3, IDOK}};  // no third button: the first
  for (const Case& c : defaults)
    EXPECT_EQ(MessageBoxW(nullptr, L"question", L"Ombrix", c.type), c.expected) << c.type;

  platform::MessageBoxRequest seen{};
  ScopedHandlers scope({.messageBox = [&](const platform::MessageBoxRequest& r) {
    seen = r;
    return r.text == L"delete?" ? IDNO : 0;
  }});
  EXPECT_EQ(MessageBoxW(nullptr, L"delete?", L"Ombrix", MB_YESNO), IDNO);
  EXPECT_EQ(seen.caption, L"Ombrix");
  EXPECT_EQ(seen.type, MB_YESNO);
  // A handler answering 0 leaves the default.
  EXPECT_EQ(MessageBoxW(nullptr, L"other", nullptr, MB_RETRYCANCEL), IDRETRY);
}

TEST(Ui, CursorsAreIdentifiedAndReadBack)
{
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  auto module = reinterpret_cast<HINSTANCE>(0x1234);
  HCURSOR own = LoadCursorW(module, MAKEINTRESOURCEW(103));
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(LoadCursorW(module, MAKEINTRESOURCEW(103)), own);
  EXPECT_NE(own, wait);
  HCURSOR before = SetCursor(own);
  EXPECT_EQ(GetCursor(), own);
  auto id = platform::DescribeCursor(GetCursor());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->module, module);
  EXPECT_EQ(id->id, 103u);
  EXPECT_EQ(SetCursor(before), own);
  EXPECT_EQ(LoadCursorW(nullptr, L"named"), nullptr);
}

TEST(Ui, FileAndFolderChoosersGoThroughTheHandlers)
{
  wchar_t file[16] = L"";
  wchar_t title[8] = L"";
  OPENFILENAMEW ofn{};
  ofn.lpstrFilter = L"Curves (*.ibl)\0*.ibl\0All\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 16;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = 8;
  // No handler: cancelled.
  EXPECT_FALSE(GetOpenFileNameW(&ofn));

  std::wstring filter;
  std::wstring answer = L"C:\\d\\curve.ibl";
  ScopedHandlers scope({.chooseFile = [&](const platform::FileDialogRequest& r) -> std::optional<std::wstring> {
                          filter = r.filter;
                          return answer;
                        },
                        .chooseFolder = [](const platform::FolderRequest&) -> std::optional<std::wstring> {
                          return L"/data/textures";
                        }});
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(filter, L"Curves (*.ibl)|*.ibl|All|*.*|");
  EXPECT_STREQ(file, L"C:\\d\\curve.ibl");
  EXPECT_STREQ(title, L"curve.i");  // cut to the buffer
  EXPECT_EQ(ofn.nFileOffset, 5);
  EXPECT_EQ(ofn.nFileExtension, 11);
  // A path longer than the buffer is refused, not cut.
  answer = L"/a/very/long/path/name.ibl";
  EXPECT_FALSE(GetOpenFileNameW(&ofn));

  wchar_t name[MAX_PATH];
  BROWSEINFOW info{};
  info.pszDisplayName = name;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  ASSERT_NE(item, nullptr);
  wchar_t path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(item, path));
  EXPECT_STREQ(path, L"/data/textures");
  EXPECT_STREQ(name, L"textures");
  ILFree(item);
}

} // namespace

namespace {

TEST(Ui, ShellOpenGoesToTheHandlerAndReportsItsAnswer)
{
  // No handler: nothing is started, and the call says so.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"/tmp/report.html", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  platform::ShellRequest seen{};
  ScopedHandlers scope({.shellExecute = [&](const platform::ShellRequest& r) -> INT_PTR {
    seen = r;
    return 42;
  }});
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, L"report.txt", nullptr, nullptr, 1)), 42);
  EXPECT_EQ(seen.verb, L"open");
  EXPECT_EQ(seen.file, L"report.txt");
  EXPECT_EQ(seen.show, 1);
}

} // namespace

namespace {

TEST(Ui, PopupMenusLoadAndLetTheUserPickEnabledCommands)
{
  const auto module = reinterpret_cast<HINSTANCE>(0x5678);
  platform::RegisterMenuTemplate(module, 110,
                                 {{MF_POPUP, 0, L"list", {{MF_STRING, 40008, L"Delete", {}},
                                                          {MF_SEPARATOR, 0, L"", {}},
                                                          {MF_STRING, 40009, L"Show", {}},
                                                          {MF_STRING, 40012, L"Hide", {}}}}});
  EXPECT_EQ(LoadMenuW(module, MAKEINTRESOURCEW(111)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  HMENU bar = LoadMenuW(module, MAKEINTRESOURCEW(110));
  ASSERT_NE(bar, nullptr);
  HMENU popup = GetSubMenu(bar, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 4);
  EXPECT_EQ(GetMenuItemID(popup, 2), 40009u);
  EXPECT_EQ(EnableMenuItem(bar, 40012, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);  // found in the submenu
  EXPECT_EQ(GetMenuState(popup, 40012, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(bar, 12345, MF_GRAYED), static_cast<UINT>(-1));

  // No handler: dismissed.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 20, 0, nullptr, nullptr), 0);

  UINT pick = 40009;
  platform::MenuRequest seen{};
  ScopedHandlers scope({.chooseMenuItem = [&](const platform::MenuRequest& r) {
    seen = r;
    return pick;
  }});
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 20, 0, nullptr, nullptr), 40009);
  EXPECT_EQ(seen.x, 10);
  ASSERT_EQ(seen.items.size(), 4u);
  EXPECT_EQ(seen.items[0].text, L"Delete");
  pick = 40012;  // grayed: cannot be picked
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);

  // Without TPM_RETURNCMD the command is posted to the owner.
  static std::vector<WPARAM> commands;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_COMMAND)
      commands.push_back(w);
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"MenuOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, L"MenuOwner", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  pick = 40008;
  EXPECT_TRUE(TrackPopupMenu(popup, TPM_LEFTALIGN, 0, 0, 0, owner, nullptr));
  EXPECT_TRUE(commands.empty());
  platform::PumpPendingMessages();
  EXPECT_EQ(commands, std::vector<WPARAM>{40008});
  DestroyWindow(owner);

  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(GetMenuItemCount(popup), -1);  // destroyed with its parent
  EXPECT_FALSE(DestroyMenu(bar));
}

} // namespace
