// Deviation needles of the curve page: how far each fitted section curve
// lies from the mesh's section, coloured by band and magnified so that they
// stay visible, with an envelope through their tips and a legend.
#pragma once

#include <string>
#include <vector>

#include "curve/CurvePageCurves.h"
#include "kernel/ReGeometry.h"

class ReMesh;

// Colour `index` (0 .. 32) of the deviation ramp: red (0) through yellow to
// green (13), the two equal-value colours (14, 15), on to blue (27), then
// the special colours (28 .. 32: brown, white, black, red, blue).
ReColor CurveDeviationColor(int index);

// Band of deviation d in [smallest, largest] with the given band step: 13
// (green) at the smallest, 0 (red) at the largest, 29 above the range, 14 or
// 15 when the step is below 1e-8 (all values equal).
int GetColorBand(double d, double step, double smallest, double largest);

// A legend number in the document unit (unitFactor = metres per unit).
std::wstring FormatLegendNumber(double x, double unitFactor);

// Samples per curve: its discrete curve's point count clamped to 30 .. 400.
int CurveSampleCount(int discretePoints);

// The smallest and largest needle deviation of every curve (allCurves) or of
// the selected curves, or of the previews while there are previews.
void UpdateDeviationRange(CurvePageCurves& curves, int allCurves);

// Colours the needles shown (the previews', else the curves') by their band
// in the current deviation range.
void ColourNeedles(CurvePageCurves& curves);

// Samples the curves whose edited flag is set (and every preview), measures
// each sample against the section of the mesh by the curve's section plane,
// colours and magnifies the needles.  Nothing in boundary mode, without a
// mesh or without curves; samples but no needles for imported curves.
//
// cuts, when given, holds for each plane the polylines where it cut the
// mesh (as the section curves were made); a plane without an entry is cut
// here.
using CurveSectionCuts = std::vector<std::vector<std::vector<RePoint<double>>>>;
void ComputeCurveDeviation(CurvePageCurves& curves, const ReMesh* mesh, const std::vector<RePlane>& sectionPlanes,
                           const CurveSectionCuts* cuts = nullptr);
