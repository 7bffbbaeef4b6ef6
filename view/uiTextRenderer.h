// Text in a view: strings rasterised with FreeType from a TrueType font
// (DejaVu Sans from the fonts-dejavu-core package, or the file named by
// OMBRIX_VIEW_FONT) and blended into the picture at a model position.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class uiTextRenderer_c {
public:
    // `bold`: the bold face of the family (the plain one when it is missing).
    explicit uiTextRenderer_c(bool bold = false);
    ~uiTextRenderer_c();
    uiTextRenderer_c(const uiTextRenderer_c&) = delete;
    uiTextRenderer_c& operator=(const uiTextRenderer_c&) = delete;

    // Whether a font is loaded (the first call tries to load one).
    bool Ready();
    // Coverage image of a string: width x height bytes (0-255), top row
    // first, the baseline `baseline` rows from the top.  False without a font.
    bool Rasterise(const std::wstring& text, int pixelHeight, std::vector<unsigned char>& coverage, int& width,
                   int& height, int& baseline);
    // Draws the string with its left end on the baseline at the current
    // raster position, in the current colour, blended by coverage.
    bool Draw(double x, double y, double z, const std::wstring& text, int pixelHeight);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
