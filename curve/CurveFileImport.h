// Point sequences read from curve files: ".ibl" (numbered points in
// "begin curve" blocks), ".txt" / ".csv" (one point a line, a blank line
// between curves) and IGES (copious-data point sequences, transformation
// matrices, the unit of the global section).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "curve/CurvePageCurves.h"
#include "kernel/RePoint.h"

// Model units as the part takes them: 0 mm, 1 cm, 2 m, 3 inch, 4 foot.
enum CurveFileUnit { CFU_NONE = -1, CFU_MM = 0, CFU_CM = 1, CFU_M = 2, CFU_INCH = 3, CFU_FOOT = 4 };

struct CurveFileResult {
    bool bKnownFormat = false;     // the extension names a format that is read
    bool bRefused = false;         // an IGES file whose records do not hold together
    int nImportedSmoothing = 0;    // 0 after ".ibl", 1 after text and IGES
    CurveFileUnit eUnit = CFU_NONE;  // the unit an IGES file asks for
    std::vector<std::vector<RePoint<double>>> curves;
};

// Readers of a file's whole text; coordinates are multiplied by `factor`.
CurveFileResult ReadIblCurves(const std::string& text, double factor);
CurveFileResult ReadTextCurves(const std::string& text, double factor);
CurveFileResult ReadIgesCurves(const std::string& bytes, double factor);
// By the path's extension (case ignored); an unreadable file reads as empty.
CurveFileResult ReadCurveFile(const std::filesystem::path& path, double factor);

// The import into the page's curves: drops the page's curves, reads the
// file, closes every sequence whose ends lie closer than its mean point
// spacing, fits and names the curves.  Returns 0 when curves were made, else
// the id of the message the user gets (955 for an unknown extension, which
// is followed by 954; 954 when nothing could be fitted; kIdsCurveFileRefused
// for an IGES file whose records do not hold together).  `told` receives
// every message id in order.
int ImportCurveFile(CurvePageCurves& curves, const std::filesystem::path& path, double factor,
                    std::vector<unsigned>* told = nullptr, CurveFileUnit* unit = nullptr);
