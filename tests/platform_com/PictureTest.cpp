/*
 * Builds small pictures in memory, loads them through OleLoadPicture, and checks their size, the
 * BMP they save as, and which data is refused. MakeJpeg encodes its JPEGs with libjpeg, while the
 * BMPs are written out byte by byte. Load wraps the bytes in a stream for the loading call. Saved
 * pictures are read back either from a plain memory stream or, through BmpThroughStorage, from the
 * tail of a compound storage image. The last test works on the storage alone: its stream names and
 * the size of its image.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include <platform/atl.h>
#include <platform/stream.h>

namespace {

// A JPEG of the given size: left half red, right half blue.
std::vector<unsigned char> MakeJpeg(int width, int height)
{
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error manager goes in before jpeg_create_compress, because libjpeg reports through it even
  // while creating the compressor.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  // A null buffer tells jpeg_mem_dest to allocate with malloc and to grow the block as needed. The
  // caller owns the result, hence std::free below.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // One row serves the whole image, since all rows are alike. The vector starts at zero, so green
  // is never written. With width 100, pixels 0 to 49 are red and 50 to 99 are blue.
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    const bool left = x < width / 2;
    row[3 * x + 0] = left ? 255 : 0;
    row[3 * x + 2] = left ? 0 : 255;
  }
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Finishing flushes the last coded bytes and stores the final buffer and size; neither may be
  // read before this.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<unsigned char> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

HRESULT Load(const std::vector<unsigned char>& bytes, IPicture** picture)
{
  CComPtr<IStream> stream;
  // Attach takes over the reference that came with the new stream without adding one, so the smart
  // pointer's release on return balances it.
  stream.Attach(SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));
  return OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture, reinterpret_cast<void**>(picture));
}

// Reads four bytes, lowest first, as BMP headers store them: 100, 0, 0, 0 gives 100. The top byte
// is made unsigned before the shift, because 128 or more shifted by 24 does not fit a signed int.
std::uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// The picture's BMP image, taken out of a storage on lock bytes the way the
// texture loader does: from the last whole sectors of the storage image.
std::vector<unsigned char> BmpThroughStorage(IPicture* picture)
{
  CComPtr<ILockBytes> bytes;
  // TRUE ties the memory block to the lock bytes, so it is freed with their last release.
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  CComPtr<IStorage> storage;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes, mode, 0, &storage), S_OK);
  CComPtr<IStream> stream;
  EXPECT_EQ(storage->CreateStream(L"PICTURE", mode, 0, 0, &stream), S_OK);
  LONG saved = 0;
  EXPECT_EQ(picture->SaveAsFile(stream, TRUE, &saved), S_OK);
  // Stream and storage are let go before the lock bytes are measured, so that what is read below
  // is the finished storage image.
  stream.Release();
  storage.Release();
  EXPECT_EQ(bytes->Flush(), S_OK);
  STATSTG stat{};
  EXPECT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  const ULONGLONG total = stat.cbSize.QuadPart;
  // Rounds up to whole 512-byte sectors. A 100 x 50 picture at 24 bits saves 54 + 300 * 50 = 15054
  // bytes, which takes 30 sectors, so the data starts 15360 bytes before the end. This holds
  // because the picture's stream is the last thing in the image.
  const ULONGLONG sectors = (static_cast<ULONGLONG>(saved) + 511) / 512;
  ULARGE_INTEGER offset;
  offset.QuadPart = total - 512 * sectors;
  // Sized by the saved length rather than by the sectors, which leaves out the filler after the
  // picture.
  std::vector<unsigned char> image(static_cast<std::size_t>(saved));
  ULONG read = 0;
  EXPECT_EQ(bytes->ReadAt(offset, image.data(), static_cast<ULONG>(saved), &read), S_OK);
  EXPECT_EQ(read, static_cast<ULONG>(saved));
  return image;
}

TEST(Picture, JpegLoadsWithItsSizeAndSavesAsBmp)
{
  CComPtr<IPicture> picture;
  ASSERT_EQ(Load(MakeJpeg(100, 50), &picture), S_OK);
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  ASSERT_EQ(picture->get_Width(&width), S_OK);
  ASSERT_EQ(picture->get_Height(&height), S_OK);
  // Back to pixels at 96 dots an inch, as the loader converts them.
  EXPECT_EQ((width * 96 + 1270) / 2540, 100);
  // HIMETRIC counts 2540 units to the inch, and adding 1270 rounds to the nearest pixel. 50 pixels
  // are about 1323 units, and (1323 * 96 + 1270) / 2540 comes back as 50.
  EXPECT_EQ((height * 96 + 1270) / 2540, 50);

  const std::vector<unsigned char> bmp = BmpThroughStorage(picture);
  // The headers take 14 + 40 = 54 bytes; the check comes first because the lines below index into
  // them.
  ASSERT_GE(bmp.size(), 54u);
  ASSERT_EQ(bmp[0], 'B');
  ASSERT_EQ(bmp[1], 'M');
  EXPECT_EQ(U32(&bmp[30]), 0u);                    // no compression
  EXPECT_EQ(bmp[28], 24);                          // bits a pixel
  EXPECT_EQ(static_cast<int>(U32(&bmp[18])), 100);
  EXPECT_EQ(static_cast<int>(U32(&bmp[22])), 50);  // rows bottom-up
  // 100 pixels of 3 bytes are already a multiple of four, so the rows carry no padding.
  const std::size_t stride = 300;
  const unsigned char* topLeft = &bmp[54 + 49 * stride];  // the last stored row is the top one
  // JPEG is lossy, so colours are compared with some slack instead of for exact 0 and 255.
  EXPECT_LT(topLeft[0], 40);   // blue
  EXPECT_GT(topLeft[2], 215);  // red
  const unsigned char* topRight = topLeft + 99 * 3;
  EXPECT_GT(topRight[0], 215);
  EXPECT_LT(topRight[2], 40);
}

// The file is 70 bytes: 54 of headers, two palette entries of 4 bytes, and two rows of 4. Loading
// and saving must turn the palette indexes into colours and flip the row order, without changing a
// pixel.
TEST(Picture, PaletteBmpKeepsItsPixels)
{
  // 3 x 2 pixels, 8 bits, two palette colours, stored top-down.
  std::vector<unsigned char> bmp(54 + 8 + 2 * 4, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // Writes a value lowest byte first, whatever the byte order of the machine.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bmp[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(2, static_cast<std::uint32_t>(bmp.size()));
  // The pixels start after headers and palette: 54 + 8 = 62.
  put32(10, 62);
  put32(14, 40);
  put32(18, 3);
  // A negative height marks the rows as stored top-down.
  put32(22, static_cast<std::uint32_t>(-2));
  bmp[26] = 1;
  bmp[28] = 8;
  // Two colours in use; a zero here would mean a full palette of 256 entries for 8 bits.
  put32(46, 2);
  // Entries are stored as blue, green, red and a spare byte, the same order in which 24-bit pixels
  // are saved.
  const unsigned char palette[8] = {10, 20, 30, 0, 200, 100, 50, 0};
  std::memcpy(&bmp[54], palette, 8);
  const unsigned char rows[8] = {0, 1, 0, 0, 1, 1, 1, 0};  // two rows of 3, each padded to 4
  std::memcpy(&bmp[62], rows, 8);

  CComPtr<IPicture> picture;
  ASSERT_EQ(Load(bmp, &picture), S_OK);
  CComPtr<IStream> out;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
  LONG size = 0;
  ASSERT_EQ(picture->SaveAsFile(out, TRUE, &size), S_OK);
  std::vector<unsigned char> saved(static_cast<std::size_t>(size));
  LARGE_INTEGER zero{};
  // Reading goes on from the stream's current position, so it has to be moved back to the start
  // after the save.
  out->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  out->Read(saved.data(), static_cast<ULONG>(size), &read);
  ASSERT_EQ(read, static_cast<ULONG>(size));
  // Saved bottom-up at 24 bits: stored row 0 is the image's second row.
  const unsigned char* bottom = &saved[54];
  // Three pixels make 9 bytes, padded to 12, so the second stored row starts 12 bytes on.
  const unsigned char* top = &saved[54 + 12];
  EXPECT_EQ(std::vector<unsigned char>(top, top + 9), (std::vector<unsigned char>{10, 20, 30, 200, 100, 50, 10, 20, 30}));
  EXPECT_EQ(std::vector<unsigned char>(bottom, bottom + 9),
            (std::vector<unsigned char>{200, 100, 50, 200, 100, 50, 200, 100, 50}));

  // Keeping the original format saves the bytes that were loaded.
  ASSERT_EQ(picture->put_KeepOriginalFormat(TRUE), S_OK);
  CComPtr<IStream> original;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &original), S_OK);
  ASSERT_EQ(picture->SaveAsFile(original, TRUE, &size), S_OK);
  EXPECT_EQ(static_cast<std::size_t>(size), bmp.size());
}

TEST(Picture, DataThatIsNoPictureIsRefused)
{
  std::vector<unsigned char> text = {'h', 'e', 'l', 'l', 'o'};
  // The first segment announces 16 bytes, but the data ends well before that.
  std::vector<unsigned char> brokenJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 3};
  std::vector<unsigned char> hugeBmp(54, 0);
  hugeBmp[0] = 'B';
  hugeBmp[1] = 'M';
  hugeBmp[10] = 54;
  hugeBmp[14] = 40;
  // Three bytes of 0xFF make 16777215 pixels. With 65535 rows at 3 bytes a pixel that is over 3
  // million megabytes, claimed by a file of 54 bytes.
  hugeBmp[18] = hugeBmp[19] = hugeBmp[20] = 0xFF;  // 16 million pixels wide
  hugeBmp[21] = 0x00;
  hugeBmp[22] = hugeBmp[23] = 0xFF;
  hugeBmp[28] = 24;
  // A small JPEG whose frame claims 47360 x 4864 pixels.
  std::vector<unsigned char> hugeJpeg = MakeJpeg(8, 8);
  // Looks for the baseline frame marker FF C0. After it come two length bytes and one precision
  // byte, so height lies at i + 5 and width at i + 7, high byte first: 0x1300 is 4864 and 0xB900
  // is 47360. The loop bound keeps i + 8 inside the data.
  for (std::size_t i = 2; i + 8 < hugeJpeg.size(); ++i)
    if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
      hugeJpeg[i + 5] = 0x13, hugeJpeg[i + 6] = 0x00;  // height
      hugeJpeg[i + 7] = 0xB9, hugeJpeg[i + 8] = 0x00;  // width
      break;
    }
  std::vector<unsigned char> truncatedBmp(hugeBmp);
  truncatedBmp[18] = 4;
  truncatedBmp[19] = truncatedBmp[20] = 0;
  truncatedBmp[22] = 4;
  truncatedBmp[23] = 0;  // 4 x 4 pixels promised, none present
  for (const auto* bytes : {&text, &brokenJpeg, &hugeJpeg, &hugeBmp, &truncatedBmp}) {
    // Starting from a non-null value proves that the failing call itself clears the pointer.
    IPicture* picture = reinterpret_cast<IPicture*>(0x1);
    EXPECT_EQ(Load(*bytes, &picture), CTL_E_INVALIDPICTURE);
    EXPECT_EQ(picture, nullptr);
  }
  IUnknown* wrong = nullptr;
  std::vector<unsigned char> good = MakeJpeg(8, 8);
  CComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(good.data(), static_cast<UINT>(good.size())));
  // The JPEG is valid here, so what gets refused is the interface asked for.
  EXPECT_EQ(OleLoadPicture(stream, 0, FALSE, IID_IStream, reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
}

TEST(Storage, StreamsByNameOnLockBytes)
{
  CComPtr<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
  CComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE, 0, &storage), S_OK);
  CComPtr<IStream> a;
  ASSERT_EQ(storage->CreateStream(L"First", STGM_READWRITE, 0, 0, &a), S_OK);
  ULONG done = 0;
  ASSERT_EQ(a->Write("abc", 3, &done), S_OK);
  CComPtr<IStream> again;
  // Stream names are matched without regard to case, so this collides with "First".
  EXPECT_EQ(storage->CreateStream(L"first", STGM_READWRITE, 0, 0, &again), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(storage->OpenStream(L"FIRST", nullptr, STGM_READ, 0, &again), S_OK);
  char buffer[4] = {};
  // The newly opened stream has its own position and starts at 0, although the writing one stands
  // at 3. Asking for 4 bytes gives the 3 there are, still with S_OK.
  ASSERT_EQ(again->Read(buffer, 4, &done), S_OK);
  EXPECT_EQ(std::string(buffer, done), "abc");
  CComPtr<IStream> none;
  EXPECT_EQ(storage->OpenStream(L"Second", nullptr, STGM_READ, 0, &none), STG_E_FILENOTFOUND);
  // The name has 35 characters; a compound file has room for 31.
  EXPECT_EQ(storage->CreateStream(L"a-name-that-is-much-too-long-for-it", STGM_READWRITE, 0, 0, &none),
            STG_E_INVALIDNAME);
  // Committing brings the lock bytes up to date while the storage is still open. Three bytes of
  // data still fill a whole sector there.
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  STATSTG stat{};
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 1024u);  // header sector and one sector of data
}

}  // namespace
