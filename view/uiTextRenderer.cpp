/*
 * Turns a string into an 8-bit coverage image with FreeType and blends it into the current OpenGL
 * picture. Draw calls Rasterise, which calls Ready, so the font is opened on first use and the
 * same face then serves later calls. Rasterising goes in two passes: glyphs are rendered and
 * measured along a pen line, then merged into one image sized to hold them. Draw alone touches
 * OpenGL and needs a current context.
 */
#include "view/uiTextRenderer.h"

#include "view/uiGL.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>

namespace {

const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
};
const char* const kBoldFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

}  // namespace

struct uiTextRenderer_c::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool tried = false;
    bool bold = false;

    ~Impl()
    {
        // The face goes before its library: FT_Done_FreeType also destroys faces still open, so
        // the reverse order would free the face twice.
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }

    bool Load()
    {
        if (tried)
            return face != nullptr;
        // Set before the attempt, so a failure is remembered too and later calls don't search the
        // files again.
        tried = true;
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return false;
        }
        // The first file that opens wins. The environment's font comes ahead of the bold one, so
        // with it set, bold and plain renderers share a face.
        std::vector<const char*> files;
        if (const char* own = std::getenv("OMBRIX_VIEW_FONT"))
            files.push_back(own);
        if (bold)
            files.push_back(kBoldFontFile);
        files.insert(files.end(), std::begin(kFontFiles), std::end(kFontFiles));
        for (const char* file : files)
            if (FT_New_Face(library, file, 0, &face) == 0)
                return true;
        face = nullptr;
        return false;
    }
};

uiTextRenderer_c::uiTextRenderer_c(bool bold) : m_pImpl(std::make_unique<Impl>()) { m_pImpl->bold = bold; }
uiTextRenderer_c::~uiTextRenderer_c() = default;

bool uiTextRenderer_c::Ready() { return m_pImpl->Load(); }

bool uiTextRenderer_c::Rasterise(const std::wstring& text, int pixelHeight, std::vector<unsigned char>& coverage,
                                 int& width, int& height, int& baseline)
{
    coverage.clear();
    width = height = baseline = 0;
    // From here on, false means no usable font or size; an empty image is still a success.
    if (!Ready() || pixelHeight <= 0 || pixelHeight > 512)
        return false;
    FT_Face face = m_pImpl->face;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelHeight)) != 0)
        return false;
    // First the extent, then the glyphs into one image.
    struct Glyph {
        // x is the left edge from the pen's start; top is how far the first row lies above the
        // baseline.
        int x, top, w, h;
        std::vector<unsigned char> pixels;
    };
    std::vector<Glyph> glyphs;
    int pen = 0, ascent = 0, descent = 0;
    for (wchar_t c : text) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot g = face->glyph;
        Glyph glyph{pen + g->bitmap_left, g->bitmap_top, static_cast<int>(g->bitmap.width),
                    static_cast<int>(g->bitmap.rows), {}};
        // The slot's bitmap is overwritten by the next FT_Load_Char, hence the copy. Rows are
        // pitch bytes apart, which can exceed the width.
        for (int r = 0; r < glyph.h; ++r) {
            const unsigned char* row = g->bitmap.buffer + static_cast<std::ptrdiff_t>(r) * g->bitmap.pitch;
            glyph.pixels.insert(glyph.pixels.end(), row, row + glyph.w);
        }
        ascent = std::max(ascent, glyph.top);
        // With top 10 and 13 rows, 3 rows hang below the baseline.
        descent = std::max(descent, glyph.h - glyph.top);
        // Advances are in 1/64 pixel: 640 moves the pen 10.
        pen += static_cast<int>(g->advance.x >> 6);
        glyphs.push_back(std::move(glyph));
    }
    // Negative when a glyph reaches left of the start; subtracting it shifts that glyph to column
    // 0.
    int left = 0;
    for (const Glyph& g : glyphs)
        left = std::min(left, g.x);
    width = std::max(pen, 0) - left;
    // The last glyph may overhang its advance: pen 20 and left -1 give 21, but a glyph at 15, 8
    // wide, raises it to 24.
    for (const Glyph& g : glyphs)
        width = std::max(width, g.x + g.w - left);
    height = ascent + descent;
    baseline = ascent;
    // Empty or blank text ends here with coverage empty, which Draw takes as nothing to paint.
    if (width <= 0 || height <= 0)
        return true;
    coverage.assign(static_cast<std::size_t>(width) * height, 0);
    for (const Glyph& g : glyphs)
        for (int r = 0; r < g.h; ++r)
            for (int c = 0; c < g.w; ++c) {
                const int x = g.x - left + c, y = ascent - g.top + r;
                if (x >= 0 && x < width && y >= 0 && y < height) {
                    unsigned char& to = coverage[static_cast<std::size_t>(y) * width + x];
                    // Where neighbouring glyphs overlap, the stronger coverage stays, so a faint
                    // edge can't erase a stroke.
                    to = std::max(to, g.pixels[static_cast<std::size_t>(r) * g.w + c]);
                }
            }
    return true;
}

bool uiTextRenderer_c::Draw(double x, double y, double z, const std::wstring& text, int pixelHeight)
{
    std::vector<unsigned char> coverage;
    int width = 0, height = 0, baseline = 0;
    if (!Rasterise(text, pixelHeight, coverage, width, height, baseline))
        return false;
    if (coverage.empty())
        return true;
    float colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    // RGBA rows bottom first, as glDrawPixels reads them.
    std::vector<unsigned char> rgba(coverage.size() * 4);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // In a 13-row image, top row 0 lands in row 12.
            unsigned char* to = &rgba[(static_cast<std::size_t>(height - 1 - r) * width + c) * 4];
            to[0] = static_cast<unsigned char>(colour[0] * 255);
            to[1] = static_cast<unsigned char>(colour[1] * 255);
            to[2] = static_cast<unsigned char>(colour[2] * 255);
            to[3] = coverage[static_cast<std::size_t>(r) * width + c];
        }
    // The saved current state includes the raster position, so the moves below are undone by
    // glPopAttrib.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_PIXEL_MODE_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glRasterPos3d(x, y, z);
    GLboolean valid = GL_FALSE;
    // A position clipped out of view is invalid; the text is then skipped and Draw still returns
    // true.
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    if (valid) {
        // The image's bottom row sits below the baseline.
        glBitmap(0, 0, 0, 0, 0, static_cast<float>(-(height - baseline)), nullptr);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // Pixel store settings aren't covered by glPushAttrib, so the GL default of 4 is put back
        // by hand.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    glPopAttrib();
    return true;
}
