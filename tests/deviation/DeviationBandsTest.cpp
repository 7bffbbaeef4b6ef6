// Colour bands, legend and the page's statistics passes.
#include <gtest/gtest.h>

#include <cmath>

#include "deviation/uiDeviationColors.h"
#include "deviation/uiDeviationStatistics.h"

namespace {

// Checks how a deviation in metres becomes a colour band, how a band range becomes legend colours
// and labels, and how lists of deviations become extremes, average, spread and range. The
// statistics passes fill the range whose steps pick the bands and whose ends label the legend, so
// these tests pin the same fields from both sides. The special colours are shared global state,
// which the test that changes one resets.
DeviationBandRange_s SampleRange()
{
    DeviationBandRange_s r;
    r.dUpperBound = 0.005;
    r.dLowerBound = -0.005;
    r.dPosBandStart = 0.001;
    r.dPosBandEnd = 0.004;
    r.dNegBandStart = -0.0005;
    r.dNegBandEnd = -0.0031;
    return r;
}

}  // namespace

TEST(DeviationBands, BandOfAValue)
{
    const DeviationBandRange_s r = SampleRange();
    const double sp = r.PositiveStep(), sn = r.NegativeStep();
    // Fourteen bands a side are spanned by 13 steps: (0.0031 - 0.0005) / 13 = 0.0002.
    EXPECT_NEAR(sn, 0.0002, 1e-15);
    struct Case {
        double d;
        int band;
    } cases[] = {
        {0.005, DB_AT_MAX}, {0.0049995, DB_AT_MAX}, {0.0050005, DB_ABOVE_MAX},
        {-0.005, DB_AT_MIN}, {-0.0050001, DB_BELOW_MIN},
        {0.001, 13}, {0.004, 0}, {0.0025, 7}, {0.0, 13},
        {-0.0005, 14}, {-0.0031, 27},
        {0.0045, 0}, {-0.0045, 27},  // past a side's far end: held at that end
    };
    // On the positive side bands count down from 13 at the start: 0.0025 lies 6.5 steps above
    // 0.001 and gets band 7, while 0.0 lies before the start and is held at 13. The bound's own
    // band reaches a little inwards (0.0049995) but not as far outwards (0.0050005).
    for (const Case& c : cases) EXPECT_EQ(r.GetColorBand(c.d, sp, sn), c.band) << c.d;

    // A side whose values are all equal: 14 at the start, 15 elsewhere.
    DeviationBandRange_s flat = r;
    flat.dPosBandEnd = flat.dPosBandStart;
    EXPECT_EQ(flat.GetColorBand(0.001, flat.PositiveStep(), sn), 14);
    EXPECT_EQ(flat.GetColorBand(0.002, flat.PositiveStep(), sn), 15);
    // The step passed in decides, not the range: its negative end is still -0.0031 here, yet a
    // step of 0 selects the flat rule.
    EXPECT_EQ(flat.GetColorBand(-0.0005, sp, 0.0), 14);
    EXPECT_EQ(flat.GetColorBand(-0.002, sp, 0.0), 15);
}

TEST(DeviationBands, ColourTableRampAndSpecialColours)
{
    EXPECT_EQ(s_DeviationColors[0].GetRed(), 255);
    EXPECT_EQ(s_DeviationColors[0].GetGreen(), 6);
    EXPECT_EQ(s_DeviationColors[14].GetRed(), 85);
    EXPECT_EQ(s_DeviationColors[14].GetBlue(), 78);
    EXPECT_EQ(s_DeviationColors[DB_NONE].GetRed(), 64);
    for (int i = 0; i < kLegendColorCount; ++i) {
        const ReColor& c = s_DeviationColors[i];
        // Legend entries pack red in the lowest byte, then green, then blue, and must match the
        // band table entry by entry.
        EXPECT_EQ(s_LegendColors[i], std::uint32_t(c.GetRed()) | std::uint32_t(c.GetGreen()) << 8 |
                                         std::uint32_t(c.GetBlue()) << 16);
    }
    s_DeviationColors[DB_ABOVE_MAX].Set(1, 2, 3);
    ResetSpecialDeviationColors();
    EXPECT_EQ(s_DeviationColors[DB_ABOVE_MAX].GetGreen(), 255);
    EXPECT_EQ(s_DeviationColors[DB_AT_MIN].GetBlue(), 255);
}

