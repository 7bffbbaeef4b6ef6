// Colour bands, colour table and legend of the deviation analysis.
#include "deviation/uiDeviationColors.h"

#include <algorithm>
#include <cmath>

#include "platform/text.h"

namespace {

// Sorts a deviation into one of 33 table entries and works out what the legend strip shows for a
// result. This constant table feeds both the changeable colours, whose entries 29 to 32 can be
// restored from it, and the packed legend colours, which stay fixed. GetColorBand returns an index
// into the changeable table from the bounds, the range starts and the steps its caller passes.
// ComputeLegend then picks the matching half, or the whole, of the 28 band colours with three
// values converted from model units.
constexpr unsigned char kTable[kDeviationColorCount][3] = {
    {255, 6, 0},   {255, 89, 0},  {255, 115, 0}, {255, 147, 0}, {255, 179, 0}, {255, 204, 0}, {255, 223, 0},
    {255, 236, 0}, {255, 243, 0}, {236, 255, 0}, {211, 255, 0}, {166, 255, 0}, {127, 255, 0}, {25, 255, 0},
    {85, 204, 78}, {0, 255, 159}, {0, 255, 223}, {0, 236, 255}, {0, 217, 255}, {0, 198, 255}, {0, 185, 255},
    {0, 172, 255}, {0, 159, 255}, {0, 140, 255}, {0, 127, 255}, {0, 102, 255}, {0, 76, 255}, {0, 0, 255},
    {64, 16, 16},  {255, 255, 255}, {0, 0, 0},   {255, 0, 0},   {0, 0, 255},
};

// Red sits in the lowest byte, so entry 1 (255, 89, 0) packs to 0x000059FF.
constexpr std::uint32_t Rgb(int i)
{
    return std::uint32_t(kTable[i][0]) | (std::uint32_t(kTable[i][1]) << 8) | (std::uint32_t(kTable[i][2]) << 16);
}

}  // namespace

ReColor s_DeviationColors[kDeviationColorCount] = {
#define C(i) ReColor(kTable[i][0], kTable[i][1], kTable[i][2])
    C(0),  C(1),  C(2),  C(3),  C(4),  C(5),  C(6),  C(7),  C(8),  C(9),  C(10),
    C(11), C(12), C(13), C(14), C(15), C(16), C(17), C(18), C(19), C(20), C(21),
    C(22), C(23), C(24), C(25), C(26), C(27), C(28), C(29), C(30), C(31), C(32),
#undef C
};

const std::uint32_t s_LegendColors[kLegendColorCount] = {
    Rgb(0),  Rgb(1),  Rgb(2),  Rgb(3),  Rgb(4),  Rgb(5),  Rgb(6),  Rgb(7),  Rgb(8),  Rgb(9),
    Rgb(10), Rgb(11), Rgb(12), Rgb(13), Rgb(14), Rgb(15), Rgb(16), Rgb(17), Rgb(18), Rgb(19),
    Rgb(20), Rgb(21), Rgb(22), Rgb(23), Rgb(24), Rgb(25), Rgb(26), Rgb(27),
};

void ResetSpecialDeviationColors()
{
    for (int i = DB_ABOVE_MAX; i <= DB_AT_MIN; ++i) s_DeviationColors[i].Set(kTable[i][0], kTable[i][1], kTable[i][2]);
}

DeviationBand_e DeviationBandRange_s::GetColorBand(double d, double stepPos, double stepNeg) const
{
    // With an upper bound of 0.005, a value of 0.0050001 is above the maximum, while 0.0049995
    // passes this test and is then taken as at the bound.
    if (d > dUpperBound) return DB_ABOVE_MAX;
    if (d < dLowerBound) return DB_BELOW_MIN;
    if (std::abs(d - dUpperBound) < 1e-6) return DB_AT_MAX;
    if (std::abs(d - dLowerBound) < 1e-6) return DB_AT_MIN;
    if (d >= 0) {
        // A step this small cannot be divided by, so the value is only told apart as on the start
        // of the range or off it.
        if (stepPos < 1e-6) return DeviationBand_e(std::abs(d - dPosBandStart) <= 1e-6 ? 14 : 15);
        // Adding 0.5 before the cast rounds to the nearest band: with start 0 and step 0.001,
        // 0.0032 gives 10.3 and so band 10.
        const int b = static_cast<int>(13 - (d - dPosBandStart) / stepPos + 0.5);
        return DeviationBand_e(std::clamp(b, 0, 13));
    }
    if (stepNeg < 1e-6) return DeviationBand_e(std::abs(dNegBandStart - d) <= 1e-6 ? 14 : 15);
    // Counts upwards from 14 as values fall: with start 0 and step 0.001, -0.0032 gives 17.7 and
    // so band 17.
    const int b = static_cast<int>((dNegBandStart - d) / stepNeg + 14 + 0.5);
    return DeviationBand_e(std::clamp(b, 14, 27));
}

double GetUnitNameAndFactor(int unitCode, std::wstring& name)
{
    switch (unitCode) {
    case 0: name = L"mm"; return 0.001;
    case 1: name = L"cm"; return 0.01;
    case 3: name = L"inch"; return 0.0254;
    case 4: name = L"feet"; return 0.3048;
    default: name = L"m"; return 1.0;
    }
}

DeviationLegend_s ComputeLegend(const DeviationBandRange_s& r, double maxPositive, double minNegative, bool oneSided,
                                bool curveMode, double unitFactor, const std::wstring& unitName)
{
    constexpr double kTiny = static_cast<double>(1e-12f);
    const bool pos = maxPositive > kTiny;
    const bool neg = !oneSided && minNegative <= -kTiny;
    DeviationLegend_s l;
    double top, mid, bottom;
    int first = 0, count = 28;
    if (pos && neg) {
        top = r.dPosBandEnd, mid = 0, bottom = r.dNegBandEnd;
    } else if (pos) {
        count = 14;
        top = r.dPosBandEnd, mid = (r.dPosBandEnd + r.dPosBandStart) / 2, bottom = r.dPosBandStart;
    } else if (neg) {
        first = 14, count = 14;
        top = r.dNegBandStart, mid = (r.dNegBandStart + r.dNegBandEnd) / 2, bottom = r.dNegBandEnd;
    } else if (curveMode) {
        count = 14;
        top = 0.005, mid = 0.0025, bottom = 0;
    } else {
        top = 0.005, mid = 0, bottom = -0.005;
    }
    l.colors.assign(s_LegendColors + first, s_LegendColors + first + count);
    // Guards the divisions below; with a factor of 0.001, a top of 0.005 reads "+5.00 mm".
    const double f = unitFactor > 0 ? unitFactor : 1.0;
    l.top = platform::FormatW(L"%+.2f ", top / f) + unitName;
    l.middle = platform::FormatW(L"%+.2f", mid / f);
    l.bottom = platform::FormatW(L"%+.2f ", bottom / f) + unitName;
    return l;
}
