/*
 * Checks the window, dialog and chooser classes of platform/mfc.h with no user present. The window
 * test posts messages from its own thread and from a worker, pumps them and looks at what the
 * message map delivered. The modal dialog and chooser tests install callbacks that stand in for
 * the user: DoModal calls them, and what they return decides how the dialog ends. Installed
 * callbacks are shared state, which ScopedHandlers puts back at the end of its scope; g_cancel is
 * shared too, so its test resets it first.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/mfc.h"

using namespace std::chrono_literals;

namespace {

constexpr UINT WM_GOTO_STEP = 0x5220;
constexpr UINT WM_WORKER_DONE = 0x5224;

// A hidden child window with a message map, as the page manager is.
class PageManager : public CWnd {
 public:
  std::vector<std::pair<WPARAM, LPARAM>> steps;
  std::vector<WPARAM> done;
  std::vector<std::thread::id> threads;
  // Not owned. PostNcDestroy writes through it, so the flag has to outlive the window; null means
  // nobody is told.
  bool* gone = nullptr;

 protected:
  LRESULT OnGotoStep(WPARAM close, LPARAM open)
  {
    steps.emplace_back(close, open);
    threads.push_back(std::this_thread::get_id());
    return 0;
  }
  LRESULT OnWorkerDone(WPARAM kind, LPARAM)
  {
    done.push_back(kind);
    return 0;
  }
  // MFC calls this last, once the window is gone and m_hWnd is cleared. The test keeps its manager
  // on the stack, so the override must not delete the object.
  void PostNcDestroy() override
  {
    if (gone)
      *gone = true;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PageManager, CWnd)
  ON_MESSAGE(WM_GOTO_STEP, &PageManager::OnGotoStep)
  ON_MESSAGE(WM_WORKER_DONE, &PageManager::OnWorkerDone)
END_MESSAGE_MAP()

struct Worker {
  HWND target;
};

DWORD WorkerProc(LPVOID parameter)
{
  auto* w = static_cast<Worker*>(parameter);
  // Leaves the test time to queue its own WM_GOTO_STEP first; the pump stops at the worker's
  // message and steps is checked straight after.
  Sleep(20);
  // The exit code carries the result of the post: 7 when it was queued, 8 when it failed.
  return ::PostMessageW(w->target, WM_WORKER_DONE, 1, 0) ? 7 : 8;
}

TEST(FrameworkWindow, MessageMapReceivesPostsFromAnyThread)
{
  HWND frame = platform::CreateFrameWindow(L"Kestora");
  bool gone = false;
  {
    PageManager manager;
    manager.gone = &gone;
    RECT empty{0, 0, 0, 0};
    ASSERT_TRUE(manager.Create(nullptr, L"", WS_CHILD, empty, CWnd::FromHandle(frame), 60000));
    EXPECT_EQ(::GetDlgItem(frame, 60000), manager.m_hWnd);
    EXPECT_EQ(CWnd::FromHandle(manager.m_hWnd), &manager);
    EXPECT_FALSE(manager.IsWindowVisible());

    // A worker started suspended, as the importer starts it.
    Worker job{manager.m_hWnd};
    // Suspended, the thread cannot finish before its exit code is read, so STILL_ACTIVE is certain
    // at that point.
    HANDLE thread = CreateThread(nullptr, 0, WorkerProc, &job, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    ResumeThread(thread);

    manager.PostMessage(WM_GOTO_STEP, 100, static_cast<LPARAM>(-1));
    ASSERT_TRUE(platform::PumpUntil([&] { return !manager.done.empty(); }, 5s));
    EXPECT_EQ(manager.steps, (std::vector<std::pair<WPARAM, LPARAM>>{{100, -1}}));
    EXPECT_EQ(manager.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(manager.done, std::vector<WPARAM>{1});
    WaitForSingleObject(thread, INFINITE);
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);

    // Messages still queued when the window goes are dropped.
    HWND hwnd = manager.m_hWnd;
    // DestroyWindow discards this post before it is dispatched, so steps keeps only the entry
    // (100, -1).
    manager.PostMessage(WM_GOTO_STEP, 1, 2);
    EXPECT_TRUE(manager.DestroyWindow());
    EXPECT_TRUE(gone);
    EXPECT_EQ(manager.m_hWnd, nullptr);
    EXPECT_FALSE(::PostMessageW(hwnd, WM_GOTO_STEP, 3, 4));
    platform::PumpPendingMessages();
    EXPECT_EQ(manager.steps.size(), 1u);
  }
  EXPECT_EQ(AfxGetMainWnd()->m_hWnd, frame);
  ::DestroyWindow(frame);
}

// The import options dialog's shape: a combo, two radios, a check box and an edit.
class OptionsDialog : public CDialog {
 public:
  OptionsDialog() : CDialog(583) {}
  // Index into the list OnInitDialog fills: 0 is mm, 2 is m, 4 is foot.
  int unit = 2;
  int target = 1;
  int merge = 0;
  std::wstring folder;
  int cancels = 0;

 protected:
  // The base call already runs DoDataExchange, while the combo still has no items to select. The
  // index is therefore set again once the five names are in.
  BOOL OnInitDialog() override
  {
    CDialog::OnInitDialog();
    auto* units = static_cast<CComboBox*>(GetDlgItem(40013));
    for (const wchar_t* name : {L"mm", L"cm", L"m", L"inch", L"foot"})
      units->AddString(name);
    units->SetCurSel(unit);
    CheckRadioButton(1036, 1042, target ? 1036 : 1042);
    CheckDlgButton(40014, BST_UNCHECKED);
    return TRUE;
  }
  // Runs in both directions: members to controls when the dialog opens, controls to members on OK.
  // target and merge are not exchanged here; the click handlers set them.
  void DoDataExchange(CDataExchange* dx) override
  {
    DDX_CBIndex(dx, 40013, unit);
    DDX_Text(dx, 1706, folder);
  }
  void OnRadio1042() { target = 0; }
  // An auto check box flips its state before it reports the click, so this reads the new state.
  void OnCheckMerge() { merge = IsDlgButtonChecked(40014) == BST_CHECKED ? 1 : 0; }
  // Cancelling copies no control back, so the 0 stored in unit is what the caller sees. The base
  // call is what closes the dialog.
  void OnCancel() override
  {
    ++cancels;
    unit = 0;
    CDialog::OnCancel();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(OptionsDialog, CDialog)
  ON_BN_CLICKED(1042, &OptionsDialog::OnRadio1042)
  ON_BN_CLICKED(40014, &OptionsDialog::OnCheckMerge)
END_MESSAGE_MAP()

struct ScopedHandlers {
  // SetUiHandlers returns the set it replaces; keeping it lets scopes nest and unwind in reverse
  // order.
  explicit ScopedHandlers(platform::UiHandlers h) : previous(platform::SetUiHandlers(std::move(h))) {}
  ~ScopedHandlers() { platform::SetUiHandlers(std::move(previous)); }
  platform::UiHandlers previous;
};

TEST(FrameworkDialog, UserDrivesTheControlsAndEndsWithOk)
{
  platform::RegisterDialogTemplate(583, {{40013, WC_COMBOBOX, 0, L""},
                                         {1036, WC_BUTTON, BS_AUTORADIOBUTTON, L"new part"},
                                         {1042, WC_BUTTON, BS_AUTORADIOBUTTON, L"active part"},
                                         {40014, WC_BUTTON, BS_AUTOCHECKBOX, L"merge"},
                                         {1706, WC_EDIT, 0, L""}});
  std::vector<std::wstring> itemsSeen;
  // Called while the dialog is open and already initialised, hence index 2 and radio 1036. The
  // returned IDOK acts as the OK button and triggers the exchange that moves index 3 and the
  // folder into the members.
  ScopedHandlers scope({.dialog = [&](const platform::DialogRequest& r) {
    EXPECT_EQ(r.templateId, 583u);
    itemsSeen = platform::GetControlItems(GetDlgItem(r.dialog, 40013));
    EXPECT_EQ(SendMessageW(GetDlgItem(r.dialog, 40013), CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(IsDlgButtonChecked(r.dialog, 1036), BST_CHECKED);
    platform::UserSelect(GetDlgItem(r.dialog, 40013), 3);
    platform::UserClick(GetDlgItem(r.dialog, 1042));
    platform::UserClick(GetDlgItem(r.dialog, 40014));
    SetWindowTextW(GetDlgItem(r.dialog, 1706), L"C:\\tex\\");
    return IDOK;
  }});
  OptionsDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(itemsSeen, (std::vector<std::wstring>{L"mm", L"cm", L"m", L"inch", L"foot"}));
  EXPECT_EQ(dialog.unit, 3);
  EXPECT_EQ(dialog.target, 0);
  EXPECT_EQ(dialog.merge, 1);
  EXPECT_EQ(dialog.folder, L"C:\\tex\\");
  EXPECT_EQ(dialog.m_hWnd, nullptr);  // gone after DoModal
  EXPECT_EQ(dialog.cancels, 0);
}

TEST(FrameworkDialog, CancelAndDefaultAnswers)
{
  {
    // IDCANCEL goes through OnCancel, which is why cancels becomes 1 and unit drops from 2 to 0.
    ScopedHandlers scope({.dialog = [](const platform::DialogRequest&) { return IDCANCEL; }});
    OptionsDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.cancels, 1);
    EXPECT_EQ(dialog.unit, 0);
  }
  // No handler: OK is pressed; a dialog without a declared layout still
  // exchanges its data through controls made on demand.
  class Bare : public CDialog {
   public:
    Bare() : CDialog(999) {}
    std::wstring text = L"kept";
    int count = 5;

   protected:
    // Neither control is declared. With OK pressed and nothing edited, 5 goes out to control 11 as
    // text and is parsed back to 5.
    void DoDataExchange(CDataExchange* dx) override
    {
      DDX_Text(dx, 10, text);
      DDX_Text(dx, 11, count);
    }
  } bare;
  EXPECT_EQ(bare.DoModal(), IDOK);
  EXPECT_EQ(bare.text, L"kept");
  EXPECT_EQ(bare.count, 5);

  // Text that is no number: the user is told, OK does not end the dialog,
  // and nothing else can, so it ends cancelled with the member unchanged.
  std::wstring told;
  ScopedHandlers scope({.messageBox = [&](const platform::MessageBoxRequest& r) {
                          told = r.text;
                          return IDOK;
                        },
                        .dialog = [](const platform::DialogRequest& r) {
                          SetWindowTextW(GetDlgItem(r.dialog, 11), L"12x");
                          return IDOK;
                        }});
  Bare again;
  EXPECT_EQ(again.DoModal(), IDCANCEL);
  EXPECT_EQ(told, L"Please enter an integer.");
  EXPECT_EQ(again.count, 5);
}

// The modeless progress dialog: bar 1006, text 1007, Cancel 1035.
int g_cancel = 0;

class ProgressDialog : public CDialog {
 public:
  // Create makes the window at once and its data exchange binds m_bar to control 1006, so the
  // range can be set only afterwards.
  ProgressDialog()
  {
    Create(154);
    m_bar.SetRange(0, 100);
  }
  CProgressCtrl m_bar;
  CStatic m_text;

 protected:
  void DoDataExchange(CDataExchange* dx) override
  {
    DDX_Control(dx, 1006, m_bar);
    DDX_Control(dx, 1007, m_text);
  }
  // Only records the request and disables the button and the dialog, so it cannot be clicked
  // twice. The window is left standing for its owner.
  void OnCancelButton()
  {
    g_cancel = 1;
    GetDlgItem(1035)->EnableWindow(FALSE);
    EnableWindow(FALSE);
  }
  // The base handler is not called, so closing acts like the Cancel button and the window stays.
  void OnClose() { OnCancelButton(); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProgressDialog, CDialog)
  ON_BN_CLICKED(1035, &ProgressDialog::OnCancelButton)
  ON_WM_CLOSE()
END_MESSAGE_MAP()

TEST(FrameworkDialog, ModelessProgressDialogCancels)
{
  g_cancel = 0;
  ProgressDialog dialog;
  ASSERT_NE(dialog.m_hWnd, nullptr);
  EXPECT_FALSE(dialog.IsWindowVisible());
  dialog.ShowWindow(SW_SHOW);
  dialog.m_bar.SetPos(40);
  dialog.m_text.SetWindowText(L"Smoothing");
  HWND bar = ::GetDlgItem(dialog.m_hWnd, 1006);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 40);
  EXPECT_EQ(dialog.GetDlgItemText(1007), L"Smoothing");

  HWND cancel = dialog.GetDlgItem(1035)->m_hWnd;
  platform::UserClick(cancel);
  EXPECT_EQ(g_cancel, 1);
  EXPECT_FALSE(::IsWindowEnabled(cancel));
  EXPECT_FALSE(dialog.IsWindowEnabled());
  g_cancel = 0;
  platform::UserClick(cancel);  // disabled: nothing happens
  EXPECT_EQ(g_cancel, 0);
  ::SendMessageW(dialog.m_hWnd, WM_CLOSE, 0, 0);
  // WM_CLOSE is sent straight to the window, so it arrives although the dialog is disabled.
  EXPECT_EQ(g_cancel, 1);
  EXPECT_NE(dialog.m_hWnd, nullptr);  // stays until its owner destroys it
}

TEST(FrameworkChoosers, FileDialogAnswersThroughTheHandler)
{
  CFileDialog save(FALSE, L"txt", L"DeviationReport", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                   L"text file(*.txt)|*.txt|html file(*.html)|*.html|");
  EXPECT_EQ(save.DoModal(), IDCANCEL);  // no handler: cancelled
  ScopedHandlers scope({.chooseFile = [](const platform::FileDialogRequest& r) -> std::optional<std::wstring> {
                          EXPECT_FALSE(r.open);
                          EXPECT_EQ(r.filter, L"text file(*.txt)|*.txt|html file(*.html)|*.html|");
                          // The answer has no extension, so the default one, txt, is appended and
                          // the path ends in report.txt.
                          return L"/tmp/out/report";
                        }});
  ASSERT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), L"/tmp/out/report.txt");
  EXPECT_EQ(save.GetFileName(), L"report.txt");
}

TEST(FrameworkChoosers, ColorDialogAnswersThroughTheHandler)
{
  CColorDialog colour(RGB(255, 0, 0), 0);
  EXPECT_EQ(colour.DoModal(), IDCANCEL);  // no handler: cancelled, the colour kept
  EXPECT_EQ(colour.GetColor(), RGB(255, 0, 0));
  COLORREF offered = 0;
  ScopedHandlers scope({.chooseColor = [&](const platform::ColorRequest& r) -> std::optional<COLORREF> {
                          offered = r.initial;
                          return RGB(10, 20, 30);
                        }});
  ASSERT_EQ(colour.DoModal(), IDOK);
  EXPECT_EQ(offered, RGB(255, 0, 0));
  EXPECT_EQ(colour.GetColor(), RGB(10, 20, 30));
}

} // namespace
