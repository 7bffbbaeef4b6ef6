// The surface mode's pictures: the kernel's measurement of a mesh against
// the host faces (through their face queries), the grid nodes banded, and
// each face's picture: triangles over its grid, cut at its trim, carrying
// the deviation the colours are taken from.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "deviation/uiDeviationColors.h"
#include "kernel/algo/SurfaceToMeshDeviation.h"

struct IKestoraFace;
class ReMesh;

// The picture of one measured face: its node bands and the triangles over
// its grid, cut at its trim, carrying the deviation the colours are taken
// from.
struct DeviationFacePicture_s {
    ReFaceNodeBands nodes;  // set by ColourSurfaceDeviation
    // Per node: the deviation the picture shows (the node's mean, or one
    // interpolated from its neighbours; ReNoDeviation where none).
    std::vector<double> nodeShown;
    // Points on the face with their (u, v) and shown deviation, and
    // triangles over them (cells inside the face whole, cells the trim
    // crosses cut along it).
    std::vector<std::array<double, 3>> displayPoints;
    std::vector<std::array<double, 2>> displayParams;
    std::vector<std::array<int, 4>> displayCorners;  // per point: the nodes of its cell (bilinear)
    std::vector<std::array<double, 2>> displayWeights;  // per point: its place (s, t) in the cell
    std::vector<double> displayOwn;  // per point: its own deviation (ReNoDeviation: from the nodes)
    std::vector<double> displayDeviations;
    std::vector<std::array<int, 3>> displayTriangles;
    // How far the picture's chords may lie inside the curved face (model
    // units): the picture is drawn that much toward the viewer, so that on a
    // face curved toward the viewer the face's own drawing stays behind it.
    double dSag = 0;
};

// The measurement and, per face, its picture.
struct DeviationSurfaceResult : SurfaceToMeshDeviationResult {
    std::vector<DeviationFacePicture_s> pictures;
};

// Measures `mesh` against the host faces (through their face queries) and
// makes every face's picture; the measurement takes the progress's first
// nine tenths.  Refused and stopped as the measurement is.
DeviationSurfaceResult ComputeSurfaceDeviation(const ReMesh& mesh, const std::vector<IKestoraFace*>& faces,
                                               const SurfaceToMeshDeviationParams& params = {});

// Each measured face's picture: the cells inside the face as two
// triangles, the cells the trim or the mesh's boundary crosses cut along
// it.  False when stopped.
bool BuildSurfacePictures(DeviationSurfaceResult& r, const ReProgress& progress, int threads);

// Bands the grid nodes of every face for the range and sets the deviation
// every picture point shows; run again whenever the range changes.
// `deviations` are the measurement's per-vertex deviations (the result's
// own, or wherever their owner moved them); a face whose filed vertices lie
// beyond them shows nothing.
void ColourSurfaceDeviation(DeviationSurfaceResult& r, const std::vector<double>& deviations,
                            const DeviationBandRange_s& range);

// Whether (px, py) lies inside or on the circle through the three points;
// false for three points on one horizontal line or a degenerate circle.
// The centre and radius go to cx, cy and r.
bool InCircumcircle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3, double& cx,
                    double& cy, double& r);

// Delaunay triangles of a cell's few points by incremental insertion in a
// super-triangle: `points` (x = u, y = v) is scaled in place and gets the
// three super-triangle points appended; `triangles` receives four ints a
// triangle (three point indices and -1 for a live triangle, -2 for one
// removed).  Answers the number of ints.  Callers keep the live triangles
// whose points all lie below the original count.
int TriangulateDelaunay(std::vector<std::array<double, 2>>& points, std::vector<int>& triangles);

// The band a picture point shows (DB_NONE where it shows none).
int DisplayBand(const DeviationSurfaceResult& r, const DeviationBandRange_s& range, std::size_t face, std::size_t point);
