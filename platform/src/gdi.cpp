// Device contexts drawing into pixel bitmaps.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui.h"

namespace {

struct Bitmap {
  int width = 1;
  int height = 1;
  std::vector<COLORREF> pixels = std::vector<COLORREF>(1, 0);
};

struct Pen {
  int style;
  int width;
  COLORREF color;
};

struct Brush {
  bool hollow;
  COLORREF color;
};

struct Object {
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  bool stock = false;
};

struct DC {
  HWND window = nullptr;  // a window's context
  HGDIOBJ bitmap = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  POINT position{0, 0};
  int rop2 = R2_COPYPEN;
  int bkMode = OPAQUE;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = 0;
};

// Never destroyed, like the window state.
std::mutex& g_lock = *new std::mutex;
std::map<HGDIOBJ, Object>& g_objects = *new std::map<HGDIOBJ, Object>;
std::map<HDC, std::unique_ptr<DC>>& g_dcs = *new std::map<HDC, std::unique_ptr<DC>>;
std::map<HWND, HGDIOBJ>& g_canvases = *new std::map<HWND, HGDIOBJ>;
std::uintptr_t g_next = 0x40000;
HGDIOBJ g_stock[9] = {};

HGDIOBJ NewHandle() { return reinterpret_cast<HGDIOBJ>(g_next += 8); }

HGDIOBJ AddLocked(Object object)
{
  HGDIOBJ handle = NewHandle();
  g_objects[handle] = std::move(object);
  return handle;
}

HGDIOBJ StockLocked(int which)
{
  if (which < 0 || which > NULL_PEN)
    return nullptr;
  if (!g_stock[which]) {
    Object o;
    o.stock = true;
    static const COLORREF grays[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                     RGB(0, 0, 0)};
    if (which <= BLACK_BRUSH)
      o.brush = std::make_shared<Brush>(Brush{false, grays[which]});
    else if (which == NULL_BRUSH)
      o.brush = std::make_shared<Brush>(Brush{true, 0});
    else
      o.pen = std::make_shared<Pen>(Pen{which == NULL_PEN ? PS_NULL : PS_SOLID, 1,
                                        which == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0)});
    g_stock[which] = AddLocked(std::move(o));
  }
  return g_stock[which];
}

DC* FindDC(HDC dc)
{
  auto it = g_dcs.find(dc);
  return it == g_dcs.end() ? nullptr : it->second.get();
}

Object* FindObject(HGDIOBJ handle)
{
  auto it = g_objects.find(handle);
  return it == g_objects.end() ? nullptr : &it->second;
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height, COLORREF fill)
{
  auto b = std::make_shared<Bitmap>();
  b->width = std::max(width, 1);
  b->height = std::max(height, 1);
  b->pixels.assign(static_cast<std::size_t>(b->width) * b->height, fill);
  return b;
}

// The window's canvas, made or resized to its client size.
HGDIOBJ CanvasLocked(HWND window)
{
  RECT client{0, 0, 1, 1};
  if (window)
    GetClientRect(window, &client);
  else
    client = RECT{0, 0, 1024, 768};  // the screen
  int width = std::max<int>(client.right - client.left, 1), height = std::max<int>(client.bottom - client.top, 1);
  HGDIOBJ& handle = g_canvases[window];
  Object* existing = handle ? FindObject(handle) : nullptr;
  if (!existing) {
    Object o;
    o.bitmap = NewBitmap(width, height, RGB(255, 255, 255));
    o.stock = true;  // not the caller's to delete
    handle = AddLocked(std::move(o));
  } else if (existing->bitmap->width != width || existing->bitmap->height != height) {
    existing->bitmap = NewBitmap(width, height, RGB(255, 255, 255));
  }
  return handle;
}

// Drawing on one context, with the lock held.
struct Painter {
  DC& dc;
  Bitmap& bitmap;

  void Plot(int x, int y, COLORREF color, int rop)
  {
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height)
      return;
    COLORREF& p = bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x];
    switch (rop) {
      case R2_BLACK:
        p = 0;
        break;
      case R2_WHITE:
        p = 0xFFFFFF;
        break;
      case R2_NOT:
        p = ~p & 0xFFFFFF;
        break;
      case R2_XORPEN:
        p = (p ^ color) & 0xFFFFFF;
        break;
      case R2_NOTXORPEN:
        p = ~(p ^ color) & 0xFFFFFF;
        break;
      case R2_NOP:
        break;
      default:
        p = color & 0xFFFFFF;
    }
  }

  const Pen* CurrentPen()
  {
    Object* o = FindObject(dc.pen);
    return o && o->pen && o->pen->style != PS_NULL ? o->pen.get() : nullptr;
  }

  const Brush* CurrentBrush()
  {
    Object* o = FindObject(dc.brush);
    return o && o->brush && !o->brush->hollow ? o->brush.get() : nullptr;
  }

  void Stamp(int x, int y, const Pen& pen)
  {
    int w = std::max(pen.width, 1);
    int from = -(w - 1) / 2;
    for (int dy = from; dy < from + w; ++dy)
      for (int dx = from; dx < from + w; ++dx)
        Plot(x + dx, y + dy, pen.color, dc.rop2);
  }

  // Bresenham from (x0, y0) to (x1, y1), the last point left out.
  void Line(int x0, int y0, int x1, int y1)
  {
    const Pen* pen = CurrentPen();
    if (!pen)
      return;
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
      Stamp(x0, y0, *pen);
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }

  void Fill(int left, int top, int right, int bottom, COLORREF color, int rop)
  {
    for (int y = std::max(top, 0); y < std::min(bottom, bitmap.height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, bitmap.width); ++x)
        Plot(x, y, color, rop);
  }
};