TEST(DeviationBands, UnitsAndLegend)
{
    std::wstring name;
    // The factor is metres per unit, so lengths are divided by it for display.
    EXPECT_EQ(GetUnitNameAndFactor(0, name), 0.001);
    EXPECT_EQ(name, L"mm");
    EXPECT_EQ(GetUnitNameAndFactor(3, name), 0.0254);
    EXPECT_EQ(name, L"inch");
    EXPECT_EQ(GetUnitNameAndFactor(2, name), 1.0);
    // An unknown unit code falls back to metres.
    EXPECT_EQ(GetUnitNameAndFactor(17, name), 1.0);
    EXPECT_EQ(name, L"m");

    DeviationBandRange_s r;
    r.dPosBandEnd = 0.0254;
    r.dNegBandEnd = -0.0127;
    DeviationLegend_s l = ComputeLegend(r, 0.03, -0.02, false, false, 0.0254, L"inch");
    EXPECT_EQ(l.colors.size(), 28u);
    EXPECT_EQ(l.top, L"+1.00 inch");
    // With both signs present the middle label is zero, where the halves of the ramp meet, not the
    // midpoint of +1.00 and -0.50.
    EXPECT_EQ(l.middle, L"+0.00");
    EXPECT_EQ(l.bottom, L"-0.50 inch");

    // Before any result, curve mode: the positive half and a 5 mm scale.
    l = ComputeLegend(DeviationBandRange_s{}, 0, 0, false, true, 0.001, L"mm");
    ASSERT_EQ(l.colors.size(), 14u);
    EXPECT_EQ(l.colors.front(), s_LegendColors[0]);
    EXPECT_EQ(l.top, L"+5.00 mm");
    // A one-sided legend labels the true midpoint instead.
    EXPECT_EQ(l.middle, L"+2.50");
    EXPECT_EQ(l.bottom, L"+0.00 mm");

    // Negative values only: the lower half of the ramp.
    r = DeviationBandRange_s{};
    r.dNegBandStart = -0.001;
    r.dNegBandEnd = -0.003;
    l = ComputeLegend(r, 0, -0.003, false, false, 0.001, L"mm");
    ASSERT_EQ(l.colors.size(), 14u);
    EXPECT_EQ(l.colors.front(), s_LegendColors[14]);
    EXPECT_EQ(l.top, L"-1.00 mm");
    EXPECT_EQ(l.bottom, L"-3.00 mm");
}

