// Statistics passes of the deviation page.
#include "deviation/uiDeviationStatistics.h"

#include <algorithm>
#include <cmath>

namespace {

// Reduces measured deviations to extremes, average, standard deviation and colour ranges, in a
// signed pass that splits values by sign and an unsigned pass for curves. Both go through the
// values twice, first for sums and extremes and then for the variance about the average, with the
// same filter each time. They read dUpperBound and dLowerBound from the range and write back the
// band ends, so the caller has to set the bounds first.
constexpr double kNone = static_cast<double>(1e12f);  // values at or above it have no deviation
// Smallest end of the positive range: when all values are zero it still runs from 0 to 1e-7 and
// keeps some width.
constexpr double kTiny = static_cast<double>(1e-7f);

}  // namespace

DeviationCallout_s ComputeSignedStatistics(const std::vector<double>& values,
                                           const std::vector<DeviationPoint>& locations, double emptyRange,
                                           DeviationStatistics_s& s, DeviationBandRange_s& r)
{
    // Starting values that the first value of each sign replaces: any non-negative value exceeds
    // -0.1, and any negative one is below 0.1.
    s.dMinPositive = 1e16;
    s.dMaxPositive = -0.1;
    s.dMinNegative = 0.1;
    s.dMaxNegative = -1e16;
    double sum = 0;
    std::size_t n = 0, nPos = 0, nNeg = 0;
    DeviationPoint minPosAt{}, maxPosAt{}, minNegAt{}, maxNegAt{}, lastAt{};
    const auto at = [&](std::size_t i) { return i < locations.size() ? locations[i] : DeviationPoint{}; };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // Written as a negated comparison so that NaN is skipped as well.
        if (!(v <= kNone)) continue;
        if (v < 0) {
            ++nNeg;
            // The comparisons are strict, so of several equal extremes the first one gives the
            // location.
            if (v < s.dMinNegative) s.dMinNegative = v, minNegAt = at(i);
            if (v > s.dMaxNegative) s.dMaxNegative = v, maxNegAt = at(i);
        } else {
            ++nPos;
            if (v < s.dMinPositive) s.dMinPositive = v, minPosAt = at(i);
            if (v > s.dMaxPositive) s.dMaxPositive = v, maxPosAt = at(i);
        }
        sum += v;
        lastAt = at(i);
        ++n;
    }
    DeviationCallout_s c;
    if (n == 0) {
        r.dPosBandStart = 0;
        r.dPosBandEnd = emptyRange;
        r.dNegBandEnd = -emptyRange;
        r.dNegBandStart = 0;
        s.dAverage = 0;
        return c;
    }
    s.dAverage = sum / double(n);
    double var = 0;
    for (double v : values)
        if (v <= kNone) var += (v - s.dAverage) * (v - s.dAverage);
    s.dStdDev = std::sqrt(var / double(n));

    if (nPos > 0 && nNeg > 0) {
        c.dMax = s.dMaxPositive, c.maxAt = maxPosAt;
        c.dMin = s.dMinNegative, c.minAt = minNegAt;
        r.dPosBandStart = 0;
        // The range is cut at the bounds: a maximum of 0.02 with an upper bound of 0.005 ends at
        // 0.005, while a minimum of -0.003 with a lower bound of -0.005 stays at -0.003.
        r.dPosBandEnd = std::max(std::min(s.dMaxPositive, r.dUpperBound), kTiny);
        r.dNegBandEnd = std::max(s.dMinNegative, r.dLowerBound);
        r.dNegBandStart = 0;
    } else if (nPos > 0) {
        s.dMinNegative = s.dMaxNegative = 0;
        r.dNegBandEnd = 0;
        c.dMax = s.dMaxPositive, c.maxAt = maxPosAt;
        c.dMin = s.dMinPositive, c.minAt = minPosAt;
        r.dPosBandStart = s.dMinPositive;
        // The maximum with dMinPositive keeps the end from falling below the start: values 0.01 to
        // 0.02 with an upper bound of 0.005 give 0.01 to 0.01.
        r.dPosBandEnd = std::max(std::max(std::min(s.dMaxPositive, r.dUpperBound), s.dMinPositive), kTiny);
    } else {
        s.dMinPositive = s.dMaxPositive = 0;
        r.dPosBandStart = r.dPosBandEnd = 0;
        c.dMax = s.dMaxNegative, c.maxAt = maxNegAt;
        c.dMin = s.dMinNegative, c.minAt = minNegAt;
        // Mirror of the positive case: values -0.02 to -0.01 with a lower bound of -0.005 end at
        // -0.01.
        r.dNegBandEnd = std::min(std::max(s.dMinNegative, r.dLowerBound), s.dMaxNegative);
        r.dNegBandStart = s.dMaxNegative;
    }
    c.bShow = true;
    c.dAverage = s.dAverage;
    c.dStdDev = s.dStdDev;
    c.thirdAt = lastAt;
    return c;
}

