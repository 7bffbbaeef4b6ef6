// Colour bands of deviation values: the band of a value, the colour table
// every deviation display paints with, the legend's ramp, and the document
// unit in which lengths are shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ReObject.h"

// 0..13 non-negative bands (0 at the far end, 13 nearest the start of the
// range), 14..27 negative bands (14 nearest zero, 27 most negative), 28 no
// deviation, then the four special colours.
enum DeviationBand_e : int {
    DB_NONE = 28,
    DB_ABOVE_MAX = 29,
    DB_BELOW_MIN = 30,
    DB_AT_MAX = 31,
    DB_AT_MIN = 32,
};

inline constexpr int kDeviationColorCount = 33;
inline constexpr int kLegendColorCount = 28;

// The deviation analysis's colour table, by band.  Entries 29 to 32 are
// changed by the page's colour buttons and restored by ResetSpecialDeviationColors.
extern ReColor s_DeviationColors[kDeviationColorCount];
// Entries 0..27 of the table as 0x00BBGGRR, for the legend strip.
extern const std::uint32_t s_LegendColors[kLegendColorCount];

// Writes white, black, red and blue into entries 29 to 32 again.
void ResetSpecialDeviationColors();

// The bounds and band ranges a band is taken from (model units).
struct DeviationBandRange_s {
    double dUpperBound = 0.005;
    double dLowerBound = -0.005;
    double dPosBandStart = 0;  // P: start of the non-negative range
    double dPosBandEnd = 0;
    double dNegBandStart = 0;  // N: start of the negative range, nearest zero
    double dNegBandEnd = 0;

    // (end - start) / 13 of each side.
    double PositiveStep() const { return (dPosBandEnd - dPosBandStart) / 13; }
    double NegativeStep() const { return (dNegBandStart - dNegBandEnd) / 13; }

    // The band of deviation d: beyond or at a bound first, then by side.  A
    // value past its side's far end is held at that end (0 or 27).
    DeviationBand_e GetColorBand(double d, double stepPos, double stepNeg) const;
};

// The name and size in metres of a document length unit code
// (0 mm, 1 cm, 2 m, 3 inch, 4 feet; any other reads as metres).
double GetUnitNameAndFactor(int unitCode, std::wstring& name);

// What the legend shows: the colours from the top of the strip down and the
// three label texts.
struct DeviationLegend_s {
    std::vector<std::uint32_t> colors;
    std::wstring top, middle, bottom;
};

// The legend for the current ranges and extremes (model units): both sides,
// one side, or the default scale before any result.
DeviationLegend_s ComputeLegend(const DeviationBandRange_s& range, double maxPositive, double minNegative,
                                bool oneSided, bool curveMode, double unitFactor, const std::wstring& unitName);
