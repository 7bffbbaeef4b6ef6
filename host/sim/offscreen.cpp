// OSMesa surfaces and PNG files.
#include "kestora/offscreen.h"

#include <GL/osmesa.h>
#include <png.h>

#include "workers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace kestora {

namespace {

// Mesa's software renderer (llvmpipe) starts its drawing threads when the
// first context is made, as many as LP_NUM_THREADS says, else as many
// processors as its version counts (some count the machine's).  Unless the
// user set it, it gets one for each processor the process may run on, as
// the host's own workers do.
void DrawingThreadsFollowAffinity()
{
  // Surfaces may be made on several threads at once; call_once makes the others wait until the
  // variable is in place. The final 0 tells setenv to keep a value that is already there.
  static std::once_flag once;
  std::call_once(once, [] { ::setenv("LP_NUM_THREADS", std::to_string(UsableCores()).c_str(), 0); });
}

}  // namespace

// Failure is not thrown: it leaves m_context null, and MakeCurrent then returns false. That
// happens when Mesa gives no context or Resize refuses the size.
OffscreenSurface::OffscreenSurface(int width, int height)
{
  // Must come before the context is created, since the variable is read when the first context
  // starts its threads.
  DrawingThreadsFollowAffinity();
  // RGBA colour with 24 depth bits, 8 stencil bits and no accumulation buffer, sharing no objects
  // with another context.
  m_context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
  if (m_context && !Resize(width, height)) {
    OSMesaDestroyContext(static_cast<OSMesaContext>(m_context));
    m_context = nullptr;
  }
}

OffscreenSurface::~OffscreenSurface()
{
  if (m_context) {
    // A context still bound on this thread is unbound first, so that the thread is not left with a
    // destroyed context or with a pointer into m_buffer, which goes away with this object.
    if (OSMesaGetCurrentContext() == static_cast<OSMesaContext>(m_context))
      OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);
    OSMesaDestroyContext(static_cast<OSMesaContext>(m_context));
  }
}

// A refused size leaves the old size and pixels as they were. An accepted one may move m_buffer,
// so a bound context needs MakeCurrent again before anything more is drawn.
bool OffscreenSurface::Resize(int width, int height)
{
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return false;
  m_width = width;
  m_height = height;
  // Four bytes a pixel, all zero: 640 by 480 gives 1,228,800 bytes of transparent black.
  m_buffer.assign(static_cast<std::size_t>(width) * height * 4, 0);
  return true;
}

bool OffscreenSurface::MakeCurrent()
{
  if (!m_context)
    return false;
  if (!OSMesaMakeCurrent(static_cast<OSMesaContext>(m_context), m_buffer.data(), GL_UNSIGNED_BYTE, m_width,
                         m_height))
    return false;
  // OpenGL sets the viewport by itself only the first time a context is bound, so after a Resize
  // it would keep the old size without this.
  glViewport(0, 0, m_width, m_height);
  return true;
}

std::vector<std::uint8_t> OffscreenSurface::ReadPixels()
{
  // glFinish acts on whichever context is current, so it is called only when that is ours;
  // otherwise the buffer is copied as it stands.
  if (m_context && OSMesaGetCurrentContext() == static_cast<OSMesaContext>(m_context))
    glFinish();
  std::vector<std::uint8_t> out(m_buffer.size());
  const std::size_t row = static_cast<std::size_t>(m_width) * 4;
  // OpenGL's rows run from the bottom up and image files run from the top down, so the rows are
  // reversed: with a height of 3, output row 0 comes from buffer row 2.
  for (int y = 0; y < m_height; ++y)
    std::copy_n(m_buffer.data() + (m_height - 1 - y) * row, row, out.data() + y * row);
  return out;
}

namespace {

struct FileCloser
{
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void Fail(std::string* error, std::string text)
{
  if (error)
    *error = std::move(text);
}

}  // namespace

bool WritePng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba,
              std::string* error)
{
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    Fail(error, "bad image size");
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    Fail(error, "cannot write " + path.string());
    return false;
  }
  // With no error handlers given, libpng reports an error by jumping to the setjmp point below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    Fail(error, "out of memory");
    return false;
  }
  // Built before setjmp, so that a jump back from libpng does not skip the vector's construction
  // or destruction.
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * width * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    Fail(error, "cannot encode " + path.string());
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may meet a full disk only now, and FileCloser drops the result of fclose, so
  // the flush is where such a failure is noticed.
  if (std::fflush(file.get()) != 0) {
    Fail(error, "cannot write " + path.string());
    return false;
  }
  return true;
}

bool ReadPng(const std::filesystem::path& path, int& width, int& height, std::vector<std::uint8_t>& rgba,
             std::string* error)
{
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    Fail(error, "cannot read " + path.string());
    return false;
  }
  // Set between the two read calls: libpng converts whatever the file holds to 8-bit RGBA, and
  // PNG_IMAGE_SIZE below is computed from this format.
  image.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  // A row stride of 0 means tightly packed rows. On failure rgba has already been overwritten,
  // while width and height keep the caller's values.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    Fail(error, "cannot decode " + path.string());
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}

}  // namespace kestora

// Mesa keeps a few process-wide allocations of its first context until the
// process ends; they are not leaks of ours. The leak checker asks for this.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
  return "leak:libOSMesa.so\n";
}
