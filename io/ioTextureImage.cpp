/*
 * Converts between BMP files and a tightly packed buffer of red, green and blue bytes whose first
 * row is the bottom one. The loader checks the header fields and the pixel range against the
 * file's length before it allocates, then copies row by row and swaps the colour order. The saver
 * builds a 54-byte header and writes padded rows in the same bottom-first order, so a saved buffer
 * loads back with the same layout. Both use the small byte-order helpers instead of mapping
 * structs onto the file.
 */
#include "io/ioTextureImage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/ioFileBuffer.h"

namespace {

uint32_t U32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A dot in a folder name does no harm: "a.b/c" gives ".b/c", which matches neither extension.
bool EndsWithBitmapExtension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".bmp" || ext == ".dib";
}

}  // namespace

// The caller owns the buffer and frees it with delete[]. Both sizes stay 0 whenever null is
// returned.
unsigned char* LoadTexturePixelsRgb(const std::string& utf8Path, int& width, int& height)
{
    width = height = 0;
    if (!EndsWithBitmapExtension(utf8Path)) return nullptr;
    ioFileBuffer file;
    if (!file.Open(utf8Path) || file.Size() < 54) return nullptr;
    const auto* d = reinterpret_cast<const unsigned char*>(file.Data());
    const size_t size = file.Size();
    if (d[0] != 'B' || d[1] != 'M') return nullptr;
    const uint32_t offset = U32(d + 10);
    const uint32_t infoSize = U32(d + 14);
    if (infoSize < 40) return nullptr;
    const int32_t w = int32_t(U32(d + 18));
    const int32_t hRaw = int32_t(U32(d + 22));
    const uint16_t bits = U16(d + 28);
    const uint32_t compression = U32(d + 30);
    // INT32_MIN is refused because its negation below would overflow.
    if (w <= 0 || hRaw == 0 || hRaw == INT32_MIN || (bits != 24 && bits != 32) || (compression != 0 && compression != 3))
        return nullptr;
    const int32_t h = hRaw < 0 ? -hRaw : hRaw;
    // Rows are padded to four bytes: 5 pixels of 24 bits use 15 bytes and occupy 16.
    const uint64_t rowBytes = ((uint64_t(w) * bits + 31) / 32) * 4;
    // Even the largest width and height keep this 64-bit sum below 2^64. The pixel limit caps the
    // buffer at 805306368 bytes.
    if (uint64_t(offset) + rowBytes * uint64_t(h) > size || uint64_t(w) * uint64_t(h) > (1ull << 28)) return nullptr;
    auto* out = new unsigned char[size_t(w) * size_t(h) * 3];
    const int step = bits / 8;
    // With a height of -3, output row 0 is read from stored row 2.
    for (int32_t y = 0; y < h; ++y) {
        // Output rows bottom first; a negative height stores rows top first.
        const int32_t srcRow = hRaw > 0 ? y : h - 1 - y;
        const unsigned char* src = d + offset + rowBytes * uint64_t(srcRow);
        unsigned char* dst = out + size_t(y) * size_t(w) * 3;
        // The file stores blue first, so the outer bytes change places; with 32 bits the fourth
        // byte is skipped.
        for (int32_t x = 0; x < w; ++x) {
            dst[3 * x] = src[step * x + 2];
            dst[3 * x + 1] = src[step * x + 1];
            dst[3 * x + 2] = src[step * x];
        }
    }
    width = w;
    height = h;
    return out;
}

bool SaveTextureBmp24(const std::wstring& path, const unsigned char* rgb, int width, int height)
{
    if (width <= 0 || height <= 0 || rgb == nullptr) return false;
    FILE* f = std::fopen(ioPathToUtf8(path).c_str(), "wb");
    if (f == nullptr) return false;
    const uint32_t rowBytes = uint32_t(((width * 24 + 31) / 32) * 4);
    unsigned char head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    // A 2 x 2 image has 8-byte rows, so the size is 54 + 16 = 70.
    Put32(head + 2, 54 + rowBytes * uint32_t(height));
    Put32(head + 10, 54);
    Put32(head + 14, 40);
    Put32(head + 18, uint32_t(width));
    // A positive height declares bottom-first rows, which is the buffer's own order, so no flip is
    // needed.
    Put32(head + 22, uint32_t(height));
    head[26] = 1;
    head[28] = 24;
    Put32(head + 34, rowBytes * uint32_t(height));
    std::fwrite(head, 1, 54, f);
    // Padding bytes keep this zero, as the loop below sets just the first 3 * width bytes.
    std::vector<unsigned char> row(rowBytes, 0);
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = rgb + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            row[size_t(3 * x)] = src[3 * x + 2];
            row[size_t(3 * x + 1)] = src[3 * x + 1];
            row[size_t(3 * x + 2)] = src[3 * x];
        }
        std::fwrite(row.data(), 1, rowBytes, f);
    }
    std::fclose(f);
    return true;
}
