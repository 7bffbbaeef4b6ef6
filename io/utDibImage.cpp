/*
 * Holds a 24-bit picture as an in-memory BMP file image and fills it from BMP or JPEG files.
 * Loading reads the whole file, then either adopts the BMP block or decodes the JPEG. A BMP that
 * already has the internal layout is kept in place; other accepted layouts are converted into a
 * fresh buffer. The JPEG side first collects tables and frame data from the markers, then decodes
 * a single scan and writes it pixel by pixel. Header and pixel pointers point into one shared
 * buffer, so they are valid only until that buffer is released or replaced.
 */
#include "io/utDibImage.h"

#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <platform/mfc.h>

namespace {

// Assembles the value byte by byte, so it works at unaligned offsets such as 2 and 10 in the file
// header. The top byte is cast to unsigned first because shifting a value of 128 or more by 24
// would not fit a signed int.
std::uint32_t Rd32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t Rd16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void Wr32(BYTE* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void Wr16(BYTE* p, std::uint16_t v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

// Whole file into an array-new block; null when it cannot be read.
BYTE* ReadWholeFile(const wchar_t* path, std::size_t& length)
{
    CFile f;
    if (!f.Open(path, CFile::modeRead | CFile::typeBinary | CFile::shareDenyWrite)) return nullptr;
    const ULONGLONG n = f.GetLength();
    if (n == 0 || n > 0x7fffffffull) return nullptr;
    BYTE* block = new (std::nothrow) BYTE[n];
    if (block == nullptr) return nullptr;
    // A short read is treated as failure, so the callers never see a partly filled block.
    if (f.Read(block, static_cast<UINT>(n)) != n) {
        delete[] block;
        return nullptr;
    }
    length = static_cast<std::size_t>(n);
    return block;
}

} // namespace

// Deletes the buffer only when this object owns it, then clears every pointer into it so that none
// is left dangling. Calling it again does nothing more, because the buffer is null and the
// ownership flag is 0.
void utDibBitmap_c::Free()
{
    if (m_bOwnsBuffer) delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_bOwnsBuffer = 0;
    m_pFileHeader = m_pInfoHeader = m_pBitmapInfo = m_pBits = nullptr;
    m_nStride = m_nDataSize = 0;
}

// Drops the old picture before checking the size, so a failed call leaves the object empty. The
// pixel bytes are not initialised here; the caller has to fill them.
int utDibBitmap_c::Create(int width, int height)
{
    Free();
    m_fZoom = 1.0f;
    if (width <= 0 || height <= 0) return 0;
    // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and gets (15 + 3) / 4 * 4 =
    // 16. The 64-bit arithmetic lets the limit below be tested before anything is narrowed to int.
    const long long stride = (3LL * width + 3) / 4 * 4;
    const long long size = stride * height;
    // The 54 bytes are the 14-byte file header plus the 40-byte info header that precede the
    // pixels in the same block.
    if (size > std::numeric_limits<int>::max() - 54) return 0;
    m_pBuffer = new (std::nothrow) BYTE[size + 54];
    if (m_pBuffer == nullptr) return 0;
    m_bOwnsBuffer = 1;
    m_nStride = static_cast<int>(stride);
    m_nDataSize = static_cast<int>(size);
    BYTE* h = m_pBuffer;
    std::memset(h, 0, 54);
    h[0] = 'B';
    h[1] = 'M';
    Wr32(h + 2, static_cast<std::uint32_t>(size + 54));
    Wr32(h + 10, 54);
    BYTE* i = h + 14;
    Wr32(i, 40);
    Wr32(i + 4, static_cast<std::uint32_t>(width));
    // A positive height marks the rows as stored bottom first, which GetPixel and SetPixel rely
    // on.
    Wr32(i + 8, static_cast<std::uint32_t>(height));
    Wr16(i + 12, 1);
    Wr16(i + 14, 24);
    Wr32(i + 20, static_cast<std::uint32_t>(size));
    m_pFileHeader = h;
    m_pInfoHeader = m_pBitmapInfo = i;
    m_pBits = h + 54;
    return 1;
}

int utDibBitmap_c::GetWidth() const
{
    return m_pInfoHeader ? static_cast<std::int32_t>(Rd32(m_pInfoHeader + 4)) : 0;
}

int utDibBitmap_c::GetHeight() const
{
    return m_pInfoHeader ? static_cast<std::int32_t>(Rd32(m_pInfoHeader + 8)) : 0;
}

// Returns blue in bits 16 to 23, green in bits 8 to 15 and red in the low byte. Outside the
// picture, or without one, the result is 0, which a caller cannot tell from a black pixel.
int utDibBitmap_c::GetPixel(int x, int y) const
{
    if (!HasImage() || m_pBits == nullptr) return 0;
    const int w = GetWidth(), h = GetHeight();
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    // Row 0 is the top of the picture but is stored last. With height 10, y = 0 starts at 9 *
    // stride and y = 9 starts at offset 0.
    const long long off = static_cast<long long>(h - y - 1) * m_nStride + 3LL * x;
    if (off + 2 >= m_nDataSize) return 0;
    const BYTE* p = m_pBits + off;
    return (p[0] << 16) | (p[1] << 8) | p[2];
}

// Takes the same blue-green-red packing that GetPixel returns, so a value read from one pixel can
// be written to another unchanged. Positions outside the picture are ignored.
void utDibBitmap_c::SetPixel(int x, int y, int value)
{
    if (!HasImage() || m_pBits == nullptr) return;
    const int w = GetWidth(), h = GetHeight();
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const long long off = static_cast<long long>(h - y - 1) * m_nStride + 3LL * x;
    if (off + 2 >= m_nDataSize) return;
    BYTE* p = m_pBits + off;
    p[0] = static_cast<BYTE>(value >> 16);
    p[1] = static_cast<BYTE>(value >> 8);
    p[2] = static_cast<BYTE>(value);
}

// Takes ownership of the block, which must come from array new, whether or not the call succeeds.
// On a rejected file the caller must not delete it: it is either still held as the buffer until
// the next Free or already released here.
int utDibBitmap_c::AdoptBmpImage(BYTE* image, std::size_t length)
{
    Free();
    m_pBuffer = image;
    m_bOwnsBuffer = 1;
    m_nDataSize = static_cast<int>(std::min<std::size_t>(length, std::numeric_limits<int>::max()));
    if (length < 54 || image[0] != 0x42 || image[1] != 0x4D) return 0;
    // All offsets below are relative to the info header, which follows the 14-byte file header.
    // The length test above guarantees that its first 40 bytes can be read.
    const BYTE* info = image + 14;
    const std::uint32_t infoSize = Rd32(info);
    const long long width = static_cast<std::int32_t>(Rd32(info + 4));
    const long long height = static_cast<std::int32_t>(Rd32(info + 8));
    const int bits = Rd16(info + 14);
    const std::uint32_t compression = Rd32(info + 16);
    const std::uint32_t offBits = Rd32(image + 10);
    // Uncompressed, or 32 bits with the usual blue, green, red, spare masks.
    if (compression != 0 && !(compression == 3 && bits == 32)) return 0;
    // Images of sensible size whose rows lie inside the file; a negative
    // height stores the rows top first.
    const bool topDown = height < 0;
    const long long rows = topDown ? -height : height;
    if (infoSize < 40 || width <= 0 || rows <= 0 || width > 65535 || rows > 65535) return 0;
    // Bytes per row before padding, rounded up for packed pixels: at width 9, 4 bits give 5 bytes
    // and 1 bit gives 2. Other depths yield -1 and are refused.
    const long long rowBytes = bits == 32 ? 4 * width
                               : bits == 24 ? 3 * width
                               : bits == 8  ? width
                               : bits == 4  ? (width + 1) / 2
                               : bits == 1  ? (width + 7) / 8
                                            : -1;
    if (rowBytes < 0) return 0;
    const long long stride = (rowBytes + 3) / 4 * 4;
    if (offBits < 14 + infoSize || offBits > length || stride * rows > static_cast<long long>(length - offBits))
        return 0;

    // This layout matches what Create builds, so the block is used as it stands without copying.
    // Top-down files are excluded because the pixel accessors assume bottom-up rows.
    if (bits == 24 && offBits == 54 && infoSize == 40 && !topDown) {
        m_pFileHeader = image;
        m_pInfoHeader = m_pBitmapInfo = image + 14;
        m_pBits = image + 54;
        m_nStride = static_cast<int>(stride);
        // Counts everything after the headers, so it can exceed stride times height when the file
        // has trailing bytes.
        m_nDataSize = static_cast<int>(length - 54);
        return 1;
    }

    // Convert into a fresh 24-bit bottom-up image; colours come from the
    // table after the info header, indices past the stored table read as
    // black, and a table with no entries at all makes the file unreadable.
    std::unique_ptr<BYTE[]> file(image);
    // The unique_ptr now owns the source block. The member must let go of it first, because Create
    // calls Free, which would otherwise delete the bytes still being converted.
    m_pBuffer = nullptr;
    m_bOwnsBuffer = 0;
    const std::size_t tableAt = 14 + infoSize;
    const bool paletted = bits <= 8;
    // Table entries take 4 bytes, and their number is limited by the gap before the pixels. An
    // 8-bit file with a 40-byte info header and pixels at 1078 has (1078 - 54) / 4 = 256 entries.
    const int entries = paletted ? static_cast<int>(std::min<long long>(1LL << bits, (offBits - tableAt) / 4)) : 0;
    if (paletted && entries == 0) return 0;
    if (!Create(static_cast<int>(width), static_cast<int>(rows))) return 0;
    const int step = bits / 8;
    for (long long r = 0; r < rows; ++r) {
        // The target is bottom-up, so target row 0 comes from the last source row when the source
        // is top-down.
        const BYTE* src = file.get() + offBits + (topDown ? rows - 1 - r : r) * stride;
        BYTE* dst = m_pBits + r * m_nStride;
        for (long long x = 0; x < width; ++x) {
            if (!paletted) {
                // Source and target both store blue, green, red. For 32-bit pixels step is 4, so
                // the fourth byte is skipped.
                std::memcpy(dst + 3 * x, src + step * x, 3);
                continue;
            }
            int idx;
            if (bits == 8)
                idx = src[x];
            else if (bits == 4)
                idx = (x % 2 == 0) ? (src[x / 2] >> 4) : (src[x / 2] & 0x0F);
            else
                idx = (src[x / 8] >> (7 - x % 8)) & 1;
            if (idx < entries)
                std::memcpy(dst + 3 * x, file.get() + tableAt + 4 * idx, 3);
            else
                std::memset(dst + 3 * x, 0, 3);
        }
    }
    return 1;
}

// Chooses the decoder from the lower-cased path, not from the file contents. A null path, an
// unsupported extension or an unreadable file returns before the current picture is touched; after
// that, the chosen decoder drops the old picture first, even if it then fails.
int utDibImage_c::Load(const wchar_t* path)
{
    if (path == nullptr) return 0;
    std::wstring lower(path);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    const bool bmp = lower.find(L".bmp") != std::wstring::npos || lower.find(L".dib") != std::wstring::npos;
    const bool jpg = !bmp && (lower.find(L".jpg") != std::wstring::npos || lower.find(L".jpeg") != std::wstring::npos);
    if (!bmp && !jpg) return 0;
    std::size_t length = 0;
    BYTE* block = ReadWholeFile(path, length);
    if (block == nullptr) return 0;
    // Ownership of the block passes to the object here, whereas the JPEG decoder only reads it and
    // leaves the deletion to this method.
    if (bmp) return AdoptBmpImage(block, length);
    const int ok = DecodeJpeg(block, length);
    delete[] block;
    return ok;
}

// ---------------------------------------------------------------------------
// Baseline sequential JPEG.

namespace {

// Maps a coefficient's position in the stream to row * 8 + column in the block. Position 2, for
// example, maps to 8, which is row 1, column 0.
const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A Huffman table in canonical form: counts holds the number of codes of each length, and values
// holds the symbols in code order. Build must run after counts is filled and before DecodeSymbol
// uses the table.
struct HuffTable {
    bool defined = false;
    BYTE counts[17] = {};
    BYTE values[256] = {};
    int total = 0;
    int minCode[18] = {};
    int maxCode[18] = {};
    int valPtr[18] = {};

    void Build()
    {
        // Codes of one length are consecutive, and the next length continues from the following
        // code shifted left. With two codes of length 2 and one of length 3, length 2 covers 0 to
        // 1, and length 3 starts at 2 * 2 = 4 with its symbol at values[2].
        int code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            if (counts[l] == 0) {
                // No code is negative, so -1 makes DecodeSymbol move on to the next length.
                maxCode[l] = -1;
            } else {
                valPtr[l] = k;
                minCode[l] = code;
                code += counts[l];
                k += counts[l];
                maxCode[l] = code - 1;
            }
            code <<= 1;
        }
        // A sentinel that no code can exceed, so the search over lengths cannot run past the
        // arrays.
        maxCode[17] = std::numeric_limits<int>::max();
    }
};

// One colour component. The sampling factors h and v and the quantisation index tq come from the
// frame header; the Huffman indices td and ta are filled in when the scan header is read.
struct Component {
    int id = 0, h = 1, v = 1, tq = 0, td = 0, ta = 0;
};

// Entropy-coded bits; a 0xFF must be followed by a stuffed 0x00.
struct JpegBitReader {
    const BYTE* data;
    std::size_t pos;
    std::size_t length;
    int bit = 8;  // bits of the current byte used
    bool valid = true;
    BYTE current = 0;
    int step = 1;

    int ReadBit()
    {
        if (!valid) return -1;
        // A new byte is fetched only when the previous one is used up. A stuffed 0xFF 0x00 pair
        // advances pos by 2 but delivers only the eight bits of 0xFF.
        if (bit == 8) {
            if (pos >= length) {
                valid = false;
                return -1;
            }
            current = data[pos];
            step = 1;
            if (current == 0xFF) {
                if (pos + 1 >= length || data[pos + 1] != 0x00) {
                    valid = false;
                    return -1;
                }
                step = 2;
            }
            pos += step;
            bit = 0;
        }
        return (current >> (7 - bit++)) & 1;
    }
    // n bits (up to 16) of entropy data, most significant first; -1 on failure.
    int ReadBits(int n)
    {
        // Asking for 0 bits returns 0 without consuming input, which a DC difference of size 0
        // relies on.
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const int b = ReadBit();
            if (b < 0) return -1;
            v = (v << 1) | b;
        }
        return v;
    }
};

// Turns the s raw bits into a signed value: the lower half of the range stands for negative
// numbers. With s = 3, 5 stays 5, while 2 becomes 2 - 8 + 1 = -5.
int Extend(int v, int s)
{
    return (s > 0 && v < (1 << (s - 1))) ? v - (1 << s) + 1 : v;
}

// Lengthens the code one bit at a time until it fits the range of its length, then uses its
// distance from that length's first code to find the symbol. Returns -1 when the data ends, when
// the code grows past maxLength or when the index falls outside the table.
int DecodeSymbol(JpegBitReader& br, const HuffTable& t, int maxLength)
{
    int code = br.ReadBit();
    if (code < 0) return -1;
    int l = 1;
    while (code > t.maxCode[l]) {
        if (++l > maxLength) return -1;
        const int b = br.ReadBit();
        if (b < 0) return -1;
        code = (code << 1) | b;
    }
    const int idx = t.valPtr[l] + code - t.minCode[l];
    if (idx < 0 || idx >= t.total) return -1;
    return t.values[idx];
}

// Collects what the markers define and then decodes the scan. The tables and component indices
// must be in place before DecodeScan, which builds the transform matrix C before it decodes any
// block.
struct JpegDecoder {
    int width = 0, height = 0;
    std::vector<Component> comps;
    BYTE quant[4][64] = {};
    bool quantDefined[4] = {};
    HuffTable dc[2], ac[2];
    int restartInterval = 0;
    double C[8][8] = {};

