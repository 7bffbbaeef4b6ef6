// libFuzzer harness for the bitmap and baseline JPEG decoders, and for the
// OLE picture conversion of the same bytes.  Run by scripts/fuzz.
#include <cstring>
#include <new>

#include "io/CPicture.h"
#include "io/utDibImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        utDibImage_c img;
        if (img.DecodeJpeg(data, size)) img.GetPixel(img.GetWidth() - 1, img.GetHeight() - 1);
    }
    if (size > 0) {
        utDibImage_c img;
        BYTE* copy = new BYTE[size];
        std::memcpy(copy, data, size);
        if (img.AdoptBmpImage(copy, size)) img.GetPixel(img.GetWidth() - 1, 0);
    }
    if (size > 0 && size < (1 << 20)) {
        CPicture pic;
        if (pic.LoadFromBuffer(data, static_cast<int>(size)) && pic.m_pPicture != nullptr) pic.ConvertToDib();
    }
    return 0;
}
