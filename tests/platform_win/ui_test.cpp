/*
 * Checks message boxes, cursors and the folder chooser of platform/ui.h. Message boxes and the
 * chooser ask the installed UiHandlers and fall back to a default when there is none; both of
 * their tests check the fallback first, then install a handler for the rest of the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui.h"

namespace {

// Restores the handlers a test replaced.
struct ScopedHandlers {
  // SetUiHandlers hands back the set it replaces, which the destructor reinstalls.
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
    // Copied, since the request is only a reference inside the call and is checked later.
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
  // SetCursor returns the cursor it replaces, so the test can put the old one back and see own
  // returned.
  HCURSOR before = SetCursor(own);
  EXPECT_EQ(GetCursor(), own);
  EXPECT_EQ(SetCursor(before), own);
  EXPECT_EQ(LoadCursorW(nullptr, L"named"), nullptr);
}

TEST(Ui, FolderChooserGoesThroughTheHandler)
{
  wchar_t name[MAX_PATH];
  BROWSEINFOW info{};
  info.pszDisplayName = name;
  // No handler: cancelled.
  EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);

  ScopedHandlers scope({.chooseFolder = [](const platform::FolderRequest&) -> std::optional<std::wstring> {
    return L"/data/textures";
  }});
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  ASSERT_NE(item, nullptr);
  wchar_t path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(item, path));
  EXPECT_STREQ(path, L"/data/textures");
  // The display name is only the last part of the chosen path, written to the buffer given in
  // pszDisplayName.
  EXPECT_STREQ(name, L"textures");
  // The caller owns the returned item list.
  ILFree(item);
}

} // namespace