    bool DecodeBlock(JpegBitReader& br, const Component& c, int& predictor, double out[64])
    {
        int coef[64] = {};
        const HuffTable& tdc = dc[c.td];
        const HuffTable& tac = ac[c.ta];
        const int s = DecodeSymbol(br, tdc, 9);
        if (s < 0 || s > 16) return false;
        const int bits = br.ReadBits(s);
        if (bits < 0) return false;
        // The stream holds only the difference from the component's previous block, so the caller
        // must pass the same predictor for each block of that component, in stream order.
        predictor += Extend(bits, s);
        coef[0] = predictor;
        for (int k = 1; k < 64;) {
            const int rs = DecodeSymbol(br, tac, 16);
            if (rs < 0) return false;
            // The high four bits count the zeros to skip and the low four give the size of the
            // next value: 0x23 skips two and reads 3 bits. 0xF0 skips sixteen, 0x00 ends the
            // block, and other symbols of size 0 are refused.
            const int run = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (run == 15) {
                    k += 16;
                    continue;
                }
                if (run == 0) break;
                return false;
            }
            k += run;
            // A run may not carry the position past the last coefficient; this also keeps the
            // write to coef in bounds.
            if (k > 63) return false;
            const int b = br.ReadBits(size);
            if (b < 0) return false;
            coef[k++] = Extend(b, size);
        }
        double F[8][8];
        for (int k = 0; k < 64; ++k) {
            const int n = kZigZag[k];
            // The quantisation table is stored in stream order like coef, so both use k and only
            // the target position goes through the zigzag map.
            F[n / 8][n % 8] = double(coef[k]) * quant[c.tq][k];
        }
        // f = C^T F C
        double tmp[8][8];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                double s2 = 0;
                for (int v = 0; v < 8; ++v) s2 += C[v][y] * F[v][u];
                tmp[y][u] = s2;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s2 = 0;
                for (int u = 0; u < 8; ++u) s2 += tmp[y][u] * C[u][x];
                // Adding 128 moves the signed result to the 0 to 255 range, though values may
                // still overshoot until DecodeScan clamps them. A block whose only coefficient is
                // 80 gives 80 / 8 + 128 = 138 throughout.
                out[y * 8 + x] = s2 + 128.0;
            }
        return true;
    }

    // Decodes one MCU at a time: first the blocks of all components, then the pixels they cover.
    // The image must already have been created at width by height. False means the sampling
    // factors do not divide evenly or the data ran out or was invalid.
    bool DecodeScan(utDibBitmap_c& img, const BYTE* data, std::size_t pos, std::size_t length)
    {
        int hmax = 1, vmax = 1;
        for (const Component& c : comps) {
            hmax = std::max(hmax, c.h);
            vmax = std::max(vmax, c.v);
        }
        for (const Component& c : comps)
            if (hmax % c.h != 0 || vmax % c.v != 0) return false;
        const int mcuW = 8 * hmax, mcuH = 8 * vmax;
        // Rounded up, because blocks at the right and bottom edges are coded in full even where
        // they reach beyond the picture.
        const int mcusX = (width + mcuW - 1) / mcuW, mcusY = (height + mcuH - 1) / mcuH;
        // Orthonormal cosine basis, with u as the frequency and x as the sample position.
        // DecodeBlock uses the same matrix for rows and columns.
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                C[u][x] = u == 0 ? std::sqrt(2.0) / 4.0 : 0.5 * std::cos((2 * x + 1) * u * 3.1415925 / 16.0);

        std::vector<int> order(comps.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return comps[a].id < comps[b].id; });

        JpegBitReader br{data, pos, length};
        // One running DC value per component, starting at 0 and kept across all MCUs of the scan.
        std::vector<int> pred(comps.size(), 0);
        std::vector<std::vector<double>> blocks(comps.size());
        for (std::size_t i = 0; i < comps.size(); ++i) blocks[i].resize(64 * comps[i].h * comps[i].v);
        for (int my = 0; my < mcusY; ++my)
            for (int mx = 0; mx < mcusX; ++mx) {
                for (int ci : order) {
                    const Component& c = comps[ci];
                    for (int b = 0; b < c.h * c.v; ++b)
                        if (!DecodeBlock(br, c, pred[ci], &blocks[ci][64 * b])) return false;
                }
                for (int i = 0; i < mcuH; ++i) {
                    const int y = my * mcuH + i;
                    // Samples beyond the picture have been decoded to keep the bit stream in step
                    // but are not drawn.
                    if (y >= height) break;
                    for (int j = 0; j < mcuW; ++j) {
                        const int x = mx * mcuW + j;
                        if (x >= width) break;
                        // Chroma starts at the neutral 128, so a component that is not present
                        // adds no colour.
                        double s[3] = {0, 128, 128};
                        for (std::size_t k = 0; k < comps.size() && k < 3; ++k) {
                            const Component& c = comps[k];
                            // Coarser components are spread over several pixels. With hmax = vmax
                            // = 2, pixel i = 3, j = 13 reads row 3, column 5 of block 1 in a 2x2
                            // component, but row 1, column 6 of block 0 in a 1x1 component.
                            const int fh = hmax / c.h, fv = vmax / c.v;
                            const int ii = i / fv, jj = j / fh;
                            const int b = (ii / 8) * c.h + (jj / 8);
                            s[k] = blocks[k][64 * b + (ii % 8) * 8 + (jj % 8)];
                        }
                        if (comps.size() == 1) s[1] = s[2] = 128;  // grey: Y only
                        auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); };
                        const int R = clamp(s[0] + 1.402 * (s[2] - 128));
                        const int G = clamp(s[0] - 0.34414 * (s[1] - 128) - 0.71414 * (s[2] - 128));
                        const int B = clamp(s[0] + 1.772 * (s[1] - 128));
                        // Packed in the order SetPixel expects, with blue highest and red lowest.
                        img.SetPixel(x, y, (B << 16) | (G << 8) | R);
                    }
                }
            }
        return true;
    }
};

} // namespace

