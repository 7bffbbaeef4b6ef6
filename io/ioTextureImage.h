// Texture images of the mesh formats: uncompressed BMP files read into the
// mesh's pixel layout (red, green, blue per pixel, bottom row first) and
// written back as 24-bit BMP files.
#pragma once

#include <string>

// A new[] buffer of width x height x 3 bytes, or null when the file is not a
// readable ".bmp"/".dib" image (other extensions are not loaded here).
unsigned char* LoadTexturePixelsRgb(const std::string& utf8Path, int& width, int& height);

// Writes a 24-bit uncompressed BMP (rows bottom first, padded to four bytes);
// false when the file cannot be created.
bool SaveTextureBmp24(const std::wstring& path, const unsigned char* rgb, int width, int height);
