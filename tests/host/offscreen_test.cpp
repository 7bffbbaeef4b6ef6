// Off-screen surfaces draw with OpenGL and come back as PNG files.
#include "kestora/offscreen.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <unistd.h>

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
