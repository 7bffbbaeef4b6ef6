// kestora: plays a session script in the headless host.
#include "kestora/manipulator.h"
#include "kestora/host.h"
#include "kestora/offscreen.h"
#include "kestora/partfile.h"
#include "session.h"

#include <array>
#include <platform/dll.h>
#include <platform/gdi.h>
#include <platform/message.h>
#include <platform/registry.h>
#include <platform/ui.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <cstdio>
#include <deque>
#include <optional>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using kestora::NarrowUtf8;
using kestora::WidenUtf8;

// Returns 2 for a command line that cannot be used, which keeps it apart from the 1 that main
// returns for a session that fails. The help goes to stderr here, and to stdout when it was asked
// for.
int Usage()
{
  std::fputs(kestora::runner::LanguageHelp(), stderr);
  return 2;
}

// The status-bar progress as a bar on stderr.
void ShowProgress(const kestora::ProgressEvent& e)
{
  // An empty or reversed range counts as a span of 1, so the divisions below never divide by zero.
  // With lower 0, upper 50 and position 20, done is 20, the bar gets 30 * 20 / 50 = 12 marks and
  // the text says 40%.
  const long span = e.upper > e.lower ? e.upper - e.lower : 1;
  const long done = std::clamp(e.position - e.lower, 0L, span);
  const int width = 30;
  const int filled = static_cast<int>(width * done / span);
  // The end is drawn as a full bar whatever the last position was, and is the one case that
  // finishes the line. The other events return to its start and draw over it.
  if (e.kind == kestora::ProgressEvent::Ended) {
    std::fprintf(stderr, "\r[%s] 100%% %s\n", std::string(width, '#').c_str(), NarrowUtf8(e.title).c_str());
    return;
  }
  std::fprintf(stderr, "\r[%s%s] %3ld%% %s", std::string(filled, '#').c_str(),
               std::string(width - filled, ' ').c_str(), 100 * done / span, NarrowUtf8(e.title).c_str());
  std::fflush(stderr);
}

void ShowMessage(const kestora::MessageRecord& m)
{
  // Without buttons there is no answer to report. Otherwise the answer follows, marked as a
  // default when the session had not scripted it.
  if (m.buttons == 0) {
    std::printf("message: %s\n", NarrowUtf8(m.text).c_str());
    return;
  }
  std::printf("message: %s -> %ld%s\n", NarrowUtf8(m.text).c_str(), m.answer, m.scripted ? "" : " (default)");
}

// Carries out one session step at a time. Run matches the command name and calls the host, or asks
// the helpers that return an optional: an empty one means the command is not theirs, false means
// it failed. Answers to dialogs, choosers, menus and progress bars are queued by earlier steps and
// taken later by platform handlers. Those handlers capture this, so a Runner must stay where it is
// once they are installed.
class Runner
{
public:
  Runner(kestora::Host& host, fs::path folder, fs::path programFolder)
    : m_host(host), m_folder(std::move(folder)), m_programFolder(std::move(programFolder))
  {
  }

  // The host-geometry commands; nothing for other commands.
  std::optional<bool> Geometry(const std::string& c, const std::vector<std::string>& a, std::string& error)
  {
    // The size of the array decides how many leading arguments are read, so the caller must have
    // at least that many: plane-3pts reads nine, three for each point. Text that is no number
    // makes stod throw, which main turns into a failed step.
    auto numbers = [&](auto& out) {
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::stod(a[i]);
      return out;
    };
    if (c == "plane-3pts") {
      std::array<double, 9> p{};
      return m_host.InsertPlaneThroughPoints(numbers(p), &error);
    }
    if (c == "axis-2pts") {
      std::array<double, 6> p{};
      return m_host.InsertAxisThroughPoints(numbers(p), &error);
    }
    if (c == "sketch-3d")
      return m_host.StartSpaceSketch(&error);
    if (c == "sketch-line") {
      std::array<double, 6> p{};
      return m_host.SketchLine(numbers(p), &error);
    }
    if (c == "sketch-arc") {
      std::array<double, 9> p{};
      return m_host.SketchArc(numbers(p), &error);
    }
    if (c == "sketch-circle") {
      std::array<double, 4> p{};
      return m_host.SketchCircle(numbers(p), &error);
    }
    if (c == "sketch-point") {
      std::array<double, 3> p{};
      return m_host.SketchPointAt(numbers(p), &error);
    }
    // The presence of a second argument sets the flag; its text is not looked at.
    if (c == "extrude")
      return m_host.Extrude(std::stod(a[0]), a.size() == 2, &error);
    if (c == "box") {
      std::array<double, 6> p{};
      return m_host.MakeBox(numbers(p), &error);
    }
    if (c == "select-face")
      return m_host.SelectFace(WidenUtf8(a[0]), std::stoi(a[1]), &error);
    if (c == "sketch-face")
      return m_host.StartPlaneSketch(&error);
    if (c == "coordsys") {
      std::array<double, 9> p{};
      return m_host.InsertCoordinateSystem(numbers(p), &error);
    }
    // Without arguments the command reports the triad; with arguments it falls through to the drag
    // below.
    if (c == "triad" && a.empty()) {
      kestora::TriadState t;
      if (!m_host.QueryTriad(t, &error))
        return false;
      std::printf("triad at %.6g %.6g %.6g size %ld %s\n", t.origin[0], t.origin[1], t.origin[2], t.size,
                  t.visible ? "visible" : "hidden");
      return true;
    }
    if (c == "triad") {
      std::vector<std::array<double, 3>> points;
      // Points start at the third argument and take three numbers each. Eight arguments give two
      // points, from a[2] and a[5]; seven give one, since the second would need a[7].
      for (std::size_t i = 2; i + 2 < a.size(); i += 3)
        points.push_back({std::stod(a[i]), std::stod(a[i + 1]), std::stod(a[i + 2])});
      return m_host.DragTriad(std::stol(a[1]), points, &error);
    }
    if (c == "shapes") {
      for (const auto& s : m_host.Shapes())
        std::printf("%s\t%s\tsolids %d\tfaces %d\tedges %d\tsegments %d\t%s\tarea %.9g\tvolume %.9g\t%s\n",
                    NarrowUtf8(s.name).c_str(), NarrowUtf8(s.kind).c_str(), s.solids, s.faces, s.edges, s.segments,
                    s.valid ? "valid" : "invalid", s.area, s.volume, s.shown ? "shown" : "hidden");
      return true;
    }
    return std::nullopt;
  }