TEST(DeviationStatistics, SignedPass)
{
    DeviationStatistics_s s;
    // The range is both input and output, so later cases start from a fresh one.
    DeviationBandRange_s r;  // bounds +-0.005
    const std::vector<DeviationPoint> at = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    DeviationCallout_s c = ComputeSignedStatistics({0.002, 0.004, 1e16, -0.003}, at, 0.005, s, r);
    ASSERT_TRUE(c.bShow);
    EXPECT_EQ(c.dMax, 0.004);
    EXPECT_EQ(c.dMin, -0.003);
    EXPECT_EQ(c.maxAt[0], 2);
    EXPECT_EQ(c.minAt[0], 4);
    EXPECT_EQ(c.thirdAt[0], 4);  // the last value taken
    // 1e16 marks a point without a value and is left out of the count: (0.002 + 0.004 - 0.003) /
    // 3.
    EXPECT_NEAR(s.dAverage, 0.001, 1e-15);
    const double m = 0.001;
    EXPECT_NEAR(s.dStdDev, std::sqrt(((0.002 - m) * (0.002 - m) + (0.004 - m) * (0.004 - m) + (-0.003 - m) * (-0.003 - m)) / 3), 1e-15);
    EXPECT_EQ(r.dPosBandStart, 0);
    EXPECT_EQ(r.dPosBandEnd, 0.004);
    EXPECT_EQ(r.dNegBandEnd, -0.003);
    EXPECT_EQ(r.dNegBandStart, 0);

    // Positive values only, upper bound below them: the range is raised to
    // the smallest value.
    r = DeviationBandRange_s{};
    r.dUpperBound = 0.001;
    c = ComputeSignedStatistics({0.004, 0.002, 0.004}, at, 0.005, s, r);
    // The largest value, 0.004, is capped by the bound 0.001, then raised to 0.002; start and end
    // meet, which makes this a flat side.
    EXPECT_EQ(r.dPosBandStart, 0.002);
    EXPECT_EQ(r.dPosBandEnd, 0.002);
    EXPECT_EQ(c.dMin, 0.002);
    EXPECT_EQ(s.dMinNegative, 0);
    EXPECT_EQ(c.maxAt[0], 1);  // the first of equal extremes

    // All zero: non-negative, the range end raised to 1e-7.
    r = DeviationBandRange_s{};
    ComputeSignedStatistics({0.0, 0.0}, at, 0.005, s, r);
    // The comparison is exact, so the expected value must be widened from the float; the double
    // 1e-7 differs from it.
    EXPECT_EQ(r.dPosBandEnd, static_cast<double>(1e-7f));

    // Negative only.
    r = DeviationBandRange_s{};
    c = ComputeSignedStatistics({-0.001, -0.004}, at, 0.005, s, r);
    EXPECT_EQ(c.dMax, -0.001);
    EXPECT_EQ(c.dMin, -0.004);
    EXPECT_EQ(r.dNegBandStart, -0.001);
    EXPECT_EQ(r.dNegBandEnd, -0.004);
    EXPECT_EQ(r.dPosBandEnd, 0);

    // No value: the default ranges, the start extremes, no callout.
    r = DeviationBandRange_s{};
    c = ComputeSignedStatistics({1e16}, at, 0.005, s, r);
    EXPECT_FALSE(c.bShow);
    EXPECT_EQ(r.dPosBandEnd, 0.005);
    EXPECT_EQ(r.dNegBandEnd, -0.005);
    // These inverted extremes are no measurements; bShow tells the two cases apart.
    EXPECT_EQ(s.dMaxPositive, -0.1);
    EXPECT_EQ(s.dMinNegative, 0.1);
}

TEST(DeviationStatistics, CurvePassAndPercentInBound)
{
    DeviationStatistics_s s;
    DeviationBandRange_s r;
    const std::vector<std::vector<DeviationPoint>> pts = {{{0, 0, 0}, {1, 0, 0}}, {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}}};
    DeviationCallout_s c = ComputeCurveStatistics({{0.001, 1e16}, {0.002, 0.003, 0.0015}}, pts, s, r);
    ASSERT_TRUE(c.bShow);
    EXPECT_EQ(c.dMax, 0.003);
    EXPECT_EQ(c.maxAt[0], 6);
    // Unlike the signed pass, where this is the last value taken.
    EXPECT_EQ(c.thirdAt[0], 5);  // first sample of the maximum's curve
    EXPECT_EQ(c.minAt[0], 0);
    // Averaged over the four measured samples of both curves together: 0.0075 / 4.
    EXPECT_NEAR(s.dAverage, 0.001875, 1e-15);
    EXPECT_EQ(r.dPosBandStart, 0.001);
    EXPECT_EQ(r.dPosBandEnd, 0.003);

    c = ComputeCurveStatistics({{0.0, 0.0}}, pts, s, r);
    EXPECT_FALSE(c.bShow);  // all zero: no maximum found
    EXPECT_EQ(r.dPosBandEnd, static_cast<double>(1e-7f));

    // Two of the four measured values lie within both bounds; the unmeasured one is not in the
    // divisor.
    EXPECT_FLOAT_EQ(PercentInBound({0.001, 0.006, -0.006, 1e16, -0.001}, 0.005, -0.005, true), 0.5f);
    // With the flag off the lower bound is ignored, so -0.006 counts too: 3 / 4.
    EXPECT_FLOAT_EQ(PercentInBound({0.001, 0.006, -0.006, 1e16, -0.001}, 0.005, -0.005, false), 0.75f);
    // Nothing measured gives 0 rather than a division by zero.
    EXPECT_EQ(PercentInBound({1e16}, 0.005, -0.005, true), 0.0);
}
