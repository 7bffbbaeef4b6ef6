// STEP and IGES files in and out of the host when things go wrong: damaged
// files are refused with their name and the host goes on, a partly damaged
// file says what it left out, a failed export leaves the file it was to
// replace whole, FIFOs are refused at once, and damaged host records of a
// saved part are refused.
#include "kestora/host.h"
#include "kestora/partfile.h"
#include "tests/support/KestoraSession.h"

#include <STEPControl_Reader.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using kestora::Host;

namespace {

std::string ReadText(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

int Faces(const Host& host)
{
  int faces = 0;
  for (const auto& s : host.Shapes())
    if (s.kind == L"Surface")
      faces += s.faces;
  return faces;
}

class ShapeFilesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir = fs::temp_directory_path() / ("kestora-shapefiles-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(host.NewPart(&error)) << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A fresh part holding a box, written as `name`.
  fs::path WriteBox(const std::string& name)
  {
    EXPECT_TRUE(host.NewPart(&error)) << error;
    EXPECT_TRUE(host.MakeBox({0, 0, 0, 0.05, 0.03, 0.02}, &error)) << error;
    EXPECT_TRUE(host.ExportGeometry(dir / name, &error)) << error;
    EXPECT_TRUE(host.Close(&error)) << error;
    EXPECT_TRUE(host.NewPart(&error)) << error;
    return dir / name;
  }

  // After a refused file the host still reads a sound one.
  void ExpectHostGoesOn()
  {
    const fs::path box = WriteBox("sound.step");
    ASSERT_TRUE(host.ImportGeometry(box, &error)) << error;
    EXPECT_EQ(Faces(host), 6);
  }

  Host host;
  fs::path dir;
  std::string error;
};

// Files from data/bad that crashed the translator, ran it out of memory or
// imported part of themselves without a word: each is refused with its name
// and a reason, or read in part with what was left out said.
TEST_F(ShapeFilesTest, DamagedFixturesAreRefusedOrSayWhatTheyLeftOut)
{
  struct Case
  {
    const char* file;
    const char* reason;  // in the refusal; null: read in part
  };
  const Case cases[] = {
      {"shape_step_misspelt_cartesian_point.step", "no face that could be read"},
      {"shape_step_entity_number_past_2e32.step", "numbers an entity past"},
      {"shape_step_edge_refers_to_itself.step", "the translator failed"},
      {"shape_iges_cut_at_70_percent.igs", "no face that could be read"},
      {"shape_iges_cut_at_80_percent.igs", "no face that could be read"},
      {"shape_iges_cut_at_90_percent.igs", "no face that could be read"},
      {"shape_iges_box_1e9m_away.igs", "no face that could be read"},
      {"shape_iges_bspline_degree_1e6.igs", "entity 126"},
      {"shape_iges_bspline_1e9_knots.igs", "entity 126"},
      {"shape_iges_bspline_too_few_parameters.igs", "entity 126"},
      {"shape_iges_bspline_surface_1e10_poles.igs", "entity 128"},
      {"shape_iges_directory_damaged.igs", "entity 128"},
      {"shape_iges_parameter_line_shifted.igs", "entity 128"},
      {"shape_step_one_face_damaged.step", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = fs::path(OMBRIX_DATA_DIR) / "bad" / c.file;
    ASSERT_TRUE(fs::exists(file));
    ASSERT_TRUE(host.NewPart(&error)) << error;
    std::string leftOut;
    error.clear();
    const bool read = host.ImportGeometry(file, &error, &leftOut);
    if (c.reason) {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(file.string()), std::string::npos) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_EQ(Faces(host), 0);
    } else {
      ASSERT_TRUE(read) << error;
      // One face of the box has lost its surface: five of six come in.
      EXPECT_EQ(Faces(host), 5);
      EXPECT_NE(leftOut.find(file.string() + ": 5 of 6 faces read; 1 is damaged and left out"), std::string::npos)
          << leftOut;
    }
    ASSERT_TRUE(host.Close(&error)) << error;
  }
  ASSERT_TRUE(host.NewPart(&error)) << error;
  ExpectHostGoesOn();
}

// Damage made here to files the host has just written: cut short, a word
// misspelt, one hundred thousand nested lists, and the sound file as a check
// that the damage is what is refused.
TEST_F(ShapeFilesTest, DamagedCopiesOfTheHostsOwnFilesAreRefused)
{
  const std::string step = ReadText(WriteBox("box.step"));
  const std::string iges = ReadText(WriteBox("box.igs"));
  ASSERT_TRUE(host.ImportGeometry(dir / "box.step", &error)) << error;
  ASSERT_TRUE(host.ImportGeometry(dir / "box.igs", &error)) << error;
  EXPECT_EQ(Faces(host), 12);
  ASSERT_TRUE(host.Close(&error)) << error;

  const std::size_t point = step.find("CARTESIAN_POINT('',(");
  ASSERT_NE(point, std::string::npos);
  const std::string nested = step.substr(0, point) + "CARTESIAN_POINT(''," + std::string(100000, '(') +
                             std::string(100000, ')') + step.substr(step.find(");", point));
  struct Damaged
  {
    std::string name, text;
  };
  std::vector<Damaged> files = {{"nested.step", nested},
                                {"cut.step", step.substr(0, step.size() / 2)},
                                {"empty.igs", ""},
                                {"words.igs", "not an IGES file at all\n"}};
  for (int percent : {10, 30, 50, 70, 80, 90, 99})
    files.push_back({"cut" + std::to_string(percent) + ".igs", iges.substr(0, iges.size() * percent / 100)});
  for (const Damaged& d : files) {
    SCOPED_TRACE(d.name);
    WriteText(dir / d.name, d.text);
    ASSERT_TRUE(host.NewPart(&error)) << error;
    std::string leftOut;
    if (host.ImportGeometry(dir / d.name, &error, &leftOut)) {
      // What was read is sound, and what was not is said.
      EXPECT_FALSE(leftOut.empty());
      for (const auto& s : host.Shapes())
        EXPECT_TRUE(s.valid);
    } else {
      EXPECT_NE(error.find((dir / d.name).string()), std::string::npos) << error;
      EXPECT_EQ(Faces(host), 0);
    }
    ASSERT_TRUE(host.Close(&error)) << error;
  }
  ASSERT_TRUE(host.NewPart(&error)) << error;
  ExpectHostGoesOn();
}

// A FIFO is neither read nor written: refused at once (a reader or writer
// would wait for the other end forever).
TEST_F(ShapeFilesTest, FifosAreRefusedAtOnce)
{
  ASSERT_TRUE(host.MakeBox({0, 0, 0, 1, 1, 1}, &error)) << error;
  for (const char* name : {"pipe.step", "pipe.igs"}) {
    SCOPED_TRACE(name);
    const fs::path fifo = dir / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should the host wait on the FIFO, its other end is opened and closed
    // after a while, so that the test ends (and fails).
    std::promise<void> finished;
    std::atomic<bool> blocked{false};
    std::thread watchdog([&, done = finished.get_future()] {
      if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return;
      blocked = true;
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ::close(fd);
    });
    std::string importError, exportError;
    const bool imported = host.ImportGeometry(fifo, &importError);
    const bool exported = host.ExportGeometry(fifo, &exportError);
    finished.set_value();
    watchdog.join();
    EXPECT_FALSE(blocked);
    EXPECT_FALSE(imported);
    EXPECT_NE(importError.find("no regular file"), std::string::npos) << importError;
    EXPECT_FALSE(exported);
    EXPECT_NE(exportError.find("no regular file"), std::string::npos) << exportError;
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

// An export that fails midway (the file size limit stands for a full disk)
// leaves the file it was to replace as it was, and no half-written file.
TEST_F(ShapeFilesTest, AFailedExportLeavesThePreviousFileWhole)
{
  for (const char* name : {"old.step", "old.igs"}) {
    SCOPED_TRACE(name);
    const fs::path target = WriteBox(name);
    const std::string before = ReadText(target);
    ASSERT_GT(before.size(), 8192u);
    // A larger part, written over the old file by a kestora allowed 4 KiB a file.
    std::ofstream(dir / "big.kestora") << "new-part\nbox 0 0 0 1 2 3\nbox 5 0 0 1 1 1\nsave-as " << name << "\n";
    const auto run = kestora_session::RunShell("cd " + kestora_session::ShellWord(dir.string()) +
                                               " && trap '' XFSZ && ulimit -f 8 && " + OMBRIX_BIN_DIR +
                                               "/kestora run big.kestora 2>&1");
    EXPECT_NE(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("cannot write"), std::string::npos) << run.out;
    EXPECT_EQ(ReadText(target), before);
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
  }
  // Without the limit the same export replaces the file, which OpenCASCADE
  // reads back with both boxes.
  std::ofstream(dir / "big.kestora") << "new-part\nbox 0 0 0 1 2 3\nbox 5 0 0 1 1 1\nsave-as old.step\n";
  const auto run = kestora_session::RunShell("cd " + kestora_session::ShellWord(dir.string()) + " && " +
                                             OMBRIX_BIN_DIR + "/kestora run big.kestora 2>&1");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  STEPControl_Reader reader;
  ASSERT_EQ(reader.ReadFile((dir / "old.step").c_str()), IFSelect_RetDone);
  reader.TransferRoots();
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(reader.OneShape(), TopAbs_FACE, faces);
  EXPECT_EQ(faces.Extent(), 12);

  // Written through a link, the file it names is replaced and the link stays.
  fs::create_symlink("old.step", dir / "link.step");
  const std::string twoBoxes = ReadText(dir / "old.step");
  WriteBox("link.step");
  EXPECT_TRUE(fs::is_symlink(dir / "link.step"));
  EXPECT_NE(ReadText(dir / "old.step"), twoBoxes);
  EXPECT_EQ(ReadText(dir / "old.step"), ReadText(dir / "link.step"));
}

// A saved part whose host record lost a shape line, or holds a number that
// is not finite, is refused with the reason; the sound record opens.
TEST_F(ShapeFilesTest, DamagedHostRecordsAreRefused)
{
  ASSERT_TRUE(host.MakeBox({0, 0, 0, 1, 2, 3}, &error)) << error;
  ASSERT_TRUE(host.StartSpaceSketch(&error)) << error;
  ASSERT_TRUE(host.SketchLine({0, 0, 0, 1, 1, 1}, &error)) << error;
  ASSERT_TRUE(host.EndSketch(&error)) << error;
  const fs::path part = dir / "part.kpart";
  ASSERT_TRUE(host.Save(part, &error)) << error;
  ASSERT_TRUE(host.Close(&error)) << error;
  kestora::PartFile sound;
  ASSERT_TRUE(sound.Read(part, &error)) << error;
  const std::string record = sound.hostRecord;

  // Each damage edits one line of the record.
  struct Damage
  {
    const char* what;
    std::regex line;
    std::string replacement;
    const char* reason;
  };
  const Damage damages[] = {
      {"shape line dropped", std::regex("\nshape\t[^\n]*"), "", "shape of feature"},
      {"sketch line dropped", std::regex("\nsketch\t[^\n]*"), "", "document record"},
      {"NaN in a feature's plane", std::regex("(\nfeature(\t[^\t\n]*){17}\t)[^\t\n]*"), "$1nan", "not finite"},
      {"NaN in a segment", std::regex("(\nsegment\t([^\t\n]*\t){5})[^\t\n]*"), "$1nan", "not finite"},
      {"NaN in a shape's vertex", std::regex("(\\\\nVe\\\\n[^\\\\]+\\\\n)[-0-9.e+]+"), "$1nan", "unreadable shape"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const std::string damaged = std::regex_replace(record, d.line, d.replacement, std::regex_constants::format_first_only);
    ASSERT_NE(damaged, record);
    kestora::PartFile file = sound;
    file.hostRecord = damaged;
    const fs::path broken = dir / "broken.kpart";
    ASSERT_TRUE(file.Write(broken, &error)) << error;
    error.clear();
    EXPECT_FALSE(host.OpenPart(broken, &error));
    EXPECT_NE(error.find(d.reason), std::string::npos) << error;
  }
  ASSERT_TRUE(host.OpenPart(part, &error)) << error;
  EXPECT_EQ(host.Shapes().size(), 2u);
}

}  // namespace
