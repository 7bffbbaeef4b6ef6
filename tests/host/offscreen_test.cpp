// Off-screen surfaces draw with OpenGL and come back as PNG files.
#include "kestora/offscreen.h"
#include "workers.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(OffscreenSurface, DrawsAndSavesPng)
{
  kestora::OffscreenSurface surface(64, 32);
  ASSERT_TRUE(surface.Valid());
  ASSERT_TRUE(surface.MakeCurrent());
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // A red quad over the lower half only: rows must come back top first.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 64, 0, 32, -1, 1);
  glColor3ub(255, 0, 0);
  glBegin(GL_QUADS);
  glVertex2d(0, 0);
  glVertex2d(64, 0);
  glVertex2d(64, 16);
  glVertex2d(0, 16);
  glEnd();
  const auto pixels = surface.ReadPixels();
  ASSERT_EQ(pixels.size(), 64u * 32 * 4);
  auto at = [&](int x, int y) { return &pixels[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
  EXPECT_EQ(at(10, 2)[2], 255);   // top: blue
  EXPECT_EQ(at(10, 2)[0], 0);
  EXPECT_EQ(at(10, 30)[0], 255);  // bottom: red
  EXPECT_EQ(at(10, 30)[2], 0);

  const fs::path png = fs::temp_directory_path() / ("kestora-offscreen-" + std::to_string(::getpid()) + ".png");
  std::string error;
  ASSERT_TRUE(kestora::WritePng(png, 64, 32, pixels, &error)) << error;
  int w = 0, h = 0;
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(kestora::ReadPng(png, w, h, back, &error)) << error;
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(back, pixels);
  fs::remove(png);
}

TEST(OffscreenSurface, RefusesBadSizes)
{
  kestora::OffscreenSurface surface(0, 10);
  EXPECT_FALSE(surface.Valid());
  kestora::OffscreenSurface good(8, 8);
  ASSERT_TRUE(good.Valid());
  EXPECT_FALSE(good.Resize(-1, 5));
  EXPECT_EQ(good.Width(), 8);
  std::string error;
  EXPECT_FALSE(kestora::WritePng("/nonexistent-dir/x.png", 8, 8, std::vector<std::uint8_t>(8 * 8 * 4), &error));
  EXPECT_FALSE(kestora::WritePng("/tmp/x.png", 8, 8, std::vector<std::uint8_t>(10), &error));
}

namespace {

// Threads of this process whose name starts with `prefix`.
int ThreadsNamed(const std::string& prefix)
{
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    n += name.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return n;
}

// The first `n` processors the process may run on.
cpu_set_t FirstProcessors(const cpu_set_t& allowed, int n)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&set) < n; ++cpu)
    if (CPU_ISSET(cpu, &allowed))
      CPU_SET(cpu, &set);
  return set;
}

// In a process of its own (the renderer starts its threads once, with its
// first context): the drawing threads of a surface made under `set`, or
// 100 + that count when the surface is not valid.
[[noreturn]] void ExitWithDrawingThreads(const cpu_set_t& set)
{
  sched_setaffinity(0, sizeof set, &set);
  kestora::OffscreenSurface surface(16, 16);
  surface.MakeCurrent();
  glClear(GL_COLOR_BUFFER_BIT);
  surface.ReadPixels();
  std::_Exit((surface.Valid() ? 0 : 100) + ThreadsNamed("llvmpipe-"));
}

}  // namespace

// Under a narrowed affinity (as taskset or a container's CPU set leaves a
// process) the host's workers and the renderer's drawing threads (Mesa's
// llvmpipe) number the processors the process may run on, not those of the
// machine; a count the user gives the renderer is kept.
TEST(OffscreenSurface, ThreadCountsFollowTheProcessAffinity)
{
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  if (CPU_COUNT(&original) < 3)
    GTEST_SKIP() << "fewer than three processors";
  const cpu_set_t two = FirstProcessors(original, 2);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const unsigned usable = kestora::UsableCores();
  const int workers = kestora::ThreadsFor(0, 1000);
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(usable, 2u);
  EXPECT_EQ(workers, 2);
  EXPECT_EQ(kestora::UsableCores(), static_cast<unsigned>(CPU_COUNT(&original)));

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      ::unsetenv("LP_NUM_THREADS");
      ExitWithDrawingThreads(two);
    },
    ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(
    {
      ::setenv("LP_NUM_THREADS", "1", 1);
      ExitWithDrawingThreads(two);
    },
    ::testing::ExitedWithCode(1), "");
}