template <class Fn>
BOOL Draw(HDC handle, Fn fn)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  Object* target = dc ? FindObject(dc->bitmap) : nullptr;
  if (!dc || !target || !target->bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Painter painter{*dc, *target->bitmap};
  fn(painter);
  return TRUE;
}

HDC NewDC(HWND window, HGDIOBJ bitmap)
{
  auto dc = std::make_unique<DC>();
  dc->window = window;
  dc->bitmap = bitmap;
  dc->pen = StockLocked(BLACK_PEN);
  dc->brush = StockLocked(WHITE_BRUSH);
  HDC handle = reinterpret_cast<HDC>(NewHandle());
  g_dcs[handle] = std::move(dc);
  return handle;
}

} // namespace

HDC GetDC(HWND window)
{
  if (window && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(g_lock);
  return NewDC(window, CanvasLocked(window));
}

int ReleaseDC(HWND, HDC dc)
{
  std::lock_guard lock(g_lock);
  return g_dcs.erase(dc) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC)
{
  std::lock_guard lock(g_lock);
  Object o;
  o.bitmap = NewBitmap(1, 1, 0);
  o.stock = true;  // the context's own default bitmap
  return NewDC(nullptr, AddLocked(std::move(o)));
}

BOOL DeleteDC(HDC dc)
{
  std::lock_guard lock(g_lock);
  return g_dcs.erase(dc) ? TRUE : FALSE;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height)
{
  if (width <= 0 || height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(g_lock);
  Object o;
  o.bitmap = NewBitmap(width, height, 0);
  return static_cast<HBITMAP>(AddLocked(std::move(o)));
}

HPEN CreatePen(int style, int width, COLORREF color)
{
  std::lock_guard lock(g_lock);
  Object o;
  o.pen = std::make_shared<Pen>(Pen{style, width, color});
  return static_cast<HPEN>(AddLocked(std::move(o)));
}

HBRUSH CreateSolidBrush(COLORREF color)
{
  std::lock_guard lock(g_lock);
  Object o;
  o.brush = std::make_shared<Brush>(Brush{false, color});
  return static_cast<HBRUSH>(AddLocked(std::move(o)));
}

HGDIOBJ GetStockObject(int object)
{
  std::lock_guard lock(g_lock);
  return StockLocked(object);
}

BOOL DeleteObject(HGDIOBJ object)
{
  std::lock_guard lock(g_lock);
  Object* o = FindObject(object);
  if (!o)
    return FALSE;
  if (!o->stock)
    g_objects.erase(object);  // contexts holding it keep drawing with it until reselected
  return TRUE;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  Object* o = FindObject(object);
  if (!dc || !o)
    return nullptr;
  HGDIOBJ* slot = o->bitmap ? &dc->bitmap : o->pen ? &dc->pen : &dc->brush;
  if (o->bitmap && dc->window)
    return nullptr;  // a window's context draws on the window
  HGDIOBJ previous = *slot;
  *slot = object;
  return previous;
}

int SetROP2(HDC handle, int mode)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  if (!dc)
    return 0;
  int previous = dc->rop2;
  dc->rop2 = mode;
  return previous;
}

int GetROP2(HDC handle)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  return dc ? dc->rop2 : 0;
}

int SetBkMode(HDC handle, int mode)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  if (!dc)
    return 0;
  std::swap(dc->bkMode, mode);
  return mode;
}

COLORREF SetBkColor(HDC handle, COLORREF color)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  if (!dc)
    return CLR_INVALID;
  std::swap(dc->bkColor, color);
  return color;
}

COLORREF SetTextColor(HDC handle, COLORREF color)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  if (!dc)
    return CLR_INVALID;
  std::swap(dc->textColor, color);
  return color;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous)
{
  std::lock_guard lock(g_lock);
  DC* dc = FindDC(handle);
  if (!dc)
    return FALSE;
  if (previous)
    *previous = dc->position;
  dc->position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y)
{
  return Draw(dc, [&](Painter& p) {
    p.Line(p.dc.position.x, p.dc.position.y, x, y);
    p.dc.position = POINT{x, y};
  });
}

