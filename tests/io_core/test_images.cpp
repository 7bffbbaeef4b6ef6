/*
 * Checks bitmap and JPEG reading by building small files, loading them through utDibImage_c,
 * CPicture and the texture functions, and comparing pixels with hand-worked values or with what
 * libjpeg decodes. GetPixel counts y from the top and packs red into the low byte, while BMP rows
 * and texture buffers begin with the bottom row, so many expected values turn on that difference.
 * Damaged input is made by cutting or patching the bytes of a valid stream and has to be refused
 * with 0. Fixture files are looked up under OMBRIX_DATA_DIR.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "io/CPicture.h"
#include "io/ioMeshWriters.h"
#include "io/utDibImage.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running side by side out of each other's files. Tests within
// one process share the folder, so a file name used twice would overwrite the earlier file. An
// existing folder is accepted, so repeated calls are fine.
fs::path TempDir()
{
    fs::path d = fs::temp_directory_path() / ("io_core_images-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// A file that cannot be opened gives an empty string, so a missing file shows up in the caller's
// size check.
std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stores v least significant byte first, as BMP headers need. It overwrites existing bytes and
// never grows s, so s must already reach at + 4. A negative height arrives in two's complement: -2
// is stored as FE FF FF FF.
void Put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// An uncompressed BMP of `bits` per pixel with the given table and rows
// (bottom row first, already padded).
std::string MakeBmp(int width, int height, int bits, const std::vector<std::uint32_t>& table, const std::string& rows)
{
    // 14 bytes of file header and 40 of info header make 54, and each table entry adds 4, so four
    // colours put the pixels at 70. The compression field at 30 and the colour count at 46 stay
    // zero, which means a short table shows only in this offset.
    const std::size_t off = 54 + 4 * table.size();
    std::string s(off, '\0');
    s[0] = 'B';
    s[1] = 'M';
    Put32(s, 2, static_cast<std::uint32_t>(off + rows.size()));
    Put32(s, 10, static_cast<std::uint32_t>(off));
    Put32(s, 14, 40);
    Put32(s, 18, width);
    Put32(s, 22, height);
    s[26] = 1;
    s[28] = static_cast<char>(bits);
    for (std::size_t i = 0; i < table.size(); ++i) Put32(s, 54 + 4 * i, table[i]);
    return s + rows;
}

// RGB test image (top row first) encoded by libjpeg.
std::string EncodeJpeg(int w, int h, int components, bool subsample, std::vector<unsigned char>& rgb)
{
    rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The pixel at x = 1, y = 2 becomes red 48, green 188, blue 100 + 9 % 50 = 109. Grey
            // images keep three equal bytes per pixel, so callers index rgb the same way for both
            // kinds.
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(40 + 8 * x);
            p[1] = static_cast<unsigned char>(200 - 6 * y);
            p[2] = static_cast<unsigned char>(100 + 3 * (x + y) % 50);
            if (components == 1) p[1] = p[2] = p[0];
        }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard libjpeg error handler exits the process, so a wrong setting here ends the whole
    // test program instead of failing one test.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults are derived from in_color_space, so that must be set before this call. Quality
    // and sampling must follow it, because the call would reset them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (components == 3) {
        // Component 0 is brightness, 1 and 2 are colour. Factors of 2 against 1 halve the colour
        // planes both ways and make coding units of 16 x 16 pixels; equal factors give 8 x 8.
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = subsample ? 2 : 1;
        c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
        c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> line(static_cast<std::size_t>(w) * components);
    while (c.next_scanline < c.image_height) {
        const unsigned char* src = &rgb[static_cast<std::size_t>(c.next_scanline) * w * 3];
        // libjpeg expects exactly input_components bytes per pixel, so a grey line takes just the
        // first of the three equal bytes.
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k) line[x * components + k] = src[3 * x + k];
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The library settles mem and size when compression finishes, so the copy has to come after
    // that call. Destroying the compressor does not release the buffer, hence the separate free.
    std::string out(reinterpret_cast<char*>(mem), size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// The reference decoder's pixels (top row first), upsampling by replication
// as ours does.
std::vector<unsigned char> DecodeWithLibjpeg(const std::string& jpg)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpg.data()), jpg.size());
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header fills in default decoding settings, so these overrides must come after it
    // and before jpeg_start_decompress. Asking for RGB also expands a grey stream to three bytes
    // per pixel, giving one layout to compare.
    d.out_color_space = JCS_RGB;
    d.do_fancy_upsampling = FALSE;
    d.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&d);
    std::vector<unsigned char> out(static_cast<std::size_t>(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[static_cast<std::size_t>(d.output_scanline) * d.output_width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// For 0x00112233 the channels 0, 1 and 2 are 0x33, 0x22 and 0x11.
int Channel(int value, int k) { return (value >> (8 * k)) & 0xFF; }  // 0 red, 1 green, 2 blue

} // namespace

TEST(DibImage, CreateLayoutAndPixelAccess)
{
    utDibImage_c img;
    ASSERT_EQ(img.Create(3, 2), 1);
    // Three pixels take 9 bytes, rounded up to a multiple of four: 12. Two such rows give the 24
    // bytes of data.
    EXPECT_EQ(img.m_nStride, 12);
    EXPECT_EQ(img.m_nDataSize, 24);
    EXPECT_EQ(img.m_pBuffer[0], 'B');
    img.SetPixel(0, 0, 0x00112233);
    EXPECT_EQ(img.m_pBits[12], 0x11);  // top row is the last in memory; blue byte first
    EXPECT_EQ(img.GetPixel(0, 0), 0x00112233);
    EXPECT_EQ(img.GetPixel(3, 0), 0);
    EXPECT_EQ(img.GetPixel(0, -1), 0);
    img.SetPixel(5, 5, 1);  // outside: nothing happens
    // After Free the object can still be queried: reads give 0, just as they do outside the image.
    img.Free();
    EXPECT_EQ(img.GetPixel(0, 0), 0);
}

// Table entries are stored blue, green, red, zero. The entry 0x000000FF is written as FF 00 00 00,
// which is pure blue, and GetPixel reports that as 0x00FF0000.
TEST(DibImage, PalettedBitmapsBecomeTwentyFourBits)
{
    const fs::path dir = TempDir();
    // 8 bits, 2 x 2: indices 0 1 / 2 3 (bottom row first in the file).
    const std::vector<std::uint32_t> t8{0x000000FF, 0x0000FF00, 0x00FF0000, 0x00102030};
    // The explicit length 4 keeps the zero bytes; without it the second literal would end at its
    // first byte. Two one-byte indices are padded to a four-byte row.
    std::string rows8 = std::string("\x02\x03\0\0", 4) + std::string("\x00\x01\0\0", 4);
    std::ofstream(dir / "p8.bmp", std::ios::binary) << MakeBmp(2, 2, 8, t8, rows8);
    // 1 bit, 33 wide: rows of 8 bytes; leftmost pixel in bit 7.
    std::string rows1(16, '\0');
    // 33 pixels need 5 bytes, padded to 8, so the top row starts at byte 8 and its pixel 32 is the
    // highest bit of its fifth byte.
    rows1[0] = static_cast<char>(0x80);  // bottom row: pixel 0 set
    rows1[8 + 4] = static_cast<char>(0x80);  // top row: pixel 32
    std::ofstream(dir / "p1.bmp", std::ios::binary) << MakeBmp(33, 2, 1, {0x00000000, 0x00FFFFFF}, rows1);
    // 4 bits, 3 x 1 with only two table entries: index 5 reads black.
    std::string rows4 = std::string("\x01\x50\0\0", 4);
    // The high half of each byte is the left pixel, so 01 50 holds the indices 0, 1 and 5, and the
    // last half byte is padding.
    std::ofstream(dir / "p4.dib", std::ios::binary) << MakeBmp(3, 1, 4, {0x00000000, 0x000000FF}, rows4);

    utDibImage_c a;
    ASSERT_EQ(a.Load((dir / "p8.bmp").wstring().c_str()), 1);
    EXPECT_EQ(a.GetWidth(), 2);
    EXPECT_EQ(a.GetPixel(0, 0), 0x00FF0000);  // top-left: index 0, bytes FF 00 00
    EXPECT_EQ(a.GetPixel(1, 1), 0x00302010);  // bottom-right: index 3
    utDibImage_c b;
    ASSERT_EQ(b.Load((dir / "p1.bmp").wstring().c_str()), 1);
    EXPECT_EQ(b.GetPixel(0, 1), 0x00FFFFFF);
    EXPECT_EQ(b.GetPixel(32, 0), 0x00FFFFFF);
    EXPECT_EQ(b.GetPixel(31, 0), 0);
    utDibImage_c c;
    ASSERT_EQ(c.Load((dir / "p4.dib").wstring().c_str()), 1);
    EXPECT_EQ(c.GetPixel(0, 0), 0);
    EXPECT_EQ(c.GetPixel(1, 0), 0x00FF0000);  // index 1: table bytes FF 00 00 stored first
    EXPECT_EQ(c.GetPixel(2, 0), 0);           // index 5 beyond the stored table
}

TEST(DibImage, TopDownAndThirtyTwoBitRowsComeOutBottomUp)
{
    const fs::path dir = TempDir();
    // 1 x 2, rows top first (negative height): top pixel 11 22 33, bottom 44 55 66.
    std::ofstream(dir / "td24.bmp", std::ios::binary)
        << MakeBmp(1, -2, 24, {}, std::string("\x11\x22\x33\0\x44\x55\x66\0", 8));
    // 2 x 1 at 32 bits with the usual masks: the fourth byte is not colour.
    std::string b32 = MakeBmp(2, 1, 32, {}, std::string("\x01\x02\x03\xff\x04\x05\x06\xff", 8));
    // Compression value 3 means bit fields. The pixels remain plain four-byte groups, so this must
    // load, unlike the run-length value 1 used among the damaged files.
    Put32(b32, 30, 3);
    std::ofstream(dir / "b32.bmp", std::ios::binary) << b32;
    // 8 bits with no colour table at all cannot be read.
    std::ofstream(dir / "notable.bmp", std::ios::binary) << MakeBmp(2, 1, 8, {}, std::string(4, '\0'));

    utDibImage_c td;
    ASSERT_EQ(td.Load((dir / "td24.bmp").wstring().c_str()), 1);
    // The negative height in the file signals row order only; the loaded image reports the plain
    // count 2.
    EXPECT_EQ(td.GetHeight(), 2);
    EXPECT_EQ(td.GetPixel(0, 0), 0x00112233);
    EXPECT_EQ(td.GetPixel(0, 1), 0x00445566);
    utDibImage_c wide;
    ASSERT_EQ(wide.Load((dir / "b32.bmp").wstring().c_str()), 1);
    EXPECT_EQ(wide.GetPixel(0, 0), 0x00010203);
    EXPECT_EQ(wide.GetPixel(1, 0), 0x00040506);
    utDibImage_c none;
    EXPECT_EQ(none.Load((dir / "notable.bmp").wstring().c_str()), 0);
}

TEST(DibImage, DamagedBitmapsFailWithoutReadingPastTheFile)
{
    const fs::path dir = TempDir();
    // A row of four pixels is 12 bytes, so the intact file has 54 + 48 = 102 bytes. Cutting at 70
    // leaves 16 bytes of pixels, and cutting at 30 ends inside the info header.
    const std::string good = MakeBmp(4, 4, 24, {}, std::string(48, '\x7f'));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated.bmp", good.substr(0, 70)},
        {"header_only.bmp", good.substr(0, 30)},
        {"not_bm.bmp", "XM" + good.substr(2)},
        {"huge.bmp",
         [&] {
             std::string s = good;
             // A row would need 180000 bytes and the image 10.8 billion, more than 32 bits can
             // hold, while the file still has 102 bytes.
             Put32(s, 18, 60000);
             Put32(s, 22, 60000);
             return s;
         }()},
        {"rle.bmp",
         [&] {
             std::string s = good;
             Put32(s, 30, 1);
             return s;
         }()},
        {"bits16.bmp",
         [&] {
             std::string s = good;
             s[28] = 16;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        utDibImage_c img;
        EXPECT_EQ(img.Load((dir / c.name).wstring().c_str()), 0) << c.name;
        // A refused file must also leave no pixels behind, so the read falls back to 0.
        EXPECT_EQ(img.GetPixel(0, 0), 0) << c.name;
    }
    // The checked-in corpus files: rows missing from the file fail; indices
    // beyond a short colour table read as black.
    const std::string dataDir = std::string(OMBRIX_DATA_DIR) + "/bad/";
    utDibImage_c cut;
    EXPECT_EQ(cut.Load(fs::path(dataDir + "bmp_truncated_rows.bmp").wstring().c_str()), 0);
    utDibImage_c pal;
    ASSERT_EQ(pal.Load(fs::path(dataDir + "bmp_short_palette.bmp").wstring().c_str()), 1);
    EXPECT_EQ(pal.GetPixel(1, 0), 0x0000FF00);
    EXPECT_EQ(pal.GetPixel(2, 0), 0);
    EXPECT_EQ(pal.GetPixel(3, 0), 0);
    utDibImage_c none;
    EXPECT_EQ(none.Load(L"/no/such/file.png"), 0);
    EXPECT_EQ(none.Load(L"/no/such/file.bmp"), 0);
}

TEST(JpegDecoder, MatchesTheReferenceDecoderWithinRounding)
{
    struct Case {
        int w, h, comps;
        bool subsample;
    };
    // 20 x 20 with halved colour and 17 x 9 without leave partly used coding units at the right
    // and bottom edges. 12 x 7 covers a single grey component with the same kind of leftover.
    for (const Case& k : {Case{20, 20, 3, true}, Case{17, 9, 3, false}, Case{12, 7, 1, false}}) {
        std::vector<unsigned char> rgb;
        const std::string jpg = EncodeJpeg(k.w, k.h, k.comps, k.subsample, rgb);
        const std::vector<unsigned char> ref = DecodeWithLibjpeg(jpg);
        utDibImage_c img;
        ASSERT_EQ(img.DecodeJpeg(reinterpret_cast<const BYTE*>(jpg.data()), jpg.size()), 1) << k.w << "x" << k.h;
        ASSERT_EQ(img.GetWidth(), k.w);
        ASSERT_EQ(img.GetHeight(), k.h);
        int worst = 0;
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int want = ref[(static_cast<std::size_t>(y) * k.w + x) * 3 + c];
                    worst = std::max(worst, std::abs(Channel(img.GetPixel(x, y), c) - want));
                }
        // The worst difference over all pixels and channels is collected first, so one mismatch
        // gives one message. Up to 2 levels are allowed because decoders may round the inverse
        // transform and colour conversion differently.
        EXPECT_LE(worst, 2) << k.w << "x" << k.h;
    }
}

TEST(JpegDecoder, DamagedStreamsFail)
{
    std::vector<unsigned char> rgb;
    const std::string jpg = EncodeJpeg(16, 16, 3, true, rgb);
    utDibImage_c img;
    // These are an end marker followed by a start marker, so the stream does not begin as a JPEG
    // must.
    EXPECT_EQ(img.DecodeJpeg(reinterpret_cast<const BYTE*>("\xFF\xD9\xFF\xD8"), 4), 0);
    // A cut at 2 keeps just the start marker, and 100 stops among the tables. Dropping the last 3
    // bytes removes the two-byte end marker and one byte of coded data.
    for (std::size_t cut : {std::size_t(2), std::size_t(100), jpg.size() / 2, jpg.size() - 3}) {
        EXPECT_EQ(img.DecodeJpeg(reinterpret_cast<const BYTE*>(jpg.data()), cut), 0) << cut;
        EXPECT_FALSE(img.HasImage());
    }
    // A frame claiming 65535 x 65535 pixels with a few bytes of data is
    // refused before any image is allocated.
    std::string big = jpg;
    const std::size_t sof = big.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come a two-byte length and one byte of precision, so height is at
    // offsets 5 and 6 and width at 7 and 8.
    big[sof + 5] = big[sof + 6] = big[sof + 7] = big[sof + 8] = '\xFF';
    EXPECT_EQ(img.DecodeJpeg(reinterpret_cast<const BYTE*>(big.data()), big.size()), 0);
    // Progressive frames have no baseline size: no image.
    std::string prog = jpg;
    prog[sof + 1] = '\xC2';
    EXPECT_EQ(img.DecodeJpeg(reinterpret_cast<const BYTE*>(prog.data()), prog.size()), 0);
}

TEST(Picture, LoadsJpegAndConvertsToTheSameBitmap)
{
    const fs::path dir = TempDir();
    std::vector<unsigned char> rgb;
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before Load opens it. EncodeJpeg also leaves the source pixels in rgb for the
    // comparison below.
    std::ofstream(dir / "a.jpg", std::ios::binary) << EncodeJpeg(100, 50, 3, false, rgb);
    CPicture pic;
    ASSERT_TRUE(pic.Load((dir / "a.jpg").wstring().c_str()));
    EXPECT_EQ(pic.m_nWidth, 100);
    EXPECT_EQ(pic.m_nHeight, 50);
    // Load sets the size, but pixels are read here after ConvertToDib has built the bitmap.
    ASSERT_TRUE(pic.ConvertToDib());
    const int tl = pic.GetPixel(0, 0);
    EXPECT_NEAR(Channel(tl, 0), rgb[0], 6);
    EXPECT_NEAR(Channel(tl, 1), rgb[1], 6);
    EXPECT_NEAR(Channel(tl, 2), rgb[2], 6);

    // A second load replaces the first picture; text named .jpg fails.
    std::ofstream(dir / "b.jpg", std::ios::binary) << EncodeJpeg(8, 4, 3, false, rgb);
    ASSERT_TRUE(pic.Load((dir / "b.jpg").wstring().c_str()));
    EXPECT_EQ(pic.m_nWidth, 8);
    // Loading again drops the bitmap converted from the first picture, so ConvertToDib is needed
    // once more before pixels can be read.
    EXPECT_FALSE(pic.HasImage());
    std::ofstream(dir / "text.jpg") << "not an image";
    EXPECT_FALSE(pic.Load((dir / "text.jpg").wstring().c_str()));
    // A failed load clears the size of the previous picture too, so no stale 8 x 4 remains.
    EXPECT_EQ(pic.m_nWidth, 0);
    EXPECT_EQ(pic.m_nHeight, 0);
    EXPECT_FALSE(pic.Load(L"/no/such.jpg"));
}

TEST(TextureFiles, WriteBmp24AndLoadBack)
{
    const fs::path dir = TempDir() / "tex.bmp.d";  // a folder with ".bmp" in its name
    fs::create_directories(dir);
    const unsigned char px[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};  // red, green, blue
    const fs::path p = dir / "three";
    ASSERT_TRUE(WriteBmp24(p.wstring().c_str(), px, 3, 1));
    const std::string bytes = Slurp(p);
    EXPECT_EQ(bytes.size(), 66u);  // stride 12
    EXPECT_EQ(static_cast<unsigned char>(bytes[54]), 0);    // blue of red
    EXPECT_EQ(static_cast<unsigned char>(bytes[56]), 255);  // red of red
    // No image extension on the file itself, but the path holds ".bmp".
    std::unique_ptr<unsigned char[]> back(LoadTextureImage(p.wstring().c_str()));
    // The loaders hand over a new array that the caller owns, so it is held in the array form of
    // unique_ptr.
    ASSERT_TRUE(back);
    EXPECT_EQ(0, std::memcmp(back.get(), px, 9));
    // The requested 4 x 2 is larger than the stored 3 x 1 image, which lands at the lower left.
    // Pixel 3 of row 0 and the whole of row 1 therefore have no source.
    std::unique_ptr<unsigned char[]> padded(LoadDibPixels(p.wstring().c_str(), 4, 2));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded[3 * 2 + 2], 255);  // blue pixel, bottom row
    EXPECT_EQ(padded[3 * 3], 0);        // outside the image: black
    EXPECT_EQ(padded[3 * 4 + 0], 0);
    EXPECT_FALSE(WriteBmp24(L"/no/such/dir/x.bmp", px, 3, 1));
    EXPECT_EQ(LoadTextureImage(L"/tmp/x.png"), nullptr);

    std::vector<unsigned char> rgb;
    std::ofstream(TempDir() / "t.jpeg", std::ios::binary) << EncodeJpeg(8, 8, 3, false, rgb);
    std::unique_ptr<unsigned char[]> jp(LoadTextureImage((TempDir() / "t.jpeg").wstring().c_str()));
    ASSERT_TRUE(jp);
    // Buffer row 0 is the bottom image row.
    EXPECT_NEAR(jp[0], rgb[7 * 8 * 3], 6);
}

TEST(JpegDecoder, FixtureFileAndDamagedCorpus)
{
    const std::string data = std::string(OMBRIX_DATA_DIR);
    utDibImage_c img;
    ASSERT_EQ(img.Load(fs::path(data + "/io_core/quadrants_420.jpg").wstring().c_str()), 1);
    ASSERT_EQ(img.GetWidth(), 20);
    // Each corner has its own mix of red and green, so a flipped, mirrored or channel-swapped
    // image fails at least one probe. Points 2 pixels from the edges stay well away from the
    // colour borders, where shared colour samples would blend.
    const struct {
        int x, y, r, g, b;
    } probes[] = {{2, 2, 255, 255, 60}, {17, 2, 0, 255, 60}, {2, 17, 255, 0, 60}, {17, 17, 0, 0, 60}};
    for (const auto& p : probes) {
        const int c = img.GetPixel(p.x, p.y);
        EXPECT_NEAR(Channel(c, 0), p.r, 12) << p.x << "," << p.y;
        EXPECT_NEAR(Channel(c, 1), p.g, 12) << p.x << "," << p.y;
        EXPECT_NEAR(Channel(c, 2), p.b, 12) << p.x << "," << p.y;
    }
    for (const char* bad : {"jpg_truncated_scan.jpg", "jpg_huge_frame.jpg", "jpg_bad_huffman_id.jpg", "jpg_fuzz_timeout_ole.jpg"}) {
        utDibImage_c b;
        EXPECT_EQ(b.Load(fs::path(data + "/bad/" + bad).wstring().c_str()), 0) << bad;
        EXPECT_FALSE(b.HasImage()) << bad;
    }
}
