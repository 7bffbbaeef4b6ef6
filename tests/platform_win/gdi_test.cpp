#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui.h"

namespace {

// The pixels of a memory context as rows of '#' (black) and '.' (white).
std::vector<std::string> Picture(HDC dc, int width, int height)
{
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      COLORREF c = GetPixel(dc, x, y);
      row += c == 0 ? '#' : c == 0xFFFFFF ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(Gdi, OffScreenStrokeIsReadBackPixelByPixel)
{
  // The screen-region selection's use: a white raster, a closed black
  // stroke of width 1, pixels read back.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 7, 6);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  ASSERT_NE(oldBitmap, nullptr);
  EXPECT_EQ(platform::GetBitmapSize(bitmap).cx, 7);
  ASSERT_TRUE(PatBlt(memory, 0, 0, 7, 6, WHITENESS));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(memory, pen);
  const POINT stroke[] = {{1, 1}, {5, 1}, {5, 4}, {1, 4}, {1, 1}};
  ASSERT_TRUE(Polyline(memory, stroke, 5));
  EXPECT_EQ(Picture(memory, 7, 6), (std::vector<std::string>{".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."}));

  // A line leaves out its last point; a diagonal steps one pixel per row.
  PatBlt(memory, 0, 0, 7, 6, WHITENESS);
  MoveToEx(memory, 0, 0, nullptr);
  LineTo(memory, 3, 3);
  EXPECT_EQ(Picture(memory, 4, 4), (std::vector<std::string>{"#...", ".#..", "..#.", "...."}));
  EXPECT_EQ(GetPixel(memory, 7, 0), CLR_INVALID);

  // Rectangles: right and bottom edges excluded, the brush inside; XOR undoes itself.
  PatBlt(memory, 0, 0, 7, 6, WHITENESS);
  SelectObject(memory, GetStockObject(BLACK_BRUSH));
  Rectangle(memory, 1, 1, 4, 3);
  EXPECT_EQ(Picture(memory, 5, 4), (std::vector<std::string>{".....", ".###.", ".###.", "....."}));
  SelectObject(memory, GetStockObject(NULL_BRUSH));
  SelectObject(memory, GetStockObject(WHITE_PEN));
  SetROP2(memory, R2_XORPEN);
  Rectangle(memory, 0, 0, 7, 6);
  Rectangle(memory, 0, 0, 7, 6);
  EXPECT_EQ(Picture(memory, 5, 4), (std::vector<std::string>{".....", ".###.", ".###.", "....."}));

  SelectObject(memory, oldPen);
  SelectObject(memory, oldBitmap);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST(Gdi, WindowCanvasFollowsTheClientSizeAndCopiesToMemory)
{
  HWND frame = platform::CreateFrameWindow(L"view");
  MoveWindow(frame, 0, 0, 40, 30, FALSE);
  InvalidateRect(frame, nullptr, TRUE);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(frame, &paint);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(paint.rcPaint.right, 40);
  EXPECT_EQ(GetPixel(dc, 39, 29), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 40, 29), CLR_INVALID);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{2, 2, 5, 5};
  FillRect(dc, &r, red);
  EndPaint(frame, &paint);
  // Validated: the pump has no paint for it.
  EXPECT_EQ(platform::PumpPendingMessages(), 0);

  // What was drawn stays on the window and can be copied out.
  HDC again = GetDC(frame);
  HDC memory = CreateCompatibleDC(again);
  HBITMAP copy = CreateCompatibleBitmap(again, 10, 10);
  SelectObject(memory, copy);
  ASSERT_TRUE(BitBlt(memory, 0, 0, 10, 10, again, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(memory, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(memory, 5, 5), RGB(255, 255, 255));
  DeleteDC(memory);
  DeleteObject(copy);
  DeleteObject(red);
  ReleaseDC(frame, again);
  DestroyWindow(frame);
}

} // namespace
