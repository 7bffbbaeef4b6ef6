// Text and HTML reports of a deviation analysis: the names, the unit, the
// statistics and one row per measured point, in the document's unit.
#pragma once

#include <string>
#include <vector>

#include "deviation/uiDeviationStatistics.h"

enum class DeviationReportMode { Surface, Curve, Mesh };

// What a report is written from (model units; the writers divide lengths by
// dUnitFactor).  Rows, by mode:
// - mesh: one group per target: its vertices, deviations (1e16: none) and
//   foot points;
// - curve: one group per curve: its sample points, deviations (1e16: none)
//   and matched points on the mesh; groupNumbers holds each curve's
//   selection number;
// - surface: one group: the mesh vertices, deviations and foot points;
//   groupNumbers holds each vertex's surface number (-1: no face).
struct DeviationReport_s {
    DeviationReportMode mode = DeviationReportMode::Mesh;
    std::wstring refName;                // the reference mesh or sub-mesh
    std::vector<std::wstring> itemNames;  // compared surfaces, curves or meshes
    std::wstring unitName = L"m";
    double dUnitFactor = 1.0;
    DeviationStatistics_s stats;
    double dUpperBound = 0.005, dLowerBound = -0.005;
    std::vector<std::vector<DeviationPoint>> points;
    std::vector<std::vector<double>> deviations;
    std::vector<std::vector<DeviationPoint>> footPoints;
    std::vector<int> groupNumbers;
};

// The report's text, lines ending in a line feed.  Empty when there is
// nothing to report (no deviation other than zero).
std::string FormatTextReport(const DeviationReport_s& report);
// The HTML report: a head and a body, every name escaped.  Empty as above.
std::string FormatHtmlReport(const DeviationReport_s& report);

enum class DeviationReportWrite {
    Written,      // the report is in the file
    Empty,        // nothing to report: the file is left empty
    NotAReport,   // the name's extension is not txt, html or pdf: nothing written
    OpenFailed,   // the file could not be created
};

// Writes the report chosen by the file name's extension (compared
// case-sensitively: "txt" text, "html" HTML, "pdf" an empty file), with
// line feeds written as CR LF and text as UTF-8.
DeviationReportWrite WriteDeviationReport(const std::wstring& path, const DeviationReport_s& report);
