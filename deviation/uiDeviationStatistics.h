// The statistics the deviation page keeps after every measurement: extremes
// by sign, average, standard deviation, and the colour ranges that the
// bands and the legend use.
#pragma once

#include <array>
#include <vector>

#include "deviation/uiDeviationColors.h"

using DeviationPoint = std::array<double, 3>;

struct DeviationStatistics_s {
    double dMinPositive = 0;  // smallest non-negative value (curve mode: smallest distance)
    double dMaxPositive = 0;  // largest non-negative value (curve mode: largest distance)
    double dMinNegative = 0;  // most negative value
    double dMaxNegative = 0;  // negative value nearest zero
    double dAverage = 0;
    double dStdDev = 0;       // population form
};

// What the statistics callout shows: maximum, minimum, average and standard
// deviation, with where the maximum and the minimum lie and a third place.
struct DeviationCallout_s {
    bool bShow = false;
    double dMax = 0, dMin = 0, dAverage = 0, dStdDev = 0;
    DeviationPoint maxAt{}, minAt{}, thirdAt{};
};

// The signed pass of the surface and mesh modes over the values (model
// units) and their locations.  Values at or above the none-limit take no
// part.  With no value the ranges become 0..emptyRange and -emptyRange..0.
DeviationCallout_s ComputeSignedStatistics(const std::vector<double>& values,
                                           const std::vector<DeviationPoint>& locations, double emptyRange,
                                           DeviationStatistics_s& stats, DeviationBandRange_s& range);

// The unsigned pass of the curve mode over curves of samples; the third
// location is the first sample of the curve that holds the maximum.
DeviationCallout_s ComputeCurveStatistics(const std::vector<std::vector<double>>& values,
                                          const std::vector<std::vector<DeviationPoint>>& samples,
                                          DeviationStatistics_s& stats, DeviationBandRange_s& range);

// The share (0..1) of the values within the bounds, as the reports print it:
// lower - 1e-12 < v < upper + 1e-12 (upper only for unsigned values).
double PercentInBound(const std::vector<double>& values, double upper, double lower, bool bSigned);