// Walks the markers, storing tables until the scan header arrives, and then decodes that scan and
// returns. Image memory is created only at that point, so a failure earlier leaves the object
// empty. The caller keeps ownership of data.
int utDibImage_c::DecodeJpeg(const BYTE* data, std::size_t length)
{
    Free();
    if (data == nullptr || length < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    JpegDecoder d;
    bool marker = false;
    std::size_t pos = 2;
    // Segment bytes must lie inside the data.
    auto need = [&](std::size_t n) { return pos + n <= length; };
    while (pos < length) {
        const BYTE b = data[pos++];
        if (b == 0xFF) {
            // Repeated 0xFF bytes leave the flag set, so fill bytes before a marker code are
            // accepted.
            marker = true;
            continue;
        }
        if (!marker) continue;
        marker = false;
        switch (b) {
        case 0xC0: {
            // Covers the two length bytes, precision, height, width and component count. The three
            // bytes per component are checked separately once the count is known.
            if (!need(8)) return 0;
            pos += 2;
            if (data[pos] != 8) return 0;
            d.height = (data[pos + 1] << 8) | data[pos + 2];
            d.width = (data[pos + 3] << 8) | data[pos + 4];
            const int n = data[pos + 5];
            pos += 6;
            if (n < 1 || n > 3 || !need(3 * static_cast<std::size_t>(n))) return 0;
            d.comps.assign(n, Component());
            for (Component& c : d.comps) {
                c.id = data[pos];
                c.h = data[pos + 1] >> 4;
                c.v = data[pos + 1] & 15;
                c.tq = data[pos + 2];
                pos += 3;
                // These limits keep later code within bounds: nonzero factors avoid division by
                // zero in DecodeScan, and tq indexes the four quantisation tables.
                if (c.h < 1 || c.v < 1 || c.h * c.v > 10 || c.tq > 3) return 0;
            }
            break;
        }
        case 0xC4: {
            // Two length bytes, one byte for class and index, and sixteen counts.
            if (!need(19)) return 0;
            pos += 2;
            const int cls = data[pos] >> 4, id = data[pos] & 15;
            ++pos;
            if (cls > 1 || id > 1) return 0;
            HuffTable& t = cls == 0 ? d.dc[id] : d.ac[id];
            // Starting from an empty table ensures that a redefinition keeps nothing of the
            // earlier one.
            t = HuffTable();
            int total = 0;
            for (int l = 1; l <= 16; ++l) total += t.counts[l] = data[pos++];
            // The limit of 256 matches the size of values, which the copy below fills.
            if (total > 256 || !need(total)) return 0;
            std::memcpy(t.values, data + pos, total);
            pos += total;
            t.total = total;
            t.Build();
            t.defined = true;
            break;
        }
        case 0xDB: {
            if (!need(67)) return 0;
            pos += 2;
            const int pq = data[pos] >> 4, id = data[pos] & 15;
            ++pos;
            // Only 8-bit entries are accepted, which is why exactly 64 bytes are copied.
            if (pq != 0 || id > 3) return 0;
            std::memcpy(d.quant[id], data + pos, 64);
            d.quantDefined[id] = true;
            pos += 64;
            break;
        }
        case 0xDD:
            if (!need(4)) return 0;
            d.restartInterval = (data[pos + 2] << 8) | data[pos + 3];
            pos += 4;
            break;
        case 0xDC:
            if (!need(4)) return 0;
            // Supplies the height only when the frame header left it at zero; a height already
            // known is kept.
            if (d.height == 0) d.height = (data[pos + 2] << 8) | data[pos + 3];
            pos += 4;
            break;
        case 0xE0: {
            if (!need(6)) return 0;
            pos += 2;
            const char* jfif = "JFIF";
            bool any = false;
            for (int i = 0; i < 4; ++i) any = any || data[pos + i] == static_cast<BYTE>(jfif[i]);
            if (!any) return 0;
            pos += 4;
            break;
        }
        case 0xD9:
            // An end before any scan holds no picture.
            return 0;
        case 0xDA: {
            if (d.height == 0 || d.width == 0 || d.comps.empty()) return 0;
            if (!need(3)) return 0;
            pos += 2;
            const std::size_t n = data[pos++];
            // The scan must contain as many components as the frame, since DecodeScan reads blocks
            // for all of them in each MCU.
            if (n != d.comps.size() || !need(2 * n + 3)) return 0;
            for (std::size_t i = 0; i < n; ++i) {
                const int id = data[pos], td = data[pos + 1] >> 4, ta = data[pos + 1] & 15;
                pos += 2;
                Component* c = nullptr;
                for (Component& k : d.comps)
                    if (k.id == id) c = &k;
                // Checked here rather than in the frame header because the tables may come after
                // the frame, as long as they precede the scan.
                if (c == nullptr || td > 1 || ta > 1 || !d.dc[td].defined || !d.ac[ta].defined ||
                    !d.quantDefined[c->tq])
                    return 0;
                c->td = td;
                c->ta = ta;
            }
            pos += 3;  // spectral selection and approximation
            // Every block takes at least two bits; refuse sizes the data
            // cannot hold before allocating the image.
            long long blocksPerMcu = 0;
            int hmax = 1, vmax = 1;
            for (const Component& c : d.comps) {
                blocksPerMcu += c.h * c.v;
                hmax = std::max(hmax, c.h);
                vmax = std::max(vmax, c.v);
            }
            const long long mcus = (long long)((d.width + 8 * hmax - 1) / (8 * hmax)) * ((d.height + 8 * vmax - 1) / (8 * vmax));
            // A 640x480 picture with one 2x2 and two 1x1 components has 40 * 30 = 1200 MCUs of 6
            // blocks, so at least 14400 bits, or 1800 bytes, must remain.
            if (mcus * blocksPerMcu * 2 > static_cast<long long>(length - pos) * 8) return 0;
            if (!Create(d.width, d.height)) return 0;
            // Create leaves the pixels uninitialised, and SetPixel never writes the padding at the
            // row ends.
            std::memset(m_pBits, 0, m_nDataSize);
            if (!d.DecodeScan(*this, data, pos, length)) {
                // A scan that breaks off midway discards the picture, so callers do not get a
                // half-drawn one.
                Free();
                return 0;
            }
            return 1;
        }
        default:
            break;
        }
    }
    return 0;
}