DeviationCallout_s ComputeCurveStatistics(const std::vector<std::vector<double>>& values,
                                          const std::vector<std::vector<DeviationPoint>>& samples,
                                          DeviationStatistics_s& s, DeviationBandRange_s& r)
{
    double mn = 1e16, mx = 0, sum = 0;
    std::size_t n = 0;
    int minCurve = -1, minSample = -1, maxCurve = -1, maxSample = -1;
    for (std::size_t ci = 0; ci < values.size(); ++ci)
        for (std::size_t k = 0; k < values[ci].size(); ++k) {
            const double v = values[ci][k];
            if (!(v <= kNone)) continue;
            ++n;
            sum += v;
            if (v < mn) mn = v, minCurve = int(ci), minSample = int(k);
            if (v > mx) mx = v, maxCurve = int(ci), maxSample = int(k);
        }
    DeviationCallout_s c;
    s.dMinPositive = mn;
    s.dMaxPositive = mx;
    r.dPosBandStart = std::max(mn, r.dLowerBound);
    r.dPosBandEnd = std::max(std::max(std::min(mx, r.dUpperBound), mn), kTiny);
    // Has to come after the assignments above, since it replaces the 1e16 starting value they have
    // just stored.
    if (n == 0) {
        s = DeviationStatistics_s{};
        r.dPosBandStart = r.dPosBandEnd = r.dNegBandStart = r.dNegBandEnd = 0;
        return c;
    }
    s.dAverage = sum / double(n);
    double var = 0;
    for (const auto& curve : values)
        for (double v : curve)
            if (v <= kNone) var += (v - s.dAverage) * (v - s.dAverage);
    s.dStdDev = std::sqrt(var / double(n));
    // The maximum starts at 0, so when all distances are zero no sample is recorded for it. The
    // statistics are kept, but the callout stays hidden.
    if (minCurve < 0 || maxCurve < 0) return c;
    const auto point = [&](int ci, int k) {
        // samples needs an entry for each curve in values; only the sample index falls back to the
        // origin.
        const auto& pts = samples[std::size_t(ci)];
        return std::size_t(k) < pts.size() ? pts[std::size_t(k)] : DeviationPoint{};
    };
    c.bShow = true;
    c.dMax = mx, c.dMin = mn, c.dAverage = s.dAverage, c.dStdDev = s.dStdDev;
    c.maxAt = point(maxCurve, maxSample);
    c.minAt = point(minCurve, minSample);
    c.thirdAt = point(maxCurve, 0);
    return c;
}

double PercentInBound(const std::vector<double>& values, double upper, double lower, bool bSigned)
{
    std::size_t n = 0, in = 0;
    for (double v : values) {
        if (!(v <= kNone)) continue;
        ++n;
        // The tolerance lets a value that equals a bound count as inside.
        if (v < upper + 1e-12 && (!bSigned || lower - 1e-12 < v)) ++in;
    }
    // Rounded through float, so 1/3 becomes about 0.33333334.
    return n ? static_cast<double>(static_cast<float>(double(in) / double(n))) : 0.0;
}
