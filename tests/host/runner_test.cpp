// The kestora program: its help, its exit codes and its messages naming the
// failing line, and a whole session with the test add-in.
#include "kestora/offscreen.h"
#include "tests/support/KestoraSession.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using Result = kestora_session::SessionRun;

// Output and error text share one string because of the 2>&1, so the tests can search r.out for
// messages from either. The arguments reach the shell unquoted and are split there, so callers
// pass plain words and paths.
Result RunKestora(const std::string& arguments)
{
  return kestora_session::RunShell(std::string(OMBRIX_BIN_DIR) + "/kestora " + arguments + " 2>&1");
}

// Writes a script into this process's own temporary folder and returns its path. A second call
// with the same name replaces the text, which lets the table loops below reuse one file name; each
// run has to finish before the next call. The stream is a temporary, so it is closed and the text
// is on disk before the path goes back.
fs::path Session(const std::string& name, const std::string& text)
{
  const fs::path dir = fs::temp_directory_path() / ("kestora-runner-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / name) << text;
  return dir / name;
}

}  // namespace

TEST(KestoraRunner, HelpDocumentsTheLanguage)
{
  const Result r = RunKestora("--help");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* word : {"new-part", "open-part PATH", "page set CONTROL VALUE", "answer N", "render PNG",
                           "expect-features N", "addin PATH"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  // Exit code 2 marks a command line that cannot be used: no arguments, or run without a script. A
  // script that fails gives 1 instead.
  EXPECT_EQ(RunKestora("").exitCode, 2);
  EXPECT_EQ(RunKestora("run").exitCode, 2);
}

TEST(KestoraRunner, BadScriptsAndFailingStepsNameTheirLine)
{
  struct Case
  {
    const char* script;
    // An empty string means that the script has to succeed; otherwise this text must appear in the
    // output of a run that exits with 1.
    const char* expect;
  };
  const Case cases[] = {
    {"new-part\n\nfrobnicate\n", "bad.kestora:3: unknown command 'frobnicate'"},
    {"new-part\nclose\nclose\n", "bad.kestora:3: close: no document is open"},
    {"# nothing open\nexpect-features 0\n", ""},
    {"new-part\nexpect-features 1\n", "bad.kestora:2: expect-features: expected 1 add-in features, the tree holds 0"},
    {"new-part\nopen-part missing.kpart\n", "bad.kestora:2: open-part:"},
    {"page ok\n", "bad.kestora:1: page: no page is open"},
  };
  for (const auto& c : cases) {
    const Result r = RunKestora("run " + Session("bad.kestora", c.script).string());
    if (*c.expect == 0) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << c.script;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
  }
  // The command line is well formed here and only the file is absent, so the code is 1 and not 2.
  EXPECT_EQ(RunKestora("run /nonexistent/session.kestora").exitCode, 1);
}

TEST(KestoraRunner, PlaysASessionWithTheTestAddin)
{
  // One answer is queued for two questions: the first AskQuestion takes the 7 and the second falls
  // back to the default, 6. The feature count is checked again after close and open-part, so the
  // feature must have survived the save.
  const fs::path script = Session("smoke.kestora",
                                  "addin KestoraTestAddin.so\n"
                                  "new-part\n"
                                  "commands\n"
                                  "command MakeFeature\n"
                                  "answer 7\n"
                                  "command AskQuestion\n"
                                  "command AskQuestion\n"
                                  "command RunProgress\n"
                                  "features\n"
                                  "expect-features 1\n"
                                  "save out/a.kpart\n"
                                  "close\n"
                                  "open-part out/a.kpart\n"
                                  "expect-features 1\n"
                                  "render out/v.png 80 60\n");
  // With the folder gone, the session has to create out itself, and the picture read below can
  // only come from this run.
  fs::remove_all(script.parent_path() / "out");
  const Result r = RunKestora("run " + script.string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("TestFeature\tMacroFeature\tshown\t-"), std::string::npos) << r.out;
  // The two rows are matched as one string, which also fixes their order in the listing.
  EXPECT_NE(r.out.find("MakeFeature\tenabled\nOpenTestPage"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DisabledCommand\tdisabled"), std::string::npos);
  EXPECT_NE(r.out.find("message: Continue? -> 7\n"), std::string::npos);
  EXPECT_NE(r.out.find("message: Continue? -> 6 (default)"), std::string::npos);
  EXPECT_NE(r.out.find("100% Working"), std::string::npos);  // the progress bar
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
  std::string error;
  ASSERT_TRUE(kestora::ReadPng(script.parent_path() / "out/v.png", w, h, rgba, &error)) << error;
  EXPECT_EQ(w, 80);
}

// Processes sharing one registry, each given its own copy of the same
// add-in (two builds side by side): each registers its library and, while
// the others register theirs under the same class, still connects and makes
// its features from the library it was given.
TEST(KestoraRunner, ProcessesSharingARegistryUseTheLibraryTheyWereGiven)
{
  const fs::path dir = fs::temp_directory_path() / ("kestora-shared-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* copy : {"a", "b"}) {
    fs::create_directories(dir / copy);
    fs::copy_file(fs::path(OMBRIX_BIN_DIR) / "KestoraTestAddin.so", dir / copy / "KestoraTestAddin.so");
    std::ofstream(dir / (std::string(copy) + ".kestora"))
      << "addin " << (dir / copy / "KestoraTestAddin.so").string() << "\nnew-part\ncommand MakeFeature\nexpect-features 1\n";
  }
  constexpr int kProcesses = 16;
  // The exported variables reach every process started below, so all of them share the one
  // registry. Leak detection is off because a leak report would change an exit code that this test
  // checks.
  std::string command = "cd " + kestora_session::ShellWord(dir.string()) + " && export OMBRIX_REGISTRY=" +
                        kestora_session::ShellWord((dir / "registry").string()) + " ASAN_OPTIONS=detect_leaks=0; ";
  for (int i = 0; i < kProcesses; ++i) {
    const std::string n = std::to_string(i);
    // Each braced group runs in the background with files of its own, so outputs don't mix and $?
    // belongs to that one process. Odd numbers run script a and even ones b, so eight processes
    // use each copy.
    command += "{ " + kestora_session::ShellWord(std::string(OMBRIX_BIN_DIR) + "/kestora") + " run " +
               (i % 2 ? "a" : "b") + ".kestora >out" + n + " 2>&1; echo $? >rc" + n + "; } & ";
  }
  // Without the wait the shell could return while processes are still running, and the result
  // files would be read too early.
  command += "wait";
  kestora_session::RunShell(command);
  for (int i = 0; i < kProcesses; ++i) {
    std::ifstream rc(dir / ("rc" + std::to_string(i)));
    // Stays -1 when the file is missing or empty, so a process that left no exit code fails the
    // check.
    int code = -1;
    rc >> code;
    std::ifstream out(dir / ("out" + std::to_string(i)));
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(code, 0) << "process " << i << ": " << text;
  }
  fs::remove_all(dir);
}

// What a new user meets: every control of the open page listed, numbers
// outside a box's range clamped with a note, failures named by the add-in's
// message and the code's name, wrong feature names answered with the right
// ones, and clicks beside the view reported.
TEST(KestoraRunner, TellsTheUserWhatThePageAndTheHostDid)
{
  // Size is set three times before page show: 12 is held at 10, -3 at 0, and 2.5 is kept, so the
  // listing must show 2.5. The click and the stroke after it start outside the 640x480 view; the
  // last click is inside.
  const fs::path script = Session("user.kestora",
                                  "addin KestoraTestAddin.so\n"
                                  "new-part\n"
                                  "box 0 0 0 1 1 1\n"
                                  "command OpenTestPage\n"
                                  "page set Mode Coarse\n"
                                  "page set Size 12\n"
                                  "page set Size -3\n"
                                  "page set Size 2.5\n"
                                  "page show\n"
                                  "page cancel\n"
                                  "click 900 20\n"
                                  "stroke -4 10 30 10\n"
                                  "click 10 10\n");
  Result r = RunKestora("run " + script.string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  for (const char* line : {
         "page: Size: 12 is outside the range 0 to 10; the box holds 10\n",
         "page: Size: -3 is outside the range 0 to 10; the box holds 0\n",
         "  10\tnumber box\t\"Size\"\t2.5 (0 to 10)\tenabled\n",
         "  11\tcheck box\t\"Flag\"\t0\tenabled\n",
         "  13\tcombo box\t\"Mode\"\tCoarse\tenabled\n      0\tFine\n    > 1\tCoarse\n",
         "  14\tselection box\t\"Pick\"\t0 picked\tenabled\n",
         "click: 900 20 lies outside the view (640x480); nothing there takes it\n",
         "stroke: -4 10 lies outside the view (640x480)",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // A click inside the view must not be reported as lying beside it.
  EXPECT_EQ(r.out.find("click: 10 10"), std::string::npos) << r.out;
  // A number inside the range passes without a note.
  EXPECT_EQ(r.out.find("2.5 is outside"), std::string::npos) << r.out;

  struct Case
  {
    const char* steps;
    const char* expect;
  };
  const Case failures[] = {
    {"command RefuseWork\n", "user.kestora:3: command: callback RefuseWork failed with E_FAIL (0x80004005): There is nothing to work on."},
    {"call RefuseWork\n", "user.kestora:3: call: RefuseWork failed: E_FAIL (0x80004005): There is nothing to work on."},
    {"box 0 0 0 1 1 1\nselect-face Box 1\n", "select-face: no feature with a shape named Box; features with a shape: Body"},
    {"box 0 0 0 1 1 1\nselect-face Body 9\n", "select-face: no face 9 in Body, which has faces 1 to 6"},
    {"open list.ktest active-part\n", "user.kestora:3: open: the Open dialog offers no options for .ktest files"},
  };
  for (const auto& c : failures) {
    r = RunKestora("run " + Session("user.kestora", std::string("addin KestoraTestAddin.so\nnew-part\n") + c.steps).string());
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.expect << "\n" << r.out;
  }
}

TEST(KestoraRunner, MakesHostGeometryAndWritesItOut)
{
  // The second sketch is a closed profile of three lines and a half circle of radius 5 from 10 0 0
  // to 10 0 10. Extruded as a surface it gives one face per segment and no end caps: four faces,
  // no solid. The circle at 5 10 30 is centred on the box's side at z = 30.
  const fs::path session = Session("geometry.kestora", R"(new-part
box 0 0 0 10 20 30
plane-3pts 0 0 50 1 0 50 0 1 50
sketch Plane
sketch-circle 0 0 50 5
extrude 12
sketch "Top Plane"
sketch-line 0 0 0 10 0 0
sketch-arc 10 0 5 10 0 0 10 0 10
sketch-line 10 0 10 0 0 10
sketch-line 0 0 10 0 0 0
extrude 5 surface
axis-2pts 0 0 0 0 0 1
select-face Body 2
sketch-face
sketch-circle 5 10 30 2
end-sketch
save geometry.kpart
save-as geometry.step
save-as geometry.igs
close
open-part geometry.kpart
shapes
view isometric
fit
render geometry.png 200 150
)");
  const Result r = RunKestora("run " + session.string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Reopened from the part file: the box, the extruded circle, the swept
  // profile and the two sketches, every shape valid.
  EXPECT_NE(r.out.find("Body\tBody\tsolids 1\tfaces 6\tedges 12\tsegments 0\tvalid\tarea 2200\tvolume 6000\tshown\n"),
            std::string::npos)
      << r.out;  // the 10 x 20 x 30 box
  // A cylinder: two flat ends and the round side.
  EXPECT_NE(r.out.find("Extrude\tBody\tsolids 1\tfaces 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Surface-Extrude\tSurface\tsolids 0\tfaces 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Sketch1\tSketch\tsolids 0\tfaces 0\tedges 0\tsegments 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Sketch2\tSketch\tsolids 0\tfaces 0\tedges 0\tsegments 1"), std::string::npos) << r.out;
  // Only the Body row above is matched with its valid field, so this check covers the other
  // shapes.
  EXPECT_EQ(r.out.find("invalid"), std::string::npos) << r.out;
  for (const char* file : {"geometry.step", "geometry.igs", "geometry.png"})
    EXPECT_GT(fs::file_size(session.parent_path() / file), 0u) << file;

  // Geometry commands take numbers, and a degenerate input fails its line.
  const Result word = RunKestora("run " + Session("bad.kestora", "new-part\nbox 0 0 0 1 x 1\n").string());
  EXPECT_NE(word.exitCode, 0);
  EXPECT_NE(word.out.find("box takes numbers"), std::string::npos) << word.out;
  // The three points lie on one line and so define no plane.
  const Result flat = RunKestora("run " + Session("bad.kestora", "new-part\nplane-3pts 0 0 0 1 1 1 2 2 2\n").string());
  EXPECT_NE(flat.exitCode, 0);
  EXPECT_NE(flat.out.find("bad.kestora:2: plane-3pts"), std::string::npos) << flat.out;
}

// A path whose file name is longer than a file system allows fails the line
// that names it, with the reason; the runner itself never aborts.
TEST(KestoraRunner, OverlongFileNamesFailTheirLine)
{
  const std::string name(300, 'n');
  for (const std::string& command : {"addin " + name + ".so", "register " + name + ".so", "open " + name + ".stl",
                                    "open-part " + name + ".kpart", "import " + name + ".step"}) {
    SCOPED_TRACE(command);
    const Result r = RunKestora("run " + Session("long.kestora", "new-part\n" + command + "\n").string());
    // Exactly 1, the code of a failed script line, so a run ended by a signal does not pass as a
    // refusal.
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("long.kestora:2: "), std::string::npos) << r.out;
  }
}
