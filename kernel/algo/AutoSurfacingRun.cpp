// One automatic surfacing run: conversion, regions, patches, surfaces.
#include "kernel/algo/AutoSurfacingRun.h"

#include <cmath>

#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/algo/MeshBoundarySmooth.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"

// Runs a scan through conversion to a half-edge mesh, regions, patches and fitted surfaces, and
// gathers everything in one move-only result. That result owns the surfaces through raw pointers
// and deletes them itself, so a move must leave the source with none. A full run builds a new mesh
// and segmenter; a run given a segmenter that already holds a mesh skips conversion and regions
// and starts again at the patches. A stop is tested before a refusal, so a cancelled run is not
// reported as a failure.
AutoSurfacingRunResult::AutoSurfacingRunResult() = default;
AutoSurfacingRunResult::AutoSurfacingRunResult(AutoSurfacingRunResult&&) noexcept = default;
AutoSurfacingRunResult& AutoSurfacingRunResult::operator=(AutoSurfacingRunResult&& other) noexcept
{
    // Without this test, a self-assignment would delete the very surfaces it is meant to keep.
    if (this == &other) return *this;
    for (ReBSurface* s : surfaces) delete s;
    surfaces.clear();
    // The cast moves the base part alone, so the members of other read below are still intact.
    static_cast<ReAlgoResult&>(*this) = std::move(other);
    full = other.full;
    conversionFailed = other.conversionFailed;
    heMesh = std::move(other.heMesh);
    segmenter = std::move(other.segmenter);
    patchMesh = std::move(other.patchMesh);
    surfaces = std::move(other.surfaces);
    // A moved-from vector is not guaranteed to be empty after assignment; clearing it keeps the
    // destructor of other from deleting the same surfaces again.
    other.surfaces.clear();
    boundaries = std::move(other.boundaries);
    return *this;
}

AutoSurfacingRunResult::~AutoSurfacingRunResult()
{
    for (ReBSurface* s : surfaces) delete s;
}

namespace {

// The scan's half-edge mesh, made with its boundary smoothed (the less the
// finer the detail), the smoothing taken back after.  A closed scan has no
// boundary: the smoothing would change nothing, and its pass over every
// edge (long on a large scan, and deaf to a stop) is left out.
HalfEdgeConversionResult ConvertSmoothed(ReMesh& scan, double detail, const ReProgress& progress)
{
    std::vector<ReTriangle> undoA, undoB;
    const bool open = scan.GetAnalysis().nBoundaryEdges > 0;
    // The cast truncates: detail 0.5 gives 3 iterations, while 0.9 gives 0.6 and so none. A detail
    // above 1 gives zero or a negative count, which the next line treats as no smoothing.
    const int iterations = open && std::abs(1.0 - detail) > 0.01 ? static_cast<int>((1.0 - detail) * 6.0) : 0;
    const int smoothed = iterations > 0 ? SmoothMeshBoundary(scan, iterations, undoA, undoB, nullptr, nullptr) : 0;
    std::vector<RePoint<float>> positions;
    if (smoothed > 0)
        for (int v = 0; v < scan.GetNumOfVertices(); ++v) {
            const ReVertex& p = scan.GetVertexAt(v);
            positions.emplace_back(float(p.X()), float(p.Y()), float(p.Z()));
        }
    HalfEdgeConversionParams params;
    params.progress = progress;
    HalfEdgeConversionResult converted = ConvertMeshToHalfEdge(scan, params);
    if (smoothed > 0) {
        UndoMeshBoundarySmoothing(scan, undoA, undoB);
        for (int v = 0; v < scan.GetNumOfVertices(); ++v) scan.GetVertexAt(v) = positions[static_cast<std::size_t>(v)];
        scan.ReCalculateFaceNormal();
    }
    return converted;
}

}  // namespace

AutoSurfacingRunResult SurfaceMeshAutomatically(ReMesh& scan, ReSegMentForPolyMesh* previous,
                                                const AutoSurfacingRunParams& params)
{
    AutoSurfacingRunResult r;
    const ReProgress& progress = params.progress;
    ReSegMentForPolyMesh* segmenter = previous;
    // A previous segmenter without a mesh has nothing to reuse, so it counts as a full run too.
    r.full = previous == nullptr || previous->GetHEMesh() == nullptr;
    if (r.full) {
        HalfEdgeConversionResult converted = ConvertSmoothed(scan, params.detail, progress.Sub(0, 5));
        if (progress.Stopped()) {
            r.Stop();
            return r;
        }
        if (!converted.mesh) {
            r.conversionFailed = true;
            r.Refuse(converted.reason);
            return r;
        }
        r.heMesh = std::move(converted.mesh);
        // The segmenter gets a bare pointer to the mesh, so the result carries both; moving the
        // result hands over the pointers and leaves the mesh at its address.
        r.segmenter = std::make_unique<ReSegMentForPolyMesh>(r.heMesh.get());
        segmenter = r.segmenter.get();
    }
    segmenter->SetProgress(r.full ? progress.Sub(5, 100) : progress);
    // Set on both routes, so a rerun on an old segmenter picks up the new detail before its
    // patches are made.
    segmenter->set_sliderfactor(params.detail);
    if (r.full) {
        std::vector<ReHESubMesh*> regions;
        if (!segmenter->GenerateRegionHEMesh(nullptr, regions, 0, 20) || progress.Stopped()) {
            if (progress.Stopped())
                r.Stop();
            else
                r.Refuse(segmenter->GetLastReason());
            return r;
        }
    }
    // In a full run the regions have used 0 to 20 of the segmenter's range, so patches begin at
    // 20; a rerun has the whole range.
    r.patchMesh.reset(segmenter->GeneratePatchHEMesh(r.full ? 20 : 0, 100));
    if (r.patchMesh && !progress.Stopped()) {
        progress.Report(0, params.fittingMessage);
        segmenter->GenerateSurfaces(r.surfaces, 0, 100);
        if (!progress.Stopped()) segmenter->GetPatchBoundaries(r.boundaries);
    }
    if (progress.Stopped()) {
        r.Stop();
        return r;
    }
    if (!r.patchMesh) {
        r.Refuse(segmenter->GetLastReason());
        return r;
    }
    r.status = ReAlgoStatus::Done;
    return r;
}
