// CPicture: an image file loaded through the system's OLE picture support
// (JPEG among the formats it reads) and turned into the same 24-bit bitmap
// that utDibImage_c holds, so texture loaders can read its pixels.
#pragma once

#include <platform/atl.h>
#include <platform/stream.h>

#include "io/utDibImage.h"

class CPicture : public utDibBitmap_c {
public:
    CPicture() = default;
    ~CPicture() override;

    // Loads the file as an OLE picture; false when it cannot be read or
    // decoded (sizes then 0).
    bool Load(const wchar_t* path);
    bool LoadFromBuffer(const void* data, int size);
    // Makes the 24-bit bitmap from the loaded picture.
    bool ConvertToDib();

    CComPtr<IPicture> m_pPicture;
    int m_nHeight = 0;
    int m_nLength = 0;
    int m_nWidth = 0;

private:
    void ReleasePicture();
};
