// OLE pictures: JPEG and BMP images decoded from streams, saved as BMP.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <jpeglib.h>

#include "platform/atl.h"
#include "platform/stream.h"

namespace {

// Pictures larger than this many pixels are refused rather than allocated.
constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;

// A decoded image: rows top-down, three bytes a pixel in B, G, R order.
struct Image {
  LONG width = 0;
  LONG height = 0;
  // Holds width * height * 3 bytes with no padding between rows; AsBmp relies on this when it
  // steps from row to row.
  std::vector<unsigned char> bgr;
};

LONG PixelsToHimetric(LONG pixels)
{
  // MulDiv(pixels, 2540, 96), rounded half away from zero.
  const long long scaled = static_cast<long long>(pixels) * 2540;
  // Adding half of 96 before the division rounds a positive size to the nearest unit: 96 pixels
  // give 2540, and 1 pixel gives 2588 / 96 = 26. The product is made in long long so that a wide
  // picture does not overflow it.
  return static_cast<LONG>((scaled + 48) / 96);
}

std::uint32_t Read32(const unsigned char* p)
{
  // Put together byte by byte, least significant first, so neither the alignment of p nor the byte
  // order of the host matters.
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t Read16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void Put32(unsigned char* p, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* p, std::uint16_t v)
{
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// An uncompressed BMP file image of 1, 4, 8, 24 or 32 bits a pixel.
bool DecodeBmp(const std::vector<unsigned char>& data, Image& out)
{
  // 54 bytes are the 14-byte file header and the smallest accepted info header of 40 bytes. This
  // check keeps the fixed offsets read below inside the data.
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M')
    return false;
  const std::uint32_t pixelOffset = Read32(&data[10]);
  const std::uint32_t infoSize = Read32(&data[14]);
  // Longer info headers are accepted. The sum is made in 64 bits, since a huge infoSize would wrap
  // around in 32.
  if (infoSize < 40 || 14 + std::uint64_t(infoSize) > data.size())
    return false;
  const auto width = static_cast<std::int32_t>(Read32(&data[18]));
  const auto rawHeight = static_cast<std::int32_t>(Read32(&data[22]));
  const std::uint16_t bits = Read16(&data[28]);
  const std::uint32_t compression = Read32(&data[30]);
  std::uint32_t colours = Read32(&data[46]);
  if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<std::int32_t>::min() || compression != 0)
    return false;
  // A negative height marks rows stored from the top down. The Image is top-down in either case,
  // so this decides just the order in which source rows are read.
  const bool topDown = rawHeight < 0;
  const std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
  if (std::uint64_t(width) * std::uint64_t(height) > kMaxPixels)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return false;
  const unsigned char* palette = &data[14 + infoSize];
  if (bits <= 8) {
    // A count of 0 means a full palette, and a larger count is cut to what the index can address.
    // With 4 bits a pixel both lead to 16 entries, which take 64 bytes at four bytes an entry.
    if (colours == 0 || colours > (1u << bits))
      colours = 1u << bits;
    if (14 + std::uint64_t(infoSize) + std::uint64_t(colours) * 4 > data.size())
      return false;
  }
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
  // is 4 words, so the stride is 16 bytes.
  const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
  // The offset is tested first because the subtraction after it is unsigned and would wrap around
  // if pixelOffset lay beyond the end.
  if (pixelOffset > data.size() || stride * std::uint64_t(height) > data.size() - pixelOffset)
    return false;
  out.width = width;
  out.height = static_cast<LONG>(height);
  out.bgr.assign(std::size_t(width) * std::size_t(height) * 3, 0);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::int64_t sourceRow = topDown ? y : height - 1 - y;
    const unsigned char* row = &data[pixelOffset + std::size_t(sourceRow * std::int64_t(stride))];
    unsigned char* target = &out.bgr[std::size_t(y) * std::size_t(width) * 3];
    for (std::int32_t x = 0; x < width; ++x, target += 3) {
      // 24-bit and 32-bit pixels are already stored as B, G, R; the fourth byte of a 32-bit pixel
      // is dropped.
      if (bits >= 24) {
        const unsigned char* px = row + std::size_t(x) * (bits / 8);
        std::memcpy(target, px, 3);
        continue;
      }
      const std::size_t bitIndex = std::size_t(x) * bits;
      const unsigned byte = row[bitIndex / 8];
      // The leftmost pixel sits in the highest bits of its byte. With 4 bits and x = 3, bitIndex
      // is 12, which selects byte 1 and a shift of 8 - 4 - 4 = 0, the low half.
      const unsigned shift = 8 - bits - (bitIndex % 8);
      unsigned index = (byte >> shift) & ((1u << bits) - 1);
      // A short palette may not cover every index the bits can express. Such a pixel takes entry
      // 0, which keeps the copy below inside the palette bounds checked earlier.
      if (index >= colours)
        index = 0;
      std::memcpy(target, palette + index * 4, 3);
    }
  }
  return true;
}

// base has to stay the first member: libjpeg hands back a pointer to it, and JpegFail casts that
// pointer to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this leaves the library by jumping to the
// setjmp in DecodeJpeg.
void JpegFail(j_common_ptr info)
{
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Replaces the default output_message, which would print to stderr.
void JpegQuiet(j_common_ptr) {}

// Everything that lives across the jump is set up before setjmp.
bool DecodeJpeg(const std::vector<unsigned char>& data, Image& out)
{
  jpeg_decompress_struct info;
  JpegError error;
  std::vector<unsigned char> rgbRow;
  // jpeg_std_error fills in the whole handler table, so the two replacements must come after it.
  // The jump target is in turn set before jpeg_create_decompress, because that call can already
  // report an error.
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = JpegFail;
  error.base.output_message = JpegQuiet;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    out.bgr.clear();
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  // Every 8x8 block is coded with at least one bit: a frame of more than 512
  // pixels a byte of data is damaged, and is refused before memory is taken.
  const std::uint64_t pixels = std::uint64_t(info.image_width) * info.image_height;
  // For example, 1000 bytes of data may describe at most 512000 pixels, such as 800 by 640.
  if (pixels > kMaxPixels || pixels > 512 * std::uint64_t(data.size())) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // jpeg_read_header chooses default output settings, so the colour space has to be set after it
  // and before jpeg_start_decompress, which acts on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || info.output_width == 0 || info.output_height == 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out.width = static_cast<LONG>(info.output_width);
  out.height = static_cast<LONG>(info.output_height);
  out.bgr.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
  rgbRow.resize(std::size_t(out.width) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {rgbRow.data()};
    // The row number is taken before the read because jpeg_read_scanlines advances
    // output_scanline.
    const JDIMENSION y = info.output_scanline;
    jpeg_read_scanlines(&info, rows, 1);
    unsigned char* target = &out.bgr[std::size_t(y) * std::size_t(out.width) * 3];
    for (LONG x = 0; x < out.width; ++x) {
      // libjpeg delivers R, G, B; the first and third bytes change places to match the order of
      // Image.
      target[3 * x + 0] = rgbRow[3 * x + 2];
      target[3 * x + 1] = rgbRow[3 * x + 1];
      target[3 * x + 2] = rgbRow[3 * x + 0];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

class CPictureObject : public CComObjectRootEx<CComMultiThreadModel>, public IPicture {
 public:
  BEGIN_COM_MAP(CPictureObject)
  COM_INTERFACE_ENTRY(IPicture)
  END_COM_MAP()

  Image m_image;
  // The encoded bytes as they came from the stream. SaveAsFile writes them back when
  // m_keepOriginal is set, and otherwise builds a BMP from m_image.
  std::vector<unsigned char> m_original;
  BOOL m_keepOriginal = FALSE;

  STDMETHOD(get_Handle)(OLE_HANDLE* handle) override
  {
    // There is no bitmap handle behind the picture, so the caller gets 0 along with the failure
    // code.
    if (handle)
      *handle = 0;
    return E_NOTIMPL;
  }
  STDMETHOD(get_hPal)(OLE_HANDLE* palette) override
  {
    if (!palette)
      return E_POINTER;
    *palette = 0;
    return S_OK;
  }
  STDMETHOD(get_Type)(SHORT* type) override
  {
    if (!type)
      return E_POINTER;
    *type = PICTYPE_BITMAP;
    return S_OK;
  }
  STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* width) override
  {
    if (!width)
      return E_POINTER;
    *width = PixelsToHimetric(m_image.width);
    return S_OK;
  }
  STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* height) override
  {
    if (!height)
      return E_POINTER;
    *height = PixelsToHimetric(m_image.height);
    return S_OK;
  }
  STDMETHOD(Render)(HANDLE, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC, OLE_XSIZE_HIMETRIC,
                    OLE_YSIZE_HIMETRIC, const void*) override
  {
    return E_NOTIMPL;
  }
  STDMETHOD(set_hPal)(OLE_HANDLE) override { return E_NOTIMPL; }
  STDMETHOD(get_CurDC)(HANDLE* dc) override
  {
    if (!dc)
      return E_POINTER;
    *dc = nullptr;
    return S_OK;
  }
  STDMETHOD(SelectPicture)(HANDLE, HANDLE* dcOut, OLE_HANDLE* bitmapOut) override
  {
    if (dcOut)
      *dcOut = nullptr;
    if (bitmapOut)
      *bitmapOut = 0;
    return E_NOTIMPL;
  }
  STDMETHOD(get_KeepOriginalFormat)(BOOL* keep) override
  {
    if (!keep)
      return E_POINTER;
    *keep = m_keepOriginal;
    return S_OK;
  }
  STDMETHOD(put_KeepOriginalFormat)(BOOL keep) override
  {
    m_keepOriginal = keep;
    return S_OK;
  }
  STDMETHOD(PictureChanged)() override { return S_OK; }
  STDMETHOD(SaveAsFile)(IStream* stream, BOOL, LONG* size) override
  {
    if (!stream)
      return E_POINTER;
    std::vector<unsigned char> file = m_keepOriginal && !m_original.empty() ? m_original : AsBmp();
    ULONG written = 0;
    HRESULT hr = stream->Write(file.data(), static_cast<ULONG>(file.size()), &written);
    // Reports what the stream says it took, also when Write fails; the count starts at 0.
    if (size)
      *size = static_cast<LONG>(written);
    return hr;
  }
  STDMETHOD(get_Attributes)(DWORD* attributes) override
  {
    if (!attributes)
      return E_POINTER;
    *attributes = 0;
    return S_OK;
  }

  std::vector<unsigned char> AsBmp() const
  {
    // Same four-byte row padding as in DecodeBmp, here counted in bytes: 5 pixels are 15 bytes and
    // take 16. The vector starts zeroed, which supplies the padding as well as the header fields
    // not set below, such as compression 0.
    const std::size_t stride = (std::size_t(m_image.width) * 3 + 3) / 4 * 4;
    const std::size_t pixels = stride * std::size_t(m_image.height);
    std::vector<unsigned char> file(54 + pixels, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(&file[2], static_cast<std::uint32_t>(file.size()));
    // The pixels follow directly after the 14 + 40 header bytes, as there is no palette at 24
    // bits.
    Put32(&file[10], 54);
    Put32(&file[14], 40);
    Put32(&file[18], static_cast<std::uint32_t>(m_image.width));
    Put32(&file[22], static_cast<std::uint32_t>(m_image.height));  // positive: rows bottom-up
    Put16(&file[26], 1);
    Put16(&file[28], 24);
    Put32(&file[34], static_cast<std::uint32_t>(pixels));
    Put32(&file[38], 3780);  // 96 dots an inch
    Put32(&file[42], 3780);
    for (LONG y = 0; y < m_image.height; ++y) {
      const unsigned char* source = &m_image.bgr[std::size_t(y) * std::size_t(m_image.width) * 3];
      // The height is written as positive, so the top row of the image goes last in the file.
      unsigned char* target = &file[54 + std::size_t(m_image.height - 1 - y) * stride];
      std::memcpy(target, source, std::size_t(m_image.width) * 3);
    }
    return file;
  }
};

}  // namespace

HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL, REFIID riid, LPVOID* picture)
{
  if (!picture)
    return E_POINTER;
  *picture = nullptr;
  if (!stream)
    return E_POINTER;
  // Read the given number of bytes, or to the end of the stream.
  std::vector<unsigned char> data;
  // A size of zero or less sets no limit.
  const std::size_t limit = size > 0 ? std::size_t(size) : std::numeric_limits<std::size_t>::max();
  unsigned char buffer[65536];
  while (data.size() < limit) {
    ULONG got = 0;
    const ULONG want = static_cast<ULONG>(std::min<std::size_t>(sizeof buffer, limit - data.size()));
    // A short read just leads to another round. A failed read ends the loop the same way as the
    // end of the stream, and the bytes gathered so far go to the decoder.
    if (FAILED(stream->Read(buffer, want, &got)) || got == 0)
      break;
    data.insert(data.end(), buffer, buffer + got);
  }
  Image image;
  // FF D8 is the marker that opens a JPEG stream. Anything else is tried as BMP, where DecodeBmp
  // checks for "BM" itself.
  const bool decoded = (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) ? DecodeJpeg(data, image)
                                                                                : DecodeBmp(data, image);
  if (!decoded)
    return CTL_E_INVALIDPICTURE;
  auto* object = new (std::nothrow) CComObjectNoLock<CPictureObject>();
  if (!object)
    return E_OUTOFMEMORY;
  object->m_image = std::move(image);
  object->m_original = std::move(data);
  // Holds a reference of its own during QueryInterface. After Release the caller's reference keeps
  // the object alive; if the interface was refused, Release drops the last one and frees the
  // object.
  object->AddRef();
  HRESULT hr = object->QueryInterface(riid, picture);
  object->Release();
  return hr;
}
