// Off-screen OpenGL drawing surface of a model view (Mesa OSMesa) and PNG output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestora {

class OffscreenSurface
{
public:
  OffscreenSurface(int width, int height);
  ~OffscreenSurface();
  OffscreenSurface(const OffscreenSurface&) = delete;
  OffscreenSurface& operator=(const OffscreenSurface&) = delete;

  bool Valid() const { return m_context != nullptr; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Changes the pixel size; the content is lost.
  bool Resize(int width, int height);
  // Makes this surface the calling thread's current OpenGL target.
  bool MakeCurrent();
  // RGBA pixels, top row first.
  std::vector<std::uint8_t> ReadPixels();

private:
  void* m_context = nullptr;  // OSMesaContext
  int m_width = 0;
  int m_height = 0;
  std::vector<std::uint8_t> m_buffer;  // bottom row first, as OpenGL keeps it
};

// Writes RGBA pixels (top row first) as an 8-bit RGBA PNG.
bool WritePng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba,
              std::string* error);
// Reads a PNG into RGBA pixels (top row first); for tests and checks.
bool ReadPng(const std::filesystem::path& path, int& width, int& height, std::vector<std::uint8_t>& rgba,
             std::string* error);

}  // namespace kestora
