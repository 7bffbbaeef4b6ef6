/*
 * Rounds a number relative to its own size, either to a count of significant digits or to the
 * nearest step of its decade. Zero, infinities and NaN come back unchanged.
 */
#include "kernel/ReCommon.h"

#include <cmath>

double ReCommonFunc::s_GetEffectiveNum(double value, int digits)
{
    if (value == 0.0 || !std::isfinite(value))
        return value;
    if (digits < 1)
        digits = 1;
    // For 1234 and 2 digits the exponent is 3 and the scale 0.01: 12.34 rounds to 12, giving 1200.
    const int exponent = static_cast<int>(std::floor(std::log10(std::abs(value))));
    const double scale = std::pow(10.0, digits - 1 - exponent);
    const double rounded = std::round(value * scale) / scale;
    return std::isfinite(rounded) ? rounded : value;
}

namespace {
double NearestInRatio(double value, const double* steps, int count)
{
    if (value == 0.0 || !std::isfinite(value))
        return value;
    const double a = std::abs(value);
    const double decade = std::pow(10.0, std::floor(std::log10(a)));
    double best = decade;
    double bestRatio = INFINITY;
    // Candidates in this decade and the first one of the next.
    for (int i = 0; i <= count; ++i) {
        const double c = i < count ? steps[i] * decade : 10.0 * decade;
        // Nearness is by ratio, not difference: with steps 1, 2, 5, the value 3.3 goes to 5 (ratio
        // 1.52) rather than 2 (ratio 1.65).
        const double ratio = c > a ? c / a : a / c;
        if (ratio < bestRatio) {
            bestRatio = ratio;
            best = c;
        }
    }
    return value < 0 ? -best : best;
}
}  // namespace

double ReCommonFunc::s_GetRelativelyRndNum(double value)
{
    static const double steps[] = {1.0, 2.0, 5.0};
    return NearestInRatio(value, steps, 3);
}

double ReCommonFunc::s_GetRelativelyRndNum2(double value)
{
    static const double steps[] = {1.0};
    return NearestInRatio(value, steps, 1);
}