  // Answers queued for the add-in's modal dialogs and file choosers:
  // "dialog ID ... ok|cancel" clicks the listed controls of the next dialog
  // and ends it; "choose-file PATH" answers the next file chooser and
  // "choose-colour R G B" the next colour chooser.  Without a queued answer
  // a dialog ends with OK and a chooser is cancelled.
  std::optional<bool> Answers(const std::string& c, const std::vector<std::string>& a, std::string& error)
  {
    if (c != "dialog" && c != "choose-file" && c != "choose-colour")
      return std::nullopt;
    // All three parts are checked before anything is queued, so a bad part leaves the queue as it
    // was. The test of end refuses text after the digits, such as 12x.
    if (c == "choose-colour") {
      BYTE rgb[3] = {0, 0, 0};
      for (std::size_t i = 0; i < 3; ++i) {
        char* end = nullptr;
        const long v = std::strtol(a[i].c_str(), &end, 10);
        if (a[i].empty() || *end || v < 0 || v > 255) {
          error = "a colour part is a number from 0 to 255: " + a[i];
          return false;
        }
        rgb[i] = static_cast<BYTE>(v);
      }
      m_colourAnswers.push_back(RGB(rgb[0], rgb[1], rgb[2]));
    } else if (c == "dialog") {
      DialogAnswer answer;
      // The last word tells how the dialog ends and the words before it are control ids: "dialog
      // 1001 1002 ok" queues the clicks 1001 and 1002, then OK.
      if (a.back() != "ok" && a.back() != "cancel") {
        error = "a dialog ends with ok or cancel";
        return false;
      }
      answer.ok = a.back() == "ok";
      for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        char* end = nullptr;
        const long id = std::strtol(a[i].c_str(), &end, 10);
        if (a[i].empty() || *end) {
          error = "not a control id: " + a[i];
          return false;
        }
        answer.clicks.push_back(static_cast<int>(id));
      }
      // Queued only after every id has been read, so a failed step leaves no half-built answer
      // behind.
      m_dialogAnswers.push_back(std::move(answer));
    } else {
      // OutputPath also makes the folder, so a file chosen for saving can be written there.
      m_fileAnswers.push_back(OutputPath(a[0]).wstring());
    }
    InstallAnswers();
    return true;
  }

  // Runs its body once for each Runner, however many answers are queued. The current handlers are
  // taken out, three of them are replaced and the set is put back, so that the progress handler,
  // which ProgressDialog installs in the same set, is kept.
  void InstallAnswers()
  {
    if (!m_answersInstalled) {
      m_answersInstalled = true;
      platform::UiHandlers handlers = platform::SetUiHandlers({});
      handlers.dialog = [this](const platform::DialogRequest& request) {
        if (m_dialogAnswers.empty())
          return IDOK;
        // The answer is copied and removed before the clicks are made, because a click may open
        // another dialog, and that one must find the next answer at the front of the queue.
        const DialogAnswer answer = m_dialogAnswers.front();
        m_dialogAnswers.pop_front();
        // The clicks go out in the listed order while the dialog is still up; the value returned
        // after them is what ends it.
        for (int id : answer.clicks)
          platform::UserClick(GetDlgItem(request.dialog, id));
        return answer.ok ? IDOK : IDCANCEL;
      };
      handlers.chooseFile = [this](const platform::FileDialogRequest&) -> std::optional<std::wstring> {
        if (m_fileAnswers.empty())
          return std::nullopt;
        std::wstring path = m_fileAnswers.front();
        m_fileAnswers.pop_front();
        return path;
      };
      handlers.chooseColor = [this](const platform::ColorRequest&) -> std::optional<COLORREF> {
        if (m_colourAnswers.empty())
          return std::nullopt;
        const COLORREF colour = m_colourAnswers.front();
        m_colourAnswers.pop_front();
        return colour;
      };
      platform::SetUiHandlers(std::move(handlers));
    }
  }

  // The open page: its title, its message and every control with what it
  // shows; the items of lists and combo boxes follow their control, the
  // chosen one marked with '>'.
  void ShowPage() const
  {
    // The caller makes sure that a page is open; Run checks HasOpenPage before coming here.
    std::printf("page: %s\n", NarrowUtf8(m_host.OpenPageTitle()).c_str());
    const std::wstring message = m_host.OpenPageMessage();
    if (!message.empty())
      std::printf("%s\n", NarrowUtf8(message).c_str());
    for (const auto& control : m_host.OpenPageControls()) {
      // An empty value is printed as "-" so that the column stays filled. Hidden takes precedence
      // over the enabled state, since a hidden control may still be enabled.
      std::printf("  %ld\t%s\t\"%s\"\t%s\t%s\n", control.id, NarrowUtf8(control.kind).c_str(),
                  NarrowUtf8(control.caption).c_str(), control.value.empty() ? "-" : NarrowUtf8(control.value).c_str(),
                  !control.visible ? "hidden" : control.enabled ? "enabled" : "disabled");
      // Items are numbered from 0, the same count that current uses, so a current of -1 marks none
      // of them.
      for (std::size_t i = 0; i < control.items.size(); ++i)
        std::printf("    %c %zu\t%s\n", static_cast<long>(i) == control.current ? '>' : ' ', i,
                    NarrowUtf8(control.items[i]).c_str());
    }
  }

  // A mouse action that starts outside the view's window reaches nothing:
  // the user hears of it instead of finding out from what did not happen.
  void NoteOutsideView(const std::string& what, int x, int y) const
  {
    // The width stays at 0 when there is no view to measure, and then no note is printed. The note
    // never fails the step: the action is still sent to the host.
    int width = 0, height = 0;
    if (!m_host.InsideActiveView(x, y, width, height) && width > 0)
      std::printf("%s: %d %d lies outside the view (%dx%d); nothing there takes it\n", what.c_str(), x, y, width,
                  height);
  }

  // The add-in's progress dialog: "progress cancel-at PERCENT" presses the
  // Cancel button of the next progress dialog once its bar shows PERCENT or
  // more.  The press happens while the work runs, as the bar moves (the
  // worker waits for its dialog to show each report), and is printed.
  std::optional<bool> ProgressDialog(const std::string& c, const std::vector<std::string>& a, std::string& error)
  {
    if (c != "progress")
      return std::nullopt;
    // A percentage of 0 cancels at the first report that finds the dialog visible and its button
    // enabled; 100 waits for a full bar.
    char* end = nullptr;
    const long percent = std::strtol(a[1].c_str(), &end, 10);
    if (a[0] != "cancel-at" || *end || percent < 0 || percent > 100) {
      error = "usage: progress cancel-at PERCENT (0-100)";
      return false;
    }
    // Each command adds one entry and each entry cancels one dialog, in the order of the script.
    m_cancelAt.push_back(static_cast<int>(percent));
    if (!m_progressWatched) {
      m_progressWatched = true;
      // The same exchange as in InstallAnswers: the returned set keeps its dialog and chooser
      // handlers, and one field is replaced.
      platform::UiHandlers handlers = platform::SetUiHandlers({});
      handlers.progressChanged = [this](HWND bar) { WatchProgressBar(bar); };
      platform::SetUiHandlers(std::move(handlers));
    }
    return true;
  }

  // Pop-up menus the add-in tracks (a list's right-button menu): each is
  // printed; "popup TEXT" chooses the item TEXT in the next one, which
  // without a queued choice is dismissed.
  std::optional<bool> PopupMenus(const std::string& c, const std::vector<std::string>& a, std::string&)
  {
    if (c != "popup")
      return std::nullopt;
    // The choice waits in the queue until a menu is tracked, so the command must come before the
    // step that opens the menu.
    m_popupChoices.push_back(WidenUtf8(a[0]));
    if (!m_popupWatched) {
      m_popupWatched = true;
      platform::SetPopupMenuHandler([this](const platform::PopupMenuRequest& menu) -> UINT {
        std::string line = "popup:";
        // Entries with command 0 are left out of the printed line and cannot be chosen, because 0
        // is the value returned for a dismissed menu.
        for (const auto& [command, text] : menu.items)
          if (command != 0)
            line += " [" + NarrowUtf8(text) + "]";
        UINT chosen = 0;
        // One queued choice is used up by each menu, even when no item has its text; the menu is
        // then dismissed.
        if (!m_popupChoices.empty()) {
          const std::wstring want = m_popupChoices.front();
          m_popupChoices.pop_front();
          // The text must match exactly. The loop runs to the end, so of several items with the
          // same text the last one is chosen. An entry with 0xFFFFFFFF is printed above but not
          // taken here.
          for (const auto& [command, text] : menu.items)
            if (text == want && command != 0 && command != 0xFFFFFFFFu)
              chosen = command;
          line += chosen ? " -> " + NarrowUtf8(want) : " -> dismissed";
        }
        std::printf("%s\n", line.c_str());
        return chosen;
      });
    }
    return true;
  }

  // Called as a progress bar changes. It finds the dialog around the bar, works out the percentage
  // and presses Cancel when the first queued entry is reached. With nothing queued it returns at
  // once and the work goes on undisturbed.
  void WatchProgressBar(HWND bar)
  {
    const HWND dialog = GetParent(bar);
    if (m_cancelAt.empty() || !dialog || !IsWindowVisible(dialog))
      return;
    HWND cancel = nullptr;
    std::wstring text;
    // One pass finds both the first button and the first label with text; the label is only needed
    // for the printed line.
    for (HWND child : platform::GetChildWindows(dialog)) {
      const std::wstring kind = platform::GetWindowClass(child);
      if (kind == WC_BUTTON && !cancel)
        cancel = child;  // the dialog's one button
      else if (kind == WC_STATIC && text.empty())
        text = platform::GetWindowString(child);
    }
    // With TRUE the message answers the low end of the range, with FALSE the high end. A range of
    // 0 to 200 at position 50 gives 25 percent, and an empty range counts as 0.
    const long low = static_cast<long>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    const long high = static_cast<long>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    const long position = static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    const long percent = high > low ? 100 * (position - low) / (high - low) : 0;
    // The entry stays queued here, so the next movement of the bar tries again, for instance once
    // the button has been enabled.
    if (!cancel || !IsWindowEnabled(cancel) || percent < m_cancelAt.front())
      return;
    // Removed before the click, because the click may move the bar and bring control back here;
    // the same entry would then press Cancel a second time.
    m_cancelAt.pop_front();
    std::printf("progress: %s %ld%% -> Cancel\n", NarrowUtf8(text).c_str(), percent);
    platform::UserClick(cancel);
  }

  // The mouse and keys on the active view, and the add-in's view requests.
  bool ViewHand(const kestora::runner::Step& step, std::string& error)
  {
    // Run sends the plain two-number click and four-number drag straight to the host, so those two
    // arrive here with a further word, such as a modifier key.
    const auto& a = step.args;
    const std::string& c = step.command;
    unsigned keys = 0;
    std::size_t positions = a.size();
    // A trailing key word becomes a flag and is taken off the number of positions, which stroke
    // needs to know where its points end. Alt has a flag of the host's own, as the mouse flags of
    // window messages have no bit for it.
    if (!a.empty() && (a.back() == "shift" || a.back() == "ctrl" || a.back() == "alt")) {
      keys = a.back() == "shift" ? MK_SHIFT : a.back() == "ctrl" ? MK_CONTROL : kestora::Host::kViewKeyAlt;
      --positions;
    }
    auto n = [&](std::size_t i) { return std::stoi(a[i]); };
    if (c == "click")
      return m_host.ViewClickWith(n(0), n(1), keys, &error);
    if (c == "drag")
      return m_host.ViewDragWith(n(0), n(1), n(2), n(3), keys, &error);
    if (c == "move")
      return m_host.ViewMove(n(0), n(1), &error);
    if (c == "rclick")
      return m_host.ViewRightClick(n(0), n(1), &error);
    // Points are pairs: "stroke 10 10 20 30 shift" has five arguments but four positions, which
    // gives (10, 10) and (20, 30). A single number left over is not used.
    if (c == "stroke") {
      std::vector<std::pair<int, int>> points;
      for (std::size_t i = 0; i + 1 < positions; i += 2)
        points.emplace_back(n(i), n(i + 1));
      return m_host.ViewStroke(points, keys, &error);
    }
    if (c == "key")
      return m_host.ViewKey(kestora::WidenUtf8(a[0]), &error);
    // The remaining commands are the add-in's to interpret. The command and its words are joined
    // with single spaces into one request, with a trailing key word left in.
    std::wstring request = kestora::WidenUtf8(c);
    for (const std::string& word : a)
      request += L" " + kestora::WidenUtf8(word);
    std::wstring answer;
    if (!m_host.AddinViewRequest(request, answer, &error))
      return false;
    // The answer is written as it came, with no line end added, and its percent signs are not read
    // as a format.
    std::fputs(kestora::NarrowUtf8(answer).c_str(), stdout);
    return true;
  }

  // The first test that matches decides, so the narrow forms of a command must stay above the
  // general ones. The step must bring as many arguments as its command reads. On false, error may
  // be empty, and main then prints "failed"; numbers that cannot be read leave by exception.
  bool Run(const kestora::runner::Step& step, std::string& error)
  {
    const auto& a = step.args;
    const std::string& c = step.command;
    auto w = [](const std::string& s) { return WidenUtf8(s); };
    if (c == "addin")
      return Addin(a[0], error);
    if (c == "new-part")
      return m_host.NewPart(&error);
    if (c == "new-assembly")
      return m_host.NewDocument(kestora::kDocAssembly, &error);
    if (c == "new-drawing")
      return m_host.NewDocument(kestora::kDocDrawing, &error);
    if (c == "insert-component")
      return m_host.InsertComponent(Path(a[0]), &error);
    if (c == "undo") {
      // The name has to be read before the undo, since afterwards the host would name a different
      // step or none.
      const std::wstring name = m_host.UndoStepName();
      if (!m_host.Undo(&error))
        return false;
      std::printf("undo: %s\n", NarrowUtf8(name).c_str());
      return true;
    }
    if (c == "fit")
      return m_host.FitActiveView(&error);
    if (c == "delete")
      return m_host.DeleteSelection(&error);
    if (c == "rename")
      return m_host.RenameFeature(w(a[0]), w(a[1]), &error);
    if (c == "suppress" || c == "unsuppress")
      return m_host.SuppressFeature(w(a[0]), c == "suppress", &error);
    if (c == "configuration")
      return m_host.SetConfiguration(w(a[0]), &error);
    if (c == "delete-configuration")
      return m_host.DeleteConfiguration(w(a[0]), &error);
    if (c == "state")
      return m_host.SetDocumentState(w(a[0]), w(a[1]), &error);
    // Only the text 1 switches the setting on; other text switches it off.
    if (c == "setting") {
      m_host.SetSettingSwitch(std::stol(a[0]), a[1] == "1");
      return true;
    }
    if (c == "sketch")
      return m_host.EditSketch(w(a[0]), &error);
    if (c == "end-sketch")
      return m_host.EndSketch(&error);
    // The note comes before the action so that it precedes whatever the action prints.
    if (c == "click" || c == "drag" || c == "move" || c == "rclick" || c == "stroke")
      NoteOutsideView(c, std::stoi(a[0]), std::stoi(a[1]));
    // Here the first argument is a word and the position follows it; "navigate release" has no
    // position to check.
    if (c == "navigate" && a[0] != "release")
      NoteOutsideView(c, std::stoi(a[1]), std::stoi(a[2]));
    // Without a key word the plain host call is used. With one, the count is three and the step
    // goes on to ViewHand.
    if (c == "click" && a.size() == 2)
      return m_host.ViewClick(std::stoi(a[0]), std::stoi(a[1]), &error);
    if (c == "drag" && a.size() == 4)
      return m_host.ViewDrag(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]), &error);
    if (c == "click" || c == "drag" || c == "move" || c == "rclick" || c == "stroke" || c == "key" ||
        c == "selection" || c == "tool" || c == "pick-filter" || c == "preview" ||
        c == "selection-box")
      return ViewHand(step, error);
    if (c == "view")
      return m_host.SetViewOrientation(w(a[0]), &error);
    if (c == "menu")
      return m_host.RunMenuItem(w(a[0]), &error);
    if (c == "open" && a.size() == 2) {
      // The Open dialog's Options button: the add-in's import options, where
      // the user chooses the target part (the add-in keeps the choice).
      m_dialogAnswers.push_front({{a[1] == "active-part" ? kImportIntoActivePart : kImportIntoNewPart}, true});
      // The handlers must be in place before the options dialog opens. Its answer was put at the
      // front of the queue, so it goes ahead of answers the session queued for later dialogs.
      InstallAnswers();
      if (!m_host.PressOpenOptions(Path(a[0]), &error)) {
        m_dialogAnswers.pop_front();
        return false;
      }
      return m_host.OpenThroughAddin(Path(a[0]), &error);
    }
    if (c == "open")
      return m_host.OpenThroughAddin(Path(a[0]), &error);
    if (c == "open-part")
      return m_host.OpenPart(Path(a[0]), &error);
    // Without an argument the host gets an empty path and no folder is made.
    if (c == "save")
      return m_host.Save(a.empty() ? fs::path() : OutputPath(a[0]), &error);
    if (c == "import") {
      // Text in leftOut does not fail the step: the import counts as done and the text is printed
      // for the reader.
      std::string leftOut;
      if (!m_host.ImportGeometry(Path(a[0]), &error, &leftOut))
        return false;
      if (!leftOut.empty())
        std::printf("import: %s\n", leftOut.c_str());
      return true;
    }
    if (c == "save-as") {
      // The extension chooses who writes the file: the host exports the STEP and IGES spellings
      // listed here, and the add-in saves the rest.
      const std::string ext = fs::path(a[0]).extension().string();
      if (ext == ".step" || ext == ".stp" || ext == ".igs" || ext == ".iges" || ext == ".STEP" || ext == ".IGS")
        return m_host.ExportGeometry(OutputPath(a[0]), &error);
      return m_host.SaveAsThroughAddin(OutputPath(a[0]), &error);
    }
    // The condition tests whether the helper knew the command, not whether it succeeded. A failed
    // command therefore returns false with its own error instead of ending at the unknown command
    // below.
    if (auto done = Geometry(c, a, error))
      return *done;
    if (auto done = Answers(c, a, error))
      return *done;
    if (auto done = ProgressDialog(c, a, error))
      return *done;
    if (auto done = PopupMenus(c, a, error))
      return *done;
    if (c == "close")
      return m_host.Close(&error);
    if (c == "command")
      return m_host.RunCommand(w(a[0]), &error);
    if (c == "commands") {
      for (const auto& name : m_host.Commands()) {
        // Zero is the one state shown as disabled; other values all count as enabled.
        const long state = m_host.CommandEnableState(name);
        std::printf("%s\t%s\n", NarrowUtf8(name).c_str(), state == 0 ? "disabled" : "enabled");
      }
      return true;
    }
    if (c == "page") {
      // The first argument names the action. A word that matches none of the tests below goes back
      // a page.
      if (a[0] == "set") {
        std::string note;
        if (!m_host.PageSet(w(a[1]), w(a[2]), &error, &note))
          return false;
        if (!note.empty())
          std::printf("page: %s\n", note.c_str());
        return true;
      }
      if (a[0] == "press")
        return m_host.PagePress(w(a[1]), &error);
      if (a[0] == "ok")
        return m_host.PageOk(&error);
      if (a[0] == "cancel")
        return m_host.PageCancel(&error);
      if (a[0] == "next")
        return m_host.PageNext(&error);
      if (a[0] == "undo")
        return m_host.PageUndo(&error);
      if (a[0] == "help")
        return m_host.PageHelp(&error);
      if (a[0] == "remove") {
        char* end = nullptr;
        const long k = std::strtol(a[2].c_str(), &end, 10);
        if (a[2].empty() || *end) {
          error = "page remove takes an item number (from 1), got '" + a[2] + "'";
          return false;
        }
        return m_host.PageRemove(w(a[1]), k, &error);
      }
      if (a[0] == "show") {
        // Checked here because ShowPage itself cannot fail and would print an empty title.
        if (!m_host.HasOpenPage()) {
          error = "no page is open";
          return false;
        }
        ShowPage();
        return true;
      }
      return m_host.PageBack(&error);
    }
    if (c == "page-menu")
      return m_host.PageMenu(w(a[0]), &error);
    if (c == "answer") {
      m_host.QueueAnswer(std::stol(a[0]));
      return true;
    }
    if (c == "select") {
      // "Prefix*": the first feature of the tree whose name starts with Prefix.
      std::string name = a[0];
      // A lone "*" is taken as a name, as it has no prefix to look for. When no feature matches,
      // the name keeps its star and is passed on as it stands.
      if (name.size() > 1 && name.back() == '*') {
        const std::string prefix = name.substr(0, name.size() - 1);
        for (const auto& f : m_host.Features()) {
          const std::string n = NarrowUtf8(f.name);
          // A name shorter than the prefix compares as different: "Plane*" finds "Plane1" but not
          // "Plan".
          if (n.compare(0, prefix.size(), prefix) == 0) {
            name = n;
            break;
          }
        }
      }
      return m_host.SelectFeature(w(name), &error);
    }
    if (c == "clear-selection") {
      m_host.ClearSelection();
      return true;
    }
    if (c == "features") {
      // Without this test a session with no document would pass with an empty list, just like a
      // document without features.
      if (!m_host.ActiveDocument()) {
        error = "no document is open";
        return false;
      }
      for (const auto& f : m_host.Features()) {
        std::printf("%s\t%s\t%s\t%s", NarrowUtf8(f.name).c_str(), NarrowUtf8(f.kind).c_str(),
                    f.hidden ? "hidden" : "shown", f.suppressed ? "suppressed" : "-");
        if (!f.message.empty())
          std::printf("\t%s", NarrowUtf8(f.message).c_str());
        std::printf("\n");
      }
      return true;
    }
    if (c == "render") {
      // Width and height count only when both are given; otherwise the picture is 640 by 480.
      const int width = a.size() == 3 ? std::stoi(a[1]) : 640;
      const int height = a.size() == 3 ? std::stoi(a[2]) : 480;
      const fs::path png = OutputPath(a[0]);
      if (!m_host.RenderActiveViewToPng(png, width, height, &error))
        return false;
      std::printf("rendered %s (%dx%d)\n", png.string().c_str(), width, height);
      return true;
    }
    // The number must match exactly; the error names both counts so that a failed session can be
    // understood from its output.
    if (c == "expect-features") {
      const int want = std::stoi(a[0]);
      const int have = m_host.AddinFeatureCount();
      if (have != want)
        error = "expected " + std::to_string(want) + " add-in features, the tree holds " + std::to_string(have);
      return have == want;
    }
    if (c == "expect-feature") {
      // The first feature with the name decides the result. Its kind is compared only when the
      // step gives one.
      for (const auto& f : m_host.Features())
        if (NarrowUtf8(f.name) == a[0]) {
          if (a.size() < 2 || NarrowUtf8(f.kind) == a[1])
            return true;
          error = "the feature '" + a[0] + "' is a " + NarrowUtf8(f.kind) + ", not a " + a[1];
          return false;
        }
      error = "the tree holds no feature '" + a[0] + "'";
      return false;
    }
    if (c == "expect-page") {
      // "none" stands for the absence of a page, so "expect-page none" passes when no page is
      // open.
      const std::string have = m_host.HasOpenPage() ? NarrowUtf8(m_host.OpenPageTitle()) : "none";
      if (have != a[0])
        error = "expected the page '" + a[0] + "', " +
                (have == "none" ? std::string("no page is open") : "the open page is '" + have + "'");
      return have == a[0];
    }
    if (c == "lumaview")
      return Lumaview(a, error);
    // The active view's display.
    if (c == "display") {
      // An unknown mode makes at() throw, and main reports that as a failure of this step.
      const std::map<std::string, long> modes = {{"wireframe", kestora::kDisplayWireframe},
                                                 {"hidden", kestora::kDisplayHiddenRemoved},
                                                 {"hidden-grey", kestora::kDisplayHiddenGreyed},
                                                 {"shaded", kestora::kDisplayShaded},
                                                 {"shaded-edges", kestora::kDisplayShadedEdges}};
      return m_host.SetActiveViewDisplayMode(modes.at(a[0]), &error);
    }
    if (c == "zoom")
      return m_host.ZoomActiveView(std::stod(a[0]), &error);
    if (c == "projection")
      return m_host.SetActiveViewPerspective(a[0] == "perspective", &error);
    if (c == "pan")
      return m_host.PanActiveView(std::stod(a[0]), std::stod(a[1]), &error);
    if (c == "rotate")
      return m_host.RotateActiveView(std::stod(a[0]), std::stod(a[1]), &error);
    // Release takes no position. The other forms read four numbers after the word, and a sixth
    // argument sets the last flag by being there.
    if (c == "navigate") {
      if (a[0] == "release")
        return m_host.ViewNavigateRelease(&error);
      return m_host.ViewNavigate(w(a[0]), std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]),
                                 a.size() == 6, &error);
    }
    if (c == "new-window")
      return m_host.AddActiveDocumentView(&error);
    if (c == "section") {
      std::vector<std::array<double, 6>> planes;
      // Six numbers make one plane: twelve give two, while eleven give one, because the second
      // would need a[11]. "section off" skips the loop and hands over an empty list.
      for (std::size_t i = 0; a[0] != "off" && i + 5 < a.size(); i += 6) {
        std::array<double, 6> p{};
        for (std::size_t k = 0; k < 6; ++k)
          p[k] = std::stod(a[i + k]);
        planes.push_back(p);
      }
      return m_host.SetSectionPlanes(planes, &error);
    }
    if (c == "planes") {
      IKestoraDoc* doc = m_host.ActiveDocument();
      if (!doc) {
        error = "no document is open";
        return false;
      }
      // The call goes to the document itself and not through a host command, so the messages it
      // causes are handled here, before the next step starts. The result is kept from before that.
      const HRESULT hr = a[0] == "show" ? doc->ShowReferencePlanes() : doc->HideReferencePlanes();
      m_host.PumpMessages();
      return SUCCEEDED(hr);
    }
    if (c == "call") {
      std::vector<std::wstring> args;
      for (std::size_t i = 1; i < a.size(); ++i)
        args.push_back(w(a[i]));
      std::string result;
      // The result is printed even when the call fails, as it may help to explain the failure.
      const bool ok = m_host.CallAddinMethod(w(a[0]), args, &result, &error);
      if (!result.empty())
        std::printf("call: %s\n", result.c_str());
      return ok;
    }
    if (c == "register") {
      const fs::path library = Library(a[0]);
      return m_host.RegisterServer(library, &error);
    }
    // The host takes the second word before the first, so the order here is deliberate. The number
    // is 0 when it is left out.
    if (c == "list")
      return m_host.ListInput(w(a[1]), w(a[0]), a.size() > 2 ? std::stol(a[2]) : 0, &error);
    if (c == "context-menu") {
      for (const auto& text : m_host.ContextMenuItems())
        std::printf("context-menu: %s\n", NarrowUtf8(text).c_str());
      return true;
    }
    // Reached only when neither the tests above nor any helper claimed the command.
    error = "unknown command " + c;
    return false;
  }