BOOL Polyline(HDC dc, const POINT* points, int count)
{
  if (!points || count < 2)
    return FALSE;
  return Draw(dc, [&](Painter& p) {
    for (int i = 1; i < count; ++i)
      p.Line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  });
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
  if (right < left)
    std::swap(left, right);
  if (bottom < top)
    std::swap(top, bottom);
  return Draw(dc, [&](Painter& p) {
    if (const Brush* brush = p.CurrentBrush())
      p.Fill(left, top, right, bottom, brush->color, p.dc.rop2);
    p.Line(left, top, right - 1, top);
    p.Line(right - 1, top, right - 1, bottom - 1);
    p.Line(right - 1, bottom - 1, left, bottom - 1);
    p.Line(left, bottom - 1, left, top);
  });
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom)
{
  if (right < left)
    std::swap(left, right);
  if (bottom < top)
    std::swap(top, bottom);
  return Draw(dc, [&](Painter& p) {
    const double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
    const double rx = std::max((right - left) / 2.0, 0.5), ry = std::max((bottom - top) / 2.0, 0.5);
    auto inside = [&](int x, int y) {
      double u = (x - cx) / rx, v = (y - cy) / ry;
      return u * u + v * v <= 1.0;
    };
    const Brush* brush = p.CurrentBrush();
    const Pen* pen = p.CurrentPen();
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        if (!inside(x, y))
          continue;
        bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
        if (edge && pen)
          p.Stamp(x, y, *pen);
        else if (brush)
          p.Plot(x, y, brush->color, p.dc.rop2);
      }
    }
  });
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
  if (!rect)
    return 0;
  COLORREF color;
  {
    std::lock_guard lock(g_lock);
    Object* o = FindObject(brush);
    if (!o || !o->brush)
      return 0;
    if (o->brush->hollow)
      return 1;
    color = o->brush->color;
  }
  return Draw(dc, [&](Painter& p) { p.Fill(rect->left, rect->top, rect->right, rect->bottom, color, R2_COPYPEN); });
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color)
{
  COLORREF result = CLR_INVALID;
  Draw(dc, [&](Painter& p) {
    if (x >= 0 && y >= 0 && x < p.bitmap.width && y < p.bitmap.height) {
      p.Plot(x, y, color, R2_COPYPEN);
      result = color & 0xFFFFFF;
    }
  });
  return result;
}

COLORREF GetPixel(HDC dc, int x, int y)
{
  COLORREF result = CLR_INVALID;
  Draw(dc, [&](Painter& p) {
    if (x >= 0 && y >= 0 && x < p.bitmap.width && y < p.bitmap.height)
      result = p.bitmap.pixels[static_cast<std::size_t>(y) * p.bitmap.width + x];
  });
  return result;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop)
{
  return Draw(dc, [&](Painter& p) {
    const Brush* brush = p.CurrentBrush();
    switch (rop) {
      case WHITENESS:
        p.Fill(x, y, x + width, y + height, 0xFFFFFF, R2_COPYPEN);
        break;
      case BLACKNESS:
        p.Fill(x, y, x + width, y + height, 0, R2_COPYPEN);
        break;
      case DSTINVERT:
        p.Fill(x, y, x + width, y + height, 0, R2_NOT);
        break;
      default:  // PATCOPY
        if (brush)
          p.Fill(x, y, x + width, y + height, brush->color, R2_COPYPEN);
    }
  });
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop)
{
  if (rop == WHITENESS || rop == BLACKNESS || rop == DSTINVERT || rop == PATCOPY)
    return PatBlt(dest, x, y, width, height, rop);
  std::shared_ptr<Bitmap> from;
  {
    std::lock_guard lock(g_lock);
    DC* dc = FindDC(source);
    Object* o = dc ? FindObject(dc->bitmap) : nullptr;
    if (!o || !o->bitmap)
      return FALSE;
    from = std::make_shared<Bitmap>(*o->bitmap);  // a copy: source and target may be one bitmap
  }
  return Draw(dest, [&](Painter& p) {
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        int sx = sourceX + i, sy = sourceY + j;
        if (sx < 0 || sy < 0 || sx >= from->width || sy >= from->height)
          continue;
        COLORREF s = from->pixels[static_cast<std::size_t>(sy) * from->width + sx];
        int tx = x + i, ty = y + j;
        if (tx < 0 || ty < 0 || tx >= p.bitmap.width || ty >= p.bitmap.height)
          continue;
        COLORREF& d = p.bitmap.pixels[static_cast<std::size_t>(ty) * p.bitmap.width + tx];
        switch (rop) {
          case SRCPAINT:
            d |= s;
            break;
          case SRCAND:
            d &= s;
            break;
          case SRCINVERT:
            d ^= s;
            break;
          default:
            d = s;
        }
      }
    }
  });
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
  HDC dc = GetDC(window);
  if (!dc)
    return nullptr;
  ValidateRect(window, nullptr);
  if (paint) {
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->fErase = TRUE;
    GetClientRect(window, &paint->rcPaint);
  }
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
  if (paint)
    ReleaseDC(window, paint->hdc);
  return TRUE;
}

namespace platform {

SIZE GetBitmapSize(HBITMAP bitmap)
{
  std::lock_guard lock(g_lock);
  Object* o = FindObject(bitmap);
  return o && o->bitmap ? SIZE{o->bitmap->width, o->bitmap->height} : SIZE{0, 0};
}

} // namespace platform
