// One run of automatic surfacing on a closed scan: the half-edge mesh of the
// scan (with its boundary smoothed for the conversion, less the finer the
// detail, and the smoothing taken back), its feature regions, the patch
// layout over them, one surface per patch and the patch borders.
//
// A run with the segmenter of an earlier run keeps that run's half-edge
// mesh and regions (with the user's edits of its feature lines) and makes
// only the patches, surfaces and borders again.
//
// The scan is bit-identical after the run, whatever its outcome.  Refused
// (reason in words) when the scan has no half-edge form (conversionFailed)
// or no regions or patches can be made.  A stop ends between the phases
// (conversion 5 %, regions, patches, surfaces) and hands over nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/RePoint.h"
#include "kernel/algo/ReAlgorithm.h"

class ReBSurface;
class ReHEMesh;
class ReMesh;
class ReSegMentForPolyMesh;

struct AutoSurfacingRunParams : ReAlgoParams {
    // Level of detail, 0.06 .. 1: smaller regions and patches and less
    // boundary smoothing as it rises.
    double detail = 0.5;
    // The progress message while the surfaces are fitted (empty: none).
    std::wstring fittingMessage;
};

struct AutoSurfacingRunResult : ReAlgoResult {
    AutoSurfacingRunResult();
    ~AutoSurfacingRunResult();
    AutoSurfacingRunResult(AutoSurfacingRunResult&&) noexcept;
    AutoSurfacingRunResult& operator=(AutoSurfacingRunResult&&) noexcept;

    // Whether the half-edge mesh and the regions were made anew; then the
    // run's heMesh and segmenter (which refers to it) are handed over.
    bool full = false;
    bool conversionFailed = false;
    std::unique_ptr<ReHEMesh> heMesh;
    std::unique_ptr<ReSegMentForPolyMesh> segmenter;
    // The patch mesh, one surface per patch (owned here, in patch order)
    // and the patch borders.  An empty list of surfaces with a patch mesh:
    // the fitting made none.
    std::unique_ptr<ReHEMesh> patchMesh;
    std::vector<ReBSurface*> surfaces;
    std::vector<std::vector<RePoint<double>>> boundaries;
};

// `scan` is changed during the run only (the smoothing is taken back);
// `previous`, when given, is the segmenter of an earlier run whose regions
// are kept.
AutoSurfacingRunResult SurfaceMeshAutomatically(ReMesh& scan, ReSegMentForPolyMesh* previous,
                                                const AutoSurfacingRunParams& params = {});