private:
  // Relative paths count from the session's folder, not from the current one, so a session gives
  // the same result wherever it is started.
  fs::path Path(const std::string& text) const
  {
    const fs::path p(text);
    return p.is_absolute() ? p : m_folder / p;
  }

  // Where the session writes a file: its folder is made when missing.
  fs::path OutputPath(const std::string& text) const
  {
    fs::path p = Path(text);
    // An error in making the folder is not reported here; it shows when the file itself is
    // written.
    std::error_code ec;
    if (p.has_parent_path())
      fs::create_directories(p.parent_path(), ec);
    return p;
  }

  // A library path: beside the session first, then beside this program.
  fs::path Library(const std::string& text) const
  {
    // The program's folder is used only for a relative name that is missing beside the session and
    // present there. When neither place has it, the path beside the session is returned.
    std::error_code ec;
    const fs::path beside = Path(text);
    if (!fs::exists(beside, ec) && fs::path(text).is_relative() && fs::exists(m_programFolder / text, ec))
      return m_programFolder / text;
    return beside;
  }

  // The word "registered" connects what is already registered. Other text is a library, which is
  // registered first and then connected; when registering fails, the connection is not tried.
  bool Addin(const std::string& what, std::string& error)
  {
    if (what == "registered")
      return m_host.ConnectRegisteredAddins(&error);
    const fs::path library = Library(what);
    return m_host.RegisterAddinLibrary(library, &error) && m_host.ConnectRegisteredAddins(&error, library);
  }

  // The scanning application beside this program: "install" registers its
  // COM servers and records its installation; "scan PATH" has it finish a
  // scan (it hands PATH to the scanner connector) and runs the host's
  // messages until the connector has taken it and the add-in's deferred work
  // has run.
  bool Lumaview(const std::vector<std::string>& a, std::string& error)
  {
    if (a[0] == "install") {
      HMODULE servers = LoadLibraryW((m_programFolder / "LumaviewServers.so").wstring().c_str());
      auto reg = servers ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(servers, "DllRegisterServer")) : nullptr;
      // The call and its result are settled before FreeLibrary, since the function pointer must
      // not be used once the library is gone.
      const bool registered = reg && SUCCEEDED(reg());
      if (servers)
        FreeLibrary(servers);
      if (!registered) {
        error = "cannot register " + (m_programFolder / "LumaviewServers.so").string();
        return false;
      }
      HKEY key = nullptr;
      const std::wstring folder = m_programFolder.wstring();
      // From here on ok gathers the results: after a failure the remaining writes are skipped, but
      // the key is still closed if it was opened.
      bool ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Drumlin\\Lumaview\\General", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) == ERROR_SUCCESS;
      // The hand-over mailbox lies beside the session, so that sessions
      // running side by side keep their scans apart.
      const std::wstring mailbox = Mailbox().wstring();
      // The size is in bytes and includes the closing zero: ten characters of four bytes each are
      // stored as 44 bytes.
      ok = ok && RegSetValueExW(key, L"RootPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                DWORD((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
      ok = ok && RegSetValueExW(key, L"Mailbox", 0, REG_SZ, reinterpret_cast<const BYTE*>(mailbox.c_str()),
                                DWORD((mailbox.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
      if (key)
        RegCloseKey(key);
      if (!ok)
        error = "cannot record the scanning application in the registry";
      return ok;
    }
    if (a[0] == "scan" && a.size() == 2) {
      const fs::path mailbox = Mailbox();
      const std::string command = "'" + (m_programFolder / "Lumaview.exe").string() + "' --scan '" + Path(a[1]).string() +
                                  "' '" + mailbox.string() + "'";
      // The call waits for the application to end. A result other than 0 means that no scan was
      // handed over, so there is nothing to wait for.
      if (std::system(command.c_str()) != 0) {
        error = "the scanning application could not hand the scan over";
        return false;
      }
      // The mailbox file disappearing is the sign that the scan was taken. Messages are pumped in
      // every round so that the connector gets its turn in this thread; 200 rounds of 25 ms wait
      // for about five seconds at most.
      for (int i = 0; i < 200 && fs::exists(mailbox); ++i) {
        m_host.PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      // A scan nobody took is removed, so that the next scan step does not start with an old
      // mailbox file.
      if (fs::exists(mailbox)) {
        std::error_code ignored;
        fs::remove(mailbox, ignored);
        error = "no scanner connector took the scan";
        return false;
      }
      // The file may vanish before the work it set off has run, so the messages are pumped once
      // more before the step counts as done.
      m_host.PumpMessages();
      return true;
    }
    error = "usage: lumaview install | lumaview scan PATH";
    return false;
  }

  // Install records this path in the registry and scan waits on it, so both must get it from here.
  fs::path Mailbox() const { return m_folder / ".lumaview-connector.mailbox"; }

  // One scripted dialog: the controls to click, in order, and then whether it ends with OK or
  // Cancel.
  struct DialogAnswer {
    std::vector<int> clicks;
    bool ok = true;
  };
  // The three answer queues are first in, first out, apart from the open step, which puts its own
  // answer in front. Each kind of dialog takes from its own queue, so their order matters only
  // within a kind.
  std::deque<DialogAnswer> m_dialogAnswers;
  std::deque<std::wstring> m_fileAnswers;
  std::deque<COLORREF> m_colourAnswers;
  bool m_answersInstalled = false;
  // The import options' target choices (the add-in's option dialog).
  static constexpr int kImportIntoNewPart = 1036;
  // Both numbers must equal the control ids in the add-in's dialog, because GetDlgItem looks the
  // controls up by them.
  static constexpr int kImportIntoActivePart = 1042;
  std::deque<int> m_cancelAt;  // percentages at which to cancel the next progress dialogs
  bool m_progressWatched = false;
  std::deque<std::wstring> m_popupChoices;  // items to choose in the next pop-up menus
  bool m_popupWatched = false;

  // Not owned: the host must outlive the runner. In main it is declared first and so destroyed
  // last.
  kestora::Host& m_host;
  fs::path m_folder;
  fs::path m_programFolder;
};

}  // namespace

// Reads and checks the whole session before a host exists, then connects the add-in named on the
// command line and runs the steps in order until one fails. Returns 0 when every step succeeded, 1
// when the session could not be read, parsed or completed, and 2 for wrong usage.
int main(int argc, char** argv)
{
  // The software renderer allocates and frees work buffers of tens of
  // megabytes on every frame.  Keeping up to 64 MB of freed heap at its top,
  // instead of handing it back at once, spares each frame from faulting those
  // pages in again; large arrays still come from and go back to the system.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Setting the trim threshold freezes the threshold above which a block is
  // mapped on its own at 128 kB (the C library otherwise raises it to the
  // largest block freed, up to 32 MB).  Frozen there, every temporary of a
  // few hundred kilobytes (a patch fit's matrices, a solver's factor) was
  // mapped, faulted in page by page and unmapped again, and the threads
  // doing so queued on the process's memory map.  Blocks up to 4 MB now
  // stay in the heap; larger ones, rarer and costlier to keep, are still
  // mapped (32 MB, as the library would go, costs a quarter more peak on a
  // million-face fit for no further gain).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // Tested before the check for "run", which needs at least three arguments and would turn a
  // request for help into a usage error.
  if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kestora::runner::LanguageHelp(), stdout);
    return 0;
  }
  if (argc < 3 || std::strcmp(argv[1], "run") != 0)
    return Usage();
  const fs::path sessionPath = argv[2];
  kestora::HostOptions options;
  std::string addin;
  // Each option takes the argument after it. An option that comes last without its value matches
  // none of the tests and ends in the usage text.
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--addin") && i + 1 < argc)
      addin = argv[++i];
    else if (!std::strcmp(argv[i], "--revision") && i + 1 < argc)
      options.revision = WidenUtf8(argv[++i]);
    else if (!std::strcmp(argv[i], "--language") && i + 1 < argc)
      options.languageFolder = WidenUtf8(argv[++i]);
    else
      return Usage();
  }
  std::ifstream in(sessionPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kestora: cannot read session %s\n", sessionPath.string().c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const auto script = kestora::runner::ParseScript(text.str(), sessionPath.string());
  // All errors of the script are printed together and no step runs, so a mistake near the end does
  // not leave a half-played session.
  if (!script.errors.empty()) {
    for (const auto& e : script.errors)
      std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }

  const fs::path programFolder = fs::path(platform::ModuleFileName(nullptr)).parent_path();
  kestora::Host host(options);
  // The listeners are set before the add-in is connected, so that messages and progress from its
  // start are shown too.
  host.SetProgressListener(ShowProgress);
  host.SetMessageListener(ShowMessage);
  Runner runner(host, fs::absolute(sessionPath).parent_path(), programFolder);
  std::string error;
  if (!addin.empty()) {
    // An option's path is taken from the current folder when it names a file there.
    std::error_code ec;
    // Once absolute, the path is taken as it is by Library. A name not found here stays relative
    // and is looked for beside the session and then beside the program.
    if (fs::exists(addin, ec))
      addin = fs::absolute(addin).string();
    kestora::runner::Step step{0, "addin", {addin}};
    if (!runner.Run(step, error)) {
      std::fprintf(stderr, "kestora: --addin %s: %s\n", addin.c_str(), error.c_str());
      return 1;
    }
  }
  for (const auto& step : script.steps) {
    // Cleared so that a step which fails without a text does not show the message of an earlier
    // one.
    error.clear();
    // Output of the steps so far goes out before the next one starts, and is not lost if that step
    // brings the process down.
    std::fflush(stdout);
    bool done = false;
    try {
      done = runner.Run(step, error);
    } catch (const std::exception& e) {
      // Whatever a step throws fails its line; the runner never aborts.
      error = e.what();
    }
    // The first failure ends the session, as later steps build on what earlier ones made. Stdout
    // is flushed first so that the failure appears after the output that led to it.
    if (!done) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s:%d: %s: %s\n", sessionPath.string().c_str(), step.line, step.command.c_str(),
                   error.empty() ? "failed" : error.c_str());
      return 1;
    }
  }
  std::fflush(stdout);
  return 0;
}
