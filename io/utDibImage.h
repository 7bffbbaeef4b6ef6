// 24-bit device-independent bitmaps in memory, filled from BMP files (1, 4,
// 8, 24 and 32 bits a pixel, rows stored either way up) or baseline JPEG
// files by our own decoder.
//
// The buffer is a complete BMP file image: 14-byte file header, 40-byte info
// header, rows bottom-up, three bytes a pixel (blue, green, red), each row
// padded to a multiple of four bytes.  Pixel values exchanged with callers
// hold the first stored byte in bits 16-23 (0x00BBGGRR).
#pragma once

#include <cstddef>
#include <cstdint>

#include <platform/wintypes.h>

class utDibBitmap_c {
public:
    utDibBitmap_c() = default;
    utDibBitmap_c(const utDibBitmap_c&) = delete;
    utDibBitmap_c& operator=(const utDibBitmap_c&) = delete;
    virtual ~utDibBitmap_c() { Free(); }

    // A new 24-bit image (rows not cleared); 1, or 0 when out of memory.
    int Create(int width, int height);
    void Free();
    bool HasImage() const { return m_pBuffer != nullptr && m_pInfoHeader != nullptr; }
    int GetWidth() const;
    int GetHeight() const;
    // Row y counted from the top; 0 outside the image.
    int GetPixel(int x, int y) const;
    void SetPixel(int x, int y, int value);

    // Takes over a BMP file image (array new) and makes it the 24-bit image,
    // converting 1, 4 and 8 bits through the colour table and 32 bits by
    // dropping the fourth byte.  0 when the image is not an uncompressed BMP
    // that fits its own length, or is paletted without any table entry.
    int AdoptBmpImage(BYTE* image, std::size_t length);

    BYTE* m_pFileHeader = nullptr;
    BYTE* m_pInfoHeader = nullptr;
    BYTE* m_pBitmapInfo = nullptr;
    float m_fZoom = 1.0f;
    BYTE* m_pBits = nullptr;
    int m_bOwnsBuffer = 0;
    int m_nStride = 0;
    int m_nDataSize = 0;
    BYTE* m_pBuffer = nullptr;
};

class utDibImage_c : public utDibBitmap_c {
public:
    // Reads ".bmp"/".dib" as bitmaps and ".jpg"/".jpeg" as JPEG (by the
    // lower-cased path); 1 on success.
    int Load(const wchar_t* path);
    // Baseline sequential JPEG from memory; 1 on success, else no image.
    int DecodeJpeg(const BYTE* data, std::size_t length);
};
